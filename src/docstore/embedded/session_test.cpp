#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "docstore/embedded/embedded.h"
#include "docstore/embedded/store.h"
#include "docstore/embedded/testutil.h"
#include "toolkit/bytes.h"
#include "toolkit/heavywork.h"

namespace docstore::embedded {
namespace {

using testing::All;
using testing::FindAll;
using testing::OpenAt;
using testing::TempDir;
using toolkit::ObjectId;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { s = OpenAt(dir.path()); }
  TempDir dir;
  std::shared_ptr<Session> s;
};

TEST(EmbeddedFiles, TheDataFolderAndItsFilesAreTheOwnersAlone) {
  TempDir dir;
  const std::filesystem::path folder = std::filesystem::path(dir.path()) / "data";
  auto s = OpenAt(folder.string());
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->Insert("", "c", M{{"x", 1}}));
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  int files = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(e.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << e.path();
  }
  EXPECT_GE(files, 2);  // the database and its log at least
  s->Close();
}

// A read on a thread that gives way (the answers made after a run) starts
// once no import or run is under way; other threads read meanwhile, and
// writes are not held.
TEST_F(SessionTest, AReadOfAThreadGivingWayWaitsWhileHeavyWorkIsUnderWay) {
  ASSERT_FALSE(s->Insert("", "c", M{{"x", 1}}));
  toolkit::HeavyWorkBegan();
  const int waitingBefore = toolkit::GiveWayCounts().waiting;
  std::atomic<bool> read{false};
  std::size_t seen = 0;
  std::thread t([&] {
    toolkit::GivingWay mark;
    seen = FindAll(*s, "c").size();
    read = true;
  });
  while (!read.load() && toolkit::GiveWayCounts().waiting == waitingBefore) std::this_thread::yield();
  EXPECT_FALSE(read.load()) << "read while heavy work was under way";
  EXPECT_EQ(FindAll(*s, "c").size(), 1u);  // a thread not giving way reads
  ASSERT_FALSE(s->Insert("", "c", M{{"x", 2}}));
  toolkit::HeavyWorkEnded();
  t.join();
  EXPECT_TRUE(read.load());
  EXPECT_EQ(seen, 2u) << "the read is made when it starts, after the wait";
}

TEST_F(SessionTest, InsertAssignsObjectIdFirstAndRefusesDuplicates) {
  M doc{{"name", "a"}, {"n", 1}};
  ASSERT_FALSE(s->Insert("", "c", doc));
  // The new id is written back into the caller's map.
  const Value* id = doc.Find("_id");
  ASSERT_TRUE(id && id->AsObjectId());
  auto got = FindAll(*s, "c");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Keys(), (std::vector<std::string>{"_id", "name", "n"}));
  EXPECT_TRUE(SameValue(got[0].Get("_id"), *id));

  // A given "_id" is moved to the front, and a second insert of it fails.
  M withId{{"x", 2}, {"_id", 7}};
  ASSERT_FALSE(s->Insert("", "c", withId));
  EXPECT_EQ(FindAll(*s, "c")[1].Keys(), (std::vector<std::string>{"_id", "x"}));
  Error dup = s->Insert("", "c", M{{"_id", 7.0}});  // 7.0 equals 7 as a key
  EXPECT_EQ(dup.Text(), "E11000 duplicate key error collection: app.c index: _id_ dup key: { : 7.0 }");
  EXPECT_EQ(s->Insert("", "c", M{{"_id", List{1}}}).Text(), "can't use an array for _id");

  // InsertMany keeps what came before a failure.
  std::vector<M> many{M{{"_id", 10}}, M{{"_id", 7}}, M{{"_id", 11}}};
  EXPECT_TRUE(s->InsertMany("", "c", many));
  EXPECT_EQ(s->Count("", "c", M{}).value, 3);
}

TEST_F(SessionTest, LargeInsertManyKeepsOrderIdsAndWhatCameBeforeAFailure) {
  // Enough documents for several write slices.
  constexpr int kN = 9000;
  auto make = [](int dupAt, int badAt) {
    std::vector<M> v;
    for (int i = 0; i < kN; ++i) {
      M m{{"i", i}, {"s", "row " + std::to_string(i % 13)}};
      if (i == 17) m.Set("_id", "seventeen");
      if (i == dupAt) m.Set("_id", "seventeen");
      if (i == badAt) m.Set("_id", List{1});
      v.push_back(m);
    }
    return v;
  };
  // All stored, in order, with increasing new ids.
  std::vector<M> all = make(-1, -1);
  ASSERT_FALSE(s->InsertMany("", "all", all));
  auto got = FindAll(*s, "all");
  ASSERT_EQ(got.size(), std::size_t(kN));
  std::string last;
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(got[std::size_t(i)].GetInt("i"), i);
    EXPECT_EQ(got[std::size_t(i)].Keys().front(), "_id");
    EXPECT_TRUE(SameValue(got[std::size_t(i)].Get("_id"), all[std::size_t(i)].Get("_id")));
    if (i == 17) continue;
    std::string hex = all[std::size_t(i)].Get("_id").AsObjectId()->Hex();
    EXPECT_GT(hex, last);
    last = hex;
  }

  // A duplicate in a later slice: what came before stays; every document
  // still received its id (all are prepared before any is refused).
  std::vector<M> dup = make(6500, -1);
  Error e = s->InsertMany("", "dup", dup);
  EXPECT_EQ(e.Text(),
            "E11000 duplicate key error collection: app.dup index: _id_ dup key: { : \"seventeen\" }");
  EXPECT_EQ(s->Count("", "dup", M{}).value, 6500);
  for (int i = 0; i < kN; ++i) ASSERT_TRUE(dup[std::size_t(i)].Find("_id")) << i;

  // A document that cannot be prepared: those before it are stored and hold
  // ids, those after it are untouched.
  std::vector<M> bad = make(-1, 5000);
  EXPECT_EQ(s->InsertMany("", "bad", bad).Text(), "can't use an array for _id");
  EXPECT_EQ(s->Count("", "bad", M{}).value, 5000);
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(bad[std::size_t(i)].Find("_id")) << i;
  for (int i = 5001; i < kN; ++i) ASSERT_FALSE(bad[std::size_t(i)].Find("_id")) << i;

  // Both: the duplicate is met first.
  std::vector<M> both = make(3000, 7000);
  EXPECT_TRUE(s->InsertMany("", "both", both).Text().find("E11000") == 0);
  EXPECT_EQ(s->Count("", "both", M{}).value, 3000);
  EXPECT_TRUE(both[6999].Find("_id"));
  EXPECT_FALSE(both[7001].Find("_id"));
}

