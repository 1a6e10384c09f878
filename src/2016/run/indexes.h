// The query indexes of the 2016 edition's pages: the fields their filters
// and sorts use most, declared on the embedded store's collections, whose
// engine narrows a query to an index's candidates and reads a sorted page
// off it while giving the same documents, order and counts as a full scan
// (docstore/embedded/engine/field_index.h). A database server orders the
// matches of an indexed query by the index instead, so they are declared on
// the embedded store only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace docstore {
class Session;
}
namespace holdra {
class IConnection;
}

namespace ed2016::run {

struct PageIndex {
  std::string_view collection;
  std::string_view name;
  std::string_view path;  // the one key
};
const std::vector<PageIndex>& PageIndexes();

// True for the configuration hosts of the embedded store ("embedded",
// "embedded:<folder>").
bool PageIndexesServed(std::string_view host);

// Declares on `onto` the page indexes of `coll` that it lacks (an index on
// the same one key counts as there).
toolkit::Error EnsurePageIndexes(docstore::Session& db, const std::string& database,
                                 std::string_view coll, const std::string& onto);

// The same on each of the listed collections the connection's database
// holds; one never made is not made for it. The failures' texts.
std::vector<std::string> EnsurePageIndexesOf(holdra::IConnection& conn);

}  // namespace ed2016::run
