// The usage-analytics routes and the administration page of both editions,
// each run with its edition's own profile and route table over that
// edition's own database (the live edition's action log is the
// access-control store's; the 2016 edition's is in its own database): the
// figures each edition's rules give, the failure forms, where the action
// records land, and the pages.

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "2016/controllers/administration.h"
#include "2016/controllers/analyticuser.h"
#include "2016/webext/profile.h"
#include "edition/routes/access.h"
#include "edition/routes/analytics.h"
#include "faultconn.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"
#include "live/controllers/administration.h"
#include "live/controllers/analyticuser.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;

// Days of the actions per day are counted from the local clock: run in UTC.
const bool kUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

// In seconds. The helpers below multiply it into nanoseconds as 64-bit integers, so twenty days
// come to about 1.7e15, far inside the range.
constexpr std::int64_t kDay = 86400;
constexpr const char* kNoCursor = "109. Cursor Not initialized..";

// Reads the clock on each call, so two calls with the same argument differ slightly. Tests that
// compare days keep the returned Time and format that same value for the expected answer.
Time SecondsAgo(std::int64_t s) {
  return Time::FromUnixNano(Time::Now().UnixNano() - s * 1000000000LL);
}
// Gives the day as "2024-03-05", the text form the actions per day carry in SortString. It matches
// the routes' local-clock days only because kUtc has set the process to UTC.
std::string UtcDay(const Time& t) {
  Time::Civil c = t.InUTC().ToCivil();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}
bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }
// The first test guards the dereference: a value that is missing or holds no bool counts as false.
bool IsTrue(const Value& v) { return v.AsBool() && *v.AsBool(); }

// What each edition's own rules say, written out here (not read from the
// profiles), so that a wrong profile fails.
struct Edition {
  // Also picks the views directory, ends the test names and decides own2016_ in SetUp, so it must
  // be exactly "live" or "2016".
  const char* name;
  // A function pointer, so the constants below hold just an address and the profile is first built
  // when a test calls it, not during static initialization.
  const edition::EditionProfile& (*profile)();
  const char* prefix;            // the routes' and the page-title table's edition segment
  const char* other;             // the other edition's segment
  const char* loginRoute;        // MostUser leaves its records out
  bool dropsLoginVisits;         // ChartUser drops visits of "acluser/default"
  bool newestFirst;              // ActionPerDate's day order
  bool refusesUndecoded;         // drill-downs refuse a body that does not decode
  bool noCursorNumbered;         // drill-downs without cursor answer "109. ..."
  bool logTimeIsStart;           // the action record's time is the route's start
  // Expected in full and not built from prefix, because the 2016 edition redirects to a path
  // without its own segment.
  const char* loginRedirect;
};

// GoogleTest finds this by argument-dependent lookup and prints the edition's name for a failing
// parameter. It has to stay in the same namespace as Edition.
void PrintTo(const Edition& e, std::ostream* os) { *os << e.name; }

// The five flags are positional: dropsLoginVisits, newestFirst, refusesUndecoded,
// noCursorNumbered, logTimeIsStart. A new flag in Edition must be added at the same place in both
// constants.
const Edition kLive{"live", &live::Profile, "/live/", "/2016/", "/live/acluser/login",
                    true, true, true, true, false, "/live/acluser/default"};
const Edition k2016{"2016", &ed2016::Profile, "/2016/", "/live/", "/2016/acluser/login",
                    false, false, false, false, true, "/acluser/default"};

// A route whose start is an hour before it runs, for the action record's time.
struct ProbeController {
  std::shared_ptr<edition::BaseController> base;
  // Static because the test never holds the registered controller instance: Run leaves the shifted
  // start here and the test reads it back after the call. It stays at its default until a call
  // gets past Open.
  static Time& Started() {
    static Time t;
    return t;
  }
  Value Run(wendle::WebContext& k) {
    auto route = base->Open(k, "Save Data", "probe", wendle::OutputType::JSON);
    if (!route) return route.Stop();
    // Moving the start back by 3600 s makes "time of the start" and "time of the write" differ by
    // at least an hour, so the test can tell which one a record holds. The loading time then
    // begins with "1h0m".
    route.Result().StartTime = Time::FromUnixNano(route.Result().StartTime.UnixNano() - 3600 * 1000000000LL);
    Started() = route.Result().StartTime;
    // The action record is expected to show these two values as "iserror":false and
    // "message":"probed", so they have to be set before the route ends.
    route.Result().IsError = false;
    route.Result().Message = "probed";
    return Value("ran");
  }
  WENDLE_CONTROLLER(ProbeController, WENDLE_ROUTE(Run))
};

