// The FMI analysis routes and the export-job poll over HTTP: the live
// controllers served in-process by the framework's route table over a fresh
// embedded database. Expected answers are folded here from the fixture rows
// with plain loops; workbooks are read back with openpyxl.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acl/testing_store.h"
#include "child.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "edition/base/base.h"
#include "edition/engines/exportjob.h"
#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/fmi.h"
#include "live/controllers/ocirtranchev2.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

// The location expected beside the 307 that a call without a session gets.
constexpr const char* kLogin = "/live/acluser/default";

// ---- the fixture rows ----

struct Row {
  // RowDoc ties each of these texts to the field name it is stored under, and FieldOf finds it
  // again by that name. A text added here needs an entry in RowDoc, and one in FieldOf if a test
  // groups or lists by it.
  std::string rc, rle, sc, sle, cat, pf, fmi, fn, ppn, fmic, fcat, access, ftype, cef, sub, c1, c2,
      vendor;
  // Numbers, so FieldOf's table of string members leaves them out; the sum tests read them
  // directly.
  double amount, volume;
};

// Makes fourteen rows by cycling lists of different lengths with the row index, so the same rows
// come out on each run and the columns combine in different ways. Tests with hand-written figures
// (the CHAPS amounts, the map counts) depend on these cycles: changing a list, its order or the
// row count changes those figures too.
std::vector<Row> FixtureRows() {
  const char* rcs[] = {"JERSEY", "SINGAPORE", "UNITED KINGDOM", "HONG KONG"};
  const char* cats[] = {"Transaction Banking", "Retail Products", "Markets"};
  const char* fmis[] = {"SWIFT", "CLS", "Euroclear", "CHAPS", "a.b Clear"};
  const char* fmics[] = {"BELGIUM", "UNITED KINGDOM", "NEW YORK"};
  const char* vendors[] = {"Zeta", "alpha", "Beta", "", "NULL"};
  std::vector<Row> out;
  for (int i = 0; i < 14; ++i) {
    Row r;
    r.rc = rcs[i % 4];
    r.rle = r.rc.substr(0, 2) + " Entity " + std::to_string(i % 3);
    // The supplier country is the next name in the receiver's list, so row 0 is JERSEY supplied
    // from SINGAPORE and row 3 is HONG KONG supplied from JERSEY. The two are never equal within a
    // row, which makes class1 "indirect" on each of them.
    r.sc = rcs[(i + 1) % 4];
    r.sle = r.sc.substr(0, 2) + " Access " + std::to_string(i % 2);
    r.cat = cats[i % 3];
    r.pf = "PF" + std::to_string(i % 5);
    r.fmi = fmis[i % 5];
    // The text "NULL" is data here, not a null. It falls on the same indexes as JERSEY (0, 4, 8,
    // 12), so that country has no usable function name at all, which the map test relies on for
    // its zero counts.
    r.fn = i % 4 == 0 ? "NULL" : "Function " + std::to_string(i % 3);
    r.ppn = "Process " + std::to_string(i % 4);
    r.fmic = fmics[i % 3];
    r.fcat = i % 2 ? "Payment" : "Securities";
    r.access = i % 3 ? "Direct" : "Third Party";
    r.ftype = i % 2 ? "Product" : "Support";
    r.cef = i % 3 == 1 ? "N" : "Y";
    r.sub = "S" + std::to_string(i % 4);
    r.c1 = r.rc == r.sc ? "direct" : "indirect";
    r.c2 = r.access == "Direct" ? "internal" : "external";
    // The vendor cycles with the same step as the FMI name, so each FMI has one vendor: SWIFT has
    // "Zeta", CHAPS has the empty text and "a.b Clear" has "NULL". Both kinds of blank therefore
    // reach the lists, the tooltips and the exports.
    r.vendor = vendors[i % 5];
    // Row 3 has more than six decimals so that the export's rounding shows; the other amounts are
    // multiples of 100.25, which add up without rounding.
    r.amount = i == 3 ? 1234.5678901 : 100.25 * i;
    r.volume = 0.5 + i;
    out.push_back(r);
  }
  return out;
}

// Builds the stored document of a row. The id comes from the row index, so "f3" is rows_[3] in
// both collections. The mixed spelling of the field names is part of the data, because the routes
// are asked for exactly these fields.
M RowDoc(const Row& r, int i, bool inventory) {
  M m{{"_id", Value("f" + std::to_string(i))},
      {"receivercountry", Value(r.rc)},
      {"receiverlegalentity", Value(r.rle)},
      {"suppliercountry", Value(r.sc)},
      {"supplierlegalentity", Value(r.sle)},
      {"categoryname_", Value(r.cat)},
      {"productfunction", Value(r.pf)},
      {"suppliername", Value(r.fmi)},
      {"FMi_Country_name", Value(r.fmic)},
      {"FMI_CATEGORY_NAME", Value(r.fcat)},
      {"cefcritical", Value(r.cef)},
      {"class1", Value(r.c1)},
      {"class2", Value(r.c2)},
      {"vendorname", Value(r.vendor)}};
  // An inventory document stops here: it has no function, process, access type, subgroup or
  // transaction figures, so tests on the inventory collection can't ask for them.
  if (inventory) return m;
  m.Set("functionname", Value(r.fn));
  m.Set("parentprocessname", Value(r.ppn));
  m.Set("FMI_Access_Type", Value(r.access));
  m.Set("functiontype", Value(r.ftype));
  m.Set("subgroupid", Value(r.sub));
  m.Set("FMI_Transaction_Amount", Value(r.amount));
  m.Set("FMI_Transaction_Volume", Value(r.volume));
  return m;
}

// Looks a row's text up by its stored field name through a table of member pointers. An unlisted
// name makes at() throw std::out_of_range, so a misspelt field ends the test with an exception
// instead of comparing empty texts.
std::string FieldOf(const Row& r, const std::string& f) {
  static const std::map<std::string, std::string Row::*> fields = {
      {"receivercountry", &Row::rc},     {"receiverlegalentity", &Row::rle},
      {"suppliercountry", &Row::sc},     {"supplierlegalentity", &Row::sle},
      {"categoryname_", &Row::cat},      {"productfunction", &Row::pf},
      {"suppliername", &Row::fmi},       {"FMi_Country_name", &Row::fmic},
      {"FMI_CATEGORY_NAME", &Row::fcat}, {"vendorname", &Row::vendor},
      {"functionname", &Row::fn},        {"parentprocessname", &Row::ppn},
      {"cefcritical", &Row::cef},        {"class1", &Row::c1},
      {"class2", &Row::c2}};
  return r.*(fields.at(f));
}

using Pick = std::function<bool(const Row&)>;

// Folds the expected answer of a list route from the fixture: rows that pass pick, reduced to key,
// without repeats. The order is by bytes, so capitals come before small letters ("Beta", "Zeta",
// "alpha"). Empty texts and "NULL" stay in; a test whose route drops them has to remove them
// itself.
std::vector<std::string> Distinct(const std::vector<Row>& rows, const Pick& pick,
                                  const std::function<std::string(const Row&)>& key) {
  std::set<std::string> s;
  for (const Row& r : rows) {
    if (pick(r)) s.insert(key(r));
  }
  return {s.begin(), s.end()};  // std::set orders texts byte-wise
}

// Flattens a JSON list to texts: with a key, that field of each element; without one, the element
// itself. A value that is no list gives an empty vector, so a failure answer looks like an empty
// list here and needs its own check of IsError where the difference matters.
std::vector<std::string> Texts(const Value& v, const char* key = nullptr) {
  std::vector<std::string> out;
  if (const List* l = v.AsList()) {
    for (const Value& e : l->items()) {
      out.push_back(key ? e.ToMap().GetString(key) : toolkit::ToString(e));
    }
  }
  return out;
}

// Reads a workbook back with openpyxl: rows of cell texts and the fonts.
M ReadBook(const std::string& path) {
  // The script's result and its log are written beside the workbook, so they go away with the
  // test's folder in TearDown.
  const std::string out = path + ".json";
  // The sheet is opened by name, so a workbook without "Sheet1" makes the script fail before it
  // writes any result. Empty cells become empty texts, which keeps the columns aligned, and they
  // don't count towards the fonts. Numbers are compared as the text Python gives them.
  const std::string script =
      "import json,sys\n"
      "from openpyxl import load_workbook\n"
      "wb=load_workbook(sys.argv[1]); ws=wb['Sheet1']\n"
      "rows=[]; fonts=set()\n"
      "for r in ws.iter_rows():\n"
      "  rows.append(['' if c.value is None else str(c.value) for c in r])\n"
      "  for c in r:\n"
      "    if c.value is not None: fonts.add('%s/%s'%(c.font.name, c.font.sz))\n"
      "json.dump({'rows':rows,'fonts':sorted(fonts)}, open(sys.argv[2],'w'))\n";
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", script, path, out}, path + ".log");
  int status = 0;
  // A pid of 0 or -1 would make waitpid wait for some other child, so a failed spawn skips the
  // wait. The exit status isn't looked at: a script that failed shows up in the caller's checks on
  // the fonts and rows.
  if (pid > 0) ::waitpid(pid, &status, 0);
  Value v;
  (void)toolkit::Unjson(testsupport::ReadAll(out), v);
  return v.ToMap();
}

// The list under key (empty when there is none).
List ListOf(const M& m, const char* key) {
  // Kept in a local because the pointer from AsList must not outlive the value it was taken from.
  const Value v = m.Get(key);
  const List* l = v.AsList();
  return l ? *l : List::Make();
}

// Turns ReadBook's answer into rows of cell texts, header row included at index 0. A book that
// could not be read has no rows.
std::vector<std::vector<std::string>> BookRows(const M& book) {
  std::vector<std::vector<std::string>> out;
  const Value rows = book.Get("rows");
  if (const List* l = rows.AsList()) {
    for (const Value& r : l->items()) out.push_back(Texts(r));
  }
  return out;
}

