#include "2016/generate/steps.h"

// Not built yet: each answers that it is missing, so the run logs it and goes on.
#include <string>

namespace ed2016::generate {

namespace {
toolkit::Error Missing(const char* step) {
  return toolkit::Error::New(std::string("step ") + step + " is not built yet");
}
}  // namespace

toolkit::Error JoinReceiverCountry(const edition::BaseController&) { return Missing("JoinReceiverCountry"); }
toolkit::Error OCIRGroup(const edition::BaseController&) { return Missing("OCIRGroup"); }
toolkit::Error MasterFilter(const edition::BaseController&) { return Missing("MasterFilter"); }
toolkit::Error MasterCountry(const edition::BaseController&) { return Missing("MasterCountry"); }
toolkit::Error MasterCategory(const edition::BaseController&) { return Missing("MasterCategory"); }
toolkit::Error SaveConsider(const edition::BaseController&) { return Missing("SaveConsider"); }

}  // namespace ed2016::generate
