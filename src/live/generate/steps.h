// Generation steps of the regeneration run, by name. A step is a plain
// function: it takes collection names, opens its own database connection,
// writes one staging collection ("<name>_temp") and returns a text that the
// run discards.
//
// Answers: "success" when a step ran through (single failed saves are
// printed and skipped), "109. Cursor Not initialized.." when its read gave no
// cursor (nothing written), the text of a failed read where the step stops
// on it (some with "115. " in front), and the error text of a connection
// that could not be opened. CEFAssessment and CEFAssessmentMenu answer
// "oke", CEFFTEResourceNEW2 the empty text.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "edition/generate/frame.h"
#include "toolkit/error.h"

namespace holdra {
class IConnection;
}

namespace live::generate {

// Where a step writes when a hand-run route runs it instead of the run: over
// the route's connection, into target (which the step empties first when it
// adds records one by one); shared with the 2016 edition's steps.
using StepOutput = ::edition::generate::StepOutput;

// The collection names the run passes, in the order of the step table.
using StepFn = std::function<std::string(const std::vector<std::string>& names)>;
using StepTable = std::map<std::string, StepFn, std::less<>>;

// Adds the master-generation steps (receiver-country join, master lists,
// filter master, groups, summaries, CEF and FTE tables) under their names.
void AddMasterSteps(StepTable& table);

// ---- the steps (tname: raw source or, for FTEResource, FTE core source;
// tname2: FTE core source, or the FTE resource table for MasterCountry) ----

// Rewrites, in place, the receiver side of the raw rows of the Gulf
// locations (under "UNITED ARAB EMIRATES", location appended to the legal
// entity after " ~ ") and of "NEW YORK" (under "UNITED STATES OF AMERICA"),
// keeping the uploaded country in "originalreceivercountry". Rows that
// already carry "originalreceivercountry" were rewritten by an earlier run
// and are left as they are, so running the step again changes nothing.
std::string JoinReceiverCountry(const std::string& tname);
// "GroupRawOCIRTranche_temp": the distinct raw rows over 87 fields.
std::string OCIRGroup(const std::string& tname);
// "FTEResource_temp": seven fields of every FTE core row, under its own id.
std::string FTEResource(const std::string& tname);
// "MasterFilter_temp": active combinations of twenty fields with FTE, count
// and FMI classification.
std::string MasterFilter(const std::string& tname);
// "MasterCountry_temp": receiver countries, then FTE countries, once each.
std::string MasterCountry(const std::string& tname, const std::string& tname2);
// The hand-run form: placeholder countries kept, each document printed.
std::string MasterCountryOn(StepOutput& out, const std::string& tname, const std::string& tname2);
// The hand-run filter master: the step's grouping plus processname, no fte
// or count, one progress line per row ("<n> +++", n from 2).
std::string MasterFilterOn(StepOutput& out, const std::string& tname);
// The in-entity groups over conn, written with "$out" into target.
std::string SummaryInentityOn(holdra::IConnection& conn, const std::string& tname,
                              const std::string& target);
// "MasterCategory_temp": the categories of active, non-placeholder rows.
std::string MasterCategory(const std::string& tname);
// "settingcef_temp": one empty consider setting per category.
std::string SaveConsider(const std::string& tname);
// "SummaryIntra_temp", "SummaryExternal_temp", "SummaryInentity_temp".
std::string SummaryIntra(const std::string& tname);
std::string SummaryExternal(const std::string& tname);
std::string SummaryInentity(const std::string& tname);
// "CEFFTEResource_temp", "CEFFTEResource2_temp", "CriticalFTEResource_temp".
std::string CEFFTEResourceNEW(const std::string& tname, const std::string& tname2);
std::string CEFFTEResourceNEW2(const std::string& tname, const std::string& tname2);
std::string CriticalFTEResource(const std::string& tname, const std::string& tname2);
// "SummaryFMI_temp": active FMI dependencies (23 keys) with FTE, count,
// classification, vendor name and SLA barrier type.
std::string SummaryFMI(const std::string& tname);
// "PopUpDonutFTE_temp" and "PopUpDonutFTECountry_temp".
std::string PopUpDonut(const std::string& tname, const std::string& tname2);
std::string PopUpDonutCountry(const std::string& tname, const std::string& tname2);
// "CEFAssessmentChart_temp" and "CEFAssessmentMenu_temp", from "rawcefreport";
// the menu holds the product rows of the raw records in tname (see
// CefProductIds).
std::string CEFAssessment();
std::string CEFAssessmentMenu(const std::string& tname);
// The menu over out; with strictRead a failed fetch ends it with "115. " and
// the failure (the run goes on with the rows it has).
std::string CEFAssessmentMenuOn(StepOutput& out, bool strictRead, const std::string& tname);
// "GlobalComparison_temp": one document of global group counts.
std::string ComparisonGlobal(const std::string& tname);

// The FMI dependency groups over out.conn into out.target: the step's
// computation, which the hand-run route shares (reading tname). Answers
// "Cursor Not initialized.." when the vendor read gives no cursor.
std::string SummaryFMIOn(StepOutput& out, const std::string& tname);

// ---- shared helpers ----

// Vendor names of the FMI tables: for every "FMI_TPS" row of raw (active or
// not), its subgroup id (as text) names its supplier; a later row of the
// same subgroup replaces an earlier one. Answers of a failed read:
// "Cursor Not initialized.." (no cursor) or "115. " and the fetch error.
struct Vendors {
  std::string failure;  // empty when read
  std::size_t rows = 0;
  std::map<std::string, std::string, std::less<>> bySubgroup;
  // The vendor of a supplier id, empty when none.
  std::string Of(const std::string& supplierid) const;
};
Vendors ReadVendors(holdra::IConnection& conn, const std::string& raw);

// "" when slainplace is "Y" and slaocircompliant "Y", "Non-Compliant SLA"
// when only the first is, "No SLA" otherwise.
std::string BarrierType(const std::string& slainplace, const std::string& slaocircompliant);

// Drops repeated texts in place: first occurrences kept, in their order.
void DistinctArray(std::vector<std::string>& list);

// The FMI classification of a receiver and a supplier (country followed
// directly by legal entity on each side) under an access type: "Internal
// Direct" / "Internal Indirect" for "Direct", "External Direct" / "External
// Indirect" for "Third Party" (same / different sides), else "".
std::string FMIClassification(const std::string& receivercountry,
                              const std::string& receiverlegalentity,
                              const std::string& suppliercountry,
                              const std::string& supplierlegalentity,
                              const std::string& accessType);

}  // namespace live::generate
