#include "edition/analysis/providers.h"

#include <algorithm>


namespace edition::analysis {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr std::string_view kScopes[] = {"gbs", "intra", "inentity", "other"};
constexpr std::string_view kIntraCountries[] = {"HONG KONG", "SINGAPORE", "UNITED ARAB EMIRATES",
                                                "UNITED KINGDOM", "UNITED STATES OF AMERICA"};

}  // namespace

M Series(const std::string& name, double value, double count) {
  return M{{"Country", Value(name)}, {"Value", Value(value)}, {"Count", Value(count)}};
}

bool IsGbsEntity(std::string_view le) {
  return le.find("Zediv") != std::string_view::npos ||
         le.find("Global Business Services") != std::string_view::npos;
}

std::string_view ProviderScope(std::string_view le, std::string_view type,
                               std::string_view country) {
  if (IsGbsEntity(le)) return "gbs";
  if (type == "Teams") return "inentity";
  if (type == "IGS" && le == "Aldermoor Bank" &&
      std::find(std::begin(kIntraCountries), std::end(kIntraCountries), country) !=
          std::end(kIntraCountries)) {
    return "intra";
  }
  return "other";
}

void ScopeTally::Add(const std::string& name, std::string_view scope, double amount) {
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
    const double total = ((a.scope[0] + a.scope[1]) + a.scope[2]) + a.scope[3];
    if (total > threshold) rows.push_back({name, total, &a});
  }
  std::sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    if (x.total != y.total) return x.total > y.total;
    return x.name > y.name;
  });
  M out = M::Make();
  for (int i = 0; i < 4; ++i) {
    List l = List::Make();
    for (const Row& r : rows) l.push_back(Value(Series(r.name, r.total, r.a->scope[i])));
    out.Set(std::string(kScopes[i]), Value(l));
  }
  return out;
}

}  // namespace edition::analysis
