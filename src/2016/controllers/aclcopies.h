// The 2016 database's own copies of the access-control collections.
//
// The access-control store keeps users, groups and access entries in the
// live database for both editions, but the 2016 top menu, its login probe
// and its distribution lists read "acl_users", "acl_groups" and "acl_access"
// of the 2016 database. Start-up fills those copies (ProvisionEditionAcl);
// a user created later is copied when created (CopyAclUser). Records keep
// the store's stored form (fields under lower-case keys, the id under "_id"
// and "id"); the copies of users never carry the password hash.
#pragma once

#include <vector>

#include "edition/base/base.h"
#include "edition/routes/access.h"
#include "toolkit/error.h"

namespace acl {
struct User;
}

namespace holdra {
class IConnection;
}

namespace ed2016 {

// Run at every start, over the 2016 connection; each step leaves what is
// already there exactly as it is, so a second run changes nothing and an
// administrator's edits stand:
// - "acl_users" missing or empty: every user of the store is copied;
// - "acl_groups" missing or empty: every group of the store is copied;
// - "acl_access" missing or empty: the store's entries that are not menu
//   entries (category 2) are copied;
// - each entry of menu missing from "acl_access" is added as a menu entry
//   (category 2, url "/2016/<page>", "#" for an entry that only holds
//   others) and granted (read) in the copy of the group "SYSADMIN" and,
//   when ForUsers, in the copy of "USERS" (where those copies exist);
// - each entry of menu missing from "TopMenu" is added there (same id,
//   enabled).
// Nothing is written before every read succeeded. Prints one line per
// collection it fills.
toolkit::Error ProvisionEditionAcl(holdra::IConnection& conn,
                                   const std::vector<edition::routes::MenuEntry>& menu);

// Copies one user of the store (as saved there: it must have its ID) into
// "acl_users" of the edition database of base (replace or insert by id),
// without its password hash. For the user administration's new users.
toolkit::Error CopyAclUser(const edition::BaseController& base, const acl::User& user);

}  // namespace ed2016
