// The FTE summary builder over the embedded engine, into each edition's
// target collection, against a fold of the same documents in the test.
#include "edition/generate/summaryfte.h"

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docstore/testing.h"
#include "holdra/dbc/mongo/testenv.h"

namespace edition::generate {
namespace {

using toolkit::M;
using toolkit::Value;

// The string parameter is the target collection, so each TEST_P body runs once per edition's
// table.
class SummaryFteBuilder : public holdra::mongo::testing::EmbeddedConnectionTest<::testing::TestWithParam<std::string>> {
 protected:
  void SetUp() override {
    EmbeddedConnectionTest::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function; without this check the cast
    // below would go on with a connection that may not be there.
    if (HasFatalFailure()) return;
    // Documents are inserted and read back through the connection's own session, so the checks do
    // not depend on the query code the builder uses.
    session_ = std::dynamic_pointer_cast<holdra::mongo::Connection>(conn_)->SharedSession();
    ASSERT_TRUE(session_);
  }
  void Insert(const std::string& coll, const std::vector<M>& docs) {
    // MongoDB refuses an insert without documents, so an empty batch is skipped.
    if (!docs.empty()) {
      ASSERT_FALSE(session_->InsertMany(db_->Database(), coll, docs));
    }
  }
  std::vector<M> All(const std::string& coll) {
    auto r = docstore::testing::FindAll(*session_, db_->Database(), coll);
    EXPECT_FALSE(r.err) << r.err.Text();
    return r.value;
  }
  std::string Build() {
    // The builder's empty filter leads it to the first CEF table, which is why the test data goes
    // into "CEFFTEResource".
    return GenerateSummaryFTEResourceOn(*conn_, GetParam(), "FTEResource", "CEFFTEResource", "CEFFTEResource2",
                                        "CriticalFTEResource");
  }

