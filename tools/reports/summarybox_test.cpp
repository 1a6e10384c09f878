/*
 * Builds the summary boxes from a small in-memory set of raw records in an embedded database and
 * compares the stored rows with figures worked out here from the same records. The expected side
 * applies plain predicates record by record; the stored side is read back and folded across rows,
 * lists by union and numbers by sum. SummaryBoxTest runs a fresh live build before each of its
 * tests. The free tests cover both editions combination by combination, a rebuild, and two kinds
 * of failure. A change to a box's counting rule has to be made in the matching predicate here too.
 */
#include "reports/summarybox.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "reports/reportjoin.h"
#include "reports/testfixture.h"
#include "toolkit/bytes.h"

namespace reports {
namespace {

using namespace reports::testing;

// A small set of records over three combinations of the filter fields, with
// repeated and missing identifiers, one inactive record and every supplier
// type the boxes tell apart.
std::vector<M> Fixture() {
  // Each record names just the fields its case needs. The order matters:
  // ExpectEachCombinationsOwnFigures adds further records to the first one's combination and
  // compares lists in record order. "active" is set in the last record alone, to "N", so none of
  // that record's values may reach a box.
  return {
      Raw({{"suppliertype", "IGS"}, {"pfpcritical", "Y"}, {"cefcritical", "Y"}, {"servicefte", 2.5},
           {"subgroupid", "SG1"}, {"parentprocessname", "Post Trade"}, {"psgid", "P1"}, {"status", "V"}}),
      Raw({{"suppliertype", "IGS"}, {"slaocircompliant", "N"}, {"servicefte", 0.25},
           {"parentprocessname", "Payments"}, {"suppliername", "Ops Lisbon"}, {"buildingname", "NULL"},
           {"psgid", "P2"}, {"status", "C"}, {"slaid", "SLA2"}}),
      Raw({{"suppliertype", "IGS"}, {"slainplace", "N"}, {"slaid", "NULL"}, {"servicefte", 1.0},
           {"subgroupid", "SG2"}, {"cefcritical", "Y"}, {"psgid", "P2"}, {"status", "I"}}),
      Raw({{"suppliertype", "Teams"}, {"doi", "N"}, {"pfpcritical", "Y"}, {"servicefte", 4.0},
           {"suppliername", "Team Risk"}, {"contractid", ""}, {"psgid", "P3"}, {"status", "E"},
           {"parentprocessname", "Risk"}, {"buildingname", "Tower B"}}),
      Raw({{"suppliertype", "Teams"}, {"suppliername", "Team Risk"}, {"servicefte", 0.5},
           {"functiontype", "Function"}, {"teamcostcentre", "CC2"}}),
      Raw({{"suppliertype", "TPS"}, {"receivercountry", "ITALY"}, {"receiverlegalentity", "BANK IT"},
           {"contractavailable", "N"}, {"suppliername", "Vendor One"}, {"contractid", "K9"},
           {"pfpcritical", "Y"}, {"psgid", "P4"}}),
      Raw({{"suppliertype", "FMI_TPS"}, {"receivercountry", "ITALY"}, {"receiverlegalentity", "BANK IT"},
           {"contractresolutioncritical", "N"}, {"suppliername", "Vendor Two"}, {"psgid", "P4"},
           {"status", "C"}}),
      Raw({{"suppliertype", "FMI_TPS"}, {"receivercountry", "ITALY"}, {"receiverlegalentity", "BANK IT"},
           {"contractmeetspra", "N"}, {"contractresolutionlangproofed", "N"}, {"suppliername", "Vendor Two"}}),
      Raw({{"suppliertype", "TPS"}, {"receivercountry", "ITALY"}, {"receiverlegalentity", "BANK IT"},
           {"suppliername", "Vendor Three"}}),
      Raw({{"suppliertype", "FMI"}, {"receivercountry", "ITALY"}, {"suppliername", "Clearing House"},
           {"FMI_Access_Type", "Direct"}, {"pfpcritical", "Y"}, {"slaocircompliant", "N"}}),
      Raw({{"suppliertype", "FMI"}, {"receivercountry", "ITALY"}, {"suppliername", "Depository"},
           {"FMI_Access_Type", "Third Party"}}),
      Raw({{"suppliertype", "Systems"}, {"suppliername", "Ledger"}, {"systemexternalyn", "N"},
           {"systemshublocation", "DC2"}}),
      Raw({{"suppliertype", "FMI_System"}, {"suppliername", "Swift"}, {"systemexternalyn", "Y"}}),
      Raw({{"suppliertype", "IGS"}, {"active", "N"}, {"suppliername", "Gone"}, {"slainplace", "N"},
           {"parentprocessname", "Gone"}}),
  };
}

// The counting helpers below all apply this test first, so the predicates passed to them need not
// look at "active".
bool Active(const M& r) { return r.GetString("active") == "Y"; }
bool Is(const M& r, const char* k, const char* v) { return r.GetString(k) == v; }
// An empty text and the literal text "NULL" both mean that there is no identifier, as with the
// fixture's contractid "" and buildingname "NULL". Neither may add to a distinct count.
bool Identifier(const std::string& t) { return !t.empty() && t != "NULL"; }

// ---- independent expectations over the fixture ----

using Pred = std::function<bool(const M&)>;

// Counts texts and not records: the two "Team Risk" records add one supplier. The comparison is
// exact, so texts differing in case would count as two.
std::size_t DistinctOf(const std::vector<M>& raw, const char* field, const Pred& p) {
  std::set<std::string> s;
  for (const M& r : raw) {
    if (Active(r) && p(r) && Identifier(r.GetString(field))) s.insert(r.GetString(field));
  }
  return s.size();
}
// Counts records, so repeated identifiers make no difference here. The && binds tighter than the
// ?:, so a record adds 1 only when it is active and p holds.
std::int64_t CountOf(const std::vector<M>& raw, const Pred& p) {
  std::int64_t n = 0;
  for (const M& r : raw) n += Active(r) && p(r) ? 1 : 0;
  return n;
}
// Adds in record order, starting from 0, which is what allows the exact comparison made for single
// combinations further down.
double FteOf(const std::vector<M>& raw, const Pred& p) {
  double n = 0;
  for (const M& r : raw) n += Active(r) && p(r) ? r.GetFloat64("servicefte") : 0;
  return n;
}

bool Any(const M&) { return true; }
bool Critical(const M& r) { return Is(r, "pfpcritical", "Y"); }
// Takes in whatever is not exactly "Y", an empty flag included, so Critical and NotCritical
// together cover each record once.
bool NotCritical(const M& r) { return !Critical(r); }
// The rule for a record that counts as a resolution barrier. An IGS or FMI record counts unless
// the SLA is both in place and compliant, so slainplace "N" alone or slaocircompliant "N" alone is
// enough. ResolutionBarriersAgreeWithTheReportRows holds the stored figure against the report rows
// as well.
bool BarrierCounts(const M& r) {
  std::string t = r.GetString("suppliertype");
  auto y = [&](const char* k) { return r.GetString(k) == "Y"; };
  if (t == "IGS" || t == "FMI") return !(y("slainplace") && y("slaocircompliant"));
  if (t == "TPS" || t == "FMI_TPS") {
    // Has to come before the contract checks: a contract marked "N" here is no barrier even when
    // it is unavailable or lacks the other two marks.
    if (r.GetString("contractresolutioncritical") == "N") return false;
    // One missing mark is enough to count: an available contract that is language-proofed but does
    // not meet the PRA mark is still a barrier.
    return !y("contractavailable") || !(y("contractresolutionlangproofed") && y("contractmeetspra"));
  }
  return false;  // in-entity services without DOI carry the two uncounted types
}

// ---- reading rows back as the pages do ----

struct Fold {
  // Keyed by the stored field's name. The sets form a union because one identifier may stand in
  // the rows of several combinations: lists {A, B} and {B, C} give 3 members, where adding their
  // lengths would give 4.
  std::map<std::string, std::set<std::string>> sets;
  // Plain numbers are added up across rows, which is right because each record belongs to exactly
  // one combination and so is counted in one row.
  std::map<std::string, double> sums;
  int rows = 0;
};

// Reads the rows the way a filtering page does: the filter sees the key alone, and what remains is
// merged into one figure per stored field.
Fold FoldRows(const std::vector<M>& rows, const std::function<bool(const M& key)>& keep) {
  Fold f;
  for (const M& row : rows) {
    M key = row.Get("key").ToMap();
    if (key.GetString("active") != "Y" || !keep(key)) continue;
    ++f.rows;
    for (const auto& [k, v] : row.entries()) {
      // These two are no figures. Without the skip the key would be taken for a number and added
      // to the sums.
      if (k == "_id" || k == "key") continue;
      // The stored type decides how a field is merged: a list joins the set of its name, anything
      // else is taken as a number.
      if (const List* l = v.AsList()) {
        auto& s = f.sets[k];
        for (const Value& e : l->items()) s.insert(ElementText(e));
      } else {
        f.sums[k] += toolkit::ToFloat64(v, -1, "");
      }
    }
  }
  return f;
}

// Holds one finished live build for each test. SetUp runs anew per test, so a test may add
// collections, as the report-row test does, without disturbing another. When an ASSERT in SetUp
// fails, googletest does not run the test's body, so the bodies can rely on a successful build.
class SummaryBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = OpenEmbedded(dir_.path());
    ASSERT_TRUE(s_);
    raw_ = Fixture();
    // Written under the staging name, which the key test then expects as the build's source.
    // RebuildReplacesEarlierRows fills only "RawOCIRTranche" and expects that name instead.
    InsertAll(*s_, "RawOCIRTranche_temp", raw_);
    auto r = BuildSummaryBoxes(*s_, kDb);
    ASSERT_FALSE(r.err) << r.err.Text();
    result_ = r.value;
    rows_ = FindAll(*s_, "dataocirtrancesummarybox_temp");
  }
  // Keeps the rows in the order they were read. The per-box collection test depends on this when
  // it compares row i with row i.
  std::vector<M> Box(const std::string& code) const {
    std::vector<M> out;
    for (const M& r : rows_) {
      if (r.Get("key").ToMap().GetString("sbox") == code) out.push_back(r);
    }
    return out;
  }
  Fold All(const std::string& code) const {
    return FoldRows(Box(code), [](const M&) { return true; });
  }

