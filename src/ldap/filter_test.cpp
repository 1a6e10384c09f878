#include "ldap/filter.h"

#include <gtest/gtest.h>

namespace ldap {
namespace {

using asn1ber::Packet;

// Text form of a value inside a filter, for readable expectations.
std::string Esc(const std::string& v) {
  // Bytes are read as unsigned char so that 0xC3 prints as \c3; a signed char would widen to a
  // negative int and fill the buffer with the wrong digits. The four bytes of buf hold the
  // backslash, two digits and the terminator. Control and non-ASCII bytes are escaped too, which
  // EscapeFilter does not promise, so expected texts must spell them in lower-case hex.
  std::string out;
  char buf[4];
  for (unsigned char c : v) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c < 0x20 || c >= 0x7f) {
      std::snprintf(buf, sizeof buf, "\\%02x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out;
}

// Turns a compiled filter element back into text (test tooling only), so
// that the tables below read as filters.
std::string Decompile(const Packet& p) {
  // A shape that cannot be rendered gives "?", which then shows up as a text mismatch in the
  // calling test, also when it sits inside an outer filter.
  if (p.ClassType != asn1ber::ClassContext) return "?";
  switch (p.Tag) {
    case FilterAnd:
    case FilterOr:
    case FilterNot: {
      // The tag indexes the string directly, which works only while And, Or and Not keep the codes
      // 0, 1 and 2.
      std::string out = std::string("(") + "&|!"[p.Tag];
      for (const auto& c : p.Children) out += Decompile(c);
      return out + ")";
    }
    case FilterEqualityMatch:
    case FilterGreaterOrEqual:
    case FilterLessOrEqual:
    case FilterApproxMatch: {
      const char* op = p.Tag == FilterEqualityMatch    ? "="
                       : p.Tag == FilterGreaterOrEqual ? ">="
                       : p.Tag == FilterLessOrEqual    ? "<="
                                                       : "~=";
      if (p.Children.size() != 2) return "?";
      return "(" + p.Children[0].Data + op + Esc(p.Children[1].Data) + ")";
    }
    case FilterPresent:
      // Presence is a primitive element: the attribute name is its own content, not a child.
      return "(" + p.Data + "=*)";
    case FilterSubstrings: {
      if (p.Children.size() != 2) return "?";
      std::string out = "(" + p.Children[0].Data + "=";
      // An initial part is written bare and other parts bring their star in front, so a closing
      // star is due unless the last part was a final one. Initial a, any b, final c gives a*b*c;
      // initial a alone gives a*. With no parts the result is (cn=*), the same text as presence,
      // so only the identifier octet or the children tell the two apart.
      bool final = false;
      for (const auto& part : p.Children[1].Children) {
        if (part.Tag == FilterSubstringsInitial) out += Esc(part.Data);
        if (part.Tag != FilterSubstringsInitial) out += "*" + Esc(part.Data);
        final = part.Tag == FilterSubstringsFinal;
      }
      if (!final) out += "*";
      return out + ")";
    }
    case FilterExtensibleMatch: {
      std::string type, rule, value;
      bool dn = false;
      // Children are picked by context tag, not by position, because rule and type are optional;
      // an absent one stays empty and its colon is left out below.
      for (const auto& c : p.Children) {
        if (c.Tag == 1) rule = c.Data;
        if (c.Tag == 2) type = c.Data;
        if (c.Tag == 3) value = c.Data;
        if (c.Tag == 4) dn = c.Data == std::string(1, '\x01');
      }
      return "(" + type + (dn ? ":dn" : "") + (rule.empty() ? "" : ":" + rule) + ":=" +
             Esc(value) + ")";
    }
  }
  return "?";
}

// The second column is the normal form, which may differ from the input: the doubled star in
// *a**b* collapses, a space before the operator goes while one after it belongs to the value, and
// a star after >= is a plain character. In (cn:dnx:=y) the word dnx is a matching rule, not the dn
// flag followed by an x.
TEST(FilterCompile, TextFormsGiveTheirElements) {
  struct Case {
    std::string filter;
    std::string text;   // decompiled form
    // The octet is 0x80 for the context class, plus 0x20 when constructed, plus the filter code.
    // Equality is 0x80 + 0x20 + 3 = 0xA3, while primitive presence is 0x80 + 7 = 0x87.
    unsigned first;     // identifier octet of the top element
  } cases[] = {
      {"(cn=*)", "(cn=*)", 0x87},
      {"(cn=\\2a)", "(cn=\\2a)", 0xA3},
      {"(cn=a*b*c)", "(cn=a*b*c)", 0xA4},
      {"(cn=*a)", "(cn=*a)", 0xA4},
      {"(cn=a*)", "(cn=a*)", 0xA4},
      {"(cn=*a**b*)", "(cn=*a*b*)", 0xA4},
      {"(cn>=a*)", "(cn>=a\\2a)", 0xA5},
      {"(cn<=5)", "(cn<=5)", 0xA6},
      {"(cn~=smith)", "(cn~=smith)", 0xA8},
      {"(cn:dn:2.4.6.8.10:=Barbara)", "(cn:dn:2.4.6.8.10:=Barbara)", 0xA9},
      {"(:dn:2.4.6.8.10:=x)", "(:dn:2.4.6.8.10:=x)", 0xA9},
      {"(cn:caseExactMatch:=Fred)", "(cn:caseExactMatch:=Fred)", 0xA9},
      {"(cn:dnx:=y)", "(cn:dnx:=y)", 0xA9},
      {"(cn:=y)", "(cn:=y)", 0xA9},
      {"( & (a=1) (b=2) )", "(&(a=1)(b=2))", 0xA0},
      {"(&(a=1)(b=2))", "(&(a=1)(b=2))", 0xA0},
      {"(|(a=1)(!(b=2))(c=*))", "(|(a=1)(!(b=2))(c=*))", 0xA1},
      {"(!(a=1))", "(!(a=1))", 0xA2},
      {"(&(a=1)", "(&(a=1))", 0xA0},
      {"(&)", "(&)", 0xA0},
      {"(cn=a\\29b)", "(cn=a\\29b)", 0xA3},
      {"(cn=a\\2A\\5c\\(\\*)", "(cn=a\\2a\\5c\\28\\2a)", 0xA3},
      {"(cn=a\\qb)", "(cn=a\\5cqb)", 0xA3},
      {"(cn =x)", "(cn=x)", 0xA3},
      {"(cn= x)", "(cn= x)", 0xA3},
      {"(sn;lang-en=x)", "(sn;lang-en=x)", 0xA3},
      {"(2.5.4.3=x)", "(2.5.4.3=x)", 0xA3},
      {"(cn=caf\\c3\\a9)", "(cn=caf\\c3\\a9)", 0xA3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto out = CompileFilter(c.filter);
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_EQ(Decompile(out.value), c.text);
    // Without the cast, a signed char holding 0x87 would compare as a negative number.
    EXPECT_EQ(static_cast<unsigned char>(out.value.Bytes()[0]), c.first);
  }
}

TEST(FilterCompile, ElementDetails) {
  // Presence: primitive, content the attribute.
  auto present = CompileFilter("(cn=*)");
  // The literal is split because a hex escape takes in as many hex digits as follow: "\x02cn"
  // would read the c as part of the number.
  EXPECT_EQ(present.value.Bytes(), std::string("\x87\x02" "cn", 4));

  // Only stars: an empty parts sequence.
  auto stars = CompileFilter("(cn=**)");
  // One star means presence, but two stars go the substring way and leave no text between them to
  // make a part from.
  ASSERT_FALSE(stars.err);
  ASSERT_EQ(stars.value.Children.size(), 2u);
  EXPECT_TRUE(stars.value.Children[1].Children.empty());

  // Substring parts carry the context tags 0, 1, 2 in order.
  auto parts = CompileFilter("(cn=a*b*c)");
  std::string tags;
  for (const auto& p : parts.value.Children[1].Children) tags += char('0' + p.Tag);
  EXPECT_EQ(tags, "012");

  // Extensible match children: rule, type, value, dnAttributes TRUE.
  auto ext = CompileFilter("(cn:dn:2.4.6.8.10:=Barbara)");
  // Length octets count the content only: the rule 2.4.6.8.10 has ten characters, hence 0x0a and
  // twelve bytes in total.
  ASSERT_EQ(ext.value.Children.size(), 4u);
  EXPECT_EQ(ext.value.Children[0].Bytes(), std::string("\x81\x0a" "2.4.6.8.10", 12));
  EXPECT_EQ(ext.value.Children[1].Bytes(), std::string("\x82\x02" "cn", 4));
  EXPECT_EQ(ext.value.Children[2].Bytes(), std::string("\x83\x07" "Barbara", 9));
  EXPECT_EQ(ext.value.Children[3].Bytes(), std::string("\x84\x01\x01", 3));
  auto noType = CompileFilter("(:dn:2.4.6.8.10:=x)");
  // Without a type the child with tag 2 is missing and the value moves up to index 1, so a reader
  // must go by tag.
  ASSERT_EQ(noType.value.Children.size(), 3u);
  EXPECT_EQ(noType.value.Children[0].Tag, 1u);
  EXPECT_EQ(noType.value.Children[1].Tag, 3u);

  // A second item at top level is attached inside the first.
  auto two = CompileFilter("(a=1)(b=2)");
  ASSERT_FALSE(two.err);
  EXPECT_EQ(two.value.Children.size(), 3u);

  // Descriptions come from the names table.
  auto andF = CompileFilter("(&(a=1))");
  EXPECT_EQ(andF.value.Description, "And");
  EXPECT_EQ(andF.value.Children[0].Description, "Equality Match");
}

// Messages are compared in full, so a change of wording breaks this table. The text after the last
// colon is what was left where reading stopped: for (cn=a)b) the item (cn=a) was already taken and
// b) remains, while an item that fails itself is quoted from its opening parenthesis.
TEST(FilterCompile, MalformedFiltersFail) {
  struct Case {
    std::string filter;
    ResultCode code;
    std::string message;
  } cases[] = {
      {"", ErrorFilterCompile, "Filter of zero length"},
      {" (a=1)", ErrorFilterCompile, "Filter does not start with '('"},
      {"a=1", ErrorFilterCompile, "Filter does not start with '('"},
      {"(a=1))", ErrorFilterCompile, "Finished compiling filter with extra at end :)"},
      {")", ErrorFilterCompile, "Filter does not start with '('"},
      {"(a=1)x", ErrorFilterCompile, "(a=1)x : Error compiling filter, invalid filter : x"},
      {"(cn=a)b)", ErrorFilterCompile, "(cn=a)b) : Error compiling filter, invalid filter : b)"},
      {"(cn=a(b)", ErrorFilterCompile,
       "(cn=a(b) : Error compiling filter, invalid filter : (cn=a(b)"},
      {"(cn=a\\)", ErrorFilterCompile,
       "(cn=a\\) : Error compiling filter, invalid filter : (cn=a\\)"},
      {"(=x)", ErrorFilterCompile, "(=x) : Error compiling filter, invalid filter : (=x)"},
      {"(cn.=x)", ErrorFilterCompile, "(cn.=x) : Error compiling filter, invalid filter : (cn.=x)"},
      {"(cn::=x)", ErrorFilterCompile,
       "(cn::=x) : Error compiling filter, invalid filter : (cn::=x)"},
      {"(c*n=x)", ErrorFilterCompile, "(c*n=x) : Error compiling filter, invalid filter : (c*n=x)"},
      {"(cn=x", ErrorFilterCompile, "(cn=x : Error compiling filter, invalid filter : (cn=x"},
      {"(&(a=1)(b=2)))", ErrorFilterCompile, "Finished compiling filter with extra at end :)"},
      {"(cn:xx:yy:=x)", ErrorFilterCompile, "Invalid Extensible attr : cn:xx:yy"},
      {"(cn:2.x:=x)", ErrorFilterCompile, "Invalid Extensible attr : cn:2.x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    auto out = CompileFilter(c.filter);
    ASSERT_TRUE(out.err);
    EXPECT_TRUE(out.err.IsLdapError());
    EXPECT_EQ(out.err.ResultCode(), c.code);
    EXPECT_EQ(out.err.Message(), c.message);
  }
}

// A compiler that recursed once per character would need 200000 nested calls for this value. The
// second filter is wide instead of deep: 5000 items side by side under one Or.
TEST(FilterCompile, LongFiltersDoNotExhaustTheStack) {
  std::string value(200000, 'a');
  auto out = CompileFilter("(cn=" + value + ")");
  ASSERT_FALSE(out.err);
  EXPECT_EQ(out.value.Children[1].Data, value);
  std::string many = "(|";
  for (int i = 0; i < 5000; ++i) many += "(cn=x" + std::to_string(i) + ")";
  auto big = CompileFilter(many + ")");
  ASSERT_FALSE(big.err);
  EXPECT_EQ(big.value.Children.size(), 5000u);
}

TEST(FilterAssertion, OperatorsAndFailures) {
  // The value is unescaped on this path too: \2a arrives as a star in the stored assertion value.
  auto ge = AttributeValueAssertion("age", ">=", "4\\2a");
  ASSERT_FALSE(ge.err);
  EXPECT_EQ(ge.value.Tag, std::uint64_t(FilterGreaterOrEqual));
  EXPECT_EQ(ge.value.Children[1].Data, "4*");
  // Any operator of the table is accepted, the boolean ones included.
  auto amp = AttributeValueAssertion("a", "&", "b");
  ASSERT_FALSE(amp.err);
  EXPECT_EQ(amp.value.Tag, std::uint64_t(FilterAnd));
  auto bad = AttributeValueAssertion("a", "!=", "b");
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.ResultCode(), ErrorEncoding);
  EXPECT_EQ(bad.err.Message(), "Invalid Assertion Op.");
}

// An escape needs two hex digits in either case, so a\2 at the end of the text stays as it is. A
// backslash that starts no escape does not stop the scan: in \zz\41 the first stays and the second
// still becomes A.
TEST(FilterValues, UnescapeTable) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"\\2a\\28\\29\\5c\\00", std::string("*()\\\0", 5)},
      {"\\2A\\5C", "*\\"},
      {"\\*\\(\\)\\\\", "*()\\"},
      {"\\q", "\\q"},
      {"a\\2", "a\\2"},
      {"\\zz\\41", "\\zzA"},
      {"\\c3\\a9", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UnescapeFilterValue(c.in), c.out);
  }
}

// The inputs hold filter syntax on purpose. The text x)(uid=* must become x\29\28uid=\2a; left
// raw, it would close the item early and add another one to the And, which the child count and the
// equality tag would show.
TEST(FilterValues, EscapedInputStaysOneValue) {
  const std::string inputs[] = {
      "plain",  "a*b",        "*",  "x)(uid=*",   "*)(|(objectClass=*)", "back\\slash",
      "(paren", std::string("nul\0byte", 8), "caf\xc3\xa9",
  };
  for (const auto& v : inputs) {
    SCOPED_TRACE(v);
    std::string escaped = EscapeFilter(v);
    auto out = CompileFilter("(&(uid=" + escaped + ")(objectClass=person))");
    ASSERT_FALSE(out.err) << out.err.Text();
    ASSERT_EQ(out.value.Children.size(), 2u);
    const Packet& eq = out.value.Children[0];
    EXPECT_EQ(eq.Tag, std::uint64_t(FilterEqualityMatch));
    // Comparing with the raw input proves the round trip through the compiler, embedded NUL
    // included; the next check does the same without it.
    EXPECT_EQ(eq.Children[1].Data, v);
    EXPECT_EQ(UnescapeFilterValue(escaped), v);
  }
  EXPECT_EQ(EscapeFilter(std::string("*()\\\0", 5)), "\\2a\\28\\29\\5c\\00");
}

TEST(FilterTables, NamesAndCodes) {
  FilterCode code;
  // The code variable starts without a value, so it may be read only after the lookup has
  // succeeded.
  ASSERT_TRUE(FilterComponent("~=", code));
  EXPECT_EQ(code, FilterApproxMatch);
  EXPECT_FALSE(FilterComponent("=~", code));
  EXPECT_EQ(FilterMap(FilterPresent), "Present");
  EXPECT_EQ(FilterMap(FilterExtensibleMatch), "Extensible Match");
  // 10 is the first number past the last filter code, as 3 is past the last substring code below.
  EXPECT_EQ(FilterMap(10), "");
  EXPECT_EQ(FilterSubstringsMap(FilterSubstringsAny), "Substrings Any");
  EXPECT_EQ(FilterSubstringsMap(3), "");
}

}  // namespace
}  // namespace ldap
