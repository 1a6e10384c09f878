// /live/settingassessmentdate/...: the assessment-date page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

class SettingAssessmentDateController {
 public:
  explicit SettingAssessmentDateController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetListCountry(wendle::WebContext& k);
  toolkit::Value GetSettingAssessmentDate(wendle::WebContext& k);
  toolkit::Value SaveSettingAssessmentDate(wendle::WebContext& k);

  // Declaring a handler above does not publish it: it becomes a route by being listed here, so a
  // new one needs both entries and a body in the .cpp.
  WENDLE_CONTROLLER(SettingAssessmentDateController, WENDLE_ROUTE(Default),
                    WENDLE_ROUTE(GetListCountry), WENDLE_ROUTE(GetSettingAssessmentDate),
                    WENDLE_ROUTE(SaveSettingAssessmentDate))

 private:
  // Must not be null, because the route bodies dereference it without a check. Shared ownership
  // keeps it alive as long as the controller.
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
