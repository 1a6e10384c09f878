// Threads kept for the engine's work in parts (grouping a large collection
// on several cores), so that a call starts no thread and each worker keeps
// its own heap warm from one call to the next.
#pragma once

#include <functional>

namespace docstore::engine::internal {

// Runs task(0) .. task(n - 1) and returns when all have finished. The calling
// thread runs task 0 and takes any task no worker has taken yet, so every
// task runs exactly once, also when workers are busy or cannot be started.
// Calls from several threads at once share the workers.
void RunOnWorkers(unsigned n, const std::function<void(unsigned)>& task);

}  // namespace docstore::engine::internal
