// The CEF assessment chart of the 2016 run: the CEF report rows of the two
// categories grouped in the application by their ten-part key
// (edition/generate/cef.h), one record per distinct key carrying the key's
// totals and its last row's sub-group, CEO and delegate.
#include <map>
#include <vector>

#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "2016/generate/summaries.h"
#include "2016/generate/tables.h"
#include "2016/models/models.h"
#include "edition/generate/cef.h"

namespace ed2016::generate {

using edition::generate::CefChartKey;
using edition::generate::CefCriteria;
using edition::generate::Rows;
using toolkit::M;

namespace {

// The CEF report rows of the two categories, on a connection of their own,
// in the database's order. A read that fails is answered as an error.
toolkit::Error getRawCEF(const edition::BaseController& base, std::vector<M>& rows) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  auto q = conn->NewQuery();
  q->Where(holdra::And(std::vector<holdra::Filter>{CefMenuRowFilter()}))->From("rawcefreport");
  Rows read = edition::generate::Fetch(q);
  if (!read.cursor) return NoCursorError();
  if (read.err) return read.err;
  rows = std::move(read.rows);
  return toolkit::Error();
}

}  // namespace

toolkit::Error CEFAssessment(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  std::vector<M> rows;
  // Totals of a partial read would be wrong: nothing is saved then.
  if (toolkit::Error e = getRawCEF(base, rows)) return e;

  std::map<CefChartKey, CefCriteria> totals;
  std::vector<const CefChartKey*> keys;  // distinct keys in the order of their first rows
  for (const M& row : rows) {
    auto [it, added] = totals.try_emplace(edition::generate::CefChartKeyOf(row));
    it->second.Add(row);
    if (added) keys.push_back(&it->first);
  }

  edition::generate::Saver save(*conn, into("CEFAssessmentChart"));
  for (const CefChartKey* key : keys) {
    ed2016::CEFAssessmentModel rec;
    edition::generate::FillCefChart(rec, *key, totals.at(*key));
    // The first failed save ends the step; the records saved before stay.
    if (toolkit::Error e = save.Save(toolkit::Value(rec))) return e;
  }
  return toolkit::Error();
}

}  // namespace ed2016::generate
