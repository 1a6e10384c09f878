/*
 * Pins down, as googletest cases, what untyped values do: which kind a constructor gives, how list
 * and map handles share data, and how lookups, defaults, paths, conversions, equality and hashing
 * behave at their edges. Most cases are rows in a local table, run in a loop under SCOPED_TRACE so
 * that a failure names its row. The handle tests instead run as one sequence on shared data, so
 * their steps depend on order: a later count or key list includes what earlier steps wrote through
 * other copies. To change a conversion or equality rule, change its row here as well.
 */
#include "toolkit/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"

namespace toolkit {
namespace {

// Smallest useful record: the field table makes it convertible to a Value of kind Record, and two
// fields of different types let equality tests vary one while the other stays the same.
struct Pair {
  std::string Name;
  std::int64_t Count = 0;
  NORVEX_RECORD(Pair, "toolkit.Pair", NV_FIELD(Name), NV_FIELD(Count))
};

// Kind follows the C++ type of the constructor argument, not the size of the number: 1 becomes
// Int32 while 1LL becomes Int64. Floats widen to Double, so there is no separate float kind.
TEST(ValueKind, KindsAndNumbers) {
  struct Case {
    const char* name;
    Value v;
    Kind kind;
    bool number, integer;
  };
  // Unmade Bytes, List and M handles keep their own kind. Only a Value holding nothing is
  // Kind::Nil, so code that asks whether a value is missing has to look at the handle too.
  const std::vector<Case> cases = {
      {"nil", Value(), Kind::Nil, false, false},
      {"bool", Value(true), Kind::Bool, false, false},
      {"int", Value(1), Kind::Int32, true, true},
      {"long long", Value(1LL), Kind::Int64, true, true},
      {"unsigned", Value(1u), Kind::UInt64, true, true},
      {"float", Value(1.5f), Kind::Double, true, false},
      {"text", Value("a"), Kind::String, false, false},
      {"time", Value(Time::Zero()), Kind::Time, false, false},
      {"id", Value(ObjectId{}), Kind::ObjectId, false, false},
      {"bytes", Value(Bytes()), Kind::Bytes, false, false},
      {"regex", Value(Regex{}), Kind::Regex, false, false},
      {"list", Value(List()), Kind::List, false, false},
      {"map", Value(M()), Kind::Map, false, false},
      {"record", Value(Pair{}), Kind::Record, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.kind(), c.kind);
    EXPECT_EQ(c.v.IsNumber(), c.number);
    EXPECT_EQ(c.v.IsInteger(), c.integer);
  }
  // The sentinel 42 shows later that a refused conversion leaves the output alone.
  std::int64_t out = 42;
  EXPECT_TRUE(Value(-7).GetSigned(out));
  EXPECT_EQ(out, -7);
  // 2 to the power 40 does not fit in 32 bits, so this row would catch a narrowing on the way out.
  EXPECT_TRUE(Value(std::int64_t(1) << 40).GetSigned(out));
  EXPECT_EQ(out, std::int64_t(1) << 40);
  out = 42;
  // Unsigned and floating values are refused even when, as with 7, the number would fit.
  EXPECT_FALSE(Value(7u).GetSigned(out));
  EXPECT_FALSE(Value(7.0).GetSigned(out));
  EXPECT_EQ(out, 42);
  EXPECT_EQ(KindName(Kind::Map), "map");
  EXPECT_EQ(KindName(Kind::Record), "struct");
  EXPECT_EQ(KindName(Kind::List), "slice");
}

// Reads on a nil list work without making it, and an index past the end gives a nil value instead
// of failing. Set and operator[] have no such tolerance and need an index in range.
TEST(List, HandleSharingAndNil) {
  List nil;
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(nil.size(), 0u);
  EXPECT_TRUE(nil.at(3).IsNil());
  EXPECT_TRUE(nil.items().empty());

  List a{1, "x"};
  List b = a;
  // The append goes through b but is counted through a, as both hold one vector.
  b.push_back(Value(2.5));
  EXPECT_EQ(a.size(), 3u);
  b.Set(0, Value("first"));
  EXPECT_EQ(*a.at(0).AsString(), "first");
  // The list now has three items, 0 to 2, so index 3 is the first one past the end.
  EXPECT_TRUE(a.at(3).IsNil());
  EXPECT_TRUE(a.SameHandle(b));

  // Writing into a nil list makes it.
  List c;
  c.push_back(Value(1));
  EXPECT_FALSE(c.IsNil());
  EXPECT_EQ(c.size(), 1u);
  // Clearing empties the list but keeps it made, which matters because a nil list is written as
  // JSON null.
  c.clear();
  EXPECT_FALSE(c.IsNil());
  EXPECT_TRUE(c.empty());
}

// A nil byte string has no vector of its own, yet vec() must still return a reference to an empty
// one.
TEST(Bytes, Vec) {
  EXPECT_TRUE(Bytes().vec().empty());
  Bytes b(std::string_view("ab"));
  EXPECT_EQ(b.vec(), (std::vector<std::uint8_t>{'a', 'b'}));
}

// The steps build on each other: keys a, b, c are set first, d arrives through a copied handle and
// e through a Value, and the final key list depends on that order.
TEST(M, SetGetAndSharing) {
  M m;
  EXPECT_TRUE(m.IsNil());
  EXPECT_FALSE(m.Has("a"));
  EXPECT_TRUE(m.Keys().empty());
  EXPECT_TRUE(m.Values().empty());
  EXPECT_TRUE(m.Get("a").IsNil());
  m.Unset("a");  // nothing happens

  // Set on an unmade M makes it; Set returns the map for chaining.
  m.Set("a", 1).Set("b", Value()).Set("c", "x");
  EXPECT_FALSE(m.IsNil());
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(m.Has("b"));  // holds nil but is present

  M copy = m;
  copy.Set("d", 4);
  EXPECT_TRUE(m.Has("d"));
  // Wrapping the map in a Value copies the handle only, so the write through AsMap() on the next
  // line reaches m.
  Value held(m);
  held.AsMap()->Set("e", 5);
  EXPECT_EQ(m.GetInt("e"), 5);

  // Replacing keeps the key's position.
  m.Set("a", "new");
  EXPECT_EQ(m.Keys().front(), "a");
  EXPECT_EQ(m.GetString("a"), "new");
  m.Unset("a");
  EXPECT_FALSE(m.Has("a"));
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"b", "c", "d", "e"}));
  // Stops the test here if the count is wrong, since the next line indexes the result. Index 1 is
  // c, because b moved to the front when a was removed.
  ASSERT_EQ(m.Values().size(), 4u);
  EXPECT_EQ(*m.Values()[1].AsString(), "x");

  M lit{{"k", 1}, {"k", 2}};  // a repeated key keeps the last value
  EXPECT_EQ(lit.size(), 1u);
  EXPECT_EQ(lit.GetInt("k"), 2);
  EXPECT_FALSE(M::Make().IsNil());
  EXPECT_TRUE(M::Make().empty());
}

