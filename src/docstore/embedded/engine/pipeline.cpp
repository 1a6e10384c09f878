// Aggregation pipelines: stages compiled once, documents pushed through them
// one at a time; $group and $sort hold their input until the end.

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/exact_sum.h"
#include "docstore/embedded/engine/flatproject.h"
#include "docstore/embedded/engine/group_table.h"
#include "docstore/embedded/engine/hash_index.h"
#include "docstore/embedded/engine/internal.h"
#include "toolkit/bsonread.h"
#include "toolkit/bytes.h"
#include "toolkit/memceiling.h"
#include "toolkit/parallel.h"

namespace docstore::engine {

using internal::EvalCtx;
using internal::ExprPtr;
using internal::Fail;

namespace {

const OwnedValue& NullOwned() {
  static const OwnedValue* v = new OwnedValue(OwnedValue::Null());
  return *v;
}

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

// ---------------------------------------------------------------- stages

class Stage {
 public:
  virtual ~Stage() = default;
  // Takes one document; false stops the input (enough seen, or failed).
  virtual bool Push(const DocPtr& d) = 0;
  // End of input: passes on what is held, then tells the next stage.
  virtual void Finish() {
    if (next) next->Finish();
  }

  Stage* next = nullptr;
  Error* err = nullptr;

 protected:
  bool Failed(Error e) {
    if (!*err) *err = std::move(e);
    return false;
  }
};
using StagePtr = std::unique_ptr<Stage>;

class SinkStage final : public Stage {
 public:
  // made: when the documents are for $out, marks those given a new _id by
  // the stage before (else nullptr). idsLater: that _id is left for Take to
  // give (the documents are made on several threads; their ids are given
  // in their order, as one thread gives them), and a document for $out
  // without an _id is given one here the same way.
  SinkStage(std::vector<DocPtr>& out, std::vector<char>* made, bool idsLater = false)
      : out_(out), made_(made), idsLater_(idsLater) {}
  bool Push(const DocPtr& d) override {
    if (idsLater_ && made_ && d->Id().missing()) {
      // Made again here with its _id first, as a document for $out without
      // one is made at the end: on the thread that made it.
      const toolkit::ObjectId placeholder;
      b_.Append("_id", ValueView{BType::ObjectId, placeholder.bytes.data()});
      for (std::size_t i = 0; i < d->size(); ++i) b_.Append(d->key(i), d->at(i));
      return PushMade(b_.Finish());
    }
    out_.push_back(d);
    if (made_) made_->push_back(0);
    return Charge(d, inputMade_);
  }
  // Takes a document that the stage before gave a new ObjectId as its _id
  // (a placeholder, with IdsLater).
  bool PushMade(const DocPtr& d) {
    out_.push_back(d);
    made_->push_back(1);
    return Charge(d, true);
  }
  // The results are charged to lease (which the result keeps); inputMade:
  // the documents are made by the stages before (not the source's).
  void ChargeTo(toolkit::MemoryLease* lease, bool inputMade) {
    lease_ = lease;
    inputMade_ = inputMade;
  }
  // The documents not charged yet are charged at the end.
  void Finish() override {
    if (lease_ && pending_ > 0 && !lease_->Add(pending_)) {
      Failed(Fail(std::string(toolkit::kOverCeilingText)));
    }
    pending_ = 0;
  }
  bool GivesIds() const { return made_ != nullptr; }
  bool IdsLater() const { return idsLater_; }
  // full() is called whenever a slice of documents or more is held.
  void WhenFull(std::function<void()> full) { full_ = std::move(full); }
  // Takes what another sink (one with IdsLater, for documents of the same
  // pipeline) was given, in its order, emptying it: the documents made with
  // a placeholder _id get their new ObjectId now.
  void Take(std::vector<DocPtr>& docs, std::vector<char>& made) {
    for (std::size_t k = 0; k < docs.size(); ++k) {
      const bool isMade = made_ && made[k];
      if (isMade) {
        // The block was made for this pipeline and nothing else holds it yet.
        const toolkit::ObjectId oid = toolkit::ObjectId::New();
        std::memcpy(const_cast<std::uint8_t*>(docs[k]->at(0).p), oid.bytes.data(), oid.bytes.size());
      }
      if (lease_) pending_ += 16 + std::int64_t(docs[k]->MemoryBytes());
      out_.push_back(std::move(docs[k]));
      if (made_) made_->push_back(isMade ? 1 : 0);
    }
    docs.clear();
    made.clear();
    // Charged by the megabyte, as Push charges: a charge reads the process's
    // memory figures, and a split pipeline hands over a run of 64 documents
    // at a time.
    if (lease_ && pending_ >= kChargeStep) {
      const bool ok = lease_->Add(pending_);
      pending_ = 0;
      if (!ok) Failed(Fail(std::string(toolkit::kOverCeilingText)));
    }
    Full();
  }

 private:
  void Full() {
    if (full_ && out_.size() >= kOutSlice) full_();
  }
  bool Charge(const DocPtr& d, bool whole) {
    Full();
    if (!lease_) return true;
    pending_ += 16 + (whole ? std::int64_t(d->MemoryBytes()) : 0);
    if (pending_ < kChargeStep) return true;
    const bool ok = lease_->Add(pending_);
    pending_ = 0;
    return ok || Failed(Fail(std::string(toolkit::kOverCeilingText)));
  }
  static constexpr std::int64_t kChargeStep = std::int64_t(1) << 20;
  toolkit::MemoryLease* lease_ = nullptr;
  bool inputMade_ = false;
  std::int64_t pending_ = 0;
  std::function<void()> full_;
  std::vector<DocPtr>& out_;
  std::vector<char>* made_;
  bool idsLater_;
  DocBuilder b_;
};

class MatchStage final : public Stage {
 public:
  explicit MatchStage(std::shared_ptr<const Matcher> m) : m_(std::move(m)) {}
  bool Push(const DocPtr& d) override { return m_->Matches(*d) ? next->Push(d) : true; }

 private:
  std::shared_ptr<const Matcher> m_;
};

class LimitStage final : public Stage {
 public:
  explicit LimitStage(std::int64_t n) : n_(n) {}
  std::int64_t n() const { return n_; }
  bool Push(const DocPtr& d) override {
    if (seen_ >= n_) return false;
    ++seen_;
    return next->Push(d) && seen_ < n_;
  }

 private:
  std::int64_t n_;
  std::int64_t seen_ = 0;
};

class SkipStage final : public Stage {
 public:
  explicit SkipStage(std::int64_t n) : n_(n) {}
  std::int64_t n() const { return n_; }
  bool Push(const DocPtr& d) override {
    if (skipped_ < n_) {
      ++skipped_;
      return true;
    }
    return next->Push(d);
  }

 private:
  std::int64_t n_;
  std::int64_t skipped_ = 0;
};

class SortStage final : public Stage {
 public:
  SortStage(std::shared_ptr<const SortSpec> s) : s_(std::move(s)) {}
  // The threads the sort may use (it runs where a grouping in parts ended).
  void UseThreads(unsigned n) { threads_ = n; }
  // Only the first n documents of the order are passed on (a $limit, after
  // any $skip, follows): no more than about twice that many are kept.
  void KeepFirst(std::int64_t n) { keep_ = n; }
  // Documents pushed are made by the stages before (not the source's): each
  // is charged whole.
  void InputMade() { made_ = true; }
  bool Push(const DocPtr& d) override {
    docs_.push_back(d);
    pending_ += kEntryBytes + (made_ ? std::int64_t(d->MemoryBytes()) : 0);
    if (pending_ >= kChargeStep && !ChargePending()) return false;
    if (keep_ > 0 && docs_.size() >= 2 * std::size_t(keep_) && docs_.size() >= kMinTrim) Trim();
    return true;
  }
  void Finish() override {
    if (*err) return;
    if (keep_ > 0 && docs_.size() > std::size_t(keep_)) Trim();
    SortDocs(docs_, *s_, threads_);
    for (const DocPtr& d : docs_) {
      if (!next->Push(d)) break;
    }
    docs_.clear();
    lease_.Clear();
    next->Finish();
  }

 private:
  // Per document kept: its pointer and the sort's own entry for it.
  static constexpr std::int64_t kEntryBytes = 48;
  static constexpr std::int64_t kChargeStep = std::int64_t(1) << 20;
  static constexpr std::size_t kMinTrim = 1024;
  bool ChargePending() {
    if (!lease_.Add(pending_)) return Failed(Fail(std::string(toolkit::kOverCeilingText)));
    pending_ = 0;
    return true;
  }
  // Keeps the first keep_ documents of the order. The sort is stable and
  // what is kept stays ahead of what comes later, so ties keep input order.
  void Trim() {
    SortDocs(docs_, *s_, threads_);
    docs_.resize(std::size_t(keep_));
    std::int64_t bytes = 0;
    for (const DocPtr& d : docs_) bytes += kEntryBytes + (made_ ? std::int64_t(d->MemoryBytes()) : 0);
    lease_.Hold(bytes);
    pending_ = 0;
  }

  std::shared_ptr<const SortSpec> s_;
  std::vector<DocPtr> docs_;
  unsigned threads_ = 1;
  std::int64_t keep_ = 0;
  bool made_ = false;
  std::int64_t pending_ = 0;
  toolkit::MemoryLease lease_{toolkit::MemoryUse::Working};
};

class UnwindStage;

// A $project. When an $unwind of one of its top-level fields follows and the
// projection names top-level fields only, the projected fields go to the
// $unwind as they are, and only the unwound documents are built. When the
// projection reads fields only (constants, plain field paths, objects of
// them), it takes the fields of an $unwind before it the same way (see
// PushFields).
class ProjectStage final : public Stage {
 public:
  explicit ProjectStage(internal::ProjTree t)
      : t_(std::move(t)), flat_(internal::IsFlat(t_)), fieldsOnly_(internal::ReadsFieldsOnly(t_)) {}
  bool Push(const DocPtr& d) override;
  // Whether PushFields can stand for Push.
  bool TakesFields() const { return fieldsOnly_; }
  // Push of the document made of these fields (in order; a repeated key
  // found at its first place, as in a document), without making it.
  // changed >= 0: the keys and values are those of the call before but for
  // the value of field `changed` (the rows of one unwound array), so the
  // plan made for them stands and what does not read that field is as
  // before.
  bool PushFields(const internal::Fields& f, int changed = -1);

 private:
  void Link();
  // Passes on the document made of fields_.
  bool PushOut();
  // The shape of documents with the keys of fields_ (after "_id" when
  // withId), from the shapes met last when it is one of them.
  const std::shared_ptr<const Shape>& ShapeOfFields(bool withId);

  internal::ProjTree t_;
  bool flat_;
  bool fieldsOnly_;
  bool nextChecked_ = false;
  UnwindStage* unwind_ = nullptr;  // the $unwind fed with fields, when so
  SinkStage* sink_ = nullptr;      // the documents made are kept to the end
  bool toProject_ = false;         // the next stage is a $project (keeps none)
  internal::Fields fields_;
  internal::FlatPlan plan_;
  internal::FieldsPlan fieldsPlan_;
  EvalCtx ctx_;
  DocBuilder b_;
  DocBlocks blocks_;
  std::vector<std::shared_ptr<const Shape>> shapes_;  // met last, by ShapeOfFields
  std::size_t lastShape_ = 0;
  std::vector<ValueView> vals_;
};

class CountStage final : public Stage {
 public:
  explicit CountStage(std::string name) : name_(std::move(name)) {}
  bool Push(const DocPtr&) override {
    ++n_;
    return true;
  }
  void Finish() override {
    if (n_ > 0) {
      DocBuilder b;
      OwnedValue v = n_ <= INT32_MAX ? OwnedValue::Int32(std::int32_t(n_)) : OwnedValue::Int64(n_);
      b.Append(name_, v.view());
      next->Push(b.Finish());
    }
    next->Finish();
  }

 private:
  std::string name_;
  std::int64_t n_ = 0;
};

// A BSON document with the value at segs[i..] replaced by v.
std::string ReplaceInDoc(ValueView doc, const std::vector<std::string>& segs, std::size_t i,
                         ValueView v) {
  internal::BsonBuilder b;
  BsonIter it(doc);
  while (it.Next()) {
    if (it.key() == segs[i]) {
      if (i + 1 == segs.size()) {
        b.Append(it.key(), v);
      } else {
        std::string sub = ReplaceInDoc(it.value(), segs, i + 1, v);
        b.Append(it.key(), ValueView{BType::Document, reinterpret_cast<const std::uint8_t*>(sub.data())});
      }
    } else {
      b.Append(it.key(), it.value());
    }
  }
  return b.Finish();
}

class UnwindStage final : public Stage {
 public:
  explicit UnwindStage(std::string_view path) : path_(path) {}
  // Whether PushFields can stand for Push (the path is one top-level name).
  bool TakesFields() const { return path_.segments().size() == 1; }
  // Push of the document made of these fields (in order; a repeated key
  // found at its first place, as in a document), without making it.
  bool PushFields(const internal::Fields& f) {
    Link();
    const std::string& name = path_.segments()[0];
    std::size_t slot = 0;
    while (slot < f.size() && f[slot].first != name) ++slot;
    ValueView v = slot < f.size() ? f[slot].second : ValueView{};
    if (v.nullish()) return true;
    if (lift_) {
      // The unwound documents go on as fields too.
      if (v.type != BType::Array) return lift_->PushFields(f);
      fields_ = f;
      BsonIter it(v);
      for (int changed = -1; it.Next(); changed = int(slot)) {
        fields_[slot].second = it.value();
        if (!lift_->PushFields(fields_, changed)) return false;
      }
      return true;
    }
    auto build = [&](ValueView at) {
      for (std::size_t i = 0; i < f.size(); ++i) b_.Append(f[i].first, i == slot ? at : f[i].second);
      return b_.Finish();
    };
    if (v.type != BType::Array) return next->Push(build(v));
    BsonIter it(v);
    while (it.Next()) {
      if (!next->Push(build(it.value()))) return false;
    }
    return true;
  }
  bool Push(const DocPtr& d) override {
    Link();
    ValueView v = path_.Resolve(*d);
    if (v.nullish()) return true;
    if (v.type != BType::Array) return next->Push(d);
    int slot = d->shape().Slot(path_.segments()[0]);
    if (lift_) {
      fields_.clear();
      for (std::size_t i = 0; i < d->size(); ++i) fields_.emplace_back(d->key(i), d->at(i));
      BsonIter it(v);
      for (int changed = -1; it.Next(); changed = slot) {
        fields_[std::size_t(slot)].second = it.value();
        if (!lift_->PushFields(fields_, changed)) return false;
      }
      return true;
    }
    BsonIter it(v);
    while (it.Next()) {
      for (std::size_t i = 0; i < d->size(); ++i) {
        if (int(i) != slot) {
          b_.Append(d->key(i), d->at(i));
        } else if (path_.segments().size() == 1) {
          b_.Append(d->key(i), it.value());
        } else {
          std::string sub = ReplaceInDoc(d->at(i), path_.segments(), 1, it.value());
          b_.Append(d->key(i), ValueView{BType::Document,
                                         reinterpret_cast<const std::uint8_t*>(sub.data())});
        }
      }
      if (!next->Push(b_.Finish())) return false;
    }
    return true;
  }

 private:
  // A $project that reads fields only, right after an $unwind of a top-level
  // field, takes each unwound document's fields instead of the document.
  void Link() {
    if (linked_) return;
    linked_ = true;
    auto* p = TakesFields() ? dynamic_cast<ProjectStage*>(next) : nullptr;
    if (p && p->TakesFields()) lift_ = p;
  }

  FieldPath path_;
  DocBuilder b_;
  bool linked_ = false;
  ProjectStage* lift_ = nullptr;
  internal::Fields fields_;
};

void ProjectStage::Link() {
  if (nextChecked_) return;
  nextChecked_ = true;
  auto* u = flat_ ? dynamic_cast<UnwindStage*>(next) : nullptr;
  if (u && u->TakesFields()) unwind_ = u;
  sink_ = dynamic_cast<SinkStage*>(next);
  toProject_ = dynamic_cast<ProjectStage*>(next) != nullptr;
}

bool ProjectStage::Push(const DocPtr& d) {
  Link();
  ctx_.arena.Reset();
  if (flat_) {
    internal::ApplyFlat(t_, *d, ctx_, fields_, plan_);
    if (ctx_.err) return Failed(ctx_.err);
    return PushOut();
  }
  DocPtr out = t_.Apply(*d, ctx_);
  if (ctx_.err) return Failed(ctx_.err);
  return next->Push(out);
}

bool ProjectStage::PushFields(const internal::Fields& f, int changed) {
  Link();
  const bool lifts = changed >= 0 ? fieldsPlan_.lifts : internal::PlanFields(t_, f, fieldsPlan_);
  if (!lifts) {  // the document is needed after all
    for (const auto& [k, v] : f) b_.Append(k, v);
    return Push(b_.Finish());
  }
  ctx_.arena.Reset();
  internal::ApplyFlatFields(t_, f, ctx_, fields_, fieldsPlan_, changed);
  if (ctx_.err) return Failed(ctx_.err);
  return PushOut();
}

bool ProjectStage::PushOut() {
  if (unwind_) return unwind_->PushFields(fields_);
  if (toProject_) {
    // A $project makes documents of its own and keeps none of these: they
    // are made in shared blocks too, each freed with the last of its block.
    vals_.clear();
    for (const auto& [k, v] : fields_) vals_.push_back(v);
    return next->Push(blocks_.Make(ShapeOfFields(false), vals_.data()));
  }
  if (!sink_) {
    for (const auto& [k, v] : fields_) b_.Append(k, v);
    return next->Push(b_.Finish());
  }
  // Documents kept to the end are made together in shared blocks, straight
  // from the values; those for $out without an _id get their new one here
  // rather than being made again.
  bool hasId = false;
  for (const auto& [k, v] : fields_) hasId = hasId || k == "_id";
  const bool giveId = !hasId && sink_->GivesIds();
  const toolkit::ObjectId oid =
      giveId && !sink_->IdsLater() ? toolkit::ObjectId::New() : toolkit::ObjectId();
  vals_.clear();
  if (giveId) vals_.push_back(ValueView{BType::ObjectId, oid.bytes.data()});
  for (const auto& [k, v] : fields_) vals_.push_back(v);
  DocPtr d = blocks_.Make(ShapeOfFields(giveId), vals_.data());
  return giveId ? sink_->PushMade(d) : next->Push(d);
}

const std::shared_ptr<const Shape>& ProjectStage::ShapeOfFields(bool withId) {
  const std::size_t n = fields_.size() + (withId ? 1 : 0);
  auto same = [&](const Shape& shape) {
    if (shape.size() != n) return false;
    if (withId && shape.key(0) != "_id") return false;
    const std::size_t skip = withId ? 1 : 0;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (shape.key(i + skip) != fields_[i].first) return false;
    }
    return true;
  };
  for (std::size_t k = 0; k < shapes_.size(); ++k) {
    const std::size_t i = (lastShape_ + k) % shapes_.size();
    if (same(*shapes_[i])) {
      lastShape_ = i;
      return shapes_[i];
    }
  }
  std::vector<std::string_view> keys;
  if (withId) keys.emplace_back("_id");
  for (const auto& [k, v] : fields_) keys.push_back(k);
  constexpr std::size_t kKept = 32;
  if (shapes_.size() < kKept) {
    lastShape_ = shapes_.size();
    shapes_.push_back(Shape::Intern(keys));
  } else {
    lastShape_ = (lastShape_ + 1) % kKept;
    shapes_[lastShape_] = Shape::Intern(keys);
  }
  return shapes_[lastShape_];
}

// ---------------------------------------------------------------- in parts

Outcome<StagePtr> CompileStage(const std::string& name, const Value& def);

// Stages that pass on what they make of each document alone, in input
// order, keeping nothing from one document to the next.
bool OneByOne(std::string_view name) {
  return name == "$match" || name == "$project" || name == "$unwind";
}

// Runs the stages after it (all OneByOne, up to the pipeline's sink) on
// several threads: documents are taken in batches, each batch cut into runs
// that the threads take in turn, each thread pushing its runs through a copy
// of the stages of its own. What the copies make is passed on to the sink
// run by run, in input order, so the sink gets the documents one thread
// would give it, in the same order (their new ids too, see
// SinkStage::Take). The first failure in input order is the answer, as one
// thread would meet it first.
class SplitStage final : public Stage {
 public:
  using Defs = std::vector<std::pair<std::string, const Value*>>;
  // first: the stages of defs, compiled (the copy that small batches and
  // this thread use); threads: the most to use; forOut: the sink marks the
  // documents given a new _id.
  SplitStage(Defs defs, std::vector<StagePtr> first, unsigned threads, bool forOut)
      : defs_(std::move(defs)), threads_(threads), forOut_(forOut) {
    copies_.push_back(MakeCopy(std::move(first)));
  }
  bool Push(const DocPtr& d) override {
    batch_.push_back(d);
    return batch_.size() < kBatch || Run();
  }
  void Finish() override {
    if (!batch_.empty() && !Run()) return;  // failed: the failure is the answer
    next->Finish();
  }
  // The first stage of the copies.
  const Stage* Head() const { return copies_[0]->stages.front().get(); }
  // The share of the grouping in parts before this stage in its pipeline
  // (not counted against the batches it feeds).
  void After(const ThreadShare* own) { own_ = own; }

