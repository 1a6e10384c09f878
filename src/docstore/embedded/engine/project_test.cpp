// $project and the expressions it computes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/internal.h"
#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

using testing::Agg;
using testing::AggCase;
using testing::Expect;
using testing::RunTable;

// Shared input for most tables here. Its values show up in the expected texts: a is an int, so
// $filter on it reports "not int", and arr has an empty string in the middle, so a filter on ""
// has something to drop. Changing a value means going through the rows that use it.
constexpr const char* kDoc = "[{_id: 1, a: 1, b: \"x\", c: {d: 3, e: 4}, arr: [\"p\", \"\", \"q\"]}]";

// Output follows the order of the document, not of the specification: {b: 1, a: 1} still gives a
// before b. _id stays unless it is set to 0, and that setting fits both modes: beside a: 1 the
// projection includes, alone it excludes and the rest of the document stays.
TEST(EngineProject, InclusionAndExclusion) {
  // A row holds the input documents, the pipeline and the expected result, which is either the
  // output documents or "error: " followed by the message. In the last row the path goes through
  // an array: {e: 3} becomes {} because it is still a document, while the scalar 5 is dropped.
  RunTable({
      {kDoc, "[{$project: {b: 1, a: 1}}]", "[{_id: 1, a: 1, b: \"x\"}]"},
      {kDoc, "[{$project: {b: true}}]", "[{_id: 1, b: \"x\"}]"},
      {kDoc, "[{$project: {_id: 0, a: 1}}]", "[{a: 1}]"},
      {kDoc, "[{$project: {_id: 0}}]", "[{a: 1, b: \"x\", c: {d: 3, e: 4}, arr: [\"p\", \"\", \"q\"]}]"},
      {kDoc, "[{$project: {\"c.d\": 1}}]", "[{_id: 1, c: {d: 3}}]"},
      {kDoc, "[{$project: {c: {e: 1}}}]", "[{_id: 1, c: {e: 4}}]"},
      {kDoc, "[{$project: {b: 0, c: 0}}]", "[{_id: 1, a: 1, arr: [\"p\", \"\", \"q\"]}]"},
      {kDoc, "[{$project: {\"c.d\": 0, _id: 0}}]",
       "[{a: 1, b: \"x\", c: {e: 4}, arr: [\"p\", \"\", \"q\"]}]"},
      // Missing fields are left out.
      {kDoc, "[{$project: {z: 1, a: 1}}]", "[{_id: 1, a: 1}]"},
      {kDoc, "[{$project: {_id: 0, z: 1}}]", "[{}]"},
      // A field held as null is kept, one missing stays missing.
      {"[{_id: 1, a: null, b: 2}]", "[{$project: {a: 1, z: 1}}]", "[{_id: 1, a: null}]"},
      {"[{_id: 1, c: [{d: 1, e: 2}, {e: 3}, 5]}]", "[{$project: {\"c.d\": 1}}]",
       "[{_id: 1, c: [{d: 1}, {}]}]"},
  });
}

// What a missing field turns into depends on where it is read: as a field's value it gives no
// field, inside an array expression it gives null so that the later elements keep their positions,
// and inside an object expression its key is left out. $literal keeps "$a" as text instead of
// reading it as a path.
TEST(EngineProject, RenamesAndComputedFields) {
  // The second document has no e under _id, so one pipeline meets the same path first present and
  // then absent. A value carried over from the first document would show up as a wrong e in the
  // second.
  constexpr const char* grouped =
      "[{_id: {c: \"FR\", e: \"E1\"}, k: 2}, {_id: {c: \"DE\"}, k: 1}]";
  RunTable({
      // Included fields keep their place; computed ones follow.
      {grouped, "[{$project: {_id: 0, c: \"$_id.c\", e: \"$_id.e\", k: 1}}]",
       "[{k: 2, c: \"FR\", e: \"E1\"}, {k: 1, c: \"DE\"}]"},
      {grouped, "[{$project: {_id: 1}}]", "[{_id: {c: \"FR\", e: \"E1\"}}, {_id: {c: \"DE\"}}]"},
      // Fields of one embedded document read in any order, again, or absent.
      {grouped, "[{$project: {_id: 0, e: \"$_id.e\", c: \"$_id.c\", x: \"$_id.x\", f: \"$_id.e\"}}]",
       "[{e: \"E1\", c: \"FR\", f: \"E1\"}, {c: \"DE\"}]"},
      {grouped, "[{$project: {c: \"$_id.c\", n: \"$k\"}}]",
       "[{_id: {c: \"FR\", e: \"E1\"}, c: \"FR\", n: 2}, {_id: {c: \"DE\"}, c: \"DE\", n: 1}]"},
      {kDoc, "[{$project: {_id: \"$b\", a: 1}}]", "[{_id: \"x\", a: 1}]"},
      {kDoc, "[{$project: {x: \"$nope\", y: \"$c.nope\"}}]", "[{_id: 1}]"},
      {kDoc, "[{$project: {n: {$size: \"$arr\"}}}]", "[{_id: 1, n: 3}]"},
      {kDoc, "[{$project: {_id: 0, k: {$literal: \"$a\"}, one: {$literal: 1}}}]",
       "[{k: \"$a\", one: 1}]"},
      {kDoc, "[{$project: {_id: 0, l: [\"$a\", \"$nope\", 2]}}]", "[{l: [1, null, 2]}]"},
      {kDoc, "[{$project: {_id: 0, o: {x: \"$a\", y: \"$nope\"}}}]", "[{o: {x: 1}}]"},
      {kDoc, "[{$project: {_id: 0, r: \"$$ROOT.c.d\", cur: \"$$CURRENT.a\"}}]", "[{r: 3, cur: 1}]"},
  });
}

