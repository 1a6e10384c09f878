// /live/supplierview/...: the supplier view. The page and its filter lists
// (supplying countries, business categories, supplying legal entities,
// processes, product functions, FMI names and categories) by supply kind;
// the default map of the supplying countries, the bubble maps of the
// receiving countries of a chosen supplying country with their tooltip
// counts; the supply-kind donut and the summary per supplying legal entity
// are the shared bodies (edition/routes/supplierview.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/routes/supplierview.h"
#include "live/controllers/receiverview_request.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace live {

class SupplierViewController {
 public:
  explicit SupplierViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  // Every list route: the look-up of the route's row in the list table.
  toolkit::Value List(wendle::WebContext& k, const char* name);

  // Bubble maps of the receiving countries (supplierview_maps.cpp).
  toolkit::Value GetDetailsSupplier(wendle::WebContext& k);
  toolkit::Value GetDetailsSupplierFMI(wendle::WebContext& k);
  toolkit::Value GetDetailsSupplierExternal(wendle::WebContext& k);
  // The default map of the supplying countries and the supply-kind donut.
  toolkit::Value GetDefaultSupplier(wendle::WebContext& k);

  // The tooltip rows behind the three bubble maps, grouped under "_id", and
  // the line colours; failures leave a WARNING line and what was read.
  edition::analysis::Rows getTooltipMapSupplier(const receiverview::Landing& f) const;
  edition::analysis::Rows getTooltipMapSupplierFMI(const receiverview::Landing& f) const;
  edition::analysis::Rows getTooltipMapSupplierExternal(const receiverview::Landing& f) const;
  edition::analysis::Rows getLineColor() const;
  WENDLE_CONTROLLER(SupplierViewController, WENDLE_ROUTE(Default), ByName("GetSupplierCountry"),
                    ByName("GetCategoryInEntity"), ByName("GetCategoryIntra"),
                    ByName("GetCategoryFMI"), ByName("GetCategoryExternal"),
                    ByName("GetLegalEntitySupplierIntra"), ByName("GetLegalEntitySupplierFMI"),
                    ByName("GetLegalEntitySupplier"), ByName("GetLegalEntitySupplierExternal"),
                    ByName("GetParentProcessIntra"), ByName("GetParentProcessFMI"),
                    ByName("GetSuppliernameFMI"), ByName("GetFMIType"), ByName("GetProcessName"),
                    ByName("GetParentProcessName"), ByName("GetProductFunction"),
                    WENDLE_ROUTE(GetDetailsSupplier), WENDLE_ROUTE(GetDetailsSupplierFMI),
                    WENDLE_ROUTE(GetDetailsSupplierExternal), WENDLE_ROUTE(GetDefaultSupplier),
                    EDITION_ROUTE("GetDonutReceiver", SupplierDonut),
                    EDITION_ROUTE("SummarySupplier", edition::routes::SupplierSummary))

 private:
  enum class MapKind { Intra, Fmi, External };
  toolkit::Value Details(wendle::WebContext& k, MapKind kind);
  // The supply-kind donut of the supplying side.
  static toolkit::Value SupplierDonut(const edition::BaseController& b, wendle::WebContext& k) {
    return edition::routes::KindDonut(b, k, edition::routes::kSupplierSide);
  }

  static wendle::ControllerRoute ByName(const char* name) {
    return wendle::ControllerRoute{name, [name](void* self, wendle::WebContext& k) {
                                     return static_cast<SupplierViewController*>(self)->List(k, name);
                                   }};
  }
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
