// The receiver view's outside-vendor queries, one table of twelve receiver
// and supplier members, and the external summary seen from the supplying
// side, built from six of them per request. The editions differ in the
// supplier type of the outside vendors and in the CEF condition
// (ExternalPolicy of the profile).
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/fieldtexts.h"
#include "edition/helper/sort.h"
#include "config/config.h"
#include "edition/routes/externalsummary.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Takes the values out of the shared placeholder condition and applies them to the given field, so
// the list of placeholders is kept in one place. The condition must keep a list under "$nin",
// because the pointer is dereferenced without a test.
holdra::Filter NotPlaceholderOn(const std::string& field) {
  return holdra::Nin(field, a::PlaceholderCondition().ToMap().Get("$nin").AsList()->items());
}

void Warn(const std::string& route, const std::string& text) { config::StdLog("WARNING " + route + ": " + text); }

// Which side's placeholder countries a member leaves out besides its side rule.
enum class Exclude { None, SupplierSide, ReceiverSide, ByFlag };

// The table in Queries() fills this struct by position. A new member belongs at the end with a
// default; one put in the middle would shift the flags of the existing entries.
struct QuerySpec {
  const char* collection;
  std::vector<std::string> group;  // empty: whole records
  bool fte = false;                // "fte" = the sum of "servicefte"
  bool cef = false;                // the policy's CEF condition and cefcritical "Y"
  bool serviceReady = false;       // the mode's pfpcritical; Business ignored
  bool sla = false;                // side rule sets the country only; entities on the signatory
  Exclude exclude = Exclude::None;
  bool typeAsList = false;         // the supplier type as a one-element $in
};

// The table is built on the first call and only read afterwards. C++ runs the initialiser of a
// local static once even when several threads arrive together, so requests share the table without
// a lock, and references into it stay valid.
const std::map<std::string, QuerySpec>& Queries() {
  static const std::map<std::string, QuerySpec> t = [] {
    const char* raw = "RawOCIRTranche";
    std::map<std::string, QuerySpec> m;
    // The values after the group are fte, cef, serviceReady, sla, exclude and typeAsList. This
    // entry therefore sums fte, leaves out the supplier side's placeholder countries and sends the
    // supplier type as a list.
    m["ExternalParentLegalReceiver"] = {raw, {"receivercountry", "parentprocessname", "receiverlegalentity"},
                                        true, false, false, false, Exclude::SupplierSide, true};
    m["ExternalParentLegalSupplier"] = {raw, {"suppliercountry", "parentprocessname", "legalcontractsignatory"},
                                        true, false, false, false, Exclude::ReceiverSide, true};
    m["ExternalCEFReceiverIntra"] = {raw, {"receivercountry", "subgroupid", "receiverlegalentity"},
                                     false, true, false, false, Exclude::SupplierSide, true};
    m["ExternalCEFSupplier"] = {raw, {"suppliercountry", "subgroupid", "legalcontractsignatory"},
                                false, true, false, false, Exclude::ByFlag, true};
    m["ExternalServiceReadyY"] = {"ServiceReadyReceiver",
                                  {"categoryname_", "parentprocessname", "processname", "servicedescription",
                                   "receiverlegalentity", "receivercountry", "pfpcritical"},
                                  false, false, true, false, Exclude::None, false};
    m["ExternalServiceReadyYSupplier"] = {"ServiceReadySupplierExternal",
                                          {"categoryname_", "parentprocessname", "processname", "servicedescription",
                                           "legalcontractsignatory", "suppliercountry", "pfpcritical"},
                                          false, false, true, false, Exclude::None, false};
    // The donut pair has no group because ContractSlices needs the contract fields of the single
    // record, which a grouped row would not carry.
    m["ExternalDonutReceiver"] = {raw, {}, false, false, false, false, Exclude::SupplierSide, false};
    m["ExternalDonutSupplier"] = {raw, {}, false, false, false, false, Exclude::ByFlag, false};
    m["ExternalSLAReceiver"] = {raw, {"receivercountry", "receiverlegalentity", "slaid"},
                                false, false, false, true, Exclude::SupplierSide, false};
    m["ExternalSLASupplier"] = {raw, {"suppliercountry", "supplierlegalentity", "slaid"},
                                false, false, false, true, Exclude::ReceiverSide, false};
    m["ExternalContractReceiver"] = {raw, {"receivercountry", "receiverlegalentity", "contractid", "suppliername"},
                                     false, false, false, false, Exclude::ByFlag, false};
    m["ExternalContractSupplier"] = {raw, {"suppliercountry", "legalcontractsignatory", "contractid", "suppliername"},
                                     false, false, false, false, Exclude::ByFlag, false};
    return m;
  }();
  return t;
}

}  // namespace

