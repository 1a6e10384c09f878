// Running a few parts of one piece of work side by side.
#pragma once

#include <cstddef>
#include <functional>

namespace toolkit {

// Runs part(0) .. part(n - 1), each on a thread of its own, and returns when
// all have finished. The calling thread runs part 0, and also any part whose
// thread cannot be started, so every part runs exactly once.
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
