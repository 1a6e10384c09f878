// What sets one edition apart from the other. Each edition has one constant
// profile in its own folder; the shared code reads it at named points and
// never looks at the edition's name to decide anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "edition/mail/mail.h"

namespace edition {

// Where the action log of a route (LogBase) goes.
enum class ActionLogMode {
  // Saved through the access-control store into its "acl_logs"; the record's
  // time becomes the moment of saving.
  AclStore,
  // Written straight into "acl_logs" of the edition's own database, with the
  // route's start time as the record's time.
  EditionDatabase,
};

// How the usage analytics (routes of "analyticuser") differ. The defaults
// are the answers the analytics gave first; each profile sets every field.
struct AnalyticsPolicy {
  // MostVisited, ChartUser: the edition segment of the long form of each
  // page-title table address ("/live/dashboard/default" beside
  // "/dashboard/default").
  std::string PageTitlePrefix = "/live/";
  // MostUser: records whose reference is exactly this are not counted.
  std::string MostUserSkippedReference = "/live/acluser/login";
  // ChartUser: visits whose reference holds "acluser/default" are dropped;
  // false: they count under the empty title.
  bool ChartUserSkipsLoginPage = true;
  // ActionPerDate: each list newest day first; false: oldest day first.
  bool ActionsNewestFirst = true;
  // ChartUser, ChartMenu, DetailUser, DetailMenu: a body that does not
  // decode is answered with the decoding error; false: the route runs on
  // with the fields decoded so far.
  bool RefuseUndecodedBody = true;
  // ChartUser, ChartMenu, DetailUser, DetailMenu: a query that cannot be
  // opened answers "109. Cursor Not initialized.."; false: the envelope as
  // first built (its starting message).
  bool DrillDownNoCursorNumbered = true;
};

// How the data intake (routes of "upload": DoUpload, GetUploadLog,
// DoProcess, and the import task DoProcess starts) differs. The defaults are
// the answers the intake gave first; each profile sets every field.
struct UploadPolicy {
  // GetUploadLog: the order of the upload records (a leading "-" sorts
  // descending).
  std::string LogOrder = "-uploaddate";
  // DoUpload: the text put before the cause when the upload record cannot
  // be saved.
  std::string SaveErrorPrefix = "error save";
  // DoUpload: the stored folder's path is cleaned lexically ("." and ".."
  // resolved); false: only doubled separators are removed.
  bool FolderResolvesDots = true;
  // DoUpload: a file whose name has no known kind is refused before
  // anything is stored; false: it is stored and refused at DoProcess.
  bool RefuseUnknownKindAtUpload = true;
  // DoProcess: the text put before the refusal of a file of no known kind.
  std::string UnknownKindPrefix;
  // DoProcess: blank lines are skipped wherever they stand; false: a line
  // without the delimiter, an empty one too, stops the import (and an
  // empty first line fails the check).
  bool BlankLinesSkipped = true;
  // DoProcess: an import stopped at a line without the delimiter keeps the
  // rows before that line in the target; false: they are taken out again.
  // An import that replaces its target never publishes a stopped file.
  bool StopKeepsRowsBefore = false;
  // DoProcess: the upload record is saved at every multiple of the progress
  // step, with that multiple as "insertedrows"; false: once per batch of
  // results that crosses a multiple, with the rows saved so far.
  bool ProgressEveryStep = false;
  // DoProcess: a second import into the same target collection is refused
  // while one runs (not only a second import of the same record).
  bool OneImportPerTarget = false;
  // DoProcess: an import is refused while a run of this process is active
  // before the record is looked at (a stored run record is not trusted: a
  // failed save can leave it at status 1).
  bool RefuseWhileRunRecordActive = false;
};

// How the receiver view's outside-vendor queries differ (edition/routes/
// externalsummary.h). The defaults are the answers the queries gave first.
struct ExternalPolicy {
  // The supplier type of the outside vendors.
  std::string SupplierType = "FMI_TPS";
  // The CEF members' condition besides cefcritical "Y": this field in these values.
  std::string CefField = "functiontype";
  std::vector<std::string> CefValues = {"Product"};
};

// How the report pages (regulatory, control verification and status
// reporting, their PDFs and mails), the scenario builder and the widget
// analysis page differ
// (docs/sharing/reports.md). The defaults are the live answers; each profile
// sets every field it changes.
struct ReportsPolicy {
  // The supplier type of the outside suppliers the regulatory grid and
  // export select, and the scenario grid's and workbook's vendor and
  // contract kinds and the regulatory PDF.
  std::string OutsideSupplierType = "FMI_TPS";
  // The Excel exports that open through reports::OpenExport (the regulatory
  // report's, the data browser's and the raw tranche grid's) check the session
  // alone and leave the framework's request log on; false: the full gate
  // (LoadBase), which turns it off. The control-verification and status
  // exports take the full gate in both editions.
  bool ExportKeepsRequestLog = false;
  // The report exports: when the count or a read gives no cursor, the
  // route answers nothing (JSON null; the failure is in the action
  // record); false: {"Success": false, "msg": the failure, "error": true}.
  bool ExportNoCursorAnswersNothing = false;
  // reportpdf/sendmail: each attachment's file and folder names count by
  // their last path element only; false: a name holding a path separator is
  // refused.
  bool MailAttachmentsByBaseName = false;
  // Saved scenarios and widget templates: a body that does not decode
  // never stops a save (what decoded is saved); the details route records
  // a body that does not decode and goes on with an empty name, and a name
  // that finds no record is the read's "115. " failure with an empty
  // record. False: a save may
  // stop on such a body (as its store says), the details route answers the
  // decode failure at once and an empty record as a success.
  bool SavedObjectsAsRead = false;
  // The report PDFs: the left and right margins in mm (0: the writer's
  // default).
  double PdfSideMarginMm = 0;
  // The report PDFs' file names carry the day the report was made
  // ("ControlVerification_28Dec26_<hex>.pdf"); false: the fixed day
  // "25Sep16".
  bool PdfFileDay = true;
  // Widget summary boxes: the request's process-owner lists
  // (Parentprocessname, GPO) take part in the match.
  bool SummaryBoxProcessFilters = true;
  // Scenario grid and workbook: a body that does not decode is recorded
  // (IsError and its text stay) and the route still reads with what
  // decoded; false: answered at once.
  bool ScenarioGridDecodeGoesOn = false;
  // Scenario workbook: read from the raw records, grouped by the sheets'
  // fields, with data cells in "Arial" 9; false: from the run's
  // "ScenariosExcel" collection, data cells unstyled. Its folder is the
  // edition's assets/temp/ScenariosGrid below the executable's folder.
  bool ScenarioWorkbookFromRaw = false;
  // A template's distribution-list names (getdlname) go on with an empty
  // name when the body does not decode (its failure stays in the answer);
  // false: the decode failure is answered at once.
  bool DlNameDecodeGoesOn = false;
  // Control-verification grid: months added to a date stop at the end of a
  // shorter month (31 August + 6 months is the last day of February); false:
  // the day runs on into the next month. In both, a base date that cannot be
  // read gives no next date and a missing date is no date (never year 1).
  bool AssessmentDatesClamped = true;
  // Control-verification workbook and report PDF: a row's last and next
  // assessment days and its status are the grid's (the next day from the
  // country's assessment-date setting, dd-MM-yyyy); false: the stored dates.
  bool CvExportsFollowGrid = true;
  // Report PDFs: cell texts wrap inside their column (the row grows to the
  // tallest cell) and the columns are scaled to the page's width; false:
  // one line per cell at the fixed widths.
  bool PdfCellsWrap = true;
};

struct EditionProfile {
  // The edition's name: application name, first URL segment, and the folder
  // below the executable's folder that holds "conf/app.conf" and "views".
  std::string Name;

