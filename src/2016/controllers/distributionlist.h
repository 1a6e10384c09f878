// /2016/distributionlist/...: the distribution lists of the widget mails,
// with the member look-ups over this edition's own "acl_users"
// (docs/sharing/settings.md).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/settings.h"

namespace ed2016 {

struct DistributionListController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(DistributionListController,
                    EDITION_ROUTE("Default", edition::routes::DistributionListPage),
                    EDITION_ROUTE("SaveDistributionList", edition::routes::SaveDistributionList),
                    EDITION_ROUTE("GetDistributionList", edition::routes::GetDistributionList),
                    EDITION_ROUTE("GetMemberName", edition::routes::GetMemberName),
                    EDITION_ROUTE("EditDistributionList", edition::routes::EditDistributionList),
                    EDITION_ROUTE("GetOwned", edition::routes::GetOwned),
                    EDITION_ROUTE("GetMemberNameEdit", edition::routes::GetMemberNameEdit),
                    EDITION_ROUTE("GetTemplateNAme", edition::routes::GetTemplateNAme))
};

}  // namespace ed2016
