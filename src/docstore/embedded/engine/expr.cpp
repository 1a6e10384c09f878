// Aggregation expressions: field paths, variables, literals and operators,
// compiled once into a tree and evaluated per document.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "docstore/embedded/engine/flatproject.h"
#include "docstore/embedded/engine/internal.h"
#include "toolkit/bsonwrite.h"

namespace docstore::engine::internal {

// ---------------------------------------------------------------- builders

void BsonBuilder::Reset() {
  // Four zero bytes keep the place of the int32 length that opens a BSON document. Finish and Copy
  // write the real length over them, so elements are appended from offset 4 on.
  buf_.assign(4, '\0');
  count_ = 0;
}

// A missing value adds no element and leaves count_ as it was. ObjectExpr leans on this to omit
// absent fields, and TraverseArray to drop elements that have nothing at the path.
void BsonBuilder::Append(std::string_view key, ValueView v) {
  if (v.missing()) return;
  // Type, key, its end and the payload written in one go.
  const std::size_t n = v.PayloadSize();
  const std::size_t at = buf_.size();
  // One type byte, the key, its NUL and n payload bytes: key "a" with an int32 takes 1 + 1 + 1 + 4
  // = 7. The resize may move the buffer, so p is taken after it, and v must not point into buf_
  // itself.
  buf_.resize(at + key.size() + 2 + n);
  char* p = buf_.data() + at;
  *p++ = char(v.type);
  // An empty string_view may carry a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '\0';
  std::memcpy(p, v.p, n);
  ++count_;
}

// Appends v under the next array index as its key. Since a missing v does not advance count_, the
// next value pushed takes the same index and the keys stay "0", "1", ... without gaps.
void BsonBuilder::Push(ValueView v) {
  // Room for the 20 digits of the largest 64-bit index and a terminator.
  char key[24];
  Append(toolkit::bsonw::ArrayIndexKey(count_, key), v);
}

// Closes the document with its zero byte and then writes the total size, which counts both the
// length field and that byte: an empty document is 4 + 1 = 5. The builder is left reset, ready for
// another document.
std::string BsonBuilder::Finish() {
  buf_.push_back('\0');
  std::int32_t n = std::int32_t(buf_.size());
  std::memcpy(buf_.data(), &n, 4);
  // The storage leaves with the result, so nothing is copied, and Reset starts on a new buffer.
  std::string out = std::move(buf_);
  Reset();
  return out;
}

// Ends the document as Finish does, but hands out a copy and keeps the storage in the builder. A
// builder that makes many documents in turn thus goes on using the capacity it has grown.
std::string BsonBuilder::Copy() {
  buf_.push_back('\0');
  std::int32_t n = std::int32_t(buf_.size());
  std::memcpy(buf_.data(), &n, 4);
  std::string out(buf_);
  Reset();
  return out;
}

// Hands out a string whose storage Store set aside, or an empty one when there is none. It comes
// with its old bytes as well as its capacity, so whoever takes it must overwrite the contents.
std::string Arena::Buffer() {
  if (spare_.empty()) return {};
  std::string s = std::move(spare_.back());
  spare_.pop_back();
  return s;
}

// Takes over the payload and returns a view of it. Slots below used_ are in use; those from used_
// on hold strings of an earlier use and are filled again before items_ grows. The view points into
// the slot's string, so it holds only until that slot is stored over.
ValueView Arena::Store(BType t, std::string payload) {
  if (used_ < items_.size()) {
    std::string& old = items_[used_];
    // The string about to be replaced goes to the spares for Buffer, within limits: at most 64 are
    // kept, tiny ones of up to 64 bytes are not worth keeping, and those over 1 MiB would tie up
    // memory.
    if (spare_.size() < 64 && old.capacity() > 64 && old.capacity() <= (std::size_t(1) << 20)) {
      spare_.push_back(std::move(old));
    }
    old = std::move(payload);
  } else {
    items_.push_back(std::move(payload));
  }
  const std::string& s = items_[used_++];
  return ValueView{t, reinterpret_cast<const std::uint8_t*>(s.data())};
}

// ---------------------------------------------------------------- helpers

bool Truthy(ValueView v) {
  // Zero of any numeric type is false, -0.0 included, while NaN is true because NaN != 0 holds.
  // Types not named here are true whatever they contain, so an empty string or an empty array
  // counts as true.
  switch (v.type) {
    case BType::Missing:
    case BType::Null:
    case BType::Undefined: return false;
    case BType::Bool: return v.Bool();
    case BType::Int32: return v.Int32() != 0;
    case BType::Int64: return v.Int64() != 0;
    case BType::Double:
    case BType::Decimal128: return v.NumberAsDouble() != 0;
    default: return true;
  }
}

// Orders values for the comparison operators, where an operand may be missing. Missing equals
// missing and sorts below everything except MinKey; two present values go to CompareValues.
int ExprCompare(ValueView a, ValueView b) {
  if (a.missing() || b.missing()) {
    if (a.missing() && b.missing()) return 0;
    // Exactly one side is missing here, so a MinKey found on either side belongs to the other one,
    // and that one is the smaller.
    if (a.type == BType::MinKey || b.type == BType::MinKey) return a.type == BType::MinKey ? -1 : 1;
    return a.missing() ? -1 : 1;
  }
  return CompareValues(a, b);
}

std::string IsoDate(std::int64_t millis) {
  std::int64_t days = millis / 86400000;
  std::int64_t rem = millis % 86400000;
  // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1 ms,
  // days is 0 and rem is -1; the correction gives day -1 and rem 86399999, that is
  // 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += 86400000;
    --days;
  }
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Days are now counted from 0000-03-01, which puts the leap day at the end of a year. An era is
  // 400 years, or 146097 days, and the subtraction for negative z turns truncation into rounding
  // down.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // The year within the era, 0 to 399: leap days are taken out before dividing by 365. For
  // 1970-01-01, z is 719468, era 4 and doe 135080, so yoe is (135080 - 92 + 3 - 0) / 365 = 369.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months run from March as 0 to February as 11, and 153 is the length of five months in a row
  // from March. Going on with 1970-01-01, doy is 306, mp is 1532 / 153 = 10, d is 306 - 306 + 1 =
  // 1 and m is 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year:
  // 1969 becomes 1970 in the example.
  if (m <= 2) ++y;
  char buf[64];
  // The widths are minimums: a year past 9999 prints all its digits, and a negative one its sign.
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", (long long)y,
                (long long)m, (long long)d, (long long)(rem / 3600000),
                (long long)(rem / 60000 % 60), (long long)(rem / 1000 % 60),
                (long long)(rem % 1000));
  return buf;
}

