// Storage of $group: the groups' records in large blocks that never move,
// an index to them, and per-group state in chunks, so that a grouping into
// millions of groups neither allocates per group nor copies what it holds as
// it grows.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/internal.h"

namespace docstore::engine::internal {

// Memory for large tables of a grouping. From 2 MiB on it is asked to be
// backed by huge pages (one page fault per 2 MiB instead of 512), and such
// memory freed by a grouping is kept (up to kKeptTableBytes in all) for the
// next one: its pages are mapped already, so that the next grouping neither
// takes page faults nor waits for the kernel to clear pages again.
inline constexpr std::size_t kHugeTableBytes = std::size_t(2) << 20;
inline constexpr std::size_t kKeptTableBytes = std::size_t(64) << 20;

struct KeptTables {
  std::mutex mu;
  std::vector<std::pair<void*, std::size_t>> free;  // (memory, bytes)
  std::size_t bytes = 0;
};
inline KeptTables& Kept() {
  static KeptTables* k = new KeptTables();  // never destroyed: used until exit
  return *k;
}

// bytes rounded as TableAlloc rounds them.
inline std::size_t TableBytes(std::size_t bytes) {
  if (bytes < kHugeTableBytes) return bytes ? bytes : 1;
  return (bytes + kHugeTableBytes - 1) / kHugeTableBytes * kHugeTableBytes;
}

// Memory for bytes, given back with TableRelease(p, bytes); with huge false,
// large memory is left to plain pages (where asking for huge ones would
// make the first touch wait for the kernel to gather them).
inline void* TableAlloc(std::size_t bytes, bool huge = true) {
  const std::size_t size = TableBytes(bytes);
  void* p = nullptr;
  if (size >= kHugeTableBytes) {
    KeptTables& k = Kept();
    // Never waits for the lock (taken or, after a fork, left taken): the
    // store is then passed by.
    if (std::unique_lock<std::mutex> lock(k.mu, std::try_to_lock); lock.owns_lock()) {
      for (std::size_t i = k.free.size(); i-- > 0;) {
        if (k.free[i].second != size) continue;
        p = k.free[i].first;
        k.bytes -= size;
        k.free.erase(k.free.begin() + std::ptrdiff_t(i));
        return p;
      }
    }
    p = std::aligned_alloc(kHugeTableBytes, size);
    if (p && huge) madvise(p, size, MADV_HUGEPAGE);
  } else {
    p = std::malloc(size);
  }
  if (!p) throw std::bad_alloc();
  return p;
}
// keep false: never kept, and a large table's pages go back to the system
// at once (the allocator would keep them for the thread that made them,
// where the memory may be wanted elsewhere).
inline void TableRelease(void* p, std::size_t bytes, bool keep = true) {
  if (!p) return;
  const std::size_t size = TableBytes(bytes);
  if (keep && size >= kHugeTableBytes && size <= kKeptTableBytes) {
    KeptTables& k = Kept();
    std::unique_lock<std::mutex> lock(k.mu, std::try_to_lock);
    if (lock.owns_lock() && k.bytes + size <= kKeptTableBytes) {
      k.free.emplace_back(p, size);
      k.bytes += size;
      return;
    }
  }
  if (!keep && size >= kHugeTableBytes) madvise(p, size, MADV_DONTNEED);
  std::free(p);
}
// Gives the tables kept for the next grouping back to the system (once a
// piece of work that grouped much has ended, the next grouping may be far).
inline void ReleaseKeptTables() {
  KeptTables& k = Kept();
  std::vector<std::pair<void*, std::size_t>> free;
  {
    std::lock_guard<std::mutex> lock(k.mu);
    free.swap(k.free);
    k.bytes = 0;
  }
  for (const auto& [p, size] : free) {
    madvise(p, size, MADV_DONTNEED);
    std::free(p);
  }
}

// A deleter for memory from TableAlloc(bytes).
struct TableFree {
  std::size_t bytes = 0;
  bool keep = true;  // as TableRelease's
  void operator()(void* p) const { TableRelease(p, bytes, keep); }
};

// Bytes of blocks handed over by ByteBlocks::Share and not given back yet.
inline std::atomic<std::int64_t>& SharedTableBytes() {
  static std::atomic<std::int64_t> bytes{0};
  return bytes;
}

// Bytes handed out from blocks of at least kBlock bytes; they stay where
// they are until the owner goes. Blocks after the first are asked to be
// backed by huge pages: a large grouping then takes one page fault per
// block, not 512, while a small one (or one whose groups soon go elsewhere,
// see GroupStage::RouteWide) holds only the pages it wrote.
class ByteBlocks {
 public:
  static constexpr std::size_t kBlock = std::size_t(2) << 20;

