// The usage-analytics routes over HTTP: session and administrator checks,
// payload errors, the exact envelope texts, and the figures of every route
// against a fixture of action-log records that the test counts again itself.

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

#include "acl/testing_store.h"
#include "client.h"
#include "edition/base/base.h"
#include "edition/routes/access.h"
#include "edition/routes/analytics.h"
#include "live/controllers/analyticuser.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Time;
using toolkit::Value;

// The window of the actions per day counts calendar days in the local zone;
// the tests run in UTC, so that a record 20 days and a second old is outside
// it whatever the machine's zone and its daylight-saving changes.
const bool kUtc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The variable exists so that this lambda runs during static initialization, before the first
  // test starts. The 1 passed to setenv overwrites a TZ already set by the machine, and tzset
  // makes the C library read the new value.
  return true;
}();

// Both the default administrator in the profile and the first account that SetUp creates take this
// login, so the two must stay the same text.
constexpr const char* kAdmin = "chief";
constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kDay = 86400;

// Works on whole nanoseconds since the epoch, so daylight saving cannot shift the result. A
// negative count moves forward: Overview passes -2 * kMinute to reach two minutes after midnight.
Time SecondsAgo(const Time& now, std::int64_t seconds) {
  return Time::FromUnixNano(now.UnixNano() - seconds * 1000000000LL);
}

// The fields are zero-padded, so sorting these texts also sorts the days. ExpectActionPerDate
// needs that, since it orders days by the keys of a std::map.
std::string UtcDay(const Time& t) {
  Time::Civil c = t.InUTC().ToCivil();
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
  return buf;
}

// ---- the fixture of log records ----

struct Rec {
  std::string action;
  std::string reference;
  std::string login;
  std::string session;
  Time time;
  // Both Add and AddAt leave this field out of their initializer, so their records carry this
  // plain envelope. A test that needs another description changes it through recs.back().
  std::string description = R"({"iserror":false,"message":"m","payload":{}})";
};

// Builds records one minute apart, starting ten days ago, so that every
// record has its own time.
class Fixture {
 public:
  explicit Fixture(const Time& now) : next_(SecondsAgo(now, 10 * kDay)) {}
  void Add(const std::string& action, const std::string& reference, const std::string& login,
           const std::string& session = "S") {
    // The default "S" is a marker that becomes a session id made from the login, so "ann" gets
    // "sid-ann". An empty string is kept as it is and makes a record without a session. The "sid-"
    // prefix is also the text that the paging test searches for in answers, so the two must change
    // together.
    recs.push_back(Rec{action, reference, login, session == "S" ? "sid-" + login : session, next_});
    next_ = Time::FromUnixNano(next_.UnixNano() + kMinute * 1000000000LL);
  }
  // Leaves next_ alone, so records placed by hand don't shift the times of later Add calls. The
  // order in recs may then differ from the order in time.
  void AddAt(const Time& t, const std::string& action, const std::string& reference,
             const std::string& login) {
    recs.push_back(Rec{action, reference, login, "sid-" + login, t});
  }
  std::vector<Rec> recs;

 private:
  Time next_;
};

// The key is the position in the fixture, padded to five digits, so record 20 is "fx00020" and
// text order equals insertion order. Two fixtures stored in one test share keys from "fx00000" on.
M RecDoc(const Rec& r, std::size_t i) {
  char id[32];
  std::snprintf(id, sizeof id, "fx%05zu", i);
  return M{{"_id", Value(std::string(id))},        {"sessionid", Value(r.session)},
           {"loginid", Value(r.login)},            {"action", Value(r.action)},
           {"reference", Value(r.reference)},      {"requestaddr", Value("10.0.0.1")},
           {"time", Value(r.time)},                {"loadingtimes", Value("1ms")},
           {"description", Value(r.description)}};
}

// ---- independent counts over the stored records ----

struct Log {
  std::string id, action, reference, login, session;
  Time time;
};

// The expectations are counted from what the store holds, not from the fixture, because requests
// to the server add records of their own. A document without a time keeps the default Time.
std::vector<Log> Logs(const std::vector<M>& docs) {
  std::vector<Log> out;
  for (const M& d : docs) {
    Log l{d.GetString("_id"), d.GetString("action"), d.GetString("reference"),
          d.GetString("loginid"), d.GetString("sessionid"), Time()};
    // AsTime gives a pointer, so the value stays in a named local for as long as the pointer is
    // used. The list lookups further down keep their values for the same reason.
    const Value time = d.Get("time");
    if (const Time* t = time.AsTime()) l.time = *t;
    out.push_back(l);
  }
  // Charts are ordered by first appearance and record lists are paged by position, so the
  // expectations need one fixed order. Equal times fall back to the id, which leaves no ties
  // between stored records.
  std::sort(out.begin(), out.end(), [](const Log& a, const Log& b) {
    if (!a.time.SameInstant(b.time)) return a.time.Before(b.time);
    return a.id < b.id;
  });
  return out;
}

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// The page titles, written out again for the test.
std::string TitleOf(const std::string& ref) {
  // Kept apart from edition::routes::PageTitle on purpose of independence: a wrong entry in one
  // table shows up as a difference. The texts are compared byte for byte, spelling included.
  static const std::map<std::string, std::string> pages = {
      {"aclsysadmin", "User Management"},    {"ociranalysis", "OCIR Analysis"},
      {"scenarios", "Scenario Builder"},     {"ocirtranchev2", "Self Service"},
      {"widgetanalysis", "Widget Analysis"}, {"analyticuser", "Analytic User"},
      {"cefassessment", "CEF Assesment"},    {"upload", "Upload Files"},
      {"configcolor", "Config Color Daily Stats"}, {"monitoringserver", "Monitoring Server"},
      {"dashboard", "Global Dashboard"}};
  for (const auto& [page, title] : pages) {
    // Only these two whole forms match. A query string, a trailing slash or another prefix such as
    // "/2016" falls through to the empty title.
    if (ref == "/live/" + page + "/default" || ref == "/" + page + "/default") return title;
  }
  return "";
}

using DayCounts = std::vector<std::pair<std::string, std::int64_t>>;  // newest day first

