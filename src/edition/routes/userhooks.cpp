/*
 * Keeps the hooks in one process-wide list behind a mutex: adding and removing edit it under the
 * lock, while the run functions walk a copy from Snapshot.
 */
#include "edition/routes/userhooks.h"

#include <mutex>
#include <utility>
#include <vector>

#include "acl/acl.h"

namespace edition::routes {

namespace {

struct Hooks {
  std::mutex mu;
  std::size_t next = 1;
  std::vector<std::pair<std::size_t, UserHook>> list;
};

Hooks& All() {
  // Built on first use, and once only even when several threads arrive together.
  static Hooks h;
  return h;
}

// A copy of the list, so a hook runs without the lock held.
std::vector<UserHook> Snapshot() {
  Hooks& h = All();
  std::lock_guard<std::mutex> lock(h.mu);
  std::vector<UserHook> out;
  out.reserve(h.list.size());
  for (const auto& [id, hook] : h.list) out.push_back(hook);
  return out;
}

}  // namespace

std::size_t AddUserHook(UserHook hook) {
  Hooks& h = All();
  std::lock_guard<std::mutex> lock(h.mu);
  // Ids count up from 1 and are not reused, so removing an old id cannot hit a newer hook.
  const std::size_t id = h.next++;
  h.list.emplace_back(id, std::move(hook));
  return id;
}

void RemoveUserHook(std::size_t id) {
  Hooks& h = All();
  std::lock_guard<std::mutex> lock(h.mu);
  std::erase_if(h.list, [id](const auto& entry) { return entry.first == id; });
}

void RunUserSavedHooks(const acl::User& u) {
  for (const UserHook& hook : Snapshot()) {
    // Either part of a hook may be empty, and calling an empty std::function throws.
    if (hook.Saved) hook.Saved(u);
  }
}

void RunUserDeletedHooks(const std::string& userId) {
  for (const UserHook& hook : Snapshot()) {
    if (hook.Deleted) hook.Deleted(userId);
  }
}

}  // namespace edition::routes
