// Filters: one condition of a query, and the in-memory test of a record
// against a list of them.
//
// A Filter is a typed record, so it can live inside values: the Value of an
// "$and" or "$or" filter is a toolkit::List whose items are Filter record
// values (FilterFromValue reads one back). Maps with the keys Field, Op and
// Value are read back too.
//
// Operators: "$eq", "$ne", "$gt", "$gte", "$lt", "$lte" (one value), "$in",
// "$nin" (list of values), "$contains" (list of texts, matched ignoring case),
// "$startwith", "$endwith" (one text), "$and", "$or" (list of filters, empty
// Field).
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/record.h"
#include "toolkit/value.h"

namespace holdra {

struct Filter {
  std::string Field;  // dotted names are paths into nested maps; empty for $and/$or
  std::string Op;
  toolkit::Value Value;

  NORVEX_RECORD(Filter, "holdra.Filter", NV_FIELD(Field), NV_FIELD(Op), NV_FIELD(Value))
};

// Reads a filter held in a value: a Filter record value, or a map with the
// keys Field, Op and Value (any letter case). False for anything else.
bool FilterFromValue(const toolkit::Value& v, Filter& out);

// ---- makers ----
Filter In(std::string field, std::vector<toolkit::Value> invalues);
Filter Nin(std::string field, std::vector<toolkit::Value> invalues);
Filter Contains(std::string field, std::vector<std::string> values);
Filter And(std::vector<Filter> fs);
Filter Or(std::vector<Filter> fs);

// Variadic forms: In("country", "KE", "UG"), Contains("name", "abc"),
// And(f1, f2, f3).
template <class... A>
  requires(sizeof...(A) != 1 || (!std::same_as<std::decay_t<A>, std::vector<toolkit::Value>> && ...))
Filter In(std::string field, const A&... invalues) {
  return In(std::move(field), std::vector<toolkit::Value>{toolkit::Value(invalues)...});
}
template <class... A>
  requires(sizeof...(A) != 1 || (!std::same_as<std::decay_t<A>, std::vector<toolkit::Value>> && ...))
Filter Nin(std::string field, const A&... invalues) {
  return Nin(std::move(field), std::vector<toolkit::Value>{toolkit::Value(invalues)...});
}
template <class... A>
  requires(std::convertible_to<const A&, std::string_view> && ...)
Filter Contains(std::string field, const A&... values) {
  return Contains(std::move(field), std::vector<std::string>{std::string(std::string_view(values))...});
}
template <class... F>
  requires(std::same_as<F, Filter> && ...)
Filter And(const F&... fs) {
  return And(std::vector<Filter>{fs...});
}
template <class... F>
  requires(std::same_as<F, Filter> && ...)
Filter Or(const F&... fs) {
  return Or(std::vector<Filter>{fs...});
}

// ---- in-memory matching ----

// Finds the filter's field in v: a member named exactly like Field first;
// otherwise, for a dotted Field, the path through nested maps. A path that
// passes through a value that is not a map is not found.
std::pair<bool, toolkit::Value> CheckValue(const toolkit::M& v, const Filter& f);

// Whether the filter holds for one field value. "$contains", "$startwith" and
// "$endwith" match the filter's text literally ("$contains" ignoring case,
// the other two with case kept) and hold only for text values. A Value
// without the form its operator needs gives no match.
bool MatchV(const toolkit::Value& v, const Filter& f);

// Whether the record matches the filters: no filter fails and at least one
// holds. A filter on an absent field holds only for "$ne" and "$nin". "$and"
// and "$or" test their sub-filters one at a time; without sub-filters, and
// for a filter without Field and with another operator, the filter changes
// nothing.
bool MatchM(const toolkit::M& v, const std::vector<Filter>& filters);

// The text with every regular-expression metacharacter (\ . + * ? ( ) [ ] { }
// | ^ $) preceded by a backslash, so that a pattern built from it matches the
// text literally.
std::string QuoteRegexMeta(std::string_view text);

}  // namespace holdra
