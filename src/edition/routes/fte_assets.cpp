// FTE charts, the FTE donut and modal, the service-type donuts and the
// asset charts.
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/analysis/providers.h"
#include "edition/routes/charts.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::MatchVariant;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kFteRaw = "RawOCIRTranche";

// Any set other than Analysis gets the copy policy, so a new RouteSet value would fall under it
// without a change here.
a::FramePolicy FtePolicy(RouteSet set, std::string_view label) {
  return set == RouteSet::Analysis ? a::AnalysisPolicy(label) : a::AnalysisCopyPolicy(label);
}

// The copies of FteByCountryLegal, GetAssetsUtilized and ModalAssetsUtilized
// run the chart frame of the provider routes.
a::FramePolicy ChartCopyOr(RouteSet set, std::string_view label) {
  return set == RouteSet::Analysis ? a::AnalysisPolicy(label) : a::ChartCopyPolicy();
}

// Both arguments are field paths and need their leading "$"; without it the database would take
// the text itself as a constant. The rows come out as {"_id": group, "Count": sum}, and SortCount
// and the donut loops rely on the name "Count".
Value SumBy(std::string_view field, std::string_view summed) {
  return Value(M{{"_id", Value(std::string(field))},
                 {"Count", Value(M{{"$sum", Value(std::string(summed))}})}});
}

M SortCount(int dir) { return Stage("$sort", Value(M{{"Count", Value(dir)}})); }

// Copies the first n rows in their order. SIZE_MAX serves as "no cap", since a list does not reach
// that size.
List Head(const List& rows, std::size_t n) {
  List out = List::Make();
  for (const Value& r : rows.items()) {
    if (out.size() == n) break;
    out.push_back(r);
  }
  return out;
}

// ---- request records of their own ----

struct ModalFteRequest {
  NV_ANALYSIS_LISTS;
  std::string Functionname;
  NORVEX_RECORD(ModalFteRequest, "analysis.ModalFteRequest", NV_ANALYSIS_LIST_FIELDS, NV_FIELD(Functionname))
};

struct ModalAssetRequest {
  NV_ANALYSIS_LISTS;
  std::string Flag;
  NORVEX_RECORD(ModalAssetRequest, "analysis.ModalAssetRequest", NV_ANALYSIS_LIST_FIELDS, NV_FIELD(Flag))
};

// The detail route's twelve lists (no Region, no Functiontype) and its code.
struct DetailAssetRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Productfunction, Pfpcritical, Cefcritical,
      Parentprocessname, GPO;
  // Handed to DetailAssetKey, which works out the group key from it.
  std::string Typebar;
  NORVEX_RECORD(DetailAssetRequest, "analysis.DetailAssetRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Productfunction), NV_FIELD(Pfpcritical),
                NV_FIELD(Cefcritical), NV_FIELD(Parentprocessname), NV_FIELD(GPO),
                NV_FIELD(Typebar))
  std::vector<a::ListTerm> Terms() const {
    // The terms hold pointers to this record's lists, so the record has to outlive them. Each pair
    // ties a request list to the stored field it filters; the two names can differ widely, as with
    // GPO.
    return {{&ReceiverCountry, "receivercountry"},   {&ReceiverLegalEntity, "receiverlegalentity"},
            {&SupplierCountry, "suppliercountry"},   {&SupplierLegalEntity, "supplierlegalentity"},
            {&LegalSignatory, "legalcontractsignatory"}, {&Suppliertype, "suppliertype"},
            {&Categoryname, "categoryname_"},        {&Productfunction, "productfunction"},
            {&Pfpcritical, "pfpcritical"},           {&Cefcritical, "cefcritical"},
            {&Parentprocessname, "parentprocessname"}, {&GPO, "Global_Process_Owner"}};
  }
};

