// /2016/supplierview/...: the supplier view: per supplying country, which
// receiving countries its teams, group entities and outside vendors serve.
// The filter lists are rows of one look-up table (supplierview.cpp), the
// bubble maps read the raw service records (supplierview_maps.cpp), and the
// summary and the supply-kind donut are the bodies both editions share.
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/supplierview.h"
#include "toolkit/value.h"

namespace ed2016::supplierview {

// The page, with every page right false.
toolkit::Value Page(const edition::BaseController& base, wendle::WebContext& k);
// A list route of the look-up table, by its method name.
toolkit::Value ListRoute(const edition::BaseController& base, wendle::WebContext& k, const char* name);

// The bubble maps of the receiving countries of one supplying country: the
// intra-group map (with line colours) and the external map, each with its
// box; and the default map of the supplying countries.
toolkit::Value DetailsSupplier(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsSupplierExternal(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DefaultSupplier(const edition::BaseController& base, wendle::WebContext& k);
// Reads and keeps the groups the default map reads for the page's first ask
// (the group's own teams, nothing chosen) over conn's raw records, unless
// kept already: for after a run. Whether it read and kept them.
bool KeepOpeningSupplierMap(holdra::IConnection* conn);
// The supply-kind donut of the supplying side.
toolkit::Value DonutSupplier(const edition::BaseController& base, wendle::WebContext& k);

}  // namespace ed2016::supplierview

#define ED2016_SV_ROUTE(name, body, ...)                                          \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::ed2016::supplierview::body(*c.base, k __VA_OPT__(, ) __VA_ARGS__);    \
  })
#define ED2016_SV_LIST(name) ED2016_SV_ROUTE(name, ListRoute, name)

namespace ed2016 {

struct SupplierViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(SupplierViewController, ED2016_SV_ROUTE("Default", Page),
                    ED2016_SV_LIST("GetSupplierCountry"), ED2016_SV_LIST("GetCategoryInEntity"),
                    ED2016_SV_LIST("GetCategoryIntra"), ED2016_SV_LIST("GetCategoryExternal"),
                    ED2016_SV_LIST("GetLegalEntitySupplierIntra"), ED2016_SV_LIST("GetLegalEntitySupplier"),
                    ED2016_SV_LIST("GetLegalEntitySupplierExternal"), ED2016_SV_LIST("GetParentProcessIntra"),
                    ED2016_SV_ROUTE("GetDetailsSupplier", DetailsSupplier),
                    ED2016_SV_ROUTE("GetDetailsSupplierExternal", DetailsSupplierExternal),
                    ED2016_SV_ROUTE("GetDefaultSupplier", DefaultSupplier),
                    EDITION_ROUTE("SummarySupplier", edition::routes::SupplierSummary),
                    ED2016_SV_ROUTE("GetDonutReceiver", DonutSupplier))
};

}  // namespace ed2016
