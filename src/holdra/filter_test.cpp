/*
 * Checks filters from their construction to the verdict on a record. A table of cases runs MatchM
 * against one shared record, and separate tests cover very long texts, operands that are not text,
 * lookup through CheckValue, the makers and QuoteRegexMeta. F takes field, operator and value as
 * they are, which lets the tests form shapes the makers do not produce, such as "$in" with a plain
 * number.
 */
#include "holdra/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace holdra {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

Filter F(std::string field, std::string op, Value v) {
  return Filter{std::move(field), std::move(op), std::move(v)};
}

// The members are chosen to work against each other: "x.y" stands beside an "x" that holds a
// nested "y", "name" and "call" contain regular-expression metacharacters, and "lines" contains a
// line break. The expected results in the case table depend on these exact values, so a change
// here can turn cases around.
M Record() {
  return M{
      {"status", "A"},
      {"a", M{{"b", 5}}},
      {"country", "Kenya"},
      {"n", 2},
      {"x.y", "dotted member"},
      {"x", M{{"y", "nested member"}}},
      {"name", "a.b+c"},
      {"call", "f(x)[0]"},
      {"lines", "abc\ndef"},
  };
}

// The name is what SCOPED_TRACE prints when a case fails, so it should tell the row apart from the
// others. The filters are the whole list handed to MatchM in one call.
struct Case {
  const char* name;
  std::vector<Filter> filters;
  bool match;
};

TEST(MatchM, Cases) {
  // With the record's status "A" this filter holds and the next one fails; the list cases mix the
  // two to show how single verdicts combine.
  const Filter holds = F("status", "$eq", "A");
  const Filter fails = F("status", "$eq", "B");
  const std::vector<Case> cases = {
      // absent fields
      {"ne other value", {F("status", "$ne", "B")}, true},
      {"ne same value", {F("status", "$ne", "A")}, false},
      {"ne absent field", {F("missing", "$ne", "B")}, true},
      {"eq absent field", {F("missing", "$eq", "B")}, false},
      {"nin absent field", {Nin("missing", 1, 2)}, true},
      {"in absent field", {In("missing", 1, 2)}, false},
      // paths
      {"path gt", {F("a.b", "$gt", 3)}, true},
      {"path missing part", {F("a.c", "$gt", 3)}, false},
      {"member with point wins over path", {F("x.y", "$eq", "dotted member")}, true},
      {"path through text", {F("status.x", "$eq", "A")}, false},
      {"path through text, ne", {F("status.x", "$ne", "A")}, true},
      // comparisons
      {"lte", {F("n", "$lte", 2)}, true},
      {"lt", {F("n", "$lt", 2)}, false},
      // $in / $nin through the JSON form: whole numbers meet floating ones
      {"in whole number", {In("n", 1, 2)}, true},
      {"in other numbers", {In("n", 1, 3)}, false},
      {"in texts", {In("country", "Uganda", "Kenya")}, true},
      {"nin member", {Nin("n", 1, 2)}, false},
      {"nin non-member", {Nin("n", 7)}, true},
      {"in value not a list", {F("n", "$in", 2)}, false},
      // text operators
      {"contains ignores case", {Contains("country", "ENY")}, true},
      {"contains second text", {Contains("country", "zz", "ken")}, true},
      {"contains none", {Contains("country", "zz", "yy")}, false},
      {"contains empty list", {Contains("country", std::vector<std::string>{})}, false},
      {"contains value not a list", {F("country", "$contains", "ken")}, false},
      {"contains on a number", {Contains("n", "2")}, false},
      {"startwith keeps case", {F("country", "$startwith", "ken")}, false},
      {"startwith", {F("country", "$startwith", "Ken")}, true},
      {"endwith", {F("country", "$endwith", "nya")}, true},
      {"endwith keeps case", {F("country", "$endwith", "NYA")}, false},
      {"startwith on a number", {F("n", "$startwith", "2")}, false},
      {"startwith across a line break", {F("lines", "$startwith", "abc")}, false},
      {"endwith across a line break", {F("lines", "$endwith", "def")}, false},
      // the caller's text is literal, never a pattern
      {"contains point is literal", {Contains("country", "K.nya")}, false},
      {"contains metacharacters", {Contains("name", "A.B+")}, true},
      {"contains unbalanced bracket", {Contains("call", "(x)[")}, true},
      {"contains unbalanced paren", {Contains("call", "((")}, false},
      {"startwith point is literal", {F("country", "$startwith", "K.n")}, false},
      {"startwith dot-star is literal", {F("country", "$startwith", ".*")}, false},
      {"startwith metacharacters", {F("name", "$startwith", "a.b+")}, true},
      {"endwith metacharacters", {F("call", "$endwith", "[0]")}, true},
      {"endwith anchor is literal", {F("country", "$endwith", "a$")}, false},
      // unknown operators
      {"unknown operator", {F("status", "$like", "A")}, false},
      // lists of filters
      {"empty list", {}, false},
      {"all hold", {holds, F("n", "$eq", 2)}, true},
      {"one fails", {holds, fails}, false},
      {"no field, other operator only", {F("", "$eq", "A")}, false},
      {"no field, other operator beside a holding one", {F("", "$eq", "B"), holds}, true},
      {"empty and only", {And()}, false},
      {"empty and beside a holding one", {And(), holds}, true},
      {"failing and ends the test", {And(fails, holds), holds}, false},
      {"and of holding filters", {And(holds, F("a.b", "$eq", 5))}, true},
      {"or, second holds", {Or(fails, holds)}, true},
      {"or, none holds", {Or(fails, F("n", "$gt", 9))}, false},
      {"nested or in and", {And(holds, Or(fails, Contains("country", "KEN")))}, true},
      {"and value not a list", {F("", "$and", "x")}, false},
      {"and with an item that is no filter", {F("", "$and", List{Value(holds), Value(3)})}, false},
      {"or with an item that is no filter", {F("", "$or", List{Value(3), Value(holds)})}, true},
      {"sub-filters given as maps",
       {F("", "$and", List{M{{"Field", "status"}, {"Op", "$eq"}, {"Value", "A"}}})},
       true},
  };
  const M rec = Record();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the loop go on after a mismatch, so one run reports every wrong case.
    EXPECT_EQ(MatchM(rec, c.filters), c.match);
  }
}

