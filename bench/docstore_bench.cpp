// Benchmark of the embedded document store, through the docstore interface.
//
//   docstore_bench [N] [folder] [writes]
//
// With "writes", only the writes and the restart (1 and 2) are measured.
//
// N synthetic service records (default 100000): about a hundred text fields
// and a few numbers each. Measured in one run:
//   1. bulk save throughput: 10 writer threads, one Save per record; then
//      InsertMany of the same records into a second collection, in calls of
//      kInsertBlock documents (the documents are made outside the timing);
//   2. restart: time to load the collection again, and memory per document
//      (heap in use after loading, divided by N);
//   3. three pipelines, documents scanned per second, on one thread and then
//      (after a second restart) on all cores: $match (3 conditions, two $in)
//      -> $group (3-key _id, $sum) -> $sort; $match ($in, $nin) -> $group
//      (4-key _id) -> $sort; $group on a 20-field _id -> $sort; the results
//      read in BSON form (fields read in place), and on one thread also
//      read as maps. The 20-field grouping is measured twice: over the
//      records above, whose fields are drawn each on its own (so that almost
//      every record is its own group), and over a second collection of N
//      records drawn from a pool of services (catalogue rows: the twenty
//      fields repeat together, about 0.34 N groups);
//   4. the same aggregations by SQLite's own SQL over the same rows (plain
//      columns, a second table for the pooled records; the first also with
//      json_extract over JSON text) as the
//      reference; the ratios compare each pipeline with it. Loading the
//      plain-column table (one prepared INSERT, one transaction) is the
//      reference for the writes: the save and InsertMany rates are printed
//      as ratios to it.
//   5. the writes against SQLite loading the same rows (see 4.);
//   6. loading JSON documents: both collections' records written once as
//      JSON lines (one file each, not timed), then read back from the file
//      and loaded with InsertManyJson in calls of kInsertBlock texts, with
//      the process on one core and then spread over the cores;
//   7. the column store: the same files loaded and the same SQL run by
//      DuckDB (bench/duckdb/shapes.mjs under node, with 8 threads and with
//      1), and each shape's and the loading's ratio to it. Needs
//      `npm ci --prefix bench/duckdb` once (the package is only for this
//      benchmark); skipped, with a note, when node or the package is not
//      there.
// The folder (default: a new temporary folder, removed at the end) receives
// the store's files, the reference database and the JSON files.
//
//   docstore_bench N folder scans [threads,...] [repeats] [shapes]
//
// times only the pipelines (shapes: the digits of those to run, e.g. "12";
// 4 is the 20-field grouping over the pooled records, 5 the one of twenty
// text fields with a count alone),
// once per thread count (0: all cores), wall and processor time, over a
// collection kept in the folder between runs.
//
//   docstore_bench N folder goals [files]
//
// measures in one run what the loading and the wide grouping are held to:
// the JSON loading (6.) on one core and spread, the 20-field grouping over
// the pooled records on one thread and on all cores, and both beside DuckDB
// (7.) with 8 threads and with 1. The JSON files stay in the folder; with
// "files", only they are written.
//
//   docstore_bench N folder wide [repeats] [shapes] [store]
//
// the two narrow groupings (shapes 1 and 2) and the wide grouping of twenty
// text fields with a count over the pooled records (shape 5; about 0.34 N
// groups), in the store on one thread and on all cores, and in DuckDB with
// as many threads as there are cores and with 1, in one run: the ratios,
// whether the answers agree, and the machine's load (best and median of
// the repeats). shapes: the digits of those to run (of 1, 2 and 5; all by
// default); "store": the store alone, without DuckDB. DuckDB keeps its
// tables in a database file in the folder, loaded once.
//
//   docstore_bench N folder master [repeats] [budget] [store|all]
//
// the master filter's grouping over N records as the service catalogue
// holds them (100 text fields and 3 numbers, about 3 KB each; loaded by
// InsertMany in calls of 10,000 from 15 threads): $group on the twenty
// fields it groups on with no accumulator -> $sort on them -> $count, and
// the $group alone with a count, in the store on one thread and on all
// cores (wall and processor seconds) and in DuckDB with as many threads as
// there are cores and with 1, in one run. budget: the store's memory budget
// in MiB ("-": left as it is); "store": without DuckDB; "all": without
// DuckDB and on all cores only (for a profile of the grouping).
//
//   docstore_bench N folder json [one|all]
//
// times only the loading of JSON documents (6. above), on one core, spread
// over the cores, or both; the file of N records stays in the folder for
// the next run.
//
//   docstore_bench N folder|- replace [repeats] [parts]
//
// times only the store's bulk writes of small documents: a replacement of a
// collection ($out) by N grouping results (an "_id" of 18 short texts and two
// numbers, ~300 B each), then the same by N combination-like rows (an "_id"
// of a row code and 10 texts, the same fields again and 13 counts), then
// InsertMany of those N rows in BSON form from 4 callers into 4 collections
// in calls of 25,000; rows per second, processor seconds and bytes written
// per row, and a digest of every stored row (row number and the bytes of the
// document, read back from the file) that must not change.
// parts: the letters of those to run, w (grouping results), c (combination
// rows), i (InsertMany); all three by default.
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "docstore/docstore.h"
#include "docstore/embedded/engine/engine.h"
#include "docstore/embedded/engine/group_table.h"
#include "docstore/embedded/memo.h"
#include "docstore/embedded/store.h"
#include "toolkit/allocator.h"
#include "toolkit/bsonread.h"

namespace {

using docstore::M;
using docstore::Value;
using toolkit::List;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// ---- the records ----

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::string Code(const char* prefix, std::uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%03u", prefix, unsigned(n));
  return buf;
}

constexpr int kFiller = 94;  // text fields beyond the named ones

// One record as plain values, so that the store and the reference hold the
// very same rows.
struct Record {
  std::string active, receivercountry, suppliercountry, suppliertype, categoryname,
      receiverlegalentity, supplierlegalentity;
  std::vector<std::string> filler;
  double fte;
  std::int32_t headcount, year;
  std::int64_t cost;
};

Record MakeRecord(std::uint64_t i) {
  Record r;
  std::uint64_t h = Mix(i);
  auto pick = [&](std::uint64_t n) {
    h = Mix(h);
    return h % n;
  };
  r.active = pick(10) == 0 ? "N" : "Y";
  r.receivercountry = Code("RC", pick(60));
  r.suppliercountry = Code("SC", pick(60));
  r.suppliertype = Code("ST", pick(6));
  r.categoryname = Code("Category ", pick(25));
  r.receiverlegalentity = Code("Receiver legal entity ", pick(300));
  r.supplierlegalentity = Code("Supplier legal entity ", pick(300));
  r.filler.reserve(kFiller);
  for (int f = 0; f < kFiller; ++f) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "value %02d of service %03u", f, unsigned(pick(200)));
    r.filler.push_back(buf);
  }
  r.fte = double(pick(1000)) / 8.0;
  r.headcount = std::int32_t(pick(50));
  r.year = 2016 + std::int32_t(pick(4));
  r.cost = std::int64_t(pick(1000000)) * 1000;
  return r;
}

// Records as a catalogue holds them: each one drawn from a pool of services
// (n / 2.75 of them) whose texts and year it takes, with figures of its own.
// Their twenty grouping fields repeat together: drawing n times from the
// pool meets about 0.34 n distinct services.
std::uint64_t PoolServices(std::int64_t n) { return std::max<std::uint64_t>(1, std::uint64_t(n) * 4 / 11); }

// A pooled record's own figures (fte, headcount, cost), drawn from seed.
template <class R>
void DrawFigures(R& r, std::uint64_t seed) {
  std::uint64_t h = Mix(seed);
  auto pick = [&](std::uint64_t n) {
    h = Mix(h);
    return h % n;
  };
  r.fte = double(pick(1000)) / 8.0;
  r.headcount = std::int32_t(pick(50));
  r.cost = std::int64_t(pick(1000000)) * 1000;
}

Record MakePooledRecord(std::uint64_t i, std::uint64_t services) {
  constexpr std::uint64_t kSalt = 0x5e41ce5ull;  // other draws than MakeRecord's
  Record r = MakeRecord(Mix(i ^ kSalt) % services);
  DrawFigures(r, i + kSalt);
  return r;
}

// Record i of the plain (pooled: false) or the pooled collection.
Record MakeAnyRecord(std::uint64_t i, bool pooled, std::int64_t n) {
  return pooled ? MakePooledRecord(i, PoolServices(n)) : MakeRecord(i);
}

std::string FillerKey(int f) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "field%02d", f);
  return buf;
}

M ToDoc(const Record& r) {
  M m = M::Make();
  m.Set("_id", Value(toolkit::ObjectId::New()));
  m.Set("active", Value(r.active));
  m.Set("receivercountry", Value(r.receivercountry));
  m.Set("suppliercountry", Value(r.suppliercountry));
  m.Set("suppliertype", Value(r.suppliertype));
  m.Set("categoryname", Value(r.categoryname));
  m.Set("receiverlegalentity", Value(r.receiverlegalentity));
  m.Set("supplierlegalentity", Value(r.supplierlegalentity));
  for (int f = 0; f < kFiller; ++f) m.Set(FillerKey(f), Value(r.filler[std::size_t(f)]));
  m.Set("fte", Value(r.fte));
  m.Set("headcount", Value(r.headcount));
  m.Set("year", Value(r.year));
  m.Set("cost", Value(r.cost));
  return m;
}

// ---- the aggregation ----

const std::vector<std::string> kReceivers = {"RC001", "RC004", "RC007", "RC010", "RC013",
                                             "RC016", "RC019", "RC022", "RC025", "RC028",
                                             "RC031", "RC034", "RC037", "RC040", "RC043"};
const std::vector<std::string> kTypes = {"ST000", "ST002", "ST003", "ST005"};

List TextList(const std::vector<std::string>& v) {
  List l = List::Make();
  for (const auto& s : v) l.push_back(Value(s));
  return l;
}

std::string InText(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& x : v) out += (out.empty() ? "'" : ", '") + x + "'";
  return out;
}

// One aggregation measured against SQLite: the pipeline, the _id keys it
// groups on (also the SQL's GROUP BY and ORDER BY columns), the SQL WHERE,
// and whether it reads the pooled records (collection kPooledColl, table
// "pool") instead of the plain ones.
struct Shape {
  std::string title;
  M match;  // empty: no $match stage
  std::vector<std::string> keys;
  std::string where;  // empty: no WHERE
  bool pooled = false;
  bool countOnly = false;  // only the count of each group (no fte sum)
};

const std::string kColl = "RawOCIRTranche";
const std::string kPooledColl = "RawOCIRTranchePooled";

std::vector<Shape> Shapes() {
  std::vector<Shape> shapes;
  shapes.push_back({"$match(active, 2 x $in) -> $group(3-key _id, 2 x $sum) -> $sort",
                    M{{"active", "Y"},
                      {"receivercountry", M{{"$in", TextList(kReceivers)}}},
                      {"suppliertype", M{{"$in", TextList(kTypes)}}}},
                    {"receivercountry", "suppliercountry", "categoryname"},
                    "active = 'Y' AND receivercountry IN (" + InText(kReceivers) +
                        ") AND suppliertype IN (" + InText(kTypes) + ")"});
  shapes.push_back({"$match($in, $nin) -> $group(4-key _id, 2 x $sum) -> $sort",
                    M{{"receivercountry", M{{"$in", TextList(kReceivers)}}},
                      {"suppliertype", M{{"$nin", TextList({"ST001"})}}}},
                    {"receivercountry", "suppliercountry", "categoryname", "suppliertype"},
                    "receivercountry IN (" + InText(kReceivers) + ") AND suppliertype NOT IN ('ST001')"});
  std::vector<std::string> twenty = {"active", "receivercountry", "suppliercountry", "suppliertype",
                                     "categoryname", "receiverlegalentity", "supplierlegalentity", "year"};
  for (int f = 0; twenty.size() < 20; ++f) twenty.push_back(FillerKey(f));
  shapes.push_back({"$group(20-field _id, 2 x $sum) -> $sort", M(), twenty, ""});
  shapes.push_back({"$group(20-field _id, 2 x $sum) -> $sort, records drawn from a pool of services",
                    M(), twenty, "", true});
  // Twenty text fields (no number among them) and a count alone.
  std::vector<std::string> texts(twenty.begin(), twenty.begin() + 7);
  for (int f = 0; texts.size() < 20; ++f) texts.push_back(FillerKey(f));
  shapes.push_back({"$group(20 text fields _id, count) -> $sort, records drawn from a pool of services",
                    M(), texts, "", true, true});
  return shapes;
}

