#include "edition/analysis/kept.h"
#include "edition/analysis/kept_entries.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "docstore/docstore.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/heavywork.h"
#include "toolkit/memceiling.h"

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

namespace {

// A database session of its own for a read over conn (as a query without
// pooling has), and the database's name; null where conn gives none.
std::shared_ptr<docstore::Session> OwnSession(holdra::IConnection* conn, std::string& db) {
  auto* mongo = dynamic_cast<holdra::mongo::Connection*>(conn);
  if (!mongo) return nullptr;
  std::shared_ptr<docstore::Session> shared = mongo->SharedSession();
  if (!shared) return nullptr;
  db = mongo->DatabaseName(shared);
  return shared->Clone();
}

}  // namespace

bool StreamBson(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                const std::function<void(toolkit::BsonRef)>& each) {
  std::string db;
  std::shared_ptr<docstore::Session> s = OwnSession(conn, db);
  if (!s) return false;
  bool done = false;
  if (auto cur = s->Aggregate(db, std::string(collection), stages, true); !cur.err && cur.value) {
    toolkit::BsonRef row;
    while (cur.value->NextBson(row)) each(row);
    done = !cur.value->BsonErr();
    cur.value->Close();
  }
  s->Close();
  return done;
}

bool WarmQueryIndexes(holdra::IConnection* conn, std::string_view collection,
                      const std::vector<std::string>& paths) {
  std::string db;
  std::shared_ptr<docstore::Session> s = OwnSession(conn, db);
  if (!s) return false;
  bool done = true;
  for (const std::string& path : paths) {
    // A value no record holds at path (a control character alone), so that
    // the database asks for the path's index rather than taking the
    // condition for one most records meet.
    const toolkit::M none{{path, toolkit::Value(toolkit::M{
                                     {"$in", toolkit::Value(toolkit::List{toolkit::Value("\x01")})}})}};
    for (int ask = 0; ask < 2 && done; ++ask) done = !s->Count(db, std::string(collection), none).err;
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

// ---- reads in flight ----

struct KeptReading::Slot {
  std::string key;
  std::weak_ptr<const void> token;
  bool done = false;
  // Claimed on a thread that gives way to imports and runs (toolkit::GivingWay).
  bool givesWay = false;
};

namespace {

struct ReadsInFlight {
  std::mutex mu;
  std::condition_variable cv;
  std::unordered_map<std::string, std::shared_ptr<KeptReading::Slot>> slots;
  std::size_t waiting = 0;
  std::uint64_t waited = 0;
};

ReadsInFlight& TheReadsInFlight() {
  // Never destroyed: claims may still end while the process ends.
  static ReadsInFlight* reads = new ReadsInFlight();
  return *reads;
}

// The claims this thread holds.
thread_local int t_claimsHeld = 0;

bool SameToken(const std::weak_ptr<const void>& a, const std::shared_ptr<const void>& b) {
  return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

struct KeptReadingAccess {
  static void Adopt(KeptReading& r, std::shared_ptr<KeptReading::Slot> slot) {
    r.Release();
    r.slot_ = std::move(slot);
  }
};

KeptReading& KeptReading::operator=(KeptReading&& o) noexcept {
  if (this != &o) {
    Release();
    slot_ = std::move(o.slot_);
  }
  return *this;
}

void KeptReading::Release() {
  if (!slot_) return;
  ReadsInFlight& reads = TheReadsInFlight();
  {
    std::lock_guard lk(reads.mu);
    slot_->done = true;
    if (auto it = reads.slots.find(slot_->key); it != reads.slots.end() && it->second == slot_) {
      reads.slots.erase(it);
    }
  }
  --t_claimsHeld;
  slot_.reset();
  reads.cv.notify_all();
}

InFlight ClaimOrAwait(char store, const KeptRead& r, KeptReading* claim) {
  if (!r.token || r.key.empty()) return InFlight::None;
  std::string key(1, store);
  key += r.key;
  ReadsInFlight& reads = TheReadsInFlight();
  std::unique_lock lk(reads.mu);
  if (auto it = reads.slots.find(key); it != reads.slots.end() && !it->second->done &&
                                       SameToken(it->second->token, r.token)) {
    // A reader holding a claim reads for itself: were it to wait, two
    // readers could wait for each other.
    if (t_claimsHeld > 0) return InFlight::None;
    const std::shared_ptr<KeptReading::Slot> slot = it->second;
    // A read on a thread that gives way stands still while an import or a
    // run is under way (and through the grace after one): the asker then
    // reads for itself rather than wait for the whole import or run (and an
    // import or a run never waits for what gives way to it).
    auto standsStill = [&] { return slot->givesWay && toolkit::GivingWayNow(); };
    if (standsStill()) return InFlight::None;
    ++reads.waiting;
    ++reads.waited;
    bool done = false;
    while (!(done = reads.cv.wait_for(lk, std::chrono::milliseconds(50), [&] { return slot->done; })) &&
           !standsStill()) {
    }
    --reads.waiting;
    return done ? InFlight::Waited : InFlight::None;
  }
  if (!claim) return InFlight::None;
  // A read over contents no longer the collection's is not waited for: the
  // claim of this one takes its place.
  auto slot = std::make_shared<KeptReading::Slot>();
  slot->key = key;
  slot->token = r.token;
  slot->givesWay = toolkit::GivesWay();
  reads.slots[key] = slot;
  lk.unlock();
  KeptReadingAccess::Adopt(*claim, std::move(slot));
  ++t_claimsHeld;
  return InFlight::Claimed;
}

KeptWaits KeptReadWaits() {
  ReadsInFlight& reads = TheReadsInFlight();
  std::lock_guard lk(reads.mu);
  return KeptWaits{reads.waiting, reads.waited};
}

namespace {

// The threads the background jobs run on: a few, each job started as soon as
// one is free, in the order handed. Enough for the parts of both editions'
// after-run jobs side by side (seven and six): the live job gives way to the
// 2016 import and run, so both go on at once when the 2016 run ends.
constexpr std::size_t kFoldThreads = 14;

class BackgroundFolds {
 public:
  // givesWay false: the job does not give way to imports and runs.
  void Hand(std::function<void()> fn, bool givesWay = true) {
    std::lock_guard lk(mu_);
    jobs_.push_back(Job{std::move(fn), givesWay});
    ++handed_;
    // A thread more while the jobs waiting outnumber the threads free.
    if (threads_.size() < kFoldThreads && jobs_.size() > idle_) {
      threads_.emplace_back([this](std::stop_token stop) { Loop(stop); });
    }
    cv_.notify_all();
  }
  void Await() {
    std::unique_lock lk(mu_);
    const std::uint64_t target = handed_;
    cv_.wait(lk, [&] { return done_ >= target; });
  }
  ~BackgroundFolds() {
    {
      std::lock_guard lk(mu_);
      for (std::jthread& t : threads_) t.request_stop();
      cv_.notify_all();
    }
    for (std::jthread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Loop(std::stop_token stop) {
    // What is folded here can wait: an import or a run that begins takes
    // the cores, and the next read waits until it has ended.
    toolkit::GivingWay mark(stop);
    std::unique_lock lk(mu_);
    while (true) {
      ++idle_;
      cv_.wait(lk, [&] { return stop.stop_requested() || !jobs_.empty(); });
      --idle_;
      if (stop.stop_requested()) {
        done_ += jobs_.size();
        jobs_.clear();
        cv_.notify_all();
        return;
      }
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      lk.unlock();
      if (job.givesWay) {
        (void)toolkit::GiveWay();
        job.fn();
      } else {
        const toolkit::NotGivingWay now;
        job.fn();
      }
      lk.lock();
      ++done_;
      cv_.notify_all();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  struct Job {
    std::function<void()> fn;
    bool givesWay = true;
  };
  std::deque<Job> jobs_;
  std::uint64_t handed_ = 0, done_ = 0;
  std::size_t idle_ = 0;
  std::vector<std::jthread> threads_;
};

BackgroundFolds& TheBackgroundFolds() {
  static BackgroundFolds folds;
  return folds;
}

// One timed preparation of a job's part.
struct PreparationTime {
  std::string name;
  std::int64_t ms = 0, gaveWayMs = 0;
};

// How long the parts of one labelled job took, said once the last has run.
struct FoldTimes {
  std::mutex mu;
  std::string label;
  std::chrono::steady_clock::time_point handed;
  std::vector<std::int64_t> partMs, partGaveWayMs;
  std::vector<PreparationTime> preparations;
  std::size_t left = 0;
};

// The preparations timed on this thread go to the part it runs.
thread_local std::vector<PreparationTime>* t_preparations = nullptr;

// How many of a job's slowest preparations its log line names.
constexpr std::size_t kSlowestNamed = 12;

std::int64_t MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
}

std::string FoldTimesLine(FoldTimes& times) {
  std::string line = times.label + " took " + std::to_string(MsSince(times.handed)) + " ms";
  std::string more;
  if (times.partMs.size() > 1) {
    more += "parts:";
    for (std::int64_t ms : times.partMs) more += " " + std::to_string(ms);
    more += " ms";
    std::int64_t gaveWay = 0;
    for (std::int64_t ms : times.partGaveWayMs) gaveWay += ms;
    if (gaveWay > 0) {
      more += "; gave way:";
      for (std::int64_t ms : times.partGaveWayMs) more += " " + std::to_string(ms);
      more += " ms";
    }
  }
  std::vector<PreparationTime>& preps = times.preparations;
  std::stable_sort(preps.begin(), preps.end(),
                   [](const PreparationTime& a, const PreparationTime& b) { return a.ms > b.ms; });
  if (!preps.empty()) {
    if (!more.empty()) more += "; ";
    more += "slowest:";
    for (std::size_t i = 0; i < preps.size() && i < kSlowestNamed; ++i) {
      more += (i ? ", " : " ") + preps[i].name + " " + std::to_string(preps[i].ms) + " ms";
      if (preps[i].gaveWayMs > 0) more += " (gave way " + std::to_string(preps[i].gaveWayMs) + " ms)";
    }
  }
  if (!more.empty()) line += " (" + more + ")";
  return line;
}

}  // namespace

void FoldInBackground(std::function<void()> fn, std::string label) {
  std::vector<std::function<void()>> parts;
  parts.push_back(std::move(fn));
  FoldInBackground(std::move(parts), std::move(label));
}

void FoldOnOwnConnections(std::vector<ConnectedPart> parts,
                          std::function<std::shared_ptr<holdra::IConnection>()> connect, std::string label,
                          std::size_t opening) {
  std::vector<std::function<void()>> jobs;
  jobs.reserve(parts.size());
  for (ConnectedPart& part : parts) {
    jobs.push_back([connect, part = std::move(part)] {
      const std::shared_ptr<holdra::IConnection> conn = connect();
      if (!conn) return;
      part(conn);
      conn->Close();
    });
  }
  FoldInBackground(std::move(jobs), std::move(label), opening);
}

void FoldInBackground(std::vector<std::function<void()>> parts, std::string label, std::size_t opening) {
  if (label.empty()) {
    for (std::size_t i = 0; i < parts.size(); ++i) TheBackgroundFolds().Hand(std::move(parts[i]), i >= opening);
    return;
  }
  auto times = std::make_shared<FoldTimes>();
  times->label = std::move(label);
  times->handed = std::chrono::steady_clock::now();
  times->partMs.assign(parts.size(), 0);
  times->partGaveWayMs.assign(parts.size(), 0);
  times->left = parts.size();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    TheBackgroundFolds().Hand([fn = std::move(parts[i]), times, i] {
      const auto t0 = std::chrono::steady_clock::now();
      const std::int64_t gaveWay0 = toolkit::GaveWayNs();
      std::vector<PreparationTime> preparations;
      t_preparations = &preparations;
      fn();
      t_preparations = nullptr;
      std::string line;
      {
        std::lock_guard lk(times->mu);
        times->partMs[i] = MsSince(t0);
        times->partGaveWayMs[i] = (toolkit::GaveWayNs() - gaveWay0) / 1'000'000;
        for (PreparationTime& p : preparations) times->preparations.push_back(std::move(p));
        if (--times->left > 0) return;
        line = FoldTimesLine(*times);
      }
      config::StdLog(line);
    }, i >= opening);
  }
}

void AwaitBackgroundFolds() { TheBackgroundFolds().Await(); }

void TimedPreparation(std::string name, const std::function<void()>& fn) {
  std::vector<PreparationTime>* into = t_preparations;
  if (!into) {
    fn();
    return;
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::int64_t gaveWay0 = toolkit::GaveWayNs();
  fn();
  into->push_back(PreparationTime{std::move(name), MsSince(t0), (toolkit::GaveWayNs() - gaveWay0) / 1'000'000});
}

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

namespace {

void ReleaseKept(std::int64_t bytes) { toolkit::ReleaseCharge(toolkit::MemoryUse::Answer, bytes); }

// No bound on the number of entries: their bytes bound them.
constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

}  // namespace

struct KeptAnswers::Impl {
  mutable std::mutex mu;
  Limits limits;
  KeptEntries<Value> entries{&ReleaseKept};  // each entry's bytes are charged
  Figures figures;
};

KeptAnswers::KeptAnswers() : impl_(std::make_unique<Impl>()) {}
KeptAnswers::~KeptAnswers() { Clear(); }

KeptAnswers& KeptAnswers::Shared() {
  // Never destroyed: routes may still ask while the process ends.
  static KeptAnswers* shared = new KeptAnswers();
  return *shared;
}

bool KeptAnswers::Look(const KeptRead& r, Value& out) {
  Value found;
  {
    std::lock_guard lock(impl_->mu);
    const Value* kept = impl_->entries.Find(r);
    if (!kept) return false;
    ++impl_->figures.hits;
    found = *kept;
  }
  out = DeepCopy(found);
  return true;
}

bool KeptAnswers::Missed() {
  std::lock_guard lock(impl_->mu);
  ++impl_->figures.misses;
  return false;
}

bool KeptAnswers::Find(const KeptRead& r, Value& out) {
  if (!r.token || r.key.empty()) return false;
  if (Look(r, out)) return true;
  if (ClaimOrAwait('a', r, nullptr) == InFlight::Waited && Look(r, out)) return true;
  return Missed();
}

bool KeptAnswers::FindOrClaim(const KeptRead& r, Value& out, KeptReading& reading) {
  if (!r.token || r.key.empty()) return false;
  if (Look(r, out)) return true;
  switch (ClaimOrAwait('a', r, &reading)) {
    case InFlight::Claimed:
      // Kept between the look and the claim.
      if (Look(r, out)) {
        reading.Release();
        return true;
      }
      break;
    case InFlight::Waited:
      if (Look(r, out)) return true;
      break;
    case InFlight::None:
      break;
  }
  return Missed();
}

bool ClaimUnlessKept(char store, const KeptRead& r, KeptReading& reading, const std::function<bool()>& has) {
  if (!r.token || r.key.empty() || has()) return false;
  if (ClaimOrAwait(store, r, &reading) == InFlight::Waited) {
    if (has()) return false;
    // The read waited for kept nothing: a claim of this one's own where it can.
    (void)ClaimOrAwait(store, r, &reading);
  }
  if (has()) {
    // Kept between the look and the claim.
    reading.Release();
    return false;
  }
  return true;
}

bool KeptAnswers::Claim(const KeptRead& r, KeptReading& reading) {
  return ClaimUnlessKept('a', r, reading, [&] { return Has(r); });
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
  // Charged with no lock of ours held, as the store may give way for it.
  if (!toolkit::TryCharge(toolkit::MemoryUse::Answer, bytes)) return;
  std::lock_guard lock(impl_->mu);
  if (bytes > impl_->limits.entryBytes ||
      !impl_->entries.Insert(r, std::move(copy), bytes, kAnyNumber, impl_->limits.bytes)) {
    toolkit::ReleaseCharge(toolkit::MemoryUse::Answer, bytes);
    return;
  }
  ++impl_->figures.kept;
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
  impl_->entries.Shrink(kAnyNumber, l.bytes);
}

void KeptAnswers::Clear() {
  std::lock_guard lock(impl_->mu);
  impl_->entries.Clear();
}

}  // namespace edition::analysis
