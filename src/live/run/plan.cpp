#include "live/run/plan.h"

#include <cstdint>
#include <string>
#include <vector>

#include "edition/generate/steps.h"

namespace live::run {

namespace {

using edition::engines::run::IndexPlan;
using edition::engines::run::Item;
using edition::engines::run::ItemKind;
using edition::engines::run::RunPlan;
using edition::engines::run::Source;
using Names = std::vector<std::string>;

// The detailed grid's combination collections (every non-empty set of the
// view codes, sorted and joined with "_").
constexpr const char* kGridCombinations[] = {
    "BP", "PF", "RCV", "SPL", "BP_PF", "BP_RCV", "BP_SPL", "PF_RCV", "PF_SPL", "RCV_SPL",
    "BP_PF_RCV", "BP_PF_SPL", "BP_RCV_SPL", "PF_RCV_SPL", "BP_PF_RCV_SPL"};

// The box codes the summary-box program writes a collection of their own
// for ("dataocirtrancesummarybox_<code>", beside its staging collection).
constexpr const char* kSummaryBoxCodes[] = {"Level1Process", "CEF",      "Suppliers", "FTE",
                                            "Contract",      "Buildings", "FMIS",      "Resolution"};

// The widget collections the analysis pages read with the receiving
// country as a filter (each keeps it as "_id.receivercountry"); each step
// writes into its collection as prepared, with that index.
constexpr const char* kCountryReadWidgets[] = {
    "_assetsutilized_temp",   "_biggestsupplier_levelprocess_temp", "_donut_byservicetype_temp",
    "_donut_servicefte_temp", "_processcriticalserviceprovider_temp", "_productnamecef_temp",
    "_tpsbycountry_temp"};

// The hand-run tables the run rebuilds at its end: the step's name, the
// source it reads, the final table it writes under "<table>_temp".
struct HandRunTable {
  const char* step;
  const char* source;
  const char* table;
};
constexpr HandRunTable kHandRunTables[] = {
    {"CEFReceiver", "raw", "CEFReceiver"},
    {"ServiceReadyReceiver", "raw", "ServiceReadyReceiver"},
    {"CEFSupplier", "raw", "CEFSupplier"},
    {"ServiceReadySupplier", "raw", "ServiceReadySupplier"},
    {"ServiceReadySupplierExternal", "raw", "ServiceReadySupplierExternal"},
    {"UniqueCut", "raw", "UniqueCut"},
    {"DonutReceiver", "raw", "SupplierTypeReceiver"},
    {"DonutSupplier", "raw", "SupplierTypeSupplier"},
    {"SummaryIntraReceiver", "summaryintra", "SummaryIntraReceiver"},
    {"SummaryIntraSupplier", "summaryintra", "SummaryIntraSupplier"},
    {"SummaryFMIReceiver", "summaryfmi", "SummaryFMIReceiver"},
    {"SummaryFMISupplier", "summaryfmi", "SummaryFMISupplier"},
    {"SummaryExternalReceiver", "summaryexternal", "SummaryExternalReceiver"},
    {"SummaryExternalSupplier", "summaryexternal", "SummaryExternalSupplier"},
    {"MasterFilterTab", "raw", "MasterFilterTab"},
    {"MasterCPO", "raw", "MasterCPO"},
    {"SummaryCPO", "mastercpo", "SummaryCPO"},
    {"FilterFMI", "raw", "FilterFMI"},
    {"InitiativeFMI", "raw", "InitiativeFMI"},
    {"InventoryFMI", "filterfmi", "InventoryFMI"},
};

// Steps at once (and as many report programs beside them): most steps keep
// fewer than three cores busy, so five keep the machine's cores fed while
// the report programs run beside them.
constexpr unsigned kStepsAtOnce = 5;

// The step that never runs beside others over very many raw records: the
// grouping of every raw record by its ninety fields, whose working memory is
// by far the largest (at 1,000,000 raw records ~1.6 GB over what the run
// holds, at 100,000 ~150 MB). Below kAloneFrom raw records it runs beside
// the others: nothing the run makes reads what it writes, and alone it held
// every other step and the report programs back by its 1.2-1.6 s at
// 100,000 records and 7 s at 1,000,000, while most of the machine's cores
// stayed idle. The grid combinations and the scenarios table, next in size,
// run beside others too.
// The hand-run summaries (SummaryIntraReceiver and the like) read their
// source a row at a time and need a few MB: they run beside others.
constexpr const char* kRunAlone[] = {"OCIRGroup"};
constexpr std::int64_t kAloneFrom = edition::generate::kWideGroupingAloneFrom;

Item StepItem(int number, std::string fn, Names args, std::string writes, Names prepare = {},
              Names probe = {}) {
  Item it;
  it.number = number;
  it.kind = ItemKind::Step;
  it.name = std::move(fn);
  it.args = std::move(args);
  if (!writes.empty()) it.writes = {std::move(writes)};
  it.prepare = std::move(prepare);
  it.probe = std::move(probe);
  return it;
}

Item ProgramItem(int number, std::string label, Names path, std::string outputLabel,
                 std::string staging) {
  Item it;
  it.number = number;
  it.kind = ItemKind::Program;
  it.name = std::move(label);
  it.programPath = std::move(path);
  it.outputLabel = std::move(outputLabel);
  // The programs read the raw records alone (their staging collection when
  // it holds a document).
  it.args = {"raw"};
  it.prepare = {staging};
  it.writes = {std::move(staging)};
  return it;
}

RunPlan MakePlan() {
  RunPlan p;
  p.totalProcess = kTotalProcess;
  p.sources = {
      {"raw", "RawOCIRTranche_temp", "RawOCIRTranche"},
      {"fte", "FTECore_temp", "FTECore"},
      {"mapping", "MappingProcessReport_temp", "MappingProcessReport"},
      {"cef", "rawcefreport_temp", "rawcefreport"},
      {"fteresource", "FTEResource_temp", "FTEResource"},
      {"ceffte", "CEFFTEResource_temp", "CEFFTEResource"},
      {"ceffte2", "CEFFTEResource2_temp", "CEFFTEResource2"},
      {"criticalfte", "CriticalFTEResource_temp", "CriticalFTEResource"},
      {"dailyone", "ReportDailyStatsOne_temp", "ReportDailyStatsOne"},
      {"systems", "SystemsDetailsReport_temp", "SystemsDetailsReport"},
      {"staff", "StaffDetailsReport_temp", "StaffDetailsReport"},
      // Tables of this run that the hand-run tables at its end are built from.
      {"summaryintra", "SummaryIntra_temp", "SummaryIntra"},
      {"summaryfmi", "SummaryFMI_temp", "SummaryFMI"},
      {"summaryexternal", "SummaryExternal_temp", "SummaryExternal"},
      {"mastercpo", "MasterCPO_temp", "MasterCPO"},
      {"filterfmi", "FilterFMI_temp", "FilterFMI"},
  };
  p.probeAtStart = {"raw", "fte", "mapping", "cef"};
  // Steps run three at a time, each as soon as those it depends on have
  // ended (each reads its sources and writes its own collections); those of
  // kRunAlone run alone. The report programs run beside the hand-run tables
  // that follow them.
  p.stepsAtOnce = kStepsAtOnce;

  auto ix = [&p](const char* coll, const char* name, Names keys) {
    p.indexes.push_back(IndexPlan{coll, name, std::move(keys)});
  };
  ix("LandingDashboard_temp", "indexlandingsupplier", {"suppliercountry"});
  ix("LandingDashboard_temp", "indexlandinglegal", {"supplierlegalentity"});
  ix("LandingDashboard_temp", "indexlandingfunctionname", {"functionname"});
  ix("GroupRawOCIRTranche_temp", "indexgroupocir", {"active", "receivercountry", "suppliercountry"});
  ix("MasterFilter_temp", "indexwidget",
     {"active", "receivercountry", "suppliercountry", "suppliertype", "receiverlegalentity",
      "supplierlegalentity", "legalcontractsignatory", "categoryname_", "cefcritical", "pfpcritical",
      "productfunction"});
  ix("SummaryIntra_temp", "indexintra1", {"receivercountry"});
  ix("SummaryIntra_temp", "indexintra2", {"suppliercountry"});
  ix("SummaryIntra_temp", "indexintra",
     {"receivercountry", "suppliercountry", "receiverlegalentity", "supplierlegalentity"});
  ix("SummaryExternal_temp", "indexexternal1", {"receivercountry"});
  ix("SummaryExternal_temp", "indexexternal2", {"suppliercountry"});
  ix("SummaryExternal_temp", "indexexternal",
     {"receivercountry", "suppliercountry", "receiverlegalentity", "legalcontractsignatory"});
  ix("SummaryInentity_temp", "indexinentity", {"receivercountry", "receiverlegalentity"});
  ix("SummaryInentity_temp", "indexinentity1", {"receivercountry"});
  ix("SummaryInentity_temp", "indexinentity2", {"suppliertype"});
  ix("SummaryInentity_temp", "indexinentity3", {"servicerefid", "subgroupid"});
  ix("SummaryInentity_temp", "indexinentity4", {"servicedescription"});
  ix("SummaryFMI_temp", "indexfmi",
     {"receivercountry", "suppliercountry", "receiverlegalentity", "supplierlegalentity"});
  ix("SummaryFMI_temp", "indexfmi1", {"receivercountry"});
  ix("SummaryFMI_temp", "indexfmi2", {"suppliercountry"});
  ix("SummaryFMI_temp", "indexfmi3", {"suppliertype"});
  ix("_WorstValidated_temp", "indexworstvalidated",
     {"_id.receivercountry", "_id.receiverlegalentity", "_id.suppliercountry", "_id.supplierlegalentity"});
  ix("ReportDailyStatsOne_temp", "indexrds1detail", {"psgiddetail"});
  ix("ReportDailyStatsOne_temp", "indexrds1general", {"psgidgeneral"});
  ix("ReportDailyStatsTwo_temp", "indexrds2detail", {"psgiddetail"});
  ix("ReportDailyStatsTwo_temp", "indexrds2general", {"psgidgeneral"});
  ix("ReportDailyStatsThree_temp", "indexrds3detail", {"psgiddetail"});
  ix("ReportDailyStatsThree_temp", "indexrds3general", {"psgidgeneral"});
  ix("ReportDailyStatsFour_temp", "indexrds4detail", {"psgiddetail"});
  ix("ReportDailyStatsFour_temp", "indexrds4general", {"psgidgeneral"});
  ix("ReportDailyStatsFour_temp", "indexrds4country", {"receivercountry"});
  ix("ReportDailyStatsFour_temp", "indexrds4region", {"region"});
  ix("dataocirtrancereport_temp", "indexdonut", {"receivercountry"});
  ix("dataocirtrancereport_temp", "indexdonut1", {"suppliercountry"});
  ix("dataocirtrancereport_temp", kReportLegalEntityIndexName, {"receiverlegalentity"});
  ix("dataocirtrancesummarybox_temp", "indexsummarybox", {"key.sbox"});
  // The receiving country an analyst picks first: the summary-box rows and
  // the widget collections the analysis pages group are read by it.
  ix("dataocirtrancesummarybox_temp", kCountryIndexNames[0], {"key.receivercountry"});
  for (const char* coll : kCountryReadWidgets) ix(coll, kCountryIndexNames[1], {"_id.receivercountry"});
  // The filter panels' look-ups read the master filter by it ("indexwidget"
  // leads with the active flag, which nearly every row shares).
  ix("MasterFilter_temp", kCountryIndexNames[2], {"receivercountry"});

  const Names raw = {"raw"};
  const Names fte = {"fte"};
  const Names rawFte = {"raw", "fte"};
  const Names rawMapping = {"raw", "mapping"};
  auto& items = p.items;
  items.push_back(StepItem(1, "JoinReceiverCountry", raw, ""));
  items.push_back(StepItem(2, "JoinReceiverCountryMPP", {"mapping"}, ""));
  items.push_back(StepItem(3, "LandingDashboard", raw, "LandingDashboard_temp", {"LandingDashboard_temp"}));
  items.push_back(StepItem(4, "OCIRGroup", raw, "GroupRawOCIRTranche_temp", {"GroupRawOCIRTranche_temp"}));
  items.push_back(StepItem(5, "FTEResource", fte, "FTEResource_temp"));
  items.push_back(StepItem(6, "BuildingLocation", fte, "BuildingLocation_temp"));
  items.push_back(StepItem(7, "EmailWidget", raw, "EmailWidget_temp"));
  items.push_back(StepItem(8, "MasterFilter", raw, "MasterFilter_temp", {"MasterFilter_temp"}));
  items.push_back(StepItem(9, "MasterCountry", {"raw", "fteresource"}, "MasterCountry_temp", {}, {"fteresource"}));
  items.push_back(StepItem(10, "MasterCategory", raw, "MasterCategory_temp"));
  items.push_back(StepItem(11, "SaveConsider", raw, "settingcef_temp"));
  items.push_back(StepItem(12, "SummaryIntra", raw, "SummaryIntra_temp", {"SummaryIntra_temp"}));
  items.push_back(StepItem(13, "SummaryExternal", raw, "SummaryExternal_temp", {"SummaryExternal_temp"}));
  items.push_back(StepItem(14, "SummaryInentity", raw, "SummaryInentity_temp", {"SummaryInentity_temp"}));
  // CriticalFTEResource and GenerateSummaryFTEResource probe what these two
  // write, and the report programs wait for those probes: started as soon
  // as the raw records are joined (their staging collections are dropped at every
  // run's start). They read the sources they are given alone.
  items.push_back(StepItem(15, "CEFFTEResourceNEW", rawFte, "CEFFTEResource_temp"));
  items.back().first = true;
  items.push_back(StepItem(16, "CEFFTEResourceNEW2", rawFte, "CEFFTEResource2_temp"));
  items.back().first = true;
  items.push_back(StepItem(17, "CriticalFTEResource", rawFte, "CriticalFTEResource_temp", {},
                           {"ceffte", "ceffte2"}));
  items.push_back(StepItem(18, "GenerateSummaryFTEResource", {"fte", "ceffte", "ceffte2", "criticalfte"},
                           "SummaryFTE_temp", {}, {"criticalfte"}));
  items.push_back(StepItem(19, "SummaryFMI", raw, "SummaryFMI_temp", {"SummaryFMI_temp"}));
  items.push_back(StepItem(20, "PopUpDonut", rawFte, "PopUpDonutFTE_temp"));
  items.push_back(StepItem(21, "PopUpDonutCountry", rawFte, "PopUpDonutFTECountry_temp"));
  // The CEF steps read "rawcefreport" by its final name: a newly imported
  // CEF extract is moved into place just before them.
  items.push_back(StepItem(22, "CEFAssessment", {}, "CEFAssessmentChart_temp"));
  items.back().promote = {"cef"};
  items.push_back(StepItem(23, "CEFAssessmentMenu", raw, "CEFAssessmentMenu_temp"));
  items.push_back(StepItem(24, "ComparisonGlobal", raw, "GlobalComparison_temp"));
  items.push_back(StepItem(25, "BiggestConsumerLevel", raw, "_biggestconsumer_levelprocess_temp"));
  items.push_back(StepItem(26, "AssetsUtilized", raw, "_assetsutilized_temp", {"_assetsutilized_temp"}));
  items.back().printBefore = "generate widget data";
  items.push_back(StepItem(27, "BiggestSupplierLevel", raw, "_biggestsupplier_levelprocess_temp",
                           {"_biggestsupplier_levelprocess_temp"}));
  items.push_back(StepItem(28, "ComparisonRegion", raw, "_comparison_region_temp"));
  items.push_back(StepItem(29, "DGMappingTeam", raw, "_dgmappingteam_temp"));
  items.push_back(StepItem(30, "DonutServiceType", raw, "_donut_byservicetype_temp",
                           {"_donut_byservicetype_temp"}));
  items.push_back(StepItem(31, "TooltipMapFMI", raw, "TooltipMapFMI_temp"));
  items.push_back(StepItem(32, "DonutServiceFTE", raw, "_donut_servicefte_temp", {"_donut_servicefte_temp"}));
  items.push_back(StepItem(33, "PercentValidated", raw, "_percentvalidated_temp"));
  items.push_back(StepItem(34, "ProcessCriticalServiceProvider", raw, "_processcriticalserviceprovider_temp",
                           {"_processcriticalserviceprovider_temp"}));
  items.push_back(StepItem(35, "ProductNameCEF", raw, "_productnamecef_temp", {"_productnamecef_temp"}));
  items.push_back(StepItem(36, "TPSByCountry", raw, "_tpsbycountry_temp", {"_tpsbycountry_temp"}));
  items.push_back(StepItem(37, "WorstValidated", raw, "_WorstValidated_temp", {"_WorstValidated_temp"}));
  items.push_back(StepItem(38, "DgValidatedCountry", raw, "wganalisys_dgvalidatedcountry_temp"));
  items.push_back(StepItem(39, "DgValidatedCountryField", raw, "wganalisys_dgvalidatedcountry_field_temp"));
  items.push_back(StepItem(40, "EmailWidget", raw, "EmailWidget_temp"));
  {
    // Among the longest steps at 1,000,000 raw records (a grouping by fifty
    // fields, 18 s when it started in its turn, late in the run, and ended
    // it alone): started as soon as the raw records are joined. It reads the raw
    // records alone.
    Item scenarios = StepItem(41, "ScenariosExcel", raw, "ScenariosExcel_temp");
    scenarios.first = true;
    items.push_back(std::move(scenarios));
  }
  {
    // MasterFilterDailyStats, the last step that probes before the report
    // programs, probes what this writes: started as soon as the raw records
    // are joined (its staging collection is dropped at every run's start), the
    // summary-box program, the run's last item to end, starts sooner (a
    // second at 100,000 raw records). It reads the sources it is given alone.
    Item dailyOne = StepItem(42, "DailyStatOne", rawMapping, "ReportDailyStatsOne_temp", {"ReportDailyStatsOne_temp"});
    dailyOne.first = true;
    items.push_back(std::move(dailyOne));
  }
  items.push_back(StepItem(43, "DailyStatTwo", rawMapping, "ReportDailyStatsTwo_temp", {"ReportDailyStatsTwo_temp"}));
  items.push_back(StepItem(44, "DailyStatThree", rawMapping, "ReportDailyStatsThree_temp",
                           {"ReportDailyStatsThree_temp"}));
  items.push_back(StepItem(45, "DailyStatFour", rawMapping, "ReportDailyStatsFour_temp", {"ReportDailyStatsFour_temp"}));
  items.push_back(StepItem(46, "MasterFilterDailyStats", {"dailyone"}, "MasterFilterDailyStats_temp", {},
                           {"dailyone"}));
  items.push_back(StepItem(47, "TooltipMap", raw, "TooltipMap_temp"));
  items.push_back(StepItem(48, "TooltipRowDetails", raw, "TooltipRowDetails_temp"));
  items.push_back(StepItem(49, "SummaryInentityCountry", raw, "SummaryInentityCountry_temp"));
  items.push_back(StepItem(50, "SummaryInentityLegal", raw, "SummaryInentityLegal_temp"));
  {
    // The detailed grid's combination collections, one staging collection
    // per combination of view codes.
    Item combinations = StepItem(51, "GridCombinations", raw, "");
    for (const char* name : kGridCombinations) combinations.writes.push_back(std::string(name) + "_temp");
    combinations.prepare = combinations.writes;
    // The run's longest step (a third of the run at 1,000,000 raw records):
    // started as soon as the raw records are joined, before the steps before it
    // (those that probe too: it reads the raw records alone).
    combinations.first = true;
    items.push_back(std::move(combinations));
  }
  items.push_back(ProgramItem(52, "report-join program", {"live", "modules", "reportjoin", "reportvisualitation"},
                              "report visualization out : ", "dataocirtrancereport_temp"));
  items.push_back(ProgramItem(53, "summary-box program", {"live", "modules", "summarybox", "summarybox"},
                              "report summary box out : ", "dataocirtrancesummarybox_temp"));
  for (const char* code : kSummaryBoxCodes) {
    items.back().alsoWrites.push_back(std::string("dataocirtrancesummarybox_") + code);
  }
  // The tables the hand-run routes build, rebuilt here by the same bodies so
  // that every page reflects this run: the receiver and supplier view
  // tables, the per-country summaries, the view tabs' filter master, the CPO
  // and FMI tables. A table built from another reads this run's copy of it
  // when that holds documents.
  int number = 54;
  for (const HandRunTable& t : kHandRunTables) {
    Item it = StepItem(number++, t.step, {t.source}, std::string(t.table) + "_temp");
    if (std::string(t.source) != "raw") it.probe = {t.source};
    items.push_back(std::move(it));
  }
  for (Item& it : items) {
    for (const char* name : kRunAlone) {
      if (it.name != name) continue;
      it.alone = true;
      it.aloneFrom = kAloneFrom;
    }
  }
  Item drops;
  drops.number = number++;
  drops.kind = ItemKind::SwapPrepare;
  drops.name = "swap";
  drops.probe = {"systems", "staff"};
  items.push_back(drops);
  Item renames;
  renames.number = number++;
  renames.kind = ItemKind::SwapMove;
  renames.name = "swap";
  items.push_back(renames);

  p.stagedExtracts = {"raw", "fte", "mapping", "systems", "staff", "cef"};
  p.derived = {"LandingDashboard", "GroupRawOCIRTranche", "FTEResource", "BuildingLocation", "EmailWidget",
               "MasterFilter", "MasterCountry", "MasterCategory", "settingcef", "SummaryIntra",
               "SummaryExternal", "SummaryInentity", "CEFFTEResource", "CEFFTEResource2",
               "CriticalFTEResource", "SummaryFTE", "SummaryFMI", "PopUpDonutFTE", "PopUpDonutFTECountry",
               "CEFAssessmentChart", "CEFAssessmentMenu", "GlobalComparison", "_biggestconsumer_levelprocess",
               "_assetsutilized", "_biggestsupplier_levelprocess", "_comparison_region", "_dgmappingteam",
               "_donut_byservicetype", "TooltipMapFMI", "_donut_servicefte", "_percentvalidated",
               "_processcriticalserviceprovider", "_productnamecef", "_tpsbycountry", "_WorstValidated",
               "wganalisys_dgvalidatedcountry", "wganalisys_dgvalidatedcountry_field", "ScenariosExcel",
               "ReportDailyStatsOne", "ReportDailyStatsTwo", "ReportDailyStatsThree", "ReportDailyStatsFour",
               "MasterFilterDailyStats", "TooltipMap", "TooltipRowDetails", "SummaryInentityCountry",
               "SummaryInentityLegal"};
  for (const char* name : kGridCombinations) p.derived.push_back(name);
  for (const HandRunTable& t : kHandRunTables) p.derived.push_back(t.table);
  p.reportGateSource = "raw";
  p.reports = {"dataocirtrancereport", "dataocirtrancesummarybox"};
  return p;
}

}  // namespace

const RunPlan& LivePlan() {
  static const RunPlan plan = MakePlan();
  return plan;
}

}  // namespace live::run
