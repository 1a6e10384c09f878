// The hand-run generation routes over the framework's route table: session
// gate, administrator check, run guard, and what the rebuilds write.
#include "live/controllers/generatedashboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <climits>
#include <limits>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "acl/testing_store.h"
#include "faultconn.h"
#include "edition/engines/progress.h"
#include "edition/routes/access.h"
#include "live/controllers/generate_routes.h"
#include "live/controllers/upload.h"
#include "holdra/dbc/mongo/testenv.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "toolkit/bytes.h"
#include "wendle/wendle.h"

namespace live {
namespace {

namespace eng = edition::engines;

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Every route of the table with the form of its failures ("R": ResultInfo,
// "P": bare text) and whether it writes.
struct RouteCase {
  // Lower-case route name, as it follows /live/generatedashboard/ in the URL.
  const char* segment;
  char form;
  bool writes;
};
// A hand-kept copy of the route table in generatedashboard.cpp, in the same order. A route added
// there is covered by the method, gate and guard tests only once it is listed here with its form
// and write flag. "default" and "sendemail" are left out because they do not pass through the
// shared frame.
const RouteCase kRoutes[] = {
    {"cefreceiver", 'R', true},          {"examplemgoquery", 'R', false},
    {"combinations", 'P', false},        {"combinationpairs", 'P', false},
    {"manualdailystatone", 'R', true},   {"manualdailystattwo", 'R', true},
    {"manualdailystatthree", 'R', true}, {"manualdailystatfour", 'R', true},
    {"hugegroup", 'R', false},           {"servicereadyreceiver", 'R', true},
    {"cefsupplier", 'R', true},          {"servicereadysupplier", 'R', true},
    {"servicereadysupplierexternal", 'R', true}, {"uniquecut", 'R', true},
    {"donutreceiver", 'R', true},        {"donutsupplier", 'R', true},
    {"testsave", 'P', true},             {"manualmasterfilter", 'P', true},
    {"manualmastercountry", 'P', true},  {"manualtooltiprowdetails", 'P', true},
    {"manualsummaryinentity", 'P', true}, {"okeeeee", 'R', true},
    {"manualfmi", 'P', true},            {"manualtooltipmap", 'P', true},
    {"manualsummaryinentitycountry", 'R', true}, {"manualsummaryinentitylegal", 'R', true},
    {"manualsummaryfmi", 'P', true},     {"manualbuildinglocation", 'P', true},
    {"manualmasternull", 'P', true},     {"manualsummaryintrareceiver", 'R', true},
    {"manualsummaryintrasupplier", 'R', true}, {"manualsummaryfmireceiver", 'R', true},
    {"manualsummaryfmisupplier", 'R', true}, {"manualsummaryexternalreceiver", 'R', true},
    {"manualsummaryexternalsupplier", 'R', true}, {"masterfiltertab", 'P', true},
    {"mastercpo", 'P', true},            {"manualsummarycpo2", 'R', true},
    {"detailanalysis", 'P', true},       {"manualinitiativefmi2", 'P', true},
    {"manualinitiativefmi", 'P', true},  {"manualfmiinventory", 'P', true},
    {"manualtest", 'P', true},           {"manualcefassessmentmenu", 'P', true},
    {"testcefmenu", 'P', false},         {"testcefmenufield", 'P', false},
    {"cefassessment", 'P', true},        {"changesubgroupid", 'P', true},
    {"subgroupiddatacef", 'P', true},    {"manualupdatecategory", 'P', true},
};

// Runs the controller behind a real wendle server object and a MongoDB test database, with a run
// guard that belongs to the test. Requests are handed to the server in process by Call(), so
// routing, session gate and answer encoding take part without a network client. Snapshot() taken
// before and after a call shows whether the call wrote anything outside the access-control
// collections.
class GenerateDashboardTest : public acl::testing::StoreTest {
 protected:
  // The order matters: the base gets its connection first, the controller's guard and connect are
  // replaced before the routes are registered, and the users come last because they need the
  // profile and the store.
  void SetUp() override {
    StoreTest::SetUp();
    profile_.Name = "live";
    profile_.LoginRedirect = "/live/acluser/default";
    profile_.DefaultAdminLogin = "chief";
    base_ = std::make_shared<edition::BaseController>(profile_);
    // Requests read this connection from the base. Threads that a body starts open their own
    // through ctrl->connect.
    base_->Ctx.Connection = conn_;
    auto ctrl = std::make_shared<GenerateDashboardController>(base_);
    // Replaces the edition's guard that the constructor set, so a test can hold a run, an import
    // or a rebuild itself and look at the state afterwards.
    ctrl->guard = &guard_;
    // A bare pointer captured by the lambda: the test database must outlive the controller, and
    // TearDown keeps to that by resetting ctrl_ before it calls StoreTest::TearDown.
    holdra::mongo::testing::TestDatabase* db = db_.get();
    ctrl->connect = [db] { return db->Open(); };
    ctrl_ = ctrl;
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.AppName = "live";
    cfg.ViewsPath = GENERATE_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    ASSERT_FALSE(server_->RegisterWithConfig(wendle::MakeControllerEntry(ctrl), "live", cfg));
    // "chief" is the profile's DefaultAdminLogin and must exist before ProvisionAdministrators
    // runs, which is what makes this login pass the administrator check. "pat" is created
    // afterwards by LoggedIn and stays an ordinary user, so the tests have one login on each side
    // of that check.
    MakeUser("chief", "pw-chief");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = LoggedIn("chief");
    user_ = LoggedIn("pat");
  }
  void TearDown() override {
    // Joined before anything is released: a background build still uses the controller's connect,
    // the guard and the database. ctrl_ is null when SetUp ended before it was set.
    if (ctrl_) ctrl_->detail->StopAndJoin();
    server_.reset();
    ctrl_.reset();
    base_.reset();
    StoreTest::TearDown();
  }

  GenerateDashboardController* Ctrl() { return ctrl_.get(); }

  // Gives a session cookie value for the login. A user that cannot be found is created first with
  // the password "pw-" + login, so "pat" gets "pw-pat". The access-control session is then filed
  // in the web session table under a random 32-character id, together with the user name, and that
  // id is what Call() sends as cookie. Each call opens a new session.
  std::string LoggedIn(const std::string& login) {
    acl::User u;
    if (acl::FindUserByLoginID(u, Value(login))) MakeUser(login, "pw-" + login);
    auto s = acl::Login(login, "pw-" + login);
    EXPECT_FALSE(s.err) << s.err.Text();
    std::string id = toolkit::RandomString(32);
    wendle::SessionTable().Set(id, "sessionid", Value(s.value));
    wendle::SessionTable().Set(id, "username", Value(login));
    return id;
  }

  // What came back of a request. json stays Nil when the body is not JSON, as with the HTML pages,
  // so the page tests look at body instead.
  struct Answer {
    int status = 0;
    std::string location;
    std::string body;
    Value json;
  };
  // Sends one request through the server without a socket and collects the answer. POST is the
  // default because the routes that write refuse GET. An empty cookie makes an anonymous request,
  // and an empty body sends no content type.
  Answer Call(const std::string& segment, const std::string& cookie, const std::string& body = "",
              const std::string& method = "POST") {
    wendle::HttpRequest r;
    r.Method = method;
    // A segment that starts with "/" is a whole path (another controller).
    r.RequestURI = segment.rfind('/', 0) == 0 ? segment : "/live/generatedashboard/" + segment;
    r.Path = r.RequestURI;
    r.RemoteAddr = "127.0.0.1:5555";
    if (!cookie.empty()) r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + cookie);
    if (!body.empty()) {
      r.Headers.Set("Content-Type", "application/json");
      r.SetBody(body);
    }
    wendle::ResponseWriter w;
    server_->Serve(r, w);
    // The writer is finished before status, headers and body are read from it.
    w.Finish();
    Answer a{w.Status(), w.SentHeaders().Get("Location"), w.Body(), Value()};
    while (!a.body.empty() && a.body.back() == '\n') a.body.pop_back();
    // A body that does not parse is not a test failure here: json is set back to Nil, so nothing
    // half-read remains in it.
    if (toolkit::Unjson(a.body, a.json)) a.json = Value();
    return a;
  }

  // The failure text of an answer in its form, or "" when it is no failure.
  static std::string FailureOf(const Answer& a, char form) {
    // A plain failure is a bare text, but so is a plain success such as "success". For form 'P'
    // this therefore gives back whichever text was answered, and a test must compare it with the
    // expected message rather than with "".
    if (form == 'P') {
      const std::string* s = a.json.AsString();
      return s ? *s : "";
    }
    // Form 'R' is a failure only when IsError is there and true; a bare text such as "" has no
    // such field and gives "". For a real failure it also checks that Total is 0 and Data is Nil,
    // so each caller tests the whole shape and not just the message.
    M m = a.json.ToMap();
    const Value flag = m.Get("IsError");
    const bool* err = flag.AsBool();
    if (!err || !*err) return "";
    EXPECT_EQ(m.GetInt("Total"), 0);
    EXPECT_TRUE(m.Get("Data").IsNil());
    return m.GetString("Message");
  }

  // Count and a checksum of every collection.
  std::map<std::string, std::string> Snapshot() {
    std::map<std::string, std::string> out;
    auto names = Raw()->CollectionNames(DbName());
    if (names.err) return out;
    for (const std::string& n : names.value) {
      if (n.rfind("acl", 0) == 0) continue;  // logins write the access-control records
      std::string all;
      const auto docs = Docs(n);
      if (docs.empty()) continue;  // an empty collection reads as a missing one
      // Documents are joined in the order they are read, so a changed value, an added document or
      // another order gives another checksum.
      for (const M& d : docs) all += toolkit::JsonString(Value(d));
      // The number before the colon is the length of the joined JSON text. Together with the hash,
      // one changed field is enough to make two snapshots differ.
      out[n] = std::to_string(all.size()) + ":" + std::to_string(std::hash<std::string>()(all));
    }
    return out;
  }

  void LoadRaw(const std::vector<M>& rows) {
    for (const M& r : rows) {
      // M is a shared handle: each stored row gets its own copy and id.
      M d = M::Make();
      for (const auto& [k, v] : r.entries()) d.Set(k, v);
      // Rows without an id get a fresh one, so the same row may be listed twice and becomes two
      // documents; the FMI tests use this to make a group of two.
      if (!d.Has("_id")) d.Set("_id", Value(toolkit::ObjectId::New()));
      Put("RawOCIRTranche", d);
    }
  }

  edition::EditionProfile profile_;
  std::shared_ptr<edition::BaseController> base_;
  std::unique_ptr<wendle::Server> server_;
  // Declared ahead of ctrl_, so it is destroyed after the controller, which holds a bare pointer
  // to it.
  eng::RunGuard guard_;
  std::shared_ptr<GenerateDashboardController> ctrl_;
  std::string admin_;
  std::string user_;
};

// A raw record that passes the usual selections: active and CEF-critical "Y", category "Retail
// Products", product function "Loans". The signatory is made from the supplying entity, "BANK ES"
// giving "BANK ES SIGN". It has no _id, functiontype, subgroupid, status or servicefte; tests that
// depend on one of them set it. The same arguments give the same field values, so differences
// between groups come from what a test changes.
M RawRow(std::string rc, std::string rl, std::string sc, std::string sl, std::string type,
         std::string active = "Y", std::string cef = "Y") {
  return M{{"receivercountry", Value(rc)},   {"receiverlegalentity", Value(rl)},
           {"suppliercountry", Value(sc)},   {"supplierlegalentity", Value(sl)},
           {"legalcontractsignatory", Value(sl + " SIGN")},
           {"suppliertype", Value(type)},    {"active", Value(active)},
           {"cefcritical", Value(cef)},      {"pfpcritical", Value("N")},
           {"categoryname_", Value("Retail Products")}, {"productfunction", Value("Loans")},
           {"parentprocessname", Value("P1")}, {"processname", Value("P1.1")},
           {"servicedescription", Value("svc")}};
}

// GET on a writing route must be turned away before its body runs, so status 405 is paired with an
// unchanged snapshot. The reading routes do run in full with GET and must leave the store alone as
// well.
TEST_F(GenerateDashboardTest, RoutesThatWriteAnswerPostOnly) {
  LoadRaw({RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS")});
  const auto before = Snapshot();
  for (const RouteCase& r : kRoutes) {
    Answer get = Call(r.segment, admin_, "", "GET");
    if (r.writes) {
      EXPECT_EQ(get.status, 405) << r.segment;
    } else {
      EXPECT_EQ(get.status, 200) << r.segment;
    }
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Call("default", admin_, "", "GET").status, 200);
}

// Walks all table routes through the checks in the order Serve makes them: no session, no
// administrator rights, guard taken. Each refusal must come in the route's own form and must leave
// the store as it was.
TEST_F(GenerateDashboardTest, GateAdministratorAndGuardOnEveryRoute) {
  LoadRaw({RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS")});
  auto before = Snapshot();
  for (const RouteCase& r : kRoutes) {
    Answer none = Call(r.segment, "");
    // Without a session the gate answers with a redirect to the profile's LoginRedirect, whatever
    // form the route uses for its failures.
    EXPECT_EQ(none.status, 307) << r.segment;
    EXPECT_EQ(none.location, "/live/acluser/default") << r.segment;
    Answer user = Call(r.segment, user_);
    // Missing administrator rights are no HTTP error: the status stays 200 and the refusal travels
    // in the body.
    EXPECT_EQ(user.status, 200) << r.segment;
    EXPECT_EQ(FailureOf(user, r.form), "Administrator rights required") << r.segment;
  }
  EXPECT_EQ(Snapshot(), before);

  // A run holds the guard: every writing route is refused with its text.
  {
    // The guard counts the run as active for as long as this object lives; leaving the block
    // releases it.
    auto run = guard_.BeginRun(nullptr, nullptr);
    ASSERT_FALSE(run.err);
    for (const RouteCase& r : kRoutes) {
      // Routes that do not write take no ticket, so a run in progress does not refuse them.
      if (!r.writes) continue;
      EXPECT_EQ(FailureOf(Call(r.segment, admin_), r.form), eng::kActiveGenerateMessage) << r.segment;
    }
  }
  // A status-1 record with no run of this process behind it (a save that
  // failed) holds nothing back: whether a run is on is the guard's knowledge.
  Put("GenerateLog", M{{"_id", Value("elsewhere")}, {"status", Value(std::int64_t(1))}});
  // This call really rebuilds its collection, which is why the snapshot is taken again before the
  // import part compares with it.
  EXPECT_EQ(FailureOf(Call("donutreceiver", admin_), 'R'), "");
  ASSERT_FALSE(Raw()->RemoveOne(DbName(), "GenerateLog", M{{"_id", Value("elsewhere")}}));
  before = Snapshot();
  // An import.
  {
    auto import = guard_.BeginImport();
    ASSERT_FALSE(import.err);
    for (const RouteCase& r : kRoutes) {
      if (!r.writes) continue;
      EXPECT_EQ(FailureOf(Call(r.segment, admin_), r.form), eng::kImportRunningMessage) << r.segment;
    }
  }
  EXPECT_EQ(Snapshot(), before);
  // Another rebuild: routes, the run trigger and imports are refused.
  {
    // Taken directly from the guard under the label "DonutSupplier". A different route,
    // "uniquecut", is then refused, which shows that the guard covers rebuilds as a whole and not
    // one collection each.
    auto rebuild = guard_.BeginRebuild("DonutSupplier");
    ASSERT_FALSE(rebuild.err);
    EXPECT_EQ(guard_.RebuildLabel(), "DonutSupplier");
    EXPECT_EQ(FailureOf(Call("uniquecut", admin_), 'R'), eng::kActiveGenerateMessage);
    // An import asks for the same guard but is refused with another text than runs and rebuilds
    // are.
    EXPECT_EQ(guard_.BeginImport().err.Text(), eng::kGenerateRunningMessage);
    EXPECT_EQ(guard_.BeginRun(nullptr, nullptr).err.Text(), eng::kActiveGenerateMessage);
  }
  // The block has ended and released the rebuild, so the label is empty again.
  EXPECT_EQ(guard_.RebuildLabel(), "");
  EXPECT_FALSE(guard_.RunActive());
}

TEST_F(GenerateDashboardTest, PageStubsAndSendEmail) {
  Answer page = Call("default", admin_);
  EXPECT_EQ(page.status, 200);
  // "gen-areas" stands in the administrator's page and must be missing from the page of an
  // ordinary user, who gets the notice instead. Both answers are the same template filled with
  // different data.
  EXPECT_NE(page.body.find("gen-areas"), std::string::npos);
  EXPECT_EQ(page.body.find("Administrator rights required"), std::string::npos);
  Answer denied = Call("default", user_);
  EXPECT_NE(denied.body.find("Administrator rights required"), std::string::npos);
  EXPECT_EQ(denied.body.find("gen-areas"), std::string::npos);
  EXPECT_EQ(Call("default", "").status, 307);

  // Sent without a cookie: this route has no session gate, so it renders where "default" just
  // redirected.
  Answer mail = Call("sendemail", "");
  EXPECT_EQ(mail.status, 200);
  EXPECT_NE(mail.body.find("Send e-mail"), std::string::npos) << mail.body;

  // The body returns an empty Value, which is written as JSON null.
  Answer example = Call("examplemgoquery", admin_);
  EXPECT_EQ(example.body, "null");
}

// What the eight view tables must hold: the distinct tuples of the selected
// records, computed here over the same rows.
TEST_F(GenerateDashboardTest, ViewTablesHoldTheDistinctTuples) {
  // Eight rows of which the plain views select five: the inactive row and the two placeholder rows
  // drop out. For donutreceiver they make three tuples: FRANCE / BANK FR / IGS with 3 records (the
  // two equal rows and the one with "y"), FRANCE / BANK FR / TPS with 1 and FRANCE / BANK FR2 /
  // Teams with 1. The CEF views also lose the "N" and the "y" row, so cefreceiver has two tuples,
  // with 2 records and 1.
  std::vector<M> rows = {
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS"),
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS"),  // same tuple
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "TPS", "Y", "N"),
      RawRow("FRANCE", "BANK FR2", "ITALY", "BANK IT", "Teams"),
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS", "N"),             // inactive
      RawRow("Dummy Country", "X", "SPAIN", "BANK ES", "IGS"),                 // placeholder receiver
      RawRow("FRANCE", "BANK FR", "Dummy Country Offshore", "X", "IGS"),       // placeholder supplier
      RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS", "Y", "y"),        // not exactly "Y"
  };
  LoadRaw(rows);
  // Placed in the collection that donutreceiver writes. It must be gone at the end, since a
  // rebuild replaces the whole collection and does not add to it.
  Put("SupplierTypeReceiver", M{{"_id", Value("stale")}});
  struct Case {
    const char* route;
    const char* target;
    std::vector<std::string> fields;
    bool cefOnly;
  } cases[] = {
      {"cefreceiver", "CEFReceiver",
       {"receivercountry", "receiverlegalentity", "categoryname_", "productfunction", "suppliercountry", "cefcritical"}, true},
      {"cefsupplier", "CEFSupplier",
       {"suppliercountry", "supplierlegalentity", "categoryname_", "productfunction", "receivercountry", "cefcritical"}, true},
      {"servicereadysupplierexternal", "ServiceReadySupplierExternal",
       {"suppliercountry", "legalcontractsignatory", "suppliertype", "categoryname_", "parentprocessname",
        "processname", "servicedescription", "receivercountry", "pfpcritical"}, false},
      {"uniquecut", "UniqueCut",
       {"receivercountry", "receiverlegalentity", "categoryname_", "suppliercountry", "supplierlegalentity",
        "parentprocessname"}, false},
      {"donutreceiver", "SupplierTypeReceiver", {"receivercountry", "receiverlegalentity", "suppliertype"}, false},
      {"donutsupplier", "SupplierTypeSupplier", {"suppliercountry", "supplierlegalentity", "suppliertype"}, false},
  };
  // The selection written out in plain C++, apart from the pipelines it checks. The comparisons
  // are exact, so "y" does not count as "Y", and a placeholder on either side, receiver or
  // supplier, drops the row.
  auto selected = [](const M& r, bool cefOnly) {
    const std::set<std::string> ph = {"Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore"};
    return r.GetString("active") == "Y" && !ph.count(r.GetString("receivercountry")) &&
           !ph.count(r.GetString("suppliercountry")) && (!cefOnly || r.GetString("cefcritical") == "Y");
  };
  for (const Case& c : cases) {
    std::map<std::string, std::int64_t> want;
    for (const M& r : rows) {
      if (!selected(r, c.cefOnly)) continue;
      std::string key;
      // The separator after each field keeps "A" + "BC" apart from "AB" + "C" in the joined key.
      for (const auto& f : c.fields) key += r.GetString(f) + "|";
      ++want[key];
    }
    // Called twice so that a rebuild that adds to its earlier output would show as doubled totals.
    for (int call = 0; call < 2; ++call) {
      Answer a = Call(c.route, admin_);
      EXPECT_EQ(a.body, "\"\"") << c.route;
      std::map<std::string, std::int64_t> got;
      for (const M& d : Docs(c.target)) {
        std::string key;
        for (const auto& f : c.fields) key += d.GetString(f) + "|";
        got[key] = d.Has("total") ? d.GetInt("total") : want[key];
      }
      EXPECT_EQ(got, want) << c.route;
    }
  }
  EXPECT_TRUE(Docs("SupplierTypeReceiver", M{{"_id", Value("stale")}}).empty());
  EXPECT_FALSE(guard_.RunActive());
}

// Two opposite cases: hugegroup answers "wes" and must leave the snapshot unchanged, while each
// testsave call adds one more document to RCV.
TEST_F(GenerateDashboardTest, HugeGroupWritesNothingAndTestSaveAddsOneEach) {
  LoadRaw({RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS")});
  const auto before = Snapshot();
  EXPECT_EQ(Call("hugegroup", admin_).body, "\"wes\"");
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Call("testsave", admin_).body, "null");
  EXPECT_EQ(Call("testsave", admin_).body, "null");
  auto docs = Docs("RCV");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0].GetString("asu"), "gatel");
  // Two calls, two ids: the second save must not overwrite the first.
  EXPECT_NE(toolkit::JsonString(docs[0].Get("_id")), toolkit::JsonString(docs[1].Get("_id")));
}

TEST_F(GenerateDashboardTest, DailyStatisticsReplaceTheFinalWithIndexes) {
  // Builds a row of MappingProcessReport. Note its field names: Receiving_Country and
  // Legal_Entity_Name here stand against receivercountry and receiverlegalentity in the raw
  // records built below.
  auto rep = [](const char* region, const char* country, const char* entity, const char* psg) {
    return M{{"_id", Value(toolkit::ObjectId::New())}, {"Region_Name", Value(region)},
             {"Receiving_Country", Value(country)}, {"Legal_Entity_Name", Value(entity)},
             {"Category", Value("Markets")}, {"PSG_Id", Value(psg)}};
  };
  for (const M& r : {rep("EMEA", "FRANCE", "BANK FR", "P1"), rep("EMEA", "FRANCE", "BANK FR", "P2"),
                     rep("EMEA", "SPAIN", "BANK ES", "P3"), rep("EMEA", "SPAIN", "BANK ES", "NULL")}) {
    Put("MappingProcessReport", r);
  }
  // Builds a raw record with the status and psgid that the statistic counts by. Country, entity
  // and category repeat those of the report rows, so the two sources can be brought together.
  auto raw = [](const char* country, const char* entity, const char* type, const char* status, const char* psg) {
    return M{{"receivercountry", Value(country)}, {"receiverlegalentity", Value(entity)},
             {"categoryname_", Value("Markets")}, {"suppliertype", Value(type)},
             {"status", Value(status)}, {"psgid", Value(psg)}};
  };
  LoadRaw({raw("FRANCE", "BANK FR", "IGS", "I", "P1"), raw("FRANCE", "BANK FR", "Teams", "C", "P1"),
           raw("FRANCE", "BANK FR", "TPS", "V", "P2"), raw("SPAIN", "BANK ES", "FMI_TPS", "V", "P3")});
  // A document of an earlier build. The exact count of two below fails if it survives the rebuild.
  Put("ReportDailyStatsOne", M{{"_id", Value("previous")}});
  for (int call = 0; call < 2; ++call) {
    Answer a = Call("manualdailystatone", admin_);
    EXPECT_EQ(a.body, R"({"oke":"oke"})");
    auto docs = Docs("ReportDailyStatsOne");
    // Four report rows fall into two groups, FRANCE / BANK FR and SPAIN / BANK ES; region and
    // category are the same for all of them.
    ASSERT_EQ(docs.size(), 2u);  // one per (region, country, entity, category)
    std::map<std::string, M> by;
    for (const M& d : docs) by[d.GetString("receivercountry")] = d;
    EXPECT_EQ(by["FRANCE"].GetInt("TeamsMAPPED"), 2);
    // FRANCE has a single "C" row, of type Teams, and a single "V" row, of type TPS, hence one
    // confirmed and one validated. The "V" row of SPAIN is of type FMI_TPS and counts under FMI.
    EXPECT_EQ(by["FRANCE"].GetInt("TeamsCONFIRMED"), 1);
    EXPECT_EQ(by["FRANCE"].GetInt("TPSVALIDATED"), 1);
    EXPECT_EQ(by["SPAIN"].GetInt("FMIVALIDATED"), 1);
  }
  auto idx = Raw()->Indexes(DbName(), "ReportDailyStatsOne");
  ASSERT_FALSE(idx.err);
  std::set<std::string> names;
  for (const auto& i : idx.value) names.insert(i.name);
  // The index names come from the run's plan, where they are listed for
  // "ReportDailyStatsOne_temp"; finding them on the final shows that publishing brought them
  // along.
  EXPECT_TRUE(names.count("indexrds1detail"));
  EXPECT_TRUE(names.count("indexrds1general"));
  auto colls = Raw()->CollectionNames(DbName());
  ASSERT_FALSE(colls.err);
  // The scratch collection must not remain after a successful build either.
  for (const auto& n : colls.value) EXPECT_NE(n, "ReportDailyStatsOne_temp");

  // The same frame with another final: ReportDailyStatsFour must get the index planned for its own
  // scratch name.
  EXPECT_EQ(Call("manualdailystatfour", admin_).body, R"({"oke":"oke"})");
  auto four = Raw()->Indexes(DbName(), "ReportDailyStatsFour");
  ASSERT_FALSE(four.err);
  std::set<std::string> fourNames;
  for (const auto& i : four.value) fourNames.insert(i.name);
  EXPECT_TRUE(fourNames.count("indexrds4region"));
}

TEST_F(GenerateDashboardTest, StepSharedRoutesPublishTheirFinalWithTheRunsIndexes) {
  // Receiver and supplier are the same country and entity here, which makes the two Teams rows
  // in-entity services. They differ in processname, P1.1 against P1.2, so SummaryInentity gets two
  // groups, while the IGS row supplied from SPAIN stays out of it.
  M teams = RawRow("FRANCE", "BANK FR", "FRANCE", "BANK FR", "Teams");
  teams.Set("servicefte", Value(1.5));
  M other = RawRow("FRANCE", "BANK FR", "FRANCE", "BANK FR", "Teams");
  other.Set("processname", Value("P1.2"));
  LoadRaw({teams, other, RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS")});
  Put("FTEResource", M{{"_id", Value("f1")}, {"country", Value("PERU")}});
  // An earlier document in the final: with it left in place the count after the first call would
  // be three, not two.
  Put("SummaryInentity", M{{"_id", Value("previous")}});
  struct Case {
    const char* route;
    const char* final;
    std::size_t docs;
    std::vector<std::string> indexes;
  } cases[] = {
      {"manualsummaryinentity", "SummaryInentity", 2,
       {"indexinentity", "indexinentity1", "indexinentity2", "indexinentity3", "indexinentity4"}},
      {"manualmasterfilter", "MasterFilter", 3, {"indexwidget"}},
      {"manualtooltiprowdetails", "TooltipRowDetails", 3, {}},
      {"manualmastercountry", "MasterCountryTest", 2, {}},
  };
  for (const Case& c : cases) {
    // The second call must give the same number of documents as the first, so publishing replaces
    // and does not append.
    for (int call = 0; call < 2; ++call) {
      EXPECT_EQ(Call(c.route, admin_).body, "\"success\"") << c.route;
      EXPECT_EQ(Docs(c.final).size(), c.docs) << c.route;
    }
    std::set<std::string> names;
    auto idx = Raw()->Indexes(DbName(), c.final);
    ASSERT_FALSE(idx.err);
    for (const auto& i : idx.value) names.insert(i.name);
    // Checks that the listed names are there; further indexes are allowed, and for a case with an
    // empty list nothing is claimed about indexes.
    for (const auto& n : c.indexes) EXPECT_TRUE(names.count(n)) << c.route << " " << n;
    auto colls = Raw()->CollectionNames(DbName());
    ASSERT_FALSE(colls.err);
    for (const auto& n : colls.value) EXPECT_NE(n, std::string(c.final) + "_temp");
  }
}

// In-entity summaries from fixed groups: the values worked out by hand.
TEST_F(GenerateDashboardTest, InentitySummariesPerCountryAndLegalEntity) {
  // Builds one group as it stands in SummaryInentity, the collection both routes read. Putting the
  // groups there directly makes the expected numbers independent of the step that normally fills
  // it.
  auto group = [](const char* legal, const char* process, const char* pfp, const char* cef, const char* doi,
                  const char* ref, double fte, int count) {
    return M{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", Value("KENYA")},
             {"receiverlegalentity", Value(legal)}, {"functiontype", Value("Product")},
             {"cefcritical", Value(cef)}, {"pfpcritical", Value(pfp)}, {"subgroupid", Value("7")},
             {"parentprocessname", Value(process)}, {"servicedescription", Value("svc")},
             {"processname", Value("p")}, {"servicerefid", Value(ref)}, {"doi", Value(doi)},
             {"fte", Value(fte)}, {"count", Value(count)}};
  };
  // LE1 has two groups that agree in all but fte and count. LE2 has two that also differ in doi,
  // "N" against the empty text. These pairs separate what is summed from what is counted once per
  // key.
  for (const M& g : {group("LE1", "Pay", "Y", "Y", "Y", "R1", 1.5, 3), group("LE1", "Pay", "Y", "Y", "Y", "R1", 2.25, 5),
                     group("LE2", "Lend", "N", "N", "N", "R2", 4.0, 2), group("LE2", "Lend", "N", "N", "", "R2", 1.0, 1)}) {
    Put("SummaryInentity", g);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Call("manualsummaryinentitycountry", admin_).body, "\"sukses\"");
  EXPECT_EQ(Call("manualsummaryinentitycountry", admin_).body, "\"sukses\"");
  EXPECT_EQ(Call("manualsummaryinentitylegal", admin_).body, "\"sukses\"");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // Both routes report on standard output, so the output is captured and one of the progress lines
  // is checked.
  EXPECT_NE(printed.find("=========>SAVE Row<========== 1"), std::string::npos);
  auto country = Docs("SummaryInentityCountry");
  ASSERT_EQ(country.size(), 1u);  // the second call replaced the first
  const M k = country[0];
  EXPECT_EQ(k.GetString("Country"), "KENYA");
  // Two parent processes, Pay and Lend, but CEF 1, since only LE1's groups are marked critical and
  // they share one subgroup id.
  EXPECT_EQ(k.GetInt("Leveloneprocess"), 2);
  EXPECT_EQ(k.GetInt("CEF"), 1);
  EXPECT_EQ(k.GetInt("LegalEntity"), 2);
  EXPECT_DOUBLE_EQ(k.GetFloat64("CriticalService"), 50.0);  // one key each side
  // fte is added over both critical groups, 1.5 + 2.25, although their count is taken from the
  // first of them alone.
  EXPECT_DOUBLE_EQ(k.GetFloat64("CriticalFTE"), 3.75);
  // The two LE1 groups have the same key, so the first count, 3, stands and the 5 is left out. LE2
  // adds 2 for "N" and 1 for the empty doi: 6 in all.
  EXPECT_EQ(k.GetInt("TotalDonut"), 3 + 2 + 1);  // first DOI key counts once; "N" and "" apart
  auto legal = Docs("SummaryInentityLegal");
  ASSERT_EQ(legal.size(), 2u);
  std::map<std::string, M> by;
  for (const M& d : legal) by[d.GetString("CountryLegal")] = d;
  // Per entity the shares split: LE1's one service is critical, giving 100, against 50 for the
  // country as a whole. LE2's donut is 2 + 1.
  EXPECT_DOUBLE_EQ(by["LE1"].GetFloat64("CriticalService"), 100.0);
  EXPECT_EQ(by["LE2"].GetInt("TotalDonutLegal"), 3);
  // The number of entities belongs to the country record; a record for a single entity does not
  // carry the field.
  EXPECT_FALSE(by["LE2"].Has("LegalEntity"));
}

// A third-party FMI row and the FMI_TPS row naming its vendor ("Clear Co").
std::pair<M, M> VendorAndFmi() {
  // The two rows belong together by id: the vendor row's subgroupid "77" is the FMI row's
  // supplierid "77", and through it the FMI row gets the vendor name "Clear Co". With receiver
  // FRANCE, supplier BELGIUM and access "Third Party", the FMI row is classed "External Indirect".
  M vendor = RawRow("BELGIUM", "FMI LE", "BELGIUM", "FMI LE", "FMI_TPS");
  vendor.Set("subgroupid", Value("77"));
  vendor.Set("suppliername", Value("Clear Co"));
  M fmi = RawRow("FRANCE", "BANK FR", "BELGIUM", "FMI LE", "FMI");
  fmi.Set("FMI_Access_Type", Value("Third Party"));
  fmi.Set("supplierid", Value("77"));
  return {vendor, fmi};
}

TEST_F(GenerateDashboardTest, FmiRoutesPublishVendorNamedGroups) {
  auto [vendor, fmi] = VendorAndFmi();
  fmi.Set("FMi_Country_name", Value("BELGIUM"));
  fmi.Set("servicefte", Value(2.5));
  // The FMI row is loaded twice and makes one group with fte 2.5 + 2.5 = 5 and count 2. The vendor
  // row only lends its name and must not form a group.
  LoadRaw({vendor, fmi, fmi});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Call("okeeeee", admin_).body, "\"success\"");
  auto tips = Docs("TooltipMapFMI");
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].GetString("vendorname"), "Clear Co");
  EXPECT_EQ(tips[0].GetString("classification"), "External Indirect");
  EXPECT_DOUBLE_EQ(tips[0].GetFloat64("fte"), 5.0);
  // "okeeeee" and "manualtooltipmap" publish into the same collection, but the second also keeps
  // FMi_Country_name. Running them one after the other shows that the later output replaces the
  // earlier one.
  EXPECT_FALSE(tips[0].Has("FMi_Country_name"));
  EXPECT_EQ(Call("manualtooltipmap", admin_).body, "\"success\"");
  tips = Docs("TooltipMapFMI");
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].GetString("FMi_Country_name"), "BELGIUM");
  EXPECT_EQ(Call("manualsummaryfmi", admin_).body, "\"success\"");
  ::testing::internal::GetCapturedStdout();
  auto groups = Docs("SummaryFMI");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].GetString("vendorname"), "Clear Co");
  EXPECT_DOUBLE_EQ(groups[0].GetFloat64("count"), 2.0);
  std::set<std::string> names;
  auto idx = Raw()->Indexes(DbName(), "SummaryFMI");
  ASSERT_FALSE(idx.err);
  for (const auto& i : idx.value) names.insert(i.name);
  EXPECT_TRUE(names.count("indexfmi3"));
}

