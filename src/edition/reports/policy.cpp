/*
 * Builds each policy row in layers: ListPolicy sets the texts over FramePolicy's defaults, and the
 * other builders start from a finished row and change only what differs.
 */
#include "edition/reports/policy.h"

namespace edition::reports {

using analysis::DecodePolicy;
using analysis::NoCursorAnswer;

FramePolicy ListPolicy(std::string_view message, std::string_view success) {
  // Fields not set below, such as logged, decode and noCursor, keep FramePolicy's defaults, so a
  // changed default reaches every row that does not override it.
  FramePolicy p;
  p.label = message;
  p.action = "Search Data";
  p.success = success;
  return p;
}

FramePolicy UnloggedListPolicy(std::string_view message) {
  FramePolicy p = ListPolicy(message, "");
  p.logged = false;
  return p;
}

FramePolicy StrictListPolicy(std::string_view action, std::string_view message,
                             std::string_view success) {
  FramePolicy p = ListPolicy(message, success);
  // Must follow ListPolicy, which has already put "Search Data" here.
  p.action = action;
  p.decode = DecodePolicy::StopZeroEnvelope;
  return p;
}

namespace {
// All three parameters have the same type, so swapped arguments still compile; the action comes
// first, unlike in ListPolicy.
FramePolicy Rows(std::string_view action, std::string_view message, std::string_view success) {
  FramePolicy p = ListPolicy(message, success);
  p.action = action;
  return p;
}
// Works on its own copy, so wrappers can nest around Rows: kCvGrid keeps its three texts and only
// logged turns false.
FramePolicy Unlogged(FramePolicy p) {
  p.logged = false;
  return p;
}
FramePolicy Envelope(FramePolicy p) {
  p.noCursor = NoCursorAnswer::Envelope;
  return p;
}
}  // namespace

// These const objects are visible to other sources only because the included header declares them
// extern first.
const FramePolicy kCefGetData = Rows("Get Data", "GetData", "Get Data Success");
const FramePolicy kCefGetFields =
    StrictListPolicy("Get Data", "GetFields", "Get Data Success");
const FramePolicy kCefGetDetailsReport =
    StrictListPolicy("Search Data", "GetDetailsReport", "Search Data Success");
const FramePolicy kCvGrid =
    Unlogged(Rows("Get Data", "GetDataControlVerification", "Get Data Success"));
const FramePolicy kCvLastCef = Rows("Get Data", "GetListLastCEF", "Get Data Success");
const FramePolicy kCvNextCef = Rows("Get Data", "GetListNextCEF", "Get Data Success");
const FramePolicy kCvNameConfig = Unlogged(Rows("Get Data", "GetNameConfig", ""));
const FramePolicy kRegulatoryGrid =
    Rows("Get Data", "GetDataGridRegulatory", "Get Data Success");
const FramePolicy kStatusGrid =
    Envelope(Rows("Get Data", "GetDataGridStatus", "Get Data Success"));

}  // namespace edition::reports