// The FTE bars' read: match on the raw records, sum of servicefte per
// group, largest first, at most limit groups when limit is positive.
List FteBarStages(const a::FilterAnalysisWidget& req, std::string (*groupOf)(const a::FilterAnalysisWidget&),
                  std::int64_t limit) {
  // The sort stands before the limit, so the cut keeps the largest groups. The other way round an
  // arbitrary set of groups would be kept and then sorted.
  List stages = Stages({Stage("$match", Value(a::Match(a::Terms(req), MatchVariant::Raw))),
                        Stage("$group", SumBy(groupOf(req), "$servicefte")), SortCount(-1)});
  // MongoDB refuses a $limit of 0, so a limit of 0 has to mean that the stage is left out.
  if (limit > 0) stages.push_back(Value(Stage("$limit", Value(limit))));
  return stages;
}

// The FTE bars, shaped by the route.
template <class Shape>
Value FteBars(const BaseController& base, wendle::WebContext& k, const a::FramePolicy& policy,
              std::string (*groupOf)(const a::FilterAnalysisWidget&), std::int64_t limit,
              Shape shape) {
  // The bar routes share this sequence: open the frame, decode, check the lists, read, shape. They
  // differ in the policy, the group field, the limit and the shaping function, so a change to the
  // order here reaches each of them.
  a::Frame f(base, k, policy);
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  // The stages come from a named function that needs just a request, not the route's context. That
  // lets KeepDefaultDonuts build the same pipeline from an empty request.
  const a::Rows r = f.KeptPipe(base, kFteRaw, FteBarStages(req, groupOf, limit));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(shape(req, r.rows)));
}

// Without a chosen category the bars stand for categories; once one is chosen they go a level
// deeper to product functions. ServiceFte tests the same list to decide on merging, so the two
// conditions must stay alike.
std::string CategoryOrProduct(const a::FilterAnalysisWidget& r) {
  return r.Categoryname.empty() ? "$categoryname_" : "$productfunction";
}
std::string SupplierCountryField(const a::FilterAnalysisWidget&) { return "$suppliercountry"; }
// Exactly one chosen entity would leave a single bar, so its functions are shown instead. With
// none or several chosen, the bars compare the entities.
std::string LegalOrFunction(const a::FilterAnalysisWidget& r) {
  return r.SupplierLegalEntity.size() == 1 ? "$functionname" : "$supplierlegalentity";
}

}  // namespace

// ---- FTE charts ----

Value ServiceFte(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  // The cap of 10 is handed to the merging step and the pipeline gets limit 0. A limit in the
  // pipeline would cut product functions before they are merged, and a family could lose part of
  // its sum.
  const std::size_t cap = set == RouteSet::Widget ? 10 : SIZE_MAX;
  return FteBars(base, k, FtePolicy(set, "get service fte"), CategoryOrProduct, 0,
                 [cap](const a::FilterAnalysisWidget& req, const List& rows) {
                   // Product functions of one family ("AB - x", "AB - y") merge
                   // under "AB", standing where the first of them stood.
                   return a::MergeFteRows(rows, !req.Categoryname.empty(), cap);
                 });
}

Value FteByCountry(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  // The cap is applied to the rows already read, so both sets send the same pipeline and differ
  // just in how many rows they answer.
  const std::size_t cap = set == RouteSet::Widget ? 10 : SIZE_MAX;
  return FteBars(base, k, FtePolicy(set, "get template fte by country"), SupplierCountryField, 0,
                 [cap](const a::FilterAnalysisWidget&, const List& rows) { return Head(rows, cap); });
}

Value FteByCountryLegal(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  // Here the limit of 10 sits in the pipeline and holds for every set, as the rows are answered
  // without merging or further cutting.
  return FteBars(base, k, ChartCopyOr(set, "FteByCountryLegal"), LegalOrFunction, 10,
                 [](const a::FilterAnalysisWidget&, const List& rows) { return rows; });
}

namespace {

// The FTE donut's read (both sets).
List DonutFteStages(const a::FilterAnalysisWidget& req) {
  // The records of this collection are themselves grouped, with their fields under "_id"; hence
  // the Grouped match and the "$_id." paths.
  return Stages({Stage("$match", Value(a::Match(a::Terms(req), MatchVariant::Grouped))),
                 Stage("$group", SumBy("$_id.suppliertype", "$_id.servicefte")), SortCount(-1)});
}

// The assets' read (both sets).
List AssetsStages(const a::FilterAnalysisWidget& req) {
  // A group without an accumulator yields each distinct combination of the five fields once.
  // Repeated combinations are thus gone before the route counts assets.
  return Stages({Stage("$match", Value(a::Match(a::Terms(req), MatchVariant::Grouped))),
                 Stage("$group",
                       Value(M{{"_id", a::FieldsKey({"buildingid", "systemshublocation", "supplierid",
                                                     "systemexternalyn", "suppliertype"},
                                                    "$_id.")}}))});
}

}  // namespace

