#include "edition/base/base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acl/testing_store.h"
#include "edition/models/models.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace edition {
namespace {

using toolkit::M;
using toolkit::Value;

// ---- envelope ----

TEST(ResultInfoTest, JsonKeysInOrderAndMakers) {
  struct Case {
    const char* name;
    ResultInfo ri;
    std::string want;  // the JSON with StartTime left out
  };
  std::vector<Case> cases = {
      {"SetResultInfo", BaseController::SetResultInfo(false, "done", Value(M{{"b", 1}, {"a", 2}})),
       R"({"IsError":false,"Message":"done","Total":0,"Data":{"a":2,"b":1},"StartTime":"0001-01-01T00:00:00Z","Action":""})"},
      {"ErrorResultInfo", BaseController::ErrorResultInfo("bad <input>", Value()),
       R"({"IsError":true,"Message":"bad \u003cinput\u003e","Total":0,"Data":null,"StartTime":"0001-01-01T00:00:00Z","Action":""})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toolkit::JsonString(Value(c.ri)), c.want) << c.name;
  }

  ResultInfo ri = BaseController::InitialResultInfo("Get Data", "get distribution list");
  EXPECT_TRUE(ri.IsError);
  EXPECT_EQ(ri.Message, "get distribution list");
  EXPECT_EQ(ri.Action, "Get Data");
  EXPECT_EQ(ri.Total, 0);
  EXPECT_TRUE(ri.Data.IsNil());
  EXPECT_FALSE(ri.StartTime.IsZero());
  ri.Total = 12;
  std::string json = toolkit::JsonString(Value(ri));
  std::string head = R"({"IsError":true,"Message":"get distribution list","Total":12,"Data":null,"StartTime":")";
  ASSERT_EQ(json.rfind(head, 0), 0u) << json;
  std::string tail = R"(","Action":"Get Data"})";
  ASSERT_GT(json.size(), head.size() + tail.size());
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  std::string stamp = json.substr(head.size(), json.size() - head.size() - tail.size());
  toolkit::Time parsed;
  ASSERT_TRUE(toolkit::Time::ParseRFC3339(stamp, parsed)) << stamp;
  EXPECT_TRUE(parsed.SameInstant(ri.StartTime)) << stamp;
}

TEST(BaseHelpersTest, GetColorLimits) {
  struct Case {
    double value;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{50, "Red"}, {-3, "Red"}, {50.01, "Amber"}, {80, "Amber"},
                                         {80.1, "Green"}}) {
    EXPECT_EQ(BaseController::GetColor(c.value, 50, 999, 80), c.want) << c.value;
  }
}

TEST(BaseHelpersTest, PrevilegeTakesTheLastEntry) {
  Previlege none = Previlege::FromRights({});
  EXPECT_FALSE(none.View || none.Create || none.Edit || none.Delete || none.Approve || none.Process);
  EXPECT_EQ(none.Menuid + none.Menuname + none.Username, "");

  M first{{"View", true}, {"Create", true}, {"Menuid", "m1"}, {"Username", "ann"}};
  M second{{"View", false}, {"Edit", true}, {"Process", "yes"}, {"Menuid", "m2"}};
  Previlege p = Previlege::FromRights({first, second});
  EXPECT_FALSE(p.View);
  EXPECT_FALSE(p.Create);
  EXPECT_TRUE(p.Edit);
  EXPECT_FALSE(p.Process);  // only a true flag counts
  EXPECT_EQ(p.Menuid, "m2");
  EXPECT_EQ(p.Username, "");
}

TEST(BaseHelpersTest, WriteLogShowsTypeAndFieldNames) {
  ResultInfo ri = BaseController::SetResultInfo(true, "no rows", Value(3));
  ::testing::internal::CaptureStderr();
  BaseController::WriteLog(Value(ri));
  BaseController::WriteLog(Value("plain"));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("base.ResultInfo{IsError:bool(true), Message:\"no rows\", Total:int64(0), "
                     "Data:int32(3), "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Action:\"\"}\n\r\n"), std::string::npos) << err;
  EXPECT_NE(err.find("\"plain\"\n\r\n"), std::string::npos) << err;
}

// ---- routes over a server, the embedded database and the access-control store ----

