// The detailed analysis grid at demo size: the run's combination step
// (GridCombinationsOn) and the grid routes of the analysis page and of the
// widget page's copy through the framework's route
// table over an embedded database holding generated raw records, each timed
// against one grouping pass over the same records in the same run.
// Run: detailgrid_bench [raw records, default 5000] [repeats, default 3]
// Built with the project, never run as a test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "measure.h"
#include "acl/testing_store.h"
#include "demogen/demogen.h"
#include "edition/base/base.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "live/run/testload.h"
#include "live/widgets/steps.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using bench::Clock;
using bench::Seconds;

using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

// Both settings are file globals because the test body takes no arguments: main sets them from the
// command line before RUN_ALL_TESTS, and the fixture's test reads them.
std::int64_t gRows = 5000;
int gRepeats = 3;


// Sets up the framework's server in-process over the store of StoreTest, with a logged-in user, so
// that Call goes through routing and the session check's inputs without a network client. Both
// controllers share base_ and through it conn_, the connection the combination step also gets.
class DetailGridBench : public acl::testing::StoreTest {
 protected:
  // StoreTest::SetUp comes first, since conn_ and MakeUser are used below. A failed ASSERT here
  // ends the set-up, and googletest then skips the test body but still runs TearDown.
  void SetUp() override {
    StoreTest::SetUp();
    profile_.Name = "live";
    profile_.LoginRedirect = "/live/acluser/default";
    base_ = std::make_shared<edition::BaseController>(profile_);
    base_->Ctx.Connection = conn_;
    // The random suffix keeps runs at the same time out of each other's folder, which TearDown
    // deletes whole.
    app_ = fs::temp_directory_path() / ("detailgrid-bench-" + toolkit::RandomString(8));
    fs::create_directories(app_);
    base_->Path = app_.string();
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.AppName = "live";
    ASSERT_FALSE(server_->RegisterWithConfig(
        wendle::MakeControllerEntry(std::make_shared<live::OcirAnalysisController>(base_)), "live", cfg));
    ASSERT_FALSE(server_->RegisterWithConfig(
        wendle::MakeControllerEntry(std::make_shared<live::WidgetDuplicateController>(base_)), "live", cfg));
    MakeUser("bench", "pw-bench");
    auto s = acl::Login("bench", "pw-bench");
    ASSERT_FALSE(s.err) << s.err.Text();
    // user_ is the session's key, not the user name: Call sends it as the session cookie, and the
    // two entries below are stored under that same key.
    user_ = toolkit::RandomString(32);
    wendle::SessionTable().Set(user_, "sessionid", Value(s.value));
    wendle::SessionTable().Set(user_, "username", Value("bench"));
  }
  void TearDown() override {
    // The server and the base controller are let go before StoreTest::TearDown, as base_ holds the
    // store's connection.
    server_.reset();
    base_.reset();
    // With an error_code, a folder that cannot be removed raises no exception, and the base
    // class's TearDown still runs.
    std::error_code ec;
    fs::remove_all(app_, ec);
    StoreTest::TearDown();
  }
  // Posts a body to /live/<route> and gives the answer's size; stops on a
  // non-200 answer.
  std::size_t Call(const std::string& route, const std::string& body) {
    const std::string target = "/live/" + route;
    wendle::HttpRequest r;
    r.Method = "POST";
    r.RequestURI = target;
    r.Path = target;
    r.RemoteAddr = "127.0.0.1:5555";
    r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + user_);
    r.Headers.Set("Content-Type", "application/json");
    r.SetBody(body);
    wendle::ResponseWriter w;
    // The request is handed straight to Serve, so the times hold no socket traffic.
    server_->Serve(r, w);
    w.Finish();
    // EXPECT rather than ASSERT, which needs a function returning void: a failure is recorded, the
    // size is still returned and the remaining steps run. The second check is for errors reported
    // in the body of a 200 answer.
    EXPECT_EQ(w.Status(), 200) << route;
    EXPECT_EQ(w.Body().find("\"IsError\":true"), std::string::npos) << route << ": " << w.Body().substr(0, 300);
    return w.Body().size();
  }

  edition::EditionProfile profile_;
  std::shared_ptr<edition::BaseController> base_;
  std::unique_ptr<wendle::Server> server_;
  std::string user_;
  fs::path app_;
};

