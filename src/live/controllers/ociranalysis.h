// /live/ociranalysis/...: the OCIR analysis page. This table holds every
// route of the page; the page, its fixed look-ups and helpers are in
// ociranalysis.cpp, the filter look-ups and the widget mail in
// ociranalysis2.cpp, the validation charts in ociranalysis_validation.cpp, and
// the analysis widgets add their sources beside them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/base/base.h"
#include "live/controllers/analysishelpers.h"
#include "edition/routes/charts.h"
#include "edition/routes/breakdown.h"
#include "edition/routes/detailgrid.h"
#include "edition/routes/widgetmail.h"
#include "toolkit/record.h"
#include "wendle/app.h"

namespace holdra {
// Declared without its header because this file uses it through a pointer alone; code that calls
// its methods must include the holdra header.
class IConnection;
}

namespace live {

// The widget mail's request and the folder of the mailed PDFs (shared with
// the widget page's copy).
using FilterEmailWidget = edition::routes::FilterEmailWidget;
using edition::routes::WidgetPdfFolder;

// Reads and keeps, unless kept already, the rows the filter panel's
// look-ups read for the page's first ask (every list empty): for after a run
// has published the master filter. How many reads it kept.
int KeepDefaultAnalysisLookups(holdra::IConnection* conn);

// Every handler declared here works through the base pointer, which comes from AnalysisHelpers,
// since this class declares no data of its own. The definitions are spread over several sources,
// but they share this one declaration, so changing a signature here touches the source that
// defines it and the route table below.
class OcirAnalysisController : public AnalysisHelpers {
 public:
  explicit OcirAnalysisController(std::shared_ptr<edition::BaseController> b)
      : AnalysisHelpers(std::move(b)) {}

  // ---- page and fixed look-ups ----
  toolkit::Value Default(wendle::WebContext& k);
  // Takes no filter from the request, so the answer changes only with the active raw tranche
  // records.
  toolkit::Value GetDDLCountry(wendle::WebContext& k);
  // Reads the raw tranche records, whereas GetParentProcessName groups the master filter by a
  // field of the same name and takes a different set of filters.
  toolkit::Value GetParentProcess(wendle::WebContext& k);

  // ---- filter look-ups ----
  toolkit::Value GetReceiverCountry(wendle::WebContext& k);
  // Its own ReceiverLegalEntity list is decoded but not applied, so picking one entity does not
  // remove the others from the choices.
  toolkit::Value GetLegalEntityReceiver(wendle::WebContext& k);
  // Groups by the stored field "categoryname_" and ignores the request's own Categoryname list for
  // the same reason.
  toolkit::Value GetCategory(wendle::WebContext& k);
  // Takes neither a Region nor a Functiontype list, unlike the other three look-ups that can read
  // the daily statistics.
  toolkit::Value GetRegion(wendle::WebContext& k);
  // Has no Dailystatus flag, so it reads the master filter whatever the page's daily setting is.
  // Apart from its own ignored list, its lists use the plain "in" rule.
  toolkit::Value GetSupplierCountry(wendle::WebContext& k);
  // The two country lists, the parent process and the GPO use the plain "in" rule here; the
  // remaining applied lists use the sentinel rule.
  toolkit::Value GetLegalEntitySupplier(wendle::WebContext& k);
  // The one supplying-side look-up that also filters by Pfpprocessowner.
  toolkit::Value GetProductFunction(wendle::WebContext& k);
  // Ignores the Categoryname list as well as taking no Functiontype list, so the chosen categories
  // do not narrow the function types.
  toolkit::Value GetFunctiontype(wendle::WebContext& k);
  // Filters by the single text Filtertype and by none of the panel's lists.
  toolkit::Value GetSupplierType(wendle::WebContext& k);
  // Groups by "Global_Process_Owner" and takes no GPO list, so the chosen owners do not narrow the
  // choices.
  toolkit::Value GetGPO(wendle::WebContext& k);
  // Takes no Parentprocessname list; the two countries use the plain "in" rule and its other lists
  // the sentinel rule.
  toolkit::Value GetParentProcessName(wendle::WebContext& k);
  // The grouped values are flags, which the look-up relabels before answering. Its own Cefcritical
  // list is ignored, while Pfpcritical does narrow the result.
  toolkit::Value GetCEF(wendle::WebContext& k);
  // The mirror of GetCEF: Pfpcritical is the ignored list and Cefcritical the one that narrows.
  toolkit::Value GetNecessary(wendle::WebContext& k);

  // ---- widget mail ----

  // ---- validation charts (ociranalysis_validation.cpp) ----
  toolkit::Value WorstValidated(wendle::WebContext& k);
  toolkit::Value ComparisonRegion(wendle::WebContext& k);
  toolkit::Value PercentValidated(wendle::WebContext& k);
  toolkit::Value PopUpNewBar(wendle::WebContext& k);
  toolkit::Value PopUpNewBar2(wendle::WebContext& k);
  toolkit::Value DGValidatedCountry(wendle::WebContext& k);
  toolkit::Value DGValidatedCountryField(wendle::WebContext& k);
  toolkit::Value DGMappingTeam(wendle::WebContext& k);

