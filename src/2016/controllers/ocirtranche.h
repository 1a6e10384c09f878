// /2016/ocirtranche/...: the raw service records page. Its grid pages,
// sorts and filters the raw records on the server with the total and 26
// distinct counts; ten look-up lists fill its filters; three small lists
// serve its scripts; its Excel export runs within the request (one workbook,
// or workbooks of 50,000 rows zipped) and answers the file's name below the
// edition's static temp/OcirTranche/.
#pragma once

#include <string_view>

#include "2016/controllers/controller.h"
#include "edition/reports/lists.h"

namespace ed2016 {

// Reads and keeps the records and the counts the grid reads for the page's
// first ask over conn's raw records, unless they are kept already (for after
// a run has published them): how many of the two it read and kept.
int KeepOpeningRawGrid(holdra::IConnection* conn);
// The same for the dashboard's asks on its opening: the rows the grid lists
// of each supplier type its record figures show (Teams, IGS, Systems, TPS),
// of every receiving country.
int KeepDashboardRawCounts(holdra::IConnection* conn);

struct OcirTrancheController : Controller {
  using Controller::Controller;

  // {"Records", "Count", "CountInfo"} in the envelope: IsError false with
  // "GetAll" when the request went through, else true with the failure's text.
  toolkit::Value GetData(wendle::WebContext& k);
  toolkit::Value GetFunct(wendle::WebContext& k);
  toolkit::Value GetAll(wendle::WebContext& k);
  toolkit::Value GetCountryWithoutDistinct(wendle::WebContext& k);
  // {"Success", "msg": the file name, "error"}.
  toolkit::Value GetExcel(wendle::WebContext& k);
  // One look-up: the distinct values of `field` among the active records
  // outside the placeholder countries, ascending.
  toolkit::Value Distinct(wendle::WebContext& k, std::string_view field, std::string_view message);

  static wendle::ControllerRoute Lookup(const char* name, const char* field, const char* message);

  WENDLE_CONTROLLER(OcirTrancheController, REPORT_PAGE_ROUTE(), WENDLE_ROUTE(GetData),
                    Lookup("GetReceiveCountry", "receivercountry", "get template name"),
                    Lookup("GetReceiverlegalentity", "receiverlegalentity", "GetReceiverlegalentity"),
                    Lookup("GetServiceDescription", "servicedescription", "GetServiceDescription"),
                    Lookup("GetServiceRefid", "servicerefid", "GetServiceRefid"),
                    Lookup("GetCategoryname", "categoryname_", "GetCategoryname"),
                    Lookup("GetSuppliercountry", "suppliercountry", "GetSuppliercountry"),
                    Lookup("GetSupplierlegalentity", "supplierlegalentity", "GetSupplierlegalentity"),
                    Lookup("GetSuppliertype", "suppliertype", "GetSuppliertype"),
                    Lookup("GetSuppliername", "suppliername", "GetSuppliername"),
                    Lookup("GetProcessname", "processname", "GetProcessname"),
                    WENDLE_ROUTE(GetFunct), WENDLE_ROUTE(GetAll),
                    WENDLE_ROUTE(GetCountryWithoutDistinct), WENDLE_ROUTE(GetExcel))
};

}  // namespace ed2016
