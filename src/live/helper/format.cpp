/*
 * Scales, rounds and re-formats single values without keeping any state; a date that cannot be
 * read is the one case that reports an error.
 */
#include "live/helper/format.h"

#include <cmath>
#include <string>

#include "edition/helper/calc.h"
#include "toolkit/convert.h"
#include "toolkit/value.h"

namespace live {

using edition::Pow10;

double RoundUp(double x, int n) {
  const double p = Pow10(n);
  // The ceiling moves negative values towards zero: -0.12 at one decimal gives -0.1.
  return std::ceil(x * p) / p;
}

double PercentageValue(double a, double b) {
  // Tested before dividing, so 5 of 0 and 0 of 0 both give 0 instead of infinity or not-a-number.
  if (b == 0) return 0;
  return a / b * 100;
}

double ByteFormat(double x, int n) {
  if (n < 1) n = 1;
  // Decimal thresholds, binary divisors.
  static const struct {
    int exp10;
    int exp2;
  } kSteps[] = {{24, 80}, {21, 70}, {18, 60}, {15, 50}, {12, 40}, {9, 30}, {6, 20}, {3, 10}};
  // Largest threshold first, so the first hit is the right one. 1000 at two decimals is 1000 /
  // 1024 = 0.9766, rounded up to 0.98. Negative values reach no threshold and come back unchanged.
  for (const auto& s : kSteps) {
    if (x >= Pow10(s.exp10)) return RoundUp(x / std::ldexp(1.0, s.exp2), n);
  }
  return x;
}

toolkit::Outcome<std::string> FormatDateString(std::string_view value,
                                               std::string_view readLayout,
                                               std::string_view writeLayout) {
  const std::string& deflt = toolkit::DefaultDateFormat;
  const std::string readFmt =
      toolkit::datefmt::TranslateLetters(readLayout.empty() ? deflt : readLayout, false);
  const std::string writeFmt =
      toolkit::datefmt::TranslateLetters(writeLayout.empty() ? deflt : writeLayout, false);
  const toolkit::Time t = toolkit::datefmt::Parse(value, readFmt);
  // The reader gives the zero time for a text it cannot read; the zero date
  // itself is the one text that legitimately reads as it.
  if (t.IsZero() && toolkit::datefmt::Format(t, readFmt) != value) {
    // Quotes the format as the caller gave it, not the translated one.
    return {std::string(), toolkit::Error::New("cannot read \"" + std::string(value) +
                                               "\" with the date format \"" +
                                               std::string(readLayout) + "\"")};
  }
  return {toolkit::datefmt::Format(t, writeFmt), {}};
}

}  // namespace live
