/*
 * Tests the random texts and integers through their public functions: exact results where the
 * input leaves no choice, and range, length and coverage over many draws where it does. The last
 * test draws from several threads at once, to check that the shared source never hands out the
 * same bytes twice.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/bytes.h"

namespace toolkit {
namespace {

TEST(Random, DefaultAlphabet) {
  EXPECT_EQ(DefaultRandomAlphabet,
            "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnpqrstuvwxyz-_");
  EXPECT_EQ(DefaultRandomAlphabet.size(), 63u);
}

TEST(Random, RandomStringUsesEveryCharacterOfTheAlphabetAndNothingElse) {
  std::array<int, 256> seen{};
  for (int i = 0; i < 2000; ++i) {
    std::string s = RandomString(32);
    ASSERT_EQ(s.size(), 32u);
    for (unsigned char c : s) ++seen[c];
  }
  // The lower-case o is the one letter the alphabet leaves out, which is why its size is 63 and
  // not 64.
  EXPECT_EQ(seen['o'], 0);
  for (int c = 0; c < 256; ++c) {
    bool in = DefaultRandomAlphabet.find(char(c)) != std::string::npos;
    // 64000 draws over 63 characters: a missing one has odds far below 1e-400.
    if (in) {
      EXPECT_GT(seen[c], 0) << char(c);
    } else {
      EXPECT_EQ(seen[c], 0) << c;
    }
  }
}

TEST(Random, GenerateRandomString) {
  for (int i = 0; i < 50; ++i) {
    std::string s = GenerateRandomString("AB", 4);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s.find_first_not_of("AB"), std::string::npos) << s;
  }
  EXPECT_EQ(GenerateRandomString("AB", 0), "");
  EXPECT_EQ(GenerateRandomString("AB", -3), "");
  EXPECT_EQ(RandomString(0), "");
  // A byte above 127 in the alphabet stands for the character of that number.
  EXPECT_EQ(GenerateRandomString("\xe9", 2), "\xc3\xa9\xc3\xa9");
}

TEST(Random, RandIntStaysInRangeAndReachesEveryValue) {
  EXPECT_EQ(RandInt(1), 0);
  EXPECT_EQ(RandInt(0), 0);
  EXPECT_EQ(RandInt(-5), 0);
  std::array<int, 7> hits{};
  for (int i = 0; i < 7000; ++i) {
    std::int64_t r = RandInt(7);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 7);
    ++hits[std::size_t(r)];
  }
  // About 1000 hits are expected for each value, so a zero means a value that cannot be reached.
  for (int h : hits) EXPECT_GT(h, 0);
  // Limits near the top of the range still come back in range.
  const std::int64_t big = (std::int64_t(1) << 62) + 1;
  // For this limit 2^64 mod limit is 2^62 - 3, so nearly a quarter of the raw draws are rejected
  // and the retry loop really runs.
  for (int i = 0; i < 100; ++i) {
    std::int64_t r = RandInt(big);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, big);
  }
}

TEST(Random, ConcurrentCallersGetDistinctTexts) {
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<std::string>> got(kThreads);
  {
    // The inner scope ends before the results are read: each jthread joins in its destructor. The
    // outer vector has its full size from the start and each thread appends to its own element, so
    // the threads need no lock here.
    std::vector<std::jthread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&got, t] {
        for (int i = 0; i < kEach; ++i) got[std::size_t(t)].push_back(RandomString(32));
      });
    }
  }
  std::set<std::string> all;
  for (const auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
}

}  // namespace
}  // namespace toolkit
