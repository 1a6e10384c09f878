// The 2016 supplier view's page and its filter lists. The lists are rows of
// one table over the shared look-up body. Six of them answer the rows (none
// without a cursor, those read before a failed fetch) and keep every
// failure, a body that does not decode included, in their action record;
// the external categories answer the result record on a failed read, and
// the supplying legal entities of a country answer the zero record and log
// nothing.
#include "2016/controllers/supplierview.h"

#include <map>
#include <string>
#include <vector>

#include "edition/analysis/lookup.h"
#include "edition/helper/places.h"
#include "edition/routes/pages.h"

namespace ed2016::supplierview {

namespace a = edition::analysis;
using a::LookupField;
using a::LookupForm;
using a::LookupSpec;
using a::Rule;
using toolkit::Value;

namespace {

const char* const kMaster = "MasterFilter";
const char* const kSupplierRaw = "RawOCIRTranche";

using Fixed = a::FixedEntries;
auto Type = a::SupplierTypeEntry;
auto Active = a::ActiveEntry;
auto NoPlaceholder = a::NoPlaceholderEntry;

// The selected country is the supplying country, whatever its name says.
LookupField Country() { return a::Text("ReceivingCountry", Rule::Equal, "suppliercountry"); }
LookupField CountryTranslated() { return Country().Translated(&edition::helper::FmiCountry); }
LookupField Entity() { return a::ListOn("LegalEntity", Rule::In, "supplierlegalentity"); }
LookupField Signatory() { return a::ListOn("LegalEntity", Rule::In, "legalcontractsignatory"); }
LookupField Business() { return a::ListOn("Business", Rule::In, "categoryname_"); }
LookupField Parent() { return a::ListOn("Parentprocessname", Rule::In, "parentprocessname"); }

LookupSpec Listed(LookupForm form, const char* message, const char* collection, const char* grouped, Fixed fixed,
                  std::vector<LookupField> fields) {
  return a::ListSpec(form, "Search Data", message, "Search Data Success", collection, grouped, std::move(fixed),
                     std::move(fields));
}
// Rows on every way out; each failure stays in the action record.
LookupSpec Rows(const char* message, const char* collection, const char* grouped, Fixed fixed,
                std::vector<LookupField> fields) {
  return Listed(LookupForm::LoggedRows, message, collection, grouped, std::move(fixed), std::move(fields));
}

const std::map<std::string, LookupSpec>& Table() {
  static const std::map<std::string, LookupSpec> t = [] {
    std::map<std::string, LookupSpec> m;
    {
      // The flag picks the supplier type and the field the legal entities
      // narrow; any other flag adds neither.
      LookupSpec s = Rows("GetSupplierCountry", kMaster, "suppliercountry",
                          {Active(), NoPlaceholder("suppliercountry"), NoPlaceholder("receivercountry")},
                          {Business(),
                           a::ListOn("LegalEntity", Rule::Ignored, "supplierlegalentity")
                               .ByTab({{"external", Rule::In}, {"intragroup", Rule::In}})
                               .OtherSide("legalcontractsignatory"),
                           Parent(), a::Text("Flag", Rule::TabSwitch, "suppliertype")});
      s.tabs = {{"external", "", {Type("TPS")}, true}, {"intragroup", "", {Type("IGS")}}};
      m["GetSupplierCountry"] = s;
    }
    m["GetCategoryInEntity"] =
        Rows("GetCategoryInEntity", kSupplierRaw, "categoryname_", {Type("Teams")},
             {a::Text("ReceivingCountry", Rule::EqualAlways, "suppliercountry")
                  .Translated(&edition::helper::FmiCountry)});
    m["GetCategoryIntra"] =
        Rows("get template name", kSupplierRaw, "categoryname_", {Type("IGS")}, {CountryTranslated(), Entity(), Parent()});
    m["GetCategoryExternal"] = Listed(LookupForm::LoggedKept, "GetCategoryExternal", kMaster, "categoryname_",
                                      {Type("TPS")}, {Country(), Signatory()});
    m["GetLegalEntitySupplierIntra"] =
        Rows("GetLegalEntitySupplierIntra", kSupplierRaw, "supplierlegalentity",
             {Type("IGS"), Active(), NoPlaceholder("receivercountry")}, {Country(), Business(), Parent()});
    {
      LookupSpec s;
      s.form = LookupForm::Strict;  // no action log; failures answer the zero record
      s.collection = kSupplierRaw;
      s.grouped = "supplierlegalentity";
      s.fixed = {Active(), NoPlaceholder("receivercountry")};
      s.fields = {a::Text("ReceivingCountry", Rule::EqualAlways, "suppliercountry")};
      s.scalarLists = true;
      m["GetLegalEntitySupplier"] = s;
    }
    m["GetLegalEntitySupplierExternal"] =
        Rows("GetLegalEntitySupplierExternal", kMaster, "legalcontractsignatory",
             {Type("TPS"), Active(), NoPlaceholder("receivercountry")}, {Country(), Business()});
    m["GetParentProcessIntra"] = Rows("GetParentProcessIntra", kSupplierRaw, "parentprocessname", {Type("IGS")},
                                      {CountryTranslated(), Entity(), Business()});
    return m;
  }();
  return t;
}

}  // namespace

Value Page(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(base, k, edition::routes::AdminPage{{}, "View Page", true});
}

Value ListRoute(const edition::BaseController& base, wendle::WebContext& k, const char* name) {
  return a::OneFieldLookup(base, k, Table().at(name));
}

Value DonutSupplier(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::KindDonut(base, k, edition::routes::kSupplierSide);
}

}  // namespace ed2016::supplierview
