// The 2016 CEF assessment page through the framework's route table over a
// generated set of uploaded assessment rows (figures stored as text, as the
// 2016 upload stores them) and menu documents: the session gate and action
// records, the filter lists, the menu, the product fields and the detail
// report against folds computed here, and the failure forms through the
// data-layer seam.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/cefassessment.h"
#include "2016/webext/profile.h"
#include "faultconn.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Matched exactly, case included. In the filter-list and report tests these countries are dropped
// when no country is chosen, yet returned when one is asked for by name.
const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};
bool Placeholder(const std::string& c) { return kPlaceholders.count(c) > 0; }
// std::tolower is undefined for negative values, hence the trip through unsigned char before the
// cast back.
std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
// Reads a number whether it is held as a double or as an integer, so a sum can be compared without
// fixing its stored type.
double D(const Value& v) {
  if (const double* d = v.AsDouble()) return *d;
  return static_cast<double>(toolkit::ToInt(v));
}
// Keeps the order of the answer, so callers check sorting and duplicates as well as content. A
// null _id becomes "<null>" and cannot pass for an empty string.
std::vector<std::string> Ids(const List& rows) {
  std::vector<std::string> out;
  for (const Value& r : rows.items()) {
    Value id = r.ToMap().Get("_id");
    out.push_back(id.IsNil() ? "<null>" : toolkit::ToString(id));
  }
  return out;
}

// The ten grouped keys as stored, and the five summed ones.
const char* const kKeyFields[] = {"countryname",
                                  "receiverlegalentity",
                                  "categoryname",
                                  "subgroupname",
                                  "firmspecificestimatedmarketforretailfunctions",
                                  "firmspecificestimatedmarketfornonretailfunctions",
                                  "natureoffunctionimpact#ofcustomeraccounts",
                                  "natureoffunctionimpact#ofcustomerscounterparties",
                                  "firmspecificliabilities",
                                  "natureoffunctionsupplyside#alternativeproviders"};
// Pairs by index with kKeyFields and must keep its order. The names differ where the stored key
// holds a "#", at indexes 6, 7 and 9: the report's names leave that character out.
const char* const kKeyNames[] = {"countryname",
                                 "receiverlegalentity",
                                 "categoryname",
                                 "subgroupname",
                                 "firmspecificestimatedmarketforretailfunctions",
                                 "firmspecificestimatedmarketfornonretailfunctions",
                                 "natureoffunctionimpactofcustomeraccounts",
                                 "natureoffunctionimpactofcustomerscounterparties",
                                 "firmspecificliabilities",
                                 "natureoffunctionsupplysidealternativeproviders"};
const char* const kSumFields[] = {"firmspecificassets", "firmspecificcommittedfacilitiesvalue",
                                  "firmspecifictradevolume", "firmspecifictradevalue",
                                  "firmspecificnotionaloutstandinginbookinglocation"};
// The report's names for kSumFields, index by index; both arrays also follow the order of
// Row::figures.
const char* const kSumNames[] = {"SpecificAssets", "CommittedFacilitiesValue", "TradeVolume", "TradeValue",
                                 "NotionalOutstandingBooking"};

// One uploaded assessment row: each key value (none: the key is left out)
// and each figure (as stored: text, or a number).
struct Row {
  // Ten entries in kKeyFields order. An unset entry means the document lacks the key, which is
  // kept apart from a stored empty string.
  std::vector<std::optional<std::string>> keys;
  // Five entries in kSumFields order.
  std::vector<Value> figures;
};

