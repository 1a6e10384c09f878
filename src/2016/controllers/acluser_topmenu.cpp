/*
 * Builds a two-level menu for a login id with three chained reads: the user document gives group
 * values, the group documents give access ids, and the access documents give the entries. Each
 * step takes the previous step's result, and an empty result ends the chain without another query.
 * The steps share one error slot, which MenuGrants and GetListTopMenu check before they use the
 * menu.
 */
#include "2016/controllers/acluser_topmenu.h"

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "edition/routes/settings.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace ed2016 {

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Every document of one query, in the order read; empty when the query
// cannot be opened or read, its failure then put in *failed (when given and
// not holding one already).
std::vector<M> ReadAll(holdra::IQuery::Ptr q, toolkit::Error* failed) {
  std::vector<M> out;
  toolkit::Error e;
  auto cur = q->Cursor(M());
  if (!cur.err && cur.value) {
    Value rows;
    e = cur.value->Fetch(rows, 0, false);
    // Rows are copied out only after a fetch without error, so a failure gives an empty list
    // rather than part of the records.
    if (!e) {
      if (const List* l = rows.AsList()) {
        for (const Value& row : l->items()) {
          if (const M* m = row.AsMap()) out.push_back(*m);
        }
      }
    }
    cur.value->Close();
  } else {
    e = cur.err ? cur.err : toolkit::Error::New("[norvex.ed2016.TopMenu] no cursor");
  }
  q->Close();
  // An earlier failure is kept, since several reads may share one slot and the first failure
  // explains the empty results after it.
  if (e && failed && !*failed) *failed = e;
  return out;
}

// A value that may stand in a "$in" list: no document, list or nil.
bool PlainValue(const Value& v) { return !v.IsNil() && !v.AsMap() && !v.AsList(); }

std::string Text(const M& doc, const char* key) { return toolkit::ToString(doc.Get(key)); }

}  // namespace

std::vector<Value> LevelAll(holdra::IConnection& conn, const std::string& login, toolkit::Error* failed) {
  auto q = conn.NewQuery();
  q->Select({"groups"})
      ->From("acl_users")
      ->Where({holdra::And(holdra::Filter{"loginid", "$eq", Value(login)})});
  std::vector<M> docs = ReadAll(q, failed);
  if (docs.empty()) return {};
  // When several documents carry the same login id, the last one read counts; their groups are not
  // merged.
  const Value groups = docs.back().Get("groups");
  const List* l = groups.AsList();
  if (!l) return {};
  return std::vector<Value>(l->items().begin(), l->items().end());
}

std::vector<std::string> MenuAll(holdra::IConnection& conn, const std::vector<Value>& groups,
                                 toolkit::Error* failed) {
  // An empty list never reaches the database; an operator document in it is
  // a failed read.
  if (groups.empty()) return {};
  for (const Value& g : groups) {
    if (!PlainValue(g)) return {};
  }
  auto q = conn.NewQuery();
  q->Select({"grants"})->From("acl_groups")->Where({holdra::And(holdra::In("id", groups))});
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const M& doc : ReadAll(q, failed)) {
    const Value grants = doc.Get("grants");
    const List* l = grants.AsList();
    if (!l) continue;
    for (const Value& g : l->items()) {
      const M* grant = g.AsMap();
      if (!grant) continue;
      std::string id = Text(*grant, "accessid");
      // The insert tells whether the id is new, so grants A, B, A give A, B. It must come before
      // the move, which gives up the text of id.
      if (seen.insert(id).second) ids.push_back(std::move(id));
    }
  }
  return ids;
}

