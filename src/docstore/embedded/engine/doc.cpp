// Compact immutable documents over BSON value payloads; the canonical
// comparison of values; shape interning.
#include "docstore/embedded/engine/doc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <utility>

#include "docstore/embedded/engine/internal.h"
#include "toolkit/bytes.h"

namespace docstore::engine {

static_assert(std::endian::native == std::endian::little,
              "the document block stores BSON payloads in host order");

namespace {

constexpr int kMaxDepth = 200;
// Past this many interned shapes, new shapes are made per document.
constexpr std::size_t kMaxShapes = 200000;

// Where the fields of documents of one shape and kinds lie in their blocks
// (see LayoutFor); it lives for the process.
struct Layout {
  std::vector<internal::FieldPlace> places;
  std::uint32_t cellBytes = 0;  // the block's bytes before the inline payloads
  const Shape* shape = nullptr;
};

// A packed document's payload (see doc.h): zero (where BSON has its length),
// the payload's size, the BSON form's size, a check word, the Layout, then
// the fields as the layout places them, from kPackedHead on; an inline
// payload's cell holds its offset from the payload's start.
constexpr std::size_t kPackedHead = 24;

std::uint32_t LoadU32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

const Layout* PackedLayout(const std::uint8_t* p) {
  const Layout* l;
  std::memcpy(&l, p + 16, sizeof l);
  return l;
}

// The check word of a packed payload: bytes that are not one (BSON read from
// outside whose length is zero) are refused where BSON is walked.
std::uint32_t PackedCheck(const Layout* l, std::uint32_t size, std::uint32_t bsonSize) {
  static const std::uint64_t seed = internal::HashSeed();
  std::uint64_t h = (std::uint64_t(reinterpret_cast<std::uintptr_t>(l)) ^ seed) * 0x9E3779B97F4A7C15ull;
  h = (h ^ (std::uint64_t(size) << 32 | bsonSize)) * 0xC2B2AE3D27D4EB4Full;
  return std::uint32_t(h >> 32);
}

// The value in a packed payload p of the field placed at f.
ValueView PackedField(const std::uint8_t* p, const internal::FieldPlace& f) {
  const std::uint8_t* q = p + kPackedHead + f.at;
  if (!f.cell) return ValueView{BType(f.type), q};
  const std::uint32_t c = internal::LoadCell(q);
  if (c & internal::kInlineCell) return ValueView{BType(f.type), p + (c & ~internal::kInlineCell)};
  return ValueView{BType::String, internal::PooledText(c)};
}

inline std::int32_t LoadI32(const std::uint8_t* p) {
  std::int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline std::int64_t LoadI64(const std::uint8_t* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t LoadU64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline double LoadF64(const std::uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);
  return v;
}

// The payload size of a value of type t when every value of t has it, else -1
// (texts, documents and the other kinds whose payloads vary).
int FixedSize(std::uint8_t t) {
  switch (BType(t)) {
    case BType::Double:
    case BType::Date:
    case BType::Timestamp:
    case BType::Int64: return 8;
    case BType::Int32: return 4;
    case BType::Bool: return 1;
    case BType::ObjectId: return 12;
    case BType::Decimal128: return 16;
    case BType::Undefined:
    case BType::Null:
    case BType::MinKey:
    case BType::MaxKey: return 0;
    default: return -1;
  }
}

void PutI32(std::string& out, std::int32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}
void PutI64(std::string& out, std::int64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}
void PutBigU64(std::string& out, std::uint64_t v) {
  char b[8];
  for (int i = 7; i >= 0; --i) {
    b[i] = char(v & 0xFF);
    v >>= 8;
  }
  out.append(b, 8);
}
void PutU32(std::string& out, std::uint32_t v) {
  char b[4];
  std::memcpy(b, &v, 4);
  out.append(b, 4);
}

// Payload size of a value whose payload starts at p and must end by end.
// Returns false when it does not fit or is malformed (nested documents are
// checked by the caller). packed: a packed document is taken (BSON the
// engine made in memory), else refused (BSON from outside).
bool CheckedPayloadSize(BType t, const std::uint8_t* p, const std::uint8_t* end,
                        std::size_t& out, bool packed = false) {
  std::size_t avail = std::size_t(end - p);
  auto need = [&](std::size_t n) {
    out = n;
    return n <= avail;
  };
  switch (t) {
    case BType::Double:
    case BType::Date:
    case BType::Timestamp:
    case BType::Int64: return need(8);
    case BType::Int32: return need(4);
    case BType::Bool: return need(1) && p[0] <= 1;
    case BType::ObjectId: return need(12);
    case BType::Decimal128: return need(16);
    case BType::Undefined:
    case BType::Null:
    case BType::MinKey:
    case BType::MaxKey: out = 0; return true;
    case BType::String:
    case BType::Code:
    case BType::Symbol: {
      if (avail < 4) return false;
      std::int32_t n = LoadI32(p);
      if (n < 1 || std::size_t(n) > avail - 4) return false;
      if (p[4 + n - 1] != 0) return false;
      out = 4 + std::size_t(n);
      return true;
    }
    case BType::Document:
    case BType::Array:
    case BType::CodeWScope: {
      if (avail < 5) return false;
      std::int32_t n = LoadI32(p);
      if (n == 0 && packed && t == BType::Document && avail >= kPackedHead) {
        const std::uint32_t size = LoadU32(p + 4);
        if (size < kPackedHead || size > avail ||
            LoadU32(p + 12) != PackedCheck(PackedLayout(p), size, LoadU32(p + 8))) {
          return false;
        }
        out = size;
        return true;
      }
      if (n < 5 || std::size_t(n) > avail) return false;
      out = std::size_t(n);
      return true;
    }
    case BType::Binary: {
      if (avail < 5) return false;
      std::int32_t n = LoadI32(p);
      if (n < 0 || std::size_t(n) > avail - 5) return false;
      out = 5 + std::size_t(n);
      return true;
    }
    case BType::Regex: {
      const void* z1 = std::memchr(p, 0, avail);
      if (!z1) return false;
      const std::uint8_t* q = static_cast<const std::uint8_t*>(z1) + 1;
      const void* z2 = std::memchr(q, 0, std::size_t(end - q));
      if (!z2) return false;
      out = std::size_t(static_cast<const std::uint8_t*>(z2) + 1 - p);
      return true;
    }
    case BType::DBPointer: {
      if (avail < 4) return false;
      std::int32_t n = LoadI32(p);
      if (n < 1 || std::size_t(n) + 12 > avail - 4) return false;
      out = 4 + std::size_t(n) + 12;
      return true;
    }
    default: return false;
  }
}

bool ValidDocument(const std::uint8_t* p, std::size_t len, int depth);

bool ValidValue(BType t, const std::uint8_t* p, std::size_t n, int depth) {
  if (t == BType::Document || t == BType::Array) return ValidDocument(p, n, depth + 1);
  return true;
}

// A complete, well-formed BSON document of exactly len bytes.
bool ValidDocument(const std::uint8_t* p, std::size_t len, int depth) {
  if (depth > kMaxDepth) return false;
  if (len < 5 || std::size_t(LoadI32(p)) != len || p[len - 1] != 0) return false;
  const std::uint8_t* cur = p + 4;
  const std::uint8_t* end = p + len - 1;
  while (cur < end) {
    BType t = BType(*cur++);
    const void* z = std::memchr(cur, 0, std::size_t(end - cur));
    if (!z) return false;
    cur = static_cast<const std::uint8_t*>(z) + 1;
    std::size_t n;
    if (!CheckedPayloadSize(t, cur, end, n)) return false;
    if (!ValidValue(t, cur, n, depth)) return false;
    cur += n;
  }
  return cur == end;
}

Error Corrupt() { return Error::New("bson: corrupt document"); }

// Decimal128 to the nearest double (enough for comparisons and decoding).
double DecimalToDouble(const std::uint8_t* p) {
  std::uint64_t lo = LoadU64(p), hi = LoadU64(p + 8);
  bool neg = hi >> 63;
  std::uint64_t comb = (hi >> 58) & 0x1F;
  if (comb == 0x1F) return std::nan("");
  if (comb == 0x1E) return neg ? -HUGE_VAL : HUGE_VAL;
  int exp;
  long double coef;
  if (((hi >> 61) & 3) == 3) {
    return neg ? -0.0 : 0.0;  // non-canonical coefficient: zero
  }
  exp = int((hi >> 49) & 0x3FFF) - 6176;
  coef = (long double)(hi & 0x1FFFFFFFFFFFFULL) * 18446744073709551616.0L + (long double)lo;
  long double v = coef * std::pow(10.0L, (long double)exp);
  return double(neg ? -v : v);
}

// Interned shapes live for the process.
struct Interner {
  std::mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const Shape>> map;
};
Interner& TheInterner() {
  static Interner* in = new Interner;
  return *in;
}

template <class K>
std::shared_ptr<const Shape> InternKeys(const std::vector<K>& keys) {
  std::string joined;
  for (const auto& k : keys) {
    joined.append(k.data(), k.size());
    joined.push_back('\0');
  }
  Interner& in = TheInterner();
  std::lock_guard lock(in.mu);
  auto it = in.map.find(joined);
  if (it != in.map.end()) return it->second;
  std::vector<std::string> owned(keys.begin(), keys.end());
  if (in.map.size() >= kMaxShapes) {
    return std::make_shared<const Shape>(std::move(owned), false);
  }
  auto s = std::make_shared<const Shape>(std::move(owned), true);
  in.map.emplace(std::move(joined), s);
  return s;
}

template <class K>
bool SameKeys(const Shape& s, const std::vector<K>& keys, std::size_t n) {
  if (s.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::string_view(s.key(i)) != std::string_view(keys[i])) return false;
  }
  return true;
}

}  // namespace

namespace internal {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Element i of a BSON array; Missing when out of range.
ValueView ArrayElement(ValueView arr, std::string_view index) {
  if (index.size() > 9) return {};
  std::size_t want = 0;
  for (char c : index) want = want * 10 + std::size_t(c - '0');
  if (index.size() > 1 && index[0] == '0') return {};
  BsonIter it(arr);
  std::size_t i = 0;
  while (it.Next()) {
    if (i++ == want) return it.value();
  }
  return {};
}

std::size_t CountElements(ValueView v) {
  std::size_t n = 0;
  BsonIter it(v);
  while (it.Next()) ++n;
  return n;
}

Error Fail(std::string text) { return Error::New(std::move(text)); }

std::uint64_t HashSeed() {
  static const std::uint64_t seed = [] {
    std::random_device rd;
    return (std::uint64_t(rd()) << 32) ^ rd();
  }();
  return seed;
}

}  // namespace internal

using internal::ArrayElement;
using internal::IsDigits;

// ---------------------------------------------------------------- type names

std::string_view TypeName(BType t) {
  switch (t) {
    case BType::Missing: return "missing";
    case BType::Double: return "double";
    case BType::String: return "string";
    case BType::Document: return "object";
    case BType::Array: return "array";
    case BType::Binary: return "binData";
    case BType::Undefined: return "undefined";
    case BType::ObjectId: return "objectId";
    case BType::Bool: return "bool";
    case BType::Date: return "date";
    case BType::Null: return "null";
    case BType::Regex: return "regex";
    case BType::DBPointer: return "dbPointer";
    case BType::Code: return "javascript";
    case BType::Symbol: return "symbol";
    case BType::CodeWScope: return "javascriptWithScope";
    case BType::Int32: return "int";
    case BType::Timestamp: return "timestamp";
    case BType::Int64: return "long";
    case BType::Decimal128: return "decimal";
    case BType::MaxKey: return "maxKey";
    case BType::MinKey: return "minKey";
  }
  return "unknown";
}

// ---------------------------------------------------------------- ValueView

std::string_view ValueView::BinaryData() const {
  return std::string_view(reinterpret_cast<const char*>(p + 5), std::size_t(LoadI32(p)));
}
std::uint8_t ValueView::BinarySubtype() const { return p[4]; }
std::string_view ValueView::RegexPattern() const {
  return std::string_view(reinterpret_cast<const char*>(p));
}
std::string_view ValueView::RegexOptions() const {
  const char* s = reinterpret_cast<const char*>(p);
  return std::string_view(s + std::strlen(s) + 1);
}

double ValueView::NumberAsDouble() const {
  switch (type) {
    case BType::Int32: return Int32();
    case BType::Int64: return double(Int64());
    case BType::Double: return Double();
    case BType::Decimal128: return DecimalToDouble(p);
    default: return 0;
  }
}

std::size_t ValueView::PayloadSize() const {
  const int fixed = FixedSize(std::uint8_t(type));
  if (fixed >= 0) return std::size_t(fixed);
  switch (type) {
    case BType::String:
    case BType::Code:
    case BType::Symbol: return 4 + std::size_t(LoadI32(p));
    case BType::Document:
    case BType::Array: return DocSize();
    case BType::CodeWScope: return std::size_t(LoadI32(p));
    case BType::Binary: return 5 + std::size_t(LoadI32(p));
    case BType::Regex: {
      std::size_t a = std::strlen(reinterpret_cast<const char*>(p)) + 1;
      return a + std::strlen(reinterpret_cast<const char*>(p + a)) + 1;
    }
    case BType::DBPointer: return 4 + std::size_t(LoadI32(p)) + 12;
    default: return 0;
  }
}

Value ValueView::ToValue() const {
  switch (type) {
    case BType::Double: return Value(Double());
    case BType::String:
    case BType::Symbol:
    case BType::Code: return Value(std::string(Str()));
    case BType::Document: {
      std::size_t keys = 0;
      for (BsonIter c(*this); c.Next();) ++keys;
      M m = M::Make(keys);
      BsonIter it(*this);
      while (it.Next()) m.Set(it.key(), it.value().ToValue());
      return Value(std::move(m));
    }
    case BType::Array: {
      List l = List::Make();
      BsonIter it(*this);
      while (it.Next()) l.push_back(it.value().ToValue());
      return Value(std::move(l));
    }
    case BType::Binary: {
      std::string_view d = BinaryData();
      return Value(toolkit::Bytes(std::vector<std::uint8_t>(d.begin(), d.end())));
    }
    case BType::ObjectId: {
      toolkit::ObjectId id;
      std::memcpy(id.bytes.data(), p, 12);
      return Value(id);
    }
    case BType::Bool: return Value(Bool());
    case BType::Date: return Value(toolkit::Time::FromUnixMilli(DateMillis()));
    case BType::Regex:
      return Value(toolkit::Regex{std::string(RegexPattern()), std::string(RegexOptions())});
    case BType::Int32: return Value(Int32());
    case BType::Int64: return Value(std::int64_t(Int64()));
    case BType::Timestamp: return Value(std::uint64_t(LoadU64(p)));
    case BType::Decimal128: return Value(DecimalToDouble(p));
    default: return Value();
  }
}

// ---------------------------------------------------------------- BsonIter

BsonIter::BsonIter(const std::uint8_t* doc, std::uint32_t size) {
  if (doc && size >= 5) {
    cur_ = doc + 4;
    end_ = doc + size - 1;
  }
}

BsonIter::BsonIter(ValueView v) {
  if (v.Packed()) {
    const Layout* l = PackedLayout(v.p);
    packed_ = v.p;
    shape_ = l->shape;
    places_ = l->places.data();
    slots_ = std::uint32_t(l->places.size());
    return;
  }
  if (v.IsDocOrArray()) {
    std::uint32_t size = v.DocSize();
    cur_ = v.p + 4;
    end_ = v.p + size - 1;
  }
}

bool BsonIter::Next() {
  if (packed_) {
    if (slot_ >= slots_) return false;
    key_ = shape_->key(slot_);
    value_ = PackedField(packed_, places_[slot_]);
    ++slot_;
    return true;
  }
  if (!cur_ || cur_ >= end_) return false;
  BType t = BType(*cur_);
  const std::uint8_t* k = cur_ + 1;
  // Keys are short: look for their end in place before calling memchr.
  const void* z = nullptr;
  const std::uint8_t* near = end_ - k > 24 ? k + 24 : end_;
  for (const std::uint8_t* q = k; q < near; ++q) {
    if (*q == 0) {
      z = q;
      break;
    }
  }
  if (!z && near < end_) z = std::memchr(near, 0, std::size_t(end_ - near));
  if (!z) {
    ok_ = false;
    cur_ = end_;
    return false;
  }
  const std::uint8_t* payload = static_cast<const std::uint8_t*>(z) + 1;
  std::size_t n;
  if (!CheckedPayloadSize(t, payload, end_, n, true)) {
    ok_ = false;
    cur_ = end_;
    return false;
  }
  key_ = std::string_view(reinterpret_cast<const char*>(k), std::size_t(payload - 1 - k));
  value_ = ValueView{t, payload};
  cur_ = payload + n;
  return true;
}

namespace {
// A packed document's field named key (its first), or Missing.
ValueView FindPacked(ValueView doc, std::string_view key) {
  const Layout* l = PackedLayout(doc.p);
  const int slot = l->shape->Slot(key);
  return slot < 0 ? ValueView{} : PackedField(doc.p, l->places[std::size_t(slot)]);
}
}  // namespace

ValueView FindInBson(ValueView doc, std::string_view key) {
  if (doc.Packed()) return FindPacked(doc, key);
  BsonIter it(doc);
  while (it.Next()) {
    if (it.key() == key) return it.value();
  }
  return {};
}

ValueView FindInBsonFrom(ValueView doc, std::string_view key, const std::uint8_t*& at) {
  if (doc.Packed()) {  // found by its slot: no place to start from
    at = nullptr;
    return FindPacked(doc, key);
  }
  BsonIter it(doc);
  const std::uint8_t* start = it.pos();
  if (at) it.Seek(at);
  const std::uint8_t* from = it.pos();
  while (it.Next()) {
    if (it.key() == key) {
      at = it.pos();
      return it.value();
    }
  }
  if (from == start) return {};
  BsonIter again(doc);
  while (again.pos() < from && again.Next()) {
    if (again.key() == key) {
      at = again.pos();
      return again.value();
    }
  }
  return {};
}

// ---------------------------------------------------------------- BSON form

std::size_t BsonPayloadSize(ValueView v) {
  if (!v.IsDocOrArray()) return v.PayloadSize();
  if (v.Packed()) return LoadU32(v.p + 8);
  std::size_t n = v.DocSize();
  for (BsonIter it(v); it.Next();) {
    const ValueView e = it.value();
    if (e.IsDocOrArray()) n += BsonPayloadSize(e) - e.PayloadSize();
  }
  return n;
}

std::size_t WriteBsonPayload(ValueView v, std::uint8_t* out) {
  const std::size_t size = v.PayloadSize();
  if (!v.IsDocOrArray() || (!v.Packed() && BsonPayloadSize(v) == size)) {
    std::memcpy(out, v.p, size);
    return size;
  }
  std::uint8_t* w = out + 4;
  for (BsonIter it(v); it.Next();) {
    *w++ = std::uint8_t(it.value().type);
    const std::string_view k = it.key();
    std::memcpy(w, k.data(), k.size());
    w += k.size();
    *w++ = 0;
    w += WriteBsonPayload(it.value(), w);
  }
  *w++ = 0;
  const auto n = std::int32_t(w - out);
  std::memcpy(out, &n, 4);
  return std::size_t(n);
}

std::string BsonOf(ValueView v) {
  std::string out(BsonPayloadSize(v), '\0');
  WriteBsonPayload(v, reinterpret_cast<std::uint8_t*>(out.data()));
  return out;
}

// ---------------------------------------------------------------- OwnedValue

OwnedValue::OwnedValue(ValueView v) : type_(v.type) {
  if (!v.missing()) payload_.assign(reinterpret_cast<const char*>(v.p), v.PayloadSize());
}

Outcome<OwnedValue> OwnedValue::From(const Value& v) {
  OwnedValue o;
  switch (v.kind()) {
    case toolkit::Kind::Nil: return {Null(), {}};
    case toolkit::Kind::Bool: return {Bool(*v.AsBool()), {}};
    case toolkit::Kind::Int32: return {Int32(*v.AsInt32()), {}};
    case toolkit::Kind::Int64: return {Int64(*v.AsInt64()), {}};
    case toolkit::Kind::Double: return {Double(*v.AsDouble()), {}};
    case toolkit::Kind::String: return {String(*v.AsString()), {}};
    case toolkit::Kind::Time:
      o.type_ = BType::Date;
      PutI64(o.payload_, v.AsTime()->UnixMilli());
      return {std::move(o), {}};
    case toolkit::Kind::ObjectId:
      o.type_ = BType::ObjectId;
      o.payload_.assign(reinterpret_cast<const char*>(v.AsObjectId()->bytes.data()), 12);
      return {std::move(o), {}};
    default: break;
  }
  // Everything else through the toolkit's BSON writer (records, lists, maps,
  // unsigned integers, byte strings, regexes), which also gives its refusals.
  std::vector<std::uint8_t> bson;
  if (Error e = toolkit::ToBson(M{{"v", v}}, bson)) return {OwnedValue(), e};
  // {int32 len, type, 'v', 0, payload..., 0}
  if (bson.size() < 8) return {OwnedValue(), Corrupt()};
  o.type_ = BType(bson[4]);
  o.payload_.assign(reinterpret_cast<const char*>(bson.data() + 7), bson.size() - 8);
  return {std::move(o), {}};
}

OwnedValue OwnedValue::Null() {
  OwnedValue o;
  o.type_ = BType::Null;
  return o;
}
OwnedValue OwnedValue::Int32(std::int32_t i) {
  OwnedValue o;
  o.type_ = BType::Int32;
  PutI32(o.payload_, i);
  return o;
}
OwnedValue OwnedValue::Int64(std::int64_t i) {
  OwnedValue o;
  o.type_ = BType::Int64;
  PutI64(o.payload_, i);
  return o;
}
OwnedValue OwnedValue::Double(double d) {
  OwnedValue o;
  o.type_ = BType::Double;
  char b[8];
  std::memcpy(b, &d, 8);
  o.payload_.assign(b, 8);
  return o;
}
OwnedValue OwnedValue::Bool(bool b) {
  OwnedValue o;
  o.type_ = BType::Bool;
  o.payload_.push_back(b ? 1 : 0);
  return o;
}
OwnedValue OwnedValue::String(std::string_view s) {
  OwnedValue o;
  o.type_ = BType::String;
  PutI32(o.payload_, std::int32_t(s.size() + 1));
  o.payload_.append(s);
  o.payload_.push_back('\0');
  return o;
}
OwnedValue OwnedValue::Document(std::string bson) {
  OwnedValue o;
  o.type_ = BType::Document;
  o.payload_ = std::move(bson);
  return o;
}
OwnedValue OwnedValue::Array(std::string bson) {
  OwnedValue o;
  o.type_ = BType::Array;
  o.payload_ = std::move(bson);
  return o;
}

// ---------------------------------------------------------------- Shape

Shape::Shape(std::vector<std::string> keys, bool cacheable)
    : keys_(std::move(keys)), cacheable_(cacheable) {
  if (keys_.size() > 8) {
    std::size_t n = 16;
    while (n < 2 * keys_.size()) n *= 2;
    table_.assign(n, 0);
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      std::size_t at = internal::HashBytes(keys_[i].data(), keys_[i].size()) & (n - 1);
      bool repeated = false;
      for (; table_[at]; at = (at + 1) & (n - 1)) {
        if (keys_[table_[at] - 1] == keys_[i]) {
          repeated = true;  // the first occurrence keeps the key
          break;
        }
      }
      if (!repeated) table_[at] = std::uint32_t(i + 1);
      distinct_ = distinct_ && !repeated;
    }
  } else {
    for (std::size_t i = 0; i < keys_.size() && distinct_; ++i)
      for (std::size_t j = 0; j < i && distinct_; ++j) distinct_ = keys_[i] != keys_[j];
  }
  id_slot_ = Slot("_id");
}

