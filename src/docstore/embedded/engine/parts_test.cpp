// A pipeline that starts with $match/$group over a large input groups it in
// parts on several threads and merges the parts: for every number of parts
// (also those that leave a part without a partner in a merge round) the
// answer is the one-pass answer, byte for byte, and a failure is the one a
// single pass meets first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/group_table.h"
#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

// k as an int32, an int64 or a double, drawn at random: numbers equal
// across kinds.
Value MixedNumber(std::mt19937_64& rnd, std::int64_t k) {
  switch (rnd() % 3) {
    case 0: return Value(std::int32_t(k));
    case 1: return Value(std::int64_t(k));
    default: return Value(double(k));
  }
}

// Enough documents for 6 parts of the smallest size grouped in parts.
constexpr int kDocs = 6 * 32768 + 1000;

std::vector<DocPtr> MakeDocs() {
  std::mt19937_64 rnd(1234);
  std::vector<DocPtr> docs;
  for (int i = 0; i < kDocs; ++i) {
    M m{{"_id", Value(std::int64_t(i))},
        {"c", Value("C" + std::to_string(rnd() % 300))},
        {"t", Value("T" + std::to_string(rnd() % 4))}};
    if (rnd() % 3) m.Set("v", Value(std::int64_t(rnd() % 100)));
    if (rnd() % 5 == 0) m.Set("x", Value(double(rnd() % 1000) / 3.0));
    // Text everywhere but at two places far apart, in different parts.
    if (i == 120000) {
      m.Set("w", Value(std::int32_t(5)));
    } else if (i == 180000) {
      m.Set("w", Value(2.5));
    } else {
      m.Set("w", Value("w"));
    }
    auto d = DocFromM(m);
    EXPECT_FALSE(d.err);
    docs.push_back(d.value);
  }
  return docs;
}

TEST(EngineParts, EveryNumberOfPartsGivesTheOnePassAnswer) {
  const std::vector<DocPtr> docs = MakeDocs();
  const DocSource source(docs);
  const std::vector<std::string> pipelines = {
      // Many groups, each met in several parts; order of first document.
      "[{$match: {t: {$nin: [\"T3\"]}}}, {$group: {_id: {c: \"$c\", t: \"$t\"}, n: {$sum: 1},"
      " s: {$sum: \"$v\"}, x: {$sum: \"$x\"}, f: {$first: \"$_id\"}, l: {$last: \"$_id\"},"
      " lo: {$min: \"$x\"}}}]",
      "[{$match: {c: {$in: [\"C1\", \"C7\", \"C299\"]}}}, {$group: {_id: \"$c\","
      " ids: {$push: \"$_id\"}, ts: {$addToSet: \"$t\"}}}, {$sort: {_id: -1}}]",
      // Groups that only some parts hold: the last part's alone.
      "[{$match: {_id: {$gte: 190000}}}, {$group: {_id: \"$t\", n: {$sum: 1}}}]",
      "[{$match: {_id: {$lt: 10}}}, {$group: {_id: \"$t\", f: {$first: \"$_id\"}}}]",
      "[{$match: {c: \"none\"}}, {$group: {_id: null, n: {$sum: 1}}}]",
      // The first failure in input order (an int at 120000, a double later).
      "[{$group: {_id: {$concat: [\"$t\", \"$w\"]}, n: {$sum: 1}}}]",
      // The later failure alone.
      "[{$match: {_id: {$gte: 150000}}}, {$group: {_id: {$concat: [\"$t\", \"$w\"]}}}]",
  };
  for (const std::string& p : pipelines) {
    SCOPED_TRACE(p);
    auto one = RunPipeline(testing::LitList(p), source, {}, 1);
    for (unsigned threads : {2u, 3u, 4u, 5u, 6u}) {
      SCOPED_TRACE(threads);
      auto many = RunPipeline(testing::LitList(p), source, {}, threads);
      ASSERT_EQ(bool(one.err), bool(many.err));
      if (one.err) {
        EXPECT_EQ(one.err.Text(), many.err.Text());
        continue;
      }
      EXPECT_EQ(testing::Show(one.value.docs), testing::Show(many.value.docs));
    }
  }
  // The failures above are the expected ones, not some other refusal.
  auto first = RunPipeline(testing::LitList(pipelines[5]), source, {}, 4);
  EXPECT_EQ(first.err.Text(), "$concat only supports strings, not int");
  auto later = RunPipeline(testing::LitList(pipelines[6]), source, {}, 4);
  EXPECT_EQ(later.err.Text(), "$concat only supports strings, not double");
}

// Groups by hand over the same documents: the order of first documents, the
// counts and first/last ids, against the pipeline on several parts.
TEST(EngineParts, GroupsAgreeWithAHandCount) {
  const std::vector<DocPtr> docs = MakeDocs();
  struct Want {
    std::string c;
    std::int64_t n = 0, first = -1, last = -1;
  };
  std::vector<Want> want;
  std::vector<int> at(300, -1);
  for (const DocPtr& d : docs) {
    if (d->Get("t").Str() == "T0") continue;
    const std::string c(d->Get("c").Str());
    const int k = std::stoi(c.substr(1));
    if (at[std::size_t(k)] < 0) {
      at[std::size_t(k)] = int(want.size());
      want.push_back(Want{c});
    }
    Want& w = want[std::size_t(at[std::size_t(k)])];
    ++w.n;
    if (w.first < 0) w.first = d->Id().Int64();
    w.last = d->Id().Int64();
  }
  auto r = RunPipeline(testing::LitList("[{$match: {t: {$ne: \"T0\"}}}, {$group: {_id: \"$c\","
                                        " n: {$sum: 1}, f: {$first: \"$_id\"}, l: {$last: \"$_id\"}}}]"),
                       DocSource(docs), {}, 5);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.value.docs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Doc& d = *r.value.docs[i];
    EXPECT_EQ(d.Get("_id").Str(), want[i].c) << i;
    EXPECT_EQ(d.Get("n").Int32(), want[i].n) << i;
    EXPECT_EQ(d.Get("f").Int64(), want[i].first) << i;
    EXPECT_EQ(d.Get("l").Int64(), want[i].last) << i;
  }
}

