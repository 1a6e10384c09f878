// The CEF assessment menu tree, shared by the run's menu step and the
// hand-run menu routes: they differ in where the grouped CEF rows come from,
// how a product name is cleaned and which mark of a product stands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "edition/generate/cef.h"
#include "edition/models/models.h"
#include "holdra/connection.h"
#include "live/generate/steps.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace live::generate {

// The product name rule, the menu rules and the tree builder
// (edition/generate/cef.h).
using ::edition::generate::CefMenuRecords;
using ::edition::generate::CefMenuRules;
using ::edition::generate::ProductFunction;

// Saves the records into out.target through one save query; every record is
// tried, a failed save is printed and the first failure kept in out.
void SaveCefMenu(StepOutput& out, const std::vector<edition::CEFMenuModel>& records);

// The rule that tells the CEF report rows of products: the CEF extract has
// no function type, so a report row is a product row when its "subgroupid"
// is one of the subgroup ids (as stored, a text) of the raw records in raw
// whose "functiontype" is "Product". narrow adds conditions on those raw
// records (one country, say). cursor false: the read gave no cursor.
struct ProductIds {
  bool cursor = false;
  std::vector<toolkit::Value> ids;
  toolkit::Error err;
};
ProductIds CefProductIds(holdra::IConnection& conn, const std::string& raw, const toolkit::M& narrow);

}  // namespace live::generate
