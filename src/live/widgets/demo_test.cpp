// The steps over a generated demo data set, checked against values computed
// here straight from the generated rows.
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demogen/demogen.h"
#include "live/widgets/steps.h"
#include "live/widgets/testdb.h"

namespace live::widgets {
namespace {

using testing::Combo;
using testing::GroupKey;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Keys = std::vector<std::string>;

constexpr const char* kDemoRaw = "RawOCIRTranche";
constexpr const char* kFte = "FTECore";
constexpr const char* kDemoMap = "MappingProcessReport";

// Rows of one extract as the import stores them: the header's keys, numbers
// for the numeric columns (0 when a field does not read as one).
std::vector<M> Rows(const demogen::File& f) {
  // The first line becomes the header and each later line a row. A last line without a newline
  // still counts, because its end is taken as the end of the content.
  std::vector<M> out;
  std::vector<std::string> header;
  std::size_t at = 0;
  while (at < f.content.size()) {
    std::size_t end = f.content.find('\n', at);
    if (end == std::string::npos) end = f.content.size();
    const std::string line = f.content.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Splits on the bar and keeps empty fields: "a||b" gives "a", "" and "b", and a trailing bar
    // gives a last empty field. Dropping them would shift later values under the wrong header key.
    for (;;) {
      const std::size_t bar = line.find('|', from);
      fields.push_back(line.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    if (header.empty()) {
      header = fields;
      continue;
    }
    M row = M::Make();
    // A line with fewer fields than the header leaves the remaining keys unset, and fields beyond
    // the header are ignored.
    for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) {
      const std::string& k = header[i];
      if (k == "servicefte" || k == "latitude" || k == "longitude" ||
          k == "FMI_Transaction_Volume" || k == "FMI_Transaction_Amount") {
        char* stop = nullptr;
        const double d = std::strtod(fields[i].c_str(), &stop);
        // The whole field must read as a number: "12.5" is stored as 12.5, but "12.5x" becomes 0.0
        // because strtod stops before the end.
        row.Set(k, Value(stop && *stop == 0 && !fields[i].empty() ? d : 0.0));
      } else if (k == "fte") {
        // Rounded to the nearest integer, halves away from zero, so "2.5" is stored as 3. Unlike
        // the columns above, a leading number is enough here: "2.6x" also gives 3.
        row.Set(k, Value(static_cast<std::int64_t>(std::llround(std::atof(fields[i].c_str())))));
      } else {
        row.Set(k, Value(fields[i]));
      }
    }
    out.push_back(row);
  }
  return out;
}

// The keys shared by the widget tables. The first test appends each widget's own keys to a copy,
// and the result defines which rows fall together in one output record.
const Keys kBase = {"receivercountry", "receiverlegalentity", "suppliercountry",
                    "supplierlegalentity", "suppliertype", "categoryname_", "productfunction",
                    "pfpcritical", "cefcritical", "legalcontractsignatory", "region",
                    "functiontype", "parentprocessname", "Global_Process_Owner"};

// Compares whole strings, so a country whose name merely contains one of these texts is still
// counted.
bool Placeholder(const std::string& c) {
  return c == "Dummy Country created by Tarvo" || c == "Dummy Country" ||
         c == "Dummy Country Offshore";
}

// The supplier type under which the daily statistics count a record. "IGS" joins "Teams", and a
// type containing "FMI" becomes "FMI", so "FMI_TPS" is counted there and not under "TPS". Other
// types pass through unchanged.
std::string Fold(const std::string& s) {
  if (s == "IGS") return "Teams";
  return s.find("FMI") != std::string::npos ? "FMI" : s;
}

// Loads the generated extracts into the test database and keeps the same rows in memory. A test
// runs a step on the stored rows and works out its expectation from the copies, so both sides
// start from identical values.
class DemoDataTest : public testing::StepDatabase {
 protected:
  void SetUp() override {
    testing::StepDatabase::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // inserts below would still run.
    if (HasFatalFailure()) return;
    demogen::Options o;
    // The expected counts are worked out from the rows, so another size or seed needs no new
    // numbers. The data must still satisfy the guards in the tests, such as at least three
    // statuses among the widget rows.
    o.rows = 800;
    o.seed = 11;
    std::vector<demogen::File> files;
    ASSERT_FALSE(demogen::Generate(o, files));
    for (const demogen::File& f : files) {
      if (f.kind == demogen::Kind::DV) raw_ = Rows(f);
      if (f.kind == demogen::Kind::FTE) fte_ = Rows(f);
      if (f.kind == demogen::Kind::MPP) mpp_ = Rows(f);
    }
    // With an empty extract, many later comparisons would pass as zero against zero, so the test
    // stops here instead.
    ASSERT_FALSE(raw_.empty());
    ASSERT_FALSE(fte_.empty());
    ASSERT_FALSE(mpp_.empty());
    Insert(kDemoRaw, raw_);
    Insert(kFte, fte_);
    Insert(kDemoMap, mpp_);
  }

  // Calls a step through the table, with names as the run passes them.
  std::string Call(const std::string& name, const std::vector<std::string>& names) {
    // The table is filled on the first call and kept in the fixture, so later calls within the
    // same test reuse it.
    if (table_.empty()) AddWidgetSteps(table_);
    return table_.at(name)(names);
  }

  // Joins the key values of each kept row into one text and counts the different texts. That is
  // the number of records a step should write when it groups the same rows by the same keys.
  std::size_t DistinctCount(const Keys& keys, const std::function<bool(const M&)>& keep) {
    std::set<std::string> seen;
    for (const M& r : raw_) {
      if (keep(r)) seen.insert(Combo(r, keys));
    }
    return seen.size();
  }

  std::vector<M> raw_, fte_, mpp_;
  generate::StepTable table_;
};

// The row filter expected of the widget tables: active must be exactly "Y", and a placeholder on
// either the receiving or the supplying side excludes the row.
bool WidgetRow(const M& r) {
  return r.GetString("active") == "Y" && !Placeholder(r.GetString("receivercountry")) &&
         !Placeholder(r.GetString("suppliercountry"));
}

TEST_F(DemoDataTest, WidgetLandingTooltipAndScenarioTables) {
  // Each entry holds the step name, the collection it writes, and the keys it groups by beyond
  // kBase. An empty list means kBase alone.
  const std::pair<const char*, std::pair<const char*, Keys>> widgets[] = {
      {"BiggestConsumerLevel", {"_biggestconsumer_levelprocess_temp", {}}},
      {"AssetsUtilized",
       {"_assetsutilized_temp", {"buildingid", "systemshublocation", "supplierid", "systemexternalyn"}}},
      {"BiggestSupplierLevel", {"_biggestsupplier_levelprocess_temp", {"functionname"}}},
      {"ComparisonRegion", {"_comparison_region_temp", {"psgid", "status"}}},
      {"DGMappingTeam", {"_dgmappingteam_temp", {"psgid", "status", "pfpprocessowner"}}},
      {"DonutServiceType", {"_donut_byservicetype_temp", {}}},
      {"PercentValidated", {"_percentvalidated_temp", {"psgid", "status"}}},
      {"ProcessCriticalServiceProvider", {"_processcriticalserviceprovider_temp", {}}},
      {"ProductNameCEF", {"_productnamecef_temp", {"subgroupid"}}},
      {"TPSByCountry", {"_tpsbycountry_temp", {"supplierid"}}},
      {"WorstValidated", {"_WorstValidated_temp", {"psgid", "status", "pfpprocessowner"}}},
      {"DgValidatedCountry", {"wganalisys_dgvalidatedcountry_temp", {"psgid", "status"}}},
      {"DgValidatedCountryField", {"wganalisys_dgvalidatedcountry_field_temp", {"status"}}},
  };
  for (const auto& [name, def] : widgets) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(name, {kDemoRaw}), "success");
    Keys keys = kBase;
    keys.insert(keys.end(), def.second.begin(), def.second.end());
    std::vector<M> docs = All(def.first);
    EXPECT_FALSE(docs.empty());
    // A step that lost a grouping key would merge rows and write too few records; one that gained
    // a key or skipped the filter could write too many.
    EXPECT_EQ(docs.size(), DistinctCount(keys, WidgetRow));
  }
  // Per status: the validation widgets hold the distinct combinations of each status.
  std::map<std::string, std::set<std::string>> perStatus;
  // Status is the map key and PSG id is appended to the text, so together with kBase these are the
  // same keys as listed for PercentValidated above, split by status.
  for (const M& r : raw_) {
    if (WidgetRow(r)) perStatus[r.GetString("status")].insert(Combo(r, kBase) + r.GetString("psgid"));
  }
  std::map<std::string, std::size_t> got;
  for (const M& d : All("_percentvalidated_temp")) ++got[GroupKey(d).GetString("status")];
  ASSERT_GE(perStatus.size(), 3u);
  // Only statuses found in the raw rows are visited. An extra status in the output would already
  // have broken the total compared in the loop above.
  for (const auto& [status, combos] : perStatus) EXPECT_EQ(got[status], combos.size()) << status;

