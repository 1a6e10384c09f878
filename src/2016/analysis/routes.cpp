#include "2016/analysis/routes.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "2016/analysis/grid.h"
#include "2016/analysis/terms.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/summarybox.h"
#include "edition/analysis/terms.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "wendle/context.h"

namespace ed2016::analysis {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kRaw = "RawOCIRTranche";

// The frame of these routes: "Get Data", an action record, the route's
// first message. A body that fails to decode does not stop the route (the
// success answer replaces it, so it is not recorded); no cursor answers the
// envelope with "109. Cursor Not initialized..".
a::FramePolicy Policy(std::string_view label, bool fetchIgnored) {
  a::FramePolicy p = a::AnalysisPolicy(label);
  p.noCursor = a::NoCursorAnswer::Envelope;
  p.fetchIgnored = fetchIgnored;
  return p;
}

// The request's lists hold plain values; otherwise the envelope answers the
// refusal and no query runs.
bool Plain(a::Frame& f, const Value& request, const a::AnalysisTerms& terms) {
  if (a::AnalysisTermsPlain(request, terms)) return true;
  f.Fail(std::string(a::kNonScalarTerm));
  return false;
}

// Every list field of the record must hold plain values.
a::AnalysisTerms AllLists(const Value& request) {
  a::AnalysisTerms t;
  if (const toolkit::RecordRef* r = request.AsRecord()) {
    for (std::size_t i = 0; i < (*r)->values.size(); ++i) {
      if ((*r)->values[i].AsList()) t.specs.push_back({(*r)->type->fields[i].name, ""});
    }
  }
  return t;
}

// The code flags' request: Suppliertype is one text, decoded and unused.
struct BoxRequest {
  std::string Firstfilter;
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory;
  std::string Suppliertype;
  std::vector<Value> Categoryname, Pfpcritical, Cefcritical, Productfunction, Region, Functiontype;
  NORVEX_RECORD(BoxRequest, "ed2016.ProcessNameSummaryBoxRequest", NV_FIELD(Firstfilter),
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype))
};

}  // namespace

// ---- the detailed grid ----

Value ProcessNameSummary(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("get process name summary", true));
  if (!f) return {};
  ProcessNameSummaryRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  if (!Plain(f, request, AllLists(request))) return Value(f.ri);
  const GridPlan plan = PlanGrid(request);
  GridFold fold(plan);
  const a::Rows r = f.Stream(
      base.Ctx.Connection, kRaw,
      Stages({Stage("$match", Value(GridMatch(request, plan))), GroupStage(plan.groupBy, true)}),
      [&](const M& row) { fold.Add(row); });
  if (f.Read(r)) return f.NoCursor(Value());
  return f.DoneEnvelope(Value(fold.Answer()));
}

namespace {

// A find of the projected fields under the conditions, one record at a
// time; the reading ends at the first fetch error (the end of the data or a
// read failure).
a::Rows FindEach(const BaseController& base, const std::vector<std::string>& projection,
                 std::vector<holdra::Filter> where, const std::function<void(const M&)>& each) {
  a::Rows out;
  if (!base.Ctx.Connection) {
    out.noCursor = true;
    return out;
  }
  auto q = base.Ctx.Connection->NewQuery();
  q->Select(projection)->From(kRaw)->Where(holdra::And(std::move(where)));
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  for (;;) {
    Value row{M::Make()};
    if (toolkit::Error e = cur.value->Fetch(row, 1, false)) break;
    if (const M* m = row.AsMap()) each(*m);
  }
  cur.value->Close();
  q->Close();
  return out;
}

}  // namespace

Value ProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("get process name summary detail", true));
  if (!f) return {};
  ProcessNameSummaryDetailRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  DetailPlan plan = PlanDetail(request, req.DetailFilter);
  if (plan.refused || !a::AnalysisTermsPlain(request, AllLists(request))) {
    f.Fail(std::string(a::kNonScalarTerm));
    return Value(f.ri);
  }
  DetailFold fold(plan);
  if (!plan.matchesNothing) {
    const a::Rows r =
        FindEach(base, plan.projectBy, plan.where, [&](const M& rec) { fold.Add(rec); });
    if (f.Read(r)) return f.NoCursor(Value());
  }
  const List records = fold.Records();
  f.ri.Total = std::int64_t(records.size());
  return f.DoneEnvelope(
      Value(M{{"Count", Value(std::int64_t(records.size()))}, {"Records", Value(records)}}));
}

