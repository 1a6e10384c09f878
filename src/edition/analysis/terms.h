// Analysis terms: one builder that turns a filter record into the query
// conditions of an analysis route, in the three forms the routes hand to the
// database:
//
//   map form     {"active": "Y", key: {"$in": [...]}, ...}: the body of the
//                leading "$match" stage of a pipeline;
//   Filter form  [active $eq "Y", In(key, ...), Nin(key, ...), ...]: joined
//                with And and given to a query's Where;
//   prefix form  the map form under "key." (documents that keep their filter
//                fields in a sub-document "key").
//
// A route describes its terms as data, in its own order:
//
//   const AnalysisTerms kTerms{{{"ReceiverCountry", "receivercountry",
//   EmptyListRule::TestCountries},
//                               {"Suppliertype", "suppliertype"}, ...}};
//   M match = AnalysisMatchTerms(Value(req), kTerms);
//
// The record is read by field name: a typed record's value (Value(req)) or a
// map. Values go to the database as received, in their order, duplicates
// included; the builders themselves cannot fail.
#pragma once

#include <string_view>
#include <vector>

#include "holdra/filter.h"
#include "toolkit/value.h"

namespace edition::analysis {

// What an empty list adds.
enum class EmptyListRule {
  NoTerm,         // nothing
  TestCountries,  // key $nin the three test countries
  Sentinel,       // key $nin [the no-match sentinel]: excludes no record
};

enum class TermKind {
  List,  // a list field: $in when it holds values, else the empty-list rule
  Text,  // a text field: equality when not empty (map forms only)
};

struct AnalysisTermSpec {
  std::string_view field;  // the record's field
  std::string_view key;    // the document key it restricts
  EmptyListRule empty = EmptyListRule::NoTerm;
  TermKind kind = TermKind::List;
};

// A route's terms: the leading active term and the specifications in order.
struct AnalysisTerms {
  std::vector<AnalysisTermSpec> specs;
  bool active = true;  // "active" = "Y" first
};

// The map form; with prefix "key." the prefix form (every key prefixed,
// "key.active" included). A later term on a key replaces an earlier one.
toolkit::M AnalysisMatchTerms(const toolkit::Value& record, const AnalysisTerms& terms,
                              std::string_view prefix = "");

// The Filter form: active $eq "Y" first (when the terms have it), then one
// In or Nin filter per term in order. Text terms have no Filter form and add
// nothing here.
std::vector<holdra::Filter> AnalysisFilterTerms(const toolkit::Value& record,
                                                const AnalysisTerms& terms);

// Request lists may hold plain values only: a map or a list inside a term's
// list would reach the database as a query operator or an unusable operand.
// True when every list of the terms holds plain values; a route answers
// kNonScalarTerm as a failed read otherwise.
inline constexpr std::string_view kNonScalarTerm = "filter list values must be plain values";
bool AnalysisTermsPlain(const toolkit::Value& record, const AnalysisTerms& terms);

// The value of a list field of the record (empty when absent or no list) and
// of a text field ("" when absent or no text).
std::vector<toolkit::Value> TermList(const toolkit::Value& record, std::string_view field);
std::string TermText(const toolkit::Value& record, std::string_view field);

// {"$nin": the test countries} and the three test countries in their order.
toolkit::Value TestCountriesCondition();
std::vector<toolkit::Value> TestCountries();

// Puts one list term under key into the map by the empty-list rule (the
// step both builders and the live match share).
void PutListTerm(toolkit::M& cond, const std::string& key, const std::vector<toolkit::Value>& list,
                 EmptyListRule empty);

}  // namespace edition::analysis
