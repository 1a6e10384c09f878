// The "Resolution" box's rules as each edition passes them to the shared
// fold of the raw-record summary boxes.
#include <gtest/gtest.h>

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
      // An internal team and a team judged fine: the 2016 rule counts both as
      // not necessary; live's reversed team counter stands apart.
      {{Row("IGS", true, false), Row("Teams", true, false)},
       R"({"necessary":null,"notnecessary":1})",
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

}  // namespace
}  // namespace edition::analysis
