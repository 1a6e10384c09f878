// The steps that the database builds alone: one aggregation each, ending in
// "$out" on the step's staging collection.
#include <string>
#include <vector>

#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"

namespace live::widgets {

namespace {

using detail::FieldRefs;
using detail::LiftGroupKeys;
using detail::OutStep;
using detail::Stage;
using detail::Texts;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Keys = std::vector<std::string>;

// The dimensions of the analysis page's filter; every widget collection keeps them.
const Keys& BaseFilterKeys() {
  // Every widget step groups on these names, so adding one splits the rows of each widget table
  // more finely and removing one merges them. They are read as field names of the source, so the
  // spelling, including the trailing underscore of categoryname_, has to match the stored fields.
  static const Keys keys = {"receivercountry", "receiverlegalentity", "suppliercountry",
                            "supplierlegalentity", "suppliertype", "categoryname_",
                            "productfunction", "pfpcritical", "cefcritical",
                            "legalcontractsignatory", "region", "functiontype",
                            "parentprocessname", "Global_Process_Owner"};
  return keys;
}

// Active rows outside the placeholder countries.
M WidgetMatch() {
  // The three conditions hold together: a row with a placeholder on just one side is dropped as
  // well. "$nin" also matches a row that lacks the field, so a missing country does not exclude a
  // row.
  return M{{"active", Value("Y")},
           {"receivercountry", Value(M{{"$nin", Value(Texts(detail::PlaceholderCountries()))}})},
           {"suppliercountry", Value(M{{"$nin", Value(Texts(detail::PlaceholderCountries()))}})}};
}

// One widget step: match, group on the base keys and the extras, write out.
std::string WidgetStep(const std::string& raw, const Keys& extra, const std::string& target,
                       bool servicesOnly = false) {
  M match = WidgetMatch();
  // Adds a further condition to the match; the active and country conditions stay in force.
  if (servicesOnly) match.Set("suppliertype", Value(M{{"$in", Value(Texts({"IGS", "Teams"}))}}));
  // A copy, because the base list is a shared static: appending the extras to it would leak them
  // into the steps that follow.
  Keys keys = BaseFilterKeys();
  keys.insert(keys.end(), extra.begin(), extra.end());
  // There is no "$project" here, so the keys stay nested under "_id" in the written documents,
  // unlike in the distinct and tooltip tables. "$out" has to come last, and it replaces what the
  // target held, so a repeated run does not pile up rows.
  List stages{Stage("$match", Value(match)),
              Stage("$group", Value(M{{"_id", Value(FieldRefs(keys))}})),
              Stage("$out", Value(target))};
  return OutStep(raw, stages);
}

// Distinct combinations of keys over every row of the source, lifted to
// top-level fields.
std::string DistinctStep(const std::string& source, const Keys& keys, const std::string& target) {
  // No "$match" comes first, so inactive rows and placeholder countries take part too.
  List stages{Stage("$group", Value(M{{"_id", Value(FieldRefs(keys))}})),
              Stage("$project", Value(LiftGroupKeys(keys))), Stage("$out", Value(target))};
  return OutStep(source, stages);
}

// FTE per combination of keys over the active rows.
List TooltipStages(const Keys& keys, const std::string& target) {
  // Rows alike in every key are added up: servicefte 1.5 and 2 give one document with fte 3.5.
  // "$sum" skips values that are not numbers, so a group without a numeric one gets 0.
  M group{{"_id", Value(FieldRefs(keys))}, {"fte", Value(M{{"$sum", Value("$servicefte")}})}};
  M project = LiftGroupKeys(keys);
  // The projection passes on just what it names; without this entry the sum would be lost before
  // "$out".
  project.Set("fte", Value(1));
  // The match is looser than the widget steps' one: active rows of placeholder countries are
  // counted here.
  return List{Stage("$match", Value(M{{"active", Value("Y")}})), Stage("$group", Value(group)),
              Stage("$project", Value(project)), Stage("$out", Value(target))};
}

std::string TooltipStep(const std::string& raw, const Keys& keys, const std::string& target) {
  return OutStep(raw, TooltipStages(keys, target));
}

// The order matters: TooltipRowDetailsOn inserts by position and counts on parentprocessname being
// at index 7.
const Keys& TooltipKeys() {
  static const Keys keys = {"receivercountry",     "receiverlegalentity", "suppliercountry",
                            "supplierlegalentity", "categoryname_",       "suppliertype",
                            "functionname",        "parentprocessname",   "suppliername",
                            "legalcontractsignatory", "FMI_CATEGORY_NAME"};
  return keys;
}

}  // namespace

std::string BiggestConsumerLevel(const std::string& raw) {
  return WidgetStep(raw, {}, "_biggestconsumer_levelprocess_temp");
}
std::string AssetsUtilized(const std::string& raw) {
  return WidgetStep(raw, {"buildingid", "systemshublocation", "supplierid", "systemexternalyn"},
                    "_assetsutilized_temp");
}
std::string BiggestSupplierLevel(const std::string& raw) {
  return WidgetStep(raw, {"functionname"}, "_biggestsupplier_levelprocess_temp");
}
std::string ComparisonRegion(const std::string& raw) {
  return WidgetStep(raw, {"psgid", "status"}, "_comparison_region_temp");
}
std::string DGMappingTeam(const std::string& raw) {
  return WidgetStep(raw, {"psgid", "status", "pfpprocessowner"}, "_dgmappingteam_temp");
}
std::string DonutServiceType(const std::string& raw) {
  return WidgetStep(raw, {}, "_donut_byservicetype_temp");
}
// servicefte is a key here, not a sum: two rows alike in every key with 1.5 each leave one
// document, while 1.5 and 2 leave two.
std::string DonutServiceFTE(const std::string& raw) {
  return WidgetStep(raw, {"servicefte"}, "_donut_servicefte_temp", true);
}
std::string PercentValidated(const std::string& raw) {
  return WidgetStep(raw, {"psgid", "status"}, "_percentvalidated_temp");
}
std::string ProcessCriticalServiceProvider(const std::string& raw) {
  return WidgetStep(raw, {}, "_processcriticalserviceprovider_temp");
}
std::string ProductNameCEF(const std::string& raw) {
  return WidgetStep(raw, {"subgroupid"}, "_productnamecef_temp");
}
std::string TPSByCountry(const std::string& raw) {
  return WidgetStep(raw, {"supplierid"}, "_tpsbycountry_temp");
}
std::string WorstValidated(const std::string& raw) {
  return WidgetStep(raw, {"psgid", "status", "pfpprocessowner"}, "_WorstValidated_temp");
}
std::string DgValidatedCountry(const std::string& raw) {
  return WidgetStep(raw, {"psgid", "status"}, "wganalisys_dgvalidatedcountry_temp");
}
std::string DgValidatedCountryField(const std::string& raw) {
  return WidgetStep(raw, {"status"}, "wganalisys_dgvalidatedcountry_field_temp");
}

// servicefte is again part of the combination, so rows that differ in nothing but their FTE stay
// apart.
std::string LandingDashboard(const std::string& raw) {
  return DistinctStep(raw,
                      {"suppliertype", "receivercountry", "receiverlegalentity", "subgroupid",
                       "productfunction", "categoryname_", "cefcritical", "pfpcritical",
                       "supplierlegalentity", "functionname", "suppliercountry", "functiontype",
                       "servicefte"},
                      "LandingDashboard_temp");
}

std::string TooltipMap(const std::string& raw) {
  return TooltipStep(raw, TooltipKeys(), "TooltipMap_temp");
}

// The contract id splits the map's rows: a combination with FTE 2 under one contract and 3 under
// another is one row of 5 in TooltipMap and two rows here.
std::string TooltipRowDetails(const std::string& raw) {
  Keys keys = TooltipKeys();
  keys.push_back("contractid");
  return TooltipStep(raw, keys, "TooltipRowDetails_temp");
}

std::string TooltipRowDetailsOn(holdra::IConnection& conn, const std::string& raw,
                                const std::string& target) {
  // The hand-run table also tells processes and product functions apart.
  Keys keys = TooltipKeys();
  // Index 8 is the place right after parentprocessname. The next insert counts on this one having
  // shifted the rest, giving parentprocessname, processname, productfunction, suppliername.
  keys.insert(keys.begin() + 8, "processname");
  keys.insert(keys.begin() + 9, "productfunction");
  keys.push_back("contractid");
  return detail::RunOut(conn, raw, TooltipStages(keys, target));
}

std::string ScenariosExcel(const std::string& raw) {
  // One document per distinct combination of these fields, so a row disappears only when it equals
  // another in every one of them.
  static const Keys keys = {
      "receivercountry", "receiverlegalentity", "supplierlegalentity", "suppliercountry",
      "productfunction", "categoryname_", "contractid", "contractdescription",
      "legalcontractsignatory", "contractavailable", "iscontractglobal", "contractlibrary",
      "perpetualcontractresolution", "contractexpiry", "contractresolutioncritical", "checker",
      "contractmeetspra", "contractresolutionlangproofed", "slaid", "sladescription",
      "Slaparentreference", "slamanagername", "slaocircompliant", "armslengthchargingstructure",
      "slabasisforrecharge", "iscrefid", "iscdescription", "suppliercount", "receivercount",
      "parentprocessname", "processname", "servicedescription", "functionname", "suppliername",
      "servicefte", "buildingname", "teamcostcentre", "vendorid", "servicetype", "itbusiness",
      "itameuc", "hublocationcountry", "systemshublocation", "qvtownindbuilding",
      "sharedindbuilding", "entitynamebuilding", "buildingid", "buildingownerid", "suppliertype",
      "systemexternalyn"};
  return DistinctStep(raw, keys, "ScenariosExcel_temp");
}

std::string MasterFilterDailyStats(const std::string& one) {
  // Spelled out by hand because one key differs from the field it reads: categoryname_ is filled
  // from categoryname.
  M id{{"region", Value("$region")},
       {"receivercountry", Value("$receivercountry")},
       {"receiverlegalentity", Value("$receiverlegalentity")},
       {"categoryname_", Value("$categoryname")}};
  // The projection works on the group's key names, hence categoryname_ with the underscore here.
  List stages{Stage("$group", Value(M{{"_id", Value(id)}})),
              Stage("$project", Value(LiftGroupKeys({"region", "receivercountry",
                                                     "receiverlegalentity", "categoryname_"}))),
              Stage("$out", Value("MasterFilterDailyStats_temp"))};
  return OutStep(one, stages);
}

}  // namespace live::widgets
