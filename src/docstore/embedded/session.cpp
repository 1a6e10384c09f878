// Sessions of the embedded backend: name checks, reads over snapshots, and
// writes as requests to the database's writer.
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "docstore/embedded/embedded.h"
#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/jsondoc.h"
#include "docstore/embedded/memo.h"
#include "docstore/embedded/store.h"
#include "docstore/embedded/update.h"
#include "docstore/embedded/writeahead.h"
#include "toolkit/heavywork.h"
#include "toolkit/parallel.h"

namespace docstore::embedded {

namespace {

using engine::ValueView;

const char* kClosed = "Session already closed";

Error ValidDbName(const std::string& db) {
  static const std::string kBad("/\\. \"$*<>:|?\0", 13);
  if (db.empty() || db.size() >= 64 || db.find_first_of(kBad) != std::string::npos)
    return Error::New("Invalid database name: '" + db + "'");
  return {};
}

Error ValidCollName(const std::string& db, const std::string& coll) {
  if (coll.empty() || coll.find('\0') != std::string::npos)
    return Error::New("Invalid ns [" + db + "." + coll + "]");
  return {};
}

// The key of the "_id" a filter asks for by plain equality ({"_id": v}).
bool IdEquality(const M& filter, std::string& key) {
  const Value* v = filter.Find("_id");
  if (!v || v->AsMap() || v->AsList() || v->AsRegex() || v->AsRecord()) return false;
  auto o = engine::OwnedValue::From(*v);
  if (o.err) return false;
  key = IdKey(o.value.view());
  return true;
}

// Positions of the documents of a working copy that match, in natural order.
using Pos = std::pair<std::size_t, std::uint32_t>;
std::vector<Pos> Matching(const Coll& c, const Work& w, const engine::Matcher& m,
                          const M& filter, bool firstOnly) {
  std::vector<Pos> out;
  std::string key;
  if (IdEquality(filter, key)) {
    std::size_t ci;
    std::uint32_t si;
    std::int64_t seq = w.FindId(c, key);
    if (seq && w.Locate(seq, ci, si) && m.Matches(*w.At(ci, si))) out.emplace_back(ci, si);
    return out;
  }
  for (std::size_t ci = 0; ci < w.st.Chunks(); ++ci) {
    const DocPtr* docs = w.st.ChunkAt(ci).docs.get();
    for (std::uint32_t si = 0, n = w.st.N(ci); si < n; ++si) {
      if (m.Matches(*docs[si])) {
        out.emplace_back(ci, si);
        if (firstOnly) return out;
      }
    }
  }
  return out;
}

// The replacement of old by p: "_id" kept (taken from old when p has none).
Outcome<PreparedDoc> ForReplace(const PreparedDoc& p, const DocPtr& old) {
  if (p.idKey.empty()) return PrepareWithId(p.doc, old->Id());
  if (p.idKey != IdKey(old->Id()))
    return {{}, Error::New("After applying the update, the (immutable) field '_id' was found "
                           "to have been altered to _id: " + ShellText(p.doc->Id()))};
  return {p, {}};
}

bool SameBson(const PreparedDoc& p, const DocPtr& old) {
  if (p.bson.size() != old->BsonSize()) return false;
  return p.bson == old->ToBson();
}

// Bulk inserts go to the writer in slices of this many documents: one
// transaction each, while the next slice is prepared on other threads.
constexpr std::size_t kInsertSlice = 2048;

// Documents given in their BSON form go to the writer in slices of this
// many, one transaction each: larger transactions write fewer pages to the
// log (each commit writes every page it changed whole). Their callers make
// many such calls side by side, which keeps the writer busy.
constexpr std::size_t kBsonInsertSlice = 4096;

// Bulk inserts under way in this process: helper threads prepare the
// texts of a JSON load only when it runs alone (several already keep the
// cores busy), and the slices of the others share them out (HelperLoan).
// The last to end lets the slices kept for the others go (BulkSlices).
std::atomic<int> g_bulkInserts{0};
void BulkInsertsEnded();
struct BulkRunning {
  BulkRunning() { ++g_bulkInserts; }
  ~BulkRunning() {
    if (--g_bulkInserts == 0) BulkInsertsEnded();
  }
  BulkRunning(const BulkRunning&) = delete;
  BulkRunning& operator=(const BulkRunning&) = delete;
};

// Helper threads lent to the slices of bulk inserts running side by side:
// together they take no more than a lone bulk insert would (HelperThreads,
// the calling thread included), so that the cores idle while several of
// them wait for the writer serve their preparation, without more threads
// at work than cores.
class HelperLoan {
 public:
  // Up to want threads in all (the caller's one included, which is always
  // had).
  explicit HelperLoan(unsigned want) {
    const int cap = int(HelperThreads()) - 1;
    int have = lent_.load(std::memory_order_relaxed);
    for (;;) {
      const int take = std::min(int(want) - 1, cap - have);
      if (take <= 0) break;
      if (lent_.compare_exchange_weak(have, have + take, std::memory_order_relaxed)) {
        taken_ = unsigned(take);
        break;
      }
    }
  }
  ~HelperLoan() {
    if (taken_) lent_.fetch_sub(int(taken_), std::memory_order_relaxed);
  }
  HelperLoan(const HelperLoan&) = delete;
  HelperLoan& operator=(const HelperLoan&) = delete;
  unsigned Threads() const { return 1 + taken_; }