// Uses enough keys to exercise lookup at size, then removes, shrinks and regrows the map. A
// removal shifts the positions of later entries, so any stored position that was not updated would
// return a wrong value or miss a key.
TEST(M, ManyKeysThroughTheIndex) {
  M m = M::Make();
  const int n = 200;
  for (int i = 0; i < n; ++i) m.Set("k" + std::to_string(i), i);
  // Drops k0, k3 and so on up to k198, 67 keys in all, leaving 133 with k1 first and k199 last.
  for (int i = 0; i < n; i += 3) m.Unset("k" + std::to_string(i));
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Value* v = m.Find("k" + std::to_string(i));
    if (i % 3 == 0) {
      EXPECT_EQ(v, nullptr);
    } else {
      // Must be an ASSERT, because the next line dereferences the pointer.
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v->AsInt32(), i);
    }
  }
  // Insertion order survives removals; shrinking below the index size and
  // growing again keeps lookups right.
  std::vector<std::string> keys = m.Keys();
  EXPECT_EQ(keys.front(), "k1");
  EXPECT_EQ(keys.back(), "k199");
  // Walks the copy returned by Keys(), so removing entries from the map does not disturb the loop.
  for (const std::string& k : keys) {
    if (k != "k1" && k != "k2") m.Unset(k);
  }
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"k1", "k2"}));
  for (int i = 0; i < 30; ++i) m.Set("z" + std::to_string(i), i);
  m.Set("k2", "again");
  EXPECT_EQ(m.GetString("k2"), "again");
  EXPECT_EQ(m.GetInt("z29"), 29);
  // Two kept keys plus thirty new ones; setting k2 again replaced its value and added nothing.
  EXPECT_EQ(m.size(), 32u);
}

