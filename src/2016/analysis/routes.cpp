/*
 * Answers the 2016 analysis page's grid, charts, summary boxes and headline figures, mostly by
 * running match and group stages over the raw records and folding the rows in memory. A typical
 * route opens its request, builds its stages, looks for an answer kept for the same request and
 * records, and reads only on a miss. Each chart family has a spec or a stages function that its
 * route and its Keep function share, so that an answer made ahead has the same stages and key as
 * the one the route looks for. KeepOpeningCharts runs the chart makers that OpeningCharts lists.
 * An answer from a failed read is not kept.
 */
#include "2016/analysis/routes.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "2016/analysis/grid.h"
#include "2016/analysis/route.h"
#include "2016/analysis/terms.h"
#include "edition/analysis/breakdown.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "edition/analysis/providers.h"
#include "edition/analysis/summarybox.h"
#include "edition/analysis/terms.h"
#include "edition/helper/partskey.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/fmt.h"
#include "toolkit/memceiling.h"
#include "wendle/context.h"

namespace ed2016::analysis {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The collection most reads here run over. It is also handed to KeptFor, which ties a kept answer
// to the records of this collection. ReceiverCategorySpec and GetSummaryBoxRev01 read other
// collections and name them themselves.
constexpr const char* kRoutesRaw = "RawOCIRTranche";
// The grid's fold is charged to the memory account a megabyte at a time.
constexpr std::int64_t kFoldChargeStep = 1 << 20;

// The code flags' request: Suppliertype is one text, decoded and unused.
struct BoxRequest {
  std::string Firstfilter;
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory;
  std::string Suppliertype;
  std::vector<Value> Categoryname, Pfpcritical, Cefcritical, Productfunction, Region, Functiontype;
  // The macro knows only the members listed in it. A member added above without its NV_FIELD entry
  // takes no part in decoding, nor in the keys that FieldsOf builds from the record.
  NORVEX_RECORD(BoxRequest, "ed2016.ProcessNameSummaryBoxRequest", NV_FIELD(Firstfilter),
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype))
};

}  // namespace

// ---- the detailed grid ----

namespace {

// Where the grid rows of a request over conn's raw records are kept: the
// fold depends on the request alone besides the records.
a::KeptRead GridRowsKept(holdra::IConnection* conn, const Value& request) {
  // The label keeps these entries apart from others over the same collection, such as "grid
  // groups" and "headline figures". The route and KeepDefaultGrid both come through here, which is
  // what lets the route find rows made ahead.
  return a::KeptFor(conn, kRoutesRaw, a::KeptKey("grid rows", Value(FieldsOf(request))));
}

// The match comes first, so only the request's records are grouped. The plan has to be PlanGrid of
// the same request, since the match is made from both.
List GridStages(const Value& request, const GridPlan& plan) {
  return Stages({Stage("$match", Value(GridMatch(request, plan))), GroupStage(plan.groupBy, true)});
}

// The grid's fold, charged to the memory account as it grows and held (with
// its charge) until the last row is written.
struct HeldGrid {
  explicit HeldGrid(GridPlan p) : fold(std::move(p)) {}
  GridFold fold;
  toolkit::MemoryLease lease{toolkit::MemoryUse::Working};
};

// Folds the grouped records of the stages into held; the read's result,
// with the ceiling's failure when the fold was refused its memory.
a::Rows FoldGrid(HeldGrid& held, const std::function<a::Rows(const std::function<void(const M&)>&)>& read) {
  // Once set, later rows are dropped while the read runs to its end: the row callback returns
  // nothing, so it has no way to stop the read.
  bool refused = false;
  std::int64_t charged = 0;
  a::Rows r = read([&](const M& row) {
    if (refused) return;
    held.fold.Add(row);
    // Charges again only after the fold has grown by a whole step of 1,048,576 bytes. If the first
    // charge falls at 1,300,000 bytes, the next comes at 2,348,576 or above, so the account is not
    // touched for each row.
    if (held.fold.HeldBytes() >= charged + kFoldChargeStep) {
      charged = held.fold.HeldBytes();
      // Hold is given the fold's whole size, not the growth since the last charge.
      refused = !held.lease.Hold(charged);
    }
  });
  // Covers what grew after the last full step. A fold of 300,000 bytes never reaches a step and is
  // charged only here.
  if (!refused && !held.lease.Hold(held.fold.HeldBytes())) refused = true;
  // The ceiling's text is set only where the read has no failure of its own; a missing cursor or a
  // fetch error keeps its own account.
  if (refused && !r.noCursor && !r.err) r.err = toolkit::Error::New(std::string(toolkit::kOverCeilingText));
  return r;
}

// What the page asks first: its default views and count codes, every list
// empty.
constexpr const char* kGridOpeningBody =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
    R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
    R"("Productfunction":[],"Region":[],"Functiontype":[],"Defaultfilter":["Receiver","Supplier"],)"
    R"("Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"]})";

}  // namespace

// Tries three ways in order: the rows' kept text, a fresh fold whose text is kept as it is
// written, and a fresh fold that is only written. In the first two the envelope holds a mark in
// place of the records, and the same mark is handed to the streaming call so that it can tell
// where the list belongs.
Value ProcessNameSummary(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("get process name summary"));
  ProcessNameSummaryRequest req;
  if (!route.Open(req)) return route.Stop();
  a::Frame& f = route.f;
  const Value& request = route.request;
  // Every group is answered (tens of megabytes at a million records). The
  // rows made before for the same request over the same records are
  // written from their kept text (see keptlong.h); else each row is made
  // as it is written, never the whole answer at once, and its text kept.
  const a::KeptRead kept = GridRowsKept(base.Ctx.Connection.get(), request);
  // The kept read is made before any record is read, so its token belongs to the records as they
  // stood then. Made after the read, it could file rows of the old records under changed ones.
  if (auto list = a::KeptLongAnswers::Shared().Find(kept)) {
    const std::string mark = wendle::WebContext::NewStreamMark();
    // The count comes from the number of items stored with the text, so a hit needs neither the
    // plan nor the fold.
    const Value envelope = f.DoneEnvelope(Value(M{{"Count", Value(list->items)}, {"Records", Value(mark)}}));
    // A false result means the list was taken up for writing and the envelope is the answer; a
    // true one falls through to the fresh fold below.
    if (!a::StreamKeptList(k, envelope, mark, list)) return envelope;
    // Not written (no place for the list): answered as made anew.
  }
  const GridPlan plan = PlanGrid(request);
  // Shared because the row source below holds it too, and rows may still be drawn after this
  // function has returned. The fold and its memory charge are released together with the last
  // holder.
  auto held = std::make_shared<HeldGrid>(plan);
  const List stages = GridStages(request, plan);
  const a::Rows r = FoldGrid(*held, [&](const std::function<void(const M&)>& each) {
    return f.Stream(base.Ctx.Connection, kRoutesRaw, stages, each);
  });
  if (f.Read(r)) return f.NoCursor(Value());
  // Closes the fold after the last Add and before Rows or Row is asked. KeepDefaultGrid follows
  // the same order.
  held->fold.Seal();
  const std::int64_t rows = std::int64_t(held->fold.Rows());
  // Gives one row per call: 1 with the item set, 0 once the rows are used up. Three rows give 1,
  // 1, 1, 0. The position is held in the lambda itself, and each row is built only when asked for.
  auto next = [held, at = std::size_t{0}](Value& item) mutable {
    if (at == held->fold.Rows()) return 0;
    item = Value(held->fold.Row(at++));
    return 1;
  };
  // Rows of a read that failed or was refused are never kept (nor answered:
  // Done answers the failure).
  if (!kept.token || f.Failed() || f.Refused()) return f.DoneStreamedRecords(k, rows, next);
  const std::string mark = wendle::WebContext::NewStreamMark();
  const Value envelope = f.DoneEnvelope(Value(M{{"Count", Value(rows)}, {"Records", Value(mark)}}));
  // The callback gets the finished text once the list has been written. Its Keep result is dropped
  // because the visitor's answer does not depend on whether the text was stored.
  if (!a::StreamAndKeepList(k, envelope, mark, next, [kept](std::shared_ptr<a::KeptListText> list) {
        (void)a::KeptLongAnswers::Shared().Keep(kept, std::move(list));
      })) {
    return envelope;
  }
  // Not written (no place for the list): answered as before.
  return f.DoneStreamedRecords(k, rows, next);
}

// Makes the rows of the page's opening request ahead of time, under the key ProcessNameSummary
// looks up. It returns false when the body does not decode, the claim is refused, the read fails
// or the text cannot be completed; the list is handed to Keep only at the very end, so none of
// those leaves a partial one behind.
bool KeepDefaultGrid(holdra::IConnection* conn) {
  ProcessNameSummaryRequest req;
  Value body;
  // Both calls give an error when they fail, so the condition holds if either did, and FromValue
  // runs only on a body that parsed.
  if (toolkit::Unjson(kGridOpeningBody, body) || toolkit::FromValue(body, req)) return false;
  const Value request(req);
  const a::KeptRead kept = GridRowsKept(conn, request);
  a::KeptReading reading;  // an ask meeting this read waits for it
  // Claimed before the plan and the read, so a refused claim costs no query. The reading object it
  // fills lives to the end of the function, past the Keep.
  if (!a::KeptLongAnswers::Shared().Claim(kept, reading)) return false;
  // Over the connection as given (owned by the caller).
  const std::shared_ptr<holdra::IConnection> shared(std::shared_ptr<void>(), conn);
  const GridPlan plan = PlanGrid(request);
  HeldGrid held(plan);
  const List stages = GridStages(request, plan);
  // There is no visitor and so no frame here; the records are streamed over the connection
  // directly, through the same FoldGrid as the route, so the memory charge applies here too.
  const a::Rows r = FoldGrid(held, [&](const std::function<void(const M&)>& each) {
    return a::Stream(shared, kRoutesRaw, stages, each);
  });
  if (r.noCursor || r.err) return false;  // the route folds them when asked
  held.fold.Seal();
  // Rows are turned into text one at a time through a single reused buffer, so the whole list is
  // not held as values besides its text.
  auto list = std::make_shared<a::KeptListText>();
  std::string piece;
  for (std::size_t i = 0; i < held.fold.Rows(); ++i) {
    piece.clear();
    // The last argument marks the first item, which the item's text depends on. A piece that
    // cannot be made or appended ends the attempt, and the list is dropped.
    if (!a::AppendItemText(piece, Value(held.fold.Row(i)), i == 0) || !list->text.Append(piece)) return false;
    // Must grow by one for each row appended, because the route answers this number as Count
    // without looking at the text.
    ++list->items;
  }
  // The text has to be finished before it is handed over; the store may give it to readers at
  // once.
  if (!list->text.Finish()) return false;
  return a::KeptLongAnswers::Shared().Keep(kept, std::move(list));
}

