/*
 * Runs the direct database operations against an embedded database and a remote one. For each
 * parameterised test, SetUp picks a host and database, stores them in a configuration map and
 * dials a session of the test's own. The operation under test dials again from that map, so the
 * fixture's session prepares the data and then observes the effect from outside. Outcomes that
 * travel in an error's text are compared as text. Two plain tests at the end cover a dial that
 * fails and the configuration file on disk.
 */
#include "live/helper/mgo.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/wire/localfront.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"

namespace live {
namespace {

using toolkit::M;
using toolkit::Value;
using Names = std::vector<std::string>;

constexpr const char* kRemoteVariable = "OCIR_TEST_MONGO";

// A database for the direct operations: a fresh embedded folder, or a
// database of its own on the server named by OCIR_TEST_MONGO.
class MgoTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "remote") {
      // The server named by OCIR_TEST_MONGO, else the wire front over a
      // fresh embedded database: the remote backend either way.
      const char* uri = std::getenv(kRemoteVariable);
      // An unset variable and an empty one both lead to the local front.
      if (uri && *uri) {
        host_ = uri;
      } else {
        front_ = std::make_unique<docstore::wire::testing::LocalFront>();
        ASSERT_FALSE(front_->err()) << front_->err().Text();
        host_ = front_->Uri();
      }
      // The random suffix keeps runs that share one server out of each other's collections.
      database_ = "ocir_test_" + toolkit::RandomString(10);
    } else {
      std::string tmpl = (std::filesystem::temp_directory_path() / "live-mgo-XXXXXX").string();
      // mkdtemp overwrites the six X characters in place, so the final folder name is in tmpl only
      // after this call.
      ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
      folder_ = tmpl;
      host_ = "embedded:" + folder_;
      database_ = "ocir";
    }
    cfg_.Set("host", host_);
    cfg_.Set("database", database_);
    docstore::DialInfo info;
    info.host = host_;
    info.database = database_;
    auto s = docstore::Dial(info);
    // A failed assertion leaves SetUp at once with s_ still null, which is why TearDown tests s_
    // before using it.
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
  }
  void TearDown() override {
    if (s_) {
      // An embedded database disappears with its folder, but a remote one outlives the test unless
      // its collections are dropped here, while the session is still open.
      if (GetParam() == "remote") {
        auto names = s_->CollectionNames(database_);
        for (const std::string& n : names.value) (void)s_->DropCollection(database_, n);
      }
      s_->Close();
    }
    std::error_code ec;
    // Runs after Close, so the session no longer works on the folder being deleted. With an error
    // code given, a failed removal is ignored instead of thrown.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }

  // Inserts n documents numbered 0 to n - 1. A failed assertion here ends only this helper; the
  // calling test goes on and fails at its later checks.
  void Fill(const std::string& coll, int n) {
    std::vector<M> docs;
    for (int i = 0; i < n; ++i) docs.push_back(M{{"n", Value(i)}});
    ASSERT_FALSE(s_->InsertMany(database_, coll, docs));
  }
  // Counts through the fixture's session, independently of "CountCollection". EXPECT is used
  // because ASSERT cannot return from a function that has a result.
  std::int64_t Count(const std::string& coll) {
    auto n = s_->Count(database_, coll, M::Make());
    EXPECT_FALSE(n.err) << n.err.Text();
    return n.value;
  }
  bool Exists(const std::string& coll) {
    auto names = s_->CollectionNames(database_);
    EXPECT_FALSE(names.err) << names.err.Text();
    return std::find(names.value.begin(), names.value.end(), coll) != names.value.end();
  }
  // The defaults let a test name only the arguments its action reads.
  toolkit::Error Query(const std::string& coll, const std::string& action, const Names& keys = {},
                       const std::string& newName = "", const std::string& index = "") {
    return MgoQueryWith(cfg_, coll, action, keys, newName, index);
  }

  // Members are destroyed in reverse order of declaration, so the session s_ is released before
  // this server goes away.
  std::unique_ptr<docstore::wire::testing::LocalFront> front_;  // stops last
  std::string folder_, host_, database_;
  config::ConfigMap cfg_;
  std::shared_ptr<docstore::Session> s_;
};

// The text "0" also stands for a failed count, so it is the 42 that shows counting works.
TEST_P(MgoTest, CountCarriesTheCountInTheErrorText) {
  Fill("items", 42);
  EXPECT_EQ(Query("items", "CountCollection").Text(), "42");
  EXPECT_EQ(Query("absent", "CountCollection").Text(), "0");
}