// Reads a JSON array from the seed directory next to the views. GENERATE_VIEWS_DIR must end with a
// slash, as the relative path is appended directly. A file that cannot be opened, or that holds no
// array, gives an empty list, so callers check for that before they compare.
std::vector<M> SeedFile(const std::string& name) {
  std::ifstream in(std::string(GENERATE_VIEWS_DIR) + "../seed/" + name);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Value v;
  EXPECT_FALSE(toolkit::Unjson(text, v)) << name;
  std::vector<M> out;
  if (const List* l = v.AsList()) {
    for (const Value& e : l->items()) out.push_back(e.ToMap());
  }
  return out;
}

TEST_F(GenerateDashboardTest, MasterNullShiftsAndBuildingsTakeItsCoordinates) {
  // The shift adds -0.018818 to the latitude and 0.049854 to the longitude: 51.5 / -0.12 becomes
  // 51.481182 / -0.070146. The text "NULL" counts as zero, so PERU ends up with the two offsets
  // themselves.
  Put("MasterNull_old", M{{"_id", Value("a")}, {"buildingname", Value("NULL")}, {"country", Value("UK")},
                          {"latitude", Value(51.5)}, {"longitude", Value(-0.12)}});
  Put("MasterNull_old", M{{"_id", Value("b")}, {"buildingname", Value("NULL")}, {"country", Value("PERU")},
                          {"latitude", Value("NULL")}, {"longitude", Value("NULL")}});
  Put("MasterNull_old", M{{"_id", Value("c")}, {"buildingname", Value("NULL")}, {"country", Value("UK")},
                          {"latitude", Value(1.3521)}, {"longitude", Value(103.8198)}});
  EXPECT_EQ(Call("manualmasternull", admin_).body, "\"success\"");
  EXPECT_EQ(Call("manualmasternull", admin_).body, "\"success\"");
  std::map<std::string, std::vector<std::pair<double, double>>> got;
  for (const M& d : Docs("MasterNull")) {
    got[d.GetString("country")].push_back({d.GetFloat64("latitude"), d.GetFloat64("longitude")});
  }
  ASSERT_EQ(got["UK"].size(), 2u);  // one set: the second call replaced the first
  // Sorted by latitude because the order of the stored documents is not part of what is checked.
  std::sort(got["UK"].begin(), got["UK"].end());
  EXPECT_DOUBLE_EQ(got["UK"][0].first, 1.333282);
  EXPECT_DOUBLE_EQ(got["UK"][0].second, 103.869654);
  EXPECT_DOUBLE_EQ(got["UK"][1].first, 51.481182);
  EXPECT_DOUBLE_EQ(got["UK"][1].second, -0.070146);
  ASSERT_EQ(got["PERU"].size(), 1u);
  EXPECT_DOUBLE_EQ(got["PERU"][0].first, -0.018818);
  EXPECT_DOUBLE_EQ(got["PERU"][0].second, 0.049854);

  // Buildings: a "NULL" building takes the last matching MasterNull record;
  // one without a match keeps its id alone; others keep their own values.
  auto fte = [](const char* name, const char* country, Value lat, Value lon) {
    // The coordinates are passed as Values, so that a row can hold numbers or texts, including a
    // text that is no number.
    return M{{"_id", Value(toolkit::ObjectId::New())}, {"buildingname", Value(name)}, {"country", Value(country)},
             {"latitude", lat}, {"longitude", lon}};
  };
  // Three cases. "NULL" in UK finds a coordinate record. "NULL" in CHAD finds none and is stored
  // with its _id alone. Lower-case "null" is an ordinary building name and keeps its own
  // coordinates, the text "2.5" read as 2.5 and "x" as 0.
  Put("FTECore", fte("NULL", "UK", Value(0.0), Value(0.0)));
  Put("FTECore", fte("NULL", "CHAD", Value(1.0), Value(1.0)));
  Put("FTECore", fte("null", "UK", Value("2.5"), Value("x")));
  EXPECT_EQ(Call("manualbuildinglocation", admin_).body, "\"success\"");
  auto docs = Docs("BuildingLocation");
  ASSERT_EQ(docs.size(), 3u);
  int idOnly = 0;
  for (const M& d : docs) {
    // A single key means the document holds nothing but its _id, which is the record for CHAD.
    if (d.Keys().size() == 1) {
      ++idOnly;
    } else if (d.GetString("buildingname") == "NULL") {
      // MasterNull holds two records for UK. Which one is read last depends on the stored order,
      // so either latitude is accepted.
      const bool isLast = d.GetFloat64("latitude") == 1.333282 || d.GetFloat64("latitude") == 51.481182;
      EXPECT_TRUE(isLast);
    } else {
      EXPECT_DOUBLE_EQ(d.GetFloat64("latitude"), 2.5);
      EXPECT_DOUBLE_EQ(d.GetFloat64("longitude"), 0);
    }
  }
  EXPECT_EQ(idOnly, 1);
}

