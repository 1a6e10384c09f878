// The 2016 global comparison: one document whose counts equal a fold of the
// raw rows' distinct five-field groups.
#include <set>
#include <tuple>

#include "2016/generate/summaries.h"
#include "2016/generate/summaries_testdb.h"

namespace ed2016::generate {
namespace {

using testing::List;
using testing::M;
using testing::Value;

using testing::Raw;

std::vector<M> Rows() {
  return {Raw({}),
          Raw({}),
          Raw({}),                        // one group
          Raw({{"status", Value("C")}}),  // differs only in status
          Raw({{"status", Value("E")}, {"psgid", Value("P2")}}),
          Raw({{"status", Value("I")}, {"psgid", Value("P3")}}),
          Raw({{"status", Value("v")}, {"psgid", Value("P4")}}),
          Raw({{"status", Value("VC")}, {"psgid", Value("P5")}}),
          Raw({{"status", Value()}, {"psgid", Value("P6")}}),
          Raw({{"active", Value("N")}, {"psgid", Value("P7")}}),                        // inactive: counted
          Raw({{"receivercountry", Value("Dummy Country")}, {"status", Value("C")}})};  // placeholder: counted
}

// A group with status C counts in both validated and enriched, so enriched is never above
// validated.
struct Counts {
  std::int64_t all = 0, validated = 0, enriched = 0;
};

// The last part of the tuple keeps a row without a status field apart from one whose status reads
// as an empty text.
Counts Fold(const std::vector<M>& rows) {
  std::set<std::tuple<std::string, std::string, std::string, std::string, bool>> groups;
  for (const M& r : rows) {
    groups.insert({r.GetString("suppliertype"), r.GetString("psgid"), r.GetString("status"),
                   r.GetString("receivercountry"), r.Has("status")});
  }
  Counts c;
  for (const auto& g : groups) {
    const std::string& s = std::get<2>(g);
    ++c.all;
    if (s == "V" || s == "E" || s == "C") ++c.validated;
    if (s == "C") ++c.enriched;
  }
  return c;
}

class Global2016 : public testing::StepDatabase {};

TEST_F(Global2016, OneDocumentWithTheCountsOfAFold) {
  Insert("RawOCIRTranche", Rows());
  ASSERT_FALSE(ComparisonGlobal(Base()));
  const std::vector<M> docs = All("GlobalComparison");
  ASSERT_EQ(docs.size(), 1u);
  const Counts want = Fold(Rows());
  EXPECT_EQ(docs[0].GetInt("all"), want.all);
  EXPECT_EQ(docs[0].GetInt("validated"), want.validated);
  EXPECT_EQ(docs[0].GetInt("enriched"), want.enriched);
  // Fixed numbers beside the fold, so that a mistake made alike in the fold and in the step does
  // not pass.
  EXPECT_EQ(want.all, 9);
  EXPECT_EQ(want.validated, 5);
  EXPECT_EQ(want.enriched, 2);
}

// The source rows add up over the two inserts: one V group gives all 1, then V and C give all 2
// and enriched 1. The equal _id shows that the second save writes over the first document rather
// than adding a new one.
TEST_F(Global2016, ASecondSaveReplacesTheDocumentAndKeepsItsId) {
  Insert("GlobalComparison", {M{{"all", Value(99)}}});
  Insert("RawOCIRTranche", {Raw({})});
  ASSERT_FALSE(ComparisonGlobal(Base()));
  const std::vector<M> first = All("GlobalComparison");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].GetInt("all"), 1);
  Insert("RawOCIRTranche", {Raw({{"status", Value("C")}})});
  ASSERT_FALSE(ComparisonGlobal(Base()));
  const std::vector<M> second = All("GlobalComparison");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].GetInt("all"), 2);
  EXPECT_EQ(second[0].GetInt("enriched"), 1);
  EXPECT_EQ(toolkit::JsonString(second[0].Get("_id")), toolkit::JsonString(first[0].Get("_id")));
}

TEST_F(Global2016, EmptySourceGivesZeros) {
  Insert("RawOCIRTranche", {});
  ASSERT_FALSE(ComparisonGlobal(Base()));
  const std::vector<M> docs = All("GlobalComparison");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].GetInt("all") + docs[0].GetInt("validated") + docs[0].GetInt("enriched"), 0);
  // Shows that the field was stored, which a sum of 0 alone does not.
  EXPECT_TRUE(docs[0].Has("all"));
}

TEST_F(Global2016, AConnectionThatCannotBeMadeLeavesTheDocumentAsItWas) {
  Insert("GlobalComparison", {M{{"all", Value(5)}, {"validated", Value(4)}, {"enriched", Value(3)}}});
  Insert("RawOCIRTranche", {Raw({})});
  // The failure has to come back before anything is saved. A run over the single row would give
  // all 1, so a kept 5 shows that no save took place.
  WriteConfig("embedded:/dev/null/not-a-folder");
  EXPECT_TRUE(ComparisonGlobal(Base()));
  const std::vector<M> docs = All("GlobalComparison");
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].GetInt("all"), 5);
}

}  // namespace
}  // namespace ed2016::generate
