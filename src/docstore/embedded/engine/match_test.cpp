// Query operators: which documents a filter selects, and which filters are
// refused.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/testing.h"

namespace docstore::engine {
namespace {

using testing::Ids;
using testing::Show;

// One row of a table test: a list of documents and a filter, both written as text, and the answer
// expected from them. The pointers are not owned, so rows must point at string literals or at
// constants such as kNums that outlive the call.
struct MatchCase {
  const char* docs;
  const char* filter;
  const char* want;  // _ids in natural order, or "error: <text>"
};

// Runs each row on its own: Ids reads both texts, applies the filter and gives back the selected
// _ids, or the refusal, as one string. A mismatch doesn't stop the table, and the trace names the
// filter, which is how a failing row is found.
void RunMatchTable(const std::vector<MatchCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("filter ") + c.filter);
    std::string want = c.want;
    // A list is parsed and shown again, so that it gets the spelling Ids produces and spaces or
    // number forms in the table don't matter. A refusal isn't a literal and is compared exactly as
    // written.
    if (!want.starts_with("error: ")) want = Show(testing::Lit(c.want));
    EXPECT_EQ(Ids(c.docs, c.filter), want);
  }
}

// Numbers of every kind, and values that must not equal them.
constexpr const char* kNums =
    "[{_id: 1, a: 2}, {_id: 2, a: 2L}, {_id: 3, a: 2.0}, {_id: 4, a: \"2\"},"
    " {_id: 5, a: [1, 2]}, {_id: 6}, {_id: 7, a: true}, {_id: 8, a: 2.5}]";

// Equality goes by numeric value across int, long and double, while the text "2" and true stay
// apart from numbers. Document 5 is selected by 2 through an element of its array, and by [1, 2]
// as a whole, where order counts. The large pair is 2^53 + 1 and 2^53: turned into doubles both
// become 9007199254740992, so a comparison through doubles would select both documents.
TEST(EngineMatch, EqualityAcrossNumberKinds) {
  RunMatchTable({
      {kNums, "{a: 2}", "[1, 2, 3, 5]"},
      {kNums, "{a: 2L}", "[1, 2, 3, 5]"},
      {kNums, "{a: 2.0}", "[1, 2, 3, 5]"},
      {kNums, "{a: {$eq: 2}}", "[1, 2, 3, 5]"},
      {kNums, "{a: \"2\"}", "[4]"},
      {kNums, "{a: 1}", "[5]"},
      {kNums, "{a: true}", "[7]"},
      {kNums, "{a: [1, 2]}", "[5]"},
      {kNums, "{a: [2, 1]}", "[]"},
      {kNums, "{a: 2.5}", "[8]"},
      {kNums, "{}", "[1, 2, 3, 4, 5, 6, 7, 8]"},
      // Large integers compare exactly, not through doubles.
      {"[{_id: 1, n: 9007199254740993L}, {_id: 2, n: 9007199254740992.0}]",
       "{n: 9007199254740993L}", "[1]"},
      {"[{_id: 1, n: 9007199254740993L}, {_id: 2, n: 9007199254740992.0}]",
       "{n: {$gt: 9007199254740992.0}}", "[1]"},
      {"[{_id: 1, n: 9007199254740993L}, {_id: 2, n: 9007199254740992.0}]",
       "{n: 9007199254740992L}", "[2]"},
  });
}

// Null, missing and falsy values.
constexpr const char* kNulls =
    "[{_id: 1, a: null}, {_id: 2}, {_id: 3, a: 0}, {_id: 4, a: \"\"}, {_id: 5, a: false}]";

// A test for null selects a null field and a missing one alike; $exists alone tells documents 1
// and 2 apart. $ne and $nin are the exact complement of $eq and $in, so they also select documents
// without the field, and an empty $nin selects everything. 0, "" and false equal neither null nor
// each other.
TEST(EngineMatch, NullMissingNeNin) {
  RunMatchTable({
      {kNulls, "{a: null}", "[1, 2]"},
      {kNulls, "{a: {$eq: null}}", "[1, 2]"},
      {kNulls, "{a: {$ne: null}}", "[3, 4, 5]"},
      {kNulls, "{a: {$ne: 0}}", "[1, 2, 4, 5]"},
      {kNulls, "{a: {$ne: false}}", "[1, 2, 3, 4]"},
      {kNulls, "{a: {$nin: [0, \"\"]}}", "[1, 2, 5]"},
      {kNulls, "{a: {$nin: [null]}}", "[3, 4, 5]"},
      {kNulls, "{a: {$nin: []}}", "[1, 2, 3, 4, 5]"},
      {kNulls, "{a: {$in: []}}", "[]"},
      {kNulls, "{a: {$in: [null]}}", "[1, 2]"},
      {kNulls, "{a: {$in: [0, false]}}", "[3, 5]"},
      {kNulls, "{a: {$exists: true}}", "[1, 3, 4, 5]"},
      {kNulls, "{a: {$exists: false}}", "[2]"},
      {kNulls, "{b: {$ne: 1}}", "[1, 2, 3, 4, 5]"},
      {kNulls, "{b: {$nin: [1, 2]}}", "[1, 2, 3, 4, 5]"},
  });
}

// Document 8 holds a regex as its value. It is selected by an equal regex, pattern and flags
// alike, and is never searched as text: /^a/ finds it, /^a/i does not. Several tests share these
// documents, so a change here moves their expected lists too.
constexpr const char* kTextDocs =
    "[{_id: 1, s: \"a\"}, {_id: 2, s: \"b\"}, {_id: 3, s: \"A\"}, {_id: 4, s: [\"c\", \"b\"]},"
    " {_id: 5}, {_id: 6, s: \"abc\"}, {_id: 7, s: 1}, {_id: 8, s: /^a/}]";

