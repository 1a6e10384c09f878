/*
 * Answers the default country map with one point per country that carries its count of distinct
 * processes, and tallies distinct values for bubble maps. MapCountsReadOf turns a request into a
 * collection, pipeline stages and a key text; both DefaultMap and KeepDefaultMapCounts go through
 * it, so counts kept ahead of time match what a request looks for. ProcessCounts folds the rows in
 * both paths and fixes the shape of the kept list. KindTally stands apart: rows are fed to Add
 * first, then Properties gives the numbers of one country and Box those of the whole map.
 */
#include "live/controllers/viewmaps.h"

#include <algorithm>
#include <utility>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/partskey.h"
#include "edition/routes/prepared.h"
#include "holdra/filter.h"
#include "live/helper/places.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live::viewmaps {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// An empty list leaves the field unfiltered; an "in" condition over no values would match no row
// at all.
void InIfAny(M& cond, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(field, a::InCondition(list));
}

Value ExternalTypes() { return a::InCondition({Value("FMI_TPS"), Value("TPS")}); }

// The default map's rows ({_id: {country, parentprocessname}}) folded to
// [country, count of distinct processes] per country, in the order the
// countries first come (byte order when sorted).
List ProcessCounts(const List& rows, const std::string& country, bool byteSorted) {
  // The map alone would lose the order in which countries come, so that is kept here. Rows (US,
  // A), (FR, B), (US, A), (US, C) give [US, 2], [FR, 1], or [FR, 1], [US, 2] when sorted.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::string>> parents;
  std::set<std::string> seen;
  for (const Value& v : rows.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    const std::string c = id.GetString(country);
    const std::string p = id.GetString("parentprocessname");
    auto it = parents.find(c);
    if (it == parents.end()) {
      order.push_back(c);
      it = parents.emplace(c, std::vector<std::string>{}).first;
    }
    // Once per country and process, the two kept apart in the key.
    const std::string key = edition::PartsKey({c, p});
    if (seen.insert(key).second) it->second.push_back(p);
  }
  // Plain string comparison: upper-case letters come before lower-case ones, whatever the
  // language.
  if (byteSorted) std::sort(order.begin(), order.end());
  List out = List::Make();
  for (const std::string& c : order) {
    out.push_back(Value(List{Value(c), Value(static_cast<std::int64_t>(parents[c].size()))}));
  }
  return out;
}

// The default map's read: the collection, the stages and what its counts
// are kept under.
struct MapCountsRead {
  std::string collection = "TooltipMap";
  List stages;
  std::string what;
};

MapCountsRead MapCountsReadOf(const Request& req, const DefaultMapKnobs& knobs) {
  MapCountsRead out;
  // The kind: "TPS" the outside suppliers, "FMI" the FMI rows, any other
  // text a supplier type of its own.
  const std::string flag = req.Text("Flag");
  const std::string type = req.Text("Suppliertype");
  M match = M::Make();
  if (flag == "TPS") {
    match.Set("suppliertype", type.empty() ? ExternalTypes() : Value(type));
  } else if (flag == "FMI") {
    out.collection = "TooltipMapFMI";
    match.Set("suppliertype", Value(type));
    match.Set("FMI_Access_Type", a::InCondition({Value("Direct"), Value("Third Party")}));
    // Classification narrows the FMI map only; for the other kinds the list is ignored.
    InIfAny(match, "classification", req.List("Classification"));
  } else {
    // Here the flag itself is the supplier type, and the Suppliertype value is not used.
    match.Set("suppliertype", Value(flag));
  }
  InIfAny(match, "categoryname_", req.List("Business"));
  InIfAny(match, knobs.side.entity, req.List("LegalEntity"));
  InIfAny(match, "parentprocessname", req.List("Parentprocessname"));
  InIfAny(match, "suppliername", req.List("Suppliername"));
  InIfAny(match, "FMI_CATEGORY_NAME", req.List("Fmitype"));
  InIfAny(match, "processname", req.List("Processname"));
  InIfAny(match, "productfunction", req.List("Productfunction"));
  const std::string country = knobs.side.country;
  // Filtering comes before grouping, so the group stage leaves one row for each country and
  // process that passed the filters.
  out.stages = a::Stages(
      {a::Stage("$match", Value(match)),
       a::Stage("$group", Value(M{{"_id", Value(M{{country, Value("$" + country)},
                                                  {"parentprocessname", Value("$parentprocessname")}})}}))});
  if (knobs.countSortStage) out.stages.push_back(Value(a::Stage("$sort", Value(M{{"Count", Value(-1)}}))));
  // Sorted and unsorted lists can come from the same stages, so the order has to be part of the
  // key text. Otherwise one view could be given the other's order.
  out.what = std::string("default map counts ") + country + (knobs.byteSorted ? " sorted" : "");
  return out;
}

}  // namespace

// ---- the default map ----

Value LocationFailure(a::Frame& f, const toolkit::Error& err) {
  // Ends the answer as a failure without any features.
  f.Fail("115. " + err.Text());
  return f.Done(Value());
}

