// A $project fed fields instead of documents: after an $unwind it builds its
// output from the unwound values without the unwound documents being made;
// a flat $project plans its output once per shape. Either way the output is
// what the stages give one document at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/internal.h"
#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

using testing::Agg;
using testing::Expect;

// The pipeline with an empty $match between its stages at `at` (a stage
// between them keeps them apart).
std::string Apart(const std::string& before, const std::string& after) {
  return "[" + before + ", {$match: {}}, " + after + "]";
}
std::string Together(const std::string& before, const std::string& after) {
  return "[" + before + ", " + after + "]";
}

using testing::BytesOf;

struct LiftCase {
  const char* docs;
  const char* before;  // stages up to the $unwind
  const char* project;
  const char* want;
};

// Rows lifted out of an unwound array: paths into the elements, constants,
// objects of them and dotted names, over elements of every kind.
TEST(EngineLift, UnwoundRowsProjectAsUnwoundDocumentsDo) {
  constexpr const char* kLiftRows =
      "[{_id: 1, k: \"K\", rows: [{a: 1, b: \"x\", c: {d: 2}}, {b: \"y\"}, 7, [{a: 3}, {a: 4}], "
      "{a: null}, {}]}, {_id: 2, k: \"L\", rows: {a: 5}}, {_id: 3, rows: []}, {_id: 4}]";
  const std::vector<LiftCase> cases = {
      {kLiftRows, "{$unwind: \"$rows\"}", "{$project: {_id: 0, a: \"$rows.a\", b: \"$rows.b\"}}",
       "[{a: 1, b: \"x\"}, {b: \"y\"}, {}, {a: [3, 4], b: []}, {a: null}, {}, {a: 5}]"},
      {kLiftRows, "{$unwind: \"$rows\"}",
       "{$project: {_id: 0, key: {k: \"$k\", lit: {$literal: \"Y\"}, a: \"$rows.a\"}, d: \"$rows.c.d\"}}",
       "[{key: {k: \"K\", lit: \"Y\", a: 1}, d: 2}, {key: {k: \"K\", lit: \"Y\"}}, "
       "{key: {k: \"K\", lit: \"Y\"}}, {key: {k: \"K\", lit: \"Y\", a: [3, 4]}, d: []}, "
       "{key: {k: \"K\", lit: \"Y\", a: null}}, {key: {k: \"K\", lit: \"Y\"}}, "
       "{key: {k: \"L\", lit: \"Y\", a: 5}}]"},
      {kLiftRows, "{$unwind: \"$rows\"}",
       "{$project: {\"o.k\": \"$k\", \"o.n.a\": \"$rows.a\", \"o.z\": \"$nope\", k: 1}}",
       "[{_id: 1, k: \"K\", o: {k: \"K\", n: {a: 1}}}, {_id: 1, k: \"K\", o: {k: \"K\", n: {}}}, "
       "{_id: 1, k: \"K\", o: {k: \"K\", n: {}}}, {_id: 1, k: \"K\", o: {k: \"K\", n: {a: [3, 4]}}}, "
       "{_id: 1, k: \"K\", o: {k: \"K\", n: {a: null}}}, {_id: 1, k: \"K\", o: {k: \"K\", n: {}}}, "
       "{_id: 2, k: \"L\", o: {k: \"L\", n: {a: 5}}}]"},
      // A computed name met in the input takes the input field's place.
      {kLiftRows, "{$unwind: \"$rows\"}", "{$project: {rows: \"$rows.b\", _id: 1, k: \"$k\"}}",
       "[{_id: 1, k: \"K\", rows: \"x\"}, {_id: 1, k: \"K\", rows: \"y\"}, {_id: 1, k: \"K\"}, "
       "{_id: 1, k: \"K\", rows: []}, {_id: 1, k: \"K\"}, {_id: 1, k: \"K\"}, {_id: 2, k: \"L\"}]"},
          // A dotted name whose parent the input has: the input's value gets it
      // (with its included fields only).
      {"[{_id: 1, rows: [{a: 1}, 2], o: {x: 1, y: 2}}]", "{$unwind: \"$rows\"}",
       "{$project: {_id: 0, \"o.a\": \"$rows.a\", \"o.y\": 1}}", "[{o: {y: 2, a: 1}}, {o: {y: 2}}]"},
      // Unwound documents of different keys taking turns.
      {"[{_id: 1, a: \"A\", rows: [{x: 1}, {x: 2}]}, {rows: [{x: 3}], _id: 2}, "
       "{_id: 3, b: \"B\", a: \"C\", rows: [{x: 4}]}, {_id: 4, a: \"D\", rows: [{x: 5}]}]",
       "{$unwind: \"$rows\"}", "{$project: {a: 1, x: \"$rows.x\", y: \"$a\", o: {b: \"$b\"}}}",
       "[{_id: 1, a: \"A\", x: 1, y: \"A\", o: {}}, {_id: 1, a: \"A\", x: 2, y: \"A\", o: {}}, "
       "{_id: 2, x: 3, o: {}}, {_id: 3, a: \"C\", x: 4, y: \"C\", o: {b: \"B\"}}, "
       "{_id: 4, a: \"D\", x: 5, y: \"D\", o: {}}]"},
      // The $unwind after a flat $project, the $project after the $unwind.
      {kLiftRows, "{$project: {_id: 0, k: 1, r: \"$rows\"}}, {$unwind: \"$r\"}",
       "{$project: {a: \"$r.a\", k: 1}}",
       "[{k: \"K\", a: 1}, {k: \"K\"}, {k: \"K\"}, {k: \"K\", a: [3, 4]}, {k: \"K\", a: null}, "
       "{k: \"K\"}, {k: \"L\", a: 5}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " " + c.project);
    const std::string fused = Agg(c.docs, Together(c.before, c.project));
    EXPECT_EQ(fused, Expect(c.want));
    EXPECT_EQ(fused, Agg(c.docs, Apart(c.before, c.project)));
  }
}

// Rows of unwound arrays lifted into a new document that holds a field of
// the row beside fields of the document the array was in (the same for every
// row of one array, different from array to array): each row's document is
// the one made from its unwound document.
TEST(EngineLift, RowsOfOneArrayShareWhatDoesNotChange) {
  constexpr const char* kDocs =
      "[{_id: 1, a: \"A1\", b: 1, c: {x: 1}, rows: [{s: \"p\", v: 1}, {s: \"q\"}, {s: \"r\", v: 3}]}, "
      "{_id: 2, a: \"A2\", c: {x: 2}, rows: [{s: \"p\", v: 4}, {v: 5}]}, "
      "{_id: 3, a: \"A3\", b: 3, rows: {s: \"alone\"}}, "
      "{_id: 4, b: 4, c: [1, 2], rows: [{s: \"t\"}, {s: \"u\", v: 6}, {s: \"w\"}]}, "
      "{_id: 5, rows: []}, "
      "{_id: 6, a: \"A6\", b: 6, c: {x: 6}, rows: [{s: 7}, {s: 8}]}, "
      "{a: \"A7\", _id: 7, b: 7, rows: [{s: 9}, {s: 10}, {s: 11}]}]";
  const std::vector<std::string> projections = {
      "{$project: {_id: 0, key: {s: \"$rows.s\", lit: {$literal: \"Y\"}, a: \"$a\", b: \"$b\", "
      "x: \"$c.x\"}, v: \"$rows.v\"}}",
      // The changing field last, in the middle, twice; nested documents.
      "{$project: {key: {a: \"$a\", b: \"$b\", s: \"$rows.s\"}, o: {n: {a: \"$a\"}, v: \"$rows.v\", "
      "b: \"$b\", v2: \"$rows.v\", id: \"$_id\"}}}",
      "{$project: {_id: 0, \"k.a\": \"$a\", \"k.s\": \"$rows.s\", \"k.in.b\": \"$b\", "
      "\"k.in.v\": \"$rows.v\", \"k.c\": \"$c\"}}",
  };
  for (const std::string& p : projections) {
    SCOPED_TRACE(p);
    const std::string together = Together("{$unwind: \"$rows\"}", p);
    const std::string apart = Apart("{$unwind: \"$rows\"}", p);
    const std::string want = Agg(kDocs, apart);
    EXPECT_FALSE(want.starts_with("error: ")) << want;
    EXPECT_EQ(Agg(kDocs, together), want);
    std::vector<DocPtr> in = testing::Docs(kDocs);
    auto l = RunPipeline(testing::LitList(together), DocSource(in));
    auto a = RunPipeline(testing::LitList(apart), DocSource(in));
    ASSERT_FALSE(l.err) << l.err.Text();
    ASSERT_FALSE(a.err) << a.err.Text();
    EXPECT_EQ(BytesOf(l.value.docs), BytesOf(a.value.docs));
  }
  EXPECT_EQ(Agg(kDocs, Together("{$unwind: \"$rows\"}", projections[0])),
            Expect("[{key: {s: \"p\", lit: \"Y\", a: \"A1\", b: 1, x: 1}, v: 1}, "
                   "{key: {s: \"q\", lit: \"Y\", a: \"A1\", b: 1, x: 1}}, "
                   "{key: {s: \"r\", lit: \"Y\", a: \"A1\", b: 1, x: 1}, v: 3}, "
                   "{key: {s: \"p\", lit: \"Y\", a: \"A2\", x: 2}, v: 4}, "
                   "{key: {lit: \"Y\", a: \"A2\", x: 2}, v: 5}, "
                   "{key: {s: \"alone\", lit: \"Y\", a: \"A3\", b: 3}}, "
                   "{key: {s: \"t\", lit: \"Y\", b: 4, x: []}}, "
                   "{key: {s: \"u\", lit: \"Y\", b: 4, x: []}, v: 6}, "
                   "{key: {s: \"w\", lit: \"Y\", b: 4, x: []}}, "
                   "{key: {s: 7, lit: \"Y\", a: \"A6\", b: 6, x: 6}}, "
                   "{key: {s: 8, lit: \"Y\", a: \"A6\", b: 6, x: 6}}, "
                   "{key: {s: 9, lit: \"Y\", a: \"A7\", b: 7}}, "
                   "{key: {s: 10, lit: \"Y\", a: \"A7\", b: 7}}, "
                   "{key: {s: 11, lit: \"Y\", a: \"A7\", b: 7}}]"));
}

// A $filter over a literal array keeps what it keeps over the array made
// first; the elements are all made before the condition is tried on any.
TEST(EngineLift, FilterOverALiteralArray) {
  constexpr const char* kDoc = "[{_id: 1, a: 1, b: [1, 2], s: \"t\"}]";
  struct Case {
    const char* items;
    const char* cond;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"[{n: \"$a\"}, {n: 2}, {n: \"$nope\"}, \"$nope\", 5]", "{$eq: [\"$$r.n\", 2]}",
       "[{f: [{n: 2}]}]"},
      {"[{n: \"$a\"}, {n: 2}, \"$nope\", 5]", "{$ne: [\"$$r\", null]}",
       "[{f: [{n: 1}, {n: 2}, 5]}]"},
      // A missing element stands as null.
      {"[\"$nope\", {n: \"$nope\"}, \"$s\"]", "{$literal: true}", "[{f: [null, {}, \"t\"]}]"},
      {"[\"$b\", [\"$a\"]]", "{$gt: [{$size: \"$$r\"}, 1]}", "[{f: [[1, 2]]}]"},
      // Nested: the condition filters a literal array of its own.
      {"[{l: [1, 2, 3]}, {l: [4]}]",
       "{$gte: [{$size: {$filter: {input: [\"$$r.l\", 0], as: \"q\", cond: \"$$q\"}}}, 1]}",
       "[{f: [{l: [1, 2, 3]}, {l: [4]}]}]"},
      // An element that fails is reported before any condition is tried.
      {"[{n: 1}, {$size: \"$s\"}]", "{$size: \"$$r\"}",
       "error: The argument to $size must be an array. Type of argument: string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.items);
    const std::string literal = std::string("[{$project: {_id: 0, f: {$filter: {input: ") +
                                c.items + ", as: \"r\", cond: " + c.cond + "}}}}]";
    EXPECT_EQ(Agg(kDoc, literal), Expect(c.want));
    const std::string made = std::string("[{$project: {_id: 0, arr: ") + c.items +
                             "}}, {$project: {f: {$filter: {input: \"$arr\", as: \"r\", cond: " +
                             c.cond + "}}}}]";
    if (std::string(c.want).starts_with("error: ")) continue;
    EXPECT_EQ(Agg(kDoc, literal), Agg(kDoc, made));
  }
}

// A $filter over a literal array of objects whose condition reads fields of
// its variable: the kept objects come out as made whole, the condition sees
// each object's fields (several, in any order, nested), elements of other
// kinds stay as they are, and the first failure is still that of the
// elements, before any condition runs.
TEST(EngineLift, FilterOverLiteralObjectsReadingTheirFields) {
  constexpr const char* kDoc = "[{_id: 1, a: 1, b: [1, 2], s: \"t\", o: {x: 2}}]";
  struct Case {
    const char* items;
    const char* cond;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"[{k: \"A\", v: \"$a\", keep: {$gt: [{$size: \"$b\"}, 1]}}, {k: \"B\", v: \"$nope\", keep: false}, "
       "{k: \"C\", keep: true, v: \"$s\"}, {k: \"D\", keep: \"$nope\"}]",
       "{$eq: [\"$$r.keep\", true]}",
       "[{f: [{k: \"A\", v: 1, keep: true}, {k: \"C\", keep: true, v: \"t\"}]}]"},
      // Two fields read, in another order than the objects hold them.
      {"[{a: 1, b: 2}, {b: 3, a: 4}, {a: 5}, {b: 6}, {b: 7, a: 8, c: 9}]",
       "{$and: [{$gt: [\"$$r.b\", 2]}, {$gt: [\"$$r.a\", 3]}]}",
       "[{f: [{b: 3, a: 4}, {b: 7, a: 8, c: 9}]}]"},
      // The same names at other places from one object to the next.
      {"[{b: 3, a: 4}, {b: 3.5, a: 9}, {a: 5, b: 6}, {b: \"long text\", a: 7}]",
       "{$and: [{$gt: [\"$$r.b\", 2]}, {$gt: [\"$$r.a\", 3]}]}",
       "[{f: [{b: 3, a: 4}, {b: 3.5, a: 9}, {a: 5, b: 6}, {b: \"long text\", a: 7}]}]"},
      {"[{o: \"$o\", n: 1}, {o: {x: 3}, n: 2}, {n: 3}]", "{$eq: [\"$$r.o.x\", 2]}",
       "[{f: [{o: {x: 2}, n: 1}]}]"},
      // Empty objects, also last.
      {"[{}, {n: 1}, {}]", "{$ne: [\"$$r.n\", 1]}", "[{f: [{}, {}]}]"},
      // Other elements beside the objects.
      {"[{n: 1}, 7, \"$s\", {n: \"$nope\"}, \"$nope\", [{n: 1}]]", "{$ne: [\"$$r.n\", 1]}",
       "[{f: [7, \"t\", {}, null, [{n: 1}]]}]"},
      // A filter in the condition over a field of the variable.
      {"[{l: [1, 2, 3], t: \"x\"}, {l: [4], t: \"y\"}, {l: \"$b\"}]",
       "{$gte: [{$size: {$filter: {input: \"$$r.l\", as: \"q\", cond: {$gt: [\"$$q\", 1]}}}}, 2]}",
       "[{f: [{l: [1, 2, 3], t: \"x\"}]}]"},
      // The condition reads no field of its variable.
      {"[{n: 1}, {n: 2}]", "{$eq: [{$literal: 1}, 1]}", "[{f: [{n: 1}, {n: 2}]}]"},
      // An element fails before the condition is tried (which would fail
      // another way).
      {"[{n: 1}, {m: {$size: \"$s\"}}]", "{$size: \"$$r.n\"}",
       "error: The argument to $size must be an array. Type of argument: string"},
      {"[{n: [1]}, {n: 1}]", "{$size: \"$$r.n\"}",
       "error: The argument to $size must be an array. Type of argument: int"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.items) + " " + c.cond);
    const std::string literal = std::string("[{$project: {_id: 0, f: {$filter: {input: ") +
                                c.items + ", as: \"r\", cond: " + c.cond + "}}}}]";
    EXPECT_EQ(Agg(kDoc, literal), Expect(c.want));
    if (std::string(c.want).starts_with("error: ")) continue;
    // Byte for byte as the filter over the array made first.
    const std::string made = std::string("[{$project: {_id: 0, arr: ") + c.items +
                             "}}, {$project: {f: {$filter: {input: \"$arr\", as: \"r\", cond: " +
                             c.cond + "}}}}]";
    std::vector<DocPtr> in = testing::Docs(kDoc);
    auto l = RunPipeline(testing::LitList(literal), DocSource(in));
    auto m = RunPipeline(testing::LitList(made), DocSource(in));
    ASSERT_FALSE(l.err) << l.err.Text();
    ASSERT_FALSE(m.err) << m.err.Text();
    EXPECT_EQ(BytesOf(l.value.docs), BytesOf(m.value.docs));
    EXPECT_EQ(BytesOf(l.value.docs), BytesOf(testing::Docs(c.want)));
  }
}

