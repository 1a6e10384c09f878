// The barriers to resolution: the bar chart and the paged pop-up grid.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/charts.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::Stage;
using a::Stages;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kReport = "dataocirtrancereport";
constexpr const char* kExcluded[] = {"No DOI and SLA", "No DOI and Non-Compliant SLA"};

bool Excluded(const std::string& type) {
  for (const char* t : kExcluded) {
    if (type == t) return true;
  }
  return false;
}

Value Exclusion() { return Value(M{{"$nin", Value(List{Value(kExcluded[0]), Value(kExcluded[1])})}}); }

// Whether the database would take "key." + name as a field path: dotted
// parts, none empty, none starting with "$", no NUL.
bool PathPart(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  std::size_t from = 0;
  for (;;) {
    const std::size_t dot = name.find('.', from);
    const std::string part = name.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    if (part.empty() || part.front() == '$') return false;
    if (dot == std::string::npos) return true;
    from = dot + 1;
  }
}

// The group key of the summary-box mode. A filter field of the key groups
// on it; another name the database would accept groups every record into
// the one null bar that a missing field gives, without naming it; a name
// the database would refuse keeps the refused path "$key.", so the answer is
// the database's own refusal.
Value SummaryGroupKey(const std::string& flag) {
  for (std::string_view f : {"receivercountry", "suppliercountry", "receiverlegalentity",
                             "supplierlegalentity", "legalcontractsignatory", "suppliertype",
                             "categoryname_", "pfpcritical", "cefcritical", "productfunction",
                             "region", "Global_Process_Owner", "functiontype",
                             "parentprocessname", "sbox", "active"}) {
    if (flag == f) return Value("$key." + flag);
  }
  if (PathPart(flag)) return Value();
  return Value("$key.");
}

struct PopUpRequest {
  std::vector<Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Pfpcritical, Cefcritical, Productfunction,
      Parentprocessname, GPO, Region, Functiontype;
  std::string Barriertype;
  std::vector<M> Sort;
  std::int64_t Take = 0;
  std::int64_t Skip = 0;
  NORVEX_RECORD(PopUpRequest, "analysis.PopUpBarrierRequest", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Parentprocessname), NV_FIELD(GPO),
                NV_FIELD(Region), NV_FIELD(Functiontype), NV_FIELD(Barriertype), NV_FIELD(Sort),
                NV_FIELD(Take), NV_FIELD(Skip))
};

// The grid's 17 columns, the text fields of a report row.
constexpr const char* kColumns[] = {
    "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "legalcontractsignatory", "categoryname_", "productfunction", "parentprocessname",
    "processname", "servicedescription", "barriertype", "suppliername", "suppliertype",
    "buildingname", "slaid", "contractid", "teamcostcentre"};

// The sort column: the first sort entry's "field" in lower case when it is
// one of the grid's columns, else "receivercountry".
std::string SortColumn(const std::vector<M>& sort) {
  if (sort.empty()) return "receivercountry";
  const std::string field = toolkit::LowerAscii(sort.front().GetString("field"));
  for (const char* c : kColumns) {
    if (field == c) return field;
  }
  return "receivercountry";
}

bool Missing(const std::string& v) { return v.empty() || v == "NULL"; }

// The grid row of a report row: the 17 columns as text; "Not Available" for
// an empty or "NULL" building, and for the first empty or "NULL" of slaid,
// contractid, teamcostcentre.
M GridRow(const M& row) {
  M out = M::Make();
  for (const char* c : kColumns) out.Set(c, Value(row.GetString(c)));
  if (Missing(out.GetString("buildingname"))) out.Set("buildingname", Value("Not Available"));
  for (const char* c : {"slaid", "contractid", "teamcostcentre"}) {
    if (Missing(row.GetString(c))) {
      out.Set(c, Value("Not Available"));
      break;
    }
  }
  return out;
}

}  // namespace

namespace {

// The bars' read for req on a set: its collection and its stages.
std::pair<std::string, List> BarsRead(const a::FilterDefaultOCIR& req, RouteSet set) {
  const bool copy = set == RouteSet::Widget;
  const bool byType = req.Flag == "barriertype";
  M match = M::Make();
  std::string collection;
  Value group;
  if (byType) {
    a::FilterDefaultOCIRAnalysis(req, match);
    // The analysis page leaves the two excluded types out in the match, the
    // copy when it shapes the bars.
    if (!copy) match.Set("barriertype", Exclusion());
    collection = kReport;
    group = Value(M{{"_id", Value("$barriertype")}, {"Count", Value(M{{"$sum", Value(1)}})}});
  } else {
    match.Set("key.sbox", Value("Resolution"));
    a::FilterDefaultSummaryBox(req, match);
    collection = "dataocirtrancesummarybox";
    group = Value(M{{"_id", SummaryGroupKey(req.Flag)},
                    {"Count", Value(M{{"$sum", Value("$necessary")}})}});
  }
  List stages = Stages({Stage("$match", Value(match)), Stage("$group", group)});
  if (!copy) {
    stages.push_back(Value(Stage(
        "$project", Value(M{{"_id", Value(1)},
                            {"cnt", Value(M{{"$ne", Value(List{Value("$count"), Value(0)})}})},
                            {"Count", Value(1)}}))));
  }
  stages.push_back(Value(Stage("$sort", Value(M{{"Count", Value(-1)}}))));
  return {collection, stages};
}

}  // namespace

