// The report programs serving the 2016 edition: the edition told by the
// program's folder, its configuration, and the twins of the final
// collections its pages read ("<name>_next", which the run puts in place),
// each replaced whole.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "docstore/wire/wire.h"
#include "reports/common.h"
#include "reports/locate.h"
#include "reports/reportjoin.h"
#include "reports/summarybox.h"
#include "reports/testfixture.h"
#include "toolkit/convert.h"

namespace reports {
namespace {

namespace fs = std::filesystem;
using namespace reports::testing;

// Makes the missing parent folders first, since opening a stream does not create them. The stream
// is a temporary, so the text is flushed and the file closed when the statement ends, before a
// program or lookup reads it.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// A listing error is recorded as a failure without ending the test, so a false returned after an
// error cannot pass unnoticed where a collection is expected to be absent.
bool HasCollection(docstore::Session& s, const std::string& name) {
  auto names = s.CollectionNames(kDb);
  EXPECT_FALSE(names.err);
  for (const std::string& n : names.value) {
    if (n == name) return true;
  }
  return false;
}

// ---- the edition and its configuration ----

TEST(Edition2016, TheEditionIsTheFolderAboveModules) {
  struct Case {
    std::string folder;
    std::string want;
  } cases[] = {
      {"/srv/app/2016/modules/reportjoin", "2016"},
      {"/srv/app/2016/modules/summarybox/", "2016"},
      {"/srv/app/live/modules/summarybox", "live"},
      {"/srv/app/2016/x/../modules/reportjoin", "2016"},
      {"/srv/app/2017/modules/reportjoin", "2017"},
      // Not laid out as <edition>/modules/<program>: served as live, as before.
      {"/srv/app/2016/tools/reportjoin", "live"},
      {"/srv/app/2016/modules", "live"},
      {"/modules/reportjoin", "live"},
      {"/srv/build", "live"},
  };
  // The path is taken as text with a trailing slash and ".." resolved, so
  // "2016/x/../modules/reportjoin" still gives "2016". "2017" comes back as it stands: telling
  // whether a folder names a known edition is left to TablesFor, which gives null for it.
  for (const Case& c : cases) EXPECT_EQ(EditionOfProgramFolder(c.folder), c.want) << c.folder;
}

TEST(Edition2016, TablesOfTheTwoEditions) {
  // Addresses are compared, so the lookup must hand out the very objects the two accessors return,
  // not copies. Names match exactly: "Live" with a capital and "2016 " with a trailing space are
  // both unknown.
  ASSERT_EQ(TablesFor("live"), &LiveTables());
  ASSERT_EQ(TablesFor("2016"), &Tables2016());
  for (const char* other : {"", "2017", "Live", "2016 ", "modules"}) EXPECT_EQ(TablesFor(other), nullptr) << other;

  const EditionTables& live = LiveTables();
  EXPECT_TRUE(live.stagedRawSource);
  // Collection names are spelled out here and not taken from the constants in common.h, so
  // changing a constant makes this test fail.
  EXPECT_EQ(live.reportTarget, "dataocirtrancereport_temp");
  EXPECT_EQ(live.summaryBoxTarget, "dataocirtrancesummarybox_temp");
  EXPECT_TRUE(live.reportScratch.empty());
  EXPECT_TRUE(live.perBoxCollections);
  EXPECT_EQ(live.keyFields, FilterFields());

  const EditionTables& e = Tables2016();
  EXPECT_FALSE(e.stagedRawSource);
  EXPECT_EQ(e.reportTarget, "dataocirtrancereport_next");
  EXPECT_EQ(e.summaryBoxTarget, "dataocirtrancesummarybox_next");
  // A scratch collection is renamed over its target once complete. If both had the same name, the
  // build would write straight into the twin and a failed run could leave it half filled.
  EXPECT_NE(e.reportScratch, e.reportTarget);
  EXPECT_NE(e.summaryBoxScratch, e.summaryBoxTarget);
  EXPECT_FALSE(e.perBoxCollections);
  // The twelve fields the 2016 summary-box readers filter on.
  std::set<std::string> keys(e.keyFields.begin(), e.keyFields.end());
  EXPECT_EQ(keys, (std::set<std::string>{"pfpcritical", "cefcritical", "region", "productfunction",
                                         "receivercountry", "suppliertype", "suppliercountry",
                                         "categoryname_", "receiverlegalentity", "supplierlegalentity",
                                         "legalcontractsignatory", "functiontype"}));
  // The set above swallows duplicates; the size shows that no field is listed twice.
  EXPECT_EQ(e.keyFields.size(), 12u);
}

// Lays out one application folder with both editions' configurations and one with the 2016 file
// alone, then searches from program folders inside them. The result is the folder that holds the
// edition folders, not the edition folder itself.
TEST(Edition2016, FindsTheEditionsConfiguration) {
  TempDir dir;
  fs::path both = fs::path(dir.path()) / "both";
  WriteFile(both / "live" / "conf" / "app.conf", "host=embedded\ndatabase=ocir_live\n");
  WriteFile(both / "2016" / "conf" / "app.conf", "host=embedded\ndatabase=ocir_2016\n");
  fs::create_directories(both / "2016" / "modules" / "reportjoin");
  fs::path only2016 = fs::path(dir.path()) / "only2016";
  WriteFile(only2016 / "2016" / "conf" / "app.conf", "host=embedded\n");
  fs::create_directories(only2016 / "2016" / "modules" / "summarybox");

  auto found = FindAppFolder((both / "2016" / "modules" / "reportjoin").string(), "2016");
  ASSERT_FALSE(found.err) << found.err.Text();
  EXPECT_EQ(fs::path(found.value), both);
  found = FindAppFolder((only2016 / "2016" / "modules" / "summarybox").string(), "2016");
  ASSERT_FALSE(found.err) << found.err.Text();
  EXPECT_EQ(fs::path(found.value), only2016);
  // Each edition looks for its own file only.
  auto live = FindAppFolder((only2016 / "2016" / "modules" / "summarybox").string());
  // Without an edition argument the search is for live's file. The 2016 file lying in the same
  // tree must not satisfy it, and the error names the relative path that was looked for.
  ASSERT_TRUE(live.err);
  EXPECT_NE(live.err.Text().find("live/conf/app.conf"), std::string::npos) << live.err.Text();
  auto none = FindAppFolder((fs::path(dir.path())).string(), "2016");
  ASSERT_TRUE(none.err);
  EXPECT_NE(none.err.Text().find("2016/conf/app.conf"), std::string::npos) << none.err.Text();
}

// ---- the report rows ----

// 2016 raw records, one per case, with the barrier their report row carries
// ("": no row). The 2016 supplier types are IGS, Teams, TPS and Systems.
struct ReportCase {
  // Stored as the record's servicerefid, by which report rows are matched back to their case, so
  // ids must be unique.
  const char* id;
  // Laid over the defaults of Raw2016. A case names just what it changes, so it relies on the
  // defaults alone giving no barrier, which "igs-ok" checks for IGS.
  std::vector<M::Entry> fields;
  const char* barrier;
};

// Several cases carry a flag that would give a barrier if the rules were applied in another order
// or to another type. "teams-doi" has no SLA but its DOI settles it; "tps-notcritical" has no
// contract but is not critical for resolution; "inactive" has no SLA but gets no row because it is
// not active. Six of the eleven cases expect a row.
const std::vector<ReportCase>& ReportCases() {
  static const std::vector<ReportCase> kCases = {
      {"igs-ok", {{"suppliertype", "IGS"}}, ""},
      {"igs-nosla", {{"suppliertype", "IGS"}, {"slainplace", "N"}}, "No SLA"},
      {"igs-noncompliant", {{"suppliertype", "IGS"}, {"slaocircompliant", "N"}}, "Non-Compliant SLA"},
      {"teams-doi", {{"suppliertype", "Teams"}, {"slainplace", "N"}}, ""},
      {"teams-nodoi", {{"suppliertype", "Teams"}, {"doi", "N"}}, "No DOI and SLA"},
      {"teams-nodoi-nosla", {{"suppliertype", "Teams"}, {"doi", "N"}, {"slainplace", "N"}},
       "No DOI and Non-Compliant SLA"},
      {"tps-nocontract", {{"suppliertype", "TPS"}, {"contractavailable", "N"}, {"status", "C"}},
       "No Contract"},
      {"tps-notready", {{"suppliertype", "TPS"}, {"contractmeetspra", "N"}}, "Contract Not Ready for Resolution"},
      {"tps-notcritical", {{"suppliertype", "TPS"}, {"contractresolutioncritical", "N"},
                           {"contractavailable", "N"}}, ""},
      {"systems", {{"suppliertype", "Systems"}, {"slainplace", "N"}}, ""},
      {"inactive", {{"active", "N"}, {"slainplace", "N"}}, ""},
  };
  return kCases;
}

std::vector<M> ReportRecords() {
  std::vector<M> out;
  for (const ReportCase& c : ReportCases()) {
    // The id is set after the overrides, so it replaces whatever servicerefid the record had.
    M m = Raw2016(c.fields);
    m.Set("servicerefid", c.id);
    out.push_back(m);
  }
  return out;
}

// A fixed moment handed to the build as its time, so that barrierstartdate can be compared to the
// millisecond.
toolkit::Time Moment() { return toolkit::Time::FromUnixMilli(1450000000000); }

// Fills the raw source, a staged source, live's report staging and an indexed twin, builds the
// 2016 rows, and checks that the twin alone has changed. A second build over one record fewer then
// shows that rows are replaced.
TEST(Edition2016, ReportRowsReplaceTheTwinOfTheFinalCollectionWholeAndKeepItsIndexes) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  InsertAll(*s, "RawOCIRTranche", ReportRecords());
  // 2016 has no staging: a staged record is not read, and live's staging
  // collections stay as they are.
  InsertAll(*s, "RawOCIRTranche_temp", {Raw2016({{"servicerefid", "staged"}, {"slainplace", "N"}})});
  InsertAll(*s, "dataocirtrancereport_temp", {M{{"live", 1}}});
  InsertAll(*s, "dataocirtrancereport_next", {M{{"previous", 1}}});
  docstore::IndexDef ix;
  ix.name = "byreceiver";
  ix.keys = {"receivercountry"};
  ASSERT_FALSE(s->EnsureIndex(kDb, "dataocirtrancereport_next", ix));

