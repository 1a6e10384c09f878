// In-entity summaries per receiving country and per legal entity, from the
// in-entity dependency groups.
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "holdra/cursor.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace live::widgets {

namespace {

using detail::KeyText;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kGroups = "SummaryInentity";
constexpr const char* kGroupsStaging = "SummaryInentity_temp";

// Distinct keys in order of first appearance.
struct Distinct {
  std::vector<std::string> items;
  std::unordered_set<std::string> seen;
  void Add(const std::string& s) {
    if (seen.insert(s).second) items.push_back(s);
  }
};

// The measures of one country or one legal entity within a country.
struct Measures {
  Distinct levelOne, cef, critical, nonCritical, withDoi, withoutDoi;
  double criticalFte = 0;
  std::int64_t withDoiSum = 0, withoutDoiSum = 0;

  // prefix goes in front of every key ("" per country, "L ~ " per entity).
  void Add(const M& row, const std::string& prefix) {
    const std::string c = KeyText(row, "receivercountry");
    const std::string functionType = KeyText(row, "functiontype");
    const std::string cefCritical = KeyText(row, "cefcritical");
    const std::string pfpCritical = KeyText(row, "pfpcritical");
    const std::string doi = KeyText(row, "doi");

    levelOne.Add(prefix + c + KeyText(row, "parentprocessname"));
    if (functionType == "Product" && cefCritical == "Y") {
      cef.Add(prefix + c + functionType + KeyText(row, "subgroupid") + cefCritical);
    }
    const std::string service = prefix + c + KeyText(row, "parentprocessname") +
                                KeyText(row, "servicedescription") + KeyText(row, "processname") +
                                functionType;
    (pfpCritical == "Y" ? critical : nonCritical).Add(service);
    if (pfpCritical == "Y" && cefCritical == "Y") criticalFte += row.GetFloat64("fte");
    const std::string doiKey = prefix + c + toolkit::ToString(row.Get("servicerefid")) + doi;
    Distinct& doiSet = doi == "Y" ? withDoi : withoutDoi;
    const std::size_t before = doiSet.items.size();
    doiSet.Add(doiKey);
    if (doiSet.items.size() != before) (doi == "Y" ? withDoiSum : withoutDoiSum) += row.GetInt("count");
  }