Value GetDonutServicesFte(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, FtePolicy(set, "get donut services fte"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const a::Rows r = f.KeptPipe(base, "_donut_servicefte", DonutFteStages(req));
  if (f.Read(r)) return f.NoCursor({});
  // The slices keep the order of the pipeline, largest first. Count is read as a floating number
  // because FTE values can be fractions: rows of 2.5 and 1.5 give a Total of 4.
  List donut = List::Make();
  double total = 0;
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const double value = row.GetFloat64("Count");
    donut.push_back(Value(M{{"category", Value(row.GetString("_id"))}, {"value", Value(value)}}));
    total += value;
  }
  return f.Done(Value(M{{"Total", Value(total)}, {"Donut", Value(donut)}}));
}

Value ModalForFte(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, FtePolicy(set, "get modal for fte"));
  if (!f) return {};
  ModalFteRequest req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  M match = a::Match(a::Terms(req), MatchVariant::Raw);
  // The name is added after the lists are turned into conditions, as a plain equality. An empty
  // name adds nothing, so the modal then lists all functions the other filters let through.
  if (!req.Functionname.empty()) match.Set("functionname", Value(req.Functionname));
  const a::Rows r = f.KeptPipe(base, kFteRaw,
                                Stages({Stage("$match", Value(match)),
                                        Stage("$group", SumBy("$functionname", "$servicefte")),
                                        SortCount(-1)}));
  if (f.Read(r)) return f.NoCursor({});
  return f.Done(Value(r.rows));
}

// ---- service-type donuts ----

namespace {

// The slices of the first donut, in the order they are answered. Changing this list changes the
// answer's shape, not what is read.
constexpr const char* kL3Categories[] = {"IGS", "Systems", "Teams", "FMI_System", "FMI_TPS", "FMI"};

Value CountOne() { return Value(M{{"$sum", Value(1)}}); }
// Makes "_id" a record with one field instead of a bare text. Code that reads such rows has to go
// through that record to find the type.
Value ByTypeRecord() {
  return Value(M{{"suppliertype", Value("$_id.suppliertype")}});
}

// The donut of the rows in their order: category and count of each.
M DonutOfRows(const List& rows, bool typeInRecord) {
  List donut = List::Make();
  std::int64_t total = 0;
  for (const Value& v : rows.items()) {
    const M row = v.ToMap();
    // The caller must say how the pipeline grouped. Reading a record as a text, or a text as a
    // record, would not find the type.
    const std::string type =
        typeInRecord ? row.Get("_id").ToMap().GetString("suppliertype") : row.GetString("_id");
    const std::int64_t n = row.GetInt("Count");
    donut.push_back(Value(M{{"category", Value(type)}, {"value", Value(n)}}));
    total += n;
  }
  return M{{"Total", Value(total)}, {"Donut", Value(donut)}};
}

// Starts from the request's conditions. The widget set keeps the supplier types chosen there,
// while the analysis set loses them to the fixed term.
List DonutL3Stages(const a::FilterAnalysisWidget& req, RouteSet set) {
  M match = a::Match(a::Terms(req), MatchVariant::Grouped);
  // The analysis page never counts TPS; this term replaces the list's.
  if (set == RouteSet::Analysis) match.Set("_id.suppliertype", Value(M{{"$ne", Value("TPS")}}));
  return Stages({Stage("$match", Value(match)),
                 Stage("$group", Value(M{{"_id", ByTypeRecord()}, {"Count", CountOne()}}))});
}

List DonutL3Stages2(const a::FilterAnalysisWidget& req) {
  M match = a::Match(a::Terms(req), MatchVariant::Grouped);
  // Set after Match, so it takes the place of the request's supplier types. Unlike DonutL3Stages,
  // this holds for both route sets.
  match.Set("_id.suppliertype", Value(M{{"$ne", Value("TPS")}}));
  // $project keeps "_id" unless told otherwise, so the rows still carry the supplier type beside
  // Count.
  return Stages({Stage("$match", Value(match)),
                 Stage("$group", Value(M{{"_id", Value("$_id.suppliertype")}, {"Count", CountOne()}})),
                 Stage("$project", Value(M{{"Count", Value(1)}}))});
}

// The services donut's read: the two supplier types unless one is chosen;
// the two sets group differently (a bare type or a record holding it), each
// keeping its pipeline.
List DonutServicesStages(const a::FilterAnalysisWidget& req, RouteSet set) {
  M match = a::Match(a::Terms(req), MatchVariant::Grouped);
  // With supplier types chosen, the condition Match built from them stays. Setting the pair
  // without this test would overwrite the user's choice.
  if (req.Suppliertype.empty()) {
    match.Set("_id.suppliertype",
              Value(M{{"$in", Value(List{Value("IGS"), Value("Teams")})}}));
  }
  List stages = Stages({Stage("$match", Value(match))});
  // The shape chosen here has to agree with the flag GetDonutServices passes to DonutOfRows: a
  // record for the widget set, a bare type otherwise.
  if (set == RouteSet::Widget) {
    stages.push_back(Value(Stage("$group", Value(M{{"_id", ByTypeRecord()}, {"Count", CountOne()}}))));
  } else {
    stages.push_back(Value(
        Stage("$group", Value(M{{"_id", Value("$_id.suppliertype")}, {"Count", CountOne()}}))));
    stages.push_back(Value(Stage("$project", Value(M{{"Count", Value(1)}}))));
  }
  // Smallest count first, the opposite of the FTE reads. DonutOfRows keeps this order in the
  // answer.
  stages.push_back(Value(SortCount(1)));
  return stages;
}

}  // namespace

