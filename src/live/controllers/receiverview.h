// /live/receiverview/...: the receiver view: per receiving country, who
// supplies its legal entities (in-entity teams, intra-group entities,
// outside vendors, FMIs) and how its staff's FTE divides. Every route reads
// only; the list routes are rows of one look-up table (receiverview.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "edition/routes/externalsummary.h"
#include "holdra/filter.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace holdra {
class IConnection;
}

namespace live::receiverview {

// The page with the page rights of the access list.
toolkit::Value Page(const edition::BaseController& base, wendle::WebContext& k);
// The user's "GLOBALDASHBOARD" tabs in a ResultInfo.
toolkit::Value ListTab(const edition::BaseController& base, wendle::WebContext& k);
// A list route of the look-up table, by its method name.
toolkit::Value ListRoute(const edition::BaseController& base, wendle::WebContext& k,
                         const char* name);
// Reads and keeps, unless kept already, the rows of the receiving-country
// look-up the page asks first (its intra-group tab, nothing chosen): for
// after a run has published the records. Whether it read and kept them.
bool KeepDefaultReceiverCountries(holdra::IConnection* conn);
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
// Reads and keeps, unless kept already, the counts of the default map the
// page asks first (intra-group, no supplier type): for after a run has
// published the records. Whether it read and kept them.
bool KeepDefaultReceiverMap(holdra::IConnection* conn);

// Intra-group summary (receiverview_summary.cpp).
toolkit::Value SummaryReceiverIntraGroup(const edition::BaseController& base, wendle::WebContext& k);
// The intra-group donut-slice pop-up grid: {"Count", "Records"} of the
// report rows behind a barrier type, one page at a time.
toolkit::Value PopUpDonutIntra(const edition::BaseController& base, wendle::WebContext& k);
// FMI summary, always computed (kept for the records it was folded from).
toolkit::Value SummaryFMI(const edition::BaseController& base, wendle::WebContext& k);
// Folds and keeps, unless kept already, the FMI summary the dashboard asks
// first (FMI suppliers, nothing chosen): for after a run has published the
// records. Whether it made it.
bool KeepDefaultSummaryFMI(holdra::IConnection* conn);
// External summary, receiver side.
toolkit::Value ExternalSummaryReceiver(const edition::BaseController& base, wendle::WebContext& k);

// In-entity summary: computed from the filtered "SummaryInentity" groups,
// or, without filters, the stored per-country and per-entity rows.
toolkit::Value SummaryReceiverNew(const edition::BaseController& base, wendle::WebContext& k);

// Pop-up grids (receiverview_popups.cpp): the report rows behind a donut
// slice of any kind of supply; the in-entity rows split by DOI.
toolkit::Value PopUpDonut(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value PopUpEntity(const edition::BaseController& base, wendle::WebContext& k);

// Tooltips (receiverview_tooltips.cpp).
toolkit::Value FmiTooltip(const edition::BaseController& base, wendle::WebContext& k, bool details);
toolkit::Value DetailsRowTooltip(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsTooltip(const edition::BaseController& base, wendle::WebContext& k, bool external);

// The row tooltip's request (FilterRowTooltips): Flag is the tab, Tab the
// side of the row.
struct RowTooltipRequest {
  std::string ReceivingCountry, SupplierCountry, Flag, Tab, Suppliertype;
  std::vector<toolkit::Value> LegalEntity, Business, Parentprocessname, Suppliername, Fmitype, Classification,
      Processname, Productfunction;
};
// The row tooltip's groups with their summed FTE, from "TooltipRowDetails";
// a failed read answers what was read (and leaves a WARNING line).
// A read without a cursor or failing part-way gives its failure text in
// `failure` (the rows are then no answer).
toolkit::List TooltipRowDetails(const edition::BaseController& base, const RowTooltipRequest& q,
                                std::string* failure = nullptr);

// The stored supplier-type counts ("SupplierTypeReceiver") of a receiving
// country and its legal entities (each only when given), as stored.
toolkit::List GetDonutLegal(const edition::BaseController& base, const std::string& receivingCountry,
                            const std::vector<toolkit::Value>& legalEntity);
// The distinct receiving country, legal entity and function combinations of
// the raw records, under "_id".
toolkit::List GetTeamFunctionRaw(const edition::BaseController& base);

// Outside-vendor queries and the external summary of the supplying side
// (edition/routes/externalsummary.h).
using ::edition::routes::ExternalFilter;
using ::edition::routes::ExternalQuery;
using ::edition::routes::ExternalQueryConditions;
using ::edition::routes::ExternalSummarySupplier;

// FTE tab (receiverview_fte.cpp).
toolkit::Value SummaryFTE(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value SummaryFTEDefault(const edition::BaseController& base, wendle::WebContext& k);
// Reads and keeps, unless kept already, what SummaryFTEDefault takes of the
// summed collections for the dashboard's first ask (nothing chosen), each
// for its collection's contents: for after a run has published them.
// Whether every read went through.
bool KeepDefaultFteSummary(const edition::BaseController& base);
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
      LIVE_RV_ROUTE("GetPopUpDonutIntra", PopUpDonutIntra),
      LIVE_RV_ROUTE("GetFMITooltip", FmiTooltip, false),
      LIVE_RV_ROUTE("GetFMIDetailsTooltip", FmiTooltip, true),
      LIVE_RV_ROUTE("GetDetailsRowTooltip", DetailsRowTooltip),
      LIVE_RV_ROUTE("GetDetailsTooltip", DetailsTooltip, false),
      LIVE_RV_ROUTE("GetDetailsTooltipExternal", DetailsTooltip, true),
      LIVE_RV_ROUTE("SummaryReceiverNew", SummaryReceiverNew),
      LIVE_RV_ROUTE("GetPopUpDonut", PopUpDonut),
      LIVE_RV_ROUTE("GetPopUpEntity", PopUpEntity),
      LIVE_RV_ROUTE("ExternalSummarySupplier", ExternalSummarySupplier))

 private:
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace live
