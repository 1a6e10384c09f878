#include "live/run/run.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "config/config.h"
#include "docstore/docstore.h"
#include "docstore/embedded/diskfull.h"
#include "edition/engines/import.h"
#include "edition/engines/progress.h"
#include "edition/wiring/wiring.h"
#include "live/helper/places.h"
#include "live/run/plan.h"
#include "live/run/testload.h"
#include "live/testing/stepdb.h"
#include "live/widgets/handtables.h"
#include "reports/summarybox.h"
#include "toolkit/bytes.h"

namespace live::run {
namespace {

namespace fs = std::filesystem;
namespace engine = edition::engines::run;
using toolkit::M;
using toolkit::Value;

constexpr const char* kDb = "ocir";

std::string IdOf(const M& row) {
  Value v = row.Get("_id");
  const toolkit::ObjectId* id = v.AsObjectId();
  return id ? id->Hex() : std::string();
}

TEST(LivePlanTest, ItemsDerivedCollectionsAndIndexesHoldTogether) {
  const engine::RunPlan& p = LivePlan();
  EXPECT_EQ(p.totalProcess, 75);
  ASSERT_EQ(p.items.size(), 75u);
  std::set<std::string> written;
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    const engine::Item& it = p.items[i];
    EXPECT_EQ(it.number, static_cast<int>(i) + 1);
    for (const std::string& w : it.writes) written.insert(w);
    for (const std::string& key : it.args) {
      EXPECT_TRUE(std::any_of(p.sources.begin(), p.sources.end(),
                              [&](const engine::Source& s) { return s.key == key; }))
          << it.name << " " << key;
    }
  }
  EXPECT_EQ(p.items[50].name, "GridCombinations");
  // The steps marked first start before the earlier steps that probe: they
  // read the sources they are given alone and write no source's collection
  // but derived ones' staging collections, dropped at every run's start.
  const std::vector<engine::ItemWaits> waits = engine::ScheduleOf(p);
  for (std::size_t i = 0; i < p.items.size(); ++i) {
    if (p.items[i].first) {
      EXPECT_TRUE(waits[i].passes) << p.items[i].name;
    }
  }
  EXPECT_EQ(p.items[51].kind, engine::ItemKind::Program);
  EXPECT_EQ(p.items[52].kind, engine::ItemKind::Program);
  // The summary-box program's per-box collections, let go with its staging
  // collection once it has written them.
  std::vector<std::string> perBox;
  for (const std::string& code : reports::PerBoxCodes()) perBox.push_back(reports::kSummaryBoxPrefix + code);
  EXPECT_EQ(p.items[52].alsoWrites, perBox);
  for (const engine::Item& it : p.items) {
    if (it.number != 53) {
      EXPECT_TRUE(it.alsoWrites.empty()) << it.name;
    }
  }
  // The hand-run tables, each a step of the table, before the swap.
  const std::vector<std::string>& tables = widgets::HandRunTableSteps();
  ASSERT_EQ(tables.size(), 20u);
  engine::StepTable steps;
  widgets::AddHandRunTableSteps(steps);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(p.items[53 + i].name, tables[i]);
    EXPECT_EQ(p.items[53 + i].kind, engine::ItemKind::Step);
    EXPECT_TRUE(steps.count(tables[i])) << tables[i];
    // A source built by this run is probed before the item reads it.
    for (const std::string& key : p.items[53 + i].args) {
      if (key != "raw") {
        EXPECT_EQ(p.items[53 + i].probe, std::vector<std::string>{key}) << tables[i];
      }
    }
  }
  EXPECT_EQ(p.items[73].kind, engine::ItemKind::SwapPrepare);
  EXPECT_EQ(p.items[74].kind, engine::ItemKind::SwapMove);
  ASSERT_EQ(p.derived.size(), 47u + 15u + 20u);
  std::set<std::string> derived;
  for (const std::string& d : p.derived) {
    EXPECT_TRUE(written.count(d + "_temp")) << d;
    derived.insert(d + "_temp");
  }
  EXPECT_EQ(derived.size(), 47u + 15u + 20u);
  for (const std::string& r : p.reports) EXPECT_TRUE(written.count(r + "_temp")) << r;
  EXPECT_EQ(written.size(), 47u + 15u + 20u + p.reports.size());  // items 7 and 40 write the same one
  std::set<std::string> prepared;
  for (const engine::Item& it : p.items) prepared.insert(it.prepare.begin(), it.prepare.end());
  for (const engine::IndexPlan& ix : p.indexes) EXPECT_TRUE(prepared.count(ix.collection)) << ix.name;
  // The listed indexes, the receiving country's on the summary-box rows,
  // the seven widget collections the analysis pages read by it and the
  // master filter their filter panels list from, and the legal entity's on
  // the report rows.
  EXPECT_EQ(p.indexes.size(), 34u + 9u + 1u);
  EXPECT_NE(std::find(p.stagedExtracts.begin(), p.stagedExtracts.end(), "cef"), p.stagedExtracts.end());
}

