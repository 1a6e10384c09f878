// /live/cpo/...: the CPO status report over the pre-aggregated "SummaryCPO":
// one row per receiving country, process owner, mapping, L1 process and
// business function with the mapped, validated and confirmed counts per
// supplier kind, as a paged grid and as a workbook.
#pragma once

#include <memory>
#include <utility>

#include "edition/base/base.h"
#include "live/models/models.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace live {

class CPOController {
 public:
  explicit CPOController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  // One page of the groups with the number of all groups.
  toolkit::Value StatusDefault(wendle::WebContext& k);
  // Every group as one row of a workbook in live/assets/temp/CPOReport/.
  toolkit::Value GetExcelFilter(wendle::WebContext& k);

  // The "$in" condition of every non-empty list under its "SummaryCPO" field,
  // added to whereCond, which is returned.
  static toolkit::M ConditionsExcel(toolkit::M whereCond, const FilterCPOStats& payload);
  // The same lists under the raw service records' field names.
  static toolkit::M ConditionsDailyStatSEK(toolkit::M whereCond, const FilterCPOStats& payload);

  WENDLE_CONTROLLER(CPOController, WENDLE_ROUTE(StatusDefault), WENDLE_ROUTE(GetExcelFilter))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
