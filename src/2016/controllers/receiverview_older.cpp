// The earlier summaries the 2016 receiver view keeps: the older external
// summary of the receiving side, built from six calls of the outside-vendor
// members both editions share; the table of in-entity and intra-group
// figures per legal entity ("SummaryInEntityIntra"), rebuilt by an
// administrator, one menu's documents replaced at a time; and the fixed
// sample summary.
#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "2016/models/models.h"
#include "edition/analysis/lookup.h"
#include "edition/engines/progress.h"
#include "edition/engines/publish.h"
#include "edition/generate/frame.h"
#include "edition/generate/summaryfte.h"
#include "edition/helper/partskey.h"
#include "edition/routes/access.h"
#include "edition/routes/externalsummary.h"
#include "edition/routes/settings.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Joins a legal entity and its country, entity first, into the key that runs through this code.
// GenerateSummaryEntityIntra stores the joined key in the table, and SummaryReceiverNewOld builds
// the same key from raw rows to find their figures, so a changed separator would no longer match
// documents already stored.
const char* const kOlderSep = " ~ ";

// One country's or legal key's figures.
struct Figures {
  // Indexed by the slice numbers that ContractSlices gives, which must therefore stay within 0 to
  // 3.
  std::int64_t slices[4] = {0, 0, 0, 0};
  // Plain row counts. parents is filled for legal keys alone; a country takes its process figure
  // from the size of processes instead, because one process may stand under several of its
  // entities.
  std::int64_t critical = 0, all = 0, cef = 0, parents = 0;
  // Sets, so that a value met in several rows counts once. legals and processes are filled for
  // countries alone, contracts and suppliers for both levels.
  std::set<std::string> contracts, suppliers, legals, processes;

  // Critical rows over all rows in percent.
  double Share() const { return PartOf(critical, all); }
  // Writes the fields that country rows and legal rows have in common; the caller sets the level
  // one count and the names itself. Only the name of the donut total differs between the two
  // levels, hence totalKey.
  void Fill(M& row, const char* totalKey) const {
    row.Set("CEF", Value(cef));
    row.Set("CriticalService", Value(Share()));
    row.Set("SupplierName", Value(static_cast<std::int64_t>(suppliers.size())));
    row.Set("Contract", Value(static_cast<std::int64_t>(contracts.size())));
    edition::routes::SetContractDonut(row, slices, totalKey);
  }
};

}  // namespace

