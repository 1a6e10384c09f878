// Produced files below the temp folders (exports, report PDFs, stored HTML):
// each request gets a file of its own under a name nobody can guess, and a
// folder keeps earlier files only for a while.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "toolkit/error.h"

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

}  // namespace edition::engines
