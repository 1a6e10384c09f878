// The summaries of the 2016 receiver view over the pre-aggregated
// collections of the 2016 run: the in-entity summary ("SummaryInentity"),
// the external-supplier summary of both sides ("SummaryExternal") and the
// pop-ups that list the report rows behind a donut slice
// ("dataocirtrancereport"). Figures are counts of distinct joined keys, one
// key set per level shared by every group of the level; query failures are
// not answered: a summary counts the rows it could read.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/generate/frame.h"
#include "edition/routes/externalsummary.h"
#include "holdra/connection.h"
#include "holdra/filter.h"
#include "holdra/query.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace ed2016::receiverview {

namespace a = edition::analysis;
namespace g = edition::generate;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

const char* const kSep = " ~ ";

// The critical share of c critical and o other service keys.
double Share(std::int64_t c, std::int64_t o) { return PartOf(c, c + o); }

// The documents of a find, in the order asked; failures give what was read.
std::vector<M> Read(const edition::BaseController& base, const std::string& coll, const Conditions& w,
                    std::vector<std::string> order) {
  if (!base.Ctx.Connection) return {};
  auto q = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& f : w.list) q->Where({f});
  q->From(coll)->Order(std::move(order));
  return g::Fetch(q).rows;
}

// Distinct keys per group: a key counts for the group of the row that
// first offers it (the key set is shared by every group of one level).
class Distinct {
 public:
  void Offer(const std::string& group, const std::string& key) {
    if (seen_.insert(key).second) ++count_[group];
  }
  std::int64_t Of(const std::string& group) const {
    auto it = count_.find(group);
    return it == count_.end() ? 0 : it->second;
  }

 private:
  std::unordered_set<std::string> seen_;
  std::map<std::string, std::int64_t> count_;
};


// Names of a group in the order first met.
struct Ordered {
  std::vector<std::string> order;
  std::set<std::string> seen;
  void Add(const std::string& s) {
    if (seen.insert(s).second) order.push_back(s);
  }
};

Value Donut(const std::vector<std::pair<const char*, std::int64_t>>& slices) {
  List l = List::Make();
  for (const auto& [category, value] : slices)
    l.push_back(Value(M{{"category", Value(category)}, {"value", Value(value)}}));
  return Value(l);
}

template <class T>
T At(const std::map<std::string, T>& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? T{} : it->second;
}

}  // namespace

// ---- in-entity summary ----

