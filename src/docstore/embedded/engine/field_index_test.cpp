// Index-served queries give what full scans give: the same documents in the
// same (natural or sorted) order, the same counts and the same groupings, on
// random documents with missing fields, nulls, mixed number kinds, arrays
// and texts full of pattern characters.
#include "docstore/embedded/engine/field_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

using testing::LitM;
using testing::Show;

// Indexes over one snapshot, built when asked for.
class Indexes final : public IndexSet {
 public:
  explicit Indexes(const DocSource& src) : src_(src) {}
  std::shared_ptr<const FieldIndex> Find(const std::string& path) const override {
    auto& ix = built_[path];
    if (!ix) ix = FieldIndex::Build(src_, path);
    return ix;
  }

 private:
  const DocSource& src_;
  mutable std::map<std::string, std::shared_ptr<const FieldIndex>> built_;
};

const char* const kTexts[] = {"a.b", "a.bc", "axb", "a*", "a", "ab",  "abc", "(x)",
                              "x|y", "",     "A.b", "b",  "a\\nb", "ba", "b.a", "zz"};

std::string Number(std::mt19937& g) {
  int k = int(g() % 40);
  switch (g() % 4) {
    case 0: return std::to_string(k);
    case 1: return std::to_string(k) + "L";
    case 2: return std::to_string(k) + ".0";
    default: return std::to_string(k) + ".5";
  }
}

std::string Text(std::mt19937& g) {
  return std::string("\"") + kTexts[g() % (sizeof kTexts / sizeof kTexts[0])] + "\"";
}

// One field's value, or nothing (the field left out).
std::string Field(std::mt19937& g, const char* name, std::string (*scalar)(std::mt19937&),
                  bool arrays) {
  unsigned k = g() % 10;
  if (!arrays && k == 2) k = 3;
  switch (k) {
    case 0: return "";
    case 1: return std::string(", ") + name + ": null";
    case 2: return std::string(", ") + name + ": [" + scalar(g) + ", " + scalar(g) + "]";
    case 3: return std::string(", ") + name + ": " + (g() % 2 ? Text(g) : Number(g));
    default: return std::string(", ") + name + ": " + scalar(g);
  }
}

std::string RandomDocs(unsigned seed, int n, bool arrays) {
  std::mt19937 g(seed);
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += "{_id: " + std::to_string(i);
    out += Field(g, "n", Number, arrays);
    out += Field(g, "s", Text, arrays);
    if (g() % 3) out += std::string(", f: ") + (g() % 2 ? "true" : "false");
    switch (g() % 5) {
      case 0: break;
      case 1: out += ", t: {x: " + Number(g) + "}"; break;
      case 2: out += ", t: [{x: " + Number(g) + "}, {x: " + Number(g) + "}]"; break;
      case 3: out += ", t: [" + Number(g) + "]"; break;
      default: out += ", t: {x: [" + Number(g) + ", " + Number(g) + "]}"; break;
    }
    out += "}";
  }
  return out + "]";
}

struct Case {
  const char* filter;
  bool served;  // whether an index narrows it
};