// A regex inside $in is run as a pattern next to the plain values: "c" selects document 4 through
// its array, and /^A/ selects only the upper-case text of document 3. An array in the list stands
// for the whole array value, in its order.
TEST(EngineMatch, InSets) {
  RunMatchTable({
      {kTextDocs, "{s: {$in: [\"b\", \"z\"]}}", "[2, 4]"},
      {kTextDocs, "{s: {$in: [\"a\", 1.0]}}", "[1, 7]"},
      {kTextDocs, "{s: {$in: [/^a/i]}}", "[1, 3, 6]"},
      {kTextDocs, "{s: {$in: [\"c\", /^A/]}}", "[3, 4]"},
      {kTextDocs, "{s: {$in: [\"B\"]}}", "[]"},
      {kTextDocs, "{s: {$nin: [\"b\", \"a\"]}}", "[3, 5, 6, 7, 8]"},
      {kTextDocs, "{s: {$in: [[\"c\", \"b\"]]}}", "[4]"},
      {kNums, "{a: {$in: [2.0, \"x\"]}}", "[1, 2, 3, 5]"},
      {kNums, "{a: {$in: [2L]}}", "[1, 2, 3, 5]"},
      {kNums, "{a: {$in: [true, 2.5]}}", "[7, 8]"},
      // Several $in on one document (the usual page filter).
      {"[{_id: 1, c: \"FR\", t: \"X\"}, {_id: 2, c: \"DE\", t: \"X\"}, {_id: 3, c: \"FR\", t: \"Y\"}]",
       "{c: {$in: [\"FR\", \"IT\"]}, t: {$in: [\"X\"]}}", "[1]"},
  });
}

// Texts of every length around the 8-byte boundary of the short-text table,
// texts sharing heads and tails, numbers of every kind, null and missing,
// arrays holding texts and arrays.
constexpr const char* kInDocs =
    "[{_id: 1, s: \"\"}, {_id: 2, s: \"a\"}, {_id: 3, s: \"ab\"}, {_id: 4, s: \"abc\"},"
    " {_id: 5, s: \"abcd\"}, {_id: 6, s: \"abcdefgh\"}, {_id: 7, s: \"abcdefghi\"},"
    " {_id: 8, s: \"bbcdefgh\"}, {_id: 9, s: \"abcdefgi\"}, {_id: 10, s: [\"zz\", \"abc\"]},"
    " {_id: 11, s: null}, {_id: 12}, {_id: 13, s: 3}, {_id: 14, s: 3.0}, {_id: 15, s: 3L},"
    " {_id: 16, s: \"3\"}, {_id: 17, s: []}, {_id: 18, s: [[\"abc\"]]}, {_id: 19, s: \"acb\"},"
    " {_id: 20, s: \"abca\"}]";

// Arrays are opened one level deep: "abc" finds document 10 but not 18, whose element is itself an
// array and needs ["abc"] in the list. An empty array isn't null, so $nin of null keeps document
// 17 while it drops 11 and 12. In the last row "zz" selects only document 10, and 10L then removes
// it, since it equals the int 10.
TEST(EngineMatch, InAndNinOverMixedValues) {
  RunMatchTable({
      {kInDocs, "{s: {$in: [\"abc\", \"abcdefgh\"]}}", "[4, 6, 10]"},
      {kInDocs, "{s: {$in: [\"\", \"a\", \"ab\"]}}", "[1, 2, 3]"},
      {kInDocs, "{s: {$in: [\"abcdefghi\", \"abcdefgi\"]}}", "[7, 9]"},
      {kInDocs, "{s: {$in: [\"bcd\", \"abcde\", \"b\"]}}", "[]"},
      {kInDocs, "{s: {$in: [\"abca\"]}}", "[20]"},
      {kInDocs, "{s: {$in: [3]}}", "[13, 14, 15]"},
      {kInDocs, "{s: {$in: [3.0, \"a\"]}}", "[2, 13, 14, 15]"},
      {kInDocs, "{s: {$in: [\"3\"]}}", "[16]"},
      {kInDocs, "{s: {$in: [null]}}", "[11, 12]"},
      {kInDocs, "{s: {$nin: [null]}}",
       "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 16, 17, 18, 19, 20]"},
      {kInDocs, "{s: {$nin: [\"abc\", 3L]}}",
       "[1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 16, 17, 18, 19, 20]"},
      {kInDocs, "{s: {$in: [/^abcdefg/, \"zz\"]}}", "[6, 7, 9, 10]"},
      {kInDocs, "{s: {$nin: [/^a/]}}", "[1, 8, 11, 12, 13, 14, 15, 16, 17, 18]"},
      {kInDocs, "{s: {$in: [[]]}}", "[17]"},
      {kInDocs, "{s: {$in: [[\"abc\"]]}}", "[18]"},
      {kInDocs, "{s: {$in: [\"zz\"]}, _id: {$nin: [10L]}}", "[]"},
  });
}

