// The account bodies both editions share, run once with each edition's
// profile and route table: the login page, login, logout, the password reset
// by mail, the reset page, setting a new password, the password change of
// the administration page, and the older role login and logout. Where the
// editions differ, each case says what each one answers.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "acl/internal.h"
#include "edition/mail/mail.h"
#include "edition/mail/outbox.h"
#include "edition/models/models.h"
#include "acl/internal.h"
#include "edition_fixture.h"
#include "faultconn.h"
#include "smtp_fixture.h"

namespace accounts2016 {
namespace {

// One loopback mail server for the whole file.
mailtest::SmtpServer* g_smtp = nullptr;

class SharedAccounts : public EditionTest, public ::testing::WithParamInterface<std::string> {
 protected:
  static void SetUpTestSuite() {
    g_smtp = new mailtest::SmtpServer();
    ASSERT_TRUE(g_smtp->Start(mailtest::ServerOptions{})) << g_smtp->Error();
  }
  static void TearDownTestSuite() {
    delete g_smtp;
    g_smtp = nullptr;
  }

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartEdition(GetParam(), Config("http://first.example"))); }

  static std::string Config(const std::string& appurl) {
    return "appurl=" + appurl + "\nappstatus=TEST\nsmtpaddress=127.0.0.1\nsmtpport=" +
           std::to_string(g_smtp->Port()) + "\nsendermail=noreply@example.com\nsendername=OCIR\n";
  }

  // The next mail after count, or a failure.
  static mailtest::Received MailAfter(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      auto msgs = g_smtp->Messages();
      if (msgs.size() > count) return msgs[count];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no mail arrived";
    return {};
  }
  static std::size_t MailCount() { return g_smtp->Messages().size(); }

  // The base URL, user id and token of the reset link of a mail body.
  std::vector<std::string> LinkOf(const std::string& html) {
    std::smatch m;
    std::regex re("<a href='([^']*)/" + edition_ + "/acluser/confirmreset\\?1=([^&']+)&2=([^']+)'>Click</a>");
    if (!std::regex_search(html, m, re)) {
      ADD_FAILURE() << "no reset link in " << html;
      return {"", "", ""};
    }
    return {m[1], m[2], m[3]};
  }

  std::string Login(const std::string& login, const std::string& password) {
    MakeUser(login, password, true, login + "@example.com");
    return Session(login, password);
  }
  bool PasswordIs(const std::string& login, const std::string& password) {
    auto s = acl::Login(login, password);
    return !s.err;
  }
};

INSTANTIATE_TEST_SUITE_P(Editions, SharedAccounts, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "ed" + info.param; });

// ---- login ----

TEST_P(SharedAccounts, LoginAnswersByCase) {
  MakeUser("off", "pw-off", false);
  struct Case {
    const char* name;
    std::string body;
    bool isError;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"wrong password", R"({"username":"norvex","password":"nope"})", true, "Wrong Login ID or Password."},
      {"unknown login", R"({"username":"nobody","password":"x"})", true, "Wrong Login ID or Password."},
      {"disabled user", R"({"username":"off","password":"pw-off"})", true, "Wrong Login ID or Password."},
      {"body not JSON", "{nope", true, "get payload found : "},
      {"success", std::string(R"({"username":"norvex","password":")") + kAdminPassword + "\"}", false,
       "login success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cookie = toolkit::RandomString(32);
    wendle::SessionTable().Set(cookie, "username", Value("before"));
    Answer a = Call("acluser/login", c.body, cookie);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.IsError(), c.isError);
    EXPECT_EQ(a.Message().substr(0, c.message.size()), c.message);
    EXPECT_EQ(a.Map().GetString("Action"), "Login");
    const std::string after = NewCookie(a).empty() ? cookie : NewCookie(a);
    if (c.isError) {
      EXPECT_EQ(toolkit::ToString(SessionValue(cookie, "username")), "before");
      EXPECT_TRUE(SessionValue(cookie, "sessionid").IsNil());
    } else {
      const std::string sid = a.Map().GetString("Data");
      EXPECT_EQ(sid.size(), 32u);
      EXPECT_EQ(toolkit::ToString(SessionValue(after, "sessionid")), sid);
      EXPECT_EQ(toolkit::ToString(SessionValue(after, "username")), "norvex");
      EXPECT_TRUE(acl::IsSessionIDActive(sid));
    }
  }
  // Each of the five left one record in the edition's own action log.
  EXPECT_EQ(Logs("/" + edition_ + "/acluser/login").size(), 5u);
}

