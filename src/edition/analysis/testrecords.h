// Test records drawn from small pools of values per field, for tests of the
// grid's rules and of the steps built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/value.h"

namespace edition::analysis::testing {

using Pools = std::vector<std::pair<std::string, std::vector<toolkit::Value>>>;

// n records; each field takes a value from its pool, drawn by a generator
// started at seed, and every field but "active" is left out about once in
// absentOneIn records. The same arguments give the same records.
inline std::vector<toolkit::M> DrawRecords(const Pools& pools, int n, std::uint64_t seed,
                                           std::size_t absentOneIn) {
  std::uint64_t state = seed;
  auto next = [&state](std::size_t k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::size_t>((state >> 33) % k);
  };
  std::vector<toolkit::M> out;
  for (int i = 0; i < n; ++i) {
    toolkit::M r = toolkit::M::Make();
    for (const auto& [field, values] : pools) {
      if (field != "active" && next(absentOneIn) == 0) continue;  // absent
      r.Set(field, values[next(values.size())]);
    }
    out.push_back(r);
  }
  return out;
}

}  // namespace edition::analysis::testing
