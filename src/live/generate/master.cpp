// The receiver-country join and the master lists: FTE resource table,
// master countries and categories, CEF consider setting, global comparison.
#include <string>
#include <unordered_set>
#include <vector>

#include "edition/generate/steps.h"
#include "edition/helper/sort.h"
#include "edition/generate/global.h"
#include "live/generate/frame.h"
#include "live/generate/specs.h"
#include "live/generate/steps.h"
#include "toolkit/fmt.h"
#include "toolkit/value.h"

namespace live::generate {

using detail::Rows;
using detail::Saver;
using detail::Stage;
using detail::StepConnection;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Runs the steps that rewrite receiver countries and fill the master collections. A step opens its
// own connection first and returns the open error as its result text when that fails, so no work
// starts without a database. Apart from the FTE copy, which is done here, the steps pass the
// connection on to the shared edition functions with a fixed target name, while the join gets a
// location list and writes into the collection it reads.
std::string JoinReceiverCountry(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  // The Gulf locations (Saudi Arabia among them) and New York, in the order
  // of the read.
  static const std::vector<std::string> locations = {"DUBAI INT FIN CENTRE (DIFC)", "UNITED ARAB EMIRATES",
                                                     "NEW YORK", "SAUDI ARABIA"};
  return ::edition::generate::JoinReceiverCountryOn(**conn, tname, locations);
}

// Copies seven fields of the rows read into FTEResource_temp. A row keeps its _id, so a second run
// replaces the documents instead of adding copies. The result is success even when a save fails,
// because the save result is dropped.
std::string FTEResource(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  auto q = (*conn)->NewQuery();
  q->Select("teamfunctionname", "teamlocationbuilding", "buildingname", "address", "country",
            "fte", "legalentity")
      ->From(tname);
  Rows read = detail::Fetch(q);
  if (!read.cursor) return std::string(detail::kNoCursor);
  // A failed read goes on with the rows it has.
  Saver save(**conn, "FTEResource_temp");
  for (const M& row : read.rows) (void)save.Save(Value(row));
  return std::string(detail::kSuccess);
}

void DistinctArray(std::vector<std::string>& list) { edition::DistinctArray(list); }

std::string MasterCountry(const std::string& tname, const std::string& tname2) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  StepOutput out{**conn, "MasterCountry_temp", {}};
  return ::edition::generate::MasterCountryOn(out, tname, tname2, ::edition::generate::MasterCountryForm::Step);
}

// Works on the connection and target the caller put into out, so it opens nothing itself, and it
// passes the HandRun form where the step above passes Step.
std::string MasterCountryOn(StepOutput& out, const std::string& tname, const std::string& tname2) {
  return ::edition::generate::MasterCountryOn(out, tname, tname2, ::edition::generate::MasterCountryForm::HandRun);
}

std::string MasterCategory(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  return ::edition::generate::MasterCategoryOn(**conn, tname, "MasterCategory_temp");
}

std::string SaveConsider(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  return ::edition::generate::SaveConsiderOn(**conn, tname, "settingcef_temp");
}

std::string ComparisonGlobal(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  // A failed read counts the rows it has.
  return edition::generate::ComparisonGlobalOn(**conn, tname, "GlobalComparison_temp", kGlobalSaveOnFailedRead);
}

}  // namespace live::generate
