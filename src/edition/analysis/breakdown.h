// The breakdown charts' request records and the rule that turns a filled
// record into query conditions.
//
// A route is described by data: the form of its conditions (a match
// document for a pipeline, or a Holdra filter list for a grouped query), the
// key prefix of the collection it reads ("" on the raw records and the
// master filter, "_id." on the level collections), whether the active term
// opens it, its extra fixed term, and the order of its request fields:
//
//   BreakdownConditions c = BuildBreakdown(kSupplierCountriesTerms, Fields(req));
//   stages: {"$match": c.match} ...
//
// Term rules, field by field in the route's order: a non-empty list gives
// key {"$in": list}; a non-empty text gives key = text; the flag texts
// Pfpcritical and Cefcritical give key = "Y" for exactly "Y", and in the
// match form key {"$ne": "Y"} for any other non-empty text (nothing in the
// filter form); a non-empty Critical gives pfpcritical = "Y" and cefcritical
// = "Y" (in the match form replacing what the flags put there). Request
// values are literals throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/error.h"
#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition::analysis {

// ---- request records ----

using ValueList = std::vector<toolkit::Value>;

// Supplier countries, supplier types, the headline figures, supplier names.
struct FilterSupplierBreakdown {
  ValueList ReceiverCountry, ReceiverLegalEntity;
  std::string SupplierCountry;
  ValueList SupplierLegalEntity, LegalSignatory;
  std::string Suppliertype, Categoryname;
  ValueList Parentprocessname, GPO;
  std::string Critical, Pfpcritical, Cefcritical;
  ValueList Productfunction;
  NORVEX_RECORD(FilterSupplierBreakdown, "analysis.FilterSupplierBreakdown",
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierCountry), NV_FIELD(SupplierLegalEntity),
                NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype), NV_FIELD(Categoryname),
                NV_FIELD(Parentprocessname), NV_FIELD(GPO), NV_FIELD(Critical),
                NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical), NV_FIELD(Productfunction))
};

// The process drill-down: one receiver country and the drill level.
struct FilterProcessSupplierType {
  std::string ReceiverCountry;
  ValueList ReceiverLegalEntity;
  std::string SupplierCountry;
  ValueList SupplierLegalEntity, LegalSignatory;
  std::string Suppliertype, Categoryname;
  ValueList Parentprocessname, GPO;
  std::string Critical, LevelProcess, Pfpcritical, Cefcritical;
  ValueList Productfunction;
  NORVEX_RECORD(FilterProcessSupplierType, "analysis.FilterProcessSupplierType",
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierCountry), NV_FIELD(SupplierLegalEntity),
                NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype), NV_FIELD(Categoryname),
                NV_FIELD(Parentprocessname), NV_FIELD(GPO), NV_FIELD(Critical),
                NV_FIELD(LevelProcess), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction))
};

// The process-name modal.
struct FilterModalProcessName {
  ValueList ReceiverCountry;
  std::string ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity, LegalSignatory,
      Categoryname, Parentprocessname, GPO, Critical, Pfpcritical, Cefcritical;
  ValueList Productfunction;
  NORVEX_RECORD(FilterModalProcessName, "analysis.FilterModalProcessName",
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierCountry), NV_FIELD(SupplierLegalEntity),
                NV_FIELD(LegalSignatory), NV_FIELD(Categoryname), NV_FIELD(Parentprocessname),
                NV_FIELD(GPO), NV_FIELD(Critical), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction))
};

// The third-level modal.
struct FilterModalThirdLevel {
  std::string ReceivingCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      Business, Levelone, Leveltwo, GPO, Critical, Pfpcritical, Cefcritical;
  ValueList Productfunction;
  NORVEX_RECORD(FilterModalThirdLevel, "analysis.FilterModalThirdLevel",
                NV_FIELD(ReceivingCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierCountry), NV_FIELD(SupplierLegalEntity), NV_FIELD(Business),
                NV_FIELD(Levelone), NV_FIELD(Leveltwo), NV_FIELD(GPO), NV_FIELD(Critical),
                NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical), NV_FIELD(Productfunction))
};

