#include "docstore/embedded/store.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <limits>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "docstore/embedded/engine/group_table.h"
#include "docstore/embedded/testutil.h"
#include "toolkit/bsoncases.h"
#include "toolkit/bytes.h"
#include "toolkit/memceiling.h"

namespace docstore::embedded {
namespace {

// DOCSTORE_TEST_MEMORY_BUDGET (bytes) runs every test of this program with
// that memory budget: with 0, collections are unloaded after every write and
// loaded again on their next use (see CMakeLists.txt).
const bool kBudgetFromEnvironment = [] {
  const char* v = std::getenv("DOCSTORE_TEST_MEMORY_BUDGET");
  if (v && *v) SetMemoryBudget(std::atoll(v));
  return true;
}();

using testing::All;
using testing::FindAll;
using testing::OpenAt;
using testing::TempDir;
using toolkit::Kind;
using toolkit::ObjectId;
using toolkit::Time;

List Stages(std::initializer_list<M> stages) {
  List l = List::Make();
  for (const M& m : stages) l.push_back(Value(m));
  return l;
}

std::set<std::string> DistinctTexts(Session& s, const std::string& coll, const std::string& key) {
  std::set<std::string> out;
  auto d = s.Distinct("", coll, key, M{});
  EXPECT_FALSE(d.err) << d.err.Text();
  for (const Value& v : d.value.items())
    if (const std::string* t = v.AsString()) out.insert(*t);
  return out;
}

// The collection tables in the database file of a closed database (-1 when
// it cannot be read).
int CollectionTables(const std::string& folder) {
  SqlDb db;
  if (db.Open(folder + "/app.db")) return -1;
  SqlStmt st(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'c\\_%' ESCAPE '\\'");
  Error err;
  return st.Step(err) ? int(st.Int(0)) : -1;
}

#ifdef DOCSTORE_OUT_CHILD
// Reads a child's pipe until `until` has arrived (empty: until the end of
// the pipe), for at most 10 seconds. True when the pipe ended.
bool ReadPipe(int fd, const std::string& until, std::string& out) {
  char buf[256];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!until.empty() && out.find(until) != std::string::npos) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(fd, buf, until.empty() ? sizeof buf : 1);
    if (n <= 0) return true;
    out.append(buf, std::size_t(n));
  }
  return false;
}

// Starts the test's child program on the database folder, its output stream
// `stream` (1 or 2) going to a pipe; the child's process id, and the pipe's
// reading end in readFd. -1 when it cannot.
pid_t StartChild(const std::string& folder, int stream, int& readFd) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], stream);
    ::close(fds[0]);
    ::execl(DOCSTORE_OUT_CHILD, DOCSTORE_OUT_CHILD, folder.c_str(), (char*)nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  readFd = fds[0];
  return pid;
}
#endif

TEST(Store, RestartKeepsCollectionsDocumentsAndIndexes) {
  TempDir dir;
  ObjectId oid = ObjectId::New();
  Time when = Time::FromUnixMilli(1546300800123);
  {
    auto s = OpenAt(dir.path());
    M typed{{"_id", oid},
            {"i32", 7},
            {"i64", std::int64_t(1) << 40},
            {"dbl", 2.5},
            {"text", "x.y$z"},
            {"when", when},
            {"nil", nullptr},
            {"flag", true},
            {"nested", M{{"a", M{{"b", List{1, "two"}}}}}}};
    ASSERT_FALSE(s->Insert("", "a", typed));
    for (int i = 1; i <= 3; ++i) ASSERT_FALSE(s->Insert("", "a", M{{"_id", i}, {"v", "first"}}));
    ASSERT_FALSE(s->Save("", "a", M{{"_id", 1}, {"v", "replaced"}}));
    IndexDef ix;
    ix.name = "byV";
    ix.keys = {"v", "nested.a"};
    ix.sparse = true;
    ASSERT_FALSE(s->EnsureIndex("", "a", ix));
    ASSERT_FALSE(s->RenameCollection("", "a", "b.with.dots", false));
    ASSERT_FALSE(s->CreateCollection("", "empty"));
    ASSERT_FALSE(s->Insert("", "gone", M{{"_id", 1}}));
    ASSERT_FALSE(s->DropCollection("", "gone"));
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto s = OpenAt(dir.path());
    EXPECT_EQ(s->CollectionNames("").value, (std::vector<std::string>{"b.with.dots", "empty"}));
    auto docs = FindAll(*s, "b.with.dots");
    ASSERT_EQ(docs.size(), 4u + round);
    const M& t = docs[0];
    EXPECT_EQ(*t.Get("_id").AsObjectId(), oid);
    EXPECT_EQ(t.Get("i32").kind(), Kind::Int32);
    EXPECT_EQ(t.Get("i64").kind(), Kind::Int64);
    EXPECT_EQ(*t.Get("i64").AsInt64(), std::int64_t(1) << 40);
    EXPECT_EQ(t.Get("dbl").kind(), Kind::Double);
    EXPECT_EQ(t.GetString("text"), "x.y$z");
    ASSERT_TRUE(t.Get("when").AsTime());
    EXPECT_TRUE(t.Get("when").AsTime()->SameInstant(when));
    EXPECT_TRUE(t.Has("nil") && t.Get("nil").IsNil());
    Value deep;
    ASSERT_FALSE(t.PathGet("nested.a.b", deep));
    ASSERT_TRUE(deep.AsList());
    EXPECT_EQ(*deep.AsList()->at(1).AsString(), "two");
    // Natural order kept, the replaced document in its place.
    EXPECT_EQ(docs[1].GetInt("_id"), 1);
    EXPECT_EQ(docs[1].GetString("v"), "replaced");
    EXPECT_EQ(docs[3].GetInt("_id"), 3);
    auto idx = s->Indexes("", "b.with.dots").value;
    ASSERT_EQ(idx.size(), 2u);
    EXPECT_EQ(idx[1].name, "byV");
    EXPECT_EQ(idx[1].keys, (std::vector<std::string>{"v", "nested.a"}));
    EXPECT_TRUE(idx[1].sparse);
    // Writes after a restart go after what was there.
    ASSERT_FALSE(s->Insert("", "b.with.dots", M{{"_id", 100 + round}}));
    EXPECT_EQ(FindAll(*s, "b.with.dots").back().GetInt("_id"), 100 + round);
  }
}

// A new file is made with the store's page size; a file made with another
// one (SQLite's default, or any other) keeps it, and documents smaller and
// larger than a page are written, replaced and read back alike.
TEST(Store, AFileKeepsThePageSizeItWasMadeWith) {
  auto pageSize = [](const std::string& file) -> std::int64_t {
    SqlDb db;
    if (db.Open(file)) return -1;
    SqlStmt st(db, "PRAGMA page_size");
    Error err;
    return st.Step(err) ? st.Int(0) : -1;
  };
  const struct {
    std::int64_t madeWith;  // 0: the store makes the file
    std::int64_t expected;
  } cases[] = {{0, Database::kNewPageSize}, {16384, 16384}, {4096, 4096}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.madeWith);
    TempDir dir;
    const std::string file = dir.path() + "/app.db";
    if (k.madeWith) {
      SqlDb db;
      ASSERT_FALSE(db.Open(file));
      ASSERT_FALSE(db.Exec("PRAGMA page_size=" + std::to_string(k.madeWith) +
                           "; PRAGMA journal_mode=WAL; CREATE TABLE earlier (x)"));
    }
    // Sizes around and above each page size, so that rows share pages, fill
    // one, and run over into others.
    std::vector<std::string> want;
    for (std::size_t n : {10, 3000, 4100, 9000, 17000, 33000, 70000}) want.push_back(std::string(n, 'a'));
    auto save = [&](Session& s, std::size_t i, std::string t) {
      ASSERT_FALSE(s.Save("", "a", M{{"_id", int(i) + 1}, {"t", t}}));
      if (i == want.size()) want.push_back(t);
      want[i] = std::move(t);
    };
    {
      auto s = OpenAt(dir.path());
      for (std::size_t i = 0; i < want.size(); ++i) save(*s, i, want[i]);
      // Replaced in place by a larger and by a smaller document.
      save(*s, 0, std::string(40000, 'b'));
      save(*s, 6, std::string(5, 'c'));
    }
    EXPECT_EQ(pageSize(file), k.expected);
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      auto s = OpenAt(dir.path());
      auto docs = FindAll(*s, "a");
      ASSERT_EQ(docs.size(), want.size());
      for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_EQ(docs[i].GetInt("_id"), int(i) + 1);
        EXPECT_EQ(docs[i].GetString("t"), want[i]) << i;
      }
      // Writes after a restart: a replacement and a new document.
      save(*s, 1, std::string(20000 + round, 'd'));
      save(*s, want.size(), std::string(5000, 'e'));
    }
    EXPECT_EQ(pageSize(file), k.expected);
  }
}

// Whether a file's free pages are worth giving back: enough of them, in
// bytes and as a share of the file.
TEST(Store, FreePagesAreGivenBackOnceManyAndAQuarterOfTheFile) {
  const std::int64_t mib = std::int64_t(1) << 20;
  const struct {
    std::int64_t free, pages, pageSize, minBytes;
    bool worth;
  } cases[] = {
      {0, 100, 32768, 0, false},             // nothing free
      {25, 100, 32768, 0, true},             // a quarter
      {24, 100, 32768, 0, false},            // less than a quarter
      {2048, 4096, 32768, 64 * mib, true},   // 64 MiB, half of the file
      {2047, 4096, 32768, 64 * mib, false},  // just under 64 MiB
      {2048, 8193, 32768, 64 * mib, false},  // 64 MiB, under a quarter
      {16384, 16384, 4096, 64 * mib, true},  // every page free
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.free) + " of " + std::to_string(k.pages));
    EXPECT_EQ(Database::WorthCompacting(k.free, k.pages, k.pageSize, k.minBytes), k.worth);
  }
}

// Documents of about `bytes` each, "_id" 0 to n - 1, whose rows take about
// as much in the file: the bytes are a pseudo-random run (from fill and the
// document's number), which no compression shrinks.
std::vector<M> SizedDocs(int n, std::size_t bytes, char fill) {
  std::vector<M> docs;
  for (int i = 0; i < n; ++i) {
    std::vector<std::uint8_t> b(bytes);
    std::uint64_t x = std::uint64_t(fill) * 0x9E3779B97F4A7C15ull + std::uint64_t(i) + 1;
    for (auto& c : b) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = std::uint8_t(x >> 24);
    }
    docs.push_back(M{{"_id", i}, {"t", Value(toolkit::Bytes(std::move(b)))}, {"i", i}});
  }
  return docs;
}

std::vector<DocPtr> SizedDocPtrs(int n, std::size_t bytes, char fill) {
  std::vector<DocPtr> out;
  for (const M& m : SizedDocs(n, bytes, fill)) {
    std::vector<std::uint8_t> b;
    EXPECT_FALSE(toolkit::ToBson(m, b));
    out.push_back(engine::DocFromBson(b.data(), b.size()).value);
  }
  return out;
}

// Each document's BSON, to compare documents read back with those written.
std::vector<std::vector<std::uint8_t>> Bsons(const std::vector<M>& docs) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const M& m : docs) {
    out.emplace_back();
    EXPECT_FALSE(toolkit::ToBson(m, out.back()));
  }
  return out;
}

FileFigures Figures(const std::string& file) {
  auto f = MeasureFile(file);
  EXPECT_FALSE(f.err) << f.err.Text();
  return f.value;
}

// Documents that compress well, as a table's rows do (keys and texts that
// repeat), "_id" from `first` on; mark sets one text apart.
std::vector<M> LikeDocs(int first, int n, const std::string& mark) {
  std::vector<M> docs;
  for (int i = first; i < first + n; ++i) {
    docs.push_back(M{{"_id", i},
                     {"receivercountry", "COUNTRY " + std::to_string(i % 17)},
                     {"supplierlegalentity", mark + " LEGAL ENTITY " + std::to_string(i % 53)},
                     {"description", "a service of the kind every record describes at length " + mark},
                     {"n", i}});
  }
  return docs;
}

// The stored size of a collection's rows beside its documents' size.
double Shrink(const std::string& file, const std::string& coll) {
  auto f = MeasureFile(file, true);
  EXPECT_FALSE(f.err) << f.err.Text();
  for (const auto& part : f.value.collections)
    if (part.collection == coll && part.storedBytes > 0) return double(part.docBytes) / double(part.storedBytes);
  return 0;
}

// Bulk inserts of several slices (the first gives the table its dictionary
// and is compressed by the writer, the later ones are compressed before
// they reach it) read back as written, from memory and from the file, and
// are stored compressed.
TEST(Store, BulkInsertsCompressedBesideTheWriterReadBackAsWritten) {
  TempDir dir;
  const std::string file = dir.path() + "/app.db";
  const std::vector<M> docs = LikeDocs(0, 7000, "m");
  std::vector<std::vector<std::uint8_t>> bsons = Bsons(LikeDocs(0, 7000, "b"));
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "maps", docs));
    ASSERT_FALSE(s->InsertManyBson("", "bsons", bsons));
    // Appended to again: every slice now finds the dictionary.
    ASSERT_FALSE(s->InsertMany("", "maps", LikeDocs(7000, 3000, "m")));
    std::vector<M> all = docs;
    for (const M& m : LikeDocs(7000, 3000, "m")) all.push_back(m);
    EXPECT_EQ(Bsons(FindAll(*s, "maps")), Bsons(all));
    EXPECT_EQ(Bsons(FindAll(*s, "bsons")), bsons);
  }
  EXPECT_GT(Shrink(file, "maps"), 3.0);
  EXPECT_GT(Shrink(file, "bsons"), 3.0);
  auto s = OpenAt(dir.path());
  std::vector<M> all = docs;
  for (const M& m : LikeDocs(7000, 3000, "m")) all.push_back(m);
  EXPECT_EQ(Bsons(FindAll(*s, "maps")), Bsons(all));
  EXPECT_EQ(Bsons(FindAll(*s, "bsons")), bsons);
}

// After much written, the log is cut back to nothing on request (once the
// drops waiting before it are done), and what went through it stays: in
// memory, in the file, and after the file is opened again.
TEST(Store, TheLogIsCutBackOnRequestAndKeepsEverythingWritten) {
  TempDir dir;
  const std::string file = dir.path() + "/app.db";
  const std::vector<M> keep = SizedDocs(300, 3000, 'k');
  const std::vector<DocPtr> big = SizedDocPtrs(2000, 3000, 'b');
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "keep", keep));
    auto db = Database::Open(file, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    ASSERT_FALSE(db.value->ReplaceCollection("big", big));
    ASSERT_FALSE(db.value->ReplaceCollection("big", big));  // the first contents wait for their drop
    ASSERT_GT(Figures(file).walBytes, 0);
    db.value->CutLog(true);
    EXPECT_EQ(Figures(file).walBytes, 0);
    EXPECT_EQ(Bsons(FindAll(*s, "keep")), Bsons(keep));
    EXPECT_EQ(FindAll(*s, "big").size(), big.size());
    // Writes after the cut go on as before.
    ASSERT_FALSE(s->InsertMany("", "after", SizedDocs(10, 100, 'a')));
    EXPECT_EQ(FindAll(*s, "after").size(), 10u);
  }
  auto s = OpenAt(dir.path());
  EXPECT_EQ(Bsons(FindAll(*s, "keep")), Bsons(keep));
  EXPECT_EQ(FindAll(*s, "big").size(), big.size());
  EXPECT_EQ(FindAll(*s, "after").size(), 10u);
}

// A collection read whole from its table leaves none of the table's pages in
// the connection's cache, where they would sit beside its documents; nor does
// unloading everything keep what the writes before it cached.
TEST(Store, ALoadLeavesNoTablePagesCached) {
  TempDir dir;
  const std::string file = dir.path() + "/app.db";
  const std::vector<DocPtr> docs = SizedDocPtrs(6000, 3000, 'p');  // 18 MB of rows
  constexpr sqlite3_int64 kLeft = sqlite3_int64(4) << 20;
  {
    auto db = Database::Open(file, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    const sqlite3_int64 empty = sqlite3_memory_used();
    ASSERT_FALSE(db.value->ReplaceCollection("c", docs));
    (void)db.value->UnloadAll();
    EXPECT_LT(sqlite3_memory_used() - empty, kLeft);
  }
  auto db = Database::Open(file, "app");  // its cache empty
  ASSERT_FALSE(db.err) << db.err.Text();
  const sqlite3_int64 before = sqlite3_memory_used();
  auto st = db.value->Read("c");
  ASSERT_FALSE(st.err) << st.err.Text();
  ASSERT_TRUE(st.value);
  EXPECT_EQ(st.value->count, docs.size());
  EXPECT_LT(sqlite3_memory_used() - before, kLeft);
}

// The tables groupings keep for the next one go back once the work that
// made them has been let go.
TEST(Store, UnloadingEverythingGivesBackTheTablesGroupingsKept) {
  const std::size_t bytes = engine::internal::kHugeTableBytes;
  void* p = engine::internal::TableAlloc(bytes);
  ASSERT_NE(p, nullptr);
  engine::internal::TableRelease(p, bytes);
  {
    std::lock_guard lk(engine::internal::Kept().mu);
    ASSERT_GE(engine::internal::Kept().bytes, bytes);
  }
  UnloadAllAndHandBack("nosuchdatabase");
  std::lock_guard lk(engine::internal::Kept().mu);
  EXPECT_EQ(engine::internal::Kept().bytes, 0u);
  EXPECT_TRUE(engine::internal::Kept().free.empty());
}

// A collection replaced again and again reuses the pages its earlier
// contents left, and once dropped the file gives its pages back: the file
// ends about as large as before the collection came, with what it kept.
TEST(Store, AReplacedAndDroppedCollectionsPagesAreReusedAndGivenBack) {
  TempDir dir;
  const std::string file = dir.path() + "/app.db";
  const std::vector<M> keep = SizedDocs(200, 3000, 'k');
  const std::vector<DocPtr> big = SizedDocPtrs(3000, 3000, 'b');  // about 9 MiB
  std::int64_t keptPages = 0, onePages = 0;
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "keep", keep));
    keptPages = Figures(file).pages;
    auto db = Database::Open(file, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    ASSERT_FALSE(db.value->ReplaceCollection("big", big));
    onePages = Figures(file).pages;
    ASSERT_GT(onePages - keptPages, 9 * (std::int64_t(1) << 20) / Database::kNewPageSize);
    for (int round = 0; round < 8; ++round) ASSERT_FALSE(db.value->ReplaceCollection("big", big)) << round;
  }
  // Closed: the replaced contents are dropped. Without reuse the file would
  // hold nine copies; with it, those being written beside those still
  // waiting for their drop.
  const FileFigures replaced = Figures(file);
  EXPECT_LE(replaced.pages, keptPages + 4 * (onePages - keptPages))
      << keptPages << " " << onePages;
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->DropCollection("", "big"));
  }
  {
    auto db = Database::Open(file, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    auto c = db.value->Compact();
    ASSERT_FALSE(c.err) << c.err.Text();
    EXPECT_TRUE(c.value);
    // The log the moves went through is cut back too.
    EXPECT_EQ(Figures(file).walBytes, 0);
  }
  const FileFigures dropped = Figures(file);
  EXPECT_EQ(dropped.freePages, 0);
  EXPECT_LE(dropped.pages, keptPages + 4);
  auto s = OpenAt(dir.path());
  EXPECT_EQ(Bsons(FindAll(*s, "keep")), Bsons(keep));
  EXPECT_TRUE(FindAll(*s, "big").empty());
}

// A file made before files kept the pointer pages that let them give pages
// back opens and works as before: its documents read back, collections are
// replaced and dropped, and the pages they leave are reused, not given back.
TEST(Store, AFileWithoutPointerPagesWorksAndReusesItsFreePages) {
  TempDir dir;
  const std::string file = dir.path() + "/app.db";
  const std::vector<M> keep = SizedDocs(200, 3000, 'k');
  const std::vector<DocPtr> big = SizedDocPtrs(3000, 3000, 'b');
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "keep", keep));
  }
  auto autoVacuum = [&] {
    SqlDb db;
    if (db.Open(file)) return std::int64_t(-1);
    SqlStmt st(db, "PRAGMA auto_vacuum");
    Error err;
    return st.Step(err) ? st.Int(0) : std::int64_t(-1);
  };
  EXPECT_EQ(autoVacuum(), 2);  // the store's own files keep them
  {
    SqlDb db;
    ASSERT_FALSE(db.Open(file));
    ASSERT_FALSE(db.Exec("PRAGMA auto_vacuum=NONE; VACUUM"));
  }
  ASSERT_EQ(autoVacuum(), 0);
  std::int64_t withBig = 0;
  {
    auto s = OpenAt(dir.path());
    EXPECT_EQ(Bsons(FindAll(*s, "keep")), Bsons(keep));
    auto db = Database::Open(file, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    for (int round = 0; round < 3; ++round) ASSERT_FALSE(db.value->ReplaceCollection("big", big)) << round;
    ASSERT_FALSE(s->DropCollection("", "big"));
    auto c = db.value->Compact();
    ASSERT_FALSE(c.err) << c.err.Text();
    EXPECT_FALSE(c.value);
  }
  const FileFigures dropped = Figures(file);
  EXPECT_GT(dropped.freePages * dropped.pageSize, 9 * (std::int64_t(1) << 20));
  {
    auto s = OpenAt(dir.path());
    auto db = Database::Open(file, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    ASSERT_FALSE(db.value->ReplaceCollection("big", big));
    withBig = Figures(file).pages;
    EXPECT_EQ(FindAll(*s, "big").size(), big.size());
  }
  EXPECT_LE(withBig, dropped.pages + 4);
  EXPECT_EQ(autoVacuum(), 0);
}

TEST(Store, OutReplacesTargetAtomicallyAndKeepsItsIndexes) {
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> src;
  for (int i = 0; i < 50; ++i) src.push_back(M{{"_id", i}, {"k", i % 5 == 0 ? "a" : "b"}, {"n", i}});
  ASSERT_FALSE(s->InsertMany("", "src", src));
  ASSERT_FALSE(s->InsertMany("", "target", {M{{"_id", "old1"}}, M{{"_id", "old2"}}}));
  IndexDef ix;
  ix.name = "byK";
  ix.keys = {"_id.k"};
  ASSERT_FALSE(s->EnsureIndex("", "target", ix));

  auto rows = All(s->Aggregate(
      "", "src",
      Stages({M{{"$group", M{{"_id", M{{"k", "$k"}}}, {"total", M{{"$sum", "$n"}}}}}},
              M{{"$sort", M{{"_id.k", 1}}}}, M{{"$out", "target"}}}),
      true));
  EXPECT_TRUE(rows.empty());  // $out yields no rows
  auto t = FindAll(*s, "target");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].Get("_id").ToMap().GetString("k"), "a");
  EXPECT_EQ(t[0].GetInt("total"), 0 + 5 + 10 + 15 + 20 + 25 + 30 + 35 + 40 + 45);
  auto idx = s->Indexes("", "target").value;
  ASSERT_EQ(idx.size(), 2u);
  EXPECT_EQ(idx[1].name, "byK");

  // Documents without "_id" get new object ids; a new target is made.
  All(s->Aggregate("", "src",
                   Stages({M{{"$match", M{{"k", "a"}}}}, M{{"$project", M{{"_id", 0}, {"n", 1}}}},
                           M{{"$out", "fresh"}}}),
                   true));
  auto f = FindAll(*s, "fresh");
  ASSERT_EQ(f.size(), 10u);
  EXPECT_TRUE(f[0].Get("_id").AsObjectId());
  EXPECT_EQ(f[0].Keys().front(), "_id");

  // A failing $out (duplicate ids) leaves the old target as it was.
  ASSERT_FALSE(s->Insert("", "arr", M{{"_id", 1}, {"l", List{1, 2}}}));
  auto bad = s->Aggregate("", "arr", Stages({M{{"$unwind", "$l"}}, M{{"$out", "target"}}}), true);
  ASSERT_TRUE(bad.err);
  EXPECT_EQ(bad.err.Text(), "E11000 duplicate key error collection: app.target index: _id_ dup key: { : 1 }");
  EXPECT_EQ(FindAll(*s, "target").size(), 2u);
  EXPECT_TRUE(s->Aggregate("", "src", Stages({M{{"$out", ""}}}), true).err);

  // All of it survives a restart, with no leftover tables.
  s.reset();
  s = OpenAt(dir.path());
  EXPECT_EQ(FindAll(*s, "target").size(), 2u);
  EXPECT_EQ(s->Indexes("", "target").value.size(), 2u);
  EXPECT_EQ(FindAll(*s, "fresh").size(), 10u);
}

TEST(Store, TablesOfDroppedAndReplacedCollectionsAreDropped) {
  // A $out over an existing target, a drop and a rename over an existing
  // target each let a table go; by the time the database is closed, only
  // the tables of the collections left remain, and the data reads as before.
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> src;
  for (int i = 0; i < 300; ++i) src.push_back(M{{"_id", i}, {"t", "text of row " + std::to_string(i)}});
  ASSERT_FALSE(s->InsertMany("", "src", src));
  ASSERT_FALSE(s->InsertMany("", "target", {M{{"_id", "old"}}}));
  ASSERT_FALSE(s->InsertMany("", "gone", {M{{"_id", 1}}, M{{"_id", 2}}}));
  ASSERT_FALSE(s->InsertMany("", "moved", {M{{"_id", "m"}}}));
  ASSERT_FALSE(s->InsertMany("", "over", {M{{"_id", "o"}}}));
  for (int round = 0; round < 3; ++round) {
    All(s->Aggregate("", "src", Stages({M{{"$match", M{{"_id", M{{"$lt", 100 + round}}}}}},
                                        M{{"$out", "target"}}}),
                     true));
  }
  ASSERT_FALSE(s->DropCollection("", "gone"));
  ASSERT_FALSE(s->RenameCollection("", "moved", "over", true));
  EXPECT_EQ(FindAll(*s, "target").size(), 102u);
  EXPECT_TRUE(FindAll(*s, "gone").empty());
  ASSERT_EQ(FindAll(*s, "over").size(), 1u);
  EXPECT_EQ(FindAll(*s, "over")[0].GetString("_id"), "m");
  s.reset();

  EXPECT_EQ(CollectionTables(dir.path()), 3);  // src, target, over

  s = OpenAt(dir.path());
  EXPECT_EQ(FindAll(*s, "target").size(), 102u);
  EXPECT_EQ(FindAll(*s, "src").size(), 300u);
  EXPECT_EQ(FindAll(*s, "over")[0].GetString("_id"), "m");
}

