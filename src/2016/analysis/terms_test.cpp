/*
 * Checks the term tables first by the exact JSON and filters they produce, then by the records
 * they select from a database. The fixture inserts a drawn table and numbers each record. For each
 * request, three sets of those numbers must agree: one read through a pipeline, one through a
 * find, and one worked out in memory without the term builders.
 */
#include "2016/analysis/terms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "edition/analysis/testrecords.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/testenv.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"

namespace ed2016 {
namespace {

using edition::analysis::AnalysisFilterTerms;
using edition::analysis::AnalysisMatchTerms;
using edition::analysis::AnalysisTerms;
using edition::analysis::EmptyListRule;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Unjson returns an error, so false means the text parsed. A bad text is reported but does not
// stop the test.
Value Body(const char* json) {
  Value v;
  EXPECT_FALSE(toolkit::Unjson(json, v)) << json;
  return v;
}

// Compared as serialised text, so the order of the names counts as well as the names themselves.
constexpr const char* kTc =
    R"({"$nin":["Dummy Country created by Tarvo","Dummy Country","Dummy Country Offshore"]})";

TEST(StandardAnalysisTerms2016, AnEmptyRecordLeavesTheTestCountriesOutOnBothSides) {
  EXPECT_EQ(toolkit::JsonString(Value(AnalysisMatchTerms(Body("{}"), StandardAnalysisTerms()))),
            std::string(R"({"active":"Y","receivercountry":)") + kTc + R"(,"suppliercountry":)" +
                kTc + "}");
  // The prefix goes before "active" too, not just before the list keys.
  EXPECT_EQ(
      toolkit::JsonString(Value(AnalysisMatchTerms(Body("{}"), StandardAnalysisTerms(), "key."))),
      std::string(R"({"key.active":"Y","key.receivercountry":)") + kTc +
          R"(,"key.suppliercountry":)" + kTc + "}");
  // The region look-up's rule: an empty product list excludes no record.
  const M region = AnalysisMatchTerms(Body("{}"), SentinelAnalysisTerms());
  EXPECT_EQ(toolkit::JsonString(region.Get("productfunction")), R"({"$nin":["\n(no pick)\n"]})");
  EXPECT_EQ(toolkit::JsonString(region.Get("receivercountry")), kTc);
  // Thirteen is "active" plus the twelve lists: here each empty list still adds its key, while the
  // standard terms above give only three keys.
  EXPECT_EQ(region.size(), 13u);
}

TEST(StandardAnalysisTerms2016, EveryListRestrictsItsOwnKeyInTheStandardOrder) {
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"Pfpcritical", "pfpcritical"},
      {"Cefcritical", "cefcritical"},
      {"Productfunction", "productfunction"},
      {"ReceiverCountry", "receivercountry"},
      {"Suppliertype", "suppliertype"},
      {"SupplierCountry", "suppliercountry"},
      {"Categoryname", "categoryname_"},
      {"ReceiverLegalEntity", "receiverlegalentity"},
      {"SupplierLegalEntity", "supplierlegalentity"},
      {"LegalSignatory", "legalcontractsignatory"},
      {"Region", "region"},
      {"Functiontype", "functiontype"}};
  // Each list's single pick is its own record key, so a term that read the wrong request field
  // would show in the filter's value even if its key were right.
  M body = M::Make();
  for (const auto& [field, key] : expected) body.Set(field, Value(List{Value(std::string(key))}));
  const std::vector<holdra::Filter> fs = AnalysisFilterTerms(Value(body), StandardAnalysisTerms());
  // Fatal on purpose: the loop below indexes up to fs[12] and must not run on a shorter list.
  ASSERT_EQ(fs.size(), expected.size() + 1);
  EXPECT_EQ(fs[0].Field, "active");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fs[i + 1].Field, expected[i].second);
    EXPECT_EQ(fs[i + 1].Op, "$in");
    EXPECT_EQ(toolkit::JsonString(fs[i + 1].Value),
              std::string("[\"") + expected[i].second + "\"]");
  }
  // The shared table keeps its twelve specifications; only this copy drops to eleven.
  const AnalysisTerms noRegion = WithoutTerm(StandardAnalysisTerms(), "Region");
  EXPECT_EQ(noRegion.specs.size(), expected.size() - 1);
  const AnalysisTerms more =
      WithTerms(StandardAnalysisTerms(), {{"Systemexternalyn", "systemexternalyn"}});
  EXPECT_EQ(more.specs.back().key, "systemexternalyn");
}