Value SummaryReceiverNew(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "get SummaryInEntity");
  if (!f) return {};
  Landing q;
  (void)DecodeLanding(k, q);
  Conditions w;
  w.Add(holdra::In("suppliertype", {Value("Teams")}));
  w.Country("receivercountry", q.ReceivingCountry);
  w.In("receiverlegalentity", q.LegalEntity);
  w.In("categoryname_", q.Business);
  const std::vector<M> rows = Read(base, "SummaryInentity", w, {"receivercountry"});

  Ordered countries;
  std::map<std::string, Ordered> legals;
  // Country level and legal level: processes, CEF, critical and other services, DOI.
  Distinct level[2], cef[2], critical[2], other[2];
  std::unordered_set<std::string> doiKeys[2], noDoiKeys[2];
  std::map<std::string, double> criticalFte;
  std::map<std::string, std::int64_t> withDoi, withoutDoi;
  for (const M& r : rows) {
    const std::string c = r.GetString("receivercountry"), l = r.GetString("receiverlegalentity");
    const std::string cat = r.GetString("categoryname_"), cefFlag = r.GetString("cefcritical");
    const std::string pfp = r.GetString("pfpcritical"), parent = r.GetString("parentprocessname");
    const std::string legal = l + kSep + c;
    countries.Add(c);
    legals[c].Add(l);
    const std::string groups[2] = {c, legal};
    const std::string keyParent = c + parent;
    const std::string keyCef = c + cat + r.GetString("subgroupid") + cefFlag;
    const std::string keyCs =
        c + parent + r.GetString("servicedescription") + r.GetString("processname") + cat;
    const std::string keyDoi = c + toolkit::ToString(r.Get("servicerefid")) + r.GetString("doi");
    const bool isCef = (cat == "Transaction Banking" || cat == "Retail Products") && cefFlag == "Y";
    for (int i = 0; i < 2; ++i) {
      const std::string prefix = i ? l + kSep : std::string();
      level[i].Offer(groups[i], prefix + keyParent);
      if (isCef) cef[i].Offer(groups[i], prefix + keyCef);
      (pfp == "Y" ? critical[i] : other[i]).Offer(groups[i], prefix + keyCs);
      // A DOI key adds the count of its first row only.
      const bool doi = r.GetString("doi") == "Y";
      if ((doi ? doiKeys[i] : noDoiKeys[i]).insert(prefix + keyDoi).second)
        (doi ? withDoi : withoutDoi)[groups[i]] += r.GetInt("count");
      if (pfp == "Y" && cefFlag == "Y") criticalFte[groups[i]] += r.GetFloat64("fte");
    }
  }

  List countryRows = List::Make(), legalRows = List::Make();
  auto figures = [&](int i, const std::string& group) {
    const std::int64_t yes = At(withDoi, group), no = At(withoutDoi, group);
    return M{{"CEF", Value(cef[i].Of(group))},
             {"CriticalFTE", Value(At(criticalFte, group))},
             {"CriticalService", Value(Share(critical[i].Of(group), other[i].Of(group)))},
             {"DetailsDonut", Donut({{"TeamWithDOI", yes}, {"TeamWithoutDOI", no}})},
             {"Leveloneprocess", Value(level[i].Of(group))},
             {i ? "TotalDonutLegal" : "TotalDonut", Value(yes + no)}};
  };
  for (const std::string& c : countries.order) {
    for (const std::string& l : legals[c].order) {
      M row = figures(1, l + kSep + c);
      row.Set("Country", Value(c));
      row.Set("CountryLegal", Value(l));
      legalRows.push_back(Value(row));
    }
    M row = figures(0, c);
    row.Set("Country", Value(c));
    row.Set("LegalEntity", Value(static_cast<std::int64_t>(legals[c].order.size())));
    countryRows.push_back(Value(row));
  }
  return f.Done(Value(M{{"Country", Value(countryRows)}, {"CountryLegal", Value(legalRows)}}));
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
  Conditions w;
  w.Add(holdra::In("suppliertype", {Value("IGS")}));
  if (q.Flag == "Receiver") {
    w.Country("receivercountry", q.ReceivingCountry);
    w.In("receiverlegalentity", q.LegalEntity);
  } else if (q.Flag == "Supplier") {
    w.Country("suppliercountry", q.ReceivingCountry);
    w.In("supplierlegalentity", q.LegalEntity);
  }
  w.In("categoryname_", q.Business);
  w.In("parentprocessname", q.Parentprocessname);
  const std::vector<M> rows = Read(base, "SummaryIntra", w, {"receivercountry"});

  // Per side (receiving, supplying) and level (country, legal-entity key).
  Distinct level[2][2], cef[2][2], critical[2][2], other[2][2], sla[2][2];
  std::map<std::string, std::int64_t> donut[2][2][3];  // compliant, no SLA, non-compliant
  Ordered countries[2];
  std::map<std::string, Ordered> legals[2];
  for (const M& r : rows) {
    const std::string cat = r.GetString("categoryname_"), cefFlag = r.GetString("cefcritical");
    const std::string parent = r.GetString("parentprocessname");
    const bool isCef = (cat == "Transaction Banking" || cat == "Retail Products") && cefFlag == "Y";
    const bool isCritical = r.GetString("pfpcritical") == "Y";
    const std::string service = parent + r.GetString("servicedescription") + r.GetString("processname") + cat;
    const std::string slaId = toolkit::ToString(r.Get("slaid"));
    const int slot = r.GetString("slainplace") != "Y" ? 1 : r.GetString("slaocircompliant") == "Y" ? 0 : 2;
    const std::int64_t weight = r.GetInt("count");
    for (int side = 0; side < 2; ++side) {
      const std::string c = r.GetString(side ? "suppliercountry" : "receivercountry");
      const std::string l = r.GetString(side ? "supplierlegalentity" : "receiverlegalentity");
      const std::string legal = l + kSep + c;
      countries[side].Add(c);
      legals[side][c].Add(l);
      const std::string groups[2] = {c, legal};
      for (int lv = 0; lv < 2; ++lv) {
        const std::string prefix = lv ? l + kSep : std::string();
        level[side][lv].Offer(groups[lv], prefix + c + parent);
        sla[side][lv].Offer(groups[lv], prefix + c + slaId);
        if (isCef) cef[side][lv].Offer(groups[lv], prefix + c + cat + r.GetString("subgroupid") + cefFlag);
        (isCritical ? critical : other)[side][lv].Offer(groups[lv], prefix + c + service);
        donut[side][lv][slot][groups[lv]] += weight;
      }
    }
  }
  auto figures = [&](int side, int lv, const std::string& group) {
    const std::int64_t ok = At(donut[side][lv][0], group), none = At(donut[side][lv][1], group),
                       bad = At(donut[side][lv][2], group);
    return M{{"Level1Process", Value(level[side][lv].Of(group))},
             {"CEF", Value(cef[side][lv].Of(group))},
             {"CriticalService", Value(Share(critical[side][lv].Of(group), other[side][lv].Of(group)))},
             {"NumSLA", Value(sla[side][lv].Of(group))},
             {lv ? "TotalDonutLegal" : "TotalDonut", Value(ok + none + bad)},
             {"DetailsDonut", Donut({{"OCIRCompliant", ok}, {"NoSLA", none}, {"NonCompliantSLA", bad}})}};
  };
  List out[2] = {List::Make(), List::Make()};
  for (int side = 0; side < 2; ++side) {
    for (const std::string& c : countries[side].order) {
      M row = figures(side, 0, c);
      row.Set("Country", Value(c));
      row.Set("LegalEntity", Value(static_cast<std::int64_t>(legals[side][c].order.size())));
      List legal = List::Make();
      for (const std::string& l : legals[side][c].order) {
        M sub = figures(side, 1, l + kSep + c);
        sub.Set("Country", Value(c));
        sub.Set("CountryLegal", Value(side ? l + kSep + c : l));
        legal.push_back(Value(sub));
      }
      row.Set("DetailsLegal", Value(legal));
      out[side].push_back(Value(row));
    }
  }
  return f.Done(Value(M{{"Country", Value(out[0])}, {"Supplier", Value(out[1])}}));
}

