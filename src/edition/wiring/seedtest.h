// What the seed-data tests of both editions start from: a fresh embedded
// database, each collection read whole, the names of a folder's seed files,
// the import's columns that the title collections describe.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "edition/engines/import.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/dbc/mongo/testenv.h"
#include "holdra/query.h"
#include "toolkit/value.h"

namespace edition::testing {

class SeedDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db_.Open();
    ASSERT_FALSE(c.err) << c.err.Text();
    conn_ = c.value;
  }
  void TearDown() override {
    if (conn_) conn_->Close();
  }

  // Every document of a collection, as stored or read through a record.
  template <class R = toolkit::M>
  std::vector<R> All(const std::string& collection) {
    std::vector<R> rows;
    auto q = conn_->NewQuery();
    auto c = q->From(collection)->Cursor(toolkit::M());
    EXPECT_FALSE(c.err) << c.err.Text();
    if (!c.err) {
      toolkit::Error e = holdra::FetchInto(*c.value, rows, 0, true);
      EXPECT_FALSE(e) << e.Text();
      c.value->Close();
    }
    q->Close();
    return rows;
  }

  holdra::mongo::testing::TestDatabase db_{"embedded"};
  std::shared_ptr<holdra::IConnection> conn_;
};

// The reference collections both editions ship, with the kind in which
// their (shared) readers take each key: collection -> key -> kind.
inline const std::map<std::string, std::map<std::string, toolkit::Kind>>& SharedSeedKinds() {
  using toolkit::Kind;
  static const std::map<std::string, std::map<std::string, Kind>> k = {
      {"AutoLoaderLog", {{"timestamp", Kind::Time}}},
      {"CountryLocation",
       {{"country", Kind::String},
        {"latitude", Kind::Double},
        {"longitude", Kind::Double},
        {"zoom", Kind::Int64}}},
      {"Heterogen",
       {{"active", Kind::String},
        {"Country", Kind::String},
        {"Latitude", Kind::Double},
        {"Longitude", Kind::Double},
        {"ColTotalAmountUSD", Kind::Double},
        {"TrxTotalAmountUSD", Kind::Double}}},
      {"LineColor",
       {{"suppliercountry", Kind::String},
        {"supplierlegalentity", Kind::String},
        {"color", Kind::String}}},
  };
  return k;
}

// The collections a seed folder fills: its "*.json" files without the ending.
inline std::set<std::string> SeedFileNames(const std::string& folder) {
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() == ".json") files.insert(e.path().stem().string());
  }
  return files;
}

// The columns of an edition's upload kind, in file order, as its import
// reads them (a failure and none for a prefix of no kind).
inline const std::vector<std::string>& UploadColumns(const engines::ImportSettings& settings,
                                                     const std::string& prefix) {
  for (const engines::UploadKind& k : settings.kinds) {
    if (k.prefix == prefix) return k.columns;
  }
  static const std::vector<std::string> none;
  ADD_FAILURE() << "no upload kind " << prefix;
  return none;
}

}  // namespace edition::testing