// Checks a dotted path without its leading '$'. An empty Error means the path is good; otherwise
// the first fault found from the left is reported, after the two checks on the whole path.
Error CheckFieldPath(std::string_view path) {
  if (path.empty()) return Fail("FieldPath cannot be constructed with empty string");
  // Tested before the loop so that "a." gets this message; the loop would report an empty field
  // name instead.
  if (path.back() == '.') return Fail("FieldPath must not end with a '.'.");
  std::size_t start = 0;
  for (;;) {
    // Each turn takes one segment: "a.b" gives "a", then "b" with no dot after it, which ends the
    // check. In "a..b" the second segment is empty and is refused.
    std::size_t dot = path.find('.', start);
    std::string_view seg = path.substr(start, dot == path.npos ? path.npos : dot - start);
    if (seg.empty()) return Fail("FieldPath field names may not be empty strings.");
    if (seg[0] == '$') return Fail("FieldPath field names may not start with '$'.");
    if (seg.find('\0') != seg.npos) return Fail("FieldPath field names may not contain '\\0'.");
    if (dot == path.npos) return {};
    start = dot + 1;
  }
}

// The name of a field in an object expression becomes one key of the output, so a dot is refused
// here, where CheckFieldPath takes it as a separator.
Error CheckOutputName(std::string_view name) {
  if (name.empty()) return Fail("FieldPath field names may not be empty strings.");
  if (name[0] == '$') return Fail("FieldPath field names may not start with '$'.");
  if (name.find('.') != name.npos) return Fail("FieldPath field names may not contain '.'.");
  return {};
}

namespace {

// Allocated once and never freed, so views of it stay good until the process ends, even while
// other static objects are being destroyed. Results made from it take no arena slot; the same goes
// for the false and null values below.
const OwnedValue& TrueValue() {
  static const OwnedValue* v = new OwnedValue(OwnedValue::Bool(true));
  return *v;
}
const OwnedValue& FalseValue() {
  static const OwnedValue* v = new OwnedValue(OwnedValue::Bool(false));
  return *v;
}
const OwnedValue& NullValue() {
  static const OwnedValue* v = new OwnedValue(OwnedValue::Null());
  return *v;
}
ValueView BoolView(bool b) { return b ? TrueValue().view() : FalseValue().view(); }

// Lays out a BSON string: an int32 length that counts the closing NUL, the bytes, then the NUL.
// "ab" has length 3 and a payload of 7 bytes. The text is copied, so s may be a local of the
// caller.
ValueView StoreString(EvalCtx& ctx, std::string_view s) {
  std::string payload;
  std::int32_t n = std::int32_t(s.size() + 1);
  payload.append(reinterpret_cast<const char*>(&n), 4);
  payload.append(s);
  payload.push_back('\0');
  return ctx.arena.Store(BType::String, std::move(payload));
}

ValueView StoreInt32(EvalCtx& ctx, std::int32_t i) {
  return ctx.arena.Store(BType::Int32, std::string(reinterpret_cast<const char*>(&i), 4));
}

// A count as an int32 value: the small ones (most arrays' sizes) from a
// table made once, the others in the arena.
ValueView CountValue(EvalCtx& ctx, std::size_t n) {
  constexpr std::size_t kSmall = 256;
  // Initialization of a function-local static runs once even with several threads, and the table
  // is only read afterwards. It is never freed, so a view into it does not depend on the arena.
  static const std::uint8_t* const table = [] {
    auto* t = new std::uint8_t[kSmall * 4];
    for (std::size_t i = 0; i < kSmall; ++i) {
      const std::int32_t v = std::int32_t(i);
      std::memcpy(t + 4 * i, &v, 4);
    }
    return t;
  }();
  if (n < kSmall) return ValueView{BType::Int32, table + 4 * n};
  return StoreInt32(ctx, std::int32_t(n));
}

// Records an error and returns a missing value. The first error stays, so a later failure caused
// by it does not hide the reason. Missing is also an ordinary result, so callers must look at
// ctx.err, not at the value, to learn of a failure.
ValueView Failed(EvalCtx& ctx, std::string text) {
  if (!ctx.err) ctx.err = Fail(std::move(text));
  return {};
}

// Follows the rest of a path the way aggregation does: through documents; an
// array maps the rest of the path over its elements (documents followed,
// nested arrays recursed, other elements dropped).
ValueView Traverse(ValueView v, const std::vector<std::string>& segs, std::size_t i,
                   EvalCtx& ctx);

// Indexes the fields of doc by position and by name (the first field of
// each name) and tells whether a name repeats. The table by name is built
// again only when the names differ from the document indexed before: a few
// fields are compared pairwise, more go through a small open-addressing
// table.
void IndexFields(ValueView doc, Arena::LookupHint& h) {
  // Keys and values are views into the document at hand, so they are gathered anew for every
  // document, even when its names match those of the one before.
  h.keys.clear();
  h.values.clear();
  bool same = true;
  std::size_t off = 0;
  BsonIter it(doc);
  while (it.Next()) {
    const std::string_view k = it.key();
    if (same) {
      // names holds the earlier document's keys, each closed by a NUL. The bounds test comes
      // first, then the NUL is looked for where this key would end: with "abc" stored, key "ab"
      // fails there, since 'c' stands in that place.
      same = off + k.size() < h.names.size() && h.names[off + k.size()] == '\0' &&
             std::memcmp(h.names.data() + off, k.data(), k.size()) == 0;
      off += k.size() + 1;
    }
    h.keys.push_back(k);
    h.values.push_back(it.value());
  }
  h.indexed = true;
  // Comparing off with the full size catches a document that has just the first few of the earlier
  // names. When all agree, uniqueKeys and slots still hold, because they depend on names and
  // positions and not on values.
  if (same && off == h.names.size()) return;

  h.names.clear();
  for (std::string_view k : h.keys) {
    h.names.append(k);
    h.names.push_back('\0');
  }
  h.uniqueKeys = true;
  const std::size_t n = h.keys.size();
  // IndexedField uses the same limit of 8 to choose between scanning and the table. The two must
  // change together, since slots is not rebuilt for small documents and may describe another one.
  if (n <= 8) {
    for (std::size_t i = 1; i < n && h.uniqueKeys; ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (h.keys[i] == h.keys[j]) {
          h.uniqueKeys = false;
          break;
        }
      }
    }
    return;
  }
  // A power of two lets the mask stand in for a modulo, and at least twice n keeps half the slots
  // empty, so every probe ends. Nine fields need 18 slots and get 32.
  std::size_t cap = 16;
  while (cap < 2 * n) cap *= 2;
  // A slot holds a field's position plus one, which leaves 0 to mean empty.
  h.slots.assign(cap, 0);
  const std::size_t mask = cap - 1;
  for (std::size_t i = 0; i < n; ++i) {
    // Linear probing from the hash: the walk stops at an empty slot, where the name is new, or at
    // a field of the same name.
    std::size_t j = HashBytes(h.keys[i].data(), h.keys[i].size()) & mask;
    bool repeated = false;
    for (; h.slots[j] != 0; j = (j + 1) & mask) {
      if (h.keys[h.slots[j] - 1] == h.keys[i]) {
        repeated = true;  // the first of the name stays
        break;
      }
    }
    if (repeated) {
      h.uniqueKeys = false;
    } else {
      h.slots[j] = std::uint32_t(i + 1);
    }
  }
}

