// The filter compiler: the text form of RFC 4515 into the Filter element of
// RFC 4511. The patterns are matched by hand (no backtracking regex engine),
// so that long filters cannot exhaust the stack.
#include "ldap/filter.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <vector>

namespace ldap {

namespace {

using asn1ber::Packet;

// Plain ASCII tests, independent of the locale. Vertical tab is not white space here, and bytes
// above 0x7f belong to no class.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWord(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid just for characters that pass IsHex. Setting bit 0x20 folds upper case to lower, so 'F'
// becomes 'f' and gives 15.
int HexVal(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
// Letters, digits, underscore, hyphen and semicolon: may end an attribute.
bool IsAttrEnd(char c) { return IsWord(c) || c == '-' || c == ';'; }
bool IsAttrChar(char c) { return IsAttrEnd(c) || c == '.' || c == ':'; }

std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsSpace(s[i])) ++i;
  return i;
}

// "(" white space, an operator among & ! |, white space.
bool MatchOp(std::string_view s, char& op, std::size_t& len) {
  // op and len are written just on success. For "( & (a=b))" op is '&' and len is 4, the index of
  // the next parenthesis.
  if (s.empty() || s[0] != '(') return false;
  std::size_t i = SkipSpace(s, 1);
  if (i >= s.size() || (s[i] != '&' && s[i] != '!' && s[i] != '|')) return false;
  op = s[i];
  len = SkipSpace(s, i + 1);
  return true;
}

// ")" and white space.
bool MatchEnd(std::string_view s, std::size_t& len) {
  if (s.empty() || s[0] != ')') return false;
  len = SkipSpace(s, 1);
  return true;
}

// The views point into the filter text and must not outlive it; len is the input used, trailing
// white space included.
struct Item {
  std::string_view attr, op, value;
  std::size_t len = 0;
};

// "(" ws attribute ws operator value ")" ws, the value being any run of
// characters but "(", ")" and backslash, and backslash-escaped characters.
bool MatchItem(std::string_view s, Item& item) {
  if (s.empty() || s[0] != '(') return false;
  std::size_t start = SkipSpace(s, 1);
  std::size_t run = start;
  while (run < s.size() && IsAttrChar(s[run])) ++run;
  std::size_t attrEnd = 0, opStart = 0;
  auto opAt = [&](std::size_t i) -> std::size_t {  // operator length at i, or 0
    if (i < s.size() && s[i] == '=') return 1;
    if (i + 1 < s.size() && (s[i] == ':' || s[i] == '~' || s[i] == '<' || s[i] == '>') &&
        s[i + 1] == '=')
      return 2;
    return 0;
  };
  std::size_t opLen = 0;
  // When the greedy run ends in a proper attribute character, the operator may follow after white
  // space: "(cn >=5)" gives attribute "cn" and operator ">=".
  if (run > start && IsAttrEnd(s[run - 1])) {
    std::size_t i = SkipSpace(s, run);
    if ((opLen = opAt(i)) != 0) {
      attrEnd = run;
      opStart = i;
    }
  }
  // In "(cn:=x)" the run is "cn:", because a colon is an attribute character, so the colon is
  // given back here to form ":=". The equals sign must follow it directly.
  if (opLen == 0 && run >= start + 2 && s[run - 1] == ':' && IsAttrEnd(s[run - 2]) &&
      run < s.size() && s[run] == '=') {
    attrEnd = run - 1;
    opStart = run - 1;
    opLen = 2;
  }
  if (opLen == 0) return false;
  std::size_t v = opStart + opLen;
  std::size_t i = v;
  while (true) {
    if (i >= s.size()) return false;
    char c = s[i];
    if (c == ')') break;
    if (c == '(') return false;
    if (c == '\\') {
      // An escape takes two characters, so an escaped parenthesis does not end the value: in
      // "(cn=a\)b)" the value is "a\)b". A backslash before a newline rejects the item.
      if (i + 1 >= s.size() || s[i + 1] == '\n') return false;
      i += 2;
      continue;
    }
    ++i;
  }
  item.attr = s.substr(start, attrEnd - start);
  item.op = s.substr(opStart, opLen);
  // The value stays escaped and keeps its white space: "(cn = a )" gives " a ".
  item.value = s.substr(v, i - v);
  item.len = SkipSpace(s, i + 1);
  return true;
}

// Position of the first unescaped star of the value, or npos. The scan fails
// (npos) at a backslash that escapes nothing.
std::size_t UnescapedStar(std::string_view v) {
  // Escape pairs are skipped whole, so in "a\*b*c" the star found is the one at index 4.
  std::size_t i = 0;
  while (i < v.size()) {
    if (v[i] == '\\') {
      if (i + 1 >= v.size() || v[i + 1] == '\n') return std::string_view::npos;
      i += 2;
    } else if (v[i] == '*') {
      return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

std::string HexDump(const std::string& b) {
  std::string out;
  char buf[4];
  // The loop variable is unsigned because a negative char would print as ffffff80 instead of 80.
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  return out;
}

Error CompileError(std::string text) { return Error::New(ErrorFilterCompile, std::move(text)); }

// Splits the value at its unescaped stars. Each part is unescaped only after the split, since
// doing it earlier would turn \2a into a star that looks like a separator. "a*b*c" gives initial
// "a", any "b" and final "c"; "*b*" gives just any "b".
Outcome<Packet> encodeSubStringMatch(std::string_view attr, std::string_view value) {
  Packet p = asn1ber::Encode(asn1ber::ClassContext, asn1ber::TypeConstructed, FilterSubstrings,
                             {}, std::string(FilterMap(FilterSubstrings)));
  p.AppendChild(asn1ber::NewString(asn1ber::ClassUniversal, asn1ber::TypePrimitive,
                                   asn1ber::TagOctetString, std::string(attr), "type"));
  Packet seq = asn1ber::Encode(asn1ber::ClassUniversal, asn1ber::TypeConstructed,
                               asn1ber::TagSequence, {}, "substrings");
  std::size_t pos = 0;
  bool first = true;
  while (true) {
    // star is relative to pos, so it doubles as the length of the text before it.
    std::size_t star = UnescapedStar(value.substr(pos));
    if (star == std::string_view::npos) {
      if (first) {
        if (FilterDebug) std::cout << "Did not match filter\n";
        return {{}, CompileError("Did not match filter.")};
      }
      break;
    }
    std::string_view text = value.substr(pos, star);
    if (FilterDebug) std::cout << "match: [" << value.substr(pos, star + 1) << " " << text << "]\n";
    if (!text.empty()) {
      if (FilterDebug) std::cout << (first ? "initial : " : "any : ") << text << "\n";
      seq.AppendChild(asn1ber::NewString(
          asn1ber::ClassContext, asn1ber::TypePrimitive,
          first ? FilterSubstringsInitial : FilterSubstringsAny,
          UnescapeFilterValue(text), first ? "initial" : "any"));
    }
    // Cleared even when the text was empty, so that the "b" of "*b*" is tagged any and not
    // initial.
    first = false;
    pos += star + 1;
    if (pos >= value.size()) break;
  }
  if (pos < value.size()) {
    std::string_view rest = value.substr(pos);
    if (FilterDebug) std::cout << "final : " << rest << "\n";
    seq.AppendChild(asn1ber::NewString(asn1ber::ClassContext, asn1ber::TypePrimitive,
                                       FilterSubstringsFinal, UnescapeFilterValue(rest),
                                       "final"));
  }
  p.AppendChild(std::move(seq));
  if (FilterDebug) std::cout << HexDump(p.Bytes()) << "\n";
  return {std::move(p), {}};
}

// "^([-;\d\w]*)(:dn)?(:(\w+|[.\d]+))?$" over the attribute of ":=".
bool MatchExtensibleAttr(std::string_view a, std::string_view& type, bool& dn,
                         std::string_view& rule) {
  std::size_t i = 0;
  while (i < a.size() && IsAttrEnd(a[i])) ++i;
  type = a.substr(0, i);
  // Accepts an empty text as no rule, or a colon followed by a name or a dotted number. Mixed
  // forms such as ":1.2a" fail and leave out untouched.
  auto ruleOk = [](std::string_view r, std::string_view& out) {
    if (r.empty()) {
      out = {};
      return true;
    }
    if (r[0] != ':' || r.size() < 2) return false;
    std::string_view body = r.substr(1);
    bool word = true, dotted = true;
    for (char c : body) {
      word = word && IsWord(c);
      dotted = dotted && (IsDigit(c) || c == '.');
    }
    if (!word && !dotted) return false;
    out = body;
    return true;
  };
  std::string_view rest = a.substr(i);
  // Testing the remainder too lets a rule name that merely begins with "dn" fall through:
  // "cn:dnRule" gives rule "dnRule" and dn false, while "cn:dn:2.4.6" gives dn true and rule
  // "2.4.6".
  if (rest.substr(0, 3) == ":dn" && ruleOk(rest.substr(3), rule)) {
    dn = true;
    return true;
  }
  dn = false;
  return ruleOk(rest, rule);
}

Outcome<Packet> encodeExtensibleMatch(std::string_view attr, std::string_view value) {
  std::string_view type, rule;
  bool dn = false;
  if (!MatchExtensibleAttr(attr, type, dn, rule)) {
    return {{}, CompileError("Invalid Extensible attr : " + std::string(attr))};
  }
  if (FilterDebug) {
    std::cout << "matches: [" << attr << " " << type << " " << (dn ? ":dn" : "") << " "
              << rule << "]\n";
  }
  Packet p = asn1ber::Encode(asn1ber::ClassContext, asn1ber::TypeConstructed,
                             FilterExtensibleMatch, {},
                             std::string(FilterMap(FilterExtensibleMatch)));
  // Tags 1 to 4 are the fields of MatchingRuleAssertion in RFC 4511; an empty rule or type is left
  // out.
  if (!rule.empty()) {
    p.AppendChild(asn1ber::NewString(asn1ber::ClassContext, asn1ber::TypePrimitive, 1,
                                     std::string(rule), "matchingRule"));
  }
  if (!type.empty()) {
    p.AppendChild(asn1ber::NewString(asn1ber::ClassContext, asn1ber::TypePrimitive, 2,
                                     std::string(type), "type"));
  }
  p.AppendChild(asn1ber::NewString(asn1ber::ClassContext, asn1ber::TypePrimitive, 3,
                                   UnescapeFilterValue(value), "matchValue"));
  // dnAttributes defaults to FALSE in the standard, so it is sent just when true.
  if (dn) {
    p.AppendChild(asn1ber::NewBoolean(asn1ber::ClassContext, asn1ber::TypePrimitive, 4, true,
                                      "dnAttributes"));
  }
  if (FilterDebug) std::cout << HexDump(p.Bytes()) << "\n";
  return {std::move(p), {}};
}

Outcome<Packet> encodeItem(std::string_view attr, std::string_view op, std::string_view value) {
  if (FilterDebug) std::cout << "FilterItem\n" << attr << " " << op << " " << value << "\n";
  // The order of these tests matters: a lone "*" must be caught before the substring case, because
  // it also holds an unescaped star. With ":=", ">=" and the like a star is an ordinary character.
  if (op == ":=") return encodeExtensibleMatch(attr, value);
  if (op == "=" && value == "*") {
    return {asn1ber::NewString(asn1ber::ClassContext, asn1ber::TypePrimitive, FilterPresent,
                               std::string(attr), std::string(FilterMap(FilterPresent))),
            {}};
  }
  if (op == "=" && UnescapedStar(value) != std::string_view::npos) {
    return encodeSubStringMatch(attr, value);
  }
  return AttributeValueAssertion(attr, op, value);
}

}  // namespace

// code is left unset on failure, so test the result before using it. ":=" is absent because
// encodeItem handles it separately.
bool FilterComponent(std::string_view op, FilterCode& code) {
  static const std::pair<std::string_view, FilterCode> table[] = {
      {"&", FilterAnd},           {"|", FilterOr},           {"!", FilterNot},
      {"=", FilterEqualityMatch}, {">=", FilterGreaterOrEqual}, {"<=", FilterLessOrEqual},
      {"~=", FilterApproxMatch}};
  for (const auto& [text, c] : table) {
    if (text == op) {
      code = c;
      return true;
    }
  }
  return false;
}

// The names are indexed by code, so their order has to follow the filter choices of RFC 4511, from
// And at 0 to Extensible Match at 9.
std::string_view FilterMap(std::uint64_t code) {
  static const std::string_view names[] = {"And",           "Or",
                                           "Not",           "Equality Match",
                                           "Substrings",    "Greater Or Equal",
                                           "Less Or Equal", "Present",
                                           "Approx Match",  "Extensible Match"};
  return code < std::size(names) ? names[code] : std::string_view();
}

std::string_view FilterSubstringsMap(std::uint64_t code) {
  static const std::string_view names[] = {"Substrings Initial", "Substrings Any",
                                           "Substrings Final"};
  return code < std::size(names) ? names[code] : std::string_view();
}

// Expects the value in its escaped text form and unescapes it itself. An unknown operator gives
// ErrorEncoding, not ErrorFilterCompile.
Outcome<Packet> AttributeValueAssertion(std::string_view attribute, std::string_view op,
                                        std::string_view value) {
  FilterCode code;
  if (!FilterComponent(op, code)) {
    return {{}, Error::New(ErrorEncoding, "Invalid Assertion Op.")};
  }
  Packet p = asn1ber::Encode(asn1ber::ClassContext, asn1ber::TypeConstructed, code, {},
                             std::string(FilterMap(code)));
  p.AppendChild(asn1ber::NewString(asn1ber::ClassUniversal, asn1ber::TypePrimitive,
                                   asn1ber::TagOctetString, std::string(attribute), "Attribute"));
  p.AppendChild(asn1ber::NewString(asn1ber::ClassUniversal, asn1ber::TypePrimitive,
                                   asn1ber::TagOctetString, UnescapeFilterValue(value), "Value"));
  return {std::move(p), {}};
}

// Two hex digits after a backslash become one byte, so "\2a" gives a star. A backslash that starts
// no known escape is kept, so "\zz" comes through unchanged. The result is never longer than the
// input, so the reservation is enough.
std::string UnescapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    char c = value[i];
    if (c == '\\' && i + 2 < value.size() && IsHex(value[i + 1]) && IsHex(value[i + 2])) {
      out += char(HexVal(value[i + 1]) * 16 + HexVal(value[i + 2]));
      i += 3;
    } else if (c == '\\' && i + 1 < value.size() &&
               (value[i + 1] == '(' || value[i + 1] == ')' || value[i + 1] == '\\' ||
                value[i + 1] == '*')) {
      out += value[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// "a*(b)" becomes "a\2a\28b\29", and UnescapeFilterValue restores it because backslash itself is
// escaped too. Apply this to single values, not to a whole filter, whose parentheses would lose
// their meaning.
std::string EscapeFilter(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '*': out += "\\2a"; break;
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '\\': out += "\\5c"; break;
      case '\0': out += "\\00"; break;
      default: out += c;
    }
  }
  return out;
}

// Walks the text once; stack holds the open operators from the outermost inwards, and depth counts
// those not yet closed. For "(&(a=b)(!(c=d)))" And is pushed and takes a=b, Not is pushed and
// takes c=d, the next ")" moves Not into And, and the last one leaves And as the result.
Outcome<Packet> CompileFilter(std::string_view filter) {
  if (filter.empty()) return {{}, CompileError("Filter of zero length")};
  if (filter[0] != '(') return {{}, CompileError("Filter does not start with '('")};
  std::size_t pos = 0;
  int depth = 0;
  std::vector<Packet> stack;
  while (pos < filter.size()) {
    std::string_view rest = filter.substr(pos);
    char op = 0;
    std::size_t len = 0;
    Item item;
    if (MatchOp(rest, op, len)) {
      FilterCode code;
      // The result needs no check, since MatchOp yields just &, | or !, which are all in the
      // table.
      FilterComponent(std::string_view(&op, 1), code);
      if (FilterDebug) std::cout << FilterMap(code) << "\n";
      stack.push_back(asn1ber::Encode(asn1ber::ClassContext, asn1ber::TypeConstructed, code, {},
                                      std::string(FilterMap(code))));
      ++depth;
    } else if (MatchEnd(rest, len)) {
      // Items consume their own closing parenthesis, so a ")" seen here has to close an operator.
      // "(a=b))" fails at this point.
      if (depth <= 0) {
        return {{}, CompileError("Finished compiling filter with extra at end :" +
                                 std::string(rest))};
      }
      // The outermost operator stays on the stack as the final result; an inner one is moved out
      // before pop_back destroys its slot.
      if (stack.size() > 1) {
        Packet top = std::move(stack.back());
        stack.pop_back();
        stack.back().AppendChild(std::move(top));
      }
      --depth;
    } else if (MatchItem(rest, item)) {
      len = item.len;
      auto enc = encodeItem(item.attr, item.op, item.value);
      if (enc.err) return {{}, enc.err};
      if (stack.empty()) {
        stack.push_back(std::move(enc.value));
      } else {
        stack.back().AppendChild(std::move(enc.value));
      }
    } else {
      return {{}, CompileError(std::string(filter) + " : Error compiling filter, invalid filter : " +
                               std::string(rest))};
    }
    pos += len;
  }
  // The text starts with '(', so the first pass either pushed a packet or returned an error, and
  // closing never removes the last entry. front() therefore exists.
  return {std::move(stack.front()), {}};
}

}  // namespace ldap