// A key repeated in an embedded document is found at its first place, however
// the fields are read (in order, out of order, again), with few keys or many.
TEST(EngineProject, RepeatedKeyOfAnEmbeddedDocumentIsFoundFirst) {
  // The smallest n is 3 because k2 is read too; there k2 is also the last numbered key.
  for (int n : {3, 8, 9, 40}) {
    SCOPED_TRACE(n);
    internal::BsonBuilder e;
    for (int i = 0; i < n; ++i) e.Append("k" + std::to_string(i), OwnedValue::Int32(i).view());
    // This second k1 sits after k(n-1). The pipeline reads k(n-1) as z and then k1 again as c, so
    // a search that just went on from z would meet this one and give -1 instead of 1.
    e.Append("k1", OwnedValue::Int32(-1).view());
    // sub owns the bytes and the view made from it below merely points at them, so it has to stay
    // alive while that view is in use.
    const std::string sub = e.Finish();
    DocBuilder b;
    b.Append("_id", OwnedValue::Int32(7).view());
    // No length goes with the pointer: a BSON document begins with its own total size.
    b.Append("e", ValueView{BType::Document, reinterpret_cast<const std::uint8_t*>(sub.data())});
    const std::vector<DocPtr> in = {b.Finish()};
    const std::string last = "k" + std::to_string(n - 1);
    // The reads go to places 0, 1, n-1, 1 and 2: in order, then a jump to the end, then back
    // twice.
    auto r = RunPipeline(testing::LitList("[{$project: {_id: 0, a: \"$e.k0\", b: \"$e.k1\", z: \"$e." + last +
                                          "\", c: \"$e.k1\", d: \"$e.k2\"}}]"),
                         DocSource(in));
    // A fatal assertion leaves the test here, so the value is not looked at after an error.
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(testing::Show(r.value.docs), Expect("[{a: 0, b: 1, z: " + std::to_string(n - 1) + ", c: 1, d: 2}]"));
  }
}

// Fields of embedded documents read out of order, absent, again, and
// alternating between two documents, with few fields or many, in documents
// whose names are the same as the document's before, a prefix of them, or
// different: each read gives the value the field holds there.
TEST(EngineProject, FieldsOfEmbeddedDocumentsInAnyOrder) {
  // Document d's embedded document e holds k0..k(n-1) = 100 * d + i, its f
  // holds k0..k(n-1) = -i.
  for (int n : {2, 8, 9, 40}) {
    // With n = 2 the third document's e shrinks to k0 alone, and mid and last are both 1. Its
    // expected output is then {a: 200, d: 200, i: -1, o: -1}.
    SCOPED_TRACE(n);
    // Values tell where a read landed. With base 100 * d and sign 1, k4 of document 1 is 104; with
    // base 0 and sign -1 it is -4 in whichever document. The reads from f use mid and last, which
    // are at least 1, so what they give is negative and can't be mistaken for a value of e.
    auto sub = [](int count, int base, int sign) {
      internal::BsonBuilder e;
      for (int i = 0; i < count; ++i) e.Append("k" + std::to_string(i), OwnedValue::Int32(base + sign * i).view());
      return e.Finish();
    };
    // Holds e of document d at 2 * d and its f at 2 * d + 1. It is filled completely before the
    // next loop takes pointers into it: a push_back that reallocates moves the strings, and the
    // bytes of a short string can move with it.
    std::vector<std::string> subs;
    std::vector<DocPtr> in;
    const int sizes[] = {n, n, n - 1, n};  // the third lacks its last field
    for (int d = 0; d < 4; ++d) {
      subs.push_back(sub(sizes[d], 100 * d, 1));
      subs.push_back(sub(n, 0, -1));
    }
    // subs no longer changes from here on, so the data pointers placed in the views stay valid
    // until the end of this round.
    for (int d = 0; d < 4; ++d) {
      DocBuilder b;
      b.Append("_id", OwnedValue::Int32(d).view());
      b.Append("e", ValueView{BType::Document, reinterpret_cast<const std::uint8_t*>(subs[2 * d].data())});
      b.Append("f", ValueView{BType::Document, reinterpret_cast<const std::uint8_t*>(subs[2 * d + 1].data())});
      in.push_back(b.Finish());
    }
    const int last = n - 1, mid = n / 2;
    // (output name, embedded document, field number; -1 for a name no
    // document holds)
    struct Read {
      // The name must differ from read to read, since it becomes a key of the $project
      // specification and of the expected document.
      const char* out;
      char doc;
      int field;
    };
    // For n = 9 the places read in e are 0, 1, 8, 0, none, 4, 4, 8, 1, none. Between the two reads
    // of 4 comes place 4 of f, so a position remembered for one embedded document must not be used
    // for the other, and a failed search must not spoil the read after it.
    const Read reads[] = {{"a", 'e', 0},  {"b", 'e', 1},   {"c", 'e', last}, {"d", 'e', 0},  {"g", 'e', -1},
                          {"h", 'e', mid}, {"i", 'f', mid}, {"j", 'e', mid},  {"l", 'e', last}, {"m", 'e', 1},
                          {"o", 'f', last}, {"p", 'e', -1}};
    // Without _id: 0 the output would begin with _id, which the expected text below doesn't have.
    std::string project = "{_id: 0";
    for (const Read& r : reads) {
      project += std::string(", ") + r.out + ": \"$" + r.doc + "." + (r.field < 0 ? "nope" : "k" + std::to_string(r.field)) + "\"";
    }
    project += "}";
    // The expected text is worked out from the sizes and the value formula alone, in the order of
    // reads, because computed fields come out in the order they are defined.
    std::string want = "[";
    for (int d = 0; d < 4; ++d) {
      want += d ? ", {" : "{";
      bool first = true;
      for (const Read& r : reads) {
        // The count is that of the embedded document being read: the third document's e is one
        // short, its f is not.
        const int count = r.doc == 'e' ? sizes[d] : n;
        // A read of an absent field leaves no key in the output, not a null, so it adds nothing
        // here either.
        if (r.field < 0 || r.field >= count) continue;
        const int v = r.doc == 'e' ? 100 * d + r.field : -r.field;
        want += std::string(first ? "" : ", ") + r.out + ": " + std::to_string(v);
        first = false;
      }
      want += "}";
    }
    want += "]";
    // All four documents go through one run, so whatever is remembered from one document's layout
    // is put to the test by the next, including the change to a shorter e and back.
    auto got = RunPipeline(testing::LitList("[{$project: " + project + "}]"), DocSource(in));
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_EQ(testing::Show(got.value.docs), Expect(want));
  }
}