TEST_F(DetailGridBench, CombinationStepAndGridRoutes) {
  demogen::Options o;
  o.rows = gRows;
  o.seed = 1;
  std::vector<demogen::File> files;
  ASSERT_FALSE(demogen::Generate(o, files));
  std::vector<M> raw = live::run::testing::Rows(files[static_cast<std::size_t>(demogen::Kind::DV)], o.delimiter);
  // The generated files are no longer needed once parsed; raw is likewise emptied before the first
  // timing.
  files.clear();
  // Inserts in calls of at most 2000 records: 5000 would go in as 2000, 2000 and 1000.
  for (std::size_t i = 0; i < raw.size(); i += 2000) {
    std::vector<M> part(raw.begin() + static_cast<std::ptrdiff_t>(i),
                        raw.begin() + static_cast<std::ptrdiff_t>(std::min(raw.size(), i + 2000)));
    ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", part));
  }
  // The distinct receivers in order of first appearance, later sent as the "all receivers" filter.
  std::vector<std::string> countries;
  for (const M& r : raw) {
    const std::string c = r.GetString("receivercountry");
    if (std::find(countries.begin(), countries.end(), c) == countries.end()) countries.push_back(c);
  }
  raw.clear();

  // Baseline: one grouping pass over every raw record.
  toolkit::List stages{Value(M{{"$group", Value(M{{"_id", Value("$receivercountry")},
                                                    {"n", Value(M{{"$sum", Value(std::int64_t{1})}})}})}})};
  // The clock runs until the cursor is read to its end, so the baseline includes fetching the
  // groups and not just starting the aggregation.
  auto b0 = Clock::now();
  auto cur = Raw()->Aggregate(DbName(), "RawOCIRTranche", stages, true);
  ASSERT_FALSE(cur.err) << cur.err.Text();
  M row;
  while (cur.value->Next(row)) {
  }
  cur.value->Close();
  const double base = Seconds(Clock::now() - b0);

  std::printf("raw records %lld; baseline group pass %.3f s\n\n", static_cast<long long>(gRows), base);
  std::printf("%-44s %9s %9s %9s\n", "step", "best s", "x base", "bytes");
  // Prints the fastest of gRepeats runs and its ratio to the baseline: a best of 0.5 s over a base
  // of 0.25 s shows as 2.00. The bytes are those of the last run.
  auto time = [&](const char* name, auto&& body) {
    double best = 1e30;
    std::size_t bytes = 0;
    for (int k = 0; k < gRepeats; ++k) {
      auto t0 = Clock::now();
      bytes = body();
      best = std::min(best, Seconds(Clock::now() - t0));
    }
    std::printf("%-44s %9.3f %9.2f %9zu\n", name, best, base > 0 ? best / base : 0.0, bytes);
  };

  // Each repeat writes collections of its own (the first the ones the
  // routes below read): writing the same documents again is refused.
  int steps = 0;
  time("combination step (15 x 13 collections)", [&] {
    // steps++ compares the old value, but the text uses the new one: the runs get "", "_2", "_3"
    // and so on.
    const std::string suffix = steps++ == 0 ? "" : "_" + std::to_string(steps);
    EXPECT_EQ(live::widgets::GridCombinationsOn(*conn_, "RawOCIRTranche", suffix), "success");
    // This step has no answer body, so its bytes column shows 0.
    return std::size_t{0};
  });
  std::string all = "[";
  // Builds a JSON array such as ["A","B"], with a comma before each name but the first. Names go
  // in unescaped, so they must hold no quote or backslash.
  for (std::size_t i = 0; i < countries.size(); ++i) all += (i ? ",\"" : "\"") + countries[i] + "\"";
  all += "]";
  // JSON members without the outer braces, so that the same view can stand alone or follow a
  // ReceiverCountry member; each caller adds the braces.
  const std::string view = R"("Defaultfilter":["Receiver","Business"],"Firstfilter":"L1","Secondfilter":["BDG","SLA"],"Skip":0,"Take":10)";
  time("processnamesummary default view BP_RCV", [&] { return Call("ociranalysis/processnamesummary", "{" + view + "}"); });
  time("processnamesummary live, all receivers", [&] {
    return Call("ociranalysis/processnamesummary", R"({"ReceiverCountry":)" + all + "," + view + "}");
  });
  time("processnamesummary live L2 x L3,CTR,TEAM", [&] {
    return Call("ociranalysis/processnamesummary",
                R"({"ReceiverCountry":)" + all +
                    R"(,"Firstfilter":"L2","Secondfilter":["L3","CTR","TEAM"],"Sort":[{"field":"CTR","dir":"desc"}],"Skip":0,"Take":10})");
  });
  // The widget page's copy: default view (page cut, then sorted) and the
  // one-pass counter over the raw records.
  time("copy: processnamesummary default view BP_RCV", [&] {
    // The same body as the first ociranalysis call, so the two rows of the table compare directly.
    return Call("widgetduplicate/processnamesummary", "{" + view + "}");
  });
  time("copy: processnamesummary all receivers", [&] {
    return Call("widgetduplicate/processnamesummary", R"({"ReceiverCountry":)" + all + "," + view + "}");
  });
  // The L2 request from above without its Sort member.
  time("copy: processnamesummary L2 x L3,CTR,TEAM", [&] {
    return Call("widgetduplicate/processnamesummary",
                R"({"ReceiverCountry":)" + all +
                    R"(,"Firstfilter":"L2","Secondfilter":["L3","CTR","TEAM"],"Skip":0,"Take":10})");
  });
  // The widest request here: six Secondfilter entries, against two or three in the others.
  time("copy: processnamesummary TEAM x L3..ES", [&] {
    return Call("widgetduplicate/processnamesummary",
                R"({"ReceiverCountry":)" + all +
                    R"(,"Defaultfilter":["Receiver"],"Firstfilter":"TEAM","Secondfilter":["L3","CTR","TPV","TEAM","IS","ES"],"Skip":0,"Take":10})");
  });
  time("processnamesummarybox L1", [&] { return Call("ociranalysis/processnamesummarybox", R"({"Firstfilter":"L1"})"); });
  // Sends no Skip or Take, unlike the grid calls. The last three titles follow the order of
  // Secondfilter.
  time("processnamesummaryexcel L1 x CTR,SLA,IS", [&] {
    return Call("ociranalysis/processnamesummaryexcel",
                R"({"Defaultfilter":["Receiver"],"Firstfilter":"L1","Secondfilter":["CTR","SLA","IS"],)"
                R"("Title":["Receiver","Level 1","Owner","CTR","SLA","IS"]})");
  });
}

}  // namespace

// InitGoogleTest goes first because it takes its own flags out of argv, leaving the record count
// and the repeats at positions 1 and 2.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gRows = std::atoll(argv[1]);
  // At least one repeat: with none, the timing helper would print its starting value of 1e30 as
  // the best time.
  if (argc > 2) gRepeats = std::max(1, std::atoi(argv[2]));
  return RUN_ALL_TESTS();
}
