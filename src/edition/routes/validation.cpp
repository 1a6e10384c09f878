/*
 * Answers the validation charts and grids by reading grouped rows from the database and turning
 * them into shares, rankings, bars or table cells. Every route builds a Frame, which gates the
 * session, decodes the filter and holds the envelope; it reads its groups through Frame::Read and
 * leaves through Bare, Envelope or a failure answer. A group is one distinct combination of the
 * fields given to GroupStage, so the shares count such combinations and not raw records.
 * RouteSet::Analysis turns the action log on in all routes but the column list, while some routes
 * change their window, their key spelling or their way of counting with the set.
 */
#include "edition/routes/validation.h"

#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/validation.h"
#include "edition/helper/calc.h"
#include "edition/helper/sort.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using a::StatusClass;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Starting messages of the envelope; Bare puts the success text or Fail the failure in their
// place.
constexpr const char* kChartMessage = "get receiver worst ";
constexpr const char* kGridMessage = "get Validated Business by Country Datagrid ";
constexpr const char* kColumnsMessage = "get Title Column Validated Business by Country Datagrid ";

// True when one of the listed filters holds an operator document. A filter list added to the
// request needs an entry here too, or Frame::Read will not refuse it.
bool HasOperatorElement(const a::FilterValidation& r) {
  for (const auto* l : {&r.ReceiverCountry, &r.ReceiverLegalEntity, &r.SupplierCountry,
                        &r.SupplierLegalEntity, &r.LegalSignatory, &r.Suppliertype,
                        &r.Categoryname, &r.Pfpcritical, &r.Cefcritical, &r.Productfunction,
                        &r.Region, &r.Functiontype, &r.Parentprocessname, &r.GPO,
                        &r.Pfpprocessowner}) {
    if (a::HasOperatorElement(*l)) return true;
  }
  return false;
}

// The frame of a validation route: session gate, JSON output, the envelope,
// the action log when asked for, and the decoded request. A decode failure
// is recorded and the route goes on with what was decoded.
class Frame {
 public:
  // When the session is refused, nothing else happens: no output type, no log, no decoding. The
  // route must test the frame first and return an empty Value.
  Frame(const BaseController& base, wendle::WebContext& k, std::string_view message, bool logged)
      : ri(BaseController::InitialResultInfo("Get Data", message)), gate_(base.LoadBase(k)) {
    if (!gate_) return;
    k.Config.OutputType = wendle::OutputType::JSON;
    if (logged) log_.emplace(base, k, ri);
    if (toolkit::Error e = k.GetPayload(req)) Fail(e.Text());
    // Looked at after the decode, even a partial one. It is only noted here; Read turns it into a
    // failed read.
    refused_ = HasOperatorElement(req);
  }
  explicit operator bool() const { return gate_.Passed(); }

  // The latest failure's text wins. failed_ is not cleared again, so a later Bare cannot mark the
  // envelope successful.
  void Fail(std::string message) {
    failed_ = true;
    ri.IsError = true;
    ri.Message = std::move(message);
  }
  // Records a read's failure; true when no cursor came (the route ends).
  bool Failed(const a::Rows& r) {
    // A fetch that broke off after a cursor came is recorded as well, but gives false, so the
    // route goes on with the rows it has.
    if (r.noCursor || r.err) Fail(r.Failure(true));
    return r.noCursor;
  }
  // A failed read's answer: the envelope with its failure and no data.
  Value FailedRead(const a::Rows& r) {
    Fail(r.Failure(true));
    ri.Data = Value();
    return Value(ri);
  }
  // A failed read's answer in a bare chart: null without a cursor (as when
  // no query starts), else the failure envelope, never bars of the rows read
  // before the failure.
  Value FailedBare(const a::Rows& r) {
    if (!r.noCursor) return FailedRead(r);
    Fail(r.Failure(true));
    return {};
  }
  // One aggregation over the collection. A request list holding an operator
  // document is refused before the database sees it, as a failed read.
  a::Rows Read(const BaseController& base, std::string_view collection, List stages) const {
    if (!refused_) return a::Pipe(base, collection, std::move(stages));
    a::Rows r;
    r.err = toolkit::Error::New(std::string(a::kOperatorElement));
    return r;
  }

