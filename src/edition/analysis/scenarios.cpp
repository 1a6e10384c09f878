/*
 * Selects supplier rows for the scenarios and shapes them into workbook lines. ScopeFilters and
 * ScopeMatch walk the same terms, one giving query filters and the other a match document. The
 * kinds tables map a flag to its filters and fields. For the workbook, SheetSplitter offers each
 * row to the sheets in turn: SheetTakesRow decides by supplier type, SheetRowKey finds repeats and
 * SheetCells writes the line. The splitter remembers the keys it has seen, so one object has to
 * serve all rows of a workbook.
 */
#include "edition/analysis/scenarios.h"

#include "edition/helper/partskey.h"

namespace edition::analysis {

using holdra::Filter;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

const std::vector<std::string_view> kPlaceholderCountries = {
    "Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore"};

namespace {

std::vector<Value> Placeholders() {
  std::vector<Value> v;
  for (std::string_view c : kPlaceholderCountries) v.emplace_back(std::string(c));
  return v;
}

// The pointer leads into the caller's ScenarioScope, so a term must not outlive it. countrySide
// marks the two country fields, which shut out the placeholder countries when no country is asked
// for.
struct Term {
  const std::vector<Value>* list;
  const char* field;
  bool countrySide;
};

// A field added here reaches the filters and the match alike, and the order here is the order of
// the filters.
std::vector<Term> Terms(const ScenarioScope& s, bool withCritical) {
  std::vector<Term> t = {{&s.receiverCountry, "receivercountry", true},
                         {&s.supplierCountry, "suppliercountry", true},
                         {&s.receiverLegalEntity, "receiverlegalentity", false},
                         {&s.supplierLegalEntity, "supplierlegalentity", false},
                         {&s.business, "categoryname_", false},
                         {&s.product, "productfunction", false}};
  if (withCritical) t.push_back({&s.critical, "cefcritical", false});
  return t;
}

Filter Eq(std::string field, Value v) { return Filter{std::move(field), "$eq", std::move(v)}; }
Filter Ne(std::string field, Value v) { return Filter{std::move(field), "$ne", std::move(v)}; }

}  // namespace

// An empty scope gives two filters, the placeholder exclusions on receivercountry and
// suppliercountry; a business list adds a third on categoryname_. An empty list on a field other
// than the countries means no restriction.
std::vector<Filter> ScopeFilters(const ScenarioScope& s, bool withCritical) {
  std::vector<Filter> out;
  for (const Term& t : Terms(s, withCritical)) {
    if (!t.list->empty()) {
      // A named country list takes the place of the exclusion, so a placeholder country asked for
      // by name is let through.
      out.push_back(holdra::In(t.field, *t.list));
    } else if (t.countrySide) {
      out.push_back(holdra::Nin(t.field, Placeholders()));
    }
  }
  return out;
}

// Makes the same choices as ScopeFilters, written as operators: a receiverCountry of "INDIA" alone
// gives "$in" ["INDIA"] on receivercountry and "$nin" with the three placeholders on
// suppliercountry.
M ScopeMatch(const ScenarioScope& s, bool withCritical) {
  M m = M::Make();
  for (const Term& t : Terms(s, withCritical)) {
    if (!t.list->empty()) {
      m.Set(t.field, Value(M{{"$in", Value(List(*t.list))}}));
    } else if (t.countrySide) {
      m.Set(t.field, Value(M{{"$nin", Value(List(Placeholders()))}}));
    }
  }
  return m;
}

// ---- the dependency grid ----

namespace {
// Each entry holds a flag, the filters that narrow the rows and a list of field names. The
// third-party type goes into the "contract" and "tpv" filters and nowhere else. The entry with the
// empty flag must stay last, since ScenarioKindFor falls back on the last one.
std::vector<ScenarioKind> MakeKinds(const std::string& tps) {
  {
    const std::vector<std::string> internal = {"suppliercountry", "supplierlegalentity",
                                               "suppliername",    "itbusiness",
                                               "checker",         "servicedescription",
                                               "slaid",           "itameuc"};
    // Copied before contractid is added, so the internal list stays without it.
    std::vector<std::string> external = internal;
    external.push_back("contractid");
    return std::vector<ScenarioKind>{
        {"sla",
         {},
         {"slaid", "sladescription", "Slaparentreference", "slamanagername", "slaocircompliant",
          "armslengthchargingstructure", "slabasisforrecharge", "iscrefid"}},
        {"contract",
         {holdra::In("suppliertype", tps, "Systems")},
         {"contractid", "contractdescription", "supplierlegalentity", "legalcontractsignatory",
          "contractavailable", "iscontractglobal", "contractlibrary",
          "perpetualcontractresolution", "contractexpiry", "contractresolutioncritical", "checker",
          "contractmeetspra", "contractresolutionlangproofed"}},
        {"msa", {}, {"iscrefid", "iscdescription", "suppliercount", "receivercount", "slaid"}},
        {"level1", {}, {"parentprocessname", "contractid", "iscrefid", "slaid"}},
        {"level2", {}, {"parentprocessname", "processname", "contractid", "iscrefid", "slaid"}},
        {"level3",
         {},
         {"parentprocessname", "processname", "servicedescription", "contractid", "iscrefid",
          "slaid"}},
        {"teams",
         {holdra::In("suppliertype", "IGS", "Teams")},
         {"suppliercountry", "supplierlegalentity", "functionname", "suppliername", "checker",
          "servicefte", "buildingname", "teamcostcentre", "iscrefid", "slaid"}},
        {"tpv",
         {Eq("suppliertype", Value(tps))},
         {"supplierlegalentity", "vendorid", "servicetype", "checker", "contractid"}},
        {"internal",
         {holdra::And(Eq("suppliertype", Value("Systems")), Ne("systemexternalyn", Value("Y")))},
         internal},
        {"external",
         {holdra::And(Eq("suppliertype", Value("Systems")), Eq("systemexternalyn", Value("Y")))},
         external},
        {"data",
         {},
         {"hublocationcountry", "systemshublocation", "qvtownindbuilding", "sharedindbuilding",
          "entitynamebuilding"}},
        {"",
         {},
         {"buildingname", "buildingid", "hublocationcountry", "qvtownindbuilding",
          "sharedindbuilding", "buildingownerid", "contractid"}},
    };
  }
}
}  // namespace

const std::vector<ScenarioKind>& ScenarioKinds() { return ScenarioKinds(kDefaultThirdPartyType); }

const std::vector<ScenarioKind>& ScenarioKinds(std::string_view tpsType) {
  // Both lists are built on the first call and live until the program ends, so the references
  // handed out stay valid.
  static const std::vector<ScenarioKind> live = MakeKinds(std::string(kDefaultThirdPartyType));
  static const std::vector<ScenarioKind> plain = MakeKinds("TPS");
  // "TPS" gets its own list; any other type gets the one built for kDefaultThirdPartyType, not one
  // built for the type passed.
  return tpsType == "TPS" ? plain : live;
}

const ScenarioKind& ScenarioKindFor(std::string_view flag) {
  return ScenarioKindFor(flag, kDefaultThirdPartyType);
}

const ScenarioKind& ScenarioKindFor(std::string_view flag, std::string_view tpsType) {
  const auto& kinds = ScenarioKinds(tpsType);
  // Stops one short of the end, as the last entry is the fallback. The match is exact, so "SLA"
  // and "" both end there.
  for (std::size_t i = 0; i + 1 < kinds.size(); ++i) {
    if (kinds[i].flag == flag) return kinds[i];
  }
  return kinds.back();
}

// ---- the workbook ----

const std::vector<ScenarioSheet>& ScenarioSheets() {
  using T = SheetTakes;
  // A sheet's position here is its index in the splitter's seen keys and in the result of Add.
  // Each entry gives the name, the rows taken, the columns as heading and fields, and the extra
  // key fields. "checker" is an extra key without a column, so rows that differ in it alone give
  // separate lines that look the same.
  static const std::vector<ScenarioSheet> sheets = {
      {"SLAs",
       T::Every,
       {{"SLA ID", {"slaid"}},
        {"SLA Description", {"sladescription"}},
        {"SLA Parent Reference", {"Slaparentreference"}},
        {"Manager Name", {"slamanagername"}},
        {"SLA Compliant", {"slaocircompliant"}},
        {"Arm Length Charging Structure", {"armslengthchargingstructure"}},
        {"SLA Basis for Recharge", {"slabasisforrecharge"}},
        {"MSA", {"iscrefid"}}},
       {}},
      {"Contract",
       T::ContractTypes,
       {{"Contract ID", {"contractid"}},
        {"Supplier Legal Entity", {"supplierlegalentity"}},
        {"Contract Description", {"contractdescription"}},
        {"Legal Contract Signatory", {"legalcontractsignatory"}},
        {"Contract Available", {"contractavailable"}},
        {"Global Contract", {"iscontractglobal"}},
        {"Contract Library", {"contractlibrary"}},
        {"Perpeptual Contract", {"perpetualcontractresolution"}},
        {"Contract Expirty", {"contractexpiry"}},
        {"Contract Resolution Critical", {"contractresolutioncritical"}},
        {"Contract Meet PRA", {"contractmeetspra"}},
        {"Cotract Resolution lang Profed", {"contractresolutionlangproofed"}}},
       {"checker"}},
      {"MSAs",
       T::Every,
       {{"MSAs ID", {"iscrefid"}},
        {"MSAs Description", {"iscdescription"}},
        {"Supplier Count", {"suppliercount"}},
        {"Receiver Count", {"receivercount"}},
        {"SLAs", {"slaid"}}},
       {}},
      {"Level 1",
       T::Every,
       {{"Level 1 Processes", {"parentprocessname"}},
        {"Contracts", {"contractid"}},
        {"SLAs", {"slaid"}},
        {"MSAs", {"iscrefid"}}},
       {}},
      {"Level 2",
       T::Every,
       {{"Level 1 Processes", {"parentprocessname"}},
        {"Level 2 Processes", {"processname"}},
        {"Contracts", {"contractid"}},
        {"SLAs", {"slaid"}},
        {"MSAs", {"iscrefid"}}},
       {}},
      {"Level 3",
       T::Every,
       {{"Level 1 Processes", {"parentprocessname"}},
        {"Level 2 Processes", {"processname"}},
        {"Level 3 Processes", {"servicedescription"}},
        {"Contracts", {"contractid"}},
        {"SLAs", {"slaid"}},
        {"MSAs", {"iscrefid"}}},
       {}},
      {"Teams (IGS and Teams)",
       T::TeamTypes,
       {{"Supplier", {"suppliercountry"}},
        {"Function Name", {"functionname"}},
        {"Team Name", {"suppliername"}},
        {"Total FTE", {"servicefte"}},
        {"Building Name", {"buildingname"}},
        {"Cost Center", {"teamcostcentre"}},
        {"SLAs", {"slaid"}},
        {"MSAs", {"iscrefid"}}},
       {"checker"}},
      {"Third Party Vendors",
       T::ThirdParty,
       {{"External Vendor ID", {"vendorid"}},
        {"Supplier Legal Entity", {"supplierlegalentity"}},
        {"Service Type", {"servicetype"}},
        {"Contracts", {"contractid"}}},
       {"checker"}},
      {"Internal Systems",
       T::InternalSystems,
       {{"Vendor Name", {"suppliercountry", "supplierlegalentity"}},
        {"System Name", {"suppliername"}},
        {"IT Product or Business Service", {"itbusiness"}},
        {"System Description", {"servicedescription"}},
        {"ITAM/EUC", {"itameuc"}},
        {"SLAs", {"slaid"}}},
       {}},
      {"External Systems",
       T::ExternalSystems,
       {{"Vendor Name", {"suppliercountry", "supplierlegalentity"}},
        {"System Name", {"suppliername"}},
        {"IT Product or Business Service", {"itbusiness"}},
        {"System Description", {"servicedescription"}},
        {"ITAM/EUC", {"itameuc"}},
        {"Contracts", {"contractid"}},
        {"SLAs", {"slaid"}}},
       {"checker"}},
      {"Data Centers",
       T::Every,
       {{"Location Country", {"hublocationcountry"}},
        {"Hub Location", {"systemshublocation"}},
        {"QVT Owned", {"qvtownindbuilding"}},
        {"Share with Another Party", {"sharedindbuilding"}},
        {"Data Centres", {"entitynamebuilding"}}},
       {}},
      {"Buildings",
       T::Every,
       {{"Building ID", {"buildingid"}},
        {"Building Name", {"buildingname"}},
        {"Building Country", {"hublocationcountry"}},
        {"QVT Owned", {"qvtownindbuilding"}},
        {"Share with Another Party", {"sharedindbuilding"}},
        {"Building Owner", {"buildingownerid"}},
        {"Contracts", {"contractid"}}},
       {}},
  };
  return sheets;
}

bool SheetTakesRow(const ScenarioSheet& sheet, const M& doc) {
  return SheetTakesRow(sheet, doc, kDefaultThirdPartyType);
}

// One row can go to several sheets: a "Systems" row flagged "Y" is taken by the seven Every
// sheets, by Contract and by External Systems, nine in all. The type must match tps exactly as
// passed.
bool SheetTakesRow(const ScenarioSheet& sheet, const M& doc, std::string_view tps) {
  const std::string type = doc.GetString("suppliertype");
  switch (sheet.takes) {
    case SheetTakes::Every:
      return true;
    case SheetTakes::ContractTypes:
      return type == tps || type == "Systems";
    case SheetTakes::TeamTypes:
      return type == "IGS" || type == "Teams";
    case SheetTakes::ThirdParty:
      return type == tps;
    case SheetTakes::InternalSystems:
      // Anything but "Y" counts as internal, "N" and "NULL" alike, so no system falls between this
      // sheet and the external one.
      return type == "Systems" && doc.GetString("systemexternalyn") != "Y";
    case SheetTakes::ExternalSystems:
      return type == "Systems" && doc.GetString("systemexternalyn") == "Y";
  }
  return false;
}

namespace {
// Each key field's text in order: the columns' fields, then the extra keys.
template <class Each>
void ForEachKeyText(const ScenarioSheet& sheet, const M& doc, Each each) {
  for (const SheetColumn& c : sheet.columns) {
    for (std::string_view f : c.fields) each(doc.GetString(f));
  }
  for (std::string_view f : sheet.extraKeys) each(doc.GetString(f));
}
}  // namespace

// Takes the fields before SheetCells joins them: "A - B" with "C" and "A" with "B - C" make the
// same Vendor Name cell, yet are handed to the key as different parts.
std::string SheetRowKey(const ScenarioSheet& sheet, const M& doc) {
  std::string key;
  ForEachKeyText(sheet, doc, [&key](const std::string& t) { edition::AppendKeyPart(key, t); });
  return key;
}

// Gives one cell per column and leaves the extra keys out. The separator is written even next to
// an empty field: "INDIA" with an empty legal entity gives "INDIA - ".
std::vector<std::string> SheetCells(const ScenarioSheet& sheet, const M& doc) {
  std::vector<std::string> cells;
  cells.reserve(sheet.columns.size());
  for (const SheetColumn& c : sheet.columns) {
    std::string cell;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      if (i > 0) cell += " - ";
      cell += doc.GetString(c.fields[i]);
    }
    cells.push_back(std::move(cell));
  }
  return cells;
}

SheetSplitter::SheetSplitter() : SheetSplitter(kDefaultThirdPartyType) {}
// Keeps the seen keys per sheet, as a row may repeat a line on one sheet and be new on another.
SheetSplitter::SheetSplitter(std::string_view tpsType)
    : seen_(ScenarioSheets().size()), tps_(tpsType) {}

// The result has one entry per sheet, empty where the row adds no line; a line itself is never
// empty, as every sheet has columns. Two "Systems" rows that differ only in contractid give one
// line on SLAs and two on Contract.
std::vector<std::vector<std::string>> SheetSplitter::Add(const M& doc) {
  const auto& sheets = ScenarioSheets();
  std::vector<std::vector<std::string>> out(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Must come before the key is recorded. The supplier type is in no sheet's key, so a refused
    // row could otherwise mark a key as seen and suppress a later row that belongs on the sheet.
    if (!SheetTakesRow(sheets[i], doc, tps_)) continue;
    const std::string key = SheetRowKey(sheets[i], doc);
    if (!seen_[i].insert(key).second) continue;
    out[i] = SheetCells(sheets[i], doc);
  }
  return out;
}

}  // namespace edition::analysis
