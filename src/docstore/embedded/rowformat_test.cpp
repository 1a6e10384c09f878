#include "docstore/embedded/rowformat.h"

#define ZSTD_STATIC_LINKING_ONLY  // the frame format without its magic number
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace docstore::embedded {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Bson = std::vector<std::uint8_t>;

// A text of NUL-free UTF-8: letters, digits, accented letters, a Greek one,
// a three-byte sign and a four-byte one.
std::string Text(std::mt19937_64& r, std::size_t most) {
  static const char* const kParts[] = {"a", "Z", "7", " ", "\xC3\xA9", "\xCE\xA9", "\xE2\x82\xAC",
                                       "\xF0\x9F\x98\x80", "-", "_"};
  std::string s;
  const std::size_t n = r() % (most + 1);
  for (std::size_t i = 0; i < n; ++i) s += kParts[r() % 10];
  return s;
}

// A value of any kind the engine stores; containers down to `depth` levels.
Value AnyValue(std::mt19937_64& r, int depth) {
  switch (r() % (depth > 0 ? 11 : 9)) {
    case 0: return Value(std::int32_t(r()));
    case 1: return Value(static_cast<long long>(r()));
    case 2: return Value(double(std::int64_t(r() % 2000001) - 1000000) / 7.0);
    case 3: return Value(Text(r, 40));
    case 4: return Value(bool(r() % 2));
    case 5: return Value(nullptr);
    case 6: return Value(toolkit::Time{std::int64_t(r() % 4000000000ull), 0, 0});
    case 7: return Value(toolkit::ObjectId::New());
    case 8: return Value(-0.0);
    case 9: {
      List l = List::Make();
      const std::size_t n = r() % 6;
      for (std::size_t i = 0; i < n; ++i) l.push_back(AnyValue(r, depth - 1));
      return Value(l);
    }
    default: {
      M m = M::Make();
      const std::size_t n = r() % 6;
      for (std::size_t i = 0; i < n; ++i) m.Set("k" + std::to_string(r() % 12), AnyValue(r, depth - 1));
      return Value(m);
    }
  }
}

// Documents alike in shape (as a collection's are) with values of every kind.
std::vector<Bson> Docs(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 r(seed);
  std::vector<Bson> out;
  for (std::size_t i = 0; i < n; ++i) {
    M m = M::Make();
    m.Set("_id", Value(static_cast<long long>(i)));
    m.Set("country", Value(std::string(r() % 2 ? "France" : "Deutschland")));
    const std::size_t fields = 1 + r() % 10;
    for (std::size_t f = 0; f < fields; ++f) m.Set("field" + std::to_string(f), AnyValue(r, 3));
    out.emplace_back();
    EXPECT_FALSE(toolkit::ToBson(m, out.back()));
  }
  return out;
}

std::vector<std::uint8_t> DictOf(const std::vector<Bson>& docs) {
  return DictionaryFrom(docs.size(), [&](std::size_t i) { return std::make_pair(docs[i].data(), docs[i].size()); });
}

// Decodes a stored row into a fresh copy of its document.
toolkit::Error Back(const RowCodec& c, const Bson& row, Bson& doc) {
  std::vector<std::uint8_t> buf;
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  if (toolkit::Error e = c.Decode(row.data(), row.size(), buf, p, n)) return e;
  doc.assign(p, p + n);
  return {};
}

TEST(RowFormat, DocumentsOfEveryKindComeBackByteForByte) {
  const std::vector<Bson> docs = Docs(600, 11);
  const CodecPtr codec = RowCodec::Make(DictOf(docs));
  ASSERT_TRUE(codec->compresses());
  const RowCodec::Encoder enc = codec->MakeEncoder();
  ASSERT_TRUE(enc.compresses());
  // Documents the dictionary was made from and others it never saw.
  std::vector<Bson> all = docs;
  for (Bson& d : Docs(300, 12)) all.push_back(std::move(d));
  std::size_t frames = 0, docBytes = 0, rowBytes = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Bson row, back;
    enc.Encode(all[i].data(), all[i].size(), row);
    ASSERT_LE(row.size(), all[i].size()) << i;
    frames += RowCodec::IsFrame(row.data(), row.size());
    EXPECT_EQ(RowCodec::DocSize(row.data(), row.size()), std::int64_t(all[i].size())) << i;
    ASSERT_FALSE(Back(*codec, row, back)) << i;
    ASSERT_EQ(back, all[i]) << i;
    docBytes += all[i].size();
    rowBytes += row.size();
  }
  // Documents of one shape share most of their bytes with the dictionary.
  EXPECT_GT(frames, all.size() / 2);
  EXPECT_LT(rowBytes * 2, docBytes);
}

