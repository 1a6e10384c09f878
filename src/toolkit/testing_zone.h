// For the toolkit's tests only: runs a test with a chosen local zone.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace toolkit::testing_zone {

// Central European time, with summer time from the last Sunday of March to the
// last Sunday of October ("CET" at +01:00, "CEST" at +02:00).
inline constexpr const char* kParis = "CET-1CEST,M3.5.0,M10.5.0/3";

// Switches the process's local zone (TZ) for the life of the object and puts
// the one before back afterwards.
class LocalZoneScope {
 public:
  explicit LocalZoneScope(const char* tz) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZoneScope(const LocalZoneScope&) = delete;
  LocalZoneScope& operator=(const LocalZoneScope&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace toolkit::testing_zone
