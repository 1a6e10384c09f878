// What the 2016 browser tests share: an edition's route table over the
// fixture's database, an application folder of the test's own with the
// edition's static route over it (joined as the start-up joins it), and the
// download of an export by the name it answered, as the page's link does.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "2016/webext/profile.h"
#include "config/config.h"
#include "edition/wiring/wiring.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace browse2016 {

class BrowseTest : public testsupport::RouteTest {
 protected:
  // edition "live" (the default profile, whose answers are live's) or "2016".
  void StartEdition(const std::string& edition) {
    ::setenv("TZ", "Asia/Singapore", 1);
    ::tzset();
    StoreTest::SetUp();
    edition_ = edition;
    if (edition == "2016") {
      StartEditionRoutes(ed2016::Profile(), nullptr, "/2016/");
    } else {
      StartRoutes(nullptr, "/live/");
    }
    app_ = std::filesystem::temp_directory_path() / ("browse2016-" + toolkit::RandomString(8));
    std::filesystem::create_directories(app_ / edition / "assets");  // as installed
    base_->Path = app_.string() + "/";
    config::ConfigMap conf;
    conf.Set("path", base_->Path);
    auto app = edition::MakeApp(profile_, conf, base_, {});
    server_->RouteStatic("/" + edition + "/static", edition::StaticFolder(profile_, conf), app);
  }
  // The configuration of the edition's pages (views from site/<edition>/views).
  wendle::ResponseConfig PageConfig() const {
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = std::string(SITE_DIR) + edition_ + "/views/";
    cfg.LayoutTemplate = "_layout.html";
    return cfg;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(app_, ec);
    RouteTest::TearDown();
  }

  std::string LastLog(const std::string& route) {
    auto logs = Docs("acl_logs", toolkit::M{{"reference", toolkit::Value(prefix_ + route)}});
    return logs.empty() ? "" : logs.back().GetString("description");
  }

  // The export's file fetched through the static route below
  // static/temp/<folder>/, copied into the test's folder; "" when refused.
  std::string Download(const std::string& folder, const std::string& name,
                       const std::string& cookie = "-") {
    Answer a = Call("static/temp/" + folder + "/" + name, "", cookie, "GET");
    EXPECT_EQ(a.status, 200) << name;
    // The bytes the server sends: the file the static route resolved.
    EXPECT_FALSE(a.file.empty()) << name;
    if (a.status != 200 || a.file.empty()) return "";
    const std::string path = (app_ / ("got-" + name)).string();
    std::filesystem::copy_file(a.file, path);
    return path;
  }
  // The file name of a successful export answer.
  std::string Exported(const std::string& route, const std::string& body) {
    Answer a = Call(route, body);
    const toolkit::M m = a.Map();
    const toolkit::Value ok = m.Get("Success");
    const toolkit::Value err = m.Get("error");
    EXPECT_TRUE(ok.AsBool() && *ok.AsBool()) << a.body;
    EXPECT_FALSE(err.AsBool() && *err.AsBool()) << a.body;
    return m.GetString("msg");
  }

  std::string edition_;
  std::filesystem::path app_;
};

}  // namespace browse2016
