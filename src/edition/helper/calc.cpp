#include "edition/helper/calc.h"

#include "edition/helper/sort.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "toolkit/convert.h"
#include "toolkit/value.h"

namespace edition {

double Pow10(int n) {
  // The correctly rounded values of the literals 1e0 .. 1e308.
  static const std::vector<double> table = [] {
    std::vector<double> t(309);
    for (int i = 0; i < 309; ++i) {
      const std::string lit = "1e" + std::to_string(i);
      t[i] = std::strtod(lit.c_str(), nullptr);
    }
    return t;
  }();
  if (n >= 0) return n < 309 ? table[n] : HUGE_VAL;
  // 10^-n as 1 / 10^n, the quotient of two exact operands for small n.
  return -n < 309 ? 1.0 / table[-n] : 0.0;
}

double Round(double x) { return std::floor(x + 0.5); }

double Round(double val, double roundOn, int places) {
  const double pow = Pow10(places);
  const double digit = val * pow;
  const double frac = digit - std::trunc(digit);
  // A NaN fraction (infinite or NaN digit) fails the test: floor keeps it.
  return (frac >= roundOn ? std::ceil(digit) : std::floor(digit)) / pow;
}

double RoundPlus(double x, int n) {
  const double p = Pow10(n);
  return Round(x * p) / p;
}

double ToFixed(double x, int n) {
  const double p = Pow10(n);
  const double s = x * p;
  return double(toolkit::TruncToInt(s + std::copysign(0.5, s))) / p;
}

std::int64_t Rounded(double x) { return toolkit::TruncToInt(x + std::copysign(0.5, x)); }

namespace {

// yyyymmdd of a civil date, the year without leading zeros.
std::int64_t DayNumber(int year, int month, int day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d%02d%02d", year, month, day);
  return std::strtoll(buf, nullptr, 10);
}

bool IsDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

}  // namespace

std::int64_t FirstMonday(int year, int month) {
  const int w = toolkit::Time::FromCivil(year, month, 1).ToCivil().weekday;  // Sunday 0
  const int day = ((8 - w) % 7) + 1;
  return DayNumber(year, month, day);
}

std::int64_t FirstWorkDay(std::string_view yearMonth) {
  // The text followed by "-01" must read as yyyy-mm-dd.
  int year = 1, month = 1;
  const bool ok = yearMonth.size() == 7 && yearMonth[4] == '-' &&
                  IsDigits(yearMonth.substr(0, 4)) && IsDigits(yearMonth.substr(5, 2));
  if (ok) {
    year = std::atoi(std::string(yearMonth.substr(0, 4)).c_str());
    month = std::atoi(std::string(yearMonth.substr(5, 2)).c_str());
  }
  if (!ok || month < 1 || month > 12) {
    std::printf("cannot read \"%s-01\" as a date yyyy-mm-dd\n", std::string(yearMonth).c_str());
    std::fflush(stdout);
    year = 1;
    month = 1;
  }
  toolkit::Time day = toolkit::Time::FromCivil(year, month, 1);
  constexpr std::int64_t kDay = 86400;
  int w = day.ToCivil().weekday;
  if (w == 0) day.sec += kDay;       // Sunday: the Monday after
  else if (w == 6) day.sec += 2 * kDay;  // Saturday: the Monday after
  const toolkit::Time::Civil c = day.ToCivil();
  return DayNumber(c.year, c.month, c.day);
}

void DistinctArrayString(std::vector<std::string>& list) { DistinctArray(list); }

}  // namespace edition
