/*
 * Joins team FTE rows with the service rows of the raw source and shapes the results into
 * documents ready to save. The readers run the queries; FteLookup and KindSums then index their
 * rows by a joined text key, and the document builders form the same key from the other side to
 * find the match. The join works only while both sides put the parts in one order: country, legal
 * entity where used, function where used. The flags withFunction, withLegal and perLegal choose
 * the parts, so they must agree between an index and the builder that reads it.
 */
#include "edition/generate/fte.h"

#include <utility>

#include "edition/helper/partskey.h"
#include "edition/models/models.h"

namespace edition::generate {

using toolkit::M;
using toolkit::Value;

namespace {

// The parts every condition on the raw source starts with.
std::vector<holdra::Filter> RawCondition(std::vector<holdra::Filter> more) {
  // Both sides are tested, so a row is dropped when either its receiver or its supplier country is
  // a placeholder.
  std::vector<holdra::Filter> fs{NotPlaceholderCountryFilter("receivercountry"), NotPlaceholderCountryFilter("suppliercountry")};
  for (holdra::Filter& f : more) fs.push_back(std::move(f));
  return fs;
}

holdra::Filter Eq(std::string field, Value v) { return holdra::Filter{std::move(field), "$eq", std::move(v)}; }

// An empty where sets no condition and an empty fields sets no selection, so leaving both out
// reads the whole collection.
Rows Whole(holdra::IConnection& conn, const std::string& coll, const std::vector<holdra::Filter>& where,
           std::vector<std::string> fields = {}) {
  auto q = conn.NewQuery();
  if (!fields.empty()) q->Select(std::move(fields));
  if (!where.empty()) q->Where(holdra::And(where));
  q->From(coll);
  return Fetch(q);
}

// The sum comes back under "fte" whichever field is summed, so "servicefte" totals are read by
// that name too. The keys arrive nested in "_id", which is why the consumers go through GroupOf.
Rows Summed(holdra::IConnection& conn, const std::string& coll, const std::vector<holdra::Filter>& where,
            const std::string& summed, std::vector<std::string> keys) {
  auto q = conn.NewQuery();
  if (!where.empty()) q->Where(holdra::And(where));
  q->Aggr("$sum", Value("$" + summed), "fte")->Group(std::move(keys))->From(coll);
  return Fetch(q);
}

std::vector<holdra::Filter> KindCondition(const char* kind) {
  return RawCondition({Eq("active", Value("Y")), Eq("suppliertype", Value(kind))});
}

// A missing key gives an empty text or 0 and, unlike operator[], adds no entry to the map.
template <class Map>
typename Map::mapped_type Find(const Map& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? typename Map::mapped_type() : it->second;
}

}  // namespace

Rows getLegalFTE(holdra::IConnection& conn, const std::string& coll) { return Whole(conn, coll, {}); }

Rows getFTEPupUp(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, {}, "fte", {"country", "legalentity", "teamfunctionname"});
}

Rows getFTEPupUpC(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, {}, "fte", {"country", "teamfunctionname"});
}

Rows getAllData(holdra::IConnection& conn, const std::string& coll, const holdra::Filter& product,
                std::vector<std::string> fields) {
  return Whole(conn, coll,
               RawCondition({product, holdra::In("suppliertype", "IGS", "Teams"), Eq("cefcritical", Value("Y")),
                             Eq("active", Value("Y"))}),
               std::move(fields));
}

// The two critical flags are fixed to "Y" by the condition yet still grouped on, because a group
// row carries just its keys and the sum, and CriticalFteDoc copies both flags from there.
Rows getAllDataCritical(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll,
                RawCondition({Eq("pfpcritical", Value("Y")), Eq("cefcritical", Value("Y")), Eq("active", Value("Y"))}),
                "servicefte", {"suppliercountry", "supplierlegalentity", "cefcritical", "pfpcritical", "functionname"});
}

// The supplier type is constant here but has to stay among the keys: KindSums takes its type text
// from the group, and DonutOf treats an empty type as no supplier.
Rows getSuppTypeIGS(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, KindCondition("IGS"), "servicefte",
                {"suppliercountry", "supplierlegalentity", "suppliertype", "functionname"});
}

Rows getSuppTypeIGSC(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, KindCondition("IGS"), "servicefte", {"suppliercountry", "suppliertype", "functionname"});
}

Rows getSuppTypeTeams(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, KindCondition("Teams"), "servicefte",
                {"suppliercountry", "supplierlegalentity", "suppliertype", "functionname"});
}

Rows getSuppTypeTeamsC(holdra::IConnection& conn, const std::string& coll) {
  return Summed(conn, coll, KindCondition("Teams"), "servicefte", {"suppliercountry", "suppliertype", "functionname"});
}

FteLookup::FteLookup(const std::vector<M>& teams, bool withFunction) {
  for (const M& t : teams) {
    // CriticalFteDoc passes all three parts to PartsKey at once, so appending the function here
    // must give the same text as that single call.
    std::string key = PartsKey({t.GetString("country"), t.GetString("legalentity")});
    if (withFunction) AppendKeyPart(key, t.GetString("teamfunctionname"));
    country[key] = t.GetString("country");
    legal[key] = t.GetString("legalentity");
  }
}