const std::vector<Case> kCases = {
    {"{n: 3}", true},
    {"{n: 3L}", true},
    {"{n: 3.0}", true},
    {"{n: 3.5}", true},
    {"{n: {$eq: 4}}", true},
    {"{n: {$in: [1, 2L, 5.0, \"ab\"]}}", true},
    {"{n: {$gt: 36}}", true},
    // Each bound may be met by another element of an array: one bound alone
    // narrows too little here (see the case without arrays below).
    {"{n: {$gte: 10, $lt: 11.5}}", false},
    {"{n: {$lte: 1L}}", true},
    {"{n: {$gt: 34, $ne: 35}}", true},
    {"{n: {$gte: \"a\", $lt: \"b\"}}", true},
    {"{s: \"a.b\"}", true},
    {"{s: {$eq: \"\"}}", true},
    {"{s: /^a\\.b/}", true},
    {"{s: /^abc?/}", true},
    {"{s: /^a\\*/}", true},
    {"{s: /^\\(x/}", true},
    {"{s: {$regex: \"^a\\\\.\", $options: \"s\"}}", true},
    {"{s: {$in: [\"a*\", \"(x)\"]}}", true},
    {"{s: {$gt: \"x\"}}", true},
    {"{s: {$gte: 3, $lte: 30}}", true},
    {"{\"t.x\": 5}", true},
    {"{\"t.x\": {$gte: 37}}", true},
    {"{$and: [{n: {$gte: 5}}, {s: \"b\"}]}", true},
    {"{n: {$gt: 5}, s: \"ab\"}", true},
    {"{f: true, n: 7}", true},
    {"{n: 7, $or: [{f: true}, {s: \"a\"}]}", true},
    // A $or whose every branch narrows: the union of the branches.
    {"{$or: [{n: 1}, {n: 2}]}", true},
    {"{$or: [{n: 3}, {s: \"a.b\"}]}", true},
    {"{$or: [{n: {$in: [1, 2L]}}, {\"t.x\": 5}], s: {$ne: \"b\"}}", true},
    {"{$and: [{$or: [{n: 1.0}, {s: /^ab/}]}, {f: {$in: [true, false]}}]}", true},
    {"{$or: [{n: 1}, {$or: [{s: \"b\"}, {n: 2.5}]}]}", true},
    {"{$or: [{n: {$gte: 38}}, {s: {$in: [\"x|y\", \"zz\"]}, f: true}]}", true},
    // Not served: null (which also matches missing), unanchored, case-blind,
    // multi-line and alternating patterns, broad ranges, a $or with a branch
    // not narrowed, negations.
    {"{n: null}", false},
    {"{n: {$in: [1, null]}}", false},
    {"{s: /a\\.b/}", false},
    {"{s: /^a/i}", false},
    {"{s: /^a/m}", false},
    {"{s: /^a|^b/}", false},
    {"{s: {$regex: /^a/, $options: \"i\"}}", false},
    {"{n: {$gt: 2}}", false},
    {"{$or: [{n: 1}, {s: /a/}]}", false},       // a branch that no index narrows
    {"{$or: [{n: 1}, {}]}", false},             // a branch that takes everything
    {"{$or: [{n: null}, {s: \"a\"}]}", false},
    {"{$or: [{n: {$gt: 2}}, {s: \"a\"}]}", false},  // too broad together
    {"{$nor: [{n: 1}, {n: 2}]}", false},
    {"{n: {$ne: 3}}", false},
    {"{n: {$exists: true}}", false},
};

// Without arrays in n and s, both bounds of a range narrow together.
const std::vector<Case> kScalarCases = {
    {"{n: {$gte: 10, $lt: 11.5}}", true},
    {"{n: {$gt: 3L, $lte: 5.0}}", true},
    {"{s: {$gt: \"a\", $lt: \"ab\"}}", true},
    {"{n: {$gt: 20, $lt: \"a\"}}", false},  // of two ranks: the lower bound alone
    {"{n: 12, s: /^a/}", true},
};

void ExpectSameAsScans(bool arrays, const std::vector<Case>& cases) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<DocPtr> docs = testing::Docs(RandomDocs(seed, 600, arrays));
    ASSERT_EQ(docs.size(), 600u);
    // Two chunks, as a store hands them in.
    DocSource src;
    src.chunks.emplace_back(docs.data(), 250);
    src.chunks.emplace_back(docs.data() + 250, docs.size() - 250);
    Indexes ix(src);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.filter) + " seed " + std::to_string(seed));
      M filter = LitM(c.filter);
      std::vector<DocPtr> picked;
      bool served = PickCandidates(filter, src, ix, picked);
      EXPECT_EQ(served, c.served);
      if (!served) continue;
      DocSource narrowed(picked);
      for (const char* sort : {"{}", "{n: 1}", "{s: -1, n: 1}"}) {
        for (auto [skip, limit] : {std::pair{0, 0}, std::pair{2, 5}}) {
          FindQuery q{filter, M(), LitM(sort), skip, limit};
          auto full = RunFind(q, src);
          auto part = RunFind(q, narrowed);
          ASSERT_FALSE(full.err);
          ASSERT_FALSE(part.err);
          EXPECT_EQ(Show(part.value.docs), Show(full.value.docs)) << sort;
          EXPECT_EQ(part.value.matched, full.value.matched);
        }
      }
      auto fullCount = CountMatches(filter, src);
      auto partCount = CountMatches(filter, narrowed);
      EXPECT_EQ(partCount.value, fullCount.value);
      EXPECT_GT(fullCount.value, 0) << "a case that matches nothing proves little";
      List stages = List::Make();
      stages.push_back(Value(M{{"$match", filter}}));
      stages.push_back(Value(LitM("{$group: {_id: \"$s\", c: {$sum: 1}, t: {$sum: \"$n\"}}}")));
      auto fullGroups = RunPipeline(stages, src);
      auto partGroups = RunPipeline(stages, narrowed);
      EXPECT_EQ(Show(partGroups.value.docs), Show(fullGroups.value.docs));
    }
  }
}

