// The live edition's upload kinds: which file-name prefix goes to which
// staging collection with which column keys, and how the live import runs.
#pragma once

#include "edition/engines/import.h"

namespace live {

// The seven kinds (DV, CEF, FTE, MPP, PFP, STA, SYS), the numeric columns,
// ten save workers, lines of at most 64 KiB, uploads below "live/upload".
const edition::engines::ImportSettings& LiveImportSettings();

}  // namespace live
