// The earlier summaries the 2016 receiver view keeps: the older external
// summary of the receiving side, built from six calls of the outside-vendor
// members both editions share; the table of in-entity and intra-group
// figures per legal entity ("SummaryInEntityIntra"), rebuilt by an
// administrator, one menu's documents replaced at a time; and the fixed
// sample summary.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "2016/models/models.h"
#include "edition/analysis/lookup.h"
#include "edition/engines/progress.h"
#include "edition/generate/frame.h"
#include "edition/generate/summaryfte.h"
#include "edition/routes/access.h"
#include "edition/routes/externalsummary.h"
#include "edition/routes/settings.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

const char* const kSep = " ~ ";
const char* const kSlices[] = {"NoContract", "NoCritical", "ReadyRes", "NoReady"};

// One country's or legal key's figures.
struct Figures {
  std::int64_t slices[4] = {0, 0, 0, 0};
  std::int64_t critical = 0, all = 0, cef = 0, parents = 0;
  std::set<std::string> contracts, suppliers, legals, processes;

  // Critical rows over all rows in percent, divided first; 0 when either is empty.
  double Share() const {
    if (critical == 0 || all == 0) return 0;
    return static_cast<double>(critical) / static_cast<double>(all) * 100;
  }
  void Fill(M& row, const char* totalKey) const {
    row.Set("CEF", Value(cef));
    row.Set("CriticalService", Value(Share()));
    row.Set("SupplierName", Value(static_cast<std::int64_t>(suppliers.size())));
    row.Set("Contract", Value(static_cast<std::int64_t>(contracts.size())));
    List donut = List::Make();
    std::int64_t total = 0;
    for (int i = 0; i < 4; ++i) {
      donut.push_back(Value(M{{"category", Value(kSlices[i])}, {"value", Value(slices[i])}}));
      total += slices[i];
    }
    row.Set("DetailsDonut", Value(donut));
    row.Set(totalKey, Value(total));
  }
};

}  // namespace

Value ExternalSummaryReceiverOld(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "ExternalSummaryReceiverOLD");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);  // a body that does not decode counts as far as it went
  const edition::routes::ExternalFilter filter{q.ReceivingCountry, q.Business, q.LegalEntity, q.Flag};
  const List parents = edition::routes::ExternalQuery(base, "ExternalParentLegalReceiver", filter);
  const List cef = edition::routes::ExternalQuery(base, "ExternalCEFReceiverIntra", filter);
  const List criticalReady = edition::routes::ExternalQuery(base, "ExternalServiceReadyY", filter, "Y");
  const List allReady = edition::routes::ExternalQuery(base, "ExternalServiceReadyY", filter, "A");
  const List donut = edition::routes::ExternalQuery(base, "ExternalDonutReceiver", filter);
  const List contracts = edition::routes::ExternalQuery(base, "ExternalContractReceiver", filter);

  std::map<std::string, Figures> byCountry, byKey;
  auto place = [](const M& rec) {
    const std::string c = rec.GetString("receivercountry");
    return std::make_pair(c, rec.GetString("receiverlegalentity") + kSep + c);
  };
  auto id = [](const Value& v) { return v.ToMap().Get("_id").ToMap(); };
  for (const Value& v : donut.items()) {
    const M rec = v.ToMap();
    const auto [c, key] = place(rec);
    for (int slice : edition::routes::ContractSlices(rec)) {
      ++byCountry[c].slices[slice];
      ++byKey[key].slices[slice];
    }
  }
  for (const Value& v : criticalReady.items()) {
    const auto [c, key] = place(id(v));
    ++byCountry[c].critical;
    ++byKey[key].critical;
  }
  for (const Value& v : allReady.items()) {
    const auto [c, key] = place(id(v));
    ++byCountry[c].all;
    ++byKey[key].all;
  }
  for (const Value& v : cef.items()) {
    const auto [c, key] = place(id(v));
    ++byCountry[c].cef;
    ++byKey[key].cef;
  }
  std::vector<std::string> countries, keys;
  std::map<std::string, std::string> countryOf;
  std::set<std::string> seenCountries;
  for (const Value& v : parents.items()) {
    const M g = id(v);
    const auto [c, key] = place(g);
    if (seenCountries.insert(c).second) countries.push_back(c);
    byCountry[c].legals.insert(g.GetString("receiverlegalentity"));
    byCountry[c].processes.insert(c + g.GetString("parentprocessname"));
    if (!countryOf.count(key)) {
      keys.push_back(key);
      countryOf[key] = c;
    }
    ++byKey[key].parents;
  }
  for (const Value& v : contracts.items()) {
    const M g = id(v);
    const auto [c, key] = place(g);
    const std::string contract = toolkit::ToString(g.Get("contractid")), supplier = g.GetString("suppliername");
    byCountry[c].contracts.insert(c + contract);
    byKey[key].contracts.insert(key + contract);
    byCountry[c].suppliers.insert(c + supplier);
    byKey[key].suppliers.insert(key + supplier);
  }

  std::map<std::string, List> legalRows;
  for (const std::string& key : keys) {
    const Figures& t = byKey[key];
    M row{{"Country", Value(countryOf[key])}, {"CountryLegal", Value(key)}, {"Level1Process", Value(t.parents)}};
    t.Fill(row, "TotalDonutLegal");
    auto [it, fresh] = legalRows.try_emplace(countryOf[key], List::Make());
    (void)fresh;
    it->second.push_back(Value(row));
  }
  std::sort(countries.begin(), countries.end());
  List rows = List::Make();
  for (const std::string& c : countries) {
    const Figures& t = byCountry[c];
    M row{{"Country", Value(c)},
          {"Level1Process", Value(static_cast<std::int64_t>(t.processes.size()))},
          {"LegalEntity", Value(static_cast<std::int64_t>(t.legals.size()))}};
    t.Fill(row, "TotalDonut");
    auto it = legalRows.find(c);
    row.Set("DetailsLegal", Value(it == legalRows.end() ? List::Make() : it->second));
    rows.push_back(Value(row));
  }
  return f.Done(Value(M{{"Country", Value(rows)}}));
}

