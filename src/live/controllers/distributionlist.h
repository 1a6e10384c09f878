// /live/distributionlist/...: the distribution-list page and its routes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/models/models.h"
#include "wendle/app.h"

namespace live {

// Holds nothing but the base controller, so the handlers share no state of their own between
// requests.
class DistributionListController {
 public:
  explicit DistributionListController(std::shared_ptr<edition::BaseController> b)
      : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  toolkit::Value SaveDistributionList(wendle::WebContext& k);
  toolkit::Value GetDistributionList(wendle::WebContext& k);
  toolkit::Value GetMemberName(wendle::WebContext& k);
  toolkit::Value EditDistributionList(wendle::WebContext& k);
  toolkit::Value GetOwned(wendle::WebContext& k);
  toolkit::Value GetMemberNameEdit(wendle::WebContext& k);
  toolkit::Value GetTemplateNAme(wendle::WebContext& k);

  // A handler is reachable as a route only when it is listed here, so a new one needs its
  // declaration, its definition and an entry. The odd capital in GetTemplateNAme has to agree in
  // all three.
  WENDLE_CONTROLLER(DistributionListController, WENDLE_ROUTE(Default),
                    WENDLE_ROUTE(SaveDistributionList), WENDLE_ROUTE(GetDistributionList),
                    WENDLE_ROUTE(GetMemberName), WENDLE_ROUTE(EditDistributionList),
                    WENDLE_ROUTE(GetOwned), WENDLE_ROUTE(GetMemberNameEdit),
                    WENDLE_ROUTE(GetTemplateNAme))

 private:
  // Shared ownership keeps the base controller alive as long as this one.
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
