/*
 * Checks which backend a dialled host opens, and that cursors give the same documents as BSON
 * bytes as they give as maps. The cursor tests fill an embedded store with ordinary and unusual
 * documents, then run each read several times, either directly or through a wire server over that
 * same store. Helpers drain a cursor into a list of byte strings, so one comparison covers
 * content, count and order. The last test uses a small cursor of its own to pin the base class's
 * conversion from maps.
 */
#include "docstore/docstore.h"

#include <stdlib.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "docstore/wire/wire.h"
#include "toolkit/bytes.h"
#include "toolkit/testing_rawbson.h"
#include "toolkit/testing_tempdir.h"

namespace docstore {
namespace {

TEST(DocstoreDial, ChoosesBackendByHost) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "docstore-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  // Neither "nested" nor "data" exists yet, so the dial has to make both levels. The path is built
  // after mkdtemp, which replaces the X's in tmpl in place.
  std::string folder = tmpl + "/nested/data";
  {
    DialInfo info;
    info.host = "embedded:" + folder;
    info.database = "live";
    auto s = Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    EXPECT_EQ(s.value->DefaultDatabase(), "live");
    // The empty database name stands for the session's default, which is why live.db is expected
    // next.
    ASSERT_FALSE(s.value->Insert("", "c", M{{"a", 1}}));
    EXPECT_TRUE(std::filesystem::exists(folder + "/live.db"));

    // The data folder setting wins over the host text; same folder, same data.
    DialInfo again;
    again.host = "embedded";
    again.dataFolder = folder;
    auto t = Dial(again);
    ASSERT_FALSE(t.err) << t.err.Text();
    // The first session is still open here, so this count also shows that two sessions on one
    // folder see the same data. No default database was given this time, hence the explicit
    // "live".
    EXPECT_EQ(t.value->Count("live", "c", M{}).value, 1);
  }
  // Every other host goes to the server backend: it checks the address
  // before dialling, and an unreachable server fails the dial.
  for (const char* host : {"", "embedded-like:0", "db 1"}) {
    // The data folder is set for these hosts too: it must not select the embedded backend by
    // itself, nor may a host that merely begins with "embedded".
    SCOPED_TRACE(host);
    DialInfo info;
    info.host = host;
    info.dataFolder = folder;
    auto d = Dial(info);
    EXPECT_EQ(d.err.Text(), "invalid server address: expected host[:port] or a mongodb:// URI");
    EXPECT_EQ(d.value, nullptr);
  }
  {
    DialInfo info;
    // This address is well formed, so it passes the check that the hosts above fail, and the dial
    // has to fail on connecting instead. The one second timeout bounds the wait.
    info.host = "mongodb://127.0.0.1:1/live";
    info.dataFolder = folder;
    info.timeoutSeconds = 1;
    auto d = Dial(info);
    EXPECT_TRUE(d.err);
    EXPECT_EQ(d.value, nullptr);
  }
  DialInfo bad;
  bad.host = "embedded:" + folder;
  bad.database = "no/slashes";
  EXPECT_EQ(Dial(bad).err.Text(), "Invalid database name: 'no/slashes'");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace docstore

// ---- documents read in BSON form ----

namespace docstore {
namespace {

using toolkit::testing::RawBson;

std::vector<std::uint8_t> Bson(const M& m) {
  std::vector<std::uint8_t> b;
  Error e = toolkit::ToBson(m, b);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_FALSE(e) << e.Text();
  return b;
}

// Documents as stored by callers, and documents the value encoder would never
// write (the store keeps them as given).
std::vector<std::vector<std::uint8_t>> Fixture() {
  // Gives 160 documents: 150 regular ones, 8 with an unusual nested document under "odd", and 2
  // that are unusual at the top level. The counts expected by the tests below follow from these
  // numbers and from the grp values, so a change here must be carried over there.
  std::vector<std::vector<std::uint8_t>> docs;
  for (int i = 0; i < 150; ++i) {
    M nested = M::Make();
    nested.Set("a", Value(i));
    nested.Set("l", Value(List{Value(i), Value("s"), Value(M{{"deep", Value(i % 3 == 0)}})}));
    M d = M::Make();
    d.Set("_id", Value(i));
    d.Set("name", Value("name " + std::to_string(i % 7)));
    d.Set("grp", Value(i % 5));
    // Quarters are exact in binary, so sums over x do not depend on the order of adding.
    d.Set("x", Value(double(i) / 4));
    // From i = 1 on the value is beyond 32 bits (1 << 35 is 34359738368), so it has to stay an
    // Int64.
    d.Set("big", Value(std::int64_t(i) << 35));
    d.Set("nested", Value(nested));
    d.Set("when", Value(toolkit::Time::FromUnixMilli(1600000000000 + i)));
    d.Set("none", Value());
    // Only every tenth document has this field, so the collection mixes two key sequences.
    if (i % 10 == 0) d.Set("blob", Value(toolkit::Bytes(std::vector<std::uint8_t>(3, std::uint8_t(i)))));
    docs.push_back(Bson(d));
  }
  // Wraps r as the field "odd" of a document with the usual _id, grp and x. Here x equals the id,
  // far above the regular maximum of 149 / 4 = 37.25, so a descending sort on x puts these
  // documents first.
  auto odd = [&](int id, RawBson r) {
    docs.push_back(RawBson().El(0x10, "_id", RawBson::I32(id)).El(0x10, "grp", RawBson::I32(id % 5))
                       .El(0x01, "x", RawBson::F64(id))
                       .El(0x03, "odd", r.Bytes())
                       .Doc());
  };
  odd(1000, RawBson().El(0x10, "a", RawBson::I32(1)).El(0x10, "a", RawBson::I32(2)));
  odd(1001, RawBson().El(0x06, "u", ""));
  odd(1002, RawBson().El(0x0E, "s", RawBson::Str("symbol")));
  odd(1003, RawBson().El(0x11, "t", RawBson::I64(77)));
  odd(1004, RawBson().El(0x13, "d", std::string(16, '\0')));
  // Binary subtype 2 carries a second length inside its data, here 1 for the single byte "z".
  odd(1005, RawBson().El(0x05, "b", RawBson::Bin(2, RawBson::I32(1) + "z")));
  // The array's keys are "3" and "9" instead of "0" and "1"; writing it anew from a list would
  // renumber them.
  odd(1006, RawBson().El(0x04, "l", RawBson().El(0x10, "3", RawBson::I32(1)).El(0x10, "9", RawBson::I32(2)).Bytes()));
  odd(1007, RawBson().El(0x0B, "r", std::string("a.b") + '\0' + "mi" + '\0'));
  // At the top level: a repeated key and an undefined value.
  docs.push_back(RawBson().El(0x10, "_id", RawBson::I32(1100)).El(0x10, "grp", RawBson::I32(0))
                     .El(0x01, "x", RawBson::F64(1)).El(0x01, "x", RawBson::F64(2)).Doc());
  docs.push_back(RawBson().El(0x10, "_id", RawBson::I32(1101)).El(0x10, "grp", RawBson::I32(1))
                     .El(0x01, "x", RawBson::F64(3)).El(0x06, "u", "").Doc());
  return docs;
}

// The embedded database, read directly ("embedded") or through the wire
// front by the remote backend ("remote").
class CursorBson : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    DialInfo info;
    info.host = "embedded:" + dir_.path() + "/data";
    info.database = "t";
    auto s = Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    store_ = s.value;
    for (const auto& d : Fixture()) {
      // One call per document, so that a refused one does not take others with it; stored_ counts
      // those accepted and later serves as the expected size of a full read.
      if (!store_->InsertManyBson("t", "c", {d})) ++stored_;
    }
    ASSERT_GE(stored_, 155);  // the odd documents are kept too
    reader_ = store_;
    if (std::string(GetParam()) == "remote") {
      const std::string socket = dir_.path() + "/" + wire::kSocketFileName;
      // The server fronts the same store_ object, so both variants of the suite read identical
      // data and differ only in the path to it.
      ASSERT_FALSE(server_.Start(store_, socket));
      DialInfo r;
      r.host = wire::SocketUri(socket);
      r.database = "t";
      auto c = Dial(r);
      ASSERT_FALSE(c.err) << c.err.Text();
      reader_ = c.value;
    }
  }
  void TearDown() override {
    // Taken down in reverse order: the client, then the server, then the store it serves. In the
    // embedded variant reader_ is store_ itself, and the comparison keeps it from being closed
    // twice. The null checks cover a SetUp that stopped early.
    if (reader_ && reader_ != store_) reader_->Close();
    server_.Stop();
    if (store_) store_->Close();
  }

