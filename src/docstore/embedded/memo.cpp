#include "docstore/embedded/memo.h"

#include <algorithm>
#include <string_view>

#include "toolkit/bytes.h"

namespace docstore::embedded {

namespace {

// The stages whose output is a function of their input documents alone.
bool PureStage(std::string_view name) {
  static constexpr std::string_view kPure[] = {"$match", "$group", "$project", "$sort",
                                               "$limit", "$skip",  "$unwind",  "$count"};
  return std::find(std::begin(kPure), std::end(kPure), name) != std::end(kPure);
}

bool SameOwner(const std::weak_ptr<const CollState>& a, const std::shared_ptr<const CollState>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::string AnswerMemo::KeyOf(const toolkit::List& stages) {
  for (const toolkit::Value& st : stages.items()) {
    const toolkit::M* m = st.AsMap();
    if (!m || m->size() != 1 || !PureStage(m->entries().front().first)) return {};
  }
  std::vector<std::uint8_t> bson;
  if (toolkit::ToBson(toolkit::M{{"p", toolkit::Value(stages)}}, bson)) return {};
  return std::string(bson.begin(), bson.end());
}

bool AnswerMemo::Keeps(std::size_t docs) const {
  std::lock_guard lk(mu_);
  return limits_.entries > 0 && docs >= limits_.fromDocs;
}

bool AnswerMemo::Find(const void* db, const std::string& coll,
                      const std::shared_ptr<const CollState>& st, const std::string& key,
                      std::vector<engine::DocPtr>& out) {
  std::lock_guard lk(mu_);
  bool found = false;
  for (std::size_t i = 0; i < entries_.size();) {
    Entry& e = entries_[i];
    if (e.state.expired() || (e.db == db && e.coll == coll)) {
      if (e.state.expired() || !SameOwner(e.state, st)) {
        // Made over an earlier state, or one let go: never asked for again.
        bytes_ -= e.bytes;
        std::swap(e, entries_.back());
        entries_.pop_back();
        continue;
      }
      if (!found && e.key == key) {
        out = e.docs;
        e.used = ++clock_;
        found = true;
      }
    }
    ++i;
  }
  if (found) {
    ++figures_.hits;
  } else {
    ++figures_.misses;
  }
  return found;
}

void AnswerMemo::Keep(const void* db, const std::string& coll,
                      const std::shared_ptr<const CollState>& st, const std::string& key,
                      const std::vector<engine::DocPtr>& docs) {
  if (!st || key.empty()) return;
  const Limits limits = GetLimits();
  const std::int64_t most = std::min(limits.entryBytes, limits.bytes);
  std::int64_t bytes = std::int64_t(key.size() + coll.size());
  for (const engine::DocPtr& d : docs) {
    bytes += std::int64_t(d->MemoryBytes() + sizeof(d));
    if (bytes > most) return;  // a large answer: not kept
  }
  // Copies of their own: the documents of a grouping or projection share
  // blocks of megabytes with the stage's other records, and a collection's
  // own documents its state's memory; an entry holding them would keep all
  // that alive for as long as it is kept.
  std::vector<engine::DocPtr> own;
  own.reserve(docs.size());
  for (const engine::DocPtr& d : docs) own.push_back(d->Copy());
  std::lock_guard lk(mu_);
  if (limits_.entries == 0 || bytes > limits_.entryBytes || bytes > limits_.bytes) return;
  // Entries over states let go (a collection unloaded or written since)
  // are never served again.
  for (std::size_t i = 0; i < entries_.size();) {
    if (!entries_[i].state.expired()) {
      ++i;
      continue;
    }
    bytes_ -= entries_[i].bytes;
    std::swap(entries_[i], entries_.back());
    entries_.pop_back();
  }
  for (Entry& e : entries_) {
    if (e.db == db && e.coll == coll && e.key == key && SameOwner(e.state, st)) {
      e.used = ++clock_;  // kept meanwhile by another request
      return;
    }
  }
  Entry e;
  e.db = db;
  e.coll = coll;
  e.state = st;
  e.key = key;
  e.docs = std::move(own);
  e.bytes = bytes;
  e.used = ++clock_;
  bytes_ += bytes;
  entries_.push_back(std::move(e));
  ++figures_.kept;
  EvictLocked();
}

void AnswerMemo::EvictLocked() {
  while (!entries_.empty() && (entries_.size() > limits_.entries || bytes_ > limits_.bytes)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const Entry& a, const Entry& b) { return a.used < b.used; });
    bytes_ -= oldest->bytes;
    std::swap(*oldest, entries_.back());
    entries_.pop_back();
  }
}

AnswerMemo::Figures AnswerMemo::Counts() const {
  std::lock_guard lk(mu_);
  Figures f = figures_;
  f.entries = entries_.size();
  f.bytes = bytes_;
  return f;
}

void AnswerMemo::SetLimits(const Limits& l) {
  std::lock_guard lk(mu_);
  limits_ = l;
  EvictLocked();
}

AnswerMemo::Limits AnswerMemo::GetLimits() const {
  std::lock_guard lk(mu_);
  return limits_;
}

void AnswerMemo::Clear() {
  std::lock_guard lk(mu_);
  entries_.clear();
  bytes_ = 0;
}

AnswerMemo& Answers() {
  static AnswerMemo* memo = new AnswerMemo();
  return *memo;
}

}  // namespace docstore::embedded