 private:
  static inline std::atomic<int> lent_{0};
  unsigned taken_ = 0;
};

// JSON texts are prepared in parts of this many, several parts at once on
// the helper threads (each part on one), and written kInsertSlice texts (one
// transaction) at a time.
constexpr std::size_t kJsonPart = 512;

// One slice of a bulk insert, prepared.
struct Slice {
  std::vector<PreparedDoc> docs;
  Error err;  // the preparation failure that ends the slice
  // Bytes the prepared documents point into, when the slice made them.
  std::vector<std::vector<std::uint8_t>> bytes;
  // The encoder the documents' rows were made with (see EncodeRows).
  RowCodec::Encoder enc;
  // The documents are prepared in their stored form only (see StoredOnly).
  bool stored = false;
};

// Slices kept between calls with their buffers (texts' BSON, the
// documents' keys and rows), so that work of many calls allocates them
// once: at most a given number of bytes of them.
class KeptSlices {
 public:
  explicit KeptSlices(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  std::unique_ptr<Slice> Take() {
    {
      std::lock_guard lk(mu_);
      if (!kept_.empty()) {
        auto p = std::move(kept_.back());
        kept_.pop_back();
        bytes_ -= p.second;
        return std::move(p.first);
      }
    }
    return std::make_unique<Slice>();
  }
  void Give(std::unique_ptr<Slice> sl) {
    std::size_t n = sl->docs.capacity() * sizeof(PreparedDoc);
    for (const auto& b : sl->bytes) n += b.capacity();
    for (PreparedDoc& d : sl->docs) {
      n += d.row.capacity() + d.bson.capacity() + d.idKey.capacity();
      d.doc.reset();  // the decoded documents, if any, go
    }
    sl->enc = RowCodec::Encoder();
    std::lock_guard lk(mu_);
    if (bytes_ + n > maxBytes_) return;
    bytes_ += n;
    kept_.emplace_back(std::move(sl), n);
  }
  void Clear() {
    std::vector<std::pair<std::unique_ptr<Slice>, std::size_t>> gone;
    std::lock_guard lk(mu_);
    gone.swap(kept_);
    bytes_ = 0;
  }

 private:
  const std::size_t maxBytes_;
  std::mutex mu_;
  std::vector<std::pair<std::unique_ptr<Slice>, std::size_t>> kept_;
  std::size_t bytes_ = 0;
};

// The parts of JSON loads: at most 32 MiB of buffers in the process.
KeptSlices& JsonParts() {
  static KeptSlices pool(std::size_t(32) << 20);
  return pool;
}

// The slices of bulk inserts of documents and maps, for the next slice, so
// that slices written one after another in many calls, several calls at
// once, do not allocate their buffers anew: at most 16 MiB, let go once no
// bulk insert runs.
KeptSlices& BulkSlices() {
  static KeptSlices pool(std::size_t(16) << 20);
  return pool;
}

void BulkInsertsEnded() { BulkSlices().Clear(); }

// Below this many texts per thread, reading them on threads costs more than
// it saves.
constexpr std::size_t kJsonPerThread = 64;

// Prepares bytes[from, from + n), documents in BSON form, in their stored
// form only, as PrepareBsonRange would but without decoding them: each
// keyed by its "_id", which must come first, and checked as decoding would
// check it (false, nothing prepared, when one has its "_id" elsewhere or
// none, or does not read back: those are left to PrepareBsonRange, which
// gives their failures their texts). The prepared documents point into
// bytes. out receives the documents before the first whose "_id" is
// refused, err that refusal. Parts of the range are prepared on up to
// `threads` threads; the answer is the one of the document that fails
// first, as if they were prepared one after the other.
// With wellFormed, the documents it marks are known to read back (the JSON
// scanner's, which nests no deeper than it reads) and are not checked.
bool StoredOnly(const std::vector<std::vector<std::uint8_t>>& bytes, std::size_t from, std::size_t n,
                std::vector<PreparedDoc>& out, Error& err, const std::vector<char>* wellFormed = nullptr,
                unsigned threads = 1) {
  out.resize(n);
  // Per part: where its first failure is (n: none), whether it is a
  // refused "_id" (else a document left to PrepareBsonRange) and the refusal.
  struct Failure {
    std::size_t at;
    bool refused = false;
    Error err;
  };
  constexpr std::size_t kPerPart = 256;
  const unsigned parts = toolkit::RangeParts(n, threads, kPerPart);
  std::vector<Failure> failures(parts, Failure{n, false, {}});
  toolkit::RunPooledRanges(n, parts, [&](unsigned t, std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      PreparedDoc& p = out[i];
      p.doc.reset();
      p.bson.clear();
      p.given = bytes[from + i].data();
      p.givenSize = bytes[from + i].size();
      p.rowCodec = nullptr;
      if (!(wellFormed && (*wellFormed)[from + i]) && !ReadsBack(p.given, p.givenSize)) {
        failures[t] = {i, false, {}};
        return;
      }
      const ValueView id = IdOf(p);
      if (id.missing()) {
        failures[t] = {i, false, {}};
        return;
      }
      if (Error e = CheckId(id)) {
        failures[t] = {i, true, e};
        return;
      }
      p.idKey.clear();
      engine::AppendKey(id, p.idKey);
      p.idHash = IdHash(p.idKey);
    }
  });
  // Parts cover the range in order: the first part that failed holds the
  // first failure.
  for (const Failure& f : failures) {
    if (f.at == n) continue;
    if (!f.refused) {
      out.clear();
      return false;
    }
    out.resize(f.at);
    err = f.err;
    return true;
  }
  return true;
}

// Prepares texts[from, to), JSON documents, as reading each into a map and
// preparing the maps with PrepareRange would: each text is written as the
// BSON of that map (straight from the text where JsonToBson can, else
// through the map) on up to `threads` threads, the documents without "_id"
// get new ObjectIds in document order, and the BSON is prepared on threads
// (PrepareBsonRange; the prepared documents point into `bytes`), or, with
// stored, in their stored form only where their "_id" comes first
// (StoredOnly). out receives the documents before the first text that
// cannot be read or prepared, err that failure. With turns, the new
// ObjectIds are drawn in this range's turn (slice `turn` of the loop).
void PrepareJsonRange(const std::vector<std::string>& texts, std::size_t from, std::size_t to,
                      unsigned threads, bool stored, WriteAhead* turns, std::size_t turn,
                      std::vector<std::vector<std::uint8_t>>& bytes, std::vector<PreparedDoc>& out,
                      Error& err) {
  // With stored, out's documents are reused (their buffers kept).
  if (!stored || from >= to) out.clear();
  err = {};
  if (from >= to) return;
  const std::size_t n = to - from;
  bytes.resize(n);
  std::vector<char> hasId(n, 0), scanned(n, 0);
  std::vector<Error> failed(n);
  const unsigned parts = toolkit::RangeParts(n, threads, kJsonPerThread);
  const std::size_t per = (n + parts - 1) / parts;
  toolkit::RunParts(parts, [&](unsigned t) {
    const std::size_t a = std::min(n, per * t), b = std::min(n, per * (t + 1));
    std::vector<std::uint8_t> plain;
    for (std::size_t i = a; i < b; ++i) {
      bool id = false;
      if (JsonToBson(texts[from + i], bytes[i], id)) {
        hasId[i] = id;
        scanned[i] = 1;
        continue;
      }
      M m;
      failed[i] = ReadJsonDocument(texts[from + i], m);
      if (!failed[i]) failed[i] = toolkit::ToBson(m, plain);
      if (failed[i]) return;  // what follows in this part is not used
      hasId[i] = m.Find("_id") != nullptr;
      if (hasId[i]) {
        bytes[i].swap(plain);
      } else {
        ZeroIdInFront(plain, bytes[i]);
      }
    }
  });
  std::size_t good = 0;
  while (good < n && !failed[good]) ++good;
  if (turns) turns->AwaitTurn(turn);
  for (std::size_t i = 0; i < good; ++i) {
    if (hasId[i]) continue;
    const toolkit::ObjectId oid = toolkit::ObjectId::New();
    std::memcpy(bytes[i].data() + 9, oid.bytes.data(), oid.bytes.size());
  }
  if (turns) turns->PassTurn(turn);
  if (!stored || !StoredOnly(bytes, 0, good, out, err, &scanned)) PrepareBsonRange(bytes, 0, good, threads, out, err);
  if (!err && good < n) err = failed[good];
}

// Writes documents in BSON form as toolkit::ToBson writes the maps their
// ToM gives: the block's own layout copied out when that reads back the same
// (the common case), else through the map.
class BsonWriter {
 public:
  Error Write(const engine::Doc& d, std::vector<std::uint8_t>& out) {
    if (RoundTrips(d)) {
      d.ToBson(out);
      return {};
    }
    return toolkit::ToBson(d.ToM(), out);
  }

 private:
  bool RoundTrips(const engine::Doc& d) {
    if (d.ReadsBackAsItself()) return true;  // its maker knows (a grouping's results)
    if (!DistinctKeys(d.shape())) return false;
    for (std::size_t i = 0; i < d.size(); ++i) {
      const ValueView v = d.at(i);
      if (v.type == engine::BType::Document || v.type == engine::BType::Array) {
        if (engine::BsonPayloadSize(v) != v.PayloadSize()) {  // packed: its BSON form
          const std::string bson = engine::BsonOf(v);
          if (!toolkit::BsonRoundTrips(BsonRef{reinterpret_cast<const std::uint8_t*>(bson.data()),
                                               std::uint32_t(bson.size())},
                                       v.type == engine::BType::Array)) {
            return false;
          }
        } else if (!toolkit::BsonRoundTrips(BsonRef{v.DocData(), v.DocSize()},
                                            v.type == engine::BType::Array)) {
          return false;
        }
      } else if (!toolkit::BsonScalarRoundTrips(
                     std::uint8_t(v.type), v.type == engine::BType::Binary ? v.BinarySubtype() : 0)) {
        return false;
      }
    }
    return true;
  }
  // Whether no key of the shape repeats, remembered for the last lasting
  // shape seen (results mostly share one).
  bool DistinctKeys(const engine::Shape& s) {
    if (&s == lastShape_) return lastDistinct_;
    bool distinct = true;
    for (std::size_t i = 0; i < s.size() && distinct; ++i) distinct = s.Slot(s.key(i)) == int(i);
    if (s.Cacheable()) {
      lastShape_ = &s;
      lastDistinct_ = distinct;
    }
    return distinct;
  }

  const engine::Shape* lastShape_ = nullptr;
  bool lastDistinct_ = false;
};

// Tests' reads of a collection failed part-way (see FailReadsPartWay).
struct PartWayFailure {
  std::string coll;
  std::size_t after = 0;
};
std::atomic<bool> g_partWayArmed{false};
std::mutex g_partWayMu;
std::shared_ptr<const PartWayFailure> g_partWay;

// A cursor that gives the documents of another up to a count, then fails.
class PartWayCursor : public Cursor {
 public:
  PartWayCursor(std::unique_ptr<Cursor> in, std::size_t after) : in_(std::move(in)), left_(after) {}
  bool Next(M& doc) override { return Take() && in_->Next(doc); }
  bool NextBson(BsonRef& doc) override { return Take() && in_->NextBson(doc); }
  Error Err() const override { return err_ ? err_ : in_->Err(); }
  void Close() override { in_->Close(); }

 private:
  bool Take() {
    if (err_) return false;
    if (left_ == 0) {
      err_ = Error::New("injected read failure");
      return false;
    }
    --left_;
    return true;
  }
  std::unique_ptr<Cursor> in_;
  std::size_t left_;
  Error err_;
};

// Tests' watch on the reads of a collection (see WatchReads).
struct ReadWatch {
  std::string coll;
  std::function<bool()> onRead;
};
std::atomic<bool> g_watchArmed{false};
std::mutex g_watchMu;
std::shared_ptr<const ReadWatch> g_watch;

Outcome<std::unique_ptr<Cursor>> FailingPartWay(const std::string& coll, Outcome<std::unique_ptr<Cursor>> r) {
  if (g_watchArmed.load(std::memory_order_acquire) && !r.err && r.value) {
    std::shared_ptr<const ReadWatch> w;
    {
      std::lock_guard lk(g_watchMu);
      w = g_watch;
    }
    if (w && w->coll == coll && w->onRead()) return {std::make_unique<PartWayCursor>(std::move(r.value), 0), {}};
  }
  if (!g_partWayArmed.load(std::memory_order_acquire) || r.err || !r.value) return r;
  std::shared_ptr<const PartWayFailure> f;
  {
    std::lock_guard lk(g_partWayMu);
    f = g_partWay;
  }
  if (!f || f->coll != coll) return r;
  return {std::make_unique<PartWayCursor>(std::move(r.value), f->after), {}};
}

// Cursors making a batch of results (BSON or maps) on several threads at
// this moment (a second one at the same time makes its batch on its own
// thread).
std::atomic<int> g_bsonBatchesInUse{0};

// The turn to make a batch on several threads, held while this lives when
// it was wanted and no other cursor held it.
class ApartTurn {
 public:
  explicit ApartTurn(bool want) : held_(want && g_bsonBatchesInUse.fetch_add(1) == 0) {
    if (want && !held_) g_bsonBatchesInUse.fetch_sub(1);
  }
  ~ApartTurn() {
    if (held_) g_bsonBatchesInUse.fetch_sub(1);
  }
  ApartTurn(const ApartTurn&) = delete;
  ApartTurn& operator=(const ApartTurn&) = delete;
  bool held() const { return held_; }

