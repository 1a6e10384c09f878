/*
 * Tests the record mapper in two ways. The MapperTest cases save, read and delete records in a
 * test database, once per backend, and check both the stored documents and the exact error texts.
 * The MapperQueries cases use a recording connection instead and look at the parts and settings
 * that reach the queries. The model types differ in where their identifier comes from: the
 * inherited RecordID, PreSave or PrepareID, which are the paths Save has to handle.
 */
#include "orm/orm.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "holdra/dbc/mongo/testenv.h"
#include "orm/testutil.h"
#include "toolkit/record.h"

namespace orm {
namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// A record with switchable hooks; its identifier comes from ModelBase.
struct PersonModel : ModelBase {
  std::string Id;
  std::string Name;
  std::int64_t Age = 0;

  // Id is stored under "_id". Name and Age give no storage key and are stored as "name" and "age",
  // the names that filters, order and select use below.
  NORVEX_RECORD(PersonModel, "test.PersonModel", NV_FIELD(Id, "Id", "_id"), NV_FIELD(Name),
                NV_FIELD(Age))
  NORVEX_MODEL(PersonModel)

  std::string TableName() override { return "people"; }
  Error PreSave() override {
    // Noted before the outcome is chosen, so a hook that fails is still listed in calls.
    calls.push_back("PreSave");
    return preSaveFailure.empty() ? Error() : Error::New(preSaveFailure);
  }
  Error PostSave() override {
    calls.push_back("PostSave");
    return postSaveFailure.empty() ? Error() : Error::New(postSaveFailure);
  }

  // An empty text lets the hook succeed; other text becomes its error message.
  std::string preSaveFailure, postSaveFailure;
  std::vector<std::string> calls;
};

// The result is not yet bound to itself: RecordID stays nil until NewModel is called on it.
PersonModel Person(std::string id, std::string name, std::int64_t age) {
  PersonModel p;
  p.Id = std::move(id);
  p.Name = std::move(name);
  p.Age = age;
  return p;
}

// A record that names its own identifier, empty until PreSave gives it one.
struct TokenModel : ModelBase {
  std::string ID;
  std::string Owner;
  NORVEX_RECORD(TokenModel, "test.TokenModel", NV_FIELD(ID, "ID", "_id"), NV_FIELD(Owner))
  NORVEX_MODEL(TokenModel)
  std::string TableName() override { return "tokens"; }
  // Replaces the inherited RecordID, so NewModel is not needed. An empty ID gives an empty text,
  // not nil, and so Save goes on to PreSave without calling PrepareID.
  Value RecordID() override { return Value(ID); }
  Error PreSave() override {
    if (ID.empty()) ID = "made-" + Owner;
    return {};
  }
};

// A record without identifier that makes one in PrepareID.
struct NumberedModel : ModelBase {
  toolkit::Value Id;
  std::string Text;
  // When false, PrepareID leaves Id nil and Save has to refuse the record.
  bool prepare = true;
  NORVEX_RECORD(NumberedModel, "test.NumberedModel", NV_FIELD(Id, "Id", "_id"), NV_FIELD(Text))
  NORVEX_MODEL(NumberedModel)
  std::string TableName() override { return "numbered"; }
  Value RecordID() override { return Id; }
  Value PrepareID() override {
    if (prepare) Id = Value(std::int64_t(42));
    // The identifier is handed over through Id; Save ignores this result and asks RecordID again.
    return {};
  }
};

class MapperTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
  // with Connection possibly null. DataContext::Close allows for that.
  void SetUp() override {
    db_ = std::make_unique<holdra::mongo::testing::TestDatabase>(GetParam());
    if (db_->Skip()) GTEST_SKIP() << "set " << holdra::mongo::testing::kRemoteVariable << " to run against a MongoDB server";
    auto c = db_->Open();
    ASSERT_FALSE(c.err) << c.err.Text();
    ctx_.Connection = c.value;
  }
  void TearDown() override {
    // The connection is closed and released before the database it came from is destroyed.
    ctx_.Close();
    ctx_.Connection.reset();
    db_.reset();
  }

  // Every stored document of the table, by _id.
  List Stored(const std::string& table) {
    auto c = ctx_.Connection->NewQuery()->From(table)->Order("_id")->Cursor(M());
    EXPECT_FALSE(c.err) << c.err.Text();
    // Starts as a list so that Fetch collects documents into it; the count 0 asks for all of them.
    Value out{List::Make()};
    if (!c.err) {
      EXPECT_FALSE(c.value->Fetch(out, 0, true));
    }
    return out.AsList() ? *out.AsList() : List::Make();
  }

