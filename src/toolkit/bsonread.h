// Reading a few fields of a BSON document in place, without making maps: for
// callers that take a handful of values out of many documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/value.h"

namespace toolkit {

// A BSON document held by someone else: its bytes and their count.
struct BsonRef {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// One element of a BSON document: its type code (0: absent), its key, and
// its bytes from the type code to the end of the value. Valid while the
// document's bytes are.
struct BsonField {
  std::uint8_t type = 0;
  std::string_view key;
  const std::uint8_t* element = nullptr;
  std::size_t elementSize = 0;

  bool missing() const { return type == 0; }
  // The text of a string element; false (out untouched) for other types.
  bool Text(std::string_view& out) const;
  // The embedded document or array (empty for other types).
  BsonRef Doc() const;
  // The value as FromBson reads it into a map (nil when missing); FromBson's
  // error for the types it refuses.
  Error ToValue(Value& out) const;
  // What M::GetString, M::GetFloat64 and M::GetInt give for this field of the
  // map FromBson makes (a type FromBson refuses reads as a missing field).
  std::string GetString() const;
  double GetFloat64() const;
  std::int64_t GetInt() const;

 private:
  // The value as M::Get(key, def) gives it.
  Value Or(const Value& def) const;
};

// The first element named key at the top level of doc; missing when absent or
// when the bytes are malformed before it.
BsonField FindBson(BsonRef doc, std::string_view key);

// Hands the top-level elements of doc to each in stored order, up to the end
// or the first malformed bytes (false then). fn is called as fn(const
// BsonField&).
bool EachBson(BsonRef doc, void (*fn)(const BsonField&, void*), void* state);
template <class Fn>
bool EachBson(BsonRef doc, Fn&& fn) {
  return EachBson(doc, [](const BsonField& f, void* s) { (*static_cast<Fn*>(s))(f); }, &fn);
}

// Several fields of one document, each lookup starting after the element
// found last and wrapping round: one step per field when they are asked for
// in stored order. For documents whose keys do not repeat.
class BsonFields {
 public:
  explicit BsonFields(BsonRef doc) : doc_(doc) {}
  BsonField Find(std::string_view key);

 private:
  BsonRef doc_;
  std::uint32_t lastOff_ = 0;  // the element found last (0: none yet)
  std::uint32_t lastKeyLen_ = 0;
};

// True when FromBson reads doc into a map that ToBson writes back as these
// very bytes: well formed, no key repeated within a document, array keys
// "0", "1", ... in order, and only types that come back as they are (double,
// string, document, array, generic binary, ObjectId, bool, date, null, int32,
// int64). Such stored bytes can stand for the map.
// With array, doc holds the bytes of an array (its keys must be "0", "1", ...).
bool BsonRoundTrips(BsonRef doc, bool array = false);

// True when a value of this type (not a document or an array), with this
// binary subtype for binary values, comes back as it is through FromBson and
// ToBson: double, string, ObjectId, bool, date, null, int32, int64, generic
// binary.
bool BsonScalarRoundTrips(std::uint8_t type, std::uint8_t binarySubtype = 0);

}  // namespace toolkit