// The SLA and contract modals.
struct FilterModalSLAContract {
  std::string ReceivingCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      Business, Levelone, GPO, Leveltwo, Levelthree, Critical, Pfpcritical, Cefcritical;
  ValueList Productfunction;
  NORVEX_RECORD(FilterModalSLAContract, "analysis.FilterModalSLAContract",
                NV_FIELD(ReceivingCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierCountry), NV_FIELD(SupplierLegalEntity), NV_FIELD(Business),
                NV_FIELD(Levelone), NV_FIELD(GPO), NV_FIELD(Leveltwo), NV_FIELD(Levelthree),
                NV_FIELD(Critical), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction))
};

// The detail chart: fourteen lists and one team function.
struct FilterDetailChart {
  ValueList ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Productfunction, Pfpcritical, Cefcritical,
      Region, Functiontype, Parentprocessname, GPO;
  std::string Functionname;
  NORVEX_RECORD(FilterDetailChart, "analysis.FilterDetailChart", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Productfunction), NV_FIELD(Pfpcritical),
                NV_FIELD(Cefcritical), NV_FIELD(Region), NV_FIELD(Functiontype),
                NV_FIELD(Parentprocessname), NV_FIELD(GPO), NV_FIELD(Functionname))
};

// The receiver category chart over the master filter.
struct FilterReceiverCategory {
  ValueList ReceiverCountry, ReceiverLegalEntity;
  std::string SupplierCountry;
  ValueList SupplierLegalEntity, LegalSignatory;
  std::string Suppliertype, Categoryname;
  ValueList Parentprocessname;
  std::string Critical, Pfpcritical, Cefcritical;
  ValueList Productfunction, Region, Functiontype, GPO;
  NORVEX_RECORD(FilterReceiverCategory, "analysis.FilterReceiverCategory",
                NV_FIELD(ReceiverCountry), NV_FIELD(ReceiverLegalEntity),
                NV_FIELD(SupplierCountry), NV_FIELD(SupplierLegalEntity),
                NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype), NV_FIELD(Categoryname),
                NV_FIELD(Parentprocessname), NV_FIELD(Critical), NV_FIELD(Pfpcritical),
                NV_FIELD(Cefcritical), NV_FIELD(Productfunction), NV_FIELD(Region),
                NV_FIELD(Functiontype), NV_FIELD(GPO))
};

// The level charts over the pre-aggregated level collections: every field a
// list, the flags included.
struct FilterLevelProcess {
  ValueList ReceiverCountry, ReceiverLegalEntity, SupplierCountry, SupplierLegalEntity,
      LegalSignatory, Suppliertype, Categoryname, Pfpcritical, Cefcritical, Productfunction,
      Region, Functiontype, Parentprocessname, GPO;
  NORVEX_RECORD(FilterLevelProcess, "analysis.FilterLevelProcess", NV_FIELD(ReceiverCountry),
                NV_FIELD(ReceiverLegalEntity), NV_FIELD(SupplierCountry),
                NV_FIELD(SupplierLegalEntity), NV_FIELD(LegalSignatory), NV_FIELD(Suppliertype),
                NV_FIELD(Categoryname), NV_FIELD(Pfpcritical), NV_FIELD(Cefcritical),
                NV_FIELD(Productfunction), NV_FIELD(Region), NV_FIELD(Functiontype),
                NV_FIELD(Parentprocessname), NV_FIELD(GPO))
};

// ---- the conditions ----

// One request field as the builder reads it: a list or a text.
struct BreakdownField {
  std::string_view name;
  const ValueList* list = nullptr;
  const std::string* text = nullptr;
};

