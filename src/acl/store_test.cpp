/*
 * Runs the access-control store against an embedded database and compares what its calls return
 * with the documents they leave behind. In the fixture's tests the store is connected before each
 * one; records go in through Save and come back through FindByID and the other lookups, or raw
 * through Doc and Docs. Put works the other way and plants a document that Save never wrote. The
 * last test stays outside the fixture and resets the store itself, so its calls run with no
 * connection handed over.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl/acl.h"
#include "acl/internal.h"
#include "acl/testing_store.h"
#include "holdra/dbc/mongo/testenv.h"
#include "toolkit/convert.h"

namespace acl {
namespace {

using testing::StoreTest;
using toolkit::M;
using toolkit::Value;

// A plain substring check, for error texts where only one part matters and its position is left
// open.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Reads the raw documents as well as the records, so a renamed key or a changed stored type shows
// up even if saving and loading still agree with each other.
TEST_F(StoreTest, StoredFormOfEachRecord) {
  User u;
  u.LoginID = "jdoe";
  u.Email = "j@x.org";
  u.Enable = true;
  u.Groups = {"g1"};
  u.Grants = {AccessGrant{"a1", 6}};
  u.LoginConf = M{{"address", "ldap:389"}};
  ASSERT_FALSE(Save(u));
  // Save writes the generated ID back into the caller's object, and the session and token below
  // depend on that.
  ASSERT_EQ(u.ID.size(), 32u);

  Group g;
  g.Title = "admins";
  ASSERT_FALSE(Save(g));
  Access a;
  a.Title = "Home";
  a.Category = 2;
  ASSERT_FALSE(Save(a));
  Session s;
  // Sessions and tokens bring their own ID, and Save must keep it: the table below looks them up
  // under exactly these names.
  s.ID = "s1";
  s.UserID = u.ID;
  ASSERT_FALSE(Save(s));
  Token t;
  t.ID = "t1";
  t.UserID = u.ID;
  ASSERT_FALSE(Save(t));
  Log l;
  l.Action = "Dashboard";
  ASSERT_FALSE(Save(l));

  const struct {
    const char* coll;
    std::string id;
    // Whether the ID is stored under "id" as well as "_id". Logs have "_id" alone.
    bool idTwice;
  } cases[] = {{"acl_users", u.ID, true},   {"acl_groups", g.ID, true},
               {"acl_access", a.ID, true},  {"acl_sessions", "s1", true},
               {"acl_tokens", "t1", true},  {"acl_logs", l.ID, false}};
  for (const auto& c : cases) {
    M d = Doc(c.coll, c.id);
    ASSERT_FALSE(d.empty()) << c.coll;
    EXPECT_EQ(d.GetString("_id"), c.id) << c.coll;
    EXPECT_EQ(d.Has("id"), c.idTwice) << c.coll;
    if (c.idTwice) {
      EXPECT_EQ(d.GetString("id"), c.id) << c.coll;
    }
  }

  M ud = Doc("acl_users", u.ID);
  std::vector<std::string> keys = ud.Keys();
  // Comparing vectors checks the order too, so adding, dropping or moving a stored field of User
  // has to be matched here.
  EXPECT_EQ(keys, (std::vector<std::string>{"_id", "id", "loginid", "fullname", "email", "password",
                                            "enable", "groups", "grants", "logintype",
                                            "loginconf"}));
  // Held in a local so that the value is still alive while the pointer taken from it is in use.
  const Value grantsValue = ud.Get("grants");
  const toolkit::List* grants = grantsValue.AsList();
  ASSERT_TRUE(grants && grants->size() == 1);
  M grant = grants->at(0).ToMap();
  EXPECT_EQ(grant.GetString("accessid"), "a1");
  EXPECT_EQ(grant.GetInt("accessvalue"), 6);
  EXPECT_EQ(ud.Get("loginconf").ToMap().GetString("address"), "ldap:389");

  // The zero time is stored as a date of the year 1 and reads back as zero.
  M td = Doc("acl_tokens", "t1");
  const Value claimedValue = td.Get("claimed");
  const toolkit::Time* claimed = claimedValue.AsTime();
  ASSERT_NE(claimed, nullptr);
  EXPECT_EQ(claimed->ToCivil().year, 1);
  Token back;
  ASSERT_FALSE(FindByID(back, Value("t1")));
  EXPECT_TRUE(back.Claimed.IsZero());
  EXPECT_EQ(back.UserID, u.ID);

  User ub;
  ASSERT_FALSE(FindByID(ub, Value(u.ID)));
  EXPECT_EQ(ub.ID, u.ID);
  EXPECT_EQ(ub.Groups, std::vector<std::string>{"g1"});
  ASSERT_EQ(ub.Grants.size(), 1u);
  EXPECT_EQ(ub.Grants[0].AccessValue, 6);
  EXPECT_EQ(ub.LoginConf.GetString("address"), "ldap:389");
}

// The count ends in 123 ms and 456789 ns; after the round trip the 456789 is zero. Code that
// compares a saved time with the one in memory has to allow for this loss.
TEST_F(StoreTest, TimesKeepMillisecondsOnly) {
  Session s;
  s.ID = "s1";
  s.Created = toolkit::Time::FromUnixNano(1'700'000'000'123'456'789LL);
  ASSERT_FALSE(Save(s));
  Session back;
  ASSERT_FALSE(FindByID(back, Value("s1")));
  EXPECT_EQ(back.Created.UnixNano(), 1'700'000'000'123'000'000LL);
}

TEST_F(StoreTest, SavingUsersNeverChangesTheStoredPassword) {
  User u;
  u.LoginID = "jdoe";
  u.Password = "carried";
  ASSERT_FALSE(Save(u));
  // Even the first save drops the password carried in the record, so it never reaches the database
  // as given.
  EXPECT_EQ(Doc("acl_users", u.ID).GetString("password"), "");

  ASSERT_FALSE(ChangePassword(u.ID, "pw1"));
  const std::string stored = Doc("acl_users", u.ID).GetString("password");
  ASSERT_FALSE(stored.empty());
  // Both fields change in one save: the new full name proves that the write took place, while the
  // password hash stays the one ChangePassword stored.
  u.Password = "other";
  u.FullName = "John";
  ASSERT_FALSE(Save(u));
  M d = Doc("acl_users", u.ID);
  EXPECT_EQ(d.GetString("password"), stored);
  EXPECT_EQ(d.GetString("fullname"), "John");
}

TEST_F(StoreTest, NewUserWithTakenLoginIdIsRefused) {
  MakeUser("jdoe", "");
  User dup;
  dup.LoginID = "jdoe";
  Error e = Save(dup);
  ASSERT_TRUE(e);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The three checks cover the outer prefix, the cause at the end and the hook named in the
  // text.
  EXPECT_EQ(e.Text().rfind("Acl.Save: ", 0), 0u) << e.Text();
  EXPECT_TRUE(e.Text().ends_with("acl user is exist")) << e.Text();
  EXPECT_TRUE(Has(e.Text(), "acl_users.PreSave")) << e.Text();
  // Still one document, so the refusal left no second user behind.
  EXPECT_EQ(Docs("acl_users").size(), 1u);
  EXPECT_TRUE(IsUserExist(Value("jdoe")));
  EXPECT_FALSE(IsUserExist(Value("nobody")));
}

TEST_F(StoreTest, LogTimeIsTheSavingMoment) {
  Log l;
  // A time set by the caller is replaced on saving; if the year 2000 survived, the last check
  // would fail.
  l.Time = toolkit::Time::FromCivil(2000, 1, 1);
  const toolkit::Time before = detail::Now();
  ASSERT_FALSE(Save(l));
  EXPECT_EQ(l.ID.size(), 32u);
  Log back;
  ASSERT_FALSE(FindByID(back, Value(l.ID)));
  EXPECT_EQ(back.ID, l.ID);
  // Compared in milliseconds because the stored time has lost its finer digits and could otherwise
  // seem earlier than the moment before the save. Equal values pass.
  EXPECT_FALSE(back.Time.UnixMilli() < before.UnixMilli());
}

TEST_F(StoreTest, LookupFailures) {
  User u;
  Error e = FindByID(u, Value("missing"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("Acl.Get: ", 0), 0u) << e.Text();
  EXPECT_TRUE(Has(e.Text(), "Not found")) << e.Text();

  e = FindUserByLoginID(u, Value("nobody"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(Has(e.Text(), "Not found")) << e.Text();
  e = FindUserByEmail(u, "nobody@x.org");
  ASSERT_TRUE(e);
  EXPECT_TRUE(Has(e.Text(), "Not found")) << e.Text();

  // The same lookup succeeds once such a user exists, so the failure above came from the missing
  // record.
  const std::string id = MakeUser("jdoe", "", true, "j@x.org");
  User byMail;
  ASSERT_FALSE(FindUserByEmail(byMail, "j@x.org"));
  EXPECT_EQ(byMail.ID, id);
}

// The lookup goes by "_id", but the ID field of these records is filled from the "id" key. A
// document written without that key is found and still gives an empty ID.
TEST_F(StoreTest, DocumentWithoutIdKeyReadsBackWithEmptyId) {
  Put("acl_access", M{{"_id", "x1"}, {"title", "Outside"}, {"enable", true}});
  Access a;
  ASSERT_FALSE(FindByID(a, Value("x1")));
  EXPECT_EQ(a.ID, "");
  EXPECT_EQ(a.Title, "Outside");
  Put("acl_groups", M{{"_id", "g9"}, {"title", "G"}});
  Group g;
  ASSERT_FALSE(FindByID(g, Value("g9")));
  EXPECT_EQ(g.ID, "");
}

TEST_F(StoreTest, FindWithAndWithoutFilterTakeAndSkip) {
  for (int i = 0; i < 5; ++i) {
    Access a;
    a.ID = "a" + std::to_string(i);
    // Categories run 0, 1, 0, 1, 0, so the filter for 1 matches two of the five rows.
    a.Category = i % 2;
    ASSERT_FALSE(Save(a));
  }
  // The checks inside are EXPECT, since a failing ASSERT returns without a value and this lambda
  // returns a count.
  auto count = [](const holdra::Filter* f, const M& config) {
    Access probe;
    auto cur = Find(probe, f, config);
    EXPECT_FALSE(cur.err);
    std::vector<Access> rows;
    if (cur.err) return std::size_t(0);
    EXPECT_FALSE(holdra::FetchInto(*cur.value, rows, 0, false));
    cur.value->Close();
    return rows.size();
  };
  holdra::Filter odd{"category", "$eq", Value(1)};
  EXPECT_EQ(count(nullptr, M()), 5u);
  EXPECT_EQ(count(&odd, M()), 2u);
  EXPECT_EQ(count(nullptr, M{{"take", 2}}), 2u);
  EXPECT_EQ(count(nullptr, M{{"skip", 4}}), 1u);
  // An unknown key in the config is ignored and does not cause an error.
  EXPECT_EQ(count(nullptr, M{{"other", 1}}), 5u);
}

TEST_F(StoreTest, DeleteRemovesTheRecord) {
  Group g;
  ASSERT_FALSE(Save(g));
  ASSERT_FALSE(Delete(g));
  EXPECT_TRUE(Docs("acl_groups").empty());
  // A second delete of the same record is an error, not a quiet success.
  Error e = Delete(g);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("Acl.Delete : ", 0), 0u) << e.Text();
}

// A connection that cannot open.
class DeadConnection : public holdra::Connection {
 public:
  // This text comes back at the end of SetDb's error, which shows that SetDb tries the connection
  // and passes the cause on.
  toolkit::Error Connect() override { return toolkit::Error::New("host unreachable"); }
};

TEST_F(StoreTest, FailedSetDbKeepsTheHeldConnection) {
  Error e = SetDb(std::make_shared<DeadConnection>());
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "Acl.SetDB: Test Connect: host unreachable");
  EXPECT_TRUE(SetDb(nullptr));
  // The store still works on the connection it held.
  MakeUser("jdoe", "pw");
  EXPECT_FALSE(Login("jdoe", "pw").err);
}

// Uses TEST and not TEST_F, because the fixture's SetUp would hand the store a working connection.
TEST(StoreWithoutDatabase, OperationsFailWithoutStopping) {
  detail::ResetStoreForTesting();
  User u;
  u.LoginID = "x";
  EXPECT_TRUE(Save(u));
  Error e = FindByID(u, Value("x"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("Acl.Get: Acl.SetCtx: Test Connect: ", 0), 0u) << e.Text();
  EXPECT_TRUE(Find(u, nullptr).err);
  EXPECT_TRUE(Delete(u));
  // A yes-or-no call cannot report the failure, so the login ID counts as taken. The session and
  // access checks below answer no for the same reason.
  EXPECT_TRUE(IsUserExist(Value("x")));
  // Said as the store's failure, not as wrong credentials.
  EXPECT_EQ(Login("x", "y").err.Text().rfind(std::string(kLoginStoreFailedText) + "Found error : ", 0), 0u);
  EXPECT_FALSE(IsSessionIDActive("s"));
  EXPECT_FALSE(HasAccess(Value("x"), IDTypeUser, "a", 2));
  EXPECT_TRUE(ChangePassword("x", "y"));
}

}  // namespace
}  // namespace acl