  // The bare-data answer; the envelope is marked successful unless a
  // failure was recorded.
  Value Bare(Value data) {
    // The data is returned either way. After a decode failure the chart still gets its bars, while
    // ri, which the action log works on, keeps the failure.
    if (!failed_) {
      ri.IsError = false;
      ri.Message = "Get Data Success";
      ri.Data = data;
    }
    return data;
  }
  // The envelope answer, with the data on success.
  Value Envelope(Value data) {
    // The data reaches this answer only through ri.Data, so after a recorded failure it is left
    // out.
    Bare(std::move(data));
    return Value(ri);
  }

  ResultInfo ri;
  a::FilterValidation req;

 private:
  SessionGate gate_;
  bool failed_ = false;
  bool refused_ = false;
  std::optional<ActionLogGuard> log_;  // declared after ri: written before ri goes
};

M Stage(const char* op, Value body) { return M{{op, std::move(body)}}; }

// "$group" on the named fields of `_id`, each kept under its own name.
M GroupStage(const std::vector<std::string>& fields, const std::string& prefix = "$_id.") {
  // The default prefix suits collections whose own _id already holds the fields; "$" suits raw
  // rows with the fields at the top level. For "status" the two give "$_id.status" and "$status".
  M id = M::Make();
  for (const std::string& f : fields) id.Set(f, Value(prefix + f));
  return Stage("$group", Value(M{{"_id", Value(id)}}));
}

List ValidationStages(std::initializer_list<M> stages) {
  List l = List::Make();
  for (const M& s : stages) l.push_back(Value(s));
  return l;
}

// After GroupStage a row carries nothing but its _id record, so every field of the group is read
// from there.
M ValidationIdOf(const Value& row) { return row.ToMap().Get("_id").ToMap(); }

// A counter of groups per name: totals and matches, names in order of their
// first match.
struct Tally {
  // Every name added has a total of at least 1, but an entry in matching only once a group of it
  // matched.
  std::unordered_map<std::string, double> total, matching;
  std::vector<std::string> order;

  void Add(const std::string& name, bool match) {
    total[name] += 1;
    if (!match) return;
    // A new entry starts at 0, so the old value is 0 at the first match only and the name enters
    // order once.
    if (matching[name]++ == 0) order.push_back(name);
  }
  // Call it only for names out of order: a name without a match has no entry in matching, and at()
  // would throw. 3 matches in 4 groups give 75.
  double Percent(const std::string& name) const {
    return matching.at(name) / total.at(name) * 100;
  }
  // The name's unrounded share; none when the name has no group.
  std::optional<double> Share(const std::string& name) const {
    // Keeps two cases apart: a name that was never counted gives none, a name whose groups all
    // failed to match gives 0.
    auto t = total.find(name);
    if (t == total.end()) return std::nullopt;
    auto m = matching.find(name);
    return (m == matching.end() ? 0.0 : m->second) / t->second * 100;
  }
};

// The groups of the rows counted per name of the field (shortened when
// asked), matching by the class.
Tally ValidationCountGroups(const List& rows, const std::string& field, StatusClass cls, bool shorten) {
  Tally t;
  for (const Value& row : rows.items()) {
    const M id = ValidationIdOf(row);
    std::string name = id.GetString(field);
    // Shortened before counting, so names with the same short form share one entry and their
    // groups add up.
    if (shorten) name = a::ShortName(name);
    t.Add(name, a::InClass(cls, id.GetString("status")));
  }
  return t;
}

// One ranked row per name with a match: the share to two decimals.
std::vector<WorstValidatedStruct> RoundedShares(const Tally& t) {
  std::vector<WorstValidatedStruct> rows;
  // Walks order, so a name without a match gets no row and Percent has both figures it needs.
  for (const std::string& name : t.order) {
    rows.push_back({name, ToFixed(t.Percent(name), 2), t.matching.at(name)});
  }
  return rows;
}

