// Produced files below the temp folders (exports, report PDFs, stored HTML,
// mailed attachments): each request gets a file of its own under a name
// nobody can guess, and a folder keeps earlier files only for a while.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace edition {
struct EditionProfile;
}

namespace edition::engines {

// How long a produced file stays before a later one of the same kind removes it.
inline constexpr std::chrono::seconds kTempFileRetention{3600};

// Creates a new, empty file "<stem>_<16 hex digits><ext>" in the folder
// (never an existing one: created exclusively, the digits from the OS's
// secure random source) and answers its name.
toolkit::Outcome<std::string> ReserveFile(const std::string& folder, std::string_view stem,
                                          std::string_view ext);

// True for names ReserveFile makes for this stem and extension.
bool IsReservedName(std::string_view name, std::string_view stem, std::string_view ext);

// Removes the folder's files named by ReserveFile for this stem and
// extension whose last change is older than maxAge; the file named keep
// stays in any case. Failures are ignored.
void RemoveExpired(const std::string& folder, std::string_view stem, std::string_view ext,
                   std::chrono::seconds maxAge, std::string_view keep = "");

// The folders below an edition's assets folder that hold what the server
// writes for users: "temp" (exports, workbooks, report PDFs, stored HTML)
// and "emailpdf" (mailed attachments).
inline constexpr std::string_view kUserFileRoots[] = {"temp", "emailpdf"};

// Removes, below the folder `root` at any depth, the produced files (".xlsx",
// ".zip", ".pdf", ".html" and the ".part" of unfinished workbooks) whose last
// change is older than maxAge, then the folders below root's own
// subfolders left empty and as old (the part folders of split exports);
// nothing a queued or running export uses. Other files (such as shipped
// samples) stay, and symbolic links are neither followed nor removed.
// partsToo: ".part" files go whatever their age (at start, when no job runs).
// The number of entries removed.
std::int64_t RemoveExpiredBelow(const std::string& root, std::chrono::seconds maxAge,
                                bool partsToo = false);

// The same below the folder of one produced kind (such as the export folder
// of a route), called whenever a new file of it is made.
inline std::int64_t RemoveExpiredIn(const std::string& folder,
                                    std::chrono::seconds maxAge = kTempFileRetention) {
  return RemoveExpiredBelow(folder, maxAge);
}

// At start: makes the edition's user-file roots (mode 0750, the mode set on
// existing ones too) and removes what expired there while the process was
// down, and every unfinished workbook. `path` is the "path" setting.
void PrepareUserFoldersAtStart(const EditionProfile& profile, const std::string& path);

}  // namespace edition::engines
