#include "docstore/embedded/writeahead.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace docstore::embedded {
namespace {

using toolkit::Error;

// Slices 0 .. n-1 through the loop, slice makeFails failing to be made and
// the write that holds slice writeFails failing: what was made, the writes
// (first slice, count) in the order they came, the answer, and the most
// slices seen on their way at once.
struct LoopRun {
  std::vector<std::size_t> made;
  std::vector<std::pair<std::size_t, std::size_t>> writes;
  std::string answer;
  std::size_t added = 0, mostOnTheirWay = 0;
  std::vector<std::size_t> turns;  // slices in the order they took their turn
};

LoopRun RunLoop(WriteAhead::Options o, std::size_t n, std::size_t makeFails, std::size_t writeFails) {
  LoopRun r;
  std::mutex mu;
  std::atomic<std::size_t> onTheirWay{0};
  WriteAhead* self = nullptr;
  WriteAhead loop(
      o,
      [&](std::size_t k) -> Error {
        self->AwaitTurn(k);
        {
          std::lock_guard lk(mu);
          r.turns.push_back(k);
          r.made.push_back(k);
        }
        self->PassTurn(k);
        if (k == makeFails) return Error::New("make " + std::to_string(k));
        return {};
      },
      [&](std::size_t first, std::size_t count) -> Error {
        {
          std::lock_guard lk(mu);
          r.writes.emplace_back(first, count);
        }
        onTheirWay -= count;
        if (first <= writeFails && writeFails < first + count)
          return Error::New("write " + std::to_string(first));
        return {};
      });
  self = &loop;
  for (std::size_t k = 0; k < n; ++k) {
    const bool took = loop.Add([&](std::size_t got) {
      EXPECT_EQ(got, k);
      std::size_t now = ++onTheirWay;
      std::lock_guard lk(mu);
      r.mostOnTheirWay = std::max(r.mostOnTheirWay, now);
    });
    if (!took) break;
    ++r.added;
  }
  r.answer = loop.Finish().Text();
  std::sort(r.made.begin(), r.made.end());
  return r;
}

std::vector<std::size_t> Upto(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

constexpr std::size_t kNone = SIZE_MAX;

TEST(WriteAhead, WritesEverySliceInOrderInGroupsAndStopsWhereAFailureSays) {
  struct Case {
    const char* name;
    WriteAhead::Options o;
    std::size_t n, makeFails, writeFails;
    std::vector<std::pair<std::size_t, std::size_t>> writes;
    std::string answer;
    // Slices made, at least (those under way at a failure may be made too)
    // and at most.
    std::size_t madeAtLeast, madeAtMost;
  } cases[] = {
      {"one maker", {1, 2, 1, false}, 5, kNone, kNone, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}, "", 5, 5},
      {"groups of three, last short", {4, 8, 3, false}, 7, kNone, kNone, {{0, 3}, {3, 3}, {6, 1}}, "", 7, 7},
      {"nothing", {3, 4, 2, false}, 0, kNone, kNone, {}, "", 0, 0},
      // A slice that fails to be made is written (what it made), nothing after it.
      {"make fails", {1, 2, 1, false}, 6, 3, kNone, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, "make 3", 4, 6},
      {"make fails mid-group", {3, 9, 3, false}, 9, 4, kNone, {{0, 3}, {3, 2}}, "make 4", 5, 9},
      // A failed write ends the writing; its error is the answer.
      {"write fails", {2, 4, 1, false}, 8, kNone, 2, {{0, 1}, {1, 1}, {2, 1}}, "write 2", 3, 8},
      // ... and with makeAfterFailure every slice is still made.
      {"made after a failed write", {2, 4, 2, true}, 8, kNone, 2, {{0, 2}, {2, 2}}, "write 2", 8, 8},
      {"made after, until a make fails", {1, 2, 1, true}, 8, 5, 1, {{0, 1}, {1, 1}}, "write 1", 6, 6},
      {"write fails before the make failure", {1, 2, 1, false}, 8, 5, 1, {{0, 1}, {1, 1}}, "write 1", 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopRun r = RunLoop(c.o, c.n, c.makeFails, c.writeFails);
    EXPECT_EQ(r.writes, c.writes);
    EXPECT_EQ(r.answer, c.answer);
    EXPECT_GE(r.made.size(), c.madeAtLeast);
    EXPECT_LE(r.made.size(), c.madeAtMost);
    EXPECT_EQ(r.made, Upto(r.made.size()));  // each once, none skipped before the last
    EXPECT_EQ(r.turns, Upto(r.turns.size()));  // turns taken in slice order
    if (c.answer.empty()) {
      EXPECT_LE(r.mostOnTheirWay, std::max(c.o.ahead, c.o.perWrite));
    }
  }
}

// Greedy writes take what is made by then: in order, each slice once, no
// write of more than perWrite slices, and a failure still ends the writing.
TEST(WriteAhead, GreedyWritesTakeTheSlicesMadeByThen) {
  struct Case {
    const char* name;
    std::size_t n, writeFails;
    std::string answer;
  } cases[] = {{"all", 50, kNone, ""}, {"a write fails", 50, 20, "write "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoopRun r = RunLoop({2, 4, 4, false, true}, c.n, kNone, c.writeFails);
    std::size_t next = 0;
    for (const auto& [first, count] : r.writes) {
      EXPECT_EQ(first, next);
      EXPECT_GE(count, 1u);
      EXPECT_LE(count, 4u);
      next = first + count;
    }
    EXPECT_EQ(r.answer.substr(0, c.answer.size()), c.answer);
    if (c.writeFails == kNone) {
      EXPECT_EQ(next, c.n);
    } else {
      EXPECT_GT(next, c.writeFails);  // the failed write was the last
      EXPECT_LE(next, c.writeFails + 4);
    }
  }
}

TEST(WriteAhead, DrainWritesAShortGroupAndTheLoopGoesOn) {
  std::vector<std::pair<std::size_t, std::size_t>> writes;
  WriteAhead loop({2, 8, 4, false}, [](std::size_t) { return Error(); },
                  [&](std::size_t first, std::size_t count) {
                    writes.emplace_back(first, count);
                    return Error();
                  });
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(loop.Add());
  EXPECT_FALSE(loop.Drain());
  EXPECT_EQ(writes, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}}));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(loop.Add());
  EXPECT_FALSE(loop.Finish());
  EXPECT_EQ(writes, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {3, 4}, {7, 1}}));
  EXPECT_TRUE(loop.Writing());
}

}  // namespace
}  // namespace docstore::embedded
