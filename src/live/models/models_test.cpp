/*
 * Checks the live model records in two ways. The store tests save a record on each backend,
 * compare its JSON names with its stored names and read it back into a fresh record. The report
 * tests need no database: they build a grouped row by hand, read it with NewAC, and match the
 * filter of ToQuery against raw records in memory.
 */
#include "live/models/models.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edition/models/modeltest.h"
#include "toolkit/bytes.h"

namespace live {
namespace {

using toolkit::M;
using toolkit::ObjectId;
using toolkit::Value;
using Keys = std::vector<std::string>;

using edition::testing::JsonKeys;
using LiveModelsTest = edition::testing::RecordStoreTest;

TEST_P(LiveModelsTest, JobStatusIdIsWrittenToJsonAsUnderscoreId) {
  JobStatusModel j;
  j.Id = ObjectId::New();
  j.Status = "Running";
  j.Filename = "export_1.xlsx";
  EXPECT_EQ(JsonKeys(Value(j)), (Keys{"_id", "Status", "Filename"}));
  ctx_.NewModel(j);
  // NewModel runs once, before the first save; the second save below reuses the same record and
  // Id.
  ASSERT_FALSE(ctx_.Save(j));
  // Stored names are lower case while the JSON keeps the field names; only "_id" is the same in
  // both.
  EXPECT_EQ(Only("Job_xls_generation").Keys(), (Keys{"_id", "status", "filename"}));

  j.Status = "Done";
  ASSERT_FALSE(ctx_.Save(j));
  JobStatusModel back;
  // Reading into a new record shows that "Done" reached the store and replaced "Running" under the
  // same Id.
  ASSERT_FALSE(ctx_.GetById(back, Value(j.Id)));
  EXPECT_EQ(back.Status, "Done");
  EXPECT_EQ(back.Filename, "export_1.xlsx");
}

TEST_P(LiveModelsTest, CefAssessmentEndsWithStatus) {
  CEFAssessmentModel a;
  a.Id = ObjectId::New();
  a.Receivercountry = "UK";
  a.Sbgroupid = 12;
  a.Assets = 1.5e9;
  a.Status = "Assessed";
  // The stored names in exact order: the embedded fields come first and the record's own Status
  // last, which pins the place of the embedding in the record declaration.
  const Keys stored = {"_id", "receivercountry", "receiverlegalentity", "categoryname",
                       "sbgroupid", "retailfunctions", "nonretailfunctions", "assets",
                       "committedfacilities", "tradevolume", "tradevalue", "customeraccounts",
                       "alternativeproviders", "liabilities",
                       "notionaloutstandingbookinglocation", "customerscounterparties",
                       "subgroupname", "ceo", "delegate", "status"};
  Keys json = JsonKeys(Value(a));
  // Stops the test on a different length, so that front, back and json[4] are not read from a list
  // that is too short.
  ASSERT_EQ(json.size(), stored.size());
  // Unlike the job status record, this one shows its identifier as "Id" in JSON, although it is
  // stored as "_id".
  EXPECT_EQ(json.front(), "Id");
  EXPECT_EQ(json.back(), "Status");
  EXPECT_EQ(json[4], "Sbgroupid");

  ctx_.NewModel(a);
  ASSERT_FALSE(ctx_.Save(a));
  EXPECT_EQ(Only("CEFAssessmentChart").Keys(), stored);
  CEFAssessmentModel back;
  ASSERT_FALSE(ctx_.GetById(back, Value(a.Id)));
  EXPECT_EQ(back.Status, "Assessed");
  EXPECT_EQ(back.Sbgroupid, 12);
  EXPECT_EQ(back.Assets, 1.5e9);
  EXPECT_EQ(back.Receivercountry, "UK");

  // Its Id was never assigned, and Save must refuse the record with this exact text instead of
  // making up an identifier.
  CEFAssessmentModel unset;
  ctx_.NewModel(unset);
  EXPECT_EQ(ctx_.Save(unset).Text(), "[norvex.orm.DataContext.Save] No ID");
}

INSTANTIATE_TEST_SUITE_P(Backends, LiveModelsTest, ::testing::Values("embedded", "remote"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace live

namespace live {
namespace {

// The CPO row reader: texts from the grouped "_id", counts from the row,
// everything else empty; a row without a nested "_id" reads as empty.
TEST(AggregateCountTest, NewACReadsTheGroupAndItsSums) {
  // The row mixes kinds on purpose: a null text must read as "", and the counts come as plain int,
  // 64-bit integer and floating 1.0, all to be read as integers.
  toolkit::M row{{"_id", Value(M{{"receivercountry", Value("France")},
                                 {"Global_Process_Owner", Value("Ann")},
                                 {"pfpprocessowner", Value()},
                                 {"parentprocessname", Value("Payments")},
                                 {"categoryname_", Value("Retail")}})},
                 {"mapped_teams", Value(3)},    {"mapped_fmi", Value(std::int64_t(9))},
                 {"validated_system", Value(2)}, {"confirmed_vendor", Value(1.0)}};
  const AggregateCount a = NewAC(row);
  EXPECT_EQ(a.Country, "France");
  EXPECT_EQ(a.GPO, "Ann");
  EXPECT_EQ(a.Mapping, "");
  EXPECT_EQ(a.L1Process, "Payments");
  EXPECT_EQ(a.BusinessFunction, "Retail");
  EXPECT_EQ(a.Mapped.Teams, 3);
  EXPECT_EQ(a.Mapped.FMI, 9);
  EXPECT_EQ(a.Validated.System, 2);
  EXPECT_EQ(a.Confirmed.Vendor, 1);
  // None of these three has a source in the row, so their sum stays 0.
  EXPECT_EQ(a.Mapped.TPS + a.MappedTeam + a.Count, 0);
  EXPECT_EQ(toolkit::JsonString(Value(a.Mapped)),
            R"({"teams":3,"system":0,"vendor":0,"tps":0,"fmi":9})");
  // Here "_id" is a text, not a record: the country is empty, yet the 4 teams are still read
  // because the sums lie beside "_id" and not inside it.
  const AggregateCount none = NewAC(M{{"_id", Value("flat")}, {"mapped_teams", Value(4)}});
  EXPECT_EQ(none.Country, "");
  EXPECT_EQ(none.Mapped.Teams, 4);
}

TEST(AggregateCountTest, ToQueryMatchesTheRawRecordsOfItsGroup) {
  AggregateCount a;
  a.Country = "France";
  a.GPO = "";  // always a condition, empty included
  a.Mapping = "NULL";  // never a condition
  a.L1Process = "Payments";
  a.Region = "EMEA";
  // The matcher takes a list of filters, so the single one is wrapped.
  const std::vector<holdra::Filter> q = {a.ToQuery()};
  struct Case {
    const char* what;
    M raw;
    bool match;
  };
  // The filter asks for France, an empty owner, Payments and EMEA. The first row meets all four,
  // and its "any" values lie in fields without a condition. Each of the other rows breaks exactly
  // one: APAC instead of EMEA, then owner "Bo" instead of the empty text.
  const Case cases[] = {
      {"every key", M{{"receivercountry", Value("France")}, {"Global_Process_Owner", Value("")},
                      {"pfpprocessowner", Value("any")}, {"parentprocessname", Value("Payments")},
                      {"region", Value("EMEA")}, {"categoryname_", Value("any")}},
       true},
      {"other region", M{{"receivercountry", Value("France")}, {"Global_Process_Owner", Value("")},
                         {"parentprocessname", Value("Payments")}, {"region", Value("APAC")}},
       false},
      {"owner set", M{{"receivercountry", Value("France")}, {"Global_Process_Owner", Value("Bo")},
                      {"parentprocessname", Value("Payments")}, {"region", Value("EMEA")}},
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(holdra::MatchM(c.raw, q), c.match) << c.what;
}

}  // namespace
}  // namespace live
