// The embedded backend of docstore: documents in memory, SQLite files as the
// durable copy, queries and pipelines run by the engine in-process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/docstore.h"

namespace docstore::embedded {

// Opens a session over the databases kept in `folder` (one SQLite file per
// database; the folder is made when missing). Sessions opened on the same
// folder, in this process, share each database's one in-memory instance.
Outcome<std::shared_ptr<Session>> OpenEmbedded(const DialInfo& info, const std::string& folder);

// The folder "data" beside the running executable.
std::string DefaultDataFolder();

// A database is open in one process at a time: another process asking for it
// meanwhile is refused with "database <file> is in use by another process".
inline constexpr std::string_view kInUseElsewhere = " is in use by another process";
// True when an error's text is (or carries as its cause) that refusal.
inline bool InUseElsewhere(std::string_view errorText) {
  return errorText.find(kInUseElsewhere) != std::string_view::npos;
}

// Lets the decoded documents of the named collections of every open
// database called `database` go from memory (those loaded and held by no
// reader now): they stay in the file and are loaded again when next read,
// and appends to them go to the file alone until then. For collections a
// process writes and does not read soon after. How many were unloaded.
std::size_t Unload(const std::string& database, const std::vector<std::string>& colls);

// Lets the collections of every open database called `database` go from
// memory (those held by no reader now), with the "_id" indexes unloaded
// collections keep for appends, but those that requests have read or
// written outside held work (see HoldWhatIsUsed: the pages' collections,
// the raw records an import wrote), which stay loaded; then hands the
// memory let go back to the system: for after a process has published what
// it wrote (a regeneration run). What only the held work used is read back
// when a page first asks for it.
void UnloadAllAndHandBack(const std::string& database);

// While the handle lives, every collection the process uses (reads or
// writes) stays loaded past the store's memory budget: for work that comes
// back to a collection between its operations (a step of a regeneration
// run), which a budget below its working set would otherwise have read back
// from the file again and again. The process's memory ceiling still takes
// held collections, after all others. When the last open handle goes, the
// budget holds again at once.
std::shared_ptr<void> HoldWhatIsUsed();

// Tests: while the handle lives, every cursor a session of this backend gives
// for a read (find or aggregate) of a collection of this name, in any
// database, hands out `after` documents and then fails with the error
// "injected read failure", as a read that breaks part-way; a later call
// replaces the earlier one.
std::shared_ptr<void> FailReadsPartWay(const std::string& coll, std::size_t after);

// Tests: while the handle lives, every read (find or aggregate) of a
// collection of this name, in any database, that gives a cursor first calls
// onRead on the reading thread (which it may hold there, or count); when it
// answers true, that read fails at its first document with the error
// "injected read failure". A later call replaces the earlier one.
std::shared_ptr<void> WatchReads(const std::string& coll, std::function<bool()> onRead);

// Has the write-ahead log of every open database called `database` copied
// into its file and cut back to nothing, on a thread of the database, after
// the table drops it has waiting: for after a process wrote much that it
// will not soon write again (a regeneration run that has published). With
// wait, returns once done (and so once every cut asked for before is).
void CutLog(const std::string& database, bool wait = false);

// Where the process's memory is, as lines of text: its resident and heap
// figures, the store's charged total, text pool, answer memo and kept
// grouping tables, and per open database each collection in memory (its
// documents, "_id" index and query indexes) and the row encoders and codecs
// kept. For the server's log.
std::string MemoryAccount();

}  // namespace docstore::embedded
