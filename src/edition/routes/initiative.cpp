// The FMI initiative matrix: FMI categories as columns, business categories
// with their product functions as rows, the FMI suppliers in the cells; the
// filter look-ups and the two pages.
#include "edition/analysis/filter.h"
#include "edition/analysis/frame.h"
#include "edition/analysis/lookup.h"
#include "edition/routes/pages.h"
#include "edition/routes/scenarios.h"
#include "edition/routes/settings_common.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

namespace a = edition::analysis;
using toolkit::List;
using toolkit::M;
using toolkit::Value;

namespace {

// Answers the initiative matrix, its headings and its filter look-ups from one collection, and
// renders two pages. InitiativeGetData turns the request's lists into one match and runs three
// grouped reads with it: columns, rows, then cells. InitiativeGetColumn and InitiativeGetRowName
// reuse the same two builders without a match, so their headings come from the whole collection.
// Builders and reads share a Results, where a failure is noted before they return, so callers need
// only decide what to send. The filter routes only describe their look-up and leave the work to
// OneFieldLookup.
constexpr const char* kInitiative = "InitiativeFMI";

struct InitiativeRequest {
  std::vector<Value> Receivercountry, Suppliercountry, Supplierlegalentity, Receiverlegalentity,
      Classification, Productfunction, Categoryname_, FMI_CATEGORY_NAME;
  bool MatrixForm = false;
  NORVEX_RECORD(InitiativeRequest, "routes.InitiativeRequest", NV_FIELD(Receivercountry),
                NV_FIELD(Suppliercountry), NV_FIELD(Supplierlegalentity),
                NV_FIELD(Receiverlegalentity), NV_FIELD(Classification),
                NV_FIELD(Productfunction), NV_FIELD(Categoryname_), NV_FIELD(FMI_CATEGORY_NAME),
                NV_FIELD(MatrixForm))
};

// The answer of the three matrix routes; a part not built is null.
struct Results {
  Value Columns, RowCategory, Data;
  bool IsError = false;
  std::string ErrorMsg;
  Value MatrixForm;
  Value ToValue() const {
    return Value(M{{"Columns", Columns},
                   {"RowCategory", RowCategory},
                   {"Data", Data},
                   {"IsError", Value(IsError)},
                   {"ErrorMsg", Value(ErrorMsg)},
                   {"MatrixForm", MatrixForm}});
  }
  void Fail(std::string text) {
    IsError = true;
    ErrorMsg = std::move(text);
  }
  // The failure alone: no part built before it.
  Value FailureOnly() const {
    // A fresh Results takes over the text only. When BuildRows fails after BuildColumns has
    // succeeded, the columns already stored in this object are therefore sent as null.
    Results alone;
    alone.Fail(ErrorMsg);
    return alone.ToValue();
  }
};

// A grouped value as text: absent or not text reads as "".
std::string TextOf(const Value& v) {
  // The text is copied out, so a caller may pass a temporary such as the result of Get.
  if (const std::string* s = v.AsString()) return *s;
  return "";
}

// NoCursor is a failure reported at the cursor, Failed any other one. In both cases the error text
// is already in the Results, and the builders treat everything but Done as a stop.
enum class ReadEnd { Done, NoCursor, Failed };

// All rows of one pipe over the collection; a failure is noted in the
// answer (the rows read before it are no part of it).
ReadEnd ReadAll(const BaseController& base, Results& out, const List& stages, List& rows) {
  auto f = settings_detail::ReadRows(base, settings_detail::Read(kInitiative).Pipe(Value(stages)),
                                     rows);
  if (!f.err) return ReadEnd::Done;
  out.Fail(f.err.Text());
  return f.atCursor ? ReadEnd::NoCursor : ReadEnd::Failed;
}

// The match comes first so that only filtered records are grouped, and the sort last because
// $group gives its results in no set order. A null match leaves the stage out, which groups every
// record of the collection.
List Pipeline(const M* match, M group, M sort) {
  List stages = List::Make();
  if (match) stages.push_back(Value(M{{"$match", Value(*match)}}));
  stages.push_back(Value(M{{"$group", Value(group)}}));
  stages.push_back(Value(M{{"$sort", Value(sort)}}));
  return stages;
}

bool BuildColumns(const BaseController& base, Results& out, const M* match) {
  List rows;
  const ReadEnd end = ReadAll(
      base, out,
      Pipeline(match, M{{"_id", Value("$FMI_CATEGORY_NAME")}}, M{{"_id", Value(1)}}), rows);
  if (end != ReadEnd::Done) return false;
  List cols = List::Make();
  // Records without an FMI_CATEGORY_NAME fall into a group whose _id is null, and TextOf turns
  // that into a column headed "".
  for (const Value& r : rows.items()) cols.push_back(Value(TextOf(r.ToMap().Get("_id"))));
  out.Columns = Value(cols);
  return true;
}

// Yields a map from category to its list of product functions. $addToSet keeps each function once
// per category but promises no order, and the sort covers the categories only, so the functions
// within a row may come in any order.
bool BuildRows(const BaseController& base, Results& out, const M* match) {
  List rows;
  const ReadEnd end = ReadAll(
      base, out,
      Pipeline(match,
               M{{"_id", Value("$categoryname_")},
                 {"productfunction", Value(M{{"$addToSet", Value("$productfunction")}})}},
               M{{"_id", Value(1)}}),
      rows);
  if (end != ReadEnd::Done) return false;
  M byCategory = M::Make();
  for (const Value& r : rows.items()) {
    const M row = r.ToMap();
    List functions = List::Make();
    // Held in a named value because AsList gives a pointer into it, which must stay valid through
    // the loop.
    const Value functionsHeld = row.Get("productfunction");
    if (const List* l = functionsHeld.AsList()) {
      for (const Value& v : l->items()) functions.push_back(Value(TextOf(v)));
    }
    byCategory.Set(TextOf(row.Get("_id")), Value(functions));
  }
  out.RowCategory = Value(byCategory);
  return true;
}

}  // namespace

