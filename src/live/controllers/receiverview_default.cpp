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

namespace {

const viewmaps::DefaultMapKnobs kReceiverMapKnobs{.label = "GetDefaultReceiver",
                                                  .side = viewmaps::kReceiverSide,
                                                  .byteSorted = true,
                                                  .countSortStage = false,
                                                  .failureEnvelope = false,
                                                  .decodeRecorded = true};

}  // namespace

Value DefaultReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  return viewmaps::DefaultMap(base, k, kReceiverMapKnobs);
}

bool KeepDefaultReceiverMap(holdra::IConnection* conn) {
  // The page opens on the intra-group kind with no supplier type.
  return viewmaps::KeepDefaultMapCounts(conn, kReceiverMapKnobs, "IGS", "");
}

Value DefaultReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get default receiver new"));
  if (!f) return {};
  const viewmaps::Request req = viewmaps::DecodeNamed(k, {}, {"Business", "LegalEntity"});
  f.Decode(req.err);
  if (req.refused) return f.RefusedAnswer();
  const CountryLocations loc = GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return viewmaps::LocationFailure(f, loc.err);
  a::Rows rows = a::Pipe(base, "FTEResource",
                         edition::helper::FteCountryStages(req.List("Business"), req.List("LegalEntity")));
  f.Read(rows);  // the features of the rows read, the failure in the action record
  // Whole sums exactly; others to six places, as the toolkit reads them.
  return f.Done(Value(edition::helper::FteCountryMap(rows.rows, loc, true)));
}

}  // namespace live::receiverview