// Groups first met in later parts, between groups met everywhere: merged on
// several threads, each group keeps its place in the one-pass order (by the
// first document), with its count and sum, whatever the number of parts.
TEST(EngineParts, GroupsFirstMetInLaterPartsKeepTheirPlace) {
  struct Want {
    std::string k;
    std::int64_t n = 0, sum = 0, first = -1;
  };
  std::vector<Want> want;
  std::vector<DocPtr> docs;
  for (int i = 0; i < kDocs; ++i) {
    // Even documents: a new group every 4000 documents; odd ones: 13 groups
    // met in every part.
    const std::string k = i % 2 ? "R" + std::to_string(i % 13) : "K" + std::to_string(i / 4000);
    const std::int64_t v = i % 97;
    auto d = DocFromM(M{{"_id", Value(std::int64_t(i))}, {"k", Value(k)}, {"v", Value(v)}});
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
    auto w = std::find_if(want.begin(), want.end(), [&](const Want& x) { return x.k == k; });
    if (w == want.end()) w = want.insert(want.end(), Want{k, 0, 0, i});
    ++w->n;
    w->sum += v;
  }
  const DocSource source(docs);
  const auto p = testing::LitList(
      "[{$group: {_id: {k: \"$k\"}, n: {$sum: 1}, s: {$sum: \"$v\"}, f: {$first: \"$_id\"}}}]");
  for (unsigned threads : {1u, 2u, 3u, 5u, 6u}) {
    SCOPED_TRACE(threads);
    auto r = RunPipeline(p, source, {}, threads);
    ASSERT_FALSE(r.err);
    ASSERT_EQ(r.value.docs.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Doc& d = *r.value.docs[i];
      EXPECT_EQ(d.Get("_id").ToValue().ToMap().GetString("k"), want[i].k) << i;
      EXPECT_EQ(d.Get("n").Int32(), want[i].n) << i;
      EXPECT_EQ(d.Get("s").Int64(), want[i].sum) << i;
      EXPECT_EQ(d.Get("f").Int64(), want[i].first) << i;
    }
  }
}

