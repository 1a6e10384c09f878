/*
 * Turns the choices of a receiver-view pop-up into an ordered list of filters. SliceSideConditions
 * picks one of four branches from Posisi and Flag, and EntityPopUpConditions builds a fixed head
 * followed by optional terms. Both replace an empty country by an exclusion of the placeholder
 * countries, while an empty list adds no filter at all.
 */
#include "edition/routes/popupconditions.h"

#include "edition/analysis/lookup.h"

namespace edition::routes {

using toolkit::Value;

namespace {

// Relies on PlaceholderCondition being a record with a list under "$nin", since the list is used
// without a check.
std::vector<Value> PopupPlaceholders() {
  return edition::analysis::PlaceholderCondition().ToMap().Get("$nin").AsList()->items();
}

}  // namespace

std::vector<holdra::Filter> SliceSideConditions(const SliceSides& s, bool groupSupplier) {
  std::vector<holdra::Filter> where;
  const std::vector<Value> placeholders = PopupPlaceholders();
  auto notPlaceholder = [&](const char* field) { where.push_back(holdra::Nin(field, placeholders)); };
  auto country = [&](const char* field, const std::string& v) {
    if (v.empty()) {
      notPlaceholder(field);
    } else {
      where.push_back(holdra::Filter{field, "$eq", Value(v)});
    }
  };
  auto list = [&](const char* field, const std::vector<Value>& v) {
    if (!v.empty()) where.push_back(holdra::In(field, v));
  };
  const char* supplierLegal = groupSupplier ? "supplierlegalentity" : "legalcontractsignatory";
  const bool page = s.Posisi == "receiverview", receiver = s.Flag == "receiver";
  // Both choices fall on the receiving side here, so LegalEntity and FilterLegal stay two filters
  // on one field and are not merged; the country comes from Country alone.
  if (page && receiver) {
    notPlaceholder("suppliercountry");
    country("receivercountry", s.Country);
    list("receiverlegalentity", s.LegalEntity);
    list("receiverlegalentity", s.FilterLegal);
  } else if (page) {
    country("receivercountry", s.FilterCountry);
    list("receiverlegalentity", s.FilterLegal);
    country("suppliercountry", s.Country);
    list(supplierLegal, s.LegalEntity);
  } else if (receiver) {
    // Independent of FilterCountry: a group supplier with FilterCountry "IN" gets both the "$nin"
    // and the "$eq" on suppliercountry.
    if (groupSupplier) notPlaceholder("suppliercountry");
    country("receivercountry", s.Country);
    list("receiverlegalentity", s.LegalEntity);
    country("suppliercountry", s.FilterCountry);
    list(supplierLegal, s.FilterLegal);
  } else {
    notPlaceholder("receivercountry");
    country("suppliercountry", s.Country);
    list(supplierLegal, s.LegalEntity);
    list(supplierLegal, s.FilterLegal);
  }
  return where;
}

std::vector<holdra::Filter> EntityPopUpConditions(const std::string& country, const std::vector<EntityListField>& lists,
                                                  const std::string& doi) {
  std::vector<holdra::Filter> where;
  where.push_back(holdra::In("suppliertype", {Value("Teams")}));
  where.push_back(country.empty() ? holdra::Nin("receivercountry", PopupPlaceholders())
                                  : holdra::Filter{"receivercountry", "$eq", Value(country)});
  for (const EntityListField& l : lists) {
    if (!l.values.empty()) where.push_back(holdra::In(l.field, l.values));
  }
  // The comparison is exact, so "n" or an empty text adds neither filter.
  if (doi == "N") where.push_back(holdra::Filter{"doi", "$ne", Value("Y")});
  if (doi == "Y") where.push_back(holdra::Filter{"doi", "$eq", Value("Y")});
  return where;
}

}  // namespace edition::routes