  // Declared first and so destroyed last, after the sessions and the server that use files in it.
  // The remote variant's socket path lies below it, and Unix socket paths may only be about a
  // hundred bytes long, so the root must stay short.
  toolkit::testing::TempDir dir_{"bsoncur", "/tmp"};
  std::shared_ptr<Session> store_, reader_;
  wire::Server server_;
  int stored_ = 0;
};

using Open = std::function<Outcome<std::unique_ptr<Cursor>>(Session&)>;

// Each document as ToBson writes the map Next gives.
std::vector<std::vector<std::uint8_t>> ByMaps(Outcome<std::unique_ptr<Cursor>> c) {
  std::vector<std::vector<std::uint8_t>> out;
  EXPECT_FALSE(c.err) << c.err.Text();
  if (!c.value) return out;
  M m;
  while (c.value->Next(m)) out.push_back(Bson(m));
  // Next answers false both at the end and on a failure; only Err tells them apart.
  EXPECT_FALSE(c.value->Err()) << c.value->Err().Text();
  return out;
}

// Each document's bytes from NextBson; with mixed, every other one read by
// Next and written.
std::vector<std::vector<std::uint8_t>> ByBson(Outcome<std::unique_ptr<Cursor>> c, bool mixed) {
  std::vector<std::vector<std::uint8_t>> out;
  EXPECT_FALSE(c.err) << c.err.Text();
  if (!c.value) return out;
  for (;;) {
    // Each round adds one document, so the size's parity alternates the calls: documents 0, 2, 4
    // come from NextBson and 1, 3, 5 from Next. This shows that both calls advance one shared
    // position.
    if (mixed && out.size() % 2 == 1) {
      M m;
      if (!c.value->Next(m)) break;
      out.push_back(Bson(m));
      continue;
    }
    BsonRef d;
    if (!c.value->NextBson(d)) break;
    // BsonRef is only a pointer and a size, so the bytes are copied before the cursor moves on.
    out.emplace_back(d.data, d.data + d.size);
  }
  EXPECT_FALSE(c.value->BsonErr()) << c.value->BsonErr().Text();
  c.value->Close();
  return out;
}

TEST_P(CursorBson, BytesEqualTheMapsWritten) {
  const List groupBy{Value(M{{"$match", Value(M{{"grp", Value(M{{"$in", Value(List{Value(0), Value(1), Value(3)})}})}})}}),
                     Value(M{{"$group", Value(M{{"_id", Value("$grp")},
                                                {"sum", Value(M{{"$sum", Value("$x")}})},
                                                {"names", Value(M{{"$addToSet", Value("$name")}})},
                                                {"odd", Value(M{{"$push", Value("$odd")}})}})}}),
                     Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  const List matchOnly{Value(M{{"$match", Value(M{{"grp", Value(M{{"$ne", Value(2)}})}})}})};
  const List whole{Value(M{{"$project", Value(M{{"copy", Value("$$ROOT")}, {"odd", Value(1)}})}})};
  // Compound _ids: of plain values (their documents written as they are),
  // and with the odd documents as parts (written through the maps).
  const List byNameAndGroup{
      Value(M{{"$group", Value(M{{"_id", Value(M{{"g", Value("$grp")}, {"n", Value("$name")}, {"w", Value("$when")}})},
                                 {"sum", Value(M{{"$sum", Value("$x")}})},
                                 {"k", Value(M{{"$sum", Value(1)}})}})}}),
      Value(M{{"$sort", Value(M{{"_id.n", Value(-1)}, {"_id.g", Value(1)}})}})};
  // Gives 13 groups: one per grp value 0 to 4 for the documents without "odd", plus one for each
  // of the 8 distinct odd values.
  const List byOddPart{
      Value(M{{"$group", Value(M{{"_id", Value(M{{"g", Value("$grp")}, {"o", Value("$odd")}})},
                                 {"k", Value(M{{"$sum", Value(1)}})}})}}),
      Value(M{{"$sort", Value(M{{"_id.g", Value(1)}, {"k", Value(-1)}})}})};
  // Gives 9 groups: the 8 odd values and one for all documents that lack the field.
  const List byOddValue{Value(M{{"$group", Value(M{{"_id", Value("$odd")}, {"k", Value(M{{"$sum", Value(1)}})}})}})};
  // open is a function because a cursor can be drained only once and each read is run three times.
  // A count of 0 means that the exact number is not pinned, only that more than 100 documents come
  // back.
  struct Read {
    const char* name;
    Open open;
    std::size_t count;
  } reads[] = {
      {"every document", [](Session& s) { return s.Find("t", "c", FindOptions{}); }, std::size_t(stored_)},
      {"filter, projection, sort, skip, limit",
       [](Session& s) {
         // grp <= 3 keeps 120 regular documents, 7 odd ones and both top-level ones, 129 in all.
         // Skipping 3 leaves 126, so the limit of 110 is what ends the read. The sort puts ids
         // 1007, 1006 and 1005 first, so the skip drops those and other odd documents stay in the
         // result.
         FindOptions q;
         q.filter = M{{"grp", Value(M{{"$lte", Value(3)}})}};
         q.projection = M{{"name", Value(1)}, {"nested", Value(1)}, {"odd", Value(1)}};
         q.sort = M{{"x", Value(-1)}};
         q.skip = 3;
         q.limit = 110;
         return s.Find("t", "c", q);
       },
       110},
      {"matches only", [&](Session& s) { return s.Aggregate("t", "c", matchOnly, true); }, 0},
      {"grouping", [&](Session& s) { return s.Aggregate("t", "c", groupBy, true); }, 3},
      {"grouping on plain parts", [&](Session& s) { return s.Aggregate("t", "c", byNameAndGroup, true); }, 0},
      {"grouping on odd parts", [&](Session& s) { return s.Aggregate("t", "c", byOddPart, true); }, 13},
      {"grouping on odd values", [&](Session& s) { return s.Aggregate("t", "c", byOddValue, true); }, 9},
      {"whole documents nested", [&](Session& s) { return s.Aggregate("t", "c", whole, true); },
       std::size_t(stored_)},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    const auto maps = ByMaps(r.open(*reader_));
    if (r.count) {
      EXPECT_EQ(maps.size(), r.count);
    } else {
      EXPECT_GT(maps.size(), 100u);
    }
    // The lists are compared in order, so repeated runs must agree on order even where the
    // pipeline has no $sort.
    EXPECT_EQ(ByBson(r.open(*reader_), false), maps);
    EXPECT_EQ(ByBson(r.open(*reader_), true), maps);
  }
}

// Documents that fill a reply on their own go one batch each.
TEST_P(CursorBson, LargeDocumentsCrossBatches) {
  for (int i = 0; i < 4; ++i) {
    // Each pad is 6 MiB of its own letter, so swapped or mixed documents would show. The fixture
    // uses grp 0 to 4 only, so matching grp 9 finds exactly these four.
    M d{{"_id", Value(5000 + i)}, {"grp", Value(9)}, {"pad", Value(std::string(6 << 20, char('a' + i)))}};
    ASSERT_FALSE(store_->Insert("t", "c", d));
  }
  const List big{Value(M{{"$match", Value(M{{"grp", Value(9)}})}})};
  const auto maps = ByMaps(reader_->Aggregate("t", "c", big, true));
  ASSERT_EQ(maps.size(), 4u);
  EXPECT_EQ(ByBson(reader_->Aggregate("t", "c", big, true), false), maps);
  EXPECT_EQ(ByBson(reader_->Aggregate("t", "c", big, true), true), maps);
}

// Names the variants by backend, so that a failure reads ".../remote" instead of ".../1".
INSTANTIATE_TEST_SUITE_P(Backends, CursorBson, ::testing::Values("embedded", "remote"),
                         [](const auto& info) { return std::string(info.param); });

// A cursor that only gives maps: NextBson's default writes them, and reports
// a map it cannot write.
class MapCursor : public Cursor {
 public:
  explicit MapCursor(std::vector<M> docs) : docs_(std::move(docs)) {}
  bool Next(M& doc) override {
    if (i_ >= docs_.size()) return false;
    doc = docs_[i_++];
    return true;
  }
  // Stays empty throughout, so a map that cannot be written can only show up in BsonErr.
  Error Err() const override { return {}; }
  void Close() override { i_ = docs_.size(); }

 private:
  std::vector<M> docs_;
  std::size_t i_ = 0;
};

TEST(CursorBsonDefault, WritesEachMapAndStopsAtOneItCannotWrite) {
  const std::vector<M> docs = {
      M{{"_id", Value(1)}, {"t", Value("x")}, {"l", Value(List{Value(1.5), Value()})}},
      M{{"u", Value(std::uint64_t(7))}, {"when", Value(toolkit::Time::FromUnixMilli(5))}},
      M::Make(),
      M{{"u", Value(~std::uint64_t(0))}},  // no BSON type holds it
      M{{"after", Value(1)}},
  };
  // The cursor gets its own copy; docs stays intact for the comparisons below.
  MapCursor c(docs);
  std::vector<std::vector<std::uint8_t>> got;
  BsonRef d;
  while (c.NextBson(d)) got.emplace_back(d.data, d.data + d.size);
  // Three documents come before the refused one. The empty map among them counts as a document and
  // does not end the read, and "after" is never reached.
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], Bson(docs[i]));
  std::vector<std::uint8_t> refused;
  // The expected error comes from encoding the same map directly, so the test does not depend on
  // its wording.
  const Error want = toolkit::ToBson(docs[3], refused);
  ASSERT_TRUE(want);
  EXPECT_EQ(c.BsonErr().Text(), want.Text());
  EXPECT_FALSE(c.Err());
}

}  // namespace
}  // namespace docstore
