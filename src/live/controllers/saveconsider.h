// /live/saveconsider/...: the CEF consider page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

class SaveConsiderController {
 public:
  explicit SaveConsiderController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value GetMasterSettingCEF(wendle::WebContext& k);
  toolkit::Value SaveMasterSettingCEF(wendle::WebContext& k);
  // Not a route: every stored entry, by category name.
  toolkit::Outcome<std::vector<edition::SettingCEFModel>> FetchMasterSettingCEF() const;

  WENDLE_CONTROLLER(SaveConsiderController, WENDLE_ROUTE(Default),
                    WENDLE_ROUTE(GetMasterSettingCEF), WENDLE_ROUTE(SaveMasterSettingCEF))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
