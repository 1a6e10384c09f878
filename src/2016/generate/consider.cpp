// Stage 6 of the run: the CEF consider setting, shared with live.
#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "edition/generate/steps.h"

namespace ed2016::generate {

toolkit::Error SaveConsider(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  return detail::Answer(edition::generate::SaveConsiderOn(*conn, "RawOCIRTranche", into("settingcef")));
}

}  // namespace ed2016::generate
