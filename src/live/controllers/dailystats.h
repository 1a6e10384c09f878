// /live/dailystats/...: the daily statistics page, its saved report
// definitions and the two red/amber/green rated progress grids (by business
// category, by region and country). The widget page's copies of the two
// grids (/live/widgetduplicate/) run the same bodies with the other route
// set: the framework's request line stays on and no action record is
// written.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "edition/base/base.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace live {

enum class DailyStatsSet {
  Page,    // /live/dailystats/: an action record per call, no request line
  Widget,  // /live/widgetduplicate/: the request line, no action record
};

// The grid by business category.
toolkit::Value ReportDailyStatsSEK(const edition::BaseController& base, wendle::WebContext& k,
                                   DailyStatsSet set);
// The grid by region and receiving country (region groups, then the total group).
toolkit::Value ReportDailyStatsCountrySEK(const edition::BaseController& base,
                                          wendle::WebContext& k, DailyStatsSet set);

// The figure set name of a request's flag with the first letter of each word
// in upper case ("validated" -> "Validated"); it names the thresholds used.
std::string TitleCase(const std::string& flag);

class DailyStatsController {
 public:
  explicit DailyStatsController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value SaveDailyStats(wendle::WebContext& k);
  toolkit::Value GetDailyStats(wendle::WebContext& k);
  toolkit::Value GetDetailsDailyStats(wendle::WebContext& k);
  toolkit::Value ReportDailyStatsSEK(wendle::WebContext& k) {
    return live::ReportDailyStatsSEK(*base, k, DailyStatsSet::Page);
  }
  toolkit::Value ReportDailyStatsCountrySEK(wendle::WebContext& k) {
    return live::ReportDailyStatsCountrySEK(*base, k, DailyStatsSet::Page);
  }

  WENDLE_CONTROLLER(DailyStatsController, WENDLE_ROUTE(Default), WENDLE_ROUTE(SaveDailyStats),
                    WENDLE_ROUTE(GetDailyStats), WENDLE_ROUTE(GetDetailsDailyStats),
                    WENDLE_ROUTE(ReportDailyStatsSEK), WENDLE_ROUTE(ReportDailyStatsCountrySEK))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
