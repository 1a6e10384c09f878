#include "live/generate/frame.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <utility>

#include "config/config.h"
#include "docstore/docstore.h"
#include "holdra/dbc/mongo/mongo.h"
#include "live/generate/steps.h"
#include "toolkit/bsonwrite.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "toolkit/parallel.h"

namespace live::generate::detail {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

std::optional<StepConnection> StepConnection::Open(std::string& failText) {
  auto c = config::PrepareConnection("live", kStepTimeoutSeconds);
  if (c.err || !c.value) {
    failText = c.err ? c.err.Text() : std::string("no connection");
    config::StdLog(failText);
    return std::nullopt;
  }
  return StepConnection(std::move(c.value));
}

StepConnection::~StepConnection() {
  if (conn_) conn_->Close();
}

namespace {

constexpr std::size_t kSaveBatch = 4096;

// One save per document, each failure printed and passed on.
void SaveEach(holdra::IConnection& conn, const std::string& target, const std::vector<M>& docs,
              const std::function<void(const toolkit::Error&)>& failed) {
  Saver save(conn, target);
  for (const M& d : docs) {
    if (toolkit::Error f = save.Save(Value(d))) failed(f);
  }
}

void SaveBatch(holdra::IConnection& conn, const std::string& target, std::vector<M> batch,
               const std::function<void(const toolkit::Error&)>& failed) {
  List list = List::Make();
  for (const M& d : batch) list.push_back(Value(d));
  auto q = conn.NewQuery();
  q->From(target)->Insert();
  const toolkit::Error e = q->Exec(M{{"data", Value(list)}});
  q->Close();
  if (e) SaveEach(conn, target, batch, failed);
}

}  // namespace

void BsonDoc::ObjectId(std::string_view key, const toolkit::ObjectId& id) {
  toolkit::bsonw::PutObjectId(b_, key, id);
}

void BsonDoc::String(std::string_view key, std::string_view s) { toolkit::bsonw::PutString(b_, key, s); }

void BsonDoc::Double(std::string_view key, double d) { toolkit::bsonw::PutDouble(b_, key, d); }

std::vector<std::uint8_t> BsonDoc::Finish() {
  toolkit::bsonw::EndDoc(b_, 0);
  std::vector<std::uint8_t> out = std::move(b_);
  b_.reserve(out.size());  // the next document is about as long
  Clear();
  return out;
}

void SaveAllBson(holdra::IConnection& conn, const std::string& target,
                 const std::vector<std::vector<std::uint8_t>>& docs,
                 const std::function<void(const toolkit::Error&)>& failed) {
  DirectSession session(conn);
  for (std::size_t from = 0; from < docs.size(); from += kSaveBatch) {
    const std::size_t to = std::min(docs.size(), from + kSaveBatch);
    const std::vector<std::vector<std::uint8_t>> part(docs.begin() + long(from), docs.begin() + long(to));
    if (session && !session->InsertManyBson(session.db(), target, part)) continue;
    std::vector<M> maps;
    maps.reserve(part.size());
    for (const auto& d : part) {
      M m;
      if (toolkit::Error e = toolkit::FromBson(d.data(), d.size(), m)) {
        failed(e);
        continue;
      }
      maps.push_back(std::move(m));
    }
    // The batch refused by the bulk insert goes one save each (what it
    // stored is replaced by the same documents).
    if (session) {
      SaveEach(conn, target, maps, failed);
    } else {
      SaveBatch(conn, target, std::move(maps), failed);
    }
  }
}


namespace {

// Batches waiting for the writer at most, before Add waits.
constexpr std::size_t kAheadBatches = 4;

}  // namespace

// The writer takes the batches on a session of its own, made on the caller's
// thread; the connection itself is used only on the caller's thread. A batch
// the bulk insert refuses (and every batch after it) is saved by the caller,
// one save each as SaveAllBson does, in order: the writer then stops.
struct SaveAllBsonAhead::Queue {
  Queue(holdra::IConnection& c, std::string t, std::function<void(const toolkit::Error&)> f)
      : conn(c), target(std::move(t)), failed(std::move(f)), session(conn) {}
  holdra::IConnection& conn;
  const std::string target;
  const std::function<void(const toolkit::Error&)> failed;
  DirectSession session;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::vector<std::vector<std::uint8_t>>> batches;
  bool closed = false;
  bool stopped = false;  // the writer takes no more batches: the caller saves them
  toolkit::KeptThread writer;  // the last member: joined first

