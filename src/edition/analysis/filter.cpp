/*
 * Turns the filter record's lists into condition entries and finds the stored field behind a
 * list's name. Both builders go through PutLists, which walks the pairs from Lists and leaves the
 * term itself to PutListTerm; they differ in the key prefix and in the active entry. The record
 * form of HasOperatorElement walks the same pairs, so a list added to Lists is both checked and
 * built. kFieldMap is a separate table and needs its own row for such a list.
 */
#include "edition/analysis/filter.h"

#include <utility>

#include "edition/analysis/terms.h"

namespace edition::analysis {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

struct MapRow {
  std::string_view list;
  std::string_view field;
};

// Holds one name more than Lists: Pfpprocessowner can be looked up here, but the record has no
// list of that name to build a term from.
constexpr MapRow kFieldMap[] = {
    {"ReceiverCountry", "receivercountry"},
    {"SupplierCountry", "suppliercountry"},
    {"ReceiverLegalEntity", "receiverlegalentity"},
    {"SupplierLegalEntity", "supplierlegalentity"},
    {"LegalSignatory", "legalcontractsignatory"},
    {"Categoryname", "categoryname_"},
    {"Suppliertype", "suppliertype"},
    {"Pfpcritical", "pfpcritical"},
    {"Cefcritical", "cefcritical"},
    {"Productfunction", "productfunction"},
    {"Region", "region"},
    {"GPO", "Global_Process_Owner"},
    {"Functiontype", "functiontype"},
    {"Parentprocessname", "parentprocessname"},
    {"Pfpprocessowner", "pfpprocessowner"},
};

// The record's lists in the builders' order, with their fields.
std::vector<std::pair<const std::vector<Value>*, std::string_view>> Lists(
    const FilterDefaultOCIR& f) {
  // The pairs point into f, so the result must not outlive the record.
  return {{&f.ReceiverCountry, "receivercountry"},
          {&f.SupplierCountry, "suppliercountry"},
          {&f.Suppliertype, "suppliertype"},
          {&f.ReceiverLegalEntity, "receiverlegalentity"},
          {&f.SupplierLegalEntity, "supplierlegalentity"},
          {&f.LegalSignatory, "legalcontractsignatory"},
          {&f.Categoryname, "categoryname_"},
          {&f.Cefcritical, "cefcritical"},
          {&f.Pfpcritical, "pfpcritical"},
          {&f.Productfunction, "productfunction"},
          {&f.Region, "region"},
          {&f.GPO, "Global_Process_Owner"},
          {&f.Functiontype, "functiontype"},
          {&f.Parentprocessname, "parentprocessname"}};
}

void PutLists(const FilterDefaultOCIR& f, M& cond, std::string_view prefix) {
  for (const auto& [list, field] : Lists(f)) {
    PutListTerm(cond, std::string(prefix) + std::string(field), *list, EmptyListRule::NoTerm);
  }
}

}  // namespace

std::string_view FilterField(std::string_view list) {
  for (const MapRow& r : kFieldMap) {
    // The comparison is exact, case included: "GPO" gives "Global_Process_Owner", while "gpo"
    // falls through to the empty view.
    if (r.list == list) return r.field;
  }
  return {};
}

Value InCondition(const std::vector<Value>& list) { return Value(M{{"$in", Value(List(list))}}); }

bool HasOperatorElement(const std::vector<Value>& list) {
  for (const Value& v : list) {
    const M* m = v.AsMap();
    if (!m) continue;
    for (const std::string& k : m->Keys()) {
      // Only the element's own keys count: {"$ne": "x"} is found, while {"a": {"$gt": 1}} and the
      // plain text "$ne" are not.
      if (!k.empty() && k.front() == '$') return true;
    }
  }
  return false;
}

bool HasOperatorElement(const FilterDefaultOCIR& f) {
  for (const auto& entry : Lists(f)) {
    if (HasOperatorElement(*entry.first)) return true;
  }
  return false;
}

Value SentinelCondition() {
  return Value(M{{"$nin", Value(List{Value(std::string(kSentinel))})}});
}

void FilterDefaultOCIRAnalysis(const FilterDefaultOCIR& f, M& cond) { PutLists(f, cond, ""); }

void FilterDefaultSummaryBox(const FilterDefaultOCIR& f, M& cond) {
  // Set even when no list is picked, so a record of empty lists still gives this one entry.
  cond.Set("key.active", Value("Y"));
  PutLists(f, cond, "key.");
}

}  // namespace edition::analysis
