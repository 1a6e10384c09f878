/*
 * Runs the seed loader against a test database and checks what ends up stored and what the
 * returned report says. One test loads the shipped files and compares each collection with a table
 * of expected keys and value kinds, so a changed seed file usually needs a change in that table
 * too. The other tests write small files into a temporary folder to pin the loading rules: what is
 * skipped, what is refused and what a repeated load does. They all go through the connection and
 * the row-reading helper of the base fixture, whose set-up must therefore run before anything
 * else.
 */
#include "edition/wiring/seed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "edition/models/models.h"
#include "edition/wiring/seedtest.h"
#include "holdra/query.h"
#include "live/controllers/upload_kinds.h"
#include "toolkit/value.h"

namespace live {
namespace {

using edition::LoadSeedData;
using edition::SeedReport;

using toolkit::Kind;
using toolkit::M;
using toolkit::Value;

// The shipped seed files, in the source tree.
std::string ShippedSeedFolder() {
  return LIVE_SEED_DIR;
}

// A folder of the test's own seed files beside the database.
class SeedTest : public edition::testing::SeedDatabaseTest {
 protected:
  void SetUp() override {
    SeedDatabaseTest::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "live-seed-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and folder_ is set only
    // once the directory exists.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    folder_ = tmpl;
  }
  void TearDown() override {
    SeedDatabaseTest::TearDown();
    // With an error_code, remove_all reports a failed clean-up there instead of throwing out of
    // the fixture.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // The name is used verbatim, extension included, because the loader derives the collection from
  // it: "Good.json" fills "Good". The temporary stream closes at the end of the statement, so the
  // text is on disk before a load reads it.
  void WriteSeed(const std::string& name, const std::string& text) {
    std::ofstream(folder_ + "/" + name) << text;
  }

  std::string folder_;
};

// Keeps the row order, so that comparing the result with a column list also checks the sequence.
std::vector<std::string> Strings(const std::vector<M>& rows, const std::string& key) {
  std::vector<std::string> out;
  for (const M& r : rows) out.push_back(r.GetString(key));
  return out;
}

// Every shipped file lands in its collection with the keys and value kinds
// that the readers take, and the column titles match the imported columns.
TEST_F(SeedTest, ShippedFilesFillAnEmptyDatabase) {
  const std::string shipped = ShippedSeedFolder();
  // collection -> key -> kind of the stored value
  std::map<std::string, std::map<std::string, Kind>> expected = {
      {"MasterNull",
       {{"buildingname", Kind::String},
        {"country", Kind::String},
        {"latitude", Kind::Double},
        {"longitude", Kind::Double}}},
      {"MasterNull_old",
       {{"buildingname", Kind::String},
        {"country", Kind::String},
        {"latitude", Kind::Double},
        {"longitude", Kind::Double}}},
      // lastcefassmtdate: a date or the text "NULL"; nextcefassmtdate: a
      // date or null (checked below).
      {"datacefreport",
       {{"subgroupid", Kind::Int64}, {"countryname", Kind::String},
        {"receiverlegalentity", Kind::String}, {"categoryname", Kind::String},
        {"subgroupname", Kind::String}, {"ceo", Kind::String}, {"ceoemail", Kind::String},
        {"function_head", Kind::String}, {"delegate", Kind::String}}},
      {"datacefreport-listlastcef",
       {{"subgroupid", Kind::Int64}, {"countryname", Kind::String},
        {"receiverlegalentity", Kind::String}, {"categoryname", Kind::String},
        {"subgroupname", Kind::String}, {"ceo", Kind::String}, {"function_head", Kind::String},
        {"delegate", Kind::String}, {"lastcefassmtdate", Kind::Time}}},
      {"datacefreport-listnextcef",
       {{"subgroupid", Kind::Int64}, {"countryname", Kind::String},
        {"receiverlegalentity", Kind::String}, {"categoryname", Kind::String},
        {"subgroupname", Kind::String}, {"ceo", Kind::String}, {"ceoemail", Kind::String},
        {"function_head", Kind::String}, {"delegate", Kind::String},
        {"nextcefassmtdate", Kind::Time}}},
  };
  const auto& shared = edition::testing::SharedSeedKinds();
  // A map's insert leaves existing keys alone: a collection listed above keeps its entry even if
  // the shared table has one as well.
  expected.insert(shared.begin(), shared.end());
  // Keys whose kind varies, per collection.
  const std::map<std::string, std::size_t> mixedKeys = {{"datacefreport", 2}};
  // The keys of every collection that has no entry in the table above, which after the file check
  // below means the title collections.
  const std::map<std::string, Kind> titleKeys = {
      {"title", Kind::String}, {"field", Kind::String}, {"database", Kind::String}};
  const std::set<std::string> titleCollections = {"MasterTitle",      "MasterTitleCEF",
                                                  "MasterTitleFTE",   "MasterTitleMPP",
                                                  "MasterTitleStaff", "MasterTitleSystems"};

  // Compared in both directions: a shipped file without expectations fails, and so does an
  // expectation without a file.
  const std::set<std::string> files = edition::testing::SeedFileNames(shipped);
  std::set<std::string> known = titleCollections;
  for (const auto& [c, keys] : expected) known.insert(c);
  EXPECT_EQ(files, known) << "each shipped seed file needs its expected keys here";

  SeedReport r = LoadSeedData(*conn_, shipped);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(r.Failures.empty()) << r.Failures.front();
  // The database starts empty, so each file must have been loaded; a file skipped without a
  // failure would show up here.
  ASSERT_EQ(r.Loaded.size(), files.size());

  for (const auto& [collection, n] : r.Loaded) {
    SCOPED_TRACE(collection);
    auto it = expected.find(collection);
    const auto& keys = it != expected.end() ? it->second : titleKeys;
    std::vector<M> rows = All(collection);
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), n);
    EXPECT_GT(n, 0);
    for (const M& row : rows) {
      ASSERT_NE(row.Find("_id"), nullptr);
      EXPECT_EQ(row.Get("_id").kind(), Kind::ObjectId);
      // The exact size catches keys that the loop below does not name. A datacefreport row has 9
      // listed keys, "_id" and 2 keys of varying kind, 12 in all; a title row has 3 + 1 = 4.
      EXPECT_EQ(row.size(), keys.size() + 1 +
                                (mixedKeys.count(collection) ? mixedKeys.at(collection) : 0));
      for (const auto& [k, kind] : keys) {
        ASSERT_NE(row.Find(k), nullptr) << k;
        EXPECT_EQ(row.Get(k).kind(), kind) << k;
      }
    }
  }

