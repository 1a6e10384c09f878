// JSON documents written straight into BSON: byte for byte what the map
// the toolkit's reader makes of the text gives, or left to that map.
#include "docstore/embedded/jsondoc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace docstore::embedded {
namespace {

// What the map path makes of text: false when the text is no JSON object
// or the map cannot be written as BSON; else its BSON, with a zero "_id" in
// front when it has none.
bool ThroughMap(const std::string& text, std::vector<std::uint8_t>& want, bool& hasId) {
  toolkit::Value v;
  if (toolkit::Unjson(text, v) || !v.AsMap()) return false;
  std::vector<std::uint8_t> plain;
  if (toolkit::ToBson(*v.AsMap(), plain)) return false;
  hasId = v.AsMap()->Find("_id") != nullptr;
  if (hasId) {
    want = plain;
  } else {
    ZeroIdInFront(plain, want);
  }
  return true;
}

// Checks text: when the quick path (or its scanner alone) takes it, its
// bytes are the map path's; quick says whether the quick path must take it,
// scanned whether the scanner must. Gives whether the scanner took it.
bool Check(const std::string& text, bool quick, bool scanned = false) {
  SCOPED_TRACE(text);
  std::vector<std::uint8_t> got, want, scan;
  bool gotId = false, wantId = false, scanId = false;
  const bool took = JsonToBson(text, got, gotId);
  // Over a buffer that holds an earlier document, as the scanner's output
  // may (it must not keep any of it).
  scan.assign(5000, 0xEE);
  const bool tookScan = ScanJsonToBson(text, scan, scanId);
  const bool readable = ThroughMap(text, want, wantId);
  if (quick) {
    EXPECT_TRUE(took);
  }
  if (scanned) {
    EXPECT_TRUE(tookScan);
  }
  if (!readable) {
    EXPECT_FALSE(took);
    EXPECT_FALSE(tookScan);
    return tookScan;
  }
  if (took) {
    EXPECT_EQ(gotId, wantId);
    EXPECT_EQ(got, want);
  }
  if (tookScan) {
    EXPECT_TRUE(took);
    EXPECT_EQ(scanId, wantId);
    EXPECT_EQ(scan, want);
  }
  return tookScan;
}

TEST(JsonDoc, CasesAgreeWithTheMapPath) {
  struct Case {
    const char* text;
    bool quick;
    bool scanned = false;  // by the scanner alone
  } cases[] = {
      {R"({})", true, true},
      {R"( {"a":1} )", true, true},
      {"{\"a\":1}\n", true, true},
      {R"({"_id":"x","n":2.5})", true, true},
      {R"({"n":2.5,"_id":7})", true, true},
      {R"({"a":{"_id":1}})", true, true},  // an "_id" below the top is not the document's
      {R"({"a":[],"b":{},"c":[[1,[2]],{"d":null}],"e":true,"f":false,"g":null})", true, true},
      {R"({ "a" : [ ] , "b" : { } , "c" : [ 1 , { "d" : [ ] } ] })", true, true},
      {R"({"n":[0,-0,1e308,1.5e-7,0.1,-9223372036854775808,18446744073709551615,123456789012345678901234]})",
       true},
      {R"({"n":[0,-0,-0.0,0.000,1e308,1.5e-7,0.1,-9223372036854775808,9999999999999999999,-9999999999999999999]})",
       true, true},
      {R"({"n":[2147483647,2147483648,4294967295,4294967296,-2147483649,9007199254740993]})", true, true},
      {R"({"n":[1.7976931348623157e308,2.2250738585072014e-308,1E+2,1e-0,123.456e-3,9007199254740993.0]})",
       true, true},
      {R"({"t":"caf\u00e9 \"q\" \\ \n\t \ud83d\ude00 \u0000 end"})", true, true},
      {R"({"t":"\b\f\r\/\u20AC\u07ff\u0800\uFFFF\uDBFF\uDFFF"})", true, true},
      {"{\"t\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", true, true},
      {"{\"t\":\"a text longer than sixteen bytes, caf\xc3\xa9, then \\\" and more than sixteen again\"}",
       true, true},
      {"{\"caf\xc3\xa9\":1}", true, true},
      {R"({"a":[1,2,3,4,5,6,7,8,9,10,11,12],"k1":1,"k2":2,"k3":3})", true, true},
      // Left to the reader by the scanner, which reads them.
      {R"({"n":12345678901234567890})", true},
      {R"({"n":0.12345678901234567890})", true},
      {R"({"n":1e-310})", true},
      {R"({"n":5e-324})", true},
      {R"({"n":1e0300})", true},
      {R"({"n":[0e-70,0E289,-0e5,0.0e1]})", true},
      // Left to the map path (which reads or refuses them).
      {R"({"a":1,"a":2})", false},
      {R"({"a":{"b":1,"b":2}})", false},
      {R"({"a\u0000b":1})", false},
      {"{\"t\":\"bad \xff byte\"}", false},
      {"{\"t\":\"cut \xc3\"}", false},
      {"{\"bad\xc0\xaf\":1}", false},
      {R"([1,2])", false},
      {R"("text")", false},
      {R"(3)", false},
      {R"({"a":1} x)", false},
      {R"({"a":1)", false},
      {R"({"a":01})", false},
      {R"({"t":"\ud800"})", false},
      {R"({"t":"\udc00"})", false},
      {R"({"t":"\ud800\u0041"})", false},
      {R"({"t":"\x"})", false},
      {R"({"t":"\u12g4"})", false},
      {"{\"t\":\"tab\there\"}", false},
      {R"({"t":"open)", false},
      {R"({"n":1e400})", false},
      {R"({"n":-})", false},
      {R"({"n":1.})", false},
      {R"({"n":.5})", false},
      {R"({"n":1e})", false},
      {R"({"n":+1})", false},
      {R"({"a":tru})", false},
      {R"({"a":nul})", false},
      {R"({"a":falsey})", false},
      {R"({"a":1,})", false},
      {R"({"a":[1,]})", false},
      {R"({"a":[1 2]})", false},
      {R"({"a" 1})", false},
      {R"({"a":1}})", false},
      {R"({"a":[1})", false},
      {R"({,"a":1})", false},
      {R"({a:1})", false},
      {"", false},
  };
  for (const Case& c : cases) Check(c.text, c.quick, c.scanned);
  // A NUL byte within the text, after the object or in a text.
  Check(std::string("{\"a\":1}\0 ", 9), false);
  Check(std::string("{\"a\":\"x\0y\"}", 11), false);
  // Nesting: within the quick path's depth and beyond it.
  for (int depth : {10, 63, 64, 65, 200}) {
    std::string t;
    for (int i = 0; i < depth - 1; ++i) t += "{\"a\":";
    t += "{\"z\":1}";
    for (int i = 0; i < depth - 1; ++i) t += "}";
    Check(t, depth <= 64, depth <= 64);
  }
  // Texts with their quotes, escapes and multi-byte letters at every place
  // within and across the scanner's 16-byte steps.
  for (std::size_t at = 0; at < 40; ++at) {
    for (const char* bit : {"\\\"", "\\n", "\xc3\xa9", "\xf0\x9f\x98\x80", "\\u00e9"}) {
      const std::string t = std::string(at, 'x') + bit + std::string(40 - at, 'y');
      Check("{\"" + t + "\":\"" + t + "\",\"b\":[\"" + t + "\"]}", true, true);
    }
    Check("{\"t\":\"" + std::string(at, 'x') + "\xff" + std::string(20, 'y') + "\"}", false);
    Check("{\"t\":\"" + std::string(at, 'x') + "\x01" + std::string(20, 'y') + "\"}", false);
  }
}

