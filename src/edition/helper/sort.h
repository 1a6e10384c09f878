// The sort orders and the de-duplication that the analysis, usage and view
// routes share, with the two small records two of the orders rank.
//
// Each order is a "less" comparison for std::sort: ascending under the
// order, or descending with the arguments swapped. Texts compare byte by
// byte as unsigned numbers (capitals before small letters, no locale), a
// prefix before the longer text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition {

// One ranked row of a percentage chart: a label, the value it is ranked by,
// and a count carried beside it.
struct WorstValidatedStruct {
  std::string Country;
  double Value = 0;
  double Count = 0;

  NORVEX_RECORD(WorstValidatedStruct, "helper.WorstValidatedStruct", NV_FIELD(Country),
                NV_FIELD(Value), NV_FIELD(Count))
};

// One ranked row of the usage analytics: the primary key, a text carried
// along, and the secondary key.
struct AnalyticUser {
  std::string SortString;
  std::string OtherInfo;
  std::int64_t Count = 0;

  NORVEX_RECORD(AnalyticUser, "helper.AnalyticUser", NV_FIELD(SortString), NV_FIELD(OtherInfo),
                NV_FIELD(Count))
};

// Texts byte by byte (despite the name, not by their length).
bool ByLength(const std::string& a, const std::string& b);
// By Value, equal values by Country; Count takes no part. A Value that is
// not a number is neither less nor greater than any other.
bool ByNumber(const WorstValidatedStruct& a, const WorstValidatedStruct& b);
// By SortString, equal texts by Count.
bool ByStrings(const AnalyticUser& a, const AnalyticUser& b);

// Rows by their "Country" value read as text (M::GetString: a row without
// it sorts first), byte by byte.
bool ByTkm2(const toolkit::M& a, const toolkit::M& b);

// Drops repeated texts in place: the first occurrence of each stays, in the
// order of first occurrence; texts are equal only when every byte is.
void DistinctArray(std::vector<std::string>& list);

}  // namespace edition
