/*
 * Checks that BoundedPage caps the page size and the offset so that their sum still fits in a
 * 64-bit signed integer.
 */
#include "edition/analysis/frame.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using edition::analysis::BoundedPage;
using edition::analysis::kMaxPageRows;

TEST(BoundedPage, TakeIsCappedAndSkipPlusTakeNeverOverflows) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t skip, take, wantSkip, wantTake;
  } cases[] = {
      {0, 15, 0, 15},
      {30, 15, 30, 15},
      {0, 0, 0, 0},  // the route's own reading of "no page size"
      {0, 1000000000000000, 0, kMaxPageRows},
      {-5, 15, -5, 15},  // refused further on, as before
      {kMax, 15, kMax - kMaxPageRows, 15},
      {kMax - 3, kMax, kMax - kMaxPageRows, kMaxPageRows},
  };
  for (const Case& c : cases) {
    const auto p = BoundedPage(c.skip, c.take);
    EXPECT_EQ(p.skip, c.wantSkip) << c.skip << "/" << c.take;
    EXPECT_EQ(p.take, c.wantTake) << c.skip << "/" << c.take;
    // The room left is found by subtraction, since adding the two could itself overflow; a
    // negative skip is left out because kMax minus it would overflow as well.
    if (p.skip >= 0) {
      EXPECT_GE(kMax - p.skip, std::max<std::int64_t>(p.take, 0));  // skip + take fits
    }
  }
}

}  // namespace
