/*
 * Builds the process grid, the records behind a cell, its column choices and the flags of its
 * status box. GridPrelude decodes a grid or box request and sends it one of two ways: the default
 * view reads a prepared collection or the raw records through a ViewRead, while a filtered request
 * is worked out from the live raw records. The default view takes its reader as a parameter, so
 * the same stages can answer a request or only prepare kept rows. Outcomes travel in the frame's
 * ResultInfo, and a step that reports failure has already written it there. Refusals and page
 * checks must come before the first read they protect.
 */
#include "edition/routes/detailgrid.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/sort.h"
#include "edition/helper/alphabetic.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/parallel.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr std::string_view kDetailSuccess = "Get Data Success";
constexpr std::string_view kDefaultNoCursor = "Cursor Not initialized..";

// The routes here start from this policy, so a read that yields no cursor is answered inside the
// usual envelope.
a::FramePolicy GridPolicy(std::string_view label) {
  a::FramePolicy p = a::AnalysisPolicy(label);
  p.noCursor = a::NoCursorAnswer::Envelope;
  return p;
}

Value Envelope(const ResultInfo& ri) { return Value(ri); }

// Builds a compound group id. The fields region and slaid give {region: "$region", slaid:
// "$slaid"}, so records fall into one group only when both values agree.
M GroupId(const std::vector<std::string>& fields) {
  M id = M::Make();
  for (const std::string& f : fields) id.Set(f, Value("$" + f));
  return id;
}

List ListOf(const std::vector<M>& rows) {
  List l = List::Make();
  for (const M& r : rows) l.push_back(Value(r));
  return l;
}

// Any list that goes into "$in" holding an operator document.
template <class R>
bool DetailRefused(const R& r) {
  // Elements of these lists are placed in $in conditions, so an operator document among them has
  // to stop the request before any condition is built. Systemexternalyn is tested separately from
  // the lists Terms yields.
  for (const a::ListTerm& t : a::Terms(r)) {
    if (a::HasOperatorElement(*t.list)) return true;
  }
  return a::HasOperatorElement(r.Systemexternalyn);
}

// Sets every column code, so the page gets a complete set of flags even when there is nothing to
// report.
M DetailAllFlags(bool v) {
  M m = M::Make();
  for (const std::string& c : a::ColumnCodes()) m.Set(c, Value(v));
  return m;
}

}  // namespace

// The rows of a read, or the failure of the default view.
bool ReadViewRows(const BaseController& base, const std::string& coll, List stages,
                 ResultInfo& ri, List& rows, bool kept) {
  // On failure ri is complete and rows is untouched, so the caller can return ri at once. The
  // missing cursor is tested first because it has its own message.
  a::Rows r = kept ? a::KeptPipe(base, coll, std::move(stages)) : a::Pipe(base, coll, std::move(stages));
  if (r.noCursor) {
    ri.IsError = true;
    ri.Message = std::string(kDefaultNoCursor);
    ri.Data = Value();
    return false;
  }
  if (r.err) {
    ri.IsError = true;
    ri.Message = r.err.Text();
    ri.Data = Value();
    return false;
  }
  rows = r.rows;
  return true;
}


// The returned function holds base by reference and must not outlive it.
ViewRead KeptViewRead(const BaseController& base) {
  return [&base](const std::string& coll, const List& stages, ResultInfo& ri, List& rows) {
    return ReadViewRows(base, coll, stages, ri, rows, true);
  };
}

// Has the rows kept instead of returning them, counting in made the reads for which KeepPipeRows
// reports true. It answers success with no rows, so the builder carries on to its next read; the
// answer built that way is empty and not meant for a page. Both base and made are held by
// reference.
ViewRead PreparingViewRead(const BaseController& base, int& made) {
  return [&base, &made](const std::string& coll, const List& stages, ResultInfo&, List& rows) {
    made += int(a::KeepPipeRows(base.Ctx.Connection.get(), coll, stages));
    rows = List::Make();
    return true;
  };
}

// ---- default view ----

ResultInfo ProcessNameSummaryDefault(const BaseController& base,
                                     const a::FilterDetailAnalysis& req, ResultInfo ri,
                                     std::string_view mode) {
  // Normal requests use the keeping reader; KeepDefaultGridRows passes the preparing one to the
  // same builder, so both produce identical stages for the same request.
  return ProcessNameSummaryDefaultBy(req, std::move(ri), mode, KeptViewRead(base));
}

