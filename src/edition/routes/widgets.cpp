// The widget analysis page's routes.
#include "edition/routes/widgets.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/kept.h"
#include "edition/analysis/lookup.h"
#include "edition/analysis/scenarios.h"
#include "edition/analysis/summarybox.h"
#include "edition/routes/owned.h"
#include "edition/routes/pages.h"
#include "edition/routes/settings_common.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using settings_detail::Read;
using settings_detail::ReadRows;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

bool WidgetsLogged(RouteSet set) { return set == RouteSet::Analysis; }

const OwnedStore& Templates(RouteSet set) {
  static const OwnedStore logged = [] {
    OwnedStore o;
    o.collection = "widgettemplate";
    o.nameKey = "TemplateName";
    o.listFields = {"_id", "status"};
    o.saveAction = "Save Data";
    o.saveMessage = "save template name";
    o.listAction = "Search Data";
    o.listMessage = "get template name";
    o.detailsAction = "Search Data";
    o.detailsMessage = "get template name";
    o.stopOnBadBody = true;
    o.keyByOwner = true;
    return o;
  }();
  static const OwnedStore copy = [] {
    OwnedStore o = logged;
    o.logged = false;
    return o;
  }();
  return WidgetsLogged(set) ? logged : copy;
}

struct WidgetBoxRequest {
  NV_ANALYSIS_LISTS;
  std::string BoxType;
  NORVEX_RECORD(WidgetBoxRequest, "routes.WidgetBoxRequest", NV_ANALYSIS_LIST_FIELDS,
                NV_FIELD(BoxType))
};

struct WidgetIdRequest {
  std::string Id;
  NORVEX_RECORD(WidgetIdRequest, "routes.WidgetIdRequest", NV_FIELD(Id))
};

Value PlaceholderNin() {
  List l = List::Make();
  for (std::string_view c : a::kPlaceholderCountries) l.push_back(Value(std::string(c)));
  return Value(M{{"$nin", Value(l)}});
}

bool TermsRefused(const std::vector<a::ListTerm>& terms) {
  for (const a::ListTerm& t : terms) {
    if (a::HasOperatorElement(*t.list)) return true;
  }
  return false;
}

// The threads one widget box's fold runs on: a few, beside the requests and
// the database's own.
unsigned WidgetFoldThreads() {
  static const unsigned n = std::clamp(std::thread::hardware_concurrency() / 3, 1u, 4u);
  return n;
}

constexpr const char* kWidgetBoxRows = "dataocirtrancesummarybox";
// The boxes the widget pages show before anything is picked (the page
// scripts' first picks).
constexpr const char* kFirstWidgetBoxes[] = {"UniqueLevel1Process", "UniqueOfSLA", "SumOfFTE",
                                             "CEF|necessary"};

// A widget box request's read: its stages, and where its box is kept.
struct WidgetBoxPlan {
  bool teamsOnly = false;
  List stages;
  a::KeptRead kept;
};

WidgetBoxPlan PlanWidgetBox(holdra::IConnection* conn, const WidgetBoxRequest& req,
                            const std::vector<a::ListTerm>& terms) {
  M match{{"key.sbox", Value(a::SplitWidgetBoxId(req.BoxType).base)}};
  const M lists = a::Match(terms, a::MatchVariant::SummaryBox);
  for (const std::string& key : lists.Keys()) match.Set(key, lists.Get(key));
  if (req.ReceiverCountry.empty()) match.Set("key.receivercountry", PlaceholderNin());
  if (req.SupplierCountry.empty()) match.Set("key.suppliercountry", PlaceholderNin());

  WidgetBoxPlan plan;
  plan.teamsOnly = req.Suppliertype.size() == 1 && req.Suppliertype.front().AsString() &&
                   *req.Suppliertype.front().AsString() == "Teams";
  // Only the fields the box folds are read (all where the request names one).
  plan.stages = a::Stages({a::Stage("$match", Value(match))});
  if (const auto fields = a::WidgetBoxFold(req.BoxType, plan.teamsOnly).Fields()) {
    M projection{{"_id", Value(fields->empty() ? 1 : 0)}};
    for (const std::string& f : *fields) projection.Set(f, Value(1));
    plan.stages.push_back(Value(a::Stage("$project", Value(projection))));
  }
  // The box made before over the same documents for the same request is the
  // answer until they change (see kept.h).
  plan.kept = a::KeptFor(conn, kWidgetBoxRows,
                         a::KeptKey("widget box " + req.BoxType + (plan.teamsOnly ? " teams" : ""),
                                    Value(plan.stages)));
  return plan;
}

