/*
 * Holds the in-place reader to the map decoder: FindBson, BsonFields, EachBson and the field
 * getters must give what FromBson and the map getters give for the same bytes. Documents come from
 * two sources, maps run through ToBson and elements put together with RawBson, the latter for keys
 * and types the encoder never writes. BsonRoundTrips is tested against a real decode and encode of
 * each case that decodes. Fields and refs point into byte vectors, so each test keeps its vector
 * in a local for as long as it reads through them.
 */
#include "toolkit/bsonread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/testing_rawbson.h"

namespace toolkit {
namespace {

using testing::RawBson;

// A failed encode is reported as a test failure but does not stop the caller, which goes on with
// whatever bytes were written.
std::vector<std::uint8_t> Bson(const M& m) {
  std::vector<std::uint8_t> b;
  Error e = ToBson(m, b);
  EXPECT_FALSE(e) << e.Text();
  return b;
}

// A value's kind and contents as bytes, to compare values of any kind.
std::vector<std::uint8_t> Canon(const Value& v) { return Bson(M{{"v", v}}); }

// Borrows the vector's storage, so the vector must outlive the ref and must not be resized while
// the ref or a field found through it is in use.
BsonRef Ref(const std::vector<std::uint8_t>& b) { return BsonRef{b.data(), b.size()}; }

// Twelve entries, a count the decoded-map test asserts. The nested list comes last on purpose: the
// cut-short test relies on the final element being the one that loses bytes. Each call makes a new
// ObjectId, so two samples agree in their keys but not in their bytes.
M Sample() {
  M inner = M::Make();
  inner.Set("k", Value("v"));
  inner.Set("n", Value(std::int64_t(-7)));
  return M{{"_id", Value(ObjectId::New())},
           {"text", Value("Receiver ~ UAE")},
           {"empty", Value("")},
           {"i32", Value(std::int32_t(5))},
           {"i64", Value(std::int64_t(1) << 40)},
           {"dbl", Value(0.125)},
           {"flag", Value(true)},
           {"none", Value()},
           {"when", Value(Time::FromUnixMilli(1700000000123))},
           {"blob", Value(Bytes(std::vector<std::uint8_t>{0, 1, 2}))},
           {"doc", Value(inner)},
           {"list", Value(List{Value(1), Value("two"), Value(List{Value(3.5)})})}};
}

// Whether bytes survive FromBson then ToBson, and what the check says, over
// documents the encoder writes and documents it never would.
TEST(BsonRead, RoundTripCheckAgreesWithDecodingAndEncoding) {
  const RawBson inner = RawBson().El(0x02, "a", RawBson::Str("x")).El(0x02, "a", RawBson::Str("y"));
  const RawBson oddArray = RawBson().El(0x10, "0", RawBson::I32(1)).El(0x10, "2", RawBson::I32(2));
  const RawBson goodArray = RawBson().El(0x10, "0", RawBson::I32(1)).El(0x10, "1", RawBson::I32(2));
  std::vector<std::uint8_t> truncated = Bson(Sample());
  // The length at the front still states the full size, so the document claims three bytes more
  // than it has.
  truncated.resize(truncated.size() - 3);
  RawBson many;
  for (int i = 0; i < 40; ++i) many.El(0x10, "field" + std::to_string(i), RawBson::I32(i));
  RawBson manyRepeated = many;
  manyRepeated.El(0x10, "field3", RawBson::I32(0));
  // The repeated key is the 34th of forty, where the manyRepeated case repeats the 4th; a repeat
  // check that treats early and later keys differently is thus tried on both sides.
  RawBson lateRepeat = many;  // both among the keys past the first few
  lateRepeat.El(0x10, "field33", RawBson::I32(0));
  RawBson earlyRepeat;
  earlyRepeat.El(0x10, "a", RawBson::I32(0)).El(0x10, "b", RawBson::I32(0)).El(0x10, "a", RawBson::I32(0));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool roundTrips;
  } cases[] = {
      {"written from a map", Bson(Sample()), true},
      {"empty document", Bson(M::Make()), true},
      {"array keys in order", RawBson().El(0x04, "l", goodArray.Bytes()).Doc(), true},
      {"key repeated", RawBson().El(0x10, "a", RawBson::I32(1)).El(0x10, "a", RawBson::I32(2)).Doc(),
       false},
      {"key repeated inside", RawBson().El(0x03, "d", inner.Bytes()).Doc(), false},
      {"array keys skip", RawBson().El(0x04, "l", oddArray.Bytes()).Doc(), false},
      {"array holding odd array",
       RawBson().El(0x04, "l", RawBson().El(0x04, "0", oddArray.Bytes()).Bytes()).Doc(), false},
      {"forty keys", many.Doc(), true},
      {"forty keys, one again", manyRepeated.Doc(), false},
      {"forty keys, a late one again", lateRepeat.Doc(), false},
      {"three keys, one again", earlyRepeat.Doc(), false},
      {"undefined", RawBson().El(0x06, "u", "").Doc(), false},
      {"symbol", RawBson().El(0x0E, "s", RawBson::Str("sym")).Doc(), false},
      {"old binary", RawBson().El(0x05, "b", RawBson::Bin(2, RawBson::I32(1) + "z")).Doc(), false},
      {"uuid binary", RawBson().El(0x05, "b", RawBson::Bin(4, std::string(16, 'u'))).Doc(), false},
      {"decimal", RawBson().El(0x13, "d", std::string(16, '\0')).Doc(), false},
      {"timestamp", RawBson().El(0x11, "t", RawBson::I64(5)).Doc(), false},
      {"min key", RawBson().El(0xFF, "m", "").Doc(), false},
      {"truncated", truncated, false},
  };
  // Each case is tested twice: the check's answer against the expected flag, then that answer
  // against what decoding and encoding really do to the bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BsonRoundTrips(Ref(c.bytes)), c.roundTrips);
    M m;
    if (FromBson(c.bytes.data(), c.bytes.size(), m)) continue;  // refused: nothing to compare
    std::vector<std::uint8_t> again;
    ASSERT_FALSE(ToBson(m, again));
    // Never says yes where the bytes would change.
    if (BsonRoundTrips(Ref(c.bytes))) {
      EXPECT_EQ(again, c.bytes);
    } else {
      // A no must be right as well: for a document that decodes, the bytes have to come back
      // different, so the check cannot pass by refusing too much.
      EXPECT_NE(again, c.bytes);
    }
  }
  // An array's own bytes are checked with array keys.
  const std::string good = goodArray.Bytes();
  EXPECT_TRUE(BsonRoundTrips(BsonRef{reinterpret_cast<const std::uint8_t*>(good.data()), good.size()}, true));
  const std::string odd = oddArray.Bytes();
  EXPECT_FALSE(BsonRoundTrips(BsonRef{reinterpret_cast<const std::uint8_t*>(odd.data()), odd.size()}, true));
  // The same bytes with keys "0" and "2" are a sound document, since a document may have any
  // distinct keys; only the array flag makes the gap matter.
  EXPECT_TRUE(BsonRoundTrips(BsonRef{reinterpret_cast<const std::uint8_t*>(odd.data()), odd.size()}, false));
}

