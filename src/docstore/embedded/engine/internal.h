// Helpers shared by the engine's own files (not part of its interface).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/embedded/engine/engine.h"

namespace docstore::engine::internal {

// A non-empty run of ASCII digits.
bool IsDigits(std::string_view s);
// Element at a decimal index of a BSON array; Missing when out of range.
ValueView ArrayElement(ValueView arr, std::string_view index);
// Number of elements of a BSON array or document.
std::size_t CountElements(ValueView v);
// An error with the given text.
Error Fail(std::string text);

// Calls f(v) for each value a query path reaches from v (the value of the
// first i segments), expanding arrays met before the last segment the way the
// server's queries do: document elements are followed, a numeric segment also
// indexes the array, and an array where nothing could be followed gives one
// Missing. f returns true to stop; Walk returns whether it stopped.
template <class F>
bool Walk(ValueView v, const std::vector<std::string>& segs, std::size_t i, F& f) {
  if (i == segs.size()) return f(v);
  if (v.type == BType::Document) return Walk(FindInBson(v, segs[i]), segs, i + 1, f);
  if (v.type == BType::Array) {
    bool any = false;
    if (IsDigits(segs[i])) {
      ValueView e = ArrayElement(v, segs[i]);
      if (!e.missing()) {
        any = true;
        if (Walk(e, segs, i + 1, f)) return true;
      }
    }
    BsonIter it(v);
    while (it.Next()) {
      ValueView e = it.value();
      if (e.type != BType::Document) continue;
      any = true;
      if (Walk(FindInBson(e, segs[i]), segs, i + 1, f)) return true;
    }
    if (!any) return f(ValueView{});
    return false;
  }
  return f(ValueView{});
}

// Calls f(doc) for each document of source in natural order until f returns
// false; returns false when f stopped it. A scan is bound by memory latency,
// not by work, so documents ahead are prefetched in stages: the document
// object, then the first bytes of its block (offsets, types and the leading
// payloads), then the payloads beyond those of the top-level fields the scan
// reads (fields; nullptr when not known; see Doc::HeadBytes). Fetching whole
// leading lines beats fetching only the lines of the fields read: the
// processor streams them.
template <class F>
bool ScanSource(const DocSource& source, const std::vector<std::string>* fields, F&& f) {
  constexpr std::size_t kObjAhead = 24, kHeadAhead = 16, kBodyAhead = 8, kHeadBytes = 2048;
  const Shape* shape = nullptr;
  std::vector<std::uint32_t> slots;
  for (const auto& chunk : source.chunks) {
    const std::size_t n = chunk.size();
    const DocPtr* docs = chunk.data();
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kObjAhead < n) __builtin_prefetch(docs[i + kObjAhead].get());
      if (i + kHeadAhead < n) {
        const Doc& d = *docs[i + kHeadAhead];
        d.Prefetch(fields ? d.HeadBytes() : kHeadBytes);
      }
      if (fields && i + kBodyAhead < n) {
        const Doc& d = *docs[i + kBodyAhead];
        if (&d.shape() != shape) {
          shape = &d.shape();
          slots.clear();
          for (const auto& name : *fields) {
            int k = shape->Slot(name);
            if (k >= 0) slots.push_back(std::uint32_t(k));
          }
        }
        const std::size_t head = d.HeadBytes();
        for (std::uint32_t slot : slots) d.PrefetchPayloadBeyond(slot, head);
      }
      if (!f(docs[i])) return false;
    }
  }
  return true;
}

// The top-level fields a filter reads (the first segments of its paths);
// false when that cannot be told (operators beyond $and/$or/$nor).
bool FilterFields(const M& filter, std::vector<std::string>& out);
// The top-level fields an expression reads; false when it reads the whole
// document ($$ROOT, $$CURRENT).
bool ExprFields(const Value& def, std::vector<std::string>& out);

// A per-process random seed for HashBytes, so that stored data cannot be
// crafted to collide in the engine's hash tables.
std::uint64_t HashSeed();

// A fast hash of a short byte string for the engine's own tables (results
// never depend on it: the tables keep insertion order for output).
inline std::uint64_t HashBytes(const char* p, std::size_t n) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  static const std::uint64_t seed = HashSeed();
  std::uint64_t h = (n + 1) * kMul ^ seed;
  std::uint64_t w = 0;
  if (n >= 8) {
    const char* last = p + n - 8;
    while (p < last) {
      std::memcpy(&w, p, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
      p += 8;
    }
    std::memcpy(&w, last, 8);  // the last 8 bytes, overlapping the loop's
  } else if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = (std::uint64_t(a) << 32) | b;
  } else if (n > 0) {
    w = (std::uint64_t(std::uint8_t(p[0])) << 16) | (std::uint64_t(std::uint8_t(p[n >> 1])) << 8) |
        std::uint8_t(p[n - 1]);
  }
  h = (h ^ w) * kMul;
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