// The stored documents of coll in BSON form, new ObjectIds written as "new"
// (they differ by nature); each must have its "_id" first.
std::vector<std::string> StoredWithoutNewIds(docstore::Session& s, const std::string& coll) {
  std::vector<std::string> out;
  for (M d : FindAll(s, coll)) {
    EXPECT_EQ(d.Keys().front(), "_id");
    if (d.Get("_id").AsObjectId()) d.Set("_id", "new");
    std::vector<std::uint8_t> b;
    EXPECT_FALSE(toolkit::ToBson(d, b));
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

// New ObjectIds (there are some) rise in coll's document order.
void ExpectNewIdsRise(docstore::Session& s, const std::string& coll) {
  std::string last;
  for (const M& d : FindAll(s, coll)) {
    const Value id = d.Get("_id");
    if (!id.AsObjectId()) continue;
    EXPECT_GT(id.AsObjectId()->Hex(), last);
    last = id.AsObjectId()->Hex();
  }
  EXPECT_FALSE(last.empty()) << coll;
}

TEST_F(SessionTest, InsertManyBsonStoresWhatInsertManyStoresOfTheSameMaps) {
  // Several write slices of mixed documents: "_id" first, "_id" later, none,
  // nested values; the maps' own insert is the expected outcome.
  constexpr int kN = 5000;
  auto make = [](int dupAt, int badAt) {
    std::vector<M> v;
    for (int i = 0; i < kN; ++i) {
      M m;
      if (i % 3 == 0) m.Set("_id", M{{"k", "r" + std::to_string(i)}, {"n", i}});
      m.Set("s", "row " + std::to_string(i % 13));
      m.Set("n", std::int64_t{i} * 1000000007);
      m.Set("x", i % 7 == 0 ? Value() : Value(M{{"a", List{1, "b"}}, {"d", 0.5}}));
      if (i % 3 == 1) m.Set("_id", "id " + std::to_string(i));
      if (i == dupAt) m.Set("_id", "id 1");
      if (i == badAt) m.Set("_id", List{1});
      v.push_back(m);
    }
    return v;
  };
  auto encode = [](const std::vector<M>& maps) {
    std::vector<std::vector<std::uint8_t>> out(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) EXPECT_FALSE(toolkit::ToBson(maps[i], out[i]));
    return out;
  };
  auto stored = [&](const std::string& coll) { return StoredWithoutNewIds(*s, coll); };
  struct Case {
    const char* name;
    int dupAt, badAt;
    std::int64_t count;
  };
  for (const Case& c : {Case{"all", -1, -1, kN}, Case{"dup", 4100, -1, 4100}, Case{"bad", -1, 2500, 2500},
                        Case{"both", 3000, 4500, 3000}}) {
    SCOPED_TRACE(c.name);
    const std::vector<M> maps = make(c.dupAt, c.badAt);
    const auto bson = encode(maps);
    const Error want = s->InsertMany("", std::string("m_") + c.name, make(c.dupAt, c.badAt));
    const Error got = s->InsertManyBson("", std::string("b_") + c.name, bson);
    std::string wantText = want.Text();
    if (auto at = wantText.find("app.m_"); at != std::string::npos) wantText.replace(at, 6, "app.b_");
    EXPECT_EQ(got.Text(), wantText);
    EXPECT_EQ(static_cast<bool>(got), c.count < kN);
    EXPECT_EQ(s->Count("", std::string("b_") + c.name, M{}).value, c.count);
    EXPECT_EQ(stored(std::string("b_") + c.name), stored(std::string("m_") + c.name));
    // The maps are left as they were.
    for (int i = 2; i < kN; i += 3) {
      if (i != c.dupAt && i != c.badAt) {
        ASSERT_FALSE(maps[std::size_t(i)].Find("_id")) << i;
      }
    }
  }
  ExpectNewIdsRise(*s, "b_all");
  // A document that is no BSON: those before it are stored.
  std::vector<std::vector<std::uint8_t>> broken = encode({M{{"_id", 1}}, M{{"_id", 2}}});
  broken.push_back({1, 2, 3});
  EXPECT_TRUE(s->InsertManyBson("", "broken", broken));
  EXPECT_EQ(s->Count("", "broken", M{}).value, 2);
}

TEST_F(SessionTest, InsertManyBsonSlicesStoresWhatInsertManyBsonStoresOfTheSlicesInTurn) {
  // Slices of different sizes (one larger than a write slice) filled into
  // kBsonSlicesHeld buffers in turn, as a caller holding no more would: a
  // slice read after its buffer was filled again would store other
  // documents. The outcome of one InsertManyBson of the slices' documents
  // (up to a failing slice) is the expected one.
  const std::vector<std::size_t> sizes = {700, 1, 5000, 300, 2048, 4096, 900, 13};
  struct Case {
    const char* name;
    int dupAt = -1, badAt = -1;  // documents in all slices' order
    int failSlice = -1;          // next fails there
    int emptySlice = -1;         // next gives no documents there
  };
  const Case cases[] = {
      {"all"},
      {"a repeated id in a late slice", 11000, -1},
      {"a refused id in the fourth", -1, 5800},
      {"next fails", -1, -1, 5},
      {"a repeated id before next fails", 6500, -1, 6},
      {"next fails before a repeated id", 12000, -1, 4},
      {"an empty slice ends it", -1, -1, -1, 3},
      {"next fails at once", -1, -1, 0},
  };
  std::size_t total = 0;
  for (std::size_t n : sizes) total += n;
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<std::uint8_t>> all;
    for (int i = 0; i < int(total); ++i) {
      M m;
      if (i % 4 != 3) m.Set("_id", i % 2 ? Value("id " + std::to_string(i)) : Value(M{{"k", i}}));
      m.Set("n", std::int64_t{i});
      m.Set("s", std::string(std::size_t(i % 17), 'x'));
      if (i == c.dupAt) m.Set("_id", "id 1");
      if (i == c.badAt) m.Set("_id", List{1});
      all.emplace_back();
      ASSERT_FALSE(toolkit::ToBson(m, all.back()));
    }
    const int lastSlice = c.failSlice >= 0 ? c.failSlice : c.emptySlice >= 0 ? c.emptySlice : int(sizes.size());
    std::size_t upTo = 0;
    for (int i = 0; i < lastSlice; ++i) upTo += sizes[std::size_t(i)];
    const std::string want = "want" + std::to_string(k), got = "got" + std::to_string(k);
    ++k;
    const Error wantErr = s->InsertManyBson("", want, {all.begin(), all.begin() + std::ptrdiff_t(upTo)});

    std::vector<std::vector<std::uint8_t>> buffers[Session::kBsonSlicesHeld];
    std::vector<std::size_t> asked;
    std::size_t from = 0;
    const Error gotErr = s->InsertManyBsonSlices("", got, [&](std::size_t slice) -> Session::BsonSlice {
      asked.push_back(slice);
      if (int(slice) == c.failSlice) return {nullptr, Error::New("no slice")};
      auto& buf = buffers[slice % Session::kBsonSlicesHeld];
      buf.clear();
      if (slice >= sizes.size() || int(slice) == c.emptySlice) return {&buf, {}};
      buf.assign(all.begin() + std::ptrdiff_t(from), all.begin() + std::ptrdiff_t(from + sizes[slice]));
      from += sizes[slice];
      return {&buf, {}};
    });
    std::string wantText = wantErr.Text();
    if (auto at = wantText.find("app." + want); at != std::string::npos)
      wantText.replace(at, 4 + want.size(), "app." + got);
    if (!wantErr && c.failSlice >= 0) wantText = "no slice";
    EXPECT_EQ(gotErr.Text(), wantText);
    EXPECT_EQ(StoredWithoutNewIds(*s, got), StoredWithoutNewIds(*s, want));
    // In order, each once; up to a slice that failed or was empty, when no
    // write failed before it.
    for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], i);
    if (!wantErr && (c.failSlice >= 0 || c.emptySlice >= 0)) {
      EXPECT_EQ(int(asked.size()) - 1, lastSlice);
    }
  }
  ExpectNewIdsRise(*s, "got0");
}

TEST_F(SessionTest, InsertManyBsonOfIdsFirstStopsAtTheFirstRefusedIdWhereverItFalls) {
  // Documents with their "_id" first go to a new collection as they are,
  // read in parts side by side: refused ids (a list) in several parts, a
  // document with its "_id" elsewhere, an "_id" repeated close by (in the
  // same statement's rows) or far; the first refusal in document order
  // decides, as the maps' own insert finds it.
  constexpr int kN = 4096;
  struct Case {
    const char* name;
    std::vector<int> refusedAt;
    int idLaterAt;
    std::pair<int, int> repeat;  // (at, of): document at repeats the _id of document of
    std::int64_t count;
  };
  auto make = [](const Case& c) {
    std::vector<M> v;
    for (int i = 0; i < kN; ++i) {
      const int key = i == c.repeat.first ? c.repeat.second : i;
      M m;
      if (i != c.idLaterAt) m.Set("_id", M{{"k", "r" + std::to_string(key)}});
      m.Set("n", std::int64_t{i});
      if (i == c.idLaterAt) m.Set("_id", M{{"k", "r" + std::to_string(key)}});
      if (std::find(c.refusedAt.begin(), c.refusedAt.end(), i) != c.refusedAt.end()) m.Set("_id", List{i});
      v.push_back(m);
    }
    return v;
  };
  int k = 0;
  for (const Case& c : {Case{"none", {}, -1, {-1, -1}, kN}, Case{"first", {0}, -1, {-1, -1}, 0},
                        Case{"last", {kN - 1}, -1, {-1, -1}, kN - 1},
                        Case{"in two late parts", {3000, 3900}, -1, {-1, -1}, 3000},
                        Case{"in an early and a late part", {700, 3900}, -1, {-1, -1}, 700},
                        Case{"after an _id elsewhere", {2600}, 100, {-1, -1}, 2600},
                        Case{"before an _id elsewhere", {1200}, 3500, {-1, -1}, 1200},
                        Case{"the next repeats one", {}, -1, {11, 10}, 11},
                        Case{"a repeat in the same rows", {}, -1, {200, 140}, 200},
                        Case{"a repeat far off", {3000}, -1, {2000, 5}, 2000}}) {
    SCOPED_TRACE(c.name);
    const std::vector<M> maps = make(c);
    std::vector<std::vector<std::uint8_t>> bson(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) ASSERT_FALSE(toolkit::ToBson(maps[i], bson[i]));
    const std::string m = "m" + std::to_string(k), b = "b" + std::to_string(k);
    ++k;
    const Error want = s->InsertMany("", m, maps);
    const Error got = s->InsertManyBson("", b, bson);
    std::string wantText = want.Text();
    if (auto at = wantText.find("app." + m); at != std::string::npos) wantText.replace(at, 4 + m.size(), "app." + b);
    EXPECT_EQ(got.Text(), wantText);
    EXPECT_EQ(s->Count("", b, M{}).value, c.count);
    EXPECT_EQ(StoredWithoutNewIds(*s, b), StoredWithoutNewIds(*s, m));
  }
}

