// The account and administration routes of the live edition over HTTP: the
// session gate and the administrator check of every route, payload errors,
// the exact ResultInfo texts, the welcome and reset mails through a real SMTP
// server on loopback, and what reaches the stored action log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "client.h"
#include "docstore/docstore.h"
#include "toolkit/codec_detail.h"
#include "server_fixture.h"
#include "smtp_fixture.h"

namespace {

namespace fs = std::filesystem;
using accounts_test::ServerProcess;

const char* kAdminPassword = "Adm1n-Secret!";
const char* kAppUrl = "http://ocir.test:8080";

// One browser: keeps the framework's session cookie.
struct Browser {
  std::uint16_t port = 0;
  std::string cookie;

  testhttp::Reply Send(const std::string& method, const std::string& target,
                       const std::string& body) {
    testhttp::Request req;
    req.method = method;
    req.target = target;
    req.body = body;
    if (!body.empty()) req.headers.push_back({"Content-Type", "application/json"});
    if (!cookie.empty()) req.headers.push_back({"Cookie", "WendleSessionId=" + cookie});
    testhttp::Reply r = testhttp::Do(port, req);
    std::string set = testhttp::SetCookieValue(r, "WendleSessionId");
    if (!set.empty()) cookie = set;
    return r;
  }
  testhttp::Reply Post(const std::string& target, const std::string& body) {
    return Send("POST", target, body);
  }
  testhttp::Reply Get(const std::string& target) { return Send("GET", target, ""); }
};

// A parsed JSON answer.
struct Json {
  rapidjson::Document doc;
  explicit Json(const std::string& text) { doc.Parse(text.c_str()); }
  bool Ok() const { return !doc.HasParseError() && doc.IsObject(); }
  bool Has(const char* k) const { return Ok() && doc.HasMember(k); }
  bool IsError() const { return Has("IsError") && doc["IsError"].IsBool() && doc["IsError"].GetBool(); }
  std::string Str(const char* k) const {
    return Has(k) && doc[k].IsString() ? doc[k].GetString() : std::string("<none>");
  }
  std::string Message() const { return Str("Message"); }
  const rapidjson::Value& Data() const { return doc["Data"]; }
};

std::string Q(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

class Accounts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    smtp_ = new mailtest::SmtpServer();
    mailtest::ServerOptions so;
    ASSERT_TRUE(smtp_->Start(so)) << smtp_->Error();
    attachment_ = smtp_->Dir() + "/starter-pack.pdf";
    std::ofstream(attachment_) << "%PDF-1.4 starter pack\n";
    server_ = new ServerProcess();
    std::string settings = std::string("defaultuserpassword=") + kAdminPassword +
                           "\nappurl=" + kAppUrl + "\nappstatus=TEST\nsmtpaddress=127.0.0.1\n" +
                           "smtpport=" + std::to_string(smtp_->Port()) +
                           "\nsendermail=noreply@ocir.test\nsendername=OCIR\nattachemail=" +
                           attachment_ + "\n";
    ASSERT_TRUE(server_->Start("http", settings)) << server_->Error();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete smtp_;
    smtp_ = nullptr;
  }

  Browser NewBrowser() { return Browser{server_->Port(), ""}; }

  Json Call(Browser& b, const std::string& route, const std::string& body) {
    testhttp::Reply r = b.Post("/live/" + route, body);
    EXPECT_EQ(r.status, 200) << route << ": " << r.body;
    return Json(r.body);
  }

  // A browser logged in as login/password (the login must succeed).
  Browser LoggedIn(const std::string& login, const std::string& password) {
    Browser b = NewBrowser();
    Json j = Call(b, "acluser/login", "{\"username\":" + Q(login) + ",\"password\":" + Q(password) + "}");
    EXPECT_FALSE(j.IsError()) << j.Message();
    EXPECT_EQ(j.Message(), "login success");
    return b;
  }
  Browser Admin() { return LoggedIn("norvex", kAdminPassword); }

  // Waits for the next mail after count and returns it.
  static mailtest::Received MailAfter(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      auto msgs = smtp_->Messages();
      if (msgs.size() > count) return msgs[count];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no mail arrived";
    return {};
  }
  static std::size_t MailCount() { return smtp_->Messages().size(); }

  // The user id and token of the reset link in a mail body.
  static std::pair<std::string, std::string> LinkOf(const std::string& html) {
    std::smatch m;
    std::regex re("<a href='([^']*)/live/acluser/confirmreset\\?1=([^&']+)&2=([^']+)'>Click</a>");
    if (!std::regex_search(html, m, re)) {
      ADD_FAILURE() << "no reset link in: " << html.substr(0, 300);
      return {};
    }
    EXPECT_EQ(m[1].str(), kAppUrl);
    return {m[2].str(), m[3].str()};
  }

  // Creates a user through the administration (welcome mail) and sets the
  // first password through the mailed link; gives the user id.
  std::string CreateUser(const std::string& login, const std::string& email,
                         const std::string& password, const std::string& groups = "[]") {
    Browser admin = Admin();
    std::size_t before = MailCount();
    Json j = Call(admin, "aclsysadmin/savedatauser",
                  "{\"fullname\":\"Test " + login + "\",\"email\":" + Q(email) + ",\"loginid\":" +
                      Q(login) + ",\"enable\":true,\"groups\":" + groups + "}");
    EXPECT_FALSE(j.IsError()) << j.Message();
    EXPECT_EQ(j.Message(), "Save data user");
    mailtest::Received mail = MailAfter(before);
    auto [userId, token] = LinkOf(mail.html);
    Browser anon = NewBrowser();
    Json set = Call(anon, "acluser/savenewpassword",
                    "{\"userid\":" + Q(userId) + ",\"tokenid\":" + Q(token) +
                        ",\"newpassword\":" + Q(password) + "}");
    EXPECT_EQ(set.Message(), "Change Password Success");
    return userId;
  }

  static ServerProcess* server_;
  static mailtest::SmtpServer* smtp_;
  static std::string attachment_;
};

ServerProcess* Accounts::server_ = nullptr;
mailtest::SmtpServer* Accounts::smtp_ = nullptr;
std::string Accounts::attachment_;

// ---- session gate ----

TEST_F(Accounts, GatedRoutesRedirectVisitorsWithoutSessionToTheLoginPage) {
  const std::vector<std::string> routes = {
      "acluser/getlisttopmenu",       "acluser/changeuserpassword",  "aclsysadmin/getlisttab",
      "aclsysadmin/isauthenticate",   "aclsysadmin/resetpasswordbyadmin",
      "aclsysadmin/savedatauser",     "aclsysadmin/deletedatauser",  "aclsysadmin/getdatauser",
      "aclsysadmin/getdataaccess",    "aclsysadmin/getdatagroup",    "aclsysadmin/getdatasession",
      "aclsysadmin/default",          "administration/default"};
  Browser b = NewBrowser();
  for (const std::string& r : routes) {
    testhttp::Reply rep = b.Post("/live/" + r, "{}");
    EXPECT_EQ(rep.status, 307) << r;
    EXPECT_EQ(rep.Header("Location"), "/live/acluser/default") << r;
  }
  // After a logout the same browser is sent away again.
  Browser admin = Admin();
  testhttp::Reply out = admin.Post("/live/acluser/logout", "");
  EXPECT_EQ(out.status, 307);
  EXPECT_EQ(admin.Post("/live/aclsysadmin/getdatauser", "{}").status, 307);
}

// ---- login, logout, login page ----

TEST_F(Accounts, LoginAnswersAndPage) {
  Browser b = NewBrowser();
  struct Case {
    std::string body, message;
    bool error;
  } cases[] = {
      {"{\"username\":\"norvex\",\"password\":\"wrong\"}", "Wrong Login ID or Password.", true},
      {"{\"username\":\"nobody\",\"password\":\"x\"}", "Wrong Login ID or Password.", true},
      {"{\"username\":\"norvex\",\"password\":\"\"}", "Wrong Login ID or Password.", true},
      {"{\"username\":\"norvex\",\"password\":" + Q(kAdminPassword) + "}", "login success", false},
  };
  for (const Case& c : cases) {
    Json j = Call(b, "acluser/login", c.body);
    EXPECT_EQ(j.Message(), c.message) << c.body;
    EXPECT_EQ(j.IsError(), c.error) << c.body;
    EXPECT_EQ(j.Str("Action"), "Login");
    if (!c.error) {
      EXPECT_EQ(j.Str("Data").size(), 32u);
    }
  }
  Json bad = Call(b, "acluser/login", "{not json");
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.Message().rfind("get payload found : ", 0), 0u) << bad.Message();

  // With an active session the login page sends on to the dashboard.
  testhttp::Reply page = b.Get("/live/acluser/default");
  EXPECT_EQ(page.status, 307);
  EXPECT_EQ(page.Header("Location"), "/live/dashboard/default");
  // Without one it is shown.
  Browser anon = NewBrowser();
  testhttp::Reply login = anon.Get("/live/acluser/default");
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("id=\"login-form\""), std::string::npos);
  EXPECT_NE(login.body.find("/live/static/js/app.js"), std::string::npos);
}

