// /2016/settingassessmentdate/...: the assessment-date rules per country
// (docs/sharing/settings.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

// Binds four routes to the settings bodies in edition/routes/settings.h and adds no logic or state
// of its own, so a change in how the rules are read or saved belongs in those bodies.
struct SettingAssessmentDateController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(
      SettingAssessmentDateController,
      EDITION_ROUTE("Default", edition::routes::SettingAssessmentDatePage),
      EDITION_ROUTE("GetListCountry", edition::routes::GetListCountry),
      EDITION_ROUTE("GetSettingAssessmentDate", edition::routes::GetSettingAssessmentDate),
      EDITION_ROUTE("SaveSettingAssessmentDate", edition::routes::SaveSettingAssessmentDate))
};

}  // namespace ed2016
