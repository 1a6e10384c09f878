// What the two report programs share: the choice of the raw source, the
// names of the collections they write, and the dependency rules (barriers,
// FMI classification) as aggregation expressions.
#pragma once

#include <string>
#include <vector>

#include "docstore/docstore.h"

namespace reports {

inline constexpr const char* kRawFinal = "RawOCIRTranche";
inline constexpr const char* kRawStaging = "RawOCIRTranche_temp";
inline constexpr const char* kReportStaging = "dataocirtrancereport_temp";
inline constexpr const char* kSummaryBoxStaging = "dataocirtrancesummarybox_temp";
inline constexpr const char* kSummaryBoxPrefix = "dataocirtrancesummarybox_";

// Barrier types written into the report rows. The two "No DOI" types mark
// in-entity services without a DOI; the barrier chart leaves them out.
inline constexpr const char* kBarrierNoSla = "No SLA";
inline constexpr const char* kBarrierNonCompliantSla = "Non-Compliant SLA";
inline constexpr const char* kBarrierNoDoiAndSla = "No DOI and SLA";
inline constexpr const char* kBarrierNoDoiNonCompliantSla = "No DOI and Non-Compliant SLA";
inline constexpr const char* kBarrierNoContract = "No Contract";
inline constexpr const char* kBarrierContractNotReady = "Contract Not Ready for Resolution";

// The fourteen filter fields of the analysis pages, as the raw records and
// the summary-box keys name them.
const std::vector<std::string>& FilterFields();

// The raw source the regeneration run uses: the staging collection when it
// holds at least one document, else the final collection.
toolkit::Outcome<std::string> ChooseRawSource(docstore::Session& s, const std::string& db);

// Aggregation expression of the barrier type of one raw record (null when the
// record has no barrier):
//  - "IGS" and "FMI" (services under an SLA): no SLA in place -> "No SLA";
//    an SLA that is not OCIR compliant -> "Non-Compliant SLA";
//  - "Teams" (in-entity services): with a DOI none; without one "No DOI and
//    SLA" when a compliant SLA is in place, else "No DOI and Non-Compliant SLA";
//  - "TPS" and "FMI_TPS" (outside vendors): a contract that is not critical
//    for resolution ("N") none; no contract available -> "No Contract"; a
//    contract not both language-proofed and meeting the PRA requirements ->
//    "Contract Not Ready for Resolution";
//  - any other supplier type: none.
// Flags count only when they are exactly "Y" (or "N" where named).
toolkit::Value BarrierTypeExpr();

// True (as an expression) when the record's barrier counts as a barrier to
// resolution: it has one and it is not one of the two "No DOI" types.
toolkit::Value CountedBarrierExpr();

// FMI classification of a record by its access type: "Direct" gives
// "Internal Direct" when receiving country and legal entity, joined, equal
// the supplying ones, else "Internal Indirect"; "Third Party" gives "External
// Direct" or "External Indirect" by the same test; any other access type the
// empty text.
toolkit::Value ClassificationExpr();

}  // namespace reports