// A controller whose one route runs the body the test gives it.
struct ProbeController {
  static std::function<Value(wendle::WebContext&)>& Body() {
    static std::function<Value(wendle::WebContext&)> body;
    return body;
  }
  Value Run(wendle::WebContext& k) { return Body()(k); }
  WENDLE_CONTROLLER(ProbeController, WENDLE_ROUTE(Run))
};

EditionProfile TestProfile(ActionLogMode mode) {
  EditionProfile p;
  p.Name = "live";
  p.LoginRedirect = "/live/acluser/default";
  p.ActionLog = mode;
  return p;
}

class BaseRouteTest : public acl::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    profile_ = TestProfile(ActionLogMode::AclStore);
    base_ = std::make_shared<BaseController>(profile_);
    base_->Ctx.Connection = conn_;
    server_ = std::make_unique<wendle::Server>("127.0.0.1:0");
    ASSERT_FALSE(server_->Register(std::make_shared<ProbeController>(), "live"));
  }
  void TearDown() override {
    ProbeController::Body() = nullptr;
    server_.reset();
    base_.reset();
    StoreTest::TearDown();
  }

  // A browser session holding values; gives its cookie id.
  std::string BrowserSession(const M& values) {
    std::string id = toolkit::RandomString(32);
    for (const auto& [k, v] : values.entries()) wendle::SessionTable().Set(id, k, v);
    return id;
  }
  // A logged-in user's browser session.
  std::string LoggedIn(const std::string& login, std::string* aclSession = nullptr) {
    MakeUser(login, "pw-" + login);
    auto s = acl::Login(login, "pw-" + login);
    EXPECT_FALSE(s.err) << s.err.Text();
    if (aclSession) *aclSession = s.value;
    return BrowserSession(M{{"sessionid", s.value}, {"username", login}, {"userid", "u-" + login}});
  }

  struct Answer {
    int status = 0;
    std::string location;
    std::string body;
  };
  Answer Call(const std::string& target, const std::string& cookie = "",
              const std::string& body = "", const std::string& method = "GET") {
    wendle::HttpRequest r;
    r.Method = method;
    r.RequestURI = target;
    r.Path = target.substr(0, target.find('?'));
    r.RawQuery = target.find('?') == std::string::npos ? "" : target.substr(target.find('?') + 1);
    r.RemoteAddr = "127.0.0.1:5555";
    r.Headers.Set("REMOTE_ADDR", "10.1.2.3");
    if (!cookie.empty()) r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + cookie);
    if (!body.empty()) {
      r.Headers.Set("Content-Type", "application/json");
      r.SetBody(body);
    }
    wendle::ResponseWriter w;
    server_->Serve(r, w);
    w.Finish();
    return {w.Status(), w.SentHeaders().Get("Location"), w.Body()};
  }

  EditionProfile profile_;
  std::shared_ptr<BaseController> base_;
  std::unique_ptr<wendle::Server> server_;
};

TEST_F(BaseRouteTest, WithoutActiveSessionOnlyTheRedirectIsAnswered) {
  int worked = 0;
  ProbeController::Body() = [&](wendle::WebContext& k) -> Value {
    auto route = base_->Open(k, "Get Data", "failed", wendle::OutputType::JSON);
    if (!route) return route.Stop();
    ++worked;
    route.Result().IsError = false;
    return route.Answer();
  };

  std::string expiredAcl;
  std::string expiredBrowser = LoggedIn("ann", &expiredAcl);
  Set("acl_sessions", acl::SecretKey(expiredAcl),
      M{{"expired", Value(toolkit::Time::FromUnixMilli(toolkit::Time::Now().UnixMilli() - 1000))}});

  struct Case {
    const char* name;
    std::string cookie;
  };
  for (const Case& c : std::vector<Case>{
           {"no cookie", ""},
           {"unknown browser session", "nosuchsession"},
           {"unknown acl session", BrowserSession(M{{"sessionid", "forged"}})},
           {"expired acl session", expiredBrowser},
       }) {
    Answer a = Call("/live/probe/run", c.cookie);
    EXPECT_EQ(a.status, 307) << c.name;
    EXPECT_EQ(a.location, "/live/acluser/default") << c.name;
    EXPECT_EQ(a.body.find('{'), std::string::npos) << c.name << ": " << a.body;
  }
  EXPECT_EQ(worked, 0);
  EXPECT_TRUE(Docs("acl_logs").empty());
  // The stale id is dropped from the browser session.
  EXPECT_TRUE(toolkit::ToString(wendle::SessionTable().Get(expiredBrowser, "sessionid", Value()))
                  .empty());
}

