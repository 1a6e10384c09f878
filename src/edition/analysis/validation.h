// The validation rules of the analysis page's validation charts: the
// request record, the chart-kind words and what each decides, the status
// classes, the filter of the pre-aggregated and the raw collections, the
// ranking order with its dense rank, the windows, and the category key and
// title case of the validated-by-country grid. No database access here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/helper/sort.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition::analysis {

// The request of the validation routes: the fourteen filter lists, the
// chart kind, and the pop-ups' own fields (unused by the other routes).
struct FilterValidation {
  std::vector<toolkit::Value> ReceiverCountry;
  std::vector<toolkit::Value> ReceiverLegalEntity;
  std::vector<toolkit::Value> SupplierCountry;
  std::vector<toolkit::Value> SupplierLegalEntity;
  std::vector<toolkit::Value> LegalSignatory;
  std::vector<toolkit::Value> Suppliertype;
  std::vector<toolkit::Value> Categoryname;
  std::vector<toolkit::Value> Pfpcritical;
  std::vector<toolkit::Value> Cefcritical;
  std::vector<toolkit::Value> Productfunction;
  std::vector<toolkit::Value> Region;
  std::vector<toolkit::Value> Functiontype;
  std::vector<toolkit::Value> Parentprocessname;
  std::vector<toolkit::Value> GPO;
  std::string WorstType;
  std::string Global;
  std::vector<toolkit::Value> Pfpprocessowner;
  std::string Owner;
  std::string FlagTab;

  NORVEX_RECORD(FilterValidation, "analysis.FilterValidation", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype),
                NV_FIELD(Parentprocessname), NV_FIELD(GPO), NV_FIELD(WorstType),
                NV_FIELD(Global), NV_FIELD(Pfpprocessowner), NV_FIELD(Owner), NV_FIELD(FlagTab))
};

// The chart-kind values the page sends.
namespace kind {
inline constexpr std::string_view kValidated = "validated";
inline constexpr std::string_view kEnriched = "enriched";
inline constexpr std::string_view kBusinnessValidated = "businnessvalidated";
inline constexpr std::string_view kBusinnessEnriched = "businnessenriched";
inline constexpr std::string_view kPendingBestValidated = "pendingbestvalidated";
inline constexpr std::string_view kPendingWorstValidated = "pendingworstvalidated";
inline constexpr std::string_view kPendingBestEnriched = "pendingbestenriched";
inline constexpr std::string_view kPendingWorstEnriched = "pendingworstenriched";
inline constexpr std::string_view kCountryBusinnessValidated = "countrybusinnessvalidated";
inline constexpr std::string_view kCountryBusinnessEnriched = "countrybusinnessenriched";
}  // namespace kind

enum class StatusClass { None, Validated, Enriched, PendingValidated, PendingEnriched };

// The class a chart kind picks by its words ("validated"/"enriched" without
// "pending", or one of the four whole pending values).
StatusClass ChartClass(std::string_view worstType);
// The class of a kind compared as a whole value: exactly "validated" or
// "enriched" (and the grid's "countrybusiness..." pair).
StatusClass ExactClass(std::string_view worstType);
StatusClass GridClass(std::string_view worstType);
// Whether a status falls in the class: "V", "E", "C" validated, "C"
// enriched, the pending classes their complements; None holds nothing.
bool InClass(StatusClass c, std::string_view status);
// The stage a group has reached for the class (validated/pending validated:
// "V", "E", "C"; enriched/pending enriched: "C"; None: nothing).
bool Reached(StatusClass c, std::string_view status);

// "best" or "reverse" in the kind: descending order.
bool Descending(std::string_view worstType);
bool IsBusinness(std::string_view worstType);
// The ranked field of the ranking and the mapping grid: product function
// or category for "businness" kinds, process owner for "owner", else the
// receiving country.
std::string RankedField(std::string_view worstType, bool categoryChosen);
// Whether the kind and the category list ask for shortened names, and the
// shortened name: the text before the first "-", trimmed; a name without
// "-" stays whole.
bool Shortens(std::string_view worstType, bool categoryChosen);
std::string ShortName(const std::string& name);
// The ways a label is shortened at "-": the text before the first "-"
// (ShortName), or the second piece of a split at every "-" (the text
// between the first and the second) when there are two pieces or more;
// both trimmed of white space, a label without "-" left whole.
enum class LabelRule { BeforeFirstDash, SecondPiece };
std::string ShortenLabel(const std::string& name, LabelRule rule);

// ---- filters ----

// Which receiver lists join a filter.
struct ReceiverLists {
  bool country = true;
  bool entity = true;
};
// One {"$in": list} entry per non-empty list, under prefix + stored field.
toolkit::M ValidationMatch(const FilterValidation& f, std::string_view prefix,
                           ReceiverLists receivers);
// The raw-record form of the pop-ups: "active" "Y", then the lists (and
// "Pfpprocessowner" when asked) unless Global is exactly "Y".
toolkit::M RawPopupMatch(const FilterValidation& f, bool ownerList);
// The status condition of the second pop-up's FlagTab, if any.
std::optional<toolkit::Value> FlagTabCondition(std::string_view flagTab);
// The status condition of the mapping grid's first set (rows 1 to 4), if any.
std::optional<toolkit::Value> MappingStatusCondition(std::string_view worstType);

// ---- order and rank ----

// ByNumber ascending, or its whole reversal.
void SortRanked(std::vector<WorstValidatedStruct>& rows, bool descending);

// The comparison chart's bars. The global one: {"_id": "Global", "Count":
// counted over all in percent (0 without a total), "Value": counted,
// "Flag": "Global"}. One level's (regions, receiving countries): each row
// {Country, Value: its share, Count: its count}, ranked highest first
// (SortRanked), appended as {"_id": Country, "Count": Value, "Value": Count,
// "Flag": flag}.
toolkit::Value GlobalComparisonBar(double all, double counted);
void AppendComparisonBars(toolkit::List& out, std::vector<WorstValidatedStruct> rows,
                          const char* flag);
// Dense ranks of sorted rows by their Value (rank 1 = highest).
std::vector<std::int64_t> DenseRanks(const std::vector<WorstValidatedStruct>& rows,
                                     bool descending);
// An inclusive index window clipped to the list: [from, to].
struct Window {
  std::int64_t from = 0;
  std::int64_t to = -1;
};
// The number of rows at or below (ascending) / at or above (descending) the
// current percentage; 0 when it is undefined.
std::int64_t Position(const std::vector<double>& percentages, std::optional<double> current,
                      bool descending);
Window ClipWindow(std::int64_t from, std::int64_t to, std::size_t size);

// ---- the validated-by-country grid ----

// The category with spaces, commas, apostrophes (and "&" unless kept)
// removed.
std::string CategoryKey(std::string_view category, bool keepAmpersand);
// Every letter that begins a word in capitals, nothing lowered; words are
// separated by ASCII characters other than letters, digits and "_", and by
// non-ASCII blanks.
std::string TitleCase(std::string_view text);

}  // namespace edition::analysis
