// The FTE read functions and the steps that match service rows to the FTE
// team rows of their supplier: the CEF and critical FTE tables and the FTE
// supply-kind donuts.
#include "live/generate/fte.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "edition/models/models.h"
#include "live/generate/steps.h"
#include "toolkit/value.h"

namespace live::generate {

namespace detail {

using toolkit::M;
using toolkit::Value;

namespace {

// The parts every condition on the raw source starts with.
std::vector<holdra::Filter> RawCondition(std::vector<holdra::Filter> more) {
  std::vector<holdra::Filter> fs{NotPlaceholderFilter("receivercountry"),
                                 NotPlaceholderFilter("suppliercountry")};
  for (holdra::Filter& f : more) fs.push_back(std::move(f));
  return fs;
}

holdra::Filter Eq(std::string field, Value v) { return holdra::Filter{std::move(field), "$eq", std::move(v)}; }

Rows Whole(holdra::IConnection& conn, const std::string& coll, const std::vector<holdra::Filter>& where,
           std::vector<std::string> fields = {}) {
  auto q = conn.NewQuery();
  if (!fields.empty()) q->Select(std::move(fields));
  if (!where.empty()) q->Where(holdra::And(where));
  q->From(coll);
  return Fetch(q);
}

Rows Summed(holdra::IConnection& conn, const std::string& coll, const std::vector<holdra::Filter>& where,
            const std::string& summed, std::vector<std::string> keys) {
  auto q = conn.NewQuery();
  if (!where.empty()) q->Where(holdra::And(where));
  q->Aggr("$sum", Value("$" + summed), "fte")->Group(std::move(keys))->From(coll);
  return Fetch(q);
}

std::vector<holdra::Filter> IGSCondition() {
  return RawCondition({Eq("active", Value("Y")), Eq("suppliertype", Value("IGS"))});
}
std::vector<holdra::Filter> TeamsCondition() {
  return RawCondition({Eq("active", Value("Y")), Eq("suppliertype", Value("Teams"))});
}

}  // namespace

Rows getLegalFTE(holdra::IConnection& conn, const std::string& coll) { return Whole(conn, coll, {}); }

Rows getFTEPupUp(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, {}, "fte", {"country", "legalentity", "teamfunctionname"});
}

Rows getFTEPupUpC(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, {}, "fte", {"country", "teamfunctionname"});
}

Rows getAllData(holdra::IConnection& conn, const std::string& coll, std::vector<std::string> fields) {
  return Whole(conn, coll,
               RawCondition({holdra::In("functiontype", "Product"), holdra::In("suppliertype", "IGS", "Teams"),
                             Eq("cefcritical", Value("Y")), Eq("active", Value("Y"))}),
               std::move(fields));
}

Rows getAllDataCritical(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll,
                RawCondition({Eq("pfpcritical", Value("Y")), Eq("cefcritical", Value("Y")),
                              Eq("active", Value("Y"))}),
                "servicefte",
                {"suppliercountry", "supplierlegalentity", "cefcritical", "pfpcritical", "functionname"});
}

Rows getSuppTypeIGS(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, IGSCondition(), "servicefte",
                {"suppliercountry", "supplierlegalentity", "suppliertype", "functionname"});
}

Rows getSuppTypeIGSC(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, IGSCondition(), "servicefte", {"suppliercountry", "suppliertype", "functionname"});
}

Rows getSuppTypeTeams(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, TeamsCondition(), "servicefte",
                {"suppliercountry", "supplierlegalentity", "suppliertype", "functionname"});
}

Rows getSuppTypeTeamsC(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, TeamsCondition(), "servicefte", {"suppliercountry", "suppliertype", "functionname"});
}

}  // namespace detail

using detail::Rows;
using detail::StepConnection;
using toolkit::M;
using toolkit::Value;

namespace {

using TextTable = std::unordered_map<std::string, std::string>;

// The FTE team rows' country and legal entity by key; a later row with the
// same key wins.
struct Lookup {
  TextTable country;
  TextTable legal;

  Lookup(const std::vector<M>& teams, bool withFunction) {
    for (const M& t : teams) {
      std::string key = t.GetString("country") + t.GetString("legalentity");
      if (withFunction) key += t.GetString("teamfunctionname");
      country[key] = t.GetString("country");
      legal[key] = t.GetString("legalentity");
    }
  }
  static std::string Of(const TextTable& t, const std::string& key) {
    auto it = t.find(key);
    return it == t.end() ? std::string() : it->second;
  }
};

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
  const Lookup lookup(teams.rows, withFunction);

