// The provider scope of a supplier and the per-scope tally of the provider
// charts (critical providers, their FTE, FTE by supplier location).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/value.h"

namespace edition::analysis {

// A GBS entity: the legal entity contains the edition's GBS marker (live's
// "Zediv" unless told) or "Global Business Services" (exact bytes).
inline constexpr std::string_view kLiveGbsMarker = "Zediv";
bool IsGbsEntity(std::string_view legalEntity, std::string_view marker = kLiveGbsMarker);

// "gbs", "intra", "inentity" or "other", by the first test that holds: a GBS
// entity; type "Teams"; type "IGS" of "Aldermoor Bank" in one of the five
// intra-group countries; anything else. Comparisons are exact.
std::string_view ProviderScope(std::string_view legalEntity, std::string_view type,
                               std::string_view country,
                               std::string_view marker = kLiveGbsMarker);

// A series row of the provider charts: {Country: name, Value, Count}.
toolkit::M Series(const std::string& name, double value, double count);

// One series row per name {Country: name, Value: n, Count: n}, ordered by
// Value descending, then name descending in byte order.
toolkit::List RankedSeries(const std::map<std::string, double>& counts);

// The systems chart from rows grouped by supplier, business and external
// flag ({"_id": {supplierid, categoryname_, systemexternalyn}}): per business
// the distinct suppliers flagged "Y", "N" and "NULL" (exact), as
// {"external", "internal", "underreview"} lists of series rows with Value the
// business's total and Count the list's own figure; every business met is in
// all three lists, ordered by total descending, then name descending.
toolkit::M SystemsSeries(const toolkit::List& rows);

// Amounts per name in each of the four scopes.
class ScopeTally {
 public:
  void Add(const std::string& name, std::string_view scope, double amount);
  // {"gbs", "intra", "inentity", "other"}: one row {Country: name, Value:
  // total over the scopes, Count: the name's amount in the list's scope} per
  // name whose total is above `threshold`, in each list; ordered by Value
  // descending, then name descending in byte order.
  toolkit::M Lists(double threshold) const;

 private:
  struct Amounts {
    double scope[4] = {0, 0, 0, 0};
  };
  std::map<std::string, Amounts> names_;
};

}  // namespace edition::analysis
