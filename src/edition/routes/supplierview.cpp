// The supplier summary and the supply-kind donut both editions answer.
// The summary's six reads run side by side on the shared query pool; each
// always delivers (a failed read gives what it read, nothing when it could
// not start) and all are joined before the merge.
#include "edition/routes/supplierview.h"

#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/lookup.h"
#include "edition/engines/taskpool.h"
#include "edition/helper/sort.h"
#include "holdra/filter.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Each field name becomes one part of the "_id" document, so "supplierlegalentity" gives
// {"supplierlegalentity": "$supplierlegalentity"}. The group stage has no accumulators: the result
// is one row per distinct combination of the fields, all held under "_id", and callers count by
// counting rows.
a::Rows GroupedRows(const BaseController& base, const char* collection, M match,
                    const std::vector<const char*>& group) {
  M id = M::Make();
  for (const char* g : group) id.Set(g, Value(std::string("$") + g));
  return a::Pipe(base, collection,
                 a::Stages({a::Stage("$match", Value(match)), a::Stage("$group", Value(M{{"_id", Value(id)}}))}));
}

// Counts the active rows per "suppliertype" for one country. The side names the fields to match,
// so the same code answers for either party. The country is always a condition, even when the
// request leaves it empty; the entity list and the other country narrow the rows only when given.
Value KindDonut(const BaseController& base, wendle::WebContext& k, const ViewSide& side) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  const a::NamedRequest req = a::DecodeNamed(k, {"Country", "SupplierCountry"}, {"LegalEntity"});
  // A list holding an operator document is refused before the decoder's
  // own complaint about it.
  if (req.refused) return a::ZeroFailure(std::string(a::kOperatorElement));
  if (req.err) return a::ZeroFailure(req.err.Text());
  std::vector<holdra::Filter> where;
  where.push_back(holdra::Filter{"active", "$eq", Value("Y")});
  where.push_back(holdra::Filter{side.country, "$eq", Value(req.Text("Country"))});
  const std::vector<Value> entities = req.List("LegalEntity");
  if (!entities.empty()) where.push_back(holdra::In(side.entity, entities));
  const std::string other = req.Text("SupplierCountry");
  if (!other.empty()) where.push_back(holdra::Filter{side.otherCountry, "$eq", Value(other)});
  a::Rows r = a::Grouped(base, "RawOCIRTranche", where, {{"$sum", Value(1), "Count"}}, {"suppliertype"});
  // The cursor's own error text is preferred when no cursor was opened and it left one; otherwise
  // the rows' general failure text is used.
  if (!r) return a::ZeroFailure(r.noCursor && !r.cursorError.empty() ? r.cursorError : r.Failure(false));
  return Value(r.rows);
}