// A frame as a table's rows hold them, made at the given level with the
// table's dictionary (rows written by earlier versions used other levels;
// their dictionaries held documents only).
Bson FrameAt(int level, const std::vector<std::uint8_t>& dict, const Bson& doc,
             ZSTD_dictContentType_e type = ZSTD_dct_fullDict) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  EXPECT_TRUE(c);
  if (!c) return {};
  ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(c, ZSTD_c_format, ZSTD_f_zstd1_magicless);
  ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
  ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 0);
  ZSTD_CCtx_setParameter(c, ZSTD_c_dictIDFlag, 0);
  ZSTD_CCtx_loadDictionary_advanced(c, dict.data(), dict.size(), ZSTD_dlm_byRef, type);
  Bson out(ZSTD_compressBound(doc.size()));
  const std::size_t k = ZSTD_compress2(c, out.data(), out.size(), doc.data(), doc.size());
  ZSTD_freeCCtx(c);
  EXPECT_FALSE(ZSTD_isError(k));
  out.resize(ZSTD_isError(k) ? 0 : k);
  return out;
}

// The documents a dictionary of documents only was made of: docs
// concatenated, as dictionaries were before they carried tables.
Bson Concatenated(const std::vector<Bson>& docs) {
  Bson out;
  for (const Bson& d : docs) out.insert(out.end(), d.begin(), d.end());
  return out;
}

TEST(RowFormat, FramesOfEveryLevelComeBack) {
  const std::vector<Bson> docs = Docs(300, 17);
  // A dictionary as made now, and one of documents only (older tables').
  const std::vector<std::uint8_t> full = DictOf(docs), plain = Concatenated(docs);
  for (const auto& [dict, type] :
       {std::pair{full, ZSTD_dct_fullDict}, std::pair{plain, ZSTD_dct_rawContent}}) {
    const CodecPtr codec = RowCodec::Make(dict);
    for (int level : {-5, 1, 3, 4, 9, 19}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << ", dictionary of " << dict.size() << " bytes");
      for (std::size_t i = 0; i < docs.size(); i += 7) {
        const Bson row = FrameAt(level, dict, docs[i], type);
        ASSERT_TRUE(RowCodec::IsFrame(row.data(), row.size())) << i;
        Bson back;
        ASSERT_FALSE(Back(*codec, row, back)) << i;
        EXPECT_EQ(back, docs[i]) << i;
      }
    }
  }
}

// Small documents alike in shape: _id i, a country, a count.
std::vector<Bson> SmallDocs(std::size_t n, int firstId = 0) {
  std::vector<Bson> out;
  for (std::size_t i = 0; i < n; ++i) {
    const int id = firstId + int(i);
    M m = M::Make();
    m.Set("_id", Value(static_cast<long long>(id)));
    m.Set("country", Value(std::string(id % 3 ? "France" : "Deutschland")));
    m.Set("count", Value(std::int32_t(id * 7)));
    out.emplace_back();
    EXPECT_FALSE(toolkit::ToBson(m, out.back()));
  }
  return out;
}