 private:
  const bool held_;
};

// run(r) for r < runs, each once, on up to the helper threads and this one.
void RunRuns(unsigned runs, const std::function<void(unsigned)>& run) {
  if (runs <= 1) {
    if (runs == 1) run(0);
    return;
  }
  std::atomic<unsigned> next{0};
  toolkit::RunPooledParts(std::min(runs, HelperThreads() + 1), [&](unsigned) {
    for (unsigned r; (r = next.fetch_add(1, std::memory_order_relaxed)) < runs;) run(r);
  });
}

// out[k] = docs[k]->ToM() for k < n: a large batch on several threads (runs
// of kMapRun documents) unless another cursor's batch is being made so.
// Making the maps is most of what reading many whole documents costs.
constexpr std::size_t kMapRun = 1024;
void MapsOf(const engine::Doc* const* docs, std::size_t n, M* out) {
  unsigned runs = unsigned((n + kMapRun - 1) / kMapRun);
  const ApartTurn turn(runs > 1);
  if (!turn.held()) runs = 1;
  const std::size_t per = (n + runs - 1) / runs;
  RunRuns(runs, [&](unsigned r) {
    const std::size_t end = std::min(n, per * (r + 1));
    for (std::size_t k = per * r; k < end; ++k) out[k] = docs[k]->ToM();
  });
}

class DocCursor : public Cursor {
 public:
  DocCursor() = default;
  explicit DocCursor(std::vector<DocPtr> docs) : docs_(std::move(docs)) {}
  // Documents of a result, with the charge of their memory (released once
  // the cursor is let go) and the state they were read from: while the
  // result holds documents of that state, the state is not unloaded (its
  // documents would stay in memory, counted as freed).
  DocCursor(std::vector<DocPtr> docs, std::shared_ptr<toolkit::MemoryLease> memory, StatePtr source)
      : docs_(std::move(docs)), memory_(std::move(memory)), source_(docs_.empty() ? nullptr : std::move(source)) {}
  // The documents of a result made one by one as they are read, with the
  // charge of the result's memory and the state they are made from when
  // the producer reads it (kept until the last is made).
  DocCursor(std::unique_ptr<engine::DocProducer> producer, std::shared_ptr<toolkit::MemoryLease> memory,
            StatePtr source)
      : producer_(std::move(producer)), memory_(std::move(memory)), source_(std::move(source)) {}
  bool Next(M& doc) override {
    if (BsonRef made; TakeMade(made)) {  // made ahead for NextBson
      M m = M::Make();
      if (Error e = toolkit::FromBson(made.data, made.size, m)) {
        err_ = e;
        return false;
      }
      doc = m;
      return true;
    }
    if (err_) return false;
    if (producer_ && i_ >= docs_.size() && !ProduceBatch()) {
      DocPtr d;
      if (!Produce(d)) return false;
      doc = d->ToM();
      return true;
    }
    if (i_ >= docs_.size()) {
      source_.reset();
      return false;
    }
    doc = docs_[i_]->ToM();
    docs_[i_++].reset();  // read once: let it go
    return true;
  }
  std::size_t NextMany(std::vector<M>& out, std::size_t most) override {
    // Documents made ahead in BSON form, or made by a producer, come one by
    // one.
    if (!made_.empty() || producer_ || err_) return Cursor::NextMany(out, most);
    if (i_ >= docs_.size() || most == 0) {
      if (i_ >= docs_.size()) source_.reset();
      return 0;
    }
    const std::size_t n = std::min(most, docs_.size() - i_);
    ptrs_.resize(n);
    for (std::size_t k = 0; k < n; ++k) ptrs_[k] = docs_[i_ + k].get();
    const std::size_t base = out.size();
    out.resize(base + n);
    MapsOf(ptrs_.data(), n, out.data() + base);
    for (std::size_t k = 0; k < n; ++k) docs_[i_ + k].reset();  // read once: let them go
    i_ += n;
    return n;
  }
  bool NextBson(BsonRef& doc) override {
    if (TakeMade(doc)) return true;
    if (err_) return false;
    if (producer_ && i_ >= docs_.size() && !ProduceBatch()) {
      DocPtr d;
      if (!Produce(d)) return false;
      if (Error e = writer_.Write(*d, bson_)) {
        err_ = e;
        return false;
      }
      doc = BsonRef{bson_.data(), bson_.size()};
      return true;
    }
    if (docs_.size() - i_ >= kMadeAheadFrom) {
      MakeAhead();
      if (TakeMade(doc)) return true;
      if (err_) return false;
    }
    if (i_ >= docs_.size() || err_) {
      source_.reset();
      return false;
    }
    // Results after a sort lie anywhere in memory: the documents a few
    // places ahead are asked for now (the object, then its first bytes).
    constexpr std::size_t kObjAhead = 8, kDataAhead = 4;
    if (i_ + kObjAhead < docs_.size()) __builtin_prefetch(docs_[i_ + kObjAhead].get());
    if (i_ + kDataAhead < docs_.size()) docs_[i_ + kDataAhead]->Prefetch(256);
    if (Error e = writer_.Write(*docs_[i_], bson_)) {
      err_ = e;
      return false;
    }
    docs_[i_++].reset();
    doc = BsonRef{bson_.data(), bson_.size()};
    return true;
  }
  Error Err() const override { return err_; }
  void Close() override {
    producer_.reset();
    docs_.clear();
    docs_.shrink_to_fit();
    memory_.reset();
    source_.reset();
    i_ = 0;
    made_.clear();
  }

 private:
  // Large results read in BSON form are made a batch ahead, the batch cut
  // in runs made on several threads: after a sort their documents lie
  // anywhere in memory, and the waits for it are spread over the cores.
  // Each run's documents one after the other in its bytes; a run stops at
  // a document that could not be written (its failure, given when the
  // documents before it have been read).
  struct MadeRun {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> ends;  // where each document ends in bytes
    Error err;
  };
  static constexpr std::size_t kMadeAheadFrom = 4096;  // documents left
  static constexpr std::size_t kMadeBatch = 16384, kMadeRun = 1024;

  void MakeAhead() {
    const std::size_t n = std::min(kMadeBatch, docs_.size() - i_);
    unsigned runs = unsigned((n + kMadeRun - 1) / kMadeRun);
    const ApartTurn turn(runs > 1);
    if (!turn.held()) runs = 1;
    made_.resize(runs);
    const std::size_t per = (n + runs - 1) / runs, from = i_;
    auto makeRun = [&](unsigned r) {
      MadeRun& run = made_[r];
      run.bytes.clear();
      run.ends.clear();
      run.err = {};
      BsonWriter writer;
      std::vector<std::uint8_t> one;
      const std::size_t end = std::min(from + n, from + per * (r + 1));
      for (std::size_t k = from + per * r; k < end; ++k) {
        constexpr std::size_t kObjAhead = 8, kDataAhead = 4;
        if (k + kObjAhead < end) __builtin_prefetch(docs_[k + kObjAhead].get());
        if (k + kDataAhead < end) docs_[k + kDataAhead]->Prefetch(256);
        if (Error e = writer.Write(*docs_[k], one)) {
          run.err = e;
          return;
        }
        run.bytes.insert(run.bytes.end(), one.begin(), one.end());
        run.ends.push_back(run.bytes.size());
        docs_[k].reset();  // read once: let it go
      }
    };
    RunRuns(runs, makeRun);
    i_ += n;
    run_ = 0;
    inRun_ = 0;
  }

  // The next document made ahead, if any; sets err_ at a run's failure.
  bool TakeMade(BsonRef& doc) {
    while (run_ < made_.size()) {
      MadeRun& r = made_[run_];
      if (inRun_ < r.ends.size()) {
        const std::size_t at = inRun_ ? r.ends[inRun_ - 1] : 0;
        doc = BsonRef{r.bytes.data() + at, r.ends[inRun_] - at};
        ++inRun_;
        return true;
      }
      if (r.err) {
        err_ = r.err;
        made_.clear();
        return false;
      }
      ++run_;
      inRun_ = 0;
    }
    if (!made_.empty()) made_.clear();
    return false;
  }

  // Takes the producer's next batch into docs_ when many documents are
  // left to make (they are then made on several threads unless another
  // cursor's batch is being made so): false, nothing taken, when few are.
  bool ProduceBatch() {
    if (producer_->size() - std::min(producer_->size(), produced_) < kMadeAheadFrom) return false;
    docs_.clear();
    i_ = 0;
    const ApartTurn turn(true);
    producer_->NextBatch(docs_, kMadeBatch, turn.held());
    produced_ += docs_.size();
    return !docs_.empty();
  }

  // The producer's next document; at its end the producer and the state go.
  bool Produce(DocPtr& d) {
    if (producer_->Next(d)) {
      ++produced_;
      return true;
    }
    producer_.reset();
    source_.reset();
    docs_.clear();  // read to the end: nothing left
    return false;
  }

  std::unique_ptr<engine::DocProducer> producer_;
  std::vector<DocPtr> docs_;
  std::shared_ptr<toolkit::MemoryLease> memory_;
  StatePtr source_;
  std::size_t i_ = 0;
  BsonWriter writer_;
  Error err_;
  std::vector<MadeRun> made_;  // documents made ahead (see MakeAhead)
  std::vector<const engine::Doc*> ptrs_;  // a batch NextMany makes
  std::size_t run_ = 0, inRun_ = 0;
  std::size_t produced_ = 0;  // documents taken from producer_
};

// What clones of one session share: the folder and its open databases.
struct Shared {
  std::string folder;
  unsigned scanThreads = 1;  // threads one aggregation may use; 0: the free cores
  unsigned Threads() const { return scanThreads ? scanThreads : engine::ThreadsNow(HelperThreads() + 1); }
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Database>> dbs;

