// Index-served queries give what full scans give: the same documents in the
// same (natural or sorted) order, the same counts and the same groupings, on
// random documents with missing fields, nulls, mixed number kinds, arrays
// and texts full of pattern characters.
#include "docstore/embedded/engine/field_index.h"

#include <gtest/gtest.h>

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

// A sort read off an index gives the documents, order, page and count of
// the sort itself; where the path meets arrays (a sort takes the least or
// greatest element there) the index declines.
TEST(EngineFieldIndex, SortsReadOffAnIndexAreTheSortsOwn) {
  struct SortCase {
    const char* sort;
    bool servedWithArrays, servedWithout;
  };
  const SortCase sorts[] = {
      {"{n: 1}", false, true},     {"{n: -1}", false, true},   {"{s: 1}", false, true},
      {"{s: -1.0}", false, true},  {"{f: -1}", true, true},     {"{_id: -1}", true, true},
      {"{\"t.x\": 1}", false, false},  // t holds arrays in some documents
      {"{absent: -1}", true, true},     // missing everywhere: natural order
  };
  const char* const filters[] = {"{}", "{n: {$gt: 5}}", "{s: /^a/}", "{$or: [{f: true}, {n: 3}]}",
                                 "{n: null}"};
  for (bool arrays : {true, false}) {
    for (unsigned seed : {4u, 5u}) {
      std::vector<DocPtr> docs = testing::Docs(RandomDocs(seed, 500, arrays));
      DocSource src;
      src.chunks.emplace_back(docs.data(), 200);
      src.chunks.emplace_back(docs.data() + 200, docs.size() - 200);
      Indexes ix(src);
      for (const SortCase& c : sorts) {
        SCOPED_TRACE(std::string(c.sort) + (arrays ? " arrays" : "") + " seed " + std::to_string(seed));
        const M sort = LitM(c.sort);
        std::string path;
        bool desc = false;
        ASSERT_TRUE(SingleSortKey(sort, path, desc));
        std::vector<DocPtr> ordered;
        const bool served = SortedByIndex(*ix.Find(path), desc, src, ordered);
        EXPECT_EQ(served, arrays ? c.servedWithArrays : c.servedWithout);
        if (!served) {
          EXPECT_TRUE(ordered.empty());
          continue;
        }
        ASSERT_EQ(ordered.size(), docs.size());
        const DocSource byIndex(ordered);
        for (const char* filter : filters) {
          for (auto [skip, limit] : {std::pair{0, 0}, std::pair{3, 7}, std::pair{0, -4}, std::pair{490, 20}}) {
            FindQuery q{LitM(filter), M(), sort, skip, limit};
            auto full = RunFind(q, src);
            auto read = RunFind(q, byIndex, /*presorted=*/true);
            ASSERT_FALSE(full.err);
            ASSERT_FALSE(read.err);
            EXPECT_EQ(Show(read.value.docs), Show(full.value.docs)) << filter << " " << skip << "/" << limit;
            EXPECT_EQ(read.value.matched, full.value.matched) << filter;
          }
        }
      }
    }
  }
  std::string path;
  bool desc = false;
  for (const char* sort : {"{}", "{n: 1, s: 1}", "{n: 2}", "{n: {$meta: \"textScore\"}}", "{n: \"1\"}"}) {
    EXPECT_FALSE(SingleSortKey(LitM(sort), path, desc)) << sort;
  }
}

}  // namespace
}  // namespace docstore::engine
