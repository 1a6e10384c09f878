// Query documents compiled into a tree of predicates over resolved paths.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/internal.h"
#include "docstore/embedded/engine/regex.h"

namespace docstore::engine {

using internal::Fail;

namespace {

// ---- predicates on one value (a candidate reached by a path) ----

class Leaf {
 public:
  virtual ~Leaf() = default;
  // v may be Missing.
  virtual bool Test(ValueView v) const = 0;
  // Whether an array candidate's elements are tested too.
  virtual bool ExpandArrays() const { return true; }
};
using LeafPtr = std::unique_ptr<const Leaf>;

// A null operand is handled apart from the rest because it also takes a missing value: {"a": null}
// matches a document that has no field a.
class EqLeaf final : public Leaf {
 public:
  // null_ is read from v_, not from the parameter that has just been moved from, so v_ must stay
  // declared before null_.
  explicit EqLeaf(OwnedValue v) : v_(std::move(v)), null_(v_.view().nullish()) {}
  bool Test(ValueView v) const override {
    if (null_) return v.nullish();
    return ValuesEqual(v, v_.view());
  }

 private:
  OwnedValue v_;
  bool null_;
};

enum class CmpOp { Gt, Gte, Lt, Lte };

// One side of a range. A range such as {"$gt": 1, "$lt": 5} becomes two of these leaves, each
// unaware of the other.
class CmpLeaf final : public Leaf {
 public:
  // rank_ is read from v_ after the move, so it has to stay declared after v_. Keeping it spares
  // working out the operand's rank at each test.
  CmpLeaf(CmpOp op, OwnedValue v) : op_(op), v_(std::move(v)), rank_(TypeRank(v_.type())) {}
  bool Test(ValueView v) const override {
    // Type bracketing: only values of the operand's canonical type compare.
    if (TypeRank(v.type) != rank_) return false;
    int c = CompareValues(v, v_.view());
    switch (op_) {
      case CmpOp::Gt: return c > 0;
      case CmpOp::Gte: return c >= 0;
      case CmpOp::Lt: return c < 0;
      case CmpOp::Lte: return c <= 0;
    }
    return false;
  }

 private:
  CmpOp op_;
  OwnedValue v_;
  int rank_;
};

// Strings and symbols are searched for the pattern. A stored regex value matches only if its
// pattern and options are the same text as the operand's, so /a/ does not match a stored /a/i.
class RegexLeaf final : public Leaf {
 public:
  RegexLeaf(std::shared_ptr<const Pattern> p, std::string pattern, std::string options)
      : p_(std::move(p)), pattern_(std::move(pattern)), options_(std::move(options)) {}
  bool Test(ValueView v) const override {
    if (v.type == BType::String || v.type == BType::Symbol) return p_->Search(v.Str());
    if (v.type == BType::Regex) return v.RegexPattern() == pattern_ && v.RegexOptions() == options_;
    return false;
  }

 private:
  std::shared_ptr<const Pattern> p_;
  std::string pattern_, options_;
};

// The texts of an $in list. Texts of up to 8 bytes (codes, countries,
// flags: the usual lists) are found by their bytes read as one number and
// their length, in a small open-addressing table; longer ones in a ByteMap.
class TextSet {
 public:
  bool empty() const { return count_ == 0; }

  void Add(std::string_view s) {
    if (s.size() > kShort) {
      if (longer_.Insert(s, 0) != internal::ByteMap::kNone) ++count_;
      return;
    }
    const std::uint64_t w = Word(s.data(), s.size());
    const auto len = std::uint32_t(s.size());
    // Duplicates leave before the growth check, so a repeated text neither takes a slot nor
    // enlarges the table.
    if (Has(w, len)) return;
    // The table stays at most a quarter full: 16 slots take four texts, and the fifth (5 * 4 = 20
    // > 16) doubles them to 32. The free slots this leaves are what end the probe loops in Has and
    // Place.
    if ((shorts_ + 1) * 4 > slots_.size()) Grow();
    Place(Slot{w, len});
    ++shorts_;
    ++count_;
  }

  bool Has(std::string_view s) const {
    if (s.size() > kShort) return !longer_.empty() && longer_.Find(s) != internal::ByteMap::kNone;
    // With no short text stored, the answer comes without hashing.
    return shorts_ != 0 && Has(Word(s.data(), s.size()), std::uint32_t(s.size()));
  }

 private:
  static constexpr std::size_t kShort = 8;
  // Marks a free slot. Stored lengths run from 0 to 8, so the length tells a stored empty text
  // from a slot never used, though both may have a word of 0.
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  struct Slot {
    std::uint64_t word = 0;
    std::uint32_t len = kEmpty;
  };