  Outcome<std::shared_ptr<Database>> Get(const std::string& name) {
    std::lock_guard lk(mu);
    auto it = dbs.find(name);
    if (it != dbs.end()) return {it->second, {}};
    auto d = Database::Open(folder + "/" + name + ".db", name);
    if (d.err) return d;
    dbs[name] = d.value;
    return d;
  }
};

// A snapshot of a collection (possibly narrowed to the one document a filter
// names by "_id") as the engine reads it.
struct View {
  StatePtr state;
  DocPtr one;
  std::vector<DocPtr> picked;  // the candidates an index gave, when it did
  bool narrowed = false;       // source holds only those candidates
  engine::DocSource source;
  // The index a sort's order is read off (see SortOrder), kept while read.
  std::shared_ptr<const engine::FieldIndex> sortIndex;
};

// The query indexes of one collection's state, for one query.
class StateIndexes final : public engine::IndexSet {
 public:
  // now: an index is built at the first ask (see Coll::QueryIndex).
  StateIndexes(const Coll& c, const StatePtr& st, bool now = false) : c_(c), st_(st), now_(now) {}
  std::shared_ptr<const engine::FieldIndex> Find(const std::string& path) const override {
    bool first = !asked_;
    asked_ = true;
    return c_.QueryIndex(st_, path, first, now_);
  }
  std::shared_ptr<const engine::FieldIndex> Find(const std::string& path,
                                                 const std::vector<std::string>& pinned) const override {
    bool first = !asked_;
    asked_ = true;
    return c_.QueryIndex(st_, path, first, now_, &pinned);
  }

 private:
  const Coll& c_;
  const StatePtr& st_;
  bool now_;
  mutable bool asked_ = false;
};

// The first stage's filter of a pipeline that starts with $match (its
// candidates are all the pipeline reads), else an empty one.
M LeadingMatch(const List& stages) {
  if (stages.empty()) return M();
  const M* st = stages.items().front().AsMap();
  if (!st || st->size() != 1 || st->entries().front().first != "$match") return M();
  const M* f = st->entries().front().second.AsMap();
  return f ? *f : M();
}

// The place of a $sort that only $match stages precede (its input is the
// collection's matches, so an index may give its order), else npos.
std::size_t LeadingSort(const List& stages) {
  const auto& items = stages.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const M* st = items[i].AsMap();
    if (!st || st->size() != 1) return std::string::npos;
    const std::string& name = st->entries().front().first;
    if (name == "$sort") return st->entries().front().second.AsMap() ? i : std::string::npos;
    if (name != "$match") return std::string::npos;
  }
  return std::string::npos;
}

// True when the stages after the $sort at sortAt are $skip and $limit only,
// with whole numbers (anything else is left to the pipeline, which also
// refuses what it refuses): the window of the sorted matches they leave,
// the first `skip` dropped, at most `limit` kept (-1: no limit).
bool SortedWindow(const List& stages, std::size_t sortAt, std::int64_t& skip, std::int64_t& limit) {
  skip = 0;
  limit = -1;
  for (std::size_t i = sortAt + 1; i < stages.size(); ++i) {
    const M* st = stages.at(i).AsMap();
    if (!st || st->size() != 1) return false;
    const auto& [name, arg] = st->entries().front();
    std::int64_t n;
    if (const auto* a = arg.AsInt32()) {
      n = *a;
    } else if (const auto* b = arg.AsInt64()) {
      n = *b;
    } else {
      return false;
    }
    if (n < 0 || n > (std::int64_t(1) << 53)) return false;
    if (name == "$skip") {
      if (skip > (std::int64_t(1) << 60)) return false;
      skip += n;
      if (limit >= 0) limit = std::max<std::int64_t>(0, limit - n);
    } else if (name == "$limit") {
      if (n == 0) return false;
      limit = limit < 0 ? n : std::min(limit, n);
    } else {
      return false;
    }
  }
  return true;
}

// True for a pipeline of $match stages only: its rows are the collection's
// matches in natural order, read one at a time.
bool OnlyMatches(const List& stages) {
  for (const Value& st : stages.items()) {
    const M* m = st.AsMap();
    if (!m || m->size() != 1 || m->entries().front().first != "$match" ||
        !m->entries().front().second.AsMap()) {
      return false;
    }
  }
  return true;
}

// The target named by a pipeline's last stage when that is a $out (its
// checks are the pipeline's), else nullptr.
const std::string* OutTarget(const List& stages) {
  if (stages.size() == 0) return nullptr;
  const M* m = stages.at(stages.size() - 1).AsMap();
  if (!m || m->size() != 1 || m->entries().front().first != "$out") return nullptr;
  return m->entries().front().second.AsString();
}

// True when the pipeline's answer is made of documents of its own (after a
// grouping or a count every document is made anew): its result holds none
// of the collection's documents, so it need not keep the collection's state.
bool AnswersItsOwnDocuments(const List& stages) {
  for (const Value& st : stages.items()) {
    const M* m = st.AsMap();
    if (!m || m->size() != 1) continue;
    const std::string& name = m->entries().front().first;
    if (name == "$group" || name == "$count") return true;
  }
  return false;
}

// The matches of a pipeline of $match stages, found as they are fetched in
// the snapshot taken when the cursor was made: a long read (an export of a
// million rows) holds one document at a time, not a list of every row.
class MatchCursor : public Cursor {
 public:
  bool Next(M& doc) override {
    const engine::Doc* d = Advance();
    if (!d) return false;
    doc = d->ToM();
    return true;
  }
  std::size_t NextMany(std::vector<M>& out, std::size_t most) override {
    batch_.clear();
    for (const engine::Doc* d; batch_.size() < most && (d = Advance());) batch_.push_back(d);
    const std::size_t base = out.size();
    out.resize(base + batch_.size());
    MapsOf(batch_.data(), batch_.size(), out.data() + base);
    return batch_.size();
  }
  bool NextBson(BsonRef& doc) override {
    if (err_) return false;
    const engine::Doc* d = Advance();
    if (!d) return false;
    if (Error e = writer_.Write(*d, bson_)) {
      err_ = e;
      return false;
    }
    doc = BsonRef{bson_.data(), bson_.size()};
    return true;
  }
  Error Err() const override { return err_; }
  void Close() override {
    reader.reset();
    order.reset();
    view = View{};
    matchers.clear();
    chunk_ = 0;
    at_ = 0;
  }

  View view;  // the snapshot: its state keeps the chunks alive
  std::vector<std::shared_ptr<const engine::Matcher>> matchers;
  // When set, the documents come in this order (of view's index and
  // source) instead of the natural one.
  std::optional<engine::IndexOrder> order;
  std::optional<engine::IndexOrder::Reader> reader;
  // The matches answered: those after the first `skip`, at most `limit`
  // of them (-1: all).
  std::int64_t skip = 0, limit = -1;

 private:
  // The next document to test (held by the snapshot), or null at the end.
  const DocPtr* Candidate() {
    if (reader) return reader->Next();
    while (chunk_ < view.source.chunks.size()) {
      const auto& c = view.source.chunks[chunk_];
      if (at_ < c.size()) return &c[at_++];
      ++chunk_;
      at_ = 0;
    }
    return nullptr;
  }

  // The next match (held by the snapshot), or null at the end.
  const engine::Doc* Advance() {
    while (limit != 0) {
      const DocPtr* d = Candidate();
      if (!d) return nullptr;
      bool hit = true;
      for (const auto& m : matchers) {
        if (!m->Matches(**d)) {
          hit = false;
          break;
        }
      }
      if (!hit) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      if (limit > 0) --limit;
      return d->get();
    }
    return nullptr;
  }

  std::size_t chunk_ = 0;
  std::size_t at_ = 0;
  BsonWriter writer_;
  Error err_;
  std::vector<const engine::Doc*> batch_;  // the matches NextMany makes maps of
};

class EmbeddedSession : public Session {
 public:
  EmbeddedSession(std::shared_ptr<Shared> shared, std::string defaultDb, bool closed = false)
      : shared_(std::move(shared)), defaultDb_(std::move(defaultDb)), closed_(closed) {}

  std::shared_ptr<Session> Clone() override {
    return std::make_shared<EmbeddedSession>(shared_, defaultDb_, Closed());
  }
  void Close() override { closed_.store(true); }
  bool Closed() const override { return closed_.load(); }
  std::string DefaultDatabase() const override { return defaultDb_; }
  void SetMonotonic() override {}

  // ---- reads ----

  Outcome<std::unique_ptr<Cursor>> Find(const std::string& db, const std::string& coll,
                                        const FindOptions& def) override {
    return FailingPartWay(coll, FindNow(db, coll, def));
  }
  Outcome<std::unique_ptr<Cursor>> Aggregate(const std::string& db, const std::string& coll,
                                             const List& stages, bool allowDisk) override {
    return FailingPartWay(coll, AggregateNow(db, coll, stages, allowDisk));
  }

