// The driver end to end: on the embedded engine always, and on a MongoDB
// server when OCIR_TEST_MONGODB_URI names one (see testenv.h).
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docstore/docstore.h"
#include "docstore/embedded/store.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"
#include "holdra/query.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "toolkit/record.h"
#include "toolkit/testing_tempdir.h"

namespace holdra::mongo {
namespace {

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

struct Service {
  std::string Id;
  std::string Country;
  double Fte = 0;
  std::int64_t Rank = 0;

  NORVEX_RECORD(Service, "test.Service", NV_FIELD(Id, "Id", "_id"), NV_FIELD(Country, "Country", "receivercountry"),
                NV_FIELD(Fte), NV_FIELD(Rank, "RankJson", "rank"))
};

class DriverTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testing::TestDatabase>(GetParam());
    if (db_->Skip()) GTEST_SKIP() << "set " << testing::kRemoteVariable << " to run against a MongoDB server";
    auto c = db_->Open();
    ASSERT_FALSE(c.err) << c.err.Text();
    conn_ = c.value;
  }
  void TearDown() override {
    if (conn_) conn_->Close();
    conn_.reset();
    db_.reset();
  }

  IQuery::Ptr Q() { return conn_->NewQuery(); }

  void InsertAll(const std::string& coll, const std::vector<M>& docs) {
    for (const M& d : docs) {
      Error e = Q()->From(coll)->Insert()->Exec(M{{"data", Value(d)}});
      ASSERT_FALSE(e) << e.Text();
    }
  }

  // Every document of coll, sorted by _id, fetched with n 0.
  List All(const std::string& coll) {
    auto c = Q()->From(coll)->Order("_id")->Cursor(M());
    EXPECT_FALSE(c.err) << c.err.Text();
    if (c.err) return List::Make();
    Value out{List::Make()};
    Error e = c.value->Fetch(out, 0, true);
    EXPECT_FALSE(e) << e.Text();
    return out.AsList() ? *out.AsList() : List::Make();
  }

  // Ids of the rows, in order.
  static std::vector<std::string> Ids(const List& rows) {
    std::vector<std::string> ids;
    for (const Value& r : rows.items()) ids.push_back(toolkit::ToString(r.ToMap().Get("_id")));
    return ids;
  }

  std::unique_ptr<testing::TestDatabase> db_;
  std::shared_ptr<IConnection> conn_;
};

// ---- connection ----

// No test calls Register: the driver is in the registry from the start.
TEST(MongoConnection, ConstructorMakesSettingsAndSendsNothing) {
  auto ci = std::make_shared<ConnectionInfo>();
  ci->Host = "127.0.0.1:1";  // nothing listens there: any dial would fail
  auto c = holdra::NewConnection("mongo", ci);
  ASSERT_FALSE(c.err) << c.err.Text();
  ASSERT_TRUE(c.value);
  EXPECT_FALSE(ci->Settings.IsNil());
  EXPECT_TRUE(ci->Settings.empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<FilterBuilder>(c.value->Fb()));
  // Not connected: queries cannot run, and say so.
  auto cur = c.value->NewQuery()->From("x")->Cursor(M());
  ASSERT_TRUE(cur.err);
  EXPECT_EQ(cur.err.Text(), "[norvex.holdra.dbc.mongo.Query.Cursor] Connection is not open");
  EXPECT_TRUE(c.value->ObjectNames(ObjTypeAllObject).empty());
}

TEST(MongoConnection, ConnectWithoutInfoFails) {
  Connection c(nullptr);
  EXPECT_EQ(c.Connect().Text(),
            "[norvex.holdra.dbc.mongo.Connection.Connect] ConnectionInfo is not initialized");
}

