// /live/ocirtranche/...: the raw tranche page. Its grid pages, sorts and
// filters the active raw service records outside the placeholder countries
// with distinct counts of 26 columns; look-up lists fill its filters; its
// Excel export runs as a background job (one workbook, or workbooks of
// 50,000 rows zipped) that the page polls at /live/ocirtranchev2/getjobstatus.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

// Reads and keeps the counts and the records the grid reads for the page's
// first ask over conn's raw records, unless they are kept already (for after
// a run has published them): how many of the two it read and kept.
int KeepOpeningRawGrid(holdra::IConnection* conn);
// The same for the dashboard's asks on its opening: the rows the grid lists
// of each supplier type its panels show (Teams, IGS, TPS), of every
// receiving country.
int KeepDashboardRawCounts(holdra::IConnection* conn);

class OcirTrancheController {
 public:
  explicit OcirTrancheController(std::shared_ptr<edition::BaseController> b);

  toolkit::Value Default(wendle::WebContext& k);
  // {"Records", "Count", "CountInfo"} in the envelope.
  toolkit::Value GetData(wendle::WebContext& k);
  // The distinct values of one field of the looked-up records, ascending.
  toolkit::Value Distinct(wendle::WebContext& k, std::string_view field);
  toolkit::Value GetFunct(wendle::WebContext& k);
  toolkit::Value GetCountryWithoutDistinct(wendle::WebContext& k);
  toolkit::Value GetAll(wendle::WebContext& k);
  // Starts the export job; {"Success", "msg": the file name, "error"}.
  toolkit::Value GetExcel(wendle::WebContext& k);

  // The export folder (live/assets/temp/OcirTranche/ below the application folder).
  std::string ExportFolder() const;

  // What an export leaves is removed by a later export once older than this.
  std::chrono::seconds retention{3600};

  static wendle::ControllerRoute ByField(const char* name, const char* field);

  WENDLE_CONTROLLER(OcirTrancheController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetData),
                    ByField("GetReceiveCountry", "receivercountry"),
                    ByField("GetReceiverlegalentity", "receiverlegalentity"),
                    ByField("GetServiceDescription", "servicedescription"),
                    ByField("GetServiceRefid", "servicerefid"),
                    ByField("GetCategoryname", "categoryname_"),
                    ByField("GetSuppliercountry", "suppliercountry"),
                    ByField("GetSupplierlegalentity", "supplierlegalentity"),
                    ByField("GetSuppliertype", "suppliertype"),
                    ByField("GetSuppliername", "suppliername"),
                    ByField("GetProcessname", "processname"), WENDLE_ROUTE(GetFunct),
                    WENDLE_ROUTE(GetCountryWithoutDistinct), WENDLE_ROUTE(GetAll),
                    WENDLE_ROUTE(GetExcel))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
