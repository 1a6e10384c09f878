#include "live/controllers/upload.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edition/analysis/kept.h"
#include "edition/engines/progress.h"
#include "edition/reports/regulatory.h"
#include "edition/routes/charts.h"
#include "edition/routes/access.h"
#include "edition/routes/breakdown.h"
#include "edition/routes/detailgrid.h"
#include "edition/routes/settings.h"
#include "edition/routes/supplierview.h"
#include "edition/routes/upload.h"
#include "edition/routes/widgets.h"
#include "edition/wiring/wiring.h"
#include "live/controllers/fmi.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/ocirtranche.h"
#include "live/controllers/ocirtranchev2.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/upload_kinds.h"
#include "live/run/plan.h"
#include "live/run/run.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

namespace eng = edition::engines;

using edition::BaseController;
using toolkit::M;
using toolkit::Value;

namespace {

// The indexes of the run's plan named in `names`, over the published
// collections the pages read filtered by them, made before the first pick
// reads by them. (The raw records' own indexes are left to the reads: making
// them here, over the largest collection, took the longest part of the
// preparations at 1,000,000 records.)
template <std::size_t N>
void WarmPlanIndexes(holdra::IConnection* conn, const char* const (&names)[N]) {
  constexpr std::string_view kStaged = "_temp";
  for (const edition::engines::run::IndexPlan& ix : live::run::LivePlan().indexes) {
    if (std::find(std::begin(names), std::end(names), std::string_view(ix.name)) == std::end(names)) continue;
    std::string_view coll = ix.collection;
    if (coll.ends_with(kStaged)) coll.remove_suffix(kStaged.size());
    (void)edition::analysis::WarmQueryIndexes(conn, coll, ix.keys);
  }
}

}  // namespace

void FoldAfterRunPreparations(const edition::EditionProfile& profile, const eng::ConnectFn& connect,
                              std::string label) {
  const edition::EditionProfile* pp = &profile;
  // Eight parts that read apart from each other, side by side, each on
  // a connection of its own, balanced by their measured times at a
  // million records (most of a part's first read is the store reading
  // back the collection it reads, which the end of the run handed back).
  using Conn = std::shared_ptr<holdra::IConnection>;
  std::vector<edition::analysis::ConnectedPart> parts;
  constexpr auto T = &edition::analysis::TimedPreparation;
  // The dashboard's answers (the page after signing in): its FTE summary,
  // FMI summary, assets and the counts of its raw records grid. The first
  // part, which does not give way to the other edition's import or run, so
  // that the page finds them made when the load of both editions has
  // ended.
  parts.push_back([pp](const Conn& shared) {
    holdra::IConnection* conn = shared.get();
    edition::BaseController over(*pp);
    over.Ctx.Connection = shared;
    T("KeepDefaultFteSummary", [&] { (void)live::receiverview::KeepDefaultFteSummary(over); });
    T("KeepDefaultSummaryFMI", [&] { (void)live::receiverview::KeepDefaultSummaryFMI(conn); });
    T("KeepDefaultAssets", [&] { (void)edition::routes::KeepDefaultAssets(conn); });
    T("KeepDashboardRawCounts", [&] { (void)KeepDashboardRawCounts(conn); });
  });
  // The analysis pages' boxes and figures over the raw records.
  parts.push_back([pp](const Conn& shared) {
    holdra::IConnection* conn = shared.get();
    // Read through the routes' own code: the grid's default view (its box
    // flags, its first page on both pages) and the analysis page's
    // figures.
    edition::BaseController over(*pp);
    over.Ctx.Connection = shared;
    T("KeepDefaultSummaryBoxes", [&] { (void)edition::routes::KeepDefaultSummaryBoxes(conn); });
    T("KeepDefaultGridBoxes", [&] { (void)edition::routes::KeepDefaultGridBoxes(over); });
    T("KeepDefaultGridRows", [&] { (void)edition::routes::KeepDefaultGridRows(over); });
    T("KeepDefaultSummary", [&] { (void)edition::routes::KeepDefaultSummary(over); });
  });
  // The widget pages' first two boxes, over the run's summary-box rows
  // (the slowest preparation when the four were folded in one part).
  parts.push_back([](const Conn& shared) {
    holdra::IConnection* conn = shared.get();
    T("KeepDefaultWidgetBoxes 1-2", [&] { (void)edition::routes::KeepDefaultWidgetBoxes(conn, 0, 2); });
  });
  // The breakdown charts, the first pages of the raw records grid and the
  // data browser, and the FMI pages.
  parts.push_back([pp](const Conn& shared) {
    holdra::IConnection* conn = shared.get();
    T("KeepDefaultBreakdowns", [&] { (void)edition::routes::KeepDefaultBreakdowns(conn); });
    T("KeepOpeningRawGrid", [&] { (void)KeepOpeningRawGrid(conn); });
    T("KeepOpeningDataBrowser", [&] { (void)KeepOpeningDataBrowser(*pp, conn); });
    T("KeepDefaultSummaryFmiPage", [&] { (void)live::KeepDefaultSummaryFmiPage(conn); });
    T("KeepDefaultFmiDonutGrid", [&] { (void)live::KeepDefaultFmiDonutGrid(conn); });
    T("KeepDefaultFmiFilterLists", [&] { (void)live::KeepDefaultFmiFilterLists(conn); });
  });
  // The charts over the run's grouped collections and its report, and the
  // filter lists.
  parts.push_back([](const Conn& shared) {
    holdra::IConnection* conn = shared.get();
    T("KeepDefaultProviderCharts", [&] { (void)edition::routes::KeepDefaultProviderCharts(conn); });
    T("KeepDefaultDonuts", [&] { (void)edition::routes::KeepDefaultDonuts(conn); });
    T("KeepDefaultBarriers", [&] { (void)edition::routes::KeepDefaultBarriers(conn); });
    T("KeepDefaultAnalysisLookups", [&] { (void)live::KeepDefaultAnalysisLookups(conn); });
    T("KeepDefaultReceiverCountries", [&] { (void)live::receiverview::KeepDefaultReceiverCountries(conn); });
    T("KeepDefaultReceiverMap", [&] { (void)live::receiverview::KeepDefaultReceiverMap(conn); });
  });
  // The indexes of the receiving country, which an analyst picks first on
  // the analysis pages, over the collections those pages read.
  parts.push_back([](const Conn& shared) {
    T("WarmCountryIndexes", [&] { WarmPlanIndexes(shared.get(), live::run::kCountryIndexNames); });
  });
  // The same over the summaries of the dashboard's panels, the receiver
  // view and the supplier view, which a country picked there reads (each
  // read back whole the first time after a run).
  parts.push_back([](const Conn& shared) {
    T("WarmSummaryCountryIndexes", [&] {
      WarmPlanIndexes(shared.get(), live::run::kSummaryCountryIndexNames);
      (void)edition::routes::WarmSupplierSummaryTables(shared.get());
    });
  });
  // The widget pages' other two boxes, the regulatory report's grid, then
  // the index of the report rows' legal entity, which the report grids read
  // by once one is picked (over the rows that grid has just read).
  parts.push_back([pp](const Conn& shared) {
    holdra::IConnection* conn = shared.get();
    T("KeepDefaultWidgetBoxes 3-4", [&] { (void)edition::routes::KeepDefaultWidgetBoxes(conn, 2, 4); });
    T("KeepOpeningGrid", [&] { (void)edition::reports::KeepOpeningGrid(conn, *pp); });
    T("WarmReportIndexes", [&] {
      constexpr const char* kReport[] = {live::run::kReportLegalEntityIndexName};
      WarmPlanIndexes(conn, kReport);
    });
  });
  edition::analysis::FoldOnOwnConnections(
      std::move(parts),
      [connect]() -> Conn {
        auto conn = connect();
        return conn.err ? nullptr : conn.value;
      },
      std::move(label), 1);
}

