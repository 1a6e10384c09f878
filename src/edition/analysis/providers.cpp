/*
 * Shapes grouped supplier and asset rows into chart series, asset counts and grouping keys. The
 * series are ranked before output, highest total first and equal totals by name descending, so the
 * order doesn't depend on how rows arrive. A provider's amount is first given a scope by
 * ProviderScope, then summed under that scope by ScopeTally::Add, and Lists must come last because
 * it reads the sums. The asset key functions return the fields to group by and may also narrow the
 * caller's match, so the match should be used only after the call.
 */
#include "edition/analysis/providers.h"

#include <algorithm>
#include <set>
#include <utility>

namespace edition::analysis {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The position here is the index into Amounts::scope, and the text is both what ProviderScope
// returns and the output key in Lists. The loops over it are fixed at 4.
constexpr std::string_view kScopes[] = {"gbs", "intra", "inentity", "other"};
// Compared exactly, so a country in another letter case doesn't count as intra.
constexpr std::string_view kIntraCountries[] = {"HONG KONG", "SINGAPORE", "UNITED ARAB EMIRATES",
                                                "UNITED KINGDOM", "UNITED STATES OF AMERICA"};

}  // namespace

M Series(const std::string& name, double value, double count) {
  return M{{"Country", Value(name)}, {"Value", Value(value)}, {"Count", Value(count)}};
}

toolkit::List RankedSeries(const std::map<std::string, double>& counts) {
  std::vector<std::pair<std::string, double>> rows(counts.begin(), counts.end());
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return x.second > y.second;
    return x.first > y.first;
  });
  toolkit::List out = toolkit::List::Make();
  for (const auto& [name, n] : rows) out.push_back(Value(Series(name, n, n)));
  return out;
}

// Counts distinct supplier ids per category and flag. With s1 and s2 under "Y" and s1 under "N",
// the category's Value is 3 in all three lists, while Count is 2 in external, 1 in internal and 0
// in underreview.
M SystemsSeries(const toolkit::List& rows) {
  std::map<std::string, std::set<std::string>[3]> cats;
  for (const Value& v : rows.items()) {
    const M key = v.ToMap().Get("_id").ToMap();
    // The category is created before the flag is checked, so one whose rows all have another flag
    // still appears, with zeros.
    auto& sets = cats[key.GetString("categoryname_")];
    const std::string flag = key.GetString("systemexternalyn");
    const int kind = flag == "Y" ? 0 : flag == "N" ? 1 : flag == "NULL" ? 2 : -1;
    if (kind >= 0) sets[kind].insert(key.GetString("supplierid"));
  }
  // Holds pointers to the set arrays inside cats, which must stay unchanged until the lists are
  // built.
  std::vector<std::pair<std::string, const std::set<std::string>*>> order;
  for (const auto& [name, sets] : cats) order.push_back({name, sets});
  auto total = [](const std::set<std::string>* s) {
    return double(s[0].size() + s[1].size() + s[2].size());
  };
  std::sort(order.begin(), order.end(), [&](const auto& x, const auto& y) {
    if (total(x.second) != total(y.second)) return total(x.second) > total(y.second);
    return x.first > y.first;
  });
  M out = M::Make();
  const char* names[] = {"external", "internal", "underreview"};
  for (int i = 0; i < 3; ++i) {
    toolkit::List l = toolkit::List::Make();
    for (const auto& [name, s] : order) l.push_back(Value(Series(name, total(s), double(s[i].size()))));
    out.Set(names[i], Value(l));
  }
  return out;
}

// A case-sensitive substring test; an empty marker would match every entity.
bool IsGbsEntity(std::string_view le, std::string_view marker) {
  return le.find(marker) != std::string_view::npos ||
         le.find("Global Business Services") != std::string_view::npos;
}

// The first match wins: a "Teams" entity containing the marker is gbs, not inentity. An "IGS" row
// is intra only if both the entity name and the country match, otherwise other.
std::string_view ProviderScope(std::string_view le, std::string_view type,
                               std::string_view country, std::string_view marker) {
  if (IsGbsEntity(le, marker)) return "gbs";
  if (type == "Teams") return "inentity";
  if (type == "IGS" && le == "Aldermoor Bank" &&
      std::find(std::begin(kIntraCountries), std::end(kIntraCountries), country) !=
          std::end(kIntraCountries)) {
    return "intra";
  }
  return "other";
}

