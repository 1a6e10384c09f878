/*
 * Runs pipelines over short lists and checks what they leave in Result, in Error and in the
 * caller's list. Many tests keep a handle to the source list, so they can tell a command that
 * works in place from one that builds a list of its own. Small helpers turn untyped values into
 * plain integers and texts for comparison. Expected errors are compared as text, so a change of
 * wording shows up here.
 */
#include "herdle/herdle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>

#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/list.h"

namespace herdle {
namespace {

using toolkit::Kind;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The shape of a query part: its type text and its value.
struct Part {
  std::string PartType;
  // Written with toolkit:: because a class may not use the plain name Value for the type and then
  // declare a member called Value.
  toolkit::Value Value;
  NORVEX_RECORD(Part, "holdra.QueryPart", NV_FIELD(PartType), NV_FIELD(Value))
};

std::string PartTypeOf(const Value& v) {
  Part p;
  // FromValue gives back an error, so false means that the record was read into p.
  EXPECT_FALSE(toolkit::FromValue(v, p));
  return p.PartType;
}

// The list's items as integers.
std::vector<std::int64_t> Ints(const Value& v) {
  // The kind of each item is lost here, so tests that care about it look at kind() themselves.
  std::vector<std::int64_t> out;
  for (std::int64_t i = 0; i < toolkit::SliceLen(v); ++i) out.push_back(toolkit::ToInt(toolkit::SliceItem(v, i)));
  return out;
}

Value Times(const Value& v, std::int64_t k) { return Value(toolkit::ToInt(v) * k); }

TEST(Herdle, ExecWithoutCommandsAndQueueReset) {
  List l{1, 2};
  Herdle h = From(l);
  EXPECT_FALSE(h.Error);
  h.Exec();
  EXPECT_EQ(h.Error.Text(), "Exec: no command");

  // A failing command stops the ones behind it, keeps the effects of those
  // before it, and the queue is empty afterwards.
  Herdle g = From(l);
  // The sum runs first and gives 1 + 2 = 3, the join fails on its nil right side, and the maximum
  // is never reached.
  g.Sum(nullptr).Join(Value(), nullptr, nullptr).Max(nullptr).Exec();
  EXPECT_EQ(g.Error.Text(), "herdle.join: Right side join data is nil");
  EXPECT_DOUBLE_EQ(g.Result->Sum, 3);
  EXPECT_TRUE(g.Result->Max.IsNil());
  // Nothing is left to run, so the text of the join error gives way to the one for an empty queue.
  g.Exec();
  EXPECT_EQ(g.Error.Text(), "Exec: no command");

  // A run without failure leaves an earlier error in place.
  g.Min(nullptr).Exec();
  EXPECT_EQ(g.Error.Text(), "Exec: no command");
  EXPECT_EQ(toolkit::ToInt(g.Result->Min), 1);
}

TEST(Herdle, FromNeedsTheCallersList) {
  // List() stands for a list that was never made; it is refused like a number, while the empty
  // made list further down is accepted.
  const std::vector<Value> notLists = {Value(5), Value("text"), Value(List()), Value(M{{"a", 1}}),
                                       Value()};
  for (const Value& v : notLists) {
    SCOPED_TRACE(toolkit::FormatV(v));
    Herdle h = From(v);
    EXPECT_EQ(h.Error.Text(), "From: herdle.SliceBase.SetData: data is not pointer of slice");
    EXPECT_EQ(h.Len(), 0);
    EXPECT_TRUE(h.GetData().IsNil());
    // Result exists even after a failed From, so it can be read without a null test.
    ASSERT_NE(h.Result, nullptr);
    // The failure of this run replaces the text that From had set.
    h.Sum(nullptr).Exec();
    EXPECT_EQ(h.Error.Text(), "Exec: Data is empty");
  }
  // An empty made list is data.
  Herdle e = From(List::Make());
  EXPECT_FALSE(e.Error);
  e.Sum(nullptr).Exec();
  EXPECT_FALSE(e.Error);
}

TEST(Herdle, SumAndAvg) {
  struct Case {
    const char* name;
    List items;
    double sum, avg;
  };
  // In the rounding case 1.23456 counts as 1.2346, so the sum is 2.2346 and the average 2.2346 / 2
  // = 1.1173. A text or a nil among the numbers makes both outcomes 0.
  const std::vector<Case> cases = {
      {"numbers", List{1, 2, 3}, 6, 2},
      {"rounded to four decimals", List{1.23456, 1}, 2.2346, 1.1173},
      {"text between numbers", List{1, "x", 3}, 0, 0},
      {"nil is no number", List{1, Value()}, 0, 0},
      {"empty", List::Make(), 0, 0},
      {"mixed widths", List{Value(2LL), Value(3ULL), 0.5}, 5.5, 5.5 / 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Herdle h = From(c.items);
    // Planted so that the cases expecting 0 prove a write and do not merely see the initial value.
    h.Result->Sum = h.Result->Avg = 99;  // overwritten
    h.Sum(nullptr).Avg(nullptr).Exec();
    EXPECT_FALSE(h.Error);
    EXPECT_DOUBLE_EQ(h.Result->Sum, c.sum);
    EXPECT_DOUBLE_EQ(h.Result->Avg, c.avg);
  }

  // The value function picks what is summed.
  List rows{M{{"fte", 1.5}}, M{{"fte", 2}}};
  Herdle h = From(rows);
  // The rows are maps, not numbers, so without this function the sum would be 0 instead of 1.5 +
  // 2.
  h.Sum([](const Value& r) { return r.ToMap().Get("fte"); }).Exec();
  EXPECT_DOUBLE_EQ(h.Result->Sum, 3.5);
}

TEST(Herdle, MinAndMaxKeepTheEarliestOfEqualValues) {
  // The integer 1 and the double 1.0 compare as equal, so the kind of the result tells which of
  // them was kept.
  Herdle lo = From(List{3, 1, 1.0});
  lo.Min(nullptr).Exec();
  EXPECT_TRUE(lo.Result->Min.IsInteger()) << toolkit::FormatV(lo.Result->Min);
  EXPECT_EQ(toolkit::ToInt(lo.Result->Min), 1);

  // 3.0 replaces 1.0, but the integer 3 is not greater than 3.0, so the double stays.
  Herdle hi = From(List{1.0, 3.0, 3});
  hi.Max(nullptr).Exec();
  EXPECT_EQ(hi.Result->Max.kind(), Kind::Double);
  EXPECT_EQ(toolkit::ToFloat64(hi.Result->Max, 2, ""), 3.0);

  Herdle texts = From(List{"pear", "apple", "quince"});
  texts.Min(nullptr).Max(nullptr).Exec();
  EXPECT_EQ(toolkit::ToString(texts.Result->Min), "apple");
  EXPECT_EQ(toolkit::ToString(texts.Result->Max), "quince");

  Herdle empty = From(List::Make());
  // Set beforehand to show that an empty list writes nil over an old minimum.
  empty.Result->Min = 5;
  empty.Min(nullptr).Max(nullptr).Exec();
  EXPECT_FALSE(empty.Error);
  EXPECT_TRUE(empty.Result->Min.IsNil());
  EXPECT_TRUE(empty.Result->Max.IsNil());
}

TEST(Herdle, SortDirections) {
  struct Case {
    std::string direction;
    std::vector<std::int64_t> want;
  };
  // Only an empty text and exactly "asc" sort upwards; "ASC", "Asc" and "ascending" fall to the
  // descending side.
  const std::vector<Case> cases = {
      {"", {1, 2, 3, 4}},     {"asc", {1, 2, 3, 4}},      {"ASC", {4, 3, 2, 1}},
      {"desc", {4, 3, 2, 1}}, {"ascending", {4, 3, 2, 1}}, {"Asc", {4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("direction '" + c.direction + "'");
    List l{3, 1, 4, 2};
    Herdle h = From(l);
    h.Sort(c.direction, nullptr).Exec();
    ASSERT_FALSE(h.Error);
    EXPECT_EQ(Ints(l), c.want);  // the caller's own list
    ASSERT_NE(h.Result->Data().AsList(), nullptr);
    // Compares handles, not content: a sorted copy would hold the same numbers and still fail
    // here.
    EXPECT_TRUE(h.Result->Data().AsList()->SameHandle(l));
    EXPECT_TRUE(h.GetData().AsList()->SameHandle(l));
    // Items are moved, not converted.
    EXPECT_EQ(l.at(0).kind(), Kind::Int32);
  }
}

TEST(Herdle, SortByKeyFunction) {
  List rows{M{{"name", "c"}, {"n", 2}}, M{{"name", "a"}, {"n", 3}}, M{{"name", "b"}, {"n", 1}}};
  Herdle h = From(rows);
  h.Sort("asc", [](const Value& r) { return r.ToMap().Get("name"); }).Exec();
  std::string order;
  for (const Value& r : rows.items()) order += r.ToMap().GetString("name");
  EXPECT_EQ(order, "abc");

  // By n from high to low: a has 3, c has 2, b has 1. The second sort is allowed because sorting
  // in place does not turn the list into one the pipeline made.
  h.Sort("desc", [](const Value& r) { return r.ToMap().Get("n"); }).Exec();
  order.clear();
  for (const Value& r : rows.items()) order += r.ToMap().GetString("name");
  EXPECT_EQ(order, "acb");
}

TEST(Herdle, SortSurvivesKeysOfMixedKinds) {
  // Compare of mixed kinds is no strict ordering; the sort must still end
  // with every item present exactly once.
  List l;
  // Mixes texts, doubles and, at every third place, a bool, or nil where i is a multiple of 5.
  for (int i = 0; i < 200; ++i) {
    if (i % 3 == 0) l.push_back(Value(std::to_string(i * 7 % 101)));
    else if (i % 3 == 1) l.push_back(Value(double(i * 13 % 97) / 3));
    else l.push_back(Value(i % 5 == 0 ? Value() : Value(i % 2 == 0)));
  }
  std::vector<std::string> before, after;
  for (const Value& v : l.items()) before.push_back(toolkit::FormatV(v));
  Herdle h = From(l);
  h.Sort("asc", nullptr).Exec();
  ASSERT_FALSE(h.Error);
  for (const Value& v : l.items()) after.push_back(toolkit::FormatV(v));
  // Both sides are ordered as texts because the order after the sort is not defined; only the
  // items and how often each occurs are compared.
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before, after);
}

TEST(Herdle, WhereThenSortSortsTheWholeSource) {
  List l{5, 1, 4, 2, 3};
  Herdle h = From(l);
  // Keeps 5, 4 and 3 in source order, without sorting them.
  h.Where([](const Value& v) { return Value(toolkit::ToInt(v) > 2); }).Exec();
  ASSERT_FALSE(h.Error);
  EXPECT_EQ(Ints(h.Result->Data()), (std::vector<std::int64_t>{5, 4, 3}));
  EXPECT_EQ(h.Len(), 5);  // the pipeline keeps the full source
  EXPECT_EQ(l.size(), 5u);

  // The sort works on all five source items, not on the three that passed, and its list replaces
  // the filtered one in Result.
  h.Where([](const Value& v) { return Value(toolkit::ToInt(v) > 2); }).Sort("asc", nullptr).Exec();
  ASSERT_FALSE(h.Error);
  EXPECT_EQ(Ints(l), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(h.Result->Data().AsList()->SameHandle(l));
}

TEST(Herdle, WhereNeedsABooleanCondition) {
  List l{1, 2};
  Herdle h = From(l);
  // Gives back the item itself, the number 1, which does not pass for true.
  h.Where([](const Value& v) { return v; }).Exec();
  ASSERT_TRUE(h.Error);
  // rfind at position 0 tests how the text begins; the type name after it is left open.
  EXPECT_EQ(h.Error.Text().rfind("herdle.where: condition gives ", 0), 0u) << h.Error.Text();
  EXPECT_TRUE(h.Result->Data().IsNil());  // nothing written
}

TEST(Herdle, ApplyReplacesTheData) {
  List l{1, 2, 3};
  Herdle h = From(l);
  h.Apply([](const Value& v) { return Times(v, 10); }).Sum(nullptr).Exec();
  ASSERT_FALSE(h.Error);
  EXPECT_EQ(Ints(h.Result->Data()), (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_EQ(Ints(h.GetData()), (std::vector<std::int64_t>{10, 20, 30}));
  EXPECT_DOUBLE_EQ(h.Result->Sum, 60);  // the sum ran on the new list
  // Apply wrote to a list of its own, so the source still has its first values.
  EXPECT_EQ(Ints(l), (std::vector<std::int64_t>{1, 2, 3}));

  Herdle e = From(List::Make());
  e.Apply([](const Value& v) { return v; }).Exec();
  // An empty source still yields a made list and not nil, so later commands have data to run on.
  ASSERT_NE(e.Result->Data().AsList(), nullptr);
  EXPECT_EQ(e.Result->Data().AsList()->size(), 0u);
}

TEST(Herdle, GroupQueryPartsByType) {
  List parts{Part{"FROM", "a"}, Part{"WHERE", "b"}, Part{"FROM", "c"}};
  Herdle h = From(parts);
  // Without a value function each group collects the parts unchanged.
  h.Group([](const Value& p) { return Value(PartTypeOf(p)); }, nullptr).Exec();
  ASSERT_FALSE(h.Error);

  std::vector<KV> groups = h.Result->Groups();
  ASSERT_EQ(groups.size(), 2u);
  // Sorted by type text, so the checks below do not depend on the order of the groups.
  std::map<std::string, std::vector<std::string>> byType;
  for (const KV& kv : groups) {
    List vals = kv.Values();
    for (const Value& p : vals.items()) {
      ASSERT_EQ(p.kind(), Kind::Record);  // the parts themselves
      Part part;
      ASSERT_FALSE(toolkit::FromValue(p, part));
      EXPECT_EQ(part.PartType, toolkit::ToString(kv.Key));
      byType[toolkit::ToString(kv.Key)].push_back(toolkit::ToString(part.Value));
    }
  }
  EXPECT_EQ(byType["FROM"], (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(byType["WHERE"], (std::vector<std::string>{"b"}));

  // The pipeline's data is now the list of groups, each a KV record value.
  ASSERT_EQ(h.Len(), 2);
  EXPECT_TRUE(KV::From(h.Item(0)).has_value());
  EXPECT_FALSE(KV::From(Value(5)).has_value());
  EXPECT_EQ(toolkit::SliceLen(parts), 3);
}

TEST(Herdle, GroupWithValueFunction) {
  Herdle h = From(List{1, 2, 3, 4, 5});
  // The remainder is the key: 1, 3 and 5 fall under 1, 2 and 4 under 0. The second function then
  // shapes what is stored, ten times each item.
  h.Group([](const Value& v) { return Value(toolkit::ToInt(v) % 2); },
          [](const Value& v) { return Times(v, 10); })
      .Exec();
  ASSERT_FALSE(h.Error);
  std::map<std::int64_t, std::vector<std::int64_t>> got;
  for (const KV& kv : h.Result->Groups()) got[toolkit::ToInt(kv.Key)] = Ints(kv.Value);
  EXPECT_EQ(got[1], (std::vector<std::int64_t>{10, 30, 50}));
  EXPECT_EQ(got[0], (std::vector<std::int64_t>{20, 40}));

  // Keys of another kind are other groups; map keys group by content.
  Herdle k = From(List{1, "1", 1.0, M{{"a", 1}}, M{{"a", 1}}});
  k.Group(nullptr, nullptr).Exec();
  ASSERT_FALSE(k.Error);
  EXPECT_EQ(k.Result->Groups().size(), 4u);

  Herdle e = From(List::Make());
  e.Group(nullptr, nullptr).Exec();
  ASSERT_FALSE(e.Error);
  EXPECT_TRUE(e.Result->Groups().empty());
  // No items means no groups, but the result is still a made, empty list.
  ASSERT_NE(e.Result->Data().AsList(), nullptr);
}

TEST(Herdle, SortFailsOnAListThePipelineMade) {
  struct Case {
    const char* name;
    std::function<void(Herdle&)> first;
  };
  // Each first command leaves the pipeline with a list it made itself; "where" is not among them
  // because it keeps the caller's list. The join shares values with the source, so it succeeds and
  // the error comes from the sort.
  const std::vector<Case> cases = {
      {"group", [](Herdle& h) { h.Group(nullptr, nullptr); }},
      {"apply", [](Herdle& h) { h.Apply(nullptr); }},
      {"join", [](Herdle& h) { h.Join(List{1, 2}, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    List l{2, 1};
    Herdle h = From(l);
    c.first(h);
    h.Sort("asc", nullptr).Exec();
    EXPECT_EQ(h.Error.Text(), "herdle.NewSorter: data is not pointer of slice");
    EXPECT_EQ(Ints(l), (std::vector<std::int64_t>{2, 1}));
    EXPECT_FALSE(h.Result->Data().AsList()->SameHandle(l));  // the first command's list stays
  }
}

TEST(Herdle, CloneSharesTheResult) {
  List l{1, 2, 3};
  Herdle h = From(l);
  // The copy takes the pointer to Result, not its content, so what one pipeline computes shows up
  // in the other.
  Herdle c = h.Clone();
  c.Sum(nullptr).Exec();
  EXPECT_DOUBLE_EQ(h.Result->Sum, 6);
  EXPECT_EQ(h.Result, c.Result);

  // The clone takes a copy of the queue.
  h.Max(nullptr);
  Herdle d = h.Clone();
  // Empties the queue of d alone; h still has its own.
  d.Exec();
  EXPECT_FALSE(d.Error);
  h.Exec();
  EXPECT_FALSE(h.Error);  // its own queue was still there
  EXPECT_EQ(toolkit::ToInt(h.Result->Max), 3);
}

TEST(Herdle, Join) {
  Herdle h = From(List{1, 2});
  h.Join(List{2, 3}, nullptr, nullptr).Exec();
  ASSERT_FALSE(h.Error);
  // Only 2 occurs on both sides, which leaves a single row with it under both names.
  ASSERT_EQ(toolkit::SliceLen(h.Result->Data()), 1);
  M row = toolkit::SliceItem(h.Result->Data(), 0).ToMap();
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(toolkit::ToInt(row.Get("data1")), 2);
  EXPECT_EQ(toolkit::ToInt(row.Get("data2")), 2);

  struct Failing {
    const char* name;
    Value right;
    const char* want;
  };
  // A right side that is no list counts as empty and ends as "No match", while nil has a message
  // of its own. The text "1" and the double 2.0 differ in kind from the integers on the left, so
  // they match nothing.
  const std::vector<Failing> failing = {
      {"no match", List{4, 5}, "herdle.join: No match"},
      {"empty right", List::Make(), "herdle.join: No match"},
      {"right no list", Value(2), "herdle.join: No match"},
      {"nil right", Value(), "herdle.join: Right side join data is nil"},
      {"same value, other kind", List{"1", 2.0}, "herdle.join: No match"},
  };
  for (const Failing& f : failing) {
    SCOPED_TRACE(f.name);
    List l{1, 2};
    Herdle g = From(l);
    g.Join(f.right, nullptr, nullptr).Exec();
    EXPECT_EQ(g.Error.Text(), f.want);
    // A failed join writes neither the result nor the pipeline's data.
    EXPECT_TRUE(g.Result->Data().IsNil());
    EXPECT_TRUE(g.GetData().AsList()->SameHandle(l));
  }
}

TEST(Herdle, JoinWithCallerFunctionsIsLeftMajor) {
  List left{M{{"id", 1}, {"n", "a"}}, M{{"id", 2}, {"n", "b"}}};
  List right{M{{"ref", 2}, {"v", "x"}}, M{{"ref", 1}, {"v", "y"}}, M{{"ref", 2}, {"v", "z"}}};
  Herdle h = From(left);
  h.Join(
       right,
       [](const Value& l, const Value& r) {
         return l.ToMap().GetInt("id") == r.ToMap().GetInt("ref");
       },
       [](const Value& l, const Value& r) {
         return Value(l.ToMap().GetString("n") + r.ToMap().GetString("v"));
       })
      .Exec();
  ASSERT_FALSE(h.Error);
  std::vector<std::string> got;
  for (const Value& v : h.Result->Data().AsList()->items()) got.push_back(toolkit::ToString(v));
  // Left row a has id 1 and meets y; left row b has id 2 and meets x and then z, in the order of
  // the right list.
  EXPECT_EQ(got, (std::vector<std::string>{"ay", "bx", "bz"}));
}

TEST(Herdle, UnknownCommand) {
  Herdle h = From(List{1});
  // Run directly on a Command, since no method of the pipeline queues this type.
  EXPECT_EQ(newCommand("median", {})->Exec(h).Text(), "median: not yet applicable");
  Herdle none = From(Value(1));
  // The test for data comes before the type is looked at, so the unknown type is not reported.
  EXPECT_EQ(newCommand("median", {})->Exec(none).Text(), "Exec: Data is empty");
}

TEST(Herdle, ThrowingFunctionsPropagateAndEmptyTheQueue) {
  List l{3, 1, 2};
  Herdle h = From(l);
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // does not fit FnHerdle.
  h.Apply([](const Value&) -> Value { throw std::runtime_error("boom"); });
  EXPECT_THROW(h.Exec(), std::runtime_error);
  h.Exec();
  EXPECT_EQ(h.Error.Text(), "Exec: no command");

  // A sort key that throws leaves the caller's list as it was.
  int calls = 0;
  h.Sort("asc", [&calls](const Value& v) -> Value {
    // Throws at the last of three keys, when two are already taken; a sort that moved items while
    // asking for keys would be caught here.
    if (++calls == 3) throw std::runtime_error("key");
    return v;
  });
  EXPECT_THROW(h.Exec(), std::runtime_error);
  EXPECT_EQ(Ints(l), (std::vector<std::int64_t>{3, 1, 2}));
}

TEST(SliceBase, ItemSetAndSorter) {
  List l{1, 2};
  Herdle h = From(l);
  // Reading one past the end or at a negative index gives nil instead of an error.
  EXPECT_TRUE(h.Item(2).IsNil());
  EXPECT_TRUE(h.Item(-1).IsNil());
  ASSERT_FALSE(h.Set(0, 10));
  // Position 7 is not kept: the value lands at position 2, right behind the last item.
  ASSERT_FALSE(h.Set(7, 30));  // past the end: appended
  EXPECT_EQ(Ints(l), (std::vector<std::int64_t>{10, 2, 30}));

  EXPECT_EQ(h.SetData(Value(5)).Text(), "herdle.SliceBase.SetData: data is not pointer of slice");
  EXPECT_EQ(h.Len(), 3);  // kept

  auto bad = NewSorter(Value("x"), nullptr);
  EXPECT_EQ(bad.err.Text(), "herdle.NewSorter: data is not pointer of slice");

  auto s = NewSorter(Value(l), nullptr);
  ASSERT_FALSE(s.err);
  s.value.Direction = "asc";
  // The list is 10, 2, 30. Ascending asks whether 2 < 10, which holds; descending asks whether 2 >
  // 10, which does not.
  EXPECT_TRUE(s.value.Less(1, 0));
  s.value.Direction = "desc";
  EXPECT_FALSE(s.value.Less(1, 0));
  // Exchanges 10 and 30 through the sorter; the change is visible in l because both refer to one
  // list.
  s.value.Swap(0, 2);
  EXPECT_EQ(Ints(l), (std::vector<std::int64_t>{30, 2, 10}));
  s.value.Sort("asc");
  EXPECT_EQ(s.value.Direction, "asc");
  EXPECT_EQ(Ints(l), (std::vector<std::int64_t>{2, 10, 30}));
}

TEST(Herdle, JoinDosQueuesNothing) {
  Herdle h = From(List{1});
  // The arguments have no effect: the queue stays empty, and Exec reports just that.
  h.JoinDos(List{1}, nullptr, nullptr, nullptr).Exec();
  EXPECT_EQ(h.Error.Text(), "Exec: no command");
}

}  // namespace
}  // namespace herdle
