// The asks the pages send once a user has filtered (a receiving country
// picked, a legal entity picked, a grid's page 2, a sort), timed in the
// embedded store over the rows a real load left and in DuckDB over the same
// rows, in one run.
//
//   filteredasks_bench DATA ASKS [repeats, 5] [work folder] [only] [threads, "0,1"] [budget MiB]
//
// DATA is a copy of a loaded server's data folder (it is opened read and
// write: never the folder of a running server), ASKS a file of asks (see
// bench/filteredasks.txt), the work folder (default DATA/../filteredasks)
// keeps each collection's rows as JSON lines and DuckDB's database between
// runs; only (comma-separated texts) keeps the asks whose name holds any;
// threads lists the store's aggregation threads to run with (0: as the
// server takes them, every core the machine leaves free; 1: one thread),
// and DuckDB runs with as many threads as cores for 0 and with the same
// number otherwise ("-": the rows are only written and loaded into DuckDB); budget is the store's memory budget (default: the
// process's, half the physical memory).
//
// Each ask is run repeats times per thread count, the store's kept answers
// cleared before each run, every result read (as BSON, as a route's cursor
// hands it out). The first run is printed beside the best and the median:
// a filter's first ask may make an index the later ones use. Both engines'
// answers are reduced to the same figures (rows, the sum of every number,
// a digest of every text) and compared.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "docstore/docstore.h"
#include "docstore/embedded/memo.h"
#include "measure.h"
#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace {

using bench::Clock;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

double Since(Clock::time_point from) { return bench::Seconds(Clock::now() - from); }

double LoadAverage() {
  double l[3] = {0, 0, 0};
  return ::getloadavg(l, 3) < 1 ? 0.0 : l[0];
}

// One ask: what a route sends to the store for one filtered body, and the
// same question in SQL over the tables named after "<db>_<collection>".
struct Ask {
  std::string name, db, coll;
  std::string kind;  // "aggregate", "find" or "count"
  std::string body;  // the pipeline; find's {filter, projection, sort, skip, limit}; count's filter
  std::string sql;
  std::string Table() const { return db + "_" + coll; }
};

// An index the server declares on a collection at its start (a folder
// loaded by an older build may lack it): made before the asks are timed.
struct IndexLine {
  std::string db, coll;
  docstore::IndexDef def;
};

// Blocks of "key text" lines, one ask per block, blank lines between them;
// '#' lines are comments; "index DB COLL NAME KEY[,KEY...]" lines name the
// indexes to declare.
bool ReadAsks(const std::string& path, std::vector<Ask>& out, std::vector<IndexLine>& indexes) {
  std::ifstream f(path);
  if (!f) return false;
  Ask a;
  auto flush = [&] {
    if (!a.name.empty()) out.push_back(a);
    a = Ask{};
  };
  for (std::string line; std::getline(f, line);) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      flush();
      continue;
    }
    const auto sp = line.find(' ');
    const std::string key = line.substr(0, sp), text = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (key == "index") {
      std::stringstream ss(text);
      IndexLine ix;
      std::string keys;
      ss >> ix.db >> ix.coll >> ix.def.name >> keys;
      for (std::stringstream ks(keys); ks.good();) {
        std::string k;
        std::getline(ks, k, ',');
        if (!k.empty()) ix.def.keys.push_back(k);
      }
      if (ix.def.keys.empty()) {
        std::fprintf(stderr, "%s: index line \"%s\" names no key\n", path.c_str(), line.c_str());
        return false;
      }
      indexes.push_back(ix);
    } else if (key == "ask") a.name = text;
    else if (key == "db") a.db = text;
    else if (key == "coll") a.coll = text;
    else if (key == "aggregate" || key == "find" || key == "count") a.kind = key, a.body = text;
    else if (key == "sql") a.sql = text;
    else {
      std::fprintf(stderr, "%s: unknown line \"%s\"\n", path.c_str(), line.c_str());
      return false;
    }
  }
  flush();
  for (const Ask& k : out) {
    if (k.db.empty() || k.coll.empty() || k.kind.empty() || k.sql.empty()) {
      std::fprintf(stderr, "%s: ask \"%s\" lacks its db, coll, body or sql\n", path.c_str(), k.name.c_str());
      return false;
    }
  }
  return true;
}

std::uint32_t Fnv(const std::string& s) {
  std::uint32_t h = 0x811c9dc5u;
  for (unsigned char c : s) h = (h ^ c) * 0x01000193u;
  return h;
}

// What an answer is reduced to on both sides (see bench/duckdb/asks.mjs).
struct Figures {
  std::int64_t rows = 0;
  double sum = 0;
  std::uint32_t digest = 0;
};