// The live run's steps run side by side: a step never starts before those
// that make what it reads have ended; the one whose work is the largest runs
// alone, as do the swap's items. The report programs run beside each other
// and beside the hand-run tables that follow them, and every step that
// probes a source is placed in order.
TEST(LivePlanTest, StepsWaitForTheStepsTheyDependOn) {
  const engine::RunPlan& p = LivePlan();
  EXPECT_GT(p.stepsAtOnce, 1u);
  const std::vector<engine::ItemWaits> waits = engine::ScheduleOf(p);
  ASSERT_EQ(waits.size(), p.items.size());
  std::map<int, std::size_t> at;
  for (std::size_t i = 0; i < p.items.size(); ++i) at[p.items[i].number] = i;
  // Whether item `later` waits, directly or through others, for `earlier`.
  auto waitsFor = [&](int later, int earlier) {
    std::vector<bool> seen(waits.size(), false);
    std::vector<std::size_t> todo = {at[later]};
    while (!todo.empty()) {
      const std::size_t i = todo.back();
      todo.pop_back();
      for (std::size_t j : waits[i].after) {
        if (j == at[earlier]) return true;
        if (!seen[j]) todo.push_back(j);
        seen[j] = true;
      }
    }
    return false;
  };
  std::map<engine::Place, std::set<int>> placed;
  for (std::size_t i = 0; i < waits.size(); ++i) placed[waits[i].place].insert(p.items[i].number);
  EXPECT_EQ(placed[engine::Place::Alone], (std::set<int>{4, 74, 75}));
  EXPECT_EQ(placed[engine::Place::Program], (std::set<int>{52, 53}));
  // Every other step that probes a source starts in order.
  std::set<int> probing;
  for (const engine::Item& it : p.items) {
    if (!it.probe.empty() && !placed[engine::Place::Alone].count(it.number)) probing.insert(it.number);
  }
  EXPECT_EQ(placed[engine::Place::InOrder], probing);
  struct Pair {
    int maker, reader;  // the reader takes what the maker writes (or the maker changes it in place)
  } pairs[] = {{1, 3}, {1, 7}, {2, 42}, {5, 9}, {15, 17}, {16, 17}, {17, 18}, {42, 46},
               {12, 62}, {69, 70}, {71, 73}, {7, 40}, {1, 52}, {1, 53}, {19, 64}};
  for (const Pair& d : pairs) {
    EXPECT_TRUE(waitsFor(d.reader, d.maker)) << d.maker << " " << d.reader;
  }
  struct Apart {
    int a, b;  // neither waits for the other
  } apart[] = {{1, 2}, {5, 8}, {8, 9}, {26, 40}, {42, 47}, {52, 53}, {52, 54}, {53, 61}};
  for (const Apart& d : apart) {
    EXPECT_FALSE(waitsFor(d.b, d.a)) << d.a << " " << d.b;
  }
}

// The grouping of every raw record runs alone over very many raw records
// only: over fewer (a million among them), it and the report programs wait
// for the receiver-country join alone, not for each other.
TEST(LivePlanTest, TheWideGroupingRunsAloneOverVeryManyRawRecordsOnly) {
  const engine::RunPlan& p = LivePlan();
  std::map<int, std::size_t> at;
  for (std::size_t i = 0; i < p.items.size(); ++i) at[p.items[i].number] = i;
  ASSERT_EQ(p.items[at[4]].name, "OCIRGroup");
  for (const std::int64_t raw : {std::int64_t(100000), std::int64_t(1000000), std::int64_t(2000000)}) {
    SCOPED_TRACE(raw);
    const bool alone = raw == 2000000;
    const std::vector<engine::ItemWaits> waits =
        engine::ScheduleOf(p, [raw](const std::string& key) { return key == "raw" ? raw : std::int64_t(1); });
    EXPECT_EQ(waits[at[4]].place == engine::Place::Alone, alone);
    if (!alone) {
      EXPECT_EQ(waits[at[4]].after, (std::vector<std::size_t>{at[1]}));
    }
    for (const int later : {5, 8, 51, 52, 53}) {
      const std::vector<std::size_t>& after = waits[at[later]].after;
      EXPECT_EQ(std::find(after.begin(), after.end(), at[4]) != after.end(), alone) << later;
    }
  }
}