// Works in two modes. "statusbox" gives one true or false per column code; any other mode gives a
// page of rows with their total count. Match and field set are built first for both, then the
// modes part. The read function is the only access to the database, so stages must not depend on
// which reader was passed.
ResultInfo ProcessNameSummaryDefaultBy(const a::FilterDetailAnalysis& req, ResultInfo ri,
                                       std::string_view mode, const ViewRead& read) {
  const bool box = mode == "statusbox";
  std::vector<std::string> codes;
  for (const Value& v : req.Defaultfilter) {
    const std::string* s = v.AsString();
    // An element that is not a text is mapped as an empty text, so codes keeps one entry per
    // element of Defaultfilter.
    codes.push_back(a::MappingDefaultBox(s ? *s : std::string_view()));
  }
  std::string coll = a::CombinationName(req.Defaultfilter);
  // Remembered before coll gets its fallback name, since afterwards an empty combination could no
  // longer be told from a named one.
  const bool rawRows = coll.empty();
  if (coll.empty()) coll = "RawOCIRTranche";
  const bool raw = box ? req.Defaultfilter.empty() : rawRows;

  // Writes into the function's own ri and returns a copy, so the caller's fields other than these
  // three pass through unchanged.
  auto success = [&ri](Value data) {
    ri.IsError = false;
    ri.Message = std::string(kDetailSuccess);
    ri.Data = std::move(data);
    return ri;
  };
  // The answer for a filter that can match nothing, in the shape of the current mode, given
  // without reading the database.
  auto empty = [&]() {
    if (box) return success(Value(DetailAllFlags(false)));
    return success(Value(M{{"Count", Value(std::int64_t{0})}, {"Records", Value(List::Make())}}));
  };

  // The match.
  M match = M::Make();
  if (!req.Defaultfilter.empty()) match.Set("key5Type", Value(req.Firstfilter));
  // Rows whose leading field holds the text "NULL" are left out. That is a stored text, not a
  // database null, hence the comparison with a string.
  if (std::string_view p = a::PresenceField(req.Firstfilter); !p.empty()) {
    match.Set(std::string(p), Value(M{{"$ne", Value("NULL")}}));
  }
  // Runs before any stage is assembled, because it completes match. A failure and a filter that
  // matches nothing are separate outcomes: the first is an error, the second a successful empty
  // answer.
  const a::GridConditionResult g = a::ApplyGridFilter(req.Filter, a::GridDialect::Exact, match);
  if (!g.failure.empty()) {
    ri.IsError = true;
    ri.Message = g.failure;
    ri.Data = Value();
    return ri;
  }
  if (g.matchesNothing) return empty();

  // The field set.
  std::vector<std::string> sortedCodes = codes;
  edition::Alphabetic(sortedCodes).Sort();
  // The database returns _id unless it is switched off, and the page's rows should carry only the
  // selected fields.
  M fields{{"_id", Value(std::int64_t{0})}};
  if (!box) {
    for (const std::string& c : sortedCodes) a::SelectField(c, fields);
  }
  a::SelectField(req.Firstfilter, fields);
  if (box) a::AllFieldCount(fields);

  // The column entries: only the thirteen codes reach the database; any
  // other text is the constant 1 of a column without fields.
  std::vector<std::string> columns, constants;
  // "BDG" is a column code and goes to columns. An unknown text goes to constants, but
  // "intellectual" and "ATM" do so only when the raw records are read. Values that are not texts
  // are dropped.
  for (const Value& v : req.Secondfilter) {
    const std::string* s = v.AsString();
    if (!s) continue;
    if (a::IsColumnCode(*s)) {
      columns.push_back(*s);
    } else if (*s != "intellectual" && *s != "ATM") {
      constants.push_back(*s);
    } else if (raw) {
      constants.push_back(*s);
    }
  }
  if (!box) {
    for (const std::string& c : columns) fields.Set(c, Value(std::int64_t{1}));
  }

  if (box) {
    List stages = List::Make();
    if (raw) {
      if (!match.empty()) stages.push_back(Value(a::Stage("$match", Value(match))));
      // The constant id puts all matching records into one group. $addToSet gathers the distinct
      // field combinations of a column and $size counts them: combinations (A, 1), (A, 1) and (A,
      // 2) give 2.
      M group{{"_id", Value(std::int64_t{1})}};
      M project = M::Make();
      for (const std::string& c : a::ColumnCodes()) {
        group.Set(c, Value(M{{"$addToSet", Value(GroupId(a::BoxRawFields(c)))}}));
        project.Set(c, Value(M{{"$size", Value("$" + c)}}));
      }
      stages.push_back(Value(a::Stage("$group", Value(group))));
      stages.push_back(Value(a::Stage("$project", Value(project))));
    } else {
      // The combined collection already holds counts per row, so the columns are summed per
      // key5Type instead of being counted again from records.
      M group{{"_id", Value("$key5Type")}};
      for (const std::string& c : a::ColumnCodes()) {
        group.Set(c, Value(M{{"$sum", Value("$" + c)}}));
      }
      stages = a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(group)),
                          a::Stage("$project", Value(fields))});
    }
    // One row: kept until the records change.
    List rows;
    if (!read(coll, stages, ri, rows)) return ri;
    // Grouping no records yields no row at all, not a row of zeros, so this case needs its own
    // all-false answer.
    if (rows.empty()) return success(Value(DetailAllFlags(false)));
    const M first = rows.at(0).ToMap();
    M flags = M::Make();
    for (const std::string& c : a::ColumnCodes()) flags.Set(c, Value(a::CheckStatus(first.GetInt(c))));
    return success(Value(flags));
  }

  // Rows mode: sort and page.
  std::string sortField = "receivercountry", dir;
  // Only the first sort entry is used, and its field only when it belongs to the field set;
  // otherwise the order is by receivercountry. Any direction other than "desc" sorts ascending.
  if (!req.Sort.empty()) {
    const std::string f = req.Sort.front().GetString("field");
    if (!f.empty() && (fields.Has(f) && f != "_id")) sortField = f;
    dir = req.Sort.front().GetString("dir");
  }
  const M sort{{sortField, Value(std::int64_t{dir == "desc" ? -1 : 1})}};
  // Must stay ahead of the addition below, which relies on the page values having been checked.
  if (auto bad = a::CheckPage(req.Skip, req.Take)) {
    ri.IsError = true;
    ri.Message = *bad;
    ri.Data = Value();
    return ri;
  }
  // The limit is applied before the skip, so it has to cover the skipped rows too. Skip 20 and
  // Take 10 give a limit of 30; dropping the first 20 of those leaves 10.
  const Value limit(req.Skip + req.Take), skip(req.Skip);
  const M countGroup{{"_id", Value(std::int64_t{1})}, {"Count", Value(M{{"$sum", Value(std::int64_t{1})}})}};

  List main = List::Make(), count = List::Make();
  if (raw) {
    const std::vector<std::string> rowFields = a::CodeFields(req.Firstfilter);
    // One group per distinct combination of the row's fields. The project stage then lifts those
    // fields out of _id to the top level, where the page expects them, and turns each column's set
    // into its size.
    M group{{"_id", Value(GroupId(rowFields))}};
    M project = M::Make();
    for (const std::string& f : rowFields) project.Set(f, Value("$_id." + f));
    for (const std::string& c : columns) {
      group.Set(c, Value(M{{"$addToSet", Value(GroupId(a::CodeFields(c)))}}));
      project.Set(c, Value(M{{"$size", Value("$" + c)}}));
    }
    project.Set("_id", Value(std::int64_t{0}));
    main = a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(group)),
                      a::Stage("$project", Value(project))});
    // Repeats the grouping without paging and then counts the groups, so the total is the number
    // of grid rows, not of raw records.
    count = a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(group)),
                       a::Stage("$project", Value(project)), a::Stage("$group", Value(countGroup))});
    if (sortField != "receivercountry") main.push_back(Value(a::Stage("$sort", Value(sort))));
    main.push_back(Value(a::Stage("$limit", limit)));
    main.push_back(Value(a::Stage("$skip", skip)));
  } else {
    // Sorting comes first so the page is cut from the ordered rows, and projecting comes last so
    // only the rows of the page are reshaped.
    main = a::Stages({a::Stage("$match", Value(match)), a::Stage("$sort", Value(sort)),
                      a::Stage("$limit", limit), a::Stage("$skip", skip),
                      a::Stage("$project", Value(fields))});
    count = a::Stages({a::Stage("$match", Value(match)), a::Stage("$project", Value(fields)),
                       a::Stage("$group", Value(countGroup))});
  }
  // The page and the count are kept until the records change.
  List rows, counted;
  if (!read(coll, main, ri, rows)) return ri;
  if (!read(coll, count, ri, counted)) return ri;
  if (!constants.empty()) {
    for (const Value& r : rows.items()) {
      if (!r.AsMap()) continue;
      M m = r.ToMap();
      for (const std::string& c : constants) m.Set(c, Value(std::int64_t{1}));
    }
  }
  // The counting group gives no row when nothing matched, which is reported as 0.
  const std::int64_t total = counted.empty() ? 0 : counted.at(0).ToMap().GetInt("Count");
  return success(Value(M{{"Count", Value(total)}, {"Records", Value(rows)}}));
}

