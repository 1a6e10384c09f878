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

// Checks text: when the quick path takes it, its bytes are the map path's;
// quick says whether it must take it.
void Check(const std::string& text, bool quick) {
  SCOPED_TRACE(text);
  std::vector<std::uint8_t> got, want;
  bool gotId = false, wantId = false;
  const bool took = JsonToBson(text, got, gotId);
  const bool readable = ThroughMap(text, want, wantId);
  if (quick) {
    EXPECT_TRUE(took);
  }
  if (!readable) {
    EXPECT_FALSE(took);
    return;
  }
  if (!took) return;
  EXPECT_EQ(gotId, wantId);
  EXPECT_EQ(got, want);
}

TEST(JsonDoc, CasesAgreeWithTheMapPath) {
  struct Case {
    const char* text;
    bool quick;
  } cases[] = {
      {R"({})", true},
      {R"( {"a":1} )", true},
      {"{\"a\":1}\n", true},
      {R"({"_id":"x","n":2.5})", true},
      {R"({"n":2.5,"_id":7})", true},
      {R"({"a":{"_id":1}})", true},  // an "_id" below the top is not the document's
      {R"({"a":[],"b":{},"c":[[1,[2]],{"d":null}],"e":true,"f":false,"g":null})", true},
      {R"({"n":[0,-0,1e308,1.5e-7,0.1,-9223372036854775808,18446744073709551615,123456789012345678901234]})",
       true},
      {R"({"n":[2147483647,2147483648,4294967295,4294967296,-2147483649,9007199254740993]})", true},
      {R"({"t":"caf\u00e9 \"q\" \\ \n\t \ud83d\ude00 \u0000 end"})", true},
      {"{\"t\":\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"}", true},
      {"{\"caf\xc3\xa9\":1}", true},
      {R"({"a":[1,2,3,4,5,6,7,8,9,10,11,12],"k1":1,"k2":2,"k3":3})", true},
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
      {"", false},
  };
  for (const Case& c : cases) Check(c.text, c.quick);
  // A NUL byte within the text, after the object or in a text.
  Check(std::string("{\"a\":1}\0 ", 9), false);
  Check(std::string("{\"a\":\"x\0y\"}", 11), false);
  // Nesting: within the quick path's depth and beyond it.
  for (int depth : {10, 63, 64, 65, 200}) {
    std::string t;
    for (int i = 0; i < depth - 1; ++i) t += "{\"a\":";
    t += "{\"z\":1}";
    for (int i = 0; i < depth - 1; ++i) t += "}";
    Check(t, depth <= 64);
  }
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
  int quick = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string text = Blanks(rnd) + RandomObject(rnd, 0, true) + Blanks(rnd);
    std::vector<std::uint8_t> got;
    bool id = false;
    quick += JsonToBson(text, got, id);
    Check(text, false);
  }
  // Most documents take the quick path (those with a key twice do not).
  EXPECT_GT(quick, 2500);
}

}  // namespace
}  // namespace docstore::embedded