void Walk(const Value& v, Figures& f) {
  if (const auto* s = v.AsString()) f.digest += Fnv(*s);
  else if (const auto* o = v.AsObjectId()) f.digest += Fnv(*o == toolkit::ObjectId{} ? std::string() : o->Hex());
  else if (const auto* i = v.AsInt32()) f.sum += *i;
  else if (const auto* l = v.AsInt64()) f.sum += double(*l);
  else if (const auto* u = v.AsUInt64()) f.sum += double(*u);
  else if (const auto* d = v.AsDouble()) f.sum += *d;
  else if (const auto* m = v.AsMap()) {
    for (const auto& e : m->entries()) Walk(e.second, f);
  } else if (const auto* li = v.AsList()) {
    for (const Value& x : li->items()) Walk(x, f);
  }
}

bool SameFigures(const Figures& a, const Figures& b) {
  const double tol = 1e-9 * std::max({1.0, std::fabs(a.sum), std::fabs(b.sum)});
  return a.rows == b.rows && a.digest == b.digest && std::fabs(a.sum - b.sum) <= tol;
}

// Runs one ask in the store; with f, the answer decoded and reduced (not
// timed); without, every result read as BSON and counted.
bool RunStore(docstore::Session& s, const Ask& a, const Value& body, Figures* f, std::int64_t& rows) {
  rows = 0;
  if (a.kind == "count") {
    auto n = s.Count(a.db, a.coll, body.ToMap());
    if (n.err) {
      std::fprintf(stderr, "%s: %s\n", a.name.c_str(), n.err.Text().c_str());
      return false;
    }
    rows = 1;
    if (f) *f = Figures{1, double(n.value), 0};
    return true;
  }
  toolkit::Outcome<std::unique_ptr<docstore::Cursor>> cur;
  if (a.kind == "aggregate") {
    cur = s.Aggregate(a.db, a.coll, body.AsList() ? *body.AsList() : List::Make(), true);
  } else {
    const M def = body.ToMap();
    docstore::FindOptions o;
    auto num = [&](const char* key) {
      const Value& v = def.Get(key);
      return v.AsDouble() ? std::int64_t(*v.AsDouble()) : std::int64_t(0);
    };
    o.filter = def.Get("filter").ToMap();
    o.projection = def.Get("projection").ToMap();
    o.sort = def.Get("sort").ToMap();
    o.skip = num("skip");
    o.limit = num("limit");
    cur = s.Find(a.db, a.coll, o);
  }
  if (cur.err) {
    std::fprintf(stderr, "%s: %s\n", a.name.c_str(), cur.err.Text().c_str());
    return false;
  }
  if (f) {
    *f = Figures{};
    for (M doc; cur.value->Next(doc);) {
      ++f->rows;
      Walk(Value(doc), *f);
    }
    rows = f->rows;
    return !cur.value->Err();
  }
  docstore::BsonRef doc;
  while (cur.value->NextBson(doc)) ++rows;
  return !cur.value->BsonErr();
}

// Writes a collection's documents as JSON lines, compressed (DuckDB reads
// them so; at 1,000,000 rows the plain text would take some 20 GB), once: a
// file kept from an earlier run is used again.
bool Export(docstore::Session& s, const Ask& a, const std::string& path, std::int64_t& docs) {
  docs = 0;
  if (std::filesystem::exists(path)) return true;
  gzFile out = ::gzopen((path + ".part").c_str(), "wb1");
  if (!out) return false;
  auto cur = s.Find(a.db, a.coll, docstore::FindOptions{});
  bool ok = !cur.err;
  for (M doc; ok && cur.value->Next(doc);) {
    std::string line = toolkit::JsonString(Value(doc));
    line += '\n';
    ok = ::gzwrite(out, line.data(), unsigned(line.size())) == int(line.size());
    ++docs;
  }
  ok = ::gzclose(out) == Z_OK && ok && !cur.value->Err();
  if (!ok) return false;
  std::filesystem::rename(path + ".part", path);
  return true;
}

struct Timing {
  double first = 0, best = 0, median = 0;
};

struct ColumnFigures {
  Timing t;
  Figures f;
};

