#include "edition/wiring/wiring.h"

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "acl/acl.h"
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

toolkit::Outcome<std::shared_ptr<holdra::IConnection>> PrepareConnection(
    const EditionProfile& profile) {
  config::ConfigMap cfg = config::ReadConfig(profile.Name);
  if (profile.PrintConnectionSettings) {
    toolkit::Println(profile.Name + "=" + toolkit::WithoutCredentials(cfg.Get("host")) + " " + cfg.Get("database") + " " +
                     cfg.Get("username"));
  }
  auto conn = config::PrepareConnectionFrom(cfg, profile.ConnectTimeoutSeconds);
  if (conn.err) return conn;
  if (profile.ConnectionToAclOnEveryPrepare) (void)acl::SetDb(conn.value);
  return conn;
}

std::string PrepareUploadPath(const EditionProfile& profile) {
  return config::ReadConfig(profile.Name).Get("uploadPath");
}

std::shared_ptr<BaseController> MakeBaseController(const EditionProfile& profile,
                                                   const config::ConfigMap& cfg,
                                                   std::shared_ptr<holdra::IConnection> conn,
                                                   const std::string& uploadPath) {
  auto base = std::make_shared<BaseController>(profile);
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
  auto made = PrepareConnection(profile);
  if (made.err) {
    config::StdLog(made.err.Text());
  } else {
    conn = made.value;
  }
  std::string uploadPath = PrepareUploadPath(profile);
  config::ConfigMap cfg = config::ReadConfig(profile.Name);
  Wiring w = WireEdition(profile, cfg, conn, uploadPath, controllers);
  config::StdLog("___INIT FINISH_____");
  return w;
}

}  // namespace edition