namespace {

// A find of the projected fields under the conditions, one record at a
// time; a fetch that fails before the end of the data is the result's
// failure.
a::Rows FindEach(const BaseController& base, const std::vector<std::string>& projection,
                 std::vector<holdra::Filter> where, const std::function<void(const M&)>& each) {
  // A missing connection and a query without a cursor are both reported as noCursor, so the caller
  // answers them alike. A fetch failure goes into err instead.
  a::Rows out;
  if (!base.Ctx.Connection) {
    out.noCursor = true;
    return out;
  }
  auto q = base.Ctx.Connection->NewQuery();
  q->Select(projection)->From(kRoutesRaw)->Where(holdra::And(std::move(where)));
  auto cur = q->Cursor(M());
  // The query is closed on this way out too, although no cursor was opened.
  if (!cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  // One row object serves each fetch, so the callback must take what it needs before it returns.
  // The loop stops on anything but 1; err then tells a failed fetch from the end of the data.
  M row;
  while (a::FetchOne(*cur.value, row, out.err) == 1) each(row);
  // The cursor is closed before the query it came from.
  cur.value->Close();
  q->Close();
  return out;
}

}  // namespace

// Plans the detail from the request and its DetailFilter, folds the matching records one at a time
// and answers them with their count. No answer is kept here, so each ask reads the records again.
Value ProcessNameSummaryDetail(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("get process name summary detail"));
  ProcessNameSummaryDetailRequest req;
  if (!route.Open(req)) return route.Stop();
  a::Frame& f = route.f;
  const Value& request = route.request;
  DetailPlan plan = PlanDetail(request, req.DetailFilter);
  // Open has already checked the request's lists; the plan can still be refused, and that is
  // answered with the same text before any read.
  if (plan.refused) {
    f.Fail(std::string(a::kNonScalarTerm));
    return Value(f.ri);
  }
  DetailFold fold(plan);
  // When the plan shows that nothing can match, the query is skipped and the empty fold is
  // answered: Count 0 and no records.
  if (!plan.matchesNothing) {
    const a::Rows r =
        FindEach(base, plan.projectBy, plan.where, [&](const M& rec) { fold.Add(rec); });
    if (f.Read(r)) return f.NoCursor(Value());
  }
  const List records = fold.Records();
  // The same number goes into the envelope's Total and the data's Count, so both are taken from
  // the one list of records.
  f.ri.Total = std::int64_t(records.size());
  return f.DoneEnvelope(
      Value(M{{"Count", Value(std::int64_t(records.size()))}, {"Records", Value(records)}}));
}

namespace {

// The column list's group count: its read's stages and where the count is
// kept (the count made before over the same records for the same grouping
// is the answer until the records change, see kept.h).
List ColumnCountStages(const Value& request, const ColumnList& cols) {
  // Only the number of groups is wanted from this read, not their contents. The grouping comes
  // from the column plan, so choosing other columns can change the stages and with them the key
  // below.
  return Stages({Stage("$match", Value(ColumnMatch(request))), GroupStage(cols.groupBy, false)});
}
a::KeptRead ColumnCountKept(holdra::IConnection* conn, const List& stages) {
  // Keyed by the stages rather than by the request: two requests that lead to the same match and
  // the same grouping share one count.
  return a::KeptFor(conn, kRoutesRaw, a::KeptKey("grid groups", Value(stages)));
}

}  // namespace

// Answers the grid's columns and the number of groups its choices make. The columns come from the
// plan alone and are worked out for each ask; only the count needs the records, and so only the
// count is kept.
Value ProcessNameSummaryField(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("get process name summary field"));
  ProcessNameSummaryFieldRequest req;
  if (!route.Open(req)) return route.Stop();
  a::Frame& f = route.f;
  const Value& request = route.request;
  const ColumnList cols = PlanColumns(request);
  const List stages = ColumnCountStages(request, cols);
  // The page asks it on every open and again as its choices change.
  const a::KeptRead kept = ColumnCountKept(base.Ctx.Connection.get(), stages);
  std::int64_t groups = 0;
  // A kept value that is not a whole number is treated as a miss and counted anew.
  if (Value count; a::KeptAnswers::Shared().Find(kept, count) && count.AsInt64()) {
    groups = *count.AsInt64();
  } else {
    // Each row that arrives is one group, so counting rows is enough and none of them is held.
    const a::Rows r =
        f.Stream(base.Ctx.Connection, kRoutesRaw, stages, [&](const M&) { ++groups; });
    if (f.Read(r)) return f.NoCursor(Value());
    // A count of part of the groups is no answer to keep.
    if (!f.Failed() && !f.Refused()) a::KeptAnswers::Shared().Keep(kept, Value(groups));
  }
  // Filled from the plan, so the columns are answered even where no group matched.
  List records = List::Make();
  for (const std::string& c : cols.columns) records.push_back(Value(c));
  return f.DoneEnvelope(Value(M{{"Records", Value(records)}, {"Count", Value(groups)}}));
}

// Counts the groups of the opening request ahead of time, so the first open of the page finds the
// number ready.
bool KeepDefaultColumnCount(holdra::IConnection* conn) {
  ProcessNameSummaryFieldRequest req;
  Value body;
  // The grid's opening body serves here as well, decoded into this route's own request type. The
  // key depends on the stages made from it, so it must lead to the same match and grouping as the
  // page's first ask.
  if (toolkit::Unjson(kGridOpeningBody, body) || toolkit::FromValue(body, req)) return false;
  const Value request(req);
  const List stages = ColumnCountStages(request, PlanColumns(request));
  const a::KeptRead kept = ColumnCountKept(conn, stages);
  a::KeptReading reading;  // an ask meeting this read waits for it
  if (!a::KeptAnswers::Shared().Claim(kept, reading)) return false;
  // This constructor takes an empty owner beside the pointer, so the result points at the
  // connection without owning it. Nothing is closed or deleted when it goes; the caller must keep
  // the connection alive until the read is over.
  const std::shared_ptr<holdra::IConnection> shared(std::shared_ptr<void>(), conn);
  std::int64_t groups = 0;
  const a::Rows r = a::Stream(shared, kRoutesRaw, stages, [&](const M&) { ++groups; });
  if (r.noCursor || r.err) return false;  // the route counts them when asked
  a::KeptAnswers::Shared().Keep(kept, Value(groups));
  // Asks the store whether the count is there now instead of taking the Keep for granted.
  return a::KeptAnswers::Shared().Has(kept);
}

Value ProcessNameSummaryBox(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("get process name summary field"));
  BoxRequest req;
  if (!route.Open(req)) return route.Stop();
  a::Frame& f = route.f;
  const Value& request = route.request;
  // Only whether one record matches decides the flags: the first suffices.
  bool any = false;
  // The match has to stand before the limit: the other way round, one arbitrary record would be
  // tested instead of one being looked for among all.
  const a::Rows r =
      f.Stream(base.Ctx.Connection, kRoutesRaw,
               Stages({Stage("$match", Value(CodeFlagsMatch(request))), Stage("$limit", Value(1))}),
               [&](const M&) { any = true; });
  if (f.Read(r)) return f.NoCursor(Value());
  // The flags follow from the first filter and from whether a record was met; the record's
  // contents play no part.
  return f.DoneEnvelope(Value(CodeFlags(req.Firstfilter, any)));
}

// ---- the FTE charts ----

namespace {

// Shared by the FTE charts, donuts, assets, provider counts and other grouped charts. Each field
// goes into the key of a kept answer, including Functionname and Flag where the route does not use
// them, so requests differing only there have separate answers. A default-made record stands for
// the page's first ask.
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
  // Built on the first call and shared from then on, so callers may hold its address.
  static const a::AnalysisTerms t = [] {
    a::AnalysisTerms m = StandardAnalysisTerms();
    // Puts the new term just before the function type: Region, Functiontype becomes Region,
    // Functionname, Functiontype. If the standard terms had no Functiontype, nothing would be
    // inserted.
    for (std::size_t i = 0; i < m.specs.size(); ++i) {
      if (m.specs[i].field == "Functiontype") {
        m.specs.insert(
            m.specs.begin() + std::ptrdiff_t(i),
            {"Functionname", "functionname", a::EmptyListRule::NoTerm, a::TermKind::Text});
        // Needed to end the loop. The insertion moves Functiontype to the next index, where it
        // would match again and be given another term, without end.
        break;
      }
    }
    return m;
  }();
  return t;
}

// How the fetched rows become the answer: merged into at most a given number of rows, cut after
// the tenth, or left alone. First10 cuts in memory after the read, whereas limit10 in the spec
// cuts in the database.
enum class FteShape { Merge, First10, AsFetched };

// One FTE chart: the match, FTE summed per group, largest first, the
// route's own stages, then its shaping of the fetched rows.
struct FteSpec {
  const char* name;  // names its kept answers
  const char* label;
  // A function rather than a reference, so the constant specs below can be built at start-up
  // without needing the terms; the terms are made when first asked for.
  const a::AnalysisTerms& (*terms)();
  // Gives the grouping's field path, with its leading "$", and may choose it by what the request
  // names.
  std::string (*groupOf)(const ChartRequest&);
  bool limit10;
  FteShape shape;
};

// Depends on nothing but the spec and the request. FteChart and KeepFteChart both call it, so a
// chart made ahead was read through the same stages as the route's.
List FteStages(const FteSpec& s, const ChartRequest& req) {
  List stages =
      Stages({Stage("$match", Value(a::AnalysisMatchTerms(Value(req), s.terms()))),
              Stage("$group", Value(M{{"_id", Value(s.groupOf(req))},
                                      {"Count", Value(M{{"$sum", Value("$servicefte")}})}})),
              Stage("$sort", Value(M{{"Count", Value(-1)}}))});
  // Stands after the sort, so the ten rows left are those with the most FTE and not ten arbitrary
  // groups.
  if (s.limit10) stages.push_back(Value(Stage("$limit", Value(10))));
  return stages;
}

Value FteAnswer(const FteSpec& s, const ChartRequest& req, const List& fetched) {
  List rows = fetched;
  switch (s.shape) {
    case FteShape::Merge:
      // The second argument tells the merge whether categories were chosen. It tests the same
      // condition by which kServiceFte picks its grouping field, so the two have to change
      // together.
      rows = a::MergeFteRows(fetched, !req.Categoryname.empty(), 10);
      break;
    case FteShape::First10: {
      // Rows arrive largest first, so the first ten are the top ten: of 14 countries the last four
      // are dropped, and a shorter list is copied whole.
      rows = List::Make();
      for (const Value& v : fetched.items()) {
        if (rows.size() == 10) break;
        rows.push_back(v);
      }
      break;
    }
    case FteShape::AsFetched:
      break;
  }
  return Value(rows);
}

// Opens the route with the spec's own terms, then leaves looking up, reading and keeping to
// KeptOrRead. The lambda refers to the local request, which is sound because KeptOrRead runs it
// before returning.
Value FteChart(const BaseController& base, wendle::WebContext& k, const FteSpec& s) {
  Route route(base, k, Policy(s.label));
  ChartRequest req;
  // The address may be passed on because each terms function returns a reference to an object that
  // outlives the call.
  if (!route.Open(req, &s.terms())) return route.Stop();
  // Made before for the same request over the same records (see kept.h).
  return route.KeptOrRead(base, kRoutesRaw, FteStages(s, req), s.name,
                          [&](const List& rows) { return FteAnswer(s, req, rows); });
}

