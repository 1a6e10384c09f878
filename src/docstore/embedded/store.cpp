#include "docstore/embedded/store.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <exception>
#include <future>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "docstore/embedded/embedded.h"
#include "docstore/embedded/engine/group_table.h"
#include "docstore/embedded/engine/internal.h"
#include "docstore/embedded/memo.h"
#include "toolkit/allocator.h"
#include "toolkit/bytes.h"
#include "toolkit/memceiling.h"
#include "toolkit/numfmt.h"
#include "toolkit/parallel.h"

namespace docstore::embedded {
using engine::BType;
using engine::ValueView;

// ---------------------------------------------------------------------------
// States and working copies

engine::DocSource CollState::Source() const {
  engine::DocSource src;
  src.chunks.reserve(nchunks);
  for (std::size_t ci = 0; ci < nchunks; ++ci)
    src.chunks.emplace_back(list->refs[ci].chunk->docs.get(), N(ci));
  return src;
}

bool CollState::Locate(std::int64_t seq, std::size_t& ci, std::uint32_t& si) const {
  std::size_t lo = 0, hi = nchunks;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (list->refs[mid].chunk->seqs[0] <= seq) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return false;
  ci = lo - 1;
  const std::int64_t* s = list->refs[ci].chunk->seqs.get();
  const std::int64_t* e = s + N(ci);
  const std::int64_t* p = std::lower_bound(s, e, seq);
  if (p == e || *p != seq) return false;
  si = std::uint32_t(p - s);
  return true;
}

// ---------------------------------------------------------------------------
// The "_id" index

std::uint64_t IdHash(std::string_view idKey) {
  return engine::internal::HashBytes(idKey.data(), idKey.size());
}

namespace {

// True when the document of row seq in st has the "_id" of this key.
bool IdKeyAt(const CollState& st, std::int64_t seq, std::string_view key) {
  std::size_t ci;
  std::uint32_t si;
  if (!st.Locate(seq, ci, si)) return false;
  thread_local std::string k;
  k.clear();
  engine::AppendKey(st.At(ci, si)->Id(), k);
  return k == key;
}

}  // namespace

std::int64_t Work::FindId(const Coll& c, std::string_view key, std::uint64_t hash) const {
  // Rows are checked against this batch's state: a row removed in it is
  // no longer there.
  auto same = [&](std::int64_t seq) { return IdKeyAt(st, seq, key); };
  if (std::int64_t seq = addedIds.Find(hash, same)) return seq;
  if (clearedIds) return 0;
  return c.ids_.Find(hash, same);
}

Work::Work(const CollState& p) : st(p), shared_(p.list != nullptr), pub_(p.nchunks) {
  // The entry of the last chunk may hold what a batch that failed to
  // commit left there; no published state reads it (each keeps its own count).
  if (st.nchunks) st.list->refs[st.nchunks - 1].n = st.lastN;
}

void Work::MoveList(std::size_t cap) {
  auto l = std::make_shared<ChunkList>(std::max<std::size_t>(cap, 16));
  for (std::size_t i = 0; i < st.nchunks; ++i) l->refs[i] = st.list->refs[i];
  if (shared_) {
    owned_.assign(st.nchunks, false);
    for (std::size_t i = pub_; i < st.nchunks; ++i) owned_[i] = true;
    shared_ = false;
  }
  st.list = std::move(l);
}

void Work::Append(const DocPtr& doc, std::int64_t seq) {
  st.memBytes += std::int64_t(doc->MemoryBytes());
  if (st.nchunks) {
    ChunkRef& t = st.list->refs[st.nchunks - 1];
    // Slots past every published length are nobody's: append in place.
    if (t.n < kChunkCap && t.chunk->filled == t.n) {
      t.chunk->docs[t.n] = doc;
      t.chunk->seqs[t.n] = seq;
      t.chunk->filled = ++t.n;
      st.lastN = t.n;
      ++st.count;
      return;
    }
  }
  // So are entries past every published state's chunks.
  if (!st.list || st.nchunks == st.list->cap) MoveList(st.nchunks * 2);
  auto c = std::make_shared<Chunk>();
  c->docs[0] = doc;
  c->seqs[0] = seq;
  c->filled = 1;
  st.list->refs[st.nchunks] = ChunkRef{std::move(c), 1};
  ++st.nchunks;
  st.lastN = 1;
  if (!shared_) owned_.push_back(true);
  ++st.count;
}

Chunk& Work::Own(std::size_t ci) {
  // Entries published states read are changed only in a list of this
  // batch's own.
  if (shared_) MoveList(st.list->cap);
  ChunkRef& r = st.list->refs[ci];
  if (!owned_[ci]) {
    auto c = std::make_shared<Chunk>();
    for (std::uint32_t i = 0; i < r.n; ++i) {
      c->docs[i] = r.chunk->docs[i];
      c->seqs[i] = r.chunk->seqs[i];
    }
    c->filled = r.n;
    r.chunk = std::move(c);
    owned_[ci] = true;
  }
  return *r.chunk;
}

void Work::Replace(std::size_t ci, std::uint32_t si, const DocPtr& doc) {
  DocPtr& slot = Own(ci).docs[si];
  st.memBytes += std::int64_t(doc->MemoryBytes()) - std::int64_t(slot->MemoryBytes());
  slot = doc;
}

void Work::Remove(std::size_t ci, std::uint32_t si) {
  Chunk& c = Own(ci);
  st.memBytes -= std::int64_t(c.docs[si]->MemoryBytes());
  std::uint32_t n = st.list->refs[ci].n;
  for (std::uint32_t i = si + 1; i < n; ++i) {
    c.docs[i - 1] = std::move(c.docs[i]);
    c.seqs[i - 1] = c.seqs[i];
  }
  c.docs[n - 1].reset();
  --n;
  c.filled = n;
  SetN(ci, n);
  --st.count;
  if (n == 0) {
    ChunkRef* refs = st.list->refs.get();
    for (std::size_t i = ci + 1; i < st.nchunks; ++i) refs[i - 1] = std::move(refs[i]);
    refs[--st.nchunks] = ChunkRef{};
    owned_.erase(owned_.begin() + std::ptrdiff_t(ci));
    st.lastN = st.nchunks ? refs[st.nchunks - 1].n : 0;
  }
}

void Work::Clear() {
  st.list.reset();
  st.nchunks = 0;
  st.lastN = 0;
  owned_.clear();
  shared_ = false;
  pub_ = 0;
  st.count = 0;
  st.dataBytes = 0;
  st.memBytes = 0;
  addedIds.Clear();
  removedIds.clear();
  clearedIds = true;
}

// ---------------------------------------------------------------------------
// Documents

std::string IdKey(ValueView id) {
  std::string k;
  engine::AppendKey(id, k);
  return k;
}

Error CheckId(ValueView id) {
  if (id.type == BType::Array) return Error::New("can't use an array for _id");
  if (id.type == BType::Regex) return Error::New("can't use a regex for _id");
  return {};
}

namespace {

// Nesting the engine reads (deeper documents it refuses as corrupt).
constexpr int kReadableDepth = 200;

bool WellFormed(const std::uint8_t* p, std::size_t n, int depth) {
  if (depth > kReadableDepth || n < 5 || n > 0x7FFFFFFF || p[n - 1] != 0) return false;
  const std::uint32_t len = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                            std::uint32_t(p[3]) << 24;
  if (len != n) return false;
  engine::BsonIter it(p, len);
  while (it.Next()) {
    const ValueView v = it.value();
    if (v.IsDocOrArray() && !WellFormed(v.p, v.DocSize(), depth + 1)) return false;
  }
  return it.ok();
}

}  // namespace

bool ReadsBack(const std::uint8_t* bson, std::size_t n) { return bson && WellFormed(bson, n, 1); }

ValueView IdOf(const PreparedDoc& p) {
  if (p.doc) return p.doc->Id();
  engine::BsonIter it(p.StoredData(), std::uint32_t(p.StoredSize()));
  if (!it.Next() || it.key() != "_id") return {};
  return it.value();
}

namespace {

DocPtr WithIdFirst(const engine::Doc& doc, ValueView id) {
  engine::DocBuilder b;
  b.Append("_id", id);
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc.key(i) == "_id") continue;
    b.Append(doc.key(i), doc.at(i));
  }
  return b.Finish();
}

std::string NumberText(double d) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

namespace {

// The BSON element of an ObjectId "_id": type, key and its 12 bytes.
constexpr std::size_t kOidIdElement = 1 + 4 + 12;

// The BSON of a document without "_id" with the new one in front of its fields.
Error IdInFront(const std::vector<std::uint8_t>& doc, const toolkit::ObjectId& id,
                std::vector<std::uint8_t>& bson) {
  std::size_t len = doc.size() + kOidIdElement;
  if (len > 0x7FFFFFFF) return Error::New("bson: document too large");
  bson.resize(len);
  std::uint8_t* out = bson.data();
  std::uint32_t len32 = std::uint32_t(len);
  std::memcpy(out, &len32, 4);
  out[4] = std::uint8_t(BType::ObjectId);
  std::memcpy(out + 5, "_id", 4);
  std::memcpy(out + 9, id.bytes.data(), 12);
  std::memcpy(out + 4 + kOidIdElement, doc.data() + 4, doc.size() - 4);
  return {};
}

// Decodes the document in data (p.bson's bytes, or the caller's) into p.doc,
// moves its "_id" first (refusing arrays and regular expressions) and keys
// it. The stored form is p.bson, or the caller's bytes (p.given) when they
// are kept as they are.
Error Decode(PreparedDoc& p, const std::uint8_t* data, std::size_t n) {
  auto d = engine::DocFromBson(data, n);
  if (d.err) return d.err;
  p.doc = std::move(d.value);
  int slot = p.doc->shape().IdSlot();
  if (slot > 0) {
    if (Error e = CheckId(p.doc->at(std::size_t(slot)))) return e;
    p.doc = WithIdFirst(*p.doc, p.doc->at(std::size_t(slot)));
    p.doc->ToBson(p.bson);
  } else {
    if (slot == 0) {
      if (Error e = CheckId(p.doc->at(0))) return e;
    }
    if (data != p.bson.data()) {
      p.given = data;
      p.givenSize = n;
    }
  }
  if (p.doc->shape().IdSlot() == 0) {
    p.idKey = IdKey(p.doc->at(0));
    p.idHash = IdHash(p.idKey);
  }
  return {};
}

// The BSON buffer of this thread's last prepared document, once its write is
// done (see GiveBack): reused for the next one.
thread_local std::vector<std::uint8_t> t_spareBson;

// Keys p, whose stored form is p.bson, by its "_id" without decoding it,
// where the "_id" comes first and the engine reads it back: true (err
// the refusal of the "_id", if any); else false, p left to Decode.
bool KeyInPlace(PreparedDoc& p, Error& err) {
  const ValueView id = IdOf(p);
  if (id.missing() || !ReadsBack(p.bson.data(), p.bson.size())) return false;
  err = CheckId(id);
  if (err) return true;
  p.idKey.clear();
  engine::AppendKey(id, p.idKey);
  p.idHash = IdHash(p.idKey);
  return true;
}

// PrepareDoc, with the ObjectId to give a document without "_id" (nullptr:
// leave it without one); with storedOnly, in its stored form only where it
// can (see KeyInPlace). Writes nothing into m.
Outcome<PreparedDoc> Prepare(const M& m, const toolkit::ObjectId* newId, bool storedOnly = false) {
  PreparedDoc p;
  p.bson.swap(t_spareBson);
  if (newId && !m.Find("_id")) {
    // The new "_id" goes first: encode the map, then put the element in
    // front of its fields.
    thread_local std::vector<std::uint8_t> scratch;
    scratch.clear();
    if (Error e = toolkit::ToBson(m, scratch)) return {{}, e};
    if (Error e = IdInFront(scratch, *newId, p.bson)) return {{}, e};
    if (scratch.capacity() > (std::size_t(1) << 24)) std::vector<std::uint8_t>().swap(scratch);
  } else if (Error e = toolkit::ToBson(m, p.bson)) {
    return {{}, e};
  }
  Error refused;
  if (storedOnly && KeyInPlace(p, refused)) {
    if (refused) return {{}, refused};
    return {std::move(p), {}};
  }
  if (Error e = Decode(p, p.bson.data(), p.bson.size())) return {{}, e};
  return {std::move(p), {}};
}

// Prepare of a document given as BSON; newId only for one without "_id".
// Without newId, the caller's bytes are stored as they are unless "_id"
// has to move to the front.
Outcome<PreparedDoc> PrepareBytes(const std::vector<std::uint8_t>& bson,
                                  const toolkit::ObjectId* newId) {
  PreparedDoc p;
  if (!newId) {
    if (Error e = Decode(p, bson.data(), bson.size())) return {{}, e};
    return {std::move(p), {}};
  }
  if (Error e = IdInFront(bson, *newId, p.bson)) return {{}, e};
  if (Error e = Decode(p, p.bson.data(), p.bson.size())) return {{}, e};
  return {std::move(p), {}};
}

// Runs work over [0, n) in contiguous parts on up to `threads` threads (this
// one included), at least minPer items each, the parts run by run.
void SplitBy(void (*run)(unsigned, const std::function<void(unsigned)>&), std::size_t n, unsigned threads,
             std::size_t minPer, const std::function<void(std::size_t, std::size_t)>& work) {
  threads = toolkit::RangeParts(n, threads, minPer);
  const std::size_t per = (n + threads - 1) / threads;
  run(threads, [&](unsigned t) {
    const std::size_t a = std::min(n, per * t), b = std::min(n, per * (t + 1));
    if (a < b || t == 0) work(a, b);
  });
}

// On threads started for the call.
void Split(std::size_t n, unsigned threads, std::size_t minPer,
           const std::function<void(std::size_t, std::size_t)>& work) {
  SplitBy(&toolkit::RunParts, n, threads, minPer, work);
}

// On threads kept from one call to the next: for work called often in
// short slices (each kept thread keeps its compression context and warm
// heap between calls).
void SplitKept(std::size_t n, unsigned threads, std::size_t minPer,
               const std::function<void(std::size_t, std::size_t)>& work) {
  SplitBy(&toolkit::RunPooledParts, n, threads, minPer, work);
}

// Below this many documents per thread, threads cost more than they save.
constexpr std::size_t kPerThread = 64;
// The same for finding "_id" keys (far less work per document).
constexpr std::size_t kKeysPerThread = 2048;

// Gives the map the "_id" its prepared document received.
void WriteBackId(const M& m, const toolkit::ObjectId& id) {
  M handle = m;  // shares the caller's map
  handle.Set("_id", Value(id));
}

// True when the documents can be encoded in any order on several threads:
// distinct maps whose values hold no map, list or record (which could be one
// of the maps that receive an "_id").
bool Independent(const std::vector<M>& docs, std::size_t from, std::size_t to) {
  std::unordered_set<const void*> seen;
  seen.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const M& m = docs[i];
    if (m.IsNil()) continue;
    if (!seen.insert(&m.entries()).second) return false;
    for (const auto& [k, v] : m.entries()) {
      toolkit::Kind kind = v.kind();
      if (kind == toolkit::Kind::Map || kind == toolkit::Kind::List ||
          kind == toolkit::Kind::Record)
        return false;
    }
  }
  return true;
}

}  // namespace

unsigned HelperThreads() {
  // The cores this thread may run on (a process held to a few cores would
  // otherwise start more threads than it has cores for them).
  unsigned hw = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    hw = std::min(hw ? hw : 64u, unsigned(CPU_COUNT(&set)));
  return hw <= 2 ? 1u : std::min(hw - 1, 8u);
}

void EncodeRows(std::vector<PreparedDoc>& docs, const RowCodec::Encoder& enc, unsigned threads) {
  if (!enc.compresses()) return;
  SplitKept(docs.size(), threads, kPerThread, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      PreparedDoc& d = docs[i];
      enc.Encode(d.StoredData(), d.StoredSize(), d.row);
      d.rowCodec = enc.codec();
    }
  });
}

Outcome<PreparedDoc> PrepareDoc(const M& m, bool assignId) {
  if (!assignId || m.Find("_id")) return Prepare(m, nullptr);
  toolkit::ObjectId oid = toolkit::ObjectId::New();
  auto p = Prepare(m, &oid);
  if (!p.err) WriteBackId(m, oid);
  return p;
}