namespace {

// The (subgroup, supplier) pairs of one FMI variant over every raw record:
// the same whatever the request filters, so kept until the records change.
a::Rows PairRows(const BaseController& base, const a::Frame& f, a::PairList variant) {
  // Grouping on both fields leaves each pair once. Callers find the two values inside _id.
  M id{{"subgroupid", Value("$subgroupid")}, {"suppliername", Value("$suppliername")}};
  return f.KeptPipe(base, "RawOCIRTranche",
                    a::Stages({a::Stage("$match", Value(a::PairMatch(variant))),
                               a::Stage("$group", Value(M{{"_id", Value(id)}}))}));
}

// The live pivot's rows of a plan in the grid's order, the window [skip,
// skip + take) of them as PageGrid leaves it, and their count before paging
// in total; false when a read failed (recorded on f, noCursor set when no
// cursor came).
bool LivePivotRows(const BaseController& base, a::Frame& f, const a::GridPlan& plan,
                   std::int64_t skip, std::int64_t take, std::vector<M>& out, std::int64_t& total,
                   bool& noCursor) {
  // The FMI pair lists, one read per variant in use.
  a::PairLists pairs;
  for (const a::GridColumn& c : plan.columns) {
    // Columns without a pair list need no read, and a variant already in the map is not read
    // twice: two columns of the same variant cost one read.
    if (c.pairs == a::PairList::None || pairs.count(static_cast<int>(c.pairs))) continue;
    a::Rows pr = PairRows(base, f, c.pairs);
    // A true result means that no cursor came. It is passed on separately because the route
    // answers it differently from an ordinary read error, tested next.
    if (f.Read(pr)) {
      noCursor = true;
      return false;
    }
    if (pr.err) return false;
    // Creates the entry even when the read gave no rows, so a variant with an empty list still
    // counts as read for the following columns.
    std::vector<a::Pair>& list = pairs[static_cast<int>(c.pairs)];
    for (const Value& row : pr.rows.items()) {
      const M pid = row.ToMap().Get("_id").ToMap();
      list.push_back({pid.GetString("subgroupid"), pid.GetString("suppliername")});
    }
  }

  // The database reduces the records to one per plan key with a Count. The rows and column figures
  // of the grid are then worked out from these groups in memory.
  M group{{"_id", Value(GroupId(plan.groupKey))},
          {"Count", Value(M{{"$sum", Value(std::int64_t{1})}})}};
  a::Rows r = f.Pipe(base, "RawOCIRTranche",
                     a::Stages({a::Stage("$match", Value(plan.match)),
                                a::Stage("$group", Value(group)),
                                a::Stage("$sort", Value(plan.sortStage))}));
  if (f.Read(r)) {
    noCursor = true;
    return false;
  }
  if (r.err) return false;

  // The rows are collected and the columns counted side by side; both
  // passes only read the grouped records.
  a::GridRows rows;
  a::GridCounter counter(plan, pairs);
  // Part 0 writes only rows and part 1 writes only counter, so the two need no lock. Anything
  // added here must keep that division, and both results may be read only after the call returns.
  toolkit::RunPooledParts(2, [&](unsigned part) {
    for (const Value& v : r.rows.items()) {
      const M* m = v.AsMap();
      if (!m) continue;
      if (part == 0) {
        a::CollectGridRow(*m, plan, rows);
      } else {
        counter.Add(*m);
      }
    }
  });
  // Taken from the collected rows before the window is cut: 37 rows with a take of 10 still report
  // 37.
  total = static_cast<std::int64_t>(rows.order.size());
  out = a::GridOutputPage(plan, rows, counter, skip, take);
  return true;
}

}  // namespace