TEST_F(SessionTest, InsertManyJsonStoresWhatReadingEachTextAndInsertManyStore) {
  // Several write slices of JSON texts: "_id" first, later or none, nested
  // values, numbers (read as doubles); the default (each text read into a map
  // here, then InsertMany) is the expected outcome, failures included. With
  // every "_id" first or none ("first" cases), the documents go to the new
  // collection in their stored form only; "again" loads the same texts a
  // second time into the collection so made (every "_id" a duplicate).
  constexpr int kN = 5000;
  auto make = [](int dupAt, int badAt, int arrayAt, bool nested, bool idFirst) {
    std::vector<std::string> v;
    for (int i = 0; i < kN; ++i) {
      std::string t = "{";
      if (i % 3 == 0) t += "\"_id\":\"r" + std::to_string(i) + "\",";
      if (idFirst && i % 3 == 1) t += "\"_id\":" + std::to_string(i) + ",";
      if (idFirst && i == dupAt) t += "\"_id\":1,";
      t += "\"s\":\"row " + std::to_string(i % 13) + "\",\"n\":" + std::to_string(i * 7) + ".25";
      if (nested) t += ",\"x\":" + std::string(i % 7 ? "{\"a\":[1,\"b\"],\"d\":0.5}" : "null");
      if (!idFirst && i % 3 == 1) t += ",\"_id\":" + std::to_string(i);
      if (!idFirst && i == dupAt) t += ",\"_id\":1";
      t += "}";
      if (i == badAt) t = "{\"s\":";
      if (i == arrayAt) t = idFirst ? "{\"_id\":[1],\"s\":\"a\"}" : "[1,2]";
      v.push_back(t);
    }
    return v;
  };
  auto stored = [&](const std::string& coll) { return StoredWithoutNewIds(*s, coll); };
  struct Case {
    const char* name;
    int dupAt, badAt, arrayAt;
    bool nested, idFirst, again;
    std::int64_t count;
  } cases[] = {
      {"flat", -1, -1, -1, false, false, false, kN},
      {"nested", -1, -1, -1, true, false, false, kN},
      {"dup", 4004, -1, -1, false, false, false, 4004},
      {"unreadable", -1, 2500, -1, false, false, false, 2500},
      {"array", -1, -1, 100, true, false, false, 100},
      {"first", -1, 0, -1, false, false, false, 0},
      {"flat_first", -1, -1, -1, false, true, false, kN},
      {"nested_first", -1, -1, -1, true, true, false, kN},
      {"dup_first", 4004, -1, -1, false, true, false, 4004},
      {"dup_in_slice_first", 8, -1, -1, false, true, false, 8},
      {"unreadable_first", -1, 2500, -1, true, true, false, 2500},
      {"array_first", -1, -1, 3000, true, true, false, 3000},
      {"again_first", -1, -1, -1, true, true, true, kN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> texts = make(c.dupAt, c.badAt, c.arrayAt, c.nested, c.idFirst);
    const std::string want = std::string("d_") + c.name, got = std::string("j_") + c.name;
    Error wantErr = s->docstore::Session::InsertManyJson("", want, texts);
    Error gotErr = s->InsertManyJson("", got, texts);
    if (c.again) {
      ASSERT_FALSE(wantErr);
      ASSERT_FALSE(gotErr);
      wantErr = s->docstore::Session::InsertManyJson("", want, texts);
      gotErr = s->InsertManyJson("", got, texts);
    }
    std::string wantText = wantErr.Text();
    if (auto at = wantText.find("app.d_"); at != std::string::npos) wantText.replace(at, 6, "app.j_");
    EXPECT_EQ(gotErr.Text(), wantText);
    EXPECT_EQ(static_cast<bool>(gotErr), c.count < kN || c.again);
    EXPECT_EQ(s->Count("", got, M{}).value, c.count);
    EXPECT_EQ(stored(got), stored(want));
  }
  // Numbers come in as doubles, as the JSON reader gives them.
  auto one = FindAll(*s, "j_flat");
  ASSERT_FALSE(one.empty());
  EXPECT_TRUE(one[0].Get("n").AsDouble());
  // New ObjectIds rise in document order (parts of a call are prepared
  // at once, their ids drawn in turn).
  for (const char* coll : {"j_flat", "j_flat_first", "j_again_first"}) {
    SCOPED_TRACE(coll);
    std::string last;
    for (const M& d : FindAll(*s, coll)) {
      const Value id = d.Get("_id");
      if (!id.AsObjectId()) continue;
      EXPECT_GT(id.AsObjectId()->Hex(), last);
      last = id.AsObjectId()->Hex();
    }
    EXPECT_FALSE(last.empty());
  }
}

// A document nested deeper than the store reads documents back is refused
// by every bulk insert as the maps' own insert refuses it (the ones before
// it stay), also where documents are stored without being decoded; what is
// stored reads back, from memory and after a restart.
TEST_F(SessionTest, BulkInsertsRefuseADocumentNestedTooDeepToReadBack) {
  constexpr int kN = 5000, kDeepAt = 3000, kLevels = 300;
  auto make = [](int i) {
    M m{{"_id", i}, {"s", "row " + std::to_string(i % 13)}};
    if (i == kDeepAt) {
      M inner{{"leaf", 1}};
      for (int l = 0; l < kLevels; ++l) inner = M{{"d", Value(inner)}};
      m.Set("deep", Value(inner));
    }
    return m;
  };
  auto text = [&](int i) {
    std::string t = "{\"_id\":" + std::to_string(i) + ",\"s\":\"row " + std::to_string(i % 13) + "\"";
    if (i == kDeepAt) t += ",\"deep\":" + std::string(kLevels, '[') + "1" + std::string(kLevels, ']');
    return t + "}";
  };
  std::vector<M> maps;
  std::vector<std::vector<std::uint8_t>> bsons(kN);
  std::vector<std::string> texts;
  for (int i = 0; i < kN; ++i) {
    maps.push_back(make(i));
    ASSERT_FALSE(toolkit::ToBson(maps.back(), bsons[std::size_t(i)]));
    texts.push_back(text(i));
  }
  const std::string want = s->InsertMany("", "maps", maps).Text();
  EXPECT_FALSE(want.empty());
  struct Case {
    const char* coll;
    std::function<Error()> insert;
  } cases[] = {
      {"bson", [&] { return s->InsertManyBson("", "bson", bsons); }},
      {"json", [&] { return s->InsertManyJson("", "json", texts); }},
      {"json_maps", [&] { return s->docstore::Session::InsertManyJson("", "json_maps", texts); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coll);
    EXPECT_EQ(c.insert().Text(), want);
    EXPECT_EQ(s->Count("", c.coll, M{}).value, kDeepAt);
    EXPECT_EQ(FindAll(*s, c.coll).size(), std::size_t(kDeepAt));
  }
  s->Close();
  s = OpenAt(dir.path());
  for (const char* coll : {"maps", "bson", "json", "json_maps"}) {
    SCOPED_TRACE(coll);
    auto back = docstore::testing::Drain(s->Find("", coll, FindOptions{}));
    ASSERT_FALSE(back.err) << back.err.Text();
    EXPECT_EQ(back.value.size(), std::size_t(kDeepAt));
  }
}

TEST_F(SessionTest, SaveReplacesWholeDocumentInPlace) {
  for (int i = 1; i <= 3; ++i) ASSERT_FALSE(s->Save("", "c", M{{"_id", i}, {"v", "old"}, {"x", i}}));
  ASSERT_FALSE(s->Save("", "c", M{{"_id", 2}, {"v", "new"}}));
  auto got = FindAll(*s, "c");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].GetInt("_id"), 2);  // natural order keeps the replaced document's place
  EXPECT_EQ(got[1].GetString("v"), "new");
  EXPECT_FALSE(got[1].Has("x"));  // members the new document lacks are gone
  M fresh{{"v", "no id"}};
  ASSERT_FALSE(s->Save("", "c", fresh));
  EXPECT_TRUE(fresh.Get("_id").AsObjectId());
  EXPECT_EQ(s->Count("", "c", M{}).value, 4);
}

TEST_F(SessionTest, FindAppliesSortSkipLimitProjectionAndCountIgnoresThem) {
  std::vector<M> docs;
  for (int i = 0; i < 120; ++i)
    docs.push_back(M{{"_id", i}, {"k", i % 2 == 0 ? "even" : "odd"}, {"n", 1000 - i}, {"pad", "x"}});
  ASSERT_FALSE(s->InsertMany("", "c", docs));
  FindOptions def;
  def.filter = M{{"k", "even"}};
  def.sort = M{{"n", 1}};
  def.skip = 20;
  def.limit = 10;
  def.projection = M{{"n", 1}};
  auto got = FindAll(*s, "c", def);
  ASSERT_EQ(got.size(), 10u);
  // Even ids sorted by n ascending: ids 118, 116, ...; skip 20 gives id 78 first.
  EXPECT_EQ(got[0].GetInt("_id"), 78);
  EXPECT_EQ(got[9].GetInt("_id"), 60);
  EXPECT_EQ(got[0].Keys(), (std::vector<std::string>{"_id", "n"}));
  EXPECT_EQ(s->Count("", "c", def.filter).value, 60);
  EXPECT_EQ(s->Count("", "c", M{}).value, 120);
  // Lookup by "_id" (and by an equal number of another type).
  def = FindOptions{};
  def.filter = M{{"_id", std::int64_t(5)}, {"k", "odd"}};
  EXPECT_EQ(FindAll(*s, "c", def).size(), 1u);
  def.filter = M{{"_id", 5}, {"k", "even"}};
  EXPECT_EQ(FindAll(*s, "c", def).size(), 0u);
  // Missing collections read as empty; bad filters fail.
  EXPECT_EQ(FindAll(*s, "nothing").size(), 0u);
  EXPECT_EQ(s->Count("", "nothing", M{}).value, 0);
  def.filter = M{{"$and", List::Make()}};
  EXPECT_TRUE(s->Find("", "c", def).err);
}