// Gives one list for each of the four action words, keyed by the short name used in the answer.
// Sessions are not looked at here, unlike in the other expectations.
std::map<std::string, DayCounts> ExpectActionPerDate(const std::vector<Log>& logs, const Time& now) {
  const Time since = SecondsAgo(now, 20 * kDay);
  std::map<std::string, std::map<std::string, std::int64_t>> counts;
  const std::map<std::string, std::string> lists = {{"Get Data", "Get"},
                                                    {"Save Data", "Save"},
                                                    {"Download Excel", "Download"},
                                                    {"Search Data", "Search"}};
  for (const Log& l : logs) {
    auto it = lists.find(l.action);
    // The comparison is strict, so a record exactly 20 days old is left out and one a moment
    // younger is counted.
    if (it == lists.end() || !since.Before(l.time)) continue;
    counts[it->second][UtcDay(l.time)]++;
  }
  std::map<std::string, DayCounts> out;
  // Walks the table of actions and not the counts, so an action without records still gets an
  // empty list, as the route's answer does.
  for (const auto& [name, action] : lists) {
    (void)name;
    DayCounts& v = out[action];
    for (const auto& [day, n] : counts[action]) v.emplace_back(day, n);
    // The inner map yields the oldest day first; the answer has the newest first.
    std::reverse(v.begin(), v.end());
  }
  return out;
}

struct TitleEntry {
  std::string title;
  double count;
  std::string refs;
};

// Counts per reference first, sorts those counts downwards, and only then folds references into
// titles. A title therefore stands where its most visited reference puts it, and its total may be
// smaller than that of the title after it.
std::vector<TitleEntry> ExpectMostVisited(const std::vector<Log>& logs) {
  std::map<std::string, std::int64_t> perRef;
  for (const Log& l : logs) {
    // This is a substring test, so the login page drops out under every prefix:
    // "/live/acluser/default", "/2016/acluser/default" and "/acluser/default".
    if (l.action != "Access Page" || l.session.empty() || Contains(l.reference, "acluser/default")) {
      continue;
    }
    perRef[l.reference]++;
  }
  std::vector<std::pair<std::string, std::int64_t>> refs(perRef.begin(), perRef.end());
  // A stable sort keeps references with equal counts in text order, the order in which the map
  // delivered them.
  std::stable_sort(refs.begin(), refs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<TitleEntry> out;
  for (const auto& [ref, n] : refs) {
    std::string title = TitleOf(ref);
    auto it = std::find_if(out.begin(), out.end(), [&](const TitleEntry& e) { return e.title == title; });
    if (it == out.end()) {
      out.push_back(TitleEntry{title, 0, ""});
      // Adding to the vector may move its storage, so the iterator is taken again from the new end
      // before it is used.
      it = out.end() - 1;
    }
    it->count += double(n);
    // References are joined without a separator, the most visited first, because that is the text
    // the answer carries in its "Title" field.
    it->refs += ref;
  }
  return out;
}

// Every action counts here, and no time window applies. Only calls of the exact login route and
// records without a session are dropped, so visits to the login page "/live/acluser/default" do
// count. The map carries no ranking; the test checks the order of the answer separately.
std::map<std::string, std::int64_t> ExpectMostUser(const std::vector<Log>& logs) {
  std::map<std::string, std::int64_t> out;
  for (const Log& l : logs) {
    if (l.reference == "/live/acluser/login" || l.session.empty()) continue;
    out[l.login]++;
  }
  return out;
}

using Chart = std::vector<std::pair<std::string, std::int64_t>>;

// Entries keep the order in which a title first appears in the time-sorted log, whatever their
// counts. A reference without a known title is counted under the empty title.
Chart ExpectChartUser(const std::vector<Log>& logs, const std::string& user) {
  Chart out;
  for (const Log& l : logs) {
    if (l.login != user || l.session.empty() || l.action != "Access Page" ||
        Contains(l.reference, "acluser/default")) {
      continue;
    }
    std::string title = TitleOf(l.reference);
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == title; });
    if (it == out.end()) out.emplace_back(title, 1);
    else it->second++;
  }
  // The cut comes after all records are counted, so a late visit still raises the count of a title
  // that was among the first eleven.
  if (out.size() > 11) out.resize(11);
  return out;
}

// Matches the whole reference and counts every action on it, so data calls weigh as much as page
// visits. Users stand in the order of their first record.
Chart ExpectChartMenu(const std::vector<Log>& logs, const std::string& refer) {
  Chart out;
  for (const Log& l : logs) {
    if (l.reference != refer || l.session.empty()) continue;
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == l.login; });
    if (it == out.end()) out.emplace_back(l.login, 1);
    else it->second++;
  }
  if (out.size() > 11) out.resize(11);
  return out;
}

// Ids of one page of the records of the user (or reference), oldest first.
std::pair<std::int64_t, std::vector<std::string>> ExpectDetail(const std::vector<Log>& logs,
                                                               bool byUser, const std::string& value,
                                                               std::int64_t skip, std::int64_t take) {
  std::vector<std::string> all;
  for (const Log& l : logs) {
    if ((byUser ? l.login : l.reference) != value || l.session.empty()) continue;
    all.push_back(l.id);
  }
  std::vector<std::string> page;
  // A negative skip starts at the first record, and a take of zero or less sets no limit. With 35
  // matches, skip 30 and take 10, the loop runs from index 30 to 34 and gives five ids.
  for (std::size_t i = skip > 0 ? std::size_t(skip) : 0; i < all.size(); ++i) {
    if (take > 0 && page.size() == std::size_t(take)) break;
    page.push_back(all[i]);
  }
  // The first number counts all matches before paging, so it stays 35 for a page of five.
  return {std::int64_t(all.size()), page};
}

// ---- the server ----

