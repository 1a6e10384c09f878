// The validation charts of the OCIR analysis page and their widget copies
// through the framework's route table over an embedded database. Expected
// answers are counted here from the stored group combinations with plain
// loops, not with the routes' helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "acl/testing_store.h"
#include "docstore/embedded/embedded.h"
#include "edition/base/base.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Redirect target expected of a call without a session. The session gate test compares it with the
// location of each 307 answer.
constexpr const char* kLogin = "/live/acluser/default";

// One stored combination of the pre-aggregated collections.
struct G {
  // Plain texts only. IdDoc maps them to the stored field names, and small functions such as
  // CountryOf pick the one a chart groups on.
  std::string country, region, category, product, owner, type, psgid, status, entity;
};

// Twelve receiving countries with different shares, owners and product
// functions of the form "<family> - <name>" (one beginning with "-"),
// categories with spaces, commas, "&", apostrophes and a lower-case word
// after "/", the statuses the import can carry, and repeated psgids.
std::vector<G> Groups() {
  // "V", "E" and "C" count as validated. The lower-case "v" and the longer "VC" are near misses
  // that must count as not validated, like "I" and the empty status. Changing this table changes
  // the percentages of all tests that call Groups().
  const char* statuses[] = {"V", "E", "C", "I", "", "v", "VC", "C", "V"};
  const char* owners[] = {"Ops - North", "Ops - South", "-lead", "Zeta", "Alpha"};
  const char* products[] = {"Pay - Cards", "Pay - Loans", "Treasury", "-misc"};
  const char* categories[] = {"Cash & Trade", "cash/management", "Ops's, Desk"};
  const char* types[] = {"IGS", "Teams", "Systems"};
  std::vector<G> out;
  for (int c = 0; c < 12; ++c) {
    // Country c gets c + 3 groups: 3 for the first, 14 for the last, 102 together. The different
    // sizes give the shares different denominators.
    for (int i = 0; i <= c + 2; ++i) {
      G g;
      // The fourth country is stored in lower case. The country grid shows it as "Kenya", and its
      // test looks for exactly that row.
      g.country = c == 3 ? "kenya" : "C" + std::to_string(10 + c);
      g.region = c % 3 == 0 ? "North" : (c % 3 == 1 ? "South" : "");
      g.category = categories[(c + i) % 3];
      g.product = products[(i + c) % 4];
      // Steps of 7 modulo 5 reach a new owner for five groups in a row, so all five owners occur.
      // The mapping grid test expects five owner rows.
      g.owner = owners[(i * 7 + c) % 5];
      g.type = types[i % 3];
      // Type and psgid together repeat after 12 groups. In the last country, groups 12 and 13 also
      // repeat the status of groups 0 and 1, so its country tally is 12 and not 14. This is where
      // a route that counts records instead of distinct groups shows.
      g.psgid = "P" + std::to_string(i % 4);
      // The step depends on c, which spreads the shares. Country 0 reads V, E, C and is 100
      // percent validated; country 1 reads E, I, v, C and is at 50; country 8 hits index 8 for
      // each group, so it is at 100 as well. Such ties exercise the ranks and the ordering by
      // name.
      g.status = statuses[(i * (c + 1) + c) % 9];
      g.entity = "E" + std::to_string(i % 2);
      out.push_back(g);
    }
  }
  return out;
}

// The fields of one combination under their stored names. PutGroups uses the result as the "_id"
// document of the pre-aggregated collections and as the top level of a raw record, so one change
// here reaches both.
M IdDoc(const G& g) {
  return M{{"receivercountry", Value(g.country)}, {"region", Value(g.region)},
           {"categoryname_", Value(g.category)}, {"productfunction", Value(g.product)},
           {"pfpprocessowner", Value(g.owner)},  {"suppliertype", Value(g.type)},
           {"psgid", Value(g.psgid)},            {"status", Value(g.status)},
           {"receiverlegalentity", Value(g.entity)}};
}

// Exact, case-sensitive comparison: "v" and "VC" are not validated.
bool Validated(const std::string& s) { return s == "V" || s == "E" || s == "C"; }
// Rounds to two decimals as the ranking charts and the grid cells do, for example 66.666... to
// 66.67.
double Fixed2(double x) { return std::round(x * 100) / 100; }

// One expected bar. In the answers the percentage comes under "Count" and the number of matching
// groups under "Value", which ExpectRanked takes into account.
struct Row {
  std::string name;
  double pct;
  double count;
};

// Rows of names with at least one matching group, ranked; ascending by
// percentage then name, or the reverse.
std::vector<Row> Rank(const std::map<std::string, std::pair<int, int>>& tally, bool desc,
                      bool round) {
  std::vector<Row> rows;
  for (const auto& [name, tm] : tally) {
    // A name none of whose groups match gets no row at all, not a row of 0 percent, so the
    // expected size is smaller than the tally.
    if (tm.second == 0) continue;
    // The pair is (all groups, matching groups): {4, 2} gives 50. Tally raises the first number
    // before the second, so a name in the map has a total of at least 1 and the division is
    // defined.
    const double p = double(tm.second) / tm.first * 100;
    rows.push_back({name, round ? Fixed2(p) : p, double(tm.second)});
  }
  std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    // The sort runs on the stored percentage, rounded or not as the caller chose, so two names
    // that are equal after rounding are ordered by name. Descending reverses both keys: equal
    // percentages then run from the last name to the first.
    const auto ka = std::make_tuple(a.pct, a.name), kb = std::make_tuple(b.pct, b.name);
    return desc ? kb < ka : ka < kb;
  });
  return rows;
}

