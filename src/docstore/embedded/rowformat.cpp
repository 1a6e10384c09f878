#include "docstore/embedded/rowformat.h"

#define ZSTD_STATIC_LINKING_ONLY  // the frame format without its magic number
#include <zstd.h>
#include <zdict.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace docstore::embedded {
namespace {

// The fastest matching over the dictionary: documents of one table repeat
// their keys and most of their texts, which the dictionary holds, so that
// the quick search finds nearly all there is to find. On ~3.8 KB service
// records it made frames of 343 B at 6 us a document, where greedy matching
// (level 4) made 341 B at 17 to 20 us. Frames of every level read back alike
// with the table's dictionary, so rows written at another level stay
// readable.
constexpr int kLevel = 1;

// Documents a dictionary's tables are learnt from, at most.
constexpr std::size_t kTableSamples = 1024;
// Room for the tables before a dictionary's documents (they take a few
// hundred bytes).
constexpr std::size_t kTablesMost = 16 * 1024;

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

// A BSON row begins with its own size.
bool IsBson(const std::uint8_t* row, std::size_t n) { return n >= 5 && Le32(row) == n; }

// A dictionary either holds documents only (as those of tables made before
// dictionaries carried tables: its first bytes a document's size, far below
// the magic number) or begins with the dictionary magic number, followed by
// the literal and sequence tables that frames made with it reuse, then the
// documents.
ZSTD_dictContentType_e ContentType(const std::vector<std::uint8_t>& dict) {
  return dict.size() >= 8 && Le32(dict.data()) == ZSTD_MAGIC_DICTIONARY ? ZSTD_dct_fullDict
                                                                         : ZSTD_dct_rawContent;
}

struct CCtxHolder {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  ~CCtxHolder() { ZSTD_freeCCtx(c); }
};
struct DCtxHolder {
  ZSTD_DCtx* d = [] {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    if (d) ZSTD_DCtx_setParameter(d, ZSTD_d_format, ZSTD_f_zstd1_magicless);
    return d;
  }();
  ~DCtxHolder() { ZSTD_freeDCtx(d); }
};

struct CDictHolder {
  ZSTD_CDict* c = nullptr;
  ~CDictHolder() { ZSTD_freeCDict(c); }
};

}  // namespace

struct RowCodec::Dicts {
  std::mutex mu;
  std::weak_ptr<const CDictHolder> c;  // while an encoder holds it
  std::once_flag dOnce;
  ZSTD_DDict* d = nullptr;
  ~Dicts() { ZSTD_freeDDict(d); }
};

RowCodec::RowCodec(std::vector<std::uint8_t> dictionary)
    : dict_(std::move(dictionary)), dicts_(std::make_unique<Dicts>()) {}

RowCodec::~RowCodec() = default;

std::shared_ptr<const RowCodec> RowCodec::Make(std::vector<std::uint8_t> dictionary) {
  return std::shared_ptr<const RowCodec>(new RowCodec(std::move(dictionary)));
}

bool RowCodec::IsFrame(const std::uint8_t* row, std::size_t n) { return !IsBson(row, n) && !pack::Is(row, n); }

namespace pack {
namespace {
// Bit 3 of a frame header's first byte is reserved (always clear); as a
// length the four bytes are over 800 MB.
constexpr std::uint8_t kMagic[4] = {0x0F, 'P', 'K', '1'};

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
}  // namespace

bool Is(const std::uint8_t* row, std::size_t n) {
  return n >= 8 && std::memcmp(row, kMagic, 4) == 0 && Le32(row) != n;
}

void Make(std::size_t count,
          const std::function<std::pair<const std::uint8_t*, std::size_t>(std::size_t)>& form,
          std::vector<std::uint8_t>& out) {
  std::size_t total = HeaderSize(count);
  for (std::size_t i = 0; i < count; ++i) total += form(i).second;
  out.resize(total);
  std::uint8_t* p = out.data();
  std::memcpy(p, kMagic, 4);
  PutLe32(p + 4, std::uint32_t(count));
  std::size_t at = HeaderSize(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto [f, len] = form(i);
    PutLe32(p + 8 + 4 * i, std::uint32_t(len));
    if (len) std::memcpy(p + at, f, len);
    at += len;
  }
}

toolkit::Error Forms(const std::uint8_t* row, std::size_t n,
                     std::vector<std::pair<const std::uint8_t*, std::size_t>>& out) {
  out.clear();
  auto bad = [&] { return toolkit::Error::New("stored pack of " + std::to_string(n) + " bytes is damaged"); };
  if (!Is(row, n)) return bad();
  const std::size_t count = Le32(row + 4);
  if (count > (n - 8) / 4) return bad();
  std::size_t at = HeaderSize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t len = Le32(row + 8 + 4 * i);
    if (len > n - at) return bad();
    out.emplace_back(row + at, len);
    at += len;
  }
  if (at != n) return bad();
  return {};
}
}  // namespace pack

