// One guard between the requests that read a run's tables and the run that
// puts new ones in their place. A request holds a share while it reads (its
// reads one after another then all find the same run), and a run's publish
// holds the guard alone: it waits for the shares taken before it to be let
// go, and shares asked for while it waits or works wait for it (so that a
// steady stream of requests never keeps a publish out).
//
// A thread that already holds a share takes nothing more: a nested share
// never waits behind a publish that waits for the outer one.
#pragma once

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
    Alone(Alone&& o) noexcept : guard_(o.guard_) { o.guard_ = nullptr; }
    Alone& operator=(Alone&&) = delete;
    Alone(const Alone&) = delete;
    Alone& operator=(const Alone&) = delete;
    ~Alone();

   private:
    friend class PublishGuard;
    explicit Alone(PublishGuard* g) : guard_(g) {}
    PublishGuard* guard_ = nullptr;
  };

  // A share (waits while a publish waits or works).
  Share Read();
  // The guard alone (waits until no share is held and no other publish
  // works). A thread holding a share of its own waits for the others only.
  Alone Publish();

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