class AnalyticsTest : public acl::testing::StoreTest {
 protected:
  // The base class goes first because conn_ is used below. Both accounts and their sessions exist
  // before the server starts, and the ASSERT lines end the setup at the first error, since a
  // returned error is true when something failed.
  void SetUp() override {
    StoreTest::SetUp();
    profile_.Name = "live";
    // The test of missing sessions expects exactly this text in the Location header of every
    // redirect.
    profile_.LoginRedirect = "/live/acluser/default";
    // Sends the action log to the access-control store, where the tests read it back as the
    // acl_logs collection.
    profile_.ActionLog = edition::ActionLogMode::AclStore;
    profile_.DefaultAdminLogin = kAdmin;
    base_ = std::make_shared<edition::BaseController>(profile_);
    base_->Ctx.Connection = conn_;
    // The same routes over a controller base without a database connection.
    broken_ = std::make_shared<edition::BaseController>(profile_);

    MakeUser(kAdmin, "pw-admin");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = Browser(kAdmin, "pw-admin");
    MakeUser("pat", "pw-pat");
    plain_ = Browser("pat", "pw-pat");

    // Port 0 lets the system choose a free port, so parallel runs don't collide. The real number
    // is known only after Start, which is why port_ is read last.
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    wendle::ResponseConfig cfg = wendle::Server::FreshConfig();
    cfg.ViewsPath = OCIR_LIVE_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    ASSERT_FALSE(server_->RegisterWithConfig(
        wendle::MakeControllerEntry(std::make_shared<live::AnalyticUserController>(base_)), "live",
        cfg));
    // The prefix is the first part of the route, so this controller answers under
    // "/nocon/analyticuser/". It gets no view settings, as only its data and download routes are
    // called.
    ASSERT_FALSE(server_->Register(std::make_shared<live::AnalyticUserController>(broken_), "nocon"));
    ASSERT_FALSE(server_->Start());
    port_ = server_->Port();
  }

  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped at a failed assertion, so the server may
    // not exist yet. It is shut down before the controller bases are released and before the base
    // class clears up the store.
    if (server_) server_->Shutdown();
    server_.reset();
    base_.reset();
    broken_.reset();
    StoreTest::TearDown();
  }

  // A browser session of a logged-in user; gives its cookie id.
  std::string Browser(const std::string& login, const std::string& password) {
    auto s = acl::Login(login, password);
    // An ASSERT can't be used in a function that returns a value, so a failed login is recorded
    // here and the function goes on.
    EXPECT_FALSE(s.err) << s.err.Text();
    std::string id = toolkit::RandomString(32);
    // The server runs in this process, so writing its session table directly stands in for the
    // login page. The table holds the session id itself, while the store is keyed by its digest
    // from acl::SecretKey.
    wendle::SessionTable().Set(id, "sessionid", Value(s.value));
    wendle::SessionTable().Set(id, "username", Value(login));
    return id;
  }

  testhttp::Reply Post(const std::string& target, const std::string& cookie,
                       const std::string& body = "{}") {
    testhttp::Request r;
    r.method = "POST";
    r.target = target;
    // A client's own REMOTE_ADDR header is replaced by the peer's address.
    r.headers = {{"Content-Type", "application/json"}, {"REMOTE_ADDR", "10.9.8.7"}};
    // An empty cookie sends no Cookie header at all, which is a different case from a cookie that
    // names an unknown browser.
    if (!cookie.empty()) r.headers.emplace_back("Cookie", std::string(wendle::SessionCookieId) + "=" + cookie);
    r.body = body;
    testhttp::Reply reply = testhttp::Do(port_, r);
    EXPECT_EQ(reply.error, "") << target;
    return reply;
  }

  // The JSON answer of an administrator's call.
  Value Json(const std::string& route, const std::string& body = "{}",
             const std::string& cookie = "") {
    // An empty cookie argument means the administrator here, so a call without any session has to
    // go through Post.
    testhttp::Reply r = Post("/live/analyticuser/" + route, cookie.empty() ? admin_ : cookie, body);
    // Refusals and decoding errors are expected with status 200 as well; they are told apart by
    // the envelope in the body.
    EXPECT_EQ(r.status, 200) << route << ": " << r.body;
    Value v;
    EXPECT_FALSE(toolkit::Unjson(r.body, v)) << route << ": " << r.body;
    return v;
  }

  void Store(const Fixture& f) {
    for (std::size_t i = 0; i < f.recs.size(); ++i) Put("acl_logs", RecDoc(f.recs[i], i));
  }

  // Take this snapshot before the call under test. The call is logged too, but its own record is
  // not part of its answer, so a later snapshot could count one record more.
  std::vector<Log> Stored() { return Logs(Docs("acl_logs")); }

  edition::EditionProfile profile_;
  std::shared_ptr<edition::BaseController> base_;
  std::shared_ptr<edition::BaseController> broken_;
  std::unique_ptr<wendle::Server> server_;
  std::uint16_t port_ = 0;
  std::string admin_;
  std::string plain_;
};

std::int64_t Int(const Value& v) { return toolkit::ToInt(v); }
// AsBool gives null for a value that is no boolean, so a missing key reads as false and not as a
// crash.
bool IsTrue(const Value& v) { return v.AsBool() && *v.AsBool(); }

Chart ChartOf(const Value& answer) {
  Chart out;
  const Value chart = answer.ToMap().Get("chart");
  const List* l = chart.AsList();
  // A missing or malformed chart comes back empty. The callers compare with charts that have
  // entries, so this case fails their comparison.
  if (!l) return out;
  for (const Value& e : l->items()) {
    M m = e.ToMap();
    out.emplace_back(m.GetString("_id"), Int(m.Get("Count")));
  }
  return out;
}

