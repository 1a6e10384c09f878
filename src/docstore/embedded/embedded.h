// The embedded backend of docstore: documents in memory, SQLite files as the
// durable copy, queries and pipelines run by the engine in-process.
#pragma once

#include <memory>
#include <string>

#include "docstore/docstore.h"

namespace docstore::embedded {

// Opens a session over the databases kept in `folder` (one SQLite file per
// database; the folder is made when missing). Sessions opened on the same
// folder, in this process, share each database's one in-memory instance.
Outcome<std::shared_ptr<Session>> OpenEmbedded(const DialInfo& info, const std::string& folder);

// The folder "data" beside the running executable.
std::string DefaultDataFolder();

}  // namespace docstore::embedded