void GiveBack(PreparedDoc& p) {
  if (p.bson.capacity() <= (std::size_t(1) << 20)) t_spareBson.swap(p.bson);
}

Outcome<PreparedDoc> PrepareWithId(const DocPtr& doc, ValueView id) {
  if (Error e = CheckId(id)) return {{}, e};
  PreparedDoc p;
  p.doc = WithIdFirst(*doc, id);
  p.idKey = IdKey(p.doc->at(0));
  p.idHash = IdHash(p.idKey);
  p.doc->ToBson(p.bson);
  return {std::move(p), {}};
}

void PrepareRange(const std::vector<M>& docs, std::size_t from, std::size_t to,
                  unsigned threads, std::vector<PreparedDoc>& out, Error& err, bool storedOnly) {
  out.clear();
  err = {};
  if (from >= to) return;
  std::size_t n = to - from;
  out.reserve(n);
  threads = unsigned(std::min<std::size_t>(threads, n / kPerThread));
  if (threads <= 1 || !Independent(docs, from, to)) {
    for (std::size_t i = from; i < to; ++i) {
      const M& m = docs[i];
      toolkit::ObjectId oid;
      const bool newId = !m.Find("_id");
      if (newId) oid = toolkit::ObjectId::New();
      auto p = Prepare(m, newId ? &oid : nullptr, storedOnly);
      if (!p.err && newId) WriteBackId(m, oid);
      if (p.err) {
        err = p.err;
        return;
      }
      out.push_back(std::move(p.value));
    }
    return;
  }
  // New ids in document order, as one by one.
  std::vector<toolkit::ObjectId> ids(n);
  std::vector<char> needsId(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (docs[from + i].Find("_id")) continue;
    needsId[i] = 1;
    ids[i] = toolkit::ObjectId::New();
  }
  std::vector<Outcome<PreparedDoc>> made(n);
  auto work = [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      made[i] = Prepare(docs[from + i], needsId[i] ? &ids[i] : nullptr, storedOnly);
      if (made[i].err) return;  // what follows is not used
    }
  };
  Split(n, threads, kPerThread, work);
  for (std::size_t i = 0; i < n; ++i) {
    if (made[i].err) {
      err = made[i].err;
      return;
    }
    if (needsId[i]) WriteBackId(docs[from + i], ids[i]);
    out.push_back(std::move(made[i].value));
  }
}

void PrepareBsonRange(const std::vector<std::vector<std::uint8_t>>& docs, std::size_t from,
                      std::size_t to, unsigned threads, std::vector<PreparedDoc>& out, Error& err) {
  out.clear();
  err = {};
  if (from >= to) return;
  const std::size_t n = to - from;
  out.reserve(n);
  // Decoded on threads; a document without "_id" gets its new one below, in
  // document order.
  std::vector<Outcome<PreparedDoc>> made(n);
  auto work = [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      made[i] = PrepareBytes(docs[from + i], nullptr);
      if (made[i].err) return;  // what follows is not used
    }
  };
  Split(n, std::max(1u, threads), kPerThread, work);
  for (std::size_t i = 0; i < n; ++i) {
    if (!made[i].err && made[i].value.doc->shape().IdSlot() < 0) {
      const toolkit::ObjectId oid = toolkit::ObjectId::New();
      made[i] = PrepareBytes(docs[from + i], &oid);
    }
    if (made[i].err) {
      err = made[i].err;
      return;
    }
    out.push_back(std::move(made[i].value));
  }
}

std::string ShellText(ValueView v) {
  switch (v.type) {
    case BType::Int32:
      return std::to_string(v.Int32());
    case BType::Int64:
      return std::to_string(v.Int64());
    case BType::Double:
      return NumberText(v.Double());
    case BType::String:
      return "\"" + std::string(v.Str()) + "\"";
    case BType::ObjectId: {
      toolkit::ObjectId o;
      std::copy(v.ObjectIdBytes(), v.ObjectIdBytes() + 12, o.bytes.begin());
      return "ObjectId('" + o.Hex() + "')";
    }
    case BType::Null:
    case BType::Missing:
    case BType::Undefined:
      return "null";
    default:
      return toolkit::JsonString(v.ToValue());
  }
}

// ---------------------------------------------------------------------------
// Collections

namespace {

// What the cache keeps loaded by default: a quarter of the machine's
// memory, at least 2 GiB (half of the machine's memory where that is less).
// Collections used past it are read back from the file when next used. At a
// million raw rows the pages of both editions work on about 3.2 GB as the
// budget counts it (both raw collections, about 500 MB each, the run's
// combination and chart collections, the box rows): a budget of 2 GiB had a
// pass over every page unload and read back collections about 100 times,
// some 20 s of reading in all, each a wait of seconds for the request that
// found its collection gone. A run's steps hold what they use past the budget
// (see HoldWhatIsUsed), and what a run used is let go once it has published
// (see UnloadAllAndHandBack), so the budget is what the pages keep and does
// not raise a run's peak.
std::int64_t DefaultBudget() {
  constexpr std::int64_t kLeast = std::int64_t(2) << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return kLeast;
  const std::int64_t physical = std::int64_t(pages) * std::int64_t(size);
  return std::min(std::max(kLeast, physical / 4), physical / 2);
}

std::atomic<std::int64_t> g_budget{DefaultBudget()};
std::atomic<std::int64_t> g_resident{0};
std::atomic<std::int64_t> g_unloads{0}, g_reloads{0}, g_reloadNanos{0};
std::atomic<std::int64_t> g_releases{0}, g_releaseNanos{0};
// Estimated bytes of the documents that loads under way have read so far:
// resident, charged only once the collection is read whole; and what they
// are yet to read, as far as known (see Database::ReadRows).
std::atomic<std::int64_t> g_readingBack{0}, g_readingAhead{0};
std::atomic<std::uint64_t> g_useTick{0};

// Per document, beside its Doc::MemoryBytes: its slot (pointer and row
// number) and its "_id" index entry.
constexpr std::int64_t kSlotBytes = 64;

std::int64_t Estimate(const CollState& s) {
  return s.memBytes + kSlotBytes * std::int64_t(s.count);
}

// Bytes that must fit beside the charged total while the cache gives way
// (see GiveWay): a waiting charge, the resident memory beyond the total.
std::atomic<std::int64_t> g_wanted{0};

// The process over its memory ceiling, with what a waiting charge needs.
bool OverCeiling() {
  const std::int64_t ceiling = toolkit::MemoryCeiling();
  return ceiling > 0 && g_resident.load(std::memory_order_relaxed) > 0 &&
         toolkit::MemoryUses().total + g_wanted.load(std::memory_order_relaxed) > ceiling;
}

// The holds of what is used (see HoldWhatIsUsed): how many are open, and the
// period they make (0 while none is open), numbered anew each time the
// first one opens. A collection used during a period is held until it ends.
std::mutex g_holdMu;
int g_holds = 0;
std::uint64_t g_lastHoldPeriod = 0;
std::atomic<std::uint64_t> g_holdPeriod{0};

// Over the store's own budget, or the process over its memory ceiling: the
// cache gives way first. While work holds what it uses (a run), the budget
// covers the documents kept loaded and the sorts and groupings under way
// together: their working memory takes the room of the collections used
// least recently (what the work holds stays), so that the two do not add up
// past it. Requests alone keep the budget for the documents: the pages'
// collections stay loaded beside their groupings. The collections that
// loads are reading back count as the loaded ones, from before they are
// read: the cache makes room for them, rather than several requests'
// reads adding up past the budget.
bool OverBudget() {
  const std::int64_t cache = g_resident.load(std::memory_order_relaxed);
  std::int64_t working = 0;
  if (g_holdPeriod.load(std::memory_order_relaxed) != 0) {
    working = toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Working)];
  }
  const std::int64_t reading = g_readingBack.load(std::memory_order_relaxed) +
                               g_readingAhead.load(std::memory_order_relaxed);
  if (cache > 0 && cache + reading + working > g_budget.load(std::memory_order_relaxed)) return true;
  return OverCeiling();
}

// The store's resident total moves by delta, and the cache's charge with it.
void MoveResident(std::int64_t delta) {
  g_resident.fetch_add(delta, std::memory_order_relaxed);
  toolkit::ChargeCache(delta);
}

// What of an unloaded collection's state an older state still holds (a
// reader's snapshot shares the chunk list, or the chunks a later write did
// not copy): it stays in memory, and charged to the cache, until the last
// such holder lets it go. Results holding the documents of a state keep the
// state itself (see the store's cursors), so that it is not unloaded.
class Leftovers {
 public:
  // Takes what of s outlives it (s's last holder is about to let it go).
  void Take(const CollState& s) {
    if (!s.list) return;
    std::lock_guard lk(mu_);
    if (s.list.use_count() > 1) return Hold(s.list, Estimate(s));
    for (std::size_t i = 0; i < s.list->cap; ++i) {
      const std::shared_ptr<Chunk>& c = s.list->refs[i].chunk;
      if (c && c.use_count() > 1) Hold(c, ChunkBytes(*c));
    }
  }
  // Lets go of the charge of what is gone.
  void Sweep() {
    if (bytes_.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard lk(mu_);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (held_[i].first.expired()) {
        Move(-held_[i].second);
        continue;
      }
      if (kept != i) held_[kept] = std::move(held_[i]);
      ++kept;
    }
    held_.resize(kept);
  }
  std::int64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }

 private:
  void Hold(std::weak_ptr<const void> p, std::int64_t bytes) {
    held_.emplace_back(std::move(p), bytes);
    Move(bytes);
  }
  void Move(std::int64_t delta) {
    bytes_.fetch_add(delta, std::memory_order_relaxed);
    MoveResident(delta);
  }
  static std::int64_t ChunkBytes(const Chunk& c) {
    std::int64_t n = 0;
    for (std::uint32_t i = 0; i < c.filled; ++i)
      if (c.docs[i]) n += kSlotBytes + std::int64_t(c.docs[i]->MemoryBytes());
    return n;
  }

  std::mutex mu_;
  std::vector<std::pair<std::weak_ptr<const void>, std::int64_t>> held_;
  std::atomic<std::int64_t> bytes_{0};
};

Leftovers& TheLeftovers() {
  static Leftovers* l = new Leftovers;  // outlives every database
  return *l;
}

// Frees the states of unloaded collections (the last holder of each: see
// TrimLocked). The allocator hands the memory back to the system over the
// next seconds as allocations go on, and the memory ceiling's hand-backs
// what stays with a quiet process (see toolkit/memceiling.h).
void Release(std::vector<StatePtr>& freed) {
  if (freed.empty()) return;
  const auto started = std::chrono::steady_clock::now();
  freed.clear();
  TheLeftovers().Sweep();
  g_releases.fetch_add(1, std::memory_order_relaxed);
  g_releaseNanos.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started)
          .count(),
      std::memory_order_relaxed);
}

}  // namespace

void SetMemoryBudget(std::int64_t bytes) { g_budget.store(std::max<std::int64_t>(0, bytes)); }

MemoryFigures Memory() {
  TheLeftovers().Sweep();
  MemoryFigures f;
  f.leftover = TheLeftovers().bytes();
  f.budget = g_budget.load();
  f.resident = g_resident.load();
  f.unloads = g_unloads.load();
  f.reloads = g_reloads.load();
  f.reloadSeconds = double(g_reloadNanos.load()) / 1e9;
  f.releases = g_releases.load();
  f.releaseSeconds = double(g_releaseNanos.load()) / 1e9;
  f.readingBack = g_readingBack.load();
  f.readingAhead = g_readingAhead.load();
  return f;
}

void Coll::Touch() const {
  lastUse_.store(g_useTick.fetch_add(1, std::memory_order_relaxed) + 1,
                 std::memory_order_relaxed);
  if (const std::uint64_t p = g_holdPeriod.load(std::memory_order_relaxed)) {
    heldIn_.store(p, std::memory_order_relaxed);
  } else if (!outsideHolds_.load(std::memory_order_relaxed)) {
    outsideHolds_.store(true, std::memory_order_relaxed);
  }
}

bool Coll::Held() const {
  const std::uint64_t p = g_holdPeriod.load(std::memory_order_relaxed);
  return p != 0 && heldIn_.load(std::memory_order_relaxed) == p;
}

std::shared_ptr<void> HoldWhatIsUsed() {
  {
    std::lock_guard lk(g_holdMu);
    if (g_holds++ == 0) g_holdPeriod.store(++g_lastHoldPeriod, std::memory_order_relaxed);
  }
  return std::shared_ptr<void>(nullptr, [](void*) {
    {
      std::lock_guard lk(g_holdMu);
      if (--g_holds == 0) g_holdPeriod.store(0, std::memory_order_relaxed);
    }
    // What the hold kept past the budget goes now.
    toolkit::SettleAfterWork();
  });
}

Coll::Coll(std::string table, std::vector<IndexDef> indexes, bool loaded)
    : table_(std::move(table)), indexes_(std::move(indexes)) {
  if (loaded) {
    state_ = std::make_shared<const CollState>();
    loaded_.store(true, std::memory_order_release);
  }
}

StatePtr Coll::State() const {
  Touch();
  std::lock_guard lk(mu_);
  return state_;
}

StatePtr Coll::StateAndId(std::string_view idKey, std::int64_t& seq) const {
  const std::uint64_t h = IdHash(idKey);
  Touch();
  for (;;) {
    EnsureIds();
    std::lock_guard lk(mu_);
    seq = 0;
    if (!state_) return nullptr;
    // Else loaded again meanwhile (unloaded under the budget): filed anew.
    if (!idsWhole_) continue;
    seq = ids_.Find(h, [&](std::int64_t s) { return IdKeyAt(*state_, s, idKey); });
    return state_;
  }
}

namespace {

// Every row of st filed by its "_id".
IdIndex IdsOf(const CollState& st) {
  IdIndex ids;
  ids.Reserve(st.count);
  for (std::size_t ci = 0; ci < st.Chunks(); ++ci) {
    const Chunk& chunk = st.ChunkAt(ci);
    for (std::uint32_t si = 0, n = st.N(ci); si < n; ++si)
      ids.Insert(IdHash(IdKey(chunk.docs[si]->Id())), chunk.seqs[si]);
  }
  return ids;
}

}  // namespace

void Coll::EnsureIds() const {
  StatePtr s;
  {
    std::lock_guard lk(mu_);
    if (idsWhole_ || !state_) return;
    s = state_;
  }
  // Filed outside the lock: readers of the state go on meanwhile. Only a
  // load publishes a state whose rows are not filed, and the writer (who
  // publishes every other) makes them whole before it writes, so the state
  // filed here is still the current one unless it was unloaded and loaded
  // again.
  IdIndex ids = IdsOf(*s);
  std::lock_guard lk(mu_);
  if (idsWhole_ || state_ != s) return;
  ids_ = std::move(ids);
  idsWhole_ = true;
}

std::shared_ptr<const void> Coll::Contents() const {
  std::lock_guard lk(mu_);
  return contents_;
}

std::vector<IndexDef> Coll::Indexes() const {
  std::lock_guard lk(mu_);
  return indexes_;
}

std::shared_ptr<const engine::FieldIndex> Coll::QueryIndex(const StatePtr& st,
                                                           const std::string& path,
                                                           bool firstAsk, bool now,
                                                           const std::vector<std::string>* pinned) const {
  if (!st) return nullptr;
  bool declared = false;
  {
    std::lock_guard lk(mu_);
    for (const IndexDef& ix : indexes_) {
      // The leading key, or a later one when the query pins every key
      // before it (a compound index serves that as a range of its entries).
      for (const std::string& key : ix.keys) {
        if (key == path) {
          declared = true;
          break;
        }
        if (!pinned || std::find(pinned->begin(), pinned->end(), key) == pinned->end()) break;
      }
    }
  }
  if (!declared) return nullptr;
  std::lock_guard lk(queryMu_);
  if (queryState_.lock() != st) {
    queryState_ = st;
    queryAsks_ = 0;
    queryIndexes_.clear();
  }
  if (firstAsk) ++queryAsks_;
  for (const auto& ix : queryIndexes_) {
    if (ix->path() == path) return ix;
  }
  if (queryAsks_ < 2 && !now) return nullptr;
  // Built under the lock: queries of the same state that need it meanwhile
  // wait for this one rather than build it again.
  auto ix = engine::FieldIndex::Build(st->Source(), path);
  queryIndexes_.push_back(ix);
  return ix;
}

