// The mode of every file the office writers leave behind (workbooks,
// archives, PDFs): they hold the bank's data, so only the server's user
// writes them and its group reads them.
#pragma once

#include <sys/types.h>

namespace office {

inline constexpr mode_t kWrittenFileMode = 0640;

}  // namespace office