// The position of the first field named key in the indexed document, or -1.
std::ptrdiff_t IndexedField(const Arena::LookupHint& h, std::string_view key) {
  const std::size_t n = h.keys.size();
  if (n <= 8) {
    for (std::size_t i = 0; i < n; ++i) {
      if (h.keys[i] == key) return std::ptrdiff_t(i);
    }
    return -1;
  }
  const std::size_t mask = h.slots.size() - 1;
  // The walk ends at an empty slot when the key is absent, which relies on the table never being
  // full.
  for (std::size_t j = HashBytes(key.data(), key.size()) & mask; h.slots[j] != 0; j = (j + 1) & mask) {
    const std::size_t i = h.slots[j] - 1;
    if (h.keys[i] == key) return std::ptrdiff_t(i);
  }
  return -1;
}

// A field of an embedded document, through the arena's lookup hint: the
// first look from the start, as FindInBson; after it, the field just after
// the one found last when no name repeats (reading in stored order), else
// the document's fields by name.
ValueView FieldOf(ValueView doc, std::string_view key, EvalCtx& ctx) {
  // The hint knows a document by its address alone. Code that writes different documents at one
  // address must drop the hint between them, as KeepObjects does.
  Arena::LookupHint& h = ctx.arena.hint;
  // A document not seen last is scanned just up to the key and no index is built, so a single read
  // stays cheap. With fields a, b, c, a first read of b leaves next at 2, the position of c.
  if (h.doc != doc.p) {
    h.Drop();
    h.doc = doc.p;
    BsonIter it(doc);
    for (std::size_t i = 1; it.Next(); ++i) {
      if (it.key() == key) {
        h.next = i;
        return it.value();
      }
    }
    return {};
  }
  // A second read of the same document suggests more to come, so this is where the index is paid
  // for.
  if (!h.indexed) IndexFields(doc, h);
  // In the example, a read of c now finds it at position 2 without a search. This needs unique
  // names: with a repeated one, the field at next could be the second of its name, while the first
  // is the one to return.
  if (h.uniqueKeys && h.next < h.keys.size() && h.keys[h.next] == key) return h.values[h.next++];
  const std::ptrdiff_t i = IndexedField(h, key);
  if (i < 0) return {};
  h.next = std::size_t(i) + 1;
  return h.values[std::size_t(i)];
}

// Applies the path from segment i to each element and collects the results. For segment "b" over
// [{b: 1}, 5, [{b: 2}], {}] the answer is [1, [2]]: 5 and {} give a missing value, which Push
// drops.
ValueView TraverseArray(ValueView arr, const std::vector<std::string>& segs, std::size_t i,
                        EvalCtx& ctx) {
  BsonBuilder b(ctx.arena.Buffer());
  BsonIter it(arr);
  while (it.Next()) {
    ValueView e = it.value();
    ValueView r;
    if (e.type == BType::Document) {
      r = Traverse(FindInBson(e, segs[i]), segs, i + 1, ctx);
    } else if (e.type == BType::Array) {
      // A nested array uses up no segment, so i stays the same, and its results remain grouped in
      // an array of their own.
      r = TraverseArray(e, segs, i, ctx);
    }
    b.Push(r);
  }
  // Stored even when nothing matched: a path through an array gives an empty array then, not a
  // missing value.
  return ctx.arena.Store(BType::Array, b.Finish());
}

ValueView Traverse(ValueView v, const std::vector<std::string>& segs, std::size_t i,
                   EvalCtx& ctx) {
  // With no segments left the value is returned as it is, arrays included. An array met earlier
  // takes over the rest of the path, and any other value that is not a document ends it as
  // missing.
  for (; i < segs.size(); ++i) {
    if (v.type == BType::Document) {
      v = FieldOf(v, segs[i], ctx);
    } else if (v.type == BType::Array) {
      return TraverseArray(v, segs, i, ctx);
    } else {
      return {};
    }
  }
  return v;
}

// ---------------------------------------------------------------- nodes

// An expression of this file: it also tells how it reads a variable.
class Node : public Expr {
 public:
  // Adds to names the first field of each read of the variable in `slot`
  // ("$$v.f..."); false when some read takes the variable whole ("$$v").
  virtual bool VarFields(std::size_t slot, std::vector<std::string>& names) const = 0;
};

// VarFields of any expression (false for one not of this file: it cannot
// tell).
bool VarFieldsOf(const Expr& e, std::size_t slot, std::vector<std::string>& names) {
  // Callers must disregard names after a false answer: it may hold the reads found before the one
  // that could not be told.
  const auto* n = dynamic_cast<const Node*>(&e);
  return n && n->VarFields(slot, names);
}
template <class Items>
bool VarFieldsOfAll(const Items& items, std::size_t slot, std::vector<std::string>& names) {
  for (const auto& e : items) {
    if (!VarFieldsOf(*e, slot, names)) return false;
  }
  return true;
}

// A literal, held for the life of the expression. Its views point into v_ and not into the arena,
// which is what lets Operand take one at construction and keep it.
class ConstExpr final : public Node {
 public:
  ValueView value() const { return v_.view(); }
  bool VarFields(std::size_t, std::vector<std::string>&) const override { return true; }
  explicit ConstExpr(OwnedValue v) : v_(std::move(v)) {}
  ValueView Eval(EvalCtx&) const override { return v_.view(); }
  bool IsConstant() const override { return true; }

 private:
  OwnedValue v_;
};

// A path into the current document. It reads ctx.doc and no variable, so it adds nothing in
// VarFields.
class PathExpr final : public Node {
 public:
  bool VarFields(std::size_t, std::vector<std::string>&) const override { return true; }
  explicit PathExpr(std::string_view path) : path_(path) {}
  ValueView Eval(EvalCtx& ctx) const override {
    ValueView v = path_.Head(*ctx.doc);
    // Head has resolved the first segment, so a path of one segment is done and longer ones go on
    // from segment 1.
    if (path_.segments().size() == 1) return v;
    return Traverse(v, path_.segments(), 1, ctx);
  }
  const FieldPath* AsFieldPath() const override { return &path_; }

 private:
  FieldPath path_;
};

// $$ROOT / $$CURRENT without a path: the whole document.
class RootExpr final : public Node {
 public:
  bool VarFields(std::size_t, std::vector<std::string>&) const override { return true; }
  ValueView Eval(EvalCtx& ctx) const override {
    // The document is serialized again at every evaluation, and the copy belongs to the arena.
    std::vector<std::uint8_t> bson;
    ctx.doc->ToBson(bson);
    return ctx.arena.Store(BType::Document, std::string(bson.begin(), bson.end()));
  }
};

// Reads a variable by its slot, the index its name had in Scope::names during compiling, so no
// name is looked up while evaluating.
class VarExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    if (slot != slot_) return true;
    if (rest_.empty()) return false;
    // The first segment is enough: FilterExpr::KeepObjects puts that field into its probe whole,
    // and the rest of the path is followed inside it.
    names.push_back(rest_[0]);
    return true;
  }
  VarExpr(std::size_t slot, std::vector<std::string> rest) : slot_(slot), rest_(std::move(rest)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    // A slot that nothing has bound yet reads as missing.
    ValueView v = slot_ < ctx.vars.size() ? ctx.vars[slot_] : ValueView{};
    return Traverse(v, rest_, 0, ctx);
  }
  // The variable itself, without a path after it ("$$v").
  bool Whole() const { return rest_.empty(); }
  std::size_t slot() const { return slot_; }

 private:
  std::size_t slot_;
  std::vector<std::string> rest_;
};

