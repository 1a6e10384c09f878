#include "edition/routes/settings_common.h"

#include "edition/routes/access.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes::settings_detail {

using toolkit::M;
using toolkit::Value;

toolkit::Error DecodeObject(wendle::WebContext& k, M& out) {
  out = M::Make();
  toolkit::Error e = k.GetPayload(out);
  if (out.IsNil()) out = M::Make();
  return e;
}

std::string SessionUser(wendle::WebContext& k) { return toolkit::ToString(k.Session("username")); }

std::vector<holdra::Filter> ReadableDistributionLists(wendle::WebContext& k) {
  if (IsAdministrator(k)) return {};
  return {holdra::Filter{"owned", "$eq", Value(SessionUser(k))}};
}

ReadFailure ReadRows(const BaseController& base, const Read& r, toolkit::List& rows, int n) {
  rows = toolkit::List::Make();
  if (!base.Ctx.Connection) {
    return {toolkit::Error::New("[norvex.edition.settings.Read] no database connection"), true};
  }
  auto q = base.Ctx.Connection->NewQuery();
  if (!r.pipe.IsNil()) q->Command("pipe", r.pipe);
  if (!r.select.empty()) q->Select(r.select);
  for (const holdra::AggrInfo& a : r.aggr) q->Aggr(a.Op, a.Field, a.Alias);
  if (!r.group.empty()) q->Group(r.group);
  if (!r.where.empty()) q->Where(r.where);
  if (!r.order.empty()) q->Order(r.order);
  q->From(r.from);
  auto cur = q->Cursor(M());
  if (cur.err) {
    q->Close();
    return {cur.err, true};
  }
  Value out = n == 1 ? Value(M()) : Value(toolkit::List());
  toolkit::Error e = cur.value->Fetch(out, n, false);
  cur.value->Close();
  q->Close();
  if (const toolkit::List* l = out.AsList()) {
    for (const Value& v : l->items()) rows.push_back(v);
  } else if (const M* m = out.AsMap(); m && !m->IsNil()) {
    rows.push_back(out);
  }
  if (e) return {e, false};
  return {};
}

toolkit::Error SaveDocument(const BaseController& base, const std::string& coll, const M& doc,
                            const std::vector<holdra::Filter>& where) {
  if (!base.Ctx.Connection) {
    return toolkit::Error::New("[norvex.edition.settings.Save] no database connection");
  }
  auto q = base.Ctx.Connection->NewQuery();
  q->SetConfig("multiexec", Value(true))->From(coll)->Save();
  if (!where.empty()) q->Where(where);
  toolkit::Error e = q->Exec(M{{"data", Value(doc)}});
  q->Close();
  return e;
}

void SaveAndAnswer(ResultInfo& ri, const BaseController& base, const std::string& coll,
                   const M& doc, const std::vector<holdra::Filter>& where) {
  if (toolkit::Error e = SaveDocument(base, coll, doc, where)) {
    ri.Message = "save unsuccess: " + e.Text();
    return;
  }
  ri.IsError = false;
  ri.Message = "Save Data Success";
  ri.Data = Value(doc);
}

Value ZeroError(std::string_view message) {
  ResultInfo ri;
  ri.IsError = true;
  ri.Message = std::string(message);
  return Value(ri);
}

}  // namespace edition::routes::settings_detail
