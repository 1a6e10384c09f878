/*
 * Supplies the built-in navigation menu as one flat, read-only table. The tree exists only through
 * ids: an entry names its parent by id, and an empty parent puts it at the top level. Nesting goes
 * three levels deep, as in "menu-administration", then "menu-settings", then "menu-colours".
 * Renaming an id therefore means changing the parent text of its children too, since the compiler
 * checks neither.
 */
#include "live/controllers/menu.h"

namespace live {

// Entries with an empty page are pure groups that other entries name as parent. Positions count
// among siblings only, so 1 occurs under several parents, and they differ from the order of the
// rows: "menu-data" stands before "menu-fmi" here but has position 10 against 4. A new entry needs
// a number its siblings do not use. Where the last value is left out, as for "menu-topmenu", the
// member's default applies. Each group carries true, so no entry open to "USERS" hangs under a
// parent that is closed to them; keep that when changing a group's flag.
const std::vector<edition::routes::MenuEntry>& Menu() {
  // id, title, parent, page, position, also for the group "USERS"
  static const std::vector<edition::routes::MenuEntry> menu = {
      {"menu-dashboard", "Dashboard", "", "dashboard/default", 1, true},
      {"menu-views", "Views", "", "", 2, true},
      {"menu-countryview", "Country view", "menu-views", "countryview/default", 1, true},
      {"menu-categoryview", "Category view", "menu-views", "categoryview/default", 2, true},
      {"menu-serviceview", "Service view", "menu-views", "serviceview/default", 3, true},
      {"menu-receiverview", "Receiver view", "menu-views", "receiverview/default", 4, true},
      {"menu-supplierview", "Supplier view", "menu-views", "supplierview/default", 5, true},
      {"menu-ociranalysis", "OCIR analysis", "", "ociranalysis/default", 3, true},

      {"menu-data", "Data", "", "", 10, true},
      {"menu-upload", "Upload", "menu-data", "upload/default", 1, true},
      {"menu-generatedashboard", "Hand-run generation", "menu-data", "generatedashboard/default", 2},

      {"menu-administration", "Administration", "", "", 90, true},
      {"menu-usermanagement", "User Management", "menu-administration", "aclsysadmin/default", 1},
      {"menu-administrationarea", "Administration Area", "menu-administration",
       "administration/default", 2},
      {"menu-analytics", "Usage analytics", "menu-administration", "analyticuser/default", 3},
      {"menu-dbstatistics", "Database statistics", "menu-administration",
       "monitoringserver/default", 4},
      {"menu-titles", "Titles", "menu-administration", "title/default", 5, true},
      {"menu-fteresources", "FTE resources", "menu-administration", "dblanding/default", 6, true},
      {"menu-map", "Map", "menu-administration", "googlemaps/default", 7, true},
      {"menu-developer", "Developer", "menu-administration", "pirrel/default", 8},
      {"menu-settings", "Settings", "menu-administration", "", 9, true},
      {"menu-colours", "Colour thresholds", "menu-settings", "configcolor/default", 1, true},
      {"menu-distribution", "Distribution lists", "menu-settings", "distributionlist/default", 2,
       true},
      {"menu-mailschedules", "Mail schedules", "menu-settings", "emailscheduller/default", 3, true},
      {"menu-assessmentdates", "Assessment dates", "menu-settings", "settingassessmentdate/default",
       4, true},
      {"menu-cefconsider", "CEF consider", "menu-settings", "saveconsider/default", 5, true},
      {"menu-topmenu", "Top menu", "menu-settings", "menusetting/default", 6},
      {"menu-fmi", "FMI analysis", "", "fmi/default", 4, true},
      {"menu-cmgcountries", "CMG countries", "menu-settings", "fmi/cmgcountrycrud", 7, true},

      {"menu-scenarios", "Scenario builder", "", "scenarios/default", 5, true},
      {"menu-initiative-group", "FMI initiative", "", "", 6, true},
      {"menu-initiative", "Matrix by business category", "menu-initiative-group",
       "initiative/default", 1, true},
      {"menu-initiativeb", "Matrix by product function", "menu-initiative-group",
       "initiativeb/default", 2, true},
      {"menu-widgetanalysis", "Widget analysis", "", "", 7, true},
      {"menu-widgetanalysis-page", "Widget analysis", "menu-widgetanalysis",
       "widgetanalysis/default", 1, true},
      {"menu-widgetduplicate", "Widget workspace", "menu-widgetanalysis", "widgetduplicate/default",
       2, true},
      {"menu-ocirtranche", "Raw service records", "menu-data", "ocirtranche/default", 3, true},
      {"menu-databrowser", "Dataset browser", "menu-data", "ocirtranchev2/default", 4, true},

      {"menu-reports", "Reports", "", "", 8, true},
      {"menu-cefassessment", "CEF assessment", "menu-reports", "cefassessment/default", 1, true},
      {"menu-reportcontrolverification", "Control verification", "menu-reports",
       "reportcontrolverification/default", 2, true},
      {"menu-regulatoryreporting", "Regulatory reporting", "menu-reports",
       "regulatoryreporting/default", 3, true},
      {"menu-statusreporting", "Status reporting", "menu-reports", "statusreporting/default", 4,
       true},
      {"menu-reportpdf", "CEF sign-off report (PDF)", "menu-reports", "reportpdf/reportpdfcontroller",
       5, true},
      {"menu-rptpdfregulator", "Regulatory report (PDF)", "menu-reports",
       "rptpdfregulator/rptpdfregulatorcontroller", 6, true},
      {"menu-rptpdfstatus", "Status report (PDF)", "menu-reports", "rptpdfstatus/rptpdfstatuscontroller",
       7, true},
      {"menu-dailystats", "Daily statistics", "", "dailystats/default", 9, true},
  };
  // The table is built once, on the first call, and C++ makes that initialisation safe between
  // threads. The reference stays valid until the program's static objects are destroyed, and
  // callers share the one const vector, so a caller that wants to alter entries must copy it.
  return menu;
}

}  // namespace live
