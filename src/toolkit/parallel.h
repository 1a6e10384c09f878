// Running a few parts of one piece of work side by side.
#pragma once

#include <functional>

namespace toolkit {

// Runs part(0) .. part(n - 1), each on a thread of its own, and returns when
// all have finished. The calling thread runs part 0, and also any part whose
// thread cannot be started, so every part runs exactly once.
void RunParts(unsigned n, const std::function<void(unsigned)>& part);

}  // namespace toolkit
