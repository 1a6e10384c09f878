// /live/scenarios/...: the scenario builder page, its saved scopes,
// dependency grids, supplier look-ups and workbook.
#pragma once

#include <memory>
#include <utility>

#include "edition/base/base.h"
#include "edition/routes/scenarios.h"
#include "wendle/app.h"

namespace live {

class ScenariosController {
 public:
  explicit ScenariosController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  // The quoted name is the route and the second argument the shared body that serves it. The two
  // differ for Default, GetSupplierCountry and GetSupplierLegal, whose bodies are ScenariosPage,
  // GetScenarioSupplierCountry and GetScenarioSupplierLegal, so searching by route name alone
  // misses those bodies.
  WENDLE_CONTROLLER(ScenariosController, NV_BODY_ROUTE("Default", ScenariosPage),
                    NV_BODY_ROUTE("SaveScenarios", SaveScenarios),
                    NV_BODY_ROUTE("GetScenarios", GetScenarios),
                    NV_BODY_ROUTE("GetDetailsScenarios", GetDetailsScenarios),
                    NV_BODY_ROUTE("GetDataGrid", GetDataGrid),
                    NV_BODY_ROUTE("GetSupplierCountry", GetScenarioSupplierCountry),
                    NV_BODY_ROUTE("GetSupplierLegal", GetScenarioSupplierLegal),
                    NV_BODY_ROUTE("GetExcelGrid", GetExcelGrid))

 private:
  // Shared ownership keeps the base alive for as long as this controller exists.
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