  // Takes the records by value and binds the local copies, so the caller's records stay unbound. A
  // failed assertion leaves this helper, not the calling test.
  void SaveAll(std::vector<PersonModel> people) {
    for (PersonModel& p : people) {
      ctx_.NewModel(p);
      Error e = ctx_.Save(p);
      ASSERT_FALSE(e) << e.Text();
    }
  }

  std::unique_ptr<holdra::mongo::testing::TestDatabase> db_;
  DataContext ctx_;
};

TEST_P(MapperTest, SaveAddsThenReplacesWithHooksAround) {
  PersonModel p = Person("p1", "Ann", 30);
  ctx_.NewModel(p);
  ASSERT_FALSE(ctx_.Save(p));
  EXPECT_EQ(p.calls, (std::vector<std::string>{"PreSave", "PostSave"}));
  p.Name = "Anna";
  ASSERT_FALSE(ctx_.Save(p));
  // Both saves used the identifier p1, so the second replaced the first and one row remains.
  List rows = Stored("people");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at(0).ToMap().GetString("name"), "Anna");
  EXPECT_EQ(rows.at(0).ToMap().GetInt("age"), 30);

  // Reading needs no NewModel, because Get uses just TableName and Load of the model.
  PersonModel back;
  ASSERT_FALSE(ctx_.GetById(back, "p1"));
  EXPECT_EQ(back.Name, "Anna");
  EXPECT_EQ(back.Age, 30);
}

TEST_P(MapperTest, SaveFailures) {
  // No identifier: nothing runs.
  PersonModel noId = Person("p1", "Ann", 30);  // never given to NewModel: RecordID is nil
  EXPECT_EQ(ctx_.Save(noId).Text(), "[norvex.orm.DataContext.Save] No ID");
  // The identifier is checked before PreSave, so no hook has run.
  EXPECT_TRUE(noId.calls.empty());
  NumberedModel unnumbered;
  unnumbered.prepare = false;
  EXPECT_EQ(ctx_.Save(unnumbered).Text(), "[norvex.orm.DataContext.Save] No ID");

  PersonModel pre = Person("p2", "Bob", 40);
  ctx_.NewModel(pre);
  pre.preSaveFailure = "not allowed";
  EXPECT_EQ(ctx_.Save(pre).Text(), "[norvex.orm.DataContext.people.PreSave] not allowed");
  // The failed hook stopped Save before it made a query.
  EXPECT_TRUE(Stored("people").empty());

  PersonModel post = Person("p3", "Cid", 50);
  ctx_.NewModel(post);
  post.postSaveFailure = "too late";
  EXPECT_EQ(ctx_.Save(post).Text(), "[norvex.orm.DataContext.people,PostSave] too late");
  ASSERT_EQ(Stored("people").size(), 1u);  // the record stays saved
}

TEST_P(MapperTest, SaveTakesIdentifiersFromPrepareIdAndPreSave) {
  NumberedModel n;
  n.Text = "x";
  // Id starts nil, so Save calls PrepareID, which sets 42, and then finds a usable identifier.
  ASSERT_FALSE(ctx_.Save(n));
  NumberedModel back;
  ASSERT_FALSE(ctx_.GetById(back, Value(std::int64_t(42))));
  EXPECT_EQ(back.Text, "x");

  // An empty identifier is accepted as it is; PreSave fills it in.
  TokenModel t;
  t.Owner = "ann";
  // The identifier is "" at the first check; PreSave turns it into "made-ann" before the data is
  // read for the write.
  ASSERT_FALSE(ctx_.Save(t));
  List rows = Stored("tokens");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at(0).ToMap().GetString("_id"), "made-ann");
}

