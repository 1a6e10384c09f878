// Conversions of untyped values to text, numbers and times; rounding; the
// token date language; emptiness; the one comparison of untyped values.
// None of them fails: an unconvertible value gives "", 0, 0.0 or the zero time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/value.h"

namespace toolkit {

// Rounding modes, compared exactly (letter case included); any other text
// means no rounding.
inline constexpr std::string_view RoundUp = "RoundUp";
inline constexpr std::string_view RoundAuto = "RoundAuto";
inline constexpr std::string_view RoundDown = "RoundDown";

// The default date format, used whenever a format is empty.
extern const std::string DefaultDateFormat;  // "dd-MMM-yyyy"

std::string ToString(const Value& o);
std::int64_t ToInt(const Value& o, std::string_view rounding = "");
double ToFloat64(const Value& o, int decimalPoint, std::string_view rounding);
float ToFloat32(const Value& o, int decimalPoint, std::string_view rounding);

double RoundingAuto64(double f, int decimalPoint);
double RoundingDown64(double f, int decimalPoint);
double RoundingUp64(double f, int decimalPoint);

// Cuts the fraction toward zero. Not-a-number gives 0 and values beyond the
// 64-bit range saturate at its ends.
std::int64_t TruncToInt(double f);

// Parses a decimal floating number (sign, digits, fraction, exponent, and the
// words for infinity and not-a-number in any case). ok is false when the text
// is not a number or out of range.
double StringToFloat(std::string_view s, bool& ok);

Time String2Date(std::string_view dateString, std::string_view dateFormat);

bool IsNilOrEmpty(const Value& x);
bool IsNumber(const Value& o);

// Compare under "$eq", "$ne", "$lt", "$lte", "$gt" or "$gte"; any other
// operator gives false. Decides by the kind of the left value.
bool Compare(const Value& left, const Value& right, std::string_view op);

// List membership through Compare(item, find, "$eq").
bool HasMember(const Value& g, const Value& find);
// (found, index): (false, length) when absent, (false, 0) when g is no list.
std::pair<bool, std::int64_t> MemberIndex(const Value& g, const Value& find);

// Shared by String2Date here, the cast package's date reader and writer and
// the log file names: translates a token format and reads or writes a time
// with it.
namespace datefmt {
// The token format for a date format written with the callers' letters: "y"
// is the year letter as well as "Y", and with mapD "D" is the day letter as
// well as "d".
std::string TranslateLetters(std::string_view format, bool mapD);
// Reads text with a token format (after the caller's letter substitutions).
Time Parse(std::string_view text, std::string_view tokenFormat);
// Writes t in its own zone with a token format.
std::string Format(const Time& t, std::string_view tokenFormat);
}  // namespace datefmt

}  // namespace toolkit
