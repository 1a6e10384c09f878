#include "toolkit/convert.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <ctime>
#include <limits>
#include <vector>

#include "toolkit/internal.h"
#include "toolkit/list.h"
#include "toolkit/numfmt.h"

namespace toolkit {

using detail::AppendInt;
using detail::EqualFoldAscii;

const std::string DefaultDateFormat = "dd-MMM-yyyy";

namespace {

// ---------------------------------------------------------------- numbers

// 10 to the power n: exact table values, 1/10^-n for negative n, 0 below
// 1e-323 and infinity above 1e308.
double Pow10(int n) {
  static const double tab[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n >= 0 && n <= 22) return tab[n];
  if (n > 308) return std::numeric_limits<double>::infinity();
  if (n < -323) return 0;
  if (n > 0) {
    double r = tab[22];
    int rest = n - 22;
    while (rest > 22) {
      r *= tab[22];
      rest -= 22;
    }
    return r * tab[rest];
  }
  return 1 / Pow10(-n);
}

enum class ParseStatus { Ok, Invalid, Range };

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal floating number: [+-] digits [. digits] [(e|E) [+-] digits] with at
// least one mantissa digit, or [+-]inf, [+-]infinity, nan in any letter case.
// Too large a magnitude is a range error (the value is then infinite); too
// small a one reads as zero.
ParseStatus ParseFloat(std::string_view s, double& out) {
  out = 0;
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFoldAscii(body, "inf") || EqualFoldAscii(body, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return ParseStatus::Ok;
  }
  if (body.size() == s.size() && EqualFoldAscii(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return ParseStatus::Ok;
  }
  // Validate the syntax and note where the first significant digit sits.
  std::size_t i = 0, n = body.size();
  std::int64_t intDigits = 0;  // digits before the point
  std::int64_t firstNonZero = -1;  // position among all mantissa digits
  std::int64_t digitCount = 0;
  while (i < n && IsDigit(body[i])) {
    if (firstNonZero < 0 && body[i] != '0') firstNonZero = digitCount;
    ++digitCount;
    ++intDigits;
    ++i;
  }
  if (i < n && body[i] == '.') {
    ++i;
    while (i < n && IsDigit(body[i])) {
      if (firstNonZero < 0 && body[i] != '0') firstNonZero = digitCount;
      ++digitCount;
      ++i;
    }
  }
  if (digitCount == 0) return ParseStatus::Invalid;
  std::int64_t exp = 0;
  if (i < n && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < n && (body[i] == '+' || body[i] == '-')) {
      eneg = body[i] == '-';
      ++i;
    }
    if (i >= n || !IsDigit(body[i])) return ParseStatus::Invalid;
    while (i < n && IsDigit(body[i])) {
      if (exp < 100000000) exp = exp * 10 + (body[i] - '0');
      ++i;
    }
    if (eneg) exp = -exp;
  }
  if (i != n) return ParseStatus::Invalid;

  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + n, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Decimal exponent of the leading significant digit decides.
    std::int64_t lead = intDigits - firstNonZero + exp;
    if (firstNonZero >= 0 && lead > 0) {
      out = neg ? -std::numeric_limits<double>::infinity()
                : std::numeric_limits<double>::infinity();
      return ParseStatus::Range;
    }
    out = neg ? -0.0 : 0.0;
    return ParseStatus::Ok;
  }
  if (r.ec != std::errc() || r.ptr != body.data() + n) return ParseStatus::Invalid;
  if (std::isinf(v)) {
    out = neg ? -v : v;
    return ParseStatus::Range;
  }
  out = neg ? -v : v;
  return ParseStatus::Ok;
}

// Decimal integer with an optional sign; false on any other text or overflow.
bool ParseInt(std::string_view s, std::int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return false;
  std::uint64_t mag = 0;
  for (char c : s) {
    if (!IsDigit(c)) return false;
    if (mag > (std::uint64_t(1) << 63) / 10) return false;
    mag = mag * 10 + std::uint64_t(c - '0');
    if (mag > (std::uint64_t(1) << 63)) return false;
  }
  if (!neg && mag > std::uint64_t(INT64_MAX)) return false;
  out = neg ? std::int64_t(0 - mag) : std::int64_t(mag);
  return true;
}

bool IsRoundingMode(std::string_view r) { return r == RoundUp || r == RoundAuto || r == RoundDown; }

double Round(double f, int decimalPoint, std::string_view rounding) {
  if (rounding == RoundUp) return RoundingUp64(f, decimalPoint);
  if (rounding == RoundAuto) return RoundingAuto64(f, decimalPoint);
  return RoundingDown64(f, decimalPoint);
}

template <class T>
bool Ordered(const T& l, const T& r, std::string_view op) {
  if (op == "$eq") return l == r;
  if (op == "$ne") return l != r;
  if (op == "$lt") return l < r;
  if (op == "$lte") return l <= r;
  if (op == "$gt") return l > r;
  if (op == "$gte") return l >= r;
  return false;
}

double NumberOf(const Value& v) {
  switch (v.kind()) {
    case Kind::Int32: return double(*v.AsInt32());
    case Kind::Int64: return double(*v.AsInt64());
    case Kind::UInt64: return double(*v.AsUInt64());
    case Kind::Double: return *v.AsDouble();
    default: return 0;
  }
}

// The time a side of a time comparison stands for: a time itself, text read
// as RFC 3339; unreadable text and every other kind (nil included) count as
// the zero time, so that a missing field sorts before every real time.
Time TimeOf(const Value& v) {
  if (const Time* t = v.AsTime()) return *t;
  if (const std::string* s = v.AsString()) {
    Time t;
    if (Time::ParseRFC3339(*s, t)) return t;
  }
  return Time::Zero();
}

}  // namespace