// TEAM has its own fixed fields and is handled before the dimension lookup. A code the lookup does
// not know gives an empty list.
std::vector<std::string> LiveGridRowFields(std::string_view code) {
  if (code == "TEAM") return {"functionname", "suppliername", "teamcostcentre"};
  if (const a::RowDimension* d = a::RowDimensionOf(code)) return d->fields;
  return {};
}

// ---- the grid ----

bool GridPrelude(const BaseController& base, wendle::WebContext& k, a::Frame& f,
                 a::FilterDetailAnalysis& req, bool (*live)(const a::FilterDetailAnalysis&),
                 std::string_view mode, DefaultView view, bool decodeGoesOn) {
  // Returns true when f.ri already holds the answer, whether a decode failure or the default view,
  // and false when the caller must go on with the live records. With decodeGoesOn a decode error
  // does not stop the request, and whatever was decoded into req is used.
  if (toolkit::Error e = k.GetPayload(req); e && !decodeGoesOn) {
    f.Fail(e.Text());
    return true;
  }
  // The caller's test decides whether the filters call for live records, so the grid and the box
  // can draw that line differently.
  if (live(req)) return false;
  f.ri = view(base, req, f.ri, mode);
  return true;
}

Value ProcessNameSummary(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, GridPolicy("get process name summary"));
  if (!f) return {};
  a::FilterDetailAnalysis req;
  if (GridPrelude(base, k, f, req, a::LeftFilter, "displaydata", ProcessNameSummaryDefault, false)) {
    return Envelope(f.ri);
  }
  // Applies to the live way, where the lists become conditions of the plan, and so comes before
  // PlanGrid.
  if (DetailRefused(req)) {
    f.Fail("115. " + std::string(a::kOperatorElement));
    return Envelope(f.ri);
  }
  a::GridPlan plan = a::PlanGrid(req);
  if (plan.failure.empty()) {
    // The page is checked only when the plan itself succeeded, so a plan failure is the one
    // reported.
    if (auto bad = a::CheckPage(req.Skip, req.Take)) plan.failure = *bad;
  }
  if (!plan.failure.empty()) {
    f.Fail(plan.failure);
    return Envelope(f.ri);
  }
  const M emptyAnswer{{"Count", Value(std::int64_t{0})}, {"Records", Value(List::Make())}};
  // A plan that can match nothing is a success with zero rows and saves the reads.
  if (plan.matchesNothing) return f.DoneEnvelope(Value(emptyAnswer));
  std::vector<M> out;
  std::int64_t total = 0;
  bool noCursor = false;
  if (!LivePivotRows(base, f, plan, req.Skip, req.Take, out, total, noCursor)) {
    // For an ordinary read error the message is already in f.ri; a missing cursor is answered
    // through the frame.
    return noCursor ? f.NoCursor(Value()) : Envelope(f.ri);
  }
  return f.DoneEnvelope(Value(M{{"Count", Value(total)}, {"Records", Value(ListOf(out))}}));
}