// A session the store could not save is answered as the store's failure,
// never as wrong credentials.
TEST_P(SharedAccounts, LoginWhoseSessionCannotBeStoredSaysSo) {
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  faulty->FailWrites("acl_sessions");
  acl::detail::ResetStoreForTesting();
  ASSERT_FALSE(acl::SetDb(faulty));
  const std::string cookie = toolkit::RandomString(32);
  Answer a = Call("acluser/login",
                  std::string(R"({"username":"norvex","password":")") + kAdminPassword + "\"}", cookie);
  acl::detail::ResetStoreForTesting();
  ASSERT_FALSE(acl::SetDb(conn_));
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message().rfind(acl::kLoginStoreFailedText, 0), 0u) << a.body;
  EXPECT_NE(a.Message().find(testsupport::kInjectedWrite), std::string::npos) << a.body;
  EXPECT_TRUE(SessionValue(cookie, "sessionid").IsNil());
}

TEST_P(SharedAccounts, LoginWithoutAccessEntriesInTheEditionDatabaseIsWrongDatabaseName) {
  EditionRemoveAll("acl_access");
  const std::string cookie = toolkit::RandomString(32);
  Answer a = Call("acluser/login",
                  std::string(R"({"username":"norvex","password":")") + kAdminPassword + "\"}", cookie);
  EXPECT_TRUE(a.IsError());
  EXPECT_EQ(a.Message(), "Wrong Database Name");
  EXPECT_EQ(a.Map().GetString("Action"), "System Authentication");
  EXPECT_TRUE(SessionValue(cookie, "sessionid").IsNil());
  EXPECT_TRUE(NewCookie(a).empty());
  EXPECT_TRUE(Logs("/" + edition_ + "/acluser/login").empty());
  if (Is2016()) {
    // The store's own access entries are still there: the probe reads the
    // edition database.
    EXPECT_FALSE(Docs("acl_access").empty());
  }
}

TEST_P(SharedAccounts, LoginPageSendsAnActiveSessionToTheEditionDashboard) {
  const std::string active = Session("norvex", kAdminPassword);
  Answer a = Call("acluser/default", "", active, "GET");
  EXPECT_EQ(a.status, 307);
  EXPECT_EQ(a.location, "/" + edition_ + "/dashboard/default");

  const std::string expired = Session("norvex", kAdminPassword);
  ASSERT_FALSE(acl::Logout(toolkit::ToString(SessionValue(expired, "sessionid"))));
  Answer page = Call("acluser/default", "", expired, "GET");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"login-form\""), std::string::npos);
  if (Is2016()) {
    EXPECT_NE(page.body.find("2016 edition"), std::string::npos);
    EXPECT_NE(page.body.find("href=\"/live/acluser/default\""), std::string::npos);
    EXPECT_EQ(page.body.find("baseurl"), std::string::npos);
  }
  EXPECT_EQ(Logs("/" + edition_ + "/acluser/default").size(), 2u);
}

// ---- logout ----

