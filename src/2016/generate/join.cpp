// Stage 1 of the run: the receiver-country join, shared with live.
#include <string>
#include <vector>

#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "edition/generate/steps.h"

namespace ed2016::generate {

toolkit::Error JoinReceiverCountry(const edition::BaseController& base, const Into&) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  // The Dubai centre and the Emirates are joined under "UNITED ARAB
  // EMIRATES", New York under "UNITED STATES OF AMERICA".
  static const std::vector<std::string> locations = {"DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES",
                                                     "NEW YORK"};
  return detail::Answer(edition::generate::JoinReceiverCountryOn(*conn, "RawOCIRTranche", locations));
}

}  // namespace ed2016::generate