  static std::uint64_t Word(const char* p, std::size_t n) { return internal::ShortTextWord(p, n); }
  // The length is mixed into the high bits so that texts with equal words but different lengths
  // tend to start apart. The shift keeps the top log2(size) bits of the product: with 16 slots,
  // shift 60 leaves a number from 0 to 15.
  std::size_t Home(std::uint64_t w, std::uint32_t len) const {
    const std::uint64_t h = (w ^ (std::uint64_t(len) << 59)) * 0x9E3779B97F4A7C15ull;
    return std::size_t(h >> shift_);
  }
  // Linear probing from the home slot. Nothing is ever removed, so the first free slot proves that
  // the text is absent.
  bool Has(std::uint64_t w, std::uint32_t len) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Home(w, len);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.word == w && s.len == len) return true;
      if (s.len == kEmpty) return false;
    }
  }
  // Expects a text that is not in the table yet and at least one free slot; Add and Grow see to
  // both.
  void Place(Slot slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(slot.word, slot.len);
    while (slots_[i].len != kEmpty) i = (i + 1) & mask;
    slots_[i] = slot;
  }
  // Every text is placed anew, since its home slot depends on the table size. The size must remain
  // a power of two, for the probe mask and for the shift.
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = old.empty() ? 16 : old.size() * 2;
    slots_.assign(size, Slot{});
    // Must be set before the loop below, because Place finds the home slot through shift_.
    shift_ = 64 - unsigned(std::countr_zero(size));
    for (const Slot& s : old) {
      if (s.len != kEmpty) Place(s);
    }
  }

  std::vector<Slot> slots_ = std::vector<Slot>(16);
  unsigned shift_ = 60;  // 64 - log2(slots_.size())
  std::size_t shorts_ = 0, count_ = 0;
  internal::ByteMap longer_;
};

// The pool numbers of an $in list's texts. The pool numbers each text once,
// in the order it takes them: for a number below the count taken before the
// lookups, membership is decided by the number alone; a text numbered later
// is to be tested by its bytes.
class PooledTexts {
 public:
  // The snapshot fixes which numbers this set can decide. It is taken when the owning InLeaf is
  // built, before its texts are added.
  PooledTexts() : pool_(internal::PoolSnapshot()) {}
  void Add(std::string_view s) {
    // A text the pool lacks, or one numbered at or past the snapshot's count, gets no bit. Decides
    // refuses such numbers, so their texts are compared by bytes instead.
    std::uint32_t ix;
    if (!pool_.Find(s, ix) || ix >= pool_.count) return;
    // One bit per number from the word of the lowest number wanted on.
    const std::uint32_t word = ix / 64;
    if (bits_.empty()) {
      base_ = word;
    } else if (word < base_) {
      // Zero words are put in front so that existing bits keep their numbers. After number 130
      // (word 2) comes 70 (word 1): one word is inserted, base_ drops from 2 to 1, and bit 6 of
      // the new first word is set.
      bits_.insert(bits_.begin(), base_ - word, 0);
      base_ = word;
    }
    if (word - base_ >= bits_.size()) bits_.resize(word - base_ + 1);
    bits_[word - base_] |= std::uint64_t(1) << (ix % 64);
  }
  bool Decides(std::uint32_t ix) const { return ix < pool_.count; }
  // Meaningful only for a number that Decides accepts; for others, false does not mean that the
  // text is not in the list.
  bool Has(std::uint32_t ix) const {
    // With base_ 2, number 70 gives 1 - 2 = 0xFFFFFFFF, which fails the size check below, so one
    // comparison covers both ends of the range.
    const std::uint32_t at = ix / 64 - base_;  // wraps round below base_
    return at < bits_.size() && ((bits_[at] >> (ix % 64)) & 1) != 0;
  }

 private:
  internal::PoolNumbers pool_;
  std::uint32_t base_ = 0;
  std::vector<std::uint64_t> bits_;
};

// The list is split by kind so that each candidate is looked up in a set rather than compared with
// every entry; only the regexes are tried one by one.
class InLeaf final : public Leaf {
 public:
  bool Test(ValueView v) const override {
    if (v.type == BType::String) {
      if (texts_.Has(v.Str())) return true;
      for (const RegexLeaf& r : regexes_) {
        if (r.Test(v)) return true;
      }
      return false;
    }
    // A null in the list takes both null and missing values. Without one, a missing value is
    // turned away here and never reaches the key lookup.
    if (v.nullish()) {
      if (null_) return true;
      if (v.missing()) return false;
    }
    if (v.type == BType::Symbol) {
      if (texts_.Has(v.Str())) return true;
    }
    // Strings have returned by now, so this serves symbols and stored regex values; RegexLeaf
    // rejects the other types.
    for (const RegexLeaf& r : regexes_) {
      if (r.Test(v)) return true;
    }
    if (others_.empty()) return false;
    // The buffer is kept per thread so that its capacity is reused from one call to the next
    // without sharing it between threads. It must be cleared first, or the key would start with
    // the bytes of the previous value.
    thread_local std::string key;
    key.clear();
    AppendKey(v, key);
    return others_.Find(key) != internal::ByteMap::kNone;
  }