  detail::SaveAll save(**conn, target);
  for (const M& row : services.rows) {
    std::string key = row.GetString("suppliercountry") + row.GetString("supplierlegalentity");
    if (withFunction) key += row.GetString("functionname");
    const std::string country = Lookup::Of(lookup.country, key);
    const std::string legal = Lookup::Of(lookup.legal, key);
    const bool matched = !country.empty();
    if (withFunction) {
      M doc = M::Make();
      doc.Set("_id", Value(toolkit::ObjectId::New()));
      doc.Set("receivercountry", Value(country));
      doc.Set("receiverlegalentity", Value(legal));
      if (matched) {
        doc.Set("categoryname_", Value(row.GetString("categoryname_")));
        doc.Set("productfunction", Value(row.GetString("subgroupid")));
        doc.Set("cefcritical", Value(row.GetString("cefcritical")));
        doc.Set("teamfunctionname", Value(row.GetString("functionname")));
      }
      save.Add(Value(doc));
      continue;
    }
    edition::CEFFTEResourceModel rec;
    rec.Id = toolkit::ObjectId::New();
    rec.Receivercountry = country;
    rec.Receiverlegalentity = legal;
    if (matched) {
      rec.Categoryname_ = row.GetString("categoryname_");
      rec.Productfunction = row.GetString("subgroupid");
      rec.Cefcritical = row.GetString("cefcritical");
      rec.Teamfunctionname = row.GetString("functionname");
    }
    save.Add(Value(rec));
  }
  save.Flush();
  return done;
}

// The supplier sums of one kind by key: type and FTE.
struct KindSums {
  TextTable type;
  std::unordered_map<std::string, double> fte;

  KindSums(const std::vector<M>& rows, bool withLegal) {
    for (const M& row : rows) {
      const M k = detail::GroupOf(row);
      std::string key = k.GetString("suppliercountry");
      if (withLegal) key += k.GetString("supplierlegalentity");
      key += k.GetString("functionname");
      type[key] = k.GetString("suppliertype");
      fte[key] = detail::SumValue(row.Get("fte"));
    }
  }
  std::string Type(const std::string& key) const { return Lookup::Of(type, key); }
  double Fte(const std::string& key) const {
    auto it = fte.find(key);
    return it == fte.end() ? 0 : it->second;
  }
};

// The donut figures of one FTE group.
struct Donut {
  std::string type, igs, teams;
  double fte = 0, fteigs = 0, fteteams = 0, notmapped = 0, percent = 0;
};

Donut DonutOf(double f, const KindSums& igs, const KindSums& teams, const std::string& key) {
  Donut d;
  d.fte = f;
  const std::string ti = igs.Type(key), tt = teams.Type(key);
  if (!ti.empty() && !tt.empty()) {
    d.type = "BOTH";
  } else if (!ti.empty()) {
    d.type = ti;
  } else {
    d.type = tt;
  }
  if (d.type.empty()) {
    d.notmapped = f;
    d.percent = 100;
    return d;
  }
  d.igs = ti;
  d.teams = tt;
  d.fteigs = igs.Fte(key);
  d.fteteams = teams.Fte(key);
  d.notmapped = f - d.fteigs - d.fteteams;
  d.percent = f != 0 ? d.notmapped / f * 100 : 0;
  return d;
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
  for (const M& row : groups.rows) {
    const M k = detail::GroupOf(row);
    std::string key = k.GetString("country");
    if (perLegal) key += k.GetString("legalentity");
    key += k.GetString("teamfunctionname");
    const Donut d = DonutOf(detail::SumValue(row.Get("fte")), igs, teams, key);
    if (perLegal) {
      edition::FTEdonutpopupModel rec;
      rec.Id = toolkit::ObjectId::New();
      rec.Country = k.GetString("country");
      rec.Legalentity = k.GetString("legalentity");
      rec.Teamfunctionname = k.GetString("teamfunctionname");
      rec.Suppliertype = d.type;
      rec.Suppliertypeigs = d.igs;
      rec.Suppliertypeteams = d.teams;
      rec.Fte = d.fte;
      rec.Fteigs = d.fteigs;
      rec.Fteteams = d.fteteams;
      rec.Notmapped = d.notmapped;
      rec.Notmappedprecentage = d.percent;
      save.Add(Value(rec));
    } else {
      edition::FTEdonutpopupCountryModel rec;
      rec.Id = toolkit::ObjectId::New();
      rec.Country = k.GetString("country");
      rec.Teamfunctionname = k.GetString("teamfunctionname");
      rec.Suppliertype = d.type;
      rec.Suppliertypeigs = d.igs;
      rec.Suppliertypeteams = d.teams;
      rec.Fte = d.fte;
      rec.Fteigs = d.fteigs;
      rec.Fteteams = d.fteteams;
      rec.Notmapped = d.notmapped;
      rec.Notmappedprecentage = d.percent;
      save.Add(Value(rec));
    }
  }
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
  const Lookup lookup(teams.rows, true);

  detail::SaveAll save(**conn, "CriticalFTEResource_temp");
  for (const M& row : groups.rows) {
    const M k = detail::GroupOf(row);
    const std::string key =
        k.GetString("suppliercountry") + k.GetString("supplierlegalentity") + k.GetString("functionname");
    const std::string country = Lookup::Of(lookup.country, key);
    edition::CriticalFTEResourceModel rec;
    rec.Id = toolkit::ObjectId::New();
    if (!country.empty()) {
      rec.Suppliercountry = country;
      rec.Supplierlegalentity = Lookup::Of(lookup.legal, key);
      rec.Servicefte = row.GetFloat64("fte");
      rec.Pfpcritical = k.GetString("pfpcritical");
      rec.Cefcritical = k.GetString("cefcritical");
      rec.Teamfunctionname = k.GetString("functionname");
    }
    save.Add(Value(rec));
  }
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
