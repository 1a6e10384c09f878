// /live/countryview/...: the country view: live raw records of one receiving country. The
// routes share their bodies with the other two views (views.h).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "edition/routes/views.h"
#include "wendle/app.h"

namespace live {

namespace views = ::edition::routes::views;

class CountryViewController {
 public:
  explicit CountryViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  WENDLE_CONTROLLER(
      CountryViewController,
      EDITION_VIEW_ROUTE("Default", Page),
      EDITION_VIEW_ROUTE("GetDDLCountry", List, views::CountryView()),
      EDITION_VIEW_ROUTE("ReceiverCategory", Grouping, views::CountryView(), "categoryname_"),
      EDITION_VIEW_ROUTE("SupplierCountries", Grouping, views::CountryView(), "suppliercountry"),
      EDITION_VIEW_ROUTE("SupplierType", Grouping, views::CountryView(), "suppliertype"),
      EDITION_VIEW_ROUTE("Summary", Summary, views::CountryView()),
      EDITION_VIEW_ROUTE("ProcessNameSupplierType", Matrix, views::CountryView(), "processname"),
      EDITION_VIEW_ROUTE("SuppliernameSupplierType", Matrix, views::CountryView(), "suppliername"))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