// Does for the empty request what FteChart does for a visitor's, with the same stages, name and
// shaping, so that the first visitor finds the answer under the same key.
bool KeepFteChart(holdra::IConnection* conn, const FteSpec& s) {
  const ChartRequest req;  // the page's first ask: every list empty
  return KeepOpeningAnswer(conn, kRoutesRaw, FteStages(s, req), s.name, Value(req),
                           [&](const List& rows) { return FteAnswer(s, req, rows); });
}

// With no category chosen there is one sum per category; once categories are chosen the same chart
// goes a level down and sums per product function.
const FteSpec kServiceFte{"servicefte", "get service fte", StandardAnalysisTerms,
                          [](const ChartRequest& r) -> std::string {
                            return r.Categoryname.empty() ? "$categoryname_" : "$productfunction";
                          },
                          false, FteShape::Merge};
// Reads each supplier country's sum and cuts the list to ten in FteAnswer, not in the database.
const FteSpec kFteByCountry{"ftebycountry", "get template fte by country", StandardAnalysisTerms,
                            [](const ChartRequest&) -> std::string { return "$suppliercountry"; }, false,
                            FteShape::First10};
// When exactly one supplier entity is chosen, grouping by entity would leave a single bar, so the
// chart groups by function name instead. With no entity or with two or more it stays at entity
// level.
const FteSpec kFteByCountryLegal{"ftebycountrylegal", "FteByCountryLegal", StandardAnalysisTerms,
                                 [](const ChartRequest& r) -> std::string {
                                   return r.SupplierLegalEntity.size() == 1 ? "$functionname"
                                                                            : "$supplierlegalentity";
                                 },
                                 true, FteShape::AsFetched};
// ModalTerms adds the function name's condition to the match, and the rows are grouped by that
// same field. This spec is not among OpeningCharts, so its answers are kept only after someone has
// asked for them.
const FteSpec kModalForFte{"modalforfte", "get modal for fte", ModalTerms,
                           [](const ChartRequest&) -> std::string { return "$functionname"; }, false,
                           FteShape::AsFetched};

}  // namespace

Value ServiceFte(const BaseController& base, wendle::WebContext& k) { return FteChart(base, k, kServiceFte); }

Value FteByCountry(const BaseController& base, wendle::WebContext& k) { return FteChart(base, k, kFteByCountry); }

Value FteByCountryLegal(const BaseController& base, wendle::WebContext& k) {
  return FteChart(base, k, kFteByCountryLegal);
}

Value ModalForFte(const BaseController& base, wendle::WebContext& k) { return FteChart(base, k, kModalForFte); }

// ---- the summary boxes from the raw records ----

namespace {

struct SummaryBoxRequest {
  std::vector<Value> ReceiverCountry, SupplierCountry, ReceiverLegalEntity, SupplierLegalEntity,
      LegalSignatory, Categoryname;
  // One text here where the chart requests have a list. It takes part twice: as a condition of the
  // match and as an argument of the folds.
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
  // Region and Functiontype are taken out because the request record has no such fields.
  static const a::AnalysisTerms t = [] {
    a::AnalysisTerms m =
        WithoutTerm(WithoutTerm(StandardAnalysisTerms(), "Region"), "Functiontype");
    for (a::AnalysisTermSpec& s : m.specs) {
      // The term's kind has to agree with the record, which holds this field as text and not as a
      // list.
      if (s.field == "Suppliertype") s.kind = a::TermKind::Text;
    }
    return m;
  }();
  return t;
}

// The projection drops every field not named here except the record's id, so a field that the
// summary folds come to read must be added to this list or it will be missing from their rows.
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

// The team rows count like every other type; TPS rows are judged by their
// contract flags.
a::ResolutionRules BoxRules() {
  // The threaded fold and the plain one are both given these rules, so the boxes do not depend on
  // which way the records were read.
  a::ResolutionRules rules;
  rules.sharedCounters = true;
  rules.teamsReversed = false;
  rules.contractType = "TPS";
  rules.contractReversed = false;
  return rules;
}

// The match has to come before the projection: conditions may be set on fields such as the
// supplier country, which the projection does not carry on.
List BoxStages(const Value& request) {
  M projection = M::Make();
  for (const char* field : kBoxFields) projection.Set(field, Value(1));
  return Stages({Stage("$match", Value(a::AnalysisMatchTerms(request, SummaryBoxTerms()))),
                 Stage("$project", Value(projection))});
}

// The threads one fold of the boxes runs on: a few, beside the requests and
// the database's own (four on 12 cores or more: at a million records the
// fold took 1.8 s on one thread, 1.0 s on four, 0.8 s on six).
unsigned BoxFoldThreads() {
  // Whole-number division held between 1 and 4: 8 cores give 2, 12 give 4, and 16 give 5, cut to
  // 4. On 2 cores, or where the count is unknown and reported as 0, the division gives 0 and the
  // lower bound makes it 1.
  static const unsigned n = std::clamp(std::thread::hardware_concurrency() / 3, 1u, 4u);
  return n;
}

a::KeptRead BoxesKept(holdra::IConnection* conn, const SummaryBoxRequest& req, const List& stages) {
  // The supplier type stands in the key beside the stages because the fold takes it as an argument
  // of its own, so the boxes can depend on it beyond what the match selects.
  return a::KeptFor(conn, kRoutesRaw, a::KeptKey("summary boxes " + req.Suppliertype, Value(stages)));
}

}  // namespace

// Makes the boxes of the empty request ahead of time by the BSON read alone. There is no second
// try by row maps as in GetSummaryBox; if the database cannot give BSON or the read fails, the
// route does the work when asked.
bool KeepDefaultSummaryBoxes(holdra::IConnection* conn) {
  // What the page asks first: every list empty, no supplier type.
  const SummaryBoxRequest req;
  const List stages = BoxStages(Value(req));
  const a::KeptRead kept = BoxesKept(conn, req, stages);
  a::KeptReading reading;  // an ask meeting this read waits for it
  // Claimed before the fold is made, so a refused claim starts neither the fold's threads nor a
  // read.
  if (!a::KeptAnswers::Shared().Claim(kept, reading)) return false;
  a::ThreadedSummaryFold fold(req.Suppliertype, BoxRules(), BoxFoldThreads());
  // A false result drops the fold with whatever rows it had taken in, so nothing partial reaches
  // the store.
  if (!a::StreamBson(conn, kRoutesRaw, stages, [&fold](toolkit::BsonRef row) { fold.Add(row); })) {
    return false;  // the route folds them when asked
  }
  a::KeptAnswers::Shared().Keep(kept, Value(fold.Result()));
  return true;
}

// Works with a frame of its own instead of a Route, because a body that does not decode must stop
// this route, whereas Route::Open goes on. After the checks it looks for kept boxes, then reads in
// BSON form, then falls back to row maps.
Value GetSummaryBox(const BaseController& base, wendle::WebContext& k) {
  a::FramePolicy p;
  // These settings differ from Policy's: the request is not logged, an undecodable body ends the
  // route, and both that and a missing cursor are answered with the zero envelope.
  p.logged = false;
  p.decode = a::DecodePolicy::StopZeroEnvelope;
  p.noCursor = a::NoCursorAnswer::ZeroEnvelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  SummaryBoxRequest req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const Value request(req);
  if (!a::AnalysisTermsPlain(request, SummaryBoxTerms())) {
    return a::ZeroFailure(a::kNonScalarTerm);
  }
  const a::ResolutionRules rules = BoxRules();
  const List stages = BoxStages(request);
  // Made before over the same records for the same request: the answer
  // until the records change (see kept.h).
  const a::KeptRead kept = BoxesKept(base.Ctx.Connection.get(), req, stages);
  // The stages were built first because they are part of the key; nothing has been read yet at
  // this point.
  if (Value boxes; a::KeptAnswers::Shared().Find(kept, boxes)) return f.Done(boxes);
  a::Rows r;
  M folded;
  // Read in BSON form where the database can give it (see StreamBson), and
  // folded on a few threads; else (and after a failure) as the rows' maps.
  bool asBson = false;
  // StreamBson goes to the connection directly and not through the frame, so a refusal must be
  // asked about here. A refused request skips this block and is left to the frame's own Stream
  // below.
  if (!f.Refused()) {
    a::ThreadedSummaryFold threaded(req.Suppliertype, rules, BoxFoldThreads());
    asBson = a::StreamBson(base.Ctx.Connection.get(), kRoutesRaw, stages,
                           [&threaded](toolkit::BsonRef row) { threaded.Add(row); });
    // The result is taken only after a complete BSON read; otherwise the threaded fold is
    // discarded at the end of this block.
    if (asBson) folded = threaded.Result();
  }
  if (!asBson) {
    // A new fold, not the threaded one carried on: a BSON read that broke off may already have
    // added rows, and the second read starts from the beginning, so those would count twice.
    a::RawSummaryFold fold(req.Suppliertype, rules);
    r = f.Stream(base.Ctx.Connection, kRoutesRaw, stages, [&fold](const M& row) { fold.Add(row); });
    folded = fold.Result();
  }
  // After a BSON read that went through, r is still as it was default-made and carries no failure,
  // so both ways share this check.
  if (f.Read(r)) return f.NoCursor({});
  // Boxes counted from part of the rows are answered as the failure.
  const Value boxes(folded);
  // Only whole boxes are kept: those of a read failed part-way are no answer.
  if (!f.Failed() && !f.Refused()) a::KeptAnswers::Shared().Keep(kept, boxes);
  return f.Done(boxes);
}

// ---- one summary box from the summary-box collection ----

namespace {

struct SummaryBoxRev01Request {
  std::vector<Value> ReceiverCountry, SupplierCountry, ReceiverLegalEntity, SupplierLegalEntity,
      LegalSignatory, Categoryname, Suppliertype, Pfpcritical, Cefcritical, Productfunction, Region,
      Functiontype;
  // Selects the records by key.sbox and also the way they are added up: "FTE" sums fractions,
  // "Resolution" sums whole counts, and any other text counts distinct list members.
  std::string BoxType;
  NORVEX_RECORD(SummaryBoxRev01Request, "ed2016.SummaryBoxRev01Request", NV_FIELD(ReceiverCountry),
                NV_FIELD(SupplierCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Categoryname),
                NV_FIELD(Suppliertype), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype),
                NV_FIELD(BoxType))
};

}  // namespace

