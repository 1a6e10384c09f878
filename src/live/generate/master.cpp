// The receiver-country join and the master lists: FTE resource table,
// master countries and categories, CEF consider setting, global comparison.
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "edition/helper/sort.h"
#include "live/generate/frame.h"
#include "live/generate/steps.h"
#include "toolkit/fmt.h"
#include "docstore/docstore.h"
#include "toolkit/value.h"

namespace live::generate {

using detail::Rows;
using detail::Saver;
using detail::Stage;
using detail::StepConnection;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kDifc = "DUBAI INT FIN CENTRE (DIFC)";
constexpr const char* kUae = "UNITED ARAB EMIRATES";
constexpr const char* kSaudi = "SAUDI ARABIA";
constexpr const char* kNewYork = "NEW YORK";

bool Gulf(const std::string& c) { return c == kDifc || c == kUae || c == kSaudi; }

// The row as the join rewrites it, in place.
void Joined(M& row) {
  const std::string c = row.GetString("receivercountry");
  if (Gulf(c)) {
    row.Set("receiverlegalentity", Value(row.GetString("receiverlegalentity") + " ~ " + c));
    row.Set("receivercountry", Value(kUae));
  } else if (c == kNewYork) {
    row.Set("receivercountry", Value("UNITED STATES OF AMERICA"));
  }
  row.Set("originalreceivercountry", Value(c));
}

// The rows to join (read and not joined yet), rewritten and saved one by one.
void JoinEach(holdra::IConnection& conn, const std::string& tname, std::vector<M>& rows) {
  Saver save(conn, tname);
  for (M& row : rows) {
    Joined(row);
    (void)save.Save(Value(row));
  }
}

// The rows to join in groups that one update each rewrites alike: by country
// and, for the Gulf countries, legal entity. Empty when some row is not plain
// enough for its group's update to find exactly the rows read and change
// them as a save of the rewritten row would: the country is not a text (an
// array of countries is read by the query too), a Gulf row's legal entity is
// absent or not a text, or a top-level name that a save refuses.
struct JoinGroup {
  std::string country, entity;
  std::vector<std::size_t> rows;
};
std::vector<JoinGroup> JoinGroups(const std::vector<M>& rows) {
  constexpr std::size_t kMaxGroups = 64;  // one pass over the collection each
  std::vector<JoinGroup> groups;
  std::map<std::pair<std::string, std::string>, std::size_t> at;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const M& row = rows[i];
    for (const auto& [k, v] : row.entries()) {
      if (k.empty() || k[0] == '$' || k.find('.') != std::string::npos) return {};
    }
    const Value* country = row.Find("receivercountry");
    const std::string* c = country ? country->AsString() : nullptr;
    if (!c) return {};
    std::string entity;
    if (Gulf(*c)) {
      const Value* e = row.Find("receiverlegalentity");
      if (!e || !e->AsString()) return {};
      entity = *e->AsString();
    }
    auto [it, fresh] = at.try_emplace({*c, entity}, groups.size());
    if (fresh) {
      if (groups.size() == kMaxGroups) return {};
      groups.push_back(JoinGroup{*c, entity, {}});
    }
    groups[it->second].rows.push_back(i);
  }
  return groups;
}

}  // namespace

std::string JoinReceiverCountry(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  auto q = (*conn)->NewQuery();
  q->Where(holdra::And(holdra::In("receivercountry", kDifc, kUae, kNewYork, kSaudi)))->From(tname);
  Rows read = detail::Fetch(q);
  if (!read.cursor) return std::string(detail::kNoCursor);

  // A row that carries its uploaded country was rewritten by an earlier
  // run: its country and legal entity are already the joined ones.
  std::vector<M> rows;
  for (M& row : read.rows) {
    if (!row.Has("originalreceivercountry")) rows.push_back(std::move(row));
  }
  detail::DirectSession session(**conn);
  // Updates by group reach every row of the group's country: only when all
  // of them were read.
  const std::vector<JoinGroup> groups =
      session && !read.err ? JoinGroups(rows) : std::vector<JoinGroup>{};
  if (groups.empty()) {
    JoinEach(**conn, tname, rows);
    return std::string(detail::kSuccess);
  }
  // One update per group; a group whose update fails is saved row by row
  // (the update changed nothing then), each failure printed.
  for (const JoinGroup& g : groups) {
    M selector{{"receivercountry", Value(g.country)}};
    M set = M::Make();
    if (Gulf(g.country)) {
      selector.Set("receiverlegalentity", Value(g.entity));
      set.Set("receiverlegalentity", Value(g.entity + " ~ " + g.country));
      set.Set("receivercountry", Value(kUae));
    } else {
      set.Set("receivercountry", Value("UNITED STATES OF AMERICA"));
    }
    set.Set("originalreceivercountry", Value(g.country));
    selector.Set("originalreceivercountry", Value(M{{"$exists", Value(false)}}));
    auto r = session->UpdateAll(session.db(), tname, selector, M{{"$set", Value(set)}});
    if (!r.err) continue;
    std::vector<M> again;
    for (std::size_t i : g.rows) again.push_back(rows[i]);
    JoinEach(**conn, tname, again);
  }
  return std::string(detail::kSuccess);
}

