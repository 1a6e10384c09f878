// An index of numbered entries by the hash of their keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace docstore::engine::internal {

// Numbered entries (rows, documents) by the hash of their key: an
// open-addressing table of (hash, number) pairs, with linear probing, the keys
// themselves not kept. Distinct keys may share a hash, so a lookup hands each
// entry filed under the hash to the caller's check of its key. Numbers are
// above 0 (0 marks an empty slot).
class HashIndex {
 public:
  // The first entry filed under h that same(number) accepts; 0 when none.
  template <typename Same>
  std::int64_t Find(std::uint64_t h, Same&& same) const {
    if (n_ == 0) return 0;
    for (std::size_t i = std::size_t(h) & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.seq == 0) return 0;
      if (s.hash == h && same(s.seq)) return s.seq;
    }
  }
  void Insert(std::uint64_t h, std::int64_t seq);
  // Insert of every entry of from, in the order from holds them.
  void InsertAll(const HashIndex& from);
  // Has the slot where a lookup of h starts brought into the cache, for a
  // lookup a little later (a large index is far beyond the caches).
  void Prefetch(std::uint64_t h) const {
    if (n_) __builtin_prefetch(&slots_[std::size_t(h) & mask_]);
  }
  // Removes the entry (h, seq); false when there is none.
  bool Erase(std::uint64_t h, std::int64_t seq);
  void Clear();
  void Reserve(std::size_t n);
  std::size_t size() const { return n_; }
  // Bytes its slots take.
  std::size_t MemoryBytes() const { return slots_.capacity() * sizeof(Slot); }
  template <typename F>
  void ForEach(F&& f) const {
    for (const Slot& s : slots_)
      if (s.seq != 0) f(s.hash, s.seq);
  }

 private:
  struct Slot {
    std::uint64_t hash;
    std::int64_t seq;  // the entry's number; 0: empty
  };

  void Grow(std::size_t slots);
  // Files each slot of [from, to) that holds an entry, in order, the home
  // slots of those a few ahead fetched meanwhile; room is there.
  void FileAll(const Slot* from, const Slot* to);
  std::vector<Slot> slots_;  // a power of two of them, or none
  std::size_t mask_ = 0, n_ = 0;
};

}  // namespace docstore::engine::internal
