#include "edition/analysis/distinct.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace edition::analysis {
namespace {

// Keys of a few letters and lengths, so that many repeat, some are empty,
// some are prefixes of others and some are long; with a budget of bytes
// that keeps them all, or writes a run every few keys (past kFanIn runs, so
// that runs are merged into runs first).
TEST(DistinctKeys, CountsEachKeyOnceWhateverTheBudget) {
  struct Case {
    int keys;
    std::size_t budget;
    std::uint64_t domain;  // distinct keys drawn from
    bool spills;
  };
  const Case cases[] = {
      {0, 1 << 20, 10, false},     {1, 1 << 20, 10, false}, {500, 1 << 20, 40, false},
      {500, 64, 40, true},         {3000, 64, 2000, true},  {3000, 300, 5, true},
      {20000, 1000, 100000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keys) + " keys, budget " + std::to_string(c.budget));
    std::uint64_t state = std::uint64_t(c.keys) * 7919 + c.budget;
    auto next = [&state](std::uint64_t below) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return (state >> 33) % below;
    };
    DistinctKeys counter(c.budget);
    std::set<std::string> want;
    for (int i = 0; i < c.keys; ++i) {
      const std::uint64_t n = next(c.domain);
      std::string key = n % 7 == 0 ? "" : std::string(std::size_t(n % 5), char('a' + n % 3));
      key += std::to_string(n);
      if (n % 11 == 0) key += std::string(300, '\0');  // longer than the small budgets
      counter.Add(key);
      want.insert(key);
    }
    const toolkit::Outcome<std::int64_t> got = counter.Count();
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(got.value, std::int64_t(want.size()));
    EXPECT_EQ(counter.Runs() > 0, c.spills);
    // Counting again gives the same; keys added later count on.
    EXPECT_EQ(counter.Count().value, std::int64_t(want.size()));
    for (const std::string k : {"fresh-1", "fresh-2", "fresh-1"}) {
      counter.Add(k);
      want.insert(k);
    }
    EXPECT_EQ(counter.Count().value, std::int64_t(want.size()));
  }
}

TEST(DistinctKeys, TheEmptyKeyIsAKey) {
  DistinctKeys counter(64);
  for (int i = 0; i < 100; ++i) counter.Add(i % 2 ? "" : "x");
  EXPECT_EQ(counter.Count().value, 2);
  EXPECT_GT(counter.Runs(), 0u);
}

}  // namespace
}  // namespace edition::analysis
