// Test support: a scratch embedded database that the steps reach through the
// live configuration file beside the test executable.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "docstore/docstore.h"
#include "toolkit/convert.h"
#include "toolkit/value.h"

namespace live::widgets::testing {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

inline constexpr const char* kDb = "ocir";

// Owns live/conf/app.conf beside the executable for one test. Tests of this
// executable may run as parallel processes; a lock on a file next to the
// configuration makes them take turns.
class StepDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path conf(config::ConfigPath("live"));
    std::error_code ec;
    std::filesystem::create_directories(conf.parent_path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    lock_ = ::open((conf.parent_path() / "widgets-test.lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(lock_, 0);
    ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
    std::string tmpl = (std::filesystem::temp_directory_path() / "live-widgets-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    std::ofstream(conf) << "host=embedded:" << folder_ << "\ndatabase=" << kDb << "\n";
    docstore::DialInfo info;
    info.host = "embedded:" + folder_;
    info.database = kDb;
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
  }
  void TearDown() override {
    if (s_) s_->Close();
    std::error_code ec;
    std::filesystem::remove(config::ConfigPath("live"), ec);
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    if (lock_ >= 0) {
      ::flock(lock_, LOCK_UN);
      ::close(lock_);
    }
  }

  void Insert(const std::string& coll, const std::vector<M>& docs) {
    if (docs.empty()) return;
    toolkit::Error e = s_->InsertMany(kDb, coll, docs);
    ASSERT_FALSE(e) << e.Text();
  }

  std::vector<M> All(const std::string& coll) {
    std::vector<M> out;
    auto c = s_->Find(kDb, coll, docstore::FindSpec{});
    EXPECT_FALSE(c.err) << c.err.Text();
    if (c.err) return out;
    M m;
    while (c.value->Next(m)) {
      out.push_back(m);
      m = M();
    }
    c.value->Close();
    return out;
  }

  std::string folder_;
  std::shared_ptr<docstore::Session> s_;
  int lock_ = -1;
};

// A row's values for keys as one comparable text; an absent key differs
// from every stored value.
inline std::string Combo(const M& row, const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& k : keys) {
    const Value* v = row.Find(k);
    out += v ? "=" + toolkit::ToString(*v) : std::string("\x01");
    out += '\x1f';
  }
  return out;
}

// The members of a widget document's group key.
inline M GroupKey(const M& doc) { return doc.Get("_id").ToMap(); }

}  // namespace live::widgets::testing
