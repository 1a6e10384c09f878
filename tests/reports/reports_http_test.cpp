// The report pages of the live edition through the framework's route
// table: the filter lists as one table against an oracle over the fixture,
// the control-verification grid with its assessment-date rules, the
// regulatory day counts, the status grid's server-side paging and sorting,
// saved report configurations, the CEF assessment routes and the session
// gate of every route. Dates follow the server's zone, set to
// Asia/Singapore.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "acl/acl.h"
#include "child.h"
#include "config/config.h"
#include "docstore/docstore.h"
#include "edition/analysis/frame.h"
#include "edition/base/base.h"
#include "edition/engines/exportjob.h"
#include "live/controllers/cefassessment.h"
#include "live/controllers/regulatoryreporting.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/statusreporting.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;

// The names are compared whole and case-sensitive. Unless a country is chosen, the expected lists
// drop a document whose receiver or supplier is one of these; choosing such a name exactly brings
// its documents back.
const std::vector<std::string> kDummies = {"Dummy Country created by Tarvo", "Dummy Country",
                                           "Dummy Country Offshore"};

bool IsDummy(const std::string& c) {
  return std::find(kDummies.begin(), kDummies.end(), c) != kDummies.end();
}

// Each test gets the four controllers on one route table and a session for "pat". A call that
// names no cookie acts as pat, as the username stored by the saved-configuration test shows.
class ReportsTest : public testsupport::RouteTest {
 protected:
  // The zone is set before the store and the routes start, because the expected dates and the day
  // counts are worked out in local time. tzset makes the C library take up the new TZ value; the
  // setting holds for the whole process, not just for this test.
  void SetUp() override {
    ::setenv("TZ", "Asia/Singapore", 1);
    ::tzset();
    StoreTest::SetUp();
    StartRoutes(nullptr, "/live/");
    wendle::ResponseConfig cfg = LiveConfig();
    cfg.ViewsPath = REPORTS_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    // A fatal assertion inside Register ends Register alone. The wrapper carries the stop into
    // SetUp, so no test runs against a table that lacks one of its controllers.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CEFAssessmentController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(
        Register(std::make_shared<live::ReportControlVerificationController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::RegulatoryReportingController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::StatusReportingController>(base_), cfg));
    user_ = NewSession("pat", "pw-pat");
  }

  // Records are found by their exact reference, the route behind "/live/". Tests that call a route
  // several times take this count before and after a call and compare the two.
  std::size_t LogCount(const std::string& route) {
    return Docs("acl_logs", M{{"reference", Value("/live/" + route)}}).size();
  }
  // Takes the last record in the order Docs answers, so it stands for the latest call only while
  // that order is the order of writing. Without a record it gives an empty text, and a search in
  // it fails the expectation instead of reading past the end.
  std::string LastLog(const std::string& route) {
    auto logs = Docs("acl_logs", M{{"reference", Value("/live/" + route)}});
    return logs.empty() ? "" : logs.back().GetString("description");
  }

  // The `_id` texts of a list answer ("<null>" for null).
  static std::vector<std::string> Ids(const List& rows) {
    // Keeps the order of the answer. Comparing the result with Distinct therefore checks the
    // server's sorting as well as its values.
    std::vector<std::string> out;
    for (const Value& r : rows.items()) {
      const Value v = r.ToMap().Get("_id");
      out.push_back(v.IsNil() ? "<null>" : toolkit::ToString(v));
    }
    return out;
  }

  // Distinct values, null first then byte order (as "<null>" sorts after
  // nothing here, it is put first by hand).
  static std::vector<std::string> Distinct(const std::vector<std::optional<std::string>>& values) {
    // The set removes duplicates and sorts by bytes. For example KENYA, no value, INDIA, KENYA
    // becomes "<null>", "INDIA", "KENYA".
    std::set<std::string> texts;
    bool null = false;
    for (const auto& v : values) {
      if (v) texts.insert(*v);
      else null = true;
    }
    std::vector<std::string> out;
    if (null) out.push_back("<null>");
    out.insert(out.end(), texts.begin(), texts.end());
    return out;
  }
};

// ---- the filter lists ----

// A barrier document of the fixture (absent texts as nullopt).
struct Barrier {
  // In the stored documents these are receivercountry, suppliercountry, receiverlegalentity,
  // supplierlegalentity, categoryname_, suppliertype and productfunction, in this order.
  std::optional<std::string> rc, sc, rle, sle, cat, type, product;
};

// Builds 60 documents from index arithmetic, so each run sees the same data. The receiver changes
// with every index and the supplier with every fifth, so each of the 20 country pairs comes up
// three times.
std::vector<Barrier> BarrierFixture() {
  std::vector<Barrier> out;
  const char* rcs[] = {"SINGAPORE", "KENYA", "Dummy Country", "INDIA", "Dummy Country Offshore"};
  const char* scs[] = {"INDIA", "SINGAPORE", "Dummy Country created by Tarvo", "UNITED KINGDOM"};
  const char* types[] = {"FMI_TPS", "IGS", "Systems"};
  const char* cats[] = {"Retail", "Markets", "Cash"};
  const char* products[] = {"Payments", "Lending", "FX"};
  for (int i = 0; i < 60; ++i) {
    Barrier b;
    b.rc = rcs[i % 5];
    b.sc = scs[(i / 5) % 4];
    // The entity names carry their country, so an entity belongs to one country. For pick 5 below,
    // KENYA with INDIA falls on indexes 1, 21 and 41; all are "KENYA LE1", their suppliers end in
    // SLE1, SLE0 and SLE2, and the pick keeps 21 and 41.
    b.rle = std::string(*b.rc) + " LE" + std::to_string(i % 2);
    b.sle = std::string(*b.sc) + " SLE" + std::to_string(i % 3);
    b.cat = cats[i % 3];
    b.type = types[(i / 2) % 3];
    b.product = products[(i / 3) % 3];
    // Index 7 has the receiver "Dummy Country" and the supplier SINGAPORE. Its missing product
    // thus reaches a product list as null only in the pick that chooses "Dummy Country" as
    // receiver.
    if (i == 7) b.product.reset();
    // Index 11 is KENYA with the supplier "Dummy Country created by Tarvo" and the type "Systems".
    // Its missing category shows up only in the pick of that supplier, and only on the regulatory
    // page: the status page also tests the type, and "Systems" is not the "IGS" picked.
    if (i == 11) b.cat.reset();
    out.push_back(b);
  }
  return out;
}

// The selections of a barrier list request.
struct BarrierPick {
  // An empty text or an empty list means that nothing was chosen in that drop-down, and it does
  // not filter.
  std::string rc, sc, cat, type;
  std::vector<std::string> rle, sle, product;
};

// The texts are put between quotes without escaping, so they must hold no quote or backslash. An
// empty list gives "[]".
std::string JsonList(const std::vector<std::string>& l) {
  std::string s = "[";
  for (std::size_t i = 0; i < l.size(); ++i) s += (i ? ",\"" : "\"") + l[i] + "\"";
  return s + "]";
}

// Every key is sent even when nothing is chosen, so the server has to read "" and [] as no
// selection and not as a value to match.
std::string Body(const BarrierPick& p) {
  return "{\"ReceivingCountry\":\"" + p.rc + "\",\"SupplierCountry\":\"" + p.sc + "\",\"Business\":\"" +
         p.cat + "\",\"Suppliertype\":\"" + p.type + "\",\"ReceiverLegalEntity\":" + JsonList(p.rle) +
         ",\"SupplierLegalEntity\":" + JsonList(p.sle) + ",\"Product\":" + JsonList(p.product) + "}";
}

// A document without the field is in no list, so choosing any product drops the documents that
// have none.
bool In(const std::optional<std::string>& v, const std::vector<std::string>& l) {
  return v && std::find(l.begin(), l.end(), *v) != l.end();
}

// Whether a barrier document passes a list's selections (status lists also
// test the supplier type).
bool Passes(const Barrier& b, const BarrierPick& p, bool status) {
  // The two countries follow one rule. A chosen country must match exactly, dummy or not, and
  // "singapore" therefore finds nothing among the "SINGAPORE" documents. With no choice the
  // dummies go, while a document without a country would stay.
  auto side = [](const std::optional<std::string>& v, const std::string& chosen) {
    if (!chosen.empty()) return v && *v == chosen;
    return !v || !IsDummy(*v);
  };
  // A barrier list is narrowed by its own drop-down too: with KENYA chosen, the list of receiver
  // countries holds KENYA alone. The control-verification lists further down work differently.
  if (!p.product.empty() && !In(b.product, p.product)) return false;
  if (!side(b.rc, p.rc) || !side(b.sc, p.sc)) return false;
  // The regulatory lists receive the same body with its supplier type but take no notice of it,
  // hence the flag.
  if (status && !p.type.empty() && !(b.type && *b.type == p.type)) return false;
  if (!p.cat.empty() && !(b.cat && *b.cat == p.cat)) return false;
  if (!p.rle.empty() && !In(b.rle, p.rle)) return false;
  if (!p.sle.empty() && !In(b.sle, p.sle)) return false;
  return true;
}

// A control-verification row for the lists.
struct CefRow {
  std::string country, le, cat, product;
};