  // Declared before the session, so destroyed after it: members go in reverse order, and the
  // database is let go before its folder object.
  TempDir dir_;
  std::shared_ptr<docstore::Session> s_;
  std::vector<M> raw_;
  SummaryBoxResult result_;
  std::vector<M> rows_;
};

TEST_F(SummaryBoxTest, KeysHoldTheBoxTheActiveFlagAndTheFilterFields) {
  // With no rows at all the loops below would pass without checking anything.
  ASSERT_FALSE(rows_.empty());
  EXPECT_EQ(result_.source, "RawOCIRTranche_temp");
  EXPECT_EQ(result_.rows, std::int64_t(rows_.size()));
  std::vector<std::string> all = SummaryBoxCodes();
  std::set<std::string> codes(all.begin(), all.end());
  for (const M& row : rows_) {
    M key = row.Get("key").ToMap();
    EXPECT_EQ(key.GetString("active"), "Y");
    // Catches a row written under a code that SummaryBoxCodes does not list, which would also be
    // missing from the counts per box.
    EXPECT_TRUE(codes.count(key.GetString("sbox"))) << key.GetString("sbox");
    for (const char* f : {"pfpcritical", "cefcritical", "productfunction", "receivercountry",
                          "suppliertype", "suppliercountry", "categoryname_", "receiverlegalentity",
                          "supplierlegalentity", "legalcontractsignatory", "region", "functiontype",
                          "parentprocessname", "Global_Process_Owner"}) {
      // Must be fatal, since the next line dereferences the result of Find.
      ASSERT_NE(key.Find(f), nullptr) << f;
      // The field has to be stored as a string and not merely be present, so that a page can
      // compare it with a filter text.
      EXPECT_NE(key.Find(f)->AsString(), nullptr) << f;
    }
  }
  // The inactive record's values appear nowhere.
  for (const M& row : rows_) {
    EXPECT_NE(row.Get("key").ToMap().GetString("parentprocessname"), "Gone");
  }
  // Each combination has one "Resolution" row: count the active combinations.
  std::set<std::string> combos;
  for (const M& r : raw_) {
    if (!Active(r)) continue;
    std::string c;
    for (const char* f : {"pfpcritical", "cefcritical", "productfunction", "receivercountry",
                          "suppliertype", "suppliercountry", "categoryname_", "receiverlegalentity",
                          "supplierlegalentity", "legalcontractsignatory", "region", "functiontype",
                          "parentprocessname", "Global_Process_Owner"}) {
      // The separator keeps neighbouring values apart: without it "AB" followed by "C" and "A"
      // followed by "BC" would become the same combination.
      c += r.GetString(f) + "\x1f";
    }
    combos.insert(c);
  }
  // These two boxes are the ones with a row for every combination, so their row counts show both a
  // lost combination and one written twice.
  EXPECT_EQ(Box("Resolution").size(), combos.size());
  EXPECT_EQ(Box("PercentOfCriticalServices").size(), combos.size());
}