// ---------------------------------------------------------------------------
// Batches

std::map<std::string, CollPtr>& Batch::Cat() {
  // Whatever changes the catalog (a drop included, which also forgets the
  // table's statements) may change what a name writes to.
  ForgetTarget();
  if (!catalog_) {
    std::shared_lock lk(db_.meta_mu_);
    catalog_ = db_.colls_;
  }
  return *catalog_;
}

CollPtr Batch::Find(const std::string& name) {
  if (catalog_) {
    auto it = catalog_->find(name);
    return it == catalog_->end() ? nullptr : it->second;
  }
  return db_.Lookup(name);
}

Outcome<CollPtr> Batch::FindOrCreate(const std::string& name, bool& created) {
  created = false;
  if (CollPtr c = Find(name)) return {c, {}};
  auto t = db_.NewTable();
  if (t.err) return {nullptr, t.err};
  SqlStmt st(db_.sql_, "INSERT INTO catalog(name, tbl) VALUES(?1, ?2)");
  if (Error e = st.Bind(1, name).Bind(2, t.value).Run()) return {nullptr, e};
  if (Error e = db_.PutFigures(t.value, 0, 0)) return {nullptr, e};
  auto c = std::make_shared<Coll>(t.value, std::vector<IndexDef>{}, true);
  Cat()[name] = c;
  created = true;
  return {c, {}};
}

Outcome<Work*> Batch::W(const CollPtr& c) {
  auto it = works_.find(c.get());
  if (it != works_.end() && !it->second.second->tail) return {it->second.second.get(), {}};
  c->Touch();
  if (it != works_.end()) {
    // Appended to while unloaded, now wanted whole: loaded as committed
    // (without the rows this batch appended), then the batch's documents
    // are appended to a working copy of that, as if it had been loaded first.
    Work& tail = *it->second.second;
    if (Error e = db_.LoadLocked(*c, tail.tailFrom)) return {nullptr, e};
    c->EnsureIds();
    auto w = std::make_unique<Work>(*c->State());
    // Rows appended without their decoded form are read back from the
    // table (this transaction's own rows).
    for (std::int64_t seq = tail.tailFrom; seq < tail.st.nextSeq; ++seq) {
      std::size_t ci;
      std::uint32_t si;
      if (tail.Locate(seq, ci, si)) {
        w->Append(tail.At(ci, si), seq);
        continue;
      }
      auto doc = RowDoc(*c, seq);
      if (doc.err) return {nullptr, doc.err};
      w->Append(doc.value, seq);
    }
    w->st.dataBytes += tail.st.dataBytes - c->unloadedDataBytes_;
    w->st.nextSeq = tail.st.nextSeq;
    w->addedIds = std::move(tail.addedIds);
    Work* p = w.get();
    it->second.second = std::move(w);
    return {p, {}};
  }
  if (!c->loaded()) {
    if (Error e = db_.LoadLocked(*c)) return {nullptr, e};
  }
  // Its rows by "_id", which the batch's writes look in without the
  // collection's lock.
  c->EnsureIds();
  auto w = std::make_unique<Work>(*c->State());
  Work* p = w.get();
  works_.emplace(c.get(), std::make_pair(c, std::move(w)));
  return {p, {}};
}

Outcome<Work*> Batch::WriteTo(const std::string& name, CollPtr& c) {
  bool created;
  auto found = FindOrCreate(name, created);
  if (found.err) return {nullptr, found.err};
  c = found.value;
  return W(c);
}

Outcome<Work*> Batch::AppendTo(const std::string& name, CollPtr& c, bool unloadedIfNew) {
  bool created;
  auto found = FindOrCreate(name, created);
  if (found.err) return {nullptr, found.err};
  c = found.value;
  if (created && unloadedIfNew) {
    // Nobody has seen it yet: it starts as an empty collection unloaded
    // with its (empty) "_id" index kept.
    std::lock_guard lk(c->mu_);
    c->state_.reset();
    c->loaded_.store(false, std::memory_order_release);
    c->idsKept_ = true;
    c->unloadedCount_.store(0, std::memory_order_relaxed);
    c->unloadedNextSeq_ = 1;
    c->unloadedDataBytes_ = 0;
  }
  auto it = works_.find(c.get());
  if (it != works_.end()) return {it->second.second.get(), {}};
  // A load of it begun before this batch would miss rows appended to its
  // table unloaded: they wait for it, and go to the loaded collection.
  db_.AwaitLoad(*c);
  if (c->loaded() || !c->idsKept_) return W(c);
  c->Touch();
  auto w = std::make_unique<Work>();
  w->tail = true;
  w->st.count = std::size_t(c->unloadedCount_.load(std::memory_order_relaxed));
  w->st.nextSeq = c->unloadedNextSeq_;
  w->st.dataBytes = c->unloadedDataBytes_;
  w->tailFrom = c->unloadedNextSeq_;
  Work* p = w.get();
  works_.emplace(c.get(), std::make_pair(c, std::move(w)));
  return {p, {}};
}

Outcome<DocPtr> Batch::RowDoc(const Coll& c, std::int64_t seq) {
  auto* s = db_.StmtsFor(c.table());
  if (!s) return {nullptr, db_.sql_.Fail("prepare")};
  std::int64_t first = 0;
  thread_local std::vector<std::uint8_t> row;
  auto held = db_.RowHolding(c.table(), *s, seq, first, row);
  if (held.err) return {nullptr, held.err};
  if (!held.value)
    return {nullptr, Error::New("storage error: table " + c.table() + " has no row " + std::to_string(seq))};
  auto bad = [&](const Error& e) {
    return Error::New("storage error: table " + c.table() + " row " + std::to_string(seq) + ": " + e.Text());
  };
  std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
  if (Error e = RowForms(row.data(), row.size(), forms)) return {nullptr, bad(e)};
  auto [p, n] = forms[std::size_t(seq - first)];
  auto codec = db_.CodecOf(c.table());
  if (codec.err) return {nullptr, codec.err};
  thread_local std::vector<std::uint8_t> buf;
  if (Error e = codec.value->Decode(p, n, buf, p, n)) return {nullptr, bad(e)};
  return engine::DocFromBson(p, n);
}

Outcome<std::int64_t> Batch::TailFindId(const Coll& c, const Work& w, const PreparedDoc& d) {
  // A row filed under the same hash: its document's "_id" decides (read
  // back from the table when the batch holds no decoded form of it).
  Error err;
  auto same = [&](std::int64_t s) {
    if (err) return false;
    std::size_t ci;
    std::uint32_t si;
    if (w.Locate(s, ci, si)) return IdKeyAt(w.st, s, d.idKey);
    auto doc = RowDoc(c, s);
    if (doc.err) {
      err = doc.err;
      return false;
    }
    return IdKey(doc.value->Id()) == d.idKey;
  };
  std::int64_t seq = w.addedIds.Find(d.idHash, same);
  if (!seq && !err) seq = c.ids_.Find(d.idHash, same);
  if (err) return {0, err};
  return {seq, {}};
}

Outcome<const Batch::Target*> Batch::TargetOf(const std::string& name) {
  if (target_.c && target_.name == name) return {&target_, {}};
  CollPtr c;
  auto w = WriteTo(name, c);
  if (w.err) return {nullptr, w.err};
  auto* s = db_.StmtsFor(c->table());
  if (!s) return {nullptr, db_.sql_.Fail("prepare")};
  target_.name = name;
  target_.c = std::move(c);
  target_.w = w.value;
  target_.stmts = s;
  return {&target_, {}};
}

bool Batch::InTransaction() const { return db_.sql_.InTransaction(); }

Error Batch::Save(const std::string& name, const PreparedDoc& d) {
  auto t = TargetOf(name);
  if (t.err) return t.err;
  if (d.idKey.empty()) return Error::New("internal error: document without _id");
  Work& w = *t.value->w;
  std::size_t ci;
  std::uint32_t si;
  const std::int64_t found = w.FindId(*t.value->c, d.idKey, d.idHash);
  if (found && w.Locate(found, ci, si))
    return ReplaceRow(t.value->c->table(), *t.value->stmts, w, ci, si, d);
  // Not there (just looked up): a new row.
  TableStmts& s = *t.value->stmts;
  const std::int64_t seq = w.st.nextSeq;
  const std::uint8_t* row = d.bson.data();
  std::size_t rowSize = d.bson.size();
  thread_local std::vector<std::uint8_t> buf;
  if (Error e = db_.StoredForm(t.value->c->table(), row, rowSize, buf)) return e;
  s.ins.Bind(1, seq).BindBlob(2, nullptr, 0).BindBlob(3, row, rowSize);
  if (Error e = s.ins.Run()) return e;
  w.Append(d.doc, seq);
  w.st.dataBytes += std::int64_t(d.bson.size());
  w.addedIds.Insert(d.idHash, w.st.nextSeq++);
  return {};
}

Error Batch::Insert(const std::string& name, const CollPtr& c, Work& w, const PreparedDoc& d) {
  return InsertAll(name, c, w, &d, 1);
}

Error Batch::InsertAll(const std::string& name, const CollPtr& c, Work& w, const PreparedDoc* docs,
                       std::size_t n) {
  auto* s = db_.StmtsFor(c->table());
  if (!s) return db_.sql_.Fail("prepare");
  constexpr std::size_t kRows = Database::kRowsPerInsert;
  // Rows [from, to) are checked and wait for their statements; the working
  // copy takes those the table took.
  auto write = [&](std::size_t from, std::size_t to) -> Error {
    std::size_t written = 0;
    Error e = db_.InsertRows(c->table(), *s, w.st.nextSeq, to - from,
                             [&](std::size_t k) {
                               const PreparedDoc& d = docs[from + k];
                               return RowBytes{d.StoredData(), d.StoredSize(), d.row.data(),
                                               d.row.size(), d.rowCodec};
                             },
                             written);
    for (std::size_t i = from; i < from + written; ++i) {
      const PreparedDoc& d = docs[i];
      if (d.doc) {
        w.Append(d.doc, w.st.nextSeq);
      } else if (w.tail) {
        ++w.st.count;  // stays in the table only
      } else {
        // Prepared in its stored form only, for a collection loaded since.
        auto doc = engine::DocFromBson(d.StoredData(), d.StoredSize());
        if (doc.err) return doc.err;
        w.Append(doc.value, w.st.nextSeq);
      }
      w.st.dataBytes += std::int64_t(d.StoredSize());
      w.addedIds.Insert(d.idHash, w.st.nextSeq++);
    }
    return e;
  };
  w.addedIds.Reserve(w.addedIds.size() + n);
  // The "_id" hashes of the waiting rows, side by side for the look below,
  // and a filter of them: a row's hash is compared with theirs only where
  // its bit is set.
  std::uint64_t waiting[kRows];
  constexpr std::size_t kFilterWords = 64;
  std::uint64_t filter[kFilterWords] = {};
  auto bitOf = [](std::uint64_t h) { return std::pair(std::size_t(h >> 6) % kFilterWords, std::uint64_t(1) << (h & 63)); };
  std::size_t from = 0;
  // The indexes are looked in a few documents ahead.
  constexpr std::size_t kLookAhead = 8;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kLookAhead < n) {
      c->ids_.Prefetch(docs[i + kLookAhead].idHash);
      w.addedIds.Prefetch(docs[i + kLookAhead].idHash);
    }
    const PreparedDoc& d = docs[i];
    Error refused;
    if (d.idKey.empty()) {
      refused = Error::New("internal error: document without _id");
    } else {
      bool dup;
      if (w.tail) {
        auto found = TailFindId(*c, w, d);
        if (found.err) {
          if (Error e = write(from, i)) return e;
          return found.err;
        }
        dup = found.value != 0;
      } else {
        dup = w.FindId(*c, d.idKey, d.idHash) != 0;
      }
      const auto [word, bit] = bitOf(d.idHash);
      for (std::size_t j = from; j < i && !dup && (filter[word] & bit); ++j)
        dup = waiting[j - from] == d.idHash && docs[j].idKey == d.idKey;
      if (dup) refused = Error::New(db_.DupKeyText(name, IdOf(d)));
    }
    if (refused) {
      if (Error e = write(from, i)) return e;
      return refused;
    }
    waiting[i - from] = d.idHash;
    const auto [word, bit] = bitOf(d.idHash);
    filter[word] |= bit;
    if (i + 1 - from == kRows) {
      if (Error e = write(from, i + 1)) return e;
      from = i + 1;
      std::fill(std::begin(filter), std::end(filter), 0);
    }
  }
  return write(from, n);
}

Error Batch::Replace(const CollPtr& c, Work& w, std::size_t ci, std::uint32_t si,
                     const PreparedDoc& d) {
  const DocPtr& old = w.At(ci, si);
  if (d.idKey.empty() || d.idKey != IdKey(old->Id()))
    return Error::New("internal error: replacement changes _id");
  auto* s = db_.StmtsFor(c->table());
  if (!s) return db_.sql_.Fail("prepare");
  return ReplaceRow(c->table(), *s, w, ci, si, d);
}

Error Batch::ReplaceRow(const std::string& table, TableStmts& s, Work& w, std::size_t ci,
                        std::uint32_t si, const PreparedDoc& d) {
  const DocPtr& old = w.At(ci, si);
  std::int64_t seq = w.SeqAt(ci, si);
  const std::vector<std::uint8_t>& bson = d.bson;
  const std::uint8_t* row = bson.data();
  std::size_t rowSize = bson.size();
  thread_local std::vector<std::uint8_t> buf;
  if (Error e = db_.StoredForm(table, row, rowSize, buf, &d)) return e;
  s.upd.Bind(1, seq).BindBlob(2, row, rowSize);
  if (Error e = s.upd.Run()) return e;
  if (db_.sql_.Changes() == 0)
    if (Error e = db_.Unpack(table, s, seq, row, rowSize)) return e;
  w.st.dataBytes += std::int64_t(bson.size()) - std::int64_t(old->BsonSize());
  w.Replace(ci, si, d.doc);
  return {};
}

Error Batch::Remove(const CollPtr& c, Work& w, std::size_t ci, std::uint32_t si) {
  auto* s = db_.StmtsFor(c->table());
  if (!s) return db_.sql_.Fail("prepare");
  std::int64_t seq = w.SeqAt(ci, si);
  s->del.Bind(1, seq);
  if (Error e = s->del.Run()) return e;
  if (db_.sql_.Changes() == 0)
    if (Error e = db_.Unpack(c->table(), *s, seq, nullptr, 0)) return e;
  const DocPtr& old = w.At(ci, si);
  const std::uint64_t h = IdHash(IdKey(old->Id()));
  w.st.dataBytes -= std::int64_t(old->BsonSize());
  w.Remove(ci, si);
  // A row added in this batch leaves the batch's additions; any other, the
  // collection's index at publication.
  if (!w.addedIds.Erase(h, seq)) w.removedIds.emplace_back(h, seq);
  return {};
}

Error Batch::RemoveAll(const CollPtr& c, Work& w) {
  if (Error e = db_.sql_.Exec("DELETE FROM " + QuoteIdent(c->table()))) return e;
  w.Clear();
  return {};
}

Error Batch::DropColl(const std::string& name, const CollPtr& c) {
  db_.ForgetStmts(c->table());
  dropped_.push_back(c->table());
  SqlStmt st(db_.sql_, "DELETE FROM catalog WHERE name = ?1");
  if (Error e = st.Bind(1, name).Run()) return e;
  SqlStmt ix(db_.sql_, "DELETE FROM indexes WHERE tbl = ?1");
  if (Error e = ix.Bind(1, c->table()).Run()) return e;
  SqlStmt fig(db_.sql_, "DELETE FROM figures WHERE tbl = ?1");
  if (Error e = fig.Bind(1, c->table()).Run()) return e;
  indexChanges_.erase(c.get());
  Cat().erase(name);
  return {};
}

Error Batch::DropTable(const std::string& table) {
  db_.ForgetStmts(table);
  db_.ForgetCodecs(table);
  SqlStmt st(db_.sql_, "DELETE FROM rowdicts WHERE tbl = ?1");
  if (Error e = st.Bind(1, table).Run()) return e;
  return db_.sql_.Exec("DROP TABLE IF EXISTS " + QuoteIdent(table));
}

Error Batch::Drop(const std::string& name) {
  CollPtr c = Find(name);
  if (!c) return Error::New("ns not found");
  return DropColl(name, c);
}