  auto r = BuildReportRows(*s, kDb, Moment(), Tables2016());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.source, "RawOCIRTranche");
  EXPECT_EQ(r.value.target, "dataocirtrancereport_next");

  std::map<std::string, std::string> want;
  for (const ReportCase& c : ReportCases()) {
    // An expected barrier of "" has the terminating zero as its first character, so the case is
    // skipped and any row for it makes the maps differ.
    if (*c.barrier) want[c.id] = c.barrier;
  }
  std::map<std::string, std::string> got;
  for (const M& row : FindAll(*s, "dataocirtrancereport_next")) {
    got[row.GetString("servicerefid")] = row.GetString("barriertype");
    // The fields the 2016 pages read.
    for (const char* k : {"receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity",
                          "categoryname_", "productfunction", "suppliertype", "status", "servicedescription",
                          "legalcontractsignatory", "parentprocessname", "doi"}) {
      // The old row {previous: 1} has none of these fields, so it would fail here if the build had
      // left it in the twin.
      EXPECT_TRUE(row.Has(k)) << k;
    }
    const toolkit::Value start = row.Get("barrierstartdate");
    const toolkit::Time* at = start.AsTime();
    // Checked before use: a start date stored as text or a number gives no time pointer.
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->UnixMilli(), Moment().UnixMilli());
    EXPECT_FALSE(row.Has("region"));  // the 2016 records have none to copy
  }
  // Comparing whole maps catches a missing row, an extra one and a wrong barrier type alike.
  EXPECT_EQ(got, want);
  // The map would hide two rows with the same id; the reported row count, six here, would not.
  EXPECT_EQ(r.value.rows, std::int64_t(want.size()));
  EXPECT_EQ(FindAll(*s, "dataocirtrancereport_temp").size(), 1u);
  // The scratch collection was renamed into the twin's place, so nothing may be left under its own
  // name.
  EXPECT_FALSE(HasCollection(*s, Tables2016().reportScratch));
  auto indexes = s->Indexes(kDb, "dataocirtrancereport_next");
  ASSERT_FALSE(indexes.err) << indexes.err.Text();
  bool kept = false;
  // The rename puts a new collection in the twin's place, so the index survives only if it was
  // made on the scratch collection beforehand. Name and keys must both match.
  for (const auto& i : indexes.value) kept = kept || (i.name == "byreceiver" && i.keys == ix.keys);
  EXPECT_TRUE(kept);

  // A second build over changed records replaces the rows, never adds to them.
  ASSERT_FALSE(s->RemoveAll(kDb, "RawOCIRTranche", M{{"servicerefid", "igs-nosla"}}).err);
  auto again = BuildReportRows(*s, kDb, Moment(), Tables2016());
  ASSERT_FALSE(again.err) << again.err.Text();
  // Removing "igs-nosla" takes away one of the six expected rows, so five remain. Rows added to
  // the old ones would give eleven.
  EXPECT_EQ(again.value.rows, std::int64_t(want.size()) - 1);
  EXPECT_EQ(FindAll(*s, "dataocirtrancereport_next").size(), want.size() - 1);
}