// A live configuration beside the test executable (the steps read it), a
// database folder, and an application folder holding copies of the two
// report programs with a configuration of their own.
class LiveRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lock_ = std::make_unique<live::testing::ConfigLock>();
    ASSERT_TRUE(lock_->held());

    std::string tmpl = (fs::temp_directory_path() / "live-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    host_ = "embedded:" + dir_ + "/data";
    app_ = dir_ + "/app";
    WriteConfig(config::ConfigPath("live"));
    fs::create_directories(app_ + "/live/conf");
    WriteConfig(app_ + "/live/conf/app.conf");
    Install(LIVE_RUN_REPORTJOIN_EXE, app_ + "/live/modules/reportjoin/reportvisualitation");
    Install(LIVE_RUN_SUMMARYBOX_EXE, app_ + "/live/modules/summarybox/summarybox");

    docstore::DialInfo info;
    info.host = host_;
    info.database = kDb;
    auto s = docstore::Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    s_ = s.value;
    profile_.Name = "live";
    profile_.ConnectTimeoutSeconds = 30;
  }
  void TearDown() override {
    if (s_) s_->Close();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::remove(config::ConfigPath("live"), ec);
    lock_.reset();
  }
  void WriteConfig(const std::string& path) {
    std::ofstream(path) << "host=" << host_ << "\ndatabase=" << kDb << "\n";
  }
  static void Install(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all);
  }

  // Demo extracts of every staged kind into their staging collections.
  void LoadDemo(std::int64_t rows, std::uint64_t seed) {
    demogen::Options o;
    o.rows = rows;
    o.seed = seed;
    std::vector<demogen::File> files;
    ASSERT_FALSE(demogen::Generate(o, files));
    for (const demogen::File& f : files) {
      std::string coll = testing::StagingOf(f.kind);
      if (coll.empty()) continue;
      std::vector<M> docs = testing::Rows(f, o.delimiter);
      loaded_[coll] = docs;
      if (!docs.empty()) {
        ASSERT_FALSE(s_->InsertMany(kDb, coll, docs));
      }
    }
  }
  std::vector<M> All(const std::string& coll) {
    std::vector<M> out;
    auto c = s_->Find(kDb, coll, docstore::FindOptions{});
    EXPECT_FALSE(c.err) << c.err.Text();
    M d;
    while (c.value->Next(d)) out.push_back(d);
    c.value->Close();
    return out;
  }
  // A collection's documents without their ids, as sorted texts.
  std::multiset<std::string> Contents(const std::string& coll) {
    std::multiset<std::string> out;
    for (const M& doc : All(coll)) {
      M copy = M::Make();
      for (const auto& [k, v] : doc.entries()) {
        if (k != "_id") copy.Set(k, v);
      }
      out.insert(toolkit::JsonString(Value(copy)));
    }
    return out;
  }
  bool Exists(const std::string& coll) {
    auto names = s_->CollectionNames(kDb);
    return std::find(names.value.begin(), names.value.end(), coll) != names.value.end();
  }
  M NewRecord() {
    M rec = edition::engines::NewGenerateLog();
    EXPECT_FALSE(s_->Save(kDb, "GenerateLog", rec));
    return rec;
  }
  M StoredRecord(const M& rec) {
    for (const M& r : All("GenerateLog")) {
      if (r.GetString("_id") == rec.GetString("_id")) return r;
    }
    return M();
  }
  // One whole run. `change` may replace steps of the live table; `onLine`
  // sees every printed line after it is kept (it may throw to end the run
  // where it stands, as a process that dies does).
  engine::RunResult Generate(M& rec, std::vector<std::string>& lines,
                             const std::function<void(engine::StepTable&)>& change = {},
                             const std::function<void(const std::string&)>& onLine = {}) {
    RunSettings settings;
    settings.connect = [this] { return edition::PrepareConnection(profile_); };
    settings.host = host_;
    settings.programFolder = app_;
    settings.steps = LiveSteps(profile_);
    if (change) change(settings.steps);
    settings.print = [&lines, &onLine](const std::string& l) {
      lines.push_back(l);
      if (onLine) onLine(l);
    };
    return GenerateWith(settings, rec);
  }

  // The mapping-process rows as the join must leave them, by "_id".
  std::map<std::string, M> ExpectedMapping() {
    std::map<std::string, M> out;
    for (const M& src : loaded_["MappingProcessReport_temp"]) {
      M r = M::Make();
      for (const auto& [k, v] : src.entries()) r.Set(k, v);
      std::string country = r.GetString("Receiving_Country");
      if (country == "NEW YORK") {
        r.Set("Receiving_Country", Value("UNITED STATES OF AMERICA"));
        r.Set("originalreceivercountry", Value(country));
      } else if (country == "SAUDI ARABIA" || country == "UNITED ARAB EMIRATES" ||
                 country == "DUBAI INT FIN CENTRE (DIFC)") {
        r.Set("Legal_Entity_Name", Value(r.GetString("Legal_Entity_Name") + " ~ " + country));
        r.Set("Receiving_Country", Value("UNITED ARAB EMIRATES"));
        r.Set("originalreceivercountry", Value(country));
      }
      out[IdOf(r)] = r;
    }
    return out;
  }
  void ExpectMappingJoined() {
    std::map<std::string, M> want = ExpectedMapping();
    std::vector<M> got = All("MappingProcessReport");
    ASSERT_EQ(got.size(), want.size());
    int joined = 0;
    for (const M& g : got) {
      auto w = want.find(IdOf(g));
      ASSERT_NE(w, want.end());
      for (const char* k : {"Receiving_Country", "Legal_Entity_Name", "originalreceivercountry"}) {
        EXPECT_EQ(g.GetString(k), w->second.GetString(k)) << k;
      }
      joined += g.Has("originalreceivercountry");
    }
    EXPECT_GT(joined, 0);  // the demo set has receivers in the four locations
  }

  std::unique_ptr<live::testing::ConfigLock> lock_;
  std::string dir_, host_, app_;
  std::shared_ptr<docstore::Session> s_;
  edition::EditionProfile profile_;
  std::map<std::string, std::vector<M>> loaded_;
};

