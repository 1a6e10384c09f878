// Shared helpers of the embedded backend's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docstore/embedded/embedded.h"
#include "docstore/testing.h"
#include "toolkit/testing_tempdir.h"

namespace docstore::embedded::testing {

// Passes the base its argument, so a test can declare a folder without naming one.
struct TempDir : toolkit::testing::TempDir {
  TempDir() : toolkit::testing::TempDir("docstore") {}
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
  // The cursor is owned by c and is handed over to Drain here, so the caller cannot read from it
  // again.
  auto r = docstore::testing::Drain(std::move(c));
  EXPECT_FALSE(r.err) << r.err.Text();
  return r.value;
}

// Reports failures through All; leaving out def runs the query with default options.
inline std::vector<M> FindAll(Session& s, const std::string& coll, FindOptions def = {}) {
  return All(s.Find("", coll, def));
}

inline std::vector<std::string> Keys(const M& m) { return m.Keys(); }

}  // namespace docstore::embedded::testing
