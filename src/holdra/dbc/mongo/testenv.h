// Test databases for the driver's and the record mapper's tests.
//
// Backend "embedded": a fresh folder under the system's temporary folder
// (host "embedded:<folder>"), removed at the end.
// Backend "remote": the remote backend (libmongoc) in a database of its own
// whose collections are dropped at the end, on the MongoDB server named by the
// environment variable OCIR_TEST_MONGODB_URI ("mongodb://host:port" or
// "host[:port]"); without the variable, on the project's own wire front over a
// fresh embedded database (so the client code runs on every build).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "docstore/docstore.h"
#include "docstore/wire/localfront.h"
#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"
#include "toolkit/bytes.h"

namespace holdra::mongo::testing {

inline constexpr const char* kRemoteVariable = "OCIR_TEST_MONGODB_URI";

class TestDatabase {
 public:
  // backend: "embedded" or "remote". Check Skip() before use.
  explicit TestDatabase(const std::string& backend) {
    if (backend == "remote") {
      const char* uri = std::getenv(kRemoteVariable);
      if (uri && *uri) {
        host_ = uri;
      } else {
        front_ = std::make_unique<docstore::wire::testing::LocalFront>();
        EXPECT_FALSE(front_->err()) << front_->err().Text();
        if (front_->err()) {
          skip_ = true;
          return;
        }
        host_ = front_->Uri();
      }
      database_ = "ocir_test_" + toolkit::RandomString(10);
      remote_ = true;
      return;
    }
    std::string tmpl = (std::filesystem::temp_directory_path() / "holdra-mongo-XXXXXX").string();
    if (char* p = ::mkdtemp(tmpl.data())) folder_ = p;
    host_ = "embedded:" + folder_;
    database_ = "ocir";
  }

  ~TestDatabase() {
    if (remote_) {
      auto conn = Open();
      if (!conn.err) {
        auto s = std::dynamic_pointer_cast<mongo::Connection>(conn.value)->SharedSession();
        auto names = s->CollectionNames(database_);
        for (const std::string& n : names.value) (void)s->DropCollection(database_, n);
        conn.value->Close();
      }
    }
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool Skip() const { return skip_; }
  bool Remote() const { return remote_; }
  const std::string& Host() const { return host_; }
  const std::string& Database() const { return database_; }

  std::shared_ptr<ConnectionInfo> Info() const {
    auto ci = std::make_shared<ConnectionInfo>();
    ci->Host = host_;
    ci->Database = database_;
    return ci;
  }

  // A connected "mongo" connection.
  toolkit::Outcome<std::shared_ptr<IConnection>> Open() const {
    auto made = holdra::NewConnection("mongo", Info());
    if (made.err) return made;
    if (toolkit::Error e = made.value->Connect()) return {nullptr, e};
    return made;
  }

 private:
  std::unique_ptr<docstore::wire::testing::LocalFront> front_;  // stops last
  bool skip_ = false;
  bool remote_ = false;
  std::string folder_;
  std::string host_;
  std::string database_;
};

// A fixture with a connected "mongo" connection on a fresh embedded
// database, closed at the end; a fixture built on it calls these SetUp and
// TearDown before its own steps. Base: ::testing::Test or a TestWithParam.
template <class Base = ::testing::Test>
class EmbeddedConnectionTest : public Base {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>("embedded");
    auto c = db_->Open();
    ASSERT_FALSE(c.err) << c.err.Text();
    conn_ = c.value;
  }
  void TearDown() override {
    if (conn_) conn_->Close();
  }

  std::unique_ptr<TestDatabase> db_;
  std::shared_ptr<IConnection> conn_;
};

}  // namespace holdra::mongo::testing
