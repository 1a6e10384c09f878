// /2016/settingassessmentdate/...: the assessment-date settings.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct SettingAssessmentDateController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(SettingAssessmentDateController)
};

}  // namespace ed2016
