/*
 * Builds summary and filter collections, each from one source collection, and registers every
 * build as a named step that writes to a "_temp" collection. Some builds are aggregations that end
 * in "$out" and stay inside the database; others read rows or groups into the program, add derived
 * values and write records back. Steps() is the one list from which both the step names and the
 * callable table are made. The SummaryCPO build sums the counts that MasterCPO writes, and the
 * InventoryFMI build groups by fields that FilterFMI adds, so each needs the other's output as its
 * source. A failure ends a build at once and reaches the caller as the step's returned text.
 */
#include "live/widgets/handtables.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "edition/analysis/lookup.h"
#include "edition/engines/handrun.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "live/widgets/pipe.h"
#include "toolkit/fmt.h"
#include "toolkit/result.h"

namespace live::widgets {

namespace {

namespace hr = edition::engines::handrun;

using toolkit::Error;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using detail::Stage;

// Put before the fetch error by the FilterFMI, InitiativeFMI and InventoryFMI builds. Builds that
// go through RunOutOn pass an empty prefix, so their error text stands alone.
constexpr std::string_view kFetchPrefix = "115. ";

// A failed aggregation's text: the cursor-missing text, or prefix and the
// fetch's error.
std::string FailureOf(const detail::PipeRows& r, std::string_view prefix) {
  // The missing cursor is tested first and its text never takes the prefix.
  if (r.noCursor) return std::string(detail::kNoCursor);
  return std::string(prefix) + r.err.Text();
}

// A run can fail in two ways, without a cursor or with an error. Callers test both here before
// they use the rows.
bool Failed(const detail::PipeRows& r) { return r.noCursor || static_cast<bool>(r.err); }

// A "$group" of the fields, lifted back to top level, written by "$out".
List GroupOut(const std::vector<std::string>& fields, bool withCount, const std::string& target) {
  // For the field "region" the group's "_id" holds region: "$region", and the projection sets
  // region to "$_id.region". Excluding "_id" drops the compound key, so the written record is
  // flat.
  M id = M::Make();
  M project{{"_id", Value(0)}};
  for (const std::string& f : fields) {
    id.Set(f, Value("$" + f));
    project.Set(f, Value("$_id." + f));
  }
  M group{{"_id", Value(id)}};
  // Each input row adds 1 to its group. The count must also be named in the projection, which
  // would otherwise drop it.
  if (withCount) {
    group.Set("count", Value(M{{"$sum", Value(1)}}));
    project.Set("count", Value(1));
  }
  // "$out" has to be the last stage, and it replaces what the target collection held.
  return List{Stage("$group", Value(group)), Stage("$project", Value(project)), Stage("$out", Value(target))};
}

// Runs an "$out" aggregation on source; a failure's text is the
// cursor-missing text or the fetch error alone.
Error RunOutOn(holdra::IConnection& conn, const std::string& source, const List& stages) {
  // The stages end in "$out", so the result is in the target collection and only the failure
  // matters here.
  detail::PipeRows r = detail::RunPipe(conn, source, stages);
  if (Failed(r)) return Error::New(FailureOf(r, ""));
  return {};
}

// Hands every document of coll to each as the cursor reads it, so that the
// collection is never held whole; a failure marks out as a failed read with
// its text (the cursor-missing text or the fetch's error). The documents
// handed over before a failed fetch are not taken back: a caller writes
// only after a whole read.
bool ReadEach(holdra::IConnection& conn, const std::string& coll, TableBuild& out,
              const std::function<void(const M&)>& each) {
  auto q = conn.NewQuery();
  auto cur = q->From(coll)->Cursor(M());
  if (cur.err || !cur.value) {
    // The query is closed on each way out of this function. On this one the caller gets the fixed
    // cursor-missing text, not the text of cur.err.
    q->Close();
    out.readFailed = true;
    out.err = Error::New(std::string(detail::kNoCursor));
    return false;
  }
  Error fetch;
  M row;
  while (edition::analysis::FetchOne(*cur.value, row, fetch) == 1) each(row);
  cur.value->Close();
  q->Close();
  // The loop stops both at the end of the data and on an error, and only fetch tells the two
  // apart. Without this test a partial read would pass as a complete one.
  if (fetch) {
    out.readFailed = true;
    out.err = fetch;
    return false;
  }
  return true;
}

// Saves doc into target on a save query of its own.
Error SaveOne(holdra::IConnection& conn, const std::string& target, const Value& doc) {
  auto save = conn.NewQuery();
  save->From(target)->SetConfig(holdra::ConfigMultiExec, Value(false))->Save();
  Error e = save->Exec(M{{"data", doc}});
  // Closed whether or not the save worked; the error was taken beforehand and is returned
  // afterwards.
  save->Close();
  return e;
}

// Gives the same compound "_id" as GroupOut, for builds that read the groups back or add their own
// projection.
M GroupOfFields(const std::vector<std::string>& fields) {
  M id = M::Make();
  for (const std::string& f : fields) id.Set(f, Value("$" + f));
  return id;
}

// Writes one record per group row into target, a batch at a time: a new
// "_id", the group key's fields, then what fill adds. The first failed
// write ends it.
Error SaveGroups(holdra::IConnection& conn, const std::string& target, const std::vector<M>& rows,
                 const std::function<void(const M& row, const M& key, M& rec)>& fill) {
  detail::BatchedInsert insert(conn, target);
  for (const M& row : rows) {
    const M key = row.Get("_id").ToMap();
    M rec{{"_id", Value(toolkit::ObjectId::New())}};
    // Lifts the group key to the top level, so a key with region "EMEA" gives the record a plain
    // region field. fill runs afterwards and can therefore overwrite a key field as well as add
    // new ones.
    for (const auto& [k, v] : key.entries()) rec.Set(k, v);
    fill(row, key, rec);
    // The loop only stops here; the error itself comes from Finish, which runs on both paths.
    if (!insert.Add(rec)) break;
  }
  return insert.Finish();
}

// The supplier kinds and statuses the CPO summary counts, in its documents'
// order.
constexpr const char* kCpoKinds[] = {"teams", "system", "vendor", "fmi"};
// The positions in these two arrays are the numbers returned by CpoStatus and CpoKind and the
// indexes of CpoGroup's counters. A change of order or length has to be made in all of them
// together.
constexpr const char* kCpoStatuses[] = {"mapped", "validated", "confirmed"};

// The supplier kind's position in kCpoKinds, or -1.
int CpoKind(const std::string& t) {
  // Several type names share one position: "IGS" counts as teams, and "FMI_TPS" as fmi, not as
  // vendor. The match is exact, so other spellings give -1.
  if (t == "Teams" || t == "IGS") return 0;
  if (t == "Systems") return 1;
  if (t == "TPS") return 2;
  if (t == "FMI" || t == "FMI_TPS" || t == "FMI_System") return 3;
  return -1;
}

// The status's position in kCpoStatuses, or -1.
int CpoStatus(const std::string& s) {
  if (s == "I") return 0;
  if (s == "V") return 1;
  if (s == "C") return 2;
  return -1;
}

// One output record in the making. count takes every source record of the group, while counters
// takes only those whose status and supplier kind are both known, so the counters need not add up
// to count.
struct CpoGroup {
  std::vector<std::string> parts;  // the eight key values
  std::int64_t count = 0;
  std::int64_t counters[3][4] = {};  // by status, then kind
};

}  // namespace

TableBuild SideSummaryOn(holdra::IConnection& conn, const summary::SideSpec& spec, const std::string& source,
                         const std::string& target) {
  // The rows go into the tally one at a time and nothing is saved until the read is complete, so a
  // failed read leaves the target untouched.
  TableBuild out;
  summary::Tallier tally(spec);
  if (!ReadEach(conn, source, out, [&tally](const M& row) { tally.Add(row); })) return out;
  List docs = tally.Countries(true);
  std::int64_t position = 0;
  for (const Value& doc : docs.items()) {
    // Each document is saved separately. If the third save fails, the first two stay in the target
    // and the rest are not attempted. readFailed is not set in that case, which tells a failed
    // write from a failed read.
    if (Error e = SaveOne(conn, target, doc)) {
      toolkit::Println(e.Text());
      out.err = e;
      return out;
    }
    toolkit::Println("=========>SAVE Row<==========", position++);
  }
  return out;
}

// One record per distinct combination of these fields. No count is kept, and inactive rows take
// part, with active as one of the fields.
Error MasterFilterTabOn(holdra::IConnection& conn, const std::string& raw, const std::string& target) {
  static const std::vector<std::string> fields = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity", "categoryname_",
      "productfunction", "suppliertype", "legalcontractsignatory", "functionname", "parentprocessname",
      "processname", "active", "suppliername", "functiontype"};
  return RunOutOn(conn, raw, GroupOut(fields, false, target));
}