// Collects all rows of the grid without paging, by the same two ways as ProcessNameSummary. On
// false the reason is in failure. True with no rows is a valid result, for example when the plan
// matches nothing.
bool WholeGrid(const BaseController& base, a::Frame& f, const a::FilterDetailAnalysis& req,
               std::vector<M>& rows, std::string& failure) {
  rows.clear();
  if (!a::LeftFilter(req)) {
    // Works on a copy, so the caller's request keeps its own page. Skip is 0 because the default
    // view adds Skip and Take: with Take at the largest 64-bit value, any positive Skip would
    // overflow.
    a::FilterDetailAnalysis all = req;
    all.Skip = 0;
    all.Take = std::numeric_limits<std::int64_t>::max();
    const ResultInfo ri = ProcessNameSummaryDefault(base, all, f.ri, "displaydata");
    if (ri.IsError) {
      failure = ri.Message;
      return false;
    }
    const M data = ri.Data.ToMap();
    const Value records = data.Get("Records");
    if (const List* l = records.AsList()) {
      for (const Value& v : l->items()) {
        // Records that are not maps are passed over, since rows can hold only maps.
        if (const M* m = v.AsMap()) rows.push_back(*m);
      }
    }
    return true;
  }
  if (DetailRefused(req)) {
    failure = "115. " + std::string(a::kOperatorElement);
    return false;
  }
  const a::GridPlan plan = a::PlanGrid(req);
  if (!plan.failure.empty()) {
    failure = plan.failure;
    return false;
  }
  if (plan.matchesNothing) return true;
  bool noCursor = false;
  std::int64_t total = 0;
  if (!LivePivotRows(base, f, plan, 0, std::numeric_limits<std::int64_t>::max(), rows, total, noCursor)) {
    failure = f.ri.Message;
    return false;
  }
  return true;
}

// Names the fields that identify a grid row: those of the chosen views, then those of the row
// dimension, without duplicates.
std::vector<std::string> GridRowFields(const a::FilterDetailAnalysis& req) {
  std::vector<std::string> fields;
  for (const Value& e : req.Defaultfilter) {
    const std::string* s = e.AsString();
    if (const auto* l = s ? a::ViewRowFields(*s) : nullptr) fields.insert(fields.end(), l->begin(), l->end());
  }
  const std::vector<std::string> row = LiveGridRowFields(req.Firstfilter);
  fields.insert(fields.end(), row.begin(), row.end());
  DistinctArray(fields);
  // Removes what is measured rather than identifying: the FTE field and the column codes. For
  // TEAM, fte is added afterwards, so that it survives this step; without views the result is
  // functionname, suppliername, teamcostcentre and fte.
  std::erase_if(fields, [](const std::string& f) { return f == "servicefte" || a::IsColumnCode(f); });
  if (req.Firstfilter == "TEAM") fields.push_back("fte");
  return fields;
}

// ---- cell detail ----

namespace {

// A value's text for the group identity: kinds kept apart.
std::string IdentityText(const Value& v) {
  // Null becomes one control byte and other kinds that are not texts get a different leading byte.
  // The number 12 and the text "12" therefore end up in different groups, as do null and the empty
  // text.
  if (v.IsNil()) return std::string("\x01", 1);
  if (const std::string* s = v.AsString()) return *s;
  return std::string("\x02", 1) + toolkit::ToString(v);
}

// A map or a list cannot serve as the value of a single equality condition or as part of a row's
// key.
bool Scalar(const Value& v) { return !v.AsMap() && !v.AsList(); }

}  // namespace