 private:
  static constexpr std::size_t kBatch = 4096;  // documents taken before a run
  static constexpr std::size_t kRun = 64;      // documents per run

  struct Copy {
    std::vector<StagePtr> stages;
    std::vector<DocPtr> docs;
    std::vector<char> made;
    std::unique_ptr<SinkStage> sink;
    Error err;
  };
  struct Made {
    std::vector<DocPtr> docs;
    std::vector<char> made;
    Error err;
  };

  std::unique_ptr<Copy> MakeCopy(std::vector<StagePtr> stages) {
    auto c = std::make_unique<Copy>();
    c->stages = std::move(stages);
    c->sink = std::make_unique<SinkStage>(c->docs, forOut_ ? &c->made : nullptr, true);
    for (std::size_t i = 0; i < c->stages.size(); ++i) {
      c->stages[i]->err = &c->err;
      c->stages[i]->next = i + 1 < c->stages.size() ? c->stages[i + 1].get() : c->sink.get();
    }
    c->sink->err = &c->err;
    return c;
  }
  // Up to n copies (compiled the first time they are needed); how many.
  unsigned Copies(unsigned n) {
    while (copies_.size() < n) {
      std::vector<StagePtr> stages;
      for (const auto& [name, def] : defs_) {
        auto st = CompileStage(name, *def);
        if (st.err) return unsigned(copies_.size());  // compiled once already: not met
        stages.push_back(std::move(st.value));
      }
      copies_.push_back(MakeCopy(std::move(stages)));
    }
    return n;
  }

  // Pushes batch_[from, end) through copy c (its documents gathered in
  // c.docs); false when a stage failed (c.err).
  bool PushThrough(Copy& c, std::size_t from, std::size_t end) {
    Stage* head = c.stages.front().get();
    for (std::size_t i = from; i < end; ++i) {
      if (!head->Push(batch_[i])) break;
    }
    return !c.err;
  }

  // Pushes the batch through the copies and passes their documents on.
  bool Run() {
    const std::size_t n = batch_.size(), runs = (n + kRun - 1) / kRun;
    unsigned threads = unsigned(std::min<std::size_t>(threads_, runs));
    // The cores are shared with the groupings under way beside this one.
    if (threads > 1) threads = Copies(ThreadsBesideShares(threads, own_));
    if (threads < 2) {
      Copy& c = *copies_[0];
      const bool ok = PushThrough(c, 0, n);
      batch_.clear();
      if (!ok) return Failed(c.err);
      Sink().Take(c.docs, c.made);
      return true;
    }
    made_.resize(std::max(made_.size(), runs));
    std::atomic<std::size_t> nextRun{0};
    std::atomic<bool> failed{false};
    toolkit::RunPooledParts(threads, [&](unsigned w) {
      Copy& c = *copies_[w];
      // Runs are taken in input order: every run before a failed one is
      // taken, and done, before the failure stops the taking.
      while (!failed.load(std::memory_order_relaxed)) {
        const std::size_t r = nextRun.fetch_add(1, std::memory_order_relaxed);
        if (r >= runs) return;
        if (!PushThrough(c, r * kRun, std::min(n, (r + 1) * kRun))) {
          made_[r].err = c.err;
          failed.store(true, std::memory_order_relaxed);
          return;
        }
        made_[r].docs.swap(c.docs);
        made_[r].made.swap(c.made);
      }
    });
    batch_.clear();
    for (std::size_t r = 0; r < runs; ++r) {
      if (made_[r].err) return Failed(made_[r].err);
      Sink().Take(made_[r].docs, made_[r].made);
    }
    return true;
  }
  SinkStage& Sink() { return static_cast<SinkStage&>(*next); }

  Defs defs_;
  unsigned threads_;
  bool forOut_;
  const ThreadShare* own_ = nullptr;
  std::vector<std::unique_ptr<Copy>> copies_;
  std::vector<DocPtr> batch_;
  std::vector<Made> made_;  // per run of a batch
};

// ---------------------------------------------------------------- $group

class Accumulator {
 public:
  virtual ~Accumulator() = default;
  virtual void NewGroup() = 0;
  virtual void Process(std::size_t g, ValueView v) = 0;
  // Folds group og of o (an accumulator of the same kind that saw the input
  // after this one's) into group g, as if this one had seen that input too.
  virtual void Merge(std::size_t g, Accumulator& o, std::size_t og) = 0;
  // The result of group g (views stay valid until the next call).
  virtual ValueView Result(std::size_t g) = 0;
  // The most payload bytes a result can take (results of a number kind).
  virtual std::size_t MaxResultBytes() const { return SIZE_MAX; }
  // A cache hint: group g is likely to be processed soon.
  virtual void Prefetch(std::size_t g) const { (void)g; }
  // True when merges into different groups may run on several threads at
  // once (each group's state is its own).
  virtual bool MergesApart() const { return true; }
  // True when several accumulators may each fold groups of one o at once
  // (Merge only reads o, or takes from each of o's groups once).
  virtual bool MergesFromShared() const { return MergesApart(); }

  // Bytes of state added beyond a group's fixed share since the grouping
  // last took them (see GroupStage::Charge).
  std::size_t grown = 0;
};
using AccPtr = std::unique_ptr<Accumulator>;

class SumAcc final : public Accumulator {
 public:
  void NewGroup() override { s_.emplace_back(); }
  void Process(std::size_t g, ValueView v) override {
    State& s = s_[g];
    switch (v.type) {
      case BType::Int32: s.AddInt(v.Int32()); break;
      case BType::Int64:
        s.AddInt(v.Int64());
        if (s.kind < 1) s.kind = 1;
        break;
      case BType::Double:
        s.Add(v.Double());
        s.kind = 2;
        break;
      case BType::Decimal128:
        s.Add(v.NumberAsDouble());
        s.kind = 2;
        break;
      default: break;  // only numbers add
    }
  }
  void Merge(std::size_t g, Accumulator& o, std::size_t og) override {
    State& s = s_[g];
    const State& t = static_cast<SumAcc&>(o).s_[og];
    s.AddInt(t.Int());
    s.CompactExactSum::Merge(t);
    s.kind = std::max(s.kind, t.kind);
  }
  std::size_t MaxResultBytes() const override { return 8; }
  // A state may straddle two cache lines.
  void Prefetch(std::size_t g) const override {
    const auto* p = reinterpret_cast<const char*>(&s_[g]);
    __builtin_prefetch(p);
    __builtin_prefetch(p + sizeof(State) - 1);
  }
  ValueView Result(std::size_t g) override {
    const State& s = s_[g];
    const __int128 i = s.Int();
    if (s.kind == 0 && i >= INT32_MIN && i <= INT32_MAX) {
      out_ = OwnedValue::Int32(std::int32_t(i));
    } else if (s.kind <= 1 && i >= INT64_MIN && i <= INT64_MAX) {
      out_ = OwnedValue::Int64(std::int64_t(i));
    } else {
      out_ = OwnedValue::Double(double(i) + s.Value());
    }
    return out_.view();
  }

 private:
  // Small (40 bytes, against 80 with a full ExactSum and a 16-byte aligned
  // integer): a grouping with many groups keeps more of them in cache. The
  // exact sum of the other numbers is the base, whose tail padding the
  // fields below take.
  struct State : CompactExactSum {
    // The exact sum of the integers (a 128-bit number kept in bytes, so
    // that the state needs no 16-byte alignment).
    unsigned char i[16] = {};
    std::uint8_t kind = 0;  // widest kind seen: 0 int32, 1 int64, 2 double

    __int128 Int() const {
      __int128 v;
      std::memcpy(&v, i, sizeof v);
      return v;
    }
    void AddInt(__int128 x) {
      const __int128 v = Int() + x;
      std::memcpy(i, &v, sizeof v);
    }
  };
  static_assert(sizeof(State) <= 40);
  internal::GroupVec<State> s_;
  OwnedValue out_;
};

// $sum of a constant int32 (as {$sum: 1}): a count per group, the same
// result as SumAcc would give.
class CountAcc final : public Accumulator {
 public:
  explicit CountAcc(std::int32_t c) : c_(c) {}
  void NewGroup() override { n_.emplace_back(); }
  void Process(std::size_t g, ValueView) override { ++n_[g]; }
  void Merge(std::size_t g, Accumulator& o, std::size_t og) override {
    n_[g] += static_cast<CountAcc&>(o).n_[og];
  }
  std::size_t MaxResultBytes() const override { return 8; }
  void Prefetch(std::size_t g) const override { __builtin_prefetch(&n_[g]); }
  ValueView Result(std::size_t g) override {
    const __int128 sum = __int128(n_[g]) * c_;
    if (sum >= INT32_MIN && sum <= INT32_MAX) {
      out_ = OwnedValue::Int32(std::int32_t(sum));
    } else if (sum >= INT64_MIN && sum <= INT64_MAX) {
      out_ = OwnedValue::Int64(std::int64_t(sum));
    } else {
      out_ = OwnedValue::Double(double(sum));
    }
    return out_.view();
  }

 private:
  std::int32_t c_;
  internal::GroupVec<std::int64_t> n_;
  OwnedValue out_;
};

class AvgAcc final : public Accumulator {
 public:
  void NewGroup() override { s_.emplace_back(); }
  void Process(std::size_t g, ValueView v) override {
    if (!v.IsNumber()) return;
    State& s = s_[g];
    if (v.type == BType::Int32) s.i += v.Int32();
    else if (v.type == BType::Int64) s.i += v.Int64();
    else s.d.Add(v.NumberAsDouble());
    ++s.n;
  }
  void Merge(std::size_t g, Accumulator& o, std::size_t og) override {
    State& s = s_[g];
    const State& t = static_cast<AvgAcc&>(o).s_[og];
    s.i += t.i;
    s.d.Merge(t.d);
    s.n += t.n;
  }
  std::size_t MaxResultBytes() const override { return 8; }
  void Prefetch(std::size_t g) const override { __builtin_prefetch(&s_[g]); }
  ValueView Result(std::size_t g) override {
    const State& s = s_[g];
    if (s.n == 0) return NullOwned().view();
    const long double sum = (long double)s.i + (long double)s.d.Value();
    out_ = OwnedValue::Double(double(sum / (long double)s.n));
    return out_.view();
  }

 private:
  struct State {
    __int128 i = 0;
    ExactSum d;
    std::int64_t n = 0;
  };
  internal::GroupVec<State> s_;
  OwnedValue out_;
};

class MinMaxAcc final : public Accumulator {
 public:
  explicit MinMaxAcc(bool max) : max_(max) {}
  void NewGroup() override { v_.emplace_back(); }
  void Process(std::size_t g, ValueView v) override {
    if (v.nullish()) return;
    OwnedValue& cur = v_[g];
    if (cur.missing()) {
      cur = OwnedValue(v);
      return;
    }
    int c = CompareValues(v, cur.view());
    if (max_ ? c > 0 : c < 0) cur = OwnedValue(v);
  }
  void Merge(std::size_t g, Accumulator& o, std::size_t og) override {
    const OwnedValue& t = static_cast<MinMaxAcc&>(o).v_[og];
    if (!t.missing()) Process(g, t.view());
  }
  ValueView Result(std::size_t g) override {
    return v_[g].missing() ? NullOwned().view() : v_[g].view();
  }

 private:
  bool max_;
  internal::GroupVec<OwnedValue> v_;
};

class FirstLastAcc final : public Accumulator {
 public:
  explicit FirstLastAcc(bool last) : last_(last) {}
  void NewGroup() override {
    v_.emplace_back();
    set_.push_back(false);
  }
  void Process(std::size_t g, ValueView v) override {
    if (!last_ && set_[g]) return;
    set_[g] = true;
    v_[g] = OwnedValue(v);
  }
  void Merge(std::size_t g, Accumulator& o, std::size_t og) override {
    auto& t = static_cast<FirstLastAcc&>(o);
    if (!t.set_[og] || (!last_ && set_[g])) return;
    set_[g] = true;
    v_[g] = std::move(t.v_[og]);
  }
  ValueView Result(std::size_t g) override {
    return v_[g].missing() ? NullOwned().view() : v_[g].view();
  }

 private:
  bool last_;
  internal::GroupVec<OwnedValue> v_;
  internal::GroupVec<bool> set_;
};

class PushAcc final : public Accumulator {
 public:
  void NewGroup() override { b_.emplace_back(); }
  void Process(std::size_t g, ValueView v) override {
    if (v.missing()) return;
    b_[g].Push(v);
    grown += v.PayloadSize() + 16;  // the element
  }
  void Merge(std::size_t g, Accumulator& o, std::size_t og) override {
    const std::string arr = static_cast<PushAcc&>(o).b_[og].Finish();
    BsonIter it(ValueView{BType::Array, reinterpret_cast<const std::uint8_t*>(arr.data())});
    while (it.Next()) Process(g, it.value());
  }
  ValueView Result(std::size_t g) override {
    out_ = b_[g].Finish();
    return ValueView{BType::Array, reinterpret_cast<const std::uint8_t*>(out_.data())};
  }

 private:
  internal::GroupVec<internal::BsonBuilder> b_;
  std::string out_;
};

// A hash of v by the bytes AppendKey writes for it, so that values equal by
// ValuesEqual hash alike: texts (strings and symbols, which AppendKey writes
// alike) by their bytes and integers by AppendKey's form of them, made in
// place; other values through AppendKey into scratch.
std::uint64_t KeyHash(ValueView v, std::string& scratch) {
  static const char numberRank = char(TypeRank(BType::Int32));  // AppendKey's first byte for numbers
  if (v.missing()) return 0x6A09E667F3BCC908ull;
  if (v.type == BType::String || v.type == BType::Symbol) {
    const std::string_view t = v.Str();
    return internal::HashBytes(t.data(), t.size()) ^ 0xBB67AE8584CAA73Bull;
  }
  if (v.type == BType::Int32 || v.type == BType::Int64) {
    // AppendKey's bytes for an integer (rank, 'i', the value big-endian):
    // numbers of other kinds equal to it go through AppendKey.
    const std::uint64_t i = v.type == BType::Int32 ? std::uint64_t(std::int64_t(v.Int32()))
                                                   : std::uint64_t(v.Int64());
    char b[10] = {numberRank, 'i'};
    const std::uint64_t be = __builtin_bswap64(i);
    std::memcpy(b + 2, &be, 8);
    return internal::HashBytes(b, sizeof b);
  }
  scratch.clear();
  AppendKey(v, scratch);
  return internal::HashBytes(scratch.data(), scratch.size());
}

// $addToSet: each group's distinct values in the order first met. Values
// are kept once, in one store for all groups (entries of the next entry's
// place, the type code and the payload, chained per group), and one table
// over all groups, by group and value hash, finds a value met before by
// comparing values: no key is written per value, nothing is allocated per
// group. With countOnly (what reads the grouping takes only the set's size,
// see CountedSets), the result is the number of values, not the array.
// Counted sets may also be sharded (see Shard): their values then lie in
// several tables, each value in the one its hash picks, so that the sets of
// parts of the input merge table by table on as many threads.
class SetAcc final : public Accumulator {
 public:
  explicit SetAcc(bool countOnly) : countOnly_(countOnly) {}
  // Results become counts (before any group is made).
  void CountOnly() { countOnly_ = true; }
  bool Counts() const { return countOnly_; }
  // Every value given is a view into a document that outlives the grouping
  // or into a constant of the compiled stage (before any group is made): a
  // long value is then kept as its place, not copied.
  void ReferValues() { refer_ = true; }
  bool RefersValues() const { return refer_; }
  // The values given are those of the one field of a document {f: value}
  // that the set was of (before any group is made, count only): a missing
  // value stands for the empty document, a member of its own.
  void CountWrapped() { wrapped_ = true; }
  // Keeps the values in n tables, by their hash (count only, before any
  // group is made): no order of first meeting is kept, only counts.
  void Shard(unsigned n) {
    tables_.assign(std::max(1u, n), Table{});
    sharded_ = true;
  }
  bool Sharded() const { return sharded_; }
  bool MergesApart() const override { return false; }  // one table for all groups
  // Merge only reads o: partitions of a grouping may each take their groups
  // from the same part at once.
  bool MergesFromShared() const override { return !sharded_; }
  void NewGroup() override {
    g_.emplace_back();
    if (sharded_) {
      for (Table& t : tables_) t.counts.push_back(0);
    }
  }
  void Process(std::size_t g, ValueView v) override {
    if (!v.missing()) {
      Add(std::uint32_t(g), v);
    } else if (wrapped_) {
      AddEmpty(g_[g]);
    }
  }
  void Merge(std::size_t g, Accumulator& o, std::size_t og) override {
    const auto& t = static_cast<const SetAcc&>(o);
    if (t.sharded_) {
      for (const Table& ot : t.tables_) {
        for (const Slot& s : ot.slots) {
          if (s.at && s.group == og) Add(std::uint32_t(g), ValueAt(ot, s.at));
        }
      }
    } else {
      for (std::uint64_t at = t.g_[og].head; at; at = t.NextOf(at)) {
        Add(std::uint32_t(g), ValueAt(t.tables_[0], at));
      }
    }
    MergeEmpty(g, t, og);
  }
  // The empty document of group og of o, met in group g (sharded sets merge
  // the rest table by table, see MergeShard).
  void MergeEmpty(std::size_t g, const SetAcc& o, std::size_t og) {
    if (o.g_[og].empty) AddEmpty(g_[g]);
  }
  // Folds table b of o (sharded as this one, a part that saw input after
  // this one's) into table b here, o's group og going to groupOf[og]. Merges
  // of different tables may run on several threads at once; the groups must
  // all be made first.
  void MergeShard(unsigned b, const SetAcc& o, const std::vector<std::uint32_t>& groupOf,
                  std::string& scratch) {
    Table& t = tables_[b];
    const Table& ot = o.tables_[b];
    for (const Slot& s : ot.slots) {
      if (!s.at) continue;
      const std::uint32_t g = groupOf[s.group];
      const ValueView v = ValueAt(ot, s.at);
      const std::uint64_t kh = KeyHash(v, scratch);
      std::size_t size = 0;
      if (Insert(t, g, v, SlotHash(g, kh), size)) ++t.counts[g];
    }
  }
  ValueView Result(std::size_t g) override {
    const Group& gr = g_[g];
    if (countOnly_) {
      std::uint64_t n = gr.count;
      if (sharded_) {
        for (const Table& t : tables_) n += t.counts[g];
      }
      out_ = OwnedValue::Int32(std::int32_t(n));
      return out_.view();
    }
    internal::BsonBuilder b(std::move(arr_));
    for (std::uint64_t at = gr.head; at; at = NextOf(at)) b.Push(ValueAt(tables_[0], at));
    arr_ = b.Finish();
    return ValueView{BType::Array, reinterpret_cast<const std::uint8_t*>(arr_.data())};
  }
  std::size_t MaxResultBytes() const override { return countOnly_ ? 4 : SIZE_MAX; }