// The browser asks for the login page's icon (which the root route sends on
// to the login page) and may send other requests while the login is under
// way: their answers can come after the login's, and a cookie they carried
// would then replace the one the login gave.
TEST_F(Accounts, RequestsCrossingALoginLeaveItsCookie) {
  Browser b = NewBrowser();
  b.Get("/live/acluser/default");
  const std::string before = b.cookie;
  Json j = Call(b, "acluser/login", "{\"username\":\"norvex\",\"password\":" + Q(kAdminPassword) + "}");
  ASSERT_FALSE(j.IsError()) << j.Message();
  struct Case {
    const char* method;
    const char* target;
  } cases[] = {{"GET", "/favicon.ico"}, {"GET", "/live/acluser/default"}, {"POST", "/live/aclsysadmin/getdatauser"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Browser crossing{b.port, before};
    testhttp::Reply r = crossing.Send(c.method, c.target, std::string(c.method) == "POST" ? "{}" : "");
    EXPECT_FALSE(r.Has("Set-Cookie")) << testhttp::SetCookieLine(r, "WendleSessionId");
  }
  EXPECT_EQ(b.Get("/live/administration/default").status, 200);
}

TEST_F(Accounts, LoginAndLogoutIssueANewSessionCookie) {
  // An id the server issued to someone else's browser...
  Browser attacker = Admin();
  const std::string known = attacker.cookie;
  attacker.Post("/live/acluser/logout", "");
  EXPECT_NE(attacker.cookie, known);
  // ...planted in the victim's browser never becomes the victim's session.
  Browser victim = NewBrowser();
  victim.cookie = known;
  Json j = Call(victim, "acluser/login",
                "{\"username\":\"norvex\",\"password\":" + Q(kAdminPassword) + "}");
  EXPECT_FALSE(j.IsError()) << j.Message();
  EXPECT_NE(victim.cookie, known);
  Browser reuse = NewBrowser();
  reuse.cookie = known;
  EXPECT_EQ(reuse.Get("/live/administration/default").status, 307);
  EXPECT_EQ(victim.Get("/live/administration/default").status, 200);
}

TEST_F(Accounts, LogoutRedirectsOnceThenSaysThereIsNoSession) {
  Browser b = Admin();
  testhttp::Reply out = b.Post("/live/acluser/logout", "");
  EXPECT_EQ(out.status, 307);
  EXPECT_EQ(out.Header("Location"), "/live/acluser/default");
  Json j(out.body);
  EXPECT_FALSE(j.IsError());
  EXPECT_EQ(j.Message(), "Logout Success");
  Json again = Call(b, "acluser/logout", "");
  EXPECT_TRUE(again.IsError());
  EXPECT_EQ(again.Message(), "logout process found : there is no active session to log out");
}

// ---- administrator check ----

TEST_F(Accounts, AdministrationRoutesRefuseUsersWithoutSysAdminTab) {
  CreateUser("plainuser", "plain.user@ocir.test", "Plain-Pass1");
  Browser user = LoggedIn("plainuser", "Plain-Pass1");
  struct Case {
    std::string route, body, message;
  } cases[] = {
      {"aclsysadmin/savedatauser",
       "{\"fullname\":\"X\",\"email\":\"x@ocir.test\",\"loginid\":\"sneaky\",\"enable\":true}",
       "Save data user"},
      {"aclsysadmin/deletedatauser", "{\"userid\":\"whatever\"}", "Delete data user"},
      {"aclsysadmin/getdatauser", "{}", "Get data user"},
      {"aclsysadmin/getdataaccess", "{}", "Get data access"},
      {"aclsysadmin/getdatagroup", "{}", "Get data group"},
      {"aclsysadmin/getdatasession", "{}", "Get data session login"},
      {"aclsysadmin/resetpasswordbyadmin",
       "{\"loginid\":\"norvex\",\"email\":\"a@b\",\"baseurl\":\"x\"}", "Reset user password"},
  };
  for (const Case& c : cases) {
    Json j = Call(user, c.route, c.body);
    EXPECT_TRUE(j.IsError()) << c.route;
    EXPECT_EQ(j.Message(), c.message) << c.route;
    EXPECT_EQ(j.Str("Action"), "Get Data") << c.route;
    EXPECT_TRUE(!j.Has("Data") || j.Data().IsNull()) << c.route;
  }
  // Nothing was created by the refused save.
  Browser admin = Admin();
  Json users = Call(admin, "aclsysadmin/getdatauser", "{}");
  for (const auto& u : users.Data().GetArray()) EXPECT_NE(std::string(u["loginid"].GetString()), "sneaky");

  // The tab list and the access check answer normally for such a user.
  Json tabs = Call(user, "aclsysadmin/getlisttab", "{}");
  EXPECT_FALSE(tabs.IsError());
  EXPECT_EQ(tabs.Message(), "Get data list tab");
  EXPECT_EQ(tabs.Data().Size(), 0u);
  Json menu = Call(user, "acluser/getlisttopmenu", "{}");
  EXPECT_FALSE(menu.IsError());
  EXPECT_EQ(menu.Message(), "Get data top menu success");
  EXPECT_EQ(menu.Data().Size(), 0u);
}

// A produced file is its maker's: another signed-in user who has its name
// is refused, an administrator is served.
TEST_F(Accounts, AProducedFileIsServedToItsMakerAndAdministratorsOnly) {
  CreateUser("filemaker", "file.maker@ocir.test", "Maker-Pass1", R"(["USERS"])");
  CreateUser("fileother", "file.other@ocir.test", "Other-Pass1", R"(["USERS"])");
  Browser maker = LoggedIn("filemaker", "Maker-Pass1");
  Browser other = LoggedIn("fileother", "Other-Pass1");
  Browser admin = Admin();
  Json start(maker.Post("/live/ocirtranchev2/getexceldefault", R"({"DBType":"Foo"})").body);
  ASSERT_TRUE(start.Has("msg")) << start.Str("msg");
  const std::string url = "/live/static/temp/databrowser/" + start.Str("msg");
  testhttp::Reply got;
  for (int i = 0; i < 2400; ++i) {  // made in the background
    got = maker.Get(url);
    if (got.status != 409) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.substr(0, 2), "PK");
  const testhttp::Reply refused = other.Get(url);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body.find("PK"), std::string::npos);
  EXPECT_EQ(admin.Get(url).status, 200);
  EXPECT_EQ(maker.Get(url).status, 200);
}