// Works each expected list out from the in-memory fixture and compares it with the route's answer,
// for each route and each pick. The same documents serve the regulatory and the status page, so
// the differences between the two come from their rules and not from their data.
TEST_F(ReportsTest, TheFilterListsAnswerTheDistinctValuesOfTheirSelections) {
  const std::vector<Barrier> barriers = BarrierFixture();
  for (const Barrier& b : barriers) {
    M d = M::Make();
    // An absent text is not written at all. The stored document then lacks the field, which is
    // what makes the grouped answer contain a null.
    auto put = [&](const char* k, const std::optional<std::string>& v) {
      if (v) d.Set(k, Value(*v));
    };
    put("receivercountry", b.rc);
    put("suppliercountry", b.sc);
    put("receiverlegalentity", b.rle);
    put("supplierlegalentity", b.sle);
    put("categoryname_", b.cat);
    put("suppliertype", b.type);
    put("productfunction", b.product);
    Put("dataocirtrancereport", d);
  }
  std::vector<CefRow> cef;
  const char* countries[] = {"SINGAPORE", "KENYA", "singapore", "INDIA"};
  for (int i = 0; i < 24; ++i) {
    // Country and category go together here: the even indexes are SINGAPORE or singapore with
    // "Markets", the odd ones KENYA or INDIA with "Retail". The two spellings count as two
    // countries, so a list that ignored case would fail.
    CefRow r{countries[i % 4], std::string("LE") + std::to_string(i % 3), i % 2 ? "Retail" : "Markets",
             std::string("P") + std::to_string(i % 5)};
    cef.push_back(r);
    Put("datacefreport", M{{"countryname", Value(r.country)}, {"receiverlegalentity", Value(r.le)},
                           {"categoryname", Value(r.cat)}, {"subgroupname", Value(r.product)}});
  }

  // Barrier lists: route, grouped field reader, whether the page is status.
  struct BarrierList {
    std::string page, route;
    std::function<std::optional<std::string>(const Barrier&)> field;
    bool logged = true;
  };
  const std::vector<BarrierList> lists = [] {
    std::vector<BarrierList> l;
    for (const std::string page : {"regulatoryreporting", "statusreporting"}) {
      l.push_back({page, "getreceivercountry", [](const Barrier& b) { return b.rc; }});
      l.push_back({page, "getreceiverlegalentity", [](const Barrier& b) { return b.rle; }});
      l.push_back({page, "getsuppliercountry", [](const Barrier& b) { return b.sc; }});
      l.push_back({page, "getsupplierlegalentity", [](const Barrier& b) { return b.sle; }});
      l.push_back({page, "getbusinessfunction", [](const Barrier& b) { return b.cat; }});
      l.push_back({page, "getproduct", [](const Barrier& b) { return b.product; }});
    }
    return l;
  }();
  const std::vector<BarrierPick> picks = {
      {},
      {"SINGAPORE", "", "", "", {}, {}, {}},
      {"Dummy Country", "", "", "", {}, {}, {}},
      {"", "Dummy Country created by Tarvo", "", "IGS", {}, {}, {}},
      {"", "", "Retail", "FMI_TPS", {}, {}, {"Payments", "FX"}},
      {"KENYA", "INDIA", "", "", {"KENYA LE1"}, {"INDIA SLE0", "INDIA SLE2"}, {}},
      {"singapore", "", "", "", {}, {}, {}},
  };
  for (const BarrierList& l : lists) {
    // Decides whether Passes tests the supplier type, the one difference between the two pages in
    // this oracle.
    const bool status = l.page == "statusreporting";
    for (std::size_t i = 0; i < picks.size(); ++i) {
      SCOPED_TRACE(l.page + "/" + l.route + " pick " + std::to_string(i));
      std::vector<std::optional<std::string>> values;
      for (const Barrier& b : barriers) {
        if (Passes(b, picks[i], status)) values.push_back(l.field(b));
      }
      // Counted just before the call, because the same route is called once per pick and its
      // records add up. Each call must add exactly one.
      const std::size_t before = LogCount(l.page + "/" + l.route);
      Answer a = Call(l.page + "/" + l.route, Body(picks[i]));
      ASSERT_EQ(a.status, 200);
      EXPECT_EQ(Ids(a.Rows()), Distinct(values));
      EXPECT_EQ(LogCount(l.page + "/" + l.route), before + 1);
    }
  }

  // The supplier types ignore the body: every type outside the dummies.
  std::vector<std::optional<std::string>> types;
  // An empty pick leaves only the dummy rule in force. The loop below sends three different
  // bodies, one of them not JSON, and expects this same list for each.
  for (const Barrier& b : barriers) {
    if (Passes(b, {}, true)) types.push_back(b.type);
  }
  for (const std::string& body : std::vector<std::string>{"{}", Body(picks[4]), "not json"}) {
    EXPECT_EQ(Ids(Call("statusreporting/getsuppliertype", body).Rows()), Distinct(types)) << body;
  }

  // Control verification: each list takes the other three drop-downs.
  struct CvPick {
    std::string country, business;
    std::vector<std::string> le, product;
  };
  const std::vector<CvPick> cvPicks = {
      {}, {"SINGAPORE", "", {}, {}}, {"", "Retail", {"LE1", "LE2"}, {}}, {"KENYA", "", {}, {"P1", "P3"}}};
  // "own" names the drop-down that the list itself fills, and "logged" whether a call writes an
  // action record. In this table getproduct is the route that writes none.
  struct CvList {
    std::string route, own;
    std::function<std::string(const CefRow&)> field;
    bool logged;
  };
  const std::vector<CvList> cvLists = {
      {"getcountry", "Country", [](const CefRow& r) { return r.country; }, true},
      {"getlegalentity", "LegalEntity", [](const CefRow& r) { return r.le; }, true},
      {"getbusinessfunction", "Business", [](const CefRow& r) { return r.cat; }, true},
      {"getproduct", "Product", [](const CefRow& r) { return r.product; }, false},
  };
  for (const CvList& l : cvLists) {
    for (std::size_t i = 0; i < cvPicks.size(); ++i) {
      SCOPED_TRACE("reportcontrolverification/" + l.route + " pick " + std::to_string(i));
      const CvPick& p = cvPicks[i];
      std::vector<std::optional<std::string>> values;
      for (const CefRow& r : cef) {
        // The list's own drop-down is skipped, so that a user can still change the choice. With
        // KENYA and the products P1 and P3 chosen, getcountry still gives all four spellings,
        // since rows 1, 3, 6 and 8 carry those products for KENYA, INDIA, singapore and SINGAPORE.
        if (l.own != "Country" && !p.country.empty() && r.country != p.country) continue;
        if (l.own != "Business" && !p.business.empty() && r.cat != p.business) continue;
        if (l.own != "LegalEntity" && !p.le.empty() &&
            std::find(p.le.begin(), p.le.end(), r.le) == p.le.end()) {
          continue;
        }
        if (l.own != "Product" && !p.product.empty() &&
            std::find(p.product.begin(), p.product.end(), r.product) == p.product.end()) {
          continue;
        }
        values.push_back(l.field(r));
      }
      const std::string route = "reportcontrolverification/" + l.route;
      const std::size_t before = LogCount(route);
      Answer a = Call(route, "{\"Country\":\"" + p.country + "\",\"Business\":\"" + p.business +
                                 "\",\"LegalEntity\":" + JsonList(p.le) +
                                 ",\"Product\":" + JsonList(p.product) + "}");
      EXPECT_EQ(Ids(a.Rows()), Distinct(values));
      // Adds one for the logged routes and zero for getproduct, so a record that appears where
      // none is expected fails as well.
      EXPECT_EQ(LogCount(route), before + (l.logged ? 1 : 0));
    }
  }
}

TEST_F(ReportsTest, ListFailuresShowOnlyInTheActionRecord) {
  Put("dataocirtrancereport", M{{"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")}});
  // A text where a list is due: that field stays empty, the others filter,
  // the record carries the decoder's text.
  Answer a = Call("regulatoryreporting/getreceivercountry", R"({"Product":"x","ReceivingCountry":"KENYA"})");
  // The wrong type of Product does not stop the request: the country still filters, and rows come
  // back. The failure can be seen only in the record, which the next line checks.
  EXPECT_EQ(Ids(a.Rows()), (std::vector<std::string>{"KENYA"}));
  EXPECT_NE(LastLog("regulatoryreporting/getreceivercountry").find("\"iserror\":true"), std::string::npos);
  // An operator document inside a list is refused: no rows, a failure recorded.
  a = Call("statusreporting/getproduct", R"({"Product":[{"$ne":null}]})");
  // Here the whole query is refused, in contrast to the case above, where just the one field was
  // dropped.
  EXPECT_EQ(a.Rows().size(), 0u);
  EXPECT_NE(LastLog("statusreporting/getproduct").find("115. "), std::string::npos);
  // The CEF lists answer a zero envelope on a body that does not decode.
  a = Call("cefassessment/getbusiness", "");
  // An error flag together with an empty Action marks the zero envelope. The export test at the
  // end of the file looks for the same pair.
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Map().GetString("Action"), "");
}

// ---- session gate ----