// Only the first choice counts. An empty list, or a first element that is no string, gives an
// empty text.
std::string FirstText(const std::vector<Value>& list) {
  if (list.empty()) return "";
  const std::string* s = list.front().AsString();
  return s ? *s : "";
}

// The keys cross over: "Count" carries the row's Value and "Value" its Count. Pairing them by name
// would swap the two figures in the answer.
Value RankedRow(const WorstValidatedStruct& r, std::int64_t rank, const char* nameKey) {
  return Value(M{{nameKey, Value(r.Country)},
                 {"Rank", Value(rank)},
                 {"Count", Value(r.Value)},
                 {"Value", Value(r.Count)}});
}

List Bars(const std::vector<WorstValidatedStruct>& bars) {
  List l = List::Make();
  for (const auto& b : bars) l.push_back(Value(b));
  return l;
}

}  // namespace

// Ranks the names of one field by the share of their groups that fall in the class of WorstType.
// Analysis answers the whole ranking, Widget a window of it placed by the first receiver country
// asked for.
Value WorstValidated(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  Frame f(base, k, kChartMessage, set == RouteSet::Analysis);
  if (!f) return {};
  const std::string& kind = f.req.WorstType;
  const bool category = !f.req.Categoryname.empty();
  const bool receivers = a::IsBusinness(kind) || kind.find("owner") != std::string::npos;
  // The same field is grouped on and counted by; a field missing from the group would come back
  // without a value in every row.
  const std::string field = a::RankedField(kind, category);
  const a::Rows r = f.Read(
      base, "_WorstValidated",
      ValidationStages({Stage("$match", Value(a::ValidationMatch(f.req, "_id.", {receivers, receivers}))),
              GroupStage({"suppliertype", "psgid", "status", field})}));
  if (!r) return f.FailedBare(r);

  const Tally t = ValidationCountGroups(r.rows, field, a::ChartClass(kind), a::Shortens(kind, category));
  std::vector<WorstValidatedStruct> rows = RoundedShares(t);
  const bool desc = a::Descending(kind);
  // The sort comes before the ranks and uses the same direction, since ranks[i] is paired with
  // rows[i] below.
  a::SortRanked(rows, desc);
  const std::vector<std::int64_t> ranks = a::DenseRanks(rows, desc);

  // The whole list by default. Without rows this is 0 to -1, and the loop below does not run.
  a::Window w{0, std::int64_t(rows.size()) - 1};
  if (set == RouteSet::Widget) {
    std::vector<double> shares;
    // Unrounded, like the chosen country's share below, so that both sides of the comparison are
    // worked out alike; the two-decimal rows could differ from it. Names in order have a total, so
    // Share gives a value for each.
    for (const std::string& name : t.order) shares.push_back(*t.Share(name));
    const std::int64_t p = a::Position(shares, t.Share(FirstText(f.req.ReceiverCountry)), desc);
    // For a kind that is not business, with a country chosen, p = 10 asks for rows 4 to 13: six
    // before it, itself and three after. Otherwise the window asked for runs from p to row 9.
    // ClipWindow gets the row count to fit either to the list.
    w = !a::IsBusinness(kind) && !f.req.ReceiverCountry.empty() ? a::ClipWindow(p - 6, p + 3, rows.size())
                                                                 : a::ClipWindow(p, 9, rows.size());
  }
  List answer = List::Make();
  // Both ends belong to the window. The ranks were given over the full list, so a cut list still
  // shows each row's overall rank.
  for (std::int64_t i = w.from; i <= w.to; ++i) answer.push_back(RankedRow(rows[i], ranks[i], "_id"));
  return f.Bare(Value(answer));
}

