// Generation steps that build the analysis-widget, daily-statistics, tooltip,
// landing, scenario, building-location and in-entity summary collections.
//
// Every step takes collection names, opens its own database connection from
// the live configuration file, writes one staging collection ("<name>_temp")
// and returns a text that the run discards: its completion text ("success",
// "oke" or "sukses"), the text of the database error that ended it, or
// "109. Cursor Not initialized.." when its query gave no cursor. When the
// connection cannot be opened the error is logged and its text returned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "live/generate/steps.h"
#include "toolkit/value.h"

namespace live::widgets {

// Adds these steps to the run's table under their names.
void AddWidgetSteps(generate::StepTable& table);

// Analysis-widget collections: the distinct combinations of the fourteen base
// filter keys (and each step's extra keys) over the active rows of `raw`
// outside the placeholder countries, written with "$out".
std::string BiggestConsumerLevel(const std::string& raw);
std::string AssetsUtilized(const std::string& raw);
std::string BiggestSupplierLevel(const std::string& raw);
std::string ComparisonRegion(const std::string& raw);
std::string DGMappingTeam(const std::string& raw);
std::string DonutServiceType(const std::string& raw);
std::string DonutServiceFTE(const std::string& raw);
std::string PercentValidated(const std::string& raw);
std::string ProcessCriticalServiceProvider(const std::string& raw);
std::string ProductNameCEF(const std::string& raw);
std::string TPSByCountry(const std::string& raw);
std::string WorstValidated(const std::string& raw);
std::string DgValidatedCountry(const std::string& raw);
std::string DgValidatedCountryField(const std::string& raw);

// "LandingDashboard_temp": distinct combinations of thirteen raw fields.
std::string LandingDashboard(const std::string& raw);
// "TooltipMap_temp" and "TooltipRowDetails_temp": FTE per supply relation of
// the active rows.
std::string TooltipMap(const std::string& raw);
std::string TooltipRowDetails(const std::string& raw);
// The hand-run row details over conn into target: the step's keys plus
// processname and productfunction.
std::string TooltipRowDetailsOn(holdra::IConnection& conn, const std::string& raw,
                                const std::string& target);
// "ScenariosExcel_temp": distinct combinations of fifty raw fields.
std::string ScenariosExcel(const std::string& raw);
// "TooltipMapFMI_temp": one row per FMI dependency with FTE, transaction
// figures, vendor and access classification.
std::string TooltipMapFMI(const std::string& raw);
// How the hand-run FMI tooltip routes depart from the step: the FMI country
// as a fifteenth group key, the FTE sum read as a floating number.
struct FmiTooltipForm {
  bool withFmiCountry = false;
  bool floatFte = false;
};
std::string TooltipMapFMIOn(generate::StepOutput& out, const std::string& raw, const FmiTooltipForm& form);
// "BuildingLocation_temp" from the FTE core collection `fte`, with the
// coordinates of "MasterNull" for buildings named "NULL".
std::string BuildingLocation(const std::string& fte);
// The same over out; with strictReads a read that gives no cursor or fails
// ends it with "109. Cursor Not initialized.." or the failure's text (the
// step goes on with what it read).
std::string BuildingLocationOn(generate::StepOutput& out, const std::string& fte, bool strictReads);

// Daily statistics tables from the raw rows and the mapping-process report
// `mapping`; each returns "oke" when it ran through.
std::string DailyStatOne(const std::string& raw, const std::string& mapping);
std::string DailyStatTwo(const std::string& raw, const std::string& mapping);
std::string DailyStatThree(const std::string& raw, const std::string& mapping);
std::string DailyStatFour(const std::string& raw, const std::string& mapping);
// The same over a route's connection and target: table 1..4 as above.
std::string DailyStatOn(int table, generate::StepOutput& out, const std::string& raw,
                        const std::string& mapping);
// "MasterFilterDailyStats_temp" from the first daily statistics table `one`.
std::string MasterFilterDailyStats(const std::string& one);

// In-entity summaries per country and per legal entity, from the in-entity
// groups: "SummaryInentity_temp" when this run's grouping step wrote rows
// there, else "SummaryInentity". The raw name is not used. Each returns
// "sukses" when all rows are saved.
std::string SummaryInentityCountry(const std::string& raw);
std::string SummaryInentityLegal(const std::string& raw);
// The hand-run form: reads the final "SummaryInentity" over conn, writes
// target (emptied first) and prints "=========>SAVE Row<==========" and the
// position after each save. readFailed is set when the read gave no cursor
// or failed (the answer is then its text); a save failure ends it with the
// failure's text.
std::string InentitySummaryOn(bool perEntity, holdra::IConnection& conn, const std::string& target,
                              bool* readFailed);
// The same summaries computed from the given groups, without ids: the
// country rows and the legal-entity rows, each in order of first appearance
// (legal entities country by country).
struct InentityRows {
  std::vector<toolkit::M> countries, legal;
};
InentityRows InentitySummaryRows(const std::vector<toolkit::M>& groups);

// The detailed grid's combination collections: "<name>_temp" for each of the
// fifteen combinations of view codes (their names below).
std::string GridCombinations(const std::string& raw);
// The same over conn, writing "<name>" + suffix.
std::string GridCombinationsOn(holdra::IConnection& conn, const std::string& raw,
                               const std::string& suffix);
// The same with each row code grouping its own records, as on any connection
// but the embedded engine's own (to compare the two in tests).
std::string GridCombinationsEachOn(holdra::IConnection& conn, const std::string& raw,
                                   const std::string& suffix);
// The same as GridCombinationsOn with one collection written at a time (to
// compare in tests).
std::string GridCombinationsOneWriterOn(holdra::IConnection& conn, const std::string& raw,
                                        const std::string& suffix);
// The same as GridCombinationsOn with the documents encoded and written
// `slice` at a time (to compare in tests, with slices of a few documents).
std::string GridCombinationsSlicedOn(holdra::IConnection& conn, const std::string& raw, const std::string& suffix,
                                     std::size_t slice);
const std::vector<std::string>& GridCombinationTargets();

}  // namespace live::widgets