TEST(EngineFieldIndex, ServedQueriesMatchFullScans) { ExpectSameAsScans(true, kCases); }

TEST(EngineFieldIndex, BothBoundsNarrowWhereNoArrayIs) { ExpectSameAsScans(false, kScalarCases); }

TEST(EngineFieldIndex, EntriesAreSortedWithEveryReachedValue) {
  std::vector<DocPtr> docs = testing::Docs(
      "[{_id: 1, a: [3, 1]}, {_id: 2}, {_id: 3, a: 1.0}, {_id: 4, a: \"x\"}, {_id: 5, a: null},"
      " {_id: 6, a: [{b: 2}]}]");
  auto ix = FieldIndex::Build(DocSource(docs), "a");
  std::string got;
  for (const auto& e : ix->entries()) {
    got += std::to_string(e.ord) + ":" + (e.type == BType::Missing ? std::string("-") : Show(e.view())) +
           " ";
  }
  // Missing and null sort together (by document), numbers across kinds, the
  // arrays themselves after documents.
  EXPECT_EQ(got, "1:- 4:null 0:1 2:1.0 0:3 3:\"x\" 5:{b: 2} 0:[3, 1] 5:[{b: 2}] ");
  EXPECT_EQ(ix->docs(), 6u);
}

// A snapshot large enough to be indexed in parts on several threads, in
// chunks of uneven sizes: the entries are those of one sort of every value
// reached (each document's value and an array's elements, missing and null
// among them), and served queries still give what full scans give.
TEST(EngineFieldIndex, IndexesBuiltInPartsAreOneSortsEntries) {
  constexpr int kMany = 70000;
  std::vector<DocPtr> docs = testing::Docs(RandomDocs(7, kMany, true));
  ASSERT_EQ(docs.size(), std::size_t(kMany));
  DocSource src;
  for (std::size_t at = 0, size = 777; at < docs.size(); at += size, size = size * 3 % 20011 + 1) {
    src.chunks.emplace_back(docs.data() + at, std::min(size, docs.size() - at));
  }
  for (const char* path : {"n", "s", "f"}) {
    SCOPED_TRACE(path);
    std::vector<FieldIndex::Entry> want;
    for (std::uint32_t i = 0; i < docs.size(); ++i) {
      const ValueView v = docs[i]->Get(path);
      want.push_back(FieldIndex::Entry{v.p, i, v.type});
      if (v.type != BType::Array) continue;
      BsonIter it(v);
      while (it.Next()) want.push_back(FieldIndex::Entry{it.value().p, i, it.value().type});
    }
    std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) {
      const int c = CompareValues(a.view(), b.view());
      return c ? c < 0 : a.ord < b.ord;
    });
    auto ix = FieldIndex::Build(src, path);
    ASSERT_EQ(ix->entries().size(), want.size());
    EXPECT_EQ(ix->docs(), docs.size());
    EXPECT_EQ(ix->multi(), want.size() != docs.size());
    std::size_t differ = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
      const auto& e = ix->entries()[k];
      if (e.ord != want[k].ord || CompareValues(e.view(), want[k].view()) != 0) ++differ;
    }
    EXPECT_EQ(differ, 0u);
  }
  Indexes ix(src);
  for (const char* f : {"{n: 3}", "{s: /^a\\.b/}", "{\"t.x\": {$gte: 37}}", "{n: {$in: [1, 2L, 5.5]}}"}) {
    SCOPED_TRACE(f);
    std::vector<DocPtr> picked;
    ASSERT_TRUE(PickCandidates(LitM(f), src, ix, picked));
    FindQuery q{LitM(f), M(), LitM("{s: 1}"), 0, 0};
    auto full = RunFind(q, src);
    auto part = RunFind(q, DocSource(picked));
    ASSERT_FALSE(full.err);
    ASSERT_FALSE(part.err);
    EXPECT_GT(full.value.matched, 0);
    EXPECT_EQ(Show(part.value.docs), Show(full.value.docs));
  }
}