// Tallies six reads twice, by country and by legal key, then builds one row per country with its
// legal rows nested under DetailsLegal. The parents read alone decides which countries and keys
// appear: figures of a place without a parent row are tallied but not answered, and a place with a
// parent row and nothing else shows zeros.
Value ExternalSummaryReceiverOld(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "ExternalSummaryReceiverOLD");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);  // a body that does not decode counts as far as it went
  if (q.refused) return f.Failed(RefusedText());
  const edition::routes::ExternalFilter filter{q.ReceivingCountry, q.Business, q.LegalEntity, q.Flag};
  const List parents = edition::routes::ExternalQuery(base, "ExternalParentLegalReceiver", filter);
  const List cef = edition::routes::ExternalQuery(base, "ExternalCEFReceiverIntra", filter);
  // The same member is read twice: with "Y" for the numerator of the critical share, with "A" for
  // its denominator.
  const List criticalReady = edition::routes::ExternalQuery(base, "ExternalServiceReadyY", filter, "Y");
  const List allReady = edition::routes::ExternalQuery(base, "ExternalServiceReadyY", filter, "A");
  const List donut = edition::routes::ExternalQuery(base, "ExternalDonutReceiver", filter);
  const List contracts = edition::routes::ExternalQuery(base, "ExternalContractReceiver", filter);

  // Figures start at zero and operator[] creates them on first use, so the loops below can run
  // without checking whether a place was met before.
  std::map<std::string, Figures> byCountry, byKey;
  // Gives the country and the legal key of a record. The donut records carry both fields at the
  // top level; the other reads have them under _id, which the id lambda unwraps first.
  auto place = [](const M& rec) {
    const std::string c = rec.GetString("receivercountry");
    return std::make_pair(c, rec.GetString("receiverlegalentity") + kOlderSep + c);
  };
  auto id = [](const Value& v) { return v.ToMap().Get("_id").ToMap(); };
  for (const Value& v : donut.items()) {
    const M rec = v.ToMap();
    const auto [c, key] = place(rec);
    // One record may fall into several slices and is then counted in each of them, so the slices
    // need not add up to the number of records.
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
  // Both lists hold each place once, in the order the parents read first meets it. The countries
  // are sorted before they are answered, while the legal rows keep this order within their
  // country.
  std::vector<std::string> countries, keys;
  std::map<std::string, std::string> countryOf;
  std::set<std::string> seenCountries;
  for (const Value& v : parents.items()) {
    const M g = id(v);
    const auto [c, key] = place(g);
    if (seenCountries.insert(c).second) countries.push_back(c);
    byCountry[c].legals.insert(g.GetString("receiverlegalentity"));
    // The country counts distinct processes, the legal key counts rows. A process listed once
    // under each of two entities of a country gives 1 to each entity and 1, not 2, to the country.
    byCountry[c].processes.insert(edition::PartsKey({c, g.GetString("parentprocessname")}));
    if (!countryOf.count(key)) {
      keys.push_back(key);
      countryOf[key] = c;
    }
    ++byKey[key].parents;
  }
  for (const Value& v : contracts.items()) {
    const M g = id(v);
    const auto [c, key] = place(g);
    // The contract id goes through ToString because it need not be stored as a string; the
    // supplier name is read as one.
    const std::string contract = toolkit::ToString(g.Get("contractid")), supplier = g.GetString("suppliername");
    byCountry[c].contracts.insert(edition::PartsKey({c, contract}));
    byKey[key].contracts.insert(edition::PartsKey({key, contract}));
    byCountry[c].suppliers.insert(edition::PartsKey({c, supplier}));
    byKey[key].suppliers.insert(edition::PartsKey({key, supplier}));
  }

  std::map<std::string, List> legalRows;
  for (const std::string& key : keys) {
    const Figures& t = byKey[key];
    M row{{"Country", Value(countryOf[key])}, {"CountryLegal", Value(key)}, {"Level1Process", Value(t.parents)}};
    t.Fill(row, "TotalDonutLegal");
    // try_emplace leaves a list that is already there alone, so the later entities of a country
    // are appended to the rows of the earlier ones.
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

// The supplier type of the menu, and the receiving country (or no
// placeholder country).
void MenuAndCountry(Conditions& c, const std::string& menu, const Landing& q) {
  // A menu of any other name adds no supplier type, and the read would then take in the rows of
  // all types.
  if (menu == "inentity") c.Add(holdra::In("suppliertype", {Value("Teams")}));
  if (menu == "intragroup") c.Add(holdra::In("suppliertype", {Value("IGS")}));
  if (!q.ReceivingCountry.empty()) c.Add(holdra::Filter{"receivercountry", "$eq", Value(q.ReceivingCountry)});
  else c.NotPlaceholder("receivercountry");
}

// The grouped rows; a read that fails or makes no cursor leaves its cause
// in *failed (when given) and the rows read before it.
std::vector<M> Grouped(const edition::BaseController& base, const Conditions& c, std::vector<std::string> group,
                       bool summed, const char* collection = "RawOCIRTranche", std::string* failed = nullptr) {
  std::vector<edition::analysis::Aggregate> aggr;
  if (summed) aggr.push_back({"$sum", Value("$servicefte"), "fte"});
  std::vector<M> out;
  const edition::analysis::Rows got = edition::analysis::Grouped(base, collection, c.list, aggr, std::move(group));
  // The first cause is kept: the rebuild hands the same string to several reads in a row, and a
  // later failure must not overwrite the one that came first.
  if (failed && !got && failed->empty()) failed->assign(got.Failure(false));
  for (const Value& v : got.rows.items()) out.push_back(v.ToMap());
  return out;
}

// The stored summaries of the other menus, which the rebuild of one menu
// carries over unchanged.
toolkit::Error OtherMenus(holdra::IConnection& conn, const char* menu, std::vector<M>& out) {
  // The query is closed on both ways out. After a failed fetch out may hold part of the documents,
  // so a caller must look at the error before it writes them anywhere.
  auto q = conn.NewQuery();
  auto c = q->From("SummaryInEntityIntra")
               ->Where(holdra::Filter{"menu", "$ne", Value(std::string(menu))})
               ->Cursor(M());
  if (c.err) {
    q->Close();
    return c.err;
  }
  toolkit::Error e = holdra::FetchInto(*c.value, out, 0, true);
  q->Close();
  return e;
}

}  // namespace

// Rebuilds the stored rows of one menu and answers "oke", or the failure text. The steps depend on
// their order: permission and input are checked first, then the rebuild ticket is taken, all reads
// are made, and only then is anything deleted or written. The landing filters narrow what is read,
// yet the whole set of the menu is replaced, so a rebuild for one country leaves the menu with
// that country's rows alone.
Value GenerateSummaryEntityIntra(const edition::BaseController& base, wendle::WebContext& k, const char* menu) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  // The table is shared by every user of the edition: administrators only.
  if (!edition::routes::IsAdministrator(k)) return edition::analysis::ZeroFailure(edition::routes::kAdministratorRequired);
  Landing q;
  // A list holding an operator document is refused before the decoder's
  // own complaint about it.
  const toolkit::Error decoded = DecodeLanding(k, q);
  if (q.refused) return edition::analysis::ZeroFailure(RefusedText());
  if (decoded) return edition::analysis::ZeroFailure(decoded.Text());
  // Must come before the next line, which dereferences the connection.
  if (!base.Ctx.Connection) return edition::analysis::ZeroFailure("Connection is not open");
  holdra::IConnection& conn = *base.Ctx.Connection;
  // One rebuild at a time in the edition.
  auto ticket = edition::engines::RunGuardOf(base.Profile()).BeginRebuild(std::string("SummaryInEntityIntra ") + menu);
  // The ticket stays in scope until the function returns, and so spans the reads, the writing of
  // the scratch table and the publishing.
  if (ticket.err) return edition::analysis::ZeroFailure(ticket.err.Text());

  // These conditions decide which legal keys the menu will have, since the keys are collected from
  // this read alone.
  Conditions parentWhere;
  MenuAndCountry(parentWhere, menu, q);
  parentWhere.In("categoryname_", q.Business);
  parentWhere.In("receiverlegalentity", q.LegalEntity);
  parentWhere.NotPlaceholder("suppliercountry");
  parentWhere.NotPlaceholder("receivercountry");
  // Critical FTE takes rows marked "Y" in both fields. The chosen categories are not among the
  // conditions here, so the sum runs over all categories of the entity.
  Conditions criticalWhere;
  MenuAndCountry(criticalWhere, menu, q);
  criticalWhere.In("receiverlegalentity", q.LegalEntity);
  criticalWhere.Add(holdra::Filter{"pfpcritical", "$eq", Value("Y")});
  criticalWhere.Add(holdra::Filter{"cefcritical", "$eq", Value("Y")});
  criticalWhere.NotPlaceholder("suppliercountry");
  Conditions cefWhere;
  // The two fixed categories hold beside the chosen ones added below, and a row must meet both
  // conditions. A choice that names neither of the two therefore gives no CEF rows.
  cefWhere.Add(holdra::In("categoryname_", {Value("Transaction Banking"), Value("Retail Products")}));
  cefWhere.Add(holdra::Filter{"cefcritical", "$eq", Value("Y")});
  cefWhere.NotPlaceholder("suppliercountry");
  MenuAndCountry(cefWhere, menu, q);
  cefWhere.In("receiverlegalentity", q.LegalEntity);
  cefWhere.In("categoryname_", q.Business);

  // Every read must complete before anything is replaced.
  std::string failed;
  const std::vector<M> parents = Grouped(base, parentWhere, {"receivercountry", "parentprocessname", "receiverlegalentity"},
                                         true, "RawOCIRTranche", &failed);
  const std::vector<M> critical =
      Grouped(base, criticalWhere, {"receivercountry", "receiverlegalentity"}, true, "RawOCIRTranche", &failed);
  // Grouping by subgroupid makes each row one distinct subgroup of an entity in a country, so that
  // counting the rows gives the CEF figure without a sum.
  const std::vector<M> cef = Grouped(base, cefWhere, {"receivercountry", "subgroupid", "receiverlegalentity"}, false,
                                     "RawOCIRTranche", &failed);
  // Read without conditions: the function names come from the rows of all supplier types and
  // countries. Names under keys that the parents read did not give are not used.
  const std::vector<M> functions = Grouped(base, Conditions{}, {"receivercountry", "receiverlegalentity", "functionname"},
                                           false, "RawOCIRTranche", &failed);
  std::vector<M> kept;
  // The other menus' documents are read last, and only when the four reads before succeeded.
  // Taking part of them would drop the rest from the table when the new one replaces it.
  if (failed.empty()) {
    if (toolkit::Error e = OtherMenus(conn, menu, kept)) failed = e.Text();
  }
  if (!failed.empty()) return edition::analysis::ZeroFailure(failed);

  // Gives "entity ~ country" for a grouped row. All four reads group by both fields, so their rows
  // meet under the same key.
  auto key = [](const M& row) {
    const M g = edition::generate::GroupOf(row);
    return g.GetString("receiverlegalentity") + kOlderSep + g.GetString("receivercountry");
  };
  std::map<std::string, std::int64_t> cefCount, levelOne;
  std::map<std::string, std::string> cefCountry, function;
  std::map<std::string, double> fte, criticalFte;
  std::vector<std::string> keys;
  for (const M& row : cef) {
    const std::string k2 = key(row);
    // The first row of a key also records its country; further rows just raise the count.
    if (cefCount[k2]++ == 0) cefCountry[k2] = edition::generate::GroupOf(row).GetString("receivercountry");
  }
  for (const M& row : parents) {
    const std::string k2 = key(row);
    // The rows are grouped by country, process and entity, so a key has one row per process. An
    // entity with three processes of 1.5, 2 and 0.5 FTE gives one key, a level one count of 3 and
    // an FTE of 4.
    if (levelOne[k2]++ == 0) keys.push_back(k2);
    fte[k2] += edition::generate::SumValue(row.Get("fte"));
  }
  for (const M& row : critical) criticalFte[key(row)] += edition::generate::SumValue(row.Get("fte"));
  // Plain assignment: for an entity with several functions the name read last remains.
  for (const M& row : functions) function[key(row)] = edition::generate::GroupOf(row).GetString("functionname");

  // This menu's documents are replaced, not added to: a second call leaves
  // one set. The new table (the other menus' documents and this menu's new
  // ones) is written aside and takes the served one's place in one step;
  // a failed write leaves the served table as it was.
  if (kept.empty() && keys.empty()) {
    // Nothing to write: the menu's documents go, and nothing else was there.
    auto removed = conn.NewQuery();
    // The filter on the menu keeps the delete to this menu's documents.
    removed->Where({holdra::Filter{"menu", "$eq", Value(std::string(menu))}});
    removed->Delete()->From("SummaryInEntityIntra");
    toolkit::Error gone = removed->Exec(M());
    removed->Close();
    if (gone) return edition::analysis::ZeroFailure(gone.Text());
    return Value("oke");
  }
  // Reached when there is at least one document to write. If this menu has no keys but other menus
  // have documents, the new table holds just theirs, which removes this menu's old rows as well.
  const std::string scratch = "SummaryInEntityIntra_temp";
  // Documents left in the scratch table by an interrupted run would otherwise be published along
  // with the new ones.
  if (toolkit::Error e = edition::engines::DropScratch(conn, scratch)) return edition::analysis::ZeroFailure(e.Text());
  // Drops the half-written scratch table and answers the error that led here; the outcome of the
  // drop is ignored so that it does not hide that cause.
  auto fail = [&](const toolkit::Error& e) {
    (void)edition::engines::DropScratch(conn, scratch);
    return edition::analysis::ZeroFailure(e.Text());
  };
  // Held in an optional so that the saver can be ended before the function returns; see the reset
  // ahead of the publishing.
  std::optional<edition::generate::Saver> saver(std::in_place, conn, scratch);
  edition::generate::Saver& save = *saver;
  for (const M& doc : kept) {
    if (toolkit::Error e = save.Save(Value(doc))) return fail(e);
  }
  for (const std::string& k2 : keys) {
    // The first part is used as the entity and the second, where there is one, as the country. The
    // first is read without a check, so the split must give at least one part.
    const std::vector<std::string> parts = edition::generate::SplitLegalKey(k2);
    ed2016::SummaryEntityIntraModel rec;
    rec.Id = toolkit::ObjectId::New();
    // The country recorded from a CEF row goes first, and the one in the key serves when there is
    // no such row or its country is empty. The count test keeps the lookup from inserting an empty
    // entry.
    const std::string country = cefCountry.count(k2) ? cefCountry[k2] : std::string();
    rec.Receivercountry = !country.empty() ? country : parts.size() > 1 ? parts[1] : std::string();
    // This field holds the joined key, and the "full" field below holds the entity alone.
    // SummaryReceiverNewOld relies on both: it filters by the second and matches raw figures by
    // the first.
    rec.Receiverlegalentity = k2;
    rec.Receiverlegalentityfull = parts[0];
    rec.Cef = cefCount.count(k2) ? cefCount[k2] : 0;
    // Present for each key, as is the FTE, because the keys were collected in the loop that filled
    // both. The other maps come from other reads and need the test for a missing key.
    rec.Leveloneprocess = levelOne[k2];
    rec.Fte = fte[k2];
    rec.Criticalfte = criticalFte.count(k2) ? criticalFte[k2] : 0;
    rec.Menu = menu;
    rec.Teamfunctionname = function.count(k2) ? function[k2] : std::string();
    if (toolkit::Error e = save.Save(Value(rec))) return fail(e);
  }
  // Ends the saver before the scratch table is moved, so that no writer still works on it when it
  // takes the place of the served one.
  saver.reset();
  if (toolkit::Error e = edition::engines::Publish(conn, scratch, "SummaryInEntityIntra", {})) return fail(e);
  return Value("oke");
}

