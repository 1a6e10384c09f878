// The route frames of the analysis and view pages: one pipe read with the
// numbered failure texts, the zero-valued failure answer, and the one-field
// look-up that fills a filter drop-down from a per-route table.
//
// A look-up route is data:
//
//   const LookupSpec kGetGPO{LookupForm::Logged, "Search Data", "Search category",
//                            "Get Data Success", "MasterFilter", "Global_Process_Owner",
//                            {{"active", "Y"}},
//                            {List("ReceiverCountry", Rule::In), ...}};
//   Value GetGPO(Controller& c, WebContext& k) { return OneFieldLookup(*c.base, k, kGetGPO); }
//
// The request record is made from the table's fields (JSON keys matched
// without regard to letter case, unknown keys ignored), each field adds the
// entry its rule gives, and the distinct values of the grouped field come
// back in ascending order.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edition/base/base.h"
#include "holdra/filter.h"
#include "toolkit/error.h"
#include "toolkit/value.h"

namespace holdra {
class ICursor;
class IConnection;
}

namespace wendle {
class WebContext;
}

namespace edition::analysis {

inline constexpr std::string_view kNoCursor = "109. Cursor Not initialized..";

// ---- reading ----

struct Rows {
  bool noCursor = false;  // no cursor came back
  std::string cursorError;  // the query's own text for that, for the routes that show it
  toolkit::Error err;     // the fetch failed
  toolkit::List rows = toolkit::List::Make();
  explicit operator bool() const { return !noCursor && !err; }
  // "109. Cursor Not initialized.." or, for a failed fetch, the error text,
  // after "115. " when numbered.
  std::string Failure(bool numbered) const;
};

// One aggregation of the stages over the collection ("pipe"); every row.
Rows Pipe(const BaseController& base, std::string_view collection, toolkit::List stages);

// Pipe, the rows kept for the collection's contents (see kept.h): the rows
// read before by the same stages over the same contents are the rows, until
// the collection is written to; rows read in full now are kept for the next
// ask. A read that failed (or gave no cursor) is never kept.
Rows KeptPipe(const BaseController& base, std::string_view collection, toolkit::List stages);
// Reads and keeps the rows KeptPipe keeps for the stages over conn's
// collection, unless they are kept already (for after a run has published
// the records a page asks first). Whether it read and kept them.
bool KeepPipeRows(holdra::IConnection* conn, std::string_view collection, const toolkit::List& stages);

// One query built from parts: conditions joined with AND, the aggregates
// (op, field, alias) and the grouping fields; every row.
struct Aggregate {
  std::string op;
  toolkit::Value field;
  std::string alias;
};
Rows Grouped(const BaseController& base, std::string_view collection,
             std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
             std::vector<std::string> group);
// The same query's rows handed to `each` one at a time as the cursor gives
// them, none kept (`rows` stays empty); a fetch failing part-way leaves the
// rows handed before it and the failure in `err`.
Rows GroupedEach(const BaseController& base, std::string_view collection,
                 std::vector<holdra::Filter> where, const std::vector<Aggregate>& aggr,
                 std::vector<std::string> group, const std::function<void(const toolkit::M&)>& each);
// GroupedEach without aggregates, each grouped field's value under a name of
// the caller's in the row's "_id" (names[i] for group[i]): a grouping that
// holds many groups then keeps those names in each group instead of the
// fields' own.
Rows GroupedEachNamed(const BaseController& base, std::string_view collection,
                      std::vector<holdra::Filter> where, const std::vector<std::string>& group,
                      const std::vector<std::string>& names,
                      const std::function<void(const toolkit::M&)>& each);

// The documents that meet the conditions, whole, handed to `each` one at a
// time in the collection's natural order as the cursor reads them (a pipe of
// matches alone, which the database reads lazily: none is held); a fetch
// failing part-way leaves the documents handed before it and the failure.
Rows MatchingEach(const BaseController& base, std::string_view collection,
                  std::vector<holdra::Filter> where,
                  const std::function<void(const toolkit::M&)>& each);

// The cursor's next row: 1; 0 after the last (the end reads as the
// database's "Not found"); -1 on a failure, left in err.
int FetchOne(holdra::ICursor& cursor, toolkit::M& row, toolkit::Error& err);

// A find over the collection with the conditions (joined with AND; none:
// every document), in the database's natural order.
Rows Find(const BaseController& base, std::string_view collection,
          std::vector<holdra::Filter> where = {});

// {"$nin": the placeholder countries}.
toolkit::Value PlaceholderCondition();

// The failure answer of the bare-data routes: IsError true, the message,
// every other field at its zero value.
toolkit::Value ZeroFailure(std::string_view message);

// ---- one-field look-up ----

enum class LookupForm {
  Plain,   // no body, no action log
  Logged,  // action log; a body that fails to decode is noted and the route goes on
  Strict,  // a body that fails to decode is answered at once; no action log
  // Action log, a body that fails to decode is noted and the route goes on
  // (the action record keeps that failure); no cursor or a failed fetch
  // answers the envelope with the failure, as Logged does.
  LoggedRows,
  // LoggedRows without the action log.
  Rows,
  // Action log; a body that fails to decode is noted, the route goes on and
  // the action record keeps that failure; no cursor answers the envelope
  // ("109. ...", logged too), a failed fetch answers the envelope
  // ("115. ...") while the action record keeps its state from before the read.
  LoggedKept,
  // Action log; a body that fails to decode ends the route with the
  // envelope (IsError, the decoder's text), which the action log keeps.
  LoggedStrict,
};

enum class FieldKind { List, Text, Flag, Int };

enum class Rule {
  Ignored,         // decoded, adds nothing
  In,              // non-empty list: $in
  InElseSentinel,  // non-empty list: $in; empty: the sentinel condition
  Equal,           // non-empty text: equality
  YesElseNotYes,   // "Y": equal to "Y"; other non-empty text: $ne "Y"
  SupplierTypeCode,  // a code of the supplier-type table (exact), else nothing
  SourceSwitch,    // the flag that reads the daily-statistics source
  InElsePlaceholders,  // non-empty list: $in; empty: $nin the placeholder countries
  EqualAlways,     // equality, also with the empty text
  EqualElseTps,    // non-empty text: equality; empty: $in "FMI_TPS", "TPS"
  TabSwitch,       // the text picks a row of the spec's tab table (exact text)
  EqualElsePlaceholders,  // non-empty text: equality; empty: $nin the placeholder countries
  InElseNotEmpty,  // non-empty list: $in; empty: $ne the empty text
};

enum class Source {
  Both,    // whichever collection is read
  Master,  // only when the daily-statistics source is not chosen
};

struct LookupField {
  std::string name;   // request key (matched without regard to letter case)
  FieldKind kind = FieldKind::List;
  Rule rule = Rule::Ignored;
  std::string field;  // stored field; "" takes the filter field map's
  Source source = Source::Both;
  // Per tab (the TabSwitch field's exact text): the rule used instead of
  // `rule`; a tab not listed keeps `rule`.
  std::vector<std::pair<std::string, Rule>> byTab = {};
  // The stored field used instead of `field` on a tab row marked otherSide.
  std::string otherSideField = "";
  // A text is turned by this table before it is compared (exact whole text).
  std::string (*translate)(const std::string&) = nullptr;