// An equality that a sample of a large snapshot shows most documents meet
// asks for no index (none is built for it): the scan answers. One that few
// documents meet is served by its index, beside it in the same filter.
TEST(EngineFieldIndex, ConditionsMostDocumentsMeetAskForNoIndex) {
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ", ";
    text += "{_id: " + std::to_string(i) + ", a: " + (i % 10 ? "\"Y\"" : "\"N\"") +
            ", k: " + std::to_string(i % 500) + "}";
  }
  std::vector<DocPtr> docs = testing::Docs(text + "]");
  const DocSource src(docs);
  class Asked final : public IndexSet {
   public:
    explicit Asked(const DocSource& s) : ix_(s) {}
    std::shared_ptr<const FieldIndex> Find(const std::string& path) const override {
      paths.push_back(path);
      return ix_.Find(path);
    }
    mutable std::vector<std::string> paths;

   private:
    Indexes ix_;
  };
  struct Want {
    const char* filter;
    std::vector<std::string> asked;
    bool served;
  };
  const std::vector<Want> cases = {
      {"{a: \"Y\"}", {}, false},
      {"{a: {$in: [\"Y\", \"N\"]}}", {}, false},
      {"{a: \"N\"}", {"a"}, true},
      {"{a: \"Y\", k: 7}", {"k"}, true},
      {"{k: {$in: [1, 2, 3]}, a: \"Y\"}", {"k"}, true},
  };
  for (const Want& w : cases) {
    SCOPED_TRACE(w.filter);
    Asked ix(src);
    std::vector<DocPtr> picked;
    const M filter = LitM(w.filter);
    EXPECT_EQ(PickCandidates(filter, src, ix, picked), w.served);
    EXPECT_EQ(ix.paths, w.asked);
    if (!w.served) continue;
    FindQuery q{filter, M(), M(), 0, 0};
    auto full = RunFind(q, src);
    auto part = RunFind(q, DocSource(picked));
    ASSERT_FALSE(full.err);
    EXPECT_EQ(Show(part.value.docs), Show(full.value.docs));
  }
}