// A flat $project at the end of a pipeline (or before another $project)
// makes its documents straight from the values: over many key sequences
// taking turns (more than are kept at hand), they are the documents made one
// by one, and with $out the same after their new _id.
TEST(EngineLift, DocumentsMadeAtTheEndOverManyKeySequences) {
  const char* names[] = {"a", "b", "c", "d", "e", "f"};
  std::string docs = "[";
  for (int i = 0; i < 150; ++i) {
    const int mask = (i * 37 + i / 64) % 64;
    std::string doc = "{";
    for (int k = 0; k < 6; ++k) {
      const int f = (k + i) % 6;
      if (!(mask & (1 << f))) continue;
      if (doc.size() > 1) doc += ", ";
      doc += std::string(names[f]) + ": " + std::to_string(i * 10 + f);
    }
    docs += (i ? ", " : "") + doc + "}";
  }
  docs += "]";
  std::vector<DocPtr> in = testing::Docs(docs);
  constexpr const char* kProject = "{$project: {_id: 0, a: 1, b: 1, c: 1, d: 1, e: 1, x: \"$f\"}}";
  auto end = RunPipeline(testing::LitList(std::string("[") + kProject + "]"), DocSource(in));
  auto apart = RunPipeline(testing::LitList(Apart(kProject, "{$match: {}}")), DocSource(in));
  ASSERT_FALSE(end.err) << end.err.Text();
  ASSERT_FALSE(apart.err) << apart.err.Text();
  EXPECT_EQ(BytesOf(end.value.docs), BytesOf(apart.value.docs));
  EXPECT_EQ(testing::Show(*end.value.docs[1]), "{c: 12, a: 10, x: 15}");  // i = 1: c, f, a
  // Made for a $project after it: the same documents come out of that one.
  auto chained = RunPipeline(
      testing::LitList(std::string("[") + kProject + ", {$project: {a: 1, b: 1, c: 1, d: 1, e: 1, x: 1}}]"),
      DocSource(in));
  ASSERT_FALSE(chained.err) << chained.err.Text();
  EXPECT_EQ(BytesOf(chained.value.docs), BytesOf(apart.value.docs));

  auto out = RunPipeline(testing::LitList(std::string("[") + kProject + ", {$out: \"t\"}]"), DocSource(in));
  ASSERT_FALSE(out.err) << out.err.Text();
  ASSERT_EQ(out.value.docs.size(), apart.value.docs.size());
  for (std::size_t k = 0; k < out.value.docs.size(); ++k) {
    const Doc& d = *out.value.docs[k];
    const Doc& p = *apart.value.docs[k];
    ASSERT_EQ(d.size(), p.size() + 1);
    EXPECT_EQ(d.key(0), "_id");
    EXPECT_EQ(d.at(0).type, BType::ObjectId);
    for (std::size_t i = 0; i < p.size(); ++i) {
      EXPECT_EQ(d.key(i + 1), p.key(i));
      EXPECT_EQ(testing::Show(d.at(i + 1)), testing::Show(p.at(i)));
    }
  }
}

