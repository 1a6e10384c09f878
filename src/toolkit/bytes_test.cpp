/*
 * Exercises identifier lookup, the encoders chosen by name, the binary round trip, the conversion
 * to M through JSON and the type name registry. The small record types give their fields differing
 * member names, JSON keys and storage keys, so the expected results show which of the three a
 * lookup or conversion goes by. Tests build their own values, but the registry is shared by the
 * whole process, so its test compares with the names found at its start instead of a fixed total.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/record.h"

namespace toolkit {
namespace {

// Id is declared before ID, yet the lookup is expected to give "ID": for records the order of the
// accepted names decides, not the order of declaration.
struct TwoIds {
  std::string Name;
  std::string Id;
  std::string ID;
  NORVEX_RECORD(TwoIds, "test.TwoIds", NV_FIELD(Name), NV_FIELD(Id, "Id", "id"),
                NV_FIELD(ID, "ID", "_id"))
};

// No member has an identifier name; only the storage key "_id" marks Key. The lookup must answer
// with the member name "Key", not the JSON key "key".
struct KeyFirst {
  std::string Key;
  std::string Other;
  NORVEX_RECORD(KeyFirst, "test.KeyFirst", NV_FIELD(Key, "key", "_id", kBsonOmitEmpty),
                NV_FIELD(Other))
};

struct NoId {
  std::string Name;
  NORVEX_RECORD(NoId, "test.NoId", NV_FIELD(Name))
};

// Holds kinds that JSON changes: the object id and the time turn into text, the int64 into a
// double.
struct Sample {
  ObjectId ID;
  std::int64_t Count = 0;
  double Rate = 0;
  Time When;
  NORVEX_RECORD(Sample, "test.Sample", NV_FIELD(ID, "_id", "_id"), NV_FIELD(Count, "count"),
                NV_FIELD(Rate, "rate"), NV_FIELD(When, "when"))
};

std::string Text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(IdInfo, MapsAndRecords) {
  TwoIds two;
  two.Id = "lower";
  two.ID = "upper";
  KeyFirst kf;
  kf.Key = "k1";
  struct Case {
    const char* name;
    Value v;
    std::string field;
    Value id;
  };
  // A map yields its first matching entry, so "id" wins over a later "ID". An identifier holding
  // nil still reports its field name, which tells it apart from a missing one, and "_ID" shows
  // that spelling must match exactly.
  const Case cases[] = {
      {"map _id", M{{"a", 1}, {"_id", "x"}}, "_id", "x"},
      {"map first name in the map's order", M{{"id", 2}, {"ID", 1}}, "id", 2},
      {"map id holding nil", M{{"Id", Value()}}, "Id", Value()},
      {"map without id", M{{"a", 1}, {"_ID", 2}}, "", Value()},
      {"unmade map", M(), "", Value()},
      {"record ID before Id", two, "ID", "upper"},
      {"record keyed by storage key _id", kf, "Key", "k1"},
      {"record without id", NoId{"n"}, "", Value()},
      {"text", "id", "", Value()},
      {"nil", Value(), "", Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdResult r = IdInfo(c.v);
    EXPECT_EQ(r.idfield, c.field);
    EXPECT_TRUE(SameValue(r.id, c.id));
    EXPECT_EQ(IdField(c.v), c.field);
    EXPECT_TRUE(SameValue(Id(c.v), c.id));
  }
}

TEST(ByteForms, EncoderNames) {
  // "b" goes in before "a", so the expected text also proves that keys are sorted.
  M m{{"b", 1}, {"a", "x"}};
  const std::string want = R"({"a":"x","b":1})";
  EXPECT_EQ(Text(ToBytes(m, "json")), want);
  EXPECT_EQ(Text(ToBytes(m, "JSON")), want);
  EXPECT_EQ(Text(ToBytes(m, "")), want);
  EXPECT_EQ(Text(m.ToBytes("Json")), want);
  EXPECT_EQ(Text(m.ToBytes()), want);
  EXPECT_TRUE(ToBytes(m, "xml").empty());
  EXPECT_TRUE(m.ToBytes("xml").empty());
  EXPECT_FALSE(m.ToBytes("GOB").empty());

  // Filled beforehand so that the check for empty proves a failed call clears old content.
  std::vector<std::uint8_t> out{1, 2};
  EXPECT_EQ(ToBytesWithError(m, "xml", out).Text(), "Invalid encoderId method");
  EXPECT_TRUE(out.empty());
  // The JSON form never fails: a value without one becomes {}.
  EXPECT_FALSE(ToBytesWithError(M{{"n", std::nan("")}}, "json", out));
  // One bad entry replaces the whole document; "n" is not merely dropped.
  EXPECT_EQ(Text(out), "{}");
}

TEST(ByteForms, BinaryEncodingFailureIsReported) {
  std::vector<std::uint8_t> out{1};
  // 1 << 63 is 9223372036854775808, one above the largest int64 and so the smallest value that
  // must be refused.
  Error e = ToBytesWithError(Value(std::uint64_t(1) << 63), "gob", out);
  EXPECT_EQ(e.Text(), "BSON has no uint64 type, and value is too large to fit correctly in an int64");
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(ToBytes(Value(std::uint64_t(1) << 63), "gob").empty());
}

TEST(ByteForms, BinaryRoundTripOfAnyValue) {
  // Before 1970, so the stored count is negative; the fraction is a whole 125 milliseconds because
  // a BSON date holds nothing finer.
  Time t = Time::FromCivil(1960, 6, 1, 12, 30, 0, 125000000);
  const Value values[] = {
      Value(),
      Value(std::int32_t(7)),
      Value(std::int64_t(7)),
      Value(7.0),
      Value("text"),
      Value(t),
      Value(List{1, "a", List::Make()}),
      Value(M{{"z", 1}, {"a", M{{"t", t}}}}),
  };
  for (const Value& v : values) {
    std::vector<std::uint8_t> b;
    ASSERT_FALSE(EncodeByte(v, b));
    Value back;
    Error e = DecodeByte(b, back);
    ASSERT_FALSE(e) << e.Text();
    EXPECT_TRUE(SameValue(back, v)) << JsonString(v) << " vs " << JsonString(back);
    Value viaName;
    ASSERT_FALSE(FromBytes(b, "GOB", viaName));
    EXPECT_TRUE(SameValue(viaName, v));
  }
}

TEST(ByteForms, FromBytesByDecoderName) {
  std::vector<std::uint8_t> json{'[', '1', ']'};
  Value v;
  ASSERT_FALSE(FromBytes(json, "", v));
  EXPECT_EQ(*v.AsList()->at(0).AsDouble(), 1.0);
  ASSERT_FALSE(FromBytes(json, "Json", v));

  // Any other name, unknown ones too, uses the binary decoding.
  Error e = FromBytes(json, "xml", v);
  // Three bytes are fewer than the five of the smallest BSON document.
  EXPECT_TRUE(e) << "JSON text is not a binary encoding";
  std::vector<std::uint8_t> bin;
  ASSERT_FALSE(EncodeByte(Value("x"), bin));
  ASSERT_FALSE(FromBytes(bin, "xml", v));
  EXPECT_EQ(*v.AsString(), "x");

  // A document that is not a wrapped value is refused.
  std::vector<std::uint8_t> doc;
  ASSERT_FALSE(ToBson(M{{"a", 1}}, doc));
  EXPECT_TRUE(DecodeByte(doc, v));
}

TEST(ToM, RoundTripFixesKinds) {
  Sample s;
  ASSERT_TRUE(ObjectId::FromHex("5a1f2b3c4d5e6f7081920a1b", s.ID));
  s.Count = 3;
  s.Rate = 0.5;
  s.When = Time::FromCivil(2018, 1, 2, 3, 4, 5);
  Outcome<M> r = ToM(Value(s));
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.Keys(), (std::vector<std::string>{"_id", "count", "rate", "when"}));
  EXPECT_EQ(*r.value.Get("_id").AsString(), "5a1f2b3c4d5e6f7081920a1b");
  // Stops the test on a null pointer before the next line dereferences it.
  ASSERT_NE(r.value.Get("count").AsDouble(), nullptr);
  EXPECT_EQ(*r.value.Get("count").AsDouble(), 3.0);
  EXPECT_EQ(*r.value.Get("when").AsString(), "2018-01-02T03:04:05Z");
}

TEST(ToM, EdgeCases) {
  Outcome<M> nil = ToM(Value());
  EXPECT_FALSE(nil.err);
  EXPECT_TRUE(nil.value.IsNil());

  Outcome<M> list = ToM(Value(List{1, 2}));
  ASSERT_TRUE(list.err);
  EXPECT_EQ(list.err.Text(),
            "Unable to uncast to M from bytes: json: cannot unmarshal array into value of type toolkit.M");
  // A failed conversion gives a made, empty map, unlike nil input, which succeeds with an unmade
  // one.
  EXPECT_FALSE(list.value.IsNil());
  EXPECT_TRUE(list.value.empty());

  Outcome<M> num = ToM(Value(5));
  // rfind from position 0 tests for a prefix only, leaving the cause after it open.
  EXPECT_EQ(num.err.Text().rfind("Unable to uncast to M from bytes: ", 0), 0u);

  // NaN fails while the JSON is being written, hence "cast" rather than "uncast" in the message.
  Outcome<M> bad = ToM(Value(M{{"x", std::nan("")}}));
  EXPECT_EQ(bad.err.Text(), "Unable to cast to M : json: unsupported value: NaN");
  EXPECT_FALSE(bad.value.IsNil());

  // The result is a new map, not the source's.
  M src{{"a", 1}};
  Outcome<M> copy = ToM(Value(src));
  ASSERT_FALSE(copy.err);
  copy.value.Set("b", 2);
  EXPECT_FALSE(src.Has("b"));
}

TEST(GobRegistry, StartUpRegistersTheEmptyName) {
  std::vector<std::string> names = RegisteredGobNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), ""), 1);
  RegisterGobObject(Value(M::Make()));
  RegisterGobObject(Value(List{1}));
  // Neither a map nor a list adds a name, so the total stays as it was.
  EXPECT_EQ(RegisteredGobNames().size(), names.size()) << "unnamed types are skipped";
  RegisterGobObject(Value(Sample{}));
  // Registered twice on purpose: the name must still be listed once.
  RegisterGobObject(Value(Sample{}));
  std::vector<std::string> after = RegisteredGobNames();
  EXPECT_EQ(std::count(after.begin(), after.end(), "test.Sample"), 1);
}

TEST(PathSeparator, IsTheSystemsFolderSeparator) { EXPECT_EQ(PathSeparator, "/"); }

}  // namespace
}  // namespace toolkit