TEST_F(LiveRunTest, OneRunOverDemoExtractsBuildsAndSwapsEverything) {
  LoadDemo(250, 5);
  M rec = NewRecord();
  std::vector<std::string> lines;
  engine::RunResult r = Generate(rec, lines);
  ASSERT_FALSE(r.err) << r.err.Text();

  // The record as the page polls it.
  M stored = StoredRecord(rec);
  EXPECT_EQ(stored.GetInt("status"), 3);
  EXPECT_EQ(stored.GetInt("processed"), 75);
  EXPECT_EQ(stored.GetInt("totalprocess"), 75);

  // Every item in order; every step that exists ran; the others said so.
  engine::StepTable steps = LiveSteps(profile_);
  ASSERT_EQ(r.items.size(), 75u);
  for (std::size_t i = 0; i < r.items.size(); ++i) {
    const engine::ItemOutcome& o = r.items[i];
    EXPECT_EQ(o.number, static_cast<int>(i) + 1);
    if (i >= 51) continue;
    bool built = steps.count(o.name) > 0;
    EXPECT_EQ(o.ran, built) << o.name;
    if (!built) {
      std::string want = "step " + std::to_string(o.number) + " " + o.name + ": not built yet";
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
  }
  EXPECT_TRUE(r.items[0].ok) << r.items[0].text;   // the country joins
  EXPECT_TRUE(r.items[1].ok) << r.items[1].text;
  EXPECT_TRUE(r.items[6].ok) << r.items[6].text;   // e-mail widget table, twice
  EXPECT_TRUE(r.items[39].ok) << r.items[39].text;

  // The staged extracts are in place.
  EXPECT_EQ(All("RawOCIRTranche").size(), 250u);
  for (const char* staged : {"RawOCIRTranche_temp", "FTECore_temp", "MappingProcessReport_temp",
                             "rawcefreport_temp", "SystemsDetailsReport_temp", "StaffDetailsReport_temp"}) {
    EXPECT_FALSE(Exists(staged)) << staged;
  }
  EXPECT_EQ(All("FTECore").size(), loaded_["FTECore_temp"].size());
  EXPECT_EQ(All("rawcefreport").size(), loaded_["rawcefreport_temp"].size());
  // The CEF extract was in place before the CEF steps read it.
  EXPECT_TRUE(r.items[21].ok) << r.items[21].text;
  EXPECT_FALSE(All("CEFAssessmentChart").empty());
  // The CEF menu from the uploaded CEF rows, which carry no function type:
  // one record per entity of the rows whose subgroup id is a product of the
  // raw records.
  EXPECT_TRUE(r.items[22].ok) << r.items[22].text;
  std::set<std::string> productIds, wantEntities, gotEntities;
  for (const M& row : All("RawOCIRTranche")) {
    if (row.GetString("functiontype") == "Product") productIds.insert(row.GetString("subgroupid"));
  }
  for (const M& row : All("rawcefreport")) {
    EXPECT_FALSE(row.Has("functiontype"));
    if (productIds.count(row.GetString("subgroupid"))) {
      wantEntities.insert(row.GetString("countryname") + "|" + row.GetString("receiverlegalentity") + "|" +
                          row.GetString("regionname"));
    }
  }
  ASSERT_FALSE(wantEntities.empty());
  for (const M& d : All("CEFAssessmentMenu")) {
    gotEntities.insert(d.GetString("country") + "|" + d.GetString("legal") + "|" + d.GetString("region"));
  }
  EXPECT_EQ(gotEntities, wantEntities);
  EXPECT_EQ(All("StaffDetailsReport").size(), loaded_["StaffDetailsReport_temp"].size());
  ExpectMappingJoined();

  // The e-mail widget table against the distinct combinations of the raw
  // records as the steps saw them (after the receiver-country join).
  static const char* kKeys[] = {
      "pfpcritical", "cefcritical", "productfunction", "receivercountry", "suppliertype", "suppliercountry",
      "categoryname_", "parentprocessname", "receiverlegalentity", "supplierlegalentity",
      "legalcontractsignatory", "region", "functiontype", "Pss_Head_EMail", "Master_Critical_Person_Email",
      "PFP_Process_Owner_Email", "Team_Sme_email", "Pss_Manager_Name_email", "Pfp_Critical_Person_Email",
      "Contract_Manager_Email", "Global_Process_Owner", "Sla_Manager_Email"};
  auto combination = [](const M& row) {
    std::string c;
    for (const char* k : kKeys) c += row.GetString(k) + "\x1f";
    return c;
  };
  std::set<std::string> want, got;
  for (const M& row : All("RawOCIRTranche")) want.insert(combination(row));
  std::vector<M> widget = All("EmailWidget");
  for (const M& row : widget) got.insert(combination(row));
  EXPECT_EQ(widget.size(), want.size());
  EXPECT_EQ(got, want);

  // The programs reached the database through the socket, and it is gone.
  EXPECT_TRUE(r.items[50].ok) << r.items[50].text;
  EXPECT_TRUE(r.items[51].ok) << r.items[51].text;
  EXPECT_TRUE(r.items[52].ok) << r.items[52].text;
  EXPECT_FALSE(All("dataocirtrancereport").empty());
  EXPECT_FALSE(All("dataocirtrancesummarybox").empty());
  EXPECT_FALSE(fs::exists(dir_ + "/data/docstore.sock"));
  // The published collections keep the indexes their staging collections
  // were prepared with, the receiving country's among them.
  const std::pair<const char*, const char*> kIndexed[] = {
      {"dataocirtrancereport", "indexdonut"},
      {"dataocirtrancereport", "indexreportlegalentity"},
      {"dataocirtrancesummarybox", "indexsummaryboxcountry"},
      {"_assetsutilized", "indexwidgetcountry"},
      {"_biggestsupplier_levelprocess", "indexwidgetcountry"},
      {"_donut_byservicetype", "indexwidgetcountry"},
      {"_donut_servicefte", "indexwidgetcountry"},
      {"_processcriticalserviceprovider", "indexwidgetcountry"},
      {"_productnamecef", "indexwidgetcountry"},
      {"_tpsbycountry", "indexwidgetcountry"},
      {"MasterFilter", "indexmastercountry"},
  };
  for (const auto& [coll, name] : kIndexed) {
    bool indexed = false;
    for (const auto& ix : s_->Indexes(kDb, coll).value) indexed = indexed || ix.name == name;
    EXPECT_TRUE(indexed) << coll << " " << name;
  }
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("report visualization out : ", 0) == 0; }),
            lines.end());

  // Whatever a step wrote is in place under its final name.
  for (const std::string& d : LivePlan().derived) {
    std::string staging = d + "_temp";
    EXPECT_FALSE(Exists(staging)) << staging;
  }
  // No staging or scratch collection of the run or its programs is left.
  auto names = s_->CollectionNames(kDb);
  ASSERT_FALSE(names.err) << names.err.Text();
  for (const std::string& n : names.value) {
    const bool staging = n.size() > 5 && n.compare(n.size() - 5, 5, "_temp") == 0;
    EXPECT_FALSE(staging) << n;
  }
}

