// /2016/serviceview/...: the service view: active raw records of one parent
// process (bodies shared with live and the other two views; the matrices'
// TPS column counts the profile's supplier type).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/views.h"

namespace ed2016 {

namespace views = ::edition::routes::views;

struct ServiceViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(
      ServiceViewController,
      EDITION_VIEW_ROUTE("Default", Page),
      EDITION_VIEW_ROUTE("GetService", List, views::ServiceView()),
      EDITION_VIEW_ROUTE("ReceiverService", Grouping, views::ServiceView(), "receivercountry"),
      EDITION_VIEW_ROUTE("ServiceByProductFunction", Grouping, views::ServiceView(),
                         "productfunction"),
      EDITION_VIEW_ROUTE("SupplierType", Grouping, views::ServiceView(), "suppliertype"),
      EDITION_VIEW_ROUTE("Summary", Summary, views::ServiceView()),
      EDITION_VIEW_ROUTE("ProcessNameSupplierType", Matrix, views::ServiceView(), "processname"),
      EDITION_VIEW_ROUTE("SuppliernameSupplierType", Matrix, views::ServiceView(), "suppliername"))
};

}  // namespace ed2016
