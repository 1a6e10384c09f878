#include "edition/analysis/kept.h"
#include "edition/analysis/kept_entries.h"

#include <bit>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "docstore/docstore.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/heavywork.h"

namespace edition::analysis {

using toolkit::M;
using toolkit::Value;

namespace {

// Appends v with its kind; false for a kind left out.
bool AppendKeyed(std::string& out, const Value& v) {
  out.push_back(char('a' + int(v.kind())));
  if (v.IsNil()) return true;
  if (const bool* b = v.AsBool()) {
    out.push_back(*b ? '1' : '0');
    return true;
  }
  if (const std::int32_t* i = v.AsInt32()) {
    out += std::to_string(*i);
  } else if (const std::int64_t* i64 = v.AsInt64()) {
    out += std::to_string(*i64);
  } else if (const std::uint64_t* u64 = v.AsUInt64()) {
    out += std::to_string(*u64);
  } else if (const double* d = v.AsDouble()) {
    out += std::to_string(std::bit_cast<std::uint64_t>(*d));
  } else if (const std::string* s = v.AsString()) {
    out += std::to_string(s->size());
    out.push_back(':');
    out += *s;
  } else if (const toolkit::List* l = v.AsList()) {
    out += std::to_string(l->items().size());
    out.push_back('[');
    for (const Value& e : l->items()) {
      if (!AppendKeyed(out, e)) return false;
    }
    out.push_back(']');
  } else if (const M* m = v.AsMap()) {
    out += std::to_string(m->entries().size());
    out.push_back('{');
    for (const auto& [k, e] : m->entries()) {
      out += std::to_string(k.size());
      out.push_back(':');
      out += k;
      if (!AppendKeyed(out, e)) return false;
    }
    out.push_back('}');
  } else {
    return false;
  }
  out.push_back(';');
  return true;
}

// A rough figure of what a kept answer holds.
std::int64_t BytesOf(const Value& v) {
  std::int64_t n = sizeof(Value);
  if (const std::string* s = v.AsString()) n += std::int64_t(s->size());
  if (const toolkit::List* l = v.AsList()) {
    for (const Value& e : l->items()) n += BytesOf(e);
  }
  if (const M* m = v.AsMap()) {
    for (const auto& [k, e] : m->entries()) n += std::int64_t(k.size()) + 32 + BytesOf(e);
  }
  return n;
}

}  // namespace

std::string KeptKey(std::string_view what, const Value& stages) {
  std::string key(what);
  key.push_back('\0');
  if (!AppendKeyed(key, stages)) return {};
  return key;
}

namespace {

std::shared_ptr<const void> TokenAndDatabase(holdra::IConnection* conn, std::string_view collection,
                                             std::string& db) {
  // Through a connection that wraps another nothing is kept: the wrapper may
  // change what the reads give (as the tests' injected failures do).
  auto* mongo = dynamic_cast<holdra::mongo::Connection*>(conn);
  if (!mongo) return nullptr;
  std::shared_ptr<docstore::Session> s = mongo->SharedSession();
  if (!s) return nullptr;
  db = mongo->DatabaseName(s);
  return s->ContentsToken(db, std::string(collection));
}

}  // namespace

std::shared_ptr<const void> ContentsToken(holdra::IConnection* conn, std::string_view collection) {
  std::string db;
  return TokenAndDatabase(conn, collection, db);
}

bool StreamBson(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                const std::function<void(toolkit::BsonRef)>& each) {
  auto* mongo = dynamic_cast<holdra::mongo::Connection*>(conn);
  if (!mongo) return false;
  std::shared_ptr<docstore::Session> shared = mongo->SharedSession();
  if (!shared) return false;
  // A session of its own for the read, as a query without pooling has.
  std::shared_ptr<docstore::Session> s = shared->Clone();
  if (!s) return false;
  bool done = false;
  if (auto cur = s->Aggregate(mongo->DatabaseName(shared), std::string(collection), stages, true);
      !cur.err && cur.value) {
    toolkit::BsonRef row;
    while (cur.value->NextBson(row)) each(row);
    done = !cur.value->BsonErr();
    cur.value->Close();
  }
  s->Close();
  return done;
}

KeptRead KeptFor(holdra::IConnection* conn, std::string_view collection, std::string key) {
  KeptRead r;
  if (key.empty()) return r;
  std::string db;
  r.token = TokenAndDatabase(conn, collection, db);
  // Entries of two databases' collections of one name stay apart.
  r.key = db + '\0' + std::string(collection) + '\0' + key;
  return r;
}

namespace {

class BackgroundFolds {
 public:
  void Hand(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    jobs_.push_back(std::move(fn));
    ++handed_;
    if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    cv_.notify_all();
  }
  void Await() {
    std::unique_lock lk(mu_);
    const std::uint64_t target = handed_;
    cv_.wait(lk, [&] { return done_ >= target; });
  }
  ~BackgroundFolds() {
    if (thread_.joinable()) {
      thread_.request_stop();
      {
        std::lock_guard lk(mu_);
        cv_.notify_all();
      }
      thread_.join();
    }
  }

