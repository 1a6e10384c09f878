// The query and aggregation engine of the embedded backend: filters, sorts,
// projections, find, count, distinct and aggregation pipelines over immutable
// documents, with the server's results, ordering rules, type rules and
// refusals. No storage and no threads: the store hands in a snapshot.
//
// Everything is compiled once per call into small objects over resolved
// paths. Compiled objects are immutable and may be shared between threads.
// Failures are values: no function here throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/doc.h"
#include "toolkit/memceiling.h"

namespace docstore::engine {

// A snapshot of a collection in natural (insertion) order: chunks of
// documents visited in order. The caller keeps the chunks alive during the call.
struct DocSource {
  std::vector<std::span<const DocPtr>> chunks;

  DocSource() = default;
  explicit DocSource(std::span<const DocPtr> docs) { chunks.push_back(docs); }
  std::size_t size() const {
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.size();
    return n;
  }
};

// ---- filters (query documents) ----

// Query operators: implicit equality, $eq, $ne, $gt, $gte, $lt, $lte (type
// bracketing), $in, $nin, $and, $or, $nor, $not (regex or operator document),
// $exists, $regex with $options (i, m, s, x), BSON regex values, $size,
// $elemMatch; dotted paths into documents and arrays (a field
// holding an array matches when any element does). $ne and $nin also match a
// missing field; {"f": null} matches null and missing.
class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual bool Matches(const Doc& doc) const = 0;
  // True when the filter matches every document (an empty query).
  virtual bool MatchesAll() const { return false; }
  // Conditions path == value that every match must meet (top-level implicit
  // equality or $eq on a scalar, inside the top-level $and), for picking an
  // index. Matches() still decides; this is only a narrowing hint.
  const std::vector<std::pair<std::string, OwnedValue>>& Equalities() const {
    return equalities_;
  }

 protected:
  std::vector<std::pair<std::string, OwnedValue>> equalities_;
};

// An unmade or empty query matches everything. Refusals carry the server's
// texts: "$and/$or/$nor must be a nonempty array", "unknown operator: $foo",
// "unknown top level operator: $foo", "$in needs an array", "$not needs a
// regex or a document", "Regular expression is invalid: ...", ...
Outcome<std::shared_ptr<const Matcher>> CompileFilter(const M& query);

// ---- sort ----

// A compiled sort order: ordered keys (dotted allowed) with 1 / -1.
// Documents compare by CompareValues on each key in turn (missing == null);
// an array field sorts by its smallest element ascending and its largest
// descending. {"$meta": "textScore"} keys are accepted and compare equal.
class SortSpec {
 public:
  virtual ~SortSpec() = default;
  // <0, 0, >0.
  virtual int Compare(const Doc& a, const Doc& b) const = 0;
  bool Less(const Doc& a, const Doc& b) const { return Compare(a, b) < 0; }
  virtual bool empty() const = 0;
};

// Refusals: "$sort key ordering must be 1 (for ascending) or -1 (for
// descending)", the empty field name, an invalid field path.
Outcome<std::shared_ptr<const SortSpec>> CompileSort(const M& def);
// Stable sort (equal keys keep their natural order); a large input on up to
// `threads` threads.
void SortDocs(std::vector<DocPtr>& docs, const SortSpec& def, unsigned threads = 1);

// ---- projection (find) ----

// Inclusion ({"a": 1, "b.c": 1}) or exclusion ({"a": 0}), "_id" kept unless
// {"_id": 0}; {"f": {"$meta": "textScore"}} sets f to 0.0 (no text search
// runs here). Mixing inclusion and exclusion (other than
// _id) fails with "Projection cannot have a mix of inclusion and exclusion.".
class Projection {
 public:
  virtual ~Projection() = default;
  virtual DocPtr Apply(const DocPtr& doc) const = 0;
  virtual bool empty() const = 0;  // whole documents
};
Outcome<std::shared_ptr<const Projection>> CompileProjection(const M& projection);