TEST_F(SummaryBoxTest, ValueTypesAreThoseThePagesRead) {
  // The three groups split the boxes by value type: FTE figures are doubles, counts are integers,
  // and a code in neither set must store lists. A new box with numbers has to be added to one of
  // these sets or it fails the list check.
  const std::set<std::string> floats = {"FTE", "SumOfFTE", "SumOfCriticalFTE", "SumOfNonCriticalFTE"};
  const std::set<std::string> integers = {"Resolution", "PercentOfCriticalServices", "DonutExternal"};
  for (const M& row : rows_) {
    std::string code = row.Get("key").ToMap().GetString("sbox");
    SCOPED_TRACE(code);
    int values = 0;
    for (const auto& [k, v] : row.entries()) {
      if (k == "_id" || k == "key") continue;
      ++values;
      if (floats.count(code)) {
        EXPECT_NE(v.AsDouble(), nullptr) << k;
      } else if (integers.count(code)) {
        EXPECT_TRUE(v.IsInteger()) << k;
      } else {
        EXPECT_NE(v.AsList(), nullptr) << k;
      }
    }
    // A row with only _id and key has nothing to show, so each row must carry at least one figure.
    EXPECT_GT(values, 0);
  }
}

TEST_F(SummaryBoxTest, DistinctCountsMatchTheRecords) {
  struct Expect {
    const char* code;
    const char* field;
    std::size_t count;
  };
  const auto& r = raw_;
  // Matches the exact type "FMI" only. FMI_TPS records belong to the vendors and FMI_System
  // records to the systems, so neither reaches the FMIS box.
  auto fmi = [](const M& x) { return Is(x, "suppliertype", "FMI"); };
  auto cefProduct = [](const M& x) { return Is(x, "functiontype", "Product"); };
  // Both system types count, and systemexternalyn then splits them: "Ledger" with "N" goes to
  // UniqueOfIS and "Swift" with "Y" to UniqueOfES. A value other than "Y" falls on the internal
  // side.
  auto system = [](const M& x) { return Is(x, "suppliertype", "Systems") || Is(x, "suppliertype", "FMI_System"); };
  auto vendor = [](const M& x) { return Is(x, "suppliertype", "TPS") || Is(x, "suppliertype", "FMI_TPS"); };
  auto team = [](const M& x) { return Is(x, "suppliertype", "Teams") || Is(x, "suppliertype", "IGS"); };
  // The names "necessary" and "notnecessary" do not work alike in every box. For Level1Process,
  // Suppliers and Contract "notnecessary" covers all active records and "necessary" is its
  // critical part. For CEF and FMIS each record goes to one of the two, by its flag.
  // UniqueOfValidated nests its figures: status "C" counts as both validated and enriched, "V" and
  // "E" as validated only.
  std::vector<Expect> table = {
      {"Level1Process", "notnecessary", DistinctOf(r, "parentprocessname", Any)},
      {"Level1Process", "necessary", DistinctOf(r, "parentprocessname", Critical)},
      {"CEF", "necessary", DistinctOf(r, "subgroupid", [&](const M& x) { return cefProduct(x) && Is(x, "cefcritical", "Y"); })},
      {"CEF", "notnecessary", DistinctOf(r, "subgroupid", [&](const M& x) { return cefProduct(x) && !Is(x, "cefcritical", "Y"); })},
      {"Suppliers", "notnecessary", DistinctOf(r, "suppliername", Any)},
      {"Suppliers", "necessary", DistinctOf(r, "suppliername", Critical)},
      {"Buildings", "notnecessary", DistinctOf(r, "buildingname", Any)},
      {"Contract", "notnecessary", DistinctOf(r, "contractid", Any)},
      {"Contract", "necessary", DistinctOf(r, "contractid", Critical)},
      {"FMIS", "necessary", DistinctOf(r, "suppliername", [&](const M& x) { return fmi(x) && Critical(x); })},
      {"FMIS", "notnecessary", DistinctOf(r, "suppliername", [&](const M& x) { return fmi(x) && !Critical(x); })},
      {"UniqueOfSLA", "value", DistinctOf(r, "slaid", Any)},
      {"UniqueOfIS", "value", DistinctOf(r, "suppliername", [&](const M& x) { return system(x) && !Is(x, "systemexternalyn", "Y"); })},
      {"UniqueOfES", "value", DistinctOf(r, "suppliername", [&](const M& x) { return system(x) && Is(x, "systemexternalyn", "Y"); })},
      {"UniqueOfTeams", "value", DistinctOf(r, "suppliername", team)},
      {"UniqueOfVendors", "value", DistinctOf(r, "suppliername", vendor)},
      {"UniqueOfLevelTwo", "value", DistinctOf(r, "processname", Any)},
      {"UniqueOfLevelThree", "value", DistinctOf(r, "servicedescription", Any)},
      {"UniqueLevel1Process", "value", DistinctOf(r, "parentprocessname", Any)},
      {"UniqueOfContracts", "value", DistinctOf(r, "contractid", Any)},
      {"UniqueOfCostCentre", "value", DistinctOf(r, "teamcostcentre", Any)},
      {"UniqueOfDataCenter", "value", DistinctOf(r, "systemshublocation", Any)},
      {"UniqueOfFunctionName", "value", DistinctOf(r, "functionname", Any)},
      {"UniqueOfLegalEntities", "value", DistinctOf(r, "receiverlegalentity", Any)},
      {"UniqueOfValidated", "totalall", DistinctOf(r, "psgid", Any)},
      {"UniqueOfValidated", "validated", DistinctOf(r, "psgid", [](const M& x) { return Is(x, "status", "V") || Is(x, "status", "E") || Is(x, "status", "C"); })},
      {"UniqueOfValidated", "enriched", DistinctOf(r, "psgid", [](const M& x) { return Is(x, "status", "C"); })},
  };
  for (const Expect& e : table) {
    SCOPED_TRACE(std::string(e.code) + "." + e.field);
    Fold f = All(e.code);
    // Indexing with [] creates an empty set for a field that was never stored, so a box without
    // rows compares as 0. That is why the non-zero checks after the loop are needed.
    EXPECT_EQ(f.sets[e.field].size(), e.count);
    EXPECT_FALSE(f.sets[e.field].count("NULL"));
    EXPECT_FALSE(f.sets[e.field].count(""));
  }
  // The fixture reaches every case above at least once with a non-zero count
  // where it matters, so a box that wrote nothing would be caught.
  EXPECT_GT(All("UniqueOfES").sets["value"].size(), 0u);
  // The "Clearing House" record, of type FMI with pfpcritical "Y", is what makes this figure
  // non-zero.
  EXPECT_GT(All("FMIS").sets["necessary"].size(), 0u);
}

