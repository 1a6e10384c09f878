/*
 * Pins down the condition builders, the search for operator documents and the field lookup.
 * Conditions are compared as whole JSON texts, so an extra or missing entry fails as surely as a
 * wrong one. The operator cases start from JSON bodies and pass through the record decoder, as a
 * request's lists would.
 */
#include "edition/analysis/filter.h"

#include <gtest/gtest.h>

#include "toolkit/bytes.h"

namespace edition::analysis {
namespace {

using toolkit::M;
using toolkit::Value;

TEST(AnalysisFilter, BuildersPutTheInConditionOfEveryPickedListUnderItsField) {
  FilterDefaultOCIR f;
  M cond = M::Make();
  FilterDefaultOCIRAnalysis(f, cond);
  EXPECT_EQ(cond.size(), 0u);
  FilterDefaultSummaryBox(f, cond);
  EXPECT_EQ(toolkit::JsonString(Value(cond)), R"({"key.active":"Y"})");

  // The null element must come through into "$in" beside the text; it is not dropped as blank.
  f.ReceiverCountry = {Value("KENYA"), Value()};
  f.LegalSignatory = {Value("Bank")};
  f.Categoryname = {Value("Cards")};
  f.GPO = {Value("Ann")};
  // Flag names a stored field here, yet it must add no term: the lists alone build conditions.
  f.Flag = "receivercountry";
  // One key collides with a picked list and must be replaced; the other belongs to no list and
  // must survive.
  M plain{{"legalcontractsignatory", Value("replaced")}, {"other", Value(1)}};
  FilterDefaultOCIRAnalysis(f, plain);
  EXPECT_EQ(toolkit::JsonString(Value(plain)),
            R"({"Global_Process_Owner":{"$in":["Ann"]},"categoryname_":{"$in":["Cards"]},)"
            R"("legalcontractsignatory":{"$in":["Bank"]},"other":1,)"
            R"("receivercountry":{"$in":["KENYA",null]}})");
  M box = M::Make();
  FilterDefaultSummaryBox(f, box);
  // Four picked lists and "key.active" make five.
  EXPECT_EQ(box.size(), 5u);
  EXPECT_TRUE(box.Has("key.Global_Process_Owner"));
  EXPECT_TRUE(box.Has("key.legalcontractsignatory"));
}

TEST(AnalysisFilter, OperatorDocumentsInAListAreFoundBeforeTheQuery) {
  // EXPECT is used because a gtest ASSERT cannot stand in a lambda that returns a value.
  auto parse = [](const char* json) {
    Value v;
    EXPECT_FALSE(toolkit::Unjson(json, v)) << json;
    FilterDefaultOCIR f;
    EXPECT_FALSE(toolkit::FromValue(v, f)) << json;
    return f;
  };
  struct Case {
    const char* body;
    bool refused;
  } cases[] = {
      {R"({"ReceiverCountry":["KENYA",{"$ne":"x"}]})", true},
      {R"({"Parentprocessname":[{"$regex":".*"}]})", true},
      {R"({"GPO":[{"a":{"$gt":1}}]})", false},  // a nested "$" key is a literal field name
      {R"({"Region":[{"name":"$x"}, "$ne", ["$in"]]})", false},
      {R"({"Suppliertype":[]})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasOperatorElement(parse(c.body)), c.refused) << c.body;
  }
}

TEST(AnalysisFilter, TheSentinelIsATextNoImportedValueHolds) {
  EXPECT_NE(kSentinel.find('\n'), std::string_view::npos);
  EXPECT_EQ(toolkit::JsonString(SentinelCondition()), R"({"$nin":["\n(no pick)\n"]})");
  EXPECT_EQ(FilterField("GPO"), "Global_Process_Owner");
  EXPECT_EQ(FilterField("Pfpprocessowner"), "pfpprocessowner");
  EXPECT_EQ(FilterField("$where"), "");
}

}  // namespace
}  // namespace edition::analysis