// Here the number of raw rows behind each combination is kept as count. SummaryCPOOn needs it,
// together with status and suppliertype, to rebuild its totals without reading the raw rows again.
Error MasterCPOOn(holdra::IConnection& conn, const std::string& raw, const std::string& target) {
  static const std::vector<std::string> fields = {
      "receivercountry", "receiverlegalentity", "pfpprocessowner", "parentprocessname", "categoryname_",
      "productfunction", "region", "status", "suppliertype", "Global_Process_Owner"};
  return RunOutOn(conn, raw, GroupOut(fields, true, target));
}

TableBuild SummaryCPOOn(holdra::IConnection& conn, const std::string& masterCpo, const std::string& target) {
  // keyFields and outNames are matched by position: pfpprocessowner is written as mapping and
  // Global_Process_Owner as gpo. An entry added or moved in one list must be added or moved in the
  // other.
  static const char* const keyFields[] = {"receivercountry", "receiverlegalentity", "pfpprocessowner",
                                          "parentprocessname", "categoryname_", "productfunction",
                                          "region", "Global_Process_Owner"};
  static const char* const outNames[] = {"country", "receiverlegalentity", "mapping", "l1process",
                                         "businessfunction", "productfunction", "region", "gpo"};
  const toolkit::Time start = toolkit::Time::Now();
  auto elapsed = [&] { return toolkit::DurationString(toolkit::Time::Now().UnixNano() - start.UnixNano()); };
  toolkit::Println(Value(start), "====>start function");
  TableBuild out;
  // The groups in the order first met; the joined key finds a group's place.
  std::vector<CpoGroup> groups;
  // Maps the joined key to an index into groups. An index stays valid when the vector grows, which
  // a pointer to a group would not.
  std::unordered_map<std::string, std::size_t> placeOf;
  std::vector<std::string> parts;
  std::string key;
  const bool read = ReadEach(conn, masterCpo, out, [&](const M& r) {
    // Both buffers live outside the callback and are reused, so they must be emptied for every
    // record.
    parts.clear();
    key.clear();
    for (const char* f : keyFields) {
      // The separator keeps neighbouring values apart: "AB" with "C" and "A" with "BC" would
      // otherwise join to the same key. It goes before each part except the first.
      if (!parts.empty()) key += "@@~@@";
      parts.push_back(r.GetString(f));
      key += parts.back();
    }
    // For a new key, groups.size() is the index its group is about to get, so the group has to be
    // appended before anything else is.
    auto [it, fresh] = placeOf.try_emplace(key, groups.size());
    if (fresh) {
      groups.emplace_back();
      groups.back().parts = parts;
    }
    // The reference is taken after the append, since appending may move the vector's elements.
    CpoGroup& g = groups[it->second];
    const std::int64_t n = r.GetInt("count");
    g.count += n;
    const int st = CpoStatus(r.GetString("status"));
    const int kind = CpoKind(r.GetString("suppliertype"));
    // A source record with count 5, status V and type "IGS" adds 5 to the total and 5 to
    // validated/teams. It does not also add to mapped: each status is counted on its own. With
    // status E it would add to the total alone.
    if (st >= 0 && kind >= 0) g.counters[st][kind] += n;
  });
  if (!read) return out;
  toolkit::Println(elapsed(), "====>after connect db");
  // The lookup is finished with once the read ends, so its entries are released before the records
  // are built.
  placeOf.clear();
  toolkit::Println(elapsed(), "====>after Loop create value");
  // Written a batch at a time; each row's line once its batch is written.
  std::int64_t position = 0;
  // The callback gets the number of records written. position is kept across batches, so after a
  // batch of three printed as 0 to 2 the next one starts at 3. It is declared before insert
  // because the callback refers to it.
  detail::BatchedInsert insert(conn, target, [&position](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) toolkit::Println("=========>SAVE Row<==========", position++);
  });
  for (const CpoGroup& g : groups) {
    M doc{{"_id", Value(toolkit::ObjectId::New())}};
    for (std::size_t i = 0; i < g.parts.size(); ++i) doc.Set(outNames[i], Value(g.parts[i]));
    for (int st = 0; st < 3; ++st) {
      M sub = M::Make();
      // Every kind is written even when its counter is 0, so each record has the same twelve
      // counters.
      for (int kind = 0; kind < 4; ++kind) sub.Set(kCpoKinds[kind], summary::Int(g.counters[st][kind]));
      doc.Set(kCpoStatuses[st], Value(sub));
    }
    doc.Set("count", summary::Int(g.count));
    // A group spans several statuses and supplier types, so neither has a single value and both
    // are written as empty text.
    doc.Set("status", Value(std::string()));
    doc.Set("suppliertype", Value(std::string()));
    if (!insert.Add(doc)) break;
  }
  // A write that failed inside the loop is also reported here, so this one test covers every
  // batch.
  if (Error e = insert.Finish()) {
    toolkit::Println(e.Text());
    out.err = e;
    return out;
  }
  toolkit::Println(elapsed(), "====>after Loop display value");
  return out;
}