TEST(MongoConnection, StoreMemorySettingSetsTheEmbeddedBudget) {
  const std::int64_t was = docstore::embedded::Memory().budget;
  toolkit::testing::TempDir dir("mongo-budget");
  struct Case {
    M settings;
    std::int64_t want;
  };
  const std::vector<Case> cases = {
      {M{{"storememorymb", Value(std::int64_t(9))}}, std::int64_t(9) << 20},
      {M{{"timeout", Value(5)}}, std::int64_t(9) << 20},  // not given: left as it is
      {M{{"storememorymb", Value(std::int64_t(0))}}, 0},
  };
  for (const Case& c : cases) {
    auto ci = std::make_shared<ConnectionInfo>();
    ci->Host = "embedded:" + dir.path();
    ci->Database = "ocir";
    ci->Settings = c.settings;
    auto conn = holdra::NewConnection("mongo", ci);
    ASSERT_FALSE(conn.err);
    ASSERT_FALSE(conn.value->Connect());
    EXPECT_EQ(docstore::embedded::Memory().budget, c.want) << toolkit::JsonString(Value(c.settings));
    conn.value->Close();
  }
  docstore::embedded::SetMemoryBudget(was);
}

TEST(MongoConnection, DialFailureNamesUserHostAndDatabaseButNeverThePassword) {
  struct Case {
    std::string host, user, password, wantEnd;
  };
  const std::vector<Case> cases = {
      {"embedded:/proc/no-such-folder/x", "", "", " @embedded:/proc/no-such-folder/x/ocir"},
      {"127.0.0.1:1", "bob", "Pw-91xq", " bob@127.0.0.1:1/ocir"},
      {"mongodb://bob:Pw-91xq@127.0.0.1:1/", "", "Pw-91xq", " @mongodb://bob:***@127.0.0.1:1//ocir"},
  };
  for (const Case& c : cases) {
    auto ci = std::make_shared<ConnectionInfo>();
    ci->Host = c.host;
    ci->Database = "ocir";
    ci->UserName = c.user;
    ci->Password = c.password;
    ci->Settings = M{{"timeout", Value(1)}};
    auto conn = holdra::NewConnection("mongo", ci);
    ASSERT_FALSE(conn.err);
    Error e = conn.value->Connect();
    ASSERT_TRUE(e) << c.host;
    const std::string& t = e.Text();
    EXPECT_EQ(t.rfind("[norvex.holdra.dbc.mongo.Connection.Connect] ", 0), 0u) << t;
    EXPECT_TRUE(t.ends_with(c.wantEnd)) << t;
    EXPECT_EQ(t.find("Pw-91xq"), std::string::npos) << t;
    conn.value->Close();
  }
}

TEST_P(DriverTest, ObjectNamesListsCollectionsWithoutIndexAndScriptNames) {
  InsertAll("alpha", {M{{"_id", Value("a")}}});
  InsertAll("beta", {M{{"_id", Value("b")}}});
  auto names = conn_->ObjectNames("table");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta"}));
  auto all = conn_->ObjectNames("");
  EXPECT_TRUE(std::find(all.begin(), all.end(), "alpha") != all.end());
  EXPECT_TRUE(conn_->ObjectNames("procedure").empty());
  EXPECT_TRUE(conn_->ObjectNames("view").empty());
}

// ---- finds ----

TEST_P(DriverTest, FindCountsAllMatchesAndReadsSkipTakeSortSelect) {
  std::vector<M> docs;
  for (int i = 0; i < 100; ++i) {
    char id[8];
    std::snprintf(id, sizeof id, "d%03d", i);
    docs.push_back(M{{"_id", Value(id)}, {"n", Value(i)}, {"kind", Value(i < 95 ? "x" : "y")},
                     {"extra", Value("e")}});
  }
  InsertAll("items", docs);

  auto c = Q()->From("items")
               ->Where(Filter{"kind", "$eq", Value("x")})
               ->Order("-n")
               ->Select("n")
               ->Skip(20)
               ->Take(10)
               ->Cursor(M());
  ASSERT_FALSE(c.err) << c.err.Text();
  EXPECT_EQ(c.value->Count(), 95);  // all matches, whatever skip and take
  Value out{List::Make()};
  ASSERT_FALSE(c.value->Fetch(out, 0, true));
  const List& rows = *out.AsList();
  ASSERT_EQ(rows.size(), 10u);
  // Descending by n over 0..94, after skipping 20: 74 down to 65.
  EXPECT_EQ(rows.at(0).ToMap().GetInt("n"), 74);
  EXPECT_EQ(rows.at(9).ToMap().GetInt("n"), 65);
  // Only the selected field (and _id) come back.
  EXPECT_FALSE(rows.at(0).ToMap().Has("extra"));
  EXPECT_FALSE(rows.at(0).ToMap().Has("kind"));
}

