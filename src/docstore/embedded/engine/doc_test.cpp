// Documents: kinds kept on the way in and out, the canonical order and
// equality of values, group keys, and malformed BSON.
#include "docstore/embedded/engine/doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "docstore/embedded/engine/internal.h"
#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

using testing::Lit;
using testing::Show;

OwnedValue V(const char* literal) {
  auto o = OwnedValue::From(Lit(literal));
  EXPECT_FALSE(o.err) << literal;
  return o.value;
}

TEST(EngineDoc, KindsSurviveBsonAndM) {
  const char* text =
      "{_id: ObjectId(\"5a0000000000000000000001\"), i: 1, l: 1L, d: 1.0, s: \"x\","
      " t: Date(1420070400123), b: false, z: null, r: /a+/i, a: [1, 2L, 3.5], o: {k: \"v\"}}";
  auto d = DocFromM(testing::LitM(text));
  ASSERT_FALSE(d.err);
  EXPECT_EQ(Show(*d.value), Show(Lit(text)));
  EXPECT_EQ(d.value->Get("i").type, BType::Int32);
  EXPECT_EQ(d.value->Get("l").type, BType::Int64);
  EXPECT_EQ(d.value->Get("d").type, BType::Double);
  EXPECT_EQ(d.value->Get("t").DateMillis(), 1420070400123);
  EXPECT_TRUE(d.value->Get("nope").missing());

  std::vector<std::uint8_t> bson = d.value->ToBson();
  EXPECT_EQ(bson.size(), d.value->BsonSize());
  auto back = DocFromBson(bson.data(), bson.size());
  ASSERT_FALSE(back.err);
  EXPECT_EQ(Show(*back.value), Show(*d.value));
  // Same key sequence, same shape.
  EXPECT_EQ(&back.value->shape(), &d.value->shape());

  M m = d.value->ToM();
  EXPECT_EQ(m.Find("i")->kind(), toolkit::Kind::Int32);
  EXPECT_EQ(m.Find("l")->kind(), toolkit::Kind::Int64);
  EXPECT_EQ(m.Find("d")->kind(), toolkit::Kind::Double);
  EXPECT_EQ(m.Find("t")->kind(), toolkit::Kind::Time);
  EXPECT_EQ(m.Find("_id")->kind(), toolkit::Kind::ObjectId);
}

// Each value is below the next one in the canonical order.
TEST(EngineDoc, CanonicalOrderAcrossKinds) {
  const char* ascending[] = {
      "null",     "-1.5",         "-1L",   "0",      "0.5",   "1L",       "2",
      "\"\"",     "\"B\"",        "\"a\"", "\"ab\"", "\"b\"", "{}",       "{a: 1}",
      "{a: 2}",   "{b: 0}",       "[]",    "[1]",    "[1, 2]", "[2]",
      "ObjectId(\"000000000000000000000001\")", "ObjectId(\"ff0000000000000000000000\")",
      "false",    "true",         "Date(-1)", "Date(0)", "/a/", "/b/"};
  const std::size_t n = std::size(ascending);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    OwnedValue a = V(ascending[i]), b = V(ascending[i + 1]);
    EXPECT_LT(CompareValues(a.view(), b.view()), 0);
    EXPECT_GT(CompareValues(b.view(), a.view()), 0);
    EXPECT_FALSE(ValuesEqual(a.view(), b.view()));
    std::string ka, kb;
    AppendKey(a.view(), ka);
    AppendKey(b.view(), kb);
    EXPECT_NE(ka, kb);
  }
}

TEST(EngineDoc, EqualValuesAndGroupKeys) {
  const std::vector<std::vector<const char*>> same = {
      {"1", "1L", "1.0"},
      {"-0.0", "0", "0L"},
      {"9007199254740992L", "9007199254740992.0"},
      {"{a: 1}", "{a: 1.0}", "{a: 1L}"},
      {"[1, \"x\"]", "[1.0, \"x\"]"},
  };
  for (const auto& group : same) {
    for (std::size_t i = 1; i < group.size(); ++i) {
      SCOPED_TRACE(std::string(group[0]) + " == " + group[i]);
      OwnedValue a = V(group[0]), b = V(group[i]);
      EXPECT_EQ(CompareValues(a.view(), b.view()), 0);
      EXPECT_TRUE(ValuesEqual(a.view(), b.view()));
      std::string ka, kb;
      AppendKey(a.view(), ka);
      AppendKey(b.view(), kb);
      EXPECT_EQ(ka, kb);
    }
  }
  // Null and missing compare equal and share a key.
  std::string kn, km;
  AppendKey(V("null").view(), kn);
  AppendKey(ValueView{}, km);
  EXPECT_EQ(kn, km);
  // Values that differ only in kind of text vs number, or key, differ.
  const std::vector<std::pair<const char*, const char*>> differ = {
      {"1", "\"1\""}, {"{a: 1}", "{b: 1}"}, {"9007199254740993L", "9007199254740992.0"},
      {"[\"ab\"]", "[\"a\", \"b\"]"}, {"true", "1"}, {"Date(1)", "1L"}};
  for (const auto& [x, y] : differ) {
    SCOPED_TRACE(std::string(x) + " != " + y);
    OwnedValue a = V(x), b = V(y);
    EXPECT_NE(CompareValues(a.view(), b.view()), 0);
    std::string ka, kb;
    AppendKey(a.view(), ka);
    AppendKey(b.view(), kb);
    EXPECT_NE(ka, kb);
  }
}