// A pipeline of $match stages is read as it is fetched, from the snapshot of
// the call: the rows, their order and the refusals are the pipeline's; writes
// after the call are not seen and do not disturb the read.
TEST_F(SessionTest, MatchOnlyPipelinesReadTheirSnapshotOneRowAtATime) {
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"k", i % 3}, {"v", "old"}});  // several chunks
  ASSERT_FALSE(s->InsertMany("", "c", docs));
  auto ids = [](const std::vector<M>& rows) {
    std::vector<std::int64_t> out;
    for (const M& r : rows) out.push_back(r.GetInt("_id"));
    return out;
  };
  auto want = [](const std::function<bool(int)>& keep) {
    std::vector<std::int64_t> out;
    for (int i = 0; i < 3000; ++i) {
      if (keep(i)) out.push_back(i);
    }
    return out;
  };
  auto match = [](const M& q) { return M{{"$match", q}}; };
  struct Case {
    List stages;
    std::function<bool(int)> keep;
  };
  const Case cases[] = {
      {List::Make(), [](int) { return true; }},
      {List{Value(match(M::Make()))}, [](int) { return true; }},
      {List{Value(match(M{{"k", 1}}))}, [](int i) { return i % 3 == 1; }},
      {List{Value(match(M{{"k", 1}})), Value(match(M{{"_id", M{{"$gte", 2500}}}}))},
       [](int i) { return i % 3 == 1 && i >= 2500; }},
      {List{Value(match(M{{"_id", 2999}}))}, [](int i) { return i == 2999; }},
      {List{Value(match(M{{"k", 9}}))}, [](int) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toolkit::JsonString(Value(c.stages)));
    EXPECT_EQ(ids(All(s->Aggregate("", "c", c.stages, false))), want(c.keep));
  }
  EXPECT_TRUE(All(s->Aggregate("", "nothing", List{Value(match(M{{"k", 1}}))}, false)).empty());
  // A bad filter is refused by the call, with the text the whole pipeline gives.
  auto bad = s->Aggregate("", "c", List{Value(match(M{{"$foo", 1}}))}, false);
  auto general = s->Aggregate("", "c", List{Value(match(M{{"$foo", 1}})), Value(M{{"$skip", 0}})}, false);
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), general.err.Text());

  // Writes while a read is under way.
  auto cur = s->Aggregate("", "c", List{Value(match(M{{"k", 2}}))}, false);
  ASSERT_FALSE(cur.err);
  M first;
  ASSERT_TRUE(cur.value->Next(first));
  EXPECT_EQ(first.GetInt("_id"), 2);
  ASSERT_FALSE(s->Save("", "c", M{{"_id", 5}, {"k", 2}, {"v", "new"}}));
  ASSERT_FALSE(s->RemoveOne("", "c", M{{"_id", 8}}));
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", 3000}, {"k", 2}}));
  std::vector<M> rest;
  for (M d; cur.value->Next(d);) rest.push_back(d);
  EXPECT_FALSE(cur.value->Err());
  cur.value->Close();
  std::vector<std::int64_t> got{2};
  for (std::int64_t id : ids(rest)) got.push_back(id);
  EXPECT_EQ(got, want([](int i) { return i % 3 == 2; }));
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest[0].GetString("v"), "old");
  // The next read sees them.
  const auto after = ids(All(s->Aggregate("", "c", List{Value(match(M{{"k", 2}}))}, false)));
  EXPECT_EQ(std::count(after.begin(), after.end(), 8), 0);
  EXPECT_EQ(after.back(), 3000);
}

TEST_F(SessionTest, SingleDocumentWritesReportNotFound) {
  EXPECT_EQ(s->RemoveOne("", "missing", M{}).Text(), "not found");
  EXPECT_EQ(s->ReplaceOne("", "missing", M{{"_id", 1}}, M{{"a", 1}}).Text(), "not found");
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", 1}, {"a", 1}}));
  EXPECT_EQ(s->RemoveOne("", "c", M{{"_id", 2}}).Text(), "not found");
  EXPECT_EQ(s->ReplaceOne("", "c", M{{"a", 2}}, M{{"a", 3}}).Text(), "not found");
  ASSERT_FALSE(s->ReplaceOne("", "c", M{{"a", 1}}, M{{"a", 5}}));
  auto got = FindAll(*s, "c");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].GetInt("_id"), 1);  // kept from the replaced document
  EXPECT_EQ(got[0].GetInt("a"), 5);
  EXPECT_EQ(s->ReplaceOne("", "c", M{{"a", 5}}, M{{"_id", 9}}).Text(),
            "After applying the update, the (immutable) field '_id' was found to have been "
            "altered to _id: 9");
  // A replacement holding update operators is refused, not stored as fields.
  EXPECT_EQ(s->ReplaceOne("", "c", M{{"a", 5}}, M{{"$set", M{{"a", 6}}}}).Text(),
            "Invalid key '$set': replace prohibits $ operators");
  EXPECT_TRUE(s->Upsert("", "c", M{{"a", 7}}, M{{"$inc", M{{"a", 1}}}}).err);
  EXPECT_EQ(s->Count("", "c", M{{"a", 5}}).value, 1);
  EXPECT_EQ(s->Count("", "c", M{}).value, 1);
  ASSERT_FALSE(s->RemoveOne("", "c", M{{"a", 5}}));
  EXPECT_EQ(s->Count("", "c", M{}).value, 0);
}

// ReplaceEach against ReplaceOne called for each document in turn, on twin
// collections large enough for their rows to be compressed: the same result
// per document, the same documents in the same order, in memory and read
// back from the file.
TEST_F(SessionTest, ReplaceEachLeavesWhatReplaceOneAfterOneLeaves) {
  constexpr int kN = 3000;
  std::vector<M> stored;
  for (int i = 0; i < kN; ++i) {
    M m;
    m.Set("_id", i % 5 == 0 ? Value(std::int64_t{i}) : Value("r" + std::to_string(i)));
    m.Set("country", "C" + std::to_string(i % 11));
    m.Set("entity", i % 7 == 0 ? Value() : Value("bank " + std::to_string(i % 13)));
    m.Set("fte", i % 2 ? Value(0.5 * i) : Value(std::int32_t{i}));
    stored.push_back(m);
  }
  ASSERT_FALSE(s->InsertMany("", "each", stored));
  ASSERT_FALSE(s->InsertMany("", "one", stored));
  auto copyOf = [](const M& m) {
    M c = M::Make();
    for (const auto& [k, v] : m.entries()) c.Set(k, v);
    return c;
  };
  std::vector<M> docs;
  for (int i = 0; i < kN; i += 3) {
    M m = copyOf(stored[std::size_t(i)]);
    m.Set("entity", "bank ~ C" + std::to_string(i % 11));
    m.Set("original", m.Get("country"));
    docs.push_back(m);
  }
  // Written as stored; an "_id" that no document holds; one that equals a
  // stored number of another kind; "$" keys; no "_id"; one document twice.
  docs.push_back(copyOf(stored[1]));
  docs.push_back(M{{"_id", "nobody"}, {"x", 1}});
  docs.push_back(M{{"_id", 10.0}, {"country", "as a double"}});
  docs.push_back(M{{"_id", "r4"}, {"$set", M{{"x", 1}}}});
  docs.push_back(M{{"country", "without id"}});
  docs.push_back(M{{"_id", "r7"}, {"country", "first"}});
  docs.push_back(M{{"_id", "r7"}, {"country", "second"}, {"extra", List{1, "a"}}});
  std::vector<std::string> want;
  for (const M& d : docs) want.push_back(s->ReplaceOne("", "one", M{{"_id", d.Get("_id")}}, d).Text());
  const std::vector<Error> got = s->ReplaceEach("", "each", docs);
  ASSERT_EQ(got.size(), docs.size());
  for (std::size_t i = 0; i < docs.size(); ++i) EXPECT_EQ(got[i].Text(), want[i]) << i;
  EXPECT_EQ(want[docs.size() - 6], "not found");
  EXPECT_EQ(want[docs.size() - 4], "Invalid key '$set': replace prohibits $ operators");
  auto bson = [&](const std::string& coll) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const M& d : FindAll(*s, coll)) {
      out.emplace_back();
      EXPECT_FALSE(toolkit::ToBson(d, out.back()));
    }
    return out;
  };
  const auto wantDocs = bson("one");
  ASSERT_EQ(wantDocs.size(), std::size_t(kN));
  EXPECT_EQ(bson("each"), wantDocs);
  s->Close();
  s = OpenAt(dir.path());
  EXPECT_EQ(bson("each"), wantDocs);
  EXPECT_EQ(bson("one"), wantDocs);
  // A missing collection: nothing matches.
  const std::vector<Error> none = s->ReplaceEach("", "missing", {M{{"_id", 1}}});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].Text(), "not found");
}

TEST_F(SessionTest, UpsertUpdateAllAndRemoveAll) {
  auto up = s->Upsert("", "c", M{{"_id", "k1"}}, M{{"v", 1}});
  ASSERT_FALSE(up.err);
  EXPECT_EQ(up.value.upserted, 1);
  up = s->Upsert("", "c", M{{"_id", "k1"}}, M{{"v", 2}});
  EXPECT_EQ(up.value.matched, 1);
  EXPECT_EQ(FindAll(*s, "c")[0].GetInt("v"), 2);
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", "k2"}, {"v", 2}, {"g", "x"}}));
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", "k3"}, {"v", 3}, {"g", "x"}}));

  auto u = s->UpdateAll("", "c", M{{"g", "x"}}, M{{"$set", M{{"a.b", "deep"}, {"v", 2}}}});
  ASSERT_FALSE(u.err) << u.err.Text();
  EXPECT_EQ(u.value.matched, 2);
  EXPECT_EQ(u.value.modified, 2);
  u = s->UpdateAll("", "c", M{{"g", "x"}}, M{{"$set", M{{"v", 2}}}});
  EXPECT_EQ(u.value.matched, 2);
  EXPECT_EQ(u.value.modified, 0);  // nothing changed
  FindOptions one;
  one.filter = M{{"_id", "k3"}};
  M k3 = FindAll(*s, "c", one)[0];
  EXPECT_EQ(k3.Get("a").ToMap().GetString("b"), "deep");
  EXPECT_EQ(s->UpdateAll("", "c", M{}, M{{"v", 1}}).err.Text(),
            "multi update only works with $ operators");
  EXPECT_EQ(s->UpdateAll("", "c", M{}, M{{"$set", M{{"_id", 1}}}}).err.Text(),
            "Performing an update on the path '_id' would modify the immutable field '_id'");

  auto r = s->RemoveAll("", "c", M{{"v", 2}});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value.removed, 3);
  EXPECT_EQ(s->Count("", "c", M{}).value, 0);
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", "k1"}}));  // ids of removed documents are free
  EXPECT_EQ(s->RemoveAll("", "c", M()).value.removed, 1);
}

