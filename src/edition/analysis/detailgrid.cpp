/*
 * Plans, counts and pages the detailed analysis grid, whose rows carry one distinct count per
 * column code. PlanGrid turns a request into a match, a group key, columns and a sort. The grouped
 * records then go through CollectGridRow, which fixes the rows and their order, and GridCounter,
 * which gathers distinct values under the same RowKey text; GridOutput or GridOutputPage joins the
 * two. CombinationFold does this counting for many view combinations at once, over maps or over
 * records that GroupedTexts holds as numbers. Further tables serve the export and the cell detail.
 */
#include "edition/analysis/detailgrid.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "edition/analysis/filter.h"
#include "edition/helper/alphabetic.h"
#include "edition/helper/fieldtexts.h"
#include "holdra/filter.h"
#include "toolkit/bsonread.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/parallel.h"

namespace edition::analysis {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Names = std::vector<std::string>;

namespace {

// In the database $ne also matches records that lack the field, so a condition built here does not
// demand that the field exists.
M Ne(std::string_view v) { return M{{"$ne", Value(std::string(v))}}; }

// The field's text, read in place; "" when it holds no text.
std::string_view TextOf(const M& m, std::string_view key) {
  // The view returned points into m's own text, so m must outlive it.
  const Value* v = m.Find(key);
  const std::string* s = v ? v->AsString() : nullptr;
  return s ? std::string_view(*s) : std::string_view();
}

bool Has(const Names& l, std::string_view s) {
  return std::find(l.begin(), l.end(), s) != l.end();
}

void AddOnce(Names& l, const std::string& s) {
  if (!Has(l, s)) l.push_back(s);
}

}  // namespace

// ---- codes ----

const std::vector<std::string>& ServiceRecordColumns() {
  // Spelling and letter case are part of each name, as in Slaparentreference or
  // Global_Process_Owner: IsServiceField compares exactly.
  static const Names c = {
      "receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction",
      "suppliercountry", "supplierlegalentity", "suppliertype", "servicerefid", "supplierid",
      "suppliername", "teamunitheadname", "pssheadname", "mastercriticalpersonname", "psgid",
      "processname", "parentprocessname", "processownerid", "pfpprocessowner", "teamsme",
      "pssmanagername", "mappingcriticalpersonname", "servicedescription", "teamcostcentre",
      "itameuc", "contractavailable", "contractid", "perpetualcontractresolution",
      "contractresolutioncritical", "contractresolutionlangproofed", "contractmeetspra",
      "contractdescription", "contractlibrary", "contractexpiry", "legalcontractsignatory",
      "iscontractglobal", "contractmanagername", "teamtotal", "doi", "slainplace", "slaid",
      "sladescription", "slasection", "armslengthchargingstructure", "slamanagername",
      "Slaparentreference", "backtobackslareference", "slabasisforrecharge", "iscrefid",
      "iscdescription", "suppliercount", "receivercount", "iscreceivercountries", "servicefte",
      "active", "status", "lastupdated", "pfpcritical", "cefcritical", "systemshublocation",
      "hublocationcountry", "qvtownind", "entityname", "tpsname", "contractidsystem",
      "shareindhublocation", "buildingid", "buildingname", "qvtownindbuilding",
      "entitynamebuilding", "tpsnamebuilding", "contractidbuilding", "sharedindbuilding",
      "buildingownerid", "slaocircompliant", "functionname", "systemexternalyn", "vendorid",
      "servicetype", "updateddatetime", "Global_Process_Owner", "FMi_Country_name",
      "FMI_Transaction_Volume", "FMI_Transaction_Amount", "FMI_Access_Type", "region",
      "functiontype", "ProductLevel0", "ProductLevel1", "ProductLevel2", "ProductLevel3",
      "Pss_Head_EMail", "Master_Critical_Person_Email", "PFP_Process_Owner_Email",
      "Team_Sme_email", "Pss_Manager_Name_email", "Pfp_Critical_Person_Email",
      "Contract_Manager_Email", "Sla_Manager_Email", "It_Business", "FMI_CATEGORY_NAME",
      "global_process_owner_email"};
  return c;
}

// The set is built on the first call from ServiceRecordColumns, so a name added there is accepted
// here without a second edit.
bool IsServiceField(std::string_view field) {
  static const std::unordered_set<std::string> s(ServiceRecordColumns().begin(),
                                                 ServiceRecordColumns().end());
  return s.count(std::string(field)) > 0;
}

// The position in this list is also an index: CombinationFold::Rows stores its counts by it.
// Reordering the codes or inserting one shifts what a reader of those counts sees.
const std::vector<std::string>& ColumnCodes() {
  static const Names c = {"BDG", "CTR", "DC", "ES", "FMI", "IS", "L1",
                          "L2",  "L3",  "MSA", "SLA", "TEAM", "TPV"};
  return c;
}

bool IsColumnCode(std::string_view code) { return Has(ColumnCodes(), code); }

// The position is the code's bit in CombinationNames: BP is 1, PF 2, RCV 4 and SPL 8.
const std::vector<std::string>& ViewCodes() {
  static const Names c = {"BP", "PF", "RCV", "SPL"};
  return c;
}

// A name outside the four views gives null, which makes PlanGrid pass over an unknown
// Defaultfilter entry without an error. Receiver and Supplier give two row fields, which
// ExportHeader mirrors with its extra titles.
const std::vector<std::string>* ViewRowFields(std::string_view viewName) {
  static const std::map<std::string, Names, std::less<>> t = {
      {"Receiver", {"receivercountry", "receiverlegalentity"}},
      {"Supplier", {"suppliercountry", "supplierlegalentity"}},
      {"Business", {"categoryname_"}},
      {"Product", {"productfunction"}}};
  auto it = t.find(viewName);
  return it == t.end() ? nullptr : &it->second;
}

// An entry lists the row fields, the presence field, the always flag, and the supplier types and
// system-external values to add. PlanGrid demands that the presence field is not the text NULL;
// with always set, as for BDG and CTR, that demand replaces a condition already on the field. TEAM
// has no presence field. An unknown code gives null.
const RowDimension* RowDimensionOf(std::string_view code) {
  static const std::map<std::string, RowDimension, std::less<>> t = {
      {"L1", {{"parentprocessname", "Global_Process_Owner"}, "parentprocessname", false, {}, {}}},
      {"L2",
       {{"parentprocessname", "processname", "Global_Process_Owner"}, "processname", false, {}, {}}},
      {"L3",
       {{"parentprocessname", "processname", "servicedescription", "Global_Process_Owner"},
        "servicedescription",
        false,
        {},
        {}}},
      {"IS",
       {{"suppliername", "systemshublocation"},
        "suppliername",
        false,
        {"Systems", "FMI_System"},
        {"NULL", "N"}}},
      {"ES",
       {{"supplierlegalentity", "suppliername", "systemshublocation"},
        "suppliername",
        false,
        {"Systems", "FMI_System"},
        {"Y"}}},
      {"DC", {{"systemshublocation", "hublocationcountry"}, "systemshublocation", false, {}, {}}},
      {"BDG", {{"buildingid", "buildingname"}, "buildingid", true, {}, {}}},
      {"CTR", {{"contractid", "contractdescription"}, "contractid", true, {}, {}}},
      {"FMI", {{"suppliername", "FMI_Access_Type"}, "suppliername", false, {"FMI"}, {}}},
      {"TPV", {{"suppliername"}, "suppliername", false, {"FMI_TPS"}, {}}},
      {"TEAM",
       {{"functionname", "suppliername", "teamcostcentre", "suppliertype", "servicefte"},
        "",
        false,
        {"IGS", "Teams"},
        {}}},
      {"MSA", {{"iscrefid", "iscdescription"}, "iscrefid", false, {}, {}}},
      {"SLA", {{"slaid", "sladescription"}, "slaid", false, {}, {}}},
  };
  auto it = t.find(code);
  return it == t.end() ? nullptr : &it->second;
}

// An entry holds the counted fields, the fields added to the group key, the key field and the
// external rule. The group fields must cover the counted ones, or the values would be missing from
// the grouped _id; IS and ES also group by systemexternalyn because their rule reads it. A record
// whose key field is NULL does not count. TPV and TEAM have no key field, so a NULL supplierid
// counts there.
const ColumnDimension& ColumnDimensionOf(std::string_view code) {
  using E = ExternalRule;
  static const std::map<std::string, ColumnDimension, std::less<>> t = {
      {"L1", {{"parentprocessname"}, {"parentprocessname"}, "parentprocessname", E::None}},
      {"L2",
       {{"parentprocessname", "processname"}, {"parentprocessname", "processname"}, "processname",
        E::None}},
      {"L3",
       {{"parentprocessname", "processname", "servicedescription"},
        {"parentprocessname", "processname", "servicedescription"},
        "servicedescription",
        E::None}},
      {"IS",
       {{"suppliername", "systemshublocation", "supplierid"},
        {"systemexternalyn", "supplierid", "systemshublocation", "suppliername"},
        "suppliername",
        E::NotY}},
      {"ES",
       {{"suppliername", "systemshublocation", "supplierid"},
        {"systemexternalyn", "suppliername", "systemshublocation", "supplierid"},
        "suppliername",
        E::OnlyY}},
      {"TPV", {{"supplierid"}, {"suppliername", "supplierid"}, "", E::None}},
      {"TEAM", {{"supplierid"}, {"supplierid"}, "", E::None}},
      {"MSA", {{"iscrefid", "iscdescription"}, {"iscrefid", "iscdescription"}, "iscrefid", E::None}},
      {"CTR",
       {{"contractid", "contractdescription"}, {"contractid", "contractdescription"}, "contractid",
        E::None}},
      {"DC",
       {{"systemshublocation", "hublocationcountry"},
        {"systemshublocation", "hublocationcountry"},
        "systemshublocation",
        E::None}},
      {"BDG", {{"buildingid", "buildingname"}, {"buildingid", "buildingname"}, "buildingid", E::None}},
      {"SLA", {{"slaid", "sladescription"}, {"slaid", "sladescription"}, "slaid", E::None}},
      {"FMI",
       {{"suppliername", "FMI_Access_Type"}, {"suppliername", "FMI_Access_Type"}, "suppliername",
        E::None}},
  };
  // Unknown codes share this empty entry, which spares callers a null test.
  static const ColumnDimension none;
  auto it = t.find(code);
  return it == t.end() ? none : it->second;
}

// Between FMI rows and the IS, ES and TPV columns, the counted value is not read from the record
// but looked up by supplierid in a pair list. An FMI row picks the list by column; an FMI column
// uses AnyFmi for these three row codes. Row L1 with column FMI gives None and counts the record's
// own fields.
PairList FmiVariant(std::string_view column, std::string_view row) {
  if (row == "FMI") {
    if (column == "IS") return PairList::Is;
    if (column == "ES") return PairList::Es;
    if (column == "TPV") return PairList::Tpv;
  }
  if (column == "FMI" && (row == "IS" || row == "ES" || row == "TPV")) return PairList::AnyFmi;
  return PairList::None;
}

// The condition that selects the records of a pair list. Is and Es split FMI_System by the
// external flag; $ne also takes records without the flag, so those fall to Is. None gives an empty
// map, which sets no condition at all.
M PairMatch(PairList p) {
  switch (p) {
    case PairList::Is:
      return M{{"suppliertype", Value("FMI_System")}, {"systemexternalyn", Value(Ne("Y"))}};
    case PairList::Es:
      return M{{"suppliertype", Value("FMI_System")}, {"systemexternalyn", Value("Y")}};
    case PairList::Tpv:
      return M{{"suppliertype", Value("FMI_TPS")}};
    case PairList::AnyFmi:
      return M{{"suppliertype", Value("FMI")}};
    case PairList::None:
      break;
  }
  return M::Make();
}

// An unknown name gives an empty text, which CombinationName keeps as an empty part.
std::string MappingDefaultBox(std::string_view viewName) {
  if (viewName == "Business") return "BP";
  if (viewName == "Product") return "PF";
  if (viewName == "Receiver") return "RCV";
  if (viewName == "Supplier") return "SPL";
  return "";
}

// These are the fields of ViewRowFields and RowDimensionOf, except that TEAM leaves out
// servicefte, which the grid sums into fte. A change to a code's fields has to be made in both
// places.
std::vector<std::string> CodeFields(std::string_view code) {
  static const std::map<std::string, Names, std::less<>> t = {
      {"BP", {"categoryname_"}},
      {"PF", {"productfunction"}},
      {"RCV", {"receivercountry", "receiverlegalentity"}},
      {"SPL", {"suppliercountry", "supplierlegalentity"}},
      {"L1", {"parentprocessname", "Global_Process_Owner"}},
      {"L2", {"parentprocessname", "processname", "Global_Process_Owner"}},
      {"L3", {"parentprocessname", "processname", "servicedescription", "Global_Process_Owner"}},
      {"IS", {"suppliername", "systemshublocation"}},
      {"ES", {"supplierlegalentity", "suppliername", "systemshublocation"}},
      {"DC", {"systemshublocation", "hublocationcountry"}},
      {"BDG", {"buildingid", "buildingname"}},
      {"CTR", {"contractid", "contractdescription"}},
      {"FMI", {"suppliername", "FMI_Access_Type"}},
      {"MSA", {"iscrefid", "iscdescription"}},
      {"SLA", {"slaid", "sladescription"}},
      {"TPV", {"suppliername"}},
      {"TEAM", {"functionname", "suppliername", "teamcostcentre", "suppliertype"}},
  };
  auto it = t.find(code);
  return it == t.end() ? Names{} : it->second;
}

// Adds the code's fields to the caller's projection and returns the same map. An unknown code adds
// nothing, so codes can be applied one after the other to collect their union.
M& SelectField(std::string_view code, M& set) {
  for (const std::string& f : CodeFields(code)) set.Set(f, Value(std::int64_t{1}));
  return set;
}

M& AllFieldCount(M& set) {
  for (const std::string& c : ColumnCodes()) set.Set(c, Value(std::int64_t{1}));
  return set;
}

// Sorting makes the name independent of the order in which the views were chosen: Receiver,
// Business gives RCV and BP, then BP_RCV, the same name CombinationNames produces. An entry that
// is not a text is treated like an unknown name.
std::string CombinationName(const std::vector<Value>& viewNames) {
  Names codes;
  for (const Value& v : viewNames) {
    const std::string* s = v.AsString();
    codes.push_back(MappingDefaultBox(s ? *s : std::string_view()));
  }
  Alphabetic(codes).Sort();
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) out += (i ? "_" : "") + codes[i];
  return out;
}

