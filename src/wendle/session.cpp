#include "wendle/session.h"

#include <chrono>
#include <mutex>

#include "toolkit/convert.h"

namespace wendle {

namespace {
// Sweeps for idle sessions at most this often, on a write.
constexpr std::int64_t kSweepEverySeconds = 3600;
}  // namespace

std::int64_t Sessions::Now() const {
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

toolkit::Value Sessions::Get(const std::string& id, std::string_view key,
                             const toolkit::Value& def) const {
  std::shared_lock lock(mu_);
  auto it = table_.find(id);
  if (it == table_.end()) return def;
  it->second->lastUsed.store(Now());
  return it->second->values.Get(key, def);
}

void Sessions::Set(const std::string& id, std::string_view key, toolkit::Value value) {
  std::unique_lock lock(mu_);
  std::int64_t now = Now();
  MaybeEvict(now);
  auto it = table_.find(id);
  if (it == table_.end()) {
    // An empty value reads back as missing, so storing one in a session that
    // does not exist yet would only add an entry (a visitor without login
    // has "sessionid" cleared on every refused request).
    if (toolkit::IsNilOrEmpty(value)) return;
    it = table_.emplace(id, std::make_unique<Entry>()).first;
  }
  auto& e = it->second;
  e->lastUsed.store(now);
  e->values.Set(key, std::move(value));
}

bool Sessions::Touch(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = table_.find(id);
  if (it == table_.end()) return false;
  it->second->lastUsed.store(Now());
  return true;
}

bool Sessions::Has(const std::string& id) const {
  std::shared_lock lock(mu_);
  return table_.count(id) != 0;
}

void Sessions::Drop(const std::string& id) {
  std::unique_lock lock(mu_);
  table_.erase(id);
}

std::size_t Sessions::Size() const {
  std::shared_lock lock(mu_);
  return table_.size();
}

void Sessions::EvictIdle(std::int64_t nowSeconds) {
  std::unique_lock lock(mu_);
  lastSweep_ = 0;
  MaybeEvict(nowSeconds);
}

void Sessions::MaybeEvict(std::int64_t now) {
  if (now - lastSweep_ < kSweepEverySeconds) return;
  lastSweep_ = now;
  for (auto it = table_.begin(); it != table_.end();) {
    if (now - it->second->lastUsed.load() > SessionLifetimeSeconds) {
      it = table_.erase(it);
    } else {
      ++it;
    }
  }
}

Sessions& SessionTable() {
  static Sessions s;
  return s;
}

}  // namespace wendle
