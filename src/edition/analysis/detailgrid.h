// The rules of the detailed analysis grid: its request records, the view
// and column codes with the fields each stands for, the grid-condition
// builder, the grid row key, and the pure steps of the live pivot (planning
// the grouping from a request, collecting rows, counting the columns,
// ordering and paging). No database access here: the routes
// (edition/routes/detailgrid*.cpp) and the run's combination step read the
// records and hand them to these rules.
//
// Tables kept apart on purpose (each is its own rule set):
//   - the live grid's row and column dimensions (RowDimensionOf,
//     ColumnDimensionOf, FmiVariant),
//   - the code table of the combination collections (SelectField),
//   - the row table of the widget page's copy of the grid (ExportRowCodeOf),
//   - the cell detail's column plans (DetailPlanOf).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/analysis/gridfilter.h"
#include "toolkit/bsonread.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition::analysis {

// ---- request records ----

// The grid filter record (FiltersGroup, GridFilter) is in gridfilter.h.

// The grid request (grid, column choices, box flags).
struct FilterDetailAnalysis {
  NV_ANALYSIS_LISTS;
  std::string Firstfilter;
  std::vector<toolkit::Value> Secondfilter;
  std::vector<toolkit::Value> Defaultfilter;
  std::vector<toolkit::Value> Systemexternalyn;
  std::int64_t Skip = 0;
  std::int64_t Take = 0;
  std::vector<toolkit::M> Sort;
  GridFilter Filter;
  NORVEX_RECORD(FilterDetailAnalysis, "analysis.FilterDetailAnalysis", NV_ANALYSIS_LIST_FIELDS,
                NV_FIELD(Firstfilter), NV_FIELD(Secondfilter), NV_FIELD(Defaultfilter),
                NV_FIELD(Systemexternalyn), NV_FIELD(Skip), NV_FIELD(Take), NV_FIELD(Sort),
                NV_FIELD(Filter))
};

// The export request: the grid request without paging, with the header
// titles.
struct FilterDetailAnalysisExcel {
  NV_ANALYSIS_LISTS;
  std::string Firstfilter;
  std::vector<toolkit::Value> Secondfilter;
  std::vector<toolkit::Value> Defaultfilter;
  std::vector<toolkit::Value> Systemexternalyn;
  std::vector<toolkit::M> Sort;
  std::vector<toolkit::Value> Title;
  GridFilter Filter;
  NORVEX_RECORD(FilterDetailAnalysisExcel, "analysis.FilterDetailAnalysisExcel",
                NV_ANALYSIS_LIST_FIELDS, NV_FIELD(Firstfilter), NV_FIELD(Secondfilter),
                NV_FIELD(Defaultfilter), NV_FIELD(Systemexternalyn), NV_FIELD(Sort),
                NV_FIELD(Title), NV_FIELD(Filter))
};

// The cell-detail request: the lists, the cell's row values and the column.
struct FilterDetailCell {
  NV_ANALYSIS_LISTS;
  std::string Critical;
  std::string Firstfilter;
  toolkit::M DetailFilter;
  std::string CountField;
  std::vector<toolkit::Value> Systemexternalyn;
  NORVEX_RECORD(FilterDetailCell, "analysis.FilterDetailCell", NV_ANALYSIS_LIST_FIELDS,
                NV_FIELD(Critical), NV_FIELD(Firstfilter), NV_FIELD(DetailFilter),
                NV_FIELD(CountField), NV_FIELD(Systemexternalyn))
};

// Whether any of the fourteen lists holds an element.
template <class R>
bool AnyListSet(const R& r) {
  for (const ListTerm& t : Terms(r)) {
    if (!t.list->empty()) return true;
  }
  return false;
}

// ---- codes ----

// The service record's stored fields (the columns of the service upload).
const std::vector<std::string>& ServiceRecordColumns();
bool IsServiceField(std::string_view field);

// The thirteen column codes in their written (alphabetical) order.
const std::vector<std::string>& ColumnCodes();
bool IsColumnCode(std::string_view code);
// The four view codes.
const std::vector<std::string>& ViewCodes();

// Table A: the row fields of a view name ("Receiver", "Supplier",
// "Business", "Product"); null for any other text.
const std::vector<std::string>* ViewRowFields(std::string_view viewName);

