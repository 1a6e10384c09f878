/*
 * Checks BSON writing and reading by sending maps through both and by feeding the reader bytes put
 * together by hand. RoundTrip serves the tests of values that must survive, while OneElement
 * builds documents of types the writer never produces. The direct writer for scalar maps is held
 * against the general one over a shared table of cases. The remaining tests cover refusals: values
 * BSON can't hold, cut or damaged input, and nesting past the limit.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/bsoncases.h"
#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"
#include "toolkit/record.h"

namespace toolkit {
namespace {

// Its fields differ in their flags, so one record shows the rules side by side: ID is left out
// when empty, Cache is never stored, Hits and Seen are left out of BSON when empty, and Name and
// Note are written even when empty.
struct Stored {
  ObjectId ID;
  std::string Name;
  std::string Cache;
  std::int64_t Hits = 0;
  Time Seen;
  std::string Note;
  NORVEX_RECORD(Stored, "test.Stored", NV_FIELD(ID, "_id", "_id", kOmitEmpty), NV_FIELD(Name),
                NV_FIELD(Cache, "cache", "cache", kBsonSkip),
                NV_FIELD(Hits, "hits", "hits", kBsonOmitEmpty),
                NV_FIELD(Seen, "seen", "seen", kBsonOmitEmpty), NV_FIELD(Note, "note"))
};

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value;
// after a failure the caller goes on with whatever out holds.
M RoundTrip(const M& in) {
  std::vector<std::uint8_t> b;
  Error e = ToBson(in, b);
  EXPECT_FALSE(e) << e.Text();
  M out;
  e = FromBson(b.data(), b.size(), out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

// A document with one element of the given type and raw payload.
std::vector<std::uint8_t> OneElement(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
  // The first four bytes hold the place of the length, filled in below once the size is known.
  std::vector<std::uint8_t> doc(4, 0);
  doc.push_back(type);
  doc.push_back('k');
  doc.push_back(0);
  doc.insert(doc.end(), payload.begin(), payload.end());
  doc.push_back(0);
  // The length counts itself and the closing zero, so it is the payload plus 8: an eight-byte
  // payload gives 16.
  std::uint32_t n = std::uint32_t(doc.size());
  std::memcpy(doc.data(), &n, 4);  // little-endian host
  return doc;
}

TEST(Bson, RoundTripKeepsKindsAndOrder) {
  ObjectId id = ObjectId::New();
  Time t = Time::FromCivil(1969, 7, 20, 20, 17, 40, 123000000);
  // The first three hold the same number in three kinds, so a reader that merged kinds would be
  // caught. The keys are not in alphabetical order, so a sorted result would fail too.
  M in{{"z", Value(std::int32_t(1))},
       {"a", Value(std::int64_t(1))},
       {"m", Value(1.0)},
       {"s", Value(std::string("nul\0inside", 10))},
       {"b", true},
       {"t", t},
       {"id", id},
       {"bin", Bytes(std::string_view("\x00\x01\xff", 3))},
       {"empty bin", Bytes()},
       {"re", Regex{"^a", "i"}},
       {"l", List{1, "x", List::Make(), M::Make()}},
       {"doc", M{{"inner", 2.5}}},
       {"nil", Value()},
       {"u", Value(std::uint64_t(42))}};
  M out = RoundTrip(in);
  EXPECT_EQ(out.Keys(), in.Keys());
  ASSERT_NE(out.Get("z").AsInt32(), nullptr);
  ASSERT_NE(out.Get("a").AsInt64(), nullptr);
  ASSERT_NE(out.Get("m").AsDouble(), nullptr);
  // The length is given because the text holds a NUL; without it the expected string would stop at
  // "nul".
  EXPECT_EQ(*out.Get("s").AsString(), std::string("nul\0inside", 10));
  EXPECT_EQ(*out.Get("b").AsBool(), true);
  EXPECT_EQ(*out.Get("t").AsTime(), t) << "UTC time at millisecond precision";
  EXPECT_EQ(*out.Get("id").AsObjectId(), id);
  EXPECT_EQ(out.Get("bin").AsBytes()->view(), std::string_view("\x00\x01\xff", 3));
  EXPECT_EQ(out.Get("empty bin").AsBytes()->size(), 0u);
  EXPECT_EQ(*out.Get("re").AsRegex(), (Regex{"^a", "i"}));
  EXPECT_TRUE(SameValue(out.Get("l"), in.Get("l")));
  EXPECT_TRUE(SameValue(out.Get("doc"), in.Get("doc")));
  EXPECT_TRUE(out.Has("nil"));
  EXPECT_TRUE(out.Get("nil").IsNil());
  ASSERT_NE(out.Get("u").AsInt64(), nullptr) << "unsigned values are stored as int64";
  EXPECT_EQ(*out.Get("u").AsInt64(), 42);
}

TEST(Bson, TimesAreUtcMilliseconds) {
  Time local = Time::FromCivil(2020, 3, 1, 10, 0, 0, 987654321).InFixed(-5 * 3600);
  M out = RoundTrip(M{{"t", local}});
  Value tv = out.Get("t");
  const Time* t = tv.AsTime();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->zone, Time::Zone::UTC);
  // Of the 987654321 nanoseconds, 987 milliseconds are stored and the remaining 654321 nanoseconds
  // are dropped.
  EXPECT_TRUE(t->SameInstant(Time::FromCivil(2020, 3, 1, 10, 0, 0, 987000000)));
  // The zero time survives the trip.
  EXPECT_TRUE(RoundTrip(M{{"z", Time::Zero()}}).Get("z").AsTime()->IsZero());
}

TEST(Bson, RecordsUseStorageKeys) {
  Stored s;
  s.Name = "n";
  s.Cache = "never stored";
  M out = RoundTrip(M{{"rec", s}});
  M rec = out.Get("rec").ToMap();
  // Unset id, zero count and zero time are empty and left out.
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"name", "note"}));

  s.ID = ObjectId::New();
  s.Hits = 2;
  s.Seen = Time::FromCivil(2000, 1, 1);
  rec = RoundTrip(M{{"rec", s}}).Get("rec").ToMap();
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"_id", "name", "hits", "seen", "note"}));
  EXPECT_EQ(*rec.Get("_id").AsObjectId(), s.ID);

  // Decoding the stored form gives the record back.
  Stored back;
  ASSERT_FALSE(FromValue(Value(rec), back)) << "storage keys match the JSON keys here";
  EXPECT_EQ(back.ID, s.ID);
  EXPECT_EQ(back.Hits, 2);
}

// Maps of plain scalars are written without building a libbson document:
// every case gives the general writer's bytes, or its refusal.
TEST(Bson, ScalarMapsAreWrittenAsTheGeneralWriterWritesThem) {
  for (const testing::BsonCase& c : testing::BsonCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> want, got;
    const Error wantErr = detail::ToBsonGeneral(c.doc, want);
    const Error gotErr = ToBson(c.doc, got);
    // Covers accepted cases as well, where both texts come from an error that is not set.
    EXPECT_EQ(gotErr.Text(), wantErr.Text());
    if (!wantErr) {
      EXPECT_TRUE(got == want);
    }
  }
}

TEST(Bson, WriteErrors) {
  std::vector<std::uint8_t> b;
  // The value is 9223372036854775808, one more than an int64 can hold.
  EXPECT_EQ(ToBson(M{{"u", Value(std::uint64_t(1) << 63)}}, b).Text(),
            "BSON has no uint64 type, and value is too large to fit correctly in an int64");
  Error e = ToBson(M{{std::string("a\0b", 3), 1}}, b);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("NUL"), std::string::npos) << e.Text();

  M self = M::Make();
  // The map now holds itself, so writing it would never end without the depth limit.
  self.Set("self", self);
  e = ToBson(self, b);
  // Breaks the cycle before the checks, so it is gone even if ASSERT_TRUE leaves the test early.
  self.Unset("self");
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("nested deeper"), std::string::npos) << e.Text();
}

TEST(Bson, ReadErrorsAndOtherTypes) {
  M out;
  EXPECT_TRUE(FromBson(nullptr, 0, out));
  std::vector<std::uint8_t> good;
  ASSERT_FALSE(ToBson(M{{"a", "text"}, {"b", M{{"c", 1}}}}, good));
  // Tries every shorter length from 0 up; the length stored in the first bytes then no longer
  // matches the size passed in.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_TRUE(FromBson(good.data(), cut, out));
  }
  // A corrupt length inside a valid outer frame.
  std::vector<std::uint8_t> bad = good;
  // Index 7 follows four length bytes, the type byte, 'a' and its NUL. The stored length 5 becomes
  // 127, which reaches past the end of the document.
  bad[7] = 0x7f;  // the length of the string under "a"
  EXPECT_TRUE(FromBson(bad.data(), bad.size(), out));

  std::vector<std::uint8_t> ts = OneElement(0x11, {1, 0, 0, 0, 2, 0, 0, 0});
  Error e = FromBson(ts.data(), ts.size(), out);
  EXPECT_EQ(e.Text(), "bson: unsupported BSON type 0x11 (timestamp) under key \"k\"");

  // The payload is a length of 1, the subtype 4 and one byte of data.
  std::vector<std::uint8_t> uuid = OneElement(0x05, {1, 0, 0, 0, 4, 9});
  e = FromBson(uuid.data(), uuid.size(), out);
  EXPECT_EQ(e.Text(), "bson: unsupported binary subtype 4 under key \"k\"");

  // decimal128 1.5: coefficient 15, exponent -1 (biased 6175).
  std::vector<std::uint8_t> dec(16, 0);
  dec[0] = 15;
  // The exponent sits above the lowest 49 bits of the upper half, and the lower half comes first
  // in the bytes; the value is 15 times 10 to the power -1.
  std::uint64_t high = std::uint64_t(6175) << 49;
  std::memcpy(dec.data() + 8, &high, 8);
  std::vector<std::uint8_t> d = OneElement(0x13, dec);
  ASSERT_FALSE(FromBson(d.data(), d.size(), out));
  EXPECT_EQ(*out.Get("k").AsDouble(), 1.5);

  // This type has no payload; the key must stay in the map with a nil value.
  std::vector<std::uint8_t> undef = OneElement(0x06, {});
  ASSERT_FALSE(FromBson(undef.data(), undef.size(), out));
  EXPECT_TRUE(out.Has("k"));
  EXPECT_TRUE(out.Get("k").IsNil());
}

TEST(Bson, DeepDocumentsAreRefused) {
  // 2000 nested documents {"k":{"k":...}}.
  const int n = 2000;
  std::vector<std::uint8_t> doc;
  std::vector<std::uint8_t> inner{5, 0, 0, 0, 0};
  // The comma keeps both assignments in the loop. Each turn wraps the last document in one more
  // and adds 8 bytes, so the result has 2001 levels, well past the limit of 1000.
  for (int i = 0; i < n; ++i) doc = OneElement(0x03, inner), inner = doc;
  M out;
  Error e = FromBson(doc.data(), doc.size(), out);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("nested deeper"), std::string::npos) << e.Text();
}

}  // namespace
}  // namespace toolkit