Value DefaultMap(const edition::BaseController& base, wendle::WebContext& k, const DefaultMapKnobs& knobs) {
  a::FramePolicy policy = a::AnalysisPolicy(knobs.label);
  if (knobs.failureEnvelope) policy.noCursor = a::NoCursorAnswer::Envelope;
  a::Frame f(base, k, policy);
  if (!f) return {};
  const Request req =
      DecodeNamed(k, {"Flag", "Suppliertype"},
             {"Business", "LegalEntity", "Parentprocessname", "Suppliername", "Fmitype", "Classification",
              "Processname", "Productfunction"});
  // Whether a decoding error is recorded depends on the view, but a refused request ends here for
  // all of them.
  if (knobs.decodeRecorded) f.Decode(req.err);
  if (req.refused) return f.RefusedAnswer();

  const CountryLocations loc = GetLocation(base.Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return LocationFailure(f, loc.err);
  const std::string country = knobs.side.country;
  const MapCountsRead read = MapCountsReadOf(req, knobs);
  const std::string& collection = read.collection;
  // Each country's count of distinct processes, in the answer's order, as
  // folded before from the same records (kept.h); folded now otherwise.
  const a::KeptRead kept =
      a::KeptFor(base.Ctx.Connection.get(), collection, a::KeptKey(read.what, Value(read.stages)));
  List counts = List::Make();
  // A kept value that is not a list counts as not found and is read anew. On a hit the pipeline is
  // not run.
  if (Value found; !a::KeptAnswers::Shared().Find(kept, found) || !found.AsList()) {
    a::Rows rows = a::Pipe(base, collection, read.stages);
    // The receiver view answers what was read; the supplier view its envelope.
    if (f.Read(rows)) {
      if (knobs.failureEnvelope) return f.NoCursor(Value());
    } else if (rows.err && knobs.failureEnvelope) {
      return Value(f.ri);
    }
    counts = ProcessCounts(rows.rows, country, knobs.byteSorted);
    // Counts from a read that failed may be partial, so they are answered at most once and not
    // kept for later requests.
    if (rows) a::KeptAnswers::Shared().Keep(kept, Value(counts));
  } else {
    counts = *found.AsList();
  }
  List features = List::Make();
  for (const Value& v : counts.items()) {
    // Both dereferences rely on the pair that ProcessCounts builds: the country as text, then its
    // count. A change to that shape has to be made here as well.
    const toolkit::List& pair = *v.AsList();
    const std::string c = *pair.at(0).AsString();
    // Longitude goes before latitude.
    features.push_back(Value(PointFeature(M{{"SecondaryID", Value(c)}, {"count", pair.at(1)}},
                                          loc.Longitude(c), loc.Latitude(c))));
  }
  return f.Done(Value(FeatureCollection(features)));
}

// Only the flag and the supplier type are set, so the counts kept are those of the map without
// list filters. The knobs must equal those of the view, as they shape both the stages and the key
// text.
bool KeepDefaultMapCounts(holdra::IConnection* conn, const DefaultMapKnobs& knobs, std::string_view flag,
                          std::string_view type) {
  Request req;
  req.values["Flag"] = Value(std::string(flag));
  req.values["Suppliertype"] = Value(std::string(type));
  const MapCountsRead read = MapCountsReadOf(req, knobs);
  const std::string country = knobs.side.country;
  const bool sorted = knobs.byteSorted;
  return edition::routes::KeepAnswerOfRows(conn, read.collection, read.stages, read.what,
                                           [&country, sorted](const List& rows) {
                                             // The country is captured by reference, so the fold
                                             // has to run within this call.
                                             return Value(ProcessCounts(rows, country, sorted));
                                           });
}

// ---- bubble-map tallies ----

KindTally::KindTally(std::string countryField, std::vector<TallyCount> counts)
    : countryField_(std::move(countryField)),
      counts_(std::move(counts)),
      box_(counts_.size()),
      met_(counts_.size()) {}

// Each row is offered to every configured count. Rows (US, x), (US, x), (FR, x) give 1 for US and
// 1 for FR; the box number is 1, or 2 when boxByCountry is set.
void KindTally::Add(const M& row) {
  const std::string c = row.GetString(countryField_);
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    const TallyCount& t = counts_[i];
    const std::string v = row.GetString(t.field);
    if (t.skipEmpty && v.empty()) continue;
    // An empty boxField means that the box counts the same value as the countries do.
    const std::string boxValue = *t.boxField ? row.GetString(t.boxField) : v;
    // Done before the check below, because a repeated country and value may still bring a new box
    // value.
    box_[i].insert(t.boxByCountry ? edition::PartsKey({c, boxValue}) : boxValue);
    if (met_[i].insert(edition::PartsKey({c, v})).second) {
      auto& n = perCountry_[c];
      // Sized on a country's first counted value, so every entry holds one number per configured
      // count.
      if (n.empty()) n.assign(counts_.size(), 0);
      ++n[i];
    }
  }
}

void KindTally::Properties(M& props, const std::string& country) const {
  auto it = perCountry_.find(country);
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    // A country without a counted row still gets each property, as 0.
    props.Set(counts_[i].property, Value(it == perCountry_.end() ? std::int64_t{0} : it->second[i]));
  }
}

// The size of each set, not the sum over countries: a value met in two countries counts once
// unless boxByCountry is set.
void KindTally::Box(M& box) const {
  for (std::size_t i = 0; i < counts_.size(); ++i) {
    box.Set(counts_[i].property, Value(static_cast<std::int64_t>(box_[i].size())));
  }
}

// ---- line colours ----

}  // namespace live::viewmaps