// Serves the two controllers over a connection that can be told to fail, with fourteen known rows
// in the database and two sessions: "pat", an ordinary user, and "chief", an administrator. Tests
// ask through Json, run exports through Export and Poll, and compare with values folded from
// rows_, so rows_ and the stored documents must stay the same set unless a test changes both
// knowingly.
class FmiTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    // Calls the store's SetUp directly, so that the profile and the wrapped connection are in
    // place before StartRoutes is called below.
    StoreTest::SetUp();
    profile_.DefaultAdminLogin = "chief";
    // Wraps the store's connection for the routes, so a test can make the read of one collection
    // fail. Tests of kept answers put the plain connection back.
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_);
    // A random name keeps the folders of tests running at the same time apart.
    appDir_ = (fs::temp_directory_path() / ("fmi-" + toolkit::RandomString(8))).string();
    fs::create_directories(appDir_);
    base_->Path = appDir_;
    // A fatal failure inside Register would return only from Register. The wrapper makes it stop
    // SetUp as well, so no test runs without its routes.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::FmiController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirTrancheV2Controller>(base_)));
    // The account and the profile's default login are both in place before the administrators are
    // provisioned; the truthy result of that call is an error. The password follows the "pw-"
    // pattern because LoggedIn builds it that way when it opens the session.
    MakeUser("chief", "pw-chief");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = LoggedIn("chief");
    user_ = LoggedIn("pat");

    rows_ = FixtureRows();
    // Both collections get the same rows under the same ids, the inventory one with fewer fields.
    // Stored order is index order.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      Put("FilterFMI", RowDoc(rows_[i], int(i), false));
      Put("InventoryFMI", RowDoc(rows_[i], int(i), true));
    }
    // BELGIUM and UNITED ARAB EMIRATES are no receiver countries of the fixture, so their place
    // among the candidate countries shows that this collection is read too.
    for (const char* c : {"JERSEY", "SINGAPORE", "BELGIUM", "UNITED ARAB EMIRATES"}) {
      Put("MasterCountry", M{{"_id", Value(std::string("mc-") + c)}, {"country", Value(c)}});
    }
  }
  void TearDown() override {
    // The server and the base objects are let go before their folder is removed and before the
    // store below them is torn down.
    server_.reset();
    base_.reset();
    std::error_code ec;
    fs::remove_all(appDir_, ec);
    RouteTest::TearDown();
  }

  std::string LoggedIn(const std::string& login) {
    acl::User u;
    // The lookup returns an error when the login is unknown, and only then is the user made. So
    // "chief", made earlier, is reused here, while "pat" is created by this call.
    if (acl::FindUserByLoginID(u, Value(login))) MakeUser(login, "pw-" + login);
    return Session(login, "pw-" + login);
  }

  // Asks a route and returns its JSON. Failures of the routes tested here also come with status
  // 200 and are told apart by IsError or Success, so the status check doesn't replace a look at
  // the body. Tests pass admin_ to act as the administrator.
  Value Json(const std::string& route, const std::string& body, const std::string& cookie = "-") {
    Answer a = Call(route, body, cookie);
    EXPECT_EQ(a.status, 200) << route << " " << a.body;
    return a.json;
  }

  // Polls the job until "Done" or a generous bound; the last answer.
  M Poll(const std::string& name) {
    M last;
    // At most 600 rounds with 50 ms between them, so about thirty seconds plus the calls. Only
    // "Done" ends the loop early: a job that failed keeps the status "Running" with an error text
    // and would use up the whole time, which is why the failed-job test has a loop of its own.
    for (int i = 0; i < 600; ++i) {
      last = Json("ocirtranchev2/getjobstatus", R"({"Jobid":")" + name + R"("})").ToMap();
      if (last.GetString("status") == "Done") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return last;
  }
  // Starts an export and waits for its file; the workbook's rows.
  std::vector<std::vector<std::string>> Export(const std::string& route, const std::string& body,
                                               M* book = nullptr) {
    // The start answer carries the folder in "path" and the file name in "msg", and that name is
    // also the job id to poll. The workbook is read after the poll, since the file is written in
    // the background. The checks are EXPECT ones because a function that returns a value can't use
    // ASSERT.
    M start = Json(route, body).ToMap();
    EXPECT_TRUE(start.Get("Success").AsBool() && *start.Get("Success").AsBool()) << route;
    EXPECT_EQ(start.GetString("path"), appDir_ + "/live/assets/temp/databrowser/");
    const std::string name = start.GetString("msg");
    M poll = Poll(name);
    EXPECT_EQ(poll.GetString("status"), "Done") << route << " " << toolkit::JsonString(Value(poll));
    M b = ReadBook(start.GetString("path") + name);
    // The fonts come as a sorted set over all filled cells, so a single entry means that header
    // and data cells share one font and size.
    EXPECT_EQ(toolkit::JsonString(b.Get("fonts")), "[\"Arial/9.0\"]") << route;
    if (book) *book = b;
    return BookRows(b);
  }

  // The connection the routes use, kept here so that a test can switch a failure on while the
  // server runs.
  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::string appDir_;
  std::string admin_;
  // The rows as stored, in the same order; expected answers are folded from these.
  std::vector<Row> rows_;
};

// The routes of the FMI controller that the session test walks. A new route is covered by that
// test once its name is added here.
const std::vector<std::string> kAllRoutes = {
    "filterreceivercountry", "filterreceiverlegal", "filtersuppliercountry",
    "filtersupplierlegal", "filterbusiness", "filterproductfunction", "filtersuppliername",
    "filterfmicountryname", "filterfmicategory", "filtervendorname", "getfmilist",
    "getfmiperoriginatingbusiness", "getfmiperfmicountry", "getfmiperaccesscountry",
    "getfmiperreceivercountry", "getnumberoforiginatingcountry", "getsumfmiammount",
    "getsumfmivolume", "getcefsupproted", "getcmgcountry", "createcmgcountry",
    "deletecmgcountry", "getcountryname", "gettabularview", "getexceldefault",
    "getdetailtooltip", "getdetailtooltipexcel", "getfmitooltip", "getmoredetailtooltip",
    "getfmidetailtooltipexcel", "getmoredetailtooltipexcel", "default", "cmgcountrycrud",
    "getsummaryfmi", "getgriddonutfmi", "getdefaultfmisummarymap", "getfmisummarymap"};

// An empty cookie means no session. The body names a country and a detail field, so a route that
// did its work before checking the session would have something to write or export.
TEST_F(FmiTest, WithoutASessionEveryRouteOnlyRedirects) {
  for (const std::string& r : kAllRoutes) {
    Answer a = Call("fmi/" + r, R"({"Country":["X"],"DetailField":"FMI"})", "");
    EXPECT_EQ(a.status, 307) << r;
    EXPECT_EQ(a.location, kLogin) << r;
  }
  Answer poll = Call("ocirtranchev2/getjobstatus", R"({"Jobid":"x"})", "");
  EXPECT_EQ(poll.status, 307);
  // The redirect has to come before any side effect: no log record, no export job, no country
  // added and not even the export folder created.
  EXPECT_TRUE(Docs("acl_logs").empty());
  EXPECT_TRUE(Docs("Job_xls_generation").empty());
  EXPECT_TRUE(Docs("MasterCMGCountry").empty());
  EXPECT_FALSE(fs::exists(appDir_ + "/live/assets/temp/databrowser"));
}

