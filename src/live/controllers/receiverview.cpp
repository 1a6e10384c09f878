// The receiver view's page, tab list, supply-kind donut and its filter
// lists. The lists are rows of one table over the shared look-up body: the
// collection, the fixed conditions, each request field with its stored
// field and rule, the tab rows, the grouped field and the texts.
#include "live/controllers/receiverview.h"

#include <map>
#include <string>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/account.h"
#include "edition/routes/pages.h"
#include "live/controllers/receiverview_request.h"
#include "config/config.h"
#include "holdra/cursor.h"
#include "live/controllers/viewmaps.h"
#include "holdra/filter.h"
#include "edition/routes/prepared.h"
#include "holdra/query.h"
#include "holdra/connection.h"
#include "live/helper/places.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace live::receiverview {

namespace a = edition::analysis;
using a::LookupField;
using a::LookupForm;
using a::LookupSpec;
using a::Rule;
using toolkit::M;
using toolkit::Value;

namespace {

const char* const kTab = "MasterFilterTab";
const char* const kMaster = "MasterFilter";
const char* const kFte = "FTEResource";

// Each literal becomes a std::string before it is wrapped, so the condition holds owned text
// rather than pointers.
Value Texts(std::initializer_list<const char*> l) {
  std::vector<Value> v;
  for (const char* s : l) v.emplace_back(std::string(s));
  return a::InCondition(v);
}

using Fixed = std::vector<std::pair<std::string, Value>>;
// Every look-up that reads MasterFilter carries this condition. GetReceiverCountry, which reads
// that collection on one tab only, takes it from its "FMI" tab row instead of its fixed list.
Fixed FmiAccess() { return {{"FMI_Access_Type", Texts({"Direct", "Third Party"})}}; }
std::pair<std::string, Value> Type(const char* t) { return {"suppliertype", Value(t)}; }
std::pair<std::string, Value> Active() { return {"active", Value("Y")}; }
std::pair<std::string, Value> NoPlaceholder(const char* field) {
  return {field, live::NotPlaceholder()};
}

// The request fields and the stored fields they constrain.
LookupField Country() { return a::Text("ReceivingCountry", Rule::Equal, "receivercountry"); }
LookupField Entity() { return a::ListOn("LegalEntity", Rule::In, "receiverlegalentity"); }
// Request names and stored names differ: "Business" constrains categoryname_ here, but
// teamfunctionname in the FTE lists, which therefore build their own fields instead of using these
// helpers.
LookupField Business() { return a::ListOn("Business", Rule::In, "categoryname_"); }
LookupField Parent() { return a::ListOn("Parentprocessname", Rule::In, "parentprocessname"); }
LookupField Process() { return a::ListOn("Processname", Rule::In, "processname"); }
LookupField Product() { return a::ListOn("Productfunction", Rule::In, "productfunction"); }
LookupField Supplier() { return a::ListOn("Suppliername", Rule::In, "suppliername"); }
LookupField FmiType() { return a::ListOn("Fmitype", Rule::In, "FMI_CATEGORY_NAME"); }
LookupField Classes() { return a::ListOn("Classification", Rule::In, "classification"); }
// This and FmiSupplierType read the same request field and constrain the same stored field; they
// differ only in the rule. The external lists take this one, the FMI lists the other.
LookupField ExternalType() { return a::Text("Suppliertype", Rule::EqualElseTps, "suppliertype"); }
LookupField FmiSupplierType() { return a::Text("Suppliertype", Rule::EqualAlways, "suppliertype"); }
// The request field that carries the tab is named by the caller: "Flag" for most tabbed lists,
// "Tab" for GetClassification. Its value is matched against the names in the tab rows.
LookupField Switch(const char* name) { return a::Text(name, Rule::TabSwitch, "suppliertype"); }

// A logged list: "Search Data" unless told otherwise; [] without a cursor,
// the rows read before a failed fetch.
LookupSpec Listed(const char* message, const char* collection, const char* grouped, Fixed fixed,
                  std::vector<LookupField> fields, const char* action = "Search Data",
                  const char* success = "Search Data Success") {
  LookupSpec s;
  s.form = LookupForm::LoggedRows;
  s.action = action;
  s.message = message;
  s.success = success;
  s.collection = collection;
  s.grouped = grouped;
  s.fixed = std::move(fixed);
  s.fields = std::move(fields);
  s.scalarLists = true;
  return s;
}

// Takes the spec by value so that a fresh result of Listed can be wrapped in place, without a
// named variable.
LookupSpec WithTabs(LookupSpec s, std::vector<a::TabRow> tabs) {
  s.tabs = std::move(tabs);
  return s;
}

// The second member of a tab row is a collection. It is empty here because these tabs differ only
// in supplier type, whereas GetReceiverCountry's tabs also name where to read.
std::vector<a::TabRow> ThreeTabs() {
  return {{"intragroup", "", {Type("IGS")}}, {"inentity", "", {Type("Teams")}},
          {"external", "", {Type("TPS")}}};
}

// Built once, on the first call, and read-only afterwards, so the references handed out stay good
// for the rest of the process. The keys are the names the LIVE_RV_LIST routes pass to ListRoute
// and must match them exactly.
const std::map<std::string, LookupSpec>& Table() {
  static const std::map<std::string, LookupSpec> t = [] {
    std::map<std::string, LookupSpec> m;
    // No list is narrowed by the field it groups on, or choosing one entry would hide the
    // alternatives. These fields therefore leave out the legal entity, and catLists below leaves
    // out the business.
    const std::vector<LookupField> tabLists = {Country(), Business(), Parent(), Process(), Product()};
    // Receiving countries and legal entities.
    m["GetReceiverCountry"] = WithTabs(
        Listed("Search Receiver Country", kMaster, "receivercountry", {},
               {Business(), Entity(), Parent(), Supplier(), Switch("Flag"),
                a::Text("Suppliertype", Rule::Ignored, "suppliertype")
                    .ByTab({{"external", Rule::EqualElseTps}, {"FMI", Rule::EqualAlways}}),
                a::ListOn("Classification", Rule::Ignored, "classification").ByTab({{"FMI", Rule::In}}),
                Process(), Product()}),
        {{"inentity", kTab, {Type("Teams")}},
         {"external", kTab, {}},
         {"intragroup", kTab, {Type("IGS")}},
         {"FMI", kMaster, FmiAccess()}});
    m["GetLegalEntityReceiverIntra"] =
        Listed("GetLegalEntityReceiverIntra", kTab, "receiverlegalentity", {Active(), Type("IGS")}, tabLists);
    m["GetLegalEntityReceiverInEntity"] =
        Listed("GetLegalEntityReceiverInEntity", kTab, "receiverlegalentity",
               {Active(), Type("Teams"), NoPlaceholder("suppliercountry")}, tabLists);
    // No supplier type is fixed here, unlike in the two lists above: ExternalType lets the request
    // choose it. A fixed Type as well would put two conditions on the same stored field.
    m["GetLegalEntityReceiverExternal"] =
        Listed("GetLegalEntityReceiverExternal", kTab, "receiverlegalentity",
               {Active(), NoPlaceholder("suppliercountry")},
               {Country(), Business(), ExternalType(), Parent(), Process(), Product()});
    // The FMI lists trade the process and product fields for supplier, FMI type and
    // classification.
    m["GetLegalEntityReceiverFMI"] =
        Listed("GetLegalEntityReceiverFMI", kMaster, "receiverlegalentity", FmiAccess(),
               {Country(), Business(), Parent(), Supplier(), FmiType(), FmiSupplierType(), Classes()});
    {
      // Filled in by hand because Listed would make it a logged list. It also reads raw records,
      // and its country falls under EqualAlways where Country() uses Equal.
      LookupSpec s;
      s.form = LookupForm::Strict;  // no action log; failures answer a zero envelope
      s.collection = "RawOCIRTranche";
      s.grouped = "receiverlegalentity";
      s.fixed = {Active(), NoPlaceholder("suppliercountry")};
      s.fields = {a::Text("ReceivingCountry", Rule::EqualAlways, "receivercountry")};
      s.scalarLists = true;
      m["GetLegalEntityReceiver"] = s;
    }
    // Categories, processes and product functions.
    const std::vector<LookupField> catLists = {Country(), Entity(), Parent(), Process(), Product()};
    // The only list that replaces the default action and success texts.
    m["GetCategoryInEntity"] = Listed("GetCategoryInEntity", kTab, "categoryname_", {Type("Teams")},
                                      catLists, "Get Data", "Get Data Success");
    m["GetCategoryIntra"] = Listed("GetCategoryIntra", kTab, "categoryname_", {Type("IGS")}, catLists);
    m["GetCategoryExternal"] =
        Listed("GetCategoryExternal", kTab, "categoryname_", {},
               {Country(), Entity(), ExternalType(), Parent(), Process(), Product()});
    m["GetCategoryFMI"] =
        Listed("GetCategoryFMI", kMaster, "categoryname_", FmiAccess(),
               {Country(), Entity(), Parent(), Supplier(), FmiType(), FmiSupplierType(), Classes()});
    m["GetParentProcessIntra"] =
        Listed("GetParentProcessIntra", kTab, "parentprocessname", {Type("IGS")},
               {Country(), Entity(), Business(), Process(), Product()});
    m["GetParentProcessFMI"] =
        Listed("GetParentProcessFMI", kMaster, "parentprocessname", FmiAccess(),
               {Country(), Entity(), Business(), Supplier(), FmiType(), FmiSupplierType(), Classes()});
    // "intragroup" adds no condition here: its list is GetParentProcessIntra.
    m["GetParentProcessName"] = WithTabs(
        Listed("GetParentProcessName", kTab, "parentprocessname", {},
               {Country(), Entity(), Business(), Process(), Product(), Switch("Flag")}),
        {{"inentity", "", {Type("Teams")}}, {"external", "", {Type("TPS")}}});
    // The tab row adds the supplier type: Flag "inentity" gives suppliertype "Teams", "intragroup"
    // gives "IGS" and "external" gives "TPS".
    m["GetProcessName"] = WithTabs(
        Listed("GetProcessName", kTab, "processname", {},
               {Country(), Entity(), Business(), Parent(), Product(), Switch("Flag")}),
        ThreeTabs());
    m["GetProductFunction"] = WithTabs(
        Listed("GetProductFunction", kTab, "productfunction", {},
               {Country(), Entity(), Business(), Parent(), Process(), Switch("Flag")}),
        ThreeTabs());
    // FMI lists: the receiving country goes through the FMI name table.
    const LookupField fmiCountry = Country().Translated(&live::FmiCountry);
    m["GetSuppliernameFMI"] =
        Listed("GetSuppliernameFMI", kMaster, "suppliername", FmiAccess(),
               {fmiCountry, Entity(), Business(), Parent(), FmiType(), FmiSupplierType(), Classes()});
    m["GetFMIType"] =
        Listed("GetFMIType", kMaster, "FMI_CATEGORY_NAME", FmiAccess(),
               {fmiCountry, Entity(), Business(), Parent(), Supplier(), FmiSupplierType(), Classes()});
    // Country and legal entity each carry a second stored field for the supplying side. The tab
    // row "supplier", with its last member true, is what calls for that side; it adds no condition
    // of its own.
    m["GetClassification"] = WithTabs(
        Listed("GetFMIType", kMaster, "classification", FmiAccess(),
               {fmiCountry.OtherSide("suppliercountry"), Entity().OtherSide("supplierlegalentity"),
                Business(), Parent(), Supplier(), FmiSupplierType(), FmiType(), Switch("Tab")}),
        {{"supplier", "", {}, true}});
    // FTE tab lists over the FTE resource rows.
    m["GetReceiverFTE"] =
        Listed("get receiver fte", kFte, "country", {NoPlaceholder("country")},
               {a::ListOn("Business", Rule::In, "teamfunctionname"),
                a::ListOn("LegalEntity", Rule::In, "legalentity")});
    // The FTE rows have their own field names, so ReceivingCountry constrains country here, not
    // receivercountry.
    m["GetLegalEntityFTE"] =
        Listed("get legal entity fte", kFte, "legalentity", {},
               {a::Text("ReceivingCountry", Rule::Equal, "country"),
                a::ListOn("Business", Rule::In, "teamfunctionname")});
    m["GetTeamFunctionName"] =
        Listed("get team function name", kFte, "teamfunctionname", {},
               {a::Text("ReceivingCountry", Rule::Equal, "country"),
                a::ListOn("LegalEntity", Rule::In, "legalentity")});
    return m;
  }();
  return t;
}

}  // namespace

