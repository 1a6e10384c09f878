// Grants, group membership, the rights check and the menu, tab and widget
// trees.
#include <map>
#include <string>
#include <vector>

#include "acl/acl.h"
#include "acl/internal.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace acl {

namespace {

// Ascending, which fixes the order of split results. Bits from 256 up can neither be added to an
// existing grant nor revoked.
constexpr int kListedBits[] = {1, 2, 4, 8, 16, 32, 64, 128};

// An id already present gains only the bits it lacks, so granting {2, 2} on 1 gives 3. A new id
// takes the plain sum of the values, so {2, 2} gives 4, and a sum of 0 adds no entry.
void GrantOn(std::vector<AccessGrant>& grants, const std::string& id,
             const std::vector<int>& values) {
  auto [found, in] = getgrantindex(grants, id);
  if (found) {
    int& v = grants[in].AccessValue;
    for (int given : values) {
      for (int bit : splitgrantvalue(given)) {
        if ((v & bit) == 0) v += bit;
      }
    }
    return;
  }
  int sum = 0;
  for (int given : values) sum += given;
  if (sum != 0) grants.push_back(AccessGrant{id, sum});
}

// Subtracts only bits that are set: revoking 6 from 7 leaves 1, and revoking 2 from 1 changes
// nothing.
void RevokeOn(std::vector<AccessGrant>& grants, const std::string& id,
              const std::vector<int>& values) {
  auto [found, in] = getgrantindex(grants, id);
  if (!found) return;
  int& v = grants[in].AccessValue;
  for (int given : values) {
    for (int bit : splitgrantvalue(given)) {
      if ((v & bit) != 0) v -= bit;
    }
  }
  // An entry that reaches 0 is dropped. The reference v is invalid after the erase.
  if (v == 0) grants.erase(grants.begin() + std::ptrdiff_t(in));
}

// The user's grants with those of its groups merged in. With skipMissing a
// group that cannot be read is passed over; otherwise the merge fails.
bool MergeGroupGrants(User& u, bool skipMissing) {
  // The merged rights go into the caller's in-memory user; saving that user afterwards would store
  // its groups' rights as its own.
  for (const std::string& gid : std::vector<std::string>(u.Groups)) {
    Group g;
    if (FindByID(g, Value(gid))) {
      if (skipMissing) continue;
      return false;
    }
    for (const AccessGrant& ag : g.Grants) {
      // Splitting first makes the merge a union of bits: 1 from one group and 3 from another give
      // 3, not 4.
      std::vector<int> bits = splitgrantvalue(ag.AccessValue);
      u.Grant(ag.AccessID, bits);
    }
  }
  return true;
}

toolkit::M Node(const Access& a) {
  return toolkit::M{{"_id", a.ID},          {"title", a.Title},
                    {"icon", a.Icon},       {"url", a.Url},
                    {"index", a.Index},     {"submenu", Value(toolkit::List::Make())}};
}

}  // namespace

std::vector<int> splitgrantvalue(int in) {
  std::vector<int> out;
  for (int bit : kListedBits) {
    if ((in & bit) == bit) out.push_back(bit);
  }
  return out;
}

std::vector<AccessTypeEnum> Splitinttogrant(int in) {
  std::vector<AccessTypeEnum> out;
  for (int bit : splitgrantvalue(in)) out.push_back(AccessTypeEnum(bit));
  return out;
}

// Gives the first match; check the flag before using the index, which is 0 when nothing matches.
std::pair<bool, std::size_t> getgrantindex(const std::vector<AccessGrant>& ag,
                                           const std::string& AccessID) {
  for (std::size_t i = 0; i < ag.size(); ++i) {
    if (ag[i].AccessID == AccessID) return {true, i};
  }
  return {false, 0};
}

void User::Grant(const std::string& id, std::initializer_list<int> v) { GrantOn(Grants, id, v); }
void User::Grant(const std::string& id, const std::vector<int>& v) { GrantOn(Grants, id, v); }
void User::Revoke(const std::string& id, std::initializer_list<int> v) { RevokeOn(Grants, id, v); }
void User::Revoke(const std::string& id, const std::vector<int>& v) { RevokeOn(Grants, id, v); }
void Group::Grant(const std::string& id, std::initializer_list<int> v) { GrantOn(Grants, id, v); }
void Group::Grant(const std::string& id, const std::vector<int>& v) { GrantOn(Grants, id, v); }
void Group::Revoke(const std::string& id, std::initializer_list<int> v) { RevokeOn(Grants, id, v); }
void Group::Revoke(const std::string& id, const std::vector<int>& v) { RevokeOn(Grants, id, v); }

