// The user-administration routes under each edition's profile. One route
// table serves both runs: every body is shared, and what differs between the
// editions is read from the profile (the live run uses the fixture's live
// profile, whose user-administration switches are the live defaults).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "2016/controllers/aclsysadmin.h"
#include "2016/webext/profile.h"
#include "2016/webext/usercopies.h"
#include "acl/acl.h"
#include "config/config.h"
#include "edition/routes/access.h"
#include "edition/routes/userhooks.h"
#include "holdra/query.h"
#include "routefixture.h"
#include "smtp_fixture.h"
#include "toolkit/convert.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The two base URLs differ on purpose, so a mailed link shows where its base came from. SetUp puts
// kLiveUrl on the base object in the live run, while kOldUrl is written to the configuration
// files.
constexpr const char* kLiveUrl = "http://live.example.test";
constexpr const char* kOldUrl = "http://old.example.test";

// The test parameter. The name is also the edition segment expected in mailed links and the suffix
// of the test's name.
struct Edition {
  const char* name;  // "live" or "2016"
};

// Returns s as a complete JSON string, quotes and escapes included, for splicing ids into
// hand-written bodies. Callers add no quotes of their own: Q of pat gives "pat" with its quotes.
std::string Q(const std::string& s) { return toolkit::JsonString(Value(s)); }

// A copy function for the hook in these tests: the user's id, login id and
// address into "acl_users" of the edition database (never the password).
toolkit::Error CopyForTest(const edition::BaseController& base, const acl::User& u) {
  // The query comes from whatever connection the given base holds, so the base passed to the hook
  // decides which database gets the copy.
  auto q = base.Ctx.Connection->NewQuery();
  q->SetConfig("multiexec", Value(true))->From("acl_users")->Save();
  // The row keeps the user's own _id, so a copy can be looked up by that id and a later save of
  // the same user lands on the same row. The error is held until the query is closed, so a failed
  // save still releases it.
  toolkit::Error e = q->Exec(M{{"data", Value(M{{"_id", u.ID},
                                                {"loginid", u.LoginID},
                                                {"email", u.Email}})}});
  q->Close();
  return e;
}

// Each test runs once per Edition. The mail server and attachment file are shared by the whole
// suite, while databases, routes, users and sessions are built anew for each test. Nothing here
// empties the server's message list between tests, so a test has to compare against a count it
// took itself.
class UserAdmin : public testsupport::RouteTest, public ::testing::WithParamInterface<Edition> {
 protected:
  static void SetUpTestSuite() {
    smtp_ = new mailtest::SmtpServer();
    ASSERT_TRUE(smtp_->Start(mailtest::ServerOptions())) << smtp_->Error();
    // The new-user test expects this file name on the mail's attachment, so the two must change
    // together.
    attachment_ = smtp_->Dir() + "/starter-pack.pdf";
    std::ofstream(attachment_) << "%PDF-1.4 starter pack\n";
  }
  static void TearDownTestSuite() {
    delete smtp_;
    smtp_ = nullptr;
  }

  // The name is a plain character pointer; wrapping it in std::string makes this compare the text
  // and not the addresses.
  bool Old() const { return std::string(GetParam().name) == "2016"; }