// Adds up one box from records that were already summarised per combination of filter values,
// instead of from the raw records. The records are streamed into one of three pairs of totals
// chosen by the box type, and the pair is answered as notnecessary and necessary. No answer is
// kept here.
Value GetSummaryBoxRev01(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("GetSummaryBoxRev01"));
  SummaryBoxRev01Request req;
  if (!route.Open(req, &StandardAnalysisTerms())) return route.Stop();
  a::Frame& f = route.f;
  const Value& request = route.request;
  M match{{"key.sbox", Value(req.BoxType)}};
  // The filter values lie in each record's key document, so each term's field name is given the
  // "key." prefix. The terms are then added to the match beside the box type.
  const M terms = a::AnalysisMatchTerms(request, StandardAnalysisTerms(), "key.");
  for (const std::string& key : terms.Keys()) match.Set(key, terms.Get(key));
  const std::string& box = req.BoxType;
  // In each pair index 0 is the not necessary side and index 1 the necessary one, in the order of
  // the sides array. A request fills only the pair its box type calls for.
  double fte[2] = {0, 0};
  std::int64_t counts[2] = {0, 0};
  std::set<std::string> members[2];
  std::int64_t merged = 0;
  const char* sides[2] = {"notnecessary", "necessary"};
  const a::Rows r = f.Stream(base.Ctx.Connection, "dataocirtrancesummarybox",
                             Stages({Stage("$match", Value(match))}), [&](const M& rec) {
                               // Counted apart from the sums, so that an FTE box without records
                               // can be told from one whose records add up to zero.
                               ++merged;
                               if (box == "FTE") {
                                 for (int i = 0; i < 2; ++i) fte[i] += rec.GetFloat64(sides[i]);
                               } else if (box == "Resolution") {
                                 // Team records count wholly as not necessary.
                                 if (rec.Get("key").ToMap().GetString("suppliertype") == "Teams") {
                                   // A team record with 3 not necessary and 2 necessary adds 5 to
                                   // the first side and nothing to the second.
                                   counts[0] +=
                                       rec.GetInt("notnecessary") + rec.GetInt("necessary");
                                 } else {
                                   for (int i = 0; i < 2; ++i) counts[i] += rec.GetInt(sides[i]);
                                 }
                               } else {
                                 for (int i = 0; i < 2; ++i) {
                                   // The members are gathered into sets over all the records, so
                                   // one that appears in several records counts once. Adding the
                                   // list lengths would count it each time.
                                   edition::analysis::AddListMembers(members[i], rec.Get(sides[i]));
                                 }
                               }
                             });
  if (f.Read(r)) return f.NoCursor(Value());
  M out = M::Make();
  if (box == "FTE") {
    // No record: the starting whole zeros stand.
    for (int i = 0; i < 2; ++i) {
      // With records the sums are answered as fractions, even when they are 0; without any, as the
      // whole number 0.
      out.Set(sides[i], merged > 0 ? Value(fte[i]) : Value(std::int64_t(0)));
    }
  } else {
    std::int64_t n[2] = {counts[0], counts[1]};
    if (box != "Resolution") {
      for (int i = 0; i < 2; ++i) n[i] = std::int64_t(members[i].size());
      // For the boxes that subtract, the first set holds the necessary members as well: 10 members
      // with 4 necessary are answered as 6 and 4. The second side has to be set before this line,
      // as it is by the loop above.
      if (edition::analysis::subtractsNecessary(box)) n[0] -= n[1];
    } else if (req.Suppliertype.size() == 1 && req.Suppliertype[0].AsString() &&
               *req.Suppliertype[0].AsString() == "Teams") {
      // With "Teams" as the only type asked for, anything still on the necessary side moves over:
      // 5 and 2 become 7 and 0. The sum has to be made before the second side is cleared.
      n[0] += n[1];
      n[1] = 0;
    }
    for (int i = 0; i < 2; ++i) out.Set(sides[i], Value(n[i]));
  }
  return f.Done(Value(out));
}

// ---- the service donuts ----

namespace {

// Decides three things together: the grouping in DonutStages, how DonutFold adds a row, and
// whether the team types are set as a default. A new kind needs a case in each.
enum class DonutKind { Records, Services, ServicesFte };

// The total is passed in ready made because it is a whole number for the counting donuts and a
// fraction for the FTE one.
Value DonutAnswer(const List& donut, Value total) {
  return Value(M{{"Donut", Value(donut)}, {"Total", std::move(total)}});
}

List DonutStages(DonutKind kind, const ChartRequest& req) {
  M match = a::AnalysisMatchTerms(Value(req), StandardAnalysisTerms());
  // The service donuts cover the internal teams unless types are chosen.
  if (kind != DonutKind::Records && req.Suppliertype.empty()) {
    // Set only when the request chose no supplier type, so it cannot replace a visitor's choice.
    // Being part of the match, it is also part of the stages the answer is kept for.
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
      // One row per supplier type and service, so the fold can count services by counting rows.
      stages.push_back(
          Value(Stage("$group", Value(M{{"_id", Value(M{{"suppliertype", Value("$suppliertype")},
                                                        {"servicerefid", Value("$servicerefid")}})},
                                        {"Count", Value(M{{"$sum", Value(1)}})}}))));
      // Smallest groups first. Since the fold lists types as it first meets them, this sort also
      // decides the order of the slices.
      stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(1)}}))));
      break;
    case DonutKind::ServicesFte:
      // Here the group's id is the supplier type itself and not a document holding it, which is
      // why the fold reads "_id" as text for this kind.
      stages.push_back(
          Value(Stage("$group", Value(M{{"_id", Value("$suppliertype")},
                                        {"Count", Value(M{{"$sum", Value("$servicefte")}})}}))));
      stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(-1)}}))));
      break;
  }
  return stages;
}

// Per supplier type (first met first): the records, or the services; or
// the FTE per type as read.
class DonutFold {
 public:
  explicit DonutFold(DonutKind kind) : kind_(kind) {}
  void Add(const M& row) {
    if (kind_ == DonutKind::ServicesFte) {
      const double v = row.GetFloat64("Count");
      // Each row already stands for one whole type, so rows are listed as they come, largest FTE
      // first, with nothing to merge.
      fte_.push_back(Value(M{{"category", Value(row.GetString("_id"))}, {"value", Value(v)}}));
      fteTotal_ += v;
      return;
    }
    const std::string type = row.Get("_id").ToMap().GetString("suppliertype");
    auto [it, fresh] = counts_.try_emplace(type, 0);
    // For records the group's own count is added; for services each row adds 1 whatever its count.
    // Rows IGS/s1 with 7, IGS/s2 with 3 and Teams/s1 with 9 give IGS 2 and Teams 1.
    it->second += kind_ == DonutKind::Records ? row.GetInt("Count") : 1;
    // The hash map has no useful order, so the order in which the types first came is kept beside
    // it.
    if (fresh) order_.push_back(type);
  }
  Value Answer() const {
    if (kind_ == DonutKind::ServicesFte) return DonutAnswer(fte_, Value(fteTotal_));
    List donut = List::Make();
    std::int64_t total = 0;
    for (const std::string& type : order_) {
      // The lookup cannot fail: a type enters order_ only together with its entry in counts_.
      const std::int64_t n = counts_.at(type);
      donut.push_back(Value(M{{"category", Value(type)}, {"value", Value(n)}}));
      total += n;
    }
    return DonutAnswer(donut, Value(total));
  }

 private:
  DonutKind kind_;
  std::vector<std::string> order_;
  std::unordered_map<std::string, std::int64_t> counts_;
  List fte_ = List::Make();
  double fteTotal_ = 0;
};

struct DonutSpec {
  const char* name;  // names its kept answers
  const char* label;
  DonutKind kind;
};
constexpr DonutSpec kDonutL3{"getdonutl3processes", "get donut level 3 processes", DonutKind::Records};
constexpr DonutSpec kDonutServices{"getdonutservices", "get template name", DonutKind::Services};
constexpr DonutSpec kDonutServicesFte{"getdonutservicesfte", "get donut services fte", DonutKind::ServicesFte};

// Follows the steps of Route::KeptOrRead by hand, because the rows are folded as they stream in
// and are not collected into a list first.
Value Donut(const BaseController& base, wendle::WebContext& k, const DonutSpec& s) {
  Route route(base, k, Policy(s.label));
  ChartRequest req;
  if (!route.Open(req, &StandardAnalysisTerms())) return route.Stop();
  a::Frame& f = route.f;
  const List stages = DonutStages(s.kind, req);
  if (Value kept; route.Kept(base, kRoutesRaw, stages, s.name, kept)) return f.Done(kept);
  DonutFold fold(s.kind);
  const a::Rows r = f.Stream(base.Ctx.Connection, kRoutesRaw, stages, [&](const M& row) { fold.Add(row); });
  if (f.Read(r)) return f.NoCursor(Value());
  // Checked before Answer and KeepAnswer, so a donut made from part of the groups is neither shown
  // nor kept.
  if (f.Failed()) return Value(f.ri);
  const Value answer = fold.Answer();
  f.KeepAnswer(answer, r);
  return f.Done(answer);
}

// Here the rows come as a finished list, but they pass through the same DonutFold as in the route,
// so both ways give the same answer for the same rows.
bool KeepDonut(holdra::IConnection* conn, const DonutSpec& s) {
  const ChartRequest req;
  return KeepOpeningAnswer(conn, kRoutesRaw, DonutStages(s.kind, req), s.name, Value(req), [&](const List& rows) {
    DonutFold fold(s.kind);
    for (const Value& v : rows.items()) fold.Add(v.ToMap());
    return fold.Answer();
  });
}

}  // namespace

Value GetDonutL3Processes(const BaseController& base, wendle::WebContext& k) { return Donut(base, k, kDonutL3); }
Value GetDonutServices(const BaseController& base, wendle::WebContext& k) { return Donut(base, k, kDonutServices); }
Value GetDonutServicesFte(const BaseController& base, wendle::WebContext& k) {
  return Donut(base, k, kDonutServicesFte);
}

// ---- assets utilised ----

namespace {

// Has no region or function type, which is why GetDetailAssetUtilized uses a shortened set of
// terms. Typebar goes to DetailAssetKey, which gives the grouping.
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

// A grouping without any accumulator: the result is the distinct values of the id, one row each,
// with no count.
M GroupOnly(Value id) { return Stage("$group", Value(M{{"_id", std::move(id)}})); }

// The rows of one asset list: the match, the kind's grouping, the sort.
Value AssetList(a::Frame& f, const BaseController& base, List stages) {
  // The whole list is the answer, so the rows are collected at once instead of being folded as
  // they arrive.
  const a::Rows r = f.Pipe(base, kRoutesRaw, std::move(stages));
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return Value(f.ri);
  return f.DoneEnvelope(Value(r.rows));
}

}  // namespace

namespace {

// Part of the kept answer's key. GetAssetsUtilized and KeepAssets both use this constant; with
// different names the route would not find the counts made ahead.
constexpr const char* kAssetsName = "getassetsutilized";

List AssetsStages(const ChartRequest& req) {
  // Grouping by these five fields hands the counter each combination once instead of each raw
  // record. A field that AssetCounts comes to need must be added here, since it sees nothing but
  // the group's id.
  return Stages({Stage("$match", Value(a::AnalysisMatchTerms(Value(req), StandardAnalysisTerms()))),
                 GroupOnly(a::FieldsKey({"buildingid", "systemshublocation", "supplierid", "systemexternalyn",
                                         "suppliertype"}))});
}

bool KeepAssets(holdra::IConnection* conn) {
  // The default request stands for the page's first ask, and its Value makes the key the route
  // will look up.
  const ChartRequest req;
  return KeepOpeningAnswer(conn, kRoutesRaw, AssetsStages(req), kAssetsName, Value(req), [](const List& rows) {
    a::AssetCounts counts;
    for (const Value& v : rows.items()) counts.Add(v.ToMap().Get("_id").ToMap());
    return counts.Rows();
  });
}

}  // namespace

