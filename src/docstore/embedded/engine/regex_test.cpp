// The regular expressions of queries: syntax, options, refusals, and inputs
// that must not make a match run away.
#include "docstore/embedded/engine/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace docstore::engine {
namespace {

// Checks Pattern by compiling small patterns and comparing what Search or the error text gives
// with fixed answers. One table covers matches, a second the exact wording of refusals, and a last
// test feeds long or deeply nested input. A compiled value is used only after its err has been
// asserted clear. Since Search looks for a match anywhere in the text, rows about the whole text
// carry their own anchors.
struct RegexCase {
  const char* pattern;
  const char* options;
  const char* text;
  bool want;
};

TEST(EngineRegex, Matches) {
  // Backslashes are doubled for C++, so "\\d" reaches Compile as \d. The two \d{2,3} rows show
  // what anchoring does: unanchored it finds 12 inside a12b, while between ^ and $ the four digits
  // of 1234 are one too many.
  const std::vector<RegexCase> cases = {
      {"abc", "", "xxabcxx", true},
      {"abc", "", "ABC", false},
      {"abc", "i", "xABCx", true},
      {"^abc$", "", "abc", true},
      {"^abc$", "", "abcd", false},
      {"^b", "", "a\nb", false},
      {"^b", "m", "a\nb", true},
      {"a$", "", "a\nb", false},
      {"a$", "m", "a\nb", true},
      {"a.c", "", "a\nc", false},
      {"a.c", "s", "a\nc", true},
      {"a b # comment", "x", "ab", true},
      {"colou?r", "", "color", true},
      {"colou?r", "", "colouur", false},
      {"[a-c]+x", "", "zzbcax", true},
      {"[^a-c]", "", "abc", false},
      {"\\d{2,3}", "", "a12b", true},
      {"^\\d{2,3}$", "", "1234", false},
      {"\\w+\\s\\w+", "", "hello world", true},
      {"(foo|bar)baz", "", "barbaz", true},
      {"(?:foo|bar)baz", "", "fobaz", false},
      {"(?i)abc", "", "ABC", true},
      {"\\bcat\\b", "", "a cat.", true},
      {"\\bcat\\b", "", "concat", false},
      {"\\Qa.b\\E", "", "a.b", true},
      {"\\Qa.b\\E", "", "axb", false},
      // Text quoted escape by escape, as built from user input.
      {"\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$", "", "x.+*?()|[]{}^$y", true},
      {"a\\-b\\/c", "", "a-b/c", true},
      {"", "", "", true},
      {"^$", "", "", true},
      {"^$", "", "x", false},
      {"x*", "", "", true},
      // Case folding beyond ASCII.
      {"\xC3\xA9t\xC3\xA9", "i", "\xC3\x89T\xC3\x89", true},
      {"\xD0\xB4", "i", "\xD0\x94", true},
      {"caf\xC3\xA9", "", "cafe", false},
      {"^.$", "", "\xC3\xA9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("/") + c.pattern + "/" + c.options + " on \"" + c.text + "\"");
    auto p = Pattern::Compile(c.pattern, c.options);
    // A pattern that does not compile ends the whole test, as there is no value to search with; a
    // wrong answer below is only recorded and the next row still runs.
    ASSERT_FALSE(p.err) << p.err.Text();
    EXPECT_EQ(p.value->Search(c.text), c.want);
  }
}

TEST(EngineRegex, Refusals) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"(", "Regular expression is invalid: missing )"},
      {"a)", "Regular expression is invalid: unmatched closing parenthesis"},
      {"[a-", "Regular expression is invalid: missing terminating ] for character class"},
      {"[z-a]", "Regular expression is invalid: range out of order in character class"},
      {"*a", "Regular expression is invalid: nothing to repeat"},
      {"a{2,1}", "Regular expression is invalid: numbers out of order in {} quantifier"},
      {"(a)\\1", "Regular expression is invalid: back references are not supported"},
      {"a\\", "Regular expression is invalid: \\ at end of pattern"},
  };
  for (const auto& [pattern, text] : cases) {
    SCOPED_TRACE(pattern);
    auto p = Pattern::Compile(pattern, "");
    ASSERT_TRUE(p.err);
    EXPECT_EQ(p.err.Text(), text);
  }
  // The valid i comes first, so the message has to name the letter that was refused and not just
  // the first one.
  auto p = Pattern::Compile("a", "iq");
  ASSERT_TRUE(p.err);
  EXPECT_EQ(p.err.Text(), "invalid flag in regex options: q");
}

TEST(EngineRegex, NoRunawayOnHostileInput) {
  // Patterns that make a backtracking matcher take exponential time.
  auto p = Pattern::Compile("^(a+)+$", "");
  ASSERT_FALSE(p.err);
  // The closing b makes the anchored match fail only after all 5000 letters have been read.
  std::string text(5000, 'a');
  text += 'b';
  EXPECT_FALSE(p.value->Search(text));
  auto q = Pattern::Compile("(x+x+)+y", "");
  ASSERT_FALSE(q.err);
  EXPECT_FALSE(q.value->Search(std::string(5000, 'x')));
  // Deep nesting is refused, not recursed into.
  std::string deep(5000, '(');
  // The parentheses balance, so a missing one cannot be the reason for the refusal.
  deep += std::string(5000, ')');
  EXPECT_TRUE(Pattern::Compile(deep, "").err);
  // Bytes that are not UTF-8 are read as themselves.
  auto r = Pattern::Compile("a.b", "");
  ASSERT_FALSE(r.err);
  // The literal is in two pieces because a hex escape takes every hex digit after it, and b is
  // one. The dot has to accept the lone FF byte as one character.
  EXPECT_TRUE(r.value->Search(std::string("a\xFF" "b")));
}

}  // namespace
}  // namespace docstore::engine
