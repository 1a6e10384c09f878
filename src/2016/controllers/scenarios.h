// /2016/scenarios/...: the scenario builder: its page, saved scenarios, the
// dependency grid, the supplier look-ups and the twelve-sheet workbook, on
// the bodies shared with live (docs/sharing/reports.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/scenarios.h"

namespace ed2016 {

struct ScenariosController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ScenariosController, NV_BODY_ROUTE("Default", ScenariosPage),
                    NV_BODY_ROUTE("SaveScenarios", SaveScenarios),
                    NV_BODY_ROUTE("GetScenarios", GetScenarios),
                    NV_BODY_ROUTE("GetDetailsScenarios", GetDetailsScenarios),
                    NV_BODY_ROUTE("GetDataGrid", GetDataGrid),
                    NV_BODY_ROUTE("GetSupplierCountry", GetScenarioSupplierCountry),
                    NV_BODY_ROUTE("GetSupplierLegal", GetScenarioSupplierLegal),
                    NV_BODY_ROUTE("GetExcelGrid", GetExcelGrid))
};

}  // namespace ed2016
