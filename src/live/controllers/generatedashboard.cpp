/*
 * Serves the hand-run generation routes from one static table that binds a route name to its body,
 * failure form and write flag. A request for a table route passes the session gate, the
 * administrator check, the connection check and, when the route writes, the run guard, in that
 * order; only then does its body run with a Call. The read helpers hand back rows together with
 * their failure, and ReadFailure turns that failure into the answer's text. Rebuilds go through a
 * scratch collection that replaces the final one after a build that succeeded and left documents.
 * The page and the e-mail route have handlers of their own.
 */
#include "live/controllers/generatedashboard.h"

#include <string>
#include <utility>
#include <vector>

#include "edition/engines/publish.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "edition/wiring/wiring.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "live/controllers/generate_routes.h"
#include "live/run/plan.h"
#include "toolkit/fmt.h"
#include "wendle/context.h"

namespace live {

namespace eng = edition::engines;

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace gen {

// Takes the form as an argument because Serve must answer failures before any Call exists;
// Call::Fail comes here with the call's own form.
Value FailIn(Form form, const std::string& text) {
  if (form == Form::Plain) return Value(text);
  return Value(edition::BaseController::SetResultInfo(true, text, Value()));
}

Value Call::Fail(const std::string& text) const { return FailIn(form, text); }

// Opens no cursor itself: the stages become the argument of a "pipe" command, and FetchAll does
// the reading and the closing.
Read Pipe(holdra::IConnection& conn, const std::string& coll, const List& stages, int limit) {
  auto q = conn.NewQuery();
  q->Command("pipe", Value(stages))->From(coll);
  return FetchAll(q, limit);
}

// Check noCursor and err before using the rows: they are returned in either case. A cursor that
// did not open sets noCursor and leaves err empty.
Read FetchAll(const std::shared_ptr<holdra::IQuery>& q, int limit) {
  Read out;
  auto cur = q->Cursor(M());
  if (cur.err || !cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  out.err = holdra::FetchInto(*cur.value, out.rows, limit, false);
  cur.value->Close();
  q->Close();
  return out;
}

// Expects a read that failed. noCursor wins and ignores the prefix; otherwise "115. " and the
// error "no route to the database" give "115. no route to the database".
std::string ReadFailure(const Read& r, std::string_view prefix) {
  if (r.noCursor) return std::string(kNoCursor);
  return std::string(prefix) + r.err.Text();
}

Value Stage(std::string_view name, Value body) {
  return Value(M{{std::string(name), std::move(body)}});
}

toolkit::Error BuildAndPublish(holdra::IConnection& conn, const std::string& final,
                               const std::function<toolkit::Error(const std::string&)>& build) {
  return BuildAndPublishAs(conn, final + "_temp", final, build);
}

// The order is drop, build, publish, drop. Since the build writes to the scratch name alone, final
// is untouched until Publish.
toolkit::Error BuildAndPublishAs(holdra::IConnection& conn, const std::string& scratch, const std::string& final,
                                 const std::function<toolkit::Error(const std::string&)>& build) {
  // A leftover of an earlier, failed build must not join this one.
  if (toolkit::Error e = eng::DropScratch(conn, scratch)) return e;
  toolkit::Error failure = build(scratch);
  // A build without error that left the scratch empty skips publishing and returns no error, so
  // callers cannot tell it from a publish.
  if (!failure && eng::HoldsDocuments(conn, scratch)) {
    std::vector<eng::NamedIndex> indexes;
    for (const auto& ix : run::LivePlan().indexes) {
      // Matches on final + "_temp", not on scratch, so a build with a scratch name of its own
      // still gets the indexes planned for final.
      if (ix.collection == final + "_temp") indexes.push_back({ix.name, ix.keys});
    }
    failure = eng::Publish(conn, scratch, final, indexes);
  }
  (void)eng::DropScratch(conn, scratch);
  // The result of the last drop is discarded, so the caller gets the build's or the publish's
  // failure.
  return failure;
}

namespace {

enum class Output { Json, Page, Container };

// One table row. Its name is at once the route name, the guard's rebuild label and Call::route, on
// which shared bodies branch.
struct RouteSpec {
  const char* name;
  Form form;
  bool writes;  // holds the run guard
  Value (*body)(Call&);
  Output output = Output::Json;
};

Value ExampleMgoQuery(Call&) { return Value(); }

// The routes, in the order of their sources.
const std::vector<RouteSpec>& Table() {
  // Built once and not changed afterwards: the route handlers keep pointers to these rows, so
  // their addresses must hold.
  static const std::vector<RouteSpec> t = {
      {"CEFReceiver", Form::Result, true, &ViewRebuild},
      {"ExampleMgoQuery", Form::Result, false, &ExampleMgoQuery},
      {"Combinations", Form::Plain, false, &Combinations},
      {"CombinationPairs", Form::Plain, false, &CombinationPairs},
      {"ManualDailyStatOne", Form::Result, true, &DailyStat},
      {"ManualDailyStatTwo", Form::Result, true, &DailyStat},
      {"ManualDailyStatThree", Form::Result, true, &DailyStat},
      {"ManualDailyStatFour", Form::Result, true, &DailyStat},
      {"HugeGroup", Form::Result, false, &HugeGroup},
      {"ServiceReadyReceiver", Form::Result, true, &ViewRebuild},
      {"CEFSupplier", Form::Result, true, &ViewRebuild},
      {"ServiceReadySupplier", Form::Result, true, &ViewRebuild},
      {"ServiceReadySupplierExternal", Form::Result, true, &ViewRebuild},
      {"UniqueCut", Form::Result, true, &ViewRebuild},
      {"DonutReceiver", Form::Result, true, &ViewRebuild},
      {"DonutSupplier", Form::Result, true, &ViewRebuild},
      {"TestSave", Form::Plain, true, &TestSave},
      {"ManualMasterFilter", Form::Plain, true, &StepShared},
      {"ManualMasterCountry", Form::Plain, true, &StepShared},
      {"ManualTooltipRowDetails", Form::Plain, true, &StepShared},
      {"ManualSummaryInentity", Form::Plain, true, &StepShared},
      {"Okeeeee", Form::Result, true, &FmiTooltip},
      {"ManualFMI", Form::Plain, true, &FmiTooltip},
      {"ManualTooltipMap", Form::Plain, true, &FmiTooltip},
      {"ManualSummaryInentityCountry", Form::Result, true, &InentitySummary},
      {"ManualSummaryInentityLegal", Form::Result, true, &InentitySummary},
      {"ManualSummaryFMI", Form::Plain, true, &ManualSummaryFMI},
      {"ManualBuildingLocation", Form::Plain, true, &ManualBuildingLocation},
      {"ManualMasterNull", Form::Plain, true, &ManualMasterNull},
      {"ManualSummaryIntraReceiver", Form::Result, true, &SideSummary},
      {"ManualSummaryIntraSupplier", Form::Result, true, &SideSummary},
      {"ManualSummaryFMIReceiver", Form::Result, true, &SideSummary},
      {"ManualSummaryFMISupplier", Form::Result, true, &SideSummary},
      {"ManualSummaryExternalReceiver", Form::Result, true, &SideSummary},
      {"ManualSummaryExternalSupplier", Form::Result, true, &SideSummary},
      {"MasterFilterTab", Form::Plain, true, &MasterFilterTab},
      {"MasterCPO", Form::Plain, true, &MasterCPO},
      {"ManualSummaryCPO2", Form::Result, true, &ManualSummaryCPO2},
      {"DetailAnalysis", Form::Plain, true, &DetailAnalysis},
      {"ManualInitiativeFMI2", Form::Plain, true, &ManualInitiativeFMI2},
      {"ManualInitiativeFMI", Form::Plain, true, &ManualInitiativeFMI},
      {"ManualFMIInventory", Form::Plain, true, &ManualFMIInventory},
      {"ManualTest", Form::Plain, true, &ManualTest},
      {"ManualCEFAssessmentMenu", Form::Plain, true, &ManualCEFAssessmentMenu},
      {"Testcefmenu", Form::Plain, false, &Testcefmenu},
      {"Testcefmenufield", Form::Plain, false, &Testcefmenufield},
      {"CEFAssessment", Form::Plain, true, &CEFAssessment},
      {"ChangeSubgroupid", Form::Plain, true, &ChangeSubgroupid},
      {"SubgroupidDataCef", Form::Plain, true, &SubgroupidDataCef},
      {"ManualUpdateCategory", Form::Plain, true, &ManualUpdateCategory},
  };
  return t;
}

// Default: the page, with the administrator's route list or the notice.
Value Page(GenerateDashboardController& c, wendle::WebContext& k) {
  auto gate = c.base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::Template;
  const edition::Previlege p = edition::Previlege::FromRights(gate.Rights());
  M data{{"View", Value(p.View)},         {"Create", Value(p.Create)},
         {"Edit", Value(p.Edit)},         {"Delete", Value(p.Delete)},
         {"Approve", Value(p.Approve)},   {"Process", Value(p.Process)},
         {"Menuid", Value(p.Menuid)},     {"Menuname", Value(p.Menuname)},
         {"Username", Value(p.Username)}};
  // Unlike Serve, a user without administrator rights still gets the page here, with the notice
  // set and IsAdministrator false.
  const bool admin = edition::routes::IsAdministrator(k);
  data.Set("IsAdministrator", Value(admin));
  data.Set("Notice", Value(admin ? "" : edition::routes::kAdministratorRequired));
  std::string state = "No rebuild is running.";
  if (c.guard) {
    // The rebuild label is asked for first, so that the text can name the rebuild; an empty label
    // means none is running.
    const std::string rebuild = c.guard->RebuildLabel();
    if (!rebuild.empty()) {
      state = "The rebuild " + rebuild + " is running.";
    } else if (c.guard->RunActive()) {
      state = "A regeneration run is active.";
    } else if (c.guard->ImportsRunning() > 0) {
      state = "An import is running.";
    }
  }
  data.Set("GuardState", Value(state));
  return Value(data);
}

// SendEmail: no session needed; its shipped page is rendered (set here
// rather than left to the container's default).
Value SendEmail(GenerateDashboardController&, wendle::WebContext& k) {
  k.Config.OutputType = wendle::OutputType::Template;
  return Value(std::string());
}

// Failures before the body use the route's own form, while a stopped gate answers in its own way.
Value Serve(GenerateDashboardController& c, wendle::WebContext& k, const RouteSpec& r) {
  auto gate = c.base->LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  if (!edition::routes::IsAdministrator(k)) {
    return FailIn(r.form, edition::routes::kAdministratorRequired);
  }
  if (!c.base->Ctx.Connection) return FailIn(r.form, "Connection is not open");
  holdra::IConnection& conn = *c.base->Ctx.Connection;
  // Lives in this frame, so the guard is released when the body returns, unless the body moves the
  // ticket out through Call::ticket. Routes that do not write pass an empty ticket.
  eng::RunTicket ticket;
  if (r.writes) {
    if (!c.guard) return FailIn(r.form, "no run guard");
    auto t = c.guard->BeginRebuild(r.name);
    if (t.err) return FailIn(r.form, t.err.Text());
    ticket = std::move(t.value);
  }
  Call call{c, k, conn, r.form, r.name, &ticket};
  return r.body(call);
}

}  // namespace
}  // namespace gen

// Members are initialised in the order the class declares them, so guard reads b->Profile() before
// base, declared last, takes b by move. Declaring base ahead of guard would leave b null at that
// point.
GenerateDashboardController::GenerateDashboardController(std::shared_ptr<edition::BaseController> b)
    : guard(&eng::RunGuardOf(b->Profile())), detail(std::make_shared<gen::DetailJob>()), base(std::move(b)) {
  // The lambda keeps a bare pointer into base's profile, so a copy of connect must not outlive
  // base.
  const edition::EditionProfile* profile = &base->Profile();
  connect = [profile] { return edition::PrepareConnection(*profile); };
}

const wendle::ControllerInfo& GenerateDashboardController::WendleControllerInfo() {
  using Self = GenerateDashboardController;
  static const wendle::ControllerInfo info = [] {
    wendle::ControllerInfo i{"GenerateDashboardController", {}};
    i.Routes.push_back(wendle::MakeRoute<Self>("Default", &gen::Page));
    for (const gen::RouteSpec& r : gen::Table()) {
      // The handler captures the address of the table row, which outlives the loop.
      const gen::RouteSpec* spec = &r;
      i.Routes.push_back(wendle::MakeRoute<Self>(
          r.name, [spec](Self& c, wendle::WebContext& k) { return gen::Serve(c, k, *spec); }));
      // Routes marked here answer GET with 405, before their handler can run.
      i.Routes.back().ChangesData = r.writes;
    }
    i.Routes.push_back(wendle::MakeRoute<Self>("SendEmail", &gen::SendEmail));
    return i;
  }();
  return info;
}

}  // namespace live
