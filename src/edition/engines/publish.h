// Replacing a collection whole: a rebuild writes its records into a scratch
// collection and, once the set is complete, the scratch takes the target's
// name in one step (rename with drop-target, as the run's swap does), after
// the target's named indexes were made on it. Readers see the old records or
// the new ones, never a mixture, and a failed build leaves the old target.
#pragma once

#include <string>
#include <vector>

#include "toolkit/error.h"

namespace holdra {
class IConnection;
}

namespace edition::engines {

// One named ascending index of a published collection.
struct NamedIndex {
  std::string name;
  std::vector<std::string> keys;
};

// Makes the indexes on scratch, then renames scratch to target, replacing
// the target atomically. On failure the target stays as it was (the scratch
// is left for the caller to drop).
toolkit::Error Publish(holdra::IConnection& conn, const std::string& scratch,
                       const std::string& target, const std::vector<NamedIndex>& indexes);

// Drops a scratch collection; a missing one is no failure.
toolkit::Error DropScratch(holdra::IConnection& conn, const std::string& scratch);

// Whether coll holds at least one document (a failed read counts as none).
bool HoldsDocuments(holdra::IConnection& conn, const std::string& coll);

}  // namespace edition::engines
