/*
 * Gathers the controllers of the 2016 edition into one ordered list of factories. Each controller
 * header brings in a type with its route table, and edition::Controller turns that type into a
 * factory entry. The list holds factories rather than finished controllers, so the caller decides
 * when to run them. A new controller needs both its include above and an entry in the list; with
 * the include alone it compiles but is not part of what Controllers() returns.
 */
#include "2016/controllers/controllers.h"

#include "2016/controllers/aclsysadmin.h"
#include "2016/controllers/acluser.h"
#include "2016/controllers/administration.h"
#include "2016/controllers/analyticuser.h"
#include "2016/controllers/categoryview.h"
#include "2016/controllers/cefassessment.h"
#include "2016/controllers/countryview.h"
#include "2016/controllers/dashboard.h"
#include "2016/controllers/dblanding.h"
#include "2016/controllers/distributionlist.h"
#include "2016/controllers/generatedashboard.h"
#include "2016/controllers/googlemaps.h"
#include "2016/controllers/login.h"
#include "2016/controllers/logout.h"
#include "2016/controllers/menusetting.h"
#include "2016/controllers/ociranalysis.h"
#include "2016/controllers/ocirtranche.h"
#include "2016/controllers/ocirtranchev2.h"
#include "2016/controllers/pirrel.h"
#include "2016/controllers/receiverview.h"
#include "2016/controllers/regulatoryreporting.h"
#include "2016/controllers/reportcontrolverification.h"
#include "2016/controllers/reportpdf.h"
#include "2016/controllers/rptpdfregulator.h"
#include "2016/controllers/rptpdfstatus.h"
#include "2016/controllers/saveconsider.h"
#include "2016/controllers/scenarios.h"
#include "2016/controllers/serviceview.h"
#include "2016/controllers/settingassessmentdate.h"
#include "2016/controllers/statusreporting.h"
#include "2016/controllers/supplierview.h"
#include "2016/controllers/title.h"
#include "2016/controllers/upload.h"
#include "2016/controllers/widgetanalysis.h"

namespace ed2016 {

// Registration order of the 2016 application. A controller whose routes have
// not been built yet has an empty table: its paths fall through to the root
// route.
const std::vector<edition::ControllerFactory>& Controllers() {
  // Filled on the first call and kept for the rest of the program; later calls get the same list,
  // and the language makes that first filling happen once even with several threads. The edition::
  // qualifier is needed, because plain Controller in this namespace is the struct the controllers
  // derive from. The trailing numbers are comments that no code reads: an entry inserted in the
  // middle moves the later ones down, so their numbers have to be changed by hand.
  static const std::vector<edition::ControllerFactory> list = {
      edition::Controller<AclUserController>(),  // 1
      edition::Controller<AclSysAdminController>(),  // 2
      edition::Controller<LoginController>(),  // 3
      edition::Controller<LogoutController>(),  // 4
      edition::Controller<DashboardController>(),  // 5
      edition::Controller<MenuSettingController>(),  // 6
      edition::Controller<OcirTrancheController>(),  // 7
      edition::Controller<PirrelController>(),  // 8
      edition::Controller<CountryViewController>(),  // 9
      edition::Controller<CategoryViewController>(),  // 10
      edition::Controller<ServiceViewController>(),  // 11
      edition::Controller<TitleController>(),  // 12
      edition::Controller<ScenariosController>(),  // 13
      edition::Controller<OcirTrancheV2Controller>(),  // 14
      edition::Controller<GooglemapsController>(),  // 15
      edition::Controller<OcirAnalysisController>(),  // 16
      edition::Controller<ReceiverViewController>(),  // 17
      edition::Controller<SupplierViewController>(),  // 18
      edition::Controller<GenerateDashboardController>(),  // 19
      edition::Controller<DBlandingController>(),  // 20
      edition::Controller<AdministrationController>(),  // 21
      edition::Controller<ReportControlVerificationController>(),  // 22
      edition::Controller<StatusReportingController>(),  // 23
      edition::Controller<RegulatoryReportingController>(),  // 24
      edition::Controller<ReportPDFController>(),  // 25
      edition::Controller<RptPDFStatusController>(),  // 26
      edition::Controller<RptPDFRegulatorController>(),  // 27
      edition::Controller<CEFAssessmentController>(),  // 28
      edition::Controller<SaveConsiderController>(),  // 29
      edition::Controller<WidgetAnalysisController>(),  // 30
      edition::Controller<SettingAssessmentDateController>(),  // 31
      edition::Controller<UploadController>(),  // 32
      edition::Controller<AnalyticUserController>(),  // 33
      edition::Controller<DistributionListController>(),  // 34
  };
  // Returning a reference is sound because the list is static and outlives the call. It is const,
  // so callers can walk it but not reorder or extend it.
  return list;
}

}  // namespace ed2016
