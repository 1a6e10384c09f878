#include "edition/base/base.h"
#include "edition/base/madefiles.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "acl/acl.h"
#include "config/config.h"
#include "edition/models/models.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/result.h"
#include "wendle/context.h"
#include "wendle/http.h"

namespace edition {

bool IsSecretKey(std::string_view key) {
  std::string l(key);
  for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"pass", "pwd", "secret", "token", "sessionid", "apikey", "api_key",
                           "authorization", "credential", "privatekey", "accesskey", "cookie"}) {
    if (l.find(word) != std::string::npos) return true;
  }
  // "pw" at either end ("pw", "newpw", "pw_old"), not inside a word ("upward").
  return l.rfind("pw", 0) == 0 || (l.size() >= 2 && l.compare(l.size() - 2, 2, "pw") == 0);
}

toolkit::M HideSecretsInMap(const toolkit::M& in) {
  toolkit::M out = toolkit::M::Make();
  for (const auto& [key, value] : in.entries()) {
    if (IsSecretKey(key)) {
      out.Set(key, toolkit::Value("*****"));
    } else {
      out.Set(key, HideSecrets(value));
    }
  }
  return out;
}

toolkit::Value HideSecrets(const toolkit::Value& v) {
  if (const toolkit::M* m = v.AsMap()) return toolkit::Value(HideSecretsInMap(*m));
  if (const toolkit::List* l = v.AsList()) {
    toolkit::List out = toolkit::List::Make();
    for (const toolkit::Value& item : l->items()) out.push_back(HideSecrets(item));
    return toolkit::Value(out);
  }
  // An address with credentials ("mongodb://user:password@host") keeps the
  // place, not the password, under any key.
  if (const std::string* s = v.AsString(); s && s->find("://") != std::string::npos)
    return toolkit::Value(toolkit::WithoutCredentials(*s));
  return v;
}

namespace {

constexpr std::int64_t kNoSequence = -9999;

// A session value as text when it is one; else empty.
std::string SessionText(wendle::WebContext& k, std::string_view key) {
  toolkit::Value v = k.Session(key);
  const std::string* s = v.AsString();
  return s ? *s : std::string();
}

// The request body as a JSON object, as far as it can still be read; an
// empty object otherwise.
toolkit::M PayloadForLog(wendle::WebContext& k) {
  toolkit::Value v;
  if (k.Request.BodyConsumed() || k.GetPayloadValue(v)) return toolkit::M::Make();
  const toolkit::M* m = v.AsMap();
  if (!m || m->IsNil()) return toolkit::M::Make();
  return HideSecretsInMap(*m);
}

bool Flag(const toolkit::Value& v) {
  const bool* b = v.AsBool();
  return b && *b;
}

std::int64_t NanosSince(const toolkit::Time& start) {
  return toolkit::Time::Now().UnixNano() - start.UnixNano();
}

// A value with its type and, for records, field names.
std::string DebugText(const toolkit::Value& v) {
  if (const toolkit::RecordRef* r = v.AsRecord(); r && *r && (*r)->type) {
    const toolkit::RecordValue& rec = **r;
    std::string out = rec.type->name + "{";
    for (std::size_t i = 0; i < rec.type->fields.size() && i < rec.values.size(); ++i) {
      if (i) out += ", ";
      out += rec.type->fields[i].name + ":" + DebugText(rec.values[i]);
    }
    return out + "}";
  }
  if (const std::string* s = v.AsString()) return toolkit::Sprintf("%q", *s);
  return toolkit::Sprintf("%T(%v)", v, v);
}

}  // namespace

Mailer BaseController::Mail() const {
  return Mailer(config::ConfigPath(profile_.Name), profile_.Mail);
}

// ---- Previlege ----

Previlege Previlege::FromRights(const std::vector<toolkit::M>& rights) {
  Previlege p;
  for (const toolkit::M& r : rights) {
    p.View = Flag(r.Get("View"));
    p.Create = Flag(r.Get("Create"));
    p.Edit = Flag(r.Get("Edit"));
    p.Delete = Flag(r.Get("Delete"));
    p.Approve = Flag(r.Get("Approve"));
    p.Process = Flag(r.Get("Process"));
    p.Menuid = r.GetString("Menuid");
    p.Menuname = r.GetString("Menuname");
    p.Username = r.GetString("Username");
  }
  return p;
}

// ---- guards ----

ActionLogGuard::~ActionLogGuard() { base_.LogBase(k_, ri_); }

