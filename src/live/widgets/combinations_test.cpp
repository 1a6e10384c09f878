// The grid's combination collections written through one grouping shared by
// every row code hold, byte for byte and in the same order, what each row
// code's own grouping writes, and what is written one collection at a time
// (or a few documents at a time) is what several writers at once write.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "edition/analysis/detailgrid.h"
#include "edition/analysis/testrecords.h"
#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"
#include "live/widgets/testdb.h"
#include "toolkit/bytes.h"

namespace live::widgets {
namespace {

using toolkit::M;
using toolkit::Value;

class CombinationsTest : public testing::StepDatabase {};

// Raw records whose keys repeat: fields drawn from small pools with "NULL",
// empty texts, nulls and absent fields among them, and inactive records.
std::vector<M> PooledRecords() {
  const edition::analysis::testing::Pools pools = {
      {"active", {Value("Y"), Value("Y"), Value("N")}},
      {"receivercountry", {Value("FR"), Value("DE"), Value("NULL")}},
      {"receiverlegalentity", {Value("E1"), Value("E2")}},
      {"suppliercountry", {Value("FR"), Value()}},
      {"supplierlegalentity", {Value("S1"), Value("")}},
      {"categoryname_", {Value("Markets"), Value("Cards")}},
      {"productfunction", {Value("Eq"), Value("NULL")}},
      {"parentprocessname", {Value("P1"), Value("P2"), Value("NULL")}},
      {"processname", {Value("Q1"), Value("NULL")}},
      {"servicedescription", {Value("D1"), Value("NULL")}},
      {"Global_Process_Owner", {Value("G1"), Value("G2")}},
      {"suppliertype", {Value("Systems"), Value("FMI_System"), Value("FMI"), Value("FMI_TPS"), Value("IGS"),
                        Value("Teams")}},
      {"subgroupid", {Value("I1"), Value("I2")}},
      {"supplierid", {Value("I1"), Value("I2"), Value("NULL")}},
      {"suppliername", {Value("N1"), Value("N2"), Value("NULL")}},
      {"systemshublocation", {Value("H1"), Value("NULL")}},
      {"hublocationcountry", {Value("C1"), Value("C2")}},
      {"systemexternalyn", {Value("Y"), Value("N"), Value("NULL"), Value()}},
      {"buildingid", {Value("B1"), Value("B2"), Value("NULL")}},
      {"buildingname", {Value("BN1"), Value("BN2")}},
      {"contractid", {Value("K1"), Value("NULL")}},
      {"contractdescription", {Value("KD1"), Value("KD2")}},
      {"FMI_CATEGORY_NAME", {Value("NULL"), Value("Payments")}},
      {"FMI_Access_Type", {Value("A"), Value("B")}},
      {"functionname", {Value("F1"), Value("F2")}},
      {"teamcostcentre", {Value("T1"), Value("T2")}},
      {"servicefte", {Value(0.5), Value(2.0)}},
      {"iscrefid", {Value("R1"), Value("NULL")}},
      {"iscdescription", {Value("RD1"), Value("RD2")}},
      {"slaid", {Value("L1"), Value("NULL"), Value("")}},
      {"sladescription", {Value("LD1"), Value("LD2")}},
  };
  return edition::analysis::testing::DrawRecords(pools, 600, 7, 15);
}

// Two records alike but for a field the row code BDG does not group by and a
// supplier id that is 1 in one and 1.0 in the other: equal as group keys,
// read as different texts by the TEAM column.
std::vector<M> NumberedSupplierIds() {
  std::vector<M> out = PooledRecords();
  for (const auto& [gpo, id] : {std::pair{"G1", Value(std::int64_t{1})}, std::pair{"G2", Value(1.0)}}) {
    out.push_back(M{{"active", "Y"},           {"buildingid", "B9"},     {"buildingname", "BN9"},
                    {"suppliertype", "IGS"},   {"parentprocessname", "P9"}, {"Global_Process_Owner", gpo},
                    {"supplierid", id},        {"receivercountry", "FR"}});
  }
  return out;
}

// Numbers (0 among them) beside the texts of a field the documents show and
// no count reads: the shared grouping still serves every row code.
std::vector<M> NumberedField(const std::string& field) {
  std::vector<M> out = PooledRecords();
  for (std::size_t i = 0; i < out.size(); i += 5) {
    M copy = M::Make();
    for (const auto& [k, v] : out[i].entries()) copy.Set(k, v);
    copy.Set(field, i % 2 ? Value(std::int64_t(i % 3)) : Value(double(i % 4) / 2));
    out[i] = copy;
  }
  return out;
}

TEST_F(CombinationsTest, SharedGroupingWritesWhatEachRowCodesOwnGroupingWrites) {
  const auto sharing = edition::analysis::ShareCombinationGrouping();
  ASSERT_TRUE(sharing);
  auto listed = [](const std::vector<std::string>& l, const std::string& f) {
    return std::find(l.begin(), l.end(), f) != l.end();
  };
  // A row field of some combination that no count reads.
  std::string shown;
  for (const std::string& rowCode : edition::analysis::ColumnCodes()) {
    for (const std::string& name : edition::analysis::CombinationNames()) {
      const auto plan = edition::analysis::PlanCombination(rowCode, edition::analysis::CombinationCodes(name));
      for (const std::string& f : plan.rowFields)
        if (shown.empty() && listed(sharing->groupKey, f) && !listed(sharing->texts, f)) shown = f;
    }
  }
  ASSERT_FALSE(shown.empty());

  struct Case {
    const char* raw;
    std::vector<M> records;
  };
  const Case cases[] = {
      {"RawTexts", PooledRecords()},
      {"RawNumbers", NumberedSupplierIds()},  // the counts read numbers: each row code groups alone
      {"RawNumberedRows", NumberedField(shown)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Insert(c.raw, c.records);
    detail::StepConnection conn;
    ASSERT_FALSE(conn.Error()) << conn.Error().Text();
    ASSERT_EQ(GridCombinationsOn(conn.Conn(), c.raw, std::string("_shared") + c.raw), "success");
    ASSERT_EQ(GridCombinationsEachOn(conn.Conn(), c.raw, std::string("_each") + c.raw), "success");
    ASSERT_EQ(GridCombinationsOneWriterOn(conn.Conn(), c.raw, std::string("_one") + c.raw), "success");
    // Slices of a few documents: each written while the next is encoded.
    ASSERT_EQ(GridCombinationsSlicedOn(conn.Conn(), c.raw, std::string("_sliced") + c.raw, 7), "success");
    std::size_t documents = 0;
    for (const std::string& name : edition::analysis::CombinationNames()) {
      SCOPED_TRACE(name);
      const std::vector<M> each = All(name + "_each" + c.raw);
      documents += each.size();
      for (const char* way : {"_shared", "_one", "_sliced"}) {
        SCOPED_TRACE(way);
        const std::vector<M> other = All(name + way + c.raw);
        ASSERT_EQ(other.size(), each.size());
        for (std::size_t i = 0; i < each.size(); ++i) {
          std::vector<std::uint8_t> a, b;
          ASSERT_FALSE(toolkit::ToBson(other[i], a));
          ASSERT_FALSE(toolkit::ToBson(each[i], b));
          ASSERT_EQ(a, b) << "document " << i << "\n" << toolkit::JsonString(Value(other[i])) << "\n"
                          << toolkit::JsonString(Value(each[i]));
        }
      }
    }
    EXPECT_GT(documents, 2000u);
  }
}

// Each document shows its row's values as the raw records hold them: a row
// field a value some record has for it (a null where none is shown, never a
// text for it), a field that is no row field of the combination a null, the
// "_id" the same elements, the counts 64-bit integers.
TEST_F(CombinationsTest, DocumentsShowTheRecordsValuesOfTheirRowFields) {
  namespace a = edition::analysis;
  const std::vector<M> records = NumberedField("suppliercountry");
  Insert("RawShown", records);
  detail::StepConnection conn;
  ASSERT_FALSE(conn.Error()) << conn.Error().Text();
  ASSERT_EQ(GridCombinationsOn(conn.Conn(), "RawShown", "_shown"), "success");
  auto bson = [](const Value& v) {
    std::vector<std::uint8_t> out;
    EXPECT_FALSE(toolkit::ToBson(M{{"", v}}, out));
    return out;
  };
  // Per field, the BSON of every value a record holds (null always allowed).
  std::map<std::string, std::set<std::vector<std::uint8_t>>> held;
  for (const M& r : records)
    for (const auto& [k, v] : r.entries()) held[k].insert(bson(v));
  const std::vector<std::string>& codes = a::ColumnCodes();
  std::size_t documents = 0, nulls = 0, numbers = 0;
  for (const std::string& name : a::CombinationNames()) {
    SCOPED_TRACE(name);
    for (const M& d : All(name + "_shown")) {
      ++documents;
      const std::string rowCode = d.GetString("key5Type");
      const a::GridPlan plan = a::PlanCombination(rowCode, a::CombinationCodes(name));
      const M id = d.Get("_id").ToMap();
      ASSERT_EQ(id.entries().size() + codes.size(), d.entries().size() - 1);
      for (const auto& [k, v] : d.entries()) {
        if (k == "_id" || k == "key5Type") continue;
        if (std::find(codes.begin(), codes.end(), k) != codes.end()) {
          EXPECT_TRUE(v.AsInt64()) << k;
          continue;
        }
        const Value* inId = id.Find(k);
        ASSERT_TRUE(inId) << k;
        EXPECT_EQ(bson(*inId), bson(v)) << k;
        const bool rowField = std::find(plan.rowFields.begin(), plan.rowFields.end(), k) != plan.rowFields.end();
        if (v.IsNil()) {
          ++nulls;
          continue;
        }
        EXPECT_TRUE(rowField) << k << " of " << rowCode << " shows " << toolkit::JsonString(v);
        if (!v.AsString()) ++numbers;
        EXPECT_TRUE(held[k].count(bson(v))) << k << " shows " << toolkit::JsonString(v);
      }
    }
  }
  EXPECT_GT(documents, 2000u);
  EXPECT_GT(nulls, 0u);
  EXPECT_GT(numbers, 0u);
}

}  // namespace
}  // namespace live::widgets