TEST_F(GenerateDashboardTest, ShippedMasterNullSeedRoundTrips) {
  const auto old = SeedFile("MasterNull_old.json");
  const auto want = SeedFile("MasterNull.json");
  // Without this check an empty or missing seed file would be compared as an empty set and prove
  // nothing.
  ASSERT_FALSE(old.empty());
  for (const M& r : old) {
    M d = M::Make();
    for (const auto& [k, v] : r.entries()) d.Set(k, v);
    // Set after the copy, so it replaces any id that came with the seed row.
    d.Set("_id", Value(toolkit::ObjectId::New()));
    Put("MasterNull_old", d);
  }
  EXPECT_EQ(Call("manualmasternull", admin_).body, "\"success\"");
  // Rounds to six decimals, the precision of the offsets, so that floating-point noise in the sum
  // does not make equal records differ. The _id is left out because the copies got new ones.
  auto key = [](const M& d) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.6f/%.6f", d.GetFloat64("latitude"), d.GetFloat64("longitude"));
    return d.GetString("country") + "/" + d.GetString("buildingname") + "/" + buf;
  };
  // Multisets, so a record that occurs twice in the seed must also occur twice in the result.
  std::multiset<std::string> got, expected;
  for (const M& d : Docs("MasterNull")) got.insert(key(d));
  for (const M& d : want) expected.insert(key(d));
  EXPECT_EQ(got, expected);
}

