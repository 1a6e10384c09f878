// The tables of the scenario builder: the scope over the raw records, the
// dependency kinds of its grid and the twelve sheets of its workbook.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/value.h"

namespace edition::analysis {

// Country names that raw records may hold in place of a real country; a
// scope leaves them out on a side whose country list is empty.
extern const std::vector<std::string_view> kPlaceholderCountries;

// The scope of a scenario: list elements are compared as sent.
struct ScenarioScope {
  std::vector<toolkit::Value> receiverCountry, supplierCountry, receiverLegalEntity,
      supplierLegalEntity, business, product, critical;
};

// The scope's conditions in their order: the two country sides ($in, or
// $nin of the placeholder countries), then $in for every non-empty list.
// The criticality list joins only when withCritical.
std::vector<holdra::Filter> ScopeFilters(const ScenarioScope& s, bool withCritical);
// The same as one match document (the workbook's condition map).
toolkit::M ScopeMatch(const ScenarioScope& s, bool withCritical);

// The supplier type of outside vendors in the live records; the 2016
// records write "TPS" (the profile's Reports.OutsideSupplierType).
inline constexpr std::string_view kDefaultThirdPartyType = "FMI_TPS";

// ---- the dependency grid ----

struct ScenarioKind {
  std::string_view flag;  // "" for the last row (every other value)
  std::vector<holdra::Filter> conditions;
  std::vector<std::string> fields;
};
// The row the flag selects: exact comparison, else the buildings row.
const ScenarioKind& ScenarioKindFor(std::string_view flag);
// Every row, in the table's order (the last one is the buildings row).
const std::vector<ScenarioKind>& ScenarioKinds();
// The same where outside vendors carry the supplier type `tpsType`
// ("FMI_TPS" or "TPS").
const ScenarioKind& ScenarioKindFor(std::string_view flag, std::string_view tpsType);
const std::vector<ScenarioKind>& ScenarioKinds(std::string_view tpsType);

// ---- the workbook ----

struct SheetColumn {
  std::string_view header;
  // The fields whose texts fill the cell; two are joined by " - ".
  std::vector<std::string_view> fields;
};

enum class SheetTakes { Every, ContractTypes, TeamTypes, ThirdParty, InternalSystems, ExternalSystems };

struct ScenarioSheet {
  std::string_view name;
  SheetTakes takes;
  std::vector<SheetColumn> columns;
  std::vector<std::string_view> extraKeys;  // key fields beyond the columns
};
const std::vector<ScenarioSheet>& ScenarioSheets();

// True when the document (texts of "suppliertype", "systemexternalyn") is
// one of the sheet's rows.
bool SheetTakesRow(const ScenarioSheet& sheet, const toolkit::M& doc);
// The same with outside vendors of the supplier type `tps`.
bool SheetTakesRow(const ScenarioSheet& sheet, const toolkit::M& doc, std::string_view tps);
// The document's row key on the sheet: the key fields' texts, kept apart
// (edition::PartsKey).
std::string SheetRowKey(const ScenarioSheet& sheet, const toolkit::M& doc);
// The data cells of the document on the sheet.
std::vector<std::string> SheetCells(const ScenarioSheet& sheet, const toolkit::M& doc);

// Splits the documents into the twelve sheets, one document at a time,
// keeping one key set per sheet: Add answers, per sheet, the row to write
// (empty: none). The header rows are the caller's.
class SheetSplitter {
 public:
  SheetSplitter();
  // Rows are told apart by SheetRowKey.
  explicit SheetSplitter(std::string_view tpsType);
  // One entry per sheet in table order; an entry without cells adds no row.
  std::vector<std::vector<std::string>> Add(const toolkit::M& doc);

 private:
  std::vector<std::set<std::string>> seen_;
  std::string tps_;
};

}  // namespace edition::analysis