#ifdef DOCSTORE_OUT_CHILD
// Kills a process in the middle of repeated $out runs and checks that the
// target is always either wholly old or wholly new, with its indexes.
TEST(Store, KilledDuringOutLeavesOldTargetIntact) {
  TempDir dir;
  constexpr int kSrc = 30000;
  {
    auto s = OpenAt(dir.path());
    std::vector<M> docs;
    for (int i = 0; i < kSrc; ++i) {
      M d{{"_id", i}, {"gen", "new"}};
      for (int f = 0; f < 20; ++f) d.Set("f" + std::to_string(f), "value of field " + std::to_string(f));
      docs.push_back(d);
    }
    ASSERT_FALSE(s->InsertMany("", "src", docs));
    for (int i = 0; i < 10; ++i) ASSERT_FALSE(s->Insert("", "target", M{{"_id", i}, {"gen", "old"}}));
    IndexDef ix;
    ix.name = "byGen";
    ix.keys = {"gen"};
    ASSERT_FALSE(s->EnsureIndex("", "target", ix));
  }
  for (int delayMs : {150, 400, 900}) {
    SCOPED_TRACE(delayMs);
    int fd = -1;
    const pid_t pid = StartChild(dir.path(), 1, fd);
    ASSERT_GE(pid, 0);
    std::string got;
    ReadPipe(fd, "ready\n", got);
    if (got != "ready\n") ::kill(pid, SIGKILL);
    ASSERT_EQ(got, "ready\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fd);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended on its own: " << status;

    auto s = OpenAt(dir.path());
    auto n = s->Count("", "target", M{}).value;
    EXPECT_TRUE(n == 10 || n == kSrc) << n;
    EXPECT_EQ(DistinctTexts(*s, "target", "gen").size(), 1u);
    auto idx = s->Indexes("", "target").value;
    ASSERT_EQ(idx.size(), 2u);
    EXPECT_EQ(idx[1].name, "byGen");
    EXPECT_EQ(s->Count("", "src", M{}).value, kSrc);
  }
  // Tables left by the killed runs were dropped on opening.
  auto s = OpenAt(dir.path());
  s.reset();
  EXPECT_EQ(CollectionTables(dir.path()), 2);
}
#endif

TEST(Store, ReadersSeeWholeWritesOnly) {
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"v", 0}, {"gen", "a"}});
  ASSERT_FALSE(s->InsertMany("", "c", docs));
  std::vector<M> small, big;
  for (int i = 0; i < 500; ++i) small.push_back(M{{"_id", i}, {"gen", "small"}});
  for (int i = 0; i < 1500; ++i) big.push_back(M{{"_id", i}, {"gen", "big"}});
  ASSERT_FALSE(s->InsertMany("", "small", small));
  ASSERT_FALSE(s->InsertMany("", "big", big));
  ASSERT_FALSE(s->InsertMany("", "target", small));

  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, reads{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      auto rs = s->Clone();
      while (!stop.load()) {
        // Every document of one UpdateAll moves together.
        auto groups = All(rs->Aggregate("", "c", Stages({M{{"$group", M{{"_id", "$v"}}}}}), true));
        if (groups.size() != 1) ++bad;
        // A $out target is either wholly one or wholly the other.
        auto rows = All(rs->Aggregate(
            "", "target",
            Stages({M{{"$group", M{{"_id", "$gen"}, {"n", M{{"$sum", 1}}}}}}}), true));
        if (rows.size() != 1 ||
            !((rows[0].GetString("_id") == "small" && rows[0].GetInt("n") == 500) ||
              (rows[0].GetString("_id") == "big" && rows[0].GetInt("n") == 1500)))
          ++bad;
        ++reads;
        (void)r;
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    auto u = s->UpdateAll("", "c", M{}, M{{"$inc", M{{"v", 1}}}});
    ASSERT_FALSE(u.err) << u.err.Text();
    ASSERT_EQ(u.value.modified, 3000);
    All(s->Aggregate("", i % 2 ? "small" : "big", Stages({M{{"$out", "target"}}}), true));
  }
  while (reads.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  readers.clear();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(DistinctTexts(*s, "target", "gen"), std::set<std::string>{"small"});
}

TEST(Store, UnreadableFileFailsEveryOpenAndOthersStillWork) {
  TempDir dir;
  {
    std::FILE* f = std::fopen((dir.path() + "/broken.db").c_str(), "wb");
    ASSERT_TRUE(f);
    std::string junk(8192, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  DialInfo info;
  info.host = "embedded";
  info.database = "broken";
  for (int i = 0; i < 2; ++i) {
    auto s = OpenEmbedded(info, dir.path());
    ASSERT_TRUE(s.err);
    EXPECT_NE(s.err.Text().find("file is not a database"), std::string::npos) << s.err.Text();
  }
  // Another database of the folder opens, and the broken one fails per call.
  auto s = OpenAt(dir.path());
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", 1}}));
  EXPECT_NE(s->Insert("broken", "c", M{{"_id", 1}}).Text().find("file is not a database"),
            std::string::npos);
  EXPECT_EQ(s->Count("", "c", M{}).value, 1);
}

// The BSON a document is stored as, built independently: the map's fields
// with "_id" moved to the front.
std::vector<std::uint8_t> IdFirstBson(const M& m) {
  M expect = M::Make();
  if (const Value* id = m.Find("_id")) expect.Set("_id", *id);
  for (const auto& [k, v] : m.entries())
    if (k != "_id") expect.Set(k, v);
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(toolkit::ToBson(expect, out));
  return out;
}

TEST(Store, PreparedDocumentsCarryTheirStoredForm) {
  struct Case {
    const char* name;
    M doc;
    bool assignId;
    const char* error;  // nullptr: prepared
  };
  std::vector<Case> cases = {
      {"new id first", M{{"a", 1}, {"b", "x"}}, true, nullptr},
      {"no id kept without", M{{"a", 1}}, false, nullptr},
      {"id first", M{{"_id", 5}, {"a", 1}}, true, nullptr},
      {"id moved to the front", M{{"a", 1}, {"b", M{{"c", 2}}}, {"_id", "k"}}, true, nullptr},
      {"nested values", M{{"l", List{1, "two", M{{"x", 3.5}}}}, {"t", Time::FromUnixMilli(86400000)}},
       true, nullptr},
      {"empty map", M::Make(), true, nullptr},
      {"array id", M{{"a", 1}, {"_id", List{1}}}, true, "can't use an array for _id"},
      {"regex id", M{{"_id", toolkit::Regex{"^a", ""}}}, true, "can't use a regex for _id"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool hadId = c.doc.Find("_id") != nullptr;
    auto p = PrepareDoc(c.doc, c.assignId);
    if (c.error) {
      EXPECT_EQ(p.err.Text(), c.error);
      continue;
    }
    ASSERT_FALSE(p.err) << p.err.Text();
    if (c.assignId && !hadId) {
      const Value* id = c.doc.Find("_id");
      ASSERT_TRUE(id && id->AsObjectId()) << "the new id is written back";
      EXPECT_EQ(c.doc.Keys().back(), "_id");
    }
    std::vector<std::uint8_t> expect = IdFirstBson(c.doc);
    if (!c.assignId && !hadId) {
      EXPECT_TRUE(p.value.idKey.empty());
    }
    EXPECT_EQ(p.value.bson, expect);
    EXPECT_EQ(p.value.doc->ToBson(), expect);
  }
  // A nil map cannot take the id back; its document still has one.
  M nil;
  auto p = PrepareDoc(nil, true);
  ASSERT_FALSE(p.err);
  EXPECT_TRUE(nil.IsNil());
  EXPECT_EQ(p.value.doc->shape().keys(), std::vector<std::string>{"_id"});
  EXPECT_EQ(p.value.doc->Id().type, engine::BType::ObjectId);
  EXPECT_EQ(p.value.bson, p.value.doc->ToBson());
}

// Each case's stored bytes (or refusal) must be those toolkit::ToBson gives
// of the same map.
TEST(Store, PreparedBytesAreThoseOfTheBsonWriterForEveryKindOfValue) {
  for (const toolkit::testing::BsonCase& c : toolkit::testing::BsonCases()) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> want;
    Error wantErr = toolkit::ToBson(c.doc, want);
    auto p = PrepareDoc(c.doc, false);
    if (wantErr) {
      EXPECT_EQ(p.err.Text(), wantErr.Text());
      continue;
    }
    ASSERT_FALSE(p.err) << p.err.Text();
    EXPECT_TRUE(p.value.bson == want);
    EXPECT_EQ(p.value.doc->ToBson(), want);
  }
}

TEST(Store, PrepareRangeOnThreadsMatchesOneByOne) {
  // Each case: documents, then the range prepared on 4 threads and one by one
  // over copies of the same maps must agree.
  auto flat = [](int n, int badAt, bool someIds) {
    std::vector<M> v;
    for (int i = 0; i < n; ++i) {
      M m{{"n", i}, {"s", "text " + std::to_string(i % 7)}, {"d", i / 3.0}};
      if (someIds && i % 5 == 0) m.Set("_id", "given" + std::to_string(i));
      if (i == badAt) m.Set("_id", List{i});
      v.push_back(m);
    }
    return v;
  };
  auto copyOf = [](const std::vector<M>& v) {
    std::vector<M> out;
    for (const M& m : v) {
      M c = M::Make();
      for (const auto& [k, x] : m.entries()) c.Set(k, x);
      out.push_back(c);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<M> docs;
    std::size_t from, to;
  };
  std::vector<M> shared = flat(300, -1, false);
  shared[200] = shared[100];  // one map twice: the second sees the first's id
  std::vector<M> nested = flat(300, -1, false);
  nested[150].Set("inner", nested[20]);
  std::vector<Case> cases = {
      {"flat, new ids", flat(1000, -1, false), 0, 1000},
      {"flat, some given ids, inner range", flat(1000, -1, true), 100, 900},
      {"failure in the middle", flat(1000, 613, true), 0, 1000},
      {"failure first", flat(600, 0, false), 0, 600},
      {"one map twice", shared, 0, 300},
      {"a map inside another", nested, 0, 300},
      {"too few for threads", flat(50, -1, false), 0, 50},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<M> serial = copyOf(c.docs);
    if (std::string(c.name) == "one map twice") serial[200] = serial[100];
    if (std::string(c.name) == "a map inside another") serial[150].Set("inner", serial[20]);
    std::vector<PreparedDoc> got;
    Error err;
    PrepareRange(c.docs, c.from, c.to, 4, got, err);
    // One by one, the oracle.
    std::vector<PreparedDoc> want;
    Error wantErr;
    for (std::size_t i = c.from; i < c.to; ++i) {
      auto p = PrepareDoc(serial[i], true);
      if (p.err) {
        wantErr = p.err;
        break;
      }
      want.push_back(std::move(p.value));
    }
    EXPECT_EQ(err.Text(), wantErr.Text());
    ASSERT_EQ(got.size(), want.size());
    std::string lastNewId;
    std::set<std::string> seenIds;  // a map met twice keeps its id
    for (std::size_t i = 0; i < got.size(); ++i) {
      const M& m = c.docs[c.from + i];
      ASSERT_TRUE(m.Find("_id")) << i;
      EXPECT_EQ(got[i].bson, IdFirstBson(m)) << i;
      EXPECT_EQ(got[i].doc->ToBson(), got[i].bson) << i;
      // Same documents but for the new ids themselves.
      const Value* id = m.Find("_id");
      if (id->AsObjectId() && !seenIds.count(id->AsObjectId()->Hex())) {
        std::string hex = id->AsObjectId()->Hex();
        seenIds.insert(hex);
        EXPECT_GT(hex, lastNewId) << "new ids follow document order, " << i;
        lastNewId = hex;
        EXPECT_EQ(got[i].bson.size(), want[i].bson.size()) << i;
      } else if (!id->AsObjectId()) {
        EXPECT_EQ(got[i].bson, want[i].bson) << i;
        EXPECT_EQ(got[i].idKey, want[i].idKey) << i;
      }
    }
    // Past the first failure no map receives an id.
    for (std::size_t i = c.from + got.size(); i < c.to; ++i) {
      const Value* id = c.docs[i].Find("_id");
      EXPECT_EQ(id != nullptr, serial[i].Find("_id") != nullptr) << i;
    }
  }
}

// An index's entries filed into another at once (as a batch's rows join
// their collection's index) land where filing them one by one, in the order
// the first holds them, puts them, whatever growth that takes: the same
// slots, in the same order, found the same way.
TEST(Store, IdIndexTakesAnotherWholeAsEntryByEntry) {
  struct Case {
    const char* what;
    std::size_t into, from;  // entries already there, entries filed
    std::uint64_t spread;    // hashes drawn below this (few: long runs)
  };
  const Case cases[] = {
      {"into an empty index", 0, 500, ~0ull},
      {"into a larger one", 5000, 300, ~0ull},
      {"growing it many times", 20, 20000, ~0ull},
      {"runs of one hash that wrap around", 100, 3000, 6},
      {"nothing", 50, 0, ~0ull},
  };
  std::mt19937_64 next(7);
  auto slots = [](const IdIndex& ix) {
    std::vector<std::pair<std::uint64_t, std::int64_t>> out;
    ix.ForEach([&](std::uint64_t h, std::int64_t s) { out.emplace_back(h, s); });
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto hash = [&] {
      const std::uint64_t h = next();
      // Few hashes, some with every low bit set: filed at the table's end.
      return c.spread == ~0ull ? h : (h % 2 ? ~(h % c.spread) : h % c.spread);
    };
    IdIndex whole, oneByOne, from;
    std::int64_t seq = 0;
    for (std::size_t i = 0; i < c.into; ++i) {
      const std::uint64_t h = hash();
      whole.Insert(h, ++seq);
      oneByOne.Insert(h, seq);
    }
    for (std::size_t i = 0; i < c.from; ++i) from.Insert(hash(), ++seq);
    whole.InsertAll(from);
    oneByOne.Reserve(oneByOne.size() + from.size());
    from.ForEach([&](std::uint64_t h, std::int64_t s) { oneByOne.Insert(h, s); });
    EXPECT_EQ(whole.size(), c.into + c.from);
    EXPECT_EQ(whole.MemoryBytes(), oneByOne.MemoryBytes());
    ASSERT_EQ(slots(whole), slots(oneByOne));
    from.ForEach([&](std::uint64_t h, std::int64_t s) {
      EXPECT_EQ(whole.Find(h, [&](std::int64_t x) { return x == s; }), s);
    });
  }
}

TEST(Store, IdIndexFindsEveryRowFiledUnderAHashThroughInsertsAndErases) {
  // Few hashes, many rows each; those with all low bits set file at the end
  // of the table whatever its size, so that their runs wrap around to the
  // rows filed at its start. The oracle is a plain set of (hash, row).
  const std::vector<std::uint64_t> hashes = {0, 1, 2, 5, ~0ull, ~1ull, ~2ull, 0xF000000000000000ull};
  IdIndex ix;
  std::set<std::pair<std::uint64_t, std::int64_t>> want;
  std::uint64_t rnd = 88172645463325252ull;
  auto next = [&] {
    rnd ^= rnd << 13;
    rnd ^= rnd >> 7;
    rnd ^= rnd << 17;
    return rnd;
  };
  std::int64_t seq = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::uint64_t h = hashes[next() % hashes.size()];
    const int op = int(next() % 10);
    if (op < 6 || want.empty()) {
      ix.Insert(h, ++seq);
      want.emplace(h, seq);
    } else if (op < 9) {
      auto it = want.begin();
      std::advance(it, std::ptrdiff_t(next() % want.size()));
      ASSERT_TRUE(ix.Erase(it->first, it->second)) << step;
      want.erase(it);
    } else {
      EXPECT_FALSE(ix.Erase(h, seq + 1)) << "a row never filed, step " << step;
    }
    ASSERT_EQ(ix.size(), want.size()) << step;
    if (step % 97 != 0) continue;
    for (std::uint64_t q : hashes) {
      // Find offers every row of the hash while the check refuses them.
      std::set<std::int64_t> seen;
      EXPECT_EQ(ix.Find(q, [&](std::int64_t s) { return !seen.insert(s).second; }), 0);
      std::set<std::int64_t> filed;
      for (const auto& [wh, ws] : want)
        if (wh == q) filed.insert(ws);
      ASSERT_EQ(seen, filed) << "hash " << q << ", step " << step;
      // and stops at the one the check accepts.
      if (!filed.empty()) {
        const std::int64_t pick = *filed.rbegin();
        EXPECT_EQ(ix.Find(q, [&](std::int64_t s) { return s == pick; }), pick);
      }
    }
  }
  ix.Clear();
  EXPECT_EQ(ix.Find(0, [](std::int64_t) { return true; }), 0);
}

// Working copies of the states of one collection, each published (or, for
// a batch that fails to commit, dropped) before the next begins, as the
// writer makes them. Appending batches share their chunk list with the state
// before them; every state, kept to the end, still shows exactly the
// documents it was published with, whatever the later batches appended in
// place, left behind, replaced or removed.
TEST(Store, EveryStateKeepsItsDocumentsWhileLaterBatchesShareItsChunks) {
  struct Step {
    const char* what;
    char op;    // 'a': append n, 'f': append n and drop the copy, 'r': replace id, 'd': remove ids [id, id + n)
    int n, id;
    bool sameList;  // the published state keeps the list of the state before it
  };
  const std::vector<Step> steps = {
      {"first document", 'a', 1, 0, false},
      {"the first chunk filled", 'a', 1023, 0, true},
      {"a second chunk", 'a', 1, 0, true},
      {"appended in place", 'a', 700, 0, true},
      {"a failed batch fills the chunk and starts another", 'f', 500, 0, true},
      {"after it", 'a', 400, 0, true},
      {"the list outgrows its room", 'a', 16 * 1024, 0, false},
      {"appended to the grown list", 'a', 3, 0, true},
      {"a document of the first chunk replaced", 'r', 0, 5, false},
      {"appended after the copy", 'a', 2, 0, true},
      {"a document of the last chunk replaced", 'r', 0, 1024 + 1 + 700 + 400 + 16 * 1024 + 4, false},
      {"a middle chunk removed whole", 'd', 701, 1024, false},
      {"one document removed", 'd', 1, 3, false},
      {"appended after the removals", 'a', 1500, 0, true},
      {"a failed batch replaces and removes", 'f', 0, 0, true},
  };
  // A document is its "_id" and the generation that wrote it.
  auto doc = [](int id, int gen) {
    auto p = PrepareDoc(M{{"_id", id}, {"gen", gen}}, false);
    EXPECT_FALSE(p.err) << p.err.Text();
    return p.value.doc;
  };
  using Row = std::pair<int, int>;  // ("_id", gen)
  auto rowsOf = [](const CollState& st) {
    std::vector<Row> out;
    std::size_t total = 0;
    for (const auto& span : st.Source().chunks) {
      total += span.size();
      for (const DocPtr& d : span) {
        const M m = d->ToM();
        out.emplace_back(int(m.GetInt("_id")), int(m.GetInt("gen")));
      }
    }
    EXPECT_EQ(total, st.count);
    return out;
  };
  struct Kept {
    const char* what;
    StatePtr st;
    std::vector<Row> rows;
  };
  std::vector<Kept> kept;
  std::vector<Row> model;  // the documents of the last published state
  StatePtr cur = std::make_shared<const CollState>();
  int nextId = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Step& s = steps[k];
    SCOPED_TRACE(s.what);
    const int gen = int(k) + 1;
    Work w(*cur);
    std::vector<Row> rows = model;
    // Rows are numbered by "_id" + 1, so a document is found by its id.
    auto find = [&](int id, std::size_t& ci, std::uint32_t& si) {
      return w.Locate(std::int64_t(id) + 1, ci, si);
    };
    std::size_t ci;
    std::uint32_t si;
    if (s.op == 'a' || (s.op == 'f' && s.n > 0)) {
      for (int i = 0; i < s.n; ++i) {
        const int id = nextId + i;
        w.Append(doc(id, gen), std::int64_t(id) + 1);
        rows.emplace_back(id, gen);
      }
      if (s.op == 'a') nextId += s.n;
    } else if (s.op == 'r') {
      ASSERT_TRUE(find(s.id, ci, si));
      w.Replace(ci, si, doc(s.id, gen));
      for (Row& r : rows)
        if (r.first == s.id) r.second = gen;
    } else if (s.op == 'd') {
      for (int id = s.id; id < s.id + s.n; ++id) {
        ASSERT_TRUE(find(id, ci, si)) << id;
        w.Remove(ci, si);
        rows.erase(std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.first == id; }));
      }
    } else {
      // Changes to chunks published states hold, then dropped.
      ASSERT_TRUE(find(7, ci, si));
      w.Replace(ci, si, doc(7, gen));
      ASSERT_TRUE(find(8, ci, si));
      w.Remove(ci, si);
      for (Row& r : rows)
        if (r.first == 7) r.second = gen;
      rows.erase(std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.first == 8; }));
    }
    EXPECT_EQ(rowsOf(w.st), rows) << "the working copy";
    if (s.op == 'f') continue;
    auto next = std::make_shared<const CollState>(std::move(w.st));
    EXPECT_EQ(next->list == cur->list, s.sameList);
    cur = next;
    model = rows;
    kept.push_back(Kept{s.what, cur, rows});
    // Every row is found where the state has it.
    for (const Row& r : rows) {
      ASSERT_TRUE(cur->Locate(std::int64_t(r.first) + 1, ci, si)) << r.first;
      ASSERT_EQ(int(cur->At(ci, si)->ToM().GetInt("_id")), r.first);
    }
  }
  for (const Kept& k : kept) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(rowsOf(*k.st), k.rows);
  }
}

TEST(Store, IdsChangedInOneBatchAreFoundAsTheBatchLeftThem) {
  TempDir dir;
  const std::string path = std::filesystem::canonical(dir.path()).string() + "/app.db";
  auto prep = [](M m) {
    auto p = PrepareDoc(m, false);
    EXPECT_FALSE(p.err) << p.err.Text();
    return p.value;
  };
  {
    auto db = Database::Open(path, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    // Stored before the batch.
    ASSERT_FALSE(db.value->Submit(false, [&](Batch& b) -> Error {
      CollPtr c;
      auto w = b.WriteTo("c", c);
      if (w.err) return w.err;
      for (const char* id : {"kept", "gone", "back"})
        if (Error e = b.Insert("c", c, *w.value, prep(M{{"_id", id}, {"v", "old"}}))) return e;
      return {};
    }));
    // One batch: every change of the table below, each checked as it goes.
    struct Step {
      const char* what;
      const char* id;  // the "_id" touched
      bool insert;     // insert (else remove the document of this "_id")
      std::string error;
    };
    const std::string dup = "E11000 duplicate key error collection: app.c index: _id_ dup key: { : ";
    const std::vector<Step> steps = {
        {"a new id", "new", true, ""},
        {"the new id again", "new", true, dup + "\"new\" }"},
        {"a stored id again", "kept", true, dup + "\"kept\" }"},
        {"a stored document removed", "gone", false, ""},
        {"a stored document removed", "back", false, ""},
        {"its id inserted again", "back", true, ""},
        {"and once more", "back", true, dup + "\"back\" }"},
        {"the new document removed", "new", false, ""},
        {"its id inserted again", "new", true, ""},
    };
    ASSERT_FALSE(db.value->Submit(false, [&](Batch& b) -> Error {
      CollPtr c;
      auto w = b.WriteTo("c", c);
      if (w.err) return w.err;
      for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.what) + " " + st.id);
        if (st.insert) {
          Error e = b.Insert("c", c, *w.value, prep(M{{"_id", st.id}, {"v", "new"}}));
          EXPECT_EQ(e.Text(), st.error);
          continue;
        }
        std::int64_t seq = w.value->FindId(*c, IdKey(engine::OwnedValue::From(Value(st.id)).value.view()));
        std::size_t ci;
        std::uint32_t si;
        EXPECT_TRUE(seq && w.value->Locate(seq, ci, si));
        if (seq && w.value->Locate(seq, ci, si)) {
          EXPECT_FALSE(b.Remove(c, *w.value, ci, si));
        }
      }
      return {};
    }));
    // What readers find by "_id" after the batch.
    CollPtr c = db.value->Lookup("c");
    ASSERT_TRUE(c);
    const std::vector<std::pair<const char*, const char*>> want = {
        {"kept", "old"}, {"gone", nullptr}, {"back", "new"}, {"new", "new"}};
    for (const auto& [id, v] : want) {
      SCOPED_TRACE(id);
      std::int64_t seq = 0;
      StatePtr st = c->StateAndId(IdKey(engine::OwnedValue::From(Value(id)).value.view()), seq);
      std::size_t ci;
      std::uint32_t si;
      if (!v) {
        EXPECT_EQ(seq, 0);
        continue;
      }
      ASSERT_TRUE(seq && st->Locate(seq, ci, si));
      EXPECT_EQ(st->At(ci, si)->ToM().GetString("v"), v);
    }
  }
  // The same after a restart, through a session.
  auto s = OpenAt(dir.path());
  for (const auto& [id, v] : std::vector<std::pair<const char*, const char*>>{
           {"kept", "old"}, {"gone", nullptr}, {"back", "new"}, {"new", "new"}}) {
    FindOptions f;
    f.filter = M{{"_id", id}};
    auto got = FindAll(*s, "c", f);
    ASSERT_EQ(got.size(), v ? 1u : 0u) << id;
    if (v) {
      EXPECT_EQ(got[0].GetString("v"), v) << id;
    }
  }
  EXPECT_EQ(s->Count("", "c", M{}).value, 3);
}

