// /2016/receiverview/...: the receiver view.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct ReceiverViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ReceiverViewController)
};

}  // namespace ed2016
