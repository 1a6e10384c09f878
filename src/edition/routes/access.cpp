/*
 * Decides whether a request comes from an administrator and seeds the access store with the first
 * groups and menu entries. The request checks turn the web session into its text id and look that
 * up, and a failed lookup counts as a no. The provisioning functions look for their group first
 * and save access entries before the groups that grant them. ProvisionMenu grants to the group
 * that ProvisionAdministrators makes, so it runs second.
 */
#include "edition/routes/access.h"

#include <cctype>
#include <utility>
#include <vector>

#include "acl/acl.h"
#include "config/config.h"
#include "edition/base/madefiles.h"
#include "toolkit/convert.h"
#include "wendle/app.h"
#include "wendle/context.h"
#include "wendle/http.h"

namespace edition::routes {

std::string SessionID(wendle::WebContext& k) { return toolkit::ToString(k.Session("sessionid")); }

bool IsAdministratorSession(const std::string& sessionId) {
  auto admin = StoreAdministrator(sessionId);
  return !admin.err && admin.value;
}

bool IsAdministrator(wendle::WebContext& k) { return IsAdministratorSession(SessionID(k)); }

void GuardProducedFiles(wendle::App& app) {
  app.StaticFileAccess = [](wendle::WebContext& k, const std::string& file) {
    // The owner check comes first, so the administrator lookup runs only for files the requester
    // did not make.
    return IsMadeBy(file, RequestOwner(k), kMadeFileServedFor) || IsAdministrator(k);
  };
}

bool IsOwnUserOrAdministrator(wendle::WebContext& k, const std::string& userId) {
  auto own = acl::FindUserBySessionID(SessionID(k));
  // An empty userId never counts as the user's own, even if the lookup gave an empty id; it is
  // left to the administrator check.
  if (!own.err && !userId.empty() && own.value == userId) return true;
  return IsAdministrator(k);
}

std::string RequestLogURL(const wendle::HttpRequest& r) {
  std::string url = r.URL();
  const std::string path = url.substr(0, url.find('?'));
  // Any path beginning like the reset page's ("/<edition>/acluser/confirmreset"),
  // in any letter case and whatever follows it.
  std::string lower = path;
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  const std::string page = "/acluser/confirmreset";
  // Starting at 1 skips the leading slash: in "/live/acluser/confirmreset" this finds 5, where the
  // page text must begin. The npos test has to precede compare, which throws for a position past
  // the end.
  std::size_t edition = lower.find('/', 1);
  if (!lower.empty() && lower[0] == '/' && edition != std::string::npos &&
      lower.compare(edition, page.size(), page) == 0) {
    // The path is returned with its own letter case; the lowered copy serves the comparison alone.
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

// Reads a stored record by id: {true, no error} when found, {false, no
// error} when really missing, else the read's error.
template <class Record>
std::pair<bool, toolkit::Error> Stored(Record& r, const std::string& id) {
  toolkit::Error e = acl::FindByID(r, toolkit::Value(id));
  if (!e) return {true, {}};
  // A missing record is known by this text alone. If the wording changed, it would come back as an
  // error and both provisioning functions would stop.
  if (e.Text().find("Not found") != std::string::npos) return {false, {}};
  return {false, e};
}

}  // namespace

toolkit::Error ProvisionAdministrators(const EditionProfile& profile) {
  acl::Group existing;
  // Only a group that is really missing is made; a failed read leaves the
  // store alone.
  auto [found, err] = Stored(existing, kAdministratorGroupID);
  if (found || err) return err;

  const std::vector<acl::Access> entries = {
      // Tabs of the system-administration page; Url names the page's panel.
      Entry("sysadmin-user", "User", 5, "user", 1, "", kSysAdminTabGroup),
      Entry("sysadmin-session", "Session", 5, "session", 2, "", kSysAdminTabGroup),
      Entry("sysadmin-access", "Access", 5, "access", 3, "", kSysAdminTabGroup),
      Entry("sysadmin-group", "Group", 5, "group", 4, "", kSysAdminTabGroup),
  };

  acl::Group g;
  g.ID = kAdministratorGroupID;
  g.Title = "Administrators";
  g.Enable = true;
  // A tab already stored is not overwritten, but it is still granted to the new group.
  for (acl::Access a : entries) {
    acl::Access stored;
    if (acl::FindByID(stored, toolkit::Value(a.ID))) {
      if (toolkit::Error e = acl::Save(a)) return e;
    }
    g.Grants.push_back(acl::AccessGrant{a.ID, acl::AccessRead});
  }
  // Saved after its tabs: if a tab fails, the group is still missing and the next call tries
  // again.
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

toolkit::Error ProvisionMenu(const EditionProfile& profile, const std::vector<MenuEntry>& menu) {
  acl::Group admins;
  auto [hasAdmins, adminErr] = Stored(admins, kAdministratorGroupID);
  if (adminErr) return adminErr;
  acl::Group users;
  auto [hasUsers, userErr] = Stored(users, kUserGroupID);
  if (userErr) return userErr;

  // Which entries are new; nothing is written before every read succeeded.
  std::vector<const MenuEntry*> missing;
  for (const MenuEntry& m : menu) {
    acl::Access stored;
    auto [found, err] = Stored(stored, m.ID);
    if (err) return err;
    if (!found) missing.push_back(&m);
  }
  // A missing user group is made even when no entry is new, which is why usersChanged starts as
  // true in that case.
  if (hasUsers && missing.empty()) return {};

  const std::string prefix = "/" + profile.Name + "/";
  bool adminsChanged = false;
  bool usersChanged = !hasUsers;
  if (!hasUsers) {
    users.ID = kUserGroupID;
    users.Title = "Users";
    users.Enable = true;
  }
  auto grant = [](acl::Group& g, const std::string& id) {
    for (const acl::AccessGrant& ag : g.Grants) {
      if (ag.AccessID == id) return false;
    }
    g.Grants.push_back(acl::AccessGrant{id, acl::AccessRead});
    return true;
  };
  for (const MenuEntry* m : missing) {
    // With the profile name "live", the route "upload/default" becomes "/live/upload/default"; an
    // entry without a route gets "#".
    acl::Access a = Entry(m->ID, m->Title, 2, m->Route.empty() ? "#" : prefix + m->Route, m->Index,
                          m->Parent, "");
    if (toolkit::Error e = acl::Save(a)) return e;
    // grant stands left of the || because it must run for each entry; the other way round, the
    // first change would short-circuit all later grants. Without an administrator group nothing is
    // granted here, so none is saved below.
    if (hasAdmins) adminsChanged = grant(admins, m->ID) || adminsChanged;
    if (m->ForUsers) usersChanged = grant(users, m->ID) || usersChanged;
  }
  if (adminsChanged) {
    if (toolkit::Error e = acl::Save(admins)) return e;
  }
  if (usersChanged) {
    if (toolkit::Error e = acl::Save(users)) return e;
  }
  if (!missing.empty()) {
    config::StdLog(std::to_string(missing.size()) + " menu entries have been added");
  }
  return {};
}

}  // namespace edition::routes