// A dotted name builds the embedded document it names.
TEST(EngineProject, DottedComputedFields) {
  // A parent that is named but not included loses its old fields and keeps its place: c becomes
  // {z: "x"} after b. In an array of documents the scalar 5 is dropped and nested arrays are
  // entered. Two paths conflict when one is the same as or a prefix of the other, in either order;
  // the message names the later one first and repeats the specification as written, with 1.0 still
  // a double.
  RunTable({
      {kDoc, "[{$project: {\"x.y\": \"$a\"}}]", "[{_id: 1, x: {y: 1}}]"},
      {kDoc, "[{$project: {_id: 0, \"x.y.z\": \"$b\"}}]", "[{x: {y: {z: \"x\"}}}]"},
      // Several names under one parent merge, in definition order.
      {kDoc, "[{$project: {_id: 0, \"x.p\": \"$a\", \"x.q\": \"$b\", \"y.r\": {$literal: 2}}}]",
       "[{x: {p: 1, q: \"x\"}, y: {r: 2}}]"},
      {kDoc, "[{$project: {_id: 0, \"x.p\": \"$a\", x: {q: \"$b\"}}}]",
       "[{x: {p: 1, q: \"x\"}}]"},
      // Beside included fields: a parent present in the document keeps its
      // place and its included sub-fields.
      {kDoc, "[{$project: {a: 1, \"c.z\": \"$b\", b: 1}}]",
       "[{_id: 1, a: 1, b: \"x\", c: {z: \"x\"}}]"},
      {kDoc, "[{$project: {\"c.e\": 1, \"c.z\": \"$a\", arr: 1}}]",
       "[{_id: 1, c: {e: 4, z: 1}, arr: [\"p\", \"\", \"q\"]}]"},
      {kDoc, "[{$project: {_id: 0, \"c.d\": {$literal: 9}}}]", "[{c: {d: 9}}]"},
      // A scalar parent is replaced; each document of an array gets the field.
      {kDoc, "[{$project: {_id: 0, \"a.n\": \"$b\"}}]", "[{a: {n: \"x\"}}]"},
      {"[{_id: 1, l: [{k: 1}, 5, {k: 2}, [{k: 3}]]}]", "[{$project: {_id: 0, \"l.n\": \"$_id\"}}]",
       "[{l: [{n: 1}, {n: 1}, [{n: 1}]]}]"},
      {"[{_id: 1, l: [{k: 1}, {j: 2}]}]", "[{$project: {_id: 0, \"l.k\": 1, \"l.n\": {$literal: 0.5}}}]",
       "[{l: [{k: 1, n: 0.5}, {n: 0.5}]}]"},
      // A missing value leaves the parent empty.
      {kDoc, "[{$project: {_id: 0, \"x.y\": \"$nope\"}}]", "[{x: {}}]"},
      {"[{_id: {c: \"FR\"}, n: 2}]", "[{$project: {\"_id.k\": \"$n\"}}]", "[{_id: {k: 2}}]"},
      // A dotted name that collides with another path is refused.
      {kDoc, "[{$project: {a: 1, \"a.b\": \"$b\"}}]",
       "error: specification contains two conflicting paths. Cannot specify both 'a.b' and 'a': "
       "{ a: 1, a.b: \"$b\" }"},
      {kDoc, "[{$project: {\"a.b\": \"$b\", a: \"$c\"}}]",
       "error: specification contains two conflicting paths. Cannot specify both 'a' and 'a.b': "
       "{ a.b: \"$b\", a: \"$c\" }"},
      {kDoc, "[{$project: {\"a.b\": 1.0, a: {b: {c: \"$c\"}}}}]",
       "error: specification contains two conflicting paths. Cannot specify both 'a.b.c' and "
       "'a.b': { a.b: 1.0, a: { b: { c: \"$c\" } } }"},
  });
}

