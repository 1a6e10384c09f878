#include "live/widgets/summarytally.h"

#include <climits>
#include <cstdint>
#include <map>
#include <unordered_set>

#include "edition/helper/partskey.h"
#include "toolkit/convert.h"

namespace live::summary {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {


// Keys met once in the whole call, attached to the group that met them.
struct Seen {
  std::unordered_set<std::string> met;
  std::map<std::string, std::int64_t> perGroup;
  void Add(const std::string& group, const std::string& key) {
    if (met.insert(key).second) ++perGroup[group];
  }
  std::int64_t Of(const std::string& group) const {
    auto it = perGroup.find(group);
    return it == perGroup.end() ? 0 : it->second;
  }
};


double Share(std::int64_t critical, std::int64_t other) {
  if (critical == 0) return 0;
  return static_cast<double>(critical) / static_cast<double>(other + critical) * 100.0;
}

std::string Text(const M& r, const char* k) { return r.GetString(k); }

// The measures every summary has first.
Measure LevelOne() {
  return {"Level1Process", nullptr,
          [](const M& r, const std::string& c, const std::string&) { return c + Text(r, "parentprocessname"); },
          nullptr};
}

Measure Cef(bool integerSubgroup) {
  return {"CEF",
          [](const M& r) { return Text(r, "functiontype") == "Product" && Text(r, "cefcritical") == "Y"; },
          [integerSubgroup](const M& r, const std::string& c, const std::string&) {
            const std::string sub =
                integerSubgroup ? std::to_string(r.GetInt("subgroupid")) : Text(r, "subgroupid");
            return c + Text(r, "functiontype") + sub + Text(r, "cefcritical");
          },
          nullptr};
}

Measure Sla(bool skipNull) {
  return {"NumSLA",
          [skipNull](const M& r) { return !skipNull || toolkit::ToString(r.Get("slaid")) != "NULL"; },
          [](const M& r, const std::string& c, const std::string&) {
            const Value v = r.Get("slaid");
            return c + (v.IsNil() ? std::string() : toolkit::ToString(v));
          },
          nullptr};
}

}  // namespace

SideSpec IntraSpec(bool fmi, bool supplier) {
  SideSpec s;
  s.source = fmi ? "SummaryFMI" : "SummaryIntra";
  s.final = fmi ? (supplier ? "SummaryFMISupplier" : "SummaryFMIReceiver")
                : (supplier ? "SummaryIntraSupplier" : "SummaryIntraReceiver");
  s.countryField = supplier ? "suppliercountry" : "receivercountry";
  s.legalField = supplier ? "supplierlegalentity" : "receiverlegalentity";
  s.measures = {LevelOne(), Cef(false), Sla(!fmi)};
  s.donut = {"OCIRCompliant", "NoSLA", "NonCompliantSLA"};
  s.slices = [](const M& r) -> std::vector<int> {
    if (Text(r, "slainplace") != "Y") return {1};
    return {Text(r, "slaocircompliant") == "Y" ? 0 : 2};
  };
  s.legalJoined = false;
  s.answer = "success";
  return s;
}

SideSpec ExternalSpec(bool supplier) {
  SideSpec s;
  s.source = "SummaryExternal";
  s.final = supplier ? "SummaryExternalSupplier" : "SummaryExternalReceiver";
  s.countryField = supplier ? "suppliercountry" : "receivercountry";
  s.legalField = supplier ? "legalcontractsignatory" : "receiverlegalentity";
  // Vendors and contracts are counted per country (and legal entity) of the
  // side the summary shows, their fields kept apart in the key.
  Measure vendors{"Vendors", nullptr,
                  [](const M& r, const std::string& c, const std::string&) {
                    return edition::PartsKey({c, Text(r, "suppliername")});
                  },
                  [](const M& r, const std::string& c, const std::string& l) {
                    return edition::PartsKey({l, c, Text(r, "suppliername")});
                  }};
  Measure contracts{"Contracts", [](const M& r) { return Text(r, "contractid") != "NULL"; },
                    [](const M& r, const std::string& c, const std::string&) {
                      return edition::PartsKey({c, std::to_string(r.GetInt("contractid"))});
                    },
                    [](const M& r, const std::string& c, const std::string& l) {
                      return edition::PartsKey({l, c, std::to_string(r.GetInt("contractid"))});
                    }};
  s.measures = {LevelOne(), Cef(true), vendors, contracts};
  s.donut = {"NoContract", "NoCritical", "ReadyRes", "NoReady"};
  s.slices = ContractSlices;
  s.legalJoined = true;
  s.answer = "sukses";
  return s;
}


Value Int(std::int64_t v) {
  if (v >= INT32_MIN && v <= INT32_MAX) return Value(static_cast<std::int32_t>(v));
  return Value(v);
}

List Tally(const SideSpec& s, const std::vector<M>& rows, bool withIds) {
  std::vector<std::string> countries;
  std::unordered_set<std::string> countrySeen, legalSeen;
  std::map<std::string, std::vector<std::string>> legalsOf;
  std::vector<Seen> countryMeasures(s.measures.size()), legalMeasures(s.measures.size());
  Seen critical, other, legalCritical, legalOther;
  std::map<std::string, std::vector<std::int64_t>> donuts;
  auto donutOf = [&](const std::string& g) -> std::vector<std::int64_t>& {
    auto& d = donuts[g];
    if (d.empty()) d.assign(s.donut.size(), 0);
    return d;
  };
  for (const M& r : rows) {
    const std::string c = Text(r, s.countryField);
    const std::string l = Text(r, s.legalField);
    const std::string g = l + " ~ " + c;
    if (countrySeen.insert(c).second) countries.push_back(c);
    if (legalSeen.insert(g).second) legalsOf[c].push_back(l);
    for (std::size_t i = 0; i < s.measures.size(); ++i) {
      const Measure& m = s.measures[i];
      if (m.when && !m.when(r)) continue;
      const std::string key = m.countryKey(r, c, l);
      countryMeasures[i].Add(c, key);
      legalMeasures[i].Add(g, m.legalKey ? m.legalKey(r, c, l) : l + " ~ " + key);
    }
    const std::string service = c + Text(r, "parentprocessname") + Text(r, "servicedescription") +
                                Text(r, "processname") + Text(r, "functiontype");
    if (Text(r, "pfpcritical") == "Y") {
      critical.Add(c, service);
      legalCritical.Add(g, l + " ~ " + service);
    } else {
      other.Add(c, service);
      legalOther.Add(g, l + " ~ " + service);
    }
    const std::int64_t w = r.GetInt("count");
    for (int slice : s.slices(r)) {
      donutOf(c)[slice] += w;
      donutOf(g)[slice] += w;
    }
  }

  auto donutList = [&](const std::string& group, std::int64_t& total) {
    List l = List::Make();
    total = 0;
    const auto& d = donutOf(group);
    for (std::size_t i = 0; i < s.donut.size(); ++i) {
      l.push_back(Value(M{{"value", Int(d[i])}, {"category", Value(s.donut[i])}}));
      total += d[i];
    }
    return l;
  };
  List docs = List::Make();
  for (const std::string& c : countries) {
    M doc = M::Make();
    if (withIds) doc.Set("_id", Value(toolkit::ObjectId::New()));
    doc.Set("Country", Value(c));
    List legal = List::Make();
    for (const std::string& l : legalsOf[c]) {
      const std::string g = l + " ~ " + c;
      M e{{"Country", Value(c)}, {"CountryLegal", Value(s.legalJoined ? g : l)}};
      for (std::size_t i = 0; i < s.measures.size(); ++i) e.Set(s.measures[i].name, Int(legalMeasures[i].Of(g)));
      e.Set("CriticalService", Value(Share(legalCritical.Of(g), legalOther.Of(g))));
      std::int64_t total = 0;
      List d = donutList(g, total);
      e.Set("TotalDonutLegal", Int(total));
      e.Set("DetailsDonut", Value(d));
      legal.push_back(Value(e));
    }
    for (std::size_t i = 0; i < s.measures.size(); ++i) doc.Set(s.measures[i].name, Int(countryMeasures[i].Of(c)));
    doc.Set("LegalEntity", Int(static_cast<std::int64_t>(legalsOf[c].size())));
    doc.Set("CriticalService", Value(Share(critical.Of(c), other.Of(c))));
    std::int64_t total = 0;
    List d = donutList(c, total);
    doc.Set("TotalDonut", Int(total));
    doc.Set("DetailsDonut", Value(d));
    doc.Set("DetailsLegal", Value(legal));
    docs.push_back(Value(doc));
  }
  return docs;
}

}  // namespace live::summary