  // For a string: whether it is in the set (as Test says).
  bool HasString(std::string_view s) const { return texts_.Has(s); }
  // For the text of pool number ix: whether the number decides, and then
  // whether the text is in the set (as HasString says of its bytes).
  bool PooledDecides(std::uint32_t ix) const { return pooled_.Decides(ix); }
  bool HasPooled(std::uint32_t ix) const { return pooled_.Has(ix); }
  // Whether Test of a string is HasString.
  bool TextsDecide() const { return regexes_.empty(); }

  // Both sets must receive each text: TopInNode may answer from either, and a text known only by
  // its bytes would be denied when looked up by its pool number.
  void AddText(std::string_view s) {
    texts_.Add(s);
    pooled_.Add(s);
  }
  void AddNull() { null_ = true; }
  void AddRegex(RegexLeaf r) { regexes_.push_back(std::move(r)); }
  // Stores the value under the same AppendKey bytes that Test builds for a candidate; the two must
  // keep using the same encoding. InSet sends nulls and strings elsewhere.
  void AddOther(ValueView v) {
    std::string key;
    AppendKey(v, key);
    others_.Insert(key, 0);
  }

 private:
  TextSet texts_;
  PooledTexts pooled_;
  internal::ByteMap others_;
  std::vector<RegexLeaf> regexes_;
  bool null_ = false;
};

class ExistsLeaf final : public Leaf {
 public:
  bool Test(ValueView v) const override { return !v.missing(); }
  // The array itself already answers the question, and an empty array exists as well.
  bool ExpandArrays() const override { return false; }
};

class SizeLeaf final : public Leaf {
 public:
  explicit SizeLeaf(std::int64_t n) : n_(n) {}
  bool Test(ValueView v) const override {
    return v.type == BType::Array && std::int64_t(internal::CountElements(v)) == n_;
  }
  // Only the array a path reaches is counted, so [[1, 2]] has size 1 and does not match {"$size":
  // 2} through its inner array.
  bool ExpandArrays() const override { return false; }

 private:
  std::int64_t n_;
};

// Stands for a condition that is valid but can't be met, such as {"$size": 2.5}.
class NeverLeaf final : public Leaf {
 public:
  bool Test(ValueView) const override { return false; }
};

// All of several predicates on the same element ($elemMatch with operators).
class AllLeaf final : public Leaf {
 public:
  // With no parts, Test accepts every value.
  explicit AllLeaf(std::vector<LeafPtr> parts) : parts_(std::move(parts)) {}
  bool Test(ValueView v) const override {
    for (const auto& p : parts_) {
      if (!p->Test(v)) return false;
    }
    return true;
  }

 private:
  std::vector<LeafPtr> parts_;
};

// ---- nodes on a document ----

class MatchNode {
 public:
  virtual ~MatchNode() = default;
  virtual bool Matches(const Doc& d) const = 0;
};
using NodePtr = std::unique_ptr<const MatchNode>;

class TrueNode final : public MatchNode {
 public:
  bool Matches(const Doc&) const override { return true; }
};

class AndNode final : public MatchNode {
 public:
  explicit AndNode(std::vector<NodePtr> k) : kids_(std::move(k)) {}
  bool Matches(const Doc& d) const override {
    for (const auto& k : kids_) {
      if (!k->Matches(d)) return false;
    }
    return true;
  }

 private:
  std::vector<NodePtr> kids_;
};

// Serves $or and $nor alike: the first child that matches settles the answer, true for $or and
// false for $nor.
class OrNode final : public MatchNode {
 public:
  OrNode(std::vector<NodePtr> k, bool nor) : kids_(std::move(k)), nor_(nor) {}
  bool Matches(const Doc& d) const override {
    for (const auto& k : kids_) {
      if (k->Matches(d)) return !nor_;
    }
    return nor_;
  }

 private:
  std::vector<NodePtr> kids_;
  bool nor_;
};