List Pipeline(const Shape& sh) {
  M id = M::Make(), sort = M::Make();
  for (const auto& k : sh.keys) {
    id.Set(k, Value("$" + k));
    sort.Set("_id." + k, Value(1));
  }
  M group = sh.countOnly ? M{{"_id", id}, {"services", M{{"$sum", 1}}}}
                         : M{{"_id", id}, {"fte", M{{"$sum", "$fte"}}}, {"services", M{{"$sum", 1}}}};
  List stages = List::Make();
  if (!sh.match.empty()) stages.push_back(Value(M{{"$match", sh.match}}));
  stages.push_back(Value(M{{"$group", group}}));
  stages.push_back(Value(M{{"$sort", sort}}));
  return stages;
}

std::string Sql(const Shape& sh, std::string table = "") {
  if (table.empty()) table = sh.pooled ? "pool" : "rows";
  std::string cols, order;
  for (std::size_t i = 0; i < sh.keys.size(); ++i) {
    cols += sh.keys[i] + ", ";
    order += (i ? ", " : "") + std::to_string(i + 1);
  }
  return "SELECT " + cols + (sh.countOnly ? "0.0, " : "sum(fte), ") + "count(*) FROM " + table +
         (sh.where.empty() ? "" : " WHERE " + sh.where) + " GROUP BY " + order + " ORDER BY " + order;
}

// A group row: the key values as text, the fte sum and the count. The texts
// are kept one after the other in one string, each as its length (4 bytes)
// and its bytes: a row of 20 keys is one buffer to fill, not 20 strings
// spread through memory, so that reading a large result measures the
// reading rather than the harness's own stores.
struct Row {
  std::string key;
  double fte = 0;
  std::int64_t n = 0;
  bool operator==(const Row&) const = default;
  void AddKey(std::string_view t) {
    const auto len = std::uint32_t(t.size());
    key.append(reinterpret_cast<const char*>(&len), sizeof len);
    key.append(t);
  }
  void AddKey(std::int64_t i) {
    char b[24];
    const auto end = std::to_chars(b, b + sizeof b, i).ptr;
    AddKey(std::string_view(b, std::size_t(end - b)));
  }
};

bool SameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].key != b[i].key || a[i].n != b[i].n) return false;
    if (std::fabs(a[i].fte - b[i].fte) > 1e-6 * std::max(1.0, std::fabs(a[i].fte))) return false;
  }
  return true;
}

// Resident memory of this process, in bytes.
std::size_t ResidentBytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return std::size_t(resident) * std::size_t(sysconf(_SC_PAGESIZE));
}

// Resets the peak resident size the kernel keeps for this process (VmHWM),
// so that the peak of one phase can be read; false when it cannot.
bool ResetPeak() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}
// Peak resident size since the start or the last ResetPeak (VmHWM), in bytes.
std::size_t PeakSinceReset() {
  std::size_t kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %zu kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb * 1024;
}

// Processor seconds of this process (user and system, all threads).
double ProcessSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double MiB(std::size_t b) { return double(b) / 1048576.0; }

// Bytes this process has handed to write calls so far (the store's log
// frames, and the checkpoints' copies into the database file); 0 when unknown.
double WrittenBytes() {
  double out = 0;
  if (FILE* f = std::fopen("/proc/self/io", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long v = 0;
      if (std::sscanf(line, "wchar: %llu", &v) == 1) out = double(v);
    }
    std::fclose(f);
  }
  return out;
}

std::size_t HeapInUse() { return std::size_t(toolkit::AllocatedBytes()); }

// ---- the SQLite reference ----

struct Ref {
  sqlite3* db = nullptr;
  ~Ref() {
    if (db) sqlite3_close(db);
  }
  bool Exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n  in: %.200s\n", msg ? msg : "?", sql.c_str());
      sqlite3_free(msg);
      return false;
    }
    return true;
  }
};

std::string JsonQuote(const std::string& s) { return "\"" + s + "\""; }  // plain ASCII here

// Record r as one line of JSON (its texts are plain ASCII), no "_id".
std::string JsonLine(const Record& r) {
  std::string out = "{";
  auto text = [&](const std::string& k, const std::string& v) {
    out += JsonQuote(k) + ":" + JsonQuote(v) + ",";
  };
  text("active", r.active);
  text("receivercountry", r.receivercountry);
  text("suppliercountry", r.suppliercountry);
  text("suppliertype", r.suppliertype);
  text("categoryname", r.categoryname);
  text("receiverlegalentity", r.receiverlegalentity);
  text("supplierlegalentity", r.supplierlegalentity);
  for (int f = 0; f < kFiller; ++f) text(FillerKey(f), r.filler[std::size_t(f)]);
  char nums[160];
  std::snprintf(nums, sizeof nums, "\"fte\":%.17g,\"headcount\":%d,\"year\":%d,\"cost\":%lld}", r.fte,
                r.headcount, r.year, static_cast<long long>(r.cost));
  return out + nums;
}

// Fills the tables (rows and docs: the records; pool: the pooled records);
// insertSecs receives the time spent inserting into the plain-column table
// rows alone (records made outside it).
bool BuildReference(Ref& ref, const std::string& path, std::int64_t n, double& insertSecs) {
  insertSecs = 0;
  if (sqlite3_open(path.c_str(), &ref.db) != SQLITE_OK) return false;
  std::string cols =
      "active TEXT, receivercountry TEXT, suppliercountry TEXT, suppliertype TEXT, "
      "categoryname TEXT, receiverlegalentity TEXT, supplierlegalentity TEXT";
  for (int f = 0; f < kFiller; ++f) cols += ", " + FillerKey(f) + " TEXT";
  cols += ", fte REAL, headcount INTEGER, year INTEGER, cost INTEGER";
  if (!ref.Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-1048576;"
                "CREATE TABLE rows (" + cols + "); CREATE TABLE docs (doc TEXT);"
                "CREATE TABLE pool (" + cols + "); BEGIN"))
    return false;
  std::string values = " VALUES (?";
  for (int i = 1; i < 7 + kFiller + 4; ++i) values += ", ?";
  values += ")";
  sqlite3_stmt* st = nullptr;
  sqlite3_stmt* js = nullptr;
  sqlite3_stmt* ps = nullptr;
  if (sqlite3_prepare_v2(ref.db, ("INSERT INTO rows" + values).c_str(), -1, &st, nullptr) != SQLITE_OK)
    return false;
  if (sqlite3_prepare_v2(ref.db, ("INSERT INTO pool" + values).c_str(), -1, &ps, nullptr) != SQLITE_OK)
    return false;
  // Binds record r to the columns of statement q and inserts it.
  auto insert = [](sqlite3_stmt* q, const Record& r) {
    int c = 1;
    auto bind = [&](const std::string& v) {
      sqlite3_bind_text(q, c++, v.data(), int(v.size()), SQLITE_TRANSIENT);
    };
    for (const std::string* v : {&r.active, &r.receivercountry, &r.suppliercountry,
                                 &r.suppliertype, &r.categoryname, &r.receiverlegalentity,
                                 &r.supplierlegalentity})
      bind(*v);
    for (int f = 0; f < kFiller; ++f) bind(r.filler[std::size_t(f)]);
    sqlite3_bind_double(q, c++, r.fte);
    sqlite3_bind_int(q, c++, r.headcount);
    sqlite3_bind_int(q, c++, r.year);
    sqlite3_bind_int64(q, c++, r.cost);
    bool ok = sqlite3_step(q) == SQLITE_DONE;
    sqlite3_reset(q);
    return ok;
  };
  if (sqlite3_prepare_v2(ref.db, "INSERT INTO docs VALUES (?)", -1, &js, nullptr) != SQLITE_OK)
    return false;
  for (std::int64_t i = 0; i < n; ++i) {
    Record r = MakeRecord(std::uint64_t(i));
    const std::string json = JsonLine(r);
    // The plain-column row: binding and stepping are the timed insert.
    auto insertStart = Clock::now();
    bool ok = insert(st, r);
    insertSecs += Seconds(insertStart);
    sqlite3_bind_text(js, 1, json.data(), int(json.size()), SQLITE_TRANSIENT);
    if (!ok || sqlite3_step(js) != SQLITE_DONE) return false;
    sqlite3_reset(js);
    if (!insert(ps, MakePooledRecord(std::uint64_t(i), PoolServices(n)))) return false;
  }
  sqlite3_finalize(st);
  sqlite3_finalize(js);
  sqlite3_finalize(ps);
  return ref.Exec("COMMIT");
}

// The next row of a result read into rows, made over the one left there by
// an earlier run when there is one (its key buffer reused: repeated runs
// measure the reading, not the harness's allocations). Call with at = 0 at
// the start of a result, and FinishRows(rows, at) at its end.
Row& NextRow(std::vector<Row>& rows, std::size_t& at) {
  if (at == rows.size()) rows.emplace_back();
  Row& r = rows[at++];
  r.key.clear();
  return r;
}
void FinishRows(std::vector<Row>& rows, std::size_t at) { rows.resize(at); }

bool RunSql(Ref& ref, const std::string& sql, std::size_t keys, std::vector<Row>& out) {
  std::size_t at = 0;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(ref.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(ref.db));
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Row& r = NextRow(out, at);
    for (std::size_t c = 0; c < keys; ++c) {
      const unsigned char* p = sqlite3_column_text(st, int(c));
      r.AddKey(std::string_view(p ? reinterpret_cast<const char*>(p) : ""));
    }
    r.fte = sqlite3_column_double(st, int(keys));
    r.n = sqlite3_column_int64(st, int(keys) + 1);
  }
  FinishRows(out, at);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

// Best and median of repeated runs.
struct Timing {
  double best = 0, median = 0;
};
template <typename F>
Timing Repeat(int reps, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    auto start = Clock::now();
    if (!f()) return {};
    t.push_back(Seconds(start));
  }
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