// The bytes of a text of at most 8 bytes as a number: texts of the same
// length have the same number exactly when they are the same (two 4-byte
// reads that overlap cover 4 to 8 bytes; the first, middle and last bytes
// cover up to 3). Reads only the text's own bytes.
inline std::uint64_t ShortTextWord(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return (std::uint64_t(b) << 32) | a;
  }
  if (n == 0) return 0;
  return std::uint64_t(std::uint8_t(p[0])) | (std::uint64_t(std::uint8_t(p[n / 2])) << 8) |
         (std::uint64_t(std::uint8_t(p[n - 1])) << 16);
}

// An open-addressing map from byte strings to small integers (the keys are
// copied into one pool of up to 4 GiB). Used for $in sets of text and
// $group's index. Slots are 16 bytes, so a table of many groups stays in the
// processor's nearer caches.
class ByteMap {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // also marks an empty slot

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // The value of key, or kNone.
  std::uint32_t Find(std::string_view key) const {
    return count_ ? FindHashed(key, Hash(key)) : kNone;
  }
  std::uint32_t FindHashed(std::string_view key, std::uint64_t h) const {
    const std::size_t mask = slots_.size() - 1;
    const std::uint32_t tag = std::uint32_t(h);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.value == kNone) return kNone;
      if (s.tag == tag && s.len == key.size() && SameBytes(pool_.data() + s.off, key)) {
        return s.value;
      }
    }
  }
  // Adds key with value (< kNone) unless present; returns the value stored
  // under key (kNone when the pool is full).
  std::uint32_t Insert(std::string_view key, std::uint32_t value) {
    std::uint64_t h = Hash(key);
    if (count_) {
      std::uint32_t v = FindHashed(key, h);
      if (v != kNone) return v;
    }
    return InsertNew(key, h, value) ? value : kNone;
  }
  // Adds a key known to be absent, with its hash from Hash(), and a value
  // below kNone. False when the pool is full.
  bool InsertNew(std::string_view key, std::uint64_t h, std::uint32_t value) {
    if (pool_.size() + key.size() > 0xFFFFFFFFu || count_ + 1 >= kNone) return false;
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    while (slots_[i].value != kNone) i = (i + 1) & mask;
    slots_[i] = Slot{std::uint32_t(h), std::uint32_t(pool_.size()), std::uint32_t(key.size()), value};
    pool_.append(key);
    ++count_;
    return true;
  }
  static std::uint64_t Hash(std::string_view key) { return HashBytes(key.data(), key.size()); }

 private:
  // Short keys (the usual case) compare inline, 8 bytes at a time.
  static bool SameBytes(const char* a, std::string_view b) {
    std::size_t n = b.size();
    if (n > 32) return std::memcmp(a, b.data(), n) == 0;
    const char* p = b.data();
    while (n >= 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, p, 8);
      if (x != y) return false;
      a += 8;
      p += 8;
      n -= 8;
    }
    while (n--) {
      if (*a++ != *p++) return false;
    }
    return true;
  }

  struct Slot {
    std::uint32_t tag = 0;  // the low 32 bits of the key's hash
    std::uint32_t off = 0;
    std::uint32_t len = 0;
    std::uint32_t value = kNone;
  };
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;  // below 2^32: placement uses the tag bits only
    for (const Slot& s : old) {
      if (s.value == kNone) continue;
      std::size_t i = s.tag & mask;
      while (slots_[i].value != kNone) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::string pool_;
  std::size_t count_ = 0;
};

// Builds a BSON document or array (array keys are numbered on append).
class BsonBuilder {
 public:
  BsonBuilder() { Reset(); }
  // Builds in buf (its contents dropped, its capacity used).
  explicit BsonBuilder(std::string buf) : buf_(std::move(buf)) { Reset(); }
  void Append(std::string_view key, ValueView v);
  // Array element: the key is the next index.
  void Push(ValueView v);
  // Elements written before (type, key, value each), count of them, as they
  // are (for a document: array keys are not renumbered).
  void AppendElements(std::string_view bytes, std::size_t count) {
    buf_.append(bytes);
    count_ += count;
  }
  std::size_t count() const { return count_; }
  // The elements appended so far.
  BsonIter Elements() const {
    return BsonIter(reinterpret_cast<const std::uint8_t*>(buf_.data()),
                    std::uint32_t(buf_.size() + 1));
  }
  // The complete document; the builder is reset.
  std::string Finish();
  // The complete document as a new string of its exact size; the builder is
  // reset and keeps its buffer (for a builder that makes many documents).
  std::string Copy();
  // The complete document in the builder's own buffer, valid until the next
  // call; Reset before building the next one.
  std::string_view Seal() {
    buf_.push_back('\0');
    const auto n = std::int32_t(buf_.size());
    std::memcpy(buf_.data(), &n, 4);
    return buf_;
  }
  void Reset();

 private:
  std::string buf_;
  std::size_t count_ = 0;
};

// Storage for values computed while one document is processed.
class Arena {
 public:
  ValueView Store(BType t, std::string payload);
  void Reset() {
    used_ = 0;
    hint.Drop();
  }
  // An empty string with room, recycled from values of earlier documents,
  // for building the next value to Store (so evaluating a stream of
  // documents reuses the same buffers).
  std::string Buffer();

