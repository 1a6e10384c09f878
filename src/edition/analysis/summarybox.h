// The summary boxes of the OCIR analysis page: the folds that turn rows into
// the boxes' "necessary" / "notnecessary" figures, and the names of the
// summary-box collections.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "toolkit/bsonread.h"
#include "toolkit/value.h"

namespace edition::analysis {

// "dataocirtrancesummarybox_<box>" for one of the eight boxes (exact
// comparison), else "dataocirtrancesummarybox".
std::string summaryBoxCollection(std::string_view box);
// True for the boxes whose "notnecessary" figure is reduced by "necessary":
// "Level1Process", "Suppliers", "Buildings", "Contract".
bool subtractsNecessary(std::string_view box);

// The eight boxes from the raw service records, one row at a time in the
// order the database delivers them.
// How the "Resolution" box judges the team rows and which supplier type is
// judged by its contract flags. The live edition's rules are the default.
struct ResolutionRules {
  // false (live): each supplier type keeps its own counts, and a side is the
  // number of rows of every type that landed on it, whatever their order.
  // true (2016): one pair of counters runs across all rows and types and a
  // side shows the value last written to it. The counters only grow, so
  // under the 2016 rules that is the number of rows on the side in any
  // order (a "Teams" request matches team rows only); with teamsReversed or
  // contractReversed it would depend on the row order.
  bool sharedCounters = false;
  // Team rows judged not necessary step the gap counter (and the others the
  // no-gap one), the other way round from every other type.
  bool teamsReversed = true;
  // The supplier type judged by the contract flags, and whether its counters
  // run the other way round too.
  std::string contractType = "FMI_TPS";
  bool contractReversed = true;
};

class RawSummaryFold {
 public:
  // suppliertype: the request's supplier-type text ("Teams" changes the
  // Teams rule).
  explicit RawSummaryFold(std::string suppliertype, ResolutionRules rules = {})
      : requestType_(std::move(suppliertype)), rules_(std::move(rules)) {}
  void Add(const toolkit::M& row);
  // The same row in BSON form (the bytes toolkit::ToBson writes of its map):
  // the same fold, read without the map.
  void Add(toolkit::BsonRef row);
  // Where the fields of the rows given in BSON form were found (by place).
  struct BsonPlan {
    std::vector<std::string> keys;
    std::vector<int> slots;
  };
  // {box: {"necessary", "notnecessary"}} for the eight boxes.
  toolkit::M Result() const;

 private:
  friend class ThreadedSummaryFold;
  // Only the sizes are answered: hashed sets.
  struct Sides {
    std::unordered_set<std::string> necessary, notnecessary;
  };
  std::string requestType_;
  ResolutionRules rules_;
  Sides cef_, buildings_, suppliers_, level1_, contract_;
  // The FTE sums as the rows make them, in their order ([0] necessary, [1]
  // not necessary); where steps are given, each row's FTE goes there
  // instead, for the sums to be made in the rows' order later.
  double fte_[2] = {0, 0};
  std::vector<double>* fteSteps_[2] = {nullptr, nullptr};
  std::int64_t gap_ = 0, nogap_ = 0;
  std::optional<std::int64_t> resNecessary_, resNotnecessary_;
  // Per supplier type: the rows on the necessary and the notnecessary side.
  struct SideCounts {
    std::int64_t necessary = 0, notnecessary = 0;
  };
  std::map<std::string, SideCounts> perType_;
  BsonPlan bsonPlan_;
  void ResolutionPerType(const std::string& type, bool necessary);
  // Row gives GetString and GetFloat64 of a field as M's do.
  template <class Row>
  void AddRow(Row& row);
  // True when rows folded apart and merged give the boxes of the rows
  // folded in one order: the Resolution figures of the shared counters are
  // the last values written, which depend on the order where team rows or
  // the contract-judged type count the other way round, or where "Teams" is
  // asked for.
  bool Mergeable() const;
  // Takes in the sets and counts of rows folded apart (not the FTE sums).
  void Merge(RawSummaryFold&& other);
};

// A RawSummaryFold of rows handed in BSON form in order, folded on several
// threads: the rows are copied in batches, each thread folds whole batches
// into a fold of its own, and the folds are merged at the end; each row's FTE
// is kept with its batch and summed in the rows' order, so that the boxes
// are those of the rows folded in one pass. Where the rules make the boxes
// depend on the order (see Mergeable) or one thread is asked for, the rows
// are folded in one pass as they come.
class ThreadedSummaryFold {
 public:
  ThreadedSummaryFold(std::string suppliertype, ResolutionRules rules, unsigned threads);
  ~ThreadedSummaryFold();
  ThreadedSummaryFold(const ThreadedSummaryFold&) = delete;
  ThreadedSummaryFold& operator=(const ThreadedSummaryFold&) = delete;
  // The row's bytes are copied: they need last only for the call.
  void Add(toolkit::BsonRef row);
  // Waits for the threads; the boxes of every row added. Once only.
  toolkit::M Result();
  // The threads the fold runs on (1: folded as they come).
  unsigned Threads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One box from the summary-box collection's documents ({"necessary",
// "notnecessary"} each).
class CollectionBoxFold {
 public:
  // teamsOnly: the request's supplier-type list is exactly ["Teams"].
  CollectionBoxFold(std::string box, bool teamsOnly) : box_(std::move(box)), teamsOnly_(teamsOnly) {}
  void Add(const toolkit::M& row);
  // {"necessary", "notnecessary"}: integers 0 before any row; sums for
  // "FTE" (floating) and "Resolution"; distinct counts for the other boxes.
  toolkit::M Result() const;