// Without "as" the element is called $$this. A missing input gives null, while an input of another
// type is an error. An element lacking the compared field is simply tested as missing: {j: 3} has
// no k and fails $gte against 2. In the $size row the condition drops "" and "q", which leaves one
// element.
TEST(EngineProject, Filter) {
  RunTable({
      {kDoc, "[{$project: {_id: 0, f: {$filter: {input: \"$arr\", as: \"v\", cond: {$ne: [\"$$v\", \"\"]}}}}}]",
       "[{f: [\"p\", \"q\"]}]"},
      {kDoc, "[{$project: {_id: 0, f: {$filter: {input: \"$arr\", cond: {$ne: [\"$$this\", \"\"]}}}}}]",
       "[{f: [\"p\", \"q\"]}]"},
      {kDoc,
       "[{$project: {_id: 0, n: {$size: {$filter: {input: \"$arr\", as: \"v\","
       " cond: {$and: [{$ne: [\"$$v\", \"\"]}, {$ne: [\"$$v\", \"q\"]}]}}}}}}]",
       "[{n: 1}]"},
      {"[{_id: 1, a: [{k: 1}, {k: 2}, {j: 3}]}]",
       "[{$project: {_id: 0, f: {$filter: {input: \"$a\", as: \"e\", cond: {$gte: [\"$$e.k\", 2]}}}}}]",
       "[{f: [{k: 2}]}]"},
      {kDoc, "[{$project: {_id: 0, f: {$filter: {input: \"$nope\", cond: true}}}}]", "[{f: null}]"},
      {kDoc, "[{$project: {f: {$filter: {input: \"$a\", cond: true}}}}]",
       "error: input to $filter must be an array not int"},
      {kDoc, "[{$project: {f: {$filter: {input: \"$arr\"}}}}]",
       "error: Missing 'cond' parameter to $filter"},
      {kDoc, "[{$project: {f: {$filter: {cond: true}}}}]",
       "error: Missing 'input' parameter to $filter"},
      {kDoc, "[{$project: {f: {$filter: {input: \"$arr\", cond: true, x: 1}}}}]",
       "error: Unrecognized parameter to $filter: x"},
      {kDoc, "[{$project: {f: {$filter: {input: \"$arr\", as: \"v\", cond: \"$$w\"}}}}]",
       "error: Use of undefined variable: w"},
      {kDoc, "[{$project: {f: {$filter: {input: \"$arr\", as: \"V\", cond: true}}}}]",
       "error: 'V' starts with an invalid character for a user variable name"},
  });
}

using testing::BytesOf;

