// Which routes of an edition a signed-in user may call, from the pages the
// user's groups grant (the top-menu entries the user can reach).
//
// A granted page opens every route of its own controller (the first segment
// of its address: "ocirtranche/default" opens "ocirtranche/...") and the
// routes of other controllers it calls, listed in the edition's table. A
// route several pages call is open to a user granted any of them. Routes
// every signed-in user needs (login, own account, menu, own saved records,
// the progress of an export) are open to all; the pages themselves render
// for every signed-in user, their data then refused. Administrators may
// call every route (the administration routes still check for themselves).
//
// The session gate (BaseController::LoadBase) applies this to every route
// that passes it, from grants read once per session and kept (GrantCache):
// a refused route answers kRouteRefusedText in a ResultInfo, as the
// administration routes refuse.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/value.h"

namespace edition {

inline constexpr const char* kRouteRefusedText = "Administrator rights required";
// The tab group of the system-administration page: a user granted one of
// its tabs is an administrator.
inline constexpr const char* kAdministratorTabGroup = "SYSADMIN";

// What a user's session is granted.
struct Grants {
  bool Administrator = false;
  // The granted pages as "controller/method", lower case ("dashboard/default").
  std::set<std::string> Pages;
};

// One page and the routes outside its own controller that it calls.
struct PageRoutes {
  std::string_view Page;
  std::vector<std::string_view> Routes;
};

// The rights table of one edition.
struct RouteRightsTable {
  // Routes open to every signed-in user; "controller/*" for a whole controller.
  std::vector<std::string_view> EveryUser;
  std::vector<PageRoutes> Pages;
};

// The table of the edition of that name ("live", "2016"); an empty table
// (every route refused to users who are not administrators) for another.
const RouteRightsTable& RouteRightsOf(std::string_view edition);

// Whether a route ("controller/method", any letter case) is open to a user
// with these grants.
bool RouteOpen(const RouteRightsTable& table, std::string_view route, const Grants& grants);

// The page of a top-menu address: "/live/Dashboard/default?x" → "dashboard/default"
// (prefix "/live/"); empty for an address outside the edition or without a
// page ("#").
std::string PageOfMenuUrl(std::string_view url, std::string_view prefix);

// Adds the pages of a menu tree (nodes with "url" and "submenu") whose
// addresses start with prefix ("/live/").
void AddMenuPages(const toolkit::List& tree, std::string_view prefix, std::set<std::string>& pages);

// Whether the session's user reaches a tab of kAdministratorTabGroup in the
// access-control store.
toolkit::Outcome<bool> StoreAdministrator(const std::string& sessionId);
// The grants of a session from the access-control store: the pages of its
// top menu below prefix, and whether the user is an administrator.
toolkit::Outcome<Grants> StoreGrants(const std::string& sessionId, std::string_view prefix);

// The grants of the sessions, each read once and kept until the store's
// users, groups or access entries change (acl::RightsChanges) or maxAge has
// passed (for what changes outside the store), at most maxEntries sessions
// (the oldest go first). Thread-safe.
class GrantCache {
 public:
  using Reader = std::function<toolkit::Outcome<Grants>()>;
  explicit GrantCache(std::chrono::seconds maxAge = std::chrono::seconds(30),
                      std::size_t maxEntries = 20000)
      : maxAge_(maxAge), maxEntries_(maxEntries) {}

  // The grants kept for the key, else those read (kept when the read
  // succeeded; a failed read gives its error and keeps nothing).
  toolkit::Outcome<Grants> Get(const std::string& key, const Reader& read);
  // How many reads the cache has made (for tests).
  std::uint64_t Reads() const;

 private:
  struct Entry {
    Grants grants;
    std::uint64_t changes = 0;
    std::chrono::steady_clock::time_point read;
  };
  const std::chrono::seconds maxAge_;
  const std::size_t maxEntries_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t reads_ = 0;
};

}  // namespace edition
