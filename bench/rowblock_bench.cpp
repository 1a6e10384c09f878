// What compressing stored rows costs, and what compressing them in blocks
// would: for every table of a store file with a dictionary and at least
// `least` documents, its documents (read with the store's own row reading)
// compressed one by one as the store writes them today (RowCodec::Encoder),
// then as blocks of 16 and of 64 consecutive documents, each block one frame
// made with the same dictionary and level; then every document read back
// from what was made (a block decompressed whole). Processor seconds of this
// thread (steadier than wall time on a shared machine) and the bytes made.
//
// Run: rowblock_bench FILE [least documents, default 20000] [most per table, default all]
//
// FILE is a store's database file (e.g. a run's live-data/ocir.db); it is
// opened read-only and left as it is.
#define ZSTD_STATIC_LINKING_ONLY  // the frame format without its magic number
#include <sqlite3.h>
#include <zstd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "docstore/embedded/rowformat.h"

using docstore::embedded::CodecPtr;
using docstore::embedded::RowCodec;
using docstore::embedded::RowForms;

namespace {

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

using Bytes = std::vector<std::uint8_t>;

struct Figures {
  double seconds = 0;  // making the stored forms
  std::size_t bytes = 0;
  double readSeconds = 0;  // reading every document back from them
};

// Each document stored as the store stores it.
Figures OneByOne(const std::vector<Bytes>& docs, const RowCodec& codec) {
  const RowCodec::Encoder enc = codec.MakeEncoder();
  Figures f;
  std::vector<Bytes> rows(docs.size());
  const double t0 = ThreadSeconds();
  for (std::size_t i = 0; i < docs.size(); ++i) {
    enc.Encode(docs[i].data(), docs[i].size(), rows[i]);
    f.bytes += rows[i].size();
  }
  f.seconds = ThreadSeconds() - t0;
  Bytes plain;
  const double r0 = ThreadSeconds();
  for (const Bytes& row : rows) {
    const std::uint8_t* doc = nullptr;
    std::size_t size = 0;
    if (codec.Decode(row.data(), row.size(), plain, doc, size)) std::abort();
  }
  f.readSeconds = ThreadSeconds() - r0;
  return f;
}

// Blocks of `per` consecutive documents, each block one frame.
Figures Blocks(const std::vector<Bytes>& docs, const Bytes& dict, std::size_t per) {
  const auto type = dict.size() >= 8 && dict[0] == 0x37 && dict[1] == 0xA4 && dict[2] == 0x30 && dict[3] == 0xEC
                        ? ZSTD_dct_fullDict
                        : ZSTD_dct_rawContent;
  ZSTD_CDict* cd = ZSTD_createCDict_advanced(dict.data(), dict.size(), ZSTD_dlm_byRef, type,
                                             ZSTD_getCParams(1, 0, dict.size()), ZSTD_defaultCMem);
  ZSTD_CCtx* c = ZSTD_createCCtx();
  Figures f;
  Bytes block, frame;
  std::vector<Bytes> frames;
  std::vector<std::size_t> sizes;
  const double t0 = ThreadSeconds();
  for (std::size_t i = 0; i < docs.size(); i += per) {
    block.clear();
    for (std::size_t j = i; j < std::min(docs.size(), i + per); ++j)
      block.insert(block.end(), docs[j].begin(), docs[j].end());
    frame.resize(ZSTD_compressBound(block.size()));
    ZSTD_CCtx_reset(c, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(c, ZSTD_c_format, ZSTD_f_zstd1_magicless);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0);
    ZSTD_CCtx_refCDict(c, cd);
    const std::size_t k = ZSTD_compress2(c, frame.data(), frame.size(), block.data(), block.size());
    if (ZSTD_isError(k)) std::abort();
    frames.emplace_back(frame.begin(), frame.begin() + std::ptrdiff_t(k));
    sizes.push_back(block.size());
    // The block's header: the count and each document's size.
    f.bytes += (ZSTD_isError(k) ? block.size() : k) + 8 + 4 * (std::min(docs.size(), i + per) - i);
  }
  f.seconds = ThreadSeconds() - t0;
  ZSTD_DDict* dd = ZSTD_createDDict_advanced(dict.data(), dict.size(), ZSTD_dlm_byRef, type, ZSTD_defaultCMem);
  ZSTD_DCtx* d = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(d, ZSTD_d_format, ZSTD_f_zstd1_magicless);
  const double r0 = ThreadSeconds();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    block.resize(sizes[i]);
    ZSTD_DCtx_refDDict(d, dd);
    if (ZSTD_decompressDCtx(d, block.data(), block.size(), frames[i].data(), frames[i].size()) != sizes[i])
      std::abort();
  }
  f.readSeconds = ThreadSeconds() - r0;
  ZSTD_freeDCtx(d);
  ZSTD_freeDDict(dd);
  ZSTD_freeCCtx(c);
  ZSTD_freeCDict(cd);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rowblock_bench FILE [least documents] [most per table]\n");
    return 2;
  }
  const std::size_t least = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 20000;
  const std::size_t most = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "rowblock_bench: cannot open %s\n", argv[1]);
    return 1;
  }
  std::map<std::string, std::string> names;  // table -> collection
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, tbl FROM catalog", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    names[reinterpret_cast<const char*>(sqlite3_column_text(st, 1))] =
        reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  std::vector<std::pair<std::string, Bytes>> dicts;
  sqlite3_prepare_v2(db, "SELECT tbl, dict FROM rowdicts", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 1));
    dicts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                       Bytes(p, p + sqlite3_column_bytes(st, 1)));
  }
  sqlite3_finalize(st);

  // Per document: processor us to make its stored form, stored size against
  // the BSON's, processor us to read it back (a block read whole).
  std::printf("%-40s %9s %7s | %-26s | %-26s | %-26s\n", "collection", "docs", "avg B",
              "one by one: make, size, read", "blocks of 16", "blocks of 64");
  Figures total[3];
  std::size_t totalDocs = 0, totalIn = 0;
  for (const auto& [table, dict] : dicts) {
    CodecPtr codec = RowCodec::Make(dict);
    std::vector<Bytes> docs;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
    Bytes plain;
    const std::string q = "SELECT doc FROM \"" + table + "\" ORDER BY seq";
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    bool bad = false;
    while (!bad && sqlite3_step(st) == SQLITE_ROW && (!most || docs.size() < most)) {
      const auto* row = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
      const std::size_t n = std::size_t(sqlite3_column_bytes(st, 0));
      if (RowForms(row, n, forms)) {
        bad = true;
        break;
      }
      for (auto [f, len] : forms) {
        const std::uint8_t* doc = nullptr;
        std::size_t size = 0;
        if (codec->Decode(f, len, plain, doc, size)) {
          bad = true;
          break;
        }
        docs.emplace_back(doc, doc + size);
      }
    }
    sqlite3_finalize(st);
    if (bad) {
      std::fprintf(stderr, "rowblock_bench: table %s has a row that does not read\n", table.c_str());
      return 1;
    }
    if (docs.size() < least) continue;
    if (most && docs.size() > most) docs.resize(most);
    std::size_t in = 0;
    for (const Bytes& d : docs) in += d.size();
    const Figures f[3] = {OneByOne(docs, *codec), Blocks(docs, dict, 16), Blocks(docs, dict, 64)};
    std::printf("%-40s %9zu %7zu", names[table].c_str(), docs.size(), in / docs.size());
    for (int i = 0; i < 3; ++i) {
      std::printf(" | %6.2f us %5.1f %% %5.2f us", f[i].seconds * 1e6 / double(docs.size()),
                  100.0 * double(f[i].bytes) / double(in), f[i].readSeconds * 1e6 / double(docs.size()));
      total[i].seconds += f[i].seconds;
      total[i].bytes += f[i].bytes;
      total[i].readSeconds += f[i].readSeconds;
    }
    std::printf("\n");
    totalDocs += docs.size();
    totalIn += in;
  }
  std::printf("all: %zu documents, %.1f MB of BSON\n", totalDocs, double(totalIn) / 1e6);
  const char* what[3] = {"one by one", "blocks of 16", "blocks of 64"};
  for (int i = 0; i < 3; ++i)
    std::printf("  %-13s %7.2f processor s to make, %8.1f MB stored, %7.2f processor s to read back\n", what[i],
                total[i].seconds, double(total[i].bytes) / 1e6, total[i].readSeconds);
  sqlite3_close(db);
  return 0;
}