TEST_P(SharedAccounts, LogoutEndsTheSessionAndRedirectsWithTheEnvelope) {
  const std::string cookie = Session("norvex", kAdminPassword);
  const std::string sid = toolkit::ToString(SessionValue(cookie, "sessionid"));
  Answer a = Call("acluser/logout", "", cookie);
  EXPECT_EQ(a.status, 307);
  EXPECT_EQ(a.location, Is2016() ? "/acluser/default" : "/live/acluser/default");
  EXPECT_FALSE(a.IsError());
  EXPECT_EQ(a.Message(), "Logout Success");
  EXPECT_FALSE(acl::IsSessionIDActive(sid));
  // The action record names who logged out; the browser's new session keeps
  // neither the login id nor the session id (a kept login id would have the
  // root route take the logged-out browser for a signed-in one).
  const auto logs = Logs("/" + edition_ + "/acluser/logout");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetString("loginid"), "norvex");
  const std::string after = NewCookie(a).empty() ? cookie : NewCookie(a);
  EXPECT_TRUE(toolkit::ToString(SessionValue(after, "username")).empty());
  EXPECT_TRUE(toolkit::ToString(SessionValue(after, "sessionid")).empty());

  // The browser no longer holds the id: a second logout finds no session.
  Answer again = Call("acluser/logout", "", after);
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.IsError());
  EXPECT_EQ(again.Message(), "logout process found : there is no active session to log out");
}

// ---- password reset by mail ----

