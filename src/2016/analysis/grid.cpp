/*
 * Turns a grid request into a grouping plan, a match map and rows of distinct counts, and does the
 * same for the detail behind one cell. Static tables map short codes to fields, supplier types and
 * counting rules, and both planners read such tables. For the grid, PlanGrid comes first,
 * GridMatch and GroupStage shape the query from its plan, and GridFold then folds the grouped
 * records into rows. For the detail, PlanDetail builds the conditions and DetailFold groups the
 * plain records in memory. Both folds number their groups in order of first appearance, so the
 * answer follows the order of the records added.
 */
#include "2016/analysis/grid.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "2016/analysis/terms.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/terms.h"
#include "edition/helper/partskey.h"
#include "edition/helper/sort.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace ed2016 {

using edition::analysis::AnalysisTerms;
using edition::analysis::EmptyListRule;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// KeyPair writes these two marks and KeyPairs splits on them. GridFold keeps a row's field values
// only inside its key, so the writer and the reader have to change together.
constexpr std::string_view kPairSep = "$$$";
constexpr std::string_view kPairEnd = "@@~@@";

struct ViewRow {
  std::string_view code;
  std::vector<std::string> fields;
};

const std::vector<ViewRow>& Views() {
  static const std::vector<ViewRow> v = {
      {"Receiver", {"receivercountry", "receiverlegalentity"}},
      {"Supplier", {"suppliercountry", "supplierlegalentity"}},
      {"Business", {"categoryname_"}},
      {"Product", {"productfunction"}},
  };
  return v;
}

struct DimRow {
  std::string_view code;
  RowDimension dim;
};

// Each entry lists the grouping fields, then the supplier types, then the systemexternalyn values.
// The last two widen the lists sent with the request. The table is a function-local static that is
// never changed, so the pointers RowDimensionOf hands out stay valid.
const std::vector<DimRow>& Dimensions() {
  static const std::vector<DimRow> v = {
      {"L1", {{"parentprocessname", "Global_Process_Owner"}, {}, {}}},
      {"L2", {{"parentprocessname", "processname", "Global_Process_Owner"}, {}, {}}},
      {"L3",
       {{"parentprocessname", "processname", "servicedescription", "Global_Process_Owner"},
        {},
        {}}},
      {"IS", {{"suppliername", "systemshublocation"}, {"Systems"}, {"NULL", "N"}}},
      {"ES", {{"supplierlegalentity", "suppliername", "systemshublocation"}, {"Systems"}, {"Y"}}},
      {"DC", {{"systemshublocation", "hublocationcountry"}, {}, {}}},
      {"MSA", {{"iscrefid", "iscdescription"}, {}, {}}},
      {"BDG", {{"buildingid", "buildingname"}, {}, {}}},
      {"CTR", {{"contractid", "contractdescription"}, {"TPS", "Systems"}, {}}},
      {"SLA", {{"slaid", "sladescription"}, {}, {}}},
      {"TPV", {{"suppliername"}, {"TPS"}, {}}},
      {"TEAM",
       {{"functionname", "suppliername", "teamcostcentre", "suppliertype", "servicefte"},
        {"IGS", "Teams"},
        {}}},
  };
  return v;
}

struct CountRow {
  std::string_view code;
  CountCode count;
};

