/*
 * Serves the database statistics page and turns the "$$$"-joined text of a status query into the
 * figures it shows. GetData opens the route, lets administrators through, and gives the query's
 * text to DbStatsFromText, which splits it and scales the parts by position.
 */
#include "live/controllers/monitoringserver.h"

#include <vector>

#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "live/helper/format.h"
#include "live/helper/mgo.h"
#include "toolkit/convert.h"

namespace live {

namespace r = edition::routes;

namespace {

// Always yields at least one part: empty text gives one empty string, and "a$$$b" gives "a" and
// "b". The separator must not be empty, or the search would never advance.
std::vector<std::string> Split(const std::string& text, const std::string& sep) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find(sep, from)) != std::string::npos; from = at + sep.size()) {
    parts.push_back(text.substr(from, at - from));
  }
  parts.push_back(text.substr(from));
  return parts;
}

double Number(const std::string& text) {
  return toolkit::ToFloat64(toolkit::Value(text), 6, toolkit::RoundAuto);
}

}  // namespace

bool DbStatsFromText(const std::string& text, toolkit::M& out) {
  std::vector<std::string> p = Split(text, "$$$");
  if (p.size() < 10) return false;
  // Reached with ten parts or more; any beyond the tenth are ignored. On the false return above,
  // out is left untouched.
  out = toolkit::M{{"numExtents", ByteFormat(Number(p[0]), 1)},
                   {"indexes", ByteFormat(Number(p[1]), 1)},
                   {"collections", ByteFormat(Number(p[2]), 1)},
                   {"objects", ByteFormat(Number(p[3]), 4)},
                   {"storageSize", ByteFormat(Number(p[4]), 4)},
                   {"indexSize", ByteFormat(Number(p[5]), 4)},
                   {"db", p[6]},
                   {"ok", Number(p[7])},
                   {"avgObjSize", ByteFormat(Number(p[8]), 4)},
                   {"dataSize", ByteFormat(Number(p[9]), 4)}};
  return true;
}

toolkit::Value MonitoringServerController::Default(wendle::WebContext& k) {
  return r::MonitoringServerPage(*base, k);
}

toolkit::Value MonitoringServerController::GetData(wendle::WebContext& k) {
  auto route = base->Open(k, "Get Data", "get data monitoring server", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  if (!r::IsAdministrator(k)) return route.Answer();
  edition::ResultInfo& ri = route.Result();
  // The statistics arrive as the text of the returned Error. An unset one gives empty text, which
  // has too few parts and so ends in the failure branch.
  toolkit::Error e = MgoQuery("", "StatusServer", {}, "", "");
  const std::string text = e ? e.Text() : std::string();
  toolkit::M stats;
  if (!DbStatsFromText(text, stats)) {
    ri.Message = text;
    return route.Answer();
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = toolkit::Value(toolkit::List{toolkit::Value(stats)});
  return route.Answer();
}

}  // namespace live