// $filter's array holds the elements that pass under the keys "0", "1", ...
// whatever the input's keys were, byte for byte as written out; when every
// element passes, the input comes back as it was.
TEST(EngineProject, FilterGivesAFreshlyNumberedArray) {
  // The condition sees the current element as $$v, the name the pipeline below binds.
  struct Case {
    const char* arr;
    const char* cond;
    const char* want;  // the filtered array
  };
  // The rows drop elements at the front, at the end and in between. In [5, 1, 2, 3] the kept run
  // had the keys "1" to "3" and must come out as "0" to "2". In the last row the inner filter
  // counts how often v occurs in [v, 2, 3]: once for 1 and 4, twice for 2 and 3, so those two
  // pass.
  const std::vector<Case> cases = {
      {"[1, 2, 3]", "true", "[1, 2, 3]"},
      {"[1, 2, 3]", "false", "[]"},
      {"[]", "true", "[]"},
      {"[5, 1, 2, 3]", "{$lt: [\"$$v\", 5]}", "[1, 2, 3]"},
      {"[1, 2, 3, 5]", "{$lt: [\"$$v\", 5]}", "[1, 2, 3]"},
      {"[1, 5, 2, 5, 3]", "{$lt: [\"$$v\", 5]}", "[1, 2, 3]"},
      {"[\"a\", null, \"\", \"NULL\", \"b\", [\"c\"], {d: 1}]",
       "{$and: [{$ne: [\"$$v\", null]}, {$ne: [\"$$v\", \"\"]}, {$ne: [\"$$v\", \"NULL\"]}]}",
       "[\"a\", \"b\", [\"c\"], {d: 1}]"},
      {"[[1, 2], [], [3]]", "{$gt: [{$size: \"$$v\"}, 0]}", "[[1, 2], [3]]"},
      // A filter of the filtered array.
      {"[1, 2, 3, 4]",
       "{$gt: [{$size: {$filter: {input: [\"$$v\", 2, 3], as: \"w\", cond: {$eq: [\"$$w\", \"$$v\"]}}}}, 1]}",
       "[2, 3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.arr) + " " + c.cond);
    std::vector<DocPtr> in = testing::Docs(std::string("[{_id: 1, a: ") + c.arr + "}]");
    auto r = RunPipeline(testing::LitList(std::string("[{$project: {_id: 0, f: {$filter: {input: "
                                                      "\"$a\", as: \"v\", cond: ") +
                                          c.cond + "}}}}]"),
                         DocSource(in));
    ASSERT_FALSE(r.err) << r.err.Text();
    // Bytes are compared because the text of an array, such as [1, 2, 3], writes no keys, and the
    // keys are what this test is about.
    EXPECT_EQ(BytesOf(r.value.docs), BytesOf(testing::Docs(std::string("[{f: ") + c.want + "}]")));
  }

  // Arrays stored with keys out of the usual numbering.
  const std::vector<std::vector<std::string>> keyings = {
      {"0", "1", "2"}, {"1", "2", "3"}, {"2", "1", "0"}, {"0", "1", "x"}, {"0", "01", "2"}, {"a", "b", "c"}};
  // The first keying is the usual one, for comparison. The others start too high, run backwards,
  // go wrong at the last key, hold a number with a leading zero, or hold no numbers at all.
  for (const auto& keys : keyings) {
    SCOPED_TRACE(keys[0] + "," + keys[1] + "," + keys[2]);
    internal::BsonBuilder arr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // The elements are 10, 11 and 12, so that none equals an array position.
      const OwnedValue v = OwnedValue::Int32(std::int32_t(10 + i));
      arr.Append(keys[i], v.view());
    }
    const std::string arrBytes = arr.Finish();
    internal::BsonBuilder doc;
    doc.Append("a", ValueView{BType::Array, reinterpret_cast<const std::uint8_t*>(arrBytes.data())});
    const std::string docBytes = doc.Finish();
    // The document is made from raw bytes since array text has no way to spell its keys.
    auto d = DocFromBson(reinterpret_cast<const std::uint8_t*>(docBytes.data()), docBytes.size());
    ASSERT_FALSE(d.err) << d.err.Text();
    std::vector<DocPtr> in{d.value};
    // The first condition keeps all three elements, the second drops the middle one, 11.
    for (const char* cond : {"true", "{$ne: [\"$$v\", 11]}"}) {
      SCOPED_TRACE(cond);
      auto r = RunPipeline(testing::LitList(std::string("[{$project: {_id: 0, f: {$filter: {input: "
                                                        "\"$a\", as: \"v\", cond: ") +
                                            cond + "}}}}]"),
                           DocSource(in));
      ASSERT_FALSE(r.err) << r.err.Text();
      // The wanted bytes don't depend on the keying. Even when all elements pass, an array stored
      // under "a", "b", "c" must be written out just like the parsed [10, 11, 12].
      const char* want = std::string(cond) == "true" ? "[{f: [10, 11, 12]}]" : "[{f: [10, 12]}]";
      EXPECT_EQ(BytesOf(r.value.docs), BytesOf(testing::Docs(want)));
    }
  }
}

// $concat gives null when an operand is null or missing, and "" for no operands; numbers and dates
// are refused, not converted. In $and an empty string counts as true (_id 5), while in $or a
// missing field and 0 count as false. An empty $and is true. Numbers compare by value across
// types, so 1 equals 1.0.
TEST(EngineProject, ConcatNeAnd) {
  // The five documents pair a with a different text, a null, a missing field, an equal text, and
  // an equal but empty text.
  constexpr const char* docs =
      "[{_id: 1, a: \"x\", b: \"y\"}, {_id: 2, a: \"x\", b: null}, {_id: 3, a: \"x\"},"
      " {_id: 4, a: \"x\", b: \"x\"}, {_id: 5, a: \"\", b: \"\"}]";
  RunTable({
      {docs, "[{$project: {s: {$concat: [\"$a\", \"-\", \"$b\"]}}}]",
       "[{_id: 1, s: \"x-y\"}, {_id: 2, s: null}, {_id: 3, s: null}, {_id: 4, s: \"x-x\"},"
       " {_id: 5, s: \"-\"}]"},
      {docs, "[{$project: {s: {$concat: []}}}]",
       "[{_id: 1, s: \"\"}, {_id: 2, s: \"\"}, {_id: 3, s: \"\"}, {_id: 4, s: \"\"}, {_id: 5, s: \"\"}]"},
      {docs, "[{$project: {d: {$ne: [\"$a\", \"$b\"]}}}]",
       "[{_id: 1, d: true}, {_id: 2, d: true}, {_id: 3, d: true}, {_id: 4, d: false},"
       " {_id: 5, d: false}]"},
      // Missing is not null in expressions.
      {docs, "[{$project: {n: {$ne: [\"$b\", null]}, e: {$eq: [\"$b\", null]}}}]",
       "[{_id: 1, n: true, e: false}, {_id: 2, n: false, e: true}, {_id: 3, n: true, e: false},"
       " {_id: 4, n: true, e: false}, {_id: 5, n: true, e: false}]"},
      {docs, "[{$project: {k: {$and: [\"$a\", {$ne: [\"$b\", \"y\"]}]}}}]",
       "[{_id: 1, k: false}, {_id: 2, k: true}, {_id: 3, k: true}, {_id: 4, k: true},"
       " {_id: 5, k: true}]"},
      {docs, "[{$project: {k: {$and: []}, o: {$or: [\"$nope\", 0]}}}]",
       "[{_id: 1, k: true, o: false}, {_id: 2, k: true, o: false}, {_id: 3, k: true, o: false},"
       " {_id: 4, k: true, o: false}, {_id: 5, k: true, o: false}]"},
      {"[{_id: 1, a: 1, b: 1.0}, {_id: 2, a: 1, b: 2L}]",
       "[{$project: {_id: 0, eq: {$eq: [\"$a\", \"$b\"]}, gt: {$gt: [\"$b\", \"$a\"]}}}]",
       "[{eq: true, gt: false}, {eq: false, gt: true}]"},
      {"[{_id: 1, a: \"x\", n: 1}]", "[{$project: {s: {$concat: [\"$a\", \"$n\"]}}}]",
       "error: $concat only supports strings, not int"},
      {"[{_id: 1, a: \"x\", n: 1.5}]", "[{$project: {s: {$concat: [\"$a\", \"$n\"]}}}]",
       "error: $concat only supports strings, not double"},
      {"[{_id: 1, a: \"x\", n: Date(0)}]", "[{$project: {s: {$concat: [\"$n\"]}}}]",
       "error: $concat only supports strings, not date"},
  });
}

