// One edition served in process: the access-control store on the fixture's
// database (the live one), the edition's controller base on its own database
// for 2016 (on the store's database for live), the edition's account, role
// login and logout controllers, the administrator "norvex" and the
// edition's configuration file (mail settings, appurl) beside the test.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "2016/controllers/aclcopies.h"
#include "2016/controllers/acluser.h"
#include "2016/controllers/login.h"
#include "2016/controllers/logout.h"
#include "2016/controllers/menu.h"
#include "2016/webext/profile.h"
#include "config/config.h"
#include "edition/routes/access.h"
#include "live/controllers/acluser.h"
#include "live/controllers/login.h"
#include "live/controllers/logout.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace accounts2016 {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

inline constexpr const char* kAdminPassword = "pw-admin";

class EditionTest : public testsupport::RouteTest {
 protected:
  // edition: "live" or "2016".
  void StartEdition(const std::string& edition, const std::string& extraConfig = "") {
    StoreTest::SetUp();
    edition_ = edition;
    if (edition == "2016") {
      db2016_ = std::make_unique<holdra::mongo::testing::TestDatabase>("embedded");
      auto made = holdra::NewConnection("mongo", db2016_->Info());
      ASSERT_FALSE(made.err) << made.err.Text();
      conn2016_ = made.value;
      ASSERT_FALSE(conn2016_->Connect());
      StartEditionRoutes(ed2016::Profile(), conn2016_, "/2016/");
    } else {
      StartEditionRoutes(live::Profile(), nullptr, "/live/");
      base_->AppUrl = "http://live.start-up:1";
    }
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = std::string(SITE_DIR) + edition + "/views/";
    if (edition == "2016") {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::AclUserController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::LoginController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::LogoutController>(base_), cfg));
    } else {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::AclUserController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::LoginController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::LogoutController>(base_), cfg));
    }
    WriteConfig(extraConfig);
    adminId_ = MakeUser("norvex", kAdminPassword, true, "norvex@example.com");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    if (edition == "2016") {
      ASSERT_FALSE(ed2016::ProvisionEditionAcl(*conn2016_, ed2016::Menu()));
    }
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(config::Wd() + edition_, ec);
    RouteTest::TearDown();
    if (conn2016_) conn2016_->Close();
    conn2016_.reset();
    db2016_.reset();
  }

  // The edition's configuration file: extra lines (mail settings, appurl).
  void WriteConfig(const std::string& text) {
    const std::string dir = config::Wd() + edition_ + "/conf";
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/app.conf") << text;
  }

  bool Is2016() const { return edition_ == "2016"; }

  // The edition database (2016's own, or the store's for live).
  std::shared_ptr<docstore::Session> EditionRaw() {
    if (!conn2016_) return Raw();
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(conn2016_)->SharedSession();
  }
  std::string EditionDbName() { return db2016_ ? db2016_->Database() : DbName(); }
  std::vector<M> EditionDocs(const std::string& coll, const M& filter = M()) {
    docstore::FindOptions def;
    def.filter = filter;
    auto cur = EditionRaw()->Find(EditionDbName(), coll, def);
    std::vector<M> out;
    if (cur.err) {
      ADD_FAILURE() << cur.err.Text();
      return out;
    }
    M d;
    while (cur.value->Next(d)) out.push_back(d);
    cur.value->Close();
    return out;
  }
  void EditionPut(const std::string& coll, const M& doc) {
    ASSERT_FALSE(EditionRaw()->Save(EditionDbName(), coll, doc));
  }
  void EditionRemoveAll(const std::string& coll) {
    auto r = EditionRaw()->RemoveAll(EditionDbName(), coll, M());
    ASSERT_FALSE(r.err) << r.err.Text();
  }

  // The action-log records the edition keeps for one request URI.
  std::vector<M> Logs(const std::string& reference) {
    return EditionDocs("acl_logs", M{{"reference", Value(reference)}});
  }

  // A value of a browser session.
  static Value SessionValue(const std::string& cookie, const std::string& key) {
    return wendle::SessionTable().Get(cookie, key, Value());
  }
  // The session cookie an answer sets ("" when none).
  static std::string NewCookie(const Answer& a) {
    const std::string name = std::string(wendle::SessionCookieId) + "=";
    for (const std::string& h : a.headers.Values("Set-Cookie")) {
      if (h.rfind(name, 0) == 0) return h.substr(name.size(), h.find(';') - name.size());
    }
    return "";
  }

  std::string edition_;
  std::string adminId_;
  std::unique_ptr<holdra::mongo::testing::TestDatabase> db2016_;
  std::shared_ptr<holdra::IConnection> conn2016_;
};

}  // namespace accounts2016