// The contents token stays the same object across reads and is another one
// after every kind of write; a missing collection has none.
TEST_F(SessionTest, ContentsTokenChangesWithEveryWriteAndOnlyThen) {
  EXPECT_EQ(s->ContentsToken("", "c"), nullptr);
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", "k1"}, {"v", 1}}));
  ASSERT_FALSE(s->Insert("", "other", M{{"_id", "o1"}}));
  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"insert", [&] { ASSERT_FALSE(s->Insert("", "c", M{{"_id", "k2"}, {"v", 2}})); }},
      {"save", [&] { ASSERT_FALSE(s->Save("", "c", M{{"_id", "k2"}, {"v", 3}})); }},
      {"update", [&] { ASSERT_FALSE(s->UpdateAll("", "c", M{}, M{{"$set", M{{"w", 1}}}}).err); }},
      {"remove", [&] { ASSERT_FALSE(s->RemoveOne("", "c", M{{"_id", "k2"}})); }},
      {"$out", [&] {
         auto cur = s->Aggregate("", "other", toolkit::List{Value(M{{"$out", Value("c")}})}, true);
         ASSERT_FALSE(cur.err) << cur.err.Text();
       }},
      {"rename onto", [&] {
         ASSERT_FALSE(s->Insert("", "moved", M{{"_id", "m1"}}));
         ASSERT_FALSE(s->RenameCollection("", "moved", "c", true));
       }},
      {"drop and insert", [&] {
         ASSERT_FALSE(s->DropCollection("", "c"));
         ASSERT_FALSE(s->Insert("", "c", M{{"_id", "k1"}}));
       }},
  };
  std::shared_ptr<const void> last = s->ContentsToken("", "c");
  ASSERT_NE(last, nullptr);
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    EXPECT_EQ(FindAll(*s, "c").size(), FindAll(*s, "c").size());
    EXPECT_EQ(s->ContentsToken("", "c"), last) << "a read changed it";
    write();
    const std::shared_ptr<const void> now = s->ContentsToken("", "c");
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, last);
    last = now;
  }
  // A write to another collection leaves it.
  ASSERT_FALSE(s->Insert("", "other", M{{"_id", "o2"}}));
  EXPECT_EQ(s->ContentsToken("", "c"), last);
}

// Held weakly, as the kept answers hold it: the same token while the
// contents stay, through an unload and a reload; never the token of other
// contents, also for a collection dropped and made again by as many writes.
TEST_F(SessionTest, ContentsTokenOutlivesAnUnloadAndNamesNoOtherContents) {
  auto same = [](const std::weak_ptr<const void>& held, const std::shared_ptr<const void>& now) {
    return now && !held.owner_before(now) && !now.owner_before(held);
  };
  std::vector<M> docs;
  for (int i = 0; i < 50; ++i) docs.push_back(M{{"_id", i}, {"v", i % 4}});
  ASSERT_FALSE(s->InsertMany("", "c", docs));
  std::weak_ptr<const void> held = s->ContentsToken("", "c");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Unload("app", {"c"}), 1u) << round;
    EXPECT_TRUE(same(held, s->ContentsToken("", "c"))) << "unloaded, round " << round;
    ASSERT_EQ(FindAll(*s, "c").size(), docs.size());  // loaded again
    EXPECT_TRUE(same(held, s->ContentsToken("", "c"))) << "loaded again, round " << round;
  }
  // A write while it is unloaded changes it too.
  ASSERT_EQ(Unload("app", {"c"}), 1u);
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", 50}}));
  EXPECT_FALSE(same(held, s->ContentsToken("", "c")));
  // Dropped and made again by the same writes: another token.
  held = s->ContentsToken("", "c");
  ASSERT_FALSE(s->DropCollection("", "c"));
  EXPECT_EQ(s->ContentsToken("", "c"), nullptr);
  ASSERT_FALSE(s->InsertMany("", "c", docs));
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", 50}}));
  EXPECT_FALSE(same(held, s->ContentsToken("", "c")));
}

TEST_F(SessionTest, CollectionRules) {
  ASSERT_FALSE(s->Insert("", "src", M{{"_id", 1}}));
  ASSERT_FALSE(s->Insert("", "other", M{{"_id", 2}}));
  struct Case {
    const char* name;
    std::function<Error()> op;
    std::string want;
  };
  std::vector<Case> cases = {
      {"drop missing", [&] { return s->DropCollection("", "none"); }, "ns not found"},
      {"rename missing source", [&] { return s->RenameCollection("", "none", "x", false); },
       "source namespace does not exist"},
      {"rename onto existing", [&] { return s->RenameCollection("", "src", "other", false); },
       "target namespace exists"},
      {"create existing", [&] { return s->CreateCollection("", "src"); },
       "collection already exists"},
      {"empty name", [&] { return s->Insert("", "", M{{"a", 1}}); }, "Invalid ns [app.]"},
      {"empty rename target", [&] { return s->RenameCollection("", "src", "", false); },
       "Invalid ns [app.]"},
      {"bad database", [&] { return s->Insert("a.b", "c", M{{"a", 1}}); },
       "Invalid database name: 'a.b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op().Text(), c.want);
  }
  // Failed operations changed nothing.
  EXPECT_EQ(s->CollectionNames("").value, (std::vector<std::string>{"other", "src"}));

  IndexDef ix;
  ix.name = "byA";
  ix.keys = {"a", "b.c"};
  ASSERT_FALSE(s->EnsureIndex("", "src", ix));
  ASSERT_FALSE(s->RenameCollection("", "src", "other", true));  // atomic replace
  EXPECT_EQ(s->CollectionNames("").value, (std::vector<std::string>{"other"}));
  auto docs = FindAll(*s, "other");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].GetInt("_id"), 1);
  auto idx = s->Indexes("", "other");
  ASSERT_FALSE(idx.err);
  ASSERT_EQ(idx.value.size(), 2u);  // renames keep indexes
  EXPECT_EQ(idx.value[0].name, "_id_");
  EXPECT_EQ(idx.value[1].name, "byA");
  ASSERT_FALSE(s->DropCollection("", "other"));
  EXPECT_TRUE(s->CollectionNames("").value.empty());
  EXPECT_TRUE(s->Indexes("", "other").err);
  // Creating a dropped collection starts it empty, without old indexes.
  ASSERT_FALSE(s->CreateCollection("", "other"));
  EXPECT_EQ(s->Indexes("", "other").value.size(), 1u);
}

