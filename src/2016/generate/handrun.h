// What the 2016 run needs of the hand-run rebuilds: after its stages it
// rebuilds the collections only the hand-run routes write, with the same
// bodies, so the pages never show the previous data after a run.
#pragma once

#include "edition/base/base.h"
#include "toolkit/error.h"

namespace ed2016::generate {

// Rebuilds the eight aggregation collections of the hand-run routes in turn;
// the first failure ends it and is answered.
toolkit::Error RebuildHandRunCollections(const edition::BaseController& base);

}  // namespace ed2016::generate
