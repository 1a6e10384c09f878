// For the 2016 step tests: a scratch embedded database named in the 2016
// configuration file beside the test executable, so that the steps' own
// connections (edition::PrepareConnection with the 2016 profile) reach it.
// Every test of the executable shares that file, so a test holds an
// exclusive lock next to it for its whole run.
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

#include "2016/webext/profile.h"
#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/testing.h"
#include "edition/base/base.h"
#include "toolkit/value.h"

namespace ed2016::generate::testing {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

class StepDatabase : public ::testing::Test {
 protected:
  static constexpr const char* kDatabase = "ocir";

  void SetUp() override {
    const std::filesystem::path conf(config::ConfigPath("2016"));
    std::error_code ec;
    std::filesystem::create_directories(conf.parent_path(), ec);
    lockFd_ = ::open((conf.parent_path() / "steps2016-test.lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(lockFd_, 0);
    ASSERT_EQ(::flock(lockFd_, LOCK_EX), 0);
    std::string tmpl = (std::filesystem::temp_directory_path() / "steps2016-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
    WriteConfig("embedded:" + folder_);
    docstore::DialInfo info;
    info.host = "embedded:" + folder_;
    info.database = kDatabase;
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
    base_ = std::make_shared<edition::BaseController>(ed2016::Profile());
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

  // Points the steps' configuration at another host (e.g. an unusable one).
  void WriteConfig(const std::string& host) {
    std::ofstream(config::ConfigPath("2016")) << "host=" << host << "\n"
                                              << "database=" << kDatabase << "\n";
  }

  void Insert(const std::string& coll, const std::vector<M>& docs) {
    toolkit::Error e = docs.empty() ? s_->CreateCollection(kDatabase, coll)
                                    : s_->InsertMany(kDatabase, coll, docs);
    ASSERT_FALSE(e) << e.Text();
  }

  std::vector<M> All(const std::string& coll) {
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

  const edition::BaseController& Base() const { return *base_; }

  std::string folder_;
  std::shared_ptr<docstore::Session> s_;
  std::shared_ptr<edition::BaseController> base_;
  int lockFd_ = -1;
};

// The 85 columns the 2016 import stores for a service record, in file order.
inline const std::vector<std::string>& DvColumns() {
  static const std::vector<std::string> c = {
      "receivercountry", "receiverlegalentity", "categoryname_", "subgroupid", "productfunction",
      "suppliercountry", "supplierlegalentity", "suppliertype", "servicerefid", "supplierid",
      "suppliername", "teamunitheadname", "pssheadname", "mastercriticalpersonname",
      "igsunitheadname", "psgid", "processname", "parentprocessname", "processownerid",
      "pfpprocessowner", "teamsme", "pssmanagername", "mappingcriticalpersonname",
      "servicedescription", "teamcostcentre", "itbusiness", "itameuc", "globalteamname",
      "contractavailable", "contractid", "perpetualcontractresolution", "contractresolutioncritical",
      "contractresolutionlangproofed", "contractmeetspra", "contractdescription", "contractlibrary",
      "contractexpiry", "legalcontractsignatory", "iscontractglobal", "contractmanagername",
      "teamtotal", "ftepercentage", "doi", "slainplace", "slaid", "sladescription", "slasection",
      "armslengthchargingstructure", "slamanagername", "Slaparentreference",
      "backtobackslareference", "slabasisforrecharge", "iscrefid", "iscdescription",
      "suppliercount", "receivercount", "iscreceivercountries", "servicefte", "active", "status",
      "lastupdated", "pfpcritical", "cefcritical", "systemshublocation", "hublocationcountry",
      "qvtownind", "entityname", "tpsname", "contractidsystem", "shareindhublocation", "buildingid",
      "buildingname", "qvtownindbuilding", "entitynamebuilding", "tpsnamebuilding",
      "contractidbuilding", "sharedindbuilding", "buildingownerid", "slaocircompliant",
      "functionname", "systemexternalyn", "vendorid", "servicetype", "updateddatetime",
      "Global_Process_Owner"};
  return c;
}

// A 2016 service record as the import stores it: "file", then every column
// as text ("<column>-1") except "servicefte" (a number), with the given
// overrides (a nil value removes the key). No region, function type or FMI
// columns: the 2016 extract has none.
inline M Dv(std::initializer_list<M::Entry> overrides) {
  M row = M::Make();
  row.Set("file", Value("DV_2016_Q1.txt"));
  for (const std::string& c : DvColumns()) row.Set(c, Value(c + "-1"));
  row.Set("receivercountry", Value("KENYA"));
  row.Set("suppliercountry", Value("INDIA"));
  row.Set("categoryname_", Value("Transaction Banking"));
  row.Set("suppliertype", Value("IGS"));
  row.Set("active", Value("Y"));
  row.Set("status", Value("V"));
  row.Set("servicefte", Value(1.5));
  for (const M::Entry& e : overrides) {
    if (e.second.IsNil()) {
      row.Unset(e.first);
    } else {
      row.Set(e.first, e.second);
    }
  }
  return row;
}

}  // namespace ed2016::generate::testing
