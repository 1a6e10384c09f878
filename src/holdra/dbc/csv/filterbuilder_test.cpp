#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/dbc/csv/csv.h"
#include "holdra/filter.h"
#include "toolkit/bytes.h"

namespace holdra::csv {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::string Json(const Value& v) { return toolkit::JsonString(v); }

TEST(CsvReadVariable, LowerCasesFieldsAndFillsPlaceholders) {
  const M in{{"@city", "Oslo"}, {"@x", "x"}, {"@n", 5}};
  struct Case {
    Filter f;
    std::string want;  // the filter after ReadVariable, as JSON
  };
  const std::vector<Case> cases = {
      {{"City", "$eq", "@city"}, R"({"Field":"city","Op":"$eq","Value":"Oslo"})"},
      {{"City", "$eq", "@town"}, R"({"Field":"city","Op":"$eq","Value":"@town"})"},
      {{"Size", "$gt", "@n"}, R"({"Field":"size","Op":"$gt","Value":5})"},
      {{"City", "$in", List{"@x", "b"}}, R"({"Field":"city","Op":"$in","Value":["x","b"]})"},
      {{"A", "$eq", 5}, R"({"Field":"a","Op":"$eq","Value":5})"},
      {{"A", "$eq", ""}, R"({"Field":"a","Op":"$eq","Value":""})"},
      {{"A", "$eq", true}, R"({"Field":"a","Op":"$eq","Value":true})"},
      {Or(Filter{"City", "$eq", "@city"}, Filter{"Size", "$ne", "@n"}),
       R"({"Field":"","Op":"$or","Value":[{"Field":"city","Op":"$eq","Value":"Oslo"},)"
       R"({"Field":"size","Op":"$ne","Value":5}]})"},
  };
  for (const Case& c : cases) {
    Filter f = c.f;
    ReadVariable(f, in);
    EXPECT_EQ(Json(Value(f)), c.want);
  }
  // The query's own filter list is not changed by filling a copy.
  Filter group = Or(Filter{"City", "$eq", "@city"});
  Filter copy = group;
  ReadVariable(copy, in);
  EXPECT_EQ(Json(group.Value), R"([{"Field":"City","Op":"$eq","Value":"@city"}])");
}

TEST(CsvRowTest, NoFiltersHoldForEveryRow) {
  QueryCondition none;
  EXPECT_TRUE(getCondition(none, M::Make()));
  QueryCondition some;
  some.where = {Filter{"age", "$gt", 30}};
  EXPECT_TRUE(getCondition(some, M{{"age", 100}}));
  EXPECT_FALSE(getCondition(some, M{{"age", 4}}));
  EXPECT_FALSE(getCondition(some, M::Make()));
}

TEST(CsvFilterBuilder, BuildsDocuments) {
  FilterBuilder fb;
  struct Case {
    Filter f;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"City", "$eq", "Oslo"}, R"({"city":"Oslo"})"},
      {{"Age", "$gte", 3}, R"({"age":{"$gte":3}})"},
      {{"C", "$nin", List{"a", "b"}}, R"({"c":{"$nin":["a","b"]}})"},
      {{"Name", "$contains", "ab"}, R"({"name":{"$options":"i","$regex":".*ab.*"}})"},
      {{"Name", "$contains", List{"a", "b"}}, R"({"name":{"$options":"i","$regex":".*\\[a b\\].*"}})"},
      {{"Name", "$startwith", "a+"}, R"({"name":{"$options":"i","$regex":"^a\\+.*$"}})"},
      {{"Name", "$endwith", "(x)"}, R"({"name":{"$options":"i","$regex":"^.*\\(x\\)$"}})"},
      {Or(Filter{"A", "$eq", 1}, Filter{"B", "$x", 2}), R"({"$or":[{"a":1}]})"},
  };
  for (const Case& c : cases) {
    auto got = fb.BuildFilter(c.f);
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(Json(got.value), c.want);
  }
  EXPECT_EQ(fb.BuildFilter(Filter{"a", "$x", 1}).err.Text(), "Filter Op $x is not defined");

  EXPECT_EQ(Json(fb.CombineFilters(List::Make()).value), "{}");
  EXPECT_EQ(Json(fb.CombineFilters(List{Value(M{{"a", 1}})}).value), R"({"a":1})");
  EXPECT_EQ(Json(fb.CombineFilters(List{Value(M{{"a", 1}}), Value(M{{"b", 2}})}).value),
            R"({"$and":[{"a":1},{"b":2}]})");
}

TEST(CsvFilterBuilder, PatternTextMatchesLiterallyLikeTheRowTest) {
  FilterBuilder fb;
  const Filter f{"Name", "$contains", "a.b"};
  auto built = fb.BuildFilter(f);
  ASSERT_FALSE(built.err);
  const std::string pattern = built.value.ToMap().Get("name").ToMap().GetString("$regex");
  const std::regex re(pattern, std::regex::ECMAScript | std::regex::icase);
  QueryCondition cond;
  cond.where = {Filter{"name", "$contains", List{"a.b"}}};
  for (const std::string s : {"a.b", "xa.by", "axb", "ab"}) {
    const bool literal = s.find("a.b") != std::string::npos;
    EXPECT_EQ(std::regex_match(s, re), literal) << s;
    EXPECT_EQ(getCondition(cond, M{{"name", s}}), literal) << s;
  }
}

}  // namespace
}  // namespace holdra::csv
