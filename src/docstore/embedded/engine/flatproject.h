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
#include <string>
#include <cstdint>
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

// Where each field of documents of one shape goes in a flat tree's output
// (kept by the caller between documents: documents of one shape share it).
struct FlatPlan {
  std::shared_ptr<const Shape> shape;  // the shape planned for (kept alive)
  std::vector<int> slot;  // per field: the computed field put there, or kKeep / kDrop
  std::vector<int> rest;  // the computed fields put after the document's
  static constexpr int kKeep = -1, kDrop = -2;
};

// The fields t.Apply(doc, ctx) puts in its document, in the same order and
// evaluated in the same order, missing values left out, planned once per
// shape in plan. Keys point into the document's shape or the tree; values
// into the document, the tree's constants or ctx's arena (valid until its
// next Reset). For a tree with IsFlat only.
void ApplyFlat(const ProjTree& t, const Doc& doc, EvalCtx& ctx, Fields& out, FlatPlan& plan);

// Where each of a list of fields goes in a flat tree's output, and where
// the tree's field paths start (kept by the caller between lists: lists of
// the same keys share it).
struct FieldsPlan {
  std::vector<std::string> keys;  // the keys planned for
  std::vector<int> slot;          // as FlatPlan's
  std::vector<int> rest;
  // Per field path of the tree: the index of its head in the list, or -1
  // (open addressing on the path's address; a power of two of slots).
  std::vector<std::pair<const FieldPath*, int>> head;
  bool lifts = true;
  // Runs of fields of new documents (dotted names) that read no input field
  // but one: their bytes made for the first of a run of calls in which only
  // that field changes, and taken as they are by the others.
  struct Run {
    const void* first;  // the run's first field (its node in the tree)
    std::size_t end;    // the index after its last field among its siblings
    std::string bytes;  // its elements
  };
  std::vector<Run> runs;

  static std::size_t Slot(const FieldPath* p, std::size_t mask) {
    return std::size_t((reinterpret_cast<std::uintptr_t>(p) >> 3) * 0x9E3779B97F4A7C15ull >> 20) &
           mask;
  }
  // The head's index of path p; false when p was not planned.
  bool Head(const FieldPath* p, int& at) const {
    if (head.empty()) return false;
    const std::size_t mask = head.size() - 1;
    for (std::size_t i = Slot(p, mask);; i = (i + 1) & mask) {
      if (head[i].first == p) {
        at = head[i].second;
        return true;
      }
      if (!head[i].first) return false;
    }
  }
};

// Plans for the keys of `in` (again only when they differ from the last
// ones). False when a field of `in` has the name of a computed field with
// dotted names below it (ApplyFlatFields makes those as new documents only:
// the document is needed).
bool PlanFields(const ProjTree& t, const Fields& in, FieldsPlan& plan);

// ApplyFlat for the document made of the fields `in` (in order; a repeated
// key found at its first place, as in a document), without making it. Keys
// and values may also point where those of `in` do. For a tree with
// ReadsFieldsOnly, and a plan for which PlanFields gave true, only.
// changed >= 0: `in` is the list of the call before (with the same plan)
// but for the value of field `changed`.
void ApplyFlatFields(const ProjTree& t, const Fields& in, EvalCtx& ctx, Fields& out,
                     FieldsPlan& plan, int changed = -1);

// The value of a field path whose first segment's value is head: the rest of
// the path followed as an expression follows it.
ValueView FollowPath(ValueView head, const FieldPath& path, EvalCtx& ctx);
// The value of the path's segments from i on, v being that of those before.
ValueView FollowPathFrom(ValueView v, const FieldPath& path, std::size_t i, EvalCtx& ctx);

}  // namespace docstore::engine::internal
