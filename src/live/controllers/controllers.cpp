/*
 * Builds the single list of controller factories by which the live application registers its
 * controllers, in a fixed order. Most entries come from edition::Controller<T>().
 * AclSysAdminController has its own entry function instead, because its factory must provision the
 * administrator group and the menu before it makes the controller. Adding a controller takes two
 * edits here, the include of its header and its line in the list; with the include alone the code
 * still compiles, but the list does not contain the controller. The list holds factories, so
 * reading it creates no controller.
 */
#include "live/controllers/controllers.h"

#include "live/controllers/aclsysadmin.h"
#include "live/controllers/acluser.h"
#include "live/controllers/administration.h"
#include "live/controllers/analyticuser.h"
#include "live/controllers/categoryview.h"
#include "live/controllers/configcolor.h"
#include "live/controllers/countryview.h"
#include "live/controllers/dashboard.h"
#include "live/controllers/dblanding.h"
#include "live/controllers/distributionlist.h"
#include "live/controllers/emailscheduller.h"
#include "live/controllers/fmi.h"
#include "live/controllers/generatedashboard.h"
#include "live/controllers/googlemaps.h"
#include "live/controllers/initiative.h"
#include "live/controllers/login.h"
#include "live/controllers/logout.h"
#include "live/controllers/menusetting.h"
#include "live/controllers/monitoringserver.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/ocirtranchev2.h"
#include "live/controllers/pirrel.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/reportpdf.h"
#include "live/controllers/rptpdfregulator.h"
#include "live/controllers/rptpdfstatus.h"
#include "live/controllers/saveconsider.h"
#include "live/controllers/scenarios.h"
#include "live/controllers/serviceview.h"
#include "live/controllers/settingassessmentdate.h"
#include "live/controllers/supplierview.h"
#include "live/controllers/title.h"
#include "live/controllers/upload.h"
#include "live/controllers/widgetanalysis.h"
#include "live/controllers/widgetduplicate.h"

namespace live {

// Registration order of the live application. A controller joins the list
// here, at its place, when it is written:
//    1 AclUserController                 23 StatusReportingController
//    2 AclSysAdminController             24 RegulatoryReportingController
//    3 LoginController                   25 ReportPDFController
//    4 LogoutController                  26 RptPDFStatusController
//    5 DashboardController               27 RptPDFRegulatorController
//    6 MenuSettingController             28 CEFAssessmentController
//    7 OcirTrancheController             29 SaveConsiderController
//    8 PirrelController                  30 WidgetAnalysisController
//    9 CountryViewController             31 SettingAssessmentDateController
//   10 CategoryViewController            32 UploadController
//   11 ServiceViewController             33 AnalyticUserController
//   12 TitleController                   34 DistributionListController
//   13 ScenariosController               35 DailyStatsController
//   14 OcirTrancheV2Controller           36 ConfigColorController
//   15 GooglemapsController              37 MonitoringServerController
//   16 OcirAnalysisController            38 EmailSchedullerController
//   17 ReceiverViewController            39 WidgetDuplicateController
//   18 SupplierViewController            40 CPOController
//   19 GenerateDashboardController       41 InitiativeController
//   20 DBlandingController               42 FmiController
//   21 AdministrationController          43 InitiativeBController
//   22 ReportControlVerificationController
// e.g.  edition::Controller<AclUserController>(),
const std::vector<edition::ControllerFactory>& Controllers() {
  // The numbers at the line ends are places in the table above, not vector indexes, and they have
  // gaps. PirrelController is number 8 but has index 6, and ReportPDFController is number 25 but
  // has index 20; the 36 entries end with number 43 at index 35. Code that needs a certain
  // controller must therefore not index by these numbers. The static list is built on the first
  // call, which C++ makes safe for concurrent callers, and later calls do not build it again.
  // Building it does not run the provisioning of entry 2, which waits inside that factory.
  static const std::vector<edition::ControllerFactory> list = {
      edition::Controller<AclUserController>(),      //  1
      AclSysAdminControllerEntry(),                  //  2
      edition::Controller<LoginController>(),        //  3
      edition::Controller<LogoutController>(),       //  4
      edition::Controller<DashboardController>(),    //  5
      edition::Controller<MenuSettingController>(),  //  6
      edition::Controller<PirrelController>(),       //  8
      edition::Controller<CountryViewController>(),  //  9
      edition::Controller<CategoryViewController>(),  // 10
      edition::Controller<ServiceViewController>(),  // 11
      edition::Controller<TitleController>(),        // 12
      edition::Controller<ScenariosController>(),    // 13
      edition::Controller<OcirTrancheV2Controller>(),  // 14
      edition::Controller<GooglemapsController>(),   // 15
      edition::Controller<OcirAnalysisController>(),  // 16
      edition::Controller<ReceiverViewController>(),  // 17
      edition::Controller<SupplierViewController>(),  // 18
      edition::Controller<GenerateDashboardController>(),  // 19
      edition::Controller<DBlandingController>(),    // 20
      edition::Controller<AdministrationController>(),  // 21
      edition::Controller<ReportPDFController>(),       // 25
      edition::Controller<RptPDFStatusController>(),    // 26
      edition::Controller<RptPDFRegulatorController>(),  // 27
      edition::Controller<SaveConsiderController>(),    // 29
      edition::Controller<WidgetAnalysisController>(),  // 30
      edition::Controller<SettingAssessmentDateController>(),  // 31
      edition::Controller<UploadController>(),          // 32
      edition::Controller<AnalyticUserController>(),    // 33
      edition::Controller<DistributionListController>(),  // 34
      edition::Controller<ConfigColorController>(),       // 36
      edition::Controller<MonitoringServerController>(),  // 37
      edition::Controller<EmailSchedullerController>(),   // 38
      edition::Controller<WidgetDuplicateController>(),   // 39
      edition::Controller<InitiativeController>(),        // 41
      edition::Controller<FmiController>(),               // 42
      edition::Controller<InitiativeBController>(),       // 43
  };
  // The reference stays valid after the call because the list is static, so callers need not copy
  // it. It is const: a caller that wants another order or a subset has to work on its own copy.
  return list;
}

}  // namespace live