TEST_P(MapperTest, GetAndGetById) {
  SaveAll({Person("p1", "Ann", 30), Person("p2", "Bob", 40), Person("p3", "Cid", 40)});
  PersonModel m;
  // Bob and Cid are both 40; "-name" sorts descending, so Cid comes first and p3 is loaded.
  ASSERT_FALSE(ctx_.Get(m, M{{"where", Value(holdra::Filter{"age", "$eq", Value(40)})}, {"order", Value(List{Value("-name")})}}));
  EXPECT_EQ(m.Id, "p3");
  EXPECT_EQ(m.Name, "Cid");

  PersonModel missing;
  // GetById works through Get, so its error names Get, followed by the cursor's own text.
  EXPECT_EQ(ctx_.GetById(missing, "nobody").Text(),
            "[norvex.orm.DataContext.Get] [norvex.holdra.dbc.mongo.Cursor.Fetch] Not found");
  // An undefined operator comes to light when the cursor is made, not when the option is read,
  // hence "Cursor fail. " in the text.
  EXPECT_EQ(ctx_.Get(missing, M{{"where", Value(holdra::Filter{"age", "$bad", Value(1)})}}).Text(),
            "[norvex.orm.DataContext.Get] Cursor fail. [norvex.holdra.dbc.mongo.Query.Cursor] "
            "[norvex.holdra.FilterBuilder.Build] &{age $bad 1} - Filter Op $bad is not defined");
}

TEST_P(MapperTest, FindAppliesItsOptions) {
  SaveAll({Person("p1", "Ann", 30), Person("p2", "Bob", 40), Person("p3", "Cid", 40), Person("p4", "Dan", 40)});
  PersonModel model;
  // Age 40 matches Bob, Cid and Dan. Descending by name gives Dan, Cid, Bob; skipping one and
  // taking one leaves Cid. Find does not read "sort", so that entry has no effect.
  auto c = ctx_.Find(model, M{{"select", Value("name,age")},
                              {"where", Value(holdra::Filter{"age", "$eq", Value(40)})},
                              {"order", Value(List{Value("-name")})},
                              {"skip", Value(1)},
                              {"limit", Value(1)},
                              {"sort", Value(List{Value("name")})}});
  ASSERT_FALSE(c.err) << c.err.Text();
  // Count covers the three matches, regardless of skip and limit.
  EXPECT_EQ(c.value->Count(), 3);
  std::vector<PersonModel> rows;
  ASSERT_FALSE(holdra::FetchInto(*c.value, rows, 0, true));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Name, "Cid");
  EXPECT_EQ(rows[0].Age, 40);

  // Zero skip and limit add nothing.
  auto all = ctx_.Find(model, M{{"skip", Value(0)}, {"limit", Value(0)}});
  ASSERT_FALSE(all.err);
  Value out{List::Make()};
  ASSERT_FALSE(all.value->Fetch(out, 0, true));
  EXPECT_EQ(out.AsList()->size(), 4u);
}

TEST_P(MapperTest, InsertDeleteAndDeleteMany) {
  PersonModel a = Person("a", "Ann", 30);
  ASSERT_FALSE(ctx_.Insert(a));
  PersonModel b = Person("b", "Bob", 40), c = Person("c", "Cid", 40), d = Person("d", "Dan", 50);
  ASSERT_FALSE(ctx_.InsertBulk({&b, &c, &d}));
  EXPECT_EQ(ctx_.InsertBulk({}).Text(), "[norvex.orm.DataContext.InsertBulk] No Data");
  // The query's error passes through without the mapper's prefix, and the row count below shows
  // that nothing was added.
  EXPECT_EQ(ctx_.InsertOut(a).err.Text(), "[norvex.holdra.Query.ExecOut] Method is not yet implemented");
  ASSERT_EQ(Stored("people").size(), 4u);

  ASSERT_FALSE(ctx_.Delete(a));
  // The first Delete removed the row, so the second finds none and reports it.
  EXPECT_EQ(ctx_.Delete(a).Text(), "[norvex.holdra.dbc.mongo.Query.Exec.DELETE] not found [map[_id:a]]");
  holdra::Filter forty{"age", "$eq", Value(40)};
  // Here a serves just to name the table. The filter takes b and c, both 40, and leaves d with 50.
  ASSERT_FALSE(ctx_.DeleteMany(a, &forty));
  List rows = Stored("people");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at(0).ToMap().GetString("_id"), "d");
  ASSERT_FALSE(ctx_.DeleteMany(a, nullptr));
  EXPECT_TRUE(Stored("people").empty());
}

// Runs each MapperTest case once per backend and ends its name with the backend's name.
INSTANTIATE_TEST_SUITE_P(Backends, MapperTest, ::testing::Values("embedded", "remote"),
                         [](const auto& info) { return info.param; });

// ---- what reaches the queries ----