// Saves of one batch go to the collection their name has at that point of
// the batch, while other requests of the batch rename, drop and replace
// collections around them; memory and file agree.
TEST(Store, SavesOfOneBatchFollowTheCatalogAsTheBatchChangesIt) {
  TempDir dir;
  const std::string path = std::filesystem::canonical(dir.path()).string() + "/app.db";
  struct Step {
    char op;  // 's': save {_id: id, v: v} into a; 'r': rename a to b; 'R': rename b to a, dropping a; 'd': drop a
    const char* coll;
    int id;
    const char* v;
  };
  const std::vector<Step> steps = {
      {'s', "a", 1, "first"},  {'r', "", 0, ""},        {'s', "a", 2, "new a"},
      {'s', "b", 3, "into b"}, {'d', "", 0, ""},        {'s', "a", 4, "after drop"},
      {'R', "", 0, ""},        {'s', "a", 5, "renamed"}, {'s', "a", 1, "again"},
      {'s', "a", 7, "once"},   {'s', "a", 7, "twice"},
  };
  // ("_id", v) of each collection, in natural order.
  using Docs = std::vector<std::pair<int, std::string>>;
  const Docs wantA = {{1, "again"}, {3, "into b"}, {5, "renamed"}, {7, "twice"}, {8, "next batch"}};
  auto rowsOf = [](const std::vector<M>& ms) {
    Docs out;
    for (const M& m : ms) out.emplace_back(int(m.GetInt("_id")), m.GetString("v"));
    return out;
  };
  {
    auto db = Database::Open(path, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    ASSERT_FALSE(db.value->Submit(false, [&](Batch& b) -> Error {
      for (const Step& st : steps) {
        SCOPED_TRACE(std::string(1, st.op) + " " + std::to_string(st.id));
        Error e;
        if (st.op == 's') {
          auto p = PrepareDoc(M{{"_id", st.id}, {"v", st.v}}, false);
          EXPECT_FALSE(p.err) << p.err.Text();
          e = b.Save(st.coll, p.value);
        } else if (st.op == 'r') {
          e = b.Rename("a", "b", false);
        } else if (st.op == 'R') {
          e = b.Rename("b", "a", true);
        } else {
          e = b.Drop("a");
        }
        EXPECT_FALSE(e) << e.Text();
      }
      return {};
    }));
    // The next batch writes where the last one left the names.
    ASSERT_FALSE(db.value->Submit(false, [&](Batch& b) -> Error {
      auto p = PrepareDoc(M{{"_id", 8}, {"v", "next batch"}}, false);
      return p.err ? p.err : b.Save("a", p.value);
    }));
    EXPECT_EQ(db.value->Names(), std::vector<std::string>{"a"});
    auto st = db.value->Read("a");
    ASSERT_FALSE(st.err) << st.err.Text();
    std::vector<M> ms;
    for (const auto& span : st.value->Source().chunks)
      for (const DocPtr& d : span) ms.push_back(d->ToM());
    EXPECT_EQ(rowsOf(ms), wantA) << "in memory";
  }
  auto s = OpenAt(dir.path());
  EXPECT_EQ(rowsOf(FindAll(*s, "a")), wantA) << "after a restart";
  EXPECT_TRUE(FindAll(*s, "b").empty());
}

TEST(Store, TenConcurrentWriters) {
  TempDir dir;
  constexpr int kWriters = 10, kEach = 2000, kShared = 50;
  {
    auto s = OpenAt(dir.path());
    std::atomic<int> failures{0};
    {
      std::vector<std::jthread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          auto ws = s->Clone();
          for (int i = 0; i < kEach; ++i) {
            M d{{"_id", w * kEach + i}, {"writer", w}, {"text", "row " + std::to_string(i)}};
            if (ws->Save("", "c", d)) ++failures;
            // Ids several writers save at once.
            if (i % 10 == 0 &&
                ws->Save("", "c", M{{"_id", "shared" + std::to_string((i / 10) % kShared)},
                                    {"writer", w}}))
              ++failures;
          }
          ws->Close();
        });
      }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(s->Count("", "c", M{}).value, kWriters * kEach + kShared);
  }
  auto s = OpenAt(dir.path());
  EXPECT_EQ(s->Count("", "c", M{}).value, kWriters * kEach + kShared);
  FindOptions one;
  one.filter = M{{"_id", 3 * kEach + 17}};
  auto got = FindAll(*s, "c", one);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].GetInt("writer"), 3);
  EXPECT_EQ(got[0].GetString("text"), "row 17");
  // Each shared id is there once, holding one writer's whole document.
  FindOptions shared;
  shared.filter = M{{"_id", M{{"$regex", "^shared"}}}};
  auto sh = FindAll(*s, "c", shared);
  ASSERT_EQ(sh.size(), std::size_t(kShared));
  for (const M& d : sh) {
    EXPECT_EQ(d.Keys(), (std::vector<std::string>{"_id", "writer"}));
    EXPECT_GE(d.GetInt("writer"), 0);
    EXPECT_LT(d.GetInt("writer"), kWriters);
  }
}

// Writers saving one document after another, alone or with others whose
// requests share its batches: each request gets its own answer, those
// refused inside a batch that others share included, and a restart keeps
// every write answered as done and none of those refused.
TEST(Store, SharedBatchesAnswerEachWriterAndKeepWhatTheyAnswered) {
  for (const int writers : {1, 3, 10}) {
    SCOPED_TRACE(writers);
    TempDir dir;
    constexpr int kEach = 300;
    std::atomic<int> ran{0};
    std::atomic<int> wrongAnswers{0};
    auto refused = [](int w, int i) { return (w + i) % 7 == 3; };
    {
      auto opened = Database::Open(dir.path() + "/app.db", "app");
      ASSERT_FALSE(opened.err) << opened.err.Text();
      Database& db = *opened.value;
      std::vector<std::jthread> threads;
      for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
          for (int i = 0; i < kEach; ++i) {
            Database::Coming coming(db);
            // Without an "_id", refused before anything is written.
            auto p = PrepareDoc(refused(w, i) ? M{{"w", w}, {"i", i}}
                                              : M{{"_id", w * kEach + i}, {"w", w}, {"i", i}},
                                false);
            Error e = db.Submit(
                false,
                [&](Batch& b) {
                  ++ran;
                  return b.Save("c", p.value);
                },
                &coming);
            const bool ok = refused(w, i) ? e.Text() == "internal error: document without _id"
                                          : !e;
            if (!ok) ++wrongAnswers;
          }
        });
      }
      threads.clear();
    }
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_EQ(ran.load(), writers * kEach);
    auto s = OpenAt(dir.path());
    auto docs = FindAll(*s, "c");
    std::set<int> want, got;
    for (int w = 0; w < writers; ++w)
      for (int i = 0; i < kEach; ++i)
        if (!refused(w, i)) want.insert(w * kEach + i);
    for (const M& d : docs) {
      got.insert(d.GetInt("_id"));
      EXPECT_EQ(d.GetInt("_id"), d.GetInt("w") * kEach + d.GetInt("i"));
    }
    EXPECT_EQ(docs.size(), want.size());
    EXPECT_EQ(got, want);
  }
}

// A batch holds its commit for announced requests (Coming): for those whose
// writers are preparing them, until they join or are withdrawn without one,
// and for as many as the last batch answered (writers likely to come again,
// announcing only once they run), until they join. Each request still gets
// its own answer. The hold is made long, so that only what it waits for can
// end it.
TEST(Store, BatchWaitsForAnnouncedRequestsBeforeItCommits) {
  TempDir dir;
  auto opened = Database::Open(dir.path() + "/app.db", "app");
  ASSERT_FALSE(opened.err) << opened.err.Text();
  Database& db = *opened.value;
  db.SetHold(std::chrono::hours(1));
  struct Case {
    const char* name;
    bool announcesFirst;  // the other writer announces before the batch runs
    bool submits;         // and queues its request (else withdraws it)
  };
  // In this order: the first batch expects nobody; the second answers an
  // announced request, which the third then expects.
  const Case cases[] = {{"withdrawn", true, false},
                        {"announced", true, true},
                        {"expected after the last batch", false, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto before = db.Counts();
    const Batch* leaderBatch = nullptr;
    const Batch* joinerBatch = nullptr;
    std::atomic<bool> leaderRunning{false};
    Error joinerAnswer;
    std::jthread joiner;
    {
      auto coming = k.announcesFirst ? std::make_unique<Database::Coming>(db) : nullptr;
      joiner = std::jthread([&, coming = std::move(coming)]() mutable {
        while (!leaderRunning.load()) std::this_thread::yield();
        if (!coming) coming = std::make_unique<Database::Coming>(db);
        if (!k.submits) {
          coming.reset();
          return;
        }
        joinerAnswer = db.Submit(
            false,
            [&](Batch& b) -> Error {
              joinerBatch = &b;
              return Error::New("the joiner's own answer");
            },
            coming.get());
      });
    }
    Error leaderAnswer = db.Submit(false, [&](Batch& b) -> Error {
      leaderBatch = &b;
      leaderRunning.store(true);
      return b.Save("c", PrepareDoc(M{{"_id", std::string(k.name)}}, false).value);
    });
    joiner.join();
    EXPECT_FALSE(leaderAnswer) << leaderAnswer.Text();
    const auto after = db.Counts();
    EXPECT_EQ(after.batches - before.batches, 1u);
    if (k.submits) {
      EXPECT_EQ(joinerBatch, leaderBatch);
      EXPECT_EQ(joinerAnswer.Text(), "the joiner's own answer");
      EXPECT_EQ(after.requests - before.requests, 2u);
    } else {
      EXPECT_EQ(joinerBatch, nullptr);
      EXPECT_EQ(after.requests - before.requests, 1u);
    }
  }
  // The next batch expects one more request, which no one sends.
  db.SetHold(std::chrono::microseconds(1));
  auto s = OpenAt(dir.path());
  ASSERT_FALSE(s->Save("", "c", M{{"_id", "last"}}));
  EXPECT_EQ(s->Count("", "c", M{}).value, 4);
}

// A meta request (here a collection's creation) is answered only once the
// log is synced, and while its sync waits for the disk the writer goes on
// with the next batch; a sync that fails fails the meta request (its change
// stays committed) but no other request of the batch.
TEST(Store, MetaRequestsWaitForTheLogsSyncWhileOtherWritesGoOn) {
  TempDir dir;
  auto opened = Database::Open(dir.path() + "/app.db", "app");
  ASSERT_FALSE(opened.err) << opened.err.Text();
  Database& db = *opened.value;
  std::mutex mu;
  std::condition_variable cv;
  int syncs = 0;
  bool release = false;
  Error syncAnswer;
  db.SetLogSync([&]() -> Error {
    std::unique_lock lk(mu);
    ++syncs;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    return syncAnswer;
  });
  auto save = [&](const char* coll, const char* id) {
    return db.Submit(false, [&](Batch& b) { return b.Save(coll, PrepareDoc(M{{"_id", std::string(id)}}, false).value); });
  };
  // No sync for a plain write.
  ASSERT_FALSE(save("plain", "a"));
  EXPECT_EQ(syncs, 0);

  std::atomic<bool> metaAnswered{false};
  Error metaAnswer;
  std::jthread meta([&] {
    bool created = false;
    metaAnswer = db.Submit(true, [&](Batch& b) { return b.FindOrCreate("made", created).err; });
    metaAnswered.store(true);
  });
  {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return syncs == 1; });
  }
  // The sync waits: another write is written and answered meanwhile.
  ASSERT_FALSE(save("plain", "b"));
  EXPECT_FALSE(metaAnswered.load());
  {
    std::lock_guard lk(mu);
    release = true;
    syncAnswer = Error::New("storage error: the disk went away");
  }
  cv.notify_all();
  meta.join();
  EXPECT_EQ(metaAnswer.Text(), "storage error: the disk went away");
  auto s = OpenAt(dir.path());
  auto names = s->CollectionNames("");
  ASSERT_FALSE(names.err) << names.err.Text();
  EXPECT_EQ(std::count(names.value.begin(), names.value.end(), "made"), 1);

  // A meta batch that took a plain request (announced, so that the batch
  // waits for it): only the meta one sees the failure.
  {
    std::lock_guard lk(mu);
    syncs = 0;
  }
  db.SetHold(std::chrono::hours(1));
  std::atomic<bool> running{false};
  Error plainAnswer = Error::New("not answered");
  std::jthread plain;
  {
    auto coming = std::make_unique<Database::Coming>(db);
    plain = std::jthread([&, coming = std::move(coming)] {
      while (!running.load()) std::this_thread::yield();
      plainAnswer = db.Submit(
          false, [&](Batch& b) { return b.Save("plain", PrepareDoc(M{{"_id", std::string("c")}}, false).value); },
          coming.get());
    });
  }
  const auto before = db.Counts();
  bool created = false;
  const Error joined = db.Submit(true, [&](Batch& b) -> Error {
    running.store(true);
    return b.FindOrCreate("made2", created).err;
  });
  plain.join();
  EXPECT_EQ(db.Counts().batches - before.batches, 1u);
  EXPECT_EQ(joined.Text(), "storage error: the disk went away");
  EXPECT_FALSE(plainAnswer) << plainAnswer.Text();
  EXPECT_EQ(syncs, 1);
  db.SetHold(std::chrono::microseconds(1));
  EXPECT_EQ(s->Count("", "plain", M{}).value, 3);
}

// A failure that takes the whole transaction back (here a write to the log
// past the size the process may give a file, as the rows of a large batch
// leave the cache) fails its batch as a failed commit would: nothing the
// batch wrote is kept, in memory or in the file, and a request that comes
// after it is not run without a transaction (it would commit on its own)
// but written in a batch of its own.
TEST(Store, BatchWhoseTransactionAFailureTookBackKeepsNothingOfIt) {
  TempDir dir;
  const std::string path = dir.path() + "/app.db";
  auto opened = Database::Open(path, "app");
  ASSERT_FALSE(opened.err) << opened.err.Text();
  Database& db = *opened.value;
  // Long enough that only the request it waits for ends a batch's hold.
  db.SetHold(std::chrono::hours(1));
  // Documents of about a kilobyte that compress little.
  std::mt19937 rng(5);
  auto docs = [&](int from, int n) {
    std::vector<PreparedDoc> out;
    for (int i = from; i < from + n; ++i) {
      std::string pad(1000, 'a');
      for (char& ch : pad) ch = char('a' + rng() % 26);
      auto p = PrepareDoc(M{{"_id", i}, {"pad", pad}}, false);
      EXPECT_FALSE(p.err) << p.err.Text();
      out.push_back(std::move(p.value));
    }
    return out;
  };
  auto append = [&](Batch& b, std::vector<PreparedDoc>& d) -> Error {
    CollPtr c;
    auto w = b.AppendTo("c", c);
    if (w.err) return w.err;
    return b.InsertAll("c", c, *w.value, d.data(), d.size());
  };
  // The table, its statements and its dictionary made before.
  std::vector<PreparedDoc> first = docs(0, 3000);
  ASSERT_FALSE(db.Submit(false, [&](Batch& b) { return append(b, first); }));

  // More than the connection's cache holds (see Database::Init).
  std::vector<PreparedDoc> more = docs(3000, 60000);
  std::atomic<bool> failing{false};
  Error afterAnswer;
  std::jthread after;
  {
    auto coming = std::make_unique<Database::Coming>(db);
    after = std::jthread([&, coming = std::move(coming)]() mutable {
      while (!failing.load()) std::this_thread::yield();
      afterAnswer = db.Submit(
          false, [&](Batch& b) { return b.Save("d", PrepareDoc(M{{"_id", "after"}}, false).value); },
          coming.get());
    });
  }
  const auto before = db.Counts();
  Error failed = db.Submit(false, [&](Batch& b) -> Error {
    failing.store(true);
    // Files may grow no further (a write past the limit fails rather than
    // ending the process).
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    rlimit now = was;
    struct stat log {};
    now.rlim_cur = stat((path + "-wal").c_str(), &log) == 0 ? rlim_t(log.st_size) : 0;
    void (*sig)(int) = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &now);
    Error e = append(b, more);
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, sig);
    return e;
  });
  after.join();
  EXPECT_TRUE(failed);
  EXPECT_FALSE(afterAnswer) << afterAnswer.Text();
  EXPECT_EQ(db.Counts().batches - before.batches, 1u) << "the request after it, alone";

  // The documents of every collection, as the store gives them and as its
  // file holds them (read on a connection of its own).
  auto inFile = [&](const std::string& coll) -> std::int64_t {
    SqlDb f;
    if (f.Open(path)) return -1;
    SqlStmt tbl(f, "SELECT tbl FROM catalog WHERE name = ?1");
    tbl.Bind(1, coll);
    Error err;
    if (!tbl.Step(err)) return err ? -1 : 0;
    SqlStmt n(f, "SELECT coalesce(sum(docs(doc)), 0) FROM " + QuoteIdent(std::string(tbl.Text(0))));
    return n.Step(err) ? n.Int(0) : -1;
  };
  auto s = OpenAt(dir.path());
  EXPECT_EQ(s->Count("", "c", M{}).value, 3000);
  EXPECT_EQ(inFile("c"), 3000);
  EXPECT_EQ(s->Count("", "d", M{}).value, 1);
  EXPECT_EQ(inFile("d"), 1);
  // The next writes go on from there.
  db.SetHold(std::chrono::microseconds(1));
  std::vector<PreparedDoc> last = docs(3000, 10);
  ASSERT_FALSE(db.Submit(false, [&](Batch& b) { return append(b, last); }));
  EXPECT_EQ(s->Count("", "c", M{}).value, 3010);
  EXPECT_EQ(inFile("c"), 3010);
}

// A bulk insert writes its rows to the table several at a time. Wherever a
// duplicate falls (inside a run of rows not yet written, on either side of a
// run's end, against a row of an earlier call), the documents before it and
// none after are stored, in order, in memory and in the file alike.
TEST(Store, BulkInsertStopsAtTheDuplicateWhereverItFalls) {
  TempDir dir;
  struct Case {
    int at;     // position of the duplicate
    int sameAs; // the id it repeats (-1: the row stored before the call)
    int n = 150;  // documents of the call
  };
  // Calls of 300 rows go to the table in statements of 128, 128, 32 rows
  // and then one by one.
  const std::vector<Case> cases = {{0, -1}, {1, 0},   {5, 4},   {31, 30}, {32, 31}, {33, 0},
                                   {63, 40}, {64, 63}, {65, 64}, {100, 99}, {149, -1},
                                   {127, 0, 300}, {128, 127, 300}, {129, 3, 300}, {255, 200, 300},
                                   {256, 255, 300}, {287, 286, 300}, {288, 257, 300},
                                   {290, 289, 300}, {299, -1, 300}};
  auto check = [&](Session& s, const char* when) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::string coll = "c" + std::to_string(k);
      std::vector<M> got = FindAll(s, coll);
      ASSERT_EQ(got.size(), std::size_t(cases[k].at) + 2) << when << " " << cases[k].at;
      EXPECT_EQ(got.front().GetString("_id"), "before");
      for (int i = 0; i < cases[k].at; ++i)
        ASSERT_EQ(got[std::size_t(i) + 1].GetString("_id"), "r" + std::to_string(i)) << when << " " << i;
      EXPECT_EQ(got.back().GetString("_id"), "after");
      // The "_id" index knows exactly the stored rows.
      for (int i = 0; i < cases[k].n; ++i) {
        FindOptions f;
        f.filter = M{{"_id", "r" + std::to_string(i)}};
        ASSERT_EQ(FindAll(s, coll, f).size(), i < cases[k].at ? 1u : 0u) << when << " " << i;
      }
    }
  };
  {
    auto s = OpenAt(dir.path());
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::string coll = "c" + std::to_string(k);
      ASSERT_FALSE(s->Insert("", coll, M{{"_id", "before"}, {"i", -1}}));
      std::vector<M> docs;
      for (int i = 0; i < cases[k].n; ++i) {
        Value id = Value("r" + std::to_string(i));
        if (i == cases[k].at)
          id = cases[k].sameAs < 0 ? Value("before") : Value("r" + std::to_string(cases[k].sameAs));
        docs.push_back(M{{"_id", id}, {"i", i}});
      }
      const std::string dupText = cases[k].sameAs < 0 ? "\"before\"" : "\"r" + std::to_string(cases[k].sameAs) + "\"";
      EXPECT_EQ(s->InsertMany("", coll, docs).Text(),
                "E11000 duplicate key error collection: app." + coll +
                    " index: _id_ dup key: { : " + dupText + " }")
          << cases[k].at;
      // The call after the failure still writes.
      ASSERT_FALSE(s->Insert("", coll, M{{"_id", "after"}, {"i", 1000}}));
    }
    check(*s, "before restart");
  }
  {
    auto s = OpenAt(dir.path());
    check(*s, "after restart");
    // Rows past the end of a run still take new documents in order.
    ASSERT_FALSE(s->Insert("", "c3", M{{"_id", "r40"}, {"i", 40}}));
    EXPECT_EQ(FindAll(*s, "c3").back().GetString("_id"), "r40");
  }
}

// Writers whose requests share batches each get their own request's answer,
// and only once their write is visible: a refused duplicate names the
// writer's own id, and what a writer was told is stored is found at once.
TEST(Store, EachWriterGetsItsOwnAnswerOnceItsWriteIsVisible) {
  TempDir dir;
  constexpr int kWriters = 10, kEach = 600;
  auto s = OpenAt(dir.path());
  std::atomic<int> wrongAnswers{0}, unseen{0}, refused{0};
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&, w] {
        auto ws = s->Clone();
        for (int i = 0; i < kEach; ++i) {
          // Every third insert repeats this writer's previous id.
          const bool dup = i % 3 == 2;
          const std::string id = "w" + std::to_string(w) + "-" + std::to_string(dup ? i - 1 : i);
          Error e = ws->Insert("", "c", M{{"_id", id}, {"i", i}});
          if (dup) {
            ++refused;
            if (!e || e.Text().find("dup key: { : \"" + id + "\" }") == std::string::npos)
              ++wrongAnswers;
            continue;
          }
          if (e) {
            ++wrongAnswers;
            continue;
          }
          FindOptions f;
          f.filter = M{{"_id", id}};
          auto got = FindAll(*ws, "c", f);
          if (got.size() != 1 || got[0].GetInt("i") != i) ++unseen;
        }
        ws->Close();
      });
    }
  }
  EXPECT_EQ(refused.load(), kWriters * (kEach / 3));
  EXPECT_EQ(wrongAnswers.load(), 0);
  EXPECT_EQ(unseen.load(), 0);
  EXPECT_EQ(s->Count("", "c", M{}).value, kWriters * (kEach - kEach / 3));
}

// The rows of a collection's table in the file of a closed database: each
// row's seq, id and doc columns, in row order.
struct FileRow {
  std::int64_t seq;
  std::string id;
  std::vector<std::uint8_t> doc;
};
std::vector<FileRow> FileRows(const std::string& folder, const std::string& coll) {
  std::vector<FileRow> out;
  SqlDb db;
  EXPECT_FALSE(db.Open(folder + "/app.db"));
  SqlStmt cat(db, "SELECT tbl FROM catalog WHERE name = ?1");
  Error err;
  cat.Bind(1, coll);
  if (!cat.Step(err)) {
    ADD_FAILURE() << "no table for " << coll << " " << err.Text();
    return out;
  }
  const std::string table(cat.Text(0));
  // A row holds its document as it is or compressed with the table's dictionary.
  std::vector<std::uint8_t> dict;
  SqlStmt dst(db, "SELECT dict FROM rowdicts WHERE tbl = ?1");
  dst.Bind(1, table);
  if (dst.Step(err)) {
    std::size_t n = 0;
    const std::uint8_t* p = dst.Blob(0, n);
    dict.assign(p, p + n);
  }
  EXPECT_FALSE(err) << err.Text();
  const CodecPtr codec = RowCodec::Make(std::move(dict));
  SqlStmt st(db, "SELECT seq, id, doc FROM " + QuoteIdent(table) + " ORDER BY seq");
  std::vector<std::uint8_t> plain;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
  while (st.Step(err)) {
    std::size_t n = 0, k = 0;
    const std::uint8_t* id = st.Blob(1, k);
    const std::uint8_t* row = st.Blob(2, n);
    // A pack's documents are rows seq, seq + 1, ...
    EXPECT_FALSE(RowForms(row, n, forms)) << "row " << st.Int(0);
    for (std::size_t i = 0; i < forms.size(); ++i) {
      auto [doc, len] = forms[i];
      EXPECT_FALSE(codec->Decode(doc, len, plain, doc, len)) << "row " << st.Int(0) << " document " << i;
      out.push_back(FileRow{st.Int(0) + std::int64_t(i), std::string(reinterpret_cast<const char*>(id), k),
                            std::vector<std::uint8_t>(doc, doc + len)});
    }
  }
  EXPECT_FALSE(err) << err.Text();
  return out;
}

DocPtr DocOf(const M& m) {
  std::vector<std::uint8_t> b;
  EXPECT_FALSE(toolkit::ToBson(m, b));
  auto d = engine::DocFromBson(b.data(), b.size());
  EXPECT_FALSE(d.err) << d.err.Text();
  return d.value;
}