// Runs each test once per edition, with two databases open at the same time. Having both lets a
// test check that a record reached the edition's own log and also that the other log stayed empty.
class EditionAnalyticsTest : public testsupport::RouteTest,
                             public ::testing::WithParamInterface<Edition> {
 protected:
  void SetUp() override {
    RouteTest::SetUp();
    const Edition& ed = GetParam();
    // The second database: the 2016 edition's own, left alone by live.
    other_ = std::make_unique<holdra::mongo::testing::TestDatabase>("embedded");
    auto made = holdra::NewConnection("mongo", other_->Info());
    ASSERT_FALSE(made.err) << made.err.Text();
    otherConn_ = made.value;
    ASSERT_FALSE(otherConn_->Connect());
    // LogDocs and PutLog choose their database by this flag, so it is set before anything reads or
    // writes a log.
    own2016_ = std::string(ed.name) == "2016";
    // The routes of the 2016 edition query the second database, those of live query the base
    // fixture's connection.
    StartEditionRoutes(ed.profile(), own2016_ ? otherConn_ : conn_, ed.prefix);

    wendle::ResponseConfig cfg = AppConfig();
    // The page tests render the real templates of the edition under test, so OCIR_SITE_DIR must
    // hold a views directory for each edition name.
    cfg.ViewsPath = std::string(OCIR_SITE_DIR) + "/" + ed.name + "/views/";
    cfg.LayoutTemplate = "_layout.html";
    if (own2016_) {
      Register(std::make_shared<ed2016::AnalyticUserController>(base_), cfg);
      Register(std::make_shared<ed2016::AdministrationController>(base_), cfg);
    } else {
      Register(std::make_shared<live::AnalyticUserController>(base_), cfg);
      Register(std::make_shared<live::AdministrationController>(base_), cfg);
    }
    Register(std::make_shared<ProbeController>(ProbeController{base_}), cfg);

    // The account is created first, then the provisioning step runs, then the session is opened.
    // The data routes answer figures only to an administrator, and calls left on the default
    // cookie "-" run as this one.
    MakeUser(profile_.DefaultAdminLogin, "pw-admin");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    user_ = Session(profile_.DefaultAdminLogin, "pw-admin");
    // An ordinary user who never becomes administrator. Some tests log in again through acl::Login
    // with the same name and password, so the two places must agree.
    plain_ = NewSession("pat", "pw-pat");
  }
  // For 2016 the routes run on otherConn_, so the base teardown comes before it is closed, and the
  // database goes last. The null check covers a SetUp that stopped before the connection was made.
  void TearDown() override {
    RouteTest::TearDown();
    if (otherConn_) otherConn_->Close();
    otherConn_.reset();
    other_.reset();
  }

  // Reaches the driver session beneath the connection, so tests can seed and read the log even
  // while the routes' connection is replaced by a faulty one. It relies on otherConn_ being the
  // Mongo connection that SetUp opens.
  std::shared_ptr<docstore::Session> OtherRaw() {
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(otherConn_)->SharedSession();
  }
  // The action log of the edition under test (own) or of the other one.
  std::vector<M> LogDocs(bool own, const M& filter = M()) {
    // True when the wanted log is in the second database: own log of 2016 (true == true) or
    // foreign log of live (false == false). The two mixed cases are in the base fixture's
    // database.
    const bool inOther = own == own2016_;
    if (!inOther) return Docs("acl_logs", filter);
    docstore::FindOptions o;
    o.filter = filter;
    auto cur = OtherRaw()->Find(other_->Database(), "acl_logs", o);
    std::vector<M> out;
    // A find that fails gives an empty list, the same result as an empty log.
    if (cur.err) return out;
    M d;
    while (cur.value->Next(d)) out.push_back(d);
    cur.value->Close();
    return out;
  }
  // Writes to the log that the edition's analytics read. An ASSERT in a helper like this leaves
  // only the helper, and the calling test runs on with the failure recorded.
  void PutLog(const M& doc) {
    if (own2016_) {
      ASSERT_FALSE(OtherRaw()->Save(other_->Database(), "acl_logs", doc));
    } else {
      Put("acl_logs", doc);
    }
  }
  // One stored action record; records are one second apart in the order
  // they are added, unless a time is given.
  void Rec(const std::string& action, const std::string& reference, const std::string& login,
           bool session = true, std::optional<Time> at = std::nullopt) {
    // Taken before n_ is raised, so a test can learn the id of the next record by calling Id(n_)
    // just ahead of Rec.
    const std::string id = Id(n_);
    // Five days back keeps the record inside the twenty-day window. Adding n_ seconds makes later
    // records newer, for example record 3 is stamped about three seconds after record 0, which
    // fixes the order of paged lists and first visits.
    Time t = at ? *at : Time::FromUnixNano(SecondsAgo(5 * kDay).UnixNano() + std::int64_t(n_) * 1000000000LL);
    ++n_;
    // A record without a session carries an empty sessionid, not a missing one. The "sid-" mark
    // lets a test search a whole answer for session ids that should not be there.
    PutLog(M{{"_id", Value(id)}, {"sessionid", Value(session ? "sid-" + login : std::string())},
             {"loginid", Value(login)}, {"action", Value(action)}, {"reference", Value(reference)},
             {"requestaddr", Value("10.0.0.1")}, {"time", Value(t)}, {"loadingtimes", Value("1ms")},
             {"description", Value(R"({"iserror":false,"message":"m","payload":{}})")}});
  }
  // Empties the logs of both databases but leaves n_ alone, so ids stay unique within a test.
  void ClearLogs() {
    ASSERT_FALSE(OtherRaw()->RemoveAll(other_->Database(), "acl_logs", M()).err);
    ASSERT_FALSE(Raw()->RemoveAll(DbName(), "acl_logs", M()).err);
  }
  // Zero padding makes text order equal to insertion order up to 9999: "r0002" sorts before
  // "r0010", where "r2" would sort after "r10".
  static std::string Id(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "r%04d", n);
    return id;
  }
  std::string P(const std::string& page) const { return GetParam().prefix + page; }
  // The status check does not stop the test; on another status the parsed body is still returned
  // and the caller's own checks run on it.
  Value Json(const std::string& route, const std::string& body = "{}", const std::string& cookie = "-") {
    Answer a = Call("analyticuser/" + route, body, cookie);
    EXPECT_EQ(a.status, 200) << route << ": " << a.body;
    return a.json;
  }

  std::unique_ptr<holdra::mongo::testing::TestDatabase> other_;
  std::shared_ptr<holdra::IConnection> otherConn_;
  bool own2016_ = false;
  std::string plain_;
  // Number of the next record made by Rec; it sets both the id and the default time.
  int n_ = 0;
};