// at() throws when the slice is missing, so a donut that is too short ends the test instead of
// reading past the list.
M Slice(const List& donut, std::size_t i) { return donut.items().at(i).ToMap(); }

TEST_F(GenerateDashboardTest, IntraAndFmiSummariesPerCountry) {
  auto g = [](const char* legal, const char* process, const char* pfp, Value slaid, const char* inplace,
              const char* compliant, int count) {
    M m{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", Value("KENYA")},
        {"receiverlegalentity", Value(legal)}, {"suppliercountry", Value("UGANDA")},
        {"supplierlegalentity", Value("LE-UG")}, {"functiontype", Value("Product")},
        {"cefcritical", Value("Y")}, {"subgroupid", Value("5")}, {"pfpcritical", Value(pfp)},
        {"parentprocessname", Value(process)}, {"servicedescription", Value("s")},
        {"processname", Value("p")}, {"slainplace", Value(inplace)},
        {"slaocircompliant", Value(compliant)}, {"count", Value(count)}};
    // A Nil slaid leaves the field out of the document, which is a different case from the texts
    // "NULL" and "null".
    if (!slaid.IsNil()) m.Set("slaid", slaid);
    return m;
  };
  // Three critical-service keys, one of them critical; slaid NULL, null, missing.
  for (const M& d : {g("LE1", "A", "Y", Value("NULL"), "Y", "Y", 7), g("LE1", "B", "N", Value("null"), "Y", "N", 1),
                     g("LE2", "C", "N", Value(), "N", "Y", 2)}) {
    // The same three groups feed both summaries, so the NumSLA values of the two can be compared:
    // the sources agree, and the rule for "NULL" is what differs.
    Put("SummaryIntra", d);
    Put("SummaryFMI", d);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Call("manualsummaryintrareceiver", admin_).body, "\"success\"");
  EXPECT_EQ(Call("manualsummaryfmireceiver", admin_).body, "\"success\"");
  EXPECT_EQ(Call("manualsummaryintrasupplier", admin_).body, "\"success\"");
  ::testing::internal::GetCapturedStdout();
  auto intra = Docs("SummaryIntraReceiver");
  ASSERT_EQ(intra.size(), 1u);
  const M k = intra[0];
  EXPECT_EQ(k.GetString("Country"), "KENYA");
  // The stored kind is checked as well as the number: the counter must be a 32-bit integer.
  EXPECT_EQ(k.Get("Level1Process").kind(), toolkit::Kind::Int32);
  EXPECT_EQ(k.GetInt("Level1Process"), 3);
  // One CEF although there are three critical groups: function type and subgroup id are the same
  // in all of them.
  EXPECT_EQ(k.GetInt("CEF"), 1);
  EXPECT_EQ(k.GetInt("LegalEntity"), 2);
  EXPECT_EQ(k.GetInt("NumSLA"), 2);  // "null" and the missing id; "NULL" is no SLA here
  // AsDouble gives a pointer into the Value, so the Value is kept in a named local while it is
  // read. The same holds for the lists taken below.
  const Value shareValue = k.Get("CriticalService");
  const double* share = shareValue.AsDouble();
  ASSERT_TRUE(share);
  EXPECT_EQ(*share, 1.0 / 3.0 * 100.0);  // division first: not 33.333333333333336
  const Value donutValue = k.Get("DetailsDonut");
  const List* donut = donutValue.AsList();
  ASSERT_TRUE(donut);
  // One group per slice: both flags "Y" with count 7, SLA not in place with 2, and in place but
  // not compliant with 1. The total is their sum, 10.
  EXPECT_EQ(Slice(*donut, 0).GetInt("value"), 7);
  EXPECT_EQ(Slice(*donut, 0).GetString("category"), "OCIRCompliant");
  EXPECT_EQ(Slice(*donut, 1).GetInt("value"), 2);
  EXPECT_EQ(Slice(*donut, 2).GetInt("value"), 1);
  EXPECT_EQ(k.GetInt("TotalDonut"), 10);
  const Value legalValue = k.Get("DetailsLegal");
  const List* legal = legalValue.AsList();
  ASSERT_TRUE(legal);
  ASSERT_EQ(legal->size(), 2u);
  EXPECT_EQ(legal->items()[0].ToMap().GetString("CountryLegal"), "LE1");
  // LE1 has process A critical and B not, hence 50, and a donut total of 7 + 1 = 8.
  EXPECT_DOUBLE_EQ(legal->items()[0].ToMap().GetFloat64("CriticalService"), 50.0);
  EXPECT_EQ(legal->items()[0].ToMap().GetInt("TotalDonutLegal"), 8);
  auto fmi = Docs("SummaryFMIReceiver");
  ASSERT_EQ(fmi.size(), 1u);
  EXPECT_EQ(fmi[0].GetInt("NumSLA"), 3);  // "NULL" counts in the FMI summaries
  auto sup = Docs("SummaryIntraSupplier");
  ASSERT_EQ(sup.size(), 1u);
  // The supplier summary groups the same rows by the supplying side: one country, UGANDA, with one
  // entity, LE-UG, where the receiver summary found two.
  EXPECT_EQ(sup[0].GetString("Country"), "UGANDA");
  EXPECT_EQ(sup[0].GetInt("LegalEntity"), 1);
}

TEST_F(GenerateDashboardTest, ExternalSummariesContractDonut) {
  auto e = [](const char* vendor, const char* contract, const char* crit, const char* avail, const char* proofed,
              const char* pra, int count) {
    return M{{"_id", Value(toolkit::ObjectId::New())}, {"receivercountry", Value("KENYA")},
             {"receiverlegalentity", Value("LE1")}, {"suppliercountry", Value("US")},
             {"legalcontractsignatory", Value("SIG")}, {"parentprocessname", Value("P")},
             {"functiontype", Value("Product")}, {"cefcritical", Value("Y")}, {"subgroupid", Value("12")},
             {"pfpcritical", Value("Y")}, {"suppliername", Value(vendor)}, {"contractid", Value(contract)},
             {"contractresolutioncritical", Value(crit)}, {"contractavailable", Value(avail)},
             {"contractresolutionlangproofed", Value(proofed)}, {"contractmeetspra", Value(pra)},
             {"count", Value(count)}};
  };
  // The slices are not exclusive: the second group falls into two of them and the third into none.
  // The counts 1, 2, 4 and 8 are powers of two, so a wrong total shows which groups went into it.
  for (const M& d : {e("V1", "100", "N", "Y", "Y", "Y", 1),    // NoCritical only
                     e("V1", "NULL", "Y", "N", "Y", "Y", 2),   // NoContract and ReadyRes
                     e("V2", "200", "Y", "Y", "Y", "N", 4),    // no slice
                     e("V2", "200", "Y", "Y", "N", "N", 8)}) {  // NoReady
    Put("SummaryExternal", d);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Call("manualsummaryexternalreceiver", admin_).body, "\"sukses\"");
  EXPECT_EQ(Call("manualsummaryexternalsupplier", admin_).body, "\"sukses\"");
  ::testing::internal::GetCapturedStdout();
  auto rec = Docs("SummaryExternalReceiver");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].GetInt("Vendors"), 2);
  // Contracts 100 and 200; the text "NULL" is no contract and is not counted.
  EXPECT_EQ(rec[0].GetInt("Contracts"), 2);
  EXPECT_EQ(rec[0].GetInt("CEF"), 1);
  const Value donutValue = rec[0].Get("DetailsDonut");
  const List* donut = donutValue.AsList();
  ASSERT_TRUE(donut);
  // The order of the slices is checked too, since the loop compares by position.
  const std::vector<std::pair<std::string, int>> want = {{"NoContract", 2}, {"NoCritical", 1}, {"ReadyRes", 2}, {"NoReady", 8}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(Slice(*donut, i).GetString("category"), want[i].first);
    EXPECT_EQ(Slice(*donut, i).GetInt("value"), want[i].second);
  }
  // 2 + 1 + 2 + 8 = 13. The plain sum of the four counts would be 15, so the total is made from
  // the slices and not from the groups.
  EXPECT_EQ(rec[0].GetInt("TotalDonut"), 13);
  const Value legalValue = rec[0].Get("DetailsLegal");
  const List* legal = legalValue.AsList();
  ASSERT_TRUE(legal);
  // The label joins the receiving entity with its country, "LE1 ~ KENYA".
  EXPECT_EQ(legal->items()[0].ToMap().GetString("CountryLegal"), "LE1 ~ KENYA");
  auto sup = Docs("SummaryExternalSupplier");
  ASSERT_EQ(sup.size(), 1u);
  EXPECT_EQ(sup[0].GetString("Country"), "US");
}