// One quota per user ("userfilemb", lowered to 2 MB here) covers every file
// and record a plain user's requests make the server keep: one user filling
// it by saving scenarios is refused on every write path after it, with the
// quota's text, and nothing is written; another user goes on. Below the
// free-space floor ("minfreemb", raised past the disk here) every path
// refuses every user.
TEST_F(Accounts, OneUsersWritesStopAtTheQuotaWhileOthersGoOn) {
  CreateUser("quotafill", "quota.fill@ocir.test", "Fill-Pass1", R"(["USERS"])");
  CreateUser("quotaother", "quota.other@ocir.test", "Other-Pass1", R"(["USERS"])");
  Browser fill = LoggedIn("quotafill", "Fill-Pass1");
  Browser other = LoggedIn("quotaother", "Other-Pass1");
  const std::filesystem::path conf = server_->Dir() / "live" / "conf" / "app.conf";
  std::string kept;
  {
    std::ifstream in(conf);
    kept.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(kept.empty());
  auto settings = [&](const std::string& extra) { std::ofstream(conf, std::ios::trunc) << kept << extra; };
  settings("userfilemb=2\n");

  const std::string text(150 << 10, 'q');  // a request text of 150 KB
  const std::string pdf = "%PDF-1.4 " + std::string(150 << 10, 'p');
  const std::string pdfUrl =
      "data:application/pdf;base64," +
      toolkit::detail::Base64Encode(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  const std::string records = "your records and files of the last hour take up the space one user may use; try again later";
  const std::string files = "your files of the last hour take up the space one user may use; try again later";
  const std::string lowDisk = "the disk is nearly full: no new file or record is taken until space is freed";
  struct Path {
    const char* what;
    std::string route;
    std::function<std::string(int)> body;
    bool file;  // a produced file (else a record)
  };
  const std::string mid(30 << 10, 'm');  // fits an action record and a mail schedule
  const std::vector<Path> paths = {
      {"scenario", "scenarios/savescenarios",
       [&](int i) { return R"({"scenarioname":"q)" + std::to_string(i) + R"(","blob":")" + text + "\"}"; }, false},
      {"widget template", "widgetanalysis/savewidgettemplate",
       [&](int i) { return R"({"TemplateName":"q)" + std::to_string(i) + R"(","blob":")" + text + "\"}"; }, false},
      {"report configuration", "reportcontrolverification/savereportconfig",
       [&](int i) { return R"({"Submenu":"s","Name":"q)" + std::to_string(i) + R"(","blob":")" + text + "\"}"; }, false},
      {"daily statistics", "dailystats/savedailystats",
       [&](int i) { return R"({"ReportName":"q)" + std::to_string(i) + R"(","blob":")" + text + "\"}"; }, false},
      {"mail schedule", "emailscheduller/saveemailsetting",
       [&](int) { return R"({"subject":")" + mid + "\"}"; }, false},
      {"action-log text", "analyticuser/downloadlog", [&](int) { return R"({"Type":")" + mid + "\"}"; }, false},
      {"stored HTML", "reportpdf/writefilehtml",
       [&](int i) { return R"({"Account":"a","TradeDate":"q)" + std::to_string(i) + R"(","TextHtml":")" + text + "\"}"; }, true},
      {"mailed PDF", "ociranalysis/sendemailwidget",
       [&](int) { return R"({"Subject":"s","Body":"b","To":["quota.fill@ocir.test"],"Menu":"m","Attachment":")" + pdfUrl + "\"}"; }, true},
      {"export", "ocirtranchev2/getexceldefault", [&](int) { return std::string(R"({"DBType":"Foo"})"); }, true},
  };
  // The refusal text of an answer, empty when the write was taken.
  auto refusal = [](const testhttp::Reply& r) -> std::string {
    if (r.status == 507) return r.body;
    if (r.status != 200) return "HTTP " + std::to_string(r.status) + ": " + r.body;
    if (r.body.empty() || r.body[0] != '{') return "";  // "success", or the stored HTML
    Json j(r.body);
    if (j.Has("Success")) return j.doc["Success"].IsBool() && j.doc["Success"].GetBool() ? "" : j.Str("msg");
    if (!j.IsError()) return "";
    std::string m = j.Message();
    for (const char* prefix : {"save unsuccess: ", "Error creating file: "}) {
      if (m.rfind(prefix, 0) == 0) m = m.substr(std::string(prefix).size());
    }
    return m;
  };

  // The filling user's scenarios until the quota refuses one.
  int saved = 0;
  std::string first;
  for (; saved < 60; ++saved) {
    first = refusal(fill.Post("/live/" + paths[0].route, paths[0].body(saved)));
    if (!first.empty()) break;
  }
  EXPECT_EQ(first, records);
  EXPECT_GE(saved, 11);  // 2 MB of 150 KB records, less the action records' share
  EXPECT_LE(saved, 14);
  // What room is left, in mail schedules of 30 KB.
  int schedules = 0;
  for (; schedules < 40; ++schedules) {
    first = refusal(fill.Post("/live/" + paths[4].route, paths[4].body(schedules)));
    if (!first.empty()) break;
  }
  EXPECT_EQ(first, records);
  EXPECT_LE(schedules, 5);
  std::cout << "quota 2 MB: " << saved << " scenarios of 150 KB, then " << schedules
            << " mail schedules of 30 KB saved before the refusal\n";
  for (std::size_t p = 0; p < paths.size(); ++p) {
    SCOPED_TRACE(paths[p].what);
    EXPECT_EQ(refusal(fill.Post("/live/" + paths[p].route, paths[p].body(100))), paths[p].file ? files : records);
    EXPECT_EQ(refusal(other.Post("/live/" + paths[p].route, paths[p].body(100))), "") << "another user goes on";
  }
  Json listed = Call(fill, "scenarios/getscenarios", "{}");
  EXPECT_EQ(listed.Data().GetArray().Size(), rapidjson::SizeType(saved)) << "no refused save was written";

  // Below the floor no path takes a write, from anyone.
  settings("minfreemb=99999999\n");
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(refusal(other.Post("/live/" + p.route, p.body(200))), lowDisk);
  }
  settings("");
}

TEST_F(Accounts, DefaultAdministratorHasTheSysAdminTabsMenuAndAccess) {
  Browser admin = Admin();
  Json tabs = Call(admin, "aclsysadmin/getlisttab", "{}");
  ASSERT_FALSE(tabs.IsError()) << tabs.Message();
  std::vector<std::string> titles;
  for (const auto& t : tabs.Data().GetArray()) titles.push_back(t["title"].GetString());
  EXPECT_EQ(titles, (std::vector<std::string>{"User", "Session", "Access", "Group"}));

  // The first start's menu: the analysis pages, the reports, the data and administration trees.
  Json menu = Call(admin, "acluser/getlisttopmenu", "{}");
  ASSERT_EQ(menu.Data().Size(), 11u);
  EXPECT_EQ(std::string(menu.Data()[0]["url"].GetString()), "/live/dashboard/default");
  EXPECT_EQ(std::string(menu.Data()[1]["title"].GetString()), "Views");
  EXPECT_EQ(std::string(menu.Data()[2]["url"].GetString()), "/live/ociranalysis/default");
  EXPECT_EQ(std::string(menu.Data()[3]["url"].GetString()), "/live/fmi/default");
  EXPECT_EQ(std::string(menu.Data()[4]["url"].GetString()), "/live/scenarios/default");
  EXPECT_EQ(std::string(menu.Data()[5]["title"].GetString()), "FMI initiative");
  EXPECT_EQ(std::string(menu.Data()[6]["title"].GetString()), "Widget analysis");
  EXPECT_EQ(std::string(menu.Data()[6]["submenu"][0]["url"].GetString()), "/live/widgetanalysis/default");
  EXPECT_EQ(std::string(menu.Data()[6]["submenu"][1]["url"].GetString()), "/live/widgetduplicate/default");
  EXPECT_EQ(std::string(menu.Data()[7]["title"].GetString()), "Reports");
  EXPECT_EQ(std::string(menu.Data()[7]["submenu"][0]["url"].GetString()), "/live/cefassessment/default");
  EXPECT_EQ(std::string(menu.Data()[8]["url"].GetString()), "/live/dailystats/default");
  EXPECT_EQ(std::string(menu.Data()[9]["title"].GetString()), "Data");
  EXPECT_EQ(std::string(menu.Data()[10]["title"].GetString()), "Administration");
  EXPECT_EQ(std::string(menu.Data()[10]["submenu"][0]["url"].GetString()), "/live/aclsysadmin/default");

  struct Case {
    std::string accessid;
    bool has;
  } cases[] = {{"sysadmin-user", true}, {"menu-usermanagement", true}, {"no-such-access", false}};
  for (const Case& c : cases) {
    Json j = Call(admin, "aclsysadmin/isauthenticate", "{\"accessid\":" + Q(c.accessid) + "}");
    EXPECT_FALSE(j.IsError()) << c.accessid;
    EXPECT_EQ(j.Message(), "ACL has Access check");
    EXPECT_EQ(j.Str("Action"), "Has Access");
    ASSERT_TRUE(j.Data().IsBool());
    EXPECT_EQ(j.Data().GetBool(), c.has) << c.accessid;
  }
  Json bad = Call(admin, "aclsysadmin/isauthenticate", "[");
  EXPECT_TRUE(bad.IsError());
  EXPECT_NE(bad.Message(), "ACL has Access check");
}

// ---- user administration ----

