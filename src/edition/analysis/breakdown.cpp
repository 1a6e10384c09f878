#include "edition/analysis/breakdown.h"
#include "edition/analysis/terms.h"

#include <utility>

#include "edition/analysis/filter.h"
#include "toolkit/convert.h"

namespace edition::analysis {

using toolkit::M;
using toolkit::Value;

namespace {

struct KeyRow {
  std::string_view name;
  std::string_view key;
};

constexpr KeyRow kKeys[] = {
    {"ReceiverCountry", "receivercountry"},
    {"ReceivingCountry", "receivercountry"},
    {"ReceiverLegalEntity", "receiverlegalentity"},
    {"SupplierCountry", "suppliercountry"},
    {"SupplierLegalEntity", "supplierlegalentity"},
    {"LegalSignatory", "legalcontractsignatory"},
    {"Suppliertype", "suppliertype"},
    {"Categoryname", "categoryname_"},
    {"Business", "categoryname_"},
    {"Parentprocessname", "parentprocessname"},
    {"Levelone", "parentprocessname"},
    {"Leveltwo", "processname"},
    {"Levelthree", "servicedescription"},
    {"GPO", "Global_Process_Owner"},
    {"Productfunction", "productfunction"},
    {"Region", "region"},
    {"Functiontype", "functiontype"},
    {"Functionname", "functionname"},
    {"Pfpcritical", "pfpcritical"},
    {"Cefcritical", "cefcritical"},
};

BreakdownField L(std::string_view name, const ValueList& v) { return {name, &v, nullptr}; }
BreakdownField T(std::string_view name, const std::string& v) { return {name, nullptr, &v}; }

// The conditions as they are added, in either form.
class Sink {
 public:
  Sink(const BreakdownTerms& t, BreakdownConditions& out) : t_(t), out_(out) {}
  void Equal(std::string_view key, Value v) {
    const std::string k = std::string(t_.prefix) + std::string(key);
    if (t_.form == BreakdownForm::Match) {
      out_.match.Set(k, std::move(v));
    } else {
      out_.filters.push_back(holdra::Filter{k, "$eq", std::move(v)});
    }
  }
  void NotEqual(std::string_view key, Value v) {
    const std::string k = std::string(t_.prefix) + std::string(key);
    if (t_.form == BreakdownForm::Match) {
      out_.match.Set(k, Value(M{{"$ne", std::move(v)}}));
    } else {
      out_.filters.push_back(holdra::Filter{k, "$ne", std::move(v)});
    }
  }
  void In(std::string_view key, const ValueList& list) {
    const std::string k = std::string(t_.prefix) + std::string(key);
    out_.lists.push_back(&list);
    if (t_.form == BreakdownForm::Match) {
      out_.match.Set(k, InCondition(list));
    } else {
      out_.filters.push_back(holdra::In(k, list));
    }
  }
  void NotIn(std::string_view key, const ValueList& list) {
    const std::string k = std::string(t_.prefix) + std::string(key);
    if (t_.form == BreakdownForm::Match) {
      out_.match.Set(k, Value(M{{"$nin", Value(toolkit::List(list))}}));
    } else {
      out_.filters.push_back(holdra::Nin(k, list));
    }
  }
  void Raw(std::string_view key, Value cond) {
    out_.match.Set(std::string(t_.prefix) + std::string(key), std::move(cond));
  }

