/*
 * Checks the report rows built from raw records in an embedded database that each test opens in
 * its own temporary folder. A table of cases gives the barrier and classification expected for
 * each kind of record, and one test runs the whole table in a single build. The others cover the
 * choice of the raw source, the indexes that must survive a build, an empty source and a failing
 * session. All of them use the overload without tables, which works on the live collections.
 */
#include "reports/reportjoin.h"

#include <map>

#include <gtest/gtest.h>

#include "reports/testfixture.h"

namespace reports {
namespace {

using namespace reports::testing;

// One raw record per case: its fields beside the defaults, and the report row
// it must give ("" barrier: no row).
struct Case {
  // Written into "servicerefid", which is copied to the report row, so that a row can be traced
  // back to its case. It must be unique in the table.
  const char* id;
  // Set over the defaults that Raw supplies, so a case lists only what sets it apart.
  std::vector<M::Entry> fields;
  const char* barrier;
  // Compared only when a row is expected; for cases with an empty barrier it has no effect.
  const char* classification;
};

// The order of the table matters: CaseRecords keeps it, and the row test pairs case i with raw
// record i. Being static, the table is built once and the returned reference stays valid.
const std::vector<Case>& Cases() {
  // Several cases pin down exact comparisons. A lower-case "y" in "slainplace" counts as no SLA, a
  // lower-case "y" in "active" gives no row, and " IGS" with its leading space is not taken for
  // "IGS". In "fmi-lower-y-direct-joined" receiver "AB" + "C" and supplier "A" + "BC" both join to
  // "ABC", which is enough for "Internal Direct". For "Teams" an empty "doi" and the text "NULL"
  // both count as no DOI, while a "Teams" record with a DOI has no barrier even without an SLA.
  static const std::vector<Case> kCases = {
      {"igs-compliant", {{"suppliertype", "IGS"}}, "", ""},
      {"igs-noncompliant", {{"suppliertype", "IGS"}, {"slaocircompliant", "N"}}, "Non-Compliant SLA", ""},
      {"igs-nosla", {{"suppliertype", "IGS"}, {"slainplace", "N"}}, "No SLA", ""},
      {"fmi-lower-y-direct-joined",
       {{"suppliertype", "FMI"}, {"slainplace", "y"}, {"FMI_Access_Type", "Direct"},
        {"receivercountry", "AB"}, {"receiverlegalentity", "C"},
        {"suppliercountry", "A"}, {"supplierlegalentity", "BC"}},
       "No SLA", "Internal Direct"},
      {"fmi-thirdparty",
       {{"suppliertype", "FMI"}, {"slaocircompliant", ""}, {"FMI_Access_Type", "Third Party"},
        {"suppliercountry", "GERMANY"}},
       "Non-Compliant SLA", "External Indirect"},
      {"fmi-direct-other-entity",
       {{"suppliertype", "FMI"}, {"slainplace", "N"}, {"FMI_Access_Type", "Direct"},
        {"supplierlegalentity", "CLEARING"}},
       "No SLA", "Internal Indirect"},
      {"teams-doi", {{"suppliertype", "Teams"}, {"slainplace", "N"}}, "", ""},
      {"teams-nodoi-sla", {{"suppliertype", "Teams"}, {"doi", "N"}}, "No DOI and SLA", ""},
      {"teams-nodoi-nosla", {{"suppliertype", "Teams"}, {"doi", ""}, {"slainplace", "N"}},
       "No DOI and Non-Compliant SLA", ""},
      {"teams-nodoi-noncompliant",
       {{"suppliertype", "Teams"}, {"doi", "NULL"}, {"slaocircompliant", "N"}},
       "No DOI and Non-Compliant SLA", ""},
      {"tps-notcritical", {{"suppliertype", "TPS"}, {"contractresolutioncritical", "N"},
                           {"contractavailable", "N"}}, "", ""},
      {"tps-nocontract", {{"suppliertype", "TPS"}, {"contractavailable", "N"}}, "No Contract", ""},
      {"fmitps-notready", {{"suppliertype", "FMI_TPS"}, {"contractmeetspra", "N"},
                           {"FMI_Access_Type", "Third Party"}},
       "Contract Not Ready for Resolution", "External Direct"},
      {"fmitps-ready-empty-critical", {{"suppliertype", "FMI_TPS"}, {"contractresolutioncritical", ""}},
       "", ""},
      {"systems", {{"suppliertype", "Systems"}, {"slainplace", "N"}, {"doi", "N"}}, "", ""},
      {"igs-padded-type", {{"suppliertype", " IGS"}, {"slainplace", "N"}}, "", ""},
      {"placeholder-kept", {{"receivercountry", "Dummy Country"}, {"slainplace", "N"}}, "No SLA", ""},
      {"inactive", {{"active", "N"}, {"slainplace", "N"}}, "", ""},
      {"inactive-lower", {{"active", "y"}, {"slainplace", "N"}}, "", ""},
  };
  return kCases;
}

std::vector<M> CaseRecords() {
  std::vector<M> out;
  for (const Case& c : Cases()) {
    // The id is set after the case's own fields, so it takes the place of any "servicerefid" among
    // them.
    M m = Raw(c.fields);
    m.Set("servicerefid", c.id);
    out.push_back(m);
  }
  return out;
}

// A fixed moment with 123 milliseconds, so that a date cut to whole seconds on its way through the
// database would fail the comparison.
toolkit::Time Moment() { return toolkit::Time::FromUnixMilli(1700000000123); }

TEST(ReportJoin, RowsCarryFieldsBarrierAndClassification) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  // Kept after the insert because the copied fields are compared with these records at the end.
  std::vector<M> raw = CaseRecords();
  InsertAll(*s, "RawOCIRTranche_temp", raw);

