/*
 * Lets many threads read together while one publish works apart from new readers, with the counts
 * and the publishing flag under one mutex and one condition variable. Only a thread's outermost
 * share enters the shared count; nested ones raise a per-thread tally and never touch the mutex.
 * Letting go of an outermost share or of a publish wakes all waiters, and each tests its own
 * condition again.
 */
#include "toolkit/publishguard.h"

#include <map>

namespace toolkit {

namespace {

// The shares this thread holds, per guard.
thread_local std::map<const PublishGuard*, int> t_held;

}  // namespace

PublishGuard& PublishGuard::Shared() {
  static PublishGuard g;
  return g;
}

PublishGuard::Share& PublishGuard::Share::operator=(Share&& o) noexcept {
  if (this != &o) {
    Release();
    guard_ = o.guard_;
    outer_ = o.outer_;
    o.guard_ = nullptr;
  }
  return *this;
}

void PublishGuard::Share::Release() {
  if (!guard_) return;
  PublishGuard* g = guard_;
  guard_ = nullptr;
  auto it = t_held.find(g);
  if (it != t_held.end() && --it->second == 0) t_held.erase(it);
  if (outer_) g->LetGoShare();
}

PublishGuard::Share PublishGuard::Read() {
  int& mine = t_held[this];
  if (mine > 0) {
    ++mine;
    return Share(this, false);
  }
  {
    std::unique_lock lock(mu_);
    ++sharesWaiting_;
    changed_.wait(lock, [this] { return !publishing_ && waiting_ == 0; });
    --sharesWaiting_;
    ++shares_;
  }
  mine = 1;
  return Share(this, true);
}

void PublishGuard::LetGoShare() {
  {
    std::lock_guard lock(mu_);
    --shares_;
  }
  changed_.notify_all();
}

PublishGuard::Alone PublishGuard::Publish(std::chrono::milliseconds longest) {
  auto it = t_held.find(this);
  // At most 1 however deeply the thread has nested, because shares_ counts a thread's outermost
  // share only.
  const int own = it != t_held.end() && it->second > 0 ? 1 : 0;
  std::unique_lock lock(mu_);
  ++waiting_;
  const bool alone = changed_.wait_for(lock, longest, [this, own] { return !publishing_ && shares_ == own; });
  // Past the bound: after another publish still at work, without the late
  // shares.
  if (!alone) changed_.wait(lock, [this] { return !publishing_; });
  --waiting_;
  // Set under the same lock that lowers waiting_, so no reader can slip in between the two. With
  // three shares held, one of them this thread's, a late start reports 2.
  publishing_ = true;
  return Alone(this, alone ? 0 : shares_ - own);
}

PublishGuard::Alone::~Alone() {
  if (guard_) guard_->LetGoAlone();
}

void PublishGuard::LetGoAlone() {
  {
    std::lock_guard lock(mu_);
    publishing_ = false;
  }
  changed_.notify_all();
}

int PublishGuard::SharesHeld() const {
  std::lock_guard lock(mu_);
  return shares_;
}

int PublishGuard::SharesWaiting() const {
  std::lock_guard lock(mu_);
  return sharesWaiting_;
}

int PublishGuard::PublishesWaiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace toolkit
