// /live/logout/do: the logout of the older role login.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

class LogoutController {
 public:
  explicit LogoutController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Do(wendle::WebContext& k);

  WENDLE_CONTROLLER(LogoutController, WENDLE_ROUTE(Do))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
