// Daily statistics tables: mapped, validated and confirmed raw records per
// supplier type for the PSG ids that the mapping-process report lists. The
// database groups both sources; the step joins the grouped rows.
#include <array>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "holdra/connection.h"
#include "holdra/query.h"
#include "live/generate/frame.h"
#include "live/widgets/pipe.h"
#include "live/widgets/steps.h"
#include "toolkit/fmt.h"

namespace live::widgets {

namespace {

using detail::KeyText;
using detail::Stage;
using detail::Texts;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Keys = std::vector<std::string>;

constexpr std::string_view kGroupSeparator = "$08205$";
const char* const kMeasures[] = {"MAPPED", "VALIDATED", "CONFIRMED"};

// Report fields under the names the steps group them by.
const std::map<std::string, std::string, std::less<>>& ReportSource() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"region", "$Region_Name"},
      {"receivercountry", "$Receiving_Country"},
      {"receiverlegalentity", "$Legal_Entity_Name"},
      {"categoryname_", "$Category"},
      {"psgid", "$PSG_Id"}};
  return m;
}

// The names a group value is written under.
std::string OutputName(const std::string& key) {
  return key == "categoryname_" ? "categoryname" : key;
}

enum class Table { One, Two, Three, Four };

struct Variant {
  Table table;
  const char* target;
  Keys reportKeys;  // report grouping (psgid last)
  Keys rawKeys;     // raw grouping
  Keys matchKeys;   // the match key, read from both groupings
  Keys groupKeys;   // one output record per distinct group
};

const Variant& VariantOf(Table t) {
  static const Variant one{Table::One,
                           "ReportDailyStatsOne_temp",
                           {"region", "receivercountry", "receiverlegalentity", "categoryname_", "psgid"},
                           {"receivercountry", "receiverlegalentity", "categoryname_", "suppliertype",
                            "status", "psgid"},
                           {"receivercountry", "receiverlegalentity", "categoryname_", "psgid"},
                           {"region", "receivercountry", "receiverlegalentity", "categoryname_"}};
  static const Variant two{Table::Two,
                           "ReportDailyStatsTwo_temp",
                           {"categoryname_", "psgid"},
                           {"categoryname_", "suppliertype", "status", "psgid"},
                           {"categoryname_", "psgid"},
                           {"categoryname_"}};
  static const Variant three{Table::Three,
                             "ReportDailyStatsThree_temp",
                             {"region", "receivercountry", "psgid"},
                             {"receivercountry", "suppliertype", "status", "psgid"},
                             {"receivercountry", "psgid"},
                             {"region", "receivercountry"}};
  static const Variant four{Table::Four, "ReportDailyStatsFour_temp", three.reportKeys,
                            three.rawKeys, three.matchKeys, {}};
  switch (t) {
    case Table::One: return one;
    case Table::Two: return two;
    case Table::Three: return three;
    case Table::Four: return four;
  }
  return one;
}

// "IGS" counts as "Teams"; every FMI kind as "FMI".
std::string FoldSupplierType(const std::string& s) {
  if (s == "IGS") return "Teams";
  if (s.find("FMI") != std::string::npos) return "FMI";
  return s;
}

// The parts joined with no separator, as the statistics have always matched.
std::string JoinKey(const M& key, const Keys& names) {
  std::string out;
  for (const std::string& n : names) out += KeyText(key, n);
  return out;
}

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const std::size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::vector<std::string> Split(const std::string& s, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(sep, from);
    if (at == std::string::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + sep.size();
  }
}

// The three measures of one supplier type.
using Measures = std::array<std::int64_t, 3>;
// Counters by match key or group key, then by supplier type (numbered as
// met, see TypeNumbers); a type never counted under a key reads as zeros.
using Counters = std::unordered_map<std::string, std::vector<Measures>>;

// Supplier types numbered in the order they are met.
struct TypeNumbers {
  std::unordered_map<std::string, std::size_t> number;
  std::size_t Of(const std::string& s) { return number.try_emplace(s, number.size()).first->second; }
};

Measures& CountersOf(Counters& c, const std::string& key, std::size_t type) {
  std::vector<Measures>& perType = c[key];
  if (perType.size() <= type) perType.resize(type + 1, Measures{});
  return perType[type];
}