// Negates the outcome for the whole path, so it holds when none of the values reached passes. That
// is why {"$ne": 1} rejects [1, 2], although 2 differs from 1.
class NotNode final : public MatchNode {
 public:
  explicit NotNode(NodePtr k) : kid_(std::move(k)) {}
  bool Matches(const Doc& d) const override { return !kid_->Matches(d); }

 private:
  NodePtr kid_;
};

// Tests a leaf against every value a path reaches.
class FieldNode final : public MatchNode {
 public:
  // expand_ is asked of leaf_, as the parameter is already moved from; leaf_ must therefore stay
  // declared before expand_.
  FieldNode(std::string path, LeafPtr leaf)
      : path_(path), leaf_(std::move(leaf)), expand_(leaf_->ExpandArrays()) {}
  bool Matches(const Doc& d) const override {
    ValueView head = path_.Head(d);
    // Head has resolved the first segment, so a path without dots is done here, and Walk goes on
    // from segment 1 for the others.
    if (path_.segments().size() == 1) return TestOne(head);
    auto f = [this](ValueView v) { return TestOne(v); };
    return internal::Walk(head, path_.segments(), 1, f);
  }

 private:
  // The array is tested as a whole first, then its elements, one level deep: equality to 1 matches
  // [1, 2] but not [[1]].
  bool TestOne(ValueView v) const {
    if (leaf_->Test(v)) return true;
    if (expand_ && v.type == BType::Array) {
      BsonIter it(v);
      while (it.Next()) {
        if (leaf_->Test(it.value())) return true;
      }
    }
    return false;
  }

  FieldPath path_;
  LeafPtr leaf_;
  bool expand_;
};

// An $in (or, negated, an $nin) on a top-level field, answered straight
// from the set when the field holds a string (a pooled text by its pool
// number, when that decides); any other value (arrays, missing, other kinds)
// goes through the general test.
class TopInNode final : public MatchNode {
 public:
  // in_ is taken before the leaf is handed on. The leaf then belongs to the FieldNode inside
  // general_, so in_ stays valid as long as this node keeps general_.
  TopInNode(const std::string& path, std::unique_ptr<const InLeaf> leaf, bool negate)
      : path_(path), in_(leaf.get()), negate_(negate) {
    NodePtr test = std::make_unique<FieldNode>(path, std::move(leaf));
    general_ = negate ? std::make_unique<NotNode>(std::move(test)) : std::move(test);
  }
  bool Matches(const Doc& d) const override {
    const int slot = path_.HeadSlot(d);
    if (slot >= 0) {
      std::uint32_t ix;
      // Tried first because the answer then needs neither the value nor its bytes.
      if (d.PoolNumber(std::size_t(slot), ix) && in_->PooledDecides(ix)) {
        return in_->HasPooled(ix) != negate_;
      }
      const ValueView v = d.at(std::size_t(slot));
      // The set alone is the full answer only because FieldTest builds this node just for lists
      // without regexes. Comparing with negate_ flips the result for $nin and $ne.
      if (v.type == BType::String) return in_->HasString(v.Str()) != negate_;
    }
    // Already negated where needed, so negate_ must not be applied again.
    return general_->Matches(d);
  }

 private:
  FieldPath path_;
  const InLeaf* in_;  // held by general_
  bool negate_;
  NodePtr general_;
};

// The test of leaf on every value path reaches (negate: that none passes).
NodePtr FieldTest(const std::string& path, LeafPtr leaf, bool negate) {
  // A dotted path may reach several values through arrays, which the single-slot shortcut can't
  // answer, so it always gets the general node.
  if (path.find('.') == std::string::npos) {
    if (const auto* in = dynamic_cast<const InLeaf*>(leaf.get()); in && in->TextsDecide()) {
      // Ownership passes from leaf to the new pointer, which holds the same object under its
      // concrete type.
      leaf.release();
      return std::make_unique<TopInNode>(path, std::unique_ptr<const InLeaf>(in), negate);
    }
  }
  NodePtr test = std::make_unique<FieldNode>(path, std::move(leaf));
  return negate ? std::make_unique<NotNode>(std::move(test)) : std::move(test);
}

// ---- compiling ----

class MatcherImpl final : public Matcher {
 public:
  MatcherImpl(NodePtr root, bool all, std::vector<std::pair<std::string, OwnedValue>> eq)
      : root_(std::move(root)), all_(all) {
    // The member is declared in the base class, so it can't be set in the initializer list.
    equalities_ = std::move(eq);
  }
  bool Matches(const Doc& d) const override { return root_->Matches(d); }
  bool MatchesAll() const override { return all_; }

 private:
  NodePtr root_;
  bool all_;
};

