// The receiver view's FTE tab: the filtered FTE summary and the FTE donut
// pop-ups per team function. Reads whose failure these answers do not show
// leave a WARNING line in the process log.
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "holdra/filter.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/receiverview_request.h"
#include "live/generate/summaryfte.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

void Warn(const std::string& route, const std::string& text) {
  config::StdLog("WARNING " + route + ": " + text);
}

}  // namespace

Value SummaryFTE(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get SummaryFTEResource"));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  const generate::FteFilter filter{req.ReceivingCountry, req.LegalEntity, req.Business};
  std::vector<std::string> failures;
  M answer{{"Country", Value(List::Make())}, {"CountryLegal", Value(List::Make())}};
  if (base.Ctx.Connection) {
    answer = generate::SummaryFTEResource(*base.Ctx.Connection, filter, failures);
  } else {
    failures.push_back(std::string(a::kNoCursor));
  }
  for (const std::string& t : failures) Warn("SummaryFTEResource", t);
  return f.Done(Value(answer));
}

Value PopUpFTEDonut(const edition::BaseController& base, wendle::WebContext& k, bool perLegalEntity) {
  const char* route = perLegalEntity ? "GetPupUpFTEDonutLegal" : "GetPupUpFTEDonut";
  a::Frame f(base, k, a::AnalysisPolicy(route));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  std::vector<holdra::Filter> where;
  if (!req.ReceivingCountry.empty())
    where.push_back(holdra::Filter{"country", "$eq", Value(req.ReceivingCountry)});
  if (perLegalEntity && !req.LegalEntity.empty())
    where.push_back(holdra::In("legalentity", req.LegalEntity));
  if (!req.Business.empty()) where.push_back(holdra::In("teamfunctionname", req.Business));
  std::vector<a::Aggregate> sums;
  for (const char* field : {"fteteams", "notmapped", "notmappedprecentage", "fteigs", "fte"})
    sums.push_back({"$sum", Value(std::string("$") + field), field});
  a::Rows r = a::Grouped(base, perLegalEntity ? "PopUpDonutFTE" : "PopUpDonutFTECountry", where,
                         sums, {"teamfunctionname"});
  if (r.noCursor) {
    // The legal-entity level records nothing and answers no rows.
    if (!perLegalEntity) f.Read(r);
    else Warn(route, std::string(a::kNoCursor));
    return f.Done(Value(List::Make()));
  }
  if (r.err) Warn(route, "115. " + r.err.Text());
  List out = List::Make();
  for (const Value& v : r.rows.items()) {
    const M row = v.ToMap();
    const double fte = row.GetFloat64("fte");
    const double notmapped = row.GetFloat64("notmapped");
    const double pct = fte != 0 ? notmapped / fte * 100 : 0;
    if (perLegalEntity) {
      out.push_back(Value(M{{"_id", row.Get("_id")},
                            {"fte", row.Get("fte")},
                            {"fteteams", row.Get("fteteams")},
                            {"fteigs", row.Get("fteigs")},
                            {"notmapped", row.Get("notmapped")},
                            {"notmappedprecentage", Value(pct)}}));
    } else {
      out.push_back(Value(M{{"_id", row.Get("_id")},
                            {"fte", Value(fte)},
                            {"fteteams", Value(row.GetFloat64("fteteams"))},
                            {"fteigs", Value(row.GetFloat64("fteigs"))},
                            {"notmapped", Value(notmapped)},
                            {"notmappedprecentage", Value(pct)}}));
    }
  }
  return f.Done(Value(out));
}

}  // namespace live::receiverview
