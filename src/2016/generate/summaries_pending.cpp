#include "2016/generate/summaries.h"

// Not built yet: each answers that it is missing, so the run logs it and goes on.
#include <string>

namespace ed2016::generate {

namespace {
// For "PopUpDonut" the text is "step PopUpDonut is not built yet". The std::string comes first
// because two plain character pointers cannot be joined with +.
toolkit::Error Missing(const char* step) {
  return toolkit::Error::New(std::string("step ") + step + " is not built yet");
}
}  // namespace

toolkit::Error SummaryIntra(const edition::BaseController&) { return Missing("SummaryIntra"); }
toolkit::Error SummaryExternal(const edition::BaseController&) { return Missing("SummaryExternal"); }
toolkit::Error SummaryInentity(const edition::BaseController&) { return Missing("SummaryInentity"); }
toolkit::Error CEFFTEResourceNEW(const edition::BaseController&) { return Missing("CEFFTEResourceNEW"); }
toolkit::Error CEFFTEResourceNEW2(const edition::BaseController&) { return Missing("CEFFTEResourceNEW2"); }
toolkit::Error CriticalFTEResource(const edition::BaseController&) { return Missing("CriticalFTEResource"); }
toolkit::Error PopUpDonut(const edition::BaseController&) { return Missing("PopUpDonut"); }
toolkit::Error PopUpDonutCountry(const edition::BaseController&) { return Missing("PopUpDonutCountry"); }
toolkit::Error CEFAssessment(const edition::BaseController&) { return Missing("CEFAssessment"); }
toolkit::Error CEFAssessmentMenu(const edition::BaseController&) { return Missing("CEFAssessmentMenu"); }
toolkit::Error ComparisonGlobal(const edition::BaseController&) { return Missing("ComparisonGlobal"); }

}  // namespace ed2016::generate
