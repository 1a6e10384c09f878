// One guard between the requests that read a run's tables and the run that
// puts new ones in their place. A request holds a share while it reads (its
// reads one after another then all find the same run), and a run's publish
// holds the guard alone: it waits for the shares taken before it to be let
// go, and shares asked for while it waits or works wait for it (so that a
// steady stream of requests never keeps a publish out).
//
// The wait is bounded: a route that reads for long (a grouping over a big
// catalogue, a mail's send) must not hold every new request back with it.
// Past the bound the publish goes ahead without the late shares: those few
// requests may then read tables of both runs, as they could with no guard;
// the others wait only for the renames themselves.
//
// A thread that already holds a share takes nothing more: a nested share
// never waits behind a publish that waits for the outer one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace toolkit {

class PublishGuard {
 public:
  // The one guard of the process.
  static PublishGuard& Shared();

  // Held while a request reads; let go when it goes out of scope. Move-only,
  // let go on the thread that took it.
  class [[nodiscard]] Share {
   public:
    Share() = default;
    Share(Share&& o) noexcept : guard_(o.guard_), outer_(o.outer_) { o.guard_ = nullptr; }
    Share& operator=(Share&& o) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { Release(); }
    bool Held() const { return guard_ != nullptr; }
    void Release();

   private:
    friend class PublishGuard;
    Share(PublishGuard* g, bool outer) : guard_(g), outer_(outer) {}
    PublishGuard* guard_ = nullptr;
    bool outer_ = false;
  };

  // The guard held alone while a publish works; let go when it goes out of
  // scope.
  class [[nodiscard]] Alone {
   public:
    Alone(Alone&& o) noexcept : guard_(o.guard_), late_(o.late_) { o.guard_ = nullptr; }
    Alone& operator=(Alone&&) = delete;
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;
    ~Alone();
    // The shares still held when the publish went ahead past its bound
    // (0: it had the guard alone).
    int Late() const { return late_; }

   private:
    friend class PublishGuard;
    Alone(PublishGuard* g, int late) : guard_(g), late_(late) {}
    PublishGuard* guard_ = nullptr;
    int late_ = 0;
  };

  // A share (waits while a publish waits or works).
  Share Read();
  // The longest a publish waits for the shares held before it.
  static constexpr std::chrono::milliseconds kLongestWait{2000};
  // The guard alone (waits until no share is held and no other publish
  // works, or for `longest` at most for the shares: see above). A thread
  // holding a share of its own waits for the others only.
  Alone Publish(std::chrono::milliseconds longest = kLongestWait);

  // Shares held, shares waiting for a publish and publishes waiting for
  // shares (for tests).
  int SharesHeld() const;
  int SharesWaiting() const;
  int PublishesWaiting() const;

  PublishGuard() = default;
  PublishGuard(const PublishGuard&) = delete;
  PublishGuard& operator=(const PublishGuard&) = delete;

 private:
  void LetGoShare();
  void LetGoAlone();

  mutable std::mutex mu_;
  std::condition_variable changed_;
  int shares_ = 0;
  int sharesWaiting_ = 0;
  int waiting_ = 0;
  bool publishing_ = false;
};

}  // namespace toolkit