TEST(RowFormat, RowsOfTablesWithDocumentsOnlyDictionariesStillRead) {
  // A row written before dictionaries carried tables: the document with _id
  // 40 framed with the dictionary of the sixteen documents 0 to 15.
  const Bson dict = Concatenated(SmallDocs(16));
  const Bson row = {0x20, 0x31, 0x75, 0x00, 0x00, 0x30, 0x28, 0x18, 0x01, 0x00,
                    0x00, 0x00, 0x02, 0x00, 0xe0, 0x44, 0x2d, 0x02, 0x10};
  const CodecPtr codec = RowCodec::Make(dict);
  ASSERT_TRUE(RowCodec::IsFrame(row.data(), row.size()));
  Bson back;
  ASSERT_FALSE(Back(*codec, row, back));
  EXPECT_EQ(back, SmallDocs(1, 40)[0]);
  // Such a table goes on writing rows with its dictionary as it is.
  const RowCodec::Encoder enc = codec->MakeEncoder();
  for (const Bson& d : SmallDocs(50, 100)) {
    Bson written;
    enc.Encode(d.data(), d.size(), written);
    ASSERT_FALSE(Back(*codec, written, back));
    EXPECT_EQ(back, d);
  }
}

// Documents as a grid's rows: texts picked among a few hundred names, and
// counts.
std::vector<Bson> RowDocs(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 r(seed);
  std::vector<Bson> out;
  for (std::size_t i = 0; i < n; ++i) {
    M m = M::Make();
    M id = M::Make();
    for (int f = 0; f < 6; ++f) id.Set("name" + std::to_string(f), Value("Name " + std::to_string(r() % 300)));
    m.Set("_id", Value(id));
    for (const auto& [k, v] : id.entries()) m.Set(k, v);
    for (int c = 0; c < 13; ++c) m.Set("count" + std::to_string(c), Value(static_cast<long long>(r() % 40)));
    out.emplace_back();
    EXPECT_FALSE(toolkit::ToBson(m, out.back()));
  }
  return out;
}

TEST(RowFormat, DictionariesCarryTablesThatMakeFramesSmaller) {
  const std::vector<Bson> docs = RowDocs(400, 5);
  const Bson dict = DictOf(docs), plain = Concatenated(docs);
  ASSERT_GT(dict.size(), plain.size());
  // The magic number, the tables, then the documents (all of them: they fit).
  EXPECT_EQ(dict[0] | dict[1] << 8 | dict[2] << 16 | std::uint32_t(dict[3]) << 24, ZSTD_MAGIC_DICTIONARY);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), dict.end() - std::ptrdiff_t(plain.size())));
  const CodecPtr withTables = RowCodec::Make(dict), docsOnly = RowCodec::Make(plain);
  const RowCodec::Encoder tables = withTables->MakeEncoder(), plainEnc = docsOnly->MakeEncoder();
  std::size_t tablesBytes = 0, plainBytes = 0;
  for (const Bson& d : RowDocs(200, 6)) {
    Bson a, b, back;
    tables.Encode(d.data(), d.size(), a);
    plainEnc.Encode(d.data(), d.size(), b);
    ASSERT_TRUE(RowCodec::IsFrame(a.data(), a.size()));
    ASSERT_FALSE(Back(*withTables, a, back));
    EXPECT_EQ(back, d);
    // Each frame reads only with the dictionary it was made with.
    EXPECT_TRUE(Back(*docsOnly, a, back) || back != d);
    tablesBytes += a.size();
    plainBytes += b.size();
  }
  EXPECT_LT(tablesBytes, plainBytes) << tablesBytes << " " << plainBytes;
}

TEST(RowFormat, ATableWithoutDictionaryStoresAndReadsBson) {
  const std::vector<Bson> few = Docs(kDictionaryLeastDocs - 1, 5);
  EXPECT_TRUE(DictOf(few).empty());
  EXPECT_FALSE(DictOf(Docs(kDictionaryLeastDocs, 5)).empty());
  const CodecPtr codec = RowCodec::Make({});
  EXPECT_FALSE(codec->compresses());
  const RowCodec::Encoder enc = codec->MakeEncoder();
  EXPECT_FALSE(enc.compresses());
  for (const Bson& d : few) {
    Bson row;
    enc.Encode(d.data(), d.size(), row);
    EXPECT_EQ(row, d);
    EXPECT_FALSE(RowCodec::IsFrame(row.data(), row.size()));
    std::vector<std::uint8_t> buf;
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    ASSERT_FALSE(codec->Decode(row.data(), row.size(), buf, p, n));
    // Read in place, not copied.
    EXPECT_EQ(p, row.data());
    EXPECT_EQ(n, row.size());
  }
}

