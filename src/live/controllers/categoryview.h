// /live/categoryview/...: the category view: live raw records of one business category. The
// routes share their bodies with the other two views (views.h).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "live/controllers/views.h"
#include "wendle/app.h"

namespace live {

class CategoryViewController {
 public:
  explicit CategoryViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  WENDLE_CONTROLLER(
      CategoryViewController,
      LIVE_VIEW_ROUTE("Default", Page),
      LIVE_VIEW_ROUTE("GetCategory", List, views::CategoryView()),
      LIVE_VIEW_ROUTE("ReceiverCountry", Grouping, views::CategoryView(), "receivercountry"),
      LIVE_VIEW_ROUTE("SupplierType", Grouping, views::CategoryView(), "suppliertype"),
      LIVE_VIEW_ROUTE("Summary", Summary, views::CategoryView()),
      LIVE_VIEW_ROUTE("ProcessNameSupplierType", Matrix, views::CategoryView(), "processname"),
      LIVE_VIEW_ROUTE("SuppliernameSupplierType", Matrix, views::CategoryView(), "suppliername"),
      LIVE_VIEW_ROUTE("ProductFunctionCountry", ProductFunctionCountry),
      LIVE_VIEW_ROUTE("StackBar", StackBar),
      LIVE_VIEW_ROUTE("ProductFunctionDummy", ProductFunctionDummy))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