// Starts from a database in which the test has made neither the raw source nor the twin. Having no
// records is a valid run with zero rows, not an error, and it must not stand in the way of the
// next build.
TEST(Edition2016, ReportRowsIntoAMissingCollectionAndFromNoRecords) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  auto empty = BuildReportRows(*s, kDb, Moment(), Tables2016());
  ASSERT_FALSE(empty.err) << empty.err.Text();
  EXPECT_EQ(empty.value.rows, 0);
  InsertAll(*s, "RawOCIRTranche", ReportRecords());
  auto r = BuildReportRows(*s, kDb, Moment(), Tables2016());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_GT(r.value.rows, 0);
  EXPECT_EQ(std::int64_t(FindAll(*s, "dataocirtrancereport_next").size()), r.value.rows);
}

// Covers two points of failure: a build whose session does not work, and a finished collection
// that cannot be renamed. In the first the twins must keep their old row, in the second the built
// collection must not stay behind.
TEST(Edition2016, AFailedBuildKeepsTheTwinsAsTheyWere) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  InsertAll(*s, "dataocirtrancereport_next", {M{{"previous", 1}}});
  InsertAll(*s, "dataocirtrancesummarybox_next", {M{{"previous", 1}}});
  // The clone is closed instead of the session itself, because the session is still needed to read
  // the twins after the failed builds.
  auto closed = s->Clone();
  closed->Close();
  EXPECT_TRUE(BuildReportRows(*closed, kDb, Moment(), Tables2016()).err);
  EXPECT_TRUE(BuildSummaryBoxes(*closed, kDb, Tables2016()).err);
  EXPECT_EQ(FindAll(*s, "dataocirtrancereport_next").size(), 1u);
  EXPECT_EQ(FindAll(*s, "dataocirtrancesummarybox_next").size(), 1u);

  // A built collection that cannot take the target's place (a name the
  // store refuses) is reported and dropped.
  InsertAll(*s, "built", {M{{"new", 1}}});
  toolkit::Error e = ReplaceWith(*s, kDb, "built", "");
  ASSERT_TRUE(e);
  // The message puts the target's name between "to " and the colon, so an empty target leaves the
  // two side by side.
  EXPECT_NE(e.Text().find("renaming built to : "), std::string::npos) << e.Text();
  EXPECT_FALSE(HasCollection(*s, "built"));
}

