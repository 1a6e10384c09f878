// The receiver view's default FTE summary reads four tables of a run one
// after another (the landing rows, the mapped, intra-group and in-entity
// sums). A run that puts its new tables in place between two of those reads
// must not make one answer of two runs: the request sees the run it began
// with, whole, and the next request the new one.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "edition/analysis/kept.h"
#include "edition/engines/run/run.h"
#include "faultconn.h"
#include "live/controllers/receiverview.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/publishguard.h"

namespace {

namespace run = edition::engines::run;
using toolkit::M;
using toolkit::Value;

// One run's rows of the four tables: `n` scales every figure, so that two
// runs answer apart in each of them.
std::vector<std::pair<std::string, M>> RunRows(int n) {
  const double k = n;
  std::vector<std::pair<std::string, M>> rows;
  for (int i = 0; i < n; ++i) {
    const std::string id = "l" + std::to_string(i);
    rows.push_back({"LandingDashboard",
                    M{{"_id", id}, {"suppliertype", "Teams"}, {"cefcritical", "Y"}, {"pfpcritical", "Y"},
                      {"functiontype", "Product"}, {"productfunction", "P" + std::to_string(i)},
                      {"servicefte", 2.0}}});
  }
  rows.push_back({"SummaryFTE", M{{"_id", "s1"}, {"country", "KENYA"}, {"legalentityfull", "Bank A"}, {"fte", 10 * k}}});
  rows.push_back({"SummaryIntra", M{{"_id", "i1"}, {"suppliercountry", "KENYA"}, {"fte", 4 * k}}});
  rows.push_back({"SummaryInentity", M{{"_id", "n1"}, {"receivercountry", "KENYA"}, {"fte", 3 * k}}});
  return rows;
}

class OneRunTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    StartRoutes(nullptr, "/live/receiverview/");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_)));
    user_ = NewSession("pat", "pw-pat");
    Put("FTEResource", M{{"_id", "f1"}, {"country", "KENYA"}, {"legalentity", "Bank A"},
                         {"teamlocationbuilding", "B1"}, {"fte", 12.5}});
    for (const auto& [coll, doc] : RunRows(1)) Put(coll, doc);
  }

  // The summary's figures as text (the envelope's time left out), read
  // afresh: nothing kept from an earlier call.
  std::string Summary() {
    edition::analysis::KeptAnswers::Shared().Clear();
    const Answer a = Call("summaryfteresourcedefault", "{}");
    EXPECT_FALSE(a.IsError()) << a.body;
    return toolkit::JsonString(a.Map().Get("Country"));
  }
};

// The live run's engine puts the four tables in place at its end, started
// (on a thread of its own, as a run is) while the summary is between its
// first run table and its second.
TEST_F(OneRunTest, ARunPublishedBetweenTwoReadsOfARequestWaitsForIt) {
  const std::string before = Summary();

  run::RunPlan plan;
  plan.totalProcess = 3;
  plan.derived = {"LandingDashboard", "SummaryFTE", "SummaryIntra", "SummaryInentity"};
  run::Item build;
  build.number = 1;
  build.name = "Build";
  for (const std::string& d : plan.derived) build.writes.push_back(d + "_temp");
  build.prepare = build.writes;
  run::Item prepare;
  prepare.number = 2;
  prepare.kind = run::ItemKind::SwapPrepare;
  prepare.name = "swap";
  run::Item move = prepare;
  move.number = 3;
  move.kind = run::ItemKind::SwapMove;
  plan.items = {build, prepare, move};
  run::StepTable steps;
  steps["Build"] = [this](const std::vector<std::string>&) {
    for (const auto& [coll, doc] : RunRows(2)) {
      if (Raw()->Save(DbName(), coll + "_temp", doc)) return std::string("failed");
    }
    return std::string("success");
  };
  run::RunEnv env;
  env.db = Raw();
  env.database = DbName();
  env.saveRecord = [](const M&) { return toolkit::Error(); };
  env.print = [](const std::string&) {};
  M rec{{"_id", Value("run")}, {"status", Value(std::int64_t{1})}};

  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  std::atomic<bool> ended{false};
  std::thread runner;
  run::RunResult result;
  faulty->BeforeCursor("SummaryFTE", [&] {
    if (runner.joinable()) return;
    runner = std::thread([&] {
      result = run::Run(plan, steps, env, rec);
      ended = true;
    });
    // On until the run has put its tables in place, or waits to.
    while (!ended && toolkit::PublishGuard::Shared().PublishesWaiting() == 0) std::this_thread::yield();
  });
  edition::analysis::KeptAnswers::Shared().Clear();
  const Answer during = Call("summaryfteresourcedefault", "{}");
  ASSERT_TRUE(runner.joinable()) << "the summary read no SummaryFTE";
  runner.join();
  faulty->Clear();
  ASSERT_FALSE(result.err) << result.err.Text();
  EXPECT_EQ(result.moved, plan.derived);

  const std::string after = Summary();
  ASSERT_NE(before, after);
  ASSERT_FALSE(during.IsError()) << during.body;
  // The request that began with the previous run answers it whole.
  EXPECT_EQ(toolkit::JsonString(during.Map().Get("Country")), before) << "after the run: " << after;
}

}  // namespace
