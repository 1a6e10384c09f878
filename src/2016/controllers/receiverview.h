// /2016/receiverview/...: the receiver view: per receiving country, who
// supplies its legal entities (intra-group entities, in-entity teams,
// outside vendors) and how its staff's FTE divides. The JSON routes answer
// their bare value on success and their result record on failure; the
// filter lists are rows of one look-up table (receiverview.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "2016/controllers/controller.h"
#include "edition/routes/externalsummary.h"
#include "holdra/filter.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace ed2016::receiverview {

// The page, with every page right false.
toolkit::Value Page(const edition::BaseController& base, wendle::WebContext& k);
// A list route of the look-up table, by its method name.
toolkit::Value ListRoute(const edition::BaseController& base, wendle::WebContext& k, const char* name);

// The view's filter record (FilterLandingPage, with the "Flag" of the
// records that carry one): keys matched without regard
// to letter case, lists of scalars; a field of the wrong kind stays empty.
struct Landing {
  std::string ReceivingCountry, Flag;
  std::vector<toolkit::Value> Business, LegalEntity, Parentprocessname;
  // A list held an operator document: the route refuses the request
  // (RefusedText) instead of reading without the list.
  bool refused = false;
};
// "115. cannot nest $ under $in": the answer to a refused landing request.
std::string RefusedText();
// Decodes the body as far as it goes; the error is the decoder's.
toolkit::Error DecodeLanding(wendle::WebContext& k, Landing& out);

// The route frame of the JSON routes up to their queries: session gate
// (nothing else happens without a session), JSON output, the result record
// with the action and message, its action record (written when the frame
// goes), and the body decoded as far as it goes.
class Frame {
 public:
  Frame(const edition::BaseController& base, wendle::WebContext& k, std::string_view action,
        std::string_view message, bool logged = true);
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  explicit operator bool() const { return passed_; }
  // The result record as the failure answer (the record logs it too).
  toolkit::Value Failed(const std::string& text);
  // Success: the record holds the answer, the answer goes out bare.
  toolkit::Value Done(toolkit::Value answer);
  edition::ResultInfo ri;

 private:
  bool passed_ = false;
  std::optional<edition::ActionLogGuard> log_;
};