// Asks the filter lists, the counts and the sums with one selection after another and compares
// each with the same selection made by a plain predicate over the rows. With both made from one
// table entry, a new selection needs only its JSON and its predicate.
TEST_F(FmiTest, ListsAndChartsFollowTheSelection) {
  Put("MasterCMGCountry", M{{"_id", Value("JERSEY")}});
  Put("MasterCMGCountry", M{{"_id", Value("HONG KONG")}});
  struct Body {
    const char* json;
    Pick pick;
  };
  // The switch must be the exact text "yes": "Yes" selects everything. On these routes a list of
  // receiver countries replaces the switch, so SINGAPORE is answered although it isn't a CMG
  // country. Class1 "indirect" fits each row of the fixture, so in that body the business list
  // does the narrowing.
  const std::vector<Body> bodies = {
      {"{}", [](const Row&) { return true; }},
      {R"({"Cmgcountries1":"yes"})", [](const Row& r) { return r.rc == "JERSEY" || r.rc == "HONG KONG"; }},
      {R"({"Cmgcountries1":"Yes"})", [](const Row&) { return true; }},
      {R"({"Cmgcountries1":"yes","Receivercountry":["SINGAPORE"]})",
       [](const Row& r) { return r.rc == "SINGAPORE"; }},
      {R"({"Class1":"indirect","Business":["Markets","Retail Products"]})",
       [](const Row& r) { return r.c1 == "indirect" && (r.cat == "Markets" || r.cat == "Retail Products"); }},
      {R"({"Class2":"all","Cmgcountries3":"yes","Vendorname":["Zeta","alpha"]})",
       [](const Row&) { return false; }},  // no FMI country is a CMG country
  };
  // Each list route with the stored field whose distinct values it answers.
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"filterreceivercountry", "receivercountry"}, {"filterreceiverlegal", "receiverlegalentity"},
      {"filtersuppliercountry", "suppliercountry"}, {"filtersupplierlegal", "supplierlegalentity"},
      {"filterbusiness", "categoryname_"},          {"filterproductfunction", "productfunction"},
      {"filtersuppliername", "suppliername"},       {"filterfmicountryname", "FMi_Country_name"},
      {"filterfmicategory", "FMI_CATEGORY_NAME"},   {"filtervendorname", "vendorname"}};
  for (const Body& b : bodies) {
    SCOPED_TRACE(b.json);
    for (const auto& [route, field] : lists) {
      EXPECT_EQ(Texts(Json("fmi/" + route, b.json), "_id"),
                Distinct(rows_, b.pick, [f = field](const Row& r) { return FieldOf(r, f); }))
          << route;
    }
    const auto names = Distinct(rows_, b.pick, [](const Row& r) { return r.fmi; });
    // This route answers plain names rather than rows, and its Total is the number of distinct
    // names, not of matching rows.
    M list = Json("fmi/getfmilist", b.json).ToMap();
    EXPECT_EQ(Texts(list.Get("Data")), names);
    EXPECT_EQ(list.GetInt("Total"), std::int64_t(names.size()));

    // Distinct FMIs per key, largest first.
    const std::vector<std::tuple<std::string, std::string, std::string>> counts = {
        {"getfmiperoriginatingbusiness", "categoryname_", "Categoryname_"},
        {"getfmiperfmicountry", "FMi_Country_name", "FMI_Country_name"},
        {"getfmiperaccesscountry", "suppliercountry", "FMI_Country_name"},
        {"getfmiperreceivercountry", "receivercountry", "FMI_Country_name"}};
    // Each entry gives the route, the stored field it groups by and the name that field has in the
    // answer. The supplier and receiver counts come back under "FMI_Country_name" as well, so the
    // answer's key can't be used to look up the fixture's field.
    for (const auto& [route, field, key] : counts) {
      std::map<std::string, std::set<std::string>> want;
      for (const Row& r : rows_) {
        // A set per group, because an FMI that appears on several rows of a group counts once.
        if (b.pick(r)) want[FieldOf(r, field)].insert(r.fmi);
      }
      M ans = Json("fmi/" + route, b.json).ToMap();
      std::map<std::string, std::int64_t> got;
      // Starts above any possible count so that the first row passes; after it each count may
      // equal the one before but not exceed it. The order among equal counts is left open.
      std::int64_t prev = 1 << 30;
      for (const Value& v : ListOf(ans, "Data").items()) {
        const M row = v.ToMap();
        got[row.GetString(key)] = row.GetInt("Count");
        EXPECT_LE(row.GetInt("Count"), prev) << route;
        prev = row.GetInt("Count");
      }
      std::map<std::string, std::int64_t> wantN;
      for (const auto& [k, s] : want) wantN[k] = std::int64_t(s.size());
      EXPECT_EQ(got, wantN) << route;
    }
    double amount = 0, volume = 0;
    std::set<std::string> origin, cefs;
    for (const Row& r : rows_) {
      if (!b.pick(r)) continue;
      // For the body "{}" the amounts add up to 1234.5678901 + 88 x 100.25 = 10056.5678901 and the
      // volumes to 14 x 0.5 + 91 = 98.
      amount += r.amount;
      volume += r.volume;
      origin.insert(r.rc);
    }
    // The CEF count ignores the CEF list and always asks "Y" and "Product".
    for (const Row& r : rows_) {
      Pick p = b.pick;
      if (p(r) && r.cef == "Y" && r.ftype == "Product") {
        // A CEF is one combination of these five fields, not one row. With "{}" the rows 3, 5, 9
        // and 11 are both "Y" and "Product" and differ in the combination, so the count is 4.
        cefs.insert(r.rc + "|" + r.rle + "|" + r.cat + "|" + r.sub + "|" + r.pf);
      }
    }
    M sum = Json("fmi/getsumfmiammount", b.json).ToMap();
    const List slist = ListOf(sum, "Data");
    const List* sl = &slist;
    // When no row matches, the sum route answers an empty list instead of one row with zero, so
    // there is nothing to index and the volume isn't asked for.
    if (origin.empty()) {
      EXPECT_EQ(sl->size(), 0u);
    } else {
      ASSERT_EQ(sl->size(), 1u);
      // The amount is answered divided by 100, the volume as it is: 10056.5678901 becomes
      // 100.565678901 for the body "{}".
      EXPECT_NEAR(toolkit::ToFloat64(sl->items()[0].ToMap().Get("Sum"), 9, "RoundAuto"), amount / 100, 1e-9);
      M vol = Json("fmi/getsumfmivolume", b.json).ToMap();
      EXPECT_NEAR(toolkit::ToFloat64(ListOf(vol, "Data").items()[0].ToMap().Get("Sum"), 9, "RoundAuto"),
                  volume, 1e-9);
    }
    M orig = Json("fmi/getnumberoforiginatingcountry", b.json).ToMap();
    // Unlike the sums, this route keeps its single row when nothing matches, with the figure 0.
    EXPECT_EQ(orig.GetInt("Total"), std::int64_t(origin.size()));
    EXPECT_EQ(toolkit::JsonString(orig.Get("Data")),
              "[{\"Sum\":" + std::to_string(origin.size()) + "}]");
    M cef = Json("fmi/getcefsupproted", b.json).ToMap();
    const List clist = ListOf(cef, "Data");
    const List* cl = &clist;
    if (!cefs.empty()) {
      ASSERT_EQ(cl->size(), 1u);
      EXPECT_EQ(cl->items()[0].ToMap().GetInt("Sum"), std::int64_t(cefs.size()));
    }
    // A whole reading keeps the route's own message, never the end-of-rows text.
    EXPECT_FALSE(*cef.Get("IsError").AsBool());
    EXPECT_EQ(cef.GetString("Message"), "Search category");
  }
}

// Keeps operator documents out of the database query. The grid and list routes answer a refusal
// with no data. A nested list is no operator document: in the last call it leaves the list of all
// four receiver countries as it is.
TEST_F(FmiTest, ListElementsMustBeScalars) {
  // An operator document in a list is refused: a failure answer, never the
  // unfiltered rows as success.
  for (const char* route : {"fmi/getfmilist", "fmi/filterreceivercountry", "fmi/gettabularview"}) {
    M ans = Json(route, R"({"Receivercountry":[{"$ne":"x"}]})").ToMap();
    EXPECT_TRUE(*ans.Get("IsError").AsBool()) << route;
    EXPECT_EQ(ans.GetString("Message"), "Payload Decode Error: Receivercountry holds an operator document")
        << route;
    EXPECT_TRUE(ans.Get("Data").IsNil()) << route;
  }
  // A Filter route answers its rows, and its action record carries no "$ne" query.
  EXPECT_EQ(Texts(Json("fmi/filterreceivercountry", R"({"Receivercountry":[["JERSEY"]]})"), "_id").size(), 4u);
}

// Walks one country through its life: candidate, added by an administrator, used by the switch,
// removed, candidate again. After each refused step the collection is read directly, because a
// refusal in the answer alone would not show that nothing was written.
TEST_F(FmiTest, CmgCountryListIsKeptByAdministrators) {
  // Asks anew on each call, since the list changes with the CMG countries.
  auto candidates = [&] { return Texts(Json("fmi/getcountryname", "{}"), "country"); };
  const auto before = candidates();
  // The candidate list: MasterCountry first, then FilterFMI names with the
  // supplier/FMI translation ("NEW YORK" as an FMI country).
  ASSERT_GE(before.size(), 4u);
  // The first four follow the order in which SetUp stored them, not the alphabet.
  EXPECT_EQ(std::vector<std::string>(before.begin(), before.begin() + 4),
            (std::vector<std::string>{"JERSEY", "SINGAPORE", "BELGIUM", "UNITED ARAB EMIRATES"}));
  // "NEW YORK" is an FMI country in the rows; the candidates carry its translated name and not the
  // stored one.
  EXPECT_NE(std::find(before.begin(), before.end(), "UNITED STATES OF AMERICA"), before.end());
  EXPECT_EQ(std::find(before.begin(), before.end(), "NEW YORK"), before.end());

  // A user who is no administrator writes nothing.
  M refused = Json("fmi/createcmgcountry", R"({"Country":["SINGAPORE"]})").ToMap();
  EXPECT_TRUE(*refused.Get("IsError").AsBool());
  EXPECT_TRUE(Docs("MasterCMGCountry").empty());
  // Writes answer POST only.
  EXPECT_NE(Call("fmi/createcmgcountry", R"({"Country":["SINGAPORE"]})", admin_, "GET").status, 200);
  EXPECT_TRUE(Docs("MasterCMGCountry").empty());

  // Naming a country twice in one call is no error and makes one record.
  M made = Json("fmi/createcmgcountry", R"({"Country":["SINGAPORE","SINGAPORE"]})", admin_).ToMap();
  EXPECT_FALSE(*made.Get("IsError").AsBool()) << toolkit::JsonString(Value(made));
  EXPECT_EQ(Docs("MasterCMGCountry").size(), 1u);
  // A country that has been chosen is no longer offered as a candidate.
  const auto after = candidates();
  EXPECT_EQ(std::find(after.begin(), after.end(), "SINGAPORE"), after.end());
  M listed = Json("fmi/getcmgcountry", "{}").ToMap();
  EXPECT_EQ(Texts(listed.Get("Data")), std::vector<std::string>{"SINGAPORE"});
  // The switch narrows the lists to it.
  EXPECT_EQ(Texts(Json("fmi/filterreceivercountry", R"({"Cmgcountries1":"yes"})"), "_id"),
            std::vector<std::string>{"SINGAPORE"});

  // Neither a number nor a document is a country name. The whole call is refused, and the record
  // made before is still the only one. The rfind with position 0 checks that the message starts
  // with the code.
  M bad = Json("fmi/createcmgcountry", R"({"Country":[7,{"a":1}]})", admin_).ToMap();
  EXPECT_TRUE(*bad.Get("IsError").AsBool());
  EXPECT_EQ(bad.GetString("Message").rfind("114. ", 0), 0u);
  EXPECT_EQ(Docs("MasterCMGCountry").size(), 1u);

  // Removing needs an administrator just as adding does; this call comes from the ordinary user
  // and leaves the record in place.
  EXPECT_TRUE(*Json("fmi/deletecmgcountry", R"({"Country":["SINGAPORE"]})").ToMap().Get("IsError").AsBool());
  EXPECT_EQ(Docs("MasterCMGCountry").size(), 1u);
  M gone = Json("fmi/deletecmgcountry", R"({"Country":["SINGAPORE"]})", admin_).ToMap();
  EXPECT_FALSE(*gone.Get("IsError").AsBool());
  EXPECT_TRUE(Docs("MasterCMGCountry").empty());
  // The whole list is compared, so the country must also return to its old position.
  EXPECT_EQ(candidates(), before);
}