using ObjectFields = std::vector<std::pair<std::string, ExprPtr>>;

class ObjectExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    for (const auto& [k, e] : fields_) {
      if (!VarFieldsOf(*e, slot, names)) return false;
    }
    return true;
  }
  explicit ObjectExpr(ObjectFields f) : fields_(std::move(f)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    BsonBuilder b(ctx.arena.Buffer());
    // A field whose value is missing is left out of the object. If one fails, the others are still
    // evaluated, and ctx.err carries the first failure out.
    for (const auto& [k, e] : fields_) b.Append(k, e->Eval(ctx));
    return ctx.arena.Store(BType::Document, b.Finish());
  }
  const ObjectFields* AsObject() const override { return &fields_; }

 private:
  ObjectFields fields_;
};

class ArrayExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOfAll(items_, slot, names);
  }
  explicit ArrayExpr(std::vector<ExprPtr> items) : items_(std::move(items)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    BsonBuilder b(ctx.arena.Buffer());
    for (const auto& e : items_) {
      ValueView v = e->Eval(ctx);
      // A missing element becomes null, because Push would drop it and shift the ones after it:
      // ["$a", 1] without a field a gives [null, 1].
      b.Push(v.missing() ? NullValue().view() : v);
    }
    return ctx.arena.Store(BType::Array, b.Finish());
  }
  const std::vector<ExprPtr>& items() const { return items_; }
  // The elements Eval puts in its array, evaluated in the same order.
  void EvalItems(EvalCtx& ctx, std::vector<ValueView>& out) const {
    out.clear();
    for (const auto& e : items_) {
      ValueView v = e->Eval(ctx);
      out.push_back(v.missing() ? NullValue().view() : v);
    }
  }

 private:
  std::vector<ExprPtr> items_;
};

class SizeExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOf(*a_, slot, names);
  }
  explicit SizeExpr(ExprPtr a) : a_(std::move(a)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    ValueView v = a_->Eval(ctx);
    if (ctx.err) return {};
    // Missing and null are refused like any other type; they do not count as empty arrays.
    if (v.type != BType::Array) {
      return Failed(ctx, "The argument to $size must be an array. Type of argument: " +
                             std::string(TypeName(v.type)));
    }
    return CountValue(ctx, CountElements(v));
  }

 private:
  ExprPtr a_;
};

class ConcatExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOfAll(a_, slot, names);
  }
  explicit ConcatExpr(std::vector<ExprPtr> a) : a_(std::move(a)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    std::string out;
    for (const auto& e : a_) {
      ValueView v = e->Eval(ctx);
      if (ctx.err) return {};
      // The first nullish operand settles the answer and the later ones are not evaluated. So
      // ["a", null, 5] gives null, while ["a", 5, null] fails on the 5.
      if (v.nullish()) return NullValue().view();
      if (v.type != BType::String) {
        return Failed(ctx, "$concat only supports strings, not " + std::string(TypeName(v.type)));
      }
      out.append(v.Str());
    }
    return StoreString(ctx, out);
  }

 private:
  std::vector<ExprPtr> a_;
};

// Shortest text that reads back as the same double.
std::string DoubleText(double d) {
  // NaN must be caught before the loop, whose test compares for equality, and NaN equals nothing.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  // Seventeen significant digits are enough to restore any IEEE double, so the loop ends with a
  // text that reads back. 0.1 needs one digit, 0.1 + 0.2 needs all seventeen: 0.30000000000000004.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

class SubstrExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOf(*s_, slot, names) && VarFieldsOf(*start_, slot, names) &&
           VarFieldsOf(*len_, slot, names);
  }
  SubstrExpr(ExprPtr s, ExprPtr start, ExprPtr len)
      : s_(std::move(s)), start_(std::move(start)), len_(std::move(len)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    ValueView sv = s_->Eval(ctx);
    ValueView a = start_->Eval(ctx);
    ValueView n = len_->Eval(ctx);
    if (ctx.err) return {};
    std::string text;
    switch (sv.type) {
      case BType::Missing:
      case BType::Null:
      // The text stays empty, so the result is an empty string and not null, provided the start
      // and length below are numbers.
      case BType::Undefined: break;
      case BType::String:
      case BType::Symbol:
      case BType::Code: text = sv.Str(); break;
      case BType::Int32: text = std::to_string(sv.Int32()); break;
      case BType::Int64: text = std::to_string(sv.Int64()); break;
      case BType::Double: text = DoubleText(sv.Double()); break;
      case BType::Date: text = IsoDate(sv.DateMillis()); break;
      default:
        return Failed(ctx, "can't convert from BSON type " + std::string(TypeName(sv.type)) +
                               " to String");
    }
    if (!a.IsNumber()) {
      return Failed(ctx, "$substr: starting index must be a numeric type (is BSON type " +
                             std::string(TypeName(a.type)) + ")");
    }
    if (!n.IsNumber()) {
      return Failed(ctx, "$substr: length must be a numeric type (is BSON type " +
                             std::string(TypeName(n.type)) + ")");
    }
    double ds = a.NumberAsDouble(), dn = n.NumberAsDouble();
    // Negative or huge numbers read as very large unsigned values.
    std::size_t start = ds < 0 || std::isnan(ds) ? std::string::npos
                        : ds >= 9.0e18         ? std::string::npos
                                               : std::size_t(ds);
    std::size_t len = dn < 0 || std::isnan(dn) ? std::string::npos
                      : dn >= 9.0e18          ? std::string::npos
                                              : std::size_t(dn);
    // This also takes a negative or NaN start, which was turned into npos above.
    if (start >= text.size()) return StoreString(ctx, "");
    // Tells whether byte i continues a UTF-8 character, having the form 10xxxxxx. The end of the
    // text is no such byte, so a range that reaches it passes.
    auto cont = [&](std::size_t i) {
      return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    };
    // Offsets count bytes, and a character may not be cut. For a two-byte character alone, start 1
    // fails here, and start 0 with length 1 fails at the check of the end.
    if (cont(start)) {
      return Failed(ctx, "$substr: Invalid range, starting index is a UTF-8 continuation byte.");
    }
    // Compared by subtraction because start + len would wrap when len is npos. For "hello" from 1,
    // length 3 ends at 4 and gives "ell", and length -1 gives "ello".
    std::size_t end = len >= text.size() - start ? text.size() : start + len;
    if (cont(end)) {
      return Failed(ctx,
                    "$substr: Invalid range, ending index is in the middle of a UTF-8 character.");
    }
    return StoreString(ctx, std::string_view(text).substr(start, end - start));
  }

 private:
  ExprPtr s_, start_, len_;
};

class CondExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    // Which branch will run is not known beforehand, so the reads of both count.
    return VarFieldsOf(*i_, slot, names) && VarFieldsOf(*t_, slot, names) &&
           VarFieldsOf(*e_, slot, names);
  }
  CondExpr(ExprPtr i, ExprPtr t, ExprPtr e) : i_(std::move(i)), t_(std::move(t)), e_(std::move(e)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    ValueView c = i_->Eval(ctx);
    if (ctx.err) return {};
    // The other branch is not evaluated, so it cannot raise an error.
    return Truthy(c) ? t_->Eval(ctx) : e_->Eval(ctx);
  }

 private:
  ExprPtr i_, t_, e_;
};

class IfNullExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOf(*a_, slot, names) && VarFieldsOf(*b_, slot, names);
  }
  IfNullExpr(ExprPtr a, ExprPtr b) : a_(std::move(a)), b_(std::move(b)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    ValueView v = a_->Eval(ctx);
    if (ctx.err) return {};
    // The replacement is evaluated when needed and returned as it comes, even if it is null or
    // missing itself.
    return v.nullish() ? b_->Eval(ctx) : v;
  }

 private:
  ExprPtr a_, b_;
};

class LogicExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOfAll(a_, slot, names);
  }
  enum class Op { And, Or, Not };
  LogicExpr(Op op, std::vector<ExprPtr> a) : op_(op), a_(std::move(a)) {}
  ValueView Eval(EvalCtx& ctx) const override {
    if (op_ == Op::Not) {
      // CompileOperator lets $not through with exactly one operand, so a_[0] exists. If that
      // operand fails it reads as missing here, and ctx.err still tells of the failure.
      ValueView v = a_[0]->Eval(ctx);
      return BoolView(!Truthy(v));
    }
    for (const auto& e : a_) {
      bool t = Truthy(e->Eval(ctx));
      if (ctx.err) return {};
      // The first operand that decides the answer ends the loop, so an error in a later one does
      // not arise.
      if (op_ == Op::And && !t) return BoolView(false);
      if (op_ == Op::Or && t) return BoolView(true);
    }
    // No operand decided: $and is true and $or false, which are also the answers for an empty
    // operand list.
    return BoolView(op_ == Op::And);
  }

 private:
  Op op_;
  std::vector<ExprPtr> a_;
};

// An operand read without a call when it is a constant or a bound variable
// itself (as in {$ne: ["$$v", "NULL"]}), else evaluated.
class Operand {
 public:
  // Keeps a reference to e and perhaps a view into it, so the expression must outlive the operand.
  // The kind is found once here, which spares a virtual call at each evaluation.
  explicit Operand(const Expr& e) : e_(e) {
    if (const auto* c = dynamic_cast<const ConstExpr*>(&e)) {
      kind_ = Kind::Const;
      constant_ = c->value();
    } else if (const auto* v = dynamic_cast<const VarExpr*>(&e); v && v->Whole()) {
      kind_ = Kind::Var;
      slot_ = v->slot();
    }
  }
  ValueView Eval(EvalCtx& ctx) const {
    switch (kind_) {
      case Kind::Const: return constant_;
      // The same reading as VarExpr::Eval gives without a path, unbound slots included.
      case Kind::Var: return slot_ < ctx.vars.size() ? ctx.vars[slot_] : ValueView{};
      case Kind::Other: break;
    }
    return e_.Eval(ctx);
  }

 private:
  enum class Kind { Other, Const, Var };
  const Expr& e_;
  Kind kind_ = Kind::Other;
  ValueView constant_;
  std::size_t slot_ = 0;
};

class CmpExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOf(*a_, slot, names) && VarFieldsOf(*b_, slot, names);
  }
  enum class Op { Eq, Ne, Gt, Gte, Lt, Lte };
  CmpExpr(Op op, ExprPtr a, ExprPtr b)
      : op_(op), a_(std::move(a)), b_(std::move(b)), left_(*a_), right_(*b_) {}
  ValueView Eval(EvalCtx& ctx) const override {
    ValueView a = left_.Eval(ctx);
    ValueView b = right_.Eval(ctx);
    if (ctx.err) return {};
    if (op_ == Op::Eq || op_ == Op::Ne) {
      // Equal as ExprCompare tells 0: both missing, or neither and equal.
      const bool eq = a.missing() || b.missing() ? a.missing() && b.missing() : ValuesEqual(a, b);
      // Covers both operators: for $ne the right side is false, so unequal operands give false ==
      // false, which is true.
      return BoolView(eq == (op_ == Op::Eq));
    }
    // A missing operand is ordered too, not refused: {$lt: ["$a", null]} is true for a document
    // without a, since missing sorts below null.
    int c = ExprCompare(a, b);
    switch (op_) {
      case Op::Eq: return BoolView(c == 0);
      case Op::Ne: return BoolView(c != 0);
      case Op::Gt: return BoolView(c > 0);
      case Op::Gte: return BoolView(c >= 0);
      case Op::Lt: return BoolView(c < 0);
      case Op::Lte: return BoolView(c <= 0);
    }
    return {};
  }

 private:
  Op op_;
  ExprPtr a_, b_;
  // Declared after a_ and b_ because members are initialized in declaration order, and these two
  // bind to the expressions that a_ and b_ own.
  Operand left_, right_;
};

// Binds each element of the input to slot_ and keeps those for which cond is truthy. Eval has
// three ways to do so: KeepObjects for literal arrays with objects, Keep for other literal arrays,
// and KeepOf for arrays that come from evaluating the input.
class FilterExpr final : public Node {
 public:
  bool VarFields(std::size_t slot, std::vector<std::string>& names) const override {
    return VarFieldsOf(*input_, slot, names) && VarFieldsOf(*cond_, slot, names);
  }
  FilterExpr(ExprPtr input, std::size_t slot, ExprPtr cond)
      : input_(std::move(input)), slot_(slot), cond_(std::move(cond)) {
    literal_ = dynamic_cast<const ArrayExpr*>(input_.get());
    if (!literal_) return;
    bool objects = false;
    for (const auto& e : literal_->items()) {
      // For the input [{a: .., b: ..}, "$x", {c: ..}] starts_ becomes 0, 2, 3 and values_ ends at
      // 4: an object takes one place per field, any other element takes one.
      starts_.push_back(values_);
      const auto* fields = e->AsObject();
      objects = objects || fields;
      values_ += fields ? fields->size() : 1;
    }
    // Decided once, when compiling. A condition that reads the variable whole rules KeepObjects
    // out, since its probe would show just some of the fields. A name may occur twice in
    // condReads_, which does no harm there.
    byFields_ = objects && VarFieldsOf(*cond_, slot_, condReads_);
  }
  ValueView Eval(EvalCtx& ctx) const override {
    // Must come before any use of vars[slot_]. Nested filters may make the vector grow while cond
    // runs, so the code below goes through the index each time and holds no reference.
    if (ctx.vars.size() <= slot_) ctx.vars.resize(slot_ + 1);
    if (byFields_) return KeepObjects(ctx);
    if (const ArrayExpr* items = literal_) {
      // A literal array: its elements as evaluated, without making the array.
      std::vector<ValueView> elems;
      items->EvalItems(ctx, elems);
      // All elements are evaluated before the condition runs on the first, as they would be if the
      // array were made.
      if (ctx.err) return {};
      std::size_t i = 0;
      return Keep(ctx, [&](ValueView& v) {
        if (i == elems.size()) return false;
        v = elems[i++];
        return true;
      });
    }
    ValueView in = input_->Eval(ctx);
    if (ctx.err) return {};
    // A missing input gives null as well, not an empty array.
    if (in.nullish()) return NullValue().view();
    if (in.type != BType::Array) {
      return Failed(ctx, "input to $filter must be an array not " + std::string(TypeName(in.type)));
    }
    return KeepOf(ctx, in);
  }