// For ExternalCEFSupplier with Flag "Supplier", ReceivingCountry "Germany" and empty lists, five
// conditions come out: the supplier type, suppliercountry equal to Germany, the policy's CEF
// field, cefcritical "Y", and receivercountry outside the placeholders. An unknown member name
// makes at() throw.
std::vector<holdra::Filter> ExternalQueryConditions(const std::string& member, const ExternalFilter& f,
                                                    const std::string& mode, const ExternalPolicy& p) {
  const QuerySpec& s = Queries().at(member);
  std::vector<holdra::Filter> where;
  where.push_back(s.typeAsList ? holdra::In("suppliertype", {Value(p.SupplierType)})
                               : holdra::Filter{"suppliertype", "$eq", Value(p.SupplierType)});
  // The flag is compared exactly, case included. With any other text the country and legal entity
  // conditions of the side are left out, and Exclude::ByFlag adds nothing either.
  const bool receiver = f.Flag == "Receiver", supplier = f.Flag == "Supplier";
  if (receiver || supplier) {
    const char* countryField = receiver ? "receivercountry" : "suppliercountry";
    where.push_back(f.ReceivingCountry.empty() ? NotPlaceholderOn(countryField)
                                               : holdra::Filter{countryField, "$eq", Value(f.ReceivingCountry)});
    if (!s.sla && !f.LegalEntity.empty())
      where.push_back(holdra::In(receiver ? "receiverlegalentity" : "legalcontractsignatory", f.LegalEntity));
  }
  // For the SLA members the entities are matched on the signatory whichever side the flag names,
  // and also when it names none.
  if (s.sla && !f.LegalEntity.empty()) where.push_back(holdra::In("legalcontractsignatory", f.LegalEntity));
  if (!s.serviceReady && !f.Business.empty()) where.push_back(holdra::In("categoryname_", f.Business));
  if (s.cef) {
    std::vector<Value> values;
    for (const std::string& v : p.CefValues) values.emplace_back(v);
    where.push_back(holdra::In(p.CefField, values));
    where.push_back(holdra::Filter{"cefcritical", "$eq", Value("Y")});
  }
  // A mode other than "Y", such as the "A" the summary sends, adds no condition and so reads
  // critical and other services together.
  if (s.serviceReady && mode == "Y") where.push_back(holdra::Filter{"pfpcritical", "$eq", Value("Y")});
  // SupplierSide and ReceiverSide apply whatever the flag says. ByFlag leaves out the placeholders
  // of the side opposite to the one asked for.
  switch (s.exclude) {
    case Exclude::SupplierSide:
      where.push_back(NotPlaceholderOn("suppliercountry"));
      break;
    case Exclude::ReceiverSide:
      where.push_back(NotPlaceholderOn("receivercountry"));
      break;
    case Exclude::ByFlag:
      if (receiver) where.push_back(NotPlaceholderOn("suppliercountry"));
      if (supplier) where.push_back(NotPlaceholderOn("receivercountry"));
      break;
    case Exclude::None:
      break;
  }
  return where;
}

// Looks up the member's entry, builds its conditions under the profile's policy and runs either a
// plain find or a grouped read. A caller that combines several reads should pass failure, since
// the returned list alone does not tell a failed read from a short one.
List ExternalQuery(const edition::BaseController& base, const std::string& member, const ExternalFilter& f,
                   const std::string& mode, std::string* failure) {
  const QuerySpec& s = Queries().at(member);
  std::vector<holdra::Filter> where = ExternalQueryConditions(member, f, mode, base.Profile().External);
  std::vector<a::Aggregate> aggr;
  // Without fte the aggregate list stays empty and the read yields just the distinct group keys.
  if (s.fte) aggr.push_back(a::Aggregate{"$sum", Value("$servicefte"), "fte"});
  a::Rows r;
  if (s.group.empty()) {
    r = a::Find(base, s.collection, std::move(where));
  } else {
    r = a::Grouped(base, s.collection, std::move(where), aggr, s.group);
  }
  // The members report nothing: what was read is answered.
  if (r.noCursor) Warn(member, std::string(a::kNoCursor));
  if (r.err) Warn(member, r.err.Text());
  if (!r && failure && failure->empty()) *failure = r.Failure(true);
  return r.rows;
}

// The positions are those ContractSlices returns, so both must change together. The total adds up
// slices, not records: a record in both "NoContract" and "ReadyRes" counts twice.
void SetContractDonut(M& row, const std::int64_t (&slices)[4], const char* totalKey) {
  static const char* const kSlices[] = {"NoContract", "NoCritical", "ReadyRes", "NoReady"};
  List donut = List::Make();
  std::int64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    donut.push_back(Value(M{{"category", Value(kSlices[i])}, {"value", Value(slices[i])}}));
    total += slices[i];
  }
  row.Set("DetailsDonut", Value(donut));
  row.Set(totalKey, Value(total));
}

