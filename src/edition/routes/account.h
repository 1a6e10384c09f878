// Route bodies of the account pages (login, logout, menus, password reset
// and change) and of the user administration, shared by the editions' route
// tables. Each takes the edition's controller base and the request; links,
// redirects and the action log follow the base's profile. Every JSON route
// answers a ResultInfo and reports failures inside it (IsError true).
//
// Administration routes (user, group, access and session lists, user saves
// and deletes, the administrator's reset mail) also require an administrator
// (access.h); a password change through ChangeUserPassword requires the
// session's own user or an administrator.
#pragma once

#include <string>

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// ---- login and session (no session gate unless noted) ----
// The login page without layout; an active session goes to the dashboard.
toolkit::Value LoginPage(const BaseController& base, wendle::WebContext& k);
// The database probe of Login: reads one "_id" of "acl_access".
ResultInfo CheckConnection(const BaseController& base);
toolkit::Value Login(const BaseController& base, wendle::WebContext& k);
// A successful logout redirects to the profile's AccountLogoutRedirect.
toolkit::Value Logout(const BaseController& base, wendle::WebContext& k);
// Session gate.
toolkit::Value GetListTopMenu(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetListTab(const BaseController& base, wendle::WebContext& k);
// The same for the tabs of another group.
toolkit::Value GetListTabOf(const BaseController& base, wendle::WebContext& k,
                            const std::string& group);
toolkit::Value IsAuthenticate(const BaseController& base, wendle::WebContext& k);

// ---- passwords ----
// The logout answer's text when the caller has no session to end.
inline constexpr const char* kNoActiveSession = "there is no active session to log out";
// The one answer of a reset request with a text address, whether or not an
// account has it and whether or not the mail went out.
inline constexpr const char* kResetRequestAnswer =
    "If the address belongs to an account, a link to set a new password has been sent to it";
// Needs "email" (and "baseurl" as the profile says).
toolkit::Value ResetPassword(const BaseController& base, wendle::WebContext& k);
// The page of the reset link, without layout. Its action-log entry keeps the
// URL without the query, so the link's token is never logged.
toolkit::Value ConfirmReset(const BaseController& base, wendle::WebContext& k);
toolkit::Value SaveNewPassword(const BaseController& base, wendle::WebContext& k);
// Session gate (or, as the profile says, a check without redirect after the
// payload); own user or administrator.
toolkit::Value ChangeUserPassword(const BaseController& base, wendle::WebContext& k);
// Session gate; administrator.
toolkit::Value ResetPasswordByAdmin(const BaseController& base, wendle::WebContext& k);

// ---- user administration (session gate; administrator) ----
toolkit::Value SaveDataUser(const BaseController& base, wendle::WebContext& k);
toolkit::Value DeleteDataUser(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDataUser(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDataAccess(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDataGroup(const BaseController& base, wendle::WebContext& k);
// Session rows without their ids ("_id" and "id"): a session id is a login.
toolkit::Value GetDataSession(const BaseController& base, wendle::WebContext& k);

// The application URL of mailed links: the base's AppUrl of start-up, or
// "appurl" read anew from the edition's configuration file (profile).
std::string LinkAppUrl(const BaseController& base);
// The HTML link of reset and welcome mails:
// "<a href='<appUrl>/<edition>/acluser/confirmreset?1=<user id>&2=<token id>'>Click</a>".
std::string ResetLink(const BaseController& base, const std::string& appUrl,
                      const std::string& userId, const std::string& tokenId);
// The bodies of the reset mail, the change confirmation and the welcome mail.
std::string ResetMailBody(const std::string& link);
std::string ChangeConfirmationBody();
// appUrl: the application URL the welcome mail's images and address use.
std::string WelcomeMailBody(const BaseController& base, const std::string& appUrl,
                            const std::string& link);

}  // namespace edition::routes
