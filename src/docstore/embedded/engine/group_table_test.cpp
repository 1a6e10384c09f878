// The table of groups of several parts: every key found again as the
// (part, group) first added with it, whatever the number of parts, however
// many hashes share their high bits or their slot, across growing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/group_table.h"

namespace docstore::engine::internal {
namespace {

struct Case {
  const char* name;
  unsigned parts;
  std::size_t keys;
  std::uint64_t hashMask;  // bits of the keys' hashes kept (few: many alike)
  bool reserve;            // room made for the first part's keys at once
};

TEST(EnginePartGroups, FindsEachKeyAsFirstAdded) {
  const Case cases[] = {
      {"one part", 1, 5000, ~0ull, false},
      {"two parts", 2, 5000, ~0ull, true},
      {"fifteen parts", 15, 20000, ~0ull, true},
      {"256 parts", 256, 20000, ~0ull, false},
      {"300 parts", 300, 20000, ~0ull, false},
      {"hashes alike but for their slot", 7, 3000, 0xFFFFull, true},
      {"hashes alike but for their tag", 7, 3000, 0xFFFF000000000000ull, false},
      {"few distinct hashes", 4, 2000, 0x3F000000000003ull, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rnd(c.parts * 7919 + c.keys);
    // Per part, its groups' keys (numbers) in order; keys repeat across parts.
    std::vector<std::vector<std::uint64_t>> keys(c.parts);
    std::vector<std::size_t> perPart(c.parts, 0);
    for (std::size_t i = 0; i < c.keys; ++i) ++perPart[rnd() % c.parts];
    // Keys from a range of half as many, so that later parts meet those of
    // earlier ones; within a part a key is one group.
    const std::uint64_t range = c.keys / 2 + 1;
    for (unsigned p = 0; p < c.parts; ++p) {
      std::unordered_set<std::uint64_t> met;
      const std::size_t want = std::min<std::size_t>(perPart[p], range / 2);
      while (keys[p].size() < want) {
        const std::uint64_t k = rnd() % range;
        if (met.insert(k).second) keys[p].push_back(k);
      }
    }
    auto hashOfKey = [&](std::uint64_t k) {
      std::uint64_t h = (k + 1) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 31;
      return h & c.hashMask;
    };
    auto hashOf = [&](unsigned p, std::uint32_t g) { return hashOfKey(keys[p][g]); };

    PartGroups table(c.parts);
    if (c.reserve) table.Reserve(keys[0].size());
    std::map<std::uint64_t, std::pair<unsigned, std::uint32_t>> first;  // the oracle
    for (unsigned p = 0; p < c.parts; ++p) {
      for (std::uint32_t g = 0; g < keys[p].size(); ++g) {
        const std::uint64_t k = keys[p][g];
        unsigned fp = 0;
        std::uint32_t fg = 0;
        const bool found = table.Find(
            hashOfKey(k), [&](unsigned q, std::uint32_t qg) { return keys[q][qg] == k; }, fp, fg);
        const auto it = first.find(k);
        ASSERT_EQ(found, it != first.end()) << "key " << k;
        if (found) {
          EXPECT_EQ(fp, it->second.first);
          EXPECT_EQ(fg, it->second.second);
          continue;
        }
        ASSERT_TRUE(table.Add(hashOfKey(k), p, g, hashOf));
        first.emplace(k, std::make_pair(p, g));
      }
    }
    EXPECT_EQ(table.size(), first.size());
    // Every key again, after all growing.
    for (const auto& [k, at] : first) {
      unsigned fp = 0;
      std::uint32_t fg = 0;
      ASSERT_TRUE(table.Find(
          hashOfKey(k), [&](unsigned q, std::uint32_t qg) { return keys[q][qg] == k; }, fp, fg));
      EXPECT_EQ(std::make_pair(fp, fg), at);
    }
    // A key never added is not found.
    const std::uint64_t absent = c.keys * 10;
    unsigned fp = 0;
    std::uint32_t fg = 0;
    EXPECT_FALSE(table.Find(
        hashOfKey(absent), [&](unsigned q, std::uint32_t qg) { return keys[q][qg] == absent; }, fp,
        fg));
  }
}

TEST(EnginePartGroups, RefusesWhatItCannotHold) {
  PartGroups table(3);
  auto hashOf = [](unsigned, std::uint32_t g) { return std::uint64_t(g) * 0x9E3779B97F4A7C15ull; };
  EXPECT_FALSE(table.Add(1, 4, 0, hashOf));            // no such part
  EXPECT_FALSE(table.Add(1, 0, 0xFFFFFFFEu, hashOf));  // a group number beyond the slots'
  EXPECT_EQ(table.size(), 0u);
  EXPECT_TRUE(table.Add(1, 2, 0xFFFFFFFDu, hashOf));
  unsigned p = 0;
  std::uint32_t g = 0;
  EXPECT_TRUE(table.Find(1, [](unsigned, std::uint32_t) { return true; }, p, g));
  EXPECT_EQ(p, 2u);
  EXPECT_EQ(g, 0xFFFFFFFDu);
}

}  // namespace
}  // namespace docstore::engine::internal