// ---- external-supplier summary ----

Value ExternalSummaryReceiver(const edition::BaseController& base, wendle::WebContext& k) {
  edition::SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  Landing q;
  if (toolkit::Error e = DecodeLanding(k, q)) return a::ZeroFailure(e.Text());
  Conditions w;
  w.Add(holdra::In("suppliertype", {Value("TPS")}));
  if (q.Flag == "Receiver") {
    w.Country("receivercountry", q.ReceivingCountry);
    w.In("receiverlegalentity", q.LegalEntity);
  } else if (q.Flag == "Supplier") {
    w.Country("suppliercountry", q.ReceivingCountry);
    w.In("legalcontractsignatory", q.LegalEntity);
  }
  w.In("categoryname_", q.Business);
  const std::vector<M> rows = Read(base, "SummaryExternal", w, {"receivercountry"});

  // Levels: receiving country, receiving legal key, supplier country, supplier legal key.
  enum { kRc, kRl, kSc, kSl, kLevels };
  Distinct level[kLevels], cef[kLevels], critical[kLevels], other[kLevels], contracts[kLevels], vendors[kLevels];
  static const char* const kClasses[] = {"NoContract", "NoCritical", "ReadyRes", "NoReady"};
  std::map<std::string, std::int64_t> donut[kLevels][4];
  Ordered countries[2];
  std::map<std::string, Ordered> names[2];
  for (const M& r : rows) {
    const std::string rc = r.GetString("receivercountry"), rle = r.GetString("receiverlegalentity");
    const std::string sc = r.GetString("suppliercountry"), sle = r.GetString("legalcontractsignatory");
    const std::string cat = r.GetString("categoryname_"), cefFlag = r.GetString("cefcritical");
    const std::string parent = r.GetString("parentprocessname");
    const std::string groups[kLevels] = {rc, rle + kSep + rc, sc, sle + kSep + sc};
    countries[0].Add(rc);
    names[0][rc].Add(rle);
    countries[1].Add(sc);
    names[1][sc].Add(sle);

    const std::vector<int> slices = edition::routes::ContractSlices(r);
    const std::int64_t weight = r.GetInt("count");

    const std::string sub = std::to_string(r.GetInt("subgroupid")), contract = std::to_string(r.GetInt("contractid"));
    const bool isCef = (cat == "Transaction Banking" || cat == "Retail Products") && cefFlag == "Y";
    const bool isCritical = r.GetString("pfpcritical") == "Y";
    const std::string service = parent + r.GetString("servicedescription") + r.GetString("processname") + cat;
    // Contract and vendor keys are the receiving side's on every level.
    const std::string contractKey = rc + contract, vendorKey = rc + r.GetString("suppliername");
    const std::string receivingPrefix = rle + kSep;
    for (int i = 0; i < kLevels; ++i) {
      const std::string& country = i < kSc ? rc : sc;
      const std::string prefix = i == kRl ? rle + kSep : i == kSl ? sle + kSep : std::string();
      level[i].Offer(groups[i], prefix + country + parent);
      if (isCef) cef[i].Offer(groups[i], prefix + country + cat + sub + cefFlag);
      (isCritical ? critical[i] : other[i]).Offer(groups[i], prefix + country + service);
      const bool legalLevel = i == kRl || i == kSl;
      contracts[i].Offer(groups[i], (legalLevel ? receivingPrefix : std::string()) + contractKey);
      vendors[i].Offer(groups[i], (legalLevel ? receivingPrefix : std::string()) + vendorKey);
      for (int slice : slices) donut[i][slice][groups[i]] += weight;
    }
  }

  auto figures = [&](int i, const std::string& group) {
    std::vector<std::pair<const char*, std::int64_t>> slices;
    std::int64_t total = 0;
    for (int c = 0; c < 4; ++c) {
      slices.push_back({kClasses[c], At(donut[i][c], group)});
      total += slices.back().second;
    }
    M row{{"Level1Process", Value(level[i].Of(group))},
          {"CEF", Value(cef[i].Of(group))},
          {"CriticalService", Value(Share(critical[i].Of(group), other[i].Of(group)))},
          {"Vendors", Value(vendors[i].Of(group))},
          {"Contracts", Value(contracts[i].Of(group))},
          {"DetailsDonut", Donut(slices)}};
    return std::make_pair(row, total);
  };
  List sides[2] = {List::Make(), List::Make()};
  for (int s = 0; s < 2; ++s) {
    const int countryLevel = s ? kSc : kRc, legalLevel = s ? kSl : kRl;
    for (const std::string& c : countries[s].order) {
      auto [row, total] = figures(countryLevel, c);
      row.Set("Country", Value(c));
      row.Set("LegalEntity", Value(static_cast<std::int64_t>(names[s][c].order.size())));
      row.Set("TotalDonut", Value(total));
      List legal = List::Make();
      for (const std::string& n : names[s][c].order) {
        auto [sub, subTotal] = figures(legalLevel, n + kSep + c);
        sub.Set("Country", Value(c));
        sub.Set("CountryLegal", Value(n + kSep + c));
        sub.Set("TotalDonutLegal", Value(subTotal));
        legal.push_back(Value(sub));
      }
      row.Set("DetailsLegal", Value(legal));
      sides[s].push_back(Value(row));
    }
  }
  return Value(M{{"Country", Value(sides[0])}, {"Supplier", Value(sides[1])}});
}