// ---------------------------------------------------------------- conversions

std::string ToString(const Value& o) {
  switch (o.kind()) {
    case Kind::Int32: return std::to_string(*o.AsInt32());
    case Kind::Int64: return std::to_string(*o.AsInt64());
    case Kind::Double: return FormatFloatFixed(*o.AsDouble(), 6);
    case Kind::String: return *o.AsString();
    case Kind::ObjectId: return o.AsObjectId()->String();
    default: return "";
  }
}

double ToFloat64(const Value& o, int decimalPoint, std::string_view rounding) {
  double f = 0;
  switch (o.kind()) {
    case Kind::Int32:
    case Kind::Int64:
    case Kind::Double: f = NumberOf(o); break;
    case Kind::String:
      if (ParseFloat(*o.AsString(), f) != ParseStatus::Ok) return 0;
      break;
    default: f = 0; break;
  }
  if (IsRoundingMode(rounding)) return Round(f, decimalPoint, rounding);
  if (std::isnan(f) || std::isinf(f)) return 0;
  return f;
}

float ToFloat32(const Value& o, int decimalPoint, std::string_view rounding) {
  return static_cast<float>(ToFloat64(o, decimalPoint, rounding));
}

double RoundingAuto64(double f, int decimalPoint) {
  const double p = Pow10(decimalPoint);
  const double y = f * p;
  if (y < 0) return std::ceil(y - 0.5) / p;
  return std::floor(y + 0.5) / p;
}

double RoundingDown64(double f, int decimalPoint) {
  const double p = Pow10(decimalPoint);
  return std::floor(f * p) / p;
}

double RoundingUp64(double f, int decimalPoint) {
  const double p = Pow10(decimalPoint);
  return std::ceil(f * p) / p;
}