// The default replaces a missing key, nil, numeric zero, empty text and an unmade map. It does not
// replace false, a made but empty list or map, or a record whose fields are at their defaults.
TEST(M, GetWithDefault) {
  M m{{"zero", 0},        {"false", false},  {"emptylist", List::Make()},
      {"emptytext", ""},   {"nil", Value()},  {"nilmap", M()},
      {"madeMap", M::Make()}, {"text", "t"},  {"rec", Pair{}},
      {"zerofloat", 0.0}};
  struct Case {
    const char* key;
    bool defaulted;
  };
  const std::vector<Case> cases = {
      {"missing", true},    {"zero", true},        {"false", false},
      {"emptylist", false}, {"emptytext", true},   {"nil", true},
      {"nilmap", true},     {"madeMap", false},    {"text", false},
      {"rec", false},       {"zerofloat", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // No stored value equals 5, so getting 5 back can only mean that the default was used.
    Value got = m.Get(c.key, Value(5));
    if (c.defaulted) {
      ASSERT_NE(got.AsInt32(), nullptr);
      EXPECT_EQ(*got.AsInt32(), 5);
    } else {
      EXPECT_TRUE(SameValue(got, m.Get(c.key)));
    }
  }
  // Without a default the stored value comes back as it is.
  EXPECT_EQ(*m.Get("zero").AsInt32(), 0);
  EXPECT_TRUE(m.Get("missing").IsNil());
}

// The getters never report failure: an unsuitable value gives empty text or 0. Callers that must
// tell a real 0 from a failed conversion need Find or Get.
TEST(M, TypedGetters) {
  ObjectId id;
  id.bytes.fill(0xab);
  M m{{"i", 12},
      {"f", 12.5},
      {"id", id},
      {"b", true},
      {"t", Time::FromCivil(2017, 1, 1)},
      {"r", Pair{"x", 1}},
      {"half", 2.5},
      {"nhalf", -2.5},
      {"t75", "7.5"},
      {"t1e3", "1e3"},
      {"abc", "abc"},
      {"pi", 3.14159265},
      {"t2", "2"},
      {"f32", 1.23456},
      {"u", Value(9u)}};
  struct S {
    const char* key;
    std::string want;
  };
  // Floating values print with six decimals, so 12.5 reads "12.500000". Booleans, times and
  // records give empty text.
  for (const S& c : std::vector<S>{{"i", "12"},
                                   {"f", "12.500000"},
                                   {"id", "ObjectIdHex(\"abababababababababababab\")"},
                                   {"b", ""},
                                   {"t", ""},
                                   {"r", ""},
                                   {"missing", ""}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(m.GetString(c.key), c.want);
  }
  struct I {
    const char* key;
    std::int64_t want;
  };
  // Halves round away from zero, 2.5 to 3 and -2.5 to -3. Decimal text is rounded too, "7.5" to 8,
  // but exponent text such as "1e3" gives 0.
  for (const I& c : std::vector<I>{{"half", 3},
                                   {"nhalf", -3},
                                   {"t75", 8},
                                   {"t1e3", 0},
                                   {"abc", 0},
                                   {"u", 9},
                                   {"missing", 0}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(m.GetInt(c.key), c.want);
  }
  // The result is rounded to six decimals, hence 3.141593 from 3.14159265.
  EXPECT_DOUBLE_EQ(m.GetFloat64("pi"), 3.141593);
  EXPECT_DOUBLE_EQ(m.GetFloat64("t2"), 2);
  EXPECT_DOUBLE_EQ(m.GetFloat64("b"), 0);
  // The unsigned 9 that GetInt returned as 9 gives 0 here.
  EXPECT_DOUBLE_EQ(m.GetFloat64("u"), 0);
  // The float getter keeps four decimals, so 1.23456 comes back as 1.2346.
  EXPECT_FLOAT_EQ(m.GetFloat32("f32"), 1.2346f);
  EXPECT_FLOAT_EQ(m.GetFloat32("missing"), 0);
}

// A path descends through maps only: records, lists and plain numbers end it with an error. A key
// that is present but holds nil counts as found.
TEST(M, PathGet) {
  M inner{{"b", 7}, {"nil", Value()}, {"c", M{{"d", "deep"}}}};
  // The entry under the empty key makes the empty path resolvable, since that path looks up the
  // key "".
  M m{{"a", inner}, {"rec", Pair{"x", 1}}, {"list", List{M{{"b", 1}}}}, {"", 3}};
  struct Case {
    const char* path;
    bool found;
    Value want;
  };
  const std::vector<Case> cases = {
      {"a.b", true, Value(7)},
      {"a.c.d", true, Value("deep")},
      {"a.nil", true, Value()},
      {"a", true, Value(inner)},
      {"", true, Value(3)},
      {"a.x", false, Value()},
      {"rec.Name", false, Value()},
      {"list.0", false, Value()},
      {"list.b", false, Value()},
      {"a.b.c", false, Value()},
      {"a..b", false, Value()},
      {"missing", false, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts as 99 so that the failing rows prove the output is reset to nil.
    Value out(99);
    Error e = m.PathGet(c.path, out);
    if (c.found) {
      EXPECT_TRUE(e.ok());
      EXPECT_TRUE(SameValue(out, c.want));
    } else {
      EXPECT_TRUE(e.Is(ErrorPathNotFound()));
      EXPECT_EQ(e.Text(), "Path requested is not available");
      EXPECT_TRUE(out.IsNil());
    }
  }
  Value out;
  // Without an entry under "" the empty path fails like any other; it does not return the map
  // itself.
  EXPECT_TRUE(M().PathGet("", out).Is(ErrorPathNotFound()));
}

// Equality is strict about kind, so 1, 1LL and 1.0 all differ, and an unmade map differs from an
// empty made one. Two cases depart from plain bit or == comparison: 0.0 equals -0.0, and
// not-a-number equals itself, which lets it serve as a grouping key.
TEST(SameValue, EqualityAndHash) {
  M m1{{"a", 1}, {"b", List{1, "x"}}};
  M m2{{"b", List{1, "x"}}, {"a", 1}};
  struct Case {
    const char* name;
    Value a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"maps in another order", Value(m1), Value(m2), true},
      {"map value differs", Value(m1), Value(M{{"a", 1}, {"b", List{1, "y"}}}), false},
      {"map key differs", Value(M{{"a", 1}}), Value(M{{"b", 1}}), false},
      {"unmade and made empty map", Value(M()), Value(M::Make()), false},
      {"lists", Value(List{1, 2.5, "a"}), Value(List{1, 2.5, "a"}), true},
      {"list order", Value(List{1, 2}), Value(List{2, 1}), false},
      {"int32 and int64", Value(1), Value(1LL), false},
      {"int and float", Value(1), Value(1.0), false},
      {"zero and negative zero", Value(0.0), Value(-0.0), true},
      {"not-a-number", Value(std::nan("")), Value(std::nan("")), true},
      {"texts", Value("a"), Value("a"), true},
      {"times same zone", Value(Time::FromCivil(2017, 1, 1)), Value(Time::FromCivil(2017, 1, 1)),
       true},
      {"times other zone", Value(Time::FromCivil(2017, 1, 1)),
       Value(Time::FromCivil(2017, 1, 1).InFixed(3600)), false},
      {"records", Value(Pair{"x", 1}), Value(Pair{"x", 1}), true},
      {"records differ", Value(Pair{"x", 1}), Value(Pair{"x", 2}), false},
      {"bytes", Value(Bytes(std::string_view("ab"))), Value(Bytes(std::string_view("ab"))), true},
      {"nil and empty text", Value(), Value(""), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SameValue(c.a, c.b), c.same);
    // Swapped operands must agree, which would expose a map comparison that only checks the keys
    // of one side.
    EXPECT_EQ(SameValue(c.b, c.a), c.same);
    // Hashes are compared only for equal pairs, since unequal values may collide. Maps in another
    // order and the two zeros are the rows where a naive hash would differ.
    if (c.same) {
      EXPECT_EQ(HashValue(c.a), HashValue(c.b));
    }
  }
  EXPECT_NE(HashValue(Value(1)), HashValue(Value(2)));
  EXPECT_NE(HashValue(Value("a")), HashValue(Value("b")));
}

}  // namespace
}  // namespace toolkit