std::vector<std::string> CombinationNames() {
  Names out;
  const Names& v = ViewCodes();
  // Masks 1 to 15 give the non-empty subsets of the four views. Mask 5 has bits 0 and 2 set, so it
  // takes BP and RCV and gives BP_RCV.
  for (unsigned mask = 1; mask < (1u << v.size()); ++mask) {
    Names codes;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (mask & (1u << i)) codes.push_back(v[i]);
    }
    Alphabetic(codes).Sort();
    std::string name;
    for (std::size_t i = 0; i < codes.size(); ++i) name += (i ? "_" : "") + codes[i];
    out.push_back(name);
  }
  return out;
}

// Splits at each underscore and keeps empty parts: BP_RCV gives BP and RCV, while an empty name
// gives one empty code. This undoes CombinationName because no view code contains an underscore.
std::vector<std::string> CombinationCodes(std::string_view name) {
  Names out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = name.find('_', from);
    out.emplace_back(name.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) break;
    from = at + 1;
  }
  return out;
}

// The field is the same as the presence entry of the code in RowDimensionOf, so the two tables
// have to change together. TEAM and unknown codes give an empty view. A view returned from the
// table stays valid, since the table is static.
std::string_view PresenceField(std::string_view rowCode) {
  static const std::map<std::string, std::string, std::less<>> t = {
      {"L1", "parentprocessname"}, {"L2", "processname"},       {"L3", "servicedescription"},
      {"IS", "suppliername"},      {"ES", "suppliername"},      {"FMI", "suppliername"},
      {"TPV", "suppliername"},     {"DC", "systemshublocation"}, {"BDG", "buildingid"},
      {"CTR", "contractid"},       {"MSA", "iscrefid"},          {"SLA", "slaid"}};
  auto it = t.find(rowCode);
  return it == t.end() ? std::string_view() : std::string_view(it->second);
}

// For IS and ES these are supplierid and systemshublocation, without the suppliername that
// ColumnDimensionOf counts as well; for the other codes the fields equal the counted ones there.
const std::vector<std::string>& BoxRawFields(std::string_view code) {
  static const std::map<std::string, Names, std::less<>> t = {
      {"BDG", {"buildingid", "buildingname"}},
      {"CTR", {"contractid", "contractdescription"}},
      {"DC", {"systemshublocation", "hublocationcountry"}},
      {"ES", {"supplierid", "systemshublocation"}},
      {"FMI", {"suppliername", "FMI_Access_Type"}},
      {"IS", {"supplierid", "systemshublocation"}},
      {"L1", {"parentprocessname"}},
      {"L2", {"parentprocessname", "processname"}},
      {"L3", {"parentprocessname", "processname", "servicedescription"}},
      {"MSA", {"iscrefid", "iscdescription"}},
      {"SLA", {"slaid", "sladescription"}},
      {"TEAM", {"supplierid"}},
      {"TPV", {"supplierid"}}};
  static const Names none;
  auto it = t.find(code);
  return it == t.end() ? none : it->second;
}

// ---- small tests ----

bool IsValid(std::string_view value, const std::vector<Value>& filters) {
  // An empty list means no restriction. A list that holds no text is not empty, so it lets nothing
  // through.
  if (filters.empty()) return true;
  for (const Value& f : filters) {
    if (const std::string* s = f.AsString(); s && *s == value) return true;
  }
  return false;
}

bool IsNumericKey(std::string_view key) {
  return key == "iscrefid" || key == "teamcostcentre" || key == "teamtotal" ||
         key == "ftepercentage";
}

// ---- grid row key ----

std::string RowKey(const M& id, const std::vector<std::string>& fields) {
  // Records with equal keys fall into the same grid row. suppliertype and servicefte are left out,
  // so records that differ only there share a row; TEAM relies on this to add up FTE across them.
  // A missing value and one that is not a text both read as empty and share a row too.
  std::string key;
  for (const std::string& f : fields) {
    if (f == "servicefte" || f == "suppliertype") continue;
    key += f;
    key += kKeySep;
    key += TextOf(id, f);
    key += kKeyEnd;
  }
  return key;
}

// Gives the values back in field order, without the field names. A value that itself holds the
// separator is cut there: receivercountry$$$A$$$x gives A. A piece without a separator, such as
// the empty one after the last end mark, gives nothing.
std::vector<std::string> SplitRowKey(std::string_view key) {
  Names out;
  std::size_t from = 0;
  while (from <= key.size()) {
    const std::size_t at = key.find(kKeyEnd, from);
    const std::string_view piece =
        key.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    // Parts of the piece split at "$$$": the second is the value.
    const std::size_t sep = piece.find(kKeySep);
    if (sep != std::string_view::npos) {
      const std::string_view rest = piece.substr(sep + kKeySep.size());
      // Without a second separator next is npos, and the whole rest is the value.
      const std::size_t next = rest.find(kKeySep);
      out.emplace_back(rest.substr(0, next));
    }
    if (at == std::string_view::npos) break;
    from = at + kKeyEnd.size();
  }
  return out;
}

// ---- grid conditions ----

std::string GridConditionKey(std::string_view field) {
  // Tested before the lower-casing because the stored name has capitals. ReceiverCountry, on the
  // other hand, becomes receivercountry below. An empty result marks a field that ApplyGridFilter
  // must not put into the match.
  if (field == "Global_Process_Owner") return std::string(field);
  std::string key(field);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can give for bytes outside ASCII.
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return IsServiceField(key) ? key : "";
}

namespace {
// The option i makes the pattern ignore letter case.
Value Pattern(std::string pattern) { return Value(toolkit::Regex{std::move(pattern), "i"}); }
}  // namespace

Value GridCondition(std::string_view op, std::string_view value, GridDialect d) {
  // Quoting makes typed characters such as a dot or a bracket stand for themselves: a.b must not
  // match axb.
  const std::string q = holdra::QuoteRegexMeta(value);
  if (op == "startswith") return Pattern("^" + q);
  if (op == "endswith") return Pattern(q + "$");
  if (d == GridDialect::Exact) {
    // Here eq compares the whole text in its letter case, while the other dialect below accepts
    // the value in any letter case.
    if (op == "eq") return Value(std::string(value));
    if (op == "neq") return Value(Ne(value));
    // Not the value anywhere, in any letter case (records without the
    // field included).
    if (op == "doesnotcontain") return Value(M{{"$not", Pattern(q)}});
    // Contains is also the fallback for an operator not named above.
    return Pattern(q);
  }
  if (op == "eq") return Pattern("^" + q + "$");
  if (op == "neq" || op == "doesnotcontain") {
    // At least one character, and not the whole value ("neq") or not the
    // value anywhere ("doesnotcontain"), in any letter case.
    const std::string negated = op == "neq" ? "^" + q + "$" : q;
    return Value(M{{"$regex", Value(toolkit::Regex{"[\\s\\S]", ""})}, {"$not", Pattern(negated)}});
  }
  return Pattern(q);
}