 private:
  const BreakdownTerms& t_;
  BreakdownConditions& out_;
};

const BreakdownField* Find(const std::vector<BreakdownField>& fields, std::string_view name) {
  for (const BreakdownField& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

std::string_view BreakdownKey(std::string_view name) {
  for (const KeyRow& r : kKeys) {
    if (r.name == name) return r.key;
  }
  return {};
}

std::vector<BreakdownField> Fields(const FilterSupplierBreakdown& f) {
  return {L("ReceiverCountry", f.ReceiverCountry), L("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), L("SupplierLegalEntity", f.SupplierLegalEntity),
          L("LegalSignatory", f.LegalSignatory),   T("Suppliertype", f.Suppliertype),
          T("Categoryname", f.Categoryname),       L("Parentprocessname", f.Parentprocessname),
          L("GPO", f.GPO),                         T("Critical", f.Critical),
          T("Pfpcritical", f.Pfpcritical),         T("Cefcritical", f.Cefcritical),
          L("Productfunction", f.Productfunction)};
}

std::vector<BreakdownField> Fields(const FilterProcessSupplierType& f) {
  return {T("ReceiverCountry", f.ReceiverCountry), L("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), L("SupplierLegalEntity", f.SupplierLegalEntity),
          L("LegalSignatory", f.LegalSignatory),   T("Suppliertype", f.Suppliertype),
          T("Categoryname", f.Categoryname),       L("Parentprocessname", f.Parentprocessname),
          L("GPO", f.GPO),                         T("Critical", f.Critical),
          T("Pfpcritical", f.Pfpcritical),         T("Cefcritical", f.Cefcritical),
          L("Productfunction", f.Productfunction)};
}

std::vector<BreakdownField> Fields(const FilterModalProcessName& f) {
  return {L("ReceiverCountry", f.ReceiverCountry), T("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), T("SupplierLegalEntity", f.SupplierLegalEntity),
          T("LegalSignatory", f.LegalSignatory),   T("Categoryname", f.Categoryname),
          T("Parentprocessname", f.Parentprocessname), T("GPO", f.GPO),
          T("Critical", f.Critical),               T("Pfpcritical", f.Pfpcritical),
          T("Cefcritical", f.Cefcritical),         L("Productfunction", f.Productfunction)};
}

std::vector<BreakdownField> Fields(const FilterModalThirdLevel& f) {
  return {T("ReceivingCountry", f.ReceivingCountry), T("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), T("SupplierLegalEntity", f.SupplierLegalEntity),
          T("Business", f.Business),               T("Levelone", f.Levelone),
          T("Leveltwo", f.Leveltwo),               T("GPO", f.GPO),
          T("Critical", f.Critical),               T("Pfpcritical", f.Pfpcritical),
          T("Cefcritical", f.Cefcritical),         L("Productfunction", f.Productfunction)};
}

std::vector<BreakdownField> Fields(const FilterModalSLAContract& f) {
  return {T("ReceivingCountry", f.ReceivingCountry), T("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), T("SupplierLegalEntity", f.SupplierLegalEntity),
          T("Business", f.Business),               T("Levelone", f.Levelone),
          T("GPO", f.GPO),                         T("Leveltwo", f.Leveltwo),
          T("Levelthree", f.Levelthree),           T("Critical", f.Critical),
          T("Pfpcritical", f.Pfpcritical),         T("Cefcritical", f.Cefcritical),
          L("Productfunction", f.Productfunction)};
}

std::vector<BreakdownField> Fields(const FilterDetailChart& f) {
  return {L("ReceiverCountry", f.ReceiverCountry), L("ReceiverLegalEntity", f.ReceiverLegalEntity),
          L("SupplierCountry", f.SupplierCountry), L("SupplierLegalEntity", f.SupplierLegalEntity),
          L("LegalSignatory", f.LegalSignatory),   L("Suppliertype", f.Suppliertype),
          L("Categoryname", f.Categoryname),       L("Productfunction", f.Productfunction),
          L("Pfpcritical", f.Pfpcritical),         L("Cefcritical", f.Cefcritical),
          L("Region", f.Region),                   L("Functiontype", f.Functiontype),
          L("Parentprocessname", f.Parentprocessname), L("GPO", f.GPO),
          T("Functionname", f.Functionname)};
}

std::vector<BreakdownField> Fields(const FilterReceiverCategory& f) {
  return {L("ReceiverCountry", f.ReceiverCountry), L("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), L("SupplierLegalEntity", f.SupplierLegalEntity),
          L("LegalSignatory", f.LegalSignatory),   T("Suppliertype", f.Suppliertype),
          T("Categoryname", f.Categoryname),       L("Parentprocessname", f.Parentprocessname),
          T("Critical", f.Critical),               T("Pfpcritical", f.Pfpcritical),
          T("Cefcritical", f.Cefcritical),         L("Productfunction", f.Productfunction),
          L("Region", f.Region),                   L("Functiontype", f.Functiontype),
          L("GPO", f.GPO)};
}

std::vector<BreakdownField> Fields(const FilterLevelProcess& f) {
  return {L("ReceiverCountry", f.ReceiverCountry), L("ReceiverLegalEntity", f.ReceiverLegalEntity),
          L("SupplierCountry", f.SupplierCountry), L("SupplierLegalEntity", f.SupplierLegalEntity),
          L("LegalSignatory", f.LegalSignatory),   L("Suppliertype", f.Suppliertype),
          L("Categoryname", f.Categoryname),       L("Pfpcritical", f.Pfpcritical),
          L("Cefcritical", f.Cefcritical),         L("Productfunction", f.Productfunction),
          L("Region", f.Region),                   L("Functiontype", f.Functiontype),
          L("Parentprocessname", f.Parentprocessname), L("GPO", f.GPO)};
}

// ---- the routes' tables ----

const BreakdownTerms kSupplierCountriesTerms{
    BreakdownForm::Match, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "LegalSignatory",
     "Suppliertype", "Categoryname", "Parentprocessname", "GPO"}};

const BreakdownTerms kSupplierTypeTerms{
    BreakdownForm::Match, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "ReceiverLegalEntity",
     "Critical", "SupplierCountry", "SupplierLegalEntity", "LegalSignatory", "Suppliertype",
     "Categoryname", "Parentprocessname", "GPO"}};

const BreakdownTerms kSummaryTerms{
    BreakdownForm::Filters, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "Categoryname", "SupplierLegalEntity",
     "LegalSignatory", "Suppliertype", "Parentprocessname", "GPO"}};

const BreakdownTerms kProcessNameSupplierTypeTerms = kSupplierCountriesTerms;

const BreakdownTerms kModalProcessNameTerms{
    BreakdownForm::Filters, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "Categoryname",
     "Parentprocessname", "GPO", "LegalSignatory"}};

const BreakdownTerms kModalThirdLevelTerms{
    BreakdownForm::Filters, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceivingCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "Business", "Levelone",
     "Leveltwo", "GPO"}};

const BreakdownTerms kModalSLATerms{
    BreakdownForm::Filters, "", true, "slaid", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceivingCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "Business", "Levelone",
     "Leveltwo", "Levelthree", "GPO"}};

const BreakdownTerms kModalContractTerms{
    BreakdownForm::Filters, "", true, "contractid", false, kModalSLATerms.order};

const BreakdownTerms kDetailChartTerms{
    BreakdownForm::Match, "", true, "", true,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Suppliertype",
     "SupplierCountry", "Categoryname", "ReceiverLegalEntity", "SupplierLegalEntity",
     "LegalSignatory", "Region", "Functionname", "Functiontype", "Parentprocessname", "GPO"}};

const BreakdownTerms kReceiverCategoryTerms{
    BreakdownForm::Match, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "LegalSignatory",
     "Suppliertype", "Categoryname", "Region", "Functiontype", "Parentprocessname", "GPO"}};

const BreakdownTerms kLevelProcessTerms{
    BreakdownForm::Match, "_id.", false, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Suppliertype",
     "SupplierCountry", "Categoryname", "ReceiverLegalEntity", "SupplierLegalEntity",
     "LegalSignatory", "Region", "Functiontype", "Parentprocessname", "GPO"}};

// ---- the builder ----

std::string TextOf(const Value& v) { return toolkit::ToString(v); }

std::string TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t from = s.find_first_not_of(kSpace);
  if (from == std::string_view::npos) return "";
  const std::size_t to = s.find_last_not_of(kSpace);
  return std::string(s.substr(from, to - from + 1));
}

