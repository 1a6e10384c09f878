// Stage 2 of the run: the de-duplicated tranche groups, shared with live.
#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "edition/generate/steps.h"

namespace ed2016::generate {

toolkit::Error OCIRGroup(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  return detail::Answer(edition::generate::OCIRGroupOn(*conn, "RawOCIRTranche", into("GroupRawOCIRTranche")));
}

}  // namespace ed2016::generate