  LookupField ByTab(std::vector<std::pair<std::string, Rule>> t) const {
    LookupField f = *this;
    f.byTab = std::move(t);
    return f;
  }
  LookupField OtherSide(std::string fieldName) const {
    LookupField f = *this;
    f.otherSideField = std::move(fieldName);
    return f;
  }
  LookupField Translated(std::string (*fn)(const std::string&)) const {
    LookupField f = *this;
    f.translate = fn;
    return f;
  }
};

// One row of a route's tab table: the tab text (compared exactly), the
// collection read ("" keeps the spec's), the conditions the tab adds, and
// whether the fields marked with an other-side field switch to it.
struct TabRow {
  std::string tab;
  std::string collection;
  std::vector<std::pair<std::string, toolkit::Value>> fixed;
  bool otherSide = false;
};

// Shorthands for the tables.
LookupField List(std::string name, Rule rule, Source source = Source::Both);
LookupField Text(std::string name, Rule rule, std::string field = "");
// A list on a stored field named in the table.
LookupField ListOn(std::string name, Rule rule, std::string field);
LookupField Flag(std::string name);

enum class Relabel {
  None,
  Flags,  // "N" -> {value N, text No}, "Y" -> Yes, "NULL" -> NULL, else {}
};

struct LookupSpec {
  LookupForm form = LookupForm::Plain;
  std::string action;   // logged form: the envelope's action
  std::string message;  // logged form: its first message
  std::string success;  // logged form: its message on success
  std::string collection;
  std::string grouped;
  // Entries put first; with the daily-statistics source only those of
  // Source::Both.
  std::vector<std::pair<std::string, toolkit::Value>> fixed;
  std::vector<LookupField> fields;
  // The collection read when the SourceSwitch field is true.
  std::string dailyCollection;
  Relabel relabel = Relabel::None;
  // The rows of the TabSwitch field; a tab matching none adds nothing.
  std::vector<TabRow> tabs = {};
  // List fields take scalars only: an object or list element is a decode
  // error for that field, which then stays empty.
  bool scalarLists = false;
  // The third-party supplier type of the supplier-type codes ("CTR", "TPV").
  std::string supplierTypeTps = "FMI_TPS";
};

// A list of a route table: the form, the envelope's action, first message
// and success message, the collection, the grouped field, the fixed entries
// and the request's fields, which take lists of scalars only.
using FixedEntries = std::vector<std::pair<std::string, toolkit::Value>>;
LookupSpec ListSpec(LookupForm form, std::string action, std::string message, std::string success,
                    std::string collection, std::string grouped, FixedEntries fixed,
                    std::vector<LookupField> fields);
// Fixed entries: the supplier type, active records, none of the
// placeholder countries in the field.
std::pair<std::string, toolkit::Value> SupplierTypeEntry(const char* type);
std::pair<std::string, toolkit::Value> ActiveEntry();
std::pair<std::string, toolkit::Value> NoPlaceholderEntry(const char* field);

// The request as decoded: one value per field of the spec (a list, a text or
// a flag).
struct LookupRequest {
  std::vector<toolkit::Value> values;
  // With scalarLists: a list held an operator document (the list stays
  // empty); the route refuses the request.
  bool refused = false;
};
// The request of a spec whose fields are all empty: an empty list or text,
// false, 0 by the field's kind (what a body lacking them decodes to).
LookupRequest EmptyLookupRequest(const LookupSpec& spec);

// Decodes the request body by the spec's fields; the error text is the
// payload decoder's. Fields are filled as far as the body allows.
toolkit::Error DecodeLookupRequest(wendle::WebContext& k, const LookupSpec& spec,
                                   LookupRequest& out);

// DecodeLookupRequest over a body already read.
toolkit::Error DecodeLookupBody(const toolkit::Value& body, const LookupSpec& spec,
                                LookupRequest& out);

// The collection to read and the condition set for a decoded request.
std::pair<std::string, toolkit::M> LookupConditions(const LookupSpec& spec,
                                                    const LookupRequest& req);
// The collection and the stages OneFieldLookup reads (and keeps) for a
// decoded request.
std::pair<std::string, toolkit::List> LookupRead(const LookupSpec& spec, const LookupRequest& req);

// The whole route (session gate, output JSON, decode, conditions, pipe,
// answer by form).
toolkit::Value OneFieldLookup(const BaseController& base, wendle::WebContext& k,
                              const LookupSpec& spec);

// A request decoded by field name (keys matched without regard to letter
// case, lists of scalars only); fields the body lacks stay empty.
struct NamedRequest {
  toolkit::Error err;  // the decoder's failure, if any
  bool refused = false;  // a list held an operator document (LookupRequest::refused)
  std::map<std::string, toolkit::Value> values;

  std::string Text(const std::string& name) const;
  std::vector<toolkit::Value> List(const std::string& name) const;
};
NamedRequest DecodeNamed(wendle::WebContext& k, const std::vector<std::string>& texts,
                         const std::vector<std::string>& lists);

// The flag rows of the CEF and necessary look-ups.
toolkit::List RelabelFlags(const toolkit::List& rows);

}  // namespace edition::analysis