 private:
  // The array of the elements (each given by next(v), false at the end)
  // that pass the condition.
  template <class Next>
  ValueView Keep(EvalCtx& ctx, Next next) const {
    // What the slot held is put back after the loop, so the binding does not outlast the filter.
    ValueView saved = ctx.vars[slot_];
    BsonBuilder b(ctx.arena.Buffer());
    ValueView v;
    while (next(v)) {
      ctx.vars[slot_] = v;
      bool keep = Truthy(cond_->Eval(ctx));
      if (ctx.err) return {};
      if (keep) b.Push(v);
    }
    ctx.vars[slot_] = saved;
    return ctx.arena.Store(BType::Array, b.Finish());
  }

  // Keep over the elements of the array in. While every element passes,
  // nothing is built: when all pass and their keys are already "0", "1",
  // ..., the array made would be in's own bytes, so in is the answer.
  ValueView KeepOf(EvalCtx& ctx, ValueView in) const {
    ValueView saved = ctx.vars[slot_];
    // Takes no buffer from the arena yet, since there may be nothing to build.
    BsonBuilder b;
    bool building = false;
    std::size_t i = 0;
    BsonIter it(in);
    while (it.Next()) {
      const ValueView v = it.value();
      ctx.vars[slot_] = v;
      bool keep = Truthy(cond_->Eval(ctx));
      if (ctx.err) return {};
      // Building starts at the first element that fails or whose key is not its position. For [5,
      // 6, 7] without 6, the 5 passes with nothing built, the 6 starts the array by replaying the
      // 5, and the 7 is pushed under key "1".
      if (!building && (!keep || !IsIndex(it.key(), i))) {
        // The elements before this one all passed: they start the array.
        b = BsonBuilder(ctx.arena.Buffer());
        BsonIter again(in);
        for (std::size_t k = 0; k < i && again.Next(); ++k) b.Push(again.value());
        building = true;
      }
      if (building && keep) b.Push(v);
      // Counts the elements read, not those kept, so that up to the start of building it is both
      // the expected key and the number of elements to replay.
      ++i;
    }
    ctx.vars[slot_] = saved;
    // Both conditions matter: the input may be returned as it is when no element was dropped or
    // renumbered and the iterator also reached a proper end.
    if (!building && it.ok()) return in;
    if (!building) {  // stopped on a malformed element: the elements before it
      b = BsonBuilder(ctx.arena.Buffer());
      BsonIter again(in);
      for (std::size_t k = 0; k < i && again.Next(); ++k) b.Push(again.value());
    }
    return ctx.arena.Store(BType::Array, b.Finish());
  }

  // Whether key is the decimal text of i (as an array builder writes it).
  static bool IsIndex(std::string_view key, std::size_t i) {
    char buf[24];
    // Compared as text, so a key such as "01" is no index and makes KeepOf build the array with
    // regular keys.
    return key == toolkit::bsonw::ArrayIndexKey(i, buf);
  }

  // Keep over a literal array with object elements ({k: <expr>, ...}) when
  // the condition reads the variable's fields only ("$$v.k"): every element
  // is evaluated first, as for the array, but an object element is made
  // only when kept; the condition meets a document of the fields it reads
  // (each name where the object has it, in the object's order).
  ValueView KeepObjects(EvalCtx& ctx) const {
    const auto& items = literal_->items();
    // Per element: its value, or its fields' values (from starts_[i] on).
    constexpr std::size_t kOnStack = 128;
    ValueView onStack[kOnStack];
    // Stays empty when the values fit on the stack, which avoids an allocation per document for
    // literals of up to 128 values.
    std::vector<ValueView> onHeap(values_ > kOnStack ? values_ : 0);
    ValueView* const vals = values_ > kOnStack ? onHeap.data() : onStack;
    ValueView* fill = vals;
    for (const auto& e : items) {
      if (const auto* fields = e->AsObject()) {
        // Missing values are stored as they are: Append leaves the field out later, as
        // ObjectExpr::Eval does. The places are filled in the order the constructor counted them,
        // which keeps starts_ right.
        for (const auto& [k, f] : *fields) *fill++ = f->Eval(ctx);
      } else {
        const ValueView v = e->Eval(ctx);
        *fill++ = v.missing() ? NullValue().view() : v;
      }
    }
    if (ctx.err) return {};
    const ValueView saved = ctx.vars[slot_];
    BsonBuilder out(ctx.arena.Buffer());
    // Both are reused from element to element: probe holds the fields the condition reads, whole
    // the complete object of an element that is kept.
    BsonBuilder probe, whole;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto* fields = items[i]->AsObject();
      const ValueView* at = vals + starts_[i];
      ValueView v = fields ? ValueView{} : at[0];
      if (fields) {
        probe.Reset();
        // With the element {k: "a", v: "$x"} and the condition {$ne: ["$$this.v", "NULL"]}, the
        // probe is a document of v alone; k reaches the output without being seen by the
        // condition.
        for (std::size_t j = 0; j < fields->size(); ++j) {
          const std::string& k = (*fields)[j].first;
          for (const std::string& name : condReads_) {
            if (name == k) {
              probe.Append(k, at[j]);
              break;
            }
          }
        }
        v = ValueView{BType::Document, reinterpret_cast<const std::uint8_t*>(probe.Seal().data())};
        // The probe's bytes change from element to element at one address:
        // no lookup may take them for the document looked into before.
        ctx.arena.hint.Drop();
      }
      // For an object this view points into the probe's own buffer, so it is good until the next
      // Reset of the probe.
      ctx.vars[slot_] = v;
      const bool keep = Truthy(cond_->Eval(ctx));
      // The condition may have left the hint on the probe's address. That storage is rewritten for
      // the next object and goes away on return, after which some other document could lie there.
      ctx.arena.hint.Drop();
      if (ctx.err) return {};
      if (!keep) continue;
      if (!fields) {
        out.Push(v);
        continue;
      }
      whole.Reset();
      // Uses the values computed at the start, so no field is evaluated twice. Push then copies
      // the bytes, which leaves whole free for the next object.
      for (std::size_t j = 0; j < fields->size(); ++j) whole.Append((*fields)[j].first, at[j]);
      out.Push(ValueView{BType::Document, reinterpret_cast<const std::uint8_t*>(whole.Seal().data())});
    }
    ctx.vars[slot_] = saved;
    return ctx.arena.Store(BType::Array, out.Finish());
  }

  ExprPtr input_;
  std::size_t slot_;
  ExprPtr cond_;
  const ArrayExpr* literal_ = nullptr;  // input_, when a literal array
  bool byFields_ = false;               // KeepObjects serves
  std::vector<std::string> condReads_;  // the variable's fields cond reads
  std::size_t values_ = 0;              // values of the literal's elements (fields of objects)
  std::vector<std::size_t> starts_;     // where each element's values start
};