TEST_F(GenerateDashboardTest, FilterTabMasterAndCpoSummary) {
  std::vector<M> rows;
  // Index i drives several cycles: country by 2, type by 6, status by 5, region by 4 and active by
  // 3. The lower-case "i", the status "E" and the type "Other" have no counter, so those rows may
  // raise the group's count and nothing else.
  const char* statuses[] = {"I", "V", "C", "E", "i"};
  const char* types[] = {"IGS", "Teams", "Systems", "TPS", "FMI_System", "Other"};
  for (int i = 0; i < 30; ++i) {
    M r = RawRow(i % 2 ? "KENYA" : "PERU", "LE", "SPAIN", "BANK ES", types[i % 6], i % 3 ? "Y" : "N");
    r.Set("status", Value(statuses[i % 5]));
    r.Set("region", Value(i % 4 ? "EMEA" : "AME"));
    // A different text for each row: were this field part of a key, 30 rows would give 30 groups.
    r.Set("servicedescription", Value("svc" + std::to_string(i)));  // outside both keys
    rows.push_back(r);
  }
  LoadRaw(rows);
  // The key fields of the filter tab. Of these only country, type and active vary here, and all
  // three follow from i modulo 6, so the 30 rows give six distinct tuples. Status and region are
  // not among them.
  const std::vector<std::string> tab = {"receivercountry", "receiverlegalentity", "suppliercountry",
      "supplierlegalentity", "categoryname_", "productfunction", "suppliertype", "legalcontractsignatory",
      "functionname", "parentprocessname", "processname", "active", "suppliername", "functiontype"};
  std::set<std::string> want;
  for (const M& r : rows) {
    std::string k;
    // "-" stands for a field that is absent, so a missing field and an empty text remain different
    // tuples.
    for (const auto& f : tab) k += (r.Has(f) ? r.GetString(f) : "-") + "|";
    want.insert(k);
  }
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(Call("masterfiltertab", admin_).body, "\"success\"");
    std::set<std::string> got;
    auto docs = Docs("MasterFilterTab");
    for (const M& d : docs) {
      std::string k;
      for (const auto& f : tab) k += (d.Has(f) ? d.GetString(f) : "-") + "|";
      got.insert(k);
    }
    // The number of documents is compared besides the set, since a set alone would hide a tuple
    // that was stored twice.
    EXPECT_EQ(docs.size(), want.size());
    EXPECT_EQ(got, want);
  }

  EXPECT_EQ(Call("mastercpo", admin_).body, "\"success\"");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Call("manualsummarycpo2", admin_).body, "\"success\"");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("====>after Loop display value"), std::string::npos);
  auto cpo = Docs("SummaryCPO");
  std::int64_t total = 0;
  std::map<std::string, M> by;
  for (const M& d : cpo) {
    // Each source row has to be counted in one group: the counts add up to the 30 rows loaded.
    total += d.GetInt("count");
    by[d.GetString("country") + "/" + d.GetString("region")] = d;
  }
  EXPECT_EQ(total, 30);
  // One document per owner group of the CPO master, in the order the master
  // meets them first.
  std::vector<std::string> firstMet;
  std::set<std::string> met;
  for (const M& m : Docs("MasterCPO")) {
    std::string key;
    for (const char* f : {"receivercountry", "receiverlegalentity", "pfpprocessowner", "parentprocessname",
                          "categoryname_", "productfunction", "region", "Global_Process_Owner"}) {
      key += m.GetString(f) + "|";
    }
    // insert tells whether the key is new, so firstMet keeps each key once and in the order of its
    // first appearance.
    if (met.insert(key).second) firstMet.push_back(key);
  }
  std::vector<std::string> written;
  for (const M& d : cpo) {
    std::string key;
    // The same eight values under the summary's own field names, in matching positions:
    // pfpprocessowner is stored as mapping, parentprocessname as l1process, categoryname_ as
    // businessfunction and Global_Process_Owner as gpo.
    for (const char* f : {"country", "receiverlegalentity", "mapping", "l1process", "businessfunction",
                          "productfunction", "region", "gpo"}) {
      key += d.GetString(f) + "|";
    }
    written.push_back(key);
  }
  // Keeps the order check meaningful. The rows form three groups: PERU in AME, PERU in EMEA and
  // KENYA in EMEA, since an odd i is not a multiple of 4.
  EXPECT_GT(firstMet.size(), 2u);
  EXPECT_EQ(written, firstMet);
  // Oracle for one group: KENYA rows (odd i) in EMEA (i % 4 != 0).
  std::map<std::string, std::int64_t> counters;
  std::int64_t count = 0;
  for (int i = 1; i < 30; i += 2) {
    if (i % 4 == 0) continue;
    ++count;
    std::string st = statuses[i % 5], ty = types[i % 6];
    // Works out the expected counters from the index alone. The 15 odd rows have the types Teams,
    // TPS and Other; six of them have both a counted status and a counted type, and they give one
    // each for teams and vendor under mapped, validated and confirmed. For example i = 1 is "V"
    // and Teams, so validated.teams, while i = 19 is Teams with the lower-case "i" and adds
    // nothing.
    const char* sub = st == "I" ? "mapped" : st == "V" ? "validated" : st == "C" ? "confirmed" : nullptr;
    const char* kind = (ty == "IGS" || ty == "Teams") ? "teams" : ty == "Systems" ? "system" : ty == "TPS" ? "vendor"
                       : ty == "FMI_System" ? "fmi" : nullptr;
    if (sub && kind) ++counters[std::string(sub) + "." + kind];
  }
  const M k = by["KENYA/EMEA"];
  EXPECT_EQ(k.GetInt("count"), count);
  for (const char* sub : {"mapped", "validated", "confirmed"}) {
    const M part = k.Get(sub).ToMap();
    for (const char* kind : {"teams", "system", "vendor", "fmi"}) {
      // operator[] gives 0 for a pair that was not met, so the empty counters, system and fmi for
      // KENYA, are checked as zeros.
      EXPECT_EQ(part.GetInt(kind), counters[std::string(sub) + "." + kind]) << sub << " " << kind;
    }
  }
  EXPECT_EQ(k.GetString("status"), "");
  EXPECT_EQ(k.GetString("gpo"), "");
}

// Connections for the detail analysis's threads: the test database, with
// the build's own connection (the eleventh) held until released, and a
// switch that makes every connection fail.
struct GatedConnect {
  // The database is not owned. made, the flags and the waiting are shared between the request, the
  // build's threads and the test, and mu covers them inside the methods.
  holdra::mongo::testing::TestDatabase* db = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  int made = 0;
  bool hold = false, fail = false, released = false, builderWaiting = false;
  toolkit::Outcome<std::shared_ptr<holdra::IConnection>> operator()() {
    std::unique_lock lock(mu);
    // Fails before the connection is counted, so made grows by real attempts alone.
    if (fail) return {nullptr, toolkit::Error::New("no route to the database")};
    // The number 11 ties this to how many connections the detail analysis opens before its build
    // asks for one. If that number changes, the build is no longer the one held here, and the
    // tests that wait for it would hang or hold another thread.
    if (++made == 11 && hold) {
      builderWaiting = true;
      cv.notify_all();
      // The wait gives up the lock while it sleeps, so the test can call Release. The condition is
      // tested first, so a Release that came earlier is not missed.
      cv.wait(lock, [&] { return released; });
    }
    // Opens outside the lock, so threads that connect at the same time do not queue behind each
    // other.
    lock.unlock();
    return db->Open();
  }
  // Returns once the build's connection request has arrived. After that the build is known to be
  // in progress and cannot finish until Release.
  void WaitForBuilder() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return builderWaiting; });
  }
  void Release() {
    std::lock_guard lock(mu);
    // released stays true, so a gate can be opened once; a further held build needs a new
    // GatedConnect.
    released = true;
    cv.notify_all();
  }
};

TEST_F(GenerateDashboardTest, DetailAnalysisBuildsInTheBackgroundUnderTheGuard) {
  auto gate = std::make_shared<GatedConnect>();
  gate->db = db_.get();
  auto* ctrl = Ctrl();
  // The lambda shares ownership of the gate, so the gate lives as long as any copy of connect that
  // a thread may hold.
  ctrl->connect = [gate] { return (*gate)(); };
  std::vector<M> rows;
  // 95 records whose product function repeats every 3 rows, supplier every 5, contract every 4 and
  // type every 2, so that each group sees all the suppliers.
  for (int i = 0; i < 95; ++i) {
    M r = RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", i % 2 ? "TPS" : "Systems");
    r.Set("productfunction", Value(i % 3 ? "Loans" : "Cards"));
    r.Set("supplierid", Value("S" + std::to_string(i % 5)));
    r.Set("contractid", Value(i % 4 ? "K" : "NULL"));
    rows.push_back(r);
  }
  LoadRaw(rows);

  // The build holds the guard: a second request is refused.
  gate->hold = true;
  ::testing::internal::CaptureStdout();
  // The answer comes back while the build is still held at the gate, so the work goes on after the
  // request.
  EXPECT_EQ(Call("detailanalysis", admin_).body, "\"proess background\"");
  gate->WaitForBuilder();
  // The first request has returned, yet its ticket went along with the build, so the guard still
  // refuses a second one.
  EXPECT_EQ(FailureOf(Call("detailanalysis", admin_), 'P'), eng::kActiveGenerateMessage);
  EXPECT_EQ(guard_.RebuildLabel(), "DetailAnalysis");
  gate->Release();
  // Waits for the thread to end. Only after that can the label be expected empty and the
  // collection complete.
  ctrl->detail->Join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(guard_.RebuildLabel(), "");
  auto pf = Docs("PF");
  std::set<std::string> groups;
  for (const M& d : pf) {
    EXPECT_EQ(d.Keys().size() > 12, true);
    groups.insert(d.GetString("key5Type") + "/" + d.GetString("productfunction"));
  }
  // Every row is alike but for product function, type, supplier and contract:
  // one group per code and product function, except the codes keyed by them.
  EXPECT_FALSE(pf.empty());
  for (const M& d : pf) {
    if (d.GetString("key5Type") == "L1" && d.GetString("productfunction") == "Loans") {
      std::set<std::string> tpv, es;
      for (int i = 0; i < 95; ++i) {
        if (!(i % 3)) continue;
        // Collects the supplier ids of the TPS rows, odd i, with product function "Loans", i not a
        // multiple of 3. The indices 1, 5, 7, 13 and 19 already give S1, S0, S2, S3 and S4, so the
        // expected TPV is 5 distinct suppliers and not the number of rows.
        if (i % 2) tpv.insert("S" + std::to_string(i % 5));
      }
      EXPECT_EQ(d.GetInt("TPV"), static_cast<std::int64_t>(tpv.size()));
      EXPECT_EQ(d.GetInt("L1"), 0);
    }
  }
  auto colls = Raw()->CollectionNames(DbName());
  ASSERT_FALSE(colls.err);
  for (const auto& n : colls.value) EXPECT_NE(n, "PF_temp");

  // A page that cannot be read: a failure answer and no build.
  ASSERT_FALSE(Raw()->DropCollection(DbName(), "PF"));
  // Set without the lock, which holds because Join has ended the build's threads.
  gate->fail = true;
  ::testing::internal::CaptureStdout();
  // The error of the connection comes back behind the fetch prefix, and as the answer of the
  // request itself: this failure is found before anything goes to the background.
  EXPECT_EQ(Call("detailanalysis", admin_).body, "\"115. no route to the database\"");
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Docs("PF").empty());
  EXPECT_FALSE(guard_.RunActive());
}

TEST_F(GenerateDashboardTest, DetailAnalysisStopsCleanlyAndAnEmptySourceBuildsNothing) {
  // No raw records are loaded yet: the answer is the same text as for a real build, but the guard
  // is free at once because there is nothing to build.
  EXPECT_EQ(Call("detailanalysis", admin_).body, "\"proess background\"");
  EXPECT_FALSE(guard_.RunActive());
  auto gate = std::make_shared<GatedConnect>();
  gate->db = db_.get();
  gate->hold = true;
  auto* ctrl = Ctrl();
  ctrl->connect = [gate] { return (*gate)(); };
  LoadRaw({RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "TPS")});
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Call("detailanalysis", admin_).body, "\"proess background\"");
  gate->WaitForBuilder();
  // Asked for while the build is held at the gate and before it is let go. Releasing first would
  // let so small a build finish before the stop request arrived.
  ctrl->detail->RequestStop();  // as the server's stop does, mid-build
  gate->Release();
  ctrl->detail->Join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ctrl->detail->Running());
  EXPECT_FALSE(guard_.RunActive());
  auto colls = Raw()->CollectionNames(DbName());
  ASSERT_FALSE(colls.err);
  for (const auto& n : colls.value) {
    // A stopped build must leave neither the final nor its scratch collection behind.
    EXPECT_NE(n, "PF");
    EXPECT_NE(n, "PF_temp");
  }
}

// A service is direct when the receiving and the supplying country and legal
// entity are the same, each compared on its own: "UK" / "ABANK" is not
// "UKA" / "BANK", though the two read alike joined.
TEST_F(GenerateDashboardTest, FmiDirectServicesCompareCountryAndEntityApart) {
  struct Case {
    // Receiving country and entity, supplying country and entity, and the class expected for them.
    const char *rc, *rl, *sc, *sl, *want;
  };
  // "UK" + "ABANK" and "UKA" + "BANK" both read "UKABANK" when joined, and the second and third
  // rows test that pair in both directions. The last one has equal countries and different
  // entities.
  const Case cases[] = {
      {"UK", "ABANK", "UK", "ABANK", "direct"},
      {"UK", "ABANK", "UKA", "BANK", "indirect"},
      {"UKA", "BANK", "UK", "ABANK", "indirect"},
      {"UK", "ABANK", "UK", "BANK", "indirect"},
  };
  std::vector<M> rows;
  for (const Case& c : cases) rows.push_back(RawRow(c.rc, c.rl, c.sc, c.sl, "FMI"));
  LoadRaw(rows);
  EXPECT_EQ(Call("manualinitiativefmi2", admin_).body, "\"success\"");
  const auto filter = Docs("FilterFMI");
  ASSERT_EQ(filter.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rc) + "/" + c.rl + " from " + c.sc + "/" + c.sl);
    // Counts the matches, so a missing row is reported as well as a wrong class; each case must be
    // found exactly once.
    int found = 0;
    for (const M& d : filter) {
      if (d.GetString("receivercountry") != c.rc || d.GetString("receiverlegalentity") != c.rl ||
          d.GetString("suppliercountry") != c.sc || d.GetString("supplierlegalentity") != c.sl) {
        continue;
      }
      ++found;
      EXPECT_EQ(d.GetString("class1"), c.want);
    }
    EXPECT_EQ(found, 1);
  }
}