// $size counts the outer elements, so [[1, 2]] has size 1, and a list written directly under $size
// is its argument list. Unlike $filter, it refuses a missing input. $substr first turns numbers
// and dates into text: the date reads 2015-01-01T00:00:00.000Z, so 10 characters from 0 give the
// day and 12 from 11 give the time. Null, or a start past the end, gives "".
TEST(EngineProject, SizeAndSubstr) {
  RunTable({
      {"[{_id: 1, a: []}, {_id: 2, a: [[1, 2]]}]", "[{$project: {n: {$size: \"$a\"}}}]",
       "[{_id: 1, n: 0}, {_id: 2, n: 1}]"},
      {"[{_id: 1}]", "[{$project: {n: {$size: \"$a\"}}}]",
       "error: The argument to $size must be an array. Type of argument: missing"},
      {"[{_id: 1, a: \"abc\"}]", "[{$project: {n: {$size: \"$a\"}}}]",
       "error: The argument to $size must be an array. Type of argument: string"},
      {"[{_id: 1}]", "[{$project: {n: {$size: [\"$a\", \"$b\"]}}}]",
       "error: Expression $size takes exactly 1 arguments. 2 were passed in."},
      {"[{_id: 1, s: \"hello\", t: Date(1420070400000), n: 42, z: null}]",
       "[{$project: {_id: 0, a: {$substr: [\"$s\", 1, 3]}, b: {$substr: [\"$t\", 0, 10]},"
       " c: {$substr: [\"$n\", 0, 5]}, d: {$substr: [\"$z\", 0, 1]}, e: {$substr: [\"$s\", 9, 1]},"
       " f: {$substr: [\"$t\", 11, 12]}}}]",
       "[{a: \"ell\", b: \"2015-01-01\", c: \"42\", d: \"\", e: \"\", f: \"00:00:00.000\"}]"},
      {"[{_id: 1, s: \"x\"}]", "[{$project: {a: {$substr: [\"$s\", \"0\", 1]}}}]",
       "error: $substr: starting index must be a numeric type (is BSON type string)"},
      {"[{_id: 1, s: [1]}]", "[{$project: {a: {$substr: [\"$s\", 0, 1]}}}]",
       "error: can't convert from BSON type array to String"},
      {"[{_id: 1, s: \"x\"}]", "[{$project: {a: {$substr: [\"$s\", 0]}}}]",
       "error: Expression $substr takes exactly 3 arguments. 2 were passed in."},
  });
}