  EXPECT_EQ(Call("DonutServiceFTE", {kDemoRaw}), "success");
  // FTE is itself a grouping key here, so two rows differing only in servicefte give two records.
  // Only the supplier types "IGS" and "Teams" take part.
  Keys withFte = kBase;
  withFte.push_back("servicefte");
  EXPECT_EQ(All("_donut_servicefte_temp").size(), DistinctCount(withFte, [](const M& r) {
              const std::string t = r.GetString("suppliertype");
              return WidgetRow(r) && (t == "IGS" || t == "Teams");
            }));

  const Keys landing = {"suppliertype", "receivercountry", "receiverlegalentity", "subgroupid",
                        "productfunction", "categoryname_", "cefcritical", "pfpcritical",
                        "supplierlegalentity", "functionname", "suppliercountry",
                        "functiontype", "servicefte"};
  EXPECT_EQ(Call("LandingDashboard", {kDemoRaw}), "success");
  // The filter accepts every row, so the landing table is expected to include inactive rows and
  // placeholder countries as well.
  EXPECT_EQ(All("LandingDashboard_temp").size(), DistinctCount(landing, [](const M&) { return true; }));

  // Tooltips: FTE of the active rows per receiving country.
  EXPECT_EQ(Call("TooltipMap", {kDemoRaw}), "success");
  EXPECT_EQ(Call("TooltipRowDetails", {kDemoRaw}), "success");
  // The tooltip tables may hold several records per country, so their FTE is added up by receiving
  // country before it is compared. Placeholder countries are not filtered out of the expectation.
  std::map<std::string, double> want, map, details;
  for (const M& r : raw_) {
    if (r.GetString("active") == "Y") want[r.GetString("receivercountry")] += r.GetFloat64("servicefte");
  }
  for (const M& d : All("TooltipMap_temp")) map[d.GetString("receivercountry")] += d.GetFloat64("fte");
  for (const M& d : All("TooltipRowDetails_temp")) {
    details[d.GetString("receivercountry")] += d.GetFloat64("fte");
  }
  // Compared before the loop, because map[country] would add a missing country with 0 and so
  // change the size.
  ASSERT_EQ(map.size(), want.size());
  for (const auto& [country, fte] : want) {
    // The sums are doubles that may have been added in a different order, so they are compared
    // within a small tolerance.
    EXPECT_NEAR(map[country], fte, 1e-6) << country;
    EXPECT_NEAR(details[country], fte, 1e-6) << country;
  }

