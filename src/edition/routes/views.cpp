/*
 * Serves the data behind the country, category and service views, nearly all of it counts over the
 * records of one collection whose active field is "Y". A ViewSpec tells the shared bodies which
 * stored field to match and which request key holds the picked value; the category-only bodies
 * read that key from CategoryView. A counting body works in a fixed order: LoadBase lets the
 * request through, the output type becomes JSON, the picked value is decoded, the database groups
 * the records, and the rows go out as they are or are reshaped in memory. A decoding or query
 * error ends the body with ZeroFailure. Only the constant view specs outlive a request.
 */
#include "edition/routes/views.h"

#include <map>
#include <set>
#include <vector>

#include "edition/analysis/lookup.h"
#include "edition/helper/sort.h"
#include "edition/routes/pages.h"
#include "holdra/filter.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes::views {

namespace a = edition::analysis;
using toolkit::M;
using toolkit::Value;

namespace {

constexpr const char* kViewsRaw = "RawOCIRTranche";

holdra::Filter Eq(std::string field, Value v) {
  return holdra::Filter{std::move(field), "$eq", std::move(v)};
}

// The view's one-text request ({"Country": ...}, any letter case).
toolkit::Error DecodeValue(wendle::WebContext& k, const std::string& key, std::string& out) {
  // Fills out even when decoding fails, with an empty text if no value was read, so callers must
  // test the returned error before they use it.
  a::LookupSpec spec;
  spec.fields = {a::Text(key, a::Rule::Ignored)};
  a::LookupRequest req;
  toolkit::Error e = a::DecodeLookupRequest(k, spec, req);
  out = req.values.empty() ? std::string() : toolkit::ToString(req.values[0]);
  return e;
}

// Keeps the stages in the order written, which matters because each stage works on the output of
// the one before: match, then group, then sort.
toolkit::List ViewsStages(std::initializer_list<M> stages) {
  toolkit::List l = toolkit::List::Make();
  for (const M& s : stages) l.push_back(Value(s));
  return l;
}

Value Envelope(Value data) { return Value(edition::BaseController::SetResultInfo(false, "", data)); }

// Accepts a count held as an integer or as a double, whose fraction is cut off. A missing Count or
// one of another kind reads as 0 instead of failing the request.
std::int64_t CountOf(const M& row) {
  Value v = row.Get("Count");
  std::int64_t n = 0;
  if (v.GetSigned(n)) return n;
  if (const double* d = v.AsDouble()) return static_cast<std::int64_t>(*d);
  return 0;
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. Pivot and
// summaryGroup are the same field here, so Summary gives the same figures whichever way
// ViewSummaryCountsWholePick is set.
const ViewSpec& CountryView() {
  static const ViewSpec v{"receivercountry", "Country", "TPS", "receivercountry"};
  return v;
}
// The stored field ends in an underscore while the request key does not; the two are separate
// names and must not be swapped.
const ViewSpec& CategoryView() {
  static const ViewSpec v{"categoryname_", "Categoryname", "TPS", "productfunction"};
  return v;
}
// The empty third entry makes Matrix take the TPS supplier type from the edition's profile.
const ViewSpec& ServiceView() {
  static const ViewSpec v{"parentprocessname", "Service", "", "receivercountry"};
  return v;
}

Value Page(const edition::BaseController& base, wendle::WebContext& k) {
  return edition::routes::RenderAdminPage(base, k, edition::routes::AdminPage{{}, std::nullopt, true});
}

// Offers only pivot values found on records with active "Y", the same condition the counting
// bodies match, so a listed value has records to count.
Value List(const edition::BaseController& base, wendle::WebContext& k, const ViewSpec& v) {
  a::LookupSpec spec;
  spec.form = a::LookupForm::Plain;
  spec.collection = kViewsRaw;
  spec.grouped = v.pivot;
  spec.fixed = {{"active", Value("Y")}};
  return a::OneFieldLookup(base, k, spec);
}

// The database does all the work: match the pick, count per value of field, sort by count. The
// rows go out unwrapped, each with the value under _id and its number under Count. Values with
// equal counts have no fixed order, as Count is the only sort key.
Value Grouping(const edition::BaseController& base, wendle::WebContext& k, const ViewSpec& v,
               const std::string& field) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  // Set after the gate but before the first ZeroFailure, so a decoding or query failure is
  // answered under the JSON output type too.
  k.Config.OutputType = wendle::OutputType::JSON;
  std::string picked;
  if (toolkit::Error e = DecodeValue(k, v.requestField, picked)) return a::ZeroFailure(e.Text());
  a::Rows r = a::Pipe(
      base, kViewsRaw,
      ViewsStages({M{{"$match", Value(M{{v.pivot, Value(picked)}, {"active", Value("Y")}})}},
              M{{"$group", Value(M{{"_id", Value("$" + field)},
                                   {"Count", Value(M{{"$sum", Value(1)}})}})}},
              M{{"$sort", Value(M{{"Count", Value(-1)}})}}}));
  if (!r) return a::ZeroFailure(r.Failure(true));
  return Value(r.rows);
}

// Tries to get both figures from one grouping by (by, suppliercountry) and falls back to two
// separate groupings when a key is neither text, null nor absent. Example with rows (A, X) 3, (A,
// Y) 2 and (B, X) 4: A comes first, so NoOfSupplier is 3 + 2 = 5, and the distinct countries X and
// Y make TotalTrx 2.
Value Summary(const edition::BaseController& base, wendle::WebContext& k, const ViewSpec& v) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  std::string picked;
  if (toolkit::Error e = DecodeValue(k, v.requestField, picked)) return a::ZeroFailure(e.Text());
  // Builds the same condition afresh for each grouping, so the single-query path and the fallback
  // count the same selection of records.
  auto where = [&] {
    return std::vector<holdra::Filter>{
        holdra::And(Eq(v.pivot, Value(picked)), Eq("active", Value("Y")))};
  };
  const std::vector<a::Aggregate> count = {{"$sum", Value(1), "Count"}};
  // Grouped by the pivot itself: one row holding every matching live record;
  // or by the view's summary grouping, of which the first row counts (in the
  // database's order: no sort).
  const std::string& by = base.Profile().ViewSummaryCountsWholePick ? v.pivot : v.summaryGroup;
  auto answer = [](std::int64_t countries, std::int64_t n) {
    return Value(M{{"TotalTrx", Value(countries)}, {"NoOfSupplier", Value(n)}});
  };
  // Both figures from one grouping by the two fields, where every key is a
  // text, null or absent (kinds that group apart exactly as they compare
  // here); other kinds keep the two groupings.
  if (by != "suppliercountry") {
    a::Rows pairs = a::Grouped(base, kViewsRaw, where(), count, {by, "suppliercountry"});
    if (!pairs) return a::ZeroFailure(pairs.Failure(false));
    // A key's part: absent, null or the text.
    auto part = [](const M& id, const std::string& field, std::string& out) {
      // The leading letter keeps the three cases apart: an absent field gives "a", null gives "n",
      // and the text "n" gives "tn". Without it a stored text could merge with a null or absent
      // key, and the distinct country count would come out too low.
      const Value* v = id.Find(field);
      if (!v) {
        out = "a";
      } else if (v->IsNil()) {
        out = "n";
      } else if (const std::string* t = v->AsString()) {
        out = "t" + *t;
      } else {
        return false;
      }
      return true;
    };
    std::set<std::string> countries;
    std::string first, own, country;
    std::int64_t n = 0;
    bool plain = true;
    // Stops at the first key of another kind; the partial sums are then dropped and the two
    // groupings below start over. With no rows at all plain stays true, and the answer is 0 and 0
    // without a further query.
    for (std::size_t i = 0; plain && i < pairs.rows.size(); ++i) {
      const M row = pairs.rows.at(i).ToMap();
      const M id = row.Get("_id").ToMap();
      plain = part(id, by, own) && part(id, "suppliercountry", country);
      if (!plain) break;
      // The first row fixes which group is counted. Later rows add to n only if their key equals
      // it, wherever they stand in the list, while countries are collected from every row.
      if (i == 0) first = own;
      if (own == first) n += CountOf(row);
      countries.insert(country);
    }
    if (plain) return answer(std::int64_t(countries.size()), n);
  }
  a::Rows records = a::Grouped(base, kViewsRaw, where(), count, {by});
  if (!records) return a::ZeroFailure(records.Failure(false));
  a::Rows countries = a::Grouped(base, kViewsRaw, where(), count, {"suppliercountry"});
  if (!countries) return a::ZeroFailure(countries.Failure(false));
  std::int64_t n = records.rows.empty() ? 0 : CountOf(records.rows.at(0).ToMap());
  return answer(std::int64_t(countries.rows.size()), n);
}

