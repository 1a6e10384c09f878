/*
 * Decodes small JSON bodies into a local record, runs them through the builders and compares the
 * outcome as JSON text. Most tests share kTerms and the Decode and TermsJson helpers, so a change
 * to any of these shifts many expectations at once. Comparing whole strings pins element order,
 * duplicates and value kinds together, and also shows that no extra condition slipped in.
 */
#include "edition/analysis/terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edition/analysis/filter.h"
#include "toolkit/bytes.h"
#include "toolkit/record.h"

namespace edition::analysis {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// A record of the family: lists, a text, and a field that is no list.
struct TermRecord {
  std::vector<Value> ReceiverCountry;
  std::vector<Value> Suppliertype;
  std::vector<Value> Productfunction;
  std::string Critical;
  // No spec in kTerms reads this field; it serves the direct TermText and TermList reads further
  // down.
  std::string Firstfilter;
  NORVEX_RECORD(TermRecord, "analysis.TermRecord", NV_FIELD(ReceiverCountry),
                NV_FIELD(Suppliertype), NV_FIELD(Productfunction), NV_FIELD(Critical),
                NV_FIELD(Firstfilter))
};

// The specs cover each empty-list rule and the text kind, so the body {} gives two $nin conditions
// and nothing for suppliertype or pfpcritical.
const AnalysisTerms kTerms{{{"Productfunction", "productfunction", EmptyListRule::Sentinel},
                            {"ReceiverCountry", "receivercountry", EmptyListRule::TestCountries},
                            {"Suppliertype", "suppliertype"},
                            {"Critical", "pfpcritical", EmptyListRule::NoTerm, TermKind::Text}}};

// Expected map texts list keys alphabetically, not in spec order: pfpcritical is the last spec but
// stands right after active.
std::string TermsJson(const M& m) { return toolkit::JsonString(Value(m)); }

// The filters become a JSON list, so one string comparison checks their order as well as their
// field, operator and value.
std::string TermsJson(const std::vector<holdra::Filter>& fs) {
  List l = List::Make();
  for (const holdra::Filter& f : fs) {
    l.push_back(Value(M{{"Field", Value(f.Field)}, {"Op", Value(f.Op)}, {"Value", f.Value}}));
  }
  return toolkit::JsonString(Value(l));
}

// Both toolkit calls return something false on success. The checks are EXPECT because gtest's
// ASSERT macros need a void function, so after a failure the test goes on with whatever r holds,
// and the body is printed to identify it.
TermRecord Decode(const char* body) {
  Value v;
  EXPECT_FALSE(toolkit::Unjson(body, v)) << body;
  TermRecord r;
  EXPECT_FALSE(toolkit::FromValue(v, r)) << body;
  return r;
}

// A JSON fragment spliced into the expectations; its names must stay in the order TestCountries()
// returns them.
constexpr const char* kTestCountries =
    R"(["Dummy Country created by Tarvo","Dummy Country","Dummy Country Offshore"])";

TEST(AnalysisTerms, MapAndPrefixFormsFollowTheEmptyListRules) {
  struct Case {
    const char* body;
    const char* prefix;
    std::string map;
  } cases[] = {
      {"{}", "",
       std::string(R"({"active":"Y","productfunction":{"$nin":["\n(no pick)\n"]},)") +
           R"("receivercountry":{"$nin":)" + kTestCountries + "}}"},
      {"{}", "key.",
       std::string(R"({"key.active":"Y","key.productfunction":{"$nin":["\n(no pick)\n"]},)") +
           R"("key.receivercountry":{"$nin":)" + kTestCountries + "}}"},
      // Values as received: order, duplicates and JSON kinds kept.
      {R"({"receivercountry":["UK","UK",3],"SUPPLIERTYPE":["IGS"],"Critical":"Y"})", "",
       R"({"active":"Y","pfpcritical":"Y","productfunction":{"$nin":["\n(no pick)\n"]},)"
       R"("receivercountry":{"$in":["UK","UK",3]},"suppliertype":{"$in":["IGS"]}})"},
      // A chosen test country is matched like any other.
      {R"({"ReceiverCountry":["Dummy Country"],"Productfunction":["Cash"]})", "key.",
       R"({"key.active":"Y","key.productfunction":{"$in":["Cash"]},)"
       R"("key.receivercountry":{"$in":["Dummy Country"]}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TermsJson(AnalysisMatchTerms(Value(Decode(c.body)), kTerms, c.prefix)), c.map)
        << c.body << " prefix " << c.prefix;
  }
}

TEST(AnalysisTerms, FilterFormKeepsTheOrderAndLeadsWithActive) {
  // Critical is filled on purpose: its absence from the expected filters shows that text terms are
  // skipped. TPS before IGS shows that list values are not sorted.
  const TermRecord r = Decode(R"({"Suppliertype":["TPS","IGS"],"Critical":"Y"})");
  EXPECT_EQ(TermsJson(AnalysisFilterTerms(Value(r), kTerms)),
            std::string(R"([{"Field":"active","Op":"$eq","Value":"Y"},)") +
                R"({"Field":"productfunction","Op":"$nin","Value":["\n(no pick)\n"]},)" +
                R"({"Field":"receivercountry","Op":"$nin","Value":)" + kTestCountries +
                "},"
                R"({"Field":"suppliertype","Op":"$in","Value":["TPS","IGS"]}])");

  // A copy, since kTerms is const and shared. Calling front() below is valid because the empty
  // Productfunction list still yields a sentinel filter, which becomes the first one once active
  // is gone.
  AnalysisTerms noActive = kTerms;
  noActive.active = false;
  EXPECT_EQ(AnalysisFilterTerms(Value(r), noActive).front().Field, "productfunction");
  EXPECT_FALSE(AnalysisMatchTerms(Value(r), noActive).Has("active"));
}

TEST(AnalysisTerms, ALaterTermOnAKeyReplacesTheEarlierOne) {
  // Both specs write the key suppliertype, so with both lists filled the second Set wins and IGS
  // gives way to TPS.
  AnalysisTerms t{{{"Suppliertype", "suppliertype"}, {"Productfunction", "suppliertype"}}};
  const TermRecord both = Decode(R"({"Suppliertype":["IGS"],"Productfunction":["TPS"]})");
  EXPECT_EQ(TermsJson(AnalysisMatchTerms(Value(both), t)),
            R"({"active":"Y","suppliertype":{"$in":["TPS"]}})");
  // An empty later list with NoTerm leaves the earlier term standing.
  const TermRecord first = Decode(R"({"Suppliertype":["IGS"]})");
  EXPECT_EQ(TermsJson(AnalysisMatchTerms(Value(first), t)),
            R"({"active":"Y","suppliertype":{"$in":["IGS"]}})");
}

TEST(AnalysisTerms, RecordsAreReadFromTypedValuesAndMaps) {
  // A plain map takes the other branch of FieldOf, where the entry is fetched directly instead of
  // through a record type's field table.
  const M m{{"ReceiverCountry", Value(List{Value("KE")})}, {"Critical", Value("N")}};
  EXPECT_EQ(TermList(Value(m), "ReceiverCountry").size(), 1u);
  EXPECT_EQ(TermText(Value(m), "Critical"), "N");
  EXPECT_TRUE(TermList(Value(m), "Suppliertype").empty());
  EXPECT_EQ(TermText(Value(m), "ReceiverCountry"), "");  // a list is no text
  const TermRecord r = Decode(R"({"Firstfilter":"L2"})");
  EXPECT_EQ(TermText(Value(r), "Firstfilter"), "L2");
  EXPECT_TRUE(TermList(Value(r), "Firstfilter").empty());  // a text is no list
  // A name that matches neither a field nor a JSON key reads as nil, hence as an empty list and
  // not as an error.
  EXPECT_TRUE(TermList(Value(r), "Nosuchfield").empty());
}

TEST(AnalysisTerms, OnlyPlainValuesPassTheCheck) {
  struct Case {
    const char* body;
    bool plain;
  } cases[] = {
      {R"({"ReceiverCountry":["UK",1,null,true]})", true},
      {R"({"ReceiverCountry":[{"$ne":"x"}]})", false},
      {R"({"Suppliertype":[["IGS"]]})", false},
      {R"({"Productfunction":[{"name":"x"}]})", false},
      {"{}", true},
  };
  // The failing bodies each put the container in a different list field, so a check that stopped
  // after the first spec would be caught. The body {} passes because there is no element to
  // refuse.
  for (const Case& c : cases) {
    EXPECT_EQ(AnalysisTermsPlain(Value(Decode(c.body)), kTerms), c.plain) << c.body;
  }
}

TEST(AnalysisTerms, TheLiveMatchIsUnchangedByTheSharedStep) {
  FilterDefaultOCIR f;
  // Just one list is filled, so a condition added for any other list would show up as an extra key
  // in the comparison.
  f.Suppliertype = {Value("IGS")};
  M cond = M::Make();
  FilterDefaultOCIRAnalysis(f, cond);
  EXPECT_EQ(TermsJson(cond),
            R"({"suppliertype":{"$in":["IGS"]}})");  // no $nin on empty lists
}

}  // namespace
}  // namespace edition::analysis
