// Internal helpers shared by the JSON, BSON and record codecs of the toolkit
// and by its text formatting. Not part of the public interface: include only
// from toolkit .cpp files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/value.h"

namespace toolkit::detail {

// Standard base64 with padding.
std::string Base64Encode(const std::uint8_t* data, std::size_t len);
// Strict standard base64 (padding required; CR and LF are ignored). On failure
// returns false and sets bad_offset to the offending input byte.
bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out, std::size_t& bad_offset);

// Appends s as a JSON string literal: quotes, backslash escapes, control
// characters, <, > and & as \u003c \u003e \u0026, U+2028/U+2029 escaped and
// invalid UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);
// s with every invalid UTF-8 byte replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);
// Appends the code point cp in UTF-8.
void AppendUtf8(std::string& out, std::uint32_t cp);
// Length of the valid UTF-8 sequence starting at s[i] (i < s.size()), its
// code point in cp; 0 when the bytes there are no valid UTF-8.
std::size_t Utf8SeqLen(std::string_view s, std::size_t i, std::uint32_t& cp);

// The entries of m in byte order of their keys (none for a never-made map).
std::vector<const M::Entry*> SortedEntries(const M& m);

// Whether v is written as JSON null: nil, a never-made list, map or byte
// string, or a record handle with nothing behind it.
bool IsJsonNull(const Value& v);
// The JSON kind a value is written as: "null", "bool", "number", "string",
// "array" or "object" (used in decoding errors).
std::string_view JsonKind(const Value& v);

// Emptiness for "omitempty" in JSON: false, 0, "", nil, empty list, map or
// bytes, and the zero object id (the unset id). Times and records are never empty.
bool IsEmptyForJson(const Value& v);
// Emptiness for "omitempty" in stored documents: as for JSON, and also the
// zero time, an empty regex and a record whose every field is empty.
bool IsEmptyForBson(const Value& v);

// ToBson through the general writer alone (ToBson writes maps of plain
// scalars itself, the same bytes): for tests comparing the two.
Error ToBsonGeneral(const M& doc, std::vector<std::uint8_t>& out);

// ToBson, except that records are written under their JSON keys by the JSON
// field rules (the binary value encoding, decoded by JSON keys).
Error ToBsonJsonKeys(const M& doc, std::vector<std::uint8_t>& out);

}  // namespace toolkit::detail