TEST_F(LiveRunTest, ARunWithoutNewExtractsKeepsExtractsReportsAndJoins) {
  LoadDemo(150, 9);
  M first = NewRecord();
  std::vector<std::string> lines;
  ASSERT_FALSE(Generate(first, lines).err);
  std::vector<M> reports = All("dataocirtrancereport");
  ASSERT_FALSE(reports.empty());
  ASSERT_FALSE(s_->Insert(kDb, "dataocirtrancereport", M{{"marker", Value(true)}}));

  M second = NewRecord();
  lines.clear();
  engine::RunResult r = Generate(second, lines);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.chosen.at("raw"), "RawOCIRTranche");
  EXPECT_EQ(r.chosen.at("mapping"), "MappingProcessReport");
  EXPECT_EQ(StoredRecord(second).GetInt("status"), 3);
  EXPECT_EQ(All("RawOCIRTranche").size(), 150u);
  ExpectMappingJoined();  // joined rows are not joined a second time
  // The raw extract did not change: the report collections stay as they were.
  EXPECT_EQ(All("dataocirtrancereport").size(), reports.size() + 1);
  EXPECT_FALSE(All("EmailWidget").empty());
}

// The FTE summary per "<legal entity> ~ <country>" of the FTE teams, worked
// out from the FTE extract and the raw records the run left in place: the
// teams' FTE and distinct buildings, the distinct product subgroups of the
// active CEF-critical product services that IGS or Teams suppliers of the
// entity give, and the service FTE of the active PFP- and CEF-critical
// services of the entity's teams (same country, entity and function).
struct FteSummaryWant {
  double fte = 0;
  std::set<std::string> buildings, functions, products;
  double criticalfte = 0;
};