  Outcome<std::unique_ptr<Cursor>> FindNow(const std::string& db, const std::string& coll,
                                           const FindOptions& def) {
    engine::FindQuery q{def.filter, def.projection, def.sort, def.skip, def.limit};
    if (def.limit == 0 && def.projection.empty() && !def.sort.empty() && def.skip >= 0) {
      // Every match of whole documents in an order an index gives: read
      // lazily in the index's order (the index built now if need be, which
      // costs less than sorting every match before the first leaves), after
      // the same checks as the find's.
      auto cur = std::make_unique<MatchCursor>();
      if (Error e = Read(db, coll, def.filter, cur->view)) return {nullptr, e};
      if (auto order = SortOrder(db, coll, def.sort, cur->view, true)) {
        auto checked = engine::RunFind(q, engine::DocSource{});
        if (checked.err) return {nullptr, checked.err};
        auto m = engine::CompileFilter(def.filter);
        if (m.err) return {nullptr, m.err};
        cur->matchers.push_back(m.value);
        cur->skip = def.skip;
        cur->order = std::move(order);
        cur->reader.emplace(*cur->order);
        return {std::move(cur), {}};
      }
    }
    View v;
    if (Error e = Read(db, coll, def.filter, v)) return {nullptr, e};
    Outcome<engine::FindResult> r;
    if (auto order = SortOrder(db, coll, def.sort, v)) {
      r = engine::RunFindOrdered(q, [&](const auto& visit) { order->Visit(visit); });
    } else {
      r = engine::RunFind(q, v.source);
    }
    if (r.err) return {nullptr, r.err};
    return {std::make_unique<DocCursor>(std::move(r.value.docs), std::move(r.value.memory), v.state), {}};
  }

  Outcome<std::int64_t> Count(const std::string& db, const std::string& coll,
                              const M& filter) override {
    if (filter.empty()) {
      auto d = Db(db, coll);
      if (d.err) return {0, d.err};
      return d.value->CountAll(coll);
    }
    View v;
    if (Error e = Read(db, coll, filter, v)) return {0, e};
    return engine::CountMatches(filter, v.source);
  }

  Outcome<std::unique_ptr<Cursor>> AggregateNow(const std::string& db, const std::string& coll,
                                                const List& stages, bool) {
    auto d = Db(db, coll);
    if (d.err) return {nullptr, d.err};
    if (OnlyMatches(stages)) {
      // Checked as the pipeline checks it (same refusals), then read lazily.
      auto checked = engine::RunPipeline(stages, engine::DocSource{}, d.value->name());
      if (checked.err) return {nullptr, checked.err};
      auto cur = std::make_unique<MatchCursor>();
      for (const Value& st : stages.items()) {
        auto m = engine::CompileFilter(*st.AsMap()->entries().front().second.AsMap());
        if (m.err) return {nullptr, m.err};
        cur->matchers.push_back(m.value);
      }
      if (Error e = Read(db, coll, LeadingMatch(stages), cur->view)) return {nullptr, e};
      return {std::move(cur), {}};
    }
    // Read into a cursor's snapshot, which answers lazily when the pipeline
    // turns out to be matches, a $sort an index serves and a window.
    auto cur = std::make_unique<MatchCursor>();
    View& v = cur->view;
    if (Error e = Read(db, coll, LeadingMatch(stages), v)) return {nullptr, e};
    Outcome<engine::PipelineResult> r;
    const std::size_t sortAt = LeadingSort(stages);
    std::optional<engine::IndexOrder> order;
    if (sortAt != std::string::npos)
      order = SortOrder(db, coll, *stages.at(sortAt).AsMap()->entries().front().second.AsMap(), v);
    if (order && SortedWindow(stages, sortAt, cur->skip, cur->limit)) {
      // Checked as the pipeline checks it (same refusals), then read lazily
      // in the index's order: the first document leaves before the last is
      // read, and nothing is held but the snapshot.
      auto checked = engine::RunPipeline(stages, engine::DocSource{}, d.value->name());
      if (checked.err) return {nullptr, checked.err};
      for (std::size_t i = 0; i < sortAt; ++i) {
        auto m = engine::CompileFilter(*stages.at(i).AsMap()->entries().front().second.AsMap());
        if (m.err) return {nullptr, m.err};
        cur->matchers.push_back(m.value);
      }
      cur->order = std::move(order);
      cur->reader.emplace(*cur->order);
      return {std::move(cur), {}};
    }
    // An answer made before over this very state is the answer (see
    // memo.h); one made now is kept for the next ask.
    const StatePtr state = v.state;
    std::string memoKey;
    if (state && Answers().Keeps(state->count)) memoKey = AnswerMemo::KeyOf(stages);
    if (!memoKey.empty()) {
      std::vector<DocPtr> kept;
      if (Answers().Find(d.value.get(), coll, state, memoKey, kept)) {
        return {std::make_unique<DocCursor>(std::move(kept)), {}};
      }
    }
    // A $out's documents are written as they are made (see OutWriter).
    std::optional<OutWriter> out;
    if (const std::string* target = OutTarget(stages)) out.emplace(d.value, *target);
    engine::OutSink* sink = out ? &*out : nullptr;
    // A grouping that ends the pipeline makes its documents as they are
    // read (see DocCursor).
    const bool lazy = !out;
    if (order) {
      // The documents come in the $sort's order: the rest of the pipeline
      // runs without it (a $limit then ends the reading).
      List rest = List::Make();
      for (std::size_t i = 0; i < stages.size(); ++i)
        if (i != sortAt) rest.push_back(stages.at(i));
      r = engine::RunPipelineOrdered(rest, [&](const auto& visit) { order->Visit(visit); },
                                     d.value->name(), shared_->Threads(), sink, lazy);
    } else {
      r = engine::RunPipeline(stages, v.source, d.value->name(), shared_->Threads(), sink, lazy);
    }
    StatePtr source = std::move(v.state);
    v = View{};  // the pipeline's output needs no more of the snapshot than its state
    if (r.err) return {nullptr, r.err};
    if (r.value.producer) {
      if (memoKey.empty() || !MayKeep(r.value.producer->size())) {
        if (!r.value.producer->ReadsInput()) source.reset();
        return {std::make_unique<DocCursor>(std::move(r.value.producer), std::move(r.value.memory),
                                            std::move(source)),
                {}};
      }
      // An answer small enough to be kept: made whole now, and charged as
      // the documents of a result are.
      DocPtr doc;
      std::int64_t bytes = 0;
      while (r.value.producer->Next(doc)) {
        bytes += 16 + std::int64_t(doc->MemoryBytes());
        r.value.docs.push_back(std::move(doc));
      }
      r.value.producer.reset();
      if (!r.value.memory->Add(bytes)) return {nullptr, Error::New(std::string(toolkit::kOverCeilingText))};
    }
    if (!r.value.hasOut) {
      if (!memoKey.empty()) Answers().Keep(d.value.get(), coll, state, memoKey, r.value.docs);
      if (AnswersItsOwnDocuments(stages)) source.reset();
      return {std::make_unique<DocCursor>(std::move(r.value.docs), std::move(r.value.memory),
                                          std::move(source)),
              {}};
    }
    if (Error e = ValidCollName(d.value->name(), r.value.outCollection)) return {nullptr, e};
    if (Error e = out ? out->Commit() : d.value->ReplaceCollection(r.value.outCollection, r.value.docs))
      return {nullptr, e};
    return {std::make_unique<DocCursor>(), {}};
  }

  // False when an answer of this many documents is too large for the memo
  // to keep (each document takes at least 64 bytes there).
  static bool MayKeep(std::size_t docs) {
    const AnswerMemo::Limits l = Answers().GetLimits();
    return std::int64_t(docs) * 64 <= std::min(l.entryBytes, l.bytes);
  }

  Outcome<List> Distinct(const std::string& db, const std::string& coll, const std::string& key,
                         const M& filter) override {
    View v;
    if (Error e = Read(db, coll, filter, v)) return {List(), e};
    return engine::Distinct(key, filter, v.source);
  }

  // ---- writes ----

  Error Insert(const std::string& db, const std::string& coll, const M& doc) override {
    return InsertMany(db, coll, std::vector<M>{doc});
  }

  Error InsertMany(const std::string& db, const std::string& coll,
                   const std::vector<M>& docs) override {
    // In order, stopping at the first failure: what came before stays, and
    // every document up to the first that cannot be prepared receives its
    // "_id" (as when all are prepared before the first is written). A new
    // collection is loaded with the documents.
    return BulkInsert(db, coll, true, false, Slices(docs.size(), kInsertSlice),
                      [&docs](std::size_t k, unsigned threads, bool stored, Slice& sl) {
                        const std::size_t from = k * kInsertSlice;
                        PrepareRange(docs, from, std::min(docs.size(), from + kInsertSlice), threads,
                                     sl.docs, sl.err, stored);
                      });
  }

  Error InsertManyBson(const std::string& db, const std::string& coll,
                       const std::vector<std::vector<std::uint8_t>>& docs) override {
    // Nothing is written back, so nothing is prepared after a failure. A
    // new collection starts unloaded, as a JSON load's does.
    return BulkInsert(db, coll, false, true, Slices(docs.size(), kBsonInsertSlice),
                      [&docs](std::size_t k, unsigned threads, bool stored, Slice& sl) {
                        const std::size_t from = k * kBsonInsertSlice;
                        PrepareBson(docs, from, std::min(docs.size(), from + kBsonInsertSlice), threads, stored, sl);
                      });
  }

  Error InsertManyBsonSlices(const std::string& db, const std::string& coll,
                             const std::function<BsonSlice(std::size_t)>& next) override {
    // Slice k's documents, while it may be prepared or written (see
    // kBsonSlicesHeld: BulkInsert asks for slice k + 1 once slice k - 2 is
    // written), and the failure that ended them.
    const std::vector<std::vector<std::uint8_t>>* given[kBsonSlicesHeld] = {};
    Error ended;
    auto more = [&](std::size_t k) {
      BsonSlice slice = next(k);
      ended = slice.err;
      given[k % kBsonSlicesHeld] = slice.value;
      return !ended && slice.value && !slice.value->empty();
    };
    const Error e = BulkInsert(db, coll, false, true, more,
                               [&given](std::size_t k, unsigned threads, bool stored, Slice& sl) {
                                 const auto& docs = *given[k % kBsonSlicesHeld];
                                 PrepareBson(docs, 0, docs.size(), threads, stored, sl);
                               },
                               false);
    return e ? e : ended;
  }

