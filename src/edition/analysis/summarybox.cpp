/*
 * Folds rows into the figures of the summary boxes and the widget boxes: rows go in one by one
 * through Add, and Result turns the gathered sets, counters and sums into values. There is one
 * fold over raw records, one over the summary-box collection and one for a single widget box. The
 * raw and widget folds also have a threaded form, which copies BSON rows into batches, folds them
 * on one fold per thread and merges those in Result. Floating sums depend on the order of adding,
 * so the threads only note the figures and Result adds them in the rows' order. All rows must be
 * added before a threaded Result.
 */
#include "edition/analysis/summarybox.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "toolkit/convert.h"

namespace edition::analysis {

using toolkit::M;
using toolkit::Value;

namespace {

// The boxes that have a collection of their own, named after them.
constexpr std::string_view kBoxes[] = {"Level1Process", "CEF",       "Suppliers", "FTE",
                                       "Contract",      "Buildings", "FMIS",      "Resolution"};
// Boxes whose "notnecessary" figure is shown without the necessary members.
constexpr std::string_view kNetBoxes[] = {"Level1Process", "Suppliers", "Buildings", "Contract"};

// The parameters start with necessary while the map starts with notnecessary. Both are plain
// Values, so arguments the wrong way round would still compile.
M Box(Value necessary, Value notnecessary) {
  return M{{"notnecessary", std::move(notnecessary)}, {"necessary", std::move(necessary)}};
}

Value Count(std::size_t n) { return Value(std::int64_t(n)); }

}  // namespace

// "CEF" gives "dataocirtrancesummarybox_CEF". The match is exact, and any other name, the empty
// one included, gives the collection without a suffix.
std::string summaryBoxCollection(std::string_view box) {
  for (std::string_view b : kBoxes) {
    if (b == box) return "dataocirtrancesummarybox_" + std::string(box);
  }
  return "dataocirtrancesummarybox";
}

// With 10 members on the notnecessary side and 3 on the necessary side, such a box shows 3 and 7.
bool subtractsNecessary(std::string_view box) {
  for (std::string_view b : kNetBoxes) {
    if (b == box) return true;
  }
  return false;
}

// ---- from the raw records ----

namespace {

// The fields RawSummaryFold reads.
constexpr std::string_view kSummaryFoldFields[] = {
    "receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction",
    "cefcritical", "pfpcritical", "servicefte", "parentprocessname", "supplierlegalentity",
    "buildingname", "slaid", "iscrefid", "contractid", "contractavailable",
    "contractresolutioncritical", "contractresolutionlangproofed", "contractmeetspra", "doi",
    "slainplace", "slaocircompliant", "systemexternalyn", "suppliertype"};
// A position in the list is the slot number that SummaryBsonRow, SummaryMapRow and SummaryField
// share. The order is free, but a field that AddRow reads has to be in the list.
constexpr int kSummaryFoldFieldCount = int(std::size(kSummaryFoldFields));

// A linear search over the names; SummaryBsonRow runs it only where a row's key differs from the
// plan.
int SummaryFoldSlot(std::string_view key) {  // -1: not read by the fold
  for (int i = 0; i < kSummaryFoldFieldCount; ++i) {
    if (kSummaryFoldFields[i] == key) return i;
  }
  return -1;
}

// A row's fields taken in one pass over its elements (the first of a key
// repeated, as a lookup finds it), each read as BsonField reads it: what M's
// getters give for the map FromBson makes.
struct SummaryBsonRow {
  std::array<toolkit::BsonField, kSummaryFoldFieldCount> slots{};