using Chart = std::vector<std::pair<std::string, double>>;
// Keeps the order of the answer, so comparing two charts also checks sorting. A missing key or a
// value that is no list gives an empty chart.
Chart ChartOf(const Value& v, const char* key = "chart") {
  Chart out;
  const Value c = v.ToMap().Get(key);
  if (const List* l = c.AsList()) {
    for (const Value& e : l->items()) out.emplace_back(e.ToMap().GetString("_id"), e.ToMap().GetFloat64("Count"));
  }
  return out;
}

// One row per data route, shared by the gate and failure tests. The message is what a route
// answers before it has produced anything, so it shows up whenever a call ends early without
// setting its own text.
struct RouteCase {
  const char* route;
  const char* message;  // the envelope's starting message
  const char* body;
  // True for the three routes that summarize the whole log, false for the drill-downs into one
  // user or page. The two groups word their query failures differently.
  bool overview;
};
// The first three routes share one starting message, so for them the message alone does not tell
// which route answered; the checks print the route name for that.
const std::vector<RouteCase> kDataRoutes = {
    {"actionperdate", "get action per date", "{}", true},
    {"mostvisited", "get action per date", "{}", true},
    {"mostuser", "get action per date", "{}", true},
    {"chartuser", "chart most user", R"({"User":"ann"})", false},
    {"chartmenu", "chart most menu access by user", R"({"Refer":"/x"})", false},
    {"detailuser", "detail most user", R"({"User":"ann","Take":5})", false},
    {"detailmenu", "detail most menu access by user", R"({"Refer":"/x"})", false},
};

// ---- the page-title table of each profile ----

TEST(EditionAnalyticsTable, PageTitlesTakeTheProfilesEditionSegment) {
  // A title is found only by an exact reference. A query string, a trailing slash or a missing
  // leading slash gives the empty title, and so does the other edition's segment. References
  // without a segment match in both editions.
  struct Case {
    const char* ref;
    const char* live;
    const char* ed2016;
  };
  for (const Case& c : std::vector<Case>{
           {"/2016/dashboard/default", "", "Global Dashboard"},
           {"/live/dashboard/default", "Global Dashboard", ""},
           {"/dashboard/default", "Global Dashboard", "Global Dashboard"},
           {"/2016/monitoringserver/default", "", "Monitoring Server"},
           {"/2016/analyticuser/default", "", "Analytic User"},
           {"/2016/dashboard/default?x=1", "", ""},
           {"/2016/dashboard/default/", "", ""},
           {"2016/dashboard/default", "", ""},
           {"/2016/acluser/default", "", ""},
           {"", "", ""}}) {
    EXPECT_EQ(edition::routes::PageTitle(live::Profile().Analytics, c.ref), c.live) << c.ref;
    EXPECT_EQ(edition::routes::PageTitle(ed2016::Profile().Analytics, c.ref), c.ed2016) << c.ref;
  }
}

// ---- gates ----

TEST_P(EditionAnalyticsTest, WithoutSessionEveryRouteRedirectsAndWritesNothing) {
  std::vector<std::string> routes = {"analyticuser/default", "analyticuser/downloadlog",
                                     "administration/default"};
  for (const RouteCase& c : kDataRoutes) routes.push_back(std::string("analyticuser/") + c.route);
  // Two ways to have no session: no cookie at all, and a cookie whose value the session table does
  // not know.
  for (const std::string& cookie : {std::string(), std::string("no-such-browser")}) {
    for (const std::string& route : routes) {
      Answer a = Call(route, R"({"Type":"x","User":"ann"})", cookie);
      EXPECT_EQ(a.status, 307) << route;
      EXPECT_EQ(a.location, GetParam().loginRedirect) << route;
    }
  }
  // The redirect must come before any action record is written, in either database.
  EXPECT_TRUE(LogDocs(true).empty());
  EXPECT_TRUE(LogDocs(false).empty());
}