// Lists long enough to grow the short-text table, against a plain set.
TEST(EngineMatch, LongInListsAgreeWithASet) {
  // The seed is fixed and the numbers are used with a plain remainder, so each run tests the same
  // texts and lists and a failure can be repeated.
  std::mt19937 rnd(7);
  // Lengths run from 0 to 12, on both sides of 8 bytes. With three letters there are only 40
  // different texts of up to 3 letters, so lists and documents often share a text and both answers
  // occur.
  auto text = [&] {
    std::string t(rnd() % 13, 'a');
    for (char& c : t) c = char('a' + rnd() % 3);
    return t;
  };
  std::vector<DocPtr> docs;
  for (int i = 0; i < 400; ++i) {
    auto d = DocFromM(M{{"_id", Value(std::int64_t(i))}, {"s", Value(text())}});
    ASSERT_FALSE(d.err);
    docs.push_back(d.value);
  }
  for (int round = 0; round < 20; ++round) {
    // The set is the independent answer. It drops repeated texts while the list given to the
    // filter keeps them, so this also checks that duplicates in a list change nothing.
    std::set<std::string> want;
    List list = List::Make();
    // The length, 1 to 90, is drawn once in the loop's first part. Drawn in the condition it would
    // change on each turn and shift the whole random sequence.
    for (int k = 0, n = 1 + int(rnd() % 90); k < n; ++k) {
      std::string t = text();
      want.insert(t);
      list.push_back(Value(t));
    }
    for (const char* op : {"$in", "$nin"}) {
      auto m = CompileFilter(M{{"s", M{{op, list}}}});
      ASSERT_FALSE(m.err);
      for (const DocPtr& d : docs) {
        const std::string s(d->Get("s").Str());
        const bool in = want.count(s) > 0;
        // Here $nin may be expected to be the plain opposite of $in because each document has a
        // text in s; there are no nulls, arrays or missing fields to consider.
        EXPECT_EQ(m.value->Matches(*d), std::string(op) == "$in" ? in : !in) << op << " " << s;
      }
    }
  }
}

// The value 5 appears both as a number and as a date, and 10 as a text, so a comparison that
// looked past the type would select extra documents.
constexpr const char* kMixed =
    "[{_id: 1, v: 5}, {_id: 2, v: \"10\"}, {_id: 3, v: Date(5)}, {_id: 4, v: null}, {_id: 5},"
    " {_id: 6, v: 7.5}, {_id: 7, v: 6L}, {_id: 8, v: [1, 9]}, {_id: 9, v: true},"
    " {_id: 10, v: ObjectId(\"5a0000000000000000000001\")}]";

// A bound is met only by values of its own kind: $gt 5 passes over the text "10" and all dates,
// and $gt false selects just true. "10" is below "2" because texts compare byte by byte, not as
// numbers. For null, $gte and $lte act as equality, missing fields included, and $gt selects
// nothing.
TEST(EngineMatch, ComparisonsBracketByType) {
  RunMatchTable({
      {kMixed, "{v: {$gt: 5}}", "[6, 7, 8]"},
      {kMixed, "{v: {$gte: 5}}", "[1, 6, 7, 8]"},
      {kMixed, "{v: {$lt: 6}}", "[1, 8]"},
      {kMixed, "{v: {$lte: 6L}}", "[1, 7, 8]"},
      {kMixed, "{v: {$gt: 5.5, $lt: 7}}", "[7, 8]"},
      // Each bound may be met by a different element of an array.
      {kMixed, "{v: {$gt: 8, $lt: 2}}", "[8]"},
      {kMixed, "{v: {$gt: \"1\"}}", "[2]"},
      {kMixed, "{v: {$lt: \"2\"}}", "[2]"},
      {kMixed, "{v: {$gt: Date(1)}}", "[3]"},
      {kMixed, "{v: {$lt: Date(10)}}", "[3]"},
      {kMixed, "{v: {$gte: Date(6)}}", "[]"},
      {kMixed, "{v: {$gte: null}}", "[4, 5]"},
      {kMixed, "{v: {$gt: null}}", "[]"},
      {kMixed, "{v: {$lte: null}}", "[4, 5]"},
      {kMixed, "{v: {$gt: false}}", "[9]"},
      {kMixed, "{v: {$gt: ObjectId(\"5a0000000000000000000000\")}}", "[10]"},
      // Text compares byte-wise: upper case sorts before lower case.
      {kTextDocs, "{s: {$gt: \"Z\"}}", "[1, 2, 4, 6]"},
      {kTextDocs, "{s: {$lt: \"a\"}}", "[3]"},
      {kTextDocs, "{s: {$gte: \"ab\", $lte: \"abd\"}}", "[6]"},
  });
}

// Bytes have to be compared as unsigned: 0xC3 is 195 and lies above "z" at 122, but read as a
// signed char it is -61 and would sort below.
TEST(EngineMatch, TextAboveAsciiComparesByBytes) {
  // "é" is 0xC3 0xA9 in UTF-8, above every ASCII byte.
  std::vector<DocPtr> docs = testing::Docs("[{_id: 1, s: \"z\"}]");
  DocBuilder b;
  b.Append("_id", OwnedValue::Int32(2).view());
  b.Append("s", OwnedValue::String("\xC3\xA9").view());
  docs.push_back(b.Finish());
  auto m = CompileFilter(testing::LitM("{s: {$gt: \"z\"}}"));
  ASSERT_FALSE(m.err);
  // The bound is strict, so the text equal to it is not selected.
  EXPECT_FALSE(m.value->Matches(*docs[0]));
  EXPECT_TRUE(m.value->Matches(*docs[1]));
}