TEST_P(SharedAccounts, ResetPasswordByCase) {
  MakeUser("pat", "pw-pat", true, "pat@example.com");
  acl::User ldap;
  ldap.LoginID = "dir";
  ldap.FullName = "dir";
  ldap.Email = "dir@example.com";
  ldap.Enable = true;
  ldap.LoginType = acl::LoginTypeLdap;
  ASSERT_FALSE(acl::Save(ldap));

  struct Case {
    const char* name;
    std::string body;
    bool mailed;       // a mail goes to pat@example.com
    std::string logged;  // the action log's message
  };
  const std::string ok = "Request reset password Success";
  const std::vector<Case> cases = {
      {"no email", R"({"baseurl":"x"})", false, "Data is not complete"},
      {"blank email", R"({"email":"  ","baseurl":"x"})", false, "Data is not complete"},
      // Live also needs "baseurl"; 2016 only "email".
      {"email without baseurl", R"({"email":"pat@example.com"})", Is2016(),
       Is2016() ? ok : "Data is not complete"},
      {"capitals", R"({"email":"PAT@Example.COM","baseurl":"http://evil.example"})", true, ok},
      {"directory user", R"({"email":"dir@example.com","baseurl":"x"})", false,
       "Only login type basic permited to change"},
      {"unknown address", R"({"email":"who@example.com","baseurl":"x"})", false, "Username not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = MailCount();
    const std::size_t logsBefore = Logs("/" + edition_ + "/acluser/resetpassword").size();
    Answer a = Call("acluser/resetpassword", c.body, "");
    ASSERT_EQ(a.status, 200) << a.body;
    const bool incomplete = c.logged == "Data is not complete";
    EXPECT_EQ(a.IsError(), incomplete);
    // Whether an address has an account is not told to the caller.
    EXPECT_EQ(a.Message(), incomplete ? c.logged : std::string(edition::routes::kResetRequestAnswer));
    auto logs = Logs("/" + edition_ + "/acluser/resetpassword");
    ASSERT_EQ(logs.size(), logsBefore + 1);
    EXPECT_NE(logs.back().GetString("description").find(c.logged), std::string::npos)
        << logs.back().GetString("description");
    if (c.mailed) {
      mailtest::Received m = MailAfter(before);
      ASSERT_EQ(m.rcpt.size(), 1u);
      EXPECT_EQ(m.rcpt[0], "pat@example.com");
      EXPECT_EQ(m.One("Subject"),
                Is2016() ? "[no-reply] Self password reset" : "[no-reply] Self password reset [ TEST ]");
      auto link = LinkOf(m.html);
      // Never the browser's base URL: live's from start-up, 2016's from the file.
      EXPECT_EQ(link[0], Is2016() ? "http://first.example" : "http://live.start-up:1");
    } else {
      EXPECT_EQ(MailCount(), before);
    }
  }
}

// A burst of reset requests for one account mails it a few links, not one a
// request, and the last link mailed stays good; once the wait is over the
// address is served again.
TEST_P(SharedAccounts, ResetRequestsAreThrottledPerAddressAndClient) {
  MakeUser("pat", "pw-pat", true, "pat@example.com");
  acl::detail::StopLoginClockForTesting(true);
  const std::size_t before = MailCount();
  const std::string body = R"({"email":"pat@example.com","baseurl":"x"})";
  for (int i = 0; i < 20; ++i) {
    Answer a = Call("acluser/resetpassword", i % 2 ? body : R"({"email":"PAT@example.com","baseurl":"x"})", "");
    EXPECT_FALSE(a.IsError());
    EXPECT_EQ(a.Message(), edition::routes::kResetRequestAnswer);  // the caller learns nothing
  }
  edition::SharedMailOutbox().Drain();
  EXPECT_EQ(MailCount(), before + std::size_t(acl::kResetRequestsAllowed));
  auto logs = Logs("/" + edition_ + "/acluser/resetpassword");
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().GetString("description").find(acl::kResetDelayedText), std::string::npos);
  // The burst did not end the link mailed last.
  const auto last = LinkOf(MailAfter(before + acl::kResetRequestsAllowed - 1).html);
  Answer set = Call("acluser/savenewpassword",
                    R"({"userid":")" + last[1] + R"(","tokenid":")" + last[2] + R"(","newpassword":"pw-new"})", "");
  EXPECT_FALSE(set.IsError()) << set.body;
  // After the wait the address is served again (beside the change's own
  // confirmation, one more mail).
  const std::size_t confirmed = MailCount();
  acl::detail::AdvanceLoginClockForTesting(std::chrono::seconds(2));
  ASSERT_EQ(Call("acluser/resetpassword", body, "").status, 200);
  edition::SharedMailOutbox().Drain();
  EXPECT_EQ(MailCount(), confirmed + 1);
  acl::detail::StopLoginClockForTesting(false);
}

TEST_P(SharedAccounts, ResetLinkBaseFollowsTheProfile) {
  MakeUser("pat", "pw-pat", true, "pat@example.com");
  const std::string body = R"({"email":"pat@example.com","baseurl":"x"})";
  std::size_t before = MailCount();
  ASSERT_EQ(Call("acluser/resetpassword", body, "").status, 200);
  auto first = LinkOf(MailAfter(before).html);
  // A changed file: 2016 reads it for the next link, live keeps its start-up value.
  WriteConfig(Config("https://second.example"));
  before = MailCount();
  ASSERT_EQ(Call("acluser/resetpassword", body, "").status, 200);
  auto second = LinkOf(MailAfter(before).html);
  EXPECT_EQ(second[0], Is2016() ? "https://second.example" : "http://live.start-up:1");
  EXPECT_EQ(first[1], second[1]);  // same user

  // The link's token sets the password once.
  Answer set = Call("acluser/savenewpassword",
                    R"({"userid":")" + second[1] + R"(","tokenid":")" + second[2] +
                        R"(","newpassword":"pw-new"})",
                    "");
  EXPECT_FALSE(set.IsError()) << set.body;
  EXPECT_EQ(set.Message(), "Change Password Success");
  EXPECT_TRUE(PasswordIs("pat", "pw-new"));
  Answer reuse = Call("acluser/savenewpassword",
                      R"({"userid":")" + second[1] + R"(","tokenid":")" + second[2] +
                          R"(","newpassword":"pw-third"})",
                      "");
  EXPECT_TRUE(reuse.IsError());
  EXPECT_TRUE(PasswordIs("pat", "pw-new"));
}

TEST_P(SharedAccounts, ConfirmResetShowsThePageAndLogsNoToken) {
  Answer a = Call("acluser/confirmreset?1=u&2=secret-token", "", "", "GET");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("id=\"confirm-form\""), std::string::npos);
  EXPECT_NE(a.body.find("acluser/savenewpassword"), std::string::npos);
  auto logs = Logs("/" + edition_ + "/acluser/confirmreset");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].GetString("description").find("View Page Confirm Reset Password"), std::string::npos);
  EXPECT_TRUE(EditionDocs("acl_logs", M{{"reference", Value("/" + edition_ + "/acluser/confirmreset?1=u&2=secret-token")}}).empty());
}

