/*
 * Turns a filter into a MongoDB condition map, choosing the shape by the operator's text.
 * Comparison operators keep their own name as the key under the field, text operators become
 * regular expressions that ignore case, and $and / $or pass this builder along with their list, so
 * that nested filters are translated by the same rules. An unfit list value or an unknown operator
 * gives an error beside an empty Value.
 */
#include <string>
#include <utility>

#include "holdra/dbc/mongo/mongo.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "toolkit/fmt.h"

namespace holdra::mongo {

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Outcome;
using toolkit::Value;

Outcome<Value> Fail(std::string text) { return {Value(), toolkit::Error::New(std::move(text))}; }

// A text of a filter's Value in its plain form.
std::string PlainText(const Value& v) {
  // Text is used as it stands; a value of another kind is formatted first, so it can serve as a
  // pattern too.
  if (const std::string* s = v.AsString()) return *s;
  return toolkit::FormatV(v);
}

// Takes a finished pattern: quoting the text and adding anchors is the caller's part.
Value RegexCondition(const std::string& field, std::string pattern) {
  M cond{{"$regex", Value(std::move(pattern))}, {"$options", Value("i")}};
  return Value(M{{field, Value(cond)}});
}

Outcome<Value> ContainsCondition(const Filter& f) {
  const List* texts = f.Value.AsList();
  if (!texts) return Fail("Filter Op " + f.Op + " needs a list of texts");
  if (texts->empty()) {
    // No text to look for: a condition that matches nothing, as the
    // in-memory test does.
    return {Value(M{{f.Field, Value(M{{"$in", Value(List::Make())}})}}), {}};
  }
  auto one = [&](const Value& t) {
    return RegexCondition(f.Field, ".*" + QuoteRegexMeta(PlainText(t)) + ".*");
  };
  // A single text stays a plain field condition; "x" and "y" give two patterns under $or, so
  // either may match.
  if (texts->size() == 1) return {one(texts->at(0)), {}};
  List alternatives = List::Make();
  for (const Value& t : texts->items()) alternatives.push_back(one(t));
  return {Value(M{{"$or", Value(alternatives)}}), {}};
}

}  // namespace

Outcome<Value> FilterBuilder::BuildFilter(const Filter& f) {
  const std::string& op = f.Op;
  if (op == "$eq") return {Value(M{{f.Field, f.Value}}), {}};
  if (op == "$ne" || op == "$gt" || op == "$gte" || op == "$lt" || op == "$lte" || op == "$in" ||
      op == "$nin") {
    return {Value(M{{f.Field, Value(M{{op, f.Value}})}}), {}};
  }
  if (op == "$contains") return ContainsCondition(f);
  if (op == "$startwith") {
    // Quoting comes before the anchors are added, or "^" and "$" would be quoted too: "a.b" gives
    // "^a\.b.*$".
    return {RegexCondition(f.Field, "^" + QuoteRegexMeta(PlainText(f.Value)) + ".*$"), {}};
  }
  if (op == "$endwith") {
    return {RegexCondition(f.Field, "^.*" + QuoteRegexMeta(PlainText(f.Value)) + "$"), {}};
  }
  if (op == "$and" || op == "$or") {
    const List* subs = f.Value.AsList();
    if (!subs) return Fail("Filter Op " + op + " needs a list of filters");
    return {Value(M{{op, Value(BuildSubFilters(*this, *subs))}}), {}};
  }
  return Fail("Filter Op " + op + " is not defined");
}

Outcome<Value> FilterBuilder::CombineFilters(const List& mfs) { return {CombineWithAnd(mfs), {}}; }

}  // namespace holdra::mongo