TEST_F(SummaryBoxTest, SumsMatchTheRecords) {
  const auto& r = raw_;
  // Stricter than Critical: SumOfCriticalFTE needs both flags, while FTE.necessary needs
  // pfpcritical alone. The first fixture record has both and adds its 2.5 to each of them.
  auto both = [](const M& x) { return Is(x, "pfpcritical", "Y") && Is(x, "cefcritical", "Y"); };
  auto ext = [](const M& x) { return Is(x, "suppliertype", "TPS") || Is(x, "suppliertype", "FMI_TPS"); };
  auto y = [](const M& x, const char* k) { return x.GetString(k) == "Y"; };
  struct Expect {
    const char* code;
    const char* field;
    double value;
  };
  // The shares are stored as counts and never as ratios, so that rows can be added first and
  // divided afterwards: 1 of 2 and 1 of 4 make 2 of 6, which no sum of percentages gives.
  // Resolution's two figures split the active records, so together they equal
  // PercentOfCriticalServices.count.
  std::vector<Expect> table = {
      {"FTE", "necessary", FteOf(r, Critical)},
      {"FTE", "notnecessary", FteOf(r, NotCritical)},
      {"SumOfFTE", "value", FteOf(r, Any)},
      {"SumOfCriticalFTE", "value", FteOf(r, both)},
      {"SumOfNonCriticalFTE", "value", FteOf(r, [&](const M& x) { return !both(x); })},
      {"Resolution", "necessary", double(CountOf(r, BarrierCounts))},
      {"Resolution", "notnecessary", double(CountOf(r, [](const M& x) { return !BarrierCounts(x); }))},
      {"PercentOfCriticalServices", "value", double(CountOf(r, Critical))},
      {"PercentOfCriticalServices", "count", double(CountOf(r, Any))},
      {"DonutExternal", "PercentOfNotCriticalContracts",
       double(CountOf(r, [&](const M& x) { return ext(x) && Is(x, "contractresolutioncritical", "N"); }))},
      {"DonutExternal", "PercentOfNoContract",
       double(CountOf(r, [&](const M& x) { return ext(x) && !Is(x, "contractresolutioncritical", "N") && !y(x, "contractavailable"); }))},
      {"DonutExternal", "PercentOfContractsNotReadyForResolution",
       double(CountOf(r, [&](const M& x) {
         // Both marks have to be missing for this figure, as in the fixture's record with the two
         // set to "N". A contract that lacks just one of them is counted neither here nor as
         // ready, so the four donut figures need not add up to the number of vendor records.
         return ext(x) && !Is(x, "contractresolutioncritical", "N") && y(x, "contractavailable") &&
                !y(x, "contractresolutionlangproofed") && !y(x, "contractmeetspra");
       }))},
      {"DonutExternal", "PercentOfContractsReadyForResolution",
       double(CountOf(r, [&](const M& x) {
         // The critical flag must be exactly "Y" here, whereas the figures for no contract and for
         // not ready only require that it is not "N".
         return ext(x) && y(x, "contractresolutioncritical") && y(x, "contractresolutionlangproofed") &&
                y(x, "contractmeetspra");
       }))},
  };
  for (const Expect& e : table) {
    SCOPED_TRACE(std::string(e.code) + "." + e.field);
    // The stored sum is added per combination and then across rows, in another order than FteOf
    // uses. Floating-point addition can differ in the last digits then, hence the tolerance.
    EXPECT_NEAR(All(e.code).sums[e.field], e.value, 1e-9);
  }
  // A missing field folds to 0 and would equal an expected 0, so these two figures must be shown
  // to be above zero.
  EXPECT_GT(All("Resolution").sums["necessary"], 0);
  EXPECT_GT(All("DonutExternal").sums["PercentOfContractsNotReadyForResolution"], 0);
}

