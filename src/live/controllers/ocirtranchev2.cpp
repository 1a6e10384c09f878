#include "live/controllers/ocirtranchev2.h"

#include "edition/engines/exportjob.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "wendle/context.h"

namespace live {

using toolkit::M;
using toolkit::Value;

Value OcirTrancheV2Controller::GetJobStatus(wendle::WebContext& k) {
  auto gate = base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  JobStatusRequest req;
  (void)k.GetPayload(req);  // a body that does not decode leaves Jobid empty

  auto notFound = [&](const std::string& why) {
    return Value(M{{"Success", Value(false)},
                   {"msg", Value(why + " Job_xls_generation filename" + req.Jobid)}});
  };
  if (!base->Ctx.Connection) return notFound("no database connection");
  auto q = base->Ctx.Connection->NewQuery();
  auto cur = q->From(std::string(edition::engines::kJobCollection))
                 ->Where(holdra::Filter{"filename", "$eq", Value(req.Jobid)})
                 ->Cursor(M());
  if (!cur.value) {
    q->Close();
    return notFound(cur.err.Text());
  }
  Value rec{M::Make()};
  toolkit::Error e = cur.value->Fetch(rec, 1, false);
  cur.value->Close();
  q->Close();
  if (e) return notFound(e.Text());
  const M r = rec.ToMap();
  M out{{"Success", Value(true)}, {"status", Value(r.GetString("status"))}};
  // Extra keys for the pages' progress bar and failure message.
  for (const char* key : {"rows", "total", "error"}) {
    if (const Value* v = r.Find(key)) out.Set(key, *v);
  }
  return Value(out);
}

}  // namespace live