// The group must be stored, but only the in-memory Groups changes: the caller has to save the
// user.
Error User::AddToGroup(const std::string& tGroupID) {
  Group g;
  if (Error e = FindByID(g, Value(tGroupID))) return Error::New("Acl.UserAddToGroup: " + e.Text());
  for (const std::string& have : Groups) {
    if (have == g.ID) return {};
  }
  Groups.push_back(g.ID);
  return {};
}

// The group is looked up here too, so an id that is no longer stored gives an error and stays in
// Groups.
Error User::RemoveFromGroup(const std::string& tGroupID) {
  Group g;
  if (Error e = FindByID(g, Value(tGroupID))) return Error::New("Acl.UserAddToGroup: " + e.Text());
  for (auto it = Groups.begin(); it != Groups.end(); ++it) {
    if (*it == g.ID) {
      Groups.erase(it);
      break;
    }
  }
  return {};
}

// Every bit of AccessFind must be held: a grant of 5 fails a search for 3, since 5 & 3 is 1.
// Searching for 0 succeeds once the id has an entry, even one of value 0. A failed lookup reads as
// no access.
bool HasAccess(const Value& ID, IDTypeEnum IDType, const std::string& AccessID, int AccessFind) {
  std::vector<AccessGrant> grants;
  switch (IDType) {
    case IDTypeUser: {
      User u;
      // A user is named by login id here, whereas a group is named by its stored id.
      if (FindUserByLoginID(u, ID)) return false;
      if (!MergeGroupGrants(u, false)) return false;
      grants = u.Grants;
      break;
    }
    case IDTypeGroup: {
      Group g;
      if (FindByID(g, ID)) return false;
      grants = g.Grants;
      break;
    }
    case IDTypeSession: {
      Session s;
      if (FindByID(s, Value(SecretKey(toolkit::ToString(ID))))) return false;
      // Checked before ExtendSession, so an expired session is never prolonged. An active one is
      // extended even when the right is then refused.
      if (!detail::IsActive(s.Expired, detail::Now())) return false;
      detail::ExtendSession(s.ID);
      User u;
      if (FindByID(u, Value(s.UserID))) return false;
      // With skipMissing the merge cannot fail, so its result is dropped; an unreadable group
      // costs only its own rights.
      MergeGroupGrants(u, true);
      grants = u.Grants;
      break;
    }
    default:
      return false;
  }
  if (grants.empty()) return false;
  auto [found, in] = getgrantindex(grants, AccessID);
  if (!found) return false;
  return (grants[in].AccessValue & AccessFind) == AccessFind;
}

// Inserts into a new list; the <= steps past equal indexes, so ties keep their order: a2 b1 c2 d0
// becomes d b a c.
toolkit::List sortarrayaccess(const toolkit::List& sarrtkm) {
  toolkit::List out = toolkit::List::Make();
  std::vector<Value>& placed = out.items();
  for (const Value& node : sarrtkm.items()) {
    const std::int64_t idx = node.ToMap().GetInt("index");
    auto pos = placed.begin();
    while (pos != placed.end() && pos->ToMap().GetInt("index") <= idx) ++pos;
    placed.insert(pos, node);
  }
  return out;
}

namespace {

// Walks depth first and changes the tree in place, because a map taken from a node shares its
// contents. Once the key is found, no further submenu is searched.
bool InsertInto(const std::string& key, const toolkit::List& sub, const toolkit::List& nodes) {
  bool found = false;
  for (const Value& v : nodes.items()) {
    toolkit::M node = v.ToMap();
    if (toolkit::ToString(node.Get("_id")) == key) {
      node.Set("submenu", Value(sub));
      found = true;
    }
    if (!found) {
      const Value children = node.Get("submenu");
      if (const toolkit::List* l = children.AsList(); l && !l->empty()) {
        found = InsertInto(key, sub, *l);
      }
    }
  }
  return found;
}

}  // namespace

// Hangs sub itself, not a copy, in place of the matching node's submenu. Only the outer list
// returned is new; its nodes are those of parrent, so a caller may go on using parrent.
std::pair<toolkit::List, bool> insertchild(const std::string& key, const toolkit::List& sub,
                                           const toolkit::List& parrent) {
  bool found = InsertInto(key, sub, parrent);
  toolkit::List copy = toolkit::List::Make();
  for (const Value& v : parrent.items()) copy.push_back(v);
  return {copy, found};
}