// Deterministic on purpose: SetUp stores these rows and the tests call this again to work out what
// to expect, so two calls must agree. Row 4, for example, is KENYA, LE-2, Markets, " - Odd".
std::vector<Row> Rows() {
  const char* countries[] = {"INDIA", "KENYA", "Dummy Country"};
  const char* entities[] = {"LE-1", "LE-2", ""};
  const char* cats[] = {"Transaction Banking", "Retail Products", "Markets"};
  const char* subgroups[] = {"Payments - Cash", "Payments - Cards", "Loans", "Trade - A", " - Odd"};
  const char* figureTexts[] = {"1.5", " 2 ", "abc", "1e3", "0x10", "", "-4.25"};
  std::vector<Row> out;
  for (int i = 0; i < 90; ++i) {
    Row r;
    r.keys.push_back(std::string(countries[i % 3]));
    // Dividing by 3 first moves the entity on once per round of countries, so rows 0 to 8 cover
    // all nine country and entity pairs.
    r.keys.push_back(std::string(entities[(i / 3) % 3]));
    // Country and category both repeat within six rows, so some pairs do not occur: INDIA has no
    // Markets, KENYA no Retail Products and Dummy Country no Transaction Banking. A new case
    // asking for such a pair would expect an empty set and fail its own non-empty check.
    r.keys.push_back(std::string(cats[(i / 2) % 3]));
    r.keys.push_back(std::string(subgroups[i % 5]));
    // Key k flips between Low and High every k + 1 rows. In row 7, key 4 is High (7 / 5 = 1) and
    // key 9 is Low (7 / 10 = 0).
    for (int k = 4; k < 10; ++k) r.keys.push_back(std::string((i / (k + 1)) % 2 ? "High" : "Low"));
    // Hits rows 3, 14, 25 and so on up to 80.
    if (i % 11 == 3) r.keys[8].reset();  // no liabilities key
    for (int s = 0; s < 5; ++s) {
      // Gives a row at most one stored number, and none when i is a multiple of 6. Row 1 gets the
      // texts " 2 ", "1e3", "" and "1.5", then the number 2.0 at s = 4.
      if ((i + s) % 6 == 5) r.figures.push_back(Value(0.5 * s));  // a stored number
      else r.figures.push_back(Value(std::string(figureTexts[(i + 2 * s) % 7])));
    }
    out.push_back(r);
  }
  return out;
}

struct Menu {
  std::string country, legal;
};
// Holds the edge cases of the menu routes: a placeholder country, PERU with an empty legal entity,
// and "india", which must stay distinct from "INDIA" because matching is case-sensitive.
std::vector<Menu> Menus() {
  return {{"INDIA", "LE-1"}, {"INDIA", "LE-2"}, {"KENYA", "LE-1"}, {"Dummy Country", "LE-9"}, {"PERU", ""},
          {"india", "LE-3"}};
}

class CefAssessment2016 : public testsupport::RouteTest {
 protected:
  // The order matters: the store and routes come up first, then the controller is registered, then
  // the session is made and the documents are stored for the tests to read.
  void SetUp() override {
    StoreTest::SetUp();
    StartEditionRoutes(ed2016::Profile(), conn_, "/2016/cefassessment/");
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = SV2016_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    // A fatal assertion inside a helper returns from that helper alone; this wrapper also ends
    // SetUp, so no test data is built on a failed registration.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::CEFAssessmentController>(base_), cfg));
    user_ = NewSession("pat", "pw-pat");
    int n = 0;
    for (const Row& r : Rows()) {
      // Counting from 100 gives ids c100 to c189, all of one width, so their text order is also
      // the row order.
      M doc{{"_id", Value("c" + std::to_string(100 + n++))}};
      for (int k = 0; k < 10; ++k) {
        // An unset key is left out of the document altogether; writing "" instead would erase the
        // difference the detail report test looks for.
        if (r.keys[k]) doc.Set(kKeyFields[k], Value(*r.keys[k]));
      }
      for (int s = 0; s < 5; ++s) doc.Set(kSumFields[s], r.figures[s]);
      Put("rawcefreport", doc);
    }
    n = 0;
    for (const Menu& m : Menus()) {
      Put("CEFAssessmentMenu", M{{"_id", Value("m" + std::to_string(n++))}, {"region", Value("ASA")},
                                 {"country", Value(m.country)}, {"legal", Value(m.legal)},
                                 {"details", Value(List::Make())}});
    }
  }
  // Records are found by the route's path as logged, so the route name must be passed in lower
  // case.
  std::vector<M> Logs(const std::string& route) {
    return Docs("acl_logs", M{{"reference", "/2016/cefassessment/" + route}});
  }
  // Decodes the JSON text in the newest record's description and returns its message. The
  // bracketed results stand for no record or unreadable text; in both cases *failed is left
  // untouched, so callers start it at the opposite of what they expect.
  std::string LastLog(const std::string& route, bool* failed = nullptr) {
    auto l = Logs(route);
    if (l.empty()) return "<none>";
    Value d;
    if (toolkit::Unjson(l.back().GetString("description"), d)) return "<undecodable>";
    // AsBool yields a pointer, so a missing or non-boolean iserror counts as not failed instead of
    // being dereferenced.
    if (failed) *failed = d.ToMap().Get("iserror").AsBool() && *d.ToMap().Get("iserror").AsBool();
    return d.ToMap().GetString("message");
  }
};