// Several indexed conditions of one filter: the candidates are the documents
// every one of them keeps (where the others' entries are few enough to read),
// not all those of the narrowest, and still exactly the scan's matches.
TEST(EngineFieldIndex, SeveralIndexedConditionsNarrowTogether) {
  std::string text = "[";
  for (int i = 0; i < 24000; ++i) {
    if (i) text += ", ";
    text += "{_id: " + std::to_string(i) + ", a: " + std::to_string(i % 3) +
            ", b: " + std::to_string(i % 8) + ", c: " + std::to_string(i % 5) +
            ", t: [" + std::to_string(i % 8) + ", " + std::to_string(i % 7) + "]}";
  }
  std::vector<DocPtr> docs = testing::Docs(text + "]");
  const DocSource src(docs);
  struct Want {
    const char* filter;
    std::size_t candidates;
  };
  const std::vector<Want> cases = {
      // b alone keeps 3000; with a (8000 entries) 1000; with c too 200.
      {"{b: 1}", 3000},
      {"{a: 1, b: 1}", 1000},
      {"{b: {$in: [1]}, a: {$in: [1]}, c: 2}", 200},
      {"{$and: [{b: 1}, {a: 1}]}", 1000},
      // A $or's branches narrow only as their union.
      {"{b: 1, $or: [{a: 1}, {c: 2}]}", 1400},
      {"{$or: [{b: 1, a: 1}, {b: 2}]}", 6000},
      // An array field: a document is kept when one of its elements is.
      {"{b: 1, t: 3}", 429},
      // Conditions that match nothing together leave no candidate.
      {"{b: 1, a: 1, c: 7}", 0},
  };
  for (const Want& w : cases) {
    SCOPED_TRACE(w.filter);
    Indexes ix(src);
    std::vector<DocPtr> picked;
    const M filter = LitM(w.filter);
    ASSERT_TRUE(PickCandidates(filter, src, ix, picked));
    EXPECT_EQ(picked.size(), w.candidates);
    FindQuery q{filter, M(), M(), 0, 0};
    auto full = RunFind(q, src);
    auto part = RunFind(q, DocSource(picked));
    ASSERT_FALSE(full.err);
    ASSERT_FALSE(part.err);
    EXPECT_EQ(Show(part.value.docs), Show(full.value.docs));
  }
}

// Documents as RandomDocs makes them, with ids in no natural order and of
// mixed kinds (numbers of each kind, texts), so that a tie-breaker on _id
// orders equal keys otherwise than their natural order.
std::vector<DocPtr> ShuffledIdDocs(unsigned seed, int n, bool arrays) {
  std::vector<DocPtr> docs = testing::Docs(RandomDocs(seed, n, arrays));
  std::vector<int> ids(std::size_t(n), 0);
  for (int i = 0; i < n; ++i) ids[std::size_t(i)] = i;
  std::mt19937 g(seed * 7 + 1);
  std::shuffle(ids.begin(), ids.end(), g);
  std::vector<DocPtr> out;
  for (int i = 0; i < n; ++i) {
    const int k = ids[std::size_t(i)];
    std::string id;
    switch (k % 4) {
      case 0: id = std::to_string(k); break;
      case 1: id = std::to_string(k) + "L"; break;
      case 2: id = std::to_string(k) + ".0"; break;
      default: id = "\"id" + std::to_string(k) + "\""; break;
    }
    // The document's own fields after _id, under the new id.
    std::string text = Show(*docs[std::size_t(i)]);
    const std::size_t comma = text.find(',');
    text = "{_id: " + id + (comma == std::string::npos ? std::string("}") : text.substr(comma));
    out.push_back(testing::Docs("[" + text + "]").at(0));
  }
  return out;
}

struct SortCase {
  const char* sort;
  bool servedWithArrays, servedWithout;
};

// Sorts on one key and with tie-breakers after it: the index gives the
// leading key's order, the keys after it order each run of equal values.
const SortCase kSorts[] = {
    {"{n: 1}", false, true},
    {"{n: -1}", false, true},
    {"{s: 1}", false, true},
    {"{s: -1.0}", false, true},
    {"{f: -1}", true, true},
    {"{_id: -1}", true, true},
    {"{n: 1, _id: 1}", false, true},
    {"{n: -1, _id: 1}", false, true},
    {"{n: 1, _id: -1L}", false, true},
    {"{s: -1, _id: 1}", false, true},
    {"{f: 1, _id: 1}", true, true},
    {"{f: -1, _id: -1}", true, true},
    {"{f: 1, n: -1}", true, true},  // a tie-breaker with equal keys and arrays of its own
    {"{f: -1, s: 1, _id: -1}", true, true},
    {"{f: 1, x: {$meta: \"textScore\"}}", true, true},
    {"{\"t.x\": 1}", false, false},  // t holds arrays in some documents
    {"{\"t.x\": 1, _id: 1}", false, false},
    {"{absent: -1}", true, true},           // missing everywhere: natural order
    {"{absent: 1, _id: -1}", true, true},   // one run, ordered by the tie-breaker
    {"{f: 1, n: 2}", false, false},         // a tie-breaker the sort refuses
};

