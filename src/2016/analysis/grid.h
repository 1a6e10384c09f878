// The 2016 detailed analysis grid: its dimension codes (default views, row
// dimensions, count codes), the grouping plan a request makes of them, and
// the fold of the grouped records into one row per row key with one
// distinct count per count column.
//
// The route bodies (grid rows, column list, code flags) read:
//
//   GridPlan plan = PlanGrid(Value(req));
//   rows = Grouped(RawOCIRTranche, GridWhere(Value(req), plan), Count $sum 1,
//   plan.groupBy) GridFold fold(plan); for (row : rows) fold.Add(row); answer
//   fold.Answer()
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace ed2016 {

// The request of the grid rows (and of the cell detail's shared fields).
struct ProcessNameSummaryRequest {
  std::vector<toolkit::Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry,
      SupplierLegalEntity, LegalSignatory, Suppliertype, Categoryname, Pfpcritical, Cefcritical,
      Productfunction;
  std::string Firstfilter;
  std::vector<toolkit::Value> Secondfilter, Defaultfilter, Systemexternalyn, Parentprocessname,
      Region, Functiontype;
  NORVEX_RECORD(ProcessNameSummaryRequest, "ed2016.ProcessNameSummaryRequest",
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Firstfilter), NV_FIELD(Secondfilter),
                NV_FIELD(Defaultfilter), NV_FIELD(Systemexternalyn), NV_FIELD(Parentprocessname),
                NV_FIELD(Region), NV_FIELD(Functiontype))
};

// The request of the column list: no parent process, no external flag list.
struct ProcessNameSummaryFieldRequest {
  std::string Firstfilter;
  std::vector<toolkit::Value> Secondfilter, Defaultfilter, ReceiverCountry, ReceiverLegalEntity,
      SupplierCountry, SupplierLegalEntity, LegalSignatory, Suppliertype, Categoryname, Pfpcritical,
      Cefcritical, Productfunction, Region, Functiontype;
  NORVEX_RECORD(ProcessNameSummaryFieldRequest, "ed2016.ProcessNameSummaryFieldRequest",
                NV_FIELD(Firstfilter), NV_FIELD(Secondfilter), NV_FIELD(Defaultfilter),
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype))
};

// ---- the code tables ----

// The fields a default-view code appends (null: no such code).
const std::vector<std::string>* DefaultViewFields(std::string_view code);

struct RowDimension {
  std::vector<std::string> fields;          // appended to the grouping
  std::vector<std::string> supplierTypes;   // appended to the supplier-type term
  std::vector<std::string> externalValues;  // appended to the systemexternalyn term
};
// The row-dimension code's entry (null: no such code).
const RowDimension* RowDimensionOf(std::string_view code);

// When a grouped record counts for a code.
enum class CountRule {
  General,         // the request's supplier types (none: every record)
  InternalSystem,  // "Systems", systemexternalyn not "Y"
  ExternalSystem,  // "Systems", systemexternalyn "Y"
  Tps,             // "TPS"
  Team,            // "IGS" or "Teams"
  Msa,             // general, iscrefid not "NULL"
  Contract,        // "TPS" or "Systems", contractid not "NULL"
  Sla,             // general, slaid not "NULL"
};
struct CountCode {
  std::vector<std::string> countFields;
  std::vector<std::string> groupFields;
  CountRule rule = CountRule::General;
};
// The count code's entry (null: a code outside the table, never counted).
const CountCode* CountCodeOf(std::string_view code);

// Whether a request text may stand as a field name: letters, digits and
// "_" only once lower-cased. Other texts behave as a field no record holds.
bool FieldNameAllowed(std::string_view name);

// ---- the grid rows ----

struct GridPlan {
  std::string rowCode;                    // Firstfilter
  std::vector<std::string> groupBy;       // the query's grouping, each field once
  std::vector<std::string> defaultGroup;  // after the views and the row dimension
  std::vector<std::string> rowFields;     // the fields of a row key, each once
  std::vector<std::string> codes;         // the count codes (texts) in column order
  std::map<std::string, std::vector<std::string>> countFields;  // per code
  std::vector<toolkit::Value> suppType;                         // the supplier-type term's list
  std::vector<toolkit::Value> systemxy;                         // the systemexternalyn term's list
  std::vector<toolkit::Value> requestTypes;                     // the request's own supplier types
};

// The plan of a grid-rows request (ProcessNameSummaryRequest as a value).
GridPlan PlanGrid(const toolkit::Value& request);

// The grid rows' conditions as a match map: active, the lists, then the
// supplier types and the external flags of the plan.
toolkit::M GridMatch(const toolkit::Value& request, const GridPlan& plan);

// {"$group": {"_id": {field: "$" + field, ...}, "Count": {"$sum": 1}}}, or
// with an empty grouping "_id" "" (every record in one group).
toolkit::M GroupStage(const std::vector<std::string>& fields, bool count);

