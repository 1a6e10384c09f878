// The receiver view's default maps, shown before a receiving country is
// chosen: the distinct parent processes per receiving country (the view's
// side of the default map both views share), and the FTE per country of the
// FTE resource rows.
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "holdra/filter.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/viewmaps.h"
#include "live/helper/places.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

Value DefaultReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  static const viewmaps::DefaultMapKnobs knobs{.label = "GetDefaultReceiver",
                                               .side = viewmaps::kReceiverSide,
                                               .byteSorted = true,
                                               .countSortStage = false,
                                               .failureEnvelope = false,
                                               .decodeRecorded = true};
  return viewmaps::DefaultMap(base, k, knobs);
}

Value DefaultReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get default receiver new"));
  if (!f) return {};
  const viewmaps::Request req = viewmaps::DecodeNamed(k, {}, {"Business", "LegalEntity"});
  f.Decode(req.err);
  M match = M::Make();
  if (!req.List("Business").empty()) match.Set("teamfunctionname", a::InCondition(req.List("Business")));
  if (!req.List("LegalEntity").empty()) match.Set("legalentity", a::InCondition(req.List("LegalEntity")));
  const CountryLocations loc = GetLocation(base.Ctx.Connection);
  a::Rows rows = a::Pipe(
      base, "FTEResource",
      a::Stages({a::Stage("$match", Value(match)),
                 a::Stage("$group", Value(M{{"_id", Value("$country")}, {"Count", Value(M{{"$sum", Value("$fte")}})}})),
                 a::Stage("$sort", Value(M{{"Count", Value(-1)}}))}));
  f.Read(rows);  // the features of the rows read, the failure in the action record
  List features = List::Make();
  double total = 0;
  for (const Value& v : rows.rows.items()) {
    const M row = v.ToMap();
    const std::string c = row.GetString("_id");
    // Whole sums exactly; others to six places, as the toolkit reads them.
    const double n = row.Get("Count").IsInteger() ? static_cast<double>(row.GetInt("Count"))
                                                  : row.GetFloat64("Count");
    total += n;
    features.push_back(Value(PointFeature(M{{"SecondaryID", Value(c)}, {"count", Value(n)}},
                                          loc.Longitude(c), loc.Latitude(c))));
  }
  return f.Done(Value(FeatureCollection(features, Value(total))));
}

}  // namespace live::receiverview
