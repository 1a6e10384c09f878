// /2016/countryview/...: the country view: active raw records of one
// receiving country (bodies shared with live and the other two views).
#pragma once

#include "2016/controllers/controller.h"
#include "edition/routes/views.h"

namespace ed2016 {

namespace views = ::edition::routes::views;

struct CountryViewController : Controller {
  using Controller::Controller;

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
};

}  // namespace ed2016