TEST_F(GenerateDashboardTest, FmiFilterInitiativeAndInventoryTables) {
  // The vendor row is inactive, "N", and its name is still expected on the FMI rows below.
  M vendor = RawRow("BELGIUM", "FMI LE", "BELGIUM", "FMI LE", "FMI_TPS", "N");
  vendor.Set("subgroupid", Value("77"));
  vendor.Set("suppliername", Value("Clear Co"));
  std::vector<M> rows{vendor};
  // "Direct" and "direct" are different values here: the first makes a service internal, the
  // second falls to external as "Third Party" does.
  const char* access[] = {"Direct", "Third Party", "direct"};
  for (int i = 0; i < 12; ++i) {
    // Supplier country and entity are the same in all 12 rows, so the receiving country alone
    // decides between direct and indirect. Some rows are inactive and must still appear, since the
    // expected set is not filtered by active.
    M r = RawRow(i % 2 ? "FRANCE" : "BELGIUM", "FMI LE", "BELGIUM", "FMI LE", "FMI", i % 4 ? "Y" : "N");
    r.Set("FMI_Access_Type", Value(access[i % 3]));
    // Rows 0, 5 and 10 name supplier "78", for which there is no vendor row, so their vendor name
    // must be empty.
    r.Set("supplierid", Value(i % 5 ? "77" : "78"));
    r.Set("FMi_Country_name", Value("BELGIUM"));
    r.Set("servicefte", Value(1.5));
    rows.push_back(r);
  }
  LoadRaw(rows);
  const std::vector<std::string> keys17 = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity", "supplierid",
      "subgroupid", "region", "categoryname_", "productfunction", "suppliername", "functionname",
      "parentprocessname", "FMi_Country_name", "FMI_CATEGORY_NAME", "FMI_Access_Type", "functiontype", "cefcritical"};
  auto tuple = [](const M& d, const std::vector<std::string>& keys) {
    std::string k;
    for (const auto& f : keys) k += (d.Has(f) ? d.GetString(f) : "-") + "|";
    return k;
  };
  std::set<std::string> want;
  for (const M& r : rows) {
    // The distinct 17-field tuples of the FMI rows: the 12 rows give nine, and the vendor row is
    // left out by its type.
    if (r.GetString("suppliertype") == "FMI") want.insert(tuple(r, keys17));
  }
  EXPECT_EQ(Call("manualinitiativefmi2", admin_).body, "\"success\"");
  auto filter = Docs("FilterFMI");
  std::set<std::string> got;
  for (const M& d : filter) {
    got.insert(tuple(d, keys17));
    const bool same = d.GetString("receivercountry") == "BELGIUM";
    EXPECT_EQ(d.GetString("class1"), same ? "direct" : "indirect");
    EXPECT_EQ(d.GetString("class2"), d.GetString("FMI_Access_Type") == "Direct" ? "internal" : "external");
    EXPECT_EQ(d.GetString("vendorname"), d.GetString("supplierid") == "77" ? "Clear Co" : "");
  }
  // Nine documents are expected, and the set comparison after this one confirms that they are the
  // right nine.
  EXPECT_EQ(filter.size(), want.size());
  EXPECT_EQ(got, want);

  EXPECT_EQ(Call("manualinitiativefmi", admin_).body, "\"success\"");
  for (const M& d : Docs("InitiativeFMI")) {
    const std::string a = d.GetString("FMI_Access_Type");
    // Lower-case "direct" gets no classification, while the filter table above did give such rows
    // a class2, "external". The two routes treat this value differently.
    if (a == "direct") {
      EXPECT_EQ(d.GetString("classification"), "");
    }
    if (a == "Third Party" && d.GetString("receivercountry") == "FRANCE") {
      EXPECT_EQ(d.GetString("classification"), "External Indirect");
    }
  }

  const std::vector<std::string> keys13 = {
      "receivercountry", "receiverlegalentity", "categoryname_", "productfunction", "cefcritical",
      "suppliercountry", "supplierlegalentity", "class1", "class2", "vendorname", "FMi_Country_name",
      "FMI_CATEGORY_NAME", "suppliername"};
  std::set<std::string> inv;
  // The inventory is checked against the filter collection it is derived from. FMI_Access_Type is
  // not among its keys, so "Third Party" and "direct", both external, fall together and the nine
  // tuples become seven.
  for (const M& d : filter) inv.insert(tuple(d, keys13));
  EXPECT_EQ(Call("manualfmiinventory", admin_).body, "\"success\"");
  std::set<std::string> gotInv;
  auto inventory = Docs("InventoryFMI");
  for (const M& d : inventory) gotInv.insert(tuple(d, keys13));
  EXPECT_EQ(inventory.size(), inv.size());
  EXPECT_EQ(gotInv, inv);
}

// The CEF menu of manualtest from uploaded CEF report rows, which carry no
// function type: a row is a product row when its subgroup id is that of a
// raw record of functiontype "Product".
TEST_F(GenerateDashboardTest, CefMenuFromProductRows) {
  // Builds a raw record that decides through its functiontype whether a subgroup id belongs to a
  // product.
  auto rawRow = [&](const char* type, const char* sub) {
    M r = RawRow("FRANCE", "LE", "FRANCE", "LE", "IGS");
    r.Set("functiontype", Value(type));
    r.Set("subgroupid", Value(sub));
    return r;
  };
  LoadRaw({rawRow("Product", "101"), rawRow("Product", "102"), rawRow("Service", "103")});
  // Builds a CEF report row. Its names differ from those of the raw records: countryname,
  // categoryname, and subgroupname in place of a product function.
  auto cef = [](const char* country, const char* sub, const char* name, const char* active, const char* critical) {
    return M{{"_id", Value(toolkit::ObjectId::New())}, {"regionname", Value("EMEA")},
             {"countryname", Value(country)}, {"receiverlegalentity", Value("LE")},
             {"categoryname", Value("Retail")}, {"subgroupname", Value(name)}, {"isactive", Value(active)},
             {"criticalind", Value(critical)}, {"subgroupid", Value(sub)}};
  };
  for (const M& r : {cef("FRANCE", "101", "Loans - retail", "Y", "Y"), cef("FRANCE", "102", "Cards", "Y", "N"),
                     cef("SPAIN", "101", "Loans - other", "N", "Y"),
                     cef("ITALY", "103", "Loans", "Y", "Y"),    // a service's id
                     cef("PERU", "999", "Loans", "Y", "Y")}) {  // no raw record
    Put("rawcefreport", r);
  }
  EXPECT_EQ(Call("manualtest", admin_).body, "\"oke\"");
  EXPECT_EQ(Call("manualtest", admin_).body, "\"oke\"");
  auto menu = Docs("CEFAssessmentMenu");
  std::set<std::string> countries;
  for (const M& d : menu) countries.insert(d.GetString("country"));
  // ITALY is left out because id 103 belongs to a service, and PERU because no raw record has id
  // 999. SPAIN stays although its row is inactive.
  EXPECT_EQ(countries, (std::set<std::string>{"FRANCE", "SPAIN"}));  // one per entity of the product rows
  ASSERT_EQ(menu.size(), 2u);
  std::map<std::string, M> by;
  for (const M& d : menu) by[d.GetString("country")] = d;
  const Value details = by["FRANCE"].Get("details");
  const List* l = details.AsList();
  ASSERT_TRUE(l);
  // Both FRANCE rows are of category "Retail" and share one detail entry: "Loans - retail" is
  // active and critical and counts as cef, "Cards" is not critical and counts as noncef.
  ASSERT_EQ(l->size(), 1u);
  const M retail = l->items()[0].ToMap();
  EXPECT_EQ(retail.GetInt("cef"), 1);
  EXPECT_EQ(retail.GetInt("noncef"), 1);
  EXPECT_EQ(Docs("CEFAssessmentMenu").size(), 2u);
}

TEST_F(GenerateDashboardTest, CefMenuOfTheRawRecordsProducts) {
  M product = RawRow("FRANCE", "LE", "FRANCE", "LE", "IGS");
  product.Set("functiontype", Value("Product"));
  product.Set("subgroupid", Value("101"));
  LoadRaw({product});
  // sub is a Value so that an id can be stored as a text or as an integer; the integer row is the
  // case that must not be selected.
  auto cef = [](const char* country, Value sub, const char* name, const char* active, const char* critical) {
    return M{{"_id", Value(toolkit::ObjectId::New())}, {"regionname", Value("EMEA")},
             {"countryname", Value(country)}, {"receiverlegalentity", Value("LE")},
             {"categoryname", Value("Banking")}, {"subgroupname", Value(name)}, {"isactive", Value(active)},
             {"criticalind", Value(critical)}, {"subgroupid", sub}};
  };
  for (const M& r : {cef("FRANCE", Value("101"), "Struct Trade Finance & Fin Sol", "Y", "Y"),
                     cef("SPAIN", Value("101"), "Struct Trade Finance & Fin Sol", "y", "Y"),
                     cef("ITALY", Value(101), "Struct Trade Finance & Fin Sol", "Y", "Y"),  // integer id: not selected
                     cef("PERU", Value("999"), "Other", "Y", "Y")}) {
    Put("rawcefreport", r);
  }
  EXPECT_EQ(Call("manualcefassessmentmenu", admin_).body, "\"oke\"");
  auto menu = Docs("CEFAssessmentMenu");
  ASSERT_EQ(menu.size(), 2u);
  std::map<std::string, M> by;
  for (const M& d : menu) by[d.GetString("country")] = d;
  // Gives the first category and its first product. The Values are kept in locals while pointers
  // into them are in use.
  auto product0 = [](const M& d) {
    const Value details = d.Get("details");
    const M cat = details.AsList()->items().at(0).ToMap();
    const Value products = cat.Get("detailsproduct");
    return std::make_pair(cat, products.AsList()->items().at(0).ToMap());
  };
  auto [fr, frProduct] = product0(by["FRANCE"]);
  // The "&" becomes a blank, and with the blanks around it the name has three in a row.
  EXPECT_EQ(frProduct.GetString("field"), "Struct Trade Finance   Fin Sol");
  // "v" marks a product that is active and critical. SPAIN's active flag is the lower-case "y",
  // which does not count, so its status is "-" and it is counted as noncef.
  EXPECT_EQ(frProduct.GetString("status"), "v");
  EXPECT_EQ(fr.GetInt("cef"), 1);
  auto [es, esProduct] = product0(by["SPAIN"]);
  EXPECT_EQ(esProduct.GetString("status"), "-");
  EXPECT_EQ(es.GetInt("noncef"), 1);

  // The request body limits the answer to one country, although the menu holds two.
  Answer one = Call("testcefmenu", admin_, R"({"ReceivingCountry":"FRANCE"})");
  ASSERT_TRUE(one.json.AsList());
  ASSERT_EQ(one.json.AsList()->size(), 1u);
  EXPECT_EQ(one.json.AsList()->items()[0].ToMap().GetString("Country"), "FRANCE");
  // The country has to be a text. An object in its place fails to decode, and the route answers
  // with that error as a bare text.
  Answer bad = Call("testcefmenu", admin_, R"({"ReceivingCountry":{"$ne":""}})");
  ASSERT_TRUE(bad.json.AsString());
  EXPECT_NE(bad.json.AsString()->find("Decode"), std::string::npos);
  Answer fields = Call("testcefmenufield", admin_);
  ASSERT_TRUE(fields.json.AsList());
  ASSERT_EQ(fields.json.AsList()->size(), 1u);
  EXPECT_EQ(fields.json.AsList()->items()[0].ToMap().GetString("Categoryname"), "Banking");
}

