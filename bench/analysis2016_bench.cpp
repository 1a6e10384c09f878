// The 2016 analysis page's grid, cell detail, FTE, donut and asset routes,
// its summary boxes from the raw records (first ask, kept ask, and their read
// alone and with their fold on one to six threads),
// its validation charts and grids (ValidationRoutes) and its breakdown
// charts, matrices, modals and CEF products (BreakdownRoutes), through the 2016
// route table over an embedded database holding generated
// raw records, each timed against one plain read of every record in the same
// run, with the process's peak memory after each and the resident peak while
// it ran (streamed answers are counted as they are sent, not kept), and the
// resident memory after it (what the route's freed memory left behind).
// Run: analysis2016_bench [raw records, default 100000] [repeats, default 2]
//                         [only: comma-separated texts; the routes whose name holds any]
// Built with the project, never run as a test.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "measure.h"
#include "2016/controllers/ociranalysis.h"
#include "2016/webext/profile.h"
#include "acl/testing_store.h"
#include "catalogue.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/summarybox.h"
#include "toolkit/bytes.h"
#include "edition/base/base.h"
#include "wendle/wendle.h"

namespace {

using bench::Clock;
using bench::Seconds;
using bench::PeakKb;

using toolkit::M;
using toolkit::Value;

std::int64_t gRows = 100000;
int gRepeats = 2;
std::vector<std::string> gOnly;  // empty: every route

// True when the route named name is to be timed.
bool Wanted(std::string_view name) {
  if (gOnly.empty()) return true;
  for (const std::string& t : gOnly) {
    if (name.find(t) != std::string_view::npos) return true;
  }
  return false;
}

constexpr std::string_view kFailed = "\"IsError\":true";

// The process's resident peak is set back to what it holds now, so that the
// next RoutePeakKb tells the peak of what ran in between (false where the
// system cannot).
bool ResetRoutePeak() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// The resident peak since the last ResetRoutePeak, in KiB (-1: unknown).
long RoutePeakKb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

class Analysis2016Bench : public acl::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    profile_ = ed2016::Profile();
    base_ = std::make_shared<edition::BaseController>(profile_);
    base_->Ctx.Connection = conn_;
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.AppName = profile_.Name;
    ASSERT_FALSE(server_->RegisterWithConfig(
        wendle::MakeControllerEntry(std::make_shared<ed2016::OcirAnalysisController>(base_)),
        profile_.Name, cfg));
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
    StoreTest::TearDown();
  }
  // The answer's size; digest_ takes its text up to the envelope's times,
  // which differ run to run (two builds must give the same digests).
  std::size_t Call(const std::string& route, const std::string& body) {
    const std::string target = "/2016/ociranalysis/" + route;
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
    digest_ = kDigestStart;
    if (!w.Streamed()) {
      EXPECT_EQ(w.Body().find(kFailed), std::string::npos)
          << route << ": " << w.Body().substr(0, 300);
      DigestUpToTimes(w.Body());
      return w.Body().size();
    }
    // A streamed body, sent on piece by piece as a connection sends it: only
    // its size and its head are kept, and the failure mark is looked for
    // across the pieces' joins.
    std::size_t bytes = 0;
    std::string head, window, last;
    bool failed = false;
    EXPECT_TRUE(w.Stream()([&](std::string_view piece) {
      bytes += piece.size();
      Digest(last);  // not the last piece: the times are in that one
      last.assign(piece);
      if (head.size() < 300) head.append(piece.substr(0, 300 - head.size()));
      window.append(piece);
      failed = failed || window.find(kFailed) != std::string::npos;
      window.erase(0, window.size() - std::min(window.size(), kFailed.size() - 1));
      return true;
    })) << route;
    EXPECT_FALSE(failed) << route << ": " << head;
    DigestUpToTimes(last);
    return bytes;
  }
  void Digest(std::string_view text) {
    for (const char c : text) digest_ = (digest_ ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  void DigestUpToTimes(std::string_view text) {
    Digest(text.substr(0, text.rfind(",\"StartTime\":")));
  }

  // The catalogue in parts of 5,000 records; `more` adds fields to a part
  // (the first record's number in the catalogue given).
  void Load(void (*more)(analysis2016::Catalogue&, std::int64_t) = nullptr) {
    for (std::int64_t done = 0; done < gRows;) {
      const int n = int(std::min<std::int64_t>(5000, gRows - done));
      analysis2016::Catalogue part = analysis2016::MakeCatalogue(n, 44 + std::uint64_t(done));
      if (more) more(part, done);
      ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", part.rows));
      done += n;
    }
  }
  // The baseline: one plain read of every raw record; prints the header.
  void Baseline() {
    const bool own = ResetRoutePeak();
    auto b0 = Clock::now();
    auto cur = Raw()->Aggregate(DbName(), "RawOCIRTranche", toolkit::List::Make(), true);
    ASSERT_FALSE(cur.err) << cur.err.Text();
    M row;
    std::int64_t read = 0;
    while (cur.value->Next(row)) ++read;
    cur.value->Close();
    base_s_ = Seconds(Clock::now() - b0);
    std::printf("raw records %lld (read %lld); plain read %.3f s; peak %ld KiB, own %ld KiB, "
                "after %ld KiB\n\n",
                static_cast<long long>(gRows), static_cast<long long>(read), base_s_, PeakKb(),
                own ? RoutePeakKb() : -1L, bench::ResidentMiB() * 1024);
    std::printf("%-46s %9s %9s %9s %10s %10s %10s  %s\n", "route", "best s", "x read", "bytes",
                "peak KiB", "own KiB", "after KiB", "answer digest");
  }
  // The best of the repeats of one request, against the baseline; the
  // process's peak so far, the resident peak while this route ran and the
  // resident memory after it.
  // fresh: nothing kept of an earlier ask (the first ask after a change).
  void Time(const char* name, const std::string& route, const std::string& body, bool fresh = false) {
    if (!Wanted(name)) return;
    double best = 1e30;
    std::size_t bytes = 0;
    const bool own = ResetRoutePeak();
    for (int k = 0; k < gRepeats; ++k) {
      if (fresh) edition::analysis::KeptAnswers::Shared().Clear();
      auto t0 = Clock::now();
      bytes = Call(route, body);
      best = std::min(best, Seconds(Clock::now() - t0));
    }
    std::printf("%-46s %9.3f %9.2f %9zu %10ld %10ld %10ld  %016llx\n", name, best,
                base_s_ > 0 ? best / base_s_ : 0.0, bytes, PeakKb(), own ? RoutePeakKb() : -1L,
                bench::ResidentMiB() * 1024, static_cast<unsigned long long>(digest_));
  }

  static constexpr std::uint64_t kDigestStart = 14695981039346656037ull;
  std::uint64_t digest_ = kDigestStart;
  double base_s_ = 0;
  edition::EditionProfile profile_;
  std::shared_ptr<edition::BaseController> base_;
  std::unique_ptr<wendle::Server> server_;
  std::string user_;
};

TEST_F(Analysis2016Bench, GridAndChartRoutes) {
  Load();
  Baseline();
  // The grid the page asks on open: every group of every record.
  Time("grid page's own Receiver,Supplier x L1 x BDG,CTR,SLA", "processnamesummary",
       R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
       R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
       R"("Productfunction":[],"Region":[],"Functiontype":[],"Defaultfilter":["Receiver","Supplier"],)"
       R"("Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"]})");
  Time("grid Receiver x L2 x L3,CTR,SLA", "processnamesummary",
       R"({"Defaultfilter":["Receiver"],"Firstfilter":"L2","Secondfilter":["L3","CTR","SLA"]})");
  Time("grid TEAM x L1,TPV,TEAM", "processnamesummary",
       R"({"Firstfilter":"TEAM","Secondfilter":["L1","TPV","TEAM"]})");
  Time("column list Receiver x L2, first ask", "processnamesummaryfield",
       R"({"Defaultfilter":["Receiver"],"Firstfilter":"L2","Secondfilter":["L3"]})", true);
  Time("column list Receiver x L2, asked again", "processnamesummaryfield",
       R"({"Defaultfilter":["Receiver"],"Firstfilter":"L2","Secondfilter":["L3"]})");
  Time("code flags TEAM", "processnamesummarybox", R"({"Firstfilter":"TEAM"})");
  Time("cell detail L3 of one receiver", "processnamesummarydetail",
       R"({"DetailFilter":{"receivercountry":"UK"},"CountField":"L3"})");
  Time("service fte per product of Cash", "servicefte", R"({"Categoryname":["Cash"]})");
  Time("fte by supplier country", "ftebycountry", "{}");
  // The eight boxes from the raw records, as the page first asks them; the
  // second time as kept.
  const std::string boxes =
      R"({"ReceiverCountry":[],"SupplierCountry":[],"ReceiverLegalEntity":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":"","Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[]})";
  Time("summary boxes, first ask", "getsummarybox", boxes, true);
  Time("summary boxes, asked again", "getsummarybox", boxes);
  Time("summary boxes of one category, first ask", "getsummarybox",
       R"({"Categoryname":["Transaction Banking"],"Suppliertype":""})", true);
  // A receiving country picked in the page's first filter (its whole body).
  Time("summary boxes of one receiving country, first ask", "getsummarybox",
       R"({"ReceiverCountry":["UK"],"SupplierCountry":[],"ReceiverLegalEntity":[],"SupplierLegalEntity":[],)"
       R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":"","Pfpcritical":[],"Cefcritical":[],)"
       R"("Productfunction":[]})", true);
  if (Wanted("summary boxes' rows read")) {
    // What the boxes' read costs without their fold: the projected rows in
    // BSON form, as the route reads them.
    toolkit::List stages = toolkit::List::Make();
    M projection = M::Make();
    for (const char* f : {"receivercountry", "receiverlegalentity", "categoryname_", "subgroupid",
                          "productfunction", "cefcritical", "pfpcritical", "servicefte",
                          "parentprocessname", "supplierlegalentity", "buildingname", "slaid",
                          "iscrefid", "contractid", "contractavailable", "contractresolutioncritical",
                          "contractresolutionlangproofed", "contractmeetspra", "doi", "slainplace",
                          "slaocircompliant", "systemexternalyn", "suppliertype"}) {
      projection.Set(f, Value(1));
    }
    stages.push_back(Value(M{{"$match", Value(M::Make())}}));
    const toolkit::List whole = stages;
    stages.push_back(Value(M{{"$project", Value(projection)}}));
    double best = 1e30;
    for (const toolkit::List* read : std::vector<const toolkit::List*>{&stages, &whole}) {
      best = 1e30;
      std::int64_t n = 0;
      for (int k = 0; k < gRepeats; ++k) {
        auto t0 = Clock::now();
        n = 0;
        edition::analysis::StreamBson(conn_.get(), "RawOCIRTranche", *read,
                                      [&n](toolkit::BsonRef) { ++n; });
        best = std::min(best, Seconds(Clock::now() - t0));
      }
      std::printf("%-46s %9.3f %9.2f %9lld\n",
                  read == &stages ? "summary boxes' rows read, no fold" : "whole rows read as BSON, no fold",
                  best, base_s_ > 0 ? best / base_s_ : 0.0, static_cast<long long>(n));
    }
    // The same read with the boxes' fold, in one pass and on threads (the
    // 2016 rules); the boxes must be the same.
    edition::analysis::ResolutionRules rules;
    rules.sharedCounters = true;
    rules.teamsReversed = false;
    rules.contractType = "TPS";
    rules.contractReversed = false;
    std::string first;
    for (unsigned threads : {1u, 2u, 3u, 4u, 6u}) {
      best = 1e30;
      std::string boxes;
      for (int k = 0; k < gRepeats; ++k) {
        auto t0 = Clock::now();
        edition::analysis::ThreadedSummaryFold fold("", rules, threads);
        edition::analysis::StreamBson(conn_.get(), "RawOCIRTranche", stages,
                                      [&fold](toolkit::BsonRef row) { fold.Add(row); });
        boxes = toolkit::JsonString(Value(fold.Result()));
        best = std::min(best, Seconds(Clock::now() - t0));
      }
      if (first.empty()) first = boxes;
      EXPECT_EQ(boxes, first) << threads << " threads";
      std::printf("summary boxes' rows read and folded, %u thread%s %*s %9.3f %9.2f\n", threads,
                  threads == 1 ? " " : "s", 5, "", best, base_s_ > 0 ? best / base_s_ : 0.0);
    }
  }
  Time("donut services", "getdonutservices", "{}");
  Time("assets utilised", "getassetsutilized", "{}");
}

// The validation charts and grids, which group the raw records on each
// request, over the same records with their validation fields.
TEST_F(Analysis2016Bench, ValidationRoutes) {
  Load([](analysis2016::Catalogue& part, std::int64_t done) {
    // The validation fields: one service group in about four records, and
    // the statuses of the extracts.
    const char* statuses[] = {"V", "E", "C", "I", "", "v"};
    for (std::size_t i = 0; i < part.rows.size(); ++i) {
      const std::int64_t k = done + std::int64_t(i);
      part.rows[i].Set("psgid", Value("PSG" + std::to_string(k / 4)));
      part.rows[i].Set("status", Value(statuses[(k / 4) % 6]));
      part.rows[i].Set("pfpprocessowner", Value("Owner " + std::to_string(k % 7)));
    }
  });
  Baseline();
  Time("worstvalidated validated, one country", "worstvalidated",
       R"({"WorstType":"validated","ReceiverCountry":["UK"]})");
  Time("worstvalidated businness, one category", "worstvalidated",
       R"({"WorstType":"businnessvalidated","Categoryname":["Cash"]})");
  Time("comparisonregion validated", "comparisonregion", R"({"WorstType":"validated"})");
  Time("percentvalidated validated, one country", "percentvalidated",
       R"({"WorstType":"validated","ReceiverCountry":["KENYA"]})");
  Time("popupnewbar validated", "popupnewbar", R"({"WorstType":"validated"})");
  Time("dgmappingteam owner", "dgmappingteam", R"({"WorstType":"ownervalidated"})");
  Time("dgvalidatedcountry validated", "dgvalidatedcountry",
       R"({"WorstType":"countrybusinnessvalidated"})");
}

// The breakdown charts, supplier-type matrices, drill-down modals and CEF
// products, which group the raw records on each request.
TEST_F(Analysis2016Bench, BreakdownRoutes) {
  Load([](analysis2016::Catalogue& part, std::int64_t) {
    for (std::size_t i = 0; i < part.rows.size(); ++i) {
      part.rows[i].Set("doi", Value(i % 3 ? "N" : "Y"));
      if (i % 4 == 0) part.rows[i].Set("categoryname_", Value("Retail Products"));
      part.rows[i].Set("subgroupid", Value(std::int64_t(i % 9)));
    }
  });
  Baseline();
  Time("supplier types", "suppliertype", "{}");
  Time("supplier countries", "suppliercountries", "{}");
  Time("headline figures", "summary", "{}");
  Time("receiver category by product", "receivercategoryproduct", R"({"Categoryname":["Cash"]})");
  Time("level 1 by supplier country", "levelbycountry", "{}");
  Time("detail chart", "getdetailchart", "{}");
  Time("process matrix, level 1", "processnamesuppliertype", "{}");
  Time("process matrix, level 3, one country", "processnamesuppliertype",
       R"({"ReceiverCountry":"UK","LevelProcess":"bylevel3"})");
  Time("process matrix, contracts", "processnamesuppliertype", R"({"LevelProcess":"bylevel6"})");
  Time("supplier-name matrix", "suppliernamesuppliertype", "{}");
  Time("modal process names, one parent", "modalprocessname", R"({"Parentprocessname":"P1"})");
  Time("modal third level, all", "modalthirdlevel", "{}");
  Time("modal SLAs, all", "modalsla", "{}");
  Time("modal contracts, all", "modalcontract", "{}");
  Time("CEF products", "getproductnamecef", "{}");
  Time("critical providers", "getcriticalprovider", "{}");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gRows = std::atoll(argv[1]);
  if (argc > 2) gRepeats = std::max(1, std::atoi(argv[2]));
  if (argc > 3) {
    const std::string only = argv[3];
    for (std::size_t at = 0; at <= only.size();) {
      const std::size_t end = std::min(only.find(',', at), only.size());
      if (end > at) gOnly.push_back(only.substr(at, end - at));
      at = end + 1;
    }
  }
  return RUN_ALL_TESTS();
}
