/*
 * Turns a filter's chosen values into database conditions, then shapes the grouped rows that come
 * back into answer tables. A Fields overload lists pointers into its filter, and BuildBreakdown
 * walks a term table, finds each name in that list and writes through Sink to a match map or a
 * filter list. The Stages functions build pipelines whose rows the matrix functions read back
 * through the "_id" map. ModalFold merges rows that share a key into records counting distinct
 * services, SLAs and contracts, and ModalRecordFold feeds it from flat records while tallying
 * their groups. Nothing copies the filter's lists and texts into the field list, so the filter
 * must outlive it.
 */
#include "edition/analysis/breakdown.h"
#include "edition/analysis/terms.h"

#include <array>
#include <cmath>
#include <cstring>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "edition/analysis/distinct.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/helper/partskey.h"
#include "edition/helper/sort.h"
#include "toolkit/convert.h"

namespace edition::analysis {

using toolkit::M;
using toolkit::Value;

namespace {

// Links a filter's field name to the key it is stored under.
struct KeyRow {
  std::string_view name;
  std::string_view key;
};

// Several names may share one stored key: ReceiverCountry and ReceivingCountry both give
// "receivercountry", Business and Categoryname both give "categoryname_". "Critical" has no row
// since BuildBreakdown expands it into two flags itself. The spelling and case of the stored keys
// are uneven and must stay exactly as written, as they go into the conditions unchanged.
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

// L wraps a list field and T a text field, each leaving the other pointer null; BuildBreakdown
// chooses between a membership test and an equality test by which pointer is set. Both keep the
// address of v, so v must not be a temporary.
BreakdownField L(std::string_view name, const ValueList& v) { return {name, &v, nullptr}; }
BreakdownField T(std::string_view name, const std::string& v) { return {name, nullptr, &v}; }

// The conditions as they are added, in either form.
class Sink {
 public:
  // Keeps references to both arguments, so a Sink may not outlive the terms or the conditions it
  // writes to.
  Sink(const BreakdownTerms& t, BreakdownConditions& out) : t_(t), out_(out) {}
  // The prefix goes in front of every key: with prefix "_id." the key "region" becomes
  // "_id.region", which addresses a field inside a grouped row's id.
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
      // In the database's matching, $ne also accepts records that lack the field, so this is wider
      // than "holds some other value".
      out_.match.Set(k, Value(M{{"$ne", std::move(v)}}));
    } else {
      out_.filters.push_back(holdra::Filter{k, "$ne", std::move(v)});
    }
  }
  void In(std::string_view key, const ValueList& list) {
    const std::string k = std::string(t_.prefix) + std::string(key);
    // The list's address is recorded in both forms, so the caller's list has to live as long as
    // the conditions are used.
    out_.lists.push_back(&list);
    if (t_.form == BreakdownForm::Match) {
      out_.match.Set(k, InCondition(list));
    } else {
      out_.filters.push_back(holdra::In(k, list));
    }
  }
  // Unlike In, this does not record the list's address in out_.lists.
  void NotIn(std::string_view key, const ValueList& list) {
    const std::string k = std::string(t_.prefix) + std::string(key);
    if (t_.form == BreakdownForm::Match) {
      out_.match.Set(k, Value(M{{"$nin", Value(toolkit::List(list))}}));
    } else {
      out_.filters.push_back(holdra::Nin(k, list));
    }
  }
  // Writes to the match map whatever the form is, so terms that reach this call need the Match
  // form for the condition to sit with the others.
  void Raw(std::string_view key, Value cond) {
    out_.match.Set(std::string(t_.prefix) + std::string(key), std::move(cond));
  }

 private:
  const BreakdownTerms& t_;
  BreakdownConditions& out_;
};