// Matches a nested BSON document against a compiled query ($elemMatch).
class ElemMatchLeaf final : public Leaf {
 public:
  // The query's paths start at the element: for {"items": {"$elemMatch": {"qty": 2}}}, q_ looks up
  // qty in each document inside items.
  explicit ElemMatchLeaf(NodePtr q) : q_(std::move(q)) {}
  bool Test(ValueView v) const override {
    if (v.type != BType::Array) return false;
    BsonIter it(v);
    while (it.Next()) {
      ValueView e = it.value();
      if (e.type != BType::Document) continue;
      std::string packed;  // a packed document read as the BSON it stands for
      if (BsonPayloadSize(e) != e.PayloadSize()) packed = BsonOf(e);
      // A BSON document takes at least five bytes even without fields, so an empty string can only
      // mean that no repacking was needed.
      auto d = packed.empty() ? DocFromBson(e.DocData(), e.DocSize())
                              : DocFromBson(reinterpret_cast<const std::uint8_t*>(packed.data()),
                                            packed.size());
      // An element that can't be read as a document counts as not matching, and the search goes
      // on.
      if (!d.err && q_->Matches(*d.value)) return true;
    }
    return false;
  }
  bool ExpandArrays() const override { return false; }

 private:
  NodePtr q_;
};

// One element has to pass everything in l_. For {"$gt": 1, "$lt": 5}, the array [0, 7] fails here,
// while without $elemMatch it passes, as 7 meets the first condition and 0 the second.
class ElemMatchValueLeaf final : public Leaf {
 public:
  explicit ElemMatchValueLeaf(LeafPtr l) : l_(std::move(l)) {}
  bool Test(ValueView v) const override {
    if (v.type != BType::Array) return false;
    BsonIter it(v);
    while (it.Next()) {
      if (l_->Test(it.value())) return true;
    }
    return false;
  }
  bool ExpandArrays() const override { return false; }

 private:
  LeafPtr l_;
};

// Negates the test of a single value. It is used only inside $elemMatch on values; elsewhere
// negation has to cover the whole path and is done by NotNode.
class NotLeaf final : public Leaf {
 public:
  explicit NotLeaf(LeafPtr l) : l_(std::move(l)) {}
  bool Test(ValueView v) const override { return !l_->Test(v); }
  bool ExpandArrays() const override { return false; }

 private:
  LeafPtr l_;
};

// Only the first key decides: {"$gt": 1} holds operators, while {} and {"a": 1, "$gt": 2} are
// plain values to compare with.
bool IsOperatorDoc(const M& m) {
  return !m.empty() && !m.entries().front().first.empty() && m.entries().front().first[0] == '$';
}

Outcome<OwnedValue> Owned(const Value& v) { return OwnedValue::From(v); }

// Turns a query into nodes and gathers equality hints on the way. Parts whose conditions need not
// hold for every match are compiled by a separate Compiler, whose hints are dropped with it.
class Compiler {
 public:
  // Appends to out; the caller must join the nodes with a logical and. An empty query adds
  // nothing.
  Error Top(const M& q, std::vector<NodePtr>& out, int depth) {
    if (depth > 100) return Fail("query is nested too deeply");
    for (const auto& [k, v] : q.entries()) {
      if (!k.empty() && k[0] == '$') {
        if (Error e = TopOperator(k, v, out, depth)) return e;
        continue;
      }
      if (Error e = Field(k, v, out, depth)) return e;
    }
    return {};
  }

  // Pairs that every matching document satisfies in the matcher's sense, so an array may meet one
  // through an element.
  std::vector<std::pair<std::string, OwnedValue>> equalities;

 private:
  Error TopOperator(const std::string& k, const Value& v, std::vector<NodePtr>& out, int depth) {
    if (k == "$and" || k == "$or" || k == "$nor") {
      const List* l = v.AsList();
      if (!l || l->empty()) return Fail("$and/$or/$nor must be a nonempty array");
      std::vector<NodePtr> kids;
      for (const Value& item : l->items()) {
        const M* m = item.AsMap();
        if (!m) return Fail("$or/$and/$nor entries need to be full objects");
        // The fields of one entry belong together: {"$or": [{"a": 1, "b": 2}, {"c": 3}]} asks for
        // both a and b, or for c. An empty entry becomes a node that is always true.
        std::vector<NodePtr> parts;
        if (k == "$and" && depth == 0) {
          // A top-level $and narrows like the top level itself.
          if (Error e = Top(*m, parts, depth)) return e;
        } else {
          // An equality in one branch of an $or does not hold for every match, so it must not
          // reach this compiler's list.
          Compiler sub;
          if (Error e = sub.Top(*m, parts, depth + 1)) return e;
        }
        kids.push_back(Conj(std::move(parts)));
      }
      if (k == "$and") {
        out.push_back(std::make_unique<AndNode>(std::move(kids)));
      } else {
        out.push_back(std::make_unique<OrNode>(std::move(kids), k == "$nor"));
      }
      return {};
    }
    // Accepted without adding a node, so a query holding only a comment still counts as matching
    // everything.
    if (k == "$comment") return {};
    return Fail("unknown top level operator: " + k);
  }

