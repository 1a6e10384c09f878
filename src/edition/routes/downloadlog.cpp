/*
 * Builds one log record from the session and the request body, then measures it, charges it to the
 * user's quota and saves it, in that order. Each step can end the request with an error envelope,
 * so a record that is too large or refused by the quota does not reach the query. The connection
 * is tested before the charge, so a closed connection costs no quota.
 */
#include "edition/routes/downloadlog.h"

#include <string>

#include "acl/acl.h"
#include "edition/base/madefiles.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/result.h"
#include "wendle/context.h"

namespace edition::routes {

namespace {

using toolkit::M;
using toolkit::Value;

struct DownloadLogRequest {
  std::string Type;
  NORVEX_RECORD(DownloadLogRequest, "routes.DownloadLogRequest", NV_FIELD(Type))
};

// A session value that is missing or not text becomes an empty string, so the record is still
// written with that field blank.
std::string SessionText(wendle::WebContext& k, std::string_view key) {
  Value v = k.Session(key);
  const std::string* s = v.AsString();
  return s ? *s : std::string();
}

Value ErrorAnswer(const std::string& message) {
  return Value(BaseController::ErrorResultInfo(message, Value()));
}

}  // namespace

Value DownloadLog(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  k.Config.NoLog = true;

  DownloadLogRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ErrorAnswer(e.Text());

  acl::Log log;
  log.ID = toolkit::RandomString(32);
  log.SessionId = acl::SecretKey(SessionText(k, "sessionid"));
  log.LoginId = SessionText(k, "username");
  log.Action = "Download Excel";
  log.Reference = req.Type;
  log.RequestAddr = k.Request.Headers.Get("REMOTE_ADDR");
  log.Time = toolkit::Time::Now();
  M payload{{"Type", Value(req.Type)}};
  log.Description = toolkit::JsonString(Value(M{{"iserror", Value(false)},
                                                {"message", Value("success")},
                                                {"payload", Value(payload)}}));
  log.LoadingTimes = toolkit::DurationString(toolkit::Time::Now().UnixNano() - log.Time.UnixNano());

  // The text is the request's: a record of it is bounded, and counts against
  // the user's quota.
  const std::size_t bytes = log.Description.size() + log.Reference.size();
  // Type is stored twice, as the reference and inside the description's payload, so both lengths
  // count. The shift by 10 turns bytes into KB for the message: 2048 would read as 2.
  if (bytes > kActionRecordBytes)
    return ErrorAnswer("the record is larger than " + std::to_string(kActionRecordBytes >> 10) + " KB");
  if (!base.Ctx.Connection) return ErrorAnswer("Connection is not open");
  if (const std::string no = ChargeUserRecord(base.Profile().Name, RequestOwner(k), bytes); !no.empty())
    return ErrorAnswer(no);
  auto q = base.Ctx.Connection->NewQuery();
  q->SetConfig(holdra::ConfigMultiExec, Value(true))->From(log.TableName())->Save();
  toolkit::Error saved = q->Exec(M{{"data", log.Data()}});
  // The query is closed before the error is looked at, so the failing path releases it too.
  q->Close();
  if (saved) return ErrorAnswer(saved.Text());
  return Value("success");
}

}  // namespace edition::routes