const std::vector<CountRow>& Counts() {
  // Shared by IS and ES. The flag systemexternalyn is grouped but not counted: GridFold::Counts
  // must find it in the "_id" to tell the two codes apart, while a cell is counted by supplier and
  // location alone.
  static const std::vector<std::string> sys = {"systemexternalyn", "supplierid",
                                               "systemshublocation"};
  static const std::vector<CountRow> v = {
      {"L1", {{"parentprocessname"}, {"parentprocessname"}, CountRule::General}},
      {"L2",
       {{"parentprocessname", "processname"},
        {"parentprocessname", "processname"},
        CountRule::General}},
      {"L3",
       {{"parentprocessname", "processname", "servicedescription"},
        {"parentprocessname", "processname", "servicedescription"},
        CountRule::General}},
      {"IS", {{"supplierid", "systemshublocation"}, sys, CountRule::InternalSystem}},
      {"ES", {{"supplierid", "systemshublocation"}, sys, CountRule::ExternalSystem}},
      {"TPV", {{"supplierid"}, {"supplierid"}, CountRule::Tps}},
      {"TEAM", {{"supplierid"}, {"supplierid"}, CountRule::Team}},
      {"MSA", {{"iscrefid", "iscdescription"}, {"iscrefid", "iscdescription"}, CountRule::Msa}},
      {"CTR",
       {{"contractid", "contractdescription"},
        {"contractid", "contractdescription"},
        CountRule::Contract}},
      {"DC",
       {{"systemshublocation", "hublocationcountry"},
        {"systemshublocation", "hublocationcountry"},
        CountRule::General}},
      {"BDG", {{"buildingid", "buildingname"}, {"buildingid", "buildingname"}, CountRule::General}},
      {"SLA", {{"slaid", "sladescription"}, {"slaid", "sladescription"}, CountRule::Sla}},
  };
  return v;
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

void AppendValues(std::vector<Value>& to, const std::vector<std::string>& from) {
  for (const std::string& s : from) to.emplace_back(s);
}

// The texts of a list, in order; other elements are left out.
std::vector<std::string> Texts(const std::vector<Value>& list) {
  std::vector<std::string> out;
  for (const Value& v : list) {
    if (const std::string* s = v.AsString()) out.push_back(*s);
  }
  return out;
}

// The grouped record's "_id".
M IdOf(const M& grouped) {
  // An "_id" that is not a map, such as the empty text GroupStage writes for an empty grouping, is
  // treated as a map without fields.
  const Value id = grouped.Get("_id");
  if (const M* m = id.AsMap()) return *m;
  return M::Make();
}

// A nil value reads as "", so null and empty text fall into the same row and the same counted
// cell.
std::string Text(const M& id, std::string_view field) {
  const Value v = id.Get(field);
  if (v.IsNil()) return "";
  return id.GetString(field);
}

bool InTexts(const std::string& s, const std::vector<Value>& list) {
  for (const Value& v : list) {
    if (const std::string* t = v.AsString(); t && *t == s) return true;
  }
  return false;
}

using edition::analysis::AnalysisTermSpec;

// The grid's own terms: the standard lists but the supplier types (the
// plan's term on them follows), with the parent processes; the cell detail
// and the code flags take the standard lists but the supplier types. (The
// Filter form's order of the terms does not change what they match.)
const AnalysisTerms& WithoutTypes() {
  static const AnalysisTerms t = WithoutTerm(StandardAnalysisTerms(), "Suppliertype");
  return t;
}

const AnalysisTerms& GridTerms() {
  // WithoutTypes is called inside this initialiser, so its static is built first, whichever of the
  // two functions is used first.
  static const AnalysisTerms t =
      WithTerms(WithoutTypes(), {{"Parentprocessname", "parentprocessname"}});
  return t;
}

}  // namespace

// The code is compared exactly, case included. The result points into the static table, so the
// caller neither owns nor frees it.
const std::vector<std::string>* DefaultViewFields(std::string_view code) {
  for (const ViewRow& r : Views()) {
    if (r.code == code) return &r.fields;
  }
  return nullptr;
}

const RowDimension* RowDimensionOf(std::string_view code) {
  for (const DimRow& r : Dimensions()) {
    if (r.code == code) return &r.dim;
  }
  return nullptr;
}

const CountCode* CountCodeOf(std::string_view code) {
  for (const CountRow& r : Counts()) {
    if (r.code == code) return &r.count;
  }
  return nullptr;
}

bool FieldNameAllowed(std::string_view name) {
  if (name.empty()) return false;
  // Upper-case letters pass because only the lowered copy is tested: "Global_Process_Owner" is
  // allowed, while "a.b", "$x" and "servicefte|total" are not.
  return std::all_of(name.begin(), name.end(), [](char c) {
    // The inner cast matters: tolower is undefined for a negative char, which a non-ASCII byte can
    // be.
    const unsigned char u = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_';
  });
}

std::string KeyPair(std::string_view field, std::string_view value) {
  std::string s;
  s.reserve(field.size() + value.size() + kPairSep.size() + kPairEnd.size());
  s.append(field).append(kPairSep).append(value).append(kPairEnd);
  return s;
}