Error Batch::Rename(const std::string& from, const std::string& to, bool dropTarget) {
  CollPtr src = Find(from);
  if (!src) return Error::New("source namespace does not exist");
  if (from == to) return Error::New("Can't rename a collection to itself");
  if (CollPtr dst = Find(to)) {
    if (!dropTarget) return Error::New("target namespace exists");
    if (Error e = DropColl(to, dst)) return e;
  }
  SqlStmt st(db_.sql_, "UPDATE catalog SET name = ?2 WHERE name = ?1");
  if (Error e = st.Bind(1, from).Bind(2, to).Run()) return e;
  auto& cat = Cat();
  cat.erase(from);
  cat[to] = src;
  return {};
}

Error Batch::RenameAll(const std::vector<CollectionMove>& moves) {
  // The names as the renames before each leave them.
  std::set<std::string> names;
  for (const auto& [name, c] : Cat()) names.insert(name);
  for (const CollectionMove& m : moves) {
    if (!names.count(m.from)) return Error::New("source namespace does not exist: " + m.from);
    if (m.from == m.to) return Error::New("Can't rename a collection to itself");
    names.erase(m.from);
    names.insert(m.to);
  }
  for (const CollectionMove& m : moves) {
    if (Error e = Rename(m.from, m.to, true)) {
      // Renames made before it are in this batch's transaction: it goes
      // back whole, so that none of them is published.
      (void)db_.sql_.Exec("ROLLBACK");
      return e;
    }
  }
  return {};
}

std::vector<IndexDef> Batch::IndexesOf(const CollPtr& c) {
  auto it = indexChanges_.find(c.get());
  if (it != indexChanges_.end()) return it->second.second;
  return c->Indexes();
}

Error Batch::SetIndexes(const CollPtr& c, std::vector<IndexDef> indexes) {
  if (Error e = db_.WriteIndexes(c->table(), indexes)) return e;
  indexChanges_[c.get()] = std::make_pair(c, std::move(indexes));
  return {};
}

Error Batch::Swap(const std::string& name, const CollPtr& fresh) {
  std::vector<IndexDef> idx;
  if (CollPtr old = Find(name)) {
    idx = IndexesOf(old);
    if (Error e = DropColl(name, old)) return e;
  }
  SqlStmt st(db_.sql_, "INSERT INTO catalog(name, tbl) VALUES(?1, ?2)");
  if (Error e = st.Bind(1, name).Bind(2, fresh->table()).Run()) return e;
  if (Error e = SetIndexes(fresh, std::move(idx))) return e;
  if (StatePtr s = fresh->State()) {
    if (Error e = db_.PutFigures(fresh->table(), std::int64_t(s->count), s->dataBytes)) return e;
  }
  Cat()[name] = fresh;
  return {};
}