  // The plan remembers, for the element at place i, its key and slot from earlier rows. A row of
  // the same shape then costs one comparison per element instead of a search through 23 names. A
  // row of another shape corrects the entries it differs in, so the plan affects speed and not the
  // result.
  SummaryBsonRow(toolkit::BsonRef doc, RawSummaryFold::BsonPlan& plan) {
    std::size_t i = 0;
    toolkit::EachBson(doc, [&](const toolkit::BsonField& f) {
      // Rows of one shape put their fields at the same places.
      if (i >= plan.keys.size()) {
        // A new entry starts with an empty key and slot -1. That is already right for an element
        // whose key is empty, which then skips the lookup below.
        plan.keys.emplace_back();
        plan.slots.push_back(-1);
      }
      if (plan.keys[i] != f.key) {
        plan.keys[i] = std::string(f.key);
        plan.slots[i] = SummaryFoldSlot(f.key);
      }
      const int at = plan.slots[i++];
      // Only a slot still missing is filled, which is what makes the first of a repeated key win.
      if (at >= 0 && slots[std::size_t(at)].missing()) slots[std::size_t(at)] = f;
    });
  }
  std::string GetString(int field) const { return slots[std::size_t(field)].GetString(); }
  double GetFloat64(int field) const { return slots[std::size_t(field)].GetFloat64(); }
};

// The same of a map.
struct SummaryMapRow {
  // A reference only: the row has to outlive this object, which Add creates for the length of one
  // call.
  const M& m;
  std::string GetString(int field) const { return m.GetString(kSummaryFoldFields[field]); }
  double GetFloat64(int field) const { return m.GetFloat64(kSummaryFoldFields[field]); }
};

// A field's place among kSummaryFoldFields, found as the code is compiled
// (a name not among them does not compile).
consteval int SummaryField(std::string_view key) {
  for (int i = 0; i < kSummaryFoldFieldCount; ++i) {
    if (kSummaryFoldFields[i] == key) return i;
  }
  throw "not a field of the fold";
}

// A running FTE sum as a map entry keeps it: each row's figure is added to
// the sum read back as M::GetFloat64 reads it (rounded to six places).
double FteSum(double sum) { return toolkit::ToFloat64(Value(sum), 6, toolkit::RoundAuto); }
// The old sum is rounded, the new total is not: after 0.1234567, adding 1 gives 1.123457. Rounding
// at every step makes the total depend on the order of the rows, so subtotals of several threads
// cannot simply be added up.
double FteStep(double sum, double fte) { return FteSum(sum) + fte; }

}  // namespace

void RawSummaryFold::Add(const M& row) {
  SummaryMapRow r{row};
  AddRow(r);
}

void RawSummaryFold::Add(toolkit::BsonRef row) {
  // The plan is a member of the fold, so what one row teaches serves the next.
  SummaryBsonRow r(row, bsonPlan_);
  AddRow(r);
}

template <class Row>
void RawSummaryFold::AddRow(Row& row) {
  // Exactly "Y" makes a row necessary; any other text puts it on the other side.
  const bool pfp = row.GetString(SummaryField("pfpcritical")) == "Y";
  const std::string category = row.GetString(SummaryField("categoryname_"));
  // CEF counts only these two categories, and cefcritical, not pfpcritical, picks the side. A row
  // goes into one set only, so the two counts are shown as they are, without subtracting.
  if (category == "Transaction Banking" || category == "Retail Products") {
    const std::string item = row.GetString(SummaryField("receivercountry")) + "|" +
                             row.GetString(SummaryField("receiverlegalentity")) + "|" + category +
                             "|" + row.GetString(SummaryField("subgroupid")) + "|" +
                             row.GetString(SummaryField("productfunction"));
    (row.GetString(SummaryField("cefcritical")) == "Y" ? cef_.necessary : cef_.notnecessary)
        .insert(item);
  }
  // Every key goes into notnecessary, and into necessary as well when the row is necessary. So
  // necessary is a subset, and the difference taken in Result cannot fall below zero. Rows A
  // necessary, A not, B not give {A} and {A, B}, shown as 1 and 1.
  auto item = [pfp](Sides& s, const std::string& key) {
    s.notnecessary.insert(key);
    if (pfp) s.necessary.insert(key);
  };
  item(buildings_, row.GetString(SummaryField("buildingname")));
  // Side 0 is necessary and side 1 is not, in fte_, in fteSteps_ and in a batch's fte alike.
  const int side = pfp ? 0 : 1;
  const double fte = row.GetFloat64(SummaryField("servicefte"));
  // With a step list set, the figure is only noted there; ThreadedSummaryFold::Result adds it up
  // later in the rows' order.
  if (fteSteps_[side]) {
    fteSteps_[side]->push_back(fte);
  } else {
    fte_[side] = FteStep(fte_[side], fte);
  }
  item(suppliers_, row.GetString(SummaryField("supplierlegalentity")));
  item(level1_, row.GetString(SummaryField("parentprocessname")));
  static constexpr std::pair<std::string_view, int> kIds[] = {
      {"slaid", SummaryField("slaid")},
      {"iscrefid", SummaryField("iscrefid")},
      {"contractid", SummaryField("contractid")}};
  // The field name in front keeps equal ids of different fields apart: "slaid|7" and
  // "contractid|7" are two members. A row adds three keys, and an empty id counts as a member too,
  // as "slaid|".
  for (const auto& [name, at] : kIds) item(contract_, std::string(name) + "|" + row.GetString(at));

  auto y = [&row](int f) { return row.GetString(f) == "Y"; };
  const bool sla = y(SummaryField("slainplace")) && y(SummaryField("slaocircompliant"));
  // Either all four answers are "Y", or contractresolutioncritical is "N", which is enough by
  // itself. An empty contractresolutioncritical meets neither condition.
  const bool contractOk = (y(SummaryField("contractavailable")) &&
                           y(SummaryField("contractresolutioncritical")) &&
                           y(SummaryField("contractresolutionlangproofed")) &&
                           y(SummaryField("contractmeetspra"))) ||
                          row.GetString(SummaryField("contractresolutioncritical")) == "N";
  const std::string type = row.GetString(SummaryField("suppliertype"));
  // Here a row only steps the count of its own supplier type, so no row's effect depends on the
  // rows before it. The second argument of ResolutionPerType is true for the necessary side, hence
  // the negations.
  if (!rules_.sharedCounters) {
    // The side each row lands on, counted per supplier type.
    if (type == "IGS") {
      ResolutionPerType(type, !sla);
    } else if (type == "Systems") {
      // A system marked neither "N" nor "Y" is counted on neither side.
      const std::string ext = row.GetString(SummaryField("systemexternalyn"));
      if (ext == "N") ResolutionPerType(type, !sla);
      if (ext == "Y") ResolutionPerType(type, !contractOk);
    } else if (type == "Teams") {
      // Teams need doi as well as the SLA answers.
      ResolutionPerType(type, !(sla && y(SummaryField("doi"))));
    } else if (type == rules_.contractType) {
      // The supplier type judged by its contract comes from the rules. A type that matches no
      // branch leaves the Resolution box unchanged.
      ResolutionPerType(type, !contractOk);
    }
    return;
  }
  // Rows on the "no gap" side step nogap and write notnecessary, the others
  // gap and necessary; under the live rules Teams and the contract-judged
  // type (FMI_TPS) count the other way round.
  auto noGap = [this] { resNotnecessary_ = ++nogap_; };
  // The side takes the counter's new total, not an increment. It stays unset until a row lands on
  // it, which Result shows as null.
  auto gap = [this] { resNecessary_ = ++gap_; };
  if (type == "IGS") {
    sla ? noGap() : gap();
  } else if (type == "Systems") {
    const std::string ext = row.GetString(SummaryField("systemexternalyn"));
    if (ext == "N") {
      sla ? noGap() : gap();
    } else if (ext == "Y") {
      contractOk ? noGap() : gap();
    }
  } else if (type == "Teams") {
    const bool ok = sla && y(SummaryField("doi"));
    // teamsReversed swaps the counter that is stepped, while the side written stays the same. With
    // gap_ 4 and nogap_ 2, a reversed team row that is ok makes gap_ 5 and writes 5 to
    // notnecessary; nogap_ stays 2.
    std::int64_t& okCounter = rules_.teamsReversed ? gap_ : nogap_;
    std::int64_t& otherCounter = rules_.teamsReversed ? nogap_ : gap_;
    ok ? ++okCounter : ++otherCounter;
    // When Teams were asked for, every team row counts as not necessary: that side shows both
    // counters together and the necessary side is set to 0.
    if (requestType_ == "Teams") {
      resNotnecessary_ = gap_ + nogap_;
      resNecessary_ = 0;
    } else if (ok) {
      resNotnecessary_ = okCounter;
    } else {
      resNecessary_ = otherCounter;
    }
  } else if (type == rules_.contractType) {
    if (!rules_.contractReversed) {
      contractOk ? noGap() : gap();
    } else if (contractOk) {
      // Reversed in the same way as for Teams: the sides keep their meaning and the counters are
      // swapped.
      resNotnecessary_ = ++gap_;
    } else {
      resNecessary_ = ++nogap_;
    }
  }
}

void RawSummaryFold::ResolutionPerType(const std::string& type, bool necessary) {
  SideCounts& c = perType_[type];
  ++(necessary ? c.necessary : c.notnecessary);
}

// Under a reversed rule both sides can be written from one counter, so the order matters. An IGS
// gap followed by a reversed ok team gives necessary 1 and notnecessary 2; the other order gives 2
// and 1. Asked for Teams, a team row also overwrites both sides. Neither can be rebuilt from
// totals per thread.
bool RawSummaryFold::Mergeable() const {
  if (!rules_.sharedCounters) return true;  // per-type counts: any order
  return !rules_.teamsReversed && !rules_.contractReversed && requestType_ != "Teams";
}

// Takes over everything except the FTE sums, which the caller has to add from the noted steps.
// Call it only on folds for which Mergeable() holds.
void RawSummaryFold::Merge(RawSummaryFold&& other) {
  auto sides = [](Sides& to, Sides& from) {
    // merge moves the members across without copying their texts. Those already held stay behind
    // in the other fold, which is not used again.
    to.necessary.merge(from.necessary);
    to.notnecessary.merge(from.notnecessary);
  };
  sides(cef_, other.cef_);
  sides(buildings_, other.buildings_);
  sides(suppliers_, other.suppliers_);
  sides(level1_, other.level1_);
  sides(contract_, other.contract_);
  for (const auto& [type, c] : other.perType_) {
    SideCounts& mine = perType_[type];
    mine.necessary += c.necessary;
    mine.notnecessary += c.notnecessary;
  }
  // Where the fold is mergeable every step of a shared counter writes its
  // side: a side written shows its counter's total.
  gap_ += other.gap_;
  nogap_ += other.nogap_;
  // This has to follow the adding of the counters. Totals of 2 and 3 give 5, and a side that
  // neither fold wrote stays unset instead of turning into 0.
  if (resNecessary_ || other.resNecessary_) resNecessary_ = gap_;
  if (resNotnecessary_ || other.resNotnecessary_) resNotnecessary_ = nogap_;
}

M RawSummaryFold::Result() const {
  // Copies, because the per-type counts are added to them below; the fold keeps its state and
  // Result can be asked again.
  std::optional<std::int64_t> resNecessary = resNecessary_, resNotnecessary = resNotnecessary_;
  if (!rules_.sharedCounters) {
    // A side no row landed on stays null; asking for Teams shows every team
    // row as not necessary.
    auto add = [](std::optional<std::int64_t>& side, std::int64_t n) {
      if (n > 0) side = side.value_or(0) + n;
    };
    for (const auto& [type, c] : perType_) {
      if (type == "Teams" && requestType_ == "Teams") {
        // With team rows present the necessary side shows at least 0 and not null. Team counts of
        // 3 and 4 add 7 to the other side.
        resNecessary = resNecessary.value_or(0);
        add(resNotnecessary, c.necessary + c.notnecessary);
        continue;
      }
      add(resNecessary, c.necessary);
      add(resNotnecessary, c.notnecessary);
    }
  }
  auto net = [](const Sides& s) {
    // Subtracted as signed numbers, after converting the unsigned sizes.
    return Box(Count(s.necessary.size()),
               Value(std::int64_t(s.notnecessary.size()) - std::int64_t(s.necessary.size())));
  };
  auto slot = [](const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); };
  // CEF and FTE are not netted, since a row lands on one of their sides only. The last FteStep
  // leaves its total unrounded, so FTE is rounded once more here. FMIS takes nothing from the rows
  // and is given as two zeros.
  return M{{"CEF", Value(Box(Count(cef_.necessary.size()), Count(cef_.notnecessary.size())))},
           {"Buildings", Value(net(buildings_))},
           {"FTE", Value(Box(Value(FteSum(fte_[0])), Value(FteSum(fte_[1]))))},
           {"Suppliers", Value(net(suppliers_))},
           {"Level1Process", Value(net(level1_))},
           {"Contract", Value(net(contract_))},
           {"FMIS", Value(Box(Value(std::int64_t(0)), Value(std::int64_t(0))))},
           {"Resolution", Value(Box(slot(resNecessary), slot(resNotnecessary)))}};
}