  void Write() {
    for (;;) {
      std::vector<std::vector<std::uint8_t>> docs;
      {
        std::unique_lock lk(mu);
        changed.wait(lk, [this] { return closed || !batches.empty(); });
        if (batches.empty()) return;
        docs = std::move(batches.front());
        batches.pop_front();
      }
      changed.notify_all();
      for (std::size_t from = 0; from < docs.size(); from += kSaveBatch) {
        const std::size_t to = std::min(docs.size(), from + kSaveBatch);
        const std::vector<std::vector<std::uint8_t>> part(docs.begin() + long(from), docs.begin() + long(to));
        if (!session->InsertManyBson(session.db(), target, part)) continue;
        {
          std::lock_guard lk(mu);
          batches.emplace_front(docs.begin() + long(from), docs.end());
          stopped = true;
        }
        changed.notify_all();
        return;
      }
    }
  }
  // Saves, on the caller's thread once the writer has stopped, what it left.
  void SaveLeft() {
    writer = {};  // joined
    for (auto& b : batches) SaveAllBson(conn, target, b, failed);
    batches.clear();
  }
};

SaveAllBsonAhead::SaveAllBsonAhead(holdra::IConnection& conn, std::string target,
                                   std::function<void(const toolkit::Error&)> failed)
    : queue_(std::make_unique<Queue>(conn, std::move(target), std::move(failed))) {
  batch_.reserve(kSaveBatch);
  Queue& q = *queue_;
  if (!q.session) {
    q.stopped = true;  // no session of its own: every batch saved by the caller
    return;
  }
  q.writer = toolkit::KeptThread([&q] { q.Write(); });
}

SaveAllBsonAhead::~SaveAllBsonAhead() { Finish(); }

void SaveAllBsonAhead::Add(std::vector<std::uint8_t> doc) {
  batch_.push_back(std::move(doc));
  if (batch_.size() < kSaveBatch) return;
  Queue& q = *queue_;
  bool stopped;
  {
    std::unique_lock lk(q.mu);
    q.changed.wait(lk, [&q] { return q.stopped || q.batches.size() < kAheadBatches; });
    q.batches.push_back(std::move(batch_));
    stopped = q.stopped;
  }
  if (stopped) {
    q.SaveLeft();
  } else {
    q.changed.notify_all();
  }
  batch_ = {};
  batch_.reserve(kSaveBatch);
}

void SaveAllBsonAhead::Finish() {
  Queue& q = *queue_;
  if (q.closed) return;
  {
    std::lock_guard lk(q.mu);
    if (!batch_.empty()) q.batches.push_back(std::move(batch_));
    q.closed = true;
  }
  batch_.clear();
  q.changed.notify_all();
  q.SaveLeft();  // joins the writer first
}

namespace {

// The BSON form the bulk insert stores of doc as its save would; false when
// doc is to go by the save itself: a save refuses a top-level name with "$"
// where an insert need not, and a document with no BSON form has none.
bool InsertForm(const Value& doc, std::vector<std::uint8_t>& bson) {
  auto stored = holdra::mongo::StoredDocument(doc);
  if (stored.err) return false;
  const std::vector<std::string> keys = stored.value.Keys();
  if (std::any_of(keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with('$'); })) return false;
  return !toolkit::ToBson(stored.value, bson);
}

}  // namespace

toolkit::Error SaveUntilFailure(holdra::IConnection& conn, const std::string& target,
                                const std::vector<Value>& docs) {
  DirectSession session(conn);
  std::unique_ptr<Saver> saver;
  auto saveOne = [&](const Value& d) {
    if (!saver) saver = std::make_unique<Saver>(conn, target);
    return saver->Save(d);
  };
  std::vector<std::vector<std::uint8_t>> part;
  std::size_t partFrom = 0;  // the index in docs of part's first document
  auto flush = [&](std::size_t end) -> toolkit::Error {
    toolkit::Error e;
    if (!part.empty() && (!session || session->InsertManyBson(session.db(), target, part))) {
      for (std::size_t i = partFrom; i < end && !e; ++i) e = saveOne(docs[i]);
    }
    part.clear();
    partFrom = end;
    return e;
  };
  part.reserve(std::min(docs.size(), kSaveBatch));
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::vector<std::uint8_t> bson;
    if (!InsertForm(docs[i], bson)) {
      if (toolkit::Error e = flush(i)) return e;
      partFrom = i + 1;
      if (toolkit::Error e = saveOne(docs[i])) return e;
      continue;
    }
    part.push_back(std::move(bson));
    if (part.size() == kSaveBatch) {
      if (toolkit::Error e = flush(i + 1)) return e;
    }
  }
  return flush(docs.size());
}

void SaveAll::Add(const Value& doc) {
  std::vector<std::uint8_t> bson;
  if (InsertForm(doc, bson)) {
    if (!ahead_) {
      ahead_ = std::make_unique<SaveAllBsonAhead>(conn_, target_, [this](const toolkit::Error& e) {
        if (failed_) failed_(e);
      });
    }
    ahead_->Add(std::move(bson));
    return;
  }
  Flush();
  Saver save(conn_, target_);
  if (toolkit::Error e = save.Save(doc); e && failed_) failed_(e);
}

void SaveAll::Flush() {
  if (!ahead_) return;
  ahead_->Finish();
  ahead_.reset();
}

bool ReadBson(holdra::IConnection& conn, const std::string& coll, const List& stages,
              const std::function<void(toolkit::BsonRef)>& row) {
  DirectSession session(conn);
  if (!session) return false;
  auto c = session->Aggregate(session.db(), coll, stages, true);
  if (c.err || !c.value) return false;
  toolkit::BsonRef doc;
  while (c.value->NextBson(doc)) row(doc);
  const bool ok = !c.value->BsonErr();
  c.value->Close();
  return ok;
}

}  // namespace live::generate::detail

namespace live::generate {

std::string FMIClassification(const std::string& receivercountry,
                              const std::string& receiverlegalentity,
                              const std::string& suppliercountry,
                              const std::string& supplierlegalentity,
                              const std::string& accessType) {
  const bool same = receivercountry + receiverlegalentity == suppliercountry + supplierlegalentity;
  if (accessType == "Direct") return same ? "Internal Direct" : "Internal Indirect";
  if (accessType == "Third Party") return same ? "External Direct" : "External Indirect";
  return "";
}

}  // namespace live::generate