TEST_P(DriverTest, RepeatedWhereSelectAndOrderPartsAllCount) {
  InsertAll("rep", {M{{"_id", Value("a")}, {"k", Value(1)}, {"g", Value(2)}, {"z", Value(0)}},
                    M{{"_id", Value("b")}, {"k", Value(1)}, {"g", Value(1)}, {"z", Value(0)}},
                    M{{"_id", Value("c")}, {"k", Value(2)}, {"g", Value(1)}, {"z", Value(0)}}});
  auto c = Q()->From("rep")
               ->Where(Filter{"k", "$eq", Value(1)})
               ->Where(Filter{"z", "$eq", Value(0)})
               ->Select("k")
               ->Select("g")
               ->Order("g")
               ->Order("-k")
               ->Cursor(M());
  ASSERT_FALSE(c.err) << c.err.Text();
  EXPECT_EQ(c.value->Count(), 2);
  Value out{List::Make()};
  ASSERT_FALSE(c.value->Fetch(out, 0, true));
  EXPECT_EQ(Ids(*out.AsList()), (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(out.AsList()->at(0).ToMap().Has("g"));
  EXPECT_FALSE(out.AsList()->at(0).ToMap().Has("z"));
}

TEST_P(DriverTest, TextFiltersMatchTheCallersTextLiterally) {
  InsertAll("names", {M{{"_id", Value("1")}, {"name", Value("A.B corp")}},
                      M{{"_id", Value("2")}, {"name", Value("axb corp")}},
                      M{{"_id", Value("3")}, {"name", Value("the a.b")}}});
  struct Case {
    Filter f;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {Contains("name", "a.b"), {"1", "3"}},
      {Filter{"name", "$startwith", Value("a.b")}, {"1"}},
      {Filter{"name", "$endwith", Value("A.B")}, {"3"}},
      {Contains("name", "AXB", "the"), {"2", "3"}},
  };
  for (const Case& c : cases) {
    auto cur = Q()->From("names")->Where(c.f)->Order("_id")->Cursor(M());
    ASSERT_FALSE(cur.err) << cur.err.Text();
    Value out{List::Make()};
    ASSERT_FALSE(cur.value->Fetch(out, 0, true));
    EXPECT_EQ(Ids(*out.AsList()), c.ids) << c.f.Op << " " << toolkit::ToString(c.f.Value);
  }
}

TEST_P(DriverTest, CursorErrors) {
  struct Case {
    IQuery::Ptr q;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Q()->Select("a"), "[norvex.holdra.dbc.mongo.Query.Cursor] Invalid table name"},
      {Q()->From("t")->Delete(),
       "[norvex.holdra.dbc.mongo.Query.Cursor] Valid operation for a cursor is select only"},
      {Q()->From("t")->Where(Filter{"status", "$like", Value("x")}),
       "[norvex.holdra.dbc.mongo.Query.Cursor] [norvex.holdra.FilterBuilder.Build] &{status $like x} - "
       "Filter Op $like is not defined"},
      {Q()->From("t")->Command("pipe", Value("nope")),
       "[norvex.holdra.dbc.mongo.Query.Cursor] Pipe stages must be a list of maps"},
  };
  for (const Case& c : cases) {
    auto cur = c.q->Cursor(M());
    ASSERT_TRUE(cur.err) << c.text;
    EXPECT_EQ(cur.err.Text(), c.text);
    EXPECT_FALSE(cur.value);
  }
  // With a SELECT part the write part does not stop the cursor.
  auto ok = Q()->From("t")->Select("a")->Insert()->Cursor(M());
  EXPECT_FALSE(ok.err) << ok.err.Text();
}

// ---- aggregations ----

TEST_P(DriverTest, PipeRunsWithTheWhereConditionAsItsFirstStage) {
  InsertAll("flows", {M{{"_id", Value("1")}, {"c", Value("KE")}, {"fte", Value(2.5)}, {"active", Value(true)}},
                      M{{"_id", Value("2")}, {"c", Value("KE")}, {"fte", Value(1.5)}, {"active", Value(true)}},
                      M{{"_id", Value("3")}, {"c", Value("UG")}, {"fte", Value(4.0)}, {"active", Value(false)}},
                      M{{"_id", Value("4")}, {"c", Value("UG")}, {"fte", Value(1.0)}, {"active", Value(true)}}});
  // The pipe drops "active" first: the WHERE on it can only work as a stage
  // in front of the pipe.
  List stages{Value(M{{"$project", Value(M{{"c", Value(1)}, {"fte", Value(1)}})}}),
              Value(M{{"$group", Value(M{{"_id", Value("$c")}, {"total", Value(M{{"$sum", Value("$fte")}})}})}}),
              Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  auto c = Q()->Command("pipe", Value(stages))->Where(Filter{"active", "$eq", Value(true)})->From("flows")->Cursor(M());
  ASSERT_FALSE(c.err) << c.err.Text();
  EXPECT_EQ(c.value->Count(), 0);  // aggregations are not counted
  Value out{List::Make()};
  Error e = c.value->Fetch(out, 0, false);
  ASSERT_FALSE(e) << e.Text();
  const List& rows = *out.AsList();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.at(0).ToMap().GetString("_id"), "KE");
  EXPECT_DOUBLE_EQ(rows.at(0).ToMap().GetFloat64("total"), 4.0);
  EXPECT_EQ(rows.at(1).ToMap().GetString("_id"), "UG");
  EXPECT_DOUBLE_EQ(rows.at(1).ToMap().GetFloat64("total"), 1.0);

  // The cursor is at its end now.
  Value one{M::Make()};
  e = c.value->Fetch(one, 1, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "[norvex.holdra.dbc.mongo.Cursor.Fetch] Not found");
  // ResetFetch runs the request again from the first row.
  ASSERT_FALSE(c.value->ResetFetch());
  ASSERT_FALSE(c.value->Fetch(one, 1, true));
  EXPECT_EQ(one.ToMap().GetString("_id"), "KE");
}

TEST_P(DriverTest, GroupDocumentComesFromAggrAndGroupParts) {
  InsertAll("fte", {M{{"_id", Value("1")}, {"receivercountry", Value("KE")}, {"a", Value(M{{"b", Value("x")}})}, {"fte", Value(2)}},
                    M{{"_id", Value("2")}, {"receivercountry", Value("KE")}, {"a", Value(M{{"b", Value("x")}})}, {"fte", Value(3)}},
                    M{{"_id", Value("3")}, {"receivercountry", Value("KE")}, {"a", Value(M{{"b", Value("y")}})}, {"fte", Value(5)}}});
  auto c = Q()->From("fte")
               ->Aggr("$sum", Value("$fte"), "fte")
               ->Aggr("$sum", Value(1), "rows")
               ->Group("receivercountry", "a.b")
               ->Cursor(M());
  ASSERT_FALSE(c.err) << c.err.Text();
  Value out{List::Make()};
  Error e = c.value->Fetch(out, 0, true);
  ASSERT_FALSE(e) << e.Text();
  ASSERT_EQ(out.AsList()->size(), 2u);
  double x = -1, y = -1;
  for (const Value& r : out.AsList()->items()) {
    M id = r.ToMap().Get("_id").ToMap();
    EXPECT_EQ(id.GetString("receivercountry"), "KE");
    ASSERT_TRUE(id.Has("a_b"));
    (id.GetString("a_b") == "x" ? x : y) = r.ToMap().GetFloat64("fte");
    if (id.GetString("a_b") == "x") {
      EXPECT_EQ(r.ToMap().GetInt("rows"), 2);
    }
  }
  EXPECT_DOUBLE_EQ(x, 5);
  EXPECT_DOUBLE_EQ(y, 5);

  // Only blank group names: one group for everything.
  auto all = Q()->From("fte")->Aggr("$sum", Value("$fte"), "fte")->Group(" ")->Cursor(M());
  ASSERT_FALSE(all.err);
  Value total{M::Make()};
  ASSERT_FALSE(all.value->Fetch(total, 1, true));
  EXPECT_EQ(total.ToMap().GetString("_id"), "");
  EXPECT_DOUBLE_EQ(total.ToMap().GetFloat64("fte"), 10);

  // Without GROUP BY the group stage has no _id, which the database refuses
  // when the rows are read.
  auto bad = Q()->From("fte")->Aggr("$sum", Value("$fte"), "fte")->Cursor(M());
  ASSERT_FALSE(bad.err);
  Value rows{List::Make()};
  e = bad.value->Fetch(rows, 0, true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("[norvex.holdra.dbc.mongo.Cursor.Fetch] ", 0), 0u) << e.Text();
}

// ---- fetching ----

TEST_P(DriverTest, FetchShapesAndBatches) {
  std::vector<M> docs;
  for (int i = 0; i < 25; ++i) {
    docs.push_back(M{{"_id", Value("r" + std::to_string(100 + i))}, {"n", Value(std::int64_t(i))},
                     {"at", Value(toolkit::Time::FromCivil(2020, 1, 1 + i))}});
  }
  InsertAll("rows", docs);
  auto c = Q()->From("rows")->Order("_id")->Cursor(M());
  ASSERT_FALSE(c.err);
  ICursor& cur = *c.value;

  // Batches of 10 replace the list each time: 10, 10, 5, then none.
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 4; ++i) {
    Value batch{List{Value("stale")}};
    ASSERT_FALSE(cur.Fetch(batch, 10, false));
    sizes.push_back(batch.AsList()->size());
    if (i == 0) {
      // Rows read in batches pass through JSON: numbers as floating numbers,
      // times as text.
      M first = batch.AsList()->at(0).ToMap();
      EXPECT_EQ(first.Get("n").kind(), toolkit::Kind::Double);
      EXPECT_EQ(first.Get("at").kind(), toolkit::Kind::String);
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 5, 0}));

  // n 0 keeps the stored types.
  ASSERT_FALSE(cur.ResetFetch());
  Value all{List::Make()};
  ASSERT_FALSE(cur.Fetch(all, 0, false));
  ASSERT_EQ(all.AsList()->size(), 25u);
  EXPECT_EQ(all.AsList()->at(0).ToMap().Get("n").kind(), toolkit::Kind::Int64);
  EXPECT_EQ(all.AsList()->at(0).ToMap().Get("at").kind(), toolkit::Kind::Time);

  // n 1 into a list: an empty list at the end, without error.
  Value l{List::Make()};
  ASSERT_FALSE(cur.Fetch(l, 1, false));
  EXPECT_TRUE(l.AsList()->empty());

  struct Case {
    Value target;
    int n;
    std::string text;  // empty: success
  };
  const std::vector<Case> cases = {
      {Value(M::Make()), 1, "[norvex.holdra.dbc.mongo.Cursor.Fetch] Not found"},
      {Value(M::Make()), 0, "[norvex.holdra.dbc.mongo.Cursor.Fetch] Model object should be pointer of slice"},
      {Value(M::Make()), 2, "[norvex.holdra.dbc.mongo.Cursor.Fetch] Model object should be pointer of slice"},
      {Value("text"), 0, "[norvex.holdra.dbc.mongo.Cursor.Fetch] Model object should be pointer"},
      {Value(M::Make()), -1, ""},
  };
  for (Case c : cases) {
    Error e = cur.Fetch(c.target, c.n, false);
    EXPECT_EQ(e.Text(), c.text) << c.n;
  }

  // After one record, n 1 into a list holds the next one.
  ASSERT_FALSE(cur.ResetFetch());
  Value one{M::Make()};
  ASSERT_FALSE(cur.Fetch(one, 1, false));
  EXPECT_EQ(one.ToMap().GetString("_id"), "r100");
  ASSERT_FALSE(cur.Fetch(l, 1, false));
  ASSERT_EQ(l.AsList()->size(), 1u);
  EXPECT_EQ(l.AsList()->at(0).ToMap().GetString("_id"), "r101");
  // A negative n reads the rest into a list.
  ASSERT_FALSE(cur.Fetch(l, -1, false));
  EXPECT_EQ(l.AsList()->size(), 23u);
  cur.Close();
}