namespace {

// The summary's request: the supplying country ("ReceivingCountry"), a
// receiving country ("SupplierCountry") and the supplying legal entities.
struct SummaryRequest {
  std::string ReceivingCountry, SupplierCountry;
  std::vector<Value> Suppliertype, LegalEntity;
};

// The request's conditions; the receiving country only where the collection
// holds one.
M SummaryConditions(const SummaryRequest& p, bool receiving = true) {
  // An empty request field adds no condition, so a request with all of them empty matches the
  // whole collection.
  M m = M::Make();
  if (!p.LegalEntity.empty()) m.Set("supplierlegalentity", a::InCondition(p.LegalEntity));
  if (!p.ReceivingCountry.empty()) m.Set("suppliercountry", Value(p.ReceivingCountry));
  if (receiving && !p.SupplierCountry.empty()) m.Set("receivercountry", Value(p.SupplierCountry));
  return m;
}

a::Rows GetCEF(const BaseController& base, const SummaryRequest& p) {
  M m = SummaryConditions(p);
  m.Set("categoryname_", a::InCondition({Value("Transaction Banking"), Value("Retail Products")}));
  // Rows are distinct pairs of function and entity: one function supplied by two entities gives
  // two rows, and the overall "CEF" figure, which is the row count, counts it twice.
  return GroupedRows(base, "CEFSupplier", m, {"productfunction", "supplierlegalentity"});
}

a::Rows GetParent(const BaseController& base, const SummaryRequest& p) {
  // A process shared by two entities comes back twice. That suits the per-entity counts; the
  // overall figure has to drop the repeats by name first.
  return GroupedRows(base, "ServiceReadySupplier", SummaryConditions(p),
                           {"parentprocessname", "supplierlegalentity"});
}

a::Rows GetLegal(const BaseController& base, const SummaryRequest& p) {
  return GroupedRows(base, "ServiceReadySupplier", SummaryConditions(p), {"supplierlegalentity"});
}

// Mode "Y": the PFP-critical services only; any other mode: all of them.
a::Rows GetServiceReady(const BaseController& base, const SummaryRequest& p, const std::string& mode) {
  M m = SummaryConditions(p);
  // The flag is also part of the group key below, so a service stored with both "Y" and another
  // flag makes two rows in the unfiltered read and one in this one, a share of 1 / 2 = 50.
  if (mode == "Y") m.Set("pfpcritical", Value("Y"));
  return GroupedRows(base, "ServiceReadySupplier", m,
                           {"categoryname_", "parentprocessname", "processname", "servicedescription",
                            "supplierlegalentity", "suppliercountry", "pfpcritical"});
}

a::Rows GetDonutLegal(const BaseController& base, const SummaryRequest& p) {
  // No group stage here: the rows are the collection's own documents, with their fields at the top
  // level and not under "_id", so Entity and ByEntity don't apply to them.
  return a::Pipe(base, "SupplierTypeSupplier", a::Stages({a::Stage("$match", Value(SummaryConditions(p, false)))}));
}

std::string Entity(const M& row) { return row.Get("_id").ToMap().GetString("supplierlegalentity"); }

// Rows per supplying legal entity of their "_id".
std::map<std::string, std::vector<M>> ByEntity(const List& rows) {
  std::map<std::string, std::vector<M>> out;
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
    out[Entity(r)].push_back(r);
  }
  return out;
}

// An entity with no rows in a read, for example one without critical services, has no entry in the
// map and counts as 0.
std::size_t ListCountOf(const std::map<std::string, std::vector<M>>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second.size();
}

// Critical over all, in per cent, divided first and unrounded; 0 when either
// count is 0.
double Ready(std::size_t critical, std::size_t all) {
  // The check on all keeps the division from a zero divisor. With 1 critical of 4 the result is
  // 0.25 * 100 = 25.
  if (critical == 0 || all == 0) return 0;
  return static_cast<double>(critical) / static_cast<double>(all) * 100;
}

Value Int(std::size_t n) { return Value(static_cast<std::int64_t>(n)); }

}  // namespace