// The figures of a whole fixture: page visits under every kind of
// reference, data calls over three weeks, records without a session.
Fixture Overview(const Time& now) {
  // Adds 87 records: 82 one minute apart from ten days ago, and five at chosen times. The tests
  // spell out totals that follow from these numbers, so a changed count here must be carried into
  // them.
  Fixture f(now);
  struct Visits {
    const char* ref;
    int n;
  };
  // Distinct counts per reference, so that the order of the titles is fixed.
  const std::vector<Visits> visits = {
      {"/live/dashboard/default", 7},     {"/live/unknown/page", 6},
      {"/live/ociranalysis/default", 5},  {"/live/upload/default", 4},
      {"/2016/dashboard/default", 3},     {"/dashboard/default", 2},
      {"/live/dashboard/default?x=1", 1}, {"/live/acluser/default", 8},
      {"/2016/acluser/default", 9},       {"/acluser/default", 10}};
  const std::vector<std::string> users = {"ann", "bob", "cid"};
  int turn = 0;
  for (const Visits& v : visits) {
    // The turn runs on across references, so the 55 visits are dealt out evenly: 19 to ann, 18
    // each to bob and cid.
    for (int i = 0; i < v.n; ++i) f.Add("Access Page", v.ref, users[turn++ % users.size()]);
  }
  // Page visits and data calls without a session: only the actions per day
  // count the data call.
  for (int i = 0; i < 11; ++i) f.Add("Access Page", "/live/dashboard/default", "", "");
  f.Add("Get Data", "/live/ociranalysis/getdata", "", "");
  // Data calls of every action word, and calls of the login route.
  for (int i = 0; i < 5; ++i) f.Add("Get Data", "/live/ociranalysis/getdata", "ann");
  for (int i = 0; i < 3; ++i) f.Add("Save Data", "/live/configcolor/savedata", "bob");
  for (int i = 0; i < 2; ++i) f.Add("Search Data", "/live/ocirtranchev2/search", "cid");
  // A download record carries the type of the download as its reference, not a route, just as the
  // downloadlog route writes it.
  f.Add("Download Excel", "Raw data", "ann");
  // These four count as "Get" in the actions per day but are left out of the most active users, so
  // the two figures must treat them differently.
  for (int i = 0; i < 4; ++i) f.Add("Get Data", "/live/acluser/login", "bob");
  // The edges of the 20-day window, and two records around midnight UTC.
  f.AddAt(SecondsAgo(now, 20 * kDay + 1), "Save Data", "/live/configcolor/savedata", "bob");
  f.AddAt(SecondsAgo(now, 19 * kDay), "Save Data", "/live/configcolor/savedata", "bob");
  // Too old for the actions per day, yet still one of ann's records among the most active users,
  // where age doesn't matter.
  f.AddAt(SecondsAgo(now, 30 * kDay), "Get Data", "/live/ociranalysis/getdata", "ann");
  Time::Civil c = SecondsAgo(now, 5 * kDay).InUTC().ToCivil();
  Time midnight = Time::FromCivil(c.year, c.month, c.day);
  f.AddAt(SecondsAgo(midnight, 2 * kMinute), "Search Data", "/live/ocirtranchev2/search", "cid");
  // The negative offset gives two minutes after midnight. The pair is four minutes apart but lies
  // on two calendar days, so grouping by elapsed time would give a different result.
  f.AddAt(SecondsAgo(midnight, -2 * kMinute), "Search Data", "/live/ocirtranchev2/search", "cid");
  return f;
}

// ---- unit: helpers ----

TEST(AnalyticsHelpersTest, DistinctArrayKeepsFirstOccurrences) {
  struct Case {
    std::vector<std::string> in, want;
  };
  for (Case c : std::vector<Case>{{{"b", "a", "b", "c", "a"}, {"b", "a", "c"}},
                                  {{}, {}},
                                  {{"", "x", ""}, {"", "x"}},
                                  {{"a", "a", "a"}, {"a"}}}) {
    // DistinctArray changes the vector in place, so it works on a copy of the case's input.
    std::vector<std::string> v = c.in;
    edition::routes::DistinctArray(v);
    EXPECT_EQ(v, c.want);
  }
}

TEST(AnalyticsHelpersTest, PageTitleMatchesWholeReferencesOnly) {
  struct Case {
    const char* ref;
    const char* want;
  };
  for (Case c : std::vector<Case>{{"/live/dashboard/default", "Global Dashboard"},
                                  {"/dashboard/default", "Global Dashboard"},
                                  {"/live/cefassessment/default", "CEF Assesment"},
                                  {"/configcolor/default", "Config Color Daily Stats"},
                                  {"/live/dashboard/default?x=1", ""},
                                  {"/live/dashboard/default/", ""},
                                  {"/live/Dashboard/default", ""},
                                  {"/2016/dashboard/default", ""},
                                  {"", ""}}) {
    EXPECT_EQ(edition::routes::PageTitle(c.ref), c.want) << c.ref;
  }
}

TEST(AnalyticsHelpersTest, ByStringsOrdersByTextThenCount) {
  using edition::routes::AnalyticUser;
  using edition::routes::ByStrings;
  // The day decides before the count: b with 7 sorts before c with 1 because its day is earlier.
  // With equal texts the smaller count comes first. Comparing a with itself must give false, as
  // std::sort requires of its ordering.
  AnalyticUser a{"2024-01-02", "Get Data", 5}, b{"2024-01-02", "Get Data", 7},
      c{"2024-01-03", "Get Data", 1};
  EXPECT_TRUE(ByStrings(a, b));
  EXPECT_FALSE(ByStrings(b, a));
  EXPECT_TRUE(ByStrings(b, c));
  EXPECT_FALSE(ByStrings(c, a));
  EXPECT_FALSE(ByStrings(a, a));
}

TEST(AnalyticsHelpersTest, RecordListsHideSessionIds) {
  // The id appears in three places: as a field of the record, in the payload and one level deeper,
  // with two spellings of the key. The field is removed, while inside the description the keys
  // stay and only their values are masked.
  M rec{{"_id", "r1"},
        {"sessionid", "S-1"},
        {"loginid", "ann"},
        {"description", R"({"iserror":false,"message":"m","payload":{"SessionId":"S-2","n":{"sessionid":"S-3"},"x":1}})"}};
  M out = edition::routes::WithoutSessionIds(rec);
  EXPECT_FALSE(out.Has("sessionid"));
  EXPECT_EQ(out.GetString("loginid"), "ann");
  std::string json = toolkit::JsonString(Value(out));
  for (const char* sid : {"S-1", "S-2", "S-3"}) EXPECT_FALSE(Contains(json, sid)) << json;
  EXPECT_EQ(out.GetString("description"),
            R"({"iserror":false,"message":"m","payload":{"SessionId":"*****","n":{"sessionid":"*****"},"x":1}})");
  // A description without session keys, or no JSON at all, stays as it was.
  for (const char* d : {R"({"payload":{"Type":"x"}})", "not json {"}) {
    M plain{{"description", d}};
    EXPECT_EQ(edition::routes::WithoutSessionIds(plain).GetString("description"), d);
  }
}

// ---- checks of every route ----

struct RouteCase {
  const char* route;
  const char* message;  // the envelope's starting message
  const char* body;
};
// The bodies decode without error, so each call gets past the payload and reaches the check under
// test. The page and downloadlog are left out because any logged-in user may call them or they
// answer in another form.
const std::vector<RouteCase> kDataRoutes = {
    {"actionperdate", "get action per date", "{}"},
    {"mostvisited", "get action per date", "{}"},
    {"mostuser", "get action per date", "{}"},
    {"chartuser", "chart most user", R"({"User":"ann"})"},
    {"chartmenu", "chart most menu access by user", R"({"Refer":"/live/dashboard/default"})"},
    {"detailuser", "detail most user", R"({"User":"ann","Take":5})"},
    {"detailmenu", "detail most menu access by user", R"({"Refer":"/live/dashboard/default"})"},
};