// Documents for a replacement: ids of several kinds (numbers, texts,
// embedded documents), fields of several types, sizes that vary.
std::vector<DocPtr> OutDocs(int n) {
  std::vector<DocPtr> docs;
  for (int i = 0; i < n; ++i) {
    // Ids of several kinds, compound ones short and long (the long ones as
    // a grouping's "_id" of many texts).
    Value id = i % 3 == 0   ? Value(i)
               : i % 3 == 1 ? Value("t" + std::to_string(i))
                            : Value(M{{"k", i}, {"s", std::string(i % 2 ? 1 : 90, 'x')}});
    M m{{"_id", id}, {"n", std::int64_t(i) * 1000003}, {"d", i / 7.0}};
    m.Set("text", std::string(std::size_t(i % 50), char('a' + i % 26)));
    if (i % 11 == 0) m.Set("list", List{i, "two", M{{"deep", true}}});
    docs.push_back(DocOf(m));
  }
  return docs;
}

// The name of a collection's table in the file.
std::string TableOf(const std::string& folder, const std::string& coll) {
  SqlDb db;
  EXPECT_FALSE(db.Open(folder + "/app.db"));
  SqlStmt cat(db, "SELECT tbl FROM catalog WHERE name = ?1");
  cat.Bind(1, coll);
  Error err;
  if (!cat.Step(err)) return "";
  return std::string(cat.Text(0));
}

// The dictionary and raw rows of a collection's table in the file of a
// closed database, in row order: the stored form of each document (those of
// a pack one by one), and how many table rows were packs.
struct RawTable {
  std::vector<std::uint8_t> dict;
  std::vector<std::vector<std::uint8_t>> rows;
  int packs = 0;
};
RawTable RawRowsOf(const std::string& folder, const std::string& coll) {
  RawTable t;
  const std::string table = TableOf(folder, coll);
  SqlDb db;
  EXPECT_FALSE(db.Open(folder + "/app.db"));
  Error err;
  SqlStmt dst(db, "SELECT dict FROM rowdicts WHERE tbl = ?1");
  dst.Bind(1, table);
  if (dst.Step(err)) {
    std::size_t n = 0;
    const std::uint8_t* p = dst.Blob(0, n);
    t.dict.assign(p, p + n);
  }
  SqlStmt st(db, "SELECT doc FROM " + QuoteIdent(table) + " ORDER BY seq");
  std::vector<std::pair<const std::uint8_t*, std::size_t>> forms;
  while (st.Step(err)) {
    std::size_t n = 0;
    const std::uint8_t* p = st.Blob(0, n);
    t.packs += pack::Is(p, n);
    EXPECT_FALSE(RowForms(p, n, forms));
    for (auto [f, len] : forms) t.rows.emplace_back(f, f + len);
  }
  EXPECT_FALSE(err) << err.Text();
  return t;
}

// Of the rows of a table: how many hold a compressed frame, how many BSON;
// and whether the table has a dictionary.
struct RowKinds {
  int frames = 0, bson = 0;
  bool dict = false;
};
RowKinds KindsOf(const std::string& folder, const std::string& coll) {
  RowKinds k;
  const RawTable t = RawRowsOf(folder, coll);
  for (const auto& row : t.rows) ++(RowCodec::IsFrame(row.data(), row.size()) ? k.frames : k.bson);
  k.dict = !t.dict.empty();
  return k;
}

// Documents alike in shape, as a collection's are.
std::vector<M> AlikeDocs(int from, int n) {
  std::vector<M> docs;
  for (int i = from; i < from + n; ++i)
    docs.push_back(M{{"_id", i},
                     {"country", i % 3 ? "France" : "Deutschland"},
                     {"service", "Service " + std::to_string(i % 17)},
                     {"fte", i / 4.0},
                     {"when", Value(toolkit::Time{1600000000 + i, 0, 0})},
                     {"tags", List{"a", i % 5, M{{"deep", i % 2 == 0}}}},
                     {"none", nullptr}});
  return docs;
}

// Random documents of one collection's kind: "_id"s of several types, first
// or later among the fields; texts drawn from a small vocabulary (as a
// catalogue's repeat), numbers, nulls, nested documents and lists. With
// jsonOnly, only what a JSON text can hold (texts, doubles, bools, nulls).
std::vector<M> RandomDocs(std::uint32_t seed, int n, bool jsonOnly) {
  std::mt19937 rng(seed);
  auto pick = [&](int k) { return int(rng() % std::uint32_t(k)); };
  static const char* const kWords[] = {"France", "Deutschland", "Service", "Austria", "retail",
                                       "corporate", "Zürich", "x", ""};
  auto text = [&] {
    std::string s;
    for (int w = pick(4); w >= 0; --w) s += std::string(kWords[pick(9)]) + (pick(3) ? " " : "-");
    return s;
  };
  auto number = [&]() -> Value {
    if (jsonOnly) return Value(double(pick(100000)) / 8.0);
    switch (pick(3)) {
      case 0: return Value(std::int32_t(pick(1000)) - 500);
      case 1: return Value(std::int64_t(rng()) * 100003);
      default: return Value(double(pick(100000)) / 7.0);
    }
  };
  std::vector<M> docs;
  for (int i = 0; i < n; ++i) {
    Value id;
    switch (pick(jsonOnly ? 3 : 5)) {
      case 0: id = Value("id-" + std::to_string(i)); break;
      case 1: id = Value(M{{"k", "r" + std::to_string(i)}, {"n", double(i)}}); break;
      case 2: id = Value(double(i) + 0.5); break;
      case 3: id = Value(std::int64_t(i) * 7); break;
      default: id = Value(ObjectId::New()); break;
    }
    const bool idFirst = pick(4) != 0;
    M m;
    if (idFirst) m.Set("_id", id);
    m.Set("country", text());
    m.Set("amount", number());
    if (pick(3) == 0) m.Set("none", nullptr);
    if (pick(2)) m.Set("flag", pick(2) == 0);
    if (!jsonOnly && pick(4) == 0) m.Set("when", Value(Time{1600000000 + i, 0, 0}));
    if (pick(3) == 0) m.Set("nested", M{{"a", text()}, {"b", List{number(), text(), M{{"deep", pick(2) == 0}}}}});
    if (!idFirst) m.Set("_id", id);
    m.Set("note", text());
    docs.push_back(m);
  }
  return docs;
}

// Every bulk write path stores each document's BSON ("_id" first) as the
// table's codec makes its row, in document order, with a dictionary made
// from the documents of the path's first write (one slice).
TEST(Store, BulkWritePathsStoreEachDocumentAsTheTablesCodecMakesIt) {
  constexpr int kN = 9000;  // several slices of every path
  constexpr std::size_t kInsertFirst = 128;  // the rows of an insert's first statement
  enum class Path { Maps, Bson, Json, Out };
  struct Case {
    const char* name;
    Path path;
    bool jsonOnly;
    std::size_t first;
  } cases[] = {
      {"maps", Path::Maps, false, kInsertFirst},
      {"bson", Path::Bson, false, kInsertFirst},
      {"json", Path::Json, true, kInsertFirst},
      {"out", Path::Out, false, engine::kOutSlice},
  };
  std::uint32_t seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<M> docs = RandomDocs(seed++, kN, c.jsonOnly);
    std::vector<std::vector<std::uint8_t>> want;
    {
      auto s = OpenAt(dir.path());
      switch (c.path) {
        case Path::Maps:
          ASSERT_FALSE(s->InsertMany("", "c", docs));
          break;
        case Path::Bson:
          ASSERT_FALSE(s->InsertManyBson("", "c", Bsons(docs)));
          break;
        case Path::Json: {
          std::vector<std::string> texts;
          for (M& m : docs) {
            texts.push_back(toolkit::JsonString(Value(m)));
            ASSERT_FALSE(ReadJsonDocument(texts.back(), m));  // what the text holds
          }
          ASSERT_FALSE(s->InsertManyJson("", "c", texts));
          break;
        }
        case Path::Out: {
          ASSERT_FALSE(s->InsertMany("", "src", docs));
          auto rows = All(s->Aggregate("", "src", Stages({M{{"$match", M{}}}, M{{"$out", "c"}}}), true));
          EXPECT_TRUE(rows.empty());
          break;
        }
      }
      EXPECT_EQ(s->Count("", "c", M{}).value, kN);
    }
    for (const M& m : docs) want.push_back(IdFirstBson(m));
    const RawTable t = RawRowsOf(dir.path(), "c");
    ASSERT_EQ(t.rows.size(), want.size());
    const std::vector<std::uint8_t> dict = DictionaryFrom(
        std::min(c.first, want.size()), [&](std::size_t i) { return std::make_pair(want[i].data(), want[i].size()); });
    ASSERT_FALSE(dict.empty());
    EXPECT_TRUE(t.dict == dict);
    const RowCodec::Encoder enc = RowCodec::Make(dict)->MakeEncoder();
    std::vector<std::uint8_t> row;
    int frames = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      enc.Encode(want[i].data(), want[i].size(), row);
      ASSERT_TRUE(t.rows[i] == row) << "row " << i + 1;
      frames += RowCodec::IsFrame(row.data(), row.size());
    }
    EXPECT_GT(frames, kN / 2);
  }
}

// A collection written in bulk keeps its rows compressed with a dictionary
// of its own; documents come back byte for byte, from memory and after a
// restart, and the figures count the documents' size, not the rows'.
TEST(Store, BulkRowsAreCompressedAndReadBackAsWritten) {
  TempDir dir;
  const std::vector<M> docs = AlikeDocs(0, 3000);
  std::int64_t bytes = 0;
  for (const auto& b : Bsons(docs)) bytes += std::int64_t(b.size());
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "c", docs));
    EXPECT_EQ(Bsons(FindAll(*s, "c")), Bsons(docs));
  }
  const RowKinds k = KindsOf(dir.path(), "c");
  EXPECT_TRUE(k.dict);
  EXPECT_GT(k.frames, 2900);
  std::int64_t stored = 0;
  {
    SqlDb db;
    ASSERT_FALSE(db.Open(dir.path() + "/app.db"));
    SqlStmt st(db, "SELECT sum(length(doc)), sum(docsize(doc)) FROM " + QuoteIdent(TableOf(dir.path(), "c")));
    Error err;
    ASSERT_TRUE(st.Step(err)) << err.Text();
    stored = st.Int(0);
    EXPECT_EQ(st.Int(1), bytes);
  }
  EXPECT_LT(stored * 3, bytes);
  auto measured = MeasureFile(dir.path() + "/app.db", true);
  ASSERT_FALSE(measured.err) << measured.err.Text();
  bool seen = false;
  for (const FileFigures::Part& part : measured.value.collections) {
    if (part.collection != "c") continue;
    seen = true;
    EXPECT_EQ(part.rows, 3000);
    EXPECT_EQ(part.storedBytes, stored);
    EXPECT_EQ(part.docBytes, bytes);
  }
  EXPECT_TRUE(seen);
  const std::vector<FileRow> rows = FileRows(dir.path(), "c");
  ASSERT_EQ(rows.size(), docs.size());
  const auto want = Bsons(docs);
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].doc, want[i]) << i;
  auto s = OpenAt(dir.path());
  // Counted from the table before anything loads it, then from memory.
  auto before = s->DbStats("");
  ASSERT_FALSE(before.err) << before.err.Text();
  EXPECT_EQ(before.value.GetInt("dataSize"), bytes);
  EXPECT_EQ(Bsons(FindAll(*s, "c")), want);
  auto after = s->DbStats("");
  ASSERT_FALSE(after.err);
  EXPECT_EQ(after.value.GetInt("dataSize"), bytes);
}

// Rows a bulk write makes ahead of the writer (compressed while the slice
// is prepared) are stored as made when their encoder is the table's, and
// made again by the writer when it is not (another table's dictionary):
// every row reads back as its document, in memory and from the file.
TEST(Store, RowsMadeAheadAreStoredOnlyWithTheirTablesDictionary) {
  TempDir dir;
  const std::vector<M> first = AlikeDocs(0, 600), ahead = AlikeDocs(600, 300), other = AlikeDocs(900, 300);
  std::vector<std::vector<std::uint8_t>> want;
  auto prepared = [](const std::vector<std::vector<std::uint8_t>>& bytes) {
    std::vector<PreparedDoc> out;
    Error err;
    PrepareBsonRange(bytes, 0, bytes.size(), 2, out, err);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(out.size(), bytes.size());
    return out;
  };
  auto insert = [](Database& db, std::vector<PreparedDoc>& docs) {
    return db.Submit(false, [&](Batch& b) -> Error {
      CollPtr c;
      auto w = b.AppendTo("c", c);
      if (w.err) return w.err;
      return b.InsertAll("c", c, *w.value, docs.data(), docs.size());
    });
  };
  // Rows made ahead by this encoder, by index in the table.
  std::vector<std::vector<std::uint8_t>> madeAhead;
  {
    auto opened = Database::Open(dir.path() + "/app.db", "app");
    ASSERT_FALSE(opened.err) << opened.err.Text();
    Database& db = *opened.value;
    EXPECT_TRUE(db.ReadyEncoder("c").empty());  // no such collection yet
    const auto firstBytes = Bsons(first);
    std::vector<PreparedDoc> docs = prepared(firstBytes);
    ASSERT_FALSE(insert(db, docs));  // the table's dictionary is made from these
    want.insert(want.end(), firstBytes.begin(), firstBytes.end());

    const RowCodec::Encoder enc = db.ReadyEncoder("c");
    ASSERT_TRUE(enc.compresses());
    const auto aheadBytes = Bsons(ahead);
    docs = prepared(aheadBytes);
    EncodeRows(docs, enc, 2);
    for (const PreparedDoc& d : docs) {
      ASSERT_EQ(d.rowCodec, enc.codec());
      madeAhead.push_back(d.row);
    }
    ASSERT_FALSE(insert(db, docs));
    want.insert(want.end(), aheadBytes.begin(), aheadBytes.end());

    // Another table's dictionary (a table replaced since its encoder was
    // taken): its rows would not read back with this table's.
    const auto otherBytes = Bsons(other);
    const CodecPtr foreign = RowCodec::Make(DictionaryFrom(otherBytes.size(), [&](std::size_t i) {
      return std::make_pair(otherBytes[otherBytes.size() - 1 - i].data(), otherBytes[otherBytes.size() - 1 - i].size());
    }));
    const RowCodec::Encoder fenc = foreign->MakeEncoder();
    ASSERT_TRUE(fenc.compresses());
    docs = prepared(otherBytes);
    EncodeRows(docs, fenc, 2);
    ASSERT_FALSE(insert(db, docs));
    want.insert(want.end(), otherBytes.begin(), otherBytes.end());
    // Rows written without an encoder given (as a first slice's) are made by
    // the writer as before.
    EXPECT_TRUE(db.ReadyEncoder("c").compresses());
  }
  const std::vector<FileRow> rows = FileRows(dir.path(), "c");
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].doc, want[i]) << i;
  // The rows made ahead are the table's stored forms byte for byte.
  {
    const RawTable t = RawRowsOf(dir.path(), "c");
    ASSERT_EQ(t.rows.size(), want.size());
    EXPECT_GT(t.packs, 0);
    for (std::size_t k = 0; k < madeAhead.size(); ++k) EXPECT_EQ(t.rows[first.size() + k], madeAhead[k]) << k;
  }
  const RowKinds kinds = KindsOf(dir.path(), "c");
  EXPECT_TRUE(kinds.dict);
  EXPECT_GT(kinds.frames, int(want.size()) * 9 / 10);
  auto s = OpenAt(dir.path());
  EXPECT_EQ(Bsons(FindAll(*s, "c")), want);
}

// A file whose tables hold BSON rows and which has no dictionaries (as files
// were written before rows were compressed) opens, reads back byte for byte
// and takes writes of every kind; its old rows stay as they were.
TEST(Store, AFileOfBsonRowsOpensReadsAndTakesWrites) {
  TempDir dir;
  const std::vector<M> old = AlikeDocs(0, 500);
  {
    SqlDb db;
    ASSERT_FALSE(db.Open(dir.path() + "/app.db"));
    ASSERT_FALSE(db.Exec(
        "CREATE TABLE catalog (name TEXT PRIMARY KEY, tbl TEXT NOT NULL UNIQUE);"
        "CREATE TABLE indexes (tbl TEXT NOT NULL, ord INTEGER NOT NULL, def BLOB NOT NULL,"
        " PRIMARY KEY (tbl, ord));"
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
        "INSERT INTO meta VALUES('next_table', 2);"
        "INSERT INTO catalog VALUES('c', 'c_1');"
        "CREATE TABLE c_1 (seq INTEGER PRIMARY KEY, id BLOB NOT NULL, doc BLOB NOT NULL);"));
    SqlStmt ins(db, "INSERT INTO c_1(seq, id, doc) VALUES(?1, ?2, ?3)");
    std::int64_t seq = 0;
    for (const auto& b : Bsons(old)) {
      ins.Bind(1, ++seq).BindBlob(2, "", 0).BindBlob(3, b.data(), b.size());
      ASSERT_FALSE(ins.Run());
    }
  }
  std::vector<M> want = old;
  {
    auto s = OpenAt(dir.path());
    EXPECT_EQ(Bsons(FindAll(*s, "c")), Bsons(old));
    EXPECT_EQ(s->Count("", "c", M()).value, 500);
    // Enough at once to give the table a dictionary, one alone, a replacement.
    const std::vector<M> more = AlikeDocs(500, 200);
    ASSERT_FALSE(s->InsertMany("", "c", more));
    want.insert(want.end(), more.begin(), more.end());
    M one = AlikeDocs(700, 1)[0];
    ASSERT_FALSE(s->Insert("", "c", one));
    want.push_back(one);
    M changed = AlikeDocs(3, 1)[0];
    changed.Set("service", "changed");
    ASSERT_FALSE(s->Save("", "c", changed));
    want[3] = changed;
    EXPECT_EQ(Bsons(FindAll(*s, "c")), Bsons(want));
  }
  const RowKinds k = KindsOf(dir.path(), "c");
  EXPECT_TRUE(k.dict);
  EXPECT_GE(k.bson, 499);    // the rows written before, the replaced one aside
  EXPECT_GE(k.frames, 200);  // those written since
  auto s = OpenAt(dir.path());
  EXPECT_EQ(Bsons(FindAll(*s, "c")), Bsons(want));
}

// A damaged row is reported when its collection is read, and nothing else
// of the file is lost.
TEST(Store, ADamagedStoredRowIsAnError) {
  TempDir dir;
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "c", AlikeDocs(0, 300)));
    ASSERT_FALSE(s->InsertMany("", "other", AlikeDocs(0, 300)));
  }
  ASSERT_GT(KindsOf(dir.path(), "c").frames, 0);
  // The rows of two cases: a pack cut short, a document's own row.
  std::int64_t damaged[2] = {0, 0};
  {
    SqlDb db;
    ASSERT_FALSE(db.Open(dir.path() + "/app.db"));
    const std::string t = QuoteIdent(TableOf(dir.path(), "c"));
    ASSERT_FALSE(db.Exec("UPDATE " + t + " SET doc = substr(doc, 1, length(doc) / 2) WHERE seq ="
                         " (SELECT max(seq) FROM " + t + " WHERE seq <= 40)"));
    SqlStmt st(db, "SELECT seq, ispack(doc) FROM " + t + " WHERE seq <= 40 ORDER BY seq DESC LIMIT 1");
    Error err;
    ASSERT_TRUE(st.Step(err)) << err.Text();
    EXPECT_EQ(st.Int(1), 1) << "a bulk insert's rows are packs";
    damaged[0] = st.Int(0);
  }
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "single", AlikeDocs(0, 1)));
  }
  {
    SqlDb db;
    ASSERT_FALSE(db.Open(dir.path() + "/app.db"));
    const std::string t = QuoteIdent(TableOf(dir.path(), "single"));
    ASSERT_FALSE(db.Exec("UPDATE " + t + " SET doc = substr(doc, 1, length(doc) / 2)"));
    damaged[1] = 1;
  }
  auto s = OpenAt(dir.path());
  for (int k = 0; k < 2; ++k) {
    auto r = docstore::testing::Drain(s->Find("", k ? "single" : "c", {}));
    ASSERT_TRUE(r.err) << k;
    EXPECT_NE(r.err.Text().find("storage error"), std::string::npos) << r.err.Text();
    EXPECT_NE(r.err.Text().find("row " + std::to_string(damaged[k]) + ":"), std::string::npos) << r.err.Text();
  }
  EXPECT_EQ(Bsons(FindAll(*s, "other")), Bsons(AlikeDocs(0, 300)));
}

// A bulk insert's documents share rows (packs of up to 64). A document
// replaced or removed inside one, wherever it sits in it, takes the pack
// apart into rows of their own: every other document keeps its place, its
// row number and its content, in memory and in the file, and packs not
// touched stay packs.
TEST(Store, DocumentsInsidePacksAreReplacedAndRemovedOneByOne) {
  TempDir dir;
  constexpr int kN = 300;
  std::vector<M> want = AlikeDocs(0, kN);
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "c", want));
  }
  // The packs' first documents (0 on), and the end.
  std::vector<int> starts;
  {
    SqlDb db;
    ASSERT_FALSE(db.Open(dir.path() + "/app.db"));
    SqlStmt st(db, "SELECT seq, ispack(doc) FROM " + QuoteIdent(TableOf(dir.path(), "c")) + " ORDER BY seq");
    Error err;
    while (st.Step(err)) {
      EXPECT_EQ(st.Int(1), 1) << st.Int(0);
      starts.push_back(int(st.Int(0)) - 1);
    }
    ASSERT_FALSE(err) << err.Text();
  }
  ASSERT_GE(starts.size(), 4u);
  const int packsBefore = int(starts.size());
  const int second = starts[1], lastStart = starts.back();
  struct Change {
    int at;
    bool remove;
  };
  // First, inside and last of the first pack; first of the second; one of
  // the rows the first change made; the last document of all.
  const std::vector<Change> changes = {{0, false}, {second / 2, true}, {second - 1, false}, {second, true},
                                       {second / 2 + 1, false}, {1, true}, {kN - 1, false}};
  ASSERT_LT(second / 2 + 1, second - 1);
  ASSERT_GT(lastStart, starts[2]);
  std::vector<bool> gone(kN, false);
  {
    auto s = OpenAt(dir.path());
    for (const Change& c : changes) {
      SCOPED_TRACE(c.at);
      M& m = want[std::size_t(c.at)];
      if (c.remove) {
        ASSERT_FALSE(s->RemoveOne("", "c", M{{"_id", m.Get("_id")}}));
        gone[std::size_t(c.at)] = true;
      } else {
        m.Set("service", "changed " + std::to_string(c.at));
        ASSERT_FALSE(s->Save("", "c", m));
      }
    }
  }
  std::vector<M> left;
  for (int i = 0; i < kN; ++i)
    if (!gone[std::size_t(i)]) left.push_back(want[std::size_t(i)]);
  // In the file: each document under its own row number, in order.
  const std::vector<FileRow> rows = FileRows(dir.path(), "c");
  ASSERT_EQ(rows.size(), left.size());
  for (std::size_t i = 0, k = 0; i < std::size_t(kN); ++i) {
    if (gone[i]) continue;
    EXPECT_EQ(rows[k].seq, std::int64_t(i) + 1) << i;
    EXPECT_EQ(rows[k].doc, IdFirstBson(want[i])) << i;
    ++k;
  }
  // The first, second and last packs were taken apart; the others stay.
  EXPECT_EQ(RawRowsOf(dir.path(), "c").packs, packsBefore - 3);
  auto s = OpenAt(dir.path());
  EXPECT_EQ(Bsons(FindAll(*s, "c")), Bsons(left));
  // A document inside a pack is still found as a duplicate by a write that
  // does not load the collection.
  Error dup = s->Insert("", "c", want[200]);
  EXPECT_NE(dup.Text().find("duplicate key"), std::string::npos) << dup.Text();
  EXPECT_EQ(s->Count("", "c", M{}).value, std::int64_t(left.size()));
}

// A dropped collection's dictionary goes with its table.
TEST(Store, ADroppedTablesDictionaryIsGone) {
  TempDir dir;
  std::string table;
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "c", AlikeDocs(0, 300)));
    table = TableOf(dir.path(), "c");
    ASSERT_TRUE(KindsOf(dir.path(), "c").dict);
    ASSERT_FALSE(s->DropCollection("", "c"));
  }
  auto s = OpenAt(dir.path());
  SqlDb db;
  ASSERT_FALSE(db.Open(dir.path() + "/app.db"));
  SqlStmt st(db, "SELECT count(*) FROM rowdicts WHERE tbl = ?1");
  st.Bind(1, table);
  Error err;
  ASSERT_TRUE(st.Step(err)) << err.Text();
  EXPECT_EQ(st.Int(0), 0);
  // A collection of the same name starts afresh.
  ASSERT_FALSE(s->InsertMany("", "c", AlikeDocs(5, 20)));
  EXPECT_EQ(Bsons(FindAll(*s, "c")), Bsons(AlikeDocs(5, 20)));
}