std::vector<std::pair<std::string, std::string>> KeyPairs(std::string_view key) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t from = 0;
  // After a closing mark at the very end, from equals key.size(). The piece is then empty, has no
  // separator and adds nothing. For "a$$$1@@~@@b$$$2@@~@@" the passes give (a, 1), (b, 2) and that
  // empty tail.
  while (from <= key.size()) {
    const std::size_t at = key.find(kPairEnd, from);
    const std::string_view piece =
        key.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    const std::size_t sep = piece.find(kPairSep);
    if (sep != std::string_view::npos) {
      const std::string_view rest = piece.substr(sep + kPairSep.size());
      out.emplace_back(std::string(piece.substr(0, sep)),
                       std::string(rest.substr(0, rest.find(kPairSep))));
    }
    if (at == std::string_view::npos) break;
    from = at + kPairEnd.size();
  }
  return out;
}

// The grouping grows in a fixed order: suppliertype, the default views, the row dimension, then
// the fields of the count codes. With Firstfilter "L1" and Secondfilter ["TPV"], groupBy is
// suppliertype, parentprocessname, Global_Process_Owner, supplierid, and rowFields is just the
// middle two. One row therefore gathers many grouped records, one for each supplier and type.
GridPlan PlanGrid(const Value& request) {
  using edition::analysis::TermList;
  using edition::analysis::TermText;
  GridPlan p;
  p.rowCode = TermText(request, "Firstfilter");
  p.requestTypes = TermList(request, "Suppliertype");
  // suppType starts as a copy because the row dimension may add to it, while requestTypes must
  // stay as sent for the general rule. With request types ["TPS"] and row "IS", the query reads
  // TPS and Systems records, but general codes count only the TPS ones.
  p.suppType = p.requestTypes;
  p.systemxy = TermList(request, "Systemexternalyn");
  p.groupBy = {"suppliertype"};
  for (const std::string& code : Texts(TermList(request, "Defaultfilter"))) {
    if (const auto* fields = DefaultViewFields(code)) Append(p.groupBy, *fields);
  }
  if (const RowDimension* dim = RowDimensionOf(p.rowCode)) {
    Append(p.groupBy, dim->fields);
    AppendValues(p.suppType, dim->supplierTypes);
    AppendValues(p.systemxy, dim->externalValues);
  }
  // Taken before the count codes add their fields. Otherwise those fields would enter the row key,
  // and each row would split into one row per counted value.
  p.defaultGroup = p.groupBy;
  for (const std::string& code : Texts(TermList(request, "Secondfilter"))) {
    const CountCode* c = CountCodeOf(code);
    // An unknown code still gets a column. It adds no grouping fields, and its count stays 0
    // because CountCodeOf gives null for it.
    p.countFields[code] = c ? c->countFields : std::vector<std::string>{};
    if (c) Append(p.groupBy, c->groupFields);
    p.codes.push_back(code);
  }
  edition::DistinctArray(p.groupBy);
  // A repeated code must go before the fold is built, since the number of codes is the width of a
  // row in GridFold's counter array.
  edition::DistinctArray(p.codes);
  for (const std::string& f : p.defaultGroup) {
    // servicefte is grouped so that Add can read it, but it is summed into the row's fte. In the
    // key it would split a team into one row per value.
    if (f == "servicefte") continue;
    // suppliertype is always grouped because the counting rules read it, but it is part of the row
    // only for TEAM, whose dimension lists it as a field.
    if (f == "suppliertype" && p.rowCode != "TEAM") continue;
    p.rowFields.push_back(f);
  }
  edition::DistinctArray(p.rowFields);
  return p;
}

M GridMatch(const Value& request, const GridPlan& plan) {
  M m = edition::analysis::AnalysisMatchTerms(request, GridTerms());
  // GridTerms leaves the supplier types out, so this sets them from the plan, with the row
  // dimension's additions included. An empty list sets no condition at all, so records of every
  // type pass.
  if (!plan.suppType.empty()) m.Set("suppliertype", edition::analysis::InCondition(plan.suppType));
  if (!plan.systemxy.empty())
    m.Set("systemexternalyn", edition::analysis::InCondition(plan.systemxy));
  return m;
}

