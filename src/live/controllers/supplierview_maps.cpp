// The supplier view's maps: the bubbles of the receiving countries of the
// chosen supplying country (intra-group, FMI and external kinds), each with
// the counts of its tooltip rows and a box of totals; the default map of the
// supplying countries; the tooltip and colour reads behind them.
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "live/controllers/supplierview.h"
#include "live/controllers/viewmaps.h"
#include "live/helper/places.h"

namespace live {

namespace a = edition::analysis;
using edition::routes::GroupedRows;
using receiverview::Landing;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kFmiColor = "#2F9620";

void InIfAny(M& cond, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(field, a::InCondition(list));
}
Value MapsFmiAccess() { return a::InCondition({Value("Direct"), Value("Third Party")}); }
Value ExternalTypes() { return a::InCondition({Value("FMI_TPS"), Value("TPS")}); }

// The selected supplying country of the intra-group and external tooltips:
// itself, or any but the placeholders when none is chosen.
Value SupplyingCountry(const Landing& f) {
  return f.ReceivingCountry.empty() ? live::NotPlaceholder() : Value(f.ReceivingCountry);
}

// A sum as stored: whole numbers converted exactly, others as they are.
double MapsNumber(const M& row, const char* key) {
  const Value v = row.Get(key);
  if (v.IsInteger()) return static_cast<double>(row.GetInt(key));
  if (const double* d = v.AsDouble()) return *d;
  return row.GetFloat64(key);
}

}  // namespace

namespace {

// The intra-group and external tooltip match: no placeholder receiving
// country, the supplier type, the legal-entity list on its field, the
// supplying country and the other lists.
M SideTooltipMatch(const Landing& f, Value type, const char* entityField) {
  M m{{"receivercountry", live::NotPlaceholder()}, {"suppliertype", std::move(type)}};
  InIfAny(m, entityField, f.LegalEntity);
  m.Set("suppliercountry", SupplyingCountry(f));
  InIfAny(m, "categoryname_", f.Business);
  InIfAny(m, "parentprocessname", f.Parentprocessname);
  InIfAny(m, "processname", f.Processname);
  InIfAny(m, "productfunction", f.Productfunction);
  return m;
}

}  // namespace

a::Rows SupplierViewController::getTooltipMapSupplier(const Landing& f) const {
  return GroupedRows(*base, "TooltipMap",
                           SideTooltipMatch(f, Value("IGS"), "supplierlegalentity"),
                           {"receiverlegalentity", "receivercountry", "supplierlegalentity", "functionname",
                            "parentprocessname"});
}

a::Rows SupplierViewController::getTooltipMapSupplierFMI(const Landing& f) const {
  M m{{"suppliertype", Value(f.Suppliertype)}, {"FMI_Access_Type", MapsFmiAccess()}};
  InIfAny(m, "supplierlegalentity", f.LegalEntity);
  if (!f.ReceivingCountry.empty()) m.Set("suppliercountry", Value(f.ReceivingCountry));
  InIfAny(m, "classification", f.Classification);
  InIfAny(m, "categoryname_", f.Business);
  InIfAny(m, "parentprocessname", f.Parentprocessname);
  InIfAny(m, "suppliername", f.Suppliername);
  InIfAny(m, "FMI_CATEGORY_NAME", f.Fmitype);
  return GroupedRows(*base, "TooltipMapFMI", m,
                           {"receiverlegalentity", "receivercountry", "supplierlegalentity", "functionname",
                            "parentprocessname", "suppliername", "vendorname"});
}

a::Rows SupplierViewController::getTooltipMapSupplierExternal(const Landing& f) const {
  return GroupedRows(*base, "TooltipMap",
                           SideTooltipMatch(f, f.Suppliertype.empty() ? ExternalTypes() : Value(f.Suppliertype),
                                            "legalcontractsignatory"),
                           {"receiverlegalentity", "receivercountry", "legalcontractsignatory", "suppliername",
                            "parentprocessname"});
}

