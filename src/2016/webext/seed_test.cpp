// The 2016 edition's seed files through the shared loader: an empty
// database gets every reference collection in the shape the 2016 readers
// take; a collection that holds data is left alone.
#include "edition/wiring/seed.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/upload_kinds.h"
#include "2016/webext/profile.h"
#include "edition/models/models.h"
#include "edition/wiring/seedtest.h"
#include "toolkit/value.h"

namespace {

using toolkit::Kind;
using toolkit::M;
using toolkit::Value;

using Seed2016Test = edition::testing::SeedDatabaseTest;

std::vector<std::string> Fields(const std::vector<M>& rows) {
  std::vector<std::string> out;
  for (const M& r : rows) out.push_back(r.GetString("field"));
  return out;
}

// The shipped folder fills an empty database: every collection that nothing
// in the 2016 edition writes, each key in the kind its reader takes.
TEST_F(Seed2016Test, ShippedFilesFillAnEmptyDatabase) {
  std::map<std::string, std::map<std::string, Kind>> expected = {
      {"BuildingLocation",
       {{"country", Kind::String},
        {"buildingname", Kind::String},
        {"latitude", Kind::Double},
        {"longitude", Kind::Double}}},
      {"EmailWidget",
       {{"receivercountry", Kind::String},
        {"suppliercountry", Kind::String},
        {"Sla_Manager_Email", Kind::String},
        {"Global_Process_Owner", Kind::String}}},
      {"MasterTitle",
       {{"title", Kind::String}, {"field", Kind::String}, {"database", Kind::String}}},
      {"MasterTitleFTE",
       {{"title", Kind::String}, {"field", Kind::String}, {"database", Kind::String}}},
      {"datacefreport", {{"subgroupid", Kind::Int64}, {"countryname", Kind::String}}},
      {"datacefreport-listlastcef",
       {{"subgroupid", Kind::Int64}, {"lastcefassmtdate", Kind::Time}}},
      {"datacefreport-listnextcef", {{"subgroupid", Kind::Int64}}},
  };
  const auto& shared = edition::testing::SharedSeedKinds();
  expected.insert(shared.begin(), shared.end());
  const std::string shipped = ED2016_SEED_DIR;
  const std::set<std::string> files = edition::testing::SeedFileNames(shipped);
  std::set<std::string> known;
  for (const auto& [c, keys] : expected) known.insert(c);
  EXPECT_EQ(files, known) << "each shipped seed file needs its expected keys here";

  edition::SeedReport r = edition::LoadSeedData(*conn_, shipped);
  EXPECT_TRUE(r.Failures.empty()) << r.Failures.front();
  ASSERT_EQ(r.Loaded.size(), expected.size());
  for (const auto& [collection, n] : r.Loaded) {
    SCOPED_TRACE(collection);
    std::vector<M> rows = All(collection);
    EXPECT_EQ(static_cast<std::int64_t>(rows.size()), n);
    EXPECT_GT(n, 0);
    for (const M& row : rows) {
      EXPECT_EQ(row.Get("_id").kind(), Kind::ObjectId);
      for (const auto& [k, kind] : expected.at(collection)) {
        ASSERT_NE(row.Find(k), nullptr) << k;
        EXPECT_EQ(row.Get(k).kind(), kind) << k;
      }
    }
  }

  // The column titles describe the 2016 extracts, column for column.
  using edition::testing::UploadColumns;
  EXPECT_EQ(Fields(All("MasterTitle")), UploadColumns(ed2016::UploadKinds(), "DV"));
  EXPECT_EQ(Fields(All("MasterTitleFTE")), UploadColumns(ed2016::UploadKinds(), "FTE"));
  for (const M& t : All("MasterTitle")) {
    EXPECT_FALSE(t.GetString("title").empty()) << t.GetString("field");
  }
  // The map readers take them through their records.
  auto places = All<edition::CountryLocationModel>("CountryLocation");
  ASSERT_FALSE(places.empty());
  EXPECT_GT(places[0].Zoom, 0);
  EXPECT_NE(places[0].Latitude, 0.0);
  // Every country on the map has its buildings.
  std::set<std::string> withBuildings;
  for (const M& b : All("BuildingLocation")) withBuildings.insert(b.GetString("country"));
  for (const auto& p : places) EXPECT_TRUE(withBuildings.count(p.Country)) << p.Country;
  // Owner columns hold addresses (the widget mail takes texts with "@").
  for (const M& w : All("EmailWidget")) {
    EXPECT_NE(w.GetString("Sla_Manager_Email").find('@'), std::string::npos);
  }
}

// A collection that holds any document is left as it is, the empty ones of
// the same folder are still filled, and a second start loads nothing.
TEST_F(Seed2016Test, FilledCollectionsAreLeftAlone) {
  const std::string shipped = ED2016_SEED_DIR;
  {
    auto q = conn_->NewQuery();
    ASSERT_FALSE(q->From("MasterTitle")->Insert()->Exec(M{
        {"data", Value(toolkit::List{Value(M{{"_id", "own"}, {"title", "Own"}, {"field", "own"}})})}}));
    q->Close();
  }
  edition::SeedReport first = edition::LoadSeedData(*conn_, shipped);
  EXPECT_TRUE(first.Failures.empty());
  std::set<std::string> loaded;
  for (const auto& [c, n] : first.Loaded) loaded.insert(c);
  EXPECT_FALSE(loaded.count("MasterTitle"));
  EXPECT_TRUE(loaded.count("MasterTitleFTE"));
  EXPECT_TRUE(loaded.count("CountryLocation"));
  std::vector<M> titles = All("MasterTitle");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0].GetString("title"), "Own");

  const std::size_t locations = All("CountryLocation").size();
  edition::SeedReport second = edition::LoadSeedData(*conn_, shipped);
  EXPECT_TRUE(second.Loaded.empty());
  EXPECT_TRUE(second.Failures.empty());
  EXPECT_EQ(All("CountryLocation").size(), locations);
}

// The 2016 start-up looks for its files in its own folder.
TEST(Seed2016Folder, IsTheEditionsOwn) {
  const std::string folder = edition::SeedFolder(ed2016::Profile());
  EXPECT_GE(folder.size(), std::string("2016/seed/").size());
  EXPECT_EQ(folder.substr(folder.size() - 10), "2016/seed/");
}

}  // namespace
