/*
 * Runs both steps against an embedded store in a temporary folder and compares the stored
 * documents with expected ones. The fixture opens that folder twice: the steps work through conn_,
 * while the tests fill and read collections through s_, so results are checked apart from the
 * query layer the steps use. Grouping is checked by reducing each row to its 22 values and
 * comparing sets, first on hand-made rows and then on generated ones. The join is checked from a
 * table of cases, run twice, and the last test goes through the step table itself.
 */
#include "live/run/steps.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "docstore/docstore.h"
#include "holdra/connection.h"
#include "live/run/testload.h"

namespace live::run {
namespace {

namespace fs = std::filesystem;
using toolkit::M;
using toolkit::Value;

constexpr const char* kStepsDb = "ocir";

// A second copy of the key list in steps.cpp, so a key added, dropped or misspelt on one side
// alone shows up as a failing test.
const std::vector<std::string>& WidgetKeys() {
  static const std::vector<std::string> keys = {
      "pfpcritical", "cefcritical", "productfunction", "receivercountry", "suppliertype", "suppliercountry",
      "categoryname_", "parentprocessname", "receiverlegalentity", "supplierlegalentity",
      "legalcontractsignatory", "region", "functiontype", "Pss_Head_EMail", "Master_Critical_Person_Email",
      "PFP_Process_Owner_Email", "Team_Sme_email", "Pss_Manager_Name_email", "Pfp_Critical_Person_Email",
      "Contract_Manager_Email", "Global_Process_Owner", "Sla_Manager_Email"};
  return keys;
}

// A row's 22 values; a missing key is told apart from any text.
using Combination = std::vector<std::optional<std::string>>;

Combination CombinationOf(const M& row) {
  Combination c;
  for (const std::string& k : WidgetKeys()) {
    const Value* v = row.Find(k);
    if (!v) {
      c.push_back(std::nullopt);
    } else {
      // Turns a value of another type into a marker, so it can't pass for the text that was
      // stored.
      c.push_back(v->AsString() ? *v->AsString() : std::string("<not text>"));
    }
  }
  return c;
}

class RunStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "live-run-steps-XXXXXX").string();
    // mkdtemp replaces the X's inside tmpl itself, so the folder's real name can be read from it
    // only afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    config::ConfigMap cfg;
    cfg.Set("host", "embedded:" + dir_);
    cfg.Set("database", kStepsDb);
    auto conn = config::PrepareConnectionFrom(cfg, 30);
    ASSERT_FALSE(conn.err) << conn.err.Text();
    conn_ = conn.value;
    docstore::DialInfo info;
    info.host = "embedded:" + dir_;
    info.database = kStepsDb;
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when either handle may still be null.
    if (conn_) conn_->Close();
    if (s_) s_->Close();
    std::error_code ec;
    // The overload with an error code doesn't throw, so a folder that can't be removed won't fail
    // the test.
    fs::remove_all(dir_, ec);
  }
  void Put(const std::string& coll, const std::vector<M>& docs) {
    // Created even when docs is empty, so a test can have a collection that exists but holds
    // nothing. A failed ASSERT here leaves only this helper; the test body goes on.
    ASSERT_FALSE(s_->CreateCollection(kStepsDb, coll));
    if (!docs.empty()) {
      ASSERT_FALSE(s_->InsertMany(kStepsDb, coll, docs));
    }
  }
  std::vector<M> All(const std::string& coll) {
    std::vector<M> out;
    auto c = s_->Find(kStepsDb, coll, docstore::FindOptions{});
    EXPECT_FALSE(c.err) << c.err.Text();
    M d;
    while (c.value->Next(d)) out.push_back(d);
    c.value->Close();
    return out;
  }

  std::string dir_;
  std::shared_ptr<holdra::IConnection> conn_;
  std::shared_ptr<docstore::Session> s_;
};

M Full(std::map<std::string, std::string> fields) {
  M row = M::Make();
  // Each key gets a value of its own, such as "v-region", so a value that lands under the wrong
  // key is noticed. The overrides come after and may also add fields outside the 22.
  for (const std::string& k : WidgetKeys()) row.Set(k, Value("v-" + k));
  for (const auto& [k, v] : fields) row.Set(k, Value(v));
  return row;
}

