/*
 * Forwards the usage-analytics requests to edition::routes with the base controller and the
 * request context. Nothing is decoded, counted or filtered at this level, so a change to a figure
 * or chart belongs in the route functions.
 */
#include "live/controllers/analyticuser.h"

#include "edition/routes/analytics.h"
#include "edition/routes/downloadlog.h"

namespace live {

namespace r = edition::routes;

toolkit::Value AnalyticUserController::Default(wendle::WebContext& k) {
  return r::AnalyticsPage(*base, k);
}
toolkit::Value AnalyticUserController::ActionPerDate(wendle::WebContext& k) {
  return r::ActionPerDate(*base, k);
}
toolkit::Value AnalyticUserController::MostVisited(wendle::WebContext& k) {
  return r::MostVisited(*base, k);
}
toolkit::Value AnalyticUserController::MostUser(wendle::WebContext& k) {
  return r::MostUser(*base, k);
}
toolkit::Value AnalyticUserController::ChartUser(wendle::WebContext& k) {
  return r::ChartUser(*base, k);
}
toolkit::Value AnalyticUserController::ChartMenu(wendle::WebContext& k) {
  return r::ChartMenu(*base, k);
}
toolkit::Value AnalyticUserController::DetailUser(wendle::WebContext& k) {
  return r::DetailUser(*base, k);
}
toolkit::Value AnalyticUserController::DetailMenu(wendle::WebContext& k) {
  return r::DetailMenu(*base, k);
}
// Unlike the other handlers, which read from the analytics functions, this one is backed by
// downloadlog.h and serves pages that report a download.
toolkit::Value AnalyticUserController::DownloadLog(wendle::WebContext& k) {
  return r::DownloadLog(*base, k);
}

}  // namespace live
