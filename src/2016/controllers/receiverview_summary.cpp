// The summaries of the 2016 receiver view over the pre-aggregated
// collections of the 2016 run: the in-entity summary ("SummaryInentity"),
// the external-supplier summary of both sides ("SummaryExternal") and the
// pop-ups that list the report rows behind a donut slice
// ("dataocirtrancereport"). The figures are the shared summary tally's
// (edition/routes/summarytally.h) with one key set per level shared by every
// group of the level. A read without a cursor or failing part-way answers its
// failure, never a summary of the rows it could read.
#include <functional>
#include <string>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/popupconditions.h"
#include "edition/routes/summarytally.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

using edition::routes::SummaryTally;

// This edition's tally: "NULL" ids count, vendor and contract keys are the
// receiving side's, one key set per level.
const edition::routes::SummaryTallyPolicy kTally{true, true, false};

// Each document of a find in the order asked, as read. The failure text of a
// read without a cursor or failing part-way; empty when every row was read.
std::string ForEachRow(const edition::BaseController& base, const std::string& coll,
                       const Conditions& w, std::vector<std::string> order,
                       const std::function<void(const M&)>& each) {
  if (!base.Ctx.Connection) return std::string(a::kNoCursor);
  auto q = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& f : w.list) q->Where({f});
  q->From(coll)->Order(std::move(order));
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    return std::string(a::kNoCursor);
  }
  auto rows = a::RowReader::Over(cur.value, q);
  for (M row; rows->Next(row) == 1;) each(row);
  return rows->err ? "115. " + rows->err.Text() : std::string();
}

// Flag "Receiver" or "Supplier" puts the country (the placeholder countries
// left out when none is given) and the legal entities on that side.
void FlagSide(Conditions& w, const Landing& q, const char* supplierLegal) {
  if (q.Flag == "Receiver") {
    w.Country("receivercountry", q.ReceivingCountry);
    w.In("receiverlegalentity", q.LegalEntity);
  } else if (q.Flag == "Supplier") {
    w.Country("suppliercountry", q.ReceivingCountry);
    w.In(supplierLegal, q.LegalEntity);
  }
}

// Both sides' summaries of the groups of coll under w, read by receiving
// country: receivers in the order read, suppliers in the order first met.
// The failure text of the read in `failure` (the answer is then no summary).
M BothSides(const edition::BaseController& base, const char* coll, const Conditions& w, SummaryTally::Kind kind,
            const char* supplierLegal, bool receiverLegalJoined, std::string& failure) {
  SummaryTally receiving(kind, {"receivercountry", "receiverlegalentity", receiverLegalJoined}, base.Profile().External,
                         kTally);
  SummaryTally supplying(kind, {"suppliercountry", supplierLegal, true}, base.Profile().External, kTally);
  failure = ForEachRow(base, coll, w, {"receivercountry"}, [&](const M& r) {
    receiving.Add(r);
    supplying.Add(r);
  });
  return M{{"Country", Value(receiving.Countries(false))}, {"Supplier", Value(supplying.Countries(false))}};
}

List ListOf(std::vector<M> rows) {
  List out = List::Make();
  for (M& m : rows) out.push_back(Value(std::move(m)));
  return out;
}

}  // namespace

// ---- in-entity summary ----

Value SummaryReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "get SummaryInEntity");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  if (q.refused) return f.Failed(RefusedText());
  Conditions w;
  w.Add(holdra::In("suppliertype", {Value("Teams")}));
  w.Country("receivercountry", q.ReceivingCountry);
  w.In("receiverlegalentity", q.LegalEntity);
  w.In("categoryname_", q.Business);
  SummaryTally tally(SummaryTally::Kind::InEntity, {"receivercountry", "receiverlegalentity", false},
                     base.Profile().External, kTally);
  const std::string failure =
      ForEachRow(base, "SummaryInentity", w, {"receivercountry"}, [&](const M& r) { tally.Add(r); });
  if (!failure.empty()) return f.Failed(failure);
  std::vector<M> countries, legal;
  tally.Flat(countries, legal, false);
  return f.Done(Value(M{{"Country", Value(ListOf(std::move(countries)))},
                        {"CountryLegal", Value(ListOf(std::move(legal)))}}));
}

// ---- intra-group summary ----

