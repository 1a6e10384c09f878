// The control-verification, status, PDF, scenario and widget-analysis routes
// of the 2016 edition through the framework's route table, with the bodies
// they share with live run once under each edition's profile: the filter
// lists and grids against folds over the fixture, the answers without a
// cursor, saved objects and their owners, the status grid's paging and its
// failure forms, the exports read back with openpyxl, the PDFs with
// pdftotext, the scenario grid and workbook, the summary boxes and the
// templates. Dates follow the server's zone, set to Asia/Singapore.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/regulatoryreporting.h"
#include "2016/controllers/reportcontrolverification.h"
#include "2016/controllers/reportpdf.h"
#include "2016/controllers/rptpdfregulator.h"
#include "2016/controllers/rptpdfstatus.h"
#include "2016/controllers/scenarios.h"
#include "2016/controllers/statusreporting.h"
#include "2016/controllers/widgetanalysis.h"
#include "2016/webext/profile.h"
#include "child.h"
#include "config/config.h"
#include "edition/helper/dates.h"
#include "edition/routes/owned.h"
#include "faultconn.h"
#include "live/controllers/regulatoryreporting.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/reportpdf.h"
#include "live/controllers/rptpdfregulator.h"
#include "live/controllers/rptpdfstatus.h"
#include "live/controllers/scenarios.h"
#include "live/controllers/statusreporting.h"
#include "live/controllers/widgetanalysis.h"
#include "live/webext/profile.h"
#include "pdfread.h"
#include "routefixture.h"
#include "smtp_fixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace {

namespace fs = std::filesystem;
using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;

const std::vector<std::string> kDummies = {"Dummy Country created by Tarvo", "Dummy Country",
                                           "Dummy Country Offshore"};
bool IsDummy(const std::string& c) {
  return std::find(kDummies.begin(), kDummies.end(), c) != kDummies.end();
}

// ---- fixture records ----

struct Ymd {
  int y, m, d;
};
struct Cef {
  std::string country, le, cat, product, ceo;
  std::optional<Ymd> last;  // nullopt: stored as the text "NULL"
  std::optional<Ymd> next;  // nullopt: absent
};

// Midday in Singapore (04:00 UTC), so that the local and UTC days agree.
Time Day(int y, int m, int d) { return Time::FromCivil(y, m, d, 4); }
Time Day(const Ymd& t) { return Day(t.y, t.m, t.d); }

std::vector<Cef> CefFixture() {
  std::vector<Cef> out;
  const char* countries[] = {"SINGAPORE", "KENYA", "INDIA", "UGANDA"};
  const char* cats[] = {"Retail", "TB", "Markets"};
  const char* products[] = {"Payments", "Lending", "Cards"};
  for (int i = 0; i < 16; ++i) {
    Cef c;
    c.country = countries[i % 4];
    c.le = c.country + " LE" + std::to_string(i % 3);
    c.cat = cats[i % 3];
    c.product = products[(i / 3) % 3];
    c.ceo = "ceo" + std::to_string(i);
    if (i % 5 != 4) c.last = Ymd{2016, 1 + i % 12, 15 + i % 14};
    if (i % 7 != 6) c.next = Ymd{2016 + i % 12, 1 + i % 12, 3};
    out.push_back(c);
  }
  // The month step lets 31 January run into March.
  out.push_back({"INDIA", "INDIA LE9", "TB", "Cards", "ceo-last", Ymd{2016, 1, 31}, Ymd{2030, 1, 1}});
  // A next assessment still ahead.
  out.push_back({"KENYA", "KENYA LE7", "Retail", "Payments", "ceo-ahead", Ymd{2099, 6, 10}, Ymd{2030, 1, 1}});
  return out;
}

struct Barrier {
  std::string rc, sc, rle, sle, cat, type, product, desc, barrier;
};

std::vector<Barrier> BarrierFixture() {
  std::vector<Barrier> out;
  const char* rcs[] = {"SINGAPORE", "KENYA", "Dummy Country", "INDIA", "INDONESIA"};
  const char* scs[] = {"INDIA", "SINGAPORE", "Dummy Country Offshore", "UNITED KINGDOM"};
  const char* types[] = {"TPS", "IGS", "Systems", "FMI_TPS"};
  const char* cats[] = {"Retail", "TB", "Cash"};
  for (int i = 0; i < 48; ++i) {
    Barrier b;
    b.rc = rcs[i % 5];
    b.sc = scs[(i / 5) % 4];
    b.rle = b.rc + " LE" + std::to_string(i % 2);
    b.sle = b.sc + " SLE" + std::to_string(i % 3);
    b.cat = cats[i % 3];
    b.type = types[(i / 2) % 4];
    b.product = "P" + std::to_string(i % 4);
    b.desc = "service " + std::to_string(i);
    b.barrier = i % 2 ? "Legal" : "Operational";
    out.push_back(b);
  }
  return out;
}

// ---- the fixture ----

