// Query indexes of the embedded engine: the values of one field over a
// snapshot, sorted, and the planner that narrows a filter's candidates with
// them. An index only narrows: every candidate still goes through the
// filter's own test, so results, their natural order and counts are those of
// a full scan.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/embedded/engine/engine.h"

namespace docstore::engine {

// The values a query path reaches in each document of a snapshot, as the
// filter's tests see them (arrays met on the way expanded as queries expand
// them; an array value listed itself and with each of its elements; a
// missing value listed as missing), sorted by CompareValues and then by the
// document's place in natural order. Immutable; valid while the snapshot's
// documents live.
class FieldIndex {
 public:
  struct Entry {
    const std::uint8_t* p;  // the value's payload inside its document
    std::uint32_t ord;      // the document's place in natural order
    BType type;
    ValueView view() const { return ValueView{type, p}; }
  };

  static std::shared_ptr<const FieldIndex> Build(const DocSource& source, std::string_view path);

  const std::string& path() const { return path_; }
  std::size_t docs() const { return docs_; }
  // Whether some document reaches several values (an array): then two
  // bounds of one path may be met by different elements, and only one bound
  // at a time narrows.
  bool multi() const { return multi_; }
  // Whether every document reaches exactly one value and none of them is an
  // array: then the entries' order is the order a sort on the path gives.
  bool single() const { return single_; }
  const std::vector<Entry>& entries() const { return entries_; }
  // Bytes its entries take.
  std::size_t MemoryBytes() const { return entries_.capacity() * sizeof(Entry); }

  // Positions [from, to) in entries() of the values v with lo <= v <= hi
  // (or < where not inclusive) of canonical type rank `rank`; an absent
  // bound (nullptr) stops at the end of that rank.
  void Range(int rank, const ValueView* lo, bool loIncl, const ValueView* hi, bool hiIncl,
             std::size_t& from, std::size_t& to) const;

 private:
  std::string path_;
  std::size_t docs_ = 0;
  bool multi_ = false;
  bool single_ = true;
  std::vector<Entry> entries_;
};

// The query indexes a snapshot offers, by field path.
class IndexSet {
 public:
  virtual ~IndexSet() = default;
  // The index of this path over the snapshot, or nullptr when the
  // collection has none on it (or chooses not to build it now).
  virtual std::shared_ptr<const FieldIndex> Find(const std::string& path) const = 0;
  // The same for a query that pins the fields of `pinned` (every match has
  // one of a few given values there: an equality or an $in of scalars): a
  // collection may then also offer a later key of a compound index whose
  // earlier keys are all pinned, as the compound index would serve it.
  virtual std::shared_ptr<const FieldIndex> Find(const std::string& path,
                                                 const std::vector<std::string>& pinned) const {
    (void)pinned;
    return Find(path);
  }
};

// The planner. Looks for conditions every match of filter must meet on an
// indexed path (top-level fields and the parts of a top-level $and):
// equality to a scalar, $in of scalars, ranges ($gt, $gte, $lt, $lte, one
// interval per path), and regular expressions anchored at the start with a
// literal prefix; and a $or whose every branch has such a condition (its
// candidates the union of the branches'). When the best of them leaves few
// enough candidates, out receives those documents of source in natural order
// and the result is true; otherwise (no such condition, or one that would
// keep most of the collection, where a straight scan is cheaper than
// gathering) false and out is untouched.
bool PickCandidates(const M& filter, const DocSource& source, const IndexSet& indexes,
                    std::vector<DocPtr>& out);

// The leading key of a sort an index may serve: a plain field path (no
// $meta) with direction 1 or -1 of any number kind. Gives the path and the
// direction; the keys after it only order documents of equal leading values.
bool LeadingSortKey(const M& sort, std::string& path, bool& descending);

// The documents of a snapshot in the order of a stable sort (equal keys in
// natural order, either direction), read off the index of the sort's leading
// key. The documents of each run of equal leading values are sorted by the
// keys after it (stably) only when a visit reaches that run, so that a first
// page costs the runs it takes, not a sort of everything.
class IndexOrder {
 public:
  // The order of sort over source, or nothing where it would not be exactly
  // the sort's: the leading key is on the index's path, the index is over
  // this very snapshot, every document reaches exactly one value there and
  // none is an array (where a sort takes the least or greatest element, or
  // treats an empty one as missing), and the keys after it compile. The
  // index and the source must outlive the order.
  static std::optional<IndexOrder> Of(const FieldIndex& index, const M& sort,
                                      const DocSource& source);
  // Calls visit with each document in order until it returns false.
  void Visit(const std::function<bool(const DocPtr&)>& visit) const;

  // The same order, taken one document at a time (for a cursor). The order
  // must outlive it.
  class Reader {
   public:
    explicit Reader(const IndexOrder& order);
    // The next document (held by the source), or nullptr at the end.
    const DocPtr* Next();

   private:
    bool NextRun();
    const IndexOrder* o_;
    std::size_t from_ = 0, to_ = 0;  // the run of entries being read
    std::size_t at_ = 0;             // next place in it
    bool started_ = false;
    std::vector<DocPtr> run_;  // the run sorted by the keys after the first
  };

 private:
  IndexOrder(const FieldIndex& index, const DocSource& source) : index_(&index), source_(&source) {}
  const DocPtr& At(std::uint32_t ord) const;

  const FieldIndex* index_;
  const DocSource* source_;
  bool descending_ = false;
  std::shared_ptr<const SortSpec> then_;  // the keys after the leading one
  std::vector<std::size_t> starts_;       // each chunk's first place
};

}  // namespace docstore::engine
