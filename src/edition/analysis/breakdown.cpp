#include "edition/analysis/breakdown.h"
#include "edition/analysis/terms.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/helper/partskey.h"
#include "edition/helper/sort.h"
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

// ---- shaping of the supplier-type matrices and the modals ----

namespace {

struct Level {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> keys;  // group key -> field
  std::string_view sort;
  std::string_view first, second;  // the row key's parts ("" : the process key)
  std::string_view out1, out2;     // the answer fields they fill
};

const std::vector<Level>& Levels() {
  static const std::vector<Level> kLevels = {
      {"", {{"Parentprocessname", "$parentprocessname"}}, "_id.Parentprocessname", "", "", "", ""},
      {"bylevel2",
       {{"Parentprocessname", "$parentprocessname"}, {"Processname", "$processname"}},
       "_id.Parentprocessname", "", "", "", ""},
      {"bylevel3",
       {{"Parentprocessname", "$parentprocessname"},
        {"Processname", "$processname"},
        {"Servicedescription", "$servicedescription"}},
       "_id.Parentprocessname", "", "", "", ""},
      {"bylevel4", {{"Slaid", "$slaid"}, {"Sladescription", "$sladescription"}}, "_id.Slaid",
       "Slaid", "Sladescription", "Slaid", "Sladescription"},
      {"bylevel5", {{"Suppliercountry", "$suppliercountry"}, {"Buildingid", "$buildingname"}},
       "_id.Suppliercountry", "Suppliercountry", "Buildingid", "Suppliercountry", "Buildingid"},
      {"bylevel6", {{"Contractid", "$contractid"}, {"Contractdescription", "$contractdescription"}},
       "_id.Contractid", "Contractid", "Contractdescription", "Contractid", "ContractDesc"},
      {"bylevel7",
       {{"Hublocationcountry", "$hublocationcountry"}, {"Systemshublocation", "$systemshublocation"}},
       "_id.Hublocationcountry", "Hublocationcountry", "Systemshublocation", "Hublocation",
       "Systemhub"},
  };
  return kLevels;
}

const Level& LevelOf(const std::string& name) {
  static const Level kOther{"?", {}, "", "", "", "", ""};
  for (const Level& l : Levels()) {
    if (l.name == name) return l;
  }
  return kOther;
}

constexpr const char* kTextFields[] = {"Parentprocess", "Processname", "Servicedesc",
                                       "Slaid",         "Sladescription", "Suppliercountry",
                                       "Buildingid",    "Contractid",  "ContractDesc",
                                       "Hublocation",   "Systemhub"};

// Present: the key is in the group with a value that is not null.
bool Present(const M& id, std::string_view key) {
  const Value* v = id.Find(key);
  return v && !v->IsNil();
}

// The process levels a group names, kept as a list (a text holding "~"
// stays one level).
std::vector<std::string> ProcessParts(const M& id) {
  const std::string p = id.GetString("Parentprocessname");
  if (Present(id, "Servicedescription")) {
    return {p, id.GetString("Processname"), id.GetString("Servicedescription")};
  }
  if (Present(id, "Processname")) return {p, id.GetString("Processname")};
  if (Present(id, "Parentprocessname")) return {p};
  return {};
}

// A level field's text: the SLA and contract ids as their text form,
// whatever kind they are stored as.
std::string LevelText(const M& id, std::string_view key) {
  if (key == "Slaid" || key == "Contractid") return TextOf(id.Get(key));
  return id.GetString(key);
}

M GroupId(const Value& row) {
  if (const M* m = row.AsMap()) {
    if (const Value* id = m->Find("_id")) {
      if (const M* g = id->AsMap()) return *g;
    }
  }
  return M::Make();
}

Value Matrix(const toolkit::List& records) {
  return Value(M{{"Count", Value(std::int64_t(records.size()))}, {"Records", Value(records)}});
}

}  // namespace

