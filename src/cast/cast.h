// The cast package: a separate copy of the toolkit conversions with small
// differences (no reference following, "%v" text form of numbers, "D" as a
// day token) and the one token date writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "toolkit/value.h"

namespace cast {

using toolkit::Time;
using toolkit::Value;

extern const std::string DefaultDateFormat;  // "dd-MMM-yyyy"

std::string ToString(const Value& o);
std::int64_t ToInt(const Value& o, std::string_view rounding = "");
double ToF64(const Value& o, int decimalPoint, std::string_view rounding);
double RoundingAuto64(double f, int decimalPoint);
double RoundingDown64(double f, int decimalPoint);
double RoundingUp64(double f, int decimalPoint);
std::string Date2String(const Time& t, std::string_view dateFormat);
Time String2Date(std::string_view dateString, std::string_view dateFormat);

}  // namespace cast
