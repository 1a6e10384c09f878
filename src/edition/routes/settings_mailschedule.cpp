// Mail schedules of widget templates ("emailscheduller").
#include "edition/base/madefiles.h"
#include "edition/routes/owned.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "config/config.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kSchedules = "emailscheduller";
// A schedule's fields (template, frequency, day, time, subject) take well
// under a kilobyte; every save makes a new record, so a user's are counted.
constexpr std::size_t kScheduleBytes = std::size_t(64) << 10;
constexpr std::int64_t kSchedulesPerUser = 1000;

// The number of the user's schedules; an error when it cannot be counted.
toolkit::Outcome<std::int64_t> SchedulesOf(const BaseController& base, const std::string& user) {
  if (!base.Ctx.Connection) return {0, toolkit::Error::New("no database connection")};
  auto q = base.Ctx.Connection->NewQuery();
  q->From(kSchedules)->Select({"_id"})->Where({holdra::Filter{"owned", "$eq", Value(user)}});
  auto cur = q->Cursor(M::Make());
  if (cur.err || !cur.value) {
    q->Close();
    return {0, cur.err ? cur.err : toolkit::Error::New("no cursor")};
  }
  const std::int64_t n = cur.value->Count();
  cur.value->Close();
  q->Close();
  return {n, {}};
}

struct ScheduleRequest {
  std::string Id;
  NORVEX_RECORD(ScheduleRequest, "settings.ScheduleRequest", NV_FIELD(Id))
};

}  // namespace

Value SaveEmailSetting(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Save Data", "save email setting", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  M doc;
  (void)DecodeObject(k, doc);  // an undecodable body saves what was decoded
  const std::size_t bytes = toolkit::JsonString(Value(doc)).size();
  if (bytes > kScheduleBytes) {
    ri.Message = TooLargeText(kScheduleBytes);
    return route.Answer();
  }
  const auto held = SchedulesOf(base, SessionUser(k));
  if (held.err) {
    ri.Message = "save unsuccess: " + held.err.Text();
    return route.Answer();
  }
  if (held.value >= kSchedulesPerUser) {
    ri.Message = "save unsuccess: you keep " + std::to_string(kSchedulesPerUser) +
                 " mail schedules, the most one user may keep";
    return route.Answer();
  }
  if (const std::string no = ChargeUserRecord(base.Profile().Name, RequestOwner(k), bytes); !no.empty()) {
    ri.Message = std::string(kSaveUnsuccess) + ": " + no;
    return route.Answer();
  }
  doc.Set("_id", Value(toolkit::ObjectId::New()));
  // A schedule names its recipients: it belongs to the user who saves it.
  doc.Set("owned", Value(SessionUser(k)));
  // The document on one bounded line: its text comes from the request.
  config::StdLog(toolkit::FormatV(HideSecrets(Value(doc))));
  SaveAndAnswer(ri, base, kSchedules, doc);
  return route.Answer();
}

Value GetEmailScheduller(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Search Data", "GetEmailScheduller", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  ScheduleRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  // Only the user's own schedules.
  M match{{"owned", Value(SessionUser(k))}};
  if (!req.Id.empty()) match.Set("idtemplate", Value(req.Id));
  toolkit::List stages{Value(M{{"$match", Value(match)}})};
  toolkit::List rows;
  ReadFailure f = ReadRows(base, Read(kSchedules).Pipe(Value(stages)), rows, 1);
  if (f.err) {
    ri.Message = f.atCursor ? "109. Cursor Not initialized.." : "115. " + f.err.Text();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = rows.at(0);
  return route.Answer();
}

}  // namespace edition::routes
