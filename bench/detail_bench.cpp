// The detail analysis's in-memory build over generated raw records: rows per
// second, against a baseline pass in the same run that only reads every field
// of every row once, and the peak resident memory.
// Run: detail_bench [rows]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "live/generate/detail.h"
#include "toolkit/value.h"

namespace {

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

M Row(int i) {
  static const char* types[] = {"TPS", "Systems", "IGS", "Teams", "FMI", "FMI_TPS"};
  M r = M::Make();
  for (const std::string& f : live::generate::DetailFields()) r.Set(f, Value(f + std::to_string(i % 17)));
  r.Set("productfunction", Value("PF" + std::to_string(i % 40)));
  r.Set("parentprocessname", Value("P" + std::to_string(i % 60)));
  r.Set("processname", Value("Q" + std::to_string(i % 300)));
  r.Set("suppliertype", Value(types[i % 6]));
  r.Set("supplierid", Value("S" + std::to_string(i % 500)));
  r.Set("contractid", Value(i % 9 ? "C" + std::to_string(i % 800) : "NULL"));
  r.Set("systemexternalyn", Value(i % 3 ? "Y" : "N"));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 50000;
  std::vector<M> rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) rows.push_back(Row(i));

  using Clock = std::chrono::steady_clock;
  auto t0 = Clock::now();
  std::size_t bytes = 0;
  for (const M& r : rows) {
    for (const std::string& f : live::generate::DetailFields()) bytes += r.GetString(f).size();
  }
  const double base = std::chrono::duration<double>(Clock::now() - t0).count();

  t0 = Clock::now();
  const std::vector<M> recs = live::generate::BuildDetailRecords(rows);
  const double build = std::chrono::duration<double>(Clock::now() - t0).count();

  const double baseRate = n / (base > 0 ? base : 1e-9);
  const double rate = n / (build > 0 ? build : 1e-9);
  std::printf("rows %d, read %zu bytes\n", n, bytes);
  std::printf("%-10s %12.0f rows/s\n", "read", baseRate);
  std::printf("%-10s %12.0f rows/s  %6.3f x read  %zu records  peak %7.1f MiB\n", "build", rate,
              baseRate > 0 ? rate / baseRate : 0, recs.size(), PeakMiB());
  return 0;
}