// ---- the same on several threads ----

namespace {

// Rows copied in batches (their bytes one after another, and where each
// ends: Batch has `bytes` and `ends`) and folded on threads of their own,
// batch by batch, by fold(thread, batch), false when a row cannot be read
// (nothing more is folded then). The batches stay in the rows' order, for
// what must be summed in it.
template <typename Batch>
class RowBatches {
 public:
  using FoldFn = std::function<bool(unsigned, Batch&)>;
  // The threads use this object's members, so they have to be joined before those go. After Finish
  // there is nothing left to join.
  ~RowBatches() { Stop(); }

  void Start(unsigned n, FoldFn fold) {
    // The function is stored before the first thread starts, because the threads read it without
    // the lock. Each thread passes its own number, by which the function finds that thread's fold.
    fold_ = std::move(fold);
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this, i] { Work(i); });
  }
  // Copies row into the batch being filled, handing it on when it holds
  // `rows`; false once a row failed.
  bool Add(toolkit::BsonRef row, std::size_t rows) {
    // The batch being filled belongs to the adding thread alone, so filling it needs no lock.
    if (!filling_) filling_ = std::make_unique<Batch>();
    Batch& b = *filling_;
    b.bytes.insert(b.bytes.end(), row.data, row.data + row.size);
    // Ends are offsets into bytes: rows of 5 and 7 bytes give the ends 5 and 12, and a row starts
    // where the one before it ended.
    b.ends.push_back(b.bytes.size());
    // A failure is noticed only when a batch is handed on; between two handings Add answers true.
    if (b.ends.size() == rows) return Hand();
    return true;
  }
  // Hands the last batch on, waits for every batch to be folded and ends
  // the threads; false when a row failed.
  bool Finish() {
    // The result can be ignored: failed_ is read after Stop, when no thread can change it any
    // more.
    Hand();
    Stop();
    return !failed_;
  }
  std::size_t Folded() const {
    // Folded may be asked while the threads are still counting.
    std::lock_guard lk(mu_);
    return folded_;
  }
  const std::vector<std::unique_ptr<Batch>>& Batches() const { return batches_; }
  // The queue holds bare pointers to these batches, so clear them only after Finish.
  void Clear() { batches_.clear(); }

 private:
  void Work(unsigned i) {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return closed_ || !todo_.empty(); });
      // A thread leaves only when the queue is empty, so batches still waiting when closed_ is set
      // are worked off first.
      if (todo_.empty()) return;
      Batch* b = todo_.front();
      todo_.pop_front();
      // After a failure the remaining batches are still taken off the queue, only not folded. That
      // keeps busy_ falling, without which Hand could wait for ever.
      const bool skip = failed_;
      // The fold runs without the lock, or the threads would take turns. Once taken from the
      // queue, the batch is used by this thread alone.
      lk.unlock();
      const bool ok = skip || fold_(i, *b);
      // Swapping with an empty vector gives the memory back, while clear() would keep the
      // capacity. The batch itself stays in batches_ with the figures noted for the final sum.
      std::vector<std::uint8_t>().swap(b->bytes);
      std::vector<std::size_t>().swap(b->ends);
      lk.lock();
      if (!ok) failed_ = true;
      // Counts the batches that fold_ was called for, a failing one included.
      if (!skip) ++folded_;
      --busy_;
      // Threads waiting for work and Hand waiting for room share one condition variable, so all of
      // them are woken and each checks its own condition.
      cv_.notify_all();
    }
  }
  bool Hand() {
    if (!filling_ || filling_->ends.empty()) return !failed_;
    // The pointer is taken before the batch moves into batches_. It stays valid as that vector
    // grows, since the batch lives on the heap. Being stored in the order of handing keeps the
    // rows' order, whichever thread finishes first.
    Batch* b = filling_.get();
    batches_.push_back(std::move(filling_));
    std::unique_lock lk(mu_);
    // At most a few batches wait per thread: the rows are not all copied
    // ahead of the fold.
    cv_.wait(lk, [&] { return busy_ < 4 * threads_.size(); });
    // A thread may have failed during the wait. The batch then stays in batches_ but is not
    // queued.
    if (failed_) return false;
    todo_.push_back(b);
    ++busy_;
    cv_.notify_all();
    return true;
  }
  void Stop() {
    {
      // closed_ is set under the lock, so that a thread between checking its condition and going
      // to sleep cannot miss the wake-up.
      std::lock_guard lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    // Joined without holding the lock, which the threads need to finish their last batch.
    for (std::thread& t : threads_) t.join();
    // Without threads a second Stop has nothing to join, as when the destructor follows Finish.
    threads_.clear();
  }

  FoldFn fold_;
  std::vector<std::unique_ptr<Batch>> batches_;
  std::unique_ptr<Batch> filling_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Batch*> todo_;
  std::size_t busy_ = 0;  // batches handed and not yet folded
  std::size_t folded_ = 0;
  bool closed_ = false;
  bool failed_ = false;
  std::vector<std::thread> threads_;
};

