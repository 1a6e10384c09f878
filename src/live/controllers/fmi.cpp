/*
 * Serves the FMI page: filter lists, distinct-FMI counts, single figures, the CMG country list, an
 * inventory grid with its export, and two maps. A route that takes the page's selection opens the
 * request through base, decodes the payload into a FilterDefaultFmi and calls ReadCMG before it
 * builds a condition, so that a refused payload or a failed country read stops it there.
 * GetFilterDefault then turns the selection into the match of an aggregation pipeline, whose rows
 * become the answer. The route object carries the result envelope, and fmi::Refuse puts a failure
 * in it in place of partial data. Requests share base, while each selection lives in its route's
 * local variables.
 */
#include "live/controllers/fmi.h"
#include "edition/analysis/filter.h"

#include <algorithm>
#include <cmath>
#include <chrono>
#include <iostream>
#include <set>
#include <unordered_set>

#include "config/config.h"
#include "edition/analysis/lookup.h"
#include "edition/base/folders.h"
#include "edition/engines/tempfiles.h"
#include "edition/helper/sort.h"
#include "edition/routes/access.h"
#include "edition/routes/pages.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "live/controllers/fmi_parts.h"
#include "live/helper/places.h"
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

// ---- shared pieces ----

namespace fmi {

// Data is cleared together with setting the flag, so rows placed in the envelope earlier are not
// sent beside a failure. Total stays as it was.
void Fail(edition::ResultInfo& ri, std::string message) {
  ri.IsError = true;
  ri.Message = std::move(message);
  ri.Data = Value();
}

// Ends a route early: the caller returns this value at once, so no later line can turn the failure
// back into a success.
Value Refuse(edition::RouteScope& route, std::string message) {
  Fail(route.Result(), std::move(message));
  return route.Answer();
}

// On success the caller gets the data itself, not the envelope, although ri holds it too. With
// clean false, a failure already noted in ri stays there while the data is still returned.
Value Bare(edition::ResultInfo& ri, const edition::analysis::Rows& read, bool clean, Value data) {
  // A read that gave no cursor or failed part-way answers the envelope with
  // its failure in place of figures made from part of the rows.
  if (!read) {
    Fail(ri, read.Failure(true));
    return Value(ri);
  }
  if (clean) {
    ri.IsError = false;
    ri.Message = "Get Data Success";
  }
  ri.Data = data;
  return data;
}

// Reads the payload into f and checks its lists, going on after a failure so that the remaining
// lists are checked too. The routes here do not test the returned flag; what stops them is
// f.Refused, which ReadCMG looks at.
bool Decode(wendle::WebContext& k, FilterDefaultFmi& f, edition::ResultInfo& ri) {
  bool clean = true;
  if (toolkit::Error e = k.GetPayload(f)) {
    Fail(ri, e.Text());
    clean = false;
  }
  // List elements are scalars: an object or a list is a decode error of
  // that list, which then selects nothing of its own.
  struct L {
    // Points into f, so clearing through it empties the request's own list.
    std::vector<Value>* list;
    const char* name;
  };
  for (L l : {L{&f.Receivercountry, "Receivercountry"}, L{&f.Receiverlegalenitity, "Receiverlegalenitity"},
              L{&f.Suppliercountry, "Suppliercountry"}, L{&f.Supplierlegalentity, "Supplierlegalentity"},
              L{&f.Business, "Business"}, L{&f.Productfunction, "Productfunction"}, L{&f.Cef, "Cef"},
              L{&f.Vendorname, "Vendorname"}, L{&f.Fmicountryname, "Fmicountryname"},
              L{&f.Fmicategory, "Fmicategory"}, L{&f.Suppliername, "Suppliername"}}) {
    // One nested element is enough to drop the whole list: ["Y", {"x": 1}] loses its "Y" as well.
    const bool nested = std::any_of(l.list->begin(), l.list->end(),
                                    [](const Value& v) { return v.AsMap() || v.AsList(); });
    if (!nested) continue;
    // An operator document refuses the whole request, where another nested value merely empties
    // its list. The first such list gives the reason. This test has to come before the clear
    // below, which removes the element it looks for.
    if (f.Refused.empty() && a::HasOperatorElement(*l.list)) {
      f.Refused = std::string("Payload Decode Error: ") + l.name + " holds an operator document";
    }
    l.list->clear();
    // When several lists fail, the message of the last one stands in the envelope.
    Fail(ri, std::string("Payload Decode Error: ") + l.name + " holds an object or a list");
    clean = false;
  }
  return clean;
}

// Keys are compared by exact spelling, and the stored case is uneven: FMi_Country_name beside
// FMI_CATEGORY_NAME. The vector is built on the first call and then handed out by reference.
const std::vector<std::string_view>& FilterFMIFields() {
  static const std::vector<std::string_view> f = {
      "_id", "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "supplierid", "subgroupid", "region", "categoryname_", "productfunction", "suppliername",
      "functionname", "parentprocessname", "FMi_Country_name", "FMI_CATEGORY_NAME",
      "FMI_Access_Type", "functiontype", "cefcritical", "class1", "class2", "vendorname", "fte",
      "FMI_Transaction_Amount", "FMI_Transaction_Volume"};
  return f;
}

// Limits what the inventory grid and its export can sort on, and is given to their filter dialect.
// A new grid column has to be added here, or SortStage passes over it.
const std::vector<std::string_view>& InventoryFMIFields() {
  static const std::vector<std::string_view> f = {
      "_id", "receivercountry", "receiverlegalentity", "categoryname_", "productfunction",
      "cefcritical", "suppliercountry", "supplierlegalentity", "class1", "class2", "vendorname",
      "FMi_Country_name", "FMI_CATEGORY_NAME", "suppliername"};
  return f;
}

// Serves the grid conditions of GetFilterDefaultAnd. It holds classification, which the other two
// lists lack.
const std::vector<std::string_view>& SummaryFMIFields() {
  static const std::vector<std::string_view> f = {
      "_id", "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "categoryname_", "productfunction", "cefcritical", "suppliertype", "subgroupid",
      "functionname", "parentprocessname", "processname", "servicedescription", "pfpcritical",
      "slaid", "slainplace", "slaocircompliant", "suppliername", "functiontype",
      "FMI_CATEGORY_NAME", "FMi_Country_name", "supplierid", "FMI_Access_Type", "fte", "count",
      "classification", "vendorname", "barriertype"};
  return f;
}

bool Listed(const std::vector<std::string_view>& fields, std::string_view field) {
  return std::find(fields.begin(), fields.end(), field) != fields.end();
}

// Gives nil for a missing or unlisted field, and the caller then supplies its own order. With the
// inventory fields, "vendorname" and -1 give {"$sort": {"vendorname": -1}}, while "fte" gives nil
// because that list does not hold it.
Value SortStage(const std::string& field, std::int64_t dir,
                const std::vector<std::string_view>& seen) {
  if (field.empty() || !Listed(seen, field)) return {};
  return Value(M{{"$sort", Value(M{{field, Value(dir)}})}});
}

// $match needs a document, so a nil map is replaced by an empty one, which lets every row through.
M Match(M m) { return M{{"$match", Value(m.IsNil() ? M::Make() : m)}}; }


// Fills in the owner, connection, file name and path, then queues the job. The caller has to set
// the collection, pipeline, header and columns beforehand. The reply is a document of its own,
// with Success and error as opposite flags.
Value StartExport(const edition::BaseController& base, wendle::WebContext& k, eng::ExportJob job) {
  const std::string folder = eng::ExportFolder(base.Profile(), base.Path, "databrowser");
  (void)eng::EnsureFolder(folder);
  // Expired files are removed first, so they are already gone when the refusal test is given the
  // folder.
  eng::RemoveExpiredIn(folder);
  job.owner = eng::ExportOwner(k);
  if (const std::string no = edition::FileRefusal(base.Profile().Name, job.owner, folder); !no.empty())
    return Value(M{{"Success", Value(false)}, {"msg", Value(no)}, {"error", Value(true)}});
  job.conn = base.Ctx.Connection;
  job.fileName = eng::ExportFileName("FMIExports_", ".xlsx", std::chrono::system_clock::now());
  // Plain concatenation: the folder text has to end in its own separator.
  job.fullPath = folder + job.fileName;
  // Copied out because job is moved into the queue before the answer is built.
  const std::string name = job.fileName;
  if (toolkit::Error e = eng::SharedExportRunner().Queue(std::move(job))) {
    return Value(M{{"Success", Value(false)}, {"msg", Value(e.Text())}, {"error", Value(true)}});
  }
  return Value(M{{"Success", Value(true)},
                 {"msg", Value(name)},
                 {"error", Value(false)},
                 {"path", Value(folder)}});
}

}  // namespace fmi