  std::shared_ptr<docstore::Session> session_;
};

// What the test expects of one key, folded straight from the documents.
struct Expected {
  double fte = 0, critical = 0;
  // Sets, because the builder counts distinct buildings and product functions; functions holds
  // every answer that is acceptable for the key.
  std::set<std::string> buildings, products, functions;
};

TEST_P(SummaryFteBuilder, OneRecordPerEntityAndCountryAsTheDocumentsFold) {
  const std::vector<std::string> countries = {"INDIA", "KENYA", "Dummy Country"};
  const std::vector<std::string> entities = {"Bank A", "Bank B ~ Branch", "Bank C"};
  std::vector<M> fte, cef, critical;
  std::map<std::string, Expected> want;
  for (int i = 0; i < 48; ++i) {
    // The nine country and entity pairs repeat every 9 documents, so i = 0 and i = 9 both fall on
    // "Bank A ~ INDIA", and 48 documents give each key five or six. As 9 is odd, i % 2 alternates
    // within a key and each key gets both "Ops" and "Risk".
    const std::string c = countries[i % 3], le = entities[(i / 3) % 3];
    const std::string key = le + " ~ " + c;
    M d{{"_id", Value("f" + std::to_string(i))}, {"country", Value(c)}, {"legalentity", Value(le)},
        {"teamfunctionname", Value(i % 2 ? "Ops" : "Risk")}};
    // Buildings: three per key, one of them absent and one empty (the same value).
    const int b = i % 4;
    if (b == 1) d.Set("teamlocationbuilding", Value("Tower"));
    if (b == 2) d.Set("teamlocationbuilding", Value("Annex"));
    if (b == 3) d.Set("teamlocationbuilding", Value(""));
    // Whole and fractional FTE figures, one document without any.
    if (i % 5 == 0) {
      d.Set("fte", Value(std::int64_t{2}));
      want[key].fte += 2;
    } else if (i != 7) {
      d.Set("fte", Value(0.25 * i));
      want[key].fte += 0.25 * i;
    }
    // A missing building is expected to read as "", so b = 0 and b = 3 share one entry and each
    // key has three.
    want[key].buildings.insert(b == 1 ? "Tower" : b == 2 ? "Annex" : "");
    want[key].functions.insert(i % 2 ? "Ops" : "Risk");
    fte.push_back(d);
  }
  for (int i = 0; i < 30; ++i) {
    const std::string c = countries[i % 3], le = entities[i % 2];
    // Each of the six keys gets five rows but two products: i = 0, 6, 12, 18, 24 give P0, P2, P0,
    // P2, P0. The expected count is therefore 2, and counting raw rows would fail.
    const std::string product = "P" + std::to_string(i % 4);
    cef.push_back(M{{"_id", Value("c" + std::to_string(i))}, {"receivercountry", Value(c)},
                    {"receiverlegalentity", Value(le)}, {"productfunction", Value(product)}});
    want[le + " ~ " + c].products.insert(product);
    critical.push_back(M{{"_id", Value("k" + std::to_string(i))}, {"suppliercountry", Value(c)},
                         {"supplierlegalentity", Value(le)}, {"servicefte", Value(0.5 + i)}});
    // For i = 0, 6, 12, 18, 24 this adds up to 62.5.
    want[le + " ~ " + c].critical += 0.5 + i;
  }
  // Critical and CEF rows of a key without FTE give no record.
  cef.push_back(M{{"_id", Value("cx")}, {"receivercountry", Value("PERU")}, {"receiverlegalentity", Value("Bank Z")},
                  {"productfunction", Value("P9")}});
  critical.push_back(M{{"_id", Value("kx")}, {"suppliercountry", Value("PERU")},
                       {"supplierlegalentity", Value("Bank Z")}, {"servicefte", Value(3.0)}});
  Insert("FTEResource", fte);
  Insert("CEFFTEResource", cef);
  Insert("CriticalFTEResource", critical);

  // With nine keys, 9 records are expected after the first run and 18 after the second.
  for (int run = 1; run <= 2; ++run) {
    ASSERT_EQ(Build(), "oke");
    const std::vector<M> docs = All(GetParam());
    // The builder only adds: every run adds one fresh record per key.
    ASSERT_EQ(docs.size(), want.size() * run);
    std::set<std::string> ids;
    std::map<std::string, int> perKey;
    for (const M& d : docs) {
      ids.insert(d.GetString("_id"));
      const std::string key = d.GetString("legalentity");
      ++perKey[key];
      // Checked before want[key], which would insert an empty entry for an unknown key.
      ASSERT_TRUE(want.count(key)) << key;
      const Expected& e = want[key];
      const std::vector<std::string> parts = SplitLegalKey(key);
      EXPECT_EQ(d.GetString("legalentityfull"), parts[0]) << key;
      EXPECT_EQ(d.GetString("country"), parts[1]) << key;
      EXPECT_DOUBLE_EQ(d.GetFloat64("fte"), e.fte) << key;
      EXPECT_DOUBLE_EQ(d.GetFloat64("criticalfte"), e.critical) << key;
      EXPECT_EQ(d.GetInt("cef"), static_cast<std::int64_t>(e.products.size())) << key;
      EXPECT_EQ(d.GetInt("numberlocation"), static_cast<std::int64_t>(e.buildings.size())) << key;
      // Which of a key's functions is kept depends on the order of the grouped rows, so each of
      // them passes.
      EXPECT_TRUE(e.functions.count(d.GetString("teamfunctionname"))) << key;
    }
    // Equal sizes mean that no id occurs twice, within a run or across both.
    EXPECT_EQ(ids.size(), docs.size());
    for (const auto& [key, n] : perKey) EXPECT_EQ(n, run) << key;
  }
}

TEST_P(SummaryFteBuilder, AnEmptyFteTableSavesNothing) {
  // The critical row shows that a figure without an FTE row does not create a record by itself.
  Insert("CriticalFTEResource", {M{{"_id", Value("k")}, {"suppliercountry", Value("INDIA")},
                                   {"supplierlegalentity", Value("Bank A")}, {"servicefte", Value(1.0)}}});
  EXPECT_EQ(Build(), "oke");
  EXPECT_TRUE(All(GetParam()).empty());
}

TEST(FtePopUpCountryRow, FiguresAsFloatingNumbersAndTheShareRecomputed) {
  struct Case {
    M sums;
    // The expected figures stand apart from sums because they come back with six decimals:
    // 1.23456789 is expected as 1.234568, and the share follows from that rounded figure.
    double fte, notmapped, share;
  } cases[] = {
      // Whole-number sums become floating numbers; the stored shares are not summed.
      {M{{"_id", Value("Ops")}, {"fte", Value(8)}, {"notmapped", Value(2)}, {"notmappedprecentage", Value(90)},
         {"fteigs", Value(3)}, {"fteteams", Value(3)}},
       8, 2, 25},
      {M{{"_id", Value("Risk")}, {"fte", Value(3.0)}, {"notmapped", Value(1.23456789)}},
       3, 1.234568, 1.234568 / 3 * 100},
      // No FTE: no share.
      {M{{"_id", Value("IT")}, {"notmapped", Value(4)}}, 0, 4, 0},
  };
  for (const Case& c : cases) {
    const M row = FtePopUpCountryRow(c.sums);
    SCOPED_TRACE(row.GetString("_id"));
    EXPECT_EQ(row.GetString("_id"), c.sums.GetString("_id"));
    EXPECT_DOUBLE_EQ(*row.Get("fte").AsDouble(), c.fte);
    EXPECT_DOUBLE_EQ(*row.Get("notmapped").AsDouble(), c.notmapped);
    EXPECT_DOUBLE_EQ(*row.Get("notmappedprecentage").AsDouble(), c.share);
  }
}

TEST(SplitLegalKey, CutsAtEveryTilde) {
  EXPECT_EQ(SplitLegalKey("A ~ B ~ C"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(SplitLegalKey("A"), (std::vector<std::string>{"A"}));
  // The blanks belong to the separator, so a bare tilde does not cut.
  EXPECT_EQ(SplitLegalKey("A~B"), (std::vector<std::string>{"A~B"}));
}

// The live edition's staging table and the 2016 edition's table.
INSTANTIATE_TEST_SUITE_P(Editions, SummaryFteBuilder, ::testing::Values("SummaryFTE_temp", "SummaryFTE"));

}  // namespace
}  // namespace edition::generate