// A $out's writer gives back the "_id" of each place it was asked for, read
// from the written rows (compressed or not, "_id" first or later in the
// document), in order; places beyond those taken are refused, and after a
// failed write its error is the answer.
TEST(Store, OutWriterGivesBackTheIdsOfTheRowsItWrote) {
  TempDir dir;
  constexpr int kN = 9000;  // slices of 4096: two full ones and a part
  std::vector<DocPtr> docs = OutDocs(kN);
  // Every seventh with its "_id" after its other fields.
  for (int i = 0; i < kN; i += 7) {
    M m = docs[std::size_t(i)]->ToM();
    M later{{"first", "field"}};
    for (const auto& [k, v] : m.entries()) later.Set(k, v);
    docs[std::size_t(i)] = DocOf(later);
  }
  std::vector<std::string> want;
  for (const DocPtr& d : docs) want.push_back(IdKey(d->Id()));
  auto opened = Database::Open(dir.path() + "/app.db", "app");
  ASSERT_FALSE(opened.err) << opened.err.Text();
  OutWriter out(opened.value, "t");
  std::vector<DocPtr> slice;
  for (std::size_t from = 0; from < docs.size(); from += engine::kOutSlice) {
    slice.assign(docs.begin() + std::ptrdiff_t(from),
                 docs.begin() + std::ptrdiff_t(std::min(docs.size(), from + engine::kOutSlice)));
    ASSERT_FALSE(out.Take(slice));
    EXPECT_TRUE(slice.empty());
  }
  struct Case {
    std::size_t from, to;
  } cases[] = {{0, kN}, {0, 1}, {4095, 4097}, {8190, kN}, {kN, kN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + ".." + std::to_string(c.to));
    std::vector<std::size_t> places;
    std::vector<std::string> got;
    ASSERT_FALSE(out.Ids(c.from, c.to, [&](std::size_t at, engine::ValueView id) {
      places.push_back(at);
      got.push_back(IdKey(id));
    }));
    ASSERT_EQ(got.size(), c.to - c.from);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(places[i], c.from + i);
      EXPECT_EQ(got[i], want[c.from + i]) << "place " << c.from + i;
    }
  }
  EXPECT_EQ(out.Ids(kN - 1, kN + 1, [](std::size_t, engine::ValueView) {}).Text(),
            "internal error: $out document not written");
  ASSERT_FALSE(out.Commit());
  EXPECT_EQ(opened.value->Read("t").value->count, std::size_t(kN));
}

// A $out of many slices stores each document (its own BSON once read from
// the row) as row i + 1, and reads back the same before and after a restart.
TEST(Store, ReplacedCollectionHoldsEachDocumentAsItsBsonInOrder) {
  TempDir dir;
  constexpr int kN = 9000;  // slices of 4096: two full ones and a part
  const std::vector<DocPtr> docs = OutDocs(kN);
  std::int64_t bytes = 0;
  for (const DocPtr& d : docs) bytes += std::int64_t(d->ToBson().size());
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "t", {M{{"_id", "old"}}}));
    auto db = Database::Open(dir.path() + "/app.db", "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    ASSERT_FALSE(db.value->ReplaceCollection("t", docs));
    auto st = db.value->Read("t");
    ASSERT_FALSE(st.err);
    EXPECT_EQ(st.value->count, std::size_t(kN));
    EXPECT_EQ(st.value->dataBytes, bytes);
    auto stats = db.value->Stats();
    ASSERT_FALSE(stats.err);
    EXPECT_EQ(stats.value.GetInt("dataSize"), bytes);
  }
  // Compressed with a dictionary made from the first slice.
  const RowKinds kinds = KindsOf(dir.path(), "t");
  EXPECT_TRUE(kinds.dict);
  EXPECT_GT(kinds.frames, kN / 2);
  const std::vector<FileRow> rows = FileRows(dir.path(), "t");
  ASSERT_EQ(rows.size(), std::size_t(kN));
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(rows[std::size_t(i)].seq, i + 1);
    ASSERT_EQ(rows[std::size_t(i)].id, "") << i;
    ASSERT_EQ(rows[std::size_t(i)].doc, docs[std::size_t(i)]->ToBson()) << i;
  }
  auto s = OpenAt(dir.path());
  std::vector<M> got = FindAll(*s, "t");
  ASSERT_EQ(got.size(), std::size_t(kN));
  for (int i : {0, 1, 2, 4095, 4096, 8191, 8192, kN - 1}) {
    std::vector<std::uint8_t> b;
    ASSERT_FALSE(toolkit::ToBson(got[std::size_t(i)], b));
    EXPECT_EQ(b, docs[std::size_t(i)]->ToBson()) << i;
  }
  // The "_id" index knows every row after the restart.
  for (int i : {3, 4097, 8998}) {
    FindOptions f;
    f.filter = M{{"_id", i % 3 == 1 ? Value("t" + std::to_string(i)) : Value(i)}};
    EXPECT_EQ(FindAll(*s, "t", f).size(), i % 3 == 2 ? 0u : 1u) << i;
  }
  FindOptions f;
  f.filter = M{{"_id", M{{"k", 8999}, {"s", "x"}}}};
  EXPECT_EQ(FindAll(*s, "t", f).size(), 1u);
}

// The id column is left empty whichever way the row is written; nothing
// depends on it: after a restart a document is found by its "_id", short or
// long, and refused or replaced by it.
TEST(Store, IdsAreLeftOutOfTheIdColumnAndStillFoundAfterARestart) {
  TempDir dir;
  const M longId{{"country", std::string(40, 'c')}, {"entity", std::string(40, 'e')}};
  const M shortId{{"k", 1}};
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->Save("", "saved", M{{"_id", longId}, {"v", 1}}));
    ASSERT_FALSE(s->Save("", "saved", M{{"_id", shortId}, {"v", 2}}));
    ASSERT_FALSE(s->Save("", "saved", M{{"_id", "text"}, {"v", 3}}));
    ASSERT_FALSE(s->InsertMany("", "inserted", {M{{"_id", longId}}, M{{"_id", shortId}}}));
  }
  for (const char* coll : {"saved", "inserted"}) {
    SCOPED_TRACE(coll);
    const std::vector<FileRow> rows = FileRows(dir.path(), coll);
    ASSERT_GE(rows.size(), 2u);
    for (const FileRow& r : rows) EXPECT_EQ(r.id, "") << r.seq;
  }
  auto s = OpenAt(dir.path());
  EXPECT_EQ(s->Count("", "saved", M{{"_id", shortId}}).value, 1);
  EXPECT_EQ(s->Count("", "inserted", M{{"_id", shortId}}).value, 1);
  EXPECT_EQ(s->Count("", "saved", M{{"_id", longId}}).value, 1);
  Error dup = s->InsertMany("", "inserted", {M{{"_id", longId}}});
  ASSERT_TRUE(dup);
  EXPECT_NE(dup.Text().find("duplicate key"), std::string::npos) << dup.Text();
  ASSERT_FALSE(s->Save("", "saved", M{{"_id", longId}, {"v", 10}}));
  std::vector<M> got = FindAll(*s, "saved");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].GetInt("v"), 10);
}

// A replacement refuses the first document, in document order, that has no
// usable "_id" or repeats an earlier one, wherever it falls among the
// slices and the threads' parts; the old collection stays as it was and no
// table is left behind.
TEST(Store, ReplacementRefusesItsFirstBadDocumentAndKeepsTheOldCollection) {
  TempDir dir;
  constexpr int kN = 9000;
  enum Fault { kDup, kArray, kRegex, kMissing };
  struct Case {
    const char* name;
    std::vector<std::pair<int, Fault>> faults;
    std::string error;
  };
  const std::string dup = "E11000 duplicate key error collection: app.t index: _id_ dup key: { : ";
  const std::vector<Case> cases = {
      {"duplicate before an array id", {{5001, kDup}, {7000, kArray}}, dup + "3 }"},
      {"array id before a duplicate", {{100, kArray}, {8001, kDup}}, "can't use an array for _id"},
      {"missing id in the last document", {{kN - 1, kMissing}}, "internal error: $out document without _id"},
      {"missing id before a regex id", {{4400, kMissing}, {4500, kRegex}},
       "internal error: $out document without _id"},
      {"regex id first of all", {{0, kRegex}, {10, kMissing}}, "can't use a regex for _id"},
      {"duplicate first in a later slice", {{4096, kDup}}, dup + "3 }"},
      {"missing id late, array id in an earlier part", {{8500, kMissing}, {2000, kArray}},
       "can't use an array for _id"},
      {"bad ids late in several parts, duplicate earlier", {{8500, kMissing}, {6000, kArray}, {1501, kDup}},
       dup + "3 }"},
      // Found only once every slice before it may have been written.
      {"duplicate in the last document", {{kN - 1, kDup}}, dup + "3 }"},
      {"duplicate right after the first", {{4, kDup}}, dup + "3 }"},
  };
  auto s = OpenAt(dir.path());
  ASSERT_FALSE(s->InsertMany("", "t", {M{{"_id", "old1"}}, M{{"_id", "old2"}}}));
  auto db = Database::Open(dir.path() + "/app.db", "app");
  ASSERT_FALSE(db.err) << db.err.Text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DocPtr> docs = OutDocs(kN);
    for (const auto& [at, fault] : c.faults) {
      M m{{"v", at}};
      if (fault == kDup) m = M{{"_id", 3}, {"v", at}};  // the id of document 3
      if (fault == kArray) m = M{{"_id", List{1, 2}}, {"v", at}};
      if (fault == kRegex) m = M{{"_id", toolkit::Regex{"^a", ""}}, {"v", at}};
      docs[std::size_t(at)] = DocOf(m);
    }
    EXPECT_EQ(db.value->ReplaceCollection("t", docs).Text(), c.error);
    std::vector<M> t = FindAll(*s, "t");
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].GetString("_id"), "old2");
  }
  db.value.reset();
  s.reset();
  EXPECT_EQ(CollectionTables(dir.path()), 1);
  s = OpenAt(dir.path());
  EXPECT_EQ(FindAll(*s, "t").size(), 2u);
}

// BSON rows are stored byte for byte as given when "_id" comes first, and
// otherwise as their maps would be (the "_id", given or new, moved to the
// front); the working copy reads them back alike.
TEST(Store, BsonRowsAreStoredAsGivenWhenTheirIdComesFirst) {
  TempDir dir;
  std::vector<M> maps;
  for (int i = 0; i < 700; ++i) {
    M m = M::Make();
    if (i % 4 == 0) m.Set("_id", ObjectId::New());
    if (i % 4 == 1) m.Set("_id", "text" + std::to_string(i));
    m.Set("n", i);
    m.Set("s", std::string(std::size_t(i % 40), 'q'));
    if (i % 4 == 2) m.Set("_id", M{{"later", i}});  // "_id" after other fields
    if (i % 9 == 0) m.Set("nested", M{{"l", List{1, 2.5, "x"}}});
    maps.push_back(m);  // i % 4 == 3: no "_id"
  }
  std::vector<std::vector<std::uint8_t>> bson(maps.size());
  for (std::size_t i = 0; i < maps.size(); ++i) ASSERT_FALSE(toolkit::ToBson(maps[i], bson[i]));
  const std::vector<std::vector<std::uint8_t>> given = bson;
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertManyBson("", "c", bson));
    EXPECT_EQ(bson, given) << "the caller's rows are left as they were";
    std::vector<M> got = FindAll(*s, "c");
    ASSERT_EQ(got.size(), maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
      std::vector<std::uint8_t> b;
      ASSERT_FALSE(toolkit::ToBson(got[i], b));
      if (i % 4 == 3) {
        ASSERT_TRUE(got[i].Get("_id").AsObjectId()) << i;
        maps[i].Set("_id", got[i].Get("_id"));
      }
      ASSERT_EQ(b, IdFirstBson(maps[i])) << i;
    }
  }
  const std::vector<FileRow> rows = FileRows(dir.path(), "c");
  ASSERT_EQ(rows.size(), maps.size());
  for (std::size_t i = 0; i < maps.size(); ++i) {
    if (i % 4 == 0 || i % 4 == 1) {
      ASSERT_EQ(rows[i].doc, given[i]) << i;
    } else {
      ASSERT_EQ(rows[i].doc, IdFirstBson(maps[i])) << i;
    }
    Value id = maps[i].Get("_id");
    ASSERT_EQ(rows[i].id, "") << i;
  }
}

// The table refuses a row (here a trigger does, as a full disk would) inside
// a bulk insert's packs of many documents: the documents of the packs before
// the refused one are stored, in memory and in the file alike, and none of
// the refused pack's; later writes go on from there.
TEST(Store, ARowTheTableRefusesLeavesTheRowsOfTheStatementsBeforeIt) {
  TempDir dir;
  constexpr int kN = 300;  // packs of 64, 64, 64, 64 and 44 documents
  struct Case {
    int refused;  // the document the table refuses
    int stored;   // documents of the call stored
  };
  const std::vector<Case> cases = {{0, 0},     {63, 0},    {64, 64},   {127, 64},  {128, 128},
                                   {200, 192}, {255, 192}, {256, 256}, {287, 256}, {299, 256}};
  auto check = [&](Session& s, const char* when) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      SCOPED_TRACE(std::string(when) + " refused " + std::to_string(cases[k].refused));
      const std::string coll = "c" + std::to_string(k);
      std::vector<M> got = FindAll(s, coll);
      ASSERT_EQ(got.size(), std::size_t(cases[k].stored) + 2);
      EXPECT_EQ(got.front().GetString("_id"), "before");
      for (int i = 0; i < cases[k].stored; ++i)
        ASSERT_EQ(got[std::size_t(i) + 1].GetString("_id"), "r" + std::to_string(i));
      EXPECT_EQ(got.back().GetString("_id"), "after");
      for (int i : {0, cases[k].stored - 1, cases[k].stored, kN - 1}) {
        if (i < 0) continue;
        FindOptions f;
        f.filter = M{{"_id", "r" + std::to_string(i)}};
        EXPECT_EQ(FindAll(s, coll, f).size(), i < cases[k].stored ? 1u : 0u) << i;
      }
    }
  };
  {
    auto s = OpenAt(dir.path());
    for (std::size_t k = 0; k < cases.size(); ++k) {
      const std::string coll = "c" + std::to_string(k);
      ASSERT_FALSE(s->Insert("", coll, M{{"_id", "before"}}));
      {
        const std::string table = TableOf(dir.path(), coll);
        ASSERT_FALSE(table.empty());
        SqlDb side;
        ASSERT_FALSE(side.Open(dir.path() + "/app.db"));
        ASSERT_FALSE(side.Exec("CREATE TRIGGER " + QuoteIdent(table + "_refuse") + " BEFORE INSERT ON " +
                               QuoteIdent(table) +
                               // A row that holds the one document of more than 31 bytes.
                               " WHEN docsize(NEW.doc) - 31 * docs(NEW.doc) > 400"
                               " BEGIN SELECT RAISE(ABORT, 'row refused'); END"));
      }
      std::vector<M> docs;
      for (int i = 0; i < kN; ++i)
        docs.push_back(M{{"_id", "r" + std::to_string(i)}, {"v", i == cases[k].refused ? std::string(500, 'p') : "fine"}});
      Error e = s->InsertMany("", coll, docs);
      EXPECT_NE(e.Text().find("row refused"), std::string::npos) << e.Text();
      ASSERT_FALSE(s->Insert("", coll, M{{"_id", "after"}}));
    }
    check(*s, "before restart");
  }
  auto s = OpenAt(dir.path());
  check(*s, "after restart");
}

// A replacement of any size, whatever statements its rows take (none, one
// by one, 32 or 128 to a statement, several slices), stores document i as
// row i + 1 with its "_id" key and its BSON, and reads back in that order
// after a restart; an empty one leaves an empty collection.
TEST(Store, ReplacementsOfEverySizeStoreEachDocumentAsItsRow) {
  TempDir dir;
  const std::vector<int> sizes = {0, 1, 31, 32, 33, 127, 128, 129, 160, 161, 4096 + 128 + 32 + 3};
  {
    auto s = OpenAt(dir.path());
    auto db = Database::Open(dir.path() + "/app.db", "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    for (int n : sizes) {
      const std::string coll = "t" + std::to_string(n);
      ASSERT_FALSE(s->InsertMany("", coll, {M{{"_id", "old"}}, M{{"_id", 5}}}));
      ASSERT_FALSE(db.value->ReplaceCollection(coll, OutDocs(n))) << n;
      auto st = db.value->Read(coll);
      ASSERT_FALSE(st.err);
      ASSERT_TRUE(st.value) << n;
      EXPECT_EQ(st.value->count, std::size_t(n));
    }
  }
  auto s = OpenAt(dir.path());
  auto names = s->CollectionNames("");
  ASSERT_FALSE(names.err);
  for (int n : sizes) {
    SCOPED_TRACE(n);
    const std::string coll = "t" + std::to_string(n);
    EXPECT_NE(std::find(names.value.begin(), names.value.end(), coll), names.value.end());
    const std::vector<DocPtr> docs = OutDocs(n);
    const std::vector<FileRow> rows = FileRows(dir.path(), coll);
    ASSERT_EQ(rows.size(), std::size_t(n));
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(rows[std::size_t(i)].seq, i + 1);
      ASSERT_EQ(rows[std::size_t(i)].id, "") << i;
      ASSERT_EQ(rows[std::size_t(i)].doc, docs[std::size_t(i)]->ToBson()) << i;
    }
    std::vector<M> got = FindAll(*s, coll);
    ASSERT_EQ(got.size(), std::size_t(n));
    for (int i = 0; i < n; ++i) {
      std::vector<std::uint8_t> b;
      ASSERT_FALSE(toolkit::ToBson(got[std::size_t(i)], b));
      ASSERT_EQ(b, docs[std::size_t(i)]->ToBson()) << i;
    }
    // The "_id" index knows the new rows and not the old ones.
    FindOptions f;
    f.filter = M{{"_id", "old"}};
    EXPECT_TRUE(FindAll(*s, coll, f).empty());
    if (n > 1) {
      f.filter = M{{"_id", "t1"}};
      EXPECT_EQ(FindAll(*s, coll, f).size(), 1u);
    }
  }
}

#ifdef DOCSTORE_OUT_CHILD
TEST(Store, SecondProcessIsRefused) {
  TempDir dir;
  auto s = OpenAt(dir.path());
  ASSERT_FALSE(s->Insert("", "c", M{{"_id", 1}}));
  int fd = -1;
  const pid_t pid = StartChild(dir.path(), 2, fd);
  ASSERT_GE(pid, 0);
  // The child is refused at once; should it get in, it would run until
  // killed, so give up on it after a while.
  std::string err;
  bool eof = ReadPipe(fd, "", err);
  ::close(fd);
  if (!eof) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(eof) << "second process was not refused";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(err.find("is in use by another process"), std::string::npos) << err;
}
#endif

// Sets the process's memory budget for one test, and puts it back.
struct BudgetFor {
  explicit BudgetFor(std::int64_t bytes) : was(Memory().budget) { SetMemoryBudget(bytes); }
  ~BudgetFor() { SetMemoryBudget(was); }
  std::int64_t was;
};

// The database instance a session of this folder uses (its default "app").
std::shared_ptr<Database> DatabaseAt(const std::string& folder) {
  auto db = Database::Open(std::filesystem::canonical(folder).string() + "/app.db", "app");
  EXPECT_FALSE(db.err) << db.err.Text();
  return db.value;
}

FindOptions ById(int id) {
  FindOptions f;
  f.filter = M{{"_id", id}};
  return f;
}

// Every document of a collection in natural order, as BSON bytes.
std::string Dump(Session& s, const std::string& coll) {
  std::string out;
  std::vector<std::uint8_t> b;
  for (const M& m : FindAll(s, coll)) {
    EXPECT_FALSE(toolkit::ToBson(m, b));
    out.append(b.begin(), b.end());
    out += '|';
  }
  return out;
}

// A script of writes over several collections (inserts, saves, updates,
// removals, $out, renames, drops, a restart), with every collection read
// after each step: the answers, one text per step.
std::vector<std::string> RunScript(const std::string& folder) {
  std::vector<std::string> answers;
  auto s = OpenAt(folder);
  auto readAll = [&](const std::string& step) {
    std::string a = step + ":";
    for (const char* c : {"a", "b", "c", "d"}) {
      // Counted first: with nothing loaded, from the table.
      a += std::string(c) + "=" + std::to_string(s->Count("", c, M{}).value) + ";";
      a += Dump(*s, c) + ";";
    }
    for (int id : {10, 4, 5000, 3}) {
      auto one = FindAll(*s, "a", ById(id));
      a += "id" + std::to_string(id) + "=" + std::to_string(one.size()) +
           (one.empty() ? "" : one[0].GetString("t"));
    }
    auto n = s->Count("", "a", M{{"k", 3}});
    a += " n=" + std::to_string(n.value);
    auto st = s->DbStats("");
    a += " objects=" + std::to_string(st.value.GetInt("objects")) +
         " data=" + std::to_string(st.value.GetInt("dataSize"));
    answers.push_back(a);
  };
  auto docs = [](int from, int to, const char* tag) {
    std::vector<M> out;
    for (int i = from; i < to; ++i)
      out.push_back(M{{"_id", i}, {"k", i % 7}, {"t", std::string(tag) + std::to_string(i % 5)}});
    return out;
  };
  using Step = std::pair<const char*, std::function<Error()>>;
  const std::vector<Step> steps = {
      {"insert a", [&] { return s->InsertMany("", "a", docs(0, 3000, "a")); }},
      {"insert b", [&] { return s->InsertMany("", "b", docs(0, 500, "b")); }},
      {"save", [&] { return s->Save("", "a", M{{"_id", 10}, {"k", 3}, {"t", "saved"}}); }},
      {"save new", [&] { return s->Save("", "a", M{{"_id", 5000}, {"k", 3}, {"t", "new"}}); }},
      {"update", [&] { return s->UpdateAll("", "a", M{{"k", 3}}, M{{"$set", M{{"u", true}}}}).err; }},
      {"remove", [&] { return s->RemoveAll("", "a", M{{"k", 4}}).err; }},
      {"remove last", [&] { return s->RemoveOne("", "a", M{{"_id", 5000}}); }},
      {"append after removing the last",
       [&] { return s->Insert("", "a", M{{"_id", 6000}, {"k", 3}, {"t", "appended"}}); }},
      {"out",
       [&] {
         return s->Aggregate("", "a", Stages({M{{"$match", M{{"k", M{{"$lt", 2}}}}}}, M{{"$out", "c"}}}),
                             true).err;
       }},
      {"out again", [&] { return s->Aggregate("", "b", Stages({M{{"$out", "c"}}}), true).err; }},
      {"rename", [&] { return s->RenameCollection("", "c", "d", false); }},
      {"rename over", [&] { return s->RenameCollection("", "b", "d", true); }},
      {"drop", [&] { return s->DropCollection("", "a"); }},
      {"insert a anew", [&] { return s->InsertMany("", "a", docs(2, 40, "z")); }},
      {"restart",
       [&] {
         s.reset();
         s = OpenAt(folder);
         return Error();
       }},
      {"save after restart", [&] { return s->Save("", "d", M{{"_id", 7000}, {"t", "late"}}); }},
      {"remove all", [&] { return s->RemoveAll("", "d", M{}).err; }},
      {"refill", [&] { return s->InsertMany("", "d", docs(0, 50, "d")); }},
  };
  for (const auto& [name, fn] : steps) {
    Error e = fn();
    EXPECT_FALSE(e) << name << ": " << e.Text();
    readAll(name);
  }
  return answers;
}

TEST(Store, UnloadingCollectionsChangesNoAnswer) {
  std::vector<std::string> kept, unloaded;
  {
    BudgetFor budget(std::int64_t(1) << 40);
    TempDir dir;
    const MemoryFigures before = Memory();
    kept = RunScript(dir.path());
    EXPECT_EQ(Memory().unloads, before.unloads) << "a budget far over the data unloads nothing";
  }
  {
    BudgetFor budget(0);
    TempDir dir;
    const MemoryFigures before = Memory();
    unloaded = RunScript(dir.path());
    const MemoryFigures after = Memory();
    EXPECT_GT(after.unloads - before.unloads, 20);
    EXPECT_GT(after.reloads - before.reloads, 20);
  }
  ASSERT_EQ(kept.size(), unloaded.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], unloaded[i]) << i;
}

TEST(Store, ACollectionWhoseStateIsHeldStaysLoadedUntilLetGo) {
  BudgetFor budget(0);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"v", i * 2}});
  ASSERT_FALSE(s->InsertMany("", "a", docs));
  ASSERT_FALSE(s->Insert("", "b", M{{"_id", 1}}));
  auto db = DatabaseAt(dir.path());
  EXPECT_FALSE(db->Lookup("a")->loaded()) << "unloaded by the write to b";

  // A cursor of $match stages reads the snapshot it was made on as it goes.
  auto cur = s->Aggregate("", "a", Stages({M{{"$match", M{{"v", M{{"$gte", 0}}}}}}}), true);
  ASSERT_FALSE(cur.err) << cur.err.Text();
  M first;
  ASSERT_TRUE(cur.value->Next(first));
  ASSERT_FALSE(s->Save("", "b", M{{"_id", 2}}));
  EXPECT_TRUE(db->Lookup("a")->loaded()) << "held by the cursor";
  ASSERT_FALSE(s->Save("", "a", M{{"_id", 0}, {"v", -1}}));  // later state: not the cursor's
  ASSERT_FALSE(s->Save("", "b", M{{"_id", 3}}));
  EXPECT_FALSE(db->Lookup("a")->loaded()) << "the state the cursor holds is an older one";
  int n = 1;
  M m;
  EXPECT_EQ(first.GetInt("v"), 0);
  while (cur.value->Next(m)) {
    EXPECT_EQ(m.GetInt("v"), m.GetInt("_id") * 2);
    ++n;
  }
  EXPECT_EQ(n, 3000);
  cur.value->Close();

  const MemoryFigures before = Memory();
  auto counted = s->Count("", "a", M{});
  ASSERT_FALSE(counted.err) << counted.err.Text();
  EXPECT_EQ(counted.value, 3000);
  EXPECT_FALSE(db->Lookup("a")->loaded()) << "counted from its table";
  EXPECT_EQ(s->Count("", "gone", M{}).value, 0);
  // Loaded again on its next use, with the later write.
  auto zero = FindAll(*s, "a", ById(0));
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_EQ(zero[0].GetInt("v"), -1);
  EXPECT_EQ(Memory().reloads, before.reloads + 1);
  EXPECT_EQ(s->Count("", "a", M{}).value, 3000);
}