// Checks the inventory grid in two parts: paging over all rows, then filters that must choose the
// same rows as a predicate.
TEST_F(FmiTest, InventoryGridPagesFiltersAndRefusesUnknownFields) {
  const std::size_t n = rows_.size();
  std::set<std::string> seen;
  // Fourteen rows at five a page make pages of 5, 5 and 4. Total stays at fourteen on each page.
  // An id that can't be inserted was on an earlier page, and the size of the set afterwards shows
  // that no row was left out.
  for (int page = 1; page <= 3; ++page) {
    M ans = Json("fmi/gettabularview", R"({"ItemPerPage":5,"StartPage":)" + std::to_string(page) + "}").ToMap();
    EXPECT_EQ(ans.GetInt("Total"), std::int64_t(n));
    for (const Value& v : ListOf(ans, "Data").items()) {
      EXPECT_TRUE(seen.insert(v.ToMap().GetString("_id")).second);
      // The rows are stored with "internal" and "external" in small letters; the grid answers them
      // with a capital.
      const std::string c2 = v.ToMap().GetString("class2");
      EXPECT_TRUE(c2 == "Internal" || c2 == "External") << c2;
    }
  }
  EXPECT_EQ(seen.size(), n);
  // Page numbers start at 1. Page 0 is answered with the full Total and no rows, not as an error.
  M zero = Json("fmi/gettabularview", R"({"StartPage":0})").ToMap();
  EXPECT_EQ(zero.GetInt("Total"), std::int64_t(n));
  EXPECT_EQ(ListOf(zero, "Data").size(), 0u);
  EXPECT_FALSE(*zero.Get("IsError").AsBool());

  struct Case {
    const char* filter;
    Pick pick;
  };
  // "contains" ignores case and takes the dot literally, so "A.B" finds the two "a.b Clear" rows.
  // The excluded text "ETA" removes Zeta and Beta and keeps the eight rows with alpha, an empty
  // vendor or "NULL". A field the grid doesn't filter by matches nothing rather than being
  // ignored, while an empty Logic drops the whole filter.
  const std::vector<Case> cases = {
      {R"({"Logic":"and","Filters":[{"Field":"SupplierName","Operator":"contains","Value":"A.B"}]})",
       [](const Row& r) { return r.fmi == "a.b Clear"; }},
      {R"({"Logic":"and","Filters":[{"Field":"$where","Operator":"eq","Value":"1"}]})",
       [](const Row&) { return false; }},
      {R"({"Logic":"and","Filters":[{"Field":"FMi_Country_name","Operator":"eq","Value":"BELGIUM"}]})",
       [](const Row&) { return false; }},
      {R"({"Logic":"and","Filters":[{"Field":"vendorname","Operator":"doesnotcontain","Value":"ETA"}]})",
       [](const Row& r) { return r.vendor != "Zeta" && r.vendor != "Beta"; }},
      {R"({"Logic":"","Filters":[{"Field":"vendorname","Operator":"eq","Value":"Zeta"}]})",
       [](const Row&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // A page of 100 holds all fourteen rows, so the rows answered must be as many as the Total.
    M ans = Json("fmi/gettabularview", std::string(R"({"ItemPerPage":100,"StartPage":1,"Filter":)") + c.filter + "}").ToMap();
    std::size_t want = 0;
    for (const Row& r : rows_) want += c.pick(r);
    EXPECT_EQ(ans.GetInt("Total"), std::int64_t(want));
    EXPECT_EQ(ListOf(ans, "Data").size(), want);
  }
}

// For each allowed DetailField the route answers the distinct texts in byte order. The two lists
// of names, accepted and refused, describe which fields a caller may ask for.
TEST_F(FmiTest, DetailTooltipListsEachField) {
  auto all = [](const Row&) { return true; };
  // Removes blanks the way the route does for some fields: the empty text and the text "NULL".
  auto clean = [](std::vector<std::string> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](const std::string& s) { return s.empty() || s == "NULL"; }), v.end());
    return v;
  };
  using K = std::function<std::string(const Row&)>;
  const K sup = [](const Row& r) { return r.sc + " " + r.sle; };
  const K rec = [](const Row& r) { return r.rc + " " + r.rle; };
  // The flag says whether the route drops blanks for that field. "supplierlegalentity" and
  // "suppliername" both answer the country and the entity joined by a space, and so do the two
  // receiver fields.
  const std::vector<std::tuple<std::string, K, bool>> fields = {
      {"supplierlegalentity", sup, true},
      {"receiverlegalentity", rec, true},
      {"functionname", [](const Row& r) { return r.fn; }, true},
      {"parentprocessname", [](const Row& r) { return r.ppn; }, true},
      {"receivercountry", [](const Row& r) { return r.rc; }, false},
      {"suppliercountry", [](const Row& r) { return r.sc; }, false},
      {"suppliername", sup, false},
      {"receivername", rec, false},
      {"FMI", [](const Row& r) { return r.fmi; }, false},
      {"vendorname", [](const Row& r) { return r.vendor; }, true}};
  for (const auto& [field, key, cleaned] : fields) {
    M ans = Json("fmi/getdetailtooltip", R"({"DetailField":")" + field + R"("})").ToMap();
    auto want = Distinct(rows_, all, key);
    if (cleaned) want = clean(want);
    EXPECT_EQ(Texts(ans.Get("Data")), want) << field;
    EXPECT_EQ(ans.GetString("Message"), "Search Data Success") << field;
  }
  // The names are compared exactly: "vendorname" is accepted and "Vendorname" isn't.
  for (const char* bad : {"_id", "", "Vendorname"}) {
    M ans = Json("fmi/getdetailtooltip", std::string(R"({"DetailField":")") + bad + R"("})").ToMap();
    EXPECT_EQ(ans.GetString("Message"), "DetailField Not exist or not allowed") << bad;
    EXPECT_TRUE(ans.Get("Data").IsNil());
  }
  // Label fields: "receivername" eq matches the country or the entity.
  M jersey = Json("fmi/getdetailtooltip",
                  R"({"DetailField":"FMI","Filter":{"Logic":"and","Filters":[{"Field":"receivername","Operator":"eq","Value":"JERSEY"}]}})")
                 .ToMap();
  // Entities are named like "JE Entity 0", so only the country can equal "JERSEY" here. That
  // leaves rows 0, 4, 8 and 12, whose FMIs in byte order are CHAPS, Euroclear, SWIFT and "a.b
  // Clear".
  EXPECT_EQ(Texts(jersey.Get("Data")),
            Distinct(rows_, [](const Row& r) { return r.rc == "JERSEY"; }, [](const Row& r) { return r.fmi; }));
}

// Compares the grouped amounts and volumes of the supplier tooltip with sums made in a loop, then
// the number of groups in the finer tooltip.
TEST_F(FmiTest, AmountTooltipsSumPerGroup) {
  std::map<std::string, std::pair<double, double>> want;
  for (const Row& r : rows_) {
    if (r.cef != "Y") continue;
    // The group is the FMI name with its category; the two sums grow together in one pair.
    auto& w = want[r.fmi + "|" + r.fcat];
    w.first += r.amount;
    w.second += r.volume;
  }
  // The group's fields sit inside "_id" in the answer, so the sort names them with that prefix.
  M ans = Json("fmi/getfmitooltip", R"({"Cef":["Y"],"SortField":"_id.suppliername","SortType":1})").ToMap();
  std::map<std::string, std::pair<double, double>> got;
  std::string prev;
  for (const Value& v : ListOf(ans, "Data").items()) {
    const M row = v.ToMap();
    const M id = row.Get("_id").ToMap();
    // Equal neighbours are allowed, since an FMI has one group per category.
    EXPECT_LE(prev, id.GetString("suppliername"));
    prev = id.GetString("suppliername");
    got[id.GetString("suppliername") + "|" + id.GetString("FMI_CATEGORY_NAME")] = {
        toolkit::ToFloat64(row.Get("FMI_Transaction_Amount"), 9, "RoundAuto"),
        toolkit::ToFloat64(row.Get("FMI_Transaction_Volume"), 9, "RoundAuto")};
  }
  // Must be fatal: reading got[k] below would insert a pair of zeros for an absent key, and the
  // comparison would then report wrong sums instead of an absent group.
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [k, w] : want) {
    EXPECT_NEAR(got[k].first, w.first, 1e-6) << k;
    EXPECT_NEAR(got[k].second, w.second, 1e-6) << k;
  }
  M more = Json("fmi/getmoredetailtooltip", "{}").ToMap();
  std::set<std::string> groups;
  for (const Row& r : rows_) {
    // Nine fields make one group here, against two in the tooltip above.
    groups.insert(r.fmi + r.fcat + r.fmic + r.access + r.rc + r.rle + r.sc + r.sle + r.vendor);
  }
  EXPECT_EQ(ListOf(more, "Data").size(), groups.size());
  // A sort on a name the group does not hold adds no stage: no refusal.
  M unsorted = Json("fmi/getfmitooltip", R"({"SortField":"$where","SortType":7})").ToMap();
  EXPECT_FALSE(*unsorted.Get("IsError").AsBool());
}

// Each export is started, awaited and read back as a real workbook, so the header, the number
// format and the order are checked in the file a user would open.
TEST_F(FmiTest, ExportsRunInTheBackgroundAndAreReadBack) {
  // Inventory: header + one row per document, as text.
  auto inv = Export("fmi/getexceldefault", R"({"Class1":"indirect"})");
  ASSERT_FALSE(inv.empty());
  EXPECT_EQ(inv[0][0], "Originating Country");
  EXPECT_EQ(inv[0][10], "FMI Name");
  // Multisets, because the order of the inventory rows isn't checked but the number of equal rows
  // is.
  std::multiset<std::string> want, got;
  for (const Row& r : rows_) {
    if (r.c1 == "indirect") {
      want.insert(r.rc + "|" + r.rle + "|" + r.cat + "|" + r.pf + "|" + r.cef + "|" + r.sc + "|" + r.sle +
                  "|" + r.vendor + "|" + r.fmic + "|" + r.fcat + "|" + r.fmi);
    }
  }
  // Starts at 1 to pass over the header row.
  for (std::size_t i = 1; i < inv.size(); ++i) {
    std::string s;
    for (std::size_t c = 0; c < inv[i].size(); ++c) s += (c ? "|" : "") + inv[i][c];
    // An empty last cell is not stored: pad to eleven columns.
    for (std::size_t c = inv[i].size(); c < 11; ++c) s += "|";
    got.insert(s);
  }
  EXPECT_EQ(got, want);

  // The supplier amounts: amounts as the shortest text of six decimals.
  auto amounts = Export("fmi/getfmidetailtooltipexcel",
                        R"({"Suppliername":["CHAPS"],"SortField":"FMI_CATEGORY_NAME","SortType":1})");
  EXPECT_EQ(amounts[0], (std::vector<std::string>{"Supplier Name", "FMI Category Name",
                                                  "FMI Transaction Ammount", "FMI Transaction Volume"}));
  // CHAPS rows: i = 3 (Payment, 1234.5678901, 3.5), 8 (Securities, 802, 8.5), 13 (Payment, 1303.25, 13.5).
  ASSERT_EQ(amounts.size(), 3u);
  // The two Payment rows add up to 1234.5678901 + 1303.25 = 2537.8178901, which rounds to
  // 2537.817890 at six decimals and loses its last zero. The volume 3.5 + 13.5 is written "17",
  // without a decimal point.
  EXPECT_EQ(amounts[1], (std::vector<std::string>{"CHAPS", "Payment", "2537.81789", "17"}));
  EXPECT_EQ(amounts[2], (std::vector<std::string>{"CHAPS", "Securities", "802", "8.5"}));

  auto more = Export("fmi/getmoredetailtooltipexcel", R"({"Suppliername":["CHAPS"]})");
  // Ten columns in the header, and below it the three CHAPS rows, each a group of its own.
  EXPECT_EQ(more[0].size(), 10u);
  EXPECT_EQ(more.size(), 4u);

  // The detail list: byte order, the header of the field.
  auto vendors = Export("fmi/getdetailtooltipexcel", R"({"DetailField":"vendorname"})");
  EXPECT_EQ(vendors, (std::vector<std::vector<std::string>>{{"Vendor Name"}, {"Beta"}, {"Zeta"}, {"alpha"}}));
  auto one = Export("fmi/getdetailtooltipexcel", R"({"DetailField":"FMI","Suppliername":["CHAPS"]})");
  EXPECT_EQ(one, (std::vector<std::vector<std::string>>{{"FMI"}, {"CHAPS"}}));
}