  static NodePtr Conj(std::vector<NodePtr> parts) {
    if (parts.empty()) return std::make_unique<TrueNode>();
    if (parts.size() == 1) return std::move(parts[0]);
    return std::make_unique<AndNode>(std::move(parts));
  }

  Error Field(const std::string& path, const Value& v, std::vector<NodePtr>& out, int depth) {
    // A bare regex searches the field's text, unlike other plain values, which are tested for
    // equality.
    if (const auto* r = v.AsRegex()) {
      LeafPtr leaf;
      if (Error e = RegexOf(r->pattern, r->options, leaf)) return e;
      out.push_back(std::make_unique<FieldNode>(path, std::move(leaf)));
      return {};
    }
    const M* m = v.AsMap();
    if (m && IsOperatorDoc(*m)) {
      std::vector<LeafPtr> leaves;
      std::vector<NodePtr> nodes;
      if (Error e = Operators(path, *m, leaves, nodes, depth, false, true)) return e;
      // Each leaf gets its own node, so different elements of an array may satisfy different
      // operators of the same field.
      for (auto& l : leaves) out.push_back(FieldTest(path, std::move(l), false));
      for (auto& n : nodes) out.push_back(std::move(n));
      return {};
    }
    auto o = Owned(v);
    if (o.err) return o.err;
    // Has to come before the next statement, which moves the value away.
    NoteEquality(path, o.value);
    out.push_back(FieldTest(path, EqualTo(std::move(o.value)), false));
    return {};
  }

  // The test of equality to v. A text equals exactly what an $in of that
  // one text takes (strings and symbols of those bytes, also as array
  // elements), whose set answers it faster.
  static LeafPtr EqualTo(OwnedValue v) {
    if (v.type() == BType::String) {
      auto in = std::make_unique<InLeaf>();
      in->AddText(v.view().Str());
      return in;
    }
    return std::make_unique<EqLeaf>(std::move(v));
  }

  // Null is left out because equality to null also accepts a missing field, so the pair would not
  // describe every match. Documents, arrays and regexes give no hint either.
  void NoteEquality(const std::string& path, const OwnedValue& v) {
    BType t = v.type();
    if (t == BType::Document || t == BType::Array || t == BType::Null || t == BType::Regex) return;
    equalities.emplace_back(path, v);
  }

  Error RegexOf(const std::string& pattern, const std::string& options, LeafPtr& out) {
    auto p = Pattern::Compile(pattern, options);
    if (p.err) return p.err;
    out = std::make_unique<RegexLeaf>(p.value, pattern, options);
    return {};
  }

