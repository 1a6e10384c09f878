// A small regular-expression engine: parse to a tree, compile to NFA
// instructions, simulate all threads in step (Thompson), so matching is
// linear in the text for a given pattern.
#include "docstore/embedded/engine/regex.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace docstore::engine {

namespace {

using toolkit::Error;
using toolkit::Outcome;

// Upper bound on compiled instructions. Counted repeats are expanded by copying, so
// (a{1000}){1000} would ask for a million copies; Emit and Compile both test against this limit.
constexpr std::size_t kMaxProgram = 100000;
// Depth of open groups that ParseAlt accepts. The top level is depth 0, so 250 nested parentheses
// parse and the 251st is refused.
constexpr int kMaxNesting = 250;
constexpr std::uint32_t kMaxCp = 0x10FFFF;

// Reads one code point at s[i]; invalid bytes read as themselves.
std::uint32_t DecodeAt(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // True when byte i + k exists and has the 10xxxxxx form. The bounds test lets a sequence cut off
  // by the end of the text fall through to the single-byte case.
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (c < 0x80) {
    len = 1;
    return c;
  }
  // Two-byte form. For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
  }
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 2]) & 0x3Fu);
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12) |
           ((static_cast<unsigned char>(s[i + 2]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(s[i + 3]) & 0x3Fu);
  }
  len = 1;
  return c;
}

// Simple case folding to lower case.
std::uint32_t Fold(std::uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // 0xD7 is the multiplication sign, which sits among the capital letters but has no case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F) {
    // Latin Extended-A: mostly even upper / odd lower pairs.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c + 1 : c;
    // For these code points the neighbour is not the other case of the same letter, so the
    // even/odd rule must not touch them.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c & 1) ? c : c + 1;
  }
  // 0x3A2 is an unassigned gap in the Greek capitals. OtherCase leaves out 0x3C2, the final sigma
  // 32 places higher, for the same reason.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