// Processor seconds of the calling thread.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Minor page faults of this process so far.
long MinorFaults() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Whether the n bytes at a equal those at b, compared a word at a time (the
// names of a row's fields are short: a call to memcmp costs more than them).
inline bool SameBytes(const std::uint8_t* a, const char* b, std::size_t n) {
  std::uint64_t x, y;
  for (; n >= 8; n -= 8, a += 8, b += 8) {
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    if (x != y) return false;
  }
  for (; n > 0; --n, ++a, ++b) {
    if (*a != std::uint8_t(*b)) return false;
  }
  return true;
}

// Steps through the elements of a BSON document, as a client reading its
// results in place would when it knows their order: each next element must
// be named as expected and be of a type a group row holds (double, text,
// document, int32, int64); false otherwise (the caller then reads the row
// the general way). After a step, type() and value() tell the element's
// type code and where its value starts, checked to lie within the document.
class ElementWalk {
 public:
  ElementWalk(const std::uint8_t* data, std::size_t size)
      : at_(data + 4), end_(size >= 5 ? data + size - 1 : data + 4) {}
  explicit ElementWalk(docstore::BsonRef doc) : ElementWalk(doc.data, doc.size) {}
  bool AtEnd() const { return at_ >= end_; }
  bool Next(std::string_view key) {
    if (at_ >= end_ || std::size_t(end_ - at_) < key.size() + 2) return false;
    const std::uint8_t type = *at_;
    if (!SameBytes(at_ + 1, key.data(), key.size()) || at_[1 + key.size()] != 0) return false;
    const std::uint8_t* value = at_ + 2 + key.size();
    const std::size_t left = std::size_t(end_ - value);
    std::size_t size;
    switch (type) {
      case 0x01: case 0x12: size = 8; break;  // double, int64
      case 0x10: size = 4; break;              // int32
      case 0x02: case 0x03: {                  // text, document
        if (left < 4) return false;
        std::int32_t n;
        std::memcpy(&n, value, 4);
        if (n < (type == 0x02 ? 1 : 5)) return false;
        size = type == 0x02 ? 4 + std::size_t(n) : std::size_t(n);
        break;
      }
      default: return false;
    }
    if (size > left) return false;
    type_ = type;
    value_ = value;
    size_ = size;
    at_ = value + size;
    return true;
  }
  std::uint8_t type() const { return type_; }
  const std::uint8_t* value() const { return value_; }
  std::size_t size() const { return size_; }
  // The text of a text element (its length checked by Next).
  std::string_view Text() const {
    return std::string_view(reinterpret_cast<const char*>(value_) + 4, size_ - 5);
  }
  template <class T>
  T Load() const {
    T v;
    std::memcpy(&v, value_, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
  std::uint8_t type_ = 0;
  const std::uint8_t* value_ = nullptr;
  std::size_t size_ = 0;
};

// Reads a group row {_id: {keys...}, fte, services} in one walk when it is
// laid out as the grouping writes it (the keys in order, each a text or an
// int32; fte a double, unless withFte is false, services an int32); false,
// with r partly written, when it is not.
bool ReadRowInOrder(docstore::BsonRef doc, const std::vector<std::string>& keys, Row& r, bool withFte = true) {
  ElementWalk top(doc);
  if (!top.Next("_id") || top.type() != 0x03) return false;
  ElementWalk id(top.value(), top.size());
  for (std::size_t j = 0; j < keys.size(); ++j) {
    if (!id.Next(keys[j])) return false;
    if (id.type() == 0x02) {
      r.AddKey(id.Text());
    } else if (id.type() == 0x10) {
      r.AddKey(std::int64_t(id.Load<std::int32_t>()));
    } else {
      return false;
    }
  }
  if (!id.AtEnd()) return false;  // more parts than keys
  r.fte = 0;
  if (withFte) {
    if (!top.Next("fte") || top.type() != 0x01) return false;
    r.fte = top.Load<double>();
  }
  if (!top.Next("services") || top.type() != 0x10) return false;
  r.n = top.Load<std::int32_t>();
  return top.AtEnd();
}

// The group rows of one pipeline run over the session, read in BSON form
// (fields read in place) or, with maps, as maps. aggregateCpu, when given,
// receives this thread's processor seconds until the cursor is handed out;
// digest, a digest of the results' bytes in order (BSON form only).
bool RunShape(docstore::Session& session, const List& stages, const Shape& sh, std::vector<Row>& rows, bool maps = false,
              double* aggregateCpu = nullptr, std::uint64_t* digest = nullptr) {
  const double start = ThreadSeconds();
  auto c = session.Aggregate("", sh.pooled ? kPooledColl : kColl, stages, true);
  if (aggregateCpu) *aggregateCpu = ThreadSeconds() - start;
  if (c.err) {
    std::fprintf(stderr, "aggregate: %s\n", c.err.Text().c_str());
    return false;
  }
  if (maps) {
    rows.clear();
    M row;
    while (c.value->Next(row)) {
      M id = row.Get("_id").ToMap();
      Row r;
      for (const auto& k : sh.keys) {
        Value v = id.Get(k);
        if (const std::string* t = v.AsString()) {
          r.AddKey(std::string_view(*t));
        } else if (const std::int32_t* i = v.AsInt32()) {
          r.AddKey(std::int64_t(*i));
        } else {
          r.AddKey(std::string_view("?"));
        }
      }
      r.fte = sh.countOnly ? 0.0 : row.GetFloat64("fte");
      r.n = row.GetInt("services");
      rows.push_back(std::move(r));
    }
    return !c.value->Err();
  }
  docstore::BsonRef doc;
  std::size_t at = 0;
  if (digest) *digest = 0xcbf29ce484222325ull;
  while (c.value->NextBson(doc)) {
    if (digest) {
      for (std::size_t i = 0; i < doc.size; ++i) *digest = (*digest ^ doc.data[i]) * 0x100000001b3ull;
    }
    Row& r = NextRow(rows, at);
    if (ReadRowInOrder(doc, sh.keys, r, !sh.countOnly)) continue;
    r.key.clear();  // the walk in order may have stopped part way
    toolkit::BsonFields id(toolkit::FindBson(doc, "_id").Doc());
    for (std::size_t j = 0; j < sh.keys.size(); ++j) {
      const toolkit::BsonField f = id.Find(sh.keys[j]);
      std::string_view t;
      if (f.Text(t)) {
        r.AddKey(t);
      } else if (f.type == 0x10) {  // int32
        r.AddKey(std::int64_t(f.GetInt()));
      } else {
        r.AddKey(std::string_view("?"));
      }
    }
    toolkit::BsonFields top(doc);
    r.fte = sh.countOnly ? 0.0 : top.Find("fte").GetFloat64();
    r.n = top.Find("services").GetInt();
  }
  FinishRows(rows, at);
  return !c.value->BsonErr();
}

// Loads a collection into the store's memory (a count without a condition is
// answered from the table and loads nothing); its document count.
toolkit::Outcome<std::int64_t> Load(docstore::Session& s, const std::string& coll) {
  return s.Count("", coll, M{{"_id", M{{"$exists", true}}}});
}

// Fills the plain or the pooled collection with its n records by InsertMany
// unless it holds n documents already; false when that fails.
bool Fill(docstore::Session& s, bool pooled, std::int64_t n) {
  const std::string& coll = pooled ? kPooledColl : kColl;
  auto count = s.Count("", coll, M{});
  if (!count.err && count.value == n) return true;
  s.DropCollection("", coll);
  std::vector<M> docs;
  constexpr std::int64_t kBlock = 20000;
  auto start = Clock::now();
  for (std::int64_t from = 0; from < n; from += kBlock) {
    docs.clear();
    for (std::int64_t i = from; i < std::min(n, from + kBlock); ++i)
      docs.push_back(ToDoc(MakeAnyRecord(std::uint64_t(i), pooled, n)));
    if (toolkit::Error e = s.InsertMany("", coll, docs)) {
      std::fprintf(stderr, "InsertMany: %s\n", e.Text().c_str());
      return false;
    }
  }
  std::printf("filled %s with %lld documents in %.1f s\n", coll.c_str(), static_cast<long long>(n),
              Seconds(start));
  return true;
}

// ---- JSON documents and the column store ----

// Writes the n records of the plain or pooled collection to path, one JSON
// line each; false when it cannot.
bool WriteJsonLines(const std::string& path, bool pooled, std::int64_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (std::int64_t i = 0; i < n && f; ++i) f << JsonLine(MakeAnyRecord(std::uint64_t(i), pooled, n)) << '\n';
  return bool(f.flush());
}

// Loads the JSON lines of path into a new database dbName in folder (its
// files from an earlier run removed first), in calls of block texts, timed
// from the reading of the file to the last call's return: the seconds and
// processor seconds, or 0 when it failed or did not store n documents. The
// file is read on a thread of its own, at most two blocks ahead of the
// calls (as a loader reads while the store writes); inserting receives the
// seconds spent in the calls. The seconds are counted from the arrival of
// the first block (headStart receives the time the reader took for it). With oneCore, this thread and every thread it
// starts but the reader (the store's helpers and its writer) run on one
// core; the reader runs on the others, so that its reading and cutting of
// the file, the benchmark's own work, takes nothing from the store's core.
// cpu receives the processor seconds without the reader's, readerCpu the
// reader's.
double TimeJsonLoad(const std::string& folder, const std::string& dbName, const std::string& path,
                    std::int64_t n, std::size_t block, bool oneCore, double* cpu = nullptr,
                    double* inserting = nullptr, double* readerCpu = nullptr, double* headStart = nullptr) {
  for (const char* suffix : {".db", ".db-wal", ".db-shm"}) {
    std::error_code ec;
    std::filesystem::remove(folder + "/" + dbName + suffix, ec);
  }
  cpu_set_t all, one;
  CPU_ZERO(&one);
  sched_getaffinity(0, sizeof all, &all);
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &all)) {
      CPU_SET(c, &one);
      break;
    }
  }
  cpu_set_t others = all;  // every core but the store's
  if (CPU_COUNT(&all) > 1) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &one)) CPU_CLR(c, &others);
    }
  }
  if (oneCore) sched_setaffinity(0, sizeof one, &one);
  double readerSecs = 0;
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = dbName;
  auto s = docstore::Dial(info);
  const std::string coll = "loaded";
  double secs = 0, inCalls = 0;
  if (!s.err) {
    auto start = Clock::now();
    const double cpu0 = ProcessSeconds();
    // Blocks read and not yet loaded; an empty block ends the file. Blocks
    // loaded go back to the reader, which reads the next lines into their
    // texts (as a loader reuses its buffers).
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::vector<std::string>> blocks, spare;
    std::atomic<bool> stop{false};
    std::jthread reader([&] {
      if (oneCore) sched_setaffinity(0, sizeof others, &others);
      struct Clocked {
        double& secs;
        ~Clocked() {
          timespec ts{};
          clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
          secs = double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
        }
      } clocked{readerSecs};
      std::vector<std::string> texts;
      std::size_t used = 0;  // texts of the block filled
      auto next = [&]() -> std::string& {
        if (used == texts.size()) texts.emplace_back();
        return texts[used++];
      };
      auto hand = [&] {
        texts.resize(used);
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return blocks.size() < 2 || stop.load(); });
        blocks.push_back(std::move(texts));
        texts.clear();
        if (!spare.empty()) {
          texts = std::move(spare.front());
          spare.pop_front();
        }
        used = 0;
        cv.notify_all();
      };
      // The file mapped whole and cut into lines: read once, with no copy
      // into a buffer on the way to the texts.
      const int fd = ::open(path.c_str(), O_RDONLY);
      struct stat st {};
      const std::size_t size = fd >= 0 && ::fstat(fd, &st) == 0 ? std::size_t(st.st_size) : 0;
      void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
      if (map != MAP_FAILED) {
        ::madvise(map, size, MADV_SEQUENTIAL);
        const char* p = static_cast<const char*>(map);
        const char* end = p + size;
        while (p < end && !stop.load()) {
          const char* nl = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
          next().assign(p, nl ? nl : end);
          p = nl ? nl + 1 : end;
          if (used == block) hand();
        }
        ::munmap(map, size);
      }
      if (fd >= 0) ::close(fd);
      if (used > 0) hand();
      hand();
    });
    bool ok = true;
    for (bool first = true;; first = false) {
      std::vector<std::string> texts;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return !blocks.empty(); });
        texts = std::move(blocks.front());
        blocks.pop_front();
        cv.notify_all();
      }
      if (first) {
        // Timed from here: before the first block the store has nothing to do.
        if (headStart) *headStart = Seconds(start);
        start = Clock::now();
      }
      if (texts.empty()) break;
      struct GiveBack {
        std::vector<std::string>& texts;
        std::mutex& mu;
        std::deque<std::vector<std::string>>& spare;
        ~GiveBack() {
          std::lock_guard lk(mu);
          spare.push_back(std::move(texts));
        }
      } giveBack{texts, mu, spare};
      const auto t0 = Clock::now();
      if (toolkit::Error e = s.value->InsertManyJson("", coll, texts)) {
        std::fprintf(stderr, "InsertManyJson: %s\n", e.Text().c_str());
        ok = false;
        stop.store(true);
        std::lock_guard lk(mu);
        cv.notify_all();
        break;
      }
      inCalls += Seconds(t0);
    }
    reader.join();
    secs = Seconds(start);
    if (cpu) *cpu = ProcessSeconds() - cpu0 - readerSecs;
    if (readerCpu) *readerCpu = readerSecs;
    auto count = s.value->Count("", coll, M{});
    if (!ok || count.err || count.value != n) {
      std::fprintf(stderr, "JSON load of %s: %lld documents, %lld expected\n", path.c_str(),
                   static_cast<long long>(count.value), static_cast<long long>(n));
      secs = 0;
    }
  }
  if (inserting) *inserting = inCalls;
  if (oneCore) sched_setaffinity(0, sizeof all, &all);
  return secs;
}

// What the column store measured at one thread count: per table its load
// seconds, per query its best seconds, groups, total count and fte sum.
struct ColumnFigures {
  std::map<std::string, double> load;
  std::vector<double> best, median;
  std::vector<std::int64_t> groups, total;
  std::vector<double> fte;
};