Value SummaryReceiverIntraGroup(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "get SummaryReceiverIntraGroup");
  if (!f) return {};
  Landing q;
  if (toolkit::Error e = DecodeLanding(k, q)) {
    f.ri.IsError = true;
    f.ri.Message = e.Text();
  }
  if (q.refused) return f.Failed(RefusedText());
  Conditions w;
  w.Add(holdra::In("suppliertype", {Value("IGS")}));
  FlagSide(w, q, "supplierlegalentity");
  w.In("categoryname_", q.Business);
  w.In("parentprocessname", q.Parentprocessname);
  std::string failure;
  const M sides =
      BothSides(base, "SummaryIntra", w, SummaryTally::Kind::Intra, "supplierlegalentity", false, failure);
  if (!failure.empty()) return f.Failed(failure);
  return f.Done(Value(sides));
}

// ---- external-supplier summary ----

Value ExternalSummaryReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  Landing q;
  // A list holding an operator document is refused before the decoder's
  // own complaint about it.
  const toolkit::Error decoded = DecodeLanding(k, q);
  if (q.refused) return a::ZeroFailure(RefusedText());
  if (decoded) return a::ZeroFailure(decoded.Text());
  Conditions w;
  w.Add(holdra::In("suppliertype", {Value("TPS")}));
  FlagSide(w, q, "legalcontractsignatory");
  w.In("categoryname_", q.Business);
  // Vendor and contract keys are the receiving side's on both sides.
  std::string failure;
  const M sides = BothSides(base, "SummaryExternal", w, SummaryTally::Kind::External,
                            "legalcontractsignatory", true, failure);
  if (!failure.empty()) return a::ZeroFailure(failure);
  return Value(sides);
}

// ---- pop-ups ----

namespace {

// The report documents under the conditions, by id, written to the client
// as the cursor gives them. No cursor, or a first read that fails, answers
// the failure; a read failing later cuts the answer off (the client sees a
// broken answer, never a shorter list).
Value PopUpRows(const edition::BaseController& base, Frame& f, wendle::WebContext& k,
                const Conditions& w) {
  if (!base.Ctx.Connection) return f.Failed(std::string(a::kNoCursor));
  auto q = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& c : w.list) q->Where({c});
  q->From("dataocirtrancereport")->Order({"_id"});
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    return f.Failed(std::string(a::kNoCursor));
  }
  auto rows = a::RowReader::Over(cur.value, q);
  if (rows->err) return f.Failed("115. " + rows->err.Text());
  const std::string mark = wendle::WebContext::NewStreamMark();
  const Value answer = f.Done(Value(mark));
  const toolkit::Error e = k.StreamJsonList(answer, mark, [rows](Value& item) {
    M row;
    const int got = rows->Next(row);
    if (got == 1) item = Value(row);
    return got;
  });
  if (!e) return answer;
  List out = List::Make();
  for (M row; rows->Next(row) == 1;) out.push_back(Value(row));
  if (rows->err) return f.Failed("115. " + rows->err.Text());
  return f.Done(Value(out));
}

}  // namespace

Value PopUpEntity(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "GetPopUpEntity");
  if (!f) return {};
  const a::NamedRequest r = a::DecodeNamed(k, {"ReceivingCountry", "Doi"}, {"Business", "LegalEntity"});
  if (r.refused) return f.Failed(RefusedText());
  Conditions w;
  for (holdra::Filter& c : edition::routes::EntityPopUpConditions(
           r.Text("ReceivingCountry"),
           {{"receiverlegalentity", r.List("LegalEntity")}, {"categoryname_", r.List("Business")}}, r.Text("Doi")))
    w.Add(std::move(c));
  return PopUpRows(base, f, k, w);
}

Value PopUpDonut(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "GetPopUpDonut");
  if (!f) return {};
  const a::NamedRequest r = a::DecodeNamed(k, {"Country", "FilterCountry", "Type", "Tab", "Posisi", "Flag"},
                                           {"Business", "LegalEntity", "Parentprocessname", "FilterLegal"});
  if (r.refused) return f.Failed(RefusedText());
  const bool intra = r.Text("Tab") == "intra";
  Conditions w;
  w.Add(holdra::Filter{"suppliertype", "$eq", Value(intra ? "IGS" : "TPS")});
  const edition::routes::SliceSides sides{r.Text("Country"), r.Text("FilterCountry"), r.Text("Posisi"),
                                          r.Text("Flag"),    r.List("LegalEntity"),   r.List("FilterLegal")};
  for (holdra::Filter& c : edition::routes::SliceSideConditions(sides, intra)) w.Add(std::move(c));
  w.In("categoryname_", r.List("Business"));
  w.In("parentprocessname", r.List("Parentprocessname"));
  if (!r.Text("Type").empty()) w.Add(holdra::Filter{"barriertype", "$eq", Value(r.Text("Type"))});
  return PopUpRows(base, f, k, w);
}

}  // namespace ed2016::receiverview
