// The steps of the report pages' JSON routes as data: which action and
// messages the envelope carries, whether an action record is written, what a
// body that fails to decode does and what a route answers without a cursor.
// A route body takes its row here and runs the shared frame
// (analysis::Frame) with it; the differences between the routes are only in
// this table.
#pragma once

#include "edition/analysis/frame.h"

namespace edition::reports {

using analysis::FramePolicy;

// Lists (bare rows; a failure shows only in the action record).
// "Search Data" with the given first message and success text, an action
// record, the body's failure recorded and the route goes on; [] without a
// cursor.
FramePolicy ListPolicy(std::string_view message, std::string_view success);
// The same without an action record (an envelope is still kept for nothing).
FramePolicy UnloggedListPolicy(std::string_view message);
// The CEF assessment lists: a body that fails to decode is answered at once
// with a zero envelope carrying the decoder's text; the action record keeps
// the route's first state.
FramePolicy StrictListPolicy(std::string_view action, std::string_view message,
                             std::string_view success);

// ---- the other JSON routes ----
// CEF assessment menu data: "Get Data"/"GetData", the body's failure goes on.
extern const FramePolicy kCefGetData;
// CEF product fields: a failed fetch is not recorded.
extern const FramePolicy kCefGetFields;
// CEF criteria details.
extern const FramePolicy kCefGetDetailsReport;
// Control-verification grid: no action record.
extern const FramePolicy kCvGrid;
// The lists of last and next CEF assessments.
extern const FramePolicy kCvLastCef;
extern const FramePolicy kCvNextCef;
// Saved configurations of a page: no action record.
extern const FramePolicy kCvNameConfig;
// Regulatory grid.
extern const FramePolicy kRegulatoryGrid;
// Status grid (answers its envelope).
extern const FramePolicy kStatusGrid;

}  // namespace edition::reports