// Counts per pair of name and supplier type in the database, then turns the pairs into one record
// per name with a column per known type.
Value Matrix(const edition::BaseController& base, wendle::WebContext& k, const ViewSpec& v,
             const std::string& nameField) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  std::string picked;
  if (toolkit::Error e = DecodeValue(k, v.requestField, picked)) return a::ZeroFailure(e.Text());
  a::Rows r = a::Pipe(
      base, kViewsRaw,
      ViewsStages({M{{"$match", Value(M{{v.pivot, Value(picked)}, {"active", Value("Y")}})}},
              M{{"$group", Value(M{{"_id", Value(M{{"Processname", Value("$" + nameField)},
                                                   {"Suppliertype", Value("$suppliertype")}})},
                                   {"Count", Value(M{{"$sum", Value(1)}})}})}},
              M{{"$sort", Value(M{{"_id.Processname", Value(-1)}})}}}));
  if (!r) return a::ZeroFailure(r.Failure(true));

  // Column of each supplier type (exact comparison); others count nowhere.
  const std::map<std::string, std::string> columns = {
      {"IGS", "IGS"},
      {v.tpsType.empty() ? base.Profile().ServiceViewTpsType : v.tpsType, "TPS"},
      {"Teams", "Teams"},
      {"Systems", "Systems"}};
  std::map<std::string, std::map<std::string, std::int64_t>> tally;  // column -> name -> count
  std::vector<std::string> names;
  for (const Value& rowValue : r.rows.items()) {
    const M row = rowValue.ToMap();
    const M id = row.Get("_id").ToMap();
    const std::string name = id.GetString("Processname");
    const std::string type = id.GetString("Suppliertype");
    auto col = columns.find(type);
    // Several rows reading as one name (missing, null, empty) add up.
    if (col != columns.end()) tally[col->second][name] += CountOf(row);
    // Added even when the type has no column, so a name found only with other types still gets a
    // record, with zeros throughout.
    names.push_back(name);
  }
  edition::DistinctArray(names);
  toolkit::List records = toolkit::List::Make();
  for (const std::string& name : names) {
    M out{{"Processname", Value(name)}};
    std::int64_t total = 0;
    for (const char* c : {"IGS", "TPS", "Teams", "Systems"}) {
      // The lookup creates a 0 for a missing pair, so each record carries all four columns. Total
      // adds just these: IGS 3, Teams 2 and 4 of an unlisted type give a Total of 5.
      std::int64_t n = tally[c][name];
      out.Set(c, Value(n));
      total += n;
    }
    out.Set("Total", Value(total));
    records.push_back(Value(out));
  }
  return Envelope(Value(M{{"Count", Value(std::int64_t(records.size()))}, {"Records", Value(records)}}));
}