// Dense ranks: one plus the number of distinct higher percentages. Percentages 100, 100, 50 get
// ranks 1, 1, 2. The order of the rows does not matter, so ascending and descending lists share
// this function.
std::vector<int> Ranks(const std::vector<Row>& rows) {
  std::set<double> distinct;
  for (const Row& r : rows) distinct.insert(r.pct);
  std::vector<int> out;
  for (const Row& r : rows) {
    out.push_back(int(std::count_if(distinct.begin(), distinct.end(),
                                    [&](double d) { return d > r.pct; })) + 1);
  }
  return out;
}

class ValidationTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    StartRoutes();
    // A fatal failure inside Register would only leave Register; the wrapper also ends SetUp, so
    // no test body runs against half the routes. Both controllers share base_, which lets one test
    // take the connection away from both.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirAnalysisController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetDuplicateController>(base_)));
    user_ = NewSession("pat", "pw-pat");
  }

  // Every group into every pre-aggregated collection, each twice (the copy
  // differs in a field no route groups on), and as raw records.
  void PutGroups(const std::vector<G>& groups) {
    // Numbers the groups so that equal ones do not collapse into one document. The field
    // collection and the raw records of one group carry the same number, because it is raised only
    // when the raw id is built.
    int n = 0;
    for (const G& g : groups) {
      for (const char* coll : {"_WorstValidated", "_comparison_region", "_percentvalidated",
                               "wganalisys_dgvalidatedcountry", "_dgmappingteam"}) {
        for (const char* le : {"L1", "L2"}) {
          M id = IdDoc(g);
          // Two documents per combination that differ here alone. A chart counting documents
          // instead of distinct groups would keep its percentages but double its "Value".
          id.Set("supplierlegalentity", Value(le));
          Put(coll, M{{"_id", Value(id)}});
        }
      }
      M field = IdDoc(g);
      // Without psgid many groups would become the same "_id"; the number set next keeps them
      // apart.
      field.Unset("psgid");
      field.Set("n", Value(n));
      Put("wganalisys_dgvalidatedcountry_field", M{{"_id", Value(field)}});
      M raw = IdDoc(g);
      raw.Set("_id", Value("r" + std::to_string(n++)));
      raw.Set("active", Value("Y"));
      // Derived from psgid so that the pop-up test can rebuild the process name from a group
      // without reading the database.
      raw.Set("processname", Value("Proc " + g.psgid));
      Put("RawOCIRTranche", raw);
    }
    // An inactive validated record of an owner found nowhere else. If a raw-record chart stopped
    // filtering on "active", a bar named "Ghost" would appear and the pop-up sizes would no longer
    // match.
    Put("RawOCIRTranche", M{{"_id", Value("inactive")}, {"active", Value("N")},
                            {"pfpprocessowner", Value("Ghost")}, {"status", Value("V")}});
  }

  // Calls a route that answers a bare list. An answer of another kind is recorded as a failure and
  // an empty list returned, so a caller that expects no rows cannot pass on an error envelope.
  List Rows(const std::string& route, const std::string& body) {
    Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << route << " " << a.body;
    const List* l = a.json.AsList();
    EXPECT_TRUE(l) << route << " " << body << ": " << a.body;
    return l ? *l : List::Make();
  }


};

double Num(const M& m, const char* k) { return toolkit::ToFloat64(m.Get(k), 6, "auto"); }

// The groups of a field: distinct (type, psgid, status, name).
std::map<std::string, std::pair<int, int>> Tally(const std::vector<G>& groups,
                                                 std::string (*name)(const G&),
                                                 bool (*match)(const std::string&),
                                                 bool (*keep)(const G&) = nullptr,
                                                 std::string (*groupedOn)(const G&) = nullptr) {
  // Distinct groups seen so far. A second group with the same type, psgid, status and name is
  // skipped, in the total as well as in the matches.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
  std::map<std::string, std::pair<int, int>> t;
  for (const G& g : groups) {
    if (keep && !keep(g)) continue;
    // Grouping and naming may differ. "Pay - Cards" and "Pay - Loans" with equal type, psgid and
    // status are two groups when groupedOn is the full product, and both then add to "Pay".
    // Deduplicating on the short name would count them once.
    if (!seen.insert({g.type, g.psgid, g.status, (groupedOn ? groupedOn : name)(g)}).second) continue;
    ++t[name(g)].first;
    if (match(g.status)) ++t[name(g)].second;
  }
  return t;
}