std::shared_ptr<const Shape> Shape::Intern(const std::vector<std::string>& keys) {
  return InternKeys(keys);
}
std::shared_ptr<const Shape> Shape::Intern(const std::vector<std::string_view>& keys) {
  return InternKeys(keys);
}

int Shape::Slot(std::string_view key) const {
  if (keys_.size() <= 8) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return int(i);
    }
    return -1;
  }
  const std::size_t mask = table_.size() - 1;
  for (std::size_t at = internal::HashBytes(key.data(), key.size()) & mask;; at = (at + 1) & mask) {
    const std::uint32_t s = table_[at];
    if (!s) return -1;
    if (keys_[s - 1] == key) return int(s - 1);
  }
}

// ---------------------------------------------------------------- Doc

namespace internal {
std::atomic<const std::uint8_t* const*> g_textChunks[kTextChunks];
}  // namespace internal

Doc::Doc(std::shared_ptr<const Shape> shape, std::unique_ptr<std::uint8_t[]> data,
         std::uint32_t bytes, std::uint32_t bsonPayload, const internal::FieldPlace* places)
    : shape_(std::move(shape)),
      places_(places),
      data_(std::move(data)),
      bytes_(bytes),
      bsonPayload_(bsonPayload) {}

Doc::Doc(std::shared_ptr<const Shape> shape, std::uint8_t* data, std::uint32_t bytes,
         std::uint32_t bsonPayload)
    : shape_(std::move(shape)), data_(data), bytes_(bytes), bsonPayload_(bsonPayload | kBorrowed) {}

