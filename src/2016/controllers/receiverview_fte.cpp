// The FTE tab of the 2016 receiver view: the summary per country and legal
// entity for the page's filter, and the one overall row before a country is
// chosen. Both read grouped rows through the FTE queries both editions
// share and tally them here; every figure is read as a floating number
// (GetFloat64). A query that cannot be opened answers the result record
// with "109. Cursor Not initialized..", one that fails part-way with its
// failure: figures from part of the rows are never answered.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "edition/generate/frame.h"
#include "edition/generate/summaryfte.h"
#include "edition/helper/partskey.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

namespace g = edition::generate;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Joins a two-part key with the country last, as in "Entity ~ Country" or "Building ~ Country".
// The tallies are matched by these texts alone, so each place that builds a key must use the same
// order and separator. The entity key also goes out as "CountryLegal".
const char* const kSep = " ~ ";

// The conditions of one query, in the order ReceivingCountry, LegalEntity,
// Business, on the fields the collection names them.
std::vector<holdra::Filter> On(const Landing& f, const char* country, const char* legal, const char* business) {
  // A null field name leaves that condition out for a collection it is not wanted on, and an empty
  // request value adds none. With nothing chosen the result is empty and the query reads all rows.
  std::vector<holdra::Filter> w;
  if (country && !f.ReceivingCountry.empty()) w.push_back(holdra::Filter{country, "$eq", Value(f.ReceivingCountry)});
  if (legal && !f.LegalEntity.empty()) w.push_back(holdra::In(legal, f.LegalEntity));
  if (business && !f.Business.empty()) w.push_back(holdra::In(business, f.Business));
  return w;
}

g::FteFilter Filter(const Landing& f) { return {f.ReceivingCountry, f.LegalEntity, f.Business}; }

double Fte(const M& row) { return row.GetFloat64("fte"); }

template <class T>
T At(const std::map<std::string, T>& m, const std::string& k) {
  // Looks up without inserting, and a missing key gives zero. That is how a country absent from
  // one of the reads still gets a full row of figures.
  auto it = m.find(k);
  return it == m.end() ? T{} : it->second;
}
std::int64_t CountAt(const std::map<std::string, std::int64_t>& m, const std::string& k) { return At(m, k); }

// The three segments and their total (notmapped + inentity + intragroup).
void Donut(M& row, double inentity, double intragroup, double notmapped) {
  List slices = List::Make();
  slices.push_back(Value(M{{"Count", Value(inentity)}, {"Type", Value("inentity")}}));
  slices.push_back(Value(M{{"Count", Value(intragroup)}, {"Type", Value("intragroup")}}));
  slices.push_back(Value(M{{"Count", Value(notmapped)}, {"Type", Value("notmapped")}}));
  row.Set("DetailsDonut", Value(slices));
  row.Set("TotalDonut", Value(notmapped + inentity + intragroup));
}

// The first failure of the reads ("" when each read went through).
std::string FirstFailure(std::initializer_list<const g::FteRows*> reads) {
  for (const g::FteRows* r : reads)
    if (!r->failure.empty()) return r->failure;
  return std::string();
}

}  // namespace