TEST_F(BaseRouteTest, ActiveSessionRunsTheRouteExtendsItAndLogsOnce) {
  std::string aclSession;
  std::string browser = LoggedIn("bob", &aclSession);
  toolkit::Time soon = toolkit::Time::FromUnixMilli(toolkit::Time::Now().UnixMilli() + 60000);
  Set("acl_sessions", acl::SecretKey(aclSession), M{{"expired", Value(soon)}});

  toolkit::Time started;
  ProbeController::Body() = [&](wendle::WebContext& k) -> Value {
    auto route = base_->Open(k, "Get Data", "get distribution list", wendle::OutputType::JSON);
    if (!route) return route.Stop();
    started = route.Result().StartTime;
    EXPECT_TRUE(route.Rights().empty());
    route.Result().IsError = false;
    route.Result().Message = "ok";
    route.Result().Data = Value(toolkit::List{Value("r1")});
    return route.Answer();
  };

  Answer a = Call("/live/probe/run?x=1", browser,
                  R"({"country":["KE"],"Password":"hunter2","inner":{"newpassword":"p2","n":1,"sessionId":"s1","passwd":"a","pass":"b","PWD":"c"},)"
                  R"("pw":"d","newPw":"e","apiKey":"f","Authorization":"Bearer g","credentials":"h","upward":"kept",)"
                  R"("host":"mongodb://ocir:S3cret@db1/ocir"})",
                  "POST");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find(R"({"IsError":false,"Message":"ok","Total":0,"Data":["r1"],)"),
            std::string::npos)
      << a.body;

  // The session now runs for the full lifetime again.
  // Stored under the digest of the id, never the id.
  EXPECT_TRUE(Docs("acl_sessions", M{{"_id", aclSession}}).empty());
  M session = Doc("acl_sessions", acl::SecretKey(aclSession));
  Value expiredValue = session.Get("expired");
  const toolkit::Time* expired = expiredValue.AsTime();
  ASSERT_NE(expired, nullptr);
  EXPECT_GT(expired->UnixMilli(), toolkit::Time::Now().UnixMilli() + 7000 * 1000LL);

  auto logs = Docs("acl_logs");
  ASSERT_EQ(logs.size(), 1u);
  const M& log = logs[0];
  EXPECT_EQ(log.GetString("_id").size(), 32u);
  EXPECT_FALSE(log.Has("id"));
  EXPECT_EQ(log.GetString("sessionid"), acl::SecretKey(aclSession));
  EXPECT_EQ(log.GetString("loginid"), "bob");
  EXPECT_EQ(log.GetString("action"), "Get Data");
  EXPECT_EQ(log.GetString("reference"), "/live/probe/run?x=1");
  EXPECT_EQ(log.GetString("requestaddr"), "10.1.2.3");
  EXPECT_FALSE(log.GetString("loadingtimes").empty());
  // Saved through the store: the time is the moment of saving.
  Value time = log.Get("time");
  const toolkit::Time* t = time.AsTime();
  ASSERT_NE(t, nullptr);
  EXPECT_GE(t->UnixMilli(), started.UnixMilli());
  // Secrets of the body never reach the log.
  EXPECT_EQ(log.GetString("description"),
            R"({"iserror":false,"message":"ok","payload":{"Authorization":"*****","Password":"*****","apiKey":"*****",)"
            R"("country":["KE"],"credentials":"*****","host":"mongodb://ocir:***@db1/ocir",)"
            R"("inner":{"PWD":"*****","n":1,"newpassword":"*****","pass":"*****","passwd":"*****","sessionId":"*****"},)"
            R"("newPw":"*****","pw":"*****","upward":"kept"}})");
}

