#include "edition/wiring/wiring.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "acl/acl.h"
#include "docstore/embedded/embedded.h"
#include "edition/base/folders.h"
#include "holdra/connection.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition {

namespace {

// "smtpport" as a whole number; 0 when it is not one.
std::int64_t PortNumber(const std::string& text) {
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return 0;
  return v;
}

}  // namespace

namespace {

toolkit::Outcome<std::shared_ptr<holdra::IConnection>> Connect(const EditionProfile& profile,
                                                               const config::ConfigMap& cfg,
                                                               bool printSettings) {
  if (printSettings && profile.PrintConnectionSettings) {
    toolkit::Println(profile.Name + "=" + toolkit::WithoutCredentials(cfg.Get("host")) + " " + cfg.Get("database") + " " +
                     cfg.Get("username"));
  }
  auto conn = config::PrepareConnectionFrom(cfg, profile.ConnectTimeoutSeconds);
  if (conn.err) return conn;
  if (profile.ConnectionToAclOnEveryPrepare) (void)acl::SetDb(conn.value);
  return conn;
}

// "databasewaitseconds" as whole seconds; the default when it is missing,
// empty or no whole number.
std::int64_t WaitSeconds(const config::ConfigMap& cfg) {
  const std::string text = cfg.Get("databasewaitseconds");
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) return kDatabaseWaitSeconds;
  return std::min<std::int64_t>(n, 24 * 3600);
}

}  // namespace

toolkit::Outcome<std::shared_ptr<holdra::IConnection>> PrepareConnection(
    const EditionProfile& profile) {
  return Connect(profile, config::ReadConfig(profile.Name), true);
}

StartConnection ConnectAtStart(const EditionProfile& profile) {
  const config::ConfigMap cfg = config::ReadConfig(profile.Name);
  auto made = Connect(profile, cfg, true);
  if (made.err && docstore::embedded::InUseElsewhere(made.err.Text())) {
    const std::int64_t wait = WaitSeconds(cfg);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    if (wait > 0) {
      config::StdLog(made.err.Text());
      config::StdLog(toolkit::Sprintf("the %s edition waits up to %d s for its database to be let go", profile.Name,
                                      wait));
    }
    while (made.err && docstore::embedded::InUseElsewhere(made.err.Text()) &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      made = Connect(profile, cfg, false);
    }
    if (!made.err) {
      config::StdLog(toolkit::Sprintf("the %s edition's database was let go: starting", profile.Name));
    } else if (docstore::embedded::InUseElsewhere(made.err.Text())) {
      return {nullptr,
              toolkit::Error::New(toolkit::Sprintf("the %s edition cannot start: %s (waited %d s)", profile.Name,
                                                   made.err.Text(), wait)),
              true};
    }
  }
  return {made.value, made.err, false};
}

std::string PrepareUploadPath(const EditionProfile& profile) {
  return config::ReadConfig(profile.Name).Get("uploadPath");
}

std::shared_ptr<BaseController> MakeBaseController(const EditionProfile& profile,
                                                   const config::ConfigMap& cfg,
                                                   std::shared_ptr<holdra::IConnection> conn,
                                                   const std::string& uploadPath) {
  auto base = std::make_shared<BaseController>(profile);
  // The rights of a session: the pages of its top menu in the store.
  base->ReadGrants = [prefix = "/" + profile.Name + "/"](wendle::WebContext& k) {
    return StoreGrants(toolkit::ToString(k.Session("sessionid")), prefix);
  };
  base->Ctx.Connection = std::move(conn);
  base->UploadPath = uploadPath;
  base->Path = cfg.Get("path");
  base->AccessKeyID = cfg.Get("accesskeyid");
  base->SecretAccessKey = cfg.Get("secretaccesskey");
  base->Endpoint = cfg.Get("endpoint");
  base->AccAmazone = cfg.Get("accamazone");
  base->Attachemail = cfg.Get("attachemail");
  base->SMTPAddress = cfg.Get("smtpaddr");
  base->SMTPPort = PortNumber(cfg.Get("smtpport"));
  base->SMTPUsername = cfg.Get("smtpuser");
  base->SMTPPassword = cfg.Get("smtppassword");
  base->SenderMail = cfg.Get("sendermail");
  base->SenderName = cfg.Get("sendername");
  if (profile.ExtendedBaseSettings) {
    base->AppStatus = cfg.Get("appstatus");
    base->AppUrl = cfg.Get("appurl");
    base->Username = cfg.Get("username");
    base->Password = cfg.Get("password");
    base->Source = cfg.Get("source");
    base->Host = cfg.Get("host");
    base->Database = cfg.Get("database");
  }
  return base;
}

