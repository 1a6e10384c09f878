#include "edition/routes/access.h"

#include <vector>

#include "acl/acl.h"
#include "config/config.h"
#include "toolkit/convert.h"
#include "wendle/context.h"
#include "wendle/http.h"

namespace edition::routes {

std::string SessionID(wendle::WebContext& k) { return toolkit::ToString(k.Session("sessionid")); }

bool IsAdministrator(wendle::WebContext& k) {
  auto tabs = acl::GetListTabBySessionId(toolkit::Value(SessionID(k)), kSysAdminTabGroup);
  return !tabs.err && !tabs.value.empty();
}

bool IsOwnUserOrAdministrator(wendle::WebContext& k, const std::string& userId) {
  auto own = acl::FindUserBySessionID(SessionID(k));
  if (!own.err && !userId.empty() && own.value == userId) return true;
  return IsAdministrator(k);
}

std::string RequestLogURL(const wendle::HttpRequest& r) {
  std::string url = r.URL();
  const std::string path = url.substr(0, url.find('?'));
  const std::string page = "/acluser/confirmreset";
  if (path.size() >= page.size() && path.compare(path.size() - page.size(), page.size(), page) == 0) {
    return path;
  }
  return url;
}

namespace {

acl::Access Entry(std::string id, std::string title, int category, std::string url, int index,
                  std::string parent, std::string group1) {
  acl::Access a;
  a.ID = std::move(id);
  a.Title = std::move(title);
  a.Category = category;
  a.Url = std::move(url);
  a.Index = index;
  a.ParentId = std::move(parent);
  a.Group1 = std::move(group1);
  a.Enable = true;
  return a;
}

}  // namespace

toolkit::Error ProvisionAdministrators(const EditionProfile& profile) {
  acl::Group existing;
  toolkit::Error found = acl::FindByID(existing, toolkit::Value(std::string(kAdministratorGroupID)));
  if (!found) return {};
  // Only a group that is really missing is made; a failed read leaves the
  // store alone.
  if (found.Text().find("Not found") == std::string::npos) return found;

  const std::string prefix = "/" + profile.Name + "/";
  const std::vector<acl::Access> entries = {
      // Tabs of the system-administration page; Url names the page's panel.
      Entry("sysadmin-user", "User", 5, "user", 1, "", kSysAdminTabGroup),
      Entry("sysadmin-session", "Session", 5, "session", 2, "", kSysAdminTabGroup),
      Entry("sysadmin-access", "Access", 5, "access", 3, "", kSysAdminTabGroup),
      Entry("sysadmin-group", "Group", 5, "group", 4, "", kSysAdminTabGroup),
      // Top menu of the administration area.
      Entry("menu-administration", "Administration", 2, "#", 90, "", ""),
      Entry("menu-usermanagement", "User Management", 2, prefix + "aclsysadmin/default", 1,
            "menu-administration", ""),
      Entry("menu-administrationarea", "Administration Area", 2, prefix + "administration/default",
            2, "menu-administration", ""),
  };

  acl::Group g;
  g.ID = kAdministratorGroupID;
  g.Title = "Administrators";
  g.Enable = true;
  for (acl::Access a : entries) {
    acl::Access stored;
    if (acl::FindByID(stored, toolkit::Value(a.ID))) {
      if (toolkit::Error e = acl::Save(a)) return e;
    }
    g.Grants.push_back(acl::AccessGrant{a.ID, acl::AccessRead});
  }
  if (toolkit::Error e = acl::Save(g)) return e;

  acl::User admin;
  if (!acl::FindUserByLoginID(admin, toolkit::Value(profile.DefaultAdminLogin)) &&
      admin.LoginID == profile.DefaultAdminLogin) {
    bool member = false;
    for (const std::string& id : admin.Groups) member = member || id == g.ID;
    if (!member) {
      admin.Groups.push_back(g.ID);
      if (toolkit::Error e = acl::Save(admin)) return e;
    }
  }
  config::StdLog("Administrator group \"" + g.ID + "\" has been created");
  return {};
}

}  // namespace edition::routes