// The map form (a pipeline's $match) and the Filter form (a find's Where)
// select the same records of a drawn table, and both equal a direct test of
// each record against the chosen lists.
class AnalysisTermsOverRecords : public holdra::mongo::testing::EmbeddedConnectionTest<> {
 protected:
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    // A fatal failure in the base set-up only returns from that function, so without this check
    // the inserts would go on regardless.
    if (HasFatalFailure()) return;
    // Both country pools include test countries, so that an empty list has something to leave out,
    // and pfpcritical mixes the number 1 with texts for the cases that tell 1 from "1".
    const edition::analysis::testing::Pools pools = {
        {"active", {Value("Y"), Value("Y"), Value("N")}},
        {"receivercountry",
         {Value("UK"), Value("KENYA"), Value("Dummy Country"), Value("Dummy Country Offshore")}},
        {"suppliercountry", {Value("INDIA"), Value("UK"), Value("Dummy Country created by Tarvo")}},
        {"suppliertype", {Value("IGS"), Value("Teams"), Value("TPS"), Value("Systems")}},
        {"pfpcritical", {Value("Y"), Value("N"), Value(1)}},
        {"categoryname_", {Value("Cash"), Value("Trade")}},
    };
    rows_ = edition::analysis::testing::DrawRecords(pools, 160, 44, 9);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      // n is the record's index in rows_, the identity by which the three selections are compared.
      rows_[i].Set("n", Value(std::int64_t(i)));
      auto q = conn_->NewQuery();
      q->From("RawOCIRTranche")->Insert();
      ASSERT_FALSE(q->Exec(M{{"data", Value(rows_[i])}}));
      q->Close();
    }
  }

  // Returns a set because neither query asks for an order. A cursor that fails to open is recorded
  // as a failure and gives an empty set.
  std::set<std::int64_t> Read(const std::shared_ptr<holdra::IQuery>& q) {
    std::set<std::int64_t> out;
    auto cur = q->Cursor(M());
    EXPECT_TRUE(cur.value);
    if (!cur.value) return out;
    std::vector<M> rows;
    EXPECT_FALSE(holdra::FetchInto(*cur.value, rows, 0, true));
    for (const M& r : rows) out.insert(r.GetInt("n"));
    q->Close();
    return out;
  }

  std::set<std::int64_t> ByMap(const Value& rec) {
    auto q = conn_->NewQuery();
    q->Command(
         "pipe",
         Value(List{Value(M{{"$match", Value(AnalysisMatchTerms(rec, StandardAnalysisTerms()))}})}))
        ->From("RawOCIRTranche");
    return Read(q);
  }

  // Same request and same terms as ByMap, but as separate filters joined by And.
  std::set<std::int64_t> ByFilters(const Value& rec) {
    auto q = conn_->NewQuery();
    q->Where(holdra::And(AnalysisFilterTerms(rec, StandardAnalysisTerms())))
        ->From("RawOCIRTranche");
    return Read(q);
  }

  // The oracle: the record's lists tested one by one, by the stated rules.
  std::set<std::int64_t> Direct(const M& rec) {
    // Spelled out again here so that a wrong name in the term builder cannot also slip into the
    // expected result.
    static const std::set<std::string> tc = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};
    // Only the lists that the cases below pick from. A case using another list needs a line here,
    // or this test would ignore that pick.
    const std::vector<std::pair<std::string, std::string>> sides = {
        {"ReceiverCountry", "receivercountry"},
        {"SupplierCountry", "suppliercountry"},
        {"Suppliertype", "suppliertype"},
        {"Pfpcritical", "pfpcritical"},
        {"Categoryname", "categoryname_"}};
    std::set<std::int64_t> out;
    for (const M& r : rows_) {
      if (r.GetString("active") != "Y") continue;
      bool ok = true;
      for (const auto& [field, key] : sides) {
        const Value picked = rec.Get(field);
        const List* chosen = picked.AsList();
        const Value* stored = r.Find(key);
        // A non-empty list decides alone, so a test country that is picked is selected: ["Dummy
        // Country","KENYA"] keeps the records of both.
        if (chosen && !chosen->empty()) {
          bool any = false;
          for (const Value& v : chosen->items()) {
            // Comparing JSON text keeps the types apart: 1 and "1" differ by their quotes. A
            // repeated pick such as "IGS","IGS" changes nothing.
            if (stored && toolkit::JsonString(*stored) == toolkit::JsonString(v)) any = true;
          }
          ok = ok && any;
        } else if (key == "receivercountry" || key == "suppliercountry") {
          // A record with no such country, or one that is not text, passes, just as MongoDB's $nin
          // accepts a missing field.
          ok = ok && !(stored && stored->AsString() && tc.count(*stored->AsString()));
        }
      }
      if (ok) out.insert(r.GetInt("n"));
    }
    return out;
  }

  // The inserted records with their n, kept in memory for Direct to test.
  std::vector<M> rows_;
};

TEST_F(AnalysisTermsOverRecords, BothFormsSelectWhatTheChosenListsSay) {
  const char* cases[] = {
      "{}",
      R"({"ReceiverCountry":["UK"]})",
      R"({"ReceiverCountry":["Dummy Country","KENYA"],"Suppliertype":["IGS","IGS","TPS"]})",
      R"({"SupplierCountry":["Dummy Country created by Tarvo"]})",
      R"({"Pfpcritical":[1]})",    // a number matches stored numbers only
      R"({"Pfpcritical":["1"]})",  // and a text of it matches none of them
      R"({"Categoryname":["Trade"],"Pfpcritical":["Y"],"SupplierCountry":["UK","INDIA"]})",
      R"({"Suppliertype":["Nobody"]})",
  };
  // Of the eight cases, ["Nobody"] and the text ["1"] can match nothing, so the bound of six below
  // requires each of the others to select at least one record.
  std::size_t nonEmpty = 0;
  for (const char* c : cases) {
    const Value rec = Body(c);
    const std::set<std::int64_t> direct = Direct(rec.ToMap());
    EXPECT_EQ(ByMap(rec), direct) << c;
    EXPECT_EQ(ByFilters(rec), direct) << c;
    if (!direct.empty()) ++nonEmpty;
  }
  EXPECT_GE(nonEmpty, 6u);  // the drawn table exercises the cases
  // The count does not say which cases came out empty, so this pair is checked by itself; as both
  // query forms equal Direct above, the result holds for them too.
  const Value num = Body(R"({"Pfpcritical":[1]})");
  const Value text = Body(R"({"Pfpcritical":["1"]})");
  EXPECT_FALSE(Direct(num.ToMap()).empty());
  EXPECT_TRUE(Direct(text.ToMap()).empty());
}

}  // namespace
}  // namespace ed2016
