#include "2016/controllers/generatedashboard.h"

#include <memory>
#include <string>
#include <vector>

#include "2016/generate/steps.h"
#include "edition/engines/handrun.h"
#include "edition/helper/sort.h"
#include "edition/routes/access.h"
#include "edition/routes/settings.h"
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/query.h"
#include "toolkit/fmt.h"
#include "toolkit/heavywork.h"
#include "wendle/context.h"

namespace ed2016::gendash {

namespace hr = edition::engines::handrun;

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The failure envelope of these routes: IsError true, the text, nothing else.
Value Fail(const std::string& text) {
  return Value(edition::BaseController::SetResultInfo(true, text, Value()));
}

// The frame of the JSON routes: the session gate, JSON output, administrator
// rights and the shared connection. Null conn: answer is the route's whole
// answer (the redirect or the refusal).
struct Frame {
  holdra::IConnection* conn = nullptr;
  Value answer;
};

Frame Open(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f;
  auto gate = base.LoadBase(k);
  if (!gate) {
    f.answer = gate.Stop();
    return f;
  }
  k.Config.OutputType = wendle::OutputType::JSON;
  if (!edition::routes::IsAdministrator(k)) {
    f.answer = Fail(edition::routes::kAdministratorRequired);
    return f;
  }
  if (!base.Ctx.Connection) {
    f.answer = Fail("Connection is not open");
    return f;
  }
  f.conn = base.Ctx.Connection.get();
  return f;
}

// Reads a query's rows: no cursor or a failed fetch as the frame's texts.
hr::PipeOutcome ReadAll(const std::shared_ptr<holdra::IQuery>& q) {
  hr::PipeOutcome out;
  auto cur = q->Cursor(M());
  if (cur.err || !cur.value) {
    q->Close();
    out.noCursor = true;
    return out;
  }
  out.err = holdra::FetchInto(*cur.value, out.rows, 0, false);
  cur.value->Close();
  q->Close();
  return out;
}

}  // namespace

Value Page(const edition::BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::Template;
  const edition::Previlege p = edition::Previlege::FromRights(gate.Rights());
  M data{{"View", Value(p.View)},       {"Create", Value(p.Create)},     {"Edit", Value(p.Edit)},
         {"Delete", Value(p.Delete)},   {"Approve", Value(p.Approve)},   {"Process", Value(p.Process)},
         {"Menuid", Value(p.Menuid)},   {"Menuname", Value(p.Menuname)}, {"Username", Value(p.Username)}};
  const bool admin = edition::routes::IsAdministrator(k);
  data.Set("IsAdministrator", Value(admin));
  data.Set("Notice", Value(admin ? "" : edition::routes::kAdministratorRequired));
  return Value(data);
}

Value RebuildView(const edition::BaseController& base, wendle::WebContext& k, std::string_view route) {
  Frame f = Open(base, k);
  if (!f.conn) return f.answer;
  // No run guard holds these routes off, but the rebuild takes the cores as
  // a run does: what waits for runs (the answers made after one) waits for
  // it too.
  hr::PipeOutcome r;
  {
    const toolkit::HeavyWorkMark heavy;
    r = hr::RebuildView(*f.conn, route);
  }
  if (r.Failed()) return Fail(r.FailureText());
  return Value(std::string());
}

Value FirstBuilding(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f = Open(base, k);
  if (!f.conn) return f.answer;
  auto q = f.conn->NewQuery();
  q->Select("buildingid")->From(hr::kSource)->Take(1)->Order("buildingid");
  hr::PipeOutcome r = ReadAll(q);
  // A failed read is answered, not printed as an empty list.
  if (r.Failed()) return Fail(r.FailureText());
  List printed = List::Make();
  for (const M& row : r.rows) printed.push_back(Value(row));
  toolkit::Println(Value(printed));
  return Value(std::string());
}

Value ManualMasterFilter(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f = Open(base, k);
  if (!f.conn) return f.answer;
  // The run's own step (same source, stages and target), on the edition's
  // shared connection.
  toolkit::Error e = generate::MasterFilterOn(*f.conn);
  if (!e) return Value(std::string());
  if (e.Is(generate::NoCursorError())) return Fail(std::string(hr::kNoCursor));
  return Fail(std::string(hr::kFetchPrefix) + e.Text());
}

Value ManualMasterCountry(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f = Open(base, k);
  if (!f.conn) return f.answer;
  // Every receiver country of the raw records, then every FTE country:
  // placeholder countries included. A failed read writes nothing.
  auto q1 = f.conn->NewQuery();
  q1->From(hr::kSource)->Group("receivercountry");
  hr::PipeOutcome receivers = ReadAll(q1);
  if (receivers.Failed()) return Fail(receivers.FailureText());
  auto q2 = f.conn->NewQuery();
  q2->From("FTEResource")->Group("country");
  hr::PipeOutcome fte = ReadAll(q2);
  if (fte.Failed()) return Fail(fte.FailureText());

  std::vector<std::string> countries;
  countries.reserve(receivers.rows.size() + fte.rows.size());
  for (const M& row : receivers.rows) countries.push_back(row.Get("_id").ToMap().GetString("receivercountry"));
  for (const M& row : fte.rows) countries.push_back(row.Get("_id").ToMap().GetString("country"));
  edition::DistinctArray(countries);

  // Added to what the collection holds: one new record per country.
  auto save = f.conn->NewQuery();
  save->SetConfig(holdra::ConfigMultiExec, Value(true))->From("MasterCountryTest")->Save();
  toolkit::Error first;
  for (const std::string& c : countries) {
    const M doc{{"_id", Value(toolkit::ObjectId::New())}, {"country", Value(c)}};
    toolkit::Println(Value(doc));
    if (toolkit::Error e = save->Exec(M{{"data", Value(doc)}})) {
      toolkit::Println(e.Text());
      if (!first) first = e;
    }
  }
  save->Close();
  if (first) return Fail(first.Text());
  return Value("success");
}

Value HugeGroup(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f = Open(base, k);
  if (!f.conn) return f.answer;
  hr::PipeOutcome r = hr::HugeGroup(*f.conn);
  if (r.Failed()) return Fail(r.FailureText());
  for (const M& row : r.rows) toolkit::Println(Value(row));
  return Value("wes");
}

Value SendEmail(const edition::BaseController&, wendle::WebContext& k) {
  k.Config.OutputType = wendle::OutputType::Template;
  return Value(std::string());
}

}  // namespace ed2016::gendash
