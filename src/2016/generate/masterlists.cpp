// Stages 4 and 5 of the run: the master country and category lists, shared
// with live.
#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "edition/generate/steps.h"

namespace ed2016::generate {

toolkit::Error MasterCountry(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  // Without a connection *conn would dereference null, so the open error is returned before out is
  // built.
  if (!conn) return conn.err();
  // The target is "MasterCountry", or "MasterCountry_next" when into.twins is set; the last member
  // starts empty.
  edition::generate::StepOutput out{*conn, into("MasterCountry"), {}};
  return detail::Answer(edition::generate::MasterCountryOn(out, "RawOCIRTranche", "FTEResource",
                                                           edition::generate::MasterCountryForm::Step));
}

toolkit::Error MasterCategory(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  // Rows are read from "RawOCIRTranche" itself; just the target name may carry the twin suffix.
  return detail::Answer(edition::generate::MasterCategoryOn(*conn, "RawOCIRTranche", into("MasterCategory")));
}

}  // namespace ed2016::generate