// ---- the summary-box rows ----

std::vector<M> BoxRecords() {
  // Eight active records and one inactive one: two IGS, two Teams, two Italian TPS, two Systems,
  // and "Gone". The first four set their own servicefte; the others take the default. The figures
  // in the twelve-field test are worked out from these records, so a change here has to be carried
  // through there.
  return {
      Raw2016({{"suppliertype", "IGS"}, {"pfpcritical", "Y"}, {"cefcritical", "Y"}, {"servicefte", 2.5},
               {"parentprocessname", "Post Trade"}, {"status", "V"}}),
      Raw2016({{"suppliertype", "IGS"}, {"slaocircompliant", "N"}, {"servicefte", 0.25},
               {"parentprocessname", "Payments"}, {"suppliername", "Ops Lisbon"}, {"status", "C"},
               {"Global_Process_Owner", "GPO2"}}),
      Raw2016({{"suppliertype", "Teams"}, {"doi", "N"}, {"pfpcritical", "Y"}, {"servicefte", 4.0},
               {"suppliername", "Team Risk"}, {"parentprocessname", "Risk"}, {"buildingname", "Tower B"}}),
      Raw2016({{"suppliertype", "Teams"}, {"suppliername", "Team Risk"}, {"servicefte", 0.5},
               {"teamcostcentre", "CC2"}}),
      Raw2016({{"suppliertype", "TPS"}, {"receivercountry", "ITALY"}, {"receiverlegalentity", "BANK IT"},
               {"contractavailable", "N"}, {"suppliername", "Vendor One"}, {"contractid", "K9"},
               {"pfpcritical", "Y"}}),
      Raw2016({{"suppliertype", "TPS"}, {"receivercountry", "ITALY"}, {"receiverlegalentity", "BANK IT"},
               {"contractresolutioncritical", "N"}, {"suppliername", "Vendor Two"}}),
      Raw2016({{"suppliertype", "Systems"}, {"suppliername", "Ledger"}, {"systemexternalyn", "N"}}),
      Raw2016({{"suppliertype", "Systems"}, {"suppliername", "Cloud"}, {"systemexternalyn", "Y"}}),
      Raw2016({{"suppliertype", "IGS"}, {"active", "N"}, {"suppliername", "Gone"}, {"slainplace", "N"}}),
  };
}