// Adds the grid's conditions to match and reports through the result. With an empty Logic no
// condition is read. A failure ends the loop, but conditions set before it stay in match, so the
// caller has to give up the plan, as PlanGrid does by returning at once.
GridConditionResult ApplyGridFilter(const GridFilter& f, GridDialect d, M& match) {
  GridConditionResult r;
  if (f.Logic.empty()) return r;
  for (const FiltersGroup& g : f.Filters) {
    if (g.Value.empty()) continue;
    if (g.Value.size() > kMaxGridValue) {
      r.failure = "grid filter value longer than " + std::to_string(kMaxGridValue) + " characters";
      return r;
    }
    const std::string key = GridConditionKey(g.Field);
    if (key.empty()) {
      // A field no record holds: an exact inequality holds for every
      // record, any other condition for none.
      const bool unequal = g.Operator == "neq" || g.Operator == "doesnotcontain";
      if (!(d == GridDialect::Exact && unequal)) r.matchesNothing = true;
      continue;
    }
    // Set replaces: a condition on a field that already has one, from an earlier entry or from a
    // left-panel list, takes its place.
    match.Set(key, GridCondition(g.Operator, g.Value, d));
  }
  return r;
}

// ---- the live grid plan ----

bool LeftFilter(const FilterDetailAnalysis& r) {
  // True when AnyListSet reports a list, or when row code IS, ES or TPV meets an FMI column. Those
  // are the row codes for which FmiVariant gives AnyFmi, whose counts come from a pair list.
  if (AnyListSet(r)) return true;
  if (r.Firstfilter == "IS" || r.Firstfilter == "ES" || r.Firstfilter == "TPV") {
    for (const Value& v : r.Secondfilter) {
      if (const std::string* s = v.AsString(); s && *s == "FMI") return true;
    }
  }
  return false;
}

// Later steps override earlier ones on the same field: the left-panel lists, then the grid filter,
// then the row code's presence demand, then the external flag. The order of these blocks therefore
// decides which condition survives. A plan with failure set was left unfinished and must not be
// run.
GridPlan PlanGrid(const FilterDetailAnalysis& r) {
  GridPlan p;
  p.rowCode = r.Firstfilter;
  // The left panel.
  p.match = M{{"active", Value("Y")}};
  // Suppliertype and Systemexternalyn are not in this table because the row code may still add
  // values to them further down.
  const std::pair<const std::vector<Value>*, const char*> lists[] = {
      {&r.Pfpcritical, "pfpcritical"},
      {&r.Parentprocessname, "parentprocessname"},
      {&r.GPO, "Global_Process_Owner"},
      {&r.Cefcritical, "cefcritical"},
      {&r.Productfunction, "productfunction"},
      {&r.ReceiverCountry, "receivercountry"},
      {&r.ReceiverLegalEntity, "receiverlegalentity"},
      {&r.SupplierCountry, "suppliercountry"},
      {&r.Categoryname, "categoryname_"},
      {&r.SupplierLegalEntity, "supplierlegalentity"},
      {&r.LegalSignatory, "legalcontractsignatory"},
      {&r.Region, "region"},
      {&r.Functiontype, "functiontype"}};
  for (const auto& [list, field] : lists) {
    if (!list->empty()) p.match.Set(field, InCondition(*list));
  }
  p.suppType = r.Suppliertype;
  p.systemxy = r.Systemexternalyn;

  // The grid filter.
  const GridConditionResult g = ApplyGridFilter(r.Filter, GridDialect::Pattern, p.match);
  if (!g.failure.empty()) {
    p.failure = g.failure;
    return p;
  }
  p.matchesNothing = g.matchesNothing;

  // Row fields and group key.
  p.groupKey.push_back("suppliertype");
  // suppliertype already leads the group key at this point, since CollectGridRow and GridCounter
  // test it on the grouped records.
  for (const Value& v : r.Defaultfilter) {
    const std::string* s = v.AsString();
    const Names* fields = s ? ViewRowFields(*s) : nullptr;
    if (!fields) continue;
    for (const std::string& f : *fields) {
      // rowFields keeps repeats while groupKey does not: Supplier with row code ES puts
      // supplierlegalentity into rowFields twice and into the key once.
      p.rowFields.push_back(f);
      AddOnce(p.groupKey, f);
    }
  }
  if (const RowDimension* d = RowDimensionOf(r.Firstfilter)) {
    for (const std::string& f : d->fields) {
      p.rowFields.push_back(f);
      AddOnce(p.groupKey, f);
    }
    // L1 with a Parentprocessname list keeps that list instead of the demand for a value other
    // than NULL; BDG and CTR set the demand regardless.
    if (!d->presence.empty() && (d->always || !p.match.Has(d->presence))) {
      p.match.Set(d->presence, Value(Ne("NULL")));
    }
    // The row code's types join those of the request, so the list widens: IGS sent with row code
    // IS accepts IGS, Systems and FMI_System.
    for (const std::string& t : d->suppTypes) p.suppType.push_back(Value(t));
    for (const std::string& t : d->systemxy) p.systemxy.push_back(Value(t));
  }

  // Column dimensions.
  for (const Value& v : r.Secondfilter) {
    const std::string* code = v.AsString();
    // Unlike an unknown Defaultfilter entry, a value here that is not a text stops the plan.
    if (!code) {
      p.failure = "Secondfilter holds a value that is not a text";
      return p;
    }
    // A code sent twice gives one column. Its group fields are already in the key the second time,
    // so AddOnce leaves the key as it is.
    const bool seen = std::any_of(p.columns.begin(), p.columns.end(),
                                  [&](const GridColumn& c) { return c.code == *code; });
    const ColumnDimension& c = ColumnDimensionOf(*code);
    for (const std::string& f : c.groupAdd) AddOnce(p.groupKey, f);
    GridColumn col;
    col.code = *code;
    col.pairs = FmiVariant(*code, r.Firstfilter);
    // A paired column leaves counted, keyField and external at their defaults, since ColumnValueBy
    // takes its value from the pair list. The lookup needs supplierid in the group key: the group
    // fields of IS, ES and TPV contain it, those of FMI do not, hence the extra AddOnce for
    // AnyFmi.
    if (col.pairs == PairList::None) {
      col.counted = c.counted;
      col.keyField = c.keyField;
      col.external = c.external;
    } else if (col.pairs == PairList::AnyFmi) {
      AddOnce(p.groupKey, "supplierid");
    }
    if (!seen) p.columns.push_back(std::move(col));
  }

  // Supplier types are tested per grouped row; the external flag is a term.
  p.match.Unset("suppliertype");
  if (!p.systemxy.empty()) p.match.Set("systemexternalyn", InCondition(p.systemxy));

  // Sort: a row field, a group field or a column code; otherwise the default.
  p.sortField = "receivercountry";
  // The first Sort entry alone is read. A field that is neither a column nor part of the plan
  // leaves the default in place.
  if (!r.Sort.empty()) {
    const std::string field = r.Sort.front().GetString("field");
    const bool column = std::any_of(p.columns.begin(), p.columns.end(),
                                    [&](const GridColumn& c) { return c.code == field; });
    if (column || Has(p.rowFields, field) || Has(p.groupKey, field)) {
      p.sortField = field;
      p.sortDir = r.Sort.front().GetString("dir");
      // A column's counts exist only after grouping, so the database cannot order by them; this
      // flag makes PageOrder sort the finished rows.
      p.sortByColumn = column;
    }
  }
  const bool asc = p.sortDir.empty() || p.sortDir == "asc";
  p.sortStage = M{{"_id." + p.sortField, Value(std::int64_t{asc ? 1 : -1})}};
  return p;
}

// Runs PlanGrid on a made-up request with the named views and all thirteen columns, without lists,
// filter or sort, so that combinations follow the same rules as a live request. View codes outside
// the table are passed over.
GridPlan PlanCombination(std::string_view rowCode, const std::vector<std::string>& viewCodes) {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"BP", "Business"}, {"PF", "Product"}, {"RCV", "Receiver"}, {"SPL", "Supplier"}};
  FilterDetailAnalysis r;
  r.Firstfilter = std::string(rowCode);
  for (const std::string& c : viewCodes) {
    auto it = names.find(c);
    if (it != names.end()) r.Defaultfilter.push_back(Value(it->second));
  }
  for (const std::string& c : ColumnCodes()) r.Secondfilter.push_back(Value(c));
  return PlanGrid(r);
}

std::unordered_map<int, PairIndex> IndexPairs(const PairLists& lists) {
  std::unordered_map<int, PairIndex> out;
  for (const auto& [kind, list] : lists) {
    // The entry is created even for an empty list. Of two pairs with the same subgroupid the first
    // one wins, because try_emplace does not overwrite.
    PairIndex& index = out[kind];
    index.reserve(list.size());
    for (const Pair& pr : list) index.try_emplace(pr.subgroupid, pr.suppliername);
  }
  return out;
}

namespace {
// Whether the column's external-flag rule is tested under the row code: the
// only way a row code changes a column's values.
bool ExternalRuleTested(const GridColumn& c, std::string_view rowCode) {
  // An IS column is tested under row L1, whereas under row FMI it takes its value from a pair
  // list.
  return c.external != ExternalRule::None && c.pairs == PairList::None && rowCode != "FMI";
}
}  // namespace

namespace {

// ColumnValue of a record whose fields' texts text(field) gives, as
// M::GetString does.
template <typename TextOfField>
std::optional<std::string> ColumnValueBy(const GridColumn& c, const std::string& rowCode, TextOfField&& text,
                                         const PairIndex* pairs) {
  // An empty result means that the record does not count in this column. Otherwise the value is
  // one text made of the counted fields, so for L2 process Q under parent P and process Q under
  // parent R are two values.
  if (ExternalRuleTested(c, rowCode)) {
    if (c.external == ExternalRule::NotY && text("systemexternalyn") == "Y") return {};
    if (c.external == ExternalRule::OnlyY && text("systemexternalyn") != "Y") return {};
  }
  std::string part;
  for (const std::string& f : c.counted) {
    const auto v = text(f);
    // A NULL rules the record out in the key field alone. For L2 a NULL processname gives no
    // value, while a NULL parentprocessname still becomes part of one.
    if (v == "NULL" && f == c.keyField) return {};
    part += f;
    part += kKeySep;
    part += v;
    part += kKeyEnd;
  }
  if (c.pairs != PairList::None) {
    // The record's supplierid is looked up as a subgroupid, and the supplier name paired with it
    // becomes the value; suppliers paired with the same name count once. Without a list or a pair
    // there is nothing to count.
    if (!pairs) return {};
    auto pr = pairs->find(std::string(text("supplierid")));
    if (pr == pairs->end()) return {};
    return "suppliername" + std::string(kKeySep) + pr->second + std::string(kKeyEnd);
  }
  return part;
}

}  // namespace