TEST_F(Accounts, SaveDataUserRefusals) {
  CreateUser("taken", "taken@ocir.test", "Taken-Pass1");
  std::string otherId = CreateUser("other", "other@ocir.test", "Other-Pass1");
  Browser admin = Admin();
  const std::string blank = "110. save user found : Data loginid, fullname, email cannot blank";
  struct Case {
    std::string body, message;
  } cases[] = {
      {"{\"fullname\":\"A\",\"loginid\":\"noaddress\"}", blank},
      {"{\"email\":\"a@ocir.test\",\"loginid\":\"nofullname\"}", blank},
      {"{\"fullname\":\"A\",\"email\":\"a@ocir.test\"}", blank},
      {"{\"fullname\":\"A\",\"email\":\"new@ocir.test\",\"loginid\":\"taken\"}",
       "110. save user found : User is exist"},
      {"{\"fullname\":\"A\",\"email\":\"TAKEN@ocir.test\",\"loginid\":\"fresh\"}",
       "110. save user found : Email is exist"},
      // Edits may not take another user's login id or address either.
      {"{\"userid\":" + Q(otherId) + ",\"fullname\":\"A\",\"email\":\"other@ocir.test\",\"loginid\":\"taken\"}",
       "110. save user found : User is exist"},
      {"{\"userid\":" + Q(otherId) + ",\"fullname\":\"A\",\"email\":\"taken@ocir.test\",\"loginid\":\"other\"}",
       "110. save user found : Email is exist"},
      {"{\"userid\":\"no-such-user\",\"fullname\":\"A\"}", ""},
  };
  for (const Case& c : cases) {
    Json j = Call(admin, "aclsysadmin/savedatauser", c.body);
    EXPECT_TRUE(j.IsError()) << c.body;
    if (c.message.empty()) {
      EXPECT_EQ(j.Message().rfind("109. get user by id found : ", 0), 0u) << j.Message();
    } else {
      EXPECT_EQ(j.Message(), c.message) << c.body;
    }
  }
  Json bad = Call(admin, "aclsysadmin/savedatauser", "nope");
  EXPECT_EQ(bad.Message().rfind("get payload found : ", 0), 0u);

  // An edit of the user's own values is fine; without "email" the address
  // and login id stay.
  Json ok = Call(admin, "aclsysadmin/savedatauser",
                 "{\"userid\":" + Q(otherId) + ",\"fullname\":\"Renamed\",\"loginid\":\"ignored\"}");
  EXPECT_FALSE(ok.IsError()) << ok.Message();
  Json one = Call(admin, "aclsysadmin/getdatauser", "{\"userid\":" + Q(otherId) + "}");
  ASSERT_EQ(one.Data().Size(), 1u);
  EXPECT_EQ(std::string(one.Data()[0]["fullname"].GetString()), "Renamed");
  EXPECT_EQ(std::string(one.Data()[0]["loginid"].GetString()), "other");
  EXPECT_EQ(std::string(one.Data()[0]["email"].GetString()), "other@ocir.test");
  // The password was not touched by the edit.
  LoggedIn("other", "Other-Pass1");
}

TEST_F(Accounts, NewUserGetsWelcomeMailAndListsHideSecrets) {
  Browser admin = Admin();
  std::size_t before = MailCount();
  Json j = Call(admin, "aclsysadmin/savedatauser",
                "{\"fullname\":\"Wendy Welcome\",\"email\":\"Wendy.Welcome@OCIR.test\","
                "\"loginid\":\"wl\",\"bankid\":\"wendy\",\"groups\":[\"g1\",\"g2\"]}");
  ASSERT_FALSE(j.IsError()) << j.Message();
  mailtest::Received mail = MailAfter(before);
  EXPECT_EQ(mail.rcpt, (std::vector<std::string>{"wendy.welcome@ocir.test"}));
  EXPECT_EQ(mail.One("Subject"), "Welcome to OCIR Varden [ TEST ]");
  ASSERT_EQ(mail.attachments.size(), 1u);
  EXPECT_EQ(mail.attachments[0].fileName, "starter-pack.pdf");
  auto [userId, token] = LinkOf(mail.html);
  EXPECT_EQ(userId.size(), 32u);
  EXPECT_EQ(token.size(), 32u);

  Json users = Call(admin, "aclsysadmin/getdatauser", "{}");
  EXPECT_FALSE(users.IsError());
  EXPECT_EQ(users.Message(), "Get data user");
  EXPECT_EQ(users.doc["Total"].GetInt64(), std::int64_t(users.Data().Size()));
  bool found = false;
  for (const auto& u : users.Data().GetArray()) {
    EXPECT_FALSE(u.HasMember("password"));
    if (std::string(u["_id"].GetString()) != userId) continue;
    found = true;
    EXPECT_EQ(std::string(u["loginid"].GetString()), "wendy");  // "bankid" wins
    EXPECT_EQ(std::string(u["email"].GetString()), "wendy.welcome@ocir.test");
    EXPECT_FALSE(u["enable"].GetBool());
    ASSERT_EQ(u["groups"].Size(), 2u);
    EXPECT_EQ(std::string(u["groups"][1].GetString()), "g2");
    EXPECT_EQ(u["logintype"].GetInt(), 0);
  }
  EXPECT_TRUE(found);
  Json none = Call(admin, "aclsysadmin/getdatauser", "{\"userid\":\"\"}");
  EXPECT_FALSE(none.IsError());
  EXPECT_EQ(none.Data().Size(), 0u);
  Json empty = Call(admin, "aclsysadmin/getdatauser", "");
  EXPECT_TRUE(empty.IsError());
  EXPECT_EQ(empty.Message().rfind("get payload found : ", 0), 0u);

  Json sessions = Call(admin, "aclsysadmin/getdatasession", "{}");
  EXPECT_FALSE(sessions.IsError());
  EXPECT_EQ(sessions.Message(), "Get data session login");
  ASSERT_GT(sessions.Data().Size(), 0u);
  for (const auto& s : sessions.Data().GetArray()) {
    EXPECT_FALSE(s.HasMember("_id"));
    EXPECT_FALSE(s.HasMember("id"));
    EXPECT_TRUE(s.HasMember("loginid"));
  }
  Json groups = Call(admin, "aclsysadmin/getdatagroup", "{}");
  EXPECT_EQ(groups.Message(), "Get data group");
  ASSERT_GE(groups.Data().Size(), 1u);
  Json access = Call(admin, "aclsysadmin/getdataaccess", "{}");
  EXPECT_EQ(access.Message(), "Get data access");
  EXPECT_GE(access.Data().Size(), 4u);
}

TEST_F(Accounts, DeleteDataUser) {
  std::string id = CreateUser("doomed", "doomed@ocir.test", "Doomed-Pass1");
  Browser victim = LoggedIn("doomed", "Doomed-Pass1");
  Browser admin = Admin();
  for (const char* body : {"{}", "{\"userid\":\"\"}"}) {
    Json j = Call(admin, "aclsysadmin/deletedatauser", body);
    EXPECT_TRUE(j.IsError());
    EXPECT_EQ(j.Message(), "User ID not found") << body;
  }
  Json j = Call(admin, "aclsysadmin/deletedatauser", "{\"userid\":" + Q(id) + "}");
  EXPECT_FALSE(j.IsError()) << j.Message();
  EXPECT_EQ(j.Message(), "Delete data user");
  Json login = Call(victim, "acluser/login", "{\"username\":\"doomed\",\"password\":\"Doomed-Pass1\"}");
  EXPECT_EQ(login.Message(), "Wrong Login ID or Password.");
}

// ---- passwords ----