Value ProcessNameSummaryField(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("get process name summary field", true));
  if (!f) return {};
  ProcessNameSummaryFieldRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  if (!Plain(f, request, AllLists(request))) return Value(f.ri);
  const ColumnList cols = PlanColumns(request);
  std::int64_t groups = 0;
  const a::Rows r = f.Stream(
      base.Ctx.Connection, kRaw,
      Stages({Stage("$match", Value(ColumnMatch(request))), GroupStage(cols.groupBy, false)}),
      [&](const M&) { ++groups; });
  if (f.Read(r)) return f.NoCursor(Value());
  List records = List::Make();
  for (const std::string& c : cols.columns) records.push_back(Value(c));
  return f.DoneEnvelope(Value(M{{"Records", Value(records)}, {"Count", Value(groups)}}));
}

Value ProcessNameSummaryBox(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("get process name summary field", true));
  if (!f) return {};
  BoxRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  if (!Plain(f, request, AllLists(request))) return Value(f.ri);
  // Only whether one record matches decides the flags: the first suffices.
  bool any = false;
  const a::Rows r =
      f.Stream(base.Ctx.Connection, kRaw,
               Stages({Stage("$match", Value(CodeFlagsMatch(request))), Stage("$limit", Value(1))}),
               [&](const M&) { any = true; });
  if (f.Read(r)) return f.NoCursor(Value());
  return f.DoneEnvelope(Value(CodeFlags(req.Firstfilter, any)));
}

// ---- the FTE charts ----

namespace {

struct ChartRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Pfpcritical, Cefcritical, Productfunction, Region,
      Functiontype;
  std::string Functionname;  // the FTE modal's
  std::string Flag;          // the assets modal's
  NORVEX_RECORD(ChartRequest, "ed2016.ChartRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype),
                NV_FIELD(Functionname), NV_FIELD(Flag))
};

// The modal's terms: the standard ones with the function name's equality
// between the region and function-type terms.
const a::AnalysisTerms& ModalTerms() {
  static const a::AnalysisTerms t = [] {
    a::AnalysisTerms m = StandardAnalysisTerms();
    for (std::size_t i = 0; i < m.specs.size(); ++i) {
      if (m.specs[i].field == "Functiontype") {
        m.specs.insert(
            m.specs.begin() + std::ptrdiff_t(i),
            {"Functionname", "functionname", a::EmptyListRule::NoTerm, a::TermKind::Text});
        break;
      }
    }
    return m;
  }();
  return t;
}

enum class FteShape { Merge, First10, AsFetched };

// One FTE chart: the match, FTE summed per group, largest first, the
// route's own stages, then its shaping of the fetched rows.
Value FteChart(const BaseController& base, wendle::WebContext& k, std::string_view label,
               const a::AnalysisTerms& terms, std::string (*groupOf)(const ChartRequest&),
               bool limit10, FteShape shape) {
  a::Frame f(base, k, Policy(label, false));
  if (!f) return {};
  ChartRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  if (!Plain(f, request, terms)) return Value(f.ri);
  List stages =
      Stages({Stage("$match", Value(a::AnalysisMatchTerms(request, terms))),
              Stage("$group", Value(M{{"_id", Value(groupOf(req))},
                                      {"Count", Value(M{{"$sum", Value("$servicefte")}})}})),
              Stage("$sort", Value(M{{"Count", Value(-1)}}))});
  if (limit10) stages.push_back(Value(Stage("$limit", Value(10))));
  const a::Rows r = f.Pipe(base, kRaw, stages);
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return Value(f.ri);
  List rows = r.rows;
  switch (shape) {
    case FteShape::Merge:
      rows = a::MergeFteRows(r.rows, !req.Categoryname.empty(), 10);
      break;
    case FteShape::First10: {
      rows = List::Make();
      for (const Value& v : r.rows.items()) {
        if (rows.size() == 10) break;
        rows.push_back(v);
      }
      break;
    }
    case FteShape::AsFetched:
      break;
  }
  return f.Done(Value(rows));
}

}  // namespace

