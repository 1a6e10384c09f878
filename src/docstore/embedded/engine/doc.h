// Documents of the embedded engine: compact, immutable, shared.
//
// A stored document is a Shape (its ordered key list, shared by every document
// with the same key sequence) plus one byte block of its values' BSON
// payloads. Arrays stay in BSON form inside the block; so do nested
// documents, except in documents read from BSON (the stored rows), where a
// nested document is packed as the top-level fields are held (see below).
// Reading a top-level field is an array index; nothing is decoded until a
// caller asks for a toolkit::Value.
//
// A packed document is a value of type Document whose payload starts with a
// zero word where BSON has its length (a BSON document takes at least 5
// bytes): then its payload's size, its BSON form's size, a check word and
// its layout (shared key list, where each field lies), then the fields as a
// laid-out block holds them (texts pooled). The payload refers to nothing
// within the block around it, so it may be copied as bytes like any other
// payload, also into BSON made in memory; BsonIter, FindInBson and all that
// reads values through them read it as the document it stands for.
// Whatever leaves the engine as BSON goes through BsonPayloadSize and
// WriteBsonPayload (Doc::ToBson does), which write the BSON form.
//
// Two block forms. Documents of one shape whose fields hold the same kinds
// (the records of one collection, mostly) share a Layout: where each field
// lies in the block and its BSON type, so that the block holds only values:
// fixed-size payloads (numbers, dates, ids) in place, and for each text,
// document or array a 3-byte cell (a pooled text's number, or where its
// payload lies after the cells). Other documents (made in shared blocks,
// past 8 MiB, or past the bound on layouts) hold, per slot, a type code and
// an offset before the payloads.
//
// Memory: the payloads, 3 bytes a pooled text (for other documents 3 bytes
// more per field, a pooled text's number taking 4), keys once per shape,
// against 72 bytes per toolkit::Value plus heap text. Texts repeat heavily in
// stored data (countries, statuses, flags, entity names): a text of up to a
// few dozen bytes met more than once is kept once for the process, in a
// shared text pool, and a document holds its number there instead of the
// text.
//
// Thread safety: Shape, Doc, ValueView, OwnedValue and FieldPath are safe to
// read from many threads at once (FieldPath's per-shape cache is one atomic).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/value.h"

namespace docstore::engine {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

// BSON type codes. Missing is not a BSON type: it marks an absent field.
enum class BType : std::uint8_t {
  Missing = 0x00,
  Double = 0x01,
  String = 0x02,
  Document = 0x03,
  Array = 0x04,
  Binary = 0x05,
  Undefined = 0x06,
  ObjectId = 0x07,
  Bool = 0x08,
  Date = 0x09,
  Null = 0x0A,
  Regex = 0x0B,
  DBPointer = 0x0C,
  Code = 0x0D,
  Symbol = 0x0E,
  CodeWScope = 0x0F,
  Int32 = 0x10,
  Timestamp = 0x11,
  Int64 = 0x12,
  Decimal128 = 0x13,
  MaxKey = 0x7F,
  MinKey = 0xFF,
};

// The server's type name ("double", "string", "object", "array", "objectId",
// "bool", "date", "null", "regex", "int", "long", "missing", ...), as used in
// error texts.
std::string_view TypeName(BType t);

// A read-only view of one value in BSON's value encoding. Valid while the
// bytes it points into live (the Doc, OwnedValue or buffer that holds them).
struct ValueView {
  BType type = BType::Missing;
  const std::uint8_t* p = nullptr;  // the payload (nullptr for Missing)

  bool missing() const { return type == BType::Missing; }
  // Null, undefined or missing.
  bool nullish() const {
    return type == BType::Missing || type == BType::Null || type == BType::Undefined;
  }
  bool IsNumber() const {
    return type == BType::Int32 || type == BType::Int64 || type == BType::Double ||
           type == BType::Decimal128;
  }
  bool IsDocOrArray() const { return type == BType::Document || type == BType::Array; }

