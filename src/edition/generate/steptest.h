// For tests only: a scratch embedded database that an edition's generation
// steps reach through that edition's configuration file beside the test
// executable (the steps open their own connections). Every test of an
// executable shares that file, so a test holds an exclusive lock next to it
// for its whole run; test processes started side by side wait for one
// another. Also the small row helpers both editions' step tests use.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/testing.h"
#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace edition::testing {

// Holds the exclusive lock on an edition's configuration file beside the
// test executable (made with its folder when missing) for its lifetime. The
// lock's descriptor is closed on exec: a child the test starts (a mail or
// script helper) never shares it, so a helper left behind by a test process
// that died cannot keep the next test of the executable waiting.
class ConfigLock {
 public:
  ConfigLock(std::string_view edition, const char* lockName) {
    const std::filesystem::path conf(config::ConfigPath(edition));
    std::error_code ec;
    std::filesystem::create_directories(conf.parent_path(), ec);
    fd_ = ::open((conf.parent_path() / lockName).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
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

// The fixture: a fresh embedded folder named in the edition's configuration
// file, with a session on it, removed with the file at the end.
class StepDatabase : public ::testing::Test {
 protected:
  static constexpr const char* kDatabase = "ocir";

  // edition: whose configuration file the steps read; lockName, prefix: the
  // lock file's name and the scratch folder's.
  StepDatabase(std::string edition, std::string lockName, std::string prefix)
      : edition_(std::move(edition)), lockName_(std::move(lockName)), prefix_(std::move(prefix)) {}

  void SetUp() override {
    lock_ = std::make_unique<ConfigLock>(edition_, lockName_.c_str());
    ASSERT_TRUE(lock_->held());
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix_ + "XXXXXX")).string();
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
    std::filesystem::remove(config::ConfigPath(edition_), ec);
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    lock_.reset();
  }

  // Points the steps' configuration at another host (e.g. an unreachable one).
  void WriteConfig(const std::string& host) {
    std::ofstream(config::ConfigPath(edition_)) << "host=" << host << "\n"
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

 private:
  std::string edition_, lockName_, prefix_;
};

// row with the given entries set over it (an entry with a nil value removes
// the key).
inline toolkit::M Overridden(toolkit::M row, std::initializer_list<toolkit::M::Entry> overrides) {
  for (const toolkit::M::Entry& e : overrides) {
    if (e.second.IsNil()) {
      row.Unset(e.first);
    } else {
      row.Set(e.first, e.second);
    }
  }
  return row;
}

// A document's JSON text without its "_id" (keys sorted), for comparing
// collections as multisets.
inline std::string Canon(const toolkit::M& doc) {
  toolkit::M copy = toolkit::M::Make();
  for (const std::string& k : doc.Keys()) {
    if (k != "_id") copy.Set(k, doc.Get(k));
  }
  return toolkit::JsonString(toolkit::Value(copy));
}

inline std::vector<std::string> Sorted(const std::vector<toolkit::M>& docs) {
  std::vector<std::string> out;
  for (const toolkit::M& d : docs) out.push_back(Canon(d));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace edition::testing
