#include "toolkit/fmt.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "toolkit/list.h"
#include "toolkit/record.h"

namespace toolkit {
namespace {

struct Pair {
  std::string Name;
  std::int64_t Count = 0;
  NORVEX_RECORD(Pair, "toolkit.Pair", NV_FIELD(Name), NV_FIELD(Count))
};

struct FmtCase {
  std::string pattern;
  std::vector<Value> args;
  std::string want;
};

void RunCases(const std::vector<FmtCase>& cases) {
  for (const FmtCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(SprintfV(c.pattern, c.args), c.want);
  }
}

TEST(Sprintf, TextAndIntegers) {
  RunCases({
      {"%s|%v", {"abc", "abc"}, "abc|abc"},
      {"%s and %s", {5, 2.5}, "5 and 2.5"},  // non-text under %s: its default form
      {"%d %d %d", {42, Value(-7LL), Value(7ULL)}, "42 -7 7"},
      {"[%5d][%-5d][%05d][%02d]", {42, 42, -42, 5}, "[   42][42   ][-0042][05]"},
      {"%+d % d %.3d", {5, 5, 7}, "+5  5 007"},
      {"%x %X %#x %02x %x", {255, 255, 255, 10, -255}, "ff FF 0xff 0a -ff"},
      {"%x", {"hi"}, "6869"},
      {"[%10s][%-10s][%.2s][%5.1s]", {"ab", "ab", "abcdef", "xyz"},
       "[        ab][ab        ][ab][    x]"},
      {"[%4s]", {"é"}, "[   é]"},  // width counts characters, not bytes
      {"%t %v", {true, false}, "true false"},
      {"100%%", {}, "100%"},
  });
}

TEST(Sprintf, Floats) {
  RunCases({
      {"%f", {3.14159}, "3.141590"},
      {"[%5.2f][%-7.1f][%08.3f]", {3.14159, 2.25, -1.5}, "[ 3.14][2.2    ][-001.500]"},
      {"%v %v %v %v", {2.0, 0.5, 1e6, 0.00001}, "2 0.5 1e+06 1e-05"},
      {"%.2v", {3.14159}, "3.1"},
      {"%+.1f", {2.0}, "+2.0"},
  });
}

TEST(Sprintf, WrongKindMissingAndExtra) {
  const std::string f64 = TypeName(Value(2.5));
  const std::string i = TypeName(Value(5));
  const std::string str = TypeName(Value("x"));
  RunCases({
      {"%d", {2.5}, "%!d(" + f64 + "=2.5)"},
      {"%f", {5}, "%!f(" + i + "=5)"},
      {"%d", {"abc"}, "%!d(" + str + "=abc)"},
      {"%d", {Value()}, "%!d(<nil>)"},
      {"%d", {List{1, 2.5}}, "[1 %!d(" + f64 + "=2.5)]"},
      {"%d %s", {1}, "1 %!s(MISSING)"},
      {"%v", {}, "%!v(MISSING)"},
      {"%d", {1, "x", Value()}, "1%!(EXTRA " + str + "=x, <nil>)"},
      {"abc%", {}, "abc%!(NOVERB)"},
      {"%z", {1}, "%!z(" + i + "=1)"},
  });
}

TEST(Sprintf, Quoting) {
  RunCases({
      {"%q", {"a\"b\\c\n"}, "\"a\\\"b\\\\c\\n\""},
      {"%q", {"tab\there\x01"}, "\"tab\\there\\x01\""},
      {"%q", {"h\xc3\xa9llo"}, "\"h\xc3\xa9llo\""},  // printable characters stay
      {"%q", {std::string("\xff", 1)}, "\"\\xff\""},   // invalid UTF-8 byte
      {"%q", {std::string("\xc2\xa0", 2)}, "\"\\u00a0\""},
      {"%q", {List{"a", "b"}}, "[\"a\" \"b\"]"},
      {"%q", {65}, "'A'"},
  });
}

TEST(FormatV, DefaultForms) {
  M inner{{"z", 1}};
  M m{{"b", 1}, {"a", "x"}, {"c", List{1, 2}}, {"d", inner}};
  Pair p{"n", 3};
  ObjectId id;
  ASSERT_TRUE(ObjectId::FromHex("5a1b2c3d4e5f60718293a4b5", id));
  struct Case {
    Value v;
    std::string want;
  };
  const std::vector<Case> cases = {
      {Value(), "<nil>"},
      {true, "true"},
      {Value(-12LL), "-12"},
      {1.5, "1.5"},
      {"text", "text"},
      {List{1, "a", 2.5, Value()}, "[1 a 2.5 <nil>]"},
      {List(), "[]"},
      {m, "map[a:x b:1 c:[1 2] d:map[z:1]]"},  // keys sorted
      {M(), "map[]"},
      {p, "{n 3}"},
      {id, "ObjectIdHex(\"5a1b2c3d4e5f60718293a4b5\")"},
      {Bytes(std::vector<std::uint8_t>{1, 2, 255}), "[1 2 255]"},
      {Time::FromCivil(2017, 1, 5, 9, 5, 3, 500000000), "2017-01-05 09:05:03.5 +0000 UTC"},
      {Time::FromCivil(2017, 1, 5, 9, 5, 3), "2017-01-05 09:05:03 +0000 UTC"},
      {Time::FromCivil(2017, 1, 5, 9, 5, 3).InFixed(-(5 * 3600 + 30 * 60)),
       "2017-01-05 03:35:03 -0530 " + Time::FromCivil(2017, 1, 5).InFixed(-(5 * 3600 + 30 * 60)).ZoneName()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatV(c.v), c.want);
    EXPECT_EQ(SprintfV("%v", {c.v}), c.want);
  }
  EXPECT_EQ(SprintfV("%+v", {p}), "{Name:n Count:3}");
}

TEST(Sprintf, BytesUnderTextVerbs) {
  Bytes b(std::string_view("ab"));
  RunCases({{"%s|%x|%q|%d", {b, b, b, b}, "ab|6162|\"ab\"|[97 98]"}});
}

TEST(Sprintf, SourceLikeForm) {
  M m{{"b", "x"}, {"a", 1}, {"l", List{1, "s"}}, {"n", Value()}};
  const std::string mt = TypeName(Value(m));
  const std::string lt = TypeName(Value(List{1}));
  EXPECT_EQ(SprintfV("%#v", {m}),
            mt + "{\"a\":1, \"b\":\"x\", \"l\":" + lt + "{1, \"s\"}, \"n\":interface {}(nil)}");
  Pair p{"n", 3};
  EXPECT_EQ(SprintfV("%#v", {p}), TypeName(Value(p)) + "{Name:\"n\", Count:3}");
  EXPECT_EQ(SprintfV("%#v", {Value()}), "<nil>");
}

TEST(Sprintf, IdentityAndTypeName) {
  List a{1, 2};
  List shared = a;
  List other{1, 2};
  std::string pa = SprintfV("%p", {a});
  EXPECT_EQ(pa.rfind("0x", 0), 0u) << pa;
  EXPECT_NE(pa, "0x0");
  EXPECT_EQ(SprintfV("%p", {shared}), pa);  // same handle, same identity
  EXPECT_NE(SprintfV("%p", {other}), pa);
  EXPECT_EQ(SprintfV("%p", {List()}), "0x0");
  EXPECT_EQ(SprintfV("%p", {M{{"a", 1}}}).rfind("0x", 0), 0u);
  EXPECT_EQ(SprintfV("%p", {5}), "%!p(" + TypeName(Value(5)) + "=5)");

  EXPECT_EQ(SprintfV("%T", {"x"}), TypeName(Value("x")));
  EXPECT_EQ(SprintfV("%T|%T", {Value(), 2.5}), "<nil>|" + TypeName(Value(2.5)));
}

TEST(Print, WritesToStandardOutput) {
  testing::internal::CaptureStdout();
  Printf("%d-%s", 1, "a");
  Printfn("[%v]", 2.5);
  Println("x", 1, true, List{1, 2});
  Println();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1-a[2.5]\nx 1 true [1 2]\n\n");
}

TEST(LogSafe, OneBoundedLineWhateverTheText) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain words", "plain words"},
      {"ends a line\n", "ends a line\n"},
      {"ends\n\r", "ends\n\r"},
      {"in\rside\n", "in\\rside\n"},
      {"a\n2026/01/01 INFO forged", "a\\n2026/01/01 INFO forged"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "del\x7f", "cr\\rtab\\tnul\\x00del\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {std::string(kLogMessageMax + 808, 'x') + "\n",
       std::string(kLogMessageMax, 'x') + " ... (808 more bytes)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogSafe(c.in), c.want);
}

}  // namespace
}  // namespace toolkit

namespace {

// The password of an address goes, whatever it holds; everything else stays.
TEST(WithoutCredentials, MasksThePasswordOfAnAddressOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mongodb://ocir:S3cret@db1:27017/ocir?authSource=admin", "mongodb://ocir:***@db1:27017/ocir?authSource=admin"},
      {"mongodb://ocir:p@ss/w@rd@db1/ocir", "mongodb://ocir:***@db1/ocir"},
      {"mongodb+srv://ocir:pw@cluster.example/?tls=true&x=a@b", "mongodb+srv://ocir:***@cluster.example/?tls=true&x=a@b"},
      {"mongodb://db1:27017/ocir", "mongodb://db1:27017/ocir"},
      {"mongodb://x509user@db1/ocir", "mongodb://x509user@db1/ocir"},
      {"db1:27017", "db1:27017"},
      {"embedded", "embedded"},
      {"user:pw@db1", "user:pw@db1"},  // not an address: no scheme
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(toolkit::WithoutCredentials(in), out) << in;
}

}  // namespace