// Counts buildings and systems from the distinct combinations as they stream in, then keeps the
// counts for the next ask.
Value GetAssetsUtilized(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("GetAssetsUtilized"));
  ChartRequest req;
  if (!route.Open(req, &StandardAnalysisTerms())) return route.Stop();
  a::Frame& f = route.f;
  const List stages = AssetsStages(req);
  // The counts are kept without the envelope, so a hit is wrapped in the same way as the fresh
  // answer at the end.
  if (Value kept; route.Kept(base, kRoutesRaw, stages, kAssetsName, kept)) return f.DoneEnvelope(kept);
  a::AssetCounts counts;
  const a::Rows r = f.Stream(base.Ctx.Connection, kRoutesRaw, stages,
                             [&](const M& row) { counts.Add(row.Get("_id").ToMap()); });
  if (f.Read(r)) return f.NoCursor(Value());
  if (f.Failed()) return Value(f.ri);
  const Value answer = counts.Rows();
  f.KeepAnswer(answer, r);
  return f.DoneEnvelope(answer);
}

// Lists the assets behind one of the counts. The Flag text picks the list, and with it both the
// grouping key and the field to sort by.
Value ModalAssetsUtilized(const BaseController& base, wendle::WebContext& k) {
  Route route(base, k, Policy("get ModalAssetsUtilized"));
  ChartRequest req;
  if (!route.Open(req, &StandardAnalysisTerms())) return route.Stop();
  a::Frame& f = route.f;
  const Value& request = route.request;
  // Left non-const and given to ModalAssetKey before the stages are built from it. Keep that
  // order, so that any condition added for the flag is in the match by then.
  M match = a::AnalysisMatchTerms(request, StandardAnalysisTerms());
  // The pop-up's flag for external systems is the singular; any other text,
  // the count's own label "External Systems" included, lists the internal
  // ones.
  const a::AssetListKey list = a::ModalAssetKey(req.Flag, match);
  return AssetList(f, base,
                   Stages({Stage("$match", Value(match)), GroupOnly(list.key),
                           Stage("$sort", Value(M{{list.sort, Value(1)}}))}));
}

Value GetDetailAssetUtilized(const BaseController& base, wendle::WebContext& k) {
  // Made on the first request and shared by the later ones. The same terms serve the plain-value
  // check and the match, so no list reaches the match unchecked.
  static const a::AnalysisTerms terms =
      WithoutTerm(WithoutTerm(StandardAnalysisTerms(), "Region"), "Functiontype");
  Route route(base, k, Policy("get detail assest utilized"));
  DetailAssetRequest req;
  if (!route.Open(req, &terms)) return route.Stop();
  a::Frame& f = route.f;
  const Value& request = route.request;
  M match = a::AnalysisMatchTerms(request, terms);
  // Worked out in a statement of its own, before the match is copied into the stages, because
  // DetailAssetKey is given the match as well.
  const Value id = a::DetailAssetKey(req.Typebar, match);
  return AssetList(f, base, Stages({Stage("$match", Value(match)), GroupOnly(id)}));
}

// ---- supplier, building and system counts ----

namespace {

// A provider count: the list rule's match with the route's fixed terms
// (a chosen supplier-type list replaces the fixed type), one grouping, and
// the grouped rows shaped by the route.
struct ProviderSpec {
  const char* name;  // names its kept answers
  const char* label;
  // Null where the count covers all supplier types. Otherwise the type is used only while the
  // visitor has chosen none.
  const char* fixedType;
  // Adds the condition that itameuc is "Itam", which no choice in the request can lift.
  bool itam;
  // A function, so that each call builds its own id value and the shared spec holds none.
  Value (*groupId)();  // made anew for each read
  std::function<Value(const List&)> shape;
};

List ProviderStages(const ProviderSpec& s, const ChartRequest& req) {
  M match = a::AnalysisMatchTerms(Value(req), StandardAnalysisTerms());
  // A chosen list already stands in the match under this key; setting the fixed type then would
  // overwrite it, hence the test for an empty list.
  if (s.fixedType && req.Suppliertype.empty()) match.Set("suppliertype", Value(s.fixedType));
  if (s.itam) match.Set("itameuc", Value("Itam"));
  // The grouping leaves one row per distinct id. The group's Count serves the sort here, while
  // CountPer looks only at the ids.
  return Stages(
      {Stage("$match", Value(match)),
       Stage("$group", Value(M{{"_id", s.groupId()}, {"Count", Value(M{{"$sum", Value(1)}})}})),
       Stage("$sort", Value(M{{"Count", Value(-1)}}))});
}

// The shape needs nothing from the request, so the spec's function is passed on as it is. A spec
// differs from another only in its fixed terms, grouping and shape.
Value ProviderCount(const BaseController& base, wendle::WebContext& k, const ProviderSpec& s) {
  Route route(base, k, Policy(s.label));
  ChartRequest req;
  if (!route.Open(req, &StandardAnalysisTerms())) return route.Stop();
  return route.KeptOrRead(base, kRoutesRaw, ProviderStages(s, req), s.name, s.shape);
}

// Grouped rows per text of one `_id` field, ranked.
std::function<Value(const List&)> CountPer(const char* field) {
  // Captures the pointer and not the text, so the field name must be a literal or live as long as
  // the function does.
  return [field](const List& rows) {
    std::map<std::string, double> counts;
    // Each grouped row adds 1 however many records it stands for. Groups S1/Banking, S2/Banking
    // and S1/Retail give Banking 2 and Retail 1, the number of distinct suppliers in each.
    for (const Value& v : rows.items()) counts[v.ToMap().Get("_id").ToMap().GetString(field)] += 1;
    return Value(a::RankedSeries(counts));
  };
}

// Held in a function so that it is built on first use and its reference stays good for the rest of
// the run. Without a fixed type, the buildings of all supplier types count unless the request
// narrows them.
const ProviderSpec& BuildingSpec() {
  static const ProviderSpec s{"buildingbycountry", "get building by country", nullptr, false,
                              [] { return a::FieldsKey({"suppliercountry", "buildingid", "buildingname"}); },
                              CountPer("suppliercountry")};
  return s;
}
// One row per supplier and category, so a supplier that serves two categories counts once in each.
const ProviderSpec& TpsBusinessSpec() {
  static const ProviderSpec s{"tpsbybusiness", "get third party suppliers", "TPS", false,
                              [] { return a::FieldsKey({"supplierid", "categoryname_"}); }, CountPer("categoryname_")};
  return s;
}
// Uses the same label as the count by business but a different name. The name is what keeps the
// two kept answers apart, so it must stay unique.
const ProviderSpec& TpsCountrySpec() {
  static const ProviderSpec s{"tpsbycountry", "get third party suppliers", "TPS", false,
                              [] { return a::FieldsKey({"supplierid", "suppliercountry"}); },
                              CountPer("suppliercountry")};
  return s;
}
// The external flag is part of the id, so the shaping gets a separate row for each flag value of a
// supplier and category and can tell them apart.
const ProviderSpec& SystemsSpec() {
  static const ProviderSpec s{"systemsperbusiness", "get third party suppliers", "Systems", true,
                              [] { return a::FieldsKey({"supplierid", "categoryname_", "systemexternalyn"}); },
                              [](const List& rows) { return Value(a::SystemsSeries(rows)); }};
  return s;
}

// Uses the spec's own stages and shape, so it can serve each provider count without code of its
// own.
bool KeepProviderCount(holdra::IConnection* conn, const ProviderSpec& s) {
  const ChartRequest req;
  return KeepOpeningAnswer(conn, kRoutesRaw, ProviderStages(s, req), s.name, Value(req), s.shape);
}

}  // namespace

Value BuildingByCountry(const BaseController& base, wendle::WebContext& k) {
  return ProviderCount(base, k, BuildingSpec());
}

Value TPSByBusiness(const BaseController& base, wendle::WebContext& k) {
  return ProviderCount(base, k, TpsBusinessSpec());
}

Value TPSByCountry(const BaseController& base, wendle::WebContext& k) {
  return ProviderCount(base, k, TpsCountrySpec());
}

Value SystemsPerBusiness(const BaseController& base, wendle::WebContext& k) {
  return ProviderCount(base, k, SystemsSpec());
}

// ---- critical providers, location FTE, processes by GBS ----

namespace {

// The 2016 edition's GBS entities carry this marker in their legal entity.
constexpr std::string_view kGbsMarker = "Tamsel";

// The list rule's match, one grouping (and accumulator), the rows folded
// by the route.
struct GroupedSpec {
  const char* name;  // names its kept answers
  std::string label;
  // Gives the body of the group stage, with its "_id" and any accumulators. It gets the request
  // because some charts choose their grouping by what was picked.
  std::function<M(const ChartRequest&)> group;
  // Sorting works on a field called "Count", so it may be asked for only where the group makes
  // one. CriticalProviderSpec makes none and leaves it off.
  bool sortByCount, print;
  // Also gets the request, so that it can repeat the choice of grouping and read the right field
  // from each id.
  std::function<Value(const ChartRequest&, const List&)> shape;
};

// The one place where the stages of these charts are built, called by both the route and the Keep
// function.
List GroupedStages(const GroupedSpec& s, const ChartRequest& req) {
  List stages = Stages({Stage("$match", Value(a::AnalysisMatchTerms(Value(req), StandardAnalysisTerms()))),
                        Stage("$group", Value(s.group(req)))});
  if (s.sortByCount) stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(-1)}}))));
  return stages;
}

// The specs are passed as temporaries made in the call itself. They last until the call is over,
// and the shape runs within it, so the reference is good throughout.
Value GroupedChart(const BaseController& base, wendle::WebContext& k, const GroupedSpec& s) {
  Route route(base, k, Policy(s.label));
  ChartRequest req;
  if (!route.Open(req, &StandardAnalysisTerms())) return route.Stop();
  const List stages = GroupedStages(s, req);
  // Printed before a kept answer is looked for, so the stages appear for each opened request,
  // whether or not it reads the records.
  if (s.print) toolkit::Println(toolkit::JsonString(Value(stages)));
  return route.KeptOrRead(base, kRoutesRaw, stages, s.name,
                          [&](const List& rows) { return s.shape(req, rows); });
}

bool KeepGroupedChart(holdra::IConnection* conn, const GroupedSpec& s) {
  const ChartRequest req;
  return KeepOpeningAnswer(conn, kRoutesRaw, GroupedStages(s, req), s.name, Value(req),
                           [&](const List& rows) { return s.shape(req, rows); });
}