 private:
  struct Group {
    std::uint64_t head = 0, tail = 0;  // places of the first and last entries; 0: none
    std::uint64_t count = 0;           // sharded: the empty document only
    bool empty = false;                // wrapped: the empty document met
  };
  static void AddEmpty(Group& gr) {
    if (gr.empty) return;
    gr.empty = true;
    ++gr.count;
  }
  struct Slot {
    std::uint32_t tag = 0;    // the hash's high half
    std::uint32_t group = 0;
    std::uint64_t at = 0;     // the entry's place in its table's store; 0: free
  };
  struct Table {
    std::vector<Slot> slots;
    std::size_t used = 0;
    std::string store;
    std::vector<std::uint64_t> counts;  // sharded: per group, its values here
  };
  // An entry: its next place, the type code, whether the payload follows
  // (0) or its address (1), then that.
  static constexpr std::size_t kHead = 10;
  // Payloads longer than this are referred to where values may be.
  static constexpr std::size_t kReferFrom = sizeof(const std::uint8_t*);

  std::uint64_t NextOf(std::uint64_t at) const {
    std::uint64_t n;
    std::memcpy(&n, tables_[0].store.data() + at, 8);
    return n;
  }
  static ValueView ValueAt(const Table& t, std::uint64_t at) {
    const BType type = BType(std::uint8_t(t.store[at + 8]));
    const char* payload = t.store.data() + at + kHead;
    if (t.store[at + 9]) {
      const std::uint8_t* p;
      std::memcpy(&p, payload, sizeof p);
      return ValueView{type, p};
    }
    return ValueView{type, reinterpret_cast<const std::uint8_t*>(payload)};
  }

  // The slot hash of a value of key hash kh in group g.
  static std::uint64_t SlotHash(std::uint32_t g, std::uint64_t kh) {
    std::uint64_t h = kh ^ (std::uint64_t(g) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ (h >> 32);
  }
  // The table of a value of key hash kh: by the value alone, so that a
  // value lies in the same table in every part, whatever its group.
  std::size_t TableOf(std::uint64_t kh) const {
    if (tables_.size() == 1) return 0;
    const std::uint64_t m = (kh ^ (kh >> 29)) * 0xBF58476D1CE4E5B9ull;
    return std::size_t(((m >> 32) * tables_.size()) >> 32);
  }
  void Add(std::uint32_t g, ValueView v) {
    const std::uint64_t kh = KeyHash(v, scratch_);
    Table& t = tables_[TableOf(kh)];
    std::size_t size = 0;
    const std::uint64_t at = Insert(t, g, v, SlotHash(g, kh), size);
    if (!at) return;
    // The entry and its share of the table.
    grown += size + kHead + 2 * sizeof(Slot);
    if (sharded_) {
      ++t.counts[g];
      return;
    }
    Group& gr = g_[g];
    if (gr.tail) {
      std::memcpy(t.store.data() + gr.tail, &at, 8);
    } else {
      gr.head = at;
    }
    gr.tail = at;
    ++gr.count;
  }
  // Puts v (of slot hash h) in group g of table t unless it is there: its
  // place, with the bytes its payload took in size; 0 when met before.
  std::uint64_t Insert(Table& t, std::uint32_t g, ValueView v, std::uint64_t h, std::size_t& size) {
    const auto tag = std::uint32_t(h >> 32);
    if ((t.used + 1) * 4 > t.slots.size() * 3) Grow(t);
    const std::size_t mask = t.slots.size() - 1;
    std::size_t i = h & mask;
    for (; t.slots[i].at; i = (i + 1) & mask) {
      const Slot& s = t.slots[i];
      if (s.tag == tag && s.group == g && ValuesEqual(ValueAt(t, s.at), v)) return 0;  // met before
    }
    if (t.store.empty()) t.store.push_back('\0');  // place 0 stands for none
    const std::uint64_t at = t.store.size();
    size = v.PayloadSize();
    t.store.append(8, '\0');
    t.store.push_back(char(v.type));
    if (refer_ && size > kReferFrom) {
      t.store.push_back('\1');
      t.store.append(reinterpret_cast<const char*>(&v.p), sizeof v.p);
      size = sizeof v.p;
    } else {
      t.store.push_back('\0');
      t.store.append(reinterpret_cast<const char*>(v.p), size);
    }
    t.slots[i] = Slot{tag, g, at};
    ++t.used;
    return at;
  }
  // Twice the slots (hashes are not kept: each entry's is made again).
  void Grow(Table& t) {
    std::vector<Slot> old = std::move(t.slots);
    t.slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = t.slots.size() - 1;
    std::string scratch;
    for (const Slot& s : old) {
      if (!s.at) continue;
      std::size_t i = SlotHash(s.group, KeyHash(ValueAt(t, s.at), scratch)) & mask;
      while (t.slots[i].at) i = (i + 1) & mask;
      t.slots[i] = s;
    }
  }

  bool countOnly_;
  bool refer_ = false;
  bool wrapped_ = false;
  bool sharded_ = false;
  internal::GroupVec<Group> g_;
  std::vector<Table> tables_ = std::vector<Table>(1);
  std::string scratch_;
  std::string arr_;
  OwnedValue out_;
};

// Per type code: values of that type (binaries of the generic subtype)
// come back as they are through a map; documents and arrays are not looked
// into (false).
const std::array<bool, 256> kScalarReadsBack = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 1; c < 256; ++c) {
    t[c] = c != unsigned(BType::Document) && c != unsigned(BType::Array) &&
           toolkit::BsonScalarRoundTrips(std::uint8_t(c), 0);
  }
  return t;
}();

// True when v is a value other than a document or an array that comes back
// as it is when read into a map and written as BSON again.
inline bool ScalarReadsBack(ValueView v) {
  if (v.type == BType::Binary) return toolkit::BsonScalarRoundTrips(0x05, v.BinarySubtype());
  return kScalarReadsBack[std::uint8_t(v.type)];
}

// True for the kinds of value whose key bytes (AppendKey) are the same only
// for equal values: texts, numbers other than decimals, booleans, null,
// ObjectIds and dates.
inline bool PlainKey(BType t) {
  switch (t) {
    case BType::String:
    case BType::Int32:
    case BType::Int64:
    case BType::Double:
    case BType::Bool:
    case BType::Null:
    case BType::ObjectId:
    case BType::Date: return true;
    default: return false;
  }
}

struct AccSpec {
  std::string name;
  ExprPtr arg;
  AccPtr acc;
  // The argument's value is a view into the document or a constant: a
  // top-level field path, or $ifNull of one and a constant.
  bool viewsDocument = false;
};