  auto r = BuildReportRows(*s, kDb, Moment());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.source, "RawOCIRTranche_temp");
  EXPECT_EQ(r.value.target, "dataocirtrancereport_temp");

  std::map<std::string, M> byId;
  for (const M& row : FindAll(*s, "dataocirtrancereport_temp")) {
    std::string id = row.GetString("servicerefid");
    // emplace refuses a key that is already there, so a second row for the same record is caught
    // here instead of being merged silently.
    EXPECT_TRUE(byId.emplace(id, row).second) << "two rows for " << id;
  }
  // Ties the reported count to the rows actually found.
  EXPECT_EQ(r.value.rows, std::int64_t(byId.size()));

  for (std::size_t i = 0; i < Cases().size(); ++i) {
    const Case& c = Cases()[i];
    SCOPED_TRACE(c.id);
    auto it = byId.find(c.id);
    // An empty barrier means that the record must leave no row at all, not a row with an empty
    // barrier.
    if (std::string(c.barrier).empty()) {
      EXPECT_EQ(it, byId.end());
      continue;
    }
    ASSERT_NE(it, byId.end());
    const M& row = it->second;
    EXPECT_EQ(row.GetString("barriertype"), c.barrier);
    EXPECT_EQ(row.GetString("classification"), c.classification);
    ASSERT_NE(row.Find("_id"), nullptr);
    // The new "_id" must be an object id. AsObjectId, like AsTime and AsInt64 below, gives null
    // for a value of another type, so these checks cover the stored type too.
    EXPECT_NE(row.Find("_id")->AsObjectId(), nullptr);
    const toolkit::Time* start = row.Find("barrierstartdate") ? row.Find("barrierstartdate")->AsTime() : nullptr;
    ASSERT_NE(start, nullptr) << "barrierstartdate is not a date";
    // All rows carry the moment passed to the build, not the time at which each was written.
    EXPECT_TRUE(start->SameInstant(Moment()));
    ASSERT_NE(row.Find("numofdays"), nullptr);
    EXPECT_NE(row.Find("numofdays")->AsInt64(), nullptr);
    // The dependency's fields under the raw record's keys, unchanged.
    for (const char* k : {"receivercountry", "receiverlegalentity", "suppliercountry",
                          "supplierlegalentity", "suppliertype", "categoryname_", "productfunction",
                          "parentprocessname", "processname", "servicedescription", "suppliername",
                          "legalcontractsignatory", "pfpcritical", "cefcritical", "region",
                          "functiontype", "Global_Process_Owner", "status", "doi", "slaid",
                          "contractid", "buildingname", "teamcostcentre", "slainplace",
                          "slaocircompliant", "contractavailable", "contractresolutioncritical",
                          "contractresolutionlangproofed", "contractmeetspra", "systemexternalyn",
                          "FMI_Access_Type", "FMI_CATEGORY_NAME"}) {
      ASSERT_NE(row.Find(k), nullptr) << k;
      // Both lookups are dereferenced. The assertion above guards the row; on the raw side each
      // key in this list has to be present in every record.
      EXPECT_TRUE(toolkit::SameValue(*row.Find(k), *raw[i].Find(k))) << k;
    }
    // The filter needs "active", but the report does not carry it.
    EXPECT_FALSE(row.Has("active"));
  }
}

