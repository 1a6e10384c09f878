#include "docstore/embedded/update.h"

#include <gtest/gtest.h>

#include "toolkit/bytes.h"

namespace docstore::embedded {
namespace {

// A fresh document for each case (updates change maps in place).
M Base() { return M{{"_id", 1}, {"a", M{{"b", 1}}}, {"s", "x"}, {"n", 5}, {"l", List{1, 2}}}; }

// Applies update to a fresh base; gives the JSON of the result or the error.
std::string ApplyText(const M& update) {
  auto ops = ParseUpdate(update);
  if (ops.err) return "error: " + ops.err.Text();
  M m = Base();
  if (Error e = ApplyUpdate(m, ops.value)) return "error: " + e.Text();
  return toolkit::JsonString(m);
}

TEST(Update, OperatorsAndRefusals) {
  struct Case {
    const char* name;
    M update;
    std::string want;
  };
  std::vector<Case> cases = {
      {"set top", M{{"$set", M{{"s", "y"}}}},
       R"({"_id":1,"a":{"b":1},"l":[1,2],"n":5,"s":"y"})"},
      {"set dotted makes documents", M{{"$set", M{{"x.y.z", 1}}}},
       R"({"_id":1,"a":{"b":1},"l":[1,2],"n":5,"s":"x","x":{"y":{"z":1}}})"},
      {"set into existing document", M{{"$set", M{{"a.c", 2}}}},
       R"({"_id":1,"a":{"b":1,"c":2},"l":[1,2],"n":5,"s":"x"})"},
      {"set array element", M{{"$set", M{{"l.3", 9}}}},
       R"({"_id":1,"a":{"b":1},"l":[1,2,null,9],"n":5,"s":"x"})"},
      {"unset", M{{"$unset", M{{"a.b", ""}, {"s", 1}, {"missing.x", 1}}}},
       R"({"_id":1,"a":{},"l":[1,2],"n":5})"},
      {"inc", M{{"$inc", M{{"n", 2}, {"m", 1.5}}}},
       R"({"_id":1,"a":{"b":1},"l":[1,2],"m":1.5,"n":7,"s":"x"})"},
      {"set through text", M{{"$set", M{{"s.t", 1}}}},
       R"(error: Cannot create field 't' in element {s: "x"})"},
      {"inc of text", M{{"$inc", M{{"s", 1}}}},
       "error: Cannot apply $inc to a value of non-numeric type. {_id: 1} has the field 's' of "
       "non-numeric type string"},
      {"inc by text", M{{"$inc", M{{"n", "1"}}}},
       R"(error: Cannot increment with non-numeric argument: {n: "1"})"},
      {"unknown modifier", M{{"$push", M{{"l", 3}}}}, "error: Unknown modifier: $push"},
      {"replacement", M{{"s", 1}}, "error: multi update only works with $ operators"},
      {"empty set", M{{"$set", M::Make()}},
       "error: '$set' is empty. You must specify a field like so: {$set: {<field>: ...}}"},
      {"conflict", M{{"$set", M{{"a", 1}}}, {"$unset", M{{"a.b", 1}}}},
       "error: Updating the path 'a.b' would create a conflict at 'a'"},
      {"empty segment", M{{"$set", M{{"a..b", 1}}}},
       "error: The update path 'a..b' contains an empty field name, which is not allowed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ApplyText(c.update), c.want);
  }
}

TEST(Update, IntegerKindsOfInc) {
  M doc{{"i", 2147483647}, {"l", std::int64_t(1)}, {"d", 1.0}};
  auto ops = ParseUpdate(M{{"$inc", M{{"i", 1}, {"l", 1}, {"d", 1}}}});
  ASSERT_FALSE(ops.err);
  ASSERT_FALSE(ApplyUpdate(doc, ops.value));
  EXPECT_EQ(doc.Get("i").kind(), toolkit::Kind::Int64);  // int32 overflow widens
  EXPECT_EQ(*doc.Get("i").AsInt64(), 2147483648LL);
  EXPECT_EQ(doc.Get("l").kind(), toolkit::Kind::Int64);
  EXPECT_EQ(doc.Get("d").kind(), toolkit::Kind::Double);
  M small{{"i", 1}};
  ASSERT_FALSE(ApplyUpdate(small, ParseUpdate(M{{"$inc", M{{"i", 1}}}}).value));
  EXPECT_EQ(small.Get("i").kind(), toolkit::Kind::Int32);
}

}  // namespace
}  // namespace docstore::embedded