  // The map readers: one location per receiving country of the demo data,
  // read through the record; every location has a "NULL" building twin.
  auto locations = All<edition::CountryLocationModel>("CountryLocation");
  ASSERT_EQ(locations.size(), 31u);
  std::set<std::string> countries;
  for (const auto& l : locations) {
    countries.insert(l.Country);
    EXPECT_GE(l.Latitude, -90.0);
    EXPECT_LE(l.Latitude, 90.0);
    EXPECT_GE(l.Longitude, -180.0);
    EXPECT_LE(l.Longitude, 180.0);
    EXPECT_GT(l.Zoom, 0);
  }
  EXPECT_TRUE(countries.count("SINGAPORE") && countries.count("UNITED KINGDOM"));
  std::vector<M> nulls = All("MasterNull");
  std::set<std::string> nullCountries;
  for (const M& m : nulls) {
    EXPECT_EQ(m.GetString("buildingname"), "NULL");
    nullCountries.insert(m.GetString("country"));
  }
  // Both sides are sets, so repeated countries collapse; what fails is a country found in only one
  // of the two collections.
  EXPECT_EQ(nullCountries, countries);

  // CEF report rows: the last assessment date is a date or "NULL", both occur.
  int dated = 0, none = 0;
  // The two dates go together: a dated last assessment needs a dated next one, and "NULL" needs a
  // nil one. Any other text is reported with its value.
  for (const M& m : All("datacefreport")) {
    const Value d = m.Get("lastcefassmtdate");
    const Value next = m.Get("nextcefassmtdate");
    if (d.kind() == Kind::Time) {
      ++dated;
      EXPECT_EQ(next.kind(), Kind::Time);
    } else if (m.GetString("lastcefassmtdate") == "NULL") {
      ++none;
      EXPECT_TRUE(next.IsNil());
    } else {
      ADD_FAILURE() << "lastcefassmtdate " << m.GetString("lastcefassmtdate");
    }
  }
  EXPECT_GT(dated, 0);
  EXPECT_GT(none, 0);