Error Batch::WriteFigures() {
  for (const auto& [raw, entry] : works_) {
    const std::string& table = entry.first->table();
    if (std::find(dropped_.begin(), dropped_.end(), table) != dropped_.end()) continue;
    const CollState& st = entry.second->st;
    if (Error e = db_.PutFigures(table, std::int64_t(st.count), st.dataBytes)) return e;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Databases

namespace {

// The open databases by folder. Never destroyed: a database still held at
// exit (by a session kept in a static) unregisters itself from its destructor,
// which may run after this file's statics would have been destroyed.
std::mutex g_reg_mu;
std::condition_variable& g_reg_cv = *new std::condition_variable;
std::map<std::string, std::weak_ptr<Database>>& g_reg = *new std::map<std::string, std::weak_ptr<Database>>;

// The open databases called `database`.
std::vector<std::shared_ptr<Database>> Named(const std::string& database) {
  std::vector<std::shared_ptr<Database>> named;
  std::lock_guard lk(g_reg_mu);
  for (const auto& [path, weak] : g_reg)
    if (auto d = weak.lock(); d && d->name() == database) named.push_back(std::move(d));
  return named;
}

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS catalog (name TEXT PRIMARY KEY, tbl TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS indexes (tbl TEXT NOT NULL, ord INTEGER NOT NULL,"
    " def BLOB NOT NULL, PRIMARY KEY (tbl, ord));"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS figures (tbl TEXT PRIMARY KEY, docs INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL);"
    // The dictionary of each table whose rows are compressed (see RowCodec).
    "CREATE TABLE IF NOT EXISTS rowdicts (tbl TEXT PRIMARY KEY, dict BLOB NOT NULL);";

Error EncodeIndex(const IndexDef& ix, std::vector<std::uint8_t>& out) {
  List keys = List::Make();
  for (const auto& k : ix.keys) keys.push_back(Value(k));
  M m{{"name", Value(ix.name)},        {"key", Value(keys)},
      {"unique", Value(ix.unique)},    {"background", Value(ix.background)},
      {"sparse", Value(ix.sparse)},    {"dropDups", Value(ix.dropDups)}};
  return toolkit::ToBson(m, out);
}

Error DecodeIndex(const std::uint8_t* p, std::size_t n, IndexDef& ix) {
  M m;
  if (Error e = toolkit::FromBson(p, n, m)) return e;
  ix.name = m.GetString("name");
  ix.keys.clear();
  Value keys = m.Get("key");
  if (const List* l = keys.AsList())
    for (const auto& k : l->items())
      if (const std::string* s = k.AsString()) ix.keys.push_back(*s);
  auto flag = [&](const char* k) {
    const Value* v = m.Find(k);
    return v && v->AsBool() && *v->AsBool();
  };
  ix.unique = flag("unique");
  ix.background = flag("background");
  ix.sparse = flag("sparse");
  ix.dropDups = flag("dropDups");
  return {};
}

}  // namespace

Database::Database(std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {}

void Database::TrimAllLocked(const Coll* keep, std::vector<StatePtr>& freed) {
  if (!OverBudget()) return;
  TrimLocked(keep, freed);
  TrimOthers(freed);
}

void Database::TrimOthers(std::vector<StatePtr>& freed) {
  if (!OverBudget()) return;
  std::vector<std::shared_ptr<Database>> others;
  {
    std::lock_guard lk(g_reg_mu);
    for (const auto& [path, weak] : g_reg)
      if (auto d = weak.lock(); d && d.get() != this) others.push_back(std::move(d));
  }
  // Never waits for another database's writer (two databases trimming each
  // other would wait for each other): one that is busy is left alone.
  for (const auto& d : others) {
    if (!OverBudget()) break;
    std::unique_lock lk(d->writer_mu_, std::try_to_lock);
    if (lk.owns_lock()) d->TrimLocked(nullptr, freed);
  }
}

void Database::GiveWay(std::int64_t need) {
  TheLeftovers().Sweep();
  g_wanted.store(need, std::memory_order_relaxed);
  if (!OverBudget()) {
    g_wanted.store(0, std::memory_order_relaxed);
    return;
  }
  std::vector<std::shared_ptr<Database>> all;
  {
    std::lock_guard lk(g_reg_mu);
    for (const auto& [path, weak] : g_reg)
      if (auto d = weak.lock()) all.push_back(std::move(d));
  }
  std::vector<StatePtr> freed;
  for (const auto& d : all) {
    if (!OverBudget()) break;
    // A writer busy now is left alone.
    std::unique_lock lk(d->writer_mu_, std::try_to_lock);
    if (lk.owns_lock()) d->TrimLocked(nullptr, freed);
  }
  g_wanted.store(0, std::memory_order_relaxed);
  Release(freed);
}

Database::~Database() {
  for (const auto& [n, c] : colls_) Charge(*c, nullptr);
  if (dropThread_.joinable()) {
    dropThread_.request_stop();
    dropThread_.join();
  }
  if (ckptThread_.joinable()) {
    ckptThread_.request_stop();
    ckptThread_.join();
  }
  if (wbThread_.joinable()) {
    wbThread_.request_stop();
    wbThread_.join();
  }
  ckptSql_.Close();
  stmts_.clear();
  begin_ = SqlStmt();
  commit_ = SqlStmt();
  putFigures_ = SqlStmt();
  sql_.Close();
  if (lockFd_ >= 0) {
    ::flock(lockFd_, LOCK_UN);
    ::close(lockFd_);
  }
  std::lock_guard lk(g_reg_mu);
  auto it = g_reg.find(path_);
  if (it != g_reg.end() && it->second.expired()) g_reg.erase(it);
  g_reg_cv.notify_all();
}

void Database::StartLogWriteback(int pages) {
  // The log started over from its beginning.
  if (pages < wbFrom_) wbFrom_ = 0;
  if (pages - wbFrom_ < wbPages_) return;
  wbFrom_ = pages;
  std::lock_guard lk(wbMu_);
  wbWanted_ = true;
  wbCv_.notify_one();
}

void Database::WritebackLoop(std::stop_token stop) {
  int fd = -1;
  std::unique_lock lk(wbMu_);
  for (;;) {
    wbCv_.wait(lk, stop, [&] { return wbWanted_; });
    if (stop.stop_requested()) break;
    wbWanted_ = false;
    lk.unlock();
    // Starts the write of the log's pages not yet on their way to the disk,
    // without waiting for it. The log keeps its file while the database is
    // open (it starts over inside it).
    if (fd < 0) fd = ::open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    lk.lock();
  }
  if (fd >= 0) ::close(fd);
}

Outcome<std::shared_ptr<Database>> Database::Open(const std::string& path,
                                                  const std::string& name) {
  std::unique_lock lk(g_reg_mu);
  for (;;) {
    auto it = g_reg.find(path);
    if (it == g_reg.end()) break;
    if (auto p = it->second.lock()) return {p, {}};
    // The last holder is closing it right now: wait until it is gone.
    g_reg_cv.wait(lk);
  }
  std::shared_ptr<Database> db(new Database(path, name));
  if (Error e = db->Init()) {
    // The destructor takes the registry's lock: let it go first.
    lk.unlock();
    db.reset();
    return {nullptr, e};
  }
  g_reg[path] = db;
  return {db, {}};
}

Error Database::Init() {
  // Requests that would pass the memory ceiling first take room from the
  // documents kept loaded.
  static std::once_flag giveWay;
  std::call_once(giveWay, [] { toolkit::SetCacheGiveWay(&Database::GiveWay); });
  // One process at a time: the documents are cached in memory, so a second
  // writer process would go unseen and its changes would be overwritten.
  std::string lockPath = path_ + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return Error::New("cannot open " + lockPath);
  // The documents are the bank's data: the owner alone reads the files. The
  // database file is made (or narrowed) first; its log files take its mode.
  int dbFd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (dbFd >= 0) {
    (void)::fchmod(dbFd, 0600);
    ::close(dbFd);
  }
  (void)::fchmod(lockFd_, 0600);
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
    return Error::New("database " + path_ + std::string(kInUseElsewhere));

  if (Error e = sql_.Open(path_)) return e;
  // Pages of kNewPageSize for a new file (an existing file keeps the page
  // size it was made with, see there). A new file also keeps the pointer
  // pages that let it give free pages back to the file system (see Compact);
  // a file made without them keeps its free pages for reuse.
  if (Error e = sql_.Exec("PRAGMA page_size=" + std::to_string(kNewPageSize) + "; PRAGMA auto_vacuum=INCREMENTAL"))
    return e;
  {
    SqlStmt wal(sql_, "PRAGMA journal_mode=WAL");
    Error err;
    if (!wal.Step(err) || wal.Text(0) != "wal")
      return err ? err : Error::New("storage error: cannot switch " + path_ + " to WAL");
  }
  // The log keeps its file when it starts over, up to the size the writer
  // lets it reach (see the checkpoints below): cutting it back on the
  // committing thread, and growing it again block by block, costs more than
  // writing over it.
  if (Error e = sql_.Exec("PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;"
                          " PRAGMA wal_autocheckpoint=0; PRAGMA journal_size_limit=536870912;"
                          " PRAGMA cache_size=-32768; PRAGMA temp_store=MEMORY;"))
    return e;
  {
    SqlStmt ps(sql_, "PRAGMA page_size");
    Error err;
    std::int64_t pageSize = ps.Step(err) ? ps.Int(0) : 4096;
    if (pageSize <= 0) pageSize = 4096;
    ckptPages_ = int(std::max<std::int64_t>(64, (std::int64_t(64) << 20) / pageSize));
    wbPages_ = int(std::max<std::int64_t>(16, (std::int64_t(4) << 20) / pageSize));
  }
  {
    SqlStmt av(sql_, "PRAGMA auto_vacuum");
    Error err;
    incremental_ = av.Step(err) && av.Int(0) == 2;
  }
  if (Error e = ckptSql_.Open(path_)) return e;
  if (Error e = ckptSql_.Exec("PRAGMA busy_timeout=5000")) return e;
  sql_.OnWalCommit([this](int pages) {
    StartLogWriteback(pages);
    if (pages < ckptPages_) {
      // The log restarted: what the thread reported is about an older one.
      ckptCaughtUp_.store(false, std::memory_order_relaxed);
      return;
    }
    // The log restarts from its beginning only once a checkpoint has copied
    // all of it, which one running beside a busy writer never does. So the
    // thread copies the bulk, pass after pass; once a pass had little left
    // to copy, the writer copies the few pages written meanwhile, right after
    // a commit (that pass waits for the disk: under a steady stream of writes
    // it is left for the log's limit). It also steps in when the log runs far
    // ahead of the thread.
    if (ckptCaughtUp_.exchange(false) || pages >= 8 * ckptPages_) {
      sql_.Checkpoint();
      return;
    }
    std::lock_guard lk(ckptMu_);
    if (!ckptBusy_ && !ckptWanted_) {
      ckptWanted_ = true;
      ckptCv_.notify_one();
    }
  });
  ckptThread_ = std::jthread([this](std::stop_token stop) { CheckpointLoop(stop); });
  dropThread_ = std::jthread([this](std::stop_token stop) { DropLoop(stop); });
  wbThread_ = std::jthread([this](std::stop_token stop) { WritebackLoop(stop); });
  if (Error e = sql_.Exec(kSchema)) return e;
  if (Error e = sql_.Exec("BEGIN IMMEDIATE")) return e;
  auto fail = [&](Error e) {
    sql_.Exec("ROLLBACK");
    return e;
  };

  std::map<std::string, std::vector<IndexDef>> idx;
  {
    SqlStmt st(sql_, "SELECT tbl, def FROM indexes ORDER BY tbl, ord");
    Error err;
    while (st.Step(err)) {
      IndexDef ix;
      std::size_t n = 0;
      const std::uint8_t* p = st.Blob(1, n);
      if (Error e = DecodeIndex(p, n, ix)) return fail(e);
      idx[std::string(st.Text(0))].push_back(std::move(ix));
    }
    if (err) return fail(err);
  }
  std::set<std::string> used;
  {
    // The figures kept beside the rows (a file made before they were kept
    // has none: its collections are counted from their tables when asked).
    SqlStmt st(sql_,
               "SELECT c.name, c.tbl, coalesce(f.docs, -1), coalesce(f.bytes, 0) FROM catalog c"
               " LEFT JOIN figures f ON f.tbl = c.tbl");
    Error err;
    while (st.Step(err)) {
      std::string tbl(st.Text(1));
      used.insert(tbl);
      auto c = std::make_shared<Coll>(tbl, std::move(idx[tbl]), false);
      if (st.Int(2) >= 0) {
        c->fileCount_ = st.Int(2);
        c->fileDataBytes_ = st.Int(3);
      }
      colls_[std::string(st.Text(0))] = std::move(c);
    }
    if (err) return fail(err);
  }
  if (Error e = sql_.Exec("DELETE FROM figures WHERE tbl NOT IN (SELECT tbl FROM catalog)"))
    return fail(e);
  // Tables no collection names: left behind by an interrupted $out.
  std::vector<std::string> orphans;
  {
    SqlStmt st(sql_, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'c\\_%' ESCAPE '\\'");
    Error err;
    while (st.Step(err)) {
      std::string t(st.Text(0));
      if (!used.count(t)) orphans.push_back(t);
    }
    if (err) return fail(err);
  }
  for (const auto& t : orphans)
    if (Error e = sql_.Exec("DROP TABLE " + QuoteIdent(t))) return fail(e);
  if (!orphans.empty()) {
    if (Error e = sql_.Exec("DELETE FROM indexes WHERE tbl NOT IN (SELECT tbl FROM catalog)"))
      return fail(e);
  }
  if (Error e = sql_.Exec("DELETE FROM rowdicts WHERE tbl NOT IN (SELECT name FROM sqlite_master"
                          " WHERE type = 'table')"))
    return fail(e);
  if (Error e = sql_.Exec("COMMIT")) return e;
  // A compaction a close stopped is taken up again by the drop thread (the
  // free pages are read here: no thread of this database touches the file
  // in the background unless it has work, so that a process may fork).
  if (WorthCompactingNow()) {
    std::lock_guard lk(dropMu_);
    checkFree_ = true;
    dropCv_.notify_one();
  }
  return {};
}

void Database::CheckpointLoop(std::stop_token stop) {
  std::unique_lock lk(ckptMu_);
  while (ckptCv_.wait(lk, stop, [&] { return ckptWanted_; })) {
    ckptWanted_ = false;
    ckptBusy_ = true;
    lk.unlock();
    // Passes follow each other while the writer adds much during each. The
    // writer's own pass (which holds its next request back) is asked for only
    // once a pass had little to copy; under a steady stream of writes the log
    // grows instead, up to the writer's limit (see Init). A failure is retried
    // on the writer's next request.
    //
    // A connection that has read nothing yet does not see the log: it would
    // copy nothing.
    (void)ckptSql_.Exec("SELECT count(*) FROM sqlite_master");
    int before = -1;  // frames the last pass found
    for (int pass = 0; pass < 8 && !stop.stop_requested(); ++pass) {
      int frames = -1;
      if (ckptSql_.Checkpoint(&frames)) {
        ckptCaughtUp_.store(true);
        break;
      }
      // The log restarted, or only a little was added since the last pass.
      if (frames >= 0 && before >= 0 &&
          (frames < before || frames - before <= ckptPages_ / 64)) {
        ckptCaughtUp_.store(true);
        break;
      }
      before = frames;
    }
    lk.lock();
    ckptBusy_ = false;
  }
}

void Database::DropLoop(std::stop_token stop) {
  std::unique_lock lk(dropMu_);
  for (;;) {
    dropCv_.wait(lk, stop, [&] { return !dropQueue_.empty() || checkFree_ || cutsAsked_ > cutsDone_; });
    if (dropQueue_.empty() && stop.stop_requested()) return;  // stopping, nothing left
    std::vector<std::string> tables;
    tables.swap(dropQueue_);
    checkFree_ = false;
    const std::uint64_t cuts = cutsAsked_;
    lk.unlock();
    // One table a transaction: other writers get their turn in between. A
    // failure leaves the table to the next open. Pages freed stay reused by
    // later writes; a file that has many free (a run replaced its
    // collections) gives them back.
    bool compact = tables.empty();  // asked for at open
    for (std::size_t i = 0; i < tables.size(); ++i) {
      (void)Submit(false, [&](Batch& b) {
        Error e = b.DropTable(tables[i]);
        if (i + 1 == tables.size()) compact = WorthCompactingNow();
        return e;
      });
    }
    if (compact && !stop.stop_requested()) (void)Compact(stop);
    if (cuts > cutsDone_ && !stop.stop_requested()) {
      // After the drops asked for before it, which go through the log too.
      std::lock_guard w(writer_mu_);
      (void)sql_.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    if (!tables.empty()) {
      // The drops, and the compaction's moves after them, read pages
      // through the writer's connection, whose cache would keep them (up to
      // its size) long after the work that replaced the tables is over.
      std::lock_guard w(writer_mu_);
      sql_.ReleaseMemory();
    }
    lk.lock();
    if (cuts > cutsDone_) {
      cutsDone_ = cuts;
      cutCv_.notify_all();
    }
  }
}

void Database::CutLog(bool wait) {
  std::unique_lock lk(dropMu_);
  const std::uint64_t ticket = ++cutsAsked_;
  dropCv_.notify_one();
  if (wait) cutCv_.wait(lk, [&] { return cutsDone_ >= ticket; });
}

void CutLog(const std::string& database, bool wait) {
  for (const auto& d : Named(database)) d->CutLog(wait);
}

bool Database::WorthCompacting(std::int64_t freePages, std::int64_t pages, std::int64_t pageSize,
                               std::int64_t minBytes) {
  return freePages > 0 && freePages * pageSize >= minBytes && freePages * 4 >= pages;
}

bool Database::WorthCompactingNow() {
  if (!incremental_) return false;
  std::int64_t v[3] = {0, 0, 0};
  const char* sql[3] = {"PRAGMA freelist_count", "PRAGMA page_count", "PRAGMA page_size"};
  for (int i = 0; i < 3; ++i) {
    SqlStmt st(sql_, sql[i]);
    Error err;
    if (st.Step(err)) v[i] = st.Int(0);
    if (err) return false;
  }
  return WorthCompacting(v[0], v[1], v[2], compactFrom_.load(std::memory_order_relaxed));
}

Outcome<bool> Database::Compact(std::stop_token stop) {
  if (!incremental_) return {false, {}};
  const std::string step = "PRAGMA incremental_vacuum(" + std::to_string(kCompactPages) + ")";
  std::int64_t left = 1;
  while (left > 0 && !stop.stop_requested()) {
    Error e = Submit(false, [&](Batch&) -> Error {
      if (Error e = sql_.Exec(step)) return e;
      SqlStmt st(sql_, "PRAGMA freelist_count");
      Error err;
      left = st.Step(err) ? st.Int(0) : 0;
      return err;
    });
    if (e) return {true, e};
  }
  if (left == 0) {
    // The moves went through the log, which otherwise keeps its file at its
    // limit (see Init): once the file has shrunk, so does the log, to
    // nothing, after copying what is left of it (readers busy at that
    // moment leave it as it is).
    std::lock_guard w(writer_mu_);
    (void)sql_.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  return {true, {}};
}

CollPtr Database::Lookup(const std::string& coll) const {
  std::shared_lock lk(meta_mu_);
  auto it = colls_.find(coll);
  return it == colls_.end() ? nullptr : it->second;
}

std::vector<std::string> Database::Names() const {
  std::shared_lock lk(meta_mu_);
  std::vector<std::string> out;
  out.reserve(colls_.size());
  for (const auto& [n, c] : colls_) out.push_back(n);
  return out;
}

Outcome<StatePtr> Database::Read(const std::string& coll, const std::string* idKey,
                                 std::int64_t* seq) {
  auto take = [&](const Coll& c) { return idKey ? c.StateAndId(*idKey, *seq) : c.State(); };
  for (;;) {
    {
      CollPtr c = Lookup(coll);
      if (!c) return {nullptr, {}};
      if (StatePtr s = take(*c)) return {s, {}};
    }
    bool retry = false;
    auto loaded = LoadAside(coll, retry);
    if (retry) continue;  // loaded by another meanwhile (or that load failed)
    if (loaded.err || !loaded.value || !idKey) return loaded;
    // The row of the "_id" in the state just loaded, from the index
    // published with it (one dropped meanwhile is looked for again).
    CollPtr c = Lookup(coll);
    if (!c) continue;
    std::int64_t row = 0;
    StatePtr now = c->StateAndId(*idKey, row);
    if (now != loaded.value) continue;  // written or unloaded since: look again
    *seq = row;
    return {now, {}};
  }
}

namespace {
// See SetLoadSeamForTests.
std::mutex g_loadSeamMu;
std::function<void(const std::string&)> g_loadSeam;
// See SetSliceSeamForTests.
std::function<void(const std::string&)> g_sliceSeam;
}  // namespace

void SetLoadSeamForTests(std::function<void(const std::string& table)> seam) {
  std::lock_guard lk(g_loadSeamMu);
  g_loadSeam = std::move(seam);
}

void SetSliceSeamForTests(std::function<void(const std::string& table)> seam) {
  std::lock_guard lk(g_loadSeamMu);
  g_sliceSeam = std::move(seam);
}

Outcome<std::unique_ptr<SqlDb>> Database::TakeLoadConn() {
  {
    std::lock_guard lk(loadConnMu_);
    if (!loadConns_.empty()) {
      auto conn = std::move(loadConns_.back());
      loadConns_.pop_back();
      return {std::move(conn), {}};
    }
  }
  auto conn = std::make_unique<SqlDb>();
  if (Error e = conn->Open(path_)) return {nullptr, e};
  // It only reads, each page once: a small cache.
  if (Error e = conn->Exec("PRAGMA busy_timeout=5000; PRAGMA cache_size=-8192; PRAGMA query_only=1"))
    return {nullptr, e};
  return {std::move(conn), {}};
}

void Database::GiveLoadConn(std::unique_ptr<SqlDb> conn) {
  // The table's pages, read once, would otherwise stay in the connection's
  // cache beside the documents made of them.
  conn->ReleaseMemory();
  std::lock_guard lk(loadConnMu_);
  if (loadConns_.size() < 4) loadConns_.push_back(std::move(conn));
}

bool Database::WriterAwaitsLoad(const std::string& coll) const {
  CollPtr c = Lookup(coll);
  return c && c->writerWaits_.load(std::memory_order_relaxed);
}

void Database::AwaitLoad(Coll& c) {
  std::unique_lock lk(loadMu_);
  if (!c.loading_) return;
  c.writerWaits_.store(true, std::memory_order_relaxed);
  loadCv_.wait(lk, [&] { return !c.loading_; });
  c.writerWaits_.store(false, std::memory_order_relaxed);
}

Outcome<StatePtr> Database::LoadAside(const std::string& coll, bool& retry) {
  const auto started = std::chrono::steady_clock::now();
  auto conn = TakeLoadConn();
  if (conn.err) return {nullptr, conn.err};
  SqlDb& db = *conn.value;
  CollPtr c;
  CodecPtr codec;
  bool reload = false;
  {
    std::unique_lock wl(writer_mu_);
    // The catalog changes, and collections are loaded and unloaded, only
    // under this lock (and by the loads begun under it): the collection
    // found now has its table.
    c = Lookup(coll);
    if (!c || c->loaded()) {
      retry = c != nullptr;
      wl.unlock();
      GiveLoadConn(std::move(conn.value));
      return {nullptr, {}};
    }
    {
      std::unique_lock lk(loadMu_);
      if (c->loading_) {
        // Another reader loads it: this one waits for that load, not for
        // the writer.
        wl.unlock();
        loadCv_.wait(lk, [&] { return !c->loading_; });
        lk.unlock();
        retry = true;
        GiveLoadConn(std::move(conn.value));
        return {nullptr, {}};
      }
    }
    auto cd = CodecOf(c->table());
    Error err = cd.err;
    // The snapshot: no batch runs while this lock is held, so the file is
    // as the last batch committed it; no write to c comes after it until
    // the load is done (the writer waits for it, see AwaitLoad).
    if (!err) err = db.Exec("BEGIN");
    if (!err) {
      SqlStmt probe(db, "SELECT count(*) FROM sqlite_master");
      if (!probe.Step(err) && !err) err = db.Fail("begin a load");
    }
    if (err) {
      wl.unlock();
      (void)db.Exec("ROLLBACK");
      GiveLoadConn(std::move(conn.value));
      return {nullptr, err};
    }
    codec = cd.value;
    reload = c->unloaded_;
    std::lock_guard lk(loadMu_);
    c->loading_ = true;
  }
  {
    std::function<void(const std::string&)> seam;
    {
      std::lock_guard lk(g_loadSeamMu);
      seam = g_loadSeam;
    }
    if (seam) seam(c->table());
  }
  Work w;
  Error err;
  {
    SqlStmt st(db, "SELECT seq, doc FROM " + QuoteIdent(c->table()) + " ORDER BY seq");
    err = ReadRows(*c, st, *codec, 0, false, w);
  }
  (void)db.Exec("COMMIT");
  GiveLoadConn(std::move(conn.value));
  StatePtr s;
  if (!err) {
    // Published only while the catalog names it: a collection dropped or
    // replaced meanwhile (its charge let go with the catalog, see Publish)
    // gives this reader its documents as they were before.
    s = std::make_shared<const CollState>(std::move(w.st));
    std::shared_lock mk(meta_mu_);
    const bool listed =
        std::any_of(colls_.begin(), colls_.end(), [&](const auto& e) { return e.second == c; });
    if (listed) {
      std::lock_guard lk(c->mu_);
      c->state_ = s;
      c->ids_ = IdIndex();
      c->idsWhole_ = false;  // filed when first needed (see EnsureIds)
      c->loaded_.store(true, std::memory_order_release);
      Charge(*c, s.get());
    }
  }
  {
    std::lock_guard lk(loadMu_);
    c->loading_ = false;
  }
  loadCv_.notify_all();
  if (err) return {nullptr, err};
  c->Touch();
  if (reload) {
    g_reloads.fetch_add(1, std::memory_order_relaxed);
    g_reloadNanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count(),
                            std::memory_order_relaxed);
  }
  // Past the budget the others give way now, when the writer is free (else
  // after its batch, see Submit).
  std::vector<StatePtr> freed;
  {
    std::unique_lock wl(writer_mu_, std::try_to_lock);
    if (wl.owns_lock()) TrimAllLocked(c.get(), freed);
  }
  Release(freed);
  return {s, {}};
}

Outcome<std::int64_t> Database::CountAll(const std::string& coll) {
  {
    CollPtr c = Lookup(coll);
    if (!c) return {0, {}};
    if (StatePtr s = c->State()) return {std::int64_t(s->count), {}};
    const std::int64_t n = c->unloadedCount_.load(std::memory_order_relaxed);
    if (n >= 0) return {n, {}};
  }
  // Not loaded since the database was opened: the table holds the committed
  // documents (a row each, or packs of them).
  std::lock_guard lk(writer_mu_);
  CollPtr c = Lookup(coll);
  if (!c) return {0, {}};
  if (StatePtr s = c->State()) return {std::int64_t(s->count), {}};
  if (c->fileCount_ >= 0) return {c->fileCount_, {}};
  SqlStmt st(sql_, "SELECT coalesce(sum(docs(doc)), 0) FROM " + QuoteIdent(c->table()));
  Error err;
  if (!st.Step(err)) return {0, err ? err : sql_.Fail("count")};
  return {st.Int(0), {}};
}

void Database::Charge(Coll& c, const CollState* s) {
  const std::int64_t now = s ? Estimate(*s) : 0;
  MoveResident(now - c.charged_.exchange(now, std::memory_order_relaxed));
}

void Database::ChargeKept(Coll& c) {
  const std::int64_t now = std::int64_t(c.ids_.MemoryBytes());
  MoveResident(now - c.charged_.exchange(now, std::memory_order_relaxed));
}

void Database::TrimLocked(const Coll* keep, std::vector<StatePtr>& freed) {
  if (!OverBudget()) return;
  std::vector<std::pair<std::uint64_t, CollPtr>> loaded;
  {
    std::shared_lock lk(meta_mu_);
    for (const auto& [n, c] : colls_)
      if (c.get() != keep && c->charged_.load(std::memory_order_relaxed) > 0 && c->loaded())
        loaded.emplace_back(c->lastUse_.load(std::memory_order_relaxed), c);
  }
  std::sort(loaded.begin(), loaded.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Held collections stay past the budget; the ceiling takes them last.
  for (auto& [use, c] : loaded) {
    if (!OverBudget()) return;
    if (!c->Held()) UnloadLocked(*c, freed);
  }
  for (auto& [use, c] : loaded) {
    if (!OverCeiling()) return;
    if (c->loaded()) UnloadLocked(*c, freed);
  }
}

bool Database::UnloadLocked(Coll& c, std::vector<StatePtr>& freed) {
  std::lock_guard lk(c.mu_);
  // A reader holding the current state would keep its documents alive, and
  // a reload beside them would hold them twice.
  if (!c.state_ || c.state_.use_count() > 1) return false;
  if (!c.idsWhole_) {
    // Appends to it go on without loading it again, by the "_id" index it
    // keeps (see Batch::AppendTo): filed now, as its load would have.
    c.ids_ = IdsOf(*c.state_);
    c.idsWhole_ = true;
  }
  c.unloadedCount_.store(std::int64_t(c.state_->count), std::memory_order_relaxed);
  c.unloadedNextSeq_ = c.state_->nextSeq;
  c.unloadedDataBytes_ = c.state_->dataBytes;
  c.unloadedBytes_.store(Estimate(*c.state_) + std::int64_t(c.ids_.MemoryBytes()),
                         std::memory_order_relaxed);
  // What older states hold of it stays charged until they let it go.
  TheLeftovers().Take(*c.state_);
  freed.push_back(std::move(c.state_));
  {
    // Its query indexes point into the documents let go.
    std::lock_guard qk(c.queryMu_);
    c.queryState_.reset();
    c.queryIndexes_.clear();
  }
  // The "_id" index stays, so that appends need not load it again.
  c.idsKept_ = true;
  c.loaded_.store(false, std::memory_order_release);
  c.unloaded_ = true;
  ChargeKept(c);
  g_unloads.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::size_t Database::Unload(const std::vector<std::string>& colls) {
  std::vector<StatePtr> freed;
  std::size_t n = 0;
  {
    std::lock_guard lk(writer_mu_);
    for (const std::string& name : colls) {
      CollPtr c = Lookup(name);
      if (c && c->loaded() && UnloadLocked(*c, freed)) ++n;
    }
  }
  Release(freed);
  return n;
}

std::size_t Unload(const std::string& database, const std::vector<std::string>& colls) {
  std::size_t n = 0;
  for (const auto& d : Named(database)) n += d->Unload(colls);
  return n;
}

void Database::ForgetKeptIds(Coll& c) {
  if (c.loaded() || !c.idsKept_) return;
  {
    // Being loaded: its "_id" index is about to be replaced whole.
    std::lock_guard lk(loadMu_);
    if (c.loading_) return;
  }
  std::lock_guard lk(c.mu_);
  // Its figures as they stand (every write to it so far is in the table)
  // count it from now on; AppendsUnloaded and AppendTo then see a collection
  // that must be loaded before it is written.
  c.fileCount_ = c.unloadedCount_.load(std::memory_order_relaxed);
  c.fileDataBytes_ = c.unloadedDataBytes_;
  c.unloadedCount_.store(-1, std::memory_order_relaxed);
  c.idsKept_ = false;
  c.ids_ = IdIndex();
  ChargeKept(c);
}

std::size_t Database::UnloadAll() {
  std::vector<StatePtr> freed;
  std::size_t n = 0;
  {
    std::lock_guard lk(writer_mu_);
    std::vector<std::pair<std::string, CollPtr>> all;
    {
      std::shared_lock mk(meta_mu_);
      for (const auto& [name, c] : colls_) all.emplace_back(name, c);
    }
    for (const auto& [name, c] : all) {
      // What requests use stays: the first of them after the work would
      // otherwise read it back from the file (at a million raw records
      // seconds of one thread for each run, for no less resident memory).
      if (c->loaded() && c->UsedOutsideHolds()) continue;
      if (c->loaded() && UnloadLocked(*c, freed)) ++n;
      ForgetKeptIds(*c);
    }
    // What the connection cached for the work goes with it, and so do the
    // row encoders and dictionaries of the tables it wrote (read again from
    // the file at a table's next write).
    sql_.ReleaseMemory();
    ForgetCodecs("");
  }
  Release(freed);
  return n;
}

void UnloadAllAndHandBack(const std::string& database) {
  for (const auto& d : Named(database)) (void)d->UnloadAll();
  // The work's groupings are over too.
  engine::internal::ReleaseKeptTables();
  toolkit::ReturnFreePages();
}

Error Database::LoadLocked(Coll& c, std::int64_t below) {
  AwaitLoad(c);
  if (c.loaded()) return {};
  const auto started = std::chrono::steady_clock::now();
  auto codec = CodecOf(c.table());
  if (codec.err) return codec.err;
  Work w;
  {
    SqlStmt st(sql_, "SELECT seq, doc FROM " + QuoteIdent(c.table()) +
                         (below > 0 ? " WHERE seq < ?1" : "") + " ORDER BY seq");
    if (below > 0) st.Bind(1, below);
    if (Error e = ReadRows(c, st, *codec.value, below, true, w)) return e;
  }
  // The table's pages, read once, would otherwise stay in the connection's
  // cache beside the documents made of them.
  sql_.ReleaseMemory();
  {
    std::lock_guard lk(c.mu_);
    c.state_ = std::make_shared<const CollState>(std::move(w.st));
    c.ids_ = IdIndex();
    c.idsWhole_ = false;  // filed when first needed (see EnsureIds)
    c.idsKept_ = false;
    c.loaded_.store(true, std::memory_order_release);
    Charge(c, c.state_.get());
  }
  c.Touch();
  if (c.unloaded_) {
    g_reloads.fetch_add(1, std::memory_order_relaxed);
    g_reloadNanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count(),
                            std::memory_order_relaxed);
  }
  return {};
}

Error Database::ReadRows(Coll& c, SqlStmt& st, const RowCodec& rowCodec, std::int64_t below,
                         bool writerHeld, Work& w) {
  // Rows are read in order and decoded a slice at a time on several threads.
  constexpr std::size_t kSlice = 4096;
  struct Row {
    std::int64_t seq;
    std::size_t at, len;  // the blob in buf
    std::size_t docLen;  // the document's size (set as it is decoded)
  };
  std::vector<Row> rows;
  std::vector<std::uint8_t> buf;
  std::vector<Outcome<DocPtr>> docs;
  // What this load has read so far, and what it is yet to read (a
  // collection read back whole: what it held when unloaded), in the store's
  // account until it ends.
  struct ReadingBack {
    std::int64_t counted = 0, expected = 0, ahead = 0;
    explicit ReadingBack(std::int64_t bytes) : expected(bytes), ahead(bytes) {
      g_readingAhead.fetch_add(ahead, std::memory_order_relaxed);
    }
    void Now(std::int64_t bytes) {
      g_readingBack.fetch_add(bytes - counted, std::memory_order_relaxed);
      counted = bytes;
      const std::int64_t rest = std::max<std::int64_t>(0, expected - bytes);
      g_readingAhead.fetch_add(rest - ahead, std::memory_order_relaxed);
      ahead = rest;
    }
    ~ReadingBack() {
      g_readingBack.fetch_sub(counted, std::memory_order_relaxed);
      g_readingAhead.fetch_sub(ahead, std::memory_order_relaxed);
    }
  } readingBack(below > 0 ? 0 : c.unloadedBytes_.load(std::memory_order_relaxed));
  std::vector<StatePtr> freed;
  // Past the budget with what loads read, the cache gives way (least
  // recently used first, what is held or read by someone last): before
  // the first row and after each slice, as loads beside this one go on.
  // Never waits for a writer: a busy one trims its collections after its
  // batch (see Submit); the load goes on regardless, the ceiling alone
  // refusing it.
  auto giveWay = [&] {
    if (!OverBudget()) return;
    {
      std::unique_lock wl(writer_mu_, std::defer_lock);
      if (writerHeld || wl.try_lock())
        TrimAllLocked(&c, freed);
      else
        TrimOthers(freed);
    }
    Release(freed);
  };
  giveWay();
  // The documents read so far must fit under the process's memory ceiling,
  // the other collections giving way first; else the load is given up.
  auto roomFor = [&]() -> Error {
    giveWay();
    const std::int64_t ceiling = toolkit::MemoryCeiling();
    if (ceiling <= 0) return {};
    // The documents read so far are resident but not charged yet: they are
    // part of what the resident memory holds beyond the charged total.
    auto need = [&] {
      return std::max(Estimate(w.st), toolkit::UnchargedBytes());
    };
    if (toolkit::MemoryUses().total + need() <= ceiling) return {};
    g_wanted.store(need(), std::memory_order_relaxed);
    {
      // A load outside the writer lock takes it for the trim, unless the
      // writer waits for this very load (it then goes without).
      std::unique_lock wl(writer_mu_, std::defer_lock);
      if (!writerHeld) {
        while (!wl.try_lock() && !c.writerWaits_.load(std::memory_order_relaxed))
          std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (writerHeld || wl.owns_lock()) TrimAllLocked(&c, freed);
    }
    g_wanted.store(0, std::memory_order_relaxed);
    Release(freed);
    // Refused only on the allocator's figure read now: one kept from before
    // the trim (or from another request's work, since let go) still counts
    // memory that is free.
    const std::int64_t needNow = std::max(Estimate(w.st), toolkit::UnchargedBytesNow());
    if (toolkit::MemoryUses().total + needNow <= ceiling) return {};
    // Where the memory went, for whoever reads the server's log.
    std::fprintf(stderr, "memory ceiling: loading table %s refused at %lld KB; %s\n",
                 c.table().c_str(), static_cast<long long>(needNow >> 10),
                 toolkit::MemoryUsesText().c_str());
    return Error::New(std::string(toolkit::kOverCeilingText));
  };
  auto flush = [&]() -> Error {
    docs.assign(rows.size(), {});
    Split(rows.size(), HelperThreads(), kPerThread, [&](std::size_t a, std::size_t b) {
      thread_local std::vector<std::uint8_t> plain;
      for (std::size_t i = a; i < b; ++i) {
        const std::uint8_t* p = buf.data() + rows[i].at;
        std::size_t len = rows[i].len;
        if (Error e = rowCodec.Decode(p, len, plain, p, len)) {
          docs[i] = {nullptr, e};
          continue;
        }
        rows[i].docLen = len;
        docs[i] = engine::DocFromBson(p, len);
      }
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (docs[i].err)
        return Error::New("storage error: table " + c.table() + " row " +
                          std::to_string(rows[i].seq) + ": " + docs[i].err.Text());
      w.Append(docs[i].value, rows[i].seq);
      w.st.dataBytes += std::int64_t(rows[i].docLen);
      w.st.nextSeq = rows[i].seq + 1;
    }
    rows.clear();
    buf.clear();
    docs.clear();
    readingBack.Now(Estimate(w.st));
    {
      std::function<void(const std::string&)> seam;
      {
        std::lock_guard lk(g_loadSeamMu);
        seam = g_sliceSeam;
      }
      if (seam) seam(c.table());
    }
    return roomFor();
  };
  Error err;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
  while (st.Step(err)) {
    std::size_t n = 0;
    const std::uint8_t* p = st.Blob(1, n);
    const std::int64_t seq = st.Int(0);
    if (Error e = RowForms(p, n, forms))
      return Error::New("storage error: table " + c.table() + " row " + std::to_string(seq) + ": " + e.Text());
    // A pack's documents are rows seq, seq + 1, ... A pack is written
    // whole, so one that begins below `below` ends below it; they are held
    // to it all the same.
    const std::size_t at = buf.size();
    buf.insert(buf.end(), p, p + n);
    for (std::size_t i = 0; i < forms.size(); ++i) {
      if (below > 0 && seq + std::int64_t(i) >= below) break;
      rows.push_back(Row{seq + std::int64_t(i), at + std::size_t(forms[i].first - p), forms[i].second, 0});
    }
    if (rows.size() >= kSlice)
      if (Error e = flush()) return e;
  }
  if (err) return err;
  if (Error e = flush()) return e;
  return {};
}

Database::Stmts* Database::StmtsFor(const std::string& table) {
  auto it = stmts_.find(table);
  if (it != stmts_.end()) return it->second.get();
  std::string t = QuoteIdent(table);
  auto s = std::make_unique<Stmts>();
  s->ins = SqlStmt(sql_, "INSERT INTO " + t + "(seq, id, doc) VALUES(?1, ?2, ?3)");
  s->upd = SqlStmt(sql_, "UPDATE " + t + " SET doc = ?2 WHERE seq = ?1 AND NOT ispack(doc)");
  s->del = SqlStmt(sql_, "DELETE FROM " + t + " WHERE seq = ?1 AND NOT ispack(doc)");
  if (!s->ins.ok() || !s->upd.ok() || !s->del.ok()) return nullptr;
  return stmts_.emplace(table, std::move(s)).first->second.get();
}

void Database::ForgetStmts(const std::string& table) { stmts_.erase(table); }

template <typename RowAt>
Error Database::InsertRows(const std::string& table, Stmts& s, std::int64_t seq, std::size_t n,
                           const RowAt& row, std::size_t& written, bool asStored) {
  written = 0;
  auto docAt = [&](std::size_t k) {
    const RowBytes r = row(k);
    return std::make_pair(static_cast<const std::uint8_t*>(r.doc), r.docSize);
  };
  Outcome<RowCodec::Encoder> enc;
  if (!asStored) enc = EncoderFor(table, n, docAt);
  if (enc.err) return enc.err;
  // Rows made ahead with the table's codec are bound as they are; the
  // stored forms of the others are made on several threads before the rows
  // are written.
  const RowCodec* codec = enc.value.compresses() ? enc.value.codec() : nullptr;
  auto ahead = [codec](const RowBytes& r) { return codec && r.codec == codec && r.row; };
  std::vector<std::vector<std::uint8_t>> stored;
  if (!asStored && codec) {
    bool all = true;
    for (std::size_t k = 0; k < n && all; ++k) all = ahead(row(k));
    if (!all) {
      stored.resize(n);
      Split(n, HelperThreads(), kPerThread, [&](std::size_t a, std::size_t b) {
        for (std::size_t k = a; k < b; ++k) {
          const RowBytes r = row(k);
          if (!ahead(r)) enc.value.Encode(static_cast<const std::uint8_t*>(r.doc), r.docSize, stored[k]);
        }
      });
    }
  }
  auto formAt = [&](std::size_t k) -> std::pair<const std::uint8_t*, std::size_t> {
    const RowBytes r = row(k);
    if (!asStored && ahead(r)) return {static_cast<const std::uint8_t*>(r.row), r.rowSize};
    if (!stored.empty()) return {stored[k].data(), stored[k].size()};
    return {static_cast<const std::uint8_t*>(r.doc), r.docSize};
  };
  // Documents in order, as many to a pack as fit; one that would fill a
  // pack by itself has a row of its own.
  thread_local std::vector<std::uint8_t> packed;
  while (written < n) {
    std::size_t count = 0, bytes = pack::HeaderSize(0);
    while (written + count < n && count < pack::kMostDocs) {
      const std::size_t len = formAt(written + count).second + pack::HeaderSize(1) - pack::HeaderSize(0);
      if (count > 0 && bytes + len > pack::kMostBytes) break;
      bytes += len;
      ++count;
      if (bytes >= pack::kMostBytes) break;
    }
    const std::uint8_t* p;
    std::size_t len;
    if (count == 1) {
      std::tie(p, len) = formAt(written);
    } else {
      pack::Make(count, [&](std::size_t i) { return formAt(written + i); }, packed);
      p = packed.data();
      len = packed.size();
    }
    s.ins.Bind(1, seq + std::int64_t(written)).BindBlob(2, nullptr, 0).BindBlob(3, p, len);
    if (Error e = s.ins.Run()) return e;
    written += count;
  }
  return {};
}

Outcome<bool> Database::RowHolding(const std::string& table, Stmts& s, std::int64_t seq, std::int64_t& first,
                                   std::vector<std::uint8_t>& row) {
  if (!s.holding.ok()) {
    s.holding = SqlStmt(sql_, "SELECT seq, doc FROM " + QuoteIdent(table) + " WHERE seq <= ?1 ORDER BY seq DESC LIMIT 1");
    if (!s.holding.ok()) return {false, s.holding.PrepareError()};
  }
  s.holding.Bind(1, seq);
  Error err;
  bool found = false;
  if (s.holding.Step(err)) {
    first = s.holding.Int(0);
    std::size_t n = 0;
    const std::uint8_t* p = s.holding.Blob(1, n);
    found = first == seq || (pack::Is(p, n) && seq - first < RowDocs(p, n));
    if (found) row.assign(p, p + n);
  }
  s.holding.Reset();
  if (err) return {false, err};
  return {found, {}};
}

Error Database::Unpack(const std::string& table, Stmts& s, std::int64_t seq, const std::uint8_t* form,
                       std::size_t n) {
  std::int64_t first = 0;
  std::vector<std::uint8_t> row;
  auto held = RowHolding(table, s, seq, first, row);
  if (held.err) return held.err;
  auto missing = [&] {
    return Error::New("storage error: table " + table + " has no row " + std::to_string(seq));
  };
  if (!held.value || !pack::Is(row.data(), row.size())) return missing();
  std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
  if (Error e = pack::Forms(row.data(), row.size(), forms))
    return Error::New("storage error: table " + table + " row " + std::to_string(first) + ": " + e.Text());
  if (!s.delRow.ok()) {
    s.delRow = SqlStmt(sql_, "DELETE FROM " + QuoteIdent(table) + " WHERE seq = ?1");
    if (!s.delRow.ok()) return s.delRow.PrepareError();
  }
  if (Error e = s.delRow.Bind(1, first).Run()) return e;
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const std::int64_t at = first + std::int64_t(i);
    auto [p, len] = forms[i];
    if (at == seq) {
      if (!form) continue;
      p = form;
      len = n;
    }
    if (Error e = s.ins.Bind(1, at).BindBlob(2, nullptr, 0).BindBlob(3, p, len).Run()) return e;
  }
  return {};
}

Outcome<CodecPtr> Database::CodecOf(const std::string& table) {
  auto it = codecs_.find(table);
  if (it != codecs_.end()) return {it->second, {}};
  std::vector<std::uint8_t> dict;
  {
    SqlStmt st(sql_, "SELECT dict FROM rowdicts WHERE tbl = ?1");
    st.Bind(1, table);
    Error err;
    if (st.Step(err)) {
      std::size_t n = 0;
      const std::uint8_t* p = st.Blob(0, n);
      dict.assign(p, p + n);
    }
    if (err) return {nullptr, err};
  }
  CodecPtr c = RowCodec::Make(std::move(dict));
  codecs_.emplace(table, c);
  return {c, {}};
}

Outcome<RowCodec::Encoder> Database::EncoderFor(
    const std::string& table, std::size_t n,
    const std::function<std::pair<const std::uint8_t*, std::size_t>(std::size_t)>& doc) {
  {
    std::lock_guard lk(encodersMu_);
    for (std::size_t i = encoders_.size(); i-- > 0;) {
      if (encoders_[i].first != table) continue;
      RowCodec::Encoder e = encoders_[i].second;
      if (i + 1 != encoders_.size()) {
        auto entry = std::move(encoders_[i]);
        encoders_.erase(encoders_.begin() + std::ptrdiff_t(i));
        encoders_.push_back(std::move(entry));
      }
      return {e, {}};
    }
  }
  auto codec = CodecOf(table);
  if (codec.err) return {{}, codec.err};
  CodecPtr c = codec.value;
  if (!c->compresses()) {
    std::vector<std::uint8_t> dict = DictionaryFrom(n, doc);
    if (dict.empty()) return {c->MakeEncoder(), {}};
    auto added = AddDictionary(table, std::move(dict));
    if (added.err) return {{}, added.err};
    c = added.value;
  }
  RowCodec::Encoder e = c->MakeEncoder();
  std::lock_guard lk(encodersMu_);
  if (encoders_.size() == kEncodersKept) encoders_.erase(encoders_.begin());
  encoders_.emplace_back(table, e);
  return {e, {}};
}

bool Database::AppendsUnloaded(const std::string& coll) const {
  CollPtr c = Lookup(coll);
  // Unloaded with its "_id" index kept: it knows its count (see UnloadLocked).
  return !c || (!c->loaded() && c->unloadedCount_.load(std::memory_order_relaxed) >= 0);
}

RowCodec::Encoder Database::ReadyEncoder(const std::string& coll) {
  CollPtr c = Lookup(coll);
  if (!c) return {};
  std::lock_guard lk(encodersMu_);
  for (const auto& [table, e] : encoders_)
    if (table == c->table()) return e;
  return {};
}

Outcome<CodecPtr> Database::AddDictionary(const std::string& table, std::vector<std::uint8_t> dict) {
  SqlStmt st(sql_, "INSERT INTO rowdicts(tbl, dict) VALUES(?1, ?2)");
  if (Error e = st.Bind(1, table).BindBlob(2, dict.data(), dict.size()).Run()) return {nullptr, e};
  CodecPtr c = RowCodec::Make(std::move(dict));
  codecs_[table] = c;
  return {c, {}};
}

Error Database::StoredForm(const std::string& table, const std::uint8_t*& doc, std::size_t& n,
                           std::vector<std::uint8_t>& buf, const PreparedDoc* made) {
  const std::uint8_t* p = doc;
  const std::size_t len = n;
  auto enc = EncoderFor(table, 1, [&](std::size_t) { return std::make_pair(p, len); });
  if (enc.err) return enc.err;
  if (!enc.value.compresses()) return {};
  if (made && made->rowCodec == enc.value.codec() && !made->row.empty()) {
    doc = made->row.data();
    n = made->row.size();
    return {};
  }
  enc.value.Encode(p, len, buf);
  doc = buf.data();
  n = buf.size();
  return {};
}

void Database::ForgetCodecs(const std::string& table) {
  std::lock_guard lk(encodersMu_);
  if (table.empty()) {
    codecs_.clear();
    encoders_.clear();
    return;
  }
  codecs_.erase(table);
  std::erase_if(encoders_, [&](const auto& e) { return e.first == table; });
}

Outcome<std::string> Database::NewTable() {
  std::int64_t n = 1;
  {
    SqlStmt st(sql_, "SELECT value FROM meta WHERE key = 'next_table'");
    Error err;
    if (st.Step(err)) n = st.Int(0);
    if (err) return {"", err};
  }
  SqlStmt up(sql_, "INSERT OR REPLACE INTO meta(key, value) VALUES('next_table', ?1)");
  if (Error e = up.Bind(1, n + 1).Run()) return {"", e};
  std::string table = "c_" + std::to_string(n);
  if (Error e = sql_.Exec("CREATE TABLE " + QuoteIdent(table) +
                          " (seq INTEGER PRIMARY KEY, id BLOB NOT NULL, doc BLOB NOT NULL)"))
    return {"", e};
  return {table, {}};
}

Error Database::PutFigures(const std::string& table, std::int64_t docs, std::int64_t bytes) {
  if (!putFigures_.ok()) {
    putFigures_ = SqlStmt(sql_, "INSERT OR REPLACE INTO figures(tbl, docs, bytes) VALUES(?1, ?2, ?3)");
    if (!putFigures_.ok()) return putFigures_.PrepareError();
  }
  return putFigures_.Bind(1, table).Bind(2, docs).Bind(3, bytes).Run();
}

Error Database::WriteIndexes(const std::string& table, const std::vector<IndexDef>& idx) {
  SqlStmt del(sql_, "DELETE FROM indexes WHERE tbl = ?1");
  if (Error e = del.Bind(1, table).Run()) return e;
  SqlStmt ins(sql_, "INSERT INTO indexes(tbl, ord, def) VALUES(?1, ?2, ?3)");
  for (std::size_t i = 0; i < idx.size(); ++i) {
    std::vector<std::uint8_t> b;
    if (Error e = EncodeIndex(idx[i], b)) return e;
    ins.Bind(1, table).Bind(2, std::int64_t(i)).BindBlob(3, b.data(), b.size());
    if (Error e = ins.Run()) return e;
  }
  return {};
}

std::uint32_t Database::Await(const Request& r) {
  for (;;) {
    const std::uint32_t seen = answered_.load();
    const std::uint32_t st = r.state.load();
    if (st != kWaiting) return st;
    // The leader stores the state before it bumps the word: a state stored
    // after the look above comes with a word that differs from seen.
    answered_.wait(seen);
  }
}

Error Database::Submit(bool meta, const std::function<Error(Batch&)>& fn, Coming* coming) {
  Request r;
  r.fn = &fn;
  r.meta = meta;
  r.announced = coming != nullptr;
  std::unique_lock lk(qmu_);
  queue_.push_back(&r);
  // Queued before withdrawn: a leader that sees it no longer coming finds it
  // in the queue.
  if (coming) coming->Withdraw();
  bool lead = false;
  if (!leaderActive_) {
    leaderActive_ = true;
    lead = true;
  }
  if (!lead) {
    lk.unlock();
    const std::uint32_t st = Await(r);  // answered, or made the next leader
    if (st == kDone) return r.result;
    lk.lock();
  }

  // This thread leads: it runs batches (requests that arrive while one runs
  // join it until its commit) and answers them, for as long as requests
  // keep coming, up to kLeadFor or a batch of meta requests (it waits for
  // their sync); then it passes the lead on. Under a steady stream of writes
  // the next batch starts at once, without waiting for another thread to
  // wake.
  const auto leadUntil = std::chrono::steady_clock::now() + kLeadFor;
  // The queue and the batch trade buffers, so that neither grows anew for
  // each batch (the queue's under its lock).
  std::vector<Request*> reqs;
  for (;;) {
    reqs.clear();
    reqs.swap(queue_);
    lk.unlock();
    std::vector<StatePtr> freed;  // unloaded states, freed once answered
    bool sync;
    {
      std::lock_guard w(writer_mu_);
      sync = RunBatch(reqs, &r);
      TrimAllLocked(nullptr, freed);
    }
    lk.lock();
    Request* next = nullptr;
    bool more = false;
    if (queue_.empty()) {
      leaderActive_ = false;
    } else if (sync || std::chrono::steady_clock::now() >= leadUntil) {
      next = queue_.front();
    } else {
      more = true;
    }
    lk.unlock();
    if (sync) {
      // The requests that need no sync have their answers, and the next
      // leader writes, while this one waits for the disk; then the meta
      // requests have theirs (below). A change the disk may not hold is not
      // reported done; it stays committed (the file holds it as long as the
      // system runs).
      const auto rest = std::stable_partition(reqs.begin(), reqs.end(), [](Request* q) { return q->meta; });
      for (auto it = rest; it != reqs.end(); ++it)
        if (*it != &r) (*it)->state.store(kDone);
      reqs.erase(rest, reqs.end());
      if (next) next->state.store(kLead);
      next = nullptr;
      answered_.fetch_add(1);
      answered_.notify_all();
      if (Error e = SyncLog())
        for (Request* q : reqs)
          if (!q->result) q->result = e;
    }
    // Answered owners may return and free their requests at once: touch
    // none after its state is stored. The next leader's request waits in
    // the queue until it takes the lead.
    for (Request* q : reqs)
      if (q != &r) q->state.store(kDone);
    if (next) next->state.store(kLead);
    answered_.fetch_add(1);
    answered_.notify_all();
    Release(freed);
    if (!more) return r.result;
    lk.lock();
  }
}

Error Database::SyncLog() {
  if (logSync_) return logSync_();
  // The log keeps its file while the database is open (see WritebackLoop).
  const int fd = ::open((path_ + "-wal").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::New("storage error: sync the log of " + path_ + ": " + std::strerror(errno));
  const int rc = ::fdatasync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return Error::New("storage error: sync the log of " + path_ + ": " + std::strerror(err));
  return {};
}

bool Database::RunBatch(std::vector<Request*>& reqs, const Request* self) {
  bool meta = std::any_of(reqs.begin(), reqs.end(), [](Request* r) { return r->meta; });
  bool committed = false;
  if (!begin_.ok()) {
    begin_ = SqlStmt(sql_, "BEGIN IMMEDIATE");
    commit_ = SqlStmt(sql_, "COMMIT");
  }
  Error e = begin_.Run();
  if (e) {
    for (Request* r : reqs) r->result = e;
  } else {
    Batch b(*this);
    // Set once the batch first waits for announced requests.
    std::optional<std::chrono::steady_clock::time_point> holdUntil;
    // Announced requests of other threads in this batch.
    std::size_t announced = 0;
    // The failure that ended the batch's transaction, if one did.
    Error lost;
    for (std::size_t i = 0;; ++i) {
      if (i == reqs.size() && Join(reqs, meta) == 0) {
        // Nothing queued. Writers preparing requests they announced get a
        // moment to queue them and join this commit, and so do as many as
        // the last batch answered (they are likely to come again, but may
        // not have woken yet); the wait ends as soon as one is queued, or
        // none is announced or expected any more.
        bool joined = false;
        for (int seen; !joined && reqs.size() < kBatchRequests &&
                       ((seen = coming_.load(std::memory_order_acquire)) > 0 ||
                        announced < expectAnnounced_);) {
          const auto now = std::chrono::steady_clock::now();
          if (!holdUntil)
            holdUntil = now + std::chrono::microseconds(holdFor_.load(std::memory_order_relaxed));
          if (now >= *holdUntil) break;
          // Yielding, not spinning: on a busy machine the writers waited
          // for may need this processor to finish preparing.
          for (int spin = 0; spin < 4 && coming_.load(std::memory_order_acquire) == seen; ++spin)
            std::this_thread::yield();
          joined = Join(reqs, meta) != 0;
        }
        if (!joined) break;
      }
      Request* r = reqs[i];
      if (r->announced && r != self) ++announced;
      try {
        r->result = (*r->fn)(b);
      } catch (const std::exception& ex) {
        r->result = Error::New(std::string("internal error: ") + ex.what());
      }
      // A failure that took the whole transaction back (a full disk, a lack
      // of memory, an I/O error) leaves the connection without one, where
      // each later request would commit on its own: the batch fails as a
      // failed commit does, its requests not yet run with it.
      if (!sql_.InTransaction()) {
        lost = r->result ? r->result : Error::New("storage error: the batch's transaction was rolled back");
        break;
      }
    }
    Error c = lost;
    if (!c) c = b.WriteFigures();
    if (!c) c = commit_.Run();
    if (c) {
      sql_.Exec("ROLLBACK");
      // Statements may refer to tables the rollback removed, and
      // dictionaries may be gone with it.
      stmts_.clear();
      ForgetCodecs("");
      for (Request* r : reqs)
        if (!r->result) r->result = c;
    } else {
      Publish(b);
      committed = true;
      batches_.fetch_add(1, std::memory_order_relaxed);
      requests_.fetch_add(reqs.size(), std::memory_order_relaxed);
    }
    expectAnnounced_ = announced;
  }
  // A batch that began with no meta request took none (see Join).
  return committed && meta;
}

std::size_t Database::Join(std::vector<Request*>& reqs, bool meta) {
  // Requests that arrived meanwhile join this transaction, up to a bound, so
  // that a batch grows while writers keep coming without anyone waiting for
  // them; a meta request waits for a batch of its own kind (one whose
  // answers wait for the log's sync, see Submit).
  std::lock_guard lk(qmu_);
  std::size_t take = 0;
  while (take < queue_.size() && reqs.size() + take < kBatchRequests &&
         (meta || !queue_[take]->meta))
    ++take;
  reqs.insert(reqs.end(), queue_.begin(), queue_.begin() + std::ptrdiff_t(take));
  queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(take));
  return take;
}

void Database::Publish(Batch& b) {
  // States first: a collection becomes visible by name only with its data.
  for (auto& [raw, entry] : b.works_) {
    Coll& c = *entry.first;
    Work& w = *entry.second;
    std::lock_guard lk(c.mu_);
    c.contents_ = std::make_shared<const char>(0);
    if (w.tail) {
      // Stays unloaded: its rows are in the table, their "_id" hashes here.
      c.unloadedCount_.store(std::int64_t(w.st.count), std::memory_order_relaxed);
      c.unloadedNextSeq_ = w.st.nextSeq;
      c.unloadedDataBytes_ = w.st.dataBytes;
      c.ids_.InsertAll(w.addedIds);
      ChargeKept(c);
      continue;
    }
    c.state_ = std::make_shared<const CollState>(std::move(w.st));
    Charge(c, c.state_.get());
    if (w.clearedIds) {
      c.ids_.Clear();
      c.idsWhole_ = true;  // the batch's own rows are all there are
    }
    // Rows not filed yet are filed from the state when first needed.
    if (!c.idsWhole_) continue;
    for (const auto& [h, s] : w.removedIds) c.ids_.Erase(h, s);
    c.ids_.InsertAll(w.addedIds);
  }
  for (auto& [raw, entry] : b.indexChanges_) {
    std::lock_guard lk(entry.first->mu_);
    entry.first->indexes_ = std::move(entry.second);
  }
  if (b.catalog_) {
    // Collections leave the resident total with the catalog (readers may
    // still hold their states a while); those that join it (a $out's new
    // collection) enter it.
    std::set<const Coll*> before, after;
    {
      std::unique_lock lk(meta_mu_);
      for (const auto& [n, c] : colls_) before.insert(c.get());
      for (const auto& [n, c] : *b.catalog_) after.insert(c.get());
      for (const auto& [n, c] : colls_)
        if (!after.count(c.get())) Charge(*c, nullptr);
      for (const auto& [n, c] : *b.catalog_) {
        if (before.count(c.get())) continue;
        std::lock_guard clk(c->mu_);
        if (!c->state_ && c->idsKept_) {
          ChargeKept(*c);  // created unloaded (see Batch::AppendTo)
        } else {
          Charge(*c, c->state_.get());
        }
      }
      colls_ = std::move(*b.catalog_);
    }
    // Written and dropped in this batch.
    for (auto& [raw, entry] : b.works_)
      if (!after.count(raw)) Charge(*raw, nullptr);
  }
  if (!b.dropped_.empty()) {
    std::lock_guard lk(dropMu_);
    dropQueue_.insert(dropQueue_.end(), b.dropped_.begin(), b.dropped_.end());
    dropCv_.notify_one();
  }
}

std::string Database::DupKeyText(const std::string& coll, ValueView id) const {
  return "E11000 duplicate key error collection: " + name_ + "." + coll +
         " index: _id_ dup key: { : " + ShellText(id) + " }";
}

Error Database::ReplaceCollection(const std::string& coll, const std::vector<DocPtr>& docs) {
  const std::size_t n = docs.size();
  // Each document's "_id" key and its hash, on several threads. A part stops
  // at its first document without a usable "_id"; the first of those in
  // document order is kept.
  std::vector<std::string> keys(n);
  std::vector<std::uint64_t> hashes(n);
  std::mutex badMu;
  std::size_t firstBad = n;
  Error badErr;
  Split(n, HelperThreads() + 1, kKeysPerThread, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      ValueView id = docs[i]->Id();
      Error e = id.missing() ? Error::New("internal error: $out document without _id") : CheckId(id);
      if (e) {
        std::lock_guard lk(badMu);
        if (i < firstBad) {
          firstBad = i;
          badErr = e;
        }
        return;
      }
      keys[i] = IdKey(id);
      hashes[i] = IdHash(keys[i]);
    }
  });
  // Refused at the first "_id" an earlier document has, or else at the first
  // document without a usable one; nothing is written either way.
  {
    IdIndex ids;
    ids.Reserve(firstBad);
    for (std::size_t i = 0; i < firstBad; ++i) {
      const std::string& key = keys[i];
      if (ids.Find(hashes[i], [&](std::int64_t s) { return keys[std::size_t(s - 1)] == key; }))
        return Error::New(DupKeyText(coll, docs[i]->Id()));
      ids.Insert(hashes[i], std::int64_t(i + 1));
    }
    if (firstBad < n) return badErr;
  }
  OutWriter out(shared_from_this(), coll);
  std::vector<DocPtr> slice;
  for (std::size_t from = 0; from < n; from += engine::kOutSlice) {
    slice.assign(docs.begin() + std::ptrdiff_t(from),
                 docs.begin() + std::ptrdiff_t(std::min(n, from + engine::kOutSlice)));
    if (Error e = out.Take(slice)) return e;
  }
  return out.Commit();
}

OutWriter::OutWriter(std::shared_ptr<Database> db, std::string coll)
    : db_(std::move(db)), coll_(std::move(coll)) {
  // One maker (each slice's rows made on several threads, the dictionary
  // from the first slice before any other is made). The slices made while
  // one is written share the next write (one transaction).
  loop_ = std::make_unique<WriteAhead>(
      WriteAhead::Options{1, kAhead, kAhead, false, true},
      [this](std::size_t k) { return Make(slots_[k % kAhead]); },
      [this](std::size_t first, std::size_t count) -> Error {
        return db_->Submit(false, [&](Batch&) -> Error {
          for (std::size_t k = first; k < first + count; ++k) {
            Slot& s = slots_[k % kAhead];
            if (s.n == 0) continue;
            Database::Stmts* st = db_->StmtsFor(table_);
            if (!st) return db_->sql_.Fail("prepare");
            std::size_t written;
            if (Error e = db_->InsertRows(
                    table_, *st, s.seq, s.n,
                    [&](std::size_t r) { return RowBytes{s.rows[r].data(), s.rows[r].size()}; }, written, true))
              return e;
          }
          return {};
        });
      });
}

OutWriter::~OutWriter() {
  (void)loop_->Finish();
  if (!committed_ && !table_.empty()) {
    db_->Submit(true, [&](Batch& b) { return b.DropTable(table_); });
  }
}

Error OutWriter::Take(std::vector<DocPtr>& docs) {
  if (failed_) return failed_;
  const std::size_t n = docs.size();
  if (!refused_) {
    for (std::size_t i = 0; i < n && !refused_; ++i) {
      ValueView id = docs[i]->Id();
      refused_ = id.missing() ? Error::New("internal error: $out document without _id") : CheckId(id);
    }
  }
  const bool took = loop_->Add([&](std::size_t k) {
    Slot& s = slots_[k % kAhead];
    s.docs.swap(docs);  // what is written is their rows
    s.n = n;
    s.seq = std::int64_t(taken_) + 1;
    taken_ += n;
  });
  docs.clear();
  if (!took) failed_ = loop_->Drain();
  return failed_;
}

Error OutWriter::Make(Slot& s) {
  const std::size_t n = s.n;
  std::vector<std::vector<std::uint8_t>>& rows = s.rows;
  if (rows.size() < n) rows.resize(n);
  SplitKept(n, HelperThreads() + 1, kPerThread, [&](std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) s.docs[i]->ToBson(rows[i]);
  });
  s.docs.clear();
  for (std::size_t i = 0; i < n; ++i) bytes_ += std::int64_t(rows[i].size());
  if (table_.empty()) {
    // The table and its dictionary, made from the first slice's documents.
    std::vector<std::uint8_t> dict = DictionaryFrom(
        n, [&](std::size_t i) { return std::make_pair(rows[i].data(), rows[i].size()); });
    if (Error e = db_->Submit(false, [&](Batch&) -> Error {
          auto t = db_->NewTable();
          if (t.err) return t.err;
          table_ = t.value;
          if (dict.empty()) return {};
          auto added = db_->AddDictionary(table_, std::move(dict));
          if (added.err) return added.err;
          enc_ = added.value->MakeEncoder();
          return {};
        })) {
      s.n = 0;  // nothing of it is written
      return e;
    }
  }
  if (enc_.compresses()) {
    SplitKept(n, HelperThreads(), kPerThread, [&](std::size_t a, std::size_t b) {
      thread_local std::vector<std::uint8_t> row;
      for (std::size_t i = a; i < b; ++i) {
        enc_.Encode(rows[i].data(), rows[i].size(), row);
        rows[i].swap(row);
      }
    });
  }
  return {};
}

Error OutWriter::Ids(std::size_t from, std::size_t to,
                     const std::function<void(std::size_t, ValueView)>& id) {
  if (Error e = loop_->Drain()) return e;
  if (to > taken_ || from > to) return Error::New("internal error: $out document not written");
  return db_->Submit(false, [&](Batch&) -> Error {
    auto codec = db_->CodecOf(table_);
    if (codec.err) return codec.err;
    // From the row that holds row from + 1 (a pack may begin before it).
    const std::int64_t lo = std::int64_t(from) + 1, hi = std::int64_t(to) + 1;
    SqlStmt st(db_->sql_, "SELECT seq, doc FROM " + QuoteIdent(table_) +
                              " WHERE seq >= coalesce((SELECT max(seq) FROM " + QuoteIdent(table_) +
                              " WHERE seq <= ?1), ?1) AND seq < ?2 ORDER BY seq");
    st.Bind(1, lo).Bind(2, hi);
    std::vector<std::uint8_t> plain;
    std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
    // Its "_id" element where it is, the rest of the row left as it is.
    auto one = [&](std::int64_t seq, const std::uint8_t* p, std::size_t len) -> Error {
      if (seq < lo || seq >= hi) return {};
      if (Error e = codec.value->Decode(p, len, plain, p, len)) return e;
      engine::BsonIter it(p, std::uint32_t(len));
      ValueView found;
      while (it.Next()) {
        if (it.key() == "_id") {
          found = it.value();
          break;
        }
      }
      if (!it.ok())
        return Error::New("storage error: table " + table_ + " row " + std::to_string(seq) + " is not a document");
      id(std::size_t(seq - 1), found);
      return {};
    };
    Error err;
    while (st.Step(err)) {
      std::size_t len = 0;
      const std::uint8_t* p = st.Blob(1, len);
      const std::int64_t seq = st.Int(0);
      if (Error e = RowForms(p, len, forms)) return e;
      for (std::size_t i = 0; i < forms.size(); ++i)
        if (Error e = one(seq + std::int64_t(i), forms[i].first, forms[i].second)) return e;
    }
    return err;
  });
}

Error OutWriter::Commit() {
  if (!failed_) failed_ = loop_->Finish();
  if (failed_) return failed_;
  if (refused_) return refused_;
  if (table_.empty()) {
    // No documents: an empty table.
    if (Error e = db_->Submit(false, [&](Batch&) -> Error {
          auto t = db_->NewTable();
          if (t.err) return t.err;
          table_ = t.value;
          return {};
        }))
      return e;
  }
  auto fresh = std::make_shared<Coll>(table_, std::vector<IndexDef>{}, false);
  fresh->fileCount_ = std::int64_t(taken_);
  fresh->fileDataBytes_ = bytes_;
  fresh->unloaded_ = true;  // its first load is counted with the reloads
  if (Error e = db_->Submit(true, [&](Batch& b) -> Error {
        if (Error e = b.Swap(coll_, fresh)) return e;
        return db_->PutFigures(table_, std::int64_t(taken_), bytes_);
      }))
    return e;
  committed_ = true;
  return {};
}

void Database::Account(std::string& out) {
  std::vector<std::pair<std::string, CollPtr>> all;
  {
    std::shared_lock lk(meta_mu_);
    for (const auto& [name, c] : colls_) all.emplace_back(name, c);
  }
  std::size_t encoders = 0, codecs = 0;
  std::int64_t dicts = 0;
  {
    std::lock_guard lk(writer_mu_);
    std::lock_guard ek(encodersMu_);
    encoders = encoders_.size();
    codecs = codecs_.size();
    for (const auto& [t, c] : codecs_) dicts += std::int64_t(c->dictionary().size());
  }
  auto mb = [](std::int64_t b) { return std::to_string((b + (1 << 19)) >> 20); };
  out += "store memory: database " + name_ + ": " + std::to_string(all.size()) + " collections, " +
         std::to_string(encoders) + " encoders kept, " + std::to_string(codecs) +
         " codecs (dictionaries " + mb(dicts) + " MB)\n";
  for (const auto& [name, c] : all) {
    std::int64_t docs = -1, est = 0, ids = 0, qix = 0;
    std::size_t nq = 0;
    {
      std::lock_guard lk(c->mu_);
      if (c->state_) {
        docs = std::int64_t(c->state_->count);
        est = Estimate(*c->state_);
      }
      ids = std::int64_t(c->ids_.MemoryBytes());
    }
    {
      std::lock_guard qk(c->queryMu_);
      nq = c->queryIndexes_.size();
      for (const auto& ix : c->queryIndexes_) qix += std::int64_t(ix->MemoryBytes());
    }
    if (docs < 0 && ids == 0 && nq == 0) continue;
    out += "store memory:   " + name + ": " +
           (docs >= 0 ? std::to_string(docs) + " docs, " : "unloaded, ") + mb(est) + " MB, ids " +
           mb(ids) + " MB, " + std::to_string(nq) + " query indexes " + mb(qix) + " MB" +
           (c->UsedOutsideHolds() ? ", used outside holds" : "") + "\n";
  }
}

std::string MemoryAccount() {
  std::vector<std::shared_ptr<Database>> all;
  {
    std::lock_guard lk(g_reg_mu);
    for (const auto& [path, weak] : g_reg)
      if (auto d = weak.lock()) all.push_back(std::move(d));
  }
  const MemoryFigures f = Memory();
  const AnswerMemo::Figures memo = Answers().Counts();
  const toolkit::AllocatorFigures heap = toolkit::ReadAllocator();
  auto mb = [](std::int64_t b) { return std::to_string((b + (1 << 19)) >> 20); };
  std::size_t kept = 0;
  {
    engine::internal::KeptTables& k = engine::internal::Kept();
    std::lock_guard lk(k.mu);
    kept = k.bytes;
  }
  std::string out =
      "store memory: resident " + mb(toolkit::ResidentBytes()) + " MB, heap in use " +
      mb(heap.inUse) + " MB, heap free " + mb(heap.free) +
      " MB; charged " + mb(f.resident) + " MB of " + mb(f.budget) + " MB (leftover " +
      mb(f.leftover) + " MB); text pool " + std::to_string(engine::internal::PooledTexts()) +
      " texts " + mb(std::int64_t(engine::internal::PooledTextBytes())) + " MB; memo " +
      std::to_string(memo.entries) + " answers " + mb(memo.bytes) + " MB; kept tables " +
      mb(std::int64_t(kept)) + " MB; being read back " + mb(f.readingBack) + " MB (" +
      mb(f.readingAhead) + " MB to come); " + toolkit::MemoryUsesText() + "; unloads " +
      std::to_string(f.unloads) + ", reloads " + std::to_string(f.reloads) + " in " +
      toolkit::FormatFloatFixed(f.reloadSeconds, 1) + " s, releases " + std::to_string(f.releases) +
      " in " + toolkit::FormatFloatFixed(f.releaseSeconds, 1) + " s\n";
  for (const auto& d : all) d->Account(out);
  return out;
}

Outcome<M> Database::Stats() {
  struct Row {
    CollPtr c;
    std::string table;
  };
  std::vector<Row> rows;
  {
    std::shared_lock lk(meta_mu_);
    for (const auto& [n, c] : colls_) rows.push_back({c, c->table()});
  }
  std::int64_t objects = 0, dataSize = 0, indexes = 0, indexSize = 0, storage = 0;
  std::lock_guard lk(writer_mu_);
  for (const Row& r : rows) {
    indexes += 1 + std::int64_t(r.c->Indexes().size());
    StatePtr s;
    {
      std::lock_guard clk(r.c->mu_);
      s = r.c->state_;
    }
    if (s) {
      objects += std::int64_t(s->count);
      dataSize += s->dataBytes;
    } else if (r.c->idsKept_ && r.c->unloadedCount_.load(std::memory_order_relaxed) >= 0) {
      // Unloaded under the memory budget, its figures kept (and kept up by
      // appends): no need to read every document from the file.
      objects += r.c->unloadedCount_.load(std::memory_order_relaxed);
      dataSize += r.c->unloadedDataBytes_;
    } else {
      // Never loaded since the file was opened: read from its table once (a
      // pass over every row of it), then kept until it is loaded.
      if (r.c->fileCount_ < 0) {
        SqlStmt st(sql_, "SELECT coalesce(sum(docs(doc)), 0), coalesce(sum(docsize(doc)), 0) FROM " +
                             QuoteIdent(r.table));
        Error err;
        if (st.Step(err)) {
          r.c->fileCount_ = st.Int(0);
          r.c->fileDataBytes_ = st.Int(1);
        }
        if (err) return {M(), err};
        // Kept in the file from now on (no batch runs while the writer lock
        // is held, so the table is as committed).
        if (Error e = PutFigures(r.table, r.c->fileCount_, r.c->fileDataBytes_)) return {M(), e};
      }
      objects += std::max<std::int64_t>(r.c->fileCount_, 0);
      dataSize += r.c->fileDataBytes_;
    }
  }
  {
    SqlStmt st(sql_,
               "SELECT (SELECT page_count FROM pragma_page_count()) -"
               " (SELECT freelist_count FROM pragma_freelist_count()),"
               " (SELECT page_size FROM pragma_page_size())");
    Error err;
    if (st.Step(err)) storage = st.Int(0) * st.Int(1);
    if (err) return {M(), err};
  }
  {
    // The pages of the "_id" indexes, where the storage can tell.
    SqlStmt st(sql_,
               "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE aggregate = TRUE AND name IN"
               " (SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name LIKE 'c\\_%'"
               " ESCAPE '\\')");
    Error err;
    if (st.ok() && st.Step(err)) indexSize = st.Int(0);
  }
  double avg = objects > 0 ? double(dataSize) / double(objects) : 0.0;
  M out{{"db", Value(name_)},
        {"collections", Value(std::int32_t(rows.size()))},
        {"objects", Value(objects)},
        {"avgObjSize", Value(avg)},
        {"dataSize", Value(dataSize)},
        {"storageSize", Value(std::max<std::int64_t>(0, storage - indexSize))},
        {"numExtents", Value(std::int32_t(0))},
        {"indexes", Value(std::int32_t(indexes))},
        {"indexSize", Value(indexSize)},
        {"ok", Value(1.0)}};
  return {out, {}};
}

}  // namespace docstore::embedded