// $not turns round the whole result of its test, so it isn't the same as the opposite comparison:
// $not of $gt 1 selects the text, the missing field and true (4, 6, 7), none of which $lte 1 would
// select. Operators side by side in one filter must all hold: _id above 2 together with the $or
// leaves 3, 5 and 7.
TEST(EngineMatch, LogicalOperators) {
  RunMatchTable({
      {kNums, "{$and: [{a: {$gte: 2}}, {a: {$lt: 2.5}}]}", "[1, 2, 3, 5]"},
      {kNums, "{$or: [{a: 2.5}, {a: \"2\"}]}", "[4, 8]"},
      {kNums, "{$or: [{a: 2.5}, {$and: [{a: 1}, {_id: 5}]}]}", "[5, 8]"},
      {kNums, "{$nor: [{a: 2}, {a: {$exists: false}}]}", "[4, 7, 8]"},
      {kNums, "{_id: {$gt: 2}, $or: [{a: 2}, {a: true}]}", "[3, 5, 7]"},
      {kNums, "{a: {$not: {$gt: 1}}}", "[4, 6, 7]"},
      {kNums, "{a: {$not: {$in: [2, true]}}}", "[4, 6, 8]"},
  });
}

// Backslashes pass through two readers, the C++ compiler and the parser of the filter text, so
// four in the source reach the regex as one: the first quoted pattern arrives as a\.b \(c\). Its
// dot then matches only a dot, which keeps out "axb (c)".
TEST(EngineMatch, RegularExpressions) {
  RunMatchTable({
      {kTextDocs, "{s: /^a/}", "[1, 6, 8]"},
      {kTextDocs, "{s: /^A/i}", "[1, 3, 6]"},
      {kTextDocs, "{s: /b/}", "[2, 4, 6]"},
      {kTextDocs, "{s: {$regex: \"^a\"}}", "[1, 6, 8]"},
      {kTextDocs, "{s: {$regex: \"^a\", $options: \"i\"}}", "[1, 3, 6]"},
      {kTextDocs, "{s: {$regex: \"^a\", $options: \"\"}}", "[1, 6, 8]"},
      {kTextDocs, "{s: {$regex: /^a/i}}", "[1, 3, 6]"},
      {kTextDocs, "{s: {$regex: \"c$\"}}", "[4, 6]"},
      {kTextDocs, "{s: {$not: /^a/}}", "[2, 3, 4, 5, 7]"},
      {kTextDocs, "{s: {$not: /^a/i}}", "[2, 4, 5, 7, 8]"},
      {kTextDocs, "{s: {$regex: \"^a\"}, _id: {$ne: 1}}", "[6, 8]"},
      // A quoted user text matches literally.
      {"[{_id: 1, s: \"a.b (c)\"}, {_id: 2, s: \"axb (c)\"}]", "{s: {$regex: \"a\\\\.b \\\\(c\\\\)\"}}",
       "[1]"},
      {"[{_id: 1, s: \"a.b\"}, {_id: 2, s: \"axb\"}]", "{s: {$regex: \"\\\\Qa.b\\\\E\"}}", "[1]"},
  });
}

// The path p leads to a document, an array of documents and a plain number in turn, so one dotted
// path has to deal with all three.
constexpr const char* kNested =
    "[{_id: 1, p: {q: 1, r: {s: \"x\"}}}, {_id: 2, p: {q: 2}}, {_id: 3, p: [{q: 1}, {q: 3}]},"
    " {_id: 4, p: 5}, {_id: 5, p: {r: {s: [\"y\", \"x\"]}}}]";

TEST(EngineMatch, DottedPaths) {
  RunMatchTable({
      {kNested, "{\"p.q\": 1}", "[1, 3]"},
      {kNested, "{\"p.q\": {$gt: 2}}", "[3]"},
      {kNested, "{\"p.r.s\": \"x\"}", "[1, 5]"},
      {kNested, "{\"p.0.q\": 1}", "[3]"},
      {kNested, "{\"p.1.q\": 1}", "[]"},
      {kNested, "{\"p.q\": null}", "[4, 5]"},
      {kNested, "{\"p.q\": {$exists: true}}", "[1, 2, 3]"},
      {kNested, "{\"p.q\": {$in: [2, 3]}}", "[2, 3]"},
      {kNested, "{\"p.q\": {$ne: 1}}", "[2, 4, 5]"},
      {kNested, "{p: {q: 2}}", "[2]"},
      {kNested, "{p: {q: 2.0}}", "[2]"},
      {kNested, "{p: {}}", "[]"},
  });
}

// Documents 1 and 4 have the same fields in their _id but in a different order, which makes them
// different values.
constexpr const char* kCompound =
    "[{_id: {c: \"FR\", e: \"E1\"}, n: 1}, {_id: {c: \"FR\", e: \"E2\"}, n: 2},"
    " {_id: {c: \"DE\", e: \"E1\"}, n: 3}, {_id: {e: \"E1\", c: \"FR\"}, n: 4}]";

// A dotted path tests one part of the _id whatever its place, while a document as the value must
// be equal as a whole. In the $gt case document 2 is above by "E2" over "E1" and document 4 by its
// first key, e over c; document 3 is below by "DE".
TEST(EngineMatch, CompoundIds) {
  // Gives the n of each selected document, which is shorter to compare than a compound _id. A
  // refusal comes back as text, so a failed check shows its reason.
  auto ns = [](const char* filter) {
    std::vector<DocPtr> docs = testing::Docs(kCompound);
    auto m = CompileFilter(testing::LitM(filter));
    if (m.err) return "error: " + m.err.Text();
    std::string out;
    for (const auto& d : docs) {
      if (m.value->Matches(*d)) out += testing::Show(d->Get("n")) + " ";
    }
    return out;
  };
  EXPECT_EQ(ns("{\"_id.c\": \"FR\"}"), "1 2 4 ");
  EXPECT_EQ(ns("{\"_id.c\": \"FR\", \"_id.e\": {$in: [\"E1\"]}}"), "1 4 ");
  // Whole-document equality keeps the key order.
  EXPECT_EQ(ns("{_id: {c: \"FR\", e: \"E1\"}}"), "1 ");
  EXPECT_EQ(ns("{_id: {e: \"E1\", c: \"FR\"}}"), "4 ");
  // Equality with part of an _id selects nothing, although three documents have c "FR"; the dotted
  // form above is the one that finds them.
  EXPECT_EQ(ns("{_id: {c: \"FR\"}}"), "");
  // Documents compare field by field, keys included.
  EXPECT_EQ(ns("{_id: {$gt: {c: \"FR\", e: \"E1\"}}}"), "2 4 ");
}