TEST(MatchM, LongTextsDoNotExhaustTheStack) {
  // The text has 5 + 500000 + 3 = 500008 characters. A matcher that recursed once per character
  // could run out of stack on it.
  const std::string big = "start" + std::string(500000, 'x') + "end";
  const M rec{{"t", big}};
  EXPECT_TRUE(MatchM(rec, {F("t", "$startwith", "start")}));
  EXPECT_TRUE(MatchM(rec, {F("t", "$endwith", "end")}));
  // The match is the last x followed by "end", with case ignored, so the search has to reach the
  // final four characters.
  EXPECT_TRUE(MatchM(rec, {Contains("t", "XEND")}));
  // The text does contain "end", but only at its tail, so a prefix test must refuse it.
  EXPECT_FALSE(MatchM(rec, {F("t", "$startwith", "end")}));

  // A 4 MiB field of one letter against texts that almost match everywhere:
  // the text operators search plainly, with no pattern engine behind them.
  const M wide{{"t", std::string(4u << 20, 'a')}};
  // At nearly every position 64 letters agree before the b fails, which makes a naive search
  // repeat the most work. The wide text has 4194304 positions to try.
  const std::string almost = std::string(64, 'a') + "b";
  EXPECT_FALSE(MatchM(wide, {Contains("t", almost)}));
  EXPECT_TRUE(MatchM(wide, {Contains("t", std::string(64, 'A'))}));
  // The last 65 characters of the text are all a, so the comparison fails only on the leading b.
  EXPECT_FALSE(MatchM(wide, {F("t", "$endwith", "b" + std::string(64, 'a'))}));
  EXPECT_TRUE(MatchM(wide, {F("t", "$endwith", std::string(64, 'a'))}));
  EXPECT_FALSE(MatchM(wide, {F("t", "$startwith", almost)}));
}