  // Connection time-out of the edition's database, in seconds.
  std::int64_t ConnectTimeoutSeconds = 0;
  // Printed by PrepareConnection on standard output before connecting:
  // Name + "=" + host, database and user name (never the password).
  bool PrintConnectionSettings = false;
  // PrepareConnection hands every connection it makes to the access-control
  // store; otherwise only the start-up does.
  bool ConnectionToAclOnEveryPrepare = false;
  // The controller base also keeps appstatus, appurl, username, password,
  // source, host and database from the configuration file.
  bool ExtendedBaseSettings = false;

  // Where the session gate sends a visitor without an active session.
  std::string LoginRedirect;
  ActionLogMode ActionLog = ActionLogMode::AclStore;

  // Lifetime the start-up gives the access-control sessions, in seconds.
  std::int64_t AclSessionLifetimeSeconds = 7200;
  // The default administrator: its login id and full name, and the
  // configuration key holding its password.
  std::string DefaultAdminLogin = "norvex";
  std::string DefaultAdminPasswordKey = "defaultuserpassword";

  // The application's page layout and the URL key of its static folder.
  std::string LayoutTemplate = "_layout.html";
  std::string StaticKey = "static";
  // Route methods that change data start with one of these words; they
  // answer POST only (see wendle::App::DataChangingPrefixes).
  std::vector<std::string> DataChangingPrefixes;
  // Routes ("controller/method", lower case) that answer POST only whatever
  // their names: those that write files for users (see
  // wendle::App::PostOnlyRoutes).
  std::vector<std::string> PostOnlyRoutes;
  // Routes ("controller/method") that take large bodies: the data upload.
  std::vector<std::string> LargeBodyRoutes;

  // How the edition's mails differ (subject suffix, Cc header, ...).
  MailPolicy Mail;