TEST_P(DriverTest, FetchIntoTypedRecordsByTheFieldTable) {
  InsertAll("services", {M{{"_id", Value("s1")}, {"receivercountry", Value("KE")}, {"fte", Value(1.5)}, {"rank", Value(std::int64_t(2))}},
                         M{{"_id", Value("s2")}, {"receivercountry", Value("UG")}, {"fte", Value(3.0)}, {"rank", Value(std::int64_t(1))}}});
  {
    auto c = Q()->From("services")->Order("_id")->Cursor(M());
    ASSERT_FALSE(c.err);
    std::vector<Service> all;
    ASSERT_FALSE(FetchInto(*c.value, all, 0, true));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Id, "s1");
    EXPECT_EQ(all[0].Country, "KE");
    EXPECT_DOUBLE_EQ(all[1].Fte, 3.0);
    EXPECT_EQ(all[0].Rank, 2);
  }
  {
    auto c = Q()->From("services")->Where(Filter{"_id", "$eq", Value("s2")})->Cursor(M());
    ASSERT_FALSE(c.err);
    Service one;
    ASSERT_FALSE(FetchInto(*c.value, one, 1, false));
    EXPECT_EQ(one.Country, "UG");
    EXPECT_EQ(one.Rank, 1);
    Error e = FetchInto(*c.value, one, 1, true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text(), "[norvex.holdra.dbc.mongo.Cursor.Fetch] Not found");
  }
  {
    // Rows read in batches decode by the JSON keys: "rank" is no JSON key
    // of Service, so Rank stays unset there.
    auto c = Q()->From("services")->Order("_id")->Cursor(M());
    ASSERT_FALSE(c.err);
    std::vector<Service> batch;
    ASSERT_FALSE(FetchInto(*c.value, batch, 5, true));
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[0].Rank, 0);
    EXPECT_DOUBLE_EQ(batch[0].Fte, 1.5);
  }
}