UploadController::UploadController(std::shared_ptr<edition::BaseController> b)
    : base(std::move(b)) {
  const edition::EditionProfile* profile = &base->Profile();
  connect = [profile] { return edition::PrepareConnection(*profile); };
  guard = &eng::RunGuardOf(*profile);
  runBody = [profile](M& rec, const std::string& path) {
    toolkit::Error e = live::run::GenerateData(*profile, rec, path);
    // The summary boxes and the charts over whole collections that the
    // pages ask first, made once the run has published its records, beside
    // the run's end.
    if (!e) {
      FoldAfterRunPreparations(*profile, [profile] { return edition::PrepareConnection(*profile); },
                               "live after-run preparations");
    }
    return e;
  };
}

Value UploadController::Default(wendle::WebContext& k) {
  return edition::routes::UploadDefault(*base, k);
}

namespace {

// Loading data replaces what every user sees: administrators only.
bool RefusedUnlessAdministrator(wendle::WebContext& k, edition::ResultInfo& ri) {
  if (edition::routes::IsAdministrator(k)) return false;
  ri.IsError = true;
  ri.Message = edition::routes::kAdministratorRequired;
  return true;
}

}  // namespace

// The intake routes are shared with the 2016 edition (docs/sharing/intake.md).
Value UploadController::DoUpload(wendle::WebContext& k) {
  return edition::routes::UploadDoUpload(*base, k, LiveImportSettings());
}

Value UploadController::GetUploadLog(wendle::WebContext& k) {
  return edition::routes::UploadGetUploadLog(*base, k);
}

Value UploadController::DoProcess(wendle::WebContext& k) {
  return edition::routes::UploadDoProcess(*base, k, LiveImportSettings(),
                                          edition::routes::UploadEnv{connect, guard});
}

Value UploadController::DoGenerate(wendle::WebContext& k) {
  auto route = base->Open(k, "Process Data", "Process Generate Data", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (RefusedUnlessAdministrator(k, route.Result())) return route.Answer();
  if (!base->Ctx.Connection || !guard) {
    route.Result().Message = "get data found : Connection is not open";
    return route.Answer();
  }
  toolkit::Error e = eng::StartGenerate(*guard, *base->Ctx.Connection, connect, runBody, base->Path,
                                       &LiveImportSettings());
  if (e) {
    route.Result().Message = e.Text();
    return route.Answer();
  }
  route.Result().IsError = false;
  route.Result().Message = "Data Generated Run";
  return route.Answer();
}

Value UploadController::GetActiveGenerate(wendle::WebContext& k) {
  return edition::routes::UploadGetActiveGenerate(*base, k);
}

}  // namespace live
