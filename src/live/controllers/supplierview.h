// /live/supplierview/...: the supplier view. The page and its filter lists
// (supplying countries, business categories, supplying legal entities,
// processes, product functions, FMI names and categories) by supply kind;
// the default map of the supplying countries, the bubble maps of the
// receiving countries of a chosen supplying country with their tooltip
// counts, the supply-kind donut and the summary per supplying legal entity.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "live/controllers/receiverview_request.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace live {

// The summary's request record: the supplying country ("ReceivingCountry"),
// a receiving country ("SupplierCountry") and the supplying legal entities.
struct SupplierSummaryRequest {
  std::string ReceivingCountry, SupplierCountry;
  std::vector<toolkit::Value> Suppliertype, LegalEntity;
};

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
  toolkit::Value GetDonutReceiver(wendle::WebContext& k);
  // The summary per supplying legal entity (supplierview_summary.cpp).
  toolkit::Value SummarySupplier(wendle::WebContext& k);

  // The tooltip rows behind the three bubble maps, grouped under "_id", and
  // the line colours; failures leave a WARNING line and what was read.
  toolkit::List getTooltipMapSupplier(const receiverview::Landing& f) const;
  toolkit::List getTooltipMapSupplierFMI(const receiverview::Landing& f) const;
  toolkit::List getTooltipMapSupplierExternal(const receiverview::Landing& f) const;
  toolkit::List getLineColor() const;
  // The summary's six reads; failures leave a WARNING line and what was read.
  toolkit::List getCEF(const SupplierSummaryRequest& p) const;
  toolkit::List getParent(const SupplierSummaryRequest& p) const;
  toolkit::List getLegal(const SupplierSummaryRequest& p) const;
  toolkit::List GetDonutLegal(const SupplierSummaryRequest& p) const;
  // Mode "Y": the PFP-critical services only; any other mode: all of them.
  toolkit::List getServiceReadyY(const SupplierSummaryRequest& p, const std::string& mode) const;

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
                    WENDLE_ROUTE(GetDonutReceiver), WENDLE_ROUTE(SummarySupplier))

 private:
  enum class MapKind { Intra, Fmi, External };
  toolkit::Value Details(wendle::WebContext& k, MapKind kind);
  // A grouped read of the tooltip and summary methods: the rows, or what
  // came before a failure, which leaves a WARNING line naming the method.
  toolkit::List GroupedRows(const char* method, const char* collection, toolkit::M match,
                            const std::vector<const char*>& group) const;

  static wendle::ControllerRoute ByName(const char* name) {
    return wendle::ControllerRoute{name, [name](void* self, wendle::WebContext& k) {
                                     return static_cast<SupplierViewController*>(self)->List(k, name);
                                   }};
  }
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
