/*
 * Reads grouped FTE, CEF and critical figures and joins them in memory into one summary record per
 * legal entity and country. The readers turn a filter into conditions, pass them to FteGrouped and
 * get their rows back through FetchFte, which also words a failure. GenerateSummaryFTEResourceOn
 * runs four readers with an empty filter, folds their rows into maps under one common text key,
 * then walks the keys of the FTE rows and saves a record for each. The pop-up functions stand
 * apart: one queries sums per team function, the other reshapes a single row.
 */
#include "edition/generate/summaryfte.h"

#include <map>
#include <set>
#include <utility>

#include "edition/generate/frame.h"
#include "edition/models/models.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "holdra/query.h"

namespace edition::generate {

using toolkit::M;
using toolkit::Value;

namespace {

const char* const kSep = " ~ ";

// The conditions of one reader, each added only when its filter field is
// given.
struct Cond {
  std::vector<holdra::Filter> list;
  // An empty list means no restriction here, whereas an "$in" over no values would match nothing.
  void In(const std::string& field, const std::vector<Value>& values) {
    if (!values.empty()) list.push_back(holdra::In(field, values));
  }
  void Equal(const std::string& field, const std::string& value) {
    if (!value.empty()) list.push_back(holdra::Filter{field, "$eq", Value(value)});
  }
};

// Appends `item` to list[key] the first time seenKey is met.
void AddOnce(std::set<std::string>& seen, const std::string& seenKey,
             std::map<std::string, std::vector<std::string>>& list, const std::string& key,
             const std::string& item) {
  // insert().second is true only for a new entry, so a building met twice under one key is listed
  // once.
  if (seen.insert(seenKey).second) list[key].push_back(item);
}

template <class T>
T At(const std::map<std::string, T>& m, const std::string& k) {
  // A key without an entry yields T{}, which is 0.0 for sums and "" for texts; unlike operator[],
  // find adds nothing to the map.
  auto it = m.find(k);
  return it == m.end() ? T{} : it->second;
}

std::int64_t SizeAt(const std::map<std::string, std::vector<std::string>>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? 0 : static_cast<std::int64_t>(it->second.size());
}

// The rows of the query, with the failure text of a missing cursor or of a
// fetch that failed after the rows it left.
FteRows FetchFte(const std::shared_ptr<holdra::IQuery>& q) {
  Rows r = Fetch(q);
  // The rows are taken over before the failure is looked at, so a result can carry both.
  FteRows out{std::move(r.rows), {}};
  if (!r.cursor) {
    out.failure = std::string(kNoCursor);
  } else if (r.err) {
    out.failure = std::string(kFetchPrefix) + r.err.Text();
  }
  return out;
}

}  // namespace

FteRows FteGrouped(holdra::IConnection& conn, const std::string& coll, const std::vector<holdra::Filter>& where,
                   const std::string& summed, std::vector<std::string> group) {
  auto q = conn.NewQuery();
  for (const holdra::Filter& f : where) q->Where({holdra::And(std::vector<holdra::Filter>{f})});
  // Without a sum the query only groups, and each distinct combination of the group fields comes
  // back as one row.
  if (!summed.empty()) q->Aggr("$sum", Value("$" + summed), "fte");
  q->From(coll);
  if (!group.empty()) q->Group(std::move(group));
  return FetchFte(q);
}

FteRows FtePopUpSums(holdra::IConnection& conn, const FteFilter& f, bool perLegalEntity) {
  auto q = conn.NewQuery();
  auto where = [&](holdra::Filter c) { q->Where({holdra::And(std::vector<holdra::Filter>{std::move(c)})}); };
  if (!f.ReceivingCountry.empty()) where(holdra::Filter{"country", "$eq", Value(f.ReceivingCountry)});
  // The country table is not narrowed by legal entity, even when the filter names some.
  if (perLegalEntity && !f.LegalEntity.empty()) where(holdra::In("legalentity", f.LegalEntity));
  if (!f.Business.empty()) where(holdra::In("teamfunctionname", f.Business));
  for (const char* sum : {"fteteams", "notmapped", "notmappedprecentage", "fteigs", "fte"})
    q->Aggr("$sum", Value(std::string("$") + sum), sum);
  q->From(perLegalEntity ? "PopUpDonutFTE" : "PopUpDonutFTECountry")->Group({"teamfunctionname"});
  return FetchFte(q);
}

M FtePopUpCountryRow(const M& sums) {
  // Percentages added up over rows are no longer a share, so the share is rebuilt from the sums:
  // notmapped 2 of fte 8 gives 25, whatever the summed "notmappedprecentage" says. Zero FTE gives
  // 0 and avoids the division.
  const double fte = sums.GetFloat64("fte"), notmapped = sums.GetFloat64("notmapped");
  return M{{"_id", sums.Get("_id")},
           {"fte", Value(fte)},
           {"fteigs", Value(sums.GetFloat64("fteigs"))},
           {"fteteams", Value(sums.GetFloat64("fteteams"))},
           {"notmapped", Value(notmapped)},
           {"notmappedprecentage", Value(fte != 0 ? notmapped / fte * 100 : 0.0)}};
}

double FteSum(const M& row) {
  // An integer sum such as 2 is read with GetInt and widened to 2.0; other values, such as 0.25,
  // go through GetFloat64.
  const Value v = row.Get("fte");
  if (v.IsInteger()) return static_cast<double>(row.GetInt("fte"));
  return row.GetFloat64("fte");
}

std::vector<std::string> SplitLegalKey(const std::string& key) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (;;) {
    // In "A ~ B ~ C" the separator is found at 1 and 5, so from moves to 4 and then 8, giving A, B
    // and C. The rest after the last separator is always added, so even an empty key gives one
    // piece and parts[0] exists.
    std::size_t at = key.find(kSep, from);
    if (at == std::string::npos) {
      parts.push_back(key.substr(from));
      return parts;
    }
    parts.push_back(key.substr(from, at - from));
    // 3 is the length of kSep and has to change with it.
    from = at + 3;
  }
}

