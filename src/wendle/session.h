// The in-memory session table: per browser a small key/value store, found
// through the session cookie. One table per process, behind one read-write
// lock; values are replaced, not merged.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "toolkit/value.h"

namespace wendle {

// The session cookie's name and lifetime.
inline constexpr std::string_view SessionCookieId = "WendleSessionId";
inline constexpr std::int64_t SessionLifetimeSeconds = 30LL * 24 * 3600;

class Sessions {
 public:
  // Reads key of session id: the stored value unless the key is missing or
  // its value counts as empty (nil, empty text, zero), in which case def.
  // Reading never creates a session.
  toolkit::Value Get(const std::string& id, std::string_view key, const toolkit::Value& def) const;
  // Stores a value, creating the session when it does not exist yet; an
  // empty value (which reads back as missing) creates nothing.
  void Set(const std::string& id, std::string_view key, toolkit::Value value);
  // True when the table holds the id; marks the session as used now.
  bool Touch(const std::string& id) const;
  bool Has(const std::string& id) const;
  // Forgets the session.
  void Drop(const std::string& id);
  std::size_t Size() const;
  // Drops sessions unused for longer than the cookie lifetime.
  void EvictIdle(std::int64_t nowSeconds);

  // Test hook: the clock in seconds (defaults to the system clock).
  void SetClockForTest(std::int64_t (*clock)()) { clock_ = clock; }

 private:
  struct Entry {
    toolkit::M values = toolkit::M::Make();
    mutable std::atomic<std::int64_t> lastUsed{0};
  };
  std::int64_t Now() const;
  void MaybeEvict(std::int64_t now);

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> table_;
  std::int64_t lastSweep_ = 0;
  std::int64_t (*clock_)() = nullptr;
};

// The one session table of the process.
Sessions& SessionTable();

}  // namespace wendle
