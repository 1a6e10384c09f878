/*
 * Builds the administration pages in one fixed order: session gate, output settings, action-log
 * entry, view data. The two page routes supply only an AdminPage with their include files, log
 * message and rights choice, so a change to that order reaches both.
 */
#include "edition/routes/pages.h"

#include "wendle/context.h"

namespace edition::routes {

toolkit::Value RenderAdminPage(const BaseController& base, wendle::WebContext& k,
                               const AdminPage& page) {
  // A visitor the gate turns away gets the gate's answer here, before k.Config is touched or a log
  // entry is begun.
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.NoLog = true;
  // The page's own include files beside those of the views folders (the
  // layout's among them).
  k.Config.IncludeFiles.insert(k.Config.IncludeFiles.end(), page.IncludeFiles.begin(), page.IncludeFiles.end());
  k.Config.OutputType = wendle::OutputType::Template;

  ResultInfo ri = BaseController::InitialResultInfo("Access Page", page.LogMessage.value_or(""));
  // Declared after ri, so it is destroyed before ri. IsError is set to false after the guard is
  // made, and the guard still finds that value in ri when the function returns.
  std::optional<ActionLogGuard> log;
  if (page.LogMessage) log.emplace(base, k, ri);
  ri.IsError = false;

  if (!page.ReadRights) return toolkit::Value(std::string());
  return toolkit::Value(Previlege::FromRights(gate.Rights()));
}

toolkit::Value SysAdminPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k,
                         AdminPage{{"aclsysadmin/user.html", "aclsysadmin/session.html",
                                    "aclsysadmin/access.html", "aclsysadmin/group.html",
                                    "aclsysadmin/changePassword.html"},
                                   "View Page Sys-Admin",
                                   false});
}

toolkit::Value AdministrationPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k,
                         AdminPage{{"administration/user.html", "administration/session.html",
                                    "administration/access.html", "administration/group.html"},
                                   std::nullopt,
                                   true});
}

}  // namespace edition::routes
