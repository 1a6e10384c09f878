// The pages' query indexes: which hosts take them, and their declaration on
// a database loaded before them.
#include "2016/run/indexes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "docstore/docstore.h"
#include "holdra/dbc/mongo/mongo.h"
#include "holdra/dbc/mongo/testenv.h"

namespace ed2016::run {
namespace {

using toolkit::M;
using toolkit::Value;

TEST(PageIndexes, OnlyTheEmbeddedStoresHostsTakeThem) {
  const struct {
    const char* host;
    bool served;
  } kCases[] = {{"embedded", true},          {"embedded:/var/ocir/data", true}, {"embedded:rel", true},
                {"embeddedx", false},        {"mongodb://db:27017", false},    {"db.example:27017", false},
                {"", false},                 {"Embedded", false}};
  for (const auto& c : kCases) EXPECT_EQ(PageIndexesServed(c.host), c.served) << c.host;
}

// Each listed collection that is there gets its indexes once, beside its
// own and whatever its documents; one that is not there is not made.
TEST(PageIndexes, ADatabaseLoadedBeforeGetsThemOnTheCollectionsItHoldsOnce) {
  holdra::mongo::testing::TestDatabase db("embedded");
  auto conn = db.Open();
  ASSERT_FALSE(conn.err) << conn.err.Text();
  auto s = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn.value)->SharedSession();
  const std::string& d = db.Database();
  ASSERT_FALSE(s->Save(d, "RawOCIRTranche", M{{"_id", Value("a")}, {"receivercountry", Value("UK")}}));
  ASSERT_FALSE(s->Save(d, "dataocirtrancesummarybox", M{{"_id", Value("b")}}));
  docstore::IndexDef own;
  own.name = "own";
  own.keys = {"key.sbox"};  // one of the page indexes' keys, under another name
  ASSERT_FALSE(s->EnsureIndex(d, "dataocirtrancesummarybox", own));

  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_TRUE(EnsurePageIndexesOf(*conn.value).empty());
    auto names = s->CollectionNames(d);
    ASSERT_FALSE(names.err);
    for (const char* absent : {"GroupRawOCIRTranche", "MasterFilter"}) {
      EXPECT_EQ(std::count(names.value.begin(), names.value.end(), absent), 0) << absent;
    }
    for (const char* held : {"RawOCIRTranche", "dataocirtrancesummarybox"}) {
      auto ix = s->Indexes(d, held);
      ASSERT_FALSE(ix.err) << held;
      for (const PageIndex& p : PageIndexes()) {
        if (p.collection != held) continue;
        EXPECT_EQ(std::count_if(ix.value.begin(), ix.value.end(),
                                [&](const docstore::IndexDef& x) {
                                  return x.keys == std::vector<std::string>{std::string(p.path)};
                                }),
                  1)
            << held << " " << p.path << " pass " << pass;
      }
    }
  }
  EXPECT_EQ(s->Count(d, "RawOCIRTranche", M{{"receivercountry", Value("UK")}}).value, 1);
  conn.value->Close();
}

}  // namespace
}  // namespace ed2016::run