TEST(RowFormat, BsonRowsReadAsTheyAreWhateverTheDictionary) {
  // Rows a table held before it had a dictionary.
  const std::vector<Bson> docs = Docs(100, 3);
  const CodecPtr codec = RowCodec::Make(DictOf(docs));
  for (const Bson& d : docs) {
    Bson back;
    ASSERT_FALSE(Back(*codec, d, back));
    EXPECT_EQ(back, d);
  }
}

TEST(RowFormat, ADocumentLargerThanTheDictionaryComesBack) {
  std::mt19937_64 r(9);
  M m = M::Make();
  for (int i = 0; i < 12000; ++i) m.Set("f" + std::to_string(i), AnyValue(r, 2));
  Bson big;
  ASSERT_FALSE(toolkit::ToBson(m, big));
  ASSERT_GT(big.size(), kDictionaryMost);
  const std::vector<Bson> docs = {big, big, big, big, big, big, big, big,
                                  big, big, big, big, big, big, big, big};
  const std::vector<std::uint8_t> dict = DictOf(docs);
  // Its first kDictionaryMost bytes, after the tables.
  EXPECT_GE(dict.size(), kDictionaryMost);
  EXPECT_TRUE(std::equal(big.begin(), big.begin() + std::ptrdiff_t(kDictionaryMost),
                         dict.end() - std::ptrdiff_t(kDictionaryMost)));
  const CodecPtr codec = RowCodec::Make(dict);
  Bson row, back;
  codec->MakeEncoder().Encode(big.data(), big.size(), row);
  ASSERT_FALSE(Back(*codec, row, back));
  EXPECT_EQ(back, big);
}

TEST(RowFormat, DamagedRowsAreErrors) {
  const std::vector<Bson> docs = Docs(200, 21);
  const CodecPtr codec = RowCodec::Make(DictOf(docs));
  const RowCodec::Encoder enc = codec->MakeEncoder();
  const Bson& d = docs[77];
  Bson row;
  enc.Encode(d.data(), d.size(), row);
  ASSERT_TRUE(RowCodec::IsFrame(row.data(), row.size()));
  std::vector<Bson> damaged;
  damaged.push_back(Bson(row.begin(), row.begin() + std::ptrdiff_t(row.size() / 2)));  // cut short
  damaged.push_back(Bson(row.begin(), row.begin() + 2));
  damaged.push_back({});
  Bson grown = row;
  grown.insert(grown.end(), {1, 2, 3});
  damaged.push_back(grown);
  // Every byte changed in turn.
  for (std::size_t i = 0; i < row.size(); ++i) {
    Bson b = row;
    b[i] ^= 0x5A;
    damaged.push_back(b);
  }
  // BSON whose length says more or less than the row holds.
  Bson shortDoc = d;
  shortDoc.pop_back();
  damaged.push_back(shortDoc);
  std::size_t refused = 0;
  for (std::size_t k = 0; k < damaged.size(); ++k) {
    Bson back;
    toolkit::Error e = Back(*codec, damaged[k], back);
    if (e) {
      ++refused;
      EXPECT_NE(e.Text().find("stored row"), std::string::npos) << e.Text();
    } else {
      // A change that still decodes gives a document of the stated size
      // (the document's own checks come after).
      EXPECT_EQ(back.size(), std::size_t(RowCodec::DocSize(damaged[k].data(), damaged[k].size()))) << k;
    }
  }
  // The cut and grown rows and most single changes cannot be read.
  EXPECT_GT(refused, damaged.size() / 2);
  for (std::size_t k = 0; k < 4; ++k) {
    Bson back;
    EXPECT_TRUE(Back(*codec, damaged[k], back)) << k;
  }
  // A frame read without its dictionary, or with another table's.
  Bson back;
  EXPECT_TRUE(Back(*RowCodec::Make({}), row, back));
  const CodecPtr other = RowCodec::Make(DictOf(Docs(200, 99)));
  toolkit::Error e = Back(*other, row, back);
  EXPECT_TRUE(e || back != d);
}

