#include "edition/wiring/wiring.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "acl/testing_store.h"
#include "toolkit/bytes.h"
#include "wendle/wendle.h"

namespace edition {
namespace {

using toolkit::M;
using toolkit::Value;

struct PingController {
  explicit PingController(std::shared_ptr<BaseController> b) : base(std::move(b)) {}
  Value Default(wendle::WebContext&) { return Value(base->Path); }
  WENDLE_CONTROLLER(PingController, WENDLE_ROUTE(Default))
  std::shared_ptr<BaseController> base;
};

struct PongController {
  explicit PongController(std::shared_ptr<BaseController> b) : base(std::move(b)) {}
  Value Default(wendle::WebContext&) { return Value(base->Path); }
  WENDLE_CONTROLLER(PongController, WENDLE_ROUTE(Default))
  std::shared_ptr<BaseController> base;
};

// Profiles live as long as the process: the registry keeps the applications.
const EditionProfile& WiringProfile(const std::string& name, bool extended) {
  static std::map<std::string, EditionProfile> profiles;
  EditionProfile& p = profiles[name];
  p.Name = name;
  p.ConnectTimeoutSeconds = 10;
  p.ExtendedBaseSettings = extended;
  p.LoginRedirect = "/" + name + "/acluser/default";
  return p;
}

config::ConfigMap Config(std::initializer_list<std::pair<std::string, std::string>> kv) {
  config::ConfigMap cfg;
  for (const auto& [k, v] : kv) cfg.Set(k, v);
  return cfg;
}

class WiringTest : public acl::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "wiring-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    StoreTest::TearDown();
  }
  std::string dir_;
};

TEST_F(WiringTest, DefaultAdministratorComesOnlyFromTheSetting) {
  const EditionProfile& profile = WiringProfile("live", true);
  struct Case {
    const char* name;
    config::ConfigMap cfg;
  };
  for (const Case& c : std::vector<Case>{
           {"no setting", Config({{"host", "x"}})},
           {"empty setting", Config({{"defaultuserpassword", ""}})},
       }) {
    ::testing::internal::CaptureStdout();
    toolkit::Error e = PrepareDefaultUser(profile, c.cfg);
    std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(e) << c.name;
    EXPECT_NE(e.Text().find("defaultuserpassword"), std::string::npos) << e.Text();
    EXPECT_EQ(out, "") << c.name;
    EXPECT_TRUE(Docs("acl_users").empty()) << c.name;
  }

  ::testing::internal::CaptureStdout();
  ASSERT_FALSE(PrepareDefaultUser(profile, Config({{"defaultuserpassword", "Adm1n-from-conf"}})));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Default user \"norvex\" with standard password has been created\n");
  auto users = Docs("acl_users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].GetString("loginid"), "norvex");
  EXPECT_EQ(users[0].GetString("fullname"), "norvex");
  EXPECT_EQ(users[0].GetString("_id").size(), 32u);
  EXPECT_TRUE(*users[0].Get("enable").AsBool());
  EXPECT_EQ(users[0].GetString("password").find("Adm1n-from-conf"), std::string::npos);
  auto s = acl::Login("norvex", "Adm1n-from-conf");
  EXPECT_FALSE(s.err) << s.err.Text();

  // A later start leaves the account as it is, whatever the setting says now.
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(PrepareDefaultUser(profile, Config({{"defaultuserpassword", "other"}})));
  EXPECT_FALSE(PrepareDefaultUser(profile, Config({})));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Docs("acl_users").size(), 1u);
  EXPECT_TRUE(acl::Login("norvex", "other").err);
  EXPECT_FALSE(acl::Login("norvex", "Adm1n-from-conf").err);
}

