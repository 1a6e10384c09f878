// A pipeline that ends with its $group, run lazily, makes its documents as
// they are read: the same documents in the same order as when all are made
// at once, whether grouped in one pass or in parts; pipelines that go on
// after the grouping (a sort, a projection, a $out) are answered whole as
// before; what the grouping holds is let go as the reading passes it, and
// all of it when the reading stops half way.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/group_table.h"
#include "docstore/embedded/engine/testing.h"
#include "toolkit/memceiling.h"

namespace docstore::engine {
namespace {

// Enough documents for 3 parts of the smallest size grouped in parts.
constexpr int kDocs = 3 * 32768 + 500;

// Documents with a distinct pair (i, "n<i>") and a few repeating fields.
const std::vector<DocPtr>& ManyDocs() {
  static const std::vector<DocPtr>* docs = [] {
    auto* out = new std::vector<DocPtr>();
    std::mt19937_64 rnd(44);
    for (int i = 0; i < kDocs; ++i) {
      M m{{"_id", Value(std::int64_t(i))},
          {"c", Value("C" + std::to_string(rnd() % 500))},
          {"t", Value("T" + std::to_string(rnd() % 4))},
          {"n", Value("name number " + std::to_string(i))}};
      if (rnd() % 3) m.Set("v", Value(std::int64_t(rnd() % 100)));
      m.Set("w", i == 70000 ? Value(std::int32_t(5)) : Value("w"));
      auto d = DocFromM(m);
      EXPECT_FALSE(d.err);
      out->push_back(d.value);
    }
    return out;
  }();
  return *docs;
}

// Every document of a lazy result, read through its producer.
std::vector<DocPtr> ReadAll(PipelineResult& r) {
  std::vector<DocPtr> out;
  if (!r.producer) return r.docs;
  EXPECT_TRUE(r.docs.empty());
  DocPtr d;
  while (r.producer->Next(d)) out.push_back(d);
  EXPECT_EQ(out.size(), r.producer->size());
  EXPECT_FALSE(r.producer->Next(d)) << "an ended producer stays ended";
  return out;
}

TEST(EngineLazy, AGroupingThatEndsThePipelineGivesTheWholeAnswerAsItIsRead) {
  const DocSource source(ManyDocs());
  const struct {
    const char* stages;
    bool lazy;  // made as read (else answered whole)
  } cases[] = {
      // Nearly a group per document, records as output blocks.
      {"[{$group: {_id: {c: \"$c\", n: \"$n\"}}}]", true},
      {"[{$match: {t: {$ne: \"T1\"}}}, {$group: {_id: {c: \"$c\", t: \"$t\"}, k: {$sum: 1},"
       " s: {$sum: \"$v\"}, f: {$first: \"$_id\"}, l: {$last: \"$n\"}, lo: {$min: \"$v\"}}}]",
       true},
      // Results of unbounded size (sets of long values kept as their places
      // in the input); a scalar _id; one group; none.
      {"[{$group: {_id: \"$c\", ids: {$push: \"$_id\"}, ts: {$addToSet: \"$t\"},"
       " ns: {$addToSet: \"$n\"}}}]", true},
      {"[{$group: {_id: null, k: {$sum: 1}, s: {$avg: \"$v\"}}}]", true},
      {"[{$match: {c: \"none\"}}, {$group: {_id: \"$c\"}}]", true},
      // A grouping after another stage.
      {"[{$project: {c: 1, v: 1}}, {$group: {_id: \"$c\", s: {$sum: \"$v\"}}}]", true},
      // Stages after the grouping: answered whole.
      {"[{$group: {_id: {c: \"$c\", t: \"$t\"}, k: {$sum: 1}}}, {$sort: {k: -1, _id: 1}}]", false},
      {"[{$group: {_id: \"$c\", k: {$sum: 1}}}, {$project: {k: 1}}]", false},
      {"[{$group: {_id: \"$t\"}}, {$group: {_id: null, k: {$sum: 1}}}]", true},
      {"[{$group: {_id: \"$t\", k: {$sum: 1}}}, {$match: {k: {$gt: 0}}}, {$limit: 2}]", false},
      {"[{$match: {_id: {$lt: 10}}}]", false},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(c.stages) + " threads " + std::to_string(threads));
      auto whole = RunPipeline(testing::LitList(c.stages), source, {}, threads);
      ASSERT_FALSE(whole.err) << whole.err.Text();
      EXPECT_FALSE(whole.value.producer);
      auto lazy = RunPipeline(testing::LitList(c.stages), source, {}, threads, nullptr, true);
      ASSERT_FALSE(lazy.err) << lazy.err.Text();
      EXPECT_EQ(bool(lazy.value.producer), c.lazy);
      if (lazy.value.producer) {
        // Only sets of the documents' own values are read from them.
        EXPECT_EQ(lazy.value.producer->ReadsInput(),
                  std::string(c.stages).find("$addToSet: \"$n\"") != std::string::npos);
      }
      const std::vector<DocPtr> read = ReadAll(lazy.value);
      ASSERT_EQ(read.size(), whole.value.docs.size());
      EXPECT_EQ(testing::BytesOf(read), testing::BytesOf(whole.value.docs));
      EXPECT_EQ(testing::Show(read), testing::Show(whole.value.docs));
    }
  }
}

