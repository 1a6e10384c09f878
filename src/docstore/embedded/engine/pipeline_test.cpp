// Pipelines: $match, $sort, $limit, $skip, $unwind, $count, $out, stage
// refusals, and malformed stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/testing.h"
#include "toolkit/bytes.h"

namespace docstore::engine {
namespace {

using testing::Agg;
using testing::AggCase;
using testing::Expect;
using testing::RunTable;

constexpr const char* kFive =
    "[{_id: 1, k: \"b\", n: 3}, {_id: 2, k: \"a\", n: 1}, {_id: 3, k: \"b\", n: 1},"
    " {_id: 4, k: \"a\", n: 2}, {_id: 5, n: 0}]";

TEST(EnginePipeline, MatchLimitSkipAndNaturalOrder) {
  RunTable({
      {kFive, "[]", kFive},
      {kFive, "[{$match: {}}]", kFive},
      {kFive, "[{$match: {k: \"b\"}}]", "[{_id: 1, k: \"b\", n: 3}, {_id: 3, k: \"b\", n: 1}]"},
      {kFive, "[{$limit: 2}]", "[{_id: 1, k: \"b\", n: 3}, {_id: 2, k: \"a\", n: 1}]"},
      {kFive, "[{$limit: 2L}]", "[{_id: 1, k: \"b\", n: 3}, {_id: 2, k: \"a\", n: 1}]"},
      {kFive, "[{$skip: 3}]", "[{_id: 4, k: \"a\", n: 2}, {_id: 5, n: 0}]"},
      {kFive, "[{$skip: 0}, {$skip: 10}]", "[]"},
      {kFive, "[{$skip: 1}, {$limit: 1}]", "[{_id: 2, k: \"a\", n: 1}]"},
      {kFive, "[{$limit: 1}, {$skip: 1}]", "[]"},
      {kFive, "[{$match: {n: {$gt: 0}}}, {$skip: 1}, {$limit: 2}]",
       "[{_id: 2, k: \"a\", n: 1}, {_id: 3, k: \"b\", n: 1}]"},
      {kFive, "[{$limit: 100}]", kFive},
      {kFive, "[{$match: {n: 1}}, {$count: \"total\"}]", "[{total: 2}]"},
      {kFive, "[{$match: {n: 7}}, {$count: \"total\"}]", "[]"},
  });
}

TEST(EnginePipeline, Sort) {
  RunTable({
      {kFive, "[{$sort: {n: 1}}]",
       "[{_id: 5, n: 0}, {_id: 2, k: \"a\", n: 1}, {_id: 3, k: \"b\", n: 1},"
       " {_id: 4, k: \"a\", n: 2}, {_id: 1, k: \"b\", n: 3}]"},
      // Descending keeps equal keys in natural order (a stable sort).
      {kFive, "[{$sort: {n: -1}}]",
       "[{_id: 1, k: \"b\", n: 3}, {_id: 4, k: \"a\", n: 2}, {_id: 2, k: \"a\", n: 1},"
       " {_id: 3, k: \"b\", n: 1}, {_id: 5, n: 0}]"},
      // Missing sorts with null, below everything else.
      {kFive, "[{$sort: {k: 1, n: -1}}]",
       "[{_id: 5, n: 0}, {_id: 4, k: \"a\", n: 2}, {_id: 2, k: \"a\", n: 1},"
       " {_id: 1, k: \"b\", n: 3}, {_id: 3, k: \"b\", n: 1}]"},
      {kFive, "[{$sort: {k: -1, _id: 1}}, {$limit: 3}]",
       "[{_id: 1, k: \"b\", n: 3}, {_id: 3, k: \"b\", n: 1}, {_id: 2, k: \"a\", n: 1}]"},
      {kFive, "[{$sort: {n: 1.0}}, {$limit: 1}]", "[{_id: 5, n: 0}]"},
      // Dotted keys and compound _ids.
      {"[{_id: {c: \"FR\", e: \"E2\"}}, {_id: {c: \"DE\", e: \"E9\"}}, {_id: {c: \"FR\", e: \"E1\"}},"
       " {_id: {e: \"E0\"}}]",
       "[{$sort: {\"_id.c\": 1, \"_id.e\": -1}}]",
       "[{_id: {e: \"E0\"}}, {_id: {c: \"DE\", e: \"E9\"}}, {_id: {c: \"FR\", e: \"E2\"}},"
       " {_id: {c: \"FR\", e: \"E1\"}}]"},
      {"[{_id: {c: \"FR\", e: \"E2\"}}, {_id: {c: \"DE\", e: \"E9\"}}, {_id: {c: \"FR\", e: \"E1\"}}]",
       "[{$sort: {_id: 1}}]",
       "[{_id: {c: \"DE\", e: \"E9\"}}, {_id: {c: \"FR\", e: \"E1\"}}, {_id: {c: \"FR\", e: \"E2\"}}]"},
      // Numbers compare by value across kinds; text byte-wise.
      {"[{_id: 1, v: 2.5}, {_id: 2, v: 2L}, {_id: 3, v: 3}, {_id: 4, v: -1.0}]",
       "[{$sort: {v: 1}}]",
       "[{_id: 4, v: -1.0}, {_id: 2, v: 2L}, {_id: 1, v: 2.5}, {_id: 3, v: 3}]"},
      {"[{_id: 1, v: \"b\"}, {_id: 2, v: \"B\"}, {_id: 3, v: \"a\"}, {_id: 4, v: \"ab\"}, {_id: 5, v: \"\"}]",
       "[{$sort: {v: 1}}]",
       "[{_id: 5, v: \"\"}, {_id: 2, v: \"B\"}, {_id: 3, v: \"a\"}, {_id: 4, v: \"ab\"}, {_id: 1, v: \"b\"}]"},
      // Arrays sort by their smallest element ascending, largest descending.
      {"[{_id: 1, v: [5, 1]}, {_id: 2, v: 3}, {_id: 3, v: [4, 2]}]", "[{$sort: {v: 1}}]",
       "[{_id: 1, v: [5, 1]}, {_id: 3, v: [4, 2]}, {_id: 2, v: 3}]"},
      {"[{_id: 1, v: [5, 1]}, {_id: 2, v: 3}, {_id: 3, v: [4, 2]}]", "[{$sort: {v: -1}}]",
       "[{_id: 1, v: [5, 1]}, {_id: 3, v: [4, 2]}, {_id: 2, v: 3}]"},
  });
}

// The canonical order across kinds: null/missing, numbers, text, documents,
// ObjectId, bool, date, regex.
TEST(EnginePipeline, SortAcrossKinds) {
  RunTable({
      {"[{_id: 1, v: /a/}, {_id: 2, v: Date(0)}, {_id: 3, v: true}, "
       "{_id: 4, v: ObjectId(\"5a0000000000000000000001\")}, {_id: 5, v: {a: 1}}, {_id: 6, v: \"a\"},"
       " {_id: 7, v: 10}, {_id: 8, v: null}, {_id: 9}, {_id: 10, v: false}, {_id: 11, v: -5L}]",
       "[{$sort: {v: 1}}, {$project: {_id: 1}}]",
       "[{_id: 8}, {_id: 9}, {_id: 11}, {_id: 7}, {_id: 6}, {_id: 5}, {_id: 4}, {_id: 10}, {_id: 3},"
       " {_id: 2}, {_id: 1}]"},
  });
}

// Sorting looks at a short summary of each value first and at the values
// themselves only where summaries cannot tell: texts alike in their first
// bytes, large integers, ObjectIds, documents, numbers of different kinds.
TEST(EnginePipeline, SortWhereSummariesCannotTell) {
  RunTable({
      // Texts sharing a long beginning, around 7 bytes past it.
      {"[{_id: 1, v: \"Category 100000000\"}, {_id: 2, v: \"Category 2\"}, {_id: 3, v: \"Category 1\"},"
       " {_id: 4, v: \"Category 10000000\"}, {_id: 5, v: \"Category 1000000\"}, {_id: 6, v: \"Category 10\"},"
       " {_id: 7, v: \"Category 10000001\"}, {_id: 8, v: \"Category 10000000\"}]",
       "[{$sort: {v: 1}}, {$project: {_id: 1}}]",
       "[{_id: 3}, {_id: 6}, {_id: 5}, {_id: 4}, {_id: 8}, {_id: 1}, {_id: 7}, {_id: 2}]"},
      {"[{_id: 1, v: \"abcdefgh1\"}, {_id: 2, v: \"abcdefg\"}, {_id: 3, v: \"abcdefgh\"},"
       " {_id: 4, v: \"abcdefgh0\"}, {_id: 5, v: \"b\"}, {_id: 6, v: \"abcdefgh\"}]",
       "[{$sort: {v: -1}}, {$project: {_id: 1}}]",
       "[{_id: 5}, {_id: 1}, {_id: 4}, {_id: 3}, {_id: 6}, {_id: 2}]"},
      // Integers past 2^53 against doubles; -0.0 equals 0; ties keep their order.
      {"[{_id: 1, v: 9007199254740993L}, {_id: 2, v: 9007199254740994.0}, {_id: 3, v: 9007199254740992L},"
       " {_id: 4, v: 9007199254740992.0}, {_id: 5, v: -0.0}, {_id: 6, v: 0}, {_id: 7, v: -9007199254740993L},"
       " {_id: 8, v: -9007199254740992.0}, {_id: 9, v: 1}, {_id: 10, v: 1.0}, {_id: 11, v: 1L}]",
       "[{$sort: {v: 1}}, {$project: {_id: 1}}]",
       "[{_id: 7}, {_id: 8}, {_id: 5}, {_id: 6}, {_id: 9}, {_id: 10}, {_id: 11}, {_id: 3}, {_id: 4},"
       " {_id: 1}, {_id: 2}]"},
      {"[{_id: 1, v: 9007199254740993L}, {_id: 2, v: 9007199254740994.0}, {_id: 3, v: 9007199254740992L},"
       " {_id: 4, v: 9007199254740992.0}, {_id: 5, v: -0.0}, {_id: 6, v: 0}]",
       "[{$sort: {v: -1}}, {$project: {_id: 1}}]",
       "[{_id: 2}, {_id: 1}, {_id: 3}, {_id: 4}, {_id: 5}, {_id: 6}]"},
      // Kinds in their canonical order; an empty array sorts as null;
      // documents field by field, a shorter one first; ObjectIds differing
      // in their last byte only.
      {"[{_id: 1, v: []}, {_id: 2, v: {b: 1}}, {_id: 3, v: {a: 2}}, {_id: 4, v: {a: 1, b: 1}},"
       " {_id: 5, v: {a: 1}}, {_id: 6, v: Date(5)}, {_id: 7, v: true},"
       " {_id: 8, v: ObjectId(\"5a0000000000000000000001\")}, {_id: 9, v: ObjectId(\"5a0000000000000000000000\")},"
       " {_id: 10, v: null}, {_id: 11, v: Date(-5)}, {_id: 12, v: false}, {_id: 13, v: {a: 1.0}}]",
       "[{$sort: {v: 1}}, {$project: {_id: 1}}]",
       "[{_id: 1}, {_id: 10}, {_id: 5}, {_id: 13}, {_id: 4}, {_id: 3}, {_id: 2}, {_id: 9}, {_id: 8},"
       " {_id: 12}, {_id: 7}, {_id: 11}, {_id: 6}]"},
      // Compound keys: null and missing together, arrays by their largest
      // element descending, equal numbers of other kinds tied.
      {"[{_id: 1, a: \"x\", b: 2}, {_id: 2, a: null, b: 1}, {_id: 3, b: 5}, {_id: 4, a: \"x\", b: [1, 9]},"
       " {_id: 5, a: \"x\"}, {_id: 6, a: \"y\", b: 1}, {_id: 7, a: \"x\", b: 2.0}]",
       "[{$sort: {a: 1, b: -1}}, {$project: {_id: 1}}]",
       "[{_id: 3}, {_id: 2}, {_id: 4}, {_id: 1}, {_id: 7}, {_id: 5}, {_id: 6}]"},
      {"[{_id: 1, a: \"x\", b: 2}, {_id: 2, a: null, b: 1}, {_id: 3, b: 5}, {_id: 4, a: \"x\", b: [1, 9]},"
       " {_id: 5, a: \"x\"}, {_id: 6, a: \"y\", b: 1}, {_id: 7, a: \"x\", b: 2.0}]",
       "[{$sort: {a: -1, b: 1}}, {$project: {_id: 1}}]",
       "[{_id: 6}, {_id: 5}, {_id: 4}, {_id: 1}, {_id: 7}, {_id: 2}, {_id: 3}]"},
  });
}

// Many documents over few values of every kind, sorted on three keys: the
// order is the one a plain stable sort gives with the order's own
// comparison of two documents.
TEST(EnginePipeline, SortAgreesWithPairwiseComparison) {
  std::mt19937_64 rnd(7);
  const std::vector<std::string> values = {
      "null", "1", "1.0", "1L", "2.5", "-0.0", "0", "9007199254740993L", "9007199254740992.0",
      "\"\"", "\"a\"", "\"ab\"", "\"Category 0001\"", "\"Category 00010\"", "\"Category 0001000000\"",
      "\"Category 00010000000\"", "\"Category 00010000001\"", "{x: 1}", "{x: 1, y: 2}", "{y: 0}",
      "[3, 1]", "[]", "[[2]]", "true", "false", "Date(3)", "ObjectId(\"5a0000000000000000000002\")",
      "ObjectId(\"5a0000000000000000000003\")", "/a/"};
  std::string docs = "[";
  const int n = 6000;
  for (int i = 0; i < n; ++i) {
    docs += (i ? ", {_id: " : "{_id: ") + std::to_string(i);
    for (const char* k : {"a", "b", "c"}) {
      // Few values for the first keys (long tied runs), more for the last.
      const std::size_t pick = rnd() % (values.size() + 1);
      if (pick == values.size()) continue;  // missing
      if (k[0] == 'a' && pick % 3) continue;
      docs += std::string(", ") + k + ": " + values[pick];
    }
    docs += "}";
  }
  docs += "]";
  std::vector<DocPtr> in = testing::Docs(docs);
  ASSERT_EQ(in.size(), std::size_t(n));
  for (const char* order : {"{a: 1, b: -1, c: 1}", "{c: -1, a: 1}", "{b: 1}", "{a: -1, b: -1, c: -1}"}) {
    testing::ExpectStableSort(in, order);
  }
}

// Values of one kind family per case, including those the literal form
// cannot write (symbols, NaN, decimals, timestamps, MinKey, MaxKey), drawn
// onto up to `keys` fields (sometimes missing, sometimes an array of two),
// and sorted on them: below and above the size from which the leading keys
// are sorted on at once, and with more keys than those. The order is the
// stable sort by the order's own comparison of two documents.
TEST(EnginePipeline, SortOfKindsAgreesWithPairwiseComparisonAtEverySize) {
  auto lit = [](const char* v) {  // one value in the literal form
    std::vector<DocPtr> d = testing::Docs(std::string("[{v: ") + v + "}]");
    return OwnedValue(d.front()->at(0));
  };
  auto raw = [](BType t, std::string payload) {
    return OwnedValue(ValueView{t, reinterpret_cast<const std::uint8_t*>(payload.data())});
  };
  auto sym = [&](std::string_view s) {
    const OwnedValue o = OwnedValue::String(s);
    return OwnedValue(ValueView{BType::Symbol, o.view().p});
  };
  auto decimal = [&](std::uint64_t low, std::uint64_t high) {
    std::string p(16, '\0');
    std::memcpy(p.data(), &low, 8);
    std::memcpy(p.data() + 8, &high, 8);
    return raw(BType::Decimal128, p);
  };
  const double nan = std::nan(""), inf = HUGE_VAL;
  const std::int64_t big = std::int64_t(1) << 53;
  struct Case {
    const char* name;
    std::vector<OwnedValue> values;
    int keys;
  };
  const std::vector<Case> cases = {
      {"numbers",
       {OwnedValue::Int32(1), OwnedValue::Int64(1), OwnedValue::Double(1.0), OwnedValue::Double(-0.0),
        OwnedValue::Int32(0), OwnedValue::Double(nan), OwnedValue::Double(-nan), OwnedValue::Int64(big + 1),
        OwnedValue::Double(double(big)), OwnedValue::Int64(big), OwnedValue::Double(2.5),
        OwnedValue::Double(-inf), OwnedValue::Double(inf), OwnedValue::Int64(INT64_MIN),
        OwnedValue::Int64(INT64_MAX), OwnedValue::Double(9223372036854775808.0),
        decimal(1, 0x3040000000000000ull), decimal(25, 0x303E000000000000ull), OwnedValue::Null()},
       3},
      {"texts",
       {OwnedValue::String(""), OwnedValue::String("a"), sym("a"), OwnedValue::String("ab"), sym("b"),
        OwnedValue::String(std::string("a\0b", 3)), OwnedValue::String(std::string("a\0", 2)),
        OwnedValue::String("Category 0001000000"), OwnedValue::String("Category 00010000001"),
        OwnedValue::String("Category 0001000000x"), OwnedValue::String("\xff"), OwnedValue::String("B")},
       3},
      {"kinds",
       {lit("null"), lit("true"), lit("false"), lit("Date(3)"), lit("Date(-3)"),
        lit("ObjectId(\"5a0000000000000000000002\")"), lit("ObjectId(\"5a0000000000000000000003\")"),
        lit("/a/"), lit("/a/i"), lit("{x: 1}"), lit("{x: 1.0}"), lit("{x: 1, y: 2}"), lit("[]"),
        lit("[[2]]"), lit("\"x\""), lit("7"), raw(BType::MinKey, ""), raw(BType::MaxKey, ""),
        raw(BType::Timestamp, std::string("\1\0\0\0\2\0\0\0", 8)),
        raw(BType::Timestamp, std::string("\0\0\0\0\3\0\0\0", 8))},
       3},
      // 24 keys over three numbers each: long runs tied on the leading keys.
      {"wide", {}, 24},
  };
  std::mt19937_64 rnd(5);
  for (const Case& c : cases) {
    for (const int n : {40, 3000}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " documents");
      std::vector<DocPtr> in;
      DocBuilder b;
      std::vector<std::string> keyNames;
      for (int k = 0; k < c.keys; ++k) keyNames.push_back("k" + std::to_string(k));
      for (int i = 0; i < n; ++i) {
        b.Append("_id", OwnedValue::Int32(i).view());
        for (const std::string& k : keyNames) {
          if (c.values.empty()) {
            b.Append(k, OwnedValue::Int32(std::int32_t(rnd() % 3)).view());
            continue;
          }
          const std::size_t pick = rnd() % (c.values.size() + 2);
          if (pick == c.values.size()) continue;  // missing
          if (pick == c.values.size() + 1) {
            const OwnedValue& x = c.values[rnd() % c.values.size()];
            const OwnedValue& y = c.values[rnd() % c.values.size()];
            // An array of x and y, built in BSON form.
            std::string body;
            for (int e = 0; e < 2; ++e) {
              const ValueView v = (e ? y : x).view();
              body.push_back(char(v.type));
              body.push_back(char('0' + e));
              body.push_back('\0');
              body.append(reinterpret_cast<const char*>(v.p), v.PayloadSize());
            }
            std::string arr(4, '\0');
            arr += body;
            arr.push_back('\0');
            const std::uint32_t len = std::uint32_t(arr.size());
            std::memcpy(arr.data(), &len, 4);
            b.Append(k, OwnedValue::Array(arr).view());
            continue;
          }
          b.Append(k, c.values[pick].view());
        }
        in.push_back(b.Finish());
      }
      if (c.values.empty()) {
        std::string order = "{";
        for (int k = 0; k < c.keys; ++k) {
          order += (k ? ", " : "") + keyNames[std::size_t(k)] + (k % 2 ? ": -1" : ": 1");
        }
        testing::ExpectStableSort(in, (order + "}").c_str());
        continue;
      }
      for (const char* order : {"{k0: 1}", "{k0: -1}", "{k0: 1, k1: -1, k2: 1}", "{k2: -1, k0: -1, k1: 1}",
                                "{k1: 1, k2: 1, _id: -1}"}) {
        testing::ExpectStableSort(in, order);
      }
    }
  }
}

// A grouping's results (vouched to have distinct keys) sorted on fields of
// their _id whose names begin alike or begin one another, in the _id's own
// order and in others: the leading keys are taken from the field after the
// last one found only when its name is the one asked for.
TEST(EnginePipeline, SortOfGroupedIdsWithNamesAlike) {
  std::mt19937_64 rnd(3);
  const std::vector<std::string> values = {"null", "1", "1.0", "1L", "2", "\"\"", "\"ab\"", "\"abcdefgh\"",
                                           "\"abcdefghi\"", "\"abcdefgg\"", "true", "Date(1)"};
  std::string docs = "[";
  for (int i = 0; i < 4000; ++i) {
    docs += i ? ", {" : "{";
    bool any = false;
    for (const char* k : {"x", "y", "z", "w"}) {
      const std::size_t pick = rnd() % (values.size() + 1);
      if (pick == values.size()) continue;  // missing
      docs += std::string(any ? ", " : "") + k + ": " + values[pick];
      any = true;
    }
    docs += "}";
  }
  docs += "]";
  auto grouped = RunPipeline(
      testing::LitList("[{$group: {_id: {ab: \"$x\", ax: \"$y\", ac: \"$z\", a: \"$w\"}, n: {$sum: 1}}}]"),
      DocSource(testing::Docs(docs)));
  ASSERT_FALSE(grouped.err);
  ASSERT_GT(grouped.value.docs.size(), 1000u);
  ASSERT_TRUE(grouped.value.docs.front()->ReadsBackAsItself());
  for (const char* order : {"{\"_id.ab\": 1, \"_id.ax\": 1, \"_id.ac\": 1, \"_id.a\": 1}",
                            "{\"_id.ab\": 1, \"_id.ac\": -1, \"_id.a\": 1, \"_id.ax\": 1}",
                            "{\"_id.a\": -1, \"_id.ab\": 1, \"_id.ax\": -1}",
                            "{\"_id.ax\": 1, \"_id.a\": 1, \"_id.abc\": 1, \"_id.ab\": 1}",
                            "{\"_id.ab\": 1, \"_id.a\": 1, n: -1}"}) {
    testing::ExpectStableSort(grouped.value.docs, order);
  }
}

// A $sort right after a grouping that ran in parts sorts on the same
// threads: the same documents in the same order as on one thread, and as a
// stable sort by the order's own comparison gives; with more keys than are
// read at once, ties past them, numbers of three kinds and missing parts.
TEST(EnginePipeline, SortAfterGroupingInPartsAgreesWithOneThread) {
  std::mt19937_64 rnd(17);
  const char* nums[] = {"1", "1.0", "1L", "2", "2.5", "-0.0", "0"};
  std::string docs = "[";
  for (int i = 0; i < 120000; ++i) {
    docs += i ? ", {" : "{";
    docs += "a: \"A" + std::to_string(rnd() % 40) + "\", b: " + nums[rnd() % 7];
    docs += ", c: \"C" + std::to_string(rnd() % 300) + "\"";
    if (rnd() % 4) docs += ", d: " + std::to_string(rnd() % 3);
    docs += "}";
  }
  docs += "]";
  const std::vector<DocPtr> in = testing::Docs(docs);
  const DocSource source(in);
  const std::string group = "{$group: {_id: {a: \"$a\", b: \"$b\", c: \"$c\", d: \"$d\"}, n: {$sum: 1}}}";
  auto grouped = RunPipeline(testing::LitList("[" + group + "]"), source, {}, 1);
  ASSERT_FALSE(grouped.err);
  ASSERT_GT(grouped.value.docs.size(), 40000u);  // enough for the sort to run in parts
  for (const char* order : {"{\"_id.a\": 1, \"_id.b\": -1, \"_id.c\": 1, \"_id.d\": 1}",
                            "{\"_id.c\": -1, \"_id.a\": 1}",
                            "{\"_id.d\": 1, \"_id.b\": 1, n: -1, \"_id.a\": 1, \"_id.c\": -1}"}) {
    SCOPED_TRACE(order);
    testing::ExpectStableSort(grouped.value.docs, order);
    const std::string p = "[" + group + ", {$sort: " + order + "}]";
    auto one = RunPipeline(testing::LitList(p), source, {}, 1);
    auto many = RunPipeline(testing::LitList(p), source, {}, 8);
    ASSERT_FALSE(one.err);
    ASSERT_FALSE(many.err);
    ASSERT_EQ(one.value.docs.size(), many.value.docs.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < one.value.docs.size(); ++i) {
      if (one.value.docs[i]->ToBson() != many.value.docs[i]->ToBson() && ++wrong == 1) {
        ADD_FAILURE() << "at " << i << ": " << testing::Show(*many.value.docs[i]) << " for "
                      << testing::Show(*one.value.docs[i]);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Sorts in in order on 1 and on 8 threads (the threads a sort after a
// grouping in parts is given): both give the stable sort by the compiled
// sort's own comparison, naming the first place they do not.
void ExpectSortOnThreads(const std::vector<DocPtr>& in, const std::string& order) {
  SCOPED_TRACE(order);
  auto spec = CompileSort(testing::LitM(order));
  ASSERT_FALSE(spec.err);
  std::vector<DocPtr> want = in;
  std::stable_sort(want.begin(), want.end(),
                   [&](const DocPtr& x, const DocPtr& y) { return spec.value->Compare(*x, *y) < 0; });
  for (const unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " thread(s)");
    std::vector<DocPtr> got = in;
    SortDocs(got, *spec.value, threads);
    ASSERT_EQ(got.size(), want.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (got[i] != want[i] && ++wrong == 1) {
        ADD_FAILURE() << "at " << i << ": " << testing::Show(*got[i]) << " for " << testing::Show(*want[i]);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Sorts on many keys, where how many leading keys are read at once is
// chosen from a sample of the documents: values of every kind on every key,
// many documents tied on all keys (kept in input order), documents or
// arrays in a later key, keys whose values the sample misjudges (alike where
// it looks, all different elsewhere: more places than a row holds), and a
// grouping's results on twenty _id fields; each in orders mixing ascending
// and descending keys, on 1 and 8 threads.
TEST(EnginePipeline, SortOnManyKeysAgreesWithPairwiseComparison) {
  auto lit = [](const char* v) {
    std::vector<DocPtr> d = testing::Docs(std::string("[{v: ") + v + "}]");
    return OwnedValue(d.front()->at(0));
  };
  auto decimal = [](std::uint64_t low, std::uint64_t high) {
    std::string p(16, '\0');
    std::memcpy(p.data(), &low, 8);
    std::memcpy(p.data() + 8, &high, 8);
    return OwnedValue(ValueView{BType::Decimal128, reinterpret_cast<const std::uint8_t*>(p.data())});
  };
  const double nan = std::nan("");
  const std::int64_t big = std::int64_t(1) << 53;
  // Every kind the order knows, numbers of each kind equal and apart;
  // documents and arrays last.
  const std::vector<OwnedValue> kinds = {
      OwnedValue::Int32(1), OwnedValue::Int64(1), OwnedValue::Double(1.0), decimal(1, 0x3040000000000000ull),
      OwnedValue::Double(-0.0), OwnedValue::Int32(0), OwnedValue::Double(nan), OwnedValue::Int64(big + 1),
      OwnedValue::Double(double(big)), OwnedValue::Double(1e300), OwnedValue::Int64(INT64_MIN),
      OwnedValue::Null(), OwnedValue::String(""), OwnedValue::String("Receiver legal entity 001"),
      OwnedValue::String("Receiver legal entity 0010"), OwnedValue::String("Receiver legal entity 002"),
      OwnedValue::String("RC001"), OwnedValue::String(std::string("RC\0", 3)), lit("true"), lit("false"),
      lit("Date(3)"), lit("Date(-3)"), lit("ObjectId(\"5a0000000000000000000002\")"), lit("{x: 1}"),
      lit("{x: 1.0, y: 2}"), lit("[]"), lit("[2, 1]")};
  const std::size_t scalars = kinds.size() - 4;
  struct Case {
    const char* name;
    int n, keys;
    bool grouped;  // sorted on the _id fields of a grouping on the keys
    // Document i's value for key k (nullptr: missing).
    std::function<const OwnedValue*(int i, int k, std::mt19937_64& rnd)> value;
  };
  std::vector<OwnedValue> unique;  // values all different: numbers and long texts in turn
  for (int i = 0; i < 40000; ++i) {
    unique.push_back(i % 2 ? OwnedValue::String("Supplier legal entity " + std::to_string(i))
                           : OwnedValue::Double(i * 0.5 - 7000));
  }
  std::set<int> looked;  // where a sample of 1024 of 40000 documents looks
  for (int i = 0; i < 1024; ++i) looked.insert(int(std::int64_t(i) * 40000 / 1024));
  const std::vector<Case> cases = {
      {"every kind but documents and arrays on sixteen keys", 6000, 16, false,
       [&](int, int, std::mt19937_64& rnd) -> const OwnedValue* {
         const std::size_t pick = rnd() % (scalars + 1);
         return pick == scalars ? nullptr : &kinds[pick];
       }},
      {"every kind on sixteen keys", 3000, 16, false,
       [&](int, int, std::mt19937_64& rnd) -> const OwnedValue* {
         const std::size_t pick = rnd() % (kinds.size() + 1);
         return pick == kinds.size() ? nullptr : &kinds[pick];
       }},
      {"few kinds, many documents tied on all keys", 40000, 18, false,
       [&](int i, int k, std::mt19937_64&) -> const OwnedValue* {
         const std::uint64_t h = std::uint64_t(i % 997) * 0x9E3779B97F4A7C15ull >> (k * 3);
         return &kinds[h % 3 + (k % 2 ? 12 : 0)];
       }},
      {"documents and arrays from the fourth key on", 6000, 8, false,
       [&](int, int k, std::mt19937_64& rnd) -> const OwnedValue* {
         return &kinds[k < 3 ? rnd() % 3 : rnd() % kinds.size()];
       }},
      {"keys alike where the sample looks", 40000, 17, false,
       [&](int i, int k, std::mt19937_64&) -> const OwnedValue* {
         // Where it looks, alike but for the last two keys.
         if (!looked.count(i)) return &unique[std::size_t(i + 2 * k) % unique.size()];
         return k < 15 ? &kinds[std::size_t(k % 2)] : &kinds[12 + std::size_t(i * 7 + k) % 3];
       }},
      {"a grouping on twenty fields", 30000, 20, true,
       [&](int, int k, std::mt19937_64& rnd) -> const OwnedValue* {
         const std::size_t card[] = {2, 5, 5, 3, 4, 7};
         const std::size_t m = k < 6 ? card[k] : 3;
         return &kinds[((rnd() % m) * 2 + std::size_t(k % 5) * 3) % scalars];
       }},
  };
  std::mt19937_64 rnd(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocBuilder b;
    std::vector<DocPtr> in;
    for (int i = 0; i < c.n; ++i) {
      b.Append("_id", OwnedValue::Int32(i).view());
      for (int k = 0; k < c.keys; ++k) {
        if (const OwnedValue* v = c.value(i, k, rnd)) b.Append("k" + std::to_string(k), v->view());
      }
      in.push_back(b.Finish());
    }
    std::string prefix;
    if (c.grouped) {
      std::string id;
      for (int k = 0; k < c.keys; ++k) id += (k ? ", k" : "k") + std::to_string(k) + ": \"$k" + std::to_string(k) + "\"";
      auto grouped = RunPipeline(testing::LitList("[{$group: {_id: {" + id + "}, n: {$sum: 1}}}]"), DocSource(in));
      ASSERT_FALSE(grouped.err);
      ASSERT_GT(grouped.value.docs.size(), std::size_t(c.n / 2));
      in = grouped.value.docs;
      prefix = "_id.";
    }
    std::string up = "{", mixed = "{", down = "{";
    for (int k = 0; k < c.keys; ++k) {
      const std::string name = "\"" + prefix + "k" + std::to_string(k) + "\"";
      up += (k ? ", " : "") + name + ": 1";
      mixed += (k ? ", " : "") + name + (k % 3 == 1 ? ": -1" : ": 1");
      down += (k ? ", " : "") + name + ": -1";
    }
    ExpectSortOnThreads(in, up + "}");
    ExpectSortOnThreads(in, mixed + "}");
    ExpectSortOnThreads(in, down + "}");
  }
}

TEST(EnginePipeline, Unwind) {
  RunTable({
      {"[{_id: 1, a: [1, 2], b: 0}, {_id: 2, a: []}, {_id: 3, a: null}, {_id: 4}, {_id: 5, a: 7}]",
       "[{$unwind: \"$a\"}]", "[{_id: 1, a: 1, b: 0}, {_id: 1, a: 2, b: 0}, {_id: 5, a: 7}]"},
      {"[{_id: 1, p: {a: [1, 2], b: 3}}]", "[{$unwind: \"$p.a\"}]",
       "[{_id: 1, p: {a: 1, b: 3}}, {_id: 1, p: {a: 2, b: 3}}]"},
      {"[{_id: 1, a: [\"x\", \"y\", \"x\"]}]",
       "[{$unwind: \"$a\"}, {$group: {_id: \"$a\", k: {$sum: 1}}}]",
       "[{_id: \"x\", k: 2}, {_id: \"y\", k: 1}]"},
      {"[{_id: 1, a: [1, 2, 3]}]", "[{$unwind: \"$a\"}, {$limit: 2}]", "[{_id: 1, a: 1}, {_id: 1, a: 2}]"},
  });
}

// A $project of top-level names followed by an $unwind of one of its fields
// unwinds straight from the projected fields. Each case also runs with a
// no-op $skip between the two stages (the plain path) as a second oracle.
TEST(EnginePipeline, UnwindRightAfterAProjection) {
  struct Case {
    const char* docs;
    const char* project;
    const char* unwind;
    const char* want;
  };
  const std::vector<Case> cases = {
      // Included fields in document order, computed ones in place or after.
      {"[{_id: 1, a: [1, 2], b: 0, c: 5}]", "{_id: 0, c: 1, a: 1, n: {$size: \"$a\"}}", "$a",
       "[{a: 1, c: 5, n: 2}, {a: 2, c: 5, n: 2}]"},
      {"[{_id: 1, b: 7}]", "{r: [{k: \"$b\"}, {k: 2}], z: \"$b\"}", "$r",
       "[{_id: 1, r: {k: 7}, z: 7}, {_id: 1, r: {k: 2}, z: 7}]"},
      // A computed field replacing a field of the same name keeps its place.
      {"[{_id: 1, a: [9], b: 1}]", "{b: 1, a: [\"$b\", 3]}", "$a",
       "[{_id: 1, a: 1, b: 1}, {_id: 1, a: 3, b: 1}]"},
      // Empty array, null, missing field: nothing; a non-array value: once.
      {"[{_id: 1, a: []}, {_id: 2, a: null}, {_id: 3}, {_id: 4, a: \"s\"}, {_id: 5, a: {x: 1}}]",
       "{a: 1}", "$a", "[{_id: 4, a: \"s\"}, {_id: 5, a: {x: 1}}]"},
      {"[{_id: 1, a: [1]}]", "{_id: 0, a: \"$nope\"}", "$a", "[]"},
      // A filtered computed array; elements of any kind.
      {"[{_id: 1, l: [1, null, \"x\", [2], {y: 1}]}]",
       "{_id: 0, l: {$filter: {input: \"$l\", as: \"v\", cond: {$ne: [\"$$v\", null]}}}}", "$l",
       "[{l: 1}, {l: \"x\"}, {l: [2]}, {l: {y: 1}}]"},
      // Unwinding a field the projection left out.
      {"[{_id: 1, a: [1, 2], b: 3}]", "{b: 1}", "$a", "[]"},
      // Dotted names: the plain path.
      {"[{_id: 1, p: {a: [1, 2], b: 3}}]", "{\"p.a\": 1}", "$p.a", "[{_id: 1, p: {a: 1}}, {_id: 1, p: {a: 2}}]"},
      {"[{_id: 1, a: [1, 2]}]", "{\"q.r\": \"$a\"}", "$q.r", "[{_id: 1, q: {r: 1}}, {_id: 1, q: {r: 2}}]"},
  };
  for (const Case& c : cases) {
    const std::string fused =
        std::string("[{$project: ") + c.project + "}, {$unwind: \"" + c.unwind + "\"}]";
    const std::string plain =
        std::string("[{$project: ") + c.project + "}, {$skip: 0}, {$unwind: \"" + c.unwind + "\"}]";
    SCOPED_TRACE(fused);
    EXPECT_EQ(Agg(c.docs, fused), Expect(c.want));
    EXPECT_EQ(Agg(c.docs, plain), Expect(c.want));
  }
  // Stages after the $unwind see every row, or stop it early.
  RunTable({
      {"[{_id: 1, a: [1, 2, 3]}, {_id: 2, a: [4]}]",
       "[{$project: {_id: 0, a: 1}}, {$unwind: \"$a\"}, {$limit: 2}]", "[{a: 1}, {a: 2}]"},
      {"[{_id: 1, a: [1, 2, 3]}, {_id: 2, a: [4]}]",
       "[{$project: {_id: 0, v: \"$a\"}}, {$unwind: \"$v\"}, {$match: {v: {$gt: 1}}}, {$project: {w: \"$v\"}}]",
       "[{w: 2}, {w: 3}, {w: 4}]"},
  });
}

TEST(EnginePipeline, Out) {
  std::vector<DocPtr> in = testing::Docs("[{_id: 1, c: \"FR\"}, {_id: 2, c: \"DE\"}, {_id: 3, c: \"FR\"}]");
  auto r = RunPipeline(testing::LitList("[{$group: {_id: \"$c\", k: {$sum: 1}}}, {$out: \"t_temp\"}]"),
                       DocSource(in));
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.value.hasOut);
  EXPECT_EQ(r.value.outCollection, "t_temp");
  EXPECT_EQ(testing::Show(r.value.docs), Expect("[{_id: \"FR\", k: 2}, {_id: \"DE\", k: 1}]"));

  // Documents without _id get new ObjectIds, placed first.
  r = RunPipeline(testing::LitList("[{$project: {_id: 0, c: 1}}, {$out: \"t\"}]"), DocSource(in));
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.value.docs.size(), 3u);
  for (const auto& d : r.value.docs) {
    EXPECT_EQ(d->key(0), "_id");
    EXPECT_EQ(d->Id().type, BType::ObjectId);
    EXPECT_EQ(d->size(), 2u);
  }
  EXPECT_NE(testing::Show(r.value.docs[0]->Id()), testing::Show(r.value.docs[1]->Id()));

  // Without $out nothing is marked for writing.
  r = RunPipeline(testing::LitList("[{$match: {}}]"), DocSource(in));
  ASSERT_FALSE(r.err);
  EXPECT_FALSE(r.value.hasOut);

  RunTable({
      {"[{_id: 1}]", "[{$out: \"t\"}, {$match: {}}]",
       "error: $out can only be the final stage in the pipeline"},
      {"[{_id: 1}]", "[{$out: \"\"}]",
       "error: Invalid $out target namespace: the collection name is empty"},
      {"[{_id: 1}]", "[{$out: 1}]", "error: $out only supports a string argument, not int"},
      {"[{_id: 1}]", "[{$out: \"a$b\"}]", "error: Invalid $out target namespace: a$b"},
      {"[{_id: 1, a: 1}, {_id: 2, a: 1}]", "[{$project: {_id: \"$a\"}}, {$out: \"t\"}]",
       "error: E11000 duplicate key error collection: t index: _id_ dup key: { : 1 }"},
      {"[{_id: 1, a: [1]}]", "[{$project: {_id: \"$a\"}}, {$out: \"t\"}]",
       "error: can't use an array for _id"},
  });
}

// Many documents written out: the first repeat of an _id in order is refused
// (the id as written in it), however far from the first; ids equal only as
// keys (1, 1L, 1.0, inside documents too) repeat, ids differing in kind or
// field order do not; new ObjectIds are checked against given ones.
TEST(EnginePipeline, OutRefusesTheFirstRepeatedIdAmongMany) {
  constexpr int kDocs = 3000;
  struct Case {
    const char* name;
    std::string (*id)(int);  // the id of document i
    std::vector<std::pair<int, std::string>> put;  // documents whose a is replaced
    std::string want;  // "" when every document is written
    bool nullIsMissing = false;  // "null" puts a document without a (a new ObjectId)
  };
  auto num = [](int i) { return std::to_string(i); };
  auto text = [](int i) { return "\"k" + std::to_string(i) + "\""; };
  auto doc = [](int i) { return "{x: " + std::to_string(i) + ", y: \"v\"}"; };
  auto oid = [](int i) {
    char b[48];
    std::snprintf(b, sizeof b, "ObjectId(\"%024x\")", unsigned(i) + 1);
    return std::string(b);
  };
  const std::string dup = "error: E11000 duplicate key error collection: t index: _id_ dup key: { : ";
  const std::vector<Case> cases = {
      {"numbers, all different", num, {}, ""},
      {"a number repeated as a double, far after", num, {{2999, "1500.0"}}, dup + "1500 }"},
      {"a number repeated as a long", num, {{40, "7L"}}, dup + "7 }"},
      {"numbers and the texts of them", num, {{100, "\"5\""}, {101, "\"6\""}}, ""},
      {"texts, the first of two repeats", text, {{2000, "\"k7\""}, {2500, "\"k9\""}, {1000, "\"k1500\""}},
       dup + "\"k1500\" }"},
      {"documents equal as keys", doc, {{2998, "{x: 10.0, y: \"v\"}"}}, dup + "{\"x\":10,\"y\":\"v\"} }"},
      {"documents with their fields swapped", doc, {{2998, "{y: \"v\", x: 10}"}}, ""},
      {"null and missing", num, {{10, "null"}, {20, "null"}}, dup + "null }"},
      {"given ObjectIds and new ones", oid, {{5, "null"}, {6, "null"}}, "", true},
      {"a given ObjectId repeated", oid, {{2900, "ObjectId(\"0000000000000000000003e8\")"}},
       dup + "\"0000000000000000000003e8\" }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string docs = "[";
    for (int i = 0; i < kDocs; ++i) {
      std::string a = c.id(i);
      for (const auto& [at, v] : c.put) {
        if (at == i) a = v;
      }
      if (i) docs += ", ";
      docs += a == "null" && c.nullIsMissing ? "{b: 1}" : "{a: " + a + "}";
    }
    docs += "]";
    const std::vector<DocPtr> in = testing::Docs(docs);
    ASSERT_EQ(in.size(), std::size_t(kDocs));
    const auto r = RunPipeline(testing::LitList("[{$project: {_id: \"$a\"}}, {$out: \"t\"}]"), DocSource(in));
    if (c.want.empty()) {
      ASSERT_FALSE(r.err) << r.err.Text();
      EXPECT_EQ(r.value.docs.size(), std::size_t(kDocs));
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ("error: " + r.err.Text(), c.want);
    }
  }
}

// A grouping written out: its _ids differ, so it is written whole; stages
// after it that repeat or replace _ids are still refused a repeat, on one
// thread and on the grouping in parts.
TEST(EnginePipeline, OutOfAGroupingRefusesIdsRepeatedAfterIt) {
  // Groups of one or two documents on c (text), d (a number of any kind,
  // 1, 1L and 1.0 grouping together) and e (null, missing or a document).
  std::string docs = "[";
  constexpr int kDocs = 70000;
  for (int i = 0; i < kDocs; ++i) {
    const int g = i % 40000;
    const char* num[] = {"", "L", ".0"};
    docs += (i ? ", {c: \"c" : "{c: \"c") + std::to_string(g) + "\", d: " + std::to_string(g % 7) +
            num[i % 3] + (g % 5 == 0 ? ", e: null" : g % 5 == 1 ? "" : ", e: {f: " + std::to_string(g % 3) + "}") +
            ", n: " + std::to_string(i % 2) + "}";
  }
  docs += "]";
  const std::vector<DocPtr> in = testing::Docs(docs);
  ASSERT_EQ(in.size(), std::size_t(kDocs));
  const std::string dup = "E11000 duplicate key error collection: t index: _id_ dup key: { : ";
  struct Case {
    const char* stages;
    std::size_t docs;  // written when want is empty
    std::string want;
  };
  const std::vector<Case> cases = {
      {"{$group: {_id: {c: \"$c\", d: \"$d\"}, n: {$sum: 1}}}", 40000, ""},
      {"{$group: {_id: {c: \"$c\", e: \"$e\"}}}, {$sort: {\"_id.c\": -1}}, {$skip: 5}, {$limit: 30000}",
       30000, ""},
      {"{$group: {_id: \"$c\", v: {$push: \"$n\"}}}, {$unwind: \"$v\"}", 0, dup + "\"c0\" }"},
      {"{$group: {_id: \"$c\", n: {$sum: 1}}}, {$match: {n: 1}}, {$project: {_id: \"$n\"}}", 0, dup + "1 }"},
      {"{$group: {_id: \"$d\", n: {$sum: 1}}}, {$group: {_id: \"$n\"}}", 3, ""},
      {"{$group: {_id: \"$e\"}}, {$project: {_id: {$literal: 0}}}", 0, dup + "0 }"},
  };
  for (const Case& c : cases) {
    for (unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(c.stages) + " on " + std::to_string(threads) + " threads");
      const auto r = RunPipeline(testing::LitList(std::string("[") + c.stages + ", {$out: \"t\"}]"),
                                 DocSource(in), "", threads);
      if (c.want.empty()) {
        ASSERT_FALSE(r.err) << r.err.Text();
        EXPECT_EQ(r.value.docs.size(), c.docs);
        std::set<std::string> ids;
        for (const DocPtr& d : r.value.docs) ids.insert(testing::Show(d->Id()));
        EXPECT_EQ(ids.size(), r.value.docs.size());
      } else {
        ASSERT_TRUE(r.err);
        EXPECT_EQ(r.err.Text(), c.want);
      }
    }
  }
}

TEST(EnginePipeline, StageRefusals) {
  RunTable({
      {kFive, "[{$limit: 0}]", "error: the limit must be positive"},
      {kFive, "[{$limit: -1}]", "error: the limit must be positive"},
      {kFive, "[{$limit: \"2\"}]", "error: the limit must be specified as a number"},
      {kFive, "[{$skip: -1}]", "error: Argument to $skip cannot be negative"},
      {kFive, "[{$skip: \"1\"}]", "error: Argument to $skip must be a number not a string"},
      {kFive, "[{$sort: {n: 0}}]",
       "error: $sort key ordering must be 1 (for ascending) or -1 (for descending)"},
      {kFive, "[{$sort: {n: 2}}]",
       "error: $sort key ordering must be 1 (for ascending) or -1 (for descending)"},
      {kFive, "[{$sort: {n: \"asc\"}}]",
       "error: $sort key ordering must be 1 (for ascending) or -1 (for descending)"},
      {kFive, "[{$sort: {n: {$meta: \"other\"}}}]",
       "error: $sort key ordering must be 1 (for ascending) or -1 (for descending)"},
      {kFive, "[{$sort: {\"\": 1}}]", "error: FieldPath cannot be constructed with empty string"},
      {kFive, "[{$sort: {\"a.\": 1}}]", "error: FieldPath must not end with a '.'."},
      {kFive, "[{$sort: {}}]", "error: $sort stage must have at least one sort key"},
      {kFive, "[{$sort: 1}]", "error: the $sort key specification must be an object"},
      {kFive, "[{$match: 1}]", "error: the match filter must be an expression in an object"},
      {kFive, "[{$match: {$and: []}}]", "error: $and/$or/$nor must be a nonempty array"},
      {kFive, "[{$unwind: \"a\"}]",
       "error: path option to $unwind stage should be prefixed with a '$': a"},
      {kFive, "[{$unwind: \"$a.\"}]", "error: FieldPath must not end with a '.'."},
      {kFive, "[{$unwind: {path: \"$a\"}}]",
       "error: expected a string as specification for $unwind stage, got object"},
      {kFive, "[{$count: \"\"}]", "error: the count field must be a non-empty string"},
      {kFive, "[{$count: \"$n\"}]", "error: the count field cannot be a $-prefixed path"},
      {kFive, "[{$count: \"a.b\"}]", "error: the count field cannot contain '.'"},
      {kFive, "[{$foo: {}}]", "error: Unrecognized pipeline stage name: '$foo'"},
      {kFive, "[{$match: {}, $limit: 1}]",
       "error: A pipeline stage specification object must contain exactly one field."},
      {kFive, "[{}]", "error: A pipeline stage specification object must contain exactly one field."},
      {kFive, "[1]", "error: A pipeline stage specification object must contain exactly one field."},
      // A later stage's refusal fails the whole call before any work.
      {kFive, "[{$match: {}}, {$limit: 0}]", "error: the limit must be positive"},
  });
}

// Malformed input of every stage fails that call with a message; nothing
// crashes, whatever value a stage is given.
TEST(EnginePipeline, MalformedStagesFailCleanly) {
  const char* stages[] = {"$match",  "$group", "$sort",  "$project", "$limit",
                          "$skip",   "$unwind", "$count", "$out"};
  const char* values[] = {"1",    "-1",       "0.5",   "\"\"",        "\"$\"",   "null",
                          "true", "[]",       "[1]",   "{}",          "{$x: 1}", "{a: {$b: 1}}",
                          "/x/",  "Date(0)", "{_id: {$concat: 1}}", "{\"\": 1}"};
  std::vector<DocPtr> in = testing::Docs(kFive);
  for (const char* s : stages) {
    for (const char* v : values) {
      std::string pipeline = std::string("[{") + s + ": " + v + "}]";
      SCOPED_TRACE(pipeline);
      auto r = RunPipeline(testing::LitList(pipeline), DocSource(in));
      if (r.err) {
        EXPECT_FALSE(r.err.Text().empty());
      }
    }
  }
}


// A sink that keeps what a $out hands it, as a store would write it.
class KeptOut final : public OutSink {
 public:
  Error Take(std::vector<DocPtr>& docs) override {
    sizes.push_back(docs.size());
    if (failAt >= 0 && sizes.size() == std::size_t(failAt)) return Error::New("disk full");
    kept.insert(kept.end(), docs.begin(), docs.end());
    return {};
  }
  Error Ids(std::size_t from, std::size_t to,
            const std::function<void(std::size_t, ValueView)>& id) override {
    asked.emplace_back(from, to);
    if (to > kept.size()) return Error::New("not kept");
    for (std::size_t i = from; i < to; ++i) id(i, kept[i]->Id());
    return {};
  }
  std::vector<DocPtr> kept;
  std::vector<std::size_t> sizes;
  std::vector<std::pair<std::size_t, std::size_t>> asked;
  int failAt = -1;  // the slice (from 1) whose Take fails
};

// n documents {_id: ids(i), i: i} (no _id where ids gives nil).
std::vector<DocPtr> Numbered(int n, const std::function<Value(int)>& ids) {
  std::vector<DocPtr> docs;
  for (int i = 0; i < n; ++i) {
    M m = M::Make();
    Value id = ids(i);
    if (!id.IsNil()) m.Set("_id", id);
    m.Set("i", i);
    auto d = DocFromM(m);
    EXPECT_FALSE(d.err);
    docs.push_back(d.value);
  }
  return docs;
}

// With a sink, a $out's documents leave in slices of kOutSlice in output
// order, each with its _id (new ObjectIds first where there was none), and
// the result holds none of them; the documents are those the result holds
// without a sink.
TEST(EnginePipeline, OutHandsItsDocumentsToTheSinkInSlices) {
  const int n = int(kOutSlice) * 2 + 5;
  struct Case {
    const char* name;
    std::function<Value(int)> ids;
    const char* stages;
  };
  const toolkit::ObjectId given = toolkit::ObjectId::New();
  const std::vector<Case> cases = {
      {"given ids", [](int i) { return Value(i); }, "[{$project: {i: 1}}, {$out: \"t\"}]"},
      {"new ids", [](int i) { return Value(i); }, "[{$project: {_id: 0, i: 1}}, {$out: \"t\"}]"},
      {"mixed, ObjectIds among them",
       [&](int i) { return i % 3 == 0 ? Value() : i == 7 ? Value(given) : Value(i); },
       "[{$match: {i: {$gte: 0}}}, {$out: \"t\"}]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DocPtr> in = Numbered(n, c.ids);
    auto plain = RunPipeline(testing::LitList(c.stages), DocSource(in), "db", 4);
    ASSERT_FALSE(plain.err) << plain.err.Text();
    KeptOut sink;
    auto r = RunPipeline(testing::LitList(c.stages), DocSource(in), "db", 4, &sink);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_TRUE(r.value.hasOut);
    EXPECT_TRUE(r.value.docs.empty());
    EXPECT_EQ(sink.sizes, (std::vector<std::size_t>{kOutSlice, kOutSlice, 5}));
    ASSERT_EQ(sink.kept.size(), plain.value.docs.size());
    for (std::size_t i = 0; i < sink.kept.size(); ++i) {
      const Doc& got = *sink.kept[i];
      const Doc& want = *plain.value.docs[i];
      ASSERT_EQ(got.key(0), "_id") << i;
      ASSERT_EQ(got.size(), want.size()) << i;
      const bool fresh = want.at(0).type == BType::ObjectId && got.at(0).type == BType::ObjectId &&
                         !(c.ids(int(i)).AsObjectId());
      for (std::size_t k = fresh ? 1 : 0; k < got.size(); ++k) {
        ASSERT_EQ(testing::Show(got.at(k)), testing::Show(want.at(k))) << i << " " << k;
      }
    }
    // New ids are checked against given ObjectIds only, read back from the sink.
    if (std::string(c.name).find("ObjectIds") != std::string::npos) {
      EXPECT_FALSE(sink.asked.empty());
    } else {
      EXPECT_TRUE(sink.asked.empty());
    }
  }
}

// The answer is the one of the whole output made before anything is
// written: a stage's failure, else the first id refused in output order
// (found against ids held or passed on already), else the sink's failure;
// nothing is handed on after a refused id.
TEST(EnginePipeline, OutFailuresComeInTheOrderOfAWholeOutput) {
  const int n = int(kOutSlice) * 3;
  const toolkit::ObjectId oid = toolkit::ObjectId::New();
  struct Case {
    const char* name;
    std::function<Value(int)> ids;
    int failAt;
    const char* stages;
    std::string error;
    std::size_t handed;  // slices handed on
  };
  const std::string dup = "E11000 duplicate key error collection: db.t index: _id_ dup key: { : ";
  const std::vector<Case> cases = {
      {"repeat of a passed id", [](int i) { return Value(i == 9000 ? 5 : i); }, -1,
       "[{$out: \"t\"}]", dup + "5 }", 2},
      {"repeat within a slice", [](int i) { return Value(i == 20 ? 5 : i); }, -1,
       "[{$out: \"t\"}]", dup + "5 }", 0},
      {"repeated ObjectId", [&](int i) { return i == 3 || i == 5000 ? Value(oid) : Value(i); }, -1,
       "[{$out: \"t\"}]", dup + toolkit::JsonString(Value(oid)) + " }", 1},
      {"array id", [](int i) { return i == 4200 ? Value(List{1}) : Value(i); }, -1,
       "[{$out: \"t\"}]", "can't use an array for _id", 1},
      {"sink fails, an id later", [](int i) { return Value(i == 9000 ? 9001 : i); }, 1,
       "[{$out: \"t\"}]", dup + "9001 }", 1},
      {"sink fails", [](int i) { return Value(i); }, 2, "[{$out: \"t\"}]", "disk full", 2},
      {"stage fails after a repeated id",
       [](int i) { return i == n - 1 ? Value(i) : Value("k" + std::to_string(i == 10 ? 1 : i)); },
       -1,
       "[{$project: {i: {$concat: [\"$_id\", \"\"]}}}, {$out: \"t\"}]", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DocPtr> in = Numbered(n, c.ids);
    std::string want = c.error;
    KeptOut sink;
    sink.failAt = c.failAt;
    if (want.empty()) {
      std::string stages = c.stages;
      stages = stages.substr(0, stages.rfind(", {$out")) + "]";
      auto plain = RunPipeline(testing::LitList(stages), DocSource(in), "db", 4);
      ASSERT_TRUE(plain.err);
      want = plain.err.Text();
    }
    auto r = RunPipeline(testing::LitList(c.stages), DocSource(in), "db", 4, &sink);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), want);
    EXPECT_EQ(sink.sizes.size(), c.handed);
  }
}

}  // namespace
}  // namespace docstore::engine
