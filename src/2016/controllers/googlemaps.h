// /2016/googlemaps/...: the map page of the country locations.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct GooglemapsController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(GooglemapsController)
};

}  // namespace ed2016
