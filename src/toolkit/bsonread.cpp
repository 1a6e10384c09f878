/*
 * Reads single fields straight from BSON bytes, without turning the whole document into a map. A
 * BsonField is a view of one element, so the document's bytes must outlive it and the texts and
 * nested documents taken from it. Searches hand out such views through FieldAt, and a value is
 * decoded only when a getter asks for it. A second part walks a document and its nested ones to
 * tell whether reading it into a map and writing it again would keep its types and keys.
 */
#include "toolkit/bsonread.h"

#include <bson/bson.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/bsonwrite.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace toolkit {

namespace {

// Copied with memcpy because the bytes may lie at any alignment. The result is in the host's byte
// order, and BSON lengths are little-endian, so this relies on a little-endian host.
std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The iterator must stand on an element. Its type and next_off are offsets into the raw bytes, so
// the view covers type byte, key, NUL and payload: an int32 under "a" is 1 + 2 + 4 = 7 bytes.
BsonField FieldAt(const bson_iter_t& it) {
  BsonField f;
  f.type = std::uint8_t(bson_iter_type(&it));
  f.key = std::string_view(bson_iter_key(&it), bson_iter_key_len(&it));
  f.element = it.raw + it.type;
  f.elementSize = it.next_off - it.type;
  return f;
}

// Where the value starts: after the type code and the key's NUL.
const std::uint8_t* Payload(const BsonField& f) { return f.element + 1 + f.key.size() + 1; }

// Rejects an absent document and one too short for its length and closing zero, so callers can
// treat both as holding nothing.
bool Init(bson_iter_t& it, BsonRef doc) {
  return doc.data && doc.size >= 5 && bson_iter_init_from_data(&it, doc.data, doc.size);
}

// The outer document is level 1. Deeper nesting gets the answer false, even where FromBson would
// still read it.
constexpr int kMaxRoundTripDepth = 100;

// A list is written with the keys "0", "1" and so on, so any other key in an array would change on
// the way back.
bool ArrayKey(std::string_view key, std::size_t i) {
  char buf[24];
  return key == bsonw::ArrayIndexKey(i, buf);
}

// Tells whether the keys of one document repeat. The first few are compared
// as they come, a 64-bit mask of cheap key marks sending a key to the full
// comparison only when its mark was met before; past them every key is kept
// and the lot sorted once at the end.
class KeySet {
 public:
  // False when key is one met before among the first few.
  bool Add(std::string_view key) {
    if (n_ < kFew) {
      // "a" gives 7 + 97 + 3 * 97 = 395, which is bit 11 after the mask. "q" also lands on bit 11,
      // so a shared bit only calls for the comparison below and proves nothing by itself.
      const std::uint64_t bit =
          std::uint64_t(1) << ((key.size() * 7 + (key.empty() ? 0
                                                              : std::uint8_t(key.front()) +
                                                                    3 * std::uint8_t(key.back()))) &
                               63);
      if (mask_ & bit) {
        for (std::size_t i = 0; i < n_; ++i)
          if (few_[i] == key) return false;
      }
      mask_ |= bit;
      few_[n_++] = key;
      return true;
    }
    // The seventeenth key moves the first sixteen over. From then on Add returns true for repeats
    // too, so the answer is known only after Distinct.
    if (many_.empty()) many_.assign(few_, few_ + kFew);
    many_.push_back(key);
    ++n_;
    return true;
  }
  // True when no key repeats.
  bool Distinct() {
    // With sixteen keys or fewer, Add has compared them already.
    if (many_.empty()) return true;
    std::sort(many_.begin(), many_.end());
    return std::adjacent_find(many_.begin(), many_.end()) == many_.end();
  }

