// What happens after the user administration changed a user, beyond the
// access-control store: an edition registers its work here at start-up
// (for example keeping a copy of the user in a database of its own), and
// SaveDataUser and DeleteDataUser of every edition run it after a successful
// save or delete. The list is process-wide and outlives the editions' route
// tables; registering is meant for start-up, running is safe from any number
// of requests at once.
//
// A hook never changes a route's answer: its failure is its own to report
// (on the standard logger).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace acl {
struct User;
}

namespace edition::routes {

struct UserHook {
  // After a user was saved (created or edited), with the user as stored.
  std::function<void(const acl::User&)> Saved;
  // After the user with this id was deleted.
  std::function<void(const std::string& userId)> Deleted;
};

// Adds a hook; the answer names it for RemoveUserHook.
std::size_t AddUserHook(UserHook hook);
// Removes the hook that AddUserHook named (tests, and a wiring undone).
void RemoveUserHook(std::size_t id);

// Runs the Saved, or the Deleted, part of every hook in the order added.
void RunUserSavedHooks(const acl::User& u);
void RunUserDeletedHooks(const std::string& userId);

}  // namespace edition::routes