TEST_F(AnalyticsTest, WithoutSessionEveryRouteRedirectsAndLogsNothing) {
  std::vector<std::string> routes = {"default", "downloadlog"};
  for (const RouteCase& c : kDataRoutes) routes.push_back(c.route);
  // A second session of the same user is ended here, so plain_ stays usable. Its record is found
  // by the digest of the session id and gets an expiry five seconds in the past.
  std::string ended = Browser("pat", "pw-pat");
  Set("acl_sessions", acl::SecretKey(toolkit::ToString(wendle::SessionTable().Get(ended, "sessionid", Value()))),
      M{{"expired", Value(SecondsAgo(Time::Now(), 5))}});
  for (const std::string& cookie : {std::string(), std::string("no-such-browser"), ended}) {
    for (const std::string& route : routes) {
      // Counted again before each request, so a record left by one route is reported for that
      // route and not for all that follow.
      const std::size_t before = Docs("acl_logs").size();
      testhttp::Reply r = Post("/live/analyticuser/" + route, cookie, R"({"Type":"x","User":"ann"})");
      EXPECT_EQ(r.status, 307) << route;
      EXPECT_EQ(r.Header("Location"), "/live/acluser/default") << route;
      EXPECT_EQ(Docs("acl_logs").size(), before) << route;
    }
  }
}

TEST_F(AnalyticsTest, DataRoutesRefuseUsersWhoAreNoAdministrators) {
  Store(Overview(Time::Now()));
  for (const RouteCase& c : kDataRoutes) {
    Value v = Json(c.route, c.body, plain_);
    M ri = v.ToMap();
    // Keys are compared as a list, so their order in the envelope is checked along with their
    // names.
    EXPECT_EQ(ri.Keys(), (std::vector<std::string>{"IsError", "Message", "Total", "Data",
                                                   "StartTime", "Action"}))
        << c.route;
    EXPECT_TRUE(IsTrue(ri.Get("IsError"))) << c.route;
    EXPECT_EQ(ri.GetString("Message"), c.message) << c.route;
    EXPECT_EQ(ri.GetString("Action"), "Get Data") << c.route;
    EXPECT_TRUE(ri.Get("Data").IsNil()) << c.route;
    // The refusal itself is logged as the route's failed call.
    std::vector<M> mine = Docs("acl_logs", M{{"loginid", "pat"}, {"reference", std::string("/live/analyticuser/") + c.route}});
    ASSERT_EQ(mine.size(), 1u) << c.route;
    EXPECT_TRUE(Contains(mine[0].GetString("description"), R"("iserror":true)")) << c.route;
  }
  // The same routes answer the administrator.
  for (const RouteCase& c : kDataRoutes) {
    Value v = Json(c.route, c.body);
    EXPECT_FALSE(v.ToMap().Has("IsError")) << c.route << ": " << toolkit::JsonString(v);
  }
}

TEST_F(AnalyticsTest, WithoutDatabaseEveryRouteAnswersNoCursor) {
  for (const RouteCase& c : kDataRoutes) {
    // The administrator's session is still accepted under this prefix, so the answer comes from
    // the missing connection and not from a refusal.
    testhttp::Reply r = Post(std::string("/nocon/analyticuser/") + c.route, admin_, c.body);
    Value v;
    ASSERT_FALSE(toolkit::Unjson(r.body, v)) << r.body;
    M ri = v.ToMap();
    EXPECT_TRUE(IsTrue(ri.Get("IsError"))) << c.route;
    EXPECT_EQ(ri.GetString("Message"), "109. Cursor Not initialized..") << c.route;
    EXPECT_TRUE(ri.Get("Data").IsNil()) << c.route;
    EXPECT_EQ(ri.GetString("Action"), "Get Data") << c.route;
  }
  // A download cannot be recorded either; the answer says so.
  testhttp::Reply r = Post("/nocon/analyticuser/downloadlog", plain_, R"({"Type":"x"})");
  Value v;
  ASSERT_FALSE(toolkit::Unjson(r.body, v)) << r.body;
  EXPECT_TRUE(IsTrue(v.ToMap().Get("IsError"))) << r.body;
  EXPECT_TRUE(Docs("acl_logs", M{{"action", "Download Excel"}}).empty());
}

TEST_F(AnalyticsTest, BodiesThatCannotBeDecodedAreRefusedWithTheDecodingError) {
  for (const char* route : {"chartuser", "chartmenu", "detailuser", "detailmenu"}) {
    for (const char* body : {"", "{\"User\": ", "[1,"}) {
      Value v = Json(route, body);
      M ri = v.ToMap();
      EXPECT_TRUE(IsTrue(ri.Get("IsError"))) << route << " " << body;
      // Searching backwards from position 0 can match only at the start, so this tests the prefix
      // and leaves the decoder's own wording open.
      EXPECT_EQ(ri.GetString("Message").rfind("Payload Decode Error: ", 0), 0u)
          << route << ": " << ri.GetString("Message");
      EXPECT_TRUE(ri.Get("Data").IsNil());
    }
  }
}

// ---- figures ----

TEST_F(AnalyticsTest, EmptyLogGivesEmptyAnswers) {
  // The administrator's own calls are logged, but only the data calls of
  // the actions per day count them.
  Value mv = Json("mostvisited");
  // The answer stays empty although the call is logged, because the log then holds data calls of
  // the administrator and no page visits.
  EXPECT_EQ(toolkit::JsonString(mv), "[]");
  Value cu = Json("chartuser", R"({"User":"nobody"})");
  EXPECT_EQ(toolkit::JsonString(cu), R"({"chart":[],"user":"nobody"})");
  Value cm = Json("chartmenu", R"({"Refer":"/nowhere"})");
  EXPECT_EQ(toolkit::JsonString(cm), R"({"Title":"","chart":[]})");
  Value du = Json("detailuser", R"({"User":"nobody"})");
  EXPECT_EQ(toolkit::JsonString(du), R"({"Count":0,"Records":[]})");

  // On a log that is really empty, the actions per day and the users too.
  ASSERT_FALSE(Raw()->DropCollection(DbName(), "acl_logs"));
  EXPECT_EQ(toolkit::JsonString(Json("actionperdate")),
            R"({"Download":[],"Get":[],"Save":[],"Search":[]})");
  // The call just made has left a record of its own, which the most active users would count, so
  // the log is dropped once more.
  ASSERT_FALSE(Raw()->DropCollection(DbName(), "acl_logs"));
  EXPECT_EQ(toolkit::JsonString(Json("mostuser")), "[]");
}