Value Page(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(base, k, edition::routes::AdminPage{{}, "View Page", true});
}

Value ListTab(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::GetListTabOf(base, k, "GLOBALDASHBOARD");
}

// The name must be a key of Table(): at() throws std::out_of_range for any other, so a route
// registered without a table row fails when it is called, not when it is compiled.
Value ListRoute(const edition::BaseController& base, wendle::WebContext& k, const char* name) {
  return a::OneFieldLookup(base, k, Table().at(name));
}

// Uses the same table row as the route, so an edit to that row applies to both. Only Flag is
// given; the other request fields count as not chosen.
bool KeepDefaultReceiverCountries(holdra::IConnection* conn) {
  // The page opens on the intra-group tab.
  return edition::routes::KeepLookupRows(conn, Table().at("GetReceiverCountry"), {{"Flag", "intragroup"}});
}

Value DonutReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  return viewmaps::KindDonut(base, k, viewmaps::kReceiverSide);
}

}  // namespace live::receiverview

namespace live::receiverview {

// Decodes by position: the order in which the fields are pushed below is the order of the indexes
// read further down. Texts take 0 to 3, lists 4 to 11 and Index 12, so a new field has to be added
// in both places at the same position.
toolkit::Error DecodeLanding(wendle::WebContext& k, Landing& out) {
  // Every field has Rule::Ignored because the spec serves only to decode. Callers build their
  // conditions from the Landing themselves.
  static const LookupSpec spec = [] {
    LookupSpec s;
    s.scalarLists = true;
    for (const char* t : {"ReceivingCountry", "SupplierCountry", "Suppliertype", "Tab"})
      s.fields.push_back(a::Text(t, Rule::Ignored));
    for (const char* l : {"Business", "LegalEntity", "Parentprocessname", "Suppliername", "Fmitype",
                          "Classification", "Processname", "Productfunction"})
      s.fields.push_back(a::ListOn(l, Rule::Ignored, ""));
    // Made as a text field and then switched to Int; only its kind sets it apart from the texts.
    LookupField index = a::Text("Index", Rule::Ignored);
    index.kind = a::FieldKind::Int;
    s.fields.push_back(index);
    return s;
  }();
  a::LookupRequest req;
  // The error is held rather than returned at once, so the caller gets whatever was decoded
  // together with it.
  toolkit::Error e = a::DecodeLookupRequest(k, spec, req);
  out.refused = req.refused;
  // Guards the fixed indexes below. With fewer than 13 values, req.values[12] would be read out of
  // bounds; instead the Landing keeps what it held, apart from refused, which is already set.
  if (req.values.size() != spec.fields.size()) return e;
  auto text = [&](std::size_t i) { return toolkit::ToString(req.values[i]); };
  // A value that is not a list gives an empty vector, the same as nothing chosen.
  auto list = [&](std::size_t i) {
    const toolkit::List* l = req.values[i].AsList();
    return l ? l->items() : std::vector<Value>{};
  };
  out.ReceivingCountry = text(0);
  out.SupplierCountry = text(1);
  out.Suppliertype = text(2);
  out.Tab = text(3);
  out.Business = list(4);
  out.LegalEntity = list(5);
  out.Parentprocessname = list(6);
  out.Suppliername = list(7);
  out.Fmitype = list(8);
  out.Classification = list(9);
  out.Processname = list(10);
  out.Productfunction = list(11);
  out.Index = toolkit::ToInt(req.values[12]);
  return e;
}

// A name that was not decoded reads as an empty string here, an empty list in List and 0 in Int,
// so callers cannot tell it from an empty choice.
std::string Fields::Text(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : toolkit::ToString(it->second);
}

std::vector<Value> Fields::List(const std::string& name) const {
  auto it = values.find(name);
  const toolkit::List* l = it == values.end() ? nullptr : it->second.AsList();
  return l ? l->items() : std::vector<Value>{};
}

std::int64_t Fields::Int(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? 0 : toolkit::ToInt(it->second);
}

// The by-name counterpart of DecodeLanding, for routes with other sets of fields. The spec is
// built per call from the three lists, and since results are stored by name, a name given twice
// keeps its later value.
toolkit::Error DecodeFields(wendle::WebContext& k, std::initializer_list<const char*> texts,
                            std::initializer_list<const char*> lists, std::initializer_list<const char*> ints,
                            Fields& out) {
  LookupSpec spec;
  spec.scalarLists = true;
  for (const char* t : texts) spec.fields.push_back(a::Text(t, Rule::Ignored));
  for (const char* l : lists) spec.fields.push_back(a::List(l, Rule::Ignored));
  for (const char* n : ints) {
    LookupField f = a::Text(n, Rule::Ignored);
    f.kind = a::FieldKind::Int;
    spec.fields.push_back(f);
  }
  a::LookupRequest req;
  toolkit::Error e = a::DecodeLookupRequest(k, spec, req);
  // Cleared first, so a reused Fields carries nothing over from an earlier request.
  out.values.clear();
  out.refused = req.refused;
  // Bounded by both sizes: if decoding yields fewer values than fields, the rest stay absent and
  // read as their empty defaults.
  for (std::size_t i = 0; i < spec.fields.size() && i < req.values.size(); ++i)
    out.values[spec.fields[i].name] = req.values[i];
  return e;
}

// An empty list adds no condition at all, so a filter the user left blank does not narrow the
// read.
void InIfAny(M& cond, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(field, a::InCondition(list));
}

// The same exclusion as NoPlaceholder above, but as a holdra::Filter for direct queries instead of
// a fixed condition of a table row.
holdra::Filter NotPlaceholderOn(const std::string& field) {
  std::vector<Value> names;
  for (const std::string& n : live::PlaceholderCountries()) names.emplace_back(n);
  return holdra::Nin(field, names);
}

void Warn(const std::string& route, const std::string& text) {
  config::StdLog("WARNING " + route + ": " + text);
}

// Hands rows to `each` one at a time and never fills out.rows, so large reads are not held in
// memory. By the time a failure shows in the result, `each` may already have seen earlier rows;
// callers must check the result before using what they gathered.
a::Rows FindEach(const edition::BaseController& base, const std::string& collection,
                 const std::vector<holdra::Filter>& where, std::vector<std::string> order, std::int64_t skip,
                 std::int64_t take, const std::function<void(const M&)>& each) {
  a::Rows out;
  if (!base.Ctx.Connection) {
    out.noCursor = true;
    return out;
  }
  auto q = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& c : where) q->Where({c});
  q->From(collection);
  if (!order.empty()) q->Order(std::move(order));
  // Zero or negative means not set: a skip of 0 starts at the first row, and a take of 0 sets no
  // limit.
  if (skip > 0) q->Skip(skip);
  if (take > 0) q->Take(take);
  auto cur = q->Cursor(M());
  // There is no cursor to close on this path, only the query. noCursor is set even when no error
  // came with it; cursorError is then empty.
  if (!cur.value) {
    q->Close();
    out.noCursor = true;
    out.cursorError = cur.err ? cur.err.Text() : std::string();
    return out;
  }
  for (;;) {
    // A new map for each fetch, so a field missing from one document cannot keep the previous
    // document's value.
    Value row{M::Make()};
    toolkit::Error e = cur.value->Fetch(row, 1, false);
    if (e) {
      // The end of the documents reads as "Not found".
      const std::string t = e.Text();
      constexpr std::string_view kEnd = "] Not found";
      // Only a text ending in the 11 characters of kEnd is the normal end; anything else is
      // recorded as a failure. A bare "Not found" has 9 characters and so counts as one. The
      // length test must come first, as the subtraction would wrap around on a shorter text.
      if (t.size() < kEnd.size() || t.compare(t.size() - kEnd.size(), kEnd.size(), kEnd) != 0) out.err = e;
      break;
    }
    if (const M* m = row.AsMap()) each(*m);
  }
  // Reached after a failed fetch as well as at the normal end, since both leave the loop by break.
  // The cursor is closed before the query it came from.
  cur.value->Close();
  q->Close();
  return out;
}

}  // namespace live::receiverview
