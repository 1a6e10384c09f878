/*
 * Turns a pipeline or a caller's query into a vector of maps, saves documents one at a time, and
 * builds the small maps that aggregation stages are made of. Both read paths end in FetchAll,
 * which closes the cursor before its query. GroupKey and LiftGroupKey work as a pair: the first
 * nests fields under the group's id, the second lifts them out again, so both need the same field
 * list. A read reports its outcome in Rows, where cursor is to be checked before err.
 */
#include "edition/generate/frame.h"

#include <cstdint>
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
  // Without a cursor only the query is left to close; the cursor flag stays false, which tells
  // this case from a read that found no rows.
  if (!c.value) {
    q.Close();
    return out;
  }
  out.cursor = true;
  Value v{List()};
  out.err = c.value->Fetch(v, 0, false);
  // This also runs after a failed fetch: rows that reached v are kept beside err, so a caller that
  // needs the complete set must test err, not the row count.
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

bool DistinctIds(const std::vector<Value>& ids) {
  // Texts and object ids are equal exactly when their bytes are; any other
  // kind (numbers of different types can be equal) is not told apart here.
  std::unordered_set<std::string> seen;
  seen.reserve(ids.size());
  for (const Value& id : ids) {
    std::string key;
    if (const std::string* t = id.AsString()) {
      // The one-letter prefix keeps the two kinds apart: a text that spells out an object id's hex
      // digits gets an "s" key and the id an "o" key, so they do not count as duplicates.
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

DirectSession::DirectSession(holdra::IConnection& conn) {
  if (auto* mongo = dynamic_cast<holdra::mongo::Connection*>(&conn)) {
    if (std::shared_ptr<docstore::Session> s = mongo->SharedSession()) {
      db_ = mongo->DatabaseName(s);
      // Only the clone is kept, and the destructor closes that; the shared session is not closed
      // here.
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