// Rebuilds the record set behind one grid cell: the request's lists, the clicked row's values and
// the rules of the clicked column become conditions, and the matching records are folded into
// groups while they stream in. The order matters up to the read, since later steps extend or
// replace groupBy, suppType and plan.
Value ProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, GridPolicy("get process name summary detail"));
  if (!f) return {};
  a::FilterDetailCell req;
  f.Decode(k.GetPayload(req));  // recorded; the route goes on
  const M emptyAnswer{{"Count", Value(std::int64_t{0})}, {"Records", Value(List::Make())}};
  // Records come back unpaged, so Total and Count are both the size of the list.
  auto finish = [&](List records) {
    f.ri.Total = static_cast<std::int64_t>(records.size());
    return f.DoneEnvelope(
        Value(M{{"Count", Value(static_cast<std::int64_t>(records.size()))}, {"Records", Value(records)}}));
  };
  if (DetailRefused(req)) {
    f.Fail("115. " + std::string(a::kOperatorElement));
    return Envelope(f.ri);
  }

  // Conditions, all of which must hold.
  List conds = List::Make();
  auto cond = [&conds](const std::string& field, Value c) {
    conds.push_back(Value(M{{field, std::move(c)}}));
  };
  cond("active", Value(M{{"$eq", Value("Y")}}));
  const std::pair<const std::vector<Value>*, const char*> lists[] = {
      {&req.ReceiverCountry, "receivercountry"},
      {&req.ReceiverLegalEntity, "receiverlegalentity"},
      {&req.SupplierCountry, "suppliercountry"},
      {&req.SupplierLegalEntity, "supplierlegalentity"},
      {&req.LegalSignatory, "legalcontractsignatory"},
      {&req.Categoryname, "categoryname_"},
      {&req.Parentprocessname, "parentprocessname"},
      {&req.GPO, "Global_Process_Owner"},
      {&req.Pfpcritical, "pfpcritical"},
      {&req.Cefcritical, "cefcritical"},
      {&req.Productfunction, "productfunction"},
      {&req.Region, "region"},
      {&req.Functiontype, "functiontype"}};
  for (const auto& [list, field] : lists) {
    // An empty list means no restriction. Passed on as an empty $in it would match nothing.
    if (!list->empty()) cond(field, a::InCondition(*list));
  }
  // Held back from the table above because the row dimension adds its own types below. Together
  // they form one $in, so a record needs any one of the types; two separate conditions would
  // demand both.
  std::vector<Value> suppType = req.Suppliertype;

  // The cell's row values: stored fields only, single values only.
  std::vector<std::string> groupBy;
  bool matchesNothing = false;
  for (const auto& [key, value] : req.DetailFilter.entries()) {
    if (a::DetailKeySkipped(key)) continue;
    // Skipped keys have been passed over by now, so only values that would become conditions have
    // to be single.
    if (!Scalar(value)) {
      f.Fail("DetailFilter value of " + key + " is not a single value");
      return Envelope(f.ri);
    }
    if (!a::IsServiceField(key)) {
      // The loop goes on instead of returning, so a later value that is not single is still
      // reported as a failure.
      matchesNothing = true;
      continue;
    }
    groupBy.push_back(key);
    Value v = value;
    // The comparison distinguishes kinds, so a numeric field needs an integer on the right. An
    // empty text or "NULL" stays as it is, because it stands for a stored text and not a number.
    if (a::IsNumericKey(key)) {
      const std::string t = toolkit::ToString(value);
      if (!t.empty() && t != "NULL") v = Value(M{{"v", value}}.GetInt("v"));
    }
    cond(key, Value(M{{"$eq", v}}));
  }
  if (matchesNothing) return finish(List::Make());
  for (const std::string& t : a::DetailSuppTypes(req.Firstfilter)) suppType.push_back(Value(t));

  a::DetailPlan plan = a::DetailPlanOf(req.CountField);
  // These three columns of the FMI row follow their own rules: suppliers are linked to systems
  // through the pair lists, and the plan's conditions and groups are not used.
  const bool fmi = req.Firstfilter == "FMI" &&
                   (req.CountField == "IS" || req.CountField == "ES" || req.CountField == "TPV");
  std::vector<a::Pair> pairs;
  if (fmi) {
    cond("suppliername", Value(M{{"$nin", Value(List{Value("NULL")})}}));
    const a::PairList variant = req.CountField == "IS"   ? a::PairList::Is
                                : req.CountField == "ES" ? a::PairList::Es
                                                         : a::PairList::Tpv;
    a::Rows pr = PairRows(base, f, variant);
    if (f.Read(pr)) return f.NoCursor(Value());
    List subgroups = List::Make();
    for (const Value& row : pr.rows.items()) {
      const M pid = row.ToMap().Get("_id").ToMap();
      pairs.push_back({pid.GetString("subgroupid"), pid.GetString("suppliername")});
      // The id is added in its stored kind for the $in, while the pair holds it as text for the
      // matching during the stream.
      subgroups.push_back(pid.Get("subgroupid"));
    }
    // The TPV variant uses its pairs only to name the system and does not restrict the records by
    // them.
    if (variant != a::PairList::Tpv) cond("supplierid", Value(M{{"$in", Value(subgroups)}}));
    // Replaces the group fields collected from the clicked row. The conditions made from that row
    // stay in force, so the records are still those of the cell.
    groupBy = {"suppliername", "supplierid"};
    plan.sum.clear();
    plan.distinct = {"iscrefid", "contractid", "slaid"};
  } else {
    for (const std::string& n : plan.notNull) {
      cond(n, Value(M{{"$nin", Value(List{Value("NULL")})}}));
    }
    if (plan.external == "ne") cond("systemexternalyn", Value(M{{"$ne", Value("Y")}}));
    if (plan.external == "eq") cond("systemexternalyn", Value(M{{"$eq", Value("Y")}}));
    groupBy.insert(groupBy.end(), plan.group.begin(), plan.group.end());
  }
  if (!suppType.empty()) cond("suppliertype", a::InCondition(suppType));

  // Only fields used for the key, the sums, the distinct counts or the supplier type are fetched.
  // A new use of a field in the fold has to be added here, or the record arrives without it.
  std::vector<std::string> projectBy = groupBy;
  projectBy.insert(projectBy.end(), plan.sum.begin(), plan.sum.end());
  projectBy.insert(projectBy.end(), plan.distinct.begin(), plan.distinct.end());
  projectBy.push_back("suppliertype");
  if (plan.sum.end() != std::find(plan.sum.begin(), plan.sum.end(), "servicefte")) {
    projectBy.push_back("servicefte");
  }
  DistinctArray(projectBy);
  M project = M::Make();
  for (const std::string& p : projectBy) project.Set(p, Value(std::int64_t{1}));

  a::DetailFold fold(plan.distinct, plan.sum);
  // Each record is folded as it arrives, so memory grows with the number of groups and not with
  // the number of records.
  a::Rows r = f.Stream(base.Ctx.Connection, "RawOCIRTranche",
                       a::Stages({a::Stage("$match", Value(M{{"$and", Value(conds)}})),
                                  a::Stage("$project", Value(project))}),
                       [&](const M& rec) {
                         std::string identity;
                         M key = M::Make();
                         for (const std::string& g : groupBy) {
                           // Fetched only to find the system below. As part of the key it would
                           // split one system's rows by supplier id.
                           if (fmi && g == "supplierid") continue;
                           const Value v = rec.Get(g);
                           // The field name and the closing characters mark where a value ends, so
                           // that neighbouring values do not run together: "ab" then "c" differs
                           // from "a" then "bc".
                           identity += "|" + g + ":" + IdentityText(v) + "\n\r";
                           key.Set(g, v);
                         }
                         if (fmi) {
                           const Value sid = rec.Get("supplierid");
                           const std::string* s = sid.AsString();
                           // The first pair with this subgroup names the system, so the order of
                           // the pair list decides when a subgroup has several. With a pair (S1,
                           // Alpha), a record whose supplierid is S1 gets the systemname Alpha.
                           for (const a::Pair& p : pairs) {
                             if (s && p.subgroupid == *s) {
                               key.Set("systemname", Value(p.suppliername));
                               identity += "|" + p.suppliername;
                               break;
                             }
                           }
                           // Records without a matching pair get a mark of their own and so stay
                           // apart from those with a named system.
                           if (!key.Has("systemname")) identity += std::string("\x03", 1);
                         }
                         fold.Add(identity, std::move(key), rec);
                       });
  if (f.Read(r)) return f.NoCursor(Value());
  const List records = fold.Rows(req.CountField == "TEAM");
  (void)emptyAnswer;
  return finish(records);
}

