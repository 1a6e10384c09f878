// What pipelines hold against the process's memory ceiling: a sort followed
// by a limit keeps only the first documents of its order, sorts and
// groupings past the ceiling fail with the plain refusal, and a result's
// charge lasts as long as the result.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "toolkit/memceiling.h"
#include "toolkit/value.h"

namespace docstore::engine {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// n documents {_id: i, k: one of `keys` values, pad: i and padBytes more}; ties on k.
std::vector<DocPtr> Docs(int n, int keys, std::size_t padBytes = 8) {
  std::vector<DocPtr> out;
  for (int i = 0; i < n; ++i) {
    M m{{"_id", Value(std::int64_t(i))},
        {"k", Value(std::int64_t((i * 7919) % keys))},
        {"pad", Value(std::to_string(i) + std::string(padBytes, '.'))}};
    auto d = DocFromM(m);
    EXPECT_FALSE(d.err);
    out.push_back(d.value);
  }
  return out;
}

Value Stage(const char* name, Value def) { return Value(M{{name, std::move(def)}}); }

std::vector<std::int64_t> Ids(const PipelineResult& r) {
  std::vector<std::int64_t> ids;
  for (const DocPtr& d : r.docs) ids.push_back(d->ToM().GetInt("_id"));
  return ids;
}

// Sets a ceiling for one test, `room` bytes above what is charged now, and
// puts back the one before.
struct CeilingScope {
  explicit CeilingScope(std::int64_t room) : before(toolkit::MemoryCeiling()) {
    toolkit::SetMemoryCeiling(toolkit::MemoryUses().total + room);
  }
  ~CeilingScope() { toolkit::SetMemoryCeiling(before); }
  std::int64_t before;
};

TEST(EngineMemory, SortThenLimitKeepsTheOrdersFirstDocuments) {
  // Enough documents for the kept set to be cut several times; few keys, so
  // that ties (kept in input order) decide most places.
  const std::vector<DocPtr> docs = Docs(20000, 13);
  const DocSource in(docs);
  struct Case {
    const char* what;
    int dir;  // of k; ties by input order
    std::int64_t skip, limit;
    bool project;  // documents made on the way (a $project before the sort)
  };
  const Case cases[] = {
      {"first page", 1, 0, 15, false},       {"descending", -1, 0, 15, false},
      {"deep page", 1, 9000, 15, false},     {"limit past the end", 1, 19990, 100, false},
      {"made documents", 1, 30, 15, true},   {"one", -1, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    List whole, page;
    if (c.project) {
      const Value p = Stage("$project", Value(M{{"k", Value(1)}}));
      whole.push_back(p);
      page.push_back(p);
    }
    const Value sort = Stage("$sort", Value(M{{"k", Value(c.dir)}}));
    whole.push_back(sort);
    page.push_back(sort);
    if (c.skip) page.push_back(Stage("$skip", Value(c.skip)));
    page.push_back(Stage("$limit", Value(c.limit)));
    auto all = RunPipeline(whole, in);
    auto got = RunPipeline(page, in);
    ASSERT_FALSE(all.err) << all.err.Text();
    ASSERT_FALSE(got.err) << got.err.Text();
    std::vector<std::int64_t> want = Ids(all.value);
    const std::size_t from = std::min<std::size_t>(want.size(), std::size_t(c.skip));
    const std::size_t to = std::min<std::size_t>(want.size(), from + std::size_t(c.limit));
    want = std::vector<std::int64_t>(want.begin() + from, want.begin() + to);
    EXPECT_EQ(Ids(got.value), want);
  }
}

TEST(EngineMemory, FindWithASortAndPageKeepsTheOrdersFirstDocuments) {
  const std::vector<DocPtr> docs = Docs(20000, 13);
  const DocSource in(docs);
  struct Case {
    const char* what;
    M filter, sort;
    std::int64_t skip, limit;
  };
  const M byK{{"k", Value(1)}}, byKDesc{{"k", Value(-1)}};
  const M someK{{"k", Value(M{{"$lt", Value(9)}})}};
  const Case cases[] = {
      {"first page", M(), byK, 0, 15},
      {"descending", M(), byKDesc, 0, 15},
      {"deep page", M(), byK, 9000, 15},
      {"limit past the end", M(), byK, 19990, 100},
      {"filtered", someK, byKDesc, 30, 15},
      {"negative limit", someK, byK, 5, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto all = RunFind(FindQuery{c.filter, M(), c.sort, 0, 0}, in);
    auto got = RunFind(FindQuery{c.filter, M(), c.sort, c.skip, c.limit}, in);
    ASSERT_FALSE(all.err) << all.err.Text();
    ASSERT_FALSE(got.err) << got.err.Text();
    std::vector<std::int64_t> want;
    for (const DocPtr& d : all.value.docs) want.push_back(d->ToM().GetInt("_id"));
    const std::size_t n = std::size_t(c.limit < 0 ? -c.limit : c.limit);
    const std::size_t from = std::min<std::size_t>(want.size(), std::size_t(c.skip));
    const std::size_t to = std::min<std::size_t>(want.size(), from + n);
    want = std::vector<std::int64_t>(want.begin() + from, want.begin() + to);
    std::vector<std::int64_t> ids;
    for (const DocPtr& d : got.value.docs) ids.push_back(d->ToM().GetInt("_id"));
    EXPECT_EQ(ids, want);
    EXPECT_EQ(got.value.matched, all.value.matched);
  }
}

TEST(EngineMemory, FindPastTheCeilingFailsWithThePlainAnswer) {
  // 60,000 hits to sort, and 20,000 documents of over 1000 bytes to
  // project, against 2 MB of room.
  const std::vector<DocPtr> many = Docs(60000, 1000);
  const std::vector<DocPtr> large = Docs(20000, 1000, 1000);
  const M byK{{"k", Value(1)}};
  const M pad{{"pad", Value(1)}};
  struct Case {
    const char* what;
    const std::vector<DocPtr>* docs;
    FindQuery q;
    bool fits;
  };
  const Case cases[] = {
      {"a sort of every document", &many, FindQuery{M(), M(), byK, 0, 0}, false},
      {"a deep page of a sort", &many, FindQuery{M(), M(), byK, 40000, 15}, false},
      {"projected documents kept whole", &large, FindQuery{M(), pad, M(), 0, 0}, false},
      {"the same sort with a page size", &many, FindQuery{M(), M(), byK, 30, 15}, true},
      {"a page of projected documents", &large, FindQuery{M(), pad, byK, 100, 50}, true},
  };
  const std::int64_t base = toolkit::MemoryUses().total;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DocSource in(*c.docs);
    {
      CeilingScope scope(std::int64_t(2) << 20);
      auto r = RunFind(c.q, in);
      if (c.fits) {
        ASSERT_FALSE(r.err) << r.err.Text();
        EXPECT_EQ(r.value.docs.size(), std::size_t(c.q.limit));
        // The kept page is charged while it is held.
        EXPECT_GT(toolkit::MemoryUses().total, base);
      } else {
        ASSERT_TRUE(r.err);
        EXPECT_EQ(r.err.Text(), toolkit::kOverCeilingText);
      }
    }
    EXPECT_EQ(toolkit::MemoryUses().total, base);
  }
}

TEST(EngineMemory, WorkPastTheCeilingFailsWithThePlainAnswer) {
  // About 20 MB of documents made on the way, against 4 MB of room.
  const std::vector<DocPtr> docs = Docs(20000, 1000, 1000);
  const DocSource in(docs);
  const Value project = Stage("$project", Value(M{{"k", Value(1)}, {"pad", Value(1)}}));
  const Value sortK = Stage("$sort", Value(M{{"k", Value(1)}}));
  const Value byId = Stage("$group", Value(M{{"_id", Value("$_id")},
                                             {"p", Value(M{{"$first", Value("$pad")}})}}));
  const Value allPads =
      Stage("$group", Value(M{{"_id", Value()}, {"s", Value(M{{"$addToSet", Value("$pad")}})}}));
  struct Case {
    const char* what;
    List stages;
    bool fits;
  };
  const Case cases[] = {
      {"sort of made documents", List{project, sortK}, false},
      {"one group per document", List{byId}, false},
      {"one large set", List{Stage("$project", Value(M{{"pad", Value(1)}})), allPads}, false},
      {"whole documents kept as a result", List{project}, false},
      {"the same sort with a page size", List{project, sortK, Stage("$limit", Value(15))}, true},
      {"a grouping with few groups", List{Stage("$group", Value(M{{"_id", Value("$k")}}))}, true},
  };
  const std::int64_t base = toolkit::MemoryUses().total;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      CeilingScope scope(std::int64_t(4) << 20);
      auto r = RunPipeline(c.stages, in);
      if (c.fits) {
        EXPECT_FALSE(r.err) << r.err.Text();
        EXPECT_FALSE(r.value.docs.empty());
      } else {
        ASSERT_TRUE(r.err);
        EXPECT_EQ(r.err.Text(), toolkit::kOverCeilingText);
      }
    }
    // Nothing stays charged once the work and its result are gone.
    EXPECT_EQ(toolkit::MemoryUses().total, base);
  }
}