TEST_F(BaseRouteTest, LogBaseCases) {
  std::string browser = LoggedIn("cy");
  struct Case {
    const char* name;
    bool readBody;
    std::string body;
    bool succeed;
    std::string wantDescription;
  };
  std::vector<Case> cases = {
      {"body read by the route", true, R"({"a":1})", true,
       R"({"iserror":false,"message":"saved","payload":{}})"},
      {"no body, route failed", false, "", false,
       R"({"iserror":true,"message":"save failed","payload":{}})"},
      {"body not an object", false, "[1,2]", true,
       R"({"iserror":false,"message":"saved","payload":{}})"},
      {"body not JSON", false, "a=b", true, R"({"iserror":false,"message":"saved","payload":{}})"},
  };
  for (const Case& c : cases) {
    ProbeController::Body() = [&](wendle::WebContext& k) -> Value {
      SessionGate gate = base_->LoadBase(k);
      if (!gate) return gate.Stop();
      k.Config.OutputType = wendle::OutputType::JSON;
      ResultInfo ri = BaseController::InitialResultInfo("Save Data", "save failed");
      ActionLogGuard logged = base_->DeferLogBase(k, ri);
      if (c.readBody) {
        Value v;
        EXPECT_FALSE(k.GetPayloadValue(v));
      }
      if (c.succeed) {
        ri.IsError = false;
        ri.Message = "saved";
      }
      return Value(ri);
    };
    Answer a = Call("/live/probe/run?case=" + std::to_string(&c - cases.data()), browser, c.body,
                    "POST");
    ASSERT_EQ(a.status, 200) << c.name;
    auto logs = Docs("acl_logs", M{{"reference", "/live/probe/run?case=" +
                                                     std::to_string(&c - cases.data())}});
    ASSERT_EQ(logs.size(), 1u) << c.name;
    EXPECT_EQ(logs[0].GetString("description"), c.wantDescription) << c.name;
    EXPECT_EQ(logs[0].GetString("action"), "Save Data") << c.name;
  }
}

TEST_F(BaseRouteTest, EditionDatabaseLogKeepsTheStartTime) {
  EditionProfile own = TestProfile(ActionLogMode::EditionDatabase);
  auto base = std::make_shared<BaseController>(own);
  base->Ctx.Connection = conn_;
  std::string browser = LoggedIn("dee");
  toolkit::Time started;
  ProbeController::Body() = [&](wendle::WebContext& k) -> Value {
    auto route = base->Open(k, "Access Page", "failed", wendle::OutputType::JSON);
    if (!route) return route.Stop();
    // A start well before now: the stored time must be this one.
    route.Result().StartTime = toolkit::Time::FromUnixMilli(route.Result().StartTime.UnixMilli() - 3600 * 1000LL);
    started = route.Result().StartTime;
    return route.Answer();
  };
  Answer a = Call("/live/probe/run", browser);
  ASSERT_EQ(a.status, 200);
  auto logs = Docs("acl_logs");
  ASSERT_EQ(logs.size(), 1u);
  Value time = logs[0].Get("time");
  const toolkit::Time* t = time.AsTime();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->UnixMilli(), started.UnixMilli());
  EXPECT_EQ(logs[0].GetString("action"), "Access Page");
  EXPECT_EQ(logs[0].GetString("loginid"), "dee");
  // The elapsed time covers the hour moved back.
  EXPECT_EQ(logs[0].GetString("loadingtimes").rfind("1h0m", 0), 0u) << logs[0].GetString("loadingtimes");
}

TEST_F(BaseRouteTest, AjaxGateNeverRedirects) {
  int worked = 0;
  ProbeController::Body() = [&](wendle::WebContext& k) -> Value {
    base_->LoadBaseAjaxServ(k);
    ++worked;
    k.Config.OutputType = wendle::OutputType::HTML;
    return Value("ok");
  };
  Answer a = Call("/live/probe/run");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "ok");
  EXPECT_EQ(worked, 1);
}