// Answers one list of bars: the global share first, then the regions, then the receiver countries.
// Regions and countries are counted from the same groups in one pass.
Value ComparisonRegion(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  Frame f(base, k, kChartMessage, set == RouteSet::Analysis);
  if (!f) return {};
  const a::Rows r = f.Read(
      base, "_comparison_region",
      ValidationStages({Stage("$match", Value(a::ValidationMatch(f.req, "_id.", {}))),
              GroupStage({"suppliertype", "psgid", "status", "region", "receivercountry"})}));
  if (!r) return f.FailedBare(r);

  const StatusClass cls = a::ExactClass(f.req.WorstType);
  const bool countries = !f.req.Region.empty() || !f.req.ReceiverCountry.empty();
  Tally regions, receivers;
  for (const Value& row : r.rows.items()) {
    const M id = ValidationIdOf(row);
    const bool match = a::InClass(cls, id.GetString("status"));
    regions.Add(id.GetString("region"), match);
    // Without a region or receiver country in the request nothing matches here, so receivers.order
    // stays empty and no country bars are made.
    receivers.Add(id.GetString("receivercountry"), match && countries);
  }

  // The global bar of figures that could not be read is no bar.
  const a::Rows g = a::Find(base, "GlobalComparison");
  if (!g) return f.FailedRead(g);
  // Only the first record is used, and no request filter goes into this read, so the stored
  // figures do not follow the chosen countries.
  const M global = g.rows.empty() ? M::Make() : g.rows.at(0).ToMap();
  const double all = global.GetFloat64("all");
  // Stays 0 for a class other than these two.
  double numerator = 0;
  if (cls == StatusClass::Validated) numerator = global.GetFloat64("validated");
  if (cls == StatusClass::Enriched) numerator = global.GetFloat64("enriched");
  // Without stored figures (or a zero total) the global share reads as 0.
  List answer = List::Make();
  answer.push_back(a::GlobalComparisonBar(all, numerator));
  auto append = [&](const Tally& t, const char* flag) {
    std::vector<WorstValidatedStruct> bars;
    // The shares are handed on unrounded, unlike those of RoundedShares.
    for (const std::string& name : t.order) bars.push_back({name, t.Percent(name), t.matching.at(name)});
    a::AppendComparisonBars(answer, std::move(bars), flag);
  };
  append(regions, "Region");
  append(receivers, "Country");
  return f.Bare(Value(answer));
}

// Lists the receiver countries by rising share, without ranks. Only countries with at least one
// matching group appear, because the loop walks t.order.
Value PercentValidated(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  Frame f(base, k, kChartMessage, set == RouteSet::Analysis);
  if (!f) return {};
  const a::Rows r = f.Read(
      base, "_percentvalidated",
      ValidationStages({Stage("$match", Value(a::ValidationMatch(f.req, "_id.", {false, true}))),
              GroupStage({"receivercountry", "suppliertype", "psgid", "status"})}));
  if (!r) return f.FailedBare(r);

  const StatusClass cls = a::ExactClass(f.req.WorstType);
  const Tally t = ValidationCountGroups(r.rows, "receivercountry", cls, false);
  std::vector<WorstValidatedStruct> rows;
  std::vector<double> shares;
  for (const std::string& name : t.order) {
    // The last field stays 0, as the answer below carries just the name and the share.
    rows.push_back({name, t.Percent(name), 0});
    shares.push_back(t.Percent(name));
  }
  a::SortRanked(rows, false);
  const std::int64_t p =
      a::Position(shares, t.Share(FirstText(f.req.ReceiverCountry)), false);
  // With a class and a country given, p = 30 asks for rows 19 to 39, that is 21 rows; otherwise
  // the window runs from p to row 1000.
  const a::Window w = cls != StatusClass::None && !f.req.ReceiverCountry.empty()
                          ? a::ClipWindow(p - 11, p + 9, rows.size())
                          : a::ClipWindow(p, 1000, rows.size());
  List answer = List::Make();
  for (std::int64_t i = w.from; i <= w.to; ++i) {
    answer.push_back(Value(M{{"_id", Value(rows[i].Country)}, {"Count", Value(rows[i].Value)}}));
  }
  return f.Bare(Value(answer));
}

