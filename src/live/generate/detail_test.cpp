// The detail analysis's grouping and counting against counts worked out
// here over the same rows.
#include "live/generate/detail.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace live::generate {
namespace {

using toolkit::M;
using toolkit::Value;

// Derives every value from i alone, so a caller can work out which rows share a group. The moduli
// differ on purpose to mix the fields: i = 7 gives Loans, P1, IGS, S0, C1, Y and SLA1.
M Row(int i) {
  static const char* types[] = {"TPS", "Systems", "IGS", "Teams", "FMI"};
  M r = M::Make();
  // Fills every field first so that none is missing; the sets below then overwrite the fields that
  // must vary.
  for (const std::string& f : DetailFields()) r.Set(f, Value(f + "-v"));
  r.Set("productfunction", Value(i % 2 ? "Loans" : "Cards"));
  r.Set("parentprocessname", Value("P" + std::to_string(i % 3)));
  r.Set("suppliertype", Value(types[i % 5]));
  r.Set("supplierid", Value("S" + std::to_string(i % 7)));
  // The text "NULL" stands for no contract here and for no SLA below; the counts must leave it
  // out.
  r.Set("contractid", Value(i % 4 ? "C" + std::to_string(i % 6) : "NULL"));
  r.Set("systemexternalyn", Value(i % 3 ? "Y" : "N"));
  r.Set("slaid", Value(i % 5 == 1 ? "NULL" : "SLA" + std::to_string(i % 2)));
  return r;
}

// Works the expected numbers out from the raw rows with plain sets, then checks the number of
// records and the counts of one L1 group.
TEST(DetailAnalysisTest, CountsPerGroupMatchAWorkedOracle) {
  std::vector<M> rows;
  for (int i = 0; i < 95; ++i) rows.push_back(Row(i));
  const std::vector<M> recs = BuildDetailRecords(rows);

  // One record per (code, product function, code's group values).
  std::set<std::string> groups;
  for (const M& r : rows) {
    for (const std::string& code : DetailEntityCodes()) {
      // The code leads the key, so equal field values under two codes still make two groups.
      std::string k = code + "|" + r.GetString("productfunction");
      for (const std::string& f : GroupBox(code, {}).group) {
        // The records carry neither field (checked at the end), so rows that differ only in these
        // count as one expected group.
        if (f != "servicefte" && f != "suppliertype") k += "|" + r.GetString(f);
      }
      groups.insert(k);
    }
  }
  EXPECT_EQ(recs.size(), groups.size());

  // The L1 group of product "Loans" and parent process "P1".
  const M* g = nullptr;
  for (const M& r : recs) {
    if (r.GetString("key5Type") == "L1" && r.GetString("productfunction") == "Loans" &&
        r.GetString("parentprocessname") == "P1") {
      g = &r;
    }
  }
  // Stops the test here, as g is dereferenced below.
  ASSERT_NE(g, nullptr);
  std::set<std::string> tpv, ctr, es, is, team, sla;
  for (const M& r : rows) {
    // Keeps the rows with i odd and i % 3 == 1: 1, 7, 13 up to 91, sixteen in all.
    if (r.GetString("productfunction") != "Loans" || r.GetString("parentprocessname") != "P1") continue;
    const std::string t = r.GetString("suppliertype");
    if (t == "TPS") tpv.insert(r.GetString("supplierid"));
    // Contracts count on TPS and Systems rows only. The kept rows all have i % 6 == 1, so they
    // share C1 and the expected count is 1.
    if ((t == "TPS" || t == "Systems") && r.GetString("contractid") != "NULL") {
      ctr.insert(r.GetString("contractid") + r.GetString("contractdescription"));
    }
    if (t == "Systems" && r.GetString("systemexternalyn") == "Y") es.insert(r.GetString("supplierid"));
    // Every kept row has "Y", so the expected IS is 0 and ES takes all four Systems suppliers.
    if (t == "Systems" && r.GetString("systemexternalyn") != "Y") is.insert(r.GetString("supplierid"));
    // Both types feed the one TEAM count: S0, S2, S4 from IGS and S6, S1, S3 from Teams make 6.
    if (t == "IGS" || t == "Teams") team.insert(r.GetString("supplierid"));
    if (r.GetString("slaid") != "NULL") sla.insert(r.GetString("slaid"));
  }
  EXPECT_EQ(g->GetInt("TPV"), static_cast<std::int64_t>(tpv.size()));
  EXPECT_EQ(g->GetInt("CTR"), static_cast<std::int64_t>(ctr.size()));
  EXPECT_EQ(g->GetInt("ES"), static_cast<std::int64_t>(es.size()));
  EXPECT_EQ(g->GetInt("IS"), static_cast<std::int64_t>(is.size()));
  EXPECT_EQ(g->GetInt("TEAM"), static_cast<std::int64_t>(team.size()));
  EXPECT_EQ(g->GetInt("SLA"), static_cast<std::int64_t>(sla.size()));
  EXPECT_EQ(g->GetInt("L1"), 0);  // its own code
  // Keeps the comparison above from passing on two zeros: rows 25, 55 and 85 give S4, S6 and S1.
  EXPECT_GT(g->GetInt("TPV"), 0);
  for (const M& r : recs) {
    for (const std::string& c : DetailEntityCodes()) EXPECT_TRUE(r.Has(c));
    EXPECT_FALSE(r.Has("servicefte"));
    EXPECT_FALSE(r.Has("suppliertype"));
  }
}

// A code counts the distinct combinations of its counted fields, each field
// on its own: contracts "C1" / "2x" and "C12" / "x" are two, SLAs "S" /
// "1a" and "S1" / "a" two (joined plainly each pair was one).
TEST(DetailAnalysisTest, CountedFieldsKeptApart) {
  std::vector<M> rows;
  const char* pairs[][4] = {{"C1", "2x", "S", "1a"}, {"C12", "x", "S1", "a"}};
  for (const auto& p : pairs) {
    // The same i for both rows puts them in one group, so only the contract and SLA fields differ.
    M r = Row(0);
    r.Set("suppliertype", Value("TPS"));
    r.Set("contractid", Value(p[0]));
    r.Set("contractdescription", Value(p[1]));
    r.Set("slaid", Value(p[2]));
    r.Set("sladescription", Value(p[3]));
    rows.push_back(r);
  }
  const std::vector<M> recs = BuildDetailRecords(rows);
  int seen = 0;
  for (const M& r : recs) {
    if (r.GetString("key5Type") != "L1") continue;
    ++seen;
    EXPECT_EQ(r.GetInt("CTR"), 2);
    EXPECT_EQ(r.GetInt("SLA"), 2);
  }
  // Without this the loop would pass when no L1 record came out.
  EXPECT_EQ(seen, 1);
}

TEST(DetailAnalysisTest, BoxTableAndCombinations) {
  EXPECT_EQ(DetailCombinations(), std::vector<std::string>{"PF"});
  BoxFields team = GroupBox("TEAM", {"productfunction"});
  // The fields passed in stay in front and the code's own follow.
  EXPECT_EQ(team.group, (std::vector<std::string>{"productfunction", "functionname", "suppliername",
                                                  "teamcostcentre", "servicefte"}));
  EXPECT_EQ(team.counted, std::vector<std::string>{"supplierid"});
  // An unknown code hands the passed fields back unchanged.
  BoxFields unknown = GroupBox("pf", {"a"});
  EXPECT_EQ(unknown.group, std::vector<std::string>{"a"});
  EXPECT_TRUE(unknown.counted.empty());
}

}  // namespace
}  // namespace live::generate
