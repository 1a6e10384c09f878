// The widget page's copy of the grid's cell detail: the matching raw records
// grouped by the clicked row's fields and the column's own set, with
// distinct counts, sums and, for teams, the FTE share. No action record.
#include <iostream>

#include "edition/analysis/copiedgrid.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/sort.h"
#include "edition/routes/detailgrid.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The cell-detail request of the copy.
struct FilterSummaryDetail {
  NV_ANALYSIS_LISTS;
  std::string Critical;
  M DetailFilter;
  std::string CountField;
  std::vector<Value> Systemexternalyn;
  NORVEX_RECORD(FilterSummaryDetail, "routes.FilterSummaryDetail", NV_ANALYSIS_LIST_FIELDS,
                NV_FIELD(Critical), NV_FIELD(DetailFilter), NV_FIELD(CountField),
                NV_FIELD(Systemexternalyn))
};

// A value's text in the group key: its JSON form, so kinds stay apart
// (null is not "", 12 is not "12").
std::string KeyText(const Value& v) { return toolkit::JsonString(v); }

bool Single(const Value& v) { return !v.AsMap() && !v.AsList(); }

}  // namespace

Value CopiedProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k) {
  a::FramePolicy policy = a::AnalysisCopyPolicy("get process name summary detail");
  policy.noCursor = a::NoCursorAnswer::Envelope;
  a::Frame f(base, k, policy);
  if (!f) return {};
  FilterSummaryDetail req;
  if (toolkit::Error e = k.GetPayload(req)) {
    f.Fail(e.Text());
    return Value(f.ri);
  }
  for (const a::ListTerm& t : a::Terms(req)) {
    if (a::HasOperatorElement(*t.list)) {
      f.Fail("115. " + std::string(a::kOperatorElement));
      return Value(f.ri);
    }
  }
  auto finish = [&](List records) {
    f.ri.Total = static_cast<std::int64_t>(records.size());
    return f.DoneEnvelope(Value(M{{"Count", Value(static_cast<std::int64_t>(records.size()))},
                                  {"Records", Value(records)}}));
  };

  List conds = List::Make();
  std::vector<std::string> printed;
  auto cond = [&](const std::string& field, std::string op, Value v) {
    printed.push_back(">>>>>>>>>>>" + field + " " + op + " " + toolkit::JsonString(v));
    conds.push_back(Value(M{{field, Value(M{{op, std::move(v)}})}}));
  };
  cond("active", "$eq", Value("Y"));
  for (const a::ListTerm& t : a::Terms(req)) {
    if (t.field == "suppliertype" || t.list->empty()) continue;
    cond(std::string(t.field), "$in", Value(List(*t.list)));
  }

  // The clicked row: single values of stored fields become conditions and
  // group fields; a name no record holds leaves no record.
  std::vector<std::string> groupBy;
  for (const auto& [key, value] : req.DetailFilter.entries()) {
    if (a::CopiedDetailKeySkipped(key) || !Single(value)) continue;
    if (!a::IsServiceField(key)) return finish(List::Make());
    groupBy.push_back(key);
    Value v = value;
    if (key == "iscrefid" || key == "teamtotal" || key == "ftepercentage") {
      const std::string t = toolkit::ToString(value);
      if (!t.empty() && t != "NULL") v = Value(req.DetailFilter.GetInt(key));
    }
    cond(key, "$eq", v);
  }

  const a::CopiedDetailPlan plan = a::CopiedDetailPlanOf(req.CountField);
  groupBy.insert(groupBy.end(), plan.group.begin(), plan.group.end());
  for (const std::string& n : plan.notNull) cond(n, "$nin", Value(List{Value("NULL")}));
  if (plan.external == "eq") cond("systemexternalyn", "$eq", Value("Y"));
  if (plan.external == "ne") cond("systemexternalyn", "$ne", Value("Y"));
  std::vector<Value> suppType = req.Suppliertype;
  for (const std::string& t : plan.suppTypes) suppType.emplace_back(t);
  if (!suppType.empty()) cond("suppliertype", "$in", Value(List(suppType)));

  std::vector<std::string> projectBy = groupBy;
  projectBy.insert(projectBy.end(), plan.sum.begin(), plan.sum.end());
  projectBy.insert(projectBy.end(), plan.distinct.begin(), plan.distinct.end());
  projectBy.push_back("suppliertype");
  projectBy.push_back("servicefte");  // the request-wide FTE total reads it
  DistinctArray(projectBy);
  M project = M::Make();
  for (const std::string& p : projectBy) project.Set(p, Value(std::int64_t{1}));
  for (const std::string& line : printed) std::cout << line << std::endl;

  a::DetailFold fold(plan.distinct, plan.sum);
  a::Rows r = f.Stream(
      base.Ctx.Connection, "RawOCIRTranche",
      a::Stages({a::Stage("$match", Value(M{{"$and", Value(conds)}})), a::Stage("$project", Value(project))}),
      [&](const M& rec) {
        std::string identity;
        M key = M::Make();
        for (const std::string& g : groupBy) {
          const Value v = rec.Get(g);
          identity += "|" + KeyText(v);
          key.Set(g, v);
        }
        fold.Add(identity, std::move(key), rec);
      });
  if (f.Read(r)) return f.NoCursor(Value());
  if (r.err) return Value(f.ri);
  const List records = fold.Rows(req.CountField == "TEAM");
  return finish(records);
}

}  // namespace edition::routes