// A database address with credentials in the settings file: the line the
// profile prints as it prepares a connection, and the failure, name the
// place but never the password.
TEST_F(WiringTest, PrintedConnectionSettingsMaskTheHostsPassword) {
  static EditionProfile profile = WiringProfile("wiringmask", false);
  profile.PrintConnectionSettings = true;
  profile.ConnectTimeoutSeconds = 1;
  const std::string path = config::ConfigPath(profile.Name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  struct Case {
    std::string host, shown;
  };
  const std::vector<Case> cases = {
      {"mongodb://ocir:S3cret=pw@127.0.0.1:1/ocir?authSource=admin",
       "mongodb://ocir:***@127.0.0.1:1/ocir?authSource=admin"},
      {"mongodb://ocir:S3cret/p@w@127.0.0.1:1/ocir", "mongodb://ocir:***@127.0.0.1:1/ocir"},
      {"127.0.0.1:1", "127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::ofstream(path, std::ios::trunc) << "host=" << c.host << "\ndatabase=ocir\n";
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    auto conn = PrepareConnection(profile);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (conn.value) conn.value->Close();
    EXPECT_EQ(out.rfind("wiringmask=" + c.shown + " ocir ", 0), 0u) << out;
    for (const std::string& printed : {out, err, conn.err ? conn.err.Text() : std::string()}) {
      EXPECT_EQ(printed.find("S3cret"), std::string::npos) << printed;
    }
  }
  std::filesystem::remove_all(std::filesystem::path(path).parent_path().parent_path());
}

TEST_F(WiringTest, WireEditionBuildsBaseStoreAndApplication) {
  struct Case {
    const char* name;
    bool extended;
  };
  for (const Case& c : std::vector<Case>{{"wiring-extended", true}, {"wiring-plain", false}}) {
    const EditionProfile& profile = WiringProfile(c.name, c.extended);
    config::ConfigMap cfg = Config({{"path", dir_ + "/"},
                                    {"smtpaddr", "mail.example"},
                                    {"smtpport", "25x"},
                                    {"sendermail", "ocir@example"},
                                    {"appstatus", "UAT"},
                                    {"database", "ocir"},
                                    {"defaultuserpassword", "pw-" + std::string(c.name)}});
    acl::SetExpiredDuration(std::chrono::seconds(60));
    ::testing::internal::CaptureStdout();
    Wiring w = WireEdition(profile, cfg, conn_, "/uploads",
                           {Controller<PingController>(), Controller<PongController>()});
    (void)::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(w.Base && w.App) << c.name;
    EXPECT_EQ(acl::ExpiredDuration(), std::chrono::seconds(7200)) << c.name;
    EXPECT_EQ(w.Base->Ctx.Connection, conn_);
    EXPECT_EQ(w.Base->UploadPath, "/uploads");
    EXPECT_EQ(w.Base->Path, dir_ + "/");
    EXPECT_EQ(w.Base->SMTPAddress, "mail.example");
    EXPECT_EQ(w.Base->SMTPPort, 0) << "a port that is not a number reads as 0";
    EXPECT_EQ(w.Base->SenderMail, "ocir@example");
    EXPECT_EQ(w.Base->AppStatus, c.extended ? "UAT" : "") << c.name;
    EXPECT_EQ(w.Base->Database, c.extended ? "ocir" : "") << c.name;
    EXPECT_EQ(&w.Base->Profile(), &profile);

    const wendle::App& app = *w.App;
    EXPECT_EQ(app.Name, c.name);
    EXPECT_TRUE(app.Enable);
    EXPECT_EQ(app.ViewsPath, config::Wd() + c.name + "/views/");
    EXPECT_EQ(app.LayoutTemplate, "_layout.html");
    ASSERT_EQ(app.Statics().count("static"), 1u);
    EXPECT_EQ(app.Statics().at("static"), dir_ + "/" + c.name + "/assets/");
    EXPECT_EQ(app.Controllers().size(), 2u);
    // Every controller holds the one base.
    for (const auto& [key, entry] : app.Controllers()) {
      auto* ping = key == "pingcontroller" ? static_cast<PingController*>(entry.Object.get()) : nullptr;
      auto* pong = key == "pongcontroller" ? static_cast<PongController*>(entry.Object.get()) : nullptr;
      ASSERT_TRUE(ping || pong) << key;
      EXPECT_EQ(ping ? ping->base : pong->base, w.Base);
    }
    auto apps = wendle::Apps();
    ASSERT_EQ(apps.count(c.name), 1u);
    EXPECT_EQ(apps.at(c.name), w.App);
  }
  // The default administrator was made once, by the first start.
  auto users = Docs("acl_users", M{{"loginid", "norvex"}});
  EXPECT_EQ(users.size(), 1u);
  EXPECT_FALSE(acl::Login("norvex", "pw-wiring-extended").err);
}

TEST_F(WiringTest, WithoutDatabaseTheEditionStillStartsAndRoutesFail) {
  const EditionProfile& profile = WiringProfile("wiring-nodb", true);
  ::testing::internal::CaptureStdout();
  Wiring w = WireEdition(profile, Config({{"defaultuserpassword", "x"}}), nullptr, "", {});
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(w.Base && w.App);
  EXPECT_EQ(wendle::Apps().count("wiring-nodb"), 1u);
  auto got = w.Base->GetNextIdSeq("anything");
  EXPECT_EQ(got.value, -9999);
  EXPECT_TRUE(got.err);
}

TEST(StaticFolderTest, JoinsPathEditionAndAssets) {
  const EditionProfile& profile = WiringProfile("live", true);
  struct Case {
    std::string path;
    std::string want;
  };
  for (const Case& c : std::vector<Case>{
           {"", config::Wd() + "live/assets/"},
           {"/srv/ocir/", "/srv/ocir/live/assets/"},
           {"/srv/ocir", "/srv/ocir/live/assets/"},
           {"site/./x/../y", "site/y/live/assets/"},
       }) {
    EXPECT_EQ(StaticFolder(profile, Config({{"path", c.path}})), c.want) << c.path;
  }
}

TEST_F(WiringTest, PrivateStaticFilesNeedAnActiveSession) {
  const EditionProfile& profile = WiringProfile("wiring-static", true);
  std::filesystem::create_directories(dir_ + "/wiring-static/assets/temp");
  std::ofstream(dir_ + "/wiring-static/assets/temp/export.txt") << "rows";
  std::ofstream(dir_ + "/wiring-static/assets/open.txt") << "open";
  auto app = MakeApp(profile, Config({{"path", dir_}}), std::make_shared<BaseController>(profile), {});
  wendle::AppContainerConfig cc;
  cc.Address = "127.0.0.1:0";
  ::testing::internal::CaptureStdout();
  auto server = wendle::NewContainer(cc, {}, {{"wiring-static", app}});
  (void)::testing::internal::GetCapturedStdout();

  MakeUser("eve", "pw-eve");
  auto active = acl::Login("eve", "pw-eve");
  ASSERT_FALSE(active.err);
  std::string activeBrowser = toolkit::RandomString(32);
  wendle::SessionTable().Set(activeBrowser, "sessionid", Value(active.value));
  std::string forgedBrowser = toolkit::RandomString(32);
  wendle::SessionTable().Set(forgedBrowser, "sessionid", Value("not-a-session"));

  struct Case {
    const char* name;
    std::string path;
    std::string cookie;
    int status;
  };
  for (const Case& c : std::vector<Case>{
           {"private, no session", "/wiring-static/static/temp/export.txt", "", 403},
           {"private, unknown session", "/wiring-static/static/temp/export.txt", forgedBrowser, 403},
           {"private, active session", "/wiring-static/static/temp/export.txt", activeBrowser, 200},
           {"public, no session", "/wiring-static/static/open.txt", "", 200},
       }) {
    wendle::HttpRequest r;
    r.Method = "GET";
    r.RequestURI = c.path;
    r.Path = c.path;
    r.RemoteAddr = "127.0.0.1:1";
    if (!c.cookie.empty()) r.Headers.Set("Cookie", std::string(wendle::SessionCookieId) + "=" + c.cookie);
    wendle::ResponseWriter w;
    server->Serve(r, w);
    w.Finish();
    EXPECT_EQ(w.Status(), c.status) << c.name;
  }
}

}  // namespace
}  // namespace edition