// A load past the ceiling is refused only on the allocator's figure read
// at that moment: memory another piece of work held, and let go since the
// last reading, does not count against it.
TEST(Store, ALoadIsRefusedOnlyOnWhatIsAllocatedNow) {
  BudgetFor large(std::int64_t(1) << 40);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 20000; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(200, 'a')}});
  ASSERT_FALSE(s->InsertMany("", "a", docs));
  auto db = DatabaseAt(dir.path());
  ASSERT_EQ(db->Unload({"a"}), 1u);

  struct Measured {
    Measured() {
      toolkit::MeasureResident(true);
      toolkit::SetLeastHeapPause(std::chrono::hours(1));  // a reading stays until read anew
    }
    ~Measured() {
      toolkit::SetLeastHeapPause(std::chrono::milliseconds(2));
      toolkit::MeasureResident(false);
      toolkit::SetMemoryCeiling(before);
    }
    std::int64_t before = toolkit::MemoryCeiling();
  } measured;
  // Room for the collection (a few MB) but not for it beside 192 MB more.
  const std::int64_t uncharged = toolkit::UnchargedBytesNow();
  toolkit::SetMemoryCeiling(toolkit::MemoryUses().total + uncharged + (std::int64_t(96) << 20));
  {
    // Another piece of work's memory, uncharged, seen by a reading...
    std::vector<char> other(std::size_t(192) << 20, 'x');
    asm volatile("" : : "r"(other.data()) : "memory");
    EXPECT_GT(toolkit::UnchargedBytesNow(), std::int64_t(150) << 20);
  }
  // ... and let go before the load.
  auto found = s->Find("", "a", ById(7));
  ASSERT_FALSE(found.err) << found.err.Text();
  M doc;
  ASSERT_TRUE(found.value->Next(doc));
  EXPECT_EQ(doc.GetInt("_id"), 7);
  EXPECT_TRUE(db->Lookup("a")->loaded());
  found.value->Close();

  // What is allocated now does count: the load is refused beside it.
  ASSERT_EQ(db->Unload({"a"}), 1u);
  std::vector<char> held(std::size_t(192) << 20, 'x');
  asm volatile("" : : "r"(held.data()) : "memory");
  EXPECT_GT(toolkit::UnchargedBytesNow(), std::int64_t(150) << 20);
  auto refused = s->Find("", "a", ById(7));
  ASSERT_TRUE(refused.err);
  EXPECT_EQ(refused.err.Text(), toolkit::kOverCeilingText);
  EXPECT_FALSE(db->Lookup("a")->loaded());
  EXPECT_EQ(held[12345], 'x');
}

// While a hold is open, what is used stays loaded past the store's budget;
// the budget holds again once the hold goes, and the ceiling takes held
// collections all the same.
TEST(Store, AHoldKeepsWhatIsUsedLoadedUntilItGoes) {
  BudgetFor budget(0);  // nothing stays loaded past its use
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(100, 'a')}});
  ASSERT_FALSE(s->InsertMany("", "a", docs));
  ASSERT_FALSE(s->InsertMany("", "b", docs));
  ASSERT_FALSE(s->InsertMany("", "c", docs));
  auto db = DatabaseAt(dir.path());
  auto use = [&](const char* coll) { EXPECT_EQ(FindAll(*s, coll, ById(5)).size(), 1u) << coll; };
  auto loaded = [&](const char* coll) { return db->Lookup(coll)->loaded(); };
  use("a");
  use("b");
  EXPECT_FALSE(loaded("a")) << "without a hold, let go for the next load";
  {
    auto hold = HoldWhatIsUsed();
    use("a");
    use("b");
    use("c");
    EXPECT_TRUE(loaded("a"));
    EXPECT_TRUE(loaded("b"));
    const std::int64_t reloads = Memory().reloads;
    use("a");
    EXPECT_EQ(Memory().reloads, reloads) << "read again without a load";
    {
      // A charge past the ceiling: the held collections give way.
      struct Ceiling {
        std::int64_t before = toolkit::MemoryCeiling();
        ~Ceiling() { toolkit::SetMemoryCeiling(before); }
      } ceiling;
      toolkit::SetMemoryCeiling(toolkit::MemoryUses().total + 4096);
      toolkit::MemoryLease lease(toolkit::MemoryUse::Working);
      EXPECT_TRUE(lease.Add(std::int64_t(64) << 10));
      EXPECT_FALSE(loaded("b")) << "the one used least lately";
    }
    use("b");
    EXPECT_TRUE(loaded("b"));
  }
  EXPECT_FALSE(loaded("b")) << "let go once the hold went";
  EXPECT_FALSE(loaded("c"));
}

// An open result keeps its collection loaded while it may hold documents of
// it; a grouping's or a count's result, made of documents of its own, does not.
TEST(Store, OnlyResultsHoldingACollectionsDocumentsKeepItLoaded) {
  BudgetFor budget(0);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"k", i % 10}, {"v", i * 2}});
  ASSERT_FALSE(s->InsertMany("", "a", docs));
  auto db = DatabaseAt(dir.path());
  struct Case {
    const char* what;
    List stages;
    bool keeps;
  };
  const Case cases[] = {
      {"sort and page", Stages({M{{"$sort", M{{"v", -1}}}}, M{{"$limit", 5}}}), true},
      {"grouping", Stages({M{{"$group", M{{"_id", "$k"}}}}}), false},
      {"grouping then sort", Stages({M{{"$group", M{{"_id", "$k"}}}}, M{{"$sort", M{{"_id", 1}}}}}), false},
      {"count", Stages({M{{"$match", M{{"k", 3}}}}, M{{"$count", "n"}}}), false},
  };
  int other = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto cur = s->Aggregate("", "a", c.stages, true);
    ASSERT_FALSE(cur.err) << cur.err.Text();
    ASSERT_TRUE(db->Lookup("a")->loaded());
    // A write elsewhere: the budget lets go of what it can.
    ASSERT_FALSE(s->Insert("", "b", M{{"_id", ++other}}));
    EXPECT_EQ(db->Lookup("a")->loaded(), c.keeps);
    M first;
    EXPECT_TRUE(cur.value->Next(first)) << "the result is read whole all the same";
    cur.value->Close();
  }
}

TEST(Store, ACollectionsDocumentsStayChargedWhileResultsAndOlderStatesHoldThem) {
  BudgetFor budget(std::int64_t(1) << 40);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) {
    docs.push_back(M{{"_id", i}, {"k", i % 3}, {"t", std::string(300, char('a' + i % 26))}});
  }
  ASSERT_FALSE(s->InsertMany("", "a", docs));
  auto db = DatabaseAt(dir.path());
  auto cache = [] { return toolkit::MemoryUses().bytes[int(toolkit::MemoryUse::Cache)]; };
  // What stays of the collection with nothing held: its "_id" index.
  ASSERT_EQ(Unload("app", {"a"}), 1u);
  const std::int64_t base = Memory().resident, baseCache = cache();
  ASSERT_EQ(Memory().leftover, 0);
  ASSERT_EQ(FindAll(*s, "a").size(), docs.size());  // loaded again
  const std::int64_t loaded = Memory().resident - base;
  // The documents' own bytes (their slots aside).
  const std::int64_t docBytes = loaded - 64 * std::int64_t(docs.size());
  ASSERT_GT(docBytes, 300 * std::int64_t(docs.size()));
  constexpr std::int64_t kKeptIds = 4096 * 16;

  struct Case {
    const char* what;
    // Holds some of a's documents.
    std::function<std::unique_ptr<Cursor>()> hold;
    // Whether the collection is unloaded while they are held (else it
    // stays until they are let go).
    bool unloads;
  };
  const Case cases[] = {
      {"a find's documents",
       [&] {
         auto c = s->Find("", "a", FindOptions{});
         EXPECT_FALSE(c.err) << c.err.Text();
         return std::move(c.value);
       },
       false},
      {"a pipeline's sorted third",
       [&] {
         auto c = s->Aggregate(
             "", "a", Stages({M{{"$match", M{{"k", 1}}}}, M{{"$sort", M{{"t", -1}}}}}), true);
         EXPECT_FALSE(c.err) << c.err.Text();
         return std::move(c.value);
       },
       false},
      {"an older state a reader keeps",
       [&] {
         auto c = s->Aggregate("", "a", Stages({M{{"$match", M{{"k", M{{"$gte", 0}}}}}}}), true);
         EXPECT_FALSE(c.err) << c.err.Text();
         // A later state, not the reader's, is the one unloaded.
         EXPECT_FALSE(s->Save("", "a", M{{"_id", 5}, {"k", 2}, {"t", "changed"}}));
         return std::move(c.value);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(FindAll(*s, "a").size(), docs.size());
    std::unique_ptr<Cursor> held = c.hold();
    ASSERT_TRUE(held);
    EXPECT_EQ(Unload("app", {"a"}), c.unloads ? 1u : 0u);
    EXPECT_EQ(db->Lookup("a")->loaded(), !c.unloads);
    // The held documents are still in memory, and still counted.
    const MemoryFigures m = Memory();
    if (!c.unloads) {
      EXPECT_GE(m.resident - base, loaded);
      EXPECT_EQ(m.leftover, 0);
    } else {
      // All but the chunk the write copied.
      EXPECT_GE(m.leftover, docBytes * 6 / 10);
      EXPECT_LE(m.leftover, loaded + kKeptIds);
      EXPECT_EQ(m.resident - base, m.leftover);
      EXPECT_EQ(cache() - baseCache, m.leftover) << "the cache's charge follows";
    }
    // Read to the end and let go: nothing stays but the "_id" index.
    M doc;
    std::size_t n = 0;
    while (held->Next(doc)) ++n;
    EXPECT_GT(n, 0u);
    held->Close();
    held.reset();
    if (!c.unloads) {
      EXPECT_EQ(Unload("app", {"a"}), 1u);
    }
    EXPECT_EQ(Memory().leftover, 0);
    EXPECT_EQ(Memory().resident, base);
    EXPECT_EQ(cache(), baseCache);
  }
}

TEST(Store, ACollectionLoadedPastTheBudgetIsLetGoOnceItsWorkIsDone) {
  BudgetFor large(std::int64_t(1) << 40);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(200, 'x')}});
  ASSERT_FALSE(s->InsertMany("", "a", docs));
  auto db = DatabaseAt(dir.path());
  ASSERT_EQ(Unload("app", {"a"}), 1u);
  // No room for a.
  BudgetFor budget(Memory().resident + 64 * 1024);
  struct Case {
    const char* what;
    bool held;  // a cursor still reads a when the work is done
  };
  for (const Case c : {Case{"let go", false}, Case{"still read", true}}) {
    SCOPED_TRACE(c.what);
    auto cur = s->Aggregate("", "a", Stages({M{{"$match", M{{"_id", M{{"$gte", 0}}}}}}}), true);
    ASSERT_FALSE(cur.err) << cur.err.Text();
    M first;
    ASSERT_TRUE(cur.value->Next(first));
    EXPECT_TRUE(db->Lookup("a")->loaded()) << "loaded for its reader, past the budget";
    if (!c.held) cur.value->Close();
    toolkit::SettleAfterWork();
    EXPECT_EQ(db->Lookup("a")->loaded(), c.held);
    if (c.held) {
      cur.value->Close();
      toolkit::SettleAfterWork();
      EXPECT_FALSE(db->Lookup("a")->loaded());
    }
  }
}

TEST(Store, ARunsSortsAndGroupingsTakeTheRoomOfTheCollectionsUsedLeast) {
  BudgetFor large(std::int64_t(1) << 40);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(200, 'x')}});
  for (const char* c : {"a", "b"}) ASSERT_FALSE(s->InsertMany("", c, docs));
  auto db = DatabaseAt(dir.path());
  auto readAll = [&](const char* coll) {
    auto cur = s->Aggregate("", coll, Stages({M{{"$match", M{{"_id", M{{"$gte", 0}}}}}}}), true);
    EXPECT_FALSE(cur.err) << cur.err.Text();
    return std::move(cur.value);
  };
  struct Case {
    const char* what;
    bool run;                 // a hold is open (a run's work), opened after a and b were read
    std::int64_t beyondRoom;  // the working memory taken, past the budget's room
    bool aRead;               // a cursor still reads a (used least recently)
    bool aStays, bStays;
  };
  const std::int64_t kRoom = 64 * 1024;
  for (const Case c : {Case{"requests alone, past the room", false, 128 * 1024, false, true, true},
                       Case{"a run, within the room", true, -kRoom / 2, false, true, true},
                       Case{"a run, past it", true, 128 * 1024, false, false, true},
                       Case{"a run, past it, a still read", true, 128 * 1024, true, true, false}}) {
    SCOPED_TRACE(c.what);
    (void)Unload("app", {"a", "b"});
    auto onA = readAll("a");
    M first;
    ASSERT_TRUE(onA->Next(first));
    if (!c.aRead) {
      while (onA->Next(first)) {
      }
      onA->Close();
    }
    {
      auto onB = readAll("b");
      while (onB->Next(first)) {
      }
    }
    ASSERT_TRUE(db->Lookup("a")->loaded());
    ASSERT_TRUE(db->Lookup("b")->loaded());
    const std::int64_t cached = Memory().resident;
    BudgetFor budget(cached + kRoom);
    std::shared_ptr<void> hold = c.run ? HoldWhatIsUsed() : nullptr;
    toolkit::MemoryLease grouping(toolkit::MemoryUse::Working);
    ASSERT_TRUE(grouping.Add(kRoom + c.beyondRoom));
    EXPECT_EQ(db->Lookup("a")->loaded(), c.aStays);
    EXPECT_EQ(db->Lookup("b")->loaded(), c.bStays);
    if (c.run) {
      EXPECT_LE(Memory().resident + grouping.held(), cached + kRoom)
          << "the cache and the run's grouping together within the budget";
    }
    grouping.Clear();
    hold.reset();
    if (c.aRead) onA->Close();
  }
}

// Holds every load of one table outside the writer lock (see
// SetLoadSeamForTests) until opened; loads of other tables pass.
class LoadGate {
 public:
  explicit LoadGate(std::string table) : table_(std::move(table)) {
    SetLoadSeamForTests([this](const std::string& t) {
      if (t != table_) return;
      std::unique_lock lk(mu_);
      ++held_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return open_; });
    });
  }
  ~LoadGate() {
    Open();
    SetLoadSeamForTests({});
  }
  void AwaitHeld() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return held_ > 0; });
  }
  void Open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  int held() {
    std::lock_guard lk(mu_);
    return held_;
  }

 private:
  const std::string table_;
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = false;
};

// Runs fn on a thread of its own and waits for it; a wait that would never
// end (fn stuck behind the held load) is reported after a minute and the
// gate opened, so that the test ends.
Error DoneBeside(LoadGate& gate, const std::function<Error()>& fn) {
  auto f = std::async(std::launch::async, fn);
  if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "waited for the load of another collection";
    gate.Open();
  }
  return f.get();
}

std::vector<M> Numbered(int from, int to) {
  std::vector<M> out;
  for (int i = from; i < to; ++i) out.push_back(M{{"_id", i}, {"t", "n" + std::to_string(i)}});
  return out;
}

// A collection being loaded from the file holds up no write and no read of
// another collection (the writer lock is not held for the load), and the
// writes to it that come meanwhile, a save and an append to it while
// unloaded, wait for the load and are all there after it, and after a
// restart.
TEST(Store, WritesGoOnWhileACollectionLoadsAndThoseToItComeAfter) {
  TempDir dir;
  constexpr int kN = 3000;
  auto check = [&](Session& s, const char* when) {
    SCOPED_TRACE(when);
    auto all = FindAll(s, "a");
    ASSERT_EQ(all.size(), std::size_t(kN + 100));
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].GetInt("_id"), std::int64_t(i));
    EXPECT_EQ(all[0].GetString("t"), "saved");
    EXPECT_EQ(FindAll(s, "a", ById(kN + 99)).size(), 1u);  // by its "_id" too
    EXPECT_EQ(FindAll(s, "b").size(), 11u);
    EXPECT_EQ(FindAll(s, "c").size(), 5u);
  };
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "a", Numbered(0, kN)));
    ASSERT_FALSE(s->InsertMany("", "b", Numbered(0, 10)));
    auto db = DatabaseAt(dir.path());
    db->Unload({"a"});
    ASSERT_FALSE(db->Lookup("a")->loaded());
    LoadGate gate(db->Lookup("a")->table());
    auto reader = std::async(std::launch::async, [&] { return db->Read("a"); });
    gate.AwaitHeld();
    EXPECT_FALSE(DoneBeside(gate, [&] { return s->Clone()->Save("", "b", M{{"_id", 100}, {"t", "saved"}}); }));
    EXPECT_FALSE(DoneBeside(gate, [&] { return s->Clone()->InsertMany("", "c", Numbered(0, 5)); }));
    EXPECT_FALSE(DoneBeside(gate, [&] {
      auto n = s->Clone()->Count("", "b", M{});
      EXPECT_EQ(n.value, 11);
      return n.err;
    }));
    // Writes to the collection being loaded wait for it: an append (which
    // would go to the table of a collection unloaded) and a save.
    auto append = std::async(std::launch::async, [&] {
      std::vector<PreparedDoc> docs;
      for (const M& m : Numbered(kN, kN + 100)) docs.push_back(PrepareDoc(m, false).value);
      return db->Submit(false, [&](Batch& b) -> Error {
        CollPtr c;
        auto w = b.AppendTo("a", c);
        if (w.err) return w.err;
        return b.InsertAll("a", c, *w.value, docs.data(), docs.size());
      });
    });
    while (!db->WriterAwaitsLoad("a") &&
           append.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    auto save = std::async(std::launch::async, [&] {
      return s->Clone()->Save("", "a", M{{"_id", 0}, {"t", "saved"}});
    });
    gate.Open();
    EXPECT_FALSE(save.get());
    EXPECT_FALSE(append.get());
    auto read = reader.get();
    ASSERT_FALSE(read.err) << read.err.Text();
    ASSERT_TRUE(read.value);
    // The reader had the collection as it was when its load began, or with
    // the writes after it (when they came first).
    EXPECT_TRUE(read.value->count == kN || read.value->count == kN + 100) << read.value->count;
    EXPECT_EQ(gate.held(), 1);
    check(*s, "open");
  }
  check(*OpenAt(dir.path()), "after a restart");
}

// What a load has read so far is in the store's account while it goes on
// (a collection is charged only once read whole), and out of it once the
// load has ended.
TEST(Store, ALoadUnderWayIsInTheAccountUntilItEnds) {
  TempDir dir;
  constexpr int kN = 10000;  // three slices of rows
  auto s = OpenAt(dir.path());
  ASSERT_FALSE(s->InsertMany("", "a", Numbered(0, kN)));
  auto db = DatabaseAt(dir.path());
  db->Unload({"a"});
  ASSERT_FALSE(db->Lookup("a")->loaded());
  const std::int64_t before = Memory().readingBack;
  std::vector<std::int64_t> seen;
  SetSliceSeamForTests([&](const std::string&) { seen.push_back(Memory().readingBack - before); });
  auto read = db->Read("a");
  SetSliceSeamForTests({});
  ASSERT_FALSE(read.err) << read.err.Text();
  ASSERT_GE(seen.size(), 3u);
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << "slice " << i;
  EXPECT_GT(seen.front(), 0);
  EXPECT_EQ(Memory().readingBack, before);
  EXPECT_NE(MemoryAccount().find("; being read back "), std::string::npos);
}

// Collections read back count against the budget from before they are
// read: the cache makes room for them (the collections used least recently
// first), so that the documents kept loaded and those being read stay
// within it at every slice of the loads, two loads at once sharing the
// room, and nothing is refused.
TEST(Store, LoadsReadingBackStayWithinTheBudgetTheCacheGivingWayFirst) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;   // unloaded, then read back (at once)
    std::vector<std::string> kept;    // loaded, used in this order
    std::vector<std::string> unloadedAfter, loadedAfter;  // of `kept`
    double room;  // the budget's room beyond the cache, in collections
  };
  const std::vector<Case> cases = {
      {"one load", {"a"}, {"b", "c"}, {"b"}, {"c"}, 0.5},
      {"two loads at once", {"a", "b"}, {"c", "d"}, {"c", "d"}, {}, 0.4},
  };
  constexpr int kN = 10000;  // three slices of rows
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BudgetFor large(std::int64_t(1) << 40);
    TempDir dir;
    auto s = OpenAt(dir.path());
    std::vector<M> docs;
    for (int i = 0; i < kN; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(1000, 'x')}});
    for (const char* c : {"a", "b", "c", "d"}) ASSERT_FALSE(s->InsertMany("", c, docs));
    auto db = DatabaseAt(dir.path());
    ASSERT_EQ(db->Unload({"a", "b", "c", "d"}), 4u);
    for (const std::string& c : k.kept) ASSERT_EQ(FindAll(*s, c).size(), std::size_t(kN));
    // A collection's documents, as charged (its "_id" index stays charged
    // while it is unloaded).
    const std::int64_t before = Memory().resident;
    ASSERT_EQ(db->Unload({k.kept.back()}), 1u);
    const std::int64_t one = before - Memory().resident;
    ASSERT_GT(one, std::int64_t(kN) * 1000);
    ASSERT_EQ(FindAll(*s, k.kept.back()).size(), std::size_t(kN));
    BudgetFor budget(Memory().resident + std::int64_t(k.room * double(one)));

    // With two loads, the second begins once the first has read a slice,
    // and the first goes on once the second has: both read at once.
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> sliced;
    std::int64_t worst = 0;
    const std::int64_t budgetBytes = Memory().budget;
    auto await = [&](std::unique_lock<std::mutex>& lk, const std::string& t) {
      if (!cv.wait_for(lk, std::chrono::seconds(60), [&] { return sliced.count(t) > 0; }))
        ADD_FAILURE() << "the other load never read a slice";
    };
    const std::string first = db->Lookup(k.reads.front())->table();
    const std::string second = db->Lookup(k.reads.back())->table();
    const bool two = k.reads.size() == 2;
    SetLoadSeamForTests([&](const std::string& t) {
      std::unique_lock lk(mu);
      if (two && t == second) await(lk, first);
    });
    SetSliceSeamForTests([&](const std::string& t) {
      std::unique_lock lk(mu);
      const MemoryFigures f = Memory();
      worst = std::max(worst, f.resident + f.readingBack - budgetBytes);
      const bool firstSlice = sliced.insert(t).second;
      cv.notify_all();
      if (two && firstSlice && t == first) await(lk, second);
    });
    std::vector<std::future<Outcome<StatePtr>>> loads;
    for (const std::string& c : k.reads)
      loads.push_back(std::async(std::launch::async, [&db, c] { return db->Read(c); }));
    for (auto& l : loads) {
      auto read = l.get();
      ASSERT_FALSE(read.err) << read.err.Text();
      ASSERT_TRUE(read.value);
      EXPECT_EQ(read.value->count, std::size_t(kN));
    }
    SetLoadSeamForTests({});
    SetSliceSeamForTests({});
    // What a load reads is booked at what the collection was charged when
    // unloaded, and the estimate read back can run a little past that
    // booking (a third of a megabyte here, in about one run in a hundred of
    // the two loads). Without the booking the loads went 6 and 17 MB past
    // the budget.
    EXPECT_LE(worst, one / 16) << "bytes past the budget while reading";
    EXPECT_EQ(sliced.size(), k.reads.size());
    for (const std::string& c : k.unloadedAfter) EXPECT_FALSE(db->Lookup(c)->loaded()) << c;
    for (const std::string& c : k.loadedAfter) EXPECT_TRUE(db->Lookup(c)->loaded()) << c;
    for (const std::string& c : k.reads) EXPECT_TRUE(db->Lookup(c)->loaded()) << c;
    EXPECT_EQ(Memory().readingBack, 0);
    EXPECT_EQ(Memory().readingAhead, 0);
  }
}

// Readers that ask for a collection while it loads wait for that load (one
// load, one state); a collection dropped while it loads stays dropped, its
// reader given the documents as they were, and counts for nothing in the
// store's memory afterwards.
TEST(Store, ReadersShareALoadAndADropDuringItWins) {
  TempDir dir;
  constexpr int kN = 2000;
  auto s = OpenAt(dir.path());
  ASSERT_FALSE(s->InsertMany("", "a", Numbered(0, kN)));
  auto db = DatabaseAt(dir.path());
  db->Unload({"a"});
  {
    LoadGate gate(db->Lookup("a")->table());
    std::vector<std::future<Outcome<StatePtr>>> readers;
    readers.push_back(std::async(std::launch::async, [&] { return db->Read("a"); }));
    gate.AwaitHeld();
    for (int i = 0; i < 3; ++i)
      readers.push_back(std::async(std::launch::async, [&] { return db->Read("a"); }));
    gate.Open();
    std::set<const CollState*> states;
    for (auto& r : readers) {
      auto got = r.get();
      ASSERT_FALSE(got.err) << got.err.Text();
      ASSERT_TRUE(got.value);
      EXPECT_EQ(got.value->count, std::size_t(kN));
      states.insert(got.value.get());
    }
    EXPECT_EQ(gate.held(), 1);
    EXPECT_EQ(states.size(), 1u);
  }
  db->Unload({"a"});
  LoadGate gate(db->Lookup("a")->table());
  auto reader = std::async(std::launch::async, [&] { return db->Read("a"); });
  gate.AwaitHeld();
  EXPECT_FALSE(DoneBeside(gate, [&] { return s->Clone()->DropCollection("", "a"); }));
  EXPECT_FALSE(DoneBeside(gate, [&] { return s->Clone()->Save("", "a", M{{"_id", "new"}}); }));
  const std::int64_t charged = Memory().resident;
  gate.Open();
  auto read = reader.get();
  ASSERT_FALSE(read.err) << read.err.Text();
  ASSERT_TRUE(read.value);
  EXPECT_EQ(read.value->count, std::size_t(kN));
  EXPECT_LE(Memory().resident, charged);
  auto all = FindAll(*s, "a");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].GetString("_id"), "new");
}

