// The rules of the raw-data browser: the raw tranche page's conditions and
// workbook cells, and the dataset browser's dataset table, key lists, CEF
// projection, grid dialects and export cell texts. Both editions' browser
// routes build on them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edition/analysis/gridfilter.h"
#include "toolkit/value.h"

namespace edition {
struct ResultInfo;
}

namespace edition::analysis::tranche {

// ---- the raw tranche page ----

// "Dummy Country", "Dummy Country created by Tarvo", "Dummy Country Offshore".
const std::vector<toolkit::Value>& PlaceholderCountries();
// {"active": "Y"}, receivercountry and suppliercountry none of the placeholders.
std::vector<toolkit::M> ActiveOutsidePlaceholders();

// The stored fields of the raw service records that a request may name.
const std::vector<std::string_view>& RawFields();
// The raw tranche grid's dialect: first entry only; "eq" equal, "neq" and
// "doesnotcontain" not equal, anything else contained (case-blind, literal).
const GridTable& TrancheGridDialect();

// The 26 columns of the grid's distinct counts: answer key and stored field.
struct CountColumn {
  std::string_view key;
  std::string_view field;
};
const std::vector<CountColumn>& CountColumns();

// The body the raw records grid's page asks first with: every record, 15 to
// a page, by receiving country.
toolkit::Value RawGridOpeningAsk();

// The body the dashboard asks the raw records grid with for the number of
// rows it lists of one supplier type, of every receiving country (its count
// beside the figures; the first page is one row).
toolkit::Value DashboardCountAsk(std::string_view supplierType);

// One aggregation for the number of matches and every count column: the set
// of each column's values (a missing field taken as null, as a grouping by
// the field takes it) and the sizes of the sets. No match: no row.
toolkit::List OnePassCounts(const toolkit::M& match);
// Its row read: the number of matches and the count columns by answer key
// (no row: every figure 0).
std::int64_t OnePassMatches(const toolkit::M& row);
toolkit::M OnePassCountInfo(const toolkit::M& row);

// True when a read failed for the process's memory ceiling (its text, as
// the data layer passes it on, holds the ceiling's refusal).
bool RefusedForMemory(const toolkit::Error& e);
// The answer of a route one of whose reads was refused for the memory
// ceiling: the envelope with IsError, the ceiling's refusal text and no Data
// (a figure or an empty page in its place would read as the answer).
toolkit::Value OverCeilingAnswer(ResultInfo& ri);

// Stored raw records in the JSON form of the raw record model: each field
// read from its stored key; a value of the wrong kind leaves that field at
// its zero value and the others are still filled.
toolkit::Value RawRecordsJson(const toolkit::List& docs);
// One stored raw record as RawRecordsJson gives each.
toolkit::Value RawRecordJson(const toolkit::M& doc);

// The 26 columns of the tranche workbook: header texts, and a row's cell
// texts from a stored document read as a raw record (whole numbers in
// decimal, "servicefte" in shortest exponent form, a missing key "" or 0).
// textsAsStored: a number column whose stored value is a text (an id such
// as "SRV101452") writes that text instead of 0.
const std::vector<std::string>& TrancheHeader();
std::vector<std::string> TrancheCells(const toolkit::M& doc, bool textsAsStored = false);
// The shortest exponent form: 0.25 -> "2.5e-01", 1 -> "1e+00", 12.5 -> "1.25e+01".
std::string ShortestExponent(double v);

// {"$and": conds} (one condition alone; none: {}).
toolkit::M AllOf(const std::vector<toolkit::M>& conds);

// The seven selection lists of the grid's and the export's requests with
// their stored fields, in the page's order.
template <class R>
std::vector<std::pair<const std::vector<toolkit::Value>*, const char*>> SelectionLists(const R& r) {
  return {{&r.Receiverlegalentity, "receiverlegalentity"}, {&r.Categoryname, "categoryname_"},
          {&r.Suppliercountry, "suppliercountry"},         {&r.Supplierlegalentity, "supplierlegalentity"},
          {&r.Suppliertype, "suppliertype"},               {&r.Suppliername, "suppliername"},
          {&r.Processname, "processname"}};
}
// {"$in": list}.
toolkit::Value InList(const std::vector<toolkit::Value>& list);
// Adds the "_id" condition of an Id text; false (and a condition no record
// passes instead) when the text is not 24 hexadecimal digits.
bool IdCondition(const std::string& id, std::vector<toolkit::M>& conds);

// The request lists of the grid and the export, each on its stored field,
// in the page's order: the receiving countries, the service reference ids
// (a request that has them: the grid's), then the seven selections. A
// non-empty list adds {field: {"$in": list}}.
template <class R>
void AddListConditions(const R& r, std::vector<toolkit::M>& conds) {
  auto add = [&conds](const std::vector<toolkit::Value>& list, const char* field) {
    if (!list.empty()) conds.push_back(toolkit::M{{field, InList(list)}});
  };
  add(r.Receivercountry, "receivercountry");
  if constexpr (requires { r.Servicerefid; }) add(r.Servicerefid, "servicerefid");
  for (const auto& [list, field] : SelectionLists(r)) add(*list, field);
}
// The export's condition on the service description: the text contained,
// case-blind, taken literally.
toolkit::M DescriptionContains(const std::string& text);

// The look-up lists' records: active, neither country a placeholder (one
// condition map).
toolkit::M LookupMatch();
// The look-up lists' pipelines over the raw records: the distinct values of
// one field ascending (GetReceiveCountry and its like); the distinct product
// function id and name pairs (GetFunct); every looked-up record's receiving
// country, ascending (GetCountryWithoutDistinct).
toolkit::List DistinctValuesPipeline(std::string_view field);
toolkit::List FunctionPairsPipeline();
toolkit::List ReceivingCountriesPipeline();
// The grid's sort stage of a sort key ("-" first: descending); nil for a
// field outside the grid's dialect. Ties go by "_id" so that pages never
// overlap.
toolkit::Value GridSortStage(const std::string& key);

// ---- the dataset browser ----

// The 85 columns of a service record in the extract layout without region,
// function type, FMI, product-level or e-mail columns, in file order: the
// raw records' default keys here, and the columns the 2016 import stores.
const std::vector<std::string>& ServiceExtractColumns();

struct Dataset {
  std::string_view code;          // DBType as matched (empty: the raw records)
  std::string_view collection;    // the grid and export data
  std::string_view gridTitles;    // the titles the grid lists
  std::string_view exportTitles;  // the titles the exports write
  std::string_view nameFile;      // the export file prefix
  bool activeOnly = false;        // the grid starts with "active" = "Y"
  bool cef = false;               // the "#" fields and the CEF projection
  const std::vector<std::string>* defaultKeys = nullptr;
};
// The dataset of a DBType, compared exactly ("dblanding" and any other text:
// the FTE resources, with their own grid titles for "dblanding").
const Dataset& DatasetOf(const std::string& dbType);

// The three CEF names without "#" and their stored names.
struct Renamed {
  std::string_view name;
  std::string_view stored;
};
const std::vector<Renamed>& CefRenames();
// The stored CEF name of a column name (the name itself when not renamed).
std::string CefStored(const std::string& name);

// m with the 33 CEF projection entries set ("$" + stored field); returns m.
toolkit::M CEFProject(toolkit::M m);

// The fields of a dataset that a request may name: its default keys, its
// import columns (the raw records), the CEF stored names, "_id", and the
// given title fields.
std::vector<std::string> KnownFields(const Dataset& d, const std::vector<std::string>& titleFields);
// The dataset browser's dialect over the given known fields (the quoted
// pattern family, every entry merged into one condition map).
GridTable BrowserDialect(std::string_view route, const std::vector<std::string>& known);

// Export cell texts. One-at-a-time reads: text, signed whole numbers in
// decimal, fractions with six decimals; zero, dates, booleans, missing "".
std::string OneAtATimeText(const toolkit::Value& v);
// Batch reads: every number with six decimals (zero ""), dates in RFC 3339,
// text unchanged, anything else "".
std::string BatchText(const toolkit::Value& v);

}  // namespace edition::analysis::tranche
