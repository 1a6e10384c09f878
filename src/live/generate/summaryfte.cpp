/*
 * Builds the filtered FTE summary and starts the regeneration step that stores one. The summary
 * makes six reads over one connection, folds their rows into maps keyed by plain text, then looks
 * those maps up to write one row per country and one per legal-entity key. The folding and the
 * lookups have to spell the keys alike: entity, " ~ ", country, and for mapped FTE the supplier
 * type right behind. A read that fails leaves its text in the caller's list, and the summary is
 * still built from the rows at hand.
 */
#include "live/generate/summaryfte.h"

#include <map>
#include <set>
#include <utility>

#include "edition/models/models.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "live/generate/frame.h"

namespace live::generate {

using detail::Rows;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Joins entity and country into a key. The joined key is also sent out as "CountryLegal", so a
// change here changes the answer as well as the lookups.
const char* const kSep = " ~ ";

holdra::Filter Eq(std::string field, Value v) {
  return holdra::Filter{std::move(field), "$eq", std::move(v)};
}

// One query: each condition through its own Where, an optional sum under
// "fte", the grouping.
struct Cond {
  std::vector<holdra::Filter> list;
  // An empty selection adds no condition, so a filter left blank lets every value through instead
  // of none.
  void In(const std::string& field, const std::vector<Value>& values) {
    if (!values.empty()) list.push_back(holdra::In(field, values));
  }
  void Equal(const std::string& field, const std::string& value) {
    if (!value.empty()) list.push_back(Eq(field, Value(value)));
  }
};

FteRows Read(holdra::IConnection& conn, const std::string& coll, const Cond& c,
             const std::string& summed, std::vector<std::string> group) {
  return ::edition::generate::FteGrouped(conn, coll, c.list, summed, std::move(group));
}

double Sum(const M& row) { return ::edition::generate::FteSum(row); }

// Appends `item` to list[key] the first time seenKey is met.
void AddOnce(std::set<std::string>& seen, const std::string& seenKey,
             std::map<std::string, std::vector<std::string>>& list, const std::string& key,
             const std::string& item) {
  // insert reports true just for a new key, so repeated rows leave the list alone and its size is
  // a distinct count.
  if (seen.insert(seenKey).second) list[key].push_back(item);
}

// Looks up without inserting, unlike operator[]. A missing key gives T{}, which is 0 for the sums,
// so a country without FTE rows still gets a full set of figures.
template <class T>
T At(const std::map<std::string, T>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? T{} : it->second;
}

template <class T>
std::int64_t SizeAt(const std::map<std::string, std::vector<T>>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : static_cast<std::int64_t>(it->second.size());
}

// The three slices and their total.
std::pair<List, double> Donut(double inentity, double intragroup, double total) {
  // What the two mapped slices leave of the total: 3 in entity and 2 in the group out of 10 leave
  // 5. The value is not clamped, so it goes below zero when the mapped FTE exceeds the total.
  const double notmapped = total - (inentity + intragroup);
  List slices = List::Make();
  slices.push_back(Value(M{{"Count", Value(inentity)}, {"Type", Value("inentity")}}));
  slices.push_back(Value(M{{"Count", Value(intragroup)}, {"Type", Value("intragroup")}}));
  slices.push_back(Value(M{{"Count", Value(notmapped)}, {"Type", Value("notmapped")}}));
  return {slices, notmapped + inentity + intragroup};
}

void Note(std::vector<std::string>& failures, const FteRows& r) {
  if (!r.failure.empty()) failures.push_back(r.failure);
}

}  // namespace

std::string GenerateSummaryFTEResource(const std::string& tname, const std::string& tname2,
                                       const std::string& tname3, const std::string& tname4) {
  std::string fail;
  auto conn = detail::StepConnection::Open(fail);
  // Without a connection the step ends here, and the text Open left in fail becomes its result.
  if (!conn) return fail;
  return GenerateSummaryFTEResourceOn(**conn, "SummaryFTE_temp", tname, tname2, tname3, tname4);
}