// The same grouping from which the rebuild takes its function names, over the whole collection. No
// cause of failure is handed out: the caller gets the rows that were read.
std::vector<M> GetTeamFunctionRaw(const edition::BaseController& base) {
  return Grouped(base, Conditions{}, {"receivercountry", "receiverlegalentity", "functionname"}, false);
}

// ---- older in-entity summary ----

Value SummaryReceiverNewOld(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "SummaryReceiverNew");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);  // a body that does not decode counts as far as it went
  if (q.refused) return f.Failed(RefusedText());
  auto group = [&](const char* coll, const Conditions& c, std::vector<std::string> fields,
                   std::vector<const char*> sums) {
    std::vector<edition::analysis::Aggregate> aggr;
    // Each sum is named after its own field, so the rows are later read by the stored field names,
    // such as "cef".
    for (const char* s : sums) aggr.push_back({"$sum", Value(std::string("$") + s), s});
    std::vector<M> out;
    const List rows = edition::analysis::Grouped(base, coll, c.list, aggr, std::move(fields)).rows;
    for (const Value& v : rows.items()) out.push_back(v.ToMap());
    return out;
  };
  // With no country chosen, the raw reads must leave the placeholder countries out themselves. The
  // stored table is read without that condition because its rebuild already excludes them.
  auto country = [&](Conditions& c, bool placeholders) {
    if (!q.ReceivingCountry.empty()) c.Add(holdra::Filter{"receivercountry", "$eq", Value(q.ReceivingCountry)});
    else if (placeholders) c.NotPlaceholder("receivercountry");
  };
  Conditions stored;
  stored.Add(holdra::Filter{"menu", "$eq", Value("inentity")});
  country(stored, false);
  // The chosen entities are plain names, so they are compared with the "full" field;
  // receiverlegalentity holds the joined key in this table.
  stored.In("receiverlegalentityfull", q.LegalEntity);
  Conditions raw;
  raw.Add(holdra::Filter{"suppliertype", "$eq", Value("Teams")});
  country(raw, true);
  raw.In("receiverlegalentity", q.LegalEntity);
  raw.In("categoryname_", q.Business);
  raw.NotPlaceholder("suppliercountry");
  Conditions levelOne;
  levelOne.Add(holdra::In("suppliertype", {Value("Teams")}));
  country(levelOne, true);
  levelOne.In("receiverlegalentity", q.LegalEntity);
  levelOne.In("categoryname_", q.Business);
  levelOne.NotPlaceholder("suppliercountry");
  // The two reads differ in one condition, so the critical rows are among all rows and the share
  // has the right base.
  Conditions ready[2];  // critical, all
  for (int i = 0; i < 2; ++i) {
    ready[i].Add(holdra::Filter{"suppliertype", "$eq", Value("Teams")});
    if (i == 0) ready[i].Add(holdra::Filter{"pfpcritical", "$eq", Value("Y")});
    ready[i].In("receiverlegalentity", q.LegalEntity);
    if (!q.ReceivingCountry.empty()) ready[i].Add(holdra::Filter{"receivercountry", "$eq", Value(q.ReceivingCountry)});
  }
  const std::vector<M> entities = group("SummaryInEntityIntra", stored, {"receivercountry", "receiverlegalentity"},
                                        {"cef", "fte", "criticalfte", "leveloneprocess"});
  const std::vector<M> dois =
      group("RawOCIRTranche", raw, {"receivercountry", "receiverlegalentity", "servicerefid", "doi"}, {});
  const std::vector<M> parents = group("RawOCIRTranche", levelOne, {"receivercountry", "parentprocessname"}, {});
  // Each row is one distinct combination of these seven fields. As pfpcritical is one of them, a
  // service recorded both as "Y" and as "N" gives two rows in the full read and one in the
  // critical read.
  const std::vector<std::string> readyFields = {"categoryname_", "parentprocessname", "processname",
                                                "servicedescription", "receiverlegalentity", "receivercountry",
                                                "pfpcritical"};
  const std::vector<M> critical = group("ServiceReadyReceiver", ready[0], readyFields, {});
  const std::vector<M> all = group("ServiceReadyReceiver", ready[1], readyFields, {});

  // One set serves both levels; the leading "L" or "C" keeps their entries apart.
  std::set<std::string> seen;
  std::map<std::string, std::int64_t> donutCountry, donutLegal, readyCountry[2], readyLegal[2], levelOneOf;
  for (const M& row : dois) {
    const M g = edition::generate::GroupOf(row);
    const std::string c = g.GetString("receivercountry"), d = g.GetString("doi");
    const std::string key = g.GetString("receiverlegalentity") + kOlderSep + c;
    const std::string s = toolkit::ToString(g.Get("servicerefid"));
    // Counts distinct service references per DOI value. Reference 7 with "Y" under two entities of
    // one country adds 1 to each entity here, and 1 in all to the country on the next line.
    if (seen.insert(edition::PartsKey({"L", key, d, s})).second) ++donutLegal[edition::PartsKey({key, d})];
    if (seen.insert(edition::PartsKey({"C", c, s, d})).second) ++donutCountry[edition::PartsKey({c, d})];
  }
  for (int i = 0; i < 2; ++i) {
    for (const M& row : i ? all : critical) {
      const M g = edition::generate::GroupOf(row);
      ++readyCountry[i][g.GetString("receivercountry")];
      ++readyLegal[i][g.GetString("receiverlegalentity") + kOlderSep + g.GetString("receivercountry")];
    }
  }
  // Grouped by country and process, so each row is one distinct process of the country. Adding up
  // the entities' stored counts would count a process shared by two of them twice.
  for (const M& row : parents) ++levelOneOf[edition::generate::GroupOf(row).GetString("receivercountry")];
  // Looks up without inserting and gives 0 for a key that was not tallied.
  auto at = [](const std::map<std::string, std::int64_t>& m, const std::string& k2) {
    auto it = m.find(k2);
    return it == m.end() ? std::int64_t{0} : it->second;
  };
  // Critical rows over all rows in percent; 0 unless both are above 0.
  auto donut = [](std::int64_t yes, std::int64_t no) {
    List l = List::Make();
    l.push_back(Value(M{{"category", Value("TeamWithDOI")}, {"value", Value(yes)}}));
    l.push_back(Value(M{{"category", Value("TeamWithoutDOI")}, {"value", Value(no)}}));
    return Value(l);
  };
  std::vector<std::string> countries;
  std::map<std::string, std::int64_t> legalCount, cefOf;
  std::map<std::string, double> fteOf, criticalOf;
  List legalRows = List::Make();
  for (const M& row : entities) {
    const M g = edition::generate::GroupOf(row);
    const std::string c = g.GetString("receivercountry"), key = g.GetString("receiverlegalentity");
    // The rows are grouped by country and joined key, so their number is the number of entities.
    // The first row of a country also lists it.
    if (legalCount[c]++ == 0) countries.push_back(c);
    cefOf[c] += row.GetInt("cef");
    fteOf[c] += row.GetFloat64("fte");
    criticalOf[c] += row.GetFloat64("criticalfte");
    // A DOI value other than "Y" or "N" falls into neither slice, and the total below leaves it
    // out too.
    const std::int64_t yes = at(donutLegal, edition::PartsKey({key, "Y"})),
                       no = at(donutLegal, edition::PartsKey({key, "N"}));
    legalRows.push_back(Value(M{{"CountryLegal", Value(key)},
                                {"Country", Value(c)},
                                {"CEF", Value(row.GetInt("cef"))},
                                {"Leveloneprocess", Value(row.GetInt("leveloneprocess"))},
                                {"FTE", Value(row.GetFloat64("fte"))},
                                {"CriticalFTE", Value(row.GetFloat64("criticalfte"))},
                                {"CriticalService", Value(PartOf(at(readyLegal[0], key), at(readyLegal[1], key)))},
                                {"DetailsDonut", donut(yes, no)},
                                {"TotalDonutLegal", Value(yes + no)}}));
  }
  std::sort(countries.begin(), countries.end());
  List countryRows = List::Make();
  for (const std::string& c : countries) {
    const std::int64_t yes = at(donutCountry, edition::PartsKey({c, "Y"})),
                       no = at(donutCountry, edition::PartsKey({c, "N"}));
    countryRows.push_back(Value(M{{"Country", Value(c)},
                                  {"CEF", Value(cefOf[c])},
                                  {"LegalEntity", Value(legalCount[c])},
                                  {"FTE", Value(fteOf[c])},
                                  {"CriticalFTE", Value(criticalOf[c])},
                                  {"CriticalService", Value(PartOf(at(readyCountry[0], c), at(readyCountry[1], c)))},
                                  {"Leveloneprocess", Value(at(levelOneOf, c))},
                                  {"DetailsDonut", donut(yes, no)},
                                  {"TotalDonut", Value(yes + no)}}));
  }
  // The entity rows are answered beside the country rows, not nested in them; their Country field
  // links the two.
  return f.Done(Value(M{{"Country", Value(countryRows)}, {"CountryLegal", Value(legalRows)}}));
}

