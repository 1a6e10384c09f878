// Request records of the report pages (CEF assessment, control
// verification, regulatory and status reporting). JSON keys are the field
// names, matched without regard to letter case; absent keys leave a field
// empty. The filter drop-downs decode by their own tables
// (edition/reports/lists.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/reports/requests.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace live {

// The CEF assessment menu routes.
struct CEFReport {
  std::string ReceivingCountry;
  std::vector<toolkit::Value> LegalEntity;
  NORVEX_RECORD(CEFReport, "live.CEFReport", NV_FIELD(ReceivingCountry), NV_FIELD(LegalEntity))
};

// The CEF assessment report routes.
struct CEFReport2 {
  std::string ReceivingCountry;
  std::vector<toolkit::Value> LegalEntity;
  std::vector<toolkit::Value> Business;
  std::vector<toolkit::Value> Productfunction;
  NORVEX_RECORD(CEFReport2, "live.CEFReport2", NV_FIELD(ReceivingCountry), NV_FIELD(LegalEntity),
                NV_FIELD(Business), NV_FIELD(Productfunction))
};

// The control-verification and status records are shared with the 2016
// edition (edition/reports/requests.h).
using edition::reports::ControlVerification;
using edition::reports::ControlVerificationExcel;
using edition::reports::GridPaging;
using edition::reports::StatusExcelRequest;
using edition::reports::StatusGridRequest;
using edition::reports::StatusReporting;

}  // namespace live