DocPtr Doc::Copy() const {
  auto block = std::make_unique_for_overwrite<std::uint8_t[]>(bytes_ ? bytes_ : 1);
  if (bytes_) std::memcpy(block.get(), data_.get(), bytes_);
  return std::make_shared<const Doc>(shape_, std::move(block), bytes_, bsonPayload_ & ~kBorrowed,
                                     places_);
}

ValueView Doc::Get(std::string_view key) const {
  int s = shape_->Slot(key);
  return s < 0 ? ValueView{} : at(std::size_t(s));
}

ValueView Doc::Id() const {
  int s = shape_->IdSlot();
  return s < 0 ? ValueView{} : at(std::size_t(s));
}

M Doc::ToM() const {
  if (shape_->Distinct()) {
    std::vector<M::Entry> entries;
    entries.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) entries.emplace_back(key(i), at(i).ToValue());
    return M::OfDistinct(std::move(entries));
  }
  M m = M::Make(size());
  for (std::size_t i = 0; i < size(); ++i) m.Set(key(i), at(i).ToValue());
  return m;
}

std::size_t Doc::BsonSize() const {
  // The payloads as held, and what packed documents take more as BSON.
  std::size_t n = size();
  std::size_t total = 5 + (bsonPayload_ & ~kFlags);
  for (std::size_t i = 0; i < n; ++i) {
    total += 2 + key(i).size();
    const auto t = BType(places_ ? places_[i].type : types()[i]);
    if (t == BType::Document || t == BType::Array) {
      const ValueView v = at(i);
      total += BsonPayloadSize(v) - v.PayloadSize();
    }
  }
  return total;
}

