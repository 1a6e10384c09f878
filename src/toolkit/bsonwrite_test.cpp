/*
 * Checks the element writers byte for byte against ToBson, which encodes a map holding the same
 * entries. The first test wraps one element at a time in a document of its own; the second nests a
 * document and writes two in a row into one buffer.
 */
#include "toolkit/bsonwrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "toolkit/bytes.h"

namespace toolkit {
namespace {

std::vector<std::uint8_t> Bson(const M& m) {
  std::vector<std::uint8_t> b;
  Error e = ToBson(m, b);
  EXPECT_FALSE(e) << e.Text();
  return b;
}

// Each element written alone equals the map encoder's bytes of a map with
// that one entry.
TEST(BsonWrite, EachElementIsWrittenAsTheMapEncoderWritesIt) {
  const ObjectId id = ObjectId::New();
  struct Case {
    std::string name;
    M map;
    std::function<void(bsonw::Bytes&)> put;
  };
  // The explicit length keeps the zero byte and the "b" after it; built from the bare literal, the
  // string would end at "a".
  const std::string withNul("a\0b", 3);
  const Case cases[] = {
      {"text", M{{"k", Value("Receiver ~ UAE")}}, [](bsonw::Bytes& b) { bsonw::PutString(b, "k", "Receiver ~ UAE"); }},
      {"empty text", M{{"k", Value("")}}, [](bsonw::Bytes& b) { bsonw::PutString(b, "k", ""); }},
      {"text with NUL", M{{"k", Value(withNul)}}, [&](bsonw::Bytes& b) { bsonw::PutString(b, "k", withNul); }},
      {"int64", M{{"n", Value(std::int64_t(-1) << 40)}}, [](bsonw::Bytes& b) { bsonw::PutInt64(b, "n", std::int64_t(-1) << 40); }},
      {"double", M{{"d", Value(-0.1)}}, [](bsonw::Bytes& b) { bsonw::PutDouble(b, "d", -0.1); }},
      {"largest double", M{{"d", Value(std::numeric_limits<double>::max())}},
       [](bsonw::Bytes& b) { bsonw::PutDouble(b, "d", std::numeric_limits<double>::max()); }},
      {"object id", M{{"_id", Value(id)}}, [&](bsonw::Bytes& b) { bsonw::PutObjectId(b, "_id", id); }},
      {"null", M{{"z", Value()}}, [](bsonw::Bytes& b) { bsonw::PutNull(b, "z"); }},
  };
  for (const Case& c : cases) {
    bsonw::Bytes got;
    const std::size_t at = bsonw::BeginDoc(got);
    c.put(got);
    bsonw::EndDoc(got, at);
    EXPECT_EQ(got, Bson(c.map)) << c.name;
  }
}

// Embedded documents, and documents written one after another into one
// buffer, each keep their own length.
TEST(BsonWrite, NestedDocumentsAndDocumentsInARow) {
  // Entries are set in the order the writers are called below, because the comparison covers
  // element order too.
  M inner = M::Make();
  inner.Set("key5Type", Value("R"));
  inner.Set("region", Value("EMEA"));
  M outer = M::Make();
  outer.Set("_id", Value(inner));
  outer.Set("count", Value(std::int64_t(3)));
  const std::vector<std::uint8_t> want = Bson(outer);

  bsonw::Bytes got;
  // The second pass starts at a nonzero offset, so its length comes out right only if it is
  // counted from the document's own start and not from the start of the buffer.
  for (int twice = 0; twice < 2; ++twice) {
    const std::size_t at = bsonw::BeginDoc(got);
    const std::size_t sub = bsonw::BeginSubDoc(got, "_id");
    bsonw::PutString(got, "key5Type", "R");
    bsonw::PutString(got, "region", "EMEA");
    bsonw::EndDoc(got, sub);
    bsonw::PutInt64(got, "count", 3);
    bsonw::EndDoc(got, at);
  }
  // Stops the test on a mismatch, as the comparisons below read two full documents from got and
  // would run past the end of a shorter buffer.
  ASSERT_EQ(got.size(), 2 * want.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
  EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + std::ptrdiff_t(want.size())));
}

}  // namespace
}  // namespace toolkit
