#include "edition/mail/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(MailOutbox, PostReturnsAtOnceAndSendsInOrderOnItsOwnThread) {
  edition::MailOutbox outbox;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::vector<int> order;
  std::thread::id sender;
  // The first send blocks until released: the posts must not wait for it.
  outbox.Post([&] {
    sender = std::this_thread::get_id();
    released.wait();
    order.push_back(1);
  });
  outbox.Post([&] { order.push_back(2); });
  outbox.Post([&] { order.push_back(3); });
  EXPECT_TRUE(order.empty());
  release.set_value();
  outbox.Drain();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_NE(sender, std::this_thread::get_id());
}

TEST(MailOutbox, StopFinishesTheSendUnderWayAndDropsTheRest) {
  edition::MailOutbox outbox;
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> sent{0};
  outbox.Post([&] {
    started.set_value();
    released.wait();
    ++sent;
  });
  outbox.Post([&] { ++sent; });
  started.get_future().wait();
  ASSERT_EQ(outbox.Waiting(), 1u);
  std::thread stopper([&] { outbox.Stop(); });
  // The worker is held in the first send, so only Stop empties the queue.
  while (outbox.Waiting() != 0) std::this_thread::yield();
  release.set_value();
  stopper.join();
  EXPECT_EQ(sent.load(), 1);
  outbox.Post([&] { ++sent; });  // after Stop: nothing queued
  outbox.Drain();
  EXPECT_EQ(sent.load(), 1);
}

}  // namespace
