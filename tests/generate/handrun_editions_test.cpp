// The hand-run rebuilds and the group diagnostic both editions serve from one
// body, run once through each edition's own route table and profile: the
// same rows give the same collections and answers in both.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "edition/engines/handrun.h"
#include "handrun_fixture.h"

namespace handruntest {
namespace {

// The parameter is the edition's name, "live" or "2016"; it selects the profile and controller and
// is also the first part of the route path.
class HandRunEditions : public testsupport::RouteTest, public ::testing::WithParamInterface<std::string> {
 protected:
  bool Is2016() const { return GetParam() == "2016"; }
  void SetUp() override {
    StoreTest::SetUp();
    StartEditionRoutes(Is2016() ? ed2016::Profile() : live::Profile(), conn_,
                       "/" + GetParam() + "/generatedashboard/");
    wendle::ResponseConfig cfg = AppConfig();
    if (Is2016()) {
      Register(std::make_shared<ed2016::GenerateDashboardController>(base_), cfg);
    } else {
      Register(std::make_shared<live::GenerateDashboardController>(base_), cfg);
    }
    profile_.DefaultAdminLogin = "chief";
    MakeUser("chief", "pw-chief");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    // Here user_ holds the administrator's session, unlike in HandRun2016, where it is the user
    // without rights. The calls below name no session of their own.
    user_ = Session("chief", "pw-chief");
  }
  // Gives every copy its own id, so equal rows stay separate records and are counted separately.
  void Load(const std::vector<M>& rows) {
    for (const M& r : rows) {
      M d = M::Make();
      for (const auto& [k, v] : r.entries()) d.Set(k, v);
      d.Set("_id", Value(toolkit::ObjectId::New()));
      Put("RawOCIRTranche", d);
    }
  }
};

// Runs every rebuild twice over the same rows, starting from a target that holds a stale record,
// and compares the result with groups computed independently from the rows in memory.
TEST_P(HandRunEditions, EachRebuildReplacesItsCollectionWithTheGroups) {
  const std::vector<M> rows = MixedRows();
  Load(rows);
  for (const Rebuild& r : Rebuilds()) {
    Put(r.target, M{{"_id", Value("stale")}, {"receivercountry", Value("OLD")}});
    // For rebuilds without a total, KeysOnly sets the counts to 0, the same value Held gives them,
    // so just the distinct keys are compared.
    const auto want = KeysOnly(Expected(r, rows), r.total);
    // Guards against a comparison of two empty maps, which would pass without proving anything.
    ASSERT_FALSE(want.empty()) << r.method;
    for (int call = 0; call < 2; ++call) {
      Answer a = Call(Lower(r.method));
      EXPECT_EQ(a.status, 200) << r.method;
      EXPECT_EQ(a.body, "\"\"") << r.method;
      const auto docs = Docs(r.target);
      EXPECT_EQ(Held(r, docs), want) << r.method;
      EXPECT_TRUE(Docs(r.target, M{{"_id", Value("stale")}}).empty()) << r.method;
    }
  }
  // Counting rebuilds: the totals add up to the selected raw records (6).
  for (const char* target : {"SupplierTypeReceiver", "SupplierTypeSupplier"}) {
    std::int64_t sum = 0;
    for (const M& d : Docs(target)) sum += d.GetInt("total");
    // Of the eleven mixed rows, one is inactive, one has the flag "y" and three have a placeholder
    // country, which leaves 6. By receiver they group as 3 + 1 + 1 + 1, by supplier as 3 + 1 + 2.
    // Groups left over from the first call would push the sum above 6.
    EXPECT_EQ(sum, 6) << target;
  }
}

// One row is inactive and the other has a placeholder receiver, so nothing is selected. That
// counts as a success with zero groups: the old content goes, in contrast to a failed read, which
// keeps it.
TEST_P(HandRunEditions, NoSelectedRecordEmptiesTheTarget) {
  Load({RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS", "N"),
        RawRow("Dummy Country", "X", "SPAIN", "BANK ES", "IGS")});
  for (const Rebuild& r : Rebuilds()) {
    Put(r.target, M{{"_id", Value("stale")}});
    EXPECT_EQ(Call(Lower(r.method)).body, "\"\"") << r.method;
    EXPECT_TRUE(Docs(r.target).empty()) << r.method;
  }
}

TEST_P(HandRunEditions, FailuresLeaveTheTargetAndAnswerTheEnvelope) {
  Load({RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS")});
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  struct Case {
    bool noCursor;
    std::string message;
  } cases[] = {
      {true, "109. Cursor Not initialized.."},
      {false, std::string("115. ") + testsupport::kInjectedFetch},
  };
  // Each fault is tried on every rebuild: first no cursor at all, then a cursor whose fetch fails.
  // Clearing between the cases keeps the first fault from masking the second.
  for (const Case& c : cases) {
    faulty->Clear();
    if (c.noCursor) {
      faulty->NoCursor("RawOCIRTranche");
    } else {
      faulty->FailFetchAfter("RawOCIRTranche", 0);
    }
    for (const Rebuild& r : Rebuilds()) {
      Put(r.target, M{{"_id", Value("previous")}});
      Answer a = Call(Lower(r.method));
      EXPECT_TRUE(a.IsError()) << r.method << " " << a.body;
      EXPECT_EQ(a.Message(), c.message) << r.method;
      EXPECT_EQ(a.Map().GetInt("Total"), 0);
      EXPECT_TRUE(a.Map().Get("Data").IsNil());
      EXPECT_EQ(a.Map().GetString("Action"), "");
      const auto docs = Docs(r.target);
      // Exactly the record put before the call must remain, which shows that a rebuild does not
      // touch its target until its read has succeeded.
      ASSERT_EQ(docs.size(), 1u) << r.method;
      EXPECT_EQ(docs[0].GetString("_id"), "previous");
    }
    // The diagnostic reads the same raw collection, so both faults reach it with the same
    // messages.
    Answer huge = Call("hugegroup");
    EXPECT_TRUE(huge.IsError());
    EXPECT_EQ(huge.Message(), c.message);
  }
  base_->Ctx.Connection = conn_;
}

TEST_P(HandRunEditions, HugeGroupPrintsOneGroupAndWritesNothing) {
  // Every one of the 85 fields as text: one group with the joined key.
  M row = M::Make();
  // The field names are taken from the pipeline itself, so the test row has a value for each field
  // that the pipeline joins.
  const List stages = edition::engines::handrun::HugeGroupStages();
  const Value concat = stages.at(0).ToMap().Get("$project").ToMap().Get("HugeGroup").ToMap().Get("$concat");
  ASSERT_NE(concat.AsList(), nullptr);
  const List parts = *concat.AsList();
  // 85 fields with 84 separators between them make 169 parts: even positions hold fields, odd
  // positions the separator.
  ASSERT_EQ(parts.size(), 169u);
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string p = parts.at(i).AsString() ? *parts.at(i).AsString() : "";
    if (i % 2 == 1) {
      EXPECT_EQ(p, "@@++@@");
      joined += p;
      continue;
    }
    ASSERT_EQ(p[0], '$');
    // Drops the leading "$" to get the field name. Position 0 gets v0, position 2 gets v1 and
    // position 168 gets v84, so a swapped or missing field changes the joined text.
    row.Set(p.substr(1), Value("v" + std::to_string(i / 2)));
    joined += "v" + std::to_string(i / 2);
  }
  Load({row, row});
  const auto collections = Raw()->CollectionNames(DbName());
  ::testing::internal::CaptureStdout();
  Answer a = Call("hugegroup");
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.body, "\"wes\"");
  EXPECT_NE(printed.find(joined), std::string::npos) << printed;
  EXPECT_EQ(Raw()->CollectionNames(DbName()).value, collections.value);

  // A field holding a number makes the database refuse the pipeline.
  M bad = M::Make();
  // Copies the good row so that the number in buildingid is the sole difference; $concat accepts
  // strings and fails on a number.
  for (const auto& [k, v] : row.entries()) bad.Set(k, v);
  bad.Set("buildingid", Value(std::int64_t(7)));
  Load({bad});
  ::testing::internal::CaptureStdout();
  Answer refused = Call("hugegroup");
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(refused.IsError());
  // Checks the prefix alone, because the rest of the message is the database's own text.
  EXPECT_EQ(refused.Message().rfind("115. ", 0), 0u) << refused.Message();
}

// The suffixes become "elive" and "e2016", which is how the two runs appear in test names and
// filters.
INSTANTIATE_TEST_SUITE_P(Editions, HandRunEditions, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "e" + info.param; });

}  // namespace
}  // namespace handruntest
