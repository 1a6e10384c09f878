/*
 * Pins down the list helpers: item access that normalises, setting or appending in place, copying
 * to a new list, finding the empty value of an element, and the printed type names. Expected
 * values can differ in kind from the input, since items pass through Value2Interface on the way
 * out. Non-list arguments are tried as well, because some helpers answer them with a neutral value
 * and others with an Error.
 */
#include "toolkit/list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toolkit/record.h"

namespace toolkit {
namespace {

struct Inner {
  std::int32_t Level = 0;
  NORVEX_RECORD(Inner, "toolkit.Inner", NV_FIELD(Level))
};

struct User {
  std::string ID;
  std::int32_t Age = 0;
  double Score = 0;
  bool Active = false;
  std::vector<std::string> Tags;
  M Extra;
  ObjectId Ref;
  Inner Sub;
  NORVEX_RECORD(User, "acl.User", NV_FIELD(ID, "_id", "_id"), NV_FIELD(Age), NV_FIELD(Score),
                NV_FIELD(Active), NV_FIELD(Tags), NV_FIELD(Extra), NV_FIELD(Ref), NV_FIELD(Sub))
};

ObjectId SampleId() {
  ObjectId id;
  // 0x0f rather than a larger byte shows that each byte prints as two hex digits, leading zero
  // included.
  id.bytes.fill(0x0f);
  return id;
}

TEST(Value2Interface, Normalises) {
  struct Case {
    const char* name;
    Value in;
    Value want;
  };
  const M m{{"a", 1}};
  // A plain int is held as int32 and an unsigned as uint64, and both come out as int64. The object
  // id is the one row that turns into text.
  const std::vector<Case> cases = {
      {"int32", Value(5), Value(std::int64_t(5))},
      {"unsigned", Value(5u), Value(std::int64_t(5))},
      {"int64", Value(std::int64_t(-5)), Value(std::int64_t(-5))},
      {"float", Value(1.5f), Value(1.5)},
      {"text", Value("a"), Value("a")},
      {"object id", Value(SampleId()), Value("ObjectIdHex(\"0f0f0f0f0f0f0f0f0f0f0f0f\")")},
      {"bool", Value(true), Value(true)},
      {"nil", Value(), Value()},
      {"map", Value(m), Value(m)},
      {"time", Value(Time::FromCivil(2017, 1, 1)), Value(Time::FromCivil(2017, 1, 1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(SameValue(Value2Interface(c.in), c.want));
  }
}

TEST(SliceHelpers, LengthItemsAndCopies) {
  const Value l(List{1, "a", SampleId()});
  EXPECT_TRUE(IsSlice(l));
  EXPECT_FALSE(IsSlice(Value("abc")));
  EXPECT_FALSE(IsSlice(Value(Bytes(std::string_view("ab")))));
  EXPECT_FALSE(IsSlice(Value()));
  // IsSlice looks at the kind alone, so a list that was never made still counts.
  EXPECT_TRUE(IsSlice(Value(List())));

  EXPECT_EQ(SliceLen(l), 3);
  EXPECT_EQ(SliceLen(Value(M{{"a", 1}})), 0);
  EXPECT_EQ(SliceLen(Value(List())), 0);

  EXPECT_TRUE(SameValue(SliceItem(l, 0), Value(std::int64_t(1))));
  EXPECT_TRUE(SameValue(SliceItem(l, 2), Value("ObjectIdHex(\"0f0f0f0f0f0f0f0f0f0f0f0f\")")));
  EXPECT_TRUE(SliceItem(l, 3).IsNil());
  EXPECT_TRUE(SliceItem(l, -1).IsNil());
  EXPECT_TRUE(SliceItem(Value(5), 0).IsNil());

  List copy = ToInterfaceArray(l);
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_FALSE(copy.SameHandle(*l.AsList()));
  EXPECT_TRUE(SameValue(copy.at(0), Value(std::int64_t(1))));
  EXPECT_TRUE(SameValue(copy.at(1), Value("a")));
  List none = ToInterfaceArray(Value(5));
  EXPECT_FALSE(none.IsNil());
  EXPECT_TRUE(none.empty());
}

TEST(SliceSetItem, SetsOrAppends) {
  List shared{1, 2};
  // List is a handle, so o and shared refer to the same items and the changes made through o can
  // be read from shared.
  Value o(shared);
  ASSERT_TRUE(SliceSetItem(o, 1, Value("b")).ok());
  EXPECT_TRUE(SameValue(shared.at(1), Value("b")));  // the caller's list changes
  // The gap is not filled: index 7 on two items appends, and the 3 lands at index 2.
  ASSERT_TRUE(SliceSetItem(o, 7, Value(3)).ok());
  EXPECT_EQ(shared.size(), 3u);
  EXPECT_TRUE(SameValue(shared.at(2), Value(3)));
  ASSERT_TRUE(SliceSetItem(o, -1, Value(4)).ok());
  EXPECT_EQ(shared.size(), 4u);
  EXPECT_TRUE(SameValue(shared.at(3), Value(4)));

  struct Case {
    const char* name;
    Value o;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"map", Value(M{{"a", 1}}),
       "SliceSetItem: object returned is not a slice. It is map toolkit.M"},
      {"record", Value(User{}), "SliceSetItem: object returned is not a slice. It is struct acl.User"},
      {"text", Value("a"), "SliceSetItem: object returned is not a slice. It is string string"},
      {"float", Value(1.5), "SliceSetItem: object returned is not a slice. It is float64 float64"},
      {"nil", Value(), "SliceSetItem: object returned is not a slice. It is invalid <nil>"},
  };
  // Each case is copied because SliceSetItem takes a Value it may change, and the table is const.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    Error e = SliceSetItem(c.o, 0, Value(1));
    EXPECT_EQ(e.Text(), c.want);
  }
}

TEST(GetEmptySliceElement, ByFirstItem) {
  struct Case {
    const char* name;
    Value list;
    Value want;
  };
  // The first item is reduced to the empty value of its kind and then normalised: 3 is an int32,
  // becomes int32 0 and is returned as int64 0. An id ends as empty text, and a nil first item and
  // an empty list both give nil.
  const std::vector<Case> cases = {
      {"ints", Value(List{3, 4}), Value(std::int64_t(0))},
      {"unsigned", Value(List{Value(3u)}), Value(std::int64_t(0))},
      {"floats", Value(List{2.5}), Value(0.0)},
      {"texts", Value(List{"a"}), Value("")},
      {"ids", Value(List{SampleId()}), Value("")},
      {"bools", Value(List{true}), Value(false)},
      {"maps", Value(List{M{{"a", 1}}}), Value(M())},
      {"lists", Value(List{List{1}}), Value(List())},
      {"times", Value(List{Time::FromCivil(2017, 1, 1)}), Value(Time::Zero())},
      {"untyped nil items", Value(List{Value()}), Value()},
      {"empty list", Value(List::Make()), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is there so that a nil result can only come from the call having written it.
    Value out(99);
    ASSERT_TRUE(GetEmptySliceElement(c.list, out).ok());
    EXPECT_TRUE(SameValue(out, c.want));
  }

  User u;
  u.ID = "x";
  u.Age = 3;
  u.Score = 1.5;
  u.Active = true;
  u.Tags = {"t"};
  u.Extra = M{{"a", 1}};
  u.Ref = SampleId();
  u.Sub.Level = 4;
  Value out;
  ASSERT_TRUE(GetEmptySliceElement(Value(List{Value(u)}), out).ok());
  ASSERT_NE(out.AsRecord(), nullptr);
  const RecordValue& r = **out.AsRecord();
  // Types are compared by address: the empty record points to the same descriptor as the original.
  EXPECT_EQ(r.type, &User::RecordTypeInfo());
  ASSERT_EQ(r.values.size(), 8u);
  EXPECT_TRUE(SameValue(r.values[0], Value("")));
  // Normalising stops at the outer record, so this field stays an int32 and is not widened.
  EXPECT_TRUE(SameValue(r.values[1], Value(0)));
  EXPECT_TRUE(SameValue(r.values[2], Value(0.0)));
  EXPECT_TRUE(SameValue(r.values[3], Value(false)));
  ASSERT_NE(r.values[4].AsList(), nullptr);
  EXPECT_TRUE(r.values[4].AsList()->empty());
  EXPECT_TRUE(SameValue(r.values[5], Value(M())));
  // Inside a record an id stays an id, here the zero one, unlike an id that is itself the list
  // element.
  EXPECT_TRUE(SameValue(r.values[6], Value(ObjectId{})));
  EXPECT_TRUE(SameValue(r.values[7], Value(Inner{})));

  Error e = GetEmptySliceElement(Value(M::Make()), out);
  EXPECT_EQ(e.Text(), "GetEmptySliceElement: toolkit.M is not a slice");
  e = GetEmptySliceElement(Value(), out);
  EXPECT_EQ(e.Text(), "GetEmptySliceElement: <nil> is not a slice");
}

TEST(TypeName, Names) {
  struct Case {
    Value v;
    const char* want;
  };
  // Lists, maps and bytes that were never made still print the name of their kind, not <nil>.
  const std::vector<Case> cases = {
      {Value(), "<nil>"},
      {Value("a"), "string"},
      {Value(1), "int32"},
      {Value(1LL), "int64"},
      {Value(1u), "uint64"},
      {Value(1.0), "float64"},
      {Value(true), "bool"},
      {Value(Time::Zero()), "time.Time"},
      {Value(ObjectId{}), "bson.ObjectId"},
      {Value(Bytes()), "[]uint8"},
      {Value(List()), "[]interface {}"},
      {Value(M()), "toolkit.M"},
      {Value(User{}), "acl.User"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(TypeName(c.v), c.want);
  }
}

}  // namespace
}  // namespace toolkit