// The same form and word must be the same value: pairs of every kind whose
// words could meet (same low bytes, same bytes under another type, NaNs of
// other payloads, texts that begin one another or hold a NUL, short texts
// against the addresses of long ones), each value also against an equal
// copy elsewhere.
TEST(EngineDoc, ValueWordsStandForEqualValues) {
  using Raw = std::pair<BType, std::vector<std::uint8_t>>;
  auto le = [](std::uint64_t v, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    std::memcpy(b.data(), &v, n);
    return b;
  };
  auto text = [](std::string_view s) {
    std::vector<std::uint8_t> b(4 + s.size() + 1, 0);
    const auto n = std::uint32_t(s.size() + 1);
    std::memcpy(b.data(), &n, 4);
    std::memcpy(b.data() + 4, s.data(), s.size());
    return b;
  };
  std::vector<Raw> values = {
      {BType::Int32, le(1, 4)},
      {BType::Int32, le(0, 4)},
      {BType::Int32, le(0xFFFFFFFF, 4)},
      {BType::Int64, le(1, 8)},
      {BType::Int64, le((std::uint64_t(1) << 32) | 1, 8)},
      {BType::Int64, le(std::uint64_t(1) << 63 | 1, 8)},
      {BType::Double, le(0x3FF0000000000000ull, 8)},  // 1.0
      {BType::Double, le(0x8000000000000000ull, 8)},  // -0.0
      {BType::Double, le(0, 8)},
      {BType::Double, le(0x7FF8000000000000ull, 8)},  // NaN
      {BType::Double, le(0x7FF8000000000001ull, 8)},  // another NaN
      {BType::Date, le(1, 8)},
      {BType::Date, le((std::uint64_t(1) << 32) | 1, 8)},
      {BType::Timestamp, le(1, 8)},
      {BType::Timestamp, le(std::uint64_t(1) << 32, 8)},
      {BType::Bool, {1}},
      {BType::Bool, {0}},
      {BType::Null, {}},
      {BType::Undefined, {}},
      {BType::MinKey, {}},
      {BType::MaxKey, {}},
      {BType::String, text("")},
      {BType::String, text("a")},
      {BType::String, text("ab")},
      {BType::String, std::vector<std::uint8_t>{3, 0, 0, 0, 'a', 0, 0}},  // "a\0"
      {BType::String, text("abc")},
      {BType::String, text("abcdefg")},
      {BType::String, text("abcdefgh")},
      {BType::String, text("abcdefghi")},
      {BType::Symbol, text("ab")},
      {BType::Symbol, text("abcdefghij")},
      {BType::Decimal128, le(1, 8)},
  };
  values.back().second.resize(16);
  // Each value twice, at two addresses.
  const std::vector<Raw> copies = values;
  auto view = [](const Raw& v) { return ValueView{v.first, v.second.data()}; };
  std::vector<ValueView> all;
  for (const auto& v : values) all.push_back(view(v));
  for (const auto& v : copies) all.push_back(view(v));
  all.push_back(ValueView{});  // missing
  auto word = [](ValueView v, std::uint8_t& form) { return ValueWord(v, form); };
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::uint8_t fi, fi2;
    const std::uint64_t wi = word(all[i], fi);
    EXPECT_EQ(word(all[i], fi2), wi) << i;  // a value's word is its own, every time
    EXPECT_EQ(fi, fi2) << i;
    for (std::size_t j = 0; j < all.size(); ++j) {
      std::uint8_t fj;
      if (word(all[j], fj) != wi || fj != fi) continue;
      SCOPED_TRACE(std::to_string(i) + " and " + std::to_string(j));
      EXPECT_TRUE(ValuesEqual(all[i], all[j]));
      // The same value down to the bytes.
      EXPECT_EQ(all[i].type, all[j].type);
      ASSERT_EQ(all[i].PayloadSize(), all[j].PayloadSize());
      if (all[i].PayloadSize() > 0) {
        EXPECT_EQ(std::memcmp(all[i].p, all[j].p, all[i].PayloadSize()), 0);
      }
    }
  }
  // Values of up to 8 fixed bytes and texts of up to 7 stand for themselves
  // wherever they lie; longer ones by where they lie.
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint8_t f1, f2;
    const bool text = values[i].first == BType::String || values[i].first == BType::Symbol;
    const bool inWord = text ? values[i].second.size() <= 4 + 8 : values[i].second.size() <= 8;
    EXPECT_EQ(word(view(values[i]), f1) == word(view(copies[i]), f2), inWord) << i;
  }
}

