// The widget page's summary boxes (getwidgetsummarybox of the second route
// set) over the run's summary-box rows, the summary boxes folded from the raw
// records (getsummarybox) and the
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
#include <string>
#include <vector>

#include "measure.h"
#include "chart_fixture.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/scenarios.h"
#include "edition/analysis/summarybox.h"
#include "demogen/demogen.h"
#include "live/run/testload.h"
#include "reports/common.h"
#include "reports/reportjoin.h"
#include "reports/summarybox.h"

namespace {

using bench::Clock;
using bench::Seconds;

using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::int64_t gRows = 5000;
int gRepeats = 3;


// The chart suites' fixture: both route tables and a logged-in visitor.
class SummaryBarrierBench : public chartstest::ChartsTest {
 protected:
  // Posts a body and gives the answer; fails the run on a non-200 answer or
  // an error envelope.
  std::string Post(const std::string& route, const std::string& body) {
    const Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << route;
    EXPECT_EQ(a.body.find("\"IsError\":true"), std::string::npos) << route << ": " << a.body.substr(0, 300);
    return a.body;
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
  // The run's index of the boxes' rows.
  docstore::IndexDef byBox;
  byBox.name = "indexsummarybox";
  byBox.keys = {"key.sbox"};
  ASSERT_FALSE(Raw()->EnsureIndex(DbName(), "dataocirtrancesummarybox", byBox));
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

  // The widget page's summary boxes (second route set) read the run's
  // summary-box rows: against a plain read of those rows.
  const std::int64_t boxRows = Drain("dataocirtrancesummarybox", List{Value(M{{"$match", Value(M::Make())}})});
  const double boxRead = best([&] {
    return static_cast<std::size_t>(Drain("dataocirtrancesummarybox", List{Value(M{{"$match", Value(M::Make())}})}));
  }, nullptr);
  std::printf("-- /live/widgetduplicate/getwidgetsummarybox (summary-box rows %lld, plain read %.4f s)\n",
              static_cast<long long>(boxRows), boxRead);
  auto& kept = edition::analysis::KeptAnswers::Shared();
  for (const char* box : {"UniqueOfSLA", "Level1Process|necessary", "SumOfFTE", "FTE|unnecessary",
                          "DonutIntraGroup|PercentOfNoSLA", "UniqueOfValidated|pendingpercentenriched"}) {
    // The fold over the box's whole rows as maps, as the route read them
    // before it read only the box's fields in BSON form (its match with no
    // filter).
    const std::string base = edition::analysis::SplitWidgetBoxId(box).base;
    List placeholders = List::Make();
    for (std::string_view c : edition::analysis::kPlaceholderCountries) placeholders.push_back(Value(std::string(c)));
    const M before{{"key.sbox", Value(base)}, {"key.active", Value("Y")},
                   {"key.receivercountry", Value(M{{"$nin", Value(placeholders)}})},
                   {"key.suppliercountry", Value(M{{"$nin", Value(placeholders)}})}};
    const double maps = best([&] {
      edition::analysis::WidgetBoxFold f(box, false);
      auto cur = Raw()->Aggregate(DbName(), "dataocirtrancesummarybox",
                                  List{Value(M{{"$match", Value(before)}})}, true);
      if (cur.err) return std::size_t(0);
      M row;
      while (cur.value->Next(row)) f.Add(row);
      cur.value->Close();
      return toolkit::JsonString(f.Result()).size();
    }, nullptr);
    std::printf("%-44s %9.4f %9s %9.2f %9s\n", (std::string(box) + ", all, whole rows as maps").c_str(), maps, "-",
                boxRead > 0 ? maps / boxRead : 0.0, "-");
    // Where the first ask goes: the route's read of the box's fields in BSON
    // form alone, then with the fold on one thread and on a few. The first
    // of the repeats (the collection as the ask before left it) beside the
    // best.
    {
      M match = before;
      match.Set("key.sbox", Value(base));
      List stages{Value(M{{"$match", Value(match)}})};
      if (const auto fields = edition::analysis::WidgetBoxFold(box, false).Fields()) {
        M projection{{"_id", Value(fields->empty() ? 1 : 0)}};
        for (const std::string& f : *fields) projection.Set(f, Value(1));
        stages.push_back(Value(M{{"$project", Value(projection)}}));
      }
      auto pass = [&](unsigned threads, bool fold) {
        edition::analysis::ThreadedWidgetFold f(box, false, threads);
        auto cur = Raw()->Aggregate(DbName(), "dataocirtrancesummarybox", stages, true);
        if (cur.err) return std::size_t(0);
        std::size_t n = 0;
        toolkit::BsonRef row;
        while (cur.value->NextBson(row)) {
          n += row.size;
          if (fold) f.Add(row);
        }
        cur.value->Close();
        if (!fold) return n;
        const auto figure = f.Result();
        return figure ? toolkit::JsonString(*figure).size() : std::size_t(0);
      };
      struct Way {
        const char* name;
        unsigned threads;
        bool fold;
      };
      for (const Way w : {Way{"read alone, BSON", 1, false}, Way{"read + fold, 1 thread", 1, true},
                          Way{"read + fold, 4 threads", 4, true}}) {
        double firstRun = -1;
        const double b = best([&] {
          auto t0 = Clock::now();
          const std::size_t n = pass(w.threads, w.fold);
          if (firstRun < 0) firstRun = Seconds(Clock::now() - t0);
          return n;
        }, nullptr);
        std::printf("%-44s %9.4f %9s %9.2f %9s  (first %.4f s)\n", (std::string(box) + ", all, " + w.name).c_str(),
                    b, "-", boxRead > 0 ? b / boxRead : 0.0, "-", firstRun);
      }
      // The same read straight after a request that reads none of these
      // rows: what a request leaves of the collection in the store.
      double ask = 1e30, afterAsk = 1e30;
      for (int k = 0; k < gRepeats; ++k) {
        auto t0 = Clock::now();
        Post("widgetduplicate/getlistsummarybox", "{}");
        auto t1 = Clock::now();
        pass(1, false);
        ask = std::min(ask, Seconds(t1 - t0));
        afterAsk = std::min(afterAsk, Seconds(Clock::now() - t1));
      }
      std::printf("%-44s %9.4f  (the request %.4f s)\n", (std::string(box) + ", all, read alone after a request").c_str(),
                  afterAsk, ask);
    }
    for (const std::string& scope : {std::string("{"), one.substr(0, one.size() - 1) + ","}) {
      std::size_t bytes = 0;
      const std::string body = scope + R"("BoxType":")" + box + "\"}";
      const std::string name = std::string(box) + (scope == "{" ? ", all" : ", one receiver");
      const double first = best([&] {
        kept.Clear();
        return Post("widgetduplicate/getwidgetsummarybox", body).size();
      }, &bytes);
      std::printf("%-44s %9.4f %9s %9.2f %9zu\n", (name + ", first ask").c_str(), first, "-",
                  boxRead > 0 ? first / boxRead : 0.0, bytes);
      const std::uint64_t hits = kept.Counts().hits;
      const double again = best([&] { return Post("widgetduplicate/getwidgetsummarybox", body).size(); }, &bytes);
      std::printf("%-44s %9.4f %9s %9.2f %9zu  (kept: %llu of %d)\n", (name + ", asked again").c_str(), again, "-",
                  boxRead > 0 ? again / boxRead : 0.0, bytes,
                  static_cast<unsigned long long>(kept.Counts().hits - hits), gRepeats);
    }
  }
  std::printf("\n");

