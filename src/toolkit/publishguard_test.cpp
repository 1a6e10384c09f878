#include "toolkit/publishguard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using toolkit::PublishGuard;

// Waits (without a bound on time: a hang is the failure) until cond holds.
template <class F>
void Until(F cond) {
  while (!cond()) std::this_thread::yield();
}

// A publish waits for the share held before it; a share asked for while it
// waits comes after it; a thread's nested share never waits behind it.
TEST(PublishGuard, APublishWaitsForTheSharesBeforeItAndTheSharesAfterItWaitForThePublish) {
  PublishGuard g;
  std::vector<std::string> order;
  std::mutex mu;
  auto note = [&](const std::string& s) {
    std::lock_guard lock(mu);
    order.push_back(s);
  };
  std::atomic<bool> letGo{false};
  std::thread reader([&] {
    PublishGuard::Share s = g.Read();
    note("first share");
    Until([&] { return g.PublishesWaiting() == 1; });
    {
      // Nested on a thread that holds one: taken at once, the publish waiting.
      PublishGuard::Share inner = g.Read();
      EXPECT_TRUE(inner.Held());
      note("nested share");
    }
    EXPECT_EQ(g.SharesHeld(), 1);
    Until([&] { return letGo.load(); });
    note("first share let go");
  });
  Until([&] { return g.SharesHeld() == 1; });
  std::thread publisher([&] {
    PublishGuard::Alone alone = g.Publish(std::chrono::hours(1));
    note("published");
    EXPECT_EQ(g.SharesHeld(), 0);
  });
  Until([&] { return g.PublishesWaiting() == 1; });
  std::thread later([&] {
    PublishGuard::Share s = g.Read();
    note("later share");
  });
  // The later share is held back by the waiting publish.
  Until([&] { return g.SharesWaiting() == 1; });
  letGo = true;
  reader.join();
  publisher.join();
  later.join();
  EXPECT_EQ(order,
            (std::vector<std::string>{"first share", "nested share", "first share let go", "published", "later share"}));
  EXPECT_EQ(g.SharesHeld(), 0);
  EXPECT_EQ(g.PublishesWaiting(), 0);
}

// A publish from a thread that holds a share of its own waits for the other
// shares only; a moved share is let go once.
TEST(PublishGuard, APublishUnderItsOwnShareWaitsForTheOthersOnly) {
  PublishGuard g;
  PublishGuard::Share mine = g.Read();
  std::atomic<bool> letGo{false}, published{false};
  std::thread other([&] {
    PublishGuard::Share s = g.Read();
    PublishGuard::Share moved = std::move(s);
    EXPECT_FALSE(s.Held());
    Until([&] { return letGo.load(); });
  });
  Until([&] { return g.SharesHeld() == 2; });
  std::thread ender([&] {
    Until([&] { return g.PublishesWaiting() == 1; });
    EXPECT_FALSE(published.load());
    letGo = true;
  });
  {
    PublishGuard::Alone alone = g.Publish(std::chrono::hours(1));
    published = true;
    EXPECT_EQ(g.SharesHeld(), 1);
  }
  other.join();
  ender.join();
  mine.Release();
  EXPECT_EQ(g.SharesHeld(), 0);
}

// A share held past the bound does not hold the publish, nor the requests
// behind it: the publish goes ahead beside it and says so.
TEST(PublishGuard, AShareHeldPastTheBoundDoesNotKeepThePublishOut) {
  PublishGuard g;
  std::atomic<bool> letGo{false};
  std::thread slow([&] {
    PublishGuard::Share s = g.Read();
    Until([&] { return letGo.load(); });
  });
  Until([&] { return g.SharesHeld() == 1; });
  {
    PublishGuard::Alone alone = g.Publish(std::chrono::milliseconds(20));
    EXPECT_EQ(alone.Late(), 1);
  }
  // With the publish done a new share is taken although the slow one is
  // still held.
  PublishGuard::Share after = g.Read();
  EXPECT_TRUE(after.Held());
  EXPECT_EQ(g.SharesHeld(), 2);
  after.Release();
  letGo = true;
  slow.join();
  PublishGuard::Alone alone = g.Publish(std::chrono::milliseconds(20));
  EXPECT_EQ(alone.Late(), 0);
}

}  // namespace
