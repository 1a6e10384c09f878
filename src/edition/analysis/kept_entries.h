// The entries both stores of kept answers hold (kept.h, keptlong.h): each
// found by its key only while its collection holds the contents it was made
// from (its token), the least recently used let go first, within a count of
// entries and a total of bytes. Not locked: its owner holds its own lock
// around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "edition/analysis/kept.h"

namespace edition::analysis {

// The reads in flight of both stores (see KeptReading). For r's read in
// `store` (a letter that keeps the stores' keys apart): when another holds
// the claim on it over the same contents, waits until that claim ends
// (Waited; at once None where this thread holds a claim itself); else, with
// claim given, claim now holds it (Claimed); else None. None too where r
// keeps nothing.
enum class InFlight { None, Claimed, Waited };
InFlight ClaimOrAwait(char store, const KeptRead& r, KeptReading* claim);

// A preparation's claim on r's read in `store` (KeptAnswers::Claim,
// KeptLongAnswers::Claim): false when has() tells an answer is kept (also
// once a read waited for has kept it); else true, reading holding the claim
// where it can.
bool ClaimUnlessKept(char store, const KeptRead& r, KeptReading& reading, const std::function<bool()>& has);

template <class Payload>
class KeptEntries {
 public:
  struct Entry {
    std::weak_ptr<const void> token;
    std::string key;
    Payload payload;
    std::int64_t bytes = 0;
  };

  // released, when given, is told the bytes of every entry let go.
  explicit KeptEntries(void (*released)(std::int64_t) = nullptr) : released_(released) {}

  // The payload kept for r, now the most recently used; null when there is
  // none (an entry made over contents no longer the collection's is let go).
  const Payload* Find(const KeptRead& r) {
    auto it = byKey_.find(r.key);
    if (it == byKey_.end()) return nullptr;
    auto e = it->second;
    if (e->token.expired() || !Same(e->token, r.token)) {
      Drop(e);
      return nullptr;
    }
    lru_.splice(lru_.begin(), lru_, e);
    return &e->payload;
  }

  bool Has(const KeptRead& r) const {
    auto it = byKey_.find(r.key);
    return it != byKey_.end() && !it->second->token.expired() && Same(it->second->token, r.token);
  }

  // Keeps payload for r in place of what its key held. Entries over contents
  // let go go first, then the least recently used, until it fits within
  // maxEntries and maxBytes; false when it cannot fit at all.
  bool Insert(const KeptRead& r, Payload payload, std::int64_t bytes, std::size_t maxEntries,
              std::int64_t maxBytes) {
    if (auto it = byKey_.find(r.key); it != byKey_.end()) Drop(it->second);
    for (auto it = lru_.begin(); it != lru_.end();) {
      auto next = std::next(it);
      if (it->token.expired()) Drop(it);
      it = next;
    }
    while (!lru_.empty() && (lru_.size() + 1 > maxEntries || bytes_ + bytes > maxBytes)) {
      Drop(std::prev(lru_.end()));
    }
    if (maxEntries == 0 || bytes > maxBytes) return false;
    lru_.push_front(Entry{r.token, r.key, std::move(payload), bytes});
    byKey_.emplace(r.key, lru_.begin());
    bytes_ += bytes;
    return true;
  }

  // Lets the least recently used go until within the bounds.
  void Shrink(std::size_t maxEntries, std::int64_t maxBytes) {
    while (!lru_.empty() && (lru_.size() > maxEntries || bytes_ > maxBytes)) Drop(std::prev(lru_.end()));
  }

  void Clear() {
    while (!lru_.empty()) Drop(lru_.begin());
  }

  std::size_t Size() const { return lru_.size(); }
  std::int64_t Bytes() const { return bytes_; }
  // Most recently used first.
  const std::list<Entry>& Entries() const { return lru_; }

 private:
  void Drop(typename std::list<Entry>::iterator it) {
    bytes_ -= it->bytes;
    if (released_) released_(it->bytes);
    byKey_.erase(it->key);
    lru_.erase(it);
  }
  // The same token object: neither owns before the other.
  static bool Same(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  }

  void (*released_)(std::int64_t);
  std::list<Entry> lru_;  // most recently used first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> byKey_;
  std::int64_t bytes_ = 0;
};

}  // namespace edition::analysis