// ---- setting a new password ----

TEST_P(SharedAccounts, SaveNewPasswordByCase) {
  const std::string patId = MakeUser("pat", "pw-pat", true, "pat@example.com");
  const std::string cookie = Session("pat", "pw-pat");
  const std::string sid = toolkit::ToString(SessionValue(cookie, "sessionid"));
  struct Case {
    const char* name;
    std::string body;
    std::string cookie;
    std::string message;
    bool changed;
  };
  const std::vector<Case> cases = {
      {"no token, no session", R"({"newpassword":"x1"})", "", "Data is not complete", false},
      {"token without new password", R"({"userid":")" + patId + R"(","tokenid":"t"})", "",
       "Data is not complete", false},
      {"empty token", R"({"userid":")" + patId + R"(","tokenid":"","newpassword":"x2"})", "",
       "Token is not match", false},
      {"other session id", R"({"sessionid":"not-mine","oldpassword":"pw-pat","newpassword":"x3"})",
       cookie, "session is not match", false},
      {"wrong old password", R"({"sessionid":")" + sid + R"(","oldpassword":"bad","newpassword":"x4"})",
       cookie, "Acl.ChangePassword: Password not matched", false},
      {"own session", R"({"sessionid":")" + sid + R"(","oldpassword":"pw-pat","newpassword":"pw-5"})",
       cookie, "Change Password Success", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = MailCount();
    Answer a = Call("acluser/savenewpassword", c.body, c.cookie);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.IsError(), !c.changed);
    EXPECT_EQ(a.Message(), c.message);
    // (The right password each time: wrong guesses would slow later logins.)
    EXPECT_TRUE(PasswordIs("pat", c.changed ? "pw-5" : "pw-pat"));
    if (c.changed) {
      mailtest::Received m = MailAfter(before);
      EXPECT_EQ(m.rcpt, std::vector<std::string>{"pat@example.com"});
      EXPECT_NE(m.html.find("Your request for change password has been saved"), std::string::npos);
    }
  }
}

TEST_P(SharedAccounts, SaveNewPasswordReportsAFailedMailAfterStoringThePassword) {
  MakeUser("pat", "pw-pat", true, "pat@example.com");
  const std::string cookie = Session("pat", "pw-pat");
  const std::string sid = toolkit::ToString(SessionValue(cookie, "sessionid"));
  WriteConfig("appurl=http://x\nsmtpaddress=127.0.0.1\nsmtpport=" + std::to_string(mailtest::FreePort()) + "\n");
  Answer a = Call("acluser/savenewpassword",
                  R"({"sessionid":")" + sid + R"(","oldpassword":"pw-pat","newpassword":"pw-new"})", cookie);
  // The change happened: a success that says the mail did not go out.
  EXPECT_FALSE(a.IsError());
  EXPECT_EQ(a.Message().rfind("Change Password Success; the confirmation mail was not sent: ", 0), 0u)
      << a.Message();
  EXPECT_TRUE(PasswordIs("pat", "pw-new"));
}