const char* const kSortFilters[] = {"{}", "{n: {$gt: 5}}", "{s: /^a/}", "{$or: [{f: true}, {n: 3}]}",
                                    "{n: null}"};

// A sort read off an index gives the documents, order, page and count of
// the sort itself; where the path meets arrays (a sort takes the least or
// greatest element there) the index declines.
TEST(EngineFieldIndex, SortsReadOffAnIndexAreTheSortsOwn) {
  for (bool arrays : {true, false}) {
    for (unsigned seed : {4u, 5u}) {
      std::vector<DocPtr> docs = ShuffledIdDocs(seed, 500, arrays);
      DocSource src;
      src.chunks.emplace_back(docs.data(), 200);
      src.chunks.emplace_back(docs.data() + 200, 0);
      src.chunks.emplace_back(docs.data() + 200, docs.size() - 200);
      Indexes ix(src);
      for (const SortCase& c : kSorts) {
        SCOPED_TRACE(std::string(c.sort) + (arrays ? " arrays" : "") + " seed " + std::to_string(seed));
        const M sort = LitM(c.sort);
        std::string path;
        bool desc = false;
        ASSERT_TRUE(LeadingSortKey(sort, path, desc));
        auto order = IndexOrder::Of(*ix.Find(path), sort, src);
        ASSERT_EQ(order.has_value(), arrays ? c.servedWithArrays : c.servedWithout);
        if (!order) continue;
        // The whole order, and each page of it, are the sort's.
        std::vector<DocPtr> all;
        order->Visit([&](const DocPtr& d) {
          all.push_back(d);
          return true;
        });
        std::vector<DocPtr> sorted(docs);
        SortDocs(sorted, *CompileSort(sort).value);
        ASSERT_EQ(Show(all), Show(sorted));
        auto feed = [&](const std::function<bool(const DocPtr&)>& visit) { order->Visit(visit); };
        for (const char* filter : kSortFilters) {
          for (auto [skip, limit] : {std::pair{0, 0}, std::pair{3, 7}, std::pair{0, -4}, std::pair{0, 1},
                                     std::pair{490, 20}, std::pair{700, 5}, std::pair{700, 0}}) {
            FindQuery q{LitM(filter), M(), sort, skip, limit};
            auto full = RunFind(q, src);
            auto read = RunFindOrdered(q, feed);
            ASSERT_FALSE(full.err);
            ASSERT_FALSE(read.err);
            EXPECT_EQ(Show(read.value.docs), Show(full.value.docs)) << filter << " " << skip << "/" << limit;
            // The reading stops at the page's end: every match is counted
            // only where there is no limit.
            if (limit == 0) {
              EXPECT_EQ(read.value.matched, full.value.matched) << filter;
            }
          }
        }
      }
    }
  }
  std::string path;
  bool desc = false;
  for (const char* sort : {"{}", "{n: 2}", "{n: {$meta: \"textScore\"}}", "{n: \"1\"}", "{\"a..b\": 1}"}) {
    EXPECT_FALSE(LeadingSortKey(LitM(sort), path, desc)) << sort;
  }
  // Another path's index, or another snapshot's, gives no order.
  std::vector<DocPtr> docs = ShuffledIdDocs(6, 50, false);
  DocSource src(docs);
  auto byN = FieldIndex::Build(src, "n");
  EXPECT_FALSE(IndexOrder::Of(*byN, LitM("{s: 1}"), src));
  DocSource fewer(std::span<const DocPtr>(docs.data(), 40));
  EXPECT_FALSE(IndexOrder::Of(*byN, LitM("{n: 1}"), fewer));
  EXPECT_TRUE(IndexOrder::Of(*byN, LitM("{n: 1}"), src));
}