  // The embedded document looked into last, so that reading many fields of
  // one embedded document ("$_id.a", "$_id.b", ...) does not search it from
  // its start each time: from the second look on, its fields by position and
  // by name (the first of a repeated name); reading them in stored order
  // costs one comparison each, a name it lacks or one out of order one
  // probe. Dropped with the values at Reset; the table by name is kept for
  // the next document with the same names in the same order (the grouped
  // keys of a stream of documents).
  struct LookupHint {
    const std::uint8_t* doc = nullptr;
    std::size_t next = 0;     // position of the field after the one found last
    bool indexed = false;     // keys and values below describe doc
    bool uniqueKeys = true;   // no name of `names` repeats
    std::vector<std::string_view> keys;
    std::vector<ValueView> values;
    std::string names;                  // the names slots was built for, each ended by '\0'
    std::vector<std::uint32_t> slots;   // field position + 1, 0 when free
    void Drop() {
      doc = nullptr;
      next = 0;
      indexed = false;
    }
  };
  LookupHint hint;

 private:
  std::deque<std::string> items_;
  std::size_t used_ = 0;
  std::vector<std::string> spare_;
};

// Where expressions are evaluated: the current document, bound variables
// (by slot) and the arena holding computed values. The first failure is kept
// in err; expressions then give Missing.
struct EvalCtx {
  const Doc* doc = nullptr;
  std::vector<ValueView> vars;
  Arena arena;
  Error err;
};

class Expr {
 public:
  virtual ~Expr() = default;
  virtual ValueView Eval(EvalCtx& ctx) const = 0;
  // A plain field path of the current document ("$a.b"), or nullptr.
  virtual const FieldPath* AsFieldPath() const { return nullptr; }
  // The fields of an object expression ({"a": ..., "b": ...}), or nullptr.
  virtual const std::vector<std::pair<std::string, std::unique_ptr<const Expr>>>* AsObject() const {
    return nullptr;
  }
  // True for a constant (its value does not depend on the document).
  virtual bool IsConstant() const { return false; }
};
using ExprPtr = std::unique_ptr<const Expr>;

// Names of the variables bound around an expression ($filter's "as"); the
// index of a name is its slot in EvalCtx::vars.
struct Scope {
  std::vector<std::string> names;
};

// Compiles an aggregation expression: "$path", "$$var[.path]", operator
// documents, object and array literals, constants.
Outcome<ExprPtr> CompileExpr(const Value& def, Scope& scope);
// Checks a field path as written after "$" ("a.b"); the server's texts.
Error CheckFieldPath(std::string_view path);
// Checks an output field name (no leading "$", no ".").
Error CheckOutputName(std::string_view name);
// Truth in expressions: false, null, undefined, missing and numeric zero are
// false.
bool Truthy(ValueView v);
// Text of a date as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC).
std::string IsoDate(std::int64_t millis);
// Expression comparison: as CompareValues, but missing sorts below null.
int ExprCompare(ValueView a, ValueView b);
// An inclusion or exclusion projection over (dotted) paths, with computed
// top-level fields in inclusion mode. Shared by find and $project.
class ProjTree {
 public:
  struct Node {
    std::vector<std::pair<std::string, Node>> kids;  // in definition order
    bool leaf = false;           // the whole field is included / excluded
    ExprPtr expr;                // a computed field below the top level
    bool computedBelow = false;  // some descendant is computed
    Node* Child(std::string_view k);
    const Node* Find(std::string_view k) const;
  };

  bool exclusion = false;
  Node root;
  // Computed top-level fields, inclusion mode only (find's score fields also
  // in exclusion mode). A null expression stands for the root kid of that
  // name whose subtree holds computed fields ("a.b": ...).
  std::vector<std::pair<std::string, ExprPtr>> computed;

  // Adds a dotted path as included (or excluded in exclusion mode).
  void AddPath(std::string_view dotted);
  // Adds a computed field at a dotted path (inclusion mode). Below the top
  // level the value lands in the embedded document the path names: an
  // existing document keeps its included fields, each element of an array
  // gets it, anything else is replaced by a new document.
  void AddComputed(std::string_view dotted, ExprPtr expr);
  // Output: in inclusion mode, included fields in document order, computed
  // fields in place of a field of the same name or appended in def order
  // (missing results left out); in exclusion mode, everything but the
  // excluded paths.
  DocPtr Apply(const Doc& doc, EvalCtx& ctx) const;
};

// The sort key of a document for one path: the value, or for arrays their
// smallest (ascending) or largest (descending) element; Missing when absent.
ValueView SortKeyOf(const Doc& doc, const FieldPath& path, bool descending);

// One key of a sort order: documents compare by CompareValues on SortKeyOf.
struct SortKeyDef {
  const FieldPath* path;
  bool desc;
};
// Sorts docs by keys, the first deciding first; equal documents keep their
// order. A large input is sorted on up to `threads` threads.
void SortByKeys(std::vector<DocPtr>& docs, const std::vector<SortKeyDef>& keys, unsigned threads = 1);

}  // namespace docstore::engine::internal