  // ---- FTE resource grid and developer scratch routes ----
  // /<edition>/pirrel/getall, and getdata without a page size: true, the
  // records are written to the client as they are read (a read failing
  // part-way then cuts the answer off, so that it is never taken for a whole
  // one); false, the answer is built whole.
  bool ScratchStreamsWholeAnswers = false;
  // ---- user administration (aclsysadmin) ----
  // SaveDataUser, DeleteDataUser, ResetPasswordByAdmin, GetDataUser,
  // GetDataAccess, GetDataGroup, GetDataSession. True: the route checks the
  // session itself and never redirects; a visitor without an active session
  // is answered like a user who is not an administrator (the envelope as
  // first built, nothing changed). False: the session gate (LoadBase) runs
  // first and redirects such a visitor to the login page.
  bool UserAdminChecksSessionItself = false;
  // GetDataUser, GetDataAccess, GetDataGroup, GetDataSession: when the
  // collection cannot be read, the action log keeps the route's envelope as
  // first built (true) or the failure answer that replaces it (false).
  bool UserListFailureLogsFirstEnvelope = false;
  // SaveDataUser: an "enable" that is not a boolean or "groups" that is not
  // a list refuses the save, nothing written (true); otherwise such an
  // "enable" counts as false and such "groups" as an empty list.
  bool SaveUserRefusesWrongKinds = false;
  // ResetPasswordByAdmin: true, the payload needs only "email"; false, it
  // needs "email" and "baseurl". Either way the link goes to the address
  // stored for the user, never to the payload's.
  bool AdminResetMailsPayloadAddress = false;
  // ---- account pages (acluser/...) ----
  // acluser/logout: where a successful logout sends the browser (307).
  std::string AccountLogoutRedirect;
  // acluser/resetpassword: the request must also hold the key "baseurl"
  // (whose value is never used), besides "email".
  bool ResetRequiresBaseUrl = true;
  // The mailed reset and welcome links (edition::routes::ResetLink:
  // acluser/resetpassword and the administration routes that mail links):
  // the application URL is "appurl" of the edition's configuration file,
  // read anew for every link; otherwise the base's AppUrl of start-up.
  bool AppUrlReadPerLink = false;
  // acluser/changeuserpassword: instead of the redirecting session gate
  // first, the payload is read first and the session is then checked
  // without redirect; a request without an active session is answered,
  // and logged, with the route's first envelope.
  bool ChangeUserPasswordCheckWithoutRedirect = false;

  // ---- older role login (logout/do) ----
  struct RoleLogoutPolicy {
    // The web-session keys the logout empties.
    std::vector<std::string> ClearedKeys;
    // They are set to the empty text; otherwise to nil.
    bool ClearToEmptyText = false;
    // The logout also starts a new web session (which drops every key).
    bool RenewSession = false;
    // The redirect (307) through Redirect(first, second): "/first/second".
    std::string RedirectFirst;
    std::string RedirectSecond;
  };
  RoleLogoutPolicy RoleLogout;
  // ---- settings screens (docs/sharing/settings.md) ----
  // settingassessmentdate/getsettingassessmentdate: the body keys that become
  // equality conditions; empty: every key that does not begin with "$".
  std::vector<std::string> AssessmentDateQueryKeys;
  // settingassessmentdate/getsettingassessmentdate: a true/false value makes
  // a condition too (texts and numbers always do).
  bool AssessmentDateQueryBooleans = true;
  // saveconsider/getmastersettingcef: the entries ascending by category name
  // (their key); false: in the store's own order.
  bool ConsiderListByCategory = true;
  // The usage analytics' page-title table, exclusions, orders and failure
  // forms (routes of "analyticuser").
  AnalyticsPolicy Analytics;
  // ---- country, category and service views (docs/sharing/views.md) ----
  // The supplier type the service view's two matrices count in their "TPS"
  // column (the other views always count "TPS" there).
  std::string ServiceViewTpsType = "FMI_TPS";
  // ---- exports written within the request (docs/sharing/mends.md) ----
  // The data browser's, the raw tranche grid's and the report pages' Excel
  // exports keep a job record in "Job_xls_generation"; false: none (the
  // answer names the file, no page polls a record).
  bool ExportsWithinRequestKeepJobRecord = true;
  // countryview/categoryview/serviceview summary: NoOfSupplier counts every
  // live record of the picked value; false: the records of the first group
  // the database returns of the view's summary grouping (ViewSpec::summaryGroup).
  bool ViewSummaryCountsWholePick = true;
  // ---- widget mail (ociranalysis/sendemailwidget) ----
  // The role-name look-up leaves the test countries out on an empty
  // receiving or supplying country list.
  bool WidgetMailManagersExcludeTestCountries = false;
  // ---- data intake (upload/..., docs/sharing/intake.md) ----
  UploadPolicy Upload;
  // ---- receiver view (docs/sharing/receiverview.md) ----
  ExternalPolicy External;
  // ---- report pages, scenarios, widget analysis (docs/sharing/reports.md) ----
  ReportsPolicy Reports;
};

}  // namespace edition
