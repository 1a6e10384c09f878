// Numeric and date helpers that only the live edition's controllers use:
// rounding up, percentages, byte counts for display and date re-formatting.
#pragma once

#include <string>
#include <string_view>

#include "toolkit/error.h"

namespace live {

// The smallest integer not below x * 10^n, divided by 10^n (0.12 at 1 -> 0.2).
double RoundUp(double x, int n);
// a / b * 100; 0 when b is 0.
double PercentageValue(double a, double b);
// A byte count shrunk for display: from the largest decimal threshold x
// reaches (10^24, 10^21, ... 10^3) x is divided by the matching power of two
// (2^80, 2^70, ... 2^10) and rounded up to n decimals (n below 1 counts as
// 1); below 1000 x comes back unchanged. No unit is given.
double ByteFormat(double x, int n);

// Reads value with the date format readLayout and writes it with
// writeLayout (the token formats of toolkit::String2Date: "dd", "MMM",
// "yyyy", "HH", ...; an empty format is "dd-MMM-yyyy"). A value that does
// not read gives the empty text and an error naming value and format.
toolkit::Outcome<std::string> FormatDateString(std::string_view value,
                                               std::string_view readLayout,
                                               std::string_view writeLayout);

}  // namespace live