std::vector<BreakdownField> Fields(const FilterSupplierBreakdown& f);
std::vector<BreakdownField> Fields(const FilterProcessSupplierType& f);
std::vector<BreakdownField> Fields(const FilterModalProcessName& f);
std::vector<BreakdownField> Fields(const FilterModalThirdLevel& f);
std::vector<BreakdownField> Fields(const FilterModalSLAContract& f);
std::vector<BreakdownField> Fields(const FilterDetailChart& f);
std::vector<BreakdownField> Fields(const FilterReceiverCategory& f);
std::vector<BreakdownField> Fields(const FilterLevelProcess& f);

// The stored field of a request field name ("ReceivingCountry" ->
// "receivercountry", "Business" -> "categoryname_", ...); "" for Critical,
// LevelProcess and names outside the table.
std::string_view BreakdownKey(std::string_view name);

enum class BreakdownForm {
  Match,    // an M that becomes the body of the first "$match" stage
  Filters,  // Holdra filters joined with And, handed to Where
};

struct BreakdownTerms {
  BreakdownForm form = BreakdownForm::Match;
  std::string_view prefix;        // "" or "_id."
  bool active = true;             // "active" = "Y" opens the conditions
  std::string_view notNull;       // a field that must not be the text "NULL"
  bool productPrefix = false;     // Productfunction: the last element as a literal prefix
  std::vector<std::string_view> order;  // request field names
  // Right after the active term: receivercountry and suppliercountry $nin
  // the three test countries (a later term on the key replaces it in the
  // match form; in the filter form it stays beside it).
  bool placeholders = false;
};

// The routes' tables.
extern const BreakdownTerms kSupplierCountriesTerms;   // also the supplier names
extern const BreakdownTerms kSupplierTypeTerms;
extern const BreakdownTerms kSummaryTerms;
extern const BreakdownTerms kProcessNameSupplierTypeTerms;
extern const BreakdownTerms kModalProcessNameTerms;
extern const BreakdownTerms kModalThirdLevelTerms;
extern const BreakdownTerms kModalSLATerms;
extern const BreakdownTerms kModalContractTerms;
extern const BreakdownTerms kDetailChartTerms;
extern const BreakdownTerms kReceiverCategoryTerms;
extern const BreakdownTerms kLevelProcessTerms;  // level by country, category by product

// The longest product-function text taken as a prefix.
inline constexpr std::size_t kMaxPrefix = 512;

struct BreakdownConditions {
  toolkit::M match;                      // the match form
  std::vector<holdra::Filter> filters;   // the filter form
  std::vector<const ValueList*> lists;   // the lists sent, for the operator check
  std::string refused;                   // a condition the route must not send: why
};

BreakdownConditions BuildBreakdown(const BreakdownTerms& terms,
                                   const std::vector<BreakdownField>& fields);

// The text form of a request or stored value: a text as it stands, a whole
// number in decimal, a floating number with six decimals, anything else "".
std::string TextOf(const toolkit::Value& v);

// The text without white space at either end.
std::string TrimSpace(std::string_view s);

// The short form of a category or product function: the part before the
// first hyphen (all of it without one), white space trimmed at both ends.
std::string ShortHead(std::string_view value);

// ---- shaping of the supplier-type matrices and the drill-down modals ----

// The process drill-down's stages after {"$match": match}: one group per
// distinct combination of the level's fields, the supplier type and the
// receiver country, sorted on the level's first field. A level outside the
// table ("", "bylevel2" .. "bylevel7") groups on the type and country alone
// and sorts on the empty field name, which the database refuses.
toolkit::List ProcessTypeStages(const toolkit::M& match, const std::string& level);

// Its matrix {"Count", "Records"}: one row per row key of the level, in the
// order the keys first come, with the eleven descriptive texts, a count of
// groups per supplier type ("IGS", "TPS", "Teams", "Systems"; the "TPS"
// column counts the stored type `tpsType`) and their "Total".
toolkit::Value ProcessTypeMatrix(const toolkit::List& rows, const std::string& level,
                                 std::string_view tpsType);

// The supplier-name matrix's stages after the match: records per (supplier
// name as "Processname", supplier type), names descending.
toolkit::List SupplierNameStages(const toolkit::M& match);