class Reports2016Test : public testsupport::RouteTest,
                        public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ::setenv("TZ", "Asia/Singapore", 1);
    ::tzset();
    StoreTest::SetUp();
    edition_ = GetParam();
    StartEditionRoutes(Is2016() ? ed2016::Profile() : live::Profile(), nullptr, "/" + edition_ + "/");
    // The base folder is the executable's, as an installation keeps it: the
    // exports, PDFs and the mail's attachments share one tree.
    app_ = fs::path(config::Wd()).parent_path();
    fs::remove_all(app_ / edition_);
    fs::create_directories(app_ / edition_ / "assets" / "img");
    fs::copy_file(std::string(SITE_DIR) + "live/assets/img/logo-tavernix.png",
                  app_ / edition_ / "assets" / "img" / "logo-tavernix.png");
    // The PDF folder ships with the installation.
    fs::create_directories(app_ / edition_ / "assets" / "temp" / "pdf");
    base_->Path = app_.string() + "/";
    faulty_ = std::make_shared<testsupport::FaultConnection>(base_->Ctx.Connection);
    base_->Ctx.Connection = faulty_;
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = std::string(BUILD_SITE_DIR) + edition_ + "/views/";
    cfg.LayoutTemplate = "_layout.html";
    if (Is2016()) {
      Register(std::make_shared<ed2016::ReportControlVerificationController>(base_), cfg);
      Register(std::make_shared<ed2016::StatusReportingController>(base_), cfg);
      Register(std::make_shared<ed2016::RegulatoryReportingController>(base_), cfg);
      Register(std::make_shared<ed2016::ReportPDFController>(base_), cfg);
      Register(std::make_shared<ed2016::RptPDFRegulatorController>(base_), cfg);
      Register(std::make_shared<ed2016::RptPDFStatusController>(base_), cfg);
      Register(std::make_shared<ed2016::ScenariosController>(base_), cfg);
      Register(std::make_shared<ed2016::WidgetAnalysisController>(base_), cfg);
    } else {
      Register(std::make_shared<live::ReportControlVerificationController>(base_), cfg);
      Register(std::make_shared<live::StatusReportingController>(base_), cfg);
      Register(std::make_shared<live::RegulatoryReportingController>(base_), cfg);
      Register(std::make_shared<live::ReportPDFController>(base_), cfg);
      Register(std::make_shared<live::RptPDFRegulatorController>(base_), cfg);
      Register(std::make_shared<live::RptPDFStatusController>(base_), cfg);
      Register(std::make_shared<live::ScenariosController>(base_), cfg);
      Register(std::make_shared<live::WidgetAnalysisController>(base_), cfg);
    }
    user_ = NewSession("pat", "pw-pat");
    PutFixture();
  }

  void TearDown() override {
    std::error_code ec;
    fs::remove_all(app_ / edition_, ec);
    RouteTest::TearDown();
  }

  // The edition's configuration file beside the executable.
  void WriteConfig(const std::string& text) {
    fs::create_directories(app_ / edition_ / "conf");
    std::ofstream(app_ / edition_ / "conf" / "app.conf") << text;
  }

  bool Is2016() const { return edition_ == "2016"; }
  std::string Tps() const { return Is2016() ? "TPS" : "FMI_TPS"; }

  void Put(const std::string& coll, const M& doc) { ASSERT_FALSE(Raw()->Save(DbName(), coll, doc)); }

  void PutFixture() {
    int n = 0;
    for (const Cef& c : CefFixture()) {
      M d{{"_id", Value(toolkit::ObjectId::New())},
          {"countryname", Value(c.country)},
          {"receiverlegalentity", Value(c.le)},
          {"categoryname", Value(c.cat)},
          {"subgroupname", Value(c.product)},
          {"subgroupid", Value(std::int32_t(++n))},
          {"ceo", Value(c.ceo)},
          {"ceoemail", Value(c.ceo + "@example.com")},
          {"function_head", Value("head" + std::to_string(n))},
          {"delegate", Value("delegate" + std::to_string(n))},
          {"lastcefassmtdate", c.last ? Value(Day(*c.last)) : Value("NULL")}};
      if (c.next) d.Set("nextcefassmtdate", Value(Day(*c.next)));
      Put("datacefreport", d);
    }
    Put("settingassessmentdate", M{{"_id", Value(1)}, {"countryname", Value("ALL")},
                                   {"basedofrecurrence", Value("01-01-2016")},
                                   {"recurrencepattern", Value(6)}});
    Put("settingassessmentdate", M{{"_id", Value(2)}, {"countryname", Value("KENYA")},
                                   {"basedofrecurrence", Value("lastcefassmtdate")},
                                   {"recurrencepattern", Value(12)}});
    Put("settingassessmentdate", M{{"_id", Value(3)}, {"countryname", Value("INDIA")},
                                   {"basedofrecurrence", Value("lastcefassmtdate")},
                                   {"recurrencepattern", Value("1")}});
    Put("datacefreport-listlastcef", M{{"_id", Value("a")}, {"n", Value(1)}});
    Put("datacefreport-listlastcef", M{{"_id", Value("b")}, {"n", Value(2)}});
    for (const Barrier& b : BarrierFixture()) {
      Put("dataocirtrancereport",
          M{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", Value(b.rc)},
            {"suppliercountry", Value(b.sc)}, {"receiverlegalentity", Value(b.rle)},
            {"supplierlegalentity", Value(b.sle)}, {"categoryname_", Value(b.cat)},
            {"suppliertype", Value(b.type)}, {"productfunction", Value(b.product)},
            {"servicedescription", Value(b.desc)}, {"barriertype", Value(b.barrier)},
            {"status", Value("C")}, {"barrierstartdate", Value(Day(2016, 3, 1))},
            {"numofdays", Value(3)}});
    }
  }

  // The `_id` texts of a list answer.
  static std::vector<std::string> Ids(const List& rows) {
    std::vector<std::string> out;
    for (const Value& r : rows.items()) {
      const Value v = r.ToMap().Get("_id");
      out.push_back(v.IsNil() ? "<null>" : toolkit::ToString(v));
    }
    return out;
  }

  std::string edition_;
  fs::path app_;
  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

INSTANTIATE_TEST_SUITE_P(Editions, Reports2016Test, ::testing::Values("live", "2016"),
                         [](const auto& i) { return "e" + i.param; });

// ---- every route of the 2016 pages answers from its own route ----

TEST(Reports2016Routes, EveryRouteHasItsOwnEntry) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"reportcontrolverification",
       {"default", "getcountry", "getlegalentity", "getbusinessfunction", "getproduct",
        "getdatacontrolverification", "savereportconfig", "getnameconfig", "getlistlastcef",
        "getlistnextcef", "getexcel"}},
      {"statusreporting",
       {"default", "getreceivercountry", "getreceiverlegalentity", "getsuppliercountry",
        "getsupplierlegalentity", "getsuppliertype", "getbusinessfunction", "getproduct",
        "getdatagridstatus", "getexcel"}},
      {"reportpdf", {"reportpdfcontroller", "controlrpt", "sendmail", "writefilehtml", "coktest"}},
      {"rptpdfregulator", {"rptpdfregulatorcontroller", "controlrpt", "sendmail"}},
      {"rptpdfstatus", {"rptpdfstatuscontroller", "controlrpt", "sendmail"}},
      {"scenarios",
       {"default", "savescenarios", "getscenarios", "getdetailsscenarios", "getdatagrid",
        "getsuppliercountry", "getsupplierlegal", "getexcelgrid"}},
      {"widgetanalysis",
       {"default", "savewidgettemplate", "gettemplatename", "getdetailstemplatename",
        "getlistsummarybox", "getwidgetsummarybox", "getlistemail", "getdlname"}},
  };
  std::map<std::string, std::set<std::string>> have;
  auto add = [&](const std::string& controller, const wendle::ControllerEntry& e) {
    for (const wendle::ControllerRoute& r : e.Info->Routes) {
      std::string name = r.Name;
      for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      have[controller].insert(name);
    }
  };
  auto base = std::shared_ptr<edition::BaseController>();
  add("reportcontrolverification",
      wendle::MakeControllerEntry(std::make_shared<ed2016::ReportControlVerificationController>(base)));
  add("statusreporting", wendle::MakeControllerEntry(std::make_shared<ed2016::StatusReportingController>(base)));
  add("reportpdf", wendle::MakeControllerEntry(std::make_shared<ed2016::ReportPDFController>(base)));
  add("rptpdfregulator", wendle::MakeControllerEntry(std::make_shared<ed2016::RptPDFRegulatorController>(base)));
  add("rptpdfstatus", wendle::MakeControllerEntry(std::make_shared<ed2016::RptPDFStatusController>(base)));
  add("scenarios", wendle::MakeControllerEntry(std::make_shared<ed2016::ScenariosController>(base)));
  add("widgetanalysis", wendle::MakeControllerEntry(std::make_shared<ed2016::WidgetAnalysisController>(base)));
  for (const auto& [controller, routes] : table) {
    EXPECT_EQ(have[controller], std::set<std::string>(routes.begin(), routes.end())) << controller;
  }
}

TEST_P(Reports2016Test, EveryRouteIsGatedBySession) {
  for (const std::string route :
       {"reportcontrolverification/getcountry", "reportcontrolverification/getdatacontrolverification",
        "statusreporting/getdatagridstatus", "statusreporting/getexcel", "reportpdf/controlrpt",
        "scenarios/getdatagrid", "scenarios/getexcelgrid", "widgetanalysis/getwidgetsummarybox",
        "widgetanalysis/getlistemail"}) {
    const Answer a = Call(route, "{}", "");
    EXPECT_EQ(a.status, 307) << route;
    EXPECT_EQ(a.location, Is2016() ? "/acluser/default" : "/live/acluser/default") << route;
  }
}

