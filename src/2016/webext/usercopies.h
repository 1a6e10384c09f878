// Keeps the 2016 database's copy of "acl_users" in step with the user
// administration of either edition: a user saved on /live/ or /2016/
// aclsysadmin is copied (by the copy function given), a user deleted there
// is taken out of the copy as well, so the 2016 top menu and distribution
// lists never show a user the store no longer has.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "edition/base/base.h"
#include "toolkit/error.h"

namespace acl {
struct User;
}

namespace ed2016 {

// Copies one saved user into the edition database of base.
using UserCopyFn = std::function<toolkit::Error(const edition::BaseController&, const acl::User&)>;

// Removes the user with this id from "acl_users" of the edition database of
// base; no error when the copy holds no such user.
toolkit::Error RemoveUserCopy(const edition::BaseController& base, const std::string& userId);

// Registers the user hook (edition::routes::AddUserHook) over base: Saved
// runs copy, Deleted runs RemoveUserCopy; a failure of either is printed on
// the standard logger and changes no answer. Gives the hook's id.
std::size_t HookUserCopies(std::shared_ptr<edition::BaseController> base, UserCopyFn copy);

}  // namespace ed2016