// A date doesn't equal the number of its milliseconds, and true doesn't equal 1, so each filter
// picks at most one of the two documents.
TEST(EngineMatch, OtherKinds) {
  constexpr const char* docs =
      "[{_id: ObjectId(\"5a0000000000000000000001\"), t: Date(1000), b: true},"
      " {_id: ObjectId(\"5a0000000000000000000002\"), t: Date(2000), b: 1}]";
  RunMatchTable({
      {docs, "{_id: ObjectId(\"5a0000000000000000000002\")}", "[ObjectId(\"5a0000000000000000000002\")]"},
      {docs, "{t: Date(1000)}", "[ObjectId(\"5a0000000000000000000001\")]"},
      {docs, "{t: 1000}", "[]"},
      {docs, "{b: true}", "[ObjectId(\"5a0000000000000000000001\")]"},
      {docs, "{b: 1}", "[ObjectId(\"5a0000000000000000000002\")]"},
  });
}

// One element has to meet all the conditions of $elemMatch. The 5 in document 1 is both above 4
// and below 6, but k 2 and v "x" sit in different elements of document 2, so that pair selects
// nothing. Without $elemMatch, two bounds may be met by two elements.
TEST(EngineMatch, ElemMatchAndSize) {
  constexpr const char* docs =
      "[{_id: 1, a: [1, 5, 9]}, {_id: 2, a: [{k: 1, v: \"x\"}, {k: 2, v: \"y\"}]}, {_id: 3, a: []}]";
  RunMatchTable({
      {docs, "{a: {$elemMatch: {$gt: 4, $lt: 6}}}", "[1]"},
      {docs, "{a: {$elemMatch: {k: 2, v: \"y\"}}}", "[2]"},
      {docs, "{a: {$elemMatch: {k: 2, v: \"x\"}}}", "[]"},
      {docs, "{a: {$size: 0}}", "[3]"},
      {docs, "{a: {$size: 3}}", "[1]"},
  });
}

// Documents of different shapes met by one compiled filter (the per-shape
// slot cache must follow the shape).
TEST(EngineMatch, ShapesChangeUnderOneFilter) {
  // The field a stands first, second and third in the first three documents, and b is missing from
  // the third. A position remembered from one shape would read the wrong field in the next.
  std::vector<DocPtr> docs = testing::Docs(
      "[{a: 1, b: 2}, {b: 2, a: 1}, {x: 0, y: 0, a: 1}, {b: 1}, {a: 2, b: 1}, {a: 1, b: 2}]");
  auto m = CompileFilter(testing::LitM("{a: 1, b: {$in: [2, 3]}}"));
  ASSERT_FALSE(m.err);
  std::string got;
  for (int round = 0; round < 3; ++round) {
    for (const auto& d : docs) got += m.value->Matches(*d) ? '1' : '0';
  }
  // Each round gives 110001: documents 1, 2 and 6 have a 1 and b 2, the third has no b, the fourth
  // no a, the fifth a 2. Later rounds meet shapes the filter has already seen and must give the
  // same.
  EXPECT_EQ(got, "110001110001110001");
}

// One compiled filter used by several threads at once over documents of
// alternating shapes.
TEST(EngineMatch, SharedBetweenThreads) {
  std::vector<DocPtr> docs;
  for (int i = 0; i < 2000; ++i) {
    DocBuilder b;
    // The optional fields make three shapes: pad in front moves c and n one place on in odd
    // documents, and tail adds a field at the end of each fourth one. Neighbouring documents
    // therefore differ in shape all the time.
    if (i % 2) b.Append("pad", OwnedValue::Int32(i).view());
    b.Append("c", OwnedValue::String(i % 3 == 0 ? "FR" : "DE").view());
    b.Append("n", OwnedValue::Int32(i % 7).view());
    if (i % 4 == 0) b.Append("tail", OwnedValue::Null().view());
    docs.push_back(b.Finish());
  }
  auto m = CompileFilter(testing::LitM("{c: {$in: [\"FR\"]}, n: {$gte: 3}}"));
  ASSERT_FALSE(m.err);
  std::int64_t want = 0;
  // Counted from the numbers alone, without the filter. In each 21 documents 4 qualify; 2000
  // documents are 95 such runs, or 380, and of the five left over only the one at 1998 does, which
  // makes 381.
  for (int i = 0; i < 2000; ++i) want += (i % 3 == 0 && i % 7 >= 3) ? 1 : 0;
  ASSERT_GT(want, 0);
  // One counter per thread, so no two threads write the same element and no lock is needed.
  // Expectations are checked after the threads have ended.
  std::vector<int> wrong(4, 0);
  {
    // The jthreads join when this vector is destroyed at the closing brace. Without the inner
    // block the counters would be read while threads still write them.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // The thread's number is captured by value because the loop changes it while threads run;
      // what is captured by reference outlives the threads.
      threads.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round) {
          std::int64_t n = 0;
          for (const auto& d : docs) n += m.value->Matches(*d) ? 1 : 0;
          if (n != want) ++wrong[t];
        }
      });
    }
  }
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// The texts are compared in full, so a change of wording in the filter compiler shows up here.
// Once a field's document begins with an operator, a plain name in it is refused too, as with b.
// $options conflicts with a regex only when that regex has flags of its own.
TEST(EngineMatch, Refusals) {
  RunMatchTable({
      {kNums, "{$and: []}", "error: $and/$or/$nor must be a nonempty array"},
      {kNums, "{$or: []}", "error: $and/$or/$nor must be a nonempty array"},
      {kNums, "{$nor: []}", "error: $and/$or/$nor must be a nonempty array"},
      {kNums, "{$or: {a: 1}}", "error: $and/$or/$nor must be a nonempty array"},
      {kNums, "{$or: [1]}", "error: $or/$and/$nor entries need to be full objects"},
      {kNums, "{a: {$foo: 1}}", "error: unknown operator: $foo"},
      {kNums, "{a: {$gt: 1, b: 1}}", "error: unknown operator: b"},
      {kNums, "{$foo: 1}", "error: unknown top level operator: $foo"},
      {kNums, "{a: {$in: 1}}", "error: $in needs an array"},
      {kNums, "{a: {$nin: \"x\"}}", "error: $nin needs an array"},
      {kNums, "{a: {$not: 1}}", "error: $not needs a regex or a document"},
      {kNums, "{a: {$gt: /x/}}", "error: Can't have RegEx as arg to predicate over field 'a'."},
      {kNums, "{a: {$options: \"i\"}}", "error: $options needs a $regex"},
      {kNums, "{a: {$regex: 1}}", "error: $regex has to be a string"},
      {kNums, "{a: {$regex: /x/i, $options: \"m\"}}",
       "error: options set in both $regex and $options"},
      {kNums, "{a: {$regex: \"a\", $options: \"q\"}}", "error: invalid flag in regex options: q"},
      {kNums, "{a: {$in: [{$gt: 1}]}}", "error: cannot nest $ under $in"},
  });
}