// Documents of different shapes taking turns through a flat $project: each
// gets the plan of its own shape (included fields in its order, a computed
// field in place of its namesake), as the projection does unplanned.
TEST(EngineLift, FlatProjectOverShapesTakingTurns) {
  constexpr const char* kDocs =
      "[{_id: 1, a: 1, b: 2}, {b: 3, _id: 2, c: 4}, {_id: 3, a: 5, b: 6}, {c: 7, a: 8}, "
      "{_id: 5, b: 9, a: 10}, {b: 12, _id: 6, c: 13}]";
  constexpr const char* kProjection = "{b: 1, c: \"$a\", x: {$literal: 0}}";
  const std::string projected = Agg(kDocs, std::string("[{$project: ") + kProjection + "}]");
  EXPECT_EQ(projected,
            Expect("[{_id: 1, b: 2, c: 1, x: 0}, {b: 3, _id: 2, x: 0}, {_id: 3, b: 6, c: 5, x: 0}, "
                   "{c: 8, x: 0}, {_id: 5, b: 9, c: 10, x: 0}, {b: 12, _id: 6, x: 0}]"));
  // A dotted path (of nothing) makes the projection one that is not planned.
  EXPECT_EQ(projected,
            Agg(kDocs, std::string("[{$project: {b: 1, c: \"$a\", x: {$literal: 0}, \"z.z\": 1}}]")));
}

