// The CEF assessment steps over the uploaded CEF report rows
// ("rawcefreport"): the assessment chart's criteria records and the
// assessment page's menu tree of the raw records' products.
//
// Working keys are kept as lists of the texts they join, so a value that
// itself holds a separator can neither cut a value short nor make two
// combinations share a key.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "edition/models/models.h"
#include "live/generate/cefmenu.h"
#include "live/generate/frame.h"
#include "live/generate/specs.h"
#include "live/generate/steps.h"
#include "live/models/models.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/value.h"

namespace live::generate {

using detail::Rows;
using detail::StepConnection;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr std::string_view kCEFSource = "rawcefreport";
constexpr std::string_view kOke = "oke";

using Key = edition::generate::CefChartKey;

// Every row of the CEF report, read on a connection of its own.
Rows getRawCEF() {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return Rows{};
  auto q = (*conn)->NewQuery();
  q->From(std::string(kCEFSource));
  return detail::Fetch(q);
}

}  // namespace

std::string CEFAssessment() {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  Rows read = getRawCEF();
  if (!read.cursor) return std::string(detail::kNoCursor);

  // First pass: totals per criteria key, and the key of every row in order.
  std::map<Key, edition::generate::CefCriteria> totals;
  std::vector<const Key*> order;
  order.reserve(read.rows.size());
  for (const M& row : read.rows) {
    auto [it, added] = totals.try_emplace(edition::generate::CefChartKeyOf(row));
    (void)added;
    it->second.Add(row);
    order.push_back(&it->first);
  }

  // Second pass: one record per row, carrying its key's totals.
  std::vector<Value> records;
  records.reserve(order.size());
  for (const Key* key : order) {
    live::CEFAssessmentModel rec;
    edition::generate::FillCefChart(rec, *key, totals.at(*key));
    records.emplace_back(rec);
  }
  // Unlike the other steps, the first failed save ends this one.
  if (toolkit::Error e = detail::SaveUntilFailure(**conn, "CEFAssessmentChart_temp", records)) return e.Text();
  return std::string(kOke);
}

std::string CEFAssessmentMenu(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  StepOutput out{**conn, "CEFAssessmentMenu_temp", {}};
  return CEFAssessmentMenuOn(out, false, tname);
}

ProductIds CefProductIds(holdra::IConnection& conn, const std::string& raw, const M& narrow) {
  M match{{"functiontype", Value("Product")}};
  if (!narrow.IsNil()) {
    for (const auto& [k, v] : narrow.entries()) match.Set(k, v);
  }
  Rows read = detail::Pipe(
      conn, raw,
      toolkit::List{Value(M{{"$match", Value(match)}}),
                    Value(M{{"$group", Value(M{{"_id", Value(M{{"subgroupid", Value("$subgroupid")}})}})}})});
  ProductIds out;
  out.cursor = read.cursor;
  out.err = read.err;
  for (const M& r : read.rows) out.ids.push_back(Value(r.Get("_id").ToMap().GetString("subgroupid")));
  return out;
}

std::string CEFAssessmentMenuOn(StepOutput& out, bool strictRead, const std::string& tname) {
  const ProductIds products = CefProductIds(out.conn, tname, M::Make());
  if (!products.cursor) return std::string(detail::kNoCursor);
  if (strictRead && products.err) return std::string(detail::kFetchPrefix) + products.err.Text();
  Rows read = edition::generate::CefMenuGroups(out.conn, std::string(kCEFSource),
                                               holdra::In("subgroupid", products.ids));
  if (!read.cursor) return std::string(detail::kNoCursor);
  // The run goes on with the rows a failed fetch has; a hand run stops.
  if (strictRead && read.err) return std::string(detail::kFetchPrefix) + read.err.Text();

  SaveCefMenu(out, CefMenuRecords(read.rows, CefMenuRules{ProductFunction, true}));
  return std::string(kOke);
}

void SaveCefMenu(StepOutput& out, const std::vector<edition::CEFMenuModel>& records) {
  detail::SaveAll save(out.conn, out.target, [&out](const toolkit::Error& e) { out.SaveFailed(e); });
  for (const edition::CEFMenuModel& rec : records) save.Add(Value(rec));
  save.Flush();
}

}  // namespace live::generate