// Each page shows its own heading and controls, and every request its
// scripts make of this page set's routes answers (JSON, not a missing route).
TEST_P(Reports2016Test, PagesRenderTheirOwnContentAndTheirScriptsRequestsAnswer) {
  struct PageCase {
    std::string route, heading, control;
  };
  const std::vector<PageCase> pages = {
      {"reportcontrolverification/default", "<h1>CEF sign-off control verification", "id=\"cv-filters\""},
      {"statusreporting/default", "<h1>Status reporting", "id=\"st-filters\""},
      {"reportpdf/reportpdfcontroller", "<h1>CEF sign-off report (PDF)", "id=\"rp-filters\""},
      {"rptpdfregulator/rptpdfregulatorcontroller", "<h1>Regulatory report (PDF)", "id=\"rp-filters\""},
      {"rptpdfstatus/rptpdfstatuscontroller", "<h1>Status report (PDF)", "id=\"rp-filters\""},
      {"scenarios/default", "<h1>Scenario builder", "id=\"scn-pickers\""},
      {"widgetanalysis/default", "<h1>Widget analysis", "id=\"wa-boxes\""},
  };
  const std::set<std::string> controllers = {"reportcontrolverification", "statusreporting", "reportpdf",
                                             "rptpdfregulator", "rptpdfstatus", "scenarios", "widgetanalysis"};
  const std::regex script(R"(static/js/([a-z0-9-]+\.js))");
  const std::regex request(R"re("([a-z0-9]+)/([a-z0-9]+)")re");
  const std::regex viaRoute(R"re(App\.route\("([a-z0-9]+)",\s*"([a-z0-9]+)"\))re");
  const std::regex pageOpts(R"re(controller:\s*"([a-z0-9]+)",\s*lists:\s*"([a-z0-9]+)")re");
  const std::regex ownMethod(R"re(opts\.controller \+ "/([a-z0-9]+)")re");
  const std::regex listMethod(R"re(method:\s*"([a-z0-9]+)")re");
  for (const PageCase& p : pages) {
    SCOPED_TRACE(p.route);
    const Answer a = Call(p.route, "", "-", "GET");
    ASSERT_EQ(a.status, 200) << a.body.substr(0, 300);
    EXPECT_NE(a.body.find(p.heading), std::string::npos);
    EXPECT_NE(a.body.find(p.control), std::string::npos);
    EXPECT_NE(a.body.find("</html>"), std::string::npos);
    // The page and its own scripts (served from the edition's assets).
    std::string text = a.body;
    for (std::sregex_iterator m(a.body.begin(), a.body.end(), script), end; m != end; ++m) {
      std::ifstream in(std::string(BUILD_SITE_DIR) + edition_ + "/assets/js/" + (*m)[1].str());
      ASSERT_TRUE(in) << (*m)[1].str();
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Routes named whole, through App.route, or (the PDF pages) as the
    // page's controller or list controller with a method.
    std::vector<std::pair<std::string, std::string>> named;
    for (std::sregex_iterator m(text.begin(), text.end(), request), end; m != end; ++m) {
      named.emplace_back((*m)[1].str(), (*m)[2].str());
    }
    for (std::sregex_iterator m(text.begin(), text.end(), viaRoute), end; m != end; ++m) {
      named.emplace_back((*m)[1].str(), (*m)[2].str());
    }
    std::smatch own;
    if (std::regex_search(text, own, pageOpts)) {
      for (std::sregex_iterator m(text.begin(), text.end(), ownMethod), end; m != end; ++m) {
        named.emplace_back(own[1].str(), (*m)[1].str());
      }
      for (std::sregex_iterator m(text.begin(), text.end(), listMethod), end; m != end; ++m) {
        named.emplace_back(own[2].str(), (*m)[1].str());
      }
    }
    // Requests a page's own options switch off.
    const std::vector<std::pair<std::string, std::string>> guards = {
        {"noOwners: true", "getmapper"}, {"noDates: true", "getdategenerate"}};
    std::set<std::string> off;
    for (const auto& [flag, method] : guards) {
      if (a.body.find(flag) != std::string::npos) off.insert(method);
    }
    std::set<std::string> asked;
    for (const auto& [controller, method] : named) {
      if (!controllers.count(controller) || off.count(method)) continue;
      // Writes and mails are not asked here; the pages themselves neither.
      if (method.rfind("save", 0) == 0 || method == "sendmail" || method == "writefilehtml" ||
          method == "coktest" || method == "default" || method.find("controller") != std::string::npos) {
        continue;
      }
      asked.insert(controller + "/" + method);
    }
    EXPECT_FALSE(asked.empty()) << "the page asks for no data";
    for (const std::string& r : asked) {
      const Answer d = Call(r, "{}");
      EXPECT_EQ(d.status, 200) << r << ": " << d.body.substr(0, 200);
      Value parsed;
      EXPECT_FALSE(toolkit::Unjson(d.body, parsed)) << r << ": " << d.body.substr(0, 200);
    }
  }
}

// ---- control verification: lists, grid, saved configurations ----

struct CvPick {
  std::string country, business;
  std::vector<std::string> le, product;
};
bool CvPasses(const Cef& c, const CvPick& p) {
  auto in = [](const std::vector<std::string>& l, const std::string& v) {
    return l.empty() || std::find(l.begin(), l.end(), v) != l.end();
  };
  return (p.country.empty() || p.country == c.country) && (p.business.empty() || p.business == c.cat) &&
         in(p.le, c.le) && in(p.product, c.product);
}

TEST_P(Reports2016Test, ControlVerificationListsMatchTheFold) {
  struct Case {
    std::string route, body;
    CvPick pick;
    std::string Cef::*field;
  };
  const std::vector<Case> cases = {
      {"getcountry", "{}", {}, &Cef::country},
      {"getcountry", R"({"Business":"TB","LegalEntity":[]})", {"", "TB", {}, {}}, &Cef::country},
      {"getlegalentity", R"({"Country":"KENYA"})", {"KENYA", "", {}, {}}, &Cef::le},
      {"getbusinessfunction", R"({"Product":["Cards","Lending"]})", {"", "", {}, {"Cards", "Lending"}},
       &Cef::cat},
      {"getproduct", R"({"country":"INDIA","Business":"TB"})", {"INDIA", "TB", {}, {}}, &Cef::product},
      // The list's own field is no condition of its own list.
      {"getcountry", R"({"Country":"KENYA"})", {}, &Cef::country},
  };
  for (const Case& c : cases) {
    std::set<std::string> want;
    for (const Cef& r : CefFixture()) {
      if (CvPasses(r, c.pick)) want.insert(r.*c.field);
    }
    const Answer a = Call("reportcontrolverification/" + c.route, c.body);
    EXPECT_EQ(Ids(a.Rows()), std::vector<std::string>(want.begin(), want.end())) << c.route << c.body;
  }
}

// The next assessment date of a record, worked out independently: whole
// calendar months added to the civil date, an overflowing day running into
// the next month (timegm normalises) or, clamped (live), stopping at the
// month's last day; printed day-month-year.
std::time_t AddMonths(int y, int m, int d, int months, bool clamped = false) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1 + months;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  const std::time_t first = ::timegm(&tm);
  tm = std::tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m + months;
  tm.tm_mday = 1;
  tm.tm_hour = 12;
  const int monthDays = static_cast<int>((::timegm(&tm) - first) / 86400);
  return first + std::int64_t((clamped ? std::min(d, monthDays) : d) - 1) * 86400;
}
std::string AddMonthsText(int y, int m, int d, int months, bool clamped = false) {
  const std::time_t t = AddMonths(y, m, d, months, clamped);
  std::tm out{};
  ::gmtime_r(&t, &out);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%d", out.tm_mday, out.tm_mon + 1, out.tm_year + 1900);
  return buf;
}

