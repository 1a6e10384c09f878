#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "live/widgets/steps.h"
#include "live/widgets/testdb.h"

namespace live::widgets {
namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kRaw = "RawOCIRTranche";
constexpr const char* kMap = "MappingProcessReport";

M Rep(const char* region, const char* country, const char* entity, const char* cat,
      const char* psg) {
  return M{{"Region_Name", region},       {"Receiving_Country", country},
           {"Legal_Entity_Name", entity}, {"Category", cat},
           {"PSG_Id", psg}};
}

M Raw(const char* country, const char* entity, const char* cat, const char* type,
      const char* status, const char* psg) {
  M m{{"receivercountry", country}, {"receiverlegalentity", entity}, {"categoryname_", cat},
      {"status", status},           {"psgid", psg}};
  if (type) m.Set("suppliertype", type);
  return m;
}

std::vector<std::string> TextList(const M& d, const char* key) {
  std::vector<std::string> out;
  const Value v = d.Get(key);
  if (const List* l = v.AsList()) {
    for (const Value& item : l->items()) out.push_back(toolkit::ToString(item));
  }
  return out;
}

using DailyStatsTest = testing::StepDatabase;

class DailyStatsFixture : public DailyStatsTest {
 protected:
  void Load() {
    Insert(kMap, {
        Rep("EMEA", "FRANCE", "BANK FR", "Markets", "P1"),
        Rep("EMEA", "FRANCE", "BANK FR", "Markets", "P2"),  // listed, nothing mapped
        Rep("EMEA", "FRANCE", "BANK FR", "Markets", "P1"),  // repeated row
        Rep("WEST", "FRANCE", "BANK FR", "Markets", "P1"),  // same process, other region
        Rep("EMEA", "SPAIN", "BANK ES", " Retail ", "P3"),  // padded category
        Rep("EMEA", "SPAIN", "BANK ES", "Retail", "P3"),
        Rep("EMEA", "SPAIN", "BANK ES", "Retail", "NULL"),  // no PSG id: out
    });
    Insert(kRaw, {
        Raw("FRANCE", "BANK FR", "Markets", "IGS", "I", "P1"),
        Raw("FRANCE", "BANK FR", "Markets", "Teams", "V", "P1"),
        Raw("FRANCE", "BANK FR", "Markets", "Teams", "C", "P1"),
        Raw("FRANCE", "BANK FR", "Markets", "FMI_TPS", "C", "P1"),
        Raw("FRANCE", "BANK FR", "Markets", "TPS", "E", "P1"),  // status not counted
        Raw("FRANCE", "BANK FR", "Markets", "TPS", "v", "P1"),  // lower case: not counted
        Raw("FRANCE", "BANK FR", "Markets", "TPS", "V", "P9"),  // process not listed
        Raw("SPAIN", "BANK ES", "Retail", "TPS", "V", "P3"),
        Raw("SPAIN", "BANK ES", "Retail", nullptr, "I", "P3"),  // no supplier type
    });
  }
};

TEST_F(DailyStatsFixture, FirstTableCountsPerGroupWithLists) {
  Load();
  Insert("ReportDailyStatsOne_temp", {M{{"region", "LEFTOVER"}}});
  EXPECT_EQ(DailyStatOne(kRaw, kMap), "oke");
  std::vector<M> docs = All("ReportDailyStatsOne_temp");
  std::map<std::string, std::vector<M>> byRegionCountry;
  for (const M& d : docs) {
    byRegionCountry[d.GetString("region") + "/" + d.GetString("receivercountry")].push_back(d);
  }
  ASSERT_EQ(docs.size(), 4u);  // EMEA FR, WEST FR, and two Spanish ones (padding kept apart)
  ASSERT_EQ(byRegionCountry["EMEA/FRANCE"].size(), 1u);
  const M fr = byRegionCountry["EMEA/FRANCE"][0];
  EXPECT_EQ(fr.GetString("categoryname"), "Markets");
  EXPECT_FALSE(fr.Has("categoryname_"));
  std::vector<std::string> general = TextList(fr, "psgidgeneral");
  std::sort(general.begin(), general.end());
  EXPECT_EQ(general, (std::vector<std::string>{"P1", "P2"}));
  EXPECT_EQ(TextList(fr, "psgiddetail"), (std::vector<std::string>{"P1"}));
  // IGS folds into Teams, FMI_TPS into FMI; E, lower case and unlisted PSG ids count nowhere.
  const std::map<std::string, std::int64_t> want = {
      {"TeamsMAPPED", 3}, {"TeamsVALIDATED", 2}, {"TeamsCONFIRMED", 1},
      {"FMIMAPPED", 1},   {"FMIVALIDATED", 1},   {"FMICONFIRMED", 1},
      {"TPSMAPPED", 0},   {"TPSVALIDATED", 0},   {"TPSCONFIRMED", 0},
      {"MAPPED", 0},      {"VALIDATED", 0},      {"CONFIRMED", 0}};
  for (const auto& [k, v] : want) EXPECT_EQ(fr.GetInt(k), v) << k;
  EXPECT_FALSE(fr.Has("IGSMAPPED"));
  // The other region counts the same records.
  EXPECT_EQ(byRegionCountry["WEST/FRANCE"].at(0).GetInt("TeamsMAPPED"), 3);
  // Padded and plain category: two records, equal trimmed texts, own totals.
  // The padded report row matches no raw record (keys compare exactly).
  int detailed = 0;
  for (const M& es : byRegionCountry["EMEA/SPAIN"]) {
    EXPECT_EQ(es.GetString("categoryname"), "Retail");
    EXPECT_EQ(TextList(es, "psgidgeneral"), (std::vector<std::string>{"P3"}));
    const bool matched = !TextList(es, "psgiddetail").empty();
    detailed += matched;
    EXPECT_EQ(es.GetInt("TPSMAPPED"), matched ? 1 : 0);
    EXPECT_EQ(es.GetInt("MAPPED"), matched ? 1 : 0);  // the record without supplier type
    EXPECT_EQ(es.GetInt("VALIDATED"), 0);
  }
  EXPECT_EQ(detailed, 1);
  // Rows left by an interrupted run are gone.
  for (const M& d : docs) EXPECT_NE(d.GetString("region"), "LEFTOVER");
}

TEST_F(DailyStatsFixture, CoarserTablesCountPsgIds) {
  Load();
  EXPECT_EQ(DailyStatTwo(kRaw, kMap), "oke");
  EXPECT_EQ(DailyStatThree(kRaw, kMap), "oke");
  EXPECT_EQ(DailyStatFour(kRaw, kMap), "oke");

  std::vector<M> two = All("ReportDailyStatsTwo_temp");
  ASSERT_EQ(two.size(), 3u);  // Markets, " Retail ", "Retail"
  for (const M& d : two) {
    if (d.GetString("categoryname") != "Markets") continue;
    EXPECT_EQ(d.GetInt("psgidgeneral"), 2);
    EXPECT_EQ(d.GetInt("psgiddetail"), 1);
    EXPECT_EQ(d.GetInt("TeamsMAPPED"), 3);
    EXPECT_EQ(d.GetInt("FMICONFIRMED"), 1);
  }

  std::vector<M> three = All("ReportDailyStatsThree_temp");
  ASSERT_EQ(three.size(), 3u);  // EMEA FR, WEST FR, EMEA ES
  for (const M& d : three) {
    if (d.GetString("region") == "EMEA" && d.GetString("receivercountry") == "SPAIN") {
      EXPECT_EQ(d.GetInt("psgidgeneral"), 1);
      EXPECT_EQ(d.GetInt("psgiddetail"), 1);
      EXPECT_EQ(d.GetInt("TPSVALIDATED"), 1);
    }
  }

  // One record per distinct report row, untrimmed texts, a single PSG id each.
  std::vector<M> four = All("ReportDailyStatsFour_temp");
  ASSERT_EQ(four.size(), 4u);  // EMEA FR P1, EMEA FR P2, WEST FR P1, EMEA ES P3
  for (const M& d : four) {
    EXPECT_EQ(d.Get("psgidgeneral").kind(), toolkit::Kind::String);
    if (d.GetString("psgidgeneral") == "P2") {
      EXPECT_EQ(d.GetString("psgiddetail"), "");
      EXPECT_EQ(d.GetInt("TeamsMAPPED"), 0);
    } else if (d.GetString("psgidgeneral") == "P1") {
      EXPECT_EQ(d.GetString("psgiddetail"), "P1");
      EXPECT_EQ(d.GetInt("TeamsVALIDATED"), 2);
    }
  }
}

TEST_F(DailyStatsTest, EmptyReportOrNoCountedRecords) {
  Insert(kRaw, {Raw("FRANCE", "BANK FR", "Markets", "TPS", "V", "P1")});
  EXPECT_EQ(DailyStatOne(kRaw, "nothing"), "oke");
  EXPECT_TRUE(All("ReportDailyStatsOne_temp").empty());

  Insert(kMap, {Rep("EMEA", "FRANCE", "BANK FR", "Markets", "P1")});
  EXPECT_EQ(DailyStatOne("noRaw", kMap), "oke");
  std::vector<M> one = All("ReportDailyStatsOne_temp");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(TextList(one[0], "psgidgeneral"), (std::vector<std::string>{"P1"}));
  EXPECT_TRUE(TextList(one[0], "psgiddetail").empty());
  for (const std::string& k : one[0].Keys()) EXPECT_EQ(k.find("MAPPED"), std::string::npos) << k;
  EXPECT_EQ(DailyStatFour("noRaw", kMap), "oke");
  std::vector<M> four = All("ReportDailyStatsFour_temp");
  ASSERT_EQ(four.size(), 1u);
  EXPECT_EQ(four[0].GetString("psgidgeneral"), "P1");
  EXPECT_EQ(four[0].GetString("psgiddetail"), "");
}

}  // namespace
}  // namespace live::widgets
