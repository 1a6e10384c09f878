// The compact exact sum against the full one it stands for: the same value,
// bit for bit, after every addition and after merges, whichever of the two
// forms each side is in.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "docstore/embedded/engine/exact_sum.h"

namespace docstore::engine {
namespace {

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

std::string Seq(const std::vector<double>& xs) {
  std::string out;
  char buf[40];
  for (double x : xs) {
    std::snprintf(buf, sizeof buf, "%a ", x);
    out += buf;
  }
  return out;
}

std::vector<std::vector<double>> Table() {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double two53 = 9007199254740992.0, ulpHalf = std::ldexp(1.0, -53);
  std::vector<std::vector<double>> t = {
      {},
      {0.0},
      {-0.0},
      {-0.0, -0.0},
      {0.0, -0.0},
      {1, 2, 3},
      {1, -1},
      {3, -3, 0.5},
      {0.125, 124.875, 3.5, 77.25, 0.375},   // eighths: one partial all the way
      {0.1, 0.2, 0.3},                       // inexact: a second partial
      {0.1, 0.2, -0.3, -0.1, -0.2, 0.3},
      {1e16, 1, -1e16},                      // a plain double sum gives 0
      {two53, 1, 1},                         // a plain double sum gives 2^53
      {1, ulpHalf},                          // half an ulp: ties to even
      {1, ulpHalf, std::ldexp(1.0, -80)},    // a little more than half: up
      {1, -ulpHalf, -std::ldexp(1.0, -80)},
      {inf},
      {1, inf, 2},
      {inf, -inf},
      {-inf, 5, -inf},
      {nan},
      {1, nan, 2},
      {nan, inf},
      {1e308, 1e308},                        // overflows
      {1e308, 1e308, -1e308},                // stays infinite once overflowed
      {DBL_MAX, -DBL_MAX, 1},
      {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX},
      {4.9e-324, 4.9e-324},                  // subnormals
      {DBL_MIN, -DBL_MIN / 2, DBL_MIN / 4},
      {1e-300, 1e300, -1e300},
      {123456789.0, 0.5, 0.25, -123456789.0},
  };
  // Longer runs: eighths up to 125 (the usual figures of a grouping),
  // integers, and values of every magnitude.
  std::mt19937_64 rng(7);
  for (int k = 0; k < 6; ++k) {
    std::vector<double> eighths, ints, any;
    for (int i = 0; i < 300; ++i) {
      eighths.push_back(double(rng() % 1000) / 8.0);
      ints.push_back(double(std::int64_t(rng() % 2000001) - 1000000));
      const double m = double(std::int64_t(rng() % 2000001) - 1000000) / 7.0;
      any.push_back(std::ldexp(m, int(rng() % 120) - 60));
    }
    t.push_back(eighths);
    t.push_back(ints);
    t.push_back(any);
  }
  return t;
}

TEST(EngineExactSum, CompactSumGivesTheFullSumsBits) {
  std::size_t spilled = 0, compact = 0;
  for (const auto& xs : Table()) {
    SCOPED_TRACE(Seq(xs));
    ExactSum full;
    CompactExactSum small;
    EXPECT_EQ(Bits(small.Value()), Bits(full.Value()));
    for (std::size_t i = 0; i < xs.size(); ++i) {
      full.Add(xs[i]);
      small.Add(xs[i]);
      ASSERT_EQ(Bits(small.Value()), Bits(full.Value())) << "after " << i + 1 << " additions";
    }
    ++(small.Spilled() ? spilled : compact);
  }
  // Both forms are met.
  EXPECT_GE(spilled, 10u);
  EXPECT_GE(compact, 12u);
}

TEST(EngineExactSum, MergesGiveTheFullSumsBits) {
  const auto table = Table();
  std::size_t cases = 0;
  for (const auto& a : table) {
    for (const auto& b : table) {
      if (a.size() > 6 && b.size() > 6 && &a != &b) continue;  // long runs: with themselves only
      ExactSum fa, fb;
      CompactExactSum sa, sb;
      for (double x : a) {
        fa.Add(x);
        sa.Add(x);
      }
      for (double x : b) {
        fb.Add(x);
        sb.Add(x);
      }
      fa.Merge(fb);
      sa.Merge(sb);
      ASSERT_EQ(Bits(sa.Value()), Bits(fa.Value())) << Seq(a) << "| " << Seq(b);
      // The merged sum goes on adding alike.
      fa.Add(0.1);
      sa.Add(0.1);
      ASSERT_EQ(Bits(sa.Value()), Bits(fa.Value())) << Seq(a) << "| " << Seq(b) << "| 0.1";
      ++cases;
    }
  }
  EXPECT_GT(cases, 900u);
}

}  // namespace
}  // namespace docstore::engine
