/*
 * Serves the supplier view page and its filter lists. A list route reaches List with its own name,
 * which selects a row of one constant table. The row says which collection to match, which column
 * to group, which conditions are fixed and which form fields narrow the result, and the shared
 * look-up runs it. Small functions name the recurring filters, so the rows read mostly as lists of
 * them. The table is built once and then shared by all requests.
 */
#include "live/controllers/supplierview.h"

#include <map>
#include <utility>
#include <vector>

#include "edition/analysis/filter.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/pages.h"
#include "live/helper/places.h"

namespace live {

namespace a = edition::analysis;
using a::LookupField;
using a::LookupForm;
using a::LookupSpec;
using a::Rule;
using toolkit::Value;

namespace {

const char* const kTab = "MasterFilterTab";
const char* const kSupplierMaster = "MasterFilter";
const char* const kSupplierRaw = "RawOCIRTranche";

using Fixed = std::vector<std::pair<std::string, Value>>;

Value Texts(std::initializer_list<const char*> l) {
  std::vector<Value> v;
  for (const char* s : l) v.emplace_back(std::string(s));
  return a::InCondition(v);
}
std::pair<std::string, Value> FmiAccess() {
  return {"FMI_Access_Type", Texts({"Direct", "Third Party"})};
}
std::pair<std::string, Value> Type(const char* t) { return {"suppliertype", Value(t)}; }
// Active rows whose receiving country is no placeholder.
Fixed PlaceholdersOut() {
  return {{"active", Value("Y")}, {"receivercountry", live::NotPlaceholder()}};
}

// Takes its first list by value and returns the extended copy, so neither argument changes at the
// caller. Type("IGS") plus PlaceholdersOut() gives three conditions in order: suppliertype,
// active, receivercountry.
Fixed Plus(Fixed a, const Fixed& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The selected country is the supplying country.
LookupField Country() { return a::Text("ReceivingCountry", Rule::Equal, "suppliercountry"); }
// Passes the chosen country through FmiCountry before it is matched. The legal-entity lists do not
// use this and match the country as sent.
LookupField CountryTranslated() { return Country().Translated(live::FmiCountry); }
LookupField Entity() { return a::ListOn("LegalEntity", Rule::In, "supplierlegalentity"); }
// Reads the same form field as Entity but filters the contract signatory, which is the entity
// column of the external lists.
LookupField Signatory() { return a::ListOn("LegalEntity", Rule::In, "legalcontractsignatory"); }
LookupField Business() { return a::ListOn("Business", Rule::In, "categoryname_"); }
LookupField Parent() { return a::ListOn("Parentprocessname", Rule::In, "parentprocessname"); }
LookupField Process() { return a::ListOn("Processname", Rule::In, "processname"); }
LookupField Product() { return a::ListOn("Productfunction", Rule::In, "productfunction"); }
LookupField Supplier() { return a::ListOn("Suppliername", Rule::In, "suppliername"); }
LookupField FmiType() { return a::ListOn("Fmitype", Rule::In, "FMI_CATEGORY_NAME"); }
LookupField Classes() { return a::ListOn("Classification", Rule::In, "classification"); }
LookupField ExternalType() { return a::Text("Suppliertype", Rule::EqualElseTps, "suppliertype"); }
// Same form field and column as ExternalType under a different rule. The FMI lists take this one,
// the external lists the other.
LookupField FmiSupplierType() { return a::Text("Suppliertype", Rule::EqualAlways, "suppliertype"); }
// In the table this field goes together with tab rows: the lists that hold it are the ones wrapped
// in WithTabs.
LookupField Switch() { return a::Text("Flag", Rule::TabSwitch, "suppliertype"); }
// The legal-entity choice of the tab routes: the contract signatory on the
// external tab, the supplying entity otherwise.
LookupField TabEntity() {
  return a::ListOn("LegalEntity", Rule::In, "supplierlegalentity").OtherSide("legalcontractsignatory");
}

// A logged list: failures answer the envelope with Data null.
LookupSpec SupplierListed(const char* collection, const char* grouped, Fixed fixed,
                  std::vector<LookupField> fields) {
  // Sets what the logged lists have in common, leaving the caller to give the collection, the
  // grouped column, the fixed conditions and the form fields.
  LookupSpec s;
  s.form = LookupForm::Logged;
  s.action = "Search Data";
  s.message = "Search category";
  s.success = "Search Data Success";
  s.collection = collection;
  s.grouped = grouped;
  s.fixed = std::move(fixed);
  s.fields = std::move(fields);
  s.scalarLists = true;
  return s;
}

// Takes and returns the spec by value so that it can wrap a SupplierListed call inside a table
// row.
LookupSpec WithTabs(LookupSpec s, std::vector<a::TabRow> tabs) {
  s.tabs = std::move(tabs);
  return s;
}

// The FMI lists: the access types, the supplier type always, the classes.
LookupSpec FmiList(const char* grouped, Fixed fixed, std::vector<LookupField> more) {
  // These two fields come first in each FMI list, so callers pass only the others.
  std::vector<LookupField> fields = {FmiSupplierType(), Classes()};
  for (LookupField& f : more) fields.push_back(std::move(f));
  // Added here so that no FMI list can leave it out. GetLegalEntitySupplierFMI, for example, ends
  // up with active, receivercountry and FMI_Access_Type as its fixed conditions.
  fixed.push_back(FmiAccess());
  return SupplierListed(kSupplierMaster, grouped, std::move(fixed), std::move(fields));
}

const std::map<std::string, LookupSpec>& Table() {
  // A function-local static is built on the first call, and C++ guarantees that concurrent first
  // calls build it once. Being const afterwards, it can be read by several requests without a
  // lock.
  static const std::map<std::string, LookupSpec> t = [] {
    std::map<std::string, LookupSpec> m;
    // Supplying countries by supply kind (the flag picks collection and kind).
    m["GetSupplierCountry"] = WithTabs(
        SupplierListed(kSupplierMaster, "suppliercountry", {},
               {Business(), a::ListOn("LegalEntity", Rule::Ignored, "supplierlegalentity")
                    .ByTab({{"external", Rule::In}, {"intragroup", Rule::In}, {"FMI", Rule::In}})
                    .OtherSide("legalcontractsignatory"), Parent(), Supplier(), Switch(),
                a::Text("Suppliertype", Rule::Ignored, "suppliertype")
                    .ByTab({{"external", Rule::EqualElseTps}, {"FMI", Rule::EqualAlways}}),
                a::ListOn("Classification", Rule::Ignored, "classification").ByTab({{"FMI", Rule::In}}),
                Process(), Product()}),
        {{"external", kTab, {}, true},
         {"intragroup", kTab, {Type("IGS")}},
         {"FMI", kSupplierMaster, {FmiAccess()}}});
    // Business categories.
    m["GetCategoryInEntity"] =
        SupplierListed(kSupplierRaw, "categoryname_", {Type("Teams")},
               {a::Text("ReceivingCountry", Rule::EqualAlways, "suppliercountry").Translated(live::FmiCountry)});
    // A list leaves out the filter on the column it groups, so that choosing one value does not
    // shrink the list to that value. Here categoryname_ is grouped and Business() is absent.
    m["GetCategoryIntra"] = SupplierListed(kSupplierRaw, "categoryname_", {Type("IGS")},
                                   {CountryTranslated(), Entity(), Parent(), Process(), Product()});
    m["GetCategoryFMI"] = FmiList("categoryname_", {},
                                  {CountryTranslated(), Entity(), Parent(), Supplier(), FmiType()});
    // No supplier type is fixed, because ExternalType() takes it from the form.
    m["GetCategoryExternal"] = SupplierListed(kTab, "categoryname_", {},
                                      {ExternalType(), Country(), Signatory(), Parent(), Process(), Product()});
    // Supplying legal entities.
    m["GetLegalEntitySupplierIntra"] =
        SupplierListed(kTab, "supplierlegalentity", Plus({Type("IGS")}, PlaceholdersOut()),
               {Country(), Business(), Parent(), Process(), Product()});
    // Unlike the other FMI lists, this one also drops inactive rows and placeholder receiving
    // countries.
    m["GetLegalEntitySupplierFMI"] = FmiList("supplierlegalentity", PlaceholdersOut(),
                                             {Country(), Business(), Parent(), Supplier(), FmiType()});
    {
      // Filled in by hand because SupplierListed would set the logged form and its messages.
      LookupSpec s;
      s.form = LookupForm::Strict;  // no action log; failures answer a zero envelope
      s.collection = kSupplierRaw;
      s.grouped = "supplierlegalentity";
      s.fixed = PlaceholdersOut();
      // Spelled out because Country() carries the rule Equal, while this list needs EqualAlways.
      s.fields = {a::Text("ReceivingCountry", Rule::EqualAlways, "suppliercountry")};
      s.scalarLists = true;
      m["GetLegalEntitySupplier"] = s;
    }
    m["GetLegalEntitySupplierExternal"] =
        SupplierListed(kTab, "legalcontractsignatory", PlaceholdersOut(),
               {ExternalType(), Country(), Business(), Parent(), Process(), Product()});
    // Parent processes, FMI names and categories.
    m["GetParentProcessIntra"] = SupplierListed(kSupplierRaw, "parentprocessname", {Type("IGS")},
                                        {CountryTranslated(), Entity(), Business(), Process(), Product()});
    m["GetParentProcessFMI"] = FmiList("parentprocessname", {},
                                       {CountryTranslated(), Entity(), Business(), Supplier(), FmiType()});
    m["GetSuppliernameFMI"] = FmiList("suppliername", {},
                                      {CountryTranslated(), Entity(), Business(), Parent(), FmiType()});
    m["GetFMIType"] = FmiList("FMI_CATEGORY_NAME", {},
                              {CountryTranslated(), Entity(), Business(), Parent(), Supplier()});
    // The tab routes: the flag picks the supplier type ("TPS" alone when external).
    const std::vector<a::TabRow> three = {{"intragroup", "", {Type("IGS")}},
                                          {"inentity", "", {Type("Teams")}},
                                          {"external", "", {Type("TPS")}, true}};
    // With the flag intragroup the supplier type is IGS and the entity list filters
    // supplierlegalentity; with external they are TPS and legalcontractsignatory.
    m["GetProcessName"] = WithTabs(SupplierListed(kTab, "processname", {},
                                          {Switch(), Country(), TabEntity(), Business(), Parent(), Product()}),
                                   three);
    m["GetParentProcessName"] = WithTabs(
        SupplierListed(kTab, "parentprocessname", {}, {Switch(), Country(), TabEntity(), Business(), Process(), Product()}),
        {{"inentity", "", {Type("Teams")}}, {"external", "", {Type("TPS")}, true}});
    m["GetProductFunction"] = WithTabs(SupplierListed(kTab, "productfunction", {},
                                              {Switch(), Country(), TabEntity(), Business(), Parent(), Process()}),
                                       three);
    return m;
  }();
  return t;
}

}  // namespace

Value SupplierViewController::Default(wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(*base, k, edition::routes::AdminPage{{}, "View Page", true});
}

// The name is the one bound in the header's ByName entry, not text from the request. A name listed
// there without a row in Table() makes at() throw std::out_of_range when the route is called, so
// add or rename both together.
Value SupplierViewController::List(wendle::WebContext& k, const char* name) {
  return a::OneFieldLookup(*base, k, Table().at(name));
}

}  // namespace live