// ---- sessions ----

TEST_P(DriverTest, SessionsPerQueryPooledAndClosedWithTheCursor) {
  InsertAll("s", {M{{"_id", Value("a")}}});
  auto shared = std::dynamic_pointer_cast<Connection>(conn_)->SharedSession();

  // A query's own clone: the same on every call, closed by its cursor.
  auto q = std::dynamic_pointer_cast<Query>(Q()->From("s"));
  auto s1 = q->Session();
  EXPECT_EQ(s1, q->Session());
  EXPECT_NE(s1, shared);
  auto c = q->Cursor(M());
  ASSERT_FALSE(c.err);
  Value out{List::Make()};
  ASSERT_FALSE(c.value->Fetch(out, 0, true));  // closes the cursor
  EXPECT_TRUE(s1->Closed());
  EXPECT_TRUE(q->Cursor(M()).err);  // the query has no usable session left

  // Closing a cursor with closeWhenDone happens on failures too.
  auto q2 = std::dynamic_pointer_cast<Query>(Q()->From("s"));
  auto c2 = q2->Cursor(M());
  ASSERT_FALSE(c2.err);
  Value bad{M::Make()};
  EXPECT_TRUE(c2.value->Fetch(bad, 0, true));
  EXPECT_TRUE(q2->Session()->Closed());

  // Pooled: the connection's session, left open by cursors and queries.
  auto p = std::dynamic_pointer_cast<Query>(Q()->From("s")->SetConfig("pooling", Value(true)));
  EXPECT_EQ(p->Session(), shared);
  auto pc = p->Cursor(M());
  ASSERT_FALSE(pc.err);
  pc.value->Close();
  p->Close();
  EXPECT_FALSE(shared->Closed());
  EXPECT_EQ(All("s").size(), 1u);
}

