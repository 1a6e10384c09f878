// /2016/generatedashboard/...: the hand-run generation routes. The page, the
// eight rebuilds of the receiver and supplier view collections (bodies shared
// with the live edition: edition/engines/handrun), the master filter and the
// test country list, two diagnostics and the mail stub.
//
// Every route but "sendemail" passes the session gate; every JSON route then
// needs administrator rights ("Administrator rights required", in the
// route's failure envelope). The routes that write answer POST only. None
// writes an action record.
#pragma once

#include <string_view>

#include "2016/controllers/controller.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace ed2016 {

namespace gendash {

// The page: all-false page rights, and whether the visitor may run the routes.
toolkit::Value Page(const edition::BaseController& base, wendle::WebContext& k);
// One of the eight view rebuilds (route is its method name).
toolkit::Value RebuildView(const edition::BaseController& base, wendle::WebContext& k, std::string_view route);
// Prints the raw record with the lowest "buildingid"; answers "".
toolkit::Value FirstBuilding(const edition::BaseController& base, wendle::WebContext& k);
// Rebuilds MasterFilter with the run's own step.
toolkit::Value ManualMasterFilter(const edition::BaseController& base, wendle::WebContext& k);
// Adds the receiver and FTE countries (placeholders kept) to MasterCountryTest.
toolkit::Value ManualMasterCountry(const edition::BaseController& base, wendle::WebContext& k);
// Prints one group of the 85-field key; answers "wes".
toolkit::Value HugeGroup(const edition::BaseController& base, wendle::WebContext& k);
// No session needed; renders its small page.
toolkit::Value SendEmail(const edition::BaseController& base, wendle::WebContext& k);

// A writing route answers POST only.
inline wendle::ControllerRoute PostOnly(wendle::ControllerRoute r) {
  r.ChangesData = true;
  return r;
}

}  // namespace gendash

#define ED2016_GEN_ROUTE(name, fn) \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) { return ::ed2016::gendash::fn(*c.base, k); })
#define ED2016_GEN_REBUILD(name)                                                        \
  ::ed2016::gendash::PostOnly(WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) { \
    return ::ed2016::gendash::RebuildView(*c.base, k, name);                            \
  }))

struct GenerateDashboardController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(GenerateDashboardController,
                    ED2016_GEN_ROUTE("Default", Page),
                    ED2016_GEN_REBUILD("CEFReceiver"),
                    ED2016_GEN_ROUTE("FirstBuilding", FirstBuilding),
                    gendash::PostOnly(ED2016_GEN_ROUTE("ManualMasterFilter", ManualMasterFilter)),
                    gendash::PostOnly(ED2016_GEN_ROUTE("ManualMasterCountry", ManualMasterCountry)),
                    ED2016_GEN_ROUTE("HugeGroup", HugeGroup),
                    ED2016_GEN_REBUILD("ServiceReadyReceiver"),
                    ED2016_GEN_REBUILD("CEFSupplier"),
                    ED2016_GEN_REBUILD("ServiceReadySupplier"),
                    ED2016_GEN_REBUILD("ServiceReadySupplierExternal"),
                    ED2016_GEN_REBUILD("UniqueCut"),
                    ED2016_GEN_REBUILD("DonutReceiver"),
                    ED2016_GEN_REBUILD("DonutSupplier"),
                    ED2016_GEN_ROUTE("SendEmail", SendEmail))
};

#undef ED2016_GEN_ROUTE
#undef ED2016_GEN_REBUILD

}  // namespace ed2016
