// Whose a produced file is, and what one user's requests may add to the disk.
//
// Exports, report workbooks and PDFs, stored HTML and mailed PDFs are made
// for the user whose request made them: they are served to that user (and
// administrators) only, and a later request that hands a file on (the report
// mail attaches files by name) may only use the caller's own.
//
// The record lives in memory for the retention time of produced files:
// produced files are removed at start and after that time, so a file never
// outlives its record, and one a restart left behind belongs to nobody.
//
// One quota per user covers what their requests make the server keep: the
// produced files they made that are still there, and the records they stored
// within the hour (saved objects of every kind, action-log texts). Below a
// free-space floor no new file or record is taken from a user's request.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wendle {
class WebContext;
}

namespace edition {

// Who the request's files and records are counted for: the session's
// "userid", else its "username", else "-".
std::string RequestOwner(wendle::WebContext& k);

// Records that owner made the file at path (any spelling of the path: it is
// kept in its canonical form). An empty owner or path records nothing. Call
// it as soon as the file's name is taken: the file counts against the
// owner's quota with the size it has whenever the quota is asked.
void RecordMadeFile(const std::string& path, const std::string& owner);

// Bytes one user's requests may add within an hour: the edition's
// "userfilemb" setting in megabytes, 100 when it is not a positive number.
// A page's stored HTML, a mailed PDF or a saved scenario take a few
// megabytes, so a user far past this is filling the disk.
std::uint64_t RequestFileBytesPerUser(const std::string& edition);
// The free space below which users' writes are refused: the edition's
// "minfreemb" setting in megabytes, 1024 when it is not a number (0: none).
std::uint64_t FreeSpaceFloor(const std::string& edition);

// Refusal texts: a file or a record past the owner's quota, and a write
// below the free-space floor.
inline constexpr const char* kRequestFileBytesText =
    "your files of the last hour take up the space one user may use; try again later";
inline constexpr const char* kUserRecordBytesText =
    "your records and files of the last hour take up the space one user may use; try again later";
inline constexpr const char* kLowDiskText =
    "the disk is nearly full: no new file or record is taken until space is freed";

// True when owner's files and records of the last hour, with `more` bytes
// added, stay within limit.
bool RequestFilesFit(const std::string& owner, std::uint64_t more, std::uint64_t limit);

// Why owner may not make a new file of about `more` bytes in folder now
// (kLowDiskText, kRequestFileBytesText), or empty when they may. A file of
// unknown size (0: an export) needs kUnknownFileBytes of room.
inline constexpr std::uint64_t kUnknownFileBytes = std::uint64_t(64) << 10;
std::string FileRefusal(const std::string& edition, const std::string& owner,
                        const std::string& folder, std::uint64_t more = 0);

// Why owner may not store a record of `bytes` bytes now (kLowDiskText when
// the edition's embedded store lies below the floor, kUserRecordBytesText),
// or empty when they may: the bytes are then counted against their quota.
std::string ChargeUserRecord(const std::string& edition, const std::string& owner,
                             std::uint64_t bytes);

// How long a produced file is served to its maker (the records are kept as long).
inline constexpr std::chrono::seconds kMadeFileServedFor{2 * 3600};

// True when owner made the file at path within maxAge, and it still exists.
bool IsMadeBy(const std::string& path, const std::string& owner,
              std::chrono::seconds maxAge = std::chrono::seconds(3600));

namespace testing {
// Forgets every record of files and charges (as at process start).
void ForgetMadeFilesAndCharges();
// The free bytes the floor checks see, for tests (negative: the disk's own).
void SetFreeBytesForTesting(std::int64_t bytes);
}  // namespace testing

}  // namespace edition
