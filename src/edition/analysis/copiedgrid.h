// The rules of the widget page's copy of the detailed analysis grid: its row
// and column codes, the grid plan of a request, the one-pass counter with a
// single check set for all columns, the page rule and the cell detail's
// column sets. Shared with the analysis page's grid (detailgrid.h): the
// request records, the view-name mapping and combination naming, the
// grid-condition builder and the row-key separators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "edition/analysis/detailgrid.h"
#include "toolkit/value.h"

namespace edition::analysis {

// A row code of the copy: its row fields, the supplier types and the
// system-external values it adds to the query.
struct CopiedRowCode {
  std::vector<std::string> fields;
  std::vector<std::string> suppTypes;
  std::vector<std::string> systemxy;
};
// Null for any text other than the thirteen column codes (exact).
const CopiedRowCode* CopiedRowCodeOf(std::string_view code);
// The column fields of a column code (none for any other text).
const std::vector<std::string>& CopiedColumnFields(std::string_view code);
// The fields the field list names for a row code (TEAM without its
// supplier type and FTE).
std::vector<std::string> CopiedListedFields(std::string_view code);
// The projection fields of a view or row code (TEAM without its FTE).
std::vector<std::string> CopiedCodeFields(std::string_view code);
toolkit::M& CopiedSelectField(std::string_view code, toolkit::M& set);

// Whether a name may reach the database as a field of the raw records or of
// the view collections (the stored upload columns and the column codes).
bool IsCopiedGridName(std::string_view name);

// The first Sort entry: "" field for none; a failure text when "field" or
// "dir" is present but no text.
struct CopiedSort {
  std::string field;  // lower-cased
  int dir = 1;
  std::string failure;
};
CopiedSort FirstSort(const std::vector<toolkit::M>& sort);

struct CopiedColumn {
  std::string code;
  std::vector<std::string> fields;
};

struct CopiedGridPlan {
  std::string failure;
  bool matchesNothing = false;
  toolkit::M match;
  std::vector<std::string> rowFields;  // repeats kept
  toolkit::M groupId;                  // field -> "$field"
  std::vector<CopiedColumn> columns;
  std::string rowCode;
  std::vector<toolkit::Value> requestTypes;  // Suppliertype as sent
  toolkit::M sort;                           // empty: database order
};
// The plan of a request whose lists are set.
CopiedGridPlan PlanCopiedGrid(const FilterDetailAnalysis& r);

// The grid of the grouped records: {"Count": rows, "Records": the page}.
// Negative Skip or Take read as 0.
toolkit::M CopiedGridAnswer(const std::vector<toolkit::M>& grouped, const CopiedGridPlan& plan,
                            std::int64_t skip, std::int64_t take);

// The rows [skip, min(skip + take, n)) of n rows; all of them when skip >= n.
std::pair<std::size_t, std::size_t> CopiedPageRange(std::size_t n, std::int64_t skip,
                                                    std::int64_t take);

// ---- the cell detail ----

struct CopiedDetailPlan {
  std::vector<std::string> group;
  std::vector<std::string> notNull;  // field $nin ["NULL"]
  std::string external;              // "eq" / "ne" "Y"; "" none
  std::vector<std::string> suppTypes;
  std::vector<std::string> distinct;
  std::vector<std::string> sum;
};
CopiedDetailPlan CopiedDetailPlanOf(std::string_view countField);
// DetailFilter keys that add neither a condition nor a group field.
bool CopiedDetailKeySkipped(std::string_view key);

}  // namespace edition::analysis
