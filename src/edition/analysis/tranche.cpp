/*
 * Builds the match conditions, aggregation pipelines, workbook cells and export texts for the
 * stored service records, and holds the tables that tie a dataset code to its collection, keys and
 * titles. Conditions are gathered as separate maps and joined by AllOf; a match map then goes
 * through OnePassCounts, whose single result row is read back by OnePassMatches and
 * OnePassCountInfo. Those functions agree only through the slot names made from positions in
 * CountColumns. Cells and texts are derived from each value's stored type, with a fallback where
 * the type doesn't fit. The tables are function-local statics built on first use, so references
 * and pointers to them stay valid.
 */
#include "edition/analysis/tranche.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "edition/analysis/detailgrid.h"
#include "edition/analysis/frame.h"
#include "edition/models/models.h"
#include "holdra/filter.h"
#include "toolkit/memceiling.h"

namespace edition::analysis::tranche {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

const std::vector<Value>& PlaceholderCountries() {
  static const std::vector<Value> v = {Value("Dummy Country"),
                                       Value("Dummy Country created by Tarvo"),
                                       Value("Dummy Country Offshore")};
  return v;
}

// Kept as three maps so that a caller can append further conditions before AllOf joins them.
// LookupMatch states the same rule as one map, so a change to either has to be made in both. In
// MongoDB "$nin" also passes records that lack the field, so a record without a supplying country
// is kept.
std::vector<M> ActiveOutsidePlaceholders() {
  const Value nin(M{{"$nin", Value(List(PlaceholderCountries()))}});
  return {M{{"active", Value("Y")}}, M{{"receivercountry", nin}}, M{{"suppliercountry", nin}}};
}

// MongoDB refuses "$and" with an empty array, so no conditions become the empty map, which matches
// every record. Joining under "$and" rather than merging the maps keeps two conditions on the same
// field apart, where setting the second would replace the first.
M AllOf(const std::vector<M>& conds) {
  if (conds.empty()) return M::Make();
  if (conds.size() == 1) return conds.front();
  List l = List::Make();
  for (const M& c : conds) l.push_back(Value(c));
  return M{{"$and", Value(l)}};
}

// An empty list gives {"$in": []}, which matches no record. AddListConditions therefore tests for
// an empty list before calling this, so that an unused selection does not filter everything out.
Value InList(const std::vector<Value>& list) { return Value(M{{"$in", Value(List(list))}}); }

// Exactly one condition is added whether or not the text parses. A caller that ignores the result
// still gets an empty answer for a bad id, not an unfiltered one.
bool IdCondition(const std::string& id, std::vector<M>& conds) {
  toolkit::ObjectId oid;
  if (!toolkit::ObjectId::FromHex(id, oid)) {
    conds.push_back(MatchNothing());
    return false;
  }
  conds.push_back(M{{"_id", Value(oid)}});
  return true;
}

// Quoting comes before the pattern is built, so a dot in "a.b" stands for a dot only and "axb"
// does not match; the "i" option makes the match case-blind.
M DescriptionContains(const std::string& text) {
  return M{{"servicedescription", Value(toolkit::Regex{holdra::QuoteRegexMeta(text), "i"})}};
}

// One map can carry all three conditions because their keys differ; pipelines take it directly as
// their "$match" stage.
M LookupMatch() {
  const Value nin(M{{"$nin", Value(List(PlaceholderCountries()))}});
  return M{{"active", Value("Y")}, {"receivercountry", nin}, {"suppliercountry", nin}};
}

// The match runs first so that inactive and placeholder records never reach the grouping. Each row
// holds its value under "_id", which is why the sort names "_id" and not the field. Records
// without the field share one row with a null "_id".
List DistinctValuesPipeline(std::string_view field) {
  return List{Value(Stage("$match", Value(LookupMatch()))),
              Value(Stage("$group", Value(M{{"_id", Value("$" + std::string(field))}}))),
              Value(Stage("$sort", Value(M{{"_id", Value(1)}})))};
}

// The compound "_id" makes the pair the grouping key: one name stored under two ids gives two
// rows. There is no sort stage, so the order of the rows is not fixed.
List FunctionPairsPipeline() {
  return List{Value(Stage("$match", Value(LookupMatch()))),
              Value(Stage("$group", Value(M{{"_id", Value(M{{"productfunctionid", Value("$productfunctionid")},
                                                            {"productfunction", Value("$productfunction")}})}})))};
}

// Nothing is grouped here, so a country comes back once for each of its records. The projection
// does not exclude "_id", so MongoDB returns that beside the country.
List ReceivingCountriesPipeline() {
  return List{Value(Stage("$match", Value(LookupMatch()))),
              Value(Stage("$sort", Value(M{{"receivercountry", Value(1)}}))),
              Value(Stage("$project", Value(M{{"receivercountry", Value(1)}})))};
}

namespace {

// DatasetOf keeps pointers to this and the following key lists, so they have to be returned by
// reference to statics. MongoDB field names are case-sensitive, hence the capitals must stay as
// written.
const std::vector<std::string>& SystemsKeys() {
  static const std::vector<std::string> k = {
      "Biz_Strategy_Owner_Id", "Contract_Ext_Ind", "Contract_Available", "It_Business", "Sla_Id",
      "System_Id", "System_Desc", "Biz_Bau_Mgmt_Owner_Id", "Biz_Bau_Mgmt_Owner_Name",
      "Vendor_Id", "Pss_Head_Name", "Contract_Id", "System_Name", "Biz_Strategy_Owner_Name",
      "Vendor_Name", "Hub_Location", "Comments", "Itam_Euc"};
  return k;
}
const std::vector<std::string>& StaffKeys() {
  static const std::vector<std::string> k = {
      "Email", "Country_Delegate", "Product_Unit_Head", "Contract_Manager", "Staff_Name",
      "Group_Process_Owner", "Asset_Owner", "Country_Process_Owner", "Admin", "Country_CEO",
      "Product_Process_Owner", "PSS_Manager", "TPS_Critical_Person", "Bank_Id", "Staff_Title",
      "Cost_Centre", "Function_Head"};
  return k;
}
const std::vector<std::string>& MppKeys() {
  static const std::vector<std::string> k = {
      "Process_Name", "Global_Process_Owner", "Receiving_Country", "PSG_Id", "Entity_Id",
      "Category", "Review_Ind", "Country_Id", "Legal_Entity_Name", "Sub_Group_Id",
      "Parent_Process_Name", "Region_Name", "Sub_Group_Name"};
  return k;
}
// These names carry no "#". CefStored turns three of them into their stored form, so a new name
// that is stored differently also needs an entry in CefRenames.
const std::vector<std::string>& CefKeys() {
  static const std::vector<std::string> k = {
      "subgroupid", "subgroupname", "groupid", "groupname", "categoryid", "categoryname",
      "countryname", "isactive", "criticalind", "lastcefassmtdate", "ceoid", "ceo", "ceoemail",
      "delegateid", "delegate", "delegate_email", "function_head_id", "function_head",
      "function_head_email", "regionname", "firmspecificestimatedmarketforretailfunctions",
      "firmspecificestimatedmarketfornonretailfunctions", "firmspecificassets",
      "firmspecificliabilities", "firmspecificcommittedfacilitiesvalue",
      "firmspecifictradevolume", "firmspecifictradevalue",
      "firmspecificnotionaloutstandinginbookinglocation",
      "natureoffunctionimpactofcustomeraccounts",
      "natureoffunctionimpactofcustomerscounterparties",
      "natureoffunctionsupplysidealternativeproviders", "isfunctionmandatedascritical",
      "receiverlegalentity"};
  return k;
}
const std::vector<std::string>& FteKeys() {
  static const std::vector<std::string> k = {"teamfunctionname", "teamlocationbuilding",
                                             "buildingname", "address", "country",
                                             "legalentity", "fte"};
  return k;
}

// The views point into the strings of v, which must outlive them and stay unchanged.
std::vector<std::string_view> Views(const std::vector<std::string>& v) {
  return {v.begin(), v.end()};
}

}  // namespace

// The set merges the two column lists, dropping duplicates and sorting the names. The strings have
// to stay in the static "owned", because the second static holds only views of them; "_id" and
// "productfunctionid" are added whatever the column lists contain.
const std::vector<std::string_view>& RawFields() {
  static const std::vector<std::string> owned = [] {
    std::set<std::string> s(ServiceExtractColumns().begin(), ServiceExtractColumns().end());
    for (const std::string& c : ServiceRecordColumns()) s.insert(c);
    s.insert("_id");
    s.insert("productfunctionid");
    return std::vector<std::string>(s.begin(), s.end());
  }();
  static const std::vector<std::string_view> v = Views(owned);
  return v;
}

// Because "doesnotcontain" maps to NotEqual, the text "a.b" becomes {"$ne": "a.b"}: a value that
// merely contains it still passes.
const GridTable& TrancheGridDialect() {
  static const GridTable d{"ocirtranche/getdata",
                           {{"eq", GridTest::Equal},
                            {"neq", GridTest::NotEqual},
                            {"doesnotcontain", GridTest::NotEqual}},
                           GridTest::Anywhere,
                           false,
                           RawFields(),
                           true};
  return d;
}

// The field is checked against the dialect before it is used, so no unknown name gets into a sort.
// "-servicefte" gives {"servicefte": -1, "_id": 1}, the requested field ahead of the tie-breaker.
Value GridSortStage(const std::string& key) {
  const bool desc = !key.empty() && key[0] == '-';
  const std::string field = desc ? key.substr(1) : key;
  if (!KnownField(TrancheGridDialect(), field)) return {};
  M s{{field, Value(desc ? -1 : 1)}};
  // For the key "-_id" this Set would replace the -1 with 1 and turn the order round, so a sort by
  // "_id" goes without a tie-breaker.
  if (field != "_id") s.Set("_id", Value(1));
  return Value(Stage("$sort", Value(s)));
}

// The position of an entry decides its slot name in OnePassCounts and OnePassCountInfo.
// "Servicedescription" is the one key that differs from its stored field.
const std::vector<CountColumn>& CountColumns() {
  static const std::vector<CountColumn> c = {
      {"receivercountry", "receivercountry"}, {"receiverlegalentity", "receiverlegalentity"},
      {"categoryname_", "categoryname_"},     {"subgroupid", "subgroupid"},
      {"productfunction", "productfunction"}, {"suppliercountry", "suppliercountry"},
      {"supplierlegalentity", "supplierlegalentity"}, {"suppliertype", "suppliertype"},
      {"servicerefid", "servicerefid"},       {"supplierid", "supplierid"},
      {"suppliername", "suppliername"},       {"psgid", "psgid"},
      {"processname", "processname"},         {"processownerid", "processownerid"},
      {"pfpprocessowner", "pfpprocessowner"}, {"checker", "checker"},
      {"Servicedescription", "servicedescription"}, {"teamcostcentre", "teamcostcentre"},
      {"itbusiness", "itbusiness"},           {"itameuc", "itameuc"},
      {"globalteamname", "globalteamname"},   {"doi", "doi"},
      {"contractid", "contractid"},           {"slaid", "slaid"},
      {"servicefte", "servicefte"},           {"active", "active"}};
  return c;
}

// Only position links a header to its cell, so an added, removed or moved column needs the same
// change in kColumns of TrancheCells.
const std::vector<std::string>& TrancheHeader() {
  static const std::vector<std::string> h = {
      "Receivercountry", "Receiverlegalentity", "Categoryname", "Subgroupid", "Productfunction",
      "Suppliercountry", "Supplierlegalentity", "Suppliertype", "Servicerefid", "Supplierid",
      "Suppliername", "Psgid", "Processname", "Processownerid", "Pfpprocessowner", "Checker",
      "Servicedescription", "Teamcostcentre", "Itbusiness", "Itameuc", "Globalteamname", "Doi",
      "Contractid", "Slaid", "Servicefte", "Active"};
  return h;
}

// Raises the precision until the text reads back as exactly v. For 12.5, precisions 0 and 1 read
// back as other numbers and precision 2 gives "1.25e+01". Seventeen significant digits, reached at
// precision 16, identify any finite double. NaN equals nothing and would run the loop to its end;
// FloatField lets none through to here.
std::string ShortestExponent(double v) {
  char buf[64];
  for (int p = 0; p <= 17; ++p) {
    std::snprintf(buf, sizeof buf, "%.*e", p, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  return buf;
}

namespace {

// A stored value read as the raw record's field of each kind reads it: a
// value of another kind leaves the field at its zero value.
std::string TextField(const M& doc, std::string_view key) {
  // AsString gives a pointer, so the value is held in a local until its text has been copied.
  const Value v = doc.Get(key);
  const std::string* s = v.AsString();
  return s ? *s : std::string();
}
std::int64_t WholeField(const M& doc, std::string_view key) {
  const Value v = doc.Get(key);
  std::int64_t i = 0;
  if (v.GetSigned(i)) return i;
  if (const double* d = v.AsDouble()) {
    // The conversion cuts towards zero, so 12.9 gives 12 and -12.9 gives -12. The bound lies just
    // below 2^63, about 9.22e18, beyond which converting a double to a 64-bit integer is
    // undefined; larger or non-finite values end as 0.
    if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return std::int64_t(*d);
  }
  return 0;
}
// Accepts a whole number as well as a fraction, so a stored 1 and a stored 1.0 both print as
// "1e+00". Infinity, NaN and texts become 0.
double FloatField(const M& doc, std::string_view key) {
  const Value v = doc.Get(key);
  if (const double* d = v.AsDouble()) return std::isfinite(*d) ? *d : 0;
  std::int64_t i = 0;
  if (v.GetSigned(i)) return double(i);
  return 0;
}

}  // namespace

// Walks the column table and not the document, so a missing key still fills its place and a stored
// key outside the table is left out.
std::vector<std::string> TrancheCells(const M& doc, bool textsAsStored) {
  // The 26 columns: stored key and kind ('t' text, 'n' whole number, 'f' the FTE).
  static const std::pair<std::string_view, char> kColumns[] = {
      {"receivercountry", 't'}, {"receiverlegalentity", 't'}, {"categoryname_", 't'},
      {"subgroupid", 'n'},      {"productfunction", 't'},     {"suppliercountry", 't'},
      {"supplierlegalentity", 't'}, {"suppliertype", 't'},  {"servicerefid", 'n'},
      {"supplierid", 'n'},      {"suppliername", 't'},        {"psgid", 'n'},
      {"processname", 't'},     {"processownerid", 'n'},      {"pfpprocessowner", 't'},
      {"checker", 't'},         {"servicedescription", 't'},  {"teamcostcentre", 'n'},
      {"itbusiness", 't'},      {"itameuc", 't'},             {"globalteamname", 't'},
      {"doi", 't'},             {"contractid", 't'},          {"slaid", 't'},
      {"servicefte", 'f'},      {"active", 't'}};
  std::vector<std::string> out;
  out.reserve(26);
  for (const auto& [key, kind] : kColumns) {
    // The stored type is tested for each cell. In as-stored mode a text in "supplierid" is copied,
    // while a numeric 77 in the same column still goes through WholeField.
    if (kind == 't' || (textsAsStored && doc.Get(key).AsString())) {
      out.push_back(TextField(doc, key));
    } else if (kind == 'n') {
      std::int64_t n = WholeField(doc, key);
      // Narrowing keeps the low 32 bits: 4711 is unchanged, while 2147483648 comes out as
      // -2147483648.
      if (key == "teamcostcentre") n = std::int32_t(n);  // a 32-bit field
      out.push_back(std::to_string(n));
    } else {
      out.push_back(ShortestExponent(FloatField(doc, key)));
    }
  }
  return out;
}

namespace {

// Goes through the model's field table and looks each field up by its stored name, so keys the
// model does not know are ignored. A null m gives a record with its default values.
RawOCIRTrancheModel RawRecordOf(const M* m) {
  const toolkit::RecordType& type = RawOCIRTrancheModel::RecordTypeInfo();
  RawOCIRTrancheModel rec;
  if (m) {
    for (const toolkit::FieldInfo& f : type.fields) {
      if (f.flags & toolkit::kBsonSkip) continue;
      // Dropping the result lets the loop go on to the remaining fields when one value does not
      // fit.
      if (const Value* v = m->Find(f.bson)) (void)f.set(&rec, *v);
    }
  }
  return rec;
}

}  // namespace

// An item whose AsMap is null still yields a default row, so the output has as many rows as docs.
Value RawRecordsJson(const List& docs) {
  std::vector<RawOCIRTrancheModel> rows;
  rows.reserve(docs.size());
  for (const Value& d : docs.items()) rows.push_back(RawRecordOf(d.AsMap()));
  return toolkit::ToValue(rows);
}

Value RawRecordJson(const M& doc) { return toolkit::ToValue(RawRecordOf(&doc)); }

// ---- the dataset browser ----

const std::vector<std::string>& ServiceExtractColumns() {
  // RawFields sorts its own copy, so the order here matters to users of this vector, such as the
  // default keys of the raw records. "Slaparentreference" and "Global_Process_Owner" keep their
  // capitals.
  static const std::vector<std::string> k = {
      "receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction",
      "suppliercountry", "supplierlegalentity", "suppliertype", "servicerefid", "supplierid",
      "suppliername", "teamunitheadname", "pssheadname", "mastercriticalpersonname",
      "igsunitheadname", "psgid", "processname", "parentprocessname", "processownerid",
      "pfpprocessowner", "teamsme", "pssmanagername", "mappingcriticalpersonname",
      "servicedescription", "teamcostcentre", "itbusiness", "itameuc", "globalteamname",
      "contractavailable", "contractid", "perpetualcontractresolution",
      "contractresolutioncritical", "contractresolutionlangproofed", "contractmeetspra",
      "contractdescription", "contractlibrary", "contractexpiry", "legalcontractsignatory",
      "iscontractglobal", "contractmanagername", "teamtotal", "ftepercentage", "doi",
      "slainplace", "slaid", "sladescription", "slasection", "armslengthchargingstructure",
      "slamanagername", "Slaparentreference", "backtobackslareference", "slabasisforrecharge",
      "iscrefid", "iscdescription", "suppliercount", "receivercount", "iscreceivercountries",
      "servicefte", "active", "status", "lastupdated", "pfpcritical", "cefcritical",
      "systemshublocation", "hublocationcountry", "qvtownind", "entityname", "tpsname",
      "contractidsystem", "shareindhublocation", "buildingid", "buildingname",
      "qvtownindbuilding", "entitynamebuilding", "tpsnamebuilding", "contractidbuilding",
      "sharedindbuilding", "buildingownerid", "slaocircompliant", "functionname",
      "systemexternalyn", "vendorid", "servicetype", "updateddatetime", "Global_Process_Owner"};
  return k;
}

// Always finds a dataset: a code without a row of its own gets kOther, so callers need no failure
// path but also cannot tell a mistyped code by the call itself.
const Dataset& DatasetOf(const std::string& dbType) {
  static const Dataset kTable[] = {
      {"", "RawOCIRTranche", "MasterTitle", "MasterTitle", "SelfService", true, false,
       &ServiceExtractColumns()},
      {"Systems", "SystemsDetailsReport", "MasterTitleSystems", "MasterTitleSystems",
       "SystemsDetailsReport", false, false, &SystemsKeys()},
      {"Staff", "StaffDetailsReport", "MasterTitleStaff", "MasterTitleStaff",
       "StaffDetailsReport", false, false, &StaffKeys()},
      {"MPP", "MappingProcessReport", "MasterTitleMPP", "MasterTitleMPP",
       "MappingProcessReport", false, false, &MppKeys()},
      {"CEF", "rawcefreport", "MasterTitleCEF", "MasterTitleCEF", "CEFAssessmentReport", false,
       true, &CefKeys()},
      {"dblanding", "FTEResource", "MasterTitleFTE", "MasterTitleFTE", "LandingPage", false,
       false, &FteKeys()},
  };
  // Differs from the "dblanding" row only in code and grid titles. The code "*" is never compared.
  static const Dataset kOther{"*", "FTEResource", "MasterTitle", "MasterTitleFTE", "LandingPage",
                              false, false, &FteKeys()};
  for (const Dataset& d : kTable) {
    if (d.code == dbType) return d;
  }
  return kOther;
}

const std::vector<Renamed>& CefRenames() {
  static const std::vector<Renamed> r = {
      {"natureoffunctionimpactofcustomeraccounts", "natureoffunctionimpact#ofcustomeraccounts"},
      {"natureoffunctionimpactofcustomerscounterparties",
       "natureoffunctionimpact#ofcustomerscounterparties"},
      {"natureoffunctionsupplysidealternativeproviders",
       "natureoffunctionsupplyside#alternativeproviders"}};
  return r;
}

// Only the three renamed columns change; any other text, known or not, comes back as given.
std::string CefStored(const std::string& name) {
  for (const Renamed& r : CefRenames()) {
    if (r.name == name) return std::string(r.stored);
  }
  return name;
}

// Callers must use the returned map, since a nil argument is replaced by a new one they do not
// hold. Keys are the plain names and values the stored ones, so
// "natureoffunctionimpactofcustomeraccounts" reads "$natureoffunctionimpact#ofcustomeraccounts"
// and no "#" shows in the result.
M CEFProject(M m) {
  if (m.IsNil()) m = M::Make();
  for (const std::string& k : CefKeys()) m.Set(k, Value("$" + CefStored(k)));
  return m;
}

// Collecting into a set makes the result sorted and free of duplicates. For CEF both spellings of
// the renamed columns are included, the plain ones through the default keys.
std::vector<std::string> KnownFields(const Dataset& d,
                                     const std::vector<std::string>& titleFields) {
  std::set<std::string> s(d.defaultKeys->begin(), d.defaultKeys->end());
  if (d.collection == "RawOCIRTranche") {
    for (std::string_view f : RawFields()) s.insert(std::string(f));
  }
  if (d.cef) {
    for (const Renamed& r : CefRenames()) s.insert(std::string(r.stored));
  }
  s.insert("_id");
  for (const std::string& f : titleFields) {
    // MongoDB reads a leading "$" as an operator, and BSON ends a key at its first NUL byte, so
    // such titles are not taken as field names: "$where" is left out, "a$b" is kept.
    if (!f.empty() && f[0] != '$' && f.find('\0') == std::string::npos) s.insert(f);
  }
  return {s.begin(), s.end()};
}

// The field views point into known, so that vector has to outlive the table; passing the result of
// KnownFields directly would leave them dangling.
GridTable BrowserDialect(std::string_view route, const std::vector<std::string>& known) {
  GridTable t{route, PatternOperators(), GridTest::Anywhere, false, Views(known), false};
  t.anyCaseFields = true;  // Systems, Staff and Mapping process keep capitals
  return t;
}

namespace {

std::string SixDecimals(double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", d);
  return buf;
}

}  // namespace

// Whole numbers are tried before fractions so that 7 prints as "7" and not "7.000000". Only
// numeric zeros are blanked: a stored text "0" stays "0".
std::string OneAtATimeText(const Value& v) {
  if (const std::string* s = v.AsString()) return *s;
  std::int64_t i = 0;
  if (v.GetSigned(i)) return i == 0 ? "" : std::to_string(i);
  if (const double* d = v.AsDouble()) {
    if (*d == 0 || !std::isfinite(*d)) return "";
    return SixDecimals(*d);
  }
  return "";
}

// All number kinds are brought into one double, so they share the zero test and the format; whole
// numbers are exact up to 2^53. Texts and dates return early and skip that test.
std::string BatchText(const Value& v) {
  if (const std::string* s = v.AsString()) return *s;
  double d = 0;
  std::int64_t i = 0;
  if (v.GetSigned(i)) {
    d = double(i);
  } else if (const double* p = v.AsDouble()) {
    d = *p;
  } else if (const std::uint64_t* u = v.AsUInt64()) {
    d = double(*u);
  } else if (const toolkit::Time* t = v.AsTime()) {
    return t->RFC3339();
  } else {
    return "";
  }
  if (d == 0 || !std::isfinite(d)) return "";
  return SixDecimals(d);
}

namespace {
// Slots run from "c0" in the order of CountColumns. Writer and reader both take the names from
// here, so they cannot drift apart.
std::string CountSlot(std::size_t i) { return "c" + std::to_string(i); }
}  // namespace

namespace {

// A grid body of every receiving and supplying country, by receiving country.
toolkit::Value GridAsk(toolkit::List types, int take) {
  using toolkit::Value;
  // The empty country lists stand for no restriction, as AddListConditions skips an empty list.
  return Value(toolkit::M{
      {"Receivercountry", Value(toolkit::List::Make())},
      {"Suppliercountry", Value(toolkit::List::Make())},
      {"Suppliertype", Value(types)},
      {"Take", Value(take)},
      {"Skip", Value(0)},
      {"Sort", Value(toolkit::List{Value(toolkit::M{{"field", Value("receivercountry")}, {"dir", Value("asc")}})})}});
}

}  // namespace

toolkit::Value RawGridOpeningAsk() { return GridAsk(toolkit::List::Make(), 15); }

toolkit::Value DashboardCountAsk(std::string_view supplierType) {
  return GridAsk(toolkit::List{toolkit::Value(std::string(supplierType))}, 1);
}

// A null "_id" puts all matched records into one group, hence one row. With receiving countries
// "UK", "UK" and none stored, n is 3, c0 collects {"UK", null} and its size is 2. Sizes need the
// finished sets, so they are taken in a stage after the grouping.
toolkit::List OnePassCounts(const toolkit::M& match) {
  using toolkit::M;
  using toolkit::Value;
  M group{{"_id", Value()}, {"n", Value(M{{"$sum", Value(1)}})}};
  M sizes{{"_id", Value(0)}, {"n", Value(1)}};
  const auto& cols = CountColumns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const Value field("$" + std::string(cols[i].field));
    // "$addToSet" skips a missing field; "$ifNull" turns it into null first, so that it counts as
    // a value.
    group.Set(CountSlot(i),
              Value(M{{"$addToSet", Value(M{{"$ifNull", Value(toolkit::List{field, Value()})}})}}));
    sizes.Set(CountSlot(i), Value(M{{"$size", Value("$" + CountSlot(i))}}));
  }
  return toolkit::List{Value(Stage("$match", Value(match))), Value(Stage("$group", Value(group))),
                       Value(Stage("$project", Value(sizes)))};
}

// The refusal is recognised by its wording inside a longer message, so a layer that rewrites the
// text instead of wrapping it would hide the refusal.
bool RefusedForMemory(const toolkit::Error& e) {
  return e && e.Text().find(toolkit::kOverCeilingText) != std::string::npos;
}

// Changes the caller's ri in place: Data filled before the refusal is cleared, and members not set
// here keep their values.
Value OverCeilingAnswer(ResultInfo& ri) {
  ri.IsError = true;
  ri.Message = std::string(toolkit::kOverCeilingText);
  ri.Data = Value();
  return Value(ri);
}

std::int64_t OnePassMatches(const toolkit::M& row) { return row.GetInt("n"); }

// Sets every answer key, even for an empty row, so readers need not test for a missing one. Slot
// c16, for example, goes out as "Servicedescription".
toolkit::M OnePassCountInfo(const toolkit::M& row) {
  toolkit::M info = toolkit::M::Make();
  const auto& cols = CountColumns();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    info.Set(std::string(cols[i].key), toolkit::Value(row.GetInt(CountSlot(i))));
  }
  return info;
}

}  // namespace edition::analysis::tranche
