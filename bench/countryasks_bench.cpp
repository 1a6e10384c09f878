// The analysis pages' asks with a receiving country picked, over a widget
// collection as the run writes it (a document per combination of the filter
// fields, kept nested under "_id"): a $match on the country and a grouping,
// the first such ask on the collection's state after a read of every
// document (the page's first view). Timed on a collection without the
// country's index, on one that declares it (the store makes an index for the
// second query that asks for it: the first is a scan), and on one whose
// index was made before (as after a run), with the making's own time; the
// three answers must be the same.
//
//   countryasks_bench [documents, default 200000] [repeats, default 3] [folder]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "measure.h"
#include "docstore/docstore.h"
#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace {

using bench::Clock;
using bench::Seconds;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kDb = "bench";
constexpr int kCountries = 40;

std::string Country(int i) { return "Country " + std::to_string(i); }

// A document of a widget collection: the fourteen filter fields and the
// step's own under "_id". Countries are skewed as the demo's are (a few
// large, many small).
M Doc(std::mt19937_64& rng, std::int64_t i) {
  std::uniform_real_distribution<double> u(0, 1);
  const int country = std::min(kCountries - 1, int(kCountries * u(rng) * u(rng)));
  auto pick = [&](const char* prefix, int n) { return std::string(prefix) + std::to_string(rng() % n); };
  static const char* kTypes[] = {"IGS", "Teams", "TPS", "FMI_TPS"};
  M id{{"receivercountry", Value(Country(country))},
       {"receiverlegalentity", Value(pick("Entity ", 300))},
       {"suppliercountry", Value(Country(int(rng() % kCountries)))},
       {"supplierlegalentity", Value(pick("Supplier entity ", 300))},
       {"suppliertype", Value(std::string(kTypes[rng() % 4]))},
       {"categoryname_", Value(pick("Category ", 12))},
       {"productfunction", Value(pick("Product ", 80))},
       {"pfpcritical", Value(std::string(rng() % 2 ? "Y" : "N"))},
       {"cefcritical", Value(std::string(rng() % 2 ? "Y" : "N"))},
       {"legalcontractsignatory", Value(pick("Signatory ", 60))},
       {"region", Value(pick("Region ", 6))},
       {"functiontype", Value(std::string(rng() % 3 ? "Service" : "Product"))},
       {"parentprocessname", Value(pick("Process ", 400))},
       {"Global_Process_Owner", Value(pick("Owner ", 200))},
       {"servicefte", Value(double(rng() % 40) / 4)},
       {"row", Value(i)}};
  return M{{"_id", Value(id)}};
}

List Stages(const std::string& country) {
  List l = List::Make();
  l.push_back(Value(M{{"$match", Value(M{{"_id.receivercountry",
                                            Value(M{{"$in", Value(List{Value(country)})}})}})}}));
  l.push_back(Value(M{{"$group", Value(M{{"_id", Value("$_id.suppliertype")},
                                         {"Count", Value(M{{"$sum", Value("$_id.servicefte")}})}})}}));
  l.push_back(Value(M{{"$sort", Value(M{{"Count", Value(-1)}})}}));
  return l;
}

std::string Answer(docstore::Session& s, const std::string& coll, const List& stages) {
  auto cur = s.Aggregate(kDb, coll, stages, true);
  if (cur.err) return "error: " + cur.err.Text();
  List rows = List::Make();
  for (M row; cur.value->Next(row);) rows.push_back(Value(row));
  if (cur.value->Err()) return "error: " + cur.value->Err().Text();
  return toolkit::JsonString(Value(rows));
}

std::int64_t ReadAll(docstore::Session& s, const std::string& coll) {
  auto cur = s.Find(kDb, coll, docstore::FindOptions{});
  std::int64_t n = 0;
  if (cur.err) return -1;
  for (M row; cur.value->Next(row);) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t n = argc > 1 ? std::atoll(argv[1]) : 200000;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string folder =
      argc > 3 ? argv[3] : (std::filesystem::temp_directory_path() / "countryasks_bench").string();
  std::filesystem::remove_all(folder);
  docstore::DialInfo info;
  info.host = "embedded";
  info.dataFolder = folder;
  info.database = kDb;
  auto dial = docstore::Dial(info);
  if (dial.err) {
    std::fprintf(stderr, "countryasks_bench: %s\n", dial.err.Text().c_str());
    return 1;
  }
  docstore::Session& s = *dial.value;
  docstore::IndexDef ix;
  ix.name = "indexwidgetcountry";
  ix.keys = {"_id.receivercountry"};
  const char* kPlain = "plain";
  const char* kIndexed = "indexed";
  for (const char* coll : {kIndexed}) {
    if (toolkit::Error e = s.EnsureIndex(kDb, coll, ix)) {
      std::fprintf(stderr, "countryasks_bench: %s\n", e.Text().c_str());
      return 1;
    }
  }
  for (const char* coll : {kPlain, kIndexed}) {
    std::mt19937_64 rng(7);
    std::vector<M> batch;
    for (std::int64_t i = 0; i < n; ++i) {
      batch.push_back(Doc(rng, i));
      if (batch.size() == 10000 || i + 1 == n) {
        if (toolkit::Error e = s.InsertMany(kDb, coll, batch)) {
          std::fprintf(stderr, "countryasks_bench: %s\n", e.Text().c_str());
          return 1;
        }
        batch.clear();
      }
    }
  }
  std::printf("%lld documents, %d countries; the ask: the largest country and a small one\n",
              (long long)n, kCountries);
  const M never{{"_id.receivercountry", Value(M{{"$in", Value(List{Value("\x01")})}})}};
  bool same = true;
  for (const std::string& country : {Country(0), Country(20)}) {
    const List stages = Stages(country);
    double plain = 1e9, declared = 1e9, made = 1e9, making = 1e9;
    std::string want;
    for (int r = 0; r < repeats; ++r) {
      // A new state of each collection (a write), read whole once as a
      // page's first view reads it.
      for (const char* coll : {kPlain, kIndexed}) {
        (void)s.Insert(kDb, coll, M{{"_id", Value(M{{"receivercountry", Value("none")}, {"r", Value(r)}})}});
        (void)ReadAll(s, coll);
      }
      auto t = Clock::now();
      const std::string a = Answer(s, kPlain, stages);
      plain = std::min(plain, Seconds(Clock::now() - t));
      t = Clock::now();
      const std::string b = Answer(s, kIndexed, stages);
      declared = std::min(declared, Seconds(Clock::now() - t));
      // Again on a new state, its index made first.
      (void)s.Insert(kDb, kIndexed, M{{"_id", Value(M{{"receivercountry", Value("none")}, {"r2", Value(r)}})}});
      (void)ReadAll(s, kIndexed);
      t = Clock::now();
      for (int ask = 0; ask < 2; ++ask) (void)s.Count(kDb, kIndexed, never);
      making = std::min(making, Seconds(Clock::now() - t));
      t = Clock::now();
      const std::string c = Answer(s, kIndexed, stages);
      made = std::min(made, Seconds(Clock::now() - t));
      if (want.empty()) want = a;
      same = same && a == want && b == want && c == want && a.rfind("error", 0) != 0;
    }
    std::printf("%s (best of %d): no index %.1f ms | index declared, its first ask %.1f ms | "
                "index made before %.1f ms (making it: %.1f ms)\n",
                country.c_str(), repeats, plain * 1e3, declared * 1e3, made * 1e3, making * 1e3);
  }
  std::printf("answers the same: %s\n", same ? "yes" : "NO");
  s.Close();
  std::filesystem::remove_all(folder);
  return same ? 0 : 1;
}
