// /2016/serviceview/...: the service view.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct ServiceViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ServiceViewController)
};

}  // namespace ed2016