  // Prepares documents [from, to) in BSON form into sl, in their stored form
  // only where it can (see StoredOnly).
  static void PrepareBson(const std::vector<std::vector<std::uint8_t>>& docs, std::size_t from, std::size_t to,
                          unsigned threads, bool stored, Slice& sl) {
    sl.err = {};
    if (!stored || !StoredOnly(docs, from, to - from, sl.docs, sl.err, nullptr, threads))
      PrepareBsonRange(docs, from, to, threads, sl.docs, sl.err);
  }

  // Whether slice k of n documents cut `slice` at a time has any.
  static std::function<bool(std::size_t)> Slices(std::size_t n, std::size_t slice) {
    return [n, slice](std::size_t k) { return k < (n + slice - 1) / slice; };
  }

  Error InsertManyJson(const std::string& db, const std::string& coll,
                       const std::vector<std::string>& texts) override {
    // Nothing is written back, so nothing is prepared after a failure.
    auto d = Db(db, coll);
    if (d.err) return d.err;
    BulkRunning running;
    const std::size_t n = texts.size();
    if (n == 0) return {};
    Database& base = *d.value;
    // A part: its rows made with enc (see EncodeRows), its documents in
    // their stored form only when the collection stays unloaded (nothing
    // reads their decoded form).
    auto prepare = [&](std::size_t from, std::size_t to, unsigned threads, const RowCodec::Encoder& enc,
                       WriteAhead* turns, std::size_t turn, Slice& sl) {
      sl.stored = base.AppendsUnloaded(coll);
      PrepareJsonRange(texts, from, to, threads, sl.stored, turns, turn, sl.bytes, sl.docs, sl.err);
      if (!sl.docs.empty()) EncodeRows(sl.docs, enc, threads);
      sl.enc = enc;
    };
    const unsigned threads = g_bulkInserts.load() == 1 ? HelperThreads() : 1;
    RowCodec::Encoder enc = base.ReadyEncoder(coll);
    std::size_t from = 0;
    if (!enc.compresses()) {
      // The table's first rows make its dictionary (on the writer): the
      // first slice is written before the others are prepared with it.
      Slice first;
      const std::size_t to = std::min(n, kInsertSlice);
      prepare(0, to, threads, enc, nullptr, 0, first);
      Slice* one = &first;
      Error e = WriteSlices(base, coll, &one, 1);
      if (e || first.err || to == n) return e ? e : first.err;
      from = to;
      enc = base.ReadyEncoder(coll);
    }
    // The rest in parts, each prepared on one helper, several at once ahead
    // of the writer, which writes a slice's parts (one transaction) once all
    // of them are ready.
    const std::size_t parts = (n - from + kJsonPart - 1) / kJsonPart;
    constexpr std::size_t kPerSlice = kInsertSlice / kJsonPart;
    const std::size_t ahead = 2 * std::size_t(threads) + kPerSlice;  // parts on their way at most
    std::vector<std::unique_ptr<Slice>> slots(ahead);
    WriteAhead* self = nullptr;
    WriteAhead loop(
        {threads, ahead, kPerSlice, false},
        [&](std::size_t k) -> Error {
          std::unique_ptr<Slice>& sl = slots[k % ahead];
          sl = JsonParts().Take();
          const std::size_t a = from + k * kJsonPart;
          prepare(a, std::min(n, a + kJsonPart), 1, enc, self, k, *sl);
          return sl->err;
        },
        [&](std::size_t k, std::size_t count) -> Error {
          Slice* use[kPerSlice];
          for (std::size_t i = 0; i < count; ++i) use[i] = slots[(k + i) % ahead].get();
          const Error e = WriteSlices(base, coll, use, count);
          for (std::size_t i = 0; i < count; ++i) JsonParts().Give(std::move(slots[(k + i) % ahead]));
          return e;
        });
    self = &loop;
    for (std::size_t k = 0; k < parts; ++k)
      if (!loop.Add()) break;
    return loop.Finish();  // the helpers finish the parts they took, then end
  }

  // Writes the prepared slices, in order, in one transaction.
  static Error WriteSlices(Database& base, const std::string& coll, Slice* const* slices,
                           std::size_t count) {
    return base.Submit(false, [&](Batch& b) -> Error {
      for (std::size_t i = 0; i < count; ++i) {
        const Slice& sl = *slices[i];
        if (sl.docs.empty()) continue;
        CollPtr c;
        auto w = b.AppendTo(coll, c, sl.stored);
        if (w.err) return w.err;
        if (Error e = b.InsertAll(coll, c, *w.value, sl.docs.data(), sl.docs.size())) return e;
      }
      return {};
    });
  }

  // Writes slices 0, 1, ... while has(k) says slice k is there (asked in
  // order on this thread, slice k + 1 once slice k is on its way and slice
  // k - 2 is written), in order, stopping at the first failure:
  // prepareSlice(k, threads, stored, part) prepares slice k, with stored in
  // the stored form only where it can (the collection takes the rows without
  // loading: it is unloaded with its "_id" index kept, or missing and
  // newUnloaded, when it starts so). With idsAfterFailure the slices after a
  // failed write are still prepared (their documents receive their "_id").
  // With known, has(1) is asked before slice 0 is prepared (a single slice
  // is then prepared and written on this thread).
  Error BulkInsert(const std::string& db, const std::string& coll, bool idsAfterFailure, bool newUnloaded,
                   const std::function<bool(std::size_t)>& has,
                   const std::function<void(std::size_t, unsigned, bool, Slice&)>& prepareSlice,
                   bool known = true) {
    auto d = Db(db, coll);
    if (d.err) return d.err;
    BulkRunning running;
    if (!has(0)) return {};
    Database& base = *d.value;
    // Each slice's rows are made (compressed) with the table's encoder as
    // the slice is prepared, so that the writer only binds them: the encoder
    // known when its preparation starts (none before the table has rows and
    // a dictionary: then the writer makes them). The slice holds it until
    // its rows are written. One slice is prepared (on several threads) while
    // the one before is written; slices are prepared in order, so that a
    // map that receives its "_id" has it before a later document holding
    // it is encoded (and new ObjectIds rise in document order).
    constexpr std::size_t kAhead = 2;
    // Slice k + 1 is asked for once slice k - kAhead is written.
    static_assert(kBsonSlicesHeld > kAhead);
    // Slices with the buffers of earlier calls (see BulkSlices), given back
    // at the end (before this call counts as ended).
    std::vector<std::unique_ptr<Slice>> held(kAhead);
    for (auto& sl : held) sl = BulkSlices().Take();
    struct GiveBackAll {
      std::vector<std::unique_ptr<Slice>>& held;
      ~GiveBackAll() {
        for (auto& sl : held) BulkSlices().Give(std::move(sl));
      }
    } giveBack{held};
    RowCodec::Encoder enc = base.ReadyEncoder(coll);
    WriteAhead* self = nullptr;
    auto make = [&](std::size_t k) -> Error {
      Slice& sl = *held[k % kAhead];
      // After a failed write, only for the ids.
      const bool writing = !self || self->Writing();
      if (writing && k > 0 && !enc.compresses()) enc = base.ReadyEncoder(coll);
      sl.stored = writing && base.AppendsUnloaded(coll) && (newUnloaded || base.Lookup(coll));
      // Threads of its own while it runs alone, else its share of them, as
      // far as the others leave them (see HelperLoan).
      const unsigned running = unsigned(std::max(1, g_bulkInserts.load(std::memory_order_relaxed)));
      const HelperLoan loan((HelperThreads() + running - 1) / running);
      const unsigned threads = loan.Threads();
      prepareSlice(k, threads, sl.stored, sl);
      if (writing && !sl.docs.empty()) EncodeRows(sl.docs, enc, threads);
      sl.enc = writing ? enc : RowCodec::Encoder();
      return sl.err;
    };
    auto write = [&](std::size_t k, std::size_t) -> Error {
      Slice& sl = *held[k % kAhead];
      Slice* one = &sl;
      const Error e = sl.docs.empty() ? Error() : WriteSlices(base, coll, &one, 1);
      // The documents' buffers stay for the next slice; decoded forms go.
      for (PreparedDoc& p : sl.docs) p.doc.reset();
      sl.enc = RowCodec::Encoder();
      return e;
    };
    // A single slice is prepared and written on this thread, as the loop
    // would (what was prepared before a failure is still written).
    if (known && !has(1)) {
      const Error made = make(0);
      const Error written = write(0, 1);
      return written ? written : made;
    }
    WriteAhead loop({1, kAhead, 1, idsAfterFailure}, make, write);
    self = &loop;
    for (std::size_t k = 0; loop.Add() && has(k + 1); ++k) {
    }
    return loop.Finish();
  }

  Error Save(const std::string& db, const std::string& coll, const M& doc) override {
    auto d = Db(db, coll);
    if (d.err) return d.err;
    Database::Coming coming(*d.value);
    auto p = PrepareDoc(doc, true);
    if (p.err) return p.err;
    Error e = d.value->Submit(false, [&](Batch& b) { return b.Save(coll, p.value); }, &coming);
    GiveBack(p.value);
    return e;
  }