// Rows copied for a thread: their bytes one after another, and where each
// ends; then the FTE of each row, per side, in the rows' order.
struct SummaryBatch {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;
  std::vector<double> fte[2];
};
// Hand waits at 4 batches per thread, so with 4 threads at most 16 batches, or 32768 rows, are
// handed on and not yet folded.
constexpr std::size_t kSummaryBatchRows = 2048;

}  // namespace

struct ThreadedSummaryFold::Impl {
  std::string type;
  ResolutionRules rules;
  RawSummaryFold one;  // the fold as the rows come (one thread)
  std::vector<RawSummaryFold> folds;  // one per thread
  // Declared after the folds and so destroyed before them: its threads are joined while the folds
  // they write to still exist.
  RowBatches<SummaryBatch> batches;

  // Members are initialised in the order of their declaration, so type and rules have their copies
  // before one takes the originals by move.
  Impl(std::string t, ResolutionRules r) : type(t), rules(r), one(std::move(t), std::move(r)) {}
};

ThreadedSummaryFold::ThreadedSummaryFold(std::string suppliertype, ResolutionRules rules,
                                         unsigned threads)
    : impl_(std::make_unique<Impl>(std::move(suppliertype), std::move(rules))) {
  // An empty folds is the sign for one thread, which Threads, Add and Result test. A fold that
  // cannot be merged takes this way whatever number of threads was asked for.
  if (threads < 2 || !impl_->one.Mergeable()) return;
  impl_->folds.reserve(threads);
  // Every fold is in place before Start, because the threads index the vector without a lock.
  for (unsigned i = 0; i < threads; ++i) impl_->folds.emplace_back(impl_->type, impl_->rules);
  impl_->batches.Start(threads, [this](unsigned i, SummaryBatch& b) {
    RawSummaryFold& fold = impl_->folds[i];
    // Set anew for every batch: the figures go into the batch and not into the fold, as only the
    // batches keep the rows' order.
    fold.fteSteps_[0] = &b.fte[0];
    fold.fteSteps_[1] = &b.fte[1];
    std::size_t from = 0;
    for (const std::size_t end : b.ends) {
      fold.Add(toolkit::BsonRef{b.bytes.data() + from, end - from});
      from = end;
    }
    // This fold reports no unreadable row, which is why Add and Result leave the answers of Add
    // and Finish unused.
    return true;
  });
}

ThreadedSummaryFold::~ThreadedSummaryFold() = default;

unsigned ThreadedSummaryFold::Threads() const {
  return impl_->folds.empty() ? 1u : unsigned(impl_->folds.size());
}

void ThreadedSummaryFold::Add(toolkit::BsonRef row) {
  if (impl_->folds.empty()) {
    impl_->one.Add(row);
    return;
  }
  impl_->batches.Add(row, kSummaryBatchRows);
}

