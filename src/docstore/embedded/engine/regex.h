// Regular expressions of queries ($regex, BSON regex values, $not).
//
// A linear-time matcher (a Thompson NFA over UTF-8 code points): no
// backtracking, so no input can make a match run away or exhaust the stack.
// Syntax: literals, ".", classes ([a-z], [^...], \d \w \s and negations),
// anchors ^ $ \A \z \Z, word boundaries \b \B, groups ( ), (?: ), (?<name> ),
// alternation, quantifiers * + ? {n} {n,} {n,m} (lazy and possessive forms
// accepted; only whether a match exists is asked), \Q...\E quoting, inline
// flags (?imsx-imsx) and (?i: ...). Options: i (case-insensitive: ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic), m (^ and $ at line breaks),
// s ("." matches a line break), x (blanks and # comments ignored).
// Back-references and look-around are refused.
#pragma once

#include <memory>
#include <string_view>

#include "toolkit/value.h"

namespace docstore::engine {

class Pattern {
 public:
  virtual ~Pattern() = default;
  // True when the pattern matches somewhere in text.
  virtual bool Search(std::string_view text) const = 0;

  // Errors: "Regular expression is invalid: <reason>" and, for an unknown
  // option letter, "invalid flag in regex options: <letter>".
  static toolkit::Outcome<std::shared_ptr<const Pattern>> Compile(std::string_view pattern,
                                                                  std::string_view options);
};

}  // namespace docstore::engine