// Splits the groups of the raw rows by whether their status has reached the class, and counts both
// sides per process owner.
Value PopUpNewBar(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  Frame f(base, k, kChartMessage, set == RouteSet::Analysis);
  if (!f) return {};
  const a::Rows r = f.Read(base, "RawOCIRTranche",
                            ValidationStages({Stage("$match", Value(a::RawPopupMatch(f.req, true))),
                                    GroupStage({"suppliertype", "psgid", "status", "pfpprocessowner"},
                                               "$")}));
  if (!r) return f.FailedBare(r);

  const StatusClass cls = a::ChartClass(f.req.WorstType);
  const bool shorten = a::Shortens(f.req.WorstType, !f.req.Categoryname.empty());
  // Each group goes into exactly one of the two, always as a match, so matching holds plain counts
  // here and order lists every owner of that side. One owner can appear in both.
  Tally reached, pending;
  for (const Value& row : r.rows.items()) {
    const M id = ValidationIdOf(row);
    std::string owner = id.GetString("pfpprocessowner");
    if (shorten) owner = a::ShortName(owner);
    (a::Reached(cls, id.GetString("status")) ? reached : pending).Add(owner, true);
  }
  auto side = [](const Tally& t) {
    std::vector<WorstValidatedStruct> bars;
    for (const std::string& name : t.order) {
      // Both number fields get the same count, so this chart shows and sorts by numbers of groups,
      // not shares.
      bars.push_back({name, t.matching.at(name), t.matching.at(name)});
    }
    a::SortRanked(bars, true);
    return Value(Bars(bars));
  };
  return f.Bare(Value(M{{"tab1", side(reached)}, {"pending", side(pending)}}));
}

Value PopUpNewBar2(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  Frame f(base, k, kChartMessage, set == RouteSet::Analysis);
  if (!f) return {};
  M match = a::RawPopupMatch(f.req, false);
  // Both conditions are optional: a FlagTab without a condition, or an empty Owner, adds nothing
  // to the match.
  if (auto status = a::FlagTabCondition(f.req.FlagTab)) match.Set("status", *status);
  if (!f.req.Owner.empty()) match.Set("pfpprocessowner", Value(f.req.Owner));
  const a::Rows r = f.Read(
      base, "RawOCIRTranche",
      ValidationStages({Stage("$match", Value(match)),
              GroupStage({"suppliertype", "psgid", "status", "processname", "pfpprocessowner"}, "$")}));
  if (!r) return f.FailedBare(r);
  List answer = List::Make();
  // One row per group. Supplier type and psgid are part of the group but not of the answer, so
  // rows that look alike can occur.
  for (const Value& row : r.rows.items()) {
    const M id = ValidationIdOf(row);
    answer.push_back(Value(M{{"phpowner", Value(id.GetString("pfpprocessowner"))},
                             {"processname", Value(id.GetString("processname"))},
                             {"status", Value(id.GetString("status"))}}));
  }
  return f.Bare(Value(answer));
}