// A user with a session but without administrator rights gets the envelope as it was first made:
// failed, starting message, no data. The status is still 200, which Json checks.
TEST_P(EditionAnalyticsTest, DataRoutesAnswerNonAdministratorsTheStartingEnvelope) {
  // Gives the routes something to find, so that empty Data proves a refusal and not an empty log.
  Rec("Access Page", P("dashboard/default"), "ann");
  for (const RouteCase& c : kDataRoutes) {
    M ri = Json(c.route, c.body, plain_).ToMap();
    EXPECT_TRUE(IsTrue(ri.Get("IsError"))) << c.route;
    EXPECT_EQ(ri.GetString("Message"), c.message) << c.route;
    EXPECT_EQ(ri.GetString("Action"), "Get Data") << c.route;
    EXPECT_TRUE(ri.Get("Data").IsNil()) << c.route;
    // The refused call is logged, failed, in the edition's own log.
    auto mine = LogDocs(true, M{{"loginid", "pat"}, {"reference", P("analyticuser/") + c.route}});
    // The filter names pat and this one route, and each route is called once, so exactly one
    // record must match; the seeded record belongs to ann.
    ASSERT_EQ(mine.size(), 1u) << c.route;
    EXPECT_TRUE(Contains(mine[0].GetString("description"), R"("iserror":true)")) << c.route;
  }
  EXPECT_TRUE(LogDocs(false).empty());
}

// ---- figures ----

TEST_P(EditionAnalyticsTest, EmptyLogGivesEmptyAnswers) {
  struct Case {
    const char* route;
    const char* body;
    const char* want;
  };
  // Compared as text, so empty lists must appear as [] and not as null. JsonString writes keys in
  // byte order with capitals first, which is why "Title" stands before "chart".
  for (const Case& c : std::vector<Case>{
           {"actionperdate", "{}", R"({"Download":[],"Get":[],"Save":[],"Search":[]})"},
           {"mostvisited", "{}", "[]"},
           {"mostuser", "{}", "[]"},
           {"chartuser", R"({"User":"nobody"})", R"({"chart":[],"user":"nobody"})"},
           {"chartmenu", R"({"Refer":"/nowhere"})", R"({"Title":"","chart":[]})"},
           {"detailuser", R"({"User":"nobody"})", R"({"Count":0,"Records":[]})"},
           {"detailmenu", R"({"Refer":"/nowhere"})", R"({"Count":0,"Records":[]})"}}) {
    ClearLogs();  // each call logs itself once it has answered
    EXPECT_EQ(toolkit::JsonString(Json(c.route, c.body)), c.want) << c.route;
  }
}

TEST_P(EditionAnalyticsTest, ActionsPerDayOfTheLastTwentyDaysInTheEditionsOrder) {
  const Time d3 = SecondsAgo(3 * kDay), d1 = SecondsAgo(kDay), d2 = SecondsAgo(2 * kDay);
  // One record lies 19 days back, inside the window, the other one minute beyond 20 days. The
  // five-minute-old record may fall on yesterday just after midnight, so its expected day is
  // computed from the same Time value.
  const Time d19 = SecondsAgo(19 * kDay), out = SecondsAgo(20 * kDay + 60), now5 = SecondsAgo(300);
  Rec("Get Data", P("x/getdata"), "ann", true, d3);
  Rec("Get Data", P("x/getdata"), "", false, d3);  // without a session: counted
  Rec("Get Data", P("x/getdata"), "ann", true, d1);
  Rec("Save Data", P("x/savedata"), "bob", true, d2);
  Rec("Save Data", P("x/savedata"), "bob", true, d19);
  Rec("Save Data", P("x/savedata"), "bob", true, out);  // outside the window
  Rec("Download Excel", "Raw data", "ann", true, now5);
  Rec("Access Page", P("dashboard/default"), "ann", true, d1);  // not a data action
  using Days = std::vector<std::pair<std::string, std::int64_t>>;
  std::map<std::string, Days> want = {  // oldest first
      {"Get", {{UtcDay(d3), 2}, {UtcDay(d1), 1}}},
      {"Save", {{UtcDay(d19), 1}, {UtcDay(d2), 1}}},
      {"Download", {{UtcDay(now5), 1}}},
      {"Search", {}}};
  // The expected lists are written oldest first, so for live "Get" becomes d1 then d3.
  if (GetParam().newestFirst) {
    for (auto& [k, v] : want) std::reverse(v.begin(), v.end());
  }
  // This call is itself logged as "Get Data", but only after it has answered, so no count for
  // today appears under "Get".
  M answer = Json("actionperdate").ToMap();
  ASSERT_EQ(answer.Keys().size(), 4u);
  for (const auto& [key, days] : want) {
    Days got;
    const Value list = answer.Get(key);
    ASSERT_NE(list.AsList(), nullptr) << key;
    for (const Value& e : list.AsList()->items()) {
      M m = e.ToMap();
      // Keys come back in the order the answer gave them, so this checks the field order as well
      // as the names.
      EXPECT_EQ(m.Keys(), (std::vector<std::string>{"SortString", "OtherInfo", "Count"}));
      got.emplace_back(m.GetString("SortString"), toolkit::ToInt(m.Get("Count")));
    }
    EXPECT_EQ(got, days) << key;
  }
}

