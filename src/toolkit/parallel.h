// Running a few parts of one piece of work side by side.
#pragma once

#include <functional>

namespace toolkit {

// Runs part(0) .. part(n - 1), each on a thread of its own, and returns when
// all have finished. The calling thread runs part 0, and also any part whose
// thread cannot be started, so every part runs exactly once. The other
// threads are kept from one call to the next (a call takes threads left
// waiting by earlier calls and starts only those it lacks), so a call costs
// no thread start once the process has enough of them.
void RunParts(unsigned n, const std::function<void(unsigned)>& part);

}  // namespace toolkit
