// The FTE summary of the receiver view: the regeneration step that stores it
// per legal entity and country ("SummaryFTE_temp"), the readers it shares
// with the view's FTE routes, and the filtered summary those routes answer.
// The readers run over the connection they are given and close their query
// and cursor before they return.
#pragma once

#include <string>
#include <vector>

#include "edition/generate/summaryfte.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace live::generate {

// The readers and the builder's body are both editions' (edition/generate/summaryfte.h).
using ::edition::generate::FteFilter;
using ::edition::generate::FteRows;
using ::edition::generate::GenerateSummaryFTEResourceOn;
using ::edition::generate::getCEFFTERes;
using ::edition::generate::getCriticalFTE;
using ::edition::generate::getLegalFTERes;
using ::edition::generate::GetTeamFunction;

// Step 18 of the run: one SummaryFTE row per legal-entity key (legal entity
// " ~ " country) of the FTE core table, in the order the keys first appear,
// saved into "SummaryFTE_temp". "oke", or the error of the first failed
// save (the rows before it stay).
std::string GenerateSummaryFTEResource(const std::string& tname, const std::string& tname2,
                                       const std::string& tname3, const std::string& tname4);
// The filtered FTE summary: {"Country": [...], "CountryLegal": [...]}, read
// from FTEResource, CEFFTEResource(2), CriticalFTEResource, MasterCountry
// and the raw records. `failures` receives the texts of reads that failed.
toolkit::M SummaryFTEResource(holdra::IConnection& conn, const FteFilter& f,
                              std::vector<std::string>& failures);

}  // namespace live::generate