// Table B: a row dimension of the live grid.
struct RowDimension {
  std::vector<std::string> fields;
  std::string presence;  // the field that must differ from "NULL"; "" none
  bool always = false;   // the presence term replaces a term on that field
  std::vector<std::string> suppTypes;
  std::vector<std::string> systemxy;
};
const RowDimension* RowDimensionOf(std::string_view code);

// Table C: a column dimension of the live grid.
enum class ExternalRule { None, NotY, OnlyY };
struct ColumnDimension {
  std::vector<std::string> counted;
  std::vector<std::string> groupAdd;
  std::string keyField;  // "NULL" here leaves a record out; "" none
  ExternalRule external = ExternalRule::None;
};
// Unknown codes: no fields (every row counts 1).
const ColumnDimension& ColumnDimensionOf(std::string_view code);

// Table D: the FMI variants.
enum class PairList { None, AnyFmi, Tpv, Es, Is };
PairList FmiVariant(std::string_view column, std::string_view row);
// The $match of the pair aggregation of a variant (over every record).
toolkit::M PairMatch(PairList p);
struct Pair {
  std::string subgroupid, suppliername;
};

// Code table of the combination collections.
// "Business" -> "BP", "Product" -> "PF", "Receiver" -> "RCV", "Supplier" ->
// "SPL"; anything else "".
std::string MappingDefaultBox(std::string_view viewName);
// Adds the code's fields (value 1) to set and returns set itself.
toolkit::M& SelectField(std::string_view code, toolkit::M& set);
// The code's fields in table order (none for an unknown code).
std::vector<std::string> CodeFields(std::string_view code);
// Adds the thirteen column codes (value 1) and returns set itself.
toolkit::M& AllFieldCount(toolkit::M& set);
inline bool CheckStatus(std::int64_t n) { return n != 0; }
// The combination collection of the view names: their codes sorted with
// Alphabetic and joined with "_" ("" when the list is empty).
std::string CombinationName(const std::vector<toolkit::Value>& viewNames);
// The fifteen combination collection names (every non-empty set of codes).
std::vector<std::string> CombinationNames();
// The view codes of a combination name, in the name's order.
std::vector<std::string> CombinationCodes(std::string_view name);
// The presence test field of a row code in the default view ("" none).
std::string_view PresenceField(std::string_view rowCode);
// The raw box-mode fields collected per column code.
const std::vector<std::string>& BoxRawFields(std::string_view code);

// ---- small tests ----

// True for an empty list, else when an element is a text equal to value.
bool IsValid(std::string_view value, const std::vector<toolkit::Value>& filters);
// "iscrefid", "teamcostcentre", "teamtotal", "ftepercentage".
bool IsNumericKey(std::string_view key);

// ---- grid row key ----

inline constexpr std::string_view kKeySep = "$$$";
inline constexpr std::string_view kKeyEnd = "@@~@@";
// For each field (servicefte and suppliertype left out): field, "$$$", the
// value as text, "@@~@@". Values that are no text read as "".
std::string RowKey(const toolkit::M& id, const std::vector<std::string>& fields);
// The values of a row key: each piece between "@@~@@" that splits at "$$$"
// into two or more parts gives its second part.
std::vector<std::string> SplitRowKey(std::string_view key);

// ---- grid conditions ----

enum class GridDialect {
  Pattern,  // the live grid: every operator a quoted, case-insensitive pattern
  Exact,    // the default view and the export: eq / $ne exact, others patterns
};
inline constexpr std::size_t kMaxGridValue = 512;

struct GridConditionResult {
  bool matchesNothing = false;  // a field no record has: the grid is empty
  std::string failure;          // a value refused (too long)
};
// The key of a grid condition: Field lower-cased, "Global_Process_Owner"
// kept; "" when the key is no service record field.
std::string GridConditionKey(std::string_view field);
// Puts the conditions of the grid filter into match (nothing when Logic is
// empty); each replaces an entry of the same key.
GridConditionResult ApplyGridFilter(const GridFilter& f, GridDialect d, toolkit::M& match);
// The condition of one operator and value.
toolkit::Value GridCondition(std::string_view op, std::string_view value, GridDialect d);

// ---- the live grid plan ----

struct GridColumn {
  std::string code;
  std::vector<std::string> counted;
  std::string keyField;
  ExternalRule external = ExternalRule::None;
  PairList pairs = PairList::None;
};