  EXPECT_EQ(Call("ScenariosExcel", {kDemoRaw}), "success");
  std::vector<M> scen = All("ScenariosExcel_temp");
  ASSERT_FALSE(scen.empty());
  // The grouping keys are read off the first record the step wrote, leaving out the database's own
  // "_id", and are then used to count the distinct raw rows.
  Keys fifty;
  for (const auto& [k, v] : scen[0].entries()) {
    if (k != "_id") fifty.push_back(k);
  }
  EXPECT_EQ(fifty.size(), 48u);  // fifty keys less "checker" and "itbusiness"
  EXPECT_EQ(scen.size(), DistinctCount(fifty, [](const M&) { return true; }));
}

TEST_F(DemoDataTest, FmiTooltipsAndBuildings) {
  EXPECT_EQ(Call("TooltipMapFMI", {kDemoRaw}), "success");
  const Keys fmiKeys = {"receivercountry", "receiverlegalentity", "suppliercountry",
                        "supplierlegalentity", "categoryname_", "suppliertype", "functionname",
                        "parentprocessname", "suppliername", "legalcontractsignatory",
                        "FMI_CATEGORY_NAME", "FMI_Access_Type", "supplierid", "subgroupid"};
  std::map<std::string, double> fteByClass;
  // The supplier type must be exactly "FMI", so "FMI_TPS" is left out here although Fold would
  // count it as FMI.
  auto fmiRow = [](const M& r) {
    const std::string a = r.GetString("FMI_Access_Type");
    return r.GetString("active") == "Y" && r.GetString("suppliertype") == "FMI" &&
           (a == "Direct" || a == "Third Party");
  };
  for (const M& r : raw_) {
    if (!fmiRow(r)) continue;
    const bool same = r.GetString("receivercountry") + r.GetString("receiverlegalentity") ==
                      r.GetString("suppliercountry") + r.GetString("supplierlegalentity");
    // fmiRow has left only "Direct" and "Third Party", so the second choice means third party. A
    // direct row with equal sides becomes "Internal Direct", and a third-party row with different
    // sides "External Indirect".
    const std::string cls = std::string(r.GetString("FMI_Access_Type") == "Direct" ? "Internal" : "External") +
                            (same ? " Direct" : " Indirect");
    fteByClass[cls] += r.GetFloat64("servicefte");
  }
  std::vector<M> fmi = All("TooltipMapFMI_temp");
  EXPECT_FALSE(fmi.empty());
  EXPECT_EQ(fmi.size(), DistinctCount(fmiKeys, fmiRow));
  std::map<std::string, double> got;
  for (const M& d : fmi) got[d.GetString("classification")] += d.GetFloat64("fte");
  // Equal sizes show that no additional class was written; the loop then checks the FTE of each
  // expected class.
  EXPECT_EQ(got.size(), fteByClass.size());
  for (const auto& [cls, fte] : fteByClass) EXPECT_NEAR(got[cls], fte, 1e-6) << cls;

  // Buildings: one per distinct name, country and coordinates.
  std::set<std::string> places;
  // Coordinates that did not read as numbers were stored as 0 by Rows. Buildings that agree in
  // name and country and both lack readable coordinates therefore count as one place.
  for (const M& r : fte_) places.insert(Combo(r, {"buildingname", "country", "latitude", "longitude"}));
  EXPECT_EQ(Call("BuildingLocation", {kFte}), "success");
  EXPECT_EQ(All("BuildingLocation_temp").size(), places.size());
}

TEST_F(DemoDataTest, DailyStatisticsAgainstDirectCounts) {
  for (const char* step : {"DailyStatOne", "DailyStatTwo", "DailyStatThree", "DailyStatFour"}) {
    EXPECT_EQ(Call(step, {kDemoRaw, kDemoMap}), "oke") << step;
  }
  // Reads the collection that DailyStatOne has just written, so it has to come after the loop. It
  // reports "success", whereas the four statistics steps report "oke".
  EXPECT_EQ(Call("MasterFilterDailyStats", {"ReportDailyStatsOne_temp"}), "success");

  // Direct counts of raw records per (country, PSG id, folded type, measure).
  std::map<std::string, std::int64_t> counts;
  std::int64_t counted = 0;
  for (const M& r : raw_) {
    const std::string st = r.GetString("status"), psg = r.GetString("psgid");
    // Records without a PSG id, or with a status other than I, V or C, count in no measure.
    if (psg == "NULL" || (st != "I" && st != "V" && st != "C")) continue;
    const std::string base = r.GetString("receivercountry") + "|" + psg + "|" + Fold(r.GetString("suppliertype"));
    // The measures are cumulative: a confirmed record is also validated and mapped. One record
    // each of I, V and C gives MAPPED 3, VALIDATED 2 and CONFIRMED 1.
    ++counts[base + "|MAPPED"];
    if (st != "I") ++counts[base + "|VALIDATED"];
    if (st == "C") ++counts[base + "|CONFIRMED"];
    ++counted;
  }
  ASSERT_GT(counted, 0);
  const char* types[] = {"Teams", "TPS", "Systems", "FMI"};
  const char* measures[] = {"MAPPED", "VALIDATED", "CONFIRMED"};

  // Fourth table: one record per distinct report row.
  std::set<std::string> reportRows;
  std::map<std::string, std::set<std::string>> psgPerRegionCountry;
  std::set<std::string> filterCombos;
  for (const M& m : mpp_) {
    // Sets absorb repeated report rows, so a process listed twice for a region and country is
    // counted once.
    if (m.GetString("PSG_Id") == "NULL") continue;
    reportRows.insert(Combo(m, {"Region_Name", "Receiving_Country", "PSG_Id"}));
    psgPerRegionCountry[m.GetString("Region_Name") + "|" + m.GetString("Receiving_Country")].insert(
        m.GetString("PSG_Id"));
    filterCombos.insert(Combo(m, {"Region_Name", "Receiving_Country", "Legal_Entity_Name", "Category"}));
  }
  std::vector<M> four = All("ReportDailyStatsFour_temp");
  ASSERT_EQ(four.size(), reportRows.size());
  std::int64_t mappedSeen = 0;
  for (const M& d : four) {
    for (const char* t : types) {
      for (const char* m : measures) {
        const std::string key = d.GetString("receivercountry") + "|" + d.GetString("psgidgeneral") + "|" + t + "|" + m;
        // A key without raw records reads as 0 through counts[key], so a listed process with
        // nothing mapped is expected to have zero in its measures.
        EXPECT_EQ(d.GetInt(std::string(t) + m), counts[key]) << key;
        if (std::string(m) == "MAPPED") mappedSeen += counts[key];
      }
    }
  }
  EXPECT_GT(mappedSeen, 0);  // the demo's processes do meet its service rows

  // Third table: PSG ids and summed measures per region and country.
  std::vector<M> three = All("ReportDailyStatsThree_temp");
  ASSERT_EQ(three.size(), psgPerRegionCountry.size());
  for (const M& d : three) {
    const std::string country = d.GetString("receivercountry");
    const auto& psgs = psgPerRegionCountry[d.GetString("region") + "|" + country];
    EXPECT_EQ(d.GetInt("psgidgeneral"), static_cast<std::int64_t>(psgs.size()));
    for (const char* t : types) {
      for (const char* m : measures) {
        std::int64_t sum = 0;
        // Region is not part of the raw key, so a country listed under two regions has the same
        // raw records counted in both. With processes P1 and P2 mapped 3 and 2 times, the expected
        // MAPPED is 5.
        for (const std::string& p : psgs) sum += counts[country + "|" + p + "|" + t + "|" + m];
        EXPECT_EQ(d.GetInt(std::string(t) + m), sum) << country << t << m;
      }
    }
  }

  // First table and its filter master: one record per region, country, entity, category.
  EXPECT_EQ(All("ReportDailyStatsOne_temp").size(), filterCombos.size());
  // The filter master is expected to keep one record for each record of the first table, so both
  // are held against the same set.
  EXPECT_EQ(All("MasterFilterDailyStats_temp").size(), filterCombos.size());
  EXPECT_FALSE(All("ReportDailyStatsTwo_temp").empty());
}

}  // namespace
}  // namespace live::widgets