// Several renames as one change: a refused pair moves none of them (also
// the pairs before it), and a reader that looks at two collections in turn
// never finds one moved and the other not.
TEST_F(SessionTest, RenameCollectionsMovesAllOrNone) {
  auto put = [&](const std::string& coll, int run) { ASSERT_FALSE(s->Insert("", coll, M{{"run", run}})); };
  put("a", 0);
  put("b", 0);
  put("a_temp", 1);
  put("b_temp", 1);
  struct Refused {
    const char* name;
    std::vector<CollectionMove> moves;
  };
  const std::vector<Refused> refused = {
      {"missing source after one that moves", {{"a_temp", "a"}, {"none", "b"}}},
      {"source moved by an earlier pair", {{"a_temp", "a"}, {"a_temp", "b"}}},
      {"onto itself", {{"a_temp", "a"}, {"b_temp", "b_temp"}}},
      {"empty target", {{"a_temp", "a"}, {"b_temp", ""}}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    auto moved = s->RenameCollections("", r.moves);
    EXPECT_TRUE(moved.err);
    EXPECT_EQ(moved.value, 0u);
    EXPECT_EQ(s->CollectionNames("").value, (std::vector<std::string>{"a", "a_temp", "b", "b_temp"}));
    EXPECT_EQ(FindAll(*s, "a").at(0).GetInt("run"), 0);
  }

  // Runs 1, 2, ... each staged in "<name>_temp" and moved in with one call
  // while readers look at a, then b, then a again: when both looks at a
  // found one run, b holds that run too.
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, looks{0};
  auto runOf = [&](const std::string& coll) {
    auto docs = FindAll(*s, coll);
    return docs.empty() ? -1 : static_cast<int>(docs[0].GetInt("run"));
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const int a1 = runOf("a"), b = runOf("b"), a2 = runOf("a");
        looks.fetch_add(1);
        if (a1 == a2 && b != a1) mixed.fetch_add(1);
      }
    });
  }
  for (int run = 1; run <= 60; ++run) {
    if (run > 1) {
      put("a_temp", run);
      put("b_temp", run);
    }
    auto moved = s->RenameCollections("", {{"a_temp", "a"}, {"b_temp", "b"}});
    EXPECT_EQ(moved.value, 2u);
    if (moved.err) {
      ADD_FAILURE() << moved.err.Text();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(runOf("a"), 60);
  EXPECT_EQ(runOf("b"), 60);
  EXPECT_EQ(s->CollectionNames("").value, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SessionTest, EnsureIndexRules) {
  IndexDef ix;
  ix.name = "i1";
  ix.keys = {"a", "b"};
  ix.background = ix.sparse = ix.dropDups = true;
  ASSERT_FALSE(s->EnsureIndex("", "c", ix));  // also makes the collection
  EXPECT_EQ(s->CollectionNames("").value, (std::vector<std::string>{"c"}));
  ASSERT_FALSE(s->EnsureIndex("", "c", ix));  // equal: no-op
  IndexDef other = ix;
  other.keys = {"b"};
  EXPECT_EQ(s->EnsureIndex("", "c", other).Text(),
            "Trying to create an index with same name i1 with different key spec { b: 1 } vs "
            "existing spec { a: 1, b: 1 }");
  IndexDef unnamed;
  unnamed.keys = {"x.y", "$text:t"};
  ASSERT_FALSE(s->EnsureIndex("", "c", unnamed));
  auto idx = s->Indexes("", "c").value;
  ASSERT_EQ(idx.size(), 3u);
  EXPECT_EQ(idx[1].keys, ix.keys);
  EXPECT_TRUE(idx[1].sparse && idx[1].background && idx[1].dropDups && !idx[1].unique);
  EXPECT_EQ(idx[2].name, "x.y_1_t_text");
  IndexDef empty;
  EXPECT_EQ(s->EnsureIndex("", "c", empty).Text(), "Index keys cannot be empty.");
}

// Documents for comparing index-served reads with scans: number kinds
// mixed, nulls, missing fields, arrays and texts with pattern characters.
std::vector<M> MixedDocs(int n) {
  std::mt19937 g(7);
  const char* texts[] = {"FR", "DE", "a.b", "a.bc", "axb", "(x)", "x|y", "", "IT", "ES"};
  std::vector<M> out;
  for (int i = 0; i < n; ++i) {
    M d{{"_id", i}};
    int k = int(g() % 30);
    switch (g() % 6) {
      case 0: break;
      case 1: d.Set("n", Value()); break;
      case 2: d.Set("n", std::int64_t(k)); break;
      case 3: d.Set("n", double(k)); break;
      case 4: d.Set("n", List{Value(k), Value(k + 0.5)}); break;
      default: d.Set("n", k); break;
    }
    if (g() % 8) d.Set("s", texts[g() % 10]);
    out.push_back(d);
  }
  return out;
}

TEST_F(SessionTest, IndexedReadsAnswerAsScans) {
  std::vector<M> docs = MixedDocs(3000);
  ASSERT_FALSE(s->InsertMany("", "plain", docs));
  IndexDef ix;
  ix.name = "by_n";
  ix.keys = {"n", "s"};
  ASSERT_FALSE(s->EnsureIndex("", "indexed", ix));
  ix.name = "by_s";
  ix.keys = {"s"};
  ASSERT_FALSE(s->EnsureIndex("", "indexed", ix));
  ASSERT_FALSE(s->InsertMany("", "indexed", MixedDocs(3000)));
  auto json = [](const std::vector<M>& ms) {
    List l = List::Make();
    for (const M& m : ms) l.push_back(Value(m));
    return toolkit::JsonString(Value(l));
  };
  const std::vector<M> filters = {
      M{{"n", 4}},
      M{{"n", M{{"$in", List{Value(1), Value(std::int64_t(2)), Value(3.0)}}}}},
      M{{"n", M{{"$gte", 28}}}},
      M{{"s", toolkit::Regex{"^a\\.", ""}}},
      M{{"s", "(x)"}, {"n", M{{"$lt", 10}}}},
      M{{"$and", List{Value(M{{"s", "x|y"}}), Value(M{{"n", M{{"$ne", 3}}}})}}},
  };
  for (const M& f : filters) {
    SCOPED_TRACE(toolkit::JsonString(Value(f)));
    // The first query of a state scans, the second builds the index, the
    // third finds it built.
    for (int round = 0; round < 3; ++round) {
      FindOptions fo;
      fo.filter = f;
      std::string want = json(FindAll(*s, "plain", fo));
      EXPECT_EQ(json(FindAll(*s, "indexed", fo)), want);
      fo.sort = M{{"s", 1}, {"n", -1}};
      fo.skip = 1;
      fo.limit = 7;
      EXPECT_EQ(json(FindAll(*s, "indexed", fo)), json(FindAll(*s, "plain", fo)));
      EXPECT_EQ(s->Count("", "indexed", f).value, s->Count("", "plain", f).value);
      List match = List::Make();
      match.push_back(Value(M{{"$match", f}}));
      EXPECT_EQ(json(All(s->Aggregate("", "indexed", match, false))),
                json(All(s->Aggregate("", "plain", match, false))));
      List grouped = match;
      grouped = List::Make();
      grouped.push_back(Value(M{{"$match", f}}));
      grouped.push_back(Value(M{{"$group", M{{"_id", "$s"}, {"c", M{{"$sum", 1}}}}}}));
      EXPECT_EQ(json(All(s->Aggregate("", "indexed", grouped, false))),
                json(All(s->Aggregate("", "plain", grouped, false))));
    }
  }
  // Sorts led by an indexed key over the whole collection (filters that no
  // index narrows), with tie-breakers, in finds and in pipelines that page
  // after their $match and $sort: the order is read off the index from the
  // second read on (a find of every match from the first), and is the sort's.
  const std::vector<M> sorts = {M{{"s", 1}, {"_id", 1}}, M{{"s", -1}, {"_id", 1}},
                                M{{"s", 1}, {"_id", -1}}, M{{"s", -1}}};
  const std::vector<M> wide = {M(), M{{"n", M{{"$ne", 3}}}}, M{{"s", M{{"$exists", true}}}}};
  for (int round = 0; round < 3; ++round) {
    for (const M& sort : sorts) {
      for (const M& f : wide) {
        SCOPED_TRACE(toolkit::JsonString(Value(sort)) + " " + toolkit::JsonString(Value(f)));
        // (Every match, from a skip or not, is read off the index as fetched.)
        for (auto [skip, limit] : {std::pair{0, 15}, std::pair{45, 15}, std::pair{2990, 20},
                                   std::pair{0, 0}, std::pair{0, -3}, std::pair{4000, 5},
                                   std::pair{45, 0}, std::pair{2990, 0}, std::pair{4000, 0}}) {
          FindOptions fo;
          fo.filter = f;
          fo.sort = sort;
          fo.skip = skip;
          fo.limit = limit;
          EXPECT_EQ(json(FindAll(*s, "indexed", fo)), json(FindAll(*s, "plain", fo)))
              << skip << "/" << limit;
          if (limit <= 0) continue;
          List paged = List::Make();
          paged.push_back(Value(M{{"$match", f}}));
          paged.push_back(Value(M{{"$sort", sort}}));
          paged.push_back(Value(M{{"$limit", skip + limit}}));
          paged.push_back(Value(M{{"$skip", skip}}));
          paged.push_back(Value(M{{"$project", M{{"s", 1}, {"n", 1}}}}));
          EXPECT_EQ(json(All(s->Aggregate("", "indexed", paged, false))),
                    json(All(s->Aggregate("", "plain", paged, false))))
              << skip << "/" << limit;
        }
      }
    }
  }
  // Pipelines of matches, a $sort and a window ($skip and $limit in any
  // order) are answered as read, in the index's order; their answers and
  // refusals are those of the whole pipeline.
  auto list = [](std::initializer_list<M> stages) {
    List l = List::Make();
    for (const M& m : stages) l.push_back(Value(m));
    return l;
  };
  auto answer = [&](const std::string& coll, const List& stages) {
    auto c = s->Aggregate("", coll, stages, false);
    if (c.err) return "refused: " + c.err.Text();
    std::vector<M> docs;
    M doc;
    while (c.value->Next(doc)) docs.push_back(doc);
    return json(docs) + c.value->Err().Text();
  };
  const M byS{{"s", -1}, {"_id", 1}};
  const M notS{{"s", M{{"$ne", "FR"}}}};
  const std::vector<List> windows = {
      list({M{{"$sort", byS}}}),
      list({M{{"$match", notS}}, M{{"$sort", byS}}}),
      list({M{{"$match", notS}}, M{{"$sort", M{{"s", 1}}}}, M{{"$skip", 20}}}),
      list({M{{"$sort", M{{"s", 1}, {"n", -1}}}}, M{{"$limit", 30}}, M{{"$skip", 10}}}),
      list({M{{"$match", M()}}, M{{"$match", notS}}, M{{"$sort", byS}}, M{{"$skip", 2}},
            M{{"$limit", std::int64_t(5)}}, M{{"$skip", 1}}}),
      list({M{{"$sort", byS}}, M{{"$skip", 2995}}, M{{"$limit", 10}}}),
      list({M{{"$sort", byS}}, M{{"$skip", 4000}}}),
      list({M{{"$sort", byS}}, M{{"$limit", 0}}}),
      list({M{{"$sort", byS}}, M{{"$skip", -1}}}),
      list({M{{"$sort", byS}}, M{{"$limit", 2.5}}}),
      list({M{{"$match", M{{"s", M{{"$bad", 1}}}}}}, M{{"$sort", byS}}}),
      list({M{{"$sort", M{{"s", 1}, {"n", 3}}}}, M{{"$limit", 3}}}),
  };
  for (int round = 0; round < 3; ++round) {
    for (const List& w : windows) {
      SCOPED_TRACE(toolkit::JsonString(Value(w)));
      const std::string want = answer("plain", w);
      EXPECT_EQ(answer("indexed", w), want);
      // Only the skip past the end leaves nothing.
      EXPECT_EQ(want == "[]", &w == &windows[6]);
    }
  }
  // The reads above did build the indexes of the collection's state.
  auto db = Database::Open(std::filesystem::canonical(dir.path()).string() + "/app.db", "app");
  ASSERT_FALSE(db.err) << db.err.Text();
  CollPtr c = db.value->Lookup("indexed");
  ASSERT_TRUE(c);
  StatePtr st = c->State();
  EXPECT_TRUE(c->QueryIndex(st, "n", false));
  EXPECT_TRUE(c->QueryIndex(st, "s", false));
  EXPECT_FALSE(c->QueryIndex(st, "x", false));  // no index leads with it
}

// The pages read the run's rows by a member of a nested document (the
// receiving country under "_id" or "key"); an index on that member gives the
// answers of a scan, also where some rows lack it, hold it as a list or
// hold another kind, and as the second read (which builds the index) and
// later ones.
TEST_F(SessionTest, ANestedMembersIndexAnswersAsAScan) {
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) {
    M id{{"receivercountry", Value("C" + std::to_string(i % 23))}, {"t", Value("T" + std::to_string(i % 4))}};
    if (i % 97 == 0) id = M{{"t", Value("T0")}};                                     // no country
    if (i % 89 == 0) id.Set("receivercountry", Value(List{Value("C1"), Value("C2")}));  // a list
    if (i % 83 == 0) id.Set("receivercountry", Value(std::int64_t(1)));               // a number
    id.Set("i", Value(i));  // each "_id" its own
    docs.push_back(M{{"_id", Value(id)}, {"fte", Value(double(i % 7) / 2)}});
  }
  IndexDef ix;
  ix.name = "indexwidgetcountry";
  ix.keys = {"_id.receivercountry"};
  ASSERT_FALSE(s->EnsureIndex("", "indexed", ix));
  ASSERT_FALSE(s->InsertMany("", "indexed", docs));
  ASSERT_FALSE(s->InsertMany("", "plain", docs));
  auto in = [](std::initializer_list<Value> vs) {
    List l = List::Make();
    for (const Value& v : vs) l.push_back(v);
    return Value(M{{"$in", Value(l)}});
  };
  const std::vector<M> filters = {
      M{{"_id.receivercountry", in({Value("C1")})}},
      M{{"_id.receivercountry", in({Value("C2"), Value("C5")})}},
      M{{"_id.receivercountry", Value("C3")}, {"_id.t", Value("T3")}},
      M{{"_id.receivercountry", in({Value(std::int64_t(1))})}},
      M{{"_id.receivercountry", in({Value("nowhere")})}},
  };
  auto json = [](const std::vector<M>& ms) {
    List l = List::Make();
    for (const M& m : ms) l.push_back(Value(m));
    return toolkit::JsonString(Value(l));
  };
  for (int round = 0; round < 3; ++round) {
    for (const M& f : filters) {
      SCOPED_TRACE(toolkit::JsonString(Value(f)) + " round " + std::to_string(round));
      const List grouped{Value(M{{"$match", f}}),
                         Value(M{{"$group", M{{"_id", "$_id.t"},
                                              {"n", M{{"$sum", 1}}},
                                              {"fte", M{{"$sum", "$fte"}}}}}}),
                         Value(M{{"$sort", M{{"_id", 1}}}})};
      EXPECT_EQ(json(All(s->Aggregate("", "indexed", grouped, false))),
                json(All(s->Aggregate("", "plain", grouped, false))));
      FindOptions fo;
      fo.filter = f;
      const std::vector<M> rows = FindAll(*s, "plain", fo);
      EXPECT_EQ(json(FindAll(*s, "indexed", fo)), json(rows));
      EXPECT_EQ(s->Count("", "indexed", f).value, std::int64_t(rows.size()));
    }
  }
  // The reads above did narrow by the member's index.
  auto db = Database::Open(std::filesystem::canonical(dir.path()).string() + "/app.db", "app");
  ASSERT_FALSE(db.err) << db.err.Text();
  CollPtr c = db.value->Lookup("indexed");
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->QueryIndex(c->State(), "_id.receivercountry", false));
}

