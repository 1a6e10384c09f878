// The CEF assessment menu of the 2016 run: the grouped CEF report rows of
// the two categories turned into one menu record per entity
// (edition/generate/cef.h): every category, every product, first row of a
// short product name wins.
#include "2016/generate/stepconnection.h"
#include "2016/generate/steps.h"
#include "2016/generate/summaries.h"
#include "2016/generate/tables.h"
#include "edition/generate/cef.h"

namespace ed2016::generate {

toolkit::Error CEFAssessmentMenu(const edition::BaseController& base, const Into& into) {
  detail::StepConnection conn(base);
  if (!conn) return conn.err();
  edition::generate::Rows read = edition::generate::CefMenuGroups(*conn, "rawcefreport", CefMenuRowFilter());
  if (!read.cursor) return NoCursorError();
  // A menu built from part of the rows would leave entities out: nothing is
  // saved then.
  if (read.err) return read.err;
  const auto records = edition::generate::CefMenuRecords(
      read.rows, edition::generate::CefMenuRules{edition::generate::ProductFunction, true});
  edition::generate::Saver save(*conn, into("CEFAssessmentMenu"));
  for (const edition::CEFMenuModel& rec : records) (void)save.Save(toolkit::Value(rec));
  return toolkit::Error();
}

}  // namespace ed2016::generate
