// The FMI page's map-cell detail tooltip, its amount tooltips and the three
// Excel exports built on them.
#include <algorithm>
#include <charconv>
#include <iostream>
#include <unordered_map>
#include <unordered_set>

#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/partskey.h"
#include "edition/helper/sort.h"
#include "edition/routes/prepared.h"
#include "live/controllers/fmi.h"
#include "live/controllers/fmi_parts.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
namespace eng = edition::engines;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using wendle::OutputType;

namespace {

// Wraps one operator and its body as a single-entry map, the shape a pipeline stage takes: op
// "$match" with body b gives {"$match": b}.
M Fmi2Stage(std::string_view op, Value body) { return M{{std::string(op), std::move(body)}}; }

// ---- the map-cell detail list ----

struct DetailKey {
  const char* field;  // the DetailField value, exactly
  // Title of the single column in the detail export; the tooltip doesn't use it.
  const char* header;
};
// Doubles as the list of accepted DetailField values: DetailList refuses a field that isn't here
// even when the record holds it, as it does for "_id". A new entry also needs its list in the
// $group and $project of DetailStages.
const DetailKey kDetailKeys[] = {
    {"supplierlegalentity", "Supplier Legal Entity"}, {"receiverlegalentity", "Receiver Legal Entity"},
    {"functionname", "Functions"},                    {"parentprocessname", "L1 Process"},
    {"receivercountry", "Receiver Country"},          {"suppliercountry", "Supplier Country"},
    {"suppliername", "Supplier Name"},                {"receivername", "Receiver Name"},
    {"FMI", "FMI"},                                   {"vendorname", "Vendor Name"},
};

// Case-sensitive exact match, so "fmi" finds nothing while "FMI" does. The result points into the
// static table and stays valid; null means the field isn't accepted, and both callers test for
// that.
const DetailKey* DetailOf(const std::string& field) {
  for (const DetailKey& d : kDetailKeys) {
    if (field == d.field) return &d;
  }
  return nullptr;
}

// Fields the detail record holds (what its "$sort" can name).
const std::vector<std::string_view> kDetailSortable = {
    "_id", "supplierlegalentity", "receiverlegalentity", "functionname", "parentprocessname",
    "receivercountry", "suppliercountry", "suppliername", "receivername", "FMI", "vendorname"};

// Built once on first use and then shared by reference, so every detail request reads its column
// filters by the same rules and against the same FilterFMI fields.
const a::GridTable& DetailDialect() {
  static const a::GridTable d{"fmi/getdetailtooltip", a::ExactOperators(), a::GridTest::Anywhere,
                                true,
                                fmi::FilterFMIFields()};
  return d;
}

// In an aggregation, $concat gives null as soon as one part is null or missing, so a record
// without a country yields a null entry rather than half a name. DetailList decides later what
// becomes of such entries.
Value Concat(std::initializer_list<Value> parts) { return Value(M{{"$concat", Value(List(parts))}}); }

// Drops two exact texts from the named list: ["", "NULL", "Bank A"] becomes ["Bank A"]. A real
// null is neither of them and stays in the list, which is why DetailList still has to deal with
// entries that are no text.
Value Cleaned(const char* list) {
  return Value(M{{"$filter",
                  Value(M{{"input", Value(std::string("$") + list)},
                          {"as", Value("this")},
                          {"cond", Value(M{{"$and", Value(List{Value(M{{"$ne", Value(List{Value("$$this"), Value("")})}}),
                                                                 Value(M{{"$ne", Value(List{Value("$$this"), Value("NULL")})}})})}})}})}});
}

// The detail pipeline over FilterFMI (the tooltip and its export).
List DetailStages(const FmiController& c, const FilterDefaultFmi& f) {
  // Page filters and grid filters become separate elements of one list. Joined by $and, two
  // conditions on the same field both hold; merged into one map, the later would replace the
  // earlier.
  List conds = List::Make();
  const M page = c.GetFilterDefault(f);
  for (const auto& [key, v] : page.entries()) conds.push_back(Value(M{{key, v}}));
  for (const M& g : a::GridConditions(f.Filter, DetailDialect())) conds.push_back(Value(g));
  // $and doesn't accept an empty array, so a request without conditions gets an empty match, which
  // lets every record through.
  M match = conds.empty() ? M::Make() : M{{"$and", Value(conds)}};
  const Value sup = Concat({Value("$suppliercountry"), Value(" "), Value("$supplierlegalentity")});
  const Value rec = Concat({Value("$receivercountry"), Value(" "), Value("$receiverlegalentity")});
  auto set = [](Value v) { return Value(M{{"$addToSet", std::move(v)}}); };
  // The constant _id puts all matching records into one group, so the pipeline yields one
  // document, or none when nothing matches. Result names aren't always the stored ones:
  // "suppliername" and "receivername" collect country plus legal entity, such as "DE Bank A",
  // while the stored suppliername is collected under "FMI".
  M group{{"_id", Value("")},
          {"supplierlegalentity", set(sup)},
          {"receiverlegalentity", set(rec)},
          {"functionname", set(Value("$functionname"))},
          {"parentprocessname", set(Concat({Value("$parentprocessname")}))},
          {"receivercountry", set(Value("$receivercountry"))},
          {"suppliercountry", set(Value("$suppliercountry"))},
          {"suppliername", set(sup)},
          {"receivername", set(rec)},
          {"FMI", set(Value("$suppliername"))},
          {"vendorname", set(Value("$vendorname"))}};
  // Five lists pass through Cleaned; the other five go on as they were collected. $project keeps
  // only what it names besides _id, so a list left out here would be unknown to DetailList.
  M project{{"supplierlegalentity", Cleaned("supplierlegalentity")},
            {"receiverlegalentity", Cleaned("receiverlegalentity")},
            {"functionname", Cleaned("functionname")},
            {"parentprocessname", Cleaned("parentprocessname")},
            {"vendorname", Cleaned("vendorname")},
            {"suppliername", Value("$suppliername")},
            {"receivername", Value("$receivername")},
            {"receivercountry", Value("$receivercountry")},
            {"suppliercountry", Value("$suppliercountry")},
            {"FMI", Value("$FMI")}};
  List stages{Value(Fmi2Stage("$match", Value(match))), Value(Fmi2Stage("$group", Value(group))),
              Value(Fmi2Stage("$project", Value(project)))};
  // A nil stage means no sort was accepted, and it must not be appended, since each element of a
  // pipeline has to be a stage.
  Value sort = fmi::SortStage(f.SortField, f.SortType, kDetailSortable);
  if (!sort.IsNil()) stages.push_back(sort);
  return stages;
}

// The list of the detail record under field, sorted byte-wise. Entries that
// are no text are read as GetString reads them (tooltip) or skipped (export).
toolkit::Outcome<std::vector<std::string>> DetailList(const M& doc, const std::string& field,
                                                      bool skipNonText) {
  // The name is checked before the document is read. An unaccepted name, a document without that
  // list and a value that is no list all end in the same error below.
  const Value* list = DetailOf(field) ? doc.Find(field) : nullptr;
  if (!list || !list->AsList()) {
    return {{}, toolkit::Error::New("DetailField Not exist or not allowed")};
  }
  std::vector<std::string> out;
  for (const Value& v : list->AsList()->items()) {
    // The tooltip turns a null or number into text through ToString; the export passes skipNonText
    // and leaves it out, so the two can differ in length for the same request.
    if (v.AsString()) {
      out.push_back(*v.AsString());
    } else if (!skipNonText) {
      out.push_back(toolkit::ToString(v));
    }
  }
  // $addToSet promises no order, so sorting here is what makes the answer repeatable. Bytes are
  // compared, not letters: "Zeta" comes before "alpha".
  std::sort(out.begin(), out.end());
  return {out, {}};
}

// ---- amount tooltips ----

const std::vector<std::string> kSupplierKeys = {"suppliername", "FMI_CATEGORY_NAME"};
const std::vector<std::string> kDetailedKeys = {
    "suppliername",        "FMI_CATEGORY_NAME", "FMi_Country_name",    "FMI_Access_Type",
    "receivercountry",     "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "vendorname"};

// Describes one amount view. header and columns pair up by position, so a change to one needs the
// same change at the same place in the other. keys is a reference and needs a list that outlives
// the grouping, as the namespace constants do.
struct Fmi2Grouping {
  const std::vector<std::string>& keys;
  std::vector<std::string> header;
  std::vector<std::string> columns;  // the exported fields (no FMI country)
};

const Fmi2Grouping& SupplierGrouping() {
  static const Fmi2Grouping g{kSupplierKeys,
                          {"Supplier Name", "FMI Category Name", "FMI Transaction Ammount",
                           "FMI Transaction Volume"},
                          {"suppliername", "FMI_CATEGORY_NAME", "FMI_Transaction_Amount",
                           "FMI_Transaction_Volume"}};
  return g;
}

// FMi_Country_name is a group key but no exported column: it still splits the sums, so two
// exported rows may agree in every key shown and differ only in their amounts.
const Fmi2Grouping& DetailedGrouping() {
  static const Fmi2Grouping g{
      kDetailedKeys,
      {"Supplier Name", "FMI Category Name", "FMI Access Type", "Receiver Country",
       "Receiver Legal Entity", "Supplier Country", "Supplier Legal Entity", "Vendorname",
       "FMI Transaction Ammount", "FMI Transaction Volume"},
      {"suppliername", "FMI_CATEGORY_NAME", "FMI_Access_Type", "receivercountry",
       "receiverlegalentity", "suppliercountry", "supplierlegalentity", "vendorname",
       "FMI_Transaction_Amount", "FMI_Transaction_Volume"}};
  return g;
}

// What a sort stage may name: the sums and the group keys under "_id." (and
// in the export also the projected keys and "_id").
std::vector<std::string> AmountSortable(const Fmi2Grouping& g, bool exported) {
  std::vector<std::string> out = {"FMI_Transaction_Amount", "FMI_Transaction_Volume"};
  for (const std::string& k : g.keys) out.push_back("_id." + k);
  if (exported) {
    out.push_back("_id");
    for (const std::string& c : g.columns) out.push_back(c);
  }
  return out;
}

// Builds the read for both tooltip and export, so their sums come from the same match and group.
// Only the export adds the flattening $project.
List AmountStages(const FmiController& c, const FilterDefaultFmi& f, const Fmi2Grouping& g,
                  bool exported) {
  M id = M::Make();
  // Each key becomes a field of the compound _id, for example {"suppliername": "$suppliername"},
  // so one group stands for one combination of all key values.
  for (const std::string& k : g.keys) id.Set(k, Value("$" + k));
  List stages{Value(fmi::Match(c.GetFilterDefault(f))),
              Value(Fmi2Stage("$group",
                          Value(M{{"_id", Value(id)},
                                  {"FMI_Transaction_Amount", Value(M{{"$sum", Value("$FMI_Transaction_Amount")}})},
                                  {"FMI_Transaction_Volume", Value(M{{"$sum", Value("$FMI_Transaction_Volume")}})}})))};
  if (exported) {
    M project = M::Make();
    for (const std::string& col : g.columns) {
      // The sums sit at the top level of a group's document and the keys inside its _id, hence the
      // two paths: "$FMI_Transaction_Amount" against "$_id.suppliername".
      if (col == "FMI_Transaction_Amount" || col == "FMI_Transaction_Volume") {
        project.Set(col, Value("$" + col));
      } else {
        project.Set(col, Value("$_id." + col));
      }
    }
    stages.push_back(Value(Fmi2Stage("$project", Value(project))));
  }
  const std::vector<std::string> sortable = AmountSortable(g, exported);
  // The views point into the strings of sortable, which therefore has to stay alive and unchanged
  // until SortStage has returned.
  const std::vector<std::string_view> views(sortable.begin(), sortable.end());
  Value sort = fmi::SortStage(f.SortField, f.SortType, views);
  if (!sort.IsNil()) stages.push_back(sort);
  return stages;
}

// An amount as the shortest fixed-point text of its six-decimal rounding.
std::string AmountText(const M& row, const std::string& field) {
  // Runs for every exported cell; only the two sums are numbers, the other columns are passed on
  // as text.
  if (field != "FMI_Transaction_Amount" && field != "FMI_Transaction_Volume") {
    return row.GetString(field);
  }
  const double d = row.GetFloat64(field);
  // Fixed notation writes out every digit, so the largest doubles need over 300 characters and the
  // smallest a similar run of zeros after the point. 400 holds either, with the sign.
  char buf[400];
  // Without a precision, to_chars writes the fewest digits that read back as the same double:
  // 1500.0 becomes "1500" and 0.1 becomes "0.1", with no exponent and no dependence on the locale.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

Value AmountTooltip(const edition::BaseController& base, const FmiController& c,
                    wendle::WebContext& k, const Fmi2Grouping& g) {
  auto route = base.Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  // This route stops at a decode error and answers the envelope Decode has filled. The exports,
  // the detail tooltip and the summary routes go on with what was decoded.
  if (!fmi::Decode(k, f, ri)) return route.Answer();
  if (!c.ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  a::Rows r = a::Pipe(base, fmi::kFilterFMI, AmountStages(c, f, g, false));
  if (!r) {
    return fmi::Refuse(route, r.Failure(true));
  }
  ri.IsError = false;
  ri.Message = "Search Data Success";
  // The rows go out as $group made them, with the keys nested in _id; only the export flattens
  // them.
  ri.Data = Value(r.rows);
  return route.Answer();
}

Value AmountExport(const edition::BaseController& base, const FmiController& c,
                   wendle::WebContext& k, const Fmi2Grouping& g) {
  auto route = base.Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  // A decode error doesn't stop the export. The flag only decides below whether IsError may be
  // cleared, so the error Decode set stays visible.
  const bool clean = fmi::Decode(k, f, route.Result());
  if (!c.ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  eng::ExportJob job;
  job.collection = std::string(fmi::kFilterFMI);
  job.pipeline = AmountStages(c, f, g, true);
  job.read = eng::JobRead::All;
  job.header = g.header;
  job.columns = g.columns;
  job.cell = AmountText;
  Value answer = fmi::StartExport(base, k, std::move(job));
  if (clean) route.Result().IsError = false;
  return answer;
}

// ---- summary and donut grid over SummaryFMI ----

// The summary's match: every condition of the request (classification,
// CMG countries, value lists and column filters), whether or not a value
// list is chosen; no condition at all when the request sets none.
M SummaryMatch(const FmiController& c, const FilterDefaultFmi& f) {
  // With no conditions the map stays empty, the same match the KeepDefault functions build with
  // M::Make(). An unfiltered request thus has the same stages as the answers they prepare.
  M cond = M::Make();
  List and_ = List::Make();
  for (const M& m : c.GetFilterDefaultAnd(f)) and_.push_back(Value(m));
  if (and_.size() > 0) cond.Set("$and", Value(and_));
  std::cout << ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>" << toolkit::JsonString(Value(cond)) << std::endl;
  return cond;
}

// The values index Tally::slices, so they have to stay 0 to 2 and fit the size of that array.
enum Slice { kCompliant = 0, kNoSLA = 1, kNonCompliant = 2 };

// Running figures of one country or one legal entity. The sets count distinct values, however many
// records repeat them, while slices adds up each record's count field.
struct Tally {
  std::unordered_set<std::string> parent, cef, csY, csN, sla;
  std::int64_t slices[3] = {0, 0, 0};
  std::vector<std::string> legals;  // country groups: legal-entity names, first seen first
  std::unordered_set<std::string> legalSeen;
};

// One half of the summary, receivers or suppliers. countries remembers the order of first sight,
// which the hash maps don't. legal is keyed by "name ~ country", so an entity active in two
// countries has two tallies.
struct Side {
  std::vector<std::string> countries;
  std::unordered_map<std::string, Tally> country, legal;
};

// Share of critical services in percent: 3 distinct keys in csY and 1 in csN give 3 / 4 * 100 =
// 75. The early return also covers two empty sets, which would otherwise divide 0 by 0.
double Critical(const Tally& t) {
  if (t.csY.empty()) return 0;
  return double(t.csY.size()) / double(t.csY.size() + t.csN.size()) * 100;
}

// All three slices are listed even at zero, in a fixed order, so the chart data has the same shape
// for every row.
List Donut(const Tally& t) {
  return List{Value(M{{"value", Value(t.slices[kCompliant])}, {"category", Value("OCIRCompliant")}}),
              Value(M{{"value", Value(t.slices[kNoSLA])}, {"category", Value("NoSLA")}}),
              Value(M{{"value", Value(t.slices[kNonCompliant])}, {"category", Value("NonCompliantSLA")}})};
}

// joinedLegal picks the label only: the primary side shows the bare entity name, the secondary
// side "name ~ country". The figures are looked up and computed the same way for both.
List SideRows(const Side& side, bool joinedLegal) {
  std::vector<M> rows;
  for (const std::string& c : side.countries) {
    const Tally& t = side.country.at(c);
    List legal = List::Make();
    for (const std::string& name : t.legals) {
      // Has to be spelled exactly as the enter step of SummaryFmiSides spells it; at() throws on a
      // key it doesn't find.
      const std::string key = name + " ~ " + c;
      const Tally& l = side.legal.at(key);
      legal.push_back(Value(M{{"Country", Value(c)},
                              {"CountryLegal", Value(joinedLegal ? key : name)},
                              {"Level1Process", Value(std::int64_t(l.parent.size()))},
                              {"CEF", Value(std::int64_t(l.cef.size()))},
                              {"NumSLA", Value(std::int64_t(l.sla.size()))},
                              {"CriticalService", Value(Critical(l))},
                              {"TotalDonutLegal", Value(l.slices[0] + l.slices[1] + l.slices[2])},
                              {"DetailsDonut", Value(Donut(l))}}));
    }
    rows.push_back(M{{"Country", Value(c)},
                     {"Level1Process", Value(std::int64_t(t.parent.size()))},
                     {"CEF", Value(std::int64_t(t.cef.size()))},
                     {"LegalEntity", Value(std::int64_t(t.legals.size()))},
                     {"CriticalService", Value(Critical(t))},
                     {"NumSLA", Value(std::int64_t(t.sla.size()))},
                     {"DetailsLegal", Value(legal)},
                     {"TotalDonut", Value(t.slices[0] + t.slices[1] + t.slices[2])},
                     {"DetailsDonut", Value(Donut(t))}});
  }
  // Only the country rows are sorted. The entity rows inside DetailsLegal keep the order in which
  // the records first named them.
  std::sort(rows.begin(), rows.end(), edition::ByTkm2);
  List out = List::Make();
  for (M& r : rows) out.push_back(Value(r));
  return out;
}

// The fields the summary's fold reads of a record.
const std::vector<std::string> kSummaryFolded = {
    "receivercountry", "receiverlegalentity", "FMi_Country_name", "suppliercountry",
    "supplierlegalentity", "functiontype", "parentprocessname", "subgroupid", "cefcritical",
    "servicedescription", "processname", "slaid", "pfpcritical", "slainplace",
    "slaocircompliant", "count"};

// The fields a donut grid row shows, in its order.
const std::vector<std::string> kDonutGridKeys = {
    "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "FMi_Country_name", "categoryname_", "productfunction", "parentprocessname",
    "processname", "servicedescription", "barriertype"};

// The read of the summary and of its donut grid: the matching records with
// only the fields their fold reads (a stored record holds many more).
List SummaryStages(M match, const std::vector<std::string>& fields) {
  // An inclusion list: $project drops the fields it doesn't name. A fold that starts to read
  // another field needs it added to its list as well, or it won't find it in the rows.
  M keep = M::Make();
  for (const std::string& f : fields) keep.Set(f, Value(1));
  return List{Value(fmi::Match(std::move(match))), Value(Fmi2Stage("$project", Value(keep)))};
}

// The summary's fold of the read rows: both sides by country and legal
// entity.
Value SummaryFmiSides(const List& read, bool byFmiCountry) {
  Side recv, supp;
  for (const Value& v : read.items()) {
    const M d = v.ToMap();
    const std::string C = d.GetString("receivercountry"), L = d.GetString("receiverlegalentity");
    // The flag only swaps the field that serves as country on the supplier side; the receiver side
    // and all figures are read the same way.
    const std::string S = d.GetString(byFmiCountry ? "FMi_Country_name" : "suppliercountry");
    const std::string SL = d.GetString("supplierlegalentity");
    const std::string ftype = d.GetString("functiontype"), ppn = d.GetString("parentprocessname");
    const std::string parent = ppn;
    // Keys of several fields keep them apart.
    const std::string cef =
        edition::PartsKey({ftype, d.GetString("subgroupid"), d.GetString("cefcritical")});
    const std::string cs = edition::PartsKey(
        {ppn, d.GetString("servicedescription"), d.GetString("processname"), ftype});
    const std::string sla = toolkit::ToString(d.Get("slaid"));
    // Two conditions: the record is a product and is marked critical. Records that fail either
    // still count in the other figures, just not in CEF.
    const bool isCef = ftype == "Product" && d.GetString("cefcritical") == "Y";
    const bool critical = d.GetString("pfpcritical") == "Y";
    // slainplace is asked first, so a record with slainplace "N" and slaocircompliant "Y" lands in
    // NoSLA. Compliance only matters once an agreement is in place.
    const Slice slice = d.GetString("slainplace") != "Y"            ? kNoSLA
                        : d.GetString("slaocircompliant") == "Y" ? kCompliant
                                                                   : kNonCompliant;
    // Weighs the donut slices only. A record with count 5 adds 5 to its slice but at most one
    // entry to each set.
    const std::int64_t count = d.GetInt("count");
    // Books the record on one side, once for its country and once for its legal entity there. It
    // runs twice per record, so every record appears on both sides.
    auto enter = [&](Side& side, const std::string& country, const std::string& name) {
      auto [it, fresh] = side.country.try_emplace(country);
      if (fresh) side.countries.push_back(country);
      // insert reports whether the name is new, so legals gets each name once and its size is the
      // country's LegalEntity number.
      if (it->second.legalSeen.insert(name).second) it->second.legals.push_back(name);
      // operator[] creates the entity's tally at first sight, which is what lets SideRows use
      // at(). The pointers stay good because the two tallies live in different maps and
      // unordered_map never moves its elements.
      Tally* groups[2] = {&it->second, &side.legal[name + " ~ " + country]};
      for (Tally* t : groups) {
        // Both tallies get the same key, yet distinct numbers don't add up: a process shared by
        // two entities of a country counts once in each entity and once, not twice, in the
        // country.
        t->parent.insert(parent);
        t->sla.insert(sla);
        if (isCef) t->cef.insert(cef);
        (critical ? t->csY : t->csN).insert(cs);
        t->slices[slice] += count;
      }
    };
    enter(recv, C, L);
    enter(supp, S, SL);
  }
  return Value(M{{"Primary", Value(SideRows(recv, false))}, {"Secondary", Value(SideRows(supp, true))}});
}

// What the kept summary is kept under beside its read.
std::string SummaryFmiKey(bool byFmiCountry) {
  return byFmiCountry ? "summary fmi by fmi country" : "summary fmi";
}

}  // namespace

Value FmiController::GetSummaryFMI(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetSummaryFMI", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  const bool clean = fmi::Decode(k, f, ri);
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  // Either field may ask for the FMI country; one is enough.
  const bool byFmiCountry = f.Center == "fmicountryname" || f.Branch == "fmicountryname";
  const List stages = SummaryStages(SummaryMatch(*this, f), kSummaryFolded);
  // Folded from every matching record: the answer is the same until they
  // change.
  const a::KeptRead kept = a::KeptFor(base->Ctx.Connection.get(), fmi::kSummaryFMI,
                                      a::KeptKey(SummaryFmiKey(byFmiCountry), Value(stages)));
  // A hit skips both the read and the fold. clean is still passed on, so a decode error of this
  // request isn't hidden by a kept answer.
  if (Value answer; a::KeptAnswers::Shared().Find(kept, answer)) return fmi::Bare(ri, a::Rows{}, clean, answer);
  a::Rows r = a::Pipe(*base, fmi::kSummaryFMI, stages);
  const Value answer = SummaryFmiSides(r.rows, byFmiCountry);
  // Kept only after a read that succeeded; the fold of a failed read covers just the rows that
  // arrived and must not serve later requests. Bare turns such a read into the failure envelope.
  if (r) a::KeptAnswers::Shared().Keep(kept, answer);
  return fmi::Bare(ri, r, clean, answer);
}

bool KeepDefaultSummaryFmiPage(holdra::IConnection* conn) {
  // The page's first ask: every class, no CMG switch, nothing chosen.
  const List stages = SummaryStages(M::Make(), kSummaryFolded);
  return edition::routes::KeepAnswerOfRows(conn, fmi::kSummaryFMI, stages, SummaryFmiKey(false),
                                           [](const List& rows) { return SummaryFmiSides(rows, false); });
}

namespace {

// The donut grid: one row per matching record with each key's text.
M DonutGridRow(const M& d) {
  // Rows take their field order from kDonutGridKeys. The streamed and the whole answer both build
  // rows here, so they can't drift apart.
  M row = M::Make(kDonutGridKeys.size());
  for (const std::string& key : kDonutGridKeys) row.Set(key, Value(d.GetString(key)));
  return row;
}

List DonutGridRows(const List& read) {
  List out = List::Make();
  for (const Value& v : read.items()) out.push_back(Value(DonutGridRow(v.ToMap())));
  return out;
}

// Shared by the route and by KeepDefaultFmiDonutGrid; both need the same name for a prepared list
// to be found.
constexpr const char* kDonutGridKey = "fmi donut grid";

}  // namespace

Value FmiController::GetGridDonutFMI(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "GetGridDonutFMI", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  const bool clean = fmi::Decode(k, f, ri);
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  const List stages = SummaryStages(SummaryMatch(*this, f), kDonutGridKeys);
  // A row per matching record (megabytes at a million records): the rows
  // made from the same records before are written from their kept text
  // (keptlong.h), in the bytes of the whole list.
  const a::KeptRead kept =
      clean ? a::KeptFor(base->Ctx.Connection.get(), fmi::kSummaryFMI, a::KeptKey(kDonutGridKey, Value(stages)))
            : a::KeptRead{};
  if (auto list = a::KeptLongAnswers::Shared().Find(kept)) {
    // The mark stands in the envelope where the list belongs; the list's text is written in its
    // place.
    const std::string mark = wendle::WebContext::NewStreamMark();
    const Value answer = fmi::Bare(ri, a::Rows{}, clean, Value(mark));
    // A false result means the list went out and the answer is finished; a true one falls through
    // to a fresh read.
    if (!a::StreamKeptList(k, answer, mark, list)) return answer;
    // Not written (no place for the list): answered as made anew.
  }
  a::Rows r = a::Pipe(*base, fmi::kSummaryFMI, stages);
  if (r && kept.token) {
    // Each row made as it is written, its text kept once all went out.
    const std::string mark = wendle::WebContext::NewStreamMark();
    const Value answer = fmi::Bare(ri, r, clean, Value(mark));
    // The lambda owns its rows and position, so each call hands out the next row: 1 with item
    // filled, 0 at the end. Only one finished row has to exist at a time instead of the whole
    // list.
    auto next = [rows = r.rows, i = std::size_t{0}](Value& item) mutable {
      if (i == rows.size()) return 0;
      item = Value(DonutGridRow(rows.at(i++).ToMap()));
      return 1;
    };
    if (!a::StreamAndKeepList(k, answer, mark, next, [kept](std::shared_ptr<a::KeptListText> list) {
          (void)a::KeptLongAnswers::Shared().Keep(kept, std::move(list));
        })) {
      return answer;
    }
    // Not written (no place for the list): answered whole.
  }
  // Also reached by a failed read, for which Bare answers the failure and not the rows.
  return fmi::Bare(ri, r, clean, Value(DonutGridRows(r.rows)));
}

bool KeepDefaultFmiDonutGrid(holdra::IConnection* conn) {
  // The page's first ask, as for its summary.
  const List stages = SummaryStages(M::Make(), kDonutGridKeys);
  return edition::routes::KeepLongListOfRows(conn, fmi::kSummaryFMI, stages, kDonutGridKey, DonutGridRows);
}

Value FmiController::GetDetailTooltip(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  const bool clean = fmi::Decode(k, f, ri);
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  const List stages = DetailStages(*this, f);
  // Checked before the connection is handed to the read, and answered with the same text as a read
  // that gets no cursor.
  if (!base->Ctx.Connection) {
    return fmi::Refuse(route, std::string(a::kNoCursor));
  }
  M first;
  a::Rows r = a::Stream(base->Ctx.Connection, fmi::kFilterFMI, stages, [&](const M& row) {
    // Only the first document is kept; the single group of DetailStages yields no second. With no
    // match, first stays unset and DetailList answers its error.
    if (first.IsNil()) first = row;
  });
  if (r.noCursor) {
    return fmi::Refuse(route, std::string(a::kNoCursor));
  }
  // A failed read is that failure (never "no such field" for a row not read).
  if (r.err) return fmi::Refuse(route, r.Failure(true));
  auto list = DetailList(first, f.DetailField, false);
  if (list.err) {
    return fmi::Refuse(route, list.err.Text());
  }
  List data = List::Make();
  for (const std::string& s : list.value) data.push_back(Value(s));
  ri.Data = Value(data);
  // After a decode error the list is still sent, but IsError and the message stay as Decode left
  // them.
  if (clean) {
    ri.IsError = false;
    ri.Message = "Search Data Success";
  }
  return route.Answer();
}

Value FmiController::GetDetailTooltipExcel(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  const bool clean = fmi::Decode(k, f, route.Result());
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  eng::ExportJob job;
  job.collection = std::string(fmi::kFilterFMI);
  job.pipeline = DetailStages(*this, f);
  // The pipeline ends in one document that holds whole lists, so the job takes that one and lets
  // expand turn it into rows.
  job.read = eng::JobRead::FirstDocument;
  const DetailKey* d = DetailOf(f.DetailField);
  // An unaccepted DetailField gives a blank title here; the refusal itself comes from DetailList
  // once expand runs.
  job.header = {d ? d->header : ""};
  // The field name is captured by value because f is local to this call while the job is moved
  // away into StartExport.
  job.expand = [field = f.DetailField](const M& doc)
      -> toolkit::Outcome<std::vector<std::vector<std::string>>> {
    auto list = DetailList(doc, field, true);
    if (list.err) return {{}, list.err};
    std::vector<std::vector<std::string>> rows;
    // One row with one cell per entry, to fit the single header: a list of three names gives three
    // rows.
    for (std::string& s : list.value) rows.push_back({std::move(s)});
    return {rows, {}};
  };
  Value answer = fmi::StartExport(*base, k, std::move(job));
  if (clean) route.Result().IsError = false;
  return answer;
}

// This route and the three after it differ only in the grouping they pass and in whether they
// answer rows or start an export, so a change to a grouping reaches both its tooltip and its
// export.
Value FmiController::GetFMITooltip(wendle::WebContext& k) {
  return AmountTooltip(*base, *this, k, SupplierGrouping());
}
Value FmiController::GetMoreDetailTooltip(wendle::WebContext& k) {
  return AmountTooltip(*base, *this, k, DetailedGrouping());
}
Value FmiController::GetFMIDetailTooltipExcel(wendle::WebContext& k) {
  return AmountExport(*base, *this, k, SupplierGrouping());
}
Value FmiController::GetMoreDetailTooltipExcel(wendle::WebContext& k) {
  return AmountExport(*base, *this, k, DetailedGrouping());
}

}  // namespace live
