// find (filter, sort, skip, limit, projection, count of matches), count and
// distinct.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

using testing::Expect;
using testing::LitM;
using testing::Show;

// Cases below lean on the irregularities here: _id 3 and _id 4 tie on n, _id 5 has no c, and only
// _id 1 has the embedded s. Changing a row shifts the expected results of many cases.
constexpr const char* kFindRows =
    "[{_id: 1, c: \"FR\", n: 3, s: {a: 1, b: 2}}, {_id: 2, c: \"DE\", n: 1},"
    " {_id: 3, c: \"FR\", n: 2}, {_id: 4, c: \"IT\", n: 2}, {_id: 5, n: 0}]";

struct FindCase {
  const char* filter;
  const char* projection;
  const char* sort;
  std::int64_t skip;
  // Zero means no limit, as the first case shows by returning all five rows.
  std::int64_t limit;
  const char* want;  // documents, or "error: <text>"
  // Counts what passes the filter, before skip and limit: skip 10 over five rows returns nothing
  // yet still matches 5. Error cases carry a filler 0 that is not compared.
  std::int64_t matched;
};

// Writes matched only when the query succeeds; on an error the caller's value stays as it was.
std::string RunOne(const FindCase& c, std::int64_t& matched) {
  std::vector<DocPtr> docs = testing::Docs(kFindRows);
  FindQuery q{LitM(c.filter), LitM(c.projection), LitM(c.sort), c.skip, c.limit};
  auto r = RunFind(q, DocSource(docs));
  if (r.err) return "error: " + r.err.Text();
  matched = r.value.matched;
  return Show(r.value.docs);
}

TEST(EngineFind, FilterSortSkipLimitProjection) {
  // Sorting comes before skip, and skip before limit. With sort {n: -1, _id: 1} the order is 1, 3,
  // 4, 2, 5; skip 1 drops _id 1 and limit 2 leaves 3 and 4. In the case sorted by c, _id 1 and _id
  // 3 tie on "FR", and the earlier row is expected first.
  const std::vector<FindCase> cases = {
      {"{}", "{}", "{}", 0, 0, kFindRows, 5},
      {"{c: \"FR\"}", "{}", "{}", 0, 0,
       "[{_id: 1, c: \"FR\", n: 3, s: {a: 1, b: 2}}, {_id: 3, c: \"FR\", n: 2}]", 2},
      {"{}", "{_id: 0, n: 1}", "{n: 1}", 0, 0, "[{n: 0}, {n: 1}, {n: 2}, {n: 2}, {n: 3}]", 5},
      {"{}", "{n: 1}", "{n: -1, _id: 1}", 1, 2, "[{_id: 3, n: 2}, {_id: 4, n: 2}]", 5},
      {"{}", "{n: 1}", "{}", 3, 0, "[{_id: 4, n: 2}, {_id: 5, n: 0}]", 5},
      {"{}", "{n: 1}", "{}", 1, 2, "[{_id: 2, n: 1}, {_id: 3, n: 2}]", 5},
      // A negative limit is a limit of its absolute value.
      {"{}", "{n: 1}", "{n: 1}", 0, -2, "[{_id: 5, n: 0}, {_id: 2, n: 1}]", 5},
      {"{n: {$gte: 2}}", "{c: 0, s: 0}", "{c: 1}", 0, 1, "[{_id: 1, n: 3}]", 3},
      {"{}", "{_id: 1}", "{}", 0, 2, "[{_id: 1}, {_id: 2}]", 5},
      {"{}", "{\"s.b\": 1, _id: 0}", "{}", 0, 1, "[{s: {b: 2}}]", 5},
      {"{}", "{\"s.b\": 0}", "{}", 0, 1, "[{_id: 1, c: \"FR\", n: 3, s: {a: 1}}]", 5},
      {"{}", "{}", "{}", 10, 0, "[]", 5},
      {"{}", "{}", "{n: 1}", 10, 1, "[]", 5},
      {"{x: 1}", "{}", "{n: 1}", 0, 0, "[]", 0},
      {"{$and: []}", "{}", "{}", 0, 0, "error: $and/$or/$nor must be a nonempty array", 0},
      {"{}", "{a: 1, n: 0}", "{}", 0, 0,
       "error: Projection cannot have a mix of inclusion and exclusion.", 0},
      {"{}", "{$a: 1}", "{}", 0, 0, "error: Unsupported projection option: $a", 0},
      {"{}", "{a: \"x\"}", "{}", 0, 0, "error: Unsupported projection option: a", 0},
      {"{}", "{}", "{n: 0}", 0, 0,
       "error: $sort key ordering must be 1 (for ascending) or -1 (for descending)", 0},
      {"{}", "{}", "{}", -1, 0, "error: bad skip value in query", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.projection + " " + c.sort + " skip " +
                 std::to_string(c.skip) + " limit " + std::to_string(c.limit));
    // No count can be -1, so a matched total that was never set cannot pass for a real one.
    std::int64_t matched = -1;
    // This call fills matched, so it has to run before the count is compared.
    EXPECT_EQ(RunOne(c, matched), Expect(c.want));
    if (!std::string_view(c.want).starts_with("error: ")) {
      EXPECT_EQ(matched, c.matched);
    }
  }
}

