/*
 * Holds the shared sort orders and an in-place de-duplication. Ties in the two record orders fall
 * to a second field; ByTkm2 hands its texts to ByLength.
 */
#include "edition/helper/sort.h"

#include <unordered_set>

namespace edition {

bool ByLength(const std::string& a, const std::string& b) { return a < b; }

bool ByNumber(const WorstValidatedStruct& a, const WorstValidatedStruct& b) {
  if (a.Value == b.Value) return a.Country < b.Country;
  return a.Value < b.Value;
}

bool ByStrings(const AnalyticUser& a, const AnalyticUser& b) {
  if (a.SortString == b.SortString) return a.Count < b.Count;
  return a.SortString < b.SortString;
}

void DistinctArray(std::vector<std::string>& list) {
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The set keeps its own copy of the text, so the move below cannot disturb it. The list a, b,
    // a, c ends as a, b, c.
    if (!seen.insert(list[i]).second) continue;
    if (kept != i) list[kept] = std::move(list[i]);
    ++kept;
  }
  list.resize(kept);
}

bool ByTkm2(const toolkit::M& a, const toolkit::M& b) {
  return ByLength(a.GetString("Country"), b.GetString("Country"));
}

}  // namespace edition
