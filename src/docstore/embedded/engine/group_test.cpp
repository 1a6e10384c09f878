// $group: every _id form, the accumulators and their type rules, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/group_table.h"
#include "docstore/embedded/engine/testing.h"
#include "toolkit/bsonread.h"
#include "toolkit/testing_rawbson.h"

namespace docstore::engine {
namespace {

using testing::Agg;
using testing::AggCase;
using testing::Expect;
using testing::RunTable;

constexpr const char* kGroupRows =
    "[{_id: 1, c: \"FR\", e: \"E1\", n: 1, f: 2.5, x: \"a\"},"
    " {_id: 2, c: \"FR\", e: \"E2\", n: 2L, x: null},"
    " {_id: 3, c: \"DE\", e: \"E1\", n: 2147483647, f: 1},"
    " {_id: 4, c: \"DE\", n: 1, x: \"b\"},"
    " {_id: 5, e: \"E1\", n: \"7\"}]";

TEST(EngineGroup, IdForms) {
  RunTable({
      // A path; groups come in order of their first document.
      {kGroupRows, "[{$group: {_id: \"$c\", k: {$sum: 1}}}]",
       "[{_id: \"FR\", k: 2}, {_id: \"DE\", k: 2}, {_id: null, k: 1}]"},
      // Null and missing fall together.
      {kGroupRows, "[{$group: {_id: \"$x\", k: {$sum: 1}}}]",
       "[{_id: \"a\", k: 1}, {_id: null, k: 3}, {_id: \"b\", k: 1}]"},
      // A document of paths; a missing field is left out of the _id.
      {kGroupRows, "[{$group: {_id: {c: \"$c\", e: \"$e\"}, k: {$sum: 1}}}]",
       "[{_id: {c: \"FR\", e: \"E1\"}, k: 1}, {_id: {c: \"FR\", e: \"E2\"}, k: 1},"
       " {_id: {c: \"DE\", e: \"E1\"}, k: 1}, {_id: {c: \"DE\"}, k: 1}, {_id: {e: \"E1\"}, k: 1}]"},
      // Which fields are missing tells groups apart, whatever the values;
      // numbers of other kinds that are equal fall together; a name that
      // begins another is another name.
      {"[{_id: 1, a: \"x\"}, {_id: 2, b: \"x\"}, {_id: 3, a: \"x\", b: \"x\"}, {_id: 4, b: \"x\"},"
       " {_id: 5, a: \"xy\"}, {_id: 6, a: 1}, {_id: 7, a: 1.0}, {_id: 8, a: 1L, b: 2}, {_id: 9, a: 1.0, b: 2.0},"
       " {_id: 10, ab: \"x\"}, {_id: 11}]",
       "[{$group: {_id: {a: \"$a\", b: \"$b\", ab: \"$ab\"}, k: {$sum: 1}}}]",
       "[{_id: {a: \"x\"}, k: 1}, {_id: {b: \"x\"}, k: 2}, {_id: {a: \"x\", b: \"x\"}, k: 1},"
       " {_id: {a: \"xy\"}, k: 1}, {_id: {a: 1}, k: 2}, {_id: {a: 1L, b: 2}, k: 2}, {_id: {ab: \"x\"}, k: 1},"
       " {_id: {}, k: 1}]"},
      // In a document _id, null and missing stay apart.
      {"[{_id: 1, a: null}, {_id: 2}, {_id: 3, a: null}]",
       "[{$group: {_id: {a: \"$a\"}, k: {$sum: 1}}}]", "[{_id: {a: null}, k: 2}, {_id: {}, k: 1}]"},
      // Constants.
      {kGroupRows, "[{$group: {_id: 1, k: {$sum: 1}}}]", "[{_id: 1, k: 5}]"},
      {kGroupRows, "[{$group: {_id: \"\", k: {$sum: 1}}}]", "[{_id: \"\", k: 5}]"},
      {kGroupRows, "[{$group: {_id: null, k: {$sum: 1}}}]", "[{_id: null, k: 5}]"},
      {"[]", "[{$group: {_id: null, k: {$sum: 1}}}]", "[]"},
      // Without accumulators: the distinct combinations.
      {kGroupRows, "[{$group: {_id: {e: \"$e\"}}}]", "[{_id: {e: \"E1\"}}, {_id: {e: \"E2\"}}, {_id: {}}]"},
      // A path into an earlier _id.
      {kGroupRows,
       "[{$group: {_id: {c: \"$c\", e: \"$e\"}}}, {$group: {_id: \"$_id.c\", k: {$sum: 1}}}]",
       "[{_id: \"FR\", k: 2}, {_id: \"DE\", k: 2}, {_id: null, k: 1}]"},
      {kGroupRows,
       "[{$group: {_id: {c: \"$c\", e: \"$e\"}, k: {$sum: 1}}},"
       " {$group: {_id: {e: \"$_id.e\"}, k: {$sum: \"$k\"}}}]",
       "[{_id: {e: \"E1\"}, k: 3}, {_id: {e: \"E2\"}, k: 1}, {_id: {}, k: 1}]"},
      // Numbers of different kinds but equal value group together; the
      // first one seen is kept.
      {"[{_id: 1, v: 1L}, {_id: 2, v: 1}, {_id: 3, v: 1.0}, {_id: 4, v: \"1\"}]",
       "[{$group: {_id: \"$v\", k: {$sum: 1}}}]", "[{_id: 1L, k: 3}, {_id: \"1\", k: 1}]"},
      // An expression: the day of a date as ISO text (UTC).
      {"[{_id: 1, t: Date(1420070400000)}, {_id: 2, t: Date(1420156799999)},"
       " {_id: 3, t: Date(1420156800000)}]",
       "[{$group: {_id: {$substr: [\"$t\", 0, 10]}, k: {$sum: 1}}}]",
       "[{_id: \"2015-01-01\", k: 2}, {_id: \"2015-01-02\", k: 1}]"},
      {"[{_id: 1, t: Date(1420070400123)}, {_id: 2, t: Date(-1)}]",
       "[{$group: {_id: {$substr: [\"$t\", 0, -1]}}}]",
       "[{_id: \"2015-01-01T00:00:00.123Z\"}, {_id: \"1969-12-31T23:59:59.999Z\"}]"},
      {"[{_id: 1, a: [1, 2]}, {_id: 2, a: [1, 2]}, {_id: 3, a: [2, 1]}]",
       "[{$group: {_id: \"$a\", k: {$sum: 1}}}]", "[{_id: [1, 2], k: 2}, {_id: [2, 1], k: 1}]"},
  });
}

TEST(EngineGroup, SumKeepsIntegerKinds) {
  RunTable({
      {"[{n: 1}, {n: 2}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]", "[{_id: null, s: 3}]"},
      {"[{n: 2147483647}, {n: 1}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]",
       "[{_id: null, s: 2147483648L}]"},
      // Only int32 inputs: the kind follows the final sum, not the way there.
      {"[{n: 2147483647}, {n: 1}, {n: -5}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]",
       "[{_id: null, s: 2147483643}]"},
      {"[{n: -2147483648}, {n: -1}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]",
       "[{_id: null, s: -2147483649L}]"},
      {"[{n: 1L}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]", "[{_id: null, s: 1L}]"},
      {"[{n: 1}, {n: 2L}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]", "[{_id: null, s: 3L}]"},
      {"[{n: 1}, {n: 2.5}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]", "[{_id: null, s: 3.5}]"},
      {"[{n: 1.5}, {n: 1.5}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]", "[{_id: null, s: 3.0}]"},
      {"[{n: 9223372036854775807L}, {n: 1}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]",
       "[{_id: null, s: 9223372036854775808.0}]"},
      // Only numbers add: text, null, missing, bools and dates are skipped.
      {"[{n: \"5\"}, {n: null}, {}, {n: true}, {n: Date(5)}, {n: 2}]",
       "[{$group: {_id: null, s: {$sum: \"$n\"}}}]", "[{_id: null, s: 2}]"},
      {"[{n: \"5\"}]", "[{$group: {_id: null, s: {$sum: \"$n\"}}}]", "[{_id: null, s: 0}]"},
      {kGroupRows, "[{$group: {_id: null, s: {$sum: \"$n\"}, f: {$sum: \"$f\"}, k: {$sum: 1}}}]",
       "[{_id: null, s: 2147483651L, f: 3.5, k: 5}]"},
      {kGroupRows, "[{$group: {_id: \"$c\", s: {$sum: \"$f\"}}}]",
       "[{_id: \"FR\", s: 2.5}, {_id: \"DE\", s: 1}, {_id: null, s: 0}]"},
      {kGroupRows, "[{$group: {_id: null, s: {$sum: 2L}}}]", "[{_id: null, s: 10L}]"},
  });
}

TEST(EngineGroup, AddToSetAndOtherAccumulators) {
  RunTable({
      // Values: equal numbers once, missing not added, null kept.
      {"[{v: 1}, {v: 1.0}, {v: \"a\"}, {v: null}, {}, {v: \"a\"}, {v: \"A\"}]",
       "[{$group: {_id: null, s: {$addToSet: \"$v\"}}}]", "[{_id: null, s: [1, \"a\", null, \"A\"]}]"},
      // A set outgrowing the few values searched in place: repeats met
      // before, at and after that point (equal numbers of other kinds too).
      {"[{v: 1}, {v: 2}, {v: 3}, {v: 4}, {v: 5}, {v: 6}, {v: 7}, {v: 1.0}, {v: 8}, {v: 8},"
       " {v: 2L}, {v: 9}, {v: \"9\"}, {v: 9.0}, {v: 3}, {v: null}, {v: null}, {v: 7L}]",
       "[{$group: {_id: null, s: {$addToSet: \"$v\"}}}]",
       "[{_id: null, s: [1, 2, 3, 4, 5, 6, 7, 8, 9, \"9\", null]}]"},
      // Documents: whole-document equality, key order included.
      {"[{d: {c: \"FR\", e: \"E1\"}}, {d: {c: \"FR\", e: \"E1\"}}, {d: {e: \"E1\", c: \"FR\"}},"
       " {d: {c: \"FR\", e: \"E1.0\"}}, {d: {c: \"FR\"}}, {d: {c: \"FR\", e: 1}}, {d: {c: \"FR\", e: 1.0}}]",
       "[{$group: {_id: null, s: {$addToSet: \"$d\"}}}]",
       "[{_id: null, s: [{c: \"FR\", e: \"E1\"}, {e: \"E1\", c: \"FR\"}, {c: \"FR\", e: \"E1.0\"},"
       " {c: \"FR\"}, {c: \"FR\", e: 1}]}]"},
      // An object expression builds its keys in the order written.
      {"[{c: \"FR\", e: \"E1\"}, {e: \"E1\", c: \"FR\"}, {c: \"FR\"}]",
       "[{$group: {_id: null, s: {$addToSet: {c: \"$c\", e: \"$e\"}}}}]",
       "[{_id: null, s: [{c: \"FR\", e: \"E1\"}, {c: \"FR\"}]}]"},
      {kGroupRows, "[{$group: {_id: \"$c\", s: {$addToSet: \"$e\"}}}]",
       "[{_id: \"FR\", s: [\"E1\", \"E2\"]}, {_id: \"DE\", s: [\"E1\"]}, {_id: null, s: [\"E1\"]}]"},
      {kGroupRows, "[{$group: {_id: \"$c\", p: {$push: \"$x\"}}}]",
       "[{_id: \"FR\", p: [\"a\", null]}, {_id: \"DE\", p: [\"b\"]}, {_id: null, p: []}]"},
      {kGroupRows,
       "[{$group: {_id: \"$c\", lo: {$min: \"$n\"}, hi: {$max: \"$n\"}, a: {$first: \"$e\"},"
       " z: {$last: \"$e\"}}}]",
       "[{_id: \"FR\", lo: 1, hi: 2L, a: \"E1\", z: \"E2\"},"
       " {_id: \"DE\", lo: 1, hi: 2147483647, a: \"E1\", z: null},"
       " {_id: null, lo: \"7\", hi: \"7\", a: \"E1\", z: \"E1\"}]"},
      {kGroupRows, "[{$group: {_id: \"$c\", m: {$avg: \"$f\"}}}]",
       "[{_id: \"FR\", m: 2.5}, {_id: \"DE\", m: 1.0}, {_id: null, m: null}]"},
  });
}

// Groups of a document _id are found by comparing values: equal numbers of
// other kinds, nested documents and arrays meet their group; a missing field
// and a null one stay apart wherever they are; the first _id seen is kept.
// Number results are written into the group's own document.
TEST(EngineGroup, DocumentIdsMatchByValue) {
  RunTable({
      {"[{a: 1, b: \"x\"}, {a: 1.0, b: \"x\"}, {a: 1L, b: \"x\"}, {a: 2, b: \"x\"}, {a: 1, b: \"y\"}]",
       "[{$group: {_id: {a: \"$a\", b: \"$b\"}, k: {$sum: 1}}}]",
       "[{_id: {a: 1, b: \"x\"}, k: 3}, {_id: {a: 2, b: \"x\"}, k: 1}, {_id: {a: 1, b: \"y\"}, k: 1}]"},
      {"[{a: 1}, {b: 1}, {a: 1, b: null}, {a: null, b: 1}, {b: 1}, {}, {a: null}, {a: 1, b: null}]",
       "[{$group: {_id: {a: \"$a\", b: \"$b\"}, k: {$sum: 1}}}]",
       "[{_id: {a: 1}, k: 1}, {_id: {b: 1}, k: 2}, {_id: {a: 1, b: null}, k: 2},"
       " {_id: {a: null, b: 1}, k: 1}, {_id: {}, k: 1}, {_id: {a: null}, k: 1}]"},
      {"[{a: {x: 1}}, {a: {x: 1.0}}, {a: [1, 2]}, {a: [1.0, 2L]}, {a: [2, 1]}, {a: {x: 1, y: 1}},"
       " {a: {y: 1, x: 1}}, {a: \"1\"}, {a: 1}]",
       "[{$group: {_id: {a: \"$a\"}, k: {$sum: 1}}}]",
       "[{_id: {a: {x: 1}}, k: 2}, {_id: {a: [1, 2]}, k: 2}, {_id: {a: [2, 1]}, k: 1},"
       " {_id: {a: {x: 1, y: 1}}, k: 1}, {_id: {a: {y: 1, x: 1}}, k: 1}, {_id: {a: \"1\"}, k: 1},"
       " {_id: {a: 1}, k: 1}]"},
      // Results of every number kind in the group's document, and a count
      // of a constant that outgrows int32.
      {"[{c: \"a\", n: 2147483647}, {c: \"a\", n: 1}, {c: \"b\", n: 1}, {c: \"b\", n: 2.5}, {c: \"d\"}]",
       "[{$group: {_id: {c: \"$c\"}, s: {$sum: \"$n\"}, m: {$avg: \"$n\"}, big: {$sum: 2000000000},"
       " neg: {$sum: -1}, z: {$sum: 0}}}]",
       "[{_id: {c: \"a\"}, s: 2147483648L, m: 1073741824.0, big: 4000000000L, neg: -2, z: 0},"
       " {_id: {c: \"b\"}, s: 3.5, m: 1.75, big: 4000000000L, neg: -2, z: 0},"
       " {_id: {c: \"d\"}, s: 0, m: null, big: 2000000000, neg: -1, z: 0}]"},
      // Stages after the group that keep some of its documents, or read them.
      {"[{c: \"a\"}, {c: \"b\"}, {c: \"a\"}, {c: \"d\"}, {c: \"b\"}, {c: \"a\"}]",
       "[{$group: {_id: {c: \"$c\"}, k: {$sum: 1}}}, {$match: {k: {$gt: 1}}}, {$sort: {k: 1}}]",
       "[{_id: {c: \"b\"}, k: 2}, {_id: {c: \"a\"}, k: 3}]"},
      {"[{c: \"a\"}, {c: \"b\"}, {c: \"a\"}, {c: \"d\"}, {c: \"b\"}, {c: \"a\"}]",
       "[{$group: {_id: {c: \"$c\"}, k: {$sum: 1}}}, {$sort: {\"_id.c\": -1}}, {$limit: 2}]",
       "[{_id: {c: \"d\"}, k: 1}, {_id: {c: \"b\"}, k: 2}]"},
      {"[{c: \"a\"}, {c: \"b\"}, {c: \"a\"}]",
       "[{$group: {_id: {c: \"$c\"}, k: {$sum: 1}}}, {$group: {_id: \"$k\", n: {$sum: 1}}}]",
       "[{_id: 2, n: 1}, {_id: 1, n: 1}]"},
  });
}

TEST(EngineGroup, SumsAreExactAndIndependentOfOrder) {
  // Each case: the addends and the sum rounded once (worked out by hand),
  // where adding from left to right in doubles would differ.
  struct Case {
    std::vector<double> values;
    double want;
  };
  const double tiny = 1.0 / (1ull << 53);  // half an ulp of 1
  const std::vector<Case> cases = {
      {{1e100, 1.0, -1e100}, 1.0},
      {{0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
      {{9007199254740992.0, 1.0, 1.0}, 9007199254740994.0},
      // Exactly half an ulp plus a little more rounds up.
      {{1.0, tiny, tiny / (1ull << 27)}, 1.0 + 2 * tiny},
      // Exactly half an ulp rounds to even.
      {{1.0, tiny}, 1.0},
      {{-0.0}, 0.0},
  };
  auto docOf = [](const M& m) {
    auto d = DocFromM(m);
    EXPECT_FALSE(d.err);
    return d.value;
  };
  auto sumOf = [&](const std::vector<double>& values) {
    std::vector<DocPtr> in;
    for (double v : values) in.push_back(docOf(M{{"n", Value(v)}}));
    auto r = RunPipeline(testing::LitList("[{$group: {_id: null, s: {$sum: \"$n\"}, a: {$avg: \"$n\"}}}]"),
                         DocSource(in));
    EXPECT_FALSE(r.err);
    return r.err ? std::string() : testing::Show(r.value.docs);
  };
  auto want = [&](double sum, double avg) {
    return testing::Show(std::vector<DocPtr>{
        docOf(M{{"_id", Value()}, {"s", Value(sum)}, {"a", Value(avg)}})});
  };
  for (const Case& c : cases) {
    std::vector<double> order = c.values;
    std::sort(order.begin(), order.end());
    do {
      SCOPED_TRACE(::testing::PrintToString(order));
      EXPECT_EQ(sumOf(order), want(c.want, c.want / double(c.values.size())));
    } while (std::next_permutation(order.begin(), order.end()));
  }
  // Infinities and NaN add as doubles do.
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(sumOf({1.0, inf, 2.0}), want(inf, inf));
  const std::string nan = sumOf({inf, -inf, 3.0});
  EXPECT_NE(nan.find("s: -nan"), std::string::npos) << nan;
}

// A large input is grouped in parts on several threads; the answer must be
// the one-pass answer, byte for byte: groups in order of first document,
// first/last/push in input order, exact sums, the first failure met.
TEST(EngineGroup, PartsOnThreadsGiveTheOnePassAnswer) {
  std::mt19937_64 rnd(42);
  std::vector<DocPtr> docs;
  const int n = 150000;
  for (int i = 0; i < n; ++i) {
    M m{{"_id", Value(std::int64_t(i))},
        {"c", Value("C" + std::to_string(rnd() % 40))},
        {"e", Value("E" + std::to_string(rnd() % 7))}};
    switch (rnd() % 5) {  // values of every kind, some missing
      case 0: m.Set("v", Value(std::int64_t(rnd() % 1000))); break;
      case 1: m.Set("v", Value(double(rnd() % 100000) / 7.0 * ((rnd() & 1) ? 1e-3 : 1e6))); break;
      case 2: m.Set("v", Value(std::int32_t(rnd() % 50))); break;
      case 3: m.Set("v", Value("t" + std::to_string(rnd() % 5))); break;
      default: break;
    }
    if (i % 1000 == 0) m.Set("late", Value(std::int64_t(i)));
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const std::vector<std::string> pipelines = {
      "[{$group: {_id: \"$c\", k: {$sum: 1}, s: {$sum: \"$v\"}, a: {$avg: \"$v\"},"
      " lo: {$min: \"$v\"}, hi: {$max: \"$v\"}, f: {$first: \"$v\"}, l: {$last: \"$v\"},"
      " set: {$addToSet: \"$e\"}, late: {$push: \"$late\"}}}]",
      // Sets of hundreds of values of every kind, merged across parts.
      "[{$group: {_id: \"$c\", vs: {$addToSet: \"$v\"}}}]",
      "[{$match: {e: {$in: [\"E1\", \"E3\"]}}}, {$match: {v: {$exists: true}}},"
      " {$group: {_id: {e: \"$e\", c: \"$c\"}, s: {$sum: \"$v\"}, f: {$first: \"$_id\"}}},"
      " {$sort: {s: -1}}, {$limit: 20}]",
      "[{$group: {_id: null, s: {$sum: \"$v\"}, l: {$last: \"$late\"}}}]",
      // A document _id and number results only (the groups' own documents).
      "[{$group: {_id: {c: \"$c\", v: \"$v\"}, k: {$sum: 1}, s: {$sum: \"$v\"}, a: {$avg: \"$v\"}}},"
      " {$sort: {\"_id.v\": -1, \"_id.c\": 1}}]",
      // Many groups, met in one part or in several, made into documents
      // part by part on several threads.
      "[{$group: {_id: {i: \"$_id\", c: \"$c\"}, s: {$sum: \"$v\"}, lo: {$min: \"$v\"},"
      " l: {$last: \"$v\"}}}]",
      "[{$group: {_id: {m: {$mod: [\"$_id\", 45000]}, e: \"$e\"}, k: {$sum: 1}, s: {$sum: \"$v\"},"
      " a: {$avg: \"$v\"}, f: {$first: \"$v\"}, p: {$push: \"$late\"}}}, {$sort: {s: 1}}]",
      "[{$match: {c: \"nowhere\"}}, {$group: {_id: null, k: {$sum: 1}}}]",
      // Fails on the first document with a text v: the same failure either way.
      "[{$group: {_id: {$concat: [\"$c\", \"$v\"]}, k: {$sum: 1}}}]",
  };
  for (const std::string& p : pipelines) {
    SCOPED_TRACE(p);
    auto one = RunPipeline(testing::LitList(p), source, {}, 1);
    auto many = RunPipeline(testing::LitList(p), source, {}, 8);
    ASSERT_EQ(bool(one.err), bool(many.err));
    if (one.err) {
      EXPECT_EQ(one.err.Text(), many.err.Text());
      continue;
    }
    EXPECT_FALSE(one.value.docs.empty() && p.find("nowhere") == std::string::npos);
    EXPECT_EQ(testing::Show(one.value.docs), testing::Show(many.value.docs));
  }
}

// Groupings reuse the large tables of earlier ones, bytes and all: every
// output document must hold exactly what its own groups made. A first
// grouping fills megabytes of records with long texts; the next one, over
// short texts with some _id fields missing, is compared byte for byte with
// the documents its groups call for, counted by hand.
TEST(EngineGroup, GroupingsOverMemoryLeftByEarlierOnesGiveTheirOwnAnswer) {
  const auto pipeline = testing::LitList(
      "[{$group: {_id: {a: \"$a\", b: \"$b\"}, n: {$sum: 1}, s: {$sum: \"$v\"}}}]");
  auto make = [](const M& m) {
    auto d = DocFromM(m);
    EXPECT_FALSE(d.err);
    return d.value;
  };
  {
    std::vector<DocPtr> big;
    for (int i = 0; i < 40000; ++i) {
      big.push_back(make(M{{"a", Value(std::string(150, 'z') + std::to_string(i))},
                           {"b", Value(std::string(40, 'y'))},
                           {"v", Value(std::int32_t(i))}}));
    }
    auto first = RunPipeline(pipeline, DocSource(big));
    ASSERT_FALSE(first.err);
    ASSERT_EQ(first.value.docs.size(), big.size());
  }  // its records go back for the next grouping
  std::mt19937_64 rnd(5);
  std::vector<DocPtr> docs;
  struct Want {
    M id;
    std::int32_t n = 0, s = 0;
  };
  std::vector<Want> want;
  std::unordered_map<std::string, std::size_t> seen;  // a group's key, its place in want
  for (int i = 0; i < 60000; ++i) {
    const std::string a = "k" + std::to_string(rnd() % 20000);
    const int b = int(rnd() % 4);  // 3: missing
    const std::int32_t v = std::int32_t(rnd() % 100);
    M m{{"a", Value(a)}, {"v", Value(v)}};
    M id{{"a", Value(a)}};
    if (b < 3) {
      m.Set("b", Value(std::int32_t(b)));
      id.Set("b", Value(std::int32_t(b)));
    }
    docs.push_back(make(m));
    const auto [at, fresh] = seen.emplace(a + "/" + std::to_string(b), want.size());
    if (fresh) want.push_back(Want{id});
    Want& w = want[at->second];
    ++w.n;
    w.s += v;
  }
  auto got = RunPipeline(pipeline, DocSource(docs));
  ASSERT_FALSE(got.err) << got.err.Text();
  ASSERT_EQ(got.value.docs.size(), want.size());
  std::size_t wrong = 0;
  for (std::size_t g = 0; g < want.size(); ++g) {
    const DocPtr expected =
        make(M{{"_id", Value(want[g].id)}, {"n", Value(want[g].n)}, {"s", Value(want[g].s)}});
    if (got.value.docs[g]->ToBson() != expected->ToBson()) {
      if (++wrong == 1) ADD_FAILURE() << "group " << g << ": " << testing::Show(*got.value.docs[g]);
    }
  }
  EXPECT_EQ(wrong, 0u);
}

// The documents of a grouping whose records take much more than them (in
// parts, groups met in several parts; parts kept in front of records) live
// on after its records are let go: later groupings taking over the memory
// of those records leave them as they were. Each grouping is checked
// against its one-thread answer, the first one again after the others.
TEST(EngineGroup, DocumentsOutliveTheRecordsOfTheirGrouping) {
  auto make = [](const M& m) {
    auto d = DocFromM(m);
    EXPECT_FALSE(d.err);
    return d.value;
  };
  // Inputs where every group comes back in every part, with texts of
  // different lengths from input to input.
  auto input = [&](int seed, int groups, std::size_t len) {
    std::mt19937_64 rnd{std::uint64_t(seed)};
    std::vector<DocPtr> docs;
    for (int i = 0; i < 80000; ++i) {
      const int g = int(rnd() % std::uint64_t(groups));
      M m{{"a", Value(std::string(len, char('a' + seed)) + std::to_string(g))},
          {"b", Value(std::int32_t(g % 3))},
          {"v", Value(std::int32_t(rnd() % 100))}};
      if (g % 4 == 0) m.Set("c", Value(1.5 * g));
      docs.push_back(make(m));
    }
    return docs;
  };
  const std::vector<std::string> pipelines = {
      "[{$group: {_id: {a: \"$a\", b: \"$b\", c: \"$c\"}, n: {$sum: 1}, s: {$sum: \"$v\"}}}]",
      "[{$group: {_id: {b: \"$b\", a: \"$a\"}, s: {$sum: \"$v\"}}}, {$sort: {\"_id.a\": 1}}]",
  };
  for (const std::string& p : pipelines) {
    SCOPED_TRACE(p);
    const auto stages = testing::LitList(p);
    const std::vector<DocPtr> firstIn = input(0, 9000, 30);
    auto first = RunPipeline(stages, DocSource(firstIn), {}, 4);
    ASSERT_FALSE(first.err) << first.err.Text();
    const std::string firstWant = testing::Show(RunPipeline(stages, DocSource(firstIn), {}, 1).value.docs);
    EXPECT_EQ(testing::Show(first.value.docs), firstWant);
    for (int seed = 1; seed <= 3; ++seed) {
      const std::vector<DocPtr> in = input(seed, 12000, std::size_t(10 * seed));
      auto many = RunPipeline(stages, DocSource(in), {}, 4);
      auto one = RunPipeline(stages, DocSource(in), {}, 1);
      ASSERT_FALSE(many.err || one.err);
      EXPECT_EQ(testing::Show(many.value.docs), testing::Show(one.value.docs));
    }
    EXPECT_EQ(testing::Show(first.value.docs), firstWant);
  }
}

// Each output document of a grouping keeps only the block of its own
// record: read through in the groups' order (documents let go one by one,
// as a cursor does), a result gives its records back as it goes, and what
// is still held reads as it did. After a $sort the blocks go with the last
// of their documents; the documents left read as they did too.
TEST(EngineGroup, RecordsGoAsTheirDocumentsAreReadThrough) {
  std::vector<DocPtr> in;
  for (int i = 0; i < 120000; ++i) {
    M m{{"a", Value(std::string(40, 'r') + std::to_string(i % 50000))},
        {"v", Value(std::int32_t(i % 7))}};
    if (i % 3) m.Set("b", Value(std::int64_t(i % 11)));
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    in.push_back(d.value);
  }
  const DocSource source(in);
  struct Case {
    const char* pipeline;
    unsigned threads;
    bool inOrder;  // the groups' order reaches the result
  };
  const Case cases[] = {
      {"[{$group: {_id: {a: \"$a\", b: \"$b\"}, n: {$sum: 1}, s: {$sum: \"$v\"}}}]", 1, true},
      {"[{$group: {_id: {a: \"$a\", b: \"$b\"}, n: {$sum: 1}, s: {$sum: \"$v\"}}}]", 4, true},
      {"[{$group: {_id: {a: \"$a\", b: \"$b\"}}}]", 4, true},
      {"[{$group: {_id: {a: \"$a\", b: \"$b\"}, s: {$sum: \"$v\"}}}, {$sort: {\"_id.a\": -1}}]", 4,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pipeline) + " on " + std::to_string(c.threads));
    const auto stages = testing::LitList(c.pipeline);
    const std::int64_t before = internal::SharedTableBytes().load();
    auto got = RunPipeline(stages, source, {}, c.threads);
    ASSERT_FALSE(got.err) << got.err.Text();
    std::vector<DocPtr>& docs = got.value.docs;
    ASSERT_GT(docs.size(), 60000u);
    const std::int64_t held = internal::SharedTableBytes().load() - before;
    EXPECT_GE(held, std::int64_t(4) << 20);  // several blocks of records
    const std::size_t half = docs.size() / 2;
    auto secondHalf = [&] {
      return testing::Show(std::vector<DocPtr>(docs.begin() + std::ptrdiff_t(half), docs.end()));
    };
    const std::string rest = secondHalf();
    for (std::size_t k = 0; k < half; ++k) docs[k].reset();
    const std::int64_t left = internal::SharedTableBytes().load() - before;
    if (c.inOrder) {
      EXPECT_LT(left, held * 3 / 4);
      EXPECT_GT(left, 0);
    } else {
      EXPECT_EQ(left, held);
    }
    EXPECT_EQ(secondHalf(), rest);
    docs.clear();
    EXPECT_EQ(internal::SharedTableBytes().load(), before);
  }
}

// A grouping vouches for its output documents reading back as themselves
// (their bytes are then written out without a look at them): every document
// it vouches for must pass toolkit::BsonRoundTrips. Plain groupings vouch for
// all of theirs, on one thread and in parts; a grouping meeting, in an _id
// part or a result, a value that does not come back as it is (repeated keys,
// odd array keys, undefined, symbol, timestamp, decimal, regex, code, other
// binary subtypes, MinKey, MaxKey) vouches for no document holding it.
TEST(EngineGroup, OutputsVouchedToReadBackAsThemselvesDo) {
  using toolkit::testing::RawBson;
  std::vector<DocPtr> docs;
  for (int i = 0; i < 70000; ++i) {
    M m{{"_id", Value(std::int64_t(i))},
        {"c", Value("C" + std::to_string(i % 40))},
        {"e", Value("E" + std::to_string(i % 7))},
        {"w", Value(toolkit::Time::FromUnixMilli(1600000000000 + i % 3))}};
    if (i % 3 == 0) m.Set("n", Value(std::int32_t(i % 11)));
    if (i % 3 == 1) m.Set("n", Value(double(i % 13) / 4));
    if (i % 5 == 0) m.Set("b", Value(toolkit::Bytes(std::vector<std::uint8_t>(2, std::uint8_t(i)))));
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  // One document per odd kind, its value in v, at the end of the input.
  const std::vector<std::pair<std::string, std::pair<std::uint8_t, std::string>>> odd = {
      {"repeated keys", {0x03, RawBson().El(0x10, "a", RawBson::I32(1)).El(0x10, "a", RawBson::I32(2)).Bytes()}},
      {"odd array keys", {0x04, RawBson().El(0x10, "5", RawBson::I32(1)).Bytes()}},
      {"undefined", {0x06, ""}},
      {"symbol", {0x0E, RawBson::Str("s")}},
      {"timestamp", {0x11, RawBson::I64(77)}},
      {"decimal", {0x13, std::string(16, '\0')}},
      {"regex", {0x0B, std::string("a") + '\0' + "i" + '\0'}},
      {"code", {0x0D, RawBson::Str("f()")}},
      {"binary subtype 2", {0x05, RawBson::Bin(2, RawBson::I32(1) + "z")}},
      {"min key", {0xFF, ""}},
      {"max key", {0x7F, ""}},
  };
  for (std::size_t k = 0; k < odd.size(); ++k) {
    const auto bytes = RawBson()
                           .El(0x12, "_id", RawBson::I64(std::int64_t(100000 + k)))
                           .El(0x02, "c", RawBson::Str("C1"))
                           .El(0x02, "kind", RawBson::Str(odd[k].first))
                           .El(odd[k].second.first, "v", odd[k].second.second)
                           .Doc();
    auto d = DocFromBson(bytes.data(), bytes.size());
    ASSERT_FALSE(d.err) << odd[k].first;
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  // Runs p on the given threads: the number of output documents, of those
  // vouched for and of those that do not read back as themselves.
  auto run = [&](const std::string& p, unsigned threads, std::size_t& n, std::size_t& vouched,
                 std::size_t& odds) {
    auto r = RunPipeline(testing::LitList(p), source, {}, threads);
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_FALSE(r.value.docs.empty());
    n = r.value.docs.size();
    vouched = odds = 0;
    for (const DocPtr& d : r.value.docs) {
      const std::vector<std::uint8_t> b = d->ToBson();
      const bool back = toolkit::BsonRoundTrips(toolkit::BsonRef{b.data(), b.size()});
      if (d->ReadsBackAsItself()) {
        ++vouched;
        EXPECT_TRUE(back) << testing::Show(*d);
      }
      if (!back) ++odds;
    }
  };
  const std::vector<std::string> plain = {
      "[{$group: {_id: {c: \"$c\", e: \"$e\"}, k: {$sum: 1}, s: {$sum: \"$n\"}}},"
      " {$sort: {\"_id.e\": 1, \"_id.c\": -1}}]",
      "[{$group: {_id: \"$c\", a: {$avg: \"$n\"}, lo: {$min: \"$n\"}, f: {$first: \"$w\"}}}]",
      "[{$match: {e: {$in: [\"E1\", \"E2\"]}}},"
      " {$group: {_id: {e: \"$e\", n: \"$n\", none: \"$none\", w: \"$w\", b: \"$b\"}, k: {$sum: 1}}}]",
      "[{$group: {_id: \"$b\", k: {$sum: 1}}}]",
  };
  for (const std::string& p : plain) {
    for (unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(p + " on " + std::to_string(threads) + " thread(s)");
      std::size_t n = 0, vouched = 0, odds = 0;
      run(p, threads, n, vouched, odds);
      EXPECT_EQ(vouched, n);
    }
  }
  for (const auto& [kind, value] : odd) {
    for (const char* form : {"{$group: {_id: {c: \"$c\", v: \"$v\"}, k: {$sum: 1}}}",
                             "{$group: {_id: \"$v\", k: {$sum: 1}}}",
                             "{$group: {_id: {c: \"$c\"}, f: {$last: \"$v\"}, k: {$sum: 1}}}",
                             "{$group: {_id: \"$c\", f: {$max: \"$v\"}}}"}) {
      // $max passes undefined by, as it does null.
      if (kind == "undefined" && std::string(form).find("$max") != std::string::npos) continue;
      // The odd document alone, and among all the others (on one thread and
      // in parts: the part holding it vouches for nothing, nor does the merge).
      for (const std::string& p :
           {"[{$match: {kind: \"" + kind + "\"}}, " + form + "]",
            "[" + std::string(form) + ", {$sort: {k: -1}}]"}) {
        for (unsigned threads : {1u, 8u}) {
          SCOPED_TRACE(kind + ": " + p + " on " + std::to_string(threads) + " thread(s)");
          std::size_t n = 0, vouched = 0, odds = 0;
          run(p, threads, n, vouched, odds);
          EXPECT_GT(odds, 0u);  // the odd value did reach the output
        }
      }
    }
  }
}

// Sorts on fields of a group _id ("_id.a", "_id.b", ...) read the _id once
// per document. Documents whose _id (and another field o) is a document, an
// array of documents, a plain value or missing, with fields of every kind,
// sorted on orders mixing such keys with others: the order is the one a
// plain stable sort gives with the order's own comparison of two documents.
TEST(EngineGroup, SortsOnFieldsOfTheIdAgreeWithPairwiseComparison) {
  std::mt19937_64 rnd(11);
  const std::vector<std::string> values = {
      "null", "1", "1.0", "2L", "-0.0", "9007199254740993L", "\"\"", "\"a\"", "\"ab\"",
      "\"Category 0001000000\"", "\"Category 00010000001\"", "{x: 1}", "[3, 1]", "[]", "true",
      "Date(3)", "ObjectId(\"5a0000000000000000000002\")"};
  auto pick = [&] { return values[rnd() % values.size()]; };
  auto inner = [&] {  // a document with fields a and b, either possibly missing
    std::string d = "{";
    if (rnd() % 5) d += "a: " + pick();
    if (rnd() % 5) d += std::string(d.size() > 1 ? ", " : "") + "b: " + pick();
    return d + "}";
  };
  auto field = [&]() -> std::string {
    switch (rnd() % 8) {
      case 0: return "[" + inner() + ", " + inner() + "]";
      case 1: return pick();
      case 2: return "";  // missing
      default: return inner();
    }
  };
  std::string docs = "[";
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    docs += i ? ", {" : "{";
    std::string id = field(), o = field();
    bool any = false;
    if (!id.empty()) {
      docs += "_id: " + id;
      any = true;
    }
    if (!o.empty()) docs += std::string(any ? ", " : "") + "o: " + o;
    docs += "}";
  }
  docs += "]";
  std::vector<DocPtr> in = testing::Docs(docs);
  ASSERT_EQ(in.size(), std::size_t(n));
  for (const char* order : {"{\"_id.a\": 1, \"_id.b\": -1}", "{\"_id.b\": 1, \"o.a\": 1, \"_id.a\": -1}",
                            "{\"o.a\": -1, \"_id.a\": 1, \"o.b\": 1}", "{_id: 1, \"_id.a\": -1, o: 1}"}) {
    testing::ExpectStableSort(in, order);
  }
}

// A grouping's results (whose keys are vouched all different) sorted on
// fields of their _id in its own order, in other orders, with parts
// missing, mixed with other keys: the order a plain stable sort gives.
TEST(EngineGroup, SortsOfGroupResultsAgreeWithPairwiseComparison) {
  std::mt19937_64 rnd(11);
  std::string docs = "[";
  for (int i = 0; i < 6000; ++i) {
    docs += i ? ", {" : "{";
    docs += "a: \"A" + std::to_string(rnd() % 7) + "\"";
    if (rnd() % 5) docs += ", b: " + std::to_string(rnd() % 4);  // sometimes missing
    if (rnd() % 3 == 0) docs += ", b: " + std::to_string(double(rnd() % 8) / 2);
    docs += ", c: \"C" + std::to_string(rnd() % 9) + "\", d: " + std::to_string(rnd() % 3) + "}";
  }
  docs += "]";
  auto grouped = RunPipeline(testing::LitList("[{$group: {_id: {a: \"$a\", b: \"$b\", c: \"$c\", d: \"$d\"},"
                                              " k: {$sum: 1}}}]"),
                             DocSource(testing::Docs(docs)));
  ASSERT_FALSE(grouped.err);
  ASSERT_GT(grouped.value.docs.size(), 500u);
  ASSERT_TRUE(grouped.value.docs.front()->ReadsBackAsItself());
  for (const char* order : {"{\"_id.a\": 1, \"_id.b\": -1, \"_id.c\": 1, \"_id.d\": 1}",
                            "{\"_id.d\": -1, \"_id.c\": 1, \"_id.b\": 1, \"_id.a\": -1}",
                            "{\"_id.b\": 1, \"_id.d\": 1, \"_id.a\": 1, \"_id.c\": -1}",
                            "{\"_id.a\": 1, k: -1, \"_id.c\": 1, \"_id.b\": 1}",
                            "{\"_id.c\": 1, \"_id.x\": 1, \"_id.a\": 1, \"_id.d\": -1}"}) {
    testing::ExpectStableSort(grouped.value.docs, order);
  }
}

// A compound _id over stored documents is matched first by the parts of the
// last document of each group (see GroupStage::KeepParts), then by value.
// Values of every kind, equal ones in other bytes (1, 1L, 1.0, decimal 1;
// -0.0 and 0; NaNs of two payloads), texts inline at their first sighting
// and pooled after it, texts that begin one another, nested documents and
// arrays: the groups, their order and their _ids must be those counted by
// hand and those of the general path (a $skip first: no kept parts), on one
// thread and in parts.
TEST(EngineGroup, CompoundIdsOverStoredDocumentsGroupAsTheGeneralPathDoes) {
  using toolkit::testing::RawBson;
  auto dec = [](std::uint64_t lo, std::uint64_t hi) { return RawBson::I64(std::int64_t(lo)) + RawBson::I64(std::int64_t(hi)); };
  auto nan = [](std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return RawBson::F64(d);
  };
  const std::vector<std::pair<std::uint8_t, std::string>> kinds = {
      {0x10, RawBson::I32(1)},
      {0x12, RawBson::I64(1)},
      {0x01, RawBson::F64(1.0)},
      {0x13, dec(1, 0x3040000000000000ull)},             // decimal 1
      {0x13, dec(10, 0x303E000000000000ull)},            // decimal 1.0
      {0x12, RawBson::I64((std::int64_t(1) << 32) | 1)},  // its low word is 1's
      {0x01, RawBson::F64(-0.0)},
      {0x01, RawBson::F64(0.0)},
      {0x10, RawBson::I32(0)},
      {0x01, nan(0x7FF8000000000000ull)},
      {0x01, nan(0x7FF8000000000001ull)},
      {0x13, dec(0, 0x7C00000000000000ull)},  // decimal NaN
      {0x0A, ""},                             // null
      {0x08, std::string(1, '\1')},
      {0x08, std::string(1, '\0')},
      {0x09, RawBson::I64(1)},  // a date of the same bytes as 1L
      {0x11, RawBson::I64(1)},  // a timestamp, likewise
      {0x02, RawBson::Str("ab")},
      {0x02, RawBson::Str("abc")},
      {0x0E, RawBson::Str("abc")},  // a symbol: the same text
      {0x02, RawBson::Str("grouping part text kept once")},
      {0x02, RawBson::Str("grouping part text kept once, longer")},
      {0x02, RawBson::Str("")},
      {0x03, RawBson().El(0x10, "x", RawBson::I32(1)).Bytes()},
      {0x03, RawBson().El(0x01, "x", RawBson::F64(1.0)).Bytes()},
      {0x03, RawBson().El(0x10, "y", RawBson::I32(1)).Bytes()},
      {0x04, RawBson().El(0x10, "0", RawBson::I32(1)).Bytes()},
      {0x04, RawBson().El(0x01, "0", RawBson::F64(1.0)).Bytes()},
      {0x07, RawBson::Oid(7)},
      {0x00, ""},  // missing
  };
  std::mt19937_64 rnd(7);
  std::vector<DocPtr> docs;
  // Enough documents for parts on several threads.
  for (int i = 0; i < 70000; ++i) {
    RawBson b;
    b.El(0x10, "_id", RawBson::I32(i));
    // a and b: few combinations, each met in many byte forms; t: texts that
    // the pool takes at their second sighting.
    for (const char* key : {"a", "b"}) {
      const auto& [type, payload] = kinds[rnd() % (std::string_view(key) == "a" ? kinds.size() : 6)];
      if (type) b.El(type, key, payload);
    }
    b.El(0x02, "t", RawBson::Str("text of the case " + std::to_string(rnd() % 4) + " of this grouping"));
    const auto bytes = b.Doc();
    auto d = DocFromBson(bytes.data(), bytes.size());
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const std::string group =
      "{$group: {_id: {a: \"$a\", t: \"$t\", b: \"$b\"}, n: {$sum: 1}, f: {$first: \"$_id\"}, l: {$last: \"$_id\"}}}";
  const std::vector<std::string> fronts = {"", "{$match: {}}, ", "{$match: {_id: {$gte: 0}}}, "};
  auto general = RunPipeline(testing::LitList("[{$skip: 0}, " + group + "]"), source, {}, 1);
  ASSERT_FALSE(general.err);
  // Far fewer groups than documents: most documents were matched.
  EXPECT_GT(general.value.docs.size(), 100u);
  EXPECT_LT(general.value.docs.size(), 2000u);
  // By hand: each document's key (per part, present or not and AppendKey's
  // bytes), the groups in order of their first document, with their counts.
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<std::pair<std::int32_t, std::int32_t>> groups;  // (first _id, count)
  for (const DocPtr& d : docs) {
    std::string key;
    for (const char* part : {"a", "t", "b"}) {
      const ValueView v = d->Get(part);
      key.push_back(v.missing() ? '-' : '+');
      AppendKey(v, key);
    }
    const auto [it, added] = seen.emplace(key, groups.size());
    if (added) groups.emplace_back(d->Get("_id").Int32(), 0);
    ++groups[it->second].second;
  }
  ASSERT_EQ(general.value.docs.size(), groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    EXPECT_EQ(general.value.docs[g]->Get("f").Int32(), groups[g].first);
    EXPECT_EQ(general.value.docs[g]->Get("n").Int32(), groups[g].second);
  }
  const std::string want = testing::Show(general.value.docs);
  for (const std::string& front : fronts) {
    for (unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(front + " on " + std::to_string(threads) + " thread(s)");
      auto got = RunPipeline(testing::LitList("[" + front + group + "]"), source, {}, threads);
      ASSERT_FALSE(got.err);
      EXPECT_EQ(testing::Show(got.value.docs), want);
    }
  }
}

// The wide grouping of catalogue rows: a twenty-field _id over stored
// documents drawn from a pool of services, so that groups repeat, each part
// met as texts (short, long enough for the text pool, inline at their first
// sighting), numbers of every kind for one value (1, 1L and 1.0 fall
// together), null, or missing; then sorted on its fields in several nested
// orders. Groups and order must be those of an independent fold (AppendKey's
// bytes per part, groups in order of their first document, a stable sort by
// CompareValues), on one thread and on several, and those of the general
// path.
TEST(EngineGroup, WideCompoundIdsGroupAndSortAsAnIndependentFoldDoes) {
  using toolkit::testing::RawBson;
  constexpr int kParts = 20, kServices = 700, kDocs = 72000;
  std::vector<std::string> names;
  for (int f = 0; f < kParts; ++f) names.push_back(std::string(f < 10 ? "f0" : "f") + std::to_string(f));
  auto name = [&](int f) -> const std::string& { return names[std::size_t(f)]; };
  std::mt19937_64 rnd(2024);
  // Each service's value per part: a text, a number, null or missing.
  struct PartValue {
    int kind;  // 0 short text, 1 long text, 2 number, 3 null, 4 missing
    int k;
  };
  std::vector<std::vector<PartValue>> services(kServices, std::vector<PartValue>(kParts));
  for (auto& sv : services) {
    for (int f = 0; f < kParts; ++f) {
      const int roll = int(rnd() % 20);
      sv[std::size_t(f)] = {roll < 8 ? 0 : roll < 13 ? 1 : roll < 17 ? 2 : roll < 19 ? 3 : 4,
                            int(rnd() % (f < 3 ? 3 : 40))};
    }
  }
  std::vector<DocPtr> docs;
  for (int i = 0; i < kDocs; ++i) {
    const auto& sv = services[rnd() % kServices];
    RawBson b;
    b.El(0x10, "_id", RawBson::I32(i));
    for (int f = 0; f < kParts; ++f) {
      const PartValue pv = sv[std::size_t(f)];
      const std::string key = name(f);
      switch (pv.kind) {
        case 0: b.El(0x02, key, RawBson::Str("v" + std::to_string(pv.k))); break;
        case 1:
          b.El(0x02, key, RawBson::Str("a longer text of part " + std::to_string(f) + ", value " + std::to_string(pv.k)));
          break;
        case 2:  // the same number in any of its kinds
          switch (rnd() % 3) {
            case 0: b.El(0x10, key, RawBson::I32(pv.k - 20)); break;
            case 1: b.El(0x12, key, RawBson::I64(pv.k - 20)); break;
            default: b.El(0x01, key, RawBson::F64(double(pv.k - 20))); break;
          }
          break;
        case 3: b.El(0x0A, key, ""); break;
        default: break;
      }
    }
    b.El(0x01, "v", RawBson::F64(double(rnd() % 1000) / 8.0));
    const auto bytes = b.Doc();
    auto d = DocFromBson(bytes.data(), bytes.size());
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  // By hand: the groups in order of their first document.
  struct Group {
    const Doc* first;
    std::int32_t count = 0;
  };
  std::unordered_map<std::string, std::size_t> seen;
  std::vector<Group> groups;
  for (const DocPtr& d : docs) {
    std::string key;
    for (int f = 0; f < kParts; ++f) {
      const ValueView v = d->Get(name(f));
      key.push_back(v.missing() ? '-' : '+');
      AppendKey(v, key);
    }
    const auto [it, added] = seen.emplace(key, groups.size());
    if (added) groups.push_back({d.get()});
    ++groups[it->second].count;
  }
  EXPECT_GT(groups.size(), 300u);
  EXPECT_LT(groups.size(), std::size_t(kServices) * 30);
  std::string id;
  for (int f = 0; f < kParts; ++f) id += (f ? ", " : "") + name(f) + ": \"$" + name(f) + "\"";
  const std::string group = "{$group: {_id: {" + id + "}, n: {$sum: 1}, s: {$sum: \"$v\"}, f: {$first: \"$_id\"}}}";
  // Sort orders: the _id's own order, reversed with mixed directions, and
  // a few parts (the rest left tied, in order of first document).
  std::vector<std::vector<std::pair<int, int>>> orders(3);
  for (int f = 0; f < kParts; ++f) orders[0].emplace_back(f, 1);
  for (int f = kParts; f-- > 0;) orders[1].emplace_back(f, f % 3 ? 1 : -1);
  orders[2] = {{2, -1}, {0, 1}, {17, 1}};
  for (const auto& order : orders) {
    std::string sort;
    for (const auto& [f, dir] : order) sort += (sort.empty() ? "\"_id." : ", \"_id.") + name(f) + "\": " + std::to_string(dir);
    SCOPED_TRACE("sort " + sort);
    std::vector<std::size_t> want(groups.size());
    for (std::size_t g = 0; g < want.size(); ++g) want[g] = g;
    std::stable_sort(want.begin(), want.end(), [&](std::size_t a, std::size_t b) {
      for (const auto& [f, dir] : order) {
        const int c = CompareValues(groups[a].first->Get(name(f)), groups[b].first->Get(name(f)));
        if (c != 0) return dir > 0 ? c < 0 : c > 0;
      }
      return false;
    });
    const std::string stages = group + ", {$sort: {" + sort + "}}]";
    auto general = RunPipeline(testing::LitList("[{$skip: 0}, " + stages), source, {}, 1);
    ASSERT_FALSE(general.err);
    const std::string generalText = testing::Show(general.value.docs);
    for (unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " thread(s)");
      auto got = RunPipeline(testing::LitList("[" + stages), source, {}, threads);
      ASSERT_FALSE(got.err);
      ASSERT_EQ(got.value.docs.size(), groups.size());
      for (std::size_t at = 0; at < want.size(); ++at) {
        const Group& g = groups[want[at]];
        const Doc& out = *got.value.docs[at];
        ASSERT_EQ(out.Get("f").Int32(), g.first->Get("_id").Int32()) << "at " << at;
        ASSERT_EQ(out.Get("n").Int32(), g.count) << "at " << at;
        // The _id holds the first document's parts as they were, kinds too.
        BsonIter it(out.Get("_id"));
        for (int f = 0; f < kParts; ++f) {
          const ValueView v = g.first->Get(name(f));
          if (v.missing()) continue;
          ASSERT_TRUE(it.Next());
          ASSERT_EQ(it.key(), name(f));
          ASSERT_EQ(it.value().type, v.type);
          ASSERT_EQ(CompareValues(it.value(), v), 0);
        }
        ASSERT_FALSE(it.Next());
      }
      EXPECT_EQ(testing::Show(got.value.docs), generalText);
    }
  }
}

// $addToSet over random documents against an independent fold: each
// group's distinct values (by ValuesEqual: 1, 1L and 1.0 are one value,
// kept in the kind met first) in the order first met, missing values left
// out, nulls kept; texts short and long (inline and pooled), arrays and
// documents equal across number kinds; few groups and many; the sizes
// through $size; on 1 and 8 threads.
TEST(EngineGroup, AddToSetKeepsTheDistinctValuesAnIndependentFoldKeeps) {
  using toolkit::testing::RawBson;
  std::mt19937_64 rnd(4848);
  // A value of one of 400 kinds-and-numbers, as its type code and payload;
  // type 0 stands for missing.
  auto value = [&rnd](std::uint8_t& type) -> std::string {
    const int k = int(rnd() % 400);
    const int n = k % 37 - 5;
    switch (k % 10) {
      case 0: type = 0; return "";
      case 1: type = 0x0A; return "";
      case 2: type = 0x10; return RawBson::I32(n);
      case 3: type = 0x12; return RawBson::I64(n);
      case 4: type = 0x01; return RawBson::F64(k % 20 == 4 ? n + 0.5 : double(n));
      case 5: type = 0x02; return RawBson::Str("s" + std::to_string(k % 23));
      case 6:
        type = 0x02;
        return RawBson::Str("a text long enough to be kept apart from the short ones, " + std::to_string(k));
      case 7: {  // an array equal across number kinds: [n, "a"] / [n.0, "a"]
        type = 0x04;
        RawBson a;
        if (rnd() & 1) {
          a.El(0x10, "0", RawBson::I32(n % 4));
        } else {
          a.El(0x01, "0", RawBson::F64(double(n % 4)));
        }
        a.El(0x02, "1", RawBson::Str("a"));
        return a.Bytes();
      }
      case 8: {
        type = 0x03;
        RawBson d;
        d.El(0x12, "x", RawBson::I64(n % 3));
        return d.Bytes();
      }
      default: type = 0x08; return std::string(1, char(k & 1));
    }
  };
  for (const int groupsWanted : {1, 7, 3000}) {
    SCOPED_TRACE(std::to_string(groupsWanted) + " group(s)");
    std::vector<DocPtr> docs;
    for (int i = 0; i < 40000; ++i) {
      RawBson b;
      b.El(0x10, "_id", RawBson::I32(i));
      b.El(0x10, "g", RawBson::I32(int(rnd() % std::uint64_t(groupsWanted))));
      std::uint8_t type = 0;
      const std::string payload = value(type);
      if (type) b.El(type, "v", payload);
      const auto bytes = b.Doc();
      auto d = DocFromBson(bytes.data(), bytes.size());
      ASSERT_FALSE(d.err);
      docs.push_back(d.value);
    }
    // By hand: per group in order of its first document, its distinct values.
    std::vector<std::int32_t> order;
    std::unordered_map<std::int32_t, std::vector<ValueView>> sets;
    for (const DocPtr& d : docs) {
      const std::int32_t g = d->Get("g").Int32();
      auto [it, added] = sets.try_emplace(g);
      if (added) order.push_back(g);
      const ValueView v = d->Get("v");
      if (v.missing()) continue;
      auto& set = it->second;
      if (std::none_of(set.begin(), set.end(), [&](ValueView w) { return ValuesEqual(v, w); })) {
        set.push_back(v);
      }
    }
    const DocSource source(docs);
    for (unsigned threads : {1u, 8u}) {
      SCOPED_TRACE(std::to_string(threads) + " thread(s)");
      auto got = RunPipeline(
          testing::LitList("[{$group: {_id: \"$g\", s: {$addToSet: \"$v\"}, t: {$addToSet: \"$v\"}}},"
                           " {$project: {s: 1, n: {$size: \"$t\"}}}]"),
          source, {}, threads);
      ASSERT_FALSE(got.err) << got.err.Text();
      ASSERT_EQ(got.value.docs.size(), order.size());
      for (std::size_t at = 0; at < order.size(); ++at) {
        const Doc& out = *got.value.docs[at];
        ASSERT_EQ(out.Get("_id").Int32(), order[at]) << "at " << at;
        const auto& want = sets[order[at]];
        ASSERT_EQ(out.Get("n").type, BType::Int32);
        EXPECT_EQ(out.Get("n").Int32(), std::int32_t(want.size())) << "group " << order[at];
        BsonIter it(out.Get("s"));
        for (const ValueView w : want) {
          ASSERT_TRUE(it.Next()) << "group " << order[at];
          ASSERT_EQ(testing::Show(it.value()), testing::Show(w)) << "group " << order[at];
        }
        EXPECT_FALSE(it.Next()) << "group " << order[at];
      }
    }
  }
}

// Sets read only through $size are counted instead of built: the answers
// (and failures) must be those of the same pipeline with a stage between
// the $group and the $project, where nothing is counted; on 1 and 8
// threads, with the _id a value or a document of fields.
TEST(EngineGroup, SetsReadOnlyThroughTheirSizeAnswerAsBuiltSets) {
  std::mt19937_64 rnd(99);
  std::vector<DocPtr> docs;
  for (int i = 0; i < 30000; ++i) {
    M m{{"_id", Value(std::int64_t(i))}, {"g", Value("G" + std::to_string(rnd() % 50))},
        {"h", Value(std::int32_t(rnd() % 3))}};
    switch (rnd() % 6) {
      case 0: m.Set("v", Value(std::int32_t(rnd() % 40))); break;
      case 1: m.Set("v", Value(std::int64_t(rnd() % 40))); break;
      case 2: m.Set("v", Value(double(rnd() % 40))); break;
      case 3: m.Set("v", Value("t" + std::to_string(rnd() % 300))); break;
      case 4: m.Set("v", Value()); break;
      default: break;
    }
    if (rnd() % 3) m.Set("w", Value("w" + std::to_string(rnd() % 2000)));
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const std::vector<std::string> groups = {
      "{$group: {_id: \"$g\", s: {$addToSet: \"$v\"}, t: {$addToSet: {$ifNull: [\"$w\", null]}},"
      " u: {$push: \"$v\"}, k: {$sum: 1}}}",
      "{$group: {_id: {g: \"$g\", h: \"$h\"}, s: {$addToSet: \"$v\"}, t: {$addToSet: \"$w\"},"
      " k: {$sum: 1}}}",
      "{$group: {_id: null, s: {$addToSet: \"$v\"}, t: {$addToSet: \"$w\"}}}",
      // Sets of one-field documents: null apart from missing ({k: null}, {}).
      "{$group: {_id: \"$g\", s: {$addToSet: {k: \"$v\"}}, t: {$addToSet: {w: \"$w\"}}, k: {$sum: 1}}}",
      "{$group: {_id: null, s: {$addToSet: {k: \"$v\"}}, t: {$addToSet: {k: \"$w.x\"}}}}",
  };
  const std::vector<std::string> projects = {
      "{$project: {_id: 0, n: {$size: \"$s\"}}}",
      "{$project: {s: {$size: \"$s\"}, t: {$size: \"$t\"}, k: 1}}",
      "{$project: {n: {$size: \"$s\"}, n2: {$size: \"$s\"}, m: {$size: \"$t\"}}}",
      "{$project: {n: {$size: \"$s\"}, s: 1}}",
      "{$project: {n: {$size: \"$s\"}, c: {$concatArrays: [\"$s\", [1]]}}}",
      "{$project: {n: {$size: \"$s\"}, r: \"$$ROOT\"}}",
      "{$project: {n: {$size: \"$s\"}, f: {$arrayElemAt: [\"$t\", 0]}}}",
      "{$project: {n: {$size: \"$s\"}, k: 0}}",
      "{$project: {n: {$size: \"$u\"}, m: {$size: \"$t\"}}}",
      "{$project: {n: {$size: \"$k\"}}}",
      "{$project: {n: {$size: \"$nothing\"}}}",
  };
  for (const std::string& g : groups) {
    for (const std::string& p : projects) {
      SCOPED_TRACE(g + ", " + p);
      auto built = RunPipeline(testing::LitList("[" + g + ", {$skip: 0}, " + p + "]"), source, {}, 1);
      for (unsigned threads : {1u, 8u}) {
        auto got = RunPipeline(testing::LitList("[" + g + ", " + p + "]"), source, {}, threads);
        ASSERT_EQ(bool(got.err), bool(built.err)) << threads;
        if (built.err) {
          EXPECT_EQ(got.err.Text(), built.err.Text()) << threads;
          continue;
        }
        EXPECT_FALSE(got.value.docs.empty());
        EXPECT_EQ(testing::Show(got.value.docs), testing::Show(built.value.docs)) << threads;
      }
    }
  }
}

TEST(EngineGroup, Refusals) {
  RunTable({
      {kGroupRows, "[{$group: {k: {$sum: 1}}}]", "error: a group specification must include an _id"},
      {kGroupRows, "[{$group: {}}]", "error: a group specification must include an _id"},
      {kGroupRows, "[{$group: 1}]", "error: a group's fields must be specified in an object"},
      {kGroupRows, "[{$group: {_id: null, \"a.b\": {$sum: 1}}}]",
       "error: the group aggregate field name 'a.b' cannot contain '.'"},
      {kGroupRows, "[{$group: {_id: null, $a: {$sum: 1}}}]",
       "error: the group aggregate field name '$a' cannot be an operator name"},
      {kGroupRows, "[{$group: {_id: \"$key.\"}}]", "error: FieldPath must not end with a '.'."},
      {kGroupRows, "[{$group: {_id: {a: \"$a..b\"}}}]",
       "error: FieldPath field names may not be empty strings."},
      {kGroupRows, "[{$group: {_id: \"$\"}}]", "error: '$' by itself is not a valid FieldPath"},
      {kGroupRows, "[{$group: {_id: {$foo: 1}}}]", "error: Unrecognized expression '$foo'"},
      {kGroupRows, "[{$group: {_id: null, a: {$foo: 1}}}]", "error: unknown group operator '$foo'"},
      {kGroupRows, "[{$group: {_id: null, a: 1}}]",
       "error: the group aggregate field 'a' must be defined as an expression inside an object"},
      {kGroupRows, "[{$group: {_id: null, a: {$sum: 1, $max: 1}}}]",
       "error: the computed aggregate 'a' must specify exactly one operator"},
      {kGroupRows, "[{$group: {_id: null, a: {$sum: [1, 2]}}}]",
       "error: The $sum accumulator is a unary operator"},
      {kGroupRows, "[{$group: {_id: {\"a.b\": \"$c\"}}}]",
       "error: FieldPath field names may not contain '.'."},
      {kGroupRows, "[{$group: {_id: {$a: \"$c\", b: 1}}}]",
       "error: an expression specification must contain exactly one field, the name of the "
       "expression. Found 2 fields"},
      // A runtime failure inside the _id expression fails the pipeline.
      {kGroupRows, "[{$group: {_id: {$concat: [\"$c\", \"$n\"]}}}]",
       "error: $concat only supports strings, not int"},
  });
}

}  // namespace
}  // namespace docstore::engine
