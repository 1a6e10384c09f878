// The global comparison: the distinct service groups of the raw rows (five
// fields, no condition) and how many carry a validated ("V", "E", "C") or an
// enriched ("C") status, kept as the one document of the target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "toolkit/value.h"

namespace edition::generate {

struct GlobalCounts {
  std::int64_t all = 0, validated = 0, enriched = 0;
};
// The counts of grouped rows ({"_id": {..., "status": ...}}); the status is
// compared exactly on the whole text.
GlobalCounts CountGlobalGroups(const std::vector<toolkit::M>& rows);

// Reads the groups of source on conn and saves the counts into target: the
// document has no "_id" of its own, so it replaces the first document target
// holds or is inserted into an empty one. A failed save is printed on
// standard output. Answers "109. Cursor Not initialized.." (nothing saved)
// when the read gives no cursor. When the fetch fails, saveOnFailedRead
// decides: true counts the rows read before the failure, saves them and
// answers "success"; false saves nothing and answers the fetch's error text.
// Otherwise "success".
std::string ComparisonGlobalOn(holdra::IConnection& conn, const std::string& source, const std::string& target,
                               bool saveOnFailedRead);

}  // namespace edition::generate