  Outcome<WriteResult> UpdateAll(const std::string& db, const std::string& coll,
                                 const M& selector, const M& update) override {
    auto d = Db(db, coll);
    if (d.err) return {{}, d.err};
    auto ops = ParseUpdate(update);
    if (ops.err) return {{}, ops.err};
    auto m = engine::CompileFilter(selector);
    if (m.err) return {{}, m.err};
    WriteResult res;
    Error e = d.value->Submit(false, [&](Batch& b) -> Error {
      CollPtr c = b.Find(coll);
      if (!c) return {};
      auto w = b.W(c);
      if (w.err) return w.err;
      for (const Pos& pos : Matching(*c, *w.value, *m.value, selector, false)) {
        ++res.matched;
        DocPtr old = w.value->At(pos.first, pos.second);
        M doc = old->ToM();
        if (Error e = ApplyUpdate(doc, ops.value)) return e;
        auto p = PrepareDoc(doc, false);
        if (p.err) return p.err;
        if (p.value.idKey != IdKey(old->Id()))
          return Error::New("Performing an update on the path '_id' would modify the immutable "
                            "field '_id'");
        if (SameBson(p.value, old)) continue;
        if (Error e = b.Replace(c, *w.value, pos.first, pos.second, p.value)) return e;
        ++res.modified;
      }
      return {};
    });
    return {res, e};
  }

  Error ReplaceOne(const std::string& db, const std::string& coll, const M& selector,
                   const M& doc) override {
    auto r = ReplaceOrUpsert(db, coll, selector, doc, false);
    if (r.err) return r.err;
    if (r.value.matched == 0) return Error::New(kNotFound);
    return {};
  }

  Outcome<WriteResult> Upsert(const std::string& db, const std::string& coll, const M& selector,
                              const M& doc) override {
    return ReplaceOrUpsert(db, coll, selector, doc, true);
  }

  Outcome<WriteResult> RemoveAll(const std::string& db, const std::string& coll,
                                 const M& selector) override {
    return Remove(db, coll, selector, false);
  }

  Error RemoveOne(const std::string& db, const std::string& coll, const M& selector) override {
    auto r = Remove(db, coll, selector, true);
    if (r.err) return r.err;
    if (r.value.removed == 0) return Error::New(kNotFound);
    return {};
  }

  // ---- collections and indexes ----

  Error CreateCollection(const std::string& db, const std::string& coll) override {
    auto d = Db(db, coll);
    if (d.err) return d.err;
    return d.value->Submit(true, [&](Batch& b) -> Error {
      if (b.Find(coll)) return Error::New("collection already exists");
      bool created;
      return b.FindOrCreate(coll, created).err;
    });
  }

  Error DropCollection(const std::string& db, const std::string& coll) override {
    auto d = Db(db, coll);
    if (d.err) return d.err;
    return d.value->Submit(true, [&](Batch& b) { return b.Drop(coll); });
  }

  Error RenameCollection(const std::string& db, const std::string& from, const std::string& to,
                         bool dropTarget) override {
    auto d = Db(db, from);
    if (d.err) return d.err;
    if (Error e = ValidCollName(d.value->name(), to)) return e;
    return d.value->Submit(true, [&](Batch& b) { return b.Rename(from, to, dropTarget); });
  }

  Outcome<std::size_t> RenameCollections(const std::string& db,
                                         const std::vector<CollectionMove>& moves) override {
    if (moves.empty()) return {0, {}};
    auto d = Db(db, moves.front().from);
    if (d.err) return {0, d.err};
    for (const CollectionMove& m : moves) {
      if (Error e = ValidCollName(d.value->name(), m.from)) return {0, e};
      if (Error e = ValidCollName(d.value->name(), m.to)) return {0, e};
    }
    Error e = d.value->Submit(true, [&](Batch& b) { return b.RenameAll(moves); });
    return {e ? 0 : moves.size(), e};
  }

  Error EnsureIndex(const std::string& db, const std::string& coll,
                    const IndexDef& index) override {
    auto d = Db(db, coll);
    if (d.err) return d.err;
    if (index.keys.empty()) return Error::New("Index keys cannot be empty.");
    IndexDef ix = index;
    if (ix.name.empty()) ix.name = DefaultIndexName(ix.keys);
    if (ix.keys == std::vector<std::string>{"_id"} && (ix.name == "_id_")) return {};
    for (const std::string& k : ix.keys)
      if (k.empty() || k == "$text:") return Error::New("Index keys cannot be empty.");
    if (ix.unique)
      return Error::New("unique indexes other than _id are not supported by the embedded engine");
    return d.value->Submit(true, [&](Batch& b) -> Error {
      bool created;
      auto c = b.FindOrCreate(coll, created);
      if (c.err) return c.err;
      std::vector<IndexDef> cur = b.IndexesOf(c.value);
      for (const IndexDef& have : cur) {
        bool sameKeys = have.keys == ix.keys;
        bool sameOpts = have.unique == ix.unique && have.sparse == ix.sparse;
        if (have.name == ix.name) {
          if (sameKeys && sameOpts) return {};
          if (sameKeys)
            return Error::New("Index with name: " + ix.name +
                              " already exists with different options");
          return Error::New("Trying to create an index with same name " + ix.name +
                            " with different key spec " + KeyText(ix.keys) +
                            " vs existing spec " + KeyText(have.keys));
        }
        if (sameKeys && sameOpts)
          return Error::New("Index with name: " + ix.name +
                            " already exists with a different name");
      }
      cur.push_back(ix);
      return b.SetIndexes(c.value, std::move(cur));
    });
  }

  Outcome<std::vector<IndexDef>> Indexes(const std::string& db,
                                          const std::string& coll) override {
    auto d = Db(db, coll);
    if (d.err) return {{}, d.err};
    CollPtr c = d.value->Lookup(coll);
    if (!c) return {{}, Error::New("ns does not exist: " + d.value->name() + "." + coll)};
    std::vector<IndexDef> out;
    IndexDef id;
    id.name = "_id_";
    id.keys = {"_id"};
    out.push_back(id);
    for (IndexDef& ix : c->Indexes()) out.push_back(std::move(ix));
    return {out, {}};
  }

  Outcome<std::vector<std::string>> CollectionNames(const std::string& db) override {
    auto d = Db(db);
    if (d.err) return {{}, d.err};
    return {d.value->Names(), {}};
  }

  Outcome<M> DbStats(const std::string& db) override {
    auto d = Db(db);
    if (d.err) return {M(), d.err};
    return d.value->Stats();
  }

  // The collection's contents object (see Coll::Contents): kept while it is
  // unloaded and loaded again, so the collection need not be loaded to tell.
  std::shared_ptr<const void> ContentsToken(const std::string& db, const std::string& coll) override {
    auto d = Db(db, coll);
    if (d.err) return nullptr;
    CollPtr c = d.value->Lookup(coll);
    if (!c) return nullptr;
    return c->Contents();
  }

 private:
  static std::string DefaultIndexName(const std::vector<std::string>& keys) {
    std::string n;
    for (const std::string& k : keys) {
      if (!n.empty()) n += "_";
      if (k.rfind("$text:", 0) == 0) {
        n += k.substr(6) + "_text";
      } else {
        n += k + "_1";
      }
    }
    return n;
  }