TEST_F(RunStepsTest, EmailWidgetKeepsEachDistinctCombinationOnce) {
  M same1 = Full({{"servicerefid", "S1"}, {"active", "Y"}});
  M same2 = Full({{"servicerefid", "S2"}, {"active", "Y"}});  // differs outside the 22 keys
  // Rows marked inactive or holding placeholder text count like the others: the step groups and
  // doesn't filter.
  M inactivePlaceholder = Full({{"active", "N"}, {"receivercountry", "Dummy Country"}});
  M otherMail = Full({{"Pss_Head_EMail", "someone@example.com"}});
  M noSla = Full({{"receivercountry", "KENYA"}});
  noSla.Unset("Sla_Manager_Email");
  // Differs from the default "v-receivercountry" in letter case alone and must stay a row of its
  // own.
  M caseOnly = Full({{"receivercountry", "V-RECEIVERCOUNTRY"}});
  Put("Raw", {same1, same2, inactivePlaceholder, otherMail, noSla, caseOnly});
  Put("EmailWidget_temp", {M{{"junk", Value(1)}}});  // replaced whole

  EXPECT_EQ(EmailWidgetOn(*conn_, "Raw"), "success");

  std::set<Combination> want;
  // same2 is left out because it has the same combination as same1: six rows go in and five are
  // expected.
  for (const M& r : {same1, inactivePlaceholder, otherMail, noSla, caseOnly}) want.insert(CombinationOf(r));
  std::vector<M> rows = All("EmailWidget_temp");
  // The count is checked besides the sets, since a set would hide a combination written twice.
  ASSERT_EQ(rows.size(), 5u);
  std::set<Combination> got;
  for (const M& r : rows) {
    got.insert(CombinationOf(r));
    // Catches columns from outside the list, such as "servicerefid", leaking into the result.
    for (const std::string& k : r.Keys()) {
      EXPECT_TRUE(k == "_id" || std::count(WidgetKeys().begin(), WidgetKeys().end(), k)) << k;
    }
    EXPECT_TRUE(r.Get("_id").AsObjectId() != nullptr);
  }
  EXPECT_EQ(got, want);
  auto noSlaRow = std::find_if(rows.begin(), rows.end(),
                               [](const M& r) { return r.GetString("receivercountry") == "KENYA"; });
  ASSERT_NE(noSlaRow, rows.end());
  // A field missing in the source must stay missing, not turn into a null or an empty text.
  EXPECT_FALSE(noSlaRow->Has("Sla_Manager_Email"));
}

TEST_F(RunStepsTest, EmailWidgetOverDemoRowsAndAnEmptySource) {
  demogen::Options o;
  o.rows = 400;
  // The fixed seed gives the same 400 rows on each run.
  o.seed = 11;
  std::vector<demogen::File> files;
  ASSERT_FALSE(demogen::Generate(o, files));
  std::vector<M> raw = testing::Rows(files[0], o.delimiter);
  ASSERT_EQ(raw.size(), 400u);
  Put("RawOCIRTranche_temp", raw);

  EXPECT_EQ(EmailWidgetOn(*conn_, "RawOCIRTranche_temp"), "success");
  std::set<Combination> want;
  for (const M& r : raw) want.insert(CombinationOf(r));
  std::set<Combination> got;
  std::vector<M> rows = All("EmailWidget_temp");
  for (const M& r : rows) got.insert(CombinationOf(r));
  // want has merged repeated combinations, so equal sizes mean that no combination was stored
  // twice.
  EXPECT_EQ(rows.size(), want.size());
  EXPECT_EQ(got, want);

  // "EmailWidget_temp" still holds the rows of the run above, so this also shows that an empty
  // source clears the earlier result.
  Put("Empty", {});
  EXPECT_EQ(EmailWidgetOn(*conn_, "Empty"), "success");
  EXPECT_TRUE(All("EmailWidget_temp").empty());
}