// ---- find / count / distinct ----

struct FindQuery {
  M filter;      // unmade or empty: every document
  M projection;  // unmade or empty: whole documents
  M sort;        // unmade or empty: natural order
  std::int64_t skip = 0;
  std::int64_t limit = 0;  // 0: no limit; negative: its absolute value
};

struct FindResult {
  std::vector<DocPtr> docs;  // after sort, skip, limit and projection
  std::int64_t matched = 0;  // every match, before skip and limit
  // What the result holds (its pointers, the documents a projection made),
  // charged against the process's memory ceiling until it is let go.
  std::shared_ptr<toolkit::MemoryLease> memory;
};

// Documents of a snapshot in an order chosen for a query (read off an
// index), given to visit one at a time until it returns false.
using OrderedDocs = std::function<void(const std::function<bool(const DocPtr&)>& visit)>;

// Filter, sort (stable), skip, limit, projection. Negative skip fails.
Outcome<FindResult> RunFind(const FindQuery& query, const DocSource& source);
// The same over documents that come in the query's sort order: the sort is
// checked but not done, only the page is kept, and the reading stops at the
// page's end (matched then counts the matches up to there).
Outcome<FindResult> RunFindOrdered(const FindQuery& query, const OrderedDocs& ordered);
Outcome<std::int64_t> CountMatches(const M& filter, const DocSource& source);
// Distinct values of a dotted key among matches: array values contribute
// their elements; missing fields nothing; values equal by ValuesEqual are
// listed once, in order of first appearance.
Outcome<List> Distinct(const std::string& key, const M& filter, const DocSource& source);

// ---- aggregation ----

// The output documents of a result made one at a time as they are read,
// from what the grouping that made them holds (see RunPipeline's lazy).
// What a document is made from is let go once the reading has passed it;
// letting the producer go lets the rest go. Not for use by several threads
// at once. The documents given out live on by themselves.
class DocProducer {
 public:
  virtual ~DocProducer() = default;
  // The next document into d; false at the end.
  virtual bool Next(DocPtr& d) = 0;
  // The next documents, at most most of them, into docs (cleared first;
  // left empty at the end): the same documents in the same order as Next
  // gives. With apart they may be made on several threads.
  virtual void NextBatch(std::vector<DocPtr>& docs, std::size_t most, bool apart) {
    (void)apart;
    docs.clear();
    for (DocPtr d; docs.size() < most && Next(d);) docs.push_back(std::move(d));
  }
  // The documents of the whole result (those given out included).
  virtual std::size_t size() const = 0;
  // True when documents are made from the input's documents, which must
  // then live until the last is made.
  virtual bool ReadsInput() const = 0;
};

struct PipelineResult {
  // The output documents. With a trailing $out these are the documents to
  // write into the target (each already holding an "_id": documents without
  // one were given a new ObjectId); the caller replaces the target with them
  // atomically and yields no rows to its client.
  std::vector<DocPtr> docs;
  // Set instead of docs (then empty) when the documents are made as they
  // are read (see RunPipeline's lazy).
  std::unique_ptr<DocProducer> producer;
  bool hasOut = false;
  std::string outCollection;  // the $out target when hasOut
  // What the documents made for the result take, charged against the
  // process's memory ceiling until the result is let go.
  std::shared_ptr<toolkit::MemoryLease> memory;
};

// Where the documents of a trailing $out go as they are made, instead of
// into the result: slices of kOutSlice documents in output order (the last
// one shorter), each document holding its "_id" (given, or a new ObjectId
// first) and none sharing one. A failure of the sink stops the passing on;
// it is the pipeline's answer unless a stage or an "_id" fails anywhere in
// the output (those come first, as when every document is made before any
// is written).
inline constexpr std::size_t kOutSlice = 4096;
class OutSink {
 public:
  virtual ~OutSink() = default;
  // Takes the next slice (its documents may be moved out).
  virtual Error Take(std::vector<DocPtr>& docs) = 0;
  // Gives the "_id" of each document at places [from, to) of those taken,
  // in order, to id(place, its "_id").
  virtual Error Ids(std::size_t from, std::size_t to,
                    const std::function<void(std::size_t, ValueView)>& id) = 0;
};

