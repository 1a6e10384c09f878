// What the receiver view and the supplier view share: the default map of
// countries (one bubble per country, sized by its distinct parent
// processes), the supply-kind donut over the raw records, the per-country
// tallies of the bubble maps, the line-colour walk, and the decoding of
// their request records. Each view looks from one side of a service; the
// `Side` says which fields that side reads.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "edition/analysis/lookup.h"
#include "edition/base/base.h"
#include "edition/helper/places.h"
#include "edition/routes/supplierview.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}
namespace holdra {
class IConnection;
}
namespace edition::analysis {
class Frame;
}

namespace live::viewmaps {

// The side a view looks from (edition/routes/supplierview.h).
using Side = ::edition::routes::ViewSide;
using ::edition::routes::kReceiverSide;
using ::edition::routes::kSupplierSide;

// ---- request records ----

// A request decoded by field name (edition/analysis/lookup.h).
using Request = ::edition::analysis::NamedRequest;
using ::edition::analysis::DecodeNamed;

// ---- the maps' country table ----

// The answer of a map whose country table could not be read whole: that
// failure through the route's frame (its bubbles would stand at 0, 0).
toolkit::Value LocationFailure(::edition::analysis::Frame& f, const toolkit::Error& err);

// ---- the default map ----

// What differs between the two views' default maps.
struct DefaultMapKnobs {
  std::string_view label;  // the envelope's first message
  Side side;
  // Countries in byte order of their names; otherwise in the order they
  // first appear in the rows.
  bool byteSorted = false;
  // A {"$sort": {"Count": -1}} stage follows the grouping.
  bool countSortStage = false;
  // No cursor or a failed read answers the envelope (else the collection
  // of the rows read, the failure kept for the action record).
  bool failureEnvelope = false;
  // A body that fails to decode is recorded as the route's failure.
  bool decodeRecorded = false;
};

// The default map: per country of the side, the number of distinct parent
// processes under the kind ("Flag": "TPS", "FMI" or a supplier type) and the
// filters, as a feature collection.
toolkit::Value DefaultMap(const edition::BaseController& base, wendle::WebContext& k,
                          const DefaultMapKnobs& knobs);
// Reads and keeps, unless kept already, the per-country counts DefaultMap
// folds for a body of only this flag and supplier type, where the route
// finds them: for after a run has published the records. Whether it read
// and kept them.
bool KeepDefaultMapCounts(holdra::IConnection* conn, const DefaultMapKnobs& knobs, std::string_view flag,
                          std::string_view type);

// ---- the supply-kind donut (edition/routes/supplierview.h) ----

using ::edition::routes::KindDonut;

// ---- bubble-map tallies ----

// One count of a bubble map: a property of the feature and of the box,
// fed by a field of the tooltip rows.
struct TallyCount {
  const char* property;
  const char* field;
  // The box counts distinct values of this field ("" : the same field).
  const char* boxField = "";
  // The box keys are the row's country and the value (kept apart).
  bool boxByCountry = false;
  // An empty value counts nowhere.
  bool skipEmpty = false;
};

// Distinct keys per country: a key (the country and the value, kept apart)
// is recorded under the country of the first row that carries it, so it
// counts under one country only; the box counts distinct box keys over all
// rows.
class KindTally {
 public:
  KindTally(std::string countryField, std::vector<TallyCount> counts);
  void Add(const toolkit::M& row);
  // Sets each count's property for the country (0 when none).
  void Properties(toolkit::M& props, const std::string& country) const;
  void Box(toolkit::M& box) const;

 private:
  std::string countryField_;
  std::vector<TallyCount> counts_;
  std::vector<std::set<std::string>> box_;
  std::vector<std::set<std::string>> met_;
  std::map<std::string, std::vector<std::int64_t>> perCountry_;
};

// ---- line colours (edition/helper/places.h) ----

using ::edition::helper::ColorWalk;
using ::edition::helper::LineColors;

}  // namespace live::viewmaps
