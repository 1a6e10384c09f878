#include "2016/controllers/aclcopies.h"

#include <set>
#include <string>
#include <utility>

#include "acl/acl.h"
#include "config/config.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "toolkit/convert.h"

namespace ed2016 {

namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

constexpr int kMenuCategory = 2;

// Every document of a collection of the edition database (a missing
// collection has none); an error when it cannot be read.
Outcome<std::vector<M>> EditionDocs(holdra::IConnection& conn, const std::string& collection) {
  auto q = conn.NewQuery();
  auto cur = q->From(collection)->Cursor(M());
  if (cur.err) {
    q->Close();
    return {{}, cur.err};
  }
  std::vector<M> rows;
  Error e = holdra::FetchInto(*cur.value, rows, 0, false);
  cur.value->Close();
  q->Close();
  return {std::move(rows), e};
}

// Every stored record of one kind of the access-control store, as stored.
Outcome<std::vector<M>> StoreDocs(orm::v1::IModel& probe) {
  auto cur = acl::Find(probe, nullptr, M());
  if (cur.err) return {{}, cur.err};
  std::vector<M> rows;
  Error e = holdra::FetchInto(*cur.value, rows, 0, false);
  cur.value->Close();
  return {std::move(rows), e};
}

// Replaces or inserts one document by its "_id".
Error SaveDoc(holdra::IConnection& conn, const std::string& collection, const M& doc) {
  auto q = conn.NewQuery();
  q->SetConfig("multiexec", Value(true))->From(collection)->Save();
  Error e = q->Exec(M{{"data", Value(doc)}});
  q->Close();
  return e;
}

std::set<std::string> Ids(const std::vector<M>& docs) {
  std::set<std::string> ids;
  for (const M& d : docs) ids.insert(toolkit::ToString(d.Get("_id")));
  return ids;
}

// A user as the copies hold it: the stored form without the password hash.
M UserCopy(const M& stored) {
  M copy = M::Make();
  for (const auto& [k, v] : stored.entries()) {
    if (k != "password") copy.Set(k, v);
  }
  return copy;
}

// The stored form of a menu entry of this edition.
M MenuAccess(const edition::routes::MenuEntry& m) {
  acl::Access a;
  a.ID = m.ID;
  a.Title = m.Title;
  a.Category = kMenuCategory;
  a.Url = m.Route.empty() ? "#" : "/2016/" + m.Route;
  a.Index = m.Index;
  a.ParentId = m.Parent;
  a.Enable = true;
  return a.Data().ToMap();
}

// The "TopMenu" record of a menu entry (keys of the menu-settings page).
M TopMenuDoc(const edition::routes::MenuEntry& m,
             const std::vector<edition::routes::MenuEntry>& menu) {
  bool hasChild = false;
  for (const auto& other : menu) hasChild = hasChild || other.Parent == m.ID;
  return M{{"_id", Value(m.ID)},
           {"PageId", Value(m.ID)},
           {"Parent", Value(m.Parent)},
           {"Title", Value(m.Title)},
           {"Url", Value(m.Route.empty() ? std::string("#") : "/2016/" + m.Route)},
           {"IndexMenu", Value(std::int64_t(m.Index))},
           {"Enable", Value(true)},
           {"haschild", Value(hasChild)}};
}

// Adds a read grant of accessId to a stored group document; false when the
// group already has a grant for it.
bool AddGrant(M& group, const std::string& accessId) {
  Value grants = group.Get("grants");
  List list = grants.AsList() ? *grants.AsList() : List::Make();
  for (const Value& g : list.items()) {
    if (const M* m = g.AsMap(); m && toolkit::ToString(m->Get("accessid")) == accessId) {
      return false;
    }
  }
  List out = List::Make();
  for (const Value& g : list.items()) out.push_back(g);
  out.push_back(Value(M{{"accessid", Value(accessId)}, {"accessvalue", Value(int(acl::AccessRead))}}));
  group.Set("grants", Value(out));
  return true;
}

}  // namespace