M GroupStage(const std::vector<std::string>& fields, bool count) {
  Value id{std::string()};
  if (!fields.empty()) {
    M key = M::Make();
    // The "$" makes the value a reference to the field. Without it, each record would be grouped
    // under the constant field name.
    for (const std::string& f : fields) key.Set(f, Value("$" + f));
    id = Value(key);
  }
  M group{{"_id", id}};
  if (count) group.Set("Count", Value(M{{"$sum", Value(1)}}));
  return M{{"$group", Value(group)}};
}

// Decides from the "_id" alone, so every field a rule reads must be among the grouped fields:
// suppliertype always is, and the others come in through the code's groupFields.
bool GridFold::Counts(const CountCode* code, const M& id) const {
  if (!code) return false;
  const std::string type = Text(id, "suppliertype");
  // An empty request list means no restriction. Only the rules that use this value follow the
  // request's types; the others test fixed types. With request types ["IGS"] and row "CTR", a TPS
  // record counts for CTR but not for SLA.
  const bool general = plan_.requestTypes.empty() || InTexts(type, plan_.requestTypes);
  switch (code->rule) {
    case CountRule::General:
      return general;
    case CountRule::InternalSystem:
      // The flag is tested against "Y" only, so a nil or empty flag makes a system internal. A
      // "Systems" record thus counts for exactly one of the two system rules.
      return type == "Systems" && Text(id, "systemexternalyn") != "Y";
    case CountRule::ExternalSystem:
      return type == "Systems" && Text(id, "systemexternalyn") == "Y";
    case CountRule::Tps:
      return type == "TPS";
    case CountRule::Team:
      return type == "IGS" || type == "Teams";
    case CountRule::Msa:
      return general && Text(id, "iscrefid") != "NULL";
    case CountRule::Contract:
      return (type == "TPS" || type == "Systems") && Text(id, "contractid") != "NULL";
    case CountRule::Sla:
      return general && Text(id, "slaid") != "NULL";
  }
  return false;
}

GridFold::GridFold(GridPlan plan) : plan_(std::move(plan)) {
  // Reads plan_ because the parameter has already been moved from. codeOf_ runs parallel to
  // plan_.codes, and one index serves both.
  for (const std::string& code : plan_.codes) codeOf_.push_back(CountCodeOf(code));
}

// Finds or opens the record's row, then counts it once for each code whose rule accepts it. The
// record's "Count" is not read: a column holds the number of distinct counted values, not the
// number of records.
void GridFold::Add(const M& grouped) {
  const M id = IdOf(grouped);
  std::string key;
  for (const std::string& f : plan_.rowFields) key += KeyPair(f, Text(id, f));
  const std::size_t codes = codeOf_.size();
  std::uint32_t row;
  if (auto it = rows_.find(key); it != rows_.end()) {
    row = it->second;
  } else {
    // The next free row number is the size before the push, so it is also the row's index in
    // order_, in fte_ and, times the number of codes, in counts_.
    row = std::uint32_t(order_.size());
    // rows_ keeps string views into these keys. A deque does not move its elements when it grows
    // at the end; a vector would, and short strings held inside the moved objects would leave the
    // views dangling.
    order_.push_back(std::move(key));
    rows_.emplace(std::string_view(order_.back()), row);
    // One flat array with a block of counters per row. With 3 codes, row 2 and code 1 use slot 2 *
    // 3 + 1 = 7. New rows only extend the end, so earlier slots keep their place.
    counts_.resize(counts_.size() + codes, 0);
    if (plan_.rowCode == "TEAM") fte_.push_back(0.0);
    // An estimate: the key's capacity, a fixed allowance and the row's counters. held_ only grows
    // and Seal does not lower it, so it stays a high-water mark.
    held_ += std::int64_t(order_.back().capacity() + 112 + codes * sizeof(std::int64_t));
  }
  // Runs for every grouped record, not just the one that opened the row: two records of one team
  // with 0.5 and 1.0 give 1.5.
  if (plan_.rowCode == "TEAM") fte_[row] += id.GetFloat64("servicefte");
  for (std::size_t ci = 0; ci < codes; ++ci) {
    const CountCode* c = codeOf_[ci];
    if (!Counts(c, id)) continue;
    // Each code claims its own cells: codes counting the same fields (the
    // internal and external systems) never hide each other's counts. A cell
    // is its row's number, its code's place and the counted fields' texts.
    std::string check;
    // The two numbers take a fixed width at the front, so cells of different rows or codes cannot
    // be equal, whatever texts follow.
    const std::uint32_t place[2] = {row, std::uint32_t(ci)};
    check.append(reinterpret_cast<const char*>(place), sizeof place);
    for (const std::string& f : c->countFields) edition::AppendKeyPart(check, Text(id, f));
    // Read before the move below, after which the string no longer tells its former capacity.
    const std::size_t size = check.capacity();
    // The insert succeeds only for a cell not seen before. For TPV, supplier ids 7, 7 and 9 in one
    // row raise the counter twice, giving 2.
    if (check_.insert(std::move(check)).second) {
      ++counts_[std::size_t(row) * codes + ci];
      held_ += std::int64_t(size + 72);
    }
  }
}

