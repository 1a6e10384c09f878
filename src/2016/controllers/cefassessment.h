// /2016/cefassessment/...: the CEF assessment page.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct CEFAssessmentController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(CEFAssessmentController)
};

}  // namespace ed2016