  // Typed readers: call only for the matching type.
  std::int32_t Int32() const { return Load<std::int32_t>(p); }
  std::int64_t Int64() const { return Load<std::int64_t>(p); }
  double Double() const { return Load<double>(p); }
  bool Bool() const { return p[0] != 0; }
  // Date: milliseconds since 1970 (UTC).
  std::int64_t DateMillis() const { return Load<std::int64_t>(p); }
  // String, Symbol, Code.
  std::string_view Str() const {
    return std::string_view(reinterpret_cast<const char*>(p + 4),
                            std::size_t(Load<std::int32_t>(p) - 1));
  }
  const std::uint8_t* ObjectIdBytes() const { return p; }  // 12 bytes
  std::string_view BinaryData() const;
  std::uint8_t BinarySubtype() const;
  std::string_view RegexPattern() const;
  std::string_view RegexOptions() const;
  // Document / Array: the embedded BSON document and its length (for a
  // packed document, the size of its payload: see Packed).
  const std::uint8_t* DocData() const { return p; }
  std::uint32_t DocSize() const {
    const auto n = Load<std::uint32_t>(p);
    return n ? n : Load<std::uint32_t>(p + 4);
  }
  // A document in the packed form (see above), not BSON.
  bool Packed() const { return type == BType::Document && Load<std::uint32_t>(p) == 0; }

  // Any number as a double (int64 beyond 2^53 rounds).
  double NumberAsDouble() const;
  // Bytes of the payload (what follows the type code and key in BSON).
  std::size_t PayloadSize() const;
  // Decoded: numbers keep their kinds, dates become UTC times, documents M,
  // arrays List, null/undefined/missing nil. Timestamps give their raw 64-bit
  // value as uint64, MinKey/MaxKey nil, Decimal128 the nearest double.
  Value ToValue() const;

 private:
  template <class T>
  static T Load(const std::uint8_t* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
  }
};

class Shape;
namespace internal {
struct FieldPlace;
}  // namespace internal

// Walks the elements of a BSON document or array (as met in nested values),
// or the fields of a packed document. Stops at the end or at the first
// malformed element.
class BsonIter {
 public:
  BsonIter() = default;
  BsonIter(const std::uint8_t* doc, std::uint32_t size);
  explicit BsonIter(ValueView docOrArray);
  // Advances to the next element; false at the end.
  bool Next();
  std::string_view key() const { return key_; }
  ValueView value() const { return value_; }
  // False when iteration stopped on a malformed element.
  bool ok() const { return ok_; }
  // Where the next element starts (BSON only: see FindInBsonFrom).
  const std::uint8_t* pos() const { return cur_; }
  // Continues from an element boundary of the same document.
  void Seek(const std::uint8_t* at) {
    if (!packed_ && cur_ && at > cur_ && at < end_) cur_ = at;
  }

 private:
  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::string_view key_;
  ValueView value_;
  bool ok_ = true;
  // A packed document: its payload, key list and places; the next slot.
  const std::uint8_t* packed_ = nullptr;
  const Shape* shape_ = nullptr;
  const internal::FieldPlace* places_ = nullptr;
  std::uint32_t slot_ = 0, slots_ = 0;
};

// Looks up key in a BSON document (first occurrence); Missing when absent.
ValueView FindInBson(ValueView doc, std::string_view key);
// The same, searching from `at` (the end of an element found earlier in this
// very document, or nullptr for its start) to the end, then from the start:
// looking up fields in their stored order costs one step each. On success
// `at` becomes the end of the element found. For documents whose keys are all
// different (else a repeated key may be found at its later place).
ValueView FindInBsonFrom(ValueView doc, std::string_view key, const std::uint8_t*& at);

// The size of v's payload in BSON form: PayloadSize, but for a packed
// document, or a document or array holding one at any depth, the size of the
// BSON it stands for.
std::size_t BsonPayloadSize(ValueView v);
// Writes v's payload in BSON form at out (BsonPayloadSize(v) bytes, which it
// returns).
std::size_t WriteBsonPayload(ValueView v, std::uint8_t* out);
// A document's or array's BSON form.
std::string BsonOf(ValueView docOrArray);

// A value that owns its payload, for constants of queries and computed results.
class OwnedValue {
 public:
  OwnedValue() = default;  // missing
  // Copies the payload of v.
  explicit OwnedValue(ValueView v);
  // Encodes a toolkit value (uint64 as int64 when it fits, records by their
  // storage keys, times as UTC milliseconds). Fails like toolkit::ToBson.
  static Outcome<OwnedValue> From(const Value& v);
  static OwnedValue Null();
  static OwnedValue Int32(std::int32_t i);
  static OwnedValue Int64(std::int64_t i);
  static OwnedValue Double(double d);
  static OwnedValue Bool(bool b);
  static OwnedValue String(std::string_view s);
  // A document or array from its complete BSON bytes.
  static OwnedValue Document(std::string bson);
  static OwnedValue Array(std::string bson);

