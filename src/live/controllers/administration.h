// /live/administration/default: the administration tabs page.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

// Shares ownership of the base controller, which therefore lives at least as long as this object.
class AdministrationController {
 public:
  explicit AdministrationController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);

  // A new handler must be named here as well to become a route.
  WENDLE_CONTROLLER(AdministrationController, WENDLE_ROUTE(Default))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
