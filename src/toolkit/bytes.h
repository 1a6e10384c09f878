// Byte forms of values (JSON text and the binary value encoding), record
// identifiers and the process-wide secure random source.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/value.h"

namespace toolkit {

class MemoryLease;

// ---- identifiers ----
struct IdResult {
  std::string idfield;
  Value id;
};
// Finds the identifier of a map or record under "_id", "ID", "Id" or "id".
IdResult IdInfo(const Value& i);
Value Id(const Value& i);
std::string IdField(const Value& i);

// ---- random texts (OS secure source) ----
extern const std::string DefaultRandomAlphabet;
// Uniform integer in [0, limit); limit must be positive.
std::int64_t RandInt(std::int64_t limit);
std::string GenerateRandomString(std::string_view baseChars, std::int64_t n);
std::string RandomString(std::int64_t length);

// ---- JSON ----
// Compact JSON with sorted map keys, records in declaration order, shortest
// numbers (exponent form below 1e-6 and from 1e21), <, > and & escaped, RFC 3339
// times, base64 bytes, null for nil and never-made lists and maps.
// Not-a-number and infinite numbers cannot be written: Jsonify gives "{}".
std::vector<std::uint8_t> Jsonify(const Value& o);
std::string JsonString(const Value& o);
// As Jsonify but reports why the value cannot be written.
Error JsonEncode(const Value& o, std::string& out);
// The same, the text charged to `charge` as it grows; when the process has no
// room for it, the plain refusal (kOverCeilingText) and nothing written.
Error JsonEncode(const Value& o, std::string& out, MemoryLease& charge);
// Reads one JSON value: numbers become doubles, objects M, arrays List.
// Stops after the first value; trailing non-blank bytes are an error.
Error Unjson(std::string_view b, Value& result);

// Bounds what reading one JSON text may build. Every element counts a fixed
// cost (what a value, a list slot or a map entry takes) besides its text;
// the sum, in bytes, may not pass maxBytes (0: no bound), and is offered to
// charge as it grows (in steps of kJsonChargeStep; a false answer stops the
// reading). After a stop for either reason exceeded is set, the result is
// left as it was and nothing read is kept.
struct JsonBudget {
  std::uint64_t maxBytes = 0;
  std::function<bool(std::uint64_t)> charge;
  bool exceeded = false;
  std::uint64_t used = 0;  // estimated bytes of what was built
};
inline constexpr std::uint64_t kJsonElementCost = 128;
inline constexpr std::uint64_t kJsonEntryCost = 64;
inline constexpr std::uint64_t kJsonChargeStep = 64 * 1024;
Error Unjson(std::string_view b, Value& result, JsonBudget& budget);

// The JSON reader's full-precision reading of a number whose digits are all
// zero ("0e-70", "-0.00E5") reads past its digit buffer and gives some other
// number, which one depending on the build. Given the text (size bytes) and
// the reader's offset at a number (just past it, or at its start), true with
// its sign when the number is such a zero; false for every other number.
bool JsonZeroNumberAt(const char* text, std::size_t size, std::size_t at, bool& negative);

// ---- the binary value encoding ("gob", stored as BSON) ----
Error EncodeByte(const Value& obj, std::vector<std::uint8_t>& out);
Error DecodeByte(const std::vector<std::uint8_t>& bytesData, Value& result);
// Registers a type name with the binary encoding; repeated names are skipped.
void RegisterGobObject(const Value& o);
std::vector<std::string> RegisteredGobNames();

// ---- byte forms by encoder name ("json" (also empty) or "gob") ----
Error ToBytesWithError(const Value& data, std::string_view encoderId,
                       std::vector<std::uint8_t>& out);
std::vector<std::uint8_t> ToBytes(const Value& data, std::string_view encoderId);
// Decodes into an untyped value: "json" (or empty) as JSON, any other name by
// the binary decoding.
Error FromBytes(const std::vector<std::uint8_t>& b, std::string_view decoderId, Value& out);

// ---- BSON documents (also used by the document database) ----
// A map as a BSON document in insertion order; records by their storage keys.
Error ToBson(const M& doc, std::vector<std::uint8_t>& out);
Error FromBson(const std::uint8_t* data, std::size_t len, M& out);

// Any value to an M through a JSON round trip (numbers become doubles, ids
// and times text, records maps under their JSON keys). nil gives an unmade M.
// Errors: "Unable to cast to M : " / "Unable to uncast to M from bytes: " + cause.
Outcome<M> ToM(const Value& v);

// The operating system's folder separator.
extern const std::string PathSeparator;

// "Path requested is not available", returned by M::PathGet (compare with Is).
const Error& ErrorPathNotFound();

}  // namespace toolkit