// A pack holds its documents' stored forms (frames and BSON side by side,
// empty ones too) and gives them back in order; it never reads as either
// kind of row, and the figures of a row count each document in it.
TEST(RowFormat, PacksGiveBackTheirStoredFormsAndAreNeverTakenForADocument) {
  const std::vector<Bson> docs = Docs(200, 5);
  const CodecPtr codec = RowCodec::Make(DictOf(docs));
  const RowCodec::Encoder enc = codec->MakeEncoder();
  std::vector<Bson> forms;
  std::int64_t docBytes = 0;
  for (std::size_t i = 0; i < 40; ++i) {
    Bson row;
    if (i % 3 == 0) row = docs[i];  // as BSON
    else enc.Encode(docs[i].data(), docs[i].size(), row);
    forms.push_back(row);
    docBytes += std::int64_t(docs[i].size());
  }
  Bson p;
  pack::Make(forms.size(), [&](std::size_t i) { return std::make_pair(forms[i].data(), forms[i].size()); }, p);
  ASSERT_TRUE(pack::Is(p.data(), p.size()));
  EXPECT_FALSE(RowCodec::IsFrame(p.data(), p.size()));
  EXPECT_EQ(embedded::RowDocs(p.data(), p.size()), 40);
  EXPECT_EQ(RowDocBytes(p.data(), p.size()), docBytes);
  std::vector<std::pair<const std::uint8_t*, std::size_t>> got;
  ASSERT_FALSE(pack::Forms(p.data(), p.size(), got));
  ASSERT_EQ(got.size(), forms.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(Bson(got[i].first, got[i].first + got[i].second), forms[i]) << i;
    Bson back;
    ASSERT_FALSE(Back(*codec, Bson(got[i].first, got[i].first + got[i].second), back)) << i;
    EXPECT_EQ(back, docs[i]) << i;
  }
  // A pack is not a document to the codec.
  Bson back;
  EXPECT_TRUE(Back(*codec, p, back));
  // Single rows count one document each; none is a pack.
  for (std::size_t i = 0; i < 40; ++i) {
    EXPECT_FALSE(pack::Is(forms[i].data(), forms[i].size())) << i;
    EXPECT_EQ(embedded::RowDocs(forms[i].data(), forms[i].size()), 1) << i;
    EXPECT_EQ(RowDocBytes(forms[i].data(), forms[i].size()), std::int64_t(docs[i].size())) << i;
  }
  // Empty forms and an empty pack.
  Bson two;
  pack::Make(2, [](std::size_t) { return std::make_pair(static_cast<const std::uint8_t*>(nullptr), std::size_t(0)); },
             two);
  ASSERT_FALSE(pack::Forms(two.data(), two.size(), got));
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].second, 0u);
  // Damaged packs: cut short, grown, a size that says more than there is,
  // a count past the row.
  std::vector<Bson> damaged = {Bson(p.begin(), p.end() - 1), p, p, p};
  damaged[1].push_back(0);
  damaged[2][8] = 0xFF;
  damaged[3][7] = 0x7F;
  for (std::size_t k = 0; k < damaged.size(); ++k) {
    toolkit::Error e = pack::Forms(damaged[k].data(), damaged[k].size(), got);
    ASSERT_TRUE(e) << k;
    EXPECT_NE(e.Text().find("damaged"), std::string::npos) << e.Text();
    EXPECT_EQ(RowDocBytes(damaged[k].data(), damaged[k].size()), -1) << k;
  }
}

}  // namespace
}  // namespace docstore::embedded