// Groups live in records written once into large blocks: a group's key
// bytes are hashed but not kept (a record is matched by comparing values).
// With a document _id and accumulators of numbers only, a record is already
// the block of the group's output document, with room for the results: the
// output documents are made over the records without copying them. Else a
// record holds the _id (type code and payload) and the output is copied.
// A compound _id of top-level fields over documents that outlive the
// grouping may also keep, in front of a record, a word per part of the last
// document matched (see KeepParts; kept while documents find their groups
// often enough): the next document alike matches on those words without
// reading the record.
class GroupStage final : public Stage {
 public:
  GroupStage(ExprPtr id, std::vector<AccSpec> accs) : id_(std::move(id)), accs_(std::move(accs)) {
    idFields_ = id_->AsObject();
    if (idFields_) {
      for (const auto& [k, e] : *idFields_) idPaths_.push_back(TopLevelPath(*e));
    }
    std::vector<std::string> keys{"_id"};
    for (const auto& a : accs_) {
      argPaths_.push_back(TopLevelPath(*a.arg));
      ValueView c;
      if (a.arg->IsConstant()) c = a.arg->Eval(ctx_);
      argConsts_.push_back(c);
      keys.push_back(a.name);
    }
    PlanRoom();
    shape_ = Shape::Intern(keys);
    records_ = std::make_shared<internal::ByteBlocks>();
    // The output documents read back as themselves while their keys and
    // their _id's names are all different (told here) and every value is a
    // plain one that comes back as it is (the _id's parts are told as groups
    // are made, the results as documents are made).
    for (std::size_t i = 0; i < shape_->size(); ++i) {
      idsReadBack_ = idsReadBack_ && shape_->Slot(shape_->key(i)) == int(i);
    }
    if (idFields_) {
      for (std::size_t i = 0; i < idFields_->size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          idsReadBack_ = idsReadBack_ && (*idFields_)[i].first != (*idFields_)[j].first;
        }
      }
    }
  }

  // Counts the sets of the $addToSet fields named instead of building them
  // (see CountedSets); called once compiled, before any document is pushed.
  // A set of documents of one top-level field ({k: "$f"}) is counted over
  // the field's values: two such documents are equal when both lack the
  // field or their values are, so the count is that of the values and, when
  // some document lacks the field, one more; no document is made per input.
  void CountSetsOnly(const std::vector<std::string>& names) {
    for (std::size_t i = 0; i < accs_.size(); ++i) {
      auto& a = accs_[i];
      if (std::find(names.begin(), names.end(), a.name) == names.end()) continue;
      auto* set = dynamic_cast<SetAcc*>(a.acc.get());
      if (!set) continue;
      set->CountOnly();
      const auto* fields = a.arg->AsObject();
      if (fields && fields->size() == 1 && !argPaths_[i]) {
        if (const FieldPath* p = TopLevelPath(*fields->front().second)) {
          argPaths_[i] = p;
          set->CountWrapped();
        }
      }
    }
    PlanRoom();
  }

  // Called once compiled when every document pushed outlives the grouping
  // (documents straight from the source): then a plain compound _id of
  // top-level fields over path or constant arguments is grouped a few
  // documents at a time, so that their lookups wait for memory side by side.
  // Such an _id is also keyed by the pool numbers of its texts (see
  // ReadWords); pool: the snapshot every stage of the grouping keys by.
  void InputOutlivesPush(const internal::PoolNumbers& pool) {
    batched_ = idFields_ != nullptr;
    for (const FieldPath* p : idPaths_) batched_ = batched_ && p;
    pathKeys_ = batched_;
    numbered_ = pathKeys_ && !idPaths_.empty() && index_.size() == 0;
    if (numbered_) {
      internal::GroupingsByPoolNumber().fetch_add(1, std::memory_order_relaxed);
      pool_ = pool;
      wordBytes_ = (4 * (idPaths_.size() + 1) + 7) / 8 * 8;
      words_.resize(idPaths_.size() + 1);
      batchWords_.resize(kBatch * (idPaths_.size() + 1));
      made_.resize(idPaths_.size());
    }
    for (std::size_t i = 0; i < accs_.size(); ++i) {
      batched_ = batched_ && (argPaths_[i] || !argConsts_[i].missing());
    }
    if (batched_) batchParts_.resize(kBatch * idPaths_.size());
    for (std::size_t i = 0; i < accs_.size(); ++i) {
      auto* set = dynamic_cast<SetAcc*>(accs_[i].acc.get());
      if (set && (accs_[i].viewsDocument || argPaths_[i])) set->ReferValues();
    }
    // The parts of a compound _id of top-level fields are views into the
    // documents (or the text pool), which now outlive the grouping: groups
    // may keep the last matching document's parts in front of their record.
    bool paths = idFields_ != nullptr && !numbered_;
    for (const FieldPath* p : idPaths_) paths = paths && p;
    if (paths && !idPaths_.empty() && index_.size() == 0) {
      wordsAt_ = (idPaths_.size() + 7) / 8 * 8;
      cacheBytes_ = wordsAt_ + 8 * idPaths_.size();
    }
  }

  bool Push(const DocPtr& d) override {
    key_.clear();
    if (batched_) {
      // The key's hash now and a hint for its slot; the lookup at Flush.
      const std::size_t np = idPaths_.size();
      ValueView* parts = batchParts_.data() + nBatch_ * np;
      std::uint64_t h;
      if (numbered_) {
        std::uint32_t* w = batchWords_.data() + nBatch_ * (np + 1);
        ReadWords(*d, w, parts);
        h = WordsHash(w, parts);
      } else {
        for (std::size_t i = 0; i < np; ++i) parts[i] = idPaths_[i]->Head(*d);
        h = PartsHash(parts, np);
      }
      const std::uint64_t place = place_++;
      if (routes_ && (routing_ || Widens(place))) {
        return Route(d.get(), h, place, numbered_ ? batchWords_.data() + nBatch_ * (np + 1) : nullptr);
      }
      return Take(d.get(), h, place);
    }
    ctx_.arena.Reset();
    ctx_.doc = d.get();
    ValueView idValue;
    if (idFields_) {
      parts_.clear();
      for (std::size_t i = 0; i < idPaths_.size(); ++i) {
        // Plain top-level paths (the usual compound _id) skip the expression.
        ValueView v = idPaths_[i] ? idPaths_[i]->Head(*d) : (*idFields_)[i].second->Eval(ctx_);
        parts_.push_back(v);
      }
    } else {
      idValue = id_->Eval(ctx_);
      AppendKey(idValue, key_);
    }
    if (ctx_.err) return Failed(ctx_.err);
    if (numbered_) {
      ReadWords(*d, words_.data(), parts_.data());
      const std::uint64_t h = WordsHash(words_.data(), parts_.data());
      const std::uint64_t place = place_++;
      if (routes_ && (routing_ || Widens(place))) return Route(d.get(), h, place, words_.data());
      return Group(*d, parts_.data(), ValueView{}, h, place, words_.data());
    }
    const std::uint64_t h = idFields_ ? PartsHash(parts_.data(), parts_.size())
                                      : internal::HashBytes(key_.data(), key_.size());
    const std::uint64_t place = place_++;
    if (routes_ && (routing_ || Widens(place))) return Route(d.get(), h, place);
    return Group(*d, parts_.data(), idValue, h, place);
  }

  // Groups the documents taken but not grouped yet: first hints for the
  // slots' likely groups (their records and states), then each in order.
  bool Flush() {
    const std::size_t n = nBatch_, np = idPaths_.size();
    nBatch_ = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint8_t* rec = nullptr;
      const std::uint32_t g = index_.Peek(batch_[k].h, rec);
      if (g == internal::GroupIndex::kNone) continue;
      if (numbered_) {
        // The words in front of the record decide, mostly.
        __builtin_prefetch(rec - wordBytes_);
        __builtin_prefetch(rec - 1);
      } else if (Kept(g)) {
        // The parts kept in front of the record decide, mostly.
        const std::uint8_t* c = rec - cacheBytes_;
        for (std::size_t at = 0; at < cacheBytes_; at += 64) __builtin_prefetch(c + at);
        __builtin_prefetch(c + cacheBytes_ - 1);
      } else {
        __builtin_prefetch(rec);
        __builtin_prefetch(rec + 64);
        __builtin_prefetch(rec + 128);
      }
      for (const auto& a : accs_) a.acc->Prefetch(g);
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!Group(*batch_[k].doc, batchParts_.data() + k * np, ValueView{}, batch_[k].h,
                 batch_[k].place, numbered_ ? batchWords_.data() + k * (np + 1) : nullptr)) {
        return false;
      }
    }
    return true;
  }

  // Grouping by partitions of the key space (see GroupInParts). A stage
  // over a part of the input, told where its documents start in the input
  // (places count documents pushed, in input order), groups them here until
  // they turn out to make a new group for most of them; from then on each
  // goes, with its key's hash and its place, to the partition its hash picks
  // (routes, one list per partition), to be grouped there by PushRouted.
  // Called once compiled, after InputOutlivesPush, before any push; false
  // (nothing changed) when the grouping cannot be routed.
  // expected: about how many documents the part holds.
  // words: per partition, the words of each document sent there (see
  // ReadWords), when the grouping is keyed by them.
  bool RouteWide(std::vector<std::vector<internal::Routed>>* routes,
                 std::vector<std::vector<std::uint32_t>>* words, std::uint64_t base,
                 std::size_t expected) {
    if (!pathKeys_ || !MergesFromShared() || routes->empty()) return false;
    routes_ = routes;
    routeWords_ = numbered_ ? words : nullptr;
    mergesApart_ = MergesApart();
    expected_ = expected;
    TrackPlaces(base);
    return true;
  }
  // Whether documents went to the routes.
  bool Routing() const { return routing_; }
  // Whether the accumulators' arguments are read through expressions, which
  // may fail (see GroupInParts).
  bool ComputesArguments() const { return !batched_; }
  // Keeps, per group made from now on, the place of its first document
  // (places counted from base).
  void TrackPlaces(std::uint64_t base) {
    track_ = true;
    place_ = base;
    placeBase_ = base;
  }
  // The place of group g's first document (see TrackPlaces).
  std::uint64_t FirstPlace(std::uint32_t g) const { return places_[g]; }
  // Groups a document routed here by a stage of the same grouping, with its
  // words (see ReadWords) when the grouping is keyed by them.
  bool PushRouted(const internal::Routed& r, const std::uint32_t* words = nullptr) {
    const std::size_t np = idPaths_.size();
    if (!batched_) {
      // Arguments read through expressions: grouped at once.
      ctx_.arena.Reset();
      ctx_.doc = r.doc;
      parts_.clear();
      for (std::size_t i = 0; i < np; ++i) parts_.push_back(idPaths_[i]->Head(*r.doc));
      return Group(*r.doc, parts_.data(), ValueView{}, r.h, r.place, words);
    }
    ValueView* parts = batchParts_.data() + nBatch_ * np;
    if (words) {
      // The document is read only when its words do not stand for its values.
      std::memcpy(batchWords_.data() + nBatch_ * (np + 1), words, 4 * (np + 1));
      if (words[np] != 0) {
        for (std::size_t i = 0; i < np; ++i) parts[i] = idPaths_[i]->Head(*r.doc);
      }
    } else {
      for (std::size_t i = 0; i < np; ++i) parts[i] = idPaths_[i]->Head(*r.doc);
    }
    return Take(r.doc, r.h, r.place);
  }
  // Whether the groups are keyed by words (see ReadWords), and how many a
  // document has.
  bool Numbered() const { return numbered_; }
  std::size_t WordsPerDocument() const { return idPaths_.size() + 1; }
  // Whether grouping a routed document reads it (see PushRouted).
  bool ReadsRouted() const {
    if (!numbered_) return true;
    for (const FieldPath* a : argPaths_) {
      if (a) return true;
    }
    return !batched_;
  }
  // Folds the groups of o (a stage of the same grouping that saw input
  // after everything this one saw) whose hashes fall in partition r of n
  // into this one, each with the place of its first document; groups new
  // here keep their records where o wrote them (see GroupPartitions).
  bool MergePartition(GroupStage& o, unsigned r, unsigned n) {
    if (nBatch_ && !Flush()) return false;  // the documents routed before come first
    const internal::GroupIndex& ix = o.index_;
    for (std::uint32_t og = 0; og < ix.size(); ++og) {
      if (internal::PartitionOf(ix.HashOf(og), n) != r) continue;
      const std::size_t before = index_.size();
      const std::uint32_t g = FoldGroup(o, og);
      if (g == internal::GroupIndex::kNone) return false;
      if (index_.size() > before) {
        pending_ += NewGroupBytes(nullptr, o.IdOf(ix.Record(og), foldScratch_[0]));
      }
      for (std::size_t i = 0; i < accs_.size(); ++i) accs_[i].acc->Merge(g, *o.accs_[i].acc, og);
    }
    idsReadBack_ = idsReadBack_ && o.idsReadBack_;
    idsPlain_ = idsPlain_ && o.idsPlain_;
    return true;
  }
  // Made to group one partition (before any push): no parts are kept in
  // front of the records (its documents find their groups faster without),
  // and the records are written in plain pages (waiting for huge ones was
  // found to cost more than they save). Both measured on the wide grouping.
  void GroupsOnePartition() {
    cacheBytes_ = 0;
    records_->PlainPages();
  }
  // Lets go of the groups (their index and places) once folded into other
  // stages of the grouping (see MergePartition), which pass them on instead
  // (over the records written here: see AdoptRecords).
  void DropGroups() {
    index_.Clear(false);
    places_.Clear(false);
  }
  // Takes o's records over (they stay where they are; o keeps none).
  void AdoptRecords(GroupStage& o) {
    if (&o == this || !o.records_) return;
    records_->Adopt(*o.records_);
    o.records_.reset();
    blockBytes_ += o.blockBytes_;
    blocksMade_ += o.blocksMade_;
    idsReadBack_ = idsReadBack_ && o.idsReadBack_;
    idsPlain_ = idsPlain_ && o.idsPlain_;
  }

  // A group over one part of the input, to be merged by MergeFrom (every
  // group keeps what merging needs: nothing to do).
  // Folds the groups of o, which saw the input after everything this one
  // saw, into this one: groups keep the order of their first document.
  // With groupOf, the sets sharded (see ShardSets) are left to MergeShards
  // and groupOf receives, per group of o, the group it went to.
  bool MergeFrom(GroupStage& o, std::vector<std::uint32_t>* groupOf = nullptr) {
    bool ok = true;
    if (groupOf) groupOf->assign(o.index_.size(), 0);
    for (std::uint32_t og = 0; og < o.index_.size(); ++og) {
      const std::uint32_t g = FoldGroup(o, og);
      if (g == internal::GroupIndex::kNone) {
        ok = false;
        break;
      }
      if (groupOf) (*groupOf)[og] = g;
      for (std::size_t i = 0; i < accs_.size(); ++i) {
        if (groupOf && shardedSet_[i]) {
          auto& set = static_cast<SetAcc&>(*accs_[i].acc);
          set.MergeEmpty(g, static_cast<const SetAcc&>(*o.accs_[i].acc), og);
          continue;
        }
        accs_[i].acc->Merge(g, *o.accs_[i].acc, og);
      }
    }
    records_->Adopt(*o.records_);  // the records taken over live on in o's blocks
    blockBytes_ += o.blockBytes_;
    blocksMade_ += o.blocksMade_;
    idsReadBack_ = idsReadBack_ && o.idsReadBack_;
    idsPlain_ = idsPlain_ && o.idsPlain_;
    return ok;
  }

  // Shards the counted sets of a grouping of one group (a constant _id)
  // into n tables each (called once compiled, before any document is
  // pushed): the parts' sets then merge table by table on n threads (see
  // MergeShards) rather than all on one. True when there is such a set.
  bool ShardSets(unsigned n) {
    shardedSet_.assign(accs_.size(), false);
    if (idFields_ || !id_->IsConstant()) return false;
    bool any = false;
    for (std::size_t i = 0; i < accs_.size(); ++i) {
      auto* set = dynamic_cast<SetAcc*>(accs_[i].acc.get());
      if (!set || !set->Counts()) continue;
      set->Shard(n);
      shardedSet_[i] = true;
      any = true;
    }
    return any;
  }
  // Folds table b of the sharded sets of o (a part merged by MergeFrom with
  // groupOf) into this one's.
  void MergeShards(unsigned b, GroupStage& o, const std::vector<std::uint32_t>& groupOf,
                   std::string& scratch) {
    for (std::size_t i = 0; i < accs_.size(); ++i) {
      if (!shardedSet_[i]) continue;
      static_cast<SetAcc&>(*accs_[i].acc)
          .MergeShard(b, static_cast<const SetAcc&>(*o.accs_[i].acc), groupOf, scratch);
    }
  }

  // True when the stages of partitions (see RouteWide) may fold the groups
  // of one part at once, each taking those of its own partition.
  bool MergesFromShared() const {
    for (const auto& a : accs_) {
      if (!a.acc->MergesFromShared()) return false;
    }
    return true;
  }
  // True when the groups of parts of the input may be merged by MergeGroup
  // on several threads at once (each thread merging other groups).
  bool MergesApart() const {
    for (const auto& a : accs_) {
      if (!a.acc->MergesApart()) return false;
    }
    return true;
  }
  const internal::GroupIndex& Index() const { return index_; }
  // True when the _ids of the groups passed on are known to differ as keys
  // (AppendKey's bytes), so that no two of them can be taken for one.
  bool IdsDifferAsKeys() const { return idsPlain_; }
  // A cache hint: group g's record and states are read soon.
  void PrefetchGroup(std::uint32_t g) const {
    const std::uint8_t* rec = index_.Record(g);
    __builtin_prefetch(rec);
    __builtin_prefetch(rec + 64);
    for (const auto& a : accs_) a.acc->Prefetch(g);
  }
  // True when record a (of this stage) and record b (of o, a stage of the
  // same grouping) hold equal _ids; scratch: room for two values made.
  bool SameRecords(const std::uint8_t* a, const GroupStage& o, const std::uint8_t* b,
                   std::string (&scratch)[2]) const {
    if (numbered_ && o.numbered_) {
      // Equal words are equal values unless some part is not numbered.
      const std::size_t np = idPaths_.size();
      if (std::memcmp(a - wordBytes_, b - o.wordBytes_, 4 * np) != 0) return false;
      std::uint32_t flag;
      std::memcpy(&flag, a - wordBytes_ + 4 * np, 4);
      if (!(flag & kSomeUnnumbered)) return true;
    }
    if (!compact_) return ValuesEqual(IdOf(a, scratch[0]), o.IdOf(b, scratch[1]));
    const std::uint8_t* at = a + 1;
    const std::uint8_t* bt = b + 1;
    for (std::size_t i = 0; i < idFields_->size(); ++i) {
      ValueView va, vb;
      const bool ha = NextPart(at, scratch[0], va), hb = NextPart(bt, scratch[1], vb);
      if (ha != hb || (ha && !ValuesEqual(va, vb))) return false;
    }
    return true;
  }
  // Folds group og of o (a part that saw input after this one) into group g.
  void MergeGroup(std::uint32_t g, GroupStage& o, std::uint32_t og) {
    for (std::size_t i = 0; i < accs_.size(); ++i) accs_[i].acc->Merge(g, *o.accs_[i].acc, og);
  }
  // Passes on, at Finish, the groups of parts merged by MergeGroup instead
  // of this one's own: each (part, group) of order, in that order. The parts
  // must live until Finish returns; their records are taken over here.
  void TakeMerged(std::vector<std::pair<GroupStage*, std::uint32_t>> order) {
    for (const auto& [st, g] : order) {
      AdoptRecords(*st);
      idsReadBack_ = idsReadBack_ && st->idsReadBack_;
      idsPlain_ = idsPlain_ && st->idsPlain_;
    }
    merged_ = std::move(order);
    isMerged_ = true;
  }

  void Finish() override {
    if (readLater_) {  // the documents are made as they are read
      StartReading();
      return;
    }
    if (nBatch_ && !Flush()) return;  // failed: the failure is the answer
    // Documents in shared blocks stay as long as any of them: only when the
    // stages after keep all of them, or make new ones of them.
    BeginOutput(AllKept(), false);
    if (!PassOnInLanes()) {
      for (std::size_t k = 0; k < out_.groups; ++k) {
        if (!next->Push(MakeOutput(k))) break;
      }
    }
    EndOutput();
    next->Finish();
  }

  // Instead of Finish, for a grouping that ends the pipeline and whose
  // documents are made as they are read (MakeOutput, in order, then
  // EndOutput): each record's block is let go once the documents made of
  // it are. False when grouping the last documents failed.
  bool StartReading() {
    if (nBatch_ && !Flush()) return false;
    BeginOutput(true, true);
    return true;
  }
  // The documents passed on.
  std::size_t Outputs() const { return out_.groups; }
  // Finish then starts the reading (StartReading) instead of passing the
  // documents on.
  void ReadLater() { readLater_ = true; }
  // True when some results are read from the documents grouped (a set's
  // long values kept as their places), which must then outlive the reading.
  bool ReadsInput() const {
    for (const auto& a : accs_) {
      const auto* set = dynamic_cast<const SetAcc*>(a.acc.get());
      if (set && set->RefersValues()) return true;
    }
    return false;
  }

  // What making an output document works in: one per thread making them.
  struct MakeRoom {
    std::vector<ValueView> vals;
    std::vector<std::uint8_t> types;
    std::vector<std::uint32_t> sizes;
    std::string idScratch;  // the _id of a compact record, made
    DocBuilder single;
    void Size(std::size_t n) {
      vals.resize(n);
      types.resize(n);
      sizes.resize(n);
    }
  };
  // The lane of the stage whose groups' documents are made (see Output).
  std::size_t LaneOf(const GroupStage* st, std::size_t last) const {
    if (out_.laneStages[last] == st) return last;
    return std::size_t(std::find(out_.laneStages.begin(), out_.laneStages.end(), st) -
                       out_.laneStages.begin());
  }

  // The output document of the k-th group passed on (k from 0 up, each once).
  DocPtr MakeOutput(std::size_t k) {
    GroupStage& st = isMerged_ ? *merged_[k].first : *this;
    out_.lane = LaneOf(&st, out_.lane);
    return MakeOutputIn(k, out_.lane, out_.room);
  }

  // Passes on the documents of groups merged from several stages (parts or
  // partitions), made on several threads (see MakeInLanes), a window of
  // them at a time, in order; false (nothing done) when they are made on
  // this thread alone.
  bool PassOnInLanes() {
    if (!MakesInLanes()) return false;
    std::vector<DocPtr> docs(kLaneWindow);
    for (std::size_t from = 0; from < out_.groups; from += kLaneWindow) {
      const std::size_t to = std::min(out_.groups, from + kLaneWindow);
      MakeInLanes(from, to, docs.data());
      for (std::size_t k = from; k < to; ++k) {
        if (!next->Push(docs[k - from])) return true;  // failed: the failure is the answer
        docs[k - from].reset();
      }
    }
    return true;
  }
  // True when the documents of groups merged from several stages are made
  // on several threads (MakeInLanes).
  bool MakesInLanes() const { return isMerged_ && out_.laneStages.size() >= 3 && out_.groups >= 2 * kLaneWindow; }
  // Makes the documents of groups [from, to) (each once, in any order of
  // windows but each window whole) into docs[0, to - from), on several
  // threads, a lane each: the states and blocks of each stage are touched
  // by its own thread only; the blocks shared by stages (the records a
  // partition keeps where a part wrote them) are counted down atomically.
  void MakeInLanes(std::size_t from, std::size_t to, DocPtr* docs) {
    const std::size_t lanes = out_.laneStages.size();
    if (out_.laneRooms.size() != lanes) {
      out_.laneRooms.resize(lanes);
      for (MakeRoom& r : out_.laneRooms) r.Size(shape_->size());
      out_.mine.resize(lanes);
    }
    for (auto& m : out_.mine) m.clear();
    std::size_t lane = out_.lane;
    for (std::size_t k = from; k < to; ++k) {
      lane = LaneOf(merged_[k].first, lane);
      out_.mine[lane].push_back(k);
    }
    out_.lane = lane;
    internal::WindowsMadeInLanes().fetch_add(1, std::memory_order_relaxed);
    toolkit::RunPooledParts(unsigned(lanes), [&](unsigned l) {
      for (const std::size_t k : out_.mine[l]) docs[k - from] = MakeOutputIn(k, l, out_.laneRooms[l]);
    });
  }
  static constexpr std::size_t kLaneWindow = 8192;

  // MakeOutput's body, group k's stage being that of lane.
  DocPtr MakeOutputIn(std::size_t k, std::size_t lane, MakeRoom& room) {
    const std::size_t n = shape_->size();
    GroupStage& st = isMerged_ ? *merged_[k].first : *this;
    const std::uint32_t g = isMerged_ ? merged_[k].second : std::uint32_t(k);
    const std::uint8_t* rec = out_.recs.empty() ? st.index_.Record(g) : out_.recs[k];
    DocBlocks& blocks = out_.lanes[lane];
    const internal::ByteBlocks::Shared* owner = out_.laneOwners[lane];
    if (!out_.copyOut && (!owner || rec < owner->at || rec >= owner->at + owner->bytes)) {
      owner = internal::ByteBlocks::OwnerOf(out_.owners, rec);
      out_.laneOwners[lane] = owner;
      if (owner) blocks.Keep(owner->owner);
    }
    std::vector<ValueView>& vals = room.vals;
    vals[0] = IdOf(rec, room.idScratch);
    bool whole = true, readsBack = idsReadBack_;
    for (std::size_t i = 0; i < accs_.size(); ++i) {
      vals[i + 1] = st.accs_[i].acc->Result(g);
      whole = whole && !vals[i + 1].missing();
      readsBack = readsBack && ScalarReadsBack(vals[i + 1]);
    }
    DocPtr d;
    if (!whole || !out_.shared) {  // on its own (a result left out: fewer keys)
      for (std::size_t i = 0; i < n; ++i) room.single.Append(shape_->key(i), vals[i]);
      d = room.single.Finish();
    } else if (inPlace_ && !out_.copyOut && owner) {
      // The record's block: width, offsets, types, the _id, the results.
      std::uint8_t* block = const_cast<std::uint8_t*>(rec) + 1;
      const std::size_t width = rec[0];
      std::size_t at = (width + 1) * n, payload = 0;
      for (std::size_t i = 0; i < n; ++i) {
        room.types[i] = std::uint8_t(vals[i].type);
        room.sizes[i] = std::uint32_t(vals[i].PayloadSize());
        if (i > 0) std::memcpy(block + at, vals[i].p, room.sizes[i]);
        at += room.sizes[i];
        payload += room.sizes[i];
      }
      if (DocBlocks::OffsetWidth(n, payload) == width) {
        DocBlocks::WriteHead(block, n, width, room.types.data(), room.sizes.data());
        d = blocks.Place(shape_, block, std::uint32_t(at), std::uint32_t(payload), readsBack);
      } else {  // results smaller than their room changed the layout
        d = blocks.Make(shape_, vals.data(), readsBack);
      }
    } else {
      d = blocks.Make(shape_, vals.data(), readsBack);
    }
    if (owner && !out_.left.empty()) {
      // The last document of its block made: the block is the documents'.
      const std::size_t b = std::size_t(owner - out_.owners.data());
      if (out_.left[b].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        // The lane's document block lets go of it once its documents do.
        out_.owners[b].owner.reset();
        blocks = DocBlocks();
        out_.laneOwners[lane] = nullptr;
      }
    }
    return d;
  }

  // After the last MakeOutput: what was kept for making the documents goes.
  void EndOutput() {
    if (out_.copyOut) records_.reset();
    out_ = Output{};
  }

 private:
  // Whether records are the output documents' blocks (a compound _id and
  // results of bounded size), and the room for the results in them.
  void PlanRoom() {
    inPlace_ = idFields_ != nullptr;
    room_ = 0;
    for (const auto& a : accs_) {
      const std::size_t most = a.acc->MaxResultBytes();
      inPlace_ = inPlace_ && most != SIZE_MAX;
      if (most != SIZE_MAX) room_ += most;
    }
    // A compound _id is kept compact (see NewRecord) unless the records are
    // the output documents' blocks with room for results: made whole only
    // as its document is made.
    compact_ = idFields_ != nullptr && (!inPlace_ || room_ == 0);
    if (compact_) inPlace_ = false;
  }

  // The hash of a compound _id's parts (one per _id field, in order):
  // equal parts give equal hashes (they are grouped together), so each
  // part is hashed by the bytes AppendKey would write for it (its text for
  // a string or a symbol, which AppendKey writes alike), in place.
  std::uint64_t PartsHash(const ValueView* parts, std::size_t np) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t h = np * kMul;
    for (std::size_t i = 0; i < np; ++i) {
      h = (h ^ KeyHash(parts[i], key_)) * kMul;
      h ^= h >> 32;
    }
    h ^= h >> 29;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }

  // Keys by pool numbers. Every stage of one grouping takes the same
  // snapshot of the text pool (pool_): a part that is a text numbered below
  // its count has that number as its word, whether the document holds the
  // text in the pool or in place (looked up there); a number equal to an
  // integer of less than 30 bits kSmallInt | that integer (offset to be
  // positive); a null kNullWord; a missing part kMissingWord; any other part
  // kUnnumbered, its value then deciding. The pool holds each text once, so
  // equal words are equal values where no part is kUnnumbered, and parts of
  // equal values have equal words: a grouping compares and hashes the
  // words, and reads the texts only to write a new group's record.
  static constexpr std::uint32_t kUnnumbered = 0xFFFFFFFFu, kMissingWord = 0xFFFFFFFEu,
                                 kNullWord = 0xC0000000u, kSmallInt = 0x80000000u;
  static constexpr std::int64_t kSmallLimit = std::int64_t(1) << 29;
  // The word of a number, or kUnnumbered (as AppendKey: integers, and
  // other numbers by their double when that is an integer).
  static std::uint32_t NumberWord(ValueView v) {
    std::int64_t i;
    if (v.type == BType::Int32) {
      i = v.Int32();
    } else if (v.type == BType::Int64) {
      i = v.Int64();
    } else {
      const double d = v.NumberAsDouble();
      if (!(d >= -double(kSmallLimit) && d < double(kSmallLimit)) || d != std::trunc(d)) return kUnnumbered;
      i = std::int64_t(d);
    }
    if (i < -kSmallLimit || i >= kSmallLimit) return kUnnumbered;
    return kSmallInt | std::uint32_t(i + kSmallLimit);
  }
  // The flag word after a document's words: some part is kUnnumbered; some
  // part's value is not the pool's text of its word (a text held in place,
  // or an unnumbered part), so that the values are read from the document.
  static constexpr std::uint32_t kSomeUnnumbered = 1, kOwnValues = 2;

  // The words of d's parts into w (and the flag word after them); parts
  // receives the values when the flag says kOwnValues (else the unnumbered
  // and in-place ones only).
  void ReadWords(const Doc& d, std::uint32_t* w, ValueView* parts) const {
    const std::size_t np = idPaths_.size();
    std::uint32_t flag = 0;
    for (std::size_t i = 0; i < np; ++i) {
      const int slot = idPaths_[i]->HeadSlot(d);
      if (slot < 0) {
        w[i] = kMissingWord;
        parts[i] = ValueView{};
        continue;
      }
      std::uint32_t ix;
      if (d.NumberOrValue(std::size_t(slot), ix, parts[i])) {
        if (ix < pool_.count) {
          w[i] = ix;
          continue;
        }
        // Numbered after the snapshot: keyed by the text.
        parts[i] = ValueView{BType::String, internal::PooledText(ix)};
        w[i] = kUnnumbered;
        flag |= kSomeUnnumbered | kOwnValues;
        continue;
      }
      flag |= kOwnValues;
      const ValueView& v = parts[i];
      if ((v.type == BType::String || v.type == BType::Symbol) &&
          pool_.FindPayload(v.p, v.PayloadSize(), ix) && ix < pool_.count) {
        w[i] = ix;
        continue;
      }
      if (v.IsNumber()) {
        w[i] = NumberWord(v);
      } else if (v.missing()) {
        w[i] = kMissingWord;
      } else if (TypeRank(v.type) == TypeRank(BType::Null)) {
        w[i] = kNullWord;
      } else {
        w[i] = kUnnumbered;
      }
      if (w[i] == kUnnumbered) flag |= kSomeUnnumbered;
    }
    w[np] = flag;
    if (flag & kOwnValues) {
      for (std::size_t i = 0; i < np; ++i) {
        if (w[i] < pool_.count) parts[i] = idPaths_[i]->Head(d);
      }
    }
  }
  // The hash of a document's words (parts: its values where unnumbered):
  // equal for equal keys, as the words are.
  std::uint64_t WordsHash(const std::uint32_t* w, const ValueView* parts) {
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    const std::size_t np = idPaths_.size();
    std::uint64_t h = np * kMul;
    for (std::size_t i = 0; i < np; ++i) {
      const std::uint64_t x = w[i] == kUnnumbered ? KeyHash(parts[i], key_) : w[i];
      h = (h ^ x) * kMul;
      h ^= h >> 32;
    }
    h ^= h >> 29;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
  }
  // True when the record rec (of this stage) holds the key of the document
  // whose words are w and values parts (all read when some are unnumbered).
  bool SameWords(const std::uint8_t* rec, const std::uint32_t* w, const ValueView* parts) const {
    const std::size_t np = idPaths_.size();
    if (std::memcmp(rec - wordBytes_, w, 4 * np) != 0) return false;
    return !(w[np] & kSomeUnnumbered) || SameParts(rec, parts);
  }
  // The values of a document whose words stand for them (flag 0).
  const ValueView* PartsOfWords(const std::uint32_t* w) {
    for (std::size_t i = 0; i < made_.size(); ++i) {
      made_[i] = w[i] == kMissingWord ? ValueView{} : ValueView{BType::String, internal::PooledText(w[i])};
    }
    return made_.data();
  }

  // A document whose _id parts are in batchParts_ at nBatch_, with its
  // key's hash and place, taken into the batch (grouped at Flush).
  bool Take(const Doc* d, std::uint64_t h, std::uint64_t place) {
    // The accumulators' arguments are read at the flush: ask for them now.
    for (const FieldPath* a : argPaths_) {
      if (a) __builtin_prefetch(a->Head(*d).p);
    }
    index_.PrefetchSlot(h);
    batch_[nBatch_] = Pending{d, h, place};
    return ++nBatch_ < kBatch || Flush();
  }
  // True, starting to route (see RouteWide), when the documents so far,
  // the one at place about to come, have made a group for most of them but
  // not for every one: looked at every kProbe documents. (Keys met once
  // each so far tell nothing of whether other parts meet them too: such
  // parts keep grouping here, merged as narrow groupings are.) Groupings
  // whose parts would merge on one thread (their sets keep one table for
  // all groups) are routed once a quarter of the documents make new groups:
  // the merge of so many groups would cost about as much as grouping them.
  bool Widens(std::uint64_t place) {
    const std::uint64_t seen = place - placeBase_;
    if (seen == 0 || seen % kProbe != 0 || found_ == 0) return false;
    const std::uint64_t share = mergesApart_ ? 3 : 1;  // quarters of the documents
    if (index_.size() * 4 < seen * share) return false;
    routing_ = true;
    return true;
  }
  // Sends a document to the partition of its hash (see RouteWide), once the
  // documents taken before are grouped.
  bool Route(const Doc* d, std::uint64_t h, std::uint64_t place, const std::uint32_t* words = nullptr) {
    // (The words of d, at the batch's end, stay as they are.)
    if (nBatch_ && !Flush()) return false;
    if (const std::uint64_t seen = place - placeBase_; routeFrom_ == UINT64_MAX) {
      // The first sent: room for what is left of the part, spread evenly.
      routeFrom_ = seen;
      const std::size_t left = expected_ > seen ? expected_ - std::size_t(seen) : 0;
      const std::size_t each = left / routes_->size();
      for (auto& l : *routes_) l.reserve(each + each / 16 + 16);
      if (routeWords_) {
        for (auto& l : *routeWords_) l.reserve((each + each / 16 + 16) * words_.size());
      }
    }
    const unsigned to = internal::PartitionOf(h, unsigned(routes_->size()));
    (*routes_)[to].push_back(internal::Routed{d, h, place});
    pending_ += std::int64_t(sizeof(internal::Routed));
    if (routeWords_) {
      std::vector<std::uint32_t>& l = (*routeWords_)[to];
      l.insert(l.end(), words, words + words_.size());
      pending_ += std::int64_t(4 * words_.size());
    }
    return ++sinceCharge_ < kChargeEvery || Charge();
  }
  // Group og of o as a group of this one (made, taking o's record, when
  // there is none with its _id); kNone, failing, when there are too many.
  std::uint32_t FoldGroup(GroupStage& o, std::uint32_t og) {
    const std::uint8_t* rec = o.index_.Record(og);
    const std::uint64_t h = o.index_.HashOf(og);
    std::uint32_t g = index_.Find(
        h, [&](const std::uint8_t* r) { return SameRecords(r, o, rec, foldScratch_); });
    if (g != internal::GroupIndex::kNone) return g;
    if (!index_.Add(rec, h)) {
      Failed(Fail("too many groups"));
      return internal::GroupIndex::kNone;
    }
    g = std::uint32_t(index_.size() - 1);
    for (auto& a : accs_) a.acc->NewGroup();
    if (track_) places_.push_back(o.track_ ? o.places_[og] : 0);
    return g;
  }

  // Adds document d to its group: the one of hash h whose _id holds parts
  // (a compound _id) or equals idValue, made when there is none; a new
  // group keeps place when places are tracked.
  bool Group(const Doc& d, const ValueView* parts, ValueView idValue, std::uint64_t h,
             std::uint64_t place = 0, const std::uint32_t* words = nullptr) {
    // Equal keys are equal values: the group found matches by its values.
    std::uint32_t g = words      ? index_.Find(h, [&](const std::uint8_t* r) { return SameWords(r, words, parts); })
                      : idFields_ ? index_.FindGroup(h, [&](const std::uint8_t* r, std::uint32_t rg) {
                                      return Matches(r, rg, parts);
                                    })
                                  : index_.Find(h, [&](const std::uint8_t* r) {
                                      return ValuesEqual(IdOf(r, foldScratch_[0]), idValue);
                                    });
    if (g == internal::GroupIndex::kNone) {
      const std::uint8_t* rec;
      if (words) {
        if (words[idPaths_.size()] == 0) parts = PartsOfWords(words);
        rec = NewRecord(parts);
        std::uint8_t* front = const_cast<std::uint8_t*>(rec) - wordBytes_;
        const std::uint32_t flag = words[idPaths_.size()] & kSomeUnnumbered;
        std::memcpy(front, words, 4 * idPaths_.size());
        std::memcpy(front + 4 * idPaths_.size(), &flag, 4);
      } else {
        rec = idFields_ ? NewRecord(parts) : NewRecord(idValue.missing() ? NullOwned().view() : idValue);
      }
      if (!index_.Add(rec, h)) return Failed(Fail("too many groups"));
      g = std::uint32_t(index_.size() - 1);
      if (keepNext_) SetKept(g);
      if (track_) places_.push_back(place);
      for (auto& a : accs_) a.acc->NewGroup();
      pending_ += NewGroupBytes(parts, idValue) + std::int64_t(wordBytes_);
    } else {
      ++found_;
    }
    for (std::size_t i = 0; i < accs_.size(); ++i) {
      ValueView v = argPaths_[i]                ? argPaths_[i]->Head(d)
                    : !argConsts_[i].missing() ? argConsts_[i]
                                               : accs_[i].arg->Eval(ctx_);
      if (ctx_.err) return Failed(ctx_.err);
      accs_[i].acc->Process(g, v);
    }
    return ++sinceCharge_ < kChargeEvery || Charge();
  }

  // What a new group holds: its record (the _id's payload and the room for
  // results), its index entry and each accumulator's state.
  // (parts nullptr: the whole _id is idValue.)
  std::int64_t NewGroupBytes(const ValueView* parts, ValueView idValue) const {
    std::int64_t bytes = 64 + std::int64_t(room_) + 48 * std::int64_t(accs_.size());
    if (idFields_ && parts) {
      for (std::size_t i = 0; i < idPaths_.size(); ++i) {
        if (!parts[i].missing()) bytes += 8 + std::int64_t(parts[i].PayloadSize());
      }
    } else if (!idValue.missing()) {
      bytes += std::int64_t(idValue.PayloadSize());
    }
    return bytes;
  }
  // Charges what the groups took since the last charge (with what the
  // accumulators' states grew by); false, failing the grouping, when the
  // process has no room for it.
  bool Charge() {
    for (auto& a : accs_) {
      pending_ += std::int64_t(a.acc->grown);
      a.acc->grown = 0;
    }
    sinceCharge_ = 0;
    if (pending_ < kChargeStep) return true;
    if (!lease_.Add(pending_)) return Failed(Fail(std::string(toolkit::kOverCeilingText)));
    pending_ = 0;
    return true;
  }

  // True when every document passed on is kept to the end of the pipeline
  // or read once to make new ones.
  bool AllKept() const {
    for (const Stage* s = next; s; s = s->next) {
      if (dynamic_cast<const SortStage*>(s)) continue;
      if (const auto* split = dynamic_cast<const SplitStage*>(s)) s = split->Head();
      return dynamic_cast<const SinkStage*>(s) || dynamic_cast<const ProjectStage*>(s) ||
             dynamic_cast<const GroupStage*>(s) || dynamic_cast<const CountStage*>(s);
    }
    return false;
  }

  // Room for the record of a new group whose _id is of type t and takes
  // size bytes; returns where the _id goes.
  // With keep, room for the parts kept in front of it too.
  std::uint8_t* RecordRoom(BType t, std::size_t size, const std::uint8_t*& rec, bool keep = false) {
    const std::size_t front = (keep ? cacheBytes_ : 0) + wordBytes_;
    if (inPlace_) {
      const std::size_t n = shape_->size();
      const std::size_t width = DocBlocks::OffsetWidth(n, size + room_);
      const std::size_t block = 1 + (width + 1) * n + size + room_;
      blockBytes_ += block;
      ++blocksMade_;
      std::uint8_t* r = records_->Alloc(front + block) + front;
      r[0] = std::uint8_t(width);
      rec = r;
      return r + 1 + (width + 1) * n;
    }
    std::uint8_t* r = records_->Alloc(front + 1 + size) + front;
    r[0] = std::uint8_t(t);
    rec = r;
    return r + 1;
  }

  // Writes the record of a new group with _id id.
  const std::uint8_t* NewRecord(ValueView id) {
    idsReadBack_ = idsReadBack_ && ScalarReadsBack(id);
    idsPlain_ = idsPlain_ && PlainKey(id.type);
    const std::size_t size = id.PayloadSize();
    const std::uint8_t* rec;
    std::memcpy(RecordRoom(id.type, size, rec), id.p, size);
    return rec;
  }

  // Writes the record of a new group whose compound _id holds parts (one
  // per _id field): the document of the fields whose values are not
  // missing, in order, written in place; or, compact, per _id field its
  // type code (0: missing) and its payload, a text's as its length
  // (7 bits a byte, low first) and its bytes (no names, no framing).
  const std::uint8_t* NewRecord(const ValueView* parts) {
    const std::size_t np = idFields_->size();
    partSizes_.resize(np);
    std::size_t size = compact_ ? 0 : 5;  // the length and the closing zero
    for (std::size_t i = 0; i < np; ++i) {
      if (compact_) ++size;
      if (parts[i].missing()) continue;
      idsReadBack_ = idsReadBack_ && ScalarReadsBack(parts[i]);
      idsPlain_ = idsPlain_ && PlainKey(parts[i].type);
      partSizes_[i] = parts[i].PayloadSize();
      if (!compact_) {
        size += 2 + (*idFields_)[i].first.size() + partSizes_[i];
      } else if (parts[i].type == BType::String) {
        const std::size_t len = partSizes_[i] - 5;
        size += LengthBytes(len) + len;
      } else {
        size += partSizes_[i];
      }
    }
    // Parts are kept for groups while documents are found in groups often
    // enough to pay for them (not when nearly every document makes its own).
    keepNext_ = cacheBytes_ && found_ >= index_.size() / 64;
    const std::uint8_t* rec;
    std::uint8_t* at = RecordRoom(BType::Document, size, rec, keepNext_);
    if (compact_) {
      for (std::size_t i = 0; i < np; ++i) {
        if (parts[i].missing()) {
          *at++ = 0;
          continue;
        }
        *at++ = std::uint8_t(parts[i].type);
        if (parts[i].type == BType::String) {
          std::size_t len = partSizes_[i] - 5;
          const std::uint8_t* text = parts[i].p + 4;
          for (std::size_t left = len; left >= 0x80; left >>= 7) *at++ = std::uint8_t(left | 0x80);
          *at++ = std::uint8_t(len >> (7 * (LengthBytes(len) - 1)));
          std::memcpy(at, text, len);
          at += len;
        } else {
          std::memcpy(at, parts[i].p, partSizes_[i]);
          at += partSizes_[i];
        }
      }
      if (keepNext_) KeepParts(rec, parts);
      return rec;
    }
    const auto total = std::int32_t(size);
    std::memcpy(at, &total, 4);
    at += 4;
    for (std::size_t i = 0; i < np; ++i) {
      if (parts[i].missing()) continue;
      const std::string& name = (*idFields_)[i].first;
      *at++ = std::uint8_t(parts[i].type);
      std::memcpy(at, name.data(), name.size());
      at += name.size();
      *at++ = 0;
      std::memcpy(at, parts[i].p, partSizes_[i]);
      at += partSizes_[i];
    }
    *at = 0;
    if (keepNext_) KeepParts(rec, parts);
    return rec;
  }
  // Bytes of a text's length in a compact record.
  static std::size_t LengthBytes(std::size_t len) {
    std::size_t n = 1;
    for (; len >= 0x80; len >>= 7) ++n;
    return n;
  }
  // A text's length in a compact record at at (moved past it).
  static std::size_t ReadLength(const std::uint8_t*& at) {
    std::size_t len = 0;
    for (unsigned shift = 0;; shift += 7) {
      const std::uint8_t b = *at++;
      len |= std::size_t(b & 0x7F) << shift;
      if (!(b & 0x80)) return len;
    }
  }
  // The next part of a compact record at at (moved past it) as v, a text
  // made in scratch; false (v left) when the part is missing.
  static bool NextPart(const std::uint8_t*& at, std::string& scratch, ValueView& v) {
    const auto t = BType(*at++);
    if (t == BType(0)) return false;
    if (t != BType::String) {
      v = ValueView{t, at};
      at += v.PayloadSize();
      return true;
    }
    const std::size_t len = ReadLength(at);
    const auto n = std::int32_t(len + 1);
    scratch.resize(len + 5);
    std::memcpy(scratch.data(), &n, 4);
    std::memcpy(scratch.data() + 4, at, len);
    scratch[len + 4] = 0;
    at += len;
    v = ValueView{BType::String, reinterpret_cast<const std::uint8_t*>(scratch.data())};
    return true;
  }
  // Keeps parts, which equal the record's _id, in front of the record: each
  // part's form, then each part's word (see ValueWord).
  void KeepParts(const std::uint8_t* rec, const ValueView* parts) {
    std::uint8_t* c = const_cast<std::uint8_t*>(rec) - cacheBytes_;
    const std::size_t np = idPaths_.size();
    for (std::size_t i = 0; i < np; ++i) {
      const std::uint64_t w = ValueWord(parts[i], c[i]);
      std::memcpy(c + wordsAt_ + 8 * i, &w, 8);
    }
  }
  // True when the parts kept in front of the record are these very parts.
  bool KeptParts(const std::uint8_t* rec, const ValueView* parts) const {
    const std::uint8_t* c = rec - cacheBytes_;
    const std::size_t np = idPaths_.size();
    std::uint64_t diff = 0;
    for (std::size_t i = 0; i < np; ++i) {
      std::uint64_t w;
      std::memcpy(&w, c + wordsAt_ + 8 * i, 8);
      std::uint8_t form;
      diff |= (w ^ ValueWord(parts[i], form)) | std::uint64_t(c[i] ^ form);
    }
    return diff == 0;
  }
  // True when the record of group g has its _id hold the values in parts:
  // at once when the parts kept in front of it are these; else by the
  // values, and then these parts are kept for the next document alike.
  bool Matches(const std::uint8_t* rec, std::uint32_t g, const ValueView* parts) {
    if (!Kept(g)) return SameParts(rec, parts);
    if (KeptParts(rec, parts)) return true;
    if (!SameParts(rec, parts)) return false;
    KeepParts(rec, parts);
    return true;
  }

  // The _id in a record (a compact one made in scratch).
  ValueView IdOf(const std::uint8_t* rec, std::string& scratch) const {
    if (inPlace_) return ValueView{BType::Document, rec + 1 + (rec[0] + 1) * shape_->size()};
    if (!compact_) return ValueView{BType(rec[0]), rec + 1};
    scratch.assign(4, '\0');
    const std::uint8_t* at = rec + 1;
    for (std::size_t i = 0; i < idFields_->size(); ++i) {
      const auto t = BType(*at++);
      if (t == BType(0)) continue;
      scratch.push_back(char(t));
      scratch.append((*idFields_)[i].first);
      scratch.push_back('\0');
      std::size_t size;
      if (t == BType::String) {
        size = ReadLength(at);
        const auto n = std::int32_t(size + 1);
        scratch.append(reinterpret_cast<const char*>(&n), 4);
        scratch.append(reinterpret_cast<const char*>(at), size);
        scratch.push_back('\0');
      } else {
        size = ValueView{t, at}.PayloadSize();
        scratch.append(reinterpret_cast<const char*>(at), size);
      }
      at += size;
    }
    scratch.push_back('\0');
    const auto total = std::int32_t(scratch.size());
    std::memcpy(scratch.data(), &total, 4);
    return ValueView{BType::Document, reinterpret_cast<const std::uint8_t*>(scratch.data())};
  }
  // True when the record's _id holds the values in parts (one per _id
  // field): the fields of the values not missing, in order, each equal.
  // The record was written by NewRecord, so its _id is walked as written
  // there: one element per part present, named as that _id field.
  bool SameParts(const std::uint8_t* rec, const ValueView* parts) const {
    if (compact_) return SameCompactParts(rec + 1, parts);
    const std::uint8_t* at = IdOf(rec, partScratch_).p;
    std::uint32_t size;
    std::memcpy(&size, at, 4);
    const std::uint8_t* const end = at + size - 1;  // the closing zero
    at += 4;
    for (std::size_t i = 0; i < idFields_->size(); ++i) {
      if (parts[i].missing()) continue;
      const std::string& name = (*idFields_)[i].first;
      // Room for the type code, this name and its NUL before the end, so
      // that the name is compared within the record.
      if (std::size_t(end - at) < name.size() + 2 || std::memcmp(at + 1, name.data(), name.size()) != 0 ||
          at[1 + name.size()] != 0) {
        return false;
      }
      const ValueView v{BType(at[0]), at + 2 + name.size()};
      if (!ValuesEqual(v, parts[i])) return false;
      at = v.p + v.PayloadSize();
    }
    return at == end;
  }
  // The same for a compact record's parts at at: each present where the
  // value is, a text compared as it stands there.
  bool SameCompactParts(const std::uint8_t* at, const ValueView* parts) const {
    for (std::size_t i = 0; i < idFields_->size(); ++i) {
      const ValueView& p = parts[i];
      if (at[0] == 0 || p.missing()) {
        if (at[0] != 0 || !p.missing()) return false;
        ++at;
        continue;
      }
      if (BType(at[0]) == BType::String && p.type == BType::String) {
        ++at;
        const std::size_t len = ReadLength(at);
        std::int32_t n;
        std::memcpy(&n, p.p, 4);
        if (std::size_t(n) != len + 1 || std::memcmp(at, p.p + 4, len) != 0) return false;
        at += len;
        continue;
      }
      ValueView v;
      NextPart(at, partScratch_, v);
      if (!ValuesEqual(v, p)) return false;
    }
    return true;
  }

  ExprPtr id_;
  const std::vector<std::pair<std::string, ExprPtr>>* idFields_ = nullptr;
  std::vector<AccSpec> accs_;
  std::vector<bool> shardedSet_;  // per accumulator: a set sharded (see ShardSets)
  EvalCtx ctx_;
  std::string key_;
  std::vector<ValueView> parts_;
  std::vector<std::size_t> partSizes_;  // payload bytes of each _id part
  internal::GroupIndex index_;
  // The groups' records; their blocks go to the output documents at Finish.
  std::shared_ptr<internal::ByteBlocks> records_;
  std::shared_ptr<const Shape> shape_;             // of the output documents
  bool inPlace_ = false;                           // records are output blocks
  bool compact_ = false;                           // records hold compact _ids
  mutable std::string partScratch_;                // a compact part made (SameParts)
  std::string foldScratch_[2];                     // _ids made to fold groups
  // Every group's _id so far reads back as itself (see Finish), its names
  // all different.
  bool idsReadBack_ = true;
  // Every group's _id so far (each part of a compound one) is of a kind
  // whose key bytes (AppendKey) are equal only for equal values: the groups'
  // _ids then differ as keys too.
  bool idsPlain_ = true;
  std::size_t room_ = 0;                           // bytes for the results in a record
  // Bytes of groups made and not charged yet (taken a step at a time), and
  // those charged.
  static constexpr std::int64_t kChargeStep = std::int64_t(1) << 20;
  // The accumulators' growth is added to pending_ every kChargeEvery documents.
  static constexpr int kChargeEvery = 1024;
  std::int64_t pending_ = 0;
  int sinceCharge_ = 0;
  toolkit::MemoryLease lease_{toolkit::MemoryUse::Working};
  // In-place records made (by this stage and the parts taken over) and
  // their bytes, those kept in front of them not counted.
  std::size_t blockBytes_ = 0, blocksMade_ = 0;
  // Bytes kept in front of a record for its parts (0: never kept), and where
  // their words start (see KeepParts); per group, whether they are kept
  // (a bit per group); documents found in a group so far; whether the
  // record being made keeps them.
  std::size_t cacheBytes_ = 0, wordsAt_ = 0;
  std::vector<std::uint64_t> kept_;
  std::size_t found_ = 0;
  bool keepNext_ = false;
  bool Kept(std::uint32_t g) const {
    return g / 64 < kept_.size() && (kept_[g / 64] >> (g % 64) & 1) != 0;
  }
  void SetKept(std::uint32_t g) {
    if (g / 64 >= kept_.size()) kept_.resize(g / 64 + 1);
    kept_[g / 64] |= std::uint64_t(1) << (g % 64);
  }
  // Per _id field and per accumulator: the path when the expression is a
  // plain top-level field path; per accumulator, its constant argument.
  std::vector<const FieldPath*> idPaths_, argPaths_;
  std::vector<ValueView> argConsts_;
  // Documents taken and not grouped yet (when batched_): each with its key's
  // hash, their _id values in batchParts_ (idPaths_.size() per document).
  struct Pending {
    const Doc* doc;
    std::uint64_t h;
    std::uint64_t place;
  };
  static constexpr std::size_t kBatch = 16;
  bool batched_ = false;
  // A compound _id of top-level paths over documents that outlive the
  // grouping (see InputOutlivesPush): the grouping may be routed.
  bool pathKeys_ = false;
  Pending batch_[kBatch];
  std::size_t nBatch_ = 0;
  std::vector<ValueView> batchParts_;
  // Keys by pool numbers (see ReadWords): whether the grouping is keyed so,
  // the pool's snapshot, the bytes in front of each record for its words
  // (and its flag: kSomeUnnumbered), the words of the documents in the
  // batch and of one document, values made of words.
  bool numbered_ = false;
  internal::PoolNumbers pool_;
  std::size_t wordBytes_ = 0;
  std::vector<std::uint32_t> batchWords_, words_;
  std::vector<ValueView> made_;
  // Grouping by partitions (see RouteWide): the lists of the partitions,
  // whether documents go there now, how many documents between looks at
  // whether they should; whether groups keep their first document's place,
  // those places, the place of the next document and of the first.
  std::vector<std::vector<internal::Routed>>* routes_ = nullptr;
  std::vector<std::vector<std::uint32_t>>* routeWords_ = nullptr;  // (see RouteWide)
  bool routing_ = false;
  bool mergesApart_ = true;  // (see Widens)
  static constexpr std::uint64_t kProbe = 4096;
  bool track_ = false;
  internal::GroupVec<std::uint64_t> places_;
  std::uint64_t place_ = 0, placeBase_ = 0;
  std::size_t expected_ = 0;              // documents of the part, about
  std::uint64_t routeFrom_ = UINT64_MAX;  // documents before the first sent
  // Set by TakeMerged: the groups to pass on, from parts.
  bool isMerged_ = false;
  std::vector<std::pair<GroupStage*, std::uint32_t>> merged_;

  // What making the output documents needs (from BeginOutput to EndOutput).
  struct Output {
    std::size_t groups = 0;
    bool shared = false;   // documents may share blocks (see Finish)
    bool copyOut = false;  // documents copied out of the records (see BeginOutput)
    // The records' blocks, each document passed on keeping its own: a result
    // read through in the groups' order lets their records go as it goes.
    std::vector<internal::ByteBlocks::Shared> owners;
    // Per stage whose groups are passed on (one, or the parts merged, see
    // TakeMerged), the documents made over its records and the block of its
    // last record: the groups of parts passed on in turns (as those of the
    // partitions of a grouping split by key hash are) each keep to their
    // own document blocks, rather than starting one at each turn.
    std::vector<const GroupStage*> laneStages;
    std::vector<DocBlocks> lanes;
    std::vector<const internal::ByteBlocks::Shared*> laneOwners;
    std::size_t lane = 0;  // of the last document made
    // Per block of owners, when counted: the documents still to be made of it.
    std::vector<std::atomic<std::uint32_t>> left;
    // When counted: each document's record, in order (the groups' indexes
    // are let go).
    std::vector<const std::uint8_t*> recs;
    MakeRoom room;  // of the documents made on the caller's thread
    // Of the documents made in lanes (see MakeInLanes): per lane, its room
    // and the groups of the window it makes.
    std::vector<MakeRoom> laneRooms;
    std::vector<std::vector<std::size_t>> mine;
  };
  Output out_;
  bool readLater_ = false;  // see ReadLater

  // shared: documents may share blocks; count: the documents to be made of
  // each record block are counted, so that the block is let go here once
  // its last is made (for documents made as they are read).
  void BeginOutput(bool shared, bool count) {
    const std::size_t n = shape_->size();
    out_ = Output{};
    out_.shared = shared;
    out_.room.Size(n);
    out_.groups = isMerged_ ? merged_.size() : index_.size();
    out_.laneStages.push_back(this);
    for (const auto& [st, g] : merged_) {
      if (std::find(out_.laneStages.begin(), out_.laneStages.end(), st) == out_.laneStages.end()) {
        out_.laneStages.push_back(st);
      }
    }
    out_.lanes.resize(out_.laneStages.size());
    out_.laneOwners.assign(out_.laneStages.size(), nullptr);
    // Records of groups merged into others' (grouping in parts), and parts
    // kept in front of records, may take much more than the documents passed
    // on (from 30% more on): those are then copied out of the records, which
    // are let go (their blocks kept for the next grouping) instead of living
    // on with them. (The words in front of records keyed by pool numbers
    // are not counted: they take a small share of a record.)
    const std::size_t handed = records_->Handed() - std::min(records_->Handed(), wordBytes_ * blocksMade_);
    out_.copyOut = inPlace_ && blocksMade_ && handed * 10 > 13 * (blockBytes_ / blocksMade_) * out_.groups;
    if (out_.copyOut) return;
    // Blocks let go as the documents are read go back to the allocator, for
    // what the reader makes of them meanwhile.
    out_.owners = records_->Share(!count);
    if (!count) return;
    out_.left = std::vector<std::atomic<std::uint32_t>>(out_.owners.size());
    out_.recs.resize(out_.groups);
    const internal::ByteBlocks::Shared* owner = nullptr;
    for (std::size_t k = 0; k < out_.groups; ++k) {
      const std::uint8_t* rec = isMerged_ ? merged_[k].first->index_.Record(merged_[k].second)
                                          : index_.Record(std::uint32_t(k));
      out_.recs[k] = rec;
      if (!owner || rec < owner->at || rec >= owner->at + owner->bytes) {
        owner = internal::ByteBlocks::OwnerOf(out_.owners, rec);
      }
      if (owner) out_.left[std::size_t(owner - out_.owners.data())].fetch_add(1, std::memory_order_relaxed);
    }
    // The indexes found the groups; what the documents are made of is their
    // records and the accumulators' states.
    index_.Clear(false);
    for (const auto& [st, g] : merged_) {
      if (st != this) st->index_.Clear(false);
    }
    // Blocks no document is made of (none, as records are made) go now.
    for (std::size_t b = 0; b < out_.left.size(); ++b) {
      if (out_.left[b].load(std::memory_order_relaxed) == 0) out_.owners[b].owner.reset();
    }
  }

  static const FieldPath* TopLevelPath(const internal::Expr& e) {
    const FieldPath* p = e.AsFieldPath();
    return p && p->segments().size() == 1 ? p : nullptr;
  }
};