// Numbers of every form the grammar allows, against the map path: the
// scanner's own reading (integers of up to 19 digits, decimals of up to 19
// significant ones) must give the reader's double, bit for bit.
TEST(JsonDoc, RandomNumbersAgreeWithTheMapPath) {
  std::mt19937_64 rnd(47);
  auto digits = [&](int n, bool leadingZeroOk) {
    std::string d;
    for (int i = 0; i < n; ++i) d += char('0' + (i == 0 && !leadingZeroOk ? 1 + rnd() % 9 : rnd() % 10));
    return d;
  };
  int scanned = 0, total = 0;
  for (int doc = 0; doc < 1000; ++doc) {
    std::string t = "{\"n\":[";
    for (int k = 0; k < 25; ++k) {
      std::string num = rnd() % 4 == 0 ? "-" : "";
      const int intDigits = int(rnd() % 21);
      num += intDigits == 0 ? "0" : digits(intDigits, false);
      if (rnd() % 2) num += "." + digits(1 + int(rnd() % 20), true);
      if (rnd() % 3 == 0) {
        num += rnd() % 2 ? "e" : "E";
        const int sign = int(rnd() % 3);
        num += sign == 0 ? "" : sign == 1 ? "+" : "-";
        num += std::to_string(rnd() % 330);
      }
      t += (k ? "," : "") + num;
    }
    t += "]}";
    ++total;
    scanned += Check(t, false);
    // One number per document too, so that the scanner's refusals are seen
    // one by one.
    const std::size_t comma = t.find(',');
    const std::string one = t.substr(0, comma) + "]}";
    ++total;
    scanned += Check(one, false);
  }
  // Most single numbers, and a good part of the 25-number documents, are
  // the scanner's.
  EXPECT_GT(scanned, total / 4);
}