// The rows of one box folded as the 2016 readers fold them: lists joined
// into sets of their elements' texts, numbers added.
struct Folded {
  // Both maps are keyed by the row's field name, such as "necessary" or "value".
  std::map<std::string, std::set<std::string>> sets;
  std::map<std::string, double> sums;
  bool operator==(const Folded& o) const { return sets == o.sets && sums == o.sums; }
};

// Merges the rows of a box whatever their filter fields say, which makes results with different
// key layouts comparable. A supplier listed in two rows of a box counts once, while numbers such
// as 2.5 and 0.25 add up to 2.75.
std::map<std::string, Folded> FoldByBox(const std::vector<M>& rows) {
  std::map<std::string, Folded> out;
  for (const M& row : rows) {
    M key = row.Get("key").ToMap();
    // Rows not keyed as active are passed over, as are rows without a key, such as the placeholder
    // rows the tests insert.
    if (key.GetString("active") != "Y") continue;
    // The entry is made even when the row has no field besides its key, so the size of the result
    // is the number of boxes seen.
    Folded& f = out[key.GetString("sbox")];
    for (const auto& [k, v] : row.entries()) {
      if (k == "_id" || k == "key") continue;
      if (const List* l = v.AsList()) {
        auto& set = f.sets[k];
        for (const Value& e : l->items()) set.insert(ElementText(e));
      } else {
        // Whatever is not a list is taken to be a number.
        f.sums[k] += toolkit::ToFloat64(v, -1, "");
      }
    }
  }
  return out;
}

TEST(Edition2016, CefBoxCountsTheGroupsOfTheProductCategoriesWithoutAFunctionType) {
  // The 2016 records carry no function type: the CEFs are the groups of the
  // two product categories (country, legal entity, category, subgroup,
  // product function), CEF where cefcritical is "Y".
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  // Country and legal entity are the same in all records, so the groups differ by category,
  // subgroup and product function alone.
  auto rec = [](const char* category, const char* cef, const char* subgroup, const char* product) {
    return Raw2016({{"categoryname_", category}, {"cefcritical", cef}, {"subgroupid", subgroup},
                    {"productfunction", product}, {"receivercountry", "ITALY"},
                    {"receiverlegalentity", "BANK IT"}});
  };
  InsertAll(*s, "RawOCIRTranche",
            {rec("Retail Products", "Y", "S1", "P1"), rec("Retail Products", "Y", "S1", "P1"),
             rec("Transaction Banking", "Y", "S1", "P2"), rec("Transaction Banking", "N", "S2", "P3"),
             rec("Markets", "Y", "S3", "P4")});
  auto r = BuildSummaryBoxes(*s, kDb, Tables2016());
  ASSERT_FALSE(r.err) << r.err.Text();
  const std::map<std::string, Folded> boxes = FoldByBox(FindAll(*s, "dataocirtrancesummarybox_next"));
  // Stops here if the box has no rows, because at() below would throw.
  ASSERT_TRUE(boxes.count("CEF"));
  const Folded& cef = boxes.at("CEF");
  // A side without entries may have no field at all; reading that as an empty set gives a plain
  // comparison failure and no exception.
  const std::set<std::string> necessary = cef.sets.count("necessary") ? cef.sets.at("necessary") : std::set<std::string>{};
  const std::set<std::string> other =
      cef.sets.count("notnecessary") ? cef.sets.at("notnecessary") : std::set<std::string>{};
  // Five records make three groups. The two equal "Retail Products" records fall into one,
  // "Markets" is dropped although its cefcritical is "Y", and the "N" record goes to the other
  // side. An entry joins the five grouping fields with "|" in a fixed order.
  EXPECT_EQ(necessary, (std::set<std::string>{"ITALY|BANK IT|Retail Products|S1|P1",
                                              "ITALY|BANK IT|Transaction Banking|S1|P2"}));
  EXPECT_EQ(other, (std::set<std::string>{"ITALY|BANK IT|Transaction Banking|S2|P3"}));
}

