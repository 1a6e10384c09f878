// /2016/distributionlist/...: the distribution lists.
#pragma once

#include "2016/controllers/controller.h"

namespace ed2016 {

struct DistributionListController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(DistributionListController)
};

}  // namespace ed2016