Error FilterFMIOn(holdra::IConnection& conn, const std::string& raw, const std::string& target) {
  static const std::vector<std::string> keys = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity", "supplierid",
      "subgroupid", "region", "categoryname_", "productfunction", "suppliername", "functionname",
      "parentprocessname", "FMi_Country_name", "FMI_CATEGORY_NAME", "FMI_Access_Type", "functiontype",
      "cefcritical"};
  // The vendor names are read before the aggregation runs, so a failure here returns before
  // anything is written.
  generate::Vendors vendors = generate::ReadVendors(conn, raw);
  if (!vendors.failure.empty()) return Error::New(vendors.failure);
  M group{{"_id", Value(GroupOfFields(keys))},
          {"fte", Value(M{{"$sum", Value("$servicefte")}})},
          {"FMI_Transaction_Amount", Value(M{{"$sum", Value("$FMI_Transaction_Amount")}})},
          {"FMI_Transaction_Volume", Value(M{{"$sum", Value("$FMI_Transaction_Volume")}})}};
  // Only the exact type "FMI" matches, and inactive rows are included. There is no "$out", because
  // the groups come back to have the classes and vendor name added in the program.
  detail::PipeRows r = detail::RunPipe(
      conn, raw, List{Stage("$match", Value(M{{"suppliertype", Value("FMI")}})), Stage("$group", Value(group))});
  if (Failed(r)) return Error::New(FailureOf(r, kFetchPrefix));
  return SaveGroups(conn, target, r.rows, [&](const M& row, const M& key, M& rec) {
    // Country and legal entity compared each on its own ("UK" / "ABANK" is
    // not "UKA" / "BANK").
    const bool same = key.GetString("receivercountry") == key.GetString("suppliercountry") &&
                      key.GetString("receiverlegalentity") == key.GetString("supplierlegalentity");
    rec.Set("class1", Value(same ? "direct" : "indirect"));
    // Whatever is not exactly "Direct" becomes external, a blank access type included.
    rec.Set("class2", Value(key.GetString("FMI_Access_Type") == "Direct" ? "internal" : "external"));
    rec.Set("vendorname", Value(vendors.Of(key.GetString("supplierid"))));
    // The sums come from row, since key holds only the grouping fields.
    rec.Set("fte", Value(row.GetFloat64("fte")));
    rec.Set("FMI_Transaction_Amount", Value(row.GetFloat64("FMI_Transaction_Amount")));
    rec.Set("FMI_Transaction_Volume", Value(row.GetFloat64("FMI_Transaction_Volume")));
  });
}