std::string FteLookup::Country(const std::string& key) const { return Find(country, key); }
std::string FteLookup::Legal(const std::string& key) const { return Find(legal, key); }

Value CefFteDoc(const M& row, const FteLookup& lookup, bool withFunction) {
  std::string key = PartsKey({row.GetString("suppliercountry"), row.GetString("supplierlegalentity")});
  if (withFunction) AppendKeyPart(key, row.GetString("functionname"));
  const std::string country = lookup.Country(key);
  const std::string legal = lookup.Legal(key);
  // A match is recognised by a non-empty country, so a team row whose country is empty counts as
  // no match.
  const bool matched = !country.empty();
  if (withFunction) {
    M doc = M::Make();
    // The id is new on every call, so building a document again from the same row and saving it
    // adds a record and does not replace the earlier one.
    doc.Set("_id", Value(toolkit::ObjectId::New()));
    doc.Set("receivercountry", Value(country));
    doc.Set("receiverlegalentity", Value(legal));
    if (matched) {
      doc.Set("categoryname_", Value(row.GetString("categoryname_")));
      doc.Set("productfunction", Value(row.GetString("subgroupid")));
      doc.Set("cefcritical", Value(row.GetString("cefcritical")));
      doc.Set("teamfunctionname", Value(row.GetString("functionname")));
    }
    return Value(doc);
  }
  CEFFTEResourceModel rec;
  rec.Id = toolkit::ObjectId::New();
  rec.Receivercountry = country;
  rec.Receiverlegalentity = legal;
  if (matched) {
    rec.Categoryname_ = row.GetString("categoryname_");
    rec.Productfunction = row.GetString("subgroupid");
    rec.Cefcritical = row.GetString("cefcritical");
    rec.Teamfunctionname = row.GetString("functionname");
  }
  return Value(rec);
}

Value CriticalFteDoc(const M& groupRow, const FteLookup& lookup) {
  const M k = GroupOf(groupRow);
  const std::string key =
      PartsKey({k.GetString("suppliercountry"), k.GetString("supplierlegalentity"), k.GetString("functionname")});
  const std::string country = lookup.Country(key);
  CriticalFTEResourceModel rec;
  rec.Id = toolkit::ObjectId::New();
  // A group without a team row still yields a record, holding its new id and otherwise default
  // fields.
  if (!country.empty()) {
    rec.Suppliercountry = country;
    rec.Supplierlegalentity = lookup.Legal(key);
    rec.Servicefte = groupRow.GetFloat64("fte");
    rec.Pfpcritical = k.GetString("pfpcritical");
    rec.Cefcritical = k.GetString("cefcritical");
    rec.Teamfunctionname = k.GetString("functionname");
  }
  return Value(rec);
}

KindSums::KindSums(const std::vector<M>& rows, bool withLegal) {
  for (const M& row : rows) {
    const M k = GroupOf(row);
    std::string key = PartsKey({k.GetString("suppliercountry")});
    if (withLegal) AppendKeyPart(key, k.GetString("supplierlegalentity"));
    AppendKeyPart(key, k.GetString("functionname"));
    // Values are assigned, not added, so a repeated key keeps the last row's figure. Rows grouped
    // with the legal entity therefore need withLegal true; without it, the entities of one country
    // and function would overwrite each other.
    type[key] = k.GetString("suppliertype");
    fte[key] = SumValue(row.Get("fte"));
  }
}

std::string KindSums::Type(const std::string& key) const { return Find(type, key); }
double KindSums::Fte(const std::string& key) const { return Find(fte, key); }

// Splits f into the parts covered by each supplier kind and the rest. With f 10, 3 from igs and 2
// from teams, the type is "BOTH", notmapped is 5 and percent is 50; with f 5 and just 1 from igs,
// the type is that of igs, notmapped is 4 and percent is 80.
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
  // With no supplier of either kind the whole amount is unmapped and percent is 100, even when f
  // is 0.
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
  // The test avoids a division by zero; a group with a supplier but no FTE of its own gets 0
  // percent. The difference is not clamped, so supplier sums above f make both figures negative.
  d.percent = f != 0 ? d.notmapped / f * 100 : 0;
  return d;
}

namespace {

// Fills the fields both donut records share; DonutDoc sets the legal entity itself, as just the
// per-entity record receives one.
template <class Rec>
void FillDonut(Rec& rec, const M& k, const Donut& d) {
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
}

}  // namespace

// The team's country, legal entity and function are matched against the supplier's, so perLegal
// must equal the withLegal both sums were built with.
Value DonutDoc(const M& sumRow, const KindSums& igs, const KindSums& teams, bool perLegal) {
  const M k = GroupOf(sumRow);
  std::string key = PartsKey({k.GetString("country")});
  if (perLegal) AppendKeyPart(key, k.GetString("legalentity"));
  AppendKeyPart(key, k.GetString("teamfunctionname"));
  const Donut d = DonutOf(SumValue(sumRow.Get("fte")), igs, teams, key);
  if (perLegal) {
    FTEdonutpopupModel rec;
    FillDonut(rec, k, d);
    rec.Legalentity = k.GetString("legalentity");
    return Value(rec);
  }
  FTEdonutpopupCountryModel rec;
  FillDonut(rec, k, d);
  return Value(rec);
}

}  // namespace edition::generate
