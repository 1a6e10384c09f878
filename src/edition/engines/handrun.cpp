/*
 * Turns a route name into an aggregation pipeline and runs it on a connection. The name is looked
 * up in one constant table, whose entry decides the filter, the grouped fields and the default
 * target; the stages built from it go through a single runner that also serves the group
 * diagnostic. Failures come back inside the outcome, so callers check Failed() before using the
 * rows. An unknown name yields an empty stage list, which is stopped before it reaches the runner.
 */
#include "edition/engines/handrun.h"

#include <map>
#include <memory>

#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"

namespace edition::engines::handrun {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Placeholder (test) countries, in the order the conditions list them.
List Placeholders() {
  // Builds a new list on every call, so the two country conditions each get their own.
  List l = List::Make();
  for (const char* n : {"Dummy Country created by Tarvo", "Dummy Country", "Dummy Country Offshore"}) {
    l.push_back(Value(n));
  }
  return l;
}

// A pipeline stage is a document with exactly one key, its operator.
Value Stage(std::string_view name, Value body) { return Value(M{{std::string(name), std::move(body)}}); }

// One rebuild: whether only CEF-critical records count, its grouped fields,
// whether it counts records into "total", and its target.
struct View {
  bool cefOnly;
  // Plain field names without "$"; their order is the order of the fields in the rebuilt rows.
  std::vector<std::string> fields;
  bool total;
  // Can differ from the route name: DonutReceiver writes SupplierTypeReceiver.
  const char* target;
};

// The transparent comparator std::less<> lets find take a string_view without building a string.
const std::map<std::string, View, std::less<>>& Views() {
  static const std::map<std::string, View, std::less<>> v = {
      {"CEFReceiver",
       {true,
        {"receivercountry", "receiverlegalentity", "categoryname_", "productfunction", "suppliercountry",
         "cefcritical"},
        false,
        "CEFReceiver"}},
      {"CEFSupplier",
       {true,
        {"suppliercountry", "supplierlegalentity", "categoryname_", "productfunction", "receivercountry",
         "cefcritical"},
        false,
        "CEFSupplier"}},
      {"ServiceReadyReceiver",
       {false,
        {"receivercountry", "receiverlegalentity", "suppliertype", "categoryname_", "parentprocessname",
         "processname", "servicedescription", "suppliercountry", "pfpcritical"},
        false,
        "ServiceReadyReceiver"}},
      {"ServiceReadySupplier",
       {false,
        {"suppliercountry", "supplierlegalentity", "suppliertype", "categoryname_", "parentprocessname",
         "processname", "servicedescription", "receivercountry", "pfpcritical"},
        false,
        "ServiceReadySupplier"}},
      {"ServiceReadySupplierExternal",
       {false,
        {"suppliercountry", "legalcontractsignatory", "suppliertype", "categoryname_", "parentprocessname",
         "processname", "servicedescription", "receivercountry", "pfpcritical"},
        false,
        "ServiceReadySupplierExternal"}},
      {"UniqueCut",
       {false,
        {"receivercountry", "receiverlegalentity", "categoryname_", "suppliercountry", "supplierlegalentity",
         "parentprocessname"},
        false,
        "UniqueCut"}},
      {"DonutReceiver",
       {false, {"receivercountry", "receiverlegalentity", "suppliertype"}, true, "SupplierTypeReceiver"}},
      {"DonutSupplier",
       {false, {"suppliercountry", "supplierlegalentity", "suppliertype"}, true, "SupplierTypeSupplier"}},
  };
  return v;
}

// Sends stages on source (the raw records by default) and fetches up to
// limit rows (0: all); the cursor and the query are closed on every way out.
PipeOutcome Pipe(holdra::IConnection& conn, const List& stages, int limit, const std::string& source = kSource) {
  PipeOutcome out;
  auto q = conn.NewQuery();
  q->Command("pipe", Value(stages))->From(source);
  auto cur = q->Cursor(M());
  // Both cases are reported as noCursor, and the error's own text is not kept.
  if (cur.err || !cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  // A pipeline the server refuses shows up as this fetch's error, so the fetch is needed even for
  // "$out" pipelines, which return no rows.
  out.err = holdra::FetchInto(*cur.value, out.rows, limit, false);
  cur.value->Close();
  q->Close();
  return out;
}

}  // namespace

std::string PipeOutcome::FailureText() const {
  if (noCursor) return std::string(kNoCursor);
  if (err) return std::string(kFetchPrefix) + err.Text();
  return "";
}

// Kept apart from the view table because that map sorts by name and this order is the route
// tables'. A new rebuild has to be entered in both.
const std::vector<std::string>& ViewRebuildRoutes() {
  static const std::vector<std::string> r = {"CEFReceiver",          "ServiceReadyReceiver",
                                             "CEFSupplier",          "ServiceReadySupplier",
                                             "ServiceReadySupplierExternal", "UniqueCut",
                                             "DonutReceiver",        "DonutSupplier"};
  return r;
}

std::string ViewRebuildTarget(std::string_view route) {
  auto it = Views().find(route);
  return it == Views().end() ? std::string() : std::string(it->second.target);
}

// For an unknown route the target is "", but the empty list is returned before the target is used.
List ViewRebuildStages(std::string_view route) { return ViewRebuildStagesInto(route, ViewRebuildTarget(route)); }

List ViewRebuildStagesInto(std::string_view route, const std::string& target) {
  auto it = Views().find(route);
  if (it == Views().end()) return List::Make();
  const View& v = it->second;
  // "$nin" also matches records that lack the field, so a record without a country passes this
  // filter.
  M match{{"active", Value("Y")},
          {"receivercountry", Value(M{{"$nin", Value(Placeholders())}})},
          {"suppliercountry", Value(M{{"$nin", Value(Placeholders())}})}};
  // Both CEF views also group by cefcritical, so their rows all carry "Y" in it.
  if (v.cefOnly) match.Set("cefcritical", Value("Y"));
  M id = M::Make();
  // Drops the compound group key; "$out" then stores each row under a newly generated "_id".
  M project{{"_id", Value(0)}};
  // Each field goes into the group key and is lifted back to the top level: "suppliertype" is
  // grouped as "$suppliertype" and projected from "$_id.suppliertype".
  for (const std::string& f : v.fields) {
    id.Set(f, Value("$" + f));
    project.Set(f, Value("$_id." + f));
  }
  M group{{"_id", Value(id)}};
  // The count needs both lines, since "$project" passes on only what it names: three records in a
  // group give "Count" 3, stored as "total" 3.
  if (v.total) {
    group.Set("Count", Value(M{{"$sum", Value(1)}}));
    project.Set("total", Value("$Count"));
  }
  // The order is fixed: "$project" reads the "_id" that "$group" makes, and "$out" must be the
  // last stage.
  return List{Stage("$match", Value(match)), Stage("$group", Value(group)), Stage("$project", Value(project)),
              Stage("$out", Value(target))};
}

PipeOutcome RebuildView(holdra::IConnection& conn, std::string_view route) {
  return RebuildViewInto(conn, route, kSource, ViewRebuildTarget(route));
}

PipeOutcome RebuildViewInto(holdra::IConnection& conn, std::string_view route, const std::string& source,
                            const std::string& target) {
  List stages = ViewRebuildStagesInto(route, target);
  // An empty pipeline is valid and would return every record of source, so an unknown route has to
  // end here.
  if (stages.empty()) {
    PipeOutcome out;
    // Placed in err, so FailureText() puts the "115. " prefix before it.
    out.err = toolkit::Error::New("no rebuild named " + std::string(route));
    return out;
  }
  return Pipe(conn, stages, 0, source);
}

// There is no "$match", so inactive and placeholder records are grouped too. "$concat" gives null
// when an operand is null or missing, which puts such records into one null group, and it fails
// the pipeline on an operand that is not a string.
List HugeGroupStages() {
  static const char* const kFields[] = {
      "receivercountry", "entityname", "contractidsystem", "shareindhublocation", "receiverlegalentity",
      "globalteamname", "contractavailable", "perpetualcontractresolution", "contractmeetspra",
      "entitynamebuilding", "suppliername", "teamsme", "itbusiness", "pfpcritical", "pssmanagername",
      "mappingcriticalpersonname", "sladescription", "iscdescription", "active", "receivercount",
      "subgroupid", "slasection", "status", "buildingid", "vendorid", "productfunction",
      "legalcontractsignatory", "qvtownind", "sharedindbuilding", "servicerefid", "contractid",
      "systemexternalyn", "servicetype", "armslengthchargingstructure", "slamanagername",
      "iscreceivercountries", "slaocircompliant", "contractresolutionlangproofed", "iscrefid",
      "buildingname", "originalreceivercountry", "slaid", "cefcritical", "teamunitheadname",
      "mastercriticalpersonname", "processname", "teamcostcentre", "contractlibrary", "contractidbuilding",
      "updateddatetime", "Global_Process_Owner", "categoryname_", "supplierlegalentity",
      "igsunitheadname", "servicedescription", "contractmanagername", "tpsnamebuilding", "teamtotal",
      "ftepercentage", "suppliercount", "qvtownindbuilding", "buildingownerid", "supplierid",
      "pfpprocessowner", "iscontractglobal", "slainplace", "slabasisforrecharge", "parentprocessname",
      "contractexpiry", "backtobackslareference", "lastupdated", "systemshublocation", "itameuc",
      "Slaparentreference", "tpsname", "contractresolutioncritical", "contractdescription", "doi",
      "suppliercountry", "suppliertype", "pssheadname", "psgid", "processownerid", "hublocationcountry",
      "functionname"};
  List parts = List::Make();
  bool first = true;
  for (const char* f : kFields) {
    // The separator keeps neighbouring values apart: "ab","c" and "a","bc" would otherwise join to
    // the same text. 85 fields make 169 parts.
    if (!first) parts.push_back(Value("@@++@@"));
    first = false;
    parts.push_back(Value(std::string("$") + f));
  }
  // "$limit" cuts only what is returned; "$group" still reads all records first.
  return List{Stage("$project", Value(M{{"HugeGroup", Value(M{{"$concat", Value(parts)}})}})),
              Stage("$group", Value(M{{"_id", Value("$HugeGroup")}})), Stage("$limit", Value(1))};
}

PipeOutcome HugeGroup(holdra::IConnection& conn) { return Pipe(conn, HugeGroupStages(), 1); }

}  // namespace edition::engines::handrun