// These lists hold one element per dependency and not per supplier. Folding puts the elements into
// a set, so the sizes match the record counts only if no two records share an element text, not
// even across combinations.
TEST_F(SummaryBoxTest, DonutListsCountDependencies) {
  auto igs = [](const M& x) { return Is(x, "suppliertype", "IGS"); };
  auto teams = [](const M& x) { return Is(x, "suppliertype", "Teams"); };
  auto y = [](const M& x, const char* k) { return x.GetString(k) == "Y"; };
  // The three lists split the IGS records. slainplace is decisive first: without "Y" there the
  // record goes to PercentOfNoSLA whatever slaocircompliant says, and only then does compliance
  // separate the other two.
  Fold intra = All("DonutIntraGroup");
  EXPECT_EQ(std::int64_t(intra.sets["PercentOfOCIRComplaintSLA"].size()),
            CountOf(raw_, [&](const M& x) { return igs(x) && y(x, "slainplace") && y(x, "slaocircompliant"); }));
  EXPECT_EQ(std::int64_t(intra.sets["PercentOfNoSLA"].size()),
            CountOf(raw_, [&](const M& x) { return igs(x) && !y(x, "slainplace"); }));
  EXPECT_EQ(std::int64_t(intra.sets["PercentOfNon-ComplaintSLA"].size()),
            CountOf(raw_, [&](const M& x) { return igs(x) && y(x, "slainplace") && !y(x, "slaocircompliant"); }));
  // For Teams the doi flag alone decides the list. The SLA fields play no part here, unlike in
  // Judge below.
  Fold entity = All("DonutInEntity");
  EXPECT_EQ(std::int64_t(entity.sets["PercentOfTeamsWithDOI"].size()),
            CountOf(raw_, [&](const M& x) { return teams(x) && y(x, "doi"); }));
  EXPECT_EQ(std::int64_t(entity.sets["PercentOfTeamsWithoutDOI"].size()),
            CountOf(raw_, [&](const M& x) { return teams(x) && !y(x, "doi"); }));
}

TEST_F(SummaryBoxTest, FilteringOnKeysGivesTheFilteredFigures) {
  // As a page filtering on one receiving country reads them.
  for (const char* country : {"FRANCE", "ITALY"}) {
    SCOPED_TRACE(country);
    // Filtering by key is enough because the receiving country is part of it, so no row mixes the
    // records of two countries.
    auto inCountry = [&](const M& key) { return key.GetString("receivercountry") == country; };
    auto rawIn = [&](const M& x) { return Is(x, "receivercountry", country); };
    Fold suppliers = FoldRows(Box("Suppliers"), inCountry);
    // The supplier lists of the country's rows are merged before counting, since one supplier may
    // appear under several of its combinations.
    EXPECT_EQ(suppliers.sets["notnecessary"].size(), DistinctOf(raw_, "suppliername", rawIn));
    Fold res = FoldRows(Box("Resolution"), inCountry);
    // Whole counts are exact in a double, so they can be compared with EXPECT_EQ. The FTE sum
    // below needs the tolerance.
    EXPECT_EQ(res.sums["necessary"], double(CountOf(raw_, [&](const M& x) { return rawIn(x) && BarrierCounts(x); })));
    Fold fte = FoldRows(Box("SumOfFTE"), inCountry);
    EXPECT_NEAR(fte.sums["value"], FteOf(raw_, rawIn), 1e-9);
  }
}

TEST_F(SummaryBoxTest, PerBoxCollectionsHoldTheirBoxRows) {
  // Fatal because the loop indexes perBoxCollections by the position of the code, which also
  // requires both to be in the same order.
  ASSERT_EQ(result_.perBoxCollections.size(), PerBoxCodes().size());
  for (std::size_t c = 0; c < PerBoxCodes().size(); ++c) {
    const std::string& code = PerBoxCodes()[c];
    SCOPED_TRACE(code);
    auto rows = FindAll(*s_, "dataocirtrancesummarybox_" + code);
    EXPECT_EQ(result_.perBoxCollections[c].first, "dataocirtrancesummarybox_" + code);
    EXPECT_EQ(result_.perBoxCollections[c].second, std::int64_t(rows.size()));
    // The box's staging rows in their order, each with a new _id and only
    // its key and lists, byte for byte.
    const std::vector<M> staged = Box(code);
    // Row i is compared with staged row i below, so unequal sizes would read past the end of one
    // of them.
    ASSERT_EQ(rows.size(), staged.size());
    EXPECT_FALSE(rows.empty());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Fields are set in the order _id, key, notnecessary, necessary. BSON keeps field order, so
      // another order here would change the bytes and fail the comparison.
      M want = M::Make();
      // A new id cannot be predicted, so it is taken from the row under test. Its type is checked
      // separately at the end of the loop.
      want.Set("_id", rows[i].Get("_id"));
      for (const char* k : {"key", "notnecessary", "necessary"}) {
        // A list the staged row lacks is left out of the expectation too, so the copied row must
        // not hold an empty or null one in its place.
        if (const Value* v = staged[i].Find(k)) want.Set(k, *v);
      }
      std::vector<std::uint8_t> got, expected;
      ASSERT_FALSE(toolkit::ToBson(rows[i], got));
      ASSERT_FALSE(toolkit::ToBson(want, expected));
      // Comparing bytes also catches an extra field, a changed number type or a reordered list,
      // which a comparison by name could miss.
      ASSERT_EQ(got, expected) << "row " << i << "\n" << toolkit::JsonString(Value(rows[i])) << "\n"
                               << toolkit::JsonString(Value(want));
      EXPECT_TRUE(rows[i].Get("_id").AsObjectId()) << i;
    }
  }
}

// The rows counted per box are the rows written of it, and the
// combinations grouped on the way leave no collection behind.
TEST_F(SummaryBoxTest, CountsPerBoxAreTheRowsWrittenAndNothingIsLeftOfTheGrouping) {
  // Codes without rows are listed with 0, so the sizes agree whatever the fixture contains.
  ASSERT_EQ(result_.perBox.size(), SummaryBoxCodes().size());
  std::int64_t total = 0;
  for (const auto& [code, n] : result_.perBox) {
    EXPECT_EQ(n, std::int64_t(Box(code).size())) << code;
    total += n;
  }
  // The codes' counts must add up to the whole collection, so a row under an unlisted code would
  // show here as a difference.
  EXPECT_EQ(total, std::int64_t(rows_.size()));
  EXPECT_EQ(result_.rows, total);
  // Resolution has a row for each combination, FMIS only where there is an FMI supplier to list.
  // Equal sizes would mean that empty rows were written.
  EXPECT_GT(Box("Resolution").size(), Box("FMIS").size());
  auto names = s_->CollectionNames(kDb);
  ASSERT_FALSE(names.err);
  for (const std::string& n : names.value) EXPECT_EQ(n.find("_scratch"), std::string::npos) << n;
}

