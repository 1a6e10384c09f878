// Search filters: the text form of RFC 4515 compiled into the Filter element
// of RFC 4511, and the escaping of values taken from input.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "asn1ber/ber.h"
#include "ldap/error.h"

namespace ldap {

// Filter codes (context tags of the Filter choice).
enum FilterCode : std::uint64_t {
  FilterAnd = 0,
  FilterOr = 1,
  FilterNot = 2,
  FilterEqualityMatch = 3,
  FilterSubstrings = 4,
  FilterGreaterOrEqual = 5,
  FilterLessOrEqual = 6,
  FilterPresent = 7,
  FilterApproxMatch = 8,
  FilterExtensibleMatch = 9,
};

// Substring part codes.
enum FilterSubstringsCode : std::uint64_t {
  FilterSubstringsInitial = 0,
  FilterSubstringsAny = 1,
  FilterSubstringsFinal = 2,
};

// Operator text to filter code: "&", "|", "!", "=", ">=", "<=", "~=".
// Returns false for any other text.
bool FilterComponent(std::string_view op, FilterCode& code);
// Filter code to name ("And", "Or", ..., "Extensible Match"); empty when unknown.
std::string_view FilterMap(std::uint64_t code);
// Substring part code to name ("Substrings Initial", ...); empty when unknown.
std::string_view FilterSubstringsMap(std::uint64_t code);

// When on, the compiler prints its steps to standard output.
inline std::atomic<bool> FilterDebug{false};

// Compiles a filter's text form. Failures are Errors with code 202 (205 for
// an assertion operator outside the table).
Outcome<asn1ber::Packet> CompileFilter(std::string_view filter);
// One comparison element (equality, greater-or-equal, less-or-equal or
// approximate match by the operator text) with the value unescaped.
Outcome<asn1ber::Packet> AttributeValueAssertion(std::string_view attribute,
                                                 std::string_view op, std::string_view value);
// Resolves the escapes of a filter value: a backslash and two hexadecimal
// digits become that byte; a backslash before "(", ")", "\" or "*" becomes
// that character; any other backslash stays as it is.
std::string UnescapeFilterValue(std::string_view value);
// Escapes a value for use inside a filter (RFC 4515): "*", "(", ")", "\" and
// NUL become \2a, \28, \29, \5c and \00, so that text taken from input is
// matched as itself and cannot change the filter's structure.
std::string EscapeFilter(std::string_view value);

}  // namespace ldap