RouteScope::~RouteScope() {
  if (passed_) base_.LogBase(k_, ri_);
}

// ---- session gate ----

SessionGate BaseController::LoadBase(wendle::WebContext& k) const {
  k.Config.NoLog = true;
  bool ok = Admit(k);
  if (!ok) return SessionGate(false, {});
  return SessionGate(true, {}, toolkit::PublishGuard::Shared().Read());
}

bool BaseController::Admit(wendle::WebContext& k) const {
  if (!IsAuthenticate(k)) return false;
  if (!ReadGrants) return true;
  const std::string route = k.Config.ControllerName + "/" + k.Config.MethodName;
  const std::string sid = toolkit::ToString(k.Session("sessionid"));
  auto grants = grants_.Get(sid, [&] { return ReadGrants(k); });
  if (!grants.err && RouteOpen(RouteRightsOf(profile_.Name), route, grants.value)) return true;
  ResultInfo ri;
  ri.IsError = true;
  ri.Message = grants.err ? grants.err.Text() : std::string(kRouteRefusedText);
  (void)k.WriteJson(toolkit::Value(ri));
  k.Config.OutputType = wendle::OutputType::None;
  return false;
}

void BaseController::LoadBaseAjaxServ(wendle::WebContext& k) const {
  k.Config.NoLog = true;
  (void)acl::IsSessionIDActive(toolkit::ToString(k.Session("sessionid")));
}

bool BaseController::IsAuthenticate(wendle::WebContext& k) const {
  std::string sid = toolkit::ToString(k.Session("sessionid"));
  if (acl::IsSessionIDActive(sid)) return true;
  k.SetSession("sessionid", toolkit::Value(std::string()));
  k.Config.OutputType = wendle::OutputType::None;
  wendle::Redirect(k.Request, k.Writer, profile_.LoginRedirect, 307);
  return false;
}

RouteScope BaseController::Open(wendle::WebContext& k, std::string_view action,
                                std::string_view message, wendle::OutputType output) const {
  SessionGate gate = LoadBase(k);
  if (!gate) return RouteScope(*this, k, false, {}, ResultInfo());
  k.Config.OutputType = output;
  return RouteScope(*this, k, true, gate.Rights(), InitialResultInfo(action, message), gate.TakeReading());
}

// ---- action log ----

void BaseController::LogBase(wendle::WebContext& k, const ResultInfo& ri, bool withPayload) const {
  acl::Log log;
  log.ID = toolkit::RandomString(32);
  // The session's stored key, never the id itself (sessions still count).
  log.SessionId = acl::SecretKey(toolkit::ToString(k.Session("sessionid")));
  log.LoginId = SessionText(k, "username");
  log.Action = ri.Action;
  log.Reference = k.Request.RequestURI;
  log.RequestAddr = k.Request.Headers.Get("REMOTE_ADDR");
  log.Time = ri.StartTime;
  log.LoadingTimes = toolkit::DurationString(NanosSince(ri.StartTime));
  toolkit::M desc{{"iserror", toolkit::Value(ri.IsError)},
                  {"message", toolkit::Value(ri.Message)},
                  {"payload", toolkit::Value(withPayload ? PayloadForLog(k) : toolkit::M::Make())}};
  log.Description = toolkit::JsonString(toolkit::Value(desc));
  // The payload is the request's text: a record keeps at most
  // kActionRecordBytes, and what a payload takes beyond a small record
  // counts against the user's quota; past either (or with the disk below
  // its floor) the record says how large the payload was instead.
  const std::size_t recordBytes = log.Description.size();
  std::string omitted;
  if (recordBytes + log.Reference.size() > kActionRecordBytes) {
    omitted = "larger than an action record keeps";
  } else if (recordBytes > kActionRecordFreeBytes) {
    omitted = ChargeUserRecord(profile_.Name, RequestOwner(k), recordBytes - kActionRecordFreeBytes);
  }
  if (!omitted.empty()) {
    desc.Set("payload", toolkit::Value(toolkit::M{
                            {"omitted", toolkit::Value("a payload in a record of " + std::to_string(recordBytes) +
                                                       " bytes: " + omitted)}}));
    log.Description = toolkit::JsonString(toolkit::Value(desc));
  }

  switch (profile_.ActionLog) {
    case ActionLogMode::AclStore:
      (void)acl::Save(log);  // the record's save hook sets its time
      break;
    case ActionLogMode::EditionDatabase: {
      if (!Ctx.Connection) break;
      auto q = Ctx.Connection->NewQuery();
      q->SetConfig("multiexec", toolkit::Value(true))->From(log.TableName())->Save();
      (void)q->Exec(toolkit::M{{"data", log.Data()}});
      q->Close();
      break;
    }
  }
}

