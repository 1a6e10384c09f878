// The stages after a pipeline's last holding stage ($group, $sort, ...) or
// from its start, when each makes its output of one document alone
// ($match, $project, $unwind), run on several threads: the answer must be
// the one-thread answer, byte for byte and in order, new ObjectIds given in
// document order, the first failure in input order.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

using testing::LitList;
using testing::Show;

// Enough documents for several batches of the stages run in parts, and
// enough groups for several batches after a grouping.
std::vector<DocPtr> Input() {
  std::mt19937_64 rnd(7);
  std::vector<DocPtr> docs;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    M m{{"_id", Value(std::int64_t(i))},
        {"a", Value(rnd() % 5 ? "Y" : "N")},
        {"c", Value("C" + std::to_string(rnd() % 3000))},
        {"d", Value("D" + std::to_string(rnd() % 3))},
        {"t", Value(rnd() % 9 ? Value("T" + std::to_string(rnd() % 40)) : Value("NULL"))},
        {"u", Value(std::int32_t(rnd() % 6))},
        {"v", Value(double(rnd() % 1000) / 8.0)}};
    List arr = List::Make();
    for (std::uint64_t k = rnd() % 4; k > 0; --k) arr.push_back(Value(std::int64_t(rnd() % 100)));
    m.Set("arr", Value(arr));
    if (i % 7 == 0) m.Set("x", Value(std::int32_t(i)));
    auto d = DocFromM(m);
    EXPECT_FALSE(d.err);
    docs.push_back(d.value);
  }
  return docs;
}

// A grouping, a $project filtering its lists, rows made of a literal array
// of objects and filtered, unwound and projected into keyed documents.
constexpr const char* kSplitRows =
    "[{$match: {a: \"Y\"}},"
    " {$group: {_id: {c: \"$c\", d: \"$d\"}, l: {$addToSet: \"$t\"}, m: {$addToSet: \"$u\"},"
    "  s: {$sum: \"$v\"}, k: {$sum: 1}}},"
    " {$project: {_id: 0, kc: \"$_id.c\", kd: \"$_id.d\", s: 1, k: 1, m: 1,"
    "  l: {$filter: {input: \"$l\", as: \"x\", cond: {$ne: [\"$$x\", \"NULL\"]}}}}},"
    " {$project: {_id: 0, kc: 1, kd: 1, rows: {$filter: {input: ["
    "   {b: {$literal: \"L\"}, v: \"$l\", keep: {$gt: [{$size: \"$l\"}, 0]}},"
    "   {b: {$literal: \"M\"}, v: \"$m\", w: \"$k\", keep: {$gt: [{$size: \"$m\"}, 1]}},"
    "   {b: {$literal: \"S\"}, v: \"$s\", keep: {$ne: [\"$s\", 0]}}],"
    "  as: \"r\", cond: {$eq: [\"$$r.keep\", true]}}}}},"
    " {$unwind: \"$rows\"},"
    " {$project: {_id: 0, key: {b: \"$rows.b\", active: {$literal: \"Y\"}, c: \"$kc\", d: \"$kd\"},"
    "  v: \"$rows.v\", w: \"$rows.w\"}}";

// Each document's fields but a leading ObjectId _id, printed; the ids apart.
std::string WithoutNewIds(const std::vector<DocPtr>& docs, std::vector<std::string>* ids) {
  std::string out = "[";
  for (const DocPtr& d : docs) {
    std::size_t from = 0;
    if (d->size() > 0 && d->key(0) == "_id" && d->at(0).type == BType::ObjectId) {
      from = 1;
      if (ids) ids->emplace_back(reinterpret_cast<const char*>(d->at(0).p), 12);
    }
    out += "{";
    for (std::size_t i = from; i < d->size(); ++i) {
      out += (i > from ? ", " : "") + d->key(i) + ": " + Show(d->at(i));
    }
    out += "}, ";
  }
  return out + "]";
}

// New ObjectIds given one after another: the same process part, each
// counter the one before plus one.
void ExpectGivenInOrder(const std::vector<std::string>& ids) {
  std::size_t wrong = 0;
  for (std::size_t i = 1; i < ids.size(); ++i) {
    auto counter = [](const std::string& id) {
      return (std::uint32_t(std::uint8_t(id[9])) << 16) | (std::uint32_t(std::uint8_t(id[10])) << 8) |
             std::uint8_t(id[11]);
    };
    const bool next = ids[i].substr(4, 5) == ids[i - 1].substr(4, 5) &&
                      counter(ids[i]) == ((counter(ids[i - 1]) + 1) & 0xFFFFFF);
    if (!next && ++wrong == 1) ADD_FAILURE() << "id " << i << " does not follow the one before";
  }
  EXPECT_EQ(wrong, 0u);
}

struct SplitCase {
  std::string stages;
  bool newIds;  // the documents stored get new ObjectIds
};

