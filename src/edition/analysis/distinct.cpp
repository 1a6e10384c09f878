/*
 * Counts distinct byte strings by external sorting. Strings gather in one buffer, and when the
 * budget is reached they are sorted, stripped of repeats and appended to a temporary file as a
 * run. If nothing was spilled, the count comes straight from memory; otherwise the remainder is
 * spilled too and the runs are merged through buffered readers, equal strings meeting at the front
 * of the merge. The first failure in adding or counting is kept and ends further work.
 */
#include "edition/analysis/distinct.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>

namespace edition::analysis {

namespace {

constexpr std::size_t kReadBuffer = std::size_t(64) << 10;

toolkit::Error Failure(std::string_view what) {
  return toolkit::Error::New("distinct count: " + std::string(what) + ": " + std::strerror(errno));
}

// One run read back in order, kReadBuffer bytes at a time.
class RunReader {
 public:
  RunReader(int fd, std::uint64_t at, std::uint64_t bytes) : fd_(fd), at_(at), end_(at + bytes) {}

  // The next string into key: 1; 0 at the run's end; -1 on a failure.
  int Next(std::string& key) {
    std::uint32_t n = 0;
    const int got = Take(reinterpret_cast<char*>(&n), sizeof n);
    if (got <= 0) return got;
    key.resize(n);
    // An empty string passes here, since Take of 0 bytes returns 1 without reading; only a missing
    // length means the run's end.
    return Take(key.data(), n) == 1 ? 1 : -1;
  }

 private:
  // Copies n bytes: 1; 0 when the run had ended before them; -1 on a
  // failure (or a run cut short).
  int Take(char* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (pos_ == buf_.size()) {
        if (at_ == end_) return done == 0 ? 0 : -1;
        const std::size_t want = std::size_t(std::min<std::uint64_t>(kReadBuffer, end_ - at_));
        buf_.resize(want);
        const ssize_t r = pread(fd_, buf_.data(), want, off_t(at_));
        if (r <= 0) return -1;
        // pread may return less than was asked for, so the buffer shrinks to what came and the
        // loop reads on from there.
        buf_.resize(std::size_t(r));
        at_ += std::uint64_t(r);
        pos_ = 0;
      }
      const std::size_t k = std::min(n - done, buf_.size() - pos_);
      std::memcpy(out + done, buf_.data() + pos_, k);
      pos_ += k;
      done += k;
    }
    return 1;
  }

  int fd_;
  std::uint64_t at_, end_;
  std::string buf_;
  std::size_t pos_ = 0;
};

}  // namespace

DistinctKeys::DistinctKeys(std::size_t budget) : budget_(std::max<std::size_t>(budget, 64)) {}

DistinctKeys::~DistinctKeys() {
  if (file_) std::fclose(file_);
}

void DistinctKeys::Add(std::string_view key) {
  if (err_) return;
  counted_ = -1;
  // Offsets and lengths are kept in 32 bits, so the buffer with this key added must not pass
  // UINT32_MAX.
  if (key.size() > UINT32_MAX || bytes_.size() > UINT32_MAX - key.size()) {
    err_ = toolkit::Error::New("distinct count: a key too long");
    return;
  }
  keys_.emplace_back(std::uint32_t(bytes_.size()), std::uint32_t(key.size()));
  bytes_.append(key);
  // The places count too, so empty keys also fill the budget: at 8 bytes a place, a budget of 64
  // spills on the eighth.
  if (bytes_.size() + keys_.size() * sizeof keys_[0] >= budget_) err_ = Spill();
}

// The views point into bytes_ and hold only until it is changed or released.
std::vector<std::string_view> DistinctKeys::Sorted() {
  std::vector<std::string_view> v;
  v.reserve(keys_.size());
  for (const auto& [at, n] : keys_) v.emplace_back(bytes_.data() + at, n);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

toolkit::Error DistinctKeys::Write(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    return Failure("writing the temporary file");
  }
  end_ += bytes.size();
  return {};
}