TEST(EngineDoc, MalformedBsonIsRefused) {
  auto good = DocFromM(testing::LitM("{a: \"text\", b: {c: [1, 2]}, d: 1.5}"));
  ASSERT_FALSE(good.err);
  std::vector<std::uint8_t> bson = good.value->ToBson();
  // Every truncation and every single-byte change either decodes or fails;
  // none crashes and none reads past the end.
  for (std::size_t len = 0; len < bson.size(); ++len) {
    std::vector<std::uint8_t> cut(bson.begin(), bson.begin() + std::ptrdiff_t(len));
    auto d = DocFromBson(cut.data(), cut.size());
    EXPECT_TRUE(d.err) << "length " << len;
  }
  std::size_t refused = 0;
  for (std::size_t i = 0; i < bson.size(); ++i) {
    for (int delta : {1, 0x7F, 0xFF}) {
      std::vector<std::uint8_t> bad = bson;
      bad[i] = std::uint8_t(bad[i] + delta);
      auto d = DocFromBson(bad.data(), bad.size());
      if (d.err) {
        EXPECT_EQ(d.err.Text(), "bson: corrupt document");
        ++refused;
      } else {
        // What decodes can be used: printed and encoded again.
        EXPECT_FALSE(Show(*d.value).empty());
        EXPECT_EQ(d.value->BsonSize(), bad.size());
      }
    }
  }
  EXPECT_GT(refused, 0u);
  EXPECT_TRUE(DocFromBson(nullptr, 0).err);
}

TEST(EngineDoc, BuilderAndPaths) {
  DocBuilder b;
  b.Append("x", OwnedValue::Int32(1).view());
  b.Append("skip", ValueView{});  // missing values are left out
  b.Append("y", OwnedValue::String("s").view());
  EXPECT_TRUE(b.Has("y"));
  EXPECT_FALSE(b.Has("skip"));
  DocPtr d = b.Finish();
  EXPECT_EQ(Show(*d), "{x: 1, y: \"s\"}");
  EXPECT_EQ(b.size(), 0u);

  auto n = DocFromM(testing::LitM("{_id: {c: \"FR\"}, a: [{k: 1}, {k: 2}], o: {p: {q: 3}}}"));
  ASSERT_FALSE(n.err);
  EXPECT_EQ(Show(FieldPath("_id.c").Resolve(*n.value)), "\"FR\"");
  EXPECT_EQ(Show(FieldPath("a.1.k").Resolve(*n.value)), "2");
  EXPECT_EQ(Show(FieldPath("o.p.q").Resolve(*n.value)), "3");
  EXPECT_TRUE(FieldPath("a.k").Resolve(*n.value).missing());
  EXPECT_TRUE(FieldPath("o.p.q.r").Resolve(*n.value).missing());
  EXPECT_TRUE(FieldPath("a.5.k").Resolve(*n.value).missing());
  // One path over documents of different shapes.
  FieldPath p("y");
  EXPECT_EQ(Show(p.Resolve(*d)), "\"s\"");
  EXPECT_TRUE(p.Resolve(*n.value).missing());
  EXPECT_EQ(Show(p.Resolve(*d)), "\"s\"");
}

