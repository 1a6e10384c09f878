// The "Resolution" box's rules as each edition passes them to the shared
// fold of the raw-record summary boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "edition/analysis/summarybox.h"
#include "toolkit/bytes.h"

namespace edition::analysis {
namespace {

using toolkit::M;
using toolkit::Value;

M Row(const char* type, bool slaOk, bool contractOk) {
  const char* y = slaOk ? "Y" : "N";
  return M{{"suppliertype", Value(type)},
           {"slainplace", Value(y)},
           {"slaocircompliant", Value(y)},
           {"doi", Value(y)},
           {"contractresolutioncritical", Value(contractOk ? "N" : "Y")}};
}

ResolutionRules Rules2016() {
  ResolutionRules r;
  r.sharedCounters = true;
  r.teamsReversed = false;
  r.contractType = "TPS";
  r.contractReversed = false;
  return r;
}

std::string Resolution(const std::vector<M>& rows, const ResolutionRules& rules,
                       const std::string& type = "") {
  RawSummaryFold fold(type, rules);
  for (const M& r : rows) fold.Add(r);
  return toolkit::JsonString(fold.Result().Get("Resolution"));
}

TEST(ResolutionRules, EachEditionCountsItsOwnTypes) {
  struct Case {
    std::vector<M> rows;
    std::string live, ed2016;
  } cases[] = {
      // An internal team and a team judged fine: both count as not necessary.
      {{Row("IGS", true, false), Row("Teams", true, false)},
       R"({"necessary":null,"notnecessary":2})",
       R"({"necessary":null,"notnecessary":2})"},
      // TPS rows: judged by contract in 2016, not judged by live.
      {{Row("TPS", false, true), Row("TPS", false, false)},
       R"({"necessary":null,"notnecessary":null})",
       R"({"necessary":1,"notnecessary":1})"},
      // FMI_TPS rows: judged (reversed) by live only.
      {{Row("FMI_TPS", false, true)},
       R"({"necessary":null,"notnecessary":1})",
       R"({"necessary":null,"notnecessary":null})"},
      {{},
       R"({"necessary":null,"notnecessary":null})",
       R"({"necessary":null,"notnecessary":null})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Resolution(c.rows, ResolutionRules{}), c.live);
    EXPECT_EQ(Resolution(c.rows, Rules2016()), c.ed2016);
  }
  // Asking for Teams shows every counted row as not necessary, in both.
  const std::vector<M> teams = {Row("Teams", true, false), Row("Teams", false, false)};
  EXPECT_EQ(Resolution(teams, ResolutionRules{}, "Teams"), R"({"necessary":0,"notnecessary":2})");
  EXPECT_EQ(Resolution(teams, Rules2016(), "Teams"), R"({"necessary":0,"notnecessary":2})");
}

// The live box, worked out row by row from the rules as a reader states
// them: which side a row of each supplier type lands on.
std::string LiveOracle(const std::vector<M>& rows, const std::string& requestType) {
  std::int64_t nec = 0, notnec = 0;
  bool anyNec = false, anyNot = false;
  for (const M& r : rows) {
    auto y = [&r](const char* f) { return r.GetString(f) == "Y"; };
    const std::string type = r.GetString("suppliertype");
    const bool slaOk = y("slainplace") && y("slaocircompliant");
    const bool contractOk = (y("contractavailable") && y("contractresolutioncritical") &&
                             y("contractresolutionlangproofed") && y("contractmeetspra")) ||
                            r.GetString("contractresolutioncritical") == "N";
    int side = -1;  // 1 necessary, 0 not necessary, -1 not judged
    if (type == "IGS") side = slaOk ? 0 : 1;
    if (type == "Systems" && r.GetString("systemexternalyn") == "N") side = slaOk ? 0 : 1;
    if (type == "Systems" && r.GetString("systemexternalyn") == "Y") side = contractOk ? 0 : 1;
    if (type == "Teams") side = requestType == "Teams" ? 0 : (slaOk && y("doi") ? 0 : 1);
    if (type == "FMI_TPS") side = contractOk ? 0 : 1;
    if (side == 1) ++nec, anyNec = true;
    if (side == 0) ++notnec, anyNot = true;
    if (type == "Teams" && requestType == "Teams") anyNec = true;  // written as 0
  }
  auto text = [](bool any, std::int64_t n) { return any ? std::to_string(n) : std::string("null"); };
  return "{\"necessary\":" + text(anyNec, nec) + ",\"notnecessary\":" + text(anyNot, notnec) + "}";
}

M Flags(const char* type, const char* sla, const char* doi, const char* ext, const char* critical,
        const char* contract) {
  return M{{"suppliertype", Value(type)},        {"slainplace", Value(sla)},
           {"slaocircompliant", Value(sla)},     {"doi", Value(doi)},
           {"systemexternalyn", Value(ext)},     {"contractresolutioncritical", Value(critical)},
           {"contractavailable", Value(contract)}, {"contractresolutionlangproofed", Value(contract)},
           {"contractmeetspra", Value(contract)}};
}

TEST(ResolutionRules, LiveFiguresCountEveryRowOnceWhateverTheRowOrder) {
  // Several supplier types mixed, each on both sides: the row order changed
  // the figures while one pair of counters ran across all types.
  const std::vector<M> mixed = {
      Flags("IGS", "N", "N", "", "Y", "N"),     Flags("FMI_TPS", "N", "N", "", "N", "N"),
      Flags("IGS", "Y", "N", "", "Y", "N"),     Flags("Teams", "Y", "Y", "", "Y", "N"),
      Flags("Teams", "N", "Y", "", "Y", "N"),   Flags("Systems", "Y", "N", "N", "Y", "N"),
      Flags("Systems", "N", "N", "Y", "Y", "Y"), Flags("Systems", "N", "N", "Y", "Y", "N"),
      Flags("Systems", "N", "N", "", "Y", "N"), Flags("FMI_TPS", "N", "N", "", "Y", "N"),
      Flags("TPS", "N", "N", "", "Y", "N"),     Flags("IGS", "N", "N", "", "Y", "N"),
  };
  struct Case {
    const char* label;
    std::vector<M> rows;
    std::string requestType;
  } cases[] = {
      {"mixed types", mixed, ""},
      {"one type", {mixed[0], mixed[2], mixed[11]}, "IGS"},
      {"teams asked for", {mixed[3], mixed[4]}, "Teams"},
      {"only types not judged", {mixed[8], mixed[10]}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string want = LiveOracle(c.rows, c.requestType);
    std::vector<M> reversed(c.rows.rbegin(), c.rows.rend());
    EXPECT_EQ(Resolution(c.rows, ResolutionRules{}, c.requestType), want);
    EXPECT_EQ(Resolution(reversed, ResolutionRules{}, c.requestType), want);
  }
  // The oracle itself, counted by hand: 10 of the mixed rows are judged, 5 on
  // each side.
  EXPECT_EQ(LiveOracle(mixed, ""), R"({"necessary":5,"notnecessary":5})");
}

// The 2016 box runs one pair of counters across every row and shows on each
// side the value last written to it: the counters only grow, so that value
// is the number of rows on the side, in any order. (A team row under a
// "Teams" request followed by a row of another type would leave the last
// write to the other type; the route's match asks for the request's type,
// so only team rows come back then.)
TEST(ResolutionRules, The2016CountersDoNotDependOnTheRowOrder) {
  const std::vector<M> mixed = {
      Flags("IGS", "N", "N", "", "Y", "N"),     Flags("TPS", "N", "N", "", "N", "N"),
      Flags("IGS", "Y", "N", "", "Y", "N"),     Flags("Teams", "Y", "Y", "", "Y", "N"),
      Flags("Teams", "N", "Y", "", "Y", "N"),   Flags("Systems", "Y", "N", "N", "Y", "N"),
      Flags("Systems", "N", "N", "Y", "Y", "Y"), Flags("Systems", "N", "N", "Y", "Y", "N"),
      Flags("Systems", "N", "N", "", "Y", "N"), Flags("TPS", "N", "N", "", "Y", "Y"),
      Flags("FMI_TPS", "N", "N", "", "Y", "N"), Flags("IGS", "N", "N", "", "Y", "N"),
  };
  const std::vector<M> teams = {mixed[3], mixed[4], mixed[3]};
  struct Case {
    const char* label;
    std::vector<M> rows;
    std::string requestType, want;
  } cases[] = {
      // Judged: IGS 3 (1 ready), Teams 2 (1 ready), Systems 3 (2 ready: the
      // internal one with its SLA, an external one with its contract), TPS
      // 2 (both ready); not judged: a system without the external flag,
      // FMI_TPS.
      {"mixed types", mixed, "", R"({"necessary":4,"notnecessary":6})"},
      {"teams asked for", teams, "Teams", R"({"necessary":0,"notnecessary":3})"},
      {"one side only", {mixed[0], mixed[11]}, "", R"({"necessary":2,"notnecessary":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::size_t> order(c.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Every rotation and its reverse: each row comes last on both sides.
    for (std::size_t k = 0; k < order.size(); ++k) {
      for (bool reverse : {false, true}) {
        std::vector<M> rows;
        for (std::size_t i = 0; i < order.size(); ++i) rows.push_back(c.rows[(i + k) % order.size()]);
        if (reverse) std::reverse(rows.begin(), rows.end());
        EXPECT_EQ(Resolution(rows, Rules2016(), c.requestType), c.want) << k << (reverse ? " reversed" : "");
      }
    }
  }
}

}  // namespace
}  // namespace edition::analysis