// Runs six reads, then tallies each by country and by entity key, and finally builds the two lists
// from the tallies. The reads are independent: their failures are checked together before any
// tally, and the first in the order of that check is answered.
Value SummaryFTE(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "get SummaryFTEResource");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  if (!base.Ctx.Connection) return f.Failed(std::string(g::kNoCursor));
  holdra::IConnection& conn = *base.Ctx.Connection;
  const g::FteRows legal = g::getLegalFTERes(conn, Filter(q), "FTEResource");
  const g::FteRows cef = g::getCEFFTERes(conn, Filter(q), "CEFFTEResource", "CEFFTEResource2");
  const g::FteRows critical = g::getCriticalFTE(conn, Filter(q), "CriticalFTEResource");
  g::FteRows countries;
  {
    auto query = conn.NewQuery();
    for (const holdra::Filter& c : On(q, "country", nullptr, nullptr))
      query->Where({holdra::And(std::vector<holdra::Filter>{c})});
    // This read decides which country rows are answered and in what order. A master country
    // without FTE rows shows zeros; a country found only in the FTE rows gets no row.
    query->From("MasterCountry")->Order({"country"});
    g::Rows r = g::Fetch(query);
    countries.rows = std::move(r.rows);
    if (!r.cursor) countries.failure = std::string(g::kNoCursor);
    else if (r.err) countries.failure = "115. " + r.err.Text();
  }
  const g::FteRows resource = g::FteGrouped(conn, "FTEResource", On(q, "country", "legalentity", "teamfunctionname"),
                                            "fte", {"country", "legalentity"});
  // Only the two mapped supplier types are summed here. The request's "ReceivingCountry" and
  // entities are matched against the supplying side's fields in these records.
  std::vector<holdra::Filter> mappedWhere = {holdra::In("suppliertype", {Value("IGS"), Value("Teams")})};
  for (const holdra::Filter& c : On(q, "suppliercountry", "supplierlegalentity", "functionname"))
    mappedWhere.push_back(c);
  const g::FteRows mapped = g::FteGrouped(conn, "RawOCIRTranche", mappedWhere, "servicefte",
                                          {"suppliercountry", "suppliertype", "supplierlegalentity"});
  const std::string failure = FirstFailure({&legal, &cef, &critical, &countries, &resource, &mapped});
  if (!failure.empty()) return f.Failed(failure);

  std::map<std::string, double> criticalCountry, criticalLegal, fteCountry, fteLegal, newFte, newFteLegal, oldFte,
      oldFteLegal;
  for (const M& row : critical.rows) {
    const M id = g::GroupOf(row);
    const std::string c = id.GetString("suppliercountry");
    // Added up rather than set, since several grouped rows can fall on the same country or entity.
    criticalCountry[c] += Fte(row);
    criticalLegal[id.GetString("supplierlegalentity") + kSep + c] += Fte(row);
  }
  std::vector<std::string> countryLegal;
  // One set serves four kinds of key, kept apart by the prefixes "L", "B", "BL" and "C". Without
  // them an entity and a building of the same name in one country would count as one.
  std::set<std::string> seen;
  std::map<std::string, std::int64_t> locations, locationsLegal, cefCountry, cefLegal, legalsOfCountry;
  for (const M& row : legal.rows) {
    const M id = g::GroupOf(row);
    const std::string c = id.GetString("country"), b = id.GetString("teamlocationbuilding");
    const std::string key = id.GetString("legalentity") + kSep + c;
    if (seen.insert("L\n" + key).second) {
      // Entities are listed in the order they first appear in the rows, and each raises its
      // country's count once however many buildings it has.
      countryLegal.push_back(key);
      ++legalsOfCountry[c];
    }
    // A building counts once per country and once per entity in it. Two entities sharing one
    // building give the country 1 and each entity 1, so the country's figure is not the sum of its
    // entity rows.
    if (seen.insert("B\n" + b + kSep + c).second) ++locations[c];
    if (seen.insert("BL\n" + b + kSep + key).second) ++locationsLegal[key];
    fteCountry[c] += Fte(row);
    fteLegal[key] += Fte(row);
  }
  for (const M& row : cef.rows) {
    const M id = g::GroupOf(row);
    const std::string r = id.GetString("receivercountry");
    // The country counts distinct product functions, while the entity tally below adds one per
    // grouped row without looking for repeats. The two need not add up.
    if (seen.insert("C\n" + edition::PartsKey({r, id.GetString("productfunction")})).second) ++cefCountry[r];
    ++cefLegal[id.GetString("receiverlegalentity") + kSep + r];
  }
  for (const M& row : resource.rows) {
    const M id = g::GroupOf(row);
    const std::string c = id.GetString("country");
    newFte[c] += Fte(row);
    newFteLegal[id.GetString("legalentity") + kSep + c] += Fte(row);
  }
  for (const M& row : mapped.rows) {
    const M id = g::GroupOf(row);
    const std::string s = id.GetString("suppliercountry"), t = id.GetString("suppliertype");
    // Country and type are joined with no separator, such as "XTeams" for country X; the look-ups
    // below append "Teams" or "IGS" in the same way.
    oldFte[s + t] += Fte(row);
    oldFteLegal[id.GetString("supplierlegalentity") + kSep + s + t] += Fte(row);
  }

  List countryRows = List::Make();
  for (const M& doc : countries.rows) {
    const std::string c = doc.GetString("country");
    // Each country row counts its own legal-entity rows.
    M row{{"Country", Value(c)},
          {"LegalEntity", Value(CountAt(legalsOfCountry, c))},
          {"CEF", Value(CountAt(cefCountry, c))},
          {"FTE", Value(At(fteCountry, c))},
          {"CriticalFTE", Value(At(criticalCountry, c))},
          {"NumOfLocation", Value(CountAt(locations, c))}};
    const double ie = At(oldFte, c + "Teams"), ig = At(oldFte, c + "IGS");
    // The unmapped part is what the mapped types leave of the resource FTE: 100 with 30 in-entity
    // and 20 intragroup leaves 50, and the donut's total is 100 again. It is not held at zero: 40
    // with the same parts gives -10.
    Donut(row, ie, ig, At(newFte, c) - (ie + ig));
    countryRows.push_back(Value(row));
  }
  List legalRows = List::Make();
  // Only entities of the first read get a row; figures tallied under any other key are not
  // answered.
  for (const std::string& key : countryLegal) {
    M row{{"CountryLegal", Value(key)},
          {"CEF", Value(CountAt(cefLegal, key))},
          {"FTE", Value(At(fteLegal, key))},
          {"CriticalFTE", Value(At(criticalLegal, key))},
          {"NumOfLocation", Value(CountAt(locationsLegal, key))}};
    const double ie = At(oldFteLegal, key + "Teams"), ig = At(oldFteLegal, key + "IGS");
    Donut(row, ie, ig, At(newFteLegal, key) - (ie + ig));
    legalRows.push_back(Value(row));
  }
  return f.Done(Value(M{{"Country", Value(countryRows)}, {"CountryLegal", Value(legalRows)}}));
}