// A session at hand gives no faster way to guess its user's password: wrong
// current passwords of either route count as failed logins from the client,
// and past kLoginFailuresAllowed even the right one waits, nothing changed.
TEST_P(SharedAccounts, GuessesOfTheOwnCurrentPasswordAreHeldUp) {
  const std::string patId = MakeUser("pat", "pw-pat", true, "pat@example.com");
  const std::string cookie = Session("pat", "pw-pat");
  struct Case {
    std::string route, prefix;  // the route, its failure texts' prefix
    std::string userid;         // the body's "userid" (empty: none)
  };
  const std::vector<Case> cases = {
      {"acluser/savenewpassword", "", ""},
      {"acluser/changeuserpassword", "Change user password, found : ", patId},
  };
  const std::string notMatched = "Acl.ChangePassword: Password not matched";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    acl::detail::StopLoginClockForTesting(true);
    acl::detail::ForgetLoginFailures();
    auto tryOld = [&](const std::string& old) {
      const std::string who = c.userid.empty() ? "" : R"("userid":")" + c.userid + R"(",)";
      return Call(c.route, "{" + who + R"("oldpassword":")" + old + R"(","newpassword":"pw-guessed"})",
                  cookie);
    };
    for (int i = 0; i < acl::kLoginFailuresAllowed; ++i) {
      EXPECT_EQ(tryOld("guess-" + std::to_string(i)).Message(), c.prefix + notMatched);
    }
    Answer held = tryOld("pw-pat");
    EXPECT_TRUE(held.IsError());
    EXPECT_EQ(held.Message(), c.prefix + acl::kPasswordCheckDelayedText);
    EXPECT_TRUE(PasswordIs("pat", "pw-pat"));
    // The wait runs out as a login's does; the next guess is checked again.
    acl::detail::AdvanceLoginClockForTesting(std::chrono::seconds(1));
    EXPECT_EQ(tryOld("guess-late").Message(), c.prefix + notMatched);
    acl::detail::StopLoginClockForTesting(false);
  }
  acl::detail::ForgetLoginFailures();
}

// ---- the password change of the administration page ----

TEST_P(SharedAccounts, ChangeUserPasswordOwnUserOrAdministrator) {
  const std::string patId = MakeUser("pat", "pw-pat", true, "pat@example.com");
  const std::string otherId = MakeUser("kim", "pw-kim", true, "kim@example.com");
  const std::string pat = Session("pat", "pw-pat");
  const std::string admin = Session("norvex", kAdminPassword);
  const std::string adminId = adminId_;
  struct Case {
    const char* name;
    std::string cookie;
    std::string userId;
    std::string login;
    std::string old;  // the "oldpassword" sent, "-" for none
    bool changed;
    std::string message;
  };
  const std::string notMatched = "Change user password, found : Acl.ChangePassword: Password not matched";
  const std::vector<Case> cases = {
      {"another user by a plain user", pat, otherId, "kim", "-", false, "Change user password"},
      // A borrowed session alone does not take the account over.
      {"own user without the current password", pat, patId, "pat", "-", false, notMatched},
      {"own user with a wrong current password", pat, patId, "pat", "pw-kim", false, notMatched},
      {"own administrator account without it", admin, adminId, "norvex", "-", false, notMatched},
      {"own user with the current password", pat, patId, "pat", "pw-pat", true, "Change user password"},
      {"another user by an administrator", admin, otherId, "kim", "-", true, "Change user password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = c.old == "-" ? "" : R"(,"oldpassword":")" + c.old + "\"";
    Answer a = Call("acluser/changeuserpassword",
                    R"({"userid":")" + c.userId + R"(","newpassword":"pw-changed")" + old + "}", c.cookie);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.IsError(), !c.changed);
    EXPECT_EQ(a.Message(), c.message);
    EXPECT_EQ(a.Map().GetString("Action"), "Get Data");
    EXPECT_EQ(PasswordIs(c.login, "pw-changed"), c.changed);
  }
  Answer bad = Call("acluser/changeuserpassword", "{nope", admin);
  EXPECT_TRUE(bad.Map().Has("message"));
  EXPECT_FALSE(bad.Map().Has("IsError"));
}

TEST_P(SharedAccounts, ChangeUserPasswordWithoutSession) {
  const std::string patId = MakeUser("pat", "pw-pat", true, "pat@example.com");
  const std::size_t logsBefore = Logs("/" + edition_ + "/acluser/changeuserpassword").size();
  Answer a = Call("acluser/changeuserpassword",
                  R"({"userid":")" + patId + R"(","newpassword":"pw-changed"})", "");
  if (Is2016()) {
    // Checked without redirect: the first envelope, logged.
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.IsError());
    EXPECT_EQ(a.Message(), "Change user password");
    EXPECT_EQ(Logs("/2016/acluser/changeuserpassword").size(), logsBefore + 1);
  } else {
    EXPECT_EQ(a.status, 307);
    EXPECT_EQ(a.location, "/live/acluser/default");
    EXPECT_EQ(Logs("/live/acluser/changeuserpassword").size(), logsBefore);
  }
  EXPECT_TRUE(PasswordIs("pat", "pw-pat"));
}