// ---------------------------------------------------------------- compiling

// The arguments of an operator: a list, or one value standing alone.
std::vector<const Value*> Args(const Value& v) {
  // The pointers lead into v, which must outlive them. {$size: "$a"} and {$size: ["$a"]} give the
  // same single argument, whereas {$size: [1, 2]} gives two and is refused; a literal array has to
  // be wrapped once more, as [[1, 2]].
  std::vector<const Value*> out;
  if (const List* l = v.AsList()) {
    for (const Value& item : l->items()) out.push_back(&item);
  } else {
    out.push_back(&v);
  }
  return out;
}

Error ArgCount(std::string_view op, const std::vector<const Value*>& args, std::size_t want) {
  if (args.size() != want) {
    return Fail("Expression " + std::string(op) + " takes exactly " + std::to_string(want) +
                " arguments. " + std::to_string(args.size()) + " were passed in.");
  }
  return {};
}

// Declared ahead because Compile and CompileOperator call each other.
Outcome<ExprPtr> Compile(const Value& def, Scope& scope, int depth);

// Appends the compiled arguments to out in order and stops at the first error, when out may hold
// some of them already.
Error CompileAll(const std::vector<const Value*>& args, Scope& scope, int depth,
                 std::vector<ExprPtr>& out) {
  for (const Value* a : args) {
    auto e = Compile(*a, scope, depth + 1);
    if (e.err) return e.err;
    out.push_back(std::move(e.value));
  }
  return {};
}

Outcome<ExprPtr> CompileOperator(const std::string& op, const Value& arg, Scope& scope,
                                 int depth) {
  auto args = Args(arg);
  std::vector<ExprPtr> ex;
  // Handled before anything is compiled, so "$a" inside $literal stays a string and is not read as
  // a path.
  if (op == "$literal") {
    auto o = OwnedValue::From(arg);
    if (o.err) return {nullptr, o.err};
    return {std::make_unique<ConstExpr>(std::move(o.value)), {}};
  }
  if (op == "$size") {
    if (Error e = ArgCount(op, args, 1)) return {nullptr, e};
    if (Error e = CompileAll(args, scope, depth, ex)) return {nullptr, e};
    return {std::make_unique<SizeExpr>(std::move(ex[0])), {}};
  }
  if (op == "$concat") {
    if (Error e = CompileAll(args, scope, depth, ex)) return {nullptr, e};
    return {std::make_unique<ConcatExpr>(std::move(ex)), {}};
  }
  if (op == "$substr" || op == "$substrBytes") {
    if (Error e = ArgCount(op, args, 3)) return {nullptr, e};
    if (Error e = CompileAll(args, scope, depth, ex)) return {nullptr, e};
    return {std::make_unique<SubstrExpr>(std::move(ex[0]), std::move(ex[1]), std::move(ex[2])),
            {}};
  }
  if (op == "$cond") {
    std::vector<const Value*> parts;
    // The named form. Unknown names are refused first, then the three parts are collected in a
    // fixed order, so the order in the definition does not matter to CondExpr.
    if (const M* m = arg.AsMap()) {
      for (const auto& [k, v] : m->entries()) {
        if (k != "if" && k != "then" && k != "else") {
          return {nullptr, Fail("Unrecognized parameter to $cond: " + k)};
        }
      }
      for (const char* k : {"if", "then", "else"}) {
        const Value* v = m->Find(k);
        if (!v) return {nullptr, Fail(std::string("Missing '") + k + "' parameter to $cond")};
        parts.push_back(v);
      }
    } else {
      parts = args;
      if (Error e = ArgCount(op, parts, 3)) return {nullptr, e};
    }
    if (Error e = CompileAll(parts, scope, depth, ex)) return {nullptr, e};
    return {std::make_unique<CondExpr>(std::move(ex[0]), std::move(ex[1]), std::move(ex[2])), {}};
  }
  if (op == "$ifNull") {
    if (Error e = ArgCount(op, args, 2)) return {nullptr, e};
    if (Error e = CompileAll(args, scope, depth, ex)) return {nullptr, e};
    return {std::make_unique<IfNullExpr>(std::move(ex[0]), std::move(ex[1])), {}};
  }
  if (op == "$and" || op == "$or" || op == "$not") {
    if (op == "$not") {
      if (Error e = ArgCount(op, args, 1)) return {nullptr, e};
    }
    if (Error e = CompileAll(args, scope, depth, ex)) return {nullptr, e};
    auto k = op == "$and" ? LogicExpr::Op::And : op == "$or" ? LogicExpr::Op::Or : LogicExpr::Op::Not;
    return {std::make_unique<LogicExpr>(k, std::move(ex)), {}};
  }
  if (op == "$eq" || op == "$ne" || op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte") {
    if (Error e = ArgCount(op, args, 2)) return {nullptr, e};
    if (Error e = CompileAll(args, scope, depth, ex)) return {nullptr, e};
    CmpExpr::Op k = op == "$eq"    ? CmpExpr::Op::Eq
                    : op == "$ne"  ? CmpExpr::Op::Ne
                    : op == "$gt"  ? CmpExpr::Op::Gt
                    : op == "$gte" ? CmpExpr::Op::Gte
                    : op == "$lt"  ? CmpExpr::Op::Lt
                                   : CmpExpr::Op::Lte;
    return {std::make_unique<CmpExpr>(k, std::move(ex[0]), std::move(ex[1])), {}};
  }
  if (op == "$filter") {
    const M* m = arg.AsMap();
    if (!m) return {nullptr, Fail("$filter only supports an object as its argument")};
    const Value* input = nullptr;
    const Value* cond = nullptr;
    // The name when "as" is not given, so the condition reads the element as "$$this".
    std::string as = "this";
    for (const auto& [k, v] : m->entries()) {
      if (k == "input") {
        input = &v;
      } else if (k == "cond") {
        cond = &v;
      } else if (k == "as") {
        const std::string* s = v.AsString();
        if (!s) return {nullptr, Fail("'as' in $filter must be a string")};
        as = *s;
      } else {
        return {nullptr, Fail("Unrecognized parameter to $filter: " + k)};
      }
    }
    if (!input) return {nullptr, Fail("Missing 'input' parameter to $filter")};
    if (!cond) return {nullptr, Fail("Missing 'cond' parameter to $filter")};
    // Names must begin with a lowercase ASCII letter, an underscore or a byte of a non-ASCII
    // character. That keeps ROOT and CURRENT out, which CompileString tests before it searches the
    // scope and would never find there.
    if (as.empty() || !(std::islower(static_cast<unsigned char>(as[0])) || as[0] == '_' ||
                        static_cast<unsigned char>(as[0]) >= 0x80)) {
      return {nullptr, Fail("'" + as + "' starts with an invalid character for a user variable name")};
    }
    // Compiled before the name is added, so "$$this" in the input means an enclosing filter's
    // variable, or is an error if there is none.
    auto in = Compile(*input, scope, depth + 1);
    if (in.err) return in;
    // The variable is visible in cond only.
    std::size_t slot = scope.names.size();
    // The slot is the name's index, so a filter inside cond gets the next one, and filters side by
    // side share a slot, each binding it while it runs.
    scope.names.push_back(as);
    auto c = Compile(*cond, scope, depth + 1);
    // Removed before the error check, so the scope is as it was on both outcomes.
    scope.names.pop_back();
    if (c.err) return c;
    return {std::make_unique<FilterExpr>(std::move(in.value), slot, std::move(c.value)), {}};
  }
  return {nullptr, Fail("Unrecognized expression '" + op + "'")};
}