toolkit::Error RowForms(const std::uint8_t* row, std::size_t n,
                        std::vector<std::pair<const std::uint8_t*, std::size_t>>& out) {
  if (pack::Is(row, n)) return pack::Forms(row, n, out);
  out.assign(1, {row, n});
  return {};
}

std::int64_t RowDocs(const std::uint8_t* row, std::size_t n) {
  return pack::Is(row, n) ? std::int64_t(Le32(row + 4)) : 1;
}

std::int64_t RowDocBytes(const std::uint8_t* row, std::size_t n) {
  if (!pack::Is(row, n)) return RowCodec::DocSize(row, n);
  // Asked for every row of a table at once (a SQL function's pass).
  thread_local std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
  if (pack::Forms(row, n, forms)) return -1;
  std::int64_t sum = 0;
  for (auto [f, len] : forms) {
    const std::int64_t one = pack::Is(f, len) ? -1 : RowCodec::DocSize(f, len);
    if (one < 0) return -1;
    sum += one;
  }
  return sum;
}

std::int64_t RowCodec::DocSize(const std::uint8_t* row, std::size_t n) {
  if (IsBson(row, n)) return std::int64_t(n);
  ZSTD_frameHeader h;
  if (ZSTD_getFrameHeader_advanced(&h, row, n, ZSTD_f_zstd1_magicless) != 0) return -1;
  if (h.frameType != ZSTD_frame || h.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
      h.frameContentSize == ZSTD_CONTENTSIZE_ERROR || h.frameContentSize > (1ull << 31))
    return -1;
  return std::int64_t(h.frameContentSize);
}

RowCodec::Encoder RowCodec::MakeEncoder() const {
  Encoder e;
  e.codec_ = shared_from_this();
  if (dict_.empty()) return e;
  std::lock_guard lk(dicts_->mu);
  std::shared_ptr<const CDictHolder> c = dicts_->c.lock();
  if (!c) {
    auto made = std::make_shared<CDictHolder>();
    ZSTD_compressionParameters cp = ZSTD_getCParams(kLevel, 0, dict_.size());
    made->c = ZSTD_createCDict_advanced(dict_.data(), dict_.size(), ZSTD_dlm_byRef, ContentType(dict_), cp,
                                        ZSTD_defaultCMem);
    c = made;
    dicts_->c = c;
  }
  e.prepared_ = c;
  return e;
}

