// The receiver view's FTE tab: the filtered FTE summary and the FTE donut
// pop-ups per team function. A failed read answers the envelope with its
// failure and also leaves a WARNING line in the process log.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/partskey.h"
#include "holdra/filter.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/receiverview_request.h"
#include "live/generate/summaryfte.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

Value SummaryFTE(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get SummaryFTEResource"));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  if (req.refused) return f.RefusedAnswer();
  const generate::FteFilter filter{req.ReceivingCountry, req.LegalEntity, req.Business};
  std::vector<std::string> failures;
  M answer{{"Country", Value(List::Make())}, {"CountryLegal", Value(List::Make())}};
  if (base.Ctx.Connection) {
    answer = generate::SummaryFTEResource(*base.Ctx.Connection, filter, failures);
  } else {
    failures.emplace_back(a::kNoCursor);
  }
  for (const std::string& t : failures) Warn("SummaryFTEResource", t);
  // Figures from some of the reads are no figures: the first failure is answered.
  if (!failures.empty()) {
    f.Fail(failures.front());
    return f.FailedRead();
  }
  return f.Done(Value(answer));
}

namespace {

// One of the default summary's sums: the request's country, legal entities
// and functions on the collection's own fields (each only when given).
struct DefaultQuery {
  const char* collection;
  const char* countryField;
  const char* entityField;
  const char* functionField;  // "" leaves the functions out
  const char* summed;
  std::vector<std::string> group;
};

// A failed read leaves its text in `failure` (the first one stays).
List DefaultRows(const edition::BaseController& base, const Landing& req, const DefaultQuery& q,
                 const char* route, std::string& failure) {
  std::vector<holdra::Filter> where;
  if (!req.ReceivingCountry.empty())
    where.push_back(holdra::Filter{q.countryField, "$eq", Value(req.ReceivingCountry)});
  if (!req.LegalEntity.empty()) where.push_back(holdra::In(q.entityField, req.LegalEntity));
  if (*q.functionField && !req.Business.empty()) where.push_back(holdra::In(q.functionField, req.Business));
  a::Rows r = a::Grouped(base, q.collection, where, {{"$sum", Value(std::string("$") + q.summed), "fte"}}, q.group);
  if (!r) {
    Warn(route, std::string(q.collection) + ": " + r.Failure(true));
    if (failure.empty()) failure = r.Failure(true);
  }
  return r.rows;
}

double FirstFte(const List& rows) { return rows.size() ? rows.at(0).ToMap().GetFloat64("fte") : 0; }

// What DefaultRows reads, as a value with every part of the query.
Value DefaultQueryKey(const Landing& req, const DefaultQuery& q) {
  List group = List::Make();
  for (const std::string& g : q.group) group.push_back(Value(g));
  List entities = List::Make();
  for (const Value& v : req.LegalEntity) entities.push_back(v);
  List business = List::Make();
  for (const Value& v : req.Business) business.push_back(v);
  return Value(M{{"country", Value(std::string(q.countryField))}, {"countryValue", Value(req.ReceivingCountry)},
                 {"entity", Value(std::string(q.entityField))}, {"entities", Value(entities)},
                 {"function", Value(std::string(q.functionField))}, {"business", Value(business)},
                 {"summed", Value(std::string(q.summed))}, {"group", Value(group)}});
}

// What `fold` makes of DefaultRows' rows, kept for the collection's contents
// (analysis/kept.h): the same until that collection changes. A failed read
// is folded as before and keeps nothing.
Value KeptDefaultFold(const edition::BaseController& base, const Landing& req, const DefaultQuery& q,
                      const char* route, std::string& failure, std::string_view what,
                      const std::function<Value(const List&)>& fold) {
  const a::KeptRead kept = a::KeptFor(base.Ctx.Connection.get(), q.collection,
                                      a::KeptKey(what, DefaultQueryKey(req, q)));
  if (Value v; a::KeptAnswers::Shared().Find(kept, v)) return v;
  std::string own;
  const List rows = DefaultRows(base, req, q, route, own);
  const Value v = fold(rows);
  if (own.empty()) {
    a::KeptAnswers::Shared().Keep(kept, v);
  } else if (failure.empty()) {
    failure = own;
  }
  return v;
}

Value RowsAsThey(const List& rows) { return Value(rows); }

// The default summary's reads of the summed collections, each folded as the
// summary uses it.
struct FteDefaultParts {
  double criticalFte = 0;
  std::int64_t cefs = 0;
  List mapped, intra, inentity;
};

FteDefaultParts ReadFteDefaultParts(const edition::BaseController& base, const Landing& req, const char* route,
                                    std::string& failure) {
  FteDefaultParts p;
  // The critical sums are one group per record or so: what the summary
  // takes of them is kept, not the rows.
  const M critical =
      KeptDefaultFold(
          base, req,
          {"LandingDashboard", "suppliercountry", "supplierlegalentity", "functionname", "servicefte",
           {"suppliertype", "receivercountry", "receiverlegalentity", "subgroupid", "productfunction",
            "categoryname_", "cefcritical", "pfpcritical", "functiontype"}},
          route, failure, "fte default critical",
          [](const List& rows) {
            std::set<std::string> cefs;
            double criticalFte = 0;
            for (const Value& v : rows.items()) {
              const M row = v.ToMap();
              const M g = row.Get("_id").ToMap();
              const std::string type = g.GetString("suppliertype");
              if (g.GetString("cefcritical") == "Y" && g.GetString("pfpcritical") == "Y")
                criticalFte += row.GetFloat64("fte");
              if (g.GetString("cefcritical") == "Y" && (type == "IGS" || type == "Teams") &&
                  g.GetString("functiontype") == "Product") {
                cefs.insert(edition::PartsKey({g.GetString("receivercountry"), g.GetString("receiverlegalentity"),
                                               g.GetString("subgroupid"), g.GetString("productfunction")}));
              }
            }
            return Value(M{{"CriticalFTE", Value(criticalFte)},
                           {"CEF", Value(static_cast<std::int64_t>(cefs.size()))}});
          })
          .ToMap();
  p.criticalFte = critical.GetFloat64("CriticalFTE");
  p.cefs = critical.GetInt("CEF");
  auto rows = [](const Value& v) {
    const List* l = v.AsList();
    return l ? *l : List::Make();
  };
  p.mapped = rows(KeptDefaultFold(
      base, req, {"SummaryFTE", "country", "legalentityfull", "teamfunctionname", "fte", {"country", "legalentityfull"}},
      route, failure, "fte default rows", RowsAsThey));
  p.intra = rows(KeptDefaultFold(
      base, req, {"SummaryIntra", "suppliercountry", "supplierlegalentity", "functionname", "fte", {""}}, route,
      failure, "fte default rows", RowsAsThey));
  // SummaryInentity holds the receiving side only: in-entity teams supply
  // inside the receiving entity.
  p.inentity = rows(KeptDefaultFold(
      base, req, {"SummaryInentity", "receivercountry", "receiverlegalentity", "", "fte", {""}}, route, failure,
      "fte default rows", RowsAsThey));
  return p;
}

}  // namespace