  // The raw-record boxes' first ask (nothing kept), and the fold over the
  // same read taken as maps (as the route read it before) and as BSON.
  {
    M projection = M::Make();
    for (const char* field :
         {"receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction",
          "cefcritical", "pfpcritical", "servicefte", "parentprocessname", "supplierlegalentity",
          "buildingname", "slaid", "iscrefid", "contractid", "contractavailable",
          "contractresolutioncritical", "contractresolutionlangproofed", "contractmeetspra", "doi",
          "slainplace", "slaocircompliant", "systemexternalyn", "suppliertype"}) {
      projection.Set(field, Value(1));
    }
    const List stages{Value(M{{"$match", Value(M{{"active", Value("Y")}})}}),
                      Value(M{{"$project", Value(projection)}})};
    auto fold = [&](bool bson) {
      edition::analysis::RawSummaryFold f("");
      auto cur = Raw()->Aggregate(DbName(), reports::kRawFinal, stages, true);
      EXPECT_FALSE(cur.err);
      if (cur.err) return std::size_t(0);
      if (bson) {
        toolkit::BsonRef row;
        while (cur.value->NextBson(row)) f.Add(row);
      } else {
        M row;
        while (cur.value->Next(row)) f.Add(row);
      }
      cur.value->Close();
      return toolkit::JsonString(Value(f.Result())).size();
    };
    auto drain = [&](bool bson) {
      auto cur = Raw()->Aggregate(DbName(), reports::kRawFinal, stages, true);
      std::size_t n = 0;
      if (cur.err) return n;
      if (bson) {
        toolkit::BsonRef row;
        while (cur.value->NextBson(row)) n += row.size;
      } else {
        M row;
        while (cur.value->Next(row)) n += row.size();
      }
      cur.value->Close();
      return n;
    };
    std::printf("-- the raw-record summary boxes' first fold\n");
    line("the read alone, as maps", true, [&] { return drain(false); });
    line("the read alone, as BSON", true, [&] { return drain(true); });
    line("fold over the rows as maps", true, [&] { return fold(false); });
    line("fold over the rows as BSON", true, [&] { return fold(true); });
    line("getsummarybox, all rows, first ask", true, [&] {
      edition::analysis::KeptAnswers::Shared().Clear();
      return Post("ociranalysis/getsummarybox", "{}").size();
    });
    std::printf("\n");
  }

  for (const char* set : {"ociranalysis", "widgetduplicate"}) {
    const std::string p = std::string(set) + "/";
    std::printf("-- /live/%s\n", set);
    line("getsummarybox, all rows", true, [&] { return Post(p + "getsummarybox", "{}").size(); });
    line(("getsummarybox, receiver " + country).c_str(), true,
         [&] { return Post(p + "getsummarybox", one).size(); });
    line("popupbarrier, first page of 10", false, [&] {
      return Post(p + "popupbarrier", R"({"Skip":0,"Take":10,"Sort":[{"field":"suppliername","dir":"asc"}]})").size();
    });
    line("popupbarrier, No SLA, page 3 of 50", false, [&] {
      return Post(p + "popupbarrier", R"({"Barriertype":"No SLA","Skip":100,"Take":50})").size();
    });
    line(("popupbarrier, receiver " + country + ", all rows").c_str(), false, [&] {
      return Post(p + "popupbarrier",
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
