/*
 * Expands printf-like patterns over untyped values and prepares text for standard output and logs.
 * SprintfV parses each placeholder into a Directive, takes the next argument and normally hands
 * both to Format, which picks the text by the value's kind and the verb. Format calls itself for
 * the items of lists, maps and records, and Pad applies the width. A wrong verb or a wrong number
 * of arguments does not fail but leaves a "%!" mark in the output. The printing functions build
 * their whole text first and then pass it to WriteStdout. LogSafe and WithoutCredentials work on
 * plain text and use none of this.
 */
#include "toolkit/fmt.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/codec_detail.h"
#include "toolkit/list.h"
#include "toolkit/numfmt.h"
#include "toolkit/record.h"

namespace toolkit {

namespace {

// One placeholder: flags, width, precision and verb.
struct Directive {
  // Fill goes to the right of the text. The parser clears zero whenever this is set, since zeros
  // after a number would change its value.
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  bool plusV = false;  // %+v: records name their fields
  // Negative means that no width was given, and Pad then writes the text as it is.
  int width = -1;
  // Negative means that none was given. 0 is a real precision: it cuts a text to nothing and
  // writes the integer 0 without digits.
  int prec = -1;
  std::string verb = "v";  // one character, or one UTF-8 sequence
  // A verb of several bytes gives '\0', which matches no case, so scalar values report it through
  // BadVerb.
  char v() const { return verb.size() == 1 ? verb[0] : '\0'; }
};

const char kHexLower[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

// Counts the bytes that do not continue a UTF-8 sequence, so a two-byte letter counts once and
// widths are measured in characters.
std::size_t RuneCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// First n runes of s.
std::string_view RunePrefix(std::string_view s, std::size_t n) {
  // Stops only in front of a byte that starts a sequence, so no character is split. For "aéb" and
  // n = 2 the index goes 0, 1, 3 and the prefix is the three bytes of "aé". A larger n gives the
  // whole text.
  std::size_t i = 0;
  for (std::size_t runes = 0; i < s.size(); ++runes) {
    if (runes == n) break;
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// Pads s to the width. Numbers pad with zeros after their sign and base
// prefix when the zero flag is set; other texts pad with zeros in front.
void Pad(std::string& out, std::string s, const Directive& sp, bool numeric = false) {
  if (sp.width < 0) {
    out += s;
    return;
  }
  std::size_t n = RuneCount(s);
  if (n >= std::size_t(sp.width)) {
    out += s;
    return;
  }
  // Cannot wrap around, because texts that already fill the width have returned above.
  std::size_t fill = std::size_t(sp.width) - n;
  if (sp.minus) {
    out += s;
    out.append(fill, ' ');
  } else if (sp.zero) {
    // Zeros go in after the sign and base prefix: "-5" at width 5 becomes "-0005", and "0x1f" at
    // width 8 becomes "0x00001f".
    std::size_t at = 0;
    if (numeric) {
      if (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) at = 1;
      if (s.size() >= at + 2 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) at += 2;
    }
    s.insert(at, fill, '0');
    out += s;
  } else {
    out.append(fill, ' ');
    out += s;
  }
}

// ---- quoting with backslash escapes ----

// Code points above ASCII that are written as escapes: controls, separators
// other than the blank, format characters, private use and non-characters.
bool NonPrintable(std::uint32_t r) {
  // The caller has dealt with ASCII before asking, so the first test is about 0x80 to 0xA0, which
  // includes the no-break space.
  return r < 0xA1 || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
         (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 ||
         (r >= 0xE000 && r <= 0xF8FF) || r == 0xFEFF || (r >= 0xFFF9 && r <= 0xFFFB) ||
         r == 0xFFFE || r == 0xFFFF || r >= 0xF0000;
}

void AppendHexDigits(std::string& out, std::uint32_t v, int digits) {
  // Writes exactly the given number of digits, highest first and with leading zeros: 0xAD with
  // four digits gives "00ad".
  for (int k = digits - 1; k >= 0; --k) out += kHexLower[(v >> (4 * k)) & 0xF];
}

void AppendEscapedRune(std::string& out, std::uint32_t r, char quote) {
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    case '\\': out += "\\\\"; return;
    default: break;
  }
  // Only the quote in use is escaped, so an apostrophe stays bare inside double quotes and a
  // double quote stays bare in a quoted rune.
  if (r == std::uint32_t(quote)) {
    out += '\\';
    out += quote;
  } else if (r < 0x20 || r == 0x7F) {
    out += "\\x";
    AppendHexDigits(out, r, 2);
  } else if (r < 0x80) {
    out += char(r);
  } else if (!NonPrintable(r)) {
    detail::AppendUtf8(out, r);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHexDigits(out, r, 4);
  } else {
    out += "\\U";
    AppendHexDigits(out, r, 8);
  }
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t r = 0;
    std::size_t len = detail::Utf8SeqLen(s, i, r);
    // Skipping a single byte lets decoding start again at the next one, so one bad byte does not
    // spoil the valid text after it.
    if (len == 0) {  // a byte that is no valid UTF-8
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    AppendEscapedRune(out, r, '"');
    i += len;
  }
  out += '"';
  return out;
}

std::string QuoteRune(std::int64_t r) {
  // Negative numbers, values above the last code point and surrogates are no characters; the
  // replacement character stands in for them.
  if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  std::string out = "'";
  AppendEscapedRune(out, std::uint32_t(r), '\'');
  out += '\'';
  return out;
}

std::string HexOfBytes(std::string_view s, bool upper) {
  const char* digits = upper ? kHexUpper : kHexLower;
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// ---- scalar forms ----

std::string TimeString(const Time& t) {
  Time::Civil c = t.ToCivil();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                c.minute, c.second);
  std::string out = buf;
  if (c.nsec != 0) {
    // Nine digits keep the leading zeros before the trailing ones are dropped: 5000000 nanoseconds
    // become "005000000" and then ".005".
    std::snprintf(buf, sizeof buf, "%09d", c.nsec);
    std::string frac = buf;
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  int off = t.offset;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off first because division and remainder of a negative offset would give
  // negative parts. -5400 seconds is written as "-0130".
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, " %c%02d%02d ", sign, off / 3600, (off / 60) % 60);
  out += buf;
  out += t.ZoneName();
  return out;
}

std::string RegexString(const Regex& r) { return "{" + r.pattern + " " + r.options + "}"; }

// Integer in base 10 or 16 with sign, precision (minimum digits) and the
// "0x" prefix for %#x.
std::string IntegerText(bool negative, std::uint64_t mag, const Directive& sp, int base, bool upper) {
  std::string digits;
  // Precision 0 with the value 0 leaves the digits empty. In the other cases the do loop runs at
  // least once, so 0 is written as "0".
  if (!(sp.prec == 0 && mag == 0)) {
    const char* d = upper ? kHexUpper : kHexLower;
    do {
      digits.insert(digits.begin(), d[mag % std::uint64_t(base)]);
      mag /= std::uint64_t(base);
    } while (mag != 0);
  }
  // Precision counts digits only. The sign and prefix are added afterwards, so -7 with precision 3
  // becomes "-007".
  if (sp.prec > 0 && int(digits.size()) < sp.prec)
    digits.insert(0, std::size_t(sp.prec) - digits.size(), '0');
  std::string out;
  if (negative) {
    out = "-";
  } else if (sp.plus) {
    out = "+";
  } else if (sp.space) {
    out = " ";
  }
  if (base == 16 && sp.sharp) out += upper ? "0X" : "0x";
  return out + digits;
}

void PadInteger(std::string& out, std::string s, const Directive& sp) {
  // Works on a copy, because the same directive serves all items of a list. For "%06.3d" and 7 the
  // digits are "007" and the rest of the width is filled with blanks.
  Directive p = sp;
  if (p.prec >= 0) p.zero = false;  // a precision turns zero padding off
  Pad(out, std::move(s), p, true);
}

std::string SignedFloat(std::string s, double f, const Directive& sp) {
  // The sign bit is tested as well because -0.0 is not below zero. A text that already begins with
  // a sign does not get a second one.
  if (!(f < 0 || std::signbit(f)) && s[0] != '+' && s[0] != '-') {
    if (sp.plus) {
      s.insert(0, "+");
    } else if (sp.space) {
      s.insert(0, " ");
    }
  }
  return s;
}

// Exponent with at least two digits, as the %v form writes it (p+01, e+06).
std::string WidenExponent(std::string s, char mark) {
  auto at = s.find(mark);
  // The two positions skipped are the mark and the exponent's sign, so "0x1p+0" becomes "0x1p+00".
  // A text without the mark is returned unchanged.
  if (at == std::string::npos || at + 2 > s.size()) return s;
  std::size_t digits = s.size() - (at + 2);
  if (digits < 2) s.insert(at + 2, 2 - digits, '0');
  return s;
}

std::string FloatV(double f, const Directive& sp) {
  // With a precision, %g counts significant digits and not decimals: 3.14159 at precision 3 gives
  // "3.14". Infinity and not-a-number ignore the precision.
  if (sp.prec < 0 || std::isnan(f) || std::isinf(f)) return FormatFloatShortest(f);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*g", sp.prec, f);
  return WidenExponent(buf, 'e');
}

std::string FloatHex(double f, const Directive& sp, bool upper) {
  if (std::isnan(f) || std::isinf(f)) return FormatFloatShortest(f);
  char buf[512];
  if (sp.prec >= 0) {
    std::snprintf(buf, sizeof buf, upper ? "%.*A" : "%.*a", sp.prec, f);
  } else {
    std::snprintf(buf, sizeof buf, upper ? "%A" : "%a", f);
  }
  return WidenExponent(buf, upper ? 'P' : 'p');
}

std::string Identity(const void* p) {
  // Handled apart because the "#" flag adds no prefix to zero, which would come out as a bare "0".
  if (p == nullptr) return "0x0";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%#zx", reinterpret_cast<std::uintptr_t>(p));
  return buf;
}

std::string BadVerb(const Directive& sp, const Value& v) {
  // Nil is written without a type name. For other kinds FormatV uses the verb "v", which Format
  // accepts for all of them, so this cannot call itself without end.
  if (v.IsNil()) return "%!" + sp.verb + "(<nil>)";
  return "%!" + sp.verb + "(" + TypeName(v) + "=" + FormatV(v) + ")";
}

// ---- the source-like form (%#v) ----

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Writes a value roughly as source code would spell it. The top flag matters only for nil, which
// is "<nil>" alone but names its interface type inside a list, map or record.
void GoSyntax(std::string& out, const Value& v, bool top) {
  switch (v.kind()) {
    case Kind::Nil:
      out += top ? "<nil>" : "interface {}(nil)";
      return;
    case Kind::Bool:
      out += *v.AsBool() ? "true" : "false";
      return;
    case Kind::Int32:
      out += std::to_string(*v.AsInt32());
      return;
    case Kind::Int64:
      out += std::to_string(*v.AsInt64());
      return;
    case Kind::UInt64: {
      // A fresh directive carries just the prefix flag, so the width and precision of the
      // placeholder do not reach the number.
      Directive sp;
      sp.sharp = true;
      out += IntegerText(false, *v.AsUInt64(), sp, 16, false);
      return;
    }
    case Kind::Double:
      out += FormatFloatShortest(*v.AsDouble());
      return;
    case Kind::String:
      out += Quote(*v.AsString());
      return;
    case Kind::Time: {
      const Time& t = *v.AsTime();
      Time::Civil c = t.ToCivil();
      std::string loc;
      switch (t.zone) {
        case Time::Zone::UTC: loc = "time.UTC"; break;
        case Time::Zone::Local: loc = "time.Local"; break;
        case Time::Zone::Fixed: loc = "time.Location(" + Quote(t.ZoneName()) + ")"; break;
      }
      char buf[160];
      // Months count from 1 and the table from 0; the remainder keeps the index below 12.
      std::snprintf(buf, sizeof buf, "time.Date(%d, time.%s, %d, %d, %d, %d, %d, ", c.year,
                    kMonths[(c.month - 1) % 12], c.day, c.hour, c.minute, c.second, c.nsec);
      out += buf + loc + ")";
      return;
    }
    case Kind::ObjectId:
      out += v.AsObjectId()->String();
      return;
    case Kind::Bytes: {
      const Bytes& b = *v.AsBytes();
      out += "[]byte{";
      Directive sp;
      sp.sharp = true;
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i) out += ", ";
        out += IntegerText(false, b.data()[i], sp, 16, false);
      }
      out += "}";
      return;
    }
    case Kind::Regex: {
      const Regex& r = *v.AsRegex();
      out += TypeName(v) + "{Pattern:" + Quote(r.pattern) + ", Options:" + Quote(r.options) + "}";
      return;
    }
    case Kind::List: {
      const List& l = *v.AsList();
      out += TypeName(v);
      // An unmade list is told apart from an empty one: the first ends in "(nil)", the second in
      // "{}".
      if (l.IsNil()) {
        out += "(nil)";
        return;
      }
      out += "{";
      for (std::size_t i = 0; i < l.size(); ++i) {
        if (i) out += ", ";
        GoSyntax(out, l.at(i), false);
      }
      out += "}";
      return;
    }
    case Kind::Map: {
      const M& m = *v.AsMap();
      out += TypeName(v);
      if (m.IsNil()) {
        out += "(nil)";
        return;
      }
      out += "{";
      bool first = true;
      // Taking the entries through SortedEntries makes the output independent of the order in
      // which the map holds them.
      for (const M::Entry* e : detail::SortedEntries(m)) {
        if (!first) out += ", ";
        first = false;
        out += Quote(e->first) + ":";
        GoSyntax(out, e->second, false);
      }
      out += "}";
      return;
    }
    case Kind::Record: {
      const RecordRef& r = *v.AsRecord();
      out += TypeName(v) + "{";
      if (r && r->type) {
        // Stops at the shorter of the two vectors, so a record with fewer values than fields, or
        // more, never reads past an end.
        for (std::size_t i = 0; i < r->type->fields.size() && i < r->values.size(); ++i) {
          if (i) out += ", ";
          out += r->type->fields[i].name + ":";
          GoSyntax(out, r->values[i], false);
        }
      }
      out += "}";
      return;
    }
  }
}

// ---- the general formatter: one value under one placeholder ----

void Format(std::string& out, const Value& v, const Directive& sp);

// The directive goes to each item and not to the list as a whole, so "%03d" on 1 and 2 gives "[001
// 002]".
void FormatList(std::string& out, const List& l, const Directive& sp) {
  out += '[';
  for (std::size_t i = 0; i < l.size(); ++i) {
    if (i) out += ' ';
    Format(out, l.at(i), sp);
  }
  out += ']';
}

void Format(std::string& out, const Value& v, const Directive& sp) {
  const char verb = sp.v();
  // The source-like form is built completely and padded once, whereas the other forms pad each
  // item of a container.
  if (verb == 'v' && sp.sharp) {
    std::string s;
    GoSyntax(s, v, true);
    Pad(out, std::move(s), sp);
    return;
  }
  switch (v.kind()) {
    case Kind::Nil:
      if (verb == 'v' || verb == 's') return Pad(out, "<nil>", sp);
      out += BadVerb(sp, v);
      return;
    case Kind::Bool:
      if (verb == 'v' || verb == 's' || verb == 't') return Pad(out, *v.AsBool() ? "true" : "false", sp);
      out += BadVerb(sp, v);
      return;
    case Kind::Int32:
    case Kind::Int64:
    case Kind::UInt64: {
      bool neg = false;
      std::uint64_t mag = 0;
      std::int64_t s = 0;
      if (v.GetSigned(s)) {
        neg = s < 0;
        // The magnitude is found by unsigned subtraction, because the smallest 64-bit integer has
        // no positive counterpart. -9223372036854775808 gives 9223372036854775808 without
        // overflow.
        mag = neg ? std::uint64_t(0) - std::uint64_t(s) : std::uint64_t(s);
      } else {
        mag = *v.AsUInt64();
      }
      switch (verb) {
        case 'v':
        case 's':
        case 'd':
          return PadInteger(out, IntegerText(neg, mag, sp, 10, false), sp);
        case 'x':
        case 'X':
          return PadInteger(out, IntegerText(neg, mag, sp, 16, verb == 'X'), sp);
        case 'q':
          return Pad(out, QuoteRune(neg ? -std::int64_t(mag) : std::int64_t(mag)), sp);
        default:
          out += BadVerb(sp, v);
          return;
      }
    }
    case Kind::Double: {
      double f = *v.AsDouble();
      switch (verb) {
        case 'v':
        case 's':
          return Pad(out, SignedFloat(FloatV(f, sp), f, sp), sp, true);
        case 'f':
          // Without a precision, %f writes six decimals.
          return Pad(out, SignedFloat(FormatFloatFixed(f, sp.prec < 0 ? 6 : sp.prec), f, sp), sp, true);
        case 'x':
        case 'X':
          return Pad(out, SignedFloat(FloatHex(f, sp, verb == 'X'), f, sp), sp, true);
        default:
          out += BadVerb(sp, v);
          return;
      }
    }
    case Kind::String: {
      const std::string& s = *v.AsString();
      // The cut comes before quoting or hex, so "%.2q" on "abcd" quotes "ab", and added quotes and
      // escapes do not count.
      std::string_view text = sp.prec >= 0 ? RunePrefix(s, std::size_t(sp.prec)) : std::string_view(s);
      switch (verb) {
        case 'v':
        case 's':
          return Pad(out, std::string(text), sp);
        case 'q':
          return Pad(out, Quote(text), sp);
        case 'x':
        case 'X':
          return Pad(out, HexOfBytes(text, verb == 'X'), sp);
        default:
          out += BadVerb(sp, v);
          return;
      }
    }
    case Kind::Time:
      if (verb == 'v' || verb == 's') return Pad(out, TimeString(*v.AsTime()), sp);
      if (verb == 'q') return Pad(out, Quote(TimeString(*v.AsTime())), sp);
      out += BadVerb(sp, v);
      return;
    case Kind::ObjectId: {
      const ObjectId& id = *v.AsObjectId();
      if (verb == 'v' || verb == 's') return Pad(out, id.String(), sp);
      if (verb == 'q') return Pad(out, Quote(id.String()), sp);
      if (verb == 'x' || verb == 'X') {
        // Hex verbs read the raw bytes of the id, not its text form, which would come out as the
        // hex of hex digits.
        std::string_view raw(reinterpret_cast<const char*>(id.bytes.data()), id.bytes.size());
        return Pad(out, HexOfBytes(raw, verb == 'X'), sp);
      }
      out += BadVerb(sp, v);
      return;
    }
    case Kind::Bytes: {
      const Bytes& b = *v.AsBytes();
      switch (verb) {
        case 's':
          return Pad(out, std::string(b.view()), sp);
        case 'q':
          return Pad(out, Quote(b.view()), sp);
        case 'x':
        case 'X':
          return Pad(out, HexOfBytes(b.view(), verb == 'X'), sp);
        case 'v':
        // Here bytes are a list of decimal numbers: "xy" gives "[120 121]", with width and flags
        // applied to each number.
        case 'd': {
          out += '[';
          for (std::size_t i = 0; i < b.size(); ++i) {
            if (i) out += ' ';
            PadInteger(out, IntegerText(false, b.data()[i], sp, 10, false), sp);
          }
          out += ']';
          return;
        }
        default:
          out += BadVerb(sp, v);
          return;
      }
    }
    case Kind::Regex:
      if (verb == 'v' || verb == 's') return Pad(out, RegexString(*v.AsRegex()), sp);
      out += BadVerb(sp, v);
      return;
    case Kind::List:
      FormatList(out, *v.AsList(), sp);
      return;
    case Kind::Map: {
      out += "map[";
      bool first = true;
      for (const M::Entry* e : detail::SortedEntries(*v.AsMap())) {
        if (!first) out += ' ';
        first = false;
        // Keys go through the same directive as the values. A width pads both, and under "%d" each
        // text key turns into a bad-verb mark.
        Format(out, Value(e->first), sp);
        out += ':';
        Format(out, e->second, sp);
      }
      out += ']';
      return;
    }
    case Kind::Record: {
      const RecordRef& r = *v.AsRecord();
      out += '{';
      if (r && r->type) {
        for (std::size_t i = 0; i < r->values.size(); ++i) {
          if (i) out += ' ';
          // The loop runs over the values, so one without a matching field is still written, just
          // without a name.
          if (sp.plusV && i < r->type->fields.size()) {
            out += r->type->fields[i].name + ":";
          }
          Format(out, r->values[i], sp);
        }
      }
      out += '}';
      return;
    }
  }
}

// Identifies a list, map or byte string by the address of its storage. An unmade one leaves the
// pointer null and is written as "0x0"; other kinds have no such address and give a bad-verb mark.
void FormatPointer(std::string& out, const Value& v, const Directive& sp) {
  const void* p = nullptr;
  switch (v.kind()) {
    case Kind::List: {
      const List& l = *v.AsList();
      if (!l.IsNil()) p = &l.items();
      break;
    }
    case Kind::Map: {
      const M& m = *v.AsMap();
      if (!m.IsNil()) p = &m.entries();
      break;
    }
    case Kind::Bytes: {
      const Bytes& b = *v.AsBytes();
      if (!b.IsNil()) p = &b.vec();
      break;
    }
    default:
      out += BadVerb(sp, v);
      return;
  }
  Pad(out, Identity(p), sp);
}

void WriteStdout(std::string_view s) {
  std::fflush(stdout);  // keep order with anything written through stdio
  while (!s.empty()) {
    // One call may take only part of the text, so the loop drops what was written and goes on. An
    // interrupted call is repeated; after any other error the rest is dropped and the caller is
    // not told.
    ssize_t n = ::write(STDOUT_FILENO, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(std::size_t(n));
  }
}

}  // namespace

std::string FormatV(const Value& v) {
  std::string out;
  // An untouched Directive means a plain %v without flags, width or precision.
  Format(out, v, Directive{});
  return out;
}

std::string SprintfV(std::string_view pattern, const std::vector<Value>& parms) {
  std::string out;
  std::size_t argNum = 0;
  const std::size_t end = pattern.size();
  std::size_t i = 0;
  while (i < end) {
    std::size_t lit = pattern.find('%', i);
    if (lit == std::string_view::npos) lit = end;
    out.append(pattern.substr(i, lit - i));
    if (lit >= end) break;
    i = lit + 1;

    Directive sp;
    // Flags may come in any order and repeat. This loop also takes the leading zeros, so "%08d"
    // sets the zero flag and leaves 8 as the width. A minus wins over a zero on either side of it.
    for (; i < end; ++i) {
      char c = pattern[i];
      if (c == '#') {
        sp.sharp = true;
      } else if (c == '0') {
        sp.zero = !sp.minus;
      } else if (c == '+') {
        sp.plus = true;
      } else if (c == '-') {
        sp.minus = true;
        sp.zero = false;
      } else if (c == ' ') {
        sp.space = true;
      } else {
        break;
      }
    }
    // Width: digits, or "*" taking an integer argument.
    bool badWidth = false;
    if (i < end && pattern[i] == '*') {
      ++i;
      std::int64_t w = 0;
      if (argNum < parms.size() && parms[argNum].GetSigned(w) && w > -1000000 && w < 1000000) {
        // A negative width argument means left alignment: "%*d|" with -5 and 7 gives 7, four
        // blanks and the bar.
        if (w < 0) {
          sp.minus = true;
          sp.zero = false;
          w = -w;
        }
        sp.width = int(w);
      } else {
        badWidth = true;
      }
      // The argument is used up even when it is unfit or absent, so the value after it still meets
      // its own placeholder.
      ++argNum;
    } else {
      int w = 0;
      bool any = false;
      // The bound is tested before another digit is added, so w stays below 10000000 and cannot
      // overflow an int.
      while (i < end && pattern[i] >= '0' && pattern[i] <= '9' && w < 1000000) {
        w = w * 10 + (pattern[i] - '0');
        any = true;
        ++i;
      }
      if (any) sp.width = w;
    }
    bool badPrec = false;
    if (i < end && pattern[i] == '.') {
      ++i;
      if (i < end && pattern[i] == '*') {
        ++i;
        std::int64_t p = 0;
        if (argNum < parms.size() && parms[argNum].GetSigned(p) && p >= 0 && p < 1000000) {
          sp.prec = int(p);
        } else {
          badPrec = true;
        }
        ++argNum;
      } else {
        // A point without digits means precision 0, not the default.
        int p = 0;
        while (i < end && pattern[i] >= '0' && pattern[i] <= '9' && p < 1000000) {
          p = p * 10 + (pattern[i] - '0');
          ++i;
        }
        sp.prec = p;
      }
    }
    if (badWidth) out += "%!(BADWIDTH)";
    if (badPrec) out += "%!(BADPREC)";
    // The pattern ended inside a placeholder. No argument is taken for it, so one that was meant
    // for it shows up in the EXTRA list below.
    if (i >= end) {
      out += "%!(NOVERB)";
      break;
    }
    std::size_t vlen = 1;
    std::uint32_t r = 0;
    // A verb outside ASCII is taken as a whole sequence, so that the mark written for it is not
    // cut in two. The minimum of 1 keeps the scan moving over an invalid byte.
    if (static_cast<unsigned char>(pattern[i]) >= 0x80) vlen = std::max<std::size_t>(1, detail::Utf8SeqLen(pattern, i, r));
    sp.verb = std::string(pattern.substr(i, vlen));
    i += vlen;

    // A literal percent sign takes no value, and its flags and width are ignored.
    if (sp.verb == "%") {
      out += '%';
      continue;
    }
    if (sp.verb == "v" && sp.plus) {  // %+v names record fields instead of signing numbers
      sp.plus = false;
      sp.plusV = true;
    }
    if (argNum >= parms.size()) {
      out += "%!" + sp.verb + "(MISSING)";
      continue;
    }
    const Value& arg = parms[argNum++];
    // These two verbs ask about the type or the storage and not the content, so they are handled
    // before Format, which does not know them.
    if (sp.verb == "T") {
      Pad(out, arg.IsNil() ? "<nil>" : TypeName(arg), sp);
    } else if (sp.verb == "p") {
      FormatPointer(out, arg, sp);
    } else {
      Format(out, arg, sp);
    }
  }
  // Arguments left over are listed with type and value, so a pattern with too few placeholders is
  // visible in its own output.
  if (argNum < parms.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = argNum; k < parms.size(); ++k) {
      if (k > argNum) out += ", ";
      const Value& a = parms[k];
      if (a.IsNil()) {
        out += "<nil>";
      } else {
        out += TypeName(a) + "=" + FormatV(a);
      }
    }
    out += ")";
  }
  return out;
}

void PrintfV(std::string_view pattern, const std::vector<Value>& parms) {
  WriteStdout(SprintfV(pattern, parms));
}

void PrintfnV(std::string_view pattern, const std::vector<Value>& parms) {
  // The line end joins the text before writing, so both go out together.
  WriteStdout(SprintfV(pattern, parms) + "\n");
}

void PrintlnV(const std::vector<Value>& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i) out += ' ';
    out += FormatV(s[i]);
  }
  out += '\n';
  WriteStdout(out);
}