 private:
  static constexpr std::size_t kFew = 16;
  std::uint64_t mask_ = 0;
  std::size_t n_ = 0;
  // Views into the document's bytes, which must stay in place while the set is used.
  std::string_view few_[kFew];
  std::vector<std::string_view> many_;
};

// Declared ahead because Walk reaches it for each element, and it comes back to Walk for nested
// documents.
bool ValueRoundTrips(const bson_iter_t& it, int depth);

// The elements of one document or array from it on.
bool Walk(bson_iter_t& it, bool array, int depth) {
  // Arrays need no KeySet: keys that must equal their index can't repeat.
  if (array) {
    std::size_t i = 0;
    while (bson_iter_next(&it)) {
      if (!ArrayKey(std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)), i++)) return false;
      if (!ValueRoundTrips(it, depth)) return false;
    }
    return it.err_off == 0;
  }
  KeySet keys;
  while (bson_iter_next(&it)) {
    if (!keys.Add(std::string_view(bson_iter_key(&it), bson_iter_key_len(&it)))) return false;
    if (!ValueRoundTrips(it, depth)) return false;
  }
  // A walk cut short by a damaged element also ends the loop, so both the error offset and the
  // late key check have to pass.
  return it.err_off == 0 && keys.Distinct();
}

bool ChildrenRoundTrip(const bson_iter_t& parent, bool array, int depth) {
  if (depth > kMaxRoundTripDepth) return false;
  bson_iter_t it;
  if (!bson_iter_recurse(&parent, &it)) return false;
  return Walk(it, array, depth);
}

bool ValueRoundTrips(const bson_iter_t& it, int depth) {
  switch (bson_iter_type(&it)) {
    case BSON_TYPE_BINARY: {
      bson_subtype_t sub;
      std::uint32_t len = 0;
      const std::uint8_t* data = nullptr;
      bson_iter_binary(&it, &sub, &len, &data);
      return BsonScalarRoundTrips(BSON_TYPE_BINARY, std::uint8_t(sub));
    }
    case BSON_TYPE_DOCUMENT:
      return ChildrenRoundTrip(it, false, depth + 1);
    case BSON_TYPE_ARRAY:
      return ChildrenRoundTrip(it, true, depth + 1);
    default:
      return BsonScalarRoundTrips(std::uint8_t(bson_iter_type(&it)));
  }
}

}  // namespace

// True for types that come back as the same type. A symbol would return as text, undefined as null
// and a decimal128 as a double. Documents and arrays get false here because their content has to
// be walked.
bool BsonScalarRoundTrips(std::uint8_t type, std::uint8_t binarySubtype) {
  switch (type) {
    case BSON_TYPE_DOUBLE:
    case BSON_TYPE_UTF8:
    case BSON_TYPE_OID:
    case BSON_TYPE_BOOL:
    case BSON_TYPE_DATE_TIME:
    case BSON_TYPE_NULL:
    case BSON_TYPE_INT32:
    case BSON_TYPE_INT64:
      return true;
    case BSON_TYPE_BINARY:
      return binarySubtype == BSON_SUBTYPE_BINARY;
    default:
      return false;
  }
}

bool BsonField::Text(std::string_view& out) const {
  if (type != BSON_TYPE_UTF8) return false;
  const std::uint8_t* p = Payload(*this);
  // The stored length counts the closing NUL: "two" has length 4 and gives a view of 3 characters.
  out = std::string_view(reinterpret_cast<const char*>(p + 4), Load32(p) - 1);
  return true;
}

// A nested document starts with its own length, so its payload is a complete document. Other types
// give an empty reference, which the searches treat as holding nothing.
BsonRef BsonField::Doc() const {
  if (type != BSON_TYPE_DOCUMENT && type != BSON_TYPE_ARRAY) return {};
  const std::uint8_t* p = Payload(*this);
  return BsonRef{p, Load32(p)};
}

// A missing field gives nil and no error, so a caller that must tell it from a stored null has to
// ask missing().
Error BsonField::ToValue(Value& out) const {
  out = Value();
  if (missing()) return {};
  // A document of this one element, read by FromBson itself, so that kinds
  // and refusals are the same as in a map read whole.
  std::vector<std::uint8_t> one(4 + elementSize + 1);
  const std::uint32_t n = std::uint32_t(one.size());
  std::memcpy(one.data(), &n, 4);
  std::memcpy(one.data() + 4, element, elementSize);
  one.back() = 0;
  M m;
  if (Error e = FromBson(one.data(), one.size(), m)) return e;
  if (!m.entries().empty()) out = m.entries().front().second;
  return {};
}