// Reads three supplier fields from the group's id. A grouping whose shape calls this must carry
// all of them, or the supply kind is judged from missing values.
std::string_view ScopeOf(const M& key) {
  return a::ProviderScope(key.GetString("supplierlegalentity"), key.GetString("suppliertype"),
                          key.GetString("suppliercountry"), kGbsMarker);
}

// FTE per category or per supplier location and supply kind, above 0.44.
GroupedSpec ScopedFteSpec(bool byLocation) {
  // Builds one spec for two charts. Both group by the supplier fields that ScopeOf needs, and only
  // the chart per category adds the category.
  M id = M::Make();
  if (!byLocation) id.Set("categoryname_", Value("$categoryname_"));
  for (const char* field : {"suppliercountry", "supplierlegalentity", "suppliertype"}) {
    id.Set(field, Value(std::string("$") + field));
  }
  // Does not depend on the request, so it is built once and captured by the function that hands it
  // out.
  const M group{{"_id", Value(id)}, {"Count", Value(M{{"$sum", Value("$servicefte")}})}};
  return GroupedSpec{
      byLocation ? "getlocationfte" : "getcriticalproviderfte",
      byLocation ? "Location by FTE" : "Critical Provider FTE",
      [group](const ChartRequest&) { return group; }, false, false,
      [byLocation](const ChartRequest&, const List& rows) {
        a::ScopeTally tally;
        for (const Value& v : rows.items()) {
          const M row = v.ToMap();
          const M key = row.Get("_id").ToMap();
          const std::string_view scope = ScopeOf(key);
          // For the chart by location the id has no category, and the name is replaced just below.
          std::string name = key.GetString("categoryname_");
          if (byLocation) {
            const std::string country = key.GetString("suppliercountry");
            // A GBS group gets a name of its own, so with the country Spain its FTE is tallied
            // under "GBS Spain" and the other suppliers' under "Spain".
            name = scope == "gbs" ? "GBS " + country : country;
          }
          tally.Add(name, scope, row.GetFloat64("Count"));
        }
        return Value(tally.Lists(0.44));
      }};
}

// Counts level-1 processes per category and supply kind. The supplier fields are in the grouping
// only to work out the kind, so the same process can arrive in several rows and has to be counted
// once by the shape.
GroupedSpec CriticalProviderSpec() {
  return GroupedSpec{
      "getcriticalprovider", "Critical Provider",
      [](const ChartRequest&) {
        // No accumulator: the shape needs only which combinations exist.
        return M{{"_id", a::FieldsKey({"suppliercountry", "categoryname_", "supplierlegalentity",
                               "suppliertype", "parentprocessname"})}};
      },
      false, false,
      [](const ChartRequest&, const List& rows) {
        // A category's parent process counts once per supply kind; the two
        // texts are kept apart in the key (joined plainly, "AB" + "C" and
        // "A" + "BC" were one process).
        std::set<std::pair<std::string, std::string>> seen;
        a::ScopeTally tally;
        for (const Value& v : rows.items()) {
          const M key = v.ToMap().Get("_id").ToMap();
          const std::string category = key.GetString("categoryname_");
          // Copied into a string because it goes into the set as part of an entry, which owns its
          // texts.
          const std::string scope(ScopeOf(key));
          const bool fresh =
              seen.insert({scope, edition::PartsKey({category, key.GetString("parentprocessname")})}).second;
          // A repeat is still passed on, with 0. If two suppliers of one kind run the same process
          // of a category, the calls add 1 and then 0, so the process counts once.
          tally.Add(category, scope, fresh ? 1 : 0);
        }
        return Value(tally.Lists(0));
      }};
}

GroupedSpec ProcessByGbsSpec() {
  // The grouping follows how many supplier countries and legal entities are
  // chosen: by function within one entity of one country, by entity within
  // one country, else by country and entity.
  auto one = [](const std::vector<Value>& l) { return l.size() == 1; };
  // The small test is captured by value in both functions, since they go on living after this
  // function has returned.
  return GroupedSpec{
      "processbygbs", "Process by GBS and Others",
      [one](const ChartRequest& r) {
        M id;
        // Each case puts different fields into the id. The shape below decides by the same two
        // tests, so a change to one has to be made in the other, or it would read fields that the
        // id does not have.
        if (one(r.SupplierCountry) && one(r.SupplierLegalEntity)) {
          id = M{{"functionname", Value("$functionname")}, {"parent", Value("$parentprocessname")}};
        } else if (one(r.SupplierCountry)) {
          id = M{{"supplierlegalentity", Value("$supplierlegalentity")},
                 {"parent", Value("$parentprocessname")}};
        } else {
          id = M{{"suppliercountry", Value("$suppliercountry")},
                 {"parent", Value("$parentprocessname")},
                 {"supplierlegalentity", Value("$supplierlegalentity")}};
        }
        return M{{"_id", Value(id)}, {"Count", Value(M{{"$sum", Value(1)}})}};
      },
      true, true,
      [one](const ChartRequest& r, const List& rows) {
        // Worked out once from the request, since it is the same for all the rows.
        const bool oneCountry = one(r.SupplierCountry), oneEntity = one(r.SupplierLegalEntity);
        std::map<std::string, std::int64_t> groups;
        std::vector<std::string> order;
        for (const Value& v : rows.items()) {
          const M key = v.ToMap().Get("_id").ToMap();
          std::string name;
          if (oneCountry && oneEntity) {
            name = key.GetString("functionname");
          } else if (oneCountry) {
            name = key.GetString("supplierlegalentity");
            // Within one country the bars are single entities, and GBS entities get none; their
            // rows are passed over before they are counted.
            if (a::IsGbsEntity(name, kGbsMarker)) continue;
          } else {
            name = key.GetString("suppliercountry");
            if (a::IsGbsEntity(key.GetString("supplierlegalentity"), kGbsMarker)) {
              // Lists a country's GBS entities apart from its others, so one country can give two
              // bars.
              name = "GBS " + name;
            }
          }
          // Counts rows, each one a distinct process with its grouping, and not the records behind
          // them. The test on the old value is true only the first time a name comes, so each name
          // is listed once. As the rows are sorted by count, a name's place follows its largest
          // group.
          if (groups[name]++ == 0) order.push_back(name);
        }
        List out = List::Make();
        for (const std::string& name : order) {
          // The colour is judged from the finished name, so it relies on the "GBS " prefix added
          // above.
          out.push_back(
              Value(M{{"_id", Value(name)},
                      {"Count", Value(groups[name])},
                      {"Color", Value(name.find("GBS") != std::string::npos ? "gbs" : "other")}}));
        }
        return Value(out);
      }};
}

}  // namespace

Value GetCriticalProvider(const BaseController& base, wendle::WebContext& k) {
  return GroupedChart(base, k, CriticalProviderSpec());
}

Value GetCriticalProviderFTE(const BaseController& base, wendle::WebContext& k) {
  return GroupedChart(base, k, ScopedFteSpec(false));
}

Value GetLocationFTE(const BaseController& base, wendle::WebContext& k) {
  return GroupedChart(base, k, ScopedFteSpec(true));
}

Value ProcessByGBS(const BaseController& base, wendle::WebContext& k) {
  return GroupedChart(base, k, ProcessByGbsSpec());
}

// ---- supplier breakdowns and the headline figures ----

namespace {

using edition::analysis::BreakdownField;
using edition::analysis::BreakdownForm;
using edition::analysis::BreakdownTerms;

// The mixed filter of the breakdowns: lists and single texts.
struct MixedRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity;
  // A single text where ChartRequest has a list, as are the supplier type and category below.
  // BreakdownFieldsOf has to hand each field over in its own form.
  std::string SupplierCountry;
  std::vector<Value> SupplierLegalEntity, LegalSignatory;
  std::string Suppliertype, Categoryname, Parentprocessname, Critical, Pfpcritical, Cefcritical;
  std::vector<Value> Productfunction;
  std::vector<Value> Region, Functiontype;  // the receiver category chart's
  NORVEX_RECORD(MixedRequest, "ed2016.MixedRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Parentprocessname), NV_FIELD(Critical),
                NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical), NV_FIELD(Productfunction),
                NV_FIELD(Region), NV_FIELD(Functiontype))
};

// Each entry points to a list or to a text, with the other pointer null. The pointers lead into
// the request, so it must stay alive until BuildBreakdown is done with the fields.
std::vector<BreakdownField> BreakdownFieldsOf(const MixedRequest& r) {
  return {{"ReceiverCountry", &r.ReceiverCountry, nullptr},
          {"ReceiverLegalEntity", &r.ReceiverLegalEntity, nullptr},
          {"SupplierCountry", nullptr, &r.SupplierCountry},
          {"SupplierLegalEntity", &r.SupplierLegalEntity, nullptr},
          {"LegalSignatory", &r.LegalSignatory, nullptr},
          {"Suppliertype", nullptr, &r.Suppliertype},
          {"Categoryname", nullptr, &r.Categoryname},
          {"Critical", nullptr, &r.Critical},
          {"Pfpcritical", nullptr, &r.Pfpcritical},
          {"Cefcritical", nullptr, &r.Cefcritical},
          {"Productfunction", &r.Productfunction, nullptr},
          {"Region", &r.Region, nullptr},
          {"Functiontype", &r.Functiontype, nullptr}};
}

// The overload for requests made of lists, in which the function name is the only text. Breakdown
// and its helpers are templates and pick the overload by the request's type.
std::vector<BreakdownField> BreakdownFieldsOf(const ChartRequest& r) {
  return {{"ReceiverCountry", &r.ReceiverCountry, nullptr},
          {"ReceiverLegalEntity", &r.ReceiverLegalEntity, nullptr},
          {"SupplierCountry", &r.SupplierCountry, nullptr},
          {"SupplierLegalEntity", &r.SupplierLegalEntity, nullptr},
          {"LegalSignatory", &r.LegalSignatory, nullptr},
          {"Suppliertype", &r.Suppliertype, nullptr},
          {"Categoryname", &r.Categoryname, nullptr},
          {"Productfunction", &r.Productfunction, nullptr},
          {"Pfpcritical", &r.Pfpcritical, nullptr},
          {"Cefcritical", &r.Cefcritical, nullptr},
          {"Region", &r.Region, nullptr},
          {"Functiontype", &r.Functiontype, nullptr},
          {"Functionname", nullptr, &r.Functionname}};
}

// The mixed rule: the test countries left out first, later terms replacing
// earlier ones.
BreakdownTerms MixedTerms() {
  // The form is left at its default, and the callers take the result from the conditions' match;
  // SummaryTerms asks for Filters and is read from filters instead.
  BreakdownTerms t;
  // The order matters because a later term replaces an earlier one on the same key. Region and
  // Functiontype are left out although the request carries them; ReceiverCategorySpec appends them
  // for its own use.
  t.order = {"Pfpcritical",         "Cefcritical",  "Productfunction", "ReceiverCountry",
             "ReceiverLegalEntity", "Critical",     "SupplierCountry", "SupplierLegalEntity",
             "LegalSignatory",      "Suppliertype", "Categoryname"};
  t.placeholders = true;
  return t;
}

