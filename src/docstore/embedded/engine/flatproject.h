// A $project whose names all sit at the top level (included fields and
// computed ones, no dotted name, inclusion mode) yields its output as
// (key, value) pairs, so that the stage after it can take the fields without
// a document being built for them (a $project followed by an $unwind of one
// of its fields unwinds straight from the pairs).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/internal.h"

namespace docstore::engine::internal {

using Fields = std::vector<std::pair<std::string_view, ValueView>>;

// True when t is such a projection.
bool IsFlat(const ProjTree& t);

// The fields t.Apply(doc, ctx) puts in its document, in the same order and
// evaluated in the same order, missing values left out. Keys point into the
// document's shape or the tree; values into the document, the tree's
// constants or ctx's arena (valid until its next Reset). For a tree with
// IsFlat only.
void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out);

}  // namespace docstore::engine::internal
