#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/record.h"

namespace toolkit {
namespace {

struct Base {
  std::string Owner;
  NORVEX_RECORD(Base, "test.Base", NV_FIELD(Owner))
};

struct Account : Base {
  std::string ID;
  std::string UserName;
  std::int64_t Count = 5;
  std::int32_t Small = 0;
  std::uint64_t Big = 0;
  double Ratio = 0;
  float Narrow = 0;
  bool Active = false;
  std::string Hidden = "keep";
  Time When;
  ObjectId Ref;
  Bytes Blob;
  List Tags;
  M Extra;
  Value Any;
  std::vector<std::string> Names;
  NORVEX_RECORD(Account, "test.Account", NV_FIELD(ID, "_id", "_id"), NV_EMBED(Base),
                NV_FIELD(UserName), NV_FIELD(Count, "count"), NV_FIELD(Small),
                NV_FIELD(Big), NV_FIELD(Ratio), NV_FIELD(Narrow), NV_FIELD(Active),
                NV_FIELD(Hidden, "Hidden", "hidden", kJsonSkip), NV_FIELD(When),
                NV_FIELD(Ref), NV_FIELD(Blob), NV_FIELD(Tags), NV_FIELD(Extra), NV_FIELD(Any),
                NV_FIELD(Names))
};

// Two fields whose JSON keys differ only in letter case.
struct CaseKeys {
  std::string Lower;
  std::string Upper;
  NORVEX_RECORD(CaseKeys, "test.CaseKeys", NV_FIELD(Lower, "key"), NV_FIELD(Upper, "KEY"))
};

// JSON key and storage key differ.
struct Titled {
  std::string Title;
  NORVEX_RECORD(Titled, "test.Titled", NV_FIELD(Title, "title", "ttl"))
};

struct Team {
  std::string Name;
  Base Lead;
  std::vector<Base> Members;
  NORVEX_RECORD(Team, "test.Team", NV_FIELD(Name), NV_FIELD(Lead), NV_FIELD(Members))
};

TEST(RecordType, FlattensEmbeddedFieldsAndDefaultsKeys) {
  const RecordType& t = Account::RecordTypeInfo();
  ASSERT_GE(t.fields.size(), 3u);
  EXPECT_EQ(t.fields[0].name, "ID");
  EXPECT_EQ(t.fields[1].name, "Owner");
  EXPECT_EQ(t.fields[1].json, "Owner");
  EXPECT_EQ(t.fields[1].bson, "owner");
  EXPECT_EQ(t.fields[2].json, "UserName");
  EXPECT_EQ(t.fields[2].bson, "username");
  EXPECT_EQ(LowerAscii("AbC-\xc3\x89"), "abc-\xc3\x89");
}

TEST(RecordType, FindJsonPrefersExactThenIgnoresCase) {
  const RecordType& t = CaseKeys::RecordTypeInfo();
  struct Case {
    const char* key;
    const char* field;  // nullptr: none
  };
  const Case cases[] = {{"key", "Lower"}, {"KEY", "Upper"}, {"Key", "Lower"}, {"kex", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const FieldInfo* f = t.FindJson(c.key);
    if (!c.field) {
      EXPECT_EQ(f, nullptr);
    } else {
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->name, c.field);
    }
  }
  const RecordType& a = Account::RecordTypeInfo();
  EXPECT_EQ(a.FindJson("hidden"), nullptr) << "fields left out of JSON are never matched";
  ASSERT_NE(a.FindBson("username"), nullptr);
  EXPECT_EQ(a.FindBson("username")->name, "UserName");
  EXPECT_EQ(a.FindBson("UserName"), nullptr) << "storage keys match exactly";
}

TEST(RecordDecode, MapKeysFillFieldsRegardlessOfCase) {
  Account a;
  M src{{"_id", "u1"},       {"owner", "o"},  {"username", "bob"}, {"COUNT", 7.0},
        {"small", -3.0},     {"big", 1e19},   {"ratio", 0.25},     {"narrow", 1.5},
        {"active", true},    {"hidden", "x"}, {"unknown", 1},      {"when", "2017-12-31T10:00:00.5Z"},
        {"ref", "5a1f2b3c4d5e6f7081920a1b"},  {"blob", "aGk="},    {"tags", List{1.0, "a"}},
        {"extra", M{{"k", 1.0}}},             {"any", 2.0},        {"names", List{"p", "q"}}};
  Error e = FromValue(Value(src), a);
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(a.ID, "u1");
  EXPECT_EQ(a.Owner, "o");
  EXPECT_EQ(a.UserName, "bob");
  EXPECT_EQ(a.Count, 7);
  EXPECT_EQ(a.Small, -3);
  EXPECT_EQ(a.Big, 10000000000000000000ULL);
  EXPECT_EQ(a.Ratio, 0.25);
  EXPECT_EQ(a.Narrow, 1.5f);
  EXPECT_TRUE(a.Active);
  EXPECT_EQ(a.Hidden, "keep");
  EXPECT_TRUE(a.When.SameInstant(Time::FromCivil(2017, 12, 31, 10, 0, 0, 500000000)));
  EXPECT_EQ(a.Ref.Hex(), "5a1f2b3c4d5e6f7081920a1b");
  EXPECT_EQ(a.Blob.view(), "hi");
  ASSERT_EQ(a.Tags.size(), 2u);
  EXPECT_EQ(*a.Tags.at(1).AsString(), "a");
  EXPECT_EQ(a.Extra.GetInt("k"), 1);
  EXPECT_EQ(*a.Any.AsDouble(), 2.0);
  EXPECT_EQ(a.Names, (std::vector<std::string>{"p", "q"}));
}

TEST(RecordDecode, NullLeavesScalarsAndEmptiesListsAndMaps) {
  Account a;
  a.UserName = "u";
  a.Count = 9;
  a.When = Time::FromCivil(2001, 1, 1);
  a.Tags = List{"a"};
  a.Extra = M{{"k", 1}};
  a.Any = "x";
  a.Names = {"n"};
  a.Blob = Bytes(std::string_view("b"));
  M src{{"UserName", Value()}, {"count", Value()}, {"When", Value()}, {"Tags", Value()},
        {"Extra", Value()},    {"Any", Value()},   {"Names", Value()}, {"Blob", Value()}};
  ASSERT_FALSE(FromValue(Value(src), a));
  EXPECT_EQ(a.UserName, "u");
  EXPECT_EQ(a.Count, 9);
  EXPECT_TRUE(a.When.SameInstant(Time::FromCivil(2001, 1, 1)));
  EXPECT_TRUE(a.Tags.IsNil());
  EXPECT_TRUE(a.Extra.IsNil());
  EXPECT_TRUE(a.Any.IsNil());
  EXPECT_TRUE(a.Names.empty());
  EXPECT_TRUE(a.Blob.IsNil());

  // A null source leaves the whole record as it was.
  ASSERT_FALSE(FromValue(Value(), a));
  EXPECT_EQ(a.Count, 9);
}

TEST(RecordDecode, KindMismatchesReportTheFirstAndFillTheRest) {
  struct Case {
    const char* key;
    Value v;
    std::string err;
  };
  const Case cases[] = {
      {"count", 3.5, "json: cannot unmarshal number 3.5 into value of type int64"},
      {"count", 1e19, "json: cannot unmarshal number 10000000000000000000 into value of type int64"},
      {"count", "7", "json: cannot unmarshal string into value of type int64"},
      {"Small", 3e9, "json: cannot unmarshal number 3000000000 into value of type int32"},
      {"Big", -1.0, "json: cannot unmarshal number -1 into value of type uint64"},
      {"Narrow", 1e300, "json: cannot unmarshal number 1e+300 into value of type float32"},
      {"UserName", 5.0, "json: cannot unmarshal number into value of type string"},
      {"Active", "true", "json: cannot unmarshal string into value of type bool"},
      {"Tags", M::Make(), "json: cannot unmarshal object into value of type []interface {}"},
      {"Extra", List::Make(), "json: cannot unmarshal array into value of type toolkit.M"},
      {"Names", "x", "json: cannot unmarshal string into value of type list"},
      {"Blob", "a$==", "illegal base64 data at input byte 1"},
      {"Ref", "xyz", "invalid ObjectId in JSON: \"xyz\""},
      {"When", "yesterday", "parsing time \"yesterday\" as RFC 3339: invalid format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Account a;
    M src = M::Make();
    src.Set(c.key, c.v);
    src.Set("Owner", "still filled");
    Error e = FromValue(Value(src), a);
    EXPECT_EQ(e.Text(), c.err);
    EXPECT_EQ(a.Owner, "still filled");
    EXPECT_EQ(a.Count, 5) << "a field that fails keeps its value";
  }
  Account a;
  EXPECT_EQ(FromValue(Value(List::Make()), a).Text(),
            "json: cannot unmarshal array into value of type test.Account");
}

TEST(RecordDecode, StoredKindsDecodeDirectly) {
  // Values read from the database keep their kinds; they decode like their JSON forms.
  Account a;
  ObjectId id = ObjectId::New();
  Time t = Time::FromCivil(2019, 5, 6, 7, 8, 9);
  M src{{"count", Value(std::int32_t(4))}, {"Small", Value(std::int64_t(-2))},
        {"Big", Value(std::uint64_t(18446744073709551615ULL))}, {"Ratio", Value(3)},
        {"When", t}, {"Ref", id}, {"UserName", id}, {"Owner", t}};
  Error e = FromValue(Value(src), a);
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(a.Count, 4);
  EXPECT_EQ(a.Small, -2);
  EXPECT_EQ(a.Big, 18446744073709551615ULL);
  EXPECT_EQ(a.Ratio, 3.0);
  EXPECT_EQ(a.When, t);
  EXPECT_EQ(a.Ref, id);
  EXPECT_EQ(a.UserName, id.Hex());
  EXPECT_EQ(a.Owner, "2019-05-06T07:08:09Z");
}

TEST(RecordDecode, NestedRecordsAndListsOfRecords) {
  Team t;
  t.Lead.Owner = "kept";
  M src{{"name", "red"},
        {"lead", M{{"other", 1}}},
        {"members", List{M{{"owner", "a"}}, M{{"OWNER", "b"}}}}};
  ASSERT_FALSE(FromValue(Value(src), t));
  EXPECT_EQ(t.Name, "red");
  EXPECT_EQ(t.Lead.Owner, "kept");
  ASSERT_EQ(t.Members.size(), 2u);
  EXPECT_EQ(t.Members[1].Owner, "b");
}

TEST(RecordDecode, FromAnotherRecordByJsonKeys) {
  Account src;
  src.Owner = "o";
  src.UserName = "from";
  src.Count = 11;
  src.Hidden = "not copied";
  Account dst;
  ASSERT_FALSE(FromValue(Value(src), dst));
  EXPECT_EQ(dst.UserName, "from");
  EXPECT_EQ(dst.Count, 11);
  EXPECT_EQ(dst.Hidden, "keep");
}

TEST(RecordValue, IsASnapshotOfTheFields) {
  Account a;
  a.UserName = "before";
  Value v(a);
  a.UserName = "after";
  ASSERT_NE(v.AsRecord(), nullptr);
  const RecordValue& r = **v.AsRecord();
  EXPECT_EQ(r.type, &Account::RecordTypeInfo());
  EXPECT_EQ(*r.values[2].AsString(), "before");
}

TEST(MapDecode, MergesIntoMadeTargetAndConvertsRecords) {
  M target{{"keep", 1}, {"over", 1}};
  ASSERT_FALSE(FromValue(Value(M{{"over", 2}, {"new", 3}}), target));
  EXPECT_EQ(target.Keys(), (std::vector<std::string>{"keep", "over", "new"}));
  EXPECT_EQ(target.GetInt("over"), 2);

  Account a;
  a.UserName = "u";
  M fromRecord;
  ASSERT_FALSE(FromValue(Value(a), fromRecord));
  EXPECT_EQ(fromRecord.GetString("UserName"), "u");
  EXPECT_FALSE(fromRecord.Has("Hidden"));
}

TEST(Serde, MapKeyMatchesFieldIgnoringCase) {
  Account a;
  a.Count = 42;
  Error e = Serde(Value(M{{"username", "alice"}, {"when", Time::FromCivil(2020, 1, 2)}}), a, "json");
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(a.UserName, "alice");
  EXPECT_TRUE(a.When.SameInstant(Time::FromCivil(2020, 1, 2)));
  EXPECT_EQ(a.Count, 42) << "fields the source does not mention keep their values";
}

TEST(Serde, Failures) {
  Account a;
  EXPECT_EQ(Serde(Value(M{{"a", 1}}), a, "xml").Text(),
            "toolkit.Serde: Serialization Fail Invalid encoderId method");
  EXPECT_EQ(Serde(Value(M{{"count", "x"}}), a, "json").Text(),
            "toolkit.Serde: Deserialization fail json: cannot unmarshal string into value of type int64");
  // A value that has no JSON form encodes as {} and leaves the target as it was.
  a.UserName = "same";
  EXPECT_FALSE(Serde(Value(M{{"UserName", "x"}, {"bad", std::nan("")}}), a, "json"));
  EXPECT_EQ(a.UserName, "same");
}

TEST(Serde, BinaryFormKeepsKinds) {
  Account a;
  Time t = Time::FromCivil(2021, 3, 4, 5, 6, 7, 8000000);
  Error e = Serde(Value(M{{"UserName", "g"}, {"Any", Value(std::int32_t(3))}, {"When", t}}), a, "gob");
  ASSERT_FALSE(e) << e.Text();
  EXPECT_EQ(a.UserName, "g");
  ASSERT_NE(a.Any.AsInt32(), nullptr);
  EXPECT_EQ(*a.Any.AsInt32(), 3);
  EXPECT_EQ(a.When, t);

  // Records travel under their JSON keys, which decoding matches.
  Titled src{"x"}, dst;
  ASSERT_FALSE(Serde(Value(src), dst, "gob"));
  EXPECT_EQ(dst.Title, "x");
}

TEST(MapCast, CopiesThroughJson) {
  M m{{"zero", 0}, {"empty", ""}, {"n", 12}, {"rec", M{{"owner", "x"}}}, {"t", "2017-01-05T00:00:00Z"}};
  std::int64_t n = 99;
  ASSERT_FALSE(m.Cast("zero", n));
  EXPECT_EQ(n, 99) << "a stored empty value is written as null";
  std::string s = "was";
  ASSERT_FALSE(m.Cast("empty", s));
  EXPECT_EQ(s, "was");
  ASSERT_FALSE(m.Cast("n", n));
  EXPECT_EQ(n, 12);
  Base b;
  ASSERT_FALSE(m.Cast("rec", b));
  EXPECT_EQ(b.Owner, "x");
  Time t;
  ASSERT_FALSE(m.Cast("t", t));
  EXPECT_TRUE(t.SameInstant(Time::FromCivil(2017, 1, 5)));
  EXPECT_EQ(m.Cast("missing", n).Text(), "No data for key missing");
  EXPECT_EQ(m.Cast("n", s).Text(), "json: cannot unmarshal number into value of type string");
}

}  // namespace
}  // namespace toolkit
