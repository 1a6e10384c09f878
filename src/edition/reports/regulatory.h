// The regulatory report of resolution barriers: the grid and the Excel
// export of the barriers of services bought from outside suppliers (the
// profile's outside supplier type, status "C"), shared by both editions'
// /<edition>/regulatoryreporting/ route tables. The page and its six filter
// lists are rows of the report lists table (lists.h).
//
//   grid    the lists' conditions (exact countries, the placeholder
//           countries left out on a side with no country chosen) after the
//           fixed selection, in "_id" order, each row with its day count
//           (whole days from the barrier start to the same clock time
//           yesterday). The answer is kept (keptlong.h) for the report's
//           contents, the request and the day yesterday falls on, and is
//           found only while yesterday stays within the span that gives
//           every row the same count: a barrier starts at the clock time of
//           the report's build, so counts turn at that time of day.
//   export  the placeholder countries always left out, countries and the
//           category matched as contained texts, on the report export frame
//           (export.h)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace holdra {
class IConnection;
}
namespace wendle {
class WebContext;
}

namespace edition::reports {

// The export's request: one record's id, the filters and the grid's paging
// and sort (only logged). `Suppliertype` is read and not used.
struct RegulatoryExportRequest {
  std::string Id;
  std::string ReceivingCountry;
  std::string SupplierCountry;
  std::vector<toolkit::Value> ReceiverLegalEntity;
  std::vector<toolkit::Value> SupplierLegalEntity;
  std::string Business;
  std::string Suppliertype;
  std::vector<toolkit::Value> Product;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  std::vector<toolkit::M> Sort;
  NORVEX_RECORD(RegulatoryExportRequest, "reports.RegulatoryExportRequest", NV_FIELD(Id),
                NV_FIELD(ReceivingCountry), NV_FIELD(SupplierCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierLegalEntity), NV_FIELD(Business),
                NV_FIELD(Suppliertype), NV_FIELD(Product), NV_FIELD(Take), NV_FIELD(Skip),
                NV_FIELD(Sort))
};

// /<edition>/regulatoryreporting/getdatagridregulatory: RegulatoryGridFrom
// this clock time yesterday.
toolkit::Value RegulatoryGrid(const BaseController& base, wendle::WebContext& k);
// The grid with its day counts from `yesterday`.
toolkit::Value RegulatoryGridFrom(const BaseController& base, wendle::WebContext& k,
                                  const toolkit::Time& yesterday);

// Reads and keeps, unless kept already, the grid's answer to the page's
// opening ask (nothing chosen) with the profile's outside supplier type, its
// counts from `yesterday` (KeepOpeningGrid: this clock time yesterday): for
// after a run has written the report. Whether it kept it.
bool KeepOpeningGrid(holdra::IConnection* conn, const EditionProfile& profile);
bool KeepOpeningGridFrom(holdra::IConnection* conn, const EditionProfile& profile,
                         const toolkit::Time& yesterday);
// /<edition>/regulatoryreporting/getexcel
toolkit::Value RegulatoryExcel(const BaseController& base, wendle::WebContext& k);

}  // namespace edition::reports