// The filter lists ask for one receiving country among rows that all hold
// active "Y", on a collection whose index is {active, receivercountry, ...}:
// the compound index serves the country once active is pinned, as it would
// on a MongoDB server, and the answers are those of a scan; where the query
// leaves active open (or only excludes a value) no index on the country is
// made.
TEST_F(SessionTest, ACompoundIndexServesALaterKeyOnceTheKeysBeforeArePinned) {
  const std::string coll = "compoundindexed";
  std::vector<M> docs;
  for (int i = 0; i < 6000; ++i) {
    M d{{"_id", Value(i)},
        {"active", Value(std::string(i % 50 ? "Y" : "N"))},
        {"receivercountry", Value("C" + std::to_string(i % 40))},
        {"n", Value(i % 7)}};
    if (i % 101 == 0) d.Set("receivercountry", Value(List{Value("C1"), Value("C2")}));  // a list
    if (i % 103 == 0) d = M{{"_id", Value(i)}, {"active", Value("Y")}, {"n", Value(1)}};  // no country
    docs.push_back(d);
  }
  IndexDef ix;
  ix.name = "indexwidget";
  ix.keys = {"active", "receivercountry", "n"};
  ASSERT_FALSE(s->EnsureIndex("", coll, ix));
  ASSERT_FALSE(s->InsertMany("", coll, docs));
  ASSERT_FALSE(s->InsertMany("", "plain", docs));
  auto in = [](std::initializer_list<Value> vs) {
    List l = List::Make();
    for (const Value& v : vs) l.push_back(v);
    return Value(M{{"$in", Value(l)}});
  };
  auto json = [](const std::vector<M>& ms) {
    List l = List::Make();
    for (const M& m : ms) l.push_back(Value(m));
    return toolkit::JsonString(Value(l));
  };
  // The query indexes the account shows for the collection.
  auto queryIndexes = [&] {
    const std::string account = MemoryAccount();
    const std::string head = "store memory:   " + coll + ": ";
    const auto at = account.find(head);
    if (at == std::string::npos) return std::string("no line");
    const std::string line = account.substr(at, account.find('\n', at) - at);
    const auto q = line.find(" query indexes");
    return q == std::string::npos ? line : line.substr(line.rfind(' ', q - 1) + 1, q - line.rfind(' ', q - 1) - 1);
  };
  auto same = [&](const std::vector<M>& filters) {
    for (int round = 0; round < 3; ++round) {
      for (const M& f : filters) {
        SCOPED_TRACE(toolkit::JsonString(Value(f)) + " round " + std::to_string(round));
        const List grouped{Value(M{{"$match", f}}),
                           Value(M{{"$group", M{{"_id", "$receivercountry"}, {"n", M{{"$sum", "$n"}}}}}}),
                           Value(M{{"$sort", M{{"_id", 1}}}})};
        EXPECT_EQ(json(All(s->Aggregate("", coll, grouped, false))),
                  json(All(s->Aggregate("", "plain", grouped, false))));
        FindOptions fo;
        fo.filter = f;
        const std::vector<M> rows = FindAll(*s, "plain", fo);
        EXPECT_EQ(json(FindAll(*s, coll, fo)), json(rows));
        EXPECT_EQ(s->Count("", coll, f).value, std::int64_t(rows.size()));
      }
    }
  };
  same({
      M{{"receivercountry", Value("C3")}},
      M{{"active", Value(M{{"$ne", Value("N")}})}, {"receivercountry", Value("C3")}},
      M{{"active", Value(M{{"$exists", Value(true)}})}, {"receivercountry", Value(M{{"$gte", Value("C38")}})}},
  });
  EXPECT_EQ(queryIndexes(), "0");
  same({
      M{{"active", Value("Y")}, {"receivercountry", in({Value("C3"), Value("C8")})}},
      M{{"active", Value("Y")}, {"receivercountry", Value("C1")}},
      M{{"$and", Value(List{Value(M{{"active", Value("Y")}}), Value(M{{"receivercountry", in({Value("C9")})}})})}},
      M{{"active", Value(M{{"$eq", Value("Y")}})}, {"receivercountry", Value("nowhere")}},
  });
  EXPECT_EQ(queryIndexes(), "1");
}

TEST_F(SessionTest, SessionsCloneCloseAndShareDatabases) {
  auto clone = s->Clone();
  ASSERT_FALSE(clone->Insert("", "c", M{{"_id", 1}}));
  EXPECT_EQ(s->Count("", "c", M{}).value, 1);
  clone->Close();
  clone->Close();  // idempotent
  EXPECT_TRUE(clone->Closed());
  EXPECT_EQ(clone->Insert("", "c", M{{"_id", 2}}).Text(), "Session already closed");
  EXPECT_EQ(clone->Count("", "c", M{}).err.Text(), "Session already closed");
  EXPECT_FALSE(s->Closed());  // the original is its own
  EXPECT_EQ(s->DefaultDatabase(), "app");

  // A second dial of the same folder sees the same database at once.
  auto second = OpenAt(dir.path());
  EXPECT_EQ(second->Count("", "c", M{}).value, 1);
  ASSERT_FALSE(second->Insert("", "c", M{{"_id", 3}}));
  EXPECT_EQ(s->Count("", "c", M{}).value, 2);

  // Other databases are other files.
  ASSERT_FALSE(s->Insert("other", "c", M{{"_id", 1}}));
  EXPECT_EQ(s->Count("other", "c", M{}).value, 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/other.db"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/app.db"));
}

