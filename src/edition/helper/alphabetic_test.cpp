/*
 * Checks the order through Sort on whole lists and through Less and Swap on single positions, and
 * the lower-case mapping on Latin, Greek and Cyrillic capitals.
 */
#include "edition/helper/alphabetic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace edition {
namespace {

TEST(AlphabeticTest, SortsCaseInsensitivelyWithCapitalsFirst) {
  struct Case {
    std::vector<std::string> in, want;
  } cases[] = {
      {{"b", "B", "a", "A"}, {"A", "a", "B", "b"}},
      {{"apple", "Apple", "APPLE"}, {"APPLE", "Apple", "apple"}},
      {{"aB", "a_b"}, {"a_b", "aB"}},  // '_' (0x5F) before 'b' once lowered
      {{"ab", "a"}, {"a", "ab"}},      // a proper prefix first
      {{"Émile", "zoe", "émile"}, {"zoe", "Émile", "émile"}},
      {{}, {}},
      {{"only"}, {"only"}},
  };
  for (auto& c : cases) {
    std::vector<std::string> v = c.in;
    Alphabetic(v).Sort();
    EXPECT_EQ(v, c.want);
  }
}

TEST(AlphabeticTest, LessAndSwapWorkOnPositions) {
  std::vector<std::string> v{"b", "A"};
  Alphabetic a(v);
  EXPECT_EQ(a.Len(), 2u);
  EXPECT_TRUE(a.Less(1, 0));
  EXPECT_FALSE(a.Less(0, 1));
  // No element may sort before itself; std::sort relies on that.
  EXPECT_FALSE(a.Less(0, 0));
  // The swap shows in v itself, because Alphabetic holds a reference and no copy.
  a.Swap(0, 1);
  EXPECT_EQ(v, (std::vector<std::string>{"A", "b"}));
  EXPECT_EQ(AlphabeticLower("ÀΩЖЁ"), "àωжё");
}

}  // namespace
}  // namespace edition
