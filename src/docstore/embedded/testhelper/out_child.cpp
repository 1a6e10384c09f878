// Test helper: opens the database "app" in the given folder and, until it is
// killed, either replaces the collection "target" with the documents of "src"
// through $out, over and over, or (with "save") saves documents into
// "saved" from four threads, printing "<writer> <n>" for each save once it
// has been answered, and "restarts <count>" whenever the log has started over
// once more (the log's checkpoint size is made small, so that it starts over
// often). Prints "ready" once the database is open.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "docstore/embedded/embedded.h"
#include "docstore/embedded/store.h"

namespace {

int SaveUntilKilled(const std::string& folder, docstore::Session& s) {
  auto db = docstore::embedded::Database::Open(
      std::filesystem::canonical(folder).string() + "/app.db", "app");
  if (db.err) {
    std::fprintf(stderr, "%s\n", db.err.Text().c_str());
    return 1;
  }
  db.value->SetCheckpointFrames(8);
  std::printf("ready\n");
  std::fflush(stdout);
  std::mutex out;
  std::uint64_t restartsShown = 0;
  std::vector<std::jthread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      auto ws = s.Clone();
      const std::string pad(3000, char('a' + w));
      for (int n = 0;; ++n) {
        toolkit::M d{{"_id", std::to_string(w) + "-" + std::to_string(n)},
                     {"w", w},
                     {"n", n},
                     {"pad", pad}};
        if (auto e = ws->Save("", "saved", d)) {
          std::fprintf(stderr, "%s\n", e.Text().c_str());
          std::_Exit(1);
        }
        const std::uint64_t restarts = db.value->Checkpoints().restarts;
        std::lock_guard lk(out);
        std::printf("%d %d\n", w, n);
        if (restarts > restartsShown) {
          restartsShown = restarts;
          std::printf("restarts %llu\n", static_cast<unsigned long long>(restarts));
        }
        std::fflush(stdout);
      }
    });
  }
  return 0;  // not reached: the writers run until the process is killed
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "save")) {
    std::fprintf(stderr, "usage: %s <folder> [save]\n", argv[0]);
    return 2;
  }
  docstore::DialInfo info;
  info.host = "embedded";
  info.database = "app";
  auto s = docstore::embedded::OpenEmbedded(info, argv[1]);
  if (s.err) {
    std::fprintf(stderr, "%s\n", s.err.Text().c_str());
    return 1;
  }
  if (argc == 3) return SaveUntilKilled(argv[1], *s.value);
  toolkit::List stages{toolkit::Value(toolkit::M{{"$match", toolkit::M::Make()}}),
                       toolkit::Value(toolkit::M{{"$out", "target"}})};
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    auto c = s.value->Aggregate("", "src", stages, true);
    if (c.err) {
      std::fprintf(stderr, "%s\n", c.err.Text().c_str());
      return 1;
    }
  }
}