// ---- the in-entity and intra-group summary table ----

namespace {

// Each condition in a where-part of its own; all must hold.
struct Conditions {
  std::vector<holdra::Filter> list;
  void Add(holdra::Filter f) { list.push_back(holdra::And(std::vector<holdra::Filter>{std::move(f)})); }
  void In(const std::string& field, const std::vector<Value>& values) {
    if (!values.empty()) Add(holdra::In(field, values));
  }
  void NotPlaceholder(const std::string& field) {
    Add(holdra::Nin(field, edition::analysis::PlaceholderCondition().ToMap().Get("$nin").AsList()->items()));
  }
};

// The supplier type of the menu, and the receiving country (or no
// placeholder country).
void MenuAndCountry(Conditions& c, const std::string& menu, const Landing& q) {
  if (menu == "inentity") c.Add(holdra::In("suppliertype", {Value("Teams")}));
  if (menu == "intragroup") c.Add(holdra::In("suppliertype", {Value("IGS")}));
  if (!q.ReceivingCountry.empty()) c.Add(holdra::Filter{"receivercountry", "$eq", Value(q.ReceivingCountry)});
  else c.NotPlaceholder("receivercountry");
}

std::vector<M> Grouped(const edition::BaseController& base, const Conditions& c, std::vector<std::string> group,
                       bool summed) {
  std::vector<edition::analysis::Aggregate> aggr;
  if (summed) aggr.push_back({"$sum", Value("$servicefte"), "fte"});
  std::vector<M> out;
  const List rows = edition::analysis::Grouped(base, "RawOCIRTranche", c.list, aggr, std::move(group)).rows;
  for (const Value& v : rows.items()) out.push_back(v.ToMap());
  return out;
}

}  // namespace