std::optional<std::string> ColumnValue(const GridColumn& c, const std::string& rowCode,
                                       const M& id, const PairIndex* pairs) {
  return ColumnValueBy(c, rowCode, [&id](std::string_view f) { return id.GetString(f); }, pairs);
}

namespace {
// A record without a map under _id reads as an empty map, so its fields come out as missing.
M IdOf(const M& record) {
  const Value id = record.Get("_id");
  if (const M* m = id.AsMap()) return *m;
  return M::Make();
}
}  // namespace

// The first record of a row key whose supplier type passes supplies the row's shown values; later
// records with that key add nothing here. order keeps the keys as the records arrive, which
// carries the database sort into the output.
void CollectGridRow(const M& record, const GridPlan& plan, GridRows& out) {
  const M id = IdOf(record);
  std::string key = RowKey(id, plan.rowFields);
  if (out.byKey.count(key)) return;
  if (!IsValid(TextOf(id, "suppliertype"), plan.suppType)) return;
  M row = M::Make();
  for (const std::string& f : plan.rowFields) row.Set(f, id.Get(f));
  out.byKey.emplace(key, row);
  // The key is moved here, after byKey has made its copy; the other way round byKey would store a
  // moved-from text.
  out.order.push_back(std::move(key));
}

// Columns with the same code share one set. Codes L1, IS, L1 get the set numbers 0, 1, 0:
// try_emplace keeps the first number, and size() is read before the insertion.
GridCounter::GridCounter(const GridPlan& plan, const PairLists& pairs) : plan_(plan), pairs_(IndexPairs(pairs)) {
  for (const GridColumn& c : plan_.columns) {
    auto [at, fresh] = setOfCode_.try_emplace(c.code, setOfCode_.size());
    setOf_.push_back(at->second);
  }
}

// Uses the same supplier-type test and the same row key as CollectGridRow, or counts would land
// under keys that have no row. The order of the records does not affect the counts. Values go into
// sets while FTE is summed, so adding a record twice would double its FTE but leave its counts
// alone.
void GridCounter::Add(const M& record) {
  const M id = IdOf(record);
  if (!IsValid(TextOf(id, "suppliertype"), plan_.suppType)) return;
  const std::string rk = RowKey(id, plan_.rowFields);
  if (plan_.rowCode == "TEAM") fte_[rk] += id.GetFloat64("servicefte");
  std::vector<std::unordered_set<std::string>>* sets = nullptr;
  for (std::size_t k = 0; k < plan_.columns.size(); ++k) {
    const GridColumn& c = plan_.columns[k];
    const PairIndex* pairs = nullptr;
    if (c.pairs != PairList::None) {
      auto it = pairs_.find(static_cast<int>(c.pairs));
      if (it != pairs_.end()) pairs = &it->second;
    }
    std::optional<std::string> v = ColumnValueBy(c, plan_.rowCode, FieldTexts(id), pairs);
    if (!v) continue;
    // The row's sets are fetched when its first value counts, and sized once to one set per
    // distinct code. The pointer stays valid because the loop inserts nothing else into seen_.
    if (!sets) {
      sets = &seen_[rk];
      if (sets->empty()) sets->resize(setOfCode_.size());
    }
    (*sets)[setOf_[k]].insert(std::move(*v));
  }
}

// A row without an entry in seen_ is a normal case: Add creates the sets on the first counted
// value, so a row whose columns are all empty has none and reads as 0.
std::int64_t GridCounter::Count(const std::string& rowKey, const std::string& code) const {
  auto set = setOfCode_.find(code);
  if (set == setOfCode_.end()) return 0;
  auto it = seen_.find(rowKey);
  return it == seen_.end() ? 0 : static_cast<std::int64_t>(it->second[set->second].size());
}

double GridCounter::Fte(const std::string& rowKey) const {
  auto it = fte_.find(rowKey);
  return it == fte_.end() ? 0.0 : it->second;
}

namespace {
// Writes the row fields first, then fte for TEAM, then one count per column. The key must be one
// that rows.byKey holds, since at() throws otherwise.
M GridOutputRow(const GridPlan& plan, const GridRows& rows, const GridCounter& counter,
                const std::string& key) {
  M row = M::Make();
  for (const auto& [k, v] : rows.byKey.at(key).entries()) row.Set(k, v);
  if (plan.rowCode == "TEAM") row.Set("fte", Value(counter.Fte(key)));
  for (const GridColumn& c : plan.columns) row.Set(c.code, Value(counter.Count(key, c.code)));
  return row;
}

// The order PageGrid gives rows whose values in the sort column are values:
// theirs when the plan sorts by no column, else by those values in the
// plan's direction, rows of equal values in their order.
std::vector<std::size_t> PageOrder(const GridPlan& plan, const std::vector<std::int64_t>& values) {
  std::vector<std::size_t> at(values.size());
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
  if (!plan.sortByColumn) return at;
  if (plan.sortDir == "desc") {
    std::stable_sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
  } else {
    std::stable_sort(at.begin(), at.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
  }
  return at;
}

// The places [from, to) in that order of the rows PageGrid leaves of n: past
// the end, every row unsorted and none sorted.
std::pair<std::size_t, std::size_t> PageWindow(const GridPlan& plan, std::int64_t n, std::int64_t skip,
                                               std::int64_t take) {
  // A negative skip would turn into a huge index below; CheckPage is the test that refuses it.
  if (skip >= n) return {0, plan.sortByColumn ? 0 : std::size_t(n)};
  if (take <= 0) return {0, 0};
  // take is compared with n - skip instead of being added first, so a large take cannot overflow:
  // n 25, skip 20 and take 10 give 20 to 25.
  return {std::size_t(skip), std::size_t(take > n - skip ? n : skip + take)};
}
}  // namespace

std::vector<M> GridOutput(const GridPlan& plan, const GridRows& rows, const GridCounter& counter,
                          bool) {
  std::vector<M> out;
  out.reserve(rows.order.size());
  for (const std::string& key : rows.order) out.push_back(GridOutputRow(plan, rows, counter, key));
  return out;
}

// Gives the same page as GridOutput followed by PageGrid, but builds maps for the shown rows
// alone. The counts of the other rows are needed just when the plan sorts by a column.
std::vector<M> GridOutputPage(const GridPlan& plan, const GridRows& rows, const GridCounter& counter,
                              std::int64_t skip, std::int64_t take) {
  // The column's counts are the rows' values there (see GridOutputRow).
  std::vector<std::int64_t> counts(rows.order.size());
  if (plan.sortByColumn) {
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = counter.Count(rows.order[i], plan.sortField);
  }
  const std::vector<std::size_t> order = PageOrder(plan, counts);
  const auto [from, to] = PageWindow(plan, std::int64_t(rows.order.size()), skip, take);
  std::vector<M> out;
  out.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) out.push_back(GridOutputRow(plan, rows, counter, rows.order[order[i]]));
  return out;
}

std::vector<M> PageGrid(const GridPlan& plan, std::vector<M> rows, std::int64_t skip,
                        std::int64_t take) {
  std::vector<std::int64_t> values(rows.size());
  if (plan.sortByColumn) {
    for (std::size_t i = 0; i < rows.size(); ++i) values[i] = rows[i].GetInt(plan.sortField);
  }
  const std::vector<std::size_t> order = PageOrder(plan, values);
  const auto [from, to] = PageWindow(plan, std::int64_t(rows.size()), skip, take);
  std::vector<M> out;
  out.reserve(to - from);
  // order holds an index once at most, so no row is moved out twice.
  for (std::size_t i = from; i < to; ++i) out.push_back(std::move(rows[order[i]]));
  return out;
}

std::optional<std::string> CheckPage(std::int64_t skip, std::int64_t take) {
  // The negative take is refused first, so max - take cannot overflow, and comparing skip with
  // that difference avoids forming the sum.
  if (skip < 0 || take < 0 || skip > std::numeric_limits<std::int64_t>::max() - take) {
    return "invalid page: Skip and Take must be at least 0 and add up to at most " +
           std::to_string(std::numeric_limits<std::int64_t>::max());
  }
  return std::nullopt;
}

// ---- the export's own tables ----

const ExportRowCode* ExportRowCodeOf(std::string_view code) {
  // This table differs from RowDimensionOf and cannot be replaced by it: IS and ES add Systems
  // without FMI_System, CTR adds FMI_TPS and Systems, FMI also shows Global_Process_Owner and
  // takes three supplier types, and TEAM has neither suppliertype nor servicefte among its fields.
  static const std::map<std::string, ExportRowCode, std::less<>> t = {
      {"L1", {{"parentprocessname", "Global_Process_Owner"}, {}, {}}},
      {"L2", {{"parentprocessname", "processname", "Global_Process_Owner"}, {}, {}}},
      {"L3",
       {{"parentprocessname", "processname", "servicedescription", "Global_Process_Owner"}, {}, {}}},
      {"IS", {{"suppliername", "systemshublocation"}, {"Systems"}, {"NULL", "N"}}},
      {"ES", {{"supplierlegalentity", "suppliername", "systemshublocation"}, {"Systems"}, {"Y"}}},
      {"DC", {{"systemshublocation", "hublocationcountry"}, {}, {}}},
      {"BDG", {{"buildingid", "buildingname"}, {}, {}}},
      {"CTR", {{"contractid", "contractdescription"}, {"FMI_TPS", "Systems"}, {}}},
      {"FMI",
       {{"suppliername", "FMI_Access_Type", "Global_Process_Owner"},
        {"FMI", "FMI_TPS", "FMI_System"},
        {}}},
      {"TPV", {{"suppliername"}, {"FMI_TPS"}, {}}},
      {"TEAM", {{"functionname", "suppliername", "teamcostcentre"}, {"IGS", "Teams"}, {}}},
      {"MSA", {{"iscrefid", "iscdescription"}, {}, {}}},
      {"SLA", {{"slaid", "sladescription"}, {}, {}}},
  };
  auto it = t.find(code);
  return it == t.end() ? nullptr : &it->second;
}

// Receiver and Supplier become two titles because ViewRowFields gives two fields for them, and a
// title must stand over each: Receiver, Business gives three titles. A title that is not a text is
// written as ToString gives it.
std::vector<std::string> ExportHeader(const std::vector<Value>& titles) {
  Names out;
  for (const Value& t : titles) {
    const std::string s = t.AsString() ? *t.AsString() : toolkit::ToString(t);
    out.push_back(s);
    if (s == "Receiver") out.push_back("Receiver Legal Entity");
    if (s == "Supplier") out.push_back("Supplier Legal Entity");
  }
  return out;
}

