/*
 * Turns CEF rows into the parts of two results, a chart and a menu. For the chart, CefChartKeyOf
 * gives the values that identify a record, CefCriteria::Add accumulates the amounts of rows, and
 * FillCefChart writes both into a record. For the menu, CefMenuGroups reads the distinct
 * combinations from the source and CefMenuRecords makes one record per entity from them. Both
 * results depend on row order: the chart criteria keep some values of the last row added, and the
 * menu lists things as first met.
 */
#include "edition/generate/cef.h"

#include <map>
#include <set>

#include "toolkit/convert.h"

namespace edition::generate {

using toolkit::M;
using toolkit::Value;

namespace {

using Key = std::vector<std::string>;

std::string TrimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const std::size_t b = s.find_first_not_of(ws);
  // Blank or empty input ends here; otherwise "  Loans " has b = 2 and e = 6, which gives the 5
  // characters "Loans".
  if (b == std::string_view::npos) return "";
  const std::size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

// Cuts at the first " - ", spaces included: "Loans - Retail - EU" gives "Loans", while "Mid-cap"
// has no such separator and stays whole.
std::string ProductFunction(const std::string& subgroupname) {
  const std::size_t at = subgroupname.find(" - ");
  return TrimSpace(at == std::string::npos ? std::string_view(subgroupname)
                                           : std::string_view(subgroupname).substr(0, at));
}

// The order is a contract with FillCefChart, which reads these ten values back by index; change
// both together. The fourth is the shortened product name, so subgroups that differ only after " -
// " share that part of the key.
CefChartKey CefChartKeyOf(const M& row) {
  return CefChartKey{row.GetString("countryname"),
                     row.GetString("receiverlegalentity"),
                     row.GetString("categoryname"),
                     ProductFunction(row.GetString("subgroupname")),
                     row.GetString("firmspecificestimatedmarketforretailfunctions"),
                     row.GetString("firmspecificestimatedmarketfornonretailfunctions"),
                     row.GetString("firmspecificliabilities"),
                     row.GetString("natureoffunctionimpact#ofcustomeraccounts"),
                     row.GetString("natureoffunctionimpact#ofcustomerscounterparties"),
                     row.GetString("natureoffunctionsupplyside#alternativeproviders")};
}

double CefAmount(const M& row, std::string_view field) {
  const Value v = row.Get(field);
  std::int64_t i = 0;
  // Signed integers convert directly and skip the rounding arguments used for other values.
  if (v.GetSigned(i)) return static_cast<double>(i);
  return toolkit::ToFloat64(v, 2, toolkit::RoundAuto);
}

// Amounts add up over the calls, but subgroupid, ceo and delegate are overwritten each time, so
// the last row added decides them.
void CefCriteria::Add(const M& row) {
  assets += CefAmount(row, "firmspecificassets");
  committed += CefAmount(row, "firmspecificcommittedfacilitiesvalue");
  tradevolume += CefAmount(row, "firmspecifictradevolume");
  tradevalue += CefAmount(row, "firmspecifictradevalue");
  notional += CefAmount(row, "firmspecificnotionaloutstandinginbookinglocation");
  subgroupid = row.GetInt("subgroupid");
  ceo = row.GetString("ceo");
  delegate = row.GetString("delegate");
}

void FillCefChart(CEFAssessmentFields& rec, const CefChartKey& k, const CefCriteria& c) {
  // A new id on every call, so filling the same key twice gives two distinct records.
  rec.Id = toolkit::ObjectId::New();
  rec.Receivercountry = k[0];
  rec.Receiverlegalentity = k[1];
  rec.Categoryname = k[2];
  rec.Subgroupname = k[3];
  rec.Retailfunctions = k[4];
  rec.Nonretailfunctions = k[5];
  rec.Liabilities = k[6];
  rec.Customeraccounts = k[7];
  rec.Customerscounterparties = k[8];
  rec.Alternativeproviders = k[9];
  rec.Sbgroupid = c.subgroupid;
  rec.Assets = c.assets;
  rec.Committedfacilities = c.committed;
  rec.Tradevolume = c.tradevolume;
  rec.Tradevalue = c.tradevalue;
  rec.Notionaloutstandingbookinglocation = c.notional;
  rec.Ceo = c.ceo;
  rec.Delegate = c.delegate;
}

Rows CefMenuGroups(holdra::IConnection& conn, const std::string& source, const holdra::Filter& rowFilter) {
  auto q = conn.NewQuery();
  q->Where(holdra::And(std::vector<holdra::Filter>{rowFilter}))
      ->From(source)
      ->Group("regionname", "countryname", "receiverlegalentity", "categoryname", "subgroupname", "isactive",
              "criticalind");
  // Activity and criticality are part of the grouping, so one product of an entity can come back
  // in several rows with different marks.
  Rows read = Fetch(q);
  for (M& row : read.rows) row = GroupOf(row);
  return read;
}

// Works in two passes: the first collects entities, categories, products, marks and counts; the
// second lays them out as a full grid, so every entity lists the same categories and products in
// the same order.
std::vector<CEFMenuModel> CefMenuRecords(const std::vector<M>& groups, const CefMenuRules& rules) {
  // Entities are (country, legal entity, region).
  std::vector<Key> entities;
  std::set<Key> entitySeen;
  std::vector<std::string> categories;
  std::set<std::string> categorySeen;
  std::map<std::string, std::vector<std::string>> products;  // category -> product names
  std::set<Key> productSeen;                                 // entity, category, cleaned name
  std::set<Key> categoryProductSeen;                         // category, cleaned name
  std::map<Key, std::string> status;                         // entity, category, product name -> mark
  std::map<Key, std::int64_t> cef, noncef;                   // entity, category -> count

  for (const M& g : groups) {
    const std::string region = g.GetString("regionname");
    const std::string country = g.GetString("countryname");
    const std::string legal = g.GetString("receiverlegalentity");
    const std::string category = g.GetString("categoryname");
    const std::string name = g.GetString("subgroupname");
    const std::string active = g.GetString("isactive");
    const std::string critical = g.GetString("criticalind");
    const std::string cleaned = rules.clean(name);

    Key entity{country, legal, region};
    if (entitySeen.insert(entity).second) entities.push_back(entity);
    if (categorySeen.insert(category).second) categories.push_back(category);
    const bool first = productSeen.insert(Key{country, legal, region, category, cleaned}).second;
    // Take one entity and product with two rows, first critical and active, then active only. With
    // firstMarkWins the second row is ignored: Cef 1, Noncef 0, mark "v". Without it both count
    // and the later mark stays: Cef 1, Noncef 1, mark "x".
    if (first || !rules.firstMarkWins) {
      const Key count{country, legal, region, category};
      const Key full{country, legal, region, category, name};
      if (active == "Y" && critical == "Y") {
        ++cef[count];
        status[full] = "v";
      } else if (active == "Y") {
        ++noncef[count];
        status[full] = "x";
      } else {
        // Inactive products count as non-critical too, whatever criticalind says; only the mark
        // tells them apart.
        ++noncef[count];
        status[full] = "-";
      }
    }
    // Keeps the first full name for each cleaned one, across all entities, so a product appears
    // once per category.
    if (categoryProductSeen.insert(Key{category, cleaned}).second) products[category].push_back(name);
  }

  std::vector<CEFMenuModel> out;
  out.reserve(entities.size());
  for (const Key& e : entities) {
    CEFMenuModel rec = NewCEFMenuModel();
    rec.Country = e[0];
    rec.Legal = e[1];
    rec.Region = e[2];
    for (const std::string& category : categories) {
      DetailsFields d;
      d.Categoryname = category;
      for (const std::string& name : products[category]) {
        DetailsProducts p;
        p.Field = rules.clean(name);
        // Marks are stored under the full name, so the lookup uses name and not the cleaned
        // p.Field. An entity with no mark under that name shows "-", the same as an inactive
        // product.
        auto st = status.find(Key{e[0], e[1], e[2], category, name});
        p.Status = st == status.end() ? "-" : st->second;
        d.DetailsProduct.push_back(std::move(p));
      }
      const Key count{e[0], e[1], e[2], category};
      auto c = cef.find(count);
      // An entity without rows in this category still gets the category, with both counts 0.
      d.Cef = c == cef.end() ? 0 : c->second;
      auto n = noncef.find(count);
      d.Noncef = n == noncef.end() ? 0 : n->second;
      rec.Details.push_back(std::move(d));
    }
    out.push_back(std::move(rec));
  }
  return out;
}

}  // namespace edition::generate