std::int64_t CounterOf(const Counters& c, const std::string& key, std::size_t type, int m) {
  auto it = c.find(key);
  if (it == c.end() || it->second.size() <= type) return 0;
  return it->second[type][std::size_t(m)];
}

// An ordered list without repeats.
struct UniqueList {
  std::vector<std::string> items;
  std::unordered_set<std::string> seen;
  void Add(const std::string& s) {
    if (seen.insert(s).second) items.push_back(s);
  }
};

std::string RunDailyStat(Table t, generate::StepOutput& out, const std::string& raw,
                         const std::string& mapping) {
  const Variant& v = VariantOf(t);
  holdra::IConnection& c = out.conn;

  // Distinct report rows with a PSG id.
  M reportId = M::Make();
  for (const std::string& k : v.reportKeys) reportId.Set(k, Value(ReportSource().at(k)));
  List reportStages{Stage("$match", Value(M{{"PSG_Id", Value(M{{"$ne", Value("NULL")}})}})),
                    Stage("$group", Value(M{{"_id", Value(reportId)}}))};
  detail::PipeRows report = detail::RunPipe(c, mapping, reportStages);
  if (report.noCursor) return std::string(detail::kNoCursor);
  if (report.err) return report.err.Text();

  // Raw records with a PSG id and a counted status, grouped and counted.
  M rawMatch{{"psgid", Value(M{{"$ne", Value("NULL")}})},
             {"status", Value(M{{"$in", Value(Texts({"I", "V", "C"}))}})}};
  List rawStages{Stage("$match", Value(rawMatch)),
                 Stage("$group", Value(M{{"_id", Value(detail::FieldRefs(v.rawKeys))},
                                         {"count", Value(M{{"$sum", Value(1)}})}}))};
  detail::PipeRows grouped = detail::RunPipe(c, raw, rawStages);
  if (grouped.noCursor) return std::string(detail::kNoCursor);
  if (grouped.err) return grouped.err.Text();

  std::set<std::string> supplierTypes;
  TypeNumbers types;
  Counters perMatch;
  std::unordered_map<std::string, std::string> psgOfMatch;
  for (const M& row : grouped.rows) {
    const M key = row.Get("_id").ToMap();
    const std::string s = FoldSupplierType(KeyText(key, "suppliertype"));
    const std::string status = KeyText(key, "status");
    const std::int64_t n = row.GetInt("count");
    const std::string m = JoinKey(key, v.matchKeys);
    supplierTypes.insert(s);
    Measures& counts = CountersOf(perMatch, m, types.Of(s));
    counts[0] += n;
    if (status == "V" || status == "C") counts[1] += n;
    if (status == "C") counts[2] += n;
    psgOfMatch[m] = KeyText(key, "psgid");
  }
  // The supplier types in name order, with their numbers.
  std::vector<std::pair<std::string, std::size_t>> typeOrder;
  for (const std::string& s : supplierTypes) typeOrder.emplace_back(s, types.Of(s));

  auto setMeasures = [&](M& rec, const Counters& from, const std::string& key) {
    for (const auto& [s, type] : typeOrder) {
      for (int i = 0; i < 3; ++i) rec.Set(s + kMeasures[i], Value(CounterOf(from, key, type, i)));
    }
  };

  // The target is filled with new ids: rows left by an interrupted run would
  // otherwise be counted twice.
  if (toolkit::Error e = detail::ClearStaging(c, out.target)) return e.Text();
  // Each record saved as by one save (a failure printed and noted), the
  // records gathered and written together.
  generate::detail::SaveAll save(c, out.target, [&out](const toolkit::Error& e) { out.SaveFailed(e); });
  auto store = [&save](const M& rec) { save.Add(Value(rec)); };

  if (t == Table::Four) {
    for (const M& row : report.rows) {
      const M key = row.Get("_id").ToMap();
      const std::string m = JoinKey(key, v.matchKeys);
      auto psg = psgOfMatch.find(m);
      M rec{{"_id", Value(toolkit::ObjectId::New())},
            {"region", Value(KeyText(key, "region"))},
            {"receivercountry", Value(KeyText(key, "receivercountry"))},
            {"psgiddetail", Value(psg == psgOfMatch.end() ? std::string() : psg->second)},
            {"psgidgeneral", Value(KeyText(key, "psgid"))}};
      setMeasures(rec, perMatch, m);
      store(rec);
    }
    save.Flush();
    return "oke";
  }

  // Per group: its PSG ids (all and detailed) and the sums of its rows.
  std::map<std::string, std::pair<UniqueList, UniqueList>> psgids;
  std::vector<std::string> groupOrder;
  Counters perGroup;
  for (const M& row : report.rows) {
    const M key = row.Get("_id").ToMap();
    std::string g;
    for (std::size_t i = 0; i < v.groupKeys.size(); ++i) {
      if (i) g += kGroupSeparator;
      g += KeyText(key, v.groupKeys[i]);
    }
    const std::string m = JoinKey(key, v.matchKeys);
    const std::string psgid = KeyText(key, "psgid");
    auto [it, fresh] = psgids.try_emplace(g);
    if (fresh) groupOrder.push_back(g);
    it->second.first.Add(psgid);
    auto detailed = psgOfMatch.find(m);
    if (detailed != psgOfMatch.end() && !detailed->second.empty()) it->second.second.Add(psgid);
    auto matched = perMatch.find(m);
    std::vector<Measures>& sums = perGroup[g];
    if (sums.size() < typeOrder.size()) sums.resize(typeOrder.size(), Measures{});
    if (matched != perMatch.end()) {
      for (std::size_t type = 0; type < matched->second.size(); ++type) {
        for (std::size_t i = 0; i < 3; ++i) sums[type][i] += matched->second[type][i];
      }
    }
  }

  toolkit::Println(static_cast<std::int64_t>(groupOrder.size()), "totaaaaal");
  for (const std::string& g : groupOrder) {
    const auto& [general, detail] = psgids[g];
    M rec{{"_id", Value(toolkit::ObjectId::New())}};
    if (t == Table::Two) {
      rec.Set("categoryname", Value(Trim(g)));
    } else {
      const std::vector<std::string> parts = Split(g, kGroupSeparator);
      for (std::size_t i = 0; i < v.groupKeys.size(); ++i) {
        rec.Set(OutputName(v.groupKeys[i]), Value(Trim(i < parts.size() ? parts[i] : "")));
      }
    }
    if (t == Table::One) {
      rec.Set("psgidgeneral", Value(Texts(general.items)));
      rec.Set("psgiddetail", Value(Texts(detail.items)));
    } else {
      rec.Set("psgidgeneral", Value(static_cast<std::int64_t>(general.items.size())));
      rec.Set("psgiddetail", Value(static_cast<std::int64_t>(detail.items.size())));
    }
    setMeasures(rec, perGroup, g);
    store(rec);
  }
  save.Flush();
  return "oke";
}

// The run's step: its own connection, the table's staging collection.
std::string StepDailyStat(Table t, const std::string& raw, const std::string& mapping) {
  detail::StepConnection sc;
  if (sc.Error()) return sc.Error().Text();
  generate::StepOutput out{sc.Conn(), VariantOf(t).target, {}};
  return RunDailyStat(t, out, raw, mapping);
}

}  // namespace

std::string DailyStatOn(int table, generate::StepOutput& out, const std::string& raw,
                        const std::string& mapping) {
  if (table < 1 || table > 4) return "no daily statistics table " + std::to_string(table);
  return RunDailyStat(static_cast<Table>(table - 1), out, raw, mapping);
}

std::string DailyStatOne(const std::string& raw, const std::string& mapping) {
  return StepDailyStat(Table::One, raw, mapping);
}
std::string DailyStatTwo(const std::string& raw, const std::string& mapping) {
  return StepDailyStat(Table::Two, raw, mapping);
}
std::string DailyStatThree(const std::string& raw, const std::string& mapping) {
  return StepDailyStat(Table::Three, raw, mapping);
}
std::string DailyStatFour(const std::string& raw, const std::string& mapping) {
  return StepDailyStat(Table::Four, raw, mapping);
}

}  // namespace live::widgets
