#include "live/webext/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "acl/acl.h"
#include "acl/internal.h"
#include "config/config.h"
#include "wendle/wendle.h"

namespace live {
namespace {

using toolkit::Value;

// Starts the live edition over a configuration file written beside the test
// executable and a fresh embedded database.
class LiveStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    acl::detail::ResetStoreForTesting();
    acl::detail::SetHashIterationsForTesting(1000);
    std::string tmpl = (std::filesystem::temp_directory_path() / "live-start-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    data_ = tmpl;
    confDir_ = config::Wd() + "live/conf";
    std::filesystem::create_directories(confDir_);
  }
  void TearDown() override {
    acl::detail::ResetStoreForTesting();
    acl::detail::SetHashIterationsForTesting(0);
    std::error_code ec;
    std::filesystem::remove_all(config::Wd() + "live", ec);
    std::filesystem::remove_all(data_, ec);
  }

  void WriteConfig(const std::string& extra) {
    std::ofstream(confDir_ + "/app.conf") << "host=embedded:" << data_ << "\n"
                                          << "database=ocir_live\n"
                                          << "uploadPath=/srv/upload\n"
                                          << "appstatus=UAT\n"
                                          << extra;
  }

  struct Started {
    edition::Wiring wiring;
    std::string out;
    std::string err;
  };
  Started Run() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Started s{Start(), "", ""};
    s.err = ::testing::internal::GetCapturedStderr();
    s.out = ::testing::internal::GetCapturedStdout();
    return s;
  }

  std::string data_;
  std::string confDir_;
};

// The live session gate sends visitors to the live login page.
struct GateProbe {
  explicit GateProbe(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}
  Value Run(wendle::WebContext& k) {
    auto route = base->Open(k, "Get Data", "failed", wendle::OutputType::JSON);
    if (!route) return route.Stop();
    route.Result().IsError = false;
    return route.Answer();
  }
  WENDLE_CONTROLLER(GateProbe, WENDLE_ROUTE(Run))
  std::shared_ptr<edition::BaseController> base;
};

// One test, since the configuration file beside the executable is shared.
TEST_F(LiveStartTest, StartsFromItsConfigurationFile) {
  // Without the setting: no account, and the reason on the standard logger.
  WriteConfig("");
  Started none = Run();
  EXPECT_NE(none.err.find("defaultuserpassword"), std::string::npos) << none.err;
  EXPECT_EQ(none.out.find("Default user"), std::string::npos) << none.out;
  EXPECT_NE(none.err.find("___INIT FINISH_____"), std::string::npos);
  acl::User u;
  EXPECT_TRUE(acl::FindUserByLoginID(u, Value("norvex")));
  EXPECT_EQ(wendle::Apps().count("live"), 1u);

  // With it: the account is made, its password never printed.
  acl::detail::ResetStoreForTesting();
  WriteConfig("defaultuserpassword=Live-Adm1n\n");
  Started s = Run();
  EXPECT_NE(s.err.find("___INIT START_____"), std::string::npos) << s.err;
  EXPECT_NE(s.err.find("___INIT FINISH_____"), std::string::npos) << s.err;
  EXPECT_LT(s.err.find("___INIT START_____"), s.err.find("___INIT FINISH_____"));
  EXPECT_NE(s.out.find("Default user \"norvex\" with standard password has been created\n"),
            std::string::npos)
      << s.out;
  EXPECT_EQ(s.out.find("Live-Adm1n"), std::string::npos);
  EXPECT_EQ(s.err.find("Live-Adm1n"), std::string::npos);

  ASSERT_TRUE(s.wiring.Base && s.wiring.App);
  EXPECT_EQ(acl::ExpiredDuration(), std::chrono::seconds(7200));
  EXPECT_FALSE(acl::Login("norvex", "Live-Adm1n").err);
  EXPECT_EQ(s.wiring.Base->UploadPath, "/srv/upload");
  EXPECT_EQ(s.wiring.Base->AppStatus, "UAT");
  EXPECT_EQ(wendle::Apps().at("live"), s.wiring.App);
  EXPECT_EQ(s.wiring.App->ViewsPath, config::Wd() + "live/views/");
  // No "path" setting: the static folder lies beside the executable.
  EXPECT_EQ(s.wiring.App->Statics().at("static"), config::Wd() + "live/assets/");

  // The live session gate sends visitors to the live login page.
  wendle::Server server("127.0.0.1:0");
  ASSERT_FALSE(server.Register(std::make_shared<GateProbe>(s.wiring.Base), "live"));
  wendle::HttpRequest r;
  r.Method = "GET";
  r.RequestURI = r.Path = "/live/gateprobe/run";
  r.RemoteAddr = "127.0.0.1:1";
  wendle::ResponseWriter w;
  server.Serve(r, w);
  w.Finish();
  EXPECT_EQ(w.Status(), 307);
  EXPECT_EQ(w.SentHeaders().Get("Location"), "/live/acluser/default");

  // A later start against the same database changes nothing.
  acl::detail::ResetStoreForTesting();
  WriteConfig("defaultuserpassword=changed\n");
  Started again = Run();
  EXPECT_EQ(again.out.find("Default user"), std::string::npos) << again.out;
  EXPECT_FALSE(acl::Login("norvex", "Live-Adm1n").err);
}

}  // namespace
}  // namespace live
