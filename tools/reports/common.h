// What the two report programs share: the choice of the raw source, the
// names of the collections they write per edition, and the dependency rules
// (barriers, FMI classification) as aggregation expressions.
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
inline constexpr const char* kReportFinal = "dataocirtrancereport";
inline constexpr const char* kSummaryBoxFinal = "dataocirtrancesummarybox";
// Added to a final collection's name for the collection its new content is
// built in.
inline constexpr const char* kScratchSuffix = "_scratch";
// Added to a final collection's name for the twin the 2016 run builds while
// the pages read the collection itself, put in place at the run's end (the
// same as the run's twins of its other collections).
inline constexpr const char* kNextSuffix = "_next";

// What one edition's programs read and write. The live edition's run swaps
// staging collections in after the programs; the 2016 edition's run has no
// staging: its programs replace the twins of the final collections
// ("<name>_next", made by the run) whole once their new content is
// complete, and the run puts the twins in place at its end.
struct EditionTables {
  std::string name;  // the edition's folder: "live" or "2016"
  // Read "RawOCIRTranche_temp" when it holds a document (else the final
  // collection); without it always "RawOCIRTranche".
  bool stagedRawSource = false;
  std::string reportTarget;      // the report rows
  std::string summaryBoxTarget;  // the summary-box rows
  // Written first under this name, then renamed over the target (the
  // target's indexes carried over); empty: written into the target directly.
  std::string reportScratch;
  std::string summaryBoxScratch;
  // Also refresh the per-box collections "dataocirtrancesummarybox_<code>".
  bool perBoxCollections = false;
  // The filter fields of a summary-box key.
  std::vector<std::string> keyFields;
  // A filter field no raw record of a combination holds is written as null
  // into the key (instead of being left out).
  bool nullMissingKeyFields = false;
  // The CEF box counts the groups of the two product categories ("Transaction
  // Banking", "Retail Products"): receiving country, legal entity, category,
  // subgroup and product function, CEF where cefcritical is "Y" (the 2016
  // records carry no function type); false: the subgroups of the records whose
  // function type is "Product".
  bool cefOfProductCategories = false;
  // The level-1, supplier, building and contract boxes and the resolution
  // box count as the raw-record boxes of the edition do: every value as
  // text, the empty text and "NULL" included; suppliers are the supplying
  // legal entities; contracts the SLA, ISC and contract ids, each under its
  // field's name ("slaid|S1"); a resolution row is judged by its supplier
  // type (SLA, contract or team flags). false: identifiers only, suppliers
  // by name, contracts by contract id, resolution by the report's barriers.
  bool rawRecordBoxes = false;
};

// The tables of the live edition (staging collections, fourteen key fields,
// per-box collections) and of the 2016 edition (the final collections' twins
// through scratch collections, the twelve key fields its readers filter on, no
// per-box collections).
const EditionTables& LiveTables();
const EditionTables& Tables2016();
// The tables of the edition named by its folder; null for any other name.
const EditionTables* TablesFor(const std::string& edition);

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
// The raw source of the edition: ChooseRawSource with a staged source, else
// "RawOCIRTranche".
toolkit::Outcome<std::string> ChooseRawSource(docstore::Session& s, const std::string& db,
                                              const EditionTables& tables);

// Puts `built` in the place of `target` in one step: the target's indexes
// are made on `built` first, then `built` is renamed over the target. When a
// step fails the target keeps its content and `built` is dropped.
toolkit::Error ReplaceWith(docstore::Session& s, const std::string& db, const std::string& built,
                           const std::string& target);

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