// ---- older intra-group summaries ----

namespace {

// One member of the intra-group queries: its collection, fixed and trailing
// conditions, legal-entity rule, whether the categories apply, grouping.
struct IntraMember {
  const char* collection;
  // Type asks for the supplier type alone. Cef adds the fixed categories and the critical mark,
  // Sla the exclusion of placeholder countries on the other side, and Ready the critical mark when
  // the mode is "Y".
  enum class Fixed { Type, Cef, Sla, Ready } fixed;
  const char* legalField;  // nullptr: the legal entities go by Flag
  bool business;
  const char* trailingExclusion;  // nullptr: none
  std::vector<std::string> group;
  // Adds the sum of servicefte to each row as "fte".
  bool fte;
};

// Turns one member description into conditions and runs it. The supplier argument and the Flag act
// independently: the first sets which country counts as the other side, the second which country
// field the chosen country is compared with.
std::vector<M> IntraQuery(const edition::BaseController& base, const IntraMember& m, const Landing& q, bool supplier,
                          const std::string& mode = "") {
  Conditions c;
  const char* otherCountry = supplier ? "receivercountry" : "suppliercountry";
  switch (m.fixed) {
    case IntraMember::Fixed::Type:
      c.Add(holdra::Filter{"suppliertype", "$eq", Value("IGS")});
      break;
    case IntraMember::Fixed::Cef:
      c.Add(holdra::In("categoryname_", {Value("Transaction Banking"), Value("Retail Products")}));
      c.Add(holdra::Filter{"cefcritical", "$eq", Value("Y")});
      c.NotPlaceholder(otherCountry);
      c.Add(holdra::Filter{"suppliertype", "$eq", Value("IGS")});
      break;
    case IntraMember::Fixed::Sla:
      c.NotPlaceholder(otherCountry);
      c.Add(holdra::Filter{"suppliertype", "$eq", Value("IGS")});
      break;
    case IntraMember::Fixed::Ready:
      c.Add(holdra::Filter{"suppliertype", "$eq", Value("IGS")});
      // Mode "A" adds nothing and so reads all rows. The other kinds of member do not look at the
      // mode.
      if (mode == "Y") c.Add(holdra::Filter{"pfpcritical", "$eq", Value("Y")});
      break;
  }
  // The country by Flag (and, for the members that say so, the legal entities).
  if (q.Flag == "Receiver" || q.Flag == "Supplier") {
    const bool receiving = q.Flag == "Receiver";
    const char* field = receiving ? "receivercountry" : "suppliercountry";
    if (!q.ReceivingCountry.empty()) c.Add(holdra::Filter{field, "$eq", Value(q.ReceivingCountry)});
    else c.NotPlaceholder(field);
    if (!m.legalField) c.In(receiving ? "receiverlegalentity" : "supplierlegalentity", q.LegalEntity);
  }
  if (m.legalField) c.In(m.legalField, q.LegalEntity);
  if (m.business) c.In("categoryname_", q.Business);
  if (m.trailingExclusion) c.NotPlaceholder(m.trailingExclusion);
  return Grouped(base, c, m.group, m.fte, m.collection);
}

// The six members of one side, in the order the summary calls them.
struct IntraSide {
  // The tables in Side() fill these by position, so the order here and there must change together.
  // ready is run twice, for the critical rows and for all.
  IntraMember parent, cef, ready, donut, sla;
  const char *country, *legal;
};

// Both tables are built once, on first use, and live as long as the program, so the returned
// reference stays valid. In each, the group fields of the members must include the side's country
// and legal field, since place() reads them from every row.
const IntraSide& Side(bool supplier) {
  static const IntraSide receiving{
      {"RawOCIRTranche", IntraMember::Fixed::Type, nullptr, true, nullptr,
       {"receivercountry", "parentprocessname", "receiverlegalentity"}, true},
      {"RawOCIRTranche", IntraMember::Fixed::Cef, "receiverlegalentity", true, nullptr,
       {"receivercountry", "subgroupid", "receiverlegalentity"}, false},
      {"ServiceReadyReceiver", IntraMember::Fixed::Ready, "receiverlegalentity", false, nullptr,
       {"categoryname_", "parentprocessname", "processname", "servicedescription", "receiverlegalentity",
        "receivercountry", "pfpcritical"},
       false},
      {"RawOCIRTranche", IntraMember::Fixed::Type, nullptr, true, "suppliercountry",
       {"receivercountry", "receiverlegalentity", "servicedescription", "slainplace", "slaocircompliant"}, false},
      {"RawOCIRTranche", IntraMember::Fixed::Sla, "receiverlegalentity", true, nullptr,
       {"receivercountry", "receiverlegalentity", "slaid"}, false},
      "receivercountry",
      "receiverlegalentity"};
  // Not a plain mirror of the receiving side: the parents here also exclude placeholder countries
  // on the other side, and the donut names its legal field instead of going by the Flag.
  static const IntraSide supplying{
      {"RawOCIRTranche", IntraMember::Fixed::Type, nullptr, true, "receivercountry",
       {"suppliercountry", "parentprocessname", "supplierlegalentity"}, true},
      {"RawOCIRTranche", IntraMember::Fixed::Cef, "supplierlegalentity", true, nullptr,
       {"suppliercountry", "subgroupid", "supplierlegalentity"}, false},
      {"ServiceReadySupplier", IntraMember::Fixed::Ready, "supplierlegalentity", false, nullptr,
       {"categoryname_", "parentprocessname", "processname", "servicedescription", "supplierlegalentity",
        "suppliercountry", "pfpcritical"},
       false},
      {"RawOCIRTranche", IntraMember::Fixed::Type, "supplierlegalentity", true, "receivercountry",
       {"suppliercountry", "supplierlegalentity", "servicedescription", "slainplace", "slaocircompliant"}, false},
      {"RawOCIRTranche", IntraMember::Fixed::Sla, "supplierlegalentity", true, nullptr,
       {"suppliercountry", "supplierlegalentity", "slaid"}, false},
      "suppliercountry",
      "supplierlegalentity"};
  return supplier ? supplying : receiving;
}

}  // namespace