M ThreadedSummaryFold::Result() {
  if (impl_->folds.empty()) return impl_->one.Result();
  // The folds may be read only after Finish has ended the threads that write to them.
  impl_->batches.Finish();
  RawSummaryFold& all = impl_->one;
  for (RawSummaryFold& f : impl_->folds) all.Merge(std::move(f));
  // With folds empty the object is back in its one-thread state, and a second call answers from
  // the merged fold.
  impl_->folds.clear();
  // Adds the noted figures batch by batch in the rows' order, with the same rounding step as one
  // thread uses, so the sum comes out the same to the last digit.
  for (const auto& b : impl_->batches.Batches()) {
    for (int side = 0; side < 2; ++side) {
      for (const double fte : b->fte[side]) all.fte_[side] = FteStep(all.fte_[side], fte);
    }
  }
  impl_->batches.Clear();
  return all.Result();
}

// ---- from the summary-box collection ----

void CollectionBoxFold::Add(const M& row) {
  // Unlike the raw records, a row here already holds both sides of the box: sums for FTE and
  // Resolution, lists of members for the other boxes.
  for (const char* side : {"notnecessary", "necessary"}) {
    if (box_ == "FTE") {
      figures_.Set(side, Value(figures_.GetFloat64(side) + row.GetFloat64(side)));
    } else if (box_ == "Resolution") {
      figures_.Set(side, Value(figures_.GetInt(side) + row.GetInt(side)));
    } else {
      // Sets, so that a member named in several rows counts once.
      std::set<std::string>& set = std::string_view(side) == "necessary" ? necessary_ : notnecessary_;
      const Value v = row.Get(side, Value());
      if (v.AsList()) {
        AddListMembers(set, v);
      } else if (!v.IsNil()) {
        // Not written by the summary-box program: a lone value is one item.
        set.insert(toolkit::ToString(v));
      }
    }
  }
}

M CollectionBoxFold::Result() const {
  if (box_ == "FTE") return figures_;
  if (box_ == "Resolution") {
    // For Teams alone everything moves to the not necessary side: sums of 3 and 4 become 0 and 7.
    if (!teamsOnly_) return figures_;
    return Box(Value(std::int64_t(0)),
               Value(figures_.GetInt("necessary") + figures_.GetInt("notnecessary")));
  }
  std::int64_t nec = std::int64_t(necessary_.size());
  std::int64_t notnec = std::int64_t(notnecessary_.size());
  // The subtraction relies on the necessary members being among the others as well, as the raw
  // fold stores them.
  if (subtractsNecessary(box_)) notnec -= nec;
  return Box(Value(nec), Value(notnec));
}

// Members are told apart by their texts. A value that is not a list adds nothing.
void AddListMembers(std::set<std::string>& set, const Value& list) {
  if (const toolkit::List* l = list.AsList()) {
    for (const Value& e : l->items()) set.insert(toolkit::ToString(e));
  }
}

// ---- the widget analysis page's boxes ----

const std::vector<WidgetBoxEntry>& WidgetBoxCatalogue() {
  // The first text is a box id as SplitWidgetBoxId takes it: a base, and after the bar a variant.
  // For the donuts the variant is the name of the field whose share is shown. The table is built
  // on the first call and lives to the program's end, so the reference stays valid.
  static const std::vector<WidgetBoxEntry> c = {
      {"UniqueLevel1Process", "# of Level 1 Processes", "processes"},
      {"UniqueOfLevelTwo", "# of Level 2 Processes", "processes"},
      {"UniqueOfLevelThree", "# of Level 3 Processes", "processes"},
      {"Level1Process|necessary", "# of Necessary Level 1 Processes", "processes"},
      {"Level1Process|unnecessary", "# of Unnecessary Level 1 Processes", "processes"},
      {"UniqueOfSLA", "# of SLA", "documents"},
      {"UniqueOfContracts", "# of Contracts", "documents"},
      {"DonutIntraGroup|PercentOfOCIRComplaintSLA", "% of OCIR Complaint SLA", "documents"},
      {"DonutIntraGroup|PercentOfNoSLA", "% of No SLA", "documents"},
      {"DonutIntraGroup|PercentOfNon-ComplaintSLA", "% of Non-Complaint SLA", "documents"},
      {"DonutExternal|PercentOfNoContract", "% No Contract", "documents"},
      {"DonutExternal|PercentOfNotCriticalContracts", "% Not Critical Contracts", "documents"},
      {"DonutExternal|PercentOfContractsReadyForResolution", "% Contracts Ready for Resolution",
       "documents"},
      {"DonutExternal|PercentOfContractsNotReadyForResolution",
       "% Contracts Not Ready for Resolution", "documents"},
      {"DonutInEntity|PercentOfTeamsWithDOI", "% of Teams with DOI", "documents"},
      {"DonutInEntity|PercentOfTeamsWithoutDOI", "% of Teams without DOI", "documents"},
      {"UniqueOfDataCenter", "# of Data Centers", "assets"},
      {"Buildings|necessary", "# of Necessary Buildings", "assets"},
      {"Buildings|unnecessary", "# of Unnecessary Buildings", "assets"},
      {"UniqueOfTeams", "# of Teams", "dependencies"},
      {"UniqueOfVendors", "# of Vendors", "dependencies"},
      {"UniqueOfES", "# of External Systems", "dependencies"},
      {"UniqueOfIS", "# of Internal Systems", "dependencies"},
      {"SumOfFTE", "# of FTE", "resources"},
      {"SumOfCriticalFTE", "# of Critical FTE", "resources"},
      {"SumOfNonCriticalFTE", "# of Non-Critical FTE", "resources"},
      {"UniqueOfLegalEntities", "# of Legal Entities", "others"},
      {"PercentOfCriticalServices", "% of Critical Services", "others"},
      {"UniqueOfCostCentre", "# of Team Cost Centre", "others"},
      {"UniqueOfFunctionName", "# of Function Name", "others"},
      {"FTE|necessary", "# of Necessary FTE", "resources"},
      {"FTE|unnecessary", "# of Unnecessary FTE", "resources"},
      {"CEF|necessary", "# of CEFs", "others"},
      {"CEF|unnecessary", "# of Non-CEFs", "others"},
      {"Suppliers|necessary", "# of Necessary Suppliers", "others"},
      {"Suppliers|unnecessary", "# of Unnecessary Suppliers", "others"},
      {"Contract|necessary", "# of Necessary Contracts", "others"},
      {"Contract|unnecessary", "# of Unnecessary Contracts", "others"},
      {"Resolution|necessary", "# of Barriers to Resolution", "others"},
      {"Resolution|unnecessary", "# of Services Ready for Resolution", "others"},
      {"UniqueOfValidated|validated", "# of Validated", "others"},
      {"UniqueOfValidated|enriched", "# of Confirmed", "others"},
      {"UniqueOfValidated|pendingvalidated", "# of Pending Validation", "others"},
      {"UniqueOfValidated|pendingenriched", "# of Pending Confirmed", "others"},
      {"UniqueOfValidated|percentvalidated", "% of Validation", "others"},
      {"UniqueOfValidated|percentenriched", "% of Confirmed", "others"},
      {"UniqueOfValidated|pendingpercentvalidated", "% of Pending Validation", "others"},
      {"UniqueOfValidated|pendingpercentenriched", "% of Pending Confirmed", "others"},
  };
  return c;
}