TEST_P(EditionAnalyticsTest, MostVisitedByTitleAndMostActiveUsers) {
  const Edition& ed = GetParam();
  // Even numbers go to ann and odd ones to bob, two visits each.
  for (int i = 0; i < 4; ++i) Rec("Access Page", P("dashboard/default"), i % 2 ? "bob" : "ann");
  Rec("Access Page", "/dashboard/default", "ann");
  // The other edition's segment is not in this edition's title table, so these three visits group
  // under the empty title.
  for (int i = 0; i < 3; ++i) Rec("Access Page", std::string(ed.other) + "dashboard/default", "bob");
  for (int i = 0; i < 2; ++i) Rec("Access Page", P("upload/default"), "ann");
  for (int i = 0; i < 6; ++i) Rec("Access Page", P("acluser/default"), "ann");  // login page
  for (int i = 0; i < 7; ++i) Rec("Access Page", "/acluser/default", "bob");
  // The largest group on purpose: if records without a session counted, "Upload Files" would reach
  // 11 and lead the list.
  for (int i = 0; i < 9; ++i) Rec("Access Page", P("upload/default"), "", false);  // no session
  for (int i = 0; i < 5; ++i) Rec("Get Data", ed.loginRoute, "cid");
  // Only the edition's own login route is left out, so this record is the one that gives cid a
  // count of 1.
  Rec("Get Data", std::string(ed.other) + "acluser/login", "cid");

  Value mv = Json("mostvisited");
  const List* l = mv.AsList();
  ASSERT_NE(l, nullptr) << toolkit::JsonString(mv);
  ASSERT_EQ(l->size(), 3u) << toolkit::JsonString(mv);
  struct Want {
    std::string title;
    double count;
    std::string refs;
  };
  // Visits group by title: 4 with the segment and 1 without make 5. Title joins the group's
  // distinct references with no separator, giving for live
  // "/live/dashboard/default/dashboard/default". Visits to the login page, 6 and 7 of them, appear
  // nowhere.
  const std::vector<Want> want = {
      {"Global Dashboard", 5, P("dashboard/default") + "/dashboard/default"},
      {"", 3, std::string(ed.other) + "dashboard/default"},
      {"Upload Files", 2, P("upload/default")}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    M m = l->at(i).ToMap();
    EXPECT_EQ(m.GetString("_id"), want[i].title) << i;
    EXPECT_EQ(m.GetFloat64("Count"), want[i].count) << i;
    EXPECT_EQ(m.GetString("Title"), want[i].refs) << i;
  }

  // Every action counts, records without a session and of the edition's own
  // login route do not; the call above counts for the administrator.
  Value mu = Json("mostuser");
  std::map<std::string, double> got;
  // Larger than any count, so the first entry passes the descending check.
  double last = 1e18;
  for (const auto& [user, n] : ChartOf(Value(M{{"chart", mu}}))) {
    EXPECT_LE(n, last) << "not sorted";
    last = n;
    got[user] = n;
  }
  // The sums follow the loops above: ann has 2 + 1 + 2 + 6 = 11 and bob 2 + 3 + 7 = 12. Comparing
  // as a map leaves the order of cid and the administrator open, since both have 1.
  const std::map<std::string, double> wantUsers = {
      {"ann", 2 + 1 + 2 + 6}, {"bob", 2 + 3 + 7}, {"cid", 1}, {profile_.DefaultAdminLogin, 1}};
  EXPECT_EQ(got, wantUsers);
}

TEST_P(EditionAnalyticsTest, ChartOfOneUserByFirstVisit) {
  const Edition& ed = GetParam();
  Rec("Access Page", P("dashboard/default"), "dee");
  Rec("Access Page", P("dashboard/default"), "dee");
  Rec("Access Page", P("acluser/default"), "dee");
  Rec("Get Data", P("ociranalysis/getdata"), "dee");
  Rec("Access Page", P("upload/default"), "dee");
  Rec("Access Page", P("nowhere/default"), "dee");
  Rec("Access Page", P("upload/default"), "dee", false);  // no session
  Rec("Access Page", P("upload/default"), "eve");
  // Titles stand in order of first visit. The login page has no title, so for 2016 the empty title
  // first appears before the upload and later gains "nowhere", making 2. Live drops the login
  // visit, so the empty title starts at "nowhere", after the upload, with 1.
  const Chart want = ed.dropsLoginVisits
                         ? Chart{{"Global Dashboard", 2}, {"Upload Files", 1}, {"", 1}}
                         : Chart{{"Global Dashboard", 2}, {"", 2}, {"Upload Files", 1}};
  // The key is in lower case here and "User" elsewhere; both must fill the same field.
  Value v = Json("chartuser", R"({"user":"dee"})");
  EXPECT_EQ(v.ToMap().GetString("user"), "dee");
  EXPECT_EQ(ChartOf(v), want);

  // Twelve titles: the eleven of the table, then an unknown page.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"dashboard", "Global Dashboard"}, {"ociranalysis", "OCIR Analysis"},
      {"scenarios", "Scenario Builder"}, {"ocirtranchev2", "Self Service"},
      {"widgetanalysis", "Widget Analysis"}, {"analyticuser", "Analytic User"},
      {"cefassessment", "CEF Assesment"}, {"upload", "Upload Files"},
      {"configcolor", "Config Color Daily Stats"}, {"monitoringserver", "Monitoring Server"},
      {"aclsysadmin", "User Management"}};
  Chart eleven;
  for (const auto& [page, title] : pages) {
    Rec("Access Page", P(page + "/default"), "fay");
    eleven.emplace_back(title, 1);
  }
  Rec("Access Page", P("other/default"), "fay");
  // The chart stops at eleven titles, so the unknown page, visited last, is cut. Its empty title
  // is not the reason, since dee's shorter chart above does show one.
  EXPECT_EQ(ChartOf(Json("chartuser", R"({"User":"fay"})")), eleven);
}

