// /live/googlemaps/...: the map page of the country locations.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

class GooglemapsController {
 public:
  explicit GooglemapsController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  // The locations the map draws.
  toolkit::Value GetCountryLocation(wendle::WebContext& k);

  WENDLE_CONTROLLER(GooglemapsController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetCountryLocation))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
