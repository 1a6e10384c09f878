// Test fixture of the access-control tests: a fresh embedded database per
// test, handed to the store as at start-up, with raw access to the stored
// documents. Test-only; not part of the library.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acl/acl.h"
#include "acl/internal.h"
#include "docstore/docstore.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"

namespace acl::testing {

// The password hashing a refused login costs (the throttle's count is
// cleared after it, so that each try costs the same).
inline std::int64_t RefusedLoginWork(const std::string& login, const std::string& password) {
  const std::int64_t before = detail::DerivedIterations();
  EXPECT_TRUE(Login(login, password).err) << login;
  detail::ForgetLoginFailures();
  return detail::DerivedIterations() - before;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::ResetStoreForTesting();
    // New hashes are cheap here; one test checks the production count.
    detail::SetHashIterationsForTesting(1000);
    // Refused logins answer at once here; one test checks their floor.
    detail::SetRefusalFloorForTesting(std::chrono::milliseconds(0));
    db_ = std::make_unique<holdra::mongo::testing::TestDatabase>("embedded");
    auto made = holdra::NewConnection("mongo", db_->Info());
    ASSERT_FALSE(made.err) << made.err.Text();
    conn_ = made.value;
    ASSERT_FALSE(SetDb(conn_));
    SetExpiredDuration(std::chrono::seconds(7200));
  }

  void TearDown() override {
    detail::ResetStoreForTesting();
    detail::SetHashIterationsForTesting(0);
    detail::SetRefusalFloorForTesting(std::nullopt);
    if (conn_) conn_->Close();
    conn_.reset();
    db_.reset();
  }

  std::shared_ptr<docstore::Session> Raw() {
    return std::dynamic_pointer_cast<holdra::mongo::Connection>(conn_)->SharedSession();
  }
  std::string DbName() { return db_->Database(); }

  // The stored documents of a collection matching filter, in stored order.
  std::vector<toolkit::M> Docs(const std::string& coll, const toolkit::M& filter = toolkit::M()) {
    docstore::FindOptions def;
    def.filter = filter;
    auto cur = Raw()->Find(DbName(), coll, def);
    std::vector<toolkit::M> out;
    if (cur.err) {
      ADD_FAILURE() << cur.err.Text();
      return out;
    }
    toolkit::M d;
    while (cur.value->Next(d)) out.push_back(d);
    cur.value->Close();
    return out;
  }
  toolkit::M Doc(const std::string& coll, const std::string& id) {
    auto docs = Docs(coll, toolkit::M{{"_id", id}});
    return docs.empty() ? toolkit::M() : docs.front();
  }
  void Put(const std::string& coll, const toolkit::M& doc) {
    ASSERT_FALSE(Raw()->Save(DbName(), coll, doc));
  }
  void Set(const std::string& coll, const std::string& id, const toolkit::M& set) {
    auto r = Raw()->UpdateAll(DbName(), coll, toolkit::M{{"_id", id}},
                              toolkit::M{{"$set", toolkit::Value(set)}});
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_EQ(r.value.matched, 1);
  }

  // A stored basic user with a password; gives its ID.
  std::string MakeUser(const std::string& login, const std::string& password, bool enable = true,
                       const std::string& email = "") {
    User u;
    u.LoginID = login;
    u.FullName = login;
    u.Email = email;
    u.Enable = enable;
    EXPECT_FALSE(Save(u));
    if (!password.empty()) {
      EXPECT_FALSE(ChangePassword(u.ID, password));
    }
    return u.ID;
  }

  std::unique_ptr<holdra::mongo::testing::TestDatabase> db_;
  std::shared_ptr<holdra::IConnection> conn_;
};

}  // namespace acl::testing