WidgetBoxId SplitWidgetBoxId(std::string_view boxType) {
  // "FTE|necessary|x" gives the base FTE and the variant necessary; anything after a second bar is
  // dropped. "FTE" has no variant, while "FTE|" has one that is empty, and Result treats the two
  // differently.
  WidgetBoxId id;
  const std::size_t bar = boxType.find('|');
  id.base = std::string(boxType.substr(0, bar));
  if (bar == std::string_view::npos) return id;
  std::string_view rest = boxType.substr(bar + 1);
  id.variant = std::string(rest.substr(0, rest.find('|')));
  return id;
}

namespace {

enum Kind {
  kNone,
  kSides,     // member sets "notnecessary", "necessary"
  kNetSides,  // the same, "notnecessary" net of "necessary"
  kFte,       // floating sums of the two sides
  kResolution,  // whole-number sums of the two sides
  kSumValue,  // floating sum of "value"
  kUnique,    // member set "value"
  kCritical,  // whole-number sums "value" and "count"
  kDonutSums,  // whole-number sums of the donut fields
  kDonutSets,  // member sets of the donut fields
  kValidated,  // the selected set and "totalall"
};

struct KindRow {
  std::vector<std::string_view> codes;
  Kind kind;
  std::vector<std::string_view> fields;
};

// Ties a base id to its way of folding and to the fields read from a row. The order of the fields
// counts: AddSteps assigns the noted figures by it.
const std::vector<KindRow>& WidgetKinds() {
  static const std::vector<KindRow> rows = {
      {{"CEF", "FMIS"}, kSides, {"notnecessary", "necessary"}},
      {{"Level1Process", "Buildings", "Suppliers", "Contract"}, kNetSides, {"notnecessary", "necessary"}},
      {{"FTE"}, kFte, {"notnecessary", "necessary"}},
      {{"Resolution"}, kResolution, {"notnecessary", "necessary"}},
      {{"SumOfFTE", "SumOfCriticalFTE", "SumOfNonCriticalFTE"}, kSumValue, {"value"}},
      {{"UniqueLevel1Process", "UniqueOfLevelTwo", "UniqueOfLevelThree", "UniqueOfSLA",
        "UniqueOfContracts", "UniqueOfDataCenter", "UniqueOfTeams", "UniqueOfVendors", "UniqueOfES",
        "UniqueOfIS", "UniqueOfLegalEntities", "UniqueOfCostCentre", "UniqueOfFunctionName"},
       kUnique,
       {"value"}},
      {{"PercentOfCriticalServices"}, kCritical, {"value", "count"}},
      {{"DonutExternal"},
       kDonutSums,
       {"PercentOfNoContract", "PercentOfNotCriticalContracts",
        "PercentOfContractsReadyForResolution", "PercentOfContractsNotReadyForResolution"}},
      {{"DonutIntraGroup"},
       kDonutSets,
       {"PercentOfOCIRComplaintSLA", "PercentOfNoSLA", "PercentOfNon-ComplaintSLA"}},
      {{"DonutInEntity"}, kDonutSets, {"PercentOfTeamsWithDOI", "PercentOfTeamsWithoutDOI"}},
      {{"UniqueOfValidated"}, kValidated, {}},
  };
  return rows;
}

// The pointer leads into a table that is never destroyed before the program ends; an unknown base
// gives nullptr.
const KindRow* KindOf(const std::string& base) {
  for (const KindRow& r : WidgetKinds()) {
    for (std::string_view c : r.codes) {
      if (c == base) return &r;
    }
  }
  return nullptr;
}

bool Among(const std::string& v, std::initializer_list<std::string_view> options) {
  for (std::string_view o : options) {
    if (o == v) return true;
  }
  return false;
}

}  // namespace

WidgetBoxFold::WidgetBoxFold(std::string_view boxType, bool teamsOnly)
    : id_(SplitWidgetBoxId(boxType)), teamsOnly_(teamsOnly) {
  // Only the base decides the kind. With an unknown base the fold takes rows without reading them.
  const KindRow* row = KindOf(id_.base);
  kind_ = row ? row->kind : kNone;
  // The bare "UniqueOfValidated" names no set: it folds nothing.
  if (kind_ == kValidated && !id_.variant) kind_ = kNone;
  if (kind_ == kValidated) {
    const std::string& v = *id_.variant;
    // Four variants share one member set; they differ only in what Result makes of it and
    // "totalall".
    if (Among(v, {"validated", "pendingvalidated", "percentvalidated", "pendingpercentvalidated"})) {
      selected_ = "validated";
    } else if (Among(v, {"enriched", "pendingenriched", "percentenriched", "pendingpercentenriched"})) {
      selected_ = "enriched";
    } else {
      // Any other variant is taken as a field name itself, and Result then lists the members
      // instead of counting them.
      selected_ = v;
    }
  }
}

