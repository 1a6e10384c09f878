/*
 * Turns doubles into text in three styles. The shortest and JSON forms split a nonzero value into
 * its digits and decimal exponent, then lay those out plainly or with an exponent, each by its own
 * limits. Digits come from the absolute value, so the sign is put back last.
 */
#include "toolkit/numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace toolkit {

namespace {

// Shortest digits and decimal exponent of f (f finite, not zero):
// f = 0.d1d2d3... x 10^dp, returned as digits "d1d2d3..." and exp = dp - 1.
void ShortestDigits(double f, std::string& digits, int& exp) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back to the same double: 12.5
  // becomes 1.25e+01, so digits is 125 and exp is 1.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string s(buf, r.ptr);
  auto e = s.find('e');
  std::string mant = s.substr(0, e);
  exp = std::atoi(s.c_str() + e + 1);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string Exponent(int exp, int minDigits) {
  std::string out = exp < 0 ? "e-" : "e+";
  std::string d = std::to_string(std::abs(exp));
  while (int(d.size()) < minDigits) d.insert(d.begin(), '0');
  return out + d;
}

std::string Plain(const std::string& digits, int exp) {
  std::string out;
  int n = int(digits.size());
  // 0.00015 has digits 15 and exp -4, so three zeros go between the point and the digits.
  if (exp < 0) {
    out = "0.";
    out.append(std::size_t(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out = digits;
    out.append(std::size_t(exp + 1 - n), '0');
  } else {
    out = digits.substr(0, std::size_t(exp + 1)) + "." + digits.substr(std::size_t(exp + 1));
  }
  return out;
}

std::string Scientific(const std::string& digits, int exp, int minExpDigits) {
  std::string out = digits.substr(0, 1);
  if (digits.size() > 1) out += "." + digits.substr(1);
  return out + Exponent(exp, minExpDigits);
}

}  // namespace

std::string FormatFloatFixed(double f, int prec) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[512];
  // The largest double has 309 digits before the point, so every value fits for prec up to 200.
  std::snprintf(buf, sizeof buf, "%.*f", prec, f);
  return buf;
}

std::string FormatFloatShortest(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  // -0.0 compares equal to 0, so only signbit tells them apart.
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  std::string digits;
  int exp = 0;
  ShortestDigits(f, digits, exp);
  std::string body = (exp < -4 || exp >= 6) ? Scientific(digits, exp, 2) : Plain(digits, exp);
  return f < 0 ? "-" + body : body;
}

std::string FormatFloatJSON(double f) {
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  std::string digits;
  int exp = 0;
  ShortestDigits(f, digits, exp);
  double a = std::fabs(f);
  std::string body = (a < 1e-6 || a >= 1e21) ? Scientific(digits, exp, 1) : Plain(digits, exp);
  return f < 0 ? "-" + body : body;
}

}  // namespace toolkit