namespace {

using edition::BaseController;

// The eleven lists, the key each constrains and its CMG switch.
struct FmiListKey {
  // A pointer to a member rather than to a list, so one constant table serves all requests:
  // f.*(l.list) picks the list of the request at hand.
  std::vector<Value> FilterDefaultFmi::*list;
  const char* key;
  // Null where the key has no CMG switch, so it must be tested before it is applied to a filter.
  std::string FilterDefaultFmi::*cmg;
};
// GetFilterDefault and GetFilterDefaultAnd both walk this table, so a list added here constrains
// both. It also needs an entry in fmi::Decode, or its elements go unchecked. Only the three
// country keys have a switch.
const FmiListKey kListKeys[] = {
    {&FilterDefaultFmi::Receivercountry, "receivercountry", &FilterDefaultFmi::Cmgcountries1},
    {&FilterDefaultFmi::Receiverlegalenitity, "receiverlegalentity", nullptr},
    {&FilterDefaultFmi::Suppliercountry, "suppliercountry", &FilterDefaultFmi::Cmgcountries2},
    {&FilterDefaultFmi::Supplierlegalentity, "supplierlegalentity", nullptr},
    {&FilterDefaultFmi::Business, "categoryname_", nullptr},
    {&FilterDefaultFmi::Productfunction, "productfunction", nullptr},
    {&FilterDefaultFmi::Cef, "cefcritical", nullptr},
    {&FilterDefaultFmi::Vendorname, "vendorname", nullptr},
    {&FilterDefaultFmi::Fmicountryname, "FMi_Country_name", &FilterDefaultFmi::Cmgcountries3},
    {&FilterDefaultFmi::Fmicategory, "FMI_CATEGORY_NAME", nullptr},
    {&FilterDefaultFmi::Suppliername, "suppliername", nullptr},
};

// $in over an empty list matches no row at all, so a list the user left empty must not be passed
// here.
Value In(const std::vector<Value>& l) { return Value(M{{"$in", Value(List(l))}}); }

// The comparison is exact: "all" means no condition, but "All" would count as a chosen class.
bool Chosen(const std::string& cls) { return !cls.empty() && cls != "all"; }

// "internal direct" -> "Internal Direct": the first letter of each word up.
std::string TitleWords(std::string s) {
  // Digits and underscores continue a word and other characters end it: "third-party" gives
  // "Third-Party", but "third_party" gives "Third_party". Letters inside a word keep their case.
  bool start = true;
  for (char& c : s) {
    // The character functions are undefined for negative values, which a plain char can hold.
    const unsigned char u = static_cast<unsigned char>(c);
    if (start && std::isalpha(u)) c = char(std::toupper(u));
    start = !(std::isalnum(u) || c == '_');
  }
  return s;
}

Value Rows(const a::Rows& r) { return Value(r.rows); }

// The "_id" of every row as text.
List IdTexts(const a::Rows& r) {
  List out = List::Make();
  for (const Value& v : r.rows.items()) out.push_back(Value(v.ToMap().GetString("_id")));
  return out;
}

// A stored number as a double (0 for anything else); never NaN or infinite.
double Num(const Value& v) {
  // Text and other types leave d at 0. JSON has no form for NaN or infinity, hence the last test.
  // Integers beyond 2^53 can lose their last digits in the conversion.
  double d = 0;
  if (const double* p = v.AsDouble()) {
    d = *p;
  } else if (std::int64_t i = 0; v.GetSigned(i)) {
    d = double(i);
  }
  return std::isfinite(d) ? d : 0;
}

M FmiStage(std::string_view op, Value body) { return M{{std::string(op), std::move(body)}}; }

// The 20.105 grid and export dialects: the same operators but for
// "doesnotcontain" (a negated pattern in the grid, not-equal in the export).
a::GridTable InventoryDialect(bool grid) {
  std::vector<a::GridOperator> ops = a::ExactOperators();
  // The first row of a name wins: the grid reads "doesnotcontain" as a pattern.
  if (grid) ops.insert(ops.begin(), {"doesnotcontain", a::GridTest::NotAnywhere});
  return a::GridTable{grid ? "fmi/gettabularview" : "fmi/getexceldefault", ops,
                        a::GridTest::Anywhere,
                        false,
                        fmi::InventoryFMIFields()};
}

// The inventory match: the page's selection, then the grid entries (each
// replacing its key).
M InventoryMatch(const FmiController& c, const FilterDefaultFmi& f, bool grid) {
  M cond = c.GetFilterDefault(f);
  a::MergeGridConditions(f.Filter, InventoryDialect(grid), cond);
  return cond;
}

// Column titles of the export, matched to the keys below by position alone.
const std::vector<std::string> kInventoryHeader = {
    "Originating Country", "Originating Legal Entity", "Originating Bussiness", "Product", "CEF",
    "Access Country", "Access Legal Entity", "Vendor Name", "FMI Country", "FMI Category",
    "FMI Name"};
// Eleven keys in the order of the eleven titles above; the sixth, suppliercountry, stands under
// "Access Country". Insert, move or remove in both lists at once, or the titles shift against the
// values.
const std::vector<std::string> kInventoryColumns = {
    "receivercountry", "receiverlegalentity", "categoryname_", "productfunction", "cefcritical",
    "suppliercountry", "supplierlegalentity", "vendorname", "FMi_Country_name",
    "FMI_CATEGORY_NAME", "suppliername"};

// The four distinct-FMI counts: group key and answer key.
struct CountSpec {
  const char* route;
  const char* field;   // the stored field grouped
  const char* idKey;   // nullptr: "_id" is the value itself
  const char* answer;  // the answer row's key
};
// The access and receiver routes also answer under FMI_Country_name, although they group by
// suppliercountry and receivercountry; the label is then that country.
const CountSpec kCounts[] = {
    {"GetFMIPeroriginatingbusiness", "categoryname_", nullptr, "Categoryname_"},
    {"GetFMIPerFMICountry", "FMi_Country_name", "FMI_Country_name", "FMI_Country_name"},
    {"GetFMIPerAccessCountry", "suppliercountry", "suppliercountry", "FMI_Country_name"},
    {"GetFMIPerReceiverCountry", "receivercountry", "receivercountry", "FMI_Country_name"},
};

}  // namespace

