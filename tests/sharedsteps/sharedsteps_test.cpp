// The shared generation bodies with each edition's parameters: the
// dependency summaries (key tables), the CEF readers of the FTE tables and
// of the assessment menu (product conditions), the donut arithmetic, and the
// global comparison (what a failed read does).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "2016/generate/tables.h"
#include "edition/generate/cef.h"
#include "edition/generate/fte.h"
#include "edition/generate/global.h"
#include "edition/generate/frame.h"
#include "edition/generate/steptest.h"
#include "edition/generate/summaries.h"
#include "edition/helper/partskey.h"
#include "faultconn.h"
#include "holdra/dbc/mongo/testenv.h"
#include "live/generate/specs.h"
#include "toolkit/bytes.h"

namespace {

namespace gen = edition::generate;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// One edition's parameters, and what its conditions mean, said here
// independently of the bodies.
struct Edition {
  std::string name;
  // WithTargets has replaced each target with a collection of this test's own, so the name in a
  // spec here is not the one the edition itself writes.
  std::vector<gen::SummarySpec> summaries;
  holdra::Filter cefProduct;
  // A filter on the columns of the CEF report rows, where cefProduct is one on the raw records;
  // the two layouts name the category differently.
  holdra::Filter cefMenuRows;
  // Passed straight to ComparisonGlobalOn, and it also picks the branch of expectations in
  // GlobalComparisonOnAFailedRead.
  bool saveOnFailedRead;
  std::function<bool(const M& raw)> isCefProduct;  // raw service record
  std::function<bool(const M& cefRow)> isMenuRow;  // CEF report row
};

// Takes the specs by value and changes only that copy. The new name follows from the kind, so the
// spec of kind "IGS" writes "Out_IGS", and members of different kinds cannot write over each
// other's rows.
std::vector<gen::SummarySpec> WithTargets(std::vector<gen::SummarySpec> specs) {
  for (gen::SummarySpec& s : specs) s.target = "Out_" + s.kind;
  return specs;
}

Edition Live() {
  // The values are matched to the fields of Edition by position. The two lambdas must say the same
  // as the two filters above them, but in plain code, since the tests compare the bodies' results
  // against them.
  return {"live",
          WithTargets(live::generate::SummarySpecs()),
          live::generate::CefProductCondition(),
          // The menu keeps the report rows of the raw records' product ids
          // (live/generate/cefmenu.h); here as if those were "1" and "3".
          holdra::In("subgroupid", "1", "3"),
          live::generate::kGlobalSaveOnFailedRead,
          [](const M& r) { return r.GetString("functiontype") == "Product"; },
          [](const M& r) { return r.GetString("subgroupid") == "1" || r.GetString("subgroupid") == "3"; }};
}

Edition Ed2016() {
  // Products are told by category here, not by function type as in live. The raw records hold it
  // in "categoryname_" and the report rows in "categoryname", hence two lambdas with the same two
  // names.
  return {"2016",
          WithTargets(ed2016::generate::SummarySpecs()),
          ed2016::generate::CefProductCondition(),
          ed2016::generate::CefMenuRowFilter(),
          ed2016::generate::kGlobalSaveOnFailedRead,
          [](const M& r) {
            const std::string c = r.GetString("categoryname_");
            return c == "Transaction Banking" || c == "Retail Products";
          },
          [](const M& r) {
            const std::string c = r.GetString("categoryname");
            return c == "Transaction Banking" || c == "Retail Products";
          }};
}

// Compared as whole strings, not as prefixes. The folds drop a row when either its receiving or
// its supplying country is one of these.
const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};

