#include "2016/webext/profile.h"

#include <cstdint>
#include <vector>

#include "2016/analysis/routes.h"
#include "2016/controllers/aclcopies.h"
#include "2016/controllers/acluser_topmenu.h"
#include "2016/controllers/controllers.h"
#include "2016/controllers/menu.h"
#include "2016/controllers/ociranalysis.h"
#include "2016/controllers/ocirtranche.h"
#include "2016/controllers/ocirtranchev2.h"
#include "2016/controllers/supplierview.h"
#include "2016/controllers/upload_kinds.h"
#include "2016/run/indexes.h"
#include "2016/run/run.h"
#include "2016/webext/usercopies.h"
#include "config/config.h"
#include "edition/analysis/kept.h"
#include "edition/engines/progress.h"
#include "edition/engines/exportjob.h"
#include "edition/engines/import.h"
#include "edition/engines/tempfiles.h"
#include "edition/reports/lists.h"
#include "edition/reports/regulatory.h"
#include "edition/routes/access.h"
#include "edition/routes/supplierview.h"
#include "edition/routes/upload.h"
#include "edition/routes/widgetmail.h"
#include "edition/routes/widgets.h"
#include "edition/wiring/seed.h"
#include "edition/wiring/wiring.h"

namespace ed2016 {

namespace {

edition::EditionProfile MakeProfile() {
  edition::EditionProfile p;
  p.Name = Version;
  p.ConnectTimeoutSeconds = 10;
  p.PrintConnectionSettings = true;
  p.ConnectionToAclOnEveryPrepare = true;
  p.ExtendedBaseSettings = false;
  // No edition segment: the root route answers it.
  p.LoginRedirect = "/acluser/default";
  p.ActionLog = edition::ActionLogMode::EditionDatabase;
  p.AclSessionLifetimeSeconds = 7200;
  p.LargeBodyRoutes = {"upload/doupload"};
  p.DataChangingPrefixes = {"Save", "Delete", "Update", "Do", "Change", "Reset", "Login", "Logout"};
  // The exports write a file (and start work) whatever their names say.
  p.PostOnlyRoutes = {"ocirtranche/getexcel",        "scenarios/getexcelgrid",
                      "reportcontrolverification/getexcel", "statusreporting/getexcel",
                      "regulatoryreporting/getexcel", "ocirtranchev2/getexceldefault",
                      "ocirtranchev2/getexcelunique"};
  p.Mail.subjectStatusSuffix = false;
  p.Mail.alwaysWriteCc = true;
  p.Mail.attachmentDiagnostics = false;
  p.Mail.connectTimeoutSeconds = 10;
  p.ScratchStreamsWholeAnswers = false;
  // User administration (aclsysadmin).
  p.UserAdminChecksSessionItself = true;
  p.UserListFailureLogsFirstEnvelope = true;
  p.SaveUserRefusesWrongKinds = true;
  p.AdminResetMailsPayloadAddress = true;
  p.AppUrlReadPerLink = true;
  // Account pages and the older role logout.
  p.AccountLogoutRedirect = "/acluser/default";  // no edition segment: the root route answers it
  p.ResetRequiresBaseUrl = false;
  p.ChangeUserPasswordCheckWithoutRedirect = true;
  p.RoleLogout.ClearedKeys = {"userid", "username", "usermodel"};
  p.RoleLogout.ClearToEmptyText = true;
  // The logout ends the web session (a new one drops every key, "sessionid"
  // and "roles" too), as live's does: a logout that left them would leave
  // the session signed in.
  p.RoleLogout.RenewSession = true;
  p.RoleLogout.RedirectFirst = "login";
  p.RoleLogout.RedirectSecond = "default";
  // Settings screens.
  p.AssessmentDateQueryKeys = {"_id", "countryname", "basedofrecurrence", "recurrencepattern"};
  p.AssessmentDateQueryBooleans = false;
  p.ConsiderListByCategory = false;
  // Usage analytics (analyticuser routes).
  p.Analytics.PageTitlePrefix = "/2016/";
  p.Analytics.MostUserSkippedReference = "/2016/acluser/login";
  p.Analytics.ChartUserSkipsLoginPage = false;
  p.Analytics.ActionsNewestFirst = false;
  p.Analytics.RefuseUndecodedBody = false;
  p.Analytics.DrillDownNoCursorNumbered = false;
  // Views: the service view's matrices count "TPS" in their TPS column.
  p.ServiceViewTpsType = "TPS";
  // Exports within the request write no job record into this database.
  p.ExportsWithinRequestKeepJobRecord = false;
  // Views' summaries: NoOfSupplier is the first group's count of the view's
  // grouping (product function, receiving country).
  p.ViewSummaryCountsWholePick = false;
  // Widget mail: role names resolve outside the test countries.
  p.WidgetMailManagersExcludeTestCountries = true;
  // Data intake (upload routes and the import they start).
  // The receiver view's outside vendors are "TPS"; a CEF is a critical
  // function of the two product categories.
  p.External.SupplierType = "TPS";
  p.External.CefField = "categoryname_";
  p.External.CefValues = {"Transaction Banking", "Retail Products"};
  p.Upload.LogOrder = "_id";
  p.Upload.SaveErrorPrefix = "";
  p.Upload.FolderResolvesDots = false;
  p.Upload.RefuseUnknownKindAtUpload = false;
  p.Upload.UnknownKindPrefix = "Delete fail: ";
  p.Upload.BlankLinesSkipped = false;
  p.Upload.StopKeepsRowsBefore = true;
  p.Upload.ProgressEveryStep = true;
  p.Upload.OneImportPerTarget = true;
  p.Upload.RefuseWhileRunRecordActive = true;
  // Report pages: outside suppliers are "TPS"; the regulatory and data
  // browser exports check the session alone; the exports write into this
  // edition's static folder.
  p.Reports.OutsideSupplierType = "TPS";
  p.Reports.ExportKeepsRequestLog = true;
  // Control verification, status, PDFs, scenarios and widget analysis.
  p.Reports.ExportNoCursorAnswersNothing = true;
  p.Reports.MailAttachmentsByBaseName = true;
  p.Reports.SavedObjectsAsRead = true;
  p.Reports.SummaryBoxProcessFilters = false;
  p.Reports.PdfSideMarginMm = 5;
  p.Reports.PdfFileDay = false;
  p.Reports.ScenarioGridDecodeGoesOn = true;
  p.Reports.ScenarioWorkbookFromRaw = true;
  p.Reports.DlNameDecodeGoesOn = true;
  p.Reports.AssessmentDatesClamped = false;
  p.Reports.CvExportsFollowGrid = false;
  p.Reports.PdfCellsWrap = false;
  return p;
}

}  // namespace

namespace {

// What the end of each run makes for the pages' first asks (see Start).
std::vector<run::AfterRunPart> AfterRunParts() {
  using C = holdra::IConnection*;
  constexpr auto T = &edition::analysis::TimedPreparation;
  // The opening charts of the analysis page, half beside its boxes and
  // half beside its grid.
  const std::size_t half = analysis::OpeningCharts().size() / 2;
  auto chartsFrom = [](C conn, std::size_t from, std::size_t to) {
    const std::vector<analysis::OpeningChart>& charts = analysis::OpeningCharts();
    for (std::size_t i = from; i < to && i < charts.size(); ++i) {
      T(charts[i].name, [&] { (void)charts[i].make(conn); });
    }
  };
  std::vector<run::AfterRunPart> parts;
  // The analysis page's grid (its column count is asked first), then its
  // summary and the later half of its charts.
  parts.push_back([chartsFrom, half](C conn) {
    T("KeepDefaultColumnCount", [&] { (void)analysis::KeepDefaultColumnCount(conn); });
    T("KeepDefaultGrid", [&] { (void)analysis::KeepDefaultGrid(conn); });
    T("KeepDefaultSummary", [&] { (void)analysis::KeepDefaultSummary(Profile(), conn); });
    chartsFrom(conn, half, SIZE_MAX);
  });
  // Its summary boxes and the first half of its charts.
  parts.push_back([chartsFrom, half](C conn) {
    T("KeepDefaultSummaryBoxes", [&] { (void)analysis::KeepDefaultSummaryBoxes(conn); });
    chartsFrom(conn, 0, half);
  });
  // The widget page's first two boxes, over the run's summary-box rows (the
  // slowest preparation when the four were folded in one part), and the
  // regulatory report's drop-downs and grid.
  parts.push_back([](C conn) {
    T("KeepDefaultWidgetBoxes 1-2", [&] { (void)edition::routes::KeepDefaultWidgetBoxes(conn, 0, 2); });
    T("KeepOpeningLists", [&] { (void)edition::reports::KeepOpeningLists(conn, "regulatoryreporting"); });
    T("KeepOpeningGrid", [&] { (void)edition::reports::KeepOpeningGrid(conn, Profile()); });
  });
  // The first pages of the data browser and the raw records grid, the
  // supplier view's map and the dashboard's counts of the raw records grid.
  parts.push_back([](C conn) {
    T("KeepOpeningPage", [&] { (void)ocirtranchev2::KeepOpeningPage(conn); });
    T("KeepOpeningRawGrid", [&] { (void)KeepOpeningRawGrid(conn); });
    T("KeepOpeningSupplierMap", [&] { (void)supplierview::KeepOpeningSupplierMap(conn); });
    T("KeepDashboardRawCounts", [&] { (void)KeepDashboardRawCounts(conn); });
  });
  // The widget page's other two boxes and the analysis pages' filter
  // drop-downs.
  parts.push_back([](C conn) {
    T("KeepDefaultWidgetBoxes 3-4", [&] { (void)edition::routes::KeepDefaultWidgetBoxes(conn, 2, 4); });
    T("KeepOpeningLookups", [&] { (void)ocir::KeepOpeningLookups(conn); });
  });
  // The page indexes of the summary-box rows and the master filter, made
  // before the first pick of a receiving country reads by them rather than
  // inside it (at a million records that first ask took 0.4 s longer than the
  // next). The raw records' are left to the reads, as live leaves its own:
  // made here over the largest collections they would hold up the rest.
  // Then the supplier view's tables are read back, for the first supplying
  // country picked.
  parts.push_back([](C conn) {
    T("WarmPageIndexes", [&] {
      for (const run::PageIndex& ix : run::PageIndexes()) {
        if (ix.collection == "RawOCIRTranche" || ix.collection == "GroupRawOCIRTranche") continue;
        (void)edition::analysis::WarmQueryIndexes(conn, ix.collection, {std::string(ix.path)});
      }
      (void)edition::routes::WarmSupplierSummaryTables(conn);
    });
  });
  return parts;
}

}  // namespace

bool PrepareAtStart(holdra::IConnection& conn, const edition::engines::ConnectFn& connect) {
  // After each run, what the pages ask first, in parts side by side
  // balanced by their measured times at a million records (most of a part's
  // first read is the store reading back the collection it reads, which the
  // end of the run handed back); within a part in the order the pages ask.
  run::PrepareAfterRuns(AfterRunParts());
  // What the end of a run made is gone with the process: made again in the
  // background over the data the last finished run published (the server
  // answers meanwhile).
  return edition::engines::PrepareAtStartAfterAFinishedRun(
      conn, "2016", [connect] { run::FoldAfterRuns(connect, "2016 start preparations"); });
}

const edition::EditionProfile& Profile() {
  static const edition::EditionProfile profile = MakeProfile();
  return profile;
}

edition::Wiring Start() {
  config::StdLog("___INIT START_____");
  edition::StartConnection made = edition::ConnectAtStart(Profile());
  if (made.err) {
    edition::Wiring none;
    if (made.held) {
      none.Refused = made.err.Text();  // the process ends with it
    } else {
      config::StdLog(made.err.Text());
      config::StdLog("the 2016 edition is not served: its database cannot be reached");
    }
    config::StdLog("___INIT FINISH_____");
    return none;
  }
  std::string uploadPath = edition::PrepareUploadPath(Profile());
  config::ConfigMap cfg = config::ReadConfig(Profile().Name);
  edition::Wiring w = edition::WireEdition(Profile(), cfg, made.conn, uploadPath, Controllers());
  if (w.Base) {
    // The pages a session is granted are those of its 2016 menu.
    const edition::BaseController* base = w.Base.get();
    w.Base->ReadGrants = [base](wendle::WebContext& k) { return MenuGrants(*base, k); };
  }
  if (w.App && w.Base) edition::routes::GuardUploadBodies(*w.App, *w.Base, UploadKinds());
  if (w.App) edition::routes::GuardProducedFiles(*w.App);
  edition::LoadSeedDataAtStart(Profile());  // reference collections of an empty database
  // The pages' query indexes, on a database loaded before they were
  // declared (each run declares them on what it builds).
  if (w.Base && w.Base->Ctx.Connection && run::PageIndexesServed(cfg.Get("host"))) {
    for (const std::string& e : run::EnsurePageIndexesOf(*w.Base->Ctx.Connection)) {
      config::StdLog("the query indexes of " + e);
    }
  }
  // The folders of what the server writes for users, emptied of what expired
  // while the process was down.
  if (w.Base) edition::engines::PrepareUserFoldersAtStart(Profile(), w.Base->Path);
  // Generation runs the last process left at status 1 become "interrupted".
  edition::engines::MarkInterruptedRunsAtStart(Profile());
  // The 2016 database's copies of the access-control collections and its menu.
  if (w.Base && w.Base->Ctx.Connection) {
    if (toolkit::Error e = ProvisionEditionAcl(*w.Base->Ctx.Connection, Menu())) {
      config::StdLog(e.Text());
    }
    // Users saved or deleted later on either edition's administration page.
    HookUserCopies(w.Base, CopyAclUser);
  }
  // The mailed widget PDFs are written here; the mail route does not make it.
  if (w.Base) (void)edition::engines::EnsureFolder(edition::routes::WidgetPdfFolder(*w.Base));
  // An import cut off by the end of the process: marked interrupted, its rows out.
  edition::engines::MarkInterruptedImportsAtStart(Profile(), UploadKinds());
  if (w.Base && w.Base->Ctx.Connection) {
    (void)PrepareAtStart(*w.Base->Ctx.Connection, [] { return edition::PrepareConnection(Profile()); });
  } else {
    run::PrepareAfterRuns(AfterRunParts());
  }
  config::StdLog("___INIT FINISH_____");
  return w;
}

}  // namespace ed2016