void Doc::ToBson(std::vector<std::uint8_t>& out) const {
  std::size_t total = BsonSize();
  out.resize(total);
  std::uint8_t* w = out.data();
  std::int32_t t32 = std::int32_t(total);
  std::memcpy(w, &t32, 4);
  w += 4;
  std::size_t n = size();
  if (places_) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& k = key(i);
      const ValueView v = at(i);
      *w++ = std::uint8_t(v.type);
      std::memcpy(w, k.data(), k.size());
      w += k.size();
      *w++ = 0;
      w += WriteBsonPayload(v, w);
    }
    *w = 0;
    return;
  }
  const std::uint8_t* ty = types();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& k = key(i);
    std::uint32_t at = offset(i);
    const std::uint8_t* p = data_.get() + at;
    std::size_t len = (i + 1 < n ? offset(i + 1) : bytes_) - at;
    if (ty[i] == internal::kPooledText) {
      *w++ = std::uint8_t(BType::String);
      std::uint32_t ix;
      std::memcpy(&ix, p, 4);
      p = internal::PooledText(ix);
      len = 4 + std::size_t(LoadI32(p));
    } else {
      *w++ = ty[i];
    }
    std::memcpy(w, k.data(), k.size());
    w += k.size();
    *w++ = 0;
    if (ty[i] == std::uint8_t(BType::Document) || ty[i] == std::uint8_t(BType::Array)) {
      w += WriteBsonPayload(ValueView{BType(ty[i]), p}, w);
    } else {
      std::memcpy(w, p, len);
      w += len;
    }
  }
  *w = 0;
}

std::vector<std::uint8_t> Doc::ToBson() const {
  std::vector<std::uint8_t> out;
  ToBson(out);
  return out;
}

std::size_t Doc::MemoryBytes() const {
  // The object with its shared-pointer control block, and the block.
  return sizeof(Doc) + 16 + bytes_;
}

// ---------------------------------------------------------------- building

namespace {

// ---- the text pool
//
// Texts of up to kPoolMax bytes are pooled on their second sighting (a
// direct-mapped table remembers the hashes of texts met once), so that texts
// that occur once stay in their documents. Pooled texts live for the process;
// past kPoolCap bytes or kMaxTexts texts no new text is pooled. Which texts
// are pooled changes no answer: a pooled text reads exactly as the inline one.
//
// Lookups take no lock: an open-addressing table of (hash tag, number) words,
// each written once, under the pool's mutex, after the text it names.

using internal::g_textChunks;
using internal::kTextChunkBits;
using internal::kTextChunks;

constexpr std::size_t kPoolMin = 0, kPoolMax = 64;
constexpr std::size_t kPoolCap = std::size_t(256) << 20;

struct TextPool {
  static constexpr std::size_t kSlots = std::size_t(1) << 20;
  static constexpr std::size_t kMaxTexts = kSlots / 2;
  static constexpr std::size_t kSeen = std::size_t(1) << 18;
  // (upper 32 bits of the hash) << 32 | (number + 1); 0 when empty.
  std::unique_ptr<std::atomic<std::uint64_t>[]> slots{new std::atomic<std::uint64_t>[kSlots]()};
  std::unique_ptr<std::atomic<std::uint64_t>[]> seen{new std::atomic<std::uint64_t>[kSeen]()};
  std::mutex mu;  // below: additions
  std::uint32_t next = 0;
  std::vector<std::unique_ptr<std::uint8_t[]>> blocks;
  std::size_t blockLeft = 0;
  std::uint8_t* blockAt = nullptr;
  std::atomic<std::size_t> bytes{0};

  static TextPool& Get() {
    static TextPool* pool = new TextPool;  // lives for the process
    return *pool;
  }

  // Cache hints for a lookup of hash h, to be given in this order, each a
  // while before the next and before Find: its first slot; then, when the
  // slot names a text, that text's chunk entry, else the mark of texts met
  // once; then the text. They read only what the lookup reads.
  void AskSlot(std::uint64_t h) const {
    __builtin_prefetch(&slots[std::size_t(h) & (kSlots - 1)]);
  }
  void AskEntry(std::uint64_t h) const {
    const std::uint64_t v = slots[std::size_t(h) & (kSlots - 1)].load(std::memory_order_acquire);
    if (v == 0) {
      __builtin_prefetch(&seen[(h >> 20) & (kSeen - 1)]);
      return;
    }
    if (std::uint32_t(v >> 32) != std::uint32_t(h >> 32)) return;
    const std::uint32_t ix = std::uint32_t(v) - 1;
    __builtin_prefetch(&g_textChunks[ix >> kTextChunkBits].load(std::memory_order_acquire)
                           [ix & ((1u << kTextChunkBits) - 1)]);
  }
  void AskText(std::uint64_t h) const {
    const std::uint64_t v = slots[std::size_t(h) & (kSlots - 1)].load(std::memory_order_acquire);
    if (v == 0 || std::uint32_t(v >> 32) != std::uint32_t(h >> 32)) return;
    __builtin_prefetch(internal::PooledText(std::uint32_t(v) - 1));
  }

  // The number of the text whose BSON payload is payload[0, len), or false
  // with `empty` the slot where it would go.
  bool Find(const std::uint8_t* payload, std::size_t len, std::uint64_t h, std::uint32_t& ix,
            std::size_t& empty) const {
    std::uint32_t tag = std::uint32_t(h >> 32);
    for (std::size_t i = std::size_t(h) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      std::uint64_t v = slots[i].load(std::memory_order_acquire);
      if (v == 0) {
        empty = i;
        return false;
      }
      if (std::uint32_t(v >> 32) != tag) continue;
      std::uint32_t cand = std::uint32_t(v) - 1;
      const std::uint8_t* p = internal::PooledText(cand);
      if (std::memcmp(p, payload, 4) == 0 && std::memcmp(p + 4, payload + 4, len - 4) == 0) {
        ix = cand;
        return true;
      }
    }
  }