Value BarriersBar(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  const bool copy = set == RouteSet::Widget;
  a::FramePolicy p = copy ? a::ChartCopyPolicy() : a::AnalysisPolicy("");
  p.label = "Barriers Bar";
  p.noCursor = a::NoCursorAnswer::Envelope;
  p.noCursorMessage = "Cursor Not initialized..";
  p.numberedFetch = false;
  a::Frame f(base, k, p);
  if (!f) return {};
  a::FilterDefaultOCIR req;
  f.Decode(k.GetPayload(req));
  f.Check(a::Terms(req));

  const bool byType = req.Flag == "barriertype";
  const auto [collection, stages] = BarsRead(req, set);
  // A few bars over a large report: the rows are kept for its contents.
  const a::Rows r = f.KeptPipe(base, collection, stages);
  // No cursor: the failure alone (no bars beside it), in both sets.
  if (f.Read(r)) return f.NoCursor(Value());
  if (!copy) return f.DoneEnvelope(Value(r.rows));

  const bool dropZero = req.Flag == "categoryname_" || req.Flag == "receivercountry";
  List bars = List::Make();
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    if (byType && Excluded(row.GetString("_id"))) continue;
    const double count = row.GetFloat64("Count");
    if (dropZero && count == 0) continue;
    bars.push_back(Value(M{{"Count", Value(count)}, {"_id", Value(row.GetString("_id"))}}));
  }
  return f.DoneEnvelope(Value(bars));
}

int KeepDefaultBarriers(holdra::IConnection* conn) {
  // Both pages' first ask: nothing chosen, the bars by barrier type.
  a::FilterDefaultOCIR none;
  none.Flag = "barriertype";
  int made = 0;
  for (RouteSet set : {RouteSet::Analysis, RouteSet::Widget}) {
    const auto [collection, stages] = BarsRead(none, set);
    made += a::KeepPipeRows(conn, collection, stages);
  }
  return made;
}

Value PopUpBarrier(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  const bool copy = set == RouteSet::Widget;
  a::FramePolicy p = copy ? a::ChartCopyPolicy() : a::AnalysisPolicy("get pop up barrier");
  p.decode = a::DecodePolicy::JsonString;
  p.noCursorMessage = "Cursor Not initialized..";
  p.numberedFetch = false;
  a::Frame f(base, k, p);
  if (!f) return {};
  PopUpRequest req;
  if (f.Decode(k.GetPayload(req))) return f.DecodeStop();
  f.Check(a::Terms(req));

  M match{{"barriertype", Exclusion()}};
  const M lists = a::Match(a::Terms(req), a::MatchVariant::Report);
  for (const std::string& key : lists.Keys()) match.Set(key, lists.Get(key));
  if (!req.Barriertype.empty()) match.Set("barriertype", Value(req.Barriertype));

  // The page: the first Skip + Take matching rows, less the first Skip; the
  // analysis page sorts them first (on the column, then "_id", so pages
  // neither overlap nor skip rows), the copy takes the database's order.
  // A negative page or one past 64 bits is refused like the database
  // refuses a negative limit: no rows, the failure kept.
  List records = List::Make();
  bool noCursor = false;
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  if (req.Skip < 0 || req.Take < 0 || req.Skip > max - req.Take) {
    f.Fail("invalid page: Skip and Take must be at least 0 and add up to at most " +
           std::to_string(max));
  } else {
    List stages = Stages({Stage("$match", Value(match))});
    if (!copy) {
      stages.push_back(Value(
          Stage("$sort", Value(M{{SortColumn(req.Sort), Value(1)}, {"_id", Value(1)}}))));
    }
    const a::PageBounds bounds = a::BoundedPage(req.Skip, req.Take);  // at most the page limit
    stages.push_back(Value(Stage("$limit", Value(bounds.skip + bounds.take))));
    stages.push_back(Value(Stage("$skip", Value(bounds.skip))));
    const a::Rows page = f.Pipe(base, kReport, stages);
    noCursor = f.Read(page);
    for (const Value& v : page.rows.items()) {
      const M row = v.ToMap();
      if (Excluded(row.GetString("barriertype"))) continue;
      records.push_back(Value(GridRow(row)));
    }
  }
  if (noCursor && !copy) return f.NoCursor({});

  // The total streams the matching rows and counts them.
  std::int64_t count = 0;
  const a::Rows total = f.Stream(base.Ctx.Connection, kReport,
                                  Stages({Stage("$match", Value(match))}),
                                  [&count](const M&) { ++count; });
  if (f.Read(total) && !copy) return f.NoCursor({});
  return f.Done(Value(M{{"Count", Value(count)}, {"Records", Value(records)}}));
}

}  // namespace edition::routes
