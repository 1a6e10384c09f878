// /live/emailscheduller/...: the mail-schedule page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

// Keeps only the base controller between requests; the handlers get the rest from the context they
// are given.
class EmailSchedullerController {
 public:
  explicit EmailSchedullerController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value SaveEmailSetting(wendle::WebContext& k);
  toolkit::Value GetEmailScheduller(wendle::WebContext& k);

  // Lists the handlers that become routes. A method left out of it would be an ordinary member.
  WENDLE_CONTROLLER(EmailSchedullerController, WENDLE_ROUTE(Default),
                    WENDLE_ROUTE(SaveEmailSetting), WENDLE_ROUTE(GetEmailScheduller))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