// ---- the older role login and logout ----

TEST_P(SharedAccounts, RoleLoginThenLogout) {
  edition::SysRolesModel role;
  role.Id = toolkit::ObjectId::New();
  role.Name = "analyst";
  role.Status = true;
  ASSERT_FALSE(base_->Ctx.Save(role));
  edition::SysUserModel user;
  user.Id = toolkit::ObjectId::New();
  user.Username = "ana";
  user.Enable = true;
  user.Roles = "analyst";
  user.Password = edition::GetMD5Hash("pw-ana");
  ASSERT_FALSE(base_->Ctx.Save(user));

  Answer wrong = Call("login/do", R"({"UserName":"ana","Password":"bad"})", "");
  EXPECT_EQ(wrong.Map().GetString("Message"), "Invalid Username or password!");
  Answer unknown = Call("login/do", R"({"UserName":"zed","Password":"bad"})", "");
  EXPECT_EQ(toolkit::ToString(unknown.json), "Invalid Username or password!");

  // Logged in on both logins at once.
  const std::string account = Session("norvex", kAdminPassword);
  Answer in = Call("login/do", R"({"username":"ana","password":"pw-ana"})", account);
  ASSERT_EQ(in.status, 200) << in.body;
  const Value valid = in.Map().Get("Valid");
  ASSERT_TRUE(valid.AsBool() && *valid.AsBool()) << in.body;
  std::string cookie = NewCookie(in);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(toolkit::ToString(SessionValue(cookie, "username")), "ana");
  const Value roles = SessionValue(cookie, "roles");
  ASSERT_TRUE(roles.AsList());
  EXPECT_EQ(roles.AsList()->size(), 1u);
  EXPECT_EQ(EditionDocs("SysUsersLog").size(), 1u);
  // The login page.
  Answer page = Call("login/default", "", "", "GET");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"role-form\""), std::string::npos);

  wendle::SessionTable().Set(cookie, "sessionid", Value("kept-id"));
  Answer out = Call("logout/do", "", cookie);
  EXPECT_EQ(out.status, 307);
  EXPECT_TRUE(SessionValue(cookie, "userid").IsNil());
  EXPECT_TRUE(SessionValue(cookie, "username").IsNil());
  EXPECT_TRUE(SessionValue(cookie, "usermodel").IsNil());
  // Both editions end the session: nothing of it is left to sign in with.
  EXPECT_EQ(out.location, Is2016() ? "/login/default" : "/live/login/default");
  EXPECT_TRUE(SessionValue(cookie, "roles").IsNil());
  EXPECT_TRUE(SessionValue(cookie, "sessionid").IsNil());
}

// ---- the session gate of the edition ----

TEST_P(SharedAccounts, RouteWithoutSessionGoesToTheEditionsLoginTarget) {
  const std::string cookie = toolkit::RandomString(32);
  wendle::SessionTable().Set(cookie, "sessionid", Value("expired-or-unknown"));
  Answer a = Call("acluser/getlisttopmenu", "", cookie);
  EXPECT_EQ(a.status, 307);
  EXPECT_EQ(a.location, Is2016() ? "/acluser/default" : "/live/acluser/default");
  EXPECT_EQ(toolkit::ToString(SessionValue(cookie, "sessionid")), "");
  EXPECT_TRUE(Logs("/" + edition_ + "/acluser/getlisttopmenu").empty());
}

}  // namespace
}  // namespace accounts2016