TEST_P(EditionAnalyticsTest, ChartOfOnePageAndPagedRecordLists) {
  const std::string ref = P("scenarios/default");
  Rec("Access Page", ref, "zed", false);  // no session: never counted or listed
  std::vector<std::string> ids;
  for (int i = 0; i < 25; ++i) {
    // Must come before Rec, which raises n_. The record of zed took the first id, so ids[0] is
    // "r0001".
    ids.push_back(Id(n_));
    // Mixes two actions, because the figures for one page count every action on it and not just
    // visits. With i % 5, each of the five users gets 5 of the 25 records.
    Rec(i % 3 ? "Get Data" : "Access Page", ref, "u0" + std::to_string(i % 5));
  }
  // References are matched whole, so this record must not raise u00 from 5 to 6.
  Rec("Access Page", ref + "?tab=1", "u00");
  Value cm = Json("chartmenu", R"({"Title":"Scenario Builder","Refer":")" + ref + R"("})");
  EXPECT_EQ(cm.ToMap().GetString("Title"), "Scenario Builder");
  EXPECT_EQ(ChartOf(cm), (Chart{{"u00", 5}, {"u01", 5}, {"u02", 5}, {"u03", 5}, {"u04", 5}}));

  struct Case {
    const char* route;
    std::string body;
    std::int64_t count;
    std::vector<std::string> ids;
  };
  std::vector<std::string> u01;
  // Picks the positions 1, 6, 11, 16 and 21, the records of u01.
  for (int i = 1; i < 25; i += 5) u01.push_back(ids[i]);
  // Count is the full number of matches whatever the page: Skip 20 with Take 10 lists the last 5
  // and still reports 25. A missing or negative Take means no limit and a negative Skip means
  // none. For u01, Skip 1 and Take 2 give positions 6 and 11.
  for (const Case& c : std::vector<Case>{
           {"detailmenu", R"({"Refer":")" + ref + R"(","Take":10,"Skip":20})", 25, {ids.begin() + 20, ids.end()}},
           {"detailmenu", R"({"Refer":")" + ref + R"(","Take":7,"Skip":3})", 25, {ids.begin() + 3, ids.begin() + 10}},
           {"detailmenu", R"({"Refer":")" + ref + R"("})", 25, ids},
           {"detailmenu", R"({"Refer":")" + ref + R"(","Take":-1,"Skip":-5})", 25, ids},
           {"detailmenu", R"({"Refer":"/nowhere"})", 0, {}},
           {"detailuser", R"({"User":"u01","Take":2,"Skip":1})", 5, {u01.begin() + 1, u01.begin() + 3}},
           {"detailuser", R"({"User":"zed"})", 0, {}}}) {
    Answer a = Call(std::string("analyticuser/") + c.route, c.body);
    EXPECT_FALSE(Contains(a.body, "sid-")) << c.body;
    M m = a.Map();
    EXPECT_EQ(toolkit::ToInt(m.Get("Count")), c.count) << c.body;
    std::vector<std::string> got;
    const Value recs = m.Get("Records");
    ASSERT_NE(recs.AsList(), nullptr) << a.body;
    for (const Value& r : recs.AsList()->items()) {
      got.push_back(r.ToMap().GetString("_id"));
      EXPECT_FALSE(r.ToMap().Has("sessionid"));
    }
    EXPECT_EQ(got, c.ids) << c.body;
  }
}

// ---- failure forms ----

TEST_P(EditionAnalyticsTest, BodiesThatDoNotDecode) {
  const Edition& ed = GetParam();
  // Records whose login id or reference is the empty text: what a drill-down
  // that runs on with empty fields finds.
  Rec("Access Page", P("upload/default"), "");
  // Has an empty reference, so a chartmenu that runs on with an empty Refer finds kim exactly
  // once.
  Rec("Get Data", "", "kim");
  struct Case {
    const char* route;
    const char* want;  // the answer of a route that runs on
  };
  // The calls in the loop log themselves too, but under the administrator's login and their own
  // route, so the matches for empty text stay at one. The detail answers are checked only in part
  // because their records hold more than the count.
  for (const Case& c : std::vector<Case>{
           {"chartuser", R"({"chart":[{"Count":1,"_id":"Upload Files"}],"user":""})"},
           {"chartmenu", R"({"Title":"","chart":[{"Count":1,"_id":"kim"}]})"},
           {"detailuser", R"("Count":1,)"},
           {"detailmenu", R"("Count":1,)"}}) {
    // An operator document where a text is expected never reaches a query.
    for (const char* body : {"", "[1,", R"({"User":{"$ne":""},"Refer":{"$ne":""}})"}) {
      Answer a = Call(std::string("analyticuser/") + c.route, body);
      if (ed.refusesUndecoded) {
        EXPECT_TRUE(a.IsError()) << c.route;
        EXPECT_EQ(a.Message().rfind("Payload Decode Error: ", 0), 0u) << c.route << ": " << a.body;
      } else {
        // A count of 1 shows that the field was taken as empty text. A condition of "not empty"
        // would match other records instead, such as kim's for the user drill-downs.
        EXPECT_TRUE(Contains(a.body, c.want)) << c.route << " " << body << ": " << a.body;
      }
    }
  }
}

