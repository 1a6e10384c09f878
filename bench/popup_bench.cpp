// The receiver view's unbounded pop-ups at size: the donut-slice grid
// (getpopupdonut) and the entity pop-up (getpopupentity) with an empty body
// answer every matching report row; each call timed through the framework's
// route table against a plain read of the same collection in the same run,
// with the process's peak memory after each.
// Run: popup_bench [report rows, default 20000] [repeats, default 3]
// Built with the project, never run as a test.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "measure.h"
#include "live/controllers/receiverview.h"
#include "routefixture.h"

namespace {

using bench::Clock;
using bench::Seconds;
using bench::PeakKb;

using toolkit::M;

std::int64_t gRows = 20000;
int gRepeats = 3;


class PopUpBench : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    StartRoutes(nullptr, "/live/receiverview/");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_)));
    user_ = NewSession("bench", "pw-bench");
  }
};

TEST_F(PopUpBench, WholeCollectionAnswers) {
  const char* types[] = {"TPS", "FMI_TPS", "Teams", "IGS"};
  for (std::int64_t i = 0; i < gRows; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "r%08lld", static_cast<long long>(i));
    Put("dataocirtrancereport",
        M{{"_id", id}, {"suppliertype", types[i % 4]}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "KE-1"},
          {"suppliercountry", "INDIA"}, {"supplierlegalentity", "IN-1"}, {"legalcontractsignatory", "SIG"},
          {"barriertype", "No Contract"}, {"slaid", i % 3 ? "S" : ""}, {"contractid", "C"},
          {"teamcostcentre", "CC"}, {"buildingname", "B"}, {"servicedescription", "A service of the bench"},
          {"parentprocessname", "P"}, {"processname", "Q"}, {"doi", i % 2 ? "Y" : "N"}});
  }
  for (int rep = 0; rep < gRepeats; ++rep) {
    auto t0 = Clock::now();
    const std::size_t plain = Docs("dataocirtrancereport").size();
    const double base = Seconds(Clock::now() - t0);
    for (const char* route : {"getpopupdonut", "getpopupentity"}) {
      t0 = Clock::now();
      const Answer a = Call(route, "{}");
      const double took = Seconds(Clock::now() - t0);
      ASSERT_EQ(a.status, 200);
      std::printf("%-15s rows %zu of %zu  %.3fs  x%.2f of a plain read  answer %zu bytes  peak %ld kB\n", route,
                  a.Rows().size(), plain, took, took / base, a.body.size(), PeakKb());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gRows = std::atoll(argv[1]);
  if (argc > 2) gRepeats = std::atoi(argv[2]);
  return RUN_ALL_TESTS();
}
