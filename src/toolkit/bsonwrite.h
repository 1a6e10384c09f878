// Writing BSON documents element by element into a byte buffer, for callers
// that make many small documents of known fields without making maps. The
// bytes are those toolkit::ToBson writes of the map with the same entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "toolkit/value.h"

namespace toolkit::bsonw {

using Bytes = std::vector<std::uint8_t>;

// Opens a document (its length is filled in by EndDoc) and gives its start.
std::size_t BeginDoc(Bytes& out);
// Closes the document opened at at.
void EndDoc(Bytes& out, std::size_t at);

// An element's type code and key; its value follows.
void PutKey(Bytes& out, std::uint8_t type, std::string_view key);

void PutString(Bytes& out, std::string_view key, std::string_view s);
void PutInt64(Bytes& out, std::string_view key, std::int64_t v);
void PutDouble(Bytes& out, std::string_view key, double d);
void PutObjectId(Bytes& out, std::string_view key, const ObjectId& id);
void PutNull(Bytes& out, std::string_view key);
// An embedded document: its key, then BeginDoc; close it with EndDoc.
std::size_t BeginSubDoc(Bytes& out, std::string_view key);

// The key of element i of an array ("0", "1", ...), written at the end of buf.
inline std::string_view ArrayIndexKey(std::size_t i, char (&buf)[24]) {
  char* const end = buf + sizeof buf;
  char* at = end;
  do {
    *--at = char('0' + i % 10);
    i /= 10;
  } while (i);
  return std::string_view(at, std::size_t(end - at));
}

}  // namespace toolkit::bsonw
