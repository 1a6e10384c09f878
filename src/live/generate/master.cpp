// The receiver-country join and the master lists: FTE resource table,
// master countries and categories, CEF consider setting, global comparison.
#include <string>
#include <unordered_set>
#include <vector>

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

std::string JoinReceiverCountry(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  auto q = (*conn)->NewQuery();
  q->Where(holdra::And(holdra::In("receivercountry", "DUBAI INT FIN CENTRE (DIFC)",
                                  "UNITED ARAB EMIRATES", "NEW YORK", "SAUDI ARABIA")))
      ->From(tname);
  Rows read = detail::Fetch(q);
  if (!read.cursor) return std::string(detail::kNoCursor);

  std::vector<M> joined;
  joined.reserve(read.rows.size());
  for (M& row : read.rows) {
    // A row that carries its uploaded country was rewritten by an earlier
    // run: its country and legal entity are already the joined ones.
    if (row.Has("originalreceivercountry")) continue;
    const std::string c = row.GetString("receivercountry");
    if (c == "DUBAI INT FIN CENTRE (DIFC)" || c == "UNITED ARAB EMIRATES" || c == "SAUDI ARABIA") {
      row.Set("receiverlegalentity", Value(row.GetString("receiverlegalentity") + " ~ " + c));
      row.Set("receivercountry", Value("UNITED ARAB EMIRATES"));
    } else if (c == "NEW YORK") {
      row.Set("receivercountry", Value("UNITED STATES OF AMERICA"));
    }
    row.Set("originalreceivercountry", Value(c));
    joined.push_back(row);
  }
  detail::SaveDistinct(**conn, tname, joined);
  return std::string(detail::kSuccess);
}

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

namespace {

std::string MasterCountryWith(StepOutput& out, const std::string& tname, const std::string& tname2,
                              bool route) {
  // The run leaves the placeholder countries out; the route keeps them and
  // prints each document before its save.
  auto q1 = out.conn.NewQuery();
  if (!route) q1->Where(detail::NotPlaceholderFilter("receivercountry"));
  q1->From(tname)->Group("receivercountry");
  Rows receivers = detail::Fetch(q1);
  if (!receivers.cursor) return std::string(detail::kNoCursor);

  auto q2 = out.conn.NewQuery();
  if (!route) q2->Where(detail::NotPlaceholderFilter("country"));
  q2->From(tname2)->Group("country");
  Rows fte = detail::Fetch(q2);
  if (!fte.cursor) return std::string(detail::kNoCursor);

  std::vector<std::string> countries;
  countries.reserve(receivers.rows.size() + fte.rows.size());
  for (const M& row : receivers.rows) countries.push_back(detail::GroupOf(row).GetString("receivercountry"));
  for (const M& row : fte.rows) countries.push_back(detail::GroupOf(row).GetString("country"));
  DistinctArray(countries);

  Saver save(out.conn, out.target);
  for (const std::string& c : countries) {
    const M doc{{"_id", Value(toolkit::ObjectId::New())}, {"country", Value(c)}};
    if (route) toolkit::Println(Value(doc));
    if (toolkit::Error e = save.Save(Value(doc))) out.SaveFailed(e);
  }
  return std::string(detail::kSuccess);
}

}  // namespace

std::string MasterCountry(const std::string& tname, const std::string& tname2) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  StepOutput out{**conn, "MasterCountry_temp", {}};
  return MasterCountryWith(out, tname, tname2, false);
}

std::string MasterCountryOn(StepOutput& out, const std::string& tname, const std::string& tname2) {
  return MasterCountryWith(out, tname, tname2, true);
}

std::string MasterCategory(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  List stages{
      Stage("$match", Value(M{{"active", Value("Y")},
                              {"receivercountry", detail::NotPlaceholder()},
                              {"suppliercountry", detail::NotPlaceholder()}})),
      Stage("$group", Value(M{{"_id", Value("$categoryname_")}})),
      Stage("$out", Value("MasterCategory_temp")),
  };
  Rows out = detail::Pipe(**conn, tname, stages);
  if (!out.cursor) return std::string(detail::kNoCursor);
  if (out.err) return out.err.Text();
  return std::string(detail::kSuccess);
}

std::string SaveConsider(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  List stages{
      Stage("$match", Value(M{{"categoryname_", Value(M{{"$nin", Value(List{Value("NULL"), Value("")})}})},
                              {"receivercountry", detail::NotPlaceholder()},
                              {"suppliercountry", detail::NotPlaceholder()}})),
      // The business function is the constant empty text, not a field.
      Stage("$group", Value(M{{"_id", Value(M{{"categoryname_", Value("$categoryname_")},
                                               {"businessfunction", Value("")}})}})),
      Stage("$project", Value(M{{"_id", Value("$_id.categoryname_")},
                                {"businessfunction", Value("$_id.businessfunction")}})),
      Stage("$out", Value("settingcef_temp")),
  };
  Rows out = detail::Pipe(**conn, tname, stages);
  if (!out.cursor) return std::string(detail::kNoCursor);
  if (out.err) return out.err.Text();
  return std::string(detail::kSuccess);
}

std::string ComparisonGlobal(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  // A failed read counts the rows it has.
  return edition::generate::ComparisonGlobalOn(**conn, tname, "GlobalComparison_temp", kGlobalSaveOnFailedRead);
}

}  // namespace live::generate