  std::uint8_t* Alloc(std::size_t n) {
    handed_ += n;
    if (n > left_) {
      const std::size_t size = (n + kBlock - 1) / kBlock * kBlock;
      auto* p = static_cast<std::uint8_t*>(TableAlloc(size, huge_ && !blocks_.empty()));
      blocks_.emplace_back(p, TableFree{size});
      at_ = p;
      left_ = size;
    }
    std::uint8_t* p = at_;
    at_ += n;
    left_ -= n;
    return p;
  }
  // Blocks made from now on are not asked to be backed by huge pages.
  void PlainPages() { huge_ = false; }
  // Bytes handed out so far (those of blocks taken over too).
  std::size_t Handed() const { return handed_; }
  // A block handed over by Share: its bytes [at, at + bytes) and its owner.
  struct Shared {
    const std::uint8_t* at = nullptr;
    std::size_t bytes = 0;
    std::shared_ptr<const void> owner;
  };
  // Hands every block over to an owner of its own (by address), so that
  // each block lives while anything holds its owner and is then let go as
  // a table is (TableRelease, keep as there); nothing is left here.
  std::vector<Shared> Share(bool keep = true) {
    std::vector<Shared> out;
    out.reserve(blocks_.size());
    for (auto& b : blocks_) {
      const std::size_t size = b.get_deleter().bytes;
      std::uint8_t* p = b.release();
      SharedTableBytes().fetch_add(std::int64_t(size), std::memory_order_relaxed);
      out.push_back(Shared{p, size, std::shared_ptr<const void>(p, [size, keep](const void* q) {
                             SharedTableBytes().fetch_sub(std::int64_t(size),
                                                          std::memory_order_relaxed);
                             TableRelease(const_cast<void*>(q), size, keep);
                           })});
    }
    blocks_.clear();
    at_ = nullptr;
    left_ = 0;
    handed_ = 0;
    std::sort(out.begin(), out.end(), [](const Shared& a, const Shared& b) {
      return std::less<const std::uint8_t*>()(a.at, b.at);
    });
    return out;
  }
  // The owner (from Share) of the block holding p, among shared; nullptr
  // when none holds it.
  static const Shared* OwnerOf(const std::vector<Shared>& shared, const std::uint8_t* p) {
    auto it = std::upper_bound(shared.begin(), shared.end(), p,
                               [](const std::uint8_t* q, const Shared& s) {
                                 return std::less<const std::uint8_t*>()(q, s.at);
                               });
    if (it == shared.begin()) return nullptr;
    --it;
    return std::less<const std::uint8_t*>()(p, it->at + it->bytes) ? &*it : nullptr;
  }
  // Takes o's blocks over (what o handed out stays valid, now owned here).
  void Adopt(ByteBlocks& o) {
    handed_ += o.handed_;
    o.handed_ = 0;
    for (auto& b : o.blocks_) blocks_.push_back(std::move(b));
    o.blocks_.clear();
    o.at_ = nullptr;
    o.left_ = 0;
  }

 private:
  std::vector<std::unique_ptr<std::uint8_t, TableFree>> blocks_;
  bool huge_ = true;
  std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
  std::size_t handed_ = 0;
};

// A vector of default-made T in chunks (the first of 1024 elements, each
// next one twice as large): growing moves nothing.
template <class T>
class GroupVec {
 public:
  static constexpr unsigned kBits = 10;
  static constexpr std::size_t kFirst = std::size_t(1) << kBits;

  GroupVec() = default;
  GroupVec(const GroupVec&) = delete;
  GroupVec& operator=(const GroupVec&) = delete;
  ~GroupVec() { Clear(); }
  // Lets every element go (keep as TableRelease's).
  void Clear(bool keep = true) {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      const std::size_t made = std::min(n_ - std::min(n_, Start(c)), kFirst << c);
      for (std::size_t i = 0; i < made; ++i) chunks_[c][i].~T();
      TableRelease(chunks_[c], sizeof(T) * (kFirst << c), keep);
    }
    chunks_.clear();
    n_ = 0;
  }

  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return At(i); }
  const T& operator[](std::size_t i) const { return const_cast<GroupVec*>(this)->At(i); }
  T& emplace_back() {
    const std::size_t c = Chunk(n_);
    if (c == chunks_.size()) {
      chunks_.push_back(static_cast<T*>(TableAlloc(sizeof(T) * (kFirst << c))));
    }
    T* p = new (&chunks_[c][n_ + kFirst - (kFirst << c)]) T();
    ++n_;
    return *p;
  }
  void push_back(T v) { emplace_back() = std::move(v); }

 private:
  // Chunk c holds elements [kFirst * (2^c - 1), kFirst * (2^(c+1) - 1)).
  static std::size_t Chunk(std::size_t i) {
    return std::size_t(63 - __builtin_clzll((i + kFirst) >> kBits));
  }
  static std::size_t Start(std::size_t c) { return (kFirst << c) - kFirst; }
  T& At(std::size_t i) {
    const std::size_t c = Chunk(i);
    return chunks_[c][i + kFirst - (kFirst << c)];
  }

  std::vector<T*> chunks_;
  std::size_t n_ = 0;
};