// Numbers are decoded in place, which spares building a document for them. The default is returned
// for a missing field, for one that can't be read and for a value that is nil or empty.
Value BsonField::Or(const Value& def) const {
  Value v;
  const std::uint8_t* p = Payload(*this);
  switch (type) {
    case BSON_TYPE_DOUBLE: {
      double d;
      std::memcpy(&d, p, 8);
      v = Value(d);
      break;
    }
    case BSON_TYPE_INT32: v = Value(std::int32_t(Load32(p))); break;
    case BSON_TYPE_INT64: {
      std::int64_t i;
      std::memcpy(&i, p, 8);
      v = Value(i);
      break;
    }
    default:
      if (missing() || ToValue(v)) return def;
  }
  return IsNilOrEmpty(v) ? def : v;
}

std::string BsonField::GetString() const {
  std::string_view s;
  if (Text(s)) return std::string(s);  // a text is itself, the empty one too
  return ToString(Or(Value("")));
}

double BsonField::GetFloat64() const { return ToFloat64(Or(Value(0)), 6, RoundAuto); }

std::int64_t BsonField::GetInt() const { return ToInt(Or(Value(0)), RoundAuto); }

// Gives the first element with this key. A missing field comes back both when the key is absent
// and when the document can't be opened.
BsonField FindBson(BsonRef doc, std::string_view key) {
  bson_iter_t it;
  if (!Init(it, doc)) return {};
  if (!bson_iter_find_w_len(&it, key.data(), int(key.size()))) return {};
  return FieldAt(it);
}

// On damaged bytes fn has already been called for the elements before the damage, so a false
// result means that what state gathered is incomplete.
bool EachBson(BsonRef doc, void (*fn)(const BsonField&, void*), void* state) {
  bson_iter_t it;
  if (!Init(it, doc)) return false;
  while (bson_iter_next(&it)) fn(FieldAt(it), state);
  return it.err_off == 0;
}

// Continues after the element found last, so asking for keys in the document's order takes one
// pass in total. With a repeated key, a second call finds the next occurrence and not the first
// again.
BsonField BsonFields::Find(std::string_view key) {
  bson_iter_t it;
  // Zero means nothing was found yet; elements start at offset 4, so it can't be a real position.
  if (lastOff_ != 0) {
    // From just after the element found last to the end.
    if (bson_iter_init_from_data_at_offset(&it, doc_.data, doc_.size, lastOff_, lastKeyLen_)) {
      while (bson_iter_next(&it)) {
        if (bson_iter_key_len(&it) == key.size() &&
            std::memcmp(bson_iter_key(&it), key.data(), key.size()) == 0) {
          lastOff_ = it.off;
          lastKeyLen_ = bson_iter_key_len(&it);
          return FieldAt(it);
        }
      }
    }
  }
  if (!Init(it, doc_)) return {};
  while (bson_iter_next(&it)) {
    // The element found last is still compared here, so asking for the same key twice works. A
    // miss leaves the remembered place as it was.
    if (lastOff_ != 0 && it.off > lastOff_) break;  // searched above
    if (bson_iter_key_len(&it) == key.size() &&
        std::memcmp(bson_iter_key(&it), key.data(), key.size()) == 0) {
      lastOff_ = it.off;
      lastKeyLen_ = bson_iter_key_len(&it);
      return FieldAt(it);
    }
  }
  return {};
}

// The flag says whether the outer bytes are an array's, which the bytes themselves don't tell;
// nested ones are judged by their element type.
bool BsonRoundTrips(BsonRef doc, bool array) {
  bson_iter_t it;
  if (!Init(it, doc)) return false;
  return Walk(it, array, 1);
}

}  // namespace toolkit
