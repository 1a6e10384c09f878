#include "edition/generate/steps.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "docstore/docstore.h"
#include "edition/helper/sort.h"
#include "toolkit/fmt.h"
#include "toolkit/value.h"

namespace edition::generate {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

std::string PipeAnswer(const Rows& out) {
  if (!out.cursor) return std::string(kNoCursor);
  if (out.err) return out.err.Text();
  return std::string(kSuccess);
}

}  // namespace

namespace {

// Threads that read, join and write back the rows, each on a session of
// its own, and how many rows each reads before it hands them to the
// database together.
constexpr std::size_t kJoinThreads = 8;
constexpr std::size_t kJoinSlice = 256;
// Fewer rows than this are rewritten one after the other.
constexpr std::size_t kJoinTogetherFrom = 64;

// The row with the given id, by a one-document read of the query layer
// (which keeps the stored types); nil when there is none.
M ReadById(holdra::IConnection& conn, const std::string& source, const Value& id) {
  auto q = conn.NewQuery();
  q->Where(holdra::Filter{"_id", "$eq", id})->From(source);
  auto c = q->Cursor(M());
  M row;
  if (c.value) {
    Value one{M::Make()};
    if (!c.value->Fetch(one, 1, false)) row = one.ToMap();
    c.value->Close();
  }
  q->Close();
  return row;
}

// Reads, joins and replaces the rows named by ids (distinct texts or object
// ids) on threads of their own, a slice of ids at a time; replaced[i] is set
// for every row so done (replaced, or left as joined before).
void JoinOnWriters(holdra::IConnection& conn, const std::string& source, const std::vector<std::string>& locations,
                   const std::vector<Value>& ids, std::vector<char>& replaced) {
  const std::size_t threads = std::min(kJoinThreads, (ids.size() + kJoinSlice - 1) / kJoinSlice);
  std::vector<std::unique_ptr<DirectSession>> sessions;
  for (std::size_t i = 0; i < threads; ++i) {
    auto s = std::make_unique<DirectSession>(conn);
    if (!*s) return;
    sessions.push_back(std::move(s));
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> writers;
  for (const auto& s : sessions) {
    writers.emplace_back([&, session = s.get()] {
      std::vector<M> rows;
      std::vector<std::size_t> at;  // the index in ids of each of rows
      for (std::size_t from = next.fetch_add(kJoinSlice); from < ids.size(); from = next.fetch_add(kJoinSlice)) {
        rows.clear();
        at.clear();
        for (std::size_t i = from; i < std::min(ids.size(), from + kJoinSlice); ++i) {
          docstore::FindOptions find;
          find.filter = M{{"_id", ids[i]}};
          auto cursor = (*session)->Find(session->db(), source, find);
          if (cursor.err || !cursor.value) continue;
          M row;
          const bool found = cursor.value->Next(row);
          cursor.value->Close();
          if (!found) continue;
          if (!JoinRow(row, locations)) {
            replaced[i] = 1;
            continue;
          }
          rows.push_back(std::move(row));
          at.push_back(i);
        }
        if (rows.empty()) continue;
        const std::vector<toolkit::Error> written = (*session)->ReplaceEach(session->db(), source, rows);
        for (std::size_t k = 0; k < at.size(); ++k) replaced[at[k]] = !written[k];
      }
    });
  }
}

}  // namespace

bool JoinRow(M& row, const std::vector<std::string>& locations) {
  // A row that carries its uploaded country was rewritten by an earlier
  // run: its country and legal entity are already the joined ones.
  if (row.Has("originalreceivercountry")) return false;
  const std::string country = row.GetString("receivercountry");
  // A row selected through a list holding a location reads as the empty
  // text here: it only gets its uploaded country.
  if (country == "NEW YORK") {
    row.Set("receivercountry", Value("UNITED STATES OF AMERICA"));
  } else if (std::find(locations.begin(), locations.end(), country) != locations.end()) {
    row.Set("receiverlegalentity", Value(row.GetString("receiverlegalentity") + " ~ " + country));
    row.Set("receivercountry", Value("UNITED ARAB EMIRATES"));
  }
  row.Set("originalreceivercountry", Value(country));
  return true;
}

std::string JoinReceiverCountryOn(holdra::IConnection& conn, const std::string& source,
                                  const std::vector<std::string>& locations) {
  std::vector<Value> names(locations.begin(), locations.end());
  auto q = conn.NewQuery();
  q->Select({"_id", "originalreceivercountry"})
      ->Where(holdra::And(holdra::In("receivercountry", names)))
      ->From(source);
  auto c = q->Cursor(M());
  if (!c.value) {
    q->Close();
    return std::string(kNoCursor);
  }
  // First the ids of the rows to join (of the rows read, the ones without
  // their uploaded country). Then each row is read whole by its id (a
  // one-document read keeps the stored types), joined and replaced, several
  // at a time when the ids allow it; what is left goes one after the other,
  // in the order read, by the save query (which inserts a row gone missing
  // and prints a failure).
  std::vector<Value> ids;
  for (;;) {
    Value one{M::Make()};
    // None left, or a failed read: the rows read are joined.
    if (c.value->Fetch(one, 1, false)) break;
    const M row = one.ToMap();
    if (!row.IsNil() && !row.Has("originalreceivercountry")) ids.push_back(row.Get("_id"));
  }
  c.value->Close();
  q->Close();
  std::vector<char> replaced(ids.size(), 0);
  if (ids.size() >= kJoinTogetherFrom && DistinctIds(ids)) JoinOnWriters(conn, source, locations, ids, replaced);
  Saver save(conn, source);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (replaced[i]) continue;
    M row = ReadById(conn, source, ids[i]);
    if (!row.IsNil() && JoinRow(row, locations)) (void)save.Save(Value(row));
  }
  return std::string(kSuccess);
}

