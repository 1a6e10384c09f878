// /live/pirrel/...: the developer's scratch page and routes over the raw records.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

class PirrelController {
 public:
  // Shares ownership of the base controller, which must not be null: the handlers dereference it
  // without a check.
  explicit PirrelController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetData(wendle::WebContext& k);
  toolkit::Value GetFunct(wendle::WebContext& k);
  toolkit::Value GetAll(wendle::WebContext& k);
  toolkit::Value GetCountryWithoutDistinct(wendle::WebContext& k);
  toolkit::Value GetGeomap(wendle::WebContext& k);

  // The route list stands apart from the declarations above, so a new handler needs an entry here
  // as well as its declaration and body. The routes reach their state through base alone.
  WENDLE_CONTROLLER(PirrelController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetData),
                    WENDLE_ROUTE(GetFunct), WENDLE_ROUTE(GetAll),
                    WENDLE_ROUTE(GetCountryWithoutDistinct), WENDLE_ROUTE(GetGeomap))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