  void SetUp() override {
    StoreTest::SetUp();
    // The 2016 edition's own database (its action log and its copies).
    oldDb_ = std::make_unique<holdra::mongo::testing::TestDatabase>("embedded");
    auto made = holdra::NewConnection("mongo", oldDb_->Info());
    ASSERT_FALSE(made.err) << made.err.Text();
    oldConn_ = made.value;
    // The error value tests true on failure, so ASSERT_FALSE stops the set-up when the connection
    // cannot be opened.
    ASSERT_FALSE(oldConn_->Connect());
    if (Old()) {
      // The prefix matters beyond routing: the 2016 action log stores prefix plus route as its
      // reference, for example /2016/aclsysadmin/getdatauser, and the no-session test filters on
      // that.
      StartEditionRoutes(ed2016::Profile(), oldConn_, "/2016/aclsysadmin/");
    } else {
      StartRoutes(nullptr, "/live/aclsysadmin/");
      // Only the live run needs this, because the 2016 edition takes the URL for its links from
      // its configuration file.
      base_->AppUrl = kLiveUrl;
    }
    // Set on the shared base, which the controller registered next also holds. A test can
    // therefore still change it later, as the empty-attachment test does.
    base_->Attachemail = attachment_;
    // A fatal failure inside a called function only leaves that function. This wrapper makes it
    // end SetUp as well, so no test body runs without its routes.
    ASSERT_NO_FATAL_FAILURE(
        Register(std::make_shared<ed2016::AclSysAdminController>(base_), AppConfig()));
    WriteConfig(kOldUrl);

    MakeUser("chief", "pw-chief", true, "chief@example.test");
    // A copy of the profile names chief as the default administrator, leaving profile_ itself as
    // the edition defines it. The account has to exist before the administrators are provisioned,
    // so chief is created first.
    edition::EditionProfile admins = profile_;
    admins.DefaultAdminLogin = "chief";
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(admins));
    admin_ = Session("chief", "pw-chief");
    // pat is created after provisioning and is never named as an administrator, which makes user_
    // the valid but unprivileged session that the guarded routes must refuse.
    MakeUser("pat", "pw-pat", true, "pat@example.test");
    user_ = Session("pat", "pw-pat");
  }

  void TearDown() override {
    // Hooks are registered through free functions and not on the fixture, so they would outlive
    // the test. The one in the new-user test holds a reference to a local vector that is gone once
    // the test body returns, so it must be removed before another user is saved.
    for (std::size_t id : hooks_) edition::routes::RemoveUserHook(id);
    for (const char* e : {"live", "2016"}) std::filesystem::remove(config::ConfigPath(e));
    RouteTest::TearDown();
    // TearDown also runs when SetUp stopped early, so the connection may still be null. It is
    // closed and released before the database it points to.
    if (oldConn_) oldConn_->Close();
    oldConn_.reset();
    oldDb_.reset();
  }

  // The configuration files of both editions beside the test program: mail
  // settings and, for the 2016 edition, the application URL.
  void WriteConfig(const std::string& appurl, int smtpPort = 0) {
    // Both editions get the same file, so callers need not care which run they are in. A smtpPort
    // of 0 stands for the running test server's port; another value sends the mail elsewhere.
    for (const char* e : {"live", "2016"}) {
      const std::filesystem::path conf = config::ConfigPath(e);
      std::filesystem::create_directories(conf.parent_path());
      std::ofstream(conf) << "appurl=" << appurl << "\nappstatus=TEST\nsmtpaddress=127.0.0.1\n"
                          << "smtpport=" << (smtpPort ? smtpPort : smtp_->Port())
                          << "\nsendermail=noreply@example.test\nsendername=OCIR\n";
    }
  }

  std::string LoginPage() const { return Old() ? "/acluser/default" : "/live/acluser/default"; }
  std::string AppUrl() const { return Old() ? kOldUrl : kLiveUrl; }

  static std::size_t MailCount() { return smtp_->Messages().size(); }
  // Waits for the first message that arrives after count was taken: with a count of 3 it returns
  // index 3, the fourth message. It tries 200 times at 50 ms, about ten seconds in all. Take the
  // count before the call that sends the mail, or the message may already be included and the wait
  // runs out.
  static mailtest::Received MailAfter(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      auto msgs = smtp_->Messages();
      if (msgs.size() > count) return msgs[count];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // This failure does not stop the caller, which goes on with an empty message, so its later
    // checks may fail too.
    ADD_FAILURE() << "no mail arrived";
    return {};
  }
  // The application URL, edition, user id and token of the link in a mail.
  static std::vector<std::string> LinkOf(const std::string& html) {
    std::smatch m;
    // The first group gives back as much as needed for the last path segment before acluser to
    // become the second, so a link of base/2016/acluser/confirmreset splits into base and 2016.
    // The id and the token must each have at least one character, so a link without a token counts
    // as no link.
    std::regex re("<a href='([^']*)/([a-z0-9]+)/acluser/confirmreset\\?1=([^&']+)&2=([^']+)'>Click</a>");
    if (!std::regex_search(html, m, re)) {
      ADD_FAILURE() << "no link in: " << html.substr(0, 300);
      // Four empty strings keep the callers' indexing of the result valid after this non-fatal
      // failure.
      return {"", "", "", ""};
    }
    return {m[1].str(), m[2].str(), m[3].str(), m[4].str()};
  }

  // Reads the 2016 database directly through the document store session, not through the routes.
  // An empty filter returns the whole collection. A failed find gives an empty vector, the same as
  // no match.
  std::vector<M> OldDocs(const std::string& coll, const M& filter = M()) {
    auto s = std::dynamic_pointer_cast<holdra::mongo::Connection>(oldConn_)->SharedSession();
    docstore::FindOptions def;
    def.filter = filter;
    auto cur = s->Find(oldDb_->Database(), coll, def);
    std::vector<M> out;
    if (cur.err) return out;
    M d;
    while (cur.value->Next(d)) out.push_back(d);
    cur.value->Close();
    return out;
  }

  std::size_t UserCount() { return Docs("acl_users").size(); }
  // Gives a nil map when no user has the login id, which is what the IsNil checks rely on. If
  // several users matched, only the first would be returned.
  M UserByLogin(const std::string& login) {
    auto docs = Docs("acl_users", M{{"loginid", login}});
    return docs.empty() ? M() : docs.front();
  }

  static mailtest::SmtpServer* smtp_;
  static std::string attachment_;
  std::unique_ptr<holdra::mongo::testing::TestDatabase> oldDb_;
  std::shared_ptr<holdra::IConnection> oldConn_;
  std::string admin_;
  std::vector<std::size_t> hooks_;
};