// ---- pop-ups ----

namespace {

// A request decoded field by field (texts, then lists).
struct PopUpRequest {
  std::map<std::string, Value> v;
  PopUpRequest(wendle::WebContext& k, std::initializer_list<const char*> texts,
               std::initializer_list<const char*> lists) {
    a::LookupSpec spec;
    spec.scalarLists = true;
    std::vector<std::string> names;
    for (const char* t : texts) {
      spec.fields.push_back(a::Text(t, a::Rule::Ignored));
      names.push_back(t);
    }
    for (const char* l : lists) {
      spec.fields.push_back(a::List(l, a::Rule::Ignored));
      names.push_back(l);
    }
    a::LookupRequest req;
    (void)a::DecodeLookupRequest(k, spec, req);
    for (std::size_t i = 0; i < names.size() && i < req.values.size(); ++i) v[names[i]] = req.values[i];
  }
  std::string Text(const char* n) const { return v.count(n) ? toolkit::ToString(v.at(n)) : std::string(); }
  std::vector<Value> List(const char* n) const {
    const toolkit::List* l = v.count(n) ? v.at(n).AsList() : nullptr;
    return l ? l->items() : std::vector<Value>{};
  }
};

// The report documents under the conditions, by id, written to the client
// as the cursor gives them. No cursor, or a first read that fails, answers
// no rows; a read failing later cuts the answer off.
Value PopUpRows(const edition::BaseController& base, Frame& f, wendle::WebContext& k,
                const Conditions& w) {
  if (!base.Ctx.Connection) return f.Done(Value(List::Make()));
  auto q = base.Ctx.Connection->NewQuery();
  for (const holdra::Filter& c : w.list) q->Where({c});
  q->From("dataocirtrancereport")->Order({"_id"});
  auto cur = q->Cursor(M());
  if (!cur.value) {
    q->Close();
    return f.Done(Value(List::Make()));
  }
  auto rows = a::RowReader::Over(cur.value, q);
  if (rows->err) return f.Done(Value(List::Make()));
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
  return f.Done(Value(out));
}

}  // namespace