std::string ShortHead(std::string_view value) {
  const std::size_t dash = value.find('-');
  if (dash != std::string_view::npos) value = value.substr(0, dash);
  return TrimSpace(value);
}

BreakdownConditions BuildBreakdown(const BreakdownTerms& terms,
                                   const std::vector<BreakdownField>& fields) {
  BreakdownConditions out;
  out.match = M::Make();
  Sink sink(terms, out);
  if (terms.active) sink.Equal("active", Value("Y"));
  if (!terms.notNull.empty()) sink.NotEqual(terms.notNull, Value("NULL"));
  if (terms.placeholders) {
    const ValueList countries = TestCountries();
    sink.NotIn("receivercountry", countries);
    sink.NotIn("suppliercountry", countries);
  }
  for (std::string_view name : terms.order) {
    const BreakdownField* f = Find(fields, name);
    if (!f) continue;
    if (name == "Critical") {
      if (f->text && !f->text->empty()) {
        sink.Equal("pfpcritical", Value("Y"));
        sink.Equal("cefcritical", Value("Y"));
      }
      continue;
    }
    const std::string_view key = BreakdownKey(name);
    if (key.empty()) continue;
    if (f->list) {
      if (f->list->empty()) continue;
      if (terms.productPrefix && name == "Productfunction") {
        const std::string text = TextOf(f->list->back());
        if (text.size() > kMaxPrefix || text.find('\0') != std::string::npos) {
          out.refused = "product function prefix longer than 512 characters or holding NUL";
          continue;
        }
        sink.Raw(key, Value(M{{"$regex", Value("^" + holdra::QuoteRegexMeta(text))}}));
        continue;
      }
      sink.In(key, *f->list);
      continue;
    }
    if (!f->text || f->text->empty()) continue;
    if (name == "Pfpcritical" || name == "Cefcritical") {
      if (*f->text == "Y") {
        sink.Equal(key, Value("Y"));
      } else if (terms.form == BreakdownForm::Match) {
        sink.NotEqual(key, Value("Y"));
      }
      continue;
    }
    sink.Equal(key, Value(*f->text));
  }
  return out;
}

}  // namespace edition::analysis