  // Adds the text (mu held) in slot `at`; false when the pool is full.
  bool Add(const std::uint8_t* payload, std::size_t len, std::uint64_t h, std::size_t at,
           std::uint32_t& ix) {
    if (next >= kMaxTexts || bytes.load(std::memory_order_relaxed) + len > kPoolCap) return false;
    if (blockLeft < len) {
      constexpr std::size_t kBlock = 1 << 16;
      blocks.emplace_back(new std::uint8_t[kBlock]);
      blockAt = blocks.back().get();
      blockLeft = kBlock;
    }
    std::uint8_t* copy = blockAt;
    std::memcpy(copy, payload, len);
    blockAt += len;
    blockLeft -= len;
    ix = next++;
    std::size_t chunk = ix >> kTextChunkBits;
    const std::uint8_t* const* table = g_textChunks[chunk].load(std::memory_order_acquire);
    if (!table) {
      table = new const std::uint8_t*[std::size_t(1) << kTextChunkBits]();
      g_textChunks[chunk].store(table, std::memory_order_release);
    }
    const_cast<const std::uint8_t**>(table)[ix & ((1u << kTextChunkBits) - 1)] = copy;
    bytes.fetch_add(len, std::memory_order_relaxed);
    slots[at].store(std::uint64_t(std::uint32_t(h >> 32)) << 32 | (std::uint64_t(ix) + 1),
                    std::memory_order_release);
    return true;
  }
};

// A pooled text's number fits in a layout's cell beside its inline mark.
static_assert(TextPool::kMaxTexts <= internal::kInlineCell);

// True when a BSON string payload of len bytes is of a length the pool takes.
bool Poolable(std::size_t len) { return len >= kPoolMin + 5 && len <= kPoolMax + 5; }

// ---- layouts
//
// A layout is interned per shape and sequence of BSON types, for cacheable
// shapes, up to kMaxLayouts for the process (each holds 8 bytes a field);
// documents past that keep offsets and types in their blocks.

constexpr std::size_t kMaxLayouts = 16384;

// A kind whose value takes a cell (see FixedSize).
bool CellKind(std::uint8_t t) {
  switch (BType(t)) {
    case BType::String:
    case BType::Document:
    case BType::Array:
    case BType::Binary:
    case BType::Regex:
    case BType::DBPointer:
    case BType::Code:
    case BType::Symbol:
    case BType::CodeWScope: return true;
    default: return false;
  }
}

struct LayoutTable {
  std::mutex mu;
  std::unordered_map<std::string, std::unique_ptr<const Layout>> map;
  static LayoutTable& Get() {
    static LayoutTable* t = new LayoutTable;  // lives for the process
    return *t;
  }
};

// The layout of documents of shape whose field i holds a value of type
// types[i] (BSON types), or nullptr when there is none (the shape is not
// cacheable, a type is not one a layout holds, or the table is full).
const Layout* LayoutFor(const Shape& shape, const std::uint8_t* types) {
  const std::size_t n = shape.size();
  if (n == 0 || !shape.Cacheable()) return nullptr;
  // The layouts met last on this thread: a collection's documents share a
  // few.
  struct Recent {
    const Shape* shape = nullptr;
    std::vector<std::uint8_t> types;
    const Layout* layout = nullptr;
  };
  constexpr std::size_t kRecent = 4;
  thread_local Recent recent[kRecent];
  thread_local std::size_t nextFree = 0;
  for (Recent& r : recent) {
    if (r.shape == &shape && std::memcmp(r.types.data(), types, n) == 0) return r.layout;
  }
  std::string key(sizeof(const Shape*) + n, '\0');
  const Shape* addr = &shape;
  std::memcpy(key.data(), &addr, sizeof addr);
  std::memcpy(key.data() + sizeof addr, types, n);
  LayoutTable& table = LayoutTable::Get();
  const Layout* layout = nullptr;
  {
    std::lock_guard lk(table.mu);
    auto it = table.map.find(key);
    if (it != table.map.end()) {
      layout = it->second.get();
    } else if (table.map.size() < kMaxLayouts) {
      auto made = std::make_unique<Layout>();
      made->places.resize(n);
      std::size_t at = 0;
      bool laid = true;
      for (std::size_t i = 0; i < n && laid; ++i) {
        internal::FieldPlace& f = made->places[i];
        f.type = types[i];
        f.at = std::uint32_t(at);
        f.cell = CellKind(types[i]);
        const int size = f.cell ? int(internal::kCellBytes) : FixedSize(types[i]);
        laid = size >= 0;
        at += std::size_t(size);
      }
      if (laid) {
        made->cellBytes = std::uint32_t(at);
        made->shape = &shape;
        layout = made.get();
        table.map.emplace(std::move(key), std::move(made));
      }
    }
  }
  // Remembered also when there is none, so that the documents that follow
  // do not each take the lock.
  Recent& r = recent[nextFree];
  nextFree = (nextFree + 1) % kRecent;
  r.shape = &shape;
  r.types.assign(types, types + n);
  r.layout = layout;
  return layout;
}

// The hash a poolable payload is filed under.
std::uint64_t PoolHash(const std::uint8_t* payload, std::size_t len) {
  return internal::HashBytes(reinterpret_cast<const char*>(payload) + 4, len - 5);
}

// The pool number of a poolable BSON string payload of len bytes whose hash
// is h; false when the text stays inline.
bool PoolText(const std::uint8_t* payload, std::size_t len, std::uint64_t h, std::uint32_t& ix) {
  TextPool& pool = TextPool::Get();
  std::size_t empty;
  if (pool.Find(payload, len, h, ix, empty)) return true;
  // Met once before?
  std::atomic<std::uint64_t>& seen = pool.seen[(h >> 20) & (TextPool::kSeen - 1)];
  std::uint64_t mark = h | 1;
  if (seen.load(std::memory_order_relaxed) != mark) {
    seen.store(mark, std::memory_order_relaxed);
    return false;
  }
  std::lock_guard lk(pool.mu);
  if (pool.Find(payload, len, h, ix, empty)) return true;  // added meanwhile
  return pool.Add(payload, len, h, empty, ix);
}

// Fills a block in the layout form: the fields' places from byte cellsAt of
// b on, the inline payloads after them (cells hold their offsets from b).
// field(i): field i's payload (pointer, length); pooled[i]: its text's number
// in the pool, or UINT32_MAX.
template <class Field>
void FillLaidOut(std::uint8_t* b, std::size_t cellsAt, const Layout& layout, Field field,
                 const std::vector<std::uint32_t>& pooled) {
  std::size_t tail = cellsAt + layout.cellBytes;
  for (std::size_t i = 0; i < layout.places.size(); ++i) {
    const internal::FieldPlace& f = layout.places[i];
    std::uint8_t* at = b + cellsAt + f.at;
    const auto [p, len] = field(i);
    if (!f.cell) {
      std::memcpy(at, p, len);
    } else if (pooled[i] != UINT32_MAX) {
      std::memcpy(at, &pooled[i], internal::kCellBytes);
    } else {
      const std::uint32_t c = std::uint32_t(tail) | internal::kInlineCell;
      std::memcpy(at, &c, internal::kCellBytes);
      std::memcpy(b + tail, p, len);
      tail += len;
    }
  }
}

// ---- packed documents

// The shape of a nested document's keys when it is to be packed: the key
// sequences met on this thread are remembered by their hash, and a sequence
// is interned when met the second time, so that nested documents whose keys
// differ from row to row (maps keyed by data) neither fill the shape and
// layout tables nor get packed. nullptr: stays BSON.
const Shape* NestedShape(const std::vector<std::string_view>& keys) {
  std::uint64_t h = keys.size();
  for (std::string_view k : keys) h = (h ^ internal::HashBytes(k.data(), k.size())) * 0x9E3779B97F4A7C15ull;
  struct Seen {
    std::uint64_t hash = 0;
    const Shape* shape = nullptr;  // interned, cacheable; nullptr: met once
  };
  constexpr std::size_t kSeen = 256;
  thread_local Seen seen[kSeen];
  Seen& s = seen[(h >> 56) & (kSeen - 1)];
  if (s.hash != h || !h) {
    s = Seen{h, nullptr};
    return nullptr;
  }
  if (s.shape && SameKeys(*s.shape, keys, keys.size())) return s.shape;
  std::shared_ptr<const Shape> shape = Shape::Intern(keys);
  if (!shape->Cacheable()) return nullptr;
  s.shape = shape.get();  // interned: lives for the process
  return s.shape;
}

// Appends to out the packed form of the well-formed BSON document of len
// bytes at p; false (out left) when it stays BSON: no layout for its
// fields, or not smaller so.
bool PackDocument(const std::uint8_t* p, std::size_t len, std::vector<std::uint8_t>& out) {
  thread_local std::vector<std::string_view> keys;
  thread_local std::vector<std::uint8_t> types;
  thread_local std::vector<ValueView> vals;
  thread_local std::vector<std::uint32_t> pooled;
  keys.clear();
  types.clear();
  vals.clear();
  for (BsonIter it(p, std::uint32_t(len)); it.Next();) {
    keys.push_back(it.key());
    types.push_back(std::uint8_t(it.value().type));
    vals.push_back(it.value());
  }
  if (keys.empty()) return false;
  const Shape* shape = NestedShape(keys);
  if (!shape) return false;
  const Layout* layout = LayoutFor(*shape, types.data());
  if (!layout) return false;
  const std::size_t n = keys.size();
  pooled.assign(n, UINT32_MAX);
  std::size_t size = kPackedHead + layout->cellBytes;
  for (std::size_t i = 0; i < n; ++i) {
    if (!layout->places[i].cell) continue;
    const std::size_t plen = vals[i].PayloadSize();
    std::uint32_t ix;
    if (types[i] == std::uint8_t(BType::String) && Poolable(plen) &&
        PoolText(vals[i].p, plen, PoolHash(vals[i].p, plen), ix)) {
      pooled[i] = ix;
    } else {
      size += plen;
    }
  }
  if (size >= len || size >= internal::kInlineCell) return false;
  const std::size_t start = out.size();
  out.resize(start + size);
  std::uint8_t* b = out.data() + start;
  const std::uint32_t head[4] = {0, std::uint32_t(size), std::uint32_t(len),
                                 PackedCheck(layout, std::uint32_t(size), std::uint32_t(len))};
  std::memcpy(b, head, 16);
  std::memcpy(b + 16, &layout, sizeof layout);
  FillLaidOut(
      b, kPackedHead, *layout,
      [&](std::size_t i) {
        return std::pair<const std::uint8_t*, std::size_t>(vals[i].p, vals[i].PayloadSize());
      },
      pooled);
  return true;
}

// Plans the block of a document of n fields whose field i has type
// types[i] and payload field(i) (pointer, length): which texts go to the pool
// (pooled[i], or UINT32_MAX) and the width of offsets; returns the block's
// size. Texts met before go to the pool.
template <class Field>
std::size_t PlanBlock(std::size_t n, const std::uint8_t* types, Field field,
                      std::vector<std::uint32_t>& pooled, std::size_t& width) {
  pooled.resize(n);
  // Each lookup reads the shared table, the text's entry in its chunk and the
  // pooled text, each likely a cache miss, each depending on the one before.
  // The document's texts are hashed first and each step is asked for ahead,
  // for all of them, so that their misses overlap instead of adding up.
  const TextPool& pool = TextPool::Get();
  // The fields whose texts the pool takes, and their hashes.
  thread_local std::vector<std::uint32_t> texts;
  thread_local std::vector<std::uint64_t> hashes;
  texts.clear();
  hashes.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (types[i] != std::uint8_t(BType::String)) continue;
    const auto [p, len] = field(i);
    if (!Poolable(len)) continue;
    texts.push_back(std::uint32_t(i));
    hashes.push_back(PoolHash(p, len));
    pool.AskSlot(hashes.back());
  }
  if (texts.size() > 1) {
    for (std::uint64_t h : hashes) pool.AskEntry(h);
    for (std::uint64_t h : hashes) pool.AskText(h);
  }
  std::size_t body = 0, next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [p, len] = field(i);
    std::uint32_t ix;
    if (next < texts.size() && texts[next] == i && PoolText(p, len, hashes[next++], ix)) {
      pooled[i] = ix;
      body += 4;
    } else {
      pooled[i] = UINT32_MAX;
      body += len;
    }
  }
  width = Doc::Narrow(3 * n + body) ? 2 : 4;
  return (width + 1) * n + body;
}