// The headline figures' conditions: every term beside the others.
BreakdownTerms SummaryTerms() {
  BreakdownTerms t;
  // In this form the terms stand side by side as separate filters, so two terms on one field both
  // apply and neither replaces the other.
  t.form = BreakdownForm::Filters;
  t.order = {"Pfpcritical",     "Cefcritical",  "Productfunction",
             "ReceiverCountry", "Critical",     "ReceiverLegalEntity",
             "SupplierCountry", "Categoryname", "SupplierLegalEntity",
             "LegalSignatory",  "Suppliertype"};
  t.placeholders = true;
  return t;
}

// The detail chart: the list rule, a product prefix, a function name.
BreakdownTerms DetailChartTerms() {
  // Meant for ChartRequest: the function name listed last is a field that only that request's
  // BreakdownFieldsOf provides.
  BreakdownTerms t;
  t.order = {"Pfpcritical",         "Cefcritical",     "Productfunction", "ReceiverCountry",
             "Suppliertype",        "SupplierCountry", "Categoryname",    "ReceiverLegalEntity",
             "SupplierLegalEntity", "LegalSignatory",  "Region",          "Functiontype",
             "Functionname"};
  t.productPrefix = true;
  t.placeholders = true;
  return t;
}

// A breakdown over the raw records: the mixed rule's match, then the
// route's stages, the rows shaped by the route.
template <class Request>
struct BreakdownSpec {
  const char* name;  // names its kept answers
  const char* label;
  // Used for the read and for the key alike. ReceiverCategorySpec names a collection other than
  // the raw records.
  const char* collection;
  BreakdownTerms terms;
  // The stages that follow the match; the match itself is added by BreakdownStages and must not be
  // repeated here.
  std::function<List(const Request&)> stages;
  // Gets only the rows, not the request. A shape that depends on the choices has to find that out
  // from the rows' ids, as DetailChartSpec does.
  std::function<Value(const List&)> shape;
};

// The read of a request; refused holds the builder's refusal, if any.
template <class Request>
List BreakdownStages(const BreakdownSpec<Request>& s, const Request& req, std::string& refused) {
  // The fields point into req, which the caller holds, so they are good for the length of this
  // call.
  const edition::analysis::BreakdownConditions c =
      edition::analysis::BuildBreakdown(s.terms, BreakdownFieldsOf(req));
  // The stages are built in either case; it is for the caller to look at the refusal before using
  // them.
  refused = c.refused;
  List all = Stages({Stage("$match", Value(c.match))});
  const List own = s.stages(req);
  for (const Value& st : own.items()) all.push_back(st);
  return all;
}

template <class Request>
Value Breakdown(const BaseController& base, wendle::WebContext& k, const BreakdownSpec<Request>& s) {
  // Opens the request, builds its stages and hands them to KeptOrRead, like the other chart
  // routes, with one more step for a refusal by the builder.
  Route route(base, k, Policy(s.label));
  Request req;
  if (!route.Open(req)) return route.Stop();
  std::string refused;
  const List all = BreakdownStages(s, req, refused);
  // Told to the frame before KeptOrRead, because the lookup and the read both go through that
  // frame.
  if (!refused.empty()) route.f.Refuse(refused);
  return route.KeptOrRead(base, s.collection, all, s.name, s.shape);
}

template <class Request>
bool KeepBreakdown(holdra::IConnection* conn, const BreakdownSpec<Request>& s) {
  const Request req;  // the page's first ask
  std::string refused;
  const List all = BreakdownStages(s, req, refused);
  // With a refusal the right-hand side is not run, so nothing is read or kept.
  return refused.empty() && KeepOpeningAnswer(conn, s.collection, all, s.name, Value(req), s.shape);
}

// The grouped rows per key text, in the order each key first comes: the
// number of rows (one per distinct level-1 process of the key).
std::vector<std::pair<std::string, std::int64_t>> RowsPerKey(
    const List& rows, const std::function<std::string(const M& id)>& keyOf) {
  // Maps each key to its place in the result. An index stays good when the vector grows and moves,
  // which a pointer to an entry would not.
  std::map<std::string, std::size_t> at;
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const Value& v : rows.items()) {
    const std::string key = keyOf(v.ToMap().Get("_id").ToMap());
    auto [it, fresh] = at.try_emplace(key, out.size());
    if (fresh) out.emplace_back(key, 0);
    // Keys B, A, B give B with 2 and A with 1, in that order, which is how a caller's sort of the
    // rows survives into the result.
    ++out[it->second].second;
  }
  return out;
}

List IdCountRows(const std::vector<std::pair<std::string, std::int64_t>>& counts, std::size_t cap) {
  List out = List::Make();
  for (const auto& [key, n] : counts) {
    // Stops at the cap before adding the next row. Callers that want the whole list pass SIZE_MAX.
    if (out.size() == cap) break;
    out.push_back(Value(M{{"_id", Value(key)}, {"Count", Value(n)}}));
  }
  return out;
}

M GroupCount(M id) {
  // Takes the id by value and moves it in. Count is the number of records in each group, which is
  // what SortByCount sorts by.
  return Stage("$group",
               Value(M{{"_id", Value(std::move(id))}, {"Count", Value(M{{"$sum", Value(1)}})}}));
}

M SortByCount() { return Stage("$sort", Value(M{{"Count", Value(-1)}})); }

BreakdownSpec<MixedRequest> SupplierTypeSpec() {
  // The grouped rows already have the form of the answer, so the shape returns them unchanged.
  return {
      "suppliertype", "get supplier type", kRoutesRaw, MixedTerms(),
      [](const MixedRequest&) {
        return Stages({Stage("$group", Value(M{{"_id", Value("$suppliertype")},
                                               {"Count", Value(M{{"$sum", Value(1)}})}})),
                       Stage("$sort", Value(M{{"Count", Value(-1)}}))});
      },
      [](const List& rows) { return Value(rows); }};
}

BreakdownSpec<MixedRequest> SupplierCountriesSpec() {
  return {
      "suppliercountries", "get supplier country", kRoutesRaw, MixedTerms(),
      [](const MixedRequest&) {
        // One row per process and country, so the number of a country's rows is its number of
        // processes. Groups X/P1 with 50 records, Y/P3 with 20 and X/P2 with 5 are answered as X 2
        // and Y 1.
        return Stages({GroupCount(M{{"parent", Value("$parentprocessname")},
                                    {"suppliercountry", Value("$suppliercountry")}}),
                       SortByCount()});
      },
      [](const List& rows) {
        // Level-1 processes per supplier country, in the order of each
        // country's largest group.
        return Value(IdCountRows(
            RowsPerKey(rows, [](const M& id) { return id.GetString("suppliercountry"); }),
            SIZE_MAX));
      }};
}

BreakdownSpec<MixedRequest> ReceiverCategorySpec() {
  // A copy of the mixed rule, so the two terms added here do not reach the other breakdowns.
  BreakdownTerms terms = MixedTerms();
  terms.order.push_back("Region");
  terms.order.push_back("Functiontype");
  return {
      "receivercategory", "get receiver category", "MasterFilter", terms,
      [](const MixedRequest&) {
        return Stages({GroupCount(M{{"parent", Value("$parentprocessname")},
                                    {"categoryname", Value("$categoryname_")}}),
                       SortByCount()});
      },
      [](const List& rows) {
        // The cut to ten comes after the rows are counted per category. A limit among the stages
        // would cut groups of process and category and give wrong counts for the categories left.
        return Value(IdCountRows(
            RowsPerKey(rows, [](const M& id) { return id.GetString("categoryname"); }), 10));
      }};
}

GroupedSpec ReceiverCategoryProductSpec() {
  // Ranks categories by their number of processes, or products once a category is chosen. It is
  // not among OpeningCharts, so its first answer is made when a visitor asks.
  return GroupedSpec{
      "receivercategoryproduct", "get receiver category product",
      [](const ChartRequest& r) {
        // The same name serves as the key inside the id and, with "$" before it, as the record's
        // field. The shape reads it back under that name.
        const char* key = r.Categoryname.empty() ? "categoryname_" : "productfunction";
        return M{{"_id", Value(M{{"parentprocessname", Value("$parentprocessname")},
                                 {key, Value(std::string("$") + key)}})},
                 {"Count", Value(M{{"$sum", Value(1)}})}};
      },
      true, false,
      [](const ChartRequest& r, const List& rows) {
        const bool products = !r.Categoryname.empty();
        std::map<std::string, double> counts;
        for (const auto& [key, n] : RowsPerKey(rows, [products](const M& id) {
               std::string key = id.GetString(products ? "productfunction" : "categoryname_");
               const auto dash = key.find('-');
               // Products are cut at their first dash and trimmed, categories are left whole.
               // "Loans - Retail" has its dash at 6, so "Loans " is taken and trimmed to "Loans".
               // The cut is made inside the key function, so products that share the text before
               // the dash are counted together.
               if (products && dash != std::string::npos) {
                 key = key.substr(0, dash);
                 const auto b = key.find_first_not_of(" \t\r\n\f\v");
                 // Where only blanks stand before the dash there is no first character to start
                 // from, and substr at npos would throw; the name becomes empty instead.
                 key = b == std::string::npos
                           ? std::string()
                           : key.substr(b, key.find_last_not_of(" \t\r\n\f\v") - b + 1);
               }
               return key;
             })) {
          // RowsPerKey gives each key once, so this assignment cannot overwrite a count.
          counts[key] = double(n);
        }
        return Value(a::RankedSeries(counts));
      }};
}

GroupedSpec LevelByCountrySpec() {
  // Goes one level deeper as the choice narrows: by country unless exactly one is chosen, then by
  // entity, then by function once one entity is chosen too. A single entity without a single
  // country still groups by country.
  auto keyField = [](const ChartRequest& r) -> const char* {
    if (r.SupplierCountry.size() != 1) return "suppliercountry";
    return r.SupplierLegalEntity.size() == 1 ? "functionname" : "supplierlegalentity";
  };
  return GroupedSpec{
      "levelbycountry", "get level 1 by country",
      [keyField](const ChartRequest& r) {
        const char* key = keyField(r);
        return M{{"_id", Value(M{{key, Value(std::string("$") + key)},
                                 {"parent", Value("$parentprocessname")}})},
                 {"Count", Value(M{{"$sum", Value(1)}})}};
      },
      true, false,
      [keyField](const ChartRequest& r, const List& rows) {
        // Asks the same function as the grouping did, so the field read here is the one the id was
        // made with. The whole list is answered, in the order of each key's largest group.
        const std::string key = keyField(r);
        return Value(IdCountRows(
            RowsPerKey(rows, [&key](const M& id) { return id.GetString(key); }), SIZE_MAX));
      }};
}