// A string is stored as its 4-byte length and then its bytes, so "ab" takes 6. The run is listed
// only once it is wholly written.
toolkit::Error DistinctKeys::Spill() {
  if (!file_) {
    file_ = std::tmpfile();
    if (!file_) return Failure("making a temporary file");
  }
  Run run{end_, 0};
  for (std::string_view k : Sorted()) {
    const auto n = std::uint32_t(k.size());
    if (toolkit::Error e = Write(std::string_view(reinterpret_cast<const char*>(&n), sizeof n)))
      return e;
    if (toolkit::Error e = Write(k)) return e;
  }
  run.bytes = end_ - run.at;
  runs_.push_back(run);
  std::string().swap(bytes_);
  std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(keys_);
  return {};
}

toolkit::Error DistinctKeys::Merge(std::size_t from, std::size_t to, std::int64_t* count) {
  // The readers use pread on the descriptor, which doesn't see what stdio still buffers. It also
  // leaves the file position alone, so merged output still lands at the end.
  if (std::fflush(file_) != 0) return Failure("writing the temporary file");
  const int fd = fileno(file_);
  std::vector<RunReader> readers;
  std::vector<std::string> heads(to - from);
  readers.reserve(to - from);
  // The readers with a string left, the smallest first.
  auto later = [&](std::size_t a, std::size_t b) { return heads[a] > heads[b]; };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(later)> open(later);
  for (std::size_t i = from; i < to; ++i) {
    readers.emplace_back(fd, runs_[i].at, runs_[i].bytes);
    const int got = readers.back().Next(heads[i - from]);
    if (got < 0) return Failure("reading the temporary file");
    if (got > 0) open.push(i - from);
  }
  Run run{end_, 0};
  std::string last;
  bool any = false;
  std::int64_t distinct = 0;
  while (!open.empty()) {
    const std::size_t r = open.top();
    // Popped before its head is replaced, because changing a string still in the queue would break
    // the heap's order.
    open.pop();
    // Without any, an empty first string would equal the initial last and go uncounted.
    if (!any || heads[r] != last) {
      any = true;
      last = heads[r];
      ++distinct;
      if (!count) {
        const auto n = std::uint32_t(last.size());
        if (toolkit::Error e = Write(std::string_view(reinterpret_cast<const char*>(&n), sizeof n)))
          return e;
        if (toolkit::Error e = Write(last)) return e;
      }
    }
    const int got = readers[r].Next(heads[r]);
    if (got < 0) return Failure("reading the temporary file");
    if (got > 0) open.push(r);
  }
  if (count) {
    *count = distinct;
    return {};
  }
  run.bytes = end_ - run.at;
  runs_.push_back(run);
  return {};
}

toolkit::Outcome<std::int64_t> DistinctKeys::Count() {
  if (err_) return {0, err_};
  if (counted_ >= 0) return {counted_, {}};
  if (runs_.empty()) return {counted_ = std::int64_t(Sorted().size()), {}};
  if (!keys_.empty()) {
    if (toolkit::Error e = Spill()) return {0, err_ = e};
  }
  // Merged kFanIn at a time until that many runs are left (the merged runs
  // standing for those they were made from).
  while (runs_.size() > kFanIn) {
    // Fixed before merging, as Merge appends to runs_. With 70 runs, the groups [0,32), [32,64)
    // and [64,70) add three, then the first 70 are erased.
    const std::size_t end = runs_.size();
    for (std::size_t at = 0; at < end; at += kFanIn) {
      if (toolkit::Error e = Merge(at, std::min(end, at + kFanIn), nullptr)) return {0, err_ = e};
    }
    runs_.erase(runs_.begin(), runs_.begin() + std::ptrdiff_t(end));
  }
  std::int64_t n = 0;
  if (toolkit::Error e = Merge(0, runs_.size(), &n)) return {0, err_ = e};
  return {counted_ = n, {}};
}

}  // namespace edition::analysis