// Any grant entry makes an id reachable, even one of value 0. Entries are fetched flat, split into
// top nodes and lists waiting for their parent, sorted, then attached pass by pass.
Outcome<toolkit::List> GetListAccessByLoginId(const Value& loginId, AccessCategoryEnum cat,
                                              const M& config) {
  const M opts = config.IsNil() ? M::Make() : config;
  std::int64_t level = 5;
  if (opts.Has("level")) level = toolkit::ToInt(opts.Get("level"));

  User u;
  if (Error e = FindUserByLoginID(u, loginId)) {
    return {toolkit::List::Make(), Error::New(toolkit::Sprintf("Get list found : %s", e.Text()))};
  }
  std::vector<Value> reachable;
  for (const AccessGrant& ag : u.Grants) reachable.emplace_back(ag.AccessID);
  for (const std::string& gid : u.Groups) {
    Group g;
    // A group no longer stored grants nothing; one that could not be read
    // fails the list (its entries missing from it would read as no right).
    if (Error e = FindByID(g, Value(gid))) {
      // Depends on the wording of FindByID's error: if "Not found" changed there, a removed group
      // would fail the whole list.
      if (e.Text().find("Not found") != std::string::npos) continue;
      return {toolkit::List::Make(), Error::New(toolkit::Sprintf("Get list found : %s", e.Text()))};
    }
    for (const AccessGrant& ag : g.Grants) reachable.emplace_back(ag.AccessID);
  }

  std::vector<holdra::Filter> conds;
  conds.push_back(holdra::In("_id", reachable));
  conds.push_back(holdra::Filter{"enable", "$eq", Value(true)});
  conds.push_back(holdra::Filter{"category", "$eq", Value(cat)});
  for (const char* key : {"parentid", "group1", "group2", "group3"}) {
    if (opts.Has(key)) {
      conds.push_back(holdra::Filter{key, "$eq", Value(toolkit::ToString(opts.Get(key)))});
    }
  }
  holdra::Filter all = holdra::And(std::move(conds));

  Access probe;
  std::vector<Access> entries;
  auto cur = Find(probe, &all, M());
  Error fe = cur.err;
  if (!fe) {
    fe = holdra::FetchInto(*cur.value, entries, 0, false);
    cur.value->Close();
  }
  if (fe) {
    return {toolkit::List::Make(), Error::New(toolkit::Sprintf("Get list menu found : %s", fe.Text()))};
  }

  toolkit::List top = toolkit::List::Make();
  std::map<std::string, toolkit::List> pending;  // visited in ascending parent id
  for (const Access& a : entries) {
    if (a.ParentId.empty()) {
      top.push_back(Value(Node(a)));
    } else {
      auto [it, fresh] = pending.try_emplace(a.ParentId, toolkit::List::Make());
      it->second.push_back(Value(Node(a)));
    }
  }
  // Must happen before attaching: sorting makes a new list, and one already hung in the tree would
  // stay unsorted.
  for (auto& [parent, children] : pending) children = sortarrayaccess(children);
  top = sortarrayaccess(top);

  // The default level 5 gives 6 passes; 0 or less still gives one.
  const std::int64_t passes = level <= 0 ? 1 : level + 1;
  for (std::int64_t pass = 0; pass < passes && !pending.empty(); ++pass) {
    // Parents are collected here and erased after the loop, since erasing inside it would
    // invalidate the iterator in use.
    std::vector<std::string> attached;
    for (const auto& [parent, children] : pending) {
      if (insertchild(parent, children, top).second) attached.push_back(parent);
    }
    // Without progress the remaining parents are not in the tree, perhaps disabled or not granted,
    // and their children are dropped.
    if (attached.empty()) break;
    for (const std::string& p : attached) pending.erase(p);
  }
  return {top, {}};
}

namespace {

// The failure format covers only the session lookup; later errors keep the "Get list found" text.
Outcome<toolkit::List> TreeForSession(const Value& sessionId, AccessCategoryEnum cat,
                                      const M& config, const char* failure) {
  Session s;
  if (Error e = FindByID(s, Value(SecretKey(toolkit::ToString(sessionId))))) {
    return {toolkit::List::Make(), Error::New(toolkit::Sprintf(failure, e.Text()))};
  }
  return GetListAccessByLoginId(Value(s.LoginID), cat, config);
}

}  // namespace

Outcome<toolkit::List> GetListAccessBySessionId(const Value& sessionId, AccessCategoryEnum cat,
                                                const M& config) {
  return TreeForSession(sessionId, cat, config, "Get list access found : %s");
}

Outcome<toolkit::List> GetListMenuBySessionId(const Value& sessionId) {
  return TreeForSession(sessionId, 2, M(), "Get list menu found : %s");
}

Outcome<toolkit::List> GetListTabBySessionId(const Value& sessionId, const std::string& igroup) {
  return TreeForSession(sessionId, 5, M{{"group1", igroup}}, "Get list tab found : %s");
}

}  // namespace acl