  OwnedValue(const OwnedValue& o) : type_(o.type_), payload_(o.payload_) {}
  OwnedValue& operator=(const OwnedValue& o) {
    type_ = o.type_;
    payload_ = o.payload_;
    return *this;
  }
  OwnedValue(OwnedValue&&) noexcept = default;
  OwnedValue& operator=(OwnedValue&&) noexcept = default;

  ValueView view() const {
    return ValueView{type_, type_ == BType::Missing
                                ? nullptr
                                : reinterpret_cast<const std::uint8_t*>(payload_.data())};
  }
  BType type() const { return type_; }
  bool missing() const { return type_ == BType::Missing; }

 private:
  BType type_ = BType::Missing;
  std::string payload_;
};

// The ordered key list shared by documents with the same key sequence.
// Shapes are interned: the same key sequence gives the same Shape object for
// the life of the process (up to a bound on the number of shapes, past which
// new shapes are made un-interned and reported by Cacheable() == false).
class Shape {
 public:
  static std::shared_ptr<const Shape> Intern(const std::vector<std::string>& keys);
  static std::shared_ptr<const Shape> Intern(const std::vector<std::string_view>& keys);

  std::size_t size() const { return keys_.size(); }
  const std::string& key(std::size_t slot) const { return keys_[slot]; }
  const std::vector<std::string>& keys() const { return keys_; }
  // Slot of key (its first occurrence), or -1.
  int Slot(std::string_view key) const;
  // Slot of "_id", or -1.
  int IdSlot() const { return id_slot_; }
  // True when no key occurs twice.
  bool Distinct() const { return distinct_; }
  // True when this shape lives for the whole process, so caches may key on
  // its address.
  bool Cacheable() const { return cacheable_; }

  // Internal: use Intern.
  Shape(std::vector<std::string> keys, bool cacheable);