mailtest::SmtpServer* UserAdmin::smtp_ = nullptr;
std::string UserAdmin::attachment_;

// One route that only an administrator may use, with a request body and the message its refusal
// must carry. An empty body tells the test to build one around a user id.
struct Guarded {
  const char* route;
  std::string body;
  const char* message;
};

// The bodies are meant to be complete enough to act on, so a refusal comes from the access check
// and not from a missing field. The login id sneaky appears nowhere else, so finding it in the
// store would prove that a refused save went through.
const std::vector<Guarded>& GuardedRoutes() {
  static const std::vector<Guarded> routes = {
      {"savedatauser", R"({"fullname":"X","email":"x@example.test","loginid":"sneaky","enable":true})",
       "Save data user"},
      {"deletedatauser", "", "Delete data user"},  // body filled with pat's id
      {"resetpasswordbyadmin", R"({"loginid":"pat","email":"a@example.test","baseurl":"x"})",
       "Reset user password"},
      {"getdatauser", "{}", "Get data user"},
      {"getdataaccess", "{}", "Get data access"},
      {"getdatagroup", "{}", "Get data group"},
      {"getdatasession", "{}", "Get data session login"},
  };
  return routes;
}

// ---- the checks ----

TEST_P(UserAdmin, NonAdministratorGetsTheFirstEnvelopeAndNothingChanges) {
  const std::string patId = UserByLogin("pat").GetString("_id");
  const std::size_t users = UserCount();
  const std::size_t mails = MailCount();
  for (const Guarded& g : GuardedRoutes()) {
    SCOPED_TRACE(g.route);
    // pat's real id is used here, so a deletion that slipped past the check would really remove
    // the user and be noticed below.
    const std::string body = g.body.empty() ? "{\"userid\":" + Q(patId) + "}" : g.body;
    Answer a = Call(g.route, body, user_);
    // The refusal is not an HTTP error: the status stays 200 and the envelope carries the error
    // flag, the route's message and nil Data.
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(a.IsError());
    EXPECT_EQ(a.Message(), g.message);
    EXPECT_EQ(a.Map().GetString("Action"), "Get Data");
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  }
  EXPECT_EQ(UserCount(), users);
  EXPECT_FALSE(UserByLogin("pat").IsNil());
  EXPECT_TRUE(UserByLogin("sneaky").IsNil());
  // A mail could still arrive shortly after the answer, so the count is compared only after a
  // short wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(MailCount(), mails);
}

