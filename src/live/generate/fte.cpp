// The steps that match service rows to the FTE team rows of their supplier:
// the CEF and critical FTE tables and the FTE supply-kind donuts. Their
// rules are the shared ones (edition/generate/fte.h); this edition reads its
// FTE core source and writes the staging collections.
#include "live/generate/fte.h"

#include <string>
#include <vector>

#include "live/generate/specs.h"
#include "live/generate/steps.h"
#include "toolkit/value.h"

namespace live::generate {

namespace detail {

Rows getAllData(holdra::IConnection& conn, const std::string& coll, std::vector<std::string> fields) {
  return edition::generate::getAllData(conn, coll, CefProductCondition(), std::move(fields));
}

}  // namespace detail

using detail::Rows;
using detail::StepConnection;
using edition::generate::FteLookup;
using edition::generate::KindSums;
using toolkit::M;
using toolkit::Value;

namespace {

// The CEF FTE tables: one record per CEF product service of an IGS or Teams
// supplier. With function, the key holds the function name too and the
// record is a plain map that leaves the unmatched fields out.
std::string CEFFTE(const std::string& tname, const std::string& tname2, bool withFunction,
                   const std::string& target, const std::string& done) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  Rows teams = detail::getLegalFTE(**conn, tname2);
  // Only the fields the tables read travel to the step.
  Rows services = detail::getAllData(**conn, tname,
                                     {"suppliercountry", "supplierlegalentity", "functionname", "categoryname_",
                                      "subgroupid", "cefcritical"});
  if (!teams.cursor || !services.cursor) return std::string(detail::kNoCursor);
  const FteLookup lookup(teams.rows, withFunction);

  detail::SaveAll save(**conn, target);
  for (const M& row : services.rows) save.Add(edition::generate::CefFteDoc(row, lookup, withFunction));
  save.Flush();
  return done;
}

std::string Donuts(const std::string& tname, const std::string& tname2, bool perLegal) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  Rows groups = perLegal ? detail::getFTEPupUp(**conn, tname2) : detail::getFTEPupUpC(**conn, tname2);
  Rows igsRows = perLegal ? detail::getSuppTypeIGS(**conn, tname) : detail::getSuppTypeIGSC(**conn, tname);
  Rows teamsRows = perLegal ? detail::getSuppTypeTeams(**conn, tname) : detail::getSuppTypeTeamsC(**conn, tname);
  if (!groups.cursor || !igsRows.cursor || !teamsRows.cursor) return std::string(detail::kNoCursor);
  const KindSums igs(igsRows.rows, perLegal);
  const KindSums teams(teamsRows.rows, perLegal);

  detail::SaveAll save(**conn, perLegal ? "PopUpDonutFTE_temp" : "PopUpDonutFTECountry_temp");
  for (const M& row : groups.rows) save.Add(edition::generate::DonutDoc(row, igs, teams, perLegal));
  save.Flush();
  return std::string(detail::kSuccess);
}

}  // namespace

std::string CEFFTEResourceNEW(const std::string& tname, const std::string& tname2) {
  return CEFFTE(tname, tname2, false, "CEFFTEResource_temp", std::string(detail::kSuccess));
}

std::string CEFFTEResourceNEW2(const std::string& tname, const std::string& tname2) {
  return CEFFTE(tname, tname2, true, "CEFFTEResource2_temp", "");
}

std::string CriticalFTEResource(const std::string& tname, const std::string& tname2) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  Rows teams = detail::getLegalFTE(**conn, tname2);
  Rows groups = detail::getAllDataCritical(**conn, tname);
  if (!teams.cursor || !groups.cursor) return std::string(detail::kNoCursor);
  const FteLookup lookup(teams.rows, true);

  detail::SaveAll save(**conn, "CriticalFTEResource_temp");
  for (const M& row : groups.rows) save.Add(edition::generate::CriticalFteDoc(row, lookup));
  save.Flush();
  return std::string(detail::kSuccess);
}

std::string PopUpDonut(const std::string& tname, const std::string& tname2) {
  return Donuts(tname, tname2, true);
}

std::string PopUpDonutCountry(const std::string& tname, const std::string& tname2) {
  return Donuts(tname, tname2, false);
}

}  // namespace live::generate