FteRows getLegalFTERes(holdra::IConnection& conn, const FteFilter& f, const std::string& tname) {
  Cond c;
  c.In("legalentity", f.LegalEntity);
  c.Equal("country", f.ReceivingCountry);
  c.In("teamfunctionname", f.Business);
  return FteGrouped(conn, tname, c.list, "fte", {"country", "legalentity", "teamlocationbuilding"});
}

FteRows getCEFFTERes(holdra::IConnection& conn, const FteFilter& f, const std::string& tname,
                     const std::string& tname2) {
  // If team functions are given but another filter is empty, tname is read and the functions are
  // ignored.
  const bool all = !f.LegalEntity.empty() && !f.Business.empty() && !f.ReceivingCountry.empty();
  Cond c;
  c.In("receiverlegalentity", f.LegalEntity);
  c.Equal("receivercountry", f.ReceivingCountry);
  if (all) c.In("teamfunctionname", f.Business);
  // Nothing is summed: each row is one distinct product function of an entity and country, and the
  // builder counts these rows.
  return FteGrouped(conn, all ? tname2 : tname, c.list, "",
              {"receivercountry", "productfunction", "receiverlegalentity"});
}

FteRows getCriticalFTE(holdra::IConnection& conn, const FteFilter& f, const std::string& tname) {
  Cond c;
  c.Equal("suppliercountry", f.ReceivingCountry);
  c.In("supplierlegalentity", f.LegalEntity);
  c.In("teamfunctionname", f.Business);
  return FteGrouped(conn, tname, c.list, "servicefte", {"suppliercountry", "supplierlegalentity"});
}

FteRows GetTeamFunction(holdra::IConnection& conn, const std::string& tname) {
  return FteGrouped(conn, tname, {}, "", {"country", "legalentity", "teamfunctionname"});
}

std::string GenerateSummaryFTEResourceOn(holdra::IConnection& conn, const std::string& target,
                                         const std::string& tname, const std::string& tname2,
                                         const std::string& tname3, const std::string& tname4) {
  // The empty filter adds no conditions, so whole tables are grouped, and it makes getCEFFTERes
  // read its first table, here tname2.
  const FteFilter none;
  const FteRows fte = getLegalFTERes(conn, none, tname);
  const FteRows cef = getCEFFTERes(conn, none, tname2, tname3);
  const FteRows critical = getCriticalFTE(conn, none, tname4);
  const FteRows functions = GetTeamFunction(conn, tname);

  std::map<std::string, double> criticalLegal, fteLegal;
  for (const M& row : critical.rows) {
    const M g = GroupOf(row);
    // The sources name their fields differently, but each key is built as entity, separator,
    // country. Another order in one place would break the join and leave that figure at its
    // default.
    criticalLegal[g.GetString("supplierlegalentity") + kSep + g.GetString("suppliercountry")] +=
        row.GetFloat64("fte");
  }
  // Keeps the keys in order of first appearance, which the sorted maps would lose.
  std::vector<std::string> countryLegal;
  std::set<std::string> seenKey, seenBuilding;
  std::map<std::string, std::vector<std::string>> buildings, cefLegal;
  for (const M& row : fte.rows) {
    const M g = GroupOf(row);
    const std::string key = g.GetString("legalentity") + kSep + g.GetString("country");
    const std::string building = g.GetString("teamlocationbuilding");
    if (seenKey.insert(key).second) countryLegal.push_back(key);
    AddOnce(seenBuilding, building + kSep + key, buildings, key, building);
    // The rows are split by building, so a key's total adds up over them: 2 in one building and
    // 0.25 in another give 2.25.
    fteLegal[key] += FteSum(row);
  }
  for (const M& row : cef.rows) {
    const M g = GroupOf(row);
    cefLegal[g.GetString("receiverlegalentity") + kSep + g.GetString("receivercountry")].push_back(
        g.GetString("productfunction"));
  }
  std::map<std::string, std::string> teamFunction;
  for (const M& row : functions.rows) {
    const M g = GroupOf(row);
    // A key can have several team functions; plain assignment keeps the one read last.
    teamFunction[g.GetString("legalentity") + kSep + g.GetString("country")] =
        g.GetString("teamfunctionname");
  }

  Saver save(conn, target);
  // Only keys of FTE rows are walked, so CEF or critical figures without an FTE row give no
  // record.
  for (const std::string& key : countryLegal) {
    const std::vector<std::string> parts = SplitLegalKey(key);
    edition::SummaryFTEModel rec;
    rec.Id = toolkit::ObjectId::New();
    rec.Country = parts.size() > 1 ? parts[1] : std::string();
    rec.Legalentity = key;
    rec.Legalentityfull = parts[0];
    rec.Cef = SizeAt(cefLegal, key);
    rec.Fte = At(fteLegal, key);
    rec.Criticalfte = At(criticalLegal, key);
    rec.Numberlocation = SizeAt(buildings, key);
    rec.Teamfunctionname = At(teamFunction, key);
    if (toolkit::Error e = save.Save(Value(rec))) return e.Text();
  }
  return "oke";
}

}  // namespace edition::generate