TEST_P(UserAdmin, WithoutSessionLiveRedirectsAnd2016AnswersTheFirstEnvelope) {
  const std::size_t users = UserCount();
  for (const Guarded& g : GuardedRoutes()) {
    SCOPED_TRACE(g.route);
    Answer a = Call(g.route, g.body.empty() ? R"({"userid":"x"})" : g.body, "");
    // The same missing session has two outcomes: the 2016 edition answers with the error envelope
    // and no redirect, the live one sends the caller to its login page.
    if (Old()) {
      EXPECT_EQ(a.status, 200) << a.body;
      EXPECT_EQ(a.location, "");
      EXPECT_TRUE(a.IsError());
      EXPECT_EQ(a.Message(), g.message);
      // The action log (the 2016 database) shows the same envelope.
      auto logs = OldDocs("acl_logs", M{{"reference", std::string("/2016/aclsysadmin/") + g.route}});
      // The database is new for this test and each guarded route is called once, so exactly one
      // log entry may carry this reference.
      ASSERT_EQ(logs.size(), 1u);
      // The text must be found at index 1, right after a single leading character, so the error
      // flag and the message are the first fields of the logged envelope.
      EXPECT_EQ(logs[0].GetString("description").find(
                    std::string("\"iserror\":true,\"message\":\"") + g.message + "\""),
                0u + 1)
          << logs[0].GetString("description");
    } else {
      EXPECT_EQ(a.status, 307);
      EXPECT_EQ(a.location, LoginPage());
    }
  }
  EXPECT_EQ(UserCount(), users);
  // Tabs and the access check run the base's session gate in both editions.
  for (const char* r : {"getlisttab", "isauthenticate"}) {
    Answer a = Call(r, "{}", "");
    EXPECT_EQ(a.status, 307) << r;
    EXPECT_EQ(a.location, LoginPage()) << r;
  }
}

TEST_P(UserAdmin, TabsAndAccessCheck) {
  Answer tabs = Call("getlisttab", "{}", admin_);
  ASSERT_FALSE(tabs.IsError()) << tabs.body;
  const toolkit::Value data = tabs.Map().Get("Data");
  const List* l = data.AsList();
  ASSERT_TRUE(l);
  ASSERT_EQ(l->size(), 4u);
  EXPECT_EQ(l->at(0).ToMap().GetString("url"), "user");
  // A user without rights gets an empty list as a success, not an error.
  Answer none = Call("getlisttab", "{}", user_);
  EXPECT_FALSE(none.IsError());
  EXPECT_EQ(toolkit::JsonString(none.Map().Get("Data")), "[]");

  struct Case {
    std::string cookie, accessid;
    bool want;
  };
  // Covers a granted entry, an entry that does not exist and an entry the user lacks. The last two
  // both answer false without raising the error flag.
  for (const Case& c : std::vector<Case>{{admin_, "sysadmin-user", true},
                                         {admin_, "no-such-entry", false},
                                         {user_, "sysadmin-user", false}}) {
    Answer a = Call("isauthenticate", "{\"accessid\":" + Q(c.accessid) + "}", c.cookie);
    EXPECT_FALSE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message(), "ACL has Access check");
    const toolkit::Value got = a.Map().Get("Data");
    const bool* b = got.AsBool();
    // AsBool gives a pointer that is null for any other kind of value, so it is checked before it
    // is read.
    ASSERT_TRUE(b) << a.body;
    EXPECT_EQ(*b, c.want) << c.accessid;
  }
  // A lone bracket is not valid JSON, so this must fail while reading the payload and never reach
  // an access answer.
  Answer bad = Call("isauthenticate", "[", admin_);
  EXPECT_TRUE(bad.IsError());
  EXPECT_NE(bad.Message(), "ACL has Access check");
}

// ---- saving users ----

