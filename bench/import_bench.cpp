// Benchmark of the extract import: a generated DV extract imported into the
// embedded database with the live edition's kinds (ten save workers, the
// staging indexes), as the upload page's "process" does.
//
//   import_bench [rows] [folder] [only-import]
//
// rows: data lines of the DV extract (default 100000). folder (default: a new
// temporary folder, removed at the end) receives the extract, the upload
// folder and the database files. Printed, from one run:
//   1. parse: splitting the lines and building the row documents alone, on
//      one thread (the baseline);
//   2. store: the same rows saved by the import's workers alone (no
//      parsing), as maps and as BSON rows;
//   3. import: the whole import, from the request to the record at status 3,
//      rows per second;
//   4. the ratios of the import to the parse and to the store taking the
//      same rows alone (as maps, and as the import's BSON rows into a
//      collection with the kind's indexes: the pace the import cannot beat).
// A third argument "only-import" skips the baselines (for profiling the
// import alone); folder "-" means a new temporary folder, as when none is given.
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demo_rows.h"
#include "demogen/demogen.h"
#include "docstore/docstore.h"
#include "edition/engines/import.h"
#include "edition/engines/progress.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "live/controllers/upload_kinds.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace eng = edition::engines;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Processor seconds of this process (user and system, all threads).
double ProcessSeconds() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Rows per second the store takes docs at, from the import's save workers
// (settings.workers threads, settings.batchRows rows per call) into a new
// database in folder: as maps (kind null), or as BSON rows into a collection
// with the kind's indexes, the way the import hands them over. -1 on a
// failure.
double StoreRate(const std::string& folder, const eng::ImportSettings& settings,
                 const eng::UploadKind* kind, const std::vector<toolkit::M>& docs) {
  std::filesystem::create_directories(folder);
  auto sc = bench::OpenEmbedded(folder);
  if (sc.err) {
    std::fprintf(stderr, "open: %s\n", sc.err.Text().c_str());
    return -1;
  }
  auto session = std::dynamic_pointer_cast<holdra::mongo::Connection>(sc.value)->SharedSession();
  std::vector<std::vector<std::uint8_t>> bson;
  if (kind) {
    for (const eng::ImportIndex& ix : kind->indexes) {
      docstore::IndexDef def;
      def.name = ix.name;
      def.keys = ix.keys;
      def.background = def.sparse = def.dropDups = true;
      if (toolkit::Error e = session->EnsureIndex("ocir", "store", def)) {
        std::fprintf(stderr, "index: %s\n", e.Text().c_str());
        return -1;
      }
    }
    bson.resize(docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
      if (toolkit::Error e = toolkit::ToBson(docs[i], bson[i])) {
        std::fprintf(stderr, "bson: %s\n", e.Text().c_str());
        return -1;
      }
    }
  }
  const std::size_t batch = std::size_t(settings.batchRows);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto t = Clock::now();
  {
    std::vector<std::jthread> ts;
    for (int w = 0; w < settings.workers; ++w) {
      ts.emplace_back([&] {
        auto own = session->Clone();
        for (;;) {
          std::size_t from = next.fetch_add(batch);
          if (from >= docs.size()) break;
          const std::size_t to = std::min(docs.size(), from + batch);
          toolkit::Error e;
          if (kind) {
            e = own->InsertManyBson("ocir", "store",
                                    std::vector<std::vector<std::uint8_t>>(
                                        bson.begin() + std::ptrdiff_t(from),
                                        bson.begin() + std::ptrdiff_t(to)));
          } else {
            e = own->InsertMany("ocir", "store",
                                std::vector<toolkit::M>(docs.begin() + std::ptrdiff_t(from),
                                                        docs.begin() + std::ptrdiff_t(to)));
          }
          if (e) {
            std::fprintf(stderr, "insert: %s\n", e.Text().c_str());
            failed = true;
          }
        }
        own->Close();
      });
    }
  }
  const double rate = double(docs.size()) / Seconds(t);
  sc.value->Close();
  return failed ? -1 : rate;
}

