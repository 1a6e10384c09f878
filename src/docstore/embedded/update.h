// Update documents ({"$set": ...}, {"$unset": ...}, {"$inc": ...}) applied to
// decoded documents, with the server's refusals.
#pragma once

#include <string>
#include <vector>

#include "toolkit/value.h"

namespace docstore::embedded {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

struct UpdateOp {
  enum class Kind { Set, Unset, Inc };
  Kind kind;
  std::string path;  // dotted
  Value value;
};

// Checks an update document of operators. A document without operators (a
// replacement) is refused: updates of many documents only take operators.
Outcome<std::vector<UpdateOp>> ParseUpdate(const M& update);

// Applies the operations to doc (a map the caller owns). Dotted paths make
// the nested documents they name; a path through a value that is not a
// document (or an array, for numeric segments) is refused.
Error ApplyUpdate(M& doc, const std::vector<UpdateOp>& ops);

}  // namespace docstore::embedded