// ---- the cell detail's plans ----

DetailPlan DetailPlanOf(std::string_view countField) {
  // The distinct reference fields for the L1, L2 and L3 cells and for a code outside the table.
  static const Names kDefault = {"iscrefid", "contractid", "slaid"};
  static const Names kSystemGroup = {"suppliername", "systemshublocation", "suppliercountry",
                                     "supplierlegalentity", "itbusiness", "itameuc",
                                     "pssheadname", "supplierid"};
  // SLA counts iscrefid and MSA counts slaid, so neither counts its own reference. TEAM sums
  // servicefte, from which DetailFold::Rows works out each group's share.
  static const std::map<std::string, DetailPlan, std::less<>> t = {
      {"L1", {{"parentprocessname"}, "", {"parentprocessname"}, {}, kDefault}},
      {"L2",
       {{"processname"}, "", {"parentprocessname", "processname"}, {}, kDefault}},
      {"L3",
       {{"servicedescription"},
        "",
        {"parentprocessname", "processname", "servicedescription"},
        {},
        kDefault}},
      {"IS", {{"suppliername"}, "ne", kSystemGroup, {}, {"slaid"}}},
      {"ES", {{"suppliername"}, "eq", kSystemGroup, {}, {"contractid", "slaid"}}},
      {"DC",
       {{"systemshublocation"},
        "",
        {"systemshublocation", "hublocationcountry", "qvtownind", "shareindhublocation",
         "entityname", "tpsname"},
        {},
        {}}},
      {"BDG",
       {{"buildingid"},
        "",
        {"buildingid", "buildingname", "suppliercountry", "qvtownindbuilding", "sharedindbuilding",
         "entitynamebuilding", "tpsnamebuilding", "contractidbuilding"},
        {},
        {}}},
      {"CTR",
       {{"contractid"},
        "",
        {"contractid", "contractdescription", "legalcontractsignatory", "contractavailable",
         "iscontractglobal", "contractlibrary", "contractmanagername",
         "perpetualcontractresolution", "contractexpiry", "contractresolutioncritical",
         "contractmeetspra", "contractresolutionlangproofed"},
        {},
        {}}},
      {"FMI", {{}, "", {"suppliername", "FMI_Access_Type"}, {}, {}}},
      {"SLA",
       {{"slaid"},
        "",
        {"slaid", "sladescription", "Slaparentreference", "slamanagername", "slaocircompliant",
         "armslengthchargingstructure", "slabasisforrecharge"},
        {},
        {"iscrefid"}}},
      {"MSA",
       {{"iscrefid"}, "", {"iscrefid", "iscdescription"}, {"suppliercount", "receivercount"},
        {"slaid"}}},
      {"TPV",
       {{"suppliername"},
        "",
        {"suppliername", "vendorid", "servicetype", "contractmanagername", "supplierid"},
        {},
        {"contractid"}}},
      {"TEAM",
       {{},
        "",
        {"suppliercountry", "supplierlegalentity", "functionname", "suppliername",
         "teamunitheadname", "buildingname", "teamcostcentre", "supplierid"},
        {"servicefte"},
        {"iscrefid", "slaid"}}},
  };
  auto it = t.find(countField);
  if (it != t.end()) return it->second;
  return DetailPlan{{}, "", {}, {}, kDefault};
}

// Groups keep the order in which their identities first appear; byIdentity_ maps an identity to
// its place in groups_. The key is replaced on each call, so a group shows the key fields of the
// last record added to it.
void DetailFold::Add(const std::string& identity, M key, const M& rec) {
  auto [it, fresh] = byIdentity_.emplace(identity, groups_.size());
  if (fresh) groups_.push_back(Group{});
  Group& g = groups_[it->second];
  g.key = std::move(key);
  const std::string type = rec.GetString("suppliertype");
  for (const std::string& d : distinct_) {
    const std::string t = rec.GetString(d);
    // A contract counts for the supplier types FMI_TPS and Systems alone, the same pair
    // DetailSuppTypes gives for CTR.
    if (d == "contractid" && (t == "NULL" || (type != "FMI_TPS" && type != "Systems"))) continue;
    if (d == "slaid" && (t == "NULL" || t.empty())) continue;
    if (d == "iscrefid" && t == "NULL") continue;
    g.distinct[d].insert(t);
  }
  for (const std::string& s : sum_) g.sums[s] += rec.GetFloat64(s);
  // Added for each record whatever its group, as the divisor of the shares in Rows; those are
  // therefore right only after the last Add.
  fte_ += rec.GetFloat64("servicefte");
}

// Writes the key fields, then the sums, then the distinct counts under their column codes, then
// the index from 0. A sum or count no record touched is written as 0, so the rows carry the same
// added fields.
toolkit::List DetailFold::Rows(bool team) const {
  toolkit::List rows = toolkit::List::Make();
  for (const Group& g : groups_) {
    M out = M::Make();
    for (const auto& [k, v] : g.key.entries()) out.Set(k, v);
    for (const std::string& s : sum_) {
      auto it = g.sums.find(s);
      out.Set(s, Value(it == g.sums.end() ? 0.0 : it->second));
    }
    for (const std::string& d : distinct_) {
      auto it = g.distinct.find(d);
      out.Set(std::string(DistLibView(d)),
              Value(static_cast<std::int64_t>(it == g.distinct.end() ? 0 : it->second.size())));
    }
    if (team) {
      auto it = g.sums.find("servicefte");
      const double fte = M{{"v", Value(it == g.sums.end() ? 0.0 : it->second)}}.GetFloat64("v");
      // A group with 1.5 of a total of 6.0 gets 0.25; a total of 0 gives 0 instead of a division
      // by zero.
      out.Set("servicefte|total", Value(fte_ > 0 ? fte / fte_ : 0.0));
    }
    out.Set("index", Value(static_cast<std::int64_t>(rows.size())));
    rows.push_back(Value(out));
  }
  return rows;
}

// IsValid reads an empty list as no restriction, so with it a row code not named here accepts
// records of any type.
std::vector<std::string> DetailSuppTypes(std::string_view firstfilter) {
  if (firstfilter == "ES" || firstfilter == "IS") return {"Systems", "FMI_System"};
  if (firstfilter == "CTR") return {"FMI_TPS", "Systems"};
  if (firstfilter == "FMI") return {"FMI"};
  if (firstfilter == "TPV") return {"FMI_TPS"};
  if (firstfilter == "TEAM") return {"IGS", "Teams"};
  return {};
}

// DetailFold::Rows uses the result as the key of a distinct count, so a new distinct field needs a
// code here; its count would otherwise go under an empty key.
std::string_view DistLibView(std::string_view field) {
  if (field == "iscrefid") return "MSA";
  if (field == "contractid") return "CTR";
  if (field == "slaid") return "SLA";
  return "";
}

// The test for a bar catches servicefte|total, the key that DetailFold::Rows adds to team rows.
bool DetailKeySkipped(std::string_view key) {
  static const Names skipped = {"cef",   "suppliercount", "receivercount", "fte",
                                "index", "teamcostcentre", "servicefte"};
  return Has(skipped, key) || key.find('|') != std::string_view::npos;
}

}  // namespace edition::analysis


namespace edition::analysis {

// With all four views in the plan, the key holds the group fields of every combination of them, so
// one grouping serves all fifteen.
std::vector<std::string> CombinationGroupKey(std::string_view rowCode) {
  return PlanCombination(rowCode, ViewCodes()).groupKey;
}

namespace {

// A column's definition as one text: columns of equal text count alike.
std::string ColumnSignature(const GridColumn& c) {
  // The separator keeps the parts apart, so that neighbouring texts cannot run together into the
  // signature of another column.
  std::string s = c.code + '\x1f' + c.keyField + '\x1f' + std::to_string(static_cast<int>(c.external)) + '\x1f' +
                  std::to_string(static_cast<int>(c.pairs));
  for (const std::string& f : c.counted) s += '\x1f' + f;
  return s;
}

// The key of a column's values under a row code: columns of equal key give
// every record the same value.
std::string ColumnValuesKey(const GridColumn& c, std::string_view rowCode) {
  // The suffix records whether the external rule is applied. Row codes that agree on it, and on
  // the signature, share one entry in the values of CombinationFold.
  return ColumnSignature(c) + (ExternalRuleTested(c, rowCode) ? "\x1e+" : "\x1e-");
}

// Must name the same two fields that RowKey passes over: the numbered row keys in
// CombinationFold::Rows stand for RowKey texts only as long as both agree.
bool RowKeyField(const std::string& f) { return f != "servicefte" && f != "suppliertype"; }

// Numbers 64-bit keys 0, 1, ... in the order they are first given: two keys
// get the same number when they are equal. For at most `most` keys, none of
// them ~0.
class KeyNumbers {
 public:
  // The room is a power of two so that mask_ can wrap an index, and at least twice the number of
  // keys: most 10 gives 32. At least half the slots stay free, which is what ends the probing in
  // Of.
  explicit KeyNumbers(std::size_t most) {
    std::size_t room = 16;
    while (room < 2 * most) room <<= 1;
    keys_.assign(room, kFree);
    numbers_.resize(room);
    mask_ = room - 1;
  }
  // Looks from slot to slot until it meets the key or a free slot. The key kFree itself would be
  // taken for one already numbered, hence the rule against ~0.
  std::uint32_t Of(std::uint64_t k) {
    std::uint64_t h = k * 0x9E3779B97F4A7C15ull;
    for (std::size_t at = std::size_t(h >> 20) & mask_;; at = (at + 1) & mask_) {
      if (keys_[at] == k) return numbers_[at];
      if (keys_[at] == kFree) {
        keys_[at] = k;
        numbers_[at] = next_;
        return next_++;
      }
    }
  }
  // Pairs of numbers below 2^32 - 1 (no pair gives ~0).
  std::uint32_t Of(std::uint32_t a, std::uint32_t b) { return Of(std::uint64_t(a) << 32 | b); }