TEST_F(AnalyticsTest, ActionsPerDayOfTheLastTwentyDays) {
  const Time now = Time::Now();
  // The fixture and the expectation share one value of now. The server reads its clock slightly
  // later, which the edge records allow for: one is a second past the limit and the other a full
  // day inside it.
  Store(Overview(now));
  const std::vector<Log> logs = Stored();
  Value v = Json("actionperdate");
  std::map<std::string, DayCounts> want = ExpectActionPerDate(logs, now);
  M answer = v.ToMap();
  ASSERT_EQ(answer.size(), 4u) << toolkit::JsonString(v);
  for (const auto& [name, days] : want) {
    DayCounts got;
    const Value list = answer.Get(name);
    const List* l = list.AsList();
    ASSERT_NE(l, nullptr) << name;
    for (const Value& e : l->items()) {
      M m = e.ToMap();
      EXPECT_EQ(m.Keys(), (std::vector<std::string>{"SortString", "OtherInfo", "Count"}));
      got.emplace_back(m.GetString("SortString"), Int(m.Get("Count")));
      EXPECT_EQ(m.GetString("OtherInfo"), name == "Get"        ? "Get Data"
                                          : name == "Save"     ? "Save Data"
                                          : name == "Download" ? "Download Excel"
                                                               : "Search Data");
    }
    EXPECT_EQ(got, days) << name;
  }

  // The edges, spelled out: 19 days old counts, 20 days and a second does
  // not; the two records around midnight fall on two days.
  const DayCounts& save = want["Save"];
  // The 19-day-old record is alone on its day, so its pair has a count of 1.
  EXPECT_NE(std::find(save.begin(), save.end(),
                      std::make_pair(UtcDay(SecondsAgo(now, 19 * kDay)), std::int64_t(1))),
            save.end());
  std::int64_t saves = 0;
  for (const auto& d : save) saves += d.second;
  EXPECT_EQ(saves, 4);  // three in the fixture's days, one 19 days old
  std::int64_t searches = 0;
  for (const auto& d : want["Search"]) searches += d.second;
  EXPECT_EQ(searches, 4);
  // The two searches around midnight lie on different days and those of the main block on an
  // earlier one. Only the lower bound is checked, as it is enough to show the split at midnight.
  EXPECT_GE(want["Search"].size(), 2u);
  // The data call made without a session is counted.
  std::int64_t gets = 0;
  // One call without a session, five by ann and four on the login route make 10. The Get Data
  // record from 30 days ago is outside the window.
  for (const auto& d : want["Get"]) gets += d.second;
  EXPECT_GE(gets, 1 + 5 + 4);
}

TEST_F(AnalyticsTest, MostVisitedPagesFoldedByTitle) {
  Store(Overview(Time::Now()));
  const std::vector<Log> logs = Stored();
  Value v = Json("mostvisited");
  std::vector<TitleEntry> want = ExpectMostVisited(logs);
  const List* l = v.AsList();
  ASSERT_NE(l, nullptr) << toolkit::JsonString(v);
  ASSERT_EQ(l->size(), want.size()) << toolkit::JsonString(v);
  for (std::size_t i = 0; i < want.size(); ++i) {
    M m = l->at(i).ToMap();
    EXPECT_EQ(m.Keys(), (std::vector<std::string>{"Count", "Title", "_id"}));
    EXPECT_EQ(m.GetString("_id"), want[i].title) << i;
    // Doubles can be compared exactly here, since the counts are small whole numbers.
    EXPECT_EQ(m.GetFloat64("Count"), want[i].count) << i;
    EXPECT_EQ(m.GetString("Title"), want[i].refs) << i;
  }
  // Spelled out: the dashboard under both forms, all unknown pages (2016
  // pages and a query string among them) under the empty title; the login
  // page and the visits without a session nowhere.
  ASSERT_EQ(want.size(), 4u);
  EXPECT_EQ(want[0].title, "Global Dashboard");
  // Seven visits under "/live/dashboard/default" and two under "/dashboard/default".
  EXPECT_EQ(want[0].count, 9);
  EXPECT_EQ(want[0].refs, "/live/dashboard/default/dashboard/default");
  EXPECT_EQ(want[1].title, "");
  // 6 + 3 + 1 visits make more than the dashboard's 9, yet this title comes second: its largest
  // single reference has 6 visits against the dashboard's 7.
  EXPECT_EQ(want[1].count, 10);
  EXPECT_EQ(want[1].refs, "/live/unknown/page/2016/dashboard/default/live/dashboard/default?x=1");
}

