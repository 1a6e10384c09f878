// Top-menu entries ("TopMenu") and the menu rights of the session's role.
#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "edition/models/models.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

struct MenuIdRequest {
  std::string Id;
  NORVEX_RECORD(MenuIdRequest, "settings.MenuIdRequest", NV_FIELD(Id))
};

struct MenuEntryRequest {
  std::string Id;
  std::string PageId;
  std::string Parent;
  std::string Title;
  std::string Url;
  std::int64_t IndexMenu = 0;
  bool Enable = false;
  NORVEX_RECORD(MenuEntryRequest, "settings.MenuEntryRequest", NV_FIELD(Id), NV_FIELD(PageId),
                NV_FIELD(Parent), NV_FIELD(Title), NV_FIELD(Url), NV_FIELD(IndexMenu),
                NV_FIELD(Enable))
};

// The first role of the session's "roles" when it is a list of role records.
bool FirstRole(wendle::WebContext& k, SysRolesModel& role) {
  Value roles = k.Session("roles");
  const toolkit::List* list = roles.AsList();
  if (!list || list->empty()) return false;
  // Every item must be a SysRolesModel record, though only the first is read: one item of another
  // type refuses the whole list. On false the caller must not use role.
  for (const Value& item : list->items()) {
    const toolkit::RecordRef* r = item.AsRecord();
    if (!r || !*r || (*r)->type != &SysRolesModel::RecordTypeInfo()) return false;
  }
  // FromValue returns an error, so the negation turns "no error" into true.
  return !toolkit::FromValue(list->at(0), role);
}

// Records and count of the TopMenu records matching where (every record
// when null) into ri.
void MenuRecords(const BaseController& base, ResultInfo& ri, const holdra::Filter* where) {
  auto find = [&](std::vector<TopMenuModel>& rows) -> toolkit::Error {
    TopMenuModel probe;
    orm::DataContext ctx = base.Ctx;
    M options = M::Make();
    if (where) options.Set("where", Value(*where));
    auto cur = ctx.Find(probe, options);
    if (cur.err) return cur.err;
    // The fetch error is held rather than returned at once, so that the cursor is closed on
    // failure too.
    toolkit::Error e = holdra::FetchInto(*cur.value, rows, 0, false);
    cur.value->Close();
    return e;
  };
  std::vector<TopMenuModel> records;
  std::vector<TopMenuModel> counted;
  toolkit::Error e = find(records);
  // Count comes from a second read with the same filter, made only when the first succeeded. After
  // an error ri carries the message and its Data is left untouched.
  if (!e) e = find(counted);
  if (e) {
    ri.IsError = true;
    ri.Message = e.Text();
    return;
  }
  ri.Data = Value(
      M{{"Records", toolkit::ToValue(records)}, {"Count", Value(std::int64_t(counted.size()))}});
}

// Create and update: the same upsert with their own success texts.
Value SaveEntry(const BaseController& base, wendle::WebContext& k, std::string_view success) {
  // LoadBase comes first and ends the request with an empty value when it fails; the output type
  // is set next so that the error answers below go out as JSON too.
  if (!base.LoadBase(k)) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  if (!IsAdministrator(k)) return ZeroError(kAdministratorRequired);
  ResultInfo ri;
  MenuEntryRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ZeroError(e.Text());
  // The model is built from the request alone, without reading the stored record, so an update has
  // to send the whole entry and not just the changed fields.
  TopMenuModel m;
  m.Id = req.Id;
  m.PageId = req.PageId;
  m.Parent = req.Parent;
  m.Title = req.Title;
  m.Url = req.Url;
  m.IndexMenu = req.IndexMenu;
  m.Enable = req.Enable;
  orm::DataContext ctx = base.Ctx;
  ctx.NewModel(m);
  if (toolkit::Error e = ctx.Save(m)) return ZeroError(e.Text());
  ri.Message = std::string(success);
  return Value(ri);
}

// A node's position: its "index", a number or the digits of one.
std::int64_t MenuNodeIndex(const M& node) {
  const Value v = node.Get("index");
  if (const std::string* t = v.AsString()) {
    std::int64_t n = 0;
    const auto r = std::from_chars(t->data(), t->data() + t->size(), n);
    // Leading digits are enough: "12" and "12a" both give 12. Text that does not start with a
    // number, such as "" or "a1", and a number too large for 64 bits give 0.
    return r.ec == std::errc() ? n : 0;
  }
  return v.IsNil() ? 0 : toolkit::ToInt(v);
}