void ScopeTally::Add(const std::string& name, std::string_view scope, double amount) {
  // Creates the name's entry even if the scope is unknown and the amount is then not added.
  Amounts& a = names_[name];
  for (int i = 0; i < 4; ++i) {
    if (kScopes[i] == scope) a.scope[i] += amount;
  }
}

M ScopeTally::Lists(double threshold) const {
  struct Row {
    std::string name;
    double total;
    const Amounts* a;
  };
  std::vector<Row> rows;
  for (const auto& [name, a] : names_) {
    // Floating-point sums depend on the order of addition, so a fixed order keeps the threshold
    // test and ties repeatable.
    const double total = ((a.scope[0] + a.scope[1]) + a.scope[2]) + a.scope[3];
    // Strictly greater: with threshold 0, a total of 0 is left out.
    if (total > threshold) rows.push_back({name, total, &a});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    if (x.total != y.total) return x.total > y.total;
    return x.name > y.name;
  });
  M out = M::Make();
  for (int i = 0; i < 4; ++i) {
    List l = List::Make();
    // Every list has the same names in the same order; only Count differs by scope.
    for (const Row& r : rows) l.push_back(Value(Series(r.name, r.total, r.a->scope[i])));
    out.Set(std::string(kScopes[i]), Value(l));
  }
  return out;
}

// ---- assets ----

Value FieldsKey(std::initializer_list<const char*> fields, std::string_view from) {
  // With from "$", the field buildingid becomes the entry buildingid: "$buildingid".
  M key = M::Make();
  for (const char* field : fields) key.Set(field, Value(std::string(from) + field));
  return Value(key);
}

void AssetCounts::Add(const M& key) {
  buildings_.insert(key.GetString("buildingid"));
  centres_.insert(key.GetString("systemshublocation"));
  // Building and hub location are taken from rows of every supplier type; only the supplier ids
  // below are limited to Systems.
  if (key.GetString("suppliertype") != "Systems") return;
  const std::string flag = key.GetString("systemexternalyn");
  if (flag == "Y") external_.insert(key.GetString("supplierid"));
  if (flag == "N") internal_.insert(key.GetString("supplierid"));
}

Value AssetCounts::Rows() const {
  auto row = [](const char* label, std::size_t n) {
    return Value(M{{"_id", Value(label)}, {"Count", Value(std::int64_t(n))}});
  };
  return Value(List{row("Buildings", buildings_.size()), row("Data Centers", centres_.size()),
                    row("External Systems", external_.size()),
                    row("Internal Systems", internal_.size())});
}

namespace {

void SystemsOnly(M& match, const char* externalFlag) {
  match.Set("suppliertype", Value("Systems"));
  match.Set("systemexternalyn", Value(externalFlag));
}

}  // namespace

// The second part is the path of the id inside the grouped "_id". Buildings and data centres leave
// match untouched.
AssetListKey ModalAssetKey(std::string_view flag, M& match) {
  if (flag == "Buildings") return {FieldsKey({"buildingid", "buildingname"}), "_id.buildingid"};
  if (flag == "Data Centers") return {FieldsKey({"systemshublocation"}), "_id.systemshublocation"};
  SystemsOnly(match, flag == "External System" ? "Y" : "N");
  return {FieldsKey({"supplierid", "suppliername"}), "_id.supplierid"};
}

Value DetailAssetKey(std::string_view code, M& match) {
  if (code == "BLD") return FieldsKey({"buildingid", "buildingname"});
  if (code == "DC") return FieldsKey({"systemshublocation", "hublocationcountry"});
  if (code == "ES" || code == "IS") {
    SystemsOnly(match, code == "ES" ? "Y" : "N");
    return FieldsKey({"supplierid", "suppliername"});
  }
  // An unknown code gives an empty key and leaves match as it was.
  return Value(M::Make());
}

}  // namespace edition::analysis