TEST_F(RunStepsTest, MappingProcessJoinRewritesFourLocationsOnce) {
  struct Case {
    const char* country;
    // nullopt stands for a row stored without the field; the step reads it as empty text, which
    // gives " ~ SAUDI ARABIA".
    std::optional<std::string> entity;
    const char* wantCountry;
    std::optional<std::string> wantEntity;
    bool joined;
  } cases[] = {
      {"SAUDI ARABIA", "E1", "UNITED ARAB EMIRATES", "E1 ~ SAUDI ARABIA", true},
      {"UNITED ARAB EMIRATES", "E2", "UNITED ARAB EMIRATES", "E2 ~ UNITED ARAB EMIRATES", true},
      {"DUBAI INT FIN CENTRE (DIFC)", "E3", "UNITED ARAB EMIRATES", "E3 ~ DUBAI INT FIN CENTRE (DIFC)", true},
      {"NEW YORK", "E4", "UNITED STATES OF AMERICA", "E4", true},
      {"SAUDI ARABIA", std::nullopt, "UNITED ARAB EMIRATES", " ~ SAUDI ARABIA", true},
      {"Saudi Arabia", "E5", "Saudi Arabia", "E5", false},
      {"KENYA", "E6", "KENYA", "E6", false},
  };
  std::vector<M> rows;
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    // The _id is the index into cases, so rows can be matched whatever order they come back in. It
    // is stored as a 32-bit number and Headcount as a 64-bit one, so a type changed by the read
    // and save would show.
    M r{{"_id", Value(i)}, {"Receiving_Country", Value(cases[i].country)}, {"Process_Id", Value("P" + std::to_string(i))},
        {"Headcount", Value(std::int64_t(i) * 3)}};
    if (cases[i].entity) r.Set("Legal_Entity_Name", Value(*cases[i].entity));
    rows.push_back(r);
  }
  Put("Mpp", rows);

  for (int pass = 1; pass <= 2; ++pass) {  // a second pass changes nothing
    SCOPED_TRACE(pass);
    EXPECT_EQ(JoinReceiverCountryMPPOn(*conn_, "Mpp"), "success");
    std::vector<M> got = All("Mpp");
    ASSERT_EQ(got.size(), std::size(cases));
    for (const M& r : got) {
      const Case& c = cases[r.GetInt("_id")];
      SCOPED_TRACE(c.country);
      EXPECT_EQ(r.GetString("Receiving_Country"), c.wantCountry);
      if (c.wantEntity) {
        EXPECT_EQ(r.Get("Legal_Entity_Name").AsString() ? *r.Get("Legal_Entity_Name").AsString() : "<none>",
                  *c.wantEntity);
      } else {
        EXPECT_FALSE(r.Has("Legal_Entity_Name"));
      }
      // The marker must be absent from rows outside the four countries, including "Saudi Arabia",
      // which differs only in case.
      EXPECT_EQ(r.Has("originalreceivercountry"), c.joined);
      if (c.joined) {
        EXPECT_EQ(r.GetString("originalreceivercountry"), c.country);
      }
      EXPECT_EQ(r.GetString("Process_Id"), "P" + std::to_string(r.GetInt("_id")));
      // Rewritten rows keep the types they were stored with.
      EXPECT_EQ(r.Get("_id").kind(), toolkit::Kind::Int32);
      EXPECT_EQ(r.Get("Headcount").kind(), toolkit::Kind::Int64);
      EXPECT_EQ(r.GetInt("Headcount"), r.GetInt("_id") * 3);
    }
  }

  Put("EmptyMpp", {});
  EXPECT_EQ(JoinReceiverCountryMPPOn(*conn_, "EmptyMpp"), "success");
  // A collection that doesn't exist counts as one without rows, not as a missing cursor.
  EXPECT_EQ(JoinReceiverCountryMPPOn(*conn_, "NoSuchCollection"), "success");
}

TEST_F(RunStepsTest, StepsInTheTableOpenTheirOwnConnection) {
  Put("Raw", {Full({})});
  Put("Mpp", {M{{"_id", Value(1)}, {"Receiving_Country", Value("NEW YORK")}}});
  int opened = 0;
  edition::engines::run::StepTable table;
  config::ConfigMap cfg;
  cfg.Set("host", "embedded:" + dir_);
  cfg.Set("database", kStepsDb);
  AddRunSteps(table, [&] {
    ++opened;
    return config::PrepareConnectionFrom(cfg, 30);
  });
  // Checked first because operator[] would add an empty function for a missing name, and calling
  // that throws.
  ASSERT_TRUE(table.count("EmailWidget"));
  ASSERT_TRUE(table.count("JoinReceiverCountryMPP"));
  EXPECT_EQ(table["EmailWidget"]({"Raw"}), "success");
  EXPECT_EQ(table["JoinReceiverCountryMPP"]({"Mpp"}), "success");
  // Adding the steps opens nothing; each of the two calls opens one connection.
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(All("EmailWidget_temp").size(), 1u);
  EXPECT_EQ(All("Mpp")[0].GetString("Receiving_Country"), "UNITED STATES OF AMERICA");

  edition::engines::run::StepTable failing;
  AddRunSteps(failing, [] {
    return toolkit::Outcome<std::shared_ptr<holdra::IConnection>>{nullptr, toolkit::Error::New("no reachable servers")};
  });
  // The connector's own error text must come back unchanged as the step's result.
  EXPECT_EQ(failing["EmailWidget"]({"Raw"}), "no reachable servers");
}

}  // namespace
}  // namespace live::run
