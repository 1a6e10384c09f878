#include "docstore/embedded/engine/hash_index.h"

namespace docstore::engine::internal {

void HashIndex::Grow(std::size_t slots) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(slots, Slot{0, 0});
  mask_ = slots - 1;
  for (const Slot& s : old) {
    if (s.seq == 0) continue;
    std::size_t i = std::size_t(s.hash) & mask_;
    while (slots_[i].seq != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

void HashIndex::Reserve(std::size_t n) {
  // At most seven entries in ten slots.
  std::size_t want = 16;
  while (want * 7 < n * 10) want *= 2;
  if (want > slots_.size()) Grow(want);
}

void HashIndex::Insert(std::uint64_t h, std::int64_t seq) {
  Reserve(n_ + 1);
  std::size_t i = std::size_t(h) & mask_;
  while (slots_[i].seq != 0) i = (i + 1) & mask_;
  slots_[i] = Slot{h, seq};
  ++n_;
}

bool HashIndex::Erase(std::uint64_t h, std::int64_t seq) {
  if (n_ == 0) return false;
  std::size_t i = std::size_t(h) & mask_;
  for (;; i = (i + 1) & mask_) {
    if (slots_[i].seq == 0) return false;
    if (slots_[i].hash == h && slots_[i].seq == seq) break;
  }
  // Backward shift: entries after the hole that may move into it do.
  for (std::size_t j = (i + 1) & mask_; slots_[j].seq != 0; j = (j + 1) & mask_) {
    std::size_t home = std::size_t(slots_[j].hash) & mask_;
    // j's entry may move to i when its home is not in (i, j] (cyclically).
    bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot{0, 0};
  --n_;
  return true;
}

void HashIndex::Clear() {
  std::vector<Slot>().swap(slots_);
  mask_ = 0;
  n_ = 0;
}

}  // namespace docstore::engine::internal
