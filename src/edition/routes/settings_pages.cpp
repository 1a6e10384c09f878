// The page routes of the settings screens.
#include "edition/routes/pages.h"
#include "edition/routes/settings.h"

namespace edition::routes {

namespace {

// A page with its page-view entry in the action log and the page rights.
AdminPage Logged(std::string message, std::vector<std::string> includes = {}) {
  // Filled by position: includes, log message, ReadRights. A reordered AdminPage would have to be
  // matched here and in Unlogged.
  return AdminPage{std::move(includes), std::move(message), true};
}
// A page that leaves no trace in the action log.
AdminPage Unlogged(bool readRights) { return AdminPage{{}, std::nullopt, readRights}; }

}  // namespace

toolkit::Value ConfigColorPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Logged("View Page config color", {"configcolor/default.html"}));
}

// Several pages log the same bare "View Page", so the message text alone does not tell which of
// them was opened.
toolkit::Value DistributionListPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Logged("View Page"));
}

toolkit::Value EmailSchedullerPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Logged("View Page"));
}

toolkit::Value DBlandingPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Logged("View Page"));
}

// Reads the page rights although the visit is not logged; the two choices are independent.
toolkit::Value MenuSettingPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Unlogged(true));
}

toolkit::Value MonitoringServerPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k,
                         Logged("View Page Monitoring Server", {"monitoringserver/default.html"}));
}

// Neither logged nor given the page rights, unlike the other unlogged pages, which pass true.
toolkit::Value PirrelPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Unlogged(false));
}

toolkit::Value SaveConsiderPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Logged("View Page"));
}

toolkit::Value SettingAssessmentDatePage(const BaseController& base, wendle::WebContext& k) {
  AdminPage page = Logged("View Page Setting Assessment Date");
  // Logged always turns the rights on, so this page, which wants the log entry without them,
  // clears the flag on its own copy before rendering.
  page.ReadRights = false;
  return RenderAdminPage(base, k, page);
}

toolkit::Value TitlePage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Logged("View Page"));
}

toolkit::Value GooglemapsPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k, Unlogged(true));
}

}  // namespace edition::routes