// ---- column choices ----

Value FieldListRoute(const BaseController& base, wendle::WebContext& k, const FieldListVariant& v) {
  a::FramePolicy policy = GridPolicy("get process name summary field");
  policy.logged = v.logged;
  a::Frame f(base, k, policy);
  if (!f) return {};
  a::FilterDetailAnalysis req;
  if (toolkit::Error e = k.GetPayload(req); e && !v.decodeGoesOn) {
    f.Fail(e.Text());
    return Envelope(f.ri);
  }
  std::vector<std::string> fields;
  for (const Value& e : req.Defaultfilter) {
    const std::string* s = e.AsString();
    if (const auto* l = s ? a::ViewRowFields(*s) : nullptr) fields.insert(fields.end(), l->begin(), l->end());
  }
  const std::vector<std::string> row = v.rowFields(req.Firstfilter);
  fields.insert(fields.end(), row.begin(), row.end());
  for (const Value& e : req.Secondfilter) {
    const std::string* s = e.AsString();
    if (s) {
      fields.push_back(*s);
    } else if (v.strictColumns) {
      f.Fail("Secondfilter holds a value that is not a text");
      return Envelope(f.ri);
    }
  }
  DistinctArray(fields);
  List records = List::Make();
  for (const std::string& s : fields) records.push_back(Value(s));
  // Count is a constant 0 here, so a caller has to take the number of fields from Records.
  return f.DoneEnvelope(Value(M{{"Records", Value(records)}, {"Count", Value(std::int64_t{0})}}));
}

Value ProcessNameSummaryField(const BaseController& base, wendle::WebContext& k) {
  return FieldListRoute(base, k, FieldListVariant{true, false, false, LiveGridRowFields});
}

// ---- box flags ----