Value GenerateSummaryEntityIntra(const edition::BaseController& base, wendle::WebContext& k, const char* menu) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  // The table is shared by every user of the edition: administrators only.
  if (!edition::routes::IsAdministrator(k)) return edition::analysis::ZeroFailure(edition::routes::kAdministratorRequired);
  Landing q;
  if (toolkit::Error e = DecodeLanding(k, q)) return edition::analysis::ZeroFailure(e.Text());
  if (!base.Ctx.Connection) return edition::analysis::ZeroFailure("Connection is not open");
  holdra::IConnection& conn = *base.Ctx.Connection;
  // One rebuild at a time in the edition.
  auto ticket = edition::engines::RunGuardOf(base.Profile()).BeginRebuild(conn, std::string("SummaryInEntityIntra ") + menu);
  if (ticket.err) return edition::analysis::ZeroFailure(ticket.err.Text());

  Conditions parentWhere;
  MenuAndCountry(parentWhere, menu, q);
  parentWhere.In("categoryname_", q.Business);
  parentWhere.In("receiverlegalentity", q.LegalEntity);
  parentWhere.NotPlaceholder("suppliercountry");
  parentWhere.NotPlaceholder("receivercountry");
  Conditions criticalWhere;
  MenuAndCountry(criticalWhere, menu, q);
  criticalWhere.In("receiverlegalentity", q.LegalEntity);
  criticalWhere.Add(holdra::Filter{"pfpcritical", "$eq", Value("Y")});
  criticalWhere.Add(holdra::Filter{"cefcritical", "$eq", Value("Y")});
  criticalWhere.NotPlaceholder("suppliercountry");
  Conditions cefWhere;
  cefWhere.Add(holdra::In("categoryname_", {Value("Transaction Banking"), Value("Retail Products")}));
  cefWhere.Add(holdra::Filter{"cefcritical", "$eq", Value("Y")});
  cefWhere.NotPlaceholder("suppliercountry");
  MenuAndCountry(cefWhere, menu, q);
  cefWhere.In("receiverlegalentity", q.LegalEntity);
  cefWhere.In("categoryname_", q.Business);

  const std::vector<M> parents =
      Grouped(base, parentWhere, {"receivercountry", "parentprocessname", "receiverlegalentity"}, true);
  const std::vector<M> critical = Grouped(base, criticalWhere, {"receivercountry", "receiverlegalentity"}, true);
  const std::vector<M> cef = Grouped(base, cefWhere, {"receivercountry", "subgroupid", "receiverlegalentity"}, false);
  const std::vector<M> functions = GetTeamFunctionRaw(base);

  auto key = [](const M& row) {
    const M g = edition::generate::GroupOf(row);
    return g.GetString("receiverlegalentity") + kSep + g.GetString("receivercountry");
  };
  std::map<std::string, std::int64_t> cefCount, levelOne;
  std::map<std::string, std::string> cefCountry, function;
  std::map<std::string, double> fte, criticalFte;
  std::vector<std::string> keys;
  for (const M& row : cef) {
    const std::string k2 = key(row);
    if (cefCount[k2]++ == 0) cefCountry[k2] = edition::generate::GroupOf(row).GetString("receivercountry");
  }
  for (const M& row : parents) {
    const std::string k2 = key(row);
    if (levelOne[k2]++ == 0) keys.push_back(k2);
    fte[k2] += edition::generate::SumValue(row.Get("fte"));
  }
  for (const M& row : critical) criticalFte[key(row)] += edition::generate::SumValue(row.Get("fte"));
  for (const M& row : functions) function[key(row)] = edition::generate::GroupOf(row).GetString("functionname");

  // This menu's documents are replaced, not added to: a second call leaves one set.
  auto removed = conn.NewQuery();
  removed->Where({holdra::Filter{"menu", "$eq", Value(std::string(menu))}});
  removed->Delete()->From("SummaryInEntityIntra");
  toolkit::Error gone = removed->Exec(M());
  removed->Close();
  if (gone) return edition::analysis::ZeroFailure(gone.Text());
  edition::generate::Saver save(conn, "SummaryInEntityIntra");
  for (const std::string& k2 : keys) {
    const std::vector<std::string> parts = edition::generate::SplitLegalKey(k2);
    ed2016::SummaryEntityIntraModel rec;
    rec.Id = toolkit::ObjectId::New();
    const std::string country = cefCountry.count(k2) ? cefCountry[k2] : std::string();
    rec.Receivercountry = !country.empty() ? country : parts.size() > 1 ? parts[1] : std::string();
    rec.Receiverlegalentity = k2;
    rec.Receiverlegalentityfull = parts[0];
    rec.Cef = cefCount.count(k2) ? cefCount[k2] : 0;
    rec.Leveloneprocess = levelOne[k2];
    rec.Fte = fte[k2];
    rec.Criticalfte = criticalFte.count(k2) ? criticalFte[k2] : 0;
    rec.Menu = menu;
    rec.Teamfunctionname = function.count(k2) ? function[k2] : std::string();
    if (toolkit::Error e = save.Save(Value(rec))) return edition::analysis::ZeroFailure(e.Text());
  }
  return Value("oke");
}

std::vector<M> GetTeamFunctionRaw(const edition::BaseController& base) {
  return Grouped(base, Conditions{}, {"receivercountry", "receiverlegalentity", "functionname"}, false);
}

Value SampleSummary(const edition::BaseController& base, wendle::WebContext& k) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  struct Country {
    const char* name;
    std::int64_t legal[3];
  };
  static const Country kSample[] = {{"SINGAPORE", {2, 4, 6}}, {"INDONESIA", {10, 3, 7}}, {"MALAYSIA", {57, 3, 40}}};
  static const char* const kLegal[] = {"Legal satu", "Legal dua", "Legal tiga"};
  List out = List::Make();
  for (const Country& c : kSample) {
    List legal = List::Make();
    std::int64_t total = 0;
    for (int i = 0; i < 3; ++i) {
      legal.push_back(Value(M{{"Legal", Value(kLegal[i])}, {"Entity", Value(c.legal[i])}}));
      total += c.legal[i];
    }
    out.push_back(Value(M{{"Country", Value(c.name)}, {"Entity", Value(total)}, {"DetailsLegal", Value(legal)}}));
  }
  return Value(out);
}

}  // namespace ed2016::receiverview