namespace {

// A row of the widget boxes as a map.
struct WidgetMapRow {
  const M& m;
  bool Members(std::unordered_set<std::string>& set, std::string_view field) const {
    const Value v = m.Get(field);
    if (const toolkit::List* l = v.AsList()) {
      for (const Value& e : l->items()) set.insert(toolkit::ToString(e));
    }
    // A map is already decoded, so nothing can fail here; the answer is there to match the BSON
    // row.
    return true;
  }
  double GetFloat64(std::string_view field) const { return m.GetFloat64(field); }
  std::int64_t GetInt(std::string_view field) const { return m.GetInt(field); }
};

// The same in BSON form, each field read as the map FromBson makes gives it.
struct WidgetBsonRow {
  toolkit::BsonRef doc;
  bool Members(std::unordered_set<std::string>& set, std::string_view field) const {
    const toolkit::BsonField f = toolkit::FindBson(doc, field);
    if (f.type != 0x04) return true;  // not a list: no members
    bool ok = true;
    const bool whole = toolkit::EachBson(f.Doc(), [&](const toolkit::BsonField& e) {
      // The walk goes on after a failure, so the elements that follow are passed over.
      if (!ok) return;
      std::string_view text;
      // Text elements go straight into the set, without a Value being built for them.
      if (e.Text(text)) {
        set.emplace(text);
        return;
      }
      Value v;
      // ToValue answers true when the element could not be read.
      if (e.ToValue(v)) {
        ok = false;
        return;
      }
      set.insert(toolkit::ToString(v));
    });
    // Both have to hold: the elements were readable, and the walk reached the end of the list.
    return ok && whole;
  }
  double GetFloat64(std::string_view field) const { return toolkit::FindBson(doc, field).GetFloat64(); }
  std::int64_t GetInt(std::string_view field) const { return toolkit::FindBson(doc, field).GetInt(); }
};

}  // namespace

void WidgetBoxFold::Add(const M& row) { AddRow(WidgetMapRow{row}); }

bool WidgetBoxFold::Add(toolkit::BsonRef row) { return AddRow(WidgetBsonRow{row}); }

// The fields that Add will read. An empty list means none are needed, while nullopt is given for a
// validated box whose variant names neither of the two known sets.
std::optional<std::vector<std::string>> WidgetBoxFold::Fields() const {
  std::vector<std::string> out;
  if (kind_ == kNone) return out;
  if (kind_ == kValidated) {
    if (selected_ != "validated" && selected_ != "enriched") return std::nullopt;
    out.push_back(selected_);
    out.emplace_back("totalall");
    return out;
  }
  for (std::string_view f : KindOf(id_.base)->fields) out.emplace_back(f);
  return out;
}

template <class Row>
bool WidgetBoxFold::AddRow(const Row& row) {
  // Leaves before any_ is set, so such a fold never counts as having seen a row.
  if (kind_ == kNone) return true;
  any_ = true;
  const KindRow* k = KindOf(id_.base);
  switch (kind_) {
    case kSides:
    case kNetSides:
    case kUnique:
    case kDonutSets:
      for (std::string_view f : k->fields) {
        // A failure part way leaves the members read so far in the sets. ThreadedWidgetFold gives
        // no result after one.
        if (!row.Members(sets_[std::string(f)], f)) return false;
      }
      break;
    case kFte:
    case kSumValue:
      for (std::string_view f : k->fields) {
        // Notes one figure per field in the table's order, so an FTE row adds two, notnecessary
        // and then necessary. AddSteps relies on this.
        if (steps_) {
          steps_->push_back(row.GetFloat64(f));
        } else {
          sums_.Set(f, Value(sums_.GetFloat64(f) + row.GetFloat64(f)));
        }
      }
      break;
    case kResolution:
      if (teamsOnly_) {
        // Both sides go into one sum, and "necessary" is never set.
        sums_.Set("notnecessary", Value(sums_.GetInt("notnecessary") + row.GetInt("notnecessary") +
                                        row.GetInt("necessary")));
        break;
      }
      [[fallthrough]];
    case kCritical:
    case kDonutSums:
      for (std::string_view f : k->fields) sums_.Set(f, Value(sums_.GetInt(f) + row.GetInt(f)));
      break;
    case kValidated:
      if (!row.Members(sets_[selected_], selected_)) return false;
      // "totalall" is the whole that the pending counts and the percentages are measured against.
      if (!row.Members(sets_["totalall"], "totalall")) return false;
      break;
    default:
      break;
  }
  return true;
}

bool WidgetBoxFold::SumsFloats() const { return kind_ == kFte || kind_ == kSumValue; }

void WidgetBoxFold::Merge(WidgetBoxFold&& other) {
  any_ = any_ || other.any_;
  for (auto& [name, set] : other.sets_) sets_[name].merge(set);
  // In the threaded fold the figures are in the batches, and AddSteps adds them after all merging.
  if (SumsFloats()) return;  // made from the steps
  // Whole-number sums: a fold's sums name the fields in the order a row
  // sets them.
  for (const std::string& f : other.sums_.Keys()) sums_.Set(f, Value(sums_.GetInt(f) + other.sums_.GetInt(f)));
}

void WidgetBoxFold::AddSteps(const std::vector<double>& steps) {
  const std::vector<std::string_view>& fields = KindOf(id_.base)->fields;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Deals the figures out to the fields in turn: FTE steps 1.5, 0.5, 2, 0 give notnecessary 3.5
    // and necessary 0.5. This needs whole rows in the list, which holds because a batch ends
    // between rows.
    const std::string_view f = fields[i % fields.size()];
    sums_.Set(f, Value(sums_.GetFloat64(f) + steps[i]));
  }
}

std::int64_t WidgetBoxFold::Count(const std::string& set) const {
  // Looked up with find, as [] would create the set in a const method. A field that no row gave
  // counts 0.
  auto it = sets_.find(set);
  return it == sets_.end() ? 0 : std::int64_t(it->second.size());
}

std::int64_t WidgetBoxFold::Int(const std::string& sum) const { return sums_.GetInt(sum); }

Value WidgetBoxFold::Percent(std::int64_t part, std::int64_t total) const {
  if (total <= 0) return Value(std::int64_t(0));
  // Multiplied before dividing, and divided as whole numbers: 1 of 3 is 33.0 and 2 of 3 is 66.0,
  // so the shares of a donut need not add up to 100.
  return Value(double(part * 100 / total));
}