  // A default line colour (empty country and entity) exists.
  bool fallback = false;
  for (const M& m : All("LineColor")) {
    fallback |= m.GetString("suppliercountry").empty() && m.GetString("supplierlegalentity").empty();
  }
  EXPECT_TRUE(fallback);

  // Column titles follow the imported columns in order; the CEF titles read
  // the stored "#" names under "database" and plain names under "field".
  const std::vector<std::pair<std::string, std::string>> titled = {
      {"MasterTitle", "DV"}, {"MasterTitleMPP", "MPP"}, {"MasterTitleStaff", "STA"},
      {"MasterTitleSystems", "SYS"}, {"MasterTitleCEF", "CEF"}};
  // MasterTitleFTE is not in this list; its fields are checked on their own further down.
  for (const auto& [collection, prefix] : titled) {
    SCOPED_TRACE(collection);
    std::vector<M> rows = All(collection);
    // Whole vectors are compared, so a missing, additional or reordered title fails.
    EXPECT_EQ(Strings(rows, "database"),
              edition::testing::UploadColumns(LiveImportSettings(), prefix));
    for (const M& m : rows) {
      std::string plain = m.GetString("database");
      // Drops every "#" wherever it stands, so a stored "a#b" would need the field "ab"; names
      // without one must be equal in both keys.
      std::erase(plain, '#');
      EXPECT_EQ(m.GetString("field"), plain);
      EXPECT_FALSE(m.GetString("title").empty());
    }
  }
  auto titles = All<edition::TitleFTEModel>("MasterTitleFTE");
  std::set<std::string> fteFields;
  for (const auto& t : titles) fteFields.insert(t.Field);
  // Compared as a set: the order of these titles is left open, and a repeated field would not be
  // noticed.
  EXPECT_EQ(fteFields, (std::set<std::string>{"teamfunctionname", "teamlocationbuilding", "country",
                                              "buildingname", "city", "address", "fte",
                                              "legalentity"}));
}

TEST_F(SeedTest, LoadsOnlyMissingOrEmptyCollectionsAndNeverRewrites) {
  WriteSeed("CountryLocation.json",
            R"([{"country":"KENYA","latitude":-0.0236,"longitude":37.9062,"zoom":6}])");
  WriteSeed("LineColor.json", R"([{"suppliercountry":"","supplierlegalentity":"","color":"#777"}])");
  WriteSeed("Empty.json", "[]");
  // A collection that already holds data.
  auto q = conn_->NewQuery();
  // Exec returns an error value, so false means success. The "_id" of "mine" later tells this
  // document from one that the seed file would have brought.
  ASSERT_FALSE(q->From("LineColor")->Insert()->Exec(
      M{{"data", Value(M{{"_id", Value("mine")}, {"color", Value("#000")}})}}));
  q->Close();

  SeedReport first = LoadSeedData(*conn_, folder_);
  EXPECT_TRUE(first.Failures.empty());
  // Three files, one entry: LineColor already holds a document, and an empty array counts neither
  // as loaded nor as a failure.
  ASSERT_EQ(first.Loaded.size(), 1u);
  EXPECT_EQ(first.Loaded[0], (std::pair<std::string, std::int64_t>{"CountryLocation", 1}));

  std::vector<M> colors = All("LineColor");
  ASSERT_EQ(colors.size(), 1u);
  EXPECT_EQ(colors[0].GetString("_id"), "mine");
  EXPECT_EQ(colors[0].GetString("color"), "#000");
  EXPECT_TRUE(All("Empty").empty());

  std::vector<M> before = All("CountryLocation");
  ASSERT_EQ(before.size(), 1u);
  // The file's plain 6 must be stored as an integer, not as a double.
  EXPECT_EQ(before[0].Get("zoom").kind(), toolkit::Kind::Int64);
  EXPECT_EQ(before[0].GetInt("zoom"), 6);

  // A second start loads nothing and keeps the documents as they were.
  SeedReport second = LoadSeedData(*conn_, folder_);
  EXPECT_TRUE(second.Loaded.empty());
  EXPECT_TRUE(second.Failures.empty());
  std::vector<M> after = All("CountryLocation");
  ASSERT_EQ(after.size(), 1u);
  // The seed file gives no "_id", so a document deleted and loaded again would get a new one;
  // equal ids show that it was left in place.
  EXPECT_EQ(after[0].Get("_id").AsObjectId()->Hex(), before[0].Get("_id").AsObjectId()->Hex());
  EXPECT_EQ(All("LineColor").size(), 1u);

  // Emptied again, the collection is filled again.
  auto d = conn_->NewQuery();
  // The empty argument sets no filter, so the whole collection is cleared, as the check after it
  // confirms.
  ASSERT_FALSE(d->From("CountryLocation")->Delete()->Exec(M()));
  d->Close();
  ASSERT_TRUE(All("CountryLocation").empty());
  SeedReport third = LoadSeedData(*conn_, folder_);
  // Whether to load is decided by the collection's present content, not by a record of earlier
  // loads. LineColor still has its document and is skipped again.
  ASSERT_EQ(third.Loaded.size(), 1u);
  EXPECT_EQ(All("CountryLocation").size(), 1u);
}

TEST_F(SeedTest, BadFilesAreReportedAndTheOthersStillLoad) {
  // The failure text is only a prefix, which leaves the parser's own message for Broken.json open.
  // Items are counted from 0: in Mixed.json the 2 is the second element and is reported as item 1.
  struct Case {
    std::string file, text, failure;
  };
  const std::vector<Case> cases = {
      {"Broken.json", "[{\"a\": ", "Broken.json: "},
      {"Object.json", R"({"a": 1})", "Object.json: not a JSON array of documents"},
      {"Mixed.json", R"([{"a": 1}, 2])", "Mixed.json: item 1 is not a document"},
      {"$bad.json", R"([{"a": 1}])", "$bad.json: not a collection name"},
      {"system.users.json", R"([{"a": 1}])", "system.users.json: not a collection name"},
  };
  for (const Case& c : cases) WriteSeed(c.file, c.text);
  // One document brings its own "_id" and the other does not, to cover both the kept and the
  // generated id.
  WriteSeed("Good.json", R"([{"a": 1.5, "_id": "keep"}, {"b": "x"}])");
  // Its content would be a valid seed array, but without the .json extension it must appear
  // neither among the loaded nor among the failures.
  WriteSeed("notes.txt", "[{}]");

  SeedReport r = LoadSeedData(*conn_, folder_);
  ASSERT_EQ(r.Loaded.size(), 1u);
  EXPECT_EQ(r.Loaded[0].first, "Good");
  EXPECT_EQ(r.Loaded[0].second, 2);
  ASSERT_EQ(r.Failures.size(), cases.size());
  for (const Case& c : cases) {
    bool found = false;
    // rfind with position 0 matches only at the start, so this asks whether the failure begins
    // with the expected text. As the counts are equal and the prefixes differ, no unexpected
    // failure can hide.
    for (const std::string& f : r.Failures) found |= f.rfind(c.failure, 0) == 0;
    EXPECT_TRUE(found) << c.file;
  }
  // Mixed.json begins with a valid document, so its empty collection shows that a file is refused
  // as a whole, not loaded up to the bad item.
  for (const char* name : {"Broken", "Object", "Mixed"}) EXPECT_TRUE(All(name).empty()) << name;

  std::vector<M> good = All("Good");
  ASSERT_EQ(good.size(), 2u);
  // The order of the rows is not assumed; key "a" tells the two documents apart.
  for (const M& m : good) {
    if (m.Has("a")) {
      EXPECT_EQ(m.GetString("_id"), "keep");
      EXPECT_EQ(m.Get("a").kind(), toolkit::Kind::Double);  // no integer rule for this collection
    } else {
      EXPECT_EQ(m.Get("_id").kind(), toolkit::Kind::ObjectId);
    }
  }

  // A missing folder loads nothing and reports nothing.
  SeedReport none = LoadSeedData(*conn_, folder_ + "/absent");
  EXPECT_TRUE(none.Loaded.empty());
  EXPECT_TRUE(none.Failures.empty());
}

}  // namespace
}  // namespace live