// Lists each process under its product or category as one joined text. The grouping has no
// accumulator, so the answer carries names without counts.
BreakdownSpec<ChartRequest> DetailChartSpec() {
  return {
      "getdetailchart", "get details chart", kRoutesRaw, DetailChartTerms(),
      [](const ChartRequest& r) {
        // Only one of the two fields enters the id. The shape does not see the request and tells
        // which it was by looking for productfunction in the id.
        const char* key = r.Productfunction.empty() ? "categoryname_" : "productfunction";
        return Stages({Stage(
            "$group", Value(M{{"_id", Value(M{{"Parentprocessname", Value("$parentprocessname")},
                                              {key, Value(std::string("$") + key)}})}}))});
      },
      [](const List& rows) {
        List out = List::Make();
        for (const Value& v : rows.items()) {
          const M id = v.ToMap().Get("_id").ToMap();
          // The group keeps one of the two keys; the other reads as "".
          std::string head = id.Has("productfunction") ? id.GetString("productfunction")
                                                       : id.GetString("categoryname_");
          const auto dash = head.find('-');
          // The cut applies to categories as well as to products here, unlike in
          // ReceiverCategoryProductSpec.
          if (dash != std::string::npos) head = head.substr(0, dash);
          const auto b = head.find_first_not_of(" \t\r\n\f\v");
          // Guards against a text with only blanks before the dash, for which there is no start
          // position to cut from.
          head = b == std::string::npos
                     ? std::string()
                     : head.substr(b, head.find_last_not_of(" \t\r\n\f\v") - b + 1);
          // A product "Loans - Retail" with the process "Payments" is answered as "Loans -
          // Payments". There is one row for each group read.
          out.push_back(Value(
              M{{"_id", Value(M{{"Parentprocessname",
                                 Value(head + " - " + id.GetString("Parentprocessname"))}})}}));
        }
        return Value(out);
      }};
}

}  // namespace

Value SupplierType(const BaseController& base, wendle::WebContext& k) {
  return Breakdown(base, k, SupplierTypeSpec());
}

Value SupplierCountries(const BaseController& base, wendle::WebContext& k) {
  return Breakdown(base, k, SupplierCountriesSpec());
}

Value ReceiverCategory(const BaseController& base, wendle::WebContext& k) {
  return Breakdown(base, k, ReceiverCategorySpec());
}

Value ReceiverCategoryProduct(const BaseController& base, wendle::WebContext& k) {
  return GroupedChart(base, k, ReceiverCategoryProductSpec());
}

Value LevelByCountry(const BaseController& base, wendle::WebContext& k) {
  return GroupedChart(base, k, LevelByCountrySpec());
}

Value GetDetailChart(const BaseController& base, wendle::WebContext& k) {
  return Breakdown(base, k, DetailChartSpec());
}

namespace {

// The headline figures of a request from three groupings under the same
// conditions; a query without a cursor or a fetch that fails part-way gives
// no figures (its failure text in failure).
bool SummaryFigures(const BaseController& base, const MixedRequest& req, M& out, std::string& failure) {
  // Built once and used for all three readings, so the figures describe the same set of records.
  const std::vector<holdra::Filter> where =
      edition::analysis::BuildBreakdown(SummaryTerms(), BreakdownFieldsOf(req)).filters;
  auto rows = [&](const a::Aggregate& aggr, std::string group) {
    return a::Grouped(base, kRoutesRaw, {holdra::And(where)}, {aggr}, {std::move(group)});
  };
  // Only the number of groups is used from this read and the next: one row per distinct process
  // name and one per distinct supplier entity. The counts inside the rows are not looked at.
  const a::Rows processesRead = rows({"$sum", Value(1), "Count"}, "parentprocessname");
  const a::Rows suppliersRead = rows({"$sum", Value(1), "Count"}, "supplierlegalentity");
  const a::Rows fteRead = rows({"$sum", Value("$servicefte"), "fte"}, "");
  // All three reads must have gone through before any figure is set, so out is untouched on
  // failure. If several failed, the text is that of the first in this order.
  for (const a::Rows* r : {&processesRead, &suppliersRead, &fteRead}) {
    if (!*r) {
      failure = r->Failure(true);
      return false;
    }
  }
  const List& processes = processesRead.rows;
  const List& suppliers = suppliersRead.rows;
  const List& fte = fteRead.rows;
  out = M{{"TotalTrx", Value(std::int64_t(processes.size()))},
          {"NoOfSupplier", Value(std::int64_t(suppliers.size()))}};
  // No row here means that no record matched. The FTE is then answered as a whole 0 with isError
  // true, though the call itself still succeeds.
  if (!fte.empty()) {
    out.Set("fte", fte.at(0).ToMap().Get("fte"));
    out.Set("isError", Value(false));
  } else {
    out.Set("fte", Value(std::int64_t(0)));
    out.Set("isError", Value(true));
  }
  return true;
}

// Where the figures of a request are kept: they depend on the request
// alone besides the records.
a::KeptRead SummaryKept(holdra::IConnection* conn, const Value& request) {
  // Made from the whole request under a label of its own, and shared by the route and
  // KeepDefaultSummary so that each finds the other's figures.
  return a::KeptFor(conn, kRoutesRaw, a::KeptKey("headline figures", Value(FieldsOf(request))));
}

// What the page asks first.
constexpr const char* kSummaryOpening =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":"","SupplierLegalEntity":[],)"
    R"("LegalSignatory":[],"Suppliertype":"","Categoryname":"","Parentprocessname":"","Critical":"",)"
    R"("Pfpcritical":"","Cefcritical":"","Productfunction":[]})";

}  // namespace

Value Summary(const BaseController& base, wendle::WebContext& k) {
  // Like GetSummaryBox, this uses a frame directly so that an undecodable body stops the route,
  // and the request is not logged.
  a::FramePolicy p;
  p.logged = false;
  p.decode = a::DecodePolicy::StopZeroEnvelope;
  a::Frame f(base, k, p);
  if (!f) return {};
  MixedRequest req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  const Value request(req);
  // The request has to pass the plain-value check before it is used for the key or for any
  // condition.
  if (!a::AnalysisTermsPlain(request, AllLists(request))) return a::ZeroFailure(a::kNonScalarTerm);
  // The figures made before for the same request over the same records
  // (see kept.h); the token is taken before the reads.
  const a::KeptRead kept = SummaryKept(base.Ctx.Connection.get(), request);
  // The figures are answered bare, without the frame's Done, and so are the fresh ones below.
  if (Value figures; a::KeptAnswers::Shared().Find(kept, figures)) return figures;
  // A failed read is answered as a body that does not decode is (as the
  // live page's figures do).
  M out;
  std::string failure;
  if (!SummaryFigures(base, req, out, failure)) return a::ZeroFailure(failure);
  // Reached only when all three reads succeeded, so no partial figures are kept.
  a::KeptAnswers::Shared().Keep(kept, Value(out));
  return Value(out);
}

// Makes the opening figures ahead of time. It takes the edition's profile because SummaryFigures
// reads through a controller, which has to be built here as there is no request to bring one.
bool KeepDefaultSummary(const edition::EditionProfile& profile, holdra::IConnection* conn) {
  if (!conn) return false;
  MixedRequest req;
  Value body;
  if (toolkit::Unjson(kSummaryOpening, body) || toolkit::FromValue(body, req)) return false;
  const Value request(req);
  const a::KeptRead kept = SummaryKept(conn, request);
  a::KeptReading reading;  // an ask meeting this read waits for it
  if (!a::KeptAnswers::Shared().Claim(kept, reading)) return false;
  // Read over the connection as given (owned by the caller).
  BaseController reader(profile);
  // Lends the connection to the controller without giving it ownership, so destroying the
  // controller leaves the connection open for the caller.
  reader.Ctx.Connection = std::shared_ptr<holdra::IConnection>(std::shared_ptr<void>(), conn);
  M out;
  std::string failure;
  if (!SummaryFigures(reader, req, out, failure)) return false;  // the route reads them when asked
  a::KeptAnswers::Shared().Keep(kept, Value(out));
  return a::KeptAnswers::Shared().Has(kept);
}

// The list is built on the first call. Several names are taken from specs that exist only for that
// expression; this works because the name is a pointer to a literal, which outlives the spec. The
// makers capture nothing and build or look up their spec again when they run.
const std::vector<OpeningChart>& OpeningCharts() {
  using C = holdra::IConnection*;
  // In the order the page asks them.
  static const std::vector<OpeningChart> charts = {
      {kServiceFte.name, [](C c) { return int(KeepFteChart(c, kServiceFte)); }},
      {kFteByCountry.name, [](C c) { return int(KeepFteChart(c, kFteByCountry)); }},
      {kFteByCountryLegal.name, [](C c) { return int(KeepFteChart(c, kFteByCountryLegal)); }},
      {kDonutServicesFte.name, [](C c) { return int(KeepDonut(c, kDonutServicesFte)); }},
      {kDonutL3.name, [](C c) { return int(KeepDonut(c, kDonutL3)); }},
      {kDonutServices.name, [](C c) { return int(KeepDonut(c, kDonutServices)); }},
      {"getassetsutilized", [](C c) { return int(KeepAssets(c)); }},
      {"getproductnamecef", [](C c) { return int(KeepOpeningCefProducts(c)); }},
      {CriticalProviderSpec().name, [](C c) { return int(KeepGroupedChart(c, CriticalProviderSpec())); }},
      {ScopedFteSpec(false).name, [](C c) { return int(KeepGroupedChart(c, ScopedFteSpec(false))); }},
      {ScopedFteSpec(true).name, [](C c) { return int(KeepGroupedChart(c, ScopedFteSpec(true))); }},
      {ProcessByGbsSpec().name, [](C c) { return int(KeepGroupedChart(c, ProcessByGbsSpec())); }},
      {BuildingSpec().name, [](C c) { return int(KeepProviderCount(c, BuildingSpec())); }},
      {SystemsSpec().name, [](C c) { return int(KeepProviderCount(c, SystemsSpec())); }},
      {TpsBusinessSpec().name, [](C c) { return int(KeepProviderCount(c, TpsBusinessSpec())); }},
      {TpsCountrySpec().name, [](C c) { return int(KeepProviderCount(c, TpsCountrySpec())); }},
      {SupplierCountriesSpec().name, [](C c) { return int(KeepBreakdown(c, SupplierCountriesSpec())); }},
      {SupplierTypeSpec().name, [](C c) { return int(KeepBreakdown(c, SupplierTypeSpec())); }},
      {ReceiverCategorySpec().name, [](C c) { return int(KeepBreakdown(c, ReceiverCategorySpec())); }},
      {"matrices", [](C c) { return KeepOpeningMatrices(c); }},
      {LevelByCountrySpec().name, [](C c) { return int(KeepGroupedChart(c, LevelByCountrySpec())); }},
      {DetailChartSpec().name, [](C c) { return int(KeepBreakdown(c, DetailChartSpec())); }},
  };
  return charts;
}

int KeepOpeningCharts(holdra::IConnection* conn) {
  if (!conn) return 0;
  int made = 0;
  // Each maker returns how many answers it made, and "matrices" covers two of them, so the sum is
  // not a count of list entries. A maker that returns 0 does not stop those after it.
  for (const OpeningChart& chart : OpeningCharts()) made += chart.make(conn);
  return made;
}

}  // namespace ed2016::analysis
