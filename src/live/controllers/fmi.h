// /live/fmi/...: the FMI analysis page. The page, its filter lists, charts,
// CMG country list, inventory grid and its export are in fmi.cpp; the
// condition-list filter, tooltips and their exports in fmi2.cpp.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/analysis/gridfilter.h"
#include "edition/base/base.h"
#include "toolkit/record.h"
#include "wendle/app.h"

namespace holdra {
class IConnection;
}

namespace live {

// The request of the FMI data routes (JSON keys matched without regard to
// letter case).
struct FilterDefaultFmi {
  // Not a request field: set by the decoding when a list holds an operator
  // document, which the route refuses rather than read unfiltered.
  std::string Refused;
  // Not a request field: the CMG countries where a CMG switch is "yes", read
  // once by FmiController::ReadCMG before the conditions are built.
  std::optional<std::vector<toolkit::Value>> Cmg;
  std::string Class1, Class2;
  std::string Cmgcountries1, Cmgcountries2, Cmgcountries3;
  std::vector<toolkit::Value> Receivercountry, Receiverlegalenitity, Suppliercountry,
      Supplierlegalentity, Business, Productfunction, Cef, Vendorname, Fmicountryname, Fmicategory,
      Suppliername;
  std::string SortField;
  std::int64_t SortType = 0;
  std::int64_t ItemPerPage = 0;
  std::int64_t StartPage = 0;
  edition::analysis::Filter Filter;
  std::string Center, Branch;
  std::string DetailField;
  std::string Typedonut;

  NORVEX_RECORD(FilterDefaultFmi, "live.FilterDefaultFmi", NV_FIELD(Class1), NV_FIELD(Class2),
                NV_FIELD(Cmgcountries1), NV_FIELD(Cmgcountries2), NV_FIELD(Cmgcountries3),
                NV_FIELD(Receivercountry), NV_FIELD(Receiverlegalenitity),
                NV_FIELD(Suppliercountry), NV_FIELD(Supplierlegalentity), NV_FIELD(Business),
                NV_FIELD(Productfunction), NV_FIELD(Cef), NV_FIELD(Vendorname),
                NV_FIELD(Fmicountryname), NV_FIELD(Fmicategory), NV_FIELD(Suppliername),
                NV_FIELD(SortField), NV_FIELD(SortType), NV_FIELD(ItemPerPage),
                NV_FIELD(StartPage), NV_FIELD(Filter), NV_FIELD(Center), NV_FIELD(Branch),
                NV_FIELD(DetailField), NV_FIELD(Typedonut))
};

// The body of the CMG country writes.
struct CMGCountryRequest {
  std::vector<toolkit::Value> Country;
  NORVEX_RECORD(CMGCountryRequest, "live.CMGCountryRequest", NV_FIELD(Country))
};

class FmiController {
 public:
  // Warns when the export folder lies outside the edition's static folder
  // (the pages could not fetch the workbooks).
  explicit FmiController(std::shared_ptr<edition::BaseController> b);

  // ---- page, lists, charts (fmi.cpp) ----
  toolkit::Value Default(wendle::WebContext& k);
  // The ten Filter* lists: distinct values of one field, byte order.
  toolkit::Value FilterList(wendle::WebContext& k, std::string_view field);
  toolkit::Value GetFMIList(wendle::WebContext& k);
  // The four distinct-FMI counts by a group key.
  toolkit::Value FMICount(wendle::WebContext& k, std::string_view route);
  toolkit::Value GetNumberOfOriginatingCountry(wendle::WebContext& k);
  toolkit::Value GetSumFMIAmmount(wendle::WebContext& k);
  toolkit::Value GetSumFMIVolume(wendle::WebContext& k);
  toolkit::Value GetCEFSupproted(wendle::WebContext& k);

  // ---- CMG country list ----
  toolkit::Value CmgcountryCRUD(wendle::WebContext& k);
  toolkit::Value GetCMGCountry(wendle::WebContext& k);
  toolkit::Value CreateCMGCountry(wendle::WebContext& k);
  toolkit::Value DeleteCMGCountry(wendle::WebContext& k);
  toolkit::Value GetCountryName(wendle::WebContext& k);

  // ---- inventory grid and export ----
  toolkit::Value GetTabularView(wendle::WebContext& k);
  toolkit::Value GetExcelDefault(wendle::WebContext& k);

  // ---- maps ----
  // One point per receiving country: its distinct level-one processes.
  toolkit::Value GetDefaultFMISummaryMap(wendle::WebContext& k);
  // Bubbles per (centre, branch) pair and boxes per centre.
  toolkit::Value GetFMISummaryMap(wendle::WebContext& k);

