// /2016/title/...: the master title grid.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct TitleController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(TitleController)
};

}  // namespace ed2016