// Runs bench/duckdb/shapes.mjs over the JSON files with the given SQL
// statements (tables "rows" and "pool"); figures per thread count, empty
// when it could not run (the reason printed).
std::map<int, ColumnFigures> RunColumnStore(const std::string& folder, const std::vector<std::string>& sql,
                                            const std::string& plainJson, const std::string& pooledJson,
                                            int reps, const std::vector<int>& threads,
                                            const std::string& dbFile = "") {
  const std::string dir = DOCSTORE_BENCH_DUCKDB_DIR;
  std::error_code ec;
  if (!std::filesystem::exists(dir + "/node_modules/@duckdb/node-api", ec)) {
    std::printf("   (DuckDB not installed: run `npm ci --prefix bench/duckdb` once)\n");
    return {};
  }
  const std::string queries = folder + "/duckdb-queries.sql";
  {
    std::ofstream q(queries, std::ios::trunc);
    for (const auto& s : sql) q << s << '\n';
    if (!q.flush()) return {};
  }
  std::string cmd = "node '" + dir + "/shapes.mjs' " + (dbFile.empty() ? "" : "'--db=" + dbFile + "' ") + "'" +
                    queries + "' '" + plainJson + "' '" + pooledJson +
                    "' " + std::to_string(reps);
  for (int t : threads) cmd += " " + std::to_string(t);
  std::map<int, ColumnFigures> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char table[16];
    int t = 0, q = 0;
    double secs = 0, fte = 0, mid = 0;
    long long a = 0, b = 0;
    if (std::sscanf(line, "load %d %15s %lf %lld", &t, table, &secs, &a) == 4) {
      out[t].load[table] = secs;
    } else if (const int got = std::sscanf(line, "query %d %d %lf %lld %lld %lf %lf", &t, &q, &secs, &a, &b,
                                           &fte, &mid);
               got >= 6) {
      ColumnFigures& f = out[t];
      const auto at = std::size_t(q - 1);
      if (f.best.size() <= at) {
        f.best.resize(at + 1);
        f.median.resize(at + 1);
        f.groups.resize(at + 1);
        f.total.resize(at + 1);
        f.fte.resize(at + 1);
      }
      f.best[at] = secs;
      f.median[at] = got == 7 ? mid : secs;
      f.groups[at] = a;
      f.total[at] = b;
      f.fte[at] = fte;
    }
  }
  if (::pclose(p) != 0) {
    std::printf("   (DuckDB run failed: %s)\n", cmd.c_str());
    return {};
  }
  return out;
}

// "goals" mode: in one run, the JSON loading on one core and spread over the
// cores, and the 20-field grouping over the pooled records on one thread and
// on all cores, beside DuckDB with 8 threads and with 1 over the same files.
// The JSON files stay in the folder for the next run; the loaded databases
// are removed at the end.
int GoalsOnly(std::int64_t n, const std::string& folder, bool filesOnly) {
  const std::string plainJson = folder + "/plain-" + std::to_string(n) + ".jsonl",
                    pooledJson = folder + "/pooled-" + std::to_string(n) + ".jsonl";
  for (const auto& [path, pooled] : {std::pair{plainJson, false}, std::pair{pooledJson, true}}) {
    if (std::filesystem::exists(path)) continue;
    if (!WriteJsonLines(path + ".part", pooled, n)) return 1;
    std::filesystem::rename(path + ".part", path);
  }
  if (filesOnly) return 0;
  std::printf("docstore goals: %lld records, %.0f bytes of JSON each\n", static_cast<long long>(n),
              double(std::filesystem::file_size(plainJson)) / double(n));
  double oneCpu = 0, allCpu = 0, oneCalls = 0, allCalls = 0, oneReader = 0, allReader = 0, oneHead = 0, allHead = 0;
  const double one =
      TimeJsonLoad(folder, "jsonone", plainJson, n, 20000, true, &oneCpu, &oneCalls, &oneReader, &oneHead);
  const double all =
      TimeJsonLoad(folder, "jsonall", plainJson, n, 20000, false, &allCpu, &allCalls, &allReader, &allHead);
  if (one == 0 || all == 0) return 1;
  std::printf("loading JSON documents, InsertManyJson in calls of 20000, the file read on a thread of its own"
              " (on one core: beside the store's core), timed from its first block (read in %.2f s, %.2f s)\n",
              oneHead, allHead);
  std::printf("   on one core: %.2f s (%.1f processor s of the store, %.2f s the reader's; %.2f s in the calls),"
              " %.0f docs/s (goal >= 60000)\n",
              one, oneCpu, oneReader, oneCalls, double(n) / one);
  std::printf("   spread over the cores: %.2f s (%.1f processor s of the store, %.2f s the reader's; %.2f s in the"
              " calls), %.0f docs/s (goal >= 150000)\n",
              all, allCpu, allReader, allCalls, double(n) / all);
  for (const char* db : {"jsonone", "jsonall"})
    for (const char* suffix : {".db", ".db-wal", ".db-shm", ".db.lock"}) {
      std::error_code ec;
      std::filesystem::remove(folder + "/" + db + suffix, ec);
    }

  const Shape wide = Shapes()[3];
  const int reps = n >= 1000000 ? 3 : 5;
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = "goals";
  Timing t[2];
  std::vector<Row> rows[2];
  for (int k = 0; k < 2; ++k) {
    info.scanThreads = k == 0 ? 1 : 0;
    auto s = docstore::Dial(info);
    if (s.err) {
      std::fprintf(stderr, "dial: %s\n", s.err.Text().c_str());
      return 1;
    }
    if (k == 0 && !Fill(*s.value, true, n)) return 1;
    if (Load(*s.value, kPooledColl).err) return 1;
    const List stages = Pipeline(wide);
    t[k] = Repeat(reps, [&] { return RunShape(*s.value, stages, wide, rows[k]); });
    if (t[k].best == 0) return 1;
  }
  std::printf("%s\n   %zu groups; store one thread best %.1f ms (median %.1f), all cores best %.1f ms (median %.1f);"
              " answers %s\n",
              wide.title.c_str(), rows[0].size(), t[0].best * 1e3, t[0].median * 1e3, t[1].best * 1e3,
              t[1].median * 1e3, rows[0] == rows[1] ? "identical" : "DIFFER");
  const auto column = RunColumnStore(folder, {Sql(wide)}, plainJson, pooledJson, reps, {8, 1});
  if (column.count(8) && column.count(1) && !column.at(8).best.empty() && !column.at(1).best.empty()) {
    const ColumnFigures& c8 = column.at(8);
    const ColumnFigures& c1 = column.at(1);
    std::int64_t matched = 0;
    double fte = 0;
    for (const Row& r : rows[0]) {
      matched += r.n;
      fte += r.fte;
    }
    const bool same = c8.groups[0] == std::int64_t(rows[0].size()) && c8.total[0] == matched &&
                      c1.groups[0] == c8.groups[0] && c1.total[0] == matched &&
                      std::fabs(c8.fte[0] - fte) <= 1e-6 * std::max(1.0, std::fabs(fte));
    std::printf("   DuckDB 8 threads %.1f ms, 1 thread %.1f ms; groups and totals %s\n", c8.best[0] * 1e3,
                c1.best[0] * 1e3, same ? "equal" : "DIFFER");
    std::printf("   store all cores / DuckDB 8 threads: %.2fx (goal <= 1.5x); store one thread / DuckDB 1 thread:"
                " %.2fx (goal <= 1.5x)\n",
                t[1].best / c8.best[0], t[0].best / c1.best[0]);
    auto rowsLoad = [](const ColumnFigures& f) {
      auto it = f.load.find("rows");
      return it == f.load.end() ? 0.0 : it->second;
    };
    if (rowsLoad(c8) > 0 && rowsLoad(c1) > 0)
      std::printf("loading the JSON file: DuckDB 8 threads %.2f s (%.0f docs/s), 1 thread %.2f s (%.0f docs/s);"
                  " store spread / DuckDB 8 threads %.2fx, store one core / DuckDB 1 thread %.2fx\n",
                  rowsLoad(c8), double(n) / rowsLoad(c8), rowsLoad(c1), double(n) / rowsLoad(c1),
                  all / rowsLoad(c8), one / rowsLoad(c1));
  }
  for (const char* suffix : {".db", ".db-wal", ".db-shm", ".db.lock"}) {
    std::error_code ec;
    std::filesystem::remove(folder + std::string("/goals") + suffix, ec);
  }
  return 0;
}

// "wide" mode: the two narrow groupings (shapes 1 and 2) and the wide one
// of twenty text fields with a count (shape 5) in the store, on one thread
// and on all cores, and in DuckDB with as many threads as the machine has
// cores and with 1, in one run, with the ratios and the machine's load.
// The JSON files and the store's collections stay in the folder for the
// next run.
int WideOnly(std::int64_t n, const std::string& folder, int reps, const std::string& only, bool withColumn) {
  const std::string plainJson = folder + "/plain-" + std::to_string(n) + ".jsonl",
                    pooledJson = folder + "/pooled-" + std::to_string(n) + ".jsonl";
  for (const auto& [path, pooled] : {std::pair{plainJson, false}, std::pair{pooledJson, true}}) {
    if (std::filesystem::exists(path)) continue;
    if (!WriteJsonLines(path + ".part", pooled, n)) return 1;
    std::filesystem::rename(path + ".part", path);
  }
  const std::vector<Shape> all = Shapes();
  std::vector<std::size_t> picked;
  for (std::size_t i : {0, 1, 4}) {
    if (only.empty() || only.find(char('1' + i)) != std::string::npos) picked.push_back(i);
  }
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  auto load = [] {
    double l[3] = {0, 0, 0};
    if (::getloadavg(l, 3) < 1) return 0.0;
    return l[0];
  };
  // The threads an aggregation on all cores takes at this moment.
  auto storeThreads = [] { return docstore::engine::ThreadsNow(docstore::embedded::HelperThreads() + 1); };
  std::printf("docstore wide: %lld records, %d cores, load average %.1f at the start (the store's aggregations"
              " take %u threads now)\n",
              static_cast<long long>(n), cores, load(), storeThreads());
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = "wide";
  {
    info.scanThreads = 1;
    auto s = docstore::Dial(info);
    if (s.err) {
      std::fprintf(stderr, "dial: %s\n", s.err.Text().c_str());
      return 1;
    }
    if (!Fill(*s.value, false, n) || !Fill(*s.value, true, n)) return 1;
  }
  Timing t[2][8];
  std::vector<Row> rows[2][8];
  // The parts each all-cores run of a shape was grouped in (the threads it
  // took at that moment: the load of the machine decides, see ThreadsNow).
  unsigned partsLo[8], partsHi[8];
  for (int k = 0; k < 2; ++k) {
    info.scanThreads = k == 0 ? 1 : 0;
    auto s = docstore::Dial(info);
    if (s.err) return 1;
    const bool pooled = std::find(picked.begin(), picked.end(), std::size_t(4)) != picked.end();
    if (Load(*s.value, kColl).err || (pooled && Load(*s.value, kPooledColl).err)) return 1;
    for (std::size_t j = 0; j < picked.size(); ++j) {
      const Shape& sh = all[picked[j]];
      const List stages = Pipeline(sh);
      partsLo[j] = ~0u;
      partsHi[j] = 0;
      t[k][j] = Repeat(reps, [&] {
        docstore::engine::internal::PartsOfLastGrouping().store(0);
        const bool ok = RunShape(*s.value, stages, sh, rows[k][j]);
        const unsigned parts = std::max(1u, docstore::engine::internal::PartsOfLastGrouping().load());
        partsLo[j] = std::min(partsLo[j], parts);
        partsHi[j] = std::max(partsHi[j], parts);
        return ok;
      });
      if (t[k][j].best == 0) return 1;
    }
  }
  std::vector<std::string> sql;
  for (std::size_t i : picked) sql.push_back(Sql(all[i]));
  const auto columnFigures =
      withColumn ? RunColumnStore(folder, sql, plainJson, pooledJson, reps, {cores, 1},
                              folder + "/duckdb-" + std::to_string(n) + ".db")
             : std::map<int, ColumnFigures>{};
  const auto& column = columnFigures;
  const bool haveColumn = column.count(cores) && column.count(1) &&
                          column.at(cores).best.size() == picked.size() && column.at(1).best.size() == picked.size();
  for (std::size_t j = 0; j < picked.size(); ++j) {
    const Shape& sh = all[picked[j]];
    std::int64_t matched = 0;
    for (const Row& r : rows[0][j]) matched += r.n;
    std::printf("shape %zu: %s\n   %zu groups, %lld documents; store one thread best %.1f ms (median %.1f), all"
                " cores best %.1f ms (median %.1f, on %u to %u threads); answers %s\n",
                picked[j] + 1, sh.title.c_str(), rows[0][j].size(), static_cast<long long>(matched),
                t[0][j].best * 1e3, t[0][j].median * 1e3, t[1][j].best * 1e3, t[1][j].median * 1e3,
                partsLo[j], partsHi[j], SameRows(rows[0][j], rows[1][j]) ? "identical" : "DIFFER");
    if (!haveColumn) continue;
    const ColumnFigures& cn = column.at(cores);
    const ColumnFigures& c1 = column.at(1);
    const bool same = cn.groups[j] == std::int64_t(rows[0][j].size()) && cn.total[j] == matched &&
                      c1.groups[j] == cn.groups[j] && c1.total[j] == matched;
    std::printf("   DuckDB %d threads best %.1f ms (median %.1f), 1 thread best %.1f ms (median %.1f); groups and"
                " totals %s\n",
                cores, cn.best[j] * 1e3, cn.median[j] * 1e3, c1.best[j] * 1e3, c1.median[j] * 1e3,
                same ? "equal" : "DIFFER");
    std::printf("   store all cores / DuckDB %d threads: %.2fx best, %.2fx median; store one thread / DuckDB 1 thread:"
                " %.2fx best, %.2fx median\n",
                cores, t[1][j].best / cn.best[j], t[1][j].median / cn.median[j], t[0][j].best / c1.best[j],
                t[0][j].median / c1.median[j]);
  }
  std::printf("load average %.1f at the end (the store's aggregations take %u threads now)\n", load(),
              storeThreads());
  return 0;
}