std::string CountryOf(const G& g) { return g.country; }
std::string OwnerOf(const G& g) { return g.owner; }
std::string CategoryOf(const G& g) { return g.category; }
std::string ProductOf(const G& g) { return g.product; }
// The family is the text before the first "-", without trailing spaces: "Pay - Cards" gives "Pay",
// "Treasury" stays whole, and "-misc" gives the empty text, which is a row name like the others.
std::string ShortProduct(const G& g) {
  const auto d = g.product.find('-');
  if (d == std::string::npos) return g.product;
  std::string s = g.product.substr(0, d);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
bool IsC(const std::string& s) { return s == "C"; }
// The exact complement of Validated, so "I", "v", "VC" and the empty status are pending. NotC is
// wider: it also takes "V" and "E", which are validated but not enriched.
bool NotValidated(const std::string& s) { return !Validated(s); }
bool NotC(const std::string& s) { return s != "C"; }

void ExpectRanked(const List& got, const std::vector<Row>& want, const std::vector<int>& ranks,
                  std::size_t from, const char* key, const std::string& what) {
  // Keeps want[from + i] within bounds. A shorter answer passes this check, so callers compare the
  // sizes themselves.
  ASSERT_LE(from + got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const M r = got.at(i).ToMap();
    const Row& w = want[from + i];
    EXPECT_EQ(r.GetString(key), w.name) << what << " #" << i;
    EXPECT_DOUBLE_EQ(Num(r, "Count"), w.pct) << what << " " << w.name;
    EXPECT_DOUBLE_EQ(Num(r, "Value"), w.count) << what << " " << w.name;
    // The rank comes from the caller's full list, not from the position in the answer, so a window
    // cut out of the middle must still carry the ranks of the whole ranking.
    EXPECT_EQ(r.GetInt("Rank"), ranks[from + i]) << what << " " << w.name;
  }
}

TEST_F(ValidationTest, RankingFollowsEveryChartKind) {
  const auto groups = Groups();
  PutGroups(groups);
  struct Case {
    std::string body;
    std::map<std::string, std::pair<int, int>> tally;
    bool desc;
  };
  // Each case pairs a request with the grouping, the status test and the direction it should lead
  // to. The last one names all three categories, so no group drops out, but the rows become
  // product families instead of categories.
  const std::vector<Case> cases = {
      // The receiver list does not narrow the country ranking.
      {R"({"WorstType":"validated","ReceiverCountry":["C10"]})", Tally(groups, CountryOf, Validated), false},
      {R"({"WorstType":"enriched"})", Tally(groups, CountryOf, IsC), false},
      {R"({"WorstType":"pendingbestvalidated"})", Tally(groups, CountryOf, NotValidated), true},
      {R"({"WorstType":"pendingworstenriched"})", Tally(groups, CountryOf, NotC), false},
      {R"({"WorstType":"ownerbestvalidated"})", Tally(groups, OwnerOf, Validated), true},
      {R"({"WorstType":"businnessenriched"})", Tally(groups, CategoryOf, IsC), false},
      {R"({"WorstType":"businnessvalidated","Categoryname":["Cash & Trade","cash/management","Ops's, Desk"]})",
       Tally(groups, ShortProduct, Validated, nullptr, ProductOf), false},
  };
  for (const Case& c : cases) {
    const auto want = Rank(c.tally, c.desc, true);
    // An empty expectation would let an empty answer pass, so the fixture must yield rows for each
    // kind.
    ASSERT_FALSE(want.empty()) << c.body;
    const List got = Rows("ociranalysis/worstvalidated", c.body);
    EXPECT_EQ(got.size(), want.size()) << c.body;
    ExpectRanked(got, want, Ranks(want), 0, "_id", c.body);
  }
  // Kinds without a known status word give an empty list. "Validated" is among them because the
  // word is matched in lower case.
  for (const char* kind : {"", "pending", "Validated"}) {
    EXPECT_TRUE(Rows("ociranalysis/worstvalidated", std::string(R"({"WorstType":")") + kind + "\"}").empty());
  }

  // The widget copy: a window around the requesting country with the full
  // list's ranks.
  const auto tally = Tally(groups, CountryOf, Validated);
  const auto want = Rank(tally, false, true);
  const auto ranks = Ranks(want);
  const auto unrounded = Rank(tally, false, false);
  // Ascending, index 1 is "kenya", tied at 50 with C11, and index 9 is C21, tied at 66.67 with
  // C19. One lies near the start and one near the end, so the window is cut on both sides.
  for (std::size_t at : {std::size_t(1), std::size_t(9)}) {
    const std::string country = unrounded[at].name;
    std::size_t p = 0;
    // Counts the rows up to and including the ties of the country, on unrounded percentages. For
    // "kenya" p is 2 and the window is rows 0 to 5; for C21 p is 10 and the window is rows 4 to
    // 11, the end being held at the last row.
    for (const Row& r : unrounded) p += r.pct <= unrounded[at].pct;
    const std::size_t from = p >= 6 ? p - 6 : 0;
    const std::size_t to = std::min(p + 3, want.size() - 1);
    const List got = Rows("widgetduplicate/worstvalidated",
                          R"({"WorstType":"validated","ReceiverCountry":[")" + country + "\"]}");
    EXPECT_EQ(got.size(), to - from + 1) << country;
    ExpectRanked(got, want, ranks, from, "_id", country);
  }
  auto inC10 = [](const G& g) { return g.country == "C10"; };
  // The unary plus turns the lambda, which captures nothing, into the plain function pointer that
  // Tally takes. C10 has three validated groups in three categories, so three rows tie at 100 and
  // are ordered by name.
  const auto business = Rank(Tally(groups, CategoryOf, Validated, +inC10), false, true);
  const List first = Rows("widgetduplicate/worstvalidated",
                          R"({"WorstType":"businnessvalidated","ReceiverCountry":["C10"]})");
  EXPECT_EQ(first.size(), std::min<std::size_t>(10, business.size()));
  ExpectRanked(first, business, Ranks(business), 0, "_id", "businness copy");
}

