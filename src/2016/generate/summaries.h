// The later steps of the 2016 generation run: the dependency summaries, the
// FTE resource tables, the FTE pop-up donut tables, the CEF assessment chart
// and menu, and the global comparison. Same convention as steps.h.
#pragma once

#include "edition/base/base.h"
#include "toolkit/error.h"

namespace ed2016::generate {

toolkit::Error SummaryIntra(const edition::BaseController& base);
toolkit::Error SummaryExternal(const edition::BaseController& base);
toolkit::Error SummaryInentity(const edition::BaseController& base);
toolkit::Error CEFFTEResourceNEW(const edition::BaseController& base);
toolkit::Error CEFFTEResourceNEW2(const edition::BaseController& base);
toolkit::Error CriticalFTEResource(const edition::BaseController& base);
// The FTE summary: one "SummaryFTE" record per legal entity and country of
// "FTEResource", built on the edition's shared connection (it opens none);
// the first failed save ends it with that error.
toolkit::Error GenerateSummaryFTEResource(const edition::BaseController& base);
toolkit::Error PopUpDonut(const edition::BaseController& base);
toolkit::Error PopUpDonutCountry(const edition::BaseController& base);
toolkit::Error CEFAssessment(const edition::BaseController& base);
toolkit::Error CEFAssessmentMenu(const edition::BaseController& base);
toolkit::Error ComparisonGlobal(const edition::BaseController& base);

}  // namespace ed2016::generate