TEST_P(EditionAnalyticsTest, QueriesThatCannotBeOpenedOrRead) {
  const Edition& ed = GetParam();
  // Wraps the connection the routes were using. Seeding and reading the log do not go through the
  // wrapper, so the checks keep working while the routes fail.
  auto faulty = std::make_shared<testsupport::FaultConnection>(base_->Ctx.Connection);
  base_->Ctx.Connection = faulty;
  // Round 0 refuses the cursor itself; round 1 opens it and fails on the first fetch.
  for (int fault = 0; fault < 2; ++fault) {
    // Removes the fault of the round before, so just one is active at a time.
    faulty->Clear();
    if (fault == 0) faulty->NoCursor("acl_logs");
    else faulty->FailFetchAfter("acl_logs", 0);
    for (const RouteCase& c : kDataRoutes) {
      Rec("Access Page", P("dashboard/default"), "ann");
      std::string want;
      // The condition groups as (overview or noCursorNumbered) ? kNoCursor : message. So a 2016
      // chartuser keeps "chart most user", while each overview route and each live drill-down
      // answers the numbered text.
      if (fault == 0) want = c.overview || ed.noCursorNumbered ? kNoCursor : c.message;
      else want = std::string(c.overview ? "115. " : "") + testsupport::kInjectedFetch;
      Answer a = Call(std::string("analyticuser/") + c.route, c.body);
      EXPECT_TRUE(a.IsError()) << c.route << ": " << a.body;
      EXPECT_EQ(a.Message(), want) << c.route << " fault " << fault;
      EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.route;
      // The action record holds the same failed state.
      auto logs = LogDocs(true, M{{"reference", P("analyticuser/") + c.route}});
      ASSERT_FALSE(logs.empty()) << c.route;
      // The payload is expected to be empty even for the drill-downs, which were sent a body.
      EXPECT_EQ(logs.back().GetString("description"),
                toolkit::JsonString(Value(M{{"iserror", true}, {"message", want}, {"payload", Value(M::Make())}})))
          << c.route;
      // Without this the next round would find the record of the same route from this round, and
      // the seeded visits would pile up.
      ClearLogs();
    }
  }
}

// ---- where the records land ----

TEST_P(EditionAnalyticsTest, PageVisitIsLoggedInTheEditionsOwnLogAndCounted) {
  const Edition& ed = GetParam();
  Answer page = Call("analyticuser/default", "", "-", "GET");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_TRUE(Contains(page.body, "id=\"analytics-actions\""));
  EXPECT_TRUE(Contains(page.body, std::string("data-base=\"") + ed.prefix + "\""));
  EXPECT_FALSE(Contains(page.body, std::string("\"") + ed.other + "analyticuser"));

  auto logs = LogDocs(true);
  // Checked before any further call, because the data routes add records of their own.
  ASSERT_EQ(logs.size(), 1u);
  M rec = logs[0];
  EXPECT_EQ(rec.Keys(), (std::vector<std::string>{"_id", "sessionid", "loginid", "action", "reference",
                                                  "requestaddr", "time", "loadingtimes", "description"}));
  EXPECT_EQ(rec.GetString("_id").size(), 32u);
  EXPECT_EQ(rec.GetString("action"), "Access Page");
  EXPECT_EQ(rec.GetString("reference"), P("analyticuser/default"));
  EXPECT_EQ(rec.GetString("loginid"), profile_.DefaultAdminLogin);
  EXPECT_FALSE(rec.GetString("sessionid").empty());
  EXPECT_NE(rec.Get("time").AsTime(), nullptr);
  EXPECT_EQ(rec.GetString("description"), R"({"iserror":false,"message":"View Page","payload":{}})");
  EXPECT_TRUE(LogDocs(false).empty());

  // The edition's analytics count the visit.
  Value mv = Json("mostvisited");
  // The count stays at 1 because data routes are logged as "Get Data" and most visited looks at
  // page visits only.
  EXPECT_EQ(toolkit::JsonString(mv),
            std::string(R"([{"Count":1,"Title":")") + ed.prefix + R"(analyticuser/default","_id":"Analytic User"}])");

  // The administration page writes no record.
  Answer admin = Call("administration/default", "", "-", "GET");
  ASSERT_EQ(admin.status, 200) << admin.body;
  for (const char* part : {"id=\"admin-tabs\"", "admin-user-grid", "admin-session-grid", "admin-access-grid",
                           "admin-group-grid"}) {
    EXPECT_TRUE(Contains(admin.body, part)) << part;
  }
  // Only pages the edition serves are linked.
  if (own2016_) {
    EXPECT_FALSE(Contains(admin.body, "configcolor/default"));
  }
  // Filtered by reference, since the log already holds the page visit and the call to mostvisited.
  EXPECT_EQ(LogDocs(true, M{{"reference", P("administration/default")}}).size(), 0u);
}

// Covers the stored fields of a record, the edition's choice of time, and an answer that must not
// depend on whether the record could be written.
TEST_P(EditionAnalyticsTest, ActionRecordTimeAndAFailedWrite) {
  const Edition& ed = GetParam();
  // A session without "username": the record's login id is empty.
  auto s = acl::Login("pat", "pw-pat");
  ASSERT_FALSE(s.err);
  const std::string bare = toolkit::RandomString(32);
  // Only "sessionid" is set for this browser id, which is enough to pass the session gate but
  // leaves no login name to copy into the record.
  wendle::SessionTable().Set(bare, "sessionid", Value(s.value));
  Answer a = Call("probe/run?x=1", R"({"Password":"hunter2","n":1})", bare);
  ASSERT_EQ(a.status, 200);
  auto logs = LogDocs(true);
  ASSERT_EQ(logs.size(), 1u);
  M rec = logs[0];
  EXPECT_FALSE(rec.Has("id"));
  EXPECT_EQ(rec.GetString("loginid"), "");
  // The record holds the key derived by SecretKey, not the session value itself.
  EXPECT_EQ(rec.GetString("sessionid"), acl::SecretKey(s.value));
  EXPECT_EQ(rec.GetString("reference"), P("probe/run?x=1"));
  EXPECT_EQ(rec.GetString("requestaddr"), "");  // the in-process client sends none
  // The payload is the request body with the password masked and the other fields unchanged.
  EXPECT_EQ(rec.GetString("description"),
            R"({"iserror":false,"message":"probed","payload":{"Password":"*****","n":1}})");
  // Compares just the beginning, because the time the call really took follows the hour.
  EXPECT_EQ(rec.GetString("loadingtimes").rfind("1h0m", 0), 0u) << rec.GetString("loadingtimes");
  const Value tv = rec.Get("time");
  const Time* t = tv.AsTime();
  ASSERT_NE(t, nullptr);
  // Compared in milliseconds, the precision in which MongoDB stores dates; the nanoseconds of the
  // start would not survive.
  const std::int64_t started = ProbeController::Started().UnixMilli();
  if (ed.logTimeIsStart) {
    EXPECT_EQ(t->UnixMilli(), started);
  } else {
    // Live stamps the record when it is written. The start was moved back 3,600,000 ms, so the
    // stored time must be at least that much later.
    EXPECT_GE(t->UnixMilli(), started + 3600 * 1000);
  }
  EXPECT_TRUE(LogDocs(false).empty());

  // A write that fails changes nothing in the route's answer.
  auto faulty = std::make_shared<testsupport::FaultConnection>(base_->Ctx.Connection);
  faulty->FailWrites("acl_logs");
  base_->Ctx.Connection = faulty;
  Answer b = Call("probe/run");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, R"("ran")");
  // The fault sits on the routes' connection. The 2016 record goes through it and is lost, leaving
  // 1; live writes through the access-control store, so its second record arrives and makes 2.
  EXPECT_EQ(LogDocs(true).size(), ed.logTimeIsStart ? 1u : 2u);
}