  // ---- tooltips and their exports (fmi2.cpp) ----
  toolkit::Value GetDetailTooltip(wendle::WebContext& k);
  toolkit::Value GetDetailTooltipExcel(wendle::WebContext& k);
  toolkit::Value GetFMITooltip(wendle::WebContext& k);
  toolkit::Value GetMoreDetailTooltip(wendle::WebContext& k);
  toolkit::Value GetFMIDetailTooltipExcel(wendle::WebContext& k);
  toolkit::Value GetMoreDetailTooltipExcel(wendle::WebContext& k);
  // ---- summary by country and legal entity, and its donut grid ----
  toolkit::Value GetSummaryFMI(wendle::WebContext& k);
  toolkit::Value GetGridDonutFMI(wendle::WebContext& k);

  // ---- not routes ----
  // The plain match document of the page's selection (a list wins over the
  // CMG switch; classes by equality).
  toolkit::M GetFilterDefault(FilterDefaultFmi f) const;
  // The condition list (CMG list AND chosen list; classes as case-sensitive
  // literal patterns on "classification"; the grid conditions).
  std::vector<toolkit::M> GetFilterDefaultAnd(FilterDefaultFmi f) const;
  // The CMG countries ("_id" of "MasterCMGCountry" as texts).
  // The CMG country list; a read without a cursor or failing part-way gives
  // its failure text in `failure` (the countries read are then no list).
  std::vector<toolkit::Value> CMGCountries(std::string* failure = nullptr) const;
  // False when the request is refused: a list held an operator document, or
  // a CMG switch is "yes" and the CMG list could not be read whole (the
  // failure is then in f.Refused). Otherwise the list is kept in f.Cmg.
  bool ReadCMG(FilterDefaultFmi& f) const;
  // The export folder, made when missing.
  std::string ExportFolder() const;

  WENDLE_CONTROLLER(
      FmiController, WENDLE_ROUTE(Default), ByField("FilterReceiverCountry", "receivercountry"),
      ByField("FilterReceiverLegal", "receiverlegalentity"),
      ByField("FilterSupplierCountry", "suppliercountry"),
      ByField("FilterSupplierLegal", "supplierlegalentity"),
      ByField("FilterBusiness", "categoryname_"),
      ByField("FilterProductFunction", "productfunction"),
      ByField("FilterSupplierName", "suppliername"),
      ByField("FilterFmiCountryName", "FMi_Country_name"),
      ByField("FilterFmiCategory", "FMI_CATEGORY_NAME"),
      ByField("FilterVendorName", "vendorname"), WENDLE_ROUTE(GetFMIList),
      ByCount("GetFMIPeroriginatingbusiness"), ByCount("GetFMIPerFMICountry"),
      ByCount("GetFMIPerAccessCountry"), ByCount("GetFMIPerReceiverCountry"),
      WENDLE_ROUTE(GetNumberOfOriginatingCountry), WENDLE_ROUTE(GetSumFMIAmmount),
      WENDLE_ROUTE(GetSumFMIVolume), WENDLE_ROUTE(GetCEFSupproted), WENDLE_ROUTE(CmgcountryCRUD),
      WENDLE_ROUTE(GetCMGCountry), PostOnly(WENDLE_ROUTE(CreateCMGCountry)),
      PostOnly(WENDLE_ROUTE(DeleteCMGCountry)), WENDLE_ROUTE(GetCountryName),
      WENDLE_ROUTE(GetTabularView), WENDLE_ROUTE(GetExcelDefault), WENDLE_ROUTE(GetDetailTooltip),
      WENDLE_ROUTE(GetDetailTooltipExcel), WENDLE_ROUTE(GetFMITooltip),
      WENDLE_ROUTE(GetMoreDetailTooltip), WENDLE_ROUTE(GetFMIDetailTooltipExcel),
      WENDLE_ROUTE(GetMoreDetailTooltipExcel), WENDLE_ROUTE(GetSummaryFMI),
      WENDLE_ROUTE(GetGridDonutFMI), WENDLE_ROUTE(GetDefaultFMISummaryMap),
      WENDLE_ROUTE(GetFMISummaryMap))

 private:
  static wendle::ControllerRoute ByField(const char* name, const char* field);
  static wendle::ControllerRoute ByCount(const char* name);
  static wendle::ControllerRoute PostOnly(wendle::ControllerRoute r) {
    r.ChangesData = true;
    return r;
  }
  std::shared_ptr<edition::BaseController> base;
};

// Folds and keeps, unless kept already, the summary getsummaryfmi answers to
// the page's first ask (every class, no CMG switch, nothing chosen): for
// after a run has published the records. Whether it made it.
bool KeepDefaultSummaryFmiPage(holdra::IConnection* conn);
// The same for the donut grid's rows (getgriddonutfmi), kept as the text of
// a long answer.
bool KeepDefaultFmiDonutGrid(holdra::IConnection* conn);
// The same for the page's ten filter lists (the ByField routes); how many
// it read and kept.
int KeepDefaultFmiFilterLists(holdra::IConnection* conn);

}  // namespace live