TEST_F(GenerateDashboardTest, CefChartOneRecordPerAssessmentKey) {
  // Two products whose raw records differ in cefcritical: "Y" gives the chart status "Yes", the
  // lower-case "y" gives "No".
  M p1 = RawRow("FRANCE", "LE", "FRANCE", "LE", "IGS", "Y", "Y");
  p1.Set("functiontype", Value("Product"));
  p1.Set("subgroupid", Value("101"));
  M p2 = RawRow("FRANCE", "LE", "FRANCE", "LE", "IGS", "Y", "y");
  p2.Set("functiontype", Value("Product"));
  p2.Set("subgroupid", Value("202"));
  LoadRaw({p1, p2});
  auto row = [](Value sub, const char* name, Value assets) {
    return M{{"_id", Value(toolkit::ObjectId::New())}, {"subgroupid", sub}, {"countryname", Value("FRANCE")},
             {"receiverlegalentity", Value("LE")}, {"categoryname", Value("Banking")},
             {"subgroupname", Value(name)}, {"firmspecificliabilities", Value("High")},
             {"firmspecificassets", assets}, {"ceo", Value("C. Eo")}};
  };
  // The names " Loans - retail " and "Loans - other" are both cut at the dash and trimmed to
  // "Loans", so they share one record, while "Cards" makes the second. The row with the integer id
  // would add 100 to the assets of "Loans" if it were selected.
  for (const M& r : {row(Value("101"), " Loans - retail ", Value("12.3456")), row(Value("101"), "Loans - other", Value(1.005)),
                     row(Value(101), "Loans", Value(100)),  // an integer id: not selected
                     row(Value("202"), "Cards", Value(std::int32_t(7)))}) {
    Put("rawcefreport", r);
  }
  EXPECT_EQ(Call("cefassessment", admin_).body, "\"oke\"");
  auto chart = Docs("CEFAssessmentChart");
  ASSERT_EQ(chart.size(), 2u);
  std::map<std::string, M> by;
  for (const M& d : chart) by[d.GetString("subgroupname")] = d;
  // Each amount is rounded to two decimals before it is added, whether it was stored as text or as
  // number: 12.35 + 1 = 13.35.
  EXPECT_DOUBLE_EQ(by["Loans"].GetFloat64("assets"), 12.35 + 1.0);  // "12.3456" -> 12.35, 1.005 -> 1
  EXPECT_EQ(by["Loans"].GetString("status"), "Yes");
  EXPECT_EQ(by["Loans"].GetString("liabilities"), "High");
  EXPECT_EQ(by["Cards"].GetString("status"), "No");
  EXPECT_DOUBLE_EQ(by["Cards"].GetFloat64("assets"), 7);
}

// The CEF report rows of both targets, by name; each test row names the
// subgroupid the two corrections must give it.
struct CefFix {
  // Also used as the row's _id, so a stored row can be traced back to its expectation.
  const char* name;
  const char* category;
  const char* subgroupname;
  Value own;         // the id the row holds before
  Value rawcef;      // after changesubgroupid (Nil: row untouched)
  Value datacef;     // after subgroupiddatacef (Nil: row untouched)
};

TEST_F(GenerateDashboardTest, CefSubgroupIdsFromTheRawRecords) {
  // Builds a raw record; a null function leaves productfunction out altogether. All of them are
  // inactive, and their ids are expected to be used nevertheless.
  auto raw = [](const char* category, const char* function, Value id) {
    M r{{"receivercountry", Value("FRANCE")}, {"categoryname_", Value(category)}, {"subgroupid", id},
        {"active", Value("N")}};
    if (function) r.Set("productfunction", Value(function));
    return r;
  };
  LoadRaw({raw("Retail Products", "Loans", Value("101")),
           raw("Retail Products", "Cards", Value("7")),
           raw("Retail Products", "Cards", Value("7a")),  // read last: the key gives 0
           raw("Transaction Banking", nullptr, Value("55")),
           raw("Transaction Banking", "Payments ", Value("66")),  // the trailing blank matches nothing
           raw("Retail Products", "Big", Value("99999999999")),
           raw("Retail Products", "Neg", Value(std::int32_t(-12))),
           raw("Retail Products", "Huge", Value("+99999999999999999999")),
           raw("retail products", "Other", Value("5")),  // another case: not read
           raw("Retail Products", "Float", Value(3.0)),
           // Country, category and product function that only join like
           // row z's ("FRANCE" + "Retail Products" + "Retail ProductsX"): no id of z's.
           M{{"receivercountry", Value("FRANCERetail Products")}, {"categoryname_", Value("Retail Products")},
             {"productfunction", Value("X")}, {"subgroupid", Value("77")}, {"active", Value("N")}}});
  // A Nil expectation means that the row must keep its own id unchanged, in its own kind too.
  const Value nil;
  // Beyond the 32-bit range, so the number is stored in 64 bits.
  const std::int64_t big = 99999999999LL;
  // The raw text "+99999999999999999999" does not fit 64 bits. As a number it is held at this
  // limit, while the text form is stored as it stands.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // The CEF report rows keep their ids as texts, the raw records' own text
  // (the CEF menu and chart select on it), "0" where no id is found; the
  // CEF data rows as numbers.
  const std::vector<CefFix> rows = {
      {"a", "Retail Products", "  Loans  - retail - x", Value("3"), Value("101"), Value(101)},
      {"b", "Retail Products", " Cards ", Value("42"), Value("0"), Value(42)},
      {"c", "Transaction Banking", " - head", Value("1"), Value("55"), Value(55)},
      {"d", "Transaction Banking", "Payments", Value(8.5), Value("0"), Value(9)},
      {"e", "Retail Products", "Big", Value("1"), Value("99999999999"), Value(big)},
      {"f", "Retail Products", "Loans-retail", Value("x"), Value("0"), Value(0)},
      {"g", "retail products", "Loans", Value("3"), nil, nil},
      {"h", "Retail Products", "Neg - n", Value("2"), Value("-12"), Value(-12)},
      {"i", "Retail Products", "Huge", Value("2"), Value("+99999999999999999999"), Value(max)},
      {"j", "Retail Products", "Float", Value("2.5"), Value("0"), Value(3)},
      {"k", "Other", "Loans", Value("3"), nil, nil},
      {"z", "Retail Products", "Retail ProductsX", Value("4"), Value("0"), Value(4)},
  };
  // Both collections start with the same rows. Row a is cut at the first " - " and trimmed to
  // "Loans", which gives 101. Row c is cut to an empty name and matches the record without a
  // product function, 55. Row f has a dash without blanks, is not cut and finds nothing. Where no
  // id is found, the report rows get "0" and the data rows keep their own id as a number: "42"
  // gives 42, 8.5 gives 9 and "x" gives 0.
  for (const char* coll : {"rawcefreport", "datacefreport"}) {
    for (const CefFix& r : rows) {
      Put(coll, M{{"_id", Value(std::string(r.name))}, {"countryname", Value("FRANCE")},
                  {"categoryname", Value(r.category)}, {"subgroupname", Value(r.subgroupname)},
                  {"subgroupid", r.own}, {"ceo", Value("C. Eo")}});
    }
  }
  // data picks the column of expectations. A failed ASSERT in here ends this lambda and not the
  // test, so the second route is still called and checked.
  auto check = [&](const char* coll, bool data) {
    const auto docs = Docs(coll);
    ASSERT_EQ(docs.size(), rows.size()) << coll;
    std::map<std::string, M> by;
    for (const M& d : docs) by[d.GetString("_id")] = d;
    for (const CefFix& r : rows) {
      const M d = by[r.name];
      // A field the correction does not own has to survive, so the row is updated in place and not
      // written anew.
      EXPECT_EQ(d.GetString("ceo"), "C. Eo") << coll << " " << r.name;
      const Value want = data ? r.datacef : r.rawcef;
      const Value got = d.Get("subgroupid");
      if (want.IsNil()) {
        EXPECT_EQ(toolkit::JsonString(got), toolkit::JsonString(r.own)) << coll << " " << r.name;
        continue;
      }
      // For texts the kind is asserted first: a number that prints the same would not be accepted.
      if (const std::string* text = want.AsString()) {
        ASSERT_TRUE(got.AsString()) << coll << " " << r.name << ": " << toolkit::JsonString(got);
        EXPECT_EQ(*got.AsString(), *text) << coll << " " << r.name;
        continue;
      }
      const std::int64_t id = want.AsInt64() ? *want.AsInt64() : *want.AsInt32();
      // Ids that fit 32 bits must be stored as 32-bit integers, the others as 64-bit ones. The
      // expected value itself may be held in either kind, hence the choice on the line before.
      const bool narrow = id >= INT32_MIN && id <= INT32_MAX;
      if (narrow) {
        ASSERT_TRUE(got.AsInt32()) << coll << " " << r.name;
        EXPECT_EQ(*got.AsInt32(), id) << coll << " " << r.name;
      } else {
        ASSERT_TRUE(got.AsInt64()) << coll << " " << r.name;
        EXPECT_EQ(*got.AsInt64(), id) << coll << " " << r.name;
      }
    }
  };
  EXPECT_EQ(Call("changesubgroupid", admin_).body, "\"success\"");
  check("rawcefreport", false);
  EXPECT_EQ(Call("subgroupiddatacef", admin_).body, "\"success\"");
  check("datacefreport", true);
  // Unchanged raw records: a second call stores the same values.
  const auto before = Snapshot();
  EXPECT_EQ(Call("changesubgroupid", admin_).body, "\"success\"");
  EXPECT_EQ(Call("subgroupiddatacef", admin_).body, "\"success\"");
  EXPECT_EQ(Snapshot(), before);
}

