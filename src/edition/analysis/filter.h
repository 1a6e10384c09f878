// The analysis filter: the fourteen request lists of the analysis page, the
// stored field each constrains, and the condition entries they turn into.
//
// A condition set is an M of field -> value (equality) or field -> {op:
// operand}; it becomes the body of one "$match" stage. Request values always
// stay literals: a list goes into "$in" unchanged, a text into an equality.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition::analysis {

// The value of the sentinel condition: a text no import can store (imported
// values never hold a line break), so "$nin" of it passes every document.
inline constexpr std::string_view kSentinel = "\n(no pick)\n";

// The analysis filter record: fourteen lists and the page's grouping field.
struct FilterDefaultOCIR {
  std::vector<toolkit::Value> ReceiverCountry;
  std::vector<toolkit::Value> SupplierCountry;
  std::vector<toolkit::Value> ReceiverLegalEntity;
  std::vector<toolkit::Value> SupplierLegalEntity;
  std::vector<toolkit::Value> LegalSignatory;
  std::vector<toolkit::Value> Categoryname;
  std::vector<toolkit::Value> Suppliertype;
  std::vector<toolkit::Value> Pfpcritical;
  std::vector<toolkit::Value> Cefcritical;
  std::vector<toolkit::Value> Productfunction;
  std::vector<toolkit::Value> Region;
  std::vector<toolkit::Value> GPO;
  std::vector<toolkit::Value> Functiontype;
  std::vector<toolkit::Value> Parentprocessname;
  std::string Flag;

  NORVEX_RECORD(FilterDefaultOCIR, "analysis.FilterDefaultOCIR", NV_FIELD(ReceiverCountry),
                NV_FIELD(SupplierCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Categoryname),
                NV_FIELD(Suppliertype), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(GPO),
                NV_FIELD(Functiontype), NV_FIELD(Parentprocessname), NV_FIELD(Flag))
};

// The stored field a request list of that name constrains ("" for a name
// that is no filter list). Covers the fourteen lists and "Pfpprocessowner".
std::string_view FilterField(std::string_view list);

// One filter list and the stored field it constrains.
struct ListTerm {
  const std::vector<toolkit::Value>* list;
  std::string_view field;
};

// The fourteen lists of a record that holds them under these names (one
// declared with NV_ANALYSIS_LISTS, the validation filter), each with its
// stored field, in the stored fields' order.
template <class R>
std::vector<ListTerm> Terms(const R& f) {
  return {{&f.ReceiverCountry, "receivercountry"},
          {&f.ReceiverLegalEntity, "receiverlegalentity"},
          {&f.SupplierCountry, "suppliercountry"},
          {&f.SupplierLegalEntity, "supplierlegalentity"},
          {&f.LegalSignatory, "legalcontractsignatory"},
          {&f.Suppliertype, "suppliertype"},
          {&f.Categoryname, "categoryname_"},
          {&f.Pfpcritical, "pfpcritical"},
          {&f.Cefcritical, "cefcritical"},
          {&f.Productfunction, "productfunction"},
          {&f.Region, "region"},
          {&f.Functiontype, "functiontype"},
          {&f.Parentprocessname, "parentprocessname"},
          {&f.GPO, "Global_Process_Owner"}};
}

// {"$in": list}.
toolkit::Value InCondition(const std::vector<toolkit::Value>& list);
// {"$nin": [kSentinel]}.
toolkit::Value SentinelCondition();

// The database refuses an operator document inside "$in" (a map element
// with a key beginning "$"), where a lenient engine would compare it as a
// literal. Routes test their request lists with these before building a
// query and answer their fetch-failure outcome with kOperatorElement.
inline constexpr std::string_view kOperatorElement = "cannot nest $ under $in";
bool HasOperatorElement(const std::vector<toolkit::Value>& list);
// Any of the fourteen lists of the record.
bool HasOperatorElement(const FilterDefaultOCIR& f);

// Puts the $in condition of every non-empty list under its field (replacing
// an entry of that key); nothing else.
void FilterDefaultOCIRAnalysis(const FilterDefaultOCIR& f, toolkit::M& cond);
// The same under "key." + field, after the entry "key.active" = "Y".
void FilterDefaultSummaryBox(const FilterDefaultOCIR& f, toolkit::M& cond);

}  // namespace edition::analysis