// Distinct counts of one group (a constant _id) over many parts, whose sets
// merge table by table on several threads: the one-pass counts, whatever
// the number of parts, over values of every kind (numbers of mixed kinds
// equal to each other, nulls, missing fields, arrays, documents, texts of
// other case, long texts kept as places), with and without a filter that
// narrows, beside a set read whole; and a column counted by hand.
TEST(EngineParts, DistinctCountsOfOneGroupAreTheOnePassCounts) {
  std::mt19937_64 rnd(99);
  std::vector<DocPtr> docs;
  std::vector<bool> seenU(150000, false);
  std::int64_t distinctU = 0;
  auto number = [&rnd](std::int64_t k) { return MixedNumber(rnd, k); };
  for (int i = 0; i < kDocs; ++i) {
    M m{{"_id", Value(std::int64_t(i))}, {"t", Value("T" + std::to_string(rnd() % 4))}};
    const std::int64_t k = std::int64_t(rnd() % 50);
    switch (rnd() % 9) {
      case 0: break;  // missing
      case 1: m.Set("a", Value()); break;
      case 2: m.Set("a", Value("A" + std::to_string(k))); break;
      case 3: m.Set("a", Value("a" + std::to_string(k))); break;
      case 4: m.Set("a", Value(double(k) + 0.5)); break;
      case 5: m.Set("a", Value(toolkit::List{number(k), number(k + 1)})); break;
      case 6: m.Set("a", Value(M{{"x", number(k)}})); break;
      default: m.Set("a", number(k)); break;
    }
    if (rnd() % 4) {
      const std::int64_t u = i % 150000;
      m.Set("u", number(u));
      if (!seenU[std::size_t(u)]) {
        seenU[std::size_t(u)] = true;
        ++distinctU;
      }
    }
    if (rnd() % 2) m.Set("s", Value("a long text value, number " + std::to_string(rnd() % 20000)));
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const std::string sets =
      "n: {$sum: 1}, a: {$addToSet: \"$a\"}, u: "
      "{$addToSet: \"$u\"}, s: {$addToSet: \"$s\"},"
      " ia: {$addToSet: {$ifNull: [\"$a\", null]}}, wa: "
      "{$addToSet: {a: \"$a\"}},"
      " ws: {$addToSet: {s: \"$s\"}}";
  const std::string sizes =
      "_id: 0, n: 1, a: {$size: \"$a\"}, u: {$size: \"$u\"}, s: {$size: "
      "\"$s\"},"
      " ia: {$size: \"$ia\"}, wa: {$size: \"$wa\"}, ws: {$size: \"$ws\"}";
  const std::vector<std::string> pipelines = {
      "[{$group: {_id: null, " + sets + "}}, {$project: {" + sizes + "}}]",
      "[{$match: {t: {$ne: \"T1\"}}}, {$group: {_id: \"\", " + sets + "}}, {$project: {" + sizes +
          "}}]",
      // A set read whole beside the counted ones keeps its order.
      "[{$group: {_id: 7, ts: {$addToSet: \"$t\"}, " + sets + "}}, {$project: {ts: 1, " + sizes +
          "}}]",
      // Nothing matches in some parts.
      "[{$match: {_id: {$gte: 190000}}}, {$group: {_id: null, " + sets + "}}, {$project: {" +
          sizes + "}}]",
  };
  for (const std::string& p : pipelines) {
    SCOPED_TRACE(p);
    auto one = RunPipeline(testing::LitList(p), source, {}, 1);
    ASSERT_FALSE(one.err) << one.err.Text();
    ASSERT_EQ(one.value.docs.size(), 1u);
    for (unsigned threads : {2u, 3u, 5u, 6u}) {
      SCOPED_TRACE(threads);
      auto many = RunPipeline(testing::LitList(p), source, {}, threads);
      ASSERT_FALSE(many.err) << many.err.Text();
      EXPECT_EQ(testing::Show(one.value.docs), testing::Show(many.value.docs));
    }
  }
  auto r = RunPipeline(testing::LitList(pipelines[0]), source, {}, 5);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(r.value.docs.size(), 1u);
  EXPECT_EQ(r.value.docs[0]->Get("u").Int32(), distinctU);
  EXPECT_EQ(r.value.docs[0]->Get("n").Int32(), kDocs);
}

// Groupings that make a new group for most documents of a part are split by
// key hash: each part sends its documents to the partition of their key and
// each partition is grouped on its own thread. Over random documents (fields
// missing or null, numbers of mixed kinds equal to each other, nested
// documents whose fields come in either order) the answer is the one-pass
// answer byte for byte, for 2, 3 and 7 parts, with every accumulator kind;
// a first stretch of few groups leaves part 0 grouping on its own while the
// later parts send theirs on (sets and computed arguments too), and
// groupings that are not split that way (a key per document, few groups)
// still give the one-pass answer by merging the parts.
TEST(EngineParts, GroupingsSplitByKeyHashGiveTheOnePassAnswer) {
  constexpr int kMany = 7 * 32768 + 500;  // enough for 7 parts
  std::mt19937_64 rnd(4242);
  auto number = [&rnd](std::int64_t k) { return MixedNumber(rnd, k); };
  std::vector<DocPtr> docs;
  for (int i = 0; i < kMany; ++i) {
    // Few keys in the first stretch, then about four documents per key.
    const std::int64_t k = i < 40000 ? std::int64_t(rnd() % 20) : std::int64_t(rnd() % 60000);
    M m{{"_id", Value(std::int64_t(i))}, {"k", number(k)}};
    switch (rnd() % 4) {
      case 0: break;  // missing
      case 1: m.Set("t", Value()); break;
      default: m.Set("t", Value("T" + std::to_string(k % 3))); break;
    }
    if (rnd() % 5 == 0) {
      const Value x = number(k % 7);
      m.Set("n", Value(rnd() % 2 ? M{{"x", x}, {"y", Value(1)}} : M{{"y", Value(1)}, {"x", x}}));
    }
    if (rnd() % 3) m.Set("v", number(std::int64_t(rnd() % 1000)));
    m.Set("w", Value(std::int64_t(i % 600)));
    if (rnd() % 7 == 0) m.Set("v", Value("text"));
    if (rnd() % 11 == 0) m.Set("v", Value());
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const std::string every =
      "c: {$sum: 1}, c2: {$sum: 2}, s: {$sum: \"$v\"}, a: {$avg: \"$v\"}, lo: {$min: \"$v\"},"
      " hi: {$max: \"$v\"}, f: {$first: \"$v\"}, l: {$last: \"$_id\"}, fi: {$first: \"$_id\"},"
      " lv: {$last: \"$v\"}, p: {$push: \"$_id\"}, pv: {$push: \"$v\"}";
  const std::string some =
      "c: {$sum: 1}, s: {$sum: \"$v\"}, lo: {$min: \"$v\"}, fi: {$first: \"$_id\"},"
      " lv: {$last: \"$v\"}, p: {$push: \"$_id\"}";
  struct Case {
    std::string pipeline;
    bool split;  // grouped by partitions when in parts
  };
  const std::vector<Case> cases = {
      {"[{$group: {_id: {k: \"$k\", t: \"$t\", n: \"$n\"}, " + every + "}}]", true},
      // The same fields in another order: other _ids, another order of groups.
      {"[{$group: {_id: {n: \"$n\", t: \"$t\", k: \"$k\"}, " + some + "}}]", true},
      {"[{$match: {t: {$ne: \"T1\"}}}, {$group: {_id: {k: \"$k\", n: \"$n\"}, " + some +
           "}}, {$sort: {\"_id.k\": -1, \"_id.n\": 1}}]",
       true},
      // Nothing left in the first parts.
      {"[{$match: {_id: {$gte: 150000}}}, {$group: {_id: {k: \"$k\"}, " + some + "}}]", true},
      // Keys met once each tell nothing of other parts: merged as before.
      {"[{$group: {_id: {i: \"$_id\", k: \"$k\"}, c: {$sum: 1}, lv: {$last: \"$v\"}}}]", false},
      // Sets (the parts' groups folded into the partitions from several
      // threads at once), and arguments that are expressions (grouped one
      // document at a time in the partitions).
      {"[{$group: {_id: {k: \"$k\", t: \"$t\"}, c: {$sum: 1}, ts: {$addToSet: \"$t\"}}}]", true},
      {"[{$group: {_id: {k: \"$k\", t: \"$t\"}, c: {$sum: 1},"
       " ts: {$addToSet: {$cond: [{$eq: [\"$t\", \"T1\"]}, \"$v\", null]}},"
       " vs: {$addToSet: \"$v\"}, d: {$sum: {$ifNull: [\"$v\", 0]}}}}]",
       true},
      {"[{$group: {_id: {k: \"$k\"}, d: {$sum: {$ifNull: [\"$v\", 0]}}, f: {$first: \"$_id\"}}}]",
       true},
      // Sets over a few hundred groups: merged part by part.
      {"[{$group: {_id: {w: \"$w\"}, c: {$sum: 1}, vs: {$addToSet: \"$v\"},"
       " ts: {$addToSet: {$cond: [{$eq: [\"$t\", \"T1\"]}, \"$k\", null]}}}}]",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipeline);
    auto one = RunPipeline(testing::LitList(c.pipeline), source, {}, 1);
    ASSERT_FALSE(one.err) << one.err.Text();
    std::vector<std::string> want;
    for (const DocPtr& d : one.value.docs) want.push_back(testing::Show(*d));
    ASSERT_GT(want.size(), c.split ? 1000u : 500u);
    for (unsigned threads : {2u, 3u, 7u}) {
      SCOPED_TRACE(threads);
      const std::uint64_t before = internal::GroupingsByPartition().load();
      auto many = RunPipeline(testing::LitList(c.pipeline), source, {}, threads);
      ASSERT_FALSE(many.err) << many.err.Text();
      EXPECT_EQ(internal::GroupingsByPartition().load() - before, c.split ? 1u : 0u);
      const std::vector<DocPtr>& got = many.value.docs;
      ASSERT_EQ(want.size(), got.size());
      // The first document that differs, if any (the whole answers are long).
      std::size_t i = 0;
      while (i < want.size() && want[i] == testing::Show(*got[i])) ++i;
      if (i < want.size()) {
        ADD_FAILURE() << "document " << i << " differs:\n" << want[i] << "\n" << testing::Show(*got[i]);
      }
    }
  }
}

}  // namespace
}  // namespace docstore::engine

