// Route bodies of the scenario builder (saved scopes, dependency grids, the
// workbook, the supplier look-ups) and of the FMI initiative matrix pages.
// The tables they read are in edition/analysis/scenarios.h.
#pragma once

#include <string>

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// ---- scenarios (scenarios.cpp) ----
toolkit::Value ScenariosPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value SaveScenarios(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetScenarios(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetDetailsScenarios(const BaseController& base, wendle::WebContext& k);
// The distinct dependency rows of one kind within the scope.
toolkit::Value GetDataGrid(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetScenarioSupplierCountry(const BaseController& base, wendle::WebContext& k);
toolkit::Value GetScenarioSupplierLegal(const BaseController& base, wendle::WebContext& k);
// The twelve-sheet workbook of the scope from the last run's collection.
toolkit::Value GetExcelGrid(const BaseController& base, wendle::WebContext& k);
// The workbook folder below the executable's folder (no separator at the end).
std::string ScenariosGridFolder();
// The same for the edition of the base: its assets/temp/ScenariosGrid.
std::string ScenariosGridFolder(const BaseController& base);

// ---- FMI initiative matrix (initiative.cpp) ----
toolkit::Value InitiativePage(const BaseController& base, wendle::WebContext& k);
toolkit::Value InitiativeBPage(const BaseController& base, wendle::WebContext& k);
toolkit::Value InitiativeGetData(const BaseController& base, wendle::WebContext& k);
toolkit::Value InitiativeGetColumn(const BaseController& base, wendle::WebContext& k);
toolkit::Value InitiativeGetRowName(const BaseController& base, wendle::WebContext& k);
toolkit::Value FilterReceiverCountry(const BaseController& base, wendle::WebContext& k);
toolkit::Value FilterReceiverLegal(const BaseController& base, wendle::WebContext& k);
toolkit::Value FilterSupplierCountry(const BaseController& base, wendle::WebContext& k);
toolkit::Value FilterSupplierLegal(const BaseController& base, wendle::WebContext& k);
toolkit::Value FilterClassification(const BaseController& base, wendle::WebContext& k);

}  // namespace edition::routes

// A route of a controller table that runs a body of this file on the
// controller's base.
#define NV_BODY_ROUTE(name, body)                                                 \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::edition::routes::body(*c.base, k);                                   \
  })