// ---- the external summary, supplier side ----

namespace {

// Serves both levels of the summary. The sets processes and keys are filled for countries, while
// processGroups and country are filled for legal-entity keys; the other members are filled for
// both.
struct Tallies {
  std::int64_t slices[4] = {0, 0, 0, 0};
  std::int64_t critical = 0, all = 0, processGroups = 0;
  std::set<std::string> subgroups, contracts, suppliers, processes, keys;
  std::string country;

  // The critical services as a percentage: 3 of 12 gives 25.0. With either count at zero it
  // answers 0, which also avoids a division by zero. The casts keep the division from being cut to
  // a whole number.
  double Share() const {
    if (critical <= 0 || all <= 0) return 0;
    return static_cast<double>(critical) / static_cast<double>(all) * 100.0;
  }
  // Writes the figures both levels share. The caller passes the key for the total because the two
  // levels name it differently.
  void Fill(M& row, const char* totalKey) const {
    row.Set("CEF", Value(static_cast<std::int64_t>(subgroups.size())));
    row.Set("CriticalService", Value(Share()));
    row.Set("SupplierName", Value(static_cast<std::int64_t>(suppliers.size())));
    row.Set("Contract", Value(static_cast<std::int64_t>(contracts.size())));
    SetContractDonut(row, slices, totalKey);
  }
};

}  // namespace

