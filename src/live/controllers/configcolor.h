// /live/configcolor/...: the colour-threshold page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

// Keeps no thresholds itself: saving and loading both go through the base controller, so there is
// no cached copy to refresh after a save.
class ConfigColorController {
 public:
  explicit ConfigColorController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value SaveConfigColor(wendle::WebContext& k);
  toolkit::Value GetConfigColor(wendle::WebContext& k);

  // The table and the declarations above must match, as each entry names a member function.
  WENDLE_CONTROLLER(ConfigColorController, WENDLE_ROUTE(Default), WENDLE_ROUTE(SaveConfigColor),
                    WENDLE_ROUTE(GetConfigColor))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