// field + "$$$" + value + "@@~@@".
std::string KeyPair(std::string_view field, std::string_view value);
// The (field, value) pairs of a key, in order; a piece without "$$$" gives
// nothing, a piece with more than one gives its first two parts.
std::vector<std::pair<std::string, std::string>> KeyPairs(std::string_view key);

// The fold of the grouped records ({"_id": {...}, "Count": n}).
class GridFold {
 public:
  explicit GridFold(GridPlan plan);
  void Add(const toolkit::M& grouped);
  // {"Count": rows, "Records": [...]}.
  toolkit::M Answer() const;
  std::size_t Rows() const { return order_.size(); }
  // Record i of the answer's "Records", made on its own (an answer of many
  // rows is written one row at a time).
  toolkit::M Row(std::size_t i) const;
  // Lets go what only adding needs (the rows' look-up and the cells seen):
  // no Add after it; Rows, Row and Answer answer as before.
  void Seal();
  // About what the fold has held at most (its rows and the cells seen).
  std::int64_t HeldBytes() const { return held_; }

 private:
  bool Counts(const CountCode* code, const toolkit::M& id) const;

  GridPlan plan_;
  std::vector<const CountCode*> codeOf_;  // per plan_.codes; null for an unknown code
  std::deque<std::string> order_;         // the row keys, first seen first
  std::unordered_map<std::string_view, std::uint32_t> rows_;  // key (in order_) -> row
  std::vector<std::int64_t> counts_;      // row * codes + code
  std::vector<double> fte_;               // per row (TEAM rows)
  std::unordered_set<std::string> check_;
  std::int64_t held_ = 0;
};

// ---- the column list ----

// The column list of a request (ProcessNameSummaryFieldRequest as a value)
// and the grouping the query uses (the list without texts that may not
// stand as field names).
struct ColumnList {
  std::vector<std::string> columns;
  std::vector<std::string> groupBy;
};
ColumnList PlanColumns(const toolkit::Value& request);
// The column list's conditions (no parent process, the request's supplier
// types alone), as a match map.
toolkit::M ColumnMatch(const toolkit::Value& request);

// ---- the cell detail ----

struct ProcessNameSummaryDetailRequest {
  std::vector<toolkit::Value> ReceiverCountry, ReceiverLegalEntity, SupplierCountry,
      SupplierLegalEntity, LegalSignatory, Suppliertype, Categoryname;
  std::string Parentprocessname, Critical;
  std::vector<toolkit::Value> Pfpcritical, Cefcritical, Productfunction;
  toolkit::M DetailFilter;
  std::string CountField;
  std::vector<toolkit::Value> Systemexternalyn, Region, Functiontype;
  NORVEX_RECORD(ProcessNameSummaryDetailRequest, "ed2016.ProcessNameSummaryDetailRequest",
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Parentprocessname), NV_FIELD(Critical),
                NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical), NV_FIELD(Productfunction),
                NV_FIELD(DetailFilter), NV_FIELD(CountField), NV_FIELD(Systemexternalyn),
                NV_FIELD(Region), NV_FIELD(Functiontype))
};

struct DetailPlan {
  std::string code;                    // CountField
  std::vector<std::string> groupBy;    // the row's keys, then the code's columns
  std::vector<std::string> projectBy;  // groupBy, sums, counted fields, suppliertype
  std::vector<std::string> distinct;   // counted fields
  std::vector<std::string> sums;       // summed fields
  std::vector<holdra::Filter> where;   // the find's conditions (joined with And)
  // A row key that may not stand as a field name, with a value other than
  // null: no record can match.
  bool matchesNothing = false;
  // A row value that is a map or a list (refused before the query).
  bool refused = false;
};

// The plan of a cell-detail request (ProcessNameSummaryDetailRequest as a
// value, and its DetailFilter).
DetailPlan PlanDetail(const toolkit::Value& request, const toolkit::M& detailFilter);

// Groups the records read by the plan's grouping fields (first seen first)
// and answers one record per group.
class DetailFold {
 public:
  explicit DetailFold(DetailPlan plan) : plan_(std::move(plan)) {}
  void Add(const toolkit::M& record);
  toolkit::List Records() const;

 private:
  struct Group {
    toolkit::M key;
    std::vector<std::unordered_set<std::string>> distinct;
    std::vector<double> sums;
  };
  DetailPlan plan_;
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<Group> groups_;
  double fteTotal_ = 0;
};

// ---- the code flags ----

// The twelve code words in answer order.
const std::vector<std::string>& GridCodes();
// Whether the row dimension rules the code out.
bool RuledOut(std::string_view rowCode, std::string_view code);
// The answer flags: every code true when a record matched, except those
// the row dimension rules out; all false when none matched.
toolkit::M CodeFlags(std::string_view rowCode, bool anyRecord);
// The code flags' conditions as a match map (no supplier-type term).
toolkit::M CodeFlagsMatch(const toolkit::Value& request);

}  // namespace ed2016