// Needs i below Rows(). The fields come back by splitting the row's key, so all of them are texts,
// and no separate copy of the values is kept.
M GridFold::Row(std::size_t i) const {
  const std::string& key = order_[i];
  M row = M::Make();
  for (auto& [field, value] : KeyPairs(key)) row.Set(field, Value(std::move(value)));
  // Named "fte" and not "servicefte", to agree with the column PlanColumns lists for TEAM.
  if (plan_.rowCode == "TEAM") row.Set("fte", Value(fte_[i]));
  const std::size_t codes = codeOf_.size();
  for (std::size_t ci = 0; ci < codes; ++ci) {
    row.Set(plan_.codes[ci], Value(counts_[i * codes + ci]));
  }
  return row;
}

void GridFold::Seal() {
  // Swapping with an empty temporary frees the buckets too, which clear() need not do. A later Add
  // would no longer find the existing rows or cells and would open duplicates.
  std::unordered_map<std::string_view, std::uint32_t>().swap(rows_);
  std::unordered_set<std::string>().swap(check_);
}

M GridFold::Answer() const {
  List records = List::Make();
  records.items().reserve(order_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) records.push_back(Value(Row(i)));
  return M{{"Count", Value(std::int64_t(order_.size()))}, {"Records", Value(records)}};
}

// Columns follow the order of the grid's parts: views, row dimension, count codes. Defaultfilter
// ["Supplier"], Firstfilter "TPV" and Secondfilter ["SLA"] give suppliercountry,
// supplierlegalentity, suppliername, SLA.
ColumnList PlanColumns(const Value& request) {
  using edition::analysis::TermList;
  using edition::analysis::TermText;
  ColumnList c;
  for (const std::string& code : Texts(TermList(request, "Defaultfilter"))) {
    if (const auto* fields = DefaultViewFields(code)) Append(c.columns, *fields);
  }
  const std::string row = TermText(request, "Firstfilter");
  // TEAM has its own list because its table entry names servicefte, while the grid row carries the
  // total as fte.
  if (row == "TEAM") {
    Append(c.columns, {"functionname", "suppliername", "teamcostcentre", "suppliertype", "fte"});
  } else if (const RowDimension* dim = RowDimensionOf(row)) {
    Append(c.columns, dim->fields);
  }
  Append(c.columns, Texts(TermList(request, "Secondfilter")));
  edition::DistinctArray(c.columns);
  for (const std::string& f : c.columns) {
    // Texts from Secondfilter are taken as sent, so one may not be a valid field name. It stays a
    // column but is kept out of the grouping.
    if (FieldNameAllowed(f)) c.groupBy.push_back(f);
  }
  return c;
}

M ColumnMatch(const Value& request) {
  return edition::analysis::AnalysisMatchTerms(request, StandardAnalysisTerms());
}

// ---- the cell detail ----