// Decodes the request, starts six reads, waits for all of them, then merges the rows in memory
// into overall figures and one detail per supplying legal entity. The entity read decides which
// entities get a detail and in what order; the other reads only supply their figures.
Value SupplierSummary(const BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  const a::NamedRequest req =
      a::DecodeNamed(k, {"ReceivingCountry", "SupplierCountry"}, {"Suppliertype", "LegalEntity"});
  // A list holding an operator document is refused before the decoder's
  // own complaint about it.
  if (req.refused) return a::ZeroFailure(std::string(a::kOperatorElement));
  if (req.err) return a::ZeroFailure(req.err.Text());
  SummaryRequest p;
  p.ReceivingCountry = req.Text("ReceivingCountry");
  p.SupplierCountry = req.Text("SupplierCountry");
  p.Suppliertype = req.List("Suppliertype");
  p.LegalEntity = req.List("LegalEntity");

  // The six reads side by side; a read that throws counts as failed.
  auto& pool = edition::engines::SharedQueryPool();
  // Each task copies p but reaches the controller through this pointer, so base has to outlive the
  // tasks. Collecting all six results before the first failure return below keeps to that.
  const BaseController* b = &base;
  a::Rows thrown;
  thrown.err = toolkit::Error::New("the read did not complete");
  auto run = [&](std::function<a::Rows()> read) { return pool.Run<a::Rows>(std::move(read), thrown); };
  std::future<a::Rows> cef = run([b, p] { return GetCEF(*b, p); });
  std::future<a::Rows> parent = run([b, p] { return GetParent(*b, p); });
  std::future<a::Rows> legal = run([b, p] { return GetLegal(*b, p); });
  std::future<a::Rows> donut = run([b, p] { return GetDonutLegal(*b, p); });
  std::future<a::Rows> critical = run([b, p] { return GetServiceReady(*b, p, "Y"); });
  std::future<a::Rows> all = run([b, p] { return GetServiceReady(*b, p, "A"); });
  // This order differs from the order the reads were started in, and the indexes 0 to 5 below
  // depend on it. It also decides which failure is reported when several reads fail: the first in
  // this array.
  const a::Rows reads[] = {legal.get(), parent.get(), cef.get(), donut.get(), critical.get(), all.get()};
  // A failed read is the answer: figures counted from part of the rows would
  // show as whole.
  for (const a::Rows& r : reads) {
    if (!r) return a::ZeroFailure(r.noCursor && !r.cursorError.empty() ? r.cursorError : r.Failure(false));
  }
  const List& legalRows = reads[0].rows;
  const List& parentRows = reads[1].rows;
  const List& cefRows = reads[2].rows;
  const List& donutRows = reads[3].rows;
  const List& criticalRows = reads[4].rows;
  const List& allRows = reads[5].rows;

  const auto criticalBy = ByEntity(criticalRows);
  const auto allBy = ByEntity(allRows);
  const auto parentBy = ByEntity(parentRows);
  std::vector<std::string> names;
  // One name per pair of process and entity, so P under L1 and L2 is listed twice until
  // DistinctArray reduces it to one.
  for (const Value& v : parentRows.items()) {
    names.push_back(v.ToMap().Get("_id").ToMap().GetString("parentprocessname"));
  }
  edition::DistinctArray(names);

  const M whole{{"CEF", Int(cefRows.size())},
                {"ParentProcess", Int(names.size())},
                {"LegalEntity", Int(legalRows.size())},
                {"ServiceReady", Value(Ready(criticalRows.size(), allRows.size()))},
                {"SupplierCountry", Value(p.SupplierCountry.empty() ? std::string("All") : p.SupplierCountry)}};

  const auto cefBy = ByEntity(cefRows);
  std::vector<std::string> types;
  std::map<std::string, std::int64_t> totals;
  // Collects the supplier types across all entities and each stored total under "entity-type". The
  // total is assigned, not summed. These rows aren't narrowed by the receiving country, unlike
  // those of the other five reads.
  for (const Value& v : donutRows.items()) {
    const M r = v.ToMap();
    const std::string type = r.GetString("suppliertype");
    types.push_back(type);
    totals[r.GetString("supplierlegalentity") + "-" + type] = r.GetInt("total");
  }
  edition::DistinctArray(types);

  List details = List::Make();
  for (const Value& v : legalRows.items()) {
    const std::string le = Entity(v.ToMap());
    List chart = List::Make();
    // Every entity's chart lists the same types in the same order. With types A and B and a total
    // of 4 for A only, the chart holds A 4 and B 0.
    for (const std::string& t : types) {
      auto it = totals.find(le + "-" + t);
      chart.push_back(Value(M{{"suppliertype", Value(t)},
                              {"Count", Value(it == totals.end() ? std::int64_t{0} : it->second)}}));
    }
    details.push_back(Value(M{{"Title", Value(le)},
                              {"CEF", Int(ListCountOf(cefBy, le))},
                              {"ParentProcess", Int(ListCountOf(parentBy, le))},
                              {"ServiceReady", Value(Ready(ListCountOf(criticalBy, le), ListCountOf(allBy, le)))},
                              {"DonutChart", Value(chart)}}));
  }
  return Value(M{{"ReceiverDetails", Value(whole)}, {"LegalDetails", Value(details)}});
}

// The warming call stands before "&& read" so that a failure on one collection doesn't
// short-circuit the rest. The result is true only when all three succeed.
bool WarmSupplierSummaryTables(holdra::IConnection* conn) {
  bool read = true;
  for (const char* coll : {"CEFSupplier", "ServiceReadySupplier", "SupplierTypeSupplier"})
    read = a::WarmQueryIndexes(conn, coll, {"suppliercountry"}) && read;
  return read;
}

}  // namespace edition::routes