bool KeepDefaultFteSummary(const edition::BaseController& base) {
  std::string failure;
  (void)ReadFteDefaultParts(base, Landing{}, "SummaryFTEResourceDefault", failure);
  return failure.empty();
}

Value SummaryFTEDefault(const edition::BaseController& base, wendle::WebContext& k) {
  const char* route = "SummaryFTEResourceDefault";
  a::Frame f(base, k, a::AnalysisPolicy("get SummaryFTEResourceDefault"));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  if (req.refused) return f.RefusedAnswer();
  generate::FteRows fte;
  if (base.Ctx.Connection) {
    fte = generate::getLegalFTERes(*base.Ctx.Connection,
                                   generate::FteFilter{req.ReceivingCountry, req.LegalEntity, req.Business},
                                   "FTEResource");
  } else {
    fte.failure = std::string(a::kNoCursor);
  }
  if (!fte.failure.empty()) Warn(route, fte.failure);
  std::string failure = fte.failure;
  const FteDefaultParts parts = ReadFteDefaultParts(base, req, route, failure);
  const List& mapped = parts.mapped;
  const List& intra = parts.intra;
  const List& inentity = parts.inentity;
  // A summary of some of its reads is answered as the failure it is.
  if (!failure.empty()) {
    f.Fail(failure);
    return f.FailedRead();
  }

  double mappedTotal = 0;
  for (const Value& v : mapped.items()) mappedTotal += v.ToMap().GetFloat64("fte");
  std::set<std::string> entities, locations;
  double total = 0;
  const double criticalFte = parts.criticalFte;
  for (const M& row : fte.rows) {
    const M g = row.Get("_id").ToMap();
    entities.insert(g.GetString("legalentity") + " ~ " + g.GetString("country"));
    locations.insert(g.GetString("teamlocationbuilding") + " ~ " + g.GetString("country"));
    total += row.Get("fte").IsInteger() ? static_cast<double>(row.GetInt("fte")) : row.GetFloat64("fte");
  }
  const double inentityCount = FirstFte(inentity);
  const double intraCount = FirstFte(intra);
  double notmapped = mappedTotal - (intraCount + inentityCount);
  if (notmapped == 0 && inentityCount == 0 && intraCount == 0) notmapped = total;
  List slices = List::Make();
  slices.push_back(Value(M{{"Count", Value(inentityCount)}, {"Type", Value("inentity")}}));
  slices.push_back(Value(M{{"Count", Value(intraCount)}, {"Type", Value("intragroup")}}));
  slices.push_back(Value(M{{"Count", Value(notmapped)}, {"Type", Value("notmapped")}}));
  M row{{"Country", Value("")},
        {"LegalEntity", Value(static_cast<std::int64_t>(entities.size()))},
        {"NumOfLocation", Value(static_cast<std::int64_t>(locations.size()))},
        {"FTE", Value(total)},
        {"CriticalFTE", Value(criticalFte)},
        {"CEF", Value(parts.cefs)},
        {"DetailsDonut", Value(slices)},
        {"TotalDonut", Value(notmapped + inentityCount + intraCount)}};
  List rows = List::Make();
  rows.push_back(Value(row));
  return f.Done(Value(M{{"Country", Value(rows)}, {"Index", Value(req.Index)}}));
}