// bench/duckdb/asks.mjs over the tables; per thread count, per ask.
std::map<int, std::vector<ColumnFigures>> RunColumnStore(const std::string& work, const std::vector<Ask>& asks,
                                                         const std::map<std::string, std::string>& tables,
                                                         int reps, const std::vector<int>& threads) {
  const std::string dir = DOCSTORE_BENCH_DUCKDB_DIR;
  if (!std::filesystem::exists(dir + "/node_modules/@duckdb/node-api")) {
    std::printf("(DuckDB not installed: run `npm ci --prefix bench/duckdb` once)\n");
    return {};
  }
  const std::string tablesFile = work + "/duckdb-tables.txt", queries = work + "/duckdb-asks.sql";
  {
    std::ofstream t(tablesFile, std::ios::trunc), q(queries, std::ios::trunc);
    for (const auto& [name, file] : tables) t << name << '\t' << file << '\n';
    for (const Ask& a : asks) q << a.sql << '\n';
    if (!t.flush() || !q.flush()) return {};
  }
  std::string cmd = "node '" + dir + "/asks.mjs' '--db=" + work + "/duckdb.db' '" + tablesFile + "' '" + queries +
                    "' " + std::to_string(reps);
  for (int t : threads) cmd += " " + std::to_string(t);
  std::map<int, std::vector<ColumnFigures>> out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return {};
  char line[1024];
  while (std::fgets(line, sizeof line, p)) {
    char table[256];
    int t = 0, q = 0;
    double secs = 0, best = 0, median = 0, sum = 0;
    long long rows = 0;
    unsigned long digest = 0;
    if (std::sscanf(line, "load %d %255s %lf %lld", &t, table, &secs, &rows) == 4) {
      std::printf("DuckDB (%d threads): %s loaded in %.1f s, %lld rows\n", t, table, secs, rows);
    } else if (std::sscanf(line, "query %d %d %lf %lf %lld %lf %lu", &t, &q, &best, &median, &rows, &sum,
                           &digest) == 7) {
      auto& v = out[t];
      if (v.size() < std::size_t(q)) v.resize(std::size_t(q));
      v[std::size_t(q - 1)] = ColumnFigures{{best, best, median}, {rows, sum, std::uint32_t(digest)}};
    } else {
      std::fputs(line, stdout);
    }
  }
  if (::pclose(p) != 0) {
    std::printf("(DuckDB run failed: %s)\n", cmd.c_str());
    return {};
  }
  return out;
}

