// The provider scope of a supplier and the per-scope tally of the provider
// charts (critical providers, their FTE, FTE by supplier location).
#pragma once

#include <initializer_list>
#include <map>
#include <set>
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

// A group key of the named fields, each taken from the field of the same
// name: {field: "<from><field>"} ("$" reads a record's field, "$_id." a
// grouped row's key).
toolkit::Value FieldsKey(std::initializer_list<const char*> fields, std::string_view from = "$");

// The asset chart's counts from rows grouped by building, hub location,
// supplier, external flag and supplier type (each row's `_id`): distinct
// buildings, distinct data centres (hub locations), and the distinct
// suppliers of type "Systems" flagged "Y" (external) and "N" (internal).
class AssetCounts {
 public:
  void Add(const toolkit::M& key);
  // [{_id: "Buildings", Count}, {"Data Centers"}, {"External Systems"},
  // {"Internal Systems"}].
  toolkit::Value Rows() const;

 private:
  std::set<std::string> buildings_, centres_, external_, internal_;
};

// What the asset pop-up lists for the bar it names: buildings (by id),
// data centres (by hub location), or systems: the external ones for "External
// System" (without the s of the bar's label), the internal ones for any other
// flag; the systems narrow `match` to their type and flag.
struct AssetListKey {
  toolkit::Value key;
  std::string sort;
};
AssetListKey ModalAssetKey(std::string_view flag, toolkit::M& match);

// The asset detail's group key for its bar code: "BLD" buildings, "DC" data
// centres, "ES"/"IS" external/internal systems (narrowing `match`); another
// code groups everything into one row.
toolkit::Value DetailAssetKey(std::string_view code, toolkit::M& match);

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