// Which of n partitions (n at most 256) a group of hash h falls in: by bits
// that a group table's slot (the low bits) and tag (the high 32) leave
// mostly free, so that each partition's table still spreads its groups.
inline unsigned PartitionOf(std::uint64_t h, unsigned n) {
  return unsigned((((h >> 24) & 0xFF) * n) >> 8);
}

// A document sent to the partition of its key's hash, to be grouped there:
// the hash, and its place in the input (for the order of the groups).
struct Routed {
  const Doc* doc = nullptr;
  std::uint64_t h = 0;
  std::uint64_t place = 0;
};

// Groupings of this process grouped by partitions of their key space (a
// figure for tests and benchmarks: which way a grouping went).
inline std::atomic<std::uint64_t>& GroupingsByPartition() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// Windows of a grouping's output documents made on several threads, a
// lane per stage whose groups are passed on (a figure for tests).
inline std::atomic<std::uint64_t>& WindowsMadeInLanes() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// Parts of input documents the last grouping in parts of this process
// was split into (a figure for tests: how many threads it took).
inline std::atomic<unsigned>& PartsOfLastGrouping() {
  static std::atomic<unsigned> n{0};
  return n;
}

// Stages of groupings of this process keyed by the pool numbers of their
// texts (a figure for tests: which way a grouping went).
inline std::atomic<std::uint64_t>& GroupingsByPoolNumber() {
  static std::atomic<std::uint64_t> n{0};
  return n;
}

// An index from groups' records (written by the caller, never moved) to
// group numbers 0, 1, ... in order of insertion. The caller hashes its keys
// (equal keys, equal hashes) and says which record matches a key.
class GroupIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::size_t size() const { return recs_.size(); }

  // The group whose record same(rec) accepts among those of hash h, or kNone.
  template <class Same>
  std::uint32_t Find(std::uint64_t h, Same&& same) const {
    const Slot* s = Probe(h, [&](const std::uint8_t* rec, std::uint32_t) { return same(rec); });
    return s ? s->group : kNone;
  }
  // The same, where same(rec, group) is also told the record's group.
  template <class Same>
  std::uint32_t FindGroup(std::uint64_t h, Same&& same) const {
    const Slot* s = Probe(h, same);
    return s ? s->group : kNone;
  }
  // Cache hints for a lookup of hash h coming soon: its first slot now; then,
  // once that has arrived, Peek gives the group of the first slot there with
  // h's tag (the likely match, kNone when none), and its record.
  void PrefetchSlot(std::uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  std::uint32_t Peek(std::uint64_t h, const std::uint8_t*& rec) const {
    const Slot* s = Probe(h, [](const std::uint8_t*, std::uint32_t) { return true; });
    if (!s) return kNone;
    rec = s->rec;
    return s->group;
  }
  // Adds the record of a new group (its number: size() - 1); false when there
  // are too many groups.
  bool Add(const std::uint8_t* rec, std::uint64_t h) {
    if (recs_.size() + 1 >= kNone) return false;
    if ((recs_.size() + 1) * 4 > slots_.size() * 3) Grow();
    Place(Slot{rec, std::uint32_t(h >> 32), std::uint32_t(recs_.size())}, h);
    hashes_.push_back(h);
    recs_.push_back(rec);
    return true;
  }

  const std::uint8_t* Record(std::uint32_t g) const { return recs_[g]; }
  std::uint64_t HashOf(std::uint32_t g) const { return hashes_[g]; }
  // Lets every group go (the records stay the caller's); keep as
  // TableRelease's.
  void Clear(bool keep = true) {
    slots_.Drop(keep);
    recs_.Clear(keep);
    hashes_.Clear(keep);
  }

 private:
  struct Slot {
    const std::uint8_t* rec = nullptr;  // nullptr: empty
    std::uint32_t tag = 0;              // the high 32 bits of the hash
    std::uint32_t group = 0;
  };

  // The first slot of hash h's run whose tag is h's and whose record and
  // group accept takes; nullptr when the run ends first.
  template <class Accept>
  const Slot* Probe(std::uint64_t h, Accept&& accept) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = std::uint32_t(h >> 32);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.rec) return nullptr;
      if (s.tag == tag && accept(s.rec, s.group)) return &s;
    }
  }

  void Place(const Slot& s, std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i].rec) i = (i + 1) & mask;
    slots_[i] = s;
  }
  void Grow() {
    const std::size_t n = slots_.empty() ? 64 : slots_.size() * 2;
    slots_ = Slots(n);
    for (std::uint32_t g = 0; g < recs_.size(); ++g) {
      Place(Slot{recs_[g], std::uint32_t(hashes_[g] >> 32), g}, hashes_[g]);
    }
  }

  // A table of n empty slots (n a power of two).
  class Slots {
   public:
    Slots() = default;
    explicit Slots(std::size_t n)
        : p_(static_cast<Slot*>(TableAlloc(n * sizeof(Slot))), TableFree{n * sizeof(Slot)}), n_(n) {
      std::memset(static_cast<void*>(p_.get()), 0, n * sizeof(Slot));
    }
    bool empty() const { return n_ == 0; }
    std::size_t size() const { return n_; }
    void Drop(bool keep) {
      if (p_) p_.get_deleter().keep = keep;
      p_.reset();
      n_ = 0;
    }
    Slot& operator[](std::size_t i) { return p_.get()[i]; }
    const Slot& operator[](std::size_t i) const { return p_.get()[i]; }

   private:
    std::unique_ptr<Slot, TableFree> p_;
    std::size_t n_ = 0;
  };

  Slots slots_;
  GroupVec<const std::uint8_t*> recs_;
  GroupVec<std::uint64_t> hashes_;  // each group's hash, for growing
};