// A set over the stored documents refers to their long values in place:
// a set of every document's 1000-byte text then holds their places, not
// copies, and fits where the same set of made values does not.
TEST(EngineMemory, SetsOfStoredValuesHoldTheirPlacesNotCopies) {
  const std::vector<DocPtr> docs = Docs(20000, 1000, 1000);
  const DocSource in(docs);
  auto counted = [](const Value& arg) {
    return List{Stage("$group", Value(M{{"_id", Value()}, {"s", Value(M{{"$addToSet", arg}})}})),
                Stage("$project", Value(M{{"s", Value(M{{"$size", Value("$s")}})}}))};
  };
  const Value inPlace("$pad");
  const Value orNull(M{{"$ifNull", Value(List{Value("$pad"), Value()})}});
  const Value made(M{{"$concat", Value(List{Value("$pad")})}});
  CeilingScope scope(std::int64_t(4) << 20);
  for (const Value& arg : {inPlace, orNull}) {
    auto r = RunPipeline(counted(arg), in);
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_EQ(r.value.docs.size(), 1u);
    EXPECT_EQ(r.value.docs[0]->ToM().GetInt("s"), 20000);
  }
  auto r = RunPipeline(counted(made), in);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), toolkit::kOverCeilingText);
}

TEST(EngineMemory, AResultIsChargedWhileItIsHeld) {
  const std::vector<DocPtr> docs = Docs(5000, 50, 2000);
  const DocSource in(docs);
  const std::int64_t base = toolkit::MemoryUses().total;
  auto r = RunPipeline(List{Stage("$project", Value(M{{"pad", Value(1)}}))}, in);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.value.docs.size(), docs.size());
  // Each made document is charged whole: 5000 of over 2000 bytes.
  EXPECT_GT(toolkit::MemoryUses().total - base, std::int64_t(5000) * 2000);
  r.value.memory.reset();
  EXPECT_EQ(toolkit::MemoryUses().total, base);
  // Documents passed on as the source holds them cost their slots only.
  auto s = RunPipeline(List{Stage("$match", Value(M{{"k", Value(M{{"$gte", Value(0)}})}}))}, in);
  ASSERT_FALSE(s.err);
  ASSERT_EQ(s.value.docs.size(), docs.size());
  EXPECT_LT(toolkit::MemoryUses().total - base, std::int64_t(5000) * 100);
}

}  // namespace
}  // namespace docstore::engine