 private:
  void Loop(std::stop_token stop) {
    // What is folded here can wait: an import or a run that begins takes
    // the cores, and the next read waits until it has ended.
    toolkit::GivingWay mark(stop);
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return stop.stop_requested() || !jobs_.empty(); });
      if (stop.stop_requested()) {
        done_ += jobs_.size();
        jobs_.clear();
        cv_.notify_all();
        return;
      }
      std::function<void()> fn = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      (void)toolkit::GiveWay();
      fn();
      lk.lock();
      ++done_;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t handed_ = 0, done_ = 0;
  std::jthread thread_;
};

BackgroundFolds& TheBackgroundFolds() {
  static BackgroundFolds folds;
  return folds;
}

}  // namespace

void FoldInBackground(std::function<void()> fn) { TheBackgroundFolds().Hand(std::move(fn)); }

void AwaitBackgroundFolds() { TheBackgroundFolds().Await(); }

Value DeepCopy(const Value& v) {
  if (const toolkit::List* l = v.AsList()) {
    toolkit::List out = toolkit::List::Make();
    for (const Value& e : l->items()) out.push_back(DeepCopy(e));
    return Value(out);
  }
  if (const M* m = v.AsMap()) {
    M out = M::Make();
    for (const auto& [k, e] : m->entries()) out.Set(k, DeepCopy(e));
    return Value(out);
  }
  return v;
}

struct KeptAnswers::Impl {
  mutable std::mutex mu;
  Limits limits;
  KeptEntries<Value> entries;
  Figures figures;
};

KeptAnswers::KeptAnswers() : impl_(std::make_unique<Impl>()) {}
KeptAnswers::~KeptAnswers() = default;

KeptAnswers& KeptAnswers::Shared() {
  // Never destroyed: routes may still ask while the process ends.
  static KeptAnswers* shared = new KeptAnswers();
  return *shared;
}

bool KeptAnswers::Find(const KeptRead& r, Value& out) {
  if (!r.token || r.key.empty()) return false;
  Value found;
  {
    std::lock_guard lock(impl_->mu);
    const Value* kept = impl_->entries.Find(r);
    if (!kept) {
      ++impl_->figures.misses;
      return false;
    }
    ++impl_->figures.hits;
    found = *kept;
  }
  out = DeepCopy(found);
  return true;
}

bool KeptAnswers::Has(const KeptRead& r) const {
  if (!r.token || r.key.empty()) return false;
  std::lock_guard lock(impl_->mu);
  return impl_->entries.Has(r);
}

void KeptAnswers::Keep(const KeptRead& r, const Value& answer) {
  if (!r.token || r.key.empty()) return;
  const std::int64_t bytes = BytesOf(answer) + std::int64_t(r.key.size());
  {
    // An answer too large to keep is not copied.
    std::lock_guard lock(impl_->mu);
    if (bytes > impl_->limits.entryBytes) return;
  }
  Value copy = DeepCopy(answer);
  std::lock_guard lock(impl_->mu);
  if (bytes > impl_->limits.entryBytes) return;
  if (impl_->entries.Insert(r, std::move(copy), bytes, impl_->limits.entries, impl_->limits.bytes)) {
    ++impl_->figures.kept;
  }
}

KeptAnswers::Figures KeptAnswers::Counts() const {
  std::lock_guard lock(impl_->mu);
  Figures f = impl_->figures;
  f.entries = impl_->entries.Size();
  f.bytes = impl_->entries.Bytes();
  return f;
}

void KeptAnswers::SetLimits(const Limits& l) {
  std::lock_guard lock(impl_->mu);
  impl_->limits = l;
  impl_->entries.Shrink(l.entries, l.bytes);
}

void KeptAnswers::Clear() {
  std::lock_guard lock(impl_->mu);
  impl_->entries.Clear();
}

}  // namespace edition::analysis