Error InitiativeFMIOn(holdra::IConnection& conn, const std::string& raw, const std::string& target) {
  static const std::vector<std::string> keys = {
      "receivercountry", "receiverlegalentity", "suppliercountry", "supplierlegalentity", "categoryname_",
      "suppliertype", "productfunction", "suppliername", "FMI_CATEGORY_NAME", "FMI_Access_Type"};
  // Grouping without any sums leaves just the distinct combinations. Unlike FilterFMIOn, this
  // build takes active rows only.
  detail::PipeRows r =
      detail::RunPipe(conn, raw,
                      List{Stage("$match", Value(M{{"active", Value("Y")}, {"suppliertype", Value("FMI")}})),
                           Stage("$group", Value(M{{"_id", Value(GroupOfFields(keys))}}))});
  if (Failed(r)) return Error::New(FailureOf(r, kFetchPrefix));
  return SaveGroups(conn, target, r.rows, [](const M&, const M& key, M& rec) {
    rec.Set("classification",
            Value(generate::FMIClassification(key.GetString("receivercountry"), key.GetString("receiverlegalentity"),
                                              key.GetString("suppliercountry"), key.GetString("supplierlegalentity"),
                                              key.GetString("FMI_Access_Type"))));
  });
}

// Expects FilterFMIOn's output as its source, since class1, class2 and vendorname are added there.
// Leaving out keys such as supplierid and region merges records that differed only in those.
Error InventoryFMIOn(holdra::IConnection& conn, const std::string& filterFmi, const std::string& target) {
  static const std::vector<std::string> keys = {
      "receivercountry", "receiverlegalentity", "categoryname_", "productfunction", "cefcritical",
      "suppliercountry", "supplierlegalentity", "class1", "class2", "vendorname", "FMi_Country_name",
      "FMI_CATEGORY_NAME", "suppliername"};
  M project{{"_id", Value(0)}};
  for (const std::string& f : keys) project.Set(f, Value("$_id." + f));
  detail::PipeRows r =
      detail::RunPipe(conn, filterFmi,
                      List{Stage("$group", Value(M{{"_id", Value(GroupOfFields(keys))}})),
                           Stage("$project", Value(project)), Stage("$out", Value(target))});
  if (Failed(r)) return Error::New(FailureOf(r, kFetchPrefix));
  return {};
}