// Gives the first field of that name, or null when the filter has none; the null lets one term
// table serve filters with different sets of fields. The pointer refers into the vector and is
// lost when the vector changes.
const BreakdownField* Find(const std::vector<BreakdownField>& fields, std::string_view name) {
  for (const BreakdownField& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace

// Compares names exactly, case included. An unknown name gives an empty view, which BuildBreakdown
// takes as "add no condition".
std::string_view BreakdownKey(std::string_view name) {
  for (const KeyRow& r : kKeys) {
    if (r.name == name) return r.key;
  }
  return {};
}

// The order of the entries has no effect, since BuildBreakdown follows the term table's order.
// What counts is the name, which must match the table's spelling, and the choice of L or T, which
// must follow the member's type.
std::vector<BreakdownField> Fields(const FilterSupplierBreakdown& f) {
  return {L("ReceiverCountry", f.ReceiverCountry), L("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), L("SupplierLegalEntity", f.SupplierLegalEntity),
          L("LegalSignatory", f.LegalSignatory),   T("Suppliertype", f.Suppliertype),
          T("Categoryname", f.Categoryname),       L("Parentprocessname", f.Parentprocessname),
          L("GPO", f.GPO),                         T("Critical", f.Critical),
          T("Pfpcritical", f.Pfpcritical),         T("Cefcritical", f.Cefcritical),
          L("Productfunction", f.Productfunction)};
}

// Differs from the supplier breakdown's list in ReceiverCountry, which is a single text here and
// so becomes an equality test instead of a membership test.
std::vector<BreakdownField> Fields(const FilterProcessSupplierType& f) {
  return {T("ReceiverCountry", f.ReceiverCountry), L("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), L("SupplierLegalEntity", f.SupplierLegalEntity),
          L("LegalSignatory", f.LegalSignatory),   T("Suppliertype", f.Suppliertype),
          T("Categoryname", f.Categoryname),       L("Parentprocessname", f.Parentprocessname),
          L("GPO", f.GPO),                         T("Critical", f.Critical),
          T("Pfpcritical", f.Pfpcritical),         T("Cefcritical", f.Cefcritical),
          L("Productfunction", f.Productfunction)};
}

// Here the legal entities, the signatory, the parent process and GPO are single texts; only
// ReceiverCountry and Productfunction can carry several values.
std::vector<BreakdownField> Fields(const FilterModalProcessName& f) {
  return {L("ReceiverCountry", f.ReceiverCountry), T("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), T("SupplierLegalEntity", f.SupplierLegalEntity),
          T("LegalSignatory", f.LegalSignatory),   T("Categoryname", f.Categoryname),
          T("Parentprocessname", f.Parentprocessname), T("GPO", f.GPO),
          T("Critical", f.Critical),               T("Pfpcritical", f.Pfpcritical),
          T("Cefcritical", f.Cefcritical),         L("Productfunction", f.Productfunction)};
}

// Uses the names ReceivingCountry, Business, Levelone and Leveltwo, which kKeys leads to the same
// stored keys as ReceiverCountry, Categoryname, Parentprocessname and the process name.
std::vector<BreakdownField> Fields(const FilterModalThirdLevel& f) {
  return {T("ReceivingCountry", f.ReceivingCountry), T("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), T("SupplierLegalEntity", f.SupplierLegalEntity),
          T("Business", f.Business),               T("Levelone", f.Levelone),
          T("Leveltwo", f.Leveltwo),               T("GPO", f.GPO),
          T("Critical", f.Critical),               T("Pfpcritical", f.Pfpcritical),
          T("Cefcritical", f.Cefcritical),         L("Productfunction", f.Productfunction)};
}

// Adds Levelthree to the third-level modal's names; it narrows by "servicedescription".
std::vector<BreakdownField> Fields(const FilterModalSLAContract& f) {
  return {T("ReceivingCountry", f.ReceivingCountry), T("ReceiverLegalEntity", f.ReceiverLegalEntity),
          T("SupplierCountry", f.SupplierCountry), T("SupplierLegalEntity", f.SupplierLegalEntity),
          T("Business", f.Business),               T("Levelone", f.Levelone),
          T("GPO", f.GPO),                         T("Leveltwo", f.Leveltwo),
          T("Levelthree", f.Levelthree),           T("Critical", f.Critical),
          T("Pfpcritical", f.Pfpcritical),         T("Cefcritical", f.Cefcritical),
          L("Productfunction", f.Productfunction)};
}

// Pfpcritical and Cefcritical are lists here, so they become membership tests and skip the "Y" or
// not "Y" rule that BuildBreakdown applies to texts. Functionname is the one text.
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

// Mixes both kinds: the flags are texts and follow the "Y" rule, while Region, Functiontype and
// GPO are lists.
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

// Every field is a list, so each non-empty one becomes a membership test and an empty one adds
// nothing.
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

// Holds the same names as kSupplierCountriesTerms, with Critical one place later. In this form the
// order decides the order in which keys are set in the match map.
const BreakdownTerms kSupplierTypeTerms{
    BreakdownForm::Match, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "ReceiverLegalEntity",
     "Critical", "SupplierCountry", "SupplierLegalEntity", "LegalSignatory", "Suppliertype",
     "Categoryname", "Parentprocessname", "GPO"}};

// In the Filters form each name appends to a list, so this order is the order of the resulting
// filters.
const BreakdownTerms kSummaryTerms{
    BreakdownForm::Filters, "", true, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "Categoryname", "SupplierLegalEntity",
     "LegalSignatory", "Suppliertype", "Parentprocessname", "GPO"}};

// A copy of the table above. Globals in one source file are set up from top to bottom, so this
// line has to stay below the table it copies.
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

// "slaid" makes BuildBreakdown leave out records whose SLA id is the text "NULL", before any of
// the user's choices are added.
const BreakdownTerms kModalSLATerms{
    BreakdownForm::Filters, "", true, "slaid", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceivingCountry", "Critical",
     "ReceiverLegalEntity", "SupplierCountry", "SupplierLegalEntity", "Business", "Levelone",
     "Leveltwo", "Levelthree", "GPO"}};

// Takes its order from the SLA table, so a name added there applies here too; it must stay below
// that table, which has to be set up first.
const BreakdownTerms kModalContractTerms{
    BreakdownForm::Filters, "", true, "contractid", false, kModalSLATerms.order};

// Leaves out Critical, which FilterDetailChart does not offer. A name listed here but absent from
// the filter would simply be skipped.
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

// The "_id." prefix aims the conditions at rows that are already grouped, where the filtered
// values sit inside the group id and no longer at the top level.
const BreakdownTerms kLevelProcessTerms{
    BreakdownForm::Match, "_id.", false, "", false,
    {"Pfpcritical", "Cefcritical", "Productfunction", "ReceiverCountry", "Suppliertype",
     "SupplierCountry", "Categoryname", "ReceiverLegalEntity", "SupplierLegalEntity",
     "LegalSignatory", "Region", "Functiontype", "Parentprocessname", "GPO"}};

// ---- the builder ----

std::string TextOf(const Value& v) { return toolkit::ToString(v); }

// Strips the six ASCII white-space characters from both ends and leaves inner ones alone: " a b "
// has its first other character at 1 and its last at 3, so three characters from 1 are kept, "a
// b". Empty or all-blank input gives "".
std::string TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const std::size_t from = s.find_first_not_of(kSpace);
  if (from == std::string_view::npos) return "";
  const std::size_t to = s.find_last_not_of(kSpace);
  return std::string(s.substr(from, to - from + 1));
}

// Cuts at the first dash and trims afterwards, so "DE - Germany" gives "DE" without the blank
// before the dash. A value with no dash is only trimmed, and one that starts with a dash gives "".
std::string ShortHead(std::string_view value) {
  const std::size_t dash = value.find('-');
  if (dash != std::string_view::npos) value = value.substr(0, dash);
  return TrimSpace(value);
}

// Adds the fixed conditions first and then one per name in terms.order. Names the filter lacks,
// names without a stored key and empty choices are passed over, so an empty filter yields just the
// fixed conditions. The caller has to look at out.refused, because a refused prefix is left out
// while the remaining conditions are still built.
BreakdownConditions BuildBreakdown(const BreakdownTerms& terms,
                                   const std::vector<BreakdownField>& fields) {
  BreakdownConditions out;
  out.match = M::Make();
  Sink sink(terms, out);
  if (terms.active) sink.Equal("active", Value("Y"));
  // Compares with the four-letter text "NULL", not with a null value.
  if (!terms.notNull.empty()) sink.NotEqual(terms.notNull, Value("NULL"));
  if (terms.placeholders) {
    // This list is local to the block, so it must go through NotIn; In would leave its address in
    // out.lists after the list is gone.
    const ValueList countries = TestCountries();
    sink.NotIn("receivercountry", countries);
    sink.NotIn("suppliercountry", countries);
  }
  for (std::string_view name : terms.order) {
    const BreakdownField* f = Find(fields, name);
    if (!f) continue;
    // Handled before the key lookup because the name has no row in kKeys. Any non-empty text asks
    // for both flags to be "Y". In the term tables Critical stands after Pfpcritical and
    // Cefcritical, so in the match map its "Y" takes the place of whatever those two set under the
    // same keys.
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
      // With productPrefix the product function is matched by how it begins, not by whole values.
      if (terms.productPrefix && name == "Productfunction") {
        // Only the last entry of the list is used; earlier ones have no effect in this mode.
        const std::string text = TextOf(f->list->back());
        // Checked before the pattern is built: a NUL cannot be part of a pattern sent to the
        // database, and the size limit is on the raw text, before quoting makes it longer.
        if (text.size() > kMaxPrefix || text.find('\0') != std::string::npos) {
          out.refused = "product function prefix longer than 512 characters or holding NUL";
          continue;
        }
        // Quoting keeps the user's characters literal and "^" ties them to the start: "A.B"
        // becomes "^A\.B", which finds "A.B one" but not "AxB" or "one A.B".
        sink.Raw(key, Value(M{{"$regex", Value("^" + holdra::QuoteRegexMeta(text))}}));
        continue;
      }
      sink.In(key, *f->list);
      continue;
    }
    if (!f->text || f->text->empty()) continue;
    // For a flag given as text, "Y" asks for "Y". Any other non-empty text, such as "N", asks for
    // "not Y" in the Match form and adds no condition at all in the Filters form.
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

// One drill-down level of the supplier-type matrix: how its rows are grouped and sorted, and which
// answer fields show the row key. When first is empty the row key is the process path instead of a
// pair of fields.
struct Level {
  std::string_view name;
  std::vector<std::pair<std::string_view, std::string_view>> keys;  // group key -> field
  std::string_view sort;
  std::string_view first, second;  // the row key's parts ("" : the process key)
  std::string_view out1, out2;     // the answer fields they fill
};

// The empty name is the top level, grouped by parent process alone. Group keys and answer fields
// can differ in name: "bylevel6" groups by Contractdescription but answers in ContractDesc. The
// views refer to string literals, so they stay valid for the whole run.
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

// Always returns a reference to a static entry. An unknown name gets kOther, which has no group
// keys and an empty first, so it is read along the process path.
const Level& LevelOf(const std::string& name) {
  static const Level kOther{"?", {}, "", "", "", "", ""};
  for (const Level& l : Levels()) {
    if (l.name == name) return l;
  }
  return kOther;
}

// Every matrix row carries all eleven of these, blank where its level fills none, so rows have the
// same fields at every level.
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
  // Tested from the deepest level up, so the number of parts tells the depth: a group with a
  // service gives three parts, one with only a parent process gives one, and one with neither
  // gives an empty list.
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

// A row without a map under "_id" yields an empty map, so its later lookups find nothing instead
// of failing.
M GroupId(const Value& row) {
  if (const M* m = row.AsMap()) {
    if (const Value* id = m->Find("_id")) {
      if (const M* g = id->AsMap()) return *g;
    }
  }
  return M::Make();
}

// Count is the number of records in the table, not a sum of their tallies.
Value Matrix(const toolkit::List& records) {
  return Value(M{{"Count", Value(std::int64_t(records.size()))}, {"Records", Value(records)}});
}

}  // namespace

// The group stage has no counters: with Receivercountry in the key, each result row stands for one
// distinct mix of level keys, supplier type and receiver country. ProcessTypeMatrix depends on
// this, as it counts rows to get countries. The ascending sort also fixes the order in which the
// matrix lists its rows.
toolkit::List ProcessTypeStages(const M& match, const std::string& level) {
  const Level& l = LevelOf(level);
  M key = M::Make();
  for (const auto& [name, field] : l.keys) key.Set(name, Value(field));
  key.Set("Suppliertype", Value("$suppliertype"));
  key.Set("Receivercountry", Value("$receivercountry"));
  return Stages({Stage("$match", Value(match)), Stage("$group", Value(M{{"_id", Value(key)}})),
                 Stage("$sort", Value(M{{std::string(l.sort), Value(1)}}))});
}

// Counts, for each row key and supplier type, the grouped rows met, which is the number of
// receiver countries. Rows for process P of IGS/DE, IGS/FR and Teams/DE give IGS 2, Teams 1 and
// Total 3. The level must be the one the stages were built with, or the group's fields will not be
// found.
Value ProcessTypeMatrix(const toolkit::List& rows, const std::string& level, std::string_view tpsType) {
  const Level& l = LevelOf(level);
  // Groups per (row key, supplier type); row keys in first-met order, each
  // with its texts kept as a list.
  std::unordered_map<std::string, std::int64_t> groups;
  // Kept beside the hash map because that map has no order; the vector preserves the order the
  // database sorted the rows into.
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
    // The row key and the type are joined by PartsKey, and the lookup further down must build its
    // key in the same way to find the tally.
    groups[edition::PartsKey({rowKey, g.GetString("Suppliertype")})]++;
    if (seen.insert(rowKey).second) keys.emplace_back(rowKey, parts);
  }
  toolkit::List records = toolkit::List::Make();
  for (const auto& [rowKey, parts] : keys) {
    M row = M::Make();
    // Blanks go in first so that the fields set below replace them and the others remain as empty
    // texts.
    for (const char* t : kTextFields) row.Set(t, Value(""));
    if (pair) {
      row.Set(l.out1, Value(parts[0]));
      row.Set(l.out2, Value(parts[1]));
    } else {
      const char* outs[] = {"Parentprocess", "Processname", "Servicedesc"};
      // ProcessParts gives at most three parts, which keeps i within outs.
      for (std::size_t i = 0; i < parts.size(); ++i) row.Set(outs[i], Value(parts[i]));
    }
    std::int64_t total = 0;
    // Column name and stored supplier type are the same except for TPS, whose stored text comes
    // from the caller. A group of some other type still gets its row, but adds to no column and so
    // not to Total.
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

// The supplier's name is placed under the key Processname, which is where SupplierNameMatrix reads
// it. Count is the number of records in the group, and the sort is descending by name.
toolkit::List SupplierNameStages(const M& match) {
  return Stages(
      {Stage("$match", Value(match)),
       Stage("$group", Value(M{{"_id", Value(M{{"Processname", Value("$suppliername")},
                                               {"Suppliertype", Value("$suppliertype")}})},
                               {"Count", Value(M{{"$sum", Value(1)}})}})),
       Stage("$sort", Value(M{{"_id.Processname", Value(-1)}}))});
}

// Turns one row per name and type into one row per name. Unlike ProcessTypeMatrix, it takes the
// database's Count as the tally instead of counting rows.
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
    // Added for every row, even one whose type fits no column, so such a supplier still appears,
    // with zeros. A name with several types is pushed several times, which is why the list is made
    // distinct before rows are built.
    names.push_back(name);
  }
  DistinctArray(names);
  toolkit::List records = toolkit::List::Make();
  for (const std::string& name : names) {
    M row{{"Processname", Value(name)}};
    std::int64_t total = 0;
    for (const char* column : {"IGS", "TPS", "Teams", "Systems"}) {
      // Indexing creates a missing entry as 0, so a supplier without one of the types needs no
      // separate check.
      const std::int64_t n = tally[name][column];
      row.Set(column, Value(n));
      total += n;
    }
    row.Set("Total", Value(total));
    records.push_back(Value(row));
  }
  return Matrix(records);
}

// The order matters: ModalProcessKeys, FoldPlaces and the pointer array given to
// ModalFold::AddValues all go by position in this list. It must hold the same twelve names as
// kFoldFields, though in another order.
const std::vector<std::string>& ModalProcessGroup() {
  static const std::vector<std::string> k = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
      "categoryname_",   "parentprocessname",   "processname",     "servicedescription",
      "slaid",           "doi",                 "contractid",      "productfunction"};
  return k;
}

