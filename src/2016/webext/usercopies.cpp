/*
 * Takes deleted users out of the edition database and ties that, together with a copy function
 * from the caller, to one registered hook. Both callbacks share the base controller passed in, and
 * each turns a returned error into a log line, so a failed copy or removal goes no further.
 */
#include "2016/webext/usercopies.h"

#include <utility>

#include "acl/acl.h"
#include "config/config.h"
#include "edition/routes/userhooks.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "holdra/query.h"

namespace ed2016 {

toolkit::Error RemoveUserCopy(const edition::BaseController& base, const std::string& userId) {
  if (!base.Ctx.Connection) return toolkit::Error::New("the 2016 database is not connected");
  // An empty id would name no user; never let it reach the store.
  if (userId.empty()) return {};
  auto q = base.Ctx.Connection->NewQuery();
  q->Delete()->From("acl_users")->Where(holdra::Filter{"_id", "$eq", toolkit::Value(userId)});
  toolkit::Error e = q->Exec(toolkit::M());
  q->Close();
  return e;
}

std::size_t HookUserCopies(std::shared_ptr<edition::BaseController> base, UserCopyFn copy) {
  edition::routes::UserHook hook;
  hook.Saved = [base, copy = std::move(copy)](const acl::User& u) {
    // An empty copy function turns saves into no-ops while deletions are still carried out.
    if (!copy) return;
    if (toolkit::Error e = copy(*base, u)) {
      config::StdLog("copy of user \"" + u.LoginID + "\" into the 2016 database: " + e.Text());
    }
  };
  hook.Deleted = [base](const std::string& id) {
    if (toolkit::Error e = RemoveUserCopy(*base, id)) {
      config::StdLog("removing a user from the 2016 database: " + e.Text());
    }
  };
  return edition::routes::AddUserHook(std::move(hook));
}

}  // namespace ed2016