// For $out, the documents of a last $project without an _id get a new
// ObjectId first, made with them; _id values given are still checked against
// each other and against the new ones.
TEST(EngineLift, OutGivesNewIdsOnTheWay) {
  constexpr const char* kOid = "ObjectId(\"5f0000000000000000000001\")";
  const std::string docs = std::string("[{_id: 1, o: ") + kOid + ", rows: [{a: 1}, {a: 2}]}, " +
                           "{_id: 2, rows: [{a: 3}]}, {_id: 3, rows: []}]";
  std::vector<DocPtr> in = testing::Docs(docs);
  struct Case {
    const char* stages;
    const char* without;  // the same stages without $out
  };
  const std::vector<Case> cases = {
      {"[{$unwind: \"$rows\"}, {$project: {_id: 0, a: \"$rows.a\", k: {x: \"$_id\"}}}, {$out: \"t\"}]",
       "[{$unwind: \"$rows\"}, {$project: {_id: 0, a: \"$rows.a\", k: {x: \"$_id\"}}}]"},
      {"[{$project: {_id: 0, rows: 1}}, {$out: \"t\"}]", "[{$project: {_id: 0, rows: 1}}]"},
      // Some have an _id (an ObjectId among them), some not.
      {"[{$project: {_id: \"$o\", n: \"$_id\"}}, {$out: \"t\"}]",
       "[{$project: {_id: \"$o\", n: \"$_id\"}}]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stages);
    auto out = RunPipeline(testing::LitList(c.stages), DocSource(in));
    ASSERT_FALSE(out.err) << out.err.Text();
    auto plain = RunPipeline(testing::LitList(c.without), DocSource(in));
    ASSERT_FALSE(plain.err) << plain.err.Text();
    ASSERT_EQ(out.value.docs.size(), plain.value.docs.size());
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < out.value.docs.size(); ++k) {
      const Doc& d = *out.value.docs[k];
      const Doc& p = *plain.value.docs[k];
      ASSERT_GT(d.size(), 0u);
      EXPECT_EQ(d.key(0), "_id");
      EXPECT_EQ(d.Id().type, BType::ObjectId);
      ids.push_back(testing::Show(d.Id()));
      // The rest as without $out.
      const std::size_t skip = p.Id().missing() ? 1 : 0;
      ASSERT_EQ(d.size(), p.size() + skip);
      for (std::size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(d.key(i + skip), p.key(i));
        EXPECT_EQ(testing::Show(d.at(i + skip)), testing::Show(p.at(i)));
      }
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  }
  // A given _id repeated is refused as before.
  const std::string twice = std::string("[{_id: 1, o: ") + kOid + "}, {_id: 2}, {_id: 3, o: " + kOid + "}]";
  EXPECT_EQ(Agg(twice, "[{$project: {_id: \"$o\"}}, {$out: \"t\"}]"),
            "error: E11000 duplicate key error collection: t index: _id_ dup key: { : "
            "\"5f0000000000000000000001\" }");
}

}  // namespace
}  // namespace docstore::engine