// Only the beginning is compared, as the rest is the reason given for the particular pattern. The
// cases include a range whose minimum is above its maximum and a reference back to a group, and
// they reach the regex through $regex, a literal, $in and $not.
TEST(EngineMatch, InvalidRegexIsRefusedWithItsReason) {
  for (const char* f : {"{a: {$regex: \"(\"}}", "{a: /[a-/}", "{a: {$regex: \"a{2,1}\"}}",
                        "{a: {$in: [/*/]}}", "{a: {$not: /)/}}", "{a: {$regex: \"(a)\\\\1\"}}"}) {
    SCOPED_TRACE(f);
    std::string got = Ids(kNums, f);
    EXPECT_TRUE(got.starts_with("error: Regular expression is invalid: ")) << got;
  }
}

// Equalities lists the conditions each selected document must meet with one given value. $and
// entries count, so e is there; the branches of $or don't, since a document may meet just one of
// them. A range names no single value, and equality with null, which also selects documents
// without the field, is left out as well.
TEST(EngineMatch, EqualityHintsForIndexes) {
  auto m = CompileFilter(testing::LitM(
      "{a: 1, b: {$eq: \"x\"}, c: {$gt: 1}, d: null, $and: [{e: 2L}], $or: [{f: 1}, {g: 1}]}"));
  ASSERT_FALSE(m.err);
  std::string got;
  for (const auto& [path, v] : m.value->Equalities()) got += path + "=" + Show(v.view()) + " ";
  EXPECT_EQ(got, "a=1 b=\"x\" e=2L ");
  // An empty filter reports that it selects everything, while one with conditions must not, or a
  // caller relying on it could skip the test.
  EXPECT_TRUE(CompileFilter(M::Make()).value->MatchesAll());
  EXPECT_FALSE(m.value->MatchesAll());
}

// Each pass wraps the filter once more, giving 300 levels of $or and then of $not. The answer has
// to be an error text rather than a stack overflow; only its prefix is checked, so the wording is
// free.
TEST(EngineMatch, DeepNestingFailsCleanly) {
  std::string q = "{a: 1}";
  for (int i = 0; i < 300; ++i) q = "{$or: [" + q + "]}";
  EXPECT_TRUE(Ids(kNums, q).starts_with("error: ")) << Ids(kNums, q).substr(0, 80);
  std::string n = "{$gt: 1}";
  for (int i = 0; i < 300; ++i) n = "{$not: " + n + "}";
  EXPECT_TRUE(Ids(kNums, "{a: " + n + "}").starts_with("error: "));
}

