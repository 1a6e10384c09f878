#include "edition/routes/prepared.h"

#include <memory>
#include <string>

#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "edition/analysis/lookup.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::M;
using toolkit::Value;

namespace {

// The rows of the stages over conn's collection, read whole as a route's
// pipe read reads them; false without a cursor or for a read that failed.
bool ReadPreparedRows(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                      Value& rows) {
  auto q = conn->NewQuery();
  q->Command("pipe", Value(stages))->From(std::string(collection));
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    return false;
  }
  rows = Value(toolkit::List::Make());
  const toolkit::Error err = cur.value->Fetch(rows, 0, false);
  cur.value->Close();
  q->Close();
  return !err && rows.AsList();
}

}  // namespace

bool KeepAnswerOfRows(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                      std::string_view what, const std::function<Value(const toolkit::List&)>& fold) {
  if (!conn) return false;
  // The token is taken before the read, as the routes take it.
  const a::KeptRead kept = a::KeptFor(conn, collection, a::KeptKey(what, Value(stages)));
  // An ask meeting this read in flight waits for its answer.
  a::KeptReading reading;
  if (!a::KeptAnswers::Shared().Claim(kept, reading)) return false;
  Value rows;
  if (!ReadPreparedRows(conn, collection, stages, rows)) return false;
  a::KeptAnswers::Shared().Keep(kept, fold(*rows.AsList()));
  return a::KeptAnswers::Shared().Has(kept);
}

bool KeepLongListOfRows(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages,
                        std::string_view what, const std::function<toolkit::List(const toolkit::List&)>& rowsOf) {
  if (!conn) return false;
  const a::KeptRead kept = a::KeptFor(conn, collection, a::KeptKey(what, Value(stages)));
  a::KeptReading reading;
  if (!a::KeptLongAnswers::Shared().Claim(kept, reading)) return false;
  Value rows;
  if (!ReadPreparedRows(conn, collection, stages, rows)) return false;
  auto text = a::ListTextOf(rowsOf(*rows.AsList()));
  return text && a::KeptLongAnswers::Shared().Keep(kept, std::move(text));
}

bool KeepLookupRows(holdra::IConnection* conn, const a::LookupSpec& spec,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> texts) {
  a::LookupRequest req = a::EmptyLookupRequest(spec);
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const a::LookupField& f = spec.fields[i];
    for (const auto& [name, text] : texts) {
      if (f.kind == a::FieldKind::Text && f.name == name) req.values[i] = Value(std::string(text));
    }
  }
  // The look-up's own read: the distinct values of its field in ascending order.
  const auto [collection, stages] = a::LookupRead(spec, req);
  return a::KeepPipeRows(conn, collection, stages);
}

}  // namespace edition::routes
