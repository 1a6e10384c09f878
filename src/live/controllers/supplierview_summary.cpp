// The supplier view's summary: for the chosen supplying country (optionally
// one receiving country and some supplying legal entities) the CEF, parent
// process, legal entity and critical-service figures of the whole choice and
// per supplying legal entity, with each entity's donut of dependencies by
// supplier type. Six reads run side by side on the shared query pool; each
// always delivers (a failed read gives what it read, nothing when it could
// not start) and all are joined before the merge.
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/engines/taskpool.h"
#include "edition/helper/sort.h"
#include "live/controllers/supplierview.h"
#include "live/controllers/viewmaps.h"
#include "wendle/context.h"

namespace live {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The request's conditions; the receiving country only where the collection
// holds one.
M Conditions(const SupplierSummaryRequest& p, bool receiving = true) {
  // A choice left open adds no key, so a request with nothing chosen gives an empty match that
  // takes in all rows. The keys that are set narrow together.
  M m = M::Make();
  if (!p.LegalEntity.empty()) m.Set("supplierlegalentity", a::InCondition(p.LegalEntity));
  if (!p.ReceivingCountry.empty()) m.Set("suppliercountry", Value(p.ReceivingCountry));
  if (receiving && !p.SupplierCountry.empty()) m.Set("receivercountry", Value(p.SupplierCountry));
  return m;
}

// Works on grouped rows only, where the entity is part of "_id". The donut rows hold it at the top
// level, so they must not go through here or ByEntity.
std::string Entity(const M& row) { return row.Get("_id").ToMap().GetString("supplierlegalentity"); }

// Rows per supplying legal entity of their "_id".
std::map<std::string, std::vector<M>> ByEntity(const toolkit::List& rows) {
  std::map<std::string, std::vector<M>> out;
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
    out[Entity(r)].push_back(r);
  }
  return out;
}

// Uses find because the maps are const and an entity known to one read may be missing from
// another; it then counts 0.
std::size_t CountOf(const std::map<std::string, std::vector<M>>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second.size();
}

// Critical over all, in per cent, unrounded; 0 when either count is 0.
double Ready(std::size_t critical, std::size_t all) {
  if (critical == 0 || all == 0) return 0;
  // Divided as doubles: 3 critical of 8 gives 37.5, where whole numbers would give 0.
  return static_cast<double>(critical) / static_cast<double>(all) * 100;
}

Value Int(std::size_t n) { return Value(static_cast<std::int64_t>(n)); }

}  // namespace

// The summary counts rows, so the grouping fields decide what is counted. A product function
// supplied by entities A and B is two rows: it adds 2 to the whole CEF figure and 1 to each
// entity's.
toolkit::List SupplierViewController::getCEF(const SupplierSummaryRequest& p) const {
  M m = Conditions(p);
  m.Set("categoryname_", a::InCondition({Value("Transaction Banking"), Value("Retail Products")}));
  return GroupedRows("getCEF", "CEFSupplier", m, {"productfunction", "supplierlegalentity"});
}

// One row per parent process and entity, so an entity's rows can be counted as they stand, while
// the whole figure must first drop repeated process names.
toolkit::List SupplierViewController::getParent(const SupplierSummaryRequest& p) const {
  return GroupedRows("getParent", "ServiceReadySupplier", Conditions(p), {"parentprocessname", "supplierlegalentity"});
}

// These rows decide which entities the summary details and in what order; an entity missing here
// gets no details even when other reads hold rows for it.
toolkit::List SupplierViewController::getLegal(const SupplierSummaryRequest& p) const {
  return GroupedRows("getLegal", "ServiceReadySupplier", Conditions(p), {"supplierlegalentity"});
}

// Only "Y" narrows to critical services; another mode, such as the summary's "A", reads them all.
// Both modes group by the same fields so that their row counts can be divided. As pfpcritical is
// one of those fields, a service recorded with both "Y" and "N" is two rows in the full read and
// one in the critical read, which makes 50 per cent.
toolkit::List SupplierViewController::getServiceReadyY(const SupplierSummaryRequest& p, const std::string& mode) const {
  M m = Conditions(p);
  if (mode == "Y") m.Set("pfpcritical", Value("Y"));
  return GroupedRows("getServiceReadyY", "ServiceReadySupplier", m,
                     {"categoryname_", "parentprocessname", "processname", "servicedescription",
                      "supplierlegalentity", "suppliercountry", "pfpcritical"});
}

