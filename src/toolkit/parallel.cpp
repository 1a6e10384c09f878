#include "toolkit/parallel.h"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace toolkit {

void RunParts(unsigned n, const std::function<void(unsigned)>& part) {
  std::vector<std::jthread> helpers;
  std::vector<unsigned> here;
  if (n > 0) here.push_back(0);
  for (unsigned k = 1; k < n; ++k) {
    try {
      helpers.emplace_back(part, k);
    } catch (const std::system_error&) {  // no thread to be had: run it here
      here.push_back(k);
    }
  }
  for (unsigned k : here) part(k);
}

void RunEachUntilFailure(unsigned workers, std::size_t count,
                         const std::function<bool(unsigned, std::size_t)>& task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  RunParts(workers, [&](unsigned w) {
    for (std::size_t k; !failed.load() && (k = next.fetch_add(1)) < count;) {
      if (!task(w, k)) failed.store(true);
    }
  });
}

}  // namespace toolkit