TEST_F(ValidationTest, ComparisonOfTheWorkedExampleAndWithoutGlobalFigures) {
  auto put = [&](const char* region, const char* psgid, const char* status) {
    Put("_comparison_region",
        M{{"_id", Value(M{{"region", Value(region)}, {"receivercountry", Value("X")},
                          {"suppliertype", Value("IGS")}, {"psgid", Value(psgid)},
                          {"status", Value(status)}})}});
  };
  // North has three groups of which V and E count, so 2 of 3; South has one group, C, so 100
  // percent. The different psgids keep the groups distinct.
  put("North", "1", "V");
  put("North", "2", "E");
  put("North", "3", "I");
  put("South", "4", "C");
  Put("GlobalComparison", M{{"_id", Value("g")}, {"all", Value(200)}, {"validated", Value(50)},
                            {"enriched", Value(7)}});
  for (const char* route : {"ociranalysis/comparisonregion", "widgetduplicate/comparisonregion"}) {
    Answer a = Call(route, R"({"WorstType":"validated"})");
    // Comparing the whole body pins the order too: the global bar first, then the regions from the
    // highest percentage down. The global bar is 50 of 200, hence 25, and its "Value" is the
    // stored figure rather than a number of groups.
    EXPECT_EQ(a.body,
              R"([{"Count":25,"Flag":"Global","Value":50,"_id":"Global"},)"
              R"({"Count":100,"Flag":"Region","Value":1,"_id":"South"},)"
              R"({"Count":66.66666666666666,"Flag":"Region","Value":2,"_id":"North"}])")
        << route;
  }
  // Country rows only with a region or receiver list.
  const List withCountry = Rows("ociranalysis/comparisonregion", R"({"WorstType":"enriched","Region":["South"]})");
  ASSERT_EQ(withCountry.size(), 3u);
  EXPECT_EQ(withCountry.at(2).ToMap().GetString("Flag"), "Country");
  // The global share follows the chart kind: "enriched" reads 7 of 200, which is 3.5.
  EXPECT_DOUBLE_EQ(Num(withCountry.at(0).ToMap(), "Count"), 3.5);

  // No global figures, or a zero total: still a number.
  Put("GlobalComparison", M{{"_id", Value("g")}, {"all", Value(0)}, {"validated", Value(50)}});
  // The total is now 0 beside a validated figure of 50. A plain division would give infinity,
  // which JSON cannot hold, so the bar is expected as 0.
  Answer zero = Call("ociranalysis/comparisonregion", R"({"WorstType":"validated"})");
  EXPECT_EQ(zero.json.AsList()->at(0).ToMap().GetFloat64("Count"), 0) << zero.body;
  auto r = Raw()->RemoveAll(DbName(), "GlobalComparison", M::Make());
  ASSERT_FALSE(r.err);
  Answer none = Call("ociranalysis/comparisonregion", R"({"WorstType":"validated"})");
  // The global bar stays in the list beside the two regions, with a count of 0.
  EXPECT_EQ(none.json.AsList()->size(), 3u) << none.body;
  EXPECT_EQ(none.json.AsList()->at(0).ToMap().GetFloat64("Count"), 0) << none.body;
}

// The comparison's group read or its global figures' read failing (part-way
// or at once) is the chart's failure, never bars of the groups read before
// it nor a global bar of no figures.
TEST_F(ValidationTest, ComparisonFailsWithEitherOfItsReads) {
  for (const char* region : {"North", "South", "East"}) {
    Put("_comparison_region",
        M{{"_id", Value(M{{"region", Value(region)}, {"receivercountry", Value("X")},
                          {"suppliertype", Value("IGS")}, {"psgid", Value(region)}, {"status", Value("V")}})}});
  }
  Put("GlobalComparison", M{{"_id", Value("g")}, {"all", Value(200)}, {"validated", Value(50)}});
  const std::string body = R"({"WorstType":"validated"})";
  for (const char* route : {"ociranalysis/comparisonregion", "widgetduplicate/comparisonregion"}) {
    // The undisturbed answer comes first: the global bar and three regions. For the second route
    // this also shows that the faults of the first are over.
    ASSERT_EQ(Rows(route, body).size(), 4u) << route;
    // With 1 the group read breaks after it has begun, so there is a partial result to discard;
    // with 0 the global read fails at once.
    for (const auto& [coll, after] : std::vector<std::pair<std::string, std::size_t>>{
             {"_comparison_region", 1}, {"GlobalComparison", 0}}) {
      SCOPED_TRACE(std::string(route) + " " + coll);
      auto fault = docstore::embedded::FailReadsPartWay(coll, after);
      Answer a = Call(route, body);
      // A failed read is still answered with status 200; the failure is told by the envelope's
      // error flag and message, and "Data" must be nil.
      EXPECT_EQ(a.status, 200);
      EXPECT_TRUE(a.IsError()) << a.body;
      EXPECT_NE(a.Message().find("injected read failure"), std::string::npos) << a.body;
      EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
    }
  }
}