// A raw row carrying the fields of both editions' layouts.
M Raw(std::initializer_list<M::Entry> overrides) {
  // The defaults pass the product condition of both editions at once (function type Product,
  // category Transaction Banking) and are active, CEF-critical and outside the placeholder
  // countries. A test row therefore leaves a result only through the field it overrides; changing
  // a default here shifts the expectations of several tests.
  M row{{"receivercountry", Value("KENYA")},
        {"receiverlegalentity", Value("LE-KE")},
        {"suppliercountry", Value("KENYA")},
        {"supplierlegalentity", Value("LE-KE")},
        {"region", Value("AME")},
        {"functiontype", Value("Product")},
        {"categoryname_", Value("Transaction Banking")},
        {"productfunction", Value("Payments")},
        {"cefcritical", Value("Y")},
        {"pfpcritical", Value("Y")},
        {"suppliertype", Value("IGS")},
        {"legalcontractsignatory", Value("SIG")},
        {"functionname", Value("Ops")},
        {"parentprocessname", Value("Parent")},
        {"processname", Value("Proc")},
        {"servicedescription", Value("Svc")},
        {"suppliername", Value("Vendor")},
        {"psgid", Value("P1")},
        {"status", Value("V")},
        {"active", Value("Y")},
        {"servicefte", Value(1.0)},
        {"subgroupid", Value("101")},
        {"slaid", Value("SLA1")},
        {"slainplace", Value("Y")},
        {"slaocircompliant", Value("Y")},
        {"contractid", Value("C1")},
        {"contractresolutioncritical", Value("Y")},
        {"contractavailable", Value("Y")},
        {"contractresolutionlangproofed", Value("Y")},
        {"contractmeetspra", Value("Y")},
        {"servicerefid", Value("R1")},
        {"doi", Value("N")}};
  return edition::testing::Overridden(row, overrides);
}

std::vector<M> RawRows() {
  // Support with a kept category (third row) and Product with the category Other (fifth row) are
  // what tell the editions apart. Two Teams rows, three TPS rows and several IGS rows give each
  // kind something to sum, and the last two rows try a placeholder receiver and a nil supplying
  // country.
  return {Raw({}),
          Raw({{"servicefte", Value(2.5)}, {"active", Value("N")}}),
          Raw({{"functiontype", Value("Support")}, {"servicerefid", Value("R2")}}),
          Raw({{"categoryname_", Value("Retail Products")}, {"doi", Value("Y")}}),
          Raw({{"categoryname_", Value("Other")}, {"region", Value("EUR")}}),
          Raw({{"suppliertype", Value("Teams")}}),
          Raw({{"suppliertype", Value("Teams")}, {"doi", Value("Y")}, {"servicefte", Value(0.5)}}),
          Raw({{"suppliertype", Value("TPS")}}),
          Raw({{"suppliertype", Value("TPS")}, {"functiontype", Value("Support")}}),
          Raw({{"suppliertype", Value("TPS")}, {"servicerefid", Value("R9")}}),
          Raw({{"receivercountry", Value("Dummy Country")}}),
          Raw({{"suppliercountry", Value()}})};
}

using edition::testing::Sorted;