// $eq and $ne tell equality as the ordering comparisons do: equal exactly
// when both $lte and $gte hold, across kinds (numbers of every kind, texts
// sharing a start or holding a zero byte, documents, arrays, missing, null).
TEST(EngineProject, EqualityAgreesWithOrdering) {
  // Some neighbours are chosen to be nearly equal. 9007199254740993 is 2^53 + 1, which a double
  // can't hold: converted to one it would wrongly equal 9007199254740992.0. "x\0y" would equal "x"
  // if the comparison stopped at the zero byte. The two patterns differ in their options alone.
  const std::vector<std::string> values = {
      "1", "1.0", "1L", "2", "0", "-0.0", "2.5", "9007199254740993L", "9007199254740992.0", "null",
      "\"x\"", "\"\"", "\"xy\"", "\"x\\0y\"", "\"NULL\"", "true", "false", "Date(0)", "Date(1)",
      "ObjectId(\"5f0000000000000000000001\")", "ObjectId(\"5f0000000000000000000002\")",
      "[1, 2]", "[1.0, 2]", "[2, 1]", "[]", "{k: 1}", "{k: 1.0}", "{k: 1, j: 2}", "{}", "/a/i",
      "/a/"};
  // Every pair, with "missing" (no field) on either side.
  std::string docs = "[";
  std::vector<std::pair<std::string, std::string>> pairs;
  // The index one past the last value stands for the missing field, hence <= in both loops. The 31
  // values thus give 32 * 32 = 1024 pairs.
  for (std::size_t i = 0; i <= values.size(); ++i) {
    for (std::size_t j = 0; j <= values.size(); ++j) {
      const std::string a = i < values.size() ? values[i] : "missing";
      const std::string b = j < values.size() ? values[j] : "missing";
      // Recorded before the document is written, so the pair at index k belongs to the document
      // with _id k + 1.
      pairs.emplace_back(a, b);
      if (docs.size() > 1) docs += ", ";
      docs += "{_id: " + std::to_string(pairs.size());
      if (a != "missing") docs += ", a: " + a;
      if (b != "missing") docs += ", b: " + b;
      docs += "}";
    }
  }
  docs += "]";
  std::vector<DocPtr> in = testing::Docs(docs);
  ASSERT_EQ(in.size(), pairs.size());
  auto r = RunPipeline(testing::LitList("[{$project: {_id: 0, eq: {$eq: [\"$a\", \"$b\"]}, "
                                        "ne: {$ne: [\"$a\", \"$b\"]}, lte: {$lte: [\"$a\", \"$b\"]}, "
                                        "gte: {$gte: [\"$a\", \"$b\"]}}}]"),
                       DocSource(in));
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.value.docs.size(), pairs.size());
  // Counted because the checks in the loop compare the operators just with one another and would
  // also pass if nothing were ever equal. The total expected at the end is 31 + 1 + 6 + 2 + 2 + 2
  // = 44; the three ones add 6 because both orders of a pair are present.
  int equal = 0;
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    SCOPED_TRACE(pairs[k].first + " vs " + pairs[k].second);
    // Results are matched to pairs by position, as the output has no _id.
    const Doc& d = *r.value.docs[k];
    ASSERT_EQ(d.size(), 4u);
    // The fields come in definition order: eq, ne, lte, gte. Their number and types are asserted
    // first, so the reads below stay in range and find booleans.
    for (std::size_t f = 0; f < 4; ++f) ASSERT_EQ(d.at(f).type, BType::Bool);
    const bool eq = d.at(0).Bool(), ne = d.at(1).Bool(), lte = d.at(2).Bool(), gte = d.at(3).Bool();
    EXPECT_EQ(eq, lte && gte);
    EXPECT_EQ(ne, !eq);
    equal += eq ? 1 : 0;
  }
  // The pairs of equal values: each value with itself, missing with itself,
  // the three ones, the two zeros, [1, 2] and [1.0, 2], {k: 1} and {k: 1.0}.
  EXPECT_EQ(equal, int(values.size()) + 1 + 6 + 2 + 2 + 2);
}

// Comparisons with a constant or a bound variable on either side answer as
// those of two fields holding the same values.
TEST(EngineProject, ComparisonsOfConstantsAndVariablesAsOfFields) {
  // Adding a value here is enough to have it tried on both sides against all the others.
  const std::vector<std::string> values = {"1",    "1.0",     "2L",     "null",   "\"x\"",
                                           "\"\"",   "\"xy\"",  "true",   "Date(0)", "[1, 2]",
                                           "{k: 1}", "{k: 1.0}"};
  const std::vector<std::string> ops = {"$eq", "$ne", "$lt", "$lte", "$gt", "$gte"};
  // Puts all six operators into one stage as r0 to r5. Operands are pasted in as source text, so
  // the caller supplies the quotes or the $literal around them.
  auto project = [&](const std::string& left, const std::string& right) {
    std::string p = "[{$project: {_id: 0";
    for (std::size_t o = 0; o < ops.size(); ++o) {
      p += ", r" + std::to_string(o) + ": {" + ops[o] + ": [" + left + ", " + right + "]}";
    }
    return p + "}}]";
  };
  for (const std::string& a : values) {
    // One document for each b, so a single run compares a with all the values.
    std::string docs = "[";
    for (const std::string& b : values) {
      docs += (docs.size() > 1 ? ", " : "") + std::string("{a: ") + a + ", b: " + b + "}";
    }
    docs += ", {a: " + a + "}]";  // b missing
    SCOPED_TRACE(a);
    // The answers for two plain fields are the yardstick for the other forms.
    const std::string fields = Agg(docs, project("\"$a\"", "\"$b\""));
    // Needed because two runs failing with the same message would otherwise compare as equal.
    EXPECT_FALSE(fields.starts_with("error: ")) << fields;
    // $literal keeps arrays and documents such as {k: 1} constants rather than expressions to be
    // computed.
    EXPECT_EQ(Agg(docs, project("{$literal: " + a + "}", "\"$b\"")), fields);
    // The variable on the left; then the constant on the right.
    std::string filtered = "[{$project: {_id: 0";
    // $filter is used here to bind a to a variable: its input is the one-element array [a], so its
    // size is 1 if the comparison holds and 0 if not. The $gt against 0 turns that back into the
    // boolean the plain comparison gives, under the same name.
    for (std::size_t o = 0; o < ops.size(); ++o) {
      filtered += ", r" + std::to_string(o) +
                  ": {$gt: [{$size: {$filter: {input: [\"$a\"], as: \"v\", cond: {" + ops[o] +
                  ": [\"$$v\", \"$b\"]}}}}, 0]}";
    }
    filtered += "}}]";
    EXPECT_EQ(Agg(docs, filtered), fields);
    // The constant is now b, which is part of the pipeline text, so each b needs a run of its own
    // over a single document.
    for (const std::string& b : values) {
      const std::string one = "[{a: " + a + ", b: " + b + "}]";
      EXPECT_EQ(Agg(one, project("\"$a\"", "{$literal: " + b + "}")),
                Agg(one, project("\"$a\"", "\"$b\"")))
          << b;
    }
  }
}