TEST(EngineLazy, FailuresAreTheWholeAnswersFailures) {
  const DocSource source(ManyDocs());
  const char* pipelines[] = {
      // In the grouping (an int among the texts, past the first part).
      "[{$group: {_id: {$concat: [\"$t\", \"$w\"]}}}]",
      // In a stage after it.
      "[{$group: {_id: \"$t\", k: {$sum: 1}}}, {$project: {x: {$concat: [\"$_id\", \"$k\"]}}}]",
  };
  for (const char* p : pipelines) {
    for (unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::string(p) + " threads " + std::to_string(threads));
      auto whole = RunPipeline(testing::LitList(p), source, {}, threads);
      auto lazy = RunPipeline(testing::LitList(p), source, {}, threads, nullptr, true);
      ASSERT_TRUE(whole.err);
      ASSERT_TRUE(lazy.err) << "a failure is the answer, before any document is read";
      EXPECT_EQ(lazy.err.Text(), whole.err.Text());
      EXPECT_FALSE(lazy.value.producer);
    }
  }
}

TEST(EngineLazy, OutAfterAGroupingWritesTheWholeAnswer) {
  const DocSource source(ManyDocs());
  const char* p = "[{$group: {_id: \"$c\", k: {$sum: 1}}}, {$out: \"t\"}]";
  auto whole = RunPipeline(testing::LitList(p), source, "db", 3);
  auto lazy = RunPipeline(testing::LitList(p), source, "db", 3, nullptr, true);
  ASSERT_FALSE(whole.err);
  ASSERT_FALSE(lazy.err);
  EXPECT_TRUE(lazy.value.hasOut);
  EXPECT_FALSE(lazy.value.producer);
  EXPECT_EQ(lazy.value.docs.size(), 500u);
  EXPECT_EQ(testing::Show(lazy.value.docs), testing::Show(whole.value.docs));
}

// What the groupings hold now: their records' blocks handed to documents,
// and the memory charged for sorts and groupings.
struct Held {
  std::int64_t blocks = 0, working = 0;
  static Held Now() {
    return Held{internal::SharedTableBytes().load(),
                toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Working)]};
  }
};

TEST(EngineLazy, WhatTheGroupingHoldsGoesAsTheReadingPassesItAndAllOfItWhenLetGo) {
  const DocSource source(ManyDocs());
  // A group per document: records of several blocks (kept compact, so
  // with more fields than a group needs).
  const char* p =
      "[{$group: {_id: {c: \"$c\", n: \"$n\", t: \"$t\", v: \"$v\", w: \"$w\", i: \"$_id\"}}}]";
  const Held before = Held::Now();
  for (unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    auto whole = RunPipeline(testing::LitList(p), source, {}, threads);
    ASSERT_FALSE(whole.err);
    const std::string want = testing::Show(whole.value.docs);
    whole.value = PipelineResult{};

    // Read through, each document let go once read: the blocks go as the
    // reading passes them.
    {
      auto r = RunPipeline(testing::LitList(p), source, {}, threads, nullptr, true);
      ASSERT_FALSE(r.err);
      ASSERT_TRUE(r.value.producer);
      const Held start = Held::Now();
      EXPECT_GT(start.blocks, before.blocks + 2 * std::int64_t(internal::ByteBlocks::kBlock));
      EXPECT_GT(start.working, before.working);
      const std::size_t n = r.value.producer->size();
      DocPtr d;
      for (std::size_t k = 0; k < n / 2; ++k) ASSERT_TRUE(r.value.producer->Next(d));
      d.reset();
      EXPECT_LT(Held::Now().blocks, start.blocks) << "blocks read through are let go";
      std::vector<DocPtr> kept;  // every 1000th document of the rest, kept past the end
      std::size_t rest = 0;
      while (r.value.producer->Next(d)) {
        if (rest++ % 1000 == 0) kept.push_back(d);
      }
      EXPECT_EQ(n / 2 + rest, n);
      d.reset();
      EXPECT_EQ(Held::Now().working, before.working) << "read to its end: the grouping is let go";
      // The documents kept live on by themselves, with their own blocks.
      EXPECT_GT(Held::Now().blocks, before.blocks);
      std::string shown;
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const std::string one = testing::Show(*kept[i]);
        EXPECT_NE(want.find(one), std::string::npos) << one;
        shown += one;
      }
      EXPECT_FALSE(shown.empty());
      kept.clear();
      EXPECT_EQ(Held::Now().blocks, before.blocks);
    }

    // Let go half way: everything goes.
    {
      auto r = RunPipeline(testing::LitList(p), source, {}, threads, nullptr, true);
      ASSERT_FALSE(r.err);
      ASSERT_TRUE(r.value.producer);
      DocPtr d;
      for (int k = 0; k < 5000; ++k) ASSERT_TRUE(r.value.producer->Next(d));
      d.reset();
      r.value.producer.reset();
      r.value.memory.reset();
      const Held after = Held::Now();
      EXPECT_EQ(after.blocks, before.blocks);
      EXPECT_EQ(after.working, before.working);
    }
    // Never read: the same.
    {
      auto r = RunPipeline(testing::LitList(p), source, {}, threads, nullptr, true);
      ASSERT_FALSE(r.err);
      r.value = PipelineResult{};
      EXPECT_EQ(Held::Now().blocks, before.blocks);
      EXPECT_EQ(Held::Now().working, before.working);
    }
  }
}