class SharedSteps : public holdra::mongo::testing::EmbeddedConnectionTest<::testing::TestWithParam<Edition>> {
 protected:
  // The base must run first, as conn_ is what the fault connection wraps. A fatal failure inside
  // the base's SetUp returns only from that function, so it is asked for here before conn_ is
  // used.
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    if (HasFatalFailure()) return;
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
  }
  // Writes through conn_ and not through faulty_, so a fault rule that is set does not touch the
  // fixtures.
  void Insert(const std::string& coll, const std::vector<M>& docs) {
    for (const M& d : docs) {
      auto q = conn_->NewQuery();
      q->From(coll)->Insert();
      ASSERT_FALSE(q->Exec(M{{"data", Value(d)}}));
      q->Close();
    }
  }
  // Reads through conn_ as well: it shows what is stored even while faulty_ still has a rule for
  // the same collection.
  std::vector<M> All(const std::string& coll) {
    auto q = conn_->NewQuery();
    q->From(coll);
    return gen::Fetch(q).rows;
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

// Each member of the edition's summary family equals a fold of the raw rows
// over the member's own key table.
TEST_P(SharedSteps, SummaryFamilyEqualsAFoldForEachMember) {
  const Edition& e = GetParam();
  Insert("Raw", RawRows());
  ASSERT_EQ(e.summaries.size(), 3u);
  for (const gen::SummarySpec& spec : e.summaries) {
    SCOPED_TRACE(e.name + " " + spec.kind);
    ASSERT_EQ(gen::SummaryFamily(*conn_, "Raw", spec), "success");
    // From the JSON text of a key to the key document, the sum of servicefte and the number of
    // rows. M itself is not used as the map key; its text is.
    std::map<std::string, std::pair<M, std::pair<double, std::int64_t>>> groups;
    for (const M& r : RawRows()) {
      if (r.GetString("suppliertype") != spec.kind) continue;
      if (kPlaceholders.count(r.GetString("receivercountry")) || kPlaceholders.count(r.GetString("suppliercountry")))
        continue;
      M key = M::Make();
      // A field the row lacks is left out of the key, not set to nil, so such rows form a group
      // with fewer fields.
      for (const std::string& f : spec.fields) {
        if (r.Has(f)) key.Set(f, r.Get(f));
      }
      auto& g = groups[toolkit::JsonString(Value(key))];
      g.first = key;
      // The dereference needs a value: each row of RawRows carries servicefte as a double, either
      // the default 1.0 or an override such as 2.5.
      g.second.first += *r.Get("servicefte").AsDouble();
      ++g.second.second;
    }
    std::vector<M> want;
    for (auto& [k, g] : groups) {
      M d = g.first;
      // The sum is written only for members whose spec asks for it, while the count is on each
      // group. For TPS the three raw rows give counts that add up to 3, however the key fields
      // split them.
      if (spec.withFte) d.Set("fte", Value(g.second.first));
      d.Set("count", Value(g.second.second));
      want.push_back(d);
    }
    // Without this, a fold that drops every row would agree with a step that writes nothing, and
    // the comparison below would prove nothing.
    EXPECT_FALSE(want.empty());
    // Both sides are sorted because the order in which groups are written is not part of the
    // expectation.
    EXPECT_EQ(Sorted(All(spec.target)), Sorted(want));
  }
}

TEST_P(SharedSteps, SummaryFamilyFailureFormsLeaveTheTarget) {
  const gen::SummarySpec& spec = GetParam().summaries[0];
  Insert("Raw", RawRows());
  // A marker document that no summary row looks like. Finding it alone at the end shows that
  // neither failure emptied the target nor added to it.
  Insert(spec.target, {M{{"kept", Value(1)}}});
  faulty_->NoCursor("Raw");
  EXPECT_EQ(gen::SummaryFamily(*faulty_, "Raw", spec), "109. Cursor Not initialized..");
  // The rule for the missing cursor has to go first, or the next call would still fail at opening
  // and never reach the fetch.
  faulty_->Clear();
  // Zero rows are handed over, so the cursor opens and its first fetch already fails.
  faulty_->FailFetchAfter("Raw", 0);
  EXPECT_EQ(gen::SummaryFamily(*faulty_, "Raw", spec), testsupport::kInjectedFetch);
  const std::vector<M> kept = All(spec.target);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].GetInt("kept"), 1);
}

// The CEF reader of the FTE tables keeps the edition's products among the
// active, CEF-critical IGS and Teams rows outside the placeholder countries.
TEST_P(SharedSteps, CefReaderKeepsTheEditionsProducts) {
  const Edition& e = GetParam();
  Insert("Raw", RawRows());
  gen::Rows got =
      gen::getAllData(*conn_, "Raw", e.cefProduct,
                      {"servicerefid", "categoryname_", "functiontype", "doi", "suppliertype", "servicefte"});
  // An absent cursor and a fetch error are reported apart; both are ruled out before the rows are
  // compared, so that a failed read is not taken for a wrong condition.
  ASSERT_TRUE(got.cursor);
  ASSERT_FALSE(got.err);
  std::vector<M> want;
  for (const M& r : RawRows()) {
    const std::string t = r.GetString("suppliertype");
    // The editions differ in two of the RawRows: live keeps the fifth (Product, category Other)
    // and drops the third (Support), 2016 does the reverse. The second row falls out in both,
    // being inactive, and the TPS rows by their type.
    if (!e.isCefProduct(r) || (t != "IGS" && t != "Teams") || r.GetString("cefcritical") != "Y" ||
        r.GetString("active") != "Y" || kPlaceholders.count(r.GetString("receivercountry")) ||
        kPlaceholders.count(r.GetString("suppliercountry"))) {
      continue;
    }
    M d = M::Make();
    for (const char* f : {"servicerefid", "categoryname_", "functiontype", "doi", "suppliertype", "servicefte"})
      d.Set(f, r.Get(f));
    want.push_back(d);
  }
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(Sorted(got.rows), Sorted(want));
}

