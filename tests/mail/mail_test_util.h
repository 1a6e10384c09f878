// Small helpers shared by the mail test files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "smtp_fixture.h"

// Starts srv with opts or skips the test when the server cannot run here.
#define START_OR_SKIP(srv, opts)                                           \
  do {                                                                     \
    if (!(srv).Start(opts)) {                                              \
      GTEST_SKIP() << "the test SMTP server cannot start: " << (srv).Error(); \
    }                                                                      \
  } while (0)

namespace mailtest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Writes an app.conf with the given lines into dir and returns its path.
inline std::string WriteConf(const std::string& dir, const Pairs& kv,
                             const std::string& name = "app.conf") {
  std::string path = dir + "/" + name;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  for (const auto& [k, v] : kv) f << k << "=" << v << "\n";
  return path;
}

// Collects the lines a mailer prints.
struct Lines {
  std::mutex mu;
  std::vector<std::string> all;
  void Add(std::string_view l) {
    std::lock_guard<std::mutex> lock(mu);
    all.emplace_back(l);
  }
};

// The received bytes are 7-bit, use CRLF line ends and keep every line within
// the 998 characters SMTP allows; header lines stay within maxHeaderLine.
inline void ExpectWellFormedRaw(const std::string& raw, std::size_t maxHeaderLine = 998) {
  for (unsigned char c : raw) {
    ASSERT_LT(c, 0x80) << "8-bit byte in the message";
  }
  bool inHeaders = true;
  std::size_t pos = 0;
  while (pos < raw.size()) {
    std::size_t nl = raw.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "last line without line end";
    ASSERT_TRUE(nl > pos && raw[nl - 1] == '\r') << "bare LF at offset " << nl;
    std::size_t len = nl - 1 - pos;
    if (inHeaders && len == 0) inHeaders = false;
    EXPECT_LE(len, inHeaders ? maxHeaderLine : 998) << raw.substr(pos, len);
    pos = nl + 1;
  }
}

}  // namespace mailtest