std::map<std::string, FteSummaryWant> FteSummaryOracle(const std::vector<M>& teams, const std::vector<M>& raw) {
  std::map<std::string, FteSummaryWant> want;
  std::set<std::pair<std::string, std::string>> entities;             // country, legal entity
  std::set<std::tuple<std::string, std::string, std::string>> units;  // ... and function
  for (const M& t : teams) {
    const std::string country = t.GetString("country"), entity = t.GetString("legalentity");
    FteSummaryWant& w = want[entity + " ~ " + country];
    w.fte += t.GetFloat64("fte");
    w.buildings.insert(t.GetString("teamlocationbuilding"));
    w.functions.insert(t.GetString("teamfunctionname"));
    entities.insert({country, entity});
    units.insert({country, entity, t.GetString("teamfunctionname")});
  }
  for (const M& r : raw) {
    if (r.GetString("active") != "Y" || r.GetString("cefcritical") != "Y") continue;
    const std::string country = r.GetString("suppliercountry"), entity = r.GetString("supplierlegalentity");
    if (live::IsPlaceholder(country) || live::IsPlaceholder(r.GetString("receivercountry"))) continue;
    const std::string key = entity + " ~ " + country;
    const std::string type = r.GetString("suppliertype");
    if (r.GetString("functiontype") == "Product" && (type == "IGS" || type == "Teams") &&
        entities.count({country, entity})) {
      want[key].products.insert(r.GetString("subgroupid"));
    }
    if (r.GetString("pfpcritical") == "Y" && units.count({country, entity, r.GetString("functionname")})) {
      want[key].criticalfte += r.GetFloat64("servicefte");
    }
  }
  return want;
}

// Compares "SummaryFTE" with the oracle: one row per key, nothing else, and
// no staging leftover.
void ExpectFteSummary(const std::vector<M>& rows, const std::map<std::string, FteSummaryWant>& want,
                      const std::string& when) {
  SCOPED_TRACE(when);
  std::map<std::string, int> seen;
  for (const M& row : rows) {
    const std::string key = row.GetString("legalentity");
    ++seen[key];
    auto w = want.find(key);
    ASSERT_NE(w, want.end()) << key;
    EXPECT_EQ(row.GetString("legalentityfull") + " ~ " + row.GetString("country"), key);
    EXPECT_NEAR(row.GetFloat64("fte"), w->second.fte, 1e-9 * (1 + w->second.fte)) << key;
    EXPECT_EQ(row.GetInt("numberlocation"), static_cast<std::int64_t>(w->second.buildings.size())) << key;
    EXPECT_EQ(row.GetInt("cef"), static_cast<std::int64_t>(w->second.products.size())) << key;
    EXPECT_NEAR(row.GetFloat64("criticalfte"), w->second.criticalfte, 1e-9 * (1 + w->second.criticalfte)) << key;
    EXPECT_TRUE(w->second.functions.count(row.GetString("teamfunctionname"))) << key;
  }
  for (const auto& [key, n] : seen) EXPECT_EQ(n, 1) << key;
  EXPECT_EQ(seen.size(), want.size());
}

TEST_F(LiveRunTest, FteSummaryHoldsOneRowPerEntityAfterRepeatedAndAbortedRuns) {
  struct Aborted {};
  LoadDemo(250, 21);
  const std::string step18 = "step 18 GenerateSummaryFTEResource: not built yet";
  auto fullRun = [&](const std::string& when) {
    M rec = NewRecord();
    std::vector<std::string> lines;
    engine::RunResult r = Generate(rec, lines);
    ASSERT_FALSE(r.err) << when << ": " << r.err.Text();
    ASSERT_GE(r.items.size(), 18u);
    EXPECT_TRUE(r.items[17].ran) << when;
    EXPECT_EQ(r.items[17].text, "oke") << when;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), step18), lines.end()) << when;
    EXPECT_FALSE(Exists("SummaryFTE_temp")) << when;
  };

  fullRun("first run");
  const auto first = FteSummaryOracle(All("FTECore"), All("RawOCIRTranche"));
  ASSERT_FALSE(first.empty());
  // The demo set gives the three figures a chance to differ from 0.
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& w) { return !w.second.products.empty(); }));
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& w) { return w.second.criticalfte > 0; }));
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](const auto& w) { return w.second.buildings.size() > 1; }));
  ExpectFteSummary(All("SummaryFTE"), first, "first run");

  // A second run over the same records rebuilds the rows; it adds none.
  fullRun("second run");
  ExpectFteSummary(All("SummaryFTE"), first, "second run");

  // New extracts, and a run that dies after step 18 (at the line printed
  // before item 26): its rows stay behind in the staging collection, the
  // published summary is the previous one.
  LoadDemo(250, 22);
  {
    M rec = NewRecord();
    std::vector<std::string> lines;
    EXPECT_THROW(Generate(rec, lines, {},
                          [](const std::string& l) {
                            if (l == "generate widget data") throw Aborted{};
                          }),
                 Aborted);
    EXPECT_EQ(StoredRecord(rec).GetInt("processed"), 25);
  }
  ASSERT_TRUE(Exists("SummaryFTE_temp"));
  EXPECT_FALSE(All("SummaryFTE_temp").empty());
  ExpectFteSummary(All("SummaryFTE"), first, "after the aborted run");

  // The next run starts afresh: one row per key of the new extracts.
  fullRun("run after the aborted run");
  const auto second = FteSummaryOracle(All("FTECore"), All("RawOCIRTranche"));
  ASSERT_FALSE(second.empty());
  ExpectFteSummary(All("SummaryFTE"), second, "run after the aborted run");

  // A step 18 that fails after saving its rows: the summary stays as it was
  // and its staging rows are dropped.
  {
    M rec = NewRecord();
    std::vector<std::string> lines;
    engine::RunResult r = Generate(rec, lines, [](engine::StepTable& steps) {
      engine::StepFn real = steps.at("GenerateSummaryFTEResource");
      steps["GenerateSummaryFTEResource"] = [real](const std::vector<std::string>& names) {
        (void)real(names);
        return std::string("save failed part way");
      };
    });
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_FALSE(r.items[17].ok);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "step 18 GenerateSummaryFTEResource: failed: save failed part way"),
              lines.end());
  }
  EXPECT_FALSE(Exists("SummaryFTE_temp"));
  ExpectFteSummary(All("SummaryFTE"), second, "after a failed step 18");
}