// Every bare chart of both sets with its read failing part-way: the failure
// envelope, never the bars of the groups read before the failure.
TEST_F(ValidationTest, ChartsReadFailingPartWayAnswerTheFailure) {
  PutGroups(Groups());
  // Each chart with the collection whose read is made to fail. The two pop-ups read the raw
  // records, the others their own pre-aggregated collection.
  const std::vector<std::pair<std::string, std::string>> charts = {
      {"worstvalidated", "_WorstValidated"},     {"comparisonregion", "_comparison_region"},
      {"percentvalidated", "_percentvalidated"}, {"popupnewbar", "RawOCIRTranche"},
      {"popupnewbar2", "RawOCIRTranche"},        {"dgmappingteam", "_dgmappingteam"}};
  const std::string body = R"({"WorstType":"validated"})";
  for (const char* ctl : {"ociranalysis/", "widgetduplicate/"}) {
    for (const auto& [route, coll] : charts) {
      SCOPED_TRACE(ctl + route);
      const Answer whole = Call(ctl + route, body);
      ASSERT_EQ(whole.status, 200);
      ASSERT_FALSE(whole.IsError()) << whole.body;
      // The chart must have had bars before the fault, otherwise their absence afterwards would
      // prove nothing.
      ASSERT_TRUE(whole.body != "[]" && whole.body != "null" && whole.body.size() > 20) << whole.body;
      auto fault = docstore::embedded::FailReadsPartWay(coll, 1);
      const Answer a = Call(ctl + route, body);
      EXPECT_EQ(a.status, 200);
      EXPECT_TRUE(a.IsError()) << a.body;
      // The message keeps a numbered prefix and ends with the text of the read error, whichever
      // chart was asked.
      EXPECT_TRUE(a.Message().starts_with("115. ") && a.Message().ends_with("injected read failure")) << a.body;
      EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
    }
  }
}

TEST_F(ValidationTest, PercentChartWindowAroundTheRequestingCountry) {
  // 40 countries, country i with i+1 validated groups of 41.
  for (int c = 0; c < 40; ++c) {
    for (int i = 0; i < 41; ++i) {
      Put("_percentvalidated",
          M{{"_id", Value(M{{"receivercountry", Value("K" + std::to_string(100 + c))},
                            {"suppliertype", Value("IGS")}, {"psgid", Value(std::to_string(i))},
                            {"status", Value(i <= c ? "V" : "I")}})}});
    }
  }
  for (const char* route : {"ociranalysis/percentvalidated", "widgetduplicate/percentvalidated"}) {
    const List got = Rows(route, R"({"WorstType":"validated","ReceiverCountry":["K114"]})");
    // K114 is country 14 with 15 of 41 groups. The answer holds ten countries on either side of
    // it, so 21 rows from country 4, K104 at 5 of 41, to country 24, in ascending order.
    ASSERT_EQ(got.size(), 21u) << route;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const int c = int(i) + 4;
      EXPECT_EQ(got.at(i).ToMap().GetString("_id"), "K" + std::to_string(100 + c));
      // Compared exactly: this chart does not round, and the expectation divides first and
      // multiplies afterwards.
      EXPECT_EQ(Num(got.at(i).ToMap(), "Count"), double(c + 1) / 41 * 100);
    }
    // Without a requesting country there is no window and all 40 rows come back. A kind this chart
    // does not serve gives none.
    EXPECT_EQ(Rows(route, R"({"WorstType":"validated"})").size(), 40u);
    EXPECT_TRUE(Rows(route, R"({"WorstType":"businnessvalidated"})").empty());
  }
}