// Fills a block as planned by PlanBlock.
template <class Field>
void FillBlock(std::uint8_t* block, std::size_t n, const std::uint8_t* types, Field field,
               const std::vector<std::uint32_t>& pooled, std::size_t width) {
  std::uint8_t* ty = block + width * n;
  std::size_t at = (width + 1) * n;
  for (std::size_t i = 0; i < n; ++i) {
    if (width == 2) {
      std::uint16_t o = std::uint16_t(at);
      std::memcpy(block + 2 * i, &o, 2);
    } else {
      std::uint32_t o = std::uint32_t(at);
      std::memcpy(block + 4 * i, &o, 4);
    }
    if (pooled[i] != UINT32_MAX) {
      ty[i] = internal::kPooledText;
      std::memcpy(block + at, &pooled[i], 4);
      at += 4;
    } else {
      ty[i] = types[i];
      const auto [p, len] = field(i);
      std::memcpy(block + at, p, len);
      at += len;
    }
  }
}

// Allocates the block for a shape and fills it: the payload of field i is
// the bytes of src from starts[i] (payload offsets offs[i] are cumulative,
// payloadBytes in all).
DocPtr MakeDoc(std::shared_ptr<const Shape> shape, const std::uint8_t* types,
               const std::uint8_t* src, const std::uint32_t* starts, const std::uint32_t* offs,
               std::size_t payloadBytes) {
  const std::size_t n = shape->size();
  auto field = [&](std::size_t i) {
    return std::pair<const std::uint8_t*, std::size_t>(
        src + starts[i], (i + 1 < n ? offs[i + 1] : payloadBytes) - offs[i]);
  };
  thread_local std::vector<std::uint32_t> pooled;  // number, or UINT32_MAX
  std::size_t width;
  const std::size_t total = PlanBlock(n, types, field, pooled, width);
  // In the layout form when there is one and it takes no more room (a cell
  // takes what an offset and a type take; a pooled text a byte less), unless
  // the cells cannot tell where its inline payloads lie.
  if (const Layout* layout = LayoutFor(*shape, types)) {
    std::size_t laid = layout->cellBytes;
    for (std::size_t i = 0; i < n; ++i) {
      if (layout->places[i].cell && pooled[i] == UINT32_MAX) laid += field(i).second;
    }
    if (laid <= total && laid < internal::kInlineCell) {
      auto block = std::make_unique_for_overwrite<std::uint8_t[]>(laid);
      FillLaidOut(block.get(), 0, *layout, field, pooled);
      return std::make_shared<const Doc>(std::move(shape), std::move(block), std::uint32_t(laid),
                                         std::uint32_t(payloadBytes), layout->places.data());
    }
  }
  auto block = std::make_unique_for_overwrite<std::uint8_t[]>(total ? total : 1);
  FillBlock(block.get(), n, types, field, pooled, width);
  return std::make_shared<const Doc>(std::move(shape), std::move(block), std::uint32_t(total),
                                     std::uint32_t(payloadBytes));
}

}  // namespace

void DocBuilder::Append(std::string_view key, ValueView v) {
  if (v.missing()) return;
  if (n_ < keys_.size()) {
    keys_[n_].assign(key);
  } else {
    keys_.emplace_back(key);
  }
  ++n_;
  types_.push_back(std::uint8_t(v.type));
  offsets_.push_back(std::uint32_t(payload_.size()));
  payload_.append(reinterpret_cast<const char*>(v.p), v.PayloadSize());
}

Error DocBuilder::AppendValue(std::string_view key, const Value& v) {
  auto o = OwnedValue::From(v);
  if (o.err) return o.err;
  Append(key, o.value.view());
  return {};
}

bool DocBuilder::Has(std::string_view key) const {
  for (std::size_t i = 0; i < n_; ++i) {
    if (keys_[i] == key) return true;
  }
  return false;
}

void DocBuilder::Clear() {
  n_ = 0;
  types_.clear();
  offsets_.clear();
  payload_.clear();
}

std::shared_ptr<const Shape> DocBuilder::FinishShape() {
  // The shapes met last on this thread: a stream of documents usually takes
  // turns between a few key sequences (the rows of an $unwind, the kinds of a
  // report's rows), and interning takes a lock.
  constexpr std::size_t kRecent = 16;
  thread_local std::shared_ptr<const Shape> recent[kRecent];
  thread_local std::size_t lastHit = 0, nextFree = 0;
  for (std::size_t k = 0; k < kRecent; ++k) {
    const std::size_t i = (lastHit + k) % kRecent;
    if (!recent[i]) continue;
    if (SameKeys(*recent[i], keys_, n_)) {
      lastHit = i;
      return recent[i];
    }
  }
  thread_local std::vector<std::string_view> views;
  views.assign(keys_.begin(), keys_.begin() + std::ptrdiff_t(n_));
  std::shared_ptr<const Shape> shape = Shape::Intern(views);
  lastHit = nextFree;
  recent[nextFree] = shape;
  nextFree = (nextFree + 1) % kRecent;
  return shape;
}

DocPtr DocBuilder::Finish() {
  DocPtr d = MakeDoc(FinishShape(), types_.data(),
                     reinterpret_cast<const std::uint8_t*>(payload_.data()), offsets_.data(),
                     offsets_.data(), payload_.size());
  Clear();
  return d;
}

DocPtr DocBuilder::Finish(DocBlocks& blocks) {
  const std::shared_ptr<const Shape> shape = FinishShape();
  thread_local std::vector<ValueView> vals;
  vals.resize(n_);
  for (std::size_t i = 0; i < n_; ++i) {
    vals[i] = ValueView{BType(types_[i]),
                        reinterpret_cast<const std::uint8_t*>(payload_.data()) + offsets_[i]};
  }
  DocPtr d = blocks.Make(shape, vals.data());
  Clear();
  return d;
}

struct DocBlocks::Block {
  static constexpr std::size_t kBytes = std::size_t(1) << 18;
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0, used = 0;
  std::vector<Doc*> docs;             // made in place, ended with the block
  std::shared_ptr<const void> keep;   // what documents placed here read
  ~Block() {
    for (Doc* d : docs) {
      if (d) d->~Doc();
    }
  }
};