TEST_P(MgoTest, CreateRenameAndDropCollections) {
  // Creating twice passes: the command's own outcome is not returned.
  EXPECT_FALSE(Query("fresh", "CreateCollection"));
  EXPECT_TRUE(Exists("fresh"));
  Fill("fresh", 2);
  EXPECT_FALSE(Query("fresh", "CreateCollection"));
  // Both documents are still there, so the second create did not replace the collection.
  EXPECT_EQ(Count("fresh"), 2);

  EXPECT_FALSE(Query("fresh", "RenameCollection", {}, "final"));
  EXPECT_FALSE(Exists("fresh"));
  EXPECT_EQ(Count("final"), 2);
  // A rename onto an existing collection fails quietly and changes nothing.
  Fill("other", 1);
  EXPECT_FALSE(Query("other", "RenameCollection", {}, "final"));
  EXPECT_EQ(Count("final"), 2);
  // The two collections differ in size on purpose: had the rename overwritten "final", its count
  // would be 1 instead of 2.
  EXPECT_EQ(Count("other"), 1);

  EXPECT_FALSE(Query("final", "DropCollection"));
  EXPECT_FALSE(Exists("final"));
  EXPECT_TRUE(Query("final", "DropCollection"));  // the client's error for a missing one
}

TEST_P(MgoTest, CreateIndexEnsuresOneNamedIndex) {
  Fill("staging", 3);
  ASSERT_FALSE(Query("staging", "CreateIndex", {"receivercountry", "_id.legal"}, "", "ix_country"));
  // The identical second call must pass as well, and the loop below must still find the name only
  // once.
  ASSERT_FALSE(Query("staging", "CreateIndex", {"receivercountry", "_id.legal"}, "", "ix_country"));
  auto indexes = s_->Indexes(database_, "staging");
  ASSERT_FALSE(indexes.err) << indexes.err.Text();
  int found = 0;
  for (const docstore::IndexDef& ix : indexes.value) {
    // Other indexes may be listed too, such as the one MongoDB keeps on "_id".
    if (ix.name != "ix_country") continue;
    ++found;
    // The comparison is ordered, so swapped keys would fail.
    EXPECT_EQ(ix.keys, (Names{"receivercountry", "_id.legal"}));
    EXPECT_FALSE(ix.unique);
    EXPECT_TRUE(ix.sparse);
  }
  EXPECT_EQ(found, 1);
}

TEST_P(MgoTest, RemoveOneOrAll) {
  Fill("items", 3);
  EXPECT_FALSE(Query("items", "Remove"));
  EXPECT_EQ(Count("items"), 2);
  EXPECT_FALSE(Query("items", "RemoveAll"));
  EXPECT_EQ(Count("items"), 0);
  // With the collection emptied, removing one document has nothing to hit, while "RemoveAll" has
  // no such error to show above.
  EXPECT_EQ(Query("items", "Remove").Text(), docstore::kNotFound);
}

TEST_P(MgoTest, StatusServerJoinsTenStatistics) {
  Fill("items", 5);
  const std::string text = Query("", "StatusServer").Text();
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    // Splits by hand and keeps empty pieces. For "a$$$b", next is 1 and "a" is stored, at becomes
    // 4, then no separator is found and "b" is stored as the last piece.
    std::size_t next = text.find("$$$", at);
    parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next + 3;
  }
  ASSERT_EQ(parts.size(), 10u) << text;
  EXPECT_EQ(parts[6], database_);                                   // db
  // Collections and objects are checked as lower bounds, so anything else the backend counts does
  // not break the test.
  EXPECT_GE(toolkit::ToFloat64(Value(parts[2]), 0, ""), 1) << text;  // collections
  EXPECT_GE(toolkit::ToFloat64(Value(parts[3]), 0, ""), 5) << text;  // objects
  EXPECT_EQ(toolkit::ToFloat64(Value(parts[7]), 0, ""), 1) << text;  // ok
}

TEST_P(MgoTest, UnknownActionsDoNothing) {
  Fill("items", 2);
  // Differs from "RemoveAll" only in letter case; if case were ignored, the count below would be 0
  // instead of 2.
  EXPECT_FALSE(Query("items", "removeall"));
  EXPECT_FALSE(Query("items", "Truncate"));
  EXPECT_EQ(Count("items"), 2);
  auto other = MgoInFindWith(cfg_, "items", "distinct", M::Make(), "n");
  EXPECT_FALSE(other.err);
  EXPECT_TRUE(other.value.empty());
}

