// Storage of $group: the groups' keys and _id values in large blocks that
// never move, an index from key to group, and per-group state in chunks, so
// that a grouping into millions of groups neither allocates per group nor
// copies what it holds as it grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "docstore/embedded/engine/internal.h"

namespace docstore::engine::internal {

// Bytes handed out from blocks of at least kBlock bytes; they stay where
// they are until the owner goes.
class ByteBlocks {
 public:
  static constexpr std::size_t kBlock = std::size_t(1) << 20;

  std::uint8_t* Alloc(std::size_t n) {
    if (n > left_) {
      const std::size_t size = n > kBlock ? n : kBlock;
      blocks_.emplace_back(new std::uint8_t[size]);
      at_ = blocks_.back().get();
      left_ = size;
    }
    std::uint8_t* p = at_;
    at_ += n;
    left_ -= n;
    return p;
  }
  // Takes o's blocks over (what o handed out stays valid, now owned here).
  void Adopt(ByteBlocks& o) {
    for (auto& b : o.blocks_) blocks_.push_back(std::move(b));
    o.blocks_.clear();
    o.at_ = nullptr;
    o.left_ = 0;
  }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
  std::uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
};

// A vector of default-made T in chunks of 1024: growing moves nothing.
template <class T>
class GroupVec {
 public:
  static constexpr std::size_t kBits = 10, kChunk = std::size_t(1) << kBits;

  std::size_t size() const { return n_; }
  T& operator[](std::size_t i) { return chunks_[i >> kBits][i & (kChunk - 1)]; }
  const T& operator[](std::size_t i) const { return chunks_[i >> kBits][i & (kChunk - 1)]; }
  T& emplace_back() {
    if ((n_ & (kChunk - 1)) == 0) chunks_.emplace_back(new T[kChunk]());
    return (*this)[n_++];
  }
  void push_back(T v) { emplace_back() = std::move(v); }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t n_ = 0;
};

// The groups' keys (bytes equal exactly for values equal by the grouping's
// rules) mapped to group numbers 0, 1, ... in order of insertion. Each
// group's record is written once into blocks: the key's length (4 bytes),
// the key, then whatever the caller appends (the group's _id).
class GroupIndex {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::size_t size() const { return recs_.size(); }

  // The group of key (with its hash from Hash), or kNone.
  std::uint32_t Find(std::string_view key, std::uint64_t h) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = std::uint32_t(h >> 32);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.rec) return kNone;
      if (s.tag == tag && SameKey(s.rec, key)) return s.group;
    }
  }
  // Adds a key known to be absent with room for extra bytes after it; the
  // new group's number is size() - 1 and its extra bytes are at the result.
  // nullptr when there are too many groups.
  std::uint8_t* Add(std::string_view key, std::uint64_t h, std::size_t extra) {
    std::uint8_t* rec = bytes_.Alloc(4 + key.size() + extra);
    const std::uint32_t n = std::uint32_t(key.size());
    std::memcpy(rec, &n, 4);
    std::memcpy(rec + 4, key.data(), key.size());
    return Insert(rec, h) ? rec + 4 + key.size() : nullptr;
  }
  // Adds the record of o's group og (known to be absent here); the record
  // stays in o's blocks, which must be adopted (AdoptBlocks) before o goes.
  bool AddRecordOf(const GroupIndex& o, std::uint32_t og, std::uint64_t h) {
    return Insert(o.recs_[og], h);
  }
  void AdoptBlocks(GroupIndex& o) { bytes_.Adopt(o.bytes_); }

  std::string_view Key(std::uint32_t g) const {
    const std::uint8_t* rec = recs_[g];
    std::uint32_t n;
    std::memcpy(&n, rec, 4);
    return std::string_view(reinterpret_cast<const char*>(rec + 4), n);
  }
  // The bytes the caller wrote after the key of group g.
  const std::uint8_t* Extra(std::uint32_t g) const {
    const std::uint8_t* rec = recs_[g];
    std::uint32_t n;
    std::memcpy(&n, rec, 4);
    return rec + 4 + n;
  }

  static std::uint64_t Hash(std::string_view key) { return HashBytes(key.data(), key.size()); }

 private:
  struct Slot {
    const std::uint8_t* rec = nullptr;  // nullptr: empty
    std::uint32_t tag = 0;              // the high 32 bits of the key's hash
    std::uint32_t group = 0;
  };

  static bool SameKey(const std::uint8_t* rec, std::string_view key) {
    std::uint32_t n;
    std::memcpy(&n, rec, 4);
    return n == key.size() && std::memcmp(rec + 4, key.data(), n) == 0;
  }

  bool Insert(const std::uint8_t* rec, std::uint64_t h) {
    if (recs_.size() + 1 >= kNone) return false;
    if ((recs_.size() + 1) * 4 > slots_.size() * 3) Grow();
    const std::uint32_t g = std::uint32_t(recs_.size());
    Place(Slot{rec, std::uint32_t(h >> 32), g}, h);
    hashes_.push_back(h);
    recs_.push_back(rec);
    return true;
  }
  void Place(const Slot& s, std::uint64_t h) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i].rec) i = (i + 1) & mask;
    slots_[i] = s;
  }
  void Grow() {
    slots_.assign(slots_.empty() ? 64 : slots_.size() * 2, Slot{});
    for (std::uint32_t g = 0; g < recs_.size(); ++g) {
      Place(Slot{recs_[g], std::uint32_t(hashes_[g] >> 32), g}, hashes_[g]);
    }
  }

  std::vector<Slot> slots_;
  GroupVec<const std::uint8_t*> recs_;
  GroupVec<std::uint64_t> hashes_;  // each key's hash, for growing
  ByteBlocks bytes_;
};

}  // namespace docstore::engine::internal
