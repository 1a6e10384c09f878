// The summary boxes folded from the raw records (getsummarybox) and the
// barrier pop-up grid (popupbarrier) at demo size: generated extracts staged,
// the run's report join and summary boxes built in-process, then both routes
// of the OCIR analysis page and of the widget copies called through the
// framework's route table; each timed against a plain pass over the same
// collection in the same run (a one-key grouping of the raw records, a plain
// read of the raw records and of the report rows).
// Run: summarybarrier_bench [raw records, default 5000] [repeats, default 3]
// Built with the project, never run as a test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "acl/testing_store.h"
#include "demogen/demogen.h"
#include "edition/base/base.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "live/run/testload.h"
#include "reports/common.h"
#include "reports/reportjoin.h"
#include "reports/summarybox.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::int64_t gRows = 5000;
int gRepeats = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class SummaryBarrierBench : public acl::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    profile_.Name = "live";
    profile_.LoginRedirect = "/live/acluser/default";
    base_ = std::make_shared<edition::BaseController>(profile_);
    base_->Ctx.Connection = conn_;
    app_ = fs::temp_directory_path() / ("summarybarrier-bench-" + toolkit::RandomString(8));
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
    user_ = toolkit::RandomString(32);
    wendle::SessionTable().Set(user_, "sessionid", Value(s.value));
    wendle::SessionTable().Set(user_, "username", Value("bench"));
  }
  void TearDown() override {
    server_.reset();
    base_.reset();
    std::error_code ec;
    fs::remove_all(app_, ec);
    StoreTest::TearDown();
  }
  // Posts a body and gives the answer; fails the run on a non-200 answer or
  // an error envelope.
  std::string Call(const std::string& route, const std::string& body) {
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
    server_->Serve(r, w);
    w.Finish();
    EXPECT_EQ(w.Status(), 200) << route;
    EXPECT_EQ(w.Body().find("\"IsError\":true"), std::string::npos) << route << ": " << w.Body().substr(0, 300);
    return w.Body();
  }
  // Drains a pipeline; gives the rows read.
  std::int64_t Drain(const std::string& coll, const List& stages) {
    auto cur = Raw()->Aggregate(DbName(), coll, stages, true);
    EXPECT_FALSE(cur.err) << cur.err.Text();
    if (cur.err) return 0;
    std::int64_t n = 0;
    M row;
    while (cur.value->Next(row)) ++n;
    cur.value->Close();
    return n;
  }

  edition::EditionProfile profile_;
  std::shared_ptr<edition::BaseController> base_;
  std::unique_ptr<wendle::Server> server_;
  std::string user_;
  fs::path app_;
};