// Documents whose grouping on {k, s, t} is split by key hash: few keys in
// the first stretch, then about two documents per key, enough for 3 parts,
// with records of several blocks per partition.
const std::vector<DocPtr>& KeyHashDocs() {
  static const std::vector<DocPtr>* docs = [] {
    constexpr int kMany = 3 * 32768 + 500;
    auto* out = new std::vector<DocPtr>();
    std::mt19937_64 rnd(4444);
    const std::string pad(200, 'p');
    for (int i = 0; i < kMany; ++i) {
      const std::int64_t k = i < 5000 ? std::int64_t(rnd() % 20) : std::int64_t(rnd() % 45000);
      M m{{"_id", Value(std::int64_t(i))},
          {"k", Value(k)},
          {"s", Value(pad + std::to_string(k % 1000))},
          {"v", Value(std::int64_t(rnd() % 100))}};
      if (rnd() % 4 == 0) m.Set("t", Value("T" + std::to_string(k % 3)));
      auto d = DocFromM(m);
      EXPECT_FALSE(d.err);
      out->push_back(d.value);
    }
    return out;
  }();
  return *docs;
}

// A grouping split by key hash is read in the order of the groups' first
// documents, which takes turns among the partitions' records: the same
// documents as the whole answer, each partition's blocks let go as the
// reading passes them, and everything once read through.
TEST(EngineLazy, AGroupingSplitByKeyHashGoesAsItIsRead) {
  const DocSource source(KeyHashDocs());
  const char* p =
      "[{$group: {_id: {k: \"$k\", s: \"$s\", t: \"$t\"}, c: {$sum: 1}, f: {$first: \"$v\"}}}]";
  auto whole = RunPipeline(testing::LitList(p), source, {}, 3);
  ASSERT_FALSE(whole.err) << whole.err.Text();
  const std::vector<std::uint8_t> want = testing::BytesOf(whole.value.docs);
  std::vector<std::string> wantDocs;
  for (const DocPtr& w : whole.value.docs) wantDocs.push_back(testing::Show(*w));
  const std::size_t n = wantDocs.size();
  whole.value = PipelineResult{};

  const Held before = Held::Now();
  const std::uint64_t split = internal::GroupingsByPartition().load();
  auto r = RunPipeline(testing::LitList(p), source, {}, 3, nullptr, true);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_TRUE(r.value.producer);
  EXPECT_EQ(internal::GroupingsByPartition().load() - split, 1u) << "split by key hash";
  const Held start = Held::Now();
  EXPECT_GT(start.blocks, before.blocks + 4 * std::int64_t(internal::ByteBlocks::kBlock));
  // Each document let go once read (a document kept would keep its block).
  DocPtr d;
  Held most;
  std::size_t k = 0;
  for (; r.value.producer->Next(d); ++k) {
    if (k < n && k % 7 == 0) {
      EXPECT_EQ(testing::Show(*d), wantDocs[k]) << k;
    }
    if (k + 1 == n * 3 / 4) {
      d.reset();
      most = Held::Now();
    }
  }
  d.reset();
  EXPECT_EQ(k, n);
  EXPECT_LT(most.blocks, start.blocks) << "blocks read through are let go";
  r.value = PipelineResult{};
  EXPECT_EQ(Held::Now().blocks, before.blocks);
  EXPECT_EQ(Held::Now().working, before.working);
  // And read through whole, the same documents in the same order.
  auto again = RunPipeline(testing::LitList(p), source, {}, 3, nullptr, true);
  ASSERT_FALSE(again.err);
  EXPECT_EQ(testing::BytesOf(ReadAll(again.value)), want);
}