struct GridPlan {
  std::string failure;          // an orderly refusal of the request
  bool matchesNothing = false;  // a grid condition on a field no record has
  toolkit::M match;             // the raw record filter
  std::vector<toolkit::Value> suppType, systemxy;
  std::vector<std::string> rowFields;
  std::vector<std::string> groupKey;  // suppliertype first, no repeats
  std::vector<GridColumn> columns;    // one per Secondfilter element
  std::string rowCode;
  std::string sortField, sortDir;
  bool sortByColumn = false;
  toolkit::M sortStage;
};

// Whether the live computation runs (a list is set, or the row code is IS,
// ES or TPV with an FMI column).
bool LeftFilter(const FilterDetailAnalysis& r);
// The plan of a request (the pair lists are read by the caller).
GridPlan PlanGrid(const FilterDetailAnalysis& r);
// The plan of the combination step: no request lists, every column code.
GridPlan PlanCombination(std::string_view rowCode, const std::vector<std::string>& viewCodes);

// The counted part of a grouped record's value key in a column; none when
// the record is left out of the column.
// pairs: the pair list of the column, indexed (nullptr when it has none).
using PairIndex = std::unordered_map<std::string, std::string>;  // subgroup id -> supplier name
std::optional<std::string> ColumnValue(const GridColumn& c, const std::string& rowCode,
                                       const toolkit::M& id, const PairIndex* pairs);

using PairLists = std::unordered_map<int, std::vector<Pair>>;
// Each list indexed by subgroup id; a subgroup listed twice keeps its first
// supplier name, as a walk through the list in order finds it.
std::unordered_map<int, PairIndex> IndexPairs(const PairLists& lists);

// The stored rows by key and their order (the row collector's output).
struct GridRows {
  std::unordered_map<std::string, toolkit::M> byKey;  // key -> row fields
  std::vector<std::string> order;
};

// Stores the first grouped record of a row whose supplier type passes.
void CollectGridRow(const toolkit::M& record, const GridPlan& plan, GridRows& out);

// The counting pass.
class GridCounter {
 public:
  explicit GridCounter(const GridPlan& plan, const PairLists& pairs);
  void Add(const toolkit::M& record);
  std::int64_t Count(const std::string& rowKey, const std::string& code) const;
  double Fte(const std::string& rowKey) const;

 private:
  const GridPlan& plan_;
  const std::unordered_map<int, PairIndex> pairs_;
  // Each column's place among the value sets: that of the first column of
  // its code (columns of one code count one set).
  std::vector<std::size_t> setOf_;
  std::unordered_map<std::string, std::size_t> setOfCode_;
  // Row key -> the values met, per set.
  std::unordered_map<std::string, std::vector<std::unordered_set<std::string>>> seen_;
  std::unordered_map<std::string, double> fte_;
};

// The output rows of the collected keys, in order, with their counts.
std::vector<toolkit::M> GridOutput(const GridPlan& plan, const GridRows& rows,
                                   const GridCounter& counter, bool withSortValue);
// Orders (column sort) and pages the output; Count is rows.size() before.
std::vector<toolkit::M> PageGrid(const GridPlan& plan, std::vector<toolkit::M> rows,
                                 std::int64_t skip, std::int64_t take);

// PageGrid of GridOutput, with only the rows it leaves made.
std::vector<toolkit::M> GridOutputPage(const GridPlan& plan, const GridRows& rows,
                                       const GridCounter& counter, std::int64_t skip,
                                       std::int64_t take);

// Skip + Take checked: at least 0 each and their sum within 64 bits.
std::optional<std::string> CheckPage(std::int64_t skip, std::int64_t take);

// ---- the copied grid's row table and the export's header ----

struct ExportRowCode {
  std::vector<std::string> fields;
  std::vector<std::string> suppTypes;
  std::vector<std::string> flags;
};
const ExportRowCode* ExportRowCodeOf(std::string_view code);

// The header cells of the titles ("Receiver" and "Supplier" get their
// legal-entity cell after them).
std::vector<std::string> ExportHeader(const std::vector<toolkit::Value>& titles);

// ---- the cell detail's plans ----

struct DetailPlan {
  std::vector<std::string> notNull;  // conditions field $nin ["NULL"]
  std::string external;              // "ne" / "eq": systemexternalyn vs "Y"; "" none
  std::vector<std::string> group;
  std::vector<std::string> sum;
  std::vector<std::string> distinct;
};
DetailPlan DetailPlanOf(std::string_view countField);
// Supplier types the cell detail's Firstfilter adds.
std::vector<std::string> DetailSuppTypes(std::string_view firstfilter);
// "iscrefid" -> "MSA", "contractid" -> "CTR", "slaid" -> "SLA".
std::string_view DistLibView(std::string_view field);
// Keys of DetailFilter that add no condition.
bool DetailKeySkipped(std::string_view key);