List ListMenuAll(holdra::IConnection& conn, const std::vector<std::string>& ids, toolkit::Error* failed) {
  List tops = List::Make();
  if (ids.empty()) return tops;
  List in = List::Make();
  for (const std::string& id : ids) in.push_back(Value(id));
  // Sorting by parent and then by index leaves siblings in index order, and the grouping below
  // keeps the order in which they are read.
  List stages{
      Value(M{{"$match", Value(M{{"category", Value(std::int64_t(2))},
                                 {"id", Value(M{{"$in", Value(in)}})}})}}),
      Value(M{{"$sort", Value(M{{"parentid", Value(std::int64_t(1))},
                                {"index", Value(std::int64_t(1))}})}}),
  };
  auto q = conn.NewQuery();
  q->Command("pipe", Value(stages))->From("acl_access");
  std::vector<M> docs = ReadAll(q, failed);

  std::map<std::string, std::vector<M>> children;  // by parent id, in order read
  std::vector<M> topNodes;
  for (const M& doc : docs) {
    const std::string parent = Text(doc, "parentid");
    // An entry with an empty parent text is a top node. Any other is parked under its parent's id,
    // so it doesn't matter whether the parent has been read yet.
    if (!parent.empty()) {
      children[parent].push_back(doc);
      continue;
    }
    const Value index = doc.Get("index");
    M node = M::Make();
    node.Set("_id", Value(Text(doc, "_id")));
    node.Set("icon", Value(Text(doc, "icon")));
    node.Set("index", Value(index.IsNil() ? std::int64_t(0) : toolkit::ToInt(index)));
    node.Set("title", Value(Text(doc, "title")));
    node.Set("url", Value(Text(doc, "url")));
    topNodes.push_back(node);
  }
  for (M& node : topNodes) {
    List sub = List::Make();
    // Children are matched on the parent's "_id", not on the "id" the query filters by. An entry
    // with parentid 7 goes under the top node whose "_id" reads 7; if that node was not read, or
    // is itself a child, the entry is dropped.
    auto found = children.find(toolkit::ToString(node.Get("_id")));
    if (found != children.end()) {
      for (const M& doc : found->second) {
        M child = M::Make();
        child.Set("_id", Value(Text(doc, "_id")));
        child.Set("icon", Value(Text(doc, "icon")));
        child.Set("index", Value(Text(doc, "index")));
        child.Set("title", Value(Text(doc, "title")));
        child.Set("url", Value(Text(doc, "url")));
        sub.push_back(Value(child));
      }
    }
    node.Set("submenu", Value(sub));
    tops.push_back(Value(node));
  }
  return tops;
}

namespace {

// The menu of the session's login id from the 2016 copies; a failed read
// goes to *failed.
List SessionMenu(holdra::IConnection& conn, wendle::WebContext& k, toolkit::Error* failed) {
  const std::string login = toolkit::ToString(k.Session("username"));
  // Runs from the inside out: groups, access ids, entries. After a failed read the outer calls
  // receive an empty list and return without querying.
  return ListMenuAll(conn, MenuAll(conn, LevelAll(conn, login, failed), failed), failed);
}

}  // namespace

toolkit::Outcome<edition::Grants> MenuGrants(const edition::BaseController& base,
                                             wendle::WebContext& k) {
  edition::Grants g;
  auto admin = edition::StoreAdministrator(toolkit::ToString(k.Session("sessionid")));
  if (admin.err) return {g, admin.err};
  g.Administrator = admin.value;
  // Without a connection the administrator flag still stands, the pages stay empty and no error is
  // given.
  if (!base.Ctx.Connection) return {g, {}};
  toolkit::Error failed;
  List menu = SessionMenu(*base.Ctx.Connection, k, &failed);
  if (failed) return {g, failed};
  // The prefix is built from the profile's name: a name of "2016" would give "/2016/".
  edition::AddMenuPages(menu, "/" + base.Profile().Name + "/", g.Pages);
  return {g, {}};
}

toolkit::Value GetListTopMenu(edition::BaseController& base, wendle::WebContext& k) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  edition::ResultInfo ri =
      edition::BaseController::InitialResultInfo("Get Data", "Get data top menu fail");
  List menu = List::Make();
  if (base.Ctx.Connection) {
    toolkit::Error failed;
    menu = SessionMenu(*base.Ctx.Connection, k, &failed);
    // With the entries saved on the top-menu settings page. A read that
    // fails is the answer: a menu built from part of the records is not the
    // user's menu.
    if (!failed) failed = edition::routes::ApplyMenuRecords(base, menu);
    if (failed) {
      ri.Message = failed.Text();
      return Value(ri);
    }
  }
  // Also reached without a connection, in which case the answer is a success with an empty menu.
  ri.IsError = false;
  ri.Message = "Get data top menu success";
  ri.Data = Value(menu);
  return Value(ri);
}

}  // namespace ed2016