TEST_F(Accounts, ResetByMailWorksOnceAndTheTokenStaysOutOfTheLogs) {
  std::string id = CreateUser("forgetful", "forgetful@ocir.test", "First-Pass1");
  Browser anon = NewBrowser();
  for (const char* body : {"{\"email\":\"forgetful@ocir.test\"}", "{\"baseurl\":\"x\"}"}) {
    Json j = Call(anon, "acluser/resetpassword", body);
    EXPECT_TRUE(j.IsError());
    EXPECT_EQ(j.Message(), "Data is not complete");
    EXPECT_EQ(j.Str("Action"), "Reset Password");
  }
  // An address that is empty or not a text is refused: it would match the
  // accounts without one (the default administrator has none).
  for (const char* email : {"\"\"", "\"  \"", "null", "true", "{}", "[\"x\"]"}) {
    Json j = Call(anon, "acluser/resetpassword", std::string("{\"email\":") + email + ",\"baseurl\":\"x\"}");
    EXPECT_TRUE(j.IsError()) << email;
    EXPECT_EQ(j.Message(), "Data is not complete") << email;
  }
  // Known or not, the answer is the same; the action log keeps what happened.
  std::size_t before = MailCount();
  Json unknown = Call(anon, "acluser/resetpassword", "{\"email\":\"nobody@ocir.test\",\"baseurl\":\"\"}");
  Json j = Call(anon, "acluser/resetpassword", "{\"email\":\"FORGETFUL@ocir.test\",\"baseurl\":\"x\"}");
  ASSERT_FALSE(j.IsError()) << j.Message();
  EXPECT_EQ(j.Message(),
            "If the address belongs to an account, a link to set a new password has been sent to it");
  EXPECT_FALSE(unknown.IsError());
  EXPECT_EQ(unknown.Message(), j.Message());
  EXPECT_NE(server_->DatabaseBytes().find("Username not found"), std::string::npos);
  mailtest::Received mail = MailAfter(before);
  EXPECT_EQ(mail.rcpt, (std::vector<std::string>{"forgetful@ocir.test"}));
  EXPECT_EQ(mail.One("Subject"), "[no-reply] Self password reset [ TEST ]");
  auto [userId, first] = LinkOf(mail.html);
  EXPECT_EQ(userId, id);
  // A second request before use mails a new link; the first one ends. The
  // database keeps digests of the tokens only.
  Call(anon, "acluser/resetpassword", "{\"email\":\"forgetful@ocir.test\",\"baseurl\":\"x\"}");
  const std::string token = LinkOf(MailAfter(before + 1).html).second;
  EXPECT_NE(token, first);
  Json stale = Call(anon, "acluser/savenewpassword",
                    "{\"userid\":" + Q(userId) + ",\"tokenid\":" + Q(first) + ",\"newpassword\":\"x1\"}");
  EXPECT_TRUE(stale.IsError());
  EXPECT_EQ(server_->DatabaseBytes().find(token), std::string::npos);

  // The page the link opens.
  testhttp::Reply page = anon.Get("/live/acluser/confirmreset?1=" + userId + "&2=" + token);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"confirm-form\""), std::string::npos);

  struct Case {
    std::string body, message;
  } refused[] = {
      {"{\"userid\":" + Q(userId) + ",\"tokenid\":\"\",\"newpassword\":\"x1\"}", "Token is not match"},
      {"{\"userid\":" + Q(userId) + ",\"tokenid\":\"not-the-token\",\"newpassword\":\"x1\"}",
       "Token is not match"},
      {"{\"userid\":" + Q(userId) + ",\"tokenid\":" + Q(token) + "}", "Data is not complete"},
      {"{\"newpassword\":\"x1\"}", "Data is not complete"},
  };
  for (const Case& c : refused) {
    Json r = Call(anon, "acluser/savenewpassword", c.body);
    EXPECT_TRUE(r.IsError()) << c.body;
    EXPECT_EQ(r.Message(), c.message) << c.body;
    EXPECT_EQ(r.Str("Action"), "Change Password");
  }
  before = MailCount();
  const std::string use = "{\"userid\":" + Q(userId) + ",\"tokenid\":" + Q(token) +
                          ",\"newpassword\":\"Second-Pass2\"}";
  Json ok = Call(anon, "acluser/savenewpassword", use);
  EXPECT_FALSE(ok.IsError()) << ok.Message();
  EXPECT_EQ(ok.Message(), "Change Password Success");
  mailtest::Received confirm = MailAfter(before);
  EXPECT_NE(confirm.html.find("Your request for change password has been saved"), std::string::npos);
  LoggedIn("forgetful", "Second-Pass2");
  // The link works once.
  Json again = Call(anon, "acluser/savenewpassword", use);
  EXPECT_TRUE(again.IsError());
  LoggedIn("forgetful", "Second-Pass2");

  // Neither the framework's request lines nor the stored action log hold the
  // link's query.
  std::string out = server_->Stdout();
  std::regex requestLine("INFO [^\n]*confirmreset\\?");
  EXPECT_FALSE(std::regex_search(out, requestLine)) << out;
  EXPECT_EQ(server_->DatabaseBytes().find("confirmreset?"), std::string::npos);
  EXPECT_NE(server_->DatabaseBytes().find("/live/acluser/confirmreset"), std::string::npos);
}

TEST_F(Accounts, PasswordChangeBySessionAndByAdministrator) {
  std::string id = CreateUser("changer", "changer@ocir.test", "Old-Pass1");
  std::string otherId = CreateUser("bystander", "bystander@ocir.test", "By-Pass1");
  Browser user = NewBrowser();
  Json login = Call(user, "acluser/login", "{\"username\":\"changer\",\"password\":\"Old-Pass1\"}");
  const std::string sid = login.Str("Data");

  struct Case {
    std::string body, message;
  } refused[] = {
      {"{\"sessionid\":\"other\",\"oldpassword\":\"Old-Pass1\",\"newpassword\":\"N1\"}",
       "session is not match"},
      {"{\"sessionid\":" + Q(sid) + ",\"oldpassword\":\"wrong\",\"newpassword\":\"N1\"}",
       "Acl.ChangePassword: Password not matched"},
  };
  for (const Case& c : refused) {
    Json r = Call(user, "acluser/savenewpassword", c.body);
    EXPECT_TRUE(r.IsError());
    EXPECT_EQ(r.Message(), c.message);
  }
  Json ok = Call(user, "acluser/savenewpassword",
                 "{\"sessionid\":" + Q(sid) + ",\"oldpassword\":\"Old-Pass1\",\"newpassword\":\"New-Pass2\"}");
  EXPECT_FALSE(ok.IsError()) << ok.Message();
  EXPECT_EQ(ok.Message(), "Change Password Success");
  // The own session goes on.
  EXPECT_FALSE(Call(user, "aclsysadmin/getlisttab", "{}").IsError());

  // changeuserpassword: another user's id is refused to a non-administrator.
  Json other = Call(user, "acluser/changeuserpassword",
                    "{\"userid\":" + Q(otherId) + ",\"newpassword\":\"Hijack-1\"}");
  EXPECT_TRUE(other.IsError());
  EXPECT_EQ(other.Message(), "Change user password");
  LoggedIn("bystander", "By-Pass1");
  Json undecodable = Call(user, "acluser/changeuserpassword", "{x");
  EXPECT_FALSE(undecodable.Has("IsError"));
  EXPECT_TRUE(undecodable.Has("message"));
  // Own id only with the current password.
  Json taken = Call(user, "acluser/changeuserpassword",
                    "{\"userid\":" + Q(id) + ",\"newpassword\":\"Hijack-2\"}");
  EXPECT_TRUE(taken.IsError());
  EXPECT_EQ(taken.Message(), "Change user password, found : Acl.ChangePassword: Password not matched");
  Json own = Call(user, "acluser/changeuserpassword",
                  "{\"userid\":" + Q(id) + ",\"oldpassword\":\"New-Pass2\",\"newpassword\":\"Own-Pass3\"}");
  EXPECT_FALSE(own.IsError()) << own.Message();
  EXPECT_EQ(own.Message(), "Change user password");
  LoggedIn("changer", "Own-Pass3");

  // The administrator may set anyone's password; an empty one is refused.
  Browser admin = Admin();
  Json set = Call(admin, "acluser/changeuserpassword",
                  "{\"userid\":" + Q(otherId) + ",\"newpassword\":\"Admin-Set4\"}");
  EXPECT_FALSE(set.IsError()) << set.Message();
  LoggedIn("bystander", "Admin-Set4");
  Json empty = Call(admin, "acluser/changeuserpassword", "{\"userid\":" + Q(otherId) + ",\"newpassword\":\"\"}");
  EXPECT_TRUE(empty.IsError());
  EXPECT_EQ(empty.Message().rfind("Change user password, found : ", 0), 0u) << empty.Message();
}