toolkit::List SupplierViewController::GetDonutLegal(const SupplierSummaryRequest& p) const {
  // Only a match, no grouping: the rows already hold a supplier type and its total as fields of
  // their own.
  a::Rows r = a::Pipe(*base, "SupplierTypeSupplier", a::Stages({a::Stage("$match", Value(Conditions(p, false)))}));
  if (!r) config::StdLog("WARNING GetDonutLegal: " + r.Failure(true));
  return r.rows;
}

Value SupplierViewController::SummarySupplier(wendle::WebContext& k) {
  auto gate = base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  const viewmaps::Request req = viewmaps::Decode(k, {"ReceivingCountry", "SupplierCountry"},
                                                 {"Suppliertype", "LegalEntity"});
  if (req.err) return a::ZeroFailure(req.err.Text());
  SupplierSummaryRequest p;
  p.ReceivingCountry = req.Text("ReceivingCountry");
  p.SupplierCountry = req.Text("SupplierCountry");
  p.Suppliertype = req.List("Suppliertype");
  p.LegalEntity = req.List("LegalEntity");

  // The six reads side by side; each gives its rows, or none when it throws.
  auto& pool = edition::engines::SharedQueryPool();
  auto run = [&](std::function<toolkit::List()> read) { return pool.Run<toolkit::List>(std::move(read), toolkit::List::Make()); };
  // Each task copies p and borrows this, which stays valid because the get calls below wait for
  // all six before the method returns.
  std::future<toolkit::List> cef = run([this, p] { return getCEF(p); });
  std::future<toolkit::List> parent = run([this, p] { return getParent(p); });
  std::future<toolkit::List> legal = run([this, p] { return getLegal(p); });
  std::future<toolkit::List> donut = run([this, p] { return GetDonutLegal(p); });
  std::future<toolkit::List> critical = run([this, p] { return getServiceReadyY(p, "Y"); });
  std::future<toolkit::List> all = run([this, p] { return getServiceReadyY(p, "A"); });
  const toolkit::List legalRows = legal.get();
  const toolkit::List parentRows = parent.get();
  const toolkit::List cefRows = cef.get();
  const toolkit::List donutRows = donut.get();
  const toolkit::List criticalRows = critical.get();
  const toolkit::List allRows = all.get();

  const auto criticalBy = ByEntity(criticalRows);
  const auto allBy = ByEntity(allRows);
  const auto parentBy = ByEntity(parentRows);
  std::vector<std::string> names;
  // A process run by entities A and B stands in two rows. Made distinct, it counts once in the
  // whole figure but once under each entity too, so the entity figures can add up to more than the
  // whole.
  for (const Value& v : parentRows.items()) names.push_back(v.ToMap().Get("_id").ToMap().GetString("parentprocessname"));
  edition::DistinctArray(names);

  const M whole{{"CEF", Int(cefRows.size())},
                {"ParentProcess", Int(names.size())},
                {"LegalEntity", Int(legalRows.size())},
                {"ServiceReady", Value(Ready(criticalRows.size(), allRows.size()))},
                {"SupplierCountry", Value(p.SupplierCountry.empty() ? std::string("All") : p.SupplierCountry)}};

  const auto cefBy = ByEntity(cefRows);
  std::vector<std::string> types;
  std::map<std::string, std::int64_t> totals;
  for (const Value& v : donutRows.items()) {
    const M r = v.ToMap();
    const std::string type = r.GetString("suppliertype");
    types.push_back(type);
    // The lookup for the charts builds its key in the same way, so the two must change together.
    totals[r.GetString("supplierlegalentity") + "-" + type] = r.GetInt("total");
  }
  edition::DistinctArray(types);

  toolkit::List details = toolkit::List::Make();
  for (const Value& v : legalRows.items()) {
    const std::string le = Entity(v.ToMap());
    toolkit::List chart = toolkit::List::Make();
    // All donuts walk the same list of types, so they have the same slices in the same order, with
    // 0 for a type the entity lacks. With types X and Y and only a total of 4 for X, the chart is
    // X 4, Y 0.
    for (const std::string& t : types) {
      auto it = totals.find(le + "-" + t);
      chart.push_back(Value(M{{"suppliertype", Value(t)},
                              {"Count", Value(it == totals.end() ? std::int64_t{0} : it->second)}}));
    }
    details.push_back(Value(M{{"Title", Value(le)},
                              {"CEF", Int(CountOf(cefBy, le))},
                              {"ParentProcess", Int(CountOf(parentBy, le))},
                              {"ServiceReady", Value(Ready(CountOf(criticalBy, le), CountOf(allBy, le)))},
                              {"DonutChart", Value(chart)}}));
  }
  return Value(M{{"ReceiverDetails", Value(whole)}, {"LegalDetails", Value(details)}});
}

}  // namespace live
