// Object ids: 4 bytes of seconds since 1970 (big-endian), 5 random bytes
// chosen once per process, and a 3-byte counter starting at a random value.

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>

#include "toolkit/internal.h"
#include "toolkit/value.h"

namespace toolkit {

namespace {

struct ProcessPart {
  ProcessPart() { detail::GuardLockAcrossFork<ProcessPart>(); }
  static ProcessPart& Instance() {
    static ProcessPart p;
    return p;
  }

  // The child draws its own bytes before its first id.
  void AfterForkInChild() { drawn.store(false, std::memory_order_relaxed); }

  std::mutex mu;
  std::atomic<bool> drawn{false};  // random and counter are set for this process
  unsigned char random[5] = {};
  std::atomic<std::uint32_t> counter{0};

  // The per-process bytes, drawn again in a child process after fork. Once
  // drawn they are read without a lock or a system call.
  void Get(unsigned char out[5]) {
    if (!drawn.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mu);
      if (!drawn.load(std::memory_order_relaxed)) {
        unsigned char seed[8];
        detail::SecureFill(seed, sizeof seed);
        std::memcpy(random, seed, 5);
        counter.store(std::uint32_t(seed[5]) << 16 | std::uint32_t(seed[6]) << 8 | seed[7]);
        drawn.store(true, std::memory_order_release);
      }
    }
    std::memcpy(out, random, 5);
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ObjectId ObjectId::New() {
  ObjectId id;
  std::uint32_t secs = static_cast<std::uint32_t>(std::time(nullptr));
  id.bytes[0] = std::uint8_t(secs >> 24);
  id.bytes[1] = std::uint8_t(secs >> 16);
  id.bytes[2] = std::uint8_t(secs >> 8);
  id.bytes[3] = std::uint8_t(secs);
  ProcessPart& p = ProcessPart::Instance();
  p.Get(&id.bytes[4]);
  std::uint32_t c = p.counter.fetch_add(1) & 0xFFFFFF;
  id.bytes[9] = std::uint8_t(c >> 16);
  id.bytes[10] = std::uint8_t(c >> 8);
  id.bytes[11] = std::uint8_t(c);
  return id;
}

bool ObjectId::FromHex(std::string_view hex, ObjectId& out) {
  if (hex.size() != 24) return false;
  ObjectId id;
  for (std::size_t i = 0; i < 12; ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    id.bytes[i] = std::uint8_t(hi << 4 | lo);
  }
  out = id;
  return true;
}

std::string ObjectId::Hex() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(24, '0');
  for (std::size_t i = 0; i < 12; ++i) {
    s[2 * i] = kHex[bytes[i] >> 4];
    s[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return s;
}

Time ObjectId::Timestamp() const {
  std::uint32_t secs = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                       std::uint32_t(bytes[2]) << 8 | bytes[3];
  Time t;  // UTC
  t.sec = secs;
  t.nsec = 0;
  return t;
}

}  // namespace toolkit
