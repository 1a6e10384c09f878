#include "edition/base/madefiles.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace edition {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Made {
  std::string owner;
  Clock::time_point at;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, Made> files;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? std::string() : p.string();
}

// Records older than a produced file may live are dropped as new ones come.
constexpr std::chrono::hours kKeep{2};

}  // namespace

void RecordMadeFile(const std::string& path, const std::string& owner) {
  if (path.empty() || owner.empty()) return;
  const std::string key = Canonical(path);
  if (key.empty()) return;
  Registry& r = TheRegistry();
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(r.mu);
  for (auto it = r.files.begin(); it != r.files.end();) {
    it = now - it->second.at > kKeep ? r.files.erase(it) : std::next(it);
  }
  r.files[key] = Made{owner, now};
}

bool IsMadeBy(const std::string& path, const std::string& owner, std::chrono::seconds maxAge) {
  if (path.empty() || owner.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(path), ec)) return false;
  const std::string key = Canonical(path);
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.files.find(key);
  if (it == r.files.end()) return false;
  return it->second.owner == owner && Clock::now() - it->second.at <= maxAge;
}

}  // namespace edition
