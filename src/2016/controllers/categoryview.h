// /2016/categoryview/...: the category view.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct CategoryViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(CategoryViewController)
};

}  // namespace ed2016
