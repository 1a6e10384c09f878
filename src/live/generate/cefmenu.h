// The CEF assessment menu tree, shared by the run's menu step and the
// hand-run menu routes: they differ in where the grouped CEF rows come from,
// how a product name is cleaned and which mark of a product stands.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "edition/generate/cef.h"
#include "edition/models/models.h"
#include "live/generate/steps.h"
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

}  // namespace live::generate