bool Wanted(const Ask& a, const std::string& only) {
  if (only.empty()) return true;
  std::stringstream ss(only);
  for (std::string part; std::getline(ss, part, ',');)
    if (!part.empty() && a.name.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Each line as it is made: a run cut short still shows what it timed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATA ASKS [repeats] [work folder] [only] [threads, e.g. 0,1] [budget MiB]\n",
                 argv[0]);
    return 2;
  }
  const std::string data = argv[1], asksFile = argv[2];
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const std::string work =
      argc > 4 && std::string(argv[4]) != "-" ? argv[4]
                                              : (std::filesystem::path(data).parent_path() / "filteredasks").string();
  const std::string only = argc > 5 && std::string(argv[5]) != "-" ? argv[5] : "";
  std::vector<int> threadCounts;
  for (std::stringstream ss(argc > 6 && std::string(argv[6]) != "-" ? argv[6] : argc > 6 ? "" : "0,1"); ss.good();) {
    std::string t;
    std::getline(ss, t, ',');
    if (!t.empty()) threadCounts.push_back(std::atoi(t.c_str()));
  }
  std::vector<Ask> all, asks;
  std::vector<IndexLine> indexes;
  if (!ReadAsks(asksFile, all, indexes)) return 2;
  for (const Ask& a : all)
    if (Wanted(a, only)) asks.push_back(a);
  std::vector<Value> bodies;
  for (const Ask& a : asks) {
    Value v;
    if (toolkit::Error e = toolkit::Unjson(a.body, v)) {
      std::fprintf(stderr, "%s: the body is no JSON: %s\n", a.name.c_str(), e.Text().c_str());
      return 2;
    }
    bodies.push_back(v);
  }
  std::filesystem::create_directories(work);
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("filteredasks: %zu asks, %d cores, load average %.1f at the start\n", asks.size(), cores, LoadAverage());

  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = data;
  if (argc > 7) info.memoryBudgetMiB = std::atoll(argv[7]);
  std::map<std::string, std::string> tables;  // DuckDB table -> JSON lines
  {
    auto s = docstore::Dial(info);
    if (s.err) {
      std::fprintf(stderr, "dial: %s\n", s.err.Text().c_str());
      return 1;
    }
    for (const IndexLine& ix : indexes) {
      // One of the name kept from the load (its options may differ) serves.
      if (toolkit::Error e = s.value->EnsureIndex(ix.db, ix.coll, ix.def);
          e && e.Text().find("already exists") == std::string::npos) {
        std::fprintf(stderr, "%s.%s: index %s: %s\n", ix.db.c_str(), ix.coll.c_str(), ix.def.name.c_str(),
                     e.Text().c_str());
        return 1;
      }
    }
    for (const Ask& a : asks) {
      if (tables.count(a.Table())) continue;
      const std::string path = work + "/" + a.Table() + ".jsonl.gz";
      const auto t0 = Clock::now();
      std::int64_t docs = 0;
      if (!Export(*s.value, a, path, docs)) {
        std::fprintf(stderr, "%s.%s: could not be written as JSON lines\n", a.db.c_str(), a.coll.c_str());
        return 1;
      }
      if (docs) std::printf("%s.%s: %lld documents written as JSON lines in %.1f s\n", a.db.c_str(), a.coll.c_str(),
                            static_cast<long long>(docs), Since(t0));
      tables[a.Table()] = path;
    }
  }

  // [thread count][ask]
  std::map<int, std::vector<Timing>> store;
  std::vector<Figures> storeFigures(asks.size());
  std::vector<bool> storeSame(asks.size(), true);
  for (int threads : threadCounts) {
    info.scanThreads = threads;
    auto s = docstore::Dial(info);
    if (s.err) return 1;
    std::set<std::string> loaded;
    for (const Ask& a : asks) {
      if (!loaded.insert(a.db + "." + a.coll).second) continue;
      const auto t0 = Clock::now();
      // A count with a condition reads every document into memory.
      auto n = s.value->Count(a.db, a.coll, M{{"_id", Value(M{{"$exists", Value(true)}})}});
      if (n.err) return 1;
      std::printf("store (%s): %s.%s read in %.2f s, %lld documents, resident %ld MiB\n",
                  threads == 1 ? "one thread" : threads == 0 ? "all cores" : std::to_string(threads).c_str(),
                  a.db.c_str(), a.coll.c_str(), Since(t0), static_cast<long long>(n.value), bench::ResidentMiB());
    }
    auto& v = store[threads];
    v.resize(asks.size());
    for (std::size_t i = 0; i < asks.size(); ++i) {
      std::vector<double> times;
      std::int64_t rows = 0;
      for (int r = 0; r < reps; ++r) {
        docstore::embedded::Answers().Clear();
        const auto t0 = Clock::now();
        if (!RunStore(*s.value, asks[i], bodies[i], nullptr, rows)) return 1;
        times.push_back(Since(t0));
      }
      v[i].first = times.front();
      std::sort(times.begin(), times.end());
      v[i].best = times.front();
      v[i].median = times[times.size() / 2];
      std::printf("store (%s): %s: %.1f / %.1f / %.1f ms\n", threads == 1 ? "one thread" : "all cores",
                  asks[i].name.c_str(), v[i].first * 1e3, v[i].best * 1e3, v[i].median * 1e3);
      docstore::embedded::Answers().Clear();
      Figures f;
      if (!RunStore(*s.value, asks[i], bodies[i], &f, rows)) return 1;
      if (threads == threadCounts.front()) storeFigures[i] = f;
      else if (!SameFigures(f, storeFigures[i])) storeSame[i] = false;
    }
  }

  if (threadCounts.empty()) {
    // Threads "-": the rows written and loaded into DuckDB's database only,
    // for a later run to time (a first run at a large size is long).
    RunColumnStore(work, {}, tables, 1, {cores});
    return 0;
  }
  std::vector<int> duckThreads;
  for (int t : threadCounts) duckThreads.push_back(t == 0 ? cores : t);
  auto column = RunColumnStore(work, asks, tables, reps, duckThreads);

  std::printf("\n%-58s %8s", "ask (ms: first / best / median)", "rows");
  for (int t : threadCounts) std::printf(" | store %-9s DuckDB %-3d  ratio", t == 0 ? "all" : std::to_string(t).c_str(),
                                          t == 0 ? cores : t);
  std::printf(" | answers\n");
  int differ = 0;
  for (std::size_t i = 0; i < asks.size(); ++i) {
    std::printf("%-58s %8lld", asks[i].name.c_str(), static_cast<long long>(storeFigures[i].rows));
    bool same = storeSame[i];
    for (std::size_t k = 0; k < threadCounts.size(); ++k) {
      const Timing& st = store[threadCounts[k]][i];
      std::printf(" | %.1f/%.1f/%.1f", st.first * 1e3, st.best * 1e3, st.median * 1e3);
      const auto c = column.find(duckThreads[k]);
      if (c != column.end() && c->second.size() > i) {
        const ColumnFigures& cf = c->second[i];
        std::printf("  %.1f/%.1f  %.2fx", cf.t.best * 1e3, cf.t.median * 1e3, st.best / std::max(cf.t.best, 1e-9));
        if (!SameFigures(cf.f, storeFigures[i])) {
          same = false;
          std::printf(" [DuckDB: %lld rows, sum %.6g, digest %u; store: sum %.6g, digest %u]",
                      static_cast<long long>(cf.f.rows), cf.f.sum, cf.f.digest, storeFigures[i].sum,
                      storeFigures[i].digest);
        }
      }
    }
    std::printf(" | %s\n", same ? "same" : "DIFFER");
    if (!same) ++differ;
  }
  std::printf("load average %.1f at the end; %d of %zu answers differ\n", LoadAverage(), differ, asks.size());
  return differ ? 3 : 0;
}
