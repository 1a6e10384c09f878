/*
 * Projects the barrier type and the counted flag of the same generated records in one aggregation
 * and compares the two row by row. EveryFlagMix supplies the records, which go through an embedded
 * store, so the expressions are evaluated by the aggregation itself. The expected flag is worked
 * out from the projected type, not from the record's flags, so the test ties the two expressions
 * to each other and does not check the type rules.
 */
#include "reports/common.h"

#include <gtest/gtest.h>

#include "reports/testfixture.h"
#include "toolkit/bytes.h"

namespace reports {
namespace {

using namespace reports::testing;

// Every supplier type the barrier rules tell apart, and one they do not,
// over every mix of the flags they read: "Y", "N" and the flag missing.
std::vector<M> EveryFlagMix() {
  const std::vector<const char*> types = {"IGS", "FMI", "Teams", "TPS", "FMI_TPS", "Systems"};
  const std::vector<const char*> flags = {"slainplace", "slaocircompliant", "doi",
                                          "contractresolutioncritical", "contractavailable",
                                          "contractresolutionlangproofed", "contractmeetspra"};
  std::vector<M> out;
  std::size_t mixes = 1;
  // Seven flags in three states give 3^7 = 2187 mixes, so six types make 13122 records.
  for (std::size_t i = 0; i < flags.size(); ++i) mixes *= 3;
  for (const char* type : types) {
    for (std::size_t mix = 0; mix < mixes; ++mix) {
      M m{{"suppliertype", type}, {"mix", std::int64_t(mix)}};
      std::size_t rest = mix;
      for (const char* f : flags) {
        // The mix number is read as base-3 digits, lowest first: mix 5 leaves slainplace out, sets
        // slaocircompliant to "N" and the other five flags to "Y".
        const std::size_t pick = rest % 3;
        rest /= 3;
        if (pick < 2) m.Set(f, pick == 0 ? "Y" : "N");
      }
      out.push_back(m);
    }
  }
  return out;
}

TEST(BarrierRules, ACountedBarrierIsABarrierTypeOtherThanTheTwoNoDoiTypes) {
  TempDir dir;
  auto s = OpenEmbedded(dir.path());
  ASSERT_TRUE(s);
  const std::vector<M> records = EveryFlagMix();
  ASSERT_FALSE(s->InsertMany(kDb, "records", records));
  auto c = s->Aggregate(
      kDb, "records",
      List{M{{"$project", M{{"_id", 0}, {"type", BarrierTypeExpr()}, {"counted", CountedBarrierExpr()}}}}},
      true);
  ASSERT_FALSE(c.err) << c.err.Text();
  std::size_t seen = 0, counted = 0, uncounted = 0, noDoi = 0;
  M row;
  while (c.value->Next(row)) {
    ++seen;
    const Value& type = row.Get("type");
    const std::string* text = type.AsString();
    const bool isNoDoi = text && (*text == kBarrierNoDoiAndSla || *text == kBarrierNoDoiNonCompliantSla);
    const bool barrier = !type.IsNil() && !isNoDoi;
    const bool* flag = row.Get("counted").AsBool();
    // A flag that is null or not a boolean must stop the test before it is dereferenced.
    ASSERT_NE(flag, nullptr) << toolkit::JsonString(Value(row));
    EXPECT_EQ(*flag, barrier) << toolkit::JsonString(Value(row));
    (*flag ? counted : uncounted) += 1;
    noDoi += isNoDoi ? 1 : 0;
    row = M();
  }
  EXPECT_FALSE(c.value->Err());
  c.value->Close();
  EXPECT_EQ(seen, records.size());
  // Each side of the rule is reached, the uncounted types included.
  EXPECT_GT(counted, 0u);
  EXPECT_GT(uncounted, 0u);
  EXPECT_GT(noDoi, 0u);
}

}  // namespace
}  // namespace reports
