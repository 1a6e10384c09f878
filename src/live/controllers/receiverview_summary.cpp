// The receiver view's intra-group summary: per country and legal entity of
// both sides, computed from the filtered "SummaryIntra" groups by the
// summary engine, or, without filters, the stored summaries as they stand.
#include <algorithm>
#include <string>
#include <vector>

#include "config/config.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/helper/sort.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/summarytally.h"
#include "toolkit/convert.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// FilterLandingPageIntraNew.
struct IntraRequest {
  std::string ReceivingCountry, Flag;
  std::vector<Value> Business, LegalEntity, Parentprocessname, Processname, Productfunction;
  std::int64_t Index = 0;
};

toolkit::Error DecodeIntra(wendle::WebContext& k, IntraRequest& out) {
  static const a::LookupSpec spec = [] {
    a::LookupSpec s;
    s.scalarLists = true;
    s.fields = {a::Text("ReceivingCountry", a::Rule::Ignored), a::List("Business", a::Rule::Ignored),
                a::List("LegalEntity", a::Rule::Ignored), a::List("Parentprocessname", a::Rule::Ignored),
                a::List("Processname", a::Rule::Ignored), a::List("Productfunction", a::Rule::Ignored),
                a::Text("Flag", a::Rule::Ignored)};
    a::LookupField index = a::Text("Index", a::Rule::Ignored);
    index.kind = a::FieldKind::Int;
    s.fields.push_back(index);
    return s;
  }();
  a::LookupRequest req;
  toolkit::Error e = a::DecodeLookupRequest(k, spec, req);
  if (req.values.size() != spec.fields.size()) return e;
  auto list = [&](std::size_t i) {
    const List* l = req.values[i].AsList();
    return l ? l->items() : std::vector<Value>{};
  };
  out.ReceivingCountry = toolkit::ToString(req.values[0]);
  out.Business = list(1);
  out.LegalEntity = list(2);
  out.Parentprocessname = list(3);
  out.Processname = list(4);
  out.Productfunction = list(5);
  out.Flag = toolkit::ToString(req.values[6]);
  out.Index = toolkit::ToInt(req.values[7]);
  return e;
}

void InIfAny(M& cond, const char* field, const std::vector<Value>& list) {
  if (!list.empty()) cond.Set(field, a::InCondition(list));
}

List SortedByCountry(const List& rows) {
  std::vector<M> v;
  for (const Value& r : rows.items()) v.push_back(r.ToMap());
  std::sort(v.begin(), v.end(), edition::ByTkm2);
  List out = List::Make();
  for (M& m : v) out.push_back(Value(std::move(m)));
  return out;
}

}  // namespace

Value SummaryReceiverIntraGroup(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("get SummaryReceiverIntraGroup"));
  if (!f) return {};
  IntraRequest req;
  // A body that does not decode is not reported: the fields decoded so far count.
  (void)DecodeIntra(k, req);
  const bool filtered = !req.ReceivingCountry.empty() || !req.LegalEntity.empty() ||
                        !req.Business.empty() || !req.Parentprocessname.empty() ||
                        !req.Processname.empty() || !req.Productfunction.empty();
  if (!filtered) {
    List sides[2];
    const char* stored[2] = {"SummaryIntraReceiver", "SummaryIntraSupplier"};
    for (int i = 0; i < 2; ++i) {
      a::Rows r = a::Find(base, stored[i]);
      if (r.noCursor || r.err) {
        f.Fail(r.noCursor ? std::string(a::kNoCursor) : r.err.Text());
        return {};
      }
      sides[i] = SortedByCountry(r.rows);
    }
    return f.Done(Value(M{{"Country", Value(sides[0])}, {"Supplier", Value(sides[1])},
                          {"Index", Value(req.Index)}}));
  }
  M cond{{"suppliertype", Value("IGS")}};
  if (req.Flag == "Receiver" || req.Flag == "Supplier") {
    const bool rec = req.Flag == "Receiver";
    if (!req.ReceivingCountry.empty())
      cond.Set(rec ? "receivercountry" : "suppliercountry", Value(req.ReceivingCountry));
    InIfAny(cond, rec ? "receiverlegalentity" : "supplierlegalentity", req.LegalEntity);
  }
  InIfAny(cond, "categoryname_", req.Business);
  InIfAny(cond, "parentprocessname", req.Parentprocessname);
  InIfAny(cond, "processname", req.Processname);
  InIfAny(cond, "productfunction", req.Productfunction);
  a::Rows r = a::Pipe(base, "SummaryIntra", a::Stages({a::Stage("$match", Value(cond))}));
  if (r.noCursor) {
    f.Fail(std::string(a::kNoCursor));
    return {};
  }
  // A failed fetch is not answered: the summary covers the rows read.
  if (r.err) config::StdLog("WARNING SummaryReceiverIntraGroup: 115. " + r.err.Text());
  std::vector<M> rows;
  for (const Value& v : r.rows.items()) rows.push_back(v.ToMap());
  const summary::SideSpec receiver = summary::IntraSpec(false, false);
  summary::SideSpec supplier = summary::IntraSpec(false, true);
  supplier.legalJoined = true;  // the supplying side names its legal entities with their country
  return f.Done(Value(M{{"Country", Value(SortedByCountry(summary::Tally(receiver, rows, false)))},
                        {"Supplier", Value(SortedByCountry(summary::Tally(supplier, rows, false)))},
                        {"Index", Value(req.Index)}}));
}

}  // namespace live::receiverview
