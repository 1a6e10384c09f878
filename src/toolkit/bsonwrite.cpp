/*
 * Appends BSON elements straight to a byte vector. A document's length is unknown until its end,
 * so BeginDoc reserves four bytes and EndDoc fills them in; every begin needs its end, inner
 * documents first.
 */
#include "toolkit/bsonwrite.h"

#include <cstring>

namespace toolkit::bsonw {

namespace {

// Overwrites four bytes that must already exist, lowest byte first.
void PutU32At(Bytes& out, std::size_t at, std::uint32_t v) {
  for (int b = 0; b < 4; ++b) out[at + std::size_t(b)] = std::uint8_t(v >> (8 * b));
}

void PutU64(Bytes& out, std::uint64_t v) {
  for (int b = 0; b < 8; ++b) out.push_back(std::uint8_t(v >> (8 * b)));
}

}  // namespace

// Gives an offset rather than a pointer, since later appends may move the buffer.
std::size_t BeginDoc(Bytes& out) {
  out.resize(out.size() + 4);
  return out.size() - 4;
}

void EndDoc(Bytes& out, std::size_t at) {
  out.push_back(0);
  // The length counts itself and the closing zero: an empty document is 5.
  PutU32At(out, at, std::uint32_t(out.size() - at));
}

void PutKey(Bytes& out, std::uint8_t type, std::string_view key) {
  out.push_back(type);
  out.insert(out.end(), key.begin(), key.end());
  out.push_back(0);
}

void PutString(Bytes& out, std::string_view key, std::string_view s) {
  PutKey(out, 0x02, key);
  const std::size_t at = out.size();
  out.resize(at + 4);
  // Counts the ending zero, so "R" stores 2.
  PutU32At(out, at, std::uint32_t(s.size() + 1));
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
}

void PutInt64(Bytes& out, std::string_view key, std::int64_t v) {
  PutKey(out, 0x12, key);
  PutU64(out, std::uint64_t(v));
}

void PutDouble(Bytes& out, std::string_view key, double d) {
  PutKey(out, 0x01, key);
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  PutU64(out, bits);
}

void PutObjectId(Bytes& out, std::string_view key, const ObjectId& id) {
  PutKey(out, 0x07, key);
  out.insert(out.end(), id.bytes.begin(), id.bytes.end());
}

void PutNull(Bytes& out, std::string_view key) { PutKey(out, 0x0A, key); }

std::size_t BeginSubDoc(Bytes& out, std::string_view key) {
  PutKey(out, 0x03, key);
  return BeginDoc(out);
}

}  // namespace toolkit::bsonw