// An export with a bad field is accepted at the start and fails in the background, so the failure
// can be seen only by polling. This test also covers a job name that was never given out and two
// jobs started one right after the other.
TEST_F(FmiTest, FailedAndUnknownJobsAnswerTheirStates) {
  M start = Json("fmi/getdetailtooltipexcel", R"({"DetailField":"_id"})").ToMap();
  const std::string name = start.GetString("msg");
  // The name holds fourteen digits and sixteen hexadecimal ones; the last part keeps names apart
  // when the digits before it are the same.
  EXPECT_TRUE(std::regex_match(name, std::regex("FMIExports_[0-9]{14}_[0-9a-f]{16}\\.xlsx"))) << name;
  M poll;
  for (int i = 0; i < 600; ++i) {
    poll = Json("ocirtranchev2/getjobstatus", R"({"Jobid":")" + name + R"("})").ToMap();
    // Waits for the error text, because the status of a failed job doesn't change to "Done".
    if (!poll.GetString("error").empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Success says that the job's record was found, not that the export worked: the failure is in
  // "error" beside a status that still reads "Running".
  EXPECT_TRUE(*poll.Get("Success").AsBool());
  EXPECT_EQ(poll.GetString("status"), "Running");
  EXPECT_EQ(poll.GetString("error"), "DetailField Not exist or not allowed");
  EXPECT_FALSE(fs::exists(start.GetString("path") + name));

  M unknown = Json("ocirtranchev2/getjobstatus", R"({"Jobid":"nothing.xlsx"})").ToMap();
  EXPECT_EQ(toolkit::JsonString(Value(unknown)),
            R"({"Success":false,"msg":"[norvex.holdra.dbc.mongo.Cursor.Fetch] Not found Job_xls_generation filenamenothing.xlsx"})");

  // Two exports in the same second get their own names and both complete.
  M a = Json("fmi/getexceldefault", "{}").ToMap();
  M b = Json("fmi/getexceldefault", "{}").ToMap();
  // Compared before polling: with one shared name both polls could succeed on the same file.
  EXPECT_NE(a.GetString("msg"), b.GetString("msg"));
  EXPECT_EQ(Poll(a.GetString("msg")).GetString("status"), "Done");
  EXPECT_EQ(Poll(b.GetString("msg")).GetString("status"), "Done");
}

// Fills the quota of "pat" with tasks that block, asks for real exports on top, then releases the
// tasks and shows that exports work again. Using blocked tasks makes the full quota certain
// instead of a matter of timing.
TEST_F(FmiTest, AnExportBeyondTheUsersQuotaIsRefusedWithNothingWritten) {
  namespace eng = edition::engines;
  eng::ExportRunner& runner = eng::SharedExportRunner();
  // The runner is shared by the whole process, so exports left by an earlier test must end first
  // or they would take part of the quota counted below.
  runner.Drain();
  // The user's quota taken by exports that wait until released.
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // Each held task waits until released is set and doesn't react to its stop token. It uses the
  // mutex, the condition variable and the flag by reference, so the test has to wait for the tasks
  // before these locals go away.
  auto held = [&](std::stop_token) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return released; });
    return eng::JobOutcome{};
  };
  // Running and queued exports count together, so filling both leaves no place for one more.
  // QueueTask returns an error when it refuses, and none of these may be refused.
  const std::size_t quota = eng::kExportsRunningPerUser + eng::kExportsQueuedPerUser;
  for (std::size_t i = 0; i < quota; ++i) ASSERT_FALSE(runner.QueueTask("pat", "held", held));
  const std::size_t records = Docs("Job_xls_generation").size();
  struct Case {
    const char* route;
    const char* body;
  };
  // Two of the routes belong to the FMI controller and one to the other, and all three are
  // refused: the quota is one for the user, not one per controller.
  for (const Case& c : {Case{"fmi/getexceldefault", "{}"},
                        Case{"fmi/getdetailtooltipexcel", R"({"DetailField":"vendorname"})"},
                        Case{"ocirtranchev2/getexceldefault", R"({"DBType":""})"}}) {
    SCOPED_TRACE(c.route);
    M refused = Json(c.route, c.body).ToMap();
    EXPECT_EQ(refused.Get("Success").AsBool() && *refused.Get("Success").AsBool(), false);
    EXPECT_EQ(refused.GetString("msg"), eng::kExportBusyText);
  }
  EXPECT_EQ(Docs("Job_xls_generation").size(), records);  // no job recorded
  for (const char* sub : {"databrowser"}) {
    // The folder may exist from an earlier step but must be empty, so a refusal leaves no
    // half-made file behind.
    const fs::path folder = fs::path(appDir_) / "live/assets/temp" / sub;
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder, ec)) << folder;
  }
  // Another user exports meanwhile.
  M other = Json("fmi/getexceldefault", "{}", admin_).ToMap();
  // The quota is per user, so the administrator's export is accepted while the other user's tasks
  // still hold theirs.
  EXPECT_TRUE(other.Get("Success").AsBool() && *other.Get("Success").AsBool());
  {
    // The flag is set under the mutex, so a task can't check it, miss the change and then sleep
    // through the notification.
    std::lock_guard lk(mu);
    released = true;
  }
  cv.notify_all();
  // Waits for the released tasks and the administrator's export, which also ends the tasks' use of
  // this test's locals.
  runner.Drain();
  EXPECT_EQ(Poll(other.GetString("msg")).GetString("status"), "Done");
  // Once the user's exports ended, a new one runs.
  M again = Json("fmi/getexceldefault", "{}").ToMap();
  ASSERT_TRUE(again.Get("Success").AsBool() && *again.Get("Success").AsBool()) << again.GetString("msg");
  EXPECT_EQ(Poll(again.GetString("msg")).GetString("status"), "Done");
}

}  // namespace

namespace {

// SummaryFMI documents: d1..d4 (barriertype carries the label).
void PutSummary(FmiTest& t, const std::function<void(const std::string&, const M&)>& put) {
  (void)t;
  // Builds one summary record from its arguments. The id is stored again as "barriertype", a field
  // the donut grid answers, so a test can tell which records came back.
  auto doc = [](const char* id, const char* C, const char* L, const char* S, const char* SL,
                const char* fmic, const char* ftype, const char* cef, const char* sub, const char* pfp,
                const char* ppn, const char* sd, const char* pn, Value slaid, const char* inplace,
                const char* comp, std::int64_t count, const char* cls) {
    M m{{"_id", Value(id)},           {"receivercountry", Value(C)}, {"receiverlegalentity", Value(L)},
        {"suppliercountry", Value(S)}, {"supplierlegalentity", Value(SL)}, {"functiontype", Value(ftype)},
        {"cefcritical", Value(cef)},  {"subgroupid", Value(sub)},     {"pfpcritical", Value(pfp)},
        {"parentprocessname", Value(ppn)}, {"servicedescription", Value(sd)}, {"processname", Value(pn)},
        {"slainplace", Value(inplace)}, {"slaocircompliant", Value(comp)}, {"count", Value(count)},
        {"classification", Value(cls)}, {"barriertype", Value(id)}};
    // An empty FMI country or a nil slaid leaves the field out of the record altogether. d3 uses
    // both, so the tests also cover absent fields.
    if (*fmic) m.Set("FMi_Country_name", Value(fmic));
    if (!slaid.IsNil()) m.Set("slaid", slaid);
    return m;
  };
  // d1 and d2 share the subgroup, process, service and slaid and differ in criticality, compliance
  // and count. They give UK 5 compliant and 2 non-compliant under a single SLA.
  put("SummaryFMI", doc("d1", "UK", "L1", "JERSEY", "A", "BELGIUM", "Product", "Y", "g1", "Y", "P1", "sd1", "pn1",
                        Value(std::int64_t(10)), "Y", "Y", 5, "Internal Direct"));
  put("SummaryFMI", doc("d2", "UK", "L1", "JERSEY", "A", "BELGIUM", "Product", "Y", "g1", "N", "P1", "sd1", "pn1",
                        Value(std::int64_t(10)), "Y", "N", 2, "Internal Indirect"));
  put("SummaryFMI", doc("d3", "UK", "L2", "SINGAPORE", "B", "", "Support", "Y", "g2", "Y", "P2", "sd2", "pn2",
                        Value(), "N", "", 3, "External Direct"));
  // The small "y" in the SLA field is deliberate test data: it isn't taken for "Y", so d4 counts
  // as having no SLA although it has a slaid and is marked compliant.
  put("SummaryFMI", doc("d4", "JERSEY", "L3", "UK", "C", "BELGIUM", "Product", "N", "g3", "Y", "P1", "sd3", "pn3",
                        Value(std::int64_t(11)), "y", "Y", 1, "Third Party"));
}

}  // namespace

