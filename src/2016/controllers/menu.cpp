#include "2016/controllers/menu.h"

namespace ed2016 {

const std::vector<edition::routes::MenuEntry>& Menu() {
  // id, title, parent, page, position, also for the group "USERS"
  static const std::vector<edition::routes::MenuEntry> menu = {
      {"menu2016-data", "Data", "", "", 10, true},
      {"menu2016-upload", "Upload", "menu2016-data", "upload/default", 1, true},
      {"menu2016-handrun", "Hand-run generation", "menu2016-data", "generatedashboard/default", 2},
      {"menu2016-ocirtranche", "Raw service records", "menu2016-data", "ocirtranche/default", 3,
       true},
      {"menu2016-ocirtranchev2", "Data browser", "menu2016-data", "ocirtranchev2/default", 4, true},

      {"menu2016-reports", "Reports", "", "", 80, true},
      {"menu2016-cefassessment", "CEF assessment", "menu2016-reports", "cefassessment/default", 2,
       true},
      {"menu2016-regulatoryreporting", "Regulatory reporting", "menu2016-reports",
       "regulatoryreporting/default", 3, true},

      {"menu2016-controlverification", "Control verification", "menu2016-reports",
       "reportcontrolverification/default", 4, true},
      {"menu2016-statusreporting", "Status reporting", "menu2016-reports",
       "statusreporting/default", 5, true},
      {"menu2016-reportpdf", "Control verification PDF", "menu2016-reports",
       "reportpdf/reportpdfcontroller", 6, true},
      {"menu2016-rptpdfregulator", "Regulatory PDF", "menu2016-reports",
       "rptpdfregulator/rptpdfregulatorcontroller", 7, true},
      {"menu2016-rptpdfstatus", "Status PDF", "menu2016-reports",
       "rptpdfstatus/rptpdfstatuscontroller", 8, true},
      {"menu2016-scenarios", "Scenario builder", "menu2016-reports", "scenarios/default", 9, true},
      {"menu2016-widgetanalysis", "Widget analysis", "menu2016-reports", "widgetanalysis/default",
       10, true},

      {"menu2016-views", "Views", "", "", 20, true},
      {"menu2016-receiverview", "Receiver view", "menu2016-views", "receiverview/default", 1, true},
      {"menu2016-supplierview", "Supplier view", "menu2016-views", "supplierview/default", 2, true},

      {"menu2016-analysis", "Analysis", "", "", 5, true},
      {"menu2016-dashboard", "Dashboard", "menu2016-analysis", "dashboard/default", 1, true},
      {"menu2016-countryview", "Country view", "menu2016-analysis", "countryview/default", 2, true},
      {"menu2016-categoryview", "Category view", "menu2016-analysis", "categoryview/default", 3,
       true},
      {"menu2016-serviceview", "Service view", "menu2016-analysis", "serviceview/default", 4, true},
      {"menu2016-ociranalysis", "OCIR analysis", "menu2016-analysis", "ociranalysis/default", 5,
       true},

      {"menu2016-administration", "Administration", "", "", 90, true},
      {"menu2016-usermanagement", "User Management", "menu2016-administration",
       "aclsysadmin/default", 1},
      {"menu2016-administrationarea", "Administration Area", "menu2016-administration",
       "administration/default", 2},
      {"menu2016-analytics", "Usage analytics", "menu2016-administration", "analyticuser/default",
       3},
      {"menu2016-titles", "Titles", "menu2016-administration", "title/default", 4, true},
      {"menu2016-fteresources", "FTE resources", "menu2016-administration", "dblanding/default", 5,
       true},
      {"menu2016-map", "Map", "menu2016-administration", "googlemaps/default", 6, true},
      {"menu2016-developer", "Developer", "menu2016-administration", "pirrel/default", 7},

      {"menu2016-settings", "Settings", "", "", 91, true},
      {"menu2016-distribution", "Distribution lists", "menu2016-settings",
       "distributionlist/default", 1, true},
      {"menu2016-assessmentdates", "Assessment dates", "menu2016-settings",
       "settingassessmentdate/default", 2, true},
      {"menu2016-cefconsider", "CEF consider", "menu2016-settings", "saveconsider/default", 3,
       true},
      {"menu2016-topmenu", "Top menu", "menu2016-settings", "menusetting/default", 4},
  };
  return menu;
}

}  // namespace ed2016
