#include "cast/cast.h"

#include <cmath>

#include "toolkit/convert.h"
#include "toolkit/numfmt.h"

namespace cast {

using toolkit::Kind;

const std::string DefaultDateFormat = "dd-MMM-yyyy";

namespace {

// "D" is a day token here as well as "d"; "y" and "Y" are the same.
std::string TokenFormat(std::string_view dateFormat) {
  return toolkit::datefmt::TranslateLetters(
      dateFormat.empty() ? std::string_view(DefaultDateFormat) : dateFormat, true);
}

}  // namespace

// Numbers in their "%v" form; an object id by its 24 hexadecimal digits (its
// plain text); every other kind gives empty text.
std::string ToString(const Value& o) {
  switch (o.kind()) {
    case Kind::Int32: return std::to_string(*o.AsInt32());
    case Kind::Int64: return std::to_string(*o.AsInt64());
    case Kind::Double: return toolkit::FormatFloatShortest(*o.AsDouble());
    case Kind::String: return *o.AsString();
    case Kind::ObjectId: return o.AsObjectId()->Hex();
    default: return "";
  }
}

// As the toolkit's, except that without a rounding mode a not-a-number or
// infinite value comes back unchanged.
double ToF64(const Value& o, int decimalPoint, std::string_view rounding) {
  if (rounding == toolkit::RoundUp || rounding == toolkit::RoundAuto ||
      rounding == toolkit::RoundDown) {
    return toolkit::ToFloat64(o, decimalPoint, rounding);
  }
  switch (o.kind()) {
    case Kind::Int32: return double(*o.AsInt32());
    case Kind::Int64: return double(*o.AsInt64());
    case Kind::Double: return *o.AsDouble();
    case Kind::String: {
      bool ok = false;
      double f = toolkit::StringToFloat(*o.AsString(), ok);
      return ok ? f : 0;
    }
    default: return 0;
  }
}

// As the toolkit's, except that unsigned integers give 0 and floating numbers
// go through ToF64.
std::int64_t ToInt(const Value& o, std::string_view rounding) {
  switch (o.kind()) {
    case Kind::UInt64: return 0;
    case Kind::Double: return toolkit::TruncToInt(ToF64(o, 0, rounding));
    case Kind::String: {
      const std::string& s = *o.AsString();
      if (s.find('.') == std::string::npos) return toolkit::ToInt(o, rounding);
      // Not a number counts as 0; out of range as infinite.
      bool ok = false;
      double f = toolkit::StringToFloat(s, ok);
      if (!ok && !std::isinf(f)) f = 0;
      return toolkit::TruncToInt(ToF64(Value(f), 0, rounding));
    }
    default: return toolkit::ToInt(o, rounding);
  }
}

double RoundingAuto64(double f, int decimalPoint) { return toolkit::RoundingAuto64(f, decimalPoint); }
double RoundingDown64(double f, int decimalPoint) { return toolkit::RoundingDown64(f, decimalPoint); }
double RoundingUp64(double f, int decimalPoint) { return toolkit::RoundingUp64(f, decimalPoint); }

std::string Date2String(const Time& t, std::string_view dateFormat) {
  return toolkit::datefmt::Format(t, TokenFormat(dateFormat));
}

Time String2Date(std::string_view dateString, std::string_view dateFormat) {
  return toolkit::datefmt::Parse(dateString, TokenFormat(dateFormat));
}

}  // namespace cast