TEST_F(FmiTest, SummaryCountsPerCountryAndLegalEntity) {
  PutSummary(*this, [&](const std::string& c, const M& d) { Put(c, d); });
  M ans = Json("fmi/getsummaryfmi", "{}").ToMap();
  // Hand-computed: UK holds d1..d3, JERSEY d4 (see the fixture).
  const std::string donutUK =
      R"([{"category":"OCIRCompliant","value":5},{"category":"NoSLA","value":3},{"category":"NonCompliantSLA","value":2}])";
  // UK has a TotalDonut of 5 + 3 + 2 = 10. Its CEF is 1, because d1 and d2 share one and d3 is a
  // "Support" function. Two of its three records are critical, hence 66.67, and L1 has one of two,
  // hence 50. d3 has no slaid and still adds one to NumSLA. The whole text is compared, so key
  // order and number format count too.
  const std::string primary =
      R"([{"CEF":0,"Country":"JERSEY","CriticalService":100,"DetailsDonut":[{"category":"OCIRCompliant","value":0},{"category":"NoSLA","value":1},{"category":"NonCompliantSLA","value":0}],)"
      R"("DetailsLegal":[{"CEF":0,"Country":"JERSEY","CountryLegal":"L3","CriticalService":100,"DetailsDonut":[{"category":"OCIRCompliant","value":0},{"category":"NoSLA","value":1},{"category":"NonCompliantSLA","value":0}],"Level1Process":1,"NumSLA":1,"TotalDonutLegal":1}],)"
      R"("LegalEntity":1,"Level1Process":1,"NumSLA":1,"TotalDonut":1},)"
      R"({"CEF":1,"Country":"UK","CriticalService":66.66666666666666,"DetailsDonut":)" + donutUK + R"(,)"
      R"("DetailsLegal":[{"CEF":1,"Country":"UK","CountryLegal":"L1","CriticalService":50,"DetailsDonut":[{"category":"OCIRCompliant","value":5},{"category":"NoSLA","value":0},{"category":"NonCompliantSLA","value":2}],"Level1Process":1,"NumSLA":1,"TotalDonutLegal":7},)"
      R"({"CEF":0,"Country":"UK","CountryLegal":"L2","CriticalService":100,"DetailsDonut":[{"category":"OCIRCompliant","value":0},{"category":"NoSLA","value":3},{"category":"NonCompliantSLA","value":0}],"Level1Process":1,"NumSLA":1,"TotalDonutLegal":3}],)"
      R"("LegalEntity":2,"Level1Process":2,"NumSLA":2,"TotalDonut":10}])";
  EXPECT_EQ(toolkit::JsonString(ans.Get("Primary")), primary);
  std::vector<std::string> countries, legal;
  const List secondary = ListOf(ans, "Secondary");
  // The secondary side groups by supplier country, and its entities are labelled with the country
  // after a tilde.
  for (const Value& v : secondary.items()) {
    countries.push_back(v.ToMap().GetString("Country"));
    const List legalRows = ListOf(v.ToMap(), "DetailsLegal");
    for (const Value& l : legalRows.items()) legal.push_back(l.ToMap().GetString("CountryLegal"));
  }
  EXPECT_EQ(countries, (std::vector<std::string>{"JERSEY", "SINGAPORE", "UK"}));
  EXPECT_EQ(legal, (std::vector<std::string>{"A ~ JERSEY", "B ~ SINGAPORE", "C ~ UK"}));

  M byFmi = Json("fmi/getsummaryfmi", R"({"Center":"fmicountryname"})").ToMap();
  std::vector<std::pair<std::string, std::int64_t>> fmiRows;
  const List fmiSecondary = ListOf(byFmi, "Secondary");
  for (const Value& v : fmiSecondary.items()) {
    fmiRows.push_back({v.ToMap().GetString("Country"), v.ToMap().GetInt("TotalDonut")});
  }
  // d3 has no FMI country and forms a group under the empty name with its count of 3; BELGIUM gets
  // 5 + 2 + 1 = 8.
  EXPECT_EQ(fmiRows, (std::vector<std::pair<std::string, std::int64_t>>{{"", 3}, {"BELGIUM", 8}}));

  // When nothing matches, both lists are present and empty.
  EXPECT_EQ(toolkit::JsonString(Json("fmi/getsummaryfmi", R"({"Receivercountry":["NOWHERE"]})")),
            R"({"Primary":[],"Secondary":[]})");
  // A classification alone narrows the summary: d1 and d2 (UK, counts 5 and 2).
  const List internal = ListOf(Json("fmi/getsummaryfmi", R"({"Class1":"internal"})").ToMap(), "Primary");
  ASSERT_EQ(internal.size(), 1u);
  EXPECT_EQ(internal.at(0).ToMap().GetString("Country"), "UK");
  EXPECT_EQ(internal.at(0).ToMap().GetInt("TotalDonut"), 7);
  // Without a cursor: the failure envelope instead of empty figures, and the
  // action record says why.
  faulty_->NoCursor("SummaryFMI");
  for (const char* route : {"fmi/getsummaryfmi", "fmi/getgriddonutfmi"}) {
    const M failed = Json(route, "{}").ToMap();
    EXPECT_TRUE(failed.Get("IsError").AsBool() && *failed.Get("IsError").AsBool()) << route;
    EXPECT_EQ(failed.GetString("Message"), "109. Cursor Not initialized..") << route;
    EXPECT_TRUE(failed.Get("Data").IsNil()) << route;
  }
  // The last record for this route belongs to the failed call just made; the earlier ones are from
  // the successful calls above.
  const auto logs = Docs("acl_logs", M{{"reference", Value("/live/fmi/getsummaryfmi")}});
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().GetString("description").find("109. Cursor Not initialized.."), std::string::npos);
}

// The page's first summary, on records with missing fields, nulls and mixed
// kinds: asked again over unchanged records (also after they were let go),
// or made after a run before anyone asks, it answers the bytes of a fresh
// read without loading them; a write brings a fresh read; a read that breaks
// keeps nothing. The donut grid beside it: a row per record with each key's
// text.
// The ten filter lists the page asks at once on open are kept for the records
// read and made after a run.
TEST_F(FmiTest, FilterListsKeptAreTheBytesOfAFreshRead) {
  // Straight to the database (nothing is kept through the wrapper).
  base_->Ctx.Connection = conn_;
  // This store of answers is shared by the whole process, so the test clears it before it counts
  // hits or entries.
  auto& kept = edition::analysis::KeptAnswers::Shared();
  const std::vector<std::string> routes = {"filterreceivercountry", "filterreceiverlegal", "filtersuppliercountry",
                                           "filtersupplierlegal",   "filterbusiness",      "filterproductfunction",
                                           "filtersuppliername",    "filterfmicountryname", "filterfmicategory",
                                           "filtervendorname"};
  // Every filter spelled out with its neutral value: "all" for the classes, empty texts for the
  // switches and empty lists.
  const std::string page =
      R"({"Class1":"all","Class2":"all","Cmgcountries1":"","Cmgcountries2":"","Cmgcountries3":"",)"
      R"("Receivercountry":[],"Receiverlegalenitity":[],"Suppliercountry":[],"Supplierlegalentity":[],)"
      R"("Business":[],"Productfunction":[],"Suppliername":[],"Fmicountryname":[],"Fmicategory":[],"Vendorname":[]})";
  // Beside the fixture's rows: nulls, missing fields and 7 in three kinds and as text.
  const Value odd[] = {Value(7), Value(), Value(std::int64_t(7)), Value("7"), Value(7.0)};
  for (int i = 0; i < 10; ++i) {
    M d{{"_id", Value("odd" + std::to_string(i))}};
    int n = 0;
    for (const char* key : {"receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
                            "categoryname_", "productfunction", "suppliername", "FMi_Country_name",
                            "FMI_CATEGORY_NAME", "vendorname"}) {
      // The shift by n gives each field another pattern across the ten records. For i = 0 the
      // first field is absent, the second is null and the next ones hold 7 as a 64-bit number, as
      // text, as a fraction type and as a plain int.
      if ((i + n) % 6) d.Set(key, odd[(i + n) % 5]);
      ++n;
    }
    Put("FilterFMI", d);
  }
  kept.Clear();
  std::map<std::string, std::string> fresh;
  for (const std::string& r : routes) {
    fresh[r] = Call("fmi/" + r, page).body;
    ASSERT_EQ(fresh[r].find("\"IsError\":true"), std::string::npos) << r << fresh[r];
    // The number kinds must appear in the lists as the text "7". This is checked on the fresh
    // answers, since the later checks only compare against them.
    ASSERT_NE(fresh[r].find("\"_id\":\"7\""), std::string::npos) << r << fresh[r];
  }
  // Unload returns how many of the named collections it let go. 1 shows that the fresh reads had
  // loaded the records; the 0 after the second round shows that the kept answers didn't load them
  // again.
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"FilterFMI"}), 1u);
  std::uint64_t hits = kept.Counts().hits;
  for (const std::string& r : routes) EXPECT_EQ(Call("fmi/" + r, page).body, fresh[r]) << r;
  // One hit per route, so no list was quietly made anew with the same bytes.
  EXPECT_EQ(kept.Counts().hits, hits + routes.size());
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"FilterFMI"}), 0u) << "loaded for kept lists";
  // Made after a run.
  kept.Clear();
  // Returns the number of lists it made: all ten on an empty store and none when they are already
  // kept. The Unload below then gives 1, because making them read the records.
  EXPECT_EQ(live::KeepDefaultFmiFilterLists(conn_.get()), int(routes.size()));
  EXPECT_EQ(live::KeepDefaultFmiFilterLists(conn_.get()), 0) << "made twice";
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"FilterFMI"}), 1u);
  hits = kept.Counts().hits;
  for (const std::string& r : routes) EXPECT_EQ(Call("fmi/" + r, page).body, fresh[r]) << r;
  EXPECT_EQ(kept.Counts().hits, hits + routes.size());
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"FilterFMI"}), 0u) << "loaded for prepared lists";
  // A read that breaks part-way answers its failure and keeps nothing.
  kept.Clear();
  {
    // The read fails for as long as this object lives, so the block bounds the failure. Neither a
    // request nor the preparing call may keep a list made from part of the records.
    auto broken = docstore::embedded::FailReadsPartWay("FilterFMI", 3);
    EXPECT_NE(Call("fmi/filterbusiness", page).body.find("\"IsError\":true"), std::string::npos);
    EXPECT_EQ(live::KeepDefaultFmiFilterLists(conn_.get()), 0);
  }
  EXPECT_EQ(kept.Counts().entries, 0u);
  // A write: read anew.
  Put("FilterFMI", M{{"_id", Value("late")}, {"categoryname_", Value("Late Business")}});
  const std::string after = Call("fmi/filterbusiness", page).body;
  EXPECT_NE(after, fresh["filterbusiness"]);
  EXPECT_NE(after.find("Late Business"), std::string::npos);
}

