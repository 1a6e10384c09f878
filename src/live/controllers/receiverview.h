// /live/receiverview/...: the receiver view: per receiving country, who
// supplies its legal entities (in-entity teams, intra-group entities,
// outside vendors, FMIs) and how its staff's FTE divides. Every route reads
// only; the list routes are rows of one look-up table (receiverview.cpp).
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace live::receiverview {

// The page with the page rights of the access list.
toolkit::Value Page(const edition::BaseController& base, wendle::WebContext& k);
// The user's "GLOBALDASHBOARD" tabs in a ResultInfo.
toolkit::Value ListTab(const edition::BaseController& base, wendle::WebContext& k);
// A list route of the look-up table, by its method name.
toolkit::Value ListRoute(const edition::BaseController& base, wendle::WebContext& k,
                         const char* name);
// Service counts per supplier type of one receiving country (raw records).
toolkit::Value DonutReceiver(const edition::BaseController& base, wendle::WebContext& k);

// Maps (receiverview_maps.cpp).
toolkit::Value DetailsReceiver(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsReceiverInEntity(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsReceiverNew(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsReceiverExternal(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsReceiverFMI(const edition::BaseController& base, wendle::WebContext& k);

// Default maps, before a country is chosen (receiverview_default.cpp).
toolkit::Value DefaultReceiver(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DefaultReceiverNew(const edition::BaseController& base, wendle::WebContext& k);

// Intra-group summary (receiverview_summary.cpp).
toolkit::Value SummaryReceiverIntraGroup(const edition::BaseController& base, wendle::WebContext& k);
// The intra-group donut-slice pop-up grid: {"Count", "Records"} of the
// report rows behind a barrier type, one page at a time.
toolkit::Value PopUpDonutIntra(const edition::BaseController& base, wendle::WebContext& k);
// FMI summary, always computed.
toolkit::Value SummaryFMI(const edition::BaseController& base, wendle::WebContext& k);
// External summary, receiver side.
toolkit::Value ExternalSummaryReceiver(const edition::BaseController& base, wendle::WebContext& k);

// FTE tab (receiverview_fte.cpp).
toolkit::Value SummaryFTE(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value SummaryFTEDefault(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value PopUpFTEDonut(const edition::BaseController& base, wendle::WebContext& k,
                             bool perLegalEntity);

}  // namespace live::receiverview

// A route of the receiver view served by a body above.
#define LIVE_RV_ROUTE(name, body, ...)                                          \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) {                  \
    return ::live::receiverview::body(*c.base, k __VA_OPT__(, ) __VA_ARGS__);   \
  })
#define LIVE_RV_LIST(name) LIVE_RV_ROUTE(name, ListRoute, name)

namespace live {

class ReceiverViewController {
 public:
  explicit ReceiverViewController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}

  WENDLE_CONTROLLER(
      ReceiverViewController,
      LIVE_RV_ROUTE("Default", Page),
      LIVE_RV_ROUTE("GetListTab", ListTab),
      LIVE_RV_LIST("GetReceiverCountry"),
      LIVE_RV_LIST("GetLegalEntityReceiver"),
      LIVE_RV_LIST("GetLegalEntityReceiverIntra"),
      LIVE_RV_LIST("GetLegalEntityReceiverFMI"),
      LIVE_RV_LIST("GetLegalEntityReceiverInEntity"),
      LIVE_RV_LIST("GetLegalEntityReceiverExternal"),
      LIVE_RV_ROUTE("GetDonutReceiver", DonutReceiver),
      LIVE_RV_LIST("GetCategoryInEntity"),
      LIVE_RV_LIST("GetCategoryIntra"),
      LIVE_RV_LIST("GetCategoryFMI"),
      LIVE_RV_LIST("GetCategoryExternal"),
      LIVE_RV_LIST("GetParentProcessIntra"),
      LIVE_RV_LIST("GetParentProcessFMI"),
      LIVE_RV_LIST("GetProcessName"),
      LIVE_RV_LIST("GetParentProcessName"),
      LIVE_RV_LIST("GetProductFunction"),
      LIVE_RV_LIST("GetSuppliernameFMI"),
      LIVE_RV_LIST("GetFMIType"),
      LIVE_RV_LIST("GetClassification"),
      LIVE_RV_ROUTE("GetDetailsReceiver", DetailsReceiver),
      LIVE_RV_ROUTE("GetDetailsReceiverInEntity", DetailsReceiverInEntity),
      LIVE_RV_ROUTE("GetDetailsReceiverNew", DetailsReceiverNew),
      LIVE_RV_ROUTE("GetDetailsReceiverExternal", DetailsReceiverExternal),
      LIVE_RV_ROUTE("GetDetailsReceiverFMI", DetailsReceiverFMI),
      LIVE_RV_ROUTE("GetDefaultReceiver", DefaultReceiver),
      LIVE_RV_ROUTE("GetDefaultReceiverNew", DefaultReceiverNew),
      LIVE_RV_ROUTE("SummaryFTEResource", SummaryFTE),
      LIVE_RV_ROUTE("SummaryFTEResourceDefault", SummaryFTEDefault),
      LIVE_RV_LIST("GetReceiverFTE"),
      LIVE_RV_LIST("GetLegalEntityFTE"),
      LIVE_RV_LIST("GetTeamFunctionName"),
      LIVE_RV_ROUTE("GetPupUpFTEDonut", PopUpFTEDonut, false),
      LIVE_RV_ROUTE("GetPupUpFTEDonutLegal", PopUpFTEDonut, true),
      LIVE_RV_ROUTE("SummaryReceiverIntraGroup", SummaryReceiverIntraGroup),
      LIVE_RV_ROUTE("ExternalSummaryReceiver", ExternalSummaryReceiver),
      LIVE_RV_ROUTE("SummaryFMI", SummaryFMI),
      LIVE_RV_ROUTE("GetPopUpDonutIntra", PopUpDonutIntra))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
