// /live/categoryview/...: the category view: live raw records of one business category. The
// routes share their bodies with the other two views (views.h).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/routes/views.h"
#include "wendle/app.h"

namespace live {

namespace views = ::edition::routes::views;

// Has no handler methods of its own: the route table binds names to the shared view bodies and
// supplies what makes them the category view.
class CategoryViewController {
 public:
  explicit CategoryViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  // The arguments after the body's name set routes apart. ReceiverCountry and SupplierType both
  // run Grouping over CategoryView(), one with "receivercountry", the other with "suppliertype".
  // The quoted route names are independent of the body names: GetCategory runs List.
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

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