namespace docstore::engine {
namespace {

// Groupings whose records keep their compound _ids compact (no results, or
// results of any size) against those whose records are the output blocks
// (counts only, written whole), and against a fold by hand: the same _ids
// byte for byte, in the same order, with the same first, last and pushed
// documents. Keys: texts of every length (empty, with NULs, around the
// bounds of their length's bytes), numbers of three kinds that compare
// equal, nested documents and arrays, null, and missing fields.
TEST(EngineParts, CompactGroupRecordsGiveTheAnswersOfWholeOnes) {
  constexpr int kDocs = 4 * 32768 + 700;  // enough for 4 parts
  std::mt19937_64 rnd(977);
  // Each key value with its class: values of one class are equal.
  struct Pick {
    Value v;
    int cls;
  };
  auto pick = [&rnd](bool rareLong) -> Pick {
    const auto number = [&rnd](std::int64_t k) { return MixedNumber(rnd, k); };
    switch (rnd() % 13) {
      case 0: return {Value(std::string()), 0};
      case 1: return {Value("a"), 1};
      case 2: return {Value(std::string("a\0b", 3)), 2};
      case 3: return {Value(std::string(127, 'x')), 3};
      case 4: return {Value(std::string(128, 'x')), 4};
      case 5: return {Value(std::string(300, 'y')), 5};
      case 6:
        return rareLong && rnd() % 200 == 0 ? Pick{Value(std::string(20000, 'z')), 6}
                                            : Pick{Value(std::string(16383, 'z')), 7};
      case 7: return {number(1), 8};
      case 8:  // beyond an int32: two kinds only
        if (rnd() % 2) return {number(std::int64_t(1) << 20), 9};
        return {rnd() % 2 ? Value(std::int64_t(1) << 40) : Value(double(std::int64_t(1) << 40)), 14};
      case 9: return {Value(), 10};  // null
      case 10: return {Value(M{{"x", number(1)}, {"y", Value("t")}}), 11};
      case 11: return {Value(List{number(2), Value(std::string("\0", 1))}), 12};
      default: return {Value("1"), 13};
    }
  };
  struct Row {
    std::vector<int> cls;  // per key field; -1: missing
  };
  std::vector<DocPtr> docs;
  std::vector<Row> rows;
  for (int i = 0; i < kDocs; ++i) {
    M m{{"_id", Value(std::int64_t(i))}};
    Row row;
    for (const char* f : {"a", "b", "c"}) {
      if (rnd() % 6 == 0) {
        row.cls.push_back(-1);
        continue;
      }
      Pick p = pick(f[0] == 'c');
      row.cls.push_back(p.cls);
      m.Set(f, p.v);
    }
    // Mostly a key of its own (then grouped split by key hash), some met
    // again, of the three kinds of number.
    const std::int64_t u = i % 8 == 0 ? i / 2 : i;
    m.Set("u", MixedNumber(rnd, u));
    row.cls.push_back(int(u));
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
    rows.push_back(row);
  }
  const DocSource source(docs);
  const auto bytes = [](ValueView v) {
    return std::to_string(int(v.type)) + ":" +
           std::string(reinterpret_cast<const char*>(v.p), v.PayloadSize());
  };
  const auto ids = [](const Doc& d) {
    std::vector<std::int64_t> out;
    BsonIter it(d.Get("p"));
    while (it.Next()) out.push_back(it.value().Int64());
    return out;
  };
  struct Case {
    std::string id;  // the _id's fields
    std::vector<std::size_t> fields;  // which of a, b, c, u
    bool split;  // grouped by partitions when in parts
  };
  const std::vector<Case> cases = {
      {"{a: \"$a\", b: \"$b\", c: \"$c\"}", {0, 1, 2}, false},
      {"{c: \"$c\", a: \"$a\"}", {2, 0}, false},
      {"{u: \"$u\", a: \"$a\", b: \"$b\"}", {3, 0, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The fold by hand: groups in order of their first document.
    std::map<std::vector<int>, std::size_t> at;
    struct Want {
      std::int64_t n = 0;
      std::vector<std::int64_t> ids;
    };
    std::vector<Want> want;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<int> key;
      for (std::size_t f : c.fields) key.push_back(rows[i].cls[f]);
      const auto [it, fresh] = at.emplace(key, want.size());
      if (fresh) want.emplace_back();
      ++want[it->second].n;
      want[it->second].ids.push_back(std::int64_t(i));
    }
    ASSERT_GT(want.size(), 50u);
    for (unsigned threads : {1u, 2u, 4u}) {
      SCOPED_TRACE(threads);
      const std::uint64_t before = internal::GroupingsByPartition().load();
      auto whole = RunPipeline(testing::LitList("[{$group: {_id: " + c.id + ", n: {$sum: 1}}}]"),
                               source, {}, threads);
      ASSERT_FALSE(whole.err) << whole.err.Text();
      auto bare = RunPipeline(testing::LitList("[{$group: {_id: " + c.id + "}}]"), source, {},
                              threads, nullptr, true);
      ASSERT_FALSE(bare.err) << bare.err.Text();
      auto kept = RunPipeline(
          testing::LitList("[{$group: {_id: " + c.id +
                           ", f: {$first: \"$_id\"}, l: {$last: \"$_id\"}, p: {$push: \"$_id\"}}}]"),
          source, {}, threads);
      ASSERT_FALSE(kept.err) << kept.err.Text();
      EXPECT_EQ(internal::GroupingsByPartition().load() - before,
                c.split && threads > 1 ? 3u : 0u);
      std::vector<DocPtr> read;
      if (bare.value.producer) {
        DocPtr d;
        while (bare.value.producer->Next(d)) read.push_back(d);
      } else {
        read = bare.value.docs;
      }
      const std::vector<DocPtr>& w = whole.value.docs;
      const std::vector<DocPtr>& k = kept.value.docs;
      ASSERT_EQ(w.size(), want.size());
      ASSERT_EQ(read.size(), want.size());
      ASSERT_EQ(k.size(), want.size());
      std::size_t bad = 0;
      for (std::size_t g = 0; g < want.size() && bad < 5; ++g) {
        const std::string id = bytes(w[g]->Get("_id"));
        const bool same = w[g]->Get("n").Int32() == want[g].n && bytes(read[g]->Get("_id")) == id &&
                          read[g]->size() == 1 && bytes(k[g]->Get("_id")) == id &&
                          k[g]->Get("f").Int64() == want[g].ids.front() &&
                          k[g]->Get("l").Int64() == want[g].ids.back() && ids(*k[g]) == want[g].ids;
        if (!same) {
          ++bad;
          ADD_FAILURE() << "group " << g << ":\n" << testing::Show(*w[g]) << "\n"
                        << testing::Show(*read[g]) << "\n" << testing::Show(*k[g]);
        }
      }
    }
  }
}

// A grouping split by key hash whose arguments are expressions meets its
// documents out of input order in the partitions: when several documents
// fail (each with a failure of its own), the answer is the failure of the
// first of them in input order, as one pass gives.
TEST(EngineParts, AFailureOfAGroupingSplitByKeyHashIsTheOnePassFailure) {
  constexpr int kMany = 7 * 32768 + 500;
  std::mt19937_64 rnd(777);
  // The failing documents, by place: each with a kind $concat refuses.
  const std::vector<std::pair<int, Value>> bad = {
      {150000, Value(std::int32_t(5))}, {90000, Value(2.5)}, {180000, Value(true)},
      {60000, Value(M{{"x", Value(1)}})}, {120000, Value(std::int64_t(7))}};
  std::vector<DocPtr> docs;
  for (int i = 0; i < kMany; ++i) {
    M m{{"_id", Value(std::int64_t(i))}, {"k", Value(std::int64_t(rnd() % 60000))}};
    for (const auto& [at, v] : bad) {
      if (at == i) m.Set("b", v);
    }
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const std::string pipeline =
      "[{$group: {_id: {k: \"$k\"}, c: {$sum: 1},"
      " s: {$addToSet: {$concat: [{$ifNull: [\"$b\", \"\"]}, \"x\"]}}}}]";
  auto one = RunPipeline(testing::LitList(pipeline), source, {}, 1);
  ASSERT_TRUE(one.err);
  EXPECT_NE(one.err.Text().find("object"), std::string::npos) << one.err.Text();
  for (unsigned threads : {2u, 3u, 7u}) {
    SCOPED_TRACE(threads);
    auto many = RunPipeline(testing::LitList(pipeline), source, {}, threads);
    ASSERT_TRUE(many.err);
    EXPECT_EQ(many.err.Text(), one.err.Text());
  }
  // Without the failing documents the grouping is split (the failure above
  // came from partitions, not from parts merged).
  std::vector<DocPtr> good;
  for (const DocPtr& d : docs) {
    if (d->Get("b").missing()) good.push_back(d);
  }
  const std::uint64_t before = internal::GroupingsByPartition().load();
  auto split = RunPipeline(testing::LitList(pipeline), DocSource(good), {}, 7);
  ASSERT_FALSE(split.err) << split.err.Text();
  EXPECT_EQ(internal::GroupingsByPartition().load() - before, 1u);
}

}  // namespace
}  // namespace docstore::engine

namespace docstore::engine {
namespace {

// A grouping over stored documents keys its compound _id by the pool
// numbers of its texts (a text held in place looked up in the pool, numbers
// and nulls by words of their own, other values by themselves); over made
// documents (a $project first) by the values alone. Over keys of mixed
// kinds (texts pooled in some documents and held in place in others, texts
// too long for the pool, numbers of three kinds equal to each other, small
// and beyond 30 bits, fractions, null, nested documents, missing fields),
// both give the groups of a fold by hand, in its order, on 1 to 5 threads,
// and the same documents byte for byte.
TEST(EngineParts, GroupsKeyedByPoolNumbersAreThoseKeyedByValues) {
  constexpr int kDocs = 5 * 32768 + 300;  // enough for 5 parts
  std::mt19937_64 rnd(8181);
  struct Pick {
    Value v;
    std::string cls;  // values of one class are equal
  };
  // Texts of this test only: the pool has not met them before, so each is
  // held in place in the first document that has it and pooled after.
  auto text = [](const std::string& s) { return Pick{Value("pool-key " + s), "t" + s}; };
  auto pick = [&](int i) -> Pick {
    const std::int64_t k = std::int64_t(rnd() % 40);
    switch (rnd() % 12) {
      case 0: return text("once " + std::to_string(i));  // met once: held in place
      case 1: return {Value("pool-key long " + std::string(80, char('a' + k % 3))), "l" + std::to_string(k % 3)};
      case 2: return {MixedNumber(rnd, k), "n" + std::to_string(k)};
      case 3: {  // beyond 30 bits
        const std::int64_t big = (std::int64_t(1) << 31) + k;
        return {rnd() % 2 ? Value(big) : Value(double(big)), "n" + std::to_string(big)};
      }
      case 4: return {Value(0.5 + double(k % 2)), "f" + std::to_string(k % 2)};
      case 5: return {Value(), "null"};
      case 6: return {Value(M{{"x", MixedNumber(rnd, k % 2)}}), "d" + std::to_string(k % 2)};
      case 7: return {Value(""), "empty"};
      default: return text(std::to_string(k));
    }
  };
  std::vector<DocPtr> docs;
  std::vector<std::vector<std::string>> rows;  // per document, per key field its class
  for (int i = 0; i < kDocs; ++i) {
    M m{{"_id", Value(std::int64_t(i))}};
    std::vector<std::string> row;
    for (const char* f : {"a", "b", "c"}) {
      if (rnd() % 7 == 0) {
        row.push_back("missing");
        continue;
      }
      // The first stretch of few groups, then mostly groups of a few.
      Pick p = i < 40000 && f[0] != 'a' ? text(std::to_string(rnd() % 3)) : pick(i);
      row.push_back(p.cls);
      m.Set(f, p.v);
    }
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
    rows.push_back(row);
  }
  // Equal texts lie both in the pool and in place.
  std::size_t inPlace = 0, pooled = 0;
  for (const DocPtr& d : docs) {
    const int slot = d->shape().Slot("b");
    if (slot < 0 || d->at(std::size_t(slot)).type != BType::String) continue;
    std::uint32_t ix;
    (d->PoolNumber(std::size_t(slot), ix) ? pooled : inPlace) += 1;
  }
  ASSERT_GT(inPlace, 1000u);
  ASSERT_GT(pooled, 10000u);
  const DocSource source(docs);
  const std::string accs = ", n: {$sum: 1}, f: {$first: \"$_id\"}, l: {$last: \"$_id\"}";
  struct Case {
    std::string id;
    std::vector<std::size_t> fields;  // which of a, b, c
  };
  const std::vector<Case> cases = {
      {"{a: \"$a\", b: \"$b\", c: \"$c\"}", {0, 1, 2}},
      {"{c: \"$c\", b: \"$b\"}", {2, 1}},
      {"{b: \"$b\"}", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    std::map<std::vector<std::string>, std::size_t> at;
    struct Want {
      std::int64_t n = 0, first = 0, last = 0;
    };
    std::vector<Want> want;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::vector<std::string> key;
      for (std::size_t f : c.fields) key.push_back(rows[i][f]);
      const auto [it, fresh] = at.emplace(key, want.size());
      if (fresh) want.push_back({0, std::int64_t(i), 0});
      ++want[it->second].n;
      want[it->second].last = std::int64_t(i);
    }
    ASSERT_GT(want.size(), 100u);
    const std::string byNumbers = "[{$group: {_id: " + c.id + accs + "}}]";
    const std::string byValues = "[{$project: {a: 1, b: 1, c: 1}}, {$group: {_id: " + c.id + accs + "}}]";
    for (unsigned threads : {1u, 2u, 3u, 5u}) {
      SCOPED_TRACE(threads);
      const std::uint64_t before = internal::GroupingsByPoolNumber().load();
      auto numbered = RunPipeline(testing::LitList(byNumbers), source, {}, threads);
      ASSERT_FALSE(numbered.err) << numbered.err.Text();
      const std::uint64_t mid = internal::GroupingsByPoolNumber().load();
      EXPECT_GT(mid, before);
      auto plain = RunPipeline(testing::LitList(byValues), source, {}, threads);
      ASSERT_FALSE(plain.err) << plain.err.Text();
      EXPECT_EQ(internal::GroupingsByPoolNumber().load(), mid);
      const std::vector<DocPtr>& a = numbered.value.docs;
      const std::vector<DocPtr>& b = plain.value.docs;
      ASSERT_EQ(a.size(), want.size());
      ASSERT_EQ(b.size(), want.size());
      std::size_t bad = 0;
      for (std::size_t g = 0; g < want.size() && bad < 5; ++g) {
        const bool same = a[g]->Get("n").Int32() == want[g].n && a[g]->Get("f").Int64() == want[g].first &&
                          a[g]->Get("l").Int64() == want[g].last && testing::Show(*a[g]) == testing::Show(*b[g]);
        if (!same) {
          ++bad;
          ADD_FAILURE() << "group " << g << " of " << want[g].n << " from " << want[g].first << ":\n"
                        << testing::Show(*a[g]) << "\n" << testing::Show(*b[g]);
        }
      }
    }
  }
}

// The narrow groupings ($match, then a $group on a few fields, with and
// without a $sort) on as many threads as a machine of 15 idle cores lends
// (see ThreadsNow) give the one-pass answer byte for byte, and so do the
// same groupings keyed by values (a $project first): keys of mixed kinds
// (texts, numbers of three kinds equal to each other, null, missing
// fields, nested documents), sums over numbers of two kinds, texts and
// missing values.
TEST(EngineParts, NarrowGroupingsOnEveryCoreGiveTheOnePassAnswer) {
  constexpr int kDocs = 15 * 32768 + 500;  // enough for 15 parts
  std::mt19937_64 rnd(4242);
  auto mixed = [&](std::int64_t k) -> Value {
    switch (rnd() % 8) {
      case 0: return MixedNumber(rnd, k % 5);
      case 1: return Value();
      case 2: return Value(M{{"x", MixedNumber(rnd, k % 2)}});
      default: return Value("K" + std::to_string(k));
    }
  };
  std::vector<DocPtr> docs;
  for (int i = 0; i < kDocs; ++i) {
    M m{{"_id", Value(std::int64_t(i))}};
    // (Few kinds per field beside b's: the process keeps a bounded number
    // of documents' layouts, which other tests need too.)
    m.Set("on", Value(rnd() % 3 ? "Y" : "N"));
    if (rnd() % 11) m.Set("a", rnd() % 13 ? Value("A" + std::to_string(rnd() % 6)) : Value());
    if (rnd() % 7) m.Set("b", mixed(std::int64_t(rnd() % 30)));
    if (rnd() % 5) m.Set("c", rnd() % 9 ? Value("C" + std::to_string(rnd() % 200)) : Value(std::int32_t(rnd() % 3)));
    m.Set("t", Value("T" + std::to_string(rnd() % 4)));
    switch (rnd() % 6) {
      case 0: break;  // no fte
      case 1: m.Set("fte", Value("n/a")); break;
      case 2: m.Set("fte", Value(std::int32_t(rnd() % 10))); break;
      default: m.Set("fte", Value(double(rnd() % 1000) / 8.0)); break;
    }
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const std::string two = "{a: \"$a\", b: \"$b\"}", four = "{a: \"$a\", b: \"$b\", c: \"$c\", t: \"$t\"}";
  const std::string accs = ", fte: {$sum: \"$fte\"}, n: {$sum: 1}, f: {$first: \"$_id\"}";
  const std::string sort2 = "{$sort: {\"_id.a\": 1, \"_id.b\": 1}}";
  const std::string sort4 = "{$sort: {\"_id.a\": 1, \"_id.b\": 1, \"_id.c\": 1, \"_id.t\": 1}}";
  const std::string match1 = "{$match: {on: \"Y\", a: {$in: [\"A1\", \"A2\", null]}, t: {$in: [\"T0\", \"T2\"]}}}";
  const std::string match2 = "{$match: {a: {$in: [\"A0\", \"A3\", \"A4\"]}, t: {$nin: [\"T3\"]}}}";
  const std::string project = "{$project: {a: 1, b: 1, c: 1, t: 1, fte: 1}}";
  const std::vector<std::string> pipelines = {
      "[" + match1 + ", {$group: {_id: " + two + accs + "}}, " + sort2 + "]",
      "[" + match2 + ", {$group: {_id: " + four + accs + "}}, " + sort4 + "]",
      "[" + match2 + ", {$group: {_id: " + four + accs + "}}]",  // order of first documents
      "[" + match1 + ", " + project + ", {$group: {_id: " + two + accs + "}}, " + sort2 + "]",
      "[" + match2 + ", " + project + ", {$group: {_id: " + four + accs + "}}]",
  };
  for (const std::string& p : pipelines) {
    SCOPED_TRACE(p);
    auto one = RunPipeline(testing::LitList(p), source, {}, 1);
    ASSERT_FALSE(one.err) << one.err.Text();
    ASSERT_GT(one.value.docs.size(), 50u);
    for (unsigned threads : {9u, 12u, 15u}) {
      SCOPED_TRACE(threads);
      internal::PartsOfLastGrouping().store(0);
      auto many = RunPipeline(testing::LitList(p), source, {}, threads);
      ASSERT_FALSE(many.err) << many.err.Text();
      // The groupings with a $project first are not grouped in parts.
      EXPECT_EQ(internal::PartsOfLastGrouping().load(), p.find("$project") == std::string::npos ? threads : 0u);
      EXPECT_EQ(testing::Show(one.value.docs), testing::Show(many.value.docs));
    }
  }
  // Keyed by values, the same groups as keyed by pool numbers.
  auto numbered = RunPipeline(testing::LitList(pipelines[1]), source, {}, 15);
  auto plain = RunPipeline(testing::LitList("[" + match2 + ", " + project + ", {$group: {_id: " + four + accs +
                                            "}}, " + sort4 + "]"),
                           source, {}, 15);
  ASSERT_FALSE(numbered.err || plain.err);
  EXPECT_EQ(testing::Show(numbered.value.docs), testing::Show(plain.value.docs));
  auto firstOrder = RunPipeline(testing::LitList(pipelines[2]), source, {}, 15);
  ASSERT_FALSE(firstOrder.err);
  EXPECT_EQ(testing::Show(firstOrder.value.docs), testing::Show(RunPipeline(testing::LitList(pipelines[4]),
                                                                            source, {}, 1).value.docs));
}

// The threads an aggregation takes: the floor, and beyond it the cores the
// runnable tasks other than the caller leave free, never more than the
// process's cores; the floor when the machine's count is not known.
TEST(EngineParts, AnAggregationTakesTheFreeCoresAboveItsFloor) {
  struct Case {
    unsigned least, cores, runnable, want;
  };
  const std::vector<Case> cases = {
      {9, 15, 1, 15},   // idle: every core
      {9, 15, 3, 13},   // two other tasks
      {9, 15, 7, 9},    // six busy: the floor
      {9, 15, 40, 9},   // overloaded: the floor
      {9, 15, 0, 9},    // not known
      {1, 4, 1, 4},     // a small machine
      {1, 4, 9, 1},
      {0, 8, 50, 1},    // never none
      {9, 4, 1, 9},     // a floor above the cores is the caller's to set
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.least) + " " + std::to_string(c.cores) + " " + std::to_string(c.runnable));
    EXPECT_EQ(ThreadsFor(c.least, c.cores, c.runnable), c.want);
  }
  EXPECT_GE(ThreadsNow(2), 2u);
}

// The threads of groupings under way at once: one alone takes what it asks
// for; one beside others the cores they leave free, or else an even share
// of the cores among all, one thread at least.
TEST(EngineParts, AggregationsAtOnceShareTheCores) {
  struct Case {
    unsigned asked, cores, others, held, want;
  };
  const std::vector<Case> cases = {
      {15, 15, 0, 0, 15},   // alone: all it asks
      {20, 15, 0, 0, 20},   // alone, asking beyond the cores: the caller's to set
      {15, 15, 1, 15, 7},   // beside one that took every core: half
      {15, 15, 2, 22, 5},   // beside two: a third
      {15, 15, 1, 4, 11},   // the free cores, more than an even share
      {3, 15, 1, 15, 3},    // never more than asked
      {15, 15, 20, 40, 1},  // many under way: one thread
      {0, 15, 1, 1, 1},     // never none
      {15, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " " + std::to_string(c.cores) + " " + std::to_string(c.others) +
                 " " + std::to_string(c.held));
    EXPECT_EQ(ShareFor(c.asked, c.cores, c.others, c.held), c.want);
  }
  // Shares given back are no longer counted: one taken after the others
  // ended takes what a lone one takes.
  {
    ThreadShare a(64), b(64);
    EXPECT_EQ(a.threads(), 64u);
    EXPECT_LT(b.threads(), 64u);
  }
  EXPECT_EQ(ThreadShare(64).threads(), 64u);
  // A short batch takes its threads by the same rule and holds none.
  {
    ThreadShare a(64);
    const unsigned beside = ThreadsBesideShares(64);
    EXPECT_LT(beside, 64u);
    ThreadShare b(64);
    EXPECT_EQ(b.threads(), beside);
  }
  EXPECT_EQ(ThreadsBesideShares(64), 64u);
  // The batches a grouping's groups go through do not count its own share.
  {
    ThreadShare own(64);
    EXPECT_EQ(ThreadsBesideShares(64, &own), 64u);
    ThreadShare other(64);
    EXPECT_LT(ThreadsBesideShares(64, &own), 64u);
  }
}

// Groupings under way at once each group in parts on their share of the
// cores (not the later one on one thread) and each gives its one-pass
// answer byte for byte: a grouping that starts while two others hold every
// core, then a narrow grouping and a wide one (a group per document, split
// by key hash) run over and over side by side.
TEST(EngineParts, GroupingsAtOnceShareTheCoresAndGiveTheOnePassAnswer) {
  const std::vector<DocPtr> docs = MakeDocs();
  const DocSource source(docs);
  const std::vector<std::string> pipelines = {
      "[{$match: {t: {$nin: [\"T3\"]}}}, {$group: {_id: {c: \"$c\", t: \"$t\"}, n: {$sum: 1},"
      " s: {$sum: \"$v\"}, x: {$sum: \"$x\"}, f: {$first: \"$_id\"}}}, {$sort: {\"_id.c\": 1, \"_id.t\": 1}}]",
      "[{$group: {_id: {c: \"$c\", i: \"$_id\"}, n: {$sum: 1}, v: {$first: \"$v\"}}}]",
  };
  std::vector<std::string> one;
  for (const std::string& p : pipelines) {
    auto r = RunPipeline(testing::LitList(p), source, {}, 1);
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_GT(r.value.docs.size(), 500u);
    one.push_back(testing::Show(r.value.docs));
  }
  {
    ThreadShare first(64), second(64);
    unsigned expected = ThreadShare(6).threads();  // what a third one takes now
    if (expected < 2) expected = 0;                // one thread: one pass
    internal::PartsOfLastGrouping().store(0);
    auto r = RunPipeline(testing::LitList(pipelines[0]), source, {}, 6);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(internal::PartsOfLastGrouping().load(), expected);
    EXPECT_EQ(testing::Show(r.value.docs), one[0]);
  }
  std::vector<int> wrong(pipelines.size(), 0), failed(pipelines.size(), 0);
  std::vector<std::thread> runners;
  for (std::size_t k = 0; k < pipelines.size(); ++k) {
    runners.emplace_back([&, k] {
      for (int round = 0; round < 4; ++round) {
        auto r = RunPipeline(testing::LitList(pipelines[k]), source, {}, 6);
        if (r.err) {
          ++failed[k];
        } else if (testing::Show(r.value.docs) != one[k]) {
          ++wrong[k];
        }
      }
    });
  }
  for (auto& t : runners) t.join();
  EXPECT_EQ(failed, std::vector<int>(pipelines.size(), 0));
  EXPECT_EQ(wrong, std::vector<int>(pipelines.size(), 0));
}

}  // namespace
}  // namespace docstore::engine