TEST_F(ReportsTest, EveryRouteWithoutSessionIsRedirectedAndWritesNothing) {
  // The table is kept by hand, so a route is covered by this test once its name stands here.
  const std::map<std::string, std::vector<std::string>> routes = {
      {"cefassessment",
       {"default", "getlisttab", "getdata", "getfields", "getdetailsreport", "getreceivercountry",
        "getlegalentity", "getlegalentity2", "getbusiness", "getproductfunction"}},
      {"reportcontrolverification",
       {"default", "getcountry", "getlegalentity", "getbusinessfunction", "getproduct",
        "getdatacontrolverification", "savereportconfig", "getnameconfig", "getlistlastcef",
        "getlistnextcef"}},
      {"regulatoryreporting",
       {"default", "getreceivercountry", "getreceiverlegalentity", "getsuppliercountry",
        "getsupplierlegalentity", "getbusinessfunction", "getproduct", "getdatagridregulatory"}},
      {"statusreporting",
       {"default", "getreceivercountry", "getreceiverlegalentity", "getsuppliercountry",
        "getsupplierlegalentity", "getsuppliertype", "getbusinessfunction", "getproduct",
        "getdatagridstatus"}},
  };
  // Taken before the calls, so records that the set-up may have written do not count.
  const std::size_t logs = Docs("acl_logs").size();
  for (const auto& [page, list] : routes) {
    for (const std::string& r : list) {
      // The empty last argument sends the request without a session. The body holds a name and a
      // submenu, the two parts a saved configuration is keyed by, so the check for an empty
      // "reportconfig" below would notice a save that ran before the gate.
      Answer a = Call(page + "/" + r, R"({"Name":"n","Submenu":"s"})", "");
      EXPECT_EQ(a.status, 307) << page << "/" << r;
      EXPECT_EQ(a.location, "/live/acluser/default") << page << "/" << r;
    }
  }
  EXPECT_EQ(Docs("acl_logs").size(), logs);
  EXPECT_TRUE(Docs("reportconfig").empty());
}

TEST_F(ReportsTest, ThePagesRenderWithTheirScriptsAndAViewRecord) {
  const std::map<std::string, std::string> pages = {
      {"cefassessment", "CEF assessment"},
      {"reportcontrolverification", "CEF sign-off control verification"},
      {"regulatoryreporting", "Regulatory reporting"},
      {"statusreporting", "Status reporting"}};
  for (const auto& [page, title] : pages) {
    // The page is fetched with GET, unlike the data routes. Each page is opened once in this loop,
    // so its record count must be exactly one; the second visit to the CEF page comes after that
    // check.
    Answer a = Call(page + "/default", "", "-", "GET");
    ASSERT_EQ(a.status, 200) << page << a.body;
    EXPECT_NE(a.body.find("<h1>" + title + "</h1>"), std::string::npos) << page;
    EXPECT_EQ(LogCount(page + "/default"), 1u) << page;
    EXPECT_NE(LastLog(page + "/default").find("View Page"), std::string::npos);
  }
  // The CEF page holds its three report partials.
  Answer cef = Call("cefassessment/default", "", "-", "GET");
  for (const char* id : {"cef-menu", "cef-fields", "cef-details"}) {
    EXPECT_NE(cef.body.find(std::string("id=\"") + id + "\""), std::string::npos) << id;
  }
}

// ---- control verification grid ----