Value WidgetBoxFold::Result() const {
  // Any variant other than "necessary" means the other side; the catalogue writes it
  // "unnecessary", while the rows' field is "notnecessary".
  const bool necessary = id_.variant && *id_.variant == "necessary";
  const KindRow* k = KindOf(id_.base);
  switch (kind_) {
    case kSides:
    case kNetSides: {
      const std::int64_t nec = Count("necessary");
      std::int64_t notnec = Count("notnecessary");
      if (kind_ == kNetSides) notnec -= nec;
      if (!id_.variant) return Value(Box(Value(nec), Value(notnec)));
      return Value(necessary ? nec : notnec);
    }
    case kFte:
    case kResolution:
      // Without a variant the sums go out as a map, an empty one when no row came.
      if (!id_.variant) return any_ ? Value(sums_) : Value(M::Make());
      // Read as a whole number, for FTE too; only the box without a variant keeps the floating
      // sums.
      return Value(Int(necessary ? "necessary" : "notnecessary"));
    case kSumValue:
      return Value(sums_.GetFloat64("value"));
    case kUnique:
      return Value(Count("value"));
    case kCritical:
      return Percent(Int("value"), Int("count"));
    case kDonutSums:
    case kDonutSets: {
      // Without a variant there is no part to measure, and the donut is shown whole.
      if (!id_.variant) return Value(100.0);
      std::int64_t total = 0, part = 0;
      for (std::string_view f : k->fields) {
        const std::int64_t n = kind_ == kDonutSums ? Int(std::string(f)) : Count(std::string(f));
        total += n;
        // The variant is compared with the field names; one that matches none leaves the part at
        // 0. Figures of 2, 3, 5 and 0 give the first field 200 / 10 = 20.0.
        if (f == *id_.variant) part = n;
      }
      return Percent(part, total);
    }
    case kValidated: {
      const std::string& v = *id_.variant;
      const std::int64_t s = Count(selected_), t = Count("totalall");
      if (Among(v, {"validated", "enriched"})) return Value(s);
      // With 8 members in all and 6 selected, 2 are pending; the percentages below are then 75 and
      // 25.
      if (Among(v, {"pendingvalidated", "pendingenriched"})) return Value(t - s);
      const bool pending = Among(v, {"pendingpercentvalidated", "pendingpercentenriched"});
      if (pending || Among(v, {"percentvalidated", "percentenriched"})) {
        // No member in "totalall": no share to give.
        if (t == 0) return Value(std::int64_t(0));
        // Divided as floating numbers, so unlike in Percent the fraction is kept.
        const double share = double(s) / double(t) * 100;
        return Value(pending ? 100 - share : share);
      }
      M out = M::Make();
      for (const std::string& name : {selected_, std::string("totalall")}) {
        M members = M::Make();
        auto it = sets_.find(name);
        if (it != sets_.end()) {
          // The sets have no order of their own, so the members are sorted to give the same map
          // whatever way the rows were shared out. The views point into the set, which does not
          // change here.
          std::vector<std::string_view> sorted(it->second.begin(), it->second.end());
          std::sort(sorted.begin(), sorted.end());
          for (std::string_view m : sorted) members.Set(std::string(m), Value(std::int64_t(1)));
        }
        out.Set(name, Value(members));
      }
      return Value(out);
    }
    default:
      // A box that folds nothing gives an empty map.
      return Value(M::Make());
  }
}

// ---- the widget boxes on several threads ----

namespace {

// Rows copied for a thread: their bytes one after another, and where each
// ends; then the floating figures of its rows in their order.
struct WidgetBatch {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;
  std::vector<double> steps;
};
constexpr std::size_t kWidgetBatchRows = 2048;

}  // namespace

struct ThreadedWidgetFold::Impl {
  WidgetBoxFold one;  // the fold as the rows come (one thread), then the merge
  std::vector<WidgetBoxFold> folds;  // one per thread
  RowBatches<WidgetBatch> batches;
  bool failed = false;  // a row could not be read (one thread)

  Impl(std::string_view box, bool teams) : one(box, teams) {}
};

ThreadedWidgetFold::ThreadedWidgetFold(std::string_view boxType, bool teamsOnly, unsigned threads)
    : impl_(std::make_unique<Impl>(boxType, teamsOnly)) {
  // A box that folds nothing reads no row's fields: nothing to share out.
  if (threads < 2 || impl_->one.kind_ == kNone) return;
  impl_->folds.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) impl_->folds.emplace_back(boxType, teamsOnly);
  // Runs on the threads. Fold i is touched by thread i alone until Finish, so it needs no lock.
  impl_->batches.Start(threads, [this](unsigned i, WidgetBatch& b) {
    WidgetBoxFold& fold = impl_->folds[i];
    fold.steps_ = &b.steps;
    bool ok = true;
    std::size_t from = 0;
    for (const std::size_t end : b.ends) {
      if (!fold.Add(toolkit::BsonRef{b.bytes.data() + from, end - from})) {
        // One unreadable row ends its batch and marks the whole run as failed.
        ok = false;
        break;
      }
      from = end;
    }
    // The fold keeps no pointer into a batch it is done with.
    fold.steps_ = nullptr;
    return ok;
  });
}

ThreadedWidgetFold::~ThreadedWidgetFold() = default;

unsigned ThreadedWidgetFold::Threads() const {
  return impl_->folds.empty() ? 1u : unsigned(impl_->folds.size());
}

// Stays 0 on one thread, where no batches are made.
std::size_t ThreadedWidgetFold::BatchesFolded() const { return impl_->batches.Folded(); }

bool ThreadedWidgetFold::Add(toolkit::BsonRef row) {
  if (impl_->folds.empty()) {
    // Once a row has failed, later ones are refused unread.
    if (impl_->failed) return false;
    impl_->failed = !impl_->one.Add(row);
    return !impl_->failed;
  }
  return impl_->batches.Add(row, kWidgetBatchRows);
}

std::optional<Value> ThreadedWidgetFold::Result() {
  if (impl_->folds.empty()) {
    if (impl_->failed) return std::nullopt;
    return impl_->one.Result();
  }
  // No figure is given after a failure, as sums and counts would cover only some of the rows.
  if (!impl_->batches.Finish()) return std::nullopt;
  WidgetBoxFold& all = impl_->one;
  for (WidgetBoxFold& f : impl_->folds) all.Merge(std::move(f));
  impl_->folds.clear();
  // Added after merging and before the batches are cleared, in the order in which the batches were
  // handed on.
  if (all.SumsFloats()) {
    for (const auto& b : impl_->batches.Batches()) all.AddSteps(b->steps);
  }
  impl_->batches.Clear();
  return all.Result();
}

}  // namespace edition::analysis
