// Who may use the administration routes, and the first administrator group.
//
// An administrator is a user whose access-control session reaches at least
// one tab of the group "SYSADMIN" (access entries of category 5 whose Group1
// is "SYSADMIN", granted to the user or to one of the user's groups). The
// administration routes run this check after the session gate; a request
// that fails it changes nothing and is answered with the route's envelope as
// first built (IsError true, its starting message).
#pragma once

#include <string>
#include <vector>

#include "edition/base/profile.h"
#include "edition/base/routerights.h"
#include "toolkit/error.h"

namespace wendle {
class App;
class WebContext;
struct HttpRequest;
}

namespace edition::routes {

// The tab group of the system-administration page, and the id of the group
// that ProvisionAdministrators makes.
inline constexpr const char* kSysAdminTabGroup = edition::kAdministratorTabGroup;
inline constexpr const char* kAdministratorGroupID = "SYSADMIN";
// The group of users who may open the pages without administrator rights
// (the menu entries marked ForUsers), made beside the administrator group.
inline constexpr const char* kUserGroupID = "USERS";

// The web session's "sessionid" as text (empty when absent).
std::string SessionID(wendle::WebContext& k);

// True when the session's user may see at least one "SYSADMIN" tab.
bool IsAdministratorSession(const std::string& sessionId);
// The same for the session of the request.
bool IsAdministrator(wendle::WebContext& k);

// True when userId is the session's own user (the session is extended) or
// the session's user is an administrator.
bool IsOwnUserOrAdministrator(wendle::WebContext& k, const std::string& userId);

// Lets the application serve each produced file (exports, reports, mailed
// PDFs: the files below its private static folders) only to the user whose
// request made it and to administrators; a file no request of this process
// made (a sample, or one a restart left behind) to administrators alone.
void GuardProducedFiles(wendle::App& app);

// The request URL as a log line may show it: a path that begins like the
// page of the password-reset link ("/<edition>/acluser/confirmreset", any
// letter case, whatever follows) without its query, which carries the reset
// token; every other URL as it is.
std::string RequestLogURL(const wendle::HttpRequest& r);

// Makes the first administrator group once: when no group with the id
// "SYSADMIN" exists, saves the tabs of the system-administration page
// (category 5, Group1 "SYSADMIN"), the group "SYSADMIN" with read rights on
// them, and puts the profile's default administrator into that group. An
// existing group is left as it is, so later changes by an administrator
// stand. Prints one line on standard output when it provisions.
toolkit::Error ProvisionAdministrators(const EditionProfile& profile);

// One entry of the top menu (access category 2) that start-up makes sure of.
struct MenuEntry {
  std::string ID;
  std::string Title;
  // The entry it hangs below; empty for a top-level entry.
  std::string Parent;
  // The page below the edition's first URL segment ("upload/default");
  // empty for an entry that only holds others.
  std::string Route;
  int Index = 0;
  // Also granted to the group "USERS", not only to the administrators.
  bool ForUsers = false;
};

// Adds the entries of menu that the store lacks, each granted (read) to the
// group "SYSADMIN" and, when ForUsers, to the group "USERS" (made when
// missing, with no members). Entries already stored are left exactly as they
// are, grants included, so an administrator's edits and removals stand and
// nothing is doubled. A failed read leaves the store alone. Run at every
// start after ProvisionAdministrators; prints one line when it adds entries.
toolkit::Error ProvisionMenu(const EditionProfile& profile, const std::vector<MenuEntry>& menu);

}  // namespace edition::routes