TEST_F(SessionTest, DistinctAndStats) {
  ASSERT_FALSE(s->InsertMany("", "c",
                             {M{{"_id", 1}, {"k", "b"}, {"n", 1}}, M{{"_id", 2}, {"k", "a"}, {"n", 2}},
                              M{{"_id", 3}, {"k", "b"}, {"n", 3}}, M{{"_id", 4}, {"n", 4}}}));
  auto d = s->Distinct("", "c", "k", M{});
  ASSERT_FALSE(d.err);
  ASSERT_EQ(d.value.size(), 2u);
  EXPECT_EQ(*d.value.at(0).AsString(), "b");
  d = s->Distinct("", "c", "k", M{{"n", M{{"$gt", 1}}}});
  EXPECT_EQ(d.value.size(), 2u);
  d = s->Distinct("", "c", "k", M{{"n", 2}});
  EXPECT_EQ(d.value.size(), 1u);

  ASSERT_FALSE(s->Insert("", "d", M{{"_id", 1}}));
  auto st = s->DbStats("");
  ASSERT_FALSE(st.err) << st.err.Text();
  const M& m = st.value;
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"db", "collections", "objects", "avgObjSize",
                                                "dataSize", "storageSize", "numExtents",
                                                "indexes", "indexSize", "ok"}));
  EXPECT_EQ(m.GetString("db"), "app");
  EXPECT_EQ(m.GetInt("collections"), 2);
  EXPECT_EQ(m.GetInt("objects"), 5);
  EXPECT_EQ(m.GetInt("indexes"), 2);
  EXPECT_GT(m.GetInt("dataSize"), 0);
  EXPECT_GT(m.GetInt("storageSize"), 0);
  EXPECT_DOUBLE_EQ(m.GetFloat64("avgObjSize"), double(m.GetInt("dataSize")) / 5);
  EXPECT_DOUBLE_EQ(m.GetFloat64("ok"), 1.0);
}

// The figures hold whether the collections are in memory, unloaded under the
// memory budget after appends (the budget-0 run), or not read since opening.
TEST_F(SessionTest, StatsCountEveryDocumentLoadedOrNot) {
  std::int64_t bytes = 0, n = 0;
  for (int round = 0; round < 3; ++round) {
    std::vector<M> docs;
    for (int i = 0; i < 50 * (round + 1); ++i) {
      docs.push_back(M{{"r", round}, {"t", std::string(std::size_t(i % 13), 'x')}, {"v", 0.5 * i}});
    }
    ASSERT_FALSE(s->InsertMany("", "c", docs));
    for (const M& d : docs) {
      std::vector<std::uint8_t> b;
      ASSERT_FALSE(toolkit::ToBson(d, b));
      bytes += std::int64_t(b.size());
      ++n;
    }
    auto st = s->DbStats("");
    ASSERT_FALSE(st.err) << st.err.Text();
    EXPECT_EQ(st.value.GetInt("objects"), n) << round;
    EXPECT_EQ(st.value.GetInt("dataSize"), bytes) << round;
  }
  s->Close();
  s = OpenAt(dir.path());
  auto st = s->DbStats("");
  ASSERT_FALSE(st.err) << st.err.Text();
  EXPECT_EQ(st.value.GetInt("objects"), n);
  EXPECT_EQ(st.value.GetInt("dataSize"), bytes);
}

// Results read in batches (NextMany, made on several threads when large):
// the documents Next gives, in the same order, for a lone match, a sort and
// a grouping, read in batches alone, by turns with Next, and with a second
// cursor's batches between (which are then made on one thread).
TEST_F(SessionTest, ResultsReadInBatchesAreWhatNextGives) {
  std::vector<M> docs;
  for (int i = 0; i < 9000; ++i) {
    M d{{"_id", Value(i)}, {"k", Value(i % 7)}};
    if (i % 2) d.Set("t", Value("a text of some length " + std::to_string(i % 900)));
    if (i % 5 == 0) d.Set("sub", Value(M{{"a", Value(double(i) / 4)}}));
    docs.push_back(d);
  }
  ASSERT_FALSE(s->InsertMany("", "batches", docs));
  const List cases[] = {
      List{Value(M{{"$match", Value(M{{"k", Value(M{{"$ne", Value(3)}})}})}})},
      List{Value(M{{"$sort", Value(M{{"k", Value(1)}, {"_id", Value(-1)}})}})},
      List{Value(M{{"$group", Value(M{{"_id", Value(M{{"k", Value("$k")}, {"i", Value("$_id")}})},
                                      {"t", Value(M{{"$first", Value("$t")}})}})}})},
  };
  for (const List& stages : cases) {
    SCOPED_TRACE(toolkit::JsonString(Value(stages)));
    std::vector<std::string> want;
    {
      auto cur = s->Aggregate("", "batches", stages, false);
      ASSERT_FALSE(cur.err);
      for (M m; cur.value->Next(m);) want.push_back(toolkit::JsonString(Value(m)));
      ASSERT_FALSE(cur.value->Err());
    }
    ASSERT_GT(want.size(), 5000u);
    // way: 0 batches only, 1 batches and single documents by turns, 2 two
    // cursors' batches by turns.
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way);
      auto a = s->Aggregate("", "batches", stages, false);
      auto b = s->Aggregate("", "batches", stages, false);
      ASSERT_FALSE(a.err);
      ASSERT_FALSE(b.err);
      std::vector<std::string> gotA, gotB;
      auto batch = [](docstore::Cursor& cur, std::size_t most, std::vector<std::string>& out) {
        std::vector<M> maps{M{{"before", Value(1)}}};  // appended after what is there
        const std::size_t n = cur.NextMany(maps, most);
        EXPECT_EQ(maps.size(), n + 1);
        for (std::size_t k = 1; k < maps.size(); ++k) out.push_back(toolkit::JsonString(Value(maps[k])));
        return n == most;
      };
      for (int turn = 0;; ++turn) {
        bool more = false;
        if (way == 1 && turn % 2) {
          M m;
          if ((more = a.value->Next(m))) gotA.push_back(toolkit::JsonString(Value(m)));
        } else {
          more = batch(*a.value, 2500, gotA);
        }
        if (way == 2) more = batch(*b.value, 3100, gotB) || more;
        if (!more) break;
      }
      EXPECT_FALSE(a.value->Err());
      EXPECT_TRUE(gotA == want) << gotA.size() << " documents";
      if (way == 2) {
        EXPECT_TRUE(gotB == want) << gotB.size() << " documents";
      }
    }
  }
}

// A large result read as BSON is made a batch ahead on several threads: the
// same documents in the same order as read by maps, whether the two ways
// are mixed, and with two such cursors read by turns. The same for the
// documents of a grouping that ends the pipeline, made as they are read
// (in batches once many are left), against the same grouping answered
// whole (a stage after it).
TEST_F(SessionTest, LargeResultsReadAsBsonGiveTheDocumentsInOrder) {
  std::vector<M> docs;
  for (int i = 0; i < 21000; ++i) {
    M d{{"_id", Value(i)}, {"k", Value(i % 13)}};
    if (i % 3) d.Set("t", Value("text " + std::to_string(i % 1700)));
    if (i % 5 == 0) d.Set("sub", Value(M{{"a", Value(double(i) / 4)}, {"b", Value(std::int64_t(i) << 33)}}));
    docs.push_back(d);
  }
  ASSERT_FALSE(s->InsertMany("", "big", docs));
  const M group{{"$group", Value(M{{"_id", Value(M{{"k", Value("$k")}, {"i", Value("$_id")}})},
                                   {"t", Value(M{{"$first", Value("$t")}})},
                                   {"n", Value(M{{"$sum", Value(1)}})}})}};
  const struct {
    List stages;
    List whole;  // the same answer, made whole
  } cases[] = {
      {List{Value(M{{"$sort", Value(M{{"k", Value(1)}, {"_id", Value(-1)}})}})},
       List{Value(M{{"$sort", Value(M{{"k", Value(1)}, {"_id", Value(-1)}})}})}},
      {List{Value(group)}, List{Value(group), Value(M{{"$limit", Value(1000000)}})}},
  };
  for (const auto& c : cases) {
    auto byMaps = [&](const List& stages) {
      auto cur = s->Aggregate("", "big", stages, false);
      EXPECT_FALSE(cur.err);
      std::vector<std::string> out;
      M m;
      while (cur.value->Next(m)) out.push_back(toolkit::JsonString(Value(m)));
      EXPECT_FALSE(cur.value->Err());
      return out;
    };
    const std::vector<std::string> want = byMaps(c.whole);
    ASSERT_EQ(want.size(), docs.size());
    EXPECT_TRUE(byMaps(c.stages) == want);
    // way: 0 BSON only, 1 maps and BSON by turns, 2 two cursors at once.
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(way);
      auto a = s->Aggregate("", "big", c.stages, false);
      auto b = s->Aggregate("", "big", c.stages, false);
      ASSERT_FALSE(a.err);
      ASSERT_FALSE(b.err);
      std::vector<std::string> gotA, gotB;
      auto readBson = [](docstore::Cursor& cur, std::vector<std::string>& out) {
        BsonRef r;
        if (!cur.NextBson(r)) return false;
        M m;
        EXPECT_FALSE(toolkit::FromBson(r.data, r.size, m));
        out.push_back(toolkit::JsonString(Value(m)));
        return true;
      };
      for (std::size_t i = 0;; ++i) {
        bool more = false;
        if (way == 1 && i % 3 == 1) {
          M m;
          if ((more = a.value->Next(m))) gotA.push_back(toolkit::JsonString(Value(m)));
        } else {
          more = readBson(*a.value, gotA);
        }
        if (way == 2) more = readBson(*b.value, gotB) || more;
        if (!more) break;
      }
      EXPECT_FALSE(a.value->BsonErr());
      EXPECT_TRUE(gotA == want) << gotA.size() << " documents";
      if (way == 2) {
        EXPECT_TRUE(gotB == want) << gotB.size() << " documents";
      }
    }
  }
}

}  // namespace
}  // namespace docstore::embedded
