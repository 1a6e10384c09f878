// /2016/widgetanalysis/...: the widget analysis page.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct WidgetAnalysisController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(WidgetAnalysisController)
};

}  // namespace ed2016