TEST_F(Accounts, ResetPasswordByAdminMailsTheStoredAddress) {
  std::string id = CreateUser("helped", "helped@ocir.test", "Helped-Pass1");
  Browser admin = Admin();
  const std::string prefix = "Reset user password, Found : ";
  Json incomplete = Call(admin, "aclsysadmin/resetpasswordbyadmin", "{\"loginid\":\"helped\",\"email\":\"x\"}");
  EXPECT_EQ(incomplete.Message(), prefix + "Data is not completed");
  Json unknown = Call(admin, "aclsysadmin/resetpasswordbyadmin",
                      "{\"loginid\":\"nobody\",\"email\":\"x\",\"baseurl\":\"y\"}");
  EXPECT_TRUE(unknown.IsError());
  EXPECT_EQ(unknown.Message().rfind(prefix, 0), 0u);
  std::size_t before = MailCount();
  Json ok = Call(admin, "aclsysadmin/resetpasswordbyadmin",
                 "{\"loginid\":\"helped\",\"email\":\"someone.else@ocir.test\",\"baseurl\":\"y\"}");
  EXPECT_FALSE(ok.IsError()) << ok.Message();
  EXPECT_EQ(ok.Message(), "Reset user password");
  mailtest::Received mail = MailAfter(before);
  EXPECT_EQ(mail.rcpt, (std::vector<std::string>{"helped@ocir.test"}));
  EXPECT_EQ(LinkOf(mail.html).first, id);
}

// ---- pages and the older role login ----