// Returns the pair counts as the database grouped them, without a sort stage, so callers cannot
// rely on the row order.
Value ProductFunctionCountry(const edition::BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  std::string picked;
  if (toolkit::Error e = DecodeValue(k, CategoryView().requestField, picked)) {
    return a::ZeroFailure(e.Text());
  }
  a::Rows r = a::Pipe(
      base, kViewsRaw,
      ViewsStages({M{{"$match", Value(M{{"categoryname_", Value(picked)}, {"active", Value("Y")}})}},
              M{{"$group", Value(M{{"_id", Value(M{{"Receivercountry", Value("$receivercountry")},
                                                   {"Productfunction", Value("$productfunction")}})},
                                   {"Count", Value(M{{"$sum", Value(1)}})}})}}}));
  if (!r) return a::ZeroFailure(r.Failure(true));
  return Envelope(Value(r.rows));
}

// Builds one series per product function over a shared list of countries. If F1 has X 2 and Y 1,
// and F2 has Y 4 and Z 3, countrylist is X, Y, Z and the data are 2, 1, 0 for F1 and 0, 4, 3 for
// F2.
Value StackBar(const edition::BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  std::string picked;
  if (toolkit::Error e = DecodeValue(k, CategoryView().requestField, picked)) {
    return a::ZeroFailure(e.Text());
  }
  const std::vector<a::Aggregate> count = {{"$sum", Value(1), "Count"}};
  const holdra::Filter live = holdra::And(Eq("active", Value("Y")));
  a::Rows functions =
      a::Grouped(base, kViewsRaw, {Eq("categoryname_", Value(picked)), live}, count, {"productfunction"});
  if (!functions) return a::ZeroFailure(functions.Failure(false));

  std::vector<std::string> productFunctions;
  std::vector<std::string> countries;
  std::set<std::string> seen;
  std::map<std::pair<std::string, std::string>, std::int64_t> counts;  // (function, country)
  // Each function's countries in the order of their first records, as a
  // grouping by country of that function's records gives them.
  auto enter = [&](const std::string& pf, const M& row) {
    const std::string country = row.Get("_id").ToMap().GetString("receivercountry");
    counts[{pf, country}] = CountOf(row);
    // insert reports true only for a country not met before, so each is listed once, in order of
    // first appearance across the functions.
    if (seen.insert(country).second) countries.push_back(country);
  };
  // Where every function is a text, the records a function's equality
  // selects are the ones grouped under it: one grouping by function and
  // country serves them all. Other kinds keep the read per function.
  bool allTexts = true;
  for (const Value& row : functions.rows.items()) {
    allTexts = allTexts && row.ToMap().Get("_id").ToMap().Get("productfunction").AsString();
  }
  if (allTexts) {
    a::Rows pairs = a::Grouped(base, kViewsRaw, {Eq("categoryname_", Value(picked)), live}, count,
                               {"productfunction", "receivercountry"});
    if (!pairs) return a::ZeroFailure(pairs.Failure(false));
    // Sorts the pairs under their function so that the loop below can follow the order of the
    // first grouping; countries must be entered in that order, as it decides the chart's axis.
    std::map<std::string, std::vector<M>> byFunction;
    for (const Value& c : pairs.rows.items()) {
      const M cm = c.ToMap();
      byFunction[cm.Get("_id").ToMap().GetString("productfunction")].push_back(cm);
    }
    for (const Value& row : functions.rows.items()) {
      const std::string pf = row.ToMap().Get("_id").ToMap().GetString("productfunction");
      productFunctions.push_back(pf);
      // The two groupings are separate reads. A function whose records are gone by the second one
      // finds an empty list here and ends up with zeros only.
      for (const M& cm : byFunction[pf]) enter(pf, cm);
    }
  } else {
    for (const Value& row : functions.rows.items()) {
      const std::string pf = row.ToMap().Get("_id").ToMap().GetString("productfunction");
      productFunctions.push_back(pf);
      // The live records of the product function within the chosen category.
      const std::vector<holdra::Filter> where = {Eq("productfunction", Value(pf)), live,
                                                 Eq("categoryname_", Value(picked))};
      // One query per function; a failure in any of them discards what was gathered and fails the
      // whole answer.
      a::Rows byCountry = a::Grouped(base, kViewsRaw, where, count, {"receivercountry"});
      if (!byCountry) return a::ZeroFailure(byCountry.Failure(false));
      for (const Value& c : byCountry.rows.items()) enter(pf, c.ToMap());
    }
  }
  toolkit::List series = toolkit::List::Make();
  for (const std::string& pf : productFunctions) {
    toolkit::List data = toolkit::List::Make();
    // Walks the full country list for every function, so position i in each data list belongs to
    // entry i of countrylist. Pairs without records must be filled with 0, or later numbers would
    // slip to the wrong country.
    for (const std::string& country : countries) {
      auto it = counts.find({pf, country});
      data.push_back(Value(it == counts.end() ? std::int64_t(0) : it->second));
    }
    series.push_back(Value(M{{"name", Value(pf)}, {"data", Value(data)}}));
  }
  toolkit::List countryList = toolkit::List::Make();
  for (const std::string& c : countries) countryList.push_back(Value(c));
  return Value(M{{"countrylist", Value(countryList)}, {"datalist", Value(series)}});
}

// Takes no picked value and sets no filter: the rows found in the "dummy" collection are returned
// unwrapped.
Value ProductFunctionDummy(const edition::BaseController& base, wendle::WebContext& k) {
  auto gate = base.LoadBase(k);
  if (!gate) return gate.Stop();
  k.Config.OutputType = wendle::OutputType::JSON;
  a::Rows r = a::Find(base, "dummy");
  if (!r) return a::ZeroFailure(r.Failure(false));
  return Value(r.rows);
}

}  // namespace edition::routes::views