// Runs six reads with one filter, tallies their rows per country and per legal-entity key, then
// builds the key rows first and hangs them under their country's row. The tallies must be complete
// before the first Fill, since a row copies the figures as they stand.
Value ExternalSummarySupplier(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("ExternalSummarySupplier"));
  if (!f) return {};
  // A body that does not decode is not refused: the fields decoded so far count.
  a::LookupSpec spec;
  spec.scalarLists = true;
  // The positions in this list are the indexes used by text() and list() below: 0 country, 1 flag,
  // 2 business, 3 legal entity. A new field belongs at the end unless those indexes are changed as
  // well.
  spec.fields = {a::Text("ReceivingCountry", a::Rule::Ignored), a::Text("Flag", a::Rule::Ignored),
                 a::List("Business", a::Rule::Ignored), a::List("LegalEntity", a::Rule::Ignored)};
  a::LookupRequest req;
  (void)a::DecodeLookupRequest(k, spec, req);
  if (req.refused) return f.RefusedAnswer();
  // A position that was not decoded gives an empty text here and an empty list below, which the
  // conditions treat as no filter.
  auto text = [&](std::size_t i) { return i < req.values.size() ? toolkit::ToString(req.values[i]) : std::string(); };
  auto list = [&](std::size_t i) {
    const toolkit::List* l = i < req.values.size() ? req.values[i].AsList() : nullptr;
    return l ? l->items() : std::vector<Value>{};
  };
  // ExternalFilter is filled in its own order, with Flag last, which is why index 1 stands at the
  // end.
  const ExternalFilter filter{text(0), list(2), list(3), text(1)};
  std::string failure;
  const List parents = ExternalQuery(base, "ExternalParentLegalSupplier", filter, "", &failure);
  const List cef = ExternalQuery(base, "ExternalCEFSupplier", filter, "", &failure);
  // The same member is read twice: mode "Y" gives the upper part of Share(), mode "A" the lower
  // part.
  const List criticalReady = ExternalQuery(base, "ExternalServiceReadyYSupplier", filter, "Y", &failure);
  const List allReady = ExternalQuery(base, "ExternalServiceReadyYSupplier", filter, "A", &failure);
  const List donut = ExternalQuery(base, "ExternalDonutSupplier", filter, "", &failure);
  const List contracts = ExternalQuery(base, "ExternalContractSupplier", filter, "", &failure);
  // A summary of some of its reads answers the failure.
  if (!failure.empty()) {
    f.Fail(failure);
    return f.FailedRead();
  }

  std::map<std::string, Tallies> byCountry, byKey;
  std::vector<std::string> countries, keys;
  // The country and legal-entity key of a record (its fields under "_id"
  // when grouped).
  auto place = [](const M& rec) {
    // The key joins signatory and country, such as "Entity A ~ Germany", so a signatory that
    // supplies from two countries gets two keys and two rows.
    const std::string c = rec.GetString("suppliercountry");
    return std::make_pair(c, rec.GetString("legalcontractsignatory") + " ~ " + c);
  };
  // These are whole records, so the place is read from the record itself. The loops below read
  // grouped rows and take it from "_id".
  for (const Value& v : donut.items()) {
    const M rec = v.ToMap();
    const auto [c, key] = place(rec);
    for (int slice : ContractSlices(rec)) {
      ++byCountry[c].slices[slice];
      ++byKey[key].slices[slice];
    }
  }
  // Each grouped row counts as one, so the share compares distinct combinations of the grouped
  // service fields, not raw records.
  for (const Value& v : criticalReady.items()) {
    const auto [c, key] = place(v.ToMap().Get("_id").ToMap());
    ++byCountry[c].critical;
    ++byKey[key].critical;
  }
  for (const Value& v : allReady.items()) {
    const auto [c, key] = place(v.ToMap().Get("_id").ToMap());
    ++byCountry[c].all;
    ++byKey[key].all;
  }
  for (const Value& v : cef.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    const auto [c, key] = place(id);
    // Sets keep a subgroup that occurs under two signatories from counting twice for the country,
    // while each of the two keys still counts it once.
    byCountry[c].subgroups.insert(id.GetString("subgroupid"));
    byKey[key].subgroups.insert(id.GetString("subgroupid"));
  }
  std::set<std::string> countrySeen, keySeen;
  // This read alone decides which countries and keys get a row. Tallies the other reads made for a
  // place missing here stay in the maps and are not shown.
  for (const Value& v : parents.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    const auto [c, key] = place(id);
    if (countrySeen.insert(c).second) countries.push_back(c);
    // One process can occur under several signatories of a country, so the country needs a set.
    // Under one key the grouping already makes each process a single row, so counting rows is
    // enough there.
    byCountry[c].processes.insert(id.GetString("parentprocessname"));
    Tallies& t = byKey[key];
    // The first row of a key fixes its place in the order, notes its country for the second pass
    // and counts it once among the country's keys.
    if (keySeen.insert(key).second) {
      keys.push_back(key);
      t.country = c;
      byCountry[c].keys.insert(key);
    }
    ++t.processGroups;
  }
  for (const Value& v : contracts.items()) {
    const M id = v.ToMap().Get("_id").ToMap();
    const auto [c, key] = place(id);
    // ToString also takes an id that is not stored as text, so such ids still differ from each
    // other in the set.
    const std::string contract = toolkit::ToString(id.Get("contractid"));
    const std::string supplier = id.GetString("suppliername");
    byCountry[c].contracts.insert(contract);
    byCountry[c].suppliers.insert(supplier);
    byKey[key].contracts.insert(contract);
    byKey[key].suppliers.insert(supplier);
  }

  std::map<std::string, List> legalOf;
  for (const std::string& key : keys) {
    const Tallies& t = byKey[key];
    const std::string& c = t.country;
    M row{{"Country", Value(c)}, {"CountryLegal", Value(key)},
          {"Level1Process", Value(t.processGroups)}};
    t.Fill(row, "TotalDonutLegal");
    // try_emplace makes the list for a country's first key and returns the existing one for later
    // keys, so the legal rows keep the order in which the keys were read.
    auto [it, fresh] = legalOf.try_emplace(c, List::Make());
    (void)fresh;
    it->second.push_back(Value(row));
  }
  // Sorting must come before the rows are built, as they follow this list. std::sort does not keep
  // the read order of names that the comparison ranks equal.
  std::sort(countries.begin(), countries.end(), edition::ByLength);
  List rows = List::Make();
  for (const std::string& c : countries) {
    const Tallies& t = byCountry[c];
    M row{{"Country", Value(c)},
          {"Level1Process", Value(static_cast<std::int64_t>(t.processes.size()))},
          {"LegalEntity", Value(static_cast<std::int64_t>(t.keys.size()))}};
    t.Fill(row, "TotalDonut");
    auto it = legalOf.find(c);
    row.Set("DetailsLegal", Value(it == legalOf.end() ? List::Make() : it->second));
    rows.push_back(Value(row));
  }
  return f.Done(Value(M{{"Country", Value(rows)}}));
}

// A critical record with no available contract, but proofed and meeting PRA, gives {0, 2}. With
// the contract available and just one of the two marks it gives an empty list, and with neither
// mark it gives {3}.
std::vector<int> ContractSlices(const M& r) {
  std::vector<int> out;
  FieldTexts text(r);
  const bool critical = text("contractresolutioncritical") == "Y";
  const bool proofed = text("contractresolutionlangproofed") == "Y";
  const bool pra = text("contractmeetspra") == "Y";
  // The first matching branch wins, so a record marked "N" lands in slice 1 whatever its contract
  // fields say.
  if (text("contractresolutioncritical") == "N") {
    out.push_back(1);
  } else if (text("contractavailable") != "Y") {
    out.push_back(0);
  } else if (!proofed && !pra) {
    out.push_back(3);
  }
  // Tested outside the chain so that it can join slice 0. It cannot join slice 1, which needs "N",
  // nor slice 3, which needs both marks missing.
  if (critical && proofed && pra) out.push_back(2);
  return out;
}

}  // namespace edition::routes
