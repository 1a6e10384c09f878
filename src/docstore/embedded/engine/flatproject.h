// A $project whose names all sit at the top level (included fields and
// computed ones, no dotted name, inclusion mode) yields its output as
// (key, value) pairs, so that the stage after it can take the fields without
// a document being built for them (a $project followed by an $unwind of one
// of its fields unwinds straight from the pairs). When its computed fields
// are constants and plain field paths only, it can also take its input as
// such pairs (an $unwind followed by a $project lifting fields of the
// unwound values projects straight from the array's elements).
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/internal.h"

namespace docstore::engine::internal {

using Fields = std::vector<std::pair<std::string_view, ValueView>>;

// True when t is such a projection.
bool IsFlat(const ProjTree& t);

// True when t is an inclusion whose computed fields are constants, plain
// field paths ("$a", "$a.b") or objects of such ({"a": "$x", "b": {...}}),
// also under dotted names ("a.b": "$x"): what it makes of a document depends
// only on the document's fields.
bool ReadsFieldsOnly(const ProjTree& t);
// True when no field of `in` has the name of a computed field with dotted
// names below it (ApplyFlatFields makes those as new documents).
bool LiftsFrom(const ProjTree& t, const Fields& in);

// Where each field of documents of one shape goes in a flat tree's output
// (kept by the caller between documents: documents of one shape share it).
struct FlatPlan {
  std::shared_ptr<const Shape> shape;  // the shape planned for (kept alive)
  std::vector<int> slot;  // per field: the computed field put there, or kKeep / kDrop
  std::vector<int> rest;  // the computed fields put after the document's
  static constexpr int kKeep = -1, kDrop = -2;
};

// The fields t.Apply(doc, ctx) puts in its document, in the same order and
// evaluated in the same order, missing values left out. Keys point into the
// document's shape or the tree; values into the document, the tree's
// constants or ctx's arena (valid until its next Reset). For a tree with
// IsFlat only.
void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out);
// The same, planned once per shape in plan.
void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out, FlatPlan& plan);

// The same for the document made of the fields `in` (in order; a repeated key
// found at its first place, as in a document), without making it. Keys and
// values may also point where those of `in` do. For a tree with
// ReadsFieldsOnly, and input with LiftsFrom, only.
void ApplyFlatFields(const ProjTree& t, const Fields& in, EvalCtx& ctx, Fields& out);

// The value of a field path whose first segment's value is head: the rest of
// the path followed as an expression follows it.
ValueView FollowPath(ValueView head, const FieldPath& path, EvalCtx& ctx);
// The value of the path's segments from i on, v being that of those before.
ValueView FollowPathFrom(ValueView v, const FieldPath& path, std::size_t i, EvalCtx& ctx);

}  // namespace docstore::engine::internal