// The documents of a grouping in parts read in batches are made on several
// threads, a lane per stage whose groups are passed on: the same documents in
// the same order as read one by one, whether batches and single reads are
// mixed or the batches are made on the reader's thread, and what the grouping
// holds is let go once read through. The cases: records as the output
// documents' blocks, compact records with results, and a grouping split by
// key hash, whose partitions keep records in blocks the parts wrote (those
// blocks counted down from several lanes).
TEST(EngineLazy, BatchesMadeOnSeveralThreadsGiveTheDocumentsInOrder) {
  const struct {
    const char* stages;
    const std::vector<DocPtr>* docs;
    bool byKeyHash;
  } cases[] = {
      {"[{$group: {_id: {c: \"$c\", n: \"$n\"}}}]", &ManyDocs(), false},
      {"[{$group: {_id: {c: \"$c\", n: \"$n\", t: \"$t\", v: \"$v\", i: \"$_id\"}, k: {$sum: 1},"
       " s: {$sum: \"$v\"}, f: {$first: \"$t\"}, ids: {$push: \"$_id\"}}}]",
       &ManyDocs(), false},
      {"[{$group: {_id: {k: \"$k\", s: \"$s\", t: \"$t\"}, c: {$sum: 1}, f: {$first: \"$v\"}}}]", &KeyHashDocs(),
       true},
  };
  // How a result is read: batches of these sizes in turn (0: one document
  // by Next), made apart or on the reader's thread.
  const struct {
    std::vector<std::size_t> sizes;
    bool apart;
  } ways[] = {
      {{8192}, true},
      {{7000, 0, 0, 0, 20000, 1}, true},
      {{10000}, false},
  };
  for (const auto& c : cases) {
    const DocSource source(*c.docs);
    auto whole = RunPipeline(testing::LitList(c.stages), source, {}, 3);
    ASSERT_FALSE(whole.err) << whole.err.Text();
    const std::vector<std::uint8_t> want = testing::BytesOf(whole.value.docs);
    const std::size_t n = whole.value.docs.size();
    ASSERT_GT(n, 3 * 8192u) << "groups enough for several windows";
    whole.value = PipelineResult{};
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(c.stages) + (w.apart ? " apart" : " on the reader's thread") + ", first batch " +
                   std::to_string(w.sizes.front()));
      const Held before = Held::Now();
      const std::uint64_t split = internal::GroupingsByPartition().load();
      const std::uint64_t lanes = internal::WindowsMadeInLanes().load();
      auto r = RunPipeline(testing::LitList(c.stages), source, {}, 3, nullptr, true);
      ASSERT_FALSE(r.err) << r.err.Text();
      ASSERT_TRUE(r.value.producer);
      if (c.byKeyHash) EXPECT_EQ(internal::GroupingsByPartition().load() - split, 1u) << "split by key hash";
      std::vector<DocPtr> read, batch;
      for (std::size_t turn = 0;; ++turn) {
        const std::size_t size = w.sizes[turn % w.sizes.size()];
        if (size == 0) {
          DocPtr d;
          if (!r.value.producer->Next(d)) break;
          read.push_back(std::move(d));
          continue;
        }
        r.value.producer->NextBatch(batch, size, w.apart);
        if (batch.empty()) break;
        EXPECT_LE(batch.size(), size);
        EXPECT_TRUE(batch.size() == size || read.size() + batch.size() == n) << "a short batch only at the end";
        for (DocPtr& d : batch) read.push_back(std::move(d));
      }
      EXPECT_EQ(read.size(), n);
      EXPECT_EQ(Held::Now().working, before.working) << "read to its end: the grouping is let go";
      EXPECT_EQ(testing::BytesOf(read), want);
      if (w.apart) {
        EXPECT_GT(internal::WindowsMadeInLanes().load(), lanes) << "made on several threads";
      } else {
        EXPECT_EQ(internal::WindowsMadeInLanes().load(), lanes);
      }
      read.clear();
      batch.clear();
      r.value = PipelineResult{};
      EXPECT_EQ(Held::Now().blocks, before.blocks) << "every block let go with the documents";
    }
  }
}

}  // namespace
}  // namespace docstore::engine
