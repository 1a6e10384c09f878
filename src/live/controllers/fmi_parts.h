// What fmi.cpp and fmi2.cpp share: the route prologue's decode, the grid
// dialects, sort-field checks and the start of an export job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "edition/analysis/gridfilter.h"
#include "edition/analysis/lookup.h"
#include "edition/base/base.h"
#include "edition/engines/exportjob.h"
#include "live/controllers/fmi.h"
#include "toolkit/value.h"

namespace live::fmi {

inline constexpr std::string_view kFilterFMI = "FilterFMI";
inline constexpr std::string_view kInventoryFMI = "InventoryFMI";
inline constexpr std::string_view kSummaryFMI = "SummaryFMI";
inline constexpr std::string_view kCMG = "MasterCMGCountry";

// Decodes the body into f; a failure (also a list element that is an
// object or a list: that list is emptied) sets IsError and the text.
// True when the body decoded cleanly.
bool Decode(wendle::WebContext& k, FilterDefaultFmi& f, edition::ResultInfo& ri);

// The stored fields of the FMI collections (as their writers store them).
const std::vector<std::string_view>& FilterFMIFields();
const std::vector<std::string_view>& InventoryFMIFields();
const std::vector<std::string_view>& SummaryFMIFields();

// True when field is one the list names.
bool Listed(const std::vector<std::string_view>& fields, std::string_view field);

// {"$sort": {field: dir}} when field is one the sort stage sees, else nil.
toolkit::Value SortStage(const std::string& field, std::int64_t dir,
                         const std::vector<std::string_view>& seen);

// Starts the export job over the route's pipeline; the start answer.
toolkit::Value StartExport(const edition::BaseController& base, wendle::WebContext& k,
                           edition::engines::ExportJob job);

// {"$match": m}.
toolkit::M Match(toolkit::M m);

// A failure in the envelope: IsError, the message, no Data.
void Fail(edition::ResultInfo& ri, std::string message);
// The same, answering the envelope.
toolkit::Value Refuse(edition::RouteScope& route, std::string message);
// A bare-data answer: the data itself, the envelope marked successful
// unless a decode error (!clean) stands. A read without a cursor or failed
// part-way answers the envelope instead: IsError, the failure, no Data.
toolkit::Value Bare(edition::ResultInfo& ri, const edition::analysis::Rows& read, bool clean,
                    toolkit::Value data);

}  // namespace live::fmi
