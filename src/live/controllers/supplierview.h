// /live/supplierview/...: the supplier view. The page and its filter lists
// (supplying countries, business categories, supplying legal entities,
// processes, product functions, FMI names and categories) by supply kind.
#pragma once

#include <memory>
#include <string>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace live {

class SupplierViewController {
 public:
  explicit SupplierViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  toolkit::Value Default(wendle::WebContext& k);
  // Every list route: the look-up of the route's row in the list table.
  toolkit::Value List(wendle::WebContext& k, const char* name);

  WENDLE_CONTROLLER(SupplierViewController, WENDLE_ROUTE(Default), ByName("GetSupplierCountry"),
                    ByName("GetCategoryInEntity"), ByName("GetCategoryIntra"),
                    ByName("GetCategoryFMI"), ByName("GetCategoryExternal"),
                    ByName("GetLegalEntitySupplierIntra"), ByName("GetLegalEntitySupplierFMI"),
                    ByName("GetLegalEntitySupplier"), ByName("GetLegalEntitySupplierExternal"),
                    ByName("GetParentProcessIntra"), ByName("GetParentProcessFMI"),
                    ByName("GetSuppliernameFMI"), ByName("GetFMIType"), ByName("GetProcessName"),
                    ByName("GetParentProcessName"), ByName("GetProductFunction"))

 private:
  static wendle::ControllerRoute ByName(const char* name) {
    return wendle::ControllerRoute{name, [name](void* self, wendle::WebContext& k) {
                                     return static_cast<SupplierViewController*>(self)->List(k, name);
                                   }};
  }
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