Value PopUpEntity(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "GetPopUpEntity");
  if (!f) return {};
  PopUpRequest r(k, {"ReceivingCountry", "Doi"}, {"Business", "LegalEntity"});
  Conditions w;
  w.Add(holdra::In("suppliertype", {Value("Teams")}));
  w.Country("receivercountry", r.Text("ReceivingCountry"));
  w.In("receiverlegalentity", r.List("LegalEntity"));
  w.In("categoryname_", r.List("Business"));
  const std::string doi = r.Text("Doi");
  if (doi == "N") w.Add(holdra::Filter{"doi", "$ne", Value("Y")});
  else if (doi == "Y") w.Add(holdra::Filter{"doi", "$eq", Value("Y")});
  return PopUpRows(base, f, k, w);
}

Value PopUpDonut(const edition::BaseController& base, wendle::WebContext& k) {
  Frame f(base, k, "Get Data", "GetPopUpDonut");
  if (!f) return {};
  PopUpRequest r(k, {"Country", "FilterCountry", "Type", "Tab", "Posisi", "Flag"},
                 {"Business", "LegalEntity", "Parentprocessname", "FilterLegal"});
  const bool intra = r.Text("Tab") == "intra";
  const bool filterReceiving = r.Text("Posisi") == "receiverview";
  const bool rowReceiving = r.Text("Flag") == "receiver";
  const std::string supplierLegal = intra ? "supplierlegalentity" : "legalcontractsignatory";
  Conditions w;
  w.Add(holdra::Filter{"suppliertype", "$eq", Value(intra ? "IGS" : "TPS")});
  if (filterReceiving && rowReceiving) {
    w.Add(holdra::Nin("suppliercountry", PlaceholderNames()));
    w.Country("receivercountry", r.Text("Country"));
    w.In("receiverlegalentity", r.List("LegalEntity"));
    w.In("receiverlegalentity", r.List("FilterLegal"));
  } else if (filterReceiving) {
    w.Country("receivercountry", r.Text("FilterCountry"));
    w.In("receiverlegalentity", r.List("FilterLegal"));
    w.Country("suppliercountry", r.Text("Country"));
    w.In(supplierLegal, r.List("LegalEntity"));
  } else if (rowReceiving) {
    if (intra) w.Add(holdra::Nin("suppliercountry", PlaceholderNames()));
    w.Country("receivercountry", r.Text("Country"));
    w.In("receiverlegalentity", r.List("LegalEntity"));
    w.Country("suppliercountry", r.Text("FilterCountry"));
    w.In(supplierLegal, r.List("FilterLegal"));
  } else {
    w.Add(holdra::Nin("receivercountry", PlaceholderNames()));
    w.Country("suppliercountry", r.Text("Country"));
    w.In(supplierLegal, r.List("LegalEntity"));
    w.In(supplierLegal, r.List("FilterLegal"));
  }
  w.In("categoryname_", r.List("Business"));
  w.In("parentprocessname", r.List("Parentprocessname"));
  if (!r.Text("Type").empty()) w.Add(holdra::Filter{"barriertype", "$eq", Value(r.Text("Type"))});
  return PopUpRows(base, f, k, w);
}

}  // namespace ed2016::receiverview
