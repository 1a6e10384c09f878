#include "toolkit/parallel.h"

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

}  // namespace toolkit