// ---- the master-filter grouping ----

// Records as the service catalogue holds them: 100 text fields and 3
// numbers, about 3 KB of BSON each. The twenty fields the master filter
// groups on lie where the catalogue's rows hold them (kMasterAt: their
// places among the text fields, in kMasterFields' order); the other text
// fields are fillers, three in four of them the service's own (as its ids,
// names and descriptions are), the others drawn from 200 values. Each record is drawn from a pool of services
// (PoolServices) whose texts it takes, with figures of its own, so that the
// twenty fields repeat together: about 0.34 N groups.
constexpr int kMasterTexts = 100;
const std::vector<std::string> kMasterFields = {
    "region", "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
    "categoryname_", "productfunction", "cefcritical", "suppliertype", "legalcontractsignatory",
    "functionname", "parentprocessname", "pfpcritical", "active", "suppliername",
    "functiontype", "Global_Process_Owner", "FMI_CATEGORY_NAME", "FMI_Access_Type", "pfpprocessowner"};
constexpr int kMasterAt[20] = {85, 0, 1, 5, 6, 2, 4, 58, 7, 34, 75, 16, 57, 54, 10, 86, 80, 99, 84, 18};
// Distinct values of each grouping field across the services, and the text
// its values start with.
constexpr unsigned kMasterValues[20] = {6, 60, 300, 60, 300, 25, 40, 2, 6, 300,
                                        400, 200, 2, 2, 3000, 8, 300, 12, 4, 500};

struct MasterRecord {
  std::vector<std::pair<std::string, std::string>> texts;  // field, value, in document order
  double fte = 0;
  std::int32_t headcount = 0;
  std::int64_t cost = 0;
};

// The names of the text fields in document order (the twenty among fillers).
const std::vector<std::string>& MasterNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v(kMasterTexts);
    for (int f = 0; f < kMasterTexts; ++f) v[std::size_t(f)] = FillerKey(f);
    for (std::size_t k = 0; k < kMasterFields.size(); ++k) v[std::size_t(kMasterAt[k])] = kMasterFields[k];
    return v;
  }();
  return names;
}

MasterRecord MakeMasterRecord(std::uint64_t i, std::int64_t n) {
  constexpr std::uint64_t kSalt = 0x3a57e4f17ull;  // other draws than the other records'
  const std::uint64_t service = Mix(i ^ kSalt) % PoolServices(n);
  std::uint64_t h = Mix(service + kSalt);
  auto pick = [&](std::uint64_t k) {
    h = Mix(h);
    return h % k;
  };
  const auto& names = MasterNames();
  std::vector<int> slot(kMasterTexts, -1);  // index into kMasterFields, or -1
  for (std::size_t k = 0; k < kMasterFields.size(); ++k) slot[std::size_t(kMasterAt[k])] = int(k);
  MasterRecord r;
  r.texts.reserve(kMasterTexts);
  for (int f = 0; f < kMasterTexts; ++f) {
    char buf[64];
    const int k = slot[std::size_t(f)];
    const std::string& name = names[std::size_t(f)];
    if (name == "active") {
      std::snprintf(buf, sizeof buf, "%s", pick(10) == 0 ? "N" : "Y");
    } else if (name == "cefcritical" || name == "pfpcritical") {
      std::snprintf(buf, sizeof buf, "%s", pick(3) == 0 ? "Y" : "N");
    } else if (k >= 0) {
      std::snprintf(buf, sizeof buf, "%s %04u", name.c_str(), unsigned(pick(kMasterValues[k])));
    } else if (f % 4 == 3) {
      std::snprintf(buf, sizeof buf, "value %02d of service %03u", f, unsigned(pick(200)));
    } else {  // the service's own: its ids, names and descriptions
      std::snprintf(buf, sizeof buf, "value %02d of service %07u", f, unsigned(service));
    }
    r.texts.emplace_back(names[std::size_t(f)], buf);
  }
  DrawFigures(r, i + kSalt);
  return r;
}

M ToDoc(const MasterRecord& r) {
  M m = M::Make();
  m.Set("_id", Value(toolkit::ObjectId::New()));
  for (const auto& [k, v] : r.texts) m.Set(k, Value(v));
  m.Set("fte", Value(r.fte));
  m.Set("headcount", Value(r.headcount));
  m.Set("cost", Value(r.cost));
  return m;
}

std::string JsonLine(const MasterRecord& r) {
  std::string out = "{";
  for (const auto& [k, v] : r.texts) out += JsonQuote(k) + ":" + JsonQuote(v) + ",";
  char nums[128];
  std::snprintf(nums, sizeof nums, "\"fte\":%.17g,\"headcount\":%d,\"cost\":%lld}", r.fte, r.headcount,
                static_cast<long long>(r.cost));
  return out + nums;
}

const std::string kMasterColl = "ServiceCatalogue";

// Fills the catalogue collection with its n records unless it holds n
// already: InsertMany in calls of 10,000 documents from 15 threads, each
// thread making the documents of the calls it takes. False when a call fails.
bool FillMaster(docstore::Session& s, std::int64_t n) {
  auto count = s.Count("", kMasterColl, M{});
  if (!count.err && count.value == n) return true;
  s.DropCollection("", kMasterColl);
  constexpr std::int64_t kBlock = 10000;
  constexpr int kWriters = 15;
  std::atomic<std::int64_t> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  const double cpu0 = ProcessSeconds();
  {
    std::vector<std::jthread> writers;
    for (int w = 0; w < kWriters; ++w) {
      writers.emplace_back([&] {
        std::vector<M> docs;
        for (std::int64_t from; !failed.load() && (from = next.fetch_add(kBlock)) < n;) {
          docs.clear();
          for (std::int64_t i = from; i < std::min(n, from + kBlock); ++i)
            docs.push_back(ToDoc(MakeMasterRecord(std::uint64_t(i), n)));
          if (toolkit::Error e = s.InsertMany("", kMasterColl, docs)) {
            std::fprintf(stderr, "InsertMany: %s\n", e.Text().c_str());
            failed.store(true);
          }
        }
      });
    }
  }
  if (failed.load()) return false;
  std::printf("filled %s with %lld documents (InsertMany of 10,000 from 15 threads, documents made in them)"
              " in %.1f s, %.1f processor s\n",
              kMasterColl.c_str(), static_cast<long long>(n), Seconds(start), ProcessSeconds() - cpu0);
  return true;
}

// The master filter's grouping: with sorted, $group on the twenty fields
// with no accumulator -> $sort on them -> $count; else the $group alone with
// a count of each group.
List MasterPipeline(bool sorted) {
  M id = M::Make(), sort = M::Make();
  for (const auto& k : kMasterFields) {
    id.Set(k, Value("$" + k));
    sort.Set("_id." + k, Value(1));
  }
  List stages = List::Make();
  if (sorted) {
    stages.push_back(Value(M{{"$group", M{{"_id", id}}}}));
    stages.push_back(Value(M{{"$sort", sort}}));
    stages.push_back(Value(M{{"$count", "groups"}}));
  } else {
    stages.push_back(Value(M{{"$group", M{{"_id", id}, {"services", M{{"$sum", 1}}}}}}));
  }
  return stages;
}

// The same as DuckDB runs it: the groups (sorted, for the first) made whole
// as a table, with the count of each.
std::string MasterSql(bool sorted) {
  std::string cols, order;
  for (std::size_t i = 0; i < kMasterFields.size(); ++i) {
    cols += "\"" + kMasterFields[i] + "\", ";
    order += (i ? ", " : "") + std::to_string(i + 1);
  }
  return "SELECT " + cols + "0.0, count(*) FROM rows GROUP BY " + order + (sorted ? " ORDER BY " + order : "");
}

// One run of a master pipeline: its groups (the $count's figure, or the
// rows read), the documents they count (the $group alone), and a digest of
// the answer's bytes in order.
struct MasterAnswer {
  std::int64_t groups = 0, total = 0;
  std::uint64_t digest = 0;
  bool operator==(const MasterAnswer&) const = default;
};

// handed: the seconds until the cursor was handed out (the rest of a run
// is the reading of its results).
bool RunMaster(docstore::Session& s, const List& stages, bool sorted, MasterAnswer& a, double& handed) {
  const auto start = Clock::now();
  auto c = s.Aggregate("", kMasterColl, stages, true);
  handed = Seconds(start);
  if (c.err) {
    std::fprintf(stderr, "aggregate: %s\n", c.err.Text().c_str());
    return false;
  }
  a = MasterAnswer{};
  a.digest = 0xcbf29ce484222325ull;
  docstore::BsonRef doc;
  while (c.value->NextBson(doc)) {
    // Eight bytes a step (the last step zero-filled): the harness's own
    // work stays small beside the reading.
    for (std::size_t i = 0; i < doc.size; i += 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, doc.data + i, std::min<std::size_t>(8, doc.size - i));
      a.digest = Mix(a.digest ^ w);
    }
    toolkit::BsonFields top(doc);
    if (sorted) {
      a.groups = top.Find("groups").GetInt();
    } else {
      ++a.groups;
      a.total += top.Find("services").GetInt();
    }
  }
  return !c.value->BsonErr();
}