TEST(Store, UnloadedCollectionsServeConcurrentReadersAndWriters) {
  BudgetFor budget(0);
  TempDir dir;
  auto s = OpenAt(dir.path());
  constexpr int kWriters = 3, kSlices = 40, kSlice = 100;
  std::atomic<int> writing{kWriters}, bad{0}, reads{0};
  std::atomic<bool> stop{false};
  std::vector<std::jthread> threads;
  // Each writer appends slices of kSlice documents to its own collection,
  // saves over its first document, and copies its collection by $out or
  // renames the copy; each slice is one transaction.
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      auto ws = s->Clone();
      const std::string coll = "w" + std::to_string(w), copy = coll + "copy";
      for (int i = 0; i < kSlices; ++i) {
        std::vector<M> docs;
        for (int k = 0; k < kSlice; ++k) {
          const int id = i * kSlice + k;
          docs.push_back(M{{"_id", id}, {"sq", id * id}});
        }
        if (Error e = ws->InsertMany("", coll, docs)) {
          ADD_FAILURE() << e.Text();
          break;
        }
        if (Error e = ws->Save("", coll, M{{"_id", 0}, {"sq", 0}, {"saves", i}})) ADD_FAILURE() << e.Text();
        Error e = i % 3 == 2 ? ws->RenameCollection("", copy, copy + "2", true)
                             : ws->Aggregate("", coll, Stages({M{{"$out", copy}}}), true).err;
        if (e) ADD_FAILURE() << e.Text();
      }
      --writing;
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&, r] {
      auto rs = s->Clone();
      std::vector<std::int64_t> last(kWriters, 0);
      while (!stop.load()) {
        for (int w = 0; w < kWriters; ++w) {
          const std::string coll = "w" + std::to_string(w);
          auto n = rs->Count("", coll, M{});
          if (n.err || n.value % kSlice != 0 || n.value < last[std::size_t(w)]) ++bad;
          last[std::size_t(w)] = n.value;
          if (n.value == 0) continue;
          // A document of the last whole slice seen, by "_id" and by scan.
          const int id = int(n.value) - 1 - r;
          auto one = FindAll(*rs, coll, ById(id));
          if (one.size() != 1 || one[0].GetInt("sq") != std::int64_t(id) * id) ++bad;
          auto sum = All(rs->Aggregate(
              "", coll + "copy",
              Stages({M{{"$group", M{{"_id", Value()}, {"n", M{{"$sum", 1}}}}}}}), true));
          if (!sum.empty() && sum[0].GetInt("n") % kSlice != 0) ++bad;
        }
        ++reads;
      }
      (void)r;
    });
  }
  while (writing.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  while (reads.load() < 30) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  threads.clear();
  EXPECT_EQ(bad.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    const std::string coll = "w" + std::to_string(w);
    auto all = FindAll(*s, coll);
    ASSERT_EQ(all.size(), std::size_t(kSlices * kSlice));
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i].GetInt("_id"), std::int64_t(i));
    EXPECT_EQ(all[0].GetInt("saves"), kSlices - 1);
  }
}

// The figures of collections not loaded since the file was opened are read
// from their tables once, and stay true as the collections are then written,
// dropped or read.
TEST(Store, FiguresOfCollectionsNotLoadedFollowLaterWrites) {
  TempDir dir;
  std::vector<M> docs;
  for (int i = 0; i < 300; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(std::size_t(10 + i % 7), 'x')}});
  std::int64_t objects = 0, bytes = 0;
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "a", docs));
    ASSERT_FALSE(s->InsertMany("", "b", {docs.begin(), docs.begin() + 100}));
    auto st = s->DbStats("");
    ASSERT_FALSE(st.err);
    objects = st.value.GetInt("objects");
    bytes = st.value.GetInt("dataSize");
    ASSERT_EQ(objects, 400);
  }
  auto s = OpenAt(dir.path());
  for (int round = 0; round < 2; ++round) {  // read from the tables, then as kept
    auto st = s->DbStats("");
    ASSERT_FALSE(st.err);
    EXPECT_EQ(st.value.GetInt("objects"), objects) << round;
    EXPECT_EQ(st.value.GetInt("dataSize"), bytes) << round;
  }
  ASSERT_FALSE(s->InsertMany("", "a", {M{{"_id", 1000}, {"t", "y"}}}));
  auto st = s->DbStats("");
  ASSERT_FALSE(st.err);
  EXPECT_EQ(st.value.GetInt("objects"), objects + 1);
  EXPECT_GT(st.value.GetInt("dataSize"), bytes);
  ASSERT_FALSE(s->DropCollection("", "b"));
  st = s->DbStats("");
  ASSERT_FALSE(st.err);
  EXPECT_EQ(st.value.GetInt("objects"), 301);
}

// The documents and their bytes in every collection of the database, read
// whole (so counted from the documents themselves).
std::pair<std::int64_t, std::int64_t> CountedFigures(Session& s) {
  std::int64_t n = 0, bytes = 0;
  auto names = s.CollectionNames("");
  EXPECT_FALSE(names.err);
  for (const std::string& name : names.value) {
    for (const M& d : FindAll(s, name)) {
      std::vector<std::uint8_t> b;
      EXPECT_FALSE(toolkit::ToBson(d, b));
      bytes += std::int64_t(b.size());
      ++n;
    }
  }
  return {n, bytes};
}

// Of a closed database: the collections, and those whose figures the file
// keeps.
std::pair<std::int64_t, std::int64_t> CollectionsAndKeptFigures(const std::string& folder) {
  SqlDb db;
  if (db.Open(folder + "/app.db")) return {-1, -1};
  SqlStmt colls(db, "SELECT count(*) FROM catalog");
  SqlStmt kept(db, "SELECT count(*) FROM figures WHERE tbl IN (SELECT tbl FROM catalog)");
  Error err;
  if (!colls.Step(err) || !kept.Step(err)) return {-1, -1};
  return {colls.Int(0), kept.Int(0)};
}

// The figures of collections not loaded since the file was opened are those
// the writes left in the file, whatever the writes were: each step below is
// followed by a restart, after which the figures are read before any
// collection is, and agree with the documents counted one by one.
TEST(Store, FiguresKeptInTheFileFollowEveryKindOfWrite) {
  TempDir dir;
  std::vector<M> docs;
  for (int i = 0; i < 300; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(std::size_t(5 + i % 11), 'x')}});
  struct Step {
    const char* what;
    std::function<Error(Session&)> write;
  };
  const std::vector<Step> steps = {
      {"insert", [&](Session& s) { return s.InsertMany("", "a", docs); }},
      {"second collection", [&](Session& s) { return s.InsertMany("", "b", {docs.begin(), docs.begin() + 120}); }},
      {"save over", [](Session& s) { return s.Save("", "a", M{{"_id", 3}, {"t", std::string(400, 'y')}}); }},
      {"save new", [](Session& s) { return s.Save("", "a", M{{"_id", "new"}, {"u", 1.5}}); }},
      {"update", [](Session& s) {
         return s.UpdateAll("", "b", M{{"_id", M{{"$lt", 50}}}}, M{{"$set", M{{"w", "longer text"}}}}).err;
       }},
      {"remove one", [](Session& s) { return s.RemoveOne("", "a", M{{"_id", 7}}); }},
      {"remove some", [](Session& s) { return s.RemoveAll("", "b", M{{"_id", M{{"$gte", 100}}}}).err; }},
      {"$out", [](Session& s) {
         return s.Aggregate("", "a", Stages({M{{"$match", M{{"_id", M{{"$lt", 40}}}}}}, M{{"$out", "c"}}}), false)
             .err;
       }},
      {"$out over", [](Session& s) {
         return s.Aggregate("", "b", Stages({M{{"$match", M{{"_id", M{{"$lt", 9}}}}}}, M{{"$out", "c"}}}), false)
             .err;
       }},
      {"rename", [](Session& s) { return s.RenameCollection("", "c", "d", false); }},
      {"rename over", [](Session& s) { return s.RenameCollection("", "d", "b", true); }},
      {"remove all", [](Session& s) { return s.RemoveAll("", "b", M{}).err; }},
      {"insert again", [&](Session& s) { return s.InsertMany("", "b", {docs.begin() + 200, docs.begin() + 230}); }},
      {"empty", [](Session& s) { return s.CreateCollection("", "e"); }},
      {"drop", [](Session& s) { return s.DropCollection("", "a"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    {
      auto s = OpenAt(dir.path());
      ASSERT_FALSE(step.write(*s));
    }
    const auto [colls, kept] = CollectionsAndKeptFigures(dir.path());
    EXPECT_GT(colls, 0);
    EXPECT_EQ(kept, colls);
    auto s = OpenAt(dir.path());
    auto st = s->DbStats("");  // before any collection is read
    ASSERT_FALSE(st.err) << st.err.Text();
    const auto [n, bytes] = CountedFigures(*s);
    EXPECT_EQ(st.value.GetInt("objects"), n);
    EXPECT_EQ(st.value.GetInt("dataSize"), bytes);
  }
  // The figures come from the file, not from reading the tables: made
  // larger there by hand, they are what a restarted store answers (for the
  // database and for a count of all of a collection).
  std::int64_t objects = 0, bytes = 0;
  {
    auto s = OpenAt(dir.path());
    auto st = s->DbStats("");
    ASSERT_FALSE(st.err);
    objects = st.value.GetInt("objects");
    bytes = st.value.GetInt("dataSize");
    ASSERT_EQ(objects, 30);
  }
  auto sql = [&](const std::string& text) {
    SqlDb db;
    ASSERT_FALSE(db.Open(dir.path() + "/app.db"));
    ASSERT_FALSE(db.Exec(text));
  };
  sql("UPDATE figures SET docs = docs + 1000, bytes = bytes + 5 WHERE tbl IN"
      " (SELECT tbl FROM catalog WHERE name = 'b')");
  {
    auto s = OpenAt(dir.path());
    EXPECT_EQ(s->Count("", "b", M{}).value, 1030);
    auto st = s->DbStats("");
    EXPECT_EQ(st.value.GetInt("objects"), objects + 1000);
    EXPECT_EQ(st.value.GetInt("dataSize"), bytes + 5);
  }
  // A file without them (made before they were kept) is counted from its
  // tables once, and keeps what was counted.
  sql("DELETE FROM figures");
  for (int round = 0; round < 2; ++round) {
    auto s = OpenAt(dir.path());
    auto st = s->DbStats("");
    EXPECT_EQ(st.value.GetInt("objects"), objects) << round;
    EXPECT_EQ(st.value.GetInt("dataSize"), bytes) << round;
  }
  const auto [colls, kept] = CollectionsAndKeptFigures(dir.path());
  EXPECT_EQ(colls, 2);
  EXPECT_EQ(kept, colls);
}

TEST(Store, ResidentTotalFollowsLoadsUnloadsAndDrops) {
  BudgetFor large(std::int64_t(1) << 40);
  TempDir dir;
  const std::int64_t base = Memory().resident;
  const std::string path = std::filesystem::canonical(dir.path()).string() + "/app.db";
  std::vector<M> docs;
  for (int i = 0; i < 2000; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(40, char('a' + i % 26))}});
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "a", docs));
    const std::int64_t withA = Memory().resident - base;
    // At least the documents' slots; at most a few times their BSON.
    EXPECT_GE(withA, 2000 * 64);
    auto st = s->DbStats("");
    EXPECT_LE(withA, 4 * st.value.GetInt("dataSize"));
    ASSERT_FALSE(s->InsertMany("", "b", docs));
    const std::int64_t withB = Memory().resident - base - withA;
    EXPECT_GE(withB, 2000 * 64);
    // The same documents as a's.
    ASSERT_FALSE(s->Aggregate("", "a", Stages({M{{"$out", "c"}}}), true).err);
    EXPECT_EQ(Memory().resident - base, withA + withB) << "a $out's collection is not loaded";
    // Loaded from its table when read, it joins.
    EXPECT_EQ(FindAll(*s, "c").size(), docs.size());
    const std::int64_t withC = Memory().resident - base - withA - withB;
    EXPECT_GE(withC, 2000 * 64);
    EXPECT_LE(withC, withA);
    ASSERT_FALSE(s->RenameCollection("", "c", "b", true));
    EXPECT_EQ(Memory().resident - base, withA + withC) << "the renamed-over one leaves";
    // Created, written and dropped in one transaction.
    auto db = DatabaseAt(dir.path());
    ASSERT_FALSE(db->Submit(false, [&](Batch& b) -> Error {
      CollPtr c;
      auto w = b.WriteTo("x", c);
      if (w.err) return w.err;
      auto p = PrepareDoc(M{{"_id", 1}, {"t", "x"}}, false);
      if (Error e = b.Insert("x", c, *w.value, p.value)) return e;
      return b.Drop("x");
    }));
    EXPECT_EQ(Memory().resident - base, withA + withC);
    {
      // Unloaded down to the budget, least recently used first (b keeps
      // its "_id" index: 4096 slots of 16 bytes).
      constexpr std::int64_t kKeptIds = 4096 * 16;
      BudgetFor budget(base + withA + 4096 + kKeptIds);
      ASSERT_EQ(s->Count("", "a", M{}).value, 2000);  // a used after b
      ASSERT_FALSE(s->Insert("", "y", M{{"_id", 1}}));
      EXPECT_FALSE(db->Lookup("b")->loaded());
      EXPECT_TRUE(db->Lookup("a")->loaded());
      EXPECT_LE(Memory().resident - base, withA + 4096 + kKeptIds);
      EXPECT_GT(Memory().resident - base, withA + kKeptIds) << "y stays";
    }
    ASSERT_FALSE(s->DropCollection("", "y"));
    ASSERT_FALSE(s->DropCollection("", "b"));
    EXPECT_EQ(Memory().resident - base, withA);
  }
  EXPECT_EQ(Memory().resident, base) << "closed";
  {
    auto s = OpenAt(dir.path());
    EXPECT_EQ(Memory().resident, base) << "opened: nothing loaded yet";
    EXPECT_EQ(s->Count("", "a", M{}).value, 2000);
    EXPECT_EQ(Memory().resident, base) << "counted from its table";
    EXPECT_EQ(FindAll(*s, "a").size(), 2000u);
    EXPECT_GT(Memory().resident, base);
  }
  EXPECT_EQ(Memory().resident, base);
}

TEST(Store, TheDialSetsTheMemoryBudget) {
  BudgetFor keep(Memory().budget);
  TempDir dir;
  DialInfo info;
  info.host = "embedded";
  info.database = "app";
  info.memoryBudgetMiB = 7;
  ASSERT_FALSE(OpenEmbedded(info, dir.path()).err);
  EXPECT_EQ(Memory().budget, std::int64_t(7) << 20);
  info.memoryBudgetMiB = -1;  // left as it is
  ASSERT_FALSE(OpenEmbedded(info, dir.path()).err);
  EXPECT_EQ(Memory().budget, std::int64_t(7) << 20);
  info.memoryBudgetMiB = 0;
  ASSERT_FALSE(OpenEmbedded(info, dir.path()).err);
  EXPECT_EQ(Memory().budget, 0);
}

// Appends to collections with and without unloading them in between: the
// answers of one script (refusals included), one text per step, and the
// reloads the steps that only append made.
struct AppendRun {
  std::vector<std::string> answers;
  std::int64_t appendReloads = 0;
  int tails = 0;  // append-only copies the one-transaction step got
};

AppendRun RunAppends(const std::string& folder) {
  AppendRun run;
  auto s = OpenAt(folder);
  auto docs = [](std::initializer_list<int> ids, const char* tag) {
    std::vector<M> out;
    for (int i : ids) out.push_back(M{{"_id", i}, {"k", i % 3}, {"t", std::string(tag) + std::to_string(i)}});
    return out;
  };
  auto range = [](int from, int to, const char* tag) {
    std::vector<M> out;
    for (int i = from; i < to; ++i) out.push_back(M{{"_id", i}, {"k", i % 3}, {"t", std::string(tag) + std::to_string(i)}});
    return out;
  };
  // An append and a save of a document it appended in one transaction.
  auto appendThenSave = [&]() -> Error {
    auto db = DatabaseAt(folder);
    auto one = PrepareDoc(M{{"_id", 9000}, {"t", "appended"}}, false);
    auto two = PrepareDoc(M{{"_id", 9001}, {"t", "appended"}}, false);
    auto saved = PrepareDoc(M{{"_id", 9000}, {"t", "saved"}}, false);
    return db->Submit(false, [&](Batch& b) -> Error {
      CollPtr c;
      auto w = b.AppendTo("a", c);
      if (w.err) return w.err;
      run.tails += w.value->tail;
      const PreparedDoc both[] = {one.value, two.value};
      if (Error e = b.InsertAll("a", c, *w.value, both, 2)) return e;
      return b.Save("a", saved.value);
    });
  };
  // The same with documents prepared in their stored form only (read back
  // from the table when the save needs the collection whole).
  auto appendStoredThenSave = [&]() -> Error {
    auto db = DatabaseAt(folder);
    auto one = PrepareDoc(M{{"_id", 9002}, {"t", "stored"}}, false);
    auto two = PrepareDoc(M{{"_id", 9003}, {"t", "stored"}}, false);
    auto saved = PrepareDoc(M{{"_id", 9002}, {"t", "saved"}}, false);
    one.value.doc.reset();
    two.value.doc.reset();
    // Under no budget the collection is met unloaded (an append-only copy),
    // else loaded (the writer decodes the documents).
    if (Memory().budget == 0) db->Unload({"a"});
    return db->Submit(false, [&](Batch& b) -> Error {
      CollPtr c;
      auto w = b.AppendTo("a", c, true);
      if (w.err) return w.err;
      const PreparedDoc both[] = {one.value, two.value, one.value};
      if (Error e = b.InsertAll("a", c, *w.value, both, 2)) return e;
      if (Error e = b.Save("a", saved.value)) return e;
      // The save made the working copy whole: asked for again.
      auto whole = b.AppendTo("a", c, true);
      if (whole.err) return whole.err;
      return b.InsertAll("a", c, *whole.value, both + 2, 1);  // a duplicate now
    });
  };
  // Steps that only append (the collection may stay unloaded) come first
  // in their group; then the reads, which load.
  using Step = std::tuple<const char*, bool, std::function<Error()>>;
  const std::vector<Step> steps = {
      {"insert a", true, [&] { return s->InsertMany("", "a", range(0, 3000, "a")); }},
      {"insert b", true, [&] { return s->InsertMany("", "b", range(0, 10, "b")); }},
      {"append", true, [&] { return s->InsertMany("", "a", range(3000, 3100, "x")); }},
      {"committed duplicate", true, [&] { return s->InsertMany("", "a", docs({3100, 3101, 5, 3102}, "y")); }},
      {"duplicate in the call", true, [&] { return s->InsertMany("", "a", docs({3200, 3200}, "z")); }},
      {"duplicate of an append", true, [&] { return s->InsertMany("", "a", docs({3300, 3101}, "w")); }},
      {"insert one", true, [&] { return s->Insert("", "a", M{{"_id", 3400}, {"t", "one"}}); }},
      {"insert one again", true, [&] { return s->Insert("", "a", M{{"_id", 3400}, {"t", "again"}}); }},
      {"insert b more", true, [&] { return s->InsertMany("", "b", range(10, 20, "b")); }},
      {"append then save", false, appendThenSave},
      {"save", false, [&] { return s->Save("", "a", M{{"_id", 3000}, {"t", "saved"}}); }},
      {"remove", false, [&] { return s->RemoveAll("", "a", M{{"k", 1}}).err; }},
      {"insert b again", true, [&] { return s->InsertMany("", "b", range(20, 30, "b")); }},
      {"reinsert removed", true, [&] { return s->InsertMany("", "a", docs({1, 4, 7, 3000}, "r")); }},
      {"reinsert removed twice", true, [&] { return s->InsertMany("", "a", docs({10, 4}, "r")); }},
      {"restart",
       false,
       [&] {
         s.reset();
         s = OpenAt(folder);
         return Error();
       }},
      {"append after restart", false, [&] { return s->InsertMany("", "a", docs({5000, 5001, 3300}, "q")); }},
      {"append stored then save", false, appendStoredThenSave},
  };
  std::set<std::string> readAfter = {"insert one again", "append then save", "save", "reinsert removed twice", "append after restart",
                                     "append stored then save"};
  for (const auto& [name, appendOnly, fn] : steps) {
    const std::int64_t reloads = Memory().reloads;
    Error e = fn();
    if (appendOnly) run.appendReloads += Memory().reloads - reloads;
    std::string a = std::string(name) + ": " + (e ? e.Text() : "ok");
    // Counted without loading.
    for (const char* c : {"a", "b"}) a += std::string(" ") + c + "=" + std::to_string(s->Count("", c, M{}).value);
    if (readAfter.count(name)) {
      for (const char* c : {"a", "b"}) a += std::string(" ") + Dump(*s, c);
      for (int id : {5, 3101, 3200, 3400, 9000, 4, 9002, 9003}) {
        auto one = FindAll(*s, "a", ById(id));
        a += " id" + std::to_string(id) + "=" + (one.empty() ? "-" : one[0].GetString("t"));
      }
      auto st = s->DbStats("");
      a += " objects=" + std::to_string(st.value.GetInt("objects")) + " data=" + std::to_string(st.value.GetInt("dataSize"));
    }
    run.answers.push_back(a);
  }
  return run;
}

TEST(Store, AppendsToAnUnloadedCollectionAnswerAsToALoadedOne) {
  AppendRun loaded, unloaded;
  std::int64_t unloads;
  {
    BudgetFor budget(std::int64_t(1) << 40);
    TempDir dir;
    loaded = RunAppends(dir.path());
  }
  {
    BudgetFor budget(0);
    TempDir dir;
    const std::int64_t before = Memory().unloads;
    unloaded = RunAppends(dir.path());
    unloads = Memory().unloads - before;
  }
  ASSERT_EQ(loaded.answers.size(), unloaded.answers.size());
  for (std::size_t i = 0; i < loaded.answers.size(); ++i) EXPECT_EQ(unloaded.answers[i], loaded.answers[i]);
  EXPECT_EQ(loaded.appendReloads, 0);
  EXPECT_GT(unloads, 10);
  EXPECT_EQ(unloaded.appendReloads, 0) << "an append loads no unloaded collection";
  EXPECT_EQ(loaded.tails, 0);
  EXPECT_EQ(unloaded.tails, 1) << "the append and save of one transaction met the collection unloaded";
  // The refusals are the server's, naming the first duplicate.
  const std::vector<std::pair<std::size_t, std::string>> refused = {
      {3, "E11000 duplicate key error collection: app.a index: _id_ dup key: { : 5 }"},
      {4, "dup key: { : 3200 }"},
      {5, "dup key: { : 3101 }"},
      {7, "dup key: { : 3400 }"},
      {13, "dup key: { : 3000 }"},
      {14, "dup key: { : 4 }"},
      {16, "dup key: { : 3300 }"},
  };
  for (const auto& [step, text] : refused)
    EXPECT_NE(unloaded.answers[step].find(text), std::string::npos) << unloaded.answers[step];
  EXPECT_NE(unloaded.answers[9].find("append then save: ok"), std::string::npos) << unloaded.answers[9];
  EXPECT_NE(unloaded.answers[9].find("id9000=saved"), std::string::npos) << unloaded.answers[9];
  EXPECT_NE(unloaded.answers[17].find("dup key: { : 9002 }"), std::string::npos) << unloaded.answers[17];
  EXPECT_NE(unloaded.answers[17].find("id9002=saved id9003=stored"), std::string::npos) << unloaded.answers[17];
}


TEST(Store, AJsonLoadIntoANewCollectionLeavesItUnloadedAndItReadsBackAsTheMapsInsert) {
  BudgetFor budget(std::int64_t(1) << 40);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i)
    texts.push_back((i % 2 ? "{\"_id\":" + std::to_string(i) + "," : std::string("{")) + "\"t\":\"r" +
                    std::to_string(i % 7) + "\",\"n\":" + std::to_string(i) + ".5,\"x\":{\"a\":[1,\"b\"]}}");
  ASSERT_FALSE(s->InsertManyJson("", "j", texts));
  ASSERT_FALSE(s->docstore::Session::InsertManyJson("", "m", texts));
  auto db = DatabaseAt(dir.path());
  ASSERT_TRUE(db->Lookup("j"));
  EXPECT_FALSE(db->Lookup("j")->loaded()) << "nothing decoded for the load";
  EXPECT_TRUE(db->Lookup("m")->loaded());
  // Counted and described without loading it.
  EXPECT_EQ(s->Count("", "j", M{}).value, 5000);
  auto stats = s->DbStats("");
  ASSERT_FALSE(stats.err);
  EXPECT_EQ(stats.value.GetInt("objects"), 10000);
  EXPECT_FALSE(db->Lookup("j")->loaded());
  // A second call appends to it as it is; every "_id" given is refused again.
  EXPECT_NE(s->InsertManyJson("", "j", {"{\"t\":\"more\"}", "{\"_id\":1}"}).Text().find("dup key: { : 1.0 }"),
            std::string::npos);
  EXPECT_FALSE(db->Lookup("j")->loaded());
  ASSERT_FALSE(s->docstore::Session::InsertManyJson("", "m", {"{\"t\":\"more\"}"}));
  // Read back (loaded now) as the maps' insert stored them, new ids aside.
  auto withoutNewIds = [&](const std::string& coll) {
    std::string out;
    std::vector<std::uint8_t> b;
    for (M m : FindAll(*s, coll)) {
      if (m.Get("_id").AsObjectId()) m.Set("_id", "new");
      EXPECT_FALSE(toolkit::ToBson(m, b));
      out.append(b.begin(), b.end());
      out += '|';
    }
    return out;
  };
  EXPECT_EQ(withoutNewIds("j"), withoutNewIds("m"));
  EXPECT_TRUE(db->Lookup("j")->loaded());
}