// The menu's grouped rows are the distinct seven-field combinations of the
// CEF report rows the edition keeps.
TEST_P(SharedSteps, CefMenuGroupsKeepTheEditionsRows) {
  const Edition& e = GetParam();
  // The name goes into both subgroupname and ceo. Neither ceo nor subgroupid is one of the seven
  // grouped fields, so they must not turn up in the answer.
  auto cef = [](const char* cat, const char* sub, const char* name) {
    return M{{"regionname", Value("AME")}, {"countryname", Value("KENYA")}, {"receiverlegalentity", Value("LE")},
             {"categoryname", Value(cat)}, {"subgroupid", Value(sub)},      {"subgroupname", Value(name)},
             {"isactive", Value("Y")},     {"criticalind", Value("Y")},     {"ceo", Value(name)}};
  };
  // Live keeps ids "1" and "3", which are A twice and C; 2016 keeps the two product categories,
  // which are A twice and B. Either way three rows fold into two groups, the count checked at the
  // end.
  const std::vector<M> rows = {cef("Transaction Banking", "1", "A"), cef("Transaction Banking", "1", "A"),
                               cef("Retail Products", "2", "B"), cef("Other", "3", "C"),
                               cef("Other", "4", "D")};
  Insert("cef", rows);
  gen::Rows got = gen::CefMenuGroups(*conn_, "cef", e.cefMenuRows);
  ASSERT_TRUE(got.cursor);
  // The set drops the repeated A and keeps the texts in order, so the expected side needs no sort
  // of its own.
  std::set<std::string> want;
  for (const M& r : rows) {
    if (!e.isMenuRow(r)) continue;
    M k = M::Make();
    for (const char* f : {"regionname", "countryname", "receiverlegalentity", "categoryname", "subgroupname",
                          "isactive", "criticalind"}) {
      k.Set(f, r.Get(f));
    }
    want.insert(toolkit::JsonString(Value(k)));
  }
  // A vector and not a set, so that a group answered twice makes the comparison fail instead of
  // vanishing.
  std::vector<std::string> gotKeys;
  for (const M& g : got.rows) gotKeys.push_back(toolkit::JsonString(Value(g)));
  std::sort(gotKeys.begin(), gotKeys.end());
  EXPECT_EQ(gotKeys, std::vector<std::string>(want.begin(), want.end()));
  EXPECT_EQ(gotKeys.size(), 2u);
}

