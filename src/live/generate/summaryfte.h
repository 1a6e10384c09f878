// The FTE summary of the receiver view: the regeneration step that stores it
// per legal entity and country ("SummaryFTE_temp"), the readers it shares
// with the view's FTE routes, and the filtered summary those routes answer.
// The readers run over the connection they are given and close their query
// and cursor before they return.
#pragma once

#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace live::generate {

// What the FTE readers take of the view's request.
struct FteFilter {
  std::string ReceivingCountry;
  std::vector<toolkit::Value> LegalEntity;
  std::vector<toolkit::Value> Business;  // team function names
};

// Rows of a reader: the grouped rows ({_id: {...}, fte}) or documents, and
// a failure that the callers do not answer (a missing cursor or a fetch that
// failed after the rows it left).
struct FteRows {
  std::vector<toolkit::M> rows;
  std::string failure;  // "" when the read went through
};

// Team FTE per country, legal entity and building.
FteRows getLegalFTERes(holdra::IConnection& conn, const FteFilter& f, const std::string& tname);
// CEF rows per country, product function and legal entity: tname2 when the
// filter names a country, legal entities and functions (narrowed to those
// functions), tname otherwise.
FteRows getCEFFTERes(holdra::IConnection& conn, const FteFilter& f, const std::string& tname,
                     const std::string& tname2);
// Critical service FTE per supplier country and legal entity.
FteRows getCriticalFTE(holdra::IConnection& conn, const FteFilter& f, const std::string& tname);
// The distinct country, legal entity and team function combinations.
FteRows GetTeamFunction(holdra::IConnection& conn, const std::string& tname);

// Step 18 of the run: one SummaryFTE row per legal-entity key (legal entity
// " ~ " country) of the FTE core table, in the order the keys first appear,
// saved into "SummaryFTE_temp". "oke", or the error of the first failed
// save (the rows before it stay).
std::string GenerateSummaryFTEResource(const std::string& tname, const std::string& tname2,
                                       const std::string& tname3, const std::string& tname4);
std::string GenerateSummaryFTEResourceOn(holdra::IConnection& conn, const std::string& target,
                                         const std::string& tname, const std::string& tname2,
                                         const std::string& tname3, const std::string& tname4);

// The filtered FTE summary: {"Country": [...], "CountryLegal": [...]}, read
// from FTEResource, CEFFTEResource(2), CriticalFTEResource, MasterCountry
// and the raw records. `failures` receives the texts of reads that failed.
toolkit::M SummaryFTEResource(holdra::IConnection& conn, const FteFilter& f,
                              std::vector<std::string>& failures);

}  // namespace live::generate