// Follows the first summary and then the donut grid through the same steps: fresh, kept, prepared,
// broken, written to. The expected bytes are those of the fresh read, so a kept answer that
// differs in any character fails.
TEST_F(FmiTest, SummaryKeptIsTheBytesOfAFreshRead) {
  // Straight to the database (nothing is kept through the wrapper).
  base_->Ctx.Connection = conn_;
  auto& kept = edition::analysis::KeptAnswers::Shared();
  int next = 0;
  // Adds the next count records. next carries on between calls, so later calls insert new ids
  // instead of replacing old ones, and the test can use one as "a write".
  auto put = [&](int count) {
    const Value odd[] = {Value("UK"), Value(7), Value(), Value(std::int64_t(7)), Value("7"), Value(7.5)};
    for (int end = next + count; next < end; ++next) {
      const int i = next;
      M d{{"_id", Value("o" + std::to_string(i))}, {"count", i % 3 ? Value(std::int64_t(i)) : Value(i)}};
      for (const char* key : {"receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
                              "FMi_Country_name", "functiontype", "cefcritical", "subgroupid", "pfpcritical",
                              "parentprocessname", "servicedescription", "processname", "slaid", "slainplace",
                              "slaocircompliant", "barriertype", "categoryname_"}) {
        // The key's length shifts the pattern from field to field. Fields where k is a multiple of
        // 5 are left out. From record 10 on, an odd k gives a text of its own, so the records
        // written later add new groups and change the answer.
        const int k = i + int(std::string(key).size());
        if (k % 5) d.Set(key, i >= 10 && k % 2 ? Value(std::string(key) + std::to_string(i)) : odd[k % 6]);
      }
      // Set after the mixed values so that some records are certain to be product functions and
      // CEFs; otherwise those figures could stay at zero and prove little.
      if (i % 2) d.Set("functiontype", Value("Product"));
      if (i % 3) d.Set("cefcritical", Value("Y"));
      Put("SummaryFMI", d);
    }
  };
  put(10);
  const std::string page =
      R"({"Class1":"all","Class2":"all","Cmgcountries1":"","Cmgcountries2":"","Cmgcountries3":"",)"
      R"("Receivercountry":[],"Receiverlegalenitity":[],"Suppliercountry":[],"Supplierlegalentity":[],)"
      R"("Business":[],"Productfunction":[],"Suppliername":[],"Fmicountryname":[],"Fmicategory":[],"Vendorname":[]})";
  kept.Clear();
  const std::string fresh = Call("fmi/getsummaryfmi", page).body;
  ASSERT_EQ(fresh.find("\"IsError\":true"), std::string::npos) << fresh;
  ASSERT_GT(fresh.size(), 200u) << fresh;
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 1u);
  std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(Call("fmi/getsummaryfmi", page).body, fresh);
  // An empty body and the page's neutral body choose the same records, so both are served from the
  // one kept answer and each counts as a hit.
  EXPECT_EQ(Call("fmi/getsummaryfmi", "{}").body, fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 2);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 0u) << "loaded for a kept answer";
  // By FMI country: an answer of its own.
  const std::string byFmi = Call("fmi/getsummaryfmi", R"({"Center":"fmicountryname"})").body;
  // The center is part of what an answer is kept under; sharing it would hand the default summary
  // to a caller who asked by FMI country.
  EXPECT_NE(byFmi, fresh);
  EXPECT_EQ(Call("fmi/getsummaryfmi", R"({"Center":"fmicountryname"})").body, byFmi);
  // Made after a run.
  kept.Clear();
  // True when it made the answer and false when one is already kept.
  EXPECT_TRUE(live::KeepDefaultSummaryFmiPage(conn_.get()));
  EXPECT_FALSE(live::KeepDefaultSummaryFmiPage(conn_.get())) << "made twice";
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 1u);
  hits = kept.Counts().hits;
  EXPECT_EQ(Call("fmi/getsummaryfmi", page).body, fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 1);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 0u) << "loaded for a prepared answer";
  // A read that breaks part-way answers its failure and keeps nothing.
  kept.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("SummaryFMI", 3);
    EXPECT_NE(Call("fmi/getsummaryfmi", page).body.find("\"IsError\":true"), std::string::npos);
    EXPECT_FALSE(live::KeepDefaultSummaryFmiPage(conn_.get()));
  }
  EXPECT_EQ(kept.Counts().entries, 0u);
  EXPECT_EQ(Call("fmi/getsummaryfmi", page).body, fresh);
  // A write: read anew.
  put(4);
  const std::string after = Call("fmi/getsummaryfmi", page).body;
  EXPECT_NE(after, fresh);
  // Clearing forces a read, so the equality shows that the answer given after the write was
  // complete and not a mix of old and new records.
  kept.Clear();
  EXPECT_EQ(Call("fmi/getsummaryfmi", page).body, after);

  // The grid: the rows in the records' order with each key's text.
  const Answer grid = Call("fmi/getgriddonutfmi", page);
  List rows = List::Make();
  // Expected rows are built from the stored records in their order with eleven fields each.
  // GetString is used for every kind of value, absent ones included, so each row has all eleven
  // keys.
  for (const M& d : Docs("SummaryFMI")) {
    M row = M::Make();
    for (const char* key : {"receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
                            "FMi_Country_name", "categoryname_", "productfunction", "parentprocessname",
                            "processname", "servicedescription", "barriertype"}) {
      row.Set(key, Value(d.GetString(key)));
    }
    rows.push_back(Value(row));
  }
  EXPECT_EQ(rows.size(), 14u);
  EXPECT_EQ(grid.body, toolkit::JsonString(Value(rows)));
  // Kept as the text of a long answer: asked again, the same bytes without
  // reading.
  auto& longs = edition::analysis::KeptLongAnswers::Shared();
  // The grid is kept in a store apart from the summary's, with its own counts, so clearing one
  // doesn't empty the other.
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 1u);
  std::uint64_t longHits = longs.Counts().hits;
  EXPECT_EQ(Call("fmi/getgriddonutfmi", page).body, grid.body);
  EXPECT_EQ(Call("fmi/getgriddonutfmi", "{}").body, grid.body);
  EXPECT_EQ(longs.Counts().hits, longHits + 2);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 0u) << "loaded for a kept grid";
  // Made after a run.
  longs.Clear();
  EXPECT_TRUE(live::KeepDefaultFmiDonutGrid(conn_.get()));
  EXPECT_FALSE(live::KeepDefaultFmiDonutGrid(conn_.get())) << "made twice";
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 1u);
  longHits = longs.Counts().hits;
  EXPECT_EQ(Call("fmi/getgriddonutfmi", page).body, grid.body);
  EXPECT_EQ(longs.Counts().hits, longHits + 1);
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"SummaryFMI"}), 0u) << "loaded for a prepared grid";
  // A read that breaks part-way answers its failure and keeps nothing.
  longs.Clear();
  {
    auto broken = docstore::embedded::FailReadsPartWay("SummaryFMI", 3);
    EXPECT_NE(Call("fmi/getgriddonutfmi", page).body.find("\"IsError\":true"), std::string::npos);
    EXPECT_FALSE(live::KeepDefaultFmiDonutGrid(conn_.get()));
  }
  EXPECT_EQ(longs.Counts().entries, 0u);
  EXPECT_EQ(Call("fmi/getgriddonutfmi", page).body, grid.body);
  // A write: read anew.
  put(2);
  const std::string grown = Call("fmi/getgriddonutfmi", page).body;
  EXPECT_NE(grown, grid.body);
  longs.Clear();
  EXPECT_EQ(Call("fmi/getgriddonutfmi", page).body, grown);
}

// The summary and its donut grid read only some fields of a record: each
// field they show or fold, changed on one record, changes their answer, and a
// field they do not read changes nothing.
TEST_F(FmiTest, EveryFieldTheSummaryAndItsGridReadCounts) {
  // r1 and r2 agree on every field the fold keys on, so a change to r2 makes
  // a key of its own; r3 is the only non-critical service, r4 a product that
  // is no CEF.
  auto doc = [](const char* id, const char* ftype, const char* cef, const char* sub, const char* pfp,
                const char* comp, std::int64_t count) {
    return M{{"_id", Value(id)},
             {"receivercountry", Value("UK")},
             {"receiverlegalentity", Value("L1")},
             {"suppliercountry", Value("JERSEY")},
             {"supplierlegalentity", Value("A")},
             {"FMi_Country_name", Value("BELGIUM")},
             {"functiontype", Value(ftype)},
             {"cefcritical", Value(cef)},
             {"subgroupid", Value(sub)},
             {"pfpcritical", Value(pfp)},
             {"parentprocessname", Value("P1")},
             {"servicedescription", Value("sd1")},
             {"processname", Value("pn1")},
             {"slaid", Value(std::int64_t(10))},
             {"slainplace", Value("Y")},
             {"slaocircompliant", Value(comp)},
             {"count", Value(count)},
             {"categoryname_", Value("Markets")},
             {"productfunction", Value("Clearing")},
             {"barriertype", Value("b1")},
             {"unreadfield", Value("u1")}};
  };
  const M r1 = doc("r1", "Product", "Y", "g1", "Y", "Y", 5);
  const M r2 = doc("r2", "Product", "Y", "g1", "Y", "N", 2);
  const M r3 = doc("r3", "Support", "Y", "g1", "N", "Y", 1);
  const M r4 = doc("r4", "Product", "N", "g2", "Y", "Y", 3);
  for (const M& d : {r1, r2, r3, r4}) Put("SummaryFMI", d);
  // Joins three answers into one text, so a field counts as read if any of them changes. The
  // summary by FMI country is needed for the field that the default summary doesn't group by.
  auto answers = [&] {
    return Call("fmi/getsummaryfmi", "{}").body + "\n" +
           Call("fmi/getsummaryfmi", R"({"Center":"fmicountryname"})").body + "\n" +
           Call("fmi/getgriddonutfmi", "{}").body;
  };
  const std::string base = answers();
  ASSERT_EQ(base.find("\"IsError\":true"), std::string::npos) << base;

  struct Change {
    const M* record;
    const char* field;
    Value to;
  };
  // Each change goes to the record where it can show. Criticality changes on r3, the non-critical
  // one; the CEF mark on r4, where it adds a second CEF; compliance on r1, where it moves 5 from
  // one category to another. Most others go to r2, which otherwise shares its keys with r1.
  const std::vector<Change> changes = {
      {&r2, "receivercountry", Value("FRANCE")},  {&r2, "receiverlegalentity", Value("L9")},
      {&r2, "suppliercountry", Value("FRANCE")},  {&r2, "supplierlegalentity", Value("Z")},
      {&r2, "FMi_Country_name", Value("FRANCE")}, {&r2, "functiontype", Value("Support")},
      {&r4, "cefcritical", Value("Y")},           {&r2, "subgroupid", Value("g9")},
      {&r3, "pfpcritical", Value("Y")},           {&r2, "parentprocessname", Value("P9")},
      {&r2, "servicedescription", Value("sd9")},  {&r2, "processname", Value("pn9")},
      {&r2, "slaid", Value(std::int64_t(11))},    {&r2, "slainplace", Value("N")},
      {&r1, "slaocircompliant", Value("N")},      {&r1, "count", Value(std::int64_t(6))},
      {&r2, "categoryname_", Value("Retail")},    {&r2, "productfunction", Value("Custody")},
      {&r2, "barriertype", Value("b9")},
  };
  for (const Change& c : changes) {
    // Copied entry by entry into a new map, so the original record stays unchanged for the Put
    // that restores it.
    M changed = M::Make();
    for (const auto& [k, v] : c.record->entries()) changed.Set(k, v);
    changed.Set(c.field, c.to);
    Put("SummaryFMI", changed);
    EXPECT_NE(answers(), base) << c.field;
    // Put back at once, so that each change is compared with the base on its own and not on top of
    // the one before.
    Put("SummaryFMI", *c.record);
  }
  M unread = M::Make();
  for (const auto& [k, v] : r2.entries()) unread.Set(k, v);
  unread.Set("unreadfield", Value("u9"));
  Put("SummaryFMI", unread);
  // The record was written again, yet all three answers keep their bytes, because none of them
  // reads this field.
  EXPECT_EQ(answers(), base);
}