TEST_P(Reports2016Test, ControlVerificationGridMatchesTheFold) {
  const Answer a = Call("reportcontrolverification/getdatacontrolverification", "{}");
  const List rows = a.Rows();
  const std::vector<Cef> fixture = CefFixture();
  ASSERT_EQ(rows.size(), fixture.size()) << a.body;
  const std::time_t now = std::time(nullptr);
  // Live stops a day the month lacks at its end; 2016 runs it on.
  const bool clamped = edition_ == "live";
  for (std::size_t i = 0; i < fixture.size(); ++i) {
    const Cef& c = fixture[i];
    const M row = rows.at(i).ToMap();
    EXPECT_EQ(row.GetString("ceo"), c.ceo);
    std::string next;
    std::time_t nextAt = 0;
    if (c.country == "KENYA" || c.country == "INDIA") {
      if (c.last) {
        const int months = c.country == "KENYA" ? 12 : 1;
        next = AddMonthsText(c.last->y, c.last->m, c.last->d, months, clamped);
        nextAt = AddMonths(c.last->y, c.last->m, c.last->d, months, clamped);
      }
    } else {
      next = AddMonthsText(2016, 1, 1, 6, clamped);
      nextAt = AddMonths(2016, 1, 1, 6, clamped);
    }
    const std::string last = c.last ? AddMonthsText(c.last->y, c.last->m, c.last->d, 0) : "";
    EXPECT_EQ(row.GetString("lastcefassmtdate"), last) << c.ceo;
    EXPECT_EQ(row.GetString("nextcefassmtdate"), next) << c.ceo;
    // Ahead of this moment yesterday (the dates here are days apart from it).
    EXPECT_EQ(row.GetString("status"), !next.empty() && nextAt > now - 86400 ? "true" : "false") << c.ceo;
    if (c.ceo == "ceo-last") {
      EXPECT_EQ(row.GetString("nextcefassmtdate"), clamped ? "29-02-2016" : "02-03-2016");
    }
    if (c.ceo == "ceo-ahead") {
      EXPECT_EQ(row.GetString("status"), "true");
    }
  }
  // No action record for the grid.
  EXPECT_TRUE(Docs("acl_logs", M{{"reference", Value(prefix_ + "reportcontrolverification/getdatacontrolverification")}}).empty());
}

TEST_P(Reports2016Test, ListsWithoutCursorAnswerTheFailureInBothEditions) {
  faulty_->NoCursor("datacefreport");
  faulty_->NoCursor("dataocirtrancereport");
  faulty_->NoCursor("reportconfig");
  faulty_->NoCursor("datacefreport-listlastcef");
  for (const std::string route :
       {"reportcontrolverification/getcountry", "reportcontrolverification/getproduct",
        "reportcontrolverification/getdatacontrolverification", "reportcontrolverification/getnameconfig",
        "reportcontrolverification/getlistlastcef", "statusreporting/getreceivercountry",
        "statusreporting/getsuppliertype", "regulatoryreporting/getreceivercountry"}) {
    // The envelope with the failure, never null or [] that reads as "none".
    const Answer a = Call(route, "{}");
    EXPECT_EQ(a.status, 200) << route;
    EXPECT_TRUE(a.IsError()) << route << " " << a.body;
    EXPECT_EQ(a.Message(), "109. Cursor Not initialized..") << route;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << route;
  }
}

TEST_P(Reports2016Test, SavedConfigurationsStayWithTheirSaver) {
  const std::string other = NewSession("kim", "pw-kim");
  Answer a = Call("reportcontrolverification/savereportconfig",
                  R"({"Submenu":"signoff","Name":"Q3 view","Country":"KENYA"})");
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), "signoffQ3 view");
  // Another user cannot take the name over.
  a = Call("reportcontrolverification/savereportconfig", R"({"Submenu":"signoff","Name":"Q3 view"})", other);
  EXPECT_EQ(a.Message(), "save unsuccess");
  EXPECT_TRUE(a.IsError());  // a refused save is a failure in both editions
  const auto stored = Docs("reportconfig");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].GetString("username"), "pat");
  EXPECT_EQ(stored[0].GetString("Country"), "KENYA");
  EXPECT_EQ(Ids(Call("reportcontrolverification/getnameconfig", "{}").Rows()),
            std::vector<std::string>{"signoffQ3 view"});
  EXPECT_TRUE(Call("reportcontrolverification/getnameconfig", "{}", other).Rows().empty());
  // A key the database cannot store is refused; a write the store failed is
  // answered as the store's failure in both editions.
  a = Call("reportcontrolverification/savereportconfig", R"({"Submenu":"x","Name":"y","$set":1})");
  EXPECT_EQ(a.Message(), "save unsuccess");
  EXPECT_TRUE(a.IsError());  // a refused save is a failure in both editions
  faulty_->FailWrites("reportconfig");
  a = Call("reportcontrolverification/savereportconfig", R"({"Submenu":"x","Name":"z"})");
  EXPECT_EQ(a.Message(), std::string(edition::routes::kSaveStoreFailed) + testsupport::kInjectedWrite);
  EXPECT_TRUE(a.IsError());
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  EXPECT_EQ(Docs("reportconfig").size(), 1u);
}

// A configuration saved with secrets in it: the process log prints it as the
// action log keeps it, masked.
TEST_P(Reports2016Test, SavedConfigurationsReachNoLogWithTheirSecrets) {
  testing::internal::CaptureStdout();
  const Answer a = Call("reportcontrolverification/savereportconfig",
                        R"({"Submenu":"s","Name":"n","Password":"one-secret","inner":{"apikey":"two-secret"},)"
                        R"("authorization":"Bearer three-secret","Link":"https://u:four-secret@host.test/x"})");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_NE(log.find("PAYLOAD"), std::string::npos) << log;
  EXPECT_NE(log.find("*****"), std::string::npos) << log;
  EXPECT_NE(log.find("host.test"), std::string::npos) << log;
  std::string records;
  for (const M& l : Docs("acl_logs")) records += toolkit::JsonString(Value(l));
  for (const char* secret : {"one-secret", "two-secret", "three-secret", "four-secret"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    EXPECT_EQ(records.find(secret), std::string::npos) << secret << " in " << records;
  }
}

TEST_P(Reports2016Test, LastCefListAnswersTheStoredDocuments) {
  EXPECT_EQ(Ids(Call("reportcontrolverification/getlistlastcef", "").Rows()),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Call("reportcontrolverification/getlistnextcef", "").Rows().empty());
}

// ---- status grid ----

TEST_P(Reports2016Test, StatusGridPagesAndSortsAsTheFold) {
  struct Case {
    std::string body;
    bool descending;
    std::size_t skip, take;
  };
  const std::vector<Case> cases = {
      {R"({"Take":5,"Skip":0})", false, 0, 5},
      {R"({"Take":4,"Skip":3,"Sort":[{"field":"Receivercountry","dir":"desc"}]})", true, 3, 4},
      // Only the exact "asc" sorts ascending.
      {R"({"Take":3,"Sort":[{"field":"receivercountry","dir":"ASC"}]})", true, 0, 3},
      {R"({"Skip":500})", false, 500, 0},
  };
  std::vector<std::string> countries;
  for (const Barrier& b : BarrierFixture()) {
    if (!IsDummy(b.rc) && !IsDummy(b.sc)) countries.push_back(b.rc);
  }
  for (const Case& c : cases) {
    const Answer a = Call("statusreporting/getdatagridstatus", c.body);
    ASSERT_FALSE(a.IsError()) << a.body;
    const M data = a.Map().Get("Data").ToMap();
    EXPECT_EQ(data.GetInt("Count"), std::int64_t(countries.size())) << c.body;
    std::vector<std::string> want = countries;
    std::stable_sort(want.begin(), want.end());
    if (c.descending) std::reverse(want.begin(), want.end());
    std::vector<std::string> page;
    for (std::size_t i = c.skip; i < want.size() && (c.take == 0 || i < c.skip + c.take); ++i) {
      page.push_back(want[i]);
    }
    std::vector<std::string> got;
    for (const Value& r : data.Get("Records").AsList()->items()) got.push_back(r.ToMap().GetString("Receivercountry"));
    EXPECT_EQ(got, page) << c.body;
  }
}

TEST_P(Reports2016Test, StatusGridFailureForms) {
  faulty_->FailFetchAfter("dataocirtrancereport", 0);
  const Answer a = Call("statusreporting/getdatagridstatus", R"({"Take":5})");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), testsupport::kInjectedFetch);
  // Both editions: no count beside the failure (2016 answered the count of
  // every match without the page).
  EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
}