// Days since 1970-01-01 of a civil date, and back.
long long DaysOf(int y, int m, int d) {
  // January and February are counted to the year before, so that the year starts in March and a
  // leap day falls at its end. 1970-01-01 becomes year 1969 with era 4, year of era 369 and day of
  // year 306; that gives 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Division in C++ rounds towards zero, so a negative year is shifted first to land in the right
  // era of 400 years.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const long long yoe = y - era * 400;
  // Gives the days before the month in a year that starts in March: March has 0 and January (153 *
  // 10 + 2) / 5 = 306.
  const long long doy = (153LL * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  int y, m, d;
};

// The civil date `months` months on; a day the new month lacks stops at its
// last day.
Civil PlusMonths(Civil c, int months) {
  // Counts months from year 0, with January as 0, so that a plain sum crosses the year. August
  // 2017 plus six months is 2017 * 12 + 7 + 6 = 24217, which gives year 2018 and remainder 1, so
  // February.
  int total = c.y * 12 + (c.m - 1) + months;
  Civil out{total / 12, total % 12 + 1, 1};
  const long long first = DaysOf(out.y, out.m, 1);
  // The length of the month is the distance between its first day and the first of the next month,
  // which takes leap years into account through DaysOf. December needs the January of the
  // following year.
  const long long monthDays = DaysOf(out.m == 12 ? out.y + 1 : out.y, out.m == 12 ? 1 : out.m + 1, 1) - first;
  // Stops the day at the month's end: the 31st going into a February of 28 days uses 28, while the
  // 15th stays as it is.
  const long long day = first + std::min<long long>(c.d, monthDays) - 1;
  // Back to civil by stepping from the month's first day.
  long long z = day + 719468;
  // Undoes DaysOf step by step, again with a year that starts in March.
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the next civil year, so the comparison adds one for them.
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// Day and month are padded to two digits because the result is compared as text with what the grid
// and the exports write, such as "28-02-2018".
std::string Dmy(Civil c) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d-%d", c.d, c.m, c.y);
  return buf;
}

TEST_F(ReportsTest, ControlVerificationGridDatesAndStatusFollowTheCountrysRule) {
  // The "ALL" entry covers each country without a setting of its own, here Z and the empty
  // country. Their next date is 01-06-2030 plus one month, so 01-07-2030.
  Put("settingassessmentdate", M{{"countryname", Value("ALL")}, {"basedofrecurrence", Value("01-06-2030")},
                                 {"recurrencepattern", Value(std::int64_t{1})}});
  // A fixed base with an interval of twelve months: X has the next date 15-01-2018 in each of its
  // rows, whatever its last assessment was.
  Put("settingassessmentdate", M{{"countryname", Value("X")}, {"basedofrecurrence", Value("15-01-2017")},
                                 {"recurrencepattern", Value(std::int64_t{12})}});
  // The base names a field instead of a date, so Y counts from the last assessment of each row.
  // The interval is stored as the text "6" here and as a number above, and both must work.
  Put("settingassessmentdate", M{{"countryname", Value("Y")}, {"basedofrecurrence", Value("lastcefassmtdate")},
                                 {"recurrencepattern", Value("6")}});
  // Rows: countries X, Y, Z (the ALL rule) and empty; last dates at 10:00
  // Singapore time over 2014-2031, some "NULL".
  struct Row {
    std::string country;
    std::optional<Civil> last;
    // The grid does not show this stored date, because it works out its own from the setting. The
    // Nextdate window still filters on it.
    Civil next;  // stored next date (UTC midnight)
  };
  std::vector<Row> rows;
  const char* cs[] = {"X", "Y", "Z", ""};
  for (int i = 0; i < 240; ++i) {
    Row r;
    r.country = cs[i % 4];
    // Every seventh row has no last assessment and is stored with the text "NULL" in place of a
    // time.
    if (i % 7 != 3) r.last = Civil{2014 + (i * 7) % 18, 1 + (i * 5) % 12, 1 + (i * 11) % 28};
    // Some on the 31st of a long month (six months on, some run on).
    static const std::set<int> longMonths = {1, 3, 5, 7, 8, 10, 12};
    // Moves some days to the 31st, limited to months that have one, so that adding six months to a
    // Y row can meet a shorter month.
    if (r.last && i % 3 == 0 && longMonths.count(r.last->m)) r.last->d = 31;
    // Year and month both depend on i, so March (i % 12 is 2) falls in 2018 each time (i % 4 is 2
    // as well). The window for March 2018 therefore keeps 20 of the 240 rows.
    r.next = Civil{2016 + i % 4, 1 + i % 12, 1 + i % 28};
    rows.push_back(r);
  }
  // Replaces the first row, which would have been an X, with a known month-end case for the fixed
  // check after the loop. The first X row is now index 4, and the second fixed check uses it.
  rows[0] = Row{"Y", Civil{2017, 8, 31}, Civil{2018, 1, 1}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    char id[25];
    // Ids of 24 hex digits that rise with i. Order by id and order of insertion are then the same,
    // and row i of the answer can be compared with row i of the fixture. The buffer has one place
    // more for the closing zero.
    std::snprintf(id, sizeof id, "%024zx", i + 1);
    toolkit::ObjectId oid;
    ASSERT_TRUE(toolkit::ObjectId::FromHex(id, oid));
    M d{{"_id", Value(oid)}, {"countryname", Value(r.country)}, {"receiverlegalentity", Value("LE")},
        {"categoryname", Value("Cat")}, {"subgroupid", Value(std::int64_t(i))},
        {"subgroupname", Value("P")}, {"ceo", Value("C")}, {"ceoemail", Value("c@x")},
        {"function_head", Value("H")}, {"delegate", Value("D")},
        {"nextcefassmtdate", Value(Time::FromCivil(r.next.y, r.next.m, r.next.d))}};
    // 10:00 in Singapore is 02:00 UTC.
    if (r.last) d.Set("lastcefassmtdate", Value(Time::FromCivil(r.last->y, r.last->m, r.last->d, 2)));
    else d.Set("lastcefassmtdate", Value("NULL"));
    Put("datacefreport", d);
  }
  // Today in Singapore, as a day count: a next day counts as ahead when it
  // is after yesterday (no fixture day lies within a day of now).
  const std::time_t now = std::time(nullptr);
  // The day is taken from local time, so it changes at midnight in Singapore and not at midnight
  // UTC.
  std::tm local{};
  ::localtime_r(&now, &local);
  const long long today = DaysOf(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);

  // Repeats the country rule without the server's code. One interval is added to the base once;
  // the date is not rolled on to the present, so X stays at 15-01-2018.
  auto oracle = [&](const Row& r, std::string& last, std::string& next, std::string& status) {
    last = r.last ? Dmy(*r.last) : "";
    std::optional<Civil> n;
    if (r.country == "X") n = PlusMonths({2017, 1, 15}, 12);
    else if (r.country == "Y") {
      // Without a last assessment there is nothing to count from, so the next date stays empty and
      // the status is "false".
      if (r.last) n = PlusMonths(*r.last, 6);
    } else {
      n = PlusMonths({2030, 6, 1}, 1);
    }
    next = n ? Dmy(*n) : "";
    // The status is a text, and "true" means that the next day is today or later.
    status = n && DaysOf(n->y, n->m, n->d) >= today ? "true" : "false";
  };

  Answer a = Call("reportcontrolverification/getdatacontrolverification", "{}");
  List got = a.Rows();
  ASSERT_EQ(got.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const M g = got.at(i).ToMap();
    std::string last, next, status;
    oracle(rows[i], last, next, status);
    EXPECT_EQ(g.GetString("lastcefassmtdate"), last);
    EXPECT_EQ(g.GetString("nextcefassmtdate"), next);
    EXPECT_EQ(g.GetString("status"), status);
    EXPECT_EQ(g.GetInt("subgroupid"), static_cast<std::int64_t>(i));
    // Fixes the width of a row, so a field added to the answer or dropped from it fails here.
    EXPECT_EQ(g.size(), 12u);
  }
  EXPECT_EQ(got.at(0).ToMap().GetString("nextcefassmtdate"), "28-02-2018");  // 31 Aug + 6 months
  EXPECT_EQ(got.at(4).ToMap().GetString("nextcefassmtdate"), "15-01-2018");

  // The windows: last assessments of February 2017 (UTC days) and stored
  // next dates of March 2018; both together.
  auto within = [](Civil c, int y, int m) { return c.y == y && c.m == m; };
  // Each window pairs a request body with the rule that says which fixture rows it should keep. A
  // date in another format than dd-MM-yyyy must give no rows, not an unfiltered grid.
  struct Window {
    std::string body;
    std::function<bool(const Row&)> keep;
  } windows[] = {
      {R"({"Lastdate":"01-02-2017"})", [&](const Row& r) { return r.last && within(*r.last, 2017, 2); }},
      {R"({"Nextdate":"01-03-2018"})", [&](const Row& r) { return within(r.next, 2018, 3); }},
      {R"({"Lastdate":"01-02-2017","Nextdate":"01-03-2018"})",
       [&](const Row& r) { return r.last && within(*r.last, 2017, 2) && within(r.next, 2018, 3); }},
      {R"({"Lastdate":"2017-02-01"})", [](const Row&) { return false; }},
      {R"({"Country":"Y"})", [](const Row& r) { return r.country == "Y"; }},
  };
  for (const Window& w : windows) {
    std::size_t want = 0;
    for (const Row& r : rows) want += w.keep(r);
    EXPECT_EQ(Call("reportcontrolverification/getdatacontrolverification", w.body).Rows().size(), want)
        << w.body;
  }
  // Unlike the regulatory grid, this one writes no action record, whatever the filter.
  EXPECT_EQ(LogCount("reportcontrolverification/getdatacontrolverification"), 0u);
}

// Covers dates that cannot be read or worked out: the grid must leave the cell empty instead of
// failing or showing a year-1 date. The last two cases are readable and go from a month's end into
// a shorter February, to the 28th in 2019 and the 29th in the leap year 2020.
TEST_F(ReportsTest, ControlVerificationGridShowsNoDateItCannotRead) {
  // One country per case: its setting and its one report row.
  struct Case {
    const char* country;
    Value base;       // basedofrecurrence
    Value last;       // lastcefassmtdate
    const char* wantLast;
    const char* wantNext;
  };
  const Case cases[] = {
      {"A", Value("2018-04-01"), Value("NULL"), "", ""},                    // base not dd-MM-yyyy
      {"B", Value(""), Value("NULL"), "", ""},                              // empty base
      {"C", Value("lastcefassmtdate"), Value(Time::Zero()), "", ""},       // the zero time
      {"D", Value("31-08-2018"), Value("NULL"), "", "28-02-2019"},          // month's end
      {"E", Value("lastcefassmtdate"), Value(Time::FromCivil(2019, 8, 31, 2)), "31-08-2019", "29-02-2020"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Put("settingassessmentdate", M{{"countryname", Value(c.country)}, {"basedofrecurrence", c.base},
                                   {"recurrencepattern", Value(std::int64_t{6})}});
    Put("datacefreport", M{{"_id", Value("r" + std::to_string(n++))}, {"countryname", Value(c.country)},
                           {"lastcefassmtdate", c.last}});
  }
  const List got = Call("reportcontrolverification/getdatacontrolverification", "{}").Rows();
  ASSERT_EQ(got.size(), std::size(cases));
  for (const Value& v : got.items()) {
    const M row = v.ToMap();
    const Case* c = nullptr;
    for (const Case& k : cases) {
      // Finds the case by its country, so the test does not depend on the order of the answer.
      if (row.GetString("countryname") == k.country) c = &k;
    }
    ASSERT_NE(c, nullptr) << row.GetString("countryname");
    EXPECT_EQ(row.GetString("lastcefassmtdate"), c->wantLast) << c->country;
    EXPECT_EQ(row.GetString("nextcefassmtdate"), c->wantNext) << c->country;
  }
}

// ---- regulatory grid ----

TEST_F(ReportsTest, RegulatoryGridCountsWholeDaysToYesterday) {
  // A day count is the time from the start to 24 hours before now, in whole days. A start 72 hours
  // ago leaves 48 hours, so 2; 48 leaves 24, so 1; 47 leaves 23, so 0. A start 12 hours ahead is
  // 36 hours past that point and gives -1, as the fraction is cut towards zero.
  const Time now = Time::Now();
  auto hours = [&](int h) {
    Time t = now;
    // Shifts by plain seconds, so the cases keep their exact distance from now whatever the time
    // of day.
    t.sec += std::int64_t(h) * 3600;
    return t;
  };
  struct Case {
    std::string id;
    std::optional<int> offset;  // hours from now; none: no start
    std::int64_t days;
  } cases[] = {{"a", -72, 2}, {"b", -48, 1}, {"c", -47, 0}, {"d", 12, -1}, {"e", std::nullopt, 0}};
  for (const Case& c : cases) {
    M d{{"_id", Value(c.id)}, {"suppliertype", Value("FMI_TPS")}, {"status", Value("C")},
        {"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")},
        {"servicedescription", Value("svc " + c.id)}};
    if (c.offset) d.Set("barrierstartdate", Value(hours(*c.offset)));
    Put("dataocirtrancereport", d);
  }
  // Left out: another type, another status, a dummy country.
  Put("dataocirtrancereport", M{{"_id", Value("f")}, {"suppliertype", Value("TPS")}, {"status", Value("C")},
                                {"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")}});
  Put("dataocirtrancereport", M{{"_id", Value("g")}, {"suppliertype", Value("FMI_TPS")}, {"status", Value("A")},
                                {"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")}});
  Put("dataocirtrancereport", M{{"_id", Value("h")}, {"suppliertype", Value("FMI_TPS")}, {"status", Value("C")},
                                {"receivercountry", Value("Dummy Country")}, {"suppliercountry", Value("INDIA")}});
  // The body asks for "IGS" and still the five "FMI_TPS" rows with status "C" come back: this page
  // fixes both values itself and does not read the type from the request.
  List rows = Call("regulatoryreporting/getdatagridregulatory", R"({"Suppliertype":"IGS"})").Rows();
  ASSERT_EQ(rows.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const M r = rows.at(i).ToMap();
    EXPECT_EQ(r.GetString("servicedescription"), "svc " + cases[i].id);
    EXPECT_EQ(r.GetInt("countdays"), cases[i].days) << cases[i].id;
    // A row without a start has a day count of 0 but no start field, which lets a reader tell it
    // from a start less than two days ago.
    EXPECT_EQ(r.Has("barrierstartdate"), cases[i].offset.has_value()) << cases[i].id;
  }
  // The country must match exactly in the grid, including its case. An answer without rows is
  // still recorded as a success, as the next line shows.
  EXPECT_EQ(Call("regulatoryreporting/getdatagridregulatory", R"({"ReceivingCountry":"kenya"})").Rows().size(), 0u);
  EXPECT_NE(LastLog("regulatoryreporting/getdatagridregulatory").find("Get Data Success"), std::string::npos);
}

// ---- status grid ----

