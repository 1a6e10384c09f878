// The CEF assessment steps over the uploaded CEF report rows: the short
// product name, the chart's criteria key and amounts, and the menu tree.
// Working keys are lists of the texts they join, so a value that itself
// holds a separator can neither cut a value short nor make two combinations
// share a key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "edition/generate/frame.h"
#include "edition/models/models.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "toolkit/value.h"

namespace edition::generate {

// The product function of a CEF product name: the text before the first
// " - ", with surrounding white space removed.
std::string ProductFunction(const std::string& subgroupname);

// ---- the assessment chart ----

// The ten key parts of a CEF report row: country, legal entity, category,
// short product name, then the six text criteria (retail, non-retail,
// liabilities, customer accounts, counterparties, alternative providers).
using CefChartKey = std::vector<std::string>;
CefChartKey CefChartKeyOf(const toolkit::M& row);

// An amount of a CEF report row: integers as they are, anything else read as
// a number rounded to two decimals (texts that are no number, absent and
// other values give 0).
double CefAmount(const toolkit::M& row, std::string_view field);

// The running totals of one key and its last row's sub-group, CEO and
// delegate.
struct CefCriteria {
  double assets = 0, committed = 0, tradevolume = 0, tradevalue = 0, notional = 0;
  std::int64_t subgroupid = 0;
  std::string ceo, delegate;
  void Add(const toolkit::M& row);
};

// A chart record's fields (new id) from a key and its totals.
void FillCefChart(CEFAssessmentFields& rec, const CefChartKey& key, const CefCriteria& c);

// ---- the assessment menu ----

// The grouped CEF rows of the menu: the rows of source that meet rowFilter
// (the edition's categories), one per distinct (regionname, countryname,
// receiverlegalentity, categoryname, subgroupname, isactive, criticalind);
// rows holds each group's key.
Rows CefMenuGroups(holdra::IConnection& conn, const std::string& source, const holdra::Filter& rowFilter);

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
// groups: the group keys of the grouped CEF rows (missing values read as
// empty texts).
std::vector<CEFMenuModel> CefMenuRecords(const std::vector<toolkit::M>& groups, const CefMenuRules& rules);

}  // namespace edition::generate
