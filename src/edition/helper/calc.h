// Rounding, calendar and list helpers of the controller base. The 2016
// edition's controller base offers the same operations with the same
// results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace edition {

// The largest integer not above x + 0.5: halves go up (2.5 -> 3, -2.5 -> -2).
double Round(double x);
// The part-count rounding of the split exports: d = val * 10^places; when
// the fraction of d (carrying its sign) is at least roundOn, the smallest
// whole number not below d, else the largest not above it; divided by
// 10^places (2.5@0 -> 3, -2.5@0 -> -3, 1.005@2 -> 1, 1234.5@-1 -> 1230).
// Infinity stays, not-a-number gives not-a-number.
double Round(double val, double roundOn, int places);
// Round(x * 10^n) / 10^n, on the floating product (1.005 at 2 -> 1).
double RoundPlus(double x, int n);
// s = x * 10^n; s plus 0.5 carrying the sign of s (-0.5 for -0 too), cut
// toward zero to a 64-bit integer, divided by 10^n: halves go away from
// zero. A scaled value beyond the 64-bit range saturates at its end.
double ToFixed(double x, int n);
// x plus 0.5 carrying the sign of x, cut toward zero (-2.5 -> -3); saturates
// beyond the 64-bit range, not-a-number gives 0.
std::int64_t Rounded(double x);

// The first Monday of the month as the integer yyyymmdd (UTC calendar). The
// year and month are written as given; a month outside 1..12 counts from
// January of the year for the weekday.
std::int64_t FirstMonday(int year, int month);
// The first day of the month "yyyy-mm" that is neither Saturday nor Sunday,
// as yyyymmdd. A text of another form prints the reason on standard output
// and gives 10101 (the first of January of the year 1, a Monday).
std::int64_t FirstWorkDay(std::string_view yearMonth);

// Keeps the first occurrence of each text, in order, and shortens the list.
void DistinctArrayString(std::vector<std::string>& list);

// 10^n as a floating number (10^-n as 1 / 10^n).
double Pow10(int n);

}  // namespace edition
