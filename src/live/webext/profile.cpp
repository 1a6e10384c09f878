#include "live/webext/profile.h"

#include <filesystem>

#include "edition/engines/exportjob.h"
#include "edition/engines/import.h"
#include "edition/engines/tempfiles.h"
#include "edition/pdfreport/pdfreport.h"
#include "edition/routes/access.h"
#include "edition/routes/upload.h"
#include "edition/wiring/seed.h"
#include "edition/engines/progress.h"
#include "edition/engines/publish.h"
#include "edition/wiring/wiring.h"
#include "holdra/connection.h"
#include "toolkit/fmt.h"
#include "live/controllers/controllers.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/upload.h"
#include "live/controllers/upload_kinds.h"

namespace live {

namespace {

edition::EditionProfile MakeProfile() {
  edition::EditionProfile p;
  p.Name = Version;
  p.ConnectTimeoutSeconds = 6000;
  p.PrintConnectionSettings = false;
  p.ConnectionToAclOnEveryPrepare = false;
  p.ExtendedBaseSettings = true;
  p.LoginRedirect = "/live/acluser/default";
  p.ActionLog = edition::ActionLogMode::AclStore;
  p.AclSessionLifetimeSeconds = 7200;
  p.LargeBodyRoutes = {"upload/doupload"};
  p.DataChangingPrefixes = {"Save", "Delete", "Update", "Do", "Change", "Reset", "Login", "Logout"};
  // The exports write a file (and start a job) whatever their names say.
  p.PostOnlyRoutes = {"fmi/getexceldefault",
                      "fmi/getdetailtooltipexcel",
                      "fmi/getfmidetailtooltipexcel",
                      "fmi/getmoredetailtooltipexcel",
                      "ocirtranche/getexcel",
                      "ocirtranchev2/getexceldefault",
                      "ocirtranchev2/getexcelunique",
                      "cpo/getexcelfilter",
                      "regulatoryreporting/getexcel",
                      "statusreporting/getexcel",
                      "reportcontrolverification/getexcel",
                      "ociranalysis/processnamesummaryexcel",
                      "scenarios/getexcelgrid"};
  p.Mail.subjectStatusSuffix = true;
  p.Mail.alwaysWriteCc = false;
  p.Mail.attachmentDiagnostics = true;
  // Developer scratch routes: whole answers are written as they are read.
  p.ScratchStreamsWholeAnswers = true;
  // User administration (aclsysadmin).
  p.UserAdminChecksSessionItself = false;
  p.UserListFailureLogsFirstEnvelope = false;
  p.SaveUserRefusesWrongKinds = false;
  p.AdminResetMailsPayloadAddress = false;
  p.AppUrlReadPerLink = false;
  // Account pages and the older role logout.
  p.AccountLogoutRedirect = "/live/acluser/default";
  p.ResetRequiresBaseUrl = true;
  p.ChangeUserPasswordCheckWithoutRedirect = false;
  p.RoleLogout.ClearedKeys = {"userid", "username", "usermodel", "roles"};
  p.RoleLogout.ClearToEmptyText = false;
  p.RoleLogout.RenewSession = true;
  p.RoleLogout.RedirectFirst = Version;
  p.RoleLogout.RedirectSecond = "login/default";
  // Settings screens.
  p.AssessmentDateQueryKeys = {};
  p.AssessmentDateQueryBooleans = true;
  p.ConsiderListByCategory = true;
  // Usage analytics (analyticuser routes).
  p.Analytics.PageTitlePrefix = "/live/";
  p.Analytics.MostUserSkippedReference = "/live/acluser/login";
  p.Analytics.ChartUserSkipsLoginPage = true;
  p.Analytics.ActionsNewestFirst = true;
  p.Analytics.RefuseUndecodedBody = true;
  p.Analytics.DrillDownNoCursorNumbered = true;
  // Data intake (upload routes and the import they start).
  p.Upload.LogOrder = "-uploaddate";
  p.Upload.SaveErrorPrefix = "error save";
  p.Upload.FolderResolvesDots = true;
  p.Upload.RefuseUnknownKindAtUpload = true;
  p.Upload.UnknownKindPrefix = "";
  p.Upload.BlankLinesSkipped = true;
  p.Upload.StopKeepsRowsBefore = false;
  p.Upload.ProgressEveryStep = false;
  p.Upload.OneImportPerTarget = false;
  p.Upload.RefuseWhileRunRecordActive = false;
  return p;
}

// The scratch collections that a hand-run rebuild alone writes (the
// building-coordinate table's and the CPO summary's): one cut off by the end
// of the process is dropped before the edition serves. Other "_temp" names are
// left alone: the run stages into them, and live serves some (FTECore_temp).
void DropCutRebuildScratchAtStart() {
  auto conn = edition::PrepareConnection(Profile());
  if (conn.err) {
    toolkit::Println("rebuild scratch check at start:", conn.err.Text());
    return;
  }
  for (const char* scratch : {"MasterNull_temp", "SummaryCPO_new"}) {
    if (!edition::engines::HoldsDocuments(*conn.value, scratch)) continue;
    if (toolkit::Error e = edition::engines::DropScratch(*conn.value, scratch)) {
      toolkit::Println(std::string(scratch) + " check at start:", e.Text());
    } else {
      toolkit::Println(std::string(scratch) + ": the scratch of a cut rebuild dropped");
    }
  }
  conn.value->Close();
}

}  // namespace

const edition::EditionProfile& Profile() {
  static const edition::EditionProfile profile = MakeProfile();
  return profile;
}

edition::Wiring Start() {
  edition::Wiring w = edition::StartEdition(Profile(), Controllers());
  if (!w.Refused.empty()) return w;  // the process ends
  if (w.App && w.Base) edition::routes::GuardUploadBodies(*w.App, *w.Base, LiveImportSettings());
  if (w.App) edition::routes::GuardProducedFiles(*w.App);
  edition::LoadSeedDataAtStart(Profile());  // reference collections of an empty database
  if (w.Base) {
    // The folders of what the server writes for users, emptied of what
    // expired while the process was down.
    edition::engines::PrepareUserFoldersAtStart(Profile(), w.Base->Path);
    // The mailed widget PDFs are written here.
    (void)edition::engines::EnsureFolder(WidgetPdfFolder(*w.Base));
    // The report PDFs and the sample PDF are written here.
    (void)edition::engines::EnsureFolder(edition::pdfreport::PdfFolder(*w.Base));
  }
  // A run left "running" by a process that died would refuse every later run.
  edition::engines::MarkInterruptedRunsAtStart(Profile());
  // An import cut off by the end of the process: marked failed, its rows out.
  edition::engines::MarkInterruptedImportsAtStart(Profile(), LiveImportSettings());
  // Exports cut off by the end of the process: their polls say so.
  edition::engines::MarkInterruptedJobsAtStart(Profile());
  DropCutRebuildScratchAtStart();
  // What the end of a run made for the pages' first asks is gone with the
  // process: made again in the background over the data the last finished
  // run published (the server answers meanwhile).
  if (w.Base && w.Base->Ctx.Connection) {
    (void)edition::engines::PrepareAtStartAfterAFinishedRun(*w.Base->Ctx.Connection, "live", [] {
      FoldAfterRunPreparations(Profile(), [] { return edition::PrepareConnection(Profile()); },
                               "live start preparations");
    });
  }
  return w;
}

}  // namespace live