// Its matrix: one row per name in fetched order (repeats dropped), the count
// of each type column (a later group of the same name and type replaces the
// earlier count) and their "Total".
toolkit::Value SupplierNameMatrix(const toolkit::List& rows, std::string_view tpsType);

// The fields the process-name and third-level modals group on.
const std::vector<std::string>& ModalProcessGroup();
// Short names for the fields of ModalProcessGroup, in its order: grouped
// under them (GroupedEachNamed), a grouping of many groups keeps less in
// each.
const std::vector<std::string>& ModalProcessKeys();
// The SLA and contract modals' grouped fields.
const std::vector<std::string>& ModalSLAGroup();
// The stored fields the SLA modal groups on, in ModalSLAGroup's order (whose
// names the answer gives them).
const std::vector<std::string>& ModalSLAFields();
const std::vector<std::string>& ModalContractGroup();

// The process-name (thirdLevel false) or third-level modal's records from
// the grouped rows: one record per key in first-met order, with the first
// row's texts, its doi flag and the distinct level-3, SLA and contract
// counts; "Count" the records (process name) or the rows (third level). The
// key keeps its texts apart; joinedKeys joins them plainly, so texts that
// only split differently make one record (no route asks for that any more;
// the tests compare the two rules).
toolkit::Value FoldModal(const toolkit::List& rows, bool thirdLevel, bool joinedKeys);

// The same fold fed one grouped row at a time, so that the rows need not be
// held: Count and TakeRecords give what FoldModal answers. What it keeps is
// about the size of its records' texts: each record's texts once, in blocks,
// and per distinct (record, level-3 / SLA / contract text) pair two numbers,
// the texts themselves kept once for the whole fold.
class ModalFold {
 public:
  // With shortKeys the rows' "_id" names its fields by ModalProcessKeys.
  ModalFold(bool thirdLevel, bool joinedKeys, bool shortKeys = false);
  ~ModalFold();
  ModalFold(ModalFold&&) noexcept;
  ModalFold& operator=(ModalFold&&) noexcept;
  void Add(const toolkit::Value& row);
  // A row given by its values of the fields of ModalProcessGroup, in its
  // order (twelve; null for a missing one).
  void AddValues(const toolkit::Value* const* values);
  std::int64_t Count() const;
  // The records made so far.
  std::size_t Size() const;
  // Record i (below Size) as the answer writes it.
  toolkit::M Record(std::size_t i) const;
  // The records in first-met order; the fold is empty afterwards.
  std::vector<toolkit::M> TakeRecords();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// The third-level modal's fold fed the matching raw records themselves, in
// the collection's natural order, instead of their grouping on
// ModalProcessGroup (whose groups come in the order of their first record):
// the fold's records are those of the grouped rows, and Groups() is the
// number of groups, the distinct combinations of the twelve fields by the
// database's equality (numbers of other kinds that are equal fall together,
// null and missing stay apart), counted from keys written out to a
// temporary file (DistinctKeys), so that neither the groups nor their keys
// are held. A record folds as its group's row would: the records of a group
// of texts and nulls give the fold the same texts, which it meets once; a
// group holding a value of another kind (whose text may differ between its
// records: 1 and 1.0) is folded from its first record alone, its key kept.
class ModalRecordFold {
 public:
  // budget: the bytes of keys gathered before they are written out (0: the
  // counter's default).
  ModalRecordFold(bool thirdLevel, bool joinedKeys, std::size_t budget = 0);
  ~ModalRecordFold();
  ModalRecordFold(const ModalRecordFold&) = delete;
  ModalRecordFold& operator=(const ModalRecordFold&) = delete;
  void Add(const toolkit::M& record);
  // The groups the records make, or why they cannot be counted.
  toolkit::Outcome<std::int64_t> Groups();
  // The fold, which this one no longer holds.
  ModalFold TakeFold();

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// The fold's records one at a time, each made as the answer writes it (the
// `next` of Frame::DoneStreamedRecords): 1 and the record, 0 after the last.
std::function<int(toolkit::Value&)> RecordsAsWritten(ModalFold fold);

}  // namespace edition::analysis
