// Direct database operations of the live edition: administrative actions on
// a collection and the distinct values of a field, past the data-access
// layer. Every call reads the live configuration file anew (keys "host",
// "database", "username", "password", "source"), opens a database session of
// its own (embedded engine or MongoDB server, by the host's form), runs one
// action and closes the session before it returns. Meant for occasional
// administrative steps, not for loops over rows.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace live {

// The longest wait for the database when a direct operation dials it.
inline constexpr int kMgoDialTimeoutSeconds = 30;

// Runs one action on the collection of the configured database (the
// session's default database when "database" is empty). A failed dial is
// returned as the error. Actions, compared exactly:
//   "Remove"           removes the first document; "not found" when none
//   "RemoveAll"        removes every document
//   "CreateIndex"      ensures the index indexName over keys (in order,
//                      ascending; not unique, sparse, in the background,
//                      dropping duplicates)
//   "DropCollection"   drops the collection
//   "CreateCollection" creates it; its outcome is not returned, so an
//                      existing collection passes
//   "RenameCollection" renames it to newName in the same database; its
//                      outcome is not returned
//   "CountCollection"  always an error whose text is the count in decimal
//                      ("0" when counting fails)
//   "StatusServer"     always an error whose text is the database statistics
//                      numExtents, indexes, collections, objects, storageSize,
//                      indexSize, db, ok, avgObjSize and dataSize, each as
//                      toolkit::ToString writes it, joined by "$$$" (ten empty
//                      values when the statistics cannot be had)
//   any other          nothing; no error
// The two carriers of results are read from the error's text by callers.
toolkit::Error MgoQuery(const std::string& collection, const std::string& action,
                        const std::vector<std::string>& keys, const std::string& newName,
                        const std::string& indexName);

// Action "Distinct": the distinct values of field among the documents of the
// collection that match filter (a query document used as it is). Every value
// must be a text; a value of another kind fails the call. Any other action
// gives an empty list and no error. On failure the list is empty.
toolkit::Outcome<std::vector<std::string>> MgoInFind(const std::string& collection,
                                                     const std::string& action,
                                                     const toolkit::M& filter,
                                                     const std::string& field);

// The same operations over a configuration already read.
toolkit::Error MgoQueryWith(const config::ConfigMap& cfg, const std::string& collection,
                            const std::string& action, const std::vector<std::string>& keys,
                            const std::string& newName, const std::string& indexName);
toolkit::Outcome<std::vector<std::string>> MgoInFindWith(const config::ConfigMap& cfg,
                                                         const std::string& collection,
                                                         const std::string& action,
                                                         const toolkit::M& filter,
                                                         const std::string& field);

}  // namespace live
