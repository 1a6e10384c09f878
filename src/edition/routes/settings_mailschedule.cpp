// Mail schedules of widget templates ("emailscheduller").
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "config/config.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kSchedules = "emailscheduller";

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
  doc.Set("_id", Value(toolkit::ObjectId::New()));
  // A schedule names its recipients: it belongs to the user who saves it.
  doc.Set("owned", Value(SessionUser(k)));
  // The document on one bounded line: its text comes from the request.
  config::StdLog(toolkit::FormatV(Value(doc)));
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
