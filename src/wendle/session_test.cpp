/*
 * Checks the session table's rules through its public methods: what a read or an empty value
 * creates, what counts as use, and when idle sessions go. Time is a global that the tests advance
 * by hand, so weeks of idling take no waiting. The last test works on one table from four threads
 * at once.
 */
#include "wendle/session.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "toolkit/convert.h"

namespace wendle {
namespace {

constexpr std::int64_t kDay = 24 * 3600;
std::int64_t g_now = 1'000'000'000;
// A plain function over a global, because SetClockForTest takes a bare function pointer, which can
// carry no state of its own.
std::int64_t TestClock() { return g_now; }

class SessionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Tests move this global forward, so it is set back before each one; the table itself is new
    // for every test.
    g_now = 1'000'000'000;
    table.SetClockForTest(&TestClock);
  }
  Sessions table;
};

TEST_F(SessionsTest, ReadsNeverCreateEntries) {
  EXPECT_EQ(toolkit::ToString(table.Get("unknown", "username", toolkit::Value("dflt"))), "dflt");
  EXPECT_TRUE(table.Get("unknown", "username", toolkit::Value()).IsNil());
  EXPECT_FALSE(table.Touch("unknown"));
  EXPECT_EQ(table.Size(), 0u);

  // Clearing a value of a session that does not exist creates nothing.
  table.Set("cleared", "sessionid", toolkit::Value(""));
  table.Set("cleared", "n", toolkit::Value(std::int64_t(0)));
  EXPECT_FALSE(table.Has("cleared"));
  EXPECT_EQ(table.Size(), 0u);

  table.Set("a", "username", toolkit::Value("ann"));
  EXPECT_TRUE(table.Has("a"));
  // In an existing session an empty value replaces the earlier one.
  table.Set("a", "role", toolkit::Value("admin"));
  table.Set("a", "role", toolkit::Value(""));
  EXPECT_TRUE(table.Get("a", "role", toolkit::Value()).IsNil());
  EXPECT_TRUE(table.Touch("a"));
  EXPECT_EQ(toolkit::ToString(table.Get("a", "username", toolkit::Value())), "ann");
  EXPECT_EQ(table.Size(), 1u);
}

TEST_F(SessionsTest, EmptyValuesReadAsTheDefault) {
  struct Case {
    const char* name;
    toolkit::Value stored;
    bool readsDefault;
  };
  const std::vector<Case> cases = {
      {"empty text", toolkit::Value(""), true},
      {"zero", toolkit::Value(std::int64_t(0)), true},
      {"nil", toolkit::Value(), true},
      {"text", toolkit::Value("x"), false},
      {"number", toolkit::Value(std::int64_t(7)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The three empty values come first, so session "s" does not exist yet when they are read
    // back; "text" is the first case to create it.
    table.Set("s", "k", c.stored);
    toolkit::Value got = table.Get("s", "k", toolkit::Value("dflt"));
    if (c.readsDefault) {
      EXPECT_EQ(toolkit::ToString(got), "dflt");
    } else {
      EXPECT_EQ(toolkit::ToString(got), toolkit::ToString(c.stored));
    }
  }
}

TEST_F(SessionsTest, IdleSessionsAreEvictedAndUsedOnesKept) {
  table.Set("old", "k", toolkit::Value("1"));
  g_now += 20 * kDay;
  table.Set("mid", "k", toolkit::Value("2"));
  g_now += 10 * kDay + 2 * 3600;  // "old" idle 30 days and 2 hours, "mid" 10 days
  // This Set sweeps before it adds its own entry, as more than 3600 seconds have passed since the
  // last sweep; "old" goes without a call to EvictIdle.
  table.Set("new", "k", toolkit::Value("3"));
  EXPECT_FALSE(table.Has("old"));
  EXPECT_TRUE(table.Has("mid"));
  EXPECT_TRUE(table.Has("new"));

  // A read counts as use: "mid" read 29 days after it was stored survives
  // a sweep 31 days after it was stored.
  g_now += 19 * kDay;
  EXPECT_EQ(toolkit::ToString(table.Get("mid", "k", toolkit::Value())), "2");
  g_now += 2 * kDay;
  table.EvictIdle(g_now);
  EXPECT_TRUE(table.Has("mid"));
  // A cookie check (Touch) counts as use too.
  g_now += 29 * kDay;
  EXPECT_TRUE(table.Touch("mid"));
  g_now += 29 * kDay;
  table.EvictIdle(g_now);
  EXPECT_TRUE(table.Has("mid"));
  // Last used when it was stored, 21 + 29 + 29 = 79 days earlier.
  EXPECT_FALSE(table.Has("new"));
  EXPECT_EQ(table.Size(), 1u);
}

TEST_F(SessionsTest, ConcurrentWritersAndReaders) {
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      std::string id = "s" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        // Starts at 1, since a 0 counts as empty and would not create the session.
        table.Set(id, "n", toolkit::Value(std::int64_t(i + 1)));
        (void)table.Get(id, "n", toolkit::Value());
        (void)table.Get("shared", "n", toolkit::Value());
      }
    });
  }
  // Destroying a jthread joins it, so the checks below see the finished table.
  threads.clear();
  EXPECT_EQ(table.Size(), 4u);
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(toolkit::ToString(table.Get("s" + std::to_string(t), "n", toolkit::Value())), "500");
  }
}

}  // namespace
}  // namespace wendle
