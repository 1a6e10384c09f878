#include "edition/generate/frame.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <unordered_set>
#include <utility>

#include "docstore/docstore.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/fmt.h"

namespace edition::generate {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

const std::vector<std::string>& StepPlaceholderCountries() {
  static const std::vector<std::string> names = {"Dummy Country created by Tarvo", "Dummy Country",
                                                 "Dummy Country Offshore"};
  return names;
}

Value NotPlaceholderCountry() {
  List names = List::Make();
  for (const std::string& n : StepPlaceholderCountries()) names.push_back(Value(n));
  return Value(M{{"$nin", Value(names)}});
}

holdra::Filter NotPlaceholderCountryFilter(const std::string& field) {
  std::vector<Value> names;
  for (const std::string& n : StepPlaceholderCountries()) names.emplace_back(n);
  return holdra::Nin(field, names);
}

namespace {

Rows FetchAll(holdra::IQuery& q) {
  Rows out;
  auto c = q.Cursor(M());
  if (!c.value) {
    q.Close();
    return out;
  }
  out.cursor = true;
  Value v{List()};
  out.err = c.value->Fetch(v, 0, false);
  if (const List* l = v.AsList()) {
    out.rows.reserve(l->size());
    for (const Value& row : l->items()) out.rows.push_back(row.ToMap());
  }
  c.value->Close();
  q.Close();
  return out;
}

}  // namespace

Rows Pipe(holdra::IConnection& conn, const std::string& coll, List stages) {
  auto q = conn.NewQuery();
  q->Command("pipe", Value(std::move(stages)))->From(coll);
  return FetchAll(*q);
}

Rows Fetch(const std::shared_ptr<holdra::IQuery>& q) { return FetchAll(*q); }

Saver::Saver(holdra::IConnection& conn, const std::string& target) : q_(conn.NewQuery()) {
  q_->SetConfig(holdra::ConfigMultiExec, Value(true))->From(target)->Save();
}

Saver::~Saver() { q_->Close(); }

toolkit::Error Saver::Save(const Value& doc) {
  toolkit::Error e = q_->Exec(M{{"data", doc}});
  if (e) toolkit::Println(e.Text());
  return e;
}

namespace {

// Saves at a time when the documents allow it.
constexpr std::size_t kSaveWriters = 32;
// Fewer documents than this go one after the other.
constexpr std::size_t kSaveTogetherFrom = 64;

}  // namespace

bool DistinctIds(const std::vector<Value>& ids) {
  // Texts and object ids are equal exactly when their bytes are; any other
  // kind (numbers of different types can be equal) is not told apart here.
  std::unordered_set<std::string> seen;
  seen.reserve(ids.size());
  for (const Value& id : ids) {
    std::string key;
    if (const std::string* t = id.AsString()) {
      key = "s" + *t;
    } else if (const toolkit::ObjectId* o = id.AsObjectId()) {
      key = "o" + o->Hex();
    } else {
      return false;
    }
    if (!seen.insert(std::move(key)).second) return false;
  }
  return true;
}

bool DistinctIds(const std::vector<M>& docs) {
  std::vector<Value> ids;
  ids.reserve(docs.size());
  for (const M& d : docs) ids.push_back(d.Get("_id"));
  return DistinctIds(ids);
}

// The replacements of one batch, each document on the first free writer.
struct SaveDistinctBatch::Replacing {
  std::vector<std::unique_ptr<DirectSession>> sessions;
  std::vector<char> replaced;
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> writers;  // the last member: joined first
};

SaveDistinctBatch::SaveDistinctBatch(holdra::IConnection& conn, std::string target, std::vector<M> docs)
    : conn_(conn), target_(std::move(target)), docs_(std::move(docs)), replacing_(std::make_unique<Replacing>()) {
  Replacing& r = *replacing_;
  r.replaced.assign(docs_.size(), 0);
  if (docs_.size() < kSaveTogetherFrom || !DistinctIds(docs_)) return;
  // Replacing a document keeps its place, so replacements of distinct
  // documents may run in any order.
  for (std::size_t i = 0; i < kSaveWriters; ++i) {
    auto s = std::make_unique<DirectSession>(conn_);
    if (!*s) break;
    r.sessions.push_back(std::move(s));
  }
  if (r.sessions.size() != kSaveWriters) return;
  for (const auto& s : r.sessions) {
    r.writers.emplace_back([this, session = s.get()] {
      Replacing& own = *replacing_;
      for (std::size_t i = own.next++; i < docs_.size(); i = own.next++) {
        const M& d = docs_[i];
        own.replaced[i] = !(*session)->ReplaceOne(session->db(), target_, M{{"_id", d.Get("_id")}}, d);
      }
    });
  }
}

SaveDistinctBatch::~SaveDistinctBatch() { Finish(); }

void SaveDistinctBatch::Finish() {
  if (finished_) return;
  finished_ = true;
  replacing_->writers.clear();
  // What was not replaced goes by the save, in order: an insert where the
  // document is missing, the save's own failure printed where it fails.
  Saver save(conn_, target_);
  for (std::size_t i = 0; i < docs_.size(); ++i) {
    if (!replacing_->replaced[i]) (void)save.Save(Value(docs_[i]));
  }
}

void SaveDistinct(holdra::IConnection& conn, const std::string& target, const std::vector<M>& docs) {
  SaveDistinctBatch(conn, target, docs).Finish();
}

DirectSession::DirectSession(holdra::IConnection& conn) {
  if (auto* mongo = dynamic_cast<holdra::mongo::Connection*>(&conn)) {
    if (std::shared_ptr<docstore::Session> s = mongo->SharedSession()) {
      db_ = mongo->DatabaseName(s);
      s_ = s->Clone();
    }
  }
}

DirectSession::~DirectSession() {
  if (s_) s_->Close();
}

M GroupKey(const std::vector<std::string>& fields) {
  M id = M::Make();
  for (const std::string& f : fields) id.Set(f, Value("$" + f));
  return id;
}

M LiftGroupKey(const std::vector<std::string>& fields) {
  M p = M::Make();
  p.Set("_id", Value(0));
  for (const std::string& f : fields) p.Set(f, Value("$_id." + f));
  return p;
}

Value Stage(std::string_view name, Value body) { return Value(M{{std::string(name), std::move(body)}}); }

M GroupOf(const M& row) { return row.Get("_id").ToMap(); }

double SumValue(const Value& v) {
  if (const double* d = v.AsDouble()) return *d;
  std::int64_t i = 0;
  if (v.GetSigned(i)) return static_cast<double>(i);
  if (const std::uint64_t* u = v.AsUInt64()) return static_cast<double>(*u);
  return 0;
}

}  // namespace edition::generate
