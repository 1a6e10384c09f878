// /live/serviceview/...: the service view: live raw records of one parent process. The
// routes share their bodies with the other two views (views.h).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/routes/views.h"
#include "wendle/app.h"

namespace live {

namespace views = ::edition::routes::views;

class ServiceViewController {
 public:
  explicit ServiceViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  WENDLE_CONTROLLER(
      ServiceViewController,
      EDITION_VIEW_ROUTE("Default", Page),
      EDITION_VIEW_ROUTE("GetService", List, views::ServiceView()),
      EDITION_VIEW_ROUTE("ReceiverService", Grouping, views::ServiceView(), "receivercountry"),
      EDITION_VIEW_ROUTE("ServiceByProductFunction", Grouping, views::ServiceView(), "productfunction"),
      EDITION_VIEW_ROUTE("SupplierType", Grouping, views::ServiceView(), "suppliertype"),
      EDITION_VIEW_ROUTE("Summary", Summary, views::ServiceView()),
      EDITION_VIEW_ROUTE("ProcessNameSupplierType", Matrix, views::ServiceView(), "processname"),
      EDITION_VIEW_ROUTE("SuppliernameSupplierType", Matrix, views::ServiceView(), "suppliername"))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