// An empty array sorts as a missing value, while the index files it with
// the arrays: a path that reaches one gives no order, at the top level and
// inside documents.
TEST(EngineFieldIndex, EmptyArraysGiveNoOrder) {
  std::vector<DocPtr> docs = testing::Docs(
      "[{_id: 1, a: 5, b: {c: 2}}, {_id: 2, a: [], b: {c: []}}, {_id: 3, a: null, b: {c: 1}},"
      " {_id: 4, a: 1, b: {c: 0}}]");
  const DocSource src(docs);
  std::vector<DocPtr> sorted(docs);
  SortDocs(sorted, *CompileSort(LitM("{a: 1}")).value);
  EXPECT_EQ(Show(sorted), "[{_id: 2, a: [], b: {c: []}}, {_id: 3, a: null, b: {c: 1}}, "
                          "{_id: 4, a: 1, b: {c: 0}}, {_id: 1, a: 5, b: {c: 2}}]");
  for (const char* path : {"a", "b.c"}) {
    auto ix = FieldIndex::Build(src, path);
    EXPECT_FALSE(ix->single()) << path;
    EXPECT_FALSE(IndexOrder::Of(*ix, LitM(std::string("{\"") + path + "\": 1}"), src)) << path;
  }
  // Without the empty ones, the same paths give the order.
  const DocSource rest(std::span<const DocPtr>(docs.data(), 1));
  for (const char* path : {"a", "b.c"}) {
    auto ix = FieldIndex::Build(rest, path);
    EXPECT_TRUE(IndexOrder::Of(*ix, LitM(std::string("{\"") + path + "\": -1}"), rest)) << path;
  }
}

// A pipeline whose leading $match stages and $sort are served by the index
// order (the $sort taken off, its order read off the index) gives what the
// whole pipeline gives over a scan: pages, skips past the end, groupings
// that depend on the order, and the same refusals.
TEST(EngineFieldIndex, PipelinesReadInIndexOrderAreThePipelinesOwn) {
  const char* const tails[] = {
      "",
      ", {$limit: 15}, {$skip: 0}",
      ", {$limit: 10}, {$skip: 3}, {$project: {n: 1, s: 1}}",
      ", {$skip: 495}, {$limit: 20}",
      ", {$skip: 900}",
      ", {$limit: 1}",
      ", {$group: {_id: \"$f\", first: {$first: \"$_id\"}, last: {$last: \"$s\"}, c: {$sum: 1}}}",
      ", {$project: {_id: 0, s: 1}}, {$limit: 4}",
      ", {$limit: 0}",   // refused
      ", {$limit: -3}",  // refused
      ", {$skip: -1}",   // refused
  };
  const char* const heads[] = {"", "{$match: {n: {$gt: 5}}}, ", "{$match: {f: true}}, {$match: {s: {$ne: \"b\"}}}, ",
                               "{$match: {n: null}}, "};
  for (bool arrays : {true, false}) {
    std::vector<DocPtr> docs = ShuffledIdDocs(arrays ? 8 : 9, 500, arrays);
    DocSource src;
    src.chunks.emplace_back(docs.data(), 300);
    src.chunks.emplace_back(docs.data() + 300, docs.size() - 300);
    Indexes ix(src);
    int served = 0;
    for (const SortCase& c : kSorts) {
      const M sort = LitM(c.sort);
      std::string path;
      bool desc = false;
      ASSERT_TRUE(LeadingSortKey(sort, path, desc));
      auto order = IndexOrder::Of(*ix.Find(path), sort, src);
      if (!order) continue;
      ++served;
      auto feed = [&](const std::function<bool(const DocPtr&)>& visit) { order->Visit(visit); };
      for (const char* head : heads) {
        for (const char* tail : tails) {
          const std::string whole = std::string("[") + head + "{$sort: " + c.sort + "}" + tail + "]";
          SCOPED_TRACE(whole + (arrays ? " arrays" : ""));
          const List stages = testing::LitList(whole);
          List rest = List::Make();
          for (const Value& st : stages.items()) {
            if (!st.AsMap()->Has("$sort")) rest.push_back(st);
          }
          auto full = RunPipeline(stages, src);
          auto read = RunPipelineOrdered(rest, feed);
          EXPECT_EQ(read.err.Text(), full.err.Text());
          EXPECT_EQ(Show(read.value.docs), Show(full.value.docs));
        }
      }
    }
    EXPECT_GE(served, arrays ? 8 : 16);
  }
}

}  // namespace
}  // namespace docstore::engine