 private:
  std::vector<std::string> keys_;
  // Open addressing over the keys' hashes (more than 8 keys): slot + 1 of
  // the first occurrence of each key, 0 when free; a power of two at least
  // twice the keys.
  std::vector<std::uint32_t> table_;
  int id_slot_ = -1;
  bool cacheable_ = true;
  bool distinct_ = true;
};

namespace internal {
// The shared text pool: numbered BSON string payloads (length, bytes, NUL),
// in chunks of 2^kTextChunkBits that never move or go away.
inline constexpr unsigned kTextChunkBits = 16;
inline constexpr std::size_t kTextChunks = std::size_t(1) << 16;
extern std::atomic<const std::uint8_t* const*> g_textChunks[kTextChunks];
inline const std::uint8_t* PooledText(std::uint32_t ix) {
  return g_textChunks[ix >> kTextChunkBits].load(std::memory_order_acquire)
      [ix & ((1u << kTextChunkBits) - 1)];
}
// The slot type of a text kept in the pool (not a BSON type).
inline constexpr std::uint8_t kPooledText = 0x82;
// Where a field of documents of one layout lies in their blocks: its payload
// at `at`, or, for a cell, the cell there (texts, documents, arrays and other
// kinds of varying size): kCellBytes bytes (little-endian) holding a pooled
// text's number, or kInlineCell | the offset of the payload in the block.
struct FieldPlace {
  std::uint32_t at = 0;
  std::uint8_t type = 0;  // BSON type
  bool cell = false;
};
inline constexpr std::size_t kCellBytes = 3;
inline constexpr std::uint32_t kInlineCell = 0x800000u;
inline std::uint32_t LoadCell(const std::uint8_t* p) {
  std::uint32_t c = 0;
  std::memcpy(&c, p, kCellBytes);
  return c;
}
// Texts and bytes in the pool (for figures).
std::size_t PooledTexts();
std::size_t PooledTextBytes();
// A text's number in the pool. The pool holds each text at most once, under
// one number for the process, and numbers texts in the order it takes them.
// Taking a count first and then looking texts up gives a lasting answer for
// every number below that count: a pooled text numbered below it equals one
// of the texts looked up exactly when the lookup gave its number.
struct PoolNumbers {
  std::uint32_t count = 0;  // texts numbered when the lookups began
  // Finds s (no text is added); false when the pool does not hold it.
  bool Find(std::string_view s, std::uint32_t& ix) const;
  // The same for a BSON string payload of len bytes (length, bytes, NUL).
  bool FindPayload(const std::uint8_t* payload, std::size_t len, std::uint32_t& ix) const;
};
PoolNumbers PoolSnapshot();
}  // namespace internal

// An immutable document. Held as DocPtr; never changed after it is built.
class Doc {
 public:
  const Shape& shape() const { return *shape_; }
  const std::shared_ptr<const Shape>& shape_ptr() const { return shape_; }
  std::size_t size() const { return shape_->size(); }
  const std::string& key(std::size_t slot) const { return shape_->key(slot); }
  // Value in slot (slot < size()).
  ValueView at(std::size_t slot) const {
    if (places_) {
      const internal::FieldPlace f = places_[slot];
      const std::uint8_t* p = data_.get() + f.at;
      if (!f.cell) return ValueView{BType(f.type), p};
      const std::uint32_t c = internal::LoadCell(p);
      if (c & internal::kInlineCell) {
        return ValueView{BType(f.type), data_.get() + (c & ~internal::kInlineCell)};
      }
      return ValueView{BType::String, internal::PooledText(c)};
    }
    std::uint8_t t = types()[slot];
    const std::uint8_t* p = data_.get() + offset(slot);
    if (t == internal::kPooledText) {
      std::uint32_t ix;
      std::memcpy(&ix, p, 4);
      return ValueView{BType::String, internal::PooledText(ix)};
    }
    return ValueView{BType(t), p};
  }
  // The pool number of the text in slot (slot < size()) when the slot holds
  // a pooled text; false for any other value (inline texts too).
  bool PoolNumber(std::size_t slot, std::uint32_t& ix) const {
    if (places_) {
      const internal::FieldPlace f = places_[slot];
      if (!f.cell || f.type != std::uint8_t(BType::String)) return false;
      ix = internal::LoadCell(data_.get() + f.at);
      return (ix & internal::kInlineCell) == 0;
    }
    if (types()[slot] != internal::kPooledText) return false;
    std::memcpy(&ix, data_.get() + offset(slot), 4);
    return true;
  }
  // The pool number of the text in slot (slot < size()) when the slot holds
  // a pooled text, the text itself not read; else false, with v the slot's
  // value (at(slot)).
  bool NumberOrValue(std::size_t slot, std::uint32_t& ix, ValueView& v) const {
    if (places_) {
      const internal::FieldPlace f = places_[slot];
      const std::uint8_t* p = data_.get() + f.at;
      if (!f.cell) {
        v = ValueView{BType(f.type), p};
        return false;
      }
      const std::uint32_t c = internal::LoadCell(p);
      if (c & internal::kInlineCell) {
        v = ValueView{BType(f.type), data_.get() + (c & ~internal::kInlineCell)};
        return false;
      }
      ix = c;
      return true;
    }
    const std::uint8_t t = types()[slot];
    const std::uint8_t* p = data_.get() + offset(slot);
    if (t == internal::kPooledText) {
      std::memcpy(&ix, p, 4);
      return true;
    }
    v = ValueView{BType(t), p};
    return false;
  }
  // Top-level field by key; Missing when absent.
  ValueView Get(std::string_view key) const;
  // The "_id" field; Missing when absent.
  ValueView Id() const;

