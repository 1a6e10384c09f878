// For the tests of the later 2016 steps: a scratch embedded database that
// the steps reach through the 2016 configuration file beside the test
// executable (each step opens its own connections), a controller base with
// the 2016 edition's name, and the raw and FTE rows of the 2016 layouts.
// Every test of the executable shares the configuration file, so a test
// holds an exclusive lock next to it for its whole run.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/testing.h"
#include "edition/base/base.h"
#include "toolkit/bytes.h"
#include "toolkit/value.h"

namespace ed2016::generate::testing {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

inline const edition::EditionProfile& TestProfile() {
  static const edition::EditionProfile p = [] {
    edition::EditionProfile q;
    q.Name = "2016";
    q.ConnectTimeoutSeconds = 10;
    return q;
  }();
  return p;
}

class StepDatabase : public ::testing::Test {
 protected:
  static constexpr const char* kDatabase = "ocir2016";

  void SetUp() override {
    const std::filesystem::path conf(config::ConfigPath("2016"));
    std::error_code ec;
    std::filesystem::create_directories(conf.parent_path(), ec);
    lockFd_ = ::open((conf.parent_path() / "steps-test.lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(lockFd_, 0);
    ASSERT_EQ(::flock(lockFd_, LOCK_EX), 0);
    std::string tmpl = (std::filesystem::temp_directory_path() / "ed2016-steps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    WriteConfig("embedded:" + folder_);
    docstore::DialInfo info;
    info.host = "embedded:" + folder_;
    info.database = kDatabase;
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
    base_ = std::make_unique<edition::BaseController>(TestProfile());
  }

  void TearDown() override {
    if (s_) s_->Close();
    std::error_code ec;
    std::filesystem::remove(config::ConfigPath("2016"), ec);
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
    if (lockFd_ >= 0) {
      ::flock(lockFd_, LOCK_UN);
      ::close(lockFd_);
    }
  }

  // Points the steps' configuration at another host (e.g. an unreachable one).
  void WriteConfig(const std::string& host) {
    std::ofstream(config::ConfigPath("2016")) << "host=" << host << "\n"
                                              << "database=" << kDatabase << "\n";
  }

  void Insert(const std::string& coll, const std::vector<M>& docs) {
    toolkit::Error e = docs.empty() ? s_->CreateCollection(kDatabase, coll) : s_->InsertMany(kDatabase, coll, docs);
    ASSERT_FALSE(e) << e.Text();
  }

  std::vector<M> All(const std::string& coll) {
    auto r = docstore::testing::FindAll(*s_, kDatabase, coll);
    EXPECT_FALSE(r.err) << r.err.Text();
    return r.value;
  }

  const edition::BaseController& Base() const { return *base_; }

  std::string folder_;
  std::shared_ptr<docstore::Session> s_;
  std::unique_ptr<edition::BaseController> base_;
  int lockFd_ = -1;
};

// A document's JSON text without its "_id" (keys sorted), for comparing
// collections as multisets.
inline std::string Canon(const M& doc) {
  M copy = M::Make();
  for (const std::string& k : doc.Keys()) {
    if (k != "_id") copy.Set(k, doc.Get(k));
  }
  return toolkit::JsonString(Value(copy));
}

inline std::vector<std::string> Sorted(const std::vector<M>& docs) {
  std::vector<std::string> out;
  for (const M& d : docs) out.push_back(Canon(d));
  std::sort(out.begin(), out.end());
  return out;
}

// A 2016 raw service record (no region, functiontype or FMI fields) with
// plain defaults, overridden by the given entries (a nil value removes the
// key).
inline M Raw(std::initializer_list<M::Entry> overrides) {
  M row{{"receivercountry", Value("KENYA")},
        {"receiverlegalentity", Value("LE-KE")},
        {"suppliercountry", Value("KENYA")},
        {"supplierlegalentity", Value("LE-KE")},
        {"categoryname_", Value("Transaction Banking")},
        {"productfunction", Value("Payments")},
        {"cefcritical", Value("Y")},
        {"pfpcritical", Value("Y")},
        {"suppliertype", Value("IGS")},
        {"legalcontractsignatory", Value("SIG")},
        {"functionname", Value("Ops")},
        {"parentprocessname", Value("Parent")},
        {"processname", Value("Proc")},
        {"servicedescription", Value("Svc")},
        {"suppliername", Value("Vendor")},
        {"psgid", Value("P1")},
        {"status", Value("V")},
        {"active", Value("Y")},
        {"servicefte", Value(1.0)},
        {"subgroupid", Value("101")},
        {"slaid", Value("SLA1")},
        {"slainplace", Value("Y")},
        {"slaocircompliant", Value("Y")},
        {"contractid", Value("C1")},
        {"contractresolutioncritical", Value("Y")},
        {"contractavailable", Value("Y")},
        {"contractresolutionlangproofed", Value("Y")},
        {"contractmeetspra", Value("Y")},
        {"servicerefid", Value("R1")},
        {"doi", Value("N")}};
  for (const M::Entry& e : overrides) {
    if (e.second.IsNil()) {
      row.Unset(e.first);
    } else {
      row.Set(e.first, e.second);
    }
  }
  return row;
}

// An FTEResource row (fte stored as a whole number, as the import does).
inline M FteRow(const std::string& country, const std::string& legal, const std::string& function, std::int64_t fte) {
  return M{{"teamfunctionname", Value(function)}, {"teamlocationbuilding", Value("B1")},
           {"buildingname", Value("Tower")},      {"address", Value("Main St")},
           {"country", Value(country)},           {"fte", Value(fte)},
           {"legalentity", Value(legal)}};
}

}  // namespace ed2016::generate::testing
