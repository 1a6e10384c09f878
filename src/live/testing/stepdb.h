// For tests only: a scratch embedded database that generation steps reach
// through the live configuration file beside the test executable (the steps
// open their own connections). Every test of an executable shares that file,
// so a test holds an exclusive lock next to it for its whole run; test
// processes started side by side wait for one another.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/testing.h"
#include "toolkit/value.h"

namespace live::testing {

// Holds the exclusive lock on the live configuration file beside the test
// executable (made with its folder when missing) for its lifetime.
class ConfigLock {
 public:
  ConfigLock() {
    const std::filesystem::path conf(config::ConfigPath("live"));
    std::error_code ec;
    std::filesystem::create_directories(conf.parent_path(), ec);
    fd_ = ::open((conf.parent_path() / "steps-test.lock").c_str(), O_CREAT | O_RDWR, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ConfigLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  ConfigLock(const ConfigLock&) = delete;
  ConfigLock& operator=(const ConfigLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class StepDatabase : public ::testing::Test {
 protected:
  static constexpr const char* kDatabase = "ocir";

  void SetUp() override {
    lock_ = std::make_unique<ConfigLock>();
    ASSERT_TRUE(lock_->held());
    std::string tmpl = (std::filesystem::temp_directory_path() / "live-steps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    WriteConfig("embedded:" + folder_);
    docstore::DialInfo info;
    info.host = "embedded:" + folder_;
    info.database = kDatabase;
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
  }

  void TearDown() override {
    if (s_) s_->Close();
    std::error_code ec;
    std::filesystem::remove(config::ConfigPath("live"), ec);
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    lock_.reset();
  }

  // Points the steps' configuration at another host (e.g. an unreachable one).
  void WriteConfig(const std::string& host) {
    std::ofstream(config::ConfigPath("live")) << "host=" << host << "\n"
                                              << "database=" << kDatabase << "\n";
  }

  // Stores docs in coll; with none, makes the collection empty.
  void Insert(const std::string& coll, const std::vector<toolkit::M>& docs) {
    toolkit::Error e = docs.empty() ? s_->CreateCollection(kDatabase, coll)
                                    : s_->InsertMany(kDatabase, coll, docs);
    ASSERT_FALSE(e) << e.Text();
  }

  std::vector<toolkit::M> All(const std::string& coll) {
    auto r = docstore::testing::FindAll(*s_, kDatabase, coll);
    EXPECT_FALSE(r.err) << r.err.Text();
    return r.value;
  }

  bool Exists(const std::string& coll) {
    auto names = s_->CollectionNames(kDatabase);
    EXPECT_FALSE(names.err);
    for (const std::string& n : names.value) {
      if (n == coll) return true;
    }
    return false;
  }

  std::string folder_;
  std::shared_ptr<docstore::Session> s_;
  std::unique_ptr<ConfigLock> lock_;
};

}  // namespace live::testing
