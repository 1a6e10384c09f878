// /live/widgetduplicate/...: the widget page's copies of the analysis
// routes. The validation charts' copies answer as the analysis page's routes
// do, with the differences their bodies note, and write no action log.
#pragma once

#include <memory>
#include <string>
#include <vector>
#include <utility>

#include "edition/base/base.h"
#include "live/controllers/analysishelpers.h"
#include "edition/routes/charts.h"
#include "edition/routes/breakdown.h"
#include "edition/routes/detailgrid.h"
#include "edition/routes/widgetmail.h"
#include "edition/routes/widgets.h"
#include "live/controllers/dailystats.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace live {

// Adds no state to AnalysisHelpers: the handlers work on the base controller inherited from it.
// Only the validation charts are member functions of this class, and they are plain forwards to
// shared functions. The other routes have no method here and are bound in the table below, so a
// search for a handler starts there.
class WidgetDuplicateController : public AnalysisHelpers {
 public:
  // b must not be null: the validation charts and the daily statistics lambdas dereference the
  // inherited pointer without a check.
  explicit WidgetDuplicateController(std::shared_ptr<edition::BaseController> b)
      : AnalysisHelpers(std::move(b)) {}

  // ---- validation charts ----
  toolkit::Value WorstValidated(wendle::WebContext& k);
  toolkit::Value ComparisonRegion(wendle::WebContext& k);
  toolkit::Value PercentValidated(wendle::WebContext& k);
  toolkit::Value PopUpNewBar(wendle::WebContext& k);
  // Forwards to a shared function of its own and not through PopUpNewBar, so the two routes are
  // bound and changed separately.
  toolkit::Value PopUpNewBar2(wendle::WebContext& k);
  toolkit::Value DGValidatedCountry(wendle::WebContext& k);
  // Like the PopUpNewBar pair, this one and DGValidatedCountry each forward to their own shared
  // function; neither method calls the other.
  toolkit::Value DGValidatedCountryField(wendle::WebContext& k);
  toolkit::Value DGMappingTeam(wendle::WebContext& k);