// $in and $nin of texts on a top-level field answer a string from the set
// directly; a list that also holds a regex goes the general way for every
// value. A regex that matches nothing here must change no answer, for
// values of every kind, arrays, null and missing fields alike.
TEST(EngineMatch, TextSetsAgreeWithTheGeneralPath) {
  // The documents cover texts of 8, 9 and 10 bytes, an empty text, the same value inside arrays
  // and documents, and three kinds of the number 1. Document 21 is the only one with a top-level
  // g, which gives the $exists conditions something to drop.
  const char* docs =
      "[{_id: 1, f: \"a\"}, {_id: 2, f: \"b\"}, {_id: 3, f: [\"a\", \"z\"]}, {_id: 4}, {_id: 5, f: null},"
      " {_id: 6, f: 1}, {_id: 7, f: 1.0}, {_id: 8, f: 1L}, {_id: 9, f: \"\"}, {_id: 10, f: \"abcdefgh\"},"
      " {_id: 11, f: \"abcdefghi\"}, {_id: 12, f: \"abcdefghij\"}, {_id: 13, f: {g: \"a\"}}, {_id: 14, f: []},"
      " {_id: 15, f: [null]}, {_id: 16, f: true}, {_id: 17, f: \"A\"}, {_id: 18, f: [[\"a\"]]},"
      " {_id: 19, f: \"x\"}, {_id: 20, f: [\"x\", 1]}, {_id: 21, f: \"a\", g: 1}]";
  const std::vector<std::string> lists = {"\"a\", \"b\"", "\"a\", null", "\"a\", 1", "\"\"",
                                          "\"abcdefgh\", \"abcdefghi\"", "\"x\"", "", "null",
                                          "[\"a\"], \"A\"", "{g: \"a\"}, \"b\""};
  const char* forms[] = {"{f: {$in: [%]}}", "{f: {$nin: [%]}}", "{f: {$not: {$in: [%]}}}",
                         "{f: {$in: [%]}, g: {$exists: false}}", "{g: {$exists: false}, f: {$nin: [%]}}"};
  // Puts the list in place of the first % of a copy of the form. Each form needs that mark:
  // without it the position would be past the end and replace would throw.
  auto fill = [](std::string form, const std::string& list) { return form.replace(form.find('%'), 1, list); };
  std::size_t selected = 0;
  for (const std::string& list : lists) {
    // The added regex matches none of the texts. For the empty list the comma is left out, so that
    // an $in of nothing is compared with an $in of the regex alone.
    const std::string general = list + (list.empty() ? "" : ", ") + "/^zzzzqq$/";
    for (const char* form : forms) {
      const std::string filter = fill(form, list);
      SCOPED_TRACE(filter);
      const std::string got = Ids(docs, filter);
      EXPECT_EQ(got, Ids(docs, fill(form, general)));
      if (got != "[]") ++selected;
    }
  }
  // Two empty answers agree as well, so more than 30 of the 50 filters must select something for
  // the comparison to mean anything.
  EXPECT_GT(selected, 30u);
  // Fixed answers as well, since two paths that went wrong in the same way would still agree.
  // Documents 3 and 20 come in through an array element, and 7 and 8 through 1.0 and 1L.
  EXPECT_EQ(Ids(docs, "{f: {$in: [\"a\", 1]}}"), "[1, 3, 6, 7, 8, 20, 21]");
  EXPECT_EQ(Ids(docs, "{f: {$nin: [\"a\", null]}}"),
            "[2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20]");
}