// ---- the run's steps ----

namespace {

using Build = std::function<Error(holdra::IConnection& conn, const std::string& source, const std::string& target)>;

// name and table can differ for the view rebuilds, whose target is looked up from the route; the
// other steps use one text for both.
struct TableStep {
  std::string name;   // the step's name in the run's table
  std::string table;  // the final collection; the step writes "<table>_temp"
  Build build;
};

// Fits a build that returns a TableBuild to the common signature. Only err is passed on, so a
// failed read and a failed write look alike to the step's caller.
Build FromTable(std::function<TableBuild(holdra::IConnection&, const std::string&, const std::string&)> fn) {
  return [fn = std::move(fn)](holdra::IConnection& c, const std::string& s, const std::string& t) {
    return fn(c, s, t).err;
  };
}

// The list is built once, on the first call, and is never changed afterwards. AddHandRunTableSteps
// relies on this, because it keeps pointers to the elements.
const std::vector<TableStep>& Steps() {
  static const std::vector<TableStep> steps = [] {
    std::vector<TableStep> out;
    for (const std::string& route : hr::ViewRebuildRoutes()) {
      // The route is captured by value, because the closure is called long after this loop has
      // ended.
      out.push_back({route, hr::ViewRebuildTarget(route),
                     [route](holdra::IConnection& c, const std::string& s, const std::string& t) -> Error {
                       hr::PipeOutcome r = hr::RebuildViewInto(c, route, s, t);
                       if (r.Failed()) return Error::New(r.FailureText());
                       return {};
                     }});
    }
    // Each spec is copied into its own closure, and its final name serves as both step name and
    // table. A step "X" therefore writes to "X_temp".
    for (const summary::SideSpec& spec : {summary::IntraSpec(false, false), summary::IntraSpec(false, true),
                                          summary::IntraSpec(true, false), summary::IntraSpec(true, true),
                                          summary::ExternalSpec(false), summary::ExternalSpec(true)}) {
      out.push_back({spec.final, spec.final,
                     FromTable([spec](holdra::IConnection& c, const std::string& s, const std::string& t) {
                       return SideSummaryOn(c, spec, s, t);
                     })});
    }
    out.push_back({"MasterFilterTab", "MasterFilterTab", &MasterFilterTabOn});
    out.push_back({"MasterCPO", "MasterCPO", &MasterCPOOn});
    out.push_back({"SummaryCPO", "SummaryCPO", FromTable(&SummaryCPOOn)});
    out.push_back({"FilterFMI", "FilterFMI", &FilterFMIOn});
    out.push_back({"InitiativeFMI", "InitiativeFMI", &InitiativeFMIOn});
    out.push_back({"InventoryFMI", "InventoryFMI", &InventoryFMIOn});
    return out;
  }();
  return steps;
}

}  // namespace

// The names come in the order of Steps(), from the same list that fills the table, so both always
// offer the same steps.
const std::vector<std::string>& HandRunTableSteps() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const TableStep& s : Steps()) out.push_back(s.name);
    return out;
  }();
  return names;
}

void AddHandRunTableSteps(generate::StepTable& table) {
  for (const TableStep& s : Steps()) {
    // Points into the static list, which outlives the stored closures' use of it during the run.
    // Capturing s by reference would tie the closure to the loop variable instead.
    const TableStep* step = &s;
    table[s.name] = [step](const std::vector<std::string>& names) -> std::string {
      // Only the first name is used, as the source collection; further names are ignored. The
      // check comes before the connection is made, so a wrong call fails without one.
      if (names.empty()) return "step needs 1 collection names, got 0";
      detail::StepConnection conn;
      if (conn.Error()) return conn.Error().Text();
      Error e = step->build(conn.Conn(), names[0], step->table + "_temp");
      // Success and failure both come back as text, so a caller has to compare the result with the
      // success text to tell them apart.
      return e ? e.Text() : std::string(detail::kSuccess);
    };
  }
}

}  // namespace live::widgets