// "master" mode: the master filter's grouping over N catalogue records (see
// MakeMasterRecord), in the store on one thread and on all cores (wall and
// processor time: the cores it kept busy), and in DuckDB with as many
// threads as there are cores and with 1, in one run. The collection, its
// JSON file and DuckDB's database stay in the folder for the next run.
int MasterOnly(std::int64_t n, const std::string& folder, int reps, std::int64_t budgetMiB, bool withColumn,
               bool allOnly) {
  const std::string json = folder + "/master-" + std::to_string(n) + ".jsonl";
  if (withColumn && !std::filesystem::exists(json)) {
    {
      std::ofstream f(json + ".part", std::ios::binary | std::ios::trunc);
      for (std::int64_t i = 0; i < n && f; ++i) f << JsonLine(MakeMasterRecord(std::uint64_t(i), n)) << '\n';
      if (!f.flush()) return 1;
    }
    std::filesystem::rename(json + ".part", json);
  }
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  auto load = [] {
    double l[3] = {0, 0, 0};
    return ::getloadavg(l, 3) < 1 ? 0.0 : l[0];
  };
  std::printf("docstore master: %lld records of %d text fields and 3 numbers, %d cores, load average %.1f at"
              " the start\n",
              static_cast<long long>(n), kMasterTexts, cores, load());
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = "master";
  info.memoryBudgetMiB = budgetMiB;
  {
    auto s = docstore::Dial(info);
    if (s.err) {
      std::fprintf(stderr, "dial: %s\n", s.err.Text().c_str());
      return 1;
    }
    if (!FillMaster(*s.value, n)) return 1;
  }
  struct Figures {
    Timing t;
    double cpu = 0;     // processor seconds of the best run
    double handed = 0;  // seconds of the best run until its cursor was handed out
    MasterAnswer a;
  };
  Figures f[2][2];  // [one thread, all cores][sorted, group alone]
  for (int k = allOnly ? 1 : 0; k < 2; ++k) {
    info.scanThreads = k == 0 ? 1 : 0;
    auto s = docstore::Dial(info);
    if (s.err) return 1;
    const double loadStart = ProcessSeconds();
    const auto loadClock = Clock::now();
    if (Load(*s.value, kMasterColl).err) return 1;
    std::printf("   %s: the collection read in %.2f s (%.1f processor s), resident %.0f MiB\n",
                k == 0 ? "one thread" : "all cores", Seconds(loadClock), ProcessSeconds() - loadStart,
                MiB(ResidentBytes()));
    for (int sorted = 1; sorted >= 0; --sorted) {
      Figures& g = f[k][sorted];
      const List stages = MasterPipeline(sorted != 0);
      double bestWall = 1e300;
      g.t = Repeat(reps, [&] {
        // Each run makes its answer: none kept from the run before.
        docstore::embedded::Answers().Clear();
        const double c0 = ProcessSeconds();
        const auto w0 = Clock::now();
        double handed = 0;
        if (!RunMaster(*s.value, stages, sorted != 0, g.a, handed)) return false;
        const double wall = Seconds(w0);
        if (wall < bestWall) {
          bestWall = wall;
          g.cpu = ProcessSeconds() - c0;
          g.handed = handed;
        }
        return true;
      });
      if (g.t.best == 0) return 1;
    }
  }
  std::map<int, ColumnFigures> column;
  if (withColumn)
    column = RunColumnStore(folder, {MasterSql(true), MasterSql(false)}, json, "-", reps, {cores, 1},
                            folder + "/duckdb-master-" + std::to_string(n) + ".db");
  const bool haveColumn = column.count(cores) && column.count(1) && column.at(cores).best.size() == 2 &&
                          column.at(1).best.size() == 2;
  const char* titles[2] = {"$group(20 text fields _id, count)",
                           "$group(20 text fields _id, no accumulator) -> $sort(20 fields) -> $count"};
  for (int sorted = 1; sorted >= 0; --sorted) {
    const Figures& one = f[allOnly ? 1 : 0][sorted];
    const Figures& all = f[1][sorted];
    std::printf("%s\n   %lld groups%s; store one thread best %.1f ms (median %.1f, %.2f processor s), all cores"
                " best %.1f ms (median %.1f, %.2f processor s: %.1f cores busy); answers %s\n",
                titles[sorted], static_cast<long long>(one.a.groups),
                sorted ? "" : (", " + std::to_string(one.a.total) + " documents").c_str(), one.t.best * 1e3,
                one.t.median * 1e3, one.cpu, all.t.best * 1e3, all.t.median * 1e3, all.cpu,
                all.cpu / all.t.best, allOnly ? "(one thread not run)" : one.a == all.a ? "identical" : "DIFFER");
    std::printf("   of the best runs, until the cursor was handed out: one thread %.1f ms, all cores %.1f ms (the"
                " rest: the results read)\n",
                one.handed * 1e3, all.handed * 1e3);
    if (!haveColumn) continue;
    const std::size_t q = sorted ? 0 : 1;
    const ColumnFigures& cn = column.at(cores);
    const ColumnFigures& c1 = column.at(1);
    const bool same = cn.groups[q] == one.a.groups && c1.groups[q] == one.a.groups && cn.total[q] == n &&
                      c1.total[q] == n && (sorted || one.a.total == n);
    std::printf("   DuckDB %d threads best %.1f ms (median %.1f), 1 thread best %.1f ms (median %.1f); groups and"
                " totals %s\n",
                cores, cn.best[q] * 1e3, cn.median[q] * 1e3, c1.best[q] * 1e3, c1.median[q] * 1e3,
                same ? "equal" : "DIFFER");
    std::printf("   store all cores / DuckDB %d threads: %.2fx best, %.2fx median; store one thread / DuckDB 1 thread:"
                " %.2fx best\n",
                cores, all.t.best / cn.best[q], all.t.median / cn.median[q], one.t.best / c1.best[q]);
  }
  std::printf("load average %.1f at the end\n", load());
  return 0;
}

// "scans" mode: only the pipelines, over a collection kept in the folder
// between runs (filled by InsertMany when it does not hold N documents), on
// each of the given thread counts; wall and processor seconds per run, and
// whether the answers equal the one-thread answers exactly.
int ScansOnly(std::int64_t n, const std::string& folder, const std::vector<int>& threadCounts,
              int reps, const std::string& only) {
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = "bench";
  const std::vector<Shape> shapes = Shapes();
  auto wanted = [&](std::size_t i) { return only.empty() || only.find(char('1' + i)) != std::string::npos; };
  // Which collections the shapes asked for read.
  bool plain = false, pooled = false;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (!wanted(i)) continue;
    (shapes[i].pooled ? pooled : plain) = true;
  }
  {
    info.scanThreads = 1;
    auto s = docstore::Dial(info);
    if (s.err) {
      std::fprintf(stderr, "dial: %s\n", s.err.Text().c_str());
      return 1;
    }
    if (plain && !Fill(*s.value, false, n)) return 1;
    if (pooled && !Fill(*s.value, true, n)) return 1;
  }
  std::vector<std::vector<Row>> first(shapes.size());
  for (int threads : threadCounts) {
    info.scanThreads = threads;
    auto s = docstore::Dial(info);
    if (s.err) return 1;
    auto loadStart = Clock::now();
    if (plain && Load(*s.value, kColl).err) return 1;
    if (pooled && Load(*s.value, kPooledColl).err) return 1;
    std::printf("%d thread(s): load %.2f s\n", threads, Seconds(loadStart));
    for (std::size_t i = 0; i < shapes.size(); ++i) {
      if (!wanted(i)) continue;
      const List stages = Pipeline(shapes[i]);
      // agg, own: this thread's processor seconds in the pipeline, and in
      // the whole run (on one thread the pipeline runs on this thread).
      std::vector<double> wall, cpu, agg, own;
      std::vector<long> faults;
      std::uint64_t digest = 0;  // of the result's bytes, from one more run (not timed)
      std::vector<Row> rows;
      for (int r = 0; r < reps; ++r) {
        const long f0 = MinorFaults();
        const double c0 = ProcessSeconds(), t0 = ThreadSeconds();
        auto start = Clock::now();
        double aggCpu = 0;
        if (!RunShape(*s.value, stages, shapes[i], rows, false, &aggCpu)) return 1;
        wall.push_back(Seconds(start));
        cpu.push_back(ProcessSeconds() - c0);
        faults.push_back(MinorFaults() - f0);
        agg.push_back(aggCpu);
        own.push_back(ThreadSeconds() - t0);
      }
      {
        std::vector<Row> again;
        if (!RunShape(*s.value, stages, shapes[i], again, false, nullptr, &digest)) return 1;
      }
      if (first[i].empty()) first[i] = rows;
      std::vector<double> sorted = wall;
      std::sort(sorted.begin(), sorted.end());
      const std::size_t b = std::size_t(std::min_element(wall.begin(), wall.end()) - wall.begin());
      // The least processor time of the runs: the figure a busy machine
      // disturbs least.
      const std::size_t c = std::size_t(std::min_element(own.begin(), own.end()) - own.begin());
      std::printf("   shape %zu: best %.1f ms (cpu %.1f ms, %ld page faults), median %.1f ms: %.2f M"
                  " docs/s; least thread cpu %.1f ms (pipeline %.1f, results read %.1f); %zu groups"
                  " (bytes digest %016llx); %s\n",
                  i + 1, wall[b] * 1e3, cpu[b] * 1e3, faults[b], sorted[sorted.size() / 2] * 1e3,
                  double(n) / wall[b] / 1e6, own[c] * 1e3, agg[c] * 1e3, (own[c] - agg[c]) * 1e3,
                  rows.size(), static_cast<unsigned long long>(digest),
                  rows == first[i] ? "same answer as the first run" : "ANSWER DIFFERS");
      std::printf("      runs in order (ms/page faults):");
      for (std::size_t r = 0; r < wall.size(); ++r) std::printf(" %.0f/%ld", wall[r] * 1e3, faults[r]);
      std::printf("\n");
    }
  }
  return 0;
}

// ---- "replace" mode ----

// The FNV-1a digest of the rows of a collection's table (row number, "_id"
// key, document bytes, in row order), read from the file on a connection
// of its own; its row count into rows.
std::uint64_t TableDigest(const std::string& file, const std::string& coll, std::int64_t& rows) {
  rows = 0;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto mix = [&h](const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ULL;
  };
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;
  }
  std::string table;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT tbl FROM catalog WHERE name = ?1", -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, coll.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  st = nullptr;
  const std::string sql = "SELECT seq, doc FROM \"" + table + "\" ORDER BY seq";
  if (!table.empty() && sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const std::int64_t seq = sqlite3_column_int64(st, 0);
      mix(&seq, sizeof seq);
      const void* p = sqlite3_column_blob(st, 1);
      const int n = sqlite3_column_bytes(st, 1);
      mix(&n, sizeof n);
      mix(p, std::size_t(n));
      ++rows;
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return h;
}

// A grouping's result: {"_id": {18 short texts}, "n": count, "fte": sum}.
M WidgetDoc(std::uint64_t i) {
  M id = M::Make();
  std::uint64_t h = Mix(i);
  for (int f = 0; f < 18; ++f) {
    h = Mix(h);
    // The first field alone tells the documents apart.
    id.Set("g" + std::to_string(f), f == 0 ? "w" + std::to_string(i) : Code("v", h % 40));
  }
  return M{{"_id", Value(id)}, {"n", std::int32_t(1 + h % 50)}, {"fte", double(h % 1000) / 8}};
}

// A combination row: {"_id": {"key5Type", 10 texts}, "key5Type", the 10
// texts again, 13 counts}.
M CombinationDoc(std::uint64_t i) {
  std::uint64_t h = Mix(i + 7);
  const std::string rowCode = Code("R", i % 16);
  M id{{"key5Type", Value(rowCode)}};
  M doc = M::Make();
  std::vector<std::string> texts;
  for (int f = 0; f < 10; ++f) {
    h = Mix(h);
    texts.push_back(f == 0 ? "c" + std::to_string(i / 16) : Code("t", h % 30));
    id.Set("f" + std::to_string(f), texts.back());
  }
  doc.Set("_id", Value(id));
  doc.Set("key5Type", rowCode);
  for (int f = 0; f < 10; ++f) doc.Set("f" + std::to_string(f), texts[std::size_t(f)]);
  for (int c = 0; c < 13; ++c) {
    h = Mix(h);
    doc.Set("n" + std::to_string(c), std::int64_t(h % 5));
  }
  return doc;
}