TEST_F(ReportsTest, StatusGridPagesAndSortsOnTheServer) {
  std::vector<std::string> suppliers;
  for (int i = 0; i < 40; ++i) {
    char sc[16];
    // 17 and 40 have no common factor, so the 40 names SC00 to SC39 each come up once, but out of
    // order: 0, 17, 34, 11 and so on. Without duplicates a sort has a single right result, and the
    // insertion order cannot pass for one.
    std::snprintf(sc, sizeof sc, "SC%02d", (i * 17) % 40);
    suppliers.push_back(sc);
    Put("dataocirtrancereport", M{{"receivercountry", Value(i % 2 ? "KENYA" : "INDIA")},
                                  {"suppliercountry", Value(std::string(sc))},
                                  {"suppliertype", Value("IGS")}, {"numofdays", Value(std::int64_t(i))}});
  }
  // Must stay out of the count, which is 40 and not 41. Its supplier "ZZ" would also come first in
  // descending order.
  Put("dataocirtrancereport", M{{"receivercountry", Value("Dummy Country")}, {"suppliercountry", Value("ZZ")}});
  std::vector<std::string> desc = suppliers;
  // Sorting through reverse iterators leaves the list in descending order.
  std::sort(desc.rbegin(), desc.rend());

  // Gives back the supplier names of the page in their order, and the count of all matches. The
  // records spell the field "Suppliercountry", with a capital that the stored field does not have.
  auto page = [&](const std::string& body) {
    Answer a = Call("statusreporting/getdatagridstatus", body);
    EXPECT_FALSE(a.IsError()) << a.body;
    const M data = a.Map().Get("Data").ToMap();
    std::vector<std::string> got;
    const Value records = data.Get("Records");
    for (const Value& r : records.AsList()->items()) got.push_back(r.ToMap().GetString("Suppliercountry"));
    return std::make_pair(got, data.GetInt("Count"));
  };
  auto [got, count] = page(R"({"Take":10,"Skip":20,"Sort":[{"field":"SupplierCountry","dir":"desc"}]})");
  // Skipping 20 of SC39 down to SC00 starts at SC19, and ten rows end at SC10. The count stays at
  // 40 because it is taken before paging.
  EXPECT_EQ(got, std::vector<std::string>(desc.begin() + 20, desc.begin() + 30));
  EXPECT_EQ(count, 40);
  auto [upper, n2] = page(R"({"Take":5,"Sort":[{"field":"suppliercountry","dir":"ASC"}]})");
  // The direction "ASC" in capitals is not read as ascending: the page starts with SC39. The
  // lower-case "asc" of the next request does sort upwards.
  EXPECT_EQ(upper, std::vector<std::string>(desc.begin(), desc.begin() + 5));
  auto [kenya, n3] = page(R"({"ReceiverCountry":"KENYA","Sort":[{"field":"suppliercountry","dir":"asc"}]})");
  EXPECT_EQ(n3, 20);
  EXPECT_TRUE(std::is_sorted(kenya.begin(), kenya.end()));
  // An unknown sort field is not sent: no failure, every match counted.
  auto [any, n4] = page(R"({"Take":7,"Sort":[{"field":"$where","dir":"desc"}]})");
  // A field name the server does not know is dropped from the sort instead of going to the
  // database, so the page is filled as usual.
  EXPECT_EQ(any.size(), 7u);
  EXPECT_EQ(n4, 40);
  Answer a = Call("statusreporting/getdatagridstatus", "{}");
  const M first = a.Map().Get("Data").ToMap().Get("Records").AsList()->at(0).ToMap();
  // The fixture rows have no start date. The grid then sends the zero time as a text that begins
  // with year 0001, where the regulatory grid leaves the field out.
  EXPECT_EQ(first.Get("Barrierstartdate").kind(), toolkit::Kind::String);
  EXPECT_EQ(first.GetString("Barrierstartdate").substr(0, 4), "0001");
}

// A page asked larger than a page may hold says it is cut ("PageLimit")
// beside the count of every match; one that holds every row asked says
// nothing.
TEST_F(ReportsTest, StatusGridPageCutToTheLimitSaysSo) {
  // The cases use the server's own constant and so follow it when it changes, as long as it stays
  // below the 20000 rows asked for in the table.
  const std::int64_t limit = edition::analysis::kMaxPageRows;
  std::vector<M> docs;
  for (std::int64_t i = 0; i < limit + 3; ++i) {
    docs.push_back(M{{"receivercountry", Value("WIDE")}, {"suppliercountry", Value("S" + std::to_string(i))}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "dataocirtrancereport", docs));
  struct Case {
    std::int64_t take, skip, rows;
    bool cut;
  };
  // There are limit + 3 matches. Asking for 20000 from row 0 leaves 3 over, so the page is cut;
  // after skipping 3 exactly the limit is left and nothing is cut, while skipping 2 leaves one too
  // many. Asking for exactly the limit is not a cut, although more rows exist.
  const Case cases[] = {{20000, 0, limit, true}, {limit, 0, limit, false}, {20000, 3, limit, false},
                        {20000, 2, limit, true}, {10, 0, 10, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.take) + " after " + std::to_string(c.skip));
    Answer a = Call("statusreporting/getdatagridstatus", R"({"ReceiverCountry":"WIDE","Take":)" +
                                                             std::to_string(c.take) + R"(,"Skip":)" +
                                                             std::to_string(c.skip) + "}");
    // Only the start of the body is printed, as a full page would flood the test's output.
    ASSERT_FALSE(a.IsError()) << a.body.substr(0, 300);
    const M data = a.Map().Get("Data").ToMap();
    EXPECT_EQ(data.GetInt("Count"), limit + 3);
    EXPECT_EQ(std::int64_t(data.Get("Records").AsList()->size()), c.rows);
    // The key must be missing when the page is whole, not merely hold another value.
    EXPECT_EQ(data.Has("PageLimit"), c.cut);
    if (c.cut) EXPECT_EQ(data.GetInt("PageLimit"), limit);
  }
}

// ---- saved configurations and the CEF lists ----

TEST_F(ReportsTest, SavedConfigurationsBelongToTheirSaver) {
  const std::string other = NewSession("kim", "pw-kim");
  // The body tries to set the id and the user itself. Both are replaced: the id is the submenu
  // followed by the name, so "B" and "A" give "BA", and the user comes from the session.
  Answer a = Call("reportcontrolverification/savereportconfig",
                  R"({"Name":"A","Submenu":"B","Country":"KENYA","_id":"forged","username":"kim"})");
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "Save Data Success");
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("_id"), "BA");
  EXPECT_EQ(a.Map().Get("Data").ToMap().GetString("username"), "pat");
  // Replaced whole by the owner.
  a = Call("reportcontrolverification/savereportconfig", R"({"Name":"A","Submenu":"B","Country":"INDIA"})");
  ASSERT_FALSE(a.IsError());
  auto stored = Docs("reportconfig");
  // The second save has the same submenu and name and thus the same id, so it replaces the
  // document instead of adding one.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].GetString("Country"), "INDIA");
  // Refused: another user's key, and keys the database cannot hold.
  for (const auto& [cookie, body] : std::vector<std::pair<std::string, std::string>>{
           {other, R"({"Name":"A","Submenu":"B"})"},
           {user_, R"({"Name":"C","Submenu":"B","x":{"$set":1}})"},
           {user_, R"({"Name":"D","Submenu":"B","a.b":1})"}}) {
    // Each of the three bodies is refused for its own reason, yet the answer carries the same
    // message. The check after the loop makes sure that nothing was stored and that the first
    // document still belongs to pat.
    a = Call("reportcontrolverification/savereportconfig", body, cookie);
    EXPECT_TRUE(a.IsError()) << body;
    EXPECT_EQ(a.Message(), "save unsuccess") << body;
  }
  ASSERT_EQ(Docs("reportconfig").size(), 1u);
  EXPECT_EQ(Docs("reportconfig")[0].GetString("username"), "pat");

  // These saves give the ids BZ and EQ for pat and BK for kim. The lists below must filter by
  // submenu when one is given and by user in any case, so that kim sees BK alone.
  ASSERT_FALSE(Call("reportcontrolverification/savereportconfig", R"({"Name":"Z","Submenu":"B"})").IsError());
  ASSERT_FALSE(Call("reportcontrolverification/savereportconfig", R"({"Name":"Q","Submenu":"E"})").IsError());
  ASSERT_FALSE(Call("reportcontrolverification/savereportconfig", R"({"Name":"K","Submenu":"B"})", other).IsError());
  EXPECT_EQ(Ids(Call("reportcontrolverification/getnameconfig", R"({"Submenu":"B"})").Rows()),
            (std::vector<std::string>{"BA", "BZ"}));
  EXPECT_EQ(Ids(Call("reportcontrolverification/getnameconfig", "{}").Rows()),
            (std::vector<std::string>{"BA", "BZ", "EQ"}));
  EXPECT_EQ(Ids(Call("reportcontrolverification/getnameconfig", R"({"Submenu":"B"})", other).Rows()),
            (std::vector<std::string>{"BK"}));
  EXPECT_EQ(LogCount("reportcontrolverification/getnameconfig"), 0u);
}