toolkit::List ProcessTypeStages(const M& match, const std::string& level) {
  const Level& l = LevelOf(level);
  M key = M::Make();
  for (const auto& [name, field] : l.keys) key.Set(name, Value(field));
  key.Set("Suppliertype", Value("$suppliertype"));
  key.Set("Receivercountry", Value("$receivercountry"));
  return Stages({Stage("$match", Value(match)), Stage("$group", Value(M{{"_id", Value(key)}})),
                 Stage("$sort", Value(M{{std::string(l.sort), Value(1)}}))});
}

Value ProcessTypeMatrix(const toolkit::List& rows, const std::string& level, std::string_view tpsType) {
  const Level& l = LevelOf(level);
  // Groups per (row key, supplier type); row keys in first-met order, each
  // with its texts kept as a list.
  std::unordered_map<std::string, std::int64_t> groups;
  std::vector<std::pair<std::string, std::vector<std::string>>> keys;
  std::unordered_set<std::string> seen;
  const bool pair = !l.first.empty();
  for (const Value& row : rows.items()) {
    const M g = GroupId(row);
    const std::vector<std::string> parts =
        pair ? std::vector<std::string>{LevelText(g, l.first), LevelText(g, l.second)}
             : ProcessParts(g);
    std::string rowKey;
    for (const std::string& part : parts) edition::AppendKeyPart(rowKey, part);
    groups[edition::PartsKey({rowKey, g.GetString("Suppliertype")})]++;
    if (seen.insert(rowKey).second) keys.emplace_back(rowKey, parts);
  }
  toolkit::List records = toolkit::List::Make();
  for (const auto& [rowKey, parts] : keys) {
    M row = M::Make();
    for (const char* t : kTextFields) row.Set(t, Value(""));
    if (pair) {
      row.Set(l.out1, Value(parts[0]));
      row.Set(l.out2, Value(parts[1]));
    } else {
      const char* outs[] = {"Parentprocess", "Processname", "Servicedesc"};
      for (std::size_t i = 0; i < parts.size(); ++i) row.Set(outs[i], Value(parts[i]));
    }
    std::int64_t total = 0;
    for (const auto& [column, type] :
         {std::pair<std::string_view, std::string_view>{"IGS", "IGS"}, {"TPS", tpsType},
          {"Teams", "Teams"}, {"Systems", "Systems"}}) {
      const auto it = groups.find(edition::PartsKey({rowKey, std::string(type)}));
      const std::int64_t n = it == groups.end() ? 0 : it->second;
      row.Set(column, Value(n));
      total += n;
    }
    row.Set("Total", Value(total));
    records.push_back(Value(row));
  }
  return Matrix(records);
}

toolkit::List SupplierNameStages(const M& match) {
  return Stages(
      {Stage("$match", Value(match)),
       Stage("$group", Value(M{{"_id", Value(M{{"Processname", Value("$suppliername")},
                                               {"Suppliertype", Value("$suppliertype")}})},
                               {"Count", Value(M{{"$sum", Value(1)}})}})),
       Stage("$sort", Value(M{{"_id.Processname", Value(-1)}}))});
}

Value SupplierNameMatrix(const toolkit::List& rows, std::string_view tpsType) {
  // Tallies are set, not added to: a later row of the same name and type stands.
  std::unordered_map<std::string, std::unordered_map<std::string, std::int64_t>> tally;
  std::vector<std::string> names;
  for (const Value& row : rows.items()) {
    const M id = GroupId(row);
    const std::string name = id.GetString("Processname");
    const std::string type = id.GetString("Suppliertype");
    const std::int64_t n = row.ToMap().GetInt("Count");
    for (const auto& [column, stored] :
         {std::pair<std::string_view, std::string_view>{"IGS", "IGS"}, {"Teams", "Teams"},
          {"TPS", tpsType}, {"Systems", "Systems"}}) {
      if (type == stored) tally[name][std::string(column)] = n;
    }
    names.push_back(name);
  }
  DistinctArray(names);
  toolkit::List records = toolkit::List::Make();
  for (const std::string& name : names) {
    M row{{"Processname", Value(name)}};
    std::int64_t total = 0;
    for (const char* column : {"IGS", "TPS", "Teams", "Systems"}) {
      const std::int64_t n = tally[name][column];
      row.Set(column, Value(n));
      total += n;
    }
    row.Set("Total", Value(total));
    records.push_back(Value(row));
  }
  return Matrix(records);
}