  // The measures every summary row carries.
  void Fill(M& out) const {
    const auto k = static_cast<double>(critical.items.size());
    const auto n = static_cast<double>(nonCritical.items.size());
    out.Set("Leveloneprocess", Value(static_cast<std::int64_t>(levelOne.items.size())));
    out.Set("CEF", Value(static_cast<std::int64_t>(cef.items.size())));
    out.Set("CriticalService", Value(k == 0 ? 0.0 : k / (k + n) * 100));
    out.Set("CriticalFTE", Value(criticalFte));
    out.Set("DetailsDonut",
            Value(List{Value(M{{"value", Value(withDoiSum)}, {"category", Value("TeamWithDOI")}}),
                       Value(M{{"value", Value(withoutDoiSum)},
                               {"category", Value("TeamWithoutDOI")}})}));
  }
  std::int64_t Total() const { return withDoiSum + withoutDoiSum; }
};

struct CountryState {
  Distinct entities;
  Measures measures;
};

// Countries in order of first appearance, each with its legal entities, and
// the measures per country or per entity.
struct Walk {
  std::vector<std::string> countries;
  std::map<std::string, CountryState> byCountry;
  std::map<std::string, Measures> byEntity;  // key "L ~ C"
};

std::string EntityKey(const std::string& l, const std::string& c) { return l + " ~ " + c; }

// Fetches the in-entity groups that this run's grouping step wrote when it
// wrote any, else those the previous run put in place (the run renames its
// staging collections only after its last step, so the final collection
// would still hold the previous run's groups, or nothing on a first run).
// On failure gives the step's text in `fail`.
bool ReadGroups(holdra::IConnection& c, const std::string& source, std::vector<M>& rows,
                std::string& fail) {
  auto q = c.NewQuery();
  // Only the fields the summaries read travel to the step.
  auto cur = q->Select(std::vector<std::string>{"receivercountry", "receiverlegalentity",
                                                "functiontype", "cefcritical", "pfpcritical",
                                                "subgroupid", "parentprocessname",
                                                "servicedescription", "processname",
                                                "servicerefid", "doi", "fte", "count"})
                 ->From(source)
                 ->Cursor(M());
  if (cur.err || !cur.value) {
    q->Close();
    fail = std::string(detail::kNoCursor);
    return false;
  }
  toolkit::Error e = holdra::FetchInto(*cur.value, rows, 0, false);
  cur.value->Close();
  q->Close();
  if (e) {
    fail = e.Text();
    return false;
  }
  return true;
}

Walk WalkGroups(const std::vector<M>& rows, bool perEntity) {
  Walk w;
  for (const M& row : rows) {
    const std::string c = KeyText(row, "receivercountry");
    const std::string l = KeyText(row, "receiverlegalentity");
    auto [it, fresh] = w.byCountry.try_emplace(c);
    if (fresh) w.countries.push_back(c);
    CountryState& cs = it->second;
    const std::string ek = EntityKey(l, c);
    if (!cs.entities.seen.count(ek)) {
      cs.entities.seen.insert(ek);
      cs.entities.items.push_back(l);
    }
    if (perEntity) {
      w.byEntity[ek].Add(row, l + " ~ ");
    } else {
      cs.measures.Add(row, "");
    }
  }
  return w;
}

M CountryRow(const CountryState& cs, const std::string& country, bool withId) {
  M rec = M::Make();
  if (withId) rec.Set("_id", Value(toolkit::ObjectId::New()));
  rec.Set("Country", Value(country));
  cs.measures.Fill(rec);
  rec.Set("LegalEntity", Value(static_cast<std::int64_t>(cs.entities.items.size())));
  rec.Set("TotalDonut", Value(cs.measures.Total()));
  return rec;
}

M EntityRow(const Measures& m, const std::string& country, const std::string& l, bool withId) {
  M rec = M::Make();
  if (withId) rec.Set("_id", Value(toolkit::ObjectId::New()));
  rec.Set("Country", Value(country));
  rec.Set("CountryLegal", Value(l));
  m.Fill(rec);
  rec.Set("TotalDonutLegal", Value(m.Total()));
  return rec;
}

std::string SaveSummary(holdra::IConnection& c, const std::string& target, const M& rec,
                        std::int64_t number, bool routeLines) {
  auto save = c.NewQuery();
  save->From(target)->SetConfig(holdra::ConfigMultiExec, Value(false))->Save();
  toolkit::Error e = detail::SaveRow(*save, rec);
  save->Close();
  if (e) {
    toolkit::Println(e.Text());
    return e.Text();
  }
  if (routeLines) {
    toolkit::Println("=========>SAVE Row<==========", number);
  } else {
    toolkit::Println(number);
  }
  return {};
}

std::string Summarise(bool perEntity, holdra::IConnection& c, const std::string& source,
                      const std::string& target, bool routeLines, bool* readFailed) {
  std::vector<M> rows;
  std::string fail;
  if (!ReadGroups(c, source, rows, fail)) {
    if (readFailed) *readFailed = true;
    return fail;
  }
  const Walk w = WalkGroups(rows, perEntity);

  // Rows carry new ids: whatever an interrupted run left would stay beside them.
  if (toolkit::Error e = detail::ClearStaging(c, target)) return e.Text();
  std::int64_t number = 0;
  for (const std::string& country : w.countries) {
    const CountryState& cs = w.byCountry.at(country);
    if (!perEntity) {
      const M rec = CountryRow(cs, country, true);
      if (std::string err = SaveSummary(c, target, rec, number++, routeLines); !err.empty()) return err;
      continue;
    }
    for (const std::string& l : cs.entities.items) {
      const Measures& m = w.byEntity.at(EntityKey(l, country));
      const M rec = EntityRow(m, country, l, true);
      if (std::string err = SaveSummary(c, target, rec, number++, routeLines); !err.empty()) return err;
    }
  }
  return "sukses";
}

std::string SummariseStep(bool perEntity) {
  detail::StepConnection sc;
  if (sc.Error()) return sc.Error().Text();
  holdra::IConnection& c = sc.Conn();
  const std::string source = detail::HoldsRows(c, kGroupsStaging) ? kGroupsStaging : kGroups;
  return Summarise(perEntity, c, source,
                   perEntity ? "SummaryInentityLegal_temp" : "SummaryInentityCountry_temp", false, nullptr);
}

}  // namespace

std::string SummaryInentityCountry(const std::string& /*raw*/) { return SummariseStep(false); }
std::string SummaryInentityLegal(const std::string& /*raw*/) { return SummariseStep(true); }

InentityRows InentitySummaryRows(const std::vector<M>& groups) {
  const Walk perCountry = WalkGroups(groups, false);
  const Walk perEntity = WalkGroups(groups, true);
  InentityRows out;
  for (const std::string& country : perCountry.countries) {
    const CountryState& cs = perCountry.byCountry.at(country);
    out.countries.push_back(CountryRow(cs, country, false));
    for (const std::string& l : cs.entities.items)
      out.legal.push_back(EntityRow(perEntity.byEntity.at(EntityKey(l, country)), country, l, false));
  }
  return out;
}

std::string InentitySummaryOn(bool perEntity, holdra::IConnection& conn, const std::string& target,
                              bool* readFailed) {
  return Summarise(perEntity, conn, kGroups, target, true, readFailed);
}

}  // namespace live::widgets