Outcome<ExprPtr> CompileString(const std::string& s, Scope& scope) {
  if (s.size() >= 2 && s[0] == '$' && s[1] == '$') {
    std::string_view rest = std::string_view(s).substr(2);
    std::size_t dot = rest.find('.');
    std::string name(rest.substr(0, dot));
    std::vector<std::string> path;
    if (dot != std::string_view::npos) {
      std::string_view p = rest.substr(dot + 1);
      if (Error e = CheckFieldPath(p)) return {nullptr, e};
      FieldPath fp(p);
      path = fp.segments();
    }
    // With a path, "$$ROOT.a" becomes the same node as "$a". Just the bare variable needs the
    // whole document.
    if (name == "ROOT" || name == "CURRENT") {
      if (path.empty()) return {std::make_unique<RootExpr>(), {}};
      return {std::make_unique<PathExpr>(rest.substr(dot + 1)), {}};
    }
    // Searched from the innermost name outwards, so a nested filter's "this" hides the outer one.
    // The index found is the slot.
    for (std::size_t i = scope.names.size(); i-- > 0;) {
      if (scope.names[i] == name) return {std::make_unique<VarExpr>(i, std::move(path)), {}};
    }
    if (name.empty()) return {nullptr, Fail("empty variable names are not allowed")};
    return {nullptr, Fail("Use of undefined variable: " + name)};
  }
  if (!s.empty() && s[0] == '$') {
    std::string_view p = std::string_view(s).substr(1);
    if (p.empty()) return {nullptr, Fail("'$' by itself is not a valid FieldPath")};
    if (Error e = CheckFieldPath(p)) return {nullptr, e};
    return {std::make_unique<PathExpr>(p), {}};
  }
  // Any string without a leading '$' stands for itself, the empty one included.
  return {std::make_unique<ConstExpr>(OwnedValue::String(s)), {}};
}

Outcome<ExprPtr> Compile(const Value& def, Scope& scope, int depth) {
  // Bounds the recursion on the stack, here and later in Eval, which goes as deep as the tree.
  if (depth > 150) return {nullptr, Fail("expression is nested too deeply")};
  if (const std::string* s = def.AsString()) return CompileString(*s, scope);
  if (const M* m = def.AsMap()) {
    // The first key decides: one that starts with '$' makes the map an operator, which must then
    // be alone. A '$' key further on is refused by CheckOutputName, and an empty map compiles to
    // an empty object.
    if (!m->empty() && !m->entries().front().first.empty() &&
        m->entries().front().first[0] == '$') {
      if (m->size() != 1) {
        return {nullptr,
                Fail("an expression specification must contain exactly one field, the name of "
                     "the expression. Found " +
                     std::to_string(m->size()) + " fields")};
      }
      const auto& [op, arg] = m->entries().front();
      return CompileOperator(op, arg, scope, depth);
    }
    ObjectFields fields;
    for (const auto& [k, v] : m->entries()) {
      if (Error e = CheckOutputName(k)) return {nullptr, e};
      auto e = Compile(v, scope, depth + 1);
      if (e.err) return e;
      fields.emplace_back(k, std::move(e.value));
    }
    return {std::make_unique<ObjectExpr>(std::move(fields)), {}};
  }
  if (const List* l = def.AsList()) {
    std::vector<ExprPtr> items;
    for (const Value& v : l->items()) {
      auto e = Compile(v, scope, depth + 1);
      if (e.err) return e;
      items.push_back(std::move(e.value));
    }
    return {std::make_unique<ArrayExpr>(std::move(items)), {}};
  }
  // What is left is neither a string, a map nor a list, and is kept as a constant.
  auto o = OwnedValue::From(def);
  if (o.err) return {nullptr, o.err};
  return {std::make_unique<ConstExpr>(std::move(o.value)), {}};
}

}  // namespace

// Names already in scope are visible to def, each with its index as its slot in EvalCtx::vars.
Outcome<ExprPtr> CompileExpr(const Value& def, Scope& scope) { return Compile(def, scope, 0); }

ValueView FollowPath(ValueView head, const FieldPath& path, EvalCtx& ctx) {
  // head is the value of the first segment, so following starts at segment 1.
  return FollowPathFrom(head, path, 1, ctx);
}

ValueView FollowPathFrom(ValueView v, const FieldPath& path, std::size_t i, EvalCtx& ctx) {
  if (i >= path.segments().size()) return v;
  return Traverse(v, path.segments(), i, ctx);
}

namespace {

// Collects the first segment of every document path in an uncompiled definition. False means the
// fields cannot be listed, because the whole document may be read or the nesting is too deep.
bool ExprFieldsAt(const Value& def, std::vector<std::string>& out, int depth) {
  if (depth > 200) return false;
  if (const std::string* s = def.AsString()) {
    if (s->size() >= 2 && (*s)[0] == '$' && (*s)[1] == '$') {
      std::string_view name = std::string_view(*s).substr(2);
      name = name.substr(0, name.find('.'));
      // "$$ROOT.a" gives false too, without a look at the path after it. Other variables add
      // nothing: a filter's elements come from its input, which is walked as part of the same
      // definition.
      return name != "ROOT" && name != "CURRENT";
    }
    if (!s->empty() && (*s)[0] == '$') {
      std::string_view path = std::string_view(*s).substr(1);
      // "$a.b" adds "a". Names are not checked for repeats, so the same field may be listed
      // several times.
      out.emplace_back(path.substr(0, path.find('.')));
    }
    return true;
  }
  if (const M* m = def.AsMap()) {
    for (const auto& [k, v] : m->entries()) {
      // Strings under $literal are data, even those that look like paths.
      if (k == "$literal") continue;
      if (!ExprFieldsAt(v, out, depth + 1)) return false;
    }
    return true;
  }
  if (const List* l = def.AsList()) {
    for (const Value& v : l->items()) {
      if (!ExprFieldsAt(v, out, depth + 1)) return false;
    }
  }
  return true;
}

}  // namespace

// Adds to out without clearing it. After a false answer out may hold part of the names and must
// not be taken for the full list.
bool ExprFields(const Value& def, std::vector<std::string>& out) {
  return ExprFieldsAt(def, out, 0);
}

}  // namespace docstore::engine::internal
