// The later steps of the 2016 generation run: the dependency summaries, the
// FTE resource tables, the FTE pop-up donut tables, the CEF assessment chart
// and menu, and the global comparison. Same convention as steps.h.
#pragma once

#include "2016/generate/steps.h"
#include "edition/base/base.h"
#include "toolkit/error.h"

namespace ed2016::generate {

toolkit::Error SummaryIntra(const edition::BaseController& base, const Into& into = {});
toolkit::Error SummaryExternal(const edition::BaseController& base, const Into& into = {});
toolkit::Error SummaryInentity(const edition::BaseController& base, const Into& into = {});
toolkit::Error CEFFTEResourceNEW(const edition::BaseController& base, const Into& into = {});
toolkit::Error CEFFTEResourceNEW2(const edition::BaseController& base, const Into& into = {});
toolkit::Error CriticalFTEResource(const edition::BaseController& base, const Into& into = {});
// The FTE summary: one "SummaryFTE" record per legal entity and country of
// "FTEResource", built on the edition's shared connection (it opens none)
// from the three FTE tables; the first failed save ends it with that error.
toolkit::Error GenerateSummaryFTEResource(const edition::BaseController& base, const Into& into = {});
toolkit::Error PopUpDonut(const edition::BaseController& base, const Into& into = {});
toolkit::Error PopUpDonutCountry(const edition::BaseController& base, const Into& into = {});
toolkit::Error CEFAssessment(const edition::BaseController& base, const Into& into = {});
toolkit::Error CEFAssessmentMenu(const edition::BaseController& base, const Into& into = {});
toolkit::Error ComparisonGlobal(const edition::BaseController& base, const Into& into = {});

}  // namespace ed2016::generate