// ---------------------------------------------------------------- compiling

std::string Quote(std::string_view s) { return "'" + std::string(s) + "'"; }

// True for an expression whose value is a view into the document it is
// evaluated over, or into a constant it holds: "$f" (a top-level field,
// read in place), a scalar constant, or {$ifNull: [either, either]}.
bool ViewsDocument(const Value& def) {
  if (const std::string* s = def.AsString()) {
    if (s->size() < 2 || (*s)[0] != '$') return true;  // a constant text
    return (*s)[1] != '$' && s->find('.') == std::string::npos;
  }
  if (const M* m = def.AsMap()) {
    if (m->size() != 1 || m->entries().front().first != "$ifNull") return false;
    const List* l = m->entries().front().second.AsList();
    if (!l || l->size() != 2) return false;
    for (const Value& v : l->items()) {
      if (v.AsMap() || v.AsList() || !ViewsDocument(v)) return false;
    }
    return true;
  }
  return !def.AsList() && !def.AsRecord();
}

Outcome<StagePtr> CompileGroup(const Value& def) {
  const M* m = def.AsMap();
  if (!m) return {nullptr, Fail("a group's fields must be specified in an object")};
  const Value* id = m->Find("_id");
  if (!id) return {nullptr, Fail("a group specification must include an _id")};
  internal::Scope scope;
  auto idExpr = internal::CompileExpr(*id, scope);
  if (idExpr.err) return {nullptr, idExpr.err};
  std::vector<AccSpec> accs;
  for (const auto& [name, v] : m->entries()) {
    if (name == "_id") continue;
    if (!name.empty() && name[0] == '$') {
      return {nullptr, Fail("the group aggregate field name " + Quote(name) +
                            " cannot be an operator name")};
    }
    if (name.empty() || name.find('.') != std::string::npos) {
      return {nullptr, Fail("the group aggregate field name " + Quote(name) + " cannot contain '.'")};
    }
    const M* a = v.AsMap();
    if (!a || a->empty()) {
      return {nullptr, Fail("the group aggregate field " + Quote(name) +
                            " must be defined as an expression inside an object")};
    }
    if (a->size() != 1) {
      return {nullptr, Fail("the computed aggregate " + Quote(name) +
                            " must specify exactly one operator")};
    }
    const auto& [op, arg] = a->entries().front();
    AccPtr acc;
    if (op == "$sum") acc = std::make_unique<SumAcc>();
    else if (op == "$avg") acc = std::make_unique<AvgAcc>();
    else if (op == "$min") acc = std::make_unique<MinMaxAcc>(false);
    else if (op == "$max") acc = std::make_unique<MinMaxAcc>(true);
    else if (op == "$first") acc = std::make_unique<FirstLastAcc>(false);
    else if (op == "$last") acc = std::make_unique<FirstLastAcc>(true);
    else if (op == "$push") acc = std::make_unique<PushAcc>();
    else if (op == "$addToSet") acc = std::make_unique<SetAcc>(false);
    else return {nullptr, Fail("unknown group operator " + Quote(op))};
    if (arg.AsList()) {
      return {nullptr, Fail("The " + op + " accumulator is a unary operator")};
    }
    auto e = internal::CompileExpr(arg, scope);
    if (e.err) return {nullptr, e.err};
    if (op == "$sum" && e.value->IsConstant()) {
      EvalCtx ctx;
      const ValueView c = e.value->Eval(ctx);
      if (!ctx.err && c.type == BType::Int32) acc = std::make_unique<CountAcc>(c.Int32());
    }
    const bool views = ViewsDocument(arg);
    accs.push_back(AccSpec{name, std::move(e.value), std::move(acc), views});
  }
  return {std::make_unique<GroupStage>(std::move(idExpr.value), std::move(accs)), {}};
}

