/*
 * Turns the fields of a filter record into database conditions, as one map or as a list of holdra
 * filters. Both builders walk the same specs in order, read fields through TermList and TermText,
 * and give a filled list $in and an empty one its spec's rule. That rule is switched on twice, in
 * PutListTerm and in AnalysisFilterTerms, so a new EmptyListRule needs a case in both. Neither
 * builder looks at element kinds; a caller has to ask AnalysisTermsPlain for that.
 */
#include "edition/analysis/terms.h"

#include <string>

#include "edition/analysis/filter.h"
#include "edition/analysis/scenarios.h"
#include "toolkit/record.h"

namespace edition::analysis {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// The record's field of that name: a typed record's field by its own name
// (or its JSON key, ignoring letter case), a map's entry; nil when absent.
Value FieldOf(const Value& record, std::string_view field) {
  if (const toolkit::RecordRef* r = record.AsRecord()) {
    const toolkit::RecordValue& rv = **r;
    for (std::size_t i = 0; i < rv.type->fields.size() && i < rv.values.size(); ++i) {
      if (rv.type->fields[i].name == field) return rv.values[i];
    }
    // Runs only after the whole name pass has failed, so an exact name on a later field wins over
    // a JSON key on an earlier one.
    if (const toolkit::FieldInfo* f = rv.type->FindJson(field)) {
      for (std::size_t i = 0; i < rv.type->fields.size() && i < rv.values.size(); ++i) {
        // Comparing addresses recovers the index into values, which works while FindJson points
        // into this same fields vector.
        if (&rv.type->fields[i] == f) return rv.values[i];
      }
    }
    return {};
  }
  if (const M* m = record.AsMap()) return m->Get(field);
  return {};
}

// Null counts as plain, like numbers, booleans and text.
bool Plain(const Value& v) { return !v.AsMap() && !v.AsList() && !v.AsRecord(); }

}  // namespace

std::vector<Value> TestCountries() {
  std::vector<Value> v;
  v.reserve(kPlaceholderCountries.size());
  for (std::string_view c : kPlaceholderCountries) v.emplace_back(std::string(c));
  return v;
}

Value TestCountriesCondition() { return Value(M{{"$nin", Value(List(TestCountries()))}}); }

std::vector<Value> TermList(const Value& record, std::string_view field) {
  const Value v = FieldOf(record, field);
  if (const List* l = v.AsList()) return l->items();
  return {};
}

std::string TermText(const Value& record, std::string_view field) {
  const Value v = FieldOf(record, field);
  if (const std::string* s = v.AsString()) return *s;
  return {};
}

void PutListTerm(M& cond, const std::string& key, const std::vector<Value>& list,
                 EmptyListRule empty) {
  // An absent field, a value that is no list and an empty list all reach this point as an empty
  // vector, so the rule treats them alike.
  if (!list.empty()) {
    cond.Set(key, InCondition(list));
    return;
  }
  switch (empty) {
    case EmptyListRule::NoTerm:
      break;
    case EmptyListRule::TestCountries:
      cond.Set(key, TestCountriesCondition());
      break;
    case EmptyListRule::Sentinel:
      cond.Set(key, SentinelCondition());
      break;
  }
}

M AnalysisMatchTerms(const Value& record, const AnalysisTerms& terms, std::string_view prefix) {
  M m = M::Make();
  const std::string pre(prefix);
  if (terms.active) m.Set(pre + "active", Value("Y"));
  for (const AnalysisTermSpec& s : terms.specs) {
    const std::string key = pre + std::string(s.key);
    if (s.kind == TermKind::Text) {
      std::string text = TermText(record, s.field);
      // Empty text is skipped because equality with "" would keep only documents holding an empty
      // string there.
      if (!text.empty()) m.Set(key, Value(std::move(text)));
      continue;
    }
    PutListTerm(m, key, TermList(record, s.field), s.empty);
  }
  return m;
}

std::vector<holdra::Filter> AnalysisFilterTerms(const Value& record, const AnalysisTerms& terms) {
  std::vector<holdra::Filter> out;
  out.reserve(terms.specs.size() + 1);
  if (terms.active) out.push_back(holdra::Filter{"active", "$eq", Value("Y")});
  for (const AnalysisTermSpec& s : terms.specs) {
    if (s.kind == TermKind::Text) continue;
    std::vector<Value> list = TermList(record, s.field);
    const std::string key(s.key);
    if (!list.empty()) {
      // Filters on a repeated key add up here: two filled lists for one key give two In filters,
      // where the map form keeps just the second.
      out.push_back(holdra::In(key, std::move(list)));
      continue;
    }
    switch (s.empty) {
      case EmptyListRule::NoTerm:
        break;
      case EmptyListRule::TestCountries:
        out.push_back(holdra::Nin(key, TestCountries()));
        break;
      case EmptyListRule::Sentinel:
        out.push_back(holdra::Nin(key, std::vector<Value>{Value(std::string(kSentinel))}));
        break;
    }
  }
  return out;
}

bool AnalysisTermsPlain(const Value& record, const AnalysisTerms& terms) {
  for (const AnalysisTermSpec& s : terms.specs) {
    if (s.kind == TermKind::Text) continue;
    for (const Value& v : TermList(record, s.field)) {
      if (!Plain(v)) return false;
    }
  }
  return true;
}

}  // namespace edition::analysis