// The box of the rows read in BSON form and folded on a few threads;
// nothing where the connection cannot give them so, the read fails or a
// row's members cannot be read as its map.
std::optional<Value> FoldWidgetBoxRows(holdra::IConnection* conn, const std::string& boxType,
                                       const WidgetBoxPlan& plan) {
  a::ThreadedWidgetFold threaded(boxType, plan.teamsOnly, WidgetFoldThreads());
  bool folded = true;
  const bool streamed = a::StreamBson(conn, kWidgetBoxRows, plan.stages,
                                      [&](toolkit::BsonRef row) { folded = folded && threaded.Add(row); });
  std::optional<Value> figure = threaded.Result();
  if (!streamed || !folded) figure.reset();
  return figure;
}

// "05 Mar 2019 14:07:09" in the server's local time.
std::string LocalStamp(const toolkit::Time& t) {
  const std::time_t secs = std::time_t(t.UnixNano() / 1000000000);
  std::tm local{};
  localtime_r(&secs, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%d %b %Y %H:%M:%S", &local);
  return buf;
}

}  // namespace

Value WidgetAnalysisPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(base, k,
                         AdminPage{{"cefassessment/report1.html", "cefassessment/report2.html",
                                    "cefassessment/report3.html"},
                                   std::string("View Page"),
                                   true});
}

Value WidgetDuplicatePage(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.NoLog = true;
  k.Config.OutputType = wendle::OutputType::Template;
  ResultInfo ri = BaseController::InitialResultInfo("Access Page", "View Page");
  ActionLogGuard log(base, k, ri);
  ri.IsError = false;
  return Value(std::string());
}

Value GetListSummaryBox(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  JsonRoute r(base, k, WidgetsLogged(set), "Get Data", "get list summary box available");
  if (!r) return {};
  List out = List::Make();
  for (const a::WidgetBoxEntry& e : a::WidgetBoxCatalogue()) {
    out.push_back(Value(M{{"id", Value(std::string(e.id))},
                          {"desc", Value(std::string(e.desc))},
                          {"type", Value(std::string(e.type))}}));
  }
  r.ri.IsError = false;
  r.ri.Data = Value(out);
  return Value(r.ri);
}