TEST_F(SummaryBoxTest, ResolutionBarriersAgreeWithTheReportRows) {
  // Adds the report rows to the same database, built from the same raw records, so that two
  // separate calculations of the barriers can be compared.
  ASSERT_FALSE(BuildReportRows(*s_, kDb, toolkit::Time::FromUnixMilli(0)).err);
  std::int64_t counted = 0;
  for (const M& row : FindAll(*s_, "dataocirtrancereport_temp")) {
    std::string t = row.GetString("barriertype");
    // The two barrier types about a missing DOI are left out because Resolution does not count
    // them. BarrierCounts likewise returns false for Teams records.
    if (t != "No DOI and SLA" && t != "No DOI and Non-Compliant SLA") ++counted;
  }
  EXPECT_EQ(All("Resolution").sums["necessary"], double(counted));
}

// ---- each combination's own figures, for both editions' keys ----

// A figure of a box row over the active records of its combination where
// pred holds: the distinct identifiers of field in the records' order, or
// (field null) the sum of their FTE, or (field "#") their number.
struct OwnFigure {
  const char* code;
  // The name of the field inside the box row that holds the figure, such as "necessary",
  // "notnecessary", "value" or "count".
  const char* stored;
  // Besides the name of a raw field this may be "cef group", which stands for the text made by
  // CategoryCefItem, or "contract members", which goes through three identifier fields in turn.
  // Both are resolved in ExpectEachCombinationsOwnFigures.
  const char* field;
  Pred pred;
  bool allTexts = false;  // every text is a member, the empty one and "NULL" too
};

// The resolution judgement of the raw-record boxes, as a reader of their
// rules states it: ready (not necessary), a gap (necessary), or neither.
enum class Judgement { Ready, Gap, None };
// Differs from BarrierCounts in having a third outcome. Types such as FMI, FMI_TPS and FMI_System,
// and a Systems record whose systemexternalyn is neither "Y" nor "N", give None and count on
// neither side.
Judgement Judge(const M& x) {
  auto y = [&x](const char* f) { return Is(x, f, "Y"); };
  const bool sla = y("slainplace") && y("slaocircompliant");
  // A contract marked "N" as resolution critical passes at once. Otherwise all four flags must be
  // "Y", so an empty critical flag does not pass.
  const bool contract = Is(x, "contractresolutioncritical", "N") ||
                        (y("contractavailable") && y("contractresolutioncritical") &&
                         y("contractresolutionlangproofed") && y("contractmeetspra"));
  auto by = [](bool ok) { return ok ? Judgement::Ready : Judgement::Gap; };
  const std::string type = x.GetString("suppliertype");
  if (type == "IGS") return by(sla);
  // Internal systems are judged by their SLA and external ones by their contract. "Ledger", with
  // "N", takes this line.
  if (type == "Systems" && Is(x, "systemexternalyn", "N")) return by(sla);
  if (type == "Systems" && Is(x, "systemexternalyn", "Y")) return by(contract);
  // A team needs the DOI on top of a compliant SLA, so doi "N" makes a gap even when the SLA is in
  // order.
  if (type == "Teams") return by(sla && y("doi"));
  if (type == "TPS") return by(contract);
  return Judgement::None;
}

// A CEF group of the product categories as the 2016 tables name it.
std::string CategoryCefItem(const M& x) {
  std::string item;
  for (const char* f : {"receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction"}) {
    // The second half of the condition matters when the country is empty: the item is still empty
    // at the second field, yet the separator must be written. With the other fields A, B, C and D
    // the result is "|A|B|C|D", so each value keeps its place.
    if (!item.empty() || std::string(f) != "receivercountry") item += "|";
    item += x.GetString(f);
  }
  return item;
}
bool ProductCategory(const M& x) {
  return Is(x, "categoryname_", "Transaction Banking") || Is(x, "categoryname_", "Retail Products");
}

std::vector<OwnFigure> OwnFigures(const EditionTables& tables) {
  auto fmi = [](const M& x) { return Is(x, "suppliertype", "FMI"); };
  // The CEFs: live's records of function type "Product"; 2016's groups of
  // the two product categories (its records carry no function type).
  const bool byCategory = tables.cefOfProductCategories;
  Pred cef = [byCategory](const M& x) {
    return (byCategory ? ProductCategory(x) : Is(x, "functiontype", "Product")) && Is(x, "cefcritical", "Y");
  };
  Pred notCef = [byCategory](const M& x) {
    return (byCategory ? ProductCategory(x) : Is(x, "functiontype", "Product")) && !Is(x, "cefcritical", "Y");
  };
  // "cef group" makes the comparison use the five-part text in place of the plain subgroup id, so
  // one subgroup in two countries makes two groups.
  const char* cefField = byCategory ? "cef group" : "subgroupid";
  auto both = [](const M& x) { return Is(x, "pfpcritical", "Y") && Is(x, "cefcritical", "Y"); };
  auto team = [](const M& x) { return Is(x, "suppliertype", "Teams") || Is(x, "suppliertype", "IGS"); };
  auto vendor = [](const M& x) { return Is(x, "suppliertype", "TPS") || Is(x, "suppliertype", "FMI_TPS"); };
  auto system = [](const M& x) { return Is(x, "suppliertype", "Systems") || Is(x, "suppliertype", "FMI_System"); };
  return {
      {"Level1Process", "notnecessary", "parentprocessname", Any},
      {"Level1Process", "necessary", "parentprocessname", Critical},
      {"CEF", "necessary", cefField, cef},
      {"CEF", "notnecessary", cefField, notCef},
      {"Suppliers", "notnecessary", "suppliername", Any},
      {"Suppliers", "necessary", "suppliername", Critical},
      {"Buildings", "necessary", "buildingname", Critical},
      {"Contract", "necessary", "contractid", Critical},
      {"FMIS", "necessary", "suppliername", [&](const M& x) { return fmi(x) && Critical(x); }},
      {"FMIS", "notnecessary", "suppliername", [&](const M& x) { return fmi(x) && !Critical(x); }},
      {"UniqueOfTeams", "value", "suppliername", team},
      {"UniqueOfVendors", "value", "suppliername", vendor},
      {"UniqueOfIS", "value", "suppliername", [&](const M& x) { return system(x) && !Is(x, "systemexternalyn", "Y"); }},
      {"UniqueOfLegalEntities", "value", "receiverlegalentity", Any},
      {"UniqueLevel1Process", "value", "parentprocessname", Any},
      {"FTE", "necessary", nullptr, Critical},
      {"FTE", "notnecessary", nullptr, NotCritical},
      {"SumOfCriticalFTE", "value", nullptr, both},
      {"SumOfNonCriticalFTE", "value", nullptr, [&](const M& x) { return !both(x); }},
      {"PercentOfCriticalServices", "value", "#", Critical},
      {"PercentOfCriticalServices", "count", "#", Any},
      {"Resolution", "necessary", "#", BarrierCounts},
  };
}

