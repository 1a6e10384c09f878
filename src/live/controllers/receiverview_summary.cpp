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
#include "holdra/connection.h"
#include "holdra/cursor.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "live/helper/places.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/summarytally.h"
#include "toolkit/convert.h"

namespace live::receiverview {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// FilterLandingPageIntraNew and FilterLandingPageExternal (which adds
// Suppliertype).
struct IntraRequest {
  std::string ReceivingCountry, Flag, Suppliertype;
  std::vector<Value> Business, LegalEntity, Parentprocessname, Processname, Productfunction,
      Suppliername, Fmitype, Classification;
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
    s.fields.push_back(a::Text("Suppliertype", a::Rule::Ignored));
    for (const char* l : {"Suppliername", "Fmitype", "Classification"})
      s.fields.push_back(a::List(l, a::Rule::Ignored));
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
  out.Suppliertype = toolkit::ToString(req.values[8]);
  out.Suppliername = list(9);
  out.Fmitype = list(10);
  out.Classification = list(11);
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

// What differs between the intra-group and the external summary.
struct SummaryRoute {
  const char* label;
  const char* source;
  const char* stored[2];
  const char* supplierLegalField;
  enum Kind { Intra, External, Fmi } kind;
};

Value SideSummaries(const edition::BaseController& base, wendle::WebContext& k, const SummaryRoute& route) {
  a::Frame f(base, k, a::AnalysisPolicy(route.label));
  if (!f) return {};
  IntraRequest req;
  // A body that does not decode is not reported: the fields decoded so far count.
  (void)DecodeIntra(k, req);
  // The FMI summary is always computed; the others answer the stored
  // summaries when nothing narrows them.
  const bool filtered = route.kind == SummaryRoute::Fmi || !req.ReceivingCountry.empty() ||
                        !req.LegalEntity.empty() || !req.Business.empty() ||
                        !req.Parentprocessname.empty() || !req.Processname.empty() ||
                        !req.Productfunction.empty();
  if (!filtered) {
    List sides[2];
    for (int i = 0; i < 2; ++i) {
      a::Rows r = a::Find(base, route.stored[i]);
      if (r.noCursor || r.err) {
        f.Fail(r.noCursor ? std::string(a::kNoCursor) : r.err.Text());
        return {};
      }
      sides[i] = SortedByCountry(r.rows);
    }
    return f.Done(Value(M{{"Country", Value(sides[0])}, {"Supplier", Value(sides[1])},
                          {"Index", Value(req.Index)}}));
  }
  M cond = M::Make();
  if (route.kind == SummaryRoute::Intra) {
    cond.Set("suppliertype", Value("IGS"));
  } else if (route.kind == SummaryRoute::Fmi) {
    cond.Set("suppliertype", Value(req.Suppliertype));
    cond.Set("FMI_Access_Type", a::InCondition({Value("Direct"), Value("Third Party")}));
    InIfAny(cond, "classification", req.Classification);
  } else if (!req.Suppliertype.empty()) {
    cond.Set("suppliertype", Value(req.Suppliertype));
  } else {
    cond.Set("suppliertype", a::InCondition({Value("FMI_TPS"), Value("TPS")}));
  }
  if (req.Flag == "Receiver" || req.Flag == "Supplier") {
    const bool rec = req.Flag == "Receiver";
    if (!req.ReceivingCountry.empty())
      cond.Set(rec ? "receivercountry" : "suppliercountry", Value(req.ReceivingCountry));
    InIfAny(cond, rec ? "receiverlegalentity" : route.supplierLegalField, req.LegalEntity);
  }
  InIfAny(cond, "categoryname_", req.Business);
  InIfAny(cond, "parentprocessname", req.Parentprocessname);
  if (route.kind == SummaryRoute::Fmi) {
    InIfAny(cond, "suppliername", req.Suppliername);
    InIfAny(cond, "FMI_CATEGORY_NAME", req.Fmitype);
  } else {
    InIfAny(cond, "processname", req.Processname);
    InIfAny(cond, "productfunction", req.Productfunction);
  }
  a::Rows r = a::Pipe(base, route.source, a::Stages({a::Stage("$match", Value(cond))}));
  if (r.noCursor) {
    f.Fail(std::string(a::kNoCursor));
    return {};
  }
  // A failed fetch is not answered: the summary covers the rows read.
  if (r.err) config::StdLog(std::string("WARNING ") + route.label + ": 115. " + r.err.Text());
  std::vector<M> rows;
  for (const Value& v : r.rows.items()) rows.push_back(v.ToMap());
  const bool external = route.kind == SummaryRoute::External;
  const bool fmi = route.kind == SummaryRoute::Fmi;
  summary::SideSpec receiver = external ? summary::ExternalSpec(false) : summary::IntraSpec(fmi, false);
  summary::SideSpec supplier = external ? summary::ExternalSpec(true) : summary::IntraSpec(fmi, true);
  // Computed rows name the supplying side's legal entities with their country.
  supplier.legalJoined = true;
  List sides[2] = {summary::Tally(receiver, rows, false), summary::Tally(supplier, rows, false)};
  // The FMI rows stay in the order their countries were first read.
  if (!fmi) {
    for (List& side : sides) side = SortedByCountry(side);
  }
  return f.Done(Value(M{{"Country", Value(sides[0])}, {"Supplier", Value(sides[1])},
                        {"Index", Value(req.Index)}}));
}

}  // namespace

Value SummaryReceiverIntraGroup(const edition::BaseController& base, wendle::WebContext& k) {
  static const SummaryRoute route{"get SummaryReceiverIntraGroup", "SummaryIntra",
                                  {"SummaryIntraReceiver", "SummaryIntraSupplier"},
                                  "supplierlegalentity", SummaryRoute::Intra};
  return SideSummaries(base, k, route);
}

Value ExternalSummaryReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  static const SummaryRoute route{"get ExternalSummaryReceiver", "SummaryExternal",
                                  {"SummaryExternalReceiver", "SummaryExternalSupplier"},
                                  "legalcontractsignatory", SummaryRoute::External};
  return SideSummaries(base, k, route);
}