const std::vector<std::string>& GroupRawFields() {
  static const std::vector<std::string> f = {
      "entityname", "contractidsystem", "shareindhublocation", "receiverlegalentity",
      "globalteamname", "contractavailable", "perpetualcontractresolution", "contractmeetspra",
      "entitynamebuilding", "suppliername", "teamsme", "itbusiness", "pfpcritical",
      "pssmanagername", "mappingcriticalpersonname", "sladescription", "iscdescription", "active",
      "receivercount", "subgroupid", "slasection", "status", "buildingid", "vendorid",
      "productfunction", "legalcontractsignatory", "qvtownind", "sharedindbuilding",
      "servicerefid", "contractid", "systemexternalyn", "servicetype",
      "armslengthchargingstructure", "slamanagername", "iscreceivercountries", "servicefte",
      "slaocircompliant", "contractresolutionlangproofed", "iscrefid", "buildingname",
      "originalreceivercountry", "slaid", "cefcritical", "teamunitheadname",
      "mastercriticalpersonname", "processname", "teamcostcentre", "contractlibrary",
      "contractidbuilding", "updateddatetime", "Global_Process_Owner", "categoryname_",
      "supplierlegalentity", "igsunitheadname", "servicedescription", "contractmanagername",
      "tpsnamebuilding", "receivercountry", "teamtotal", "ftepercentage", "suppliercount",
      "qvtownindbuilding", "buildingownerid", "supplierid", "pfpprocessowner", "iscontractglobal",
      "slainplace", "slabasisforrecharge", "parentprocessname", "contractexpiry",
      "backtobackslareference", "lastupdated", "systemshublocation", "itameuc",
      "Slaparentreference", "tpsname", "contractresolutioncritical", "contractdescription", "doi",
      "suppliercountry", "suppliertype", "pssheadname", "psgid", "processownerid",
      "hublocationcountry", "functionname", "region"};
  return f;
}

std::string OCIRGroupOn(holdra::IConnection& conn, const std::string& source, const std::string& target) {
  toolkit::Println("masuk");
  const std::vector<std::string>& fields = GroupRawFields();
  return PipeAnswer(Pipe(conn, source,
                         List{Stage("$group", Value(M{{"_id", Value(GroupKey(fields))}})),
                              Stage("$project", Value(LiftGroupKey(fields))),
                              Stage("$out", Value(target))}));
}

std::string MasterCountryOn(StepOutput& out, const std::string& source, const std::string& fteSource,
                            MasterCountryForm form) {
  const bool handRun = form == MasterCountryForm::HandRun;
  auto q1 = out.conn.NewQuery();
  if (!handRun) q1->Where(NotPlaceholderCountryFilter("receivercountry"));
  q1->From(source)->Group("receivercountry");
  Rows receivers = Fetch(q1);
  if (!receivers.cursor) return std::string(kNoCursor);

  auto q2 = out.conn.NewQuery();
  if (!handRun) q2->Where(NotPlaceholderCountryFilter("country"));
  q2->From(fteSource)->Group("country");
  Rows fte = Fetch(q2);
  if (!fte.cursor) return std::string(kNoCursor);

  std::vector<std::string> countries;
  countries.reserve(receivers.rows.size() + fte.rows.size());
  for (const M& row : receivers.rows) countries.push_back(GroupOf(row).GetString("receivercountry"));
  for (const M& row : fte.rows) countries.push_back(GroupOf(row).GetString("country"));
  edition::DistinctArray(countries);

  Saver save(out.conn, out.target);
  for (const std::string& c : countries) {
    const M doc{{"_id", Value(toolkit::ObjectId::New())}, {"country", Value(c)}};
    if (handRun) toolkit::Println(Value(doc));
    if (toolkit::Error e = save.Save(Value(doc))) out.SaveFailed(e);
  }
  return std::string(kSuccess);
}

std::string MasterCategoryOn(holdra::IConnection& conn, const std::string& source, const std::string& target) {
  return PipeAnswer(Pipe(conn, source,
                         List{Stage("$match", Value(M{{"active", Value("Y")},
                                                      {"receivercountry", NotPlaceholderCountry()},
                                                      {"suppliercountry", NotPlaceholderCountry()}})),
                              Stage("$group", Value(M{{"_id", Value("$categoryname_")}})),
                              Stage("$out", Value(target))}));
}

std::string SaveConsiderOn(holdra::IConnection& conn, const std::string& source, const std::string& target) {
  return PipeAnswer(Pipe(
      conn, source,
      List{Stage("$match", Value(M{{"categoryname_", Value(M{{"$nin", Value(List{Value("NULL"), Value("")})}})},
                                   {"receivercountry", NotPlaceholderCountry()},
                                   {"suppliercountry", NotPlaceholderCountry()}})),
           // The business function is the constant empty text, not a field.
           Stage("$group", Value(M{{"_id", Value(M{{"categoryname_", Value("$categoryname_")},
                                                    {"businessfunction", Value("")}})}})),
           Stage("$project", Value(M{{"_id", Value("$_id.categoryname_")},
                                     {"businessfunction", Value("$_id.businessfunction")}})),
           Stage("$out", Value(target))}));
}

}  // namespace edition::generate
