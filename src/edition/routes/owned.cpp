#include "edition/routes/owned.h"

#include <algorithm>
#include <optional>

#include "edition/analysis/lookup.h"
#include "edition/base/madefiles.h"
#include "errorlib/errorlib.h"
#include "edition/routes/settings_common.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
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

std::string TooLargeText(std::size_t maxBytes) {
  return std::string(kSaveUnsuccess) + ": the record is larger than " +
         std::to_string(maxBytes >> 10) + " KB";
}

Value OwnedSave(const BaseController& base, wendle::WebContext& k, const OwnedStore& s) {
  JsonRoute r(base, k, s.logged, s.saveAction, s.saveMessage);
  if (!r) return {};
  M doc;
  const bool asRead = base.Profile().Reports.SavedObjectsAsRead;
  if (toolkit::Error e = DecodeObject(k, doc); e && s.stopOnBadBody && !asRead) {
    return r.Fail(e.Text());
  }
  const std::size_t bytes = toolkit::JsonString(Value(doc)).size();
  if (bytes > s.maxBytes) {
    return r.Fail(TooLargeText(s.maxBytes));
  }
  // Every saved record counts against its user's quota; past it, or with the
  // disk below its floor, nothing is written.
  if (const std::string no = ChargeUserRecord(base.Profile().Name, RequestOwner(k), bytes); !no.empty())
    return r.Fail(std::string(kSaveUnsuccess) + ": " + no);
  // The process log shows what the action log shows: no secret of the body.
  if (!s.payloadLabel.empty()) toolkit::Println(s.payloadLabel, toolkit::FormatV(HideSecrets(Value(doc))));
  const std::string name =
      (s.prefixKey.empty() ? std::string() : doc.GetString(s.prefixKey)) + doc.GetString(s.nameKey);
  const std::string user = SessionUser(k);
  doc.Set("_id", Value(name));
  doc.Set("username", Value(user));
  if (s.printSaved) {
    std::string line = toolkit::FormatV(HideSecrets(Value(doc)));
    if (line.size() > kPrintLimit) line.resize(kPrintLimit);
    toolkit::Println(line);
  }
  // A refused save: "save unsuccess", flagged as the failure it is.
  auto refused = [&] { return r.Fail(kSaveUnsuccess); };
  if (HasUnstorableKey(doc) || !base.Ctx.Connection) return refused();
  std::string key = name;
  if (s.keyByOwner) {
    // The caller's record of the name keeps its key (an older one may be
    // stored under the bare name); a new one is keyed by owner and name.
    key = OwnedKey(user, name);
    toolkit::List mine;
    settings_detail::ReadFailure f = ReadRows(
        base,
        Read(s.collection)
            .Select({"_id"})
            .Where({holdra::In("_id", std::vector<Value>{Value(name), Value(key)}),
                    holdra::Filter{"username", "$eq", Value(user)}}),
        mine);
    if (f.err) return r.Fail(std::string(kSaveStoreFailed) + f.err.Text());
    for (const Value& row : mine.items()) {
      if (toolkit::ToString(row.ToMap().Get("_id")) == name) key = name;
    }
    doc.Set("_id", Value(key));
  }
  // The owner test and the write are one step: the upsert selects the
  // caller's record of that key; another user's record of the key makes it
  // insert a second `_id`, which the database refuses.
  auto q = base.Ctx.Connection->NewQuery();
  q->SetConfig("multiexec", Value(true))
      ->From(s.collection)
      ->Where({holdra::Filter{"_id", "$eq", Value(key)},
               holdra::Filter{"username", "$eq", Value(user)}})
      ->Save();
  toolkit::Error e = q->Exec(M{{"data", Value(doc)}});
  q->Close();
  // Another user's record of the key is the refusal; any other failure is
  // the store's and is answered as such.
  if (e && e.Text().find("E11000") != std::string::npos) return refused();
  if (e) return r.Fail(std::string(kSaveStoreFailed) + e.Text());
  doc.Set("_id", Value(name));
  r.ri.IsError = false;
  r.ri.Message = "Save Data Success";
  r.ri.Data = Value(doc);
  return Value(r.ri);
}

std::string OwnedKey(const std::string& owner, const std::string& name) {
  // The unit separator occurs in no login id.
  return owner + '\x1f' + name;
}

Value OwnedName(const Value& storedId, const std::string& owner) {
  const std::string* id = storedId.AsString();
  const std::string prefix = owner + '\x1f';
  if (!id || id->compare(0, prefix.size(), prefix) != 0) return storedId;
  return Value(id->substr(prefix.size()));
}

namespace {
// Rows of an owner's keyByOwner records with their names as `_id`, in name
// order.
toolkit::List NamedRows(const toolkit::List& rows, const std::string& owner) {
  std::vector<M> named;
  for (const Value& row : rows.items()) {
    M m = row.ToMap();  // a handle on the row read
    m.Set("_id", OwnedName(m.Get("_id"), owner));
    named.push_back(std::move(m));
  }
  std::stable_sort(named.begin(), named.end(), [](const M& a, const M& b) {
    return toolkit::ToString(a.Get("_id")) < toolkit::ToString(b.Get("_id"));
  });
  toolkit::List out = toolkit::List::Make();
  for (M& m : named) out.push_back(Value(std::move(m)));
  return out;
}
}  // namespace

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
  if (s.keyByOwner) rows = NamedRows(rows, SessionUser(k));
  // A failed read is the failure alone, never the names read before it.
  if (f.err) return r.Fail(f.err.Text());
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
  if (!req.Id.empty() && s.keyByOwner) {
    toolkit::List both{Value(req.Id), Value(OwnedKey(SessionUser(k), req.Id))};
    match.Set("_id", Value(M{{"$in", Value(both)}}));
  } else if (!req.Id.empty()) {
    match.Set("_id", Value(req.Id));
  } else if (s.emptyIdFindsNothing) {
    match.Set("_id", Value(M{{"$in", Value(toolkit::List::Make())}}));
  }
  match.Set("username", Value(SessionUser(k)));
  toolkit::List stages{Value(M{{"$match", Value(match)}}),
                       Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  toolkit::List rows;
  auto f = ReadRows(base, Read(s.collection).Pipe(Value(stages)), rows, 1);
  if (s.keyByOwner && !f.err) rows = NamedRows(rows, SessionUser(k));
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