toolkit::Error PrepareDefaultUser(const EditionProfile& profile, const config::ConfigMap& cfg) {
  const std::string& login = profile.DefaultAdminLogin;
  acl::User u;
  toolkit::Error found = acl::FindUserByLoginID(u, toolkit::Value(login));
  if (!found) return {};
  if (u.LoginID == login) return found;

  std::string password = cfg.Get(profile.DefaultAdminPasswordKey);
  if (password.empty()) {
    return toolkit::Error::New(toolkit::Sprintf(
        "Default user \"%s\" has not been created: the setting %s is missing or empty", login,
        profile.DefaultAdminPasswordKey));
  }

  acl::User nu;
  nu.ID = toolkit::RandomString(32);
  nu.LoginID = login;
  nu.FullName = login;
  nu.Enable = true;
  nu.LoginType = acl::LoginTypeBasic;
  if (toolkit::Error e = acl::Save(nu)) return e;
  if (toolkit::Error e = acl::ChangePassword(nu.ID, password)) return e;
  toolkit::Printf("Default user \"%s\" with standard password has been created%s", login,
                  std::string("\n"));
  return {};
}

std::string StaticFolder(const EditionProfile& profile, const config::ConfigMap& cfg) {
  return AssetsFolder(profile, cfg.Get("path"));
}

std::shared_ptr<wendle::App> MakeApp(const EditionProfile& profile, const config::ConfigMap& cfg,
                                     const std::shared_ptr<BaseController>& base,
                                     const std::vector<ControllerFactory>& controllers) {
  auto app = std::make_shared<wendle::App>();
  app->Name = profile.Name;
  app->Enable = true;
  app->DefaultOutputType = wendle::DefaultOutputType();
  app->ViewsPath = config::Wd() + profile.Name + "/views/";
  for (const ControllerFactory& make : controllers) {
    if (toolkit::Error e = app->RegisterEntry(make(base))) config::StdLog(e.Text());
  }
  app->Static(profile.StaticKey, StaticFolder(profile, cfg));
  app->LayoutTemplate = profile.LayoutTemplate;
  app->LargeBodyRoutes = profile.LargeBodyRoutes;
  app->DataChangingPrefixes = profile.DataChangingPrefixes;
  app->PostOnlyRoutes = profile.PostOnlyRoutes;
  // Exports and mailed reports: only for a visitor whose access-control
  // session is active, not merely one whose browser session names one.
  app->StaticAccess = [](wendle::WebContext& k) {
    std::string sid = toolkit::ToString(k.PeekSession("sessionid"));
    return !sid.empty() && acl::IsSessionIDActive(sid);
  };
  // Which of those files: routes::GuardProducedFiles.
  return app;
}

Wiring WireEdition(const EditionProfile& profile, const config::ConfigMap& cfg,
                   std::shared_ptr<holdra::IConnection> conn, const std::string& uploadPath,
                   const std::vector<ControllerFactory>& controllers) {
  Wiring w;
  w.Base = MakeBaseController(profile, cfg, conn, uploadPath);

  acl::SetExpiredDuration(std::chrono::seconds(profile.AclSessionLifetimeSeconds));
  if (toolkit::Error e = acl::SetDb(conn)) config::StdLog(e.Text());
  if (toolkit::Error e = PrepareDefaultUser(profile, cfg)) config::StdLog(e.Text());

  w.App = MakeApp(profile, cfg, w.Base, controllers);
  wendle::RegisterApp(w.App->Name, w.App);
  return w;
}

Wiring StartEdition(const EditionProfile& profile,
                    const std::vector<ControllerFactory>& controllers) {
  config::StdLog("___INIT START_____");
  std::shared_ptr<holdra::IConnection> conn;
  StartConnection made = ConnectAtStart(profile);
  if (made.held) {
    // The process ends with the reason (see Wiring::Refused).
    config::StdLog("___INIT FINISH_____");
    Wiring refused;
    refused.Refused = made.err.Text();
    return refused;
  }
  if (made.err) {
    config::StdLog(made.err.Text());
  } else {
    conn = made.conn;
  }
  std::string uploadPath = PrepareUploadPath(profile);
  config::ConfigMap cfg = config::ReadConfig(profile.Name);
  Wiring w = WireEdition(profile, cfg, conn, uploadPath, controllers);
  config::StdLog("___INIT FINISH_____");
  return w;
}

}  // namespace edition
