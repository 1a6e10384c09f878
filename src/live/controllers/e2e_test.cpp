// End to end: demo extracts go through the upload routes over HTTP, are
// imported, and the regeneration run started from the page builds the
// master and widget collections, which are checked against values worked
// out here from the generated rows.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "demogen/demogen.h"
#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "live/controllers/uploadtest.h"
#include "live/run/plan.h"
#include "live/testing/stepdb.h"
#include "live/widgets/steps.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace live {
namespace {

namespace eng = edition::engines;
namespace fs = std::filesystem;

using toolkit::M;
using toolkit::Value;

// One generated service row, column key to field text.
using Row = std::map<std::string, std::string, std::less<>>;

std::vector<std::string> Split(std::string_view line, std::string_view delim) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = line.find(delim, start)) != std::string_view::npos;
       start = at + delim.size()) {
    out.emplace_back(line.substr(start, at - start));
  }
  out.emplace_back(line.substr(start));
  return out;
}

// The data lines of a generated extract under the keys of its header line.
std::vector<Row> ParseRows(const demogen::File& f, std::string_view delim) {
  std::vector<Row> rows;
  std::vector<std::string> header;
  std::string_view text = f.content;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    std::vector<std::string> fields = Split(line, delim);
    if (header.empty()) {
      header = std::move(fields);
      continue;
    }
    Row r;
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) r[header[i]] = fields[i];
    rows.push_back(std::move(r));
  }
  return rows;
}

// The receiver side of a service row as the run rewrites it before the
// master steps read the rows.
void JoinReceiver(Row& r) {
  const std::string c = r["receivercountry"];
  if (c == "DUBAI INT FIN CENTRE (DIFC)" || c == "UNITED ARAB EMIRATES" || c == "SAUDI ARABIA") {
    r["receiverlegalentity"] += " ~ " + c;
    r["receivercountry"] = "UNITED ARAB EMIRATES";
  } else if (c == "NEW YORK") {
    r["receivercountry"] = "UNITED STATES OF AMERICA";
  }
}

bool Placeholder(const std::string& country) {
  return country == "Dummy Country created by Tarvo" || country == "Dummy Country" ||
         country == "Dummy Country Offshore";
}

double Fte(const Row& r) {
  auto it = r.find("servicefte");
  return it == r.end() ? 0 : std::strtod(it->second.c_str(), nullptr);
}

template <typename Get>
std::string KeyOf(const std::vector<std::string>& fields, Get get) {
  std::string k;
  for (const std::string& f : fields) k += get(f) + "\x1f";
  return k;
}

struct Tally {
  std::int64_t count = 0;
  double fte = 0;
};