// The groups of several parts of one grouping (each part with its own
// GroupIndex), each key once: the first (part, group) met with it. A slot is
// 8 bytes, the group's number in its part (plus one; 0: empty) and, above
// it, the part's number and as many high bits of the hash as the part's
// number leaves; the record and the full hash stay in the part's index.
class PartGroups {
 public:
  // parts: how many parts there are (at least 1; at most 2^16).
  explicit PartGroups(unsigned parts) {
    while ((1u << partBits_) < parts) ++partBits_;
    partMask_ = (std::uint32_t(1) << partBits_) - 1;
  }
  PartGroups(const PartGroups&) = delete;
  PartGroups& operator=(const PartGroups&) = delete;

  std::size_t size() const { return used_; }
  // Room for n groups without growing (before any is added).
  void Reserve(std::size_t n) {
    if (used_) return;
    std::size_t want = 64;
    while (want * 3 < n * 4) want *= 2;
    slots_.assign(want, 0);
  }
  // The (part, group) of hash h that same(part, group) accepts; false when
  // none.
  template <class Same>
  bool Find(std::uint64_t h, Same&& same, unsigned& part, std::uint32_t& group) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = Tag(h);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint64_t s = slots_[i];
      if (!s) return false;
      const auto high = std::uint32_t(s >> 32);
      if ((high & ~partMask_) != tag) continue;
      const unsigned p = high & partMask_;
      const auto g = std::uint32_t(s) - 1;
      if (same(p, g)) {
        part = p;
        group = g;
        return true;
      }
    }
  }
  // Adds group of part (hash h, not found before); hashOf(part, group) gives
  // the hash of a group added before (for growing). False when there are
  // too many groups.
  template <class HashOf>
  bool Add(std::uint64_t h, unsigned part, std::uint32_t group, HashOf&& hashOf) {
    if (group >= 0xFFFFFFFEu || part > partMask_) return false;
    if ((used_ + 1) * 4 > slots_.size() * 3) Grow(hashOf);
    Place(Slot(h, part, group), h);
    ++used_;
    return true;
  }

 private:
  std::uint32_t Tag(std::uint64_t h) const { return std::uint32_t(h >> 32) & ~partMask_; }
  std::uint64_t Slot(std::uint64_t h, unsigned part, std::uint32_t group) const {
    return (std::uint64_t(Tag(h) | part) << 32) | (std::uint64_t(group) + 1);
  }
  void Place(std::uint64_t s, std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i]) i = (i + 1) & mask;
    slots_[i] = s;
  }
  // Twice the slots, each entry placed again by its group's hash.
  template <class HashOf>
  void Grow(HashOf& hashOf) {
    std::vector<std::uint64_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
    old.swap(slots_);
    for (const std::uint64_t s : old) {
      if (!s) continue;
      const unsigned p = std::uint32_t(s >> 32) & partMask_;
      Place(s, hashOf(p, std::uint32_t(s) - 1));
    }
  }

  unsigned partBits_ = 0;
  std::uint32_t partMask_ = 0;
  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
};

}  // namespace docstore::engine::internal
