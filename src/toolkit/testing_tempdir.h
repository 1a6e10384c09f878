// For tests only: a fresh folder, removed with everything in it at the end.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace toolkit::testing {

class TempDir {
 public:
  // A folder "<base>/<prefix>-XXXXXX"; base defaults to the system's
  // temporary folder (pass a short one where socket paths must fit).
  explicit TempDir(const std::string& prefix = "ocir", std::string base = "") {
    if (base.empty()) base = std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/" + prefix + "-XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace toolkit::testing
