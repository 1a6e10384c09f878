#include "2016/analysis/routes.h"

#include <functional>
#include <string>
#include <vector>

#include "2016/analysis/grid.h"
#include "2016/analysis/terms.h"
#include "edition/analysis/frame.h"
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

struct FteRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Pfpcritical, Cefcritical, Productfunction, Region,
      Functiontype;
  std::string Functionname;
  NORVEX_RECORD(FteRequest, "ed2016.FteRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype),
                NV_FIELD(Functionname))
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
               const a::AnalysisTerms& terms, std::string (*groupOf)(const FteRequest&),
               bool limit10, FteShape shape) {
  a::Frame f(base, k, Policy(label, false));
  if (!f) return {};
  FteRequest req;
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
      [](const FteRequest& r) -> std::string {
        return r.Categoryname.empty() ? "$categoryname_" : "$productfunction";
      },
      false, FteShape::Merge);
}

Value FteByCountry(const BaseController& base, wendle::WebContext& k) {
  return FteChart(
      base, k, "get template fte by country", StandardAnalysisTerms(),
      [](const FteRequest&) -> std::string { return "$suppliercountry"; }, false,
      FteShape::First10);
}

Value FteByCountryLegal(const BaseController& base, wendle::WebContext& k) {
  return FteChart(
      base, k, "FteByCountryLegal", StandardAnalysisTerms(),
      [](const FteRequest& r) -> std::string {
        return r.SupplierLegalEntity.size() == 1 ? "$functionname" : "$supplierlegalentity";
      },
      true, FteShape::AsFetched);
}

Value ModalForFte(const BaseController& base, wendle::WebContext& k) {
  return FteChart(
      base, k, "get modal for fte", ModalTerms(),
      [](const FteRequest&) -> std::string { return "$functionname"; }, false, FteShape::AsFetched);
}

}  // namespace ed2016::analysis
