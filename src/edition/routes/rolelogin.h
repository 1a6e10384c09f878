// Route bodies of the older role login over the "SysUsers" accounts and
// their "SysRoles" roles. It opens no access-control session: pages behind
// the session gate still send its users to the account login page.
#pragma once

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// The role login page (login/default.html) without layout.
toolkit::Value RoleLoginPage(BaseController& base, wendle::WebContext& k);
// Payload {"UserName", "Password", "RememberMe"} (keys in any letter case).
// Answers {"Valid", "Message"}, the bare text "Invalid Username or
// password!" for an unknown user name, or an error ResultInfo when the
// roles cannot be read. On success fills "userid", "username", "usermodel"
// and "roles" of the web session and saves a "SysUsersLog" record.
toolkit::Value RoleLogin(BaseController& base, wendle::WebContext& k);
// Empties the role login's session keys and redirects to its page, as the
// profile's RoleLogout says.
toolkit::Value RoleLogout(BaseController& base, wendle::WebContext& k);

}  // namespace edition::routes