TEST_F(CefAssessment2016, SessionGateAndOneActionRecordPerCall) {
  const char* routes[] = {"default",     "getdata",          "getfields",   "getreceivercountry", "getlegalentity",
                          "getbusiness", "getproductfunction", "getdetailsreport", "getlisttab"};
  const auto& info = ed2016::CEFAssessmentController::WendleControllerInfo();
  std::set<std::string> names;
  // Lower-casing lets the declared names be compared with the paths used here. Together with the
  // size check, a route added to the controller but not to this list fails the test.
  for (const auto& r : info.Routes) names.insert(Lower(r.Name));
  EXPECT_EQ(names.size(), std::size(routes));
  for (const char* r : routes) {
    EXPECT_TRUE(names.count(r)) << r;
    // The call without a session comes first: the check for no records would mean nothing once the
    // call with a session had written one.
    Answer none = Call(r, "{}", "");
    EXPECT_EQ(none.status, 307) << r;
    EXPECT_TRUE(Logs(r).empty()) << r;
    Answer a = Call(r, "{}");
    EXPECT_EQ(a.status, 200) << r;
    EXPECT_EQ(Logs(r).size(), 1u) << r;
  }
  Answer page = Call("default", "", "-", "GET");
  EXPECT_NE(page.body.find("CefAssessmentPage"), std::string::npos);
  EXPECT_NE(page.body.find("cef-details"), std::string::npos) << "the report include files are rendered";
  // An empty body, unlike the undecodable one in the failure test, must be answered without an
  // error.
  Answer tabs = Call("getlisttab", "");
  EXPECT_FALSE(tabs.IsError()) << tabs.body;
  EXPECT_EQ(tabs.Message(), "Get data list tab");
  EXPECT_NE(tabs.Map().Get("Data").AsList(), nullptr);
}