// The other-case partner of c (for class ranges), or c.
std::uint32_t OtherCase(std::uint32_t c) {
  std::uint32_t f = Fold(c);
  if (f != c) return f;
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  // Reverses the pair rules of Fold without repeating them: 0x101 maps to 0x100 because
  // Fold(0x100) is 0x101.
  if (c >= 0x100 && c <= 0x17F && Fold(c - 1) == c) return c - 1;
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

// ASCII only, the same set as WordRanges, so \b and \w agree. In "café" there is a word boundary
// between f and é.
bool IsWord(std::uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

using Ranges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// Sorts and merges in place, leaving disjoint ascending ranges. Overlapping and touching ranges
// both join: {a,c} and {d,f} become {a,f} because 'd' <= 'c' + 1. InRanges and Complement depend
// on this form.
void Normalize(Ranges& r) {
  std::sort(r.begin(), r.end());
  Ranges out;
  for (auto& x : r) {
    if (!out.empty() && x.first <= out.back().second + 1) {
      out.back().second = std::max(out.back().second, x.second);
    } else {
      out.push_back(x);
    }
  }
  r = std::move(out);
}

// Walks the gaps between the sorted ranges. For the digits 48 to 57 it yields 0 to 47 and 58 to
// 0x10FFFF.
Ranges Complement(Ranges r) {
  Normalize(r);
  Ranges out;
  std::uint32_t next = 0;
  for (auto& x : r) {
    if (x.first > next) out.push_back({next, x.first - 1});
    next = x.second + 1;
  }
  // A range that ends at kMaxCp leaves next one past it, and then there is no tail to add.
  if (next <= kMaxCp) out.push_back({next, kMaxCp});
  return out;
}

Ranges DigitRanges() { return {{'0', '9'}}; }
Ranges WordRanges() { return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}; }
// Tab through carriage return is 9 to 13, so line feed, vertical tab and form feed are included.
Ranges SpaceRanges() { return {{'\t', '\r'}, {' ', ' '}}; }

// The search key (c, kMaxCp + 1) sorts after the ranges that start at c, so upper_bound lands on
// the first range starting beyond c. The range just before it is the one candidate that can hold
// c.
bool InRanges(const Ranges& r, std::uint32_t c) {
  // Ranges are sorted and disjoint.
  auto it = std::upper_bound(r.begin(), r.end(), std::make_pair(c, kMaxCp + 1));
  if (it == r.begin()) return false;
  --it;
  return c >= it->first && c <= it->second;
}

enum class Op : std::uint8_t {
  Char,
  Any,        // any code point but \n
  AnyNL,      // any code point
  Class,
  Split,      // to x and y
  Jmp,        // to x
  Match,
  Bol,        // start of text
  BolM,       // start of text or after \n
  Eol,        // end of text or before a final \n
  EolM,       // end of text or before \n
  EndText,    // \z
  WordB,
  NotWordB,
};

// One step of the program. x and y are absolute indices into the program; an instruction that
// consumes a character, or an assertion that holds, carries on at the next index.
struct Inst {
  Op op;
  bool fold = false;
  std::uint32_t c = 0;  // Char: code point (folded when fold); Class: index
  int x = 0, y = 0;
};

// A character set kept outside the instructions, which refer to it by index, so the copies made
// for a repeat share one definition.
struct ClassDef {
  Ranges ranges;  // normalised
  bool negate = false;
  bool fold = false;
  bool Has(std::uint32_t c) const {
    bool in = InRanges(ranges, c) || (fold && (InRanges(ranges, Fold(c)) ||
                                               InRanges(ranges, OtherCase(c))));
    // Negation comes last, after the case variants are tried. With i, [^a] must refuse 'A': the
    // folded lookup finds it, in is true, and true != true gives false.
    return in != negate;
  }
};

// ---- the tree ----
struct RegexNode {
  enum Kind { Empty, Lit, Dot, Cls, Assert, Cat, Alt, Rep } kind = Empty;
  std::uint32_t c = 0;
  bool fold = false;
  bool dotall = false;
  int cls = -1;
  Op assertOp = Op::Bol;
  int min = 0, max = -1;
  std::vector<RegexNode> kids;
};

// The option letters in force at a point of the pattern. The parser copies this struct to save and
// restore it around groups.
struct Flags {
  bool i = false, m = false, s = false, x = false;
};

// Recursive descent over the pattern: ParseAlt calls ParseCat, which calls ParseAtom and
// ParseQuant, and ParseAtom comes back to ParseAlt for a group. Flags are resolved while parsing
// and stored in the nodes, so later stages need no flag state. An Error that tests true is a
// failure and goes straight up.
class Parser {
 public:
  Parser(std::string_view p, Flags f, std::vector<ClassDef>& classes)
      : p_(p), flags_(f), classes_(classes) {}

  Error Parse(RegexNode& out) {
    if (Error e = ParseAlt(out, 0)) return e;
    // At the top level ParseAlt stops early just for a ')' that no group opened.
    if (pos_ < p_.size()) return Bad("unmatched closing parenthesis");
    return {};
  }

 private:
  static Error Bad(std::string_view why) {
    return Error::New("Regular expression is invalid: " + std::string(why));
  }
  bool AtEnd() const { return pos_ >= p_.size(); }

  // Under the x flag, skips white space and # comments. It is called between atoms and before
  // quantifiers but not inside a class, where a space still counts.
  void SkipExtended() {
    if (!flags_.x) return;
    while (pos_ < p_.size()) {
      char c = p_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < p_.size() && p_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Needs pos_ to be inside the pattern. It steps over the whole code point, so a multi-byte
  // character becomes a single literal.
  std::uint32_t NextCp() {
    std::size_t len;
    std::uint32_t c = DecodeAt(p_, pos_, len);
    pos_ += len;
    return c;
  }

  Error ParseAlt(RegexNode& out, int depth) {
    if (depth > kMaxNesting) return Bad("parentheses are too deeply nested");
    RegexNode alt;
    alt.kind = RegexNode::Alt;
    // A flag group such as (?i) changes flags_ in the middle of a branch and stays in force for
    // the later branches: in a(?i)b|c the c also ignores case. The saved copy ends that effect
    // with the enclosing group.
    Flags saved = flags_;
    for (;;) {
      RegexNode cat;
      if (Error e = ParseCat(cat, depth)) return e;
      alt.kids.push_back(std::move(cat));
      if (!AtEnd() && p_[pos_] == '|') {
        ++pos_;
        continue;
      }
      break;
    }
    flags_ = saved;
    // A lone branch is passed up without an Alt node around it, so a pattern with no '|' has a Cat
    // at its root, which is the shape LiteralOf looks through.
    out = alt.kids.size() == 1 ? std::move(alt.kids[0]) : std::move(alt);
    return {};
  }

  Error ParseCat(RegexNode& out, int depth) {
    out.kind = RegexNode::Cat;
    for (;;) {
      SkipExtended();
      // Leaves the '|' or ')' unread, because ParseAlt and ParseAtom decide by it what comes next.
      if (AtEnd() || p_[pos_] == '|' || p_[pos_] == ')') return {};
      RegexNode atom;
      bool quantifiable = true;
      if (Error e = ParseAtom(atom, depth, quantifiable)) return e;
      // Such an item adds no node and skips ParseQuant, so a '*' right after (?i) is met as an
      // atom of its own and reported as having nothing to repeat.
      if (atom.kind == RegexNode::Empty && !quantifiable) continue;  // flag group
      SkipExtended();
      if (Error e = ParseQuant(atom, quantifiable)) return e;
      out.kids.push_back(std::move(atom));
    }
  }

  bool ReadInt(int& v) {
    std::size_t start = pos_;
    v = 0;
    while (pos_ < p_.size() && p_[pos_] >= '0' && p_[pos_] <= '9') {
      // Stops accumulating once v reaches 100000 but still consumes the digits. v thus stays below
      // a million and cannot overflow, while remaining far above the 1000 limit that ParseQuant
      // enforces.
      if (v < 100000) v = v * 10 + (p_[pos_] - '0');
      ++pos_;
    }
    return pos_ > start;
  }

  // Wraps atom in a Rep node for each quantifier that follows it. Stacked quantifiers nest:
  // a{2}{3} becomes a Rep of 3 around a Rep of 2, which is six copies of a.
  Error ParseQuant(RegexNode& atom, bool quantifiable) {
    for (;;) {
      if (AtEnd()) return {};
      char c = p_[pos_];
      int mn, mx;
      if (c == '*') {
        mn = 0, mx = -1;
        ++pos_;
      } else if (c == '+') {
        mn = 1, mx = -1;
        ++pos_;
      } else if (c == '?') {
        mn = 0, mx = 1;
        ++pos_;
      } else if (c == '{') {
        std::size_t save = pos_;
        ++pos_;
        // b is the upper bound and -1 means unbounded: {2} gives 2 and 2, {2,} gives 2 and -1,
        // {2,5} gives 2 and 5.
        int a = 0, b = -1;
        bool hasA = ReadInt(a);
        bool ok = hasA;
        if (ok && !AtEnd() && p_[pos_] == ',') {
          ++pos_;
          if (!ReadInt(b)) b = -1;
        } else {
          b = a;
        }
        if (!ok || AtEnd() || p_[pos_] != '}') {
          // Rewinding makes ParseCat meet the '{' again as a new atom. In a{,3} no first number is
          // read, so the brace and what follows are taken as text.
          pos_ = save;  // not a quantifier: a literal '{'
          return {};
        }
        ++pos_;
        if (b != -1 && b < a) return Bad("numbers out of order in {} quantifier");
        // Each unit of the count becomes a copy of the body in the program, so the bounds are kept
        // small.
        if (a > 1000 || b > 1000) return Bad("number too big in {} quantifier");
        mn = a, mx = b;
      } else {
        return {};
      }
      // Reached with quantifiable false for assertions such as ^ or \b, so ^* is an error.
      if (!quantifiable) return Bad("nothing to repeat");
      // Lazy and possessive suffixes do not change whether a match exists.
      if (!AtEnd() && (p_[pos_] == '?' || p_[pos_] == '+')) ++pos_;
      // A separate node is needed because atom moves into it as the child before being replaced by
      // it.
      RegexNode rep;
      rep.kind = RegexNode::Rep;
      rep.min = mn;
      rep.max = mx;
      rep.kids.push_back(std::move(atom));
      atom = std::move(rep);
      SkipExtended();
    }
  }

  // Reads flag letters up to ')' or ':' and reports which one ended them through term. Letters
  // after '-' switch flags off: i-s sets i and clears s. The caller passes a copy, so flags_ is
  // untouched if parsing fails.
  Error ParseFlags(Flags& f, char& term) {
    bool neg = false;
    while (!AtEnd()) {
      char c = p_[pos_++];
      switch (c) {
        case 'i': f.i = !neg; break;
        case 'm': f.m = !neg; break;
        case 's': f.s = !neg; break;
        case 'x': f.x = !neg; break;
        case '-':
          if (neg) return Bad("unrecognized character after (? or (?-");
          neg = true;
          break;
        case ')':
        case ':': term = c; return {};
        default: return Bad("unrecognized character after (? or (?-");
      }
    }
    return Bad("missing )");
  }

  // Parses one atom at pos_, which must not be at the end. quantifiable arrives true and is
  // cleared for items that a repeat may not follow.
  Error ParseAtom(RegexNode& out, int depth, bool& quantifiable) {
    char c = p_[pos_];
    switch (c) {
      case '(': {
        ++pos_;
        Flags saved = flags_;
        if (!AtEnd() && p_[pos_] == '?') {
          ++pos_;
          if (AtEnd()) return Bad("missing )");
          char k = p_[pos_];
          if (k == ':') {
            ++pos_;
          } else if (k == '=' || k == '!') {
            return Bad("lookahead assertions are not supported");
          } else if (k == '<' && pos_ + 1 < p_.size() && (p_[pos_ + 1] == '=' || p_[pos_ + 1] == '!')) {
            return Bad("lookbehind assertions are not supported");
          } else if (k == '<' || k == '\'' || (k == 'P' && pos_ + 1 < p_.size() && p_[pos_ + 1] == '<')) {
            // Steps over the P so that the opening delimiter is the current character, for all
            // three spellings of a named group. The name is skipped and not stored, since a search
            // only answers whether there is a match.
            if (k == 'P') ++pos_;
            char close = p_[pos_] == '\'' ? '\'' : '>';
            ++pos_;
            std::size_t end = p_.find(close, pos_);
            if (end == std::string_view::npos || end == pos_) return Bad("syntax error in subpattern name (missing terminator?)");
            pos_ = end + 1;
          } else {
            Flags f = flags_;
            char term = 0;
            if (Error e = ParseFlags(f, term)) return e;
            if (term == ')') {
              // Applies to the rest of the enclosing group.
              flags_ = f;
              out.kind = RegexNode::Empty;
              quantifiable = false;
              return {};
            }
            // With ':' the new flags cover just this group's body. ParseAlt gives back the flags
            // it was entered with, which are these, so the outer set must be restored afterwards
            // from saved.
            flags_ = f;
          }
        }
        if (Error e = ParseAlt(out, depth + 1)) return e;
        flags_ = saved;
        if (AtEnd() || p_[pos_] != ')') return Bad("missing )");
        ++pos_;
        return {};
      }
      case ')': return Bad("unmatched closing parenthesis");
      case '[': return ParseClass(out);
      case '.':
        ++pos_;
        out.kind = RegexNode::Dot;
        out.dotall = flags_.s;
        return {};
      case '^':
        ++pos_;
        out.kind = RegexNode::Assert;
        out.assertOp = flags_.m ? Op::BolM : Op::Bol;
        quantifiable = false;
        return {};
      case '$':
        ++pos_;
        out.kind = RegexNode::Assert;
        out.assertOp = flags_.m ? Op::EolM : Op::Eol;
        quantifiable = false;
        return {};
      case '*':
      case '+':
      case '?': return Bad("nothing to repeat");
      case '{': {
        // A '{' that starts a valid quantifier has nothing to repeat.
        std::size_t save = pos_;
        ++pos_;
        int a;
        if (ReadInt(a) && !AtEnd() && (p_[pos_] == '}' || p_[pos_] == ',')) {
          pos_ = save;
          return Bad("nothing to repeat");
        }
        pos_ = save + 1;
        Literal(out, '{');
        return {};
      }
      case '\\': return ParseEscape(out, quantifiable);
      default: Literal(out, NextCp()); return {};
    }
  }

  void Literal(RegexNode& out, std::uint32_t c) {
    out.kind = RegexNode::Lit;
    // Folding is switched on just for characters that have another case, so a digit under i
    // remains an exact comparison. The stored character is folded here once, and the matcher folds
    // the text side.
    out.fold = flags_.i && (Fold(c) != c || OtherCase(c) != c);
    out.c = out.fold ? Fold(c) : c;
  }

  // Registers a class and points the node at it. Normalizing is required because InRanges does a
  // binary search; the index stays valid while the list grows, which a pointer would not.
  void ClassNode(RegexNode& out, Ranges r, bool negate) {
    Normalize(r);
    ClassDef d;
    d.ranges = std::move(r);
    d.negate = negate;
    d.fold = flags_.i;
    classes_.push_back(std::move(d));
    out.kind = RegexNode::Cls;
    out.cls = int(classes_.size() - 1);
  }

  // Reads an escape that stands for one code point; false when it is not one.
  Error EscapedChar(char e, std::uint32_t& cp, bool& isChar) {
    isChar = true;
    switch (e) {
      case 't': cp = '\t'; return {};
      case 'n': cp = '\n'; return {};
      case 'r': cp = '\r'; return {};
      case 'f': cp = '\f'; return {};
      case 'v': cp = '\v'; return {};
      case 'a': cp = 7; return {};
      case 'e': cp = 27; return {};
      case '0': {
        cp = 0;
        // At most two more octal digits are taken: \012 is 10, and in \0123 the 3 is a separate
        // literal.
        for (int k = 0; k < 2 && !AtEnd() && p_[pos_] >= '0' && p_[pos_] <= '7'; ++k) {
          cp = cp * 8 + std::uint32_t(p_[pos_++] - '0');
        }
        return {};
      }
      case 'x': {
        cp = 0;
        if (!AtEnd() && p_[pos_] == '{') {
          std::size_t end = p_.find('}', pos_);
          if (end == std::string_view::npos) return Bad("missing } after \\x{");
          for (std::size_t k = pos_ + 1; k < end; ++k) {
            int h = Hex(p_[k]);
            if (h < 0) return Bad("non-hex character in \\x{}");
            cp = cp * 16 + std::uint32_t(h);
            // Testing after each digit also keeps cp from overflowing, however many digits the
            // braces hold.
            if (cp > kMaxCp) return Bad("character code point value in \\x{} is too large");
          }
          pos_ = end + 1;
          return {};
        }
        for (int k = 0; k < 2 && !AtEnd() && Hex(p_[pos_]) >= 0; ++k) {
          cp = cp * 16 + std::uint32_t(Hex(p_[pos_++]));
        }
        return {};
      }
      case 'u': {
        cp = 0;
        int k = 0;
        for (; k < 4 && !AtEnd() && Hex(p_[pos_]) >= 0; ++k) {
          cp = cp * 16 + std::uint32_t(Hex(p_[pos_++]));
        }
        if (k != 4) return Bad("\\u must be followed by four hex digits");
        return {};
      }
      case 'c': {
        if (AtEnd()) return Bad("\\c at end of pattern");
        cp = std::uint32_t(static_cast<unsigned char>(p_[pos_++])) ^ 0x40u;
        if (cp >= 0x60 && cp < 0x80) cp -= 0x20;  // lower-case letters
        return {};
      }
      default: break;
    }
    if ((e >= 'a' && e <= 'z') || (e >= 'A' && e <= 'Z') || (e >= '1' && e <= '9')) {
      isChar = false;
      return {};
    }
    // Any other escaped character stands for itself.
    pos_ -= 1;
    cp = NextCp();
    return {};
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool ClassEscape(char e, Ranges& r) {
    switch (e) {
      case 'd': r = DigitRanges(); return true;
      case 'D': r = Complement(DigitRanges()); return true;
      case 'w': r = WordRanges(); return true;
      case 'W': r = Complement(WordRanges()); return true;
      case 's': r = SpaceRanges(); return true;
      case 'S': r = Complement(SpaceRanges()); return true;
      default: return false;
    }
  }

  Error ParseEscape(RegexNode& out, bool& quantifiable) {
    ++pos_;
    if (AtEnd()) return Bad("\\ at end of pattern");
    char e = p_[pos_++];
    Ranges r;
    if (ClassEscape(e, r)) {
      ClassNode(out, std::move(r), false);
      return {};
    }
    switch (e) {
      case 'b':
      case 'B':
      case 'A':
      case 'z':
      case 'Z':
        out.kind = RegexNode::Assert;
        // \A and \Z map to the operations that ignore the m flag, unlike ^ and $, so (?m)\Aabc
        // still matches just at the start of the text.
        out.assertOp = e == 'b'   ? Op::WordB
                       : e == 'B' ? Op::NotWordB
                       : e == 'A' ? Op::Bol
                       : e == 'z' ? Op::EndText
                                  : Op::Eol;
        quantifiable = false;
        return {};
      case 'Q': {
        // Literal text up to \E (or the end).
        std::size_t end = p_.find("\\E", pos_);
        // Without a closing \E the quoted text runs to the end of the pattern. Its characters
        // still go through Literal, so the i flag applies to them.
        std::string_view lit = p_.substr(pos_, end == std::string_view::npos ? p_.npos : end - pos_);
        pos_ = end == std::string_view::npos ? p_.size() : end + 2;
        out.kind = RegexNode::Cat;
        for (std::size_t k = 0; k < lit.size();) {
          std::size_t len;
          std::uint32_t c = DecodeAt(lit, k, len);
          k += len;
          RegexNode n;
          Literal(n, c);
          out.kids.push_back(std::move(n));
        }
        return {};
      }
      case 'E': out.kind = RegexNode::Empty; quantifiable = false; return {};
      default: break;
    }
    std::uint32_t cp;
    bool isChar;
    if (Error err = EscapedChar(e, cp, isChar)) return err;
    if (!isChar) {
      if (e >= '1' && e <= '9') return Bad("back references are not supported");
      return Bad(std::string("unrecognized character follows \\: ") + e);
    }
    Literal(out, cp);
    return {};
  }

  Error ParseClass(RegexNode& out) {
    ++pos_;  // '['
    bool negate = false;
    if (!AtEnd() && p_[pos_] == '^') {
      negate = true;
      ++pos_;
    }
    Ranges r;
    // A ']' directly after '[' or '[^' is an ordinary member: []a] holds ']' and 'a'.
    bool first = true;
    for (;;) {
      if (AtEnd()) return Bad("missing terminating ] for character class");
      char c = p_[pos_];
      if (c == ']' && !first) {
        ++pos_;
        break;
      }
      first = false;
      if (c == '[' && pos_ + 1 < p_.size() && p_[pos_ + 1] == ':') {
        std::size_t end = p_.find(":]", pos_ + 2);
        // With no closing ":]" in the rest of the pattern, the '[' falls through and is read as a
        // plain member.
        if (end != std::string_view::npos) {
          std::string_view name = p_.substr(pos_ + 2, end - pos_ - 2);
          Ranges add;
          if (!PosixClass(name, add)) return Bad("unknown POSIX class name");
          r.insert(r.end(), add.begin(), add.end());
          pos_ = end + 2;
          continue;
        }
      }
      std::uint32_t lo;
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return Bad("\\ at end of pattern");
        char e = p_[pos_++];
        Ranges add;
        if (ClassEscape(e, add)) {
          r.insert(r.end(), add.begin(), add.end());
          continue;
        }
        if (e == 'b') {
          // Inside a class \b means backspace, not a word boundary.
          lo = 8;
        } else {
          bool isChar;
          if (Error err = EscapedChar(e, lo, isChar)) return err;
          if (!isChar) return Bad(std::string("unrecognized character follows \\: ") + e);
        }
      } else {
        lo = NextCp();
      }
      std::uint32_t hi = lo;
      // A dash makes a range unless it is the last thing before ']': in [a-] it is left to be read
      // as a member on the next round.
      if (pos_ + 1 < p_.size() && p_[pos_] == '-' && p_[pos_ + 1] != ']') {
        ++pos_;
        char d = p_[pos_];
        if (d == '\\') {
          ++pos_;
          if (AtEnd()) return Bad("\\ at end of pattern");
          char e = p_[pos_++];
          Ranges add;
          if (ClassEscape(e, add)) {
            // "a-\d": the dash is literal.
            r.push_back({lo, lo});
            r.push_back({'-', '-'});
            r.insert(r.end(), add.begin(), add.end());
            continue;
          }
          bool isChar;
          if (Error err = EscapedChar(e, hi, isChar)) return err;
          if (!isChar) return Bad(std::string("unrecognized character follows \\: ") + e);
        } else {
          hi = NextCp();
        }
        // Equal ends are allowed, so [a-a] is just 'a'. Later code relies on lo <= hi, for
        // instance when it subtracts the two as unsigned numbers.
        if (hi < lo) return Bad("range out of order in character class");
      }
      r.push_back({lo, hi});
    }
    if (flags_.i) {
      // Add the other case of every letter range (small ranges only; large
      // ranges are matched through folding at run time).
      Ranges extra;
      // New entries gather in a separate list because adding to r during the loop would invalidate
      // its iterators.
      for (auto& x : r) {
        if (x.second - x.first > 2000) continue;
        for (std::uint32_t k = x.first; k <= x.second; ++k) {
          std::uint32_t o = OtherCase(k);
          if (o != k) extra.push_back({o, o});
        }
      }
      r.insert(r.end(), extra.begin(), extra.end());
    }
    ClassNode(out, std::move(r), negate);
    return {};
  }

  static bool PosixClass(std::string_view name, Ranges& r) {
    if (name == "alpha") r = {{'A', 'Z'}, {'a', 'z'}};
    else if (name == "digit") r = DigitRanges();
    else if (name == "alnum") r = {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
    else if (name == "space") r = SpaceRanges();
    else if (name == "upper") r = {{'A', 'Z'}};
    else if (name == "lower") r = {{'a', 'z'}};
    else if (name == "word") r = WordRanges();
    else if (name == "xdigit") r = {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
    else if (name == "punct") r = {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}};
    else if (name == "blank") r = {{' ', ' '}, {'\t', '\t'}};
    else if (name == "cntrl") r = {{0, 31}, {127, 127}};
    else if (name == "print") r = {{32, 126}};
    else if (name == "graph") r = {{33, 126}};
    else return false;
    return true;
  }

  // A view, not a copy: the pattern text must outlive the parser.
  std::string_view p_;
  std::size_t pos_ = 0;
  Flags flags_;
  // Owned by the caller, because the compiled pattern still needs the classes after the parser is
  // gone.
  std::vector<ClassDef>& classes_;
};

// Turns the tree into instructions by appending to the program. Code for a node falls through to
// whatever is emitted after it, so sequences need no jumps. Forward targets are filled in once
// known, through indices, since the vector may reallocate as it grows.
class RegexCompiler {
 public:
  explicit RegexCompiler(std::vector<Inst>& prog) : prog_(prog) {}

  Error Emit(const RegexNode& n) {
    // Checked on entry to each node, so the expansion of nested repeats is cut off shortly after
    // the limit is passed.
    if (prog_.size() > kMaxProgram) {
      return Error::New("Regular expression is invalid: regular expression is too large");
    }
    switch (n.kind) {
      case RegexNode::Empty: return {};
      case RegexNode::Lit: prog_.push_back(Inst{Op::Char, n.fold, n.c, 0, 0}); return {};
      case RegexNode::Dot: prog_.push_back(Inst{n.dotall ? Op::AnyNL : Op::Any, false, 0, 0, 0}); return {};
      case RegexNode::Cls:
        prog_.push_back(Inst{Op::Class, false, std::uint32_t(n.cls), 0, 0});
        return {};
      case RegexNode::Assert: prog_.push_back(Inst{n.assertOp, false, 0, 0, 0}); return {};
      case RegexNode::Cat:
        for (const RegexNode& k : n.kids) {
          if (Error e = Emit(k)) return e;
        }
        return {};
      // Branches but the last get a Split in front and a Jmp to the end behind. a|b becomes 0
      // Split(1,3), 1 Char a, 2 Jmp 4, 3 Char b, with 4 the next instruction.
      case RegexNode::Alt: {
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i < n.kids.size(); ++i) {
          if (i + 1 < n.kids.size()) {
            std::size_t split = prog_.size();
            prog_.push_back(Inst{Op::Split, false, 0, int(split + 1), 0});
            if (Error e = Emit(n.kids[i])) return e;
            jumps.push_back(prog_.size());
            prog_.push_back(Inst{Op::Jmp, false, 0, 0, 0});
            prog_[split].y = int(prog_.size());
          } else {
            if (Error e = Emit(n.kids[i])) return e;
          }
        }
        for (std::size_t j : jumps) prog_[j].x = int(prog_.size());
        return {};
      }
      case RegexNode::Rep: {
        const RegexNode& body = n.kids[0];
        // The mandatory copies come first, one after another; the optional part follows them.
        for (int i = 0; i < n.min; ++i) {
          if (Error e = Emit(body)) return e;
        }
        // Unbounded tail as a loop. a+ becomes 0 Char a, 1 Split(2,4), 2 Char a, 3 Jmp 1, and
        // leaves at 4.
        if (n.max == -1) {
          std::size_t split = prog_.size();
          prog_.push_back(Inst{Op::Split, false, 0, int(split + 1), 0});
          if (Error e = Emit(body)) return e;
          prog_.push_back(Inst{Op::Jmp, false, 0, int(split), 0});
          prog_[split].y = int(prog_.size());
        } else {
          std::vector<std::size_t> splits;
          // Each optional copy sits behind a Split that can leave for the common end. a{2,4}
          // becomes 0 a, 1 a, 2 Split(3,6), 3 a, 4 Split(5,6), 5 a. With equal bounds nothing is
          // added here.
          for (int i = n.min; i < n.max; ++i) {
            splits.push_back(prog_.size());
            prog_.push_back(Inst{Op::Split, false, 0, int(prog_.size() + 1), 0});
            if (Error e = Emit(body)) return e;
          }
          for (std::size_t s : splits) prog_[s].y = int(prog_.size());
        }
        return {};
      }
    }
    return {};
  }

 private:
  std::vector<Inst>& prog_;
};

// Whole pattern as one literal text (with or without a leading ^), for the
// common case of quoted search text.
bool LiteralOf(const RegexNode& n, bool& anchored, bool& fold, std::string& text) {
  std::vector<const RegexNode*> parts;
  if (n.kind == RegexNode::Cat) {
    for (const RegexNode& k : n.kids) parts.push_back(&k);
  } else {
    parts.push_back(&n);
  }
  anchored = false;
  fold = false;
  bool plain = false;
  text.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const RegexNode& k = *parts[i];
    // Only Bol counts. Under the m flag ^ is BolM, which can also match after a newline, so it
    // ends the literal route.
    if (i == 0 && k.kind == RegexNode::Assert && k.assertOp == Op::Bol) {
      anchored = true;
      continue;
    }
    if (k.kind != RegexNode::Lit) return false;
    std::uint32_t c = k.c;
    if (k.fold) {
      // The folded search compares bytes and lowers ASCII letters only, so a wider character with
      // two cases needs the NFA.
      if (c >= 0x80) return false;
      fold = true;
    } else if (c >= 'A' && c <= 'Z') {
      plain = true;  // an upper-case letter that must match exactly
    }
    // Writes the code point back as UTF-8, because LiteralPattern compares raw bytes of the text.
    if (c < 0x80) {
      text.push_back(char(c));
    } else if (c < 0x800) {
      text.push_back(char(0xC0 | (c >> 6)));
      text.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      text.push_back(char(0xE0 | (c >> 12)));
      text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(char(0x80 | (c & 0x3F)));
    } else {
      text.push_back(char(0xF0 | (c >> 18)));
      text.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      text.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      text.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return !(fold && plain);
}

// A literal text, anchored or not; with fold, ASCII letters match either case
// (the text is held in lower case).
class LiteralPattern final : public Pattern {
 public:
  LiteralPattern(std::string text, bool anchored, bool fold)
      : text_(std::move(text)), anchored_(anchored), fold_(fold) {}
  bool Search(std::string_view s) const override {
    if (!fold_) return anchored_ ? s.substr(0, text_.size()) == text_ : s.find(text_) != s.npos;
    // Besides being a shortcut, this keeps the unsigned subtraction below from wrapping around.
    if (s.size() < text_.size()) return false;
    // An anchored pattern tries offset 0 alone; otherwise the last offset is the one where the
    // text just fits.
    std::size_t last = anchored_ ? 0 : s.size() - text_.size();
    for (std::size_t i = 0; i <= last; ++i) {
      std::size_t k = 0;
      while (k < text_.size() && Lower(s[i + k]) == text_[k]) ++k;
      if (k == text_.size()) return true;
    }
    return false;
  }

 private:
  static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
  std::string text_;
  bool anchored_;
  bool fold_;
};

// Runs the program over the text, keeping the set of instructions waiting for the next character.
// Working state is local to Search, so the object does not change between calls.
class NfaPattern final : public Pattern {
 public:
  NfaPattern(std::vector<Inst> prog, std::vector<ClassDef> classes, bool anchoredStart)
      : anchoredStart_(anchoredStart), prog_(std::move(prog)), classes_(std::move(classes)) {}

  bool Search(std::string_view s) const override {
    const std::size_t n = prog_.size();
    // Sparse sets of program counters for the current and next step.
    std::vector<int> dense[2];
    // Holds one stamp per instruction, so the visited marks need no clearing: raising step
    // outdates them all. The start value -1 differs from step 0.
    std::vector<int> gen(n, -1);  // step at which a pc was added to the list
    dense[0].reserve(n);
    dense[1].reserve(n);
    std::vector<int> stack;
    stack.reserve(n);
    int step = 0;

    std::size_t pos = 0;
    std::uint32_t prev = 0;
    bool hasPrev = false;
    int cur = 0;
    for (;;) {
      std::size_t len = 0;
      bool atEnd = pos >= s.size();
      std::uint32_t c = atEnd ? 0 : DecodeAt(s, pos, len);
      Ctx ctx{hasPrev, prev, !atEnd, c, pos, s};
      // A new thread starts at every position (unanchored search).
      if (Add(0, dense[cur], gen, step, stack, ctx)) return true;
      if (atEnd) return false;
      std::vector<int>& next = dense[cur ^ 1];
      next.clear();
      // A new step must begin before anything is added to next. The thread started at the top of
      // the following round uses this same step, so it shares the marks and skips instructions
      // already listed.
      ++step;
      std::size_t npos = pos + len;
      std::size_t nlen = 0;
      bool nAtEnd = npos >= s.size();
      std::uint32_t nc = nAtEnd ? 0 : DecodeAt(s, npos, nlen);
      // Assertions that follow a consumed character look at the position after it. This context
      // equals the ctx built in the next round, which lets both rounds share one set of marks.
      Ctx nctx{true, c, !nAtEnd, nc, npos, s};
      // Reads one list while Add appends to the other, so the list being walked never changes
      // under the loop.
      for (int pc : dense[cur]) {
        const Inst& in = prog_[std::size_t(pc)];
        bool ok = false;
        switch (in.op) {
          case Op::Char: ok = in.fold ? Fold(c) == in.c : c == in.c; break;
          case Op::Any: ok = c != '\n'; break;
          case Op::AnyNL: ok = true; break;
          case Op::Class: ok = classes_[in.c].Has(c); break;
          default: break;
        }
        if (ok && Add(pc + 1, next, gen, step, stack, nctx)) return true;
      }
      dense[cur].clear();
      cur ^= 1;
      prev = c;
      hasPrev = true;
      pos = npos;
      // Nothing alive and the pattern must start at the beginning: done.
      if (dense[cur].empty() && anchoredStart_) return false;
    }
  }

 private:
  struct Ctx {
    bool hasPrev;
    std::uint32_t prev;
    bool hasCur;
    std::uint32_t cur;
    std::size_t pos;
    std::string_view s;
  };

  // Decides a zero-width test from the characters on both sides of the position.
  bool Assert(Op op, const Ctx& x) const {
    switch (op) {
      case Op::Bol: return !x.hasPrev;
      case Op::BolM: return !x.hasPrev || x.prev == '\n';
      // The position test limits this to a newline that is the last byte: in "a\nb\n" it holds
      // before the second newline and not before the first.
      case Op::Eol: return !x.hasCur || (x.cur == '\n' && x.pos + 1 == x.s.size());
      case Op::EolM: return !x.hasCur || x.cur == '\n';
      case Op::EndText: return !x.hasCur;
      case Op::WordB:
      case Op::NotWordB: {
        // A missing neighbour at either end of the text counts as a non-word character, so \b
        // holds at both ends of "ab".
        bool a = x.hasPrev && IsWord(x.prev), b = x.hasCur && IsWord(x.cur);
        return (a != b) == (op == Op::WordB);
      }
      default: return false;
    }
  }

  // Adds pc and everything reachable through jumps, splits and assertions
  // that hold here; true when Match is reached.
  bool Add(int start, std::vector<int>& list, std::vector<int>& gen, int step,
           std::vector<int>& stack, const Ctx& x) const {
    // The stack is scratch space lent by Search to save an allocation per call; its old content
    // does not matter.
    stack.clear();
    stack.push_back(start);
    while (!stack.empty()) {
      int pc = stack.back();
      stack.pop_back();
      // Visits an instruction once per step. This bounds the work per character by the program
      // size and ends loops that consume nothing, as in (a*)*. A failed assertion is marked too,
      // which is right because the context is the same throughout a step.
      if (gen[std::size_t(pc)] == step) continue;
      gen[std::size_t(pc)] = step;
      const Inst& in = prog_[std::size_t(pc)];
      switch (in.op) {
        case Op::Match: return true;
        case Op::Jmp: stack.push_back(in.x); break;
        case Op::Split:
          stack.push_back(in.y);
          stack.push_back(in.x);
          break;
        // Instructions that need a character wait in the list, which is why the switch in Search
        // handles just these four.
        case Op::Char:
        case Op::Any:
        case Op::AnyNL:
        case Op::Class: list.push_back(pc); break;
        default:
          if (Assert(in.op, x)) stack.push_back(pc + 1);
          break;
      }
    }
    return false;
  }

  bool anchoredStart_;
  std::vector<Inst> prog_;
  std::vector<ClassDef> classes_;
};

// True only when every way into the pattern passes through Bol first. A repeat gives false, since
// (^a)* can skip its body. A false answer costs time but not correctness, because Bol is still
// tested during the run.
bool StartsAnchored(const RegexNode& n) {
  if (n.kind == RegexNode::Assert) return n.assertOp == Op::Bol;
  if (n.kind == RegexNode::Cat && !n.kids.empty()) return StartsAnchored(n.kids[0]);
  if (n.kind == RegexNode::Alt) {
    for (const RegexNode& k : n.kids) {
      // One free branch is enough to need the full scan: in ^a|b the b may match anywhere.
      if (!StartsAnchored(k)) return false;
    }
    return !n.kids.empty();
  }
  return false;
}

}  // namespace

Outcome<std::shared_ptr<const Pattern>> Pattern::Compile(std::string_view pattern,
                                                         std::string_view options) {
  Flags f;
  for (char o : options) {
    switch (o) {
      case 'i': f.i = true; break;
      case 'm': f.m = true; break;
      case 's': f.s = true; break;
      case 'x': f.x = true; break;
      case 'u': break;  // text is always UTF-8
      default:
        return {nullptr, Error::New(std::string("invalid flag in regex options: ") + o)};
    }
  }
  // Tests the raw pattern bytes; the written escapes \0 and \x00 are not affected.
  if (pattern.find('\0') != std::string_view::npos) {
    return {nullptr, Error::New("Regular expression is invalid: the pattern holds a NUL byte")};
  }
  // Filled by the parser and later moved into the NfaPattern. The class numbers in the
  // instructions are indices, so they survive the move.
  std::vector<ClassDef> classes;
  RegexNode root;
  Parser parser(pattern, f, classes);
  if (Error e = parser.Parse(root)) return {nullptr, e};
  bool anchored, fold;
  std::string text;
  // A plain literal skips the NFA. The class list can be dropped here, since a class node would
  // have made LiteralOf return false.
  if (LiteralOf(root, anchored, fold, text)) {
    return {std::make_shared<LiteralPattern>(std::move(text), anchored, fold), {}};
  }
  std::vector<Inst> prog;
  RegexCompiler c(prog);
  if (Error e = c.Emit(root)) return {nullptr, e};
  // Code for the tree falls through to this, so arriving here means that the whole pattern has
  // matched.
  prog.push_back(Inst{Op::Match, false, 0, 0, 0});
  // Emit tests the size before it appends, so its last additions and the Match can still cross the
  // limit.
  if (prog.size() > kMaxProgram) {
    return {nullptr, Error::New("Regular expression is invalid: regular expression is too large")};
  }
  return {std::make_shared<NfaPattern>(std::move(prog), std::move(classes), StartsAnchored(root)),
          {}};
}

}  // namespace docstore::engine