// Builds a table with one record per receiver country and one field per category, each cell
// holding the share of its groups that pass the class.
Value DGValidatedCountry(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  Frame f(base, k, kGridMessage, set == RouteSet::Analysis);
  if (!f) return {};
  const a::Rows r = f.Read(
      base, "wganalisys_dgvalidatedcountry",
      ValidationStages({Stage("$match", Value(a::ValidationMatch(f.req, "_id.", {}))),
              GroupStage({"categoryname_", "receivercountry", "status", "psgid", "suppliertype"})}));
  if (r.noCursor) {
    f.Fail(std::string(a::kNoCursor));
    return f.Envelope(Value());
  }
  // A fetch that fails part-way gives no grid: its failure is answered.
  if (r.err) {
    f.Fail("115. " + r.err.Text());
    return f.Envelope(Value());
  }
  const StatusClass cls = a::GridClass(f.req.WorstType);
  // DGValidatedCountryField makes the same choice by route set for its column keys, so change both
  // together.
  const bool keepAmpersand = set == RouteSet::Widget;
  std::unordered_map<std::string, double> all, passing;
  std::vector<std::string> columns, countries;
  std::unordered_set<std::string> seenColumns, seenCountries;
  for (const Value& row : r.rows.items()) {
    const M id = ValidationIdOf(row);
    const std::string country = id.GetString("receivercountry");
    const std::string column = a::CategoryKey(id.GetString("categoryname_"), keepAmpersand);
    // The separator keeps the two parts distinct: "AB" with "C" and "A" with "BC" would otherwise
    // fall into one cell.
    const std::string cell = country + "@@@" + column;
    // Counted before the class test, because this is the cell's denominator and covers every
    // status.
    all[cell] += 1;
    if (!a::InClass(cls, id.GetString("status"))) continue;
    passing[cell] += 1;
    // insert reports true the first time only, so both lists keep the order of first match. A
    // category or country without a passing group gets no column or record.
    if (seenColumns.insert(column).second) columns.push_back(column);
    if (seenCountries.insert(country).second) countries.push_back(country);
  }
  List records = List::Make();
  for (const std::string& country : countries) {
    M row{{"receivercountry", Value(a::TitleCase(country))}};
    for (const std::string& column : columns) {
      const std::string cell = country + "@@@" + column;
      auto p = passing.find(cell);
      // A country that has no passing group in this column shows 0. A cell in passing was counted
      // in all first, so the divisor is at least 1; 1 of 3 gives 33.33.
      row.Set(column, Value(p == passing.end() ? 0.0 : ToFixed(p->second / all[cell] * 100, 2)));
    }
    records.push_back(Value(row));
  }
  // Count is the number of category columns, not of records, and leaves the country field out.
  return f.Envelope(
      Value(M{{"Records", Value(records)}, {"Count", Value(std::int64_t(columns.size()))}}));
}

Value DGValidatedCountryField(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  // Not logged for either route set, unlike the other routes here.
  Frame f(base, k, kColumnsMessage, false);
  if (!f) return {};
  M match = a::ValidationMatch(f.req, "_id.", {});
  const StatusClass cls = a::GridClass(f.req.WorstType);
  // The class test has to sit in the query, because the rows come back as bare category names
  // without a status. Any other class adds no condition.
  if (cls == StatusClass::Validated) {
    match.Set("_id.status", Value(M{{"$in", Value(List{Value("V"), Value("E"), Value("C")})}}));
  } else if (cls == StatusClass::Enriched) {
    match.Set("_id.status", Value("C"));
  }
  const a::Rows r =
      f.Read(base, "wganalisys_dgvalidatedcountry_field",
              ValidationStages({Stage("$match", Value(match)),
                      Stage("$group", Value(M{{"_id", Value("$_id.categoryname_")}}))}));
  // Ends here only without a cursor. After a fetch that broke off the columns are still built, but
  // Envelope then leaves them out.
  if (f.Failed(r)) return f.Envelope(Value());
  auto column = [](std::string field, std::string title, std::int64_t width, const char* head,
                   const char* cells) {
    return Value(M{{"field", Value(std::move(field))},
                   {"title", Value(std::move(title))},
                   {"width", Value(width)},
                   {"headerAttributes", Value(M{{"class", Value(head)}})},
                   {"attributes", Value(M{{"class", Value(cells)}})}});
  };
  List records = List::Make();
  // The country column is not among the categories read, so it is put in by hand, ahead of them.
  records.push_back(column("receivercountry", "Receiver Country", 150, "align-left",
                           "field-ellipsis rank"));
  for (const Value& row : r.rows.items()) {
    const std::string name = row.ToMap().GetString("_id");
    // The field is a key derived from the category name, while the title shows the name as stored.
    records.push_back(column(a::TitleCase(a::CategoryKey(name, set == RouteSet::Widget)), name, 100,
                             "align-right", "field-ellipsis align-right"));
  }
  // Includes the fixed country column: two categories give 3.
  const auto count = std::int64_t(records.size());
  return f.Envelope(Value(M{{"Records", Value(records)}, {"Count", Value(count)}}));
}