// ---- exports ----

// An export read back: the rows of each workbook's sheets (or the first
// sheet) as texts, and the fonts of its data and header cells.
M ReadWorkbook(const std::string& path) {
  const std::string out = path + ".json";
  const std::string script =
      "import json,sys\n"
      "from openpyxl import load_workbook\n"
      "wb=load_workbook(sys.argv[1]); res={'sheets':wb.sheetnames,'books':{}}\n"
      "for ws in wb.worksheets:\n"
      "  rows=[['' if c.value is None else str(c.value) for c in r] for r in ws.iter_rows()]\n"
      "  fonts=[sorted(set('%s/%s'%(c.font.name,c.font.sz) for c in r)) for r in ws.iter_rows()]\n"
      "  res['books'][ws.title]={'rows':rows,'fonts':fonts}\n"
      "json.dump(res, open(sys.argv[2],'w'))\n";
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", script, path, out}, path + ".log");
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0) << testsupport::ReadAll(path + ".log");
  Value v;
  (void)toolkit::Unjson(testsupport::ReadAll(out), v);
  fs::remove(out);
  fs::remove(path + ".log");
  return v.ToMap();
}

std::vector<std::vector<std::string>> SheetRows(const M& wb, const std::string& sheet) {
  std::vector<std::vector<std::string>> out;
  const Value rows = wb.Get("books").ToMap().Get(sheet).ToMap().Get("rows");
  if (!rows.AsList()) return out;
  for (const Value& r : rows.AsList()->items()) {
    std::vector<std::string> cells;
    for (const Value& c : r.AsList()->items()) cells.push_back(toolkit::ToString(c));
    out.push_back(cells);
  }
  return out;
}

TEST_P(Reports2016Test, ExportsLandInTheEditionsFolderAndHoldTheFold) {
  const std::string root = app_.string() + "/" + edition_ + "/assets/temp/";
  // Status: placeholders out, the receiving country as a contained text.
  Answer a = Call("statusreporting/getexcel", R"({"ReceivingCountry":"ind"})");
  ASSERT_EQ(a.Map().Get("Success").AsBool() ? *a.Map().Get("Success").AsBool() : false, true) << a.body;
  std::string file = root + "StatusReporting/" + a.Map().GetString("msg");
  ASSERT_TRUE(fs::exists(file)) << file;
  // A job record in live's database; none in 2016's, whose exports are
  // written within the request.
  EXPECT_EQ(Docs("Job_xls_generation").empty(), Is2016());
  M wb = ReadWorkbook(file);
  auto rows = SheetRows(wb, "Sheet1");
  std::vector<std::vector<std::string>> want = {{"Serial No", "Receiver Country", "Supplier Country",
                                                 "Service Description", "Product", "Service Type",
                                                 "Barrier Type"}};
  for (const Barrier& b : BarrierFixture()) {
    if (IsDummy(b.rc) || IsDummy(b.sc) || b.rc.rfind("IND", 0) != 0) continue;
    want.push_back({std::to_string(want.size()), b.rc + " - " + b.rle, b.sc + " - " + b.sle, b.desc,
                    b.product, b.type, b.barrier});
  }
  EXPECT_EQ(rows, want);
  // Control verification: nine columns, "A-B" countries.
  a = Call("reportcontrolverification/getexcel", R"({"Country":"ken"})");
  file = root + "ControlVerification/" + a.Map().GetString("msg");
  ASSERT_TRUE(fs::exists(file)) << a.body;
  wb = ReadWorkbook(file);
  rows = SheetRows(wb, "Sheet1");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Country", "Business Function", "Product", "Status", "CEO",
                                               "Function Head", "Delegate", "Last Assesment Date",
                                               "Next Assesment Date"}));
  // Every KENYA record, one row each (by CEO): the record's own texts; the
  // status and dates as the grid gives them in live, from the stored dates
  // in 2016 (a stored date as its local stamp, none as the zero date).
  std::map<std::string, M> grid;
  const Answer gridAnswer = Call("reportcontrolverification/getdatacontrolverification", "{}");
  const List gridRows = gridAnswer.Rows();
  for (const Value& v : gridRows.items()) grid[v.ToMap().GetString("ceo")] = v.ToMap();
  const std::time_t now = std::time(nullptr);
  auto stamp = [](const std::optional<Ymd>& d) {
    // A missing date is an empty cell, never year 1.
    return d ? edition::helper::LocalStampZ(Day(*d)) : std::string();
  };
  std::map<std::string, std::vector<std::string>> wantRows, gotRows;
  int n = 0;
  for (const Cef& c : CefFixture()) {
    ++n;
    if (c.country != "KENYA") continue;
    std::vector<std::string> row = {c.country + "-" + c.le, c.cat, c.product};
    if (Is2016()) {
      row.push_back(c.next && Day(*c.next).UnixMilli() / 1000 > now - 86400 ? "true" : "false");
    } else {
      row.push_back(grid[c.ceo].GetString("status"));
    }
    row.insert(row.end(), {c.ceo, "head" + std::to_string(n), "delegate" + std::to_string(n)});
    if (Is2016()) {
      row.push_back(stamp(c.last));
      row.push_back(stamp(c.next));
    } else {
      row.push_back(grid[c.ceo].GetString("lastcefassmtdate"));
      row.push_back(grid[c.ceo].GetString("nextcefassmtdate"));
    }
    wantRows[c.ceo] = row;
  }
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 9u);
    EXPECT_TRUE(gotRows.emplace(rows[i][4], rows[i]).second) << rows[i][4] << " twice";
  }
  EXPECT_EQ(gotRows, wantRows);
}

TEST_P(Reports2016Test, ExportWithoutCursorAnswersTheEditionsForm) {
  faulty_->NoCursor("dataocirtrancereport");
  const Answer a = Call("statusreporting/getexcel", "{}");
  if (Is2016()) {
    EXPECT_EQ(a.body, "null");
  } else {
    EXPECT_EQ(a.Map().GetString("msg"), "109. Cursor Not initialized..") << a.body;
  }
}

// ---- PDFs ----