// The donut figures (the same in both editions).
TEST_P(SharedSteps, DonutArithmetic) {
  // One grouped row in the shape KindSums reads: the group key as a document under "_id" and the
  // summed fte beside it. The country K and function F must match the PartsKey used in the lookup
  // below.
  auto sums = [](const char* kind, double f) {
    return std::vector<M>{M{
        {"_id", Value(M{{"suppliercountry", Value("K")}, {"functionname", Value("F")}, {"suppliertype", Value(kind)}})},
        {"fte", Value(f)}}};
  };
  struct Case {
    double fte, igs, teams;  // < 0: no rows of that kind
    const char* type;
    double notmapped, percent;
  };
  // With 8 in total and 1 of each kind, 8 - 1 - 1 = 6 are not mapped, and 6 of 8 is 75 percent.
  // More mapped than there is gives negative figures (4 - 3 - 2 = -1, or -25 percent). A total of
  // 0 cannot be divided by: it answers 100 when neither kind has rows and 0 when they do.
  for (const Case& c : std::vector<Case>{{8, 1, 1, "BOTH", 6, 75},
                                         {4, 3, 2, "BOTH", -1, -25},
                                         {5, 2, -1, "IGS", 3, 60},
                                         {5, -1, 5, "Teams", 0, 0},
                                         {7, -1, -1, "", 7, 100},
                                         {0, -1, -1, "", 0, 100},
                                         {0, 1, 2, "BOTH", -3, 0}}) {
    // No rows of a kind is an empty vector, not a row with 0, since the type depends on which
    // kinds have rows: both, one, or neither, which is the empty string.
    const gen::KindSums igs(c.igs < 0 ? std::vector<M>{} : sums("IGS", c.igs), false);
    const gen::KindSums teams(c.teams < 0 ? std::vector<M>{} : sums("Teams", c.teams), false);
    // The key of the country and function, kept apart as the sums key them.
    const gen::Donut d = gen::DonutOf(c.fte, igs, teams, edition::PartsKey({"K", "F"}));
    EXPECT_EQ(d.type, c.type) << c.fte << " " << c.igs << " " << c.teams;
    EXPECT_EQ(d.notmapped, c.notmapped) << c.type;
    EXPECT_EQ(d.percent, c.percent) << c.type;
  }
}

// A failed read: live saves the counts of the rows it has, 2016 leaves the
// stored document as it was and answers the failure.
TEST_P(SharedSteps, GlobalComparisonOnAFailedRead) {
  const Edition& e = GetParam();
  Insert("Raw", {Raw({}), Raw({{"status", Value("C")}}), Raw({{"psgid", Value("P2")}})});
  // The stored counts differ from anything three rows can give, so an old value is not mistaken
  // for a fresh one.
  Insert("Global", {M{{"all", Value(50)}, {"validated", Value(40)}, {"enriched", Value(30)}}});
  // One of the three rows arrives before the failure, which is why live answers success with a
  // count of 1 below.
  faulty_->FailFetchAfter("Raw", 1);
  const std::string answer = gen::ComparisonGlobalOn(*faulty_, "Raw", "Global", e.saveOnFailedRead);
  const std::vector<M> docs = All("Global");
  ASSERT_EQ(docs.size(), 1u);
  if (e.saveOnFailedRead) {
    EXPECT_EQ(answer, "success");
    EXPECT_EQ(docs[0].GetInt("all"), 1);
  } else {
    EXPECT_EQ(answer, testsupport::kInjectedFetch);
    EXPECT_EQ(docs[0].GetInt("all"), 50);
    EXPECT_EQ(docs[0].GetInt("enriched"), 30);
  }
  faulty_->Clear();
  faulty_->NoCursor("Raw");
  // A cursor that never opened is a failure in both editions, even where counts of a broken fetch
  // are saved.
  EXPECT_EQ(gen::ComparisonGlobalOn(*faulty_, "Raw", "Global", e.saveOnFailedRead), "109. Cursor Not initialized..");
  faulty_->Clear();
  EXPECT_EQ(gen::ComparisonGlobalOn(*faulty_, "Raw", "Global", e.saveOnFailedRead), "success");
  const std::vector<M> after = All("Global");
  ASSERT_EQ(after.size(), 1u);
  // With the fault gone all three rows are counted, and the document is still the only one in the
  // collection. The row with status C is among the 3 validated.
  EXPECT_EQ(after[0].GetInt("all"), 3);
  EXPECT_EQ(after[0].GetInt("validated"), 3);
  EXPECT_EQ(after[0].GetInt("enriched"), 1);
}

// The name generator makes suffixes such as ed_live and ed_2016; gtest accepts only letters,
// digits and underscores there, so an edition's name must keep to these.
INSTANTIATE_TEST_SUITE_P(Editions, SharedSteps, ::testing::Values(Live(), Ed2016()),
                         [](const ::testing::TestParamInfo<Edition>& i) { return "ed_" + i.param.name; });

}  // namespace