  // A fresh, caller-owned M (nested maps and lists are new too), in key order.
  M ToM() const;
  // The document as BSON (keys in order).
  void ToBson(std::vector<std::uint8_t>& out) const;
  std::vector<std::uint8_t> ToBson() const;
  // Size of the BSON form (without building it).
  std::size_t BsonSize() const;
  // True when the maker of this document vouched that its BSON form, read
  // into a map and written back (toolkit::FromBson, toolkit::ToBson), gives
  // the very same bytes: no key repeated at any level, and only values of
  // the kinds that come back as they are. False tells nothing.
  bool ReadsBackAsItself() const { return (bsonPayload_ & kReadsBack) != 0; }
  // The same document in a block of its own: for keeping a document made in
  // shared blocks (see DocBlocks), or one of a collection's, without keeping
  // the whole block, or the document, alive with it.
  std::shared_ptr<const Doc> Copy() const;
  // True when the block is in the layout form (see above).
  bool LaidOut() const { return places_ != nullptr; }
  // Bytes of memory held by this document (its block and object; the shared
  // Shape and pooled texts excluded).
  std::size_t MemoryBytes() const;
  // The first bytes of the block that a scan reading a few fields fetches
  // whole: the offsets and types with the line after them, or, in the layout
  // form, the first line.
  std::size_t HeadBytes() const { return places_ ? 64 : 3 * shape_->size() + 64; }
  // Cache hints for scans, issued a few documents ahead of the work: the
  // first maxBytes of the block; the payload of a slot (its cell in the
  // layout form) when it lies at or past byte `from` (reads the slot's
  // offset: call it once that has had time to arrive).
  void Prefetch(std::size_t maxBytes) const {
    const char* p = reinterpret_cast<const char*>(data_.get());
    std::size_t n = bytes_ < maxBytes ? bytes_ : maxBytes;
    for (std::size_t i = 0; i < n; i += 64) __builtin_prefetch(p + i);
  }
  void PrefetchPayloadBeyond(std::size_t slot, std::size_t from) const {
    if (slot >= shape_->size()) return;
    std::uint32_t off = places_ ? places_[slot].at : offset(slot);
    if (off >= from) __builtin_prefetch(data_.get() + off);
  }

  // Internal: a block's offsets take 2 bytes each when it holds at most
  // 64 KiB, else 4.
  static bool Narrow(std::size_t blockBytes) { return blockBytes <= 0xFFFF; }
  // Internal: use DocBuilder, DocBlocks, DocFromBson or DocFromM. places:
  // the layout of the block (nullptr: offsets and types in the block).
  Doc(std::shared_ptr<const Shape> shape, std::unique_ptr<std::uint8_t[]> data,
      std::uint32_t bytes, std::uint32_t bsonPayload,
      const internal::FieldPlace* places = nullptr);
  // Internal: a document whose block is held by its owner (DocBlocks).
  Doc(std::shared_ptr<const Shape> shape, std::uint8_t* data, std::uint32_t bytes,
      std::uint32_t bsonPayload);
  ~Doc() {
    if (bsonPayload_ & kBorrowed) (void)data_.release();
  }
  Doc(const Doc&) = delete;
  Doc& operator=(const Doc&) = delete;

 private:
  friend class DocBlocks;  // sets kReadsBack on the documents it makes

  // Block without a layout: offsets[n] (uint16 or uint32, see Narrow), uint8
  // types[n], then payloads (a pooled text's payload is its uint32 number in
  // the pool). With one: as places_ says.
  std::uint32_t offset(std::size_t slot) const {
    if (Narrow(bytes_)) {
      std::uint16_t o;
      std::memcpy(&o, data_.get() + 2 * slot, 2);
      return o;
    }
    std::uint32_t o;
    std::memcpy(&o, data_.get() + 4 * slot, 4);
    return o;
  }
  const std::uint8_t* types() const {
    return data_.get() + (Narrow(bytes_) ? 2 : 4) * shape_->size();
  }


  static constexpr std::uint32_t kBorrowed = 0x80000000u;
  static constexpr std::uint32_t kReadsBack = 0x40000000u;
  static constexpr std::uint32_t kFlags = kBorrowed | kReadsBack;

