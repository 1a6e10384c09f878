// The CEF assessment steps over the uploaded CEF report rows
// ("rawcefreport"): the assessment chart's criteria records and the
// assessment page's menu tree.
//
// Working keys are kept as lists of the texts they join, so a value that
// itself holds a separator can neither cut a value short nor make two
// combinations share a key.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "edition/models/models.h"
#include "live/generate/cefmenu.h"
#include "live/generate/frame.h"
#include "live/generate/steps.h"
#include "live/models/models.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/value.h"

namespace live::generate {

using detail::Rows;
using detail::Saver;
using detail::StepConnection;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr std::string_view kCEFSource = "rawcefreport";
constexpr std::string_view kOke = "oke";

using Key = std::vector<std::string>;

std::string TrimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  const std::size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// An amount of a CEF report row: integers as they are, anything else read as
// a number rounded to two decimals (texts that are no number, absent and
// other values give 0).
double Amount(const M& row, std::string_view field) {
  const Value v = row.Get(field);
  std::int64_t i = 0;
  if (v.GetSigned(i)) return static_cast<double>(i);
  return toolkit::ToFloat64(v, 2, toolkit::RoundAuto);
}

// Every row of the CEF report, read on a connection of its own.
Rows getRawCEF() {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return Rows{};
  auto q = (*conn)->NewQuery();
  q->From(std::string(kCEFSource));
  return detail::Fetch(q);
}

struct Criteria {
  double assets = 0, committed = 0, tradevolume = 0, tradevalue = 0, notional = 0;
  std::int64_t subgroupid = 0;
  std::string ceo, delegate;
};

}  // namespace

std::string ProductFunction(const std::string& subgroupname) {
  const std::size_t at = subgroupname.find(" - ");
  return TrimSpace(at == std::string::npos ? std::string_view(subgroupname)
                                           : std::string_view(subgroupname).substr(0, at));
}

std::string CEFAssessment() {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  Rows read = getRawCEF();
  if (!read.cursor) return std::string(detail::kNoCursor);

  // First pass: totals per criteria key, and the key of every row in order.
  std::map<Key, Criteria> totals;
  std::vector<const Key*> order;
  order.reserve(read.rows.size());
  for (const M& row : read.rows) {
    Key key{row.GetString("countryname"),
            row.GetString("receiverlegalentity"),
            row.GetString("categoryname"),
            ProductFunction(row.GetString("subgroupname")),
            row.GetString("firmspecificestimatedmarketforretailfunctions"),
            row.GetString("firmspecificestimatedmarketfornonretailfunctions"),
            row.GetString("firmspecificliabilities"),
            row.GetString("natureoffunctionimpact#ofcustomeraccounts"),
            row.GetString("natureoffunctionimpact#ofcustomerscounterparties"),
            row.GetString("natureoffunctionsupplyside#alternativeproviders")};
    auto [it, added] = totals.try_emplace(std::move(key));
    (void)added;
    Criteria& c = it->second;
    c.assets += Amount(row, "firmspecificassets");
    c.committed += Amount(row, "firmspecificcommittedfacilitiesvalue");
    c.tradevolume += Amount(row, "firmspecifictradevolume");
    c.tradevalue += Amount(row, "firmspecifictradevalue");
    c.notional += Amount(row, "firmspecificnotionaloutstandinginbookinglocation");
    c.subgroupid = row.GetInt("subgroupid");
    c.ceo = row.GetString("ceo");
    c.delegate = row.GetString("delegate");
    order.push_back(&it->first);
  }

  // Second pass: one record per row, carrying its key's totals.
  Saver save(**conn, "CEFAssessmentChart_temp");
  for (const Key* key : order) {
    const Key& k = *key;
    const Criteria& c = totals.at(k);
    live::CEFAssessmentModel rec;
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
    // Unlike the other steps, the first failed save ends this one.
    if (toolkit::Error e = save.Save(Value(rec))) return e.Text();
  }
  return std::string(kOke);
}

std::string CEFAssessmentMenu() {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  StepOutput out{**conn, "CEFAssessmentMenu_temp", {}};
  return CEFAssessmentMenuOn(out, false);
}

std::string CEFAssessmentMenuOn(StepOutput& out, bool strictRead) {
  auto q = out.conn.NewQuery();
  q->Where(holdra::And(holdra::In("functiontype", "Product")))
      ->From(std::string(kCEFSource))
      ->Group("regionname", "countryname", "receiverlegalentity", "categoryname", "subgroupname",
              "isactive", "criticalind");
  Rows read = detail::Fetch(q);
  if (!read.cursor) return std::string(detail::kNoCursor);
  // The run goes on with the rows a failed fetch has; a hand run stops.
  if (strictRead && read.err) return std::string(detail::kFetchPrefix) + read.err.Text();

  std::vector<M> groups;
  groups.reserve(read.rows.size());
  for (const M& row : read.rows) groups.push_back(detail::GroupOf(row));
  SaveCefMenu(out, CefMenuRecords(groups, CefMenuRules{ProductFunction, true}));
  return std::string(kOke);
}

std::vector<edition::CEFMenuModel> CefMenuRecords(const std::vector<M>& groups,
                                                  const CefMenuRules& rules) {
  // Entities are (country, legal entity, region).
  std::vector<Key> entities;
  std::set<Key> entitySeen;
  std::vector<std::string> categories;
  std::set<std::string> categorySeen;
  std::map<std::string, std::vector<std::string>> products;  // category -> product names
  std::set<Key> productSeen;         // entity, category, cleaned name
  std::set<Key> categoryProductSeen; // category, cleaned name
  std::map<Key, std::string> status; // entity, category, product name -> mark
  std::map<Key, std::int64_t> cef, noncef;  // entity, category -> count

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
        ++noncef[count];
        status[full] = "-";
      }
    }
    if (categoryProductSeen.insert(Key{category, cleaned}).second) products[category].push_back(name);
  }

  std::vector<edition::CEFMenuModel> out;
  out.reserve(entities.size());
  for (const Key& e : entities) {
    edition::CEFMenuModel rec = edition::NewCEFMenuModel();
    rec.Country = e[0];
    rec.Legal = e[1];
    rec.Region = e[2];
    for (const std::string& category : categories) {
      edition::DetailsFields d;
      d.Categoryname = category;
      for (const std::string& name : products[category]) {
        edition::DetailsProducts p;
        p.Field = rules.clean(name);
        auto st = status.find(Key{e[0], e[1], e[2], category, name});
        p.Status = st == status.end() ? "-" : st->second;
        d.DetailsProduct.push_back(std::move(p));
      }
      const Key count{e[0], e[1], e[2], category};
      auto c = cef.find(count);
      d.Cef = c == cef.end() ? 0 : c->second;
      auto n = noncef.find(count);
      d.Noncef = n == noncef.end() ? 0 : n->second;
      rec.Details.push_back(std::move(d));
    }
    out.push_back(std::move(rec));
  }
  return out;
}

void SaveCefMenu(StepOutput& out, const std::vector<edition::CEFMenuModel>& records) {
  Saver save(out.conn, out.target);
  for (const edition::CEFMenuModel& rec : records) {
    if (toolkit::Error e = save.Save(Value(rec))) out.SaveFailed(e);
  }
}

}  // namespace live::generate