// Builds the 2016 boxes and checks the shape of their keys, then builds live's boxes from the same
// records and compares the folded figures. An old row, live's staging row and an index are put in
// first to show what is replaced and what is carried over.
TEST(Edition2016, SummaryBoxRowsGoToTheTwinOfTheFinalCollectionKeyedByTheTwelveFields) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  const std::vector<M> raw = BoxRecords();
  InsertAll(*s, "RawOCIRTranche", raw);
  InsertAll(*s, "dataocirtrancesummarybox_next", {M{{"previous", 1}}});
  InsertAll(*s, "dataocirtrancesummarybox_temp", {M{{"live", 1}}});
  docstore::IndexDef ix;
  ix.name = "bybox";
  ix.keys = {"key.sbox"};
  ASSERT_FALSE(s->EnsureIndex(kDb, "dataocirtrancesummarybox_next", ix));

  auto r = BuildSummaryBoxes(*s, kDb, Tables2016());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.source, "RawOCIRTranche");
  EXPECT_EQ(r.value.target, "dataocirtrancesummarybox_next");
  EXPECT_TRUE(r.value.perBoxCollections.empty());

  std::vector<M> rows = FindAll(*s, "dataocirtrancesummarybox_next");
  EXPECT_EQ(std::int64_t(rows.size()), r.value.rows);
  ASSERT_FALSE(rows.empty());
  std::map<std::string, std::int64_t> perBox;
  for (const M& row : rows) {
    ASSERT_TRUE(row.Has("key")) << "a previous row was left";
    M key = row.Get("key").ToMap();
    ++perBox[key.GetString("sbox")];
    EXPECT_EQ(key.GetString("active"), "Y");
    std::set<std::string> names;
    for (const auto& [k, v] : key.entries()) names.insert(k);
    std::set<std::string> want{"sbox", "active"};
    for (const std::string& f : Tables2016().keyFields) want.insert(f);
    // The full set of names is compared: the box code, active and the twelve fields. As region and
    // functiontype must therefore be present, the null checks below cannot pass merely because the
    // fields were left out.
    EXPECT_EQ(names, want);
    // Written as null, so the readers' "key.region" terms find them.
    EXPECT_TRUE(key.Get("region").IsNil());
    EXPECT_TRUE(key.Get("functiontype").IsNil());
  }
  for (const auto& [code, n] : r.value.perBox) {
    // A box reported with no rows agrees too, since looking up its code here yields zero.
    EXPECT_EQ(n, perBox[code]) << code;
  }
  EXPECT_EQ(FindAll(*s, "dataocirtrancesummarybox_next", M{{"key.region", nullptr}}).size(), rows.size());
  // The two Italian TPS records differ in criticality only.
  EXPECT_EQ(FindAll(*s, "dataocirtrancesummarybox_next", M{{"key.sbox", "Resolution"},
                                                      {"key.suppliertype", "TPS"}}).size(), 2u);

  // The readers' figures over the twelve-field rows equal those over live's
  // fourteen-field rows of the same records, but for the boxes 2016 counts
  // as its raw-record boxes do.
  auto live = BuildSummaryBoxes(*s, kDb, LiveTables());
  // There is no staged raw collection in this test, so live's build falls back to "RawOCIRTranche"
  // and both editions work from the same records.
  ASSERT_FALSE(live.err) << live.err.Text();
  auto folded2016 = FoldByBox(rows);
  auto foldedLive = FoldByBox(FindAll(*s, "dataocirtrancesummarybox_temp"));
  // Compared before the lookups below, because [] adds an empty entry for a code that is missing
  // and would change the size.
  EXPECT_EQ(folded2016.size(), foldedLive.size());
  // The boxes ruled by rawRecordBoxes. They may differ between the editions and are checked one by
  // one further down.
  const std::set<std::string> rawRules{"Level1Process", "Suppliers", "Buildings", "Contract", "Resolution"};
  for (const auto& [code, f] : foldedLive) {
    if (!rawRules.count(code)) {
      EXPECT_TRUE(folded2016[code] == f) << code;
    }
  }
  // Spot checks against the records themselves.
  EXPECT_EQ(folded2016["SumOfFTE"].sums["value"], 2.5 + 0.25 + 4.0 + 0.5 + 1.0 + 1.0 + 1.0 + 1.0);
  // Suppliers: the supplying legal entities (live: the supplier names).
  EXPECT_EQ(folded2016["Suppliers"].sets["necessary"], std::set<std::string>{"BANK FR"});
  // These are the names on the three records that set pfpcritical to "Y". The first of them gives
  // no supplier name of its own, so the default "Ops Paris" appears.
  EXPECT_EQ(foldedLive["Suppliers"].sets["necessary"],
            (std::set<std::string>{"Ops Paris", "Team Risk", "Vendor One"}));
  // Contracts: the SLA, ISC and contract ids under their fields' names.
  EXPECT_EQ(folded2016["Contract"].sets["necessary"],
            (std::set<std::string>{"slaid|SLA1", "iscrefid|", "contractid|K1", "contractid|K9"}));
  // Resolution by supplier type: IGS non-compliant, Teams without DOI, TPS
  // without a contract are gaps; the other five active records are ready.
  EXPECT_EQ(folded2016["Resolution"].sums["necessary"], 3.0);
  // Eight active records less the three gaps. The vendor whose contract is not critical and the
  // two Systems records count as ready, and the inactive record without an SLA counts on neither
  // side.
  EXPECT_EQ(folded2016["Resolution"].sums["notnecessary"], 5.0);
  // One fewer than for 2016: the Teams record without a DOI has a "No DOI" barrier type, which
  // does not count as a barrier to resolution.
  EXPECT_EQ(foldedLive["Resolution"].sums["necessary"], 2.0);  // IGS non-compliant, TPS no contract
  // "Ledger" is a Systems record too, but its systemexternalyn is "N".
  EXPECT_EQ(folded2016["UniqueOfES"].sets["value"], std::set<std::string>{"Cloud"});
  // Asked with count, since [] would create the very entry that must be absent.
  EXPECT_EQ(folded2016.count("FMIS"), 0u);  // no FMI supplier in 2016 data

  EXPECT_FALSE(HasCollection(*s, Tables2016().summaryBoxScratch));
  auto indexes = s->Indexes(kDb, "dataocirtrancesummarybox_next");
  ASSERT_FALSE(indexes.err) << indexes.err.Text();
  bool kept = false;
  for (const auto& i : indexes.value) kept = kept || i.name == "bybox";
  EXPECT_TRUE(kept);
}