  static std::string KeyText(const std::vector<std::string>& keys) {
    std::string s = "{ ";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) s += ", ";
      if (keys[i].rfind("$text:", 0) == 0) {
        s += "_fts: \"text\"";
      } else {
        s += keys[i] + ": 1";
      }
    }
    return s + " }";
  }

  // The database by name (the session's default when empty; "test" without one).
  Outcome<std::shared_ptr<Database>> Db(const std::string& db) {
    if (Closed()) return {nullptr, Error::New(kClosed)};
    std::string name = !db.empty() ? db : !defaultDb_.empty() ? defaultDb_ : "test";
    if (Error e = ValidDbName(name)) return {nullptr, e};
    return shared_->Get(name);
  }
  Outcome<std::shared_ptr<Database>> Db(const std::string& db, const std::string& coll) {
    auto d = Db(db);
    if (d.err) return d;
    if (Error e = ValidCollName(d.value->name(), coll)) return {nullptr, e};
    return d;
  }

  Error Read(const std::string& db, const std::string& coll, const M& filter, View& v) {
    // Reads of work that can wait (the answers made after a run) start once
    // no import or run takes the cores (toolkit/heavywork.h).
    (void)toolkit::GiveWay();
    auto d = Db(db, coll);
    if (d.err) return d.err;
    std::string key;
    if (IdEquality(filter, key)) {
      std::int64_t seq = 0;
      auto s = d.value->Read(coll, &key, &seq);
      if (s.err) return s.err;
      if (!s.value) return {};  // a missing collection reads as empty
      v.state = std::move(s.value);
      std::size_t ci;
      std::uint32_t si;
      if (seq && v.state->Locate(seq, ci, si)) {
        v.one = v.state->At(ci, si);
        v.source = engine::DocSource(std::span<const DocPtr>(&v.one, 1));
      }
      return {};
    }
    auto s = d.value->Read(coll);
    if (s.err) return s.err;
    if (!s.value) return {};
    v.state = std::move(s.value);
    v.source = v.state->Source();
    // The reader keeps its filter: narrowing to an index's candidates (when
    // the planner finds it worth it) only spares tests that would fail.
    if (!filter.empty()) {
      if (CollPtr c = d.value->Lookup(coll)) {
        StateIndexes ix(*c, v.state);
        if (engine::PickCandidates(filter, v.source, ix, v.picked)) {
          v.narrowed = true;
          v.source = engine::DocSource(std::span<const DocPtr>(v.picked));
        }
      }
    }
    return {};
  }

  // A sort whose leading key is indexed, over the whole snapshot, is read
  // off the index, sparing the sort (and, with a limit, the holding of
  // every match): never after narrowing, where few candidates sort cheaply,
  // nor where the index cannot give the sort's exact order (see
  // IndexOrder::Of). The index is kept in v while the order is read.
  // With whole, every match is read in that order: the index is built now
  // when there is none yet.
  std::optional<engine::IndexOrder> SortOrder(const std::string& db, const std::string& coll,
                                              const M& sort, View& v, bool whole = false) {
    std::string path;
    bool desc = false;
    if (!v.state || v.one || v.narrowed || !engine::LeadingSortKey(sort, path, desc)) return {};
    auto d = Db(db, coll);
    if (d.err) return {};
    CollPtr c = d.value->Lookup(coll);
    if (!c) return {};
    StateIndexes ix(*c, v.state, whole);
    v.sortIndex = ix.Find(path);
    if (!v.sortIndex) return {};
    return engine::IndexOrder::Of(*v.sortIndex, sort, v.source);
  }

  // A replacement made ready outside the writer: its selector compiled and
  // its document prepared ("$" keys at the top refused, as the remote
  // client refuses them: a replacement is a document, not an update).
  struct Replacement {
    M selector;
    std::shared_ptr<const engine::Matcher> m;
    PreparedDoc p;
  };
  static Error ReadyReplacement(const M& selector, const M& doc, Replacement& r) {
    for (const auto& [key, value] : doc.entries()) {
      if (!key.empty() && key[0] == '$') return Error::New("Invalid key '" + key + "': replace prohibits $ operators");
    }
    auto m = engine::CompileFilter(selector);
    if (m.err) return m.err;
    auto p = PrepareDoc(doc, false);
    if (p.err) return p.err;
    r.selector = selector;
    r.m = std::move(m.value);
    r.p = std::move(p.value);
    return {};
  }

  // In the writer: replaces the first document of coll that r's selector
  // matches (res.matched and res.modified say what was done; nothing
  // matched leaves both 0).
  static Error ReplaceFirst(Batch& b, const std::string& coll, const Replacement& r, WriteResult& res) {
    CollPtr c = b.Find(coll);
    if (!c) return {};
    auto w = b.W(c);
    if (w.err) return w.err;
    auto hits = Matching(*c, *w.value, *r.m, r.selector, true);
    if (hits.empty()) return {};
    auto [ci, si] = hits.front();
    DocPtr old = w.value->At(ci, si);
    auto n = ForReplace(r.p, old);
    if (n.err) return n.err;
    res.matched = 1;
    if (SameBson(n.value, old)) return {};
    if (Error e = b.Replace(c, *w.value, ci, si, n.value)) return e;
    res.modified = 1;
    return {};
  }

  Outcome<WriteResult> ReplaceOrUpsert(const std::string& db, const std::string& coll,
                                       const M& selector, const M& doc, bool upsert) {
    auto d = Db(db, coll);
    if (d.err) return {{}, d.err};
    Replacement r;
    if (Error e = ReadyReplacement(selector, doc, r)) return {{}, e};
    WriteResult res;
    Error e = d.value->Submit(false, [&](Batch& b) -> Error {
      if (Error e = ReplaceFirst(b, coll, r, res)) return e;
      if (res.matched || !upsert) return {};
      // Insert: the document's own "_id", else the one the selector names,
      // else a new one.
      PreparedDoc ins = r.p;
      if (ins.idKey.empty()) {
        engine::OwnedValue id;
        const Value* sel = selector.Find("_id");
        std::string key;
        if (sel && IdEquality(selector, key)) {
          auto o = engine::OwnedValue::From(*sel);
          if (o.err) return o.err;
          id = o.value;
        } else {
          auto o = engine::OwnedValue::From(Value(toolkit::ObjectId::New()));
          if (o.err) return o.err;
          id = o.value;
        }
        auto p = PrepareWithId(ins.doc, id.view());
        if (p.err) return p.err;
        ins = std::move(p.value);
      }
      CollPtr c;
      auto w = b.WriteTo(coll, c);
      if (w.err) return w.err;
      if (Error e = b.Insert(coll, c, *w.value, ins)) return e;
      res.upserted = 1;
      return {};
    });
    return {res, e};
  }

  std::vector<Error> ReplaceEach(const std::string& db, const std::string& coll,
                                 const std::vector<M>& docs) override {
    std::vector<Error> out(docs.size());
    auto d = Db(db, coll);
    if (d.err) {
      std::fill(out.begin(), out.end(), d.err);
      return out;
    }
    // Each made ready here, then all replaced in one request of the writer
    // (one transaction: rows of the same pages are written once), each as
    // ReplaceOne would.
    // Their rows are made here too, with the table's encoder when it is
    // ready (held until the write; the writer makes any it no longer takes).
    const RowCodec::Encoder enc = d.value->ReadyEncoder(coll);
    std::vector<Replacement> ready(docs.size());
    std::vector<char> ok(docs.size(), 0);
    for (std::size_t i = 0; i < docs.size(); ++i) {
      out[i] = ReadyReplacement(M{{"_id", docs[i].Get("_id")}}, docs[i], ready[i]);
      ok[i] = !out[i];
      if (ok[i] && enc.compresses()) {
        PreparedDoc& p = ready[i].p;
        enc.Encode(p.StoredData(), p.StoredSize(), p.row);
        p.rowCodec = enc.codec();
      }
    }
    Error e = d.value->Submit(false, [&](Batch& b) -> Error {
      for (std::size_t i = 0; i < docs.size(); ++i) {
        if (!ok[i]) continue;
        WriteResult res;
        out[i] = ReplaceFirst(b, coll, ready[i], res);
        if (!out[i] && res.matched == 0) out[i] = Error::New(kNotFound);
        // A failure that took the transaction back fails them all (below).
        if (out[i] && !b.InTransaction()) return out[i];
      }
      return {};
    });
    if (e) {
      for (std::size_t i = 0; i < docs.size(); ++i)
        if (ok[i]) out[i] = e;
    }
    for (Replacement& r : ready) GiveBack(r.p);
    return out;
  }

  Outcome<WriteResult> Remove(const std::string& db, const std::string& coll,
                              const M& selector, bool one) {
    auto d = Db(db, coll);
    if (d.err) return {{}, d.err};
    auto m = engine::CompileFilter(selector);
    if (m.err) return {{}, m.err};
    WriteResult res;
    Error e = d.value->Submit(false, [&](Batch& b) -> Error {
      CollPtr c = b.Find(coll);
      if (!c) return {};
      auto w = b.W(c);
      if (w.err) return w.err;
      if (!one && m.value->MatchesAll()) {
        res.removed = std::int64_t(w.value->st.count);
        return b.RemoveAll(c, *w.value);
      }
      auto hits = Matching(*c, *w.value, *m.value, selector, one);
      // Last first, so that earlier positions stay valid.
      for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (Error e = b.Remove(c, *w.value, it->first, it->second)) return e;
        ++res.removed;
      }
      return {};
    });
    return {res, e};
  }

  std::shared_ptr<Shared> shared_;
  std::string defaultDb_;
  std::atomic<bool> closed_;
};

}  // namespace

std::string DefaultDataFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "data";
  return (exe.parent_path() / "data").string();
}

namespace {
// Arms one of the reads' test seams with `value` until the handle returned
// goes (unless a later arming took its place meanwhile).
template <class T>
std::shared_ptr<void> ArmSeam(std::mutex& mu, std::shared_ptr<const T>& slot, std::atomic<bool>& armed,
                              std::shared_ptr<const T> value) {
  {
    std::lock_guard lk(mu);
    slot = value;
  }
  armed.store(true, std::memory_order_release);
  return std::shared_ptr<void>(nullptr, [&mu, &slot, &armed, value](void*) {
    std::lock_guard lk(mu);
    if (slot == value) {
      slot.reset();
      armed.store(false, std::memory_order_release);
    }
  });
}
}  // namespace

std::shared_ptr<void> FailReadsPartWay(const std::string& coll, std::size_t after) {
  return ArmSeam(g_partWayMu, g_partWay, g_partWayArmed,
                 std::make_shared<const PartWayFailure>(PartWayFailure{coll, after}));
}

std::shared_ptr<void> WatchReads(const std::string& coll, std::function<bool()> onRead) {
  return ArmSeam(g_watchMu, g_watch, g_watchArmed, std::make_shared<const ReadWatch>(ReadWatch{coll, std::move(onRead)}));
}

Outcome<std::shared_ptr<Session>> OpenEmbedded(const DialInfo& info, const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return {nullptr, Error::New("cannot create data folder " + folder + ": " + ec.message())};
  // Only the owner may list or open the database files.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  std::filesystem::path canon = std::filesystem::canonical(folder, ec);
  if (ec) return {nullptr, Error::New("cannot open data folder " + folder + ": " + ec.message())};
  auto shared = std::make_shared<Shared>();
  shared->folder = canon.string();
  shared->scanThreads = info.scanThreads > 0 ? unsigned(info.scanThreads) : 0;
  if (info.memoryBudgetMiB >= 0) SetMemoryBudget(info.memoryBudgetMiB << 20);
  if (!info.database.empty()) {
    // Open the default database now, so that a database that cannot be
    // opened fails the dial rather than the first query.
    if (Error e = ValidDbName(info.database)) return {nullptr, e};
    auto d = shared->Get(info.database);
    if (d.err) return {nullptr, d.err};
  }
  return {std::make_shared<EmbeddedSession>(shared, info.database), {}};
}

}  // namespace docstore::embedded