// A digest of the rows in coll, whatever their order (each row's BSON
// without its "_id" and "file", which differ run to run, hashed; the hashes
// added): two builds that store the same rows print the same digest. Also
// counts the rows whose "_id" is no new id or whose "file" is not file.
std::uint64_t RowsDigest(docstore::Session& s, const std::string& coll, const std::string& file,
                         std::int64_t& rows, std::int64_t& odd) {
  rows = 0;
  odd = 0;
  std::uint64_t sum = 0;
  docstore::FindOptions all;
  auto c = s.Find("ocir", coll, all);
  if (c.err || !c.value) {
    std::fprintf(stderr, "read %s: %s\n", coll.c_str(), c.err.Text().c_str());
    return 0;
  }
  // One row at a time: a million rows as maps would not fit in memory.
  std::vector<std::uint8_t> bytes;
  toolkit::M doc;
  while (c.value->Next(doc)) {
    ++rows;
    if (!doc.Get("_id").AsObjectId() || doc.GetString("file") != file) ++odd;
    toolkit::M rest = toolkit::M::Make();
    for (const std::string& k : doc.Keys()) {
      if (k != "_id" && k != "file") rest.Set(k, doc.Get(k));
    }
    if (toolkit::ToBson(rest, bytes)) ++odd;
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    sum += h;
    doc = toolkit::M();
  }
  if (toolkit::Error e = c.value->Err()) {
    std::fprintf(stderr, "read %s: %s\n", coll.c_str(), e.Text().c_str());
    ++odd;
  }
  c.value->Close();
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 100000;
  std::string folder;
  bool removeFolder = false;
  const bool onlyImport = argc > 3 && std::string(argv[3]) == "only-import";
  if (argc > 2 && std::string(argv[2]) != "-") {
    folder = argv[2];
    std::filesystem::create_directories(folder);
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "import-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      std::fprintf(stderr, "cannot make a temporary folder\n");
      return 1;
    }
    folder = tmpl;
    removeFolder = true;
  }

  demogen::Options o;
  o.rows = rows;
  o.seed = 42;
  std::vector<demogen::Written> written;
  if (toolkit::Error e = demogen::GenerateToDir(o, folder + "/extracts", written)) {
    std::fprintf(stderr, "generate: %s\n", e.Text().c_str());
    return 1;
  }
  std::string dvPath;
  for (const auto& w : written) {
    if (w.kind == demogen::Kind::DV) dvPath = w.path;
  }
  std::string content;
  {
    std::ifstream in(dvPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    content = ss.str();
  }
  const eng::ImportSettings& settings = live::LiveImportSettings();
  const eng::UploadKind* dv = eng::FindKind(settings, "DV_demo.txt");

  double parseSec = 0, storeRate = 0, bsonRate = 0;
  std::int64_t built = 0;
  if (!onlyImport) {
    // 1. parse only
    auto t0 = Clock::now();
    eng::Lines lines = eng::SplitLines(content, settings.maxLineBytes);
    for (std::size_t i = 1; i < lines.lines.size(); ++i) {
      toolkit::M row =
          eng::BuildRow(settings, dv->columns, dvPath, eng::SplitFields(lines.lines[i], "|"));
      built += row.size() > 0 ? 1 : 0;
    }
    parseSec = Seconds(t0);

    // 2. the store alone, from maps and from BSON rows
    std::vector<toolkit::M> docs;
    docs.reserve(lines.lines.size());
    for (std::size_t i = 1; i < lines.lines.size(); ++i) {
      docs.push_back(
          eng::BuildRow(settings, dv->columns, dvPath, eng::SplitFields(lines.lines[i], "|")));
    }
    storeRate = StoreRate(folder + "/store", settings, nullptr, docs);
    if (storeRate < 0) return 1;
    bsonRate = StoreRate(folder + "/storebson", settings, dv, docs);
    if (bsonRate < 0) return 1;
  }

  // 3. the import
  std::string dbFolder = folder + "/db";
  std::filesystem::create_directories(dbFolder);
  auto conn = bench::OpenEmbedded(dbFolder);
  if (conn.err) {
    std::fprintf(stderr, "open: %s\n", conn.err.Text().c_str());
    return 1;
  }
  auto stored = eng::StoreUpload(settings, *conn.value, folder, "DV_demo.txt", content, "|");
  if (stored.err) {
    std::fprintf(stderr, "upload: %s\n", stored.err.Text().c_str());
    return 1;
  }
  eng::RunGuard guard;
  eng::ImportEnv env;
  env.conn = conn.value.get();
  env.connect = [dbFolder] { return bench::OpenEmbedded(dbFolder); };
  env.guard = &guard;
  auto t1 = Clock::now();
  double importCpu = ProcessSeconds();
  eng::ImportAnswer a = eng::StartImport(settings, env, stored.value.record.GetString("_id"));
  guard.JoinAll();
  double importSec = Seconds(t1);
  importCpu = ProcessSeconds() - importCpu;
  auto rec = eng::ReadUploadLog(*conn.value, stored.value.record.GetString("_id"));
  std::int64_t inserted = toolkit::ToInt(rec.value.Get("insertedrows"));
  std::int64_t status = toolkit::ToInt(rec.value.Get("status"));
  std::int64_t storedRows = 0, oddRows = 0;
  const std::uint64_t digest = RowsDigest(
      *std::dynamic_pointer_cast<holdra::mongo::Connection>(conn.value)->SharedSession(), dv->target,
      rec.value.GetString("filepath") + "/" + rec.value.GetString("filename"), storedRows, oddRows);
  conn.value->Close();

  double parseRate = double(built) / parseSec;
  double importRate = double(inserted) / importSec;
  std::printf("import_bench: %lld DV rows (%.1f MiB)\n", static_cast<long long>(rows),
              double(content.size()) / 1048576.0);
  std::printf("  answer              %s\n", a.message.c_str());
  if (!onlyImport) {
    std::printf("  parse (baseline)    %10.0f rows/s  (%.3f s, one thread)\n", parseRate, parseSec);
    std::printf("  store (baseline)    %10.0f rows/s  (prebuilt documents, %d threads)\n", storeRate,
                settings.workers);
    std::printf("  store BSON rows     %10.0f rows/s  (prebuilt BSON rows into an indexed collection,"
                " %d threads)\n",
                bsonRate, settings.workers);
  }
  std::printf("  import              %10.0f rows/s  (%.3f s, %.1f processor s, status %lld, %lld rows"
              " saved)\n",
              importRate, importSec, importCpu, static_cast<long long>(status),
              static_cast<long long>(inserted));
  if (!onlyImport) {
    std::printf("  ratio import/parse  %10.3f\n", importRate / parseRate);
    std::printf("  ratio import/store  %10.3f\n", importRate / storeRate);
    std::printf("  ratio import/BSON   %10.3f  (the import against the store's own pace)\n",
                importRate / bsonRate);
  }
  std::printf("  stored rows         %10lld  digest %016llx (ids and file aside, any order), %lld odd\n",
              static_cast<long long>(storedRows), static_cast<unsigned long long>(digest),
              static_cast<long long>(oddRows));
  std::printf("  goal                %10d rows/s  %s\n", 100000,
              importRate >= 100000 ? "met" : "NOT met");

  if (removeFolder) {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  return status == eng::kUploadDone && inserted == rows && storedRows == rows && oddRows == 0 ? 0 : 2;
}
