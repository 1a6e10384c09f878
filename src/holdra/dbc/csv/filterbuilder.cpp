#include <string>
#include <utility>

#include "cast/cast.h"
#include "holdra/dbc/csv/csv.h"
#include "holdra/dbc/csv/internal.h"
#include "holdra/filter.h"
#include "toolkit/fmt.h"
#include "toolkit/record.h"

namespace holdra::csv {

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

// The value under the placeholder v names ("@" and a name), or v itself.
Value Placeholder(const Value& v, const M& in) {
  const std::string text = cast::ToString(v);
  if (text.empty() || text[0] != '@') return v;
  const Value* found = in.Find(text);
  return found ? *found : v;
}

// The text a pattern is built from: a text as it is, a list as "[a b]".
std::string PatternText(const Value& v) {
  if (const std::string* s = v.AsString()) return *s;
  return toolkit::FormatV(v);
}

Value RegexCondition(const std::string& field, std::string pattern) {
  return Value(M{{field, Value(M{{"$regex", Value(std::move(pattern))}, {"$options", Value("i")}})}});
}

}  // namespace

void ReadVariable(Filter& f, const M& in) {
  f.Field = toolkit::LowerAscii(f.Field);
  const List* list = f.Value.AsList();
  if ((f.Op == "$and" || f.Op == "$or") && list) {
    // A new list: the query's own parts stay as they were built.
    List subs = List::Make();
    for (const Value& item : list->items()) {
      Filter sub;
      if (!FilterFromValue(item, sub)) {
        subs.push_back(item);
        continue;
      }
      ReadVariable(sub, in);
      subs.push_back(Value(sub));
    }
    f.Value = Value(subs);
    return;
  }
  if (f.Value.IsNil()) return;
  if (list) {
    List filled = List::Make();
    for (const Value& item : list->items()) filled.push_back(Placeholder(item, in));
    f.Value = Value(filled);
    return;
  }
  f.Value = Placeholder(f.Value, in);
}

bool getCondition(const QueryCondition& cond, const M& row) {
  if (cond.where.empty()) return true;
  return MatchM(row, cond.where);
}

std::vector<Filter> PreparedWhere(const PartGroups& g, const M& in) {
  std::vector<Filter> out;
  for (const QueryPart& p : g.All(QueryPartWhere)) {
    const List* l = p.Value.AsList();
    if (!l) continue;
    for (const Value& v : l->items()) {
      Filter f;
      if (!FilterFromValue(v, f)) continue;
      ReadVariable(f, in);
      out.push_back(std::move(f));
    }
  }
  return out;
}

Outcome<Value> FilterBuilder::BuildFilter(const Filter& given) {
  const std::string field = toolkit::LowerAscii(given.Field);
  const std::string& op = given.Op;
  const Value& value = given.Value;
  if (op == "$eq") return {Value(M{{field, value}}), {}};
  if (op == "$ne" || op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte" || op == "$in" ||
      op == "$nin") {
    return {Value(M{{field, Value(M{{op, value}})}}), {}};
  }
  // Pattern texts are quoted, so they match literally, as the row test does.
  if (op == "$contains") return {RegexCondition(field, ".*" + QuoteRegexMeta(PatternText(value)) + ".*"), {}};
  if (op == "$startwith") return {RegexCondition(field, "^" + QuoteRegexMeta(PatternText(value)) + ".*$"), {}};
  if (op == "$endwith") return {RegexCondition(field, "^.*" + QuoteRegexMeta(PatternText(value)) + "$"), {}};
  if (op == "$and" || op == "$or") {
    const List* subs = value.AsList();
    return {Value(M{{op, Value(subs ? BuildSubFilters(*this, *subs) : List::Make())}}), {}};
  }
  return {Value(), toolkit::Error::New("Filter Op " + op + " is not defined")};
}

Outcome<Value> FilterBuilder::CombineFilters(const List& mfs) { return {CombineWithAnd(mfs), {}}; }

}  // namespace holdra::csv