Value InitiativeGetData(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  // Set only after the gate has passed, so a stopped request returns before this route chooses
  // JSON.
  k.Config.OutputType = wendle::OutputType::JSON;
  Results out;
  InitiativeRequest req;
  // A body that cannot be decoded does not end the request: the error stays in the answer while
  // the matrix is still built from what req holds. A later failure replaces this text.
  if (toolkit::Error e = k.GetPayload(req)) out.Fail(e.Text());

  // Pairs each request list with its stored field name. The entries point into req, so req must
  // outlive terms.
  const std::vector<a::ListTerm> terms = {{&req.Receivercountry, "receivercountry"},
                                          {&req.Suppliercountry, "suppliercountry"},
                                          {&req.Supplierlegalentity, "supplierlegalentity"},
                                          {&req.Receiverlegalentity, "receiverlegalentity"},
                                          {&req.Classification, "classification"},
                                          {&req.Productfunction, "productfunction"},
                                          {&req.Categoryname_, "categoryname_"}};
  // Always present, so even a request without filters sees FMI suppliers only.
  M match{{"suppliertype", Value("FMI")}};
  for (const a::ListTerm& t : terms) {
    // Checked for each list before it enters the match and before any read, so a refusal carries
    // no built part.
    if (a::HasOperatorElement(*t.list)) {
      out.Fail(std::string(a::kOperatorElement));
      return out.ToValue();
    }
    // An empty list means no restriction. It must be skipped, since $in with an empty list would
    // match nothing. Receivercountry holding "DE" and "FR" adds receivercountry: {$in: ["DE",
    // "FR"]}, and the fields of the match apply together.
    if (!t.list->empty()) {
      match.Set(std::string(t.field), Value(M{{"$in", Value(List(*t.list))}}));
    }
  }
  // A read that fails answers its failure alone.
  if (!BuildColumns(base, out, &match)) return out.FailureOnly();
  if (!BuildRows(base, out, &match)) return out.FailureOnly();

  M key{{"FMI_CATEGORY_NAME", Value("$FMI_CATEGORY_NAME")},
        {"suppliername", Value("$suppliername")},
        {"suppliercountry", Value("$suppliercountry")}};
  // After $group the key fields exist only under _id, hence the prefixed names. A field added to
  // the key needs its prefixed entry here to be sorted by.
  M sort{{"_id.FMI_CATEGORY_NAME", Value(1)},
         {"_id.suppliername", Value(1)},
         {"_id.suppliercountry", Value(1)}};
  // The flag decides how finely the cells are grouped. A supplier of one country and FMI category
  // with two product functions in one business category gives one entry without it and two with
  // it.
  if (req.MatrixForm) {
    key.Set("productfunction", Value("$productfunction"));
    key.Set("categoryname_", Value("$categoryname_"));
    sort.Set("_id.productfunction", Value(1));
    sort.Set("_id.categoryname_", Value(1));
  }
  List rows;
  if (ReadAll(base, out, Pipeline(&match, M{{"_id", Value(key)}}, sort), rows) != ReadEnd::Done) {
    return out.FailureOnly();
  }
  List data = List::Make();
  // Without the matrix form the key has no categoryname_ or productfunction, so both are sent as
  // "" and every entry keeps the same five fields.
  for (const Value& r : rows.items()) {
    const M id = r.ToMap().Get("_id").ToMap();
    data.push_back(Value(M{{"SupplierCountry", Value(TextOf(id.Get("suppliercountry")))},
                           {"SupplierName", Value(TextOf(id.Get("suppliername")))},
                           {"Categoryname_", Value(TextOf(id.Get("categoryname_")))},
                           {"Productfunction", Value(TextOf(id.Get("productfunction")))},
                           {"FMI_CATEGORY_NAME", Value(TextOf(id.Get("FMI_CATEGORY_NAME")))}}));
  }
  out.Data = Value(data);
  // The answer's MatrixForm is an empty map here, not the request's flag; the heading routes leave
  // it null.
  out.MatrixForm = Value(M::Make());
  return out.ToValue();
}