void RowCodec::Encoder::Encode(const std::uint8_t* bson, std::size_t n,
                               std::vector<std::uint8_t>& out) const {
  auto asIs = [&] { out.assign(bson, bson + n); };
  const auto* cd = static_cast<const CDictHolder*>(prepared_.get());
  if (!cd || !cd->c) return asIs();
  thread_local CCtxHolder t;
  if (!t.c) return asIs();
  // No larger than the document: a frame that does not fit is not worth it.
  // Made in this thread's buffer, which keeps its size (sizing out to the
  // document would fill it with zeros for each row), then copied.
  thread_local std::vector<std::uint8_t> frame;
  if (frame.size() < n) frame.resize(n);
  ZSTD_CCtx_reset(t.c, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(t.c, ZSTD_c_format, ZSTD_f_zstd1_magicless);
  ZSTD_CCtx_setParameter(t.c, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(t.c, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(t.c, ZSTD_c_dictIDFlag, 0);
  ZSTD_CCtx_refCDict(t.c, cd->c);
  const std::size_t k = ZSTD_compress2(t.c, frame.data(), n, bson, n);
  // A frame must never read as BSON (its first bytes its own size), nor as
  // a pack.
  const bool framed = !ZSTD_isError(k) && k < n && !IsBson(frame.data(), k) && !pack::Is(frame.data(), k);
  if (framed) out.assign(frame.data(), frame.data() + k);
  if (frame.size() > (std::size_t(1) << 24)) std::vector<std::uint8_t>().swap(frame);  // after a huge one
  if (!framed) asIs();
}

toolkit::Error RowCodec::Decode(const std::uint8_t* row, std::size_t n, std::vector<std::uint8_t>& out,
                                const std::uint8_t*& doc, std::size_t& docSize) const {
  if (IsBson(row, n)) {
    doc = row;
    docSize = n;
    return {};
  }
  auto bad = [&](const char* why) {
    return toolkit::Error::New(std::string("stored row of ") + std::to_string(n) + " bytes " + why);
  };
  if (dict_.empty()) return bad("is not a document");
  const std::int64_t size = DocSize(row, n);
  if (size < 5) return bad("is not a document");
  std::call_once(dicts_->dOnce, [&] {
    dicts_->d = ZSTD_createDDict_advanced(dict_.data(), dict_.size(), ZSTD_dlm_byRef, ContentType(dict_),
                                          ZSTD_defaultCMem);
  });
  thread_local DCtxHolder t;
  if (!dicts_->d || !t.d) return toolkit::Error::New("out of memory reading a stored row");
  out.resize(std::size_t(size));
  ZSTD_DCtx_refDDict(t.d, dicts_->d);
  const std::size_t k = ZSTD_decompressDCtx(t.d, out.data(), out.size(), row, n);
  if (ZSTD_isError(k)) return bad((std::string("does not decompress: ") + ZSTD_getErrorName(k)).c_str());
  if (k != std::size_t(size) || !IsBson(out.data(), k)) return bad("does not hold a document");
  doc = out.data();
  docSize = k;
  return {};
}

std::vector<std::uint8_t> DictionaryFrom(
    std::size_t n, const std::function<std::pair<const std::uint8_t*, std::size_t>(std::size_t)>& doc) {
  std::vector<std::uint8_t> content;
  if (n < kDictionaryLeastDocs) return content;
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += doc(i).second;
  // Every k-th document, so that the dictionary sees the whole set rather
  // than only its first rows.
  const std::size_t fit = total ? std::max<std::size_t>(1, n * kDictionaryMost / total) : n;
  const std::size_t step = std::max<std::size_t>(1, n / fit);
  for (std::size_t i = 0; i < n; i += step) {
    auto [p, len] = doc(i);
    if (content.size() + len > kDictionaryMost) {
      if (content.empty()) content.assign(p, p + std::min(len, kDictionaryMost));
      break;
    }
    content.insert(content.end(), p, p + len);
  }
  // The literal and sequence tables of documents like these, put before the
  // documents: a frame made with them reuses them instead of building and
  // storing its own, which for documents of a few hundred bytes is most of
  // a frame's making and much of its size. Learnt from up to kTableSamples
  // documents taken evenly (about a megabyte at most); where that fails the
  // documents alone are the dictionary.
  std::vector<std::uint8_t> samples;
  std::vector<std::size_t> sizes;
  const std::size_t sampleStep = std::max<std::size_t>(
      {std::size_t(1), n / kTableSamples, total / (std::size_t(1) << 20)});
  for (std::size_t i = 0; i < n; i += sampleStep) {
    auto [p, len] = doc(i);
    samples.insert(samples.end(), p, p + len);
    sizes.push_back(len);
  }
  std::vector<std::uint8_t> full(content.size() + kTablesMost);
  ZDICT_params_t params{};
  params.compressionLevel = kLevel;
  const std::size_t k = ZDICT_finalizeDictionary(full.data(), full.size(), content.data(), content.size(),
                                                 samples.data(), sizes.data(), unsigned(sizes.size()), params);
  if (ZDICT_isError(k) || k <= content.size() || Le32(full.data()) != ZSTD_MAGIC_DICTIONARY) return content;
  full.resize(k);
  return full;
}

}  // namespace docstore::embedded