TEST_F(ValidationTest, PopUpsSplitGroupsByOwnerAndByFlag) {
  const auto groups = Groups();
  PutGroups(groups);
  // Owners of the validated groups with and without shortening.
  auto bars = [&](bool shorten, bool (*side)(const std::string&)) {
    std::set<std::tuple<std::string, std::string, std::string, std::string>> seen;
    std::map<std::string, int> n;
    for (const G& g : groups) {
      // Groups are made distinct on the full owner before any shortening, so "Ops - North" and
      // "Ops - South" each bring their own groups to "Ops".
      if (!seen.insert({g.type, g.psgid, g.status, g.owner}).second || !side(g.status)) continue;
      std::string o = g.owner;
      if (shorten) {
        // ShortProduct reads nothing but the product, so an owner placed there is shortened by the
        // same rule; "-lead" becomes the empty name.
        G only;
        only.product = g.owner;
        o = ShortProduct(only);
      }
      ++n[o];
    }
    std::vector<std::pair<int, std::string>> v;
    for (const auto& [k, c] : n) v.push_back({c, k});
    // Reverse iterators sort in descending order: the highest count first, and for equal counts
    // the later name first.
    std::sort(v.rbegin(), v.rend());
    return v;
  };
  auto check = [&](const std::string& body, bool shorten) {
    // One answer holds both sides: "tab1" the validated groups and "pending" the rest. Each is
    // checked against its own status test.
    for (const auto& [boolKey, fn] : {std::pair<const char*, bool (*)(const std::string&)>{"tab1", Validated},
                                      {"pending", NotValidated}}) {
      const auto want = bars(shorten, fn);
      Answer a = Call("ociranalysis/popupnewbar", body);
      const List got = *a.json.ToMap().Get(boolKey).AsList();
      ASSERT_EQ(got.size(), want.size()) << body << " " << a.body;
      for (std::size_t i = 0; i < want.size(); ++i) {
        // The owner's name arrives under "Country", and "Count" repeats the number of groups
        // instead of giving a percentage.
        EXPECT_EQ(got.at(i).ToMap().GetString("Country"), want[i].second) << body;
        EXPECT_EQ(Num(got.at(i).ToMap(), "Value"), want[i].first) << body;
        EXPECT_EQ(Num(got.at(i).ToMap(), "Count"), want[i].first) << body;
      }
    }
  };
  check(R"({"WorstType":"businnessvalidated","Categoryname":["Cash & Trade","cash/management","Ops's, Desk"]})", true);
  check(R"({"WorstType":"validated"})", false);
  // Global "Y" ignores the lists; a list that matches nothing empties both sides.
  check(R"({"WorstType":"validated","Global":"Y","ReceiverCountry":["none"]})", false);
  EXPECT_EQ(Call("widgetduplicate/popupnewbar", R"({"WorstType":"validated","ReceiverCountry":["none"]})").body,
            R"({"pending":[],"tab1":[]})");

  struct Flag {
    const char* flag;
    bool (*keep)(const std::string&);
  };
  // The flag words do not read as their effect: "pendingvalidated" keeps the validated statuses,
  // "pendingvalid" the ones not validated, and "pending" keeps all of them.
  const Flag flags[] = {{"pendingvalidated", Validated},  {"enriched", IsC},
                        {"pendingvalid", NotValidated},   {"pendingenriched", NotC},
                        {"pending", [](const std::string&) { return true; }}};
  for (const Flag& f : flags) {
    std::set<std::tuple<std::string, std::string, std::string, std::string>> want;
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;
    std::size_t rows = 0;
    for (const G& g : groups) {
      if (g.owner != "Zeta" || !f.keep(g.status)) continue;
      // The number of rows follows the distinct groups with their type, so the same process and
      // status under two types is two rows. The set "want" leaves the type out, since it only
      // checks that a returned row belongs to a kept group.
      if (seen.insert({g.type, g.psgid, g.status, "Proc " + g.psgid, g.owner}).second) ++rows;
      want.insert({g.owner, "Proc " + g.psgid, g.status, ""});
    }
    const List got = Rows("widgetduplicate/popupnewbar2",
                          std::string(R"({"Owner":"Zeta","FlagTab":")") + f.flag + "\"}");
    EXPECT_EQ(got.size(), rows) << f.flag;
    for (const Value& v : got.items()) {
      const M r = v.ToMap();
      EXPECT_TRUE(want.count({r.GetString("phpowner"), r.GetString("processname"), r.GetString("status"), ""}))
          << f.flag << " " << toolkit::JsonString(v);
    }
  }
}

TEST_F(ValidationTest, CountryGridAndItsColumnsAgree) {
  const auto groups = Groups();
  PutGroups(groups);
  struct Case {
    const char* route;
    const char* columns;
    // Whether the "&" of a category survives in the names: the first set gives "CashTrade", the
    // copy "Cash&Trade".
    bool keepAmp;
  };
  for (const Case& c : {Case{"ociranalysis/dgvalidatedcountry", "ociranalysis/dgvalidatedcountryfield", false},
                        Case{"widgetduplicate/dgvalidatedcountry", "widgetduplicate/dgvalidatedcountryfield", true}}) {
    const std::string body = R"({"WorstType":"countrybusinnessvalidated"})";
    Answer grid = Call(c.route, body);
    Answer cols = Call(c.columns, body);
    ASSERT_FALSE(grid.json.ToMap().Get("IsError").AsBool() && *grid.json.ToMap().Get("IsError").AsBool()) << grid.body;
    const M data = grid.json.ToMap().Get("Data").ToMap();
    const M colData = cols.json.ToMap().Get("Data").ToMap();
    // "Count" is the number of category columns, 3 here, not the number of country rows. The
    // column route counts one more for the country column itself.
    EXPECT_EQ(colData.GetInt("Count"), data.GetInt("Count") + 1) << cols.body;
    EXPECT_EQ(data.GetInt("Count"), 3);
    std::set<std::string> fields;
    for (const Value& v : colData.Get("Records").AsList()->items()) fields.insert(v.ToMap().GetString("field"));
    // Field names lose spaces, commas and apostrophes, so "Ops's, Desk" becomes "OpssDesk", and
    // the words around "/" are capitalised.
    const std::set<std::string> want =
        c.keepAmp ? std::set<std::string>{"receivercountry", "Cash&Trade", "Cash/Management", "OpssDesk"}
                  : std::set<std::string>{"receivercountry", "CashTrade", "Cash/Management", "OpssDesk"};
    EXPECT_EQ(fields, want);
    // Cells: passing over all groups of (country, category), 2 decimals.
    std::map<std::string, std::pair<int, int>> cells;
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;
    for (const G& g : groups) {
      // A cell counts distinct groups within its country and category, so the same type, psgid and
      // status counts again in another category.
      if (!seen.insert({g.country, g.category, g.type, g.psgid, g.status}).second) continue;
      auto& cell = cells[g.country + "|" + g.category];
      ++cell.first;
      cell.second += Validated(g.status);
    }
    bool sawKenya = false;
    for (const Value& v : data.Get("Records").AsList()->items()) {
      const M row = v.ToMap();
      std::string country = row.GetString("receivercountry");
      // The grid capitalises the stored "kenya". The name is turned back to find the expected
      // cells, and the flag proves that the capitalised row was really there.
      if (country == "Kenya") {
        sawKenya = true;
        country = "kenya";
      }
      const std::pair<std::string, std::string> keys[] = {
          {c.keepAmp ? "Cash&Trade" : "CashTrade", "Cash & Trade"},
          {"cash/management", "cash/management"},
          {"OpssDesk", "Ops's, Desk"}};
      for (const auto& [key, category] : keys) {
        const auto cell = cells[country + "|" + category];
        // A cell without a validated group is 0, not absent. Testing the count first also avoids
        // dividing for a pair that the map has just created.
        const double want = cell.second == 0 ? 0 : Fixed2(double(cell.second) / cell.first * 100);
        EXPECT_DOUBLE_EQ(Num(row, key.c_str()), want) << country << " " << key;
      }
    }
    EXPECT_TRUE(sawKenya);
    Answer none = Call(c.route, R"({"WorstType":"validated"})");
    EXPECT_EQ(toolkit::JsonString(none.json.ToMap().Get("Data")), R"({"Count":0,"Records":[]})");
  }
}

TEST_F(ValidationTest, MappingGridTotalsInBothSets) {
  const auto groups = Groups();
  PutGroups(groups);
  auto isIgs = [](const G& g) { return g.type == "IGS"; };
  // Both sets: counts and totals within the filter, so the filter changes
  // the shares and not only the counts.
  const auto all = Tally(groups, CountryOf, Validated);
  const auto igs = Tally(groups, CountryOf, Validated, +isIgs);
  auto want = Rank(igs, true, true);
  bool shareMoved = false;
  // Compares the totals of the filtered and unfiltered tallies. If they were equal throughout, a
  // route that ignored the filter in its denominator could not be told from one that applies it.
  for (const auto& [name, tm] : igs) shareMoved |= all.at(name).first != tm.first;
  EXPECT_TRUE(shareMoved) << "the fixture must hold other supplier types beside IGS";
  List got = Rows("ociranalysis/dgmappingteam", R"({"WorstType":"validated","Suppliertype":["IGS"]})");
  ASSERT_EQ(got.size(), want.size());
  ExpectRanked(got, want, Ranks(want), 0, "Country", "first set");
  // Unfiltered: the whole collection's shares.
  want = Rank(all, true, true);
  got = Rows("ociranalysis/dgmappingteam", R"({"WorstType":"validated"})");
  ASSERT_EQ(got.size(), want.size());
  ExpectRanked(got, want, Ranks(want), 0, "Country", "first set, no filter");
  // Copy: totals within the filter.
  want = Rank(igs, true, true);
  got = Rows("widgetduplicate/dgmappingteam", R"({"WorstType":"validated","Suppliertype":["IGS"]})");
  ASSERT_EQ(got.size(), want.size());
  ExpectRanked(got, want, Ranks(want), 0, "Country", "copy");
  // Copy merges product-function families.
  want = Rank(Tally(groups, ShortProduct, IsC, nullptr, ProductOf), true, true);
  got = Rows("widgetduplicate/dgmappingteam",
             R"({"WorstType":"businnessenriched","Categoryname":["Cash & Trade","cash/management","Ops's, Desk"]})");
  ExpectRanked(got, want, Ranks(want), 0, "Country", "copy families");
  EXPECT_EQ(got.size(), want.size());
  // No status word: every owner at 100 in the first set, nothing in the copy.
  got = Rows("ociranalysis/dgmappingteam", R"({"WorstType":"owner"})");
  EXPECT_EQ(got.size(), 5u);
  for (const Value& v : got.items()) EXPECT_EQ(Num(v.ToMap(), "Count"), 100);
  EXPECT_TRUE(Rows("widgetduplicate/dgmappingteam", R"({"WorstType":"owner"})").empty());
}

TEST_F(ValidationTest, SessionGateActionLogAndMissingCursor) {
  const std::vector<std::string> routes = {"worstvalidated",     "comparisonregion",
                                           "percentvalidated",   "popupnewbar",
                                           "popupnewbar2",       "dgvalidatedcountry",
                                           "dgvalidatedcountryfield", "dgmappingteam"};
  for (const char* ctl : {"ociranalysis/", "widgetduplicate/"}) {
    for (const std::string& r : routes) {
      // The empty last argument sends no session cookie; calls without that argument use the
      // session made in SetUp.
      Answer a = Call(ctl + r, R"({"WorstType":"validated"})", "");
      EXPECT_EQ(a.status, 307) << ctl << r;
      EXPECT_EQ(a.location, kLogin) << ctl << r;
    }
  }
  EXPECT_TRUE(Docs("acl_logs").empty());
  for (const std::string& r : routes) {
    // Both sets are called with the same body, so the single record expected under the first set's
    // reference cannot hide one from the copy. The column route is the exception that leaves no
    // record.
    Call("widgetduplicate/" + r, R"({"WorstType":"validated"})");
    Call("ociranalysis/" + r, R"({"WorstType":"validated"})");
    const auto logs = Docs("acl_logs", M{{"reference", Value("/live/ociranalysis/" + r)}});
    EXPECT_EQ(logs.size(), r == "dgvalidatedcountryfield" ? 0u : 1u) << r;
    if (!logs.empty()) {
      EXPECT_NE(logs[0].GetString("description").find(R"("message":"Get Data Success")"),
                std::string::npos)
          << r << " " << logs[0].GetString("description");
    }
  }
  EXPECT_TRUE(Docs("acl_logs", M{{"reference", Value(M{{"$regex", Value("widgetduplicate")}})}}).empty());

  // Without a connection no query starts: bare routes answer null, the grid
  // routes the numbered failure, and the log keeps it.
  base_->Ctx.Connection.reset();
  for (const std::string& r : routes) {
    Answer a = Call("ociranalysis/" + r, "{}");
    EXPECT_EQ(a.status, 200) << r;
    // A prefix test that takes in both the grid and its column route.
    if (r.rfind("dgvalidatedcountry", 0) == 0) {
      EXPECT_EQ(a.json.ToMap().GetString("Message"), "109. Cursor Not initialized..") << a.body;
    } else {
      EXPECT_EQ(a.body, "null") << r;
    }
  }
  // Restored before the log is read. The two records of the ranking route are the successful call
  // above and the one made without a connection.
  base_->Ctx.Connection = conn_;
  const auto logs = Docs("acl_logs", M{{"reference", Value("/live/ociranalysis/worstvalidated")}});
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_NE(logs[1].GetString("description").find("109. Cursor Not initialized.."), std::string::npos);
}

}  // namespace

namespace {

// A list element that is an operator document never reaches the database:
// the read is refused as a failed fetch, whichever set answers.
TEST_F(ValidationTest, OperatorDocumentsInListsAreRefusedAsAFailedRead) {
  PutGroups(Groups());
  // "validated" ranks every country whatever the receiver list holds, so an
  // answer with rows shows the list was read; with an operator document the
  // read is refused: the chart and the grid answer the refusal as their
  // failure, and the log keeps it.
  const std::string bad = R"({"WorstType":"validated","ReceiverCountry":[{"$ne":"none"}]})";
  const std::string good = R"({"WorstType":"validated","ReceiverCountry":["C10"]})";
  for (const char* ctl : {"ociranalysis/", "widgetduplicate/"}) {
    // The plain list must give rows first, so that the later failure can only come from the
    // operator document.
    EXPECT_NE(Call(std::string(ctl) + "worstvalidated", good).body, "[]") << ctl;
    Answer chart = Call(std::string(ctl) + "worstvalidated", bad);
    EXPECT_EQ(chart.status, 200);
    EXPECT_TRUE(chart.IsError()) << ctl << chart.body;
    // The message joins the numbered prefix of a failed read with the database's own refusal, the
    // same text for the chart and the grid.
    EXPECT_EQ(chart.Message(), "115. cannot nest $ under $in") << ctl;
    EXPECT_TRUE(chart.Map().Get("Data").IsNil()) << ctl << chart.body;
    const std::string gridGood = R"({"WorstType":"countrybusinnessvalidated","ReceiverCountry":["C10"]})";
    const std::string gridBad =
        R"({"WorstType":"countrybusinnessvalidated","ReceiverCountry":[{"$ne":"none"}]})";
    const M read = Call(std::string(ctl) + "dgvalidatedcountry", gridGood).json.ToMap();
    EXPECT_GT(read.Get("Data").ToMap().GetFloat64("Count"), 0) << ctl;
    const M grid = Call(std::string(ctl) + "dgvalidatedcountry", gridBad).json.ToMap();
    EXPECT_TRUE(grid.Get("IsError").AsBool() && *grid.Get("IsError").AsBool()) << ctl;
    EXPECT_EQ(grid.GetString("Message"), "115. cannot nest $ under $in") << ctl;
    EXPECT_TRUE(grid.Get("Data").IsNil()) << ctl;
  }
  const auto logs = Docs("acl_logs", M{{"reference", Value("/live/ociranalysis/worstvalidated")}});
  // One record for the accepted call and one for the refused one, in that order. The copy's two
  // calls leave none under this reference.
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].GetString("description").find("cannot nest"), std::string::npos);
  EXPECT_NE(logs[1].GetString("description").find("115. cannot nest $ under $in"), std::string::npos)
      << logs[1].GetString("description");
}

}  // namespace