const std::vector<std::string>& ModalProcessKeys() {
  static const std::vector<std::string> k = {"a", "b", "c", "d", "e", "f",
                                             "g", "h", "i", "j", "k", "l"};
  return k;
}

// Runs parallel to ModalSLAFields: the same place in both lists means the same value, and only the
// fifth differs, by its capital letter.
const std::vector<std::string>& ModalSLAGroup() {
  static const std::vector<std::string> k = {"slaid",
                                             "sladescription",
                                             "armslengthchargingstructure",
                                             "slabasisforrecharge",
                                             "slaparentreference",
                                             "backtobackslareference"};
  return k;
}

const std::vector<std::string>& ModalSLAFields() {
  // The parent reference as the import stores it (its column's own name).
  static const std::vector<std::string> k = {"slaid",
                                             "sladescription",
                                             "armslengthchargingstructure",
                                             "slabasisforrecharge",
                                             "Slaparentreference",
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

// Must match the first seven names of kFoldFields in order, because State::Make pairs name k with
// key part k.
constexpr const char* kProcessTexts[] = {
    "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "categoryname_",   "parentprocessname",   "processname"};

// FNV-1a over bytes, going on from h: a text hashes alike however it is
// split, so that a joined key's hash goes on into the value met with it.
constexpr std::uint64_t kHashStart = 0xcbf29ce484222325ull;
// HashOn(HashOn(h, "ab"), "c") equals HashOn(h, "abc"). The cast to unsigned char matters where
// char is signed, since a byte above 0x7f would otherwise be sign-extended and change the upper
// bits of the hash.
std::uint64_t HashOn(std::uint64_t h, std::string_view s) {
  for (const char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

// A table slot's tag for hash h: its bits mixed, since FNV's low bits are
// weak.
std::uint32_t TagOf(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return static_cast<std::uint32_t>(h);
}

// An open table of indices into a store of the caller's, found by a tag and
// the caller's comparison: each slot holds the tag and the index + 1 (0:
// empty). Kept at most half full.
class Slots {
 public:
  // Works as "not found" because a slot stores index + 1 in 32 bits: this index would wrap to 0
  // there and could not be stored in any case.
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // Walks from the tag's home slot to the first empty one. The tag is compared first so that same,
  // which reads whole texts, runs only on likely hits; same still has the last word, as different
  // texts can share a tag. The loop ends because the table always keeps empty slots.
  template <class Same>
  std::uint32_t Find(std::uint32_t tag, const Same& same) const {
    // An empty table has no valid mask: size - 1 would wrap round and the first read would fall
    // outside the vector.
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
      const std::uint64_t v = slots_[at];
      if (v == 0) return kNone;
      const auto index = static_cast<std::uint32_t>(v) - 1;
      if (static_cast<std::uint32_t>(v >> 32) == tag && same(index)) return index;
    }
  }
  // Adds an index not in the table yet.
  void Add(std::uint32_t tag, std::uint32_t index) {
    // Grows before placing the entry: 64 slots take 32 entries, and the 33rd, with 33 * 2 > 64,
    // doubles the table first. With no slots yet, 2 > 0 makes the first table.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Put(tag, index);
    ++used_;
  }
  void Clear() {
    std::vector<std::uint64_t>().swap(slots_);
    used_ = 0;
  }

 private:
  // Neither looks for duplicates nor raises used_, which lets Grow use it to move entries that are
  // already counted.
  void Put(std::uint32_t tag, std::uint32_t index) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = tag & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = (std::uint64_t(tag) << 32) | (std::uint64_t(index) + 1);
  }
  // Sizes are 64, 128, 256 and so on; they have to be powers of two because size - 1 serves as the
  // mask. The whole tag is stored in the slot, so entries are moved without hashing their texts
  // again.
  void Grow() {
    std::vector<std::uint64_t> old(std::max<std::size_t>(64, slots_.size() * 2), 0);
    old.swap(slots_);
    for (const std::uint64_t v : old) {
      if (v != 0) Put(static_cast<std::uint32_t>(v >> 32), static_cast<std::uint32_t>(v) - 1);
    }
  }

  std::vector<std::uint64_t> slots_;
  std::size_t used_ = 0;
};

// Bytes kept in blocks that never move (a text longer than a block gets one
// of its own).
class TextBlocks {
 public:
  // Gives n bytes that belong to the blocks and live as long as they do. When the current block is
  // too small its remainder is left unused. The test of at_ makes even a first request for 0 bytes
  // return a real pointer.
  char* Room(std::size_t n) {
    if (n > left_ || !at_) {
      const std::size_t size = std::max(n, kBlock);
      blocks_.push_back(std::make_unique<char[]>(size));
      at_ = blocks_.back().get();
      left_ = size;
    }
    char* p = at_;
    at_ += n;
    left_ -= n;
    return p;
  }
  // The returned view refers to the kept copy, so it stays valid after s is gone and while further
  // texts are added.
  std::string_view Keep(std::string_view s) {
    char* p = Room(s.size());
    std::copy(s.begin(), s.end(), p);
    return {p, s.size()};
  }

 private:
  static constexpr std::size_t kBlock = std::size_t(64) << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  std::size_t left_ = 0;
};

// Whether a1 a2 and b1 b2, each read as one text, are the same text.
bool SameJoined(std::string_view a1, std::string_view a2, std::string_view b1, std::string_view b2) {
  // Compares without building the joined texts. Equal total lengths are needed first, as the cuts
  // below depend on them.
  if (a1.size() + a2.size() != b1.size() + b2.size()) return false;
  if (a1.size() > b1.size()) {
    std::swap(a1, b1);
    std::swap(a2, b2);
  }
  // a1 is the shorter head: b1 = a1 + the head of a2, b2 the rest of a2.
  const std::size_t over = b1.size() - a1.size();
  // For "a" + "bc" against "ab" + "c", over is 1: "a" equals "a", the "b" left of b1 equals the
  // head of "bc", and the rest "c" equals b2. Since the totals are equal, a2 is at least over
  // long, so no cut starts beyond its end.
  return b1.substr(0, a1.size()) == a1 && b1.substr(a1.size()) == a2.substr(0, over) &&
         a2.substr(over) == b2;
}

// The fields of a grouped row the fold reads, in this order.
constexpr const char* kFoldFields[] = {
    "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "categoryname_",   "parentprocessname",   "processname",     "servicedescription",
    "productfunction", "doi",                 "slaid",           "contractid"};
// Positions in kFoldFields; they must move with that list. The first seven places are the process
// texts and are used by number in State::Add.
constexpr std::size_t kService = 7, kProduct = 8, kDoi = 9, kSla = 10, kContract = 11;
constexpr std::size_t kFoldFieldCount = std::size(kFoldFields);

// Where each field of ModalProcessGroup stands in kFoldFields.
const std::array<std::size_t, kFoldFieldCount>& FoldPlaces() {
  // Worked out once by name. For example slaid is at 8 in ModalProcessGroup and at 10 in
  // kFoldFields, and productfunction goes from 11 to 8. A name absent from kFoldFields would get
  // the place 12, past the end of the arrays it indexes.
  static const std::array<std::size_t, kFoldFieldCount> k = [] {
    std::array<std::size_t, kFoldFieldCount> at{};
    const std::vector<std::string>& group = ModalProcessGroup();
    for (std::size_t g = 0; g < group.size(); ++g) {
      at[g] = std::size_t(std::find_if(std::begin(kFoldFields), std::end(kFoldFields),
                                       [&](const char* f) { return group[g] == f; }) -
                          std::begin(kFoldFields));
    }
    return at;
  }();
  return k;
}
}  // namespace

// A record holds its key's texts one after the other in the text blocks:
// the seven process texts, the service (third level), the product. A value
// met with a record's key is kept as (record, value's number), the values
// once each; joined keys compare a pair as the text key + value, as the
// plain joined texts meet.
struct ModalFold::State {
  // The lengths cut the joined text back into parts, so no separators are stored. With the third
  // level there are nine parts; otherwise eight, with the product straight after the process
  // texts.
  struct Record {
    const char* at = nullptr;
    std::uint32_t len[9] = {};
    std::uint32_t keyLen = 0;
    std::uint64_t hash = 0;  // of the key's text (joined) or of its parts
    std::uint32_t levelthree = 0, sla = 0, contract = 0;
    bool doi = false;

    // Finds the start by adding up the lengths before i: with lengths 2, 3 and 4, part 2 starts at
    // 5.
    std::string_view Part(std::size_t i) const {
      std::size_t from = 0;
      for (std::size_t k = 0; k < i; ++k) from += len[k];
      return {at + from, len[i]};
    }
    std::string_view Key() const { return {at, keyLen}; }
  };
  State(bool third, bool joined, bool shortKeys)
      : third(third), joined(joined), shortKeys(shortKeys), keyParts(third ? 9 : 8) {}

  // A pair met: record and value number; record kEmpty marks a free slot.
  struct Met {
    std::uint32_t record, value;
  };
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  // The pairs met, in an open table of the pairs themselves, at most three
  // quarters full (the slot of a pair from the hash of its texts).
  struct MetSet {
    std::vector<Met> table;
    std::size_t used = 0;
  };

  // The value's number, kept on first meeting.
  std::uint32_t ValueOf(std::string_view v) {
    // All three met sets share these numbers, so one text has one number and two values of the
    // same record can be compared as integers. The number is the index in values, whose views
    // refer to the text blocks.
    const std::uint32_t tag = TagOf(HashOn(kHashStart, v));
    std::uint32_t at = valueSlots.Find(tag, [&](std::uint32_t i) { return values[i] == v; });
    if (at == Slots::kNone) {
      at = static_cast<std::uint32_t>(values.size());
      values.push_back(texts.Keep(v));
      valueSlots.Add(tag, at);
    }
    return at;
  }

  // The slot of the pair's texts in a table of `size` slots: the record's
  // hash (of its key's text or parts) going on into the value's text.
  std::size_t Home(std::uint32_t r, std::string_view v, std::size_t size) const {
    // In joined mode the record's hash is that of its plain key text, so two pairs that join to
    // the same text start from the same slot. FirstMet needs this to find them. size must be a
    // power of two.
    return TagOf(HashOn(records[r].hash, v)) & (size - 1);
  }

  // A pair does not store its hash, so each is placed again from its texts. The pairs are known to
  // be distinct, so an empty slot is all that is looked for.
  void Grow(MetSet& set) {
    std::vector<Met> old(std::max<std::size_t>(64, set.table.size() * 2), Met{kEmpty, 0});
    old.swap(set.table);
    const std::size_t mask = set.table.size() - 1;
    for (const Met& m : old) {
      if (m.record == kEmpty) continue;
      std::size_t at = Home(m.record, values[m.value], set.table.size());
      while (set.table[at].record != kEmpty) at = (at + 1) & mask;
      set.table[at] = m;
    }
  }

  // True when the pair (record r's key, v) is met for the first time in set.
  // Joined keys meet a pair of another record whose key and value join to
  // the same text; a pair of the same record meets only its own value.
  bool FirstMet(MetSet& set, std::uint32_t r, std::string_view v) {
    // Done before the slot is worked out, as growing moves every pair. 64 slots take 48 pairs; the
    // 49th, with 49 * 4 > 192, doubles the table. The free quarter is what ends the loop below.
    if ((set.used + 1) * 4 > set.table.size() * 3) Grow(set);
    const std::uint32_t vn = ValueOf(v);
    const Record& rec = records[r];
    const std::size_t mask = set.table.size() - 1;
    for (std::size_t at = Home(r, v, set.table.size());; at = (at + 1) & mask) {
      Met& m = set.table[at];
      if (m.record == kEmpty) {
        m = Met{r, vn};
        ++set.used;
        return true;
      }
      // Within one record equal numbers mean an equal value. Between records a match is possible
      // only with joined keys: key "..A" with value "1" and key "..A1" with an empty value give
      // the same text, so the second is not counted.
      if (m.record == r) {
        if (m.value == vn) return false;
      } else if (joined && SameJoined(records[m.record].Key(), values[m.value], rec.Key(), v)) {
        return false;
      }
    }
  }

  // Finds or opens the record for the row's key, then counts each value that is new to it. The
  // views in f need to last only for this call, since whatever is kept is copied into the text
  // blocks. A missing field arrives as an empty text and counts once like any other value.
  void Add(const std::string_view (&f)[kFoldFieldCount]) {
    // Counts every row, whether or not its key is known; ModalFold::Count reports this for the
    // third level.
    ++rows;
    std::string_view parts[9];
    for (std::size_t i = 0; i < 7; ++i) parts[i] = f[i];
    // Without the third level the service is not part of the key, and the product takes place 7
    // instead of 8.
    if (third) parts[7] = f[kService];
    parts[keyParts - 1] = f[kProduct];
    std::uint64_t h = kHashStart;
    std::size_t keyLen = 0;
    for (std::size_t i = 0; i < keyParts; ++i) {
      if (!joined) {
        // Hashing each length before its text sets "ab","c" apart from "a","bc". With joined keys
        // those two are the same key and must hash alike, so the lengths are left out.
        const auto n = static_cast<std::uint32_t>(parts[i].size());
        h = HashOn(h, std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
      }
      h = HashOn(h, parts[i]);
      keyLen += parts[i].size();
    }
    if (joined) {
      key.clear();
      for (std::size_t i = 0; i < keyParts; ++i) key.append(parts[i]);
    }
    const std::uint32_t tag = TagOf(h);
    // The tag only narrows the search; the full comparison decides. It follows the mode: the whole
    // joined text at once, or part by part with lengths.
    std::uint32_t r = recordSlots.Find(tag, [&](std::uint32_t i) {
      const Record& rec = records[i];
      if (joined) return rec.Key() == std::string_view(key);
      std::size_t from = 0;
      for (std::size_t k = 0; k < keyParts; ++k) {
        if (std::string_view(rec.at + from, rec.len[k]) != parts[k]) return false;
        from += rec.len[k];
      }
      return true;
    });
    if (r == Slots::kNone) {
      Record rec;
      // One stretch of memory for all parts, so that Key() can read them as a single text and
      // Part() can cut them out again.
      char* p = texts.Room(keyLen);
      rec.at = p;
      for (std::size_t i = 0; i < keyParts; ++i) {
        p = std::copy(parts[i].begin(), parts[i].end(), p);
        rec.len[i] = static_cast<std::uint32_t>(parts[i].size());
      }
      rec.keyLen = static_cast<std::uint32_t>(keyLen);
      rec.hash = h;
      // Taken from the row that opens the record; later rows with the same key do not change it.
      rec.doi = f[kDoi] == "Y";
      r = static_cast<std::uint32_t>(records.size());
      records.push_back(rec);
      recordSlots.Add(tag, r);
    }
    // With the third level the service is already in the key, so there is nothing to count.
    // FirstMet changes its set, so it must be called exactly once per row and set.
    if (!third && FirstMet(l3, r, f[kService])) ++records[r].levelthree;
    if (FirstMet(slas, r, f[kSla])) ++records[r].sla;
    if (FirstMet(contracts, r, f[kContract])) ++records[r].contract;
  }

  // Builds the answer row afresh on each call and leaves the state as it is. The product is read
  // as the last key part, whose place depends on the level; doi turns from "Y" or not into "1" or
  // "0", and levelthree appears only when services were counted.
  M Make(std::size_t i) const {
    const Record& rec = records[i];
    M row = M::Make();
    for (std::size_t k = 0; k < 7; ++k) row.Set(kProcessTexts[k], Value(std::string(rec.Part(k))));
    row.Set("productfunction", Value(std::string(rec.Part(keyParts - 1))));
    if (third) row.Set("servicedescription", Value(std::string(rec.Part(7))));
    row.Set("doi", Value(rec.doi ? "1" : "0"));
    if (!third) row.Set("levelthree", Value(std::int64_t(rec.levelthree)));
    row.Set("sla", Value(std::int64_t(rec.sla)));
    row.Set("contract", Value(std::int64_t(rec.contract)));
    return row;
  }

  bool third, joined, shortKeys;
  std::size_t keyParts;
  std::int64_t rows = 0;
  std::deque<Record> records;
  Slots recordSlots;
  TextBlocks texts;
  std::vector<std::string_view> values;
  Slots valueSlots;
  MetSet l3, slas, contracts;
  std::string key;                            // the joined key being looked up
  // One text per field, so that converting one value does not overwrite another that a view in the
  // same row still refers to.
  std::string scratch[kFoldFieldCount];       // texts of values that are not texts
};

ModalFold::ModalFold(bool thirdLevel, bool joinedKeys, bool shortKeys)
    : s_(std::make_unique<State>(thirdLevel, joinedKeys, shortKeys)) {}
// The destructor and the moves are defined here, where State is complete, as unique_ptr needs the
// full type to delete it. A fold that has been moved from holds no state and may only be destroyed
// or assigned to.
ModalFold::~ModalFold() = default;
ModalFold::ModalFold(ModalFold&&) noexcept = default;
ModalFold& ModalFold::operator=(ModalFold&&) noexcept = default;

// A value counts as met for a key when the pair was met before. Joined keys
// are the plain concatenation of the texts (texts that only split
// differently then meet, and so do a key and value that join to the text of
// another pair); else the texts are kept apart.
void ModalFold::Add(const Value& v) {
  // The pointers collected below refer into this local map, so AddValues has to finish with them
  // before it goes; it does, as State::Add copies what it keeps.
  const M id = GroupId(v);
  const std::vector<std::string>& names = s_->shortKeys ? ModalProcessKeys() : ModalProcessGroup();
  const Value* at[kFoldFieldCount];
  for (std::size_t g = 0; g < kFoldFieldCount; ++g) at[g] = id.Find(names[g]);
  AddValues(at);
}

// Expects twelve pointers in ModalProcessGroup's order, null for a missing value, and puts them
// into kFoldFields' order. Texts are read in place, while other kinds are turned into text in
// scratch first.
void ModalFold::AddValues(const Value* const* values) {
  const std::array<std::size_t, kFoldFieldCount>& places = FoldPlaces();
  std::string_view f[kFoldFieldCount];
  for (std::size_t g = 0; g < kFoldFieldCount; ++g) {
    const std::size_t i = places[g];
    const Value* x = values[g];
    if (!x) continue;
    if (const std::string* t = x->AsString()) {
      f[i] = *t;
    } else {
      s_->scratch[i] = TextOf(*x);
      f[i] = s_->scratch[i];
    }
  }
  s_->Add(f);
}

// For the third level this is the number of rows added; otherwise it is the number of records.
std::int64_t ModalFold::Count() const {
  return s_->third ? s_->rows : std::int64_t(s_->records.size());
}

std::size_t ModalFold::Size() const { return s_->records.size(); }

M ModalFold::Record(std::size_t i) const { return s_->Make(i); }

// Builds all records and then starts over with an empty state of the same settings. Count and Size
// are 0 afterwards, so read them first.
std::vector<M> ModalFold::TakeRecords() {
  std::vector<M> out;
  out.reserve(s_->records.size());
  for (std::size_t i = 0; i < s_->records.size(); ++i) out.push_back(s_->Make(i));
  s_ = std::make_unique<State>(s_->third, s_->joined, s_->shortKeys);
  return out;
}

// Folds rows that are already grouped and wraps the result with its count.
Value FoldModal(const toolkit::List& rows, bool thirdLevel, bool joinedKeys) {
  ModalFold fold(thirdLevel, joinedKeys);
  for (const Value& v : rows.items()) fold.Add(v);
  // Read before TakeRecords, which empties the fold.
  const std::int64_t count = fold.Count();
  toolkit::List out = toolkit::List::Make();
  for (M& r : fold.TakeRecords()) out.push_back(Value(std::move(r)));
  return Value(M{{"Count", Value(count)}, {"Records", Value(out)}});
}

// Hands out one record per call, building it only then, so the whole answer is never held as maps.
// The function returns 1 when it has filled item and 0 once the records are used up, and it goes
// on returning 0 after that.
std::function<int(toolkit::Value&)> RecordsAsWritten(ModalFold fold) {
  // std::function needs a callable that can be copied, while the fold can only be moved; sharing
  // it solves this. Copies of the function share the fold, but each keeps its own position.
  auto held = std::make_shared<ModalFold>(std::move(fold));
  return [held, at = std::size_t{0}](toolkit::Value& item) mutable {
    if (at == held->Size()) return 0;
    item = toolkit::Value(held->Record(at++));
    return 1;
  };
}

namespace {

// Appends bytes standing for v (null: missing) up to the database's
// equality of grouped values, as its grouping tells them apart: equal bytes
// for equal values, unambiguous when joined. Missing and null are apart;
// numbers compare by value across their kinds (a whole number as one, NaN
// equal to NaN); texts byte by byte; lists and maps element by element (a
// map's keys in order); times by their milliseconds, as stored.
void PutU32(std::string& out, std::size_t n) {
  // The raw bytes are in the machine's own order, so these keys are for comparing within a running
  // program, not for exchange between machines.
  const auto v = static_cast<std::uint32_t>(n);
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void PutU64(std::string& out, std::uint64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Each value starts with a letter for its kind, followed by a fixed number of bytes or by a length
// and the content. That is what keeps joined keys unambiguous: the texts "ab","c" and "a","bc"
// differ in their lengths.
void AppendGroupKey(const Value* v, std::string& out) {
  if (!v) {
    out.push_back('m');
    return;
  }
  switch (v->kind()) {
    case toolkit::Kind::Nil: out.push_back('z'); return;
    case toolkit::Kind::Int32:
      out.push_back('i');
      // Widened with its sign to 64 bits, so that Int32 5, Int64 5 and the double 5.0 all give 'i'
      // and the same eight bytes.
      PutU64(out, std::uint64_t(std::int64_t(*v->AsInt32())));
      return;
    case toolkit::Kind::Int64:
      out.push_back('i');
      PutU64(out, std::uint64_t(*v->AsInt64()));
      return;
    case toolkit::Kind::UInt64: {
      const std::uint64_t u = *v->AsUInt64();
      // Above INT64_MAX the bits equal those of a negative number: the largest UInt64 looks like
      // -1. The separate letter 'u' keeps them apart.
      out.push_back(u <= std::uint64_t(INT64_MAX) ? 'i' : 'u');
      PutU64(out, u);
      return;
    }
    case toolkit::Kind::Double: {
      const double d = *v->AsDouble();
      // Written without its bits, because NaN has many bit patterns and they must all give one
      // key.
      if (std::isnan(d)) {
        out.push_back('n');
      } else if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) {
        out.push_back('i');
        PutU64(out, std::uint64_t(std::int64_t(d)));
      } else {
        out.push_back('d');
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        PutU64(out, bits);
      }
      return;
    }
    case toolkit::Kind::String: {
      const std::string& t = *v->AsString();
      out.push_back('s');
      PutU32(out, t.size());
      out.append(t);
      return;
    }
    case toolkit::Kind::Bool: out.push_back(*v->AsBool() ? 'T' : 'F'); return;
    case toolkit::Kind::Time:
      out.push_back('t');
      PutU64(out, std::uint64_t(v->AsTime()->UnixMilli()));
      return;
    case toolkit::Kind::ObjectId: {
      out.push_back('o');
      const auto& b = v->AsObjectId()->bytes;
      out.append(reinterpret_cast<const char*>(b.data()), b.size());
      return;
    }
    case toolkit::Kind::Bytes: {
      const std::string_view b = v->AsBytes()->view();
      out.push_back('b');
      PutU32(out, b.size());
      out.append(b);
      return;
    }
    case toolkit::Kind::Regex: {
      const toolkit::Regex& r = *v->AsRegex();
      out.push_back('r');
      PutU32(out, r.pattern.size());
      out.append(r.pattern);
      PutU32(out, r.options.size());
      out.append(r.options);
      return;
    }
    case toolkit::Kind::List: {
      const toolkit::List& l = *v->AsList();
      out.push_back('l');
      PutU32(out, l.size());
      // An element is always there, so it never gets the letter for missing; a null element gets
      // 'z' as it would at the top level.
      for (const Value& x : l.items()) AppendGroupKey(&x, out);
      return;
    }
    case toolkit::Kind::Map:
    case toolkit::Kind::Record: {
      const M m = v->ToMap();
      out.push_back('M');
      PutU32(out, m.size());
      // Keys are written in the map's own order, so {a: 1, b: 2} and {b: 2, a: 1} give different
      // bytes.
      for (const auto& [k, x] : m.entries()) {
        PutU32(out, k.size());
        out.append(k);
        AppendGroupKey(&x, out);
      }
      return;
    }
  }
}

}  // namespace

// Two tallies side by side: fold builds the records, while keys tells how many groups there are. A
// budget of 0 stands for the default.
struct ModalRecordFold::State {
  State(bool third, bool joined, std::size_t budget)
      : fold(third, joined), keys(budget ? budget : DistinctKeys::kDefaultBudget) {}
  ModalFold fold;
  DistinctKeys keys;
  std::unordered_set<std::string> folded;  // keys of the groups holding a value of another kind
  std::string key;
};

ModalRecordFold::ModalRecordFold(bool thirdLevel, bool joinedKeys, std::size_t budget)
    : s_(std::make_unique<State>(thirdLevel, joinedKeys, budget)) {}
ModalRecordFold::~ModalRecordFold() = default;

// Takes one flat record, with its fields at the top level instead of under "_id". Every record's
// key goes to the group tally, while the fold sees only those that can change its result or are
// cheap to repeat.
void ModalRecordFold::Add(const M& record) {
  const std::vector<std::string>& group = ModalProcessGroup();
  const Value* at[kFoldFieldCount] = {};
  bool textsOnly = true;
  s_->key.clear();
  for (std::size_t g = 0; g < kFoldFieldCount; ++g) {
    const Value* v = record.Find(group[g]);
    at[g] = v;
    // A value of another kind can have equal key bytes but a different kind, as 5 and 5.0 do, so
    // its text need not be the same in each record. Such groups are folded once, and their keys
    // remembered in folded; groups of texts and nulls need no entry there, which saves memory.
    if (v && !v->IsNil() && !v->AsString()) textsOnly = false;
    AppendGroupKey(v, s_->key);
  }
  s_->keys.Add(s_->key);
  // A group of texts and nulls folds the same texts from each of its
  // records, which the fold meets once; another's are its first record's.
  if (textsOnly || s_->folded.insert(s_->key).second) s_->fold.AddValues(at);
}

// The number of distinct groups among the records added, as an Outcome the caller must check. The
// fold's own row tally cannot serve for this, as it also rises when a group of texts is folded
// again.
toolkit::Outcome<std::int64_t> ModalRecordFold::Groups() { return s_->keys.Count(); }

// Moves the fold out and leaves this object's fold without state, so no record may be added
// afterwards. Groups can still be asked for, since the keys are held separately.
ModalFold ModalRecordFold::TakeFold() { return std::move(s_->fold); }

}  // namespace edition::analysis