TEST_F(CefAssessment2016, FilterListsAreTheDistinctValuesOfTheirScope) {
  // keep(country, entity, category, subgroup)
  using Keep = std::function<bool(const Row&)>;
  // Reads a missing key as "", which suits filters; the detail report compares the optionals
  // themselves.
  auto key = [](const Row& r, int k) { return r.keys[k].value_or(""); };
  struct Case {
    const char* route;
    const char* body;
    Keep keep;  // over the assessment rows (unused for the menu)
    int field;  // the listed key of the rows
  };
  // The default scope when the body names no country. Cases that name one test for equality
  // instead, which is how "Dummy Country" can be listed.
  auto notPh = [key](const Row& r) { return !Placeholder(key(r, 0)); };
  // Each predicate restates its body's filters by hand. For INDIA the product list is " - Odd",
  // "Loans", "Payments - Cards", "Payments - Cash", "Trade - A": full subgroup names, with the
  // leading space sorting first.
  const std::vector<Case> cases = {
      {"getlegalentity", R"({})", [=](const Row& r) { return notPh(r) && !key(r, 1).empty(); }, 1},
      {"getlegalentity", R"({"ReceivingCountry":"Dummy Country","Business":["Markets"]})",
       [=](const Row& r) { return key(r, 0) == "Dummy Country" && !key(r, 1).empty() && key(r, 2) == "Markets"; }, 1},
      {"getbusiness", R"({"Business":["Retail Products"],"LegalEntity":["LE-2"]})",
       [=](const Row& r) { return notPh(r) && key(r, 1) == "LE-2" && key(r, 2) == "Retail Products"; }, 2},
      {"getbusiness", R"({"ReceivingCountry":"KENYA","Productfunction":["Loans"]})",
       [=](const Row& r) { return key(r, 0) == "KENYA" && !key(r, 1).empty() && key(r, 3) == "Loans"; }, 2},
      // "legal" excludes nothing: rows of an empty legal entity count too.
      {"getproductfunction", R"({"ReceivingCountry":"INDIA"})", [=](const Row& r) { return key(r, 0) == "INDIA"; }, 3},
      {"getproductfunction", R"({"LegalEntity":["LE-1"],"Business":["Transaction Banking","Markets"]})",
       [=](const Row& r) {
         return notPh(r) && key(r, 1) == "LE-1" && (key(r, 2) == "Transaction Banking" || key(r, 2) == "Markets");
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    // The set removes duplicates and sorts by byte, which is the exact order the answer must have.
    std::set<std::string> want;
    for (const Row& r : Rows()) {
      if (c.keep(r)) want.insert(key(r, c.field));
    }
    Answer a = Call(c.route, c.body);
    // Guards against a case that matches no row and would pass by comparing two empty lists.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(Ids(a.Rows()), std::vector<std::string>(want.begin(), want.end()));
    // Starts as true so that a record that could not be read also fails the check below.
    bool failed = true;
    EXPECT_EQ(LastLog(c.route, &failed), "Search Data Success");
    EXPECT_FALSE(failed);
  }
  // The menu's countries ignore the chosen country; an empty legal entity is left out.
  struct MenuCase {
    const char* body;
    std::set<std::string> legal;  // empty: any non-empty one
  };
  // The first body expects INDIA, KENYA and india: the chosen KENYA does not narrow the list, PERU
  // drops out for its empty legal entity and Dummy Country as a placeholder. The second expects
  // INDIA through LE-2 and india through LE-3.
  for (const MenuCase& c : std::vector<MenuCase>{{R"({"ReceivingCountry":"KENYA"})", {}}, {R"({"LegalEntity":["LE-2","LE-3"]})", {"LE-2", "LE-3"}}}) {
    std::set<std::string> want;
    for (const Menu& m : Menus()) {
      if (!Placeholder(m.country) && (c.legal.empty() ? !m.legal.empty() : c.legal.count(m.legal) > 0))
        want.insert(m.country);
    }
    EXPECT_EQ(Ids(Call("getreceivercountry", c.body).Rows()), std::vector<std::string>(want.begin(), want.end()))
        << c.body;
  }
}

TEST_F(CefAssessment2016, MenuDocumentsOfTheCountryAndLegalEntities) {
  struct Case {
    const char* body;
    std::function<bool(const Menu&)> keep;
  };
  // Placeholders are not hidden on this route: an empty request returns all six documents, Dummy
  // Country and PERU included. An empty LegalEntity list filters nothing, and INDIA does not bring
  // in "india".
  const std::vector<Case> cases = {
      {R"({})", [](const Menu&) { return true; }},
      {R"({"ReceivingCountry":"INDIA","LegalEntity":[]})", [](const Menu& m) { return m.country == "INDIA"; }},
      {R"({"ReceivingCountry":"Dummy Country"})", [](const Menu& m) { return m.country == "Dummy Country"; }},
      {R"({"LegalEntity":["LE-1"]})", [](const Menu& m) { return m.legal == "LE-1"; }},
  };
  for (const Case& c : cases) {
    // Multisets leave the order free but still catch a document that is returned twice or lost.
    std::multiset<std::string> want, got;
    for (const Menu& m : Menus()) {
      if (c.keep(m)) want.insert(m.country + "/" + m.legal);
    }
    const Answer a = Call("getdata", c.body);
    for (const Value& v : a.Rows().items()) {
      got.insert(v.ToMap().GetString("country") + "/" + v.ToMap().GetString("legal"));
    }
    EXPECT_EQ(got, want) << c.body;
    EXPECT_EQ(LastLog("getdata"), "Get Data Success") << c.body;
  }
}

// Plain TEST, since both functions work on values alone and need no store. The fixture tests below
// use them to build their expectations, so their own results are pinned here with literals.
TEST(CefAssessment2016Text, ProductsAndFiguresReadAsTheirValues) {
  // The product is the text before the first " - ", spaces included: "A - B - C" gives "A", "A-B"
  // has no such separator and stays whole, and " - Odd" gives an empty product.
  const std::vector<std::pair<std::string, std::string>> products = {
      {"Payments - Cash", "Payments"}, {"Loans", "Loans"}, {" - Odd", ""}, {"A - B - C", "A"}, {"A-B", "A-B"}, {"", ""}};
  for (const auto& [in, out] : products) EXPECT_EQ(ed2016::cefassessment::ProductOf(in), out) << in;
  // Text counts only if the whole of it, apart from surrounding spaces, is a finite decimal
  // number; otherwise it is 0. C's strtod would accept "0x10", "nan" and "inf", so swapping in a
  // bare call to it would break these pairs. Booleans and nil also give 0.
  const std::vector<std::pair<Value, double>> figures = {
      {Value("1.5"), 1.5},   {Value(" 2 "), 2},      {Value("abc"), 0},         {Value("1e3"), 1000},
      {Value("0x10"), 0},    {Value("nan"), 0},      {Value("inf"), 0},         {Value(""), 0},
      {Value("1,5"), 0},     {Value("-4.25"), -4.25}, {Value(std::int32_t(3)), 3}, {Value(std::int64_t(7)), 7},
      {Value(2.5), 2.5},     {Value(true), 0},       {Value(), 0},              {Value("1e999"), 0}};
  for (const auto& [in, out] : figures) EXPECT_DOUBLE_EQ(ed2016::cefassessment::FigureValue(in), out) << toolkit::JsonString(in);
}

TEST_F(CefAssessment2016, ProductFieldsOfTheTwoCefCategories) {
  std::map<std::string, std::set<std::string>> want;
  for (const Row& r : Rows()) {
    const std::string cat = r.keys[2].value_or("");
    // Markets rows exist in the data to show that other categories are left out.
    if (cat != "Transaction Banking" && cat != "Retail Products") continue;
    const std::string sg = r.keys[3].value_or("");
    const std::string product = ed2016::cefassessment::ProductOf(sg);
    // Creates the category's entry even when its row has no product, so a category without
    // products would still be expected in the answer.
    want[cat];
    // " - Odd" adds nothing, and the two Payments subgroups fall together, leaving Loans, Payments
    // and Trade.
    if (!product.empty()) want[cat].insert(product);
  }
  Answer a = Call("getfields", "{}");
  std::map<std::string, std::set<std::string>> got;
  for (const Value& v : a.Rows().items()) {
    const M c = v.ToMap();
    auto& set = got[c.GetString("Category")];
    // Held in a named value because AsList returns a pointer into it; calling it on the temporary
    // would leave the pointer dangling.
    const Value productValue = c.Get("product");
    const List* products = productValue.AsList();
    ASSERT_NE(products, nullptr);
    // insert reports false for a value already present, which exposes a repeated product that
    // comparing the sets would hide.
    for (const Value& p : products->items()) EXPECT_TRUE(set.insert(p.ToMap().GetString("field")).second) << "once each";
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(LastLog("getfields"), "Get Data Success");
}

TEST_F(CefAssessment2016, DetailReportGroupsTheTenKeysAndSumsTextFiguresByValue) {
  struct Case {
    const char* body;
    std::function<bool(const Row&)> keep;
  };
  auto key = [](const Row& r, int k) { return r.keys[k].value_or(""); };
  // This route takes the country as "Country", not "ReceivingCountry". In the last case the "" in
  // LegalEntity is a real choice that matches rows with an empty entity, not a missing filter.
  const std::vector<Case> cases = {
      {R"({})", [=](const Row& r) { return !Placeholder(key(r, 0)); }},
      {R"({"Country":"INDIA","Business":["Retail Products"]})",
       [=](const Row& r) { return key(r, 0) == "INDIA" && key(r, 2) == "Retail Products"; }},
      {R"({"Country":"Dummy Country","LegalEntity":["","LE-2"],"Productfunction":["Loans","Trade - A"]})",
       [=](const Row& r) {
         return key(r, 0) == "Dummy Country" && (key(r, 1).empty() || key(r, 1) == "LE-2") &&
                (key(r, 3) == "Loans" || key(r, 3) == "Trade - A");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The map's ordering doubles as the expected row order: keys compare from the country onwards,
    // and an unset key sorts before any text.
    std::map<std::vector<std::optional<std::string>>, std::vector<double>> want;
    for (const Row& r : Rows()) {
      if (!c.keep(r)) continue;
      auto& sums = want[r.keys];
      // Fills a new group with five zeros and changes nothing when the group already has them.
      sums.resize(5);
      // Row 3 shows the reading: "1e3", "", the number 1.0, "abc" and "0x10" add 1000, 0, 1, 0 and
      // 0.
      for (int s = 0; s < 5; ++s) sums[s] += ed2016::cefassessment::FigureValue(r.figures[s]);
    }
    ASSERT_FALSE(want.empty());
    Answer a = Call("getdetailsreport", c.body);
    const List rows = a.Rows();
    // Must stop the test on a mismatch, because the loop below advances an iterator over the
    // expected groups in step and would run past the end.
    ASSERT_EQ(rows.size(), want.size()) << a.body.substr(0, 300);
    auto it = want.begin();
    for (const Value& v : rows.items()) {
      const M row = v.ToMap();
      const M id = row.Get("_id").ToMap();
      std::vector<std::optional<std::string>> k;
      for (const char* name : kKeyNames) {
        // Has tells an absent key from an empty one; GetString alone could not be relied on to
        // keep them apart.
        if (id.Has(name)) k.push_back(id.GetString(name));
        else k.push_back(std::nullopt);
      }
      EXPECT_EQ(k, it->first) << "rows in ascending key order";
      for (int s = 0; s < 5; ++s) {
        EXPECT_DOUBLE_EQ(D(row.Get(kSumNames[s])), it->second[s]) << kSumNames[s];
      }
      ++it;
    }
    EXPECT_EQ(LastLog("getdetailsreport"), "Search Data Success");
  }
}

TEST_F(CefAssessment2016, FailedReadsAnswerTheFailureAndTheActionRecordKeepsIt) {
  // Wraps the working connection, so collections without an injected fault, acl_logs among them,
  // can still be used while one read fails.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  // Swapped in after SetUp, through the base object the controller was built with, so its later
  // reads go through the wrapper.
  base_->Ctx.Connection = faulty;
  struct Case {
    const char* route;
    const char* collection;
  };
  const std::vector<Case> cases = {{"getdata", "CEFAssessmentMenu"},   {"getfields", "rawcefreport"},
                                   {"getreceivercountry", "CEFAssessmentMenu"}, {"getlegalentity", "rawcefreport"},
                                   {"getbusiness", "rawcefreport"},   {"getproductfunction", "rawcefreport"},
                                   {"getdetailsreport", "rawcefreport"}};
  for (const Case& c : cases) {
    // Two ways to fail: no cursor at all, or a fetch that breaks after one row, when a partial
    // result is already in hand.
    for (const bool none : {true, false}) {
      SCOPED_TRACE(std::string(c.route) + (none ? " no cursor" : " fetch"));
      // Drops the fault of the previous round, which would otherwise still be in force for this
      // one.
      faulty->Clear();
      if (none) faulty->NoCursor(c.collection);
      else faulty->FailFetchAfter(c.collection, 1);
      Answer a = Call(c.route, "{}");
      const std::string want =
          none ? std::string("109. Cursor Not initialized..") : std::string("115. ") + testsupport::kInjectedFetch;
      // The failure, never [] or the rows read before it.
      EXPECT_TRUE(a.IsError()) << a.body;
      EXPECT_EQ(a.Message(), want) << a.body;
      EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
      // Starts as false so that the record itself has to report the error.
      bool failed = false;
      EXPECT_EQ(LastLog(c.route, &failed), want);
      EXPECT_TRUE(failed);
    }
  }
  // A body that does not decode: the answer of an empty request, the failure kept.
  faulty->Clear();
  for (const char* route : {"getdata", "getlegalentity", "getdetailsreport"}) {
    // The good call runs first, so the bad call's record is the newest when LastLog reads it.
    Answer good = Call(route, "{}");
    Answer bad = Call(route, "not json");
    EXPECT_EQ(bad.Rows().size(), good.Rows().size()) << route;
    EXPECT_FALSE(good.Rows().empty()) << route;
    bool failed = false;
    // rfind with position 0 is a starts-with test; the decoder's own wording after the prefix is
    // left open.
    EXPECT_EQ(LastLog(route, &failed).rfind("Payload Decode Error", 0), 0u) << route;
    EXPECT_TRUE(failed) << route;
  }
}

}  // namespace
