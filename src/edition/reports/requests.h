// Request records of the control-verification and status report routes,
// shared by both editions. JSON keys are the field names, matched without
// regard to letter case; absent keys leave a field empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition::reports {

// The control-verification grid: the report filters and the two date
// windows ("dd-MM-yyyy").
struct ControlVerification {
  std::string Country;
  std::vector<toolkit::Value> LegalEntity;
  std::string Business;
  std::vector<toolkit::Value> Product;
  std::string Lastdate;
  std::string Nextdate;
  NORVEX_RECORD(ControlVerification, "reports.ControlVerification", NV_FIELD(Country),
                NV_FIELD(LegalEntity), NV_FIELD(Business), NV_FIELD(Product), NV_FIELD(Lastdate),
                NV_FIELD(Nextdate))
};

// The filters of the regulatory and status reports.
struct StatusReporting {
  std::string ReceivingCountry;
  std::string SupplierCountry;
  std::vector<toolkit::Value> ReceiverLegalEntity;
  std::vector<toolkit::Value> SupplierLegalEntity;
  std::string Business;
  std::string Suppliertype;
  std::vector<toolkit::Value> Product;
  NORVEX_RECORD(StatusReporting, "reports.StatusReporting", NV_FIELD(ReceivingCountry),
                NV_FIELD(SupplierCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(Business), NV_FIELD(Suppliertype),
                NV_FIELD(Product))
};

// The paging and sort of a grid, which the exports only log.
struct GridPaging {
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  std::vector<toolkit::M> Sort;
  NORVEX_RECORD(GridPaging, "reports.GridPaging", NV_FIELD(Take), NV_FIELD(Skip), NV_FIELD(Sort))
};

// The control-verification export: one record's id, the grid's fields and
// the grid's paging and sort.
struct ControlVerificationExcel : ControlVerification, GridPaging {
  std::string Id;
  NORVEX_RECORD(ControlVerificationExcel, "reports.ControlVerificationExcel", NV_FIELD(Id),
                NV_EMBED(ControlVerification), NV_EMBED(GridPaging))
};

// The regulatory and status exports: one document's id, the filters and the
// grid's paging and sort. The regulatory export does not read `Suppliertype`.
struct StatusExcelRequest : StatusReporting, GridPaging {
  std::string Id;
  NORVEX_RECORD(StatusExcelRequest, "reports.StatusExcelRequest", NV_FIELD(Id),
                NV_EMBED(StatusReporting), NV_EMBED(GridPaging))
};

// The status grid (server-side paging and sorting); three names differ
// from StatusReporting.
struct StatusGridRequest : GridPaging {
  std::string ReceiverCountry;
  std::string SupplierCountry;
  std::vector<toolkit::Value> ReceiverLegalEntity;
  std::vector<toolkit::Value> SupplierLegalEntity;
  std::string Categoryname;
  std::string Suppliertype;
  std::vector<toolkit::Value> Productfunction;
  NORVEX_RECORD(StatusGridRequest, "reports.StatusGridRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(SupplierCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(Categoryname), NV_FIELD(Suppliertype),
                NV_FIELD(Productfunction), NV_EMBED(GridPaging))
};

}  // namespace edition::reports
