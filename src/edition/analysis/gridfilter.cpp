/*
 * Turns a grid's filter entries into match conditions for the database. GridConditions walks the
 * entries and hands each one that has a value to Entry, which picks a test from the route's
 * operator table, resolves the field against the route's list and lets TestValue build the
 * right-hand side. MergeGridConditions writes the same conditions into a document the caller
 * passes. An empty M from Entry means "no condition", so it is dropped rather than matched on.
 */
#include "edition/analysis/gridfilter.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "config/config.h"
#include "holdra/filter.h"

namespace edition::analysis {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

std::string Lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for a negative char, which
  // bytes above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

GridTest TestOf(const GridTable& d, std::string_view op) {
  for (const GridOperator& o : d.operators) {
    if (o.name == op) return o.test;
  }
  return d.other;
}

// Decides how an entry that can't be applied ends: a positive test must then select nothing, while
// a negated one holds for every document and can be dropped.
bool Positive(GridTest t) { return t != GridTest::NotEqual && t != GridTest::NotAnywhere; }

bool Pattern(GridTest t) {
  return t == GridTest::Prefix || t == GridTest::Suffix || t == GridTest::Anywhere ||
         t == GridTest::NotAnywhere;
}

Value Regex(GridTest t, const std::string& v, bool caseSensitive) {
  // Quoting comes before the anchors, so the ^ and $ added here keep their meaning while those
  // typed by the user match literally.
  std::string p = holdra::QuoteRegexMeta(v);
  if (t == GridTest::Prefix) p = "^" + p;
  if (t == GridTest::Suffix) p += "$";
  return Value(toolkit::Regex{p, caseSensitive ? "" : "i"});
}

// The value of one test on one field.
Value TestValue(GridTest t, const std::string& v, bool caseSensitive = false) {
  switch (t) {
    case GridTest::Equal: return Value(v);
    case GridTest::NotEqual: return Value(M{{"$ne", Value(v)}});
    case GridTest::NotAnywhere: return Value(M{{"$not", Regex(t, v, caseSensitive)}});
    default: return Regex(t, v, caseSensitive);
  }
}

M One(std::string key, Value v) { return M{{std::move(key), std::move(v)}}; }

void Warn(const GridTable& d, std::string_view field) {
  config::StdLog("WARNING " + std::string(d.route) + ": grid filter on a field no record holds: " +
                 std::string(field.substr(0, 100)));
}

// The condition of one entry; nothing (an empty M) when it adds nothing.
M Entry(const GridTable& d, const FiltersGroup& g) {
  const GridTest t = TestOf(d, g.Operator);
  const std::string& v = g.Value;
  // An over-long pattern selects nothing; its negation keeps everything.
  if (Pattern(t) && v.size() > kMaxPatternLength) return Positive(t) ? MatchNothing() : M();
  // Compared before any lower-casing, so "ReceiverName" is not taken for a label and goes on to
  // the field list below.
  if (d.labelFields && (g.Field == "suppliername" || g.Field == "receivername")) {
    const bool sup = g.Field == "suppliername";
    const std::string c = sup ? "suppliercountry" : "receivercountry";
    const std::string l = sup ? "supplierlegalentity" : "receiverlegalentity";
    switch (t) {
      case GridTest::Equal:
      case GridTest::Anywhere:
        return One("$or", Value(List{Value(One(c, TestValue(t, v))), Value(One(l, TestValue(t, v)))}));
      case GridTest::NotEqual:
      case GridTest::NotAnywhere:
        // Negation turns the $or into $and: a label differs from the value only when both its
        // country and its legal entity do.
        return One("$and",
                   Value(List{Value(One(c, TestValue(t, v))), Value(One(l, TestValue(t, v)))}));
      case GridTest::Prefix: return One(c, TestValue(t, v));
      case GridTest::Suffix: return One(l, TestValue(t, v));
    }
  }
  const std::string key = d.anyCaseFields ? StoredFieldOf(d.fields, g.Field) : Lower(g.Field);
  if (key.empty() || !KnownField(d, key)) {
    Warn(d, key);
    return Positive(t) ? MatchNothing() : M();
  }
  return One(key, TestValue(t, v, d.caseSensitive));
}

}  // namespace

std::vector<GridOperator> ExactOperators() {
  return {{"eq", GridTest::Equal},
          {"neq", GridTest::NotEqual},
          {"doesnotcontain", GridTest::NotEqual},
          {"startswith", GridTest::Prefix},
          {"endswith", GridTest::Suffix}};
}

std::vector<GridOperator> PatternOperators() {
  return {{"eq", GridTest::Anywhere},
          {"neq", GridTest::NotAnywhere},
          {"doesnotcontain", GridTest::NotAnywhere},
          {"startswith", GridTest::Prefix},
          {"endswith", GridTest::Suffix}};
}

std::string StoredFieldOf(const std::vector<std::string_view>& fields, std::string_view text) {
  for (std::string_view f : fields) {
    if (f == text) return std::string(f);
  }
  const std::string lower = Lower(std::string(text));
  for (std::string_view f : fields) {
    if (f.size() == lower.size() && Lower(std::string(f)) == lower) return std::string(f);
  }
  return "";
}

bool KnownField(const GridTable& d, std::string_view field) {
  return std::find(d.fields.begin(), d.fields.end(), field) != d.fields.end();
}

// An $in over an empty list is true for no _id, hence for no document.
M MatchNothing() { return M{{"_id", Value(M{{"$in", Value(List::Make())}})}}; }

std::vector<M> GridConditions(const Filter& f, const GridTable& d) {
  std::vector<M> out;
  if (f.Logic.empty()) return out;
  for (const FiltersGroup& g : f.Filters) {
    if (!g.Value.empty()) {
      M c = Entry(d, g);
      if (!c.empty()) out.push_back(c);
    }
    // Stands outside the value check, so a first entry with an empty value still ends the loop and
    // a second is not read.
    if (d.firstOnly) break;
  }
  return out;
}

void MergeGridConditions(const Filter& f, const GridTable& d, M& cond) {
  for (const M& c : GridConditions(f, d)) {
    for (const auto& [k, v] : c.entries()) cond.Set(k, v);
  }
}

}  // namespace edition::analysis