int ReplaceOnly(std::int64_t n, const std::string& folder, int reps, const std::string& parts) {
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = "bench";
  auto s = docstore::Dial(info);
  if (s.err) {
    std::fprintf(stderr, "dial: %s\n", s.err.Text().c_str());
    return 1;
  }
  const std::string file = folder + "/bench.db";
  auto db = docstore::embedded::Database::Open(file, "bench");
  if (db.err) {
    std::fprintf(stderr, "open: %s\n", db.err.Text().c_str());
    return 1;
  }
  struct Kind {
    const char* name;
    M (*make)(std::uint64_t);
  };
  bool ok = true;
  std::vector<std::vector<std::uint8_t>> combinationBson;
  for (const Kind& kind : {Kind{"widget", WidgetDoc}, Kind{"combination", CombinationDoc}}) {
    const bool combination = kind.make == CombinationDoc;
    const bool replace = parts.find(combination ? 'c' : 'w') != std::string::npos;
    if (!replace && !(combination && parts.find('i') != std::string::npos)) continue;
    std::vector<docstore::embedded::DocPtr> docs;
    docs.reserve(std::size_t(n));
    std::size_t bytes = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      std::vector<std::uint8_t> b;
      if (toolkit::Error e = toolkit::ToBson(kind.make(std::uint64_t(i)), b)) return 1;
      bytes += b.size();
      auto d = docstore::engine::DocFromBson(b.data(), b.size());
      if (d.err) return 1;
      docs.push_back(d.value);
      if (combination) combinationBson.push_back(std::move(b));
    }
    if (!replace) continue;
    const std::string coll = std::string("out_") + kind.name;
    std::vector<double> wall, cpu, written;
    for (int r = 0; r < reps; ++r) {
      const double c0 = ProcessSeconds(), w0 = WrittenBytes();
      auto start = Clock::now();
      if (toolkit::Error e = db.value->ReplaceCollection(coll, docs)) {
        std::fprintf(stderr, "replace: %s\n", e.Text().c_str());
        return 1;
      }
      wall.push_back(Seconds(start));
      cpu.push_back(ProcessSeconds() - c0);
      written.push_back(WrittenBytes() - w0);
    }
    std::int64_t rows = 0;
    const std::uint64_t digest = TableDigest(file, coll, rows);
    ok = ok && rows == n;
    std::vector<double> sorted = wall;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t b = std::size_t(std::min_element(wall.begin(), wall.end()) - wall.begin());
    std::printf("replace, %s documents (%.0f B each): best %.3f s (%.2f processor s, %.0f B written"
                " per row), median %.3f s: %.0f rows/s; %lld rows, digest %016llx\n",
                kind.name, double(bytes) / double(n), wall[b], cpu[b], written[b] / double(n),
                sorted[sorted.size() / 2], double(n) / wall[b], static_cast<long long>(rows),
                static_cast<unsigned long long>(digest));
  }
  // InsertMany of the combination rows, as the combination step writes them:
  // 4 callers at once, each into a collection of its own, in calls of 25,000.
  constexpr int kCallers = 4;
  constexpr std::size_t kCall = 25000;
  for (int r = 0; r < reps && parts.find('i') != std::string::npos; ++r) {
    for (int k = 0; k < kCallers; ++k) s.value->DropCollection("", "many" + std::to_string(k));
    const double c0 = ProcessSeconds(), w0 = WrittenBytes();
    std::atomic<int> failures{0};
    auto start = Clock::now();
    {
      std::vector<std::jthread> callers;
      for (int k = 0; k < kCallers; ++k) {
        callers.emplace_back([&, k] {
          auto cs = s.value->Clone();
          const std::string coll = "many" + std::to_string(k);
          // The caller's share: every kCallers-th call of kCall rows.
          std::vector<std::vector<std::uint8_t>> call;
          for (std::size_t from = std::size_t(k) * kCall; from < combinationBson.size();
               from += kCallers * kCall) {
            call.assign(combinationBson.begin() + std::ptrdiff_t(from),
                        combinationBson.begin() +
                            std::ptrdiff_t(std::min(combinationBson.size(), from + kCall)));
            if (cs->InsertManyBson("", coll, call)) ++failures;
          }
          cs->Close();
        });
      }
    }
    const double secs = Seconds(start);
    const double c = ProcessSeconds() - c0, w = WrittenBytes() - w0;
    std::int64_t rows = 0;
    std::uint64_t digest = 0;
    for (int k = 0; k < kCallers; ++k) {
      std::int64_t part = 0;
      digest = digest * 31 + TableDigest(file, "many" + std::to_string(k), part);
      rows += part;
    }
    ok = ok && failures.load() == 0 && rows == n;
    std::printf("InsertMany, combination rows, %d callers, calls of %zu: %.3f s (%.2f processor s,"
                " %.0f B written per row): %.0f rows/s; %lld rows, digest %016llx\n",
                kCallers, kCall, secs, c, w / double(n), double(n) / secs,
                static_cast<long long>(rows), static_cast<unsigned long long>(digest));
  }
  if (!ok) std::fprintf(stderr, "rows missing or a write failed\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come
  std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 100000;
  if (n <= 0) {
    std::fprintf(stderr,
                 "usage: %s [records] [folder|-] [writes | replace [repeats [parts]] | scans [threads,... [repeats [shapes]]]]\n",
                 argv[0]);
    return 2;
  }
  if (argc > 3 && std::string(argv[3]) == "scans") {
    // Only the pipelines: docstore_bench N folder scans 1,2,4,8 5 12
    std::vector<int> counts;
    for (const char* p = argc > 4 ? argv[4] : "1,0"; *p;) {
      counts.push_back(std::atoi(p));
      while (*p && *p != ',') ++p;
      if (*p) ++p;
    }
    return ScansOnly(n, argv[2], counts, argc > 5 ? std::max(1, std::atoi(argv[5])) : 5,
                     argc > 6 ? argv[6] : "");
  }
  if (argc > 3 && std::string(argv[3]) == "goals") {
    std::filesystem::create_directories(argv[2]);
    return GoalsOnly(n, argv[2], argc > 4 && std::string(argv[4]) == "files");
  }
  if (argc > 3 && std::string(argv[3]) == "wide") {
    std::filesystem::create_directories(argv[2]);
    return WideOnly(n, argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 3, argc > 5 ? argv[5] : "",
                    !(argc > 6 && std::string(argv[6]) == "store"));
  }
  if (argc > 3 && std::string(argv[3]) == "master") {
    // docstore_bench N folder master [repeats] [budget MiB | -] [store | all]
    std::filesystem::create_directories(argv[2]);
    const bool budget = argc > 5 && std::string(argv[5]) != "-";
    const std::string which = argc > 6 ? argv[6] : "";
    return MasterOnly(n, argv[2], argc > 4 ? std::max(1, std::atoi(argv[4])) : 3,
                      budget ? std::atoll(argv[5]) : -1, which != "store" && which != "all", which == "all");
  }
  if (argc > 3 && std::string(argv[3]) == "json") {
    // Only the loading of JSON documents: docstore_bench N folder json [one|all]
    // (the file of N records is kept in the folder and written only once).
    const std::string folder = argv[2], path = folder + "/plain-" + std::to_string(n) + ".jsonl";
    const std::string which = argc > 4 ? argv[4] : "";
    std::filesystem::create_directories(folder);
    if (!std::filesystem::exists(path)) {
      if (!WriteJsonLines(path + ".part", false, n)) return 1;
      std::filesystem::rename(path + ".part", path);
    }
    for (bool oneCore : {true, false}) {
      if ((which == "one" && !oneCore) || (which == "all" && oneCore)) continue;
      double cpu = 0, inserting = 0;
      const double secs =
          TimeJsonLoad(folder, oneCore ? "jsonone" : "jsonall", path, n, 20000, oneCore, &cpu, &inserting);
      if (secs == 0) return 1;
      std::printf("loading JSON documents %s: %.2f s (%.2f processor s; %.2f s in the calls), %.0f docs/s\n",
                  oneCore ? "on one core" : "spread over the cores", secs, cpu, inserting, double(n) / secs);
    }
    return 0;
  }
  std::string folder;
  bool removeFolder = false;
  const bool replaceOnly = argc > 3 && std::string(argv[3]) == "replace";
  const bool writesOnly = argc > 3 && std::string(argv[3]) == "writes";
  if (argc > 2 && std::string(argv[2]) != "-") {
    folder = argv[2];
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "docstore-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    folder = tmpl;
    removeFolder = true;
  }
  std::filesystem::create_directories(folder);
  if (replaceOnly) {
    const int rc = ReplaceOnly(n, folder, argc > 4 ? std::max(1, std::atoi(argv[4])) : 3,
                               argc > 5 ? argv[5] : "wci");
    if (removeFolder) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
    return rc;
  }
  std::printf("docstore benchmark: %lld records (%d text fields, 4 numbers), folder %s\n",
              static_cast<long long>(n), 7 + kFiller, folder.c_str());

  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = "bench";
  const std::string& coll = kColl;

  // 1. Bulk save, 10 writers.
  constexpr int kWriters = 10;
  constexpr std::int64_t kInsertBlock = 20000;
  double saveSecs = 0, insertManySecs = 0, saveCpu = 0, insertManyCpu = 0;
  {
    auto s = docstore::Dial(info);
    if (s.err) {
      std::fprintf(stderr, "dial: %s\n", s.err.Text().c_str());
      return 1;
    }
    s.value->DropCollection("", coll);
    // Rounds: every writer makes its next block of documents (not timed),
    // then all of them save their blocks at once (timed).
    constexpr std::int64_t kBlock = 2000;
    std::atomic<int> failures{0};
    Clock::time_point roundStart;
    double roundCpu = 0, roundWritten = 0, saveWritten = 0;
    auto onRound = [&]() noexcept {
      static bool saving = false;
      if (saving) {
        saveSecs += Seconds(roundStart);
        saveCpu += ProcessSeconds() - roundCpu;
        saveWritten += WrittenBytes() - roundWritten;
      }
      saving = !saving;
      roundStart = Clock::now();
      roundCpu = ProcessSeconds();
      roundWritten = WrittenBytes();
    };
    // The store's database of this session (the instance it has open), for
    // its count of committed batches.
    auto storeDb = docstore::embedded::Database::Open(folder + "/bench.db", "bench");
    const auto countsBefore = storeDb.err ? docstore::embedded::Database::WriteCounts{}
                                          : storeDb.value->Counts();
    std::int64_t rounds = (n + kWriters * kBlock - 1) / (kWriters * kBlock);
    std::barrier sync(kWriters, onRound);
    auto start = Clock::now();
    {
      std::vector<std::jthread> writers;
      for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
          auto ws = s.value->Clone();
          std::vector<M> docs;
          for (std::int64_t r = 0; r < rounds; ++r) {
            docs.clear();
            std::int64_t from = (r * kWriters + w) * kBlock;
            for (std::int64_t i = from; i < std::min(n, from + kBlock); ++i)
              docs.push_back(ToDoc(MakeRecord(std::uint64_t(i))));
            sync.arrive_and_wait();
            for (const M& d : docs)
              if (ws->Save("", coll, d)) ++failures;
            sync.arrive_and_wait();
          }
          ws->Close();
        });
      }
    }
    double totalSecs = Seconds(start);
    auto count = s.value->Count("", coll, M{});
    if (failures.load() || count.err || count.value != n) {
      std::fprintf(stderr, "save failed: %d failures, count %lld\n", failures.load(),
                   static_cast<long long>(count.value));
      return 1;
    }
    std::printf("\n1. bulk save, %d writers, one Save per record\n", kWriters);
    std::printf("   saving: %.2f s (%.1f processor s), %.0f rows/s (goal >= 50000)\n", saveSecs,
                saveCpu, double(n) / saveSecs);
    std::printf("   with making the documents: %.2f s, %.0f rows/s\n", totalSecs,
                double(n) / totalSecs);
    if (!storeDb.err) {
      const auto counts = storeDb.value->Counts();
      const double batches = double(counts.batches - countsBefore.batches);
      std::printf("   committed batches: %.0f, %.2f requests each; written to files: %.1f KiB"
                  " per Save\n",
                  batches, double(counts.requests - countsBefore.requests) / std::max(1.0, batches),
                  saveWritten / 1024.0 / double(n));
    }
    storeDb.value.reset();

    // InsertMany of the same records into another collection.
    const std::string many = coll + "_many";
    s.value->DropCollection("", many);
    // The load's own peak: from here to the end of the last call.
    const std::size_t residentBefore = ResidentBytes();
    const bool peakReset = ResetPeak();
    double freeSecs = 0;
    std::vector<M> docs;
    for (std::int64_t from = 0; from < n; from += kInsertBlock) {
      auto freeStart = Clock::now();
      docs.clear();
      freeSecs += Seconds(freeStart);
      for (std::int64_t i = from; i < std::min(n, from + kInsertBlock); ++i)
        docs.push_back(ToDoc(MakeRecord(std::uint64_t(i))));
      auto start = Clock::now();
      double cpu = ProcessSeconds();
      toolkit::Error e = s.value->InsertMany("", many, docs);
      insertManySecs += Seconds(start);
      insertManyCpu += ProcessSeconds() - cpu;
      if (e) {
        std::fprintf(stderr, "InsertMany: %s\n", e.Text().c_str());
        return 1;
      }
    }
    auto freeStart = Clock::now();
    docs.clear();
    freeSecs += Seconds(freeStart);
    const std::size_t peak = PeakSinceReset(), residentAfter = ResidentBytes();
    std::printf("   InsertMany, calls of %lld documents: %.2f s (%.1f processor s), %.0f docs/s"
                " (goal >= 100000)\n",
                static_cast<long long>(kInsertBlock), insertManySecs, insertManyCpu,
                double(n) / insertManySecs);
    std::printf("   freeing the callers' documents after the calls: %.2f s\n", freeSecs);
    if (peakReset) {
      std::printf("   resident before the InsertMany load %.0f MiB, after %.0f MiB; peak during it"
                  " %.0f MiB: %.2fx the resident after (goal <= 1.5x)\n",
                  MiB(residentBefore), MiB(residentAfter), MiB(peak),
                  double(peak) / double(std::max<std::size_t>(1, residentAfter)));
    }
    s.value->DropCollection("", many);
  }

  // 2. Restart: load and memory. This session scans on one thread.
  const std::size_t writesPeak = PeakSinceReset();
  // What the writes freed goes back to the system first, so that the load's
  // peak and resident figures are its own.
  toolkit::ReturnFreePages();
  std::size_t heapBefore = HeapInUse();
  const std::size_t residentBeforeLoad = ResidentBytes();
  const bool loadPeakReset = ResetPeak();
  info.scanThreads = 1;
  auto s = docstore::Dial(info);
  if (s.err) return 1;
  auto loadStart = Clock::now();
  double loadCpu = ProcessSeconds();
  auto count = Load(*s.value, coll);
  double loadSecs = Seconds(loadStart);
  loadCpu = ProcessSeconds() - loadCpu;
  std::size_t heapAfter = HeapInUse();
  const std::size_t loadPeak = PeakSinceReset(), residentAfterLoad = ResidentBytes();
  // SQLite's page cache and statements are not the documents.
  std::size_t sqliteBytes = std::size_t(sqlite3_memory_used());
  auto stats = s.value->DbStats("");
  double avgBson = stats.err ? 0 : stats.value.GetFloat64("avgObjSize");
  std::int64_t fileBytes = 0;
  for (const char* suffix : {".db", ".db-wal"}) {
    std::error_code ec;
    auto sz = std::filesystem::file_size(folder + "/bench" + suffix, ec);
    if (!ec) fileBytes += std::int64_t(sz);
  }
  std::printf("\n2. restart\n");
  std::printf("   load of %lld documents: %.2f s (%.1f processor s), %.0f docs/s\n",
              static_cast<long long>(count.value), loadSecs, loadCpu, double(n) / loadSecs);
  if (loadPeakReset) {
    std::printf("   resident before the load %.0f MiB, after %.0f MiB; peak during it %.0f MiB:"
                " %.2fx the resident after (goal <= 1.5x)\n",
                MiB(residentBeforeLoad), MiB(residentAfterLoad), MiB(loadPeak),
                double(loadPeak) / double(std::max<std::size_t>(1, residentAfterLoad)));
  }
  std::size_t grown = heapAfter - std::min(heapAfter, heapBefore);
  std::printf("   memory per stored document: %.0f bytes (heap grown by loading, less SQLite's"
              " own %.1f MiB, / N)\n",
              double(grown - std::min(grown, sqliteBytes)) / double(n),
              double(sqliteBytes) / 1048576.0);
  std::printf("   BSON size per document: %.0f bytes; SQLite file per document: %.0f bytes\n",
              avgBson, double(fileBytes) / double(n));
  std::printf("   process resident after the load: %.0f MiB; peak from the InsertMany load to the close: %.0f MiB\n",
              MiB(residentAfterLoad), MiB(writesPeak));

  if (writesOnly) {
    s.value.reset();
    if (removeFolder) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
    return 0;
  }

  // 3. The pipelines, on one thread, then on all cores; the pooled records
  // first made (not timed).
  if (!Fill(*s.value, true, n)) return 1;
  const std::vector<Shape> shapes = Shapes();
  const int reps = n >= 1000000 ? 3 : 5;
  auto timePipeline = [&](docstore::Session& session, const Shape& sh, std::vector<Row>& rows) {
    List stages = Pipeline(sh);
    return Repeat(reps, [&] { return RunShape(session, stages, sh, rows); });
  };
  std::vector<Timing> one, all, oneMaps;
  std::vector<std::vector<Row>> oneRows(shapes.size()), allRows(shapes.size()),
      mapRows(shapes.size());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    one.push_back(timePipeline(*s.value, shapes[i], oneRows[i]));
    if (one.back().best == 0) return 1;
    // The same with every result made a map, as callers reading maps see it.
    const List stages = Pipeline(shapes[i]);
    oneMaps.push_back(
        Repeat(reps, [&] { return RunShape(*s.value, stages, shapes[i], mapRows[i], true); }));
    if (oneMaps.back().best == 0) return 1;
  }
  s.value.reset();
  info.scanThreads = 0;
  s = docstore::Dial(info);
  if (s.err) return 1;
  // Loads the collections again.
  if (Load(*s.value, coll).err || Load(*s.value, kPooledColl).err) return 1;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    all.push_back(timePipeline(*s.value, shapes[i], allRows[i]));
    if (all.back().best == 0) return 1;
  }
  s.value.reset();
  std::printf("\n3. pipelines, one thread and all cores (%u); goals at 1M: the first two >= 5 M docs/s on"
              " one core, the 20-field grouping >= 0.5 M docs/s, the first >= 15 M docs/s on 8 cores\n",
              std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    std::int64_t matched = 0;
    for (const Row& r : oneRows[i]) matched += r.n;
    std::printf("   %s\n     %lld matched, %zu groups\n", shapes[i].title.c_str(),
                static_cast<long long>(matched), oneRows[i].size());
    std::printf("     one thread: best %.1f ms (median %.1f ms): %.2f M docs/s\n", one[i].best * 1e3,
                one[i].median * 1e3, double(n) / one[i].best / 1e6);
    std::printf("     one thread, results read as maps: best %.1f ms (median %.1f ms): %.2f M docs/s;"
                " results %s\n",
                oneMaps[i].best * 1e3, oneMaps[i].median * 1e3, double(n) / oneMaps[i].best / 1e6,
                mapRows[i] == oneRows[i] ? "identical" : "DIFFER");
    std::printf("     all cores:  best %.1f ms (median %.1f ms): %.2f M docs/s; results %s\n",
                all[i].best * 1e3, all[i].median * 1e3, double(n) / all[i].best / 1e6,
                allRows[i] == oneRows[i] ? "identical to one thread" : "DIFFER");
  }

  // 4. The SQLite reference.
  std::string refPath = folder + "/reference.db";
  std::filesystem::remove(refPath);
  std::filesystem::remove(refPath + "-wal");
  std::filesystem::remove(refPath + "-shm");
  Ref ref;
  auto buildStart = Clock::now();
  double sqlInsertSecs = 0;
  if (!BuildReference(ref, refPath, n, sqlInsertSecs)) {
    std::fprintf(stderr, "reference build failed\n");
    return 1;
  }
  double buildSecs = Seconds(buildStart);
  std::printf("\n4. the same aggregations in SQLite SQL (reference table built in %.1f s)\n", buildSecs);
  std::vector<double> sqlBest;
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    std::vector<Row> plainRows;
    const std::string plain = Sql(shapes[i]);
    RunSql(ref, plain, shapes[i].keys.size(), plainRows);  // warms the page cache
    Timing sqlPlain = Repeat(3, [&] { return RunSql(ref, plain, shapes[i].keys.size(), plainRows); });
    sqlBest.push_back(sqlPlain.best);
    std::printf("   %s\n     plain columns: best %.1f ms, %.2f M docs/s; results %s\n",
                shapes[i].title.c_str(), sqlPlain.best * 1e3, double(n) / sqlPlain.best / 1e6,
                SameRows(oneRows[i], plainRows) ? "equal" : "DIFFER");
    if (i == 0) {
      // The first shape once more over JSON text, as a store of documents in SQLite would run it.
      auto jx = [](const std::string& k) { return "json_extract(doc, '$." + k + "')"; };
      Shape js = shapes[0];
      js.where = jx("active") + " = 'Y' AND " + jx("receivercountry") + " IN (" + InText(kReceivers) +
                 ") AND " + jx("suppliertype") + " IN (" + InText(kTypes) + ")";
      std::string json = Sql(js, "docs");
      for (const auto& k : js.keys) {
        const std::string col = k + ", ";
        json.replace(json.find(col), col.size(), jx(k) + ", ");
      }
      json.replace(json.find("sum(fte)"), 8, "sum(" + jx("fte") + ")");
      std::vector<Row> jsonRows;
      RunSql(ref, json, js.keys.size(), jsonRows);
      Timing sqlJson = Repeat(3, [&] { return RunSql(ref, json, js.keys.size(), jsonRows); });
      std::printf("     json_extract:  best %.1f ms, %.2f M docs/s; results %s\n", sqlJson.best * 1e3,
                  double(n) / sqlJson.best / 1e6, SameRows(oneRows[0], jsonRows) ? "equal" : "DIFFER");
      std::printf("     pipeline / json_extract, one thread: %.2fx\n", sqlJson.best / one[0].best);
    }
    std::printf("     pipeline speed / SQLite plain columns: one thread %.2fx, all cores %.2fx"
                " (above 1: the pipeline is faster)\n",
                sqlPlain.best / one[i].best, sqlPlain.best / all[i].best);
  }

  double sqlLoad = double(n) / sqlInsertSecs;
  std::printf("\n5. writes against SQLite inserting the same rows into plain columns\n"
              "   (one prepared INSERT reused, one transaction, commit not timed): %.0f rows/s\n",
              sqlLoad);
  std::printf("   Save, %d writers: %.2fx SQLite; InsertMany: %.2fx SQLite\n", kWriters,
              double(n) / saveSecs / sqlLoad, double(n) / insertManySecs / sqlLoad);

  sqlite3_close(ref.db);
  ref.db = nullptr;

  // 6. Loading JSON documents, from files written once.
  const std::string plainJson = folder + "/plain.jsonl", pooledJson = folder + "/pooled.jsonl";
  if (!WriteJsonLines(plainJson, false, n) || !WriteJsonLines(pooledJson, true, n)) {
    std::fprintf(stderr, "cannot write the JSON files\n");
    return 1;
  }
  double jsonOneCpu = 0, jsonAllCpu = 0;
  const double jsonOne = TimeJsonLoad(folder, "jsonone", plainJson, n, kInsertBlock, true, &jsonOneCpu);
  const double jsonAll = TimeJsonLoad(folder, "jsonall", plainJson, n, kInsertBlock, false, &jsonAllCpu);
  if (jsonOne == 0 || jsonAll == 0) return 1;
  std::printf("\n6. loading JSON documents (%.0f bytes each) from a file, InsertManyJson in calls of %lld\n",
              double(std::filesystem::file_size(plainJson)) / double(n), static_cast<long long>(kInsertBlock));
  std::printf("   on one core: %.2f s (%.1f processor s), %.0f docs/s (goal >= 60000)\n", jsonOne, jsonOneCpu,
              double(n) / jsonOne);
  std::printf("   spread over the cores: %.2f s (%.1f processor s), %.0f docs/s (goal >= 150000)\n", jsonAll,
              jsonAllCpu, double(n) / jsonAll);

  // 7. The column store over the same files and the same SQL.
  std::printf("\n7. the same loads and aggregations in DuckDB, 8 threads and 1 (ratios above 1: DuckDB is"
              " faster by that much)\n");
  std::vector<std::string> sql;
  for (const Shape& sh : shapes) sql.push_back(Sql(sh));
  const auto column = RunColumnStore(folder, sql, plainJson, pooledJson, reps, {8, 1});
  if (column.count(8) && column.count(1)) {
    const ColumnFigures& c8 = column.at(8);
    const ColumnFigures& c1 = column.at(1);
    for (std::size_t i = 0; i < shapes.size() && i < c8.best.size() && i < c1.best.size(); ++i) {
      std::int64_t matched = 0;
      double fte = 0;
      for (const Row& r : oneRows[i]) {
        matched += r.n;
        fte += r.fte;
      }
      const bool same = c8.groups[i] == std::int64_t(oneRows[i].size()) && c8.total[i] == matched &&
                        c1.groups[i] == c8.groups[i] && c1.total[i] == matched &&
                        std::fabs(c8.fte[i] - fte) <= 1e-6 * std::max(1.0, std::fabs(fte));
      std::printf("   %s\n     store one thread %.1f ms, all cores %.1f ms; SQLite %.1f ms; DuckDB 8 threads"
                  " %.1f ms, 1 thread %.1f ms; groups and totals %s\n",
                  shapes[i].title.c_str(), one[i].best * 1e3, all[i].best * 1e3, sqlBest[i] * 1e3,
                  c8.best[i] * 1e3, c1.best[i] * 1e3, same ? "equal" : "DIFFER");
      std::printf("     store all cores / DuckDB 8 threads: %.2fx%s; store one thread / DuckDB 1 thread: %.2fx%s\n",
                  all[i].best / c8.best[i], i == 3 ? " (goal <= 1.5x)" : "", one[i].best / c1.best[i],
                  i == 3 ? " (goal <= 1.5x)" : "");
    }
    const auto rowsLoad = [](const ColumnFigures& f) {
      auto it = f.load.find("rows");
      return it == f.load.end() ? 0.0 : it->second;
    };
    if (rowsLoad(c8) > 0 && rowsLoad(c1) > 0) {
      std::printf("   loading the JSON file: DuckDB 8 threads %.2f s (%.0f docs/s), 1 thread %.2f s (%.0f docs/s);"
                  " store spread / DuckDB 8 threads %.2fx, store one core / DuckDB 1 thread %.2fx\n",
                  rowsLoad(c8), double(n) / rowsLoad(c8), rowsLoad(c1), double(n) / rowsLoad(c1),
                  jsonAll / rowsLoad(c8), jsonOne / rowsLoad(c1));
    }
  }
  if (removeFolder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return 0;
}
