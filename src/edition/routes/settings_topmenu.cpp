// Top-menu entries ("TopMenu") and the menu rights of the session's role.
#include "edition/models/models.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "holdra/cursor.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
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
  for (const Value& item : list->items()) {
    const toolkit::RecordRef* r = item.AsRecord();
    if (!r || !*r || (*r)->type != &SysRolesModel::RecordTypeInfo()) return false;
  }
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
    toolkit::Error e = holdra::FetchInto(*cur.value, rows, 0, false);
    cur.value->Close();
    return e;
  };
  std::vector<TopMenuModel> records;
  std::vector<TopMenuModel> counted;
  toolkit::Error e = find(records);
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
  if (!base.LoadBase(k)) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  if (!IsAdministrator(k)) return ZeroError(kAdministratorRequired);
  ResultInfo ri;
  MenuEntryRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ZeroError(e.Text());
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

}  // namespace

Value GetMenuTop(const BaseController& base, wendle::WebContext& k) {
  if (!base.LoadBase(k)) return {};
  k.Config.OutputType = wendle::OutputType::JSON;
  MenuIdRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return ZeroError(e.Text());
  std::vector<Value> ids;
  SysRolesModel role;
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
  if (toolkit::Error e = ctx.GetById(m, Value(req.Id))) return ZeroError(e.Text());
  if (toolkit::Error e = ctx.Delete(m)) return ZeroError(e.Text());
  ResultInfo ri;
  ri.Message = "Menu has been successfully created.";
  return Value(ri);
}

}  // namespace edition::routes
