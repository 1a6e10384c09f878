// /2016/categoryview/...: the category view: active raw records of one
// business category, with its product-function charts (bodies shared with
// live and the other two views).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/views.h"

namespace ed2016 {

namespace views = ::edition::routes::views;

struct CategoryViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(
      CategoryViewController,
      EDITION_VIEW_ROUTE("Default", Page),
      EDITION_VIEW_ROUTE("GetCategory", List, views::CategoryView()),
      EDITION_VIEW_ROUTE("ReceiverCountry", Grouping, views::CategoryView(), "receivercountry"),
      EDITION_VIEW_ROUTE("SupplierType", Grouping, views::CategoryView(), "suppliertype"),
      EDITION_VIEW_ROUTE("Summary", Summary, views::CategoryView()),
      EDITION_VIEW_ROUTE("ProcessNameSupplierType", Matrix, views::CategoryView(), "processname"),
      EDITION_VIEW_ROUTE("SuppliernameSupplierType", Matrix, views::CategoryView(), "suppliername"),
      EDITION_VIEW_ROUTE("ProductFunctionCountry", ProductFunctionCountry),
      EDITION_VIEW_ROUTE("StackBar", StackBar),
      EDITION_VIEW_ROUTE("ProductFunctionDummy", ProductFunctionDummy))
};

}  // namespace ed2016