Value PopUpFTEDonut(const edition::BaseController& base, wendle::WebContext& k, bool perLegalEntity) {
  const char* route = perLegalEntity ? "GetPupUpFTEDonutLegal" : "GetPupUpFTEDonut";
  a::Frame f(base, k, a::AnalysisPolicy(route));
  if (!f) return {};
  Landing req;
  f.Decode(DecodeLanding(k, req));
  if (req.refused) return f.RefusedAnswer();
  // No cursor or a fetch that fails part-way: the failure, never the rows
  // read so far (nor an empty list) as the pop-up's figures.
  const generate::FteRows r =
      base.Ctx.Connection
          ? edition::generate::FtePopUpSums(*base.Ctx.Connection,
                                            {req.ReceivingCountry, req.LegalEntity, req.Business}, perLegalEntity)
          : generate::FteRows{{}, std::string(a::kNoCursor)};
  if (!r.failure.empty()) {
    Warn(route, r.failure);
    f.Fail(r.failure);
    return f.FailedRead();
  }
  List out = List::Make();
  for (const M& row : r.rows) {
    if (perLegalEntity) {
      const double fte = row.GetFloat64("fte");
      out.push_back(Value(M{{"_id", row.Get("_id")},
                            {"fte", row.Get("fte")},
                            {"fteteams", row.Get("fteteams")},
                            {"fteigs", row.Get("fteigs")},
                            {"notmapped", row.Get("notmapped")},
                            {"notmappedprecentage", Value(fte != 0 ? row.GetFloat64("notmapped") / fte * 100 : 0)}}));
    } else {
      out.push_back(Value(edition::generate::FtePopUpCountryRow(row)));
    }
  }
  return f.Done(Value(out));
}

}  // namespace live::receiverview