// $size over arrays of every length around the counts kept ready.
TEST(EngineProject, SizeOfLongArrays) {
  // The size is checked both as an output value and as an operand of another expression. The
  // second changes between 255 and 256, where big goes from false to true.
  for (const int n : {0, 1, 2, 200, 254, 255, 256, 257, 1000}) {
    SCOPED_TRACE(n);
    std::string arr = "[";
    for (int i = 0; i < n; ++i) arr += (i ? ", " : "") + std::to_string(i % 7);
    arr += "]";
    EXPECT_EQ(Agg("[{_id: 1, a: " + arr + "}]",
                  "[{$project: {_id: 0, n: {$size: \"$a\"}, big: {$gt: [{$size: \"$a\"}, 255]}}}]"),
              Expect("[{n: " + std::to_string(n) + ", big: " + (n > 255 ? "true" : "false") + "}]"));
  }
}

// $ifNull replaces null but keeps 0, whereas $cond and $not treat both as false. $cond takes named
// parts or a list of three, and the named form requires "else".
TEST(EngineProject, OtherExpressions) {
  RunTable({
      {"[{_id: 1, a: null, b: 2}, {_id: 2, a: 0, b: 2}]",
       "[{$project: {_id: 0, i: {$ifNull: [\"$a\", \"$b\"]},"
       " c: {$cond: {if: \"$a\", then: \"yes\", else: \"no\"}}, d: {$cond: [{$not: \"$a\"}, 1, 2]}}}]",
       "[{i: 2, c: \"no\", d: 1}, {i: 0, c: \"no\", d: 1}]"},
      {"[{_id: 1}]", "[{$project: {c: {$cond: {if: true, then: 1}}}}]",
       "error: Missing 'else' parameter to $cond"},
  });
}

// The first field other than _id settles the mode, and the message depends on it: after a: 1 an
// exclusion is refused, after a: 0 a computed field is. Path syntax is checked in field names and
// in "$" references alike, at nested levels too, and whether or not the document has such a field:
// "$key." is refused though there is no key.
TEST(EngineProject, Refusals) {
  RunTable({
      {kDoc, "[{$project: {a: 1, b: 0}}]",
       "error: Bad projection specification, cannot exclude fields other than '_id' in an "
       "inclusion projection"},
      {kDoc, "[{$project: {a: 0, n: \"$b\"}}]",
       "error: Bad projection specification, cannot include fields or add computed fields during "
       "an exclusion projection"},
      {kDoc, "[{$project: {}}]", "error: $project specification must have at least one field"},
      {kDoc, "[{$project: 1}]", "error: $project specification must be an object"},
      {kDoc, "[{$project: {$a: 1}}]", "error: FieldPath field names may not start with '$'."},
      {kDoc, "[{$project: {\"a.\": 1}}]", "error: FieldPath must not end with a '.'."},
      {kDoc, "[{$project: {x: \"$key.\"}}]", "error: FieldPath must not end with a '.'."},
      {kDoc, "[{$project: {x: \"$a.$b\"}}]", "error: FieldPath field names may not start with '$'."},
      {kDoc, "[{$project: {\"x.$y\": \"$a\"}}]", "error: FieldPath field names may not start with '$'."},
      {kDoc, "[{$project: {x: {y: 1, $z: 1}}}]", "error: FieldPath field names may not start with '$'."},
      {kDoc, "[{$project: {\"x..y\": \"$a\"}}]", "error: FieldPath field names may not be empty strings."},
      {kDoc, "[{$project: {x: {$foo: 1}}}]", "error: Unrecognized expression '$foo'"},
      {kDoc, "[{$project: {x: \"$$nope\"}}]", "error: Use of undefined variable: nope"},
      {kDoc, "[{$project: {x: {$ne: [1]}}}]",
       "error: Expression $ne takes exactly 2 arguments. 1 were passed in."},
  });
}

// Nesting of 400 levels has to come back as an ordinary error instead of using up the stack. Just
// the "error: " prefix is checked, not the wording.
TEST(EngineProject, DeepDefinitionsFailCleanly) {
  std::string e = "\"$a\"";
  // This builds nested operators, which go through the parsing of expressions.
  for (int i = 0; i < 400; ++i) e = "{$size: " + e + "}";
  std::string got = Agg(kDoc, "[{$project: {x: " + e + "}}]");
  EXPECT_TRUE(got.starts_with("error: ")) << got.substr(0, 80);
  std::string flags = "1";
  // This builds nested plain documents ending in the flag 1, the form of {c: {e: 1}}, which is a
  // valid inclusion when shallow. So it is the depth that has to be refused here, in the reading
  // of the projection itself.
  for (int i = 0; i < 400; ++i) flags = "{a: " + flags + "}";
  got = Agg(kDoc, "[{$project: {x: " + flags + "}}]");
  EXPECT_TRUE(got.starts_with("error: ")) << got.substr(0, 80);
}

}  // namespace
}  // namespace docstore::engine
