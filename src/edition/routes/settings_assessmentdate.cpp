// Assessment-date rules per country ("settingassessmentdate").
#include <algorithm>

#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kRules = "settingassessmentdate";

// A value that may be compared as it is: text, number and, where the
// edition allows it, boolean.
bool Plain(const EditionProfile& p, const Value& v) {
  return v.AsString() != nullptr || v.IsNumber() ||
         (p.AssessmentDateQueryBooleans && v.AsBool() != nullptr);
}

// A body key that may become a condition.
bool QueryKey(const EditionProfile& p, const std::string& key) {
  if (key.empty() || key[0] == '$') return false;
  const auto& only = p.AssessmentDateQueryKeys;
  return only.empty() || std::find(only.begin(), only.end(), key) != only.end();
}

}  // namespace

Value GetListCountry(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "Get List Country", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  toolkit::List rows;
  // The countries read before a failure are no list: the failure answers.
  if (ReadFailure f = ReadRows(base, Read("rawcefreport").Group({"countryname"}), rows); f.err) {
    ri.Message = f.err.Text();
    ri.Data = Value();
    return route.Answer();
  }
  ri.IsError = false;
  return Value(rows);
}

Value GetSettingAssessmentDate(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "Setting Assessment Date", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  M p;
  if (toolkit::Error e = DecodeObject(k, p)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  std::vector<holdra::Filter> conditions;
  for (const auto& [key, value] : p.entries()) {
    if (!QueryKey(base.Profile(), key) || !Plain(base.Profile(), value)) continue;
    conditions.push_back(holdra::Filter{key, "$eq", value});
  }
  Read r(kRules);
  if (!conditions.empty()) r.where = {holdra::And(conditions)};
  toolkit::List rows;
  ReadFailure f = ReadRows(base, r, rows);
  // Settings read part-way are not the stored settings: no rows with the failure.
  if (f.err) {
    ri.Message = f.err.Text();
    ri.Data = Value();
    return route.Answer();
  }
  ri.Data = Value(rows);
  ri.IsError = false;
  return route.Answer();
}

Value SaveSettingAssessmentDate(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Save Data", "Save Setting Assessment Date", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!IsAdministrator(k)) return route.Answer();
  ResultInfo& ri = route.Result();
  M p;
  if (toolkit::Error e = DecodeObject(k, p)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  if (p.GetString("_id").empty()) p.Set("_id", Value(toolkit::RandomString(32)));
  if (toolkit::Error e = SaveDocument(base, kRules, p)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  ri.IsError = false;
  return route.Answer();
}

}  // namespace edition::routes