Value SummaryFMI(const edition::BaseController& base, wendle::WebContext& k) {
  static const SummaryRoute route{"get SummaryFMI", "SummaryFMI", {"", ""}, "supplierlegalentity",
                                  SummaryRoute::Fmi};
  return SideSummaries(base, k, route);
}

}  // namespace live::receiverview

// ---- the intra-group donut-slice pop-up grid ----

namespace live::receiverview {

namespace {

const char* const kLineFields[] = {"slaid", "contractid", "buildingname", "teamcostcentre", "receivercountry",
                                   "receiverlegalentity", "suppliercountry", "supplierlegalentity",
                                   "legalcontractsignatory", "categoryname_", "productfunction",
                                   "parentprocessname", "processname", "servicedescription", "barriertype",
                                   "suppliername", "suppliertype"};

bool Missing(const std::string& s) { return s.empty() || s == "NULL"; }

// One grid line: the 17 texts, "Not Available" for a missing building and
// for the first missing of SLA, contract and cost centre.
M GridLine(const M& doc) {
  M line = M::Make();
  for (const char* f : kLineFields) line.Set(f, Value(doc.GetString(f)));
  const char* na = "Not Available";
  if (Missing(line.GetString("buildingname"))) line.Set("buildingname", Value(na));
  for (const char* f : {"slaid", "contractid", "teamcostcentre"}) {
    if (Missing(line.GetString(f))) {
      line.Set(f, Value(na));
      break;
    }
  }
  return line;
}

holdra::Filter NotPlaceholderOn(const std::string& field) {
  std::vector<Value> names;
  for (const std::string& n : live::PlaceholderCountries()) names.emplace_back(n);
  return holdra::Nin(field, names);
}

}  // namespace

Value PopUpDonutIntra(const edition::BaseController& base, wendle::WebContext& k) {
  a::Frame f(base, k, a::AnalysisPolicy("GetPopUpDonut"));
  if (!f) return {};
  a::LookupSpec spec;
  spec.scalarLists = true;
  for (const char* t : {"Country", "FilterCountry", "Type", "Tab", "Posisi", "Flag"})
    spec.fields.push_back(a::Text(t, a::Rule::Ignored));
  for (const char* l : {"Business", "LegalEntity", "Parentprocessname", "Processname", "Productfunction", "FilterLegal"})
    spec.fields.push_back(a::List(l, a::Rule::Ignored));
  for (const char* n : {"Take", "Skip"}) {
    a::LookupField field = a::Text(n, a::Rule::Ignored);
    field.kind = a::FieldKind::Int;
    spec.fields.push_back(field);
  }
  a::LookupRequest req;
  f.Decode(a::DecodeLookupRequest(k, spec, req));
  auto text = [&](std::size_t i) { return i < req.values.size() ? toolkit::ToString(req.values[i]) : std::string(); };
  auto list = [&](std::size_t i) {
    const List* l = i < req.values.size() ? req.values[i].AsList() : nullptr;
    return l ? l->items() : std::vector<Value>{};
  };
  const std::string country = text(0), filterCountry = text(1), type = text(2), tab = text(3),
                    posisi = text(4), flag = text(5);
  const std::vector<Value> legal = list(7), filterLegal = list(11);
  const std::int64_t take = req.values.size() > 12 ? toolkit::ToInt(req.values[12]) : 0;
  const std::int64_t skip = req.values.size() > 13 ? toolkit::ToInt(req.values[13]) : 0;

  std::vector<holdra::Filter> where;
  auto countryCond = [&](const std::string& field, const std::string& v) {
    where.push_back(v.empty() ? NotPlaceholderOn(field) : holdra::Filter{field, "$eq", Value(v)});
  };
  auto listCond = [&](const std::string& field, const std::vector<Value>& v) {
    if (!v.empty()) where.push_back(holdra::In(field, v));
  };
  if (tab == "intra") {
    where.push_back(holdra::Filter{"suppliertype", "$eq", Value("IGS")});
    const bool page = posisi == "receiverview", receiver = flag == "receiver";
    if (page && receiver) {
      where.push_back(NotPlaceholderOn("suppliercountry"));
      countryCond("receivercountry", country);
      listCond("receiverlegalentity", legal);
      listCond("receiverlegalentity", filterLegal);
    } else if (page) {
      countryCond("receivercountry", filterCountry);
      listCond("receiverlegalentity", filterLegal);
      countryCond("suppliercountry", country);
      listCond("supplierlegalentity", legal);
    } else if (receiver) {
      where.push_back(NotPlaceholderOn("suppliercountry"));
      countryCond("receivercountry", country);
      listCond("receiverlegalentity", legal);
      countryCond("suppliercountry", filterCountry);
      listCond("supplierlegalentity", filterLegal);
    } else {
      where.push_back(NotPlaceholderOn("receivercountry"));
      countryCond("suppliercountry", country);
      listCond("supplierlegalentity", legal);
      listCond("supplierlegalentity", filterLegal);
    }
  }
  listCond("categoryname_", list(6));
  listCond("parentprocessname", list(8));
  listCond("processname", list(9));
  listCond("productfunction", list(10));
  if (!type.empty()) where.push_back(holdra::Filter{"barriertype", "$eq", Value(type)});

  M answer{{"Count", Value(std::int64_t{0})}, {"Records", Value(List::Make())}};
  if (!base.Ctx.Connection) {
    f.Fail(std::string(a::kNoCursor));
    return Value(answer);
  }
  auto q = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& c : where) q->Where({c});
  q->From("dataocirtrancereport")->Order({"_id"});
  if (take > 0) q->Take(take);
  if (skip > 0) q->Skip(skip);
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    f.Fail(std::string(a::kNoCursor));
    return Value(answer);
  }
  Value docs{List::Make()};
  if (toolkit::Error e = cur.value->Fetch(docs, 0, false)) f.Fail("115. " + e.Text());
  cur.value->Close();
  q->Close();
  List lines = List::Make();
  if (const List* l = docs.AsList()) {
    for (const Value& d : l->items()) lines.push_back(Value(GridLine(d.ToMap())));
  }
  auto cq = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& c : where) cq->Where({c});
  cq->From("dataocirtrancereport")->Order({"_id"});
  auto ccur = cq->Cursor(M());
  std::int64_t count = 0;
  if (ccur.value) {
    count = ccur.value->Count();
    ccur.value->Close();
  }
  cq->Close();
  answer = M{{"Count", Value(count)}, {"Records", Value(lines)}};
  return f.Done(Value(answer));
}

}  // namespace live::receiverview