// ---- envelopes ----

ResultInfo BaseController::InitialResultInfo(std::string_view action, std::string_view message) {
  ResultInfo ri;
  ri.IsError = true;
  ri.Message = std::string(message);
  ri.Action = std::string(action);
  ri.StartTime = toolkit::Time::Now();
  return ri;
}

ResultInfo BaseController::SetResultInfo(bool isError, std::string_view message,
                                         toolkit::Value data) {
  ResultInfo ri;
  ri.IsError = isError;
  ri.Message = std::string(message);
  ri.Data = std::move(data);
  return ri;
}

ResultInfo BaseController::ErrorResultInfo(std::string_view message, toolkit::Value data) {
  return SetResultInfo(true, message, std::move(data));
}

// ---- session questions ----

std::vector<toolkit::M> BaseController::AccessMenu(wendle::WebContext& k) const {
  std::string url = k.Request.URL();
  url = url.substr(0, url.find('?'));

  toolkit::Value roles = k.Session("roles");
  const toolkit::List* list = roles.AsList();
  if (!list || list->empty()) return {};
  // Only a list of role records counts.
  for (const toolkit::Value& item : list->items()) {
    const toolkit::RecordRef* r = item.AsRecord();
    if (!r || !*r || (*r)->type != &SysRolesModel::RecordTypeInfo()) return {};
  }
  SysRolesModel role;
  if (toolkit::FromValue(list->at(0), role)) return {};

  for (const Detailsmenu& d : role.Menu) {
    if (d.Url != url) continue;
    toolkit::M entry{{"View", toolkit::Value(d.View)},
                     {"Create", toolkit::Value(d.Create)},
                     {"Approve", toolkit::Value(d.Approve)},
                     {"Delete", toolkit::Value(d.Delete)},
                     {"Process", toolkit::Value(d.Process)},
                     {"Edit", toolkit::Value(d.Edit)},
                     {"Menuid", toolkit::Value(d.Menuid)},
                     {"Menuname", toolkit::Value(d.Menuname)},
                     {"Username", toolkit::Value(SessionText(k, "username"))}};
    return {entry};
  }
  return {};
}

bool BaseController::IsLoggedIn(wendle::WebContext& k) const {
  return !k.Session("userid").IsNil();
}

std::string BaseController::GetCurrentUser(wendle::WebContext& k) const {
  if (k.Session("userid").IsNil()) return "";
  return SessionText(k, "username");
}

// ---- redirects ----

void BaseController::Redirect(wendle::WebContext& k, std::string_view first,
                              std::string_view second) const {
  std::string to = "/" + std::string(first) + "/" + std::string(second);
  wendle::Redirect(k.Request, k.Writer, to, 307);
}

void BaseController::CokRedirect(wendle::WebContext& k, std::string_view edition,
                                 std::string_view controller, std::string_view method) const {
  std::string to = "/" + std::string(edition) + "/" + std::string(controller) + "/" +
                   std::string(method);
  wendle::Redirect(k.Request, k.Writer, to, 307);
}

void BaseController::WriteLog(const toolkit::Value& v) {
  config::StdLog(DebugText(v) + "\n\r");
}

// ---- counters ----

toolkit::Outcome<std::int64_t> BaseController::GetNextIdSeq(std::string_view name) {
  std::lock_guard<std::mutex> lock(seqMu_);
  SequenceModel seq;
  holdra::Filter where{"collname", "$eq", toolkit::Value(std::string(name))};
  auto cur = Ctx.Find(seq, toolkit::M{{"where", toolkit::Value(where)}});
  if (cur.err) return {kNoSequence, cur.err};
  toolkit::Error fetched = holdra::FetchInto(*cur.value, seq, 1, true);
  cur.value->Close();
  if (fetched) return {kNoSequence, fetched};
  seq.Lastnumber += 1;
  if (toolkit::Error e = Ctx.Save(seq)) return {kNoSequence, e};
  return {seq.Lastnumber, {}};
}

std::string BaseController::GetColor(double value, double red, double /*unused*/, double green) {
  if (value <= red) return "Red";
  if (value > green) return "Green";
  return "Amber";
}

}  // namespace edition