DocBlocks::Block& DocBlocks::Room(std::size_t need) {
  if (!block_ || block_->size - block_->used < need || block_->keep != keep_) {
    block_ = std::make_shared<Block>();
    block_->size = std::max(Block::kBytes, need);
    block_->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(block_->size);
    block_->keep = keep_;
  }
  block_->docs.push_back(nullptr);  // the slot of the document about to be made
  return *block_;
}

DocPtr DocBlocks::Make(const std::shared_ptr<const Shape>& shape, const ValueView* vals,
                       bool readsBack) {
  const std::size_t n = shape->size();
  thread_local std::vector<std::uint8_t> types;
  types.resize(n);
  std::size_t payloadBytes = 0;
  for (std::size_t i = 0; i < n; ++i) {
    types[i] = std::uint8_t(vals[i].type);
    payloadBytes += vals[i].PayloadSize();
  }
  auto field = [&](std::size_t i) {
    return std::pair<const std::uint8_t*, std::size_t>(vals[i].p, vals[i].PayloadSize());
  };
  thread_local std::vector<std::uint32_t> pooled;
  std::size_t width;
  const std::size_t total = PlanBlock(n, types.data(), field, pooled, width);
  const std::size_t need = (sizeof(Doc) + total + alignof(Doc) - 1) & ~(alignof(Doc) - 1);
  Block& b = Room(need);
  std::uint8_t* at = b.bytes.get() + b.used;
  b.used += need;
  std::uint8_t* data = at + sizeof(Doc);
  FillBlock(data, n, types.data(), field, pooled, width);
  Doc* d = new (at) Doc(shape, data, std::uint32_t(total), std::uint32_t(payloadBytes));
  if (readsBack) d->bsonPayload_ |= Doc::kReadsBack;
  b.docs.back() = d;
  return DocPtr(block_, d);
}

DocPtr DocBlocks::Place(const std::shared_ptr<const Shape>& shape, std::uint8_t* block,
                        std::uint32_t bytes, std::uint32_t bsonPayload, bool readsBack) {
  Block& b = Room(sizeof(Doc));
  std::uint8_t* at = b.bytes.get() + b.used;
  b.used += sizeof(Doc);
  Doc* d = new (at) Doc(shape, block, bytes, bsonPayload);
  if (readsBack) d->bsonPayload_ |= Doc::kReadsBack;
  b.docs.back() = d;
  return DocPtr(block_, d);
}

void DocBlocks::WriteHead(std::uint8_t* block, std::size_t n, std::size_t width,
                          const std::uint8_t* types, const std::uint32_t* sizes) {
  std::size_t at = (width + 1) * n;
  for (std::size_t i = 0; i < n; ++i) {
    if (width == 2) {
      const std::uint16_t o = std::uint16_t(at);
      std::memcpy(block + 2 * i, &o, 2);
    } else {
      const std::uint32_t o = std::uint32_t(at);
      std::memcpy(block + 4 * i, &o, 4);
    }
    at += sizes[i];
  }
  std::memcpy(block + width * n, types, n);
}

Outcome<DocPtr> DocFromBson(const std::uint8_t* data, std::size_t len) {
  if (!data || len < 5 || len > 0x7FFFFFFF || std::size_t(LoadI32(data)) != len ||
      data[len - 1] != 0) {
    return {nullptr, Corrupt()};
  }
  thread_local std::vector<std::string_view> keys;
  thread_local std::vector<std::uint8_t> types;
  thread_local std::vector<std::uint32_t> starts;  // payload offsets within data
  thread_local std::vector<std::uint32_t> offs;    // offsets within the new block
  thread_local std::shared_ptr<const Shape> last;
  keys.clear();
  types.clear();
  starts.clear();
  offs.clear();
  const std::uint8_t* cur = data + 4;
  const std::uint8_t* end = data + len - 1;
  std::size_t payloadBytes = 0;
  while (cur < end) {
    BType t = BType(*cur++);
    const void* z = std::memchr(cur, 0, std::size_t(end - cur));
    if (!z) return {nullptr, Corrupt()};
    const std::uint8_t* payload = static_cast<const std::uint8_t*>(z) + 1;
    std::size_t n;
    if (!CheckedPayloadSize(t, payload, end, n) || !ValidValue(t, payload, n, 1)) {
      return {nullptr, Corrupt()};
    }
    keys.emplace_back(reinterpret_cast<const char*>(cur), std::size_t(payload - 1 - cur));
    types.push_back(std::uint8_t(t));
    starts.push_back(std::uint32_t(payload - data));
    offs.push_back(std::uint32_t(payloadBytes));
    payloadBytes += n;
    cur = payload + n;
  }
  if (cur != end) return {nullptr, Corrupt()};
  std::shared_ptr<const Shape> shape;
  if (last && SameKeys(*last, keys, keys.size())) {
    shape = last;
  } else {
    shape = Shape::Intern(keys);
    last = shape;
  }
  // Nested documents packed: the payloads copied with those in packed form.
  thread_local std::vector<std::uint8_t> repacked;
  thread_local std::vector<std::uint32_t> reoffs;
  const std::size_t n = keys.size();
  bool packed = false;
  for (std::size_t i = 0; i < n && !packed; ++i) packed = types[i] == std::uint8_t(BType::Document);
  if (packed) {
    repacked.clear();
    reoffs.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* p = data + starts[i];
      const std::size_t len = (i + 1 < n ? offs[i + 1] : payloadBytes) - offs[i];
      reoffs[i] = std::uint32_t(repacked.size());
      if (types[i] != std::uint8_t(BType::Document) || !PackDocument(p, len, repacked)) {
        repacked.insert(repacked.end(), p, p + len);
      }
    }
    return {MakeDoc(std::move(shape), types.data(), repacked.data(), reoffs.data(), reoffs.data(),
                    repacked.size()),
            {}};
  }
  return {MakeDoc(std::move(shape), types.data(), data, starts.data(), offs.data(), payloadBytes),
          {}};
}

namespace internal {
std::size_t PooledTexts() {
  TextPool& pool = TextPool::Get();
  std::lock_guard lk(pool.mu);
  return pool.next;
}
std::size_t PooledTextBytes() { return TextPool::Get().bytes.load(); }

PoolNumbers PoolSnapshot() {
  TextPool& pool = TextPool::Get();
  // Under the mutex: every text numbered below the count has its slot
  // written before the lookups that follow.
  std::lock_guard lk(pool.mu);
  return PoolNumbers{pool.next};
}

bool PoolNumbers::Find(std::string_view s, std::uint32_t& ix) const {
  const std::size_t len = s.size() + 5;  // as a BSON string payload
  if (!Poolable(len)) return false;
  std::string payload(len, '\0');
  const auto n = std::int32_t(s.size() + 1);
  std::memcpy(payload.data(), &n, 4);
  std::memcpy(payload.data() + 4, s.data(), s.size());
  return FindPayload(reinterpret_cast<const std::uint8_t*>(payload.data()), len, ix);
}

bool PoolNumbers::FindPayload(const std::uint8_t* payload, std::size_t len, std::uint32_t& ix) const {
  if (!Poolable(len)) return false;
  std::size_t empty;
  return TextPool::Get().Find(payload, len, PoolHash(payload, len), ix, empty);
}
}  // namespace internal

Outcome<DocPtr> DocFromM(const M& m, std::vector<std::uint8_t>* bson) {
  // Encoded into a buffer this thread keeps, so that a stream of documents
  // does not grow a fresh buffer step by step for each (many writer threads
  // doing that keep the allocator growing and trimming its heaps).
  thread_local std::vector<std::uint8_t> scratch;
  scratch.clear();
  if (Error e = toolkit::ToBson(m, scratch)) return {nullptr, e};
  if (bson) bson->assign(scratch.begin(), scratch.end());
  auto d = DocFromBson(scratch.data(), scratch.size());
  if (scratch.capacity() > (std::size_t(1) << 24)) std::vector<std::uint8_t>().swap(scratch);
  return d;
}

// ---------------------------------------------------------------- comparison

int TypeRank(BType t) {
  switch (t) {
    case BType::MinKey: return 0;
    case BType::Missing:
    case BType::Undefined:
    case BType::Null: return 1;
    case BType::Int32:
    case BType::Int64:
    case BType::Double:
    case BType::Decimal128: return 2;
    case BType::String:
    case BType::Symbol: return 3;
    case BType::Document: return 4;
    case BType::Array: return 5;
    case BType::Binary: return 6;
    case BType::ObjectId: return 7;
    case BType::Bool: return 8;
    case BType::Date: return 9;
    case BType::Timestamp: return 10;
    case BType::Regex: return 11;
    case BType::DBPointer: return 12;
    case BType::Code: return 13;
    case BType::CodeWScope: return 14;
    case BType::MaxKey: return 15;
  }
  return 16;
}

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