std::int64_t TruncToInt(double f) {
  if (std::isnan(f)) return 0;
  double t = std::trunc(f);
  if (t >= 9223372036854775808.0) return INT64_MAX;
  if (t < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(t);
}

std::int64_t ToInt(const Value& o, std::string_view rounding) {
  switch (o.kind()) {
    case Kind::Int32: return *o.AsInt32();
    case Kind::Int64: return *o.AsInt64();
    case Kind::UInt64: return static_cast<std::int64_t>(*o.AsUInt64());
    case Kind::Double: return TruncToInt(ToFloat64(o, 0, rounding));
    case Kind::String: {
      const std::string& s = *o.AsString();
      if (s.find('.') != std::string::npos) {
        // Not a number counts as 0; out of range as infinite.
        double f = 0;
        if (ParseFloat(s, f) == ParseStatus::Invalid) f = 0;
        return TruncToInt(ToFloat64(Value(f), 0, rounding));
      }
      std::int64_t i = 0;
      return ParseInt(s, i) ? i : 0;
    }
    default: return 0;
  }
}

double StringToFloat(std::string_view s, bool& ok) {
  double f = 0;
  ok = ParseFloat(s, f) == ParseStatus::Ok;
  return f;
}

bool IsNilOrEmpty(const Value& x) {
  switch (x.kind()) {
    case Kind::Nil: return true;
    case Kind::String: return x.AsString()->empty();
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64:
    case Kind::Double: return NumberOf(x) == 0;
    case Kind::Map: return x.AsMap()->IsNil();
    // Booleans, lists and byte strings (also empty or never made), records,
    // times, object ids and regexes are never empty.
    default: return false;
  }
}

bool IsNumber(const Value& o) { return o.IsNumber(); }

Time String2Date(std::string_view dateString, std::string_view dateFormat) {
  const std::string fmt = datefmt::TranslateLetters(
      dateFormat.empty() ? std::string_view(DefaultDateFormat) : dateFormat, false);
  return datefmt::Parse(dateString, fmt);
}

// Decides by the kind of the left value first (see the header):
//  1. a number on the left compares as floating numbers; a right side that is
//     no number is read with ToFloat64 at 2 decimals, RoundAuto (nil, text
//     that is not a number and other kinds count as 0);
//  2. a time on either side compares instants (and zones for equality); text
//     is read as RFC 3339, anything else (nil included) is the zero time;
//  3. a boolean on the left: "$eq"/"$ne" compare booleans, a right side that
//     is no boolean is never equal; the other operators are false;
//  4. otherwise both sides as text (ToString), byte by byte; nil is "".
bool Compare(const Value& left, const Value& right, std::string_view op) {
  if (left.IsNumber()) {
    const double l = NumberOf(left);
    const double r = right.IsNumber() ? NumberOf(right) : ToFloat64(right, 2, RoundAuto);
    return Ordered(l, r, op);
  }
  if (left.kind() == Kind::Time || right.kind() == Kind::Time) {
    const Time l = TimeOf(left);
    const Time r = TimeOf(right);
    const bool eq = l == r;
    if (op == "$eq") return eq;
    if (op == "$ne") return !eq;
    if (op == "$lt") return l.Before(r);
    if (op == "$gt") return r.Before(l);
    if (op == "$lte") return eq || l.Before(r);
    if (op == "$gte") return eq || r.Before(l);
    return false;
  }
  if (const bool* lb = left.AsBool()) {
    const bool* rb = right.AsBool();
    const bool eq = rb && *lb == *rb;
    if (op == "$eq") return eq;
    if (op == "$ne") return !eq;
    return false;
  }
  return Ordered(ToString(left), ToString(right), op);
}

bool HasMember(const Value& g, const Value& find) { return MemberIndex(g, find).first; }

std::pair<bool, std::int64_t> MemberIndex(const Value& g, const Value& find) {
  const List* l = g.AsList();
  if (!l) return {false, 0};
  const std::size_t n = l->size();
  for (std::size_t i = 0; i < n; ++i) {
    if (Compare(Value2Interface(l->at(i)), find, "$eq")) return {true, std::int64_t(i)};
  }
  return {false, std::int64_t(n)};
}

// ---------------------------------------------------------------- dates

namespace datefmt {

namespace {

enum class Tok {
  Day2,        // dd
  Day,         // d
  MonthLong,   // MMMM
  MonthShort,  // MMM
  Month2,      // MM
  Month,       // M
  Year4,       // YYYY
  Year2,       // YY
  Hour12_2,    // hh
  Hour12,      // h
  Hour2,       // HH
  Minute2,     // mm
  Minute,      // m
  Second2,     // ss
  Second,      // s
  AmPm,        // A
  Zone,        // T
  Hour,        // a lone H
};

struct TokenName {
  std::string_view text;
  Tok tok;
};

// Replaced in this order; a longer token is always taken before the shorter
// one it contains.
constexpr TokenName kTokens[] = {
    {"dd", Tok::Day2},      {"d", Tok::Day},         {"MMMM", Tok::MonthLong},
    {"MMM", Tok::MonthShort}, {"MM", Tok::Month2},   {"M", Tok::Month},
    {"YYYY", Tok::Year4},   {"YY", Tok::Year2},      {"hh", Tok::Hour12_2},
    {"h", Tok::Hour12},     {"HH", Tok::Hour2},      {"mm", Tok::Minute2},
    {"m", Tok::Minute},     {"ss", Tok::Second2},    {"s", Tok::Second},
    {"A", Tok::AmPm},       {"T", Tok::Zone},        {"H", Tok::Hour},
};

struct Elem {
  bool isToken = false;
  Tok tok = Tok::Day;
  std::string lit;
};

// Splits the format into tokens and literal text. Each token is looked for
// only in text that no earlier token produced.
std::vector<Elem> Translate(std::string_view format) {
  std::vector<Elem> elems;
  if (!format.empty()) elems.push_back(Elem{false, Tok::Day, std::string(format)});
  for (const TokenName& t : kTokens) {
    std::vector<Elem> next;
    for (Elem& e : elems) {
      if (e.isToken) {
        next.push_back(std::move(e));
        continue;
      }
      std::string_view rest = e.lit;
      std::size_t pos;
      while ((pos = rest.find(t.text)) != std::string_view::npos) {
        if (pos > 0) next.push_back(Elem{false, Tok::Day, std::string(rest.substr(0, pos))});
        next.push_back(Elem{true, t.tok, {}});
        rest.remove_prefix(pos + t.text.size());
      }
      if (!rest.empty()) next.push_back(Elem{false, Tok::Day, std::string(rest)});
    }
    elems = std::move(next);
  }
  return elems;
}

constexpr std::string_view kLongMonths[] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};

std::string_view ShortMonth(int m) { return kLongMonths[m - 1].substr(0, 3); }

// One or two digits (exactly two when fixed).
bool GetNum(std::string_view& v, bool fixed, int& out) {
  if (v.empty() || !IsDigit(v[0])) return false;
  if (v.size() < 2 || !IsDigit(v[1])) {
    if (fixed) return false;
    out = v[0] - '0';
    v.remove_prefix(1);
    return true;
  }
  out = (v[0] - '0') * 10 + (v[1] - '0');
  v.remove_prefix(2);
  return true;
}

// A month name (or its first three letters) at the start of v, any letter case.
bool GetMonthName(std::string_view& v, bool full, int& month) {
  for (int i = 0; i < 12; ++i) {
    std::string_view name = full ? kLongMonths[i] : ShortMonth(i + 1);
    if (v.size() >= name.size() && EqualFoldAscii(v.substr(0, name.size()), name)) {
      month = i + 1;
      v.remove_prefix(name.size());
      return true;
    }
  }
  return false;
}

// Length of a zone abbreviation at the start of v: three capitals, four ending
// in "T" (or "WITA"), five ending in "T", and "ChST"/"MeST"; 0 when none.
std::size_t ZoneLength(std::string_view v) {
  if (v.size() < 3) return 0;
  if (v.size() >= 4 && (v.substr(0, 4) == "ChST" || v.substr(0, 4) == "MeST")) return 4;
  std::size_t upper = 0;
  while (upper < 6 && upper < v.size() && v[upper] >= 'A' && v[upper] <= 'Z') ++upper;
  switch (upper) {
    case 3: return 3;
    case 4: return (v[3] == 'T' || v.substr(0, 4) == "WITA") ? 4 : 0;
    case 5: return v[4] == 'T' ? 5 : 0;
    default: return 0;
  }
}

// Literal text: each character must match itself; a blank matches a run of
// blanks (the text must then start with a blank unless it has ended).
bool SkipLiteral(std::string_view& v, std::string_view lit) {
  while (!lit.empty()) {
    if (lit[0] == ' ') {
      if (!v.empty() && v[0] != ' ') return false;
      while (!lit.empty() && lit[0] == ' ') lit.remove_prefix(1);
      while (!v.empty() && v[0] == ' ') v.remove_prefix(1);
      continue;
    }
    if (v.empty() || v[0] != lit[0]) return false;
    lit.remove_prefix(1);
    v.remove_prefix(1);
  }
  return true;
}

// The local zone's offset when its abbreviation is name around the civil time
// read (taken as seconds since 1970 as if it were UTC).
bool LocalOffsetByName(std::string_view name, std::int64_t civilSec, std::int32_t& offset) {
  const std::int64_t probes[] = {civilSec, civilSec - 182 * 86400LL, civilSec + 182 * 86400LL};
  for (std::int64_t p : probes) {
    std::time_t tt = static_cast<std::time_t>(p);
    std::tm tm{};
    if (!localtime_r(&tt, &tm) || !tm.tm_zone) continue;
    if (name == tm.tm_zone) {
      // The offset in force at the probe; when the probe lies in the other
      // half of the year, its zone of that name has this very offset.
      offset = static_cast<std::int32_t>(tm.tm_gmtoff);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string TranslateLetters(std::string_view format, bool mapD) {
  std::string out(format);
  for (char& c : out) {
    if (mapD && c == 'D') c = 'd';
    if (c == 'y') c = 'Y';
  }
  return out;
}

// Elements the format does not mention are zero, or one where zero is
// impossible (month and day); the year is then 0.
Time Parse(std::string_view text, std::string_view tokenFormat) {
  const std::vector<Elem> elems = Translate(tokenFormat);
  std::string_view v = text;
  int year = 0, month = -1, day = -1, hour = 0, minute = 0, second = 0, nsec = 0;
  bool pm = false, am = false;
  enum class ZoneRead { None, UTC, Named } zoneRead = ZoneRead::None;
  std::string zoneName;

  for (const Elem& e : elems) {
    if (!e.isToken) {
      if (!SkipLiteral(v, e.lit)) return Time::Zero();
      continue;
    }
    bool ok = true;
    switch (e.tok) {
      case Tok::Day2:
      case Tok::Day:
        ok = GetNum(v, e.tok == Tok::Day2, day) && day <= 31;
        break;
      case Tok::MonthLong:
      case Tok::MonthShort:
        ok = GetMonthName(v, e.tok == Tok::MonthLong, month);
        break;
      case Tok::Month2:
      case Tok::Month:
        ok = GetNum(v, e.tok == Tok::Month2, month) && month >= 1 && month <= 12;
        break;
      case Tok::Year4:
        ok = v.size() >= 4 && detail::ParseDigits(v.substr(0, 4), 0, 9999, year);
        if (ok) v.remove_prefix(4);
        break;
      case Tok::Year2:
        ok = v.size() >= 2 && detail::ParseDigits(v.substr(0, 2), 0, 99, year);
        if (ok) {
          year += year >= 69 ? 1900 : 2000;
          v.remove_prefix(2);
        }
        break;
      case Tok::Hour12_2:
      case Tok::Hour12:
        ok = GetNum(v, e.tok == Tok::Hour12_2, hour) && hour <= 12;
        break;
      case Tok::Hour2:
      case Tok::Hour:
        ok = GetNum(v, false, hour) && hour < 24;
        break;
      case Tok::Minute2:
      case Tok::Minute:
        ok = GetNum(v, e.tok == Tok::Minute2, minute) && minute < 60;
        break;
      case Tok::Second2:
      case Tok::Second:
        ok = GetNum(v, e.tok == Tok::Second2, second) && second < 60;
        // A fraction written after the seconds is read although the format
        // has no place for it.
        if (ok && v.size() >= 2 && (v[0] == '.' || v[0] == ',') && IsDigit(v[1])) {
          std::size_t n = 1;
          while (n < v.size() && IsDigit(v[n])) ++n;
          int scale = 100000000;
          for (std::size_t i = 1; i < n && scale > 0; ++i, scale /= 10) nsec += (v[i] - '0') * scale;
          v.remove_prefix(n);
        }
        break;
      case Tok::AmPm:
        ok = v.size() >= 2 && (v.substr(0, 2) == "AM" || v.substr(0, 2) == "PM");
        if (ok) {
          (v[0] == 'P' ? pm : am) = true;
          v.remove_prefix(2);
        }
        break;
      case Tok::Zone: {
        if (v.size() >= 3 && v.substr(0, 3) == "UTC") {
          zoneRead = ZoneRead::UTC;
          v.remove_prefix(3);
          break;
        }
        const std::size_t n = ZoneLength(v);
        ok = n > 0;
        if (ok) {
          zoneRead = ZoneRead::Named;
          zoneName = std::string(v.substr(0, n));
          v.remove_prefix(n);
        }
        break;
      }
    }
    if (!ok) return Time::Zero();
  }
  if (!v.empty()) return Time::Zero();

  if (pm && hour < 12) {
    hour += 12;
  } else if (am && hour == 12) {
    hour = 0;
  }
  if (month < 0) month = 1;
  if (day < 0) day = 1;
  if (day < 1 || day > detail::DaysIn(month, year)) return Time::Zero();

  Time t = Time::FromCivil(year, month, day, hour, minute, second, nsec);
  if (zoneRead == ZoneRead::Named) {
    // The local zone's own abbreviation gives a time in the local zone; any
    // other abbreviation has no known offset and is read as offset zero.
    std::int32_t offset = 0;
    if (LocalOffsetByName(zoneName, t.sec, offset)) {
      t.sec -= offset;
      return t.InLocal();
    }
    return t.InFixed(0);
  }
  return t;
}

std::string Format(const Time& t, std::string_view tokenFormat) {
  const Time::Civil c = t.ToCivil();
  std::string out;
  for (const Elem& e : Translate(tokenFormat)) {
    if (!e.isToken) {
      out += e.lit;
      continue;
    }
    int hour12 = c.hour % 12;
    if (hour12 == 0) hour12 = 12;
    switch (e.tok) {
      case Tok::Day2: AppendInt(out, c.day, 2); break;
      case Tok::Day: AppendInt(out, c.day, 0); break;
      case Tok::MonthLong: out += kLongMonths[c.month - 1]; break;
      case Tok::MonthShort: out += ShortMonth(c.month); break;
      case Tok::Month2: AppendInt(out, c.month, 2); break;
      case Tok::Month: AppendInt(out, c.month, 0); break;
      case Tok::Year4: AppendInt(out, c.year, 4); break;
      case Tok::Year2: AppendInt(out, c.year % 100, 2); break;
      case Tok::Hour12_2: AppendInt(out, hour12, 2); break;
      case Tok::Hour12: AppendInt(out, hour12, 0); break;
      case Tok::Hour2: AppendInt(out, c.hour, 2); break;
      case Tok::Hour: AppendInt(out, c.hour, 0); break;
      case Tok::Minute2: AppendInt(out, c.minute, 2); break;
      case Tok::Minute: AppendInt(out, c.minute, 0); break;
      case Tok::Second2: AppendInt(out, c.second, 2); break;
      case Tok::Second: AppendInt(out, c.second, 0); break;
      case Tok::AmPm: out += c.hour >= 12 ? "PM" : "AM"; break;
      case Tok::Zone: out += t.ZoneName(); break;
    }
  }
  return out;
}

}  // namespace datefmt

}  // namespace toolkit
