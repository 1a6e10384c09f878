// /live/analyticuser/...: the usage-analytics page over the action log, its
// counts and drill-downs (administrators only), and the route by which pages
// record Excel downloads.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

class AnalyticUserController {
 public:
  explicit AnalyticUserController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value ActionPerDate(wendle::WebContext& k);
  toolkit::Value MostVisited(wendle::WebContext& k);
  toolkit::Value MostUser(wendle::WebContext& k);
  toolkit::Value ChartUser(wendle::WebContext& k);
  toolkit::Value ChartMenu(wendle::WebContext& k);
  toolkit::Value DetailUser(wendle::WebContext& k);
  toolkit::Value DetailMenu(wendle::WebContext& k);
  toolkit::Value DownloadLog(wendle::WebContext& k);

  WENDLE_CONTROLLER(AnalyticUserController, WENDLE_ROUTE(Default), WENDLE_ROUTE(ActionPerDate),
                    WENDLE_ROUTE(MostVisited), WENDLE_ROUTE(MostUser), WENDLE_ROUTE(ChartUser),
                    WENDLE_ROUTE(ChartMenu), WENDLE_ROUTE(DetailUser), WENDLE_ROUTE(DetailMenu),
                    WENDLE_ROUTE(DownloadLog))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