TEST(MapperQueries, PoolingGoesToEveryQueryButFind) {
  // No database stands behind this connection, so the results of the calls are discarded and just
  // the recorded queries count.
  auto conn = std::make_shared<testing::RecordingConnection>();
  DataContext ctx;
  ctx.Connection = conn;
  EXPECT_FALSE(ctx.Pooling());
  ctx.SetPooling(true);
  PersonModel p = Person("p1", "Ann", 1);
  // Needed for Save: without an identifier it would return before making its query, and five
  // queries would be recorded instead of six.
  ctx.NewModel(p);

  (void)ctx.Find(p, M());
  (void)ctx.Get(p, M());
  (void)ctx.Insert(p);
  (void)ctx.Save(p);
  (void)ctx.Delete(p);
  (void)ctx.DeleteMany(p, nullptr);
  // The queries stand in call order: 0 Find, 1 Get, 2 Insert, 3 Save, 4 Delete, 5 DeleteMany.
  ASSERT_EQ(conn->queries.size(), 6u);
  EXPECT_FALSE(conn->queries[0]->HasConfig("pooling"));
  for (std::size_t i = 1; i < 6; ++i) {
    EXPECT_EQ(conn->queries[i]->Config("pooling", Value(false)).kind(), toolkit::Kind::Bool) << i;
    EXPECT_TRUE(*conn->queries[i]->Config("pooling", Value(false)).AsBool()) << i;
  }
  // Save sets multiexec, Insert does not.
  EXPECT_TRUE(conn->queries[3]->HasConfig("multiexec"));
  EXPECT_FALSE(conn->queries[2]->HasConfig("multiexec"));

  // The parts of each operation, in order.
  EXPECT_EQ(conn->Types(0), (std::vector<std::string>{"FROM"}));
  EXPECT_EQ(conn->Types(1), (std::vector<std::string>{"FROM", "TAKE"}));
  EXPECT_EQ(conn->Types(2), (std::vector<std::string>{"FROM", "INSERT"}));
  EXPECT_EQ(conn->Types(3), (std::vector<std::string>{"FROM", "SAVE"}));
  EXPECT_EQ(conn->Types(4), (std::vector<std::string>{"FROM", "DELETE"}));
  EXPECT_EQ(conn->Types(5), (std::vector<std::string>{"FROM", "DELETE"}));
}

TEST(MapperQueries, FindOptionParts) {
  auto conn = std::make_shared<testing::RecordingConnection>();
  DataContext ctx;
  ctx.Connection = conn;
  PersonModel p;
  (void)ctx.Find(p, M{{"select", Value("")}, {"order", Value(List::Make())}, {"skip", Value(0)},
                      {"limit", Value(0)}, {"where", Value()}});
  // A nil where and zero skip and limit leave no part, while an empty select text and an empty
  // order list still add theirs.
  EXPECT_EQ(conn->Types(0), (std::vector<std::string>{"FROM", "SELECT", "ORDER BY"}));
  auto sel = conn->PartsOf(0, "SELECT");
  ASSERT_EQ(sel.size(), 1u);
  ASSERT_TRUE(sel[0].Value.AsList());
  EXPECT_EQ(sel[0].Value.AsList()->size(), 1u);  // one empty name

  // This version takes a single Filter, so a list is refused even when it holds just one.
  auto bad = ctx.Find(p, M{{"where", Value(List{Value(holdra::Filter{"a", "$eq", Value(1)})})}});
  EXPECT_EQ(bad.err.Text(), "[norvex.orm.DataContext.Find] Option where holds no filter");
}

TEST(MapperQueries, NoConnectionIsAnError) {
  DataContext ctx;
  PersonModel p = Person("p1", "Ann", 1);
  // Save checks the identifier before the connection; an unbound record would end in "No ID"
  // instead.
  ctx.NewModel(p);
  EXPECT_EQ(ctx.Save(p).Text(), "[norvex.orm.DataContext.Save] Connection is not set");
  EXPECT_EQ(ctx.Find(p, M()).err.Text(), "[norvex.orm.DataContext.Find] Connection is not set");
}

TEST(ModelBaseTest, RecordIdFollowsTheRecordItBelongsTo) {
  PersonModel p = Person("p1", "Ann", 1);
  EXPECT_TRUE(p.RecordID().IsNil());
  DataContext ctx;
  EXPECT_EQ(ctx.NewModel(p), &p);
  EXPECT_EQ(toolkit::ToString(p.RecordID()), "p1");
  // A copy belongs to itself, not to the original.
  PersonModel q = p;
  // Changing the copy's Id shows that the two records are read apart from here on.
  q.Id = "q1";
  EXPECT_EQ(toolkit::ToString(q.RecordID()), "q1");
  EXPECT_EQ(toolkit::ToString(p.RecordID()), "p1");
}

}  // namespace
}  // namespace orm
