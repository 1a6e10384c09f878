#include "2016/webext/profile.h"

#include "2016/controllers/controllers.h"
#include "config/config.h"

namespace ed2016 {

namespace {

edition::EditionProfile MakeProfile() {
  edition::EditionProfile p;
  p.Name = Version;
  p.ConnectTimeoutSeconds = 10;
  p.PrintConnectionSettings = true;
  p.ConnectionToAclOnEveryPrepare = true;
  p.ExtendedBaseSettings = false;
  // No edition segment: the root route answers it.
  p.LoginRedirect = "/acluser/default";
  p.ActionLog = edition::ActionLogMode::EditionDatabase;
  p.AclSessionLifetimeSeconds = 7200;
  p.LargeBodyRoutes = {"upload/doupload"};
  p.DataChangingPrefixes = {"Save", "Delete", "Update", "Do", "Change", "Reset", "Login", "Logout"};
  p.Mail.subjectStatusSuffix = false;
  p.Mail.alwaysWriteCc = true;
  p.Mail.attachmentDiagnostics = false;
  p.Mail.connectTimeoutSeconds = 10;
  // Usage analytics (analyticuser routes).
  p.Analytics.PageTitlePrefix = "/2016/";
  p.Analytics.MostUserSkippedReference = "/2016/acluser/login";
  p.Analytics.ChartUserSkipsLoginPage = false;
  p.Analytics.ActionsNewestFirst = false;
  p.Analytics.RefuseUndecodedBody = false;
  p.Analytics.DrillDownNoCursorNumbered = false;
  return p;
}

}  // namespace

const edition::EditionProfile& Profile() {
  static const edition::EditionProfile profile = MakeProfile();
  return profile;
}

edition::Wiring Start() {
  config::StdLog("___INIT START_____");
  auto made = edition::PrepareConnection(Profile());
  if (made.err) {
    config::StdLog(made.err.Text());
    config::StdLog("the 2016 edition is not served: its database cannot be reached");
    config::StdLog("___INIT FINISH_____");
    return {};
  }
  std::string uploadPath = edition::PrepareUploadPath(Profile());
  config::ConfigMap cfg = config::ReadConfig(Profile().Name);
  edition::Wiring w = edition::WireEdition(Profile(), cfg, made.value, uploadPath, Controllers());
  config::StdLog("___INIT FINISH_____");
  return w;
}

}  // namespace ed2016