// base is initialised before the body runs, which ExportFolder and the checks below depend on.
FmiController::FmiController(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {
  const std::string served = edition::AssetsFolder(base->Profile(), base->Path);
  // This only logs. Construction goes on, and exports still use the same folder.
  if (!eng::InsideFolder(ExportFolder(), served)) {
    config::StdLog("WARNING the export folder " + ExportFolder() + " lies outside the static folder " + served);
  }
}

// ---- route table helpers ----

wendle::ControllerRoute FmiController::ByField(const char* name, const char* field) {
  // The lambda captures the pointer, not the text, so field must be a string literal or otherwise
  // outlive the route. self arrives untyped and has to be an FmiController.
  return wendle::ControllerRoute{name, [field](void* self, wendle::WebContext& k) {
                                   return static_cast<FmiController*>(self)->FilterList(k, field);
                                 }};
}

wendle::ControllerRoute FmiController::ByCount(const char* name) {
  // name serves twice, as the name of the route and as the key FMICount looks up in kCounts. It
  // must therefore be one of that table's routes, since the entry found is used without a further
  // test.
  return wendle::ControllerRoute{name, [name](void* self, wendle::WebContext& k) {
                                   return static_cast<FmiController*>(self)->FMICount(k, name);
                                 }};
}

// ---- filter builders ----

std::vector<Value> FmiController::CMGCountries(std::string* failure) const {
  // Returns the names that were read, which after a failure part-way are only some of them. A
  // caller that must not act on part of the list passes failure and tests it for text; without it
  // the failure is only printed.
  std::vector<Value> out;
  a::Rows r = a::Find(*base, fmi::kCMG);
  if (!r) {
    std::cout << r.Failure(true) << std::endl;
    if (failure) *failure = r.Failure(true);
    // Without a cursor there is nothing to walk. A read that broke off later goes on to the loop
    // and returns the names it got.
    if (r.noCursor) return out;
  }
  for (const Value& v : r.rows.items()) out.emplace_back(v.ToMap().GetString("_id"));
  return out;
}

namespace {

// Whether a CMG switch of the request is "yes" (the CMG list is then used).
bool FmiCmgAsked(const FilterDefaultFmi& f) {
  return f.Cmgcountries1 == "yes" || f.Cmgcountries2 == "yes" || f.Cmgcountries3 == "yes";
}

}  // namespace

// Call this after Decode and before a condition is built. False means the request has to be
// refused with f.Refused as the reason, whether Decode set it or the country read failed. True
// means that f.Cmg is filled or that no switch asks for it.
bool FmiController::ReadCMG(FilterDefaultFmi& f) const {
  if (!f.Refused.empty()) return false;
  // Saves a read when no switch is "yes", and when the list is already kept from an earlier call.
  if (!FmiCmgAsked(f) || f.Cmg) return true;
  std::string failure;
  std::vector<Value> cmg = CMGCountries(&failure);
  // Conditions on part of the list would answer part of the data as all.
  if (!failure.empty()) {
    f.Refused = failure;
    return false;
  }
  // Kept in f so that the builders, which take f by value, use this checked list instead of
  // reading again.
  f.Cmg = std::move(cmg);
  return true;
}

// Builds one map with at most one condition for a key, and all of them must hold. Receivercountry
// ["A", "B"] with both classes "all" gives {"receivercountry": {"$in": ["A", "B"]}}. With nothing
// chosen the map is empty and matches every row. f is a copy, so moving its CMG list out below
// leaves the caller's intact.
M FmiController::GetFilterDefault(FilterDefaultFmi f) const {
  M cond = M::Make();
  if (Chosen(f.Class1)) cond.Set("class1", Value(f.Class1));
  if (Chosen(f.Class2)) cond.Set("class2", Value(f.Class2));
  // Read only where a switch uses it and ReadCMG has not kept it.
  const std::vector<Value> cmg = f.Cmg ? std::move(*f.Cmg) : FmiCmgAsked(f) ? CMGCountries() : std::vector<Value>{};
  for (const FmiListKey& l : kListKeys) {
    const std::vector<Value>& list = f.*(l.list);
    // A chosen list wins over the switch: Receivercountry ["A"] with Cmgcountries1 "yes" matches A
    // only. GetFilterDefaultAnd applies both.
    if (!list.empty()) {
      cond.Set(l.key, In(list));
    } else if (l.cmg && f.*(l.cmg) == "yes") {
      // If no CMG country is stored, this is an $in over nothing and the answer has no rows.
      cond.Set(l.key, In(cmg));
    }
  }
  return cond;
}

// Gives separate conditions instead of one map because a key can occur twice: both classes test
// classification, and a switch and a chosen list test the same country key. In one map the second
// would displace the first.
std::vector<M> FmiController::GetFilterDefaultAnd(FilterDefaultFmi f) const {
  std::vector<M> out;
  for (const std::string* cls : {&f.Class1, &f.Class2}) {
    if (!Chosen(*cls)) continue;
    // The pattern is quoted and not anchored, so it is found anywhere in the stored text, with
    // case respected. "direct" becomes "Direct", which occurs in "Internal Direct" but not in
    // "Internal Indirect".
    out.push_back(M{{"classification",
                     Value(M{{"$regex", Value(holdra::QuoteRegexMeta(TitleWords(*cls)))}})}});
  }
  // Read only where a switch uses it and ReadCMG has not kept it.
  const std::vector<Value> cmg = f.Cmg ? std::move(*f.Cmg) : FmiCmgAsked(f) ? CMGCountries() : std::vector<Value>{};
  for (const FmiListKey& l : kListKeys) {
    const std::vector<Value>& list = f.*(l.list);
    // There is no else between these two: with CMG countries A and B and a chosen list of B and C,
    // both conditions are added, and only B meets both.
    if (l.cmg && f.*(l.cmg) == "yes") out.push_back(M{{l.key, In(cmg)}});
    if (!list.empty()) out.push_back(M{{l.key, In(list)}});
  }
  static const a::GridTable kDialect{"fmi/condition list", a::ExactOperators(),
                                       a::GridTest::Anywhere,
                                       false,
                                       fmi::SummaryFMIFields()};
  for (M& c : a::GridConditions(f.Filter, kDialect)) out.push_back(c);
  return out;
}

// Names the same folder as fmi::StartExport. The last argument has to stay equal in both, or the
// constructor checks a folder other than the one written to.
std::string FmiController::ExportFolder() const {
  return edition::engines::ExportFolder(base->Profile(), base->Path, "databrowser");
}

// ---- page ----

Value FmiController::Default(wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(
      *base, k, edition::routes::AdminPage{{}, std::string("View Page FMI"), true});
}

// ---- lists ----

namespace {

// A filter list's read: the field's distinct values under the selection.
List FilterListStages(const M& cond, std::string_view field) {
  // Matches first, then makes one row for each distinct value, then sorts ascending. FilterList
  // and KeepDefaultFmiFilterLists both build their pipeline here, so the rows kept ahead belong to
  // the same pipeline the page asks for.
  return List{Value(fmi::Match(cond)), Value(FmiStage("$group", Value(M{{"_id", Value("$" + std::string(field))}}))),
              Value(FmiStage("$sort", Value(M{{"_id", Value(1)}})))};
}

// The fields of the filter lists (the ByField routes).
constexpr const char* kFilterListFields[] = {"receivercountry",  "receiverlegalentity", "suppliercountry",
                                             "supplierlegalentity", "categoryname_",    "productfunction",
                                             "suppliername",     "FMi_Country_name",    "FMI_CATEGORY_NAME",
                                             "vendorname"};

}  // namespace

// Body of the ByField routes. Success returns the bare rows, each holding its value under "_id",
// whereas a failure returns the envelope.
Value FmiController::FilterList(wendle::WebContext& k, std::string_view field) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  fmi::Decode(k, f, route.Result());
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  // Kept for the records read (the page asks ten at once on open).
  a::Rows r = a::KeptPipe(*base, fmi::kFilterFMI, FilterListStages(GetFilterDefault(f), field));
  edition::ResultInfo& ri = route.Result();
  if (!r) {
    return fmi::Refuse(route, r.Failure(true));
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = Rows(r);
  return Rows(r);
}

// Runs the ten filter-list pipelines without a request and returns how many were kept, from 0 to
// 10. A list that fails is not counted, and the others still run.
int KeepDefaultFmiFilterLists(holdra::IConnection* conn) {
  // The page's first ask: every class, no CMG switch, nothing chosen.
  int kept = 0;
  for (const char* field : kFilterListFields) {
    // The empty condition has to equal what GetFilterDefault builds for an untouched page; a
    // default condition added there must be added here too.
    kept += a::KeepPipeRows(conn, fmi::kFilterFMI, FilterListStages(M::Make(), field)) ? 1 : 0;
  }
  return kept;
}

// Answers the distinct suppliername values inside the envelope and as plain texts, where
// FilterList returns bare rows.
Value FmiController::GetFMIList(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  fmi::Decode(k, f, route.Result());
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  a::Rows r = a::Pipe(*base, fmi::kFilterFMI,
                      List{Value(fmi::Match(GetFilterDefault(f))),
                           Value(FmiStage("$group", Value(M{{"_id", Value("$suppliername")}}))),
                           Value(FmiStage("$sort", Value(M{{"_id", Value(1)}})))});
  edition::ResultInfo& ri = route.Result();
  if (r.noCursor) {
    return fmi::Refuse(route, "115. " + std::string(a::kNoCursor));
  }
  // A read that fails part-way answers its failure, never the names read so far.
  if (r.err) return fmi::Refuse(route, "115. " + r.err.Text());
  const List names = IdTexts(r);
  ri.IsError = false;
  ri.Data = Value(names);
  ri.Total = std::int64_t(names.size());
  return route.Answer();
}

// ---- charts ----

Value FmiController::FMICount(wendle::WebContext& k, std::string_view name) {
  const CountSpec* spec = nullptr;
  for (const CountSpec& s : kCounts) {
    if (name == s.route) spec = &s;
  }
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  fmi::Decode(k, f, route.Result());
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  // Without idKey the _id is the value itself; with it the _id is a document of one key. The label
  // is unwrapped in the matching way below.
  const Value key = spec->idKey ? Value(M{{spec->idKey, Value("$" + std::string(spec->field))}})
                                : Value("$" + std::string(spec->field));
  // Counts distinct names, not rows: a country with rows for A, A and B collects the set of A and
  // B, and its Count is 2. The largest count comes first; equal counts have no fixed order.
  a::Rows r = a::Pipe(
      *base, fmi::kFilterFMI,
      List{Value(fmi::Match(GetFilterDefault(f))),
           Value(FmiStage("$group", Value(M{{"_id", key}, {"fmiset", Value(M{{"$addToSet", Value("$suppliername")}})}}))),
           Value(FmiStage("$project", Value(M{{"FMI", Value(M{{"$size", Value("$fmiset")}})}}))),
           Value(FmiStage("$sort", Value(M{{"FMI", Value(-1)}})))});
  edition::ResultInfo& ri = route.Result();
  if (r.noCursor) {
    return fmi::Refuse(route, "115. " + std::string(a::kNoCursor));
  }
  if (r.err) return fmi::Refuse(route, "115. " + r.err.Text());
  List out = List::Make();
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const std::string label =
        spec->idKey ? row.Get("_id").ToMap().GetString(spec->idKey) : row.GetString("_id");
    out.push_back(Value(M{{spec->answer, Value(label)}, {"Count", Value(row.GetInt("FMI"))}}));
  }
  ri.IsError = false;
  ri.Data = Value(out);
  ri.Total = std::int64_t(out.size());
  return route.Answer();
}