// Every field read in place equals the field of the map FromBson makes.
TEST(BsonRead, FieldsReadInPlaceEqualTheDecodedMap) {
  // One buffer serves both sides, the decoded map as the reference and the in-place lookups as the
  // subject.
  const std::vector<std::uint8_t> b = Bson(Sample());
  M whole;
  ASSERT_FALSE(FromBson(b.data(), b.size(), whole));
  const std::vector<std::string> keys = whole.Keys();
  ASSERT_EQ(keys.size(), 12u);
  for (const std::string& k : keys) {
    SCOPED_TRACE(k);
    const Value want = whole.Get(k);
    BsonField f = FindBson(Ref(b), k);
    ASSERT_FALSE(f.missing());
    EXPECT_EQ(f.key, k);
    Value v;
    ASSERT_FALSE(f.ToValue(v));
    // Compared through their encoding, which covers nested maps and lists as well as the kind: an
    // int32 5 and an int64 5 give different bytes.
    EXPECT_EQ(Canon(v), Canon(want));
    std::string_view text;
    // Text must succeed for strings alone, and the empty string counts as one: the "empty" entry
    // has to return true with no characters.
    EXPECT_EQ(f.Text(text), want.AsString() != nullptr);
    if (const std::string* s = want.AsString()) {
      EXPECT_EQ(text, *s);
    }
    EXPECT_EQ(f.GetString(), whole.GetString(k));
    EXPECT_EQ(f.GetFloat64(), whole.GetFloat64(k));
    EXPECT_EQ(f.GetInt(), whole.GetInt(k));
    BsonRef inner = f.Doc();
    // A null data pointer is how Doc says that the value is neither a document nor an array.
    EXPECT_EQ(inner.data != nullptr, want.AsMap() || want.AsList());
    if (const M* m = want.AsMap()) {
      M read;
      ASSERT_FALSE(FromBson(inner.data, inner.size, read));
      EXPECT_EQ(Bson(read), Bson(*m));
    }
  }
  BsonField none = FindBson(Ref(b), "absent");
  EXPECT_TRUE(none.missing());
  // Starts with a value in it, so the nil check below proves that ToValue overwrites its target
  // for a missing field and does not merely leave it alone.
  Value v = Value("left");
  EXPECT_FALSE(none.ToValue(v));
  EXPECT_TRUE(v.IsNil());
  // A ref with null data and size 0 has to read as a document without the key.
  EXPECT_TRUE(FindBson(BsonRef{}, "text").missing());
  EXPECT_EQ(none.GetString(), whole.GetString("absent"));
  EXPECT_EQ(none.GetFloat64(), whole.GetFloat64("absent"));

  // Numbers as the getters convert them: rounded, truncated, formatted.
  const M nums{{"a", Value(2.0000004)}, {"b", Value(-7.6)}, {"c", Value(std::int64_t(1) << 53)},
               {"d", Value("12.5")}, {"e", Value(std::int32_t(-3))}, {"f", Value("")}, {"g", Value(0.0)}};
  const std::vector<std::uint8_t> nb = Bson(nums);
  for (const std::string& k : nums.Keys()) {
    SCOPED_TRACE(k);
    const BsonField f = FindBson(Ref(nb), k);
    EXPECT_EQ(f.GetString(), nums.GetString(k));
    EXPECT_EQ(f.GetFloat64(), nums.GetFloat64(k));
    EXPECT_EQ(f.GetInt(), nums.GetInt(k));
  }

  // A type FromBson refuses is refused the same way.
  const std::vector<std::uint8_t> ts = RawBson().El(0x11, "t", RawBson::I64(5)).Doc();
  M m;
  const Error whole_err = FromBson(ts.data(), ts.size(), m);
  ASSERT_TRUE(whole_err);
  // The message must be the same too, so a caller cannot tell from the error whether one field or
  // the whole document was being decoded.
  EXPECT_EQ(FindBson(Ref(ts), "t").ToValue(v).Text(), whole_err.Text());
}

