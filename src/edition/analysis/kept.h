// Answers of folds over a collection kept for the contents they were made
// from.
//
// Some routes read every matching record of a large collection and fold the
// rows in order (sets of distinct items, sums in the order of the records),
// which the database cannot keep for them as it keeps the answers of its own
// aggregations. Their answers are kept here instead, under the contents
// token of the collection they read (docstore::Session::ContentsToken): a
// token stays the same object until the collection is written to (also while
// the store lets its documents go under the memory budget and reads them
// back), and an entry is found only while its token is still the
// collection's current one
// (it is held weakly, so a token let go is never taken for a later one). A
// route asks again with the same key (its read's stages and what else its
// fold depends on) and gets the answer it made before, until the data
// changes. Where the connection cannot give a token (the remote backend, a
// connection wrapping another), nothing is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/bsonread.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace edition::analysis {

// The key of a read: what the caller names (its fold and what the fold
// depends on besides the rows) and the read's stages, every value with its
// kind. Empty (nothing kept) for a value of a kind a request cannot hold.
std::string KeptKey(std::string_view what, const toolkit::Value& stages);

// The current contents token of `collection` in conn's database, null where
// none can be given.
std::shared_ptr<const void> ContentsToken(holdra::IConnection* conn, std::string_view collection);

// Hands the rows of the stages over conn's collection to `each` in BSON form,
// read through the connection's own database session: the bytes of the very
// map the connection's cursor gives for the row (docstore::Cursor::NextBson),
// made without that map where the database can. False when that cannot be
// done (a connection wrapping another, as for nothing kept, or no session)
// or the read failed at its start or part-way: the caller then forgets what
// `each` was given and reads the rows as before, which answers the failure as
// it always has.
bool StreamBson(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                const std::function<void(toolkit::BsonRef)>& each);

// Has the database make its query indexes of `paths` over the collection as
// it is now, so that the first read filtered on one of them finds its index
// made rather than testing every record. The database makes an index for a
// state of a collection once a second query asks for it (a collection
// written between single queries is scanned rather than indexed anew each
// time): two counts per path that match nothing ask for it. False when the
// connection gives no database session or a count failed; the reads are
// the same either way, only slower.
bool WarmQueryIndexes(holdra::IConnection* conn, std::string_view collection,
                      const std::vector<std::string>& paths);

// One fold's place among the kept answers.
struct KeptRead {
  std::shared_ptr<const void> token;  // null: nothing is kept
  std::string key;
};
KeptRead KeptFor(holdra::IConnection* conn, std::string_view collection, std::string key);

// One read in flight per kept answer. A reader about to make the answer of
// a KeptRead that is not kept claims it (KeptAnswers::FindOrClaim, Claim);
// while it holds the claim, other asks for that answer over the same
// contents wait for its read instead of reading beside it (Find waits too).
// The claim ends when the reader has kept its answer, or gave up (a failed
// read keeps nothing): those waiting are woken, and take the answer kept or,
// when there is none, read for themselves. A thread that holds a claim never
// waits for another's, so that no two readers wait for each other.
class KeptReading {
 public:
  KeptReading() = default;
  ~KeptReading() { Release(); }
  KeptReading(KeptReading&& o) noexcept : slot_(std::move(o.slot_)) {}
  KeptReading& operator=(KeptReading&& o) noexcept;
  KeptReading(const KeptReading&) = delete;
  KeptReading& operator=(const KeptReading&) = delete;

  bool Held() const { return slot_ != nullptr; }
  // Ends the claim and wakes those waiting for its read.
  void Release();

  struct Slot;

 private:
  friend struct KeptReadingAccess;
  std::shared_ptr<Slot> slot_;
};

// Tests: how many asks wait now for another's read of their answer, and how
// many have waited so far.
struct KeptWaits {
  std::size_t waiting = 0;
  std::uint64_t waited = 0;
};
KeptWaits KeptReadWaits();