TEST_F(ReportsTest, TheListsOfLastAndNextAssessmentsAnswerTheDocumentsById) {
  for (const char* coll : {"datacefreport-listlastcef", "datacefreport-listnextcef"}) {
    // Inserted out of order, so that the sorted answer cannot come from the order of insertion.
    // The country holds the collection's name, which shows below that each route read its own
    // collection.
    for (const char* id : {"c", "a", "b"}) Put(coll, M{{"_id", Value(id)}, {"countryname", Value(coll)}});
  }
  for (const auto& [route, coll] : std::vector<std::pair<std::string, std::string>>{
           {"getlistlastcef", "datacefreport-listlastcef"}, {"getlistnextcef", "datacefreport-listnextcef"}}) {
    List rows = Call("reportcontrolverification/" + route, "").Rows();
    EXPECT_EQ(Ids(rows), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(rows.at(0).ToMap().GetString("countryname"), coll);
    EXPECT_NE(LastLog("reportcontrolverification/" + route).find("Get Data Success"), std::string::npos);
  }
}

// ---- CEF assessment ----

TEST_F(ReportsTest, CefMenuDataAndTheTabsOfThePage) {
  // Writes one menu entry. The entry with an empty legal entity does not appear in the answers,
  // and the one for "Dummy Country" appears only when that country is chosen.
  auto menu = [&](const char* id, const char* country, const char* legal) {
    Put("CEFAssessmentMenu", M{{"_id", Value(id)}, {"region", Value("ASIA")}, {"country", Value(country)},
                               {"legal", Value(legal)}, {"details", Value(List::Make())}});
  };
  menu("m1", "SINGAPORE", "SG Bank");
  menu("m2", "SINGAPORE", "SG Branch");
  menu("m3", "SINGAPORE", "");
  menu("m4", "Dummy Country", "DC Bank");
  menu("m5", "KENYA", "KE Bank");
  struct Case {
    std::string body;
    std::vector<std::string> ids;
  } cases[] = {
      {"{}", {"m1", "m2", "m5"}},
      {R"({"ReceivingCountry":"SINGAPORE","LegalEntity":["SG Branch"]})", {"m2"}},
      {R"({"ReceivingCountry":"Dummy Country"})", {"m4"}},
      {R"({"ReceivingCountry":"KENYA","LegalEntity":["SG Bank"]})", {}},
      {"not json", {"m1", "m2", "m5"}},
  };
  // A body that does not decode counts as one without selections. A country and an entity that do
  // not belong together give no rows, because both conditions must hold.
  for (const Case& c : cases) {
    std::vector<std::string> got = Ids(Call("cefassessment/getdata", c.body).Rows());
    // The order of this answer is not part of the check.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.ids) << c.body;
  }

  // A tab of the page granted through the access store.
  acl::Access tab;
  // The entry has to be in the access store and granted to the user before the route is called.
  // Saving the entry alone is not enough for that: the grant is added to pat's own record, which
  // is then saved in turn.
  tab.ID = "cef-tab-extra";
  tab.Title = "Sign-off summary";
  tab.Category = 5;
  tab.Enable = true;
  tab.Group1 = "CEFASSESSMENT";
  tab.Url = "/live/cefassessment/default#summary";
  ASSERT_FALSE(acl::Save(tab));
  acl::User u;
  ASSERT_FALSE(acl::FindUserByLoginID(u, Value("pat")));
  u.Grants.push_back(acl::AccessGrant{"cef-tab-extra", 0});
  ASSERT_FALSE(acl::Save(u));
  Answer a = Call("cefassessment/getlisttab", "");
  ASSERT_FALSE(a.IsError()) << a.body;
  const List tabs = *a.Map().Get("Data").AsList();
  ASSERT_EQ(tabs.size(), 1u);
  EXPECT_EQ(tabs.at(0).ToMap().GetString("title"), "Sign-off summary");
  EXPECT_EQ(a.Message(), "Get data list tab");
}

TEST_F(ReportsTest, CefCriteriaDetailsSumTheChartRows) {
  struct Chart {
    std::string status, country, le, cat, product, retail;
    double assets, trade;
  };
  // The first two rows form one group with assets of 14.75 and a trade value of 3. The third
  // differs in its status and stays apart. The rows without a legal entity and with the dummy
  // country must vanish.
  const std::vector<Chart> charts = {
      {"CEF", "SINGAPORE", "SG Bank", "Retail", "Cards", "2", 10.5, 1},
      {"CEF", "SINGAPORE", "SG Bank", "Retail", "Cards", "2", 4.25, 2},
      {"NON", "SINGAPORE", "SG Bank", "Retail", "Cards", "2", 100, 3},
      {"CEF", "SINGAPORE", "SG Bank", "Retail", "Loans", "1.23456789", 7, 4},
      {"CEF", "SINGAPORE", "", "Retail", "Loans", "5", 1, 1},
      {"CEF", "Dummy Country", "DC", "Retail", "Loans", "5", 1, 1},
      {"CEF", "KENYA", "KE Bank", "Markets", "FX", "word", 3, 9},
  };
  for (const Chart& c : charts) {
    Put("CEFAssessmentChart", M{{"status", Value(c.status)}, {"receivercountry", Value(c.country)},
                                {"receiverlegalentity", Value(c.le)}, {"categoryname", Value(c.cat)},
                                {"subgroupname", Value(c.product)}, {"retailfunctions", Value(c.retail)},
                                {"assets", Value(c.assets)}, {"tradevalue", Value(c.trade)}});
  }
  // Oracle: group by the texts, keep countries outside the dummies and a
  // legal entity; sum per group.
  auto oracle = [&](const std::string& country) {
    std::map<std::string, std::pair<double, double>> sums;
    for (const Chart& c : charts) {
      if (c.le.empty() || IsDummy(c.country)) continue;
      if (!country.empty() && c.country != country) continue;
      // The legal entity and the category are left out of the key, since in these charts the rest
      // of the key already settles both.
      auto& s = sums[c.status + "|" + c.country + "|" + c.product + "|" + c.retail];
      s.first += c.assets;
      s.second += c.trade;
    }
    return sums;
  };
  for (const std::string country : {"", "SINGAPORE"}) {
    const std::string body = country.empty() ? "{}" : R"({"ReceivingCountry":"SINGAPORE"})";
    List rows = Call("cefassessment/getdetailsreport", body).Rows();
    auto want = oracle(country);
    ASSERT_EQ(rows.size(), want.size()) << body;
    for (const Value& v : rows.items()) {
      const M r = v.ToMap();
      const M id = r.Get("_id").ToMap();
      const double retail = id.GetFloat64("firmspecificestimatedmarketforretailfunctions");
      // The answer holds the retail figure as a number, while the oracle's key holds the stored
      // text. The product leads back to that text, because the other "Loans" rows were filtered
      // out.
      const std::string raw = id.GetString("subgroupname") == "FX" ? "word"
                              : id.GetString("subgroupname") == "Loans" ? "1.23456789" : "2";
      // A text that is no number counts as 0, and a long fraction is rounded to six places:
      // 1.23456789 becomes 1.234568.
      EXPECT_DOUBLE_EQ(retail, raw == "word" ? 0 : raw == "2" ? 2 : 1.234568);
      const auto it = want.find(id.GetString("status") + "|" + id.GetString("countryname") + "|" +
                                id.GetString("subgroupname") + "|" + raw);
      ASSERT_NE(it, want.end());
      EXPECT_DOUBLE_EQ(r.GetFloat64("SpecificAssets"), it->second.first);
      EXPECT_DOUBLE_EQ(r.GetFloat64("TradeValue"), it->second.second);
      EXPECT_FALSE(id.Has("firmspecificliabilities"));
    }
  }
}

TEST_F(ReportsTest, CefProductFieldsAreCleanedAndOrdered) {
  // The product ids come from the raw records through the configured
  // database (a direct session of its own).
  const std::filesystem::path conf = config::ConfigPath("live");
  // The route reads its database from this file, so the file has to be in place before the call;
  // the folder may not exist yet.
  std::filesystem::create_directories(conf.parent_path());
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("reports-fields-" + toolkit::RandomString(8));
  std::filesystem::create_directories(folder);
  {
    docstore::DialInfo info;
    info.host = "embedded:" + folder.string();
    info.database = "rawdb";
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    for (const char* id : {"1", "2", "3", "4", "5", "6"}) {
      ASSERT_FALSE(s.value->Insert("rawdb", "RawOCIRTranche", M{{"functiontype", Value("Product")}, {"subgroupid", Value(id)}}));
    }
    // A record of another function type. Its id 9 must not count as a product, and so the category
    // "Hidden" stays out of the answer.
    ASSERT_FALSE(s.value->Insert("rawdb", "RawOCIRTranche", M{{"functiontype", Value("Service")}, {"subgroupid", Value("9")}}));
    // Closed before the request, as the route opens the same folder through a session of its own.
    s.value->Close();
  }
  struct Raw {
    const char* id;
    const char* cat;
    const char* product;
  } raws[] = {{"1", "Retail", " A - B "}, {"2", "Retail", "A & B"}, {"3", "AB", "C"},
              {"4", "A", "BC"},          {"5", "Retail", " A - B "}, {"6", "Cash", "Zed"},
              {"9", "Hidden", "Never"}};
  for (const Raw& r : raws) {
    Put("rawcefreport", M{{"subgroupid", Value(r.id)}, {"countryname", Value("SG")},
                          {"categoryname", Value(r.cat)}, {"subgroupname", Value(r.product)},
                          {"regionname", Value(std::string("R") + r.id)}});
  }
  {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // when the route reads it.
    std::ofstream(conf) << "host=embedded:" << folder.string() << "\ndatabase=rawdb\n";
  }
  Answer a = Call("cefassessment/getfields", R"({"ReceivingCountry":"nowhere"})");
  // Removed straight after the call and before the checks, so that a later test does not find a
  // configuration that points to a deleted folder.
  std::filesystem::remove(conf);
  std::filesystem::remove_all(folder);
  std::vector<std::string> got;
  for (const Value& v : a.Rows().items()) {
    const M c = v.ToMap();
    // Puts a category and its fields into one text, such as "AB:[C]", so that one comparison
    // covers the names, the grouping and the order.
    std::string line = c.GetString("categoryname") + ":";
    const Value products = c.Get("product");
    for (const Value& f : products.AsList()->items()) line += "[" + f.ToMap().GetString("field") + "]";
    got.push_back(line);
  }
  // Categories in byte order; " A - B " sorts before "A & B" by its blank;
  // "A" / "BC" and "AB" / "C" are two pairs, each listing its product
  // (joined plainly they were one, and one category listed nothing).
  const std::vector<std::string> want = {"A:[BC]", "AB:[C]", "Cash:[Zed]", "Retail:[A  B][A   B]"};
  // Cleaning drops the hyphen, turns "&" into a blank and trims the ends. " A - B " becomes "A  B"
  // with two blanks and "A & B" becomes "A   B" with three, so the two stay apart. The pair stored
  // under the ids 1 and 5 is listed once.
  EXPECT_EQ(got, want) << a.body;
}

// ---- the Excel exports ----

// An export read back: the archive's entries (or the one workbook) with the
// rows of each workbook's "Sheet1" as texts, and the fonts of the cells.
M ReadExport(const std::string& path) {
  // Lets a Python script with openpyxl read the export and pass it on as JSON, so the machine
  // needs both. A lone workbook is filed under the empty name, those of an archive under their
  // entry names. Empty cells become empty texts and numbers their Python text; a true boolean cell
  // would read "False", so an expected "false" also shows that the cell holds text.
  const std::string out = path + ".json";
  const std::string script =
      "import json,sys,zipfile,io\n"
      "from openpyxl import load_workbook\n"
      "def book(data):\n"
      "  wb=load_workbook(io.BytesIO(data)); ws=wb['Sheet1']\n"
      "  rows=[['' if c.value is None else str(c.value) for c in r] for r in ws.iter_rows()]\n"
      "  fonts=sorted(set('%s/%s'%(c.font.name,c.font.sz) for r in ws.iter_rows() for c in r))\n"
      "  return {'sheets':wb.sheetnames,'rows':rows,'fonts':fonts}\n"
      "p=sys.argv[1]; res={}\n"
      "if p.endswith('.zip'):\n"
      "  z=zipfile.ZipFile(p); res['entries']=z.namelist()\n"
      "  res['books']={n:book(z.read(n)) for n in z.namelist() if n.endswith('.xlsx')}\n"
      "else:\n"
      "  res['books']={'':book(open(p,'rb').read())}\n"
      "json.dump(res, open(sys.argv[2],'w'))\n";
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", script, path, out}, path + ".log");
  int status = 0;
  // Waits for the script to end, so the JSON is fully written before it is read.
  if (pid > 0) ::waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0) << testsupport::ReadAll(path + ".log");
  Value v;
  (void)toolkit::Unjson(testsupport::ReadAll(out), v);
  // The helper files lie beside the export and are removed, so that the folder holds nothing but
  // what the server wrote.
  std::filesystem::remove(out);
  std::filesystem::remove(path + ".log");
  return v.ToMap();
}