// A projection flag (number or bool); false when v is none.
bool FlagOf(const Value& v, bool& include) {
  if (const bool* b = v.AsBool()) {
    include = *b;
    return true;
  }
  if (v.IsNumber()) {
    auto o = OwnedValue::From(v);
    include = o.value.view().NumberAsDouble() != 0;
    return true;
  }
  return false;
}

// A nested definition ({"a": {"b": 1, "c": "$x"}}) as dotted paths: flags
// and computed values. False when it cannot be read as one (then it is
// compiled as an expression, which refuses what is wrong with it).
bool SpecPaths(const M& m, const std::string& prefix, std::vector<std::pair<std::string, bool>>& flags,
               std::vector<std::pair<std::string, const Value*>>& exprs, int depth = 0) {
  if (depth > 100) return false;
  for (const auto& [k, v] : m.entries()) {
    bool inc;
    std::string path = prefix + "." + k;
    if (FlagOf(v, inc)) {
      flags.emplace_back(path, inc);
    } else if (const M* sub = v.AsMap(); sub && !sub->empty() && sub->entries().front().first[0] != '$') {
      if (!SpecPaths(*sub, path, flags, exprs, depth + 1)) return false;
    } else {
      exprs.emplace_back(path, &v);
    }
  }
  return true;
}

// A specification as the server prints it in refusals: { a: 1, b.c: "$x" }.
std::string SpecText(const Value& v) {
  if (const M* m = v.AsMap()) {
    if (m->empty()) return "{}";
    std::string out = "{ ";
    bool first = true;
    for (const auto& [k, e] : m->entries()) {
      out += (first ? "" : ", ") + k + ": " + SpecText(e);
      first = false;
    }
    return out + " }";
  }
  if (const List* l = v.AsList()) {
    if (l->items().empty()) return "[]";
    std::string out = "[ ";
    bool first = true;
    for (const Value& e : l->items()) {
      out += (first ? "" : ", ") + SpecText(e);
      first = false;
    }
    return out + " ]";
  }
  if (const double* d = v.AsDouble(); d && std::isfinite(*d) && *d == std::floor(*d) &&
                                      std::fabs(*d) < 1e15) {
    return toolkit::JsonString(v) + ".0";
  }
  return toolkit::JsonString(v);
}

// The first two paths where one is the other or lies under it, in the order
// the later one was written: {later, earlier}; empty when none collide.
std::pair<std::string, std::string> PathCollision(const std::vector<std::string>& paths) {
  auto under = [](const std::string& a, const std::string& b) {  // a is b or below it
    return a.size() >= b.size() && a.compare(0, b.size(), b) == 0 &&
           (a.size() == b.size() || a[b.size()] == '.');
  };
  for (std::size_t i = 1; i < paths.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (under(paths[i], paths[j]) || under(paths[j], paths[i])) return {paths[i], paths[j]};
    }
  }
  return {};
}

Outcome<StagePtr> CompileProject(const Value& def) {
  const M* m = def.AsMap();
  if (!m) return {nullptr, Fail("$project specification must be an object")};
  if (m->empty()) return {nullptr, Fail("$project specification must have at least one field")};
  internal::ProjTree t;
  internal::Scope scope;
  bool idExcluded = false, idIncluded = false, computedId = false;
  std::vector<std::pair<std::string, bool>> flags;
  std::vector<std::pair<std::string, const Value*>> exprs;
  std::vector<std::string> written;  // every path named, in definition order
  for (const auto& [k, v] : m->entries()) {
    if (k.empty() || k[0] == '$') {
      return {nullptr, Fail("FieldPath field names may not start with '$'.")};
    }
    bool inc;
    if (FlagOf(v, inc)) {
      written.push_back(k);
      if (k == "_id") {
        idExcluded = !inc;
        idIncluded = inc;
        continue;
      }
      if (Error e = internal::CheckFieldPath(k)) return {nullptr, e};
      flags.emplace_back(k, inc);
      continue;
    }
    if (const M* sub = v.AsMap(); sub && !sub->empty() && sub->entries().front().first[0] != '$') {
      std::vector<std::pair<std::string, bool>> nestedFlags;
      std::vector<std::pair<std::string, const Value*>> nestedExprs;
      if (SpecPaths(*sub, k, nestedFlags, nestedExprs)) {
        for (const auto& f : nestedFlags) {
          if (Error e = internal::CheckFieldPath(f.first)) return {nullptr, e};
          written.push_back(f.first);
        }
        for (const auto& x : nestedExprs) {
          if (Error e = internal::CheckFieldPath(x.first)) return {nullptr, e};
          written.push_back(x.first);
        }
        flags.insert(flags.end(), nestedFlags.begin(), nestedFlags.end());
        exprs.insert(exprs.end(), nestedExprs.begin(), nestedExprs.end());
        continue;
      }
    }
    if (Error e = internal::CheckFieldPath(k)) return {nullptr, e};
    written.push_back(k);
    exprs.emplace_back(k, &v);
  }
  if (auto [later, earlier] = PathCollision(written); !later.empty()) {
    return {nullptr, Fail("specification contains two conflicting paths. Cannot specify both '" +
                          later + "' and '" + earlier + "': " + SpecText(def))};
  }
  for (const auto& [path, v] : exprs) {
    auto e = internal::CompileExpr(*v, scope);
    if (e.err) return {nullptr, e.err};
    if (path.substr(0, path.find('.')) == "_id") computedId = true;
    t.AddComputed(path, std::move(e.value));
  }
  int includes = 0, excludes = 0;
  for (const auto& f : flags) (f.second ? includes : excludes)++;
  if (excludes && (includes || !t.computed.empty())) {
    return {nullptr,
            Fail(includes ? "Bad projection specification, cannot exclude fields other than '_id' "
                            "in an inclusion projection"
                          : "Bad projection specification, cannot include fields or add computed "
                            "fields during an exclusion projection")};
  }
  // {_id: 1} alone is an inclusion; {_id: 0} alone an exclusion.
  t.exclusion = excludes > 0 || (includes == 0 && t.computed.empty() && !idIncluded);
  if (t.exclusion) {
    if (idExcluded) t.AddPath("_id");
  } else if (!idExcluded && !computedId) {
    t.AddPath("_id");
  }
  for (const auto& f : flags) t.AddPath(f.first);
  return {std::make_unique<ProjectStage>(std::move(t)), {}};
}

Outcome<std::int64_t> NumberArg(const Value& v, bool& isNumber) {
  auto o = OwnedValue::From(v);
  if (o.err) return {0, o.err};
  ValueView n = o.value.view();
  isNumber = n.IsNumber();
  if (!isNumber) return {0, {}};
  if (n.type == BType::Int32) return {n.Int32(), {}};
  if (n.type == BType::Int64) return {n.Int64(), {}};
  double d = n.NumberAsDouble();
  if (std::isnan(d)) return {0, {}};
  if (d >= 9.2e18) return {INT64_MAX, {}};
  if (d <= -9.2e18) return {INT64_MIN, {}};
  return {std::int64_t(d), {}};
}

std::string KindNameOf(const Value& v) {
  auto o = OwnedValue::From(v);
  return std::string(TypeName(o.value.type()));
}

// The top-level fields of the source documents that the stages read, up to
// the first stage that makes new documents; false when that cannot be told.
bool SourceFields(const List& stages, std::vector<std::string>& out) {
  auto head = [](std::string_view path) { return std::string(path.substr(0, path.find('.'))); };
  for (const Value& item : stages.items()) {
    const M* m = item.AsMap();
    if (!m || m->size() != 1) return false;
    const auto& [name, def] = m->entries().front();
    if (name == "$match") {
      const M* q = def.AsMap();
      if (!q || !internal::FilterFields(*q, out)) return false;
    } else if (name == "$sort") {
      const M* s = def.AsMap();
      if (!s) return false;
      for (const auto& [k, v] : s->entries()) out.push_back(head(k));
    } else if (name == "$skip" || name == "$limit") {
      continue;
    } else if (name == "$unwind") {
      const std::string* p = def.AsString();
      if (!p || p->empty()) return false;
      out.push_back(head(std::string_view(*p).substr(1)));
      return true;
    } else if (name == "$group") {
      return internal::ExprFields(def, out);
    } else if (name == "$project") {
      const M* p = def.AsMap();
      if (!p) return false;
      for (const auto& [k, v] : p->entries()) {
        out.push_back(head(k));
        if (!internal::ExprFields(v, out)) return false;
      }
      return true;
    } else {
      return name == "$count" || name == "$out";
    }
  }
  return true;
}