// The cell detail's groups: per group (by an identity text, first met
// first), its key fields, the distinct usable values of the `distinct`
// fields (a contract only of a vendor or system and not "NULL", an SLA not
// "NULL" or empty, a reference not "NULL") and the sums of the `sum`
// fields; over all records the service FTE.
class DetailFold {
 public:
  DetailFold(std::vector<std::string> distinct, std::vector<std::string> sum)
      : distinct_(std::move(distinct)), sum_(std::move(sum)) {}
  // Folds a record into the group of `identity`; `key` becomes the group's.
  void Add(const std::string& identity, toolkit::M key, const toolkit::M& rec);
  // One row per group: key fields, sums, the distinct counts under MSA, CTR
  // and SLA, with `team` the group's share of the FTE, and "index".
  toolkit::List Rows(bool team) const;

 private:
  struct Group {
    toolkit::M key;
    std::map<std::string, std::set<std::string>> distinct;
    std::map<std::string, double> sums;
  };
  std::vector<std::string> distinct_, sum_;
  std::vector<Group> groups_;
  std::unordered_map<std::string, std::size_t> byIdentity_;
  double fte_ = 0;
};

}  // namespace edition::analysis

namespace edition::analysis {

// ---- combination collections ----

// The group key that serves every combination of one row code: the fields
// of all four views, the row code's and every column's.
std::vector<std::string> CombinationGroupKey(std::string_view rowCode);
// One combination collection's rows of one row code, before they become
// documents: the row fields the documents show and, per row (in the order the
// rows are first met), the grouped record whose values it shows and the
// thirteen counts.
struct CombinationRows {
  std::vector<std::string> fields;  // the view codes' fields, then the row code's; no repeats
  std::vector<bool> inRow;          // per field: one of the plan's row fields (else shown as null)
  std::vector<std::uint32_t> first;  // per row: the index of its first grouped record
  // Per column code (ColumnCodes() order): the count of each row; empty when
  // the plan has no such column (every count 0).
  std::vector<std::vector<std::int64_t>> counts;
};
// The rows of combination collections for one row code (one list of view
// codes each, one result each, in that order), folded from the grouped active
// records (grouped at least as finely as CombinationGroupKey) by the live
// grid's rules: a row per row key of the records whose supplier type passes
// (shown by the first such record), the fields of the view codes and of the row code, one count per column code
// (the distinct counted values of the row's passing records). Every grouped
// record's column values and row field texts are worked out once, as numbers.
std::vector<CombinationRows> CombinationRowsOf(
    std::string_view rowCode, const std::vector<std::vector<std::string>>& combinations,
    const std::vector<toolkit::M>& grouped, const PairLists& pairs);

// One grouping of the records that serves the combinations of every row code
// at once. Each row code's records are those of its plan's $match; the
// conditions all row codes hold alike (`match`) are applied before grouping,
// and the rest (`own`, per row code) test fields of the group key, so that
// they are tested on the groups. `groupKey` holds every row code's
// CombinationGroupKey and the fields of the own conditions, in that order.
// The groups give each row code the rows and counts its own grouping gives
// as long as the fields in `texts` (those the own conditions and the column
// values read) hold texts, nulls or nothing (see CombinationFold::OnlyTexts):
// other values can be equal as group keys and still read differently.
struct CombinationSharing {
  struct Condition {
    std::string field;
    bool in = false;                 // $in: one of texts; else $ne: not texts[0]
    std::vector<std::string> texts;
  };
  toolkit::M match;
  std::vector<std::string> groupKey;
  std::vector<std::string> texts;
  std::map<std::string, std::vector<Condition>, std::less<>> own;
};
// None when a row code's own condition is of another form than {"$ne": text}
// or {"$in": [texts]} on a field.
std::optional<CombinationSharing> ShareCombinationGrouping();

// Grouped records kept as numbers: per field of their "_id", each record's
// value as the number of that field's distinct text (or of its distinct
// other value): a few bytes a record and field instead of a map each.
class GroupedTexts {
 public:
  static constexpr std::size_t kNone = std::size_t(-1);
  // Records whose "_id" holds some of these fields.
  explicit GroupedTexts(std::vector<std::string> fields);
  // Adds a grouped record (a document with an "_id" map); false, adding
  // nothing, when its "_id" is not a map, holds a field not among the fields
  // or holds one twice, or a value cannot be written as BSON.
  bool Add(const toolkit::M& record);
  // The same of a record in BSON form: what Add takes of the map FromBson
  // reads from these bytes, read in place where the bytes stand for that map
  // as they are (see toolkit::BsonRoundTrips), else through the map.
  bool AddBson(const std::uint8_t* data, std::size_t size);
  // AddBson of each record in order, up to the first it refuses (false
  // then, the records before it added): records whose "_id" fields are all
  // texts or nulls are read on up to `threads` threads (each field numbered
  // in record order, as one by one), any others one by one.
  bool AddBsonAll(const std::vector<toolkit::BsonRef>& records, unsigned threads);
  std::size_t size() const { return n_; }
  const std::vector<std::string>& fields() const { return fields_; }
  // The place of field f among the fields; kNone when it is not one.
  std::size_t FieldIndex(std::string_view f) const;
  // The text field j of record i holds; nullptr for anything else (j
  // kNone: nothing).
  const std::string* Text(std::size_t i, std::size_t j) const {
    if (j == kNone) return nullptr;
    const std::uint32_t c = codes_[j][i];
    return c >= kFirstText && c < kOther ? &texts_[j][c - kFirstText] : nullptr;
  }
  // The value field j of record i holds when it is neither a text nor a
  // null; nullptr otherwise.
  const toolkit::Value* Other(std::size_t i, std::size_t j) const {
    if (j == kNone) return nullptr;
    const std::uint32_t c = codes_[j][i];
    return c >= kOther ? &others_[j][c - kOther] : nullptr;
  }
  // True when no record holds anything but a text or a null in any of the
  // fields.
  bool OnlyTexts(const std::vector<std::string>& fields) const;
  // Record i's "_id" as a map: its fields in the order of the fields.
  toolkit::M Id(std::size_t i) const;