TEST(EngineSplit, StagesAfterTheLastHoldingOneOnThreadsGiveTheOneThreadAnswer) {
  const std::vector<DocPtr> docs = Input();
  const DocSource source(docs);
  const std::vector<SplitCase> cases = {
      {std::string(kSplitRows) + "]", false},
      // The same into a collection: the rows get new ids on the way.
      {std::string(kSplitRows) + ", {$out: \"t\"}]", true},
      // From the start: a $project, then a $match; the documents kept get
      // their ids at the end.
      {"[{$match: {a: \"Y\"}}, {$project: {_id: 0, c: 1, t: 1, x: 1,"
       " ct: {$concat: [\"$c\", \"-\", \"$t\"]}}}, {$match: {t: {$ne: \"NULL\"}}}, {$out: \"t\"}]",
       true},
      // Documents passed on as they are, and unwound ones keeping their _id.
      {"[{$match: {d: \"D1\"}}, {$unwind: \"$arr\"}, {$project: {c: 1, arr: 1, x: 1}}]", false},
      {"[{$unwind: \"$arr\"}, {$match: {arr: {$gt: 50}}}, {$project: {_id: 0, c: 1, arr: 1}},"
       " {$out: \"t\"}]",
       true},
      // After a sort and a limit.
      {"[{$sort: {v: -1, _id: 1}}, {$limit: 15000}, {$project: {_id: 0, v: 1, c: 1}}, {$out: \"t\"}]",
       true},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.stages);
    auto one = RunPipeline(LitList(c.stages), source, {}, 1);
    auto many = RunPipeline(LitList(c.stages), source, {}, 8);
    ASSERT_FALSE(one.err) << one.err.Text();
    ASSERT_FALSE(many.err) << many.err.Text();
    ASSERT_GT(one.value.docs.size(), 4096u);  // more than one batch
    ASSERT_EQ(one.value.docs.size(), many.value.docs.size());
    std::vector<std::string> idsOne, idsMany;
    EXPECT_EQ(WithoutNewIds(one.value.docs, &idsOne), WithoutNewIds(many.value.docs, &idsMany));
    if (!c.newIds) {
      EXPECT_EQ(testing::BytesOf(one.value.docs), testing::BytesOf(many.value.docs));
      continue;
    }
    ASSERT_EQ(idsMany.size(), many.value.docs.size());
    ExpectGivenInOrder(idsOne);
    ExpectGivenInOrder(idsMany);
  }
}

// Two documents fail, in different runs of the same batch: the one met
// first in input order is the answer, whichever thread met its failure
// first; a failure in a later batch is not reached.
TEST(EngineSplit, TheFirstFailureInInputOrderIsTheAnswer) {
  std::vector<DocPtr> docs;
  for (int i = 0; i < 12000; ++i) {
    M m{{"_id", Value(std::int64_t(i))}, {"n", Value(std::int32_t(i))}};
    if (i == 5000) {
      m.Set("arr", Value("text"));
    } else if (i == 7000 || i == 11000) {
      m.Set("arr", Value(2.5));
    } else {
      m.Set("arr", Value(List{Value(std::int32_t(i)), Value(std::int32_t(i + 1))}));
    }
    auto d = DocFromM(m);
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  const DocSource source(docs);
  const List stages = LitList("[{$project: {n: 1, k: {$size: \"$arr\"}}}, {$out: \"t\"}]");
  auto one = RunPipeline(stages, source, {}, 1);
  ASSERT_TRUE(one.err);
  EXPECT_NE(one.err.Text().find("string"), std::string::npos) << one.err.Text();
  for (int round = 0; round < 5; ++round) {
    auto many = RunPipeline(stages, source, {}, 8);
    ASSERT_TRUE(many.err);
    EXPECT_EQ(one.err.Text(), many.err.Text());
  }
}

// Pipelines run at once from several threads, each asking for threads of
// its own: each gets its own answer.
TEST(EngineSplit, PipelinesAtOnceGetTheirOwnAnswers) {
  const std::vector<DocPtr> docs = Input();
  const DocSource source(docs);
  const std::vector<std::string> pipelines = {
      std::string(kSplitRows) + ", {$out: \"t\"}]",
      "[{$project: {_id: 0, c: 1, u: 1, x: 1}}, {$match: {u: {$gt: 2}}}, {$out: \"t\"}]",
      "[{$unwind: \"$arr\"}, {$project: {arr: 1, d: 1}}]",
  };
  std::vector<std::string> want;
  for (const std::string& p : pipelines) {
    auto r = RunPipeline(LitList(p), source, {}, 1);
    ASSERT_FALSE(r.err) << r.err.Text();
    want.push_back(WithoutNewIds(r.value.docs, nullptr));
  }
  std::vector<std::string> got(pipelines.size() * 2);
  {
    std::vector<std::jthread> running;
    for (std::size_t k = 0; k < got.size(); ++k) {
      running.emplace_back([&, k] {
        auto r = RunPipeline(LitList(pipelines[k % pipelines.size()]), source, {}, 8);
        got[k] = r.err ? "error: " + r.err.Text() : WithoutNewIds(r.value.docs, nullptr);
      });
    }
  }
  for (std::size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(pipelines[k % pipelines.size()]);
    EXPECT_EQ(got[k], want[k % pipelines.size()]);
  }
}

}  // namespace
}  // namespace docstore::engine
