// JSON documents written straight into BSON for the bulk loads, without
// maps: the bytes toolkit::ToBson writes of the map toolkit::Unjson reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace docstore::embedded {

// Bytes of the "_id" element JsonToBson leaves in front when the document
// has no "_id" of its own (type code, "_id" and its NUL, 12 bytes of id).
inline constexpr std::size_t kIdFrontBytes = 1 + 4 + 12;

// Writes the JSON object in text as BSON into out: every number a double,
// keys in their order. When the document holds no "_id" at its top level,
// out starts with an ObjectId "_id" element of zero bytes (at offset 4, for
// the caller to fill) and hasId is false. Returns false, out undefined,
// for anything the quick path leaves to the reading into a map (and its
// failures): a text that is not one JSON object, texts or keys that are
// not valid UTF-8, keys holding NUL, an object with a key twice, nesting
// deeper than 64.
bool JsonToBson(const std::string& text, std::vector<std::uint8_t>& out, bool& hasId);

// JsonToBson's first pass, a scanner that writes the elements as it reads
// the text: the same answer where it returns true; false (out undefined)
// leaves the text to the JSON reader. It leaves what JsonToBson refuses,
// and also numbers of more than 19 significant digits or beyond the normal
// doubles, lone surrogates, and keys of one object whose hashes meet.
bool ScanJsonToBson(const std::string& text, std::vector<std::uint8_t>& out, bool& hasId);

// doc's bytes (a BSON document without "_id") with an ObjectId "_id" of
// zero bytes in front, as JsonToBson leaves it.
void ZeroIdInFront(const std::vector<std::uint8_t>& doc, std::vector<std::uint8_t>& out);

}  // namespace docstore::embedded