// Every node of the tree by its "_id", with the list that holds it.
void IndexMenuNodes(List& level, std::map<std::string, std::pair<M, List>>& out) {
  for (Value& v : level.items()) {
    M* node = v.AsMap();
    if (!node) continue;
    // The first node with a given "_id" wins, as emplace keeps an existing key. ApplyMenuRecords
    // edits the tree through these copies, so it depends on M and List copies sharing their
    // contents with the original.
    out.emplace(node->GetString("_id"), std::make_pair(*node, level));
    Value sub = node->Get("submenu");
    if (List* l = sub.AsList()) IndexMenuNodes(*l, out);
  }
}

void SortMenuLevel(List& level) {
  // Stable, so entries with equal positions keep the order they had. Positions compare as numbers,
  // which puts "9" before "10" even where the menu stores them as text.
  std::stable_sort(level.items().begin(), level.items().end(), [](const Value& a, const Value& b) {
    const M* x = a.AsMap();
    const M* y = b.AsMap();
    return x && y && MenuNodeIndex(*x) < MenuNodeIndex(*y);
  });
  for (Value& v : level.items()) {
    if (M* node = v.AsMap()) {
      Value sub = node->Get("submenu");
      if (List* l = sub.AsList()) SortMenuLevel(*l);
    }
  }
}

}  // namespace

// Lays the stored TopMenu records over a menu tree: known entries are retitled, moved or removed,
// unknown ones added, and each level is sorted again. Both database reads finish before the first
// change, so an error return leaves menu as it was.
toolkit::Error ApplyMenuRecords(const BaseController& base, List& menu) {
  std::vector<TopMenuModel> records;
  {
    TopMenuModel probe;
    orm::DataContext ctx = base.Ctx;
    auto cur = ctx.Find(probe, M::Make());
    if (cur.err) return cur.err;
    toolkit::Error e = holdra::FetchInto(*cur.value, records, 0, false);
    cur.value->Close();
    if (e) return e;
  }
  // Without records the menu is returned as it came, not even sorted.
  if (records.empty()) return {};

  std::map<std::string, std::pair<M, List>> nodes;
  IndexMenuNodes(menu, nodes);
  // Records of keys outside this menu: those an access entry holds (a page
  // the user is not granted) stay out; the others are new entries.
  List unknown = List::Make();
  for (const TopMenuModel& r : records) {
    // Disabled records are left out because the loop below would not add them anyway; with no ids
    // left the access lookup is skipped.
    if (!nodes.count(r.Id) && r.Enable) unknown.push_back(Value(r.Id));
  }
  std::set<std::string> accessIds;
  if (unknown.size() > 0) {
    List held;
    ReadFailure f = ReadRows(
        base, Read("acl_access").Select({"_id"}).Where({holdra::In("_id", unknown.items())}), held);
    if (f.err) return f.err;
    for (const Value& v : held.items()) {
      if (const M* m = v.AsMap()) accessIds.insert(m->GetString("_id"));
    }
  }

  for (const TopMenuModel& r : records) {
    auto found = nodes.find(r.Id);
    if (found != nodes.end()) {
      M node = found->second.first;
      if (!r.Enable) {
        // Removes the node from the list that holds it, and its whole submenu goes with it. The
        // node stays in nodes, so a new record naming it as Parent is put under the detached node
        // and does not show.
        std::erase_if(found->second.second.items(), [&](const Value& v) {
          const M* m = v.AsMap();
          return m && m->GetString("_id") == r.Id;
        });
        continue;
      }
      node.Set("title", Value(r.Title));
      node.Set("url", Value(r.Url));
      // The position keeps the kind the menu gives it.
      node.Set("index", node.Get("index").AsString() ? Value(std::to_string(r.IndexMenu))
                                                     : Value(r.IndexMenu));
      // A known entry keeps its place in the tree: Parent is read only for new entries.
      continue;
    }
    if (!r.Enable || accessIds.count(r.Id)) continue;
    M node{{"_id", Value(r.Id)}, {"icon", Value(std::string())}, {"index", Value(r.IndexMenu)},
           {"title", Value(r.Title)}, {"url", Value(r.Url)}};
    // Under an entry that holds entries (a tree of two levels has entries
    // that hold none), shaped as the entries beside it; else at the top.
    auto parent = r.Parent.empty() ? nodes.end() : nodes.find(r.Parent);
    // level may point into sub, so sub has to live until the push_back. Entries added by this loop
    // are not put into nodes, so only entries the menu already had can be parents.
    Value sub = parent != nodes.end() ? parent->second.first.Get("submenu") : Value();
    List* level = sub.AsList() ? sub.AsList() : &menu;
    const M* sibling = level->empty() ? nullptr : level->at(0).AsMap();
    // The first entry of the level is the pattern. If its index is the text "3", a record with
    // IndexMenu 7 gets "7"; in an empty level the new entry has a submenu and a numeric index. The
    // sibling pointer must not be used after the push_back, which may move the items.
    if (!sibling || sibling->Has("submenu")) node.Set("submenu", Value(List::Make()));
    if (sibling && sibling->Get("index").AsString()) node.Set("index", Value(std::to_string(r.IndexMenu)));
    level->push_back(Value(node));
  }
  SortMenuLevel(menu);
  return {};
}

