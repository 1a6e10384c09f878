#include "edition/base/madefiles.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "config/config.h"

namespace edition {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Made {
  std::string owner;
  Clock::time_point at;
  bool fromRequest = false;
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

void RecordMadeFile(const std::string& path, const std::string& owner, bool fromRequest) {
  if (path.empty() || owner.empty()) return;
  const std::string key = Canonical(path);
  if (key.empty()) return;
  Registry& r = TheRegistry();
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(r.mu);
  for (auto it = r.files.begin(); it != r.files.end();) {
    it = now - it->second.at > kKeep ? r.files.erase(it) : std::next(it);
  }
  r.files[key] = Made{owner, now, fromRequest};
}

std::uint64_t RequestFileBytesPerUser(const std::string& edition) {
  const std::string mb = config::ReadConfig(edition).Get("userfilemb");
  if (!mb.empty() && mb.size() < 9 && mb.find_first_not_of("0123456789") == std::string::npos) {
    if (const long long n = std::atoll(mb.c_str()); n > 0) return std::uint64_t(n) << 20;
  }
  return std::uint64_t(100) << 20;
}

bool RequestFilesFit(const std::string& owner, std::uint64_t more, std::uint64_t limit) {
  if (more > limit) return false;
  Registry& r = TheRegistry();
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(r.mu);
  std::uint64_t held = 0;
  for (const auto& [path, made] : r.files) {
    if (!made.fromRequest || made.owner != owner || now - made.at > kKeep) continue;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(fs::path(path), ec);
    if (!ec) held += size;
    if (held + more > limit) return false;
  }
  return true;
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
