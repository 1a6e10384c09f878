// /2016/supplierview/...: the supplier view.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct SupplierViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(SupplierViewController)
};

}  // namespace ed2016