// Lookups through BsonFields, in any order, equal the plain lookups.
TEST(BsonRead, FieldSequencesFindWhatSingleLookupsFind) {
  const std::vector<std::uint8_t> b = Bson(Sample());
  // In the third order "absent" comes between two hits, so a miss must not disturb the lookups
  // after it, and the second "text" starts just past the element it wants and has to go all the
  // way round. The last order begins with a miss, before any element has been found.
  const std::vector<std::vector<std::string>> orders = {
      {"_id", "text", "i32", "dbl", "doc", "list"},          // stored order
      {"list", "doc", "dbl", "i32", "text", "_id"},          // reversed
      {"i32", "absent", "i64", "text", "text", "list", "_id"},  // gaps, repeats, wrap round
      {"absent", "none", "absent2", "when"},
  };
  for (const auto& order : orders) {
    // A new reader for each order, so that no position carries over from the order before.
    BsonFields fields(Ref(b));
    for (const std::string& k : order) {
      SCOPED_TRACE(k);
      BsonField got = fields.Find(k);
      BsonField want = FindBson(Ref(b), k);
      EXPECT_EQ(got.type, want.type);
      // Equal pointers mean the same element of the buffer, not just one with equal contents.
      EXPECT_EQ(got.element, want.element);
      EXPECT_EQ(got.elementSize, want.elementSize);
    }
  }
}

// Every element in stored order, each what a lookup of its key finds; bytes
// cut short end the walk as failed, none handed past the cut.
TEST(BsonRead, EachElementInStoredOrderAsLookupsFindIt) {
  const std::vector<std::uint8_t> b = Bson(Sample());
  std::vector<std::string> keys;
  EXPECT_TRUE(EachBson(Ref(b), [&](const BsonField& f) {
    keys.emplace_back(f.key);
    const BsonField want = FindBson(Ref(b), f.key);
    EXPECT_EQ(f.type, want.type) << f.key;
    EXPECT_EQ(f.element, want.element) << f.key;
    EXPECT_EQ(f.elementSize, want.elementSize) << f.key;
  }));
  // The second Sample has another "_id" value, which does no harm as only key names and their
  // order are compared.
  EXPECT_EQ(keys, Sample().Keys());

  // Its length and its end mark as a document's, the last element cut.
  std::vector<std::uint8_t> cut(b.begin(), b.end() - 3);
  const std::uint32_t n = std::uint32_t(cut.size());
  // Copies the integer as it lies in memory, which matches BSON's little-endian length only on a
  // little-endian host.
  std::memcpy(cut.data(), &n, 4);
  cut.back() = 0;
  std::size_t handed = 0;
  EXPECT_FALSE(EachBson(BsonRef{cut.data(), cut.size()}, [&](const BsonField& f) {
    ++handed;
    EXPECT_LE(f.element + f.elementSize, cut.data() + cut.size());
  }));
  // Of the twelve elements at least the cut one must be held back.
  EXPECT_LT(handed, keys.size());
}

}  // namespace
}  // namespace toolkit