TEST_P(Reports2016Test, ReportPdfsHoldEveryRowAcrossPages) {
  if (!testsupport::PdfToolsPresent()) GTEST_SKIP() << "poppler-utils missing";
  Answer a = Call("rptpdfstatus/controlrpt", "{}");
  ASSERT_FALSE(a.IsError()) << a.body;
  const std::string name = a.Map().GetString("Data");
  {
    // 2016 names its PDFs with a fixed day, live with the day they were made.
    const std::time_t made = std::time(nullptr);
    std::tm day{};
    localtime_r(&made, &day);
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%d%b%y", &day);
    const std::string stem = std::string("StatusReporting") + (edition_ == "2016" ? "25Sep16" : stamp) + "_";
    EXPECT_EQ(name.rfind(stem, 0), 0u) << name;
  }
  const std::string path = app_.string() + "/" + edition_ + "/assets/temp/pdf/" + name;
  const std::string text = testsupport::PdfText(path);
  EXPECT_NE(text.find("Receiver Country"), std::string::npos);
  {
    // The title names the selection (none: all countries) and the day made.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[32];
    std::strftime(day, sizeof day, "%d %b %Y", &tm);
    const std::string made = day[0] == '0' ? std::string(day + 1) : std::string(day);
    EXPECT_NE(text.find("CEF Sign-Off Status for All Countries as of " + made), std::string::npos) << text;
    EXPECT_EQ(text.find("Singapore"), std::string::npos);
    EXPECT_EQ(testsupport::PdfTitle(path), "StatusReporting" + made);
  }
  for (const Barrier& b : BarrierFixture()) {
    if (IsDummy(b.rc) || IsDummy(b.sc)) continue;
    EXPECT_NE(text.find(b.desc + " "), std::string::npos) << b.desc;
  }
  // The regulatory report keeps the edition's outside-vendor rows only.
  a = Call("rptpdfregulator/controlrpt", "{}");
  ASSERT_FALSE(a.IsError()) << a.body;
  const std::string reg =
      testsupport::PdfText(app_.string() + "/" + edition_ + "/assets/temp/pdf/" + a.Map().GetString("Data"));
  int vendors = 0;
  for (const Barrier& b : BarrierFixture()) {
    if (IsDummy(b.rc) || IsDummy(b.sc)) continue;
    const bool shown = reg.find(b.desc + " ") != std::string::npos;
    EXPECT_EQ(shown, b.type == Tps()) << b.desc;
    vendors += b.type == Tps();
  }
  EXPECT_GT(vendors, 0);
}

// The left edge of the first "Date" word on the first page, in mm.
double DateLeftMm(const std::string& pdf) {
  const std::string html = pdf + ".bbox.html";
  pid_t pid = testsupport::Spawn({"/usr/bin/pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, html},
                                 pdf + ".log");
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  const std::string text = testsupport::ReadAll(html);
  const auto at = text.find(">Date<");
  if (at == std::string::npos) return -1;
  const auto tag = text.rfind("xMin=\"", at);
  return std::stod(text.substr(tag + 6)) * 25.4 / 72.0;
}

TEST_P(Reports2016Test, ControlVerificationPdfUsesTheEditionsMargins) {
  if (!testsupport::PdfToolsPresent()) GTEST_SKIP() << "poppler-utils missing";
  const Answer a = Call("reportpdf/controlrpt", R"({"Country":"KENYA"})");
  ASSERT_FALSE(a.IsError()) << a.body;
  const std::string path = app_.string() + "/" + edition_ + "/assets/temp/pdf/" + a.Map().GetString("Data");
  const std::string text = testsupport::PdfText(path);
  EXPECT_NE(text.find("KENYA"), std::string::npos);
  for (const Cef& c : CefFixture()) {
    if (c.country == "KENYA") {
      EXPECT_NE(text.find(c.ceo + " "), std::string::npos) << c.ceo;
    }
  }
  const double left = DateLeftMm(path);
  // The cell starts at the margin, its text one inset further right.
  if (Is2016()) {
    EXPECT_NEAR(left, 6.0, 0.6);
  } else {
    EXPECT_NEAR(left, 11.0, 0.6);
  }
}

// 2016 draws every cell on one line at the fixed widths, so each row is one
// line high however long its text; live wraps a long text inside its column
// and the row grows with it.
TEST_P(Reports2016Test, ReportPdfRowsWrapLongTextsOnlyInLive) {
  if (!testsupport::PdfToolsPresent()) GTEST_SKIP() << "poppler-utils missing";
  std::string longText;
  for (int i = 1; i <= 8; ++i) longText += (i > 1 ? " Wrapping0" : "Wrapping0") + std::to_string(i);
  toolkit::ObjectId first;
  ASSERT_TRUE(toolkit::ObjectId::FromHex("000000000000000000000001", first));
  // The first row by `_id`, so the fixture's next row follows it on page one.
  Put("dataocirtrancereport",
      M{{"_id", Value(first)}, {"receivercountry", Value("SINGAPORE")}, {"suppliercountry", Value("INDIA")},
        {"receiverlegalentity", Value("SINGAPORE LE0")}, {"supplierlegalentity", Value("INDIA SLE0")},
        {"suppliertype", Value(Tps())}, {"productfunction", Value("P0")},
        {"servicedescription", Value(longText)}, {"barriertype", Value("Legal")}, {"status", Value("C")},
        {"barrierstartdate", Value(Day(2016, 3, 1))}, {"numofdays", Value(3)}});
  const Answer a = Call("rptpdfstatus/controlrpt", "{}");
  ASSERT_FALSE(a.IsError()) << a.body;
  const auto words =
      testsupport::PdfWords(app_.string() + "/" + edition_ + "/assets/temp/pdf/" + a.Map().GetString("Data"));
  double headingBottom = 0;
  for (const auto& w : words)
    if (w.page == 1 && w.text == "Serial") headingBottom = std::max(headingBottom, w.yMax);
  ASSERT_GT(headingBottom, 0);
  // The tops of the serial numbers 1 and 2 (the first column) and of the long text's first word.
  double one = -1, two = -1, text = -1;
  for (const auto& w : words) {
    if (w.page != 1 || w.yMin < headingBottom) continue;
    if (w.xMax < 20 && w.text == "1" && one < 0) one = w.yMin;
    if (w.xMax < 20 && w.text == "2" && two < 0) two = w.yMin;
    if (w.text == "Wrapping01") text = w.yMin;
  }
  ASSERT_GT(one, 0);
  ASSERT_GT(two, one);
  EXPECT_NEAR(text, one, 1.5);
  if (Is2016()) {
    EXPECT_NEAR(two - one, 5.0, 0.3);  // one line of 5 mm
  } else {
    EXPECT_GT(two - one, 7.5);  // two lines or more
  }
}

// 2016's regulatory export checks the session alone, so the framework's
// request line stays in the log; live's full gate leaves it out, as every
// other report route does in both editions.
TEST_P(Reports2016Test, RegulatoryExportKeepsTheRequestLineOnlyIn2016) {
  testing::internal::CaptureStdout();
  const Answer reg = Call("regulatoryreporting/getexcel", "{}");
  const Answer status = Call("statusreporting/getexcel", "{}");
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(reg.Map().GetString("msg").empty()) << reg.body;
  EXPECT_FALSE(status.Map().GetString("msg").empty()) << status.body;
  const std::string line = "/" + edition_ + "/regulatoryreporting/getexcel 127.0.0.1:5555";
  EXPECT_EQ(log.find(line) != std::string::npos, Is2016()) << log;
  EXPECT_EQ(log.find("/statusreporting/getexcel"), std::string::npos) << log;
}

// ---- the report mail ----

TEST_P(Reports2016Test, ReportMailCarriesThePdfAndTheWorkbook) {
  mailtest::SmtpServer smtp;
  ASSERT_TRUE(smtp.Start(mailtest::ServerOptions{})) << smtp.Error();
  WriteConfig("smtpaddress=127.0.0.1\nsmtpport=" + std::to_string(smtp.Port()) +
              "\nsendermail=noreply@example.com\nsendername=OCIR Reports\nmaildomains=example.com\n");
  const Answer pdf = Call("rptpdfstatus/controlrpt", "{}");
  ASSERT_FALSE(pdf.IsError()) << pdf.body;
  const Answer x = Call("statusreporting/getexcel", "{}");
  const std::string workbook = x.Map().GetString("msg");
  ASSERT_FALSE(workbook.empty()) << x.body;
  const M body{{"pdffile", Value(pdf.Map().GetString("Data"))},
               {"excelfolder", Value("StatusReporting")},
               {"excelfile", Value(workbook)},
               {"mailto", Value(List{Value("ana@example.com")})},
               {"mailcc", Value(List{Value("bo@example.com")})},
               {"mailsubject", Value("Status report")},
               {"mailmsg", Value("<p>The status report.</p>")}};
  const Answer a = Call("reportpdf/sendmail", toolkit::JsonString(Value(body)));
  ASSERT_FALSE(a.IsError()) << a.body;
  std::vector<mailtest::Received> got;
  for (int i = 0; i < 100 && got.empty(); ++i) {
    got = smtp.Messages();
    if (got.empty()) ::usleep(50000);
  }
  ASSERT_EQ(got.size(), 1u);
  const mailtest::Received& m = got[0];
  EXPECT_EQ(std::set<std::string>(m.rcpt.begin(), m.rcpt.end()),
            (std::set<std::string>{"ana@example.com", "bo@example.com"}));
  EXPECT_NE(m.One("Subject").find("Status report"), std::string::npos) << m.One("Subject");
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].fileName, pdf.Map().GetString("Data"));
  EXPECT_EQ(m.attachments[0].data.rfind("%PDF", 0), 0u);
  EXPECT_EQ(m.attachments[1].fileName, workbook);
  EXPECT_EQ(m.attachments[1].data.rfind("PK", 0), 0u);

  // The body with some entries replaced (a copy: an M is shared by its copies).
  auto with = [&](std::initializer_list<std::pair<const char*, Value>> changes) {
    M out = M::Make();
    for (const std::string& key : body.Keys()) out.Set(key, body.Get(key));
    for (const auto& [key, v] : changes) out.Set(key, v);
    return toolkit::JsonString(Value(out));
  };
  // A name outside the report folders, and a subject with a line break, send nothing.
  EXPECT_TRUE(Call("reportpdf/sendmail", with({{"pdffile", Value("../../conf/app.conf")}})).IsError());
  const Answer header = Call("reportpdf/sendmail", with({{"mailsubject", Value("Status\r\nBcc: eve@example.com")}}));
  EXPECT_TRUE(header.IsError());
  EXPECT_NE(header.Message().find("line break"), std::string::npos) << header.body;
  ::usleep(200000);
  EXPECT_EQ(smtp.Messages().size(), 1u);

  // Names given with a path: 2016 takes each one's last element (the same
  // two files go out), live refuses them.
  const Answer p = Call("reportpdf/sendmail", with({{"pdffile", Value("reports/pdf/" + pdf.Map().GetString("Data"))},
                                                    {"excelfolder", Value("temp/StatusReporting/")},
                                                    {"excelfile", Value("../" + workbook)}}));
  EXPECT_EQ(p.IsError(), !Is2016()) << p.body;
  for (int i = 0; i < 100 && Is2016() && smtp.Messages().size() < 2; ++i) ::usleep(50000);
  ::usleep(200000);
  got = smtp.Messages();
  ASSERT_EQ(got.size(), Is2016() ? 2u : 1u);
  if (Is2016()) {
    ASSERT_EQ(got[1].attachments.size(), 2u);
    EXPECT_EQ(got[1].attachments[0].fileName, pdf.Map().GetString("Data"));
    EXPECT_EQ(got[1].attachments[1].fileName, workbook);
  }
}