// Ranks the names of one field by share, highest first. Analysis lets the database count in two
// reads, one for the numerators and one for the totals; Widget reads the groups once and counts
// them here.
Value DGMappingTeam(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  Frame f(base, k, kChartMessage, set == RouteSet::Analysis);
  if (!f) return {};
  const std::string& kind = f.req.WorstType;
  const bool category = !f.req.Categoryname.empty();
  const bool receivers = a::IsBusinness(kind) || kind.find("owner") != std::string::npos;
  const std::string field = a::RankedField(kind, category);
  M match = a::ValidationMatch(f.req, "_id.", {receivers, true});
  const M groups = GroupStage({"suppliertype", "psgid", "status", field});

  std::vector<WorstValidatedStruct> rows;
  if (set == RouteSet::Analysis) {
    // A value's total counts its groups within the same filter lists, of
    // every status, so a share never mixes filtered and unfiltered groups.
    const M totalMatch = a::ValidationMatch(f.req, "_id.", {receivers, true});
    // Only match gets the status, so the first read gives the numerators. totalMatch is a separate
    // object and stays without it.
    if (auto status = a::MappingStatusCondition(kind)) match.Set("_id.status", *status);
    // The stages after the match, the same for both reads so that they count alike: distinct
    // groups, one set of them per name, the size of that set under the given key. A name with
    // groups (A, 1, V), (A, 1, C) and (B, 1, V) gets 3.
    auto counting = [&](const char* key) {
      return std::vector<M>{
          groups,
          Stage("$group",
                Value(M{{"_id", Value("$_id." + field)},
                        {"Count", Value(M{{"$addToSet", Value(M{{"suppliertype", Value("$_id.suppliertype")},
                                                                 {"psgid", Value("$_id.psgid")},
                                                                 {"status", Value("$_id.status")}})}})}})),
          Stage("$project", Value(M{{key, Value(M{{"$size", Value("$Count")}})}})),
          Stage("$sort", Value(M{{key, Value(-1)}}))};
    };
    List countStages = List::Make();
    countStages.push_back(Value(Stage("$match", Value(match))));
    for (const M& s : counting("Count")) countStages.push_back(Value(s));
    const a::Rows counts = f.Read(base, "_dgmappingteam", countStages);
    if (!counts) return f.FailedBare(counts);
    List totalStages = List::Make();
    totalStages.push_back(Value(Stage("$match", Value(totalMatch))));
    for (const M& s : counting("Value")) totalStages.push_back(Value(s));
    const a::Rows totals = f.Read(base, "_dgmappingteam", totalStages);
    if (!totals) return f.FailedBare(totals);
    std::unordered_map<std::string, double> total;
    for (const Value& row : totals.rows.items()) {
      total[row.ToMap().GetString("_id")] = row.ToMap().GetFloat64("Value");
    }
    // Walks the numerators, so a name found only in the totals gets no row.
    for (const Value& row : counts.rows.items()) {
      const std::string name = row.ToMap().GetString("_id");
      const double n = row.ToMap().GetFloat64("Count");
      // A total missing or 0 (the run replaced the collection between the
      // two reads) gives 0 rather than no number.
      const double t = total.count(name) ? total[name] : 0;
      // 3 of 8 groups give 37.5, and the count 3 goes along beside the share.
      rows.push_back({name, t > 0 ? ToFixed(n / t * 100, 2) : 0.0, n});
    }
  } else {
    const a::Rows r = f.Read(base, "_dgmappingteam",
                              ValidationStages({Stage("$match", Value(match)), groups}));
    if (!r) return f.FailedBare(r);
    // Shortening applies in this branch only; the names counted by the database are used as they
    // come.
    rows = RoundedShares(ValidationCountGroups(r.rows, field, a::ChartClass(kind), a::Shortens(kind, category)));
  }
  a::SortRanked(rows, true);
  const std::vector<std::int64_t> ranks = a::DenseRanks(rows, true);
  List answer = List::Make();
  // Every row is answered, with no window for either route set, and the name goes under "Country"
  // where WorstValidated uses "_id".
  for (std::size_t i = 0; i < rows.size(); ++i) answer.push_back(RankedRow(rows[i], ranks[i], "Country"));
  return f.Bare(Value(answer));
}

}  // namespace edition::routes
