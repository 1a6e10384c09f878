/*
 * Turns a grid request into a plan for a grouped query, turns the grouped records into one page of
 * rows with distinct counts per column, and supplies the field lists for the details behind a
 * count. Tables keyed by short codes say which fields make up a row and which make up a column's
 * counted combination. PlanCopiedGrid puts both kinds into the group id, and CopiedGridAnswer
 * reads them back from each record's "_id", so both steps must use the same plan. Row keys are
 * built as text by Pairs and later cut apart again, so the two formats have to change together.
 */
#include "edition/analysis/copiedgrid.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "edition/analysis/filter.h"
#include "edition/helper/partskey.h"

namespace edition::analysis {


using toolkit::M;
using toolkit::Value;
using Names = std::vector<std::string>;

namespace {

std::string Lower(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // can hold.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<Value> Texts(const std::vector<std::string>& l) {
  std::vector<Value> out;
  for (const std::string& s : l) out.emplace_back(s);
  return out;
}

// field, "$$$", value, "@@~@@" for each field (the FTE left out).
std::string Pairs(const M& id, const Names& fields) {
  std::string out;
  for (const std::string& f : fields) {
    // The FTE is an amount to add up, not part of a row's identity; kept in the key, records
    // differing only in FTE would become separate rows.
    if (f == "servicefte") continue;
    out += f;
    out += kKeySep;
    out += id.GetString(f);
    out += kKeyEnd;
  }
  return out;
}

bool OneOf(std::string_view s, std::initializer_list<std::string_view> l) {
  return std::find(l.begin(), l.end(), s) != l.end();
}

// Whether a grouped record counts in a column (its supplier type st).
bool Counts(const std::string& code, const std::string& st, const M& id,
            const std::vector<Value>& requestTypes) {
  // Each code up to FMI decides on its own and returns. MSA and SLA only rule out records without
  // their id and then fall through to the general supplier type check, as do L1, L2, L3, DC and
  // BDG.
  if (code == "TPV") return st == "FMI_TPS";
  if (code == "TEAM") return OneOf(st, {"IGS", "Teams"});
  if (code == "IS") return st == "Systems" && id.GetString("systemexternalyn") != "Y";
  if (code == "ES") return st == "Systems" && id.GetString("systemexternalyn") == "Y";
  // A missing contract is recognised by the text "NULL". The id holds contractid because the CTR
  // column's own fields put it there, and the same goes for iscrefid under MSA and slaid under
  // SLA.
  if (code == "CTR") return OneOf(st, {"FMI_TPS", "Systems"}) && id.GetString("contractid") != "NULL";
  if (code == "FMI") return OneOf(st, {"FMI", "FMI_TPS", "FMI_System"});
  if (code == "MSA" && id.GetString("iscrefid") == "NULL") return false;
  if (code == "SLA" && id.GetString("slaid") == "NULL") return false;
  return IsValid(st, requestTypes);
}

}  // namespace

// The table is built on the first call and kept for the life of the program, so the returned
// pointer stays valid. It is null for an unknown code, which callers must check.
const CopiedRowCode* CopiedRowCodeOf(std::string_view code) {
  // The export's table, except that the copy's TEAM rows also carry the
  // supplier type and the FTE.
  static const std::map<std::string, CopiedRowCode, std::less<>> t = [] {
    std::map<std::string, CopiedRowCode, std::less<>> m;
    for (const std::string& c : ColumnCodes()) {
      // The entry is used unchecked, so every code in ColumnCodes must also have an export row
      // entry.
      const ExportRowCode* e = ExportRowCodeOf(c);
      m[c] = CopiedRowCode{e->fields, e->suppTypes, e->flags};
    }
    // Replaces the whole field list but keeps the supplier types copied above. Having servicefte
    // here brings it into the group id, from which CopiedGridAnswer adds it up.
    m["TEAM"].fields = {"functionname", "suppliername", "teamcostcentre", "suppliertype", "servicefte"};
    return m;
  }();
  auto it = t.find(code);
  return it == t.end() ? nullptr : &it->second;
}

// The fields whose distinct combinations a column counts. An unknown code gets an empty list,
// which makes CopiedGridAnswer count nothing and show 0 in that column.
const std::vector<std::string>& CopiedColumnFields(std::string_view code) {
  static const std::map<std::string, Names, std::less<>> t = {
      {"L1", {"parentprocessname"}},
      {"L2", {"parentprocessname", "processname"}},
      {"L3", {"parentprocessname", "processname", "servicedescription"}},
      {"IS", {"supplierid", "systemshublocation"}},
      {"ES", {"supplierid", "systemshublocation"}},
      {"TPV", {"supplierid"}},
      {"TEAM", {"supplierid"}},
      {"MSA", {"iscrefid", "iscdescription"}},
      {"CTR", {"contractid", "contractdescription"}},
      {"DC", {"systemshublocation", "hublocationcountry"}},
      {"BDG", {"buildingid", "buildingname"}},
      {"SLA", {"slaid", "sladescription"}},
      {"FMI", {"suppliername", "FMI_Access_Type", "Global_Process_Owner"}},
  };
  static const Names none;
  auto it = t.find(code);
  return it == t.end() ? none : it->second;
}

std::vector<std::string> CopiedListedFields(std::string_view code) {
  Names out;
  if (const CopiedRowCode* c = CopiedRowCodeOf(code)) {
    for (const std::string& f : c->fields) {
      // These two are the additions made for TEAM in CopiedRowCodeOf: needed for grouping, but not
      // listed.
      if (code == "TEAM" && (f == "suppliertype" || f == "servicefte")) continue;
      out.push_back(f);
    }
  }
  return out;
}

std::vector<std::string> CopiedCodeFields(std::string_view code) {
  // View codes are looked up first, so a code that is both a view and a column takes its view
  // fields.
  if (std::find(ViewCodes().begin(), ViewCodes().end(), code) != ViewCodes().end()) {
    return CodeFields(code);
  }
  Names out;
  if (const CopiedRowCode* c = CopiedRowCodeOf(code)) {
    for (const std::string& f : c->fields) {
      if (f != "servicefte") out.push_back(f);
    }
  }
  return out;
}

// Adds to the caller's map and returns that same map, so calls can be chained; entries for other
// fields stay.
M& CopiedSelectField(std::string_view code, M& set) {
  for (const std::string& f : CopiedCodeFields(code)) set.Set(f, Value(std::int64_t{1}));
  return set;
}

bool IsCopiedGridName(std::string_view name) { return IsServiceField(name) || IsColumnCode(name); }

// Only the first sort entry counts; an empty list gives the default sort without a failure.
CopiedSort FirstSort(const std::vector<M>& sort) {
  CopiedSort s;
  if (sort.empty()) return s;
  const Value f = sort.front().Get("field"), d = sort.front().Get("dir");
  const std::string* fs = f.AsString();
  const std::string* ds = d.AsString();
  // Null or missing is accepted as not given, while a number or another type is a failure.
  if ((!f.IsNil() && !fs) || (!d.IsNil() && !ds)) {
    s.failure = "Sort: field and dir must be texts";
    return s;
  }
  s.field = fs ? Lower(*fs) : "";
  // A missing or empty direction sorts upwards like "asc"; any other text sorts downwards.
  s.dir = (!ds || ds->empty() || *ds == "asc") ? 1 : -1;
  return s;
}

// On a failure the plan comes back partly filled, so callers must look at failure before using
// anything else in it.
CopiedGridPlan PlanCopiedGrid(const FilterDetailAnalysis& r) {
  CopiedGridPlan p;
  p.rowCode = r.Firstfilter;
  p.requestTypes = r.Suppliertype;
  p.match = M{{"active", Value("Y")}};
  for (const ListTerm& t : Terms(r)) {
    // An empty list means no restriction, not a match on nothing. The supplier types wait until
    // the row code has added its own below.
    if (t.field == "suppliertype" || t.list->empty()) continue;
    p.match.Set(std::string(t.field), InCondition(*t.list));
  }
  const GridConditionResult g = ApplyGridFilter(r.Filter, GridDialect::Exact, p.match);
  if (!g.failure.empty()) {
    p.failure = g.failure;
    return p;
  }
  p.matchesNothing = g.matchesNothing;

  // Always part of the id, whatever the row and columns are, because Counts judges each record by
  // its supplier type.
  p.groupId = M{{"suppliertype", Value("$suppliertype")}};
  // Keeps rowFields and the group id in step: a row field missing from the id could not be read
  // back when the row keys are built.
  auto row = [&p](const std::string& f) {
    p.rowFields.push_back(f);
    p.groupId.Set(f, Value("$" + f));
  };
  for (const Value& v : r.Defaultfilter) {
    const std::string* s = v.AsString();
    // Values that are no text, and names without view fields, are passed over here, unlike in
    // Secondfilter, where a value that is no text fails the plan.
    if (const Names* fields = s ? ViewRowFields(*s) : nullptr) {
      for (const std::string& f : *fields) row(f);
    }
  }
  // Copies, since the row code's values are added to what the request asks for; the request's own
  // types in the plan stay as sent.
  std::vector<Value> types = r.Suppliertype, systemxy = r.Systemexternalyn;
  if (const CopiedRowCode* c = CopiedRowCodeOf(r.Firstfilter)) {
    for (const std::string& f : c->fields) row(f);
    for (const Value& t : Texts(c->suppTypes)) types.push_back(t);
    for (const Value& t : Texts(c->systemxy)) systemxy.push_back(t);
  }
  for (const Value& v : r.Secondfilter) {
    const std::string* code = v.AsString();
    if (!code) {
      p.failure = "Secondfilter holds a value that is not a text";
      return p;
    }
    p.columns.push_back({*code, CopiedColumnFields(*code)});
    // Column fields go into the id but not into rowFields, so they split the grouped records
    // without splitting the rows shown.
    for (const std::string& f : p.columns.back().fields) p.groupId.Set(f, Value("$" + f));
    // Counts looks for "Y" in the id; without this field no record would count under ES.
    if (*code == "ES") p.groupId.Set("systemexternalyn", Value("$systemexternalyn"));
  }
  if (!types.empty()) p.match.Set("suppliertype", InCondition(types));
  if (!systemxy.empty()) p.match.Set("systemexternalyn", InCondition(systemxy));

  const CopiedSort s = FirstSort(r.Sort);
  if (!s.failure.empty()) {
    p.failure = s.failure;
    return p;
  }
  const std::string field = s.field.empty() ? "receivercountry" : s.field;
  // After grouping, the fields live under "_id", hence the prefix. A name that is no service field
  // leaves the plan without a sort.
  if (IsServiceField(field)) p.sort = M{{"_id." + field, Value(std::int64_t{s.dir})}};
  return p;
}

std::pair<std::size_t, std::size_t> CopiedPageRange(std::size_t n, std::int64_t skip,
                                                    std::int64_t take) {
  // Negative values become 0. Unsigned arithmetic keeps s + t from overflowing, since two 64-bit
  // signed maxima still fit.
  const auto s = static_cast<std::uint64_t>(std::max<std::int64_t>(skip, 0));
  const auto t = static_cast<std::uint64_t>(std::max<std::int64_t>(take, 0));
  // A start at or past the end gives all rows. With 25 rows, skip 20 and take 10 give {20, 25},
  // while skip 30 gives {0, 25}; no rows give {0, 0}.
  if (s >= n) return {0, n};
  return {s, static_cast<std::size_t>(std::min<std::uint64_t>(s + t, n))};
}

M CopiedGridAnswer(const std::vector<M>& grouped, const CopiedGridPlan& plan, std::int64_t skip,
                   std::int64_t take) {
  std::unordered_set<std::string> all, check;
  // The set only tells whether a key is new; this list keeps the order of first appearance, so the
  // query's sort survives into the page.
  std::vector<std::string> order;
  std::unordered_map<std::string, std::int64_t> cells;
  std::unordered_map<std::string, double> fte;
  const bool team = plan.rowCode == "TEAM";
  for (const M& rec : grouped) {
    const M id = rec.Get("_id").ToMap();
    const std::string st = id.GetString("suppliertype");
    // Records with equal row fields share a key, however their column fields differ. Without row
    // fields each key is empty and all records fall into one row.
    const std::string key = Pairs(id, plan.rowFields);
    // Added ahead of the column loop, so a record that no column counts still adds its FTE.
    if (team) fte[key] += id.GetFloat64("servicefte");
    for (const CopiedColumn& c : plan.columns) {
      if (c.fields.empty() || !Counts(c.code, st, id, plan.requestTypes)) continue;
      // A combination counts once per row and column (IS and ES name the
      // same fields: a system counts in each column it belongs to).
      if (check.insert(edition::PartsKey({c.code, key, Pairs(id, c.fields)})).second) {
        // Two records of one row with the same supplierid, split only by another column's field,
        // leave TPV at 1: the second insert finds the combination already there.
        ++cells[c.code + "&&&" + key];
      }
    }
    // Outside the column loop, so a row is listed even when none of its columns counts anything.
    if (all.insert(key).second) order.push_back(key);
  }

  // Paging comes after all records are counted, so the cells are complete and Count covers the
  // rows of every page.
  const auto [from, to] = CopiedPageRange(order.size(), skip, take);
  toolkit::List records = toolkit::List::Make();
  for (std::size_t i = from; i < to; ++i) {
    const std::string& key = order[i];
    M row = M::Make();
    std::size_t at = 0;
    // Undoes Pairs: "functionname$$$HR@@~@@" becomes the field functionname with the value HR, one
    // piece per turn.
    while (at < key.size()) {
      std::size_t end = key.find(kKeyEnd, at);
      if (end == std::string::npos) end = key.size();
      const std::string_view piece(key.data() + at, end - at);
      const std::size_t sep = piece.find(kKeySep);
      if (sep != std::string_view::npos) {
        const std::string_view rest = piece.substr(sep + kKeySep.size());
        row.Set(std::string(piece.substr(0, sep)), Value(std::string(rest.substr(0, rest.find(kKeySep)))));
      }
      at = end + kKeyEnd.size();
    }
    // Set separately because Pairs left the FTE out of the key.
    if (team) row.Set("fte", Value(fte[key]));
    for (const CopiedColumn& c : plan.columns) {
      // The lookup key must have exactly the form used when counting, or each cell would read 0. A
      // column that counted nothing in this row gets an explicit 0 rather than a missing field.
      auto it = cells.find(c.code + "&&&" + key);
      row.Set(c.code, Value(it == cells.end() ? std::int64_t{0} : it->second));
    }
    records.push_back(Value(row));
  }
  return M{{"Count", Value(static_cast<std::int64_t>(order.size()))}, {"Records", Value(records)}};
}

CopiedDetailPlan CopiedDetailPlanOf(std::string_view countField) {
  // Used by several table entries and by the fallback for an unknown code, so a change here
  // reaches all of them.
  static const Names kAll = {"iscrefid", "contractid", "slaid"};
  // Shared by ES and IS, which therefore carry the same fields and differ in the "eq" or "ne"
  // beside "Systems" and in the list that follows.
  static const Names kSystems = {"supplierid",         "systemshublocation", "suppliercountry",
                                 "supplierlegalentity", "suppliername",      "itbusiness",
                                 "servicedescription", "itameuc",            "pssheadname"};
  // The values are positional, so their order must follow the members of CopiedDetailPlan; several
  // neighbours are lists of texts, and swapping two of those would still compile.
  static const std::map<std::string, CopiedDetailPlan, std::less<>> t = {
      {"DC",
       {{"systemshublocation", "hublocationcountry", "qvtownind", "shareindhublocation",
         "entityname", "tpsname"},
        {}, "", {}, {}, {}}},
      {"ES", {kSystems, {}, "eq", {"Systems"}, {"contractid", "slaid"}, {}}},
      {"IS", {kSystems, {}, "ne", {"Systems"}, {"slaid"}, {}}},
      {"L1", {{"parentprocessname"}, {}, "", {}, kAll, {}}},
      {"L2", {{"parentprocessname", "processname"}, {}, "", {}, kAll, {}}},
      {"L3", {{"parentprocessname", "processname", "servicedescription"}, {}, "", {}, kAll, {}}},
      {"BDG",
       {{"buildingid", "buildingname", "suppliercountry", "qvtownindbuilding", "sharedindbuilding",
         "entitynamebuilding", "tpsnamebuilding", "contractidbuilding"},
        {}, "", {}, {}, {}}},
      {"CTR",
       {{"contractid", "contractdescription", "legalcontractsignatory", "contractavailable",
         "iscontractglobal", "contractlibrary", "contractmanagername",
         "perpetualcontractresolution", "contractexpiry", "contractresolutioncritical",
         "contractmeetspra", "contractresolutionlangproofed"},
        {"contractid"}, "", {}, {}, {}}},
      {"FMI", {{"suppliername", "FMI_Access_Type", "Global_Process_Owner"}, {}, "", {}, {}, {}}},
      {"MSA",
       {{"iscrefid", "iscdescription"}, {"iscrefid"}, "", {}, {"slaid"},
        {"suppliercount", "receivercount"}}},
      {"SLA",
       {{"slaid", "sladescription", "Slaparentreference", "slamanagername", "slaocircompliant",
         "armslengthchargingstructure", "slabasisforrecharge"},
        {"slaid"}, "", {}, {"iscrefid"}, {}}},
      {"TPV",
       {{"suppliername", "vendorid", "servicetype", "contractmanagername"}, {}, "", {"FMI_TPS"},
        {"contractid"}, {}}},
      {"TEAM",
       {{"suppliercountry", "supplierlegalentity", "functionname", "suppliername",
         "teamunitheadname", "buildingname", "teamcostcentre"},
        {}, "", {"IGS", "Teams"}, {"iscrefid", "slaid"}, {"servicefte"}}},
  };
  auto it = t.find(countField);
  if (it != t.end()) return it->second;
  return CopiedDetailPlan{{}, {}, "", {}, kAll, {}};
}

bool CopiedDetailKeySkipped(std::string_view key) {
  // Besides the fixed names, a key with a "|" anywhere or a leading "$" is skipped, so "a|b" and
  // "$x" go while "suppliername" stays. The empty test must come before front(), which is
  // undefined on an empty view; an empty key is not skipped.
  return OneOf(key, {"cef", "fte", "index", "suppliercount", "receivercount", "teamcostcentre",
                     "servicefte"}) ||
         key.find('|') != std::string_view::npos || (!key.empty() && key.front() == '$');
}

}  // namespace edition::analysis
