// The fixture of the failed-read tests that run once per edition: the
// edition's profile and routes served in-process over the data-layer fault
// seam on the store's own connection.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "2016/webext/profile.h"
#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/webext/profile.h"
#include "routefixture.h"

namespace failedreads {

class EditionSeamTest : public testsupport::RouteTest, public ::testing::WithParamInterface<std::string> {
 protected:
  bool Is2016() const { return GetParam() == "2016"; }

  // The store, then the edition's routes over faulty_. admin names the
  // profile's default administrator ("" keeps the profile's). With quietLog
  // the action records go to the edition's database and their writes are
  // refused, so that calling a route does not change what the usage figures
  // count from one call to the next.
  void StartEdition(const std::string& admin, bool quietLog) {
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    edition::EditionProfile profile = Is2016() ? ed2016::Profile() : live::Profile();
    if (!admin.empty()) profile.DefaultAdminLogin = admin;
    if (quietLog) profile.ActionLog = edition::ActionLogMode::EditionDatabase;
    StartEditionRoutes(profile, faulty_, "/" + profile.Name + "/");
    if (quietLog) faulty_->FailWrites("acl_logs");
  }

  // Makes login an administrator of the edition and signs it in (user_).
  void SignInAdministrator(const std::string& login, const std::string& password) {
    MakeUser(login, password, true, login + "@example.com");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    user_ = Session(login, password);
  }

  template <class C>
  void Reg(std::shared_ptr<C> c, const wendle::ResponseConfig& cfg) {
    ASSERT_NO_FATAL_FAILURE(Register(std::move(c), cfg));
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

}  // namespace failedreads