// The tables the hand-run routes build follow every run: after a second
// upload and run each holds what its body builds from the second data set
// (the final sources as they are now), and none holds the first one's rows.
TEST_F(LiveRunTest, ASecondUploadAndRunRebuildsTheHandRunTables) {
  auto contents = [this](const std::string& coll) { return Contents(coll); };
  std::vector<const engine::Item*> items;
  for (const engine::Item& it : LivePlan().items) {
    const auto& names = widgets::HandRunTableSteps();
    if (std::find(names.begin(), names.end(), it.name) != names.end()) items.push_back(&it);
  }
  ASSERT_EQ(items.size(), widgets::HandRunTableSteps().size());
  auto tableOf = [](const engine::Item& it) { return it.writes.at(0).substr(0, it.writes.at(0).size() - 5); };

  LoadDemo(200, 5);
  M first = NewRecord();
  std::vector<std::string> lines;
  ASSERT_FALSE(Generate(first, lines).err);
  std::map<std::string, std::multiset<std::string>> before;
  for (const engine::Item* it : items) {
    before[tableOf(*it)] = contents(tableOf(*it));
    EXPECT_FALSE(before[tableOf(*it)].empty()) << tableOf(*it);
  }

  LoadDemo(160, 23);
  M second = NewRecord();
  lines.clear();
  engine::RunResult r = Generate(second, lines);
  ASSERT_FALSE(r.err) << r.err.Text();
  ASSERT_EQ(r.chosen.at("raw"), "RawOCIRTranche_temp");
  engine::StepTable steps = LiveSteps(profile_);
  for (const engine::Item* it : items) {
    const std::string table = tableOf(*it);
    SCOPED_TRACE(table);
    const engine::ItemOutcome& o = r.items.at(it->number - 1);
    EXPECT_EQ(o.name, it->name);
    EXPECT_TRUE(o.ok) << o.text;
    EXPECT_FALSE(Exists(table + "_temp"));
    const std::multiset<std::string> after = contents(table);
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before[table]);
    // The body over the final sources now, into the staging name the swap emptied.
    std::string source;
    for (const engine::Source& s : LivePlan().sources) {
      if (s.key == it->args.at(0)) source = s.final;
    }
    ASSERT_EQ(steps.at(it->name)({source}), "success");
    EXPECT_EQ(after, contents(table + "_temp"));
  }
}

// A hand-run table whose step fails in a run keeps what the previous run
// built, and the run names the failed item; a table built from it reads
// the kept table.
TEST_F(LiveRunTest, AFailedHandRunTableStepKeepsThePreviousTable) {
  auto contents = [this](const std::string& coll) { return Contents(coll); };
  LoadDemo(150, 7);
  M first = NewRecord();
  std::vector<std::string> lines;
  ASSERT_FALSE(Generate(first, lines).err);
  // step -> its table
  const std::map<std::string, std::string> failing = {
      {"FilterFMI", "FilterFMI"}, {"SummaryIntraReceiver", "SummaryIntraReceiver"}, {"DonutReceiver", "SupplierTypeReceiver"}};
  std::map<std::string, std::multiset<std::string>> before;
  for (const auto& [step, table] : failing) before[table] = contents(table);
  const std::multiset<std::string> inventoryBefore = contents("InventoryFMI");
  const std::multiset<std::string> initiativeBefore = contents("InitiativeFMI");

  LoadDemo(120, 29);
  M second = NewRecord();
  lines.clear();
  engine::RunResult r = Generate(second, lines, [&](engine::StepTable& steps) {
    for (const auto& [step, table] : failing) {
      steps[step] = [](const std::vector<std::string>&) { return std::string("115. refused"); };
    }
  });
  ASSERT_FALSE(r.err) << r.err.Text();
  for (const auto& [step, table] : failing) {
    SCOPED_TRACE(step);
    auto it = std::find_if(r.items.begin(), r.items.end(), [&](const engine::ItemOutcome& o) { return o.name == step; });
    ASSERT_NE(it, r.items.end());
    EXPECT_FALSE(it->ok);
    EXPECT_EQ(it->text, "115. refused");
    EXPECT_FALSE(before[table].empty());
    EXPECT_EQ(contents(table), before[table]);
    EXPECT_FALSE(Exists(table + "_temp"));
  }
  // The inventory was built again, from the kept filter table.
  EXPECT_EQ(r.chosen.at("filterfmi"), "FilterFMI");
  engine::StepTable steps = LiveSteps(profile_);
  ASSERT_EQ(steps.at("InventoryFMI")({"FilterFMI"}), "success");
  EXPECT_EQ(contents("InventoryFMI"), contents("InventoryFMI_temp"));
  EXPECT_EQ(contents("InventoryFMI"), inventoryBefore);
  // A table whose step ran holds the second data set.
  EXPECT_NE(contents("InitiativeFMI"), initiativeBefore);
}

