// The CEF assessment menu tree, shared by the run's menu step and the
// hand-run menu routes: they differ in where the grouped CEF rows come from,
// how a product name is cleaned and which mark of a product stands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "edition/models/models.h"
#include "live/generate/steps.h"
#include "toolkit/value.h"

namespace live::generate {

// The product function of a CEF product name: the text before the first
// " - ", with surrounding white space removed.
std::string ProductFunction(const std::string& subgroupname);

struct CefMenuRules {
  // The name a product is listed under (and shown as "field").
  std::function<std::string(const std::string&)> clean;
  // True: only the first row of an entity's (category, cleaned name) marks
  // the product and counts; false: every row counts and the last mark of a
  // product name stands.
  bool firstMarkWins = true;
};

// One menu record per (country, legal entity, region) in the order first
// met, each listing every category with every product found under it (in
// the order first met, one per cleaned name) and the entity's marks ("v"
// active and critical, "x" active, "-" inactive or absent) and counts.
// groups: the group keys of the grouped CEF rows (countryname,
// receiverlegalentity, regionname, categoryname, subgroupname, isactive,
// criticalind; missing values read as empty texts).
std::vector<edition::CEFMenuModel> CefMenuRecords(const std::vector<toolkit::M>& groups,
                                                  const CefMenuRules& rules);

// Saves the records into out.target through one save query; every record is
// tried, a failed save is printed and the first failure kept in out.
void SaveCefMenu(StepOutput& out, const std::vector<edition::CEFMenuModel>& records);

}  // namespace live::generate