// Builds the pipelines of an unfiltered request with the same functions the routes use, so a
// change to a stage function reaches both. The limits 0, 0 and 10 of the bars must match those the
// routes pass, or a pipeline would be kept that no route sends. The sum adds up the calls'
// results; C++ does not fix the order in which its operands run, so no call may depend on another.
int KeepDefaultDonuts(holdra::IConnection* conn) {
  const a::FilterAnalysisWidget none;
  return a::KeepPipeRows(conn, "_donut_byservicetype", DonutL3Stages(none, RouteSet::Analysis)) +
         a::KeepPipeRows(conn, "_donut_byservicetype", DonutL3Stages(none, RouteSet::Widget)) +
         a::KeepPipeRows(conn, "_donut_byservicetype", DonutL3Stages2(none)) +
         a::KeepPipeRows(conn, "_donut_byservicetype", DonutServicesStages(none, RouteSet::Analysis)) +
         a::KeepPipeRows(conn, "_donut_byservicetype", DonutServicesStages(none, RouteSet::Widget)) +
         a::KeepPipeRows(conn, "_donut_servicefte", DonutFteStages(none)) +
         a::KeepPipeRows(conn, "_assetsutilized", AssetsStages(none)) +
         a::KeepPipeRows(conn, kFteRaw, FteBarStages(none, CategoryOrProduct, 0)) +
         a::KeepPipeRows(conn, kFteRaw, FteBarStages(none, SupplierCountryField, 0)) +
         a::KeepPipeRows(conn, kFteRaw, FteBarStages(none, LegalOrFunction, 10));
}

// Handles the assets' read by itself, for a caller that does not need the donuts and bars redone.
int KeepDefaultAssets(holdra::IConnection* conn) {
  return a::KeepPipeRows(conn, "_assetsutilized", AssetsStages(a::FilterAnalysisWidget{}));
}

