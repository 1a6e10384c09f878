// The 2016 steps when a read fails (no cursor, or a fetch that fails after
// part of the rows): the step answers the failure and its target keeps what
// it held; nothing is built from part of the rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "2016/generate/stepconnection.h"
#include "2016/generate/summaries.h"
#include "2016/generate/summaries_testdb.h"
#include "faultconn.h"

namespace ed2016::generate {
namespace {

using testing::FteRow;
using testing::M;
using testing::Raw;
using testing::Value;

M CefRow(const char* name) {
  return M{{"regionname", Value("AME")},         {"countryname", Value("KENYA")},
           {"receiverlegalentity", Value("LE")}, {"categoryname", Value("Transaction Banking")},
           {"subgroupname", Value(name)},        {"isactive", Value("Y")},
           {"criticalind", Value("Y")},          {"firmspecificassets", Value("1")}};
}

struct Case {
  const char* step;
  toolkit::Error (*run)(const edition::BaseController&, const ed2016::generate::Into&);
  const char* failing;  // the source whose read fails
  const char* target;
  int after = 1;  // rows handed over before the fetch fails ("$out" hands none)
};

const std::vector<Case> kCases = {
    {"SummaryIntra", &SummaryIntra, "RawOCIRTranche", "SummaryIntra", 0},
    {"CEFFTEResourceNEW/FTE", &CEFFTEResourceNEW, "FTEResource", "CEFFTEResource"},
    {"CEFFTEResourceNEW/raw", &CEFFTEResourceNEW, "RawOCIRTranche", "CEFFTEResource"},
    {"CEFFTEResourceNEW2", &CEFFTEResourceNEW2, "RawOCIRTranche", "CEFFTEResource2"},
    {"CriticalFTEResource", &CriticalFTEResource, "RawOCIRTranche", "CriticalFTEResource"},
    {"PopUpDonut/FTE", &PopUpDonut, "FTEResource", "PopUpDonutFTE"},
    {"PopUpDonut/raw", &PopUpDonut, "RawOCIRTranche", "PopUpDonutFTE"},
    {"PopUpDonutCountry", &PopUpDonutCountry, "RawOCIRTranche", "PopUpDonutFTECountry"},
    {"CEFAssessment", &CEFAssessment, "rawcefreport", "CEFAssessmentChart"},
    {"CEFAssessmentMenu", &CEFAssessmentMenu, "rawcefreport", "CEFAssessmentMenu"},
    {"ComparisonGlobal", &ComparisonGlobal, "RawOCIRTranche", "GlobalComparison"},
};

class FailedRead2016 : public testing::StepDatabase {
 protected:
  void SetUp() override {
    testing::StepDatabase::SetUp();
    Insert("FTEResource", {FteRow("KENYA", "LE-KE", "Ops", 5), FteRow("KENYA", "LE-KE", "Ops", 3),
                           FteRow("KENYA", "LE-KE", "Risk", 1)});
    Insert("RawOCIRTranche", {Raw({}), Raw({{"suppliertype", Value("Teams")}}),
                              Raw({{"functionname", Value("Risk")}, {"psgid", Value("P2")}})});
    Insert("rawcefreport", {CefRow("A"), CefRow("B"), CefRow("C")});
  }
  void TearDown() override {
    detail::WrapConnectionsForTesting(nullptr);
    testing::StepDatabase::TearDown();
  }
  // Every connection the steps open reads through a fault seam with rule.
  void Fail(std::function<void(testsupport::FaultConnection&)> rule) {
    detail::WrapConnectionsForTesting([rule](std::shared_ptr<holdra::IConnection> c) {
      auto f = std::make_shared<testsupport::FaultConnection>(std::move(c));
      rule(*f);
      return std::shared_ptr<holdra::IConnection>(f);
    });
  }
};

TEST_F(FailedRead2016, TheStepAnswersTheFailureAndItsTargetKeepsWhatItHeld) {
  for (const Case& c : kCases) {
    for (bool noCursor : {false, true}) {
      SCOPED_TRACE(std::string(c.step) + (noCursor ? " no cursor" : " failed fetch"));
      (void)s_->DropCollection(kDatabase, c.target);  // may not exist yet
      Insert(c.target, {M{{"kept", Value(1)}}});
      const std::string failing = c.failing;
      const int after = c.after;
      Fail([failing, noCursor, after](testsupport::FaultConnection& f) {
        if (noCursor) {
          f.NoCursor(failing);
        } else {
          f.FailFetchAfter(failing, after);
        }
      });
      toolkit::Error e = c.run(Base(), Into{});
      ASSERT_TRUE(e);
      if (noCursor) {
        EXPECT_EQ(e.Text(), "109. Cursor Not initialized..");
      } else {
        EXPECT_EQ(e.Text(), testsupport::kInjectedFetch);
      }
      const std::vector<M> kept = All(c.target);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(kept[0].GetInt("kept"), 1);
    }
  }
}

// The same steps without a fault write their targets (the seam itself
// changes nothing).
TEST_F(FailedRead2016, WithoutAFaultEveryStepWritesItsTarget) {
  Fail([](testsupport::FaultConnection&) {});
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.step);
    (void)s_->DropCollection(kDatabase, c.target);
    EXPECT_FALSE(c.run(Base(), Into{}));
    EXPECT_FALSE(All(c.target).empty());
  }
}

}  // namespace
}  // namespace ed2016::generate
