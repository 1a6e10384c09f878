// The 2016 dependency summaries, each compared with a fold of the same raw
// rows made here from the members' key tables.
#include "2016/generate/summaries.h"

#include <map>
#include <set>

#include "2016/generate/summaries_testdb.h"

namespace ed2016::generate {
namespace {

using testing::List;
using testing::M;
using testing::Value;

using testing::Raw;

// A row with one of these names as its receiving or supplying country is left out of the expected
// documents; the match is on the whole name.
const std::set<std::string> kSummaryPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};

// What one summary should do, written out again here and not taken from SummarySpecs, so that a
// changed key or flag there shows up as a difference.
struct Member {
  const char* name;
  // Default arguments do not apply through a function pointer, so callers must pass the Into
  // themselves.
  toolkit::Error (*step)(const edition::BaseController&, const Into&);
  const char* kind;
  std::vector<std::string> keys;
  bool fte;
};

std::vector<std::string> Common(std::vector<std::string> more) {
  std::vector<std::string> k = {"receivercountry", "receiverlegalentity", "suppliercountry", "categoryname_",
                                "productfunction", "cefcritical",         "suppliertype",    "subgroupid",
                                "functionname",    "parentprocessname",   "processname",     "servicedescription",
                                "pfpcritical",     "servicerefid"};
  k.insert(k.end(), more.begin(), more.end());
  return k;
}

// The name is also the collection read back after the step, which holds as long as the step is run
// with a plain Into{}.
const std::vector<Member>& Members() {
  static const std::vector<Member> m = {
      {"SummaryIntra", &SummaryIntra, "IGS", Common({"supplierlegalentity", "slaid", "slainplace", "slaocircompliant"}),
       true},
      {"SummaryExternal", &SummaryExternal, "TPS",
       Common({"legalcontractsignatory", "contractid", "suppliername", "contractresolutioncritical",
               "contractavailable", "contractresolutionlangproofed", "contractmeetspra"}),
       false},
      {"SummaryInentity", &SummaryInentity, "Teams", Common({"supplierlegalentity", "doi"}), true}};
  return m;
}

// The member's documents folded from rows: one per distinct key (absent
// fields stay absent), with fte and count.
std::vector<M> SummaryFold(const Member& m, const std::vector<M>& rows) {
  std::map<std::string, std::pair<M, std::pair<double, std::int64_t>>> groups;
  for (const M& r : rows) {
    // The comparison is exact and case-sensitive: the fixture's "igs" and "FMI_TPS" rows fall into
    // no summary.
    if (r.GetString("suppliertype") != m.kind) continue;
    if (kSummaryPlaceholders.count(r.GetString("receivercountry")) || kSummaryPlaceholders.count(r.GetString("suppliercountry")))
      continue;
    M key = M::Make();
    for (const std::string& k : m.keys) {
      // Only fields the row has are copied, so a row without suppliercountry forms a group of its
      // own and does not join one with a value there.
      if (r.Has(k)) key.Set(k, r.Get(k));
    }
    // The key's JSON text identifies the group. Fields are set in the order of m.keys, so rows
    // with equal values give equal text. A new entry starts with both totals at zero.
    auto& g = groups[toolkit::JsonString(Value(key))];
    g.first = key;
    g.second.first += r.GetFloat64("servicefte");
    g.second.second += 1;
  }
  std::vector<M> out;
  for (auto& [k, g] : groups) {
    M doc = g.first;
    // The sum is gathered for every member but stored only where the flag asks for it, since an
    // extra field would break the comparison.
    if (m.fte) doc.Set("fte", Value(g.second.first));
    doc.Set("count", Value(g.second.second));
    out.push_back(doc);
  }
  return out;
}

// Folded, these rows give three documents for SummaryIntra, two for SummaryExternal and two for
// SummaryInentity. Adding or changing a row can upset the fixed numbers checked at the end of the
// first test.
std::vector<M> Fixture() {
  return {Raw({}),
          Raw({{"active", Value("N")}, {"servicefte", Value(2.5)}}),  // inactive: still counted
          Raw({{"doi", Value("Y")}, {"servicefte", Value(0.25)}}),    // Intra ignores doi
          Raw({{"suppliertype", Value("Teams")}}),
          Raw({{"suppliertype", Value("Teams")}, {"doi", Value("Y")}, {"servicefte", Value(0.5)}}),
          Raw({{"suppliertype", Value("TPS")}}),
          Raw({{"suppliertype", Value("TPS")}, {"servicefte", Value(4.0)}}),              // same key: count 2
          Raw({{"suppliertype", Value("TPS")}, {"supplierlegalentity", Value("LE-X")}}),  // not a key of External
          Raw({{"suppliertype", Value("TPS")}, {"legalcontractsignatory", Value("SIG2")}}),
          Raw({{"suppliertype", Value("FMI_TPS")}}),
          Raw({{"suppliertype", Value("igs")}}),
          Raw({{"suppliertype", Value("Systems")}}),
          Raw({{"receivercountry", Value("Dummy Country")}}),
          Raw({{"suppliercountry", Value("Dummy Country Offshore")}, {"suppliertype", Value("Teams")}}),
          Raw({{"receivercountry", Value("Dummy Country created by Tarvo")}, {"suppliertype", Value("TPS")}}),
          Raw({{"suppliercountry", Value()}, {"servicefte", Value(3.0)}}),  // missing field passes
          Raw({{"receiverlegalentity", Value("LE-KE2")}, {"slaid", Value("NULL")}, {"servicefte", Value(1.75)}})};
}

class Summaries2016 : public testing::StepDatabase {};

TEST_F(Summaries2016, EachMemberEqualsAFoldOfTheRawRows) {
  const std::vector<M> rows = Fixture();
  Insert("RawOCIRTranche", rows);
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    ASSERT_FALSE(m.step(Base(), Into{}));
    const std::vector<M> got = All(m.name);
    const std::vector<M> want = SummaryFold(m, rows);
    // Both sides are sorted because the fold comes out in the order of its key texts, which the
    // stored documents need not follow.
    EXPECT_EQ(testing::Sorted(got), testing::Sorted(want));
    // Without this, a fold and a step that both gave nothing would count as equal.
    EXPECT_FALSE(want.empty());
    for (const M& d : got) {
      EXPECT_TRUE(d.Get("_id").AsObjectId() != nullptr);
      EXPECT_EQ(d.Has("fte"), m.fte);
      EXPECT_FALSE(d.Has("region"));
      EXPECT_FALSE(d.Has("functiontype"));
    }
  }
  // The spot checks the fold must agree with.
  std::size_t intra3 = 0;
  for (const M& d : All("SummaryIntra")) {
    // The default row, the inactive one and the one with doi "Y" share all of SummaryIntra's keys:
    // 1.0 + 2.5 + 0.25 = 3.75 over three rows. The row without a supplier country and the LE-KE2
    // row stand alone with count 1.
    if (d.GetInt("count") == 3) {
      ++intra3;
      EXPECT_DOUBLE_EQ(d.GetFloat64("fte"), 3.75);
    }
  }
  EXPECT_EQ(intra3, 1u);
  // One document for doi "N" and one for "Y"; the third Teams row has a placeholder supplier
  // country and drops out.
  EXPECT_EQ(All("SummaryInentity").size(), 2u);
}

// The only raw row is IGS by default, so nothing matches TPS. The stale document must still go, as
// "$out" replaces the whole collection even when the result is empty.
TEST_F(Summaries2016, NoRowOfTheTypeLeavesTheTargetEmptyAndSucceeds) {
  Insert("RawOCIRTranche", {Raw({})});
  Insert("SummaryExternal", {M{{"stale", Value(1)}}});
  EXPECT_FALSE(SummaryExternal(Base()));
  EXPECT_TRUE(All("SummaryExternal").empty());
}

TEST_F(Summaries2016, AConnectionThatCannotBeMadeIsAnErrorAndWritesNothing) {
  Insert("RawOCIRTranche", {Raw({})});
  // /dev/null is a device and cannot hold a folder, so the store cannot be opened there. The raw
  // row goes in first, while the configuration still works.
  WriteConfig("embedded:/dev/null/not-a-folder");
  for (const Member& m : Members()) {
    SCOPED_TRACE(m.name);
    EXPECT_TRUE(m.step(Base(), Into{}));
    EXPECT_TRUE(All(m.name).empty());
  }
}

}  // namespace
}  // namespace ed2016::generate