// A book without a list of rows also gives an empty result. Where an empty sheet is expected, one
// of the tests therefore checks the sheet's name as well.
std::vector<std::vector<std::string>> RowsOf(const M& book) {
  std::vector<std::vector<std::string>> out;
  const Value rows = book.Get("rows");
  if (!rows.AsList()) return out;
  for (const Value& r : rows.AsList()->items()) {
    std::vector<std::string> cells;
    for (const Value& c : r.AsList()->items()) cells.push_back(toolkit::ToString(c));
    out.push_back(cells);
  }
  return out;
}

// Adds a folder of its own for the files that the export routes write, with a random name so that
// runs side by side do not mix.
class ExportTest : public ReportsTest {
 protected:
  void SetUp() override {
    ReportsTest::SetUp();
    app_ = std::filesystem::temp_directory_path() / ("reports-export-" + toolkit::RandomString(8));
    std::filesystem::create_directories(app_);
    // Set after the controllers were registered with base_. The exports still land in this folder,
    // so the path is read when a request comes in.
    base_->Path = app_.string() + "/";
  }
  // The calls with an error code do not throw, so a clean-up that fails does not hide the result
  // of the test.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(app_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(app_, ec);
    ReportsTest::TearDown();
  }
  std::string Folder(const std::string& report) { return (app_ / "live/assets/temp" / report).string() + "/"; }
  // Inserts the documents in one go.
  void PutMany(const std::string& coll, const std::vector<M>& docs) {
    // A failed assertion leaves this helper only. Callers that cannot go on without the data wrap
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, docs));
  }
  // The answer's file name after a successful export.
  std::string Exported(const std::string& route, const std::string& body) {
    // A fatal assertion is not possible in a function that returns a value, so after a failure the
    // test goes on with whatever name came back.
    Answer a = Call(route, body);
    const M m = a.Map();
    EXPECT_TRUE(m.Get("Success").AsBool() && *m.Get("Success").AsBool()) << a.body;
    return m.GetString("msg");
  }
  std::filesystem::path app_;
};

// Repeats the form the export writes: local time with the letter Z behind it. 07:08:09.123 UTC
// comes out as 15:08:09.123Z in Singapore.
std::string Stamp(const Time& t) {
  const Time::Civil c = t.InLocal().ToCivil();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", c.year, c.month, c.day, c.hour,
                c.minute, c.second, c.nsec / 1000000);
  return buf;
}

TEST_F(ExportTest, ControlVerificationSplitsIntoZippedPartsOf50000) {
  // Stored as the next date of two rows in three and not expected anywhere in the export. If the
  // stored date were used in place of the setting, 06-05-2031 and the status "true" would show up.
  const Time future = Time::FromCivil(2031, 5, 6, 7, 8, 9, 123000000);
  const Time past = Time::FromCivil(2017, 1, 31, 16, 0, 0);  // 00:00 on 1 Feb in Singapore
  std::vector<M> docs;
  for (int i = 0; i < 50001; ++i) {
    // The filter "SING" must find both spellings, so the export compares without case and anywhere
    // in the text. The grid's lists match whole names.
    docs.push_back(M{{"countryname", Value(i % 2 ? "SINGAPORE" : "Little Singapore")},
                     {"receiverlegalentity", Value("LE" + std::to_string(i % 7))},
                     {"categoryname", Value("Cat")}, {"subgroupname", Value("P")},
                     {"ceo", Value("C" + std::to_string(i))}, {"function_head", Value("H")},
                     {"delegate", Value("D")}, {"lastcefassmtdate", Value(past)},
                     {"nextcefassmtdate", Value(i % 3 ? future : past)}});
  }
  ASSERT_NO_FATAL_FAILURE(PutMany("datacefreport", docs));
  PutMany("datacefreport", {M{{"countryname", Value("KENYA")}}});
  // The next day and status follow the assessment-date setting, as the grid
  // shows them: Singapore's rows a year after the last day, the others none.
  PutMany("settingassessmentdate", {M{{"countryname", Value("SINGAPORE")},
                                      {"basedofrecurrence", Value("lastcefassmtdate")},
                                      {"recurrencepattern", Value(std::int64_t{12})}}});
  const std::string name = Exported("reportcontrolverification/getexcel", R"({"Country":"SING"})");
  ASSERT_EQ(name.substr(0, 19), "ControlVerification");
  ASSERT_EQ(name.substr(name.size() - 4), ".zip");
  const std::string stem = name.substr(0, name.size() - 4);
  const M got = ReadExport(Folder("ControlVerification") + name);
  std::vector<std::string> entries;
  const Value listed = got.Get("entries");
  for (const Value& e : listed.AsList()->items()) {
    const std::string n = toolkit::ToString(e);
    // The parts are expected inside a folder that is named after the archive.
    if (n != stem + "/") entries.push_back(n);  // the folder's own entry, where the writer adds one
  }
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{stem + "/ControlVerification.xlsx",
                                               stem + "/ControlVerificationPart2.xlsx"}));
  const M books = got.Get("books").ToMap();
  const auto first = RowsOf(books.Get(stem + "/ControlVerification.xlsx").ToMap());
  const auto second = RowsOf(books.Get(stem + "/ControlVerificationPart2.xlsx").ToMap());
  // The first part holds the header and 50000 rows, the second its own header and the one row left
  // over. The KENYA row does not match the filter and is not counted.
  ASSERT_EQ(first.size(), 50001u);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(first[0], (std::vector<std::string>{"Country", "Business Function", "Product", "Status", "CEO",
                                                "Function Head", "Delegate", "Last Assesment Date",
                                                "Next Assesment Date"}));
  EXPECT_EQ(second[0], first[0]);
  // The rows in the collection's order across the parts.
  std::vector<std::vector<std::string>> all(first.begin() + 1, first.end());
  // After this step, entry i of the joined list belongs to document i across both parts.
  all.push_back(second[1]);
  // Checks a sample. The step is odd, so the sampled rows switch between the two countries and
  // both expected next dates are tested.
  for (std::size_t i = 0; i < all.size(); i += 997) {
    SCOPED_TRACE(i);
    const M& d = docs[i];
    const bool singapore = i % 2;
    EXPECT_EQ(all[i], (std::vector<std::string>{
                          d.GetString("countryname") + "-" + d.GetString("receiverlegalentity"), "Cat", "P",
                          "false", d.GetString("ceo"), "H", "D", "01-02-2017",
                          singapore ? "01-02-2018" : ""}));
  }
  // Checks the helper itself against a fixed time, as the regulatory export test relies on it.
  EXPECT_EQ(Stamp(future), "2031-05-06T15:08:09.123Z");
  const std::vector<std::string> fonts = [&] {
    std::vector<std::string> f;
    const Value listed = books.Get(stem + "/ControlVerificationPart2.xlsx").ToMap().Get("fonts");
    for (const Value& v : listed.AsList()->items()) f.push_back(toolkit::ToString(v));
    return f;
  }();
  // The fonts are gathered as a sorted set, so exactly two styles may appear in the whole sheet of
  // the second part.
  EXPECT_EQ(fonts, (std::vector<std::string>{"Arial Black/10.0", "Arial/9.0"}));
  EXPECT_NE(LastLog("reportcontrolverification/getexcel").find("Download Excel Success"), std::string::npos);
}

