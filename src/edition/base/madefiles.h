// Whose a produced file is. Exports, report workbooks and PDFs are made for
// the user whose request made them; a later request that hands a file on
// (the report mail attaches files by name) may only use the caller's own.
//
// The record lives in memory for the retention time of produced files:
// produced files are removed at start and after that time, so a file never
// outlives its record, and one a restart left behind belongs to nobody.
#pragma once

#include <chrono>
#include <string>

namespace edition {

// Records that owner made the file at path (any spelling of the path: it is
// kept in its canonical form). An empty owner or path records nothing.
void RecordMadeFile(const std::string& path, const std::string& owner);

// True when owner made the file at path within maxAge, and it still exists.
bool IsMadeBy(const std::string& path, const std::string& owner,
              std::chrono::seconds maxAge = std::chrono::seconds(3600));

}  // namespace edition