M SummaryFTEResource(holdra::IConnection& conn, const FteFilter& f,
                     std::vector<std::string>& failures) {
  const FteRows fte = getLegalFTERes(conn, f, "FTEResource");
  const FteRows cef = getCEFFTERes(conn, f, "CEFFTEResource", "CEFFTEResource2");
  const FteRows critical = getCriticalFTE(conn, f, "CriticalFTEResource");
  Cond countryCond;
  countryCond.Equal("country", f.ReceivingCountry);
  FteRows countries;
  {
    // The countries are read plainly, without grouping. Their order here becomes the order of the
    // "Country" rows, and the block ends the query before the next read starts.
    auto q = conn.NewQuery();
    for (const holdra::Filter& c : countryCond.list) q->Where({holdra::And(std::vector<holdra::Filter>{c})});
    q->From("MasterCountry")->Order({"country"});
    Rows r = detail::Fetch(q);
    // Moves just the rows out of r; its cursor and error are still tested below. Rows that arrived
    // before an error are kept next to the failure text.
    countries.rows = std::move(r.rows);
    if (!r.cursor) countries.failure = std::string(detail::kNoCursor);
    else if (r.err) countries.failure = std::string(detail::kFetchPrefix) + r.err.Text();
  }
  // The same three filters bind to other field names in each collection: here to country,
  // legalentity and teamfunctionname, in the raw records below to the supplier's country and
  // entity and to functionname.
  Cond totalCond;
  totalCond.Equal("country", f.ReceivingCountry);
  totalCond.In("legalentity", f.LegalEntity);
  totalCond.In("teamfunctionname", f.Business);
  const FteRows totals = Read(conn, "FTEResource", totalCond, "fte", {"country", "legalentity"});
  Cond mappedCond;
  // The donuts look up just these two supplier types, so rows of any other type would be summed
  // and never read.
  mappedCond.list.push_back(holdra::In("suppliertype", std::vector<Value>{Value("IGS"), Value("Teams")}));
  mappedCond.Equal("suppliercountry", f.ReceivingCountry);
  mappedCond.In("supplierlegalentity", f.LegalEntity);
  mappedCond.In("functionname", f.Business);
  const FteRows mapped = Read(conn, "RawOCIRTranche", mappedCond, "servicefte",
                              {"suppliercountry", "suppliertype", "supplierlegalentity"});
  // Collected after all six reads, so the texts come in reading order and one failed read does not
  // stop the others.
  for (const FteRows* r : std::vector<const FteRows*>{&fte, &cef, &critical, &countries, &totals, &mapped})
    Note(failures, *r);

  std::map<std::string, double> criticalCountry, criticalLegal, fteCountry, fteLegal;
  for (const M& row : critical.rows) {
    const M g = detail::GroupOf(row);
    const double v = row.GetFloat64("fte");
    criticalCountry[g.GetString("suppliercountry")] += v;
    // Entity first, then country, as in the keys built from the FTE rows; the other way round the
    // lookup would find nothing and give 0.
    criticalLegal[g.GetString("supplierlegalentity") + kSep + g.GetString("suppliercountry")] += v;
  }
  std::vector<std::string> countryLegal;
  std::set<std::string> seenKey, seenCountryBuilding, seenLegalBuilding, seenCef;
  std::map<std::string, std::vector<std::string>> legalInfo, location, locationLegal, cefCountry,
      cefLegal;
  for (const M& row : fte.rows) {
    const M g = detail::GroupOf(row);
    const std::string country = g.GetString("country");
    const std::string entity = g.GetString("legalentity");
    const std::string building = g.GetString("teamlocationbuilding");
    const std::string key = entity + kSep + country;
    // The first row of a key fixes its place in the "CountryLegal" list. As the key holds both
    // parts, an entity also enters its country's list just once.
    if (seenKey.insert(key).second) {
      countryLegal.push_back(key);
      legalInfo[country].push_back(entity);
    }
    // A building counts once per country here and once per legal-entity key in the next line: B1
    // shared by two entities of KENYA adds 1 to the country and 1 to each entity.
    AddOnce(seenCountryBuilding, building + kSep + country, location, country, building);
    AddOnce(seenLegalBuilding, building + kSep + key, locationLegal, key, building);
    // The sums stand outside the first-seen tests, since each row adds FTE even when its key and
    // building are already known.
    const double v = Sum(row);
    fteCountry[country] += v;
    fteLegal[key] += v;
  }
  for (const M& row : cef.rows) {
    const M g = detail::GroupOf(row);
    const std::string country = g.GetString("receivercountry");
    const std::string product = g.GetString("productfunction");
    AddOnce(seenCef, country + product, cefCountry, country, product);
    // No first-seen test here: the per-entity CEF figure is the number of rows read for the key.
    cefLegal[g.GetString("receiverlegalentity") + kSep + country].push_back(product);
  }
  std::map<std::string, double> newFte, newFteLegal, oldFte, oldFteLegal;
  for (const M& row : totals.rows) {
    const M g = detail::GroupOf(row);
    const double v = static_cast<double>(row.GetInt("fte"));
    newFte[g.GetString("country")] += v;
    newFteLegal[g.GetString("legalentity") + kSep + g.GetString("country")] += v;
  }
  for (const M& row : mapped.rows) {
    const M g = detail::GroupOf(row);
    const std::string country = g.GetString("suppliercountry");
    const std::string type = g.GetString("suppliertype");
    const double v = Sum(row);
    // The type follows the country without a separator, for example "KENYATeams"; the lookups
    // below append "Teams" or "IGS" in the same way.
    oldFte[country + type] += v;
    oldFteLegal[g.GetString("supplierlegalentity") + kSep + country + type] += v;
  }

  List countryRows = List::Make();
  // Driven by the master list, so a country without any FTE still gets a row, filled with zeros.
  for (const M& doc : countries.rows) {
    const std::string c = doc.GetString("country");
    // "Teams" supplies the inentity slice and "IGS" the intragroup one. With 3, 2 and a total of
    // 10 the slices are 3, 2 and 5, and "TotalDonut" is 10.
    auto [slices, total] = Donut(At(oldFte, c + "Teams"), At(oldFte, c + "IGS"), At(newFte, c));
    countryRows.push_back(Value(M{{"Country", Value(c)},
                                  {"LegalEntity", Value(SizeAt(legalInfo, c))},
                                  {"CEF", Value(SizeAt(cefCountry, c))},
                                  {"FTE", Value(At(fteCountry, c))},
                                  {"CriticalFTE", Value(At(criticalCountry, c))},
                                  {"NumOfLocation", Value(SizeAt(location, c))},
                                  {"DetailsDonut", Value(slices)},
                                  {"TotalDonut", Value(total)}}));
  }
  List legalRows = List::Make();
  // Driven by the FTE rows alone: a key that turns up just in the CEF, critical, total or mapped
  // reads gets no row.
  for (const std::string& key : countryLegal) {
    auto [slices, total] = Donut(At(oldFteLegal, key + "Teams"), At(oldFteLegal, key + "IGS"),
                                 At(newFteLegal, key));
    legalRows.push_back(Value(M{{"CountryLegal", Value(key)},
                                {"CEF", Value(SizeAt(cefLegal, key))},
                                {"FTE", Value(At(fteLegal, key))},
                                {"CriticalFTE", Value(At(criticalLegal, key))},
                                {"NumOfLocation", Value(SizeAt(locationLegal, key))},
                                {"DetailsDonut", Value(slices)},
                                {"TotalDonut", Value(total)}}));
  }
  return M{{"Country", Value(countryRows)}, {"CountryLegal", Value(legalRows)}};
}

}  // namespace live::generate