// Each case names the records that must remain, by the label stored in "barriertype", in stored
// order.
TEST_F(FmiTest, ConditionListNarrowsTheDonutGrid) {
  PutSummary(*this, [&](const std::string& c, const M& d) { Put(c, d); });
  Put("MasterCMGCountry", M{{"_id", Value("JERSEY")}});
  struct Case {
    const char* body;
    const char* labels;
  };
  // The class words ignore case but match whole: "direct" finds "Internal Direct" and not
  // "Internal Indirect". Only the small "all" means no choice; "ALL" matches nothing. Unlike in
  // the filter lists, switch and country list both apply here: with JERSEY as the CMG country,
  // "yes" and ["UK"] leave no record.
  const std::vector<Case> cases = {
      {R"({})", "d1,d2,d3,d4"},  // nothing chosen: every document
      // Without any value list the other filters still hold.
      {R"({"Class1":"internal"})", "d1,d2"},
      {R"({"Class1":"all","Class2":"third party"})", "d4"},
      {R"({"Cmgcountries1":"yes"})", "d4"},
      {R"({"Cmgcountries2":"yes"})", "d1,d2"},
      {R"({"Filter":{"Logic":"and","Filters":[{"Field":"processname","Operator":"eq","Value":"pn2"}]}})", "d3"},
      {R"({"Filter":{"Logic":"","Filters":[{"Field":"processname","Operator":"eq","Value":"pn2"}]}})",
       "d1,d2,d3,d4"},
      {R"({"Class2":"direct","Receivercountry":["UK","JERSEY"]})", "d1,d3"},
      {R"({"Class2":"Direct","Receivercountry":["UK","JERSEY"]})", "d1,d3"},
      {R"({"Class1":"internal","Class2":"direct","Receivercountry":["UK"]})", "d1"},
      {R"({"Class2":"indirect","Receivercountry":["UK"]})", "d2"},
      {R"({"Class1":"ALL","Receivercountry":["UK"]})", ""},
      {R"({"Cmgcountries1":"yes","Receivercountry":["UK","JERSEY"]})", "d4"},
      {R"({"Cmgcountries1":"yes","Receivercountry":["UK"]})", ""},
      {R"({"Cmgcountries3":"yes","Receivercountry":["UK","JERSEY"]})", ""},
      {R"({"Receivercountry":["UK"],"Filter":{"Logic":"or","Filters":[{"Field":"ParentProcessName","Operator":"startswith","Value":"p"},{"Field":"processname","Operator":"doesnotcontain","Value":"pn1"}]}})",
       "d3"},
      {R"({"Receivercountry":["UK"],"Filter":{"Logic":"and","Filters":[{"Field":"processname","Operator":"doesnotcontain","Value":"pn"}]}})",
       "d1,d2,d3"},
      {R"({"Receivercountry":["UK"],"Filter":{"Logic":"and","Filters":[{"Field":"servicedescription","Operator":"endswith","Value":"D1"}]}})",
       "d1,d2"},
      {R"({"Receivercountry":["UK"],"Filter":{"Logic":"and","Filters":[{"Field":"$where","Operator":"neq","Value":"x"},{"Field":"FMi_Country_name","Operator":"eq","Value":"BELGIUM"}]}})",
       ""},
  };
  for (const Case& c : cases) {
    std::string got;
    // This route answers a bare list without an envelope; it is put into a map so that ListOf can
    // read it.
    const List rows = ListOf(M{{"x", Json("fmi/getgriddonutfmi", c.body)}}, "x");
    for (const Value& v : rows.items()) {
      got += (got.empty() ? "" : ",") + v.ToMap().GetString("barriertype");
      EXPECT_EQ(v.ToMap().size(), 11u);
    }
    EXPECT_EQ(got, c.labels) << c.body;
  }
}

// Checks the two maps: the default one with a feature per receiving country, and the one whose
// center and branch the caller names.
TEST_F(FmiTest, MapsPlaceCountriesAndCountDistinctValues) {
  // Stored as "Jersey" while the rows say "JERSEY", so the place must be found regardless of case.
  // The other countries except BELGIUM have no location.
  Put("CountryLocation", M{{"_id", Value("l1")}, {"country", Value("Jersey")}, {"latitude", Value(49.2)},
                           {"longitude", Value(-2.1)}, {"zoom", Value(std::int64_t(6))}});
  Put("CountryLocation", M{{"_id", Value("l2")}, {"country", Value("BELGIUM")}, {"latitude", Value(50.5)},
                           {"longitude", Value(4.4)}, {"zoom", Value(std::int64_t(5))}});
  // Default map: one feature per receiving country, no "type" key.
  M fc = Json("fmi/getdefaultfmisummarymap", "{}").ToMap();
  std::map<std::string, std::set<std::string>> want;
  // The count on the default map is the number of distinct parent processes per receiving country.
  for (const Row& r : rows_) want[r.rc].insert(r.ppn);
  const List features = ListOf(fc, "features");
  ASSERT_EQ(features.size(), want.size());
  for (const Value& v : features.items()) {
    const M f = v.ToMap();
    EXPECT_FALSE(f.Has("type"));
    const M p = f.Get("properties").ToMap();
    const std::string c = p.GetString("SecondaryID");
    EXPECT_EQ(p.GetInt("count"), std::int64_t(want[c].size())) << c;
    const std::string coords = toolkit::JsonString(f.Get("geometry").ToMap().Get("coordinates"));
    // Longitude comes first, as GeoJSON has it. A country without a stored location is still on
    // the map, at [0,0].
    EXPECT_EQ(coords, c == "JERSEY" ? "[-2.1,49.2]" : "[0,0]") << c;
  }
  EXPECT_EQ(fc.GetString("type"), "FeatureCollection");

  // Summary map: one feature per (receiving country, FMI country) pair.
  M sm = Json("fmi/getfmisummarymap", R"({"Center":"receivercountry","Branch":"fmicountryname"})").ToMap();
  EXPECT_FALSE(*sm.Get("IsError").AsBool());
  const M data = sm.Get("Data").ToMap();
  const M bubbles = data.Get("BubbleSupplier").ToMap();
  std::map<std::string, std::set<std::string>> fns, vendors, fmis;
  for (const Row& r : rows_) {
    const std::string key = r.rc + "|" + r.fmic;
    fmis[key].insert(r.fmi);
    // Makes the entry even if no name follows: a pair whose rows all say "NULL" must be expected
    // with a count of 0. JERSEY with BELGIUM comes from rows 0 and 12 and has 2 FMIs, 2 vendors
    // and no function.
    fns[key];
    vendors[key];
    if (!r.fn.empty() && r.fn != "NULL") fns[key].insert(r.fn);
    if (!r.vendor.empty() && r.vendor != "NULL") vendors[key].insert(r.vendor);
  }
  const List bf = ListOf(bubbles, "features");
  ASSERT_EQ(bf.size(), fmis.size());
  for (const Value& v : bf.items()) {
    const M f = v.ToMap();
    EXPECT_EQ(f.GetString("type"), "Feature");
    const M p = f.Get("properties").ToMap();
    // The pair is not in the feature: find it by the FMI country and counts.
    const std::string branch = p.GetString("SecondaryID");
    EXPECT_EQ(p.GetString("Color"), "#2F9620");
    bool matched = false;
    for (const auto& [key, set] : fmis) {
      if (key.substr(key.find('|') + 1) != branch) continue;
      // Several pairs can share an FMI country and the same three figures, so this shows that some
      // pair explains the feature, not which one. The equal number of features and pairs is
      // checked above.
      if (p.GetInt("FMI") == std::int64_t(set.size()) && p.GetInt("FunctionName") == std::int64_t(fns[key].size()) &&
          p.GetInt("Vendor") == std::int64_t(vendors[key].size())) matched = true;
    }
    EXPECT_TRUE(matched) << toolkit::JsonString(v);
    EXPECT_EQ(toolkit::JsonString(f.Get("geometry").ToMap().Get("coordinates")), branch == "BELGIUM" ? "[4.4,50.5]" : "[0,0]");
  }
  std::set<std::string> centres;
  for (const Row& r : rows_) centres.insert(r.rc);
  const List boxes = ListOf(data, "BoxInfo");
  EXPECT_EQ(boxes.size(), centres.size());
  bool jersey = false;
  for (const Value& v : boxes.items()) {
    // Zoom 6 is stored for Jersey alone, so finding it shows that a center's box takes its zoom
    // from the location record.
    if (v.ToMap().GetInt("Zoom") == 6) jersey = true;
  }
  EXPECT_TRUE(jersey);
  EXPECT_EQ(bubbles.GetInt("TotalCount"), 0);

  // The names are checked against known fields before they are used: an expression, an unknown
  // name and a known field that is an amount are all refused with the same code.
  for (const char* bad : {R"({"Center":"$$ROOT","Branch":"fmicountryname"})",
                          R"({"Center":"receivercountry","Branch":"nosuchfield"})",
                          R"({"Center":"FMI_Transaction_Amount","Branch":"receivercountry"})"}) {
    M f = Json("fmi/getfmisummarymap", bad).ToMap();
    EXPECT_TRUE(*f.Get("IsError").AsBool()) << bad;
    EXPECT_EQ(f.GetString("Message").rfind("115. ", 0), 0u) << bad;
  }
}
