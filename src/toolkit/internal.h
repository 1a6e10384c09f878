// Small helpers shared by the toolkit's own .cpp files (ids, random texts,
// times, dates, conversions, records). Not part of the public interface:
// include only from toolkit .cpp files.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace toolkit::detail {

// ---- the secure random source ----

// Fills buf with n bytes from the operating system's secure source. The kernel
// source cannot fail once the system is up; if it is unavailable the process
// cannot make safe ids at all and aborts.
void SecureFill(unsigned char* buf, std::size_t n);

// Keeps the lock of a process-wide object consistent across fork(): the lock
// Owner::Instance().mu is held while the process forks and released in both
// processes afterwards, so neither inherits it locked by another thread. In
// the child, Owner::Instance().AfterForkInChild() runs first, with the lock
// held, to drop what the child must not share with its parent.
template <class Owner>
void GuardLockAcrossFork() {
  pthread_atfork([] { Owner::Instance().mu.lock(); }, [] { Owner::Instance().mu.unlock(); },
                 [] {
                   Owner& o = Owner::Instance();
                   o.AfterForkInChild();
                   o.mu.unlock();
                 });
}

// ---- text ----

// Equality after folding the ASCII letters A-Z to lower case.
inline bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Appends v in decimal, its digits padded with leading zeros to width.
inline void AppendInt(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out += '-';
    v = -v;
  }
  std::string d = std::to_string(v);
  if (int(d.size()) < width) out.append(std::size_t(width) - d.size(), '0');
  out += d;
}

// Reads s, which must be all decimal digits, as a number within [lo, hi];
// out is set only on success.
inline bool ParseDigits(std::string_view s, int lo, int hi, int& out) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

// ---- the calendar ----

inline bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days in month (1-12) of the proleptic Gregorian year.
inline int DaysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace toolkit::detail
