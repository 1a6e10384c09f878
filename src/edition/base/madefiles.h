// Whose a produced file is. Exports, report workbooks and PDFs are made for
// the user whose request made them; a later request that hands a file on
// (the report mail attaches files by name) may only use the caller's own.
//
// The record lives in memory for the retention time of produced files:
// produced files are removed at start and after that time, so a file never
// outlives its record, and one a restart left behind belongs to nobody.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace edition {

// Records that owner made the file at path (any spelling of the path: it is
// kept in its canonical form). An empty owner or path records nothing.
// fromRequest: the file's bytes are what the request sent (stored HTML, a
// mailed PDF), counted against kRequestFileBytesPerUser.
void RecordMadeFile(const std::string& path, const std::string& owner, bool fromRequest = false);

// Bytes one user's requests may keep in produced files at once (files
// recorded fromRequest, still there and within their retention time): the
// edition's "userfilemb" setting in megabytes, 100 when it is not a positive
// number. A page's stored HTML or mailed PDF takes a few megabytes, so a
// user far past this is filling the disk.
std::uint64_t RequestFileBytesPerUser(const std::string& edition);
// Refusal text of a file that would pass it.
inline constexpr const char* kRequestFileBytesText =
    "your files of the last hour take up the space one user may use; try again later";

// True when owner's files recorded fromRequest, with `more` bytes added,
// stay within limit.
bool RequestFilesFit(const std::string& owner, std::uint64_t more, std::uint64_t limit);

// True when owner made the file at path within maxAge, and it still exists.
bool IsMadeBy(const std::string& path, const std::string& owner,
              std::chrono::seconds maxAge = std::chrono::seconds(3600));

}  // namespace edition
