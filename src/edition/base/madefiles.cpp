#include "edition/base/madefiles.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "config/config.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Made {
  std::string owner;
  Clock::time_point at;
};

// Bytes of records one owner stored, per minute of the last hour.
struct Charges {
  std::deque<std::pair<std::int64_t, std::uint64_t>> minutes;  // (minute, bytes), oldest first
};

struct Registry {
  std::mutex mu;
  std::map<std::string, Made> files;
  std::map<std::string, Charges> charges;
};

Registry& TheRegistry() {
  static Registry r;
  return r;
}

std::atomic<std::int64_t> g_freeBytesForTesting{-1};

std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(path), ec);
  return ec ? std::string() : p.string();
}

// Records older than a produced file may live are dropped as new ones come.
constexpr std::chrono::seconds kKeep = kMadeFileServedFor;
// Records stored count against their owner for this long.
constexpr std::int64_t kChargeMinutes = 60;

std::int64_t Minute(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::minutes>(t.time_since_epoch()).count();
}

// A setting in megabytes as bytes: a number of at most eight digits, else
// the default.
std::optional<std::uint64_t> MegabytesSetting(const config::ConfigMap& cfg, const char* key) {
  const std::string mb = cfg.Get(key);
  if (mb.empty() || mb.size() >= 9 || mb.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::uint64_t(std::atoll(mb.c_str())) << 20;
}

// Owner's bytes of the last hour (files still there, records stored), with
// the registry locked.
std::uint64_t HeldLocked(Registry& r, const std::string& owner, Clock::time_point now) {
  std::uint64_t held = 0;
  for (const auto& [path, made] : r.files) {
    if (made.owner != owner || now - made.at > kKeep) continue;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(fs::path(path), ec);
    if (!ec) held += size;
  }
  if (auto it = r.charges.find(owner); it != r.charges.end()) {
    auto& minutes = it->second.minutes;
    const std::int64_t from = Minute(now) - kChargeMinutes;
    while (!minutes.empty() && minutes.front().first <= from) minutes.pop_front();
    for (const auto& [minute, bytes] : minutes) held += bytes;
  }
  return held;
}

// The settings of the quota and the floor, from the edition's configuration.
std::uint64_t PerUserBytes(const config::ConfigMap& cfg) {
  const std::optional<std::uint64_t> given = MegabytesSetting(cfg, "userfilemb");
  return given && *given > 0 ? *given : std::uint64_t(100) << 20;
}

std::uint64_t FloorBytes(const config::ConfigMap& cfg) {
  return MegabytesSetting(cfg, "minfreemb").value_or(std::uint64_t(1024) << 20);
}

// True when the folder's file system has less room than the floor (a
// folder that cannot be asked is taken as having room).
bool BelowFloor(std::uint64_t floor, const std::string& folder) {
  if (floor == 0) return false;
  if (const std::int64_t given = g_freeBytesForTesting.load(); given >= 0)
    return std::uint64_t(given) < floor;
  if (folder.empty()) return false;
  // The folder may not be made yet: its nearest existing parent tells.
  fs::path p(folder);
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) p = p.parent_path();
  struct statvfs st {};
  if (p.empty() || ::statvfs(p.c_str(), &st) != 0) return false;
  return std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize) < floor;
}

// The folder the edition's embedded store keeps its files in ("host"
// "embedded" or "embedded:<folder>"); empty for a database server, whose
// disk is not this machine's.
std::string StoreFolder(const config::ConfigMap& cfg) {
  const std::string host = cfg.Get("host");
  static const std::string kEmbedded = "embedded";
  if (host == kEmbedded) return config::Wd() + "data";
  if (host.rfind(kEmbedded + ":", 0) == 0) return host.substr(kEmbedded.size() + 1);
  return "";
}

}  // namespace

std::string RequestOwner(wendle::WebContext& k) {
  for (std::string_view key : {"userid", "username"}) {
    std::string owner = toolkit::ToString(k.Session(key));
    if (!owner.empty()) return owner;
  }
  return "-";
}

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

std::uint64_t RequestFileBytesPerUser(const std::string& edition) {
  return PerUserBytes(config::ReadConfig(edition));
}

std::uint64_t FreeSpaceFloor(const std::string& edition) { return FloorBytes(config::ReadConfig(edition)); }

bool RequestFilesFit(const std::string& owner, std::uint64_t more, std::uint64_t limit) {
  if (more > limit) return false;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  return HeldLocked(r, owner, Clock::now()) + more <= limit;
}

std::string FileRefusal(const std::string& edition, const std::string& owner,
                        const std::string& folder, std::uint64_t more) {
  const config::ConfigMap cfg = config::ReadConfig(edition);
  if (BelowFloor(FloorBytes(cfg), folder)) return kLowDiskText;
  if (!RequestFilesFit(owner, more == 0 ? kUnknownFileBytes : more, PerUserBytes(cfg)))
    return kRequestFileBytesText;
  return "";
}

std::string ChargeUserRecord(const std::string& edition, const std::string& owner,
                             std::uint64_t bytes) {
  const config::ConfigMap cfg = config::ReadConfig(edition);
  if (BelowFloor(FloorBytes(cfg), StoreFolder(cfg))) return kLowDiskText;
  const std::uint64_t limit = PerUserBytes(cfg);
  Registry& r = TheRegistry();
  const Clock::time_point now = Clock::now();
  std::lock_guard lock(r.mu);
  if (bytes > limit || HeldLocked(r, owner, now) + bytes > limit) return kUserRecordBytesText;
  auto& minutes = r.charges[owner].minutes;
  const std::int64_t minute = Minute(now);
  if (minutes.empty() || minutes.back().first != minute) minutes.emplace_back(minute, 0);
  minutes.back().second += bytes;
  return "";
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

namespace testing {

void ForgetMadeFilesAndCharges() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.files.clear();
  r.charges.clear();
}

void SetFreeBytesForTesting(std::int64_t bytes) { g_freeBytesForTesting.store(bytes); }

}  // namespace testing

}  // namespace edition