TEST(EngineFind, CountAndChunks) {
  std::vector<DocPtr> a = testing::Docs("[{_id: 1, c: \"FR\"}, {_id: 2, c: \"DE\"}]");
  std::vector<DocPtr> b = testing::Docs("[{_id: 3, c: \"FR\"}]");
  DocSource src;
  src.chunks.push_back(a);
  src.chunks.push_back(b);
  // The size is the sum over the chunks, 2 + 1.
  EXPECT_EQ(src.size(), 3u);
  auto n = CountMatches(LitM("{c: \"FR\"}"), src);
  ASSERT_FALSE(n.err);
  EXPECT_EQ(n.value, 2);
  // An empty filter matches every document, in both chunks.
  EXPECT_EQ(CountMatches(M::Make(), src).value, 3);
  EXPECT_EQ(CountMatches(LitM("{c: {$foo: 1}}"), src).err.Text(), "unknown operator: $foo");
  // Chunks are visited in order, as one natural order.
  auto r = RunFind(FindQuery{LitM("{c: \"FR\"}"), M(), M(), 0, 0}, src);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(Show(r.value.docs), Expect("[{_id: 1, c: \"FR\"}, {_id: 3, c: \"FR\"}]"));
  auto p = RunPipeline(testing::LitList("[{$skip: 1}]"), src);
  ASSERT_FALSE(p.err);
  // The skip runs across the whole source: only _id 1 is dropped, not the first document of each
  // chunk.
  EXPECT_EQ(Show(p.value.docs), Expect("[{_id: 2, c: \"DE\"}, {_id: 3, c: \"FR\"}]"));
}

TEST(EngineFind, Distinct) {
  std::vector<DocPtr> docs = testing::Docs(
      "[{_id: 1, c: \"FR\", t: [\"x\", \"y\"], p: {q: 1}}, {_id: 2, c: \"DE\", t: \"y\", p: {q: 1.0}},"
      " {_id: 3, c: \"FR\", t: [], p: [{q: 2}, {q: 3}]}, {_id: 4, c: null}, {_id: 5, t: [[1]]}]");
  // The filter picks the documents first, then the values at key are gathered from those left.
  auto show = [&](const char* key, const char* filter) {
    auto r = Distinct(key, LitM(filter), DocSource(docs));
    if (r.err) return "error: " + r.err.Text();
    return Show(Value(r.value));
  };
  // Values come in order of first appearance. The explicit null of _id 4 counts as a value, while
  // the absent c of _id 5 adds nothing.
  EXPECT_EQ(show("c", "{}"), "[\"FR\", \"DE\", null]");
  // Arrays are opened one level: [[1]] gives [1], the empty array gives nothing, and the plain "y"
  // of _id 2 repeats an element already seen.
  EXPECT_EQ(show("t", "{}"), "[\"x\", \"y\", [1]]");
  // 1 and 1.0 compare equal, so they give one value; the path also reaches into the array of _id 3
  // for 2 and 3.
  EXPECT_EQ(show("p.q", "{}"), "[1, 2, 3]");
  // Without _id 1, "DE" is met before "FR", so the order flips.
  EXPECT_EQ(show("c", "{_id: {$gt: 1}}"), "[\"DE\", \"FR\", null]");
  EXPECT_EQ(show("nope", "{}"), "[]");
  EXPECT_EQ(show("c.", "{}"), "error: FieldPath must not end with a '.'.");
  EXPECT_EQ(show("c", "{$or: []}"), "error: $and/$or/$nor must be a nonempty array");
}

}  // namespace
}  // namespace docstore::engine