Value GetWidgetSummaryBox(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  JsonRoute r(base, k, WidgetsLogged(set), "Get Data", "get summary box by widget");
  if (!r) return {};
  WidgetBoxRequest req;
  if (toolkit::Error e = k.GetPayload(req)) return a::ZeroFailure(e.Text());
  std::vector<a::ListTerm> terms = a::Terms(req);
  if (!base.Profile().Reports.SummaryBoxProcessFilters) {
    // The process-owner lists are not filters of this edition's boxes.
    std::erase_if(terms, [&](const a::ListTerm& t) {
      return t.list == &req.Parentprocessname || t.list == &req.GPO;
    });
  }
  if (TermsRefused(terms)) return r.Fail("115. " + std::string(a::kOperatorElement));

  const WidgetBoxPlan plan = PlanWidgetBox(base.Ctx.Connection.get(), req, terms);
  if (Value box; a::KeptAnswers::Shared().Find(plan.kept, box)) {
    r.ri.IsError = false;
    r.ri.Data = box;
    return Value(r.ri);
  }
  // Else, or when that read or a row's members fail, the fold starts again
  // over the rows as maps, which answers a failure as before.
  std::optional<Value> figure = FoldWidgetBoxRows(base.Ctx.Connection.get(), req.BoxType, plan);
  if (!figure) {
    a::WidgetBoxFold fold(req.BoxType, plan.teamsOnly);
    const a::Rows rows = a::Stream(base.Ctx.Connection, kWidgetBoxRows, plan.stages,
                                   [&](const M& row) { fold.Add(row); });
    if (rows.noCursor) return r.Fail(std::string(a::kNoCursor));
    if (rows.err) return r.Fail("115. " + rows.err.Text());
    figure = fold.Result();
  }
  r.ri.IsError = false;
  r.ri.Data = std::move(*figure);
  a::KeptAnswers::Shared().Keep(plan.kept, r.ri.Data);
  return Value(r.ri);
}

bool KeepDefaultWidgetBoxes(holdra::IConnection* conn) {
  return KeepDefaultWidgetBoxes(conn, 0, std::size(kFirstWidgetBoxes));
}

bool KeepDefaultWidgetBoxes(holdra::IConnection* conn, std::size_t from, std::size_t to) {
  // What the widget pages ask first: their first picks, every list empty.
  bool made = false;
  for (std::size_t i = from; i < to && i < std::size(kFirstWidgetBoxes); ++i) {
    WidgetBoxRequest req;
    req.BoxType = kFirstWidgetBoxes[i];
    const WidgetBoxPlan plan = PlanWidgetBox(conn, req, a::Terms(req));
    a::KeptReading reading;  // an ask meeting this read waits for it
    if (!a::KeptAnswers::Shared().Claim(plan.kept, reading)) continue;
    // Not made: the route folds it when asked.
    const std::optional<Value> figure = FoldWidgetBoxRows(conn, req.BoxType, plan);
    if (!figure) continue;
    a::KeptAnswers::Shared().Keep(plan.kept, *figure);
    made = true;
  }
  return made;
}

Value SaveWidgetTemplate(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return OwnedSave(base, k, Templates(set));
}
Value GetTemplateName(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return OwnedList(base, k, Templates(set));
}
Value GetDetailsTemplateName(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  return OwnedDetails(base, k, Templates(set));
}

Value GetListEmail(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  JsonRoute r(base, k, WidgetsLogged(set), "Search Data", "get list email");
  if (!r) return {};
  // A failed read of either is the answer: recipients read part-way are no
  // pick list.
  List users, lists;
  auto f = ReadRows(base, Read("acl_users").Select({"fullname", "email"}).Order({"_id"}), users);
  if (f.err) return r.Fail(f.err.Text());
  // The picker offers the caller's own active lists (every list to an
  // administrator), as the distribution-list page does.
  std::vector<holdra::Filter> listed = settings_detail::ReadableDistributionLists(k);
  listed.push_back(holdra::Filter{"status", "$eq", Value("Active")});
  f = ReadRows(base, Read("distributionlist").Select({"DLName", "members"}).Where(listed).Order({"_id"}),
               lists);
  if (f.err) return r.Fail(f.err.Text());
  List out = List::Make();
  for (const Value& v : users.items()) {
    const M u = v.ToMap();
    out.push_back(Value(M{{"_id", Value(toolkit::RandomString(32))},
                          {"fullname", Value(u.GetString("fullname"))},
                          {"email", Value(u.GetString("email"))},
                          {"status", Value(std::int64_t(0))}}));
  }
  for (const Value& v : lists.items()) {
    const M l = v.ToMap();
    List members = List::Make();
    const Value held = l.Get("members");
    if (const List* ms = held.AsList()) {
      for (const Value& m : ms->items()) {
        const M* rec = m.AsMap();
        if (!rec) continue;  // not a member record
        members.push_back(Value(M{{"email", Value(rec->GetString("email"))},
                                  {"fullname", Value(rec->GetString("fullname"))}}));
      }
    }
    out.push_back(Value(M{{"_id", Value(toolkit::RandomString(32))},
                          {"fullname", Value(l.GetString("DLName"))},
                          {"email", Value("Distribution List")},
                          {"status", Value(std::int64_t(1))},
                          {"member", Value(members)}}));
  }
  return r.Ok(Value(out));
}

