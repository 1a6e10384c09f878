// The top menu of the 2016 pages (/2016/acluser/getlisttopmenu), built from
// the 2016 database's own copies of "acl_users", "acl_groups" and
// "acl_access" for the login id under the web session's "username":
//
//   groups = LevelAll(conn, login)     // "groups" of the user
//   ids    = MenuAll(conn, groups)     // every access id the groups grant
//   tree   = ListMenuAll(conn, ids)    // the menu entries (category 2), two levels
//
// Only the grants of the user's groups count (whatever their value), a
// disabled entry is listed like any other, and an entry whose parent is not
// a top entry of the result is left out. A query that cannot be opened or
// read finds nothing and, where the caller gives `failed`, puts its failure
// there (the first one); the route answers that failure.
#pragma once

#include <string>
#include <vector>

#include "edition/base/base.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace wendle {
class WebContext;
}

namespace ed2016 {

// The "groups" list of the last "acl_users" document whose "loginid" is
// login, elements as stored; empty without one.
std::vector<toolkit::Value> LevelAll(holdra::IConnection& conn, const std::string& login,
                                     toolkit::Error* failed = nullptr);

// The "accessid" texts of the "grants" of the "acl_groups" documents whose
// "id" is one of groups, in the order read, each once. Groups that are not
// plain values (texts, numbers) make the read fail (nothing found).
std::vector<std::string> MenuAll(holdra::IConnection& conn, const std::vector<toolkit::Value>& groups,
                                 toolkit::Error* failed = nullptr);

// The "acl_access" documents of category 2 among ids as top nodes ("_id",
// "icon", "index" as a number, "title", "url", "submenu"), each with its
// children ("_id", "icon", "index" as text, "title", "url"), both levels by
// ascending "index".
toolkit::List ListMenuAll(holdra::IConnection& conn, const std::vector<std::string>& ids,
                          toolkit::Error* failed = nullptr);

// The grants of the request's session for the 2016 pages: the pages of the
// menu above (the one the route answers), and the administrator check of the
// access-control store.
toolkit::Outcome<edition::Grants> MenuGrants(const edition::BaseController& base,
                                             wendle::WebContext& k);

// The route: session gate (redirect without an active session), then the
// menu in a ResultInfo ("Get data top menu success", possibly empty), or a
// failed read's text with IsError true and no data. No action-log record.
toolkit::Value GetListTopMenu(edition::BaseController& base, wendle::WebContext& k);

}  // namespace ed2016
