// Shared helpers of the embedded backend's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docstore/embedded/embedded.h"

namespace docstore::embedded::testing {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "docstore-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    path_ = p ? p : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::shared_ptr<Session> OpenAt(const std::string& folder, const std::string& db = "app") {
  DialInfo info;
  info.host = "embedded";
  info.database = db;
  auto s = OpenEmbedded(info, folder);
  EXPECT_FALSE(s.err) << s.err.Text();
  return s.value;
}

// Every document a cursor gives.
inline std::vector<M> All(Outcome<std::unique_ptr<Cursor>> c) {
  std::vector<M> out;
  EXPECT_FALSE(c.err) << c.err.Text();
  if (c.err || !c.value) return out;
  M m;
  while (c.value->Next(m)) out.push_back(m);
  EXPECT_FALSE(c.value->Err());
  c.value->Close();
  return out;
}

inline std::vector<M> FindAll(Session& s, const std::string& coll, FindSpec spec = {}) {
  return All(s.Find("", coll, spec));
}

inline std::vector<std::string> Keys(const M& m) { return m.Keys(); }

}  // namespace docstore::embedded::testing