// ---- scenarios ----

struct RawRow {
  std::string rc, sc, type, vendor, contract;
};
std::vector<RawRow> RawFixture() {
  return {{"KENYA", "INDIA", "TPS", "V1", "C1"},      {"KENYA", "INDIA", "TPS", "V1", "C1"},
          {"KENYA", "UGANDA", "TPS", "V2", "C2"},     {"INDIA", "KENYA", "FMI_TPS", "V3", "C3"},
          {"INDIA", "KENYA", "Systems", "", "C4"},    {"Dummy Country", "INDIA", "TPS", "V9", "C9"},
          {"UGANDA", "KENYA", "IGS", "", ""},         {"KENYA", "KENYA", "FMI_TPS", "V4", "C5"}};
}

TEST_P(Reports2016Test, ScenarioVendorGridUsesTheEditionsSupplierType) {
  for (const RawRow& r : RawFixture()) {
    Put("RawOCIRTranche", M{{"_id", Value(toolkit::ObjectId::New())}, {"active", Value("Y")},
                            {"receivercountry", Value(r.rc)}, {"suppliercountry", Value(r.sc)},
                            {"suppliertype", Value(r.type)}, {"vendorid", Value(r.vendor)},
                            {"contractid", Value(r.contract)}, {"supplierlegalentity", Value(r.sc + " LE")}});
  }
  const Answer a = Call("scenarios/getdatagrid", R"({"Flag":"tpv"})");
  ASSERT_FALSE(a.IsError()) << a.body;
  std::set<std::string> want, got;
  for (const RawRow& r : RawFixture()) {
    if (r.type == Tps() && !IsDummy(r.rc) && !IsDummy(r.sc)) want.insert(r.vendor + "|" + r.contract);
  }
  for (const Value& v : a.Map().Get("Data").AsList()->items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    got.insert(id.GetString("vendorid") + "|" + id.GetString("contractid"));
  }
  EXPECT_EQ(got, want);
  // A body that does not decode: answered at once in live; read on in 2016,
  // with the failure kept.
  const Answer bad = Call("scenarios/getdatagrid", "{not json");
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.Map().Get("Data").AsList() != nullptr, Is2016()) << bad.body;

  if (!Is2016()) return;
  // Two vendors whose key texts run together into one text ("V9" + "XLE"
  // and "V9X" + "LE"): the workbook tells a sheet's rows apart by their key
  // fields kept apart, so each keeps its own row.
  for (const auto& [vendor, le] : {std::pair{"V9", "XLE"}, std::pair{"V9X", "LE"}}) {
    Put("RawOCIRTranche", M{{"_id", Value(toolkit::ObjectId::New())}, {"active", Value("Y")},
                            {"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")},
                            {"suppliertype", Value("TPS")}, {"vendorid", Value(vendor)},
                            {"contractid", Value("C7")}, {"supplierlegalentity", Value(le)}});
  }
  // The workbook of the 2016 edition is made from the raw records.
  const Answer x = Call("scenarios/getexcelgrid", "{}");
  ASSERT_EQ(x.Map().Get("Success").AsBool() != nullptr, true) << x.body;
  const std::string file = config::Wd() + "2016/assets/temp/ScenariosGrid/" + x.Map().GetString("msg");
  ASSERT_TRUE(fs::exists(file)) << x.body;
  const M wb = ReadWorkbook(file);
  const Value sheetsValue = wb.Get("sheets");
  const List* sheets = sheetsValue.AsList();
  ASSERT_TRUE(sheets);
  EXPECT_EQ(sheets->size(), 12u);
  std::string vendorSheet;
  for (const Value& s : sheets->items()) {
    if (toolkit::ToString(s).find("Third Party") != std::string::npos) vendorSheet = toolkit::ToString(s);
  }
  ASSERT_FALSE(vendorSheet.empty());
  // Vendor, supplier legal entity, service type, contract.
  const auto vendorRows = SheetRows(wb, vendorSheet);
  ASSERT_EQ(vendorRows.size(), want.size() + 3) << vendorSheet;
  EXPECT_EQ(vendorRows[0], (std::vector<std::string>{"External Vendor ID", "Supplier Legal Entity", "Service Type",
                                                     "Contracts"}));
  std::set<std::string> rows, wantRows;
  for (const RawRow& r : RawFixture()) {
    if (r.type == Tps() && !IsDummy(r.rc) && !IsDummy(r.sc)) wantRows.insert(r.vendor + "|" + r.sc + " LE||" + r.contract);
  }
  for (std::size_t i = 1; i < vendorRows.size(); ++i) {
    ASSERT_EQ(vendorRows[i].size(), 4u);
    rows.insert(vendorRows[i][0] + "|" + vendorRows[i][1] + "|" + vendorRows[i][2] + "|" + vendorRows[i][3]);
  }
  wantRows.insert("V9|XLE||C7");
  wantRows.insert("V9X|LE||C7");
  EXPECT_EQ(rows, wantRows);
  const Value fonts = wb.Get("books").ToMap().Get(vendorSheet).ToMap().Get("fonts");
  ASSERT_GE(fonts.AsList()->size(), 2u);
  EXPECT_EQ(toolkit::ToString(fonts.AsList()->at(1).AsList()->at(0)), "Arial/9.0");
}