namespace {

// The one extra condition a code puts on the detail query. PlanDetail's switch turns each value
// into a filter, so a new value needs a case there. They mirror the tests GridFold::Counts makes
// for the grid cell.
enum class DetailTerm { None, ExternalNotY, ExternalY, IscrefNotNull, ContractNotNull, SlaNotNull };

// For one code: the columns added to the grouping, the supplier types added to the request's, the
// extra condition, the fields counted distinctly and the fields summed.
struct DetailCode {
  std::string_view code;
  std::vector<std::string> columns;
  std::vector<std::string> types;
  DetailTerm term;
  std::vector<std::string> distinct;
  std::vector<std::string> sums;
};

// Also what PlanDetail falls back on for a code without an entry in the table.
const std::vector<std::string> kDefaultDistinct = {"iscrefid", "contractid", "slaid"};

const std::vector<DetailCode>& DetailCodes() {
  static const std::vector<std::string> sys = {
      "supplierid", "systemshublocation", "suppliercountry", "supplierlegalentity", "suppliername",
      "itbusiness", "servicedescription", "itameuc",         "pssheadname"};
  static const std::vector<DetailCode> v = {
      {"L1", {"parentprocessname"}, {}, DetailTerm::None, kDefaultDistinct, {}},
      {"L2", {"parentprocessname", "processname"}, {}, DetailTerm::None, kDefaultDistinct, {}},
      {"L3",
       {"parentprocessname", "processname", "servicedescription"},
       {},
       DetailTerm::None,
       kDefaultDistinct,
       {}},
      {"IS", sys, {"Systems"}, DetailTerm::ExternalNotY, {"slaid"}, {}},
      {"ES", sys, {"Systems"}, DetailTerm::ExternalY, {"contractid", "slaid"}, {}},
      {"TPV",
       {"suppliername", "vendorid", "servicetype", "contractmanagername"},
       {"TPS"},
       DetailTerm::None,
       {"contractid"},
       {}},
      {"TEAM",
       {"suppliercountry", "supplierlegalentity", "functionname", "suppliername",
        "teamunitheadname", "buildingname", "teamcostcentre"},
       {"IGS", "Teams"},
       DetailTerm::None,
       {"iscrefid", "slaid"},
       {"servicefte"}},
      {"MSA",
       {"iscrefid", "iscdescription"},
       {},
       DetailTerm::IscrefNotNull,
       {"slaid"},
       {"suppliercount", "receivercount"}},
      {"CTR",
       {"contractid", "contractdescription", "legalcontractsignatory", "contractavailable",
        "iscontractglobal", "contractlibrary", "contractmanagername", "perpetualcontractresolution",
        "contractexpiry", "contractresolutioncritical", "contractmeetspra",
        "contractresolutionlangproofed"},
       {"TPS", "Systems"},
       DetailTerm::ContractNotNull,
       {},
       {}},
      {"DC",
       {"systemshublocation", "hublocationcountry", "qvtownind", "shareindhublocation",
        "entityname", "tpsname"},
       {},
       DetailTerm::None,
       {},
       {}},
      {"BDG",
       {"buildingid", "buildingname", "suppliercountry", "qvtownindbuilding", "sharedindbuilding",
        "entitynamebuilding", "tpsnamebuilding", "contractidbuilding"},
       {},
       DetailTerm::None,
       {},
       {}},
      {"SLA",
       {"slaid", "sladescription", "Slaparentreference", "slamanagername", "slaocircompliant",
        "armslengthchargingstructure", "slabasisforrecharge"},
       {},
       DetailTerm::SlaNotNull,
       {"iscrefid"},
       {}},
  };
  return v;
}

// Keys of a displayed row that must not become query conditions. Several are computed: "index" is
// a position, "fte" and "servicefte" are totals, and the test for '|' catches "servicefte|total",
// which DetailFold::Records writes.
bool SkippedDetailKey(const std::string& k) {
  static const std::set<std::string> skipped = {"cef",   "suppliercount",  "receivercount", "fte",
                                                "index", "teamcostcentre", "servicefte"};
  return skipped.count(k) || k.find('|') != std::string::npos;
}

bool IntegerDetailKey(const std::string& k) {
  return k == "iscrefid" || k == "teamtotal" || k == "ftepercentage";
}

// The final return stands for slaid, the only other counted field in the tables. A new counted
// field needs its own case, or its count would appear as SLA.
std::string_view Label(const std::string& field) {
  if (field == "iscrefid") return "MSA";
  if (field == "contractid") return "CTR";
  return "SLA";
}

}  // namespace

