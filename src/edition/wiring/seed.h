// Reference collections that no upload or run produces (map positions,
// column titles, line colours, building coordinates) ship as JSON files in
// each edition's "seed" folder (site/<edition>/seed), one file per
// collection named after it (<collection>.json, a JSON array of documents). At start-up each file fills
// its collection when that collection is missing or empty; a collection that
// holds any document is never touched.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "edition/base/profile.h"
#include "toolkit/error.h"

namespace holdra {
class IConnection;
}

namespace edition {

// What one load did: the collections filled (in file-name order) with the
// number of documents inserted into each, and the texts of the files or
// collections that failed (the others are still loaded).
struct SeedReport {
  std::vector<std::pair<std::string, std::int64_t>> Loaded;
  std::vector<std::string> Failures;
};

// Loads every "*.json" file of folder into its empty or missing collection.
// A document without "_id" gets a fresh object id; whole numbers under the
// keys the readers take as integers (see seed.cpp) are stored as 64-bit
// integers, other numbers as floating numbers; date-time keys (seed.cpp)
// hold RFC 3339 texts and are stored as date-times. A missing folder loads nothing.
SeedReport LoadSeedData(holdra::IConnection& conn, const std::string& folder);

// The edition's seed folder: beside the executable, "<edition>/seed/".
std::string SeedFolder(const EditionProfile& profile);

// Start-up form: opens the edition's connection (PrepareConnection with the
// profile), loads the edition's seed folder and prints one line per filled
// collection and per failure. Both editions call it from their Start.
void LoadSeedDataAtStart(const EditionProfile& profile);

}  // namespace edition
