/*
 * Checks how values and records are written as JSON, how JSON text is read back, and how both are
 * held to depth and memory limits. Most tests walk a table of cases in one loop, where
 * SCOPED_TRACE names the row that failed. An Error is true when it holds a failure, so
 * ASSERT_FALSE around JsonEncode or Unjson demands success. Tests of refused input often start the
 * output with a known value, to show that a failed call leaves it alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "toolkit/bytes.h"
#include "toolkit/memceiling.h"
#include "toolkit/record.h"

namespace toolkit {
namespace {

struct Audit {
  std::string CreatedBy;
  std::int64_t Rev = 0;
  NORVEX_RECORD(Audit, "test.Audit", NV_FIELD(CreatedBy), NV_FIELD(Rev, "rev", "rev", kJsonOmitEmpty))
};

struct Doc : Audit {
  std::string ID;
  std::string Title;
  std::string Secret;
  std::string Note;
  List Tags;
  M Extra;
  Time When;
  bool Flag = false;
  double Score = 0;
  // The order of this list, not of the C++ members, sets the order in the text. Audit is the base
  // class, yet its fields are written between title and note, flat rather than as a nested object.
  NORVEX_RECORD(Doc, "test.Doc", NV_FIELD(ID, "_id", "_id"), NV_FIELD(Title, "title"),
                NV_EMBED(Audit), NV_FIELD(Secret, "Secret", "secret", kJsonSkip),
                NV_FIELD(Note, "note", "note", kJsonOmitEmpty),
                NV_FIELD(Tags, "tags", "tags", kJsonOmitEmpty),
                NV_FIELD(Extra, "extra", "extra", kJsonOmitEmpty),
                NV_FIELD(When, "when", "when", kJsonOmitEmpty),
                NV_FIELD(Flag, "flag", "flag", kJsonOmitEmpty),
                NV_FIELD(Score, "score", "score", kJsonOmitEmpty))
};

std::string Enc(const Value& v) {
  std::string out;
  Error e = JsonEncode(v, out);
  EXPECT_FALSE(e) << e.Text();
  return out;
}

TEST(JsonWrite, ValueForms) {
  ObjectId id;
  ASSERT_TRUE(ObjectId::FromHex("5a1f2b3c4d5e6f7081920a1b", id));
  struct Case {
    const char* name;
    Value v;
    std::string want;
  };
  // 9007199254740993 is 2^53 + 1, which no double can hold, so it comes out right only if integers
  // are not turned into doubles on the way. Doubles change form by size: 1e20 is spelled out while
  // 1e21 takes an exponent, and 0.000001 stays plain while 1e-7 does not. Keys are sorted by byte,
  // so B (0x42) comes before a (0x61). Literals such as "a\xff" "b" are split because b is a hex
  // digit and would otherwise join the escape.
  const Case cases[] = {
      {"nil", Value(), "null"},
      {"bools", List{true, false}, "[true,false]"},
      {"ints", List{Value(-5), Value(std::int64_t(9007199254740993)),
                    Value(std::numeric_limits<std::uint64_t>::max())},
       "[-5,9007199254740993,18446744073709551615]"},
      {"doubles", List{1.5, 100.0, -0.25, 1e21, 1e20, 1e-7, 0.000001, 123456789.0, 0.1 + 0.2},
       "[1.5,100,-0.25,1e+21,100000000000000000000,1e-7,0.000001,123456789,0.30000000000000004]"},
      {"escapes", Value("q\"b\\n\nt\tc\x01<a>&"), R"("q\"b\\n\nt\tc\u0001\u003ca\u003e\u0026")"},
      {"unicode kept", Value("caf\xc3\xa9 \xe2\x82\xac"), "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"line separators", Value("a\xe2\x80\xa8" "b\xe2\x80\xa9"), R"("a\u2028b\u2029")"},
      {"invalid utf8", Value("a\xff" "b\xc3"), R"("a\ufffdb\ufffd")"},
      // Runs of plain text between escapes, at either end and alone.
      {"runs between escapes", Value("Supplier Legal Entity \x7f~ 0-9 & more\r<>" "\xc3\xa9" "tail\x1f"),
       "\"Supplier Legal Entity \x7f~ 0-9 \\u0026 more\\r\\u003c\\u003e\xc3\xa9tail\\u001f\""},
      {"escapes only", Value("\"\\<&\n"), R"("\"\\\u003c\u0026\n")"},
      {"plain only", Value("UNITED KINGDOM ~ Aldermoor Bank"), R"("UNITED KINGDOM ~ Aldermoor Bank")"},
      {"empty text", Value(""), R"("")"},
      {"time whole", Time::FromCivil(2017, 12, 31, 10, 0, 0), R"("2017-12-31T10:00:00Z")"},
      {"time fraction", Time::FromCivil(2017, 12, 31, 10, 0, 0, 500000000),
       R"("2017-12-31T10:00:00.5Z")"},
      {"time offset", Time::FromCivil(2017, 12, 31, 10, 0, 0, 120).InFixed(3600),
       R"("2017-12-31T11:00:00.00000012+01:00")"},
      {"object id", id, R"("5a1f2b3c4d5e6f7081920a1b")"},
      {"unset object id", ObjectId{}, R"("")"},
      {"bytes", Bytes(std::string_view("hello")), R"("aGVsbG8=")"},
      {"bytes padding", List{Bytes(std::string_view("a")), Bytes(std::string_view("ab")),
                             Bytes(std::string_view("abc"))},
       R"(["YQ==","YWI=","YWJj"])"},
      {"nil bytes", Bytes(), "null"},
      {"empty bytes", Bytes(std::string_view("")), R"("")"},
      {"unmade list", List(), "null"},
      {"made list", List::Make(), "[]"},
      {"unmade map", M(), "null"},
      {"made map", M::Make(), "{}"},
      {"regex", Regex{"^a.*", "i"}, R"({"Pattern":"^a.*","Options":"i"})"},
      {"sorted keys", M{{"b", 1}, {"\xc3\xa9", 6}, {"a", 2}, {"B", 3}, {"ab", 4}, {"", 5}},
       "{\"\":5,\"B\":3,\"a\":2,\"ab\":4,\"b\":1,\"\xc3\xa9\":6}"},
      {"nested", M{{"z", List{M{{"y", 1}, {"x", Value()}}}}, {"k<", M()}},
       R"({"k\u003c":null,"z":[{"x":null,"y":1}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Enc(c.v), c.want);
    EXPECT_EQ(JsonString(c.v), c.want);
  }
}

TEST(JsonWrite, UnwritableValuesFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    std::string err;
  };
  // The second row fails at "b", after "a" has already been encoded, so it covers a failure in the
  // middle of a text.
  const Case cases[] = {
      {nan, "json: unsupported value: NaN"},
      {M{{"a", 1}, {"b", List{inf}}}, "json: unsupported value: +Inf"},
      {-inf, "json: unsupported value: -Inf"},
      {Time::FromCivil(10000, 1, 1), "Time.MarshalJSON: year outside of range [0,9999]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::string out = "untouched";
    Error e = JsonEncode(c.v, out);
    EXPECT_EQ(e.Text(), c.err);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(JsonString(c.v), "{}");
    EXPECT_EQ(Jsonify(c.v), (std::vector<std::uint8_t>{'{', '}'}));
  }
}

TEST(JsonWrite, MapHoldingItselfFailsInsteadOfRecursingForever) {
  M m = M::Make();
  // M is a handle to shared entries, so the stored copy is the same map again and a plain walk
  // would never reach an end.
  m.Set("self", m);
  std::string out;
  Error e = JsonEncode(m, out);
  // This comes before the assertions because a failing ASSERT_TRUE leaves the test at once and the
  // map would keep itself alive.
  m.Unset("self");  // break the cycle so the map can be freed
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("cycle"), std::string::npos) << e.Text();
}

TEST(JsonWrite, OverlyDeepValuesFailInsteadOfExhaustingTheStack) {
  List deep = List::Make();
  // Each pass wraps the list so far in a new one, which puts the empty list inside 1001 others. No
  // list contains itself, so this must be caught by counting levels and not by the cycle check.
  for (int i = 0; i < 1001; ++i) deep = List{Value(deep)};
  std::string out;
  Error e = JsonEncode(deep, out);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("nesting deeper"), std::string::npos) << e.Text();
}

TEST(JsonWrite, RecordFieldsInDeclarationOrderWithOmitAndSkip) {
  Doc d;
  d.ID = "x1";
  d.Title = "T";
  d.CreatedBy = "ann";
  // Secret is filled so that its absence from the expected texts shows kJsonSkip at work, rather
  // than the value being merely empty.
  d.Secret = "pw";
  // Empty omitempty fields are left out; the zero time is never empty.
  EXPECT_EQ(Enc(d), R"({"_id":"x1","title":"T","CreatedBy":"ann","when":"0001-01-01T00:00:00Z"})");

  d.Rev = 3;
  d.Note = "n";
  d.Tags = List{"a"};
  d.Extra = M{{"k", 1}};
  d.Flag = true;
  d.Score = 0.5;
  d.When = Time::FromCivil(2020, 2, 29);
  EXPECT_EQ(Enc(d),
            R"({"_id":"x1","title":"T","CreatedBy":"ann","rev":3,"note":"n","tags":["a"],)"
            R"("extra":{"k":1},"when":"2020-02-29T00:00:00Z","flag":true,"score":0.5})");

  // A made but empty list or map is empty too.
  d.Tags = List::Make();
  d.Extra = M::Make();
  std::string s = Enc(d);
  EXPECT_EQ(s.find("tags"), std::string::npos);
  EXPECT_EQ(s.find("extra"), std::string::npos);
}

TEST(JsonWrite, RecordInsideMapAndList) {
  Audit a;
  a.CreatedBy = "bo";
  EXPECT_EQ(Enc(M{{"r", List{a}}}), R"({"r":[{"CreatedBy":"bo"}]})");
  // A RecordRef that points at no record has no fields to write and becomes null instead of {}.
  EXPECT_EQ(Enc(Value(RecordRef())), "null");
}

TEST(JsonRead, ValueKinds) {
  Value v;
  ASSERT_FALSE(Unjson(R"( {"n":1,"big":12345678901234567890,"f":-2.5e-3,"s":"a\u00e9\ud83d\ude00\n",)"
                      R"("t":true,"z":null,"l":[1,"x",[]],"o":{"q":{}}} )",
                      v));
  const M* m = v.AsMap();
  ASSERT_NE(m, nullptr);
  // A map that was read keeps its keys in the order of the text; sorting happens in the writer.
  EXPECT_EQ(m->Keys(), (std::vector<std::string>{"n", "big", "f", "s", "t", "z", "l", "o"}));
  ASSERT_NE(m->Get("n").AsDouble(), nullptr) << "every number reads as a double";
  EXPECT_EQ(*m->Get("n").AsDouble(), 1.0);
  ASSERT_NE(m->Get("big").AsDouble(), nullptr);
  // The number is above the int64 maximum of 9223372036854775807, so it must not pass through a
  // signed integer.
  EXPECT_EQ(*m->Get("big").AsDouble(), 12345678901234567890.0);
  EXPECT_EQ(*m->Get("f").AsDouble(), -2.5e-3);
  EXPECT_EQ(*m->Get("s").AsString(), "a\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(*m->Get("t").AsBool(), true);
  EXPECT_TRUE(m->Has("z"));
  EXPECT_TRUE(m->Get("z").IsNil());
  Value lv = m->Get("l");
  const List* l = lv.AsList();
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->size(), 3u);
  EXPECT_EQ(*l->at(0).AsDouble(), 1.0);
  EXPECT_EQ(*l->at(1).AsString(), "x");
  ASSERT_NE(l->at(2).AsList(), nullptr);
  // The difference shows when the value is written again: a made empty list gives [], an unmade
  // one null.
  EXPECT_FALSE(l->at(2).AsList()->IsNil()) << "arrays are made lists";
  M inner = m->Get("o").ToMap().Get("q").ToMap();
  EXPECT_FALSE(inner.IsNil()) << "objects are made maps";
  EXPECT_EQ(inner.size(), 0u);
}

// Besides 0.1 and 1/3 the values are the smallest normal double, the largest finite one and the
// smallest subnormal, 5e-324, where a slightly wrong conversion could end in 0 or infinity.
TEST(JsonRead, NumbersKeepFullPrecision) {
  // Decimal texts that round-trip exactly must read back to the same double.
  for (double d : {0.1, 1.0 / 3.0, 2.2250738585072014e-308, 1.7976931348623157e308, 5e-324}) {
    std::string s = JsonString(d);
    Value v;
    ASSERT_FALSE(Unjson(s, v)) << s;
    EXPECT_EQ(*v.AsDouble(), d) << s;
  }
}

TEST(JsonRead, Errors) {
  struct Case {
    const char* in;
    const char* contains;
  };
  // Offsets count bytes from 0: three blanks give 3, the point where the text runs out. In {"a":1}
  // x the object takes bytes 0 to 6, the blank is 7 and x is 8. For 01 the 0 is already a complete
  // number, which makes the 1 trailing text at offset 1. 1e400 lies beyond the range of a double
  // and is an error, not infinity.
  const Case cases[] = {
      {"", "offset 0"},
      {"   ", "offset 3"},
      {"{\"a\":1} x", "invalid character 'x' after top-level value (offset 8)"},
      {"1 2", "after top-level value (offset 2)"},
      {"[1,]", "offset 3"},
      {"{\"a\" 1}", "offset 5"},
      {"tru", "offset"},
      {"NaN", "offset 0"},
      {"1e400", "offset"},
      {"\"a\x01\"", "offset"},
      {"01", "after top-level value (offset 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    Value v = "untouched";
    Error e = Unjson(c.in, v);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text().rfind("json: ", 0), 0u) << e.Text();
    EXPECT_NE(e.Text().find(c.contains), std::string::npos) << e.Text();
    EXPECT_EQ(*v.AsString(), "untouched");
  }
  // Trailing blanks are fine.
  Value v;
  EXPECT_FALSE(Unjson("[1] \n\t\r", v));
}

TEST(JsonRead, DeepNestingIsRefusedNotCrashed) {
  std::string deep(100000, '[');
  Value v0;
  // 1000 levels are still accepted and 1001, tried at the end, are not, which pins the limit from
  // both sides.
  ASSERT_FALSE(Unjson(std::string(1000, '[') + std::string(1000, ']'), v0));
  Value v;
  Error e = Unjson(deep, v);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Text().find("max depth"), std::string::npos) << e.Text();
  e = Unjson(std::string(1001, '[') + std::string(1001, ']'), v);
  EXPECT_NE(e.Text().find("max depth"), std::string::npos) << e.Text();
}

// A list of n ones, and the estimated size of what it decodes to.
std::string Ones(std::size_t n) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) s += i ? ",1" : "1";
  return s + "]";
}

TEST(JsonBudget, CountsElementsEntriesAndText) {
  struct Case {
    const char* name;
    std::string text;
    std::uint64_t cost;
  };
  // Every value costs kJsonElementCost, containers included; a text adds its bytes, and a map
  // entry adds kJsonEntryCost plus the bytes of its key. The nested row has four values (the map,
  // the list, null and true), one entry and the one-byte key k.
  const std::vector<Case> cases = {
      {"a number", "7", kJsonElementCost},
      {"a list of two", "[1,2]", 3 * kJsonElementCost},
      {"a text counts its bytes", "\"abcdef\"", kJsonElementCost + 6},
      {"a map entry counts its key", "{\"ab\":\"xyz\"}",
       2 * kJsonElementCost + kJsonEntryCost + 2 + 3},
      {"nested", "{\"k\":[null,true]}", 4 * kJsonElementCost + kJsonEntryCost + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Value plain, budgeted;
    ASSERT_FALSE(Unjson(c.text, plain));
    JsonBudget exact;
    exact.maxBytes = c.cost;
    ASSERT_FALSE(Unjson(c.text, budgeted, exact));
    EXPECT_EQ(exact.used, c.cost);
    EXPECT_FALSE(exact.exceeded);
    EXPECT_EQ(JsonString(budgeted), JsonString(plain));

    // One byte less is refused, and the target keeps what it held.
    JsonBudget tight;
    tight.maxBytes = c.cost - 1;
    Value kept("before");
    Error e = Unjson(c.text, kept, tight);
    ASSERT_TRUE(e);
    EXPECT_TRUE(tight.exceeded);
    EXPECT_NE(e.Text().find("larger than allowed"), std::string::npos) << e.Text();
    EXPECT_EQ(JsonString(kept), "\"before\"");
  }
}

TEST(JsonBudget, ChargesWhatItBuildsAndStopsWhenTheChargeIsRefused) {
  // Charged in steps; the sum is what was built.
  std::uint64_t charged = 0;
  int calls = 0;
  JsonBudget b;
  b.charge = [&](std::uint64_t n) {
    charged += n;
    ++calls;
    return true;
  };
  Value v;
  ASSERT_FALSE(Unjson(Ones(5000), v, b));
  EXPECT_EQ(charged, b.used);
  // 5000 numbers and the list that holds them make 5001 elements.
  EXPECT_EQ(b.used, 5001 * kJsonElementCost);
  EXPECT_GT(calls, 1);
  // The bound is one call for each full step plus one for the remainder.
  EXPECT_LE(std::uint64_t(calls), b.used / kJsonChargeStep + 1);
  ASSERT_NE(v.AsList(), nullptr);
  EXPECT_EQ(v.AsList()->size(), 5000u);

  // A refusal (the shared memory is spent) stops the reading.
  std::uint64_t allowed = 2 * kJsonChargeStep;
  std::uint64_t taken = 0;
  JsonBudget shared;
  shared.charge = [&](std::uint64_t n) {
    // A refused amount is not added, so taken stays at or below the two steps allowed.
    if (taken + n > allowed) return false;
    taken += n;
    return true;
  };
  Value kept;
  Error e = Unjson(Ones(100000), kept, shared);
  ASSERT_TRUE(e);
  EXPECT_TRUE(shared.exceeded);
  EXPECT_TRUE(kept.IsNil());
  EXPECT_LE(taken, allowed);
  EXPECT_LT(shared.used, 100000 * kJsonElementCost);  // stopped early

  // A small text whose charge is refused at its end fails too.
  JsonBudget none;
  none.charge = [](std::uint64_t) { return false; };
  EXPECT_TRUE(Unjson("{\"username\":\"u\"}", kept, none));
  EXPECT_TRUE(none.exceeded);
}

TEST(JsonRead, InvalidUtf8InTextBecomesReplacementCharacter) {
  Value v;
  // The 0xC3 opens a two-byte sequence that the closing quote cuts short; only that byte may be
  // replaced, and the quote must still end the text. EF BF BD is U+FFFD in UTF-8, and keys are
  // repaired like values.
  ASSERT_FALSE(Unjson("{\"k\xff\":\"a\xc3\"}", v));
  EXPECT_EQ(v.ToMap().Keys(), std::vector<std::string>{"k\xef\xbf\xbd"});
  EXPECT_EQ(*v.ToMap().Get("k\xef\xbf\xbd").AsString(), "a\xef\xbf\xbd");
}

TEST(JsonRoundTrip, WrittenTextReadsBackToTheSameText) {
  // The text is already in the writer's own form, with sorted keys, no blanks, an escaped < and
  // 1e+21 with its plus sign; another spelling of the same value would not come back unchanged.
  std::string s =
      R"({"a":[1,2.5,"x\u003cy",null,{"b":true}],"c":1e+21,"d":1e-7,"e":"\u2028","f":{}})";
  Value v;
  ASSERT_FALSE(Unjson(s, v));
  EXPECT_EQ(JsonString(v), s);
}

TEST(JsonWrite, AChargedTextIsChargedAsItGrowsAndRefusedPastTheCeiling) {
  // One map shared by every row: little memory as values, much as text.
  const M row{{"name", Value(std::string(200, 'n'))}, {"n", Value(std::int64_t(7))}};
  auto rows = [&](int n) {
    List l = List::Make();
    for (int i = 0; i < n; ++i) l.push_back(Value(row));
    return Value(l);
  };
  // Memory may already be in use elsewhere, so the ceiling is set 6 MiB above the present total
  // and later totals are compared with base.
  const std::int64_t before = MemoryCeiling(), base = MemoryUses().total;
  SetMemoryCeiling(base + (std::int64_t(6) << 20));
  struct Case {
    const char* what;
    int rows;
    bool fits;
  };
  // One row is 217 bytes of text plus a comma. 14000 rows come to about 3.05 million bytes, under
  // the 6291456 left below the ceiling, and 50000 to about 10.9 million, well over it.
  const Case cases[] = {{"a page", 50, true}, {"a text of about 3 MB", 14000, true},
                        {"a text of about 11 MB", 50000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Value v = rows(c.rows);
    MemoryLease lease(MemoryUse::Answer);
    std::string text = "left as it was";
    Error e = JsonEncode(v, text, lease);
    if (c.fits) {
      ASSERT_FALSE(e) << e.Text();
      std::string plain;
      ASSERT_FALSE(JsonEncode(v, plain));
      EXPECT_EQ(text, plain);
      // The text's buffer is what is held.
      EXPECT_GE(lease.held(), std::int64_t(text.size()));
      EXPECT_EQ(lease.held(), std::int64_t(text.capacity()));
      // v and plain are alive at this point too, so the equality also shows that the total counts
      // neither of them.
      EXPECT_EQ(MemoryUses().total - base, lease.held());
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e.Text(), kOverCeilingText);
      EXPECT_EQ(text, "left as it was");
      EXPECT_EQ(lease.held(), 0);
    }
    lease.Clear();
    EXPECT_EQ(MemoryUses().total, base);
  }
  SetMemoryCeiling(before);
}

// The reader's full-precision path misreads numbers whose digits are all zero
// (it reads past its digit buffer); they read as the zero they are, with
// their sign, and numbers around them as before.
TEST(JsonRead, NumbersOfZeroDigitsReadAsZeroWithTheirSign) {
  struct Case {
    const char* text;
    double want;
    bool negative;
  } cases[] = {
      {"0e-70", 0, false},    {"0E289", 0, false},      {"-0e-322", 0, true}, {"-0E-309", 0, true},
      {"0.000e5", 0, false},  {"-0.0", 0, true},        {"0.0", 0, false},    {"0e0", 0, false},
      {"10e-2", 0.1, false},  {"0.5e1", 5, false},      {"1e0", 1, false},    {"-0.25E+1", -2.5, true},
      {"100e-2", 1, false},   {"0.0001", 0.0001, false},
  };
  // Each number is read alone, last in a list and followed by another member, so it ends at the
  // end of the text, at a bracket and at a comma.
  for (const auto& c : cases) {
    for (const std::string& text : {std::string(c.text), "[1, " + std::string(c.text) + "]",
                                    "{\"a\":" + std::string(c.text) + ",\"b\":2}"}) {
      SCOPED_TRACE(text);
      Value v;
      ASSERT_FALSE(Unjson(text, v));
      const Value* n = &v;
      if (v.AsList()) n = &v.AsList()->at(1);
      // field is declared outside the branch because n points to it after the branch has closed.
      Value field;
      if (v.AsMap()) {
        field = v.AsMap()->Get("a");
        n = &field;
      }
      ASSERT_NE(n->AsDouble(), nullptr);
      EXPECT_EQ(*n->AsDouble(), c.want);
      // -0.0 == 0.0 holds, so the comparison above cannot see the sign of a zero; signbit can.
      EXPECT_EQ(std::signbit(*n->AsDouble()), c.negative);
    }
  }
}

}  // namespace
}  // namespace toolkit
