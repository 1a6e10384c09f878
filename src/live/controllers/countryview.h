// /live/countryview/...: the country view: live raw records of one receiving country. The
// routes share their bodies with the other two views (views.h).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "live/controllers/views.h"
#include "wendle/app.h"

namespace live {

class CountryViewController {
 public:
  explicit CountryViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  WENDLE_CONTROLLER(
      CountryViewController,
      LIVE_VIEW_ROUTE("Default", Page),
      LIVE_VIEW_ROUTE("GetDDLCountry", List, views::CountryView()),
      LIVE_VIEW_ROUTE("ReceiverCategory", Grouping, views::CountryView(), "categoryname_"),
      LIVE_VIEW_ROUTE("SupplierCountries", Grouping, views::CountryView(), "suppliercountry"),
      LIVE_VIEW_ROUTE("SupplierType", Grouping, views::CountryView(), "suppliertype"),
      LIVE_VIEW_ROUTE("Summary", Summary, views::CountryView()),
      LIVE_VIEW_ROUTE("ProcessNameSupplierType", Matrix, views::CountryView(), "processname"),
      LIVE_VIEW_ROUTE("SuppliernameSupplierType", Matrix, views::CountryView(), "suppliername"))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