// One stage other than $out, compiled.
Outcome<StagePtr> CompileStage(const std::string& name, const Value& def) {
  Outcome<StagePtr> st;
  if (name == "$match") {
    const M* q = def.AsMap();
    if (!q) return {nullptr, Fail("the match filter must be an expression in an object")};
    auto f = CompileFilter(*q);
    if (f.err) return {nullptr, f.err};
    st.value = std::make_unique<MatchStage>(f.value);
  } else if (name == "$group") {
    st = CompileGroup(def);
  } else if (name == "$project") {
    st = CompileProject(def);
  } else if (name == "$sort") {
    const M* s = def.AsMap();
    if (!s) return {nullptr, Fail("the $sort key specification must be an object")};
    if (s->empty()) return {nullptr, Fail("$sort stage must have at least one sort key")};
    auto c = CompileSort(*s);
    if (c.err) return {nullptr, c.err};
    st.value = std::make_unique<SortStage>(c.value);
  } else if (name == "$limit") {
    bool num;
    auto n = NumberArg(def, num);
    if (n.err) return {nullptr, n.err};
    if (!num) return {nullptr, Fail("the limit must be specified as a number")};
    if (n.value <= 0) return {nullptr, Fail("the limit must be positive")};
    st.value = std::make_unique<LimitStage>(n.value);
  } else if (name == "$skip") {
    bool num;
    auto n = NumberArg(def, num);
    if (n.err) return {nullptr, n.err};
    if (!num) return {nullptr, Fail("Argument to $skip must be a number not a " + KindNameOf(def))};
    if (n.value < 0) return {nullptr, Fail("Argument to $skip cannot be negative")};
    st.value = std::make_unique<SkipStage>(n.value);
  } else if (name == "$unwind") {
    const std::string* s = def.AsString();
    if (!s) {
      return {nullptr, Fail("expected a string as specification for $unwind stage, got " +
                       KindNameOf(def))};
    }
    if (s->empty() || (*s)[0] != '$') {
      return {nullptr, Fail("path option to $unwind stage should be prefixed with a '$': " + *s)};
    }
    if (Error e = internal::CheckFieldPath(std::string_view(*s).substr(1))) return {nullptr, e};
    st.value = std::make_unique<UnwindStage>(std::string_view(*s).substr(1));
  } else if (name == "$count") {
    const std::string* s = def.AsString();
    if (!s || s->empty()) return {nullptr, Fail("the count field must be a non-empty string")};
    if ((*s)[0] == '$') return {nullptr, Fail("the count field cannot be a $-prefixed path")};
    if (s->find('.') != std::string::npos) return {nullptr, Fail("the count field cannot contain '.'")};
    st.value = std::make_unique<CountStage>(*s);
  } else {
    return {nullptr, Fail("Unrecognized pipeline stage name: '" + name + "'")};
  }
  return st;
}

// The $addToSet sets of a $group that are only ever counted: the $group at
// stages[i] is followed by an inclusion $project in which such a field F is
// read as {$size: "$F"} and nowhere else (every other field of the
// projection a flag, or an expression whose fields can be told, none of
// them F). Those sets are counted instead of built, and the projection reads
// "$F" where it read {$size: "$F"}: the same number, as an $addToSet result
// is always an array, and $size gives an int32 as the count does.
struct CountedSets {
  std::vector<std::string> names;  // none: nothing is counted
  Value project;                   // the $project's definition, rewritten
};
CountedSets CountedSetsAt(const List& stages, std::size_t i) {
  const auto& items = stages.items();
  if (i + 1 >= items.size()) return {};
  const M* gm = items[i].AsMap();
  const M* pm = items[i + 1].AsMap();
  if (!gm || !pm || gm->size() != 1 || pm->size() != 1) return {};
  if (gm->entries().front().first != "$group" || pm->entries().front().first != "$project") return {};
  const M* group = gm->entries().front().second.AsMap();
  const M* project = pm->entries().front().second.AsMap();
  if (!group || !project) return {};
  std::vector<std::string> sets;
  for (const auto& [name, v] : group->entries()) {
    const M* a = v.AsMap();
    if (name != "_id" && a && a->size() == 1 && a->entries().front().first == "$addToSet") {
      sets.push_back(name);
    }
  }
  if (sets.empty()) return {};
  // The set a field's definition counts ({$size: "$F"}), or empty.
  auto counted = [&sets](const Value& v) -> std::string {
    const M* m = v.AsMap();
    if (!m || m->size() != 1 || m->entries().front().first != "$size") return {};
    const std::string* path = m->entries().front().second.AsString();
    if (!path || path->size() < 2 || (*path)[0] != '$') return {};
    const std::string name = path->substr(1);
    return std::find(sets.begin(), sets.end(), name) != sets.end() ? name : std::string();
  };
  std::vector<std::string> read, sized;
  for (const auto& [key, v] : project->entries()) {
    if (key.find('.') != std::string::npos || (!key.empty() && key[0] == '$')) return {};
    bool include = false;
    if (FlagOf(v, include)) {
      if (!include && key != "_id") return {};  // an exclusion: no computed fields
      if (include) read.push_back(key);
      continue;
    }
    if (const M* m = v.AsMap(); m && (m->empty() || m->entries().front().first.empty() ||
                                      m->entries().front().first[0] != '$')) {
      return {};  // a nested projection
    }
    if (std::string name = counted(v); !name.empty()) {
      sized.push_back(std::move(name));
      continue;
    }
    if (!internal::ExprFields(v, read)) return {};
  }
  CountedSets out;
  for (const std::string& name : sized) {
    if (std::find(read.begin(), read.end(), name) == read.end() &&
        std::find(out.names.begin(), out.names.end(), name) == out.names.end()) {
      out.names.push_back(name);
    }
  }
  if (out.names.empty()) return {};
  M rewritten = M::Make();
  for (const auto& [key, v] : project->entries()) {
    const std::string name = counted(v);
    const bool folded =
        !name.empty() && std::find(out.names.begin(), out.names.end(), name) != out.names.end();
    rewritten.Set(key, folded ? Value("$" + name) : v);
  }
  out.project = Value(rewritten);
  return out;
}

// Below this many documents per part, a thread costs more than it saves.
constexpr std::size_t kMinPerPart = 32768;

// The documents [from, to) of source, as a source of their own.
DocSource SliceSource(const DocSource& source, std::size_t from, std::size_t to) {
  DocSource out;
  std::size_t at = 0;
  for (const auto& c : source.chunks) {
    const std::size_t a = std::max(from, at), b = std::min(to, at + c.size());
    if (a < b) out.chunks.push_back(c.subspan(a - at, b - a));
    at += c.size();
  }
  return out;
}

// The index of a $group that only $match stages precede, or -1.
int LeadingGroup(const List& stages) {
  const auto& items = stages.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const M* m = items[i].AsMap();
    if (!m || m->size() != 1) return -1;
    const std::string& name = m->entries().front().first;
    if (name == "$group") return int(i);
    if (name != "$match") return -1;
  }
  return -1;
}

// The leading $match stages and the $group of a pipeline, compiled for one
// part of the input.
struct GroupPart {
  std::vector<StagePtr> chain;
  GroupStage* group = nullptr;
  Error err;
};
using GroupPartPtr = std::unique_ptr<GroupPart>;

// Frees parts side by side (the caller waits: freeing in the background
// was found to slow the next call's start).
void FreeParts(std::vector<GroupPartPtr>& parts) {
  toolkit::RunPooledParts(unsigned(parts.size()), [&](unsigned k) { parts[k].reset(); });
  parts.clear();
}

// Merges the groups of parts (in input order) on as many threads: thread r
// takes the groups whose hash falls in its range, in every part in order,
// and folds each into the part where that group first appears. Part 0 then
// passes on every group in the order one pass gives: by the part where a
// group first appears, then by its place there.
void MergeApart(std::vector<GroupPartPtr>& work, Error& err) {
  const unsigned n = unsigned(work.size());
  std::vector<std::vector<std::uint8_t>> first(n);  // per part: 1 where a group first appears
  for (unsigned p = 0; p < n; ++p) first[p].assign(work[p]->group->Index().size(), 0);
  std::atomic<bool> tooMany{false};
  toolkit::RunPooledParts(n, [&](unsigned r) {
    // This range's groups, each by the (part, group) where it first appears.
    internal::PartGroups seen(n);
    auto hashOf = [&](unsigned p, std::uint32_t og) { return work[p]->group->Index().HashOf(og); };
    std::vector<std::uint32_t> mine;  // a part's groups in this range
    std::string scratch[2];           // _ids made to compare them
    for (unsigned p = 0; p < n; ++p) {
      GroupStage& st = *work[p]->group;
      const internal::GroupIndex& ix = st.Index();
      mine.clear();
      for (std::uint32_t og = 0; og < ix.size(); ++og) {
        if (internal::PartitionOf(ix.HashOf(og), n) == r) mine.push_back(og);
      }
      // The first part's groups are all new here: room for them at once.
      if (p == 0) seen.Reserve(mine.size());
      // Another thread wrote these groups: their lines are fetched ahead.
      constexpr std::size_t kAhead = 8;
      for (std::size_t i = 0; i < mine.size(); ++i) {
        if (i + kAhead < mine.size()) st.PrefetchGroup(mine[i + kAhead]);
        const std::uint32_t og = mine[i];
        const std::uint64_t h = ix.HashOf(og);
        const std::uint8_t* rec = ix.Record(og);
        unsigned p0 = 0;
        std::uint32_t g0 = 0;
        const bool met = p > 0 && seen.Find(
            h,
            [&](unsigned q, std::uint32_t qg) {
              const GroupStage& other = *work[q]->group;
              return other.SameRecords(other.Index().Record(qg), st, rec, scratch);
            },
            p0, g0);
        if (met) {
          work[p0]->group->MergeGroup(g0, st, og);
          continue;
        }
        if (!seen.Add(h, p, og, hashOf)) {
          tooMany.store(true);
          return;
        }
        first[p][og] = 1;
      }
    }
  });
  if (tooMany.load()) {
    err = Fail("too many groups");
    return;
  }
  std::vector<std::pair<GroupStage*, std::uint32_t>> order;
  for (unsigned p = 0; p < n; ++p) {
    for (std::uint32_t og = 0; og < first[p].size(); ++og) {
      if (first[p][og]) order.emplace_back(work[p]->group, og);
    }
  }
  work[0]->group->TakeMerged(std::move(order));
}

// Merges the groups of parts (in input order) whose counted sets are
// sharded (see GroupStage::ShardSets): the groups and the other results
// part by part on this thread, then the sets' tables on as many threads as
// parts, each thread taking one table of every set of every part.
void MergeShardedParts(std::vector<GroupPartPtr>& work, Error& err) {
  const unsigned n = unsigned(work.size());
  std::vector<std::vector<std::uint32_t>> groupOf(n);
  GroupStage& into = *work[0]->group;
  for (unsigned p = 1; p < n; ++p) {
    if (!into.MergeFrom(*work[p]->group, &groupOf[p])) {
      err = work[0]->err;
      return;
    }
  }
  toolkit::RunPooledParts(n, [&](unsigned b) {
    std::string scratch;
    for (unsigned p = 1; p < n; ++p) into.MergeShards(b, *work[p]->group, groupOf[p], scratch);
  });
}

// Groups the documents the parts (in input order) sent to each partition
// (routes[part][partition], see GroupStage::RouteWide) on as many threads:
// the partition's stage takes, part by part in order, the groups the part
// made itself whose hashes fall in it, then the documents the part sent it.
// Every group is thus made in one partition only, from its documents in
// input order. Part 0 then passes on every group in the order one pass
// gives, that of their first documents; the partitions' stages (made by
// makePart) join work.
void GroupPartitions(std::vector<GroupPartPtr>& work,
                     std::vector<std::vector<std::vector<internal::Routed>>>& routes,
                     std::vector<std::vector<std::vector<std::uint32_t>>>& words,
                     const std::function<GroupPartPtr()>& makePart, Error& err) {
  const unsigned n = unsigned(work.size());
  internal::GroupingsByPartition().fetch_add(1, std::memory_order_relaxed);
  std::vector<GroupPartPtr> into;
  for (unsigned r = 0; r < n; ++r) {
    GroupPartPtr p = makePart();
    if (!p) return;
    p->group->TrackPlaces(0);
    p->group->GroupsOnePartition();
    into.push_back(std::move(p));
  }
  toolkit::RunPooledParts(n, [&](unsigned r) {
    GroupStage& st = *into[r]->group;
    // Keyed by words: the documents' words came with them.
    const std::size_t nw = st.Numbered() ? st.WordsPerDocument() : 0;
    const bool reads = st.ReadsRouted();
    for (unsigned w = 0; w < n; ++w) {
      if (!st.MergePartition(*work[w]->group, r, n)) return;
      const std::vector<internal::Routed>& list = routes[w][r];
      const std::uint32_t* kw = nw ? words[w][r].data() : nullptr;
      // The documents were read on another thread: fetched ahead.
      constexpr std::size_t kObjAhead = 16, kHeadAhead = 8;
      const std::size_t m = list.size();
      for (std::size_t i = 0; i < m; ++i) {
        if (reads) {
          if (i + kObjAhead < m) __builtin_prefetch(list[i + kObjAhead].doc);
          if (i + kHeadAhead < m) {
            const Doc& d = *list[i + kHeadAhead].doc;
            d.Prefetch(d.HeadBytes());
          }
        }
        if (!st.PushRouted(list[i], kw ? kw + i * nw : nullptr)) return;
      }
    }
    st.Flush();
  });
  for (const GroupPartPtr& p : into) {
    if (p->err) {
      err = p->err;
      return;
    }
  }
  // What the parts grouped and routed is in the partitions now.
  for (auto& lists : routes) {
    for (auto& l : lists) std::vector<internal::Routed>().swap(l);
  }
  for (auto& lists : words) {
    for (auto& l : lists) std::vector<std::uint32_t>().swap(l);
  }
  // The partitions' groups, each partition's in the order of their first
  // documents, merged by that order.
  std::size_t total = 0;
  for (const GroupPartPtr& p : into) total += p->group->Index().size();
  std::vector<std::pair<GroupStage*, std::uint32_t>> order;
  order.reserve(total);
  using Head = std::pair<std::uint64_t, unsigned>;  // (first place, partition)
  std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
  std::vector<std::uint32_t> next(n, 0);
  for (unsigned r = 0; r < n; ++r) {
    if (into[r]->group->Index().size()) heads.emplace(into[r]->group->FirstPlace(0), r);
  }
  while (!heads.empty()) {
    const unsigned r = heads.top().second;
    heads.pop();
    GroupStage* st = into[r]->group;
    order.emplace_back(st, next[r]++);
    if (next[r] < st->Index().size()) heads.emplace(st->FirstPlace(next[r]), r);
  }
  // The records stay where they were written: the partitions', and the
  // parts' own for the groups a part made before routing (taken over by
  // part 0 for the reading, see BeginOutput); the parts' indexes go.
  for (const GroupPartPtr& p : work) {
    p->group->DropGroups();
    if (p != work[0]) work[0]->group->AdoptRecords(*p->group);
  }
  work[0]->group->TakeMerged(std::move(order));
  for (GroupPartPtr& p : into) work.push_back(std::move(p));
}

// Runs the leading $match stages and the $group at stages[g] over parts of
// the input on several threads, and merges neighbouring parts' groups in
// input order as the parts finish (part 0 takes part 1, part 2 takes part 3,
// ...; then part 0 takes part 2, ...; merges of different pairs run side by
// side), or splits wide groupings by key hash (see GroupPartitions); the
// sets of `counted` are counted only (see CountedSetsAt). The parts go to
// `work` (for the caller to free); returns part 0,
// holding every group, in the order one pass gives; nullptr with err set
// when a part failed (the first failure in input order, as one pass would
// meet it first).
GroupPart* GroupInParts(const List& stages, int g, const std::vector<std::string>& counted,
                        const DocSource& input, unsigned parts,
                        const std::vector<std::string>* fields, std::vector<GroupPartPtr>& work,
                        Error& err, bool& onePass) {
  bool sharded = false;  // the counted sets of one group merge table by table
  // One snapshot of the text pool for every stage, which all key alike.
  const internal::PoolNumbers pool = internal::PoolSnapshot();
  auto makePart = [&]() -> GroupPartPtr {
    auto p = std::make_unique<GroupPart>();
    for (int i = 0; i <= g; ++i) {
      const auto& [name, def] = stages.items()[std::size_t(i)].AsMap()->entries().front();
      auto st = CompileStage(name, def);
      if (st.err) {
        err = st.err;
        return nullptr;
      }
      p->chain.push_back(std::move(st.value));
    }
    for (std::size_t i = 0; i < p->chain.size(); ++i) {
      p->chain[i]->err = &p->err;
      p->chain[i]->next = i + 1 < p->chain.size() ? p->chain[i + 1].get() : nullptr;
    }
    p->group = static_cast<GroupStage*>(p->chain.back().get());
    if (!counted.empty()) p->group->CountSetsOnly(counted);
    p->group->InputOutlivesPush(pool);
    sharded = p->group->ShardSets(parts);
    return p;
  };
  for (unsigned k = 0; k < parts; ++k) {
    GroupPartPtr p = makePart();
    if (!p) return nullptr;
    work.push_back(std::move(p));
  }
  internal::PartsOfLastGrouping().store(parts, std::memory_order_relaxed);
  const std::size_t n = input.size(), per = (n + parts - 1) / parts;
  // Groupings that make a new group for most documents of a part are split
  // by key hash instead: each part sends its documents to the partition of
  // their key, and each partition is grouped on a thread of its own (see
  // GroupPartitions), so that no group is made twice.
  std::vector<std::vector<std::vector<internal::Routed>>> routes(parts);
  std::vector<std::vector<std::vector<std::uint32_t>>> words(parts);  // (see RouteWide)
  for (unsigned k = 0; k < parts; ++k) {
    routes[k].resize(parts);
    words[k].resize(parts);
  }
  const bool wide = !sharded && parts <= 256 &&
                    work[0]->group->RouteWide(&routes[0], &words[0], 0, per);
  for (unsigned k = 1; wide && k < parts; ++k) {
    work[k]->group->RouteWide(&routes[k], &words[k], std::uint64_t(per) * k, per);
  }
  // Merges as a tree over the parts: at step s, part i (a multiple of 2s)
  // takes part i + s. Whichever of the two finishes second does the merge
  // and goes on up, so merging overlaps the scanning of slower parts. Parts
  // that failed are not merged (their failure is reported instead).
  unsigned levels = 0;
  while ((1u << levels) < parts) ++levels;
  // Arrivals at each (step, receiver): the second one merges.
  std::unique_ptr<std::atomic<unsigned>[]> arrived(new std::atomic<unsigned>[levels * parts]);
  for (unsigned i = 0; i < levels * parts; ++i) arrived[i].store(0, std::memory_order_relaxed);
  auto merge = [&](unsigned into, unsigned from) {
    GroupPart& a = *work[into];
    GroupPart& b = *work[from];
    if (!a.err && !b.err) a.group->MergeFrom(*b.group);
  };
  // Groups whose states merge group by group are merged after all parts,
  // each thread taking the groups of its own range of hashes.
  const bool apart = work[0]->group->MergesApart();
  // Groupings that may be routed but merge on one thread otherwise are
  // merged once every part is done, as the parts' groups go to the
  // partitions instead when any part routed.
  const bool mergeAfter = wide && !apart;
  toolkit::RunPooledParts(parts, [&](unsigned k) {
    DocSource slice = SliceSource(input, per * k, std::min(n, per * (k + 1)));
    Stage* first = work[k]->chain.front().get();
    if (internal::ScanSource(slice, fields, [first](const DocPtr& d) { return first->Push(d); })) {
      work[k]->group->Flush();
    }
    if (apart || sharded || mergeAfter) return;
    unsigned at = k;  // the part this thread holds, merged with those below it
    for (unsigned level = 0, step = 1; level < levels; ++level, step *= 2) {
      const unsigned into = at & ~(2 * step - 1);
      if (into + step >= parts) continue;  // no partner at this step
      if (arrived[level * parts + into].fetch_add(1, std::memory_order_acq_rel) == 0) {
        return;  // the partner is not done: it merges and goes on
      }
      merge(into, into + step);
      at = into;
    }
  });
  // A part that failed stopped there; the parts after it may have failed
  // too, later in the input.
  for (const GroupPartPtr& p : work) {
    if (p->err) {
      err = p->err;
      break;
    }
  }
  bool routed = false;
  for (unsigned k = 0; wide && k < parts; ++k) routed = routed || work[k]->group->Routing();
  if (!err && routed) {
    GroupPartitions(work, routes, words, makePart, err);
  } else if (!err && mergeAfter) {
    // The same tree of merges, each step's pairs side by side.
    for (unsigned step = 1; step < parts; step *= 2) {
      const unsigned pairs = (parts - 1) / (2 * step) + 1;
      toolkit::RunPooledParts(pairs, [&](unsigned i) {
        const unsigned into = i * 2 * step;
        if (into + step < parts) merge(into, into + step);
      });
    }
  } else if (!err && sharded) {
    MergeShardedParts(work, err);
  } else if (!err && apart) {
    MergeApart(work, err);
  }
  // Partitions meet their documents out of input order: a failure of an
  // expression there may not be the first one pass meets, which the caller
  // then finds by grouping on one thread.
  onePass = err && wide && work[0]->group->ComputesArguments();
  return err ? nullptr : work[0].get();
}

