/*
 * Checks the MongoDB filter translation by comparing the JSON of the built conditions with
 * expected text. All tests but the last go through a builder from NewFilterBuilder that wraps the
 * MongoDB one, so adding, translating and combining are covered together. The last calls
 * BuildFilter directly to look at the errors of single filters.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/dbc/mongo/mongo.h"
#include "holdra/filter.h"
#include "toolkit/bytes.h"

namespace holdra::mongo {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Key order counts in the comparison: the expected texts have "$options" before "$regex", although
// RegexCondition names them the other way round.
std::string Json(const Value& v) { return toolkit::JsonString(v); }

// Uses EXPECT and not ASSERT, because a fatal assertion cannot stand in a function that returns a
// value. A failed build is reported and the caller's comparison still runs.
Value Built(std::vector<Filter> fs) {
  auto fb = NewFilterBuilder(std::make_shared<FilterBuilder>());
  fb->AddFilter(std::move(fs));
  auto r = fb->Build();
  EXPECT_FALSE(r.err) << r.err.Text();
  return r.value;
}

TEST(MongoFilterBuilder, TranslatesEachOperator) {
  struct Case {
    Filter f;
    std::string json;
  };
  const std::vector<Case> cases = {
      {{"status", "$eq", Value("A")}, R"({"status":"A"})"},
      {{"n", "$ne", Value(3)}, R"({"n":{"$ne":3}})"},
      {{"n", "$gt", Value(3)}, R"({"n":{"$gt":3}})"},
      {{"n", "$gte", Value(3)}, R"({"n":{"$gte":3}})"},
      {{"n", "$lt", Value(3)}, R"({"n":{"$lt":3}})"},
      {{"n", "$lte", Value(3)}, R"({"n":{"$lte":3}})"},
      {In("c", "KE", "UG"), R"({"c":{"$in":["KE","UG"]}})"},
      {Nin("c", "KE"), R"({"c":{"$nin":["KE"]}})"},
      // The text of $contains, $startwith and $endwith is matched literally.
      {Contains("name", "a.b"), R"({"name":{"$options":"i","$regex":".*a\\.b.*"}})"},
      {{"name", "$startwith", Value("a.b")}, R"({"name":{"$options":"i","$regex":"^a\\.b.*$"}})"},
      {{"name", "$endwith", Value("(x)")}, R"({"name":{"$options":"i","$regex":"^.*\\(x\\)$"}})"},
      {Contains("name", "x", "y"),
       R"({"$or":[{"name":{"$options":"i","$regex":".*x.*"}},{"name":{"$options":"i","$regex":".*y.*"}}]})"},
      {And(Filter{"a", "$eq", Value(1)}, Filter{"b", "$gt", Value(2)}),
       R"({"$and":[{"a":1},{"b":{"$gt":2}}]})"},
      {Or(Filter{"a", "$eq", Value(1)}, Filter{"b", "$eq", Value(2)}), R"({"$or":[{"a":1},{"b":2}]})"},
      // A sub-filter that does not translate is left out of $and / $or.
      {And(Filter{"a", "$eq", Value(1)}, Filter{"b", "$like", Value(2)}), R"({"$and":[{"a":1}]})"},
      {Or(Filter{"b", "$like", Value(2)}), R"({"$or":[]})"},
      // No text: matches nothing.
      {Contains("name", std::vector<std::string>{}), R"({"name":{"$in":[]}})"},
  };
  for (const Case& c : cases) {
    // The operator is printed on a mismatch, since the loop goes on and the shared line number
    // would not tell the cases apart.
    EXPECT_EQ(Json(Built({c.f})), c.json) << c.f.Op;
  }
}

TEST(MongoFilterBuilder, CombinesNoneOneOrMany) {
  EXPECT_EQ(Json(Built({})), "{}");
  // One condition comes without a wrapper.
  EXPECT_EQ(Json(Built({Filter{"status", "$eq", Value("A")}})), R"({"status":"A"})");
  // Several filters added side by side are joined by an $and that no filter asked for, in the
  // order they were added.
  EXPECT_EQ(Json(Built({Filter{"a", "$eq", Value(1)}, Filter{"b", "$eq", Value(2)}})),
            R"({"$and":[{"a":1},{"b":2}]})");
}

// An unknown operator is only left out inside $and / $or; at the top level it makes the whole
// Build fail.
TEST(MongoFilterBuilder, UnknownTopLevelOperatorFailsAndIsDropped) {
  auto fb = NewFilterBuilder(std::make_shared<FilterBuilder>());
  fb->AddFilter(Filter{"status", "$like", Value("x")});
  auto r = fb->Build();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(),
            "[norvex.holdra.FilterBuilder.Build] &{status $like x} - Filter Op $like is not defined");
  // The failed filter went with the build.
  auto again = fb->Build();
  // The second Build starts without filters and so gives the condition for no filters, not the old
  // error again.
  ASSERT_FALSE(again.err);
  EXPECT_EQ(Json(again.value), "{}");
}

TEST(MongoFilterBuilder, WrongValueFormsAreReported) {
  FilterBuilder fb;
  // A lone text is not taken as a list of one: $contains wants a list even for a single text.
  EXPECT_TRUE(fb.BuildFilter(Filter{"name", "$contains", Value("abc")}).err);
  EXPECT_TRUE(fb.BuildFilter(Filter{"", "$and", Value("abc")}).err);
}

}  // namespace
}  // namespace holdra::mongo