Value GetMenuTop(const BaseController& base, wendle::WebContext& k) {
  if (!base.LoadBase(k)) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  MenuIdRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ZeroError(e.Text());
  std::vector<Value> ids;
  SysRolesModel role;
  // Without a usable role ids stays empty, and the "_id" condition is still sent, so the enabled
  // entries are not offered unfiltered.
  if (FirstRole(k, role)) {
    for (const Detailsmenu& d : role.Menu) {
      if (d.Access) ids.push_back(Value(d.Menuid));
    }
  }
  holdra::Filter where =
      holdra::And(holdra::Filter{"Enable", "$eq", Value(true)}, holdra::In("_id", ids));
  ResultInfo ri;
  MenuRecords(base, ri, &where);
  return Value(ri);
}

Value GetAccessMenu(const BaseController& base, wendle::WebContext& k) {
  if (!base.LoadBase(k)) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  const std::string url = k.Request.URL();
  toolkit::List rights = toolkit::List::Make();
  SysRolesModel role;
  if (FirstRole(k, role)) {
    for (const Detailsmenu& d : role.Menu) {
      // The role's Url must equal the request URL exactly. Each match adds one set of rights, and
      // no match or no role gives an empty list, not an error.
      if (d.Url != url) continue;
      rights.push_back(Value(M{{"view", Value(d.View)},
                               {"create", Value(d.Create)},
                               {"approve", Value(d.Approve)},
                               {"delete", Value(d.Delete)},
                               {"process", Value(d.Process)},
                               {"edit", Value(d.Edit)}}));
    }
  }
  return Value(rights);
}

Value GetSelectMenu(const BaseController& base, wendle::WebContext& k) {
  if (!base.LoadBase(k)) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  if (!IsAdministrator(k)) return ZeroError(kAdministratorRequired);
  MenuIdRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ZeroError(e.Text());
  ResultInfo ri;
  // An empty Id asks for every record. Neither branch filters on Enable, so an administrator also
  // gets the disabled entries that GetMenuTop leaves out.
  if (req.Id.empty()) {
    MenuRecords(base, ri, nullptr);
  } else {
    holdra::Filter where{"_id", "$eq", Value(req.Id)};
    MenuRecords(base, ri, &where);
  }
  return Value(ri);
}

Value SaveMenuTop(const BaseController& base, wendle::WebContext& k) {
  return SaveEntry(base, k, "Menu has been successfully created.");
}

Value UpdateMenuTop(const BaseController& base, wendle::WebContext& k) {
  return SaveEntry(base, k, "Menu has been successfully update.");
}

Value DeleteMenuTop(const BaseController& base, wendle::WebContext& k) {
  if (!base.LoadBase(k)) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  if (!IsAdministrator(k)) return ZeroError(kAdministratorRequired);
  MenuIdRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ZeroError(e.Text());
  orm::DataContext ctx = base.Ctx;
  TopMenuModel m;
  ctx.NewModel(m);
  // The record is loaded into m before Delete gets it; a load error is answered here and nothing
  // is deleted.
  if (toolkit::Error e = ctx.GetById(m, Value(req.Id))) return ZeroError(e.Text());
  if (toolkit::Error e = ctx.Delete(m)) return ZeroError(e.Text());
  ResultInfo ri;
  ri.Message = "Menu has been successfully created.";
  return Value(ri);
}

}  // namespace edition::routes