 private:
  static constexpr std::uint64_t kFree = ~std::uint64_t(0);
  std::vector<std::uint64_t> keys_;
  std::vector<std::uint32_t> numbers_;
  std::size_t mask_ = 0;
  std::uint32_t next_ = 0;
};

// Runs one(0) .. one(count - 1) on the machine's threads.
void RunAll(std::size_t count, const std::function<void(std::size_t)>& one) {
  if (count == 0) return;
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::size_t> next{0};
  toolkit::RunParts(std::min<unsigned>(threads, unsigned(count)), [&](unsigned) {
    // A thread takes the next free index when it is done with one, so uneven tasks spread by
    // themselves and no index runs twice. The order of the calls is not fixed, so one(k) may write
    // only what belongs to k.
    for (std::size_t k; (k = next.fetch_add(1)) < count;) one(k);
  });
}

}  // namespace

// Finds one grouping that serves all thirteen row codes. The shared match holds the conditions
// equal in every plan, the group key is the union of the plans' keys, and conditions that differ
// go into own, where CombinationFold::Rows tests them on the grouped records.
std::optional<CombinationSharing> ShareCombinationGrouping() {
  std::vector<GridPlan> plans;
  for (const std::string& rowCode : ColumnCodes()) plans.push_back(PlanCombination(rowCode, ViewCodes()));
  // Values are compared by their BSON bytes, so the kind of a value matters as well as its
  // content.
  auto bytes = [](const std::string& key, const Value& v) {
    std::vector<std::uint8_t> out;
    (void)toolkit::ToBson(M{{key, v}}, out);
    return out;
  };
  CombinationSharing out;
  out.match = M::Make();
  // A condition shared by every plan must be in the first one, so walking that one is enough.
  // active is Y in each plan and is kept; BDG's demand on buildingid is missing from other plans
  // and goes into own.
  for (const auto& [key, v] : plans.front().match.entries()) {
    const std::vector<std::uint8_t> mine = bytes(key, v);
    const bool everyPlan = std::all_of(plans.begin(), plans.end(), [&](const GridPlan& p) {
      const Value* other = p.match.Find(key);
      return other && bytes(key, *other) == mine;
    });
    if (everyPlan) out.match.Set(key, v);
  }
  for (const GridPlan& p : plans) {
    for (const std::string& f : p.groupKey) AddOnce(out.groupKey, f);
  }
  for (const GridPlan& p : plans) {
    std::vector<CombinationSharing::Condition>& own = out.own[p.rowCode];
    for (const auto& [key, v] : p.match.entries()) {
      if (out.match.Has(key)) continue;
      const M* m = v.AsMap();
      // What goes into own is tested later on texts in the grouped _id, which works for a plain
      // field with a single operator. A dotted name, an operator at the top level or a literal
      // value cannot be split off this way, so there is no sharing at all.
      if (key.empty() || key.front() == '$' || key.find('.') != std::string::npos || !m || m->entries().size() != 1) {
        return std::nullopt;
      }
      CombinationSharing::Condition c;
      c.field = key;
      const auto& [op, arg] = m->entries().front();
      // Both operators take one form, a list of texts and the in flag. ES gives suppliername not
      // in NULL and systemexternalyn in Y.
      if (op == "$ne" && arg.AsString()) {
        c.texts.push_back(*arg.AsString());
      } else if (op == "$in" && arg.AsList()) {
        c.in = true;
        for (const Value& t : arg.AsList()->items()) {
          if (!t.AsString()) return std::nullopt;
          c.texts.push_back(*t.AsString());
        }
      } else {
        return std::nullopt;
      }
      own.push_back(std::move(c));
      // The field must survive the grouping, or the condition could not be tested on the grouped
      // records. It also joins texts, the fields whose values are read as texts later on.
      AddOnce(out.groupKey, key);
      AddOnce(out.texts, key);
    }
    for (const GridColumn& c : p.columns) {
      for (const std::string& f : c.counted) AddOnce(out.texts, f);
      // ColumnValueBy reads two fields besides the counted ones: the flag for the external rule
      // and supplierid for the pair lookup.
      if (c.external != ExternalRule::None) AddOnce(out.texts, "systemexternalyn");
      if (c.pairs != PairList::None) AddOnce(out.texts, "supplierid");
    }
  }
  return out;
}

GroupedTexts::GroupedTexts(std::vector<std::string> fields)
    : fields_(std::move(fields)),
      codes_(fields_.size()),
      texts_(fields_.size()),
      numbers_(fields_.size()),
      others_(fields_.size()),
      otherNumbers_(fields_.size()),
      row_(fields_.size()) {}

std::size_t GroupedTexts::FieldIndex(std::string_view f) const {
  for (std::size_t j = 0; j < fields_.size(); ++j)
    if (fields_[j] == f) return j;
  return kNone;
}

bool GroupedTexts::PutOther(std::size_t j, const Value& v) { return NumberOther(j, v, row_[j]); }

bool GroupedTexts::NumberOther(std::size_t j, const Value& v, std::uint32_t& code) {
  // A null has a code of its own and does not enter others_, so OnlyTexts does not take it for a
  // value of another kind.
  if (v.IsNil()) {
    code = kNull;
    return true;
  }
  // Numbered by its BSON, which tells every kind and value apart.
  std::vector<std::uint8_t> bytes;
  if (toolkit::ToBson(M{{"", v}}, bytes)) return false;
  // A 32-bit 1 and a 64-bit 1 have different type bytes and so get two numbers. The number is the
  // value's place in others_, where Id finds it again.
  auto [at, fresh] =
      otherNumbers_[j].try_emplace(std::string(bytes.begin(), bytes.end()), std::uint32_t(others_[j].size()));
  if (fresh) others_[j].push_back(v);
  code = at->second + kOther;
  return true;
}

void GroupedTexts::PutText(std::size_t j, std::string_view t) {
  // Numbers run per field from 0 in the order of first sight; the code is the number plus
  // kFirstText, which Id subtracts again. A new entry is made from the stored copy, since t points
  // at bytes the caller owns.
  auto found = numbers_[j].find(t);
  if (found == numbers_[j].end()) {
    texts_[j].emplace_back(t);
    found = numbers_[j].emplace(texts_[j].back(), std::uint32_t(texts_[j].size() - 1)).first;
  }
  row_[j] = found->second + kFirstText;
}

void GroupedTexts::Commit() {
  // Appends the finished row, one code per field, so that the columns stay equally long. Add and
  // AddBson come here last, so a record they refuse leaves no partial row in codes_.
  for (std::size_t j = 0; j < fields_.size(); ++j) codes_[j].push_back(row_[j]);
  ++n_;
}

bool GroupedTexts::Add(const M& record) {
  const Value* idValue = record.Find("_id");
  const M* id = idValue ? idValue->AsMap() : nullptr;
  if (!id) return false;
  // Fields the record lacks keep this mark, and the same mark tells below whether a key has been
  // filled already.
  std::fill(row_.begin(), row_.end(), kMissing);
  // The fields mostly come in the order of the fields: each is first looked
  // for after the last one found.
  std::size_t next = 0;
  for (const auto& [key, v] : id->entries()) {
    // With fields a, b, c and a record of a and c, the key c is not at place 1 and the scan finds
    // it at 2. A key outside the fields refuses the record, because its value would be lost; so
    // does a repeated key.
    std::size_t j = next < fields_.size() && fields_[next] == key ? next : FieldIndex(key);
    if (j == kNone || row_[j] != kMissing) return false;
    next = j + 1;
    if (const std::string* t = v.AsString()) {
      PutText(j, *t);
    } else if (!PutOther(j, v)) {
      return false;
    }
  }
  Commit();
  return true;
}

bool GroupedTexts::AddBson(const std::uint8_t* data, std::size_t size) {
  const toolkit::BsonRef doc{data, size};
  // Bytes that do not stand for their map as they are (a key repeated, a
  // kind read as another) go through the map.
  if (!toolkit::BsonRoundTrips(doc)) {
    M record;
    if (toolkit::FromBson(data, size, record)) return false;
    return Add(record);
  }
  const toolkit::BsonField idField = toolkit::FindBson(doc, "_id");
  if (idField.type != 0x03) return false;  // not a map
  const toolkit::BsonRef id = idField.Doc();
  std::fill(row_.begin(), row_.end(), kMissing);
  toolkit::BsonFields fields(id);
  // The elements found, with the document's length and end: the whole
  // document when it holds no other field (no key repeats here).
  std::size_t covered = 5;
  for (std::size_t j = 0; j < fields_.size(); ++j) {
    const toolkit::BsonField f = fields.Find(fields_[j]);
    if (f.missing()) continue;
    // The count starts at five for the length and the closing zero of the document. One text x
    // under the key a adds 9 bytes, 14 in all, and id.size must then be 14; a larger size reveals
    // a field that is not listed.
    covered += f.elementSize;
    std::string_view t;
    if (f.Text(t)) {
      PutText(j, t);
      continue;
    }
    Value v;
    // ToValue gives a true result when the read fails, whereas PutOther gives true on success.
    if (f.ToValue(v) || !PutOther(j, v)) return false;
  }
  if (covered != id.size) return false;  // a field not among the fields
  Commit();
  return true;
}

bool GroupedTexts::AddBsonAll(const std::vector<toolkit::BsonRef>& records, unsigned threads) {
  // Works in two passes: the first reads the records in ranges into the local lists below, the
  // second numbers them field by field. As the first pass changes no member, a batch it cannot
  // handle can start again from its first record through AddBson.
  const std::size_t n = records.size(), k = fields_.size();
  // Per record and field: its text; for a null or a number, a date or a
  // truth value, its element; for a missing field, neither.
  std::vector<std::string_view> texts(n * k);
  std::vector<toolkit::BsonField> others(n * k);
  constexpr std::size_t kPerPart = 256;
  const unsigned parts = toolkit::RangeParts(n, threads, kPerPart);
  // Whether every record's "_id" is a map of listed fields holding such
  // values only, in bytes that stand for their map.
  std::vector<char> plain(parts, 1);
  // A part clears its own entry of plain and stops. The entries are char because std::vector<bool>
  // packs its elements together, and threads writing neighbouring ones would race.
  toolkit::RunPooledRanges(n, parts, [&](unsigned t, std::size_t a, std::size_t b) {
    for (std::size_t i = a; i < b; ++i) {
      const toolkit::BsonRef doc = records[i];
      if (!toolkit::BsonRoundTrips(doc)) {
        plain[t] = 0;
        return;
      }
      const toolkit::BsonField idField = toolkit::FindBson(doc, "_id");
      if (idField.type != 0x03) {
        plain[t] = 0;
        return;
      }
      const toolkit::BsonRef id = idField.Doc();
      toolkit::BsonFields fields(id);
      std::size_t covered = 5;
      for (std::size_t j = 0; j < k; ++j) {
        const toolkit::BsonField f = fields.Find(fields_[j]);
        if (f.missing()) continue;
        covered += f.elementSize;
        // Record i and field j own slot i * k + j, so parts working on separate ranges of records
        // write to separate slots without a lock.
        if (f.Text(texts[i * k + j])) continue;
        // Kinds read back whatever their value (double, truth value,
        // date, null, int32, int64); any other goes one by one.
        switch (f.type) {
          case 0x01: case 0x08: case 0x09: case 0x0A: case 0x10: case 0x12:
            others[i * k + j] = f;
            break;
          default:
            plain[t] = 0;
            return;
        }
      }
      if (covered != id.size) {
        plain[t] = 0;
        return;
      }
    }
  });
  if (std::find(plain.begin(), plain.end(), 0) != plain.end()) {
    for (const toolkit::BsonRef& r : records)
      if (!AddBson(r.data, r.size)) return false;
    return true;
  }
  // Each field numbers its texts on its own: the fields are shared out.
  const unsigned fieldParts = unsigned(std::max<std::size_t>(1, std::min<std::size_t>(threads, k)));
  std::vector<char> failed(fieldParts, 0);
  toolkit::RunPooledParts(fieldParts, [&](unsigned t) {
    // With 10 fields and 4 parts, part 1 takes fields 1, 5 and 9. A field's codes, texts and
    // numbers are touched by one part alone, and its records are read in order, so the numbers
    // come out as they would one record at a time.
    for (std::size_t j = t; j < k; j += fieldParts) {
      std::vector<std::uint32_t>& codes = codes_[j];
      codes.reserve(codes.size() + n);
      for (std::size_t i = 0; i < n; ++i) {
        const std::string_view text = texts[i * k + j];
        // A view that was not set has a null data pointer, while an empty text points into its
        // record, so a missing field and an empty text stay apart.
        if (text.data()) {
          auto found = numbers_[j].find(text);
          if (found == numbers_[j].end()) {
            texts_[j].emplace_back(text);
            found = numbers_[j].emplace(texts_[j].back(), std::uint32_t(texts_[j].size() - 1)).first;
          }
          codes.push_back(found->second + kFirstText);
        } else if (others[i * k + j].missing()) {
          codes.push_back(kMissing);
        } else {
          // These kinds read into a value and write back as BSON.
          Value v;
          std::uint32_t code = kMissing;
          if (others[i * k + j].ToValue(v) || !NumberOther(j, v, code)) failed[t] = 1;
          codes.push_back(code);
        }
      }
    }
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return false;
  // Raised last, when each field has received its n codes, so that the record count matches the
  // length of the columns.
  n_ += n;
  return true;
}

bool GroupedTexts::OnlyTexts(const std::vector<std::string>& fields) const {
  for (const std::string& f : fields) {
    const std::size_t j = FieldIndex(f);
    // A field that is not listed holds nothing in these records and passes. others_ covers all
    // records of a field, so no walk over the records is needed.
    if (j != kNone && !others_[j].empty()) return false;
  }
  return true;
}

M GroupedTexts::Id(std::size_t i) const {
  M id = M::Make(fields_.size());
  for (std::size_t j = 0; j < fields_.size(); ++j) {
    // Turns the codes back into values: those from kOther up point into others_, the text codes
    // into texts_. A null is put into the map, while a missing field is left out, so the two stay
    // distinct.
    const std::uint32_t c = codes_[j][i];
    if (c == kMissing) continue;
    id.Set(fields_[j], c == kNull ? Value() : c >= kOther ? others_[j][c - kOther] : Value(texts_[j][c - kFirstText]));
  }
  return id;
}

// Holds the records either in compact or in ids, depending on the constructor; Place, TextAt and
// IdAt hide which. texts and values grow from one call of Rows to the next, so a fold used for
// several row codes works out a shared field or column once.
struct CombinationFold::State {
  std::size_t n = 0;                    // grouped records
  const GroupedTexts* compact = nullptr;  // the records held as numbers, or
  std::vector<M> ids;                   // each grouped record's _id
  std::vector<std::string_view> types;  // its supplier type as text
  std::unordered_map<int, PairIndex> pairs;
  // Per row key field, each record's text as a number; whether a text holds
  // the row key's end mark.
  struct Texts {
    std::vector<std::uint32_t> numbers;
    std::size_t distinct = 0;
    bool mark = false;
  };
  std::unordered_map<std::string, Texts> texts;
  // Per column values key, each record's value as a number (-1: none) and
  // the count of distinct values.
  struct Values {
    std::vector<std::int32_t> numbers;
    std::size_t distinct = 0;
  };
  std::unordered_map<std::string, Values> values;

  // What TextAt needs of field f.
  std::size_t Place(const std::string& f) const { return compact ? compact->FieldIndex(f) : 0; }
  // The text field f (at place j) of record i's _id holds; nullptr for
  // anything else.
  const std::string* TextAt(std::size_t i, const std::string& f, std::size_t j) const {
    if (compact) return compact->Text(i, j);
    const Value* v = ids[i].Find(f);
    return v ? v->AsString() : nullptr;
  }
  M IdAt(std::size_t i) const { return compact ? compact->Id(i) : ids[i]; }
};

CombinationFold::CombinationFold(const std::vector<M>& grouped, const PairLists& pairs)
    : s_(std::make_unique<State>()) {
  // types holds views into the texts of ids, so ids gets its full room before it is filled and
  // does not move its maps afterwards.
  s_->n = grouped.size();
  s_->ids.reserve(grouped.size());
  s_->types.reserve(grouped.size());
  for (const M& rec : grouped) {
    s_->ids.push_back(IdOf(rec));
    const Value* type = s_->ids.back().Find("suppliertype");
    const std::string* text = type ? type->AsString() : nullptr;
    s_->types.push_back(text ? std::string_view(*text) : std::string_view());
  }
  s_->pairs = IndexPairs(pairs);
}

CombinationFold::CombinationFold(const GroupedTexts& grouped, const PairLists& pairs)
    : s_(std::make_unique<State>()) {
  s_->n = grouped.size();
  // Only a pointer is kept, and types points into the same object, so grouped must outlive the
  // fold and stay unchanged.
  s_->compact = &grouped;
  s_->types.reserve(grouped.size());
  const std::size_t type = grouped.FieldIndex("suppliertype");
  for (std::size_t i = 0; i < grouped.size(); ++i) {
    const std::string* text = grouped.Text(i, type);
    s_->types.push_back(text ? std::string_view(*text) : std::string_view());
  }
  s_->pairs = IndexPairs(pairs);
}

CombinationFold::~CombinationFold() = default;

bool CombinationFold::OnlyTexts(const std::vector<std::string>& fields) const {
  if (s_->compact) return s_->compact->OnlyTexts(fields);
  for (const M& id : s_->ids) {
    for (const std::string& f : fields) {
      const Value* v = id.Find(f);
      // A null counts as nothing, as it does in GroupedTexts::OnlyTexts.
      if (v && !v->IsNil() && !v->AsString()) return false;
    }
  }
  return true;
}

std::vector<CombinationRows> CombinationFold::Rows(std::string_view rowCode,
                                                   const std::vector<std::vector<std::string>>& combinations,
                                                   const CombinationSharing* sharing) {
  // Works in four steps: drop the records that fail the row code's own conditions, number the
  // texts and counted values not known yet, lay the values side by side, then assign rows and
  // count for each combination. Calls on one fold must not overlap, because the second step adds
  // to its shared maps.
  State& s = *s_;
  const std::size_t n = s.n;
  std::vector<GridPlan> plans;
  plans.reserve(combinations.size());
  for (const std::vector<std::string>& viewCodes : combinations) plans.push_back(PlanCombination(rowCode, viewCodes));

  // The records of this row code: with a shared grouping, those passing its
  // own conditions (their fields hold texts or nothing).
  std::vector<char> kept(n, 1);
  if (sharing) {
    auto own = sharing->own.find(rowCode);
    if (own != sharing->own.end()) {
      for (const CombinationSharing::Condition& c : own->second) {
        const std::size_t j = s.Place(c.field);
        for (std::size_t i = 0; i < n; ++i) {
          const std::string* t = s.TextAt(i, c.field, j);
          // A missing field is not listed, so it fails an $in and passes an $ne, as in the
          // database: suppliername not NULL drops the text NULL but keeps a record without a name.
          const bool listed = t && std::find(c.texts.begin(), c.texts.end(), *t) != c.texts.end();
          if (listed != c.in) kept[i] = 0;
        }
      }
    }
  }

  // What the plans need and the fold does not hold yet, worked out on
  // threads: per row key field each record's text as a number, per column
  // values key each record's counted value as a number.
  std::vector<std::function<void()>> tasks;
  for (const GridPlan& plan : plans) {
    for (const GridColumn& c : plan.columns) {
      // The entries are made here, before any task runs, so the threads find a map that no longer
      // changes and fill one entry each. The pointer to an entry survives later insertions, since
      // unordered_map does not move its elements.
      auto [it, fresh] = s.values.try_emplace(ColumnValuesKey(c, plan.rowCode));
      if (!fresh) continue;
      const PairIndex* list = nullptr;
      if (c.pairs != PairList::None) {
        auto p = s.pairs.find(static_cast<int>(c.pairs));
        if (p != s.pairs.end()) list = &p->second;
      }
      tasks.push_back([&s, out = &it->second, list, c, code = plan.rowCode] {
        std::unordered_map<std::string, std::int32_t> numbers;
        out->numbers.reserve(s.n);
        // The places of the fields a column value may read.
        std::vector<std::pair<std::string, std::size_t>> places;
        if (s.compact) {
          // ColumnValueBy may ask for these two besides the counted fields; a name missing from
          // places would read as an empty text.
          for (const char* f : {"systemexternalyn", "supplierid"}) places.emplace_back(f, s.Place(f));
          for (const std::string& f : c.counted) places.emplace_back(f, s.Place(f));
        }
        std::string scratch;  // the text of a value other than a text, as M::GetString gives it
        for (std::size_t i = 0; i < s.n; ++i) {
          // The result may point into scratch and then holds only until the next value that is not
          // a text. ColumnValueBy copies or compares each text before it asks for another, so one
          // buffer is enough.
          auto text = [&](std::string_view f) -> std::string_view {
            for (const auto& [name, j] : places) {
              if (name != f) continue;
              if (const std::string* t = s.compact->Text(i, j)) return *t;
              if (const Value* o = s.compact->Other(i, j)) {
                scratch = toolkit::IsNilOrEmpty(*o) ? std::string() : toolkit::ToString(*o);
                return scratch;
              }
              return {};
            }
            return {};
          };
          std::optional<std::string> v =
              s.compact ? ColumnValueBy(c, code, text, list) : ColumnValue(c, code, s.ids[i], list);
          if (!v) {
            out->numbers.push_back(-1);
            continue;
          }
          // A value seen before keeps its number. The numbers run from 0 to distinct - 1, which
          // lets the counting below use them as indexes.
          out->numbers.push_back(
              numbers.try_emplace(std::move(*v), static_cast<std::int32_t>(numbers.size())).first->second);
        }
        out->distinct = numbers.size();
      });
    }
    for (const std::string& f : plan.rowFields) {
      if (!RowKeyField(f)) continue;
      auto [it, fresh] = s.texts.try_emplace(f);
      if (!fresh) continue;
      tasks.push_back([&s, out = &it->second, f] {
        std::unordered_map<std::string_view, std::uint32_t> numbers;
        out->numbers.reserve(s.n);
        const std::size_t j = s.Place(f);
        for (std::size_t i = 0; i < s.n; ++i) {
          const std::string* t = s.TextAt(i, f, j);
          const std::string_view text = t ? std::string_view(*t) : std::string_view();
          if (text.find(kKeyEnd) != std::string_view::npos) out->mark = true;
          out->numbers.push_back(numbers.try_emplace(text, static_cast<std::uint32_t>(numbers.size())).first->second);
        }
        out->distinct = numbers.size();
      });
    }
  }
  RunAll(tasks.size(), [&](std::size_t k) { tasks[k](); });

  const std::vector<std::string>& codes = ColumnCodes();
  // The counted values of every plan's columns, side by side per record:
  // the counts read each record's values at once from one place (column by
  // column, each read would fall on a cache line of its own).
  // Per plan and code, the place of the values its counts read (a code's
  // last column in the plan gives its counts); kNoSlot: none.
  constexpr std::size_t kNoSlot = ~std::size_t(0);
  std::vector<std::string> valueKeys;
  std::vector<std::vector<std::size_t>> slotsOf(plans.size(), std::vector<std::size_t>(codes.size(), kNoSlot));
  // The columns depend on the row code and not on the views, so the combinations find the same
  // keys and valueKeys does not grow with their number.
  for (std::size_t k = 0; k < plans.size(); ++k) {
    for (const GridColumn& c : plans[k].columns) {
      const auto code = std::find(codes.begin(), codes.end(), c.code);
      if (code == codes.end()) continue;
      const std::string key = ColumnValuesKey(c, plans[k].rowCode);
      auto at = std::find(valueKeys.begin(), valueKeys.end(), key);
      if (at == valueKeys.end()) at = valueKeys.insert(valueKeys.end(), key);
      slotsOf[k][static_cast<std::size_t>(code - codes.begin())] = static_cast<std::size_t>(at - valueKeys.begin());
    }
  }
  const std::size_t width = valueKeys.size();
  std::vector<std::int32_t> sideBySide(n * width);
  {
    std::vector<const std::vector<std::int32_t>*> columns;
    for (const std::string& key : valueKeys) columns.push_back(&s.values.at(key).numbers);
    constexpr std::size_t kBlock = 4096;
    // A block covers 4096 records, so 10000 records make 3 blocks. It writes its own stretch of
    // sideBySide and nothing else, so no lock is needed.
    RunAll((n + kBlock - 1) / kBlock, [&](std::size_t b) {
      const std::size_t from = b * kBlock, to = std::min(n, from + kBlock);
      for (std::size_t v = 0; v < width; ++v) {
        const std::int32_t* column = columns[v]->data();
        for (std::size_t i = from; i < to; ++i) sideBySide[i * width + v] = column[i];
      }
    });
  }

  std::vector<CombinationRows> out(combinations.size());
  // A combination writes to out[k] alone and reads the shared maps, which no longer change at this
  // point.
  RunAll(combinations.size(), [&](std::size_t k) {
    const GridPlan& plan = plans[k];
    CombinationRows& res = out[k];
    // Rows: the first record of a key whose supplier type passes; only such
    // records count. Equal lists of text numbers are equal row keys, unless
    // a text holds the key's end mark (then the key texts are compared).
    std::vector<const State::Texts*> keyTexts;
    bool byNumbers = true;
    for (const std::string& f : plan.rowFields) {
      if (!RowKeyField(f)) continue;
      keyTexts.push_back(&s.texts.at(f));
      byNumbers = byNumbers && !keyTexts.back()->mark;
    }
    std::vector<std::int32_t> recordRow(n, -1);
    std::vector<std::uint32_t> passing;
    passing.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (kept[i] && IsValid(s.types[i], plan.suppType)) passing.push_back(static_cast<std::uint32_t>(i));
    }
    // Where the key's text numbers fit one 64-bit word together (as digits
    // of their fields' counts), each passing record's key is that word,
    // numbered once; else the fields are paired one by one.
    std::uint64_t keyRange = 1;
    // A single field needs no combining, as its numbers already serve as keys. For two fields with
    // 3 and 4 distinct texts the word is a + 3 * b, below 12. If the product of the counts
    // overflows 64 bits, the fields are paired below instead.
    bool oneWord = keyTexts.size() > 1;
    for (const State::Texts* t : keyTexts)
      oneWord = oneWord && !__builtin_mul_overflow(keyRange, std::max<std::uint64_t>(t->distinct, 1), &keyRange);
    if (byNumbers && oneWord) {
      std::vector<std::uint64_t> word(passing.size(), 0);
      std::uint64_t digit = 1;
      for (const State::Texts* t : keyTexts) {
        const std::vector<std::uint32_t>& texts = t->numbers;
        for (std::size_t p = 0; p < passing.size(); ++p) word[p] += texts[passing[p]] * digit;
        digit *= std::max<std::uint64_t>(t->distinct, 1);
      }
      // A word is below keyRange, which fits 64 bits, so it cannot be ~0, the one key KeyNumbers
      // does not take.
      KeyNumbers rowOf(passing.size());
      for (std::size_t p = 0; p < passing.size(); ++p) {
        const std::uint32_t row = rowOf.Of(word[p]);
        // KeyNumbers hands out its numbers in order, so a number equal to the rows found so far
        // means a new row, with this record as its first.
        if (row == res.first.size()) res.first.push_back(passing[p]);
        recordRow[passing[p]] = static_cast<std::int32_t>(row);
      }
    } else if (byNumbers) {
      // Each passing record's key as one number below n, field by field.
      std::vector<std::uint32_t> key(n, 0);
      for (std::size_t j = 0; j < keyTexts.size(); ++j) {
        const std::vector<std::uint32_t>& texts = keyTexts[j]->numbers;
        if (j == 0) {
          for (std::uint32_t i : passing) key[i] = texts[i];
          continue;
        }
        // Joins the key so far with the next field's number. The new numbers are below
        // passing.size() and so below n, which keeps the index into rowOfKey in range.
        KeyNumbers pairs(passing.size());
        for (std::uint32_t i : passing) key[i] = pairs.Of(key[i], texts[i]);
      }
      std::vector<std::int32_t> rowOfKey(n, -1);
      for (std::uint32_t i : passing) {
        std::int32_t& row = rowOfKey[key[i]];
        if (row < 0) {
          row = static_cast<std::int32_t>(res.first.size());
          res.first.push_back(i);
        }
        recordRow[i] = row;
      }
    } else {
      std::unordered_map<std::string, std::int32_t> rowOf;
      for (std::uint32_t i : passing) {
        // Here the full RowKey text decides, as in the live grid: with an end mark inside a value,
        // different lists of texts could give one key.
        auto [it, fresh] = rowOf.try_emplace(RowKey(s.IdAt(i), plan.rowFields), static_cast<std::int32_t>(res.first.size()));
        if (fresh) res.first.push_back(i);
        recordRow[i] = it->second;
      }
    }
    const std::size_t rows = res.first.size();
    // The passing records row by row, in their order.
    std::vector<std::uint32_t> start(rows + 1, 0), byRow(passing.size());
    // A counting sort: records 0, 1, 2 in rows 0, 1, 0 give start 0, 2, 3 and byRow 0, 2, 1.
    for (std::uint32_t i : passing) ++start[static_cast<std::size_t>(recordRow[i]) + 1];
    for (std::size_t r = 0; r < rows; ++r) start[r + 1] += start[r];
    {
      // The write positions are a copy because start is still needed below for the borders of the
      // rows.
      std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
      for (std::uint32_t i : passing) byRow[at[static_cast<std::size_t>(recordRow[i])]++] = i;
    }
    // Distinct values per row and column: a value counts in a row when the
    // row last seen with it is another.
    res.counts.assign(codes.size(), {});
    struct Counted {
      std::size_t slot;      // in a record's values side by side
      std::size_t lastFrom;  // its values' entries in lastRow
      std::vector<std::int64_t>* perRow;
    };
    std::vector<Counted> counted;
    std::size_t lastRows = 0;
    for (std::size_t code = 0; code < codes.size(); ++code) {
      const std::size_t slot = slotsOf[k][code];
      if (slot == kNoSlot) continue;
      // counts goes by the code's place in ColumnCodes and then by row; a code without a column
      // keeps an empty list.
      res.counts[code].assign(rows, 0);
      // Each column gets a stretch of lastRow as long as its number of distinct values: columns
      // with 3 and 5 values start at 0 and 3.
      counted.push_back({slot, lastRows, &res.counts[code]});
      lastRows += s.values.at(valueKeys[slot]).distinct;
    }
    std::vector<std::int32_t> lastRow(lastRows, -1);
    constexpr std::size_t kAhead = 8;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::int32_t row = static_cast<std::int32_t>(r);
      for (std::uint32_t x = start[r]; x < start[r + 1]; ++x) {
        // The records of a row lie scattered over sideBySide, so the values of the record eight
        // places ahead are requested early. The bound keeps the index inside byRow.
        if (x + kAhead < byRow.size()) __builtin_prefetch(sideBySide.data() + std::size_t(byRow[x + kAhead]) * width);
        const std::int32_t* values = sideBySide.data() + std::size_t(byRow[x]) * width;
        for (const Counted& c : counted) {
          const std::int32_t v = values[c.slot];
          if (v < 0) continue;
          std::int32_t& last = lastRow[c.lastFrom + static_cast<std::size_t>(v)];
          // The value was already counted in this row. This holds because byRow finishes one row
          // before the next: value 4 twice in row 0 and once in row 1 counts 1 in each, whereas
          // with mixed rows it could count twice in one.
          if (last == row) continue;
          last = row;
          ++(*c.perRow)[r];
        }
      }
    }
    M fields = M::Make();
    // The fields are those of the views and the row code as CodeFields lists them, so TEAM brings
    // no servicefte here. inRow tells which of them are row fields of the plan.
    for (const std::string& c : combinations[k]) SelectField(c, fields);
    SelectField(rowCode, fields);
    for (const auto& [f, one] : fields.entries()) {
      res.fields.push_back(f);
      res.inRow.push_back(Has(plan.rowFields, f));
    }
  });
  return out;
}

std::vector<CombinationRows> CombinationRowsOf(std::string_view rowCode,
                                               const std::vector<std::vector<std::string>>& combinations,
                                               const std::vector<M>& grouped, const PairLists& pairs) {
  // The fold lives for this one call, so nothing is reused between row codes. Without a sharing no
  // own conditions are tested, so grouped must already be the records of this row code.
  return CombinationFold(grouped, pairs).Rows(rowCode, combinations);
}

}  // namespace edition::analysis