Error ProvisionEditionAcl(holdra::IConnection& conn,
                          const std::vector<edition::routes::MenuEntry>& menu) {
  // Reads first: nothing is written unless every one succeeded.
  auto users = EditionDocs(conn, "acl_users");
  if (users.err) return users.err;
  auto groups = EditionDocs(conn, "acl_groups");
  if (groups.err) return groups.err;
  auto access = EditionDocs(conn, "acl_access");
  if (access.err) return access.err;
  auto topMenu = EditionDocs(conn, "TopMenu");
  if (topMenu.err) return topMenu.err;

  std::vector<M> storeUsers, storeGroups, storeAccess;
  if (users.value.empty()) {
    acl::User probe;
    auto r = StoreDocs(probe);
    if (r.err) return r.err;
    storeUsers = std::move(r.value);
  }
  if (groups.value.empty()) {
    acl::Group probe;
    auto r = StoreDocs(probe);
    if (r.err) return r.err;
    storeGroups = std::move(r.value);
  }
  if (access.value.empty()) {
    acl::Access probe;
    auto r = StoreDocs(probe);
    if (r.err) return r.err;
    storeAccess = std::move(r.value);
  }

  for (const M& u : storeUsers) {
    if (Error e = SaveDoc(conn, "acl_users", UserCopy(u))) return e;
  }
  if (!storeUsers.empty()) {
    config::StdLog("2016 acl_users: " + std::to_string(storeUsers.size()) + " users copied");
  }

  // The groups of the edition database from here on (copied or found).
  std::vector<M> editionGroups = groups.value.empty() ? storeGroups : groups.value;
  for (const M& g : storeGroups) {
    if (Error e = SaveDoc(conn, "acl_groups", g)) return e;
  }
  if (!storeGroups.empty()) {
    config::StdLog("2016 acl_groups: " + std::to_string(storeGroups.size()) + " groups copied");
  }

  std::size_t copied = 0;
  for (const M& a : storeAccess) {
    if (toolkit::ToInt(a.Get("category")) == kMenuCategory) continue;  // the live menu
    if (Error e = SaveDoc(conn, "acl_access", a)) return e;
    ++copied;
  }
  if (copied) config::StdLog("2016 acl_access: " + std::to_string(copied) + " entries copied");

  // This edition's menu entries that are missing, granted in the copies of
  // the two groups.
  const std::set<std::string> haveAccess = Ids(access.value);
  M* admins = nullptr;
  M* everyone = nullptr;
  for (M& g : editionGroups) {
    const std::string id = toolkit::ToString(g.Get("_id"));
    if (id == edition::routes::kAdministratorGroupID) admins = &g;
    if (id == edition::routes::kUserGroupID) everyone = &g;
  }
  bool adminsChanged = false, everyoneChanged = false;
  std::size_t added = 0;
  for (const auto& m : menu) {
    if (haveAccess.count(m.ID)) continue;
    if (Error e = SaveDoc(conn, "acl_access", MenuAccess(m))) return e;
    ++added;
    if (admins) adminsChanged = AddGrant(*admins, m.ID) || adminsChanged;
    if (everyone && m.ForUsers) everyoneChanged = AddGrant(*everyone, m.ID) || everyoneChanged;
  }
  if (adminsChanged) {
    if (Error e = SaveDoc(conn, "acl_groups", *admins)) return e;
  }
  if (everyoneChanged) {
    if (Error e = SaveDoc(conn, "acl_groups", *everyone)) return e;
  }
  if (added) config::StdLog("2016 acl_access: " + std::to_string(added) + " menu entries added");

  const std::set<std::string> haveTop = Ids(topMenu.value);
  std::size_t topAdded = 0;
  for (const auto& m : menu) {
    if (haveTop.count(m.ID)) continue;
    if (Error e = SaveDoc(conn, "TopMenu", TopMenuDoc(m, menu))) return e;
    ++topAdded;
  }
  if (topAdded) config::StdLog("2016 TopMenu: " + std::to_string(topAdded) + " entries added");
  return {};
}

Error CopyAclUser(const edition::BaseController& base, const acl::User& user) {
  if (user.ID.empty()) return Error::New("CopyAclUser: the user has no id");
  if (!base.Ctx.Connection) return Error::New("CopyAclUser: no connection to the edition database");
  return SaveDoc(*base.Ctx.Connection, "acl_users", UserCopy(user.Data().ToMap()));
}

}  // namespace ed2016