  // The operators of one field ({"$gt": 1, "$lt": 5}); leaves test values,
  // nodes are whole-path negations ($ne, $nin, $not, $exists: false). In
  // value mode ($elemMatch on values) negations are leaves on one element.
  // top: the conditions must hold for every match (equality hints).
  Error Operators(const std::string& path, const M& m, std::vector<LeafPtr>& leaves,
                  std::vector<NodePtr>& nodes, int depth, bool valueMode, bool top) {
    if (depth > 100) return Fail("query is nested too deeply");
    // $regex and $options may come in either order, so both are only remembered here and joined
    // after the loop.
    const Value* regex = nullptr;
    const Value* options = nullptr;
    for (const auto& [op, arg] : m.entries()) {
      if (op == "$regex") {
        regex = &arg;
        continue;
      }
      if (op == "$options") {
        options = &arg;
        continue;
      }
      if (op == "$not") {
        if (const auto* r = arg.AsRegex()) {
          LeafPtr l;
          if (Error e = RegexOf(r->pattern, r->options, l)) return e;
          if (valueMode) {
            leaves.push_back(std::make_unique<NotLeaf>(std::move(l)));
          } else {
            nodes.push_back(Negate(path, std::move(l)));
          }
          continue;
        }
        const M* sub = arg.AsMap();
        if (!sub) return Fail("$not needs a regex or a document");
        if (sub->empty()) return Fail("$not cannot be empty");
        if (!IsOperatorDoc(*sub)) return Fail("unknown operator: " + sub->entries().front().first);
        std::vector<LeafPtr> subLeaves;
        std::vector<NodePtr> subNodes;
        // The last argument is false because an equality under $not is the opposite of a condition
        // that matches must meet.
        if (Error e = Operators(path, *sub, subLeaves, subNodes, depth + 1, valueMode, false)) {
          return e;
        }
        if (valueMode) {
          // subNodes is empty here, since value mode turns each negation into a leaf.
          leaves.push_back(std::make_unique<NotLeaf>(std::make_unique<AllLeaf>(std::move(subLeaves))));
          continue;
        }
        std::vector<NodePtr> parts;
        // The conditions are joined before negating, so $not fails only if all of them hold.
        // {"$not": {"$gt": 1, "$lt": 5}} rejects [0, 7], because 7 meets the first and 0 the
        // second.
        for (auto& l : subLeaves) parts.push_back(std::make_unique<FieldNode>(path, std::move(l)));
        for (auto& n : subNodes) parts.push_back(std::move(n));
        nodes.push_back(std::make_unique<NotNode>(Conj(std::move(parts))));
        continue;
      }
      LeafPtr leaf;
      bool negate = false;
      if (Error e = Operator(path, op, arg, leaf, negate, depth, top)) return e;
      // Inside $elemMatch the negation must apply to the same element as the other conditions, so
      // it becomes a leaf; otherwise it covers every value the path reaches.
      if (negate && valueMode) {
        leaves.push_back(std::make_unique<NotLeaf>(std::move(leaf)));
      } else if (negate) {
        nodes.push_back(Negate(path, std::move(leaf)));
      } else {
        leaves.push_back(std::move(leaf));
      }
    }
    if (options && !regex) return Fail("$options needs a $regex");
    if (regex) {
      std::string pattern, opts;
      if (const auto* r = regex->AsRegex()) {
        pattern = r->pattern;
        opts = r->options;
      } else if (const auto* s = regex->AsString()) {
        pattern = *s;
      } else {
        return Fail("$regex has to be a string");
      }
      if (options) {
        const auto* s = options->AsString();
        if (!s) return Fail("$options has to be a string");
        // Options may come from the regex value or from $options, but not from both. An empty
        // $options leaves those of the regex value in force.
        if (!opts.empty() && !s->empty()) {
          return Fail("options set in both $regex and $options");
        }
        if (!s->empty()) opts = *s;
      }
      LeafPtr l;
      if (Error e = RegexOf(pattern, opts, l)) return e;
      leaves.push_back(std::move(l));
    }
    return {};
  }

  static NodePtr Negate(const std::string& path, LeafPtr l) { return FieldTest(path, std::move(l), true); }

  // An empty list gives a leaf that takes nothing, so {"$in": []} matches no document and {"$nin":
  // []} matches them all.
  Error InSet(const Value& arg, std::string_view op, LeafPtr& out) {
    const List* l = arg.AsList();
    if (!l) return Fail(std::string(op) + " needs an array");
    auto in = std::make_unique<InLeaf>();
    for (const Value& item : l->items()) {
      if (const auto* r = item.AsRegex()) {
        auto p = Pattern::Compile(r->pattern, r->options);
        if (p.err) return p.err;
        in->AddRegex(RegexLeaf(p.value, r->pattern, r->options));
        continue;
      }
      // An operator can't be an entry of the list, whereas a document without operators is
      // compared as a value.
      if (const auto* m = item.AsMap(); m && IsOperatorDoc(*m)) {
        return Fail("cannot nest $ under " + std::string(op));
      }
      auto o = Owned(item);
      if (o.err) return o.err;
      ValueView v = o.value.view();
      if (v.nullish()) {
        in->AddNull();
      } else if (v.type == BType::String) {
        in->AddText(v.Str());
      } else {
        in->AddOther(v);
      }
    }
    out = std::move(in);
    return {};
  }