TEST_P(MgoTest, DistinctTexts) {
  ASSERT_FALSE(s_->InsertMany(database_, "RawOCIRTranche",
                              {M{{"functiontype", Value("Product")}, {"subgroupid", Value("7")}},
                               M{{"functiontype", Value("Product")}, {"subgroupid", Value("3")}},
                               M{{"functiontype", Value("Product")}, {"subgroupid", Value("7")}},
                               M{{"functiontype", Value("Team")}, {"subgroupid", Value("9")}}}));
  auto got = MgoInFindWith(cfg_, "RawOCIRTranche", "Distinct",
                           M{{"functiontype", Value("Product")}}, "subgroupid");
  ASSERT_FALSE(got.err) << got.err.Text();
  // Sorting first keeps the test independent of the order in which the values arrive. The "7" held
  // by two products must appear once, and the "9" of the team not at all.
  std::sort(got.value.begin(), got.value.end());
  EXPECT_EQ(got.value, (Names{"3", "7"}));

  // A value that is not a text fails the whole call.
  ASSERT_FALSE(s_->Insert(database_, "RawOCIRTranche",
                          M{{"functiontype", Value("Product")}, {"subgroupid", Value(11)}}));
  // The texts "3" and "7" still match the filter, but they must not come back as a partial list
  // beside the error.
  auto mixed = MgoInFindWith(cfg_, "RawOCIRTranche", "Distinct",
                             M{{"functiontype", Value("Product")}}, "subgroupid");
  EXPECT_TRUE(mixed.err);
  EXPECT_TRUE(mixed.value.empty());
}

// The parameter selects the branch in SetUp and also serves as the test name's suffix, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, MgoTest, ::testing::Values("embedded", "remote"),
                         [](const auto& info) { return info.param; });

TEST(MgoDial, FailedDialIsTheError) {
  for (const char* host : {"", "no such host!"}) {
    config::ConfigMap cfg;
    cfg.Set("host", host);
    cfg.Set("database", "ocir");
    toolkit::Error e = MgoQueryWith(cfg, "items", "CountCollection", {}, "", "");
    EXPECT_TRUE(e) << host;
    // "CountCollection" gives an error even when it succeeds, so the check above proves little
    // alone. A text other than "0" shows that the dial error came back and not a count.
    EXPECT_NE(e.Text(), "0") << host;
    auto found = MgoInFindWith(cfg, "items", "Distinct", M::Make(), "n");
    EXPECT_TRUE(found.err) << host;
    EXPECT_TRUE(found.value.empty());
  }
}

// The plain operations read the live configuration file beside the
// executable at every call.
TEST(MgoConfig, EveryCallReadsTheConfigurationFile) {
  const std::filesystem::path conf = std::filesystem::path(config::ConfigPath("live"));
  // The test writes this file and deletes it at the end, so a configuration already present must
  // stop it here.
  if (std::filesystem::exists(conf)) GTEST_SKIP() << conf << " exists; not touching it";
  std::string tmpl = (std::filesystem::temp_directory_path() / "live-mgo-conf-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string folder = tmpl;
  std::error_code ec;
  std::filesystem::create_directories(conf.parent_path(), ec);
  ASSERT_FALSE(ec) << ec.message();
  auto write = [&](const std::string& db) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next operation reads it. Each write replaces the former content.
    std::ofstream(conf) << "host=embedded:" << folder << "\ndatabase=" << db << "\n";
  };

  write("one");
  docstore::DialInfo info;
  info.host = "embedded:" + folder;
  info.database = "one";
  auto s = docstore::Dial(info);
  ASSERT_FALSE(s.err) << s.err.Text();
  ASSERT_FALSE(s.value->InsertMany("one", "items", {M{{"a", Value(1)}}, M{{"a", Value(2)}}}));
  EXPECT_EQ(MgoQuery("items", "CountCollection", {}, "", "").Text(), "2");
  auto distinct = MgoInFind("items", "Distinct", M::Make(), "a");
  EXPECT_TRUE(distinct.err);  // numbers, not texts

  // Same folder, other database: a count of 0 instead of 2 shows that the file was read again and
  // not remembered from the first call.
  write("two");
  EXPECT_EQ(MgoQuery("items", "CountCollection", {}, "", "").Text(), "0");
  s.value->Close();

  std::filesystem::remove(conf, ec);
  // Removing a directory this way succeeds only when it is empty, so parents that hold anything
  // else stay.
  std::filesystem::remove(conf.parent_path(), ec);
  std::filesystem::remove(conf.parent_path().parent_path(), ec);
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
}  // namespace live