  // WENDLE_ROUTE entries name methods declared in this class, while the NV_CHART_ROUTE and
  // NV_GRID_ROUTE entries have no declaration here. The chart entries also carry the Analysis tag,
  // which corresponds to the RouteSet::Analysis that the validation methods pass by hand. A
  // handler added as a method needs its declaration above and its entry here.
  WENDLE_CONTROLLER(OcirAnalysisController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetDDLCountry),
                    WENDLE_ROUTE(GetParentProcess), NV_CHART_ROUTE(GetLegalSignatory, Analysis),
                    NV_CHART_ROUTE(GetListBarChart, Analysis), NV_CHART_ROUTE(DynamicNewLine, Analysis),
                    WENDLE_ROUTE(GetReceiverCountry), WENDLE_ROUTE(GetLegalEntityReceiver),
                    WENDLE_ROUTE(GetCategory), WENDLE_ROUTE(GetRegion),
                    WENDLE_ROUTE(GetSupplierCountry), WENDLE_ROUTE(GetLegalEntitySupplier),
                    WENDLE_ROUTE(GetProductFunction), WENDLE_ROUTE(GetFunctiontype),
                    WENDLE_ROUTE(GetSupplierType), WENDLE_ROUTE(GetGPO),
                    WENDLE_ROUTE(GetParentProcessName), WENDLE_ROUTE(GetCEF),
                    WENDLE_ROUTE(GetNecessary), NV_CHART_ROUTE(SendEmailWidget, Analysis),
                    WENDLE_ROUTE(WorstValidated), WENDLE_ROUTE(ComparisonRegion),
                    WENDLE_ROUTE(PercentValidated), WENDLE_ROUTE(PopUpNewBar),
                    WENDLE_ROUTE(PopUpNewBar2), WENDLE_ROUTE(DGValidatedCountry),
                    WENDLE_ROUTE(DGValidatedCountryField), WENDLE_ROUTE(DGMappingTeam),
                    NV_CHART_ROUTE(ServiceFte, Analysis),
                    NV_CHART_ROUTE(FteByCountry, Analysis),
                    NV_CHART_ROUTE(FteByCountryLegal, Analysis),
                    NV_CHART_ROUTE(GetSummaryBox, Analysis),
                    NV_CHART_ROUTE(GetSummaryBoxRev01, Analysis),
                    NV_CHART_ROUTE(BarriersBar, Analysis),
                    NV_CHART_ROUTE(PopUpBarrier, Analysis),
                    NV_CHART_ROUTE(GetDonutServicesFte, Analysis),
                    NV_CHART_ROUTE(ModalForFte, Analysis),
                    NV_CHART_ROUTE(GetDonutL3Processes, Analysis),
                    NV_CHART_ROUTE(GetDonutL3Processes2, Analysis),
                    NV_CHART_ROUTE(GetDonutServices, Analysis),
                    NV_CHART_ROUTE(GetAssetsUtilized, Analysis),
                    NV_CHART_ROUTE(GetDetailAssetUtilized, Analysis),
                    NV_CHART_ROUTE(ModalAssetsUtilized, Analysis),
                    NV_CHART_ROUTE(CEFAssessmentChart, Analysis),
                    NV_CHART_ROUTE(GetCriticalProvider, Analysis),
                    NV_CHART_ROUTE(GetCriticalProviderFTE, Analysis),
                    NV_CHART_ROUTE(GetLocationFTE, Analysis),
                    NV_CHART_ROUTE(ProcessByGBS, Analysis),
                    NV_CHART_ROUTE(ProcessByGBS2, Analysis),
                    NV_CHART_ROUTE(BuildingByCountry, Analysis),
                    NV_CHART_ROUTE(SystemsPerBusiness, Analysis),
                    NV_CHART_ROUTE(TPSByBusiness, Analysis),
                    NV_CHART_ROUTE(TPSByCountry, Analysis),
                    NV_CHART_ROUTE(SupplierCountries, Analysis),
                    NV_CHART_ROUTE(SupplierType, Analysis),
                    NV_CHART_ROUTE(Summary, Analysis),
                    NV_CHART_ROUTE(ProcessNameSupplierType, Analysis),
                    NV_CHART_ROUTE(SuppliernameSupplierType, Analysis),
                    NV_CHART_ROUTE(GetDetailChart, Analysis),
                    NV_CHART_ROUTE(ModalProcessName, Analysis),
                    NV_CHART_ROUTE(ModalThirdLevel, Analysis),
                    NV_CHART_ROUTE(ModalSLA, Analysis),
                    NV_CHART_ROUTE(ModalContract, Analysis),
                    NV_CHART_ROUTE(ReceiverCategory, Analysis),
                    NV_CHART_ROUTE(LevelByCountry, Analysis),
                    NV_CHART_ROUTE(ReceiverCategoryProduct, Analysis),
                    NV_GRID_ROUTE(ProcessNameSummary),
                    NV_GRID_ROUTE(ProcessNameSummaryDetail),
                    NV_GRID_ROUTE(ProcessNameSummaryField),
                    NV_GRID_ROUTE(ProcessNameSummaryBox),
                    NV_GRID_ROUTE(ProcessNameSummaryExcel),
                    NV_CHART_ROUTE(GetProductNameCEF, Analysis),
                    NV_CHART_ROUTE(GetProductNameCEFDetail, Analysis))
};

}  // namespace live
