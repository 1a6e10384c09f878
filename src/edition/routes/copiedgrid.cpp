// The widget page's copy of the detailed analysis grid: the grid over the
// raw records (one sequential counting pass), its default view over the view
// collections, the box flags and the field list. No action records.
#include <chrono>
#include <iostream>

#include "edition/analysis/copiedgrid.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/alphabetic.h"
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

constexpr std::string_view kCopiedSuccess = "Get Data Success";

// Takes the analysis copy's policy and changes one answer: a missing cursor is reported in the
// envelope.
a::FramePolicy CopyPolicy(std::string_view label) {
  a::FramePolicy p = a::AnalysisCopyPolicy(label);
  p.noCursor = a::NoCursorAnswer::Envelope;
  return p;
}

M CopiedAllFlags(bool v) {
  M m = M::Make();
  for (const std::string& c : a::ColumnCodes()) m.Set(c, Value(v));
  return m;
}

// True at the first list holding an operator element. It sees only the lists Terms yields, so the
// grid tests Systemexternalyn on its own.
template <class R>
bool CopiedRefused(const R& r) {
  for (const a::ListTerm& t : a::Terms(r)) {
    if (a::HasOperatorElement(*t.list)) return true;
  }
  return false;
}

// Seconds on the steady clock, which changes to the system time cannot shift; used for the log
// lines only.
double Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// ---- default view ----

ResultInfo CopiedProcessNameSummaryDefault(const BaseController& base,
                                           const a::FilterDetailAnalysis& req, ResultInfo ri,
                                           std::string_view mode) {
  // Binds the read to base; the function below takes the read as an argument and needs no
  // controller.
  return CopiedProcessNameSummaryDefaultBy(req, std::move(ri), mode, KeptViewRead(base));
}

// Builds the default view from the collection Defaultfilter selects. Mode "statusbox" sums the
// columns into one flag per column code; any other mode answers a page of records with the total
// count. Each exit returns ri: fail and success fill it, while a read that returns false has been
// handed ri and it goes back as it stands.
ResultInfo CopiedProcessNameSummaryDefaultBy(const a::FilterDetailAnalysis& req, ResultInfo ri,
                                             std::string_view mode, const ViewRead& read) {
  const bool box = mode == "statusbox";
  // Clears Data as well, so a failure never carries data that came in with ri.
  auto fail = [&ri](std::string text) {
    ri.IsError = true;
    ri.Message = std::move(text);
    ri.Data = Value();
    return ri;
  };
  auto success = [&ri](Value data) {
    ri.IsError = false;
    ri.Message = std::string(kCopiedSuccess);
    ri.Data = std::move(data);
    return ri;
  };

  // The collection and the projection.
  std::vector<std::string> codes;
  for (const Value& v : req.Defaultfilter) {
    const std::string* s = v.AsString();
    if (!s) return fail("Defaultfilter holds a value that is not a text");
    codes.push_back(a::MappingDefaultBox(*s));
  }
  edition::Alphabetic(codes).Sort();
  // The name is made from the filter values as requested, not from the mapped and sorted codes,
  // which serve the projection.
  const std::string coll = a::CombinationName(req.Defaultfilter);
  std::cout << coll << std::endl;
  M project{{"_id", Value(std::int64_t{0})}};
  for (const std::string& c : codes) {
    if (!box) a::CopiedSelectField(c, project);
    a::CopiedSelectField(req.Firstfilter, project);
  }
  if (box) {
    a::AllFieldCount(project);
  } else {
    for (const Value& v : req.Secondfilter) {
      const std::string* s = v.AsString();
      if (!s) return fail("Secondfilter holds a value that is not a text");
      // Names the collections cannot hold are never sent.
      if (*s != "intellectual" && *s != "ATM" && a::IsCopiedGridName(*s)) {
        project.Set(*s, Value(std::int64_t{1}));
      }
    }
  }

  // Firstfilter pins key5Type; ApplyGridFilter then adds the grid's own conditions to the same
  // match, which the page, the count and the box sums share.
  M match{{"key5Type", Value(req.Firstfilter)}};
  const a::GridConditionResult g = a::ApplyGridFilter(req.Filter, a::GridDialect::Exact, match);
  if (!g.failure.empty()) return fail(g.failure);

  // The match leaves one key5Type value, so grouping on it folds the matching documents into a
  // single row. That is why only the first row is read below.
  if (box) {
    M group{{"_id", Value("$key5Type")}};
    for (const std::string& c : a::ColumnCodes()) group.Set(c, Value(M{{"$sum", Value("$" + c)}}));
    const List stages = a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(group)),
                                   a::Stage("$project", Value(project))});
    std::cout << toolkit::JsonString(Value(stages)) << "=========" << std::endl;
    // Conditions that cannot be met are answered without a read, with the same flags as an empty
    // result.
    if (g.matchesNothing) return success(Value(CopiedAllFlags(false)));
    List rows;
    if (!read(coll, stages, ri, rows)) return ri;
    std::cout << toolkit::JsonString(Value(rows)) << "=======" << std::endl;
    if (rows.empty()) return success(Value(CopiedAllFlags(false)));
    const M first = rows.at(0).ToMap();
    M flags = M::Make();
    for (const std::string& c : a::ColumnCodes()) flags.Set(c, Value(a::CheckStatus(first.GetInt(c))));
    return success(Value(flags));
  }

  const a::CopiedSort sort = a::FirstSort(req.Sort);
  if (!sort.failure.empty()) return fail(sort.failure);
  const std::string sortField = sort.field.empty() ? "receivercountry" : sort.field;
  // Negative values count as 0, and CheckPage passes on both before they are added for the limit.
  const std::int64_t skip = std::max<std::int64_t>(req.Skip, 0);
  const std::int64_t take = std::max<std::int64_t>(req.Take, 0);
  if (auto bad = a::CheckPage(skip, take)) return fail(*bad);
  const M empty{{"Count", Value(std::int64_t{0})}, {"Records", Value(List::Make())}};
  if (g.matchesNothing) return success(Value(empty));

  // The page is cut from the matching documents in stored order, then
  // sorted; the page and the count are kept until the records change.
  List page = a::Stages({a::Stage("$match", Value(match)),
                         a::Stage("$limit", Value(skip + take)), a::Stage("$skip", Value(skip))});
  // Sorting reads a key under _id, so it must precede the projection, which removes _id. A name
  // that is not a grid name adds no stage and leaves the stored order.
  if (a::IsCopiedGridName(sortField)) {
    page.push_back(Value(a::Stage("$sort", Value(M{{"_id." + sortField, Value(std::int64_t{sort.dir})}}))));
  }
  page.push_back(Value(a::Stage("$project", Value(project))));
  std::cout << toolkit::JsonString(Value(page)) << "=========" << std::endl;
  List rows, counted;
  if (take > 0) {
    if (!read(coll, page, ri, rows)) return ri;
  } else {
    rows = List::Make();  // a limit of 0 is no limit to the database: nothing to read
  }
  // Grouping on a null _id counts all matching documents in one row, regardless of the page. With
  // no match there is no row at all, hence the 0 below.
  const List count = a::Stages(
      {a::Stage("$match", Value(match)),
       a::Stage("$group", Value(M{{"_id", Value()}, {"Count", Value(M{{"$sum", Value(std::int64_t{1})}})}}))});
  if (!read(coll, count, ri, counted)) return ri;
  const std::int64_t total = counted.empty() ? 0 : counted.at(0).ToMap().GetInt("Count");
  return success(Value(M{{"Count", Value(total)}, {"Records", Value(rows)}}));
}