std::string LogSafe(std::string_view msg) {
  // The line ends the message closes with stay: nothing can follow them.
  std::size_t body = msg.size();
  while (body > 0 && (msg[body - 1] == '\n' || msg[body - 1] == '\r')) --body;
  const std::string_view ends = msg.substr(body);
  msg = msg.substr(0, body);
  // Counts bytes of the message, not of the result, which may be longer because an escape takes
  // several characters for one byte.
  const std::size_t kept = std::min(msg.size(), kLogMessageMax);
  std::string out;
  out.reserve(kept + 16);
  static const char* const kHex = "0123456789abcdef";
  for (std::size_t i = 0; i < kept; ++i) {
    const unsigned char c = static_cast<unsigned char>(msg[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      // Remaining control bytes become two hex digits, such as "\x1b" for byte 27. Bytes from 0x80
      // up pass unchanged, so UTF-8 text stays readable.
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  // The count leaves out the closing line ends, which were split off above and are added back
  // after this note.
  if (kept < msg.size()) out += " ... (" + std::to_string(msg.size() - kept) + " more bytes)";
  out += ends;
  return out;
}

std::string WithoutCredentials(std::string_view text) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return std::string(text);
  const std::size_t start = scheme + 3;
  const std::size_t query = text.find('?', start);
  // Takes the last "@" before the query, so one inside the password is masked too and one in the
  // query is not mistaken for the end of it.
  const std::size_t at = text.rfind('@', query == std::string_view::npos ? text.npos : query);
  if (at == std::string_view::npos || at < start) return std::string(text);
  const std::size_t colon = text.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(text);
  return std::string(text.substr(0, colon + 1)) + "***" + std::string(text.substr(at));
}

}  // namespace toolkit