// The same where the edition's rows count as its raw-record boxes do.
std::vector<OwnFigure> RawRecordOwnFigures() {
  // Each of the four boxes gets a pair: "notnecessary" over all active records and "necessary"
  // over the critical ones. The final true lets "" and "NULL" count as members. Suppliers are told
  // apart by supplierlegalentity here, not by suppliername.
  std::vector<OwnFigure> out;
  for (const auto& [code, field] : std::vector<std::pair<const char*, const char*>>{
           {"Level1Process", "parentprocessname"},
           {"Suppliers", "supplierlegalentity"},
           {"Buildings", "buildingname"},
           {"Contract", "contract members"}}) {
    out.push_back({code, "notnecessary", field, Any, true});
    out.push_back({code, "necessary", field, Critical, true});
  }
  // Records judged None appear in neither figure, so under these rules the two may add up to less
  // than the number of records.
  out.push_back({"Resolution", "notnecessary", "#", [](const M& x) { return Judge(x) == Judgement::Ready; }});
  out.push_back({"Resolution", "necessary", "#", [](const M& x) { return Judge(x) == Judgement::Gap; }});
  return out;
}

// Checks the rows of one edition without folding: each figure of each combination is worked out
// from that combination's own records and compared with its row, list order included. This finds
// errors that cancel out or vanish in a union across combinations.
void ExpectEachCombinationsOwnFigures(const EditionTables& tables) {
  SCOPED_TRACE(tables.name);
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  // The first record's combination again, with identifiers in an order no
  // sort gives, repeated and missing ones among them.
  std::vector<M> raw = Fixture();
  // Together with the first record's SG1 the subgroups arrive as SG1, SG9, SG1, SG3. The distinct
  // ones in record order are SG1, SG9, SG3, while a sorted list would be SG1, SG3, SG9.
  for (const auto& [supplier, building, subgroup] :
       std::vector<std::tuple<const char*, const char*, const char*>>{
           {"Zeta", "B2", "SG9"}, {"Alpha", "B1", "SG1"}, {"Zeta", "NULL", "SG3"}}) {
    // The supplier type, both flags and the process repeat the first fixture record's values.
    // Changing one of them in only one place would split the combination and shorten its lists.
    raw.push_back(Raw({{"suppliertype", "IGS"}, {"pfpcritical", "Y"}, {"cefcritical", "Y"},
                       {"subgroupid", subgroup}, {"parentprocessname", "Post Trade"},
                       {"suppliername", supplier}, {"buildingname", building}, {"servicefte", 0.5}}));
  }
  // The edition's tables decide which raw collection the build reads, so the records have to go
  // where this edition looks for them.
  InsertAll(*s, tables.stagedRawSource ? kRawStaging : kRawFinal, raw);
  auto built = BuildSummaryBoxes(*s, kDb, tables);
  ASSERT_FALSE(built.err) << built.err.Text();

  // Works on a raw record and on a row's key alike, because both use the same field names. That is
  // what lets expected and stored figures meet under one text.
  auto keyOf = [&](const M& m) {
    std::string k;
    for (const std::string& f : tables.keyFields) k += ElementText(m.Get(f)) + "\x1f";
    return k;
  };
  // combination, box code: its rows (the contract box of the raw-record
  // rules has one per contract field)
  std::map<std::string, std::map<std::string, std::vector<M>>> rowOf;
  for (const M& row : FindAll(*s, tables.summaryBoxTarget)) {
    const M key = row.Get("key").ToMap();
    rowOf[keyOf(key)][key.GetString("sbox")].push_back(row);
  }
  std::vector<std::string> combos;
  // Only active records make combinations. One that exists solely in inactive records is not
  // expected to have rows.
  for (const M& r : raw) {
    if (Active(r) && std::find(combos.begin(), combos.end(), keyOf(r)) == combos.end()) combos.push_back(keyOf(r));
  }
  ASSERT_GT(combos.size(), 5u);
  std::size_t longest = 0;
  std::vector<OwnFigure> figures = OwnFigures(tables);
  if (tables.rawRecordBoxes) {
    // The raw-record boxes' figures take the place of the program's own.
    const std::vector<OwnFigure> raw = RawRecordOwnFigures();
    // Matches by box code and stored field together, so that each figure is expected under one
    // rule only. Inside this block "raw" is the list of replacing figures and hides the records of
    // the same name.
    std::erase_if(figures, [&](const OwnFigure& f) {
      return std::any_of(raw.begin(), raw.end(), [&](const OwnFigure& r) {
        return std::string(r.code) == f.code && std::string(r.stored) == f.stored;
      });
    });
    figures.insert(figures.end(), raw.begin(), raw.end());
  }
  for (const OwnFigure& f : figures) {
    for (const std::string& combo : combos) {
      SCOPED_TRACE(std::string(f.code) + "." + f.stored + " of " + combo);
      std::vector<std::string> ids;
      double fte = 0;
      std::int64_t n = 0;
      const bool contract = f.field && std::string(f.field) == "contract members";
      // The contract members: those of each field in turn, one row each.
      for (const char* part : contract ? std::vector<const char*>{"slaid", "iscrefid", "contractid"}
                                       : std::vector<const char*>{f.field}) {
        // For the contract members the records are gone through once per field, so the expected
        // list has the slaid members first, then iscrefid, then contractid. The count and the FTE
        // grow with each pass as well, but list figures do not use them.
        for (const M& r : raw) {
          if (!Active(r) || keyOf(r) != combo || !f.pred(r)) continue;
          ++n;
          fte += r.GetFloat64("servicefte");
          // Contract members carry their field's name: "K9" as contractid becomes "contractid|K9"
          // and stays distinct from the same text in slaid. An empty value still gives a member,
          // "contractid|".
          const std::string id = !part                              ? std::string()
                                 : std::string(part) == "cef group" ? CategoryCefItem(r)
                                 : contract                         ? std::string(part) + "|" + r.GetString(part)
                                                                    : r.GetString(part);
          // Searching the vector keeps the order of first appearance, which a set would lose.
          if ((f.allTexts || Identifier(id)) && std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
          }
        }
      }
      auto at = rowOf[combo].find(f.code);
      const std::vector<M>* rows = at == rowOf[combo].end() ? nullptr : &at->second;
      // A second row for the same box and combination would make a page add its figures twice.
      // Only the contract box may have several.
      if (rows && !contract) {
        ASSERT_EQ(rows->size(), 1u);
      }
      // A missing row is accepted as long as the expected figure is zero or empty: the value stays
      // unset and the comparisons below fall back to 0 or an empty list.
      const M* row = rows ? &rows->front() : nullptr;
      Value stored = row ? row->Get(f.stored) : Value();
      // Joins the lists of the contract rows in the order they were read, so the rows themselves
      // must come in the order slaid, iscrefid, contractid for the comparison to hold.
      if (contract && rows) {
        List all = List::Make();
        for (const M& r : *rows) {
          if (const List* l = r.Get(f.stored).AsList()) {
            for (const Value& e : l->items()) all.push_back(e);
          }
        }
        stored = Value(all);
      }
      if (!f.field) {
        const double* got = stored.AsDouble();
        if (row) {
          ASSERT_NE(got, nullptr);
        }
        // Compared exactly, unlike the folded sums: this is one row's own figure, and the expected
        // value is added in record order.
        EXPECT_EQ(got ? *got : 0.0, fte);
      } else if (std::string(f.field) == "#") {
        std::int64_t got = 0;
        if (row) {
          // Counts must be stored as 32-bit integers. A 64-bit or floating value of the same size
          // fails here even though its number would agree.
          EXPECT_NE(stored.AsInt32(), nullptr);
          EXPECT_TRUE(stored.GetSigned(got));
        }
        EXPECT_EQ(got, n);
      } else {
        std::vector<std::string> got;
        if (row) {
          const List* l = stored.AsList();
          ASSERT_NE(l, nullptr);
          for (const Value& e : l->items()) got.push_back(ElementText(e));
        }
        // Comparing vectors checks the members, their order and that none is repeated.
        EXPECT_EQ(got, ids);
        // Remembers the longest expected list, since lists of one element could not show a wrong
        // order.
        longest = std::max(longest, ids.size());
      }
    }
  }
  EXPECT_GE(longest, 3u);  // the repeated combination's lists are compared in order
}