const std::vector<std::string>& ModalProcessGroup() {
  static const std::vector<std::string> k = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "categoryname_",   "parentprocessname",   "processname",     "servicedescription",
      "slaid",           "doi",                 "contractid",      "productfunction"};
  return k;
}

const std::vector<std::string>& ModalSLAGroup() {
  static const std::vector<std::string> k = {"slaid",
                                             "sladescription",
                                             "armslengthchargingstructure",
                                             "slabasisforrecharge",
                                             "slaparentreference",
                                             "backtobackslareference"};
  return k;
}

const std::vector<std::string>& ModalContractGroup() {
  static const std::vector<std::string> k = {"contractid",
                                             "legalcontractsignatory",
                                             "iscontractglobal",
                                             "contractresolutioncritical",
                                             "contractresolutionlangproofed",
                                             "contractmeetspra"};
  return k;
}

namespace {
constexpr const char* kProcessTexts[] = {
    "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "categoryname_",   "parentprocessname",   "processname"};
}  // namespace

ModalFold::ModalFold(bool thirdLevel, bool joinedKeys) : third_(thirdLevel), joined_(joinedKeys) {}

// A value counts as met for a key when the pair was met before. Joined keys
// are the plain concatenation of the texts (texts that only split
// differently then meet); else the texts are kept apart.
void ModalFold::Add(const Value& v) {
  auto add = [this](std::string& key, const std::string& part) {
    if (joined_) {
      key += part;
    } else {
      edition::AppendKeyPart(key, part);
    }
  };
  auto met = [this](const std::string& key, const std::string& value) {
    return joined_ ? key + value : edition::PartsKey({key, value});
  };
  ++rows_;
  const M id = GroupId(v);
  std::string key;
  for (const char* t : kProcessTexts) add(key, id.GetString(t));
  const std::string service = id.GetString("servicedescription");
  const std::string product = id.GetString("productfunction");
  if (third_) add(key, service);
  add(key, product);
  auto [it, fresh] = at_.emplace(key, groups_.size());
  if (fresh) {
    Group g;
    g.row = M::Make();
    for (const char* t : kProcessTexts) g.row.Set(t, Value(id.GetString(t)));
    g.row.Set("productfunction", Value(product));
    if (third_) g.row.Set("servicedescription", Value(service));
    g.row.Set("doi", Value(id.GetString("doi") == "Y" ? "1" : "0"));
    groups_.push_back(g);
  }
  Group& g = groups_[it->second];
  if (!third_ && l3_.insert(met(key, service)).second) ++g.levelthree;
  if (slas_.insert(met(key, TextOf(id.Get("slaid")))).second) ++g.sla;
  if (contracts_.insert(met(key, TextOf(id.Get("contractid")))).second) ++g.contract;
}

std::int64_t ModalFold::Count() const {
  return third_ ? rows_ : std::int64_t(groups_.size());
}

std::vector<M> ModalFold::TakeRecords() {
  // The keys are not needed once the records are made.
  at_.clear();
  l3_.clear();
  slas_.clear();
  contracts_.clear();
  std::vector<M> out;
  out.reserve(groups_.size());
  for (Group& g : groups_) {
    if (!third_) g.row.Set("levelthree", Value(g.levelthree));
    g.row.Set("sla", Value(g.sla));
    g.row.Set("contract", Value(g.contract));
    out.push_back(std::move(g.row));
  }
  groups_.clear();
  return out;
}

Value FoldModal(const toolkit::List& rows, bool thirdLevel, bool joinedKeys) {
  ModalFold fold(thirdLevel, joinedKeys);
  for (const Value& v : rows.items()) fold.Add(v);
  const std::int64_t count = fold.Count();
  toolkit::List out = toolkit::List::Make();
  for (M& r : fold.TakeRecords()) out.push_back(Value(std::move(r)));
  return Value(M{{"Count", Value(count)}, {"Records", Value(out)}});
}

}  // namespace edition::analysis
