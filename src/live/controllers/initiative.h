// /live/initiative/... and /live/initiativeb/...: the FMI initiative matrix
// page (and its form with a row per product function), the matrix routes
// and the filter look-ups.
#pragma once

#include <memory>
#include <utility>

#include "edition/base/base.h"
#include "edition/routes/scenarios.h"
#include "wendle/app.h"

namespace live {

// Binds the initiative URLs to handlers through route tables alone: neither class declares a
// handler method, so a request goes from the route name straight to the function named beside it.
// Both classes hold the same kind of shared base controller and differ only in their routes.
class InitiativeController {
 public:
  explicit InitiativeController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  // The quoted text is the route name and need not match the handler: "GetData" runs
  // InitiativeGetData.
  WENDLE_CONTROLLER(InitiativeController, NV_BODY_ROUTE("Default", InitiativePage),
                    NV_BODY_ROUTE("GetData", InitiativeGetData),
                    NV_BODY_ROUTE("GetColumn", InitiativeGetColumn),
                    NV_BODY_ROUTE("GetRowName", InitiativeGetRowName),
                    NV_BODY_ROUTE("FilterReceiverCountry", FilterReceiverCountry),
                    NV_BODY_ROUTE("FilterReceiverLegal", FilterReceiverLegal),
                    NV_BODY_ROUTE("FilterSupplierCountry", FilterSupplierCountry),
                    NV_BODY_ROUTE("FilterSupplierLegal", FilterSupplierLegal),
                    NV_BODY_ROUTE("FilterClassification", FilterClassification))

 private:
  // Shared ownership keeps the base controller alive as long as this object.
  std::shared_ptr<edition::BaseController> base;
};

class InitiativeBController {
 public:
  explicit InitiativeBController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  WENDLE_CONTROLLER(InitiativeBController, NV_BODY_ROUTE("Default", InitiativeBPage))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