TEST_F(SummaryBarrierBench, SummaryBoxAndBarrierPopUp) {
  demogen::Options o;
  o.rows = gRows;
  o.seed = 1;
  std::vector<demogen::File> files;
  ASSERT_FALSE(demogen::Generate(o, files));
  std::string country;
  for (const demogen::File& f : files) {
    const std::string coll = live::run::testing::StagingOf(f.kind);
    if (coll.empty()) continue;
    std::vector<M> docs = live::run::testing::Rows(f, o.delimiter);
    if (f.kind == demogen::Kind::DV && !docs.empty()) country = docs.front().GetString("receivercountry");
    for (std::size_t i = 0; i < docs.size(); i += 2000) {
      std::vector<M> part(docs.begin() + static_cast<std::ptrdiff_t>(i),
                          docs.begin() + static_cast<std::ptrdiff_t>(std::min(docs.size(), i + 2000)));
      ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, part));
    }
  }
  files.clear();
  // The run's report programs, then their outputs under the names the routes read.
  auto joined = reports::BuildReportRows(*Raw(), DbName(), toolkit::Time::Now());
  ASSERT_FALSE(joined.err) << joined.err.Text();
  auto boxes = reports::BuildSummaryBoxes(*Raw(), DbName());
  ASSERT_FALSE(boxes.err) << boxes.err.Text();
  auto copyTo = [&](const char* from, const char* to) {
    Drain(from, List{Value(M{{"$match", Value(M::Make())}}), Value(M{{"$out", Value(to)}})});
  };
  copyTo(reports::kRawStaging, reports::kRawFinal);
  copyTo(reports::kReportStaging, "dataocirtrancereport");
  copyTo(reports::kSummaryBoxStaging, "dataocirtrancesummarybox");
  const std::int64_t rawRows = Drain(reports::kRawFinal, List{Value(M{{"$match", Value(M::Make())}})});
  const std::int64_t reportRows = Drain("dataocirtrancereport", List{Value(M{{"$match", Value(M::Make())}})});
  ASSERT_GT(rawRows, 0);
  ASSERT_GT(reportRows, 0);

  auto best = [&](auto&& body, std::size_t* bytes) {
    double b = 1e30;
    for (int k = 0; k < gRepeats; ++k) {
      auto t0 = Clock::now();
      const std::size_t n = body();
      if (bytes) *bytes = n;
      b = std::min(b, Seconds(Clock::now() - t0));
    }
    return b;
  };
  // Baselines: a one-key grouping over the raw records, a plain read of the report rows.
  const double group = best([&] {
    return static_cast<std::size_t>(Drain(reports::kRawFinal,
        List{Value(M{{"$group", Value(M{{"_id", Value("$receivercountry")},
                                        {"n", Value(M{{"$sum", Value(std::int64_t{1})}})}})}})}));
  }, nullptr);
  const double rawRead = best([&] {
    return static_cast<std::size_t>(Drain(reports::kRawFinal, List{Value(M{{"$match", Value(M::Make())}})}));
  }, nullptr);
  const double read = best([&] {
    return static_cast<std::size_t>(Drain("dataocirtrancereport", List{Value(M{{"$match", Value(M::Make())}})}));
  }, nullptr);

  std::printf("raw records %lld, report rows %lld\n", static_cast<long long>(rawRows),
              static_cast<long long>(reportRows));
  std::printf("baselines: raw one-key grouping %.4f s, raw plain read %.4f s, report plain read %.4f s\n\n",
              group, rawRead, read);
  std::printf("%-44s %9s %9s %9s %9s\n", "route (best of repeats)", "best s", "x group", "x read", "bytes");
  // The summary boxes read every matching raw record: against the raw
  // grouping and the raw read; the pop-up against the report read.
  auto line = [&](const char* name, bool raw, auto&& body) {
    std::size_t bytes = 0;
    const double s = best(body, &bytes);
    const double r = raw ? rawRead : read;
    if (raw) {
      std::printf("%-44s %9.4f %9.2f %9.2f %9zu\n", name, s, group > 0 ? s / group : 0.0, r > 0 ? s / r : 0.0, bytes);
    } else {
      std::printf("%-44s %9.4f %9s %9.2f %9zu\n", name, s, "-", r > 0 ? s / r : 0.0, bytes);
    }
  };
  const std::string one = R"({"ReceiverCountry":[")" + country + R"("]})";
  for (const char* set : {"ociranalysis", "widgetduplicate"}) {
    const std::string p = std::string(set) + "/";
    std::printf("-- /live/%s\n", set);
    line("getsummarybox, all rows", true, [&] { return Call(p + "getsummarybox", "{}").size(); });
    line(("getsummarybox, receiver " + country).c_str(), true,
         [&] { return Call(p + "getsummarybox", one).size(); });
    line("popupbarrier, first page of 10", false, [&] {
      return Call(p + "popupbarrier", R"({"Skip":0,"Take":10,"Sort":[{"field":"suppliername","dir":"asc"}]})").size();
    });
    line("popupbarrier, No SLA, page 3 of 50", false, [&] {
      return Call(p + "popupbarrier", R"({"Barriertype":"No SLA","Skip":100,"Take":50})").size();
    });
    line(("popupbarrier, receiver " + country + ", all rows").c_str(), false, [&] {
      return Call(p + "popupbarrier",
                  R"({"ReceiverCountry":[")" + country + R"("],"Skip":0,"Take":)" + std::to_string(reportRows) + "}")
          .size();
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gRows = std::atoll(argv[1]);
  if (argc > 2) gRepeats = std::max(1, std::atoi(argv[2]));
  return RUN_ALL_TESTS();
}