std::string FTEResource(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  auto q = (*conn)->NewQuery();
  q->Select("teamfunctionname", "teamlocationbuilding", "buildingname", "address", "country",
            "fte", "legalentity")
      ->From(tname);
  Rows read = detail::Fetch(q);
  if (!read.cursor) return std::string(detail::kNoCursor);
  // A failed read goes on with the rows it has.
  Saver save(**conn, "FTEResource_temp");
  for (const M& row : read.rows) (void)save.Save(Value(row));
  return std::string(detail::kSuccess);
}

void DistinctArray(std::vector<std::string>& list) { edition::DistinctArray(list); }

namespace {

std::string MasterCountryWith(StepOutput& out, const std::string& tname, const std::string& tname2,
                              bool route) {
  // The run leaves the placeholder countries out; the route keeps them and
  // prints each document before its save.
  auto q1 = out.conn.NewQuery();
  if (!route) q1->Where(detail::NotPlaceholderFilter("receivercountry"));
  q1->From(tname)->Group("receivercountry");
  Rows receivers = detail::Fetch(q1);
  if (!receivers.cursor) return std::string(detail::kNoCursor);

  auto q2 = out.conn.NewQuery();
  if (!route) q2->Where(detail::NotPlaceholderFilter("country"));
  q2->From(tname2)->Group("country");
  Rows fte = detail::Fetch(q2);
  if (!fte.cursor) return std::string(detail::kNoCursor);

  std::vector<std::string> countries;
  countries.reserve(receivers.rows.size() + fte.rows.size());
  for (const M& row : receivers.rows) countries.push_back(detail::GroupOf(row).GetString("receivercountry"));
  for (const M& row : fte.rows) countries.push_back(detail::GroupOf(row).GetString("country"));
  DistinctArray(countries);

  Saver save(out.conn, out.target);
  for (const std::string& c : countries) {
    const M doc{{"_id", Value(toolkit::ObjectId::New())}, {"country", Value(c)}};
    if (route) toolkit::Println(Value(doc));
    if (toolkit::Error e = save.Save(Value(doc))) out.SaveFailed(e);
  }
  return std::string(detail::kSuccess);
}

}  // namespace

std::string MasterCountry(const std::string& tname, const std::string& tname2) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;
  StepOutput out{**conn, "MasterCountry_temp", {}};
  return MasterCountryWith(out, tname, tname2, false);
}

std::string MasterCountryOn(StepOutput& out, const std::string& tname, const std::string& tname2) {
  return MasterCountryWith(out, tname, tname2, true);
}

std::string MasterCategory(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  List stages{
      Stage("$match", Value(M{{"active", Value("Y")},
                              {"receivercountry", detail::NotPlaceholder()},
                              {"suppliercountry", detail::NotPlaceholder()}})),
      Stage("$group", Value(M{{"_id", Value("$categoryname_")}})),
      Stage("$out", Value("MasterCategory_temp")),
  };
  Rows out = detail::Pipe(**conn, tname, stages);
  if (!out.cursor) return std::string(detail::kNoCursor);
  if (out.err) return out.err.Text();
  return std::string(detail::kSuccess);
}

std::string SaveConsider(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  List stages{
      Stage("$match", Value(M{{"categoryname_", Value(M{{"$nin", Value(List{Value("NULL"), Value("")})}})},
                              {"receivercountry", detail::NotPlaceholder()},
                              {"suppliercountry", detail::NotPlaceholder()}})),
      // The business function is the constant empty text, not a field.
      Stage("$group", Value(M{{"_id", Value(M{{"categoryname_", Value("$categoryname_")},
                                               {"businessfunction", Value("")}})}})),
      Stage("$project", Value(M{{"_id", Value("$_id.categoryname_")},
                                {"businessfunction", Value("$_id.businessfunction")}})),
      Stage("$out", Value("settingcef_temp")),
  };
  Rows out = detail::Pipe(**conn, tname, stages);
  if (!out.cursor) return std::string(detail::kNoCursor);
  if (out.err) return out.err.Text();
  return std::string(detail::kSuccess);
}

std::string ComparisonGlobal(const std::string& tname) {
  std::string fail;
  auto conn = StepConnection::Open(fail);
  if (!conn) return fail;

  auto q = (*conn)->NewQuery();
  q->From(tname)->Group("suppliertype", "psgid", "status", "region", "receivercountry");
  Rows read = detail::Fetch(q);
  if (!read.cursor) return std::string(detail::kNoCursor);

  // A failed read counts the rows it has.
  std::int64_t all = 0, validated = 0, enriched = 0;
  for (const M& row : read.rows) {
    const std::string status = detail::GroupOf(row).GetString("status");
    ++all;
    if (status == "V" || status == "E" || status == "C") ++validated;
    if (status == "C") ++enriched;
  }
  // The one document has no "_id" of its own: it replaces the first document
  // the staging collection holds, or is inserted when it holds none (an
  // upsert whose selector matches every document).
  M doc{{"enriched", Value(enriched)}, {"all", Value(all)}, {"validated", Value(validated)}};
  auto save = (*conn)->NewQuery();
  save->Where(holdra::Nin("_id", std::vector<Value>{}))->From("GlobalComparison_temp")->Save();
  if (toolkit::Error e = save->Exec(M{{"data", Value(doc)}})) toolkit::Println(e.Text());
  save->Close();
  return std::string(detail::kSuccess);
}

}  // namespace live::generate