  // A route exists only if it is listed here. WENDLE_ROUTE entries name the member functions
  // declared above, so a new validation chart needs a declaration, a definition and an entry.
  // NV_CHART_ROUTE entries name a chart and the set it answers for, and need no declaration in
  // this class. That set must stay Widget throughout: WidgetAnalysisController lists some of the
  // same charts with Analysis. The template look-ups are spelled GetTemplateName and
  // GetDetailsTemplateName here, while that controller registers them with a capital A in "NAme".
  WENDLE_CONTROLLER(WidgetDuplicateController, WENDLE_ROUTE(WorstValidated),
                    WENDLE_ROUTE(ComparisonRegion), WENDLE_ROUTE(PercentValidated),
                    WENDLE_ROUTE(PopUpNewBar), WENDLE_ROUTE(PopUpNewBar2),
                    WENDLE_ROUTE(DGValidatedCountry), WENDLE_ROUTE(DGValidatedCountryField),
                    WENDLE_ROUTE(DGMappingTeam),
                    NV_CHART_ROUTE(ServiceFte, Widget),
                    NV_CHART_ROUTE(FteByCountry, Widget),
                    NV_CHART_ROUTE(FteByCountryLegal, Widget),
                    NV_CHART_ROUTE(GetSummaryBox, Widget),
                    NV_CHART_ROUTE(GetSummaryBoxRev01, Widget),
                    NV_CHART_ROUTE(BarriersBar, Widget),
                    NV_CHART_ROUTE(PopUpBarrier, Widget),
                    NV_CHART_ROUTE(GetDonutServicesFte, Widget),
                    NV_CHART_ROUTE(ModalForFte, Widget),
                    NV_CHART_ROUTE(GetDonutL3Processes, Widget),
                    NV_CHART_ROUTE(GetDonutServices, Widget),
                    NV_CHART_ROUTE(GetAssetsUtilized, Widget),
                    NV_CHART_ROUTE(GetDetailAssetUtilized, Widget),
                    NV_CHART_ROUTE(ModalAssetsUtilized, Widget),
                    NV_CHART_ROUTE(CEFAssessmentChart, Widget),
                    NV_CHART_ROUTE(GetCriticalProvider, Widget),
                    NV_CHART_ROUTE(GetCriticalProviderFTE, Widget),
                    NV_CHART_ROUTE(GetLocationFTE, Widget),
                    NV_CHART_ROUTE(ProcessByGBS, Widget),
                    NV_CHART_ROUTE(BuildingByCountry, Widget),
                    NV_CHART_ROUTE(SystemsPerBusiness, Widget),
                    NV_CHART_ROUTE(TPSByBusiness, Widget),
                    NV_CHART_ROUTE(TPSByCountry, Widget),
                    NV_CHART_ROUTE(GetProductNameCEF, Widget),
                    NV_CHART_ROUTE(GetProductNameCEFDetail, Widget),
                    // ---- widget analysis copies ----
                    NV_CHART_ROUTE(GetListSummaryBox, Widget),
                    NV_CHART_ROUTE(GetWidgetSummaryBox, Widget),
                    NV_CHART_ROUTE(SaveWidgetTemplate, Widget),
                    NV_CHART_ROUTE(GetTemplateName, Widget),
                    NV_CHART_ROUTE(GetDetailsTemplateName, Widget),
                    NV_CHART_ROUTE(GetListEmail, Widget),
                    NV_CHART_ROUTE(GetDLName, Widget),
                    NV_CHART_ROUTE(GetDateGenerate, Widget),
                    NV_CHART_ROUTE(SupplierCountries, Widget),
                    NV_CHART_ROUTE(Summary, Widget),
                    NV_CHART_ROUTE(ProcessNameSupplierType, Widget),
                    NV_CHART_ROUTE(SuppliernameSupplierType, Widget),
                    NV_CHART_ROUTE(GetDetailChart, Widget),
                    NV_CHART_ROUTE(ModalProcessName, Widget),
                    NV_CHART_ROUTE(ModalThirdLevel, Widget),
                    NV_CHART_ROUTE(ModalSLA, Widget),
                    NV_CHART_ROUTE(ModalContract, Widget),
                    NV_CHART_ROUTE(ReceiverCategory, Widget),
                    NV_CHART_ROUTE(LevelByCountry, Widget),
                    NV_CHART_ROUTE(ReceiverCategoryProduct, Widget),
                    // ---- daily statistics copies ----
                    WENDLE_ROUTE_AS("ReportDailyStatsSEK",
                                    [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value {
                                      // The daily statistics take a set type of their own,
                                      // DailyStatsSet, so they cannot go through the chart entries
                                      // with their Widget argument and are bound by a lambda. The
                                      // function is a free one from dailystats.h, which is why the
                                      // base controller is passed in explicitly.
                                      return ReportDailyStatsSEK(*c.base, k, DailyStatsSet::Widget);
                                    }),
                    WENDLE_ROUTE_AS("ReportDailyStatsCountrySEK",
                                    [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value {
                                      // Bound in the same way as the statistics route above, with
                                      // the same set, so that both daily reports answer as the
                                      // widget page's copies.
                                      return ReportDailyStatsCountrySEK(*c.base, k,
                                                                        DailyStatsSet::Widget);
                                    }),
                    // ---- the page, its look-ups and the widget mail ----
                    WENDLE_ROUTE_AS("Default", [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value {
                      // The page itself has a function of its own, which takes no route set:
                      // WidgetDuplicatePage serves this page alone by name, so there is no other
                      // variant to choose at the call.
                      return ::edition::routes::WidgetDuplicatePage(*c.base, k);
                    }),
                    NV_CHART_ROUTE(DynamicNewLine, Widget),
                    NV_CHART_ROUTE(GetListBarChart, Widget),
                    NV_CHART_ROUTE(GetLegalSignatory, Widget),
                    NV_CHART_ROUTE(SendEmailWidget, Widget),
                    // ---- the copied detailed grid ----
                    NV_COPIED_GRID_ROUTE(ProcessNameSummary),
                    NV_COPIED_GRID_ROUTE(ProcessNameSummaryField),
                    NV_COPIED_GRID_ROUTE(ProcessNameSummaryBox),
                    NV_COPIED_GRID_ROUTE(ProcessNameSummaryDetail))
};

}  // namespace live
