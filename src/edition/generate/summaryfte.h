// The FTE summary queries both editions' receiver views share, and the
// builder that stores the FTE summary per legal entity and country. The
// readers run over the connection they are given and close their query and
// cursor before they return; the editions differ only in where the builder
// writes and on which connection (each passes its own).
#pragma once

#include <string>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}

namespace edition::generate {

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

// One grouped read of coll: each condition through its own Where (all must
// hold), an optional sum of `summed` under "fte", the grouping fields.
FteRows FteGrouped(holdra::IConnection& conn, const std::string& coll, const std::vector<holdra::Filter>& where,
                   const std::string& summed, std::vector<std::string> group);
// A row's "fte" sum as a floating number, whole numbers converted exactly.
double FteSum(const toolkit::M& row);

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

// The FTE pop-up donut's figures per team function: the sums of "fteteams",
// "notmapped", "notmappedprecentage", "fteigs" and "fte" of
// "PopUpDonutFTECountry", or of "PopUpDonutFTE" per legal entity, for the
// filter's country, its legal entities (per legal entity only) and team
// functions.
FteRows FtePopUpSums(holdra::IConnection& conn, const FteFilter& f, bool perLegalEntity);
// A row of the country pop-up: the figures as floating numbers and the
// not-mapped share recomputed from the sums (of "fte"; 0 without FTE).
toolkit::M FtePopUpCountryRow(const toolkit::M& sums);

// One summary row per legal-entity key (legal entity " ~ " country) of the
// FTE table tname, in the order the keys first appear, saved into target
// with a fresh id each. tname2/tname3 are the CEF tables, tname4 the
// critical FTE table. "oke", or the error of the first failed save (the
// rows before it stay, the later keys are not saved).
std::string GenerateSummaryFTEResourceOn(holdra::IConnection& conn, const std::string& target,
                                         const std::string& tname, const std::string& tname2,
                                         const std::string& tname3, const std::string& tname4);

// The pieces of a legal-entity key cut at every " ~ ".
std::vector<std::string> SplitLegalKey(const std::string& key);

}  // namespace edition::generate
