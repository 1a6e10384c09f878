// The live edition's regeneration run: its sources, its 51 steps, the two
// outside report programs, the 20 hand-run tables rebuilt at its end and
// the swap, as a plan for the run engine.
#pragma once

#include "edition/engines/run/run.h"

namespace live::run {

// Number of items of the live run ("totalprocess").
inline constexpr std::int64_t kTotalProcess = 75;

// The live run's plan (made once).
const edition::engines::run::RunPlan& LivePlan();

// The names of the plan's indexes on the receiving country that the
// analysis pages filter by first ("indexsummaryboxcountry" on the
// summary-box rows, "indexwidgetcountry" on the widget collections,
// "indexmastercountry" on the master filter the filter panels list from).
inline constexpr const char* kCountryIndexNames[] = {"indexsummaryboxcountry", "indexwidgetcountry",
                                                     "indexmastercountry"};

// The plan's indexes on the receiving and the supplying country of the
// summaries the dashboard's panels and the receiver view read once a
// country is picked.
inline constexpr const char* kSummaryCountryIndexNames[] = {"indexintra1", "indexintra2",    "indexexternal1",
                                                            "indexexternal2", "indexinentity1", "indexfmi1",
                                                            "indexfmi2"};

// The plan's index on the receiving legal entity of the report rows, which
// the report grids and their filter lists read by once one is picked.
inline constexpr const char* kReportLegalEntityIndexName = "indexreportlegalentity";

}  // namespace live::run