a::Rows SupplierViewController::getLineColor() const { return a::Find(*base, "LineColor"); }

// ---- bubble maps ----

Value SupplierViewController::GetDetailsSupplier(wendle::WebContext& k) { return Details(k, MapKind::Intra); }
Value SupplierViewController::GetDetailsSupplierFMI(wendle::WebContext& k) { return Details(k, MapKind::Fmi); }
Value SupplierViewController::GetDetailsSupplierExternal(wendle::WebContext& k) {
  return Details(k, MapKind::External);
}

Value SupplierViewController::Details(wendle::WebContext& k, MapKind kind) {
  a::FramePolicy policy = a::AnalysisPolicy(kind == MapKind::Intra ? "GetDetailsSupplier"
                                            : kind == MapKind::Fmi ? "GetDetailsSupplierFMI"
                                                                   : "getdetailssupplierexternal");
  policy.noCursor = a::NoCursorAnswer::Envelope;
  a::Frame f(*base, k, policy);
  if (!f) return {};
  Landing req;
  // A body that does not decode is not reported: the fields decoded so far count.
  (void)receiverview::DecodeLanding(k, req);
  if (req.refused) return f.RefusedAnswer();

  // The match of the bubble and colour reads.
  M match{{"suppliercountry", Value(req.ReceivingCountry)}};
  switch (kind) {
    case MapKind::Intra:
      match.Set("suppliertype", Value("IGS"));
      break;
    case MapKind::Fmi:
      match.Set("suppliertype", Value(req.Suppliertype));
      match.Set("FMI_Access_Type", MapsFmiAccess());
      break;
    case MapKind::External:
      match.Set("suppliertype", req.Suppliertype.empty() ? ExternalTypes() : Value(req.Suppliertype));
      break;
  }
  InIfAny(match, kind == MapKind::External ? "legalcontractsignatory" : "supplierlegalentity", req.LegalEntity);
  InIfAny(match, "categoryname_", req.Business);
  InIfAny(match, "parentprocessname", req.Parentprocessname);
  if (kind == MapKind::Fmi) {
    InIfAny(match, "classification", req.Classification);
    InIfAny(match, "suppliername", req.Suppliername);
    InIfAny(match, "FMI_CATEGORY_NAME", req.Fmitype);
  } else {
    InIfAny(match, "processname", req.Processname);
    InIfAny(match, "productfunction", req.Productfunction);
  }

  const CountryLocations loc = GetLocation(base->Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (loc.err) return viewmaps::LocationFailure(f, loc.err);
  // A failed read of the colours or the tooltip rows is the map's failure:
  // a map coloured or counted from part of them would show as whole.
  a::Rows colorRows;
  if (kind == MapKind::Intra) {
    colorRows = getLineColor();
    if (f.Read(colorRows)) return f.NoCursor(Value());
    if (colorRows.err) return Value(f.ri);
  }
  const viewmaps::LineColors colors = viewmaps::LineColors::From(colorRows.rows);

  // The tooltip counts per receiving country and over all rows.
  using viewmaps::TallyCount;
  std::vector<TallyCount> counts;
  a::Rows tips;
  switch (kind) {
    case MapKind::Intra:
      counts = {{"SupplierName", "receiverlegalentity", "", true},
                {"FunctionName", "functionname"},
                {"LevelOne", "parentprocessname"}};
      tips = getTooltipMapSupplier(req);
      break;
    case MapKind::Fmi:
      counts = {{"SupplierName", "receiverlegalentity", "", true},
                {"FunctionName", "functionname"},
                {"LevelOne", "parentprocessname"},
                {"FMI", "suppliername"},
                {"Vendor", "vendorname", "", false, true}};
      tips = getTooltipMapSupplierFMI(req);
      break;
    case MapKind::External:
      counts = {{"Suppliers", "legalcontractsignatory", "receiverlegalentity", true},
                {"Vendors", "suppliername"},
                {"LevelOne", "parentprocessname"}};
      tips = getTooltipMapSupplierExternal(req);
      break;
  }
  if (f.Read(tips)) return f.NoCursor(Value());
  if (tips.err) return Value(f.ri);
  viewmaps::KindTally tally("receivercountry", counts);
  for (const Value& v : tips.rows.items()) tally.Add(v.ToMap().Get("_id").ToMap());

  const char* collection = kind == MapKind::Fmi ? "TooltipMapFMI" : "TooltipMap";
  a::Rows sizes = a::Pipe(
      *base, collection,
      a::Stages({a::Stage("$match", Value(match)),
                 a::Stage("$group", Value(M{{"_id", Value("$receivercountry")},
                                            {"Count", Value(M{{"$sum", Value("$fte")}})}})),
                 a::Stage("$sort", Value(M{{"Count", Value(-1)}}))}));
  if (f.Read(sizes)) return f.NoCursor(Value());
  if (sizes.err) return Value(f.ri);

  // The colour walk of the intra-group kind, per supplying and receiving
  // country, over the groups in key order so that it is repeatable.
  viewmaps::ColorWalk walk(colors);
  if (kind == MapKind::Intra) {
    a::Rows groups = a::Pipe(
        *base, "TooltipMap",
        a::Stages({a::Stage("$match", Value(match)),
                   a::Stage("$group", Value(M{{"_id", Value(M{{"suppliercountry", Value("$suppliercountry")},
                                                              {"supplierlegalentity", Value("$supplierlegalentity")},
                                                              {"receivercountry", Value("$receivercountry")}})}})),
                   a::Stage("$sort", Value(M{{"_id", Value(1)}}))}));
    if (f.Read(groups)) return f.NoCursor(Value());
    if (groups.err) return Value(f.ri);
    for (const Value& v : groups.rows.items()) {
      const M id = v.ToMap().Get("_id").ToMap();
      const std::string sc = id.GetString("suppliercountry");
      walk.Add(sc + id.GetString("receivercountry"), sc, id.GetString("supplierlegalentity"));
    }
  }

  toolkit::List features = toolkit::List::Make();
  double total = 0;
  for (const Value& v : sizes.rows.items()) {
    const M row = v.ToMap();
    const std::string c = row.GetString("_id");
    const double size = MapsNumber(row, "Count");
    total += size;
    M props{{"SecondaryID", Value(c)}, {"count", Value(size)}};
    tally.Properties(props, c);
    if (kind == MapKind::Intra) props.Set("Color", Value(walk.Color(req.ReceivingCountry + c)));
    if (kind == MapKind::Fmi) props.Set("Color", Value(kFmiColor));
    features.push_back(Value(PointFeature(props, loc.Longitude(c), loc.Latitude(c))));
  }
  M box{{"SupplierCountry", Value(static_cast<std::int64_t>(features.size()))},
        {"Longitude", Value(loc.Longitude(req.ReceivingCountry))},
        {"Latitude", Value(loc.Latitude(req.ReceivingCountry))},
        {"FTE", Value(total)}};
  tally.Box(box);
  if (kind == MapKind::Intra) box.Set("Color", Value(walk.Color(req.ReceivingCountry)));
  if (kind == MapKind::Fmi) box.Set("Color", Value(kFmiColor));
  return f.Done(Value(M{{"BubbleSupplier", Value(FeatureCollection(features, Value(total)))},
                        {"BoxInfo", Value(box)}}));
}

// ---- default map ----

Value SupplierViewController::GetDefaultSupplier(wendle::WebContext& k) {
  static const viewmaps::DefaultMapKnobs knobs{.label = "get template name",
                                               .side = viewmaps::kSupplierSide,
                                               .byteSorted = false,
                                               .countSortStage = true,
                                               .failureEnvelope = true,
                                               .decodeRecorded = false};
  return viewmaps::DefaultMap(*base, k, knobs);
}

}  // namespace live
