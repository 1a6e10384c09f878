// Colour thresholds of the red/amber/green rating ("configcolor").
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kColors = "configcolor";

// The rows of a save: a list of objects, each keyed by a non-empty text
// "_id". Anything else is refused as a whole, so no stored record is
// overwritten by a row without a key.
toolkit::Error ColorRows(wendle::WebContext& k, std::vector<M>& rows) {
  Value body;
  if (toolkit::Error e = k.GetPayloadValue(body)) return e;
  // A body of another type gives a null pointer here, while an empty list passes and yields no
  // rows.
  const toolkit::List* list = body.AsList();
  if (!list) return toolkit::Error::New("the thresholds must be a list of rows");
  for (const Value& item : list->items()) {
    const M* row = item.AsMap();
    if (!row || row->IsNil()) return toolkit::Error::New("every row must be an object");
    // Held in a local because the id pointer below refers to text inside this value.
    const Value key = row->Get("_id");
    const std::string* id = key.AsString();
    if (!id || id->empty()) return toolkit::Error::New("every row needs a text _id");
    rows.push_back(*row);
  }
  return {};
}

}  // namespace

// Checks every row before writing the first, then saves the rows one by one. If rows A, B and C
// are valid but saving B fails, A and C are still stored and the answer carries B's error.
Value SaveConfigColor(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Save Data", "save config color", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  // A refused caller gets the envelope as it was opened, before the body is read.
  if (!IsAdministrator(k)) return route.Answer();
  ResultInfo& ri = route.Result();

  std::vector<M> rows;
  if (toolkit::Error e = ColorRows(k, rows)) {
    ri.Message = "save unsuccess: " + e.Text();
    return route.Answer();
  }
  toolkit::Error first;
  for (const M& row : rows) {
    if (toolkit::Error e = SaveDocument(base, kColors, row)) {
      toolkit::Println(e.Text());
      // The answer reports just the first failure; later ones appear in the printed output alone.
      if (!first) first = e;
    }
  }
  if (first) {
    ri.Message = "save unsuccess: " + first.Text();
    return route.Answer();
  }
  toolkit::List data = toolkit::List::Make();
  // Success echoes the rows as they were submitted, without reading the collection again.
  for (const M& row : rows) data.push_back(Value(row));
  ri.IsError = false;
  ri.Message = "Save Data Success";
  ri.Data = Value(data);
  return route.Answer();
}

Value GetConfigColor(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Search Data", "get config color", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  toolkit::List rows;
  // On failure the rows read so far stay out of the answer, and IsError keeps the true it started
  // with.
  if (ReadFailure f = ReadRows(base, Read(kColors), rows); f.err) {
    ri.Message = f.err.Text();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = Value(rows);
  return route.Answer();
}

}  // namespace edition::routes