  std::shared_ptr<const Shape> shape_;
  // The layout's places (it lives for the process), or nullptr.
  const internal::FieldPlace* places_ = nullptr;
  std::unique_ptr<std::uint8_t[]> data_;
  std::uint32_t bytes_ = 0;
  // The payloads' bytes in BSON form (documents stay far below 2^30 bytes);
  // kBorrowed set when data_ is not ours, kReadsBack as ReadsBackAsItself.
  std::uint32_t bsonPayload_ = 0;
};

using DocPtr = std::shared_ptr<const Doc>;

class DocBlocks;

// Builds a document field by field (keys in the order appended). Reusable:
// Finish resets it. A repeated key is kept (as BSON allows); lookups find the
// first.
class DocBuilder {
 public:
  void Append(std::string_view key, ValueView v);
  Error AppendValue(std::string_view key, const Value& v);
  std::size_t size() const { return n_; }
  bool Has(std::string_view key) const;
  DocPtr Finish();
  // The same document made in blocks (see DocBlocks).
  DocPtr Finish(DocBlocks& blocks);
  void Clear();

 private:
  std::shared_ptr<const Shape> FinishShape();

  // The first n_ keys are the document's; the strings beyond are kept for
  // their buffers, so that building many documents allocates no key.
  std::vector<std::string> keys_;
  std::size_t n_ = 0;
  std::vector<std::uint8_t> types_;
  std::vector<std::uint32_t> offsets_;
  std::string payload_;
};

// Makes many documents into shared blocks of memory: one allocation per
// block instead of two per document. A block lives while any document in it
// does (its DocPtrs share the block's count), so this suits documents made
// together and dropped together (a stage's output). Not for use by several
// threads at once.
class DocBlocks {
 public:
  // A document with the given keys whose slot i holds vals[i] (none missing).
  // readsBack: the caller vouches for it as Doc::ReadsBackAsItself says.
  DocPtr Make(const std::shared_ptr<const Shape>& shape, const ValueView* vals,
              bool readsBack = false);

  // Documents over blocks laid out by the caller (see OffsetWidth and
  // WriteHead) in memory that owner keeps: every document placed after
  // Keep(owner) keeps owner alive.
  void Keep(std::shared_ptr<const void> owner) { keep_ = std::move(owner); }
  // bytes: the block's size; bsonPayload: its payloads' bytes; readsBack as
  // for Make.
  DocPtr Place(const std::shared_ptr<const Shape>& shape, std::uint8_t* block, std::uint32_t bytes,
               std::uint32_t bsonPayload, bool readsBack = false);
  // The width of the offsets (2 or 4 bytes) of a block of n fields whose
  // payloads take body bytes; the payloads start at (width + 1) * n.
  static std::size_t OffsetWidth(std::size_t n, std::size_t body) {
    return Doc::Narrow(3 * n + body) ? 2 : 4;
  }
  // Writes the offsets and types of a block of n fields, the payloads of
  // sizes[i] bytes following in order.
  static void WriteHead(std::uint8_t* block, std::size_t n, std::size_t width,
                        const std::uint8_t* types, const std::uint32_t* sizes);