Value BoxFlagsRoute(const BaseController& base, wendle::WebContext& k, const BoxVariant& v) {
  // Tells the page which column boxes can be lit for the current filters. Without any list set,
  // the default view answers in its "statusbox" mode; otherwise a single grouping of the live
  // records by supplier type is enough.
  a::FramePolicy policy = GridPolicy("get process name summary field");
  policy.logged = v.logged;
  a::Frame f(base, k, policy);
  if (!f) return {};
  a::FilterDetailAnalysis req;
  if (GridPrelude(base, k, f, req, a::AnyListSet<a::FilterDetailAnalysis>, "statusbox", v.view,
                  v.decodeGoesOn)) {
    return Envelope(f.ri);
  }
  f.Check(a::Terms(req));
  const std::string& ff = req.Firstfilter;
  std::vector<std::string> fields = {"parentprocessname", "processname",   "servicedescription",
                                     "iscrefid",          "iscdescription", "systemshublocation",
                                     "buildingid",        "buildingname",  "slaid",
                                     "sladescription"};
  std::vector<std::string> more;
  if (ff == "TEAM") {
    more = {"hublocationcountry", "functionname", "suppliername", "teamcostcentre", "suppliertype",
            "servicefte"};
  } else if (ff == "ES" || ff == "IS" || ff == "CTR") {
    more = {"hublocationcountry", "supplierlegalentity", "suppliername", "contractid",
            "contractdescription"};
  } else if (ff == "TPV") {
    more = {"hublocationcountry", "contractid", "contractdescription", "supplierlegalentity"};
  } else {
    more = {"supplierlegalentity", "suppliername", "contractid", "contractdescription",
            "functionname", "teamcostcentre", "suppliertype", "FMI_Access_Type"};
  }
  fields.insert(fields.end(), more.begin(), more.end());
  // The FMI box is lit by a group of supplier type "FMI", so every grouping
  // carries the supplier type (the other boxes only ask whether a group
  // exists, which the extra field does not change).
  if (!v.fmiByType && std::find(fields.begin(), fields.end(), "suppliertype") == fields.end()) {
    fields.push_back("suppliertype");
  }
  // The flags ask only whether a group exists and which supplier types the
  // groups hold, and every group of the fields holds its records' type when
  // the fields name it: grouping by the type alone answers the same (a few
  // groups, not one per record).
  const bool typed = std::find(fields.begin(), fields.end(), "suppliertype") != fields.end();
  // A row per supplier type: kept until the records change.
  a::Rows r = f.KeptPipe(base, "RawOCIRTranche",
                         a::Stages({a::Stage("$match", Value(a::Match(a::Terms(req), a::MatchVariant::Raw))),
                                    a::Stage("$group", Value(M{{"_id", Value(GroupId({"suppliertype"}))}}))}));
  if (r.noCursor) {
    f.Fail(std::string(a::kNoCursor));
    return Envelope(f.ri);
  }
  if (r.err) {
    f.Fail(r.err.Text());
    f.ri.Data = Value("");
    return Envelope(f.ri);
  }
  // All flags start false, so an answer without any group leaves every box dark.
  M flags = DetailAllFlags(false);
  // True when the current row dimension is among the given codes; the calls below use it to keep a
  // box dark for those dimensions.
  auto except = [&ff](std::initializer_list<const char*> codes) {
    for (const char* c : codes) {
      if (ff == c) return true;
    }
    return false;
  };
  for (const Value& row : r.rows.items()) {
    for (const char* c : {"L1", "L2", "L3", "MSA", "DC", "BDG", "SLA"}) flags.Set(c, Value(true));
    // With ES as the row dimension, any group lights ES, IS and CTR but neither TPV nor TEAM. With
    // TEAM it lights TEAM and leaves ES, IS, TPV and CTR dark.
    if (!except({"TEAM", "TPV"})) {
      flags.Set("ES", Value(true));
      flags.Set("IS", Value(true));
    }
    if (!except({"TEAM", "IS", "ES"})) flags.Set("TPV", Value(true));
    if (!except({"TEAM"})) flags.Set("CTR", Value(true));
    if (!except({"IS", "ES", "TPV"})) flags.Set("TEAM", Value(true));
    if (!typed) continue;
    const M id = row.ToMap().Get("_id").ToMap();
    const Value t = id.Get("suppliertype");
    const std::string* ts = t.AsString();
    // By type, three supplier types light the box; otherwise only the exact text "FMI" does. One
    // matching group is enough, and later groups do not reset the flag.
    const bool fmi = v.fmiByType ? (ts && (*ts == "FMI" || *ts == "FMI_System" || *ts == "FMI_TPS"))
                                 : (ts && *ts == "FMI");
    if (fmi) flags.Set("FMI", Value(true));
  }
  return f.DoneEnvelope(Value(flags));
}

// Runs the default box request for its side effect: the read goes through the keeping reader, so
// its rows are held for later requests with the same stages. The answer itself is dropped, and the
// result tells only whether it succeeded.
bool KeepDefaultGridBoxes(const BaseController& base) {
  // The page's first ask: receivers and suppliers by level-1 process.
  a::FilterDetailAnalysis req;
  req.Defaultfilter = {Value("Receiver"), Value("Supplier")};
  req.Firstfilter = "L1";
  return !ProcessNameSummaryDefault(base, req, ResultInfo{}, "statusbox").IsError;
}

namespace {

// The grid's first ask on the analysis and widget pages.
constexpr const char* kOpeningGrid =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
    R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
    R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[],)"
    R"("Defaultfilter":["Receiver","Supplier"],"Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"],)"
    R"("Skip":0,"Take":10,"Sort":[],"Filter":{"Logic":"","Filters":[]}})";

}  // namespace

int KeepDefaultGridRows(const BaseController& base) {
  // Returns before the preparing reader is built, since that passes the connection on as a plain
  // pointer.
  if (!base.Ctx.Connection) return 0;
  a::FilterDetailAnalysis req;
  Value body;
  // Either step may report an error, in the JSON text or in its conversion to the request. Nothing
  // is prepared then, and 0 is returned.
  if (toolkit::Unjson(kOpeningGrid, body) || toolkit::FromValue(body, req)) return 0;
  int made = 0;
  // One reader serves all the calls below, so made adds up across them. It has to be declared
  // before the reader, which refers to it.
  const ViewRead keep = PreparingViewRead(base, made);
  (void)ProcessNameSummaryDefaultBy(req, ResultInfo{}, "displaydata", keep);
  (void)CopiedProcessNameSummaryDefaultBy(req, ResultInfo{}, "displaydata", keep);
  (void)CopiedProcessNameSummaryDefaultBy(req, ResultInfo{}, "statusbox", keep);
  return made;
}

Value ProcessNameSummaryBox(const BaseController& base, wendle::WebContext& k) {
  return BoxFlagsRoute(base, k, BoxVariant{true, false, false, ProcessNameSummaryDefault});
}

}  // namespace edition::routes