Value GetDLName(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  JsonRoute r(base, k, WidgetsLogged(set), "Search Data", "get distribution list name");
  if (!r) return {};
  WidgetIdRequest req;
  std::string decodeText;
  if (toolkit::Error e = k.GetPayload(req)) {
    if (!base.Profile().Reports.DlNameDecodeGoesOn) return r.Fail(e.Text());
    decodeText = e.Text();
    req.Id.clear();
  }
  List rows;
  // Of the caller's own lists only (every list for an administrator).
  std::vector<holdra::Filter> listed = settings_detail::ReadableDistributionLists(k);
  listed.push_back(holdra::And(holdra::Filter{"status", "$eq", Value("Active")},
                               holdra::Filter{"templates.templateName", "$eq", Value(req.Id)}));
  auto f = ReadRows(base, Read("distributionlist").Where(listed).Order({"_id"}), rows);
  if (f.err) return r.Fail(f.err.Text());
  List names = List::Make();
  for (const Value& v : rows.items()) names.push_back(Value(v.ToMap().GetString("DLName")));
  if (!decodeText.empty()) {
    r.Fail(decodeText);
    r.ri.Data = Value(names);
    return Value(r.ri);
  }
  return r.Ok(Value(names));
}

Value GetDateGenerate(const BaseController& base, wendle::WebContext& k, RouteSet set) {
  JsonRoute r(base, k, WidgetsLogged(set), "Search Data", "get distribution list name");
  if (!r) return {};
  List rows;
  auto f = ReadRows(base, Read("AutoLoaderLog").Select({"timestamp"}).Order({"-timestamp"}), rows);
  if (f.err) return r.Fail(f.err.Text());
  // The newest record; a missing or non-date stamp reads as no date.
  std::string date = "-";
  if (!rows.empty()) {
    const Value stamp = rows.items().front().ToMap().Get("timestamp");
    if (const toolkit::Time* t = stamp.AsTime()) date = LocalStamp(*t);
  }
  return r.Ok(Value(List{Value("Viz Data as of " + date),
                         Value("Mapping Process Data as of " + date)}));
}

Value GetMapper(const BaseController& base, wendle::WebContext& k) {
  JsonRoute r(base, k, true, "Search Data", "Search category");
  if (!r) return {};
  a::FilterAnalysisWidget req;
  bool decodeFailed = false;
  if (toolkit::Error e = k.GetPayload(req)) {
    decodeFailed = true;
    r.Fail(e.Text());
  }
  const std::vector<a::ListTerm> terms = a::Terms(req);
  a::Rows rows;
  if (TermsRefused(terms)) {
    rows.err = toolkit::Error::New(std::string(a::kOperatorElement));
  } else {
    rows = a::Pipe(base, "RawOCIRTranche",
                   a::Stages({a::Stage("$match", Value(a::Match(terms, a::MatchVariant::Raw))),
                              a::Stage("$group", Value(M{{"_id", Value("$pfpprocessowner")}})),
                              a::Stage("$sort", Value(M{{"_id", Value(1)}}))}));
  }
  // No cursor or a read that failed part-way: the failure, never the
  // owners read before it.
  if (!rows) return r.Fail(rows.Failure(true));
  if (!decodeFailed) {
    r.ri.IsError = false;
    r.ri.Message = "Get Data Success";
  }
  return Value(rows.rows);
}

}  // namespace edition::routes
