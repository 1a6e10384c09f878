// The 2016 edition's upload kinds: which file-name prefix goes to which
// collection with which column keys, and how the 2016 import runs.
#pragma once

#include "edition/engines/import.h"

namespace ed2016 {

// The four kinds (DV, CEF, FTE, PFP), written straight into their final
// collections, each emptied after a good delimiter check; "servicefte" a
// floating number, "fte" a whole number; ten save workers, lines of at most
// 64 KiB, uploads below "2016/upload".
const edition::engines::ImportSettings& UploadKinds();

}  // namespace ed2016