// A key's slot is its first place in the shape, for shapes of every size
// (small ones are searched in order, larger ones through a table), with
// repeated and missing names; one path read over documents of many shapes
// in turn finds each document's own slot.
TEST(EngineDoc, SlotsOfKeysAcrossManyShapes) {
  std::uint64_t state = 7;
  auto next = [&state](std::uint64_t n) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % n;
  };
  const std::vector<std::string> names = {"a", "b", "_id", "receivercountry", "c0", "c1",
                                          "a.b", "", "servicedescription", "x", "y", "z"};
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> keys;
    const std::size_t n = next(40);
    for (std::size_t i = 0; i < n; ++i) {
      keys.push_back(next(3) ? names[next(names.size())] : "k" + std::to_string(next(30)));
    }
    auto shape = Shape::Intern(keys);
    for (std::size_t probe = 0; probe < 40; ++probe) {
      const std::string key =
          probe < names.size() ? names[probe] : "k" + std::to_string(probe - names.size());
      int first = -1;
      for (std::size_t i = 0; i < keys.size() && first < 0; ++i) {
        if (keys[i] == key) first = int(i);
      }
      EXPECT_EQ(shape->Slot(key), first) << key << " in a shape of " << keys.size();
    }
    if (std::find(keys.begin(), keys.end(), "_id") == keys.end()) {
      EXPECT_EQ(shape->IdSlot(), -1);
    }
  }
  // Documents of 24 shapes, each holding the field "f" at another place or
  // not at all, read through one path in a random order.
  std::vector<DocPtr> docs;
  for (int k = 0; k < 24; ++k) {
    DocBuilder b;
    for (int i = 0; i < k % 9; ++i) b.Append("p" + std::to_string(i), OwnedValue::Int32(i).view());
    if (k % 5 != 4) b.Append("f", OwnedValue::Int32(k).view());
    for (int i = 0; i < k / 3; ++i) b.Append("q" + std::to_string(i), OwnedValue::Int32(i).view());
    docs.push_back(b.Finish());
  }
  FieldPath f("f");
  for (int round = 0; round < 500; ++round) {
    const std::size_t k = next(docs.size());
    const ValueView v = f.Head(*docs[k]);
    if (k % 5 == 4) {
      EXPECT_TRUE(v.missing()) << k;
    } else {
      ASSERT_EQ(v.type, BType::Int32) << k;
      EXPECT_EQ(v.Int32(), int(k));
    }
  }
}

// Texts met more than once are kept once in a shared pool; a document must
// read, compare, encode and measure exactly as with its texts inline.
TEST(EngineDoc, PooledTextsReadAsInline) {
  // A BSON document of one field per text, built by hand as the oracle.
  auto bson = [](const std::vector<std::string>& texts) {
    std::string body;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      body += '\x02';
      body += "f" + std::to_string(i);
      body += '\0';
      std::int32_t n = std::int32_t(texts[i].size() + 1);
      body.append(reinterpret_cast<const char*>(&n), 4);
      body += texts[i];
      body += '\0';
    }
    std::int32_t total = std::int32_t(body.size() + 5);
    std::string out(reinterpret_cast<const char*>(&total), 4);
    out += body;
    out += '\0';
    return std::vector<std::uint8_t>(out.begin(), out.end());
  };
  std::vector<std::string> texts = {
      "",                    // shortest pooled
      "abc",
      "abcd",
      std::string(64, 'x'),  // longest pooled
      std::string(65, 'y'),  // too long
      std::string("nul\0inside", 10),
      std::string("nul\0insidf", 10),  // differs after the NUL only
      "same length A",
      "same length B",
      "Receiver legal entity 007",
  };
  // Small documents keep 2-byte offsets; one past 64 KiB needs 4-byte ones.
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "block past 64 KiB" : "small block");
    if (big) texts.push_back(std::string(70000, 'z'));
    std::vector<std::uint8_t> want = bson(texts);
    // Several sightings, so that every poolable text ends up pooled.
    std::vector<DocPtr> docs;
    for (int round = 0; round < 3; ++round) {
      auto d = DocFromBson(want.data(), want.size());
      ASSERT_FALSE(d.err) << d.err.Text();
      docs.push_back(d.value);
    }
    // A builder copying the fields of a pooled document makes the same one.
    DocBuilder b;
    for (std::size_t i = 0; i < docs.back()->size(); ++i)
      b.Append(docs.back()->key(i), docs.back()->at(i));
    docs.push_back(b.Finish());
    for (std::size_t k = 0; k < docs.size(); ++k) {
      SCOPED_TRACE(k);
      const Doc& d = *docs[k];
      EXPECT_EQ(d.ToBson(), want);
      EXPECT_EQ(d.BsonSize(), want.size());
      ASSERT_EQ(d.size(), texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        ValueView v = d.at(i);
        ASSERT_EQ(v.type, BType::String) << i;
        EXPECT_EQ(v.Str(), texts[i]) << i;
        EXPECT_EQ(v.PayloadSize(), texts[i].size() + 5) << i;
        EXPECT_TRUE(ValuesEqual(v, docs[0]->at(i))) << i;
        EXPECT_EQ(CompareValues(v, OwnedValue::String(texts[i]).view()), 0) << i;
      }
      // Texts that differ only after a NUL byte stay different.
      EXPECT_LT(CompareValues(d.at(5), d.at(6)), 0);
      EXPECT_NE(d.at(7).Str(), d.at(8).Str());
    }
    // Pooling shrinks the later copies (the first sighting keeps its texts).
    if (!big) {
      EXPECT_LT(docs[2]->MemoryBytes(), docs[0]->MemoryBytes());
    }
  }
}