TEST_F(AnalyticsTest, MostActiveUsers) {
  Store(Overview(Time::Now()));
  Json("actionperdate");  // the administrator's calls count as well
  // Taken after the extra call above and before the measured one, so it holds the administrator's
  // first call but not the second.
  const std::vector<Log> logs = Stored();
  Value v = Json("mostuser");
  std::map<std::string, std::int64_t> want = ExpectMostUser(logs);
  std::map<std::string, std::int64_t> got;
  std::int64_t last = INT64_MAX;
  const List* l = v.AsList();
  ASSERT_NE(l, nullptr);
  for (const Value& e : l->items()) {
    M m = e.ToMap();
    EXPECT_EQ(m.Keys(), (std::vector<std::string>{"Count", "_id"}));
    std::int64_t n = Int(m.Get("Count"));
    // Users with equal counts may come in either order. That is why the answer is checked for
    // falling counts here and then compared as a map. For scale, ann reaches 26: 19 visits, five
    // data calls, one download and the 30-day-old record.
    EXPECT_LE(n, last) << "not sorted by count";
    last = n;
    // The insertion fails if a user is listed twice, which a comparison of maps alone would hide.
    EXPECT_TRUE(got.emplace(m.GetString("_id"), n).second);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(want.count(""), 0u);  // records without a session count nowhere
  EXPECT_GE(want[kAdmin], 1);
}

TEST_F(AnalyticsTest, ChartOfOneUserShowsElevenTitlesByFirstVisit) {
  Fixture f(Time::Now());
  // Every title of the table, then an unknown page: twelve titles, the
  // unknown one visited first last and so left out.
  const std::vector<std::string> pages = {
      "dashboard",   "ociranalysis", "scenarios",      "ocirtranchev2",
      "widgetanalysis", "analyticuser", "cefassessment", "upload",
      "configcolor", "monitoringserver", "aclsysadmin"};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Page i gets i % 3 + 1 visits, alternating between the form with "/live" and the one without.
    // Both forms must fold into one title, and the uneven counts show that the order does not
    // follow them.
    for (std::size_t j = 0; j <= i % 3; ++j) {
      f.Add("Access Page", (j % 2 ? "/" : "/live/") + pages[i] + "/default", "dee");
    }
    f.Add("Get Data", "/live/" + pages[i] + "/getdata", "dee");  // not a page visit
  }
  f.Add("Access Page", "/live/acluser/default", "dee");          // the login page: dropped
  f.Add("Access Page", "/live/nowhere/default", "dee");          // the twelfth title
  f.Add("Access Page", "/live/dashboard/default", "dee", "");    // no session
  f.Add("Access Page", "/live/dashboard/default", "dee");        // counts, order unchanged
  f.Add("Access Page", "/live/dashboard/default", "eve");        // another user
  Store(f);
  const std::vector<Log> logs = Stored();
  // The key is in lower case here and in upper case for fay below; both must be decoded.
  Value v = Json("chartuser", R"({"user":"dee"})");
  EXPECT_EQ(v.ToMap().GetString("user"), "dee");
  Chart want = ExpectChartUser(logs, "dee");
  EXPECT_EQ(ChartOf(v), want);
  ASSERT_EQ(want.size(), 11u);
  // One visit from the loop and the late one make 2. The visit without a session and the one by
  // eve are not counted.
  EXPECT_EQ(want.front(), std::make_pair(std::string("Global Dashboard"), std::int64_t(2)));
  EXPECT_EQ(want.back().first, "User Management");

  // A user whose visits are all of unknown pages: one entry, the empty title.
  Fixture g(Time::Now());
  g.Add("Access Page", "/2016/dashboard/default", "fay");
  g.Add("Access Page", "/live/x/default", "fay");
  Store(g);  // replaces the first records' keys fx00000 and fx00001
  Value w = Json("chartuser", R"({"User":"fay"})");
  EXPECT_EQ(ChartOf(w), (Chart{{"", 2}}));
}

TEST_F(AnalyticsTest, ChartOfOnePageShowsElevenUsersByFirstRecord) {
  Fixture f(Time::Now());
  const std::string ref = "/live/scenarios/default";
  f.Add("Access Page", ref, "zed", "");  // no session: not counted
  for (int u = 0; u < 12; ++u) {
    char name[8];
    // The first user written is "u11" and the last "u00", so sorting by name would give the
    // reverse of the expected order. The name with its closing zero fits well within eight bytes.
    std::snprintf(name, sizeof name, "u%02d", 11 - u);  // first records in reverse name order
    for (int i = 0; i <= u % 4; ++i) {
      f.Add(i % 2 ? "Get Data" : "Access Page", ref, name);  // every action counts
    }
  }
  f.Add("Save Data", ref, "u11");
  f.Add("Access Page", ref + "?tab=1", "u11");  // another reference
  Store(f);
  const std::vector<Log> logs = Stored();
  Value v = Json("chartmenu", R"({"Title":"Scenario Builder","Refer":"/live/scenarios/default"})");
  EXPECT_EQ(v.ToMap().GetString("Title"), "Scenario Builder");
  Chart want = ExpectChartMenu(logs, ref);
  EXPECT_EQ(ChartOf(v), want);
  ASSERT_EQ(want.size(), 11u);
  // One record from the loop and the Save Data record make 2; the visit with "?tab=1" is not
  // added.
  EXPECT_EQ(want.front(), std::make_pair(std::string("u11"), std::int64_t(2)));
  // The tenth step after "u11" writes "u01", the eleventh user. The twelfth, "u00", is cut off.
  EXPECT_EQ(want.back().first, "u01");

  // A "Refer" holding two references run together matches nothing.
  Value none = Json("chartmenu", R"({"Refer":"/live/dashboard/default/dashboard/default"})");
  EXPECT_EQ(toolkit::JsonString(none), R"({"Title":"","chart":[]})");
}

TEST_F(AnalyticsTest, RecordListsArePagedOldestFirstWithoutSessionIds) {
  Fixture f(Time::Now());
  for (int i = 0; i < 35; ++i) {
    f.Add(i % 3 ? "Get Data" : "Access Page", i % 2 ? "/live/dashboard/default" : "/live/upload/default",
          "eve");
    // The session id is hidden inside the JSON text of the description, where removing the
    // record's own field would not reach it.
    f.recs.back().description =
        R"({"iserror":false,"message":"m","payload":{"sessionid":"SECRET-SID","n":)" + std::to_string(i) + "}}";
  }
  f.Add("Get Data", "/live/dashboard/default", "eve", "");  // no session: never listed
  f.Add("Get Data", "/live/dashboard/default", "ann");
  Store(f);
  // One snapshot serves all the cases below. The requests in the loop are logged under the
  // administrator's login and their own routes, which none of the cases ask for.
  const std::vector<Log> logs = Stored();

  struct Case {
    bool byUser;
    std::string value;
    // Take comes before skip here, while ExpectDetail takes them the other way round.
    std::int64_t take, skip;
  };
  // The dashboard has the 17 odd-numbered records of eve and one of ann, so its count is 18.
  // Skipping 3 and taking 7 gives fx00007, fx00009 and so on up to fx00019. The negative pair must
  // act like two zeros, and the empty reference matches nothing.
  for (const Case& c : std::vector<Case>{{true, "eve", 10, 20},
                                         {true, "eve", 0, 0},
                                         {true, "eve", 10, 30},
                                         {true, "eve", -1, -5},
                                         {false, "/live/dashboard/default", 7, 3},
                                         {false, "/live/dashboard/default", 0, 0},
                                         {false, "", 0, 0}}) {
    std::string body = toolkit::JsonString(Value(M{{c.byUser ? "User" : "Refer", Value(c.value)},
                                                   {"Take", Value(c.take)},
                                                   {"Skip", Value(c.skip)}}));
    testhttp::Reply r = Post(c.byUser ? "/live/analyticuser/detailuser" : "/live/analyticuser/detailmenu",
                             admin_, body);
    EXPECT_FALSE(Contains(r.body, "sid-")) << body;
    EXPECT_FALSE(Contains(r.body, "SECRET-SID")) << body;
    Value v;
    ASSERT_FALSE(toolkit::Unjson(r.body, v)) << r.body;
    auto [count, ids] = ExpectDetail(logs, c.byUser, c.value, c.skip, c.take);
    M answer = v.ToMap();
    EXPECT_EQ(Int(answer.Get("Count")), count) << body;
    std::vector<std::string> got;
    const Value records = answer.Get("Records");
    const List* recs = records.AsList();
    ASSERT_NE(recs, nullptr) << r.body;
    for (const Value& rec : recs->items()) {
      M m = rec.ToMap();
      got.push_back(m.GetString("_id"));
      EXPECT_FALSE(m.Has("sessionid"));
      Time t;
      EXPECT_TRUE(Time::ParseRFC3339(m.GetString("time"), t)) << m.GetString("time");
      EXPECT_EQ(m.GetString("requestaddr"), "10.0.0.1");
    }
    EXPECT_EQ(got, ids) << body;
  }
  // Spelled out: the 21st to 30th of eve's 35 records.
  auto [count, ids] = ExpectDetail(logs, true, "eve", 20, 10);
  EXPECT_EQ(count, 35);
  EXPECT_EQ(ids.front(), "fx00020");
  EXPECT_EQ(ids.back(), "fx00029");
}

