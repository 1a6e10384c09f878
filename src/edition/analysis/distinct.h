// An exact count of distinct byte strings in bounded memory, for answers
// that count the groups of a grouping without holding the groups.
//
//   DistinctKeys keys;
//   for (...) keys.Add(key);
//   Outcome<std::int64_t> n = keys.Count();
//
// The strings are gathered up to a budget; a full budget is sorted, its
// repeats dropped and written as one sorted run to a temporary file (gone
// with the counter, or with the process). Count merges the runs, at most
// kFanIn at a time (merged runs going back to the file until that many are
// left), and counts each string once. What it holds is the budget and the
// merge's read buffers, however many strings come.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/error.h"

namespace edition::analysis {

class DistinctKeys {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t(4) << 20;
  static constexpr std::size_t kFanIn = 32;

  // budget: the bytes of strings (and their places) gathered before a run
  // is written.
  explicit DistinctKeys(std::size_t budget = kDefaultBudget);
  ~DistinctKeys();
  DistinctKeys(const DistinctKeys&) = delete;
  DistinctKeys& operator=(const DistinctKeys&) = delete;

  // A failure to write is kept and answered by Count.
  void Add(std::string_view key);
  // The distinct strings added so far, or why they cannot be counted.
  toolkit::Outcome<std::int64_t> Count();
  // The sorted runs written to the file so far.
  std::size_t Runs() const { return runs_.size(); }

 private:
  struct Run {
    std::uint64_t at = 0, bytes = 0;
  };
  // The gathered strings sorted, each once.
  std::vector<std::string_view> Sorted();
  toolkit::Error Spill();
  toolkit::Error Write(std::string_view bytes);
  // Merges runs [from, to) into one run at the file's end, or counts their
  // distinct strings when count is given.
  toolkit::Error Merge(std::size_t from, std::size_t to, std::int64_t* count);

  std::size_t budget_;
  std::string bytes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keys_;  // (offset, length) in bytes_
  std::FILE* file_ = nullptr;
  std::uint64_t end_ = 0;  // bytes written to the file
  std::vector<Run> runs_;
  toolkit::Error err_;
  std::int64_t counted_ = -1;  // the last Count's, until a string is added
};

}  // namespace edition::analysis