// Rows whose ids changesubgroupid corrects are selected by the CEF menu and
// chart afterwards (the ids are stored in the kind those select on).
TEST_F(GenerateDashboardTest, CorrectedSubgroupIdsStayInTheMenuAndChart) {
  // The product's id is "101" while the report row starts with "7". The row's name "Loans -
  // retail" is cut to "Loans", which together with category and country leads the correction to
  // the product.
  M product = RawRow("FRANCE", "LE", "FRANCE", "LE", "IGS");
  product.Set("categoryname_", Value("Retail Products"));
  product.Set("productfunction", Value("Loans"));
  product.Set("functiontype", Value("Product"));
  product.Set("subgroupid", Value("101"));
  LoadRaw({product});
  // The report row holds an outdated id before the correction.
  Put("rawcefreport", M{{"_id", Value("row")}, {"regionname", Value("EMEA")}, {"countryname", Value("FRANCE")},
                        {"receiverlegalentity", Value("LE")}, {"categoryname", Value("Retail Products")},
                        {"subgroupname", Value("Loans - retail")}, {"isactive", Value("Y")},
                        {"criticalind", Value("Y")}, {"subgroupid", Value("7")}});
  struct Step {
    const char* route;
    std::size_t menu, chart;  // records after the step
  };
  // The first step corrects nothing and expects empty results, because "7" belongs to no product.
  // After the correction the row appears in both. The repeated correction must keep it there,
  // which would fail if the id were stored back in another kind.
  const Step steps[] = {{"", 0, 0}, {"changesubgroupid", 1, 1}, {"changesubgroupid", 1, 1}};
  for (const Step& st : steps) {
    // An empty route name means that no correction is called in this step.
    if (*st.route) {
      ::testing::internal::CaptureStdout();
      EXPECT_EQ(Call(st.route, admin_).body, "\"success\"");
      ::testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(Call("manualcefassessmentmenu", admin_).body, "\"oke\"");
    EXPECT_EQ(Docs("CEFAssessmentMenu").size(), st.menu) << st.route;
    // The answer is not checked here; the number of chart records is what counts, and in the first
    // step it is zero.
    Call("cefassessment", admin_);
    EXPECT_EQ(Docs("CEFAssessmentChart").size(), st.chart) << st.route;
  }
}

TEST_F(GenerateDashboardTest, TransactionBankingProductsMarkedCefCritical) {
  // These records carry their data inside a compound _id. A Nil flag leaves cefcritical out of it.
  auto rec = [](const char* category, const char* function, Value flag) {
    M id{{"categoryname_", Value(category)}, {"productfunction", Value(function)}};
    if (!flag.IsNil()) id.Set("cefcritical", flag);
    return M{{"_id", Value(id)}, {"total", Value(std::int32_t(2))}};
  };
  for (const M& r : {rec("Transaction Banking", "Pay", Value("N")), rec("Transaction Banking", "FX", Value("Y")),
                     rec("Transaction Banking", "Cash", Value("n")), rec("Transaction Banking", "Trade", Value()),
                     rec("Retail Products", "Loans", Value("N"))}) {
    Put("_productnamecef", r);
  }
  EXPECT_EQ(Call("manualupdatecategory", admin_).body, "\"success\"");
  const auto docs = Docs("_productnamecef");
  ASSERT_EQ(docs.size(), 5u);
  std::map<std::string, M> by;
  for (const M& d : docs) by[d.Get("_id").ToMap().GetString("productfunction")] = d;
  // Only "Pay" has the category "Transaction Banking" together with exactly "N". The mark is
  // written as a new field beside the _id, whose own cefcritical stays "N"; MongoDB does not let
  // an update change an _id.
  EXPECT_EQ(by["Pay"].GetString("cefcritical"), "Y");
  EXPECT_EQ(by["Pay"].Get("_id").ToMap().GetString("cefcritical"), "N");
  EXPECT_EQ(by["Pay"].GetInt("total"), 2);
  // Four near misses: already "Y", lower-case "n", no flag at all, and another category.
  for (const char* untouched : {"FX", "Cash", "Trade", "Loans"}) {
    EXPECT_FALSE(by[untouched].Has("cefcritical")) << untouched;
  }
  const auto before = Snapshot();
  EXPECT_EQ(Call("manualupdatecategory", admin_).body, "\"success\"");
  // The record still has "N" inside its _id and is selected again, but the second update writes
  // the value that is already there.
  EXPECT_EQ(Snapshot(), before);
}

// A connection whose first query opens no cursor; later ones are the
// store's.
class FirstQueryFails : public holdra::IConnection {
 public:
  // Shares the real connection and passes on whatever it does not replace.
  explicit FirstQueryFails(std::shared_ptr<holdra::IConnection> real) : real_(std::move(real)) {}
  // Does nothing, so closing this wrapper leaves the shared store connection open for the rest of
  // the test.
  void Close() override {}
  toolkit::Error Connect() override { return {}; }
  std::shared_ptr<holdra::IFilterBuilder> Fb() override { return real_->Fb(); }
  std::shared_ptr<holdra::ConnectionInfo> Info() override { return real_->Info(); }
  std::shared_ptr<holdra::IQuery> NewQuery() override {
    // A bare query, not bound to any store. From the second call on the queries are real, so a
    // body that went on after its failed read could still write, and the snapshot would show it.
    if (calls_++ == 0) return std::make_shared<holdra::Query>();
    return real_->NewQuery();
  }
  std::vector<std::string> ObjectNames(holdra::ObjTypeEnum obj) override { return real_->ObjectNames(obj); }
  void SetFb(std::shared_ptr<holdra::IFilterBuilder>) override {}
  void SetInfo(std::shared_ptr<holdra::ConnectionInfo>) override {}

 private:
  std::shared_ptr<holdra::IConnection> real_;
  int calls_ = 0;
};

TEST_F(GenerateDashboardTest, CefCorrectionsWithoutTheirReadWriteNothing) {
  LoadRaw({M{{"receivercountry", Value("FRANCE")}, {"categoryname_", Value("Retail Products")},
             {"productfunction", Value("Loans")}, {"subgroupid", Value("101")}}});
  // "Cards" has no raw record. A body that took the failed read for an empty one would set these
  // ids to "0", so the untouched "3" is proof that it stopped.
  for (const char* coll : {"rawcefreport", "datacefreport"}) {
    Put(coll, M{{"_id", Value("a")}, {"countryname", Value("FRANCE")}, {"categoryname", Value("Retail Products")},
                {"subgroupname", Value("Cards")}, {"subgroupid", Value("3")}});
  }
  Put("_productnamecef", M{{"_id", Value(M{{"categoryname_", Value("Transaction Banking")},
                                           {"cefcritical", Value("N")}})}});
  const auto before = Snapshot();
  wendle::HttpRequest req;
  wendle::ResponseWriter w;
  // Built by hand because the bodies are called directly here, past the route table, the session
  // gate and the guard.
  wendle::WebContext k(wendle::Server::FreshConfig(), server_.get(), req, w);
  for (auto body : {&gen::ChangeSubgroupid, &gen::SubgroupidDataCef, &gen::ManualUpdateCategory}) {
    // Made anew for each body, since the wrapper fails its first query only once.
    FirstQueryFails conn(conn_);
    // The ticket is null, as no guard was taken for this call.
    gen::Call call{*Ctrl(), k, conn, gen::Form::Plain, "route", nullptr};
    const Value answer = body(call);
    ASSERT_TRUE(answer.AsString());
    // The fixed text for a missing cursor comes without the "115. " prefix that a failed fetch
    // gets.
    EXPECT_EQ(*answer.AsString(), gen::kNoCursor);
  }
  EXPECT_EQ(Snapshot(), before);
}

// Failures injected below the routes (the data-layer seam): a raw read
// that fails part-way leaves the CEF report rows untouched (an incomplete
// id map would set ids to 0), and a refused save of the FMI groups publishes
// nothing over the previous final.
TEST_F(GenerateDashboardTest, InjectedReadAndSaveFailuresThroughTheRoutes) {
  LoadRaw({M{{"receivercountry", Value("FRANCE")}, {"categoryname_", Value("Retail Products")},
             {"productfunction", Value("Loans")}, {"subgroupid", Value("101")}},
           M{{"receivercountry", Value("FRANCE")}, {"categoryname_", Value("Retail Products")},
             {"productfunction", Value("Cards")}, {"subgroupid", Value("7")}},
           M{{"receivercountry", Value("SPAIN")}, {"categoryname_", Value("Transaction Banking")},
             {"productfunction", Value("Payments")}, {"subgroupid", Value("55")}}});
  for (const char* coll : {"rawcefreport", "datacefreport"}) {
    for (const char* name : {"Loans - retail", "Cards"}) {
      // The collection's name goes into the _id, so ids are distinct across both collections and a
      // failure message tells where a row came from.
      Put(coll, M{{"_id", Value(std::string(coll) + name)}, {"countryname", Value("FRANCE")},
                  {"categoryname", Value("Retail Products")}, {"subgroupname", Value(name)},
                  {"subgroupid", Value("3")}});
    }
  }
  auto [vendor, fmi] = VendorAndFmi();
  // Another category, so that the FMI rows stay out of the CEF id map.
  for (M* r : {&vendor, &fmi}) r->Set("categoryname_", Value("Market Infrastructure"));
  LoadRaw({vendor, fmi});
  Put("SummaryFMI", M{{"_id", Value("previous")}});
  const auto before = Snapshot();

  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  // Serve takes the connection from the base at each request, so this swap reaches the next Call
  // without registering the controller again. It is undone at the end of the test.
  base_->Ctx.Connection = faulty;
  // The raw read fails after its first row.
  faulty->FailFetchAfter("RawOCIRTranche", 1);
  for (const char* route : {"changesubgroupid", "subgroupiddatacef"}) {
    // One row is delivered and then the fetch fails. The answer must carry that error behind the
    // prefix, and the one row already read must not be used.
    EXPECT_EQ(FailureOf(Call(route, admin_), 'P'), std::string("115. ") + testsupport::kInjectedFetch) << route;
  }
  EXPECT_EQ(Snapshot(), before);

  // Saves of the FMI groups are refused.
  faulty->Clear();
  // The fault is set on the scratch name because the groups are saved there first; the final is
  // reached by publishing.
  faulty->FailWrites("SummaryFMI_temp");
  ::testing::internal::CaptureStdout();
  const std::string refused = FailureOf(Call("manualsummaryfmi", admin_), 'P');
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // The refused save is reported twice, on standard output while saving and in the route's answer.
  EXPECT_NE(printed.find(testsupport::kInjectedWrite), std::string::npos) << printed;
  EXPECT_NE(refused.find(testsupport::kInjectedWrite), std::string::npos) << refused;
  // The document "previous" is still the whole of SummaryFMI, so the failed build did not publish.
  EXPECT_EQ(Snapshot(), before);
  auto colls = Raw()->CollectionNames(DbName());
  ASSERT_FALSE(colls.err);
  for (const auto& n : colls.value) EXPECT_NE(n, "SummaryFMI_temp");

  // Without the faults the same calls succeed and change what they own.
  faulty->Clear();
  ::testing::internal::CaptureStdout();
  const std::string corrected = Call("changesubgroupid", admin_).body;
  const std::string rebuilt = Call("manualsummaryfmi", admin_).body;
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(corrected, "\"success\"");
  EXPECT_EQ(rebuilt, "\"success\"");
  for (const M& d : Docs("rawcefreport")) {
    // With the full map "Cards" gets "7" and "Loans - retail", cut to "Loans", gets "101".
    EXPECT_EQ(d.GetString("subgroupid"), d.GetString("subgroupname") == "Cards" ? "7" : "101") << d.GetString("_id");
  }
  auto groups = Docs("SummaryFMI");
  // One group made of the vendor and FMI rows, and the document "previous" is gone.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].GetString("vendorname"), "Clear Co");
  base_->Ctx.Connection = conn_;
}

// The run trigger of the upload page is refused while a rebuild holds the
// guard, and starts once it is released.
TEST_F(GenerateDashboardTest, UploadRunTriggerRefusedDuringARebuild) {
  // A second controller on the same base and with the same guard, so a rebuild of one can hold
  // back the other's run.
  auto upload = std::make_shared<UploadController>(base_);
  upload->guard = &guard_;
  holdra::mongo::testing::TestDatabase* db = db_.get();
  upload->connect = [db] { return db->Open(); };
  // The lambda below refers to this local from the run's thread, so that thread has to be joined
  // before the test returns; JoinAll does it.
  std::atomic<int> runs{0};
  // Takes the place of the real run and counts its calls, so the test checks the trigger and not
  // the regeneration.
  upload->runBody = [&runs](M&, const std::string&) {
    ++runs;
    return toolkit::Error();
  };
  wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
  cfg.AppName = "live";
  cfg.ViewsPath = GENERATE_VIEWS_DIR;
  cfg.LayoutTemplate = "_layout.html";
  ASSERT_FALSE(server_->RegisterWithConfig(wendle::MakeControllerEntry(upload), "live", cfg));

  {
    auto rebuild = guard_.BeginRebuild("DonutReceiver");
    ASSERT_FALSE(rebuild.err);
    const auto before = Snapshot();
    // The leading slash makes Call() use the path as it is, outside this controller's own prefix.
    Answer a = Call("/live/upload/dogenerate", admin_);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(*a.json.ToMap().Get("IsError").AsBool()) << a.body;
    EXPECT_EQ(a.json.ToMap().GetString("Message"), eng::kActiveGenerateMessage);
    EXPECT_EQ(Snapshot(), before);  // no run record
  }
  // The same request after the block released the rebuild: it is accepted and answers while the
  // run may still be going on.
  Answer started = Call("/live/upload/dogenerate", admin_);
  EXPECT_FALSE(*started.json.ToMap().Get("IsError").AsBool()) << started.body;
  EXPECT_EQ(started.json.ToMap().GetString("Message"), "Data Generated Run");
  // Waits for the run's thread, after which the counter can be read and the guard must be free.
  guard_.JoinAll();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE(guard_.RunActive());
}

TEST_F(GenerateDashboardTest, FailedOrEmptyBuildLeavesThePreviousFinal) {
  Put("Target", M{{"_id", Value("old")}});
  // Writes half a result and then fails. The document in the scratch shows that it is the error,
  // not an empty scratch, that keeps the old final.
  toolkit::Error e = gen::BuildAndPublish(*conn_, "Target", [&](const std::string& scratch) {
    EXPECT_EQ(scratch, "Target_temp");
    Put(scratch, M{{"_id", Value("half")}});
    return toolkit::Error::New("save failed");
  });
  // The build's own error comes back unchanged, with no prefix added.
  EXPECT_EQ(e.Text(), "save failed");
  auto docs = Docs("Target");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].GetString("_id"), "old");
  auto colls = Raw()->CollectionNames(DbName());
  ASSERT_FALSE(colls.err);
  for (const auto& n : colls.value) EXPECT_NE(n, "Target_temp");
  // Nothing built: the target stays.
  EXPECT_FALSE(gen::BuildAndPublish(*conn_, "Target", [](const std::string&) { return toolkit::Error(); }));
  // No error was returned, yet nothing was published: an empty build does not wipe the previous
  // documents.
  EXPECT_EQ(Docs("Target").size(), 1u);
  // A complete build replaces it whole.
  EXPECT_FALSE(gen::BuildAndPublish(*conn_, "Target", [&](const std::string& scratch) {
    Put(scratch, M{{"_id", Value("new")}});
    return toolkit::Error();
  }));
  docs = Docs("Target");
  // Again one document, and it is the new one: the old one was replaced and not kept beside it.
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].GetString("_id"), "new");
}

TEST(GenerateBoxesTest, CombinationsAndPairs) {
  ::testing::internal::CaptureStdout();
  // A limit of 3 gives selections of one or two codes.
  gen::Recursive(gen::Boxes(), 3, {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  // Splits at line ends; text after the last newline would be dropped.
  for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(out.substr(at, nl - at));
  }
  // Seven codes give 7 single lines and 7 * 6 = 42 ordered pairs, 49 in all. A selection is
  // followed directly by its extensions, so "[RCV SPL]" comes right after "[RCV]".
  ASSERT_EQ(lines.size(), 49u);
  EXPECT_EQ(lines[0], "[RCV]");
  EXPECT_EQ(lines[1], "[RCV SPL]");
  EXPECT_EQ(lines.back(), "[L3 L2]");
  for (const auto& l : lines) EXPECT_EQ(l.find("RCV RCV"), std::string::npos);

  // Here the order within a pair does not matter, so 7 * 6 / 2 = 21 names remain, each with the
  // alphabetically smaller code first: "BP_RCV" and not "RCV_BP".
  EXPECT_EQ(gen::BoxPairs(),
            (std::vector<std::string>{"RCV_SPL", "BP_RCV", "PF_RCV", "L1_RCV", "L2_RCV", "L3_RCV", "BP_SPL",
                                      "PF_SPL", "L1_SPL", "L2_SPL", "L3_SPL", "BP_PF", "BP_L1", "BP_L2",
                                      "BP_L3", "L1_PF", "L2_PF", "L3_PF", "L1_L2", "L1_L3", "L2_L3"}));
  EXPECT_TRUE(gen::Isduplicate({"a", "b", "a"}));
  EXPECT_FALSE(gen::Isduplicate({"a", "b"}));
}

}  // namespace
}  // namespace live