 private:
  std::string box_;
  bool teamsOnly_;
  toolkit::M figures_ = toolkit::M{{"notnecessary", toolkit::Value(std::int64_t(0))},
                                   {"necessary", toolkit::Value(std::int64_t(0))}};
  std::set<std::string> necessary_, notnecessary_;
};

// Adds the text forms of a list's elements to the set; anything but a list
// adds nothing.
void AddListMembers(std::set<std::string>& set, const toolkit::Value& list);

// ---- the widget analysis page's boxes ----

// One entry of the catalogue of summary boxes the widget page offers.
struct WidgetBoxEntry {
  std::string_view id, desc, type;
};
// The 48 boxes in their order.
const std::vector<WidgetBoxEntry>& WidgetBoxCatalogue();

// A box identifier split at its bars: the base code, and the second part
// (when there is a bar) as the variant.
struct WidgetBoxId {
  std::string base;
  std::optional<std::string> variant;
};
WidgetBoxId SplitWidgetBoxId(std::string_view boxType);

// One box of the widget page from the summary-box collection's records,
// folded one record at a time into running sums or member sets.
class WidgetBoxFold {
 public:
  // teamsOnly: the request's supplier-type list is exactly the text "Teams".
  WidgetBoxFold(std::string_view boxType, bool teamsOnly);
  void Add(const toolkit::M& row);
  // The same row in BSON form (the bytes toolkit::ToBson writes of its map):
  // the same fold, read without the map. False when a member cannot be read
  // as the map read gives it (a type FromBson refuses): the caller then
  // folds the rows as maps instead.
  bool Add(toolkit::BsonRef row);
  // The top-level fields Add reads (none for a box that folds nothing);
  // nothing where the request names the field itself (a "UniqueOfValidated"
  // variant of its own): every field may be read then.
  std::optional<std::vector<std::string>> Fields() const;
  // The figure: a whole or floating number, or a map.
  toolkit::Value Result() const;

 private:
  friend class ThreadedWidgetFold;
  // True for the boxes that sum floating figures: their sums are made in
  // the rows' order (a running sum rounds as a map entry keeps it).
  bool SumsFloats() const;
  // Takes in the sets, whole-number sums and rows seen of a fold of other
  // rows (not the floating sums).
  void Merge(WidgetBoxFold&& other);
  // Adds the floating figures the steps kept, in their order.
  void AddSteps(const std::vector<double>& steps);
  std::int64_t Count(const std::string& set) const;
  std::int64_t Int(const std::string& sum) const;
  toolkit::Value Percent(std::int64_t part, std::int64_t total) const;
  // Row gives, of a field, its list's members into a set (false: not
  // readable), and GetFloat64 and GetInt as M's do.
  template <class Row>
  bool AddRow(const Row& row);

  WidgetBoxId id_;
  int kind_;
  bool teamsOnly_;
  bool any_ = false;
  std::string selected_;  // the set a "UniqueOfValidated" variant reads
  // Only sizes are answered but for the members' map of a
  // "UniqueOfValidated" variant, which is sorted when it is made.
  std::map<std::string, std::unordered_set<std::string>> sets_;
  toolkit::M sums_ = toolkit::M::Make();
  // Where given, each row's floating figures (field after field) go here
  // instead of into the sums, for the sums to be made in the rows' order.
  std::vector<double>* steps_ = nullptr;
};

// A WidgetBoxFold of rows handed in BSON form in order, folded on several
// threads: the rows are copied in batches, each thread folds whole batches
// into a fold of its own, and the folds are merged at the end; floating
// figures are kept with their batch and summed in the rows' order, so that
// the figure is that of the rows folded in one pass. One thread asked for:
// the rows are folded as they come.
class ThreadedWidgetFold {
 public:
  ThreadedWidgetFold(std::string_view boxType, bool teamsOnly, unsigned threads);
  ~ThreadedWidgetFold();
  ThreadedWidgetFold(const ThreadedWidgetFold&) = delete;
  ThreadedWidgetFold& operator=(const ThreadedWidgetFold&) = delete;
  // The row's bytes are copied: they need last only for the call. False
  // once a row could not be read as its map (see WidgetBoxFold::Add).
  bool Add(toolkit::BsonRef row);
  // Waits for the threads; the figure of every row added, or nothing where
  // a row could not be read (the caller folds the rows as maps then). Once
  // only.
  std::optional<toolkit::Value> Result();
  // The threads the fold runs on (1: folded as they come).
  unsigned Threads() const;
  // The batches folded on the threads so far.
  std::size_t BatchesFolded() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace edition::analysis