// Collects the conditions from three sources: the request's lists, the clicked row's values and
// the code's own entry. The caller has to look at refused and matchesNothing before running the
// query, since the rest of the plan is filled in either way.
DetailPlan PlanDetail(const Value& request, const M& detailFilter) {
  DetailPlan p;
  p.code = edition::analysis::TermText(request, "CountField");
  p.where = edition::analysis::AnalysisFilterTerms(request, WithoutTypes());
  std::vector<Value> suppType = edition::analysis::TermList(request, "Suppliertype");
  std::vector<std::string> hidden;  // row keys no record may hold
  if (!detailFilter.IsNil()) {
    for (const std::string& k : detailFilter.Keys()) {
      if (SkippedDetailKey(k)) continue;
      Value v = detailFilter.Get(k);
      if (v.AsMap() || v.AsList() || v.AsRecord()) {
        p.refused = true;
        continue;
      }
      // Added before the name check, so a key that cannot be queried still appears in the answer's
      // records.
      p.groupBy.push_back(k);
      if (!FieldNameAllowed(k)) {
        // A field no record holds: equal only to null.
        if (!v.IsNil()) p.matchesNothing = true;
        hidden.push_back(k);
        continue;
      }
      if (IntegerDetailKey(k)) {
        const std::string text = toolkit::ToString(v);
        // An empty text or "NULL" marks a row without a number and is compared as it stands;
        // converting it would look for a number instead.
        if (!text.empty() && text != "NULL") v = Value(detailFilter.GetInt(k));
      }
      p.where.push_back(holdra::Filter{k, "$eq", v});
    }
  }
  // Set first so that an unknown code keeps it. A known code replaces it below, possibly with an
  // empty list, as DC does.
  p.distinct = kDefaultDistinct;
  for (const DetailCode& c : DetailCodes()) {
    if (c.code != p.code) continue;
    Append(p.groupBy, c.columns);
    // Widens the request's types and does not narrow them: request ["IGS"] with code "TPV" gives
    // IGS and TPS.
    AppendValues(suppType, c.types);
    switch (c.term) {
      case DetailTerm::None:
        break;
      case DetailTerm::ExternalNotY:
        p.where.push_back(holdra::Filter{"systemexternalyn", "$ne", Value("Y")});
        break;
      case DetailTerm::ExternalY:
        p.where.push_back(holdra::Filter{"systemexternalyn", "$eq", Value("Y")});
        break;
      case DetailTerm::IscrefNotNull:
        p.where.push_back(holdra::Nin("iscrefid", std::vector<Value>{Value("NULL")}));
        break;
      case DetailTerm::ContractNotNull:
        p.where.push_back(holdra::Nin("contractid", std::vector<Value>{Value("NULL")}));
        break;
      case DetailTerm::SlaNotNull:
        p.where.push_back(holdra::Nin("slaid", std::vector<Value>{Value("NULL")}));
        break;
    }
    p.distinct = c.distinct;
    p.sums = c.sums;
  }
  if (!suppType.empty()) p.where.push_back(holdra::In("suppliertype", suppType));
  edition::DistinctArray(p.groupBy);
  p.projectBy = p.groupBy;
  Append(p.projectBy, p.sums);
  Append(p.projectBy, p.distinct);
  // DetailFold::Add reads suppliertype to decide whether a contract counts, so it must be fetched
  // even when it is not a grouping field.
  p.projectBy.push_back("suppliertype");
  // Removes the invalid names from the projection only. They stay in groupBy, where the fold still
  // sets them on each group.
  std::erase_if(p.projectBy, [&](const std::string& f) {
    return std::find(hidden.begin(), hidden.end(), f) != hidden.end();
  });
  edition::DistinctArray(p.projectBy);
  return p;
}