TEST_P(DriverTest, ExecClosesItsSessionUnlessMultiExec) {
  auto once = std::dynamic_pointer_cast<Query>(Q()->From("w")->Insert());
  ASSERT_FALSE(once->Exec(M{{"data", Value(M{{"_id", Value("1")}})}}));
  EXPECT_TRUE(once->Session()->Closed());

  auto multi = std::dynamic_pointer_cast<Query>(Q()->From("w")->Save()->SetConfig("multiexec", Value(true)));
  ASSERT_FALSE(multi->Exec(M{{"data", Value(M{{"_id", Value("2")}})}}));
  ASSERT_FALSE(multi->Exec(M{{"data", Value(M{{"_id", Value("3")}})}}));
  EXPECT_FALSE(multi->Session()->Closed());
  multi->Close();
  EXPECT_TRUE(multi->Session()->Closed());
  EXPECT_EQ(Ids(All("w")), (std::vector<std::string>{"1", "2", "3"}));
}

// ---- writes ----

TEST_P(DriverTest, InsertStoresMapsAndRecordsUnderStorageKeys) {
  ASSERT_FALSE(Q()->From("svc")->Insert()->Exec(M{{"data", Value(Service{"s1", "KE", 1.5, 3})}}));
  ASSERT_FALSE(Q()->From("svc")->Insert()->Exec(M{{"data", Value(M{{"_id", Value("s2")}, {"x", Value(1)}})}}));
  List rows = All("svc");
  ASSERT_EQ(rows.size(), 2u);
  M s1 = rows.at(0).ToMap();
  EXPECT_EQ(s1.GetString("_id"), "s1");
  EXPECT_EQ(s1.GetString("receivercountry"), "KE");
  EXPECT_EQ(s1.GetInt("rank"), 3);
  EXPECT_FALSE(s1.Has("Country"));

  // Inserting an existing identifier fails with the client's text.
  Error e = Q()->From("svc")->Insert()->Exec(M{{"data", Value(M{{"_id", Value("s2")}})}});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text().rfind("[norvex.holdra.dbc.mongo.Query.Exec.INSERT] ", 0), 0u) << e.Text();
}