Value ServiceFte(const BaseController& base, wendle::WebContext& k) {
  return FteChart(
      base, k, "get service fte", StandardAnalysisTerms(),
      [](const ChartRequest& r) -> std::string {
        return r.Categoryname.empty() ? "$categoryname_" : "$productfunction";
      },
      false, FteShape::Merge);
}

Value FteByCountry(const BaseController& base, wendle::WebContext& k) {
  return FteChart(
      base, k, "get template fte by country", StandardAnalysisTerms(),
      [](const ChartRequest&) -> std::string { return "$suppliercountry"; }, false,
      FteShape::First10);
}

Value FteByCountryLegal(const BaseController& base, wendle::WebContext& k) {
  return FteChart(
      base, k, "FteByCountryLegal", StandardAnalysisTerms(),
      [](const ChartRequest& r) -> std::string {
        return r.SupplierLegalEntity.size() == 1 ? "$functionname" : "$supplierlegalentity";
      },
      true, FteShape::AsFetched);
}

Value ModalForFte(const BaseController& base, wendle::WebContext& k) {
  return FteChart(
      base, k, "get modal for fte", ModalTerms(),
      [](const ChartRequest&) -> std::string { return "$functionname"; }, false,
      FteShape::AsFetched);
}

// ---- the summary boxes from the raw records ----

namespace {

struct SummaryBoxRequest {
  std::vector<Value> ReceiverCountry, SupplierCountry, ReceiverLegalEntity, SupplierLegalEntity,
      LegalSignatory, Categoryname;
  std::string Suppliertype;
  std::vector<Value> Pfpcritical, Cefcritical, Productfunction;
  NORVEX_RECORD(SummaryBoxRequest, "ed2016.SummaryBoxRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(SupplierCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Categoryname),
                NV_FIELD(Suppliertype), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction))
};

// The standard terms without region and function type, the supplier type
// as one text.
const a::AnalysisTerms& SummaryBoxTerms() {
  static const a::AnalysisTerms t = [] {
    a::AnalysisTerms m =
        WithoutTerm(WithoutTerm(StandardAnalysisTerms(), "Region"), "Functiontype");
    for (a::AnalysisTermSpec& s : m.specs) {
      if (s.field == "Suppliertype") s.kind = a::TermKind::Text;
    }
    return m;
  }();
  return t;
}

constexpr const char* kBoxFields[] = {"receivercountry",
                                      "receiverlegalentity",
                                      "categoryname_",
                                      "subgroupid",
                                      "productfunction",
                                      "cefcritical",
                                      "pfpcritical",
                                      "servicefte",
                                      "parentprocessname",
                                      "supplierlegalentity",
                                      "buildingname",
                                      "slaid",
                                      "iscrefid",
                                      "contractid",
                                      "contractavailable",
                                      "contractresolutioncritical",
                                      "contractresolutionlangproofed",
                                      "contractmeetspra",
                                      "doi",
                                      "slainplace",
                                      "slaocircompliant",
                                      "systemexternalyn",
                                      "suppliertype"};

}  // namespace

Value GetSummaryBox(const BaseController& base, wendle::WebContext& k) {
  a::FramePolicy p;
  p.logged = false;
  p.decode = a::DecodePolicy::StopZeroEnvelope;
  p.noCursor = a::NoCursorAnswer::ZeroEnvelope;
  p.fetchIgnored = true;
  a::Frame f(base, k, p);
  if (!f) return {};
  SummaryBoxRequest req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const Value request(req);
  if (!a::AnalysisTermsPlain(request, SummaryBoxTerms())) {
    return a::ZeroFailure(a::kNonScalarTerm);
  }
  M projection = M::Make();
  for (const char* field : kBoxFields) projection.Set(field, Value(1));
  // The team rows count like every other type; TPS rows are judged by their
  // contract flags.
  a::ResolutionRules rules;
  rules.teamsReversed = false;
  rules.contractType = "TPS";
  rules.contractReversed = false;
  a::RawSummaryFold fold(req.Suppliertype, rules);
  const a::Rows r =
      f.Stream(base.Ctx.Connection, kRaw,
               Stages({Stage("$match", Value(a::AnalysisMatchTerms(request, SummaryBoxTerms()))),
                       Stage("$project", Value(projection))}),
               [&fold](const M& row) { fold.Add(row); });
  if (f.Read(r)) return f.NoCursor({});
  return Value(fold.Result());
}