// Documents read back byte for byte in either block form: the shared layout
// (where every field of a shape's documents lies, their kinds being the same)
// and offsets with types in the block (documents made in shared blocks, and
// those whose cells could not tell where their payloads lie). Every BSON
// kind, empty and large documents, texts pooled and inline, and documents of
// one shape whose kinds differ (each kind sequence its own layout).
TEST(EngineDoc, EveryKindReadsBackInEitherBlockForm) {
  // A payload from its bytes.
  auto raw = [](std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
  };
  auto i32 = [](std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto i64 = [](std::int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  auto str = [&](const std::string& t) { return i32(std::int32_t(t.size() + 1)) + t + '\0'; };
  const std::string nested = internal::BsonBuilder().Finish();  // {}
  std::string sub;
  {
    internal::BsonBuilder b;
    b.Append("k", OwnedValue::String("v").view());
    b.Append("n", OwnedValue::Int32(3).view());
    sub = b.Finish();
  }
  struct Field {
    BType type;
    std::string payload;
  };
  const std::vector<Field> kinds = {
      {BType::Double, i64(0x400921FB54442D18)},
      {BType::String, str("")},
      {BType::String, str("Y")},
      {BType::String, str("Receiver legal entity 42")},
      {BType::String, str(std::string(65, 'u'))},  // too long to pool
      {BType::Document, sub},
      {BType::Document, nested},
      {BType::Array, sub},
      {BType::Binary, raw({i32(3), std::string("\x04"), "abc"})},
      {BType::Undefined, ""},
      {BType::ObjectId, "0123456789ab"},
      {BType::Bool, std::string("\x01")},
      {BType::Date, i64(1420070400123)},
      {BType::Null, ""},
      {BType::Regex, raw({"a+b", std::string(1, '\0'), "i", std::string(1, '\0')})},
      {BType::DBPointer, raw({str("coll"), "0123456789ab"})},
      {BType::Code, str("x = 1")},
      {BType::Symbol, str("sym")},
      {BType::CodeWScope, raw({i32(std::int32_t(4 + 10 + nested.size())), str("x = 1"), nested})},
      {BType::Int32, i32(-7)},
      {BType::Timestamp, i64(0x0000000500000001)},
      {BType::Int64, i64(-1)},
      {BType::Decimal128, std::string("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\x40\x30", 16)},
      {BType::MinKey, ""},
      {BType::MaxKey, ""},
  };
  auto bson = [](const std::vector<Field>& fields, const std::string& prefix) {
    internal::BsonBuilder b;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(fields[i].payload.data());
      b.Append(prefix + std::to_string(i), ValueView{fields[i].type, p});
    }
    const std::string out = b.Finish();
    return std::vector<std::uint8_t>(out.begin(), out.end());
  };
  // The same shape with other kinds in some fields (null for a text, an
  // int64 for an int32, a text for a document).
  std::vector<Field> others = kinds;
  others[3] = {BType::Null, ""};
  others[19] = {BType::Int64, i64(-7)};
  others[5] = {BType::String, str("Receiver legal entity 42")};
  // Many texts too long to pool: inline, each in a cell as large as an
  // offset and a type.
  std::vector<Field> unpooled;
  for (int i = 0; i < 12; ++i) {
    unpooled.push_back({BType::String, str(std::string(66 + i, char('a' + i)))});
  }
  unpooled.push_back({BType::Int32, i32(1)});
  // Past 64 KiB: offsets of 4 bytes, cells pointing far.
  std::vector<Field> large = kinds;
  large.insert(large.begin() + 2, {BType::String, str(std::string(70000, 'z'))});
  large.push_back({BType::String, str("Y")});
  // Past what a cell can point to (8 MiB): offsets and types.
  std::vector<Field> huge = kinds;
  huge.insert(huge.begin() + 1, {BType::String, str(std::string(std::size_t(9) << 20, 'h'))});

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bson;
    bool laidOut;  // the block form DocFromBson takes (on the last sighting)
  };
  const std::vector<Case> cases = {
      {"every kind", bson(kinds, "k"), true},
      {"the same keys, other kinds", bson(others, "k"), true},
      {"empty", bson({}, "k"), false},
      {"texts too long to pool", bson(unpooled, "u"), true},
      {"past 64 KiB", bson(large, "big"), true},
      {"past 8 MiB", bson(huge, "huge"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read three times: texts met before are pooled.
    std::vector<DocPtr> docs;
    for (int round = 0; round < 3; ++round) {
      auto d = DocFromBson(c.bson.data(), c.bson.size());
      ASSERT_FALSE(d.err) << d.err.Text();
      docs.push_back(d.value);
    }
    EXPECT_EQ(docs.back()->LaidOut(), c.laidOut);
    // The same fields made by a builder, in shared blocks (offsets and
    // types always) and copied into a block of their own.
    const Doc& last = *docs.back();
    DocBuilder b;
    for (std::size_t i = 0; i < last.size(); ++i) b.Append(last.key(i), last.at(i));
    docs.push_back(b.Finish());
    std::vector<ValueView> vals;
    for (std::size_t i = 0; i < last.size(); ++i) vals.push_back(last.at(i));
    DocBlocks blocks;
    if (last.size() > 0) {
      docs.push_back(blocks.Make(last.shape_ptr(), vals.data()));
      EXPECT_FALSE(docs.back()->LaidOut());
    }
    docs.push_back(last.Copy());
    EXPECT_EQ(docs.back()->LaidOut(), c.laidOut);
    auto whole = DocFromBson(c.bson.data(), c.bson.size());
    ASSERT_FALSE(whole.err);
    for (std::size_t k = 0; k < docs.size(); ++k) {
      SCOPED_TRACE(k);
      const Doc& d = *docs[k];
      EXPECT_EQ(d.ToBson(), c.bson);
      EXPECT_EQ(d.BsonSize(), c.bson.size());
      // Each field as BSON has it: its kind, its payload's bytes, by slot
      // and by key.
      BsonIter it(c.bson.data(), std::uint32_t(c.bson.size()));
      std::size_t i = 0;
      for (; it.Next(); ++i) {
        ASSERT_LT(i, d.size());
        EXPECT_EQ(d.key(i), it.key());
        const ValueView got = d.at(i), want = it.value();
        ASSERT_EQ(got.type, want.type) << i;
        ASSERT_EQ(got.PayloadSize(), want.PayloadSize()) << i;
        EXPECT_EQ(std::memcmp(got.p, want.p, want.PayloadSize()), 0) << i;
        EXPECT_EQ(d.Get(it.key()).p, got.p) << i;
        // Past the first sighting, pooled as a document read now has it.
        std::uint32_t a = 0, e = 0;
        const bool pooled = whole.value->PoolNumber(i, e);
        {
          // The number without the text, or the value as at() reads it.
          std::uint32_t n = 0, b = 0;
          ValueView v;
          const bool numbered = d.NumberOrValue(i, n, v);
          EXPECT_EQ(numbered, d.PoolNumber(i, b)) << i;
          if (numbered) {
            EXPECT_EQ(n, b) << i;
            EXPECT_EQ(internal::PooledText(n), got.p) << i;
          } else {
            EXPECT_EQ(v.type, got.type) << i;
            EXPECT_EQ(v.p, got.p) << i;
          }
        }
        if (k == 0) continue;
        EXPECT_EQ(d.PoolNumber(i, a), pooled) << i;
        if (pooled) {
          EXPECT_EQ(a, e) << i;
          EXPECT_EQ(got.type, BType::String) << i;
        }
      }
      EXPECT_TRUE(it.ok());
      EXPECT_EQ(i, d.size());
      EXPECT_EQ(Show(d), Show(*whole.value));
    }
    // The layout form holds no offsets nor types: smaller than the other.
    if (c.laidOut && last.size() > 0) {
      EXPECT_LT(last.MemoryBytes(), docs[docs.size() - 2]->MemoryBytes());
    }
  }
}

// Making documents of values read from stored ones (a $project's output, a
// copy), alone or in blocks, or of copies of those values: every way must
// find each pooled text under its own number. Neighbouring rows change texts of one length in every field, and
// some texts differ in their last byte only.
TEST(EngineDoc, CopiesOfPooledTextsKeepTheirBytes) {
  std::vector<std::string> texts;
  for (int i = 0; i < 40; ++i) texts.push_back("Legal entity " + std::to_string(1000 + i));
  texts.push_back("Legal entity 104X");
  texts.push_back("Legal entity 104Y");
  const std::vector<std::string> keys = {"a", "b", "c", "d"};
  // Row r, field j; rows come in pairs that share their texts.
  auto text = [&](std::size_t r, std::size_t j) -> const std::string& {
    return texts[((r / 2) * 7 + j * 3) % texts.size()];
  };
  constexpr std::size_t kRows = 120;
  std::vector<std::vector<std::uint8_t>> want;
  for (std::size_t r = 0; r < kRows; ++r) {
    internal::BsonBuilder b;
    b.Append("_id", OwnedValue::Int32(std::int32_t(r)).view());
    for (std::size_t j = 0; j < keys.size(); ++j)
      b.Append(keys[j], OwnedValue::String(text(r, j)).view());
    const std::string bson = b.Finish();
    want.emplace_back(bson.begin(), bson.end());
  }
  // Stored twice, so that the second copies hold pooled texts.
  std::vector<DocPtr> stored;
  for (int round = 0; round < 2; ++round) {
    stored.clear();
    for (const auto& w : want) {
      auto d = DocFromBson(w.data(), w.size());
      ASSERT_FALSE(d.err) << d.err.Text();
      stored.push_back(d.value);
    }
  }
  // Inline, every text would take its 5 + 17 bytes; pooled, 4.
  ASSERT_LT(stored[0]->MemoryBytes() + keys.size() * 10, want[0].size() + sizeof(Doc) + 16);
  for (std::size_t j = 1; j <= keys.size(); ++j) {
    std::uint32_t ix;
    ASSERT_TRUE(stored[0]->PoolNumber(j, ix)) << j;
  }

  DocBuilder b;
  DocBlocks blocks;
  for (std::size_t r = 0; r < kRows; ++r) {
    SCOPED_TRACE(r);
    const Doc& d = *stored[r];
    std::vector<ValueView> vals;
    for (std::size_t i = 0; i < d.size(); ++i) vals.push_back(d.at(i));
    // Through the builder, alone and in blocks; straight into blocks; and
    // from copies of the values (found by hashing).
    std::vector<DocPtr> made;
    for (std::size_t i = 0; i < d.size(); ++i) b.Append(d.key(i), vals[i]);
    made.push_back(b.Finish());
    for (std::size_t i = 0; i < d.size(); ++i) b.Append(d.key(i), vals[i]);
    made.push_back(b.Finish(blocks));
    made.push_back(blocks.Make(d.shape_ptr(), vals.data()));
    made.push_back(made.back()->Copy());  // in a block of its own
    std::vector<OwnedValue> copies;
    for (const ValueView& v : vals) copies.emplace_back(v);
    for (std::size_t i = 0; i < d.size(); ++i) b.Append(d.key(i), copies[i].view());
    made.push_back(b.Finish());
    for (std::size_t k = 0; k < made.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(made[k]->ToBson(), want[r]);
      for (std::size_t j = 0; j < keys.size(); ++j)
        EXPECT_EQ(made[k]->Get(keys[j]).Str(), text(r, j));
      // Pooled as the stored document is: each text under the same number
      // (whichever block form each copy took).
      for (std::size_t i = 0; i < d.size(); ++i) {
        std::uint32_t want = 0, got = 0;
        const bool pooled = d.PoolNumber(i, want);
        ASSERT_EQ(made[k]->PoolNumber(i, got), pooled) << i;
        if (pooled) {
          EXPECT_EQ(got, want) << i;
        }
      }
    }
  }
}

// A document's texts are looked up in the pool together: each must be found
// as the very text under its own number, also among texts of one length that
// differ in their last byte only, whatever its neighbours in the document
// and in the documents made before it on the thread (a fresh thread making
// thousands of documents in a changing order).
TEST(EngineDoc, TextsFoundAgainOnABusyThreadKeepTheirBytes) {
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) texts.push_back("Supplier country " + std::to_string(100 + i));
  for (char c : {'A', 'B', 'C', 'D'}) texts.push_back(std::string("Supplier country 1X") + c);
  const std::vector<std::string> keys = {"a", "b", "c", "d", "e"};
  constexpr std::size_t kRows = 97;
  std::vector<std::vector<std::uint8_t>> want;
  std::vector<std::vector<std::string>> rowTexts;
  for (std::size_t r = 0; r < kRows; ++r) {
    internal::BsonBuilder b;
    rowTexts.emplace_back();
    for (std::size_t j = 0; j < keys.size(); ++j) {
      rowTexts.back().push_back(texts[(r * 13 + j * 5 + r * r) % texts.size()]);
      b.Append(keys[j], OwnedValue::String(rowTexts.back().back()).view());
    }
    const std::string bson = b.Finish();
    want.emplace_back(bson.begin(), bson.end());
  }
  // Seen twice here, so that every text is pooled.
  std::vector<std::size_t> pooledSize(kRows);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t r = 0; r < kRows; ++r) {
      auto d = DocFromBson(want[r].data(), want[r].size());
      ASSERT_FALSE(d.err) << d.err.Text();
      pooledSize[r] = d.value->MemoryBytes();
    }
  }
  // A fresh thread making thousands of documents in a changing order.
  std::size_t wrongBytes = 0, wrongTexts = 0, wrongSizes = 0, made = 0;
  std::thread([&] {
    for (std::size_t round = 0; round < 60; ++round) {
      for (std::size_t i = 0; i < kRows; ++i) {
        const std::size_t r = (i * (round % 2 ? 31 : 1) + round) % kRows;
        auto d = DocFromBson(want[r].data(), want[r].size());
        if (d.err) return;
        ++made;
        if (d.value->ToBson() != want[r]) ++wrongBytes;
        if (d.value->MemoryBytes() != pooledSize[r]) ++wrongSizes;
        for (std::size_t j = 0; j < keys.size(); ++j) {
          if (d.value->Get(keys[j]).Str() != rowTexts[r][j]) ++wrongTexts;
        }
      }
    }
  }).join();
  EXPECT_EQ(made, 60 * kRows);
  EXPECT_EQ(wrongBytes, 0u);
  EXPECT_EQ(wrongTexts, 0u);
  EXPECT_EQ(wrongSizes, 0u) << "pooled as on the first thread";
}