 private:
  // Numbers of a record's field: nothing, null, a text's number + 2, or an
  // other value's number + kOther.
  static constexpr std::uint32_t kMissing = 0, kNull = 1, kFirstText = 2, kOther = 0x80000000u;
  std::vector<std::string> fields_;
  std::vector<std::vector<std::uint32_t>> codes_;  // per field, per record
  std::vector<std::deque<std::string>> texts_;     // per field, by number
  std::vector<std::unordered_map<std::string_view, std::uint32_t>> numbers_;
  // Per field, the other values by number, and the numbers by their BSON.
  std::vector<std::deque<toolkit::Value>> others_;
  std::vector<std::unordered_map<std::string, std::uint32_t>> otherNumbers_;
  // Sets row_[j] for value v (not a text); false when it cannot be numbered.
  bool PutOther(std::size_t j, const toolkit::Value& v);
  // The same into code.
  bool NumberOther(std::size_t j, const toolkit::Value& v, std::uint32_t& code);
  void PutText(std::size_t j, std::string_view t);
  // Adds row_ as the next record.
  void Commit();
  std::vector<std::uint32_t> row_;  // scratch of Add
  std::size_t n_ = 0;
};

// The combination rows of grouped records, for one or more row codes: the
// row field texts and column values of the records are worked out once, as
// numbers, and serve every row code asked for after. grouped must outlive
// the fold. Not for use from several threads at once.
class CombinationFold {
 public:
  CombinationFold(const std::vector<toolkit::M>& grouped, const PairLists& pairs);
  // Over records held as numbers (their fields are all texts or nulls).
  CombinationFold(const GroupedTexts& grouped, const PairLists& pairs);
  ~CombinationFold();
  CombinationFold(const CombinationFold&) = delete;
  CombinationFold& operator=(const CombinationFold&) = delete;

  // True when no grouped record holds anything but a text or a null in any
  // of the fields.
  bool OnlyTexts(const std::vector<std::string>& fields) const;
  // The rows of the combinations for one row code, as CombinationRowsOf
  // gives them. With sharing, the grouped records are those of the shared
  // grouping (OnlyTexts of its texts being true) and only those passing the
  // row code's own conditions are folded.
  std::vector<CombinationRows> Rows(std::string_view rowCode,
                                    const std::vector<std::vector<std::string>>& combinations,
                                    const CombinationSharing* sharing = nullptr);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace edition::analysis
