// /live/dashboard/...: the landing dashboard: its page, the map layers and
// the receiving- and supplier-country bubbles placed by CountryLocation.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

class DashboardController {
 public:
  explicit DashboardController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetGeomap(wendle::WebContext& k);
  toolkit::Value GetDDLCountry(wendle::WebContext& k);
  toolkit::Value GetTopFive(wendle::WebContext& k);
  toolkit::Value GetDetailsTopFive(wendle::WebContext& k);
  toolkit::Value GetTopFiveOldVersion(wendle::WebContext& k);
  toolkit::Value Oke(wendle::WebContext& k);

  // Not a route: longitude and latitude by country name in lower case (a
  // later record of the same name wins); empty maps when the locations
  // cannot be read (the error is printed).
  using LocationMap = std::map<std::string, double>;
  std::pair<LocationMap, LocationMap> GetLocation() const;

  WENDLE_CONTROLLER(DashboardController, WENDLE_ROUTE(Default), WENDLE_ROUTE(GetGeomap),
                    WENDLE_ROUTE(GetDDLCountry), WENDLE_ROUTE(GetTopFive),
                    WENDLE_ROUTE(GetDetailsTopFive), WENDLE_ROUTE(GetTopFiveOldVersion),
                    WENDLE_ROUTE(Oke))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