  // Builds the positive test and reports through negate whether it is to be reversed; the caller
  // chooses how, by value mode. negate is written only by operators that can reverse, so it must
  // come in as false.
  Error Operator(const std::string& path, const std::string& op, const Value& arg, LeafPtr& out,
                 bool& negate, int depth, bool top) {
    if (op == "$eq" || op == "$ne") {
      auto o = Owned(arg);
      if (o.err) return o.err;
      // Only $eq where it must hold for every match gives a hint, and it is noted before the value
      // is moved below.
      if (op == "$eq" && top) NoteEquality(path, o.value);
      out = EqualTo(std::move(o.value));
      negate = op == "$ne";
      return {};
    }
    if (op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
      if (arg.AsRegex()) return Fail("Can't have RegEx as arg to predicate over field '" + path + "'.");
      auto o = Owned(arg);
      if (o.err) return o.err;
      CmpOp c = op == "$gt" ? CmpOp::Gt : op == "$gte" ? CmpOp::Gte : op == "$lt" ? CmpOp::Lt : CmpOp::Lte;
      out = std::make_unique<CmpLeaf>(c, std::move(o.value));
      return {};
    }
    if (op == "$in" || op == "$nin") {
      negate = op == "$nin";
      return InSet(arg, op, out);
    }
    if (op == "$exists") {
      auto o = Owned(arg);
      if (o.err) return o.err;
      ValueView v = o.value.view();
      // Null, false and zero ask for absence; any other argument, a string included, asks for
      // presence. {"$exists": 0} thus becomes the negated test, which holds when the path reaches
      // no present value.
      bool want = true;
      if (v.nullish()) want = false;
      else if (v.type == BType::Bool) want = v.Bool();
      else if (v.IsNumber()) want = v.NumberAsDouble() != 0;
      out = std::make_unique<ExistsLeaf>();
      negate = !want;
      return {};
    }
    if (op == "$size") {
      auto o = Owned(arg);
      if (o.err) return o.err;
      ValueView v = o.value.view();
      if (!v.IsNumber()) return Fail("$size needs a number");
      double d = v.NumberAsDouble();
      // A negative or fractional size is no error but matches nothing; 2.0 is whole and counts as
      // 2.
      if (d < 0 || d != std::trunc(d)) {
        out = std::make_unique<NeverLeaf>();
      } else {
        out = std::make_unique<SizeLeaf>(std::int64_t(d));
      }
      return {};
    }
    if (op == "$elemMatch") {
      const M* m = arg.AsMap();
      if (!m) return Fail("$elemMatch needs an Object");
      // $and, $or and $nor also begin with a dollar sign but combine full queries, so they are
      // compiled against document elements like plain field conditions. Anything else with an
      // operator first tests the elements as values.
      if (IsOperatorDoc(*m) && m->entries().front().first != "$and" &&
          m->entries().front().first != "$or" && m->entries().front().first != "$nor") {
        std::vector<LeafPtr> leaves;
        std::vector<NodePtr> nodes;
        if (Error e = Operators(path, *m, leaves, nodes, depth + 1, true, false)) return e;
        out = std::make_unique<ElemMatchValueLeaf>(std::make_unique<AllLeaf>(std::move(leaves)));
        return {};
      }
      // The paths below are relative to the element, so their equalities must not be taken for
      // conditions on the outer document.
      Compiler sub;
      std::vector<NodePtr> parts;
      if (Error e = sub.Top(*m, parts, depth + 1)) return e;
      out = std::make_unique<ElemMatchLeaf>(Conj(std::move(parts)));
      return {};
    }
    return Fail("unknown operator: " + op);
  }
};

}  // namespace

namespace internal {

// Collects the top-level fields the filter looks at: "a.b" gives "a", also from within $and, $or
// and $nor. A field may be listed more than once. On false the list is not complete and may
// already hold some names, so callers must not rely on it.
bool FilterFields(const M& filter, std::vector<std::string>& out) {
  for (const auto& [k, v] : filter.entries()) {
    if (k.empty() || k[0] != '$') {
      out.emplace_back(k.substr(0, k.find('.')));
      continue;
    }
    if (k == "$comment") continue;
    if (k != "$and" && k != "$or" && k != "$nor") return false;
    const List* l = v.AsList();
    if (!l) return false;
    for (const Value& item : l->items()) {
      const M* m = item.AsMap();
      if (!m || !FilterFields(*m, out)) return false;
    }
  }
  return true;
}

}  // namespace internal

// Starts at depth 0, which is what lets the entries of a top-level $and add their equalities to
// the hints.
Outcome<std::shared_ptr<const Matcher>> CompileFilter(const M& query) {
  Compiler c;
  std::vector<NodePtr> parts;
  if (Error e = c.Top(query, parts, 0)) return {nullptr, e};
  // True for {} or a query of comments only. False does not prove that some document fails:
  // {"$and": [{}]} matches everything yet leaves one node here.
  bool all = parts.empty();
  NodePtr root;
  if (parts.empty()) {
    root = std::make_unique<TrueNode>();
  } else if (parts.size() == 1) {
    root = std::move(parts[0]);
  } else {
    root = std::make_unique<AndNode>(std::move(parts));
  }
  return {std::make_shared<MatcherImpl>(std::move(root), all, std::move(c.equalities)), {}};
}

}  // namespace docstore::engine