// ---- the service donuts ----

namespace {

enum class DonutKind { Records, Services, ServicesFte };

Value DonutAnswer(const List& donut, Value total) {
  return Value(M{{"Donut", Value(donut)}, {"Total", std::move(total)}});
}

Value Donut(const BaseController& base, wendle::WebContext& k, std::string_view label,
            DonutKind kind) {
  a::Frame f(base, k, Policy(label, false));
  if (!f) return {};
  ChartRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  if (!Plain(f, request, StandardAnalysisTerms())) return Value(f.ri);
  M match = a::AnalysisMatchTerms(request, StandardAnalysisTerms());
  // The service donuts cover the internal teams unless types are chosen.
  if (kind != DonutKind::Records && req.Suppliertype.empty()) {
    match.Set("suppliertype", Value(M{{"$in", Value(List{Value("IGS"), Value("Teams")})}}));
  }
  List stages = Stages({Stage("$match", Value(match))});
  switch (kind) {
    case DonutKind::Records:
      stages.push_back(
          Value(Stage("$group", Value(M{{"_id", Value(M{{"suppliertype", Value("$suppliertype")}})},
                                        {"Count", Value(M{{"$sum", Value(1)}})}}))));
      break;
    case DonutKind::Services:
      stages.push_back(
          Value(Stage("$group", Value(M{{"_id", Value(M{{"suppliertype", Value("$suppliertype")},
                                                        {"servicerefid", Value("$servicerefid")}})},
                                        {"Count", Value(M{{"$sum", Value(1)}})}}))));
      stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(1)}}))));
      break;
    case DonutKind::ServicesFte:
      stages.push_back(
          Value(Stage("$group", Value(M{{"_id", Value("$suppliertype")},
                                        {"Count", Value(M{{"$sum", Value("$servicefte")}})}}))));
      stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(-1)}}))));
      break;
  }
  // Per supplier type (first met first): the records, or the services.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::int64_t> counts;
  List fte = List::Make();
  double fteTotal = 0;
  const a::Rows r = f.Stream(base.Ctx.Connection, kRaw, stages, [&](const M& row) {
    if (kind == DonutKind::ServicesFte) {
      const double v = row.GetFloat64("Count");
      fte.push_back(Value(M{{"category", Value(row.GetString("_id"))}, {"value", Value(v)}}));
      fteTotal += v;
      return;
    }
    const std::string type = row.Get("_id").ToMap().GetString("suppliertype");
    auto [it, fresh] = counts.try_emplace(type, 0);
    it->second += kind == DonutKind::Records ? row.GetInt("Count") : 1;
    if (fresh) order.push_back(type);
  });
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return Value(f.ri);
  if (kind == DonutKind::ServicesFte) return f.Done(DonutAnswer(fte, Value(fteTotal)));
  List donut = List::Make();
  std::int64_t total = 0;
  for (const std::string& type : order) {
    donut.push_back(Value(M{{"category", Value(type)}, {"value", Value(counts[type])}}));
    total += counts[type];
  }
  return f.Done(DonutAnswer(donut, Value(total)));
}

}  // namespace

Value GetDonutL3Processes(const BaseController& base, wendle::WebContext& k) {
  return Donut(base, k, "get donut level 3 processes", DonutKind::Records);
}
Value GetDonutServices(const BaseController& base, wendle::WebContext& k) {
  return Donut(base, k, "get template name", DonutKind::Services);
}
Value GetDonutServicesFte(const BaseController& base, wendle::WebContext& k) {
  return Donut(base, k, "get donut services fte", DonutKind::ServicesFte);
}

// ---- assets utilised ----

namespace {

struct DetailAssetRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Productfunction, Pfpcritical, Cefcritical;
  std::string Typebar;
  NORVEX_RECORD(DetailAssetRequest, "ed2016.DetailAssetRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Productfunction), NV_FIELD(Pfpcritical),
                NV_FIELD(Cefcritical), NV_FIELD(Typebar))
};

Value IdOf(std::initializer_list<const char*> fields) {
  M id = M::Make();
  for (const char* f : fields) id.Set(f, Value(std::string("$") + f));
  return Value(id);
}