TEST_P(UserAdmin, NewUserIsStoredMailedAndHooked) {
  std::vector<std::string> saved;
  hooks_.push_back(edition::routes::AddUserHook(
      {[&saved](const acl::User& u) { saved.push_back(u.ID); }, nullptr}));
  const std::size_t before = MailCount();
  // When both are sent, bankid wins over loginid: the user is stored as B123 and no user named
  // ignored appears. The mixed-case address is there to show that it is stored and mailed in lower
  // case.
  Answer a = Call("savedatauser",
                  R"({"fullname":"New One","email":"New.One@Example.TEST","loginid":"ignored",)"
                  R"("bankid":"B123","enable":true,"groups":["USERS","G2"]})",
                  admin_);
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "Save data user");
  M u = UserByLogin("B123");
  ASSERT_FALSE(u.IsNil());
  EXPECT_TRUE(UserByLogin("ignored").IsNil());
  EXPECT_EQ(u.GetString("email"), "new.one@example.test");
  // The body has no userid, so this id was generated by the save; it must be 32 characters long.
  EXPECT_EQ(u.GetString("_id").size(), 32u);
  EXPECT_EQ(toolkit::JsonString(u.Get("groups")), R"(["USERS","G2"])");
  // Comparing the whole vector shows that the hook ran exactly once and was given the id that was
  // stored.
  EXPECT_EQ(saved, std::vector<std::string>{u.GetString("_id")});

  mailtest::Received mail = MailAfter(before);
  EXPECT_EQ(mail.rcpt, std::vector<std::string>{"new.one@example.test"});
  // Both configuration files say TEST, yet only the live subject carries the status in brackets.
  EXPECT_EQ(mail.One("Subject"),
            Old() ? "Welcome to OCIR Varden" : "Welcome to OCIR Varden [ TEST ]");
  auto link = LinkOf(mail.html);
  EXPECT_EQ(link[0], AppUrl());
  EXPECT_EQ(link[1], GetParam().name);
  EXPECT_EQ(link[2], u.GetString("_id"));
  ASSERT_EQ(mail.attachments.size(), 1u);
  EXPECT_EQ(mail.attachments[0].fileName, "starter-pack.pdf");

  // A second creation of the login id is refused and mails nothing.
  const std::size_t mails = MailCount();
  Answer again = Call("savedatauser",
                      R"({"fullname":"Twin","email":"twin@example.test","loginid":"B123"})", admin_);
  EXPECT_TRUE(again.IsError());
  EXPECT_EQ(again.Message(), "110. save user found : User is exist");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(MailCount(), mails);
  // Still one entry, so the refused save did not run the hook either.
  EXPECT_EQ(saved.size(), 1u);
}

TEST_P(UserAdmin, SaveRefusalsAndEdits) {
  const std::string patId = UserByLogin("pat").GetString("_id");
  const std::string blank = "110. save user found : Data loginid, fullname, email cannot blank";
  struct Case {
    std::string body, message;
  };
  // The first three bodies each leave out one required field. The fourth names a user that does
  // not exist, and the fifth is a creation with a login id already taken.
  const std::vector<Case> cases = {
      {R"({"email":"a@example.test","loginid":"nofullname"})", blank},
      {R"({"fullname":"A","loginid":"noemail"})", blank},
      {R"({"fullname":"A","email":"a@example.test"})", blank},
      {R"({"userid":"no-such-user","fullname":"A"})", "109. get user by id found : "},
      {R"({"fullname":"A","email":"new@example.test","loginid":"pat"})",
       "110. save user found : User is exist"},
  };
  const std::size_t users = UserCount();
  for (const Case& c : cases) {
    Answer a = Call("savedatauser", c.body, admin_);
    EXPECT_TRUE(a.IsError()) << c.body;
    // Only the start of the message is compared, because the 109 case is followed by the text of
    // the lookup error.
    EXPECT_EQ(a.Message().substr(0, c.message.size()), c.message) << c.body;
  }
  Answer bad = Call("savedatauser", "nope", admin_);
  // rfind with position 0 tests for a prefix: it returns 0 only when the message begins with this
  // text.
  EXPECT_EQ(bad.Message().rfind("get payload found : ", 0), 0u) << bad.body;
  EXPECT_EQ(UserCount(), users);

  // An edit without "email" keeps address and login id, even with "loginid".
  Answer edit = Call("savedatauser",
                     "{\"userid\":" + Q(patId) + R"(,"fullname":"Pat Renamed","loginid":"patnew"})",
                     admin_);
  ASSERT_FALSE(edit.IsError()) << edit.body;
  M pat = Doc("acl_users", patId);
  EXPECT_EQ(pat.GetString("fullname"), "Pat Renamed");
  EXPECT_EQ(pat.GetString("loginid"), "pat");
  EXPECT_EQ(pat.GetString("email"), "pat@example.test");
  EXPECT_FALSE(pat.GetString("password").empty());  // never changed here
}

