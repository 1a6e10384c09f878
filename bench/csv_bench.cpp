// Benchmark of the "csv" driver of Holdra over one generated file.
//
//   csv_bench [rows] [folder]
//
// rows: data rows of the file (default 1000000). folder (default: a new
// temporary folder, removed at the end) receives the file. The file has an
// int, a text, an int, a float and a date column. Printed, from one run, as
// rows per second with the ratio to the baseline and the peak resident
// memory so far:
//   1. line read: the file read line by line, nothing parsed (the baseline);
//   2. cursor: making a cursor with "$gt" on an int column and "$eq" on a
//      text column (about 10 % of the rows match), which scans the file;
//   3. fetch: fetching the matches in pages of 1000;
//   4. update: one UPDATE that rewrites the file.
// The memory stays flat as the file grows: no step holds the file.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "holdra/connection.h"
#include "holdra/dbc/csv/codec.h"
#include "holdra/dbc/csv/csv.h"

namespace {

using Clock = std::chrono::steady_clock;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Peak resident memory in MiB (VmHWM).
double PeakMiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void WriteFile(const std::string& path, std::int64_t rows) {
  std::ofstream out(path, std::ios::binary);
  std::string chunk;
  holdra::csv::Writer::Encode({"id", "grp", "qty", "price", "day"}, ',', chunk);
  char price[32], day[16];
  for (std::int64_t i = 1; i <= rows; ++i) {
    std::snprintf(price, sizeof price, "%lld.%02lld", 1 + (long long)(i % 1000), (long long)(i % 100));
    std::snprintf(day, sizeof day, "2016-%02lld-%02lld", 1 + (long long)(i % 12), 1 + (long long)(i % 28));
    holdra::csv::Writer::Encode(
        {std::to_string(i), "g" + std::to_string(i % 5), std::to_string(i % 100 + 1), price, day}, ',', chunk);
    if (chunk.size() > (1 << 20)) {
      out << chunk;
      chunk.clear();
    }
  }
  out << chunk;
}

void Report(const char* step, std::int64_t rows, double secs, double baseline) {
  const double rate = secs > 0 ? double(rows) / secs : 0;
  std::printf("%-10s %12.0f rows/s  %6.3f x line read  peak %7.1f MiB\n", step, rate,
              baseline > 0 ? rate / baseline : 0, PeakMiB());
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
  std::string folder = argc > 2 ? argv[2] : "";
  bool removeFolder = false;
  if (folder.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "csv-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    folder = tmpl;
    removeFolder = true;
  }
  const std::string path = folder + "/table.csv";
  WriteFile(path, rows);
  std::printf("csv_bench: %lld rows, %.1f MiB file\n", (long long)rows,
              double(std::filesystem::file_size(path)) / (1 << 20));

  auto start = Clock::now();
  std::int64_t lines = 0;
  {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) ++lines;
  }
  const double baseSecs = Seconds(start);
  const double baseline = baseSecs > 0 ? double(rows) / baseSecs : 0;
  Report("line read", rows, baseSecs, baseline);

  auto ci = std::make_shared<holdra::ConnectionInfo>();
  ci->Host = path;
  ci->Settings = M{{"useheader", true}};
  auto made = holdra::NewConnection("csv", ci);
  if (made.err || made.value->Connect()) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    return 1;
  }
  std::shared_ptr<holdra::IConnection> conn = made.value;

  start = Clock::now();
  auto cursor = conn->NewQuery()
                    ->Select("*")
                    ->Where(holdra::Filter{"qty", "$gt", 50}, holdra::Filter{"grp", "$eq", "g1"})
                    ->Cursor(M::Make());
  if (cursor.err) {
    std::fprintf(stderr, "%s\n", cursor.err.Text().c_str());
    return 1;
  }
  Report("cursor", rows, Seconds(start), baseline);
  const std::int64_t matches = cursor.value->Count();

  start = Clock::now();
  std::int64_t fetched = 0;
  for (;;) {
    Value page{List::Make()};
    if (toolkit::Error e = cursor.value->Fetch(page, 1000, false)) {
      std::fprintf(stderr, "%s\n", e.Text().c_str());
      return 1;
    }
    if (page.AsList()->empty()) break;
    fetched += std::int64_t(page.AsList()->size());
  }
  Report("fetch", rows, Seconds(start), baseline);
  std::printf("           %lld matches counted, %lld fetched\n", (long long)matches, (long long)fetched);
  cursor.value->Close();

  start = Clock::now();
  toolkit::Error e = conn->NewQuery()
                         ->Update()
                         ->Where(holdra::Filter{"grp", "$eq", "g2"})
                         ->Exec(M{{"data", Value(M{{"qty", 7}})}});
  if (e) {
    std::fprintf(stderr, "%s\n", e.Text().c_str());
    return 1;
  }
  Report("update", rows, Seconds(start), baseline);
  conn->Close();
  if (removeFolder) std::filesystem::remove_all(folder);
  return lines == rows + 1 ? 0 : 1;
}