// ---- downloads ----

TEST_F(AnalyticsTest, DownloadLogWritesOneRecordForAnyLoggedInUser) {
  struct Case {
    std::string body;
    std::string reference;
  };
  for (const Case& c : std::vector<Case>{{R"({"Type":"Raw data"})", "Raw data"},
                                         {R"({"type":"Lower case","other":[1,2]})", "Lower case"},
                                         {R"({})", ""}}) {
    // Cut down to whole milliseconds, so that a stored time without finer digits is not taken for
    // earlier than the start of the call.
    const Time before = Time::FromUnixMilli(Time::Now().UnixMilli());
    testhttp::Reply r = Post("/live/analyticuser/downloadlog", plain_, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "\"success\"\n") << c.body;
    // Each case has its own reference, so the search finds the one record of this call even though
    // earlier ones remain.
    std::vector<M> recs = Docs("acl_logs", M{{"reference", c.reference}, {"action", "Download Excel"}});
    ASSERT_EQ(recs.size(), 1u) << c.body;
    M rec = recs[0];
    EXPECT_EQ(rec.GetString("_id").size(), 32u);
    // The digest of the session id, never the id.
    EXPECT_EQ(rec.GetString("sessionid"),
              acl::SecretKey(toolkit::ToString(wendle::SessionTable().Get(plain_, "sessionid", Value()))));
    EXPECT_EQ(rec.GetString("loginid"), "pat");
    EXPECT_EQ(rec.GetString("requestaddr"), "127.0.0.1");
    EXPECT_FALSE(rec.GetString("loadingtimes").empty());
    // The payload is rebuilt from the decoded type alone: the key is always "Type", even when the
    // body said "type", and further fields such as "other" are dropped.
    EXPECT_EQ(rec.GetString("description"),
              toolkit::JsonString(Value(M{{"iserror", false},
                                          {"message", "success"},
                                          {"payload", Value(M{{"Type", c.reference}})}})));
    const Value time = rec.Get("time");
    const Time* t = time.AsTime();
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->Before(before));
    EXPECT_FALSE(Time::Now().Before(*t));
  }
  // The route leaves no record of its own call.
  EXPECT_TRUE(Docs("acl_logs", M{{"reference", "/live/analyticuser/downloadlog"}}).empty());

  // The downloads are counted today under "Download".
  Value v = Json("actionperdate");
  const Value downloads = v.ToMap().Get("Download");
  const List* l = downloads.AsList();
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->size(), 1u);
  EXPECT_EQ(l->at(0).ToMap().GetString("SortString"), UtcDay(Time::Now()));
  // The three downloads share one day and so one entry, including the one whose reference is
  // empty.
  EXPECT_EQ(Int(l->at(0).ToMap().Get("Count")), 3);
}

TEST_F(AnalyticsTest, DownloadLogRefusesBodiesThatCannotBeDecoded) {
  // An empty body, a truncated one, and valid JSON whose type is a list where a text is expected.
  for (const char* body : {"", "{\"Type\":", "{\"Type\":[1]}"}) {
    testhttp::Reply r = Post("/live/analyticuser/downloadlog", plain_, body);
    Value v;
    ASSERT_FALSE(toolkit::Unjson(r.body, v)) << r.body;
    M ri = v.ToMap();
    EXPECT_TRUE(IsTrue(ri.Get("IsError"))) << body;
    EXPECT_EQ(ri.GetString("Message").rfind("Payload Decode Error: ", 0), 0u) << ri.GetString("Message");
    // Unlike the data routes, this envelope names no action, and its start time is the zero value
    // of the time type.
    EXPECT_EQ(ri.GetString("Action"), "");
    EXPECT_EQ(Int(ri.Get("Total")), 0);
    EXPECT_TRUE(ri.Get("Data").IsNil());
    EXPECT_EQ(ri.GetString("StartTime"), "0001-01-01T00:00:00Z");
  }
  // A refused download must leave no trace in the log, not even as a failed call.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// ---- the page ----

TEST_F(AnalyticsTest, PageRendersAndLogsOneVisit) {
  testhttp::Request req;
  req.target = "/live/analyticuser/default?from=menu";
  req.headers = {{"Cookie", std::string(wendle::SessionCookieId) + "=" + admin_}};
  testhttp::Reply r = testhttp::Do(port_, req);
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(Contains(r.body, "id=\"analytics-actions\"")) << r.body;
  std::vector<M> visits = Docs("acl_logs", M{{"action", "Access Page"}});
  ASSERT_EQ(visits.size(), 1u);
  // The query string is kept in the logged reference. Since titles match whole references only, a
  // visit like this one is counted under the empty title.
  EXPECT_EQ(visits[0].GetString("reference"), "/live/analyticuser/default?from=menu");
  EXPECT_TRUE(Contains(visits[0].GetString("description"), R"("iserror":false,"message":"View Page")"))
      << visits[0].GetString("description");
}

}  // namespace
