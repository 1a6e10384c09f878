// Distribution lists of the widget mails ("distributionlist").
#include <algorithm>

#include "edition/routes/access.h"
#include "edition/routes/owned.h"
#include "edition/routes/settings.h"
#include "edition/routes/settings_common.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"
#include "toolkit/list.h"
#include "wendle/context.h"

namespace edition::routes {

using namespace settings_detail;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kLists = "distributionlist";
constexpr const char* kUsers = "acl_users";
constexpr const char* kTemplates = "widgettemplate";

// The request of the routes that read one list.
struct IdRequest {
  std::string Id;
  NORVEX_RECORD(IdRequest, "settings.IdRequest", NV_FIELD(Id))
};

// Whether the stored list with this key may be replaced by the session's
// user: no such list, or its "owned" is the user's login id (full names are
// not unique, so they never prove ownership). A failed look-up refuses.
toolkit::Error MayReplace(const BaseController& base, const std::string& id,
                          const std::string& user, bool& allowed) {
  allowed = false;
  toolkit::List stored;
  ReadFailure f =
      ReadRows(base, Read(kLists).Select({"owned"}).Where({{"_id", "$eq", Value(id)}}), stored);
  if (f.err) return f.err;
  for (const Value& row : stored.items()) {
    if (toolkit::ToString(row.ToMap().Get("owned")) != user) return {};
  }
  allowed = true;
  return {};
}

// A list read into the envelope: rows, or the error's text.
void DistributionListInto(ResultInfo& ri, const BaseController& base, const Read& r) {
  toolkit::List rows;
  if (ReadFailure f = ReadRows(base, r, rows); f.err) {
    ri.Message = f.err.Text();
    ri.Data = Value();
    return;
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = Value(rows);
}

}  // namespace

Value SaveDistributionList(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Save Data", "save distribution list", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();

  M doc;
  (void)DecodeObject(k, doc);  // an undecodable body saves what was decoded
  const std::string user = SessionUser(k);
  const std::string name = doc.GetString("DLName");
  const std::string given = toolkit::ToString(doc.Get("_id"));
  const std::string id = doc.Has("_id") && !given.empty() ? given : name;
  doc.Set("_id", Value(id));
  doc.Set("lastmodifiedon", Value(toolkit::Time::Now()));
  // The owner is the saving user: a body cannot hand a list to someone else.
  doc.Set("owned", Value(user));
  doc.Set("lastmodifiedby", Value(user));
  doc.Set("noofmembers", Value(std::int64_t(toolkit::ToInterfaceArray(doc.Get("members")).size())));

  bool allowed = false;
  if (toolkit::Error e = MayReplace(base, id, user, allowed)) {
    ri.Message = "save unsuccess: " + e.Text();
    return route.Answer();
  }
  if (!allowed) {
    ri.Message = kListOfAnotherUser;
    return route.Answer();
  }
  // The write itself replaces only a list still owned by the user, so a list
  // another user saved under this key since the check above is kept.
  std::vector<holdra::Filter> where;
  if (!user.empty()) {
    where = {holdra::Filter{"_id", "$eq", Value(id)}, holdra::In("owned", std::vector<Value>{Value(user)})};
  }
  SaveAndAnswer(ri, base, kLists, doc, where);
  return route.Answer();
}

Value GetDistributionList(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get distribution list", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  DistributionListInto(route.Result(), base, Read(kLists).Where(ReadableDistributionLists(k)).Order({"_id"}));
  return route.Answer();
}

Value GetMemberName(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get member name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  DistributionListInto(route.Result(), base,
           Read(kUsers).Select({"fullname", "email", "loginid"}).Order({"_id"}));
  return route.Answer();
}

namespace {
// The lists the caller may read (see ReadableDistributionLists), narrowed to
// the one of id; an empty id narrows nothing unless always is set.
std::vector<holdra::Filter> ReadableListsWithId(wendle::WebContext& k, const std::string& id,
                                                bool always = false) {
  std::vector<holdra::Filter> where = ReadableDistributionLists(k);
  if (always || !id.empty()) where.push_back({"_id", "$eq", Value(id)});
  return where;
}
}  // namespace

Value EditDistributionList(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Edit Data", "Edi tDistribution List", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  IdRequest req;
  if (toolkit::Error e = k.GetPayload(req)) {
    ri.Message = e.Text();
    return route.Answer();
  }
  toolkit::List rows;
  ReadFailure f = ReadRows(base, Read(kLists).Where(ReadableListsWithId(k, req.Id)).Order({"_id"}), rows, 1);
  if (f.err) {
    ri.Message = f.atCursor ? "109. Cursor Not initialized.." : "115. " + f.err.Text();
    return route.Answer();
  }
  ri.IsError = false;
  ri.Message = "Get Data Success";
  ri.Data = rows.at(0);
  return route.Answer();
}

Value GetOwned(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get owned name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  DistributionListInto(route.Result(), base,
           Read(kUsers).Select({"fullname"}).Where({{"loginid", "$eq", Value(SessionUser(k))}}));
  return route.Answer();
}

Value GetMemberNameEdit(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Get Data", "get member name edit", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  ResultInfo& ri = route.Result();
  IdRequest req;
  (void)k.GetPayload(req);  // an undecodable body leaves Id empty

  toolkit::List lists;
  if (ReadFailure f = ReadRows(
          base, Read(kLists).Select({"members"}).Where(ReadableListsWithId(k, req.Id, true)), lists);
      f.err) {
    ri.Message = f.err.Text();
    return route.Answer();
  }
  std::vector<Value> emails;
  toolkit::List printed = toolkit::List::Make();
  for (const Value& row : lists.items()) {
    const Value held = row.ToMap().Get("members");
    const toolkit::List* members = held.AsList();
    if (!members) continue;
    for (const Value& m : members->items()) {
      const M* member = m.AsMap();
      if (!member) continue;
      Value email(member->GetString("email"));
      emails.push_back(email);
      printed.push_back(email);
    }
  }
  toolkit::Println(Value(printed));
  DistributionListInto(ri, base,
           Read(kUsers)
               .Select({"fullname", "email", "loginid"})
               .Where({holdra::And(holdra::Nin("email", emails))}));
  return route.Answer();
}

Value GetTemplateNAme(const BaseController& base, wendle::WebContext& k) {
  auto route = base.Open(k, "Search Data", "get template name", wendle::OutputType::JSON);
  if (!route) return route.Stop();
  // The caller's own templates only, by name.
  const std::string user = SessionUser(k);
  ResultInfo& ri = route.Result();
  DistributionListInto(ri, base,
           Read(kTemplates).Select({"_id"}).Where({{"username", "$eq", Value(user)}}).Order({"_id"}));
  if (const toolkit::List* rows = ri.Data.AsList()) {
    std::vector<std::string> names;
    for (const Value& row : rows->items())
      names.push_back(toolkit::ToString(OwnedName(row.ToMap().Get("_id"), user)));
    std::sort(names.begin(), names.end());
    toolkit::List named = toolkit::List::Make();
    for (const std::string& n : names) named.push_back(Value(M{{"_id", Value(n)}}));
    ri.Data = Value(named);
  }
  return route.Answer();
}

}  // namespace edition::routes