// ---- saved scenarios and widget templates ----

TEST_P(Reports2016Test, SavedObjectsDetailsAndFailures) {
  const std::string other = NewSession("kim", "pw-kim");
  Answer a = Call("scenarios/savescenarios", R"({"scenarioname":"S1","ReceiverCountry":["KENYA"]})");
  ASSERT_FALSE(a.IsError()) << a.body;
  a = Call("scenarios/savescenarios", R"({"scenarioname":"S1"})", other);
  EXPECT_EQ(a.Message(), "save unsuccess");
  EXPECT_TRUE(a.IsError());  // a refused save is a failure in both editions
  a = Call("scenarios/getdetailsscenarios", R"({"Id":"S1"})");
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("username"), "pat");
  // Another user's record is not read by its name: the read's not-found
  // failure, with an empty record in 2016 and no data in live.
  a = Call("scenarios/getdetailsscenarios", R"({"Id":"S1"})", other);
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "115. [norvex.holdra.dbc.mongo.Cursor.Fetch] Not found");
  EXPECT_EQ(a.Map().Get("Data").AsMap() != nullptr, Is2016()) << a.body;
  EXPECT_TRUE(a.Map().Get("Data").ToMap().Keys().empty()) << a.body;
  // A body that does not decode: answered at once in live; in 2016 the
  // failure stays and the caller's first record is read.
  a = Call("scenarios/getdetailsscenarios", "{broken");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), Is2016() ? "S1" : "") << a.body;
  // The list read failing part-way: the failure alone in both editions
  // (2016 gave the names read before it beside IsError true).
  ASSERT_FALSE(Call("scenarios/savescenarios", R"({"scenarioname":"S2"})").IsError());
  a = Call("scenarios/getscenarios", "{}");
  ASSERT_FALSE(a.IsError()) << a.body;
  ASSERT_EQ(a.Map().Get("Data").AsList() ? a.Map().Get("Data").AsList()->size() : 0u, 2u) << a.body;
  faulty_->FailFetchAfter("scenariosbuilder", 1);
  a = Call("scenarios/getscenarios", "{}");
  faulty_->Clear();
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;

  a = Call("widgetanalysis/savewidgettemplate", R"({"TemplateName":"T1","status":"Active"})");
  ASSERT_FALSE(a.IsError()) << a.body;
  a = Call("widgetanalysis/gettemplatename", "");
  EXPECT_EQ(Ids(*a.Map().Get("Data").AsList()), std::vector<std::string>{"T1"});
  a = Call("widgetanalysis/getdetailstemplatename", R"({"Id":"nothing"})");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().Get("Data").AsMap() != nullptr, Is2016()) << a.body;
  // A template save whose body does not decode: refused at once in live,
  // saved with what decoded in 2016.
  a = Call("widgetanalysis/savewidgettemplate", "{broken");
  EXPECT_EQ(a.Message() == "Save Data Success", Is2016()) << a.body;
}

// ---- summary boxes ----

TEST_P(Reports2016Test, SummaryBoxProcessListsFilterOnlyInLive) {
  for (int i = 0; i < 4; ++i) {
    Put("dataocirtrancesummarybox",
        M{{"_id", Value(i)},
          {"key", Value(M{{"sbox", Value("SumOfFTE")}, {"active", Value("Y")},
                          {"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")},
                          {"parentprocessname", Value(i < 1 ? "Pay" : "Lend")}})},
          {"value", Value(1.25)}});
  }
  const Answer all = Call("widgetanalysis/getwidgetsummarybox", R"({"BoxType":"SumOfFTE"})");
  const Answer one = Call("widgetanalysis/getwidgetsummarybox",
                          R"({"BoxType":"SumOfFTE","Parentprocessname":["Pay"]})");
  ASSERT_FALSE(all.IsError()) << all.body;
  ASSERT_FALSE(one.IsError()) << one.body;
  // The FTE of the four boxes, 1.25 each; the process-owner list narrows
  // it to the one "Pay" box in live only.
  auto figure = [](const Value& v) {
    if (const double* d = v.AsDouble()) return *d;
    std::int64_t i = 0;
    return v.GetSigned(i) ? double(i) : -1.0;
  };
  EXPECT_DOUBLE_EQ(figure(all.Map().Get("Data")), 5.0) << all.body;
  EXPECT_DOUBLE_EQ(figure(one.Map().Get("Data")), Is2016() ? 5.0 : 1.25) << one.body;
  const Answer list = Call("widgetanalysis/getlistsummarybox", "");
  EXPECT_EQ(list.Map().Get("Data").AsList()->size(), 48u);
}

// A failed read of the recipients is the answer in both editions (2016 once
// went on to the lists and answered the rows read beside IsError); a body of
// getdlname that does not decode: 2016 goes on with an empty name, its
// failure kept.
TEST_P(Reports2016Test, RecipientsWhenAReadFails) {
  Put("distributionlist", M{{"_id", Value("d1")}, {"DLName", Value("Ops")}, {"owned", Value("pat")},
                            {"status", Value("Active")},
                            {"templates", Value(List{Value(M{{"templateName", Value("Alpha")}})})}});
  faulty_->NoCursor("acl_users", "accounts unreadable");
  Answer a = Call("widgetanalysis/getlistemail", "");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "accounts unreadable");
  EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  faulty_->Clear();
  faulty_->NoCursor("distributionlist", "lists unreadable");
  a = Call("widgetanalysis/getlistemail", "");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message(), "lists unreadable");
  EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  faulty_->Clear();

  // A body that does not decode: 2016 goes on with an empty name, its
  // failure kept; live answers the failure.
  a = Call("widgetanalysis/getdlname", "{not json");
  EXPECT_TRUE(a.IsError());
  const Value named = a.Map().Get("Data");
  const List* names = named.AsList();
  if (Is2016()) {
    ASSERT_NE(names, nullptr) << a.body;
    EXPECT_TRUE(names->empty());
  }
  a = Call("widgetanalysis/getdlname", R"({"Id":"Alpha"})");
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(toolkit::JsonString(a.Map().Get("Data")), R"(["Ops"])");
}

}  // namespace