namespace {

// One-figure routes: the stages after the match, and the figure per row.
struct Figure {
  // Edits the condition in place, and the map it returns is not used. Null when a figure needs no
  // condition beyond the selection.
  std::function<M(M&)> match;  // adjusts the condition
  List stages;
  // Turns one result row into its figure. It may be null only when FigureRoute is told to count
  // rows, as it is not called then.
  std::function<Value(const M& row)> sum;
};

}  // namespace

// Common body of the single-figure routes. With countRows the number of result rows is the figure;
// otherwise fig.sum makes one figure from each row.
static Value FigureRoute(const BaseController& base, const FmiController& c, wendle::WebContext& k,
                         const Figure& fig, bool countRows) {
  auto route = base.Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  fmi::Decode(k, f, route.Result());
  if (!c.ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  M cond = c.GetFilterDefault(f);
  // Has to run before the stages are put together, since Match takes the condition as it stands.
  if (fig.match) fig.match(cond);
  List stages{Value(fmi::Match(cond))};
  for (const Value& s : fig.stages.items()) stages.push_back(s);
  a::Rows r = a::Pipe(base, fmi::kFilterFMI, stages);
  edition::ResultInfo& ri = route.Result();
  if (r.noCursor) {
    return fmi::Refuse(route, "115. " + std::string(a::kNoCursor));
  }
  // A figure from part of the rows is no figure: the failure is answered.
  if (r.err) return fmi::Refuse(route, "115. " + r.err.Text());
  List out = List::Make();
  // When rows are counted, Total repeats the figure and Data has one entry even for 0 rows. In the
  // other branch Total is the number of entries, and a read without rows leaves Data empty.
  if (countRows) {
    const std::int64_t n = std::int64_t(r.rows.size());
    out.push_back(Value(M{{"Sum", Value(n)}}));
    ri.Total = n;
  } else {
    for (const Value& v : r.rows.items()) out.push_back(Value(M{{"Sum", fig.sum(v.ToMap())}}));
    ri.Total = std::int64_t(out.size());
  }
  ri.IsError = false;
  ri.Data = Value(out);
  return route.Answer();
}

// The pipeline leaves one row for each distinct receivercountry, so counting rows counts
// countries: rows from A, A and B give a Sum of 2. fig is static, built on the first request and
// shared by later ones, so it must hold nothing that belongs to a request.
Value FmiController::GetNumberOfOriginatingCountry(wendle::WebContext& k) {
  static const Figure fig{nullptr, List{Value(FmiStage("$group", Value(M{{"_id", Value("$receivercountry")}})))}, nullptr};
  return FigureRoute(*base, *this, k, fig, true);
}

// Num makes the sum a double before it is divided by 100, so the fraction is kept: a sum of 12345
// is answered as 123.45.
Value FmiController::GetSumFMIAmmount(wendle::WebContext& k) {
  static const Figure fig{
      nullptr,
      List{Value(FmiStage("$group", Value(M{{"_id", Value("")}, {"fmiSum", Value(M{{"$sum", Value("$FMI_Transaction_Amount")}})}})))},
      [](const M& row) { return Value(Num(row.Get("fmiSum")) / 100); }};
  return FigureRoute(*base, *this, k, fig, false);
}

// Works like the amount route, except that the sum is answered undivided.
Value FmiController::GetSumFMIVolume(wendle::WebContext& k) {
  static const Figure fig{
      nullptr,
      List{Value(FmiStage("$group", Value(M{{"_id", Value("")}, {"fmiSum", Value(M{{"$sum", Value("$FMI_Transaction_Volume")}})}})))},
      [](const M& row) { return Value(Num(row.Get("fmiSum"))); }};
  return FigureRoute(*base, *this, k, fig, false);
}

// Counts distinct combinations of the five fields collected in fmiset: two rows that differ only
// in suppliername count once.
Value FmiController::GetCEFSupproted(wendle::WebContext& k) {
  static const Figure fig{
      [](M& cond) {
        // Both values are fixed for this figure and set after the page's selection, so a Cef
        // choice made there does not carry into it. The other selections still apply.
        cond.Set("functiontype", Value("Product"));
        cond.Set("cefcritical", Value("Y"));
        return cond;
      },
      List{Value(FmiStage("$group",
                       Value(M{{"_id", Value("")},
                               {"fmiset", Value(M{{"$addToSet", Value(M{{"receivercountry", Value("$receivercountry")},
                                                                         {"receiverlegalentity", Value("$receiverlegalentity")},
                                                                         {"categoryname_", Value("$categoryname_")},
                                                                         {"subgroupid", Value("$subgroupid")},
                                                                         {"productfunction", Value("$productfunction")}})}})}}))),
           Value(FmiStage("$project", Value(M{{"FMI", Value(M{{"$size", Value("$fmiset")}})}})))},
      [](const M& row) { return Value(row.GetInt("FMI")); }};
  return FigureRoute(*base, *this, k, fig, false);
}

// ---- CMG country list ----

Value FmiController::CmgcountryCRUD(wendle::WebContext& k) {
  // Must be set before the page is rendered; the remaining arguments are the same as for Default.
  k.Config.ViewName = "fmi/countrycrud.html";
  return edition::routes::RenderAdminPage(
      *base, k, edition::routes::AdminPage{{}, std::string("View Page FMI"), true});
}

// The collection is read without a sort, so the names come in whatever order it gives them.
Value FmiController::GetCMGCountry(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  a::Rows r = a::Find(*base, fmi::kCMG);
  if (r.noCursor) {
    return fmi::Refuse(route, "115. " + std::string(a::kNoCursor));
  }
  // A list read part-way is answered as the failure it is.
  if (r.err) return fmi::Refuse(route, "115. " + r.err.Text());
  const List names = IdTexts(r);
  ri.IsError = false;
  ri.Data = Value(names);
  ri.Total = std::int64_t(names.size());
  return route.Answer();
}

// Saves each country on its own and goes on after a failure. For ["A", 5, "B"] it tries to store A
// and B, and the answer still is the failure for 5. An empty list stores nothing and succeeds.
Value FmiController::CreateCMGCountry(wendle::WebContext& k) {
  auto route = base->Open(k, "Create Country", "Create Country", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  // Only administrators keep the list: others get the initial envelope.
  if (!edition::routes::IsAdministrator(k)) return route.Answer();
  CMGCountryRequest req;
  bool failed = false;
  // A later failure replaces the earlier message, so the answer tells the last one. The failed
  // flag keeps the line at the end from marking the request as a success.
  auto fail = [&](const std::string& why) {
    failed = true;
    fmi::Fail(ri, "114. " + why);
  };
  if (toolkit::Error e = k.GetPayload(req)) fail(e.Text());
  for (const Value& v : req.Country) {
    if (!v.AsString()) {
      fail("Country holds a value that is not a text");
      continue;
    }
    // A new query for each value, closed before its error is looked at, so that a failed save does
    // not leave it open.
    auto q = base->Ctx.Connection->NewQuery();
    q->From(std::string(fmi::kCMG))->Save();
    // The name itself is the _id, so a country can stand in the collection only once.
    toolkit::Error e = q->Exec(M{{"data", Value(M{{"_id", v}})}});
    q->Close();
    if (e) fail(e.Text());
  }
  if (!failed) ri.IsError = false;
  return route.Answer();
}

// Checks the whole list before it touches the collection: for ["A", 5] nothing is removed, where
// the create route would still store A. Its failures set only the message and leave IsError as the
// opened route had it.
Value FmiController::DeleteCMGCountry(wendle::WebContext& k) {
  auto route = base->Open(k, "Delete Country", "Delete Country", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  if (!edition::routes::IsAdministrator(k)) return route.Answer();
  CMGCountryRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = "114. " + e.Text();
    return route.Answer();
  }
  for (const Value& v : req.Country) {
    if (!v.AsString()) {
      ri.Message = "114. Country holds a value that is not a text";
      return route.Answer();
    }
  }
  auto q = base->Ctx.Connection->NewQuery();
  // A single delete covers the list. An empty list selects no document, and a name that is not
  // stored changes nothing.
  q->Where(holdra::And(holdra::In("_id", req.Country)))->From(std::string(fmi::kCMG))->Delete();
  toolkit::Error e = q->Exec(M());
  q->Close();
  if (e) {
    ri.Message = "115. " + e.Text();
    return route.Answer();
  }
  ri.IsError = false;
  return route.Answer();
}

// Offers the countries that can still be added to the CMG list: those of MasterCountry and of
// three country fields in the filter collection, less the ones already on it. Success returns the
// bare list, a failure the envelope.
Value FmiController::GetCountryName(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  std::vector<std::string> names;
  a::Rows master = a::Find(*base, "MasterCountry");
  for (const Value& v : master.rows.items()) names.push_back(v.ToMap().GetString("country"));
  // The candidate list's own translation of supplier and FMI countries.
  auto translate = [](const std::string& n) -> std::string {
    // Three places are offered as one, so a supplier country "SAUDI ARABIA" becomes "UNITED ARAB
    // EMIRATES". The comparison is exact, and names not listed pass through unchanged.
    if (n == "DUBAI INT FIN CENTRE (DIFC)" || n == "SAUDI ARABIA" || n == "UNITED ARAB EMIRATES") {
      return "UNITED ARAB EMIRATES";
    }
    if (n == "NEW YORK") return "UNITED STATES OF AMERICA";
    return n;
  };
  // Grouping by the three fields together gives each combination once, but one country can still
  // appear in many of them, hence the DistinctArray step below.
  a::Rows groups = a::Pipe(
      *base, fmi::kFilterFMI,
      List{Value(FmiStage("$group", Value(M{{"_id", Value(M{{"receivercountry", Value("$receivercountry")},
                                                           {"suppliercountry", Value("$suppliercountry")},
                                                           {"FMi_Country_name", Value("$FMi_Country_name")}})}}))),
           Value(FmiStage("$sort", Value(M{{"_id", Value(1)}})))});
  for (const Value& v : groups.rows.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    // The receiver country goes in as stored; only the supplier and FMI countries are translated.
    names.push_back(id.GetString("receivercountry"));
    names.push_back(translate(id.GetString("suppliercountry")));
    names.push_back(translate(id.GetString("FMi_Country_name")));
  }
  edition::DistinctArray(names);
  // A candidate list from part of its reads would offer countries already
  // chosen or leave some out: the failure is answered.
  for (const a::Rows* r : {&master, &groups}) {
    if (!*r) return fmi::Refuse(route, r->Failure(true));
  }
  std::string failure;
  std::set<std::string> cmg;
  for (const Value& v : CMGCountries(&failure)) cmg.insert(toolkit::ToString(v));
  if (!failure.empty()) return fmi::Refuse(route, failure);
  List out = List::Make();
  for (const std::string& n : names) {
    // The names are compared after translation: a supplier's "NEW YORK" drops out of the offer
    // once "UNITED STATES OF AMERICA" is on the CMG list.
    if (n.empty() || cmg.count(n)) continue;
    out.push_back(Value(M{{"country", Value(n)}}));
  }
  edition::ResultInfo& ri = route.Result();
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Total = std::int64_t(out.size());
  ri.Data = Value(out);
  return Value(out);
}

// ---- inventory grid and export ----

Value FmiController::GetTabularView(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  fmi::Decode(k, f, ri);
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  // The same condition serves the count and the page, so Total is the number of matching rows over
  // all pages.
  const M cond = InventoryMatch(*this, f, true);
  // A page size of 0 becomes 10, because $limit accepts only positive numbers.
  const std::int64_t per = f.ItemPerPage == 0 ? 10 : f.ItemPerPage;
  std::cout << "WhereCond " << toolkit::JsonString(Value(cond)) << std::endl;
  Value sort = fmi::SortStage(f.SortField, f.SortType, fmi::InventoryFMIFields());
  // Skipping needs a defined order, so a missing or unlisted sort field falls back to
  // receivercountry, ascending.
  if (sort.IsNil()) sort = Value(FmiStage("$sort", Value(M{{"receivercountry", Value(1)}})));

  // The count first: a condition the database refuses answers "116. ".
  a::Rows count = a::Pipe(
      *base, fmi::kInventoryFMI,
      List{Value(fmi::Match(cond)),
           Value(FmiStage("$group", Value(M{{"_id", Value()}, {"n", Value(M{{"$sum", Value(1)}})}})))});
  if (count.noCursor || count.err) {
    return fmi::Refuse(route, count.noCursor ? "115. " + std::string(a::kNoCursor) : "116. " + count.err.Text());
  }
  // Pages count from 1: with 10 rows a page, page 3 skips 20. Page 0 gives -10, which the database
  // refuses, and the test after the read then leaves the rows empty.
  const std::int64_t skip = per * (f.StartPage - 1);
  a::Rows page = a::Pipe(*base, fmi::kInventoryFMI,
                         List{Value(fmi::Match(cond)), sort, Value(FmiStage("$skip", Value(skip))),
                              Value(FmiStage("$limit", Value(per)))});
  if (page.noCursor) {
    return fmi::Refuse(route, "115. " + std::string(a::kNoCursor));
  }
  // A page stage the database refuses (a negative skip or limit) ends the
  // reading: no rows, the full count. Any other failed read is the answer,
  // never the rows read before it.
  if (page.err && skip >= 0 && per > 0) return fmi::Refuse(route, page.Failure(true));
  List rows = List::Make();
  for (const Value& v : page.rows.items()) {
    M row = v.ToMap();
    // Changes only the answered row: a stored "direct" is shown as "Direct", while conditions and
    // sorting work on the stored text.
    row.Set("class2", Value(TitleWords(row.GetString("class2"))));
    rows.push_back(Value(row));
  }
  ri.IsError = false;
  ri.Data = Value(rows);
  // $group gives no row when nothing matches, hence the 0.
  ri.Total = count.rows.empty() ? 0 : count.rows.items().front().ToMap().GetInt("n");
  return route.Answer();
}

// Describes the job and leaves the rest to fmi::StartExport. The pipeline has no skip or limit, so
// the export covers all matching rows and not just the page on show.
Value FmiController::GetExcelDefault(wendle::WebContext& k) {
  auto route = base->Open(k, "Download Excel", "Download Excel", OutputType::JSON);
  if (!route) return route.Stop();
  FilterDefaultFmi f;
  fmi::Decode(k, f, route.Result());
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  Value sort = fmi::SortStage(f.SortField, f.SortType, fmi::InventoryFMIFields());
  if (sort.IsNil()) sort = Value(FmiStage("$sort", Value(M{{"receivercountry", Value(1)}})));
  eng::ExportJob job;
  job.collection = std::string(fmi::kInventoryFMI);
  job.pipeline = List{Value(fmi::Match(InventoryMatch(*this, f, false))), sort};
  job.recordSave = eng::JobRecordSave::AfterCursor;
  job.read = eng::JobRead::OneAtATime;
  job.header = kInventoryHeader;
  job.columns = kInventoryColumns;
  // job is moved away here and must not be used afterwards. The reply is StartExport's own
  // document, not the envelope.
  Value answer = fmi::StartExport(*base, k, std::move(job));
  route.Result().IsError = false;
  route.Result().Message = "Download Excel Success";
  return answer;
}


// ---- maps ----

namespace {

// Removes the stored text "NULL" from a collected set so that it is not counted as a name: ["Pay",
// "NULL"] counts as 1. "$$this" refers to the element named by "as".
Value Filtered(const char* list) {
  return Value(M{{"$filter",
                  Value(M{{"input", Value(std::string("$") + list)},
                          {"as", Value("this")},
                          {"cond", Value(M{{"$and", Value(List{Value(M{{"$ne", Value(List{Value("$$this"), Value("")})}}),
                                                                 Value(M{{"$ne", Value(List{Value("$$this"), Value("NULL")})}})})}})}})}});
}

// A missing key or a value that is not a list counts as 0.
std::int64_t Len(const M& row, const char* key) {
  const Value v = row.Get(key);
  const List* l = v.AsList();
  return l ? std::int64_t(l->size()) : 0;
}

// The text fields of FilterFMI a map may group by.
bool TextFieldOfFilterFMI(const std::string& f) {
  // The same keys as FilterFMIFields without _id, fte and the two transaction fields. A new text
  // field has to be added to both lists before a map can group by it.
  static const std::vector<std::string_view> kText = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "supplierid", "subgroupid", "region", "categoryname_", "productfunction", "suppliername",
      "functionname", "parentprocessname", "FMi_Country_name", "FMI_CATEGORY_NAME",
      "FMI_Access_Type", "functiontype", "cefcritical", "class1", "class2", "vendorname"};
  return fmi::Listed(kText, f);
}

}  // namespace

// Makes one feature for each receiver country, whose count is the number of distinct
// parentprocessname values: rows with P1, P1 and P2 give 2. The feature collection is returned
// bare.
Value FmiController::GetDefaultFMISummaryMap(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  fmi::Decode(k, f, ri);
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  const M cond = GetFilterDefault(f);
  const CountryLocations where = GetLocation(base->Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (where.err) return fmi::Refuse(route, "115. " + where.err.Text());
  a::Rows r = a::Pipe(*base, fmi::kFilterFMI,
                      List{Value(fmi::Match(cond)),
                           Value(FmiStage("$group", Value(M{{"_id", Value("$receivercountry")},
                                                          {"parentprocessname", Value(M{{"$addToSet", Value("$parentprocessname")}})}})))});
  if (!r) return fmi::Refuse(route, r.Failure(true));
  List features = List::Make();
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const std::string country = row.GetString("_id");
    M feature = PointFeature(M{{"SecondaryID", Value(country)}, {"count", Value(Len(row, "parentprocessname"))}},
                             where.Longitude(country), where.Latitude(country));
    feature.Unset("type");  // the default map's features carry no "type"
    features.push_back(Value(feature));
  }
  const M answer = FeatureCollection(features);
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = Value(answer);
  return Value(answer);
}

// Runs two aggregations over the same rows: by center and branch for the bubbles, by center alone
// for the boxes. One center with three branches gives three features and one box. The box figures
// cannot be added up from the bubbles, because a supplier found under two branches would be
// counted twice.
Value FmiController::GetFMISummaryMap(wendle::WebContext& k) {
  auto route = base->Open(k, "Search Data", "Search category", OutputType::JSON);
  if (!route) return route.Stop();
  edition::ResultInfo& ri = route.Result();
  FilterDefaultFmi f;
  fmi::Decode(k, f, ri);
  if (!ReadCMG(f)) return fmi::Refuse(route, f.Refused);
  const M cond = GetFilterDefault(f);
  // This one name is translated to the stored spelling. Any other is taken as sent and has to
  // match the stored key, case included.
  std::string center = f.Center == "fmicountryname" ? "FMi_Country_name" : f.Center;
  std::string branch = f.Branch == "fmicountryname" ? "FMi_Country_name" : f.Branch;
  // Only text fields of the collection group the map.
  for (const std::string* field : {&center, &branch}) {
    // The names become "$" field paths in the pipelines, where an unknown one would group all rows
    // under null. At most 100 bytes of the name are repeated in the message.
    if (!TextFieldOfFilterFMI(*field)) {
      return fmi::Refuse(route, "115. Center and Branch must name a text field of FilterFMI: " +
                                    field->substr(0, 100));
    }
  }
  const CountryLocations where = GetLocation(base->Ctx.Connection);
  // Bubbles placed from part of the country table would stand at 0, 0.
  if (where.err) return fmi::Refuse(route, "115. " + where.err.Text());
  auto set = [](Value v) { return Value(M{{"$addToSet", std::move(v)}}); };
  // Collected as pairs, so one legal entity in two countries counts as two. The FMI figure counts
  // suppliername alone.
  const Value supplier = Value(M{{"supplierlegalentity", Value("$supplierlegalentity")},
                                 {"suppliercountry", Value("$suppliercountry")}});
  const Value level1 = Value(M{{"$concat", Value(List{Value("suppliercountry"), Value(" "), Value("$parentprocessname")})}});

  // The accumulators are sets because the map shows numbers of distinct values, not of rows.
  // groupB copies them, so a change here reaches the boxes as well.
  M groupA{{"_id", Value(M{{"center", Value("$" + center)}, {"branch", Value("$" + branch)}})},
           {"functionname", set(Value("$functionname"))},
           {"parentprocessname", set(level1)},
           {"suppliername", set(supplier)},
           {"FMI", set(Value("$suppliername"))},
           {"vendorname", set(Value("$vendorname"))}};
  // A set not named here does not leave the $project stage, and Len would then report it as 0.
  M projectA{{"functionname", Filtered("functionname")},
             {"parentprocessname", Filtered("parentprocessname")},
             {"suppliername", Value("$suppliername")},
             {"FMI", Value("$FMI")},
             {"vendorname", Filtered("vendorname")}};
  a::Rows ra = a::Pipe(*base, fmi::kFilterFMI,
                       List{Value(fmi::Match(cond)), Value(FmiStage("$group", Value(groupA))),
                            Value(FmiStage("$project", Value(projectA)))});
  if (!ra) return fmi::Refuse(route, ra.Failure(true));
  List features = List::Make();
  for (const Value& v : ra.rows.items()) {
    const M row = v.ToMap();
    // The branch value is both the label and the key for the coordinates. The center is not
    // answered, so two centers that share a branch give two features with the same SecondaryID.
    const std::string branchValue = row.Get("_id").ToMap().GetString("branch");
    features.push_back(Value(PointFeature(M{{"SecondaryID", Value(branchValue)},
                                            {"SupplierName", Value(Len(row, "suppliername"))},
                                            {"FunctionName", Value(Len(row, "functionname"))},
                                            {"LevelOne", Value(Len(row, "parentprocessname"))},
                                            {"FMI", Value(Len(row, "FMI"))},
                                            {"Vendor", Value(Len(row, "vendorname"))},
                                            {"Color", Value("#2F9620")}},
                                          where.Longitude(branchValue), where.Latitude(branchValue))));
  }

  M groupB = M{{"_id", Value("$" + center)}};
  // The _id is left out of the copy because the boxes group by center alone.
  for (const auto& [key, v] : groupA.entries()) {
    if (key != "_id") groupB.Set(key, v);
  }
  // Receiver names and the two country sets are collected for the boxes only. Each must be
  // repeated in projectB below, or it would be dropped before it is counted.
  groupB.Set("receivername", set(Value(M{{"receiverlegalentity", Value("$receiverlegalentity")},
                                            {"receivercountry", Value("$receivercountry")}})));
  groupB.Set("receivercountry", set(Value("$receivercountry")));
  groupB.Set("suppliercountry", set(Value("$suppliercountry")));
  M projectB = M::Make();
  for (const auto& [key, v] : projectA.entries()) projectB.Set(key, v);
  projectB.Set("receivername", Value("$receivername"));
  projectB.Set("receivercountry", Value("$receivercountry"));
  projectB.Set("suppliercountry", Value("$suppliercountry"));
  a::Rows rb = a::Pipe(*base, fmi::kFilterFMI,
                       List{Value(fmi::Match(cond)), Value(FmiStage("$group", Value(groupB))),
                            Value(FmiStage("$project", Value(projectB)))});
  if (!rb) return fmi::Refuse(route, rb.Failure(true));
  List boxes = List::Make();
  for (const Value& v : rb.rows.items()) {
    const M row = v.ToMap();
    // The center value is the key for the position and zoom of the box.
    const std::string c = row.GetString("_id");
    boxes.push_back(Value(M{{"SupplierCountry", Value(Len(row, "suppliercountry"))},
                            {"ReceiverCountry", Value(Len(row, "receivercountry"))},
                            {"Longitude", Value(where.Longitude(c))},
                            {"Latitude", Value(where.Latitude(c))},
                            {"Zoom", Value(where.Zoom(c))},
                            {"SupplierName", Value(Len(row, "suppliername"))},
                            {"ReceiverName", Value(Len(row, "receivername"))},
                            {"FunctionName", Value(Len(row, "functionname"))},
                            {"LevelOne", Value(Len(row, "parentprocessname"))},
                            {"FMI", Value(Len(row, "FMI"))},
                            {"Vendor", Value(Len(row, "vendorname"))}}));
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  // Boxes and bubbles go out together inside the envelope, unlike the default map, which returns
  // its features bare.
  ri.Data = Value(M{{"BoxInfo", Value(boxes)},
                    {"BubbleSupplier", Value(FeatureCollection(features, Value(0.0)))}});
  return route.Answer();
}

}  // namespace live