TEST_F(Accounts, AdministrationPagesRender) {
  Browser admin = Admin();
  struct Case {
    std::string path, marker;
  } cases[] = {
      {"/live/aclsysadmin/default", "id=\"sysadmin-tabs\""},
      {"/live/aclsysadmin/default", "id=\"user-form\""},
      {"/live/aclsysadmin/default", "id=\"password-form\""},
      {"/live/administration/default", "id=\"admin-tabs\""},
      {"/live/administration/default", "id=\"admin-user-grid\""},
  };
  for (const Case& c : cases) {
    testhttp::Reply r = admin.Get(c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    EXPECT_NE(r.body.find(c.marker), std::string::npos) << c.path << " " << c.marker;
    EXPECT_NE(r.body.find("id=\"app-topmenu\""), std::string::npos) << "layout of " << c.path;
  }
  Browser anon = NewBrowser();
  EXPECT_EQ(anon.Get("/live/login/default").status, 200);
  testhttp::Reply unknown = anon.Post("/live/login/do", "{\"UserName\":\"ghost\",\"Password\":\"x\"}");
  EXPECT_EQ(unknown.body, "\"Invalid Username or password!\"\n");
  // Routes that change state answer POST only.
  EXPECT_EQ(anon.Get("/live/logout/do").status, 405);
  testhttp::Reply out = anon.Post("/live/logout/do", "");
  EXPECT_EQ(out.status, 307);
  EXPECT_EQ(out.Header("Location"), "/live/login/default");
}

// Without a mail server in the configuration the work is done and answered
// as a success that says the mail helper's "mail is not configured"; the own
// password change needs no session id from the page.
TEST_F(Accounts, WorkIsDoneAndMailSkippedWhenNoServerIsConfigured) {
  const std::filesystem::path conf = server_->Dir() / "live" / "conf" / "app.conf";
  std::string kept, line;
  {
    std::ifstream in(conf);
    while (std::getline(in, line)) {
      if (line.rfind("smtpaddress=", 0) != 0) kept += line + "\n";
    }
  }
  std::ofstream(conf, std::ios::trunc) << kept;
  const std::size_t mails = MailCount();

  Browser admin = Admin();
  Json created = Call(admin, "aclsysadmin/savedatauser",
                      R"({"fullname":"No Mail","email":"no.mail@ocir.test","loginid":"nomail","enable":true,"groups":[]})");
  EXPECT_FALSE(created.IsError());
  EXPECT_EQ(created.Message(), "Save data user; the welcome mail was not sent: mail is not configured");
  testhttp::Reply users = admin.Post("/live/aclsysadmin/getdatauser", "{}");
  EXPECT_NE(users.body.find("\"nomail\""), std::string::npos) << users.body;

  // From a page that never held the session id (another tab).
  Json changed = Call(admin, "acluser/savenewpassword",
                      "{\"oldpassword\":" + Q(kAdminPassword) + ",\"newpassword\":\"Moved-Admin2\"}");
  EXPECT_FALSE(changed.IsError());
  EXPECT_EQ(changed.Message(), "Change Password Success; the confirmation mail was not sent: mail is not configured");
  LoggedIn("norvex", "Moved-Admin2");
  Json wrongOld = Call(admin, "acluser/savenewpassword",
                       "{\"oldpassword\":\"not-it\",\"newpassword\":\"Other-3\"}");
  EXPECT_EQ(wrongOld.Message(), "Acl.ChangePassword: Password not matched");
  EXPECT_EQ(MailCount(), mails);
}

// kill -9 of the server during an import, during a run and during a
// rebuild, then a restart on the same data folder, in both editions: the
// half-done import is marked failed and nothing of it is served or staged,
// the rows served before are there, a run cut off is never left active, a
// rebuild cut off leaves the view it rebuilt whole, and the next import, run
// and rebuild start. The kill races the import's end: on a busy machine the import may
// finish between the poll that saw it midway and the kill, and then the cut
// is tried again with a new upload.
class Crash : public ::testing::TestWithParam<std::string> {
 protected:
  const std::string& Ed() const { return GetParam(); }
  bool Is2016() const { return Ed() == "2016"; }
  std::string At(const std::string& route) const { return "/" + Ed() + "/" + route; }
  // The FTE kind's columns in upload order.
  std::vector<std::string> FteColumns() const {
    if (Is2016()) {
      return {"teamfunctionname", "teamlocationbuilding", "buildingname", "address",
              "country",          "legalentity",          "fte"};
    }
    return {"teamid", "teamlocationbuilding", "buildingname", "address",   "country",
            "fte",    "legalentity",          "latitude",     "longitude", "teamfunctionname"};
  }
  std::string Served() const { return Is2016() ? "FTEResource" : "FTECore_temp"; }
  std::string Db() const { return Is2016() ? "ocir_2016" : "ocir_live"; }

  std::string FteFile(int rows, const std::string& tag) const {
    const std::vector<std::string> cols = FteColumns();
    std::string file;
    for (std::size_t c = 0; c < cols.size(); ++c) file += (c ? "|" : "") + cols[c];
    file += "\n";
    for (int i = 0; i < rows; ++i) {
      for (std::size_t c = 0; c < cols.size(); ++c) {
        file += c ? "|" : "";
        file += cols[c] == "fte" ? "1" : cols[c] == "latitude" || cols[c] == "longitude" ? "1.5" : tag;
      }
      file += "\n";
    }
    return file;
  }

  void Login(Browser& b) {
    Json j(b.Post(At("acluser/login"), "{\"username\":\"norvex\",\"password\":" + Q(kAdminPassword) + "}").body);
    ASSERT_FALSE(j.IsError()) << j.Message();
  }

  struct Record {
    std::string id;
    int status = -1;
    double inserted = 0;
    std::string error;
  };
  std::vector<Record> Records(Browser& b) {
    std::vector<Record> out;
    Json logs(b.Post(At("upload/getuploadlog"), "{}").body);
    if (!logs.Has("Data") || !logs.Data().IsArray()) return out;
    for (const auto& r : logs.Data().GetArray()) {
      Record x;
      x.id = r["_id"].GetString();
      x.status = r["status"].GetInt();
      x.inserted = r["insertedrows"].IsNumber() ? r["insertedrows"].GetDouble() : 0;
      x.error = r.HasMember("error") && r["error"].IsString() ? r["error"].GetString() : "";
      out.push_back(x);
    }
    return out;
  }
  Record RecordOf(Browser& b, const std::string& id) {
    for (const Record& r : Records(b)) {
      if (r.id == id) return r;
    }
    return Record{};
  }
  // Uploads the file and gives its new record's id.
  std::string Upload(Browser& b, const std::string& name, const std::string& file) {
    std::set<std::string> before;
    for (const Record& r : Records(b)) before.insert(r.id);
    const std::string body = "--B\r\nContent-Disposition: form-data; name=\"delimiter\"\r\n\r\n|\r\n"
                             "--B\r\nContent-Disposition: form-data; name=\"UploadFile\"; filename=\"" +
                             name + "\"\r\n\r\n" + file + "\r\n--B--\r\n";
    testhttp::Request up;
    up.method = "POST";
    up.target = At("upload/doupload");
    up.body = body;
    up.headers = {{"Content-Type", "multipart/form-data; boundary=B"}, {"Cookie", "WendleSessionId=" + b.cookie}};
    Json stored(testhttp::Do(b.port, up).body);
    EXPECT_FALSE(stored.IsError()) << stored.Message();
    for (const Record& r : Records(b)) {
      if (!before.count(r.id)) return r.id;
    }
    return "";
  }
  // Starts the record's import and waits for its end.
  Record Imported(Browser& b, const std::string& id) {
    Json started(b.Post(At("upload/doprocess"), "{\"_id\":" + Q(id) + "}").body);
    EXPECT_EQ(started.Message(), "Data Process Run");
    Record r;
    for (int i = 0; i < 3000; ++i) {
      r = RecordOf(b, id);
      if (r.status != 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return r;
  }
  // The count of a collection of the edition's database, read with the
  // server stopped.
  std::int64_t Count(ServerProcess& server, const std::string& coll) {
    docstore::DialInfo info;
    info.host = "embedded:" + (server.Dir() / "data").string();
    info.database = Db();
    auto db = docstore::Dial(info);
    if (db.err) return -2;
    auto n = db.value->Count(Db(), coll, toolkit::M());
    db.value->Close();
    return n.err ? 0 : n.value;  // a missing collection holds nothing
  }
  std::int64_t Active(ServerProcess& server) {
    docstore::DialInfo info;
    info.host = "embedded:" + (server.Dir() / "data").string();
    info.database = Db();
    auto db = docstore::Dial(info);
    if (db.err) return -2;
    auto n = db.value->Count(Db(), "GenerateLog", toolkit::M{{"status", toolkit::Value(std::int64_t(1))}});
    db.value->Close();
    return n.err ? 0 : n.value;
  }
};

INSTANTIATE_TEST_SUITE_P(Editions, Crash, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "ed" + info.param; });

TEST_P(Crash, KilledImportsAndRunsLoseNothingAndBlockNothing) {
  ServerProcess server;
  ASSERT_TRUE(server.Start("crash" + Ed(), std::string("defaultuserpassword=") + kAdminPassword + "\n"))
      << server.Error();
  // What is served before: a whole small extract.
  {
    Browser b{server.Port(), ""};
    ASSERT_NO_FATAL_FAILURE(Login(b));
    const std::string small = Upload(b, "FTE_small.txt", FteFile(7, "small"));
    ASSERT_FALSE(small.empty());
    ASSERT_EQ(Imported(b, small).status, 3);
  }

  // An import killed midway.
  const std::string big = FteFile(600000, "big");
  Record after;
  std::string id;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Browser b{server.Port(), ""};
    ASSERT_NO_FATAL_FAILURE(Login(b));
    id = Upload(b, "FTE_big.txt", big);
    ASSERT_FALSE(id.empty());
    Json started(b.Post(At("upload/doprocess"), "{\"_id\":" + Q(id) + "}").body);
    ASSERT_EQ(started.Message(), "Data Process Run");
    bool midway = false, ended = false;
    for (int i = 0; i < 2000 && !midway && !ended; ++i) {
      Record r = RecordOf(b, id);
      ended = r.status != 1 && r.status != 0;
      midway = r.status == 1 && r.inserted > 0;
      if (!midway && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(midway || ended) << "the import neither moved nor ended";
    if (midway) {
      ASSERT_TRUE(server.Restart()) << server.Error();
    }
    Browser again{server.Port(), ""};
    ASSERT_NO_FATAL_FAILURE(Login(again));
    after = RecordOf(again, id);
    if (after.status != 3) break;  // cut off in time
    // It finished: serve the small extract again before the next try.
    ASSERT_EQ(Imported(again, Upload(again, "FTE_small.txt", FteFile(7, "small"))).status, 3);
  }
  EXPECT_EQ(after.status, 2) << "every try's import ended before the kill";
  EXPECT_EQ(after.error, "interrupted: the server stopped during the import");

  // A run started, killed at once: after the restart no run is left active.
  {
    Browser b{server.Port(), ""};
    ASSERT_NO_FATAL_FAILURE(Login(b));
    Json run(b.Post(At("upload/dogenerate"), "{}").body);
    EXPECT_EQ(run.Message(), "Data Generated Run");
    ASSERT_TRUE(server.Restart()) << server.Error();
  }
  server.Stop();
  // The served rows are the small extract's, nothing of the cut import is
  // staged, and no run record stays active.
  EXPECT_EQ(Count(server, Served()), 7);
  if (Is2016()) {
    EXPECT_EQ(Count(server, "FTEResource_temp"), 0);
  }
  EXPECT_EQ(Active(server), 0);

  if (Is2016()) {
    // The in-entity summary rebuild killed while it runs: the summary served
    // before is there after the restart, and the next rebuild runs.
    {
      docstore::DialInfo info;
      info.host = "embedded:" + (server.Dir() / "data").string();
      info.database = Db();
      auto db = docstore::Dial(info);
      ASSERT_FALSE(db.err) << db.err.Text();
      for (int i = 0; i < 40; ++i) {
        using toolkit::Value;
        ASSERT_FALSE(db.value->Insert(
            Db(), "RawOCIRTranche",
            toolkit::M{{"_id", Value("raw" + std::to_string(i))}, {"suppliertype", Value("Teams")},
                       {"receivercountry", Value("KENYA")},
                       {"receiverlegalentity", Value("KE-" + std::to_string(i % 8))},
                       {"suppliercountry", Value("KENYA")}, {"parentprocessname", Value("P" + std::to_string(i % 3))},
                       {"categoryname_", Value("Retail Products")}, {"cefcritical", Value("Y")},
                       {"pfpcritical", Value("Y")}, {"subgroupid", Value("S1")}, {"functionname", Value("Ops")},
                       {"servicefte", Value(1.5)}}));
      }
      db.value->Close();
    }
    ASSERT_TRUE(server.Restart()) << server.Error();
    {
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      ASSERT_EQ(b.Post(At("receiverview/generatesummaryentityintra"), "{}").body, "\"oke\"\n");
    }
    server.Stop();
    const std::int64_t summary = Count(server, "SummaryInEntityIntra");
    ASSERT_EQ(summary, 8);
    ASSERT_TRUE(server.Restart()) << server.Error();
    {
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      std::thread rebuild([b]() mutable { (void)b.Post("/2016/receiverview/generatesummaryentityintra", "{}"); });
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(server.Restart()) << server.Error();
      rebuild.join();
    }
    server.Stop();
    EXPECT_EQ(Count(server, "SummaryInEntityIntra"), summary);
    ASSERT_TRUE(server.Restart()) << server.Error();
    Browser b{server.Port(), ""};
    ASSERT_NO_FATAL_FAILURE(Login(b));
    EXPECT_EQ(b.Post(At("receiverview/generatesummaryentityintra"), "{}").body, "\"oke\"\n");
    server.Stop();
  }

  if (!Is2016()) {
    // A hand-run view rebuild killed while it runs: the view served before
    // is there whole after the restart, nothing of the cut rebuild is left
    // (no scratch collection, no rebuild holding the guard), and the next
    // rebuild runs and publishes every group. Each raw row is a group of
    // its own, so the rebuild writes as many documents as it reads.
    auto addRaw = [&](int from, int rows, const std::string& supplier) -> bool {
      docstore::DialInfo info;
      info.host = "embedded:" + (server.Dir() / "data").string();
      info.database = Db();
      auto db = docstore::Dial(info);
      if (db.err) return false;
      using toolkit::Value;
      std::vector<toolkit::M> docs;
      docs.reserve(std::size_t(rows));
      for (int i = from; i < from + rows; ++i) {
        docs.push_back(toolkit::M{{"_id", Value("raw" + std::to_string(i))}, {"active", Value("Y")},
                                  {"receivercountry", Value("KENYA")},
                                  {"receiverlegalentity", Value("KE-" + std::to_string(i))},
                                  {"categoryname_", Value("Retail Products")}, {"suppliercountry", Value(supplier)},
                                  {"supplierlegalentity", Value("SP-" + std::to_string(i % 16))},
                                  {"parentprocessname", Value("P" + std::to_string(i % 3))}});
      }
      toolkit::Error e = db.value->InsertMany(Db(), "RawOCIRTranche", docs);
      db.value->Close();
      return !e;
    };
    // The collections named after the view other than the view itself.
    auto leftovers = [&]() {
      std::vector<std::string> out;
      docstore::DialInfo info;
      info.host = "embedded:" + (server.Dir() / "data").string();
      info.database = Db();
      auto db = docstore::Dial(info);
      if (db.err) return std::vector<std::string>{"<no database>"};
      auto names = db.value->CollectionNames(Db());
      db.value->Close();
      if (names.err) return std::vector<std::string>{"<no names>"};
      for (const std::string& n : names.value) {
        if (n != "UniqueCut" && n.rfind("UniqueCut", 0) == 0) out.push_back(n);
      }
      return out;
    };
    auto guardState = [](Browser& b) {
      const std::string page = b.Get("/live/generatedashboard/default").body;
      const std::size_t at = page.find("id=\"gen-guard\">");
      if (at == std::string::npos) return std::string("<no guard state>");
      const std::size_t from = at + std::string("id=\"gen-guard\">").size();
      return page.substr(from, page.find('<', from) - from);
    };
    const int kBatch = 100000;
    int raw = kBatch;
    server.Stop();
    ASSERT_TRUE(addRaw(0, kBatch, "OLD"));
    ASSERT_TRUE(server.Restart()) << server.Error();
    {
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      ASSERT_EQ(b.Post("/live/generatedashboard/uniquecut", "{}").body, "\"\"\n");
    }
    server.Stop();
    std::int64_t served = Count(server, "UniqueCut");
    ASSERT_EQ(served, kBatch);
    // The kill races the rebuild's end as the import's does: a rebuild that
    // published before the kill is tried again over more rows.
    bool cut = false;
    for (int attempt = 0; attempt < 3 && !cut; ++attempt) {
      ASSERT_TRUE(addRaw(raw, kBatch, "NEW" + std::to_string(attempt)));
      raw += kBatch;
      ASSERT_TRUE(server.Restart()) << server.Error();
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      Browser poll = b;
      std::thread rebuild([b]() mutable { (void)b.Post("/live/generatedashboard/uniquecut", "{}"); });
      bool running = false;
      for (int i = 0; i < 2000 && !running; ++i) {
        running = guardState(poll) == "The rebuild UniqueCut is running.";
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_TRUE(running) << "the rebuild was never seen running";
      ASSERT_TRUE(server.Restart()) << server.Error();
      rebuild.join();
      server.Stop();
      const std::int64_t after = Count(server, "UniqueCut");
      if (after == raw) {
        served = after;  // published before the kill
        continue;
      }
      cut = true;
      EXPECT_EQ(after, served) << "the view served before the kill is not whole";
    }
    EXPECT_TRUE(cut) << "every try's rebuild ended before the kill";
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    ASSERT_TRUE(server.Restart()) << server.Error();
    {
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      EXPECT_EQ(guardState(b), "No rebuild is running.");
      EXPECT_EQ(b.Post("/live/generatedashboard/uniquecut", "{}").body, "\"\"\n");
      EXPECT_EQ(guardState(b), "No rebuild is running.");
    }
    server.Stop();
    EXPECT_EQ(Count(server, "UniqueCut"), raw);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // A rebuild that saves its rows one at a time into its scratch, killed
    // midway: the table served before is whole, and the next rebuild
    // publishes its source's rows only (nothing of the cut scratch joins
    // them) and leaves no scratch. The kill waits a little longer at each
    // try until it cuts the saving.
    auto addSource = [&](int from, int to) -> bool {
      docstore::DialInfo info;
      info.host = "embedded:" + (server.Dir() / "data").string();
      info.database = Db();
      auto db = docstore::Dial(info);
      if (db.err) return false;
      using toolkit::Value;
      std::vector<toolkit::M> docs;
      for (int i = from; i < to; ++i) {
        docs.push_back(toolkit::M{{"_id", Value("b" + std::to_string(i))}, {"buildingname", Value("B" + std::to_string(i))},
                                  {"country", Value("KENYA")}, {"latitude", Value(1.0)}, {"longitude", Value(2.0)}});
      }
      toolkit::Error e = db.value->InsertMany(Db(), "MasterNull_old", docs);
      db.value->Close();
      return !e;
    };
    const int kFirst = 5000, kAll = 40000;
    ASSERT_TRUE(addSource(0, kFirst));
    ASSERT_TRUE(server.Restart()) << server.Error();
    {
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      ASSERT_EQ(b.Post("/live/generatedashboard/manualmasternull", "{}").body, "\"success\"\n");
    }
    server.Stop();
    ASSERT_EQ(Count(server, "MasterNull"), kFirst);
    ASSERT_TRUE(addSource(kFirst, kAll));
    std::int64_t staged = 0;
    for (int attempt = 0; attempt < 4 && staged == 0; ++attempt) {
      ASSERT_TRUE(server.Restart()) << server.Error();
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      Browser poll = b;
      std::thread rebuild([b]() mutable { (void)b.Post("/live/generatedashboard/manualmasternull", "{}"); });
      bool running = false;
      for (int i = 0; i < 2000 && !running; ++i) {
        running = guardState(poll) == "The rebuild ManualMasterNull is running.";
        if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_TRUE(running) << "the rebuild was never seen running";
      std::this_thread::sleep_for(std::chrono::milliseconds(250 * (attempt + 1)));
      server.Stop();
      rebuild.join();
      EXPECT_EQ(Count(server, "MasterNull"), kFirst) << "the table served before the kill is not whole";
      staged = Count(server, "MasterNull_temp");
    }
    ASSERT_GT(staged, 0) << "no try's kill cut the saving";
    // The cut build's scratch goes when the server starts again.
    ASSERT_TRUE(server.Restart()) << server.Error();
    server.Stop();
    EXPECT_EQ(Count(server, "MasterNull_temp"), 0) << "the cut build's scratch outlived the restart";
    EXPECT_EQ(Count(server, "MasterNull"), kFirst);
    ASSERT_TRUE(server.Restart()) << server.Error();
    {
      Browser b{server.Port(), ""};
      ASSERT_NO_FATAL_FAILURE(Login(b));
      EXPECT_EQ(guardState(b), "No rebuild is running.");
      EXPECT_EQ(b.Post("/live/generatedashboard/manualmasternull", "{}").body, "\"success\"\n");
    }
    server.Stop();
    EXPECT_EQ(Count(server, "MasterNull"), kAll);
    EXPECT_EQ(Count(server, "MasterNull_temp"), 0);
  }

  // The next import and the next run start.
  ASSERT_TRUE(server.Restart()) << server.Error();
  Browser b{server.Port(), ""};
  ASSERT_NO_FATAL_FAILURE(Login(b));
  EXPECT_EQ(Imported(b, Upload(b, "FTE_next.txt", FteFile(3, "next"))).status, 3);
  Json run(b.Post(At("upload/dogenerate"), "{}").body);
  EXPECT_EQ(run.Message(), "Data Generated Run");
  server.Stop();
}

}  // namespace

namespace {

// A download fetched the moment its export is announced is either the whole
// file or a clear not-ready answer, never an empty "workbook".
TEST(ExportFetch, AnExportFetchedAtOnceIsWholeOrNotReady) {
  ServerProcess server;
  ASSERT_TRUE(server.Start("export", std::string("defaultuserpassword=") + kAdminPassword + "\n"))
      << server.Error();
  Browser b{server.Port(), ""};
  Json login(b.Post("/live/acluser/login", "{\"username\":\"norvex\",\"password\":" + Q(kAdminPassword) + "}").body);
  ASSERT_FALSE(login.IsError()) << login.Message();
  for (int attempt = 0; attempt < 3; ++attempt) {
    Json start(b.Post("/live/ocirtranchev2/getexceldefault", R"({"DBType":"Foo"})").body);
    ASSERT_TRUE(start.Has("msg")) << start.Str("msg");
    const std::string url = "/live/static/temp/databrowser/" + start.Str("msg");
    testhttp::Reply got;
    // Up to a minute: a machine busy with other work makes the file slowly.
    for (int i = 0; i < 2400; ++i) {
      got = b.Get(url);
      if (got.status == 200) break;
      // Anything but "not ready" ends the wait (a failed job removes its file).
      ASSERT_EQ(got.status, 409) << got.body << "\nthe server's log:\n" << server.Stdout();
      ASSERT_EQ(got.body, "409 The file is not ready yet: it is still being made\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(got.status, 200) << "attempt " << attempt << "; the server's log:\n" << server.Stdout();
    EXPECT_EQ(got.body.substr(0, 2), "PK") << "an empty or cut workbook: " << got.body.size() << " bytes";
  }
  server.Stop();
}

}  // namespace