template <class T>
int Cmp3(T a, T b) {
  return (a > b) - (a < b);
}

int CompareDoubles(double a, double b) {
  if (a < b) return -1;
  if (a > b) return 1;
  if (a == b) return 0;
  // At least one NaN: NaN sorts below every number and equals NaN.
  bool an = std::isnan(a), bn = std::isnan(b);
  return an && bn ? 0 : (an ? -1 : 1);
}

int CompareIntDouble(std::int64_t i, double d) {
  if (std::isnan(d)) return 1;
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  std::int64_t di = std::int64_t(d);
  if (i != di) return i < di ? -1 : 1;
  double frac = d - double(di);
  return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

bool IntLike(BType t, const std::uint8_t* p, std::int64_t& out) {
  if (t == BType::Int32) {
    out = LoadI32(p);
    return true;
  }
  if (t == BType::Int64) {
    out = LoadI64(p);
    return true;
  }
  return false;
}

int CompareNumbers(ValueView a, ValueView b) {
  std::int64_t ia, ib;
  bool ai = IntLike(a.type, a.p, ia), bi = IntLike(b.type, b.p, ib);
  if (ai && bi) return Cmp3(ia, ib);
  if (ai) return CompareIntDouble(ia, b.NumberAsDouble());
  if (bi) return -CompareIntDouble(ib, a.NumberAsDouble());
  return CompareDoubles(a.NumberAsDouble(), b.NumberAsDouble());
}

int CompareBytes(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (r) return Sign(r);
  return Cmp3(a.size(), b.size());
}

int CompareDocs(ValueView a, ValueView b, bool withKeys) {
  BsonIter ia(a), ib(b);
  for (;;) {
    bool na = ia.Next(), nb = ib.Next();
    if (!na || !nb) return na == nb ? 0 : (na ? 1 : -1);
    int r = TypeRank(ia.value().type) - TypeRank(ib.value().type);
    if (r) return Sign(r);
    if (withKeys) {
      r = CompareBytes(ia.key(), ib.key());
      if (r) return r;
    }
    r = CompareValues(ia.value(), ib.value());
    if (r) return r;
  }
}

}  // namespace

int CompareValues(ValueView a, ValueView b) {
  int ra = TypeRank(a.type), rb = TypeRank(b.type);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0:
    case 1:
    case 15: return 0;
    case 2: return CompareNumbers(a, b);
    case 3:
    case 13: return CompareBytes(a.Str(), b.Str());
    case 4: return CompareDocs(a, b, true);
    case 5: return CompareDocs(a, b, false);
    case 6: {
      std::string_view da = a.BinaryData(), db = b.BinaryData();
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (a.BinarySubtype() != b.BinarySubtype()) {
        return a.BinarySubtype() < b.BinarySubtype() ? -1 : 1;
      }
      return CompareBytes(da, db);
    }
    case 7: return Sign(std::memcmp(a.p, b.p, 12));
    case 8: return Cmp3(a.Bool(), b.Bool());
    case 9: return Cmp3(a.DateMillis(), b.DateMillis());
    case 10: return Cmp3(LoadU64(a.p), LoadU64(b.p));
    case 11: {
      int r = CompareBytes(a.RegexPattern(), b.RegexPattern());
      return r ? r : CompareBytes(a.RegexOptions(), b.RegexOptions());
    }
    default: {
      std::size_t la = a.PayloadSize(), lb = b.PayloadSize();
      return CompareBytes(std::string_view(reinterpret_cast<const char*>(a.p), la),
                          std::string_view(reinterpret_cast<const char*>(b.p), lb));
    }
  }
}

bool ValuesEqual(ValueView a, ValueView b) {
  // Fast paths for the common same-type cases.
  if (a.type == b.type) {
    switch (a.type) {
      case BType::String: {
        std::int32_t la = LoadI32(a.p);
        return la == LoadI32(b.p) && std::memcmp(a.p + 4, b.p + 4, std::size_t(la)) == 0;
      }
      case BType::Int32: return a.Int32() == b.Int32();
      case BType::Int64: return a.Int64() == b.Int64();
      case BType::ObjectId: return std::memcmp(a.p, b.p, 12) == 0;
      case BType::Bool: return a.Bool() == b.Bool();
      case BType::Date: return a.DateMillis() == b.DateMillis();
      case BType::Document:
      case BType::Array: {
        // The same bytes are the same value (compound group keys mostly
        // are); else they may still compare equal (1 and 1.0).
        const std::uint32_t la = a.DocSize();
        if (la == b.DocSize() && std::memcmp(a.p, b.p, la) == 0) return true;
        break;
      }
      default: break;
    }
  }
  return CompareValues(a, b) == 0;
}

void AppendKey(ValueView v, std::string& out) {
  int rank = TypeRank(v.type);
  out.push_back(char(rank));
  switch (rank) {
    case 0:
    case 1:
    case 15: return;
    case 2: {
      std::int64_t i;
      if (IntLike(v.type, v.p, i)) {
        out.push_back('i');
        PutBigU64(out, std::uint64_t(i));
        return;
      }
      double d = v.NumberAsDouble();
      if (std::isnan(d)) {
        out.push_back('n');
        return;
      }
      if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d)) {
        out.push_back('i');
        PutBigU64(out, std::uint64_t(std::int64_t(d)));
        return;
      }
      out.push_back('d');
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      PutBigU64(out, bits);
      return;
    }
    case 3:
    case 13: {
      std::string_view s = v.Str();
      PutU32(out, std::uint32_t(s.size()));
      out.append(s);
      return;
    }
    case 4:
    case 5: {
      // The count of elements, then the elements: the count is written in
      // its place once known (no key of the elements is built apart).
      const std::size_t at = out.size();
      PutU32(out, 0);
      std::uint32_t count = 0;
      BsonIter it(v);
      while (it.Next()) {
        ++count;
        if (rank == 4) {
          PutU32(out, std::uint32_t(it.key().size()));
          out.append(it.key());
        }
        AppendKey(it.value(), out);
      }
      std::memcpy(out.data() + at, &count, 4);
      return;
    }
    case 6: {
      std::string_view d = v.BinaryData();
      PutU32(out, std::uint32_t(d.size()));
      out.push_back(char(v.BinarySubtype()));
      out.append(d);
      return;
    }
    case 7: out.append(reinterpret_cast<const char*>(v.p), 12); return;
    case 8: out.push_back(v.Bool() ? 1 : 0); return;
    case 9: PutBigU64(out, std::uint64_t(v.DateMillis())); return;
    case 10: PutBigU64(out, LoadU64(v.p)); return;
    case 11: {
      std::string_view a = v.RegexPattern(), b = v.RegexOptions();
      PutU32(out, std::uint32_t(a.size()));
      out.append(a);
      PutU32(out, std::uint32_t(b.size()));
      out.append(b);
      return;
    }
    default: {
      std::size_t n = v.PayloadSize();
      PutU32(out, std::uint32_t(n));
      out.append(reinterpret_cast<const char*>(v.p), n);
      return;
    }
  }
}

// ---------------------------------------------------------------- FieldPath

FieldPath::FieldPath(std::string_view dotted) : dotted_(dotted) {
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = dotted.find('.', start);
    segments_.emplace_back(dotted.substr(start, dot == std::string_view::npos ? dotted.npos
                                                                              : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

FieldPath::FieldPath(const FieldPath& o) : dotted_(o.dotted_), segments_(o.segments_) {}

FieldPath& FieldPath::operator=(const FieldPath& o) {
  dotted_ = o.dotted_;
  segments_ = o.segments_;
  ClearCache();
  return *this;
}

int FieldPath::FindSlot(const Doc& doc) const {
  if (segments_.empty()) return -1;
  const Shape& shape = doc.shape();
  std::uint64_t addr = std::uint64_t(reinterpret_cast<std::uintptr_t>(&shape));
  int slot = shape.Slot(segments_[0]);
  if (shape.Cacheable() && shape.size() < 0xFFFF && addr < (std::uint64_t(1) << 47)) {
    cache_[CacheWay(addr)].store((addr << 16) | std::uint64_t(slot + 1), std::memory_order_relaxed);
  }
  return slot;
}

ValueView FieldPath::Resolve(const Doc& doc) const {
  ValueView v = Head(doc);
  for (std::size_t i = 1; i < segments_.size() && !v.missing(); ++i) {
    if (v.type == BType::Document) {
      v = FindInBson(v, segments_[i]);
    } else if (v.type == BType::Array && IsDigits(segments_[i])) {
      v = ArrayElement(v, segments_[i]);
    } else {
      return {};
    }
  }
  return v;
}

}  // namespace docstore::engine