TEST(SummaryBox, EachCombinationsRowsCarryItsOwnRecordsFiguresInTheirOrder) {
  // The editions differ in key fields, raw source, target collection and CEF rule, all taken from
  // the tables, so the same check serves both.
  ExpectEachCombinationsOwnFigures(LiveTables());
  ExpectEachCombinationsOwnFigures(Tables2016());
}

TEST(SummaryBox, RebuildReplacesEarlierRows) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  InsertAll(*s, "RawOCIRTranche", Fixture());
  auto first = BuildSummaryBoxes(*s, kDb);
  ASSERT_FALSE(first.err) << first.err.Text();
  auto second = BuildSummaryBoxes(*s, kDb);
  ASSERT_FALSE(second.err) << second.err.Text();
  EXPECT_EQ(second.value.source, "RawOCIRTranche");
  EXPECT_EQ(first.value.rows, second.value.rows);
  // Had the second build added to the first one's rows, the collection would hold twice this
  // number.
  EXPECT_EQ(std::int64_t(FindAll(*s, "dataocirtrancesummarybox_temp").size()), second.value.rows);
  // The per-box collection has to be replaced by the second build too, and must still match its
  // box's rows in the main collection.
  EXPECT_EQ(FindAll(*s, "dataocirtrancesummarybox_FTE").size(),
            FindAll(*s, "dataocirtrancesummarybox_temp", M{{"key.sbox", "FTE"}}).size());
}

// The per-box collections are made beside the summary-box rows and take
// their collections' places only once those rows are written too: when the
// rows fail (here written under a name the store refuses), every per-box
// collection keeps its previous rows and nothing made on the way is left.
TEST(SummaryBox, FailedRowsLeaveThePerBoxCollectionsAsTheyWere) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  InsertAll(*s, "RawOCIRTranche", Fixture());
  for (const std::string& code : PerBoxCodes()) {
    // A marker row that no build would write, so that finding it afterwards proves the collection
    // was not replaced.
    InsertAll(*s, "dataocirtrancesummarybox_" + code, {M{{"previous", code}}});
  }
  EditionTables refused = LiveTables();
  // The explicit length of 8 keeps the zero byte after the seven letters. Without it the string
  // would end at "refused", an ordinary name, and the build would not fail at this point.
  refused.summaryBoxScratch = std::string("refused\0", 8);
  auto built = BuildSummaryBoxes(*s, kDb, refused);
  ASSERT_TRUE(built.err);
  // The message must name the collection being built and not the refused scratch name.
  EXPECT_NE(built.err.Text().find("building dataocirtrancesummarybox_temp"), std::string::npos)
      << built.err.Text();
  // The result is read despite the error: it must not report per-box collections that were never
  // put in place.
  EXPECT_TRUE(built.value.perBoxCollections.empty());
  for (const std::string& code : PerBoxCodes()) {
    SCOPED_TRACE(code);
    auto rows = FindAll(*s, "dataocirtrancesummarybox_" + code);
    // Exactly one row means that the old content was neither replaced nor added to.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GetString("previous"), code);
  }
  auto names = s->CollectionNames(kDb);
  ASSERT_FALSE(names.err);
  for (const std::string& n : names.value) EXPECT_EQ(n.find("_scratch"), std::string::npos) << n;
}

TEST(SummaryBox, FailureIsReported) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  // Only the clone is closed, so the failure comes from the session handed in and not from the
  // database, which remains open through s.
  auto closed = s->Clone();
  closed->Close();
  EXPECT_TRUE(BuildSummaryBoxes(*closed, kDb).err);
}

}  // namespace
}  // namespace reports