// Folds five reads into a single row with an empty country name. The sizes of sets give the
// counts, and the donut comes from the summary collections instead of the raw rows.
Value SummaryFTEDefault(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "get SummaryFTEResourceDefault");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  if (!base.Ctx.Connection) return f.Failed(std::string(g::kNoCursor));
  holdra::IConnection& conn = *base.Ctx.Connection;
  const g::FteRows legal = g::getLegalFTERes(conn, Filter(q), "FTEResource");
  const std::vector<holdra::Filter> supplierSide = On(q, "suppliercountry", "supplierlegalentity", "functionname");
  const g::FteRows critical =
      g::FteGrouped(conn, "RawOCIRTranche", supplierSide, "servicefte",
                    {"suppliertype", "receivercountry", "receiverlegalentity", "subgroupid", "productfunction",
                     "categoryname_", "cefcritical", "pfpcritical"});
  const g::FteRows summary = g::FteGrouped(conn, "SummaryFTE", On(q, "country", "legalentityfull", "teamfunctionname"),
                                           "fte", {"country", "legalentityfull"});
  // One total over the matching documents (no row when none match).
  auto total = [&](const char* coll) {
    M match;
    for (const holdra::Filter& c : supplierSide) {
      // Turns each condition into a "$match" entry: an equality becomes the bare value, others
      // become a document such as {"$in": [...]}. Set by field name is enough because the three
      // supplier-side conditions are on different fields.
      match.Set(c.Field, c.Op == "$eq" ? c.Value : Value(M{{c.Op, c.Value}}));
    }
    // The constant "_id" puts all matching documents into one group, so at most one row comes
    // back.
    toolkit::List stages{Value(M{{"$match", Value(match)}}),
                         Value(M{{"$group", Value(M{{"_id", Value("")}, {"fte", Value(M{{"$sum", Value("$fte")}})}})}})};
    g::Rows r = g::Pipe(conn, coll, stages);
    g::FteRows out{std::move(r.rows), !r.cursor ? std::string(g::kNoCursor)
                                      : r.err   ? "115. " + r.err.Text()
                                                : std::string()};
    return out;
  };
  const g::FteRows intra = total("SummaryIntra");
  const g::FteRows inentity = total("SummaryInentity");
  const std::string failure = FirstFailure({&legal, &critical, &summary, &intra, &inentity});
  if (!failure.empty()) return f.Failed(failure);

  double t = 0, fte = 0, criticalFte = 0;
  for (const M& row : summary.rows) t += Fte(row);
  std::set<std::string> keys, buildings, cefKeys;
  for (const M& row : legal.rows) {
    const M id = g::GroupOf(row);
    keys.insert(id.GetString("legalentity") + kSep + id.GetString("country"));
    buildings.insert(id.GetString("teamlocationbuilding") + kSep + id.GetString("country"));
    fte += Fte(row);
  }
  for (const M& row : critical.rows) {
    const M id = g::GroupOf(row);
    const bool cef = id.GetString("cefcritical") == "Y";
    // Critical FTE needs both marks, whatever the supplier type. The CEF count below needs only
    // the first mark, but limits type and category: an "IGS" row in "Retail Products" marked "Y"
    // and "N" adds to CEF and not to critical FTE.
    if (cef && id.GetString("pfpcritical") == "Y") criticalFte += Fte(row);
    const std::string type = id.GetString("suppliertype"), category = id.GetString("categoryname_");
    if (cef && (type == "IGS" || type == "Teams") &&
        (category == "Transaction Banking" || category == "Retail Products")) {
      // The rows are also grouped by type, category and the two marks, which are not in this key,
      // so the same four parts can come in several rows and still count once.
      cefKeys.insert(edition::PartsKey({id.GetString("receivercountry"), id.GetString("receiverlegalentity"),
                                        id.GetString("subgroupid"), id.GetString("productfunction")}));
    }
  }
  // No row means nothing matched, and front() on an empty list would be undefined.
  const double a = inentity.rows.empty() ? 0 : Fte(inentity.rows.front());
  const double b = intra.rows.empty() ? 0 : Fte(intra.rows.front());
  double n = t - (b + a);
  // With all the summaries at zero the whole FTE is shown as unmapped: t, a and b of 0 and fte of
  // 80 give n = 80. Testing n alone would not do: t = 50 with a = 30 and b = 20 also gives 0, and
  // there everything is mapped.
  if (n == 0 && a == 0 && b == 0) n = fte;
  M row{{"Country", Value("")},
        {"LegalEntity", Value(static_cast<std::int64_t>(keys.size()))},
        {"CEF", Value(static_cast<std::int64_t>(cefKeys.size()))},
        {"FTE", Value(fte)},
        {"CriticalFTE", Value(criticalFte)},
        {"NumOfLocation", Value(static_cast<std::int64_t>(buildings.size()))}};
  Donut(row, a, b, n);
  List rows = List::Make();
  rows.push_back(Value(row));
  return f.Done(Value(M{{"Country", Value(rows)}}));
}

// The flag selects the log message, the grouping of the query and the shape of the rows, which
// have to agree. When nothing matches, the answer is an empty list and still a success.
Value PopUpFTEDonut(const edition::BaseController& base, wendle::WebContext& k, bool perLegalEntity) {
  Frame f(base, k, "Get Data", perLegalEntity ? "GetPupUpFTEDonutLegal" : "GetPupUpFTEDonut");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  if (!base.Ctx.Connection) return f.Failed(std::string(g::kNoCursor));
  // A read without a cursor or failing part-way answers its failure.
  const g::FteRows r = g::FtePopUpSums(*base.Ctx.Connection, Filter(q), perLegalEntity);
  if (!r.failure.empty()) return f.Failed(r.failure);
  List out = List::Make();
  for (const M& row : r.rows) {
    // Per legal entity: the sums as the store gives them; the percentage is
    // the stored ones' sum.
    out.push_back(Value(perLegalEntity ? row : g::FtePopUpCountryRow(row)));
  }
  return f.Done(Value(out));
}

}  // namespace ed2016::receiverview