// The map routes (receiverview_maps.cpp).
toolkit::Value DetailsReceiver(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsReceiverExternal(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DefaultReceiver(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DefaultReceiverNew(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsReceiverNew(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsReceiverInEntity(const edition::BaseController& base, wendle::WebContext& k);

// The supplier-type donut and the tooltips (receiverview_tooltips.cpp).
toolkit::Value DonutReceiver(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsRowTooltip(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value DetailsTooltip(const edition::BaseController& base, wendle::WebContext& k, bool external);

// The argument record of GetDonutLegal: the receiving country and legal
// entities select; the supplier country and types are taken and not used.
struct Testtt {
  std::string ReceivingCountry, SupplierCountry;
  std::vector<toolkit::Value> Suppliertype, LegalEntity;
};
// The stored supplier-type counts ("SupplierTypeReceiver") of a receiving
// country (when given) and of its legal entities (when any), whole, in the
// store's order; a failed read answers what was read (none without a cursor).
// No route calls it.
toolkit::List GetDonutLegal(const edition::BaseController& base, const std::string& receivingCountry,
                            const std::string& supplierCountry, const std::vector<toolkit::Value>& suppliertype,
                            const std::vector<toolkit::Value>& legalEntity);

// The summaries and their pop-ups (receiverview_summary.cpp).
toolkit::Value SummaryReceiverIntraGroup(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value SummaryReceiverNew(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value ExternalSummaryReceiver(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value PopUpEntity(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value PopUpDonut(const edition::BaseController& base, wendle::WebContext& k);

// The earlier summaries (receiverview_older.cpp): the older external
// summary of the receiving side and the fixed sample.
toolkit::Value ExternalSummaryReceiverOld(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value SampleSummary(const edition::BaseController& base, wendle::WebContext& k);
// The older in-entity summary over "SummaryInEntityIntra" and the raw records.
toolkit::Value SummaryReceiverNewOld(const edition::BaseController& base, wendle::WebContext& k);
// The older intra-group summary of the receiving or the supplying side.
toolkit::Value SummaryIntraGroupOld(const edition::BaseController& base, wendle::WebContext& k, bool supplier);
// Rebuilds the menu's ("inentity" or "intragroup") documents of
// "SummaryInEntityIntra"; "oke", or a failure record.
toolkit::Value GenerateSummaryEntityIntra(const edition::BaseController& base, wendle::WebContext& k,
                                          const char* menu);
// The distinct receiving country, legal entity and function of every raw record.
std::vector<toolkit::M> GetTeamFunctionRaw(const edition::BaseController& base);

// A route that writes answers POST only.
inline wendle::ControllerRoute Writing(wendle::ControllerRoute r) {
  r.ChangesData = true;
  return r;
}

// The FTE tab's summaries (receiverview_fte.cpp).
toolkit::Value SummaryFTE(const edition::BaseController& base, wendle::WebContext& k);
toolkit::Value SummaryFTEDefault(const edition::BaseController& base, wendle::WebContext& k);
// The FTE pop-up donut per team function: of a country, or of its legal entities.
toolkit::Value PopUpFTEDonut(const edition::BaseController& base, wendle::WebContext& k, bool perLegalEntity);

// The conditions of one query, each added as a one-element And of its
// own (all must hold); a list adds its "$in" only when it holds a value.
struct Conditions {
  std::vector<holdra::Filter> list;
  void Add(holdra::Filter f);
  void In(const std::string& field, const std::vector<toolkit::Value>& values);
  // None of the placeholder countries.
  void NotPlaceholder(const std::string& field);
  // Equal to the country when given, else none of the placeholder countries.
  void Country(const std::string& field, const std::string& country);
};
// The placeholder countries' names.
std::vector<toolkit::Value> PlaceholderNames();
// y of a rows in percent, divided first and not rounded; 0 unless both are above 0.
double PartOf(std::int64_t y, std::int64_t a);

// Removes repeated texts, keeping the first of each where it stands.
void DistinctArray(std::vector<std::string>& list);

}  // namespace ed2016::receiverview

#define ED2016_RV_ROUTE(name, body, ...)                                          \
  WENDLE_ROUTE_AS(name, [](Self& c, ::wendle::WebContext& k) -> ::toolkit::Value { \
    return ::ed2016::receiverview::body(*c.base, k __VA_OPT__(, ) __VA_ARGS__);    \
  })
#define ED2016_RV_LIST(name) ED2016_RV_ROUTE(name, ListRoute, name)

namespace ed2016 {

struct ReceiverViewController : Controller {
  using Controller::Controller;

  WENDLE_CONTROLLER(ReceiverViewController, ED2016_RV_ROUTE("Default", Page),
                    ED2016_RV_LIST("GetReceiverCountry"), ED2016_RV_LIST("GetLegalEntityReceiverIntra"),
                    ED2016_RV_LIST("GetLegalEntityReceiver"), ED2016_RV_LIST("GetLegalEntityReceiverInEntity"),
                    ED2016_RV_LIST("GetLegalEntityReceiverExternal"), ED2016_RV_LIST("GetCategoryInEntity"),
                    ED2016_RV_LIST("GetCategoryIntra"), ED2016_RV_LIST("GetCategoryExternal"),
                    ED2016_RV_LIST("GetParentProcessIntra"), ED2016_RV_LIST("GetReceiverFTE"),
                    ED2016_RV_LIST("GetLegalEntityFTE"), ED2016_RV_LIST("GetTeamFunctionName"),
                    ED2016_RV_ROUTE("GetDetailsReceiver", DetailsReceiver),
                    ED2016_RV_ROUTE("GetDetailsReceiverExternal", DetailsReceiverExternal),
                    ED2016_RV_ROUTE("GetDefaultReceiver", DefaultReceiver),
                    ED2016_RV_ROUTE("GetDefaultReceiverNew", DefaultReceiverNew),
                    ED2016_RV_ROUTE("GetDetailsReceiverNew", DetailsReceiverNew),
                    ED2016_RV_ROUTE("GetDetailsReceiverInEntity", DetailsReceiverInEntity),
                    ED2016_RV_ROUTE("GetDonutReceiver", DonutReceiver),
                    ED2016_RV_ROUTE("GetDetailsRowTooltip", DetailsRowTooltip),
                    ED2016_RV_ROUTE("GetDetailsTooltip", DetailsTooltip, false),
                    ED2016_RV_ROUTE("GetDetailsTooltipExternal", DetailsTooltip, true),
                    ED2016_RV_ROUTE("SummaryFTEResource", SummaryFTE),
                    ED2016_RV_ROUTE("SummaryFTEResourceDefault", SummaryFTEDefault),
                    ED2016_RV_ROUTE("GetPupUpFTEDonut", PopUpFTEDonut, false),
                    ED2016_RV_ROUTE("GetPupUpFTEDonutLegal", PopUpFTEDonut, true),
                    ED2016_RV_ROUTE("SummaryReceiverIntraGroup", SummaryReceiverIntraGroup),
                    ED2016_RV_ROUTE("SummaryReceiverNew", SummaryReceiverNew),
                    ED2016_RV_ROUTE("ExternalSummaryReceiver", ExternalSummaryReceiver),
                    ED2016_RV_ROUTE("GetPopUpEntity", PopUpEntity), ED2016_RV_ROUTE("GetPopUpDonut", PopUpDonut),
                    EDITION_ROUTE("ExternalSummarySupplier", edition::routes::ExternalSummarySupplier),
                    ED2016_RV_ROUTE("ExternalSummaryReceiverOLD", ExternalSummaryReceiverOld),
                    ED2016_RV_ROUTE("ContohMbaVentra", SampleSummary),
                    ED2016_RV_ROUTE("SummaryReceiverNewOLD", SummaryReceiverNewOld),
                    ED2016_RV_ROUTE("SummaryReceiverIntraGroupOLD", SummaryIntraGroupOld, false),
                    ED2016_RV_ROUTE("SummarySupplierIntraGroupOLD", SummaryIntraGroupOld, true),
                    receiverview::Writing(ED2016_RV_ROUTE("GenerateSummaryEntityIntra", GenerateSummaryEntityIntra,
                                                          "inentity")),
                    receiverview::Writing(ED2016_RV_ROUTE("GenerateSummaryEntityIntraTwo",
                                                          GenerateSummaryEntityIntra, "intragroup")))
};

}  // namespace ed2016
