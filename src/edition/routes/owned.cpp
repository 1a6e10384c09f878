#include "edition/routes/owned.h"

#include <optional>

#include "edition/analysis/lookup.h"
#include "errorlib/errorlib.h"
#include "edition/routes/settings_common.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

using settings_detail::DecodeObject;
using settings_detail::Read;
using settings_detail::ReadRows;
using settings_detail::SessionUser;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr std::size_t kPrintLimit = 1000;

bool BadKey(const std::string& key) {
  return (!key.empty() && key.front() == '$') || key.find('.') != std::string::npos ||
         key.find('\0') != std::string::npos;
}

bool Unstorable(const Value& v) {
  if (const M* m = v.AsMap()) return HasUnstorableKey(*m);
  if (const toolkit::List* l = v.AsList()) {
    for (const Value& item : l->items()) {
      if (Unstorable(item)) return true;
    }
  }
  return false;
}

}  // namespace

JsonRoute::JsonRoute(const BaseController& base, wendle::WebContext& k, bool logged,
                     std::string_view action, std::string_view message)
    : ri(BaseController::InitialResultInfo(action, message)) {
  SessionGate gate = base.LoadBase(k);
  passed_ = gate.Passed();
  if (!passed_) return;
  k.Config.OutputType = wendle::OutputType::JSON;
  if (logged) log_.emplace(base, k, ri);
}

Value JsonRoute::Fail(std::string message) {
  ri.IsError = true;
  ri.Message = std::move(message);
  ri.Data = Value();
  return Value(ri);
}

Value JsonRoute::Ok(Value data) {
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = std::move(data);
  return Value(ri);
}

bool HasUnstorableKey(const M& doc) {
  for (const std::string& key : doc.Keys()) {
    if (BadKey(key) || Unstorable(doc.Get(key))) return true;
  }
  return false;
}

Value OwnedSave(const BaseController& base, wendle::WebContext& k, const OwnedStore& s) {
  JsonRoute r(base, k, s.logged, s.saveAction, s.saveMessage);
  if (!r) return {};
  M doc;
  const bool asRead = base.Profile().Reports.SavedObjectsAsRead;
  if (toolkit::Error e = DecodeObject(k, doc); e && s.stopOnBadBody && !asRead) {
    return r.Fail(e.Text());
  }
  if (!s.payloadLabel.empty()) toolkit::Println(s.payloadLabel, toolkit::FormatV(Value(doc)));
  const std::string name =
      (s.prefixKey.empty() ? std::string() : doc.GetString(s.prefixKey)) + doc.GetString(s.nameKey);
  const std::string user = SessionUser(k);
  doc.Set("_id", Value(name));
  doc.Set("username", Value(user));
  if (s.printSaved) {
    std::string line = toolkit::FormatV(Value(doc));
    if (line.size() > kPrintLimit) line.resize(kPrintLimit);
    toolkit::Println(line);
  }
  // A refused save: "save unsuccess", flagged as a failure where the
  // profile says (else the message alone tells it).
  auto refused = [&] {
    Value v = r.Fail(kSaveUnsuccess);
    if (base.Profile().Reports.SaveFailureIsError) return v;
    r.ri.IsError = false;
    return Value(r.ri);
  };
  if (HasUnstorableKey(doc) || !base.Ctx.Connection) return refused();
  // The owner test and the write are one step: the upsert selects the
  // caller's record of that name; another user's record of the name makes
  // it insert a second `_id`, which the database refuses.
  auto q = base.Ctx.Connection->NewQuery();
  q->SetConfig("multiexec", Value(true))
      ->From(s.collection)
      ->Where({holdra::Filter{"_id", "$eq", Value(name)},
               holdra::Filter{"username", "$eq", Value(user)}})
      ->Save();
  toolkit::Error e = q->Exec(M{{"data", Value(doc)}});
  q->Close();
  if (e) return refused();
  r.ri.IsError = false;
  r.ri.Message = "Save Data Success";
  r.ri.Data = Value(doc);
  return Value(r.ri);
}

Value OwnedList(const BaseController& base, wendle::WebContext& k, const OwnedStore& s) {
  JsonRoute r(base, k, s.logged, s.listAction, s.listMessage);
  if (!r) return {};
  toolkit::List rows;
  auto f = ReadRows(base,
                    Read(s.collection)
                        .Select(s.listFields)
                        .Where({holdra::Filter{"username", "$eq", Value(SessionUser(k))}})
                        .Order({"_id"}),
                    rows);
  if (f.err) {
    Value v = r.Fail(f.err.Text());
    if (!base.Profile().Reports.SavedObjectsAsRead) return v;
    r.ri.Data = Value(rows);  // what was read before the failure
    return Value(r.ri);
  }
  return r.Ok(Value(rows));
}

namespace {
struct DetailsRequest {
  std::string Id;
  NORVEX_RECORD(DetailsRequest, "routes.OwnedDetailsRequest", NV_FIELD(Id))
};
}  // namespace

Value OwnedDetails(const BaseController& base, wendle::WebContext& k, const OwnedStore& s) {
  JsonRoute r(base, k, s.logged, s.detailsAction, s.detailsMessage);
  if (!r) return {};
  const bool asRead = base.Profile().Reports.SavedObjectsAsRead;
  DetailsRequest req;
  std::string decodeText;
  if (toolkit::Error e = k.GetPayload(req)) {
    if (!asRead) return r.Fail(e.Text());
    decodeText = e.Text();
    req.Id.clear();
  }
  M match = M::Make();
  if (!req.Id.empty()) {
    match.Set("_id", Value(req.Id));
  } else if (s.emptyIdFindsNothing) {
    match.Set("_id", Value(M{{"$in", Value(toolkit::List::Make())}}));
  }
  match.Set("username", Value(SessionUser(k)));
  toolkit::List stages{Value(M{{"$match", Value(match)}}),
                       Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  toolkit::List rows;
  auto f = ReadRows(base, Read(s.collection).Pipe(Value(stages)), rows, 1);
  if (f.err) {
    Value v = r.Fail(f.atCursor ? std::string(analysis::kNoCursor) : "115. " + f.err.Text());
    if (!asRead || f.atCursor) return v;
    r.ri.Data = Value(M::Make());
    return Value(r.ri);
  }
  if (asRead && rows.empty()) {
    // No record of the name: the read's own "Not found".
    r.Fail("115. " + errorlib::Error("norvex.holdra.dbc.mongo", "Cursor", "Fetch", "Not found").Text());
    r.ri.Data = Value(M::Make());
    return Value(r.ri);
  }
  if (!decodeText.empty()) {
    // The decode failure stays; the record read is given.
    r.ri.IsError = true;
    r.ri.Message = decodeText;
    r.ri.Data = rows.empty() ? Value(M::Make()) : rows.items().front();
    return Value(r.ri);
  }
  return r.Ok(rows.empty() ? Value(M::Make()) : rows.items().front());
}

}  // namespace edition::routes