// ---- the grid ----

Value CopiedProcessNameSummary(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, CopyPolicy("get process name summary"));
  if (!f) return {};
  const auto t0 = std::chrono::steady_clock::now();
  std::cout << toolkit::ToString(Value(toolkit::Time::Now())) << " ====>start function" << std::endl;
  a::FilterDetailAnalysis req;
  // True means the request is already settled and f.ri is the answer. The default view goes in as
  // a function for the prelude to call.
  if (GridPrelude(base, k, f, req, a::AnyListSet<a::FilterDetailAnalysis>, "displaydata",
                  CopiedProcessNameSummaryDefault, false)) {
    return Value(f.ri);
  }
  std::cout << "Status Filter true" << std::endl;
  // Operator elements are refused before the plan turns the lists into conditions.
  if (CopiedRefused(req) || a::HasOperatorElement(req.Systemexternalyn)) {
    f.Fail("115. " + std::string(a::kOperatorElement));
    return Value(f.ri);
  }
  a::CopiedGridPlan plan = a::PlanCopiedGrid(req);
  // The page is checked only when the plan succeeded, so the plan's own failure text is not
  // overwritten.
  if (plan.failure.empty()) {
    if (auto bad = a::CheckPage(std::max<std::int64_t>(req.Skip, 0), std::max<std::int64_t>(req.Take, 0))) {
      plan.failure = *bad;
    }
  }
  if (!plan.failure.empty()) {
    f.Fail(plan.failure);
    return Value(f.ri);
  }
  // Nothing can match, so the empty answer is shaped by the plan without a read.
  if (plan.matchesNothing) return f.DoneEnvelope(Value(a::CopiedGridAnswer({}, plan, 0, 0)));

  // One row per distinct combination of the plan's group fields, with the number of raw records
  // behind it. The stages hold no limit or skip: all groups come back, and CopiedGridAnswer is
  // given Skip and Take.
  List stages = a::Stages({a::Stage("$match", Value(plan.match)),
                           a::Stage("$group", Value(M{{"_id", Value(plan.groupId)},
                                                      {"Count", Value(M{{"$sum", Value(std::int64_t{1})}})}}))});
  // A $sort stage needs at least one key, so a plan without a sort adds none.
  if (!plan.sort.empty()) stages.push_back(Value(a::Stage("$sort", Value(plan.sort))));
  std::cout << Since(t0) << "s ====>before connect db" << std::endl;
  a::Rows r = f.Pipe(base, "RawOCIRTranche", stages);
  // Read is true for the missing cursor, which has its own answer; a failed fetch is caught by the
  // next test and returns the envelope.
  if (f.Read(r)) return f.NoCursor(Value());
  if (r.err) return Value(f.ri);
  std::cout << Since(t0) << "s ====>after connect db" << std::endl;
  std::vector<M> grouped;
  grouped.reserve(r.rows.size());
  // Rows that are not maps are passed over.
  for (const Value& v : r.rows.items()) {
    if (const M* m = v.AsMap()) grouped.push_back(*m);
  }
  M answer = a::CopiedGridAnswer(grouped, plan, req.Skip, req.Take);
  std::cout << Since(t0) << "s ====>after Loop create value" << std::endl;
  std::cout << Since(t0) << "s ====>after Loop display value" << std::endl;
  return f.DoneEnvelope(Value(answer));
}

// ---- field list and box flags ----

Value CopiedProcessNameSummaryField(const BaseController& base, wendle::WebContext& k) {
  return FieldListRoute(base, k, FieldListVariant{false, true, true, a::CopiedListedFields});
}

// Hands over the same default view as the grid; its "statusbox" mode yields flags instead of
// records.
Value CopiedProcessNameSummaryBox(const BaseController& base, wendle::WebContext& k) {
  return BoxFlagsRoute(base, k, BoxVariant{false, true, true, CopiedProcessNameSummaryDefault});
}

}  // namespace edition::routes
