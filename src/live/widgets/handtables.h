// The tables the generation controller's hand-run routes build and the
// regeneration run rebuilds at its end: the receiver and supplier view
// tables, the per-country summaries of the dependency groups, the view
// tabs' filter master, the CPO master and summary, and the FMI filter,
// initiative and inventory tables. Each body reads the source it is given
// and writes the target it is given: a route passes the final sources and
// a scratch collection it publishes, the run its chosen sources and the
// "<name>_temp" staging collections its swap moves into place.
#pragma once

#include <string>
#include <vector>

#include "live/generate/steps.h"
#include "live/widgets/summarytally.h"
#include "toolkit/error.h"

namespace holdra {
class IConnection;
}

namespace live::widgets {

// How a table build ended: err set on failure; readFailed when a read gave
// no cursor or failed (rather than a save).
struct TableBuild {
  toolkit::Error err;
  bool readFailed = false;
};

// The per-country summary of spec from the groups of source into target,
// one save per document ("=========>SAVE Row<==========" and the position
// printed after each). A read that gives no cursor fails with
// "109. Cursor Not initialized..", a failed fetch with its text.
TableBuild SideSummaryOn(holdra::IConnection& conn, const summary::SideSpec& spec, const std::string& source,
                         const std::string& target);

// One document per distinct combination of the fourteen view-tab filter
// fields over every record of raw, written by "$out" into target. A failure
// gives "109. Cursor Not initialized.." or the fetch's text alone.
toolkit::Error MasterFilterTabOn(holdra::IConnection& conn, const std::string& raw, const std::string& target);

// The CPO master: distinct combinations of its ten fields over raw with
// their record counts, written by "$out" into target. Failures as above.
toolkit::Error MasterCPOOn(holdra::IConnection& conn, const std::string& raw, const std::string& target);

// The CPO summary from the CPO master masterCpo into target: one document
// per owner group with its status and supplier-kind counters.
TableBuild SummaryCPOOn(holdra::IConnection& conn, const std::string& masterCpo, const std::string& target);

// The FMI filter table (every FMI record of raw, grouped on its seventeen
// keys with FTE and transaction sums, the access classes and the vendor)
// and the FMI initiative table (the active FMI records on ten keys with
// their classification), saved record by record into target; the first
// failed save ends the build. A read failure gives "109. Cursor Not
// initialized.." or "115. " and the fetch's text (the vendor read of the
// filter table its own texts).
toolkit::Error FilterFMIOn(holdra::IConnection& conn, const std::string& raw, const std::string& target);
toolkit::Error InitiativeFMIOn(holdra::IConnection& conn, const std::string& raw, const std::string& target);

// The FMI inventory: distinct combinations of thirteen fields of the FMI
// filter table filterFmi, written by "$out" into target. Read failures as
// above.
toolkit::Error InventoryFMIOn(holdra::IConnection& conn, const std::string& filterFmi, const std::string& target);

// The run's step names of these tables, in the order the run calls them
// (the eight view tables first, then the summaries, the filter master, the
// CPO tables and the FMI tables).
const std::vector<std::string>& HandRunTableSteps();

// Adds the steps to the run's table: each takes its source's name, opens a
// connection of its own, writes "<table>_temp" and answers "success" or the
// failure's text.
void AddHandRunTableSteps(generate::StepTable& table);

}  // namespace live::widgets