class UploadRunEndToEndTest : public live::testing::UploadControllerTest {
 protected:
  void SetUp() override {
    // The steps read the live configuration beside the executable; other
    // whole-run and step tests use the same file and hold its lock.
    const fs::path conf(config::ConfigPath("live"));
    lock_ = std::make_unique<live::testing::ConfigLock>();
    ASSERT_TRUE(lock_->held());
    StoreTest::SetUp();

    std::string tmpl = (fs::temp_directory_path() / "upload-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    app_ = tmpl;
    WriteConfig(conf.string());
    fs::create_directories(app_ + "/live/conf");
    WriteConfig(app_ + "/live/conf/app.conf");
    Install(LIVE_E2E_REPORTJOIN_EXE, app_ + "/live/modules/reportjoin/reportvisualitation");
    Install(LIVE_E2E_SUMMARYBOX_EXE, app_ + "/live/modules/summarybox/summarybox");

    profile_.Name = "live";
    profile_.LoginRedirect = "/live/acluser/default";
    profile_.ConnectTimeoutSeconds = 30;
    // The controller's own connection and run body (the live run); only the
    // guard is this test's, so the test can wait for its tasks.
    ServeUpload(app_);

    cookie_ = SignedIn("analyst");
    // Loading data is an administrator's work.
    profile_.DefaultAdminLogin = "analyst";
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
  }
  void TearDown() override {
    UploadControllerTest::TearDown();
    std::error_code ec;
    if (!app_.empty()) fs::remove_all(app_, ec);
    fs::remove(config::ConfigPath("live"), ec);
    lock_.reset();
  }
  void WriteConfig(const std::string& path) {
    std::ofstream(path) << "host=" << db_->Host() << "\ndatabase=" << db_->Database() << "\n";
  }
  static void Install(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
  }

  M Call(const std::string& method, const std::string& body = "",
         const std::string& contentType = "") {
    const Answer a = Send(method, body, contentType, cookie_);
    EXPECT_EQ(a.status, 200) << method << " " << a.body;
    Value v;
    EXPECT_FALSE(toolkit::Unjson(a.body, v)) << method << " " << a.body;
    return v.ToMap();
  }
  M UploadOne(const demogen::File& f, const std::string& delimiter) {
    std::string body = "--NvxB\r\nContent-Disposition: form-data; name=\"delimiter\"\r\n\r\n" +
                       delimiter +
                       "\r\n--NvxB\r\nContent-Disposition: form-data; name=\"UploadFile\"; "
                       "filename=\"" +
                       f.name + "\"\r\nContent-Type: text/plain\r\n\r\n" + f.content +
                       "\r\n--NvxB--\r\n";
    return Call("doupload", body, "multipart/form-data; boundary=NvxB");
  }
  std::vector<M> UploadLog() { return UploadControllerTest::UploadLog(cookie_); }
  std::set<std::string> Collections() {
    auto names = Raw()->CollectionNames(DbName());
    EXPECT_FALSE(names.err);
    return {names.value.begin(), names.value.end()};
  }

  std::unique_ptr<live::testing::ConfigLock> lock_;
  std::string app_;
};

TEST_F(UploadRunEndToEndTest, DemoExtractsThroughUploadImportAndRunBuildTheMasterCollections) {
  demogen::Options o;
  o.rows = 300;
  o.seed = 11;
  std::vector<demogen::File> files;
  ASSERT_FALSE(demogen::Generate(o, files));

  // Upload each extract in its own request, then import each.
  for (const demogen::File& f : files) {
    M up = UploadOne(f, o.delimiter);
    ASSERT_FALSE(IsError(up)) << f.name << " " << up.GetString("Message");
  }
  std::vector<M> logs = UploadLog();
  ASSERT_EQ(logs.size(), files.size());
  for (const M& l : logs) {
    M p = Call("doprocess", "{\"_id\":\"" + l.GetString("_id") + "\"}", "application/json");
    ASSERT_FALSE(IsError(p)) << l.GetString("filename") << " " << p.GetString("Message");
    guard_.JoinAll();
  }
  for (const M& l : UploadLog()) {
    EXPECT_EQ(toolkit::ToInt(l.Get("status")), eng::kUploadDone) << l.GetString("filename");
    EXPECT_EQ(toolkit::ToInt(l.Get("insertedrows")), toolkit::ToInt(l.Get("rows")))
        << l.GetString("filename");
  }

  // Start the run and follow it as the page does.
  M started = Call("dogenerate", "{}", "application/json");
  ASSERT_FALSE(IsError(started)) << started.GetString("Message");
  bool ended = false;
  std::int64_t lastProcessed = 0;
  // A bound so that a stuck run fails the test instead of hanging it.
  for (int i = 0; i < 3000 && !ended; ++i) {
    M active = Call("getactivegenerate");
    ASSERT_FALSE(IsError(active)) << active.GetString("Message");
    if (toolkit::ToInt(active.Get("Total")) == 0) {
      ended = true;
      break;
    }
    M rec = active.Get("Data").ToMap();
    std::int64_t processed = toolkit::ToInt(rec.Get("processed"));
    EXPECT_GE(processed, lastProcessed);
    lastProcessed = processed;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ended) << "the run is still active after the polling bound";
  guard_.JoinAll();

  // (a) The run's record.
  std::vector<M> runs = Docs("GenerateLog");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].GetInt("status"), eng::kGenerateDone);
  EXPECT_EQ(runs[0].GetInt("processed"), 75);
  EXPECT_EQ(runs[0].GetInt("totalprocess"), 75);
  EXPECT_EQ(runs[0].GetString("enddate"), "");  // nothing sets an end date

  // The service rows as the steps saw them.
  std::vector<Row> rows;
  for (const demogen::File& f : files) {
    if (f.kind == demogen::Kind::DV) rows = ParseRows(f, o.delimiter);
  }
  ASSERT_EQ(static_cast<std::int64_t>(rows.size()), o.rows);
  for (Row& r : rows) JoinReceiver(r);
  EXPECT_EQ(Docs("RawOCIRTranche").size(), rows.size());

  // (b) Filter master: the active combinations of twenty fields with their
  // row count, FTE sum and FMI classification.
  {
    const std::vector<std::string> keys = {
        "region", "receivercountry", "receiverlegalentity", "suppliercountry",
        "supplierlegalentity", "categoryname_", "productfunction", "cefcritical", "suppliertype",
        "legalcontractsignatory", "functionname", "parentprocessname", "pfpcritical", "active",
        "suppliername", "functiontype", "Global_Process_Owner", "FMI_CATEGORY_NAME",
        "FMI_Access_Type", "pfpprocessowner"};
    std::map<std::string, Tally> want;
    std::map<std::string, std::string> wantClass;
    std::set<std::string> classes;
    int placeholders = 0;
    for (Row& r : rows) {
      if (r["active"] != "Y") continue;
      placeholders += Placeholder(r["receivercountry"]) || Placeholder(r["suppliercountry"]);
      std::string k = KeyOf(keys, [&](const std::string& f) { return r[f]; });
      want[k].count++;
      want[k].fte += Fte(r);
      bool same = r["receivercountry"] + r["receiverlegalentity"] ==
                  r["suppliercountry"] + r["supplierlegalentity"];
      std::string c;
      if (r["FMI_Access_Type"] == "Direct") c = same ? "Internal Direct" : "Internal Indirect";
      if (r["FMI_Access_Type"] == "Third Party") c = same ? "External Direct" : "External Indirect";
      wantClass[k] = c;
      classes.insert(c);
    }
    ASSERT_FALSE(want.empty());
    // The set exercises the classification and holds placeholder-country
    // rows, which the filter master keeps.
    EXPECT_GE(classes.size(), 2u);
    EXPECT_GT(placeholders, 0);
    std::vector<M> got = Docs("MasterFilter");
    EXPECT_EQ(got.size(), want.size());
    std::set<std::string> seen;
    for (const M& d : got) {
      std::string k = KeyOf(keys, [&](const std::string& f) { return d.GetString(f); });
      auto w = want.find(k);
      ASSERT_NE(w, want.end()) << "unexpected combination " << k;
      EXPECT_TRUE(seen.insert(k).second) << "combination twice: " << k;
      EXPECT_DOUBLE_EQ(d.GetFloat64("count"), static_cast<double>(w->second.count));
      EXPECT_NEAR(d.GetFloat64("fte"), w->second.fte, 1e-4);
      EXPECT_EQ(d.GetString("classification"), wantClass[k]);
    }
  }

  // (b) Global comparison: distinct (supplier type, group id, status,
  // region, receiver country) over all rows, by status.
  {
    std::set<std::string> all, validated, enriched;
    for (Row& r : rows) {
      std::string k = KeyOf({"suppliertype", "psgid", "status", "region", "receivercountry"},
                            [&](const std::string& f) { return r[f]; });
      const std::string& s = r["status"];
      all.insert(k);
      if (s == "V" || s == "E" || s == "C") validated.insert(k);
      if (s == "C") enriched.insert(k);
    }
    ASSERT_FALSE(enriched.empty());
    ASSERT_LT(validated.size(), all.size());
    std::vector<M> got = Docs("GlobalComparison");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(toolkit::ToInt(got[0].Get("all")), static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(toolkit::ToInt(got[0].Get("validated")),
              static_cast<std::int64_t>(validated.size()));
    EXPECT_EQ(toolkit::ToInt(got[0].Get("enriched")), static_cast<std::int64_t>(enriched.size()));
  }

  // (b) Dependency summaries: rows of the kind outside the placeholder
  // countries, active or not, counted and (intra-group) FTE summed per
  // receiver country.
  struct Summary {
    const char* collection;
    const char* kind;
    bool fte;
  };
  for (const Summary& s : {Summary{"SummaryIntra", "IGS", true},
                           Summary{"SummaryExternal", "TPS", false},
                           Summary{"SummaryInentity", "Teams", true}}) {
    SCOPED_TRACE(s.collection);
    std::map<std::string, Tally> want;
    int inactive = 0;
    for (Row& r : rows) {
      if (r["suppliertype"] != s.kind || Placeholder(r["receivercountry"]) ||
          Placeholder(r["suppliercountry"])) {
        continue;
      }
      inactive += r["active"] != "Y";
      want[r["receivercountry"]].count++;
      want[r["receivercountry"]].fte += Fte(r);
    }
    ASSERT_GE(want.size(), 2u);
    EXPECT_GT(inactive, 0);  // inactive rows are summarised too
    std::map<std::string, Tally> got;
    for (const M& d : Docs(s.collection)) {
      EXPECT_EQ(d.GetString("suppliertype"), s.kind);
      EXPECT_EQ(d.Has("fte"), s.fte);
      got[d.GetString("receivercountry")].count += toolkit::ToInt(d.Get("count"));
      got[d.GetString("receivercountry")].fte += d.GetFloat64("fte");
    }
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [country, w] : want) {
      ASSERT_EQ(got.count(country), 1u) << country;
      EXPECT_EQ(got[country].count, w.count) << country;
      if (s.fte) {
        EXPECT_NEAR(got[country].fte, w.fte, 1e-4) << country;
      }
    }
  }

  // (c) Every collection the widget and report-table steps write is in place
  // under its final name and holds documents.
  generate::StepTable widgetSteps;
  widgets::AddWidgetSteps(widgetSteps);
  std::set<std::string> written;
  for (const auto& item : run::LivePlan().items) {
    if (item.kind != eng::run::ItemKind::Step || !widgetSteps.count(item.name)) continue;
    for (const std::string& w : item.writes) {
      const std::string suffix = "_temp";
      ASSERT_GT(w.size(), suffix.size());
      ASSERT_EQ(w.substr(w.size() - suffix.size()), suffix) << w;
      written.insert(w.substr(0, w.size() - suffix.size()));
    }
  }
  EXPECT_GE(written.size(), widgetSteps.size());
  std::set<std::string> present = Collections();
  for (const std::string& c : written) {
    EXPECT_TRUE(present.count(c)) << c << " missing";
    EXPECT_FALSE(present.count(c + "_temp")) << c << "_temp left behind";
    EXPECT_GT(Raw()->Count(DbName(), c, M()).value, 0) << c << " is empty";
  }
}

}  // namespace
}  // namespace live
