// /2016/ocirtranchev2/...: the data browser: one server-paged grid over the
// grouped raw records, the raw records or the FTE resource records, the
// distinct combinations of chosen columns, the column titles, and two Excel
// exports written within the request into the edition's static
// temp/databrowser/ folder. The grid routes answer {"Records", "Count"} and
// keep their failures in the action record.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "2016/controllers/controller.h"
#include "edition/models/models.h"
#include "toolkit/value.h"

namespace ed2016::ocirtranchev2 {

toolkit::Value Page(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value GetData(const edition::BaseController& base, wendle::WebContext& k);
// Reads and keeps the count and the records GetData reads for the page's
// first ask over conn's records, unless they are kept already (for after a
// run has published them): how many of the two it read and kept.
int KeepOpeningPage(holdra::IConnection* conn);
toolkit::Value GetDataUnique(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value GetAllColumn(const edition::BaseController& base, wendle::WebContext& k);
// The tranche columns' title records ("MasterTitle"), keyed by their field
// (a later record replaces an earlier one); empty when none can be read.
// No route calls it.
std::map<std::string, edition::TitleModel> GetDescColumn(const edition::BaseController& base);
toolkit::Value GetExcelDefault(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value GetExcelUnique(const edition::BaseController& base, wendle::WebContext& k);

// The names a request may use as field names: letters, digits and "_" (after
// lower-casing); anything else is no field.
bool FieldName(const std::string& name);

}  // namespace ed2016::ocirtranchev2

#define ED2016_V2_ROUTE(name, body)                                                \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::ed2016::ocirtranchev2::body(*c.base, k);                              \
  })

namespace ed2016 {

struct OcirTrancheV2Controller : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(OcirTrancheV2Controller, ED2016_V2_ROUTE("Default", Page), ED2016_V2_ROUTE("GetData", GetData),
                    ED2016_V2_ROUTE("GetDataUnique", GetDataUnique), ED2016_V2_ROUTE("GetAllColumn", GetAllColumn),
                    ED2016_V2_ROUTE("GetExcelDefault", GetExcelDefault),
                    ED2016_V2_ROUTE("GetExcelUnique", GetExcelUnique))
};

}  // namespace ed2016
