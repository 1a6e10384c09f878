// Running a few parts of one piece of work side by side.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace toolkit {

namespace detail {
struct KeptEnd;
}  // namespace detail

// A thread of its own for one piece of work, as std::thread gives, taken
// from the threads kept idle after earlier work (a new one when none is):
// a thread started and ended for each piece maps and unmaps its stack, and
// hands its stack's pages back as it ends, under the lock of the process's
// address space that the other threads' allocations and hand-backs take
// too; on a busy machine they all waited behind it. A kept thread ends once
// idle for kIdleForSeconds, or at once when kMostIdle are idle already; what it
// keeps per thread stays until then. Join (or the destructor) waits for the
// work to end. The work runs on the cores the starting thread may run on,
// as a new thread's would. Throws std::system_error when no thread can be
// started, as std::thread does. A forked child keeps none of its parent's.
class KeptThread {
 public:
  static constexpr unsigned kMostIdle = 64;
  static constexpr int kIdleForSeconds = 10;

  KeptThread() = default;
  explicit KeptThread(std::function<void()> work);
  KeptThread(KeptThread&&) noexcept = default;
  KeptThread& operator=(KeptThread&& o) noexcept;
  KeptThread(const KeptThread&) = delete;
  KeptThread& operator=(const KeptThread&) = delete;
  ~KeptThread() { join(); }

  bool joinable() const { return bool(end_); }
  // Waits for the work to end (nothing when there is none).
  void join();

  // Threads kept idle now (for tests).
  static unsigned Idle();

 private:
  std::shared_ptr<detail::KeptEnd> end_;
};

// Runs part(0) .. part(n - 1), each on a thread of its own (a KeptThread),
// and returns when all have finished. The calling thread runs part 0, and
// also any part whose thread cannot be started, so every part runs exactly
// once.
void RunParts(unsigned n, const std::function<void(unsigned)>& part);

// Runs task(worker, k) for k = 0 .. count - 1 on `workers` parts (RunParts),
// each part taking the next k in turn; once a task has answered false, no
// further task starts (those under way end). Tasks keep their own results.
void RunEachUntilFailure(unsigned workers, std::size_t count,
                         const std::function<bool(unsigned, std::size_t)>& task);

}  // namespace toolkit

namespace toolkit {

// RunParts on threads kept between calls (started as calls first need them,
// at most 64): the calling thread runs part 0 and takes any part no kept
// thread has taken yet, so every part runs exactly once, also when the kept
// threads are busy or cannot be started. Calls from several threads at once,
// and calls made inside a part, share the threads; a forked child starts
// its own. For short parts called often, whose threads would otherwise be
// started and ended each time (and lose what they keep per thread).
void RunPooledParts(unsigned n, const std::function<void(unsigned)>& part);

// How many contiguous parts of [0, n) to run on up to `threads` threads, at
// least minPer items each: one at least.
unsigned RangeParts(std::size_t n, unsigned threads, std::size_t minPer);

// Runs work(part, a, b) for each of `parts` contiguous ranges [a, b) of
// [0, n), of about the same size (the last ones may be empty), with
// RunPooledParts.
void RunPooledRanges(std::size_t n, unsigned parts,
                     const std::function<void(unsigned, std::size_t, std::size_t)>& work);

}  // namespace toolkit