// Files the rows of six reads into named tallies, each held for the country and for the legal key,
// and then builds country rows with their entities nested. The parents read decides which places
// appear. The answer is the bare value, without the result record that Frame gives the other
// summaries.
Value SummaryIntraGroupOld(const edition::BaseController& base, wendle::WebContext& k, bool supplier) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  Landing q;
  // A list holding an operator document is refused before the decoder's
  // own complaint about it.
  const toolkit::Error decoded = DecodeLanding(k, q);
  if (q.refused) return edition::analysis::ZeroFailure(RefusedText());
  if (decoded) return edition::analysis::ZeroFailure(decoded.Text());
  const IntraSide& side = Side(supplier);
  const std::vector<M> parents = IntraQuery(base, side.parent, q, supplier);
  const std::vector<M> cef = IntraQuery(base, side.cef, q, supplier);
  const std::vector<M> critical = IntraQuery(base, side.ready, q, supplier, "Y");
  const std::vector<M> all = IntraQuery(base, side.ready, q, supplier, "A");
  const std::vector<M> donut = IntraQuery(base, side.donut, q, supplier);
  const std::vector<M> sla = IntraQuery(base, side.sla, q, supplier);

  // Keys and entries of several fields keep them apart (edition::PartsKey):
  // joined plainly, "KE" + "N1" and "KEN" + "1" were one entry.
  const auto P = [](std::initializer_list<std::string_view> parts) { return edition::PartsKey(parts); };
  // Entries carry their tally's name in front, so that the same entry can count once in each
  // tally.
  std::set<std::string> seen;
  std::map<std::string, std::int64_t> count;  // tally name + "\n" + key -> entries
  // Counts an entry once per tally, whatever key it comes with. The entry must therefore contain
  // the parts of its key: filed by id alone, an SLA found in two countries would count for the
  // first one only.
  auto file = [&](const std::string& tally, const std::string& key, const std::string& entry) {
    if (seen.insert(tally + "\n" + entry).second) ++count[tally + "\n" + key];
  };
  auto of = [&](const std::string& tally, const std::string& key) {
    auto it = count.find(tally + "\n" + key);
    return it == count.end() ? std::int64_t{0} : it->second;
  };
  auto place = [&](const M& row) {
    const M g = edition::generate::GroupOf(row);
    const std::string c = g.GetString(side.country), l = g.GetString(side.legal);
    return std::make_tuple(g, c, l, l + kOlderSep + c);
  };
  for (const M& row : sla) {
    const auto [g, c, l, key] = place(row);
    const std::string id = toolkit::ToString(g.Get("slaid"));
    // An SLA shared by two entities of a country counts once for the country here and once for
    // each entity on the next line.
    file("SLACountryT", c, P({c, id}));
    file("SLALegalT", key, P({l, c, id}));
  }
  for (const M& row : donut) {
    const auto [g, c, l, key] = place(row);
    const std::string in = g.GetString("slainplace"), ok = g.GetString("slaocircompliant");
    const std::string desc = g.GetString("servicedescription");
    // Distinct service descriptions by SLA and compliance mark, and further down by the SLA mark
    // alone. A description with no SLA in place that appears both as compliant and as not
    // compliant counts once in the NoSLA slice, which reads the second kind.
    file("DonutLegal", P({key, in, ok}), P({key, in, ok, desc}));
    file("DonutAllC", P({c, in, ok}), P({c, in, ok, desc}));
    file("DonutNoSLA", P({c, in}), P({c, in, desc}));
    file("DonutNoSLALegal", P({key, in}), P({key, in, desc}));
  }
  int n = 0;
  // The position in this list picks the tally name below, so the two orders must agree.
  for (const std::vector<M>* rows : {&critical, &all, &cef}) {
    const std::string tally = n == 0 ? "ServiceY" : n == 1 ? "Service" : "CEFOK";
    for (const M& row : *rows) {
      const auto [g, c, l, key] = place(row);
      // Rows are counted without a further check for repeats, since the reads already group them.
      // The grouping includes the entity, so a CEF subgroup under two entities of a country counts
      // 2 for the country.
      ++count[tally + "\n" + c];
      ++count[tally + "Legal\n" + key];
    }
    ++n;
  }
  std::vector<std::string> countries, keys;
  std::map<std::string, std::string> countryOf;
  for (const M& row : parents) {
    const auto [g, c, l, key] = place(row);
    // A key met for the first time is one more entity of its country.
    if (!countryOf.count(key)) {
      keys.push_back(key);
      countryOf[key] = c;
      ++count["LegalNew\n" + c];
    }
    if (seen.insert("CountryNew\n" + c).second) countries.push_back(c);
    // The country counts distinct processes, while the entity counts its rows two lines below it
    // in effect the same way, as each row is one process of that entity.
    file("ParentNew", c, P({c, g.GetString("parentprocessname")}));
    ++count["LegalInfo\n" + key];
  }
  // Serves both levels, given the matching pair of tallies. The slices are "Y" with "Y", "N"
  // whatever the compliance mark, and "Y" with "N"; rows with other marks appear in none of them.
  auto donutOf = [&](const std::string& allTally, const std::string& noSlaTally, const std::string& key) {
    List l = List::Make();
    l.push_back(Value(M{{"category", Value("OCIRCompliant")}, {"value", Value(of(allTally, P({key, "Y", "Y"})))}}));
    l.push_back(Value(M{{"category", Value("NoSLA")}, {"value", Value(of(noSlaTally, P({key, "N"})))}}));
    l.push_back(Value(M{{"category", Value("NonCompliantSLA")}, {"value", Value(of(allTally, P({key, "Y", "N"})))}}));
    return Value(l);
  };
  std::map<std::string, List> legalRows;
  for (const std::string& key : keys) {
    M row{{"CEF", Value(of("CEFOKLegal", key))},
          {"Country", Value(countryOf[key])},
          {"CountryLegal", Value(key)},
          {"CriticalService", Value(PartOf(of("ServiceYLegal", key), of("ServiceLegal", key)))},
          {"DetailsDonut", donutOf("DonutLegal", "DonutNoSLALegal", key)},
          {"Level1Process", Value(of("LegalInfo", key))},
          {"NumSLA", Value(of("SLALegalT", key))}};
    auto [it, fresh] = legalRows.try_emplace(countryOf[key], List::Make());
    (void)fresh;
    it->second.push_back(Value(row));
  }
  std::sort(countries.begin(), countries.end());
  List rows = List::Make();
  for (const std::string& c : countries) {
    auto it = legalRows.find(c);
    rows.push_back(Value(M{{"CEF", Value(of("CEFOK", c))},
                           {"Country", Value(c)},
                           {"CriticalService", Value(PartOf(of("ServiceY", c), of("Service", c)))},
                           {"DetailsDonut", donutOf("DonutAllC", "DonutNoSLA", c)},
                           {"DetailsLegal", Value(it == legalRows.end() ? List::Make() : it->second)},
                           {"LegalEntity", Value(of("LegalNew", c))},
                           {"Level1Process", Value(of("ParentNew", c))},
                           {"NumSLA", Value(of("SLACountryT", c))}}));
  }
  return Value(M{{"Country", Value(rows)}});
}

// Answers fixed figures without a read of the store, though a session is still required.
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
    // The country's figure is the sum of its three entities: 2 + 4 + 6 gives 12 for the first, 20
    // and 100 for the others.
    std::int64_t total = 0;
    // The bound matches the length of both legal and kLegal; a further entity needs all three
    // changed.
    for (int i = 0; i < 3; ++i) {
      legal.push_back(Value(M{{"Legal", Value(kLegal[i])}, {"Entity", Value(c.legal[i])}}));
      total += c.legal[i];
    }
    out.push_back(Value(M{{"Country", Value(c.name)}, {"Entity", Value(total)}, {"DetailsLegal", Value(legal)}}));
  }
  return Value(out);
}

}  // namespace ed2016::receiverview