TEST_F(ExportTest, RegulatorySerialsRestartPerPartAndDaysAreCounted) {
  const Time now = Time::Now();
  std::vector<M> docs;
  // Three rows more than one part holds, which puts the documents 50000 to 50002 into the second
  // part.
  for (int i = 0; i < 50003; ++i) {
    M d{{"suppliertype", Value("FMI_TPS")}, {"status", Value("C")}, {"receivercountry", Value("KENYA")},
        {"receiverlegalentity", Value("KE")}, {"suppliercountry", Value("INDIA")},
        {"supplierlegalentity", Value("IN")}, {"servicedescription", Value("s" + std::to_string(i))},
        {"productfunction", Value("P")}, {"barriertype", Value("B")}};
    if (i != 50001) {
      Time t = now;
      // The remainder is taken first and then multiplied, so the starts lie 72, 96, 120, 144 or
      // 168 hours back.
      t.sec -= std::int64_t(72 + i % 5 * 24) * 3600;
      d.Set("barrierstartdate", Value(t));
    }
    docs.push_back(d);
  }
  ASSERT_NO_FATAL_FAILURE(PutMany("dataocirtrancereport", docs));
  PutMany("dataocirtrancereport", {M{{"suppliertype", Value("TPS")}, {"status", Value("C")},
                                     {"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")}}});
  // "ken" finds KENYA, so the export matches part of the name, unlike the grid. The supplier type
  // in the body is ignored here as well, since "X" would match nothing.
  const std::string name = Exported("regulatoryreporting/getexcel", R"({"ReceivingCountry":"ken","Suppliertype":"X"})");
  ASSERT_EQ(name.substr(name.size() - 4), ".zip");
  const std::string stem = name.substr(0, name.size() - 4);
  const M books = ReadExport(Folder("RegulatoryReporting") + name).Get("books").ToMap();
  const auto second = RowsOf(books.Get(stem + "/RegulatoryReportingPart2.xlsx").ToMap());
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0], (std::vector<std::string>{"Serial No", "Receiver Country", "Supplier Country",
                                                 "Service Description", "Product", "Barrier Type",
                                                 "Barrier Start Date", "No of Days"}));
  for (int k = 1; k <= 3; ++k) {
    const int i = 50000 + k - 1;
    const std::vector<std::string>& r = second[k];
    // The serial starts again at 1 in the second part, while the description shows that the row is
    // document 50000 and not the first one.
    EXPECT_EQ(r[0], std::to_string(k));
    EXPECT_EQ(r[1], "KENYA - KE");
    EXPECT_EQ(r[3], "s" + std::to_string(i));
    // Without a start the date cell is empty and the count is 0.
    if (i == 50001) {
      EXPECT_EQ(r[6], "");
      EXPECT_EQ(r[7], "0");
    } else {
      Time t = now;
      t.sec -= std::int64_t(72 + i % 5 * 24) * 3600;
      EXPECT_EQ(r[6], Stamp(t));
      // Document 50002 started 120 hours ago; less the one day that leaves 96 hours, so 4, which
      // is 2 + 50002 % 5.
      EXPECT_EQ(r[7], std::to_string(2 + i % 5));  // whole days to yesterday
    }
  }
  const auto first = RowsOf(books.Get(stem + "/RegulatoryReporting.xlsx").ToMap());
  ASSERT_EQ(first.size(), 50001u);
  EXPECT_EQ(first[1][0], "1");
  EXPECT_EQ(first[50000][0], "50000");
}

TEST_F(ExportTest, SmallExportsEdgeCasesAndFailures) {
  Put("datacefreport", M{{"countryname", Value("KENYA")}, {"receiverlegalentity", Value("KE")},
                         {"lastcefassmtdate", Value("NULL")}});
  Put("dataocirtrancereport", M{{"receivercountry", Value("KENYA")}, {"suppliercountry", Value("INDIA")},
                                {"suppliertype", Value("FMI_TPS")}, {"barriertype", Value("B")}});
  Put("dataocirtrancereport", M{{"receivercountry", Value("Dummy Country")}, {"suppliercountry", Value("INDIA")},
                                {"suppliertype", Value("FMI_TPS")}});
  // "NULL" and a missing next date write empty cells, never a year-1 date; "false".
  std::string name = Exported("reportcontrolverification/getexcel", "{}");
  auto rows = RowsOf(ReadExport(Folder("ControlVerification") + name).Get("books").ToMap().Get("").ToMap());
  ASSERT_EQ(rows.size(), 2u);
  // Country and entity are joined with a plain hyphen here. The status and regulatory exports put
  // blanks around it.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"KENYA-KE", "", "", "false", "", "", "", "", ""}));
  // No match: one workbook whose sheet is empty.
  name = Exported("reportcontrolverification/getexcel", R"({"Country":"nowhere"})");
  // A single part is answered as a workbook and not packed into an archive.
  EXPECT_EQ(name.substr(name.size() - 5), ".xlsx");
  M book = ReadExport(Folder("ControlVerification") + name).Get("books").ToMap().Get("").ToMap();
  EXPECT_TRUE(RowsOf(book).empty());
  EXPECT_EQ(toolkit::ToString(book.Get("sheets").AsList()->at(0)), "Sheet1");
  // An id that names nothing: an empty workbook, "Invalid Id" in the record.
  name = Exported("reportcontrolverification/getexcel", R"({"Id":"xyz"})");
  EXPECT_TRUE(RowsOf(ReadExport(Folder("ControlVerification") + name).Get("books").ToMap().Get("").ToMap()).empty());
  EXPECT_NE(LastLog("reportcontrolverification/getexcel").find("Invalid Id"), std::string::npos);
  // Status: "TPS" matches "FMI_TPS"; the dummy country never goes out.
  name = Exported("statusreporting/getexcel", R"({"Suppliertype":"tps","ReceivingCountry":"Dummy"})");
  // A filter that matches the dummy country alone gives an empty sheet. In the lists, choosing
  // that country does bring its documents back.
  EXPECT_TRUE(RowsOf(ReadExport(Folder("StatusReporting") + name).Get("books").ToMap().Get("").ToMap()).empty());
  name = Exported("statusreporting/getexcel", R"({"Suppliertype":"TPS"})");
  rows = RowsOf(ReadExport(Folder("StatusReporting") + name).Get("books").ToMap().Get("").ToMap());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][5], "Service Type");
  // The separator stays even when the legal entity is missing, so the cell ends in a blank.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "KENYA - ", "INDIA - ", "", "", "FMI_TPS", "B"}));
  // The regulatory export stops on a body that does not decode: a zero
  // envelope, no file.
  const auto before = std::distance(std::filesystem::directory_iterator(app_ / "live/assets/temp"),
                                    std::filesystem::directory_iterator());
  Answer a = Call("regulatoryreporting/getexcel", "");
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Map().GetString("Action"), "");
  // No regulatory export has run in this test yet, so the folder would exist only if the refused
  // request had made it.
  EXPECT_FALSE(std::filesystem::exists(app_ / "live/assets/temp/RegulatoryReporting"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app_ / "live/assets/temp"),
                          std::filesystem::directory_iterator()),
            before);
  // A second export keeps the file the first just answered.
  const std::string one = Exported("statusreporting/getexcel", "{}");
  const std::string two = Exported("statusreporting/getexcel", "{}");
  // Two exports in quick succession must get different names, or the second would overwrite a file
  // that a user may still be fetching.
  EXPECT_NE(one, two);
  EXPECT_TRUE(std::filesystem::exists(Folder("StatusReporting") + one));
  EXPECT_TRUE(std::filesystem::exists(Folder("StatusReporting") + two));
  // A folder that cannot be written: a failure, not success.
  std::filesystem::permissions(Folder("StatusReporting"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
  if (::access(Folder("StatusReporting").c_str(), W_OK) != 0) {  // root writes anyway
    a = Call("statusreporting/getexcel", "{}");
    EXPECT_FALSE(*a.Map().Get("Success").AsBool()) << a.body;
    EXPECT_TRUE(*a.Map().Get("error").AsBool());
    EXPECT_NE(LastLog("statusreporting/getexcel").find("\"iserror\":true"), std::string::npos);
  }
  // Gives the rights back, because files cannot be deleted from a folder without write permission
  // and TearDown has to remove this one.
  std::filesystem::permissions(Folder("StatusReporting"), std::filesystem::perms::owner_all);
}

TEST_F(ExportTest, AUserWithTwoExportsRunningIsToldToWait) {
  namespace eng = edition::engines;
  // This first export also creates the folder; listing a folder that does not exist would throw in
  // the next statement.
  const std::string done = Exported("regulatoryreporting/getexcel", "{}");
  const auto files = std::distance(std::filesystem::directory_iterator(Folder("RegulatoryReporting")),
                                   std::filesystem::directory_iterator());
  {
    // The user's two running places taken (say, two exports still being written).
    eng::ExportHold a = eng::SharedExportRunner().Hold("pat");
    eng::ExportHold b = eng::SharedExportRunner().Hold("pat");
    // Both places must really be taken, or the refusals below would prove nothing. They are given
    // back when the two holds go out of scope at the end of the block.
    ASSERT_TRUE(a && b);
    // The limit counts per user over all three routes together, so two places taken block each of
    // them.
    for (const char* route : {"reportcontrolverification/getexcel", "regulatoryreporting/getexcel",
                              "statusreporting/getexcel"}) {
      SCOPED_TRACE(route);
      Answer refused = Call(route, "{}");
      EXPECT_FALSE(*refused.Map().Get("Success").AsBool()) << refused.body;
      EXPECT_EQ(refused.Map().GetString("msg"), eng::kExportBusyText);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder("RegulatoryReporting")),
                            std::filesystem::directory_iterator()),
              files);
  }
  // Places given back: the next export is written.
  EXPECT_NE(Exported("regulatoryreporting/getexcel", "{}"), done);
}

}  // namespace