TEST_P(UserAdmin, WrongKindsOfEnableAndGroups) {
  const std::string patId = UserByLogin("pat").GetString("_id");
  // Gives groups and enable known values first, so the checks below can tell a refused write from
  // an applied one. Fullname is left out and stays pat.
  Call("savedatauser", "{\"userid\":" + Q(patId) + R"(,"groups":["USERS"],"enable":true})", admin_);
  for (const char* extra : {R"("enable":"yes")", R"("groups":"USERS")", R"("enable":null)"}) {
    Answer a = Call("savedatauser", "{\"userid\":" + Q(patId) + ",\"fullname\":\"Changed\"," +
                                        extra + "}",
                    admin_);
    M pat = Doc("acl_users", patId);
    if (Old()) {
      // Refused, nothing written.
      EXPECT_TRUE(a.IsError()) << extra;
      EXPECT_EQ(a.Message().rfind("110. save user found : ", 0), 0u) << a.body;
      // The request also carried a valid new fullname. Finding the old one shows that one wrong
      // field refuses the whole save, not just that field.
      EXPECT_EQ(pat.GetString("fullname"), "pat");
      EXPECT_EQ(toolkit::JsonString(pat.Get("groups")), R"(["USERS"])");
      EXPECT_EQ(*pat.Get("enable").AsBool(), true);
    } else {
      // Live: such an "enable" counts as false, such "groups" as none.
      EXPECT_FALSE(a.IsError()) << a.body;
      EXPECT_EQ(pat.GetString("fullname"), "Changed");
      // The live save went through, so the record now reads Changed and may have lost its groups
      // or its enable flag. It is put back so that the next value starts from the same state.
      Call("savedatauser", "{\"userid\":" + Q(patId) +
                               R"(,"fullname":"pat","groups":["USERS"],"enable":true})",
           admin_);
    }
  }
}

// Twenty creations of one login id at once make one user; every other
// answer is the refusal.
TEST_P(UserAdmin, ParallelCreationsOfOneLoginIdMakeOneUser) {
  constexpr int kCalls = 20;
  // The vector has its full size before any thread starts and each thread writes only its own
  // slot, so the answers need no lock.
  std::vector<Answer> answers(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    // The index is captured by value, since the loop goes on changing i while the threads run.
    calls.emplace_back([&, i] {
      // The addresses differ from call to call (twin0, twin1 and so on), so the login id is the
      // only thing the creations can collide on.
      answers[std::size_t(i)] =
          Call("savedatauser",
               R"({"fullname":"Twin","email":"twin)" + std::to_string(i) + R"(@example.test","loginid":"twin"})",
               admin_);
    });
  }
  for (std::thread& t : calls) t.join();
  int saved = 0, refused = 0;
  for (const Answer& a : answers) {
    if (!a.IsError()) ++saved;
    if (a.Message() == "110. save user found : User is exist") ++refused;
  }
  // One success and 19 refusals add up to the 20 calls, which leaves no room for a call that
  // failed in some other way.
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(refused, kCalls - 1);
  EXPECT_EQ(Docs("acl_users", M{{"loginid", "twin"}}).size(), 1u);
}

// The shipped settings leave "attachemail" empty: the welcome mail goes
// without an attachment rather than failing.
TEST_P(UserAdmin, AnEmptyAttachmentSettingMailsWithoutAnAttachment) {
  base_->Attachemail = "";
  const std::size_t before = MailCount();
  Answer a = Call("savedatauser", R"({"fullname":"Plain","email":"plain@example.test","loginid":"plain"})",
                  admin_);
  EXPECT_FALSE(a.IsError()) << a.body;
  mailtest::Received mail = MailAfter(before);
  EXPECT_EQ(mail.rcpt, std::vector<std::string>{"plain@example.test"});
  EXPECT_TRUE(mail.attachments.empty());
}

