// For the driver's tests: files in a fresh folder and connections on them.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "holdra/connection.h"
#include "holdra/dbc/csv/csv.h"
#include "toolkit/testing_tempdir.h"
#include "toolkit/value.h"

namespace holdra::csv::testing {

class Files {
 public:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  }

 private:
  toolkit::testing::TempDir dir_{"holdra-csv"};
};

// A connection made through the registry; connected unless connect is false.
inline std::shared_ptr<csv::Connection> Open(const std::string& path, toolkit::M settings,
                                             toolkit::Error* connectErr = nullptr,
                                             bool connect = true) {
  auto ci = std::make_shared<ConnectionInfo>();
  ci->Host = path;
  ci->Settings = settings;
  auto made = holdra::NewConnection("csv", ci);
  EXPECT_FALSE(made.err) << made.err.Text();
  auto c = std::dynamic_pointer_cast<csv::Connection>(made.value);
  EXPECT_TRUE(c);
  if (c && connect) {
    toolkit::Error e = c->Connect();
    if (connectErr) {
      *connectErr = e;
    } else {
      EXPECT_FALSE(e) << e.Text();
    }
  }
  return c;
}

inline toolkit::M Header() { return toolkit::M{{"useheader", true}}; }

}  // namespace holdra::csv::testing