// A text the pool holds is looked up by its pool number when the filter
// knew that number when it was compiled, by its bytes otherwise. Both must
// select what the general test selects: texts pooled before and after the
// filter was compiled, inline copies of the same texts, texts that begin
// alike, texts too short or too long to pool, and every other kind.
TEST(EngineMatch, PooledTextsAgreeWithTheGeneralPath) {
  const std::string longText(65, 'q');  // too long for the pool
  // Each document is made twice: the first copy of a text is kept inline,
  // the second goes to the pool (except "pool once", made once).
  const std::vector<std::string> early = {
      "f: \"pool in\"", "f: \"pool out\"", "f: \"pool i\"", "f: \"pool inx\"", "f: \"\"",
      "f: \"abc\"", "f: \"" + longText + "\"", "f: 1", "f: 1.0", "f: null", "g: 2",
      "f: [\"pool in\"]", "f: [\"pool out\", \"abc\"]", "f: {g: \"pool in\"}", "f: \"pool in\", g: 1",
      "f: [[\"pool in\"]]", "f: []"};
  const std::vector<std::string> late = {"f: \"pool late in\"", "f: \"pool late out\"",
                                         "f: [\"pool late in\"]", "f: \"pool in\""};
  std::vector<DocPtr> docs;
  int id = 0;
  // Numbers the documents from 1 in the order they are made, so the body at place n of early gets
  // _ids 2n - 1 and 2n. A failed ASSERT in here leaves only the lambda, not the test.
  auto make = [&](const std::string& body, int copies) {
    for (int c = 0; c < copies; ++c) {
      auto d = DocFromM(testing::LitM("{_id: " + std::to_string(++id) + ", " + body + "}"));
      ASSERT_FALSE(d.err) << d.err.Text();
      docs.push_back(d.value);
    }
  };
  for (const std::string& body : early) {
    make(body, 2);
    // Texts pooled between the first ones and the rest, so that the wanted
    // texts' numbers lie in words of bits far apart.
    if (body == early[0]) {
      // Halving k makes 150 texts, each met twice so that it enters the pool. They take 150
      // numbers, more than two words of 64 bits. The documents are not kept in docs, so the _ids
      // don't shift.
      for (int k = 0; k < 300; ++k) {
        auto d = DocFromM(testing::LitM("{h: \"pool filler " + std::to_string(k / 2) + "\"}"));
        ASSERT_FALSE(d.err) << d.err.Text();
      }
    }
  }
  make("f: \"pool once\"", 1);

  const std::vector<std::string> lists = {
      "\"pool in\"", "\"pool in\", \"abc\"", "\"pool i\"", "\"pool inx\", \"\"", "\"pool out\", null",
      "\"pool late in\"", "\"pool in\", \"pool late in\", \"" + longText + "\"", "\"pool in\", 1",
      "\"pool once\", \"pool late out\"", "\"never pooled text\"", "\"pool out\", \"pool in\"",
      "\"pool inx\", \"pool i\", \"pool in\""};
  const char* forms[] = {"{f: {$in: [%]}}", "{f: {$nin: [%]}}", "{f: {$in: [%]}, g: {$exists: false}}"};
  auto fill = [](std::string form, const std::string& list) { return form.replace(form.find('%'), 1, list); };
  // Two compiled filters that must select the same documents: one that can use the pool, one
  // forced through the general test.
  struct Pair {
    std::string filter;
    std::shared_ptr<const Matcher> fast, general;
  };
  std::vector<Pair> pairs;
  // Taken after the early documents and before any filter is compiled, so a pool number below it
  // was known to the filters and one from it upwards came later. Moving either step would empty
  // one of the two groups.
  const std::uint32_t before = internal::PoolSnapshot().count;
  for (const std::string& list : lists) {
    for (const char* form : forms) {
      // A regex in the list sends every value through the general test.
      auto fast = CompileFilter(testing::LitM(fill(form, list)));
      auto general = CompileFilter(testing::LitM(fill(form, list + ", /^zzzzqq$/")));
      ASSERT_FALSE(fast.err || general.err) << fill(form, list);
      pairs.push_back({fill(form, list), fast.value, general.value});
    }
  }
  // Equality to a text, against the general test of an $in of that text.
  for (const std::string t : {"pool in", "pool late in", "pool i", "", "abc", longText.c_str(), "pool once"}) {
    const std::string q = "\"" + t + "\"";
    // Four spellings of equality per text, each beside an $in or $nin with the same meaning. The
    // negated ones pair with $nin, which likewise selects documents without the field.
    for (const auto& [filter, same] :
         {std::pair{"{f: " + q + "}", "{f: {$in: [" + q + ", /^zzzzqq$/]}}"},
          std::pair{"{f: {$eq: " + q + "}}", "{f: {$in: [" + q + ", /^zzzzqq$/]}}"},
          std::pair{"{f: {$ne: " + q + "}}", "{f: {$nin: [" + q + ", /^zzzzqq$/]}}"},
          std::pair{"{f: {$not: {$eq: " + q + "}}, g: {$exists: false}}",
                    "{f: {$nin: [" + q + ", /^zzzzqq$/]}, g: {$exists: false}}"}}) {
      auto fast = CompileFilter(testing::LitM(filter));
      auto general = CompileFilter(testing::LitM(same));
      ASSERT_FALSE(fast.err || general.err) << filter;
      pairs.push_back({filter, fast.value, general.value});
    }
  }
  const std::size_t lateFrom = docs.size();
  // These must be made after the filters are compiled: their new texts get pool numbers the
  // filters can't know and have to be found by their bytes. The last body repeats "pool in", whose
  // number was known before.
  for (const std::string& body : late) make(body, 2);

  // The fixture holds what it means to: pooled texts numbered before the
  // filters were compiled and after, and inline ones.
  std::size_t pooledBefore = 0, pooledAfter = 0, inlineTexts = 0;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    const int slot = docs[i]->shape().Slot("f");
    // The documents that hold only g have no f in their shape, so there is no slot to ask about.
    if (slot < 0) continue;
    std::uint32_t ix;
    if (docs[i]->PoolNumber(std::size_t(slot), ix)) {
      ++(ix < before ? pooledBefore : pooledAfter);
      if (i >= lateFrom && docs[i]->Get("f").Str().starts_with("pool late")) {
        EXPECT_GE(ix, before);
      }
    } else if (docs[i]->Get("f").type == BType::String) {
      ++inlineTexts;
    }
  }
  std::uint32_t in = 0, out = 0;
  // The second copies of "pool in" and "pool out", at places 1 and 3. Both must be in the pool, as
  // otherwise the distance checked next would compare numbers that were never set.
  ASSERT_TRUE(docs[1]->PoolNumber(std::size_t(docs[1]->shape().Slot("f")), in));
  ASSERT_TRUE(docs[3]->PoolNumber(std::size_t(docs[3]->shape().Slot("f")), out));
  EXPECT_GE(out / 64, in / 64 + 2);  // "pool out" lies two words of bits past "pool in"
  EXPECT_GE(pooledBefore, 4u);
  EXPECT_GE(pooledAfter, 2u);
  EXPECT_GE(inlineTexts, 8u);

  std::size_t selected = 0;
  // Each pair goes over all documents, early and late, and the _ids are joined in order, so a
  // difference shows which document was judged differently.
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.filter);
    std::string got, want;
    for (const DocPtr& d : docs) {
      if (p.fast->Matches(*d)) got += Show(d->Id()) + " ";
      if (p.general->Matches(*d)) want += Show(d->Id()) + " ";
    }
    EXPECT_EQ(got, want);
    if (!got.empty()) ++selected;
  }
  EXPECT_GE(selected, pairs.size() - 2);  // only the $in of a text no document holds selects none
  // Both copies (inline, then pooled) of "pool in", of the array holding
  // it, of it beside g, of "pool late in" and its array, and the late
  // copies of "pool in".
  auto ids = [&](const char* filter) {
    auto m = CompileFilter(testing::LitM(filter));
    std::string out;
    for (const DocPtr& d : docs) {
      if (m.value->Matches(*d)) out += Show(d->Id()) + " ";
    }
    return out;
  };
  // "pool in" is the first, twelfth (in an array) and fifteenth early body, hence 1 2, 23 24 and
  // 29 30. The 34 early documents and "pool once" take _ids up to 35, so the late ones start at
  // 36.
  EXPECT_EQ(ids("{f: {$in: [\"pool in\", \"pool late in\"]}}"), "1 2 23 24 29 30 36 37 40 41 42 43 ");
  EXPECT_EQ(ids("{f: \"pool in\"}"), "1 2 23 24 29 30 42 43 ");
  // Documents 21 and 22 have g but no f, and $ne selects a missing field. The g inside the value
  // of f in 27 and 28 is not a top-level field, so $exists drops them.
  EXPECT_EQ(ids("{f: {$ne: \"pool late in\"}, g: {$exists: true}}"), "21 22 29 30 ");
}

}  // namespace
}  // namespace docstore::engine