 private:
  struct Block;
  Block& Room(std::size_t need);
  std::shared_ptr<Block> block_;
  std::shared_ptr<const void> keep_;
};

// Decodes a BSON document. Fails on malformed bytes.
Outcome<DocPtr> DocFromBson(const std::uint8_t* data, std::size_t len);
// From a map, normalised as the store keeps it (through its BSON form: times
// to UTC milliseconds, uint64 to int64, records under their storage keys).
// When bson is given it receives that BSON form (what the store persists).
Outcome<DocPtr> DocFromM(const M& m, std::vector<std::uint8_t>* bson = nullptr);

// ---- comparison, equality and keys (the server's rules) ----

// Canonical order across types: MinKey < null/missing/undefined < numbers <
// text (string, symbol) < document < array < binary < ObjectId < bool < date <
// timestamp < regex < MaxKey. Numbers compare numerically across int32, int64
// and double (NaN below every other number, equal to NaN); text byte-wise;
// documents field by field (type, then key, then value); arrays element by
// element. Returns <0, 0 or >0.
int CompareValues(ValueView a, ValueView b);
// CompareValues(a, b) == 0 (so 1 == 1.0 == NumberLong(1), null == missing).
bool ValuesEqual(ValueView a, ValueView b);
// Appends bytes identifying v up to ValuesEqual (equal values give equal bytes;
// missing and null give the same bytes). Unambiguous when concatenated.
void AppendKey(ValueView v, std::string& out);
// The canonical type rank (for type bracketing in query comparisons).
int TypeRank(BType t);

// A word standing for v, and its form beside it: texts of at most 7 bytes
// are held in the word (their length in its low byte, form: their type code
// | 0x80); other kinds of at most 8 fixed bytes too (0 for kinds without
// payload), the rest by the payload's address (form: the type code). The
// same form and the same word is the same bytes, so values equal by
// ValuesEqual, while the bytes v points into live; different words tell
// nothing (equal texts may lie apart, and 1 equals 1.0).
inline std::uint64_t ValueWord(ValueView v, std::uint8_t& form) {
  std::uint64_t w = 0;
  form = std::uint8_t(v.type);
  // Texts and int32 first, by tests rather than a jump table: the kinds of
  // a grouping's parts repeat from document to document, which these
  // branches learn.
  if (v.type == BType::String || v.type == BType::Symbol) {
    std::int32_t n;  // bytes with the closing NUL
    std::memcpy(&n, v.p, 4);
    if (n >= 1 && n <= 8) {
      w = std::uint64_t(n - 1);
      std::memcpy(reinterpret_cast<unsigned char*>(&w) + 1, v.p + 4, std::size_t(n - 1));
      form |= 0x80;
      return w;
    }
    return std::uint64_t(reinterpret_cast<std::uintptr_t>(v.p));
  }
  if (v.type == BType::Int32) {
    std::memcpy(&w, v.p, 4);
    return w;
  }
  switch (v.type) {
    case BType::Bool: return v.p[0];
    case BType::Double:
    case BType::Int64:
    case BType::Date:
    case BType::Timestamp: std::memcpy(&w, v.p, 8); return w;
    case BType::Missing:
    case BType::Null:
    case BType::Undefined:
    case BType::MinKey:
    case BType::MaxKey: return 0;
    default: return std::uint64_t(reinterpret_cast<std::uintptr_t>(v.p));
  }
}

// A dotted field path ("a", "_id.f", "items.0.name") resolved without array
// expansion: the first segment by slot (cached per shape), the rest through
// nested documents, numeric segments indexing arrays. Missing when any step is
// absent.
class FieldPath {
 public:
  FieldPath() = default;
  explicit FieldPath(std::string_view dotted);
  FieldPath(const FieldPath& o);
  FieldPath& operator=(const FieldPath& o);

  const std::string& dotted() const { return dotted_; }
  const std::vector<std::string>& segments() const { return segments_; }
  // The top-level value under the first segment.
  ValueView Head(const Doc& doc) const {
    const int slot = HeadSlot(doc);
    return slot < 0 ? ValueView{} : doc.at(std::size_t(slot));
  }
  // The slot of the first segment in doc, or -1 when doc has no such key.
  // Scans call this per document: the shapes met last are answered here
  // (records that leave out different fields come in many shapes).
  int HeadSlot(const Doc& doc) const {
    const auto addr = std::uint64_t(reinterpret_cast<std::uintptr_t>(&doc.shape()));
    const std::uint64_t c = cache_[CacheWay(addr)].load(std::memory_order_relaxed);
    if (c && (c >> 16) == addr) return int(c & 0xFFFF) - 1;
    return FindSlot(doc);
  }
  ValueView Resolve(const Doc& doc) const;

 private:
  // HeadSlot for a shape other than the one met last.
  int FindSlot(const Doc& doc) const;

  std::string dotted_;
  std::vector<std::string> segments_;
  // Shapes seen last, a way per shape by its address: (shape address << 16
  // | slot + 1); 0 when none.
  static constexpr unsigned kCacheWays = 8;
  static unsigned CacheWay(std::uint64_t addr) {
    return unsigned((addr * 0x9E3779B97F4A7C15ull) >> 61);
  }
  void ClearCache() {
    for (auto& c : cache_) c.store(0, std::memory_order_relaxed);
  }
  mutable std::atomic<std::uint64_t> cache_[kCacheWays] = {};
};

}  // namespace docstore::engine