// Tells the stages that keep documents what they keep: a $sort whether its
// documents are the source's or made on the way (charged whole), and how
// many of its first it passes on when a $limit (after any $skip) follows;
// the sink where its results are charged.
void PlanMemory(const std::vector<StagePtr>& chain, toolkit::MemoryLease* results) {
  bool made = false;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Stage* s = chain[i].get();
    if (auto* sort = dynamic_cast<SortStage*>(s)) {
      if (made) sort->InputMade();
      std::int64_t skipped = 0;
      for (std::size_t j = i + 1; j < chain.size(); ++j) {
        if (const auto* sk = dynamic_cast<const SkipStage*>(chain[j].get())) {
          skipped += sk->n();
          continue;
        }
        if (const auto* lim = dynamic_cast<const LimitStage*>(chain[j].get())) {
          if (skipped <= (std::int64_t(1) << 40)) sort->KeepFirst(skipped + lim->n());
        }
        break;
      }
      continue;
    }
    if (auto* sink = dynamic_cast<SinkStage*>(s)) {
      sink->ChargeTo(results, made);
      continue;
    }
    if (!dynamic_cast<const MatchStage*>(s) && !dynamic_cast<const SkipStage*>(s) &&
        !dynamic_cast<const LimitStage*>(s)) {
      made = true;
    }
  }
}

// True when the documents pushed to s reach the end of the pipeline with
// their _ids as they are (stages after s only drop or reorder documents).
bool PassesIdsOn(const Stage* s) {
  for (; s; s = s->next) {
    if (dynamic_cast<const SinkStage*>(s)) return true;
    if (!dynamic_cast<const SortStage*>(s) && !dynamic_cast<const MatchStage*>(s) &&
        !dynamic_cast<const LimitStage*>(s) && !dynamic_cast<const SkipStage*>(s)) {
      return false;
    }
  }
  return false;
}


// A sink that holds every document of a $out (for the result).
class HeldOut final : public OutSink {
 public:
  Error Take(std::vector<DocPtr>& slice) override {
    docs.insert(docs.end(), std::make_move_iterator(slice.begin()),
                std::make_move_iterator(slice.end()));
    return {};
  }
  Error Ids(std::size_t from, std::size_t to,
            const std::function<void(std::size_t, ValueView)>& id) override {
    for (std::size_t i = from; i < to && i < docs.size(); ++i) id(i, docs[i]->Id());
    return {};
  }
  std::vector<DocPtr> docs;
};

// The documents of a $out on their way to its sink: whole slices are passed
// on as they gather (the rest at the end), each document given its _id
// first where it has none, the ids the documents brought checked as they
// come. The first refusal in output order is kept and nothing is passed on
// after it, so that the answer is the one met when the whole output is made
// and checked before any of it is written.
class OutFeed {
 public:
  OutFeed(OutSink& sink, std::vector<DocPtr>& docs, std::vector<char>& made, std::string ns)
      : sink_(sink), docs_(docs), made_(made), ns_(std::move(ns)) {}

  // Passes on the whole slices held (everything, with last). idsDiffer: the
  // ids are a grouping's keys, which differ from each other already.
  void Pass(bool last, bool idsDiffer) {
    base_ = passed_;
    std::size_t from = 0;
    while (docs_.size() - from >= kOutSlice || (last && from < docs_.size())) {
      const std::size_t to = std::min(docs_.size(), from + kOutSlice);
      if (!err_) Check(from, to, idsDiffer);
      if (!err_ && !sinkErr_) {
        slice_.assign(std::make_move_iterator(docs_.begin() + std::ptrdiff_t(from)),
                      std::make_move_iterator(docs_.begin() + std::ptrdiff_t(to)));
        sinkErr_ = sink_.Take(slice_);
        slice_.clear();
      }
      passed_ += to - from;
      from = to;
    }
    docs_.erase(docs_.begin(), docs_.begin() + std::ptrdiff_t(from));
    made_.erase(made_.begin(), made_.begin() + std::ptrdiff_t(from));
    base_ = passed_;
  }

  // Once everything is passed on: the first id refused, else the sink's
  // failure. New ObjectIds differ from each other by their making; they are
  // checked against the ids the documents brought only when any of those is
  // an ObjectId too.
  Error Finish() {
    if (!err_ && !sinkErr_ && givenObjectIds_) {
      for (const auto& [from, to] : newRuns_) {
        Error read = sink_.Ids(from, to, [&](std::size_t at, ValueView id) {
          if (!err_ && !Fresh(id, at)) err_ = err_ ? err_ : Duplicate(id);
        });
        if (!err_ && read) err_ = read;
        if (err_) break;
      }
    }
    return err_ ? err_ : sinkErr_;
  }

 private:
  // Checks documents [from, to) of those held, giving _ids; false at the
  // first refused (err_).
  bool Check(std::size_t from, std::size_t to, bool idsDiffer) {
    for (std::size_t k = from; k < to; ++k) {
      DocPtr& d = docs_[k];
      const std::size_t at = base_ + k;
      if (made_[k]) {
        NewId(at);
        continue;
      }
      ValueView id = d->Id();
      if (id.missing()) {
        const toolkit::ObjectId oid = toolkit::ObjectId::New();
        b_.Append("_id", ValueView{BType::ObjectId, oid.bytes.data()});
        for (std::size_t i = 0; i < d->size(); ++i) b_.Append(d->key(i), d->at(i));
        d = b_.Finish();
        NewId(at);
        continue;
      }
      if (idsDiffer) continue;
      if (id.type == BType::Array) {
        err_ = Fail("can't use an array for _id");
        return false;
      }
      givenObjectIds_ = givenObjectIds_ || id.type == BType::ObjectId;
      if (!Fresh(id, at)) {
        err_ = err_ ? err_ : Duplicate(id);
        return false;
      }
    }
    return true;
  }
  void NewId(std::size_t at) {
    if (!newRuns_.empty() && newRuns_.back().second == at) {
      ++newRuns_.back().second;
    } else {
      newRuns_.emplace_back(at, at + 1);
    }
  }
  // Whether no document before has this id; files it under its place `at`.
  // Ids are told apart by their keys' bytes (AppendKey), but only hashes of
  // them are kept: the id of an earlier document is read again when a hash
  // agrees, from those held or else from the sink.
  bool Fresh(ValueView id, std::size_t at) {
    key_.clear();
    AppendKey(id, key_);
    const std::uint64_t h = internal::HashBytes(key_.data(), key_.size());
    const bool seen = ids_.Find(h, [&](std::int64_t s) {
      const std::size_t earlier = std::size_t(s - 1);
      other_.clear();
      if (earlier >= base_) {
        AppendKey(docs_[earlier - base_]->Id(), other_);
      } else if (Error e = sink_.Ids(earlier, earlier + 1, [&](std::size_t, ValueView v) {
                   AppendKey(v, other_);
                 })) {
        err_ = e;  // the sink could not tell: the answer
        return true;
      }
      return other_ == key_;
    });
    if (seen) return false;
    ids_.Insert(h, std::int64_t(at) + 1);
    return true;
  }
  Error Duplicate(ValueView id) const {
    return Fail("E11000 duplicate key error collection: " + ns_ +
                " index: _id_ dup key: { : " + toolkit::JsonString(id.ToValue()) + " }");
  }

  OutSink& sink_;
  std::vector<DocPtr>& docs_;
  std::vector<char>& made_;
  const std::string ns_;
  std::vector<DocPtr> slice_;
  std::size_t passed_ = 0;  // documents passed on (or let go after a failure)
  std::size_t base_ = 0;    // the place of docs_[0] in the output
  internal::HashIndex ids_;  // place + 1 by the hash of its id's key
  std::string key_, other_;
  std::vector<std::pair<std::size_t, std::size_t>> newRuns_;  // places given new ObjectIds
  bool givenObjectIds_ = false;
  // The first id refused, and the sink's failure: nothing is passed on
  // after either, but the ids are checked on after the sink's.
  Error err_, sinkErr_;
  DocBuilder b_;
};
// The documents of a grouping that ends a pipeline, made as they are read:
// it holds the grouping's stages (and its parts, when grouped in parts)
// until the last is made or it is let go.
class GroupProducer final : public DocProducer {
 public:
  GroupProducer(std::vector<StagePtr> chain, std::vector<GroupPartPtr> work, GroupStage* group)
      : chain_(std::move(chain)),
        work_(std::move(work)),
        group_(group),
        n_(group->Outputs()),
        readsInput_(group->ReadsInput()) {
    group_->err = &err_;  // no failure is met in making the documents
    group_->next = nullptr;
  }
  ~GroupProducer() override { Release(); }
  GroupProducer(const GroupProducer&) = delete;
  GroupProducer& operator=(const GroupProducer&) = delete;

  bool Next(DocPtr& d) override {
    if (!group_) return false;
    if (at_ >= n_) {
      Release();
      return false;
    }
    d = group_->MakeOutput(at_++);
    if (at_ == n_) Release();  // the document made holds what it needs
    return true;
  }
  void NextBatch(std::vector<DocPtr>& docs, std::size_t most, bool apart) override {
    docs.clear();
    if (!group_ || at_ >= n_) {
      Release();
      return;
    }
    const std::size_t to = std::min(n_, at_ + most);
    docs.resize(to - at_);
    if (apart && group_->MakesInLanes()) {
      group_->MakeInLanes(at_, to, docs.data());
    } else {
      for (std::size_t k = at_; k < to; ++k) docs[k - at_] = group_->MakeOutput(k);
    }
    at_ = to;
    if (at_ == n_) Release();
  }
  std::size_t size() const override { return n_; }
  bool ReadsInput() const override { return readsInput_; }

 private:
  // Lets go of the grouping (the allocator hands what it freed back to the
  // system over the next seconds, as for every piece of work).
  void Release() {
    if (!group_) return;
    group_->EndOutput();
    group_ = nullptr;
    FreeParts(work_);
    chain_.clear();
  }

  std::vector<StagePtr> chain_;
  std::vector<GroupPartPtr> work_;
  GroupStage* group_;
  const std::size_t n_;
  const bool readsInput_;
  std::size_t at_ = 0;
  Error err_;
};

}  // namespace

namespace {

// RunPipeline's body. With ordered, the documents come from it (in the order
// of a $sort taken off the front of stages) instead of from input.
Outcome<PipelineResult> Run(const List& stages, const DocSource& input, const OrderedDocs* ordered,
                            std::string_view database, unsigned threads, OutSink* sink, bool lazy) {
  PipelineResult result;
  Error err;
  std::vector<StagePtr> chain;
  const auto& items = stages.items();
  // The stages from `split` on (all OneByOne, at least one of them making
  // documents) run on several threads.
  std::size_t split = items.size();
  if (threads > 1) {
    bool makes = false;
    for (std::size_t i = items.size(); i-- > 0;) {
      const M* m = items[i].AsMap();
      if (!m || m->size() != 1) break;
      const std::string& name = m->entries().front().first;
      if (name == "$out" && i + 1 == items.size()) continue;
      if (!OneByOne(name)) break;
      makes = makes || name != "$match";
      split = i;
    }
    if (!makes) split = items.size();
  }
  SplitStage::Defs splitDefs;
  std::vector<StagePtr> splitStages;
  // Per stage: for a $group, the sets counted only; for the $project after
  // it, its definition rewritten (see CountedSetsAt).
  std::vector<CountedSets> counted(items.size());
  for (std::size_t i = 0; i + 1 < items.size(); ++i) counted[i] = CountedSetsAt(stages, i);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const M* m = items[i].AsMap();
    if (!m || m->size() != 1) {
      return {{}, Fail("A pipeline stage specification object must contain exactly one field.")};
    }
    const auto& [name, stageDef] = m->entries().front();
    const Value& def = i > 0 && !counted[i - 1].names.empty() ? counted[i - 1].project : stageDef;
    if (name == "$out") {
      if (i + 1 != items.size()) {
        return {{}, Fail("$out can only be the final stage in the pipeline")};
      }
      const std::string* s = def.AsString();
      if (!s) return {{}, Fail("$out only supports a string argument, not " + KindNameOf(def))};
      if (s->empty()) return {{}, Fail("Invalid $out target namespace: the collection name is empty")};
      if (s->find('$') != std::string::npos || s->find('\0') != std::string::npos) {
        return {{}, Fail("Invalid $out target namespace: " + *s)};
      }
      result.hasOut = true;
      result.outCollection = *s;
      continue;
    }
    Outcome<StagePtr> st = CompileStage(name, def);
    if (st.err) return {{}, st.err};
    if (!counted[i].names.empty()) static_cast<GroupStage*>(st.value.get())->CountSetsOnly(counted[i].names);
    if (i >= split) {
      splitDefs.emplace_back(name, &def);
      splitStages.push_back(std::move(st.value));
    } else {
      chain.push_back(std::move(st.value));
    }
  }
  if (!splitStages.empty()) {
    chain.push_back(std::make_unique<SplitStage>(std::move(splitDefs), std::move(splitStages),
                                                 threads, result.hasOut));
  }
  std::vector<char> made;  // per document for $out: given its _id on the way
  chain.push_back(std::make_unique<SinkStage>(result.docs, result.hasOut ? &made : nullptr));
  for (std::size_t i = 0; i < chain.size(); ++i) {
    chain[i]->err = &err;
    chain[i]->next = i + 1 < chain.size() ? chain[i + 1].get() : nullptr;
  }
  result.memory = std::make_shared<toolkit::MemoryLease>(toolkit::MemoryUse::Working);
  PlanMemory(chain, result.memory.get());
  // A grouping right before the end, read as its documents are made.
  GroupStage* readLater = nullptr;
  if (lazy && !result.hasOut && chain.size() >= 2) {
    readLater = dynamic_cast<GroupStage*>(chain[chain.size() - 2].get());
    if (readLater) readLater->ReadLater();
  }
  // A grouping whose keys become the output's _ids (its stage: the one of a
  // part, when grouped in parts).
  const GroupStage* idsGroup = nullptr;
  for (const StagePtr& st : chain) {
    if (const auto* gs = dynamic_cast<const GroupStage*>(st.get()); gs && PassesIdsOn(gs->next))
      idsGroup = gs;
  }
  // With a sink, the documents for $out leave in slices as they are made.
  const std::string ns = database.empty() ? result.outCollection
                                          : std::string(database) + "." + result.outCollection;
  // Without a sink they are all held, for the result.
  std::optional<HeldOut> held;
  if (result.hasOut && !sink) sink = &held.emplace();
  std::optional<OutFeed> feed;
  if (result.hasOut) {
    feed.emplace(*sink, result.docs, made, ns);
    static_cast<SinkStage*>(chain.back().get())->WhenFull([&] {
      feed->Pass(false, idsGroup && idsGroup->IdsDifferAsKeys());
      if (!held) result.memory->Clear();
    });
  }
  Stage* first = chain.front().get();
  std::vector<std::string> fields;
  bool known = SourceFields(stages, fields);
  const int g = LeadingGroup(stages);
  unsigned parts = unsigned(std::min<std::size_t>(threads, input.size() / kMinPerPart));
  // The threads of a grouping in parts are shared with the aggregations
  // under way beside it (held until its groups are merged and passed on).
  std::optional<ThreadShare> share;
  if (g >= 0 && parts > 1) {
    share.emplace(parts);
    parts = share->threads();
    for (const StagePtr& st : chain) {
      if (auto* split = dynamic_cast<SplitStage*>(st.get())) split->After(&*share);
    }
  }
  bool inParts = parts > 1 && share.has_value();
  // The documents written out are a grouping's, whose _ids differ as keys.
  bool idsDiffer = false;
  if (inParts) {
    // A large input grouped at the start: each thread groups a part, the
    // parts merge in input order (same groups, order and values as one pass);
    // the merged groups go on to the stages after the $group.
    std::vector<GroupPartPtr> work;
    bool onePass = false;
    GroupPart* grouped =
        GroupInParts(stages, g, counted[std::size_t(g)].names, input, parts,
                     known ? &fields : nullptr, work, err, onePass);
    if (grouped) {
      // A $sort right after the grouping sorts on the same threads.
      if (auto* sort = dynamic_cast<SortStage*>(chain[std::size_t(g)]->next)) sort->UseThreads(parts);
      grouped->group->next = chain[std::size_t(g)]->next;
      grouped->group->err = &err;
      idsGroup = PassesIdsOn(grouped->group->next) ? grouped->group : nullptr;
      // The grouping in parts ends the pipeline: it is the one read.
      const bool readParts = readLater == chain[std::size_t(g)].get();
      if (readParts) grouped->group->ReadLater();
      grouped->group->Finish();
      idsDiffer = grouped->group->IdsDifferAsKeys() && PassesIdsOn(grouped->group->next);
      if (readParts && !err) {
        share.reset();
        result.producer = std::make_unique<GroupProducer>(std::move(chain), std::move(work),
                                                          grouped->group);
        return {std::move(result), {}};
      }
    }
    idsGroup = nullptr;
    FreeParts(work);
    share.reset();
    if (onePass) {  // the stages of chain have seen nothing yet
      err = {};
      inParts = false;
    }
  }
  if (!inParts) {
    // Documents from the source outlive the scan.
    if (g >= 0) static_cast<GroupStage*>(chain[std::size_t(g)].get())->InputOutlivesPush(internal::PoolSnapshot());
    if (ordered) {
      (*ordered)([first](const DocPtr& d) { return first->Push(d); });
    } else {
      internal::ScanSource(input, known ? &fields : nullptr,
                           [first](const DocPtr& d) { return first->Push(d); });
    }
    if (!err) first->Finish();
    for (const StagePtr& st : chain) {
      if (const auto* gs = dynamic_cast<const GroupStage*>(st.get()); gs && PassesIdsOn(gs->next)) {
        idsDiffer = gs->IdsDifferAsKeys();
      }
    }
  }
  if (err) return {{}, err};
  if (readLater) {
    result.producer =
        std::make_unique<GroupProducer>(std::move(chain), std::vector<GroupPartPtr>{}, readLater);
    return {std::move(result), {}};
  }
  if (feed) {
    feed->Pass(true, idsDiffer);
    if (Error e = feed->Finish()) return {{}, e};
    if (held) result.docs = std::move(held->docs);
  }
  return {std::move(result), {}};
}

}  // namespace

Outcome<PipelineResult> RunPipeline(const List& stages, const DocSource& input,
                                    std::string_view database, unsigned threads, OutSink* out,
                                    bool lazy) {
  return Run(stages, input, nullptr, database, threads, out, lazy);
}

Outcome<PipelineResult> RunPipelineOrdered(const List& stages, const OrderedDocs& ordered,
                                           std::string_view database, unsigned threads,
                                           OutSink* out, bool lazy) {
  return Run(stages, DocSource{}, &ordered, database, threads, out, lazy);
}

}  // namespace docstore::engine