Value InitiativeGetColumn(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  Results out;
  // The result can be ignored: on failure the error is already in out and Columns is still null.
  BuildColumns(base, out, nullptr);
  return out.ToValue();
}

Value InitiativeGetRowName(const BaseController& base, wendle::WebContext& k) {
  SessionGate gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  Results out;
  BuildRows(base, out, nullptr);
  return out.ToValue();
}

namespace {

// A filter look-up: its own field grouped, the other four lists applied.
a::LookupSpec FilterLookup(std::string grouped, std::vector<std::string> lists) {
  a::LookupSpec s;
  s.form = a::LookupForm::LoggedRows;
  s.action = "Search Data";
  s.message = "Search category";
  s.success = "Get Data Success";
  s.collection = kInitiative;
  s.grouped = std::move(grouped);
  for (const std::string& name : lists) {
    s.fields.push_back(a::LookupField{name, a::FieldKind::List, a::Rule::In,
                                      toolkit::LowerAscii(name), a::Source::Both});
  }
  return s;
}

}  // namespace

Value FilterReceiverCountry(const BaseController& base, wendle::WebContext& k) {
  // Built on the first call and then shared by all requests, so it must hold nothing that belongs
  // to one request. Receivercountry is left out of the lists so that a country already chosen does
  // not narrow the countries offered; the other four look-ups follow the same pattern.
  static const a::LookupSpec s = FilterLookup(
      "receivercountry",
      {"Receiverlegalentity", "Suppliercountry", "Supplierlegalentity", "Classification"});
  return a::OneFieldLookup(base, k, s);
}
Value FilterReceiverLegal(const BaseController& base, wendle::WebContext& k) {
  static const a::LookupSpec s = FilterLookup(
      "receiverlegalentity",
      {"Receivercountry", "Suppliercountry", "Supplierlegalentity", "Classification"});
  return a::OneFieldLookup(base, k, s);
}
Value FilterSupplierCountry(const BaseController& base, wendle::WebContext& k) {
  static const a::LookupSpec s = FilterLookup(
      "suppliercountry",
      {"Receiverlegalentity", "Receivercountry", "Supplierlegalentity", "Classification"});
  return a::OneFieldLookup(base, k, s);
}
Value FilterSupplierLegal(const BaseController& base, wendle::WebContext& k) {
  static const a::LookupSpec s = FilterLookup(
      "supplierlegalentity",
      {"Receivercountry", "Suppliercountry", "Receiverlegalentity", "Classification"});
  return a::OneFieldLookup(base, k, s);
}
Value FilterClassification(const BaseController& base, wendle::WebContext& k) {
  static const a::LookupSpec s = FilterLookup(
      "classification",
      {"Receivercountry", "Suppliercountry", "Supplierlegalentity", "Receiverlegalentity"});
  return a::OneFieldLookup(base, k, s);
}

Value InitiativePage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(
      base, k, AdminPage{{"initiative/default.html"}, std::string("View Page Initiative"), true});
}
// Differs from InitiativePage in the template alone; both pass the same "View Page Initiative"
// text, which therefore does not tell the two pages apart.
Value InitiativeBPage(const BaseController& base, wendle::WebContext& k) {
  return RenderAdminPage(
      base, k, AdminPage{{"initiativeb/default.html"}, std::string("View Page Initiative"), true});
}

}  // namespace edition::routes