Value GetDonutL3Processes(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, FtePolicy(set, "get donut level 3 processes"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const a::Rows r = f.KeptPipe(base, "_donut_byservicetype", DonutL3Stages(req, set));
  if (f.Read(r)) return f.NoCursor({});
  // Rows are gathered by type first because the answer follows the fixed category list, not the
  // order of the read. This pipeline has no sort stage for that reason.
  std::map<std::string, std::int64_t> tally;
  std::int64_t total = 0;
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const std::int64_t n = row.GetInt("Count");
    tally[row.Get("_id").ToMap().GetString("suppliertype")] += n;
    // Total sums the rows read, not the slices below, so a type that kL3Categories does not name
    // is still part of it.
    total += n;
  }
  List donut = List::Make();
  for (const char* c : kL3Categories) {
    // A category without rows is answered with 0 instead of being left out, so the donut has the
    // same slices for each request.
    auto it = tally.find(c);
    donut.push_back(Value(M{{"category", Value(c)},
                            {"value", Value(it == tally.end() ? std::int64_t(0) : it->second)}}));
  }
  return f.Done(Value(M{{"Total", Value(total)}, {"Donut", Value(donut)}}));
}

Value GetDonutL3Processes2(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, FtePolicy(set, "get donut level 3 processes"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  // The pipeline does not depend on the set, which here selects just the frame's policy.
  const a::Rows r = f.KeptPipe(base, "_donut_byservicetype", DonutL3Stages2(req));
  if (f.Read(r)) return f.NoCursor({});
  // False because DonutL3Stages2 groups by the bare type. The slices are those of the rows read,
  // so a type without rows has no slice, unlike in GetDonutL3Processes.
  return f.Done(Value(DonutOfRows(r.rows, false)));
}

Value GetDonutServices(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, FtePolicy(set, "get template name"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const a::Rows r = f.KeptPipe(base, "_donut_byservicetype", DonutServicesStages(req, set));
  if (f.Read(r)) return f.NoCursor({});
  // Follows the same test on set as DonutServicesStages; a change to one without the other would
  // leave the categories unread.
  return f.Done(Value(DonutOfRows(r.rows, set == RouteSet::Widget)));
}

// ---- assets ----

Value GetAssetsUtilized(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ChartCopyOr(set, "GetAssetsUtilized"));
  if (!f) return {};
  a::FilterAnalysisWidget req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  const a::Rows r = f.KeptPipe(base, "_assetsutilized", AssetsStages(req));
  // Used for the empty case as well, so an answer without a cursor has the same shape as one whose
  // read found nothing.
  auto answer = [](const List& rows) {
    a::AssetCounts counts;
    for (const Value& v : rows.items()) counts.Add(v.ToMap().Get("_id").ToMap());
    return counts.Rows();
  };
  if (f.Read(r)) return f.NoCursor(answer(List::Make()));
  return f.Done(answer(r.rows));
}

Value GetDetailAssetUtilized(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, FtePolicy(set, "get detail assest utilized"));
  if (!f) return {};
  DetailAssetRequest req;
  f.Decode(k.GetPayload(req));
  f.Check(req.Terms());
  M match = a::Match(req.Terms(), MatchVariant::Raw);
  // The key is worked out before match is copied into the stages, and match is handed to that
  // call. Keep this order, so that a condition the call sets on match is part of the read.
  const Value key = a::DetailAssetKey(req.Typebar, match);
  const a::Rows r = f.KeptPipe(
      base, kFteRaw,
      Stages({Stage("$match", Value(match)), Stage("$group", Value(M{{"_id", key}}))}));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

Value ModalAssetsUtilized(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  a::Frame f(base, k, ChartCopyOr(set, "get ModalAssetsUtilized"));
  if (!f) return {};
  ModalAssetRequest req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));
  M match = a::Match(a::Terms(req), MatchVariant::Raw);
  // Group key and sort field come from the same call and belong together: after $group just the
  // key's fields are left, so the sort has to name one of them. As in the detail route, match is
  // handed over before the stages copy it.
  const a::AssetListKey list = a::ModalAssetKey(req.Flag, match);
  const a::Rows r = f.KeptPipe(base, kFteRaw,
                                Stages({Stage("$match", Value(match)),
                                        Stage("$group", Value(M{{"_id", list.key}})),
                                        Stage("$sort", Value(M{{list.sort, Value(1)}}))}));
  if (f.Read(r)) return f.NoCursor(Value(List::Make()));
  return f.Done(Value(r.rows));
}

}  // namespace edition::routes
