/*
 * Tests what sets the v1 mapper apart, above all that Find reads where as a list of filters. One
 * test looks at the recorded query parts, the other stores users in a test database, then finds,
 * loads and deletes them. Static assertions check that a v1 record is not a model of the other
 * version.
 */
#include "orm/v1/orm.h"

#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/dbc/mongo/testenv.h"
#include "orm/orm.h"
#include "orm/testutil.h"
#include "toolkit/record.h"

namespace orm::v1 {
namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

struct UserRecord : ModelBase {
  std::string ID;
  std::string LoginID;
  std::string Group;
  NORVEX_RECORD(UserRecord, "test.UserRecord", NV_FIELD(ID, "_id", "_id"), NV_FIELD(LoginID),
                NV_FIELD(Group))
  NORVEX_MODEL(UserRecord)
  std::string TableName() override { return "acl_users"; }
  // Names the identifier directly, so the tests can save and delete without calling NewModel.
  Value RecordID() override { return Value(ID); }
};

// A record of one version is a model of that version only.
static_assert(std::is_base_of_v<orm::v1::IModel, UserRecord>);
// Both IModel types derive from the same ModelCore but not from each other, so passing a record to
// the other version's DataContext does not compile.
static_assert(!std::is_base_of_v<orm::IModel, UserRecord>);

TEST(MapperV1Queries, WhereIsAListJoinedWithAnd) {
  auto conn = std::make_shared<orm::testing::RecordingConnection>();
  DataContext ctx;
  ctx.Connection = conn;
  UserRecord u;

  (void)ctx.Find(u, M{{"where", Value(List::Make())}});
  // An empty list adds no WHERE part at all, rather than an empty condition.
  EXPECT_EQ(conn->Types(0), (std::vector<std::string>{"FROM"}));

  holdra::Filter a{"loginid", "$eq", Value("ann")}, g{"group", "$eq", Value("admins")};
  (void)ctx.Find(u, M{{"where", Value(List{Value(a), Value(g)})}});
  auto where = conn->PartsOf(1, "WHERE");
  // The two filters arrive as one WHERE part. Its list holds a single "$and" filter, and that one
  // holds the two.
  ASSERT_EQ(where.size(), 1u);
  ASSERT_TRUE(where[0].Value.AsList());
  ASSERT_EQ(where[0].Value.AsList()->size(), 1u);
  holdra::Filter joined;
  ASSERT_TRUE(holdra::FilterFromValue(where[0].Value.AsList()->at(0), joined));
  EXPECT_EQ(joined.Op, "$and");
  ASSERT_TRUE(joined.Value.AsList());
  EXPECT_EQ(joined.Value.AsList()->size(), 2u);

  // One filter is not a list here.
  EXPECT_EQ(ctx.Find(u, M{{"where", Value(a)}}).err.Text(),
            "[norvex.orm.DataContext.Find] Option where holds no list of filters");
}

class MapperV1Test : public ::testing::TestWithParam<std::string> {};

TEST_P(MapperV1Test, RecordsRoundTripThroughTheDatabase) {
  holdra::mongo::testing::TestDatabase db(GetParam());
  // The skip returns from the test, so nothing below runs without a usable backend.
  if (db.Skip()) GTEST_SKIP() << "set " << holdra::mongo::testing::kRemoteVariable << " to run against a MongoDB server";
  auto c = db.Open();
  ASSERT_FALSE(c.err) << c.err.Text();
  DataContext ctx;
  ctx.Connection = c.value;

  for (auto [id, login, group] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"u1", "ann", "admins"}, {"u2", "bob", "admins"}, {"u3", "cid", "users"}}) {
    UserRecord u;
    u.ID = id;
    u.LoginID = login;
    u.Group = group;
    Error e = ctx.Save(u);
    ASSERT_FALSE(e) << e.Text();
  }
  UserRecord model;
  // The group admins has ann and bob; "$ne" takes ann out, so one row is left.
  auto found = ctx.Find(model, M{{"where", Value(List{Value(holdra::Filter{"group", "$eq", Value("admins")}),
                                                      Value(holdra::Filter{"loginid", "$ne", Value("ann")})})}});
  ASSERT_FALSE(found.err) << found.err.Text();
  std::vector<UserRecord> rows;
  ASSERT_FALSE(holdra::FetchInto(*found.value, rows, 0, true));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].LoginID, "bob");

  UserRecord one;
  // Get takes a single Filter in this version too.
  ASSERT_FALSE(ctx.Get(one, M{{"where", Value(holdra::Filter{"loginid", "$eq", Value("cid")})}}));
  EXPECT_EQ(one.ID, "u3");
  // Uses the identifier that Get has just loaded, u3, so the lookup after it must fail.
  ASSERT_FALSE(ctx.Delete(one));
  EXPECT_EQ(ctx.GetById(one, "u3").Text(),
            "[norvex.orm.DataContext.Get] [norvex.holdra.dbc.mongo.Cursor.Fetch] Not found");
  ctx.Close();
}

// The backend's name ends the test name, so a skipped remote run is easy to tell from the embedded
// one.
INSTANTIATE_TEST_SUITE_P(Backends, MapperV1Test, ::testing::Values("embedded", "remote"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orm::v1