// Stages: $match, $group, $sort, $project, $limit, $skip, $unwind (string
// form), $count, $out (last only).
// Group keys: a path, "$_id.f", a document of expressions, a constant, an
// expression. Accumulators: $sum, $avg, $min, $max, $first, $last, $push,
// $addToSet. Expressions: field paths, $$ROOT/$$CURRENT/$$this and $filter
// variables, $literal, $size, $filter, $concat, $substr, $cond, $ifNull,
// $and, $or, $not, $eq, $ne, $gt, $gte, $lt, $lte.
// Refusals carry the server's texts ("Unrecognized pipeline stage name:
// '$foo'", "the limit must be positive", "a group specification must include
// an _id", "$concat only supports strings, not int", ...). Group outputs come
// in order of each group's first document; $sort is stable; sums are exact
// (rounded once). database, when given, names the $out target's namespace in
// refusals ("db.coll"). threads: at most this many threads (the caller's
// included) group a large input that only $match stages precede; the answer
// is the same for any number. out: the sink of a trailing $out's documents
// (the result then holds none of them); without one they are the result's.
// lazy: when the pipeline ends with its $group (no $out), the result's
// producer makes the output documents as they are read, instead of all of
// them into docs (same documents, same order); when the producer says it
// reads its input, the caller keeps the input's documents alive meanwhile.
Outcome<PipelineResult> RunPipeline(const List& stages, const DocSource& input,
                                    std::string_view database = {}, unsigned threads = 1,
                                    OutSink* out = nullptr, bool lazy = false);
// The same over documents that come in order from ordered (the order of a
// $sort the caller took off the front of the pipeline, after its leading
// $match stages, read off an index): a $limit ends the reading.
Outcome<PipelineResult> RunPipelineOrdered(const List& stages, const OrderedDocs& ordered,
                                           std::string_view database = {}, unsigned threads = 1,
                                           OutSink* out = nullptr, bool lazy = false);

// The threads an aggregation may take now: at least `least`, and beyond it
// the cores of this process that other work leaves free (the tasks the
// machine has runnable at this moment, the caller aside, keep one core
// each), so that an idle machine lends all its cores and a busy one the
// floor. ThreadsFor is the rule, from the process's cores and the runnable
// tasks counted with the caller (0: not known, the floor).
unsigned ThreadsNow(unsigned least);
unsigned ThreadsFor(unsigned least, unsigned cores, unsigned runnable);

// The threads a grouping in parts runs on, taken from the process's
// cores for as long as it lives, so that aggregations under way at once
// share the cores: one alone takes all it asks for; one that starts beside
// others takes what they leave free, or else an even share of the cores
// among all that run (one thread at least), so that a grouping started
// beside a long one never runs its whole input on one thread. ShareFor is
// the rule: `asked` threads wanted, the process's cores, the shares under
// way besides this one and the threads they hold.
class ThreadShare {
 public:
  explicit ThreadShare(unsigned asked);
  ~ThreadShare();
  ThreadShare(const ThreadShare&) = delete;
  ThreadShare& operator=(const ThreadShare&) = delete;
  unsigned threads() const { return threads_; }

 private:
  unsigned threads_;
};
unsigned ShareFor(unsigned asked, unsigned cores, unsigned others, unsigned held);
// The threads a short piece of work (a batch of documents made on several
// threads, over in milliseconds) takes beside the shares under way, by the
// same rule, without holding a share of its own: a grouping that starts
// meanwhile keeps its threads for its whole input, and is not to be held
// to fewer by a batch that ends at once. own: the share of the grouping
// whose groups the batch's documents are (not counted against them), or null.
unsigned ThreadsBesideShares(unsigned asked, const ThreadShare* own = nullptr);

}  // namespace docstore::engine