class KeptAnswers {
 public:
  // Answers are bounded by their bytes, not by their number (a pass over
  // the pages keeps several hundred small ones): the least recently used go
  // first once the entries' estimated bytes would pass `bytes`. What is kept
  // is charged to the process's memory account (as answers) while it is
  // kept, so an answer the ceiling refuses is not kept.
  struct Limits {
    std::int64_t bytes = std::int64_t(64) << 20;      // all entries' estimated bytes
    std::int64_t entryBytes = std::int64_t(1) << 20;  // one answer's at most
  };
  struct Figures {
    std::uint64_t hits = 0, misses = 0, kept = 0;
    std::size_t entries = 0;
    std::int64_t bytes = 0;  // the entries' estimated bytes
  };

  // The one instance the routes share.
  static KeptAnswers& Shared();

  // A copy of the answer kept for r (nothing shared with the kept one).
  // While another holds the claim on r's read over the same contents, waits
  // for that read first (see KeptReading).
  bool Find(const KeptRead& r, toolkit::Value& out);
  // Find for a reader that makes the answer when none is kept: on false,
  // reading holds the claim on r's read (unless r keeps nothing, the thread
  // holds another claim, or the read waited for kept nothing: the caller
  // then reads beside the others). Keep, then let reading go.
  bool FindOrClaim(const KeptRead& r, toolkit::Value& out, KeptReading& reading);
  // For a preparation: false when an answer is kept for r (also once a read
  // in flight has kept it) or r keeps nothing; else true, reading holding
  // the claim on r's read where it can.
  bool Claim(const KeptRead& r, KeptReading& reading);
  // Whether an answer is kept for r (not counted as a hit or a miss).
  bool Has(const KeptRead& r) const;
  // Keeps a copy of answer for r when r has a token, the answer is small
  // and the memory account takes its bytes.
  void Keep(const KeptRead& r, const toolkit::Value& answer);

  Figures Counts() const;
  void SetLimits(const Limits& l);
  void Clear();

  KeptAnswers();
  ~KeptAnswers();
  KeptAnswers(const KeptAnswers&) = delete;
  KeptAnswers& operator=(const KeptAnswers&) = delete;

 private:
  // The answer kept for r into out, counted as a hit; false (counted as
  // nothing) when there is none.
  bool Look(const KeptRead& r, toolkit::Value& out);
  bool Missed();  // counts a miss; false
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs fn on a thread of the kept answers' own (one of a few: jobs start in
// the order handed, each as soon as a thread is free), so that the caller
// (the end of a run) does not wait for it: for folding the answers the pages
// ask first once a run has published their records. The threads end with
// the process, after the jobs they run. With a label, the server log says
// how long the job took from being handed ("<label> took N ms").
void FoldInBackground(std::function<void()> fn, std::string label = {});
// The same for a job of parts that may run side by side (each part on a
// thread as one is free); with a label, the log line once the last part has
// run also gives each part's own time ("(parts: N M ... ms)").
// The first `opening` parts make answers the page after signing in asks:
// they start at once and do not give way to imports and runs (the others
// do).
void FoldInBackground(std::vector<std::function<void()>> parts, std::string label = {},
                      std::size_t opening = 0);
// The same for parts that each read over a connection of their own: connect
// makes it as the part begins (a part it makes none for does nothing), and it
// is closed once the part has run.
using ConnectedPart = std::function<void(const std::shared_ptr<holdra::IConnection>&)>;
void FoldOnOwnConnections(std::vector<ConnectedPart> parts,
                          std::function<std::shared_ptr<holdra::IConnection>()> connect, std::string label,
                          std::size_t opening = 0);
// Waits until every job handed so far has run (tests, benchmarks).
void AwaitBackgroundFolds();
// Runs one preparation of a labelled job's part, timed under name: the job's
// log line then names its slowest preparations, each with its own time and
// the time it stood still giving way to imports and runs ("slowest: name N
// ms (gave way W ms), ..."). Outside a labelled job it only runs fn.
void TimedPreparation(std::string name, const std::function<void()>& fn);

// A copy of v sharing no map or list with it.
toolkit::Value DeepCopy(const toolkit::Value& v);

}  // namespace edition::analysis