TEST_P(DriverTest, SaveReplacesOrInserts) {
  InsertAll("save", {M{{"_id", Value("a")}, {"v", Value(1)}, {"old", Value(true)}}});
  ASSERT_FALSE(Q()->From("save")->Save()->Exec(M{{"data", Value(M{{"_id", Value("a")}, {"v", Value(2)}})}}));
  ASSERT_FALSE(Q()->From("save")->Save()->Exec(M{{"data", Value(M{{"_id", Value("b")}, {"v", Value(3)}})}}));
  List rows = All("save");
  ASSERT_EQ(Ids(rows), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(rows.at(0).ToMap().GetInt("v"), 2);
  EXPECT_FALSE(rows.at(0).ToMap().Has("old"));  // a replacement writes the whole document
  EXPECT_EQ(rows.at(1).ToMap().GetInt("v"), 3);
}

TEST_P(DriverTest, UpdateSetsManyOrReplacesOne) {
  InsertAll("upd", {M{{"_id", Value("a")}, {"k", Value("x")}, {"v", Value(1)}},
                    M{{"_id", Value("b")}, {"k", Value("x")}, {"v", Value(1)}},
                    M{{"_id", Value("c")}, {"k", Value("y")}, {"v", Value(1)}}});
  // Several records: {"$set": data} on every match.
  ASSERT_FALSE(Q()->From("upd")->Update()->Where(Filter{"k", "$eq", Value("x")})->Exec(M{{"data", Value(M{{"v", Value(7)}})}}));
  List rows = All("upd");
  EXPECT_EQ(rows.at(0).ToMap().GetInt("v"), 7);
  EXPECT_EQ(rows.at(0).ToMap().GetString("k"), "x");
  EXPECT_EQ(rows.at(1).ToMap().GetInt("v"), 7);
  EXPECT_EQ(rows.at(2).ToMap().GetInt("v"), 1);

  // One record: replaced by the data.
  ASSERT_FALSE(Q()->From("upd")->Update()->Exec(M{{"data", Value(M{{"_id", Value("c")}, {"w", Value(2)}})}}));
  rows = All("upd");
  EXPECT_FALSE(rows.at(2).ToMap().Has("k"));
  EXPECT_EQ(rows.at(2).ToMap().GetInt("w"), 2);

  struct Case {
    IQuery::Ptr q;
    M parm;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Q()->From("upd")->Update()->Where(Filter{"k", "$eq", Value("x")}), M(),
       "[norvex.holdra.dbc.mongo.Query.Exec.UPDATE] Update data points is empty"},
      {Q()->From("upd")->Update()->Where(Filter{"k", "$eq", Value("x")}), M{{"data", Value(M::Make())}},
       "[norvex.holdra.dbc.mongo.Query.Exec.UPDATE] Update data points is empty"},
      {Q()->From("upd")->Update(), M{{"data", Value(M{{"_id", Value("zz")}, {"v", Value(1)}})}},
       "[norvex.holdra.dbc.mongo.Query.Exec.UPDATE] not found [map[_id:zz]]"},
      {Q()->Update(), M{{"data", Value(M{{"_id", Value("a")}})}},
       "[norvex.holdra.dbc.mongo.Query.Exec] Invalid table name"},
      {Q()->From("upd")->Update()->Where(Filter{"k", "$like", Value("x")}), M{{"data", Value(M{{"v", Value(1)}})}},
       "[norvex.holdra.dbc.mongo.Query.Exec] [norvex.holdra.FilterBuilder.Build] &{k $like x} - Filter Op $like is not defined"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.q->Exec(c.parm).Text(), c.text);
}

TEST_P(DriverTest, DeleteOneManyOrEverything) {
  InsertAll("del", {M{{"_id", Value("a")}, {"k", Value("x")}}, M{{"_id", Value("b")}, {"k", Value("x")}},
                    M{{"_id", Value("c")}, {"k", Value("y")}}, M{{"_id", Value("d")}, {"k", Value("z")}}});
  ASSERT_FALSE(Q()->From("del")->Delete()->Exec(M{{"data", Value(M{{"_id", Value("d")}, {"k", Value("other")}})}}));
  EXPECT_EQ(Ids(All("del")), (std::vector<std::string>{"a", "b", "c"}));

  Error e = Q()->From("del")->Delete()->Exec(M{{"data", Value(M{{"_id", Value("zz")}})}});
  EXPECT_EQ(e.Text(), "[norvex.holdra.dbc.mongo.Query.Exec.DELETE] not found [map[_id:zz]]");
  // A "data" member that holds nothing names no record and deletes nothing.
  e = Q()->From("del")->Delete()->Exec(M{{"data", Value("")}});
  EXPECT_EQ(e.Text(), "[norvex.holdra.dbc.mongo.Query.Exec.DELETE] Data has no identifier");

  // Several: the WHERE condition; DELETE wins over INSERT.
  ASSERT_FALSE(Q()->From("del")->Insert()->Delete()->Where(Filter{"k", "$eq", Value("x")})->Exec(M()));
  EXPECT_EQ(Ids(All("del")), (std::vector<std::string>{"c"}));

  // Without parts to run nothing is written.
  ASSERT_FALSE(Q()->From("del")->Where(Filter{"k", "$eq", Value("y")})->Exec(M()));
  EXPECT_EQ(All("del").size(), 1u);

  // Without WHERE and data: every document.
  ASSERT_FALSE(Q()->From("del")->Delete()->Exec(M()));
  EXPECT_TRUE(All("del").empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, DriverTest, ::testing::Values("embedded", "remote"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace holdra::mongo
