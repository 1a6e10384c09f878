// The process-wide random source and the random texts made from it. Every
// draw comes from the operating system's secure source (getrandom), so
// session identifiers and tokens cannot be predicted.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"
#include "toolkit/internal.h"

namespace toolkit {

namespace {

// Kept as a literal so that it is usable during static initialisation.
constexpr std::string_view kDefaultAlphabet =
    "1234567890ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnpqrstuvwxyz-_";

// A small buffer of secure bytes behind one lock, refilled from the kernel.
class Source {
 public:
  Source() { detail::GuardLockAcrossFork<Source>(); }

  static Source& Instance() {
    static Source s;  // made once, at first use
    return s;
  }

  std::uint64_t Next64() {
    std::uint64_t v;
    if (pos_ + sizeof v > sizeof buf_) {
      detail::SecureFill(buf_, sizeof buf_);
      pos_ = 0;
    }
    std::memcpy(&v, buf_ + pos_, sizeof v);
    // Bytes handed out are not kept.
    std::memset(buf_ + pos_, 0, sizeof v);
    pos_ += sizeof v;
    return v;
  }

  // Uniform in [0, limit) by rejection sampling (no modulo bias).
  std::uint64_t Below(std::uint64_t limit) {
    std::uint64_t threshold = (0 - limit) % limit;  // 2^64 mod limit
    for (;;) {
      std::uint64_t r = Next64();
      if (r >= threshold) return r % limit;
    }
  }

  // A child process never reuses the bytes buffered in its parent.
  void AfterForkInChild() {
    std::memset(buf_, 0, sizeof buf_);
    pos_ = sizeof buf_;
  }

  std::mutex mu;

 private:
  unsigned char buf_[512];
  std::size_t pos_ = sizeof buf_;
};

}  // namespace

namespace detail {

void SecureFill(unsigned char* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(buf + got, n - got, 0);
    if (r > 0) {
      got += std::size_t(r);
    } else if (r < 0 && errno != EINTR) {
      std::fprintf(stderr, "toolkit: secure random source unavailable: %s\n", std::strerror(errno));
      std::abort();
    }
  }
}

}  // namespace detail

const std::string DefaultRandomAlphabet(kDefaultAlphabet);

std::int64_t RandInt(std::int64_t limit) {
  if (limit <= 0) return 0;
  Source& s = Source::Instance();
  std::lock_guard<std::mutex> lock(s.mu);
  return std::int64_t(s.Below(std::uint64_t(limit)));
}

std::string GenerateRandomString(std::string_view baseChars, std::int64_t n) {
  std::string_view alphabet = baseChars.empty() ? kDefaultAlphabet : baseChars;
  std::string out;
  if (n <= 0) return out;
  out.reserve(std::size_t(n));
  for (std::int64_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(alphabet[std::size_t(RandInt(std::int64_t(alphabet.size())))]);
    // A byte above 127 stands for the character of that number.
    detail::AppendUtf8(out, c);
  }
  return out;
}

std::string RandomString(std::int64_t length) { return GenerateRandomString("", length); }

}  // namespace toolkit
