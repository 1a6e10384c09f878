// Answers of aggregations kept for the collection state they were made over.
//
// A published collection state never changes, and every write to a
// collection (insert, save, update, remove, a $out into it, a drop, a rename
// onto it, an unload and load again) publishes a new one. A pipeline without
// $out reads nothing but the documents of its collection: no stage or
// expression of the engine reads a clock, a random source or another
// collection. So an answer made over a state stays the answer for as long as
// that state is its collection's current one, and a grid that asks for the
// same counts again (a page turn, a re-sort) gets them without a pass.
//
// Entries are found by the state they were made over and the pipeline's
// exact BSON (every value with its kind). The state is held weakly and
// compared by its owner: a state let go is never taken for a later one that
// happens to sit at its address. Entries of an earlier state of a
// collection are dropped when that collection is looked up again. Only
// small answers are kept, and only those of large collections (a pass over
// a small one costs less than keeping it), a bounded number of them, the
// least recently used going first.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "docstore/embedded/engine/doc.h"
#include "toolkit/value.h"

namespace docstore::embedded {

struct CollState;

class AnswerMemo {
 public:
  struct Limits {
    std::size_t entries = 64;                   // answers kept at most
    std::int64_t bytes = std::int64_t(8) << 20;  // their documents' bytes at most
    std::int64_t entryBytes = std::int64_t(1) << 20;  // one answer's bytes at most
    std::size_t fromDocs = 20000;  // kept only over states of this many documents
  };
  struct Figures {
    std::uint64_t hits = 0, misses = 0, kept = 0;
    std::size_t entries = 0;
    std::int64_t bytes = 0;
  };

  AnswerMemo() = default;
  explicit AnswerMemo(Limits l) : limits_(l) {}

  // The key of a pipeline: the BSON of its stages; empty when its answer may
  // not be kept (a $out, a stage that is not a one-field document).
  static std::string KeyOf(const toolkit::List& stages);

  // True when answers over a state of `docs` documents are kept.
  bool Keeps(std::size_t docs) const;

  // The answer kept for key over st, the current state of the collection
  // `coll` of the database `db` (any address telling databases apart): into
  // out, true. Entries of other states of that collection are dropped.
  bool Find(const void* db, const std::string& coll, const std::shared_ptr<const CollState>& st,
            const std::string& key, std::vector<engine::DocPtr>& out);
  // Keeps copies of docs (holding no memory of the originals' blocks or
  // states) as the answer for key over st when it is small enough; entries
  // over states let go are dropped meanwhile.
  void Keep(const void* db, const std::string& coll, const std::shared_ptr<const CollState>& st,
            const std::string& key, const std::vector<engine::DocPtr>& docs);

  Figures Counts() const;
  void SetLimits(const Limits& l);
  Limits GetLimits() const;
  void Clear();

 private:
  struct Entry {
    const void* db = nullptr;
    std::string coll;
    std::weak_ptr<const CollState> state;
    std::string key;
    std::vector<engine::DocPtr> docs;
    std::int64_t bytes = 0;
    std::uint64_t used = 0;  // the clock at its last use
  };
  void EvictLocked();

  mutable std::mutex mu_;
  Limits limits_;
  std::vector<Entry> entries_;
  std::int64_t bytes_ = 0;
  std::uint64_t clock_ = 0;
  Figures figures_;
};

// The memo every embedded session of the process shares.
AnswerMemo& Answers();

}  // namespace docstore::embedded