TEST(ReportJoin, ChoosesTheSourceLikeTheRun) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  // Only the final raw collection has a document at first, so any row found must come from it.
  InsertAll(*s, "RawOCIRTranche", {Raw({{"servicerefid", "final"}, {"slainplace", "N"}})});

  // Staging collection missing, then present but empty: the final collection.
  for (bool makeEmptyStaging : {false, true}) {
    if (makeEmptyStaging) {
      // CreateCollection returns an error object, so false means success. From this round on the
      // staging collection exists but holds nothing.
      ASSERT_FALSE(s->CreateCollection(kDb, "RawOCIRTranche_temp"));
    }
    auto r = BuildReportRows(*s, kDb, Moment());
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.value.source, "RawOCIRTranche");
    auto rows = FindAll(*s, "dataocirtrancereport_temp");
    // Still one row in the second round, since each build replaces the earlier rows instead of
    // adding to them.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GetString("servicerefid"), "final");
  }

  // Staging with a document: the staging collection, and the earlier rows go.
  InsertAll(*s, "RawOCIRTranche_temp", {Raw({{"servicerefid", "staged"}, {"slainplace", "N"}})});
  // One document in the staging collection is enough to make it the source, although the final
  // collection still has its own.
  auto r = BuildReportRows(*s, kDb, Moment());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.source, "RawOCIRTranche_temp");
  auto rows = FindAll(*s, "dataocirtrancereport_temp");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GetString("servicerefid"), "staged");
}

TEST(ReportJoin, KeepsTheIndexesTheRunPrepared) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  // The collection and its index have to exist before the build, because the test is about what
  // the build leaves in place.
  ASSERT_FALSE(s->CreateCollection(kDb, "dataocirtrancereport_temp"));
  docstore::IndexDef ix;
  ix.name = "indexdonut";
  ix.keys = {"receivercountry"};
  ix.sparse = true;
  ASSERT_FALSE(s->EnsureIndex(kDb, "dataocirtrancereport_temp", ix));
  // A marker row that no build would produce; it must be gone afterwards while the index remains.
  InsertAll(*s, "dataocirtrancereport_temp", {M{{"old", 1}}});
  InsertAll(*s, "RawOCIRTranche", CaseRecords());

  auto r = BuildReportRows(*s, kDb, Moment());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(FindAll(*s, "dataocirtrancereport_temp", M{{"old", 1}}).empty());
  auto indexes = s->Indexes(kDb, "dataocirtrancereport_temp");
  ASSERT_FALSE(indexes.err) << indexes.err.Text();
  bool found = false;
  // Searched by name because the collection may list other indexes too, such as the one on "_id".
  for (const auto& i : indexes.value) found = found || i.name == "indexdonut";
  EXPECT_TRUE(found);
}

TEST(ReportJoin, EmptySourceLeavesAnEmptyStagingCollection) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  // Neither raw collection exists in this database. The build must still succeed and clear the old
  // row, so that an empty source does not leave an outdated report behind.
  InsertAll(*s, "dataocirtrancereport_temp", {M{{"old", 1}}});
  auto r = BuildReportRows(*s, kDb, Moment());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.rows, 0);
  EXPECT_TRUE(FindAll(*s, "dataocirtrancereport_temp").empty());
}

TEST(ReportJoin, FailureIsReportedAndKeepsThePreviousRows) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  InsertAll(*s, "dataocirtrancereport_temp", {M{{"old", 1}}});
  // Closing a clone gives a session on which the build fails, while the original stays open for
  // looking at the collection afterwards.
  auto closed = s->Clone();
  closed->Close();
  auto r = BuildReportRows(*closed, kDb, Moment());
  EXPECT_TRUE(r.err);
  // The old row is still there, so the failed build did not empty the collection first.
  EXPECT_EQ(FindAll(*s, "dataocirtrancereport_temp").size(), 1u);
}

}  // namespace
}  // namespace reports