// Random documents of every kind of value, some keys repeated, with random
// blanks between tokens.
std::string RandomValue(std::mt19937_64& rnd, int depth);

std::string Blanks(std::mt19937_64& rnd) {
  static const char* kBlanks[] = {"", "", "", " ", "\n", "\t ", "\r\n"};
  return kBlanks[rnd() % 7];
}

std::string RandomText(std::mt19937_64& rnd) {
  static const char* kBits[] = {"a", "Zz", " ", "\\\"", "\\\\", "\\n", "\\u00e9", "\xc3\xa9", "\xe2\x82\xac",
                                "\\ud83d\\ude00", "\\/", "0", "long text of some length"};
  std::string t = "\"";
  for (int i = int(rnd() % 6); i > 0; --i) t += kBits[rnd() % 13];
  return t + "\"";
}

std::string RandomNumber(std::mt19937_64& rnd) {
  static const char* kNumbers[] = {"0", "-0", "1", "-1", "2147483648", "-2147483649", "4294967296",
                                   "9223372036854775807", "18446744073709551616", "0.5", "-1.25e-3",
                                   "6.02214076e23", "1E2", "3.141592653589793238462643383279"};
  return kNumbers[rnd() % 14];
}

std::string RandomObject(std::mt19937_64& rnd, int depth, bool top) {
  static const char* kKeys[] = {"a", "b", "_id", "name", "x y", "caf\\u00e9", "n1", "n2", "n3", "n4"};
  std::string t = "{" + Blanks(rnd);
  const int n = int(rnd() % (top ? 10 : 5));  // at most the 10 keys
  std::vector<int> used;
  for (int i = 0; i < n; ++i) {
    int k = int(rnd() % 10);
    // Mostly distinct keys; now and then one again.
    if (rnd() % 20 != 0) {
      while (std::find(used.begin(), used.end(), k) != used.end()) k = (k + 1) % 10;
    }
    used.push_back(k);
    t += std::string(i ? "," : "") + Blanks(rnd) + "\"" + kKeys[k] + "\"" + Blanks(rnd) + ":" + Blanks(rnd) +
         RandomValue(rnd, depth + 1) + Blanks(rnd);
  }
  return t + "}";
}

std::string RandomValue(std::mt19937_64& rnd, int depth) {
  const int kind = int(rnd() % (depth > 4 ? 5 : 7));
  switch (kind) {
    case 0: return RandomText(rnd);
    case 1: return RandomNumber(rnd);
    case 2: return rnd() % 2 ? "true" : "false";
    case 3: return "null";
    case 4: return RandomText(rnd);
    case 5: return RandomObject(rnd, depth, false);
    default: {
      std::string t = "[" + Blanks(rnd);
      for (int i = int(rnd() % 5); i > 0; --i) t += RandomValue(rnd, depth + 1) + (i > 1 ? "," : "") + Blanks(rnd);
      return t + "]";
    }
  }
}

TEST(JsonDoc, RandomDocumentsAgreeWithTheMapPath) {
  std::mt19937_64 rnd(31);
  int quick = 0, scanned = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = Blanks(rnd) + RandomObject(rnd, 0, true) + Blanks(rnd);
    std::vector<std::uint8_t> got;
    bool id = false;
    quick += JsonToBson(text, got, id);
    scanned += Check(text, false);
  }
  // Most documents take the quick path (those with a key twice do not), and
  // most of those the scanner alone.
  EXPECT_GT(quick, 2500);
  EXPECT_GT(scanned, 2400);
}

}  // namespace
}  // namespace docstore::embedded
