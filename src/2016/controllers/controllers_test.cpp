// The 2016 application's controller list: the 34 controllers in their
// registration order, each answering under its own route segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "2016/controllers/controllers.h"
#include "2016/webext/profile.h"

namespace {

TEST(Ed2016Controllers, TheThirtyFourInRegistrationOrder) {
  const std::vector<std::string> want = {
      "AclUserController", "AclSysAdminController", "LoginController", "LogoutController",
      "DashboardController", "MenuSettingController", "OcirTrancheController",
      "PirrelController", "CountryViewController", "CategoryViewController",
      "ServiceViewController", "TitleController", "ScenariosController",
      "OcirTrancheV2Controller", "GooglemapsController", "OcirAnalysisController",
      "ReceiverViewController", "SupplierViewController", "GenerateDashboardController",
      "DBlandingController", "AdministrationController",
      "ReportControlVerificationController", "StatusReportingController",
      "RegulatoryReportingController", "ReportPDFController", "RptPDFStatusController",
      "RptPDFRegulatorController", "CEFAssessmentController", "SaveConsiderController",
      "WidgetAnalysisController", "SettingAssessmentDateController", "UploadController",
      "AnalyticUserController", "DistributionListController"};
  auto base = std::make_shared<edition::BaseController>(ed2016::Profile());
  const auto& list = ed2016::Controllers();
  ASSERT_EQ(list.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    wendle::ControllerEntry e = list[i](base);
    ASSERT_NE(e.Info, nullptr);
    EXPECT_EQ(e.Info->TypeName, want[i]) << "position " << i + 1;
    EXPECT_NE(e.Object, nullptr);
  }
}

}  // namespace