// A text met for the second time is pooled, also when both sightings are in
// one document and other values lie between them (texts too long to pool,
// other texts, numbers): the document then holds it once inline and once as
// its 4-byte number.
TEST(EngineDoc, ATextMetTwiceInOneDocumentIsPooledAtItsSecondPlace) {
  // Texts no other test makes (each case's pass is their first sighting), of
  // lengths that differ from one to the next.
  const std::string run = std::to_string(reinterpret_cast<std::uintptr_t>(&run));
  auto text = [&](int k) { return "second place " + run + std::string(std::size_t(k) + 1, '#'); };
  struct Case {
    const char* name;
    // Per field: a text of this test (k >= 0), a text too long to pool (-1),
    // an int32 (-2).
    std::vector<int> fields;
  };
  const std::vector<Case> cases = {
      {"next to each other", {0, 0}},
      {"a short text between", {1, -1, 1}},
      {"a number between", {2, -2, 2}},
      {"two texts crossed", {3, 4, 3, 4}},
      {"three times among others", {5, -1, 6, 5, -2, 7, 5, 6}},
  };
  const std::string tooLong(65, 'L');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    internal::BsonBuilder b;
    // Per field: pooled or not, and the place of the text's first sighting.
    std::vector<bool> pooled;
    std::vector<std::size_t> first;
    std::vector<int> met;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      const std::string key = "f" + std::to_string(i);
      const int k = c.fields[i];
      first.push_back(i);
      if (k == -2) {
        b.Append(key, OwnedValue::Int32(7).view());
        pooled.push_back(false);
      } else if (k == -1) {
        b.Append(key, OwnedValue::String(tooLong).view());
        pooled.push_back(false);
      } else {
        b.Append(key, OwnedValue::String(text(k)).view());
        const auto at = std::find(met.begin(), met.end(), k);
        pooled.push_back(at != met.end());
        if (at != met.end()) {
          const auto at1 = std::find(c.fields.begin(), c.fields.end(), k);
          first.back() = std::size_t(at1 - c.fields.begin());
        }
        met.push_back(k);
      }
    }
    const std::string bson = b.Finish();
    auto d = DocFromBson(reinterpret_cast<const std::uint8_t*>(bson.data()), bson.size());
    ASSERT_FALSE(d.err) << d.err.Text();
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      std::uint32_t ix;
      EXPECT_EQ(d.value->PoolNumber(i, ix), pooled[i]) << i;
      if (pooled[i]) {
        EXPECT_EQ(d.value->at(i).Str(), d.value->at(first[i]).Str()) << i;
      }
    }
    EXPECT_EQ(d.value->ToBson(), std::vector<std::uint8_t>(bson.begin(), bson.end()));
  }
}