// The user is saved whether or not the welcome mail goes out: a success that
// says the mail was not sent.
TEST_P(UserAdmin, FailedWelcomeMailLeavesTheUserSaved) {
  // Points the mail settings at a port other than the test server's, so sending fails. Rewriting
  // the file after SetUp is enough, which shows that both editions read these settings when they
  // send.
  WriteConfig(kOldUrl, mailtest::FreePort());
  Answer a = Call("savedatauser", R"({"fullname":"No Mail","email":"nomail@example.test","loginid":"nomail"})",
                  admin_);
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message().rfind("Save data user; the welcome mail was not sent: ", 0), 0u) << a.body;
  // The message must be longer than the fixed text, so a reason has to follow it.
  EXPECT_GT(a.Message().size(), std::string("Save data user; the welcome mail was not sent: ").size());
  EXPECT_FALSE(UserByLogin("nomail").IsNil());
}

// ---- the copy of users in the 2016 database ----

TEST_P(UserAdmin, UsersSavedOrDeletedOnEitherEditionReachThe2016Copy) {
  // The 2016 edition's base over its own database, as its start-up makes it.
  auto oldBase = std::make_shared<edition::BaseController>(ed2016::Profile());
  // CopyForTest takes its query from this connection, so it has to be set before the hook can run.
  // In the live run it is also what sends the copy to the 2016 database and not to the live store.
  oldBase->Ctx.Connection = oldConn_;
  // The id goes into hooks_ so that TearDown removes the hook before the 2016 connection is
  // closed.
  hooks_.push_back(ed2016::HookUserCopies(oldBase, CopyForTest));

  Answer a = Call("savedatauser",
                  R"({"fullname":"Copied","email":"copied@example.test","loginid":"copied"})", admin_);
  ASSERT_FALSE(a.IsError()) << a.body;
  const std::string id = UserByLogin("copied").GetString("_id");
  auto copies = OldDocs("acl_users", M{{"_id", id}});
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].GetString("loginid"), "copied");
  EXPECT_FALSE(copies[0].Has("password"));

  // An edit keeps the copy in step.
  ASSERT_FALSE(Call("savedatauser", "{\"userid\":" + Q(id) +
                                        R"(,"email":"moved@example.test","loginid":"copied"})",
                    admin_)
                   .IsError());
  EXPECT_EQ(OldDocs("acl_users", M{{"_id", id}})[0].GetString("email"), "moved@example.test");

  // A refused save copies nothing.
  Call("savedatauser", R"({"fullname":"Dup","email":"dup@example.test","loginid":"copied"})", admin_);
  // Counts the whole collection and not one id, so a copy written under a new id would be noticed
  // as well.
  EXPECT_EQ(OldDocs("acl_users").size(), 1u);

  Answer del = Call("deletedatauser", "{\"userid\":" + Q(id) + "}", admin_);
  ASSERT_FALSE(del.IsError()) << del.body;
  EXPECT_TRUE(OldDocs("acl_users", M{{"_id", id}}).empty());
}

// ---- deleting, resetting, lists ----

TEST_P(UserAdmin, DeleteDataUser) {
  // A missing userid and an empty one are refused with the same message.
  for (const char* body : {"{}", R"({"userid":""})"}) {
    Answer a = Call("deletedatauser", body, admin_);
    EXPECT_TRUE(a.IsError());
    EXPECT_EQ(a.Message(), "User ID not found") << body;
  }
  const std::string patId = UserByLogin("pat").GetString("_id");
  Answer a = Call("deletedatauser", "{\"userid\":" + Q(patId) + "}", admin_);
  EXPECT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "Delete data user");
  EXPECT_TRUE(UserByLogin("pat").IsNil());
}