TEST(MatchV, NonTextValueFormsUsePlainText) {
  // A number as the operand of $startwith is written in its plain form.
  EXPECT_TRUE(MatchV(Value("12.5kg"), F("w", "$startwith", 12.5)));
  // The operand becomes "12.5", and its third character, the point, meets the 5 of "125kg".
  EXPECT_FALSE(MatchV(Value("125kg"), F("w", "$startwith", 12.5)));
}

TEST(CheckValue, FindsMembersAndPaths) {
  // The name "a.b" can be read two ways here: as a member holding 1 and as a path leading to 2.
  // The expected 1 proves that the member was taken.
  const M rec{{"a.b", 1}, {"a", M{{"b", 2}, {"c", M{{"d", "deep"}}}}}};
  auto [found, v] = CheckValue(rec, F("a.b", "$eq", 0));
  // ASSERT ends the test when nothing was found, because the next line dereferences the pointer
  // from AsInt32.
  ASSERT_TRUE(found);
  EXPECT_EQ(*v.AsInt32(), 1);

  auto deep = CheckValue(rec, F("a.c.d", "$eq", 0));
  ASSERT_TRUE(deep.first);
  EXPECT_EQ(*deep.second.AsString(), "deep");

  // "deep" is text, so the path cannot step into it to look for "e".
  EXPECT_FALSE(CheckValue(rec, F("a.c.d.e", "$eq", 0)).first);
  // The empty part between the two dots names no member of the map under "a".
  EXPECT_FALSE(CheckValue(rec, F("a..b", "$eq", 0)).first);
  EXPECT_FALSE(CheckValue(M(), F("a", "$eq", 0)).first);
}

TEST(Makers, BuildListsThatReadBack) {
  Filter in = In("country", "KE", 3);
  EXPECT_EQ(in.Field, "country");
  EXPECT_EQ(in.Op, "$in");
  ASSERT_NE(in.Value.AsList(), nullptr);
  ASSERT_EQ(in.Value.AsList()->size(), 2u);
  EXPECT_EQ(*in.Value.AsList()->at(0).AsString(), "KE");

  // A single vector of values is excluded from the variadic template, so it reaches the plain
  // overload and gives three items, not one item that is a list.
  EXPECT_EQ(Nin("f", std::vector<Value>{1, 2, 3}).Value.AsList()->size(), 3u);

  Filter c = Contains("name", "abc");
  EXPECT_EQ(c.Op, "$contains");
  EXPECT_EQ(*c.Value.AsList()->at(0).AsString(), "abc");

  Filter a = Or(F("s", "$eq", "A"), In("n", 1));
  EXPECT_EQ(a.Field, "");
  EXPECT_EQ(a.Op, "$or");
  const List* subs = a.Value.AsList();
  ASSERT_NE(subs, nullptr);
  ASSERT_EQ(subs->size(), 2u);
  Filter back;
  // Index 1 is the In filter, so this shows that order is kept and that a filter survives the trip
  // through a value with its own list intact.
  ASSERT_TRUE(FilterFromValue(subs->at(1), back));
  EXPECT_EQ(back.Field, "n");
  EXPECT_EQ(back.Op, "$in");
  EXPECT_EQ(back.Value.AsList()->size(), 1u);

  EXPECT_FALSE(FilterFromValue(Value("text"), back));
  EXPECT_FALSE(FilterFromValue(Value(), back));
}

TEST(QuoteRegexMeta, EscapesEveryMetacharacter) {
  // The input holds 14 metacharacters and the result 28 characters, one backslash before each. Raw
  // strings keep C++ escaping out of the count.
  EXPECT_EQ(QuoteRegexMeta(R"(\.+*?()[]{}|^$)"), R"(\\\.\+\*\?\(\)\[\]\{\}\|\^\$)");
  EXPECT_EQ(QuoteRegexMeta("plain-text é"), "plain-text é");
}

}  // namespace
}  // namespace holdra