TEST(Store, UnloadLetsNamedCollectionsGoAndTheyReadBackAsTheyWere) {
  BudgetFor budget(std::int64_t(1) << 40);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 2500; ++i) docs.push_back(M{{"_id", i}, {"t", "w" + std::to_string(i % 9)}, {"n", i * 0.5}});
  ASSERT_FALSE(s->InsertMany("", "w", docs));
  ASSERT_FALSE(s->InsertMany("", "r", docs));
  auto db = DatabaseAt(dir.path());
  ASSERT_TRUE(db->Lookup("w")->loaded());
  const std::string before = Dump(*s, "w");
  const MemoryFigures m0 = Memory();

  // Only the named collections of the named database; a missing one is no
  // failure.
  EXPECT_EQ(Unload("otherdb", {"w"}), 0u);
  EXPECT_TRUE(db->Lookup("w")->loaded());
  EXPECT_EQ(Unload("app", {"w", "missing"}), 1u);
  EXPECT_FALSE(db->Lookup("w")->loaded());
  EXPECT_TRUE(db->Lookup("r")->loaded()) << "not named";
  EXPECT_LT(Memory().resident, m0.resident);
  EXPECT_EQ(Memory().unloads, m0.unloads + 1);
  EXPECT_EQ(Unload("app", {"w"}), 0u) << "unloaded already";

  // Appends go to the file alone, a duplicate refused as when loaded.
  std::vector<M> more;
  for (int i = 2500; i < 2600; ++i) more.push_back(M{{"_id", i}, {"t", "late"}});
  ASSERT_FALSE(s->InsertMany("", "w", more));
  EXPECT_FALSE(db->Lookup("w")->loaded());
  Error dup = s->Insert("", "w", M{{"_id", 7}});
  EXPECT_NE(dup.Text().find("dup key: { : 7 }"), std::string::npos) << dup.Text();
  EXPECT_EQ(s->Count("", "w", M{}).value, 2600);

  // Read back whole, byte for byte, the appended documents after the others.
  std::string expected = before;
  std::vector<std::uint8_t> b;
  for (const M& m : more) {
    ASSERT_FALSE(toolkit::ToBson(m, b));
    expected.append(b.begin(), b.end());
    expected += '|';
  }
  EXPECT_EQ(Dump(*s, "w"), expected);
  EXPECT_TRUE(db->Lookup("w")->loaded()) << "loaded again by the read";

  // A collection whose state a reader holds stays.
  auto cur = s->Aggregate("", "w", Stages({M{{"$match", M{{"_id", M{{"$gte", 0}}}}}}}), true);
  ASSERT_FALSE(cur.err) << cur.err.Text();
  M first;
  ASSERT_TRUE(cur.value->Next(first));
  EXPECT_EQ(Unload("app", {"w", "r"}), 1u) << "r only";
  EXPECT_TRUE(db->Lookup("w")->loaded());
  int n = 1;
  for (M m; cur.value->Next(m);) ++n;
  EXPECT_EQ(n, 2600);
  cur.value->Close();
  EXPECT_EQ(Unload("app", {"w"}), 1u) << "let go once the cursor has";
  EXPECT_EQ(Dump(*s, "r"), before);
}


// After a piece of held work has published: every collection goes (loaded
// ones, and the "_id" indexes that unloaded ones keep for appends) but one a
// reader holds, and one used outside the work, which stays loaded; answers,
// counts and figures stay as they were, a duplicate "_id" is refused as
// before (the collection loaded for it), and nothing of what went stays
// charged once the last reader lets go.
TEST(Store, UnloadAllLetsWhatHeldWorkUsedGoKeepsWhatRequestsUseAndAnswersStay) {
  BudgetFor budget(std::int64_t(1) << 40);
  TempDir dir;
  auto s = OpenAt(dir.path());
  std::vector<M> docs;
  for (int i = 0; i < 3000; ++i) docs.push_back(M{{"_id", i}, {"t", "v" + std::to_string(i % 11)}, {"n", i * 0.25}});
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) texts.push_back("{\"_id\":" + std::to_string(i) + ",\"t\":\"j" + std::to_string(i % 5) + "\"}");
  // A request's collection, written outside any held work.
  ASSERT_FALSE(s->InsertMany("", "p", docs));
  auto db = DatabaseAt(dir.path());
  // Charged as loaded from the file, as it is loaded again below (a text met
  // for the first time as it was inserted is pooled when read back).
  ASSERT_EQ(Unload("app", {"p"}), 1u);
  (void)Dump(*s, "p");
  const std::int64_t resident0 = Memory().resident;
  std::map<std::string, std::string> before;
  const std::int64_t unloads0 = Memory().unloads;
  {
    auto held = HoldWhatIsUsed();
    ASSERT_FALSE(s->InsertMany("", "w", docs));
    ASSERT_FALSE(s->InsertMany("", "r", {docs.begin(), docs.begin() + 1500}));
    ASSERT_FALSE(s->InsertManyJson("", "j", texts));  // unloaded, its "_id" index kept
    ASSERT_FALSE(s->InsertMany("", "u", docs));
    ASSERT_EQ(Unload("app", {"u"}), 1u);  // unloaded, its "_id" index kept
    for (const char* n : {"w", "r", "j", "u", "p"}) before[n] = Dump(*s, n);
    ASSERT_EQ(Unload("app", {"j", "u"}), 2u) << "the dumps loaded them";
    EXPECT_TRUE(db->AppendsUnloaded("j"));

    auto cur = s->Aggregate("", "r", Stages({M{{"$match", M{{"_id", M{{"$gte", 0}}}}}}}), true);
    ASSERT_FALSE(cur.err) << cur.err.Text();
    M first;
    ASSERT_TRUE(cur.value->Next(first));
    UnloadAllAndHandBack("otherdb");
    EXPECT_TRUE(db->Lookup("w")->loaded()) << "another database's";
    const std::int64_t reloads0 = Memory().reloads;
    UnloadAllAndHandBack("app");
    EXPECT_EQ(Memory().unloads, unloads0 + 4) << "u, then j and u, by hand; then w: r is held, p stays";
    EXPECT_EQ(Memory().reloads, reloads0);
    EXPECT_FALSE(db->Lookup("w")->loaded());
    EXPECT_TRUE(db->Lookup("r")->loaded()) << "held by the cursor";
    EXPECT_TRUE(db->Lookup("p")->loaded()) << "used outside the held work: it stays";
    for (const char* n : {"j", "u", "w"}) EXPECT_FALSE(db->AppendsUnloaded(n)) << n << ": its next write loads it";
    int read = 1;
    for (M m; cur.value->Next(m);) ++read;
    EXPECT_EQ(read, 1500);
    cur.value->Close();
    UnloadAllAndHandBack("app");
    EXPECT_FALSE(db->Lookup("r")->loaded()) << "let go once the cursor has";
    EXPECT_EQ(Memory().resident, resident0) << "nothing decoded or kept but p is charged";
  }
  auto stats0 = s->DbStats("");
  ASSERT_FALSE(stats0.err);

  // Counted as before, without loading anything.
  struct Count {
    const char* coll;
    std::int64_t n;
  };
  for (const Count& c : {Count{"w", 3000}, Count{"r", 1500}, Count{"j", 3000}, Count{"u", 3000}}) {
    EXPECT_EQ(s->Count("", c.coll, M{}).value, c.n) << c.coll;
    EXPECT_FALSE(db->Lookup(c.coll)->loaded()) << c.coll;
  }
  std::int64_t objects = 0;
  for (const auto& [n, dump] : before) objects += n == "r" ? 1500 : 3000;
  EXPECT_EQ(stats0.value.GetInt("objects"), objects);

  // Writes: a duplicate "_id" refused as before, an append read back after
  // the documents that were there.
  struct Write {
    const char* coll;
    bool json;
  };
  for (const Write& w : {Write{"j", true}, Write{"u", false}, Write{"w", false}}) {
    Error dup = w.json ? s->InsertManyJson("", w.coll, {"{\"_id\":7}"}) : s->InsertMany("", w.coll, {M{{"_id", 7}}});
    EXPECT_NE(dup.Text().find("dup key: { : 7"), std::string::npos) << w.coll << ": " << dup.Text();
    EXPECT_TRUE(db->Lookup(w.coll)->loaded()) << w.coll;
    const M late{{"_id", 5000}, {"t", "late"}};
    ASSERT_FALSE(s->InsertMany("", w.coll, {late})) << w.coll;
    std::vector<std::uint8_t> b;
    ASSERT_FALSE(toolkit::ToBson(late, b));
    EXPECT_EQ(Dump(*s, w.coll), before[w.coll] + std::string(b.begin(), b.end()) + "|") << w.coll;
  }
  for (const char* n : {"r", "p"}) EXPECT_EQ(Dump(*s, n), before[n]) << n;
}

// ---- $out written as the pipeline makes its documents ----

// Raw records for the $out tests: n of them, each with its "_id" and the
// "k" that the pipelines below make the output's "_id" of.
std::vector<M> OutSource(int n) {
  std::vector<M> src;
  for (int i = 0; i < n; ++i) {
    src.push_back(M{{"_id", i}, {"k", i}, {"t", "row " + std::to_string(i)}, {"n", i * 7}});
  }
  return src;
}

// A document's BSON without its "_id".
std::vector<std::uint8_t> WithoutId(const std::vector<std::uint8_t>& bson) {
  auto d = engine::DocFromBson(bson.data(), bson.size());
  EXPECT_FALSE(d.err) << d.err.Text();
  engine::DocBuilder b;
  for (std::size_t i = 0; i < d.value->size(); ++i)
    if (d.value->key(i) != "_id") b.Append(d.value->key(i), d.value->at(i));
  return b.Finish()->ToBson();
}

// A $out writes, row for row, the BSON of the documents the same pipeline
// answers without it, over several slices (and the threads' runs): with the
// ids the documents bring, and with new ObjectIds first where they bring
// none. The table's dictionary is made as a replacement's is.
TEST(Store, StreamedOutStoresEachDocumentThePipelineMakesAsItsRow) {
  constexpr int kN = 4096 * 3 + 17;
  struct Case {
    const char* name;
    M stage;
    bool newIds;
  };
  const std::vector<Case> cases = {
      {"given ids",
       M{{"$project", M{{"_id", "$k"}, {"t", M{{"$concat", List{"$t", "!"}}}}, {"n", 1}}}}, false},
      {"new ids", M{{"$project", M{{"_id", 0}, {"t", 1}, {"n", 1}}}}, true},
      {"grouped", M{{"$group", M{{"_id", "$k"}, {"n", M{{"$sum", "$n"}}}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::vector<std::uint8_t>> expected;
    {
      auto s = OpenAt(dir.path());
      ASSERT_FALSE(s->InsertMany("", "src", OutSource(kN)));
      ASSERT_FALSE(s->InsertMany("", "target", {M{{"_id", "old"}}}));
      List stages = Stages({M{{"$match", M{{"n", M{{"$gte", 0}}}}}}, c.stage});
      for (const M& m : All(s->Aggregate("", "src", stages, true))) {
        std::vector<std::uint8_t> b;
        ASSERT_FALSE(toolkit::ToBson(m, b));
        expected.push_back(b);
      }
      stages.push_back(Value(M{{"$out", "target"}}));
      EXPECT_TRUE(All(s->Aggregate("", "src", stages, true)).empty());
      EXPECT_EQ(s->Count("", "target", M()).value, std::int64_t(expected.size()));
    }
    EXPECT_TRUE(KindsOf(dir.path(), "target").dict);
    const std::vector<FileRow> rows = FileRows(dir.path(), "target");
    ASSERT_EQ(rows.size(), expected.size());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(rows[i].seq, std::int64_t(i + 1));
      if (!c.newIds) {
        ASSERT_EQ(rows[i].doc, expected[i]) << i;
        continue;
      }
      auto d = engine::DocFromBson(rows[i].doc.data(), rows[i].doc.size());
      ASSERT_FALSE(d.err);
      ASSERT_EQ(d.value->key(0), "_id") << i;
      ASSERT_EQ(d.value->at(0).type, engine::BType::ObjectId) << i;
      ids.insert(toolkit::JsonString(d.value->at(0).ToValue()));
      ASSERT_EQ(WithoutId(rows[i].doc), expected[i]) << i;
    }
    if (c.newIds) {
      EXPECT_EQ(ids.size(), rows.size());
    }
    // Read back as written, after a restart too.
    auto s = OpenAt(dir.path());
    std::vector<M> got = FindAll(*s, "target");
    ASSERT_EQ(got.size(), rows.size());
    for (std::size_t i : {std::size_t(0), std::size_t(4096), rows.size() - 1}) {
      std::vector<std::uint8_t> b;
      ASSERT_FALSE(toolkit::ToBson(got[i], b));
      EXPECT_EQ(b, rows[i].doc) << i;
    }
    EXPECT_EQ(CollectionTables(dir.path()), 2);
  }
}

// A $out that fails after some of its slices were written gives the answer
// of the same pipeline made whole before anything is written: a stage's
// failure before an "_id" refused earlier, and the first "_id" refused in
// output order (a repeated one with the server's text). The target keeps
// its documents and no table is left behind.
TEST(Store, StreamedOutThatFailsMidwayKeepsTheOldCollectionAndLeavesNoTable) {
  constexpr int kN = 4096 * 3;
  enum Fault { kRepeat, kArray, kNotText };
  struct Case {
    const char* name;
    std::vector<std::pair<int, Fault>> faults;
    std::string error;  // empty: the same pipeline's error without the $out
  };
  const std::vector<Case> cases = {
      {"stage fails in the last slice", {{kN - 5, kNotText}}, ""},
      {"repeated id in the third slice", {{9000, kRepeat}},
       "E11000 duplicate key error collection: app.target index: _id_ dup key: { : 10 }"},
      {"repeated id in the first slice", {{100, kRepeat}},
       "E11000 duplicate key error collection: app.target index: _id_ dup key: { : 10 }"},
      {"array id", {{5000, kArray}, {9000, kRepeat}}, "can't use an array for _id"},
      {"a stage fails after a repeated id", {{4200, kRepeat}, {kN - 1, kNotText}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto s = OpenAt(dir.path());
    std::vector<M> src = OutSource(kN);
    for (const auto& [at, fault] : c.faults) {
      M& m = src[std::size_t(at)];
      if (fault == kRepeat) m.Set("k", 10);
      if (fault == kArray) m.Set("k", List{1, 2});
      if (fault == kNotText) m.Set("t", 5);
    }
    ASSERT_FALSE(s->InsertMany("", "src", src));
    ASSERT_FALSE(s->InsertMany("", "target", {M{{"_id", "old1"}}, M{{"_id", "old2"}}}));
    List stages = Stages({M{{"$project", M{{"_id", "$k"}, {"t", M{{"$concat", List{"$t", "."}}}}}}}});
    std::string want = c.error;
    if (want.empty()) {
      auto plain = s->Aggregate("", "src", stages, true);
      ASSERT_TRUE(plain.err);
      want = plain.err.Text();
    }
    stages.push_back(Value(M{{"$out", "target"}}));
    auto r = s->Aggregate("", "src", stages, true);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.Text(), want);
    std::vector<M> kept = FindAll(*s, "target");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].GetString("_id"), "old2");
    s.reset();
    EXPECT_EQ(CollectionTables(dir.path()), 2);  // src, target
  }
}

// Until a $out's writer commits, readers see the collection it replaces
// (its documents and count); after, the new documents. A writer let go
// without committing drops its table; the new collection is not loaded
// until it is read.
TEST(Store, ReadersSeeTheOldCollectionUntilAStreamedOutCommits) {
  TempDir dir;
  auto s = OpenAt(dir.path());
  ASSERT_FALSE(s->InsertMany("", "t", {M{{"_id", "old"}, {"v", 1}}}));
  std::shared_ptr<Database> db = DatabaseAt(dir.path());
  const std::vector<DocPtr> docs = OutDocs(2 * 4096 + 3);
  auto slice = [&](std::size_t from) {
    return std::vector<DocPtr>(docs.begin() + std::ptrdiff_t(from),
                               docs.begin() + std::ptrdiff_t(std::min(docs.size(), from + 4096)));
  };
  {
    OutWriter abandoned(db, "t");
    std::vector<DocPtr> first = slice(0);
    ASSERT_FALSE(abandoned.Take(first));
  }
  {
    OutWriter w(db, "t");
    for (std::size_t from = 0; from < docs.size(); from += 4096) {
      std::vector<DocPtr> part = slice(from);
      ASSERT_FALSE(w.Take(part));
      EXPECT_EQ(s->Count("", "t", M()).value, 1);
      std::vector<M> old = FindAll(*s, "t");
      ASSERT_EQ(old.size(), 1u);
      EXPECT_EQ(old[0].GetString("_id"), "old");
    }
    // The ids of documents taken are read back from the table.
    std::vector<std::string> got;
    ASSERT_FALSE(w.Ids(4095, 4098, [&](std::size_t at, engine::ValueView id) {
      got.push_back(std::to_string(at) + " " + toolkit::JsonString(id.ToValue()));
    }));
    EXPECT_EQ(got, (std::vector<std::string>{"4095 4095", "4096 \"t4096\"",
                                              "4097 {\"k\":4097,\"s\":\"x\"}"}));
    ASSERT_FALSE(w.Commit());
  }
  CollPtr c = db->Lookup("t");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->loaded());
  EXPECT_EQ(s->Count("", "t", M()).value, std::int64_t(docs.size()));
  auto stats = db->Stats();
  ASSERT_FALSE(stats.err);
  std::int64_t bytes = 0;
  for (const DocPtr& d : docs) bytes += std::int64_t(d->ToBson().size());
  EXPECT_EQ(stats.value.GetInt("dataSize"), bytes);
  std::vector<M> now = FindAll(*s, "t");
  ASSERT_EQ(now.size(), docs.size());
  std::vector<std::uint8_t> b;
  ASSERT_FALSE(toolkit::ToBson(now.back(), b));
  EXPECT_EQ(b, docs.back()->ToBson());
  db.reset();
  s.reset();
  EXPECT_EQ(CollectionTables(dir.path()), 1);
}

// The megabytes the "_id" index of a collection takes, as the database's
// account gives them (-1 when it lists no such collection).
int IdsMegabytes(Database& db, const std::string& coll) {
  std::string text;
  db.Account(text);
  const std::string line = "store memory:   " + coll + ": ";
  const std::size_t at = text.find(line);
  if (at == std::string::npos) return -1;
  const std::size_t ids = text.find(", ids ", at);
  if (ids == std::string::npos) return -1;
  return std::atoi(text.c_str() + ids + 6);
}

// A collection read back from its table files its rows by "_id" only once a
// look-up by "_id" or a write needs them: until then its "_id" index takes
// nothing. Every look-up and write then answers as with the rows filed at
// once: duplicates refused, saves and removals by "_id", what a restart reads.
TEST(Store, ACollectionReadBackFilesItsIdsOnlyWhenALookUpOrAWriteNeedsThem) {
  BudgetFor budget(std::int64_t(1) << 40);
  TempDir dir;
  constexpr int kDocs = 50000;  // filed, 2 MB of slots
  {
    auto s = OpenAt(dir.path());
    std::vector<M> docs;
    for (int i = 0; i < kDocs; ++i) docs.push_back(M{{"_id", i}, {"v", i}});
    for (const char* coll : {"looked", "written", "read"}) ASSERT_FALSE(s->InsertMany("", coll, docs));
  }
  auto s = OpenAt(dir.path());
  std::shared_ptr<Database> db = DatabaseAt(dir.path());
  for (const char* coll : {"looked", "written", "read"}) {
    ASSERT_EQ(FindAll(*s, coll).size(), std::size_t(kDocs)) << coll;
    EXPECT_EQ(IdsMegabytes(*db, coll), 0) << coll << ": read whole, nothing filed by \"_id\"";
  }

  // A look-up by "_id" files them, and finds what is there and only that.
  const std::vector<std::pair<int, bool>> lookUps = {{0, true}, {777, true}, {kDocs - 1, true}, {kDocs, false}, {-1, false}};
  for (const auto& [id, there] : lookUps) {
    std::vector<M> found = FindAll(*s, "looked", ById(id));
    ASSERT_EQ(found.size(), there ? 1u : 0u) << id;
    if (there) {
      EXPECT_EQ(found[0].GetInt("v"), id);
    }
  }
  EXPECT_EQ(IdsMegabytes(*db, "looked"), 2);
  EXPECT_EQ(IdsMegabytes(*db, "written"), 0);

  // A write files them before it looks in them.
  Error dup = s->InsertMany("", "written", {M{{"_id", kDocs}, {"v", -1}}, M{{"_id", 5}, {"v", -1}}});
  ASSERT_TRUE(dup);
  EXPECT_NE(dup.Text().find("E11000 duplicate key error collection: app.written index: _id_ dup key: { : 5 }"),
            std::string::npos)
      << dup.Text();
  EXPECT_EQ(IdsMegabytes(*db, "written"), 2);
  ASSERT_FALSE(s->Save("", "written", M{{"_id", 9}, {"v", -9}}));
  ASSERT_FALSE(s->RemoveOne("", "written", M{{"_id", 11}}));
  auto check = [&](Session& on) {
    EXPECT_EQ(on.Count("", "written", M()).value, std::int64_t(kDocs));  // one in, one out
    const std::vector<std::pair<int, int>> want = {{kDocs, -1}, {5, 5}, {9, -9}, {11, 0}, {12, 12}};
    for (const auto& [id, v] : want) {
      std::vector<M> found = FindAll(on, "written", ById(id));
      ASSERT_EQ(found.size(), v ? 1u : 0u) << id;
      if (v) {
        EXPECT_EQ(found[0].GetInt("v"), v) << id;
      }
    }
  };
  check(*s);
  EXPECT_EQ(IdsMegabytes(*db, "read"), 0) << "neither looked up nor written";
  db.reset();
  s.reset();
  auto again = OpenAt(dir.path());
  check(*again);
}

// Unloaded before its rows were filed, a collection read back files them
// as it goes: appends to it then need no load, its duplicates are still
// refused, and its figures stand.
TEST(Store, ACollectionUnloadedBeforeItsIdsWereFiledTakesAppendsWithoutALoad) {
  BudgetFor budget(std::int64_t(1) << 40);
  TempDir dir;
  constexpr int kDocs = 3000;
  std::vector<M> docs;
  for (int i = 0; i < kDocs; ++i) docs.push_back(M{{"_id", i}, {"t", std::string(40, 'x')}});
  {
    auto s = OpenAt(dir.path());
    ASSERT_FALSE(s->InsertMany("", "a", docs));
  }
  auto s = OpenAt(dir.path());
  std::shared_ptr<Database> db = DatabaseAt(dir.path());
  auto stats = s->DbStats("");
  ASSERT_FALSE(stats.err);
  const std::int64_t bytes = stats.value.GetInt("dataSize");
  ASSERT_EQ(FindAll(*s, "a").size(), std::size_t(kDocs));
  ASSERT_EQ(IdsMegabytes(*db, "a"), 0);
  ASSERT_EQ(db->Unload({"a"}), 1u);
  const std::int64_t reloads = Memory().reloads;
  ASSERT_FALSE(s->InsertMany("", "a", {M{{"_id", kDocs}}}));
  Error dup = s->InsertMany("", "a", {M{{"_id", kDocs + 1}}, M{{"_id", 7}}});
  EXPECT_TRUE(dup && dup.Text().find("dup key: { : 7 }") != std::string::npos) << dup.Text();
  EXPECT_EQ(Memory().reloads, reloads) << "appended to without a load";
  EXPECT_FALSE(db->Lookup("a")->loaded());
  EXPECT_EQ(s->Count("", "a", M()).value, std::int64_t(kDocs + 2));
  stats = s->DbStats("");
  ASSERT_FALSE(stats.err);
  EXPECT_EQ(stats.value.GetInt("objects"), kDocs + 2);
  EXPECT_GT(stats.value.GetInt("dataSize"), bytes);
  for (int id : {kDocs, kDocs + 1, 7}) EXPECT_EQ(FindAll(*s, "a", ById(id)).size(), 1u) << id;
}

// The pages a compaction moves (into those a dropped table left) go through
// the writer's connection; they do not stay in its cache once the drops and
// the compaction are done.
TEST(Store, ACompactionAfterDropsLeavesNoPagesCached) {
  TempDir dir;
  const std::string file = dir.path() + "/app.db";
  constexpr sqlite3_int64 kLeft = sqlite3_int64(4) << 20;
  {
    auto db = Database::Open(file, "app");
    ASSERT_FALSE(db.err) << db.err.Text();
    ASSERT_FALSE(db.value->ReplaceCollection("gone", SizedDocPtrs(4000, 3000, 'g')));
    // 18 MB of rows after it in the file: what the compaction moves.
    ASSERT_FALSE(db.value->ReplaceCollection("moved", SizedDocPtrs(6000, 3000, 'm')));
  }
  const std::int64_t pages = Figures(file).pages;
  {
    auto db = Database::Open(file, "app");  // its cache empty
    ASSERT_FALSE(db.err) << db.err.Text();
    db.value->SetCompactFrom(0);
    const sqlite3_int64 before = sqlite3_memory_used();
    ASSERT_FALSE(db.value->Submit(true, [](Batch& b) { return b.Drop("gone"); }));
    db.value->CutLog(true);  // after the drops asked for before it, and their compaction
    EXPECT_LT(sqlite3_memory_used() - before, kLeft);
  }
  const FileFigures after = Figures(file);
  EXPECT_EQ(after.freePages, 0);
  EXPECT_LT(after.pages, pages * 3 / 4) << "the compaction gave the dropped pages back";
  auto s = OpenAt(dir.path());
  EXPECT_EQ(FindAll(*s, "moved").size(), 6000u);
}

}  // namespace
}  // namespace docstore::embedded