TEST_P(UserAdmin, ResetPasswordByAdmin) {
  const std::string patId = UserByLogin("pat").GetString("_id");
  // Without "baseurl": 2016 needs only "email", live needs both.
  std::size_t before = MailCount();
  Answer a = Call("resetpasswordbyadmin", R"({"loginid":"pat","email":"evil@attacker.test"})", admin_);
  // The live run's first request is refused and sends no mail, so the count taken above still
  // points at the mail of the second request. The 2016 run has already succeeded and skips this
  // block.
  if (!Old()) {
    EXPECT_TRUE(a.IsError());
    EXPECT_EQ(a.Message(), "Reset user password, Found : Data is not completed");
    a = Call("resetpasswordbyadmin",
             R"({"loginid":"pat","email":"evil@attacker.test","baseurl":"http://ignored"})", admin_);
  }
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "Reset user password");
  mailtest::Received mail = MailAfter(before);
  // Both editions mail the account's stored address, never the payload's.
  EXPECT_EQ(mail.rcpt, std::vector<std::string>{"pat@example.test"});
  auto link = LinkOf(mail.html);
  EXPECT_EQ(link[0], AppUrl());
  EXPECT_EQ(link[1], GetParam().name);
  EXPECT_EQ(link[2], patId);

  // 2016 reads "appurl" at every link; live keeps the one of start-up.
  WriteConfig("http://moved.example.test");
  // The first reset mail has raised the count, so it is taken again; with the old value MailAfter
  // would return the earlier mail and its old link.
  before = MailCount();
  ASSERT_FALSE(Call("resetpasswordbyadmin",
                    R"({"loginid":"pat","email":"pat@example.test","baseurl":"x"})", admin_)
                   .IsError());
  EXPECT_EQ(LinkOf(MailAfter(before).html)[0], Old() ? "http://moved.example.test" : kLiveUrl);

  // Without an email the request is incomplete in both editions, so one expectation serves both
  // runs.
  Answer none = Call("resetpasswordbyadmin", R"({"loginid":"pat"})", admin_);
  EXPECT_EQ(none.Message(), "Reset user password, Found : Data is not completed");
  Answer unknown = Call("resetpasswordbyadmin",
                        R"({"loginid":"nobody","email":"x@example.test","baseurl":"x"})", admin_);
  EXPECT_TRUE(unknown.IsError());
  EXPECT_EQ(unknown.Message().rfind("Reset user password, Found : ", 0), 0u);
  // Together with the prefix check above, this requires some reason to follow the fixed text.
  EXPECT_NE(unknown.Message(), "Reset user password, Found : ");
}

TEST_P(UserAdmin, ListsHideSecrets) {
  Answer all = Call("getdatauser", "{}", admin_);
  ASSERT_FALSE(all.IsError()) << all.body;
  // The store is new for each test, so the total is just chief and pat.
  EXPECT_EQ(all.Map().GetInt("Total"), 2);
  for (const Value& r : all.Map().Get("Data").AsList()->items()) {
    EXPECT_FALSE(r.ToMap().Has("password"));
    EXPECT_FALSE(r.ToMap().GetString("loginid").empty());
  }
  const std::string patId = UserByLogin("pat").GetString("_id");
  Answer one = Call("getdatauser", "{\"userid\":" + Q(patId) + "}", admin_);
  ASSERT_EQ(one.Map().GetInt("Total"), 1);
  // An empty userid is not the same as none: leaving it out lists everyone, while an empty one
  // matches nobody and succeeds with an empty list.
  Answer empty = Call("getdatauser", R"({"userid":""})", admin_);
  EXPECT_FALSE(empty.IsError());
  EXPECT_EQ(empty.Map().GetInt("Total"), 0);
  EXPECT_EQ(toolkit::JsonString(empty.Map().Get("Data")), "[]");
  Answer bad = Call("getdatauser", "", admin_);
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.Message().rfind("get payload found : ", 0), 0u) << bad.body;

  Answer sessions = Call("getdatasession", "{}", admin_);
  ASSERT_FALSE(sessions.IsError());
  // SetUp opened one session for chief and one for pat, so at least two must be listed.
  EXPECT_GE(sessions.Map().GetInt("Total"), 2);
  for (const Value& r : sessions.Map().Get("Data").AsList()->items()) {
    // The session's identifier must not appear in a row under either field name.
    EXPECT_FALSE(r.ToMap().Has("_id"));
    EXPECT_FALSE(r.ToMap().Has("id"));
  }
  Answer groups = Call("getdatagroup", "{}", admin_);
  ASSERT_FALSE(groups.IsError());
  EXPECT_EQ(groups.Map().GetInt("Total"), 1);
  Answer access = Call("getdataaccess", "{}", admin_);
  ASSERT_FALSE(access.IsError());
  EXPECT_EQ(access.Map().GetInt("Total"), 4);
}

// The generator names the runs edlive and ed2016 in place of bare indexes, so a single edition can
// be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Editions, UserAdmin, ::testing::Values(Edition{"live"}, Edition{"2016"}),
                         [](const auto& info) { return std::string("ed") + info.param.name; });

}  // namespace