TEST_P(EditionAnalyticsTest, DownloadLogWritesIntoTheEditionsOwnLog) {
  // Open to a user who is no administrator. The key is in lower case and "x" is unknown: the type
  // must still be read, and the logged payload keeps only "Type".
  Answer a = Call("analyticuser/downloadlog", R"({"type":"Raw data","x":1})", plain_);
  EXPECT_EQ(a.body, R"("success")");
  auto recs = LogDocs(true);
  // One record in all: the download entry takes the place of an ordinary record for the route. Its
  // reference is the type that was sent, not a path.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].GetString("action"), "Download Excel");
  EXPECT_EQ(recs[0].GetString("reference"), "Raw data");
  EXPECT_EQ(recs[0].GetString("loginid"), "pat");
  EXPECT_EQ(recs[0].GetString("description"),
            R"({"iserror":false,"message":"success","payload":{"Type":"Raw data"}})");
  EXPECT_TRUE(LogDocs(false).empty());
  // Counted by the edition's own actions per day.
  M apd = Json("actionperdate").ToMap();
  EXPECT_EQ(toolkit::JsonString(apd.Get("Download")),
            R"([{"Count":1,"OtherInfo":"Download Excel","SortString":")" + UtcDay(Time::Now()) + R"("}])");

  // A session without "username": the record's login id is empty.
  auto s = acl::Login("pat", "pw-pat");
  ASSERT_FALSE(s.err);
  const std::string bare = toolkit::RandomString(32);
  wendle::SessionTable().Set(bare, "sessionid", Value(s.value));
  EXPECT_EQ(Call("analyticuser/downloadlog", R"({"Type":"Bare"})", bare).body, R"("success")");
  auto bareRecs = LogDocs(true, M{{"reference", "Bare"}});
  ASSERT_EQ(bareRecs.size(), 1u);
  EXPECT_EQ(bareRecs[0].GetString("loginid"), "");
  EXPECT_EQ(bareRecs[0].GetString("sessionid"), acl::SecretKey(s.value));

  // Cut-off JSON is refused here in both editions, unlike in the drill-downs, where 2016 runs on.
  Answer bad = Call("analyticuser/downloadlog", "{\"Type\":", plain_);
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.Message().rfind("Payload Decode Error: ", 0), 0u) << bad.body;
  // The two are "Raw data" and "Bare"; the refused body adds no download record.
  EXPECT_EQ(LogDocs(true, M{{"action", "Download Excel"}}).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Editions, EditionAnalyticsTest, ::testing::Values(kLive, k2016),
                         [](const ::testing::TestParamInfo<Edition>& i) {
                           // Names the runs "Editionlive" and "Edition2016". GoogleTest accepts
                           // only letters, digits and underscores here, and the names must differ.
                           return std::string("Edition") + i.param.name;
                         });

}  // namespace
