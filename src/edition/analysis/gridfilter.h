// The column filters of the pages' server-side grids (`Filter`: a list of
// `FiltersGroup` {Field, Operator, Value} and a `Logic`) and the one
// translator that turns them into match conditions.
//
// Each route that reads a grid filter names a `GridTable`: its operator
// table, whether a repeated key replaces or adds a condition, whether the
// label fields "suppliername"/"receivername" stand for a country and a
// legal entity, and the fields a condition may name. Request text never
// becomes a key or an operator: a field outside the dialect's list is
// treated as a field no document holds (a positive test selects nothing, a
// negated one adds nothing) and logged as a WARNING; pattern values are
// quoted, so they match literally, and a value over kMaxPatternLength
// characters selects nothing.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/record.h"
#include "toolkit/value.h"

namespace edition::analysis {

struct FiltersGroup {
  std::string Field;
  std::string Operator;
  std::string Value;
  NORVEX_RECORD(FiltersGroup, "analysis.FiltersGroup", NV_FIELD(Field), NV_FIELD(Operator),
                NV_FIELD(Value))
};

struct Filter {
  std::vector<FiltersGroup> Filters;
  std::string Logic;
  NORVEX_RECORD(Filter, "analysis.Filter", NV_FIELD(Filters), NV_FIELD(Logic))
};
// The detailed grid's name for the same record.
using GridFilter = Filter;

inline constexpr std::size_t kMaxPatternLength = 1000;

// What one operator becomes.
enum class GridTest {
  Equal,        // {key: V}
  NotEqual,     // {key: {"$ne": V}}
  Prefix,       // {key: /^V/i}
  Suffix,       // {key: /V$/i}
  Anywhere,     // {key: /V/i}
  NotAnywhere,  // {key: {"$not": /V/i}}
};

struct GridOperator {
  std::string_view name;  // compared exactly
  GridTest test;
};

struct GridTable {
  std::string_view route;                 // named in the WARNING line
  std::vector<GridOperator> operators;    // the route's table
  GridTest other = GridTest::Anywhere;    // any operator outside the table
  bool labelFields = false;  // "suppliername"/"receivername": country + legal entity
  // The stored field names a condition may name (compared after the grid
  // field is lower-cased).
  std::vector<std::string_view> fields;
  // Only the first entry is read (none when its Value is empty).
  bool firstOnly = false;
  // The patterns match with regard to letter case.
  bool caseSensitive = false;
  // A grid field names the listed field equal to it in any letter case
  // (the one written alike first), for fields stored with capitals; false:
  // the grid field lower-cased must be listed as it stands.
  bool anyCaseFields = false;
};

// The quoted-pattern family: "eq" and any other operator a pattern anywhere,
// "neq" and "doesnotcontain" its negation, "startswith"/"endswith" anchored.
std::vector<GridOperator> PatternOperators();

// The exact family: "eq" equal, "neq" and "doesnotcontain" not equal,
// "startswith"/"endswith" anchored patterns (any other operator: the table's
// default, as a rule a pattern anywhere).
std::vector<GridOperator> ExactOperators();

// The conditions of the filter, one one-key document each, in the order of
// `Filters`; none when `Logic` is empty; entries with an empty `Value` are
// skipped.
std::vector<toolkit::M> GridConditions(const Filter& f, const GridTable& d);

// The same merged into cond: each entry replaces what cond holds under its
// key (a later entry on the same field replaces an earlier one).
void MergeGridConditions(const Filter& f, const GridTable& d, toolkit::M& cond);

// True when the dialect lists the field (as stored).
bool KnownField(const GridTable& d, std::string_view field);

// The listed field a request's field text names: the one written alike,
// else the one equal to it in any letter case; "" when none is.
std::string StoredFieldOf(const std::vector<std::string_view>& fields, std::string_view text);

// The condition that no document passes.
toolkit::M MatchNothing();

}  // namespace edition::analysis
