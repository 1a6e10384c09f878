#include "live/generate/frame.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "live/generate/steps.h"
#include "toolkit/fmt.h"

namespace live::generate::detail {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

holdra::Filter NotPlaceholderFilter(const std::string& field) {
  std::vector<Value> names;
  for (const std::string& n : PlaceholderCountries()) names.emplace_back(n);
  return holdra::Nin(field, names);
}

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

void SaveAll(holdra::IConnection& conn, const std::string& target, const std::vector<M>& docs,
             const std::function<void(const toolkit::Error&)>& failed) {
  constexpr std::size_t kBatch = 4096;
  for (std::size_t from = 0; from < docs.size(); from += kBatch) {
    const std::size_t to = std::min(docs.size(), from + kBatch);
    List batch = List::Make();
    for (std::size_t i = from; i < to; ++i) batch.push_back(Value(docs[i]));
    auto q = conn.NewQuery();
    q->From(target)->Insert();
    const toolkit::Error e = q->Exec(M{{"data", Value(batch)}});
    q->Close();
    if (!e) continue;
    Saver save(conn, target);
    for (std::size_t i = from; i < to; ++i) {
      if (toolkit::Error f = save.Save(Value(docs[i]))) failed(f);
    }
  }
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