// Elements are walked whatever their keys' lengths (short ones found in
// place, long ones further on), up to the document's end; a key without its
// end stops the walk as malformed.
TEST(EngineDoc, IterationOverKeysOfEveryLength) {
  internal::BsonBuilder b;
  std::vector<std::string> keys;
  for (std::size_t n = 0; n <= 70; ++n) {
    keys.push_back(std::string(n, char('a' + n % 26)));
    const OwnedValue v = OwnedValue::Int32(std::int32_t(n));
    b.Append(keys.back(), v.view());
  }
  const std::string doc = b.Finish();
  BsonIter it(reinterpret_cast<const std::uint8_t*>(doc.data()), std::uint32_t(doc.size()));
  std::size_t n = 0;
  while (it.Next()) {
    ASSERT_LT(n, keys.size());
    EXPECT_EQ(it.key(), keys[n]);
    EXPECT_EQ(it.value().Int32(), std::int32_t(n));
    ++n;
  }
  EXPECT_TRUE(it.ok());
  EXPECT_EQ(n, keys.size());

  // The last key cut before its end, near and far from its start.
  for (std::size_t len : {3, 30}) {
    std::string bad(4, '\0');
    bad.push_back(char(BType::Int32));
    bad.append(len, 'k');
    const std::uint32_t size = std::uint32_t(bad.size());
    std::memcpy(bad.data(), &size, 4);
    BsonIter cut(reinterpret_cast<const std::uint8_t*>(bad.data()), size);
    EXPECT_FALSE(cut.Next());
    EXPECT_FALSE(cut.ok());
  }
}

}  // namespace
}  // namespace docstore::engine
