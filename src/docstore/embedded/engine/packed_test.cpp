// Nested documents of documents read from BSON are held packed (their keys
// once per shape, their texts pooled): every reading of them, and every
// document or BSON made from them, is what the same document in BSON form
// gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "docstore/embedded/engine/doc.h"
#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/internal.h"
#include "docstore/embedded/engine/testing.h"
#include "toolkit/bytes.h"

namespace docstore::engine {
namespace {

using testing::Lit;
using testing::LitM;
using testing::Show;

std::vector<std::uint8_t> BsonOfM(const M& m) {
  std::vector<std::uint8_t> b;
  EXPECT_FALSE(toolkit::ToBson(m, b));
  return b;
}

// The document read from BSON as the store reads its rows (its nested keys
// and texts met before, as in a collection's rows, so that they are packed
// and pooled).
DocPtr Stored(const std::vector<std::uint8_t>& bson) {
  DocPtr d;
  for (int i = 0; i < 3; ++i) {
    auto read = DocFromBson(bson.data(), bson.size());
    EXPECT_FALSE(read.err);
    d = read.value;
  }
  return d;
}

// The same document with its values in BSON form, as documents made field by
// field hold them.
DocPtr Plain(const M& m) {
  DocBuilder b;
  for (const auto& [k, v] : m.entries()) EXPECT_FALSE(b.AppendValue(k, v));
  return b.Finish();
}

// Nested documents of every kind of field, nested once more, texts short
// and long, met once and again.
const char* const kRows[] = {
    "{_id: {box: \"Tranche A\", region: \"EMEA\", country: \"Germany\", n: 3, big: 12345678901L,"
    " x: 2.5, on: true, z: null, t: Date(1420070400123), oid: ObjectId(\"5a0000000000000000000001\"),"
    " r: /ab+c/i, arr: [1, \"two\", {three: 3}], sub: {deep: \"Germany\", more: {k: 1}}}, v: 1}",
    "{_id: {box: \"Tranche A\", region: \"EMEA\", country: \"Germany, the Federal Republic of, a text "
    "well past the length of those the pool takes\"}, v: 2}",
    "{k: 1, o: {alpha: \"Germany\", beta: \"\", gamma: \"Germany\", delta: \"twice over\"},"
    " p: {question: {r: \"s\"}, another: \"EMEA\", third: \"Tranche A\"}}",
    "{o: {only: \"Germany\", region: \"EMEA\", box: \"Tranche A\"}}",
};

TEST(EnginePacked, NestedDocumentsReadAsTheirBson) {
  for (const char* text : kRows) {
    SCOPED_TRACE(text);
    const M m = LitM(text);
    const std::vector<std::uint8_t> bson = BsonOfM(m);
    const DocPtr stored = Stored(bson);
    const DocPtr plain = Plain(m);
    ASSERT_TRUE(stored && plain);
    bool packed = false;
    for (std::size_t i = 0; i < stored->size(); ++i) packed = packed || stored->at(i).Packed();
    EXPECT_TRUE(packed);
    EXPECT_LT(stored->MemoryBytes(), plain->MemoryBytes());

    // Written back and read as a map: the very bytes and values.
    EXPECT_EQ(stored->ToBson(), bson);
    EXPECT_EQ(stored->BsonSize(), bson.size());
    EXPECT_EQ(Show(Value(stored->ToM())), Show(Lit(text)));
    ASSERT_EQ(stored->size(), plain->size());
    for (std::size_t i = 0; i < stored->size(); ++i) {
      const ValueView a = stored->at(i), b = plain->at(i);
      EXPECT_EQ(Show(a), Show(b));
      EXPECT_EQ(CompareValues(a, b), 0);
      EXPECT_TRUE(ValuesEqual(a, b) && ValuesEqual(b, a));
      std::string ka, kb;
      AppendKey(a, ka);
      AppendKey(b, kb);
      EXPECT_EQ(ka, kb);
      EXPECT_EQ(BsonPayloadSize(a), b.PayloadSize());
      if (a.IsDocOrArray()) EXPECT_EQ(BsonOf(a), BsonOf(b));
      if (!a.Packed()) continue;
      // Its fields one by one, in order and by name (the first of a
      // repeated key), as in BSON.
      BsonIter ia(a), ib(b);
      const std::uint8_t* from = nullptr;
      while (ib.Next()) {
        ASSERT_TRUE(ia.Next());
        EXPECT_EQ(ia.key(), ib.key());
        EXPECT_EQ(Show(ia.value()), Show(ib.value()));
        EXPECT_EQ(Show(FindInBson(a, ib.key())), Show(FindInBson(b, ib.key())));
        EXPECT_EQ(Show(FindInBsonFrom(a, ib.key(), from)), Show(FindInBson(b, ib.key())));
        const FieldPath path(stored->key(i) + "." + std::string(ib.key()));
        EXPECT_EQ(Show(path.Resolve(*stored)), Show(path.Resolve(*plain)));
      }
      EXPECT_FALSE(ia.Next());
      EXPECT_TRUE(FindInBson(a, "absent").missing());
      EXPECT_EQ(Show(FieldPath(stored->key(i) + ".sub.deep").Resolve(*stored)),
                Show(FieldPath(stored->key(i) + ".sub.deep").Resolve(*plain)));
    }
  }
}

// A packed document copied as bytes, into documents and into BSON made in
// memory (a grouping's records, an array being pushed to), still reads as
// itself and is written as its BSON.
TEST(EnginePacked, CopiesWriteTheirBson) {
  const M m = LitM(kRows[0]);
  const DocPtr stored = Stored(BsonOfM(m));
  const ValueView id = stored->Get("_id");
  ASSERT_TRUE(id.Packed());
  const std::string want = BsonOf(OwnedValue::From(*m.Find("_id")).value.view());

  OwnedValue owned(id);
  EXPECT_EQ(BsonOf(owned.view()), want);

  DocBuilder db;
  db.Append("copy", id);
  db.Append("n", OwnedValue::Int32(7).view());
  const DocPtr made = db.Finish();
  M expect = M::Make(2);
  expect.Set("copy", *m.Find("_id"));
  expect.Set("n", Value(std::int32_t(7)));
  EXPECT_EQ(made->ToBson(), BsonOfM(expect));
  EXPECT_EQ(made->BsonSize(), BsonOfM(expect).size());

  // Inside BSON made in memory, an array of it and a document of that.
  internal::BsonBuilder arr;
  arr.Push(id);
  arr.Push(OwnedValue::String("after").view());
  const std::string a = arr.Finish();
  internal::BsonBuilder outer;
  outer.Append("list", ValueView{BType::Array, reinterpret_cast<const std::uint8_t*>(a.data())});
  const std::string o = outer.Finish();
  const ValueView ov{BType::Document, reinterpret_cast<const std::uint8_t*>(o.data())};
  List list = List::Make();
  list.push_back(*m.Find("_id"));
  list.push_back(Value(std::string("after")));
  M wantOuter = M::Make(1);
  wantOuter.Set("list", Value(list));
  const std::vector<std::uint8_t> wantBytes = BsonOfM(wantOuter);
  EXPECT_EQ(BsonOf(ov), std::string(wantBytes.begin(), wantBytes.end()));
  EXPECT_EQ(BsonPayloadSize(ov), wantBytes.size());
  EXPECT_EQ(Show(ov.ToValue()), Show(Value(wantOuter)));
  DocBuilder wrap;
  wrap.Append("list", ValueView{BType::Array, reinterpret_cast<const std::uint8_t*>(a.data())});
  EXPECT_EQ(wrap.Finish()->ToBson(), wantBytes);
}

// BSON from outside whose nested document has the length of a packed one is
// refused, as any other malformed document.
TEST(EnginePacked, BsonFromOutsideIsNeverTakenAsPacked) {
  const DocPtr stored = Stored(BsonOfM(LitM(kRows[3])));
  const ValueView o = stored->Get("o");
  ASSERT_TRUE(o.Packed());
  // The packed bytes written into BSON as if they were a document.
  std::string bson(4, '\0');
  bson += char(BType::Document);
  bson += "o";
  bson += '\0';
  bson.append(reinterpret_cast<const char*>(o.p), o.PayloadSize());
  bson += '\0';
  const auto n = std::int32_t(bson.size());
  std::memcpy(bson.data(), &n, 4);
  EXPECT_TRUE(DocFromBson(reinterpret_cast<const std::uint8_t*>(bson.data()), bson.size()).err);
  // And bytes that only look packed are not walked as such in memory either.
  std::string forged = bson;
  forged[7 + 12] ^= 1;  // the check word
  BsonIter it(reinterpret_cast<const std::uint8_t*>(forged.data()), std::uint32_t(forged.size()));
  EXPECT_FALSE(it.Next());
  EXPECT_FALSE(it.ok());
}

// Nested documents whose keys change from row to row (maps keyed by data)
// stay in BSON form: they would fill the tables of shapes and layouts.
TEST(EnginePacked, KeysThatDifferFromRowToRowStayBson) {
  int packed = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::string text = "{o: {key" + std::to_string(i) + ": \"Germany\"}}";
    const std::vector<std::uint8_t> bson = BsonOfM(LitM(text));
    auto read = DocFromBson(bson.data(), bson.size());
    ASSERT_FALSE(read.err);
    const DocPtr& d = read.value;
    packed += d->Get("o").Packed();
    EXPECT_EQ(d->ToBson(), bson);
  }
  EXPECT_EQ(packed, 0);
}

// Queries and pipelines over packed rows answer as over the same rows in
// BSON form: matches, groupings on and by nested fields, sorts, projections,
// unwinds, pushes and $elemMatch over pushed documents.
TEST(EnginePacked, PipelinesAnswerAsOverBsonRows) {
  const char* rows[] = {
      "{_id: {box: \"Box 1\", country: \"Germany\", n: 2}, v: 1}", "{_id: {box: \"Box 2\", country: \"France\", n: 1}, v: 2}",
      "{_id: {box: \"Box 1\", country: \"France\", n: 3}, v: 3}", "{_id: {box: \"Box 3\", country: \"Germany\", n: 1.0}, v: 4}",
      "{_id: {box: \"Box 2\", country: \"Germany\"}, v: 5}",       "{_id: {box: \"Box 1\", country: \"Germany\", n: 2L}, v: 6}",
  };
  std::vector<DocPtr> stored, plain;
  for (const char* r : rows) {
    const M m = LitM(r);
    stored.push_back(Stored(BsonOfM(m)));
    plain.push_back(Plain(m));
  }
  ASSERT_TRUE(stored[5]->Get("_id").Packed());
  const char* pipelines[] = {
      "[{$match: {\"_id.country\": \"Germany\"}}]",
      "[{$match: {_id: {box: \"Box 1\", country: \"Germany\", n: 2}}}]",
      "[{$match: {\"_id.n\": {$gte: 2}}}, {$project: {b: \"$_id.box\", v: 1}}]",
      "[{$sort: {\"_id.country\": 1, \"_id.box\": -1, v: 1}}]",
      "[{$sort: {_id: 1}}]",
      "[{$group: {_id: \"$_id.country\", n: {$sum: 1}, vs: {$push: \"$v\"}}}, {$sort: {_id: 1}}]",
      "[{$group: {_id: {country: \"$_id.country\", box: \"$_id.box\"}, n: {$sum: \"$v\"}}}, {$sort: {_id: 1}}]",
      "[{$group: {_id: \"$_id\", n: {$sum: 1}}}, {$sort: {_id: -1}}]",
      "[{$group: {_id: {k: \"$_id\"}, n: {$sum: 1}}}, {$sort: {\"_id.k.box\": 1, \"_id.k.n\": 1}}]",
      "[{$group: {_id: null, all: {$push: \"$_id\"}}},"
      " {$match: {all: {$elemMatch: {box: \"Box 3\"}}}}, {$unwind: \"$all\"}, {$sort: {\"all.n\": 1}}]",
      "[{$project: {_id: 0, k: \"$_id\", c: {$concat: [\"$_id.box\", \"-\", \"$_id.country\"]}}}]",
      "[{$project: {\"_id.box\": 1, \"_id.n\": 1}}]",
      "[{$project: {\"_id.country\": 0, v: 0}}]",
      "[{$group: {_id: \"$_id.box\", first: {$first: \"$_id\"}, m: {$max: \"$_id\"}}}, {$sort: {_id: 1}}]",
  };
  for (const char* p : pipelines) {
    SCOPED_TRACE(p);
    auto a = RunPipeline(testing::LitList(p), DocSource(stored));
    auto b = RunPipeline(testing::LitList(p), DocSource(plain));
    ASSERT_FALSE(a.err) << a.err.Text();
    ASSERT_FALSE(b.err) << b.err.Text();
    EXPECT_EQ(Show(a.value.docs), Show(b.value.docs));
    EXPECT_EQ(testing::BytesOf(a.value.docs), testing::BytesOf(b.value.docs));
    EXPECT_FALSE(a.value.docs.empty());
  }
  const char* filters[] = {"{\"_id.box\": \"Box 1\"}", "{\"_id.n\": {$exists: false}}",
                           "{_id: {$gt: {box: \"Box 1\", country: \"France\"}}}", "{\"_id.country\": {$in: [\"France\"]}}"};
  for (const char* f : filters) {
    SCOPED_TRACE(f);
    auto m = CompileFilter(LitM(f));
    ASSERT_FALSE(m.err);
    int hits = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(m.value->Matches(*stored[i]), m.value->Matches(*plain[i])) << i;
      hits += m.value->Matches(*stored[i]);
    }
    EXPECT_GT(hits, 0);
  }
}

}  // namespace
}  // namespace docstore::engine
