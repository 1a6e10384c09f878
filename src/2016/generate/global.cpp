// The global comparison of the 2016 run (edition/generate/global.h): the
// counts of the distinct service groups of RawOCIRTranche, saved as the one
// document of GlobalComparison; a failed read leaves it as it was.
#include "edition/generate/global.h"

#include "2016/generate/stepconnection.h"
#include "2016/generate/summaries.h"
#include "2016/generate/tables.h"

namespace ed2016::generate {

toolkit::Error ComparisonGlobal(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  return detail::Answer(
      edition::generate::ComparisonGlobalOn(*conn, "RawOCIRTranche", into("GlobalComparison"), kGlobalSaveOnFailedRead));
}

}  // namespace ed2016::generate