// The database starts out without any summary-box collection, so one found afterwards would have
// been made by this build.
TEST(Edition2016, TheSummaryBoxProgramWritesNoPerBoxCollectionFor2016) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  InsertAll(*s, "RawOCIRTranche", BoxRecords());
  auto r = BuildSummaryBoxes(*s, kDb, Tables2016());
  ASSERT_FALSE(r.err) << r.err.Text();
  for (const std::string& code : PerBoxCodes()) {
    EXPECT_FALSE(HasCollection(*s, "dataocirtrancesummarybox_" + code)) << code;
  }
  // Live's staging collection must not come into being as a side effect either.
  EXPECT_FALSE(HasCollection(*s, "dataocirtrancesummarybox_temp"));
}

// ---- the programs as the 2016 run starts them ----

#if defined(REPORTS_REPORTJOIN_EXE) && defined(REPORTS_SUMMARYBOX_EXE)

class Programs2016Test : public ::testing::Test {
 protected:
  // Lays out an application folder as the programs expect it: configuration and programs under the
  // edition's folder, the store under "data". The configuration names the database the tests use,
  // so what a program writes can be read back through db_.
  void SetUp() override {
    app_ = fs::path(dir_.path()) / "app";
    // The 2016 edition's configuration only: the programs must not look for live's.
    WriteFile(app_ / "2016" / "conf" / "app.conf", "host=embedded\ndatabase=" + std::string(kDb) + "\n");
    Install("2016");
    db_ = OpenEmbedded((app_ / "data").string());
    ASSERT_TRUE(db_);
  }
  // Copies the built programs into the edition's modules folder, because a program tells its
  // edition from the folder it lies in. The same two executables thus serve as 2016 programs or as
  // those of an unknown edition.
  void Install(const std::string& edition) {
    for (auto [from, sub, name] : {std::tuple{REPORTS_REPORTJOIN_EXE, "reportjoin", "reportvisualitation"},
                                   std::tuple{REPORTS_SUMMARYBOX_EXE, "summarybox", "summarybox"}}) {
      fs::path to = app_ / edition / "modules" / sub / name;
      fs::create_directories(to.parent_path());
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
  }
  std::string Program(const std::string& edition, const char* sub, const char* name) const {
    return (app_ / edition / "modules" / sub / name).string();
  }

  // Declared first and so destroyed last, after the session on the store inside it has been
  // released.
  TempDir dir_;
  fs::path app_;
  std::shared_ptr<docstore::Session> db_;
};

// Runs both programs as processes of their own. They reach the store through the socket while the
// test reads the results directly from the session the server was given.
TEST_F(Programs2016Test, FillTheTwinsOfTheFinalCollectionsThroughTheServersSocket) {
  InsertAll(*db_, "RawOCIRTranche", ReportRecords());
  InsertAll(*db_, "dataocirtrancereport_next", {M{{"previous", 1}}});
  docstore::wire::Server server;
  // The socket must be listening before the first program starts, and it lies in the application's
  // data folder, where the programs look for it.
  toolkit::Error started = server.Start(db_, (app_ / "data" / "docstore.sock").string());
  ASSERT_FALSE(started) << started.Text();

  Spawned join = Spawn(Program("2016", "reportjoin", "reportvisualitation"));
  EXPECT_EQ(join.code, 0) << join.out;
  EXPECT_NE(join.out.find("rows written to dataocirtrancereport_next from RawOCIRTranche"), std::string::npos)
      << join.out;
  std::size_t withBarrier = 0;
  for (const ReportCase& c : ReportCases()) withBarrier += *c.barrier ? 1 : 0;
  // One row per case that names a barrier, six in all. The old row would make it seven.
  EXPECT_EQ(FindAll(*db_, "dataocirtrancereport_next").size(), withBarrier);
  EXPECT_TRUE(FindAll(*db_, "dataocirtrancereport_next", M{{"previous", 1}}).empty());

  Spawned box = Spawn(Program("2016", "summarybox", "summarybox"));
  EXPECT_EQ(box.code, 0) << box.out;
  EXPECT_NE(box.out.find("rows written to dataocirtrancesummarybox_next from RawOCIRTranche"), std::string::npos)
      << box.out;
  // The output must not even mention per-box collections, which the 2016 tables switch off.
  EXPECT_EQ(box.out.find("per-box"), std::string::npos) << box.out;
  EXPECT_FALSE(FindAll(*db_, "dataocirtrancesummarybox_next", M{{"key.sbox", "Resolution"}}).empty());
  EXPECT_FALSE(HasCollection(*db_, "dataocirtrancereport_temp"));
  EXPECT_FALSE(HasCollection(*db_, "dataocirtrancesummarybox_temp"));
  EXPECT_FALSE(HasCollection(*db_, "dataocirtrancesummarybox_Resolution"));
  server.Stop();
}

// Three ways to fail, each ending with exit code 1 and a message that names the cause. The order
// matters: the socket case needs the 2016 configuration that the last case removes.
TEST_F(Programs2016Test, FailWithAMessageOutsideAnEditionOrWithoutItsConfiguration) {
  // A modules folder of no edition: refused before any database is looked for.
  Install("2017");
  for (auto [sub, name] : {std::pair{"reportjoin", "reportvisualitation"}, std::pair{"summarybox", "summarybox"}}) {
    Spawned r = Spawn(Program("2017", sub, name));
    EXPECT_EQ(r.code, 1) << r.out;
    // There is no configuration for 2017 and no server is running, yet the message is about the
    // edition, which shows that the folder's name is judged first.
    EXPECT_NE(r.out.find("\"2017\", which is no edition"), std::string::npos) << r.out;
  }
  // No server on the socket.
  Spawned nosocket = Spawn(Program("2016", "reportjoin", "reportvisualitation"));
  // The 2016 configuration from SetUp is still in place, so the program gets as far as connecting
  // and names the socket it could not reach.
  EXPECT_EQ(nosocket.code, 1) << nosocket.out;
  EXPECT_NE(nosocket.out.find("docstore.sock"), std::string::npos) << nosocket.out;
  // No 2016 configuration, though live's is there.
  fs::remove(app_ / "2016" / "conf" / "app.conf");
  // Live's configuration is complete and names the same database, so a program that fell back to
  // it would fail with another message than the one expected below.
  WriteFile(app_ / "live" / "conf" / "app.conf", "host=embedded\ndatabase=" + std::string(kDb) + "\n");
  Spawned noconf = Spawn(Program("2016", "summarybox", "summarybox"));
  EXPECT_EQ(noconf.code, 1) << noconf.out;
  EXPECT_NE(noconf.out.find("2016/conf/app.conf"), std::string::npos) << noconf.out;
}

#endif

}  // namespace
}  // namespace reports