TEST_F(BaseRouteTest, SessionQuestionsAndAccessMenu) {
  SysRolesModel role;
  role.Name = "admin";
  Detailsmenu other;
  other.Url = "/live/upload/default";
  other.View = true;
  Detailsmenu dash;
  dash.Url = "/live/dashboard/default";
  dash.Menuid = "m-dash";
  dash.Menuname = "Dashboard";
  dash.View = true;
  dash.Edit = true;
  role.Menu = {other, dash};

  struct Seen {
    std::vector<M> rights;
    bool loggedIn = false;
    std::string user;
  } seen;
  ProbeController::Body() = [&](wendle::WebContext& k) -> Value {
    seen.rights = base_->AccessMenu(k);
    seen.loggedIn = base_->IsLoggedIn(k);
    seen.user = base_->GetCurrentUser(k);
    return Value();
  };
  ASSERT_FALSE(server_->Register(std::make_shared<ProbeController>(), "live/dashboard"));

  struct Case {
    const char* name;
    M session;
    std::string target;
    std::size_t rights;
    bool loggedIn;
    std::string user;
  };
  toolkit::List roles{Value(role)};
  std::vector<Case> cases = {
      {"page not in the menu", M{{"roles", Value(roles)}, {"username", "ann"}, {"userid", "u1"}},
       "/live/probe/run?x=1", 0, true, "ann"},
      {"no roles", M{{"username", "ann"}}, "/live/probe/run", 0, false, ""},
      {"roles not role records", M{{"roles", Value(toolkit::List{Value(M{{"Menu", 1}})})}, {"userid", "u"}},
       "/live/probe/run", 0, true, ""},
      {"user name not a text", M{{"username", 5}, {"userid", "u"}}, "/live/probe/run", 0, true, ""},
  };
  for (const Case& c : cases) {
    Call(c.target, BrowserSession(c.session));
    EXPECT_EQ(seen.rights.size(), c.rights) << c.name;
    EXPECT_EQ(seen.loggedIn, c.loggedIn) << c.name;
    EXPECT_EQ(seen.user, c.user) << c.name;
  }

  // The probe also answers below /live/dashboard/probe/run; a menu entry for
  // that page (the query cut off) gives its rights.
  dash.Url = "/live/dashboard/probe/run";
  role.Menu = {other, dash};
  toolkit::List withPage{Value(role)};
  Call("/live/dashboard/probe/run?x=1",
       BrowserSession(M{{"roles", Value(withPage)}, {"username", "ann"}, {"userid", "u1"}}));
  ASSERT_EQ(seen.rights.size(), 1u);
  const M& r = seen.rights[0];
  EXPECT_EQ(r.GetString("Menuid"), "m-dash");
  EXPECT_EQ(r.GetString("Menuname"), "Dashboard");
  EXPECT_EQ(r.GetString("Username"), "ann");
  EXPECT_TRUE(*r.Get("View").AsBool());
  EXPECT_TRUE(*r.Get("Edit").AsBool());
  EXPECT_FALSE(*r.Get("Delete").AsBool());
}

TEST_F(BaseRouteTest, RedirectsAnswer307) {
  ProbeController::Body() = [&](wendle::WebContext& k) -> Value {
    if (k.Query("to") == "cok") {
      base_->CokRedirect(k, "live", "dashboard", "default");
    } else {
      base_->Redirect(k, "acluser", "default");
    }
    k.Config.OutputType = wendle::OutputType::None;
    return Value();
  };
  Answer a = Call("/live/probe/run?to=cok");
  EXPECT_EQ(a.status, 307);
  EXPECT_EQ(a.location, "/live/dashboard/default");
  a = Call("/live/probe/run?to=plain");
  EXPECT_EQ(a.status, 307);
  EXPECT_EQ(a.location, "/acluser/default");
}

// ---- counters ----

TEST_F(BaseRouteTest, GetNextIdSeqMissingCounterCreatesNothing) {
  auto got = base_->GetNextIdSeq("nosuch");
  EXPECT_EQ(got.value, -9999);
  EXPECT_TRUE(got.err);
  EXPECT_TRUE(Docs("Sequence").empty());
}

TEST_F(BaseRouteTest, GetNextIdSeqConcurrentDrawsAreDistinctAndConsecutive) {
  SequenceModel seq = NewSequenceModel();
  seq.Collname = "orders";
  seq.Lastnumber = 41;
  ASSERT_FALSE(base_->Ctx.Save(seq));
  SequenceModel other = NewSequenceModel();
  other.Collname = "others";
  other.Lastnumber = 7;
  ASSERT_FALSE(base_->Ctx.Save(other));

  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::vector<std::int64_t>> drawn(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          auto got = base_->GetNextIdSeq("orders");
          EXPECT_FALSE(got.err);
          drawn[t].push_back(got.value);
        }
      });
    }
  }
  std::set<std::int64_t> all;
  for (const auto& d : drawn) all.insert(d.begin(), d.end());
  ASSERT_EQ(all.size(), std::size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 42);
  EXPECT_EQ(*all.rbegin(), 41 + kThreads * kEach);
  auto stored = Docs("Sequence", M{{"collname", "others"}});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].GetInt("lastnumber"), 7);
}

}  // namespace
}  // namespace edition