void DetailFold::Add(const M& record) {
  std::string key;
  M values = M::Make();
  for (const std::string& f : plan_.groupBy) {
    const Value v = record.Get(f);
    key += '|';
    // The JSON form keeps types apart: the text "1" is written with quotes and the number 1
    // without, so they make different groups.
    key += toolkit::JsonString(v);
    values.Set(f, v);
  }
  // The size is taken before the push below, so it is the index the new group will get. For a
  // known key nothing is inserted and the stored index is used.
  auto [it, fresh] = index_.try_emplace(key, groups_.size());
  if (fresh) {
    groups_.push_back(Group{M::Make(),
                            std::vector<std::unordered_set<std::string>>(plan_.distinct.size()),
                            std::vector<double>(plan_.sums.size(), 0.0)});
  }
  Group& g = groups_[it->second];
  g.key = values;
  const std::string type = record.GetString("suppliertype");
  for (std::size_t i = 0; i < plan_.distinct.size(); ++i) {
    const std::string& f = plan_.distinct[i];
    const std::string v = record.GetString(f);
    // Contracts count only from TPS and Systems records, as in the grid's Contract rule, even when
    // the group also holds records of other types.
    if (f == "contractid" && (v == "NULL" || (type != "TPS" && type != "Systems"))) continue;
    if (f == "slaid" && (v == "NULL" || v.empty())) continue;
    if (f == "iscrefid" && v == "NULL") continue;
    g.distinct[i].insert(v);
  }
  for (std::size_t i = 0; i < plan_.sums.size(); ++i) g.sums[i] += record.GetFloat64(plan_.sums[i]);
  // A total over all groups, so the shares Records computes are final only once every record has
  // been added.
  fteTotal_ += record.GetFloat64("servicefte");
}

List DetailFold::Records() const {
  List out = List::Make();
  std::int64_t index = 0;
  for (const Group& g : groups_) {
    M r = M::Make();
    // Copied into a new map so that the counts and sums set below do not end up in the fold's own
    // group key.
    for (const std::string& k : g.key.Keys()) r.Set(k, g.key.Get(k));
    for (std::size_t i = 0; i < plan_.sums.size(); ++i) r.Set(plan_.sums[i], Value(g.sums[i]));
    for (std::size_t i = 0; i < plan_.distinct.size(); ++i) {
      r.Set(Label(plan_.distinct[i]), Value(std::int64_t(g.distinct[i].size())));
    }
    if (plan_.code == "TEAM") {
      double share = 0.0;
      // A fraction of the whole, not a percentage: 1.5 out of a total of 6 gives 0.25. A total of
      // zero leaves the share at 0 and avoids the division.
      if (fteTotal_ > 0) share = r.GetFloat64("servicefte") / fteTotal_;
      r.Set("servicefte|total", Value(share));
    }
    r.Set("index", Value(index++));
    out.push_back(Value(r));
  }
  return out;
}

const std::vector<std::string>& GridCodes() {
  static const std::vector<std::string> v = {"L1",  "L2", "L3",  "ES",  "IS",  "TPV",
                                             "MSA", "DC", "BDG", "SLA", "CTR", "TEAM"};
  return v;
}

// A row code without an entry rules nothing out. The table is read by row only and is not
// symmetric: TEAM rules out CTR, but CTR as the row does not rule out TEAM.
bool RuledOut(std::string_view rowCode, std::string_view code) {
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"TEAM", {"ES", "IS", "TPV", "CTR"}},
      {"ES", {"TPV", "TEAM"}},
      {"IS", {"TPV", "TEAM"}},
      {"TPV", {"ES", "IS", "TEAM"}},
  };
  for (const auto& [row, codes] : table) {
    if (row == rowCode) return std::find(codes.begin(), codes.end(), code) != codes.end();
  }
  return false;
}

M CodeFlags(std::string_view rowCode, bool anyRecord) {
  M flags = M::Make();
  // Every code gets a flag, true or false. Row "ES" with a matching record gives false for TPV and
  // TEAM and true for the other ten.
  for (const std::string& c : GridCodes()) flags.Set(c, Value(anyRecord && !RuledOut(rowCode, c)));
  return flags;
}

M CodeFlagsMatch(const Value& request) {
  // Leaving the supplier types out means the request's choice of types does not affect which flags
  // come back true.
  return edition::analysis::AnalysisMatchTerms(request, WithoutTypes());
}

}  // namespace ed2016