TEST_F(LiveRunTest, TriggerRunsTheLiveRunOnTheGuardsTask) {
  LoadDemo(100, 3);
  auto conn = edition::PrepareConnection(profile_);
  ASSERT_FALSE(conn.err) << conn.err.Text();
  const edition::EditionProfile* p = &profile_;
  toolkit::Error e = edition::engines::StartGenerate(
      edition::engines::RunGuardOf(profile_), *conn.value,
      [p] { return edition::PrepareConnection(*p); },
      [p](M& r, const std::string& folder) { return GenerateData(*p, r, folder); }, app_);
  ASSERT_FALSE(e) << e.Text();
  edition::engines::RunGuardOf(profile_).JoinAll();
  conn.value->Close();
  auto done = All("GenerateLog");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].GetInt("status"), 3);
  EXPECT_EQ(done[0].GetInt("processed"), 75);
  EXPECT_EQ(All("RawOCIRTranche").size(), 100u);
  EXPECT_FALSE(All("dataocirtrancesummarybox").empty());
}

// The store's disk fills up as a run starts: the run ends failed, its
// record at status 1 is no active run for the poll, and once there is room
// again that record is closed with the cause and the next run starts and
// ends, all without a restart.
class LiveRunFullDiskTest : public LiveRunTest {
 protected:
  void SetUp() override {
    docstore::embedded::testing::DiskFull::Install();  // before the database opens
    LiveRunTest::SetUp();
  }
  void TearDown() override {
    docstore::embedded::testing::DiskFull::SetFull(false);
    LiveRunTest::TearDown();
  }
};

TEST_F(LiveRunFullDiskTest, ARunOnAFullDiskEndsFailedAndOnceThereIsRoomTheNextRunStarts) {
  using docstore::embedded::testing::DiskFull;
  LoadDemo(100, 3);
  auto conn = edition::PrepareConnection(profile_);
  ASSERT_FALSE(conn.err) << conn.err.Text();
  const edition::EditionProfile* p = &profile_;
  edition::engines::RunGuard& guard = edition::engines::RunGuardOf(profile_);
  auto connect = [p] { return edition::PrepareConnection(*p); };
  toolkit::Error e = edition::engines::StartGenerate(
      guard, *conn.value, connect,
      [p](M& r, const std::string& folder) {
        DiskFull::SetFull(true);
        return GenerateData(*p, r, folder);
      },
      app_);
  ASSERT_FALSE(e) << e.Text();
  guard.JoinAll();
  EXPECT_FALSE(guard.RunActive());
  ASSERT_EQ(All("GenerateLog").size(), 1u);
  EXPECT_EQ(All("GenerateLog")[0].GetInt("status"), edition::engines::kGenerateActive);  // not writable yet
  auto active = edition::engines::ReadActiveRun(guard, *conn.value);
  ASSERT_FALSE(active.err) << active.err.Text();
  EXPECT_FALSE(active.value.has_value());

  DiskFull::SetFull(false);
  active = edition::engines::ReadActiveRun(guard, *conn.value);
  ASSERT_FALSE(active.err) << active.err.Text();
  EXPECT_FALSE(active.value.has_value());
  std::vector<M> recs = All("GenerateLog");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].GetInt("status"), edition::engines::kGenerateFailed);
  EXPECT_NE(recs[0].GetString("error").find("disk is full"), std::string::npos) << recs[0].GetString("error");

  e = edition::engines::StartGenerate(
      guard, *conn.value, connect,
      [p](M& r, const std::string& folder) { return GenerateData(*p, r, folder); }, app_);
  ASSERT_FALSE(e) << e.Text();
  guard.JoinAll();
  recs = All("GenerateLog");
  ASSERT_EQ(recs.size(), 2u);
  for (const M& r : recs) {
    if (r.GetString("_id") == recs[0].GetString("_id") && r.GetInt("status") == edition::engines::kGenerateFailed)
      continue;
    EXPECT_EQ(r.GetInt("status"), edition::engines::kGenerateDone);
    EXPECT_EQ(r.GetInt("processed"), 75);
  }
  EXPECT_EQ(All("RawOCIRTranche").size(), 100u);
  conn.value->Close();
}

}  // namespace
}  // namespace live::run
