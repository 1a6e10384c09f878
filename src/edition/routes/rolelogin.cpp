/*
 * Checks a user name and password against the stored accounts, fills the web session on success
 * and empties its keys at logout. RoleLogin tests account, password hash, enabled flag and roles
 * in that order, and touches the session only after the last of them, so a refused login leaves it
 * as it was. Both of its reads go through FindAllBy. RoleLogout takes its keys, renewal and
 * redirect from the profile.
 */
#include "edition/routes/rolelogin.h"

#include <string>
#include <vector>

#include "edition/mail/mail.h"
#include "edition/models/models.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "toolkit/record.h"
#include "wendle/context.h"

namespace edition::routes {

namespace {

struct RoleLoginRequest {
  std::string UserName;
  std::string Password;
  bool RememberMe = false;

  NORVEX_RECORD(RoleLoginRequest, "routes.RoleLoginRequest", NV_FIELD(UserName),
                NV_FIELD(Password), NV_FIELD(RememberMe))
};

// Reads the records whose key equals value into out. A failed Find returns before there is a
// cursor to close; after a fetch the cursor is closed first and the fetch's error returned second,
// so a failed fetch does not leave it open.
template <class T>
toolkit::Error FindAllBy(orm::DataContext& ctx, T& probe, const char* key, const std::string& value,
                         std::vector<T>& out) {
  holdra::Filter where{key, "$eq", toolkit::Value(value)};
  auto cur = ctx.Find(probe, toolkit::M{{"where", toolkit::Value(where)}});
  if (cur.err) return cur.err;
  toolkit::Error e = holdra::FetchInto(*cur.value, out, 0, false);
  cur.value->Close();
  return e;
}

toolkit::Value Answer(bool valid, const std::string& message) {
  return toolkit::Value(
      toolkit::M{{"Valid", toolkit::Value(valid)}, {"Message", toolkit::Value(message)}});
}

}  // namespace

toolkit::Value RoleLoginPage(BaseController& /*base*/, wendle::WebContext& k) {
  k.Config.OutputType = wendle::OutputType::Template;
  k.Config.LayoutTemplate.clear();
  k.Config.NoLog = true;
  return toolkit::Value(std::string());
}

toolkit::Value RoleLogin(BaseController& base, wendle::WebContext& k) {
  k.Config.NoLog = true;
  k.Config.OutputType = wendle::OutputType::JSON;
  std::string message;
  RoleLoginRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {
    BaseController::WriteLog(toolkit::Value(e.Text()));
    message = "Backend Error " + e.Text();
  }

  SysUserModel probe;
  std::vector<SysUserModel> users;
  if (toolkit::Error e = FindAllBy(base.Ctx, probe, "username", req.UserName, users)) {
    return Answer(false, e.Text());
  }
  // Must stay ahead of front() below, which is undefined on an empty vector.
  if (users.empty()) return toolkit::Value(std::string("Invalid Username or password!"));

  const SysUserModel& user = users.front();
  if (GetMD5Hash(req.Password) != user.Password) {
    return Answer(false, "Invalid Username or password!");
  }
  // Tested after the password, so only a caller with the matching password learns that the account
  // is disabled.
  if (!user.Enable) {
    return Answer(false, "Your account is disabled, please contact administrator to enable it.");
  }

  SysRolesModel roleProbe;
  std::vector<SysRolesModel> roles;
  // user.Roles is compared as one whole text with the role's name.
  if (toolkit::Error e = FindAllBy(base.Ctx, roleProbe, "name", user.Roles, roles)) {
    return toolkit::Value(BaseController::ErrorResultInfo(e.Text(), {}));
  }
  toolkit::List roleList = toolkit::List::Make();
  for (const SysRolesModel& r : roles) roleList.push_back(toolkit::Value(r));

  // Renewed first, so that the keys below are set on the renewed session.
  k.RenewSession();
  // The id is kept as its raw bytes in a string, not as hex text.
  k.SetSession("userid",
               toolkit::Value(std::string(user.Id.bytes.begin(), user.Id.bytes.end())));
  k.SetSession("username", toolkit::Value(user.Username));
  k.SetSession("usermodel", toolkit::Value(user));
  k.SetSession("roles", toolkit::Value(roleList));
  // The result of Save is dropped: a log record that cannot be saved does not stop the login.
  SysUserLogModel log = user.GetLoginLog();
  (void)base.Ctx.Save(log);
  return Answer(true, message);
}

toolkit::Value RoleLogout(BaseController& base, wendle::WebContext& k) {
  const EditionProfile::RoleLogoutPolicy& policy = base.Profile().RoleLogout;
  for (const std::string& key : policy.ClearedKeys) {
    k.SetSession(key, policy.ClearToEmptyText ? toolkit::Value(std::string()) : toolkit::Value());
  }
  // Runs after the keys are emptied, the reverse of the order at login.
  if (policy.RenewSession) k.RenewSession();
  k.Config.OutputType = wendle::OutputType::None;
  base.Redirect(k, policy.RedirectFirst, policy.RedirectSecond);
  return {};
}

}  // namespace edition::routes