M GroupOnly(Value id) { return Stage("$group", Value(M{{"_id", std::move(id)}})); }

// The system kinds' terms, replacing the request's supplier types.
void SystemTerms(M& match, const char* external) {
  match.Set("suppliertype", Value("Systems"));
  match.Set("systemexternalyn", Value(external));
}

// The rows of one asset list: the match, the kind's grouping, the sort.
Value AssetList(a::Frame& f, const BaseController& base, List stages) {
  const a::Rows r = f.Pipe(base, kRaw, std::move(stages));
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return Value(f.ri);
  return f.DoneEnvelope(Value(r.rows));
}

}  // namespace

Value GetAssetsUtilized(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("GetAssetsUtilized", false));
  if (!f) return {};
  ChartRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  if (!Plain(f, request, StandardAnalysisTerms())) return Value(f.ri);
  std::unordered_set<std::string> buildings, centres, external, internal;
  const a::Rows r = f.Stream(
      base.Ctx.Connection, kRaw,
      Stages({Stage("$match", Value(a::AnalysisMatchTerms(request, StandardAnalysisTerms()))),
              GroupOnly(IdOf({"buildingid", "systemshublocation", "supplierid", "systemexternalyn",
                              "suppliertype"}))}),
      [&](const M& row) {
        const M id = row.Get("_id").ToMap();
        buildings.insert(id.GetString("buildingid"));
        centres.insert(id.GetString("systemshublocation"));
        if (id.GetString("suppliertype") != "Systems") return;
        const std::string yn = id.GetString("systemexternalyn");
        if (yn == "Y") external.insert(id.GetString("supplierid"));
        if (yn == "N") internal.insert(id.GetString("supplierid"));
      });
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return Value(f.ri);
  auto row = [](const char* label, std::size_t n) {
    return Value(M{{"_id", Value(label)}, {"Count", Value(std::int64_t(n))}});
  };
  return f.DoneEnvelope(Value(
      List{row("Buildings", buildings.size()), row("Data Centers", centres.size()),
           row("External Systems", external.size()), row("Internal Systems", internal.size())}));
}

Value ModalAssetsUtilized(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("get ModalAssetsUtilized", false));
  if (!f) return {};
  ChartRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  if (!Plain(f, request, StandardAnalysisTerms())) return Value(f.ri);
  M match = a::AnalysisMatchTerms(request, StandardAnalysisTerms());
  Value id;
  const char* sortKey = "_id.supplierid";
  if (req.Flag == "Buildings") {
    id = IdOf({"buildingid", "buildingname"});
    sortKey = "_id.buildingid";
  } else if (req.Flag == "Data Centers") {
    id = IdOf({"systemshublocation"});
    sortKey = "_id.systemshublocation";
  } else {
    // The pop-up's flag for external systems is the singular; any other
    // text, the count's own label "External Systems" included, lists the
    // internal ones.
    SystemTerms(match, req.Flag == "External System" ? "Y" : "N");
    id = IdOf({"supplierid", "suppliername"});
  }
  return AssetList(f, base,
                   Stages({Stage("$match", Value(match)), GroupOnly(id),
                           Stage("$sort", Value(M{{sortKey, Value(1)}}))}));
}

Value GetDetailAssetUtilized(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, Policy("get detail assest utilized", false));
  if (!f) return {};
  DetailAssetRequest req;
  (void)k.GetPayload(req);
  const Value request(req);
  const a::AnalysisTerms terms =
      WithoutTerm(WithoutTerm(StandardAnalysisTerms(), "Region"), "Functiontype");
  if (!Plain(f, request, terms)) return Value(f.ri);
  M match = a::AnalysisMatchTerms(request, terms);
  Value id{M::Make()};
  if (req.Typebar == "BLD") {
    id = IdOf({"buildingid", "buildingname"});
  } else if (req.Typebar == "DC") {
    id = IdOf({"systemshublocation", "hublocationcountry"});
  } else if (req.Typebar == "ES" || req.Typebar == "IS") {
    SystemTerms(match, req.Typebar == "ES" ? "Y" : "N");
    id = IdOf({"supplierid", "suppliername"});
  }
  return AssetList(f, base, Stages({Stage("$match", Value(match)), GroupOnly(id)}));
}

}  // namespace ed2016::analysis
