#include "docstore/embedded/engine/hash_index.h"

namespace docstore::engine::internal {

void HashIndex::FileAll(const Slot* from, const Slot* to) {
  // Entries wait a few places (in order, so that each is filed where filing
  // them one by one would) while their home slots are fetched.
  constexpr std::size_t kAhead = 16;
  Slot waiting[kAhead];
  std::size_t head = 0, count = 0;
  auto file = [this](const Slot& s) {
    std::size_t i = std::size_t(s.hash) & mask_;
    while (slots_[i].seq != 0) i = (i + 1) & mask_;
    slots_[i] = s;
  };
  for (const Slot* s = from; s != to; ++s) {
    if (s->seq == 0) continue;
    __builtin_prefetch(&slots_[std::size_t(s->hash) & mask_], 1);
    if (count < kAhead) {
      waiting[(head + count++) % kAhead] = *s;
      continue;
    }
    file(waiting[head]);
    waiting[head] = *s;
    head = (head + 1) % kAhead;
  }
  for (std::size_t k = 0; k < count; ++k) file(waiting[(head + k) % kAhead]);
}

void HashIndex::Grow(std::size_t slots) {
  std::vector<Slot> old;
  old.swap(slots_);
  slots_.assign(slots, Slot{0, 0});
  mask_ = slots - 1;
  FileAll(old.data(), old.data() + old.size());
}

void HashIndex::InsertAll(const HashIndex& from) {
  if (from.n_ == 0) return;
  Reserve(n_ + from.n_);
  FileAll(from.slots_.data(), from.slots_.data() + from.slots_.size());
  n_ += from.n_;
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
