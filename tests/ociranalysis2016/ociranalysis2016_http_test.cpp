// The 2016 OCIR analysis page through its route table over a generated
// catalogue of raw records: the rankings, windows, pop-ups, regional
// comparison and percentage chart are compared with a fold of the same
// records written here (groups, shares, order, dense ranks and windows
// computed independently), the look-ups with the distinct values of the
// filter master, and the failure forms with the data-layer fault seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "2016/controllers/ociranalysis.h"
#include "2016/webext/profile.h"
#include "config/config.h"
#include "edition/routes/widgetmail.h"
#include "faultconn.h"
#include "mail_test_util.h"
#include "smtp_fixture.h"
#include "toolkit/codec_detail.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// A list value, or an empty list; a number (JSON reads numbers as doubles).
toolkit::List L(const toolkit::Value& v) {
  const toolkit::List* l = v.AsList();
  return l ? *l : toolkit::List::Make();
}
// Integers built in the tests and doubles read back from JSON both come out as a double, so a
// count can be compared without caring which form it arrived in.
double D(const toolkit::Value& v) {
  if (const double* d = v.AsDouble()) return *d;
  return double(toolkit::ToInt(v));
}


// A record is left out of the rankings when either its receiver or its supplier is in this set.
// The match is on the whole name, and of the three only "Dummy Country" occurs in the records
// built here.
const std::set<std::string> kTest = {"Dummy Country created by Tarvo", "Dummy Country",
                                     "Dummy Country Offshore"};

// One raw record, all fields as text. The two extra records at the end of Catalogue() fill it by
// position, so the order of the fields must stay as it is. SetUp maps each field to its stored
// column and derives the parent process from the category and the signatory from the type.
struct Rec {
  std::string active, receiver, supplier, type, psgid, status, owner, category, product, process;
};

// Country "C<nn>" has 3 + nn % 6 groups, of which nn % 4 + (nn % 3 == 0)
// are validated; every group is stored twice (one group, two records).
// Statuses besides V/E/C: "I", "", "v" (lower case, pending). A test
// country and inactive records are mixed in.
std::vector<Rec> Catalogue() {
  // The loop yields 132 groups, since each run of six countries has 3+4+5+6+7+8 = 33, and so 264
  // records; the two extra ones make 266. The result is the same on every call, which lets the
  // oracle rebuild it instead of reading the store.
  std::vector<Rec> out;
  const char* reached[] = {"V", "E", "C"};
  const char* pendings[] = {"I", "", "v"};
  const char* owners[] = {"Owner A", "Owner B", "Owner C"};
  const char* products[] = {"PF1 - Cards - Gold", "PF2 - Loans", "PF3-Cards - Silver"};
  for (int c = 0; c < 24; ++c) {
    char name[8];
    std::snprintf(name, sizeof name, "C%02d", c);
    const int groups = 3 + c % 6;
    // C03 has 6 groups with 3 + 1 = 4 reached, so 66.67 %. C06 has 3 of 3, so 100 %. C04 has 0 of
    // 7 and therefore gets no row in a validated ranking, although it still counts in totals over
    // all groups.
    const int validated = std::min(groups, c % 4 + (c % 3 == 0 ? 1 : 0));
    for (int g = 0; g < groups; ++g) {
      Rec r;
      r.active = "Y";
      r.receiver = name;
      // C00, C05, C10, C15 and C20 get a test country as supplier, so they drop out wherever both
      // sides are filtered. That leaves 19 countries and 103 groups, 36 of them reached.
      r.supplier = c % 5 == 0 ? "Dummy Country" : "S" + std::to_string(c % 3);
      r.type = g % 2 ? "IGS" : "TPS";
      r.psgid = "P" + std::to_string(g);
      // The first groups of a country take the reached statuses in turn and the rest take pending
      // ones by their own index. C02, with 2 of 5 reached, gets V, E, "v", "I" and "". The
      // lower-case "v" makes a comparison that ignores case fail.
      r.status = g < validated ? reached[g % 3] : pendings[g % 3];
      r.owner = owners[(c + g) % 3];
      r.category = c % 2 ? "Retail" : "Markets";
      r.product = products[(c + g) % 3];
      r.process = "Proc " + std::to_string(g % 2);
      out.push_back(r);
      // Counting records instead of groups would leave the percentages alone, as 3 of 4 equals 6
      // of 8, but would double the counts, so the tests compare both figures.
      out.push_back(r);  // a second record of the same group
    }
  }
  // These two must not show in the rankings. If the inactive one counted, C01 would move from 1 of
  // 4 groups (25 %) to 2 of 5 (40 %).
  out.push_back({"Y", "Dummy Country", "S1", "IGS", "P1", "V", "Owner A", "Retail", "PF1 - Cards", "Proc 0"});
  out.push_back({"N", "C01", "S1", "IGS", "P99", "V", "Owner A", "Retail", "PF1 - Cards", "Proc 0"});
  return out;
}

// The match is exact and case-sensitive; whatever else a status holds, the empty string included,
// counts as pending.
bool Reached(const std::string& s) { return s == "V" || s == "E" || s == "C"; }

// ---- the oracle ----

struct Ranked {
  // The value is the percentage rounded to two decimals, used for sorting, ranking and display.
  // The share is the same percentage unrounded, used only to place the selected country. The count
  // is the number of qualifying groups, not of all groups.
  std::string name;
  double value, count, share;
};

// Distinct (type, psgid, status, key) among the records kept, keyed by the
// name `key` gives.
template <class Keep, class Key>
std::map<std::string, std::pair<double, double>> Shares(Keep keep, Key key,
                                                         bool (*qualifies)(const std::string&)) {
  // The set folds the doubled records into one group. The status is part of the identity, so one
  // psgid seen with two statuses would be two groups.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> groups;
  for (const Rec& r : Catalogue()) {
    if (r.active == "Y" && keep(r)) groups.insert({r.type, r.psgid, r.status, key(r)});
  }
  // Names with no qualifying group stay in the map with a first figure of 0, and callers drop them
  // when they build rows. A name enters only with a group, so the second figure is at least 1 and
  // dividing by it is defined.
  std::map<std::string, std::pair<double, double>> out;  // name -> (qualifying, all)
  for (const auto& [type, psgid, status, name] : groups) {
    out[name].second += 1;
    if (qualifies(status)) out[name].first += 1;
  }
  return out;
}

// Halves round away from zero, as std::round does. 2 of 3 gives 66.666... and so 66.67.
double Round2(double x) { return std::round(x * 100) / 100; }

bool OutsideTest(const Rec& r) { return !kTest.count(r.receiver) && !kTest.count(r.supplier); }

// Each test gets a freshly filled store and the page's controller registered behind a connection
// on which faults can be armed. The static helpers compute expected answers from Catalogue()
// alone, never from the store, so an error in the route cannot leak into the expectation.
class Ocir2016Test : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because conn_ is wrapped on the next line. The routes are
    // then started on the wrapper rather than on conn_ itself, which is what lets a fault armed
    // later in a test reach the page's reads.
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartEditionRoutes(ed2016::Profile(), faulty_, "/2016/");
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = std::string(SITE_DIR) + "2016/views/";
    cfg.LayoutTemplate = "_layout.html";
    // A failed registration ends the set-up here, and GoogleTest then does not run the test body,
    // so a broken controller shows as one failure rather than many misleading ones.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::OcirAnalysisController>(base_), cfg));
    user_ = NewSession("pat", "pw-pat");
    // The running number gives every record its own id, r0 to r265, so the two copies of a group
    // are stored as two records. Tests that add records use other prefixes and do not overwrite
    // these.
    int n = 0;
    for (const Rec& r : Catalogue()) {
      Put("RawOCIRTranche",
          M{{"_id", "r" + std::to_string(n++)}, {"active", r.active}, {"receivercountry", r.receiver},
            {"suppliercountry", r.supplier}, {"suppliertype", r.type}, {"psgid", r.psgid},
            {"status", r.status}, {"pfpprocessowner", r.owner}, {"categoryname_", r.category},
            {"productfunction", r.product}, {"processname", r.process},
            {"parentprocessname", "Parent " + r.category}, {"legalcontractsignatory", "Sig " + r.type}});
    }
  }

  // The country ranking as the oracle sees it: sorted, ranked, windowed.
  static List CountryRanking(const std::string& worstType, const std::optional<std::string>& selected) {
    // The two words are read independently: a leading "pending" switches to the groups that are
    // not reached, and "best" anywhere reverses the order. "pendingbestvalidated" does both.
    const bool pending = worstType.rfind("pending", 0) == 0;
    // The unary plus turns the lambda into a plain function pointer, the type that &Reached has
    // and that Shares takes.
    auto shares = Shares([](const Rec& r) { return !kTest.count(r.receiver) && !kTest.count(r.supplier); },
                         [](const Rec& r) { return r.receiver; },
                         pending ? +[](const std::string& s) { return !Reached(s); } : &Reached);
    const bool desc = worstType.find("best") != std::string::npos;
    std::vector<Ranked> rows;
    for (const auto& [name, qa] : shares) {
      if (qa.first > 0) rows.push_back({name, Round2(qa.first / qa.second * 100), qa.first, qa.first / qa.second * 100});
    }
    // Ties on the rounded value are settled by name, and the descending order reverses the names
    // too. Both at 100 %, C06 comes before C18 in the worst order and after it in the best order.
    std::sort(rows.begin(), rows.end(), [&](const Ranked& a, const Ranked& b) {
      auto ka = std::make_pair(a.value, a.name), kb = std::make_pair(b.value, b.name);
      return desc ? kb < ka : ka < kb;
    });
    // Collected from all rows before the window is cut, so a country keeps its rank whichever part
    // of the list is shown.
    std::set<double> distinct;
    for (const Ranked& r : rows) distinct.insert(r.value);
    // Counts the rows up to and including the selected country and those tied with it. Unrounded
    // shares are compared, and both sides come from the same arithmetic, so the country's own row
    // is equal to itself. A country unknown to the fold leaves the count at 0.
    std::int64_t inc = 0;
    if (selected && shares.count(*selected)) {
      const double ref = shares[*selected].first / shares[*selected].second * 100;
      for (const Ranked& r : rows) inc += desc ? r.share >= ref : r.share <= ref;
    }
    // Without a selection the window is the first ten rows. With C07 in the worst order, 14 shares
    // are at or below 75 %, so the window asks for indexes 8 to 17 and the 16 rows end it at 15. A
    // count of 5 gives a start of -1, which the loop below raises to 0.
    std::int64_t from = inc, to = 9;
    if (selected) {
      to = inc + 3;
      from = inc >= 5 ? inc - 6 : 0;
    }
    List out = List::Make();
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i <= to && i < std::int64_t(rows.size()); ++i) {
      // Rank 1 is the highest value in either order.
      std::int64_t rank = 1;
      // Adds one for each distinct value above this row's, which makes the rank dense. The
      // validated values are 100, 75, 66.67 and so on, so both countries at 100 % rank 1 and both
      // at 75 % rank 2.
      for (double v : distinct) rank += v > rows[i].value;
      // The names are easily mixed up: "Count" carries the percentage and "Value" the number of
      // qualifying groups.
      out.push_back(Value(M{{"_id", rows[i].name}, {"Count", rows[i].value}, {"Value", rows[i].count},
                            {"Rank", rank}}));
    }
    return out;
  }

  static std::string Body(const std::string& worstType, const std::optional<std::string>& selected) {
    // The text is joined without JSON escaping, so callers may pass only names free of quotes and
    // backslashes. For "validated" and C07 it gives
    // {"WorstType":"validated","ReceiverCountry":["C07"]}.
    return std::string(R"({"WorstType":")") + worstType + "\"" +
           (selected ? R"(,"ReceiverCountry":[")" + *selected + "\"]" : "") + "}";
  }

  // Whole answers are compared as JSON text, so a wrong order of rows fails as surely as a wrong
  // figure, and a failure prints both sides in full.
  static std::string Show(const Value& v) { return toolkit::JsonString(v); }

  // An armed fault stays in force over several calls until Clear is called, so a test must clear
  // it before it expects a normal answer again. SetUp makes a new wrapper for every test, so
  // nothing carries over.
  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

// ---- validation charts ----

TEST_F(Ocir2016Test, WorstValidatedMatchesTheFoldForEveryKindAndSelection) {
  struct Case {
    std::string worstType;
    std::optional<std::string> selected;
  };
  // The selections cover different windows. C07 lies near the end of the worst order and C11 in
  // the middle of the best one. C20 is in the catalogue but has a test country as supplier, so it
  // behaves like "Nowhere": nothing is counted and the window is the first four rows.
  const std::vector<Case> cases = {
      {"validated", std::nullopt},           {"validated", "C07"},
      {"validated", "C20"},                  {"bestvalidated", "C11"},
      {"bestvalidated", std::nullopt},       {"pendingworstvalidated", "C02"},
      {"pendingbestvalidated", "C03"},       {"validated", "Nowhere"},
      {"bestvalidated", "C01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Body(c.worstType, c.selected));
    Answer a = Call("ociranalysis/worstvalidated", Body(c.worstType, c.selected));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(Show(a.json), Show(Value(CountryRanking(c.worstType, c.selected))));
  }
  // A measure that qualifies nothing answers an empty list.
  EXPECT_EQ(Call("ociranalysis/worstvalidated", R"({"WorstType":"pending"})").body, "[]");
}

TEST_F(Ocir2016Test, WorstValidatedHandBuiltCases) {
  // A country with groups V, V, I: 66.67 % over 2 groups; pending 33.33 %.
  Put("RawOCIRTranche", M{{"_id", "a1"}, {"active", "Y"}, {"receivercountry", "AAA"}, {"suppliercountry", "S1"},
                          {"suppliertype", "IGS"}, {"psgid", "1"}, {"status", "V"}});
  Put("RawOCIRTranche", M{{"_id", "a2"}, {"active", "Y"}, {"receivercountry", "AAA"}, {"suppliercountry", "S1"},
                          {"suppliertype", "IGS"}, {"psgid", "2"}, {"status", "V"}});
  Put("RawOCIRTranche", M{{"_id", "a3"}, {"active", "Y"}, {"receivercountry", "AAA"}, {"suppliercountry", "S1"},
                          {"suppliertype", "IGS"}, {"psgid", "3"}, {"status", "I"}});
  auto find = [](const List& rows, const std::string& id) {
    for (const Value& v : rows.items()) {
      if (v.ToMap().GetString("_id") == id) return v.ToMap();
    }
    return M::Make();
  };
  // Selecting the country places the window around it. Six shares are at or above its 66.67 %, so
  // rows 0 to 9 are shown and it stands at index 5, behind C03, which has the same share.
  M aaa = find(Call("ociranalysis/worstvalidated", R"({"WorstType":"bestvalidated","ReceiverCountry":["AAA"]})").Rows(), "AAA");
  EXPECT_DOUBLE_EQ(aaa.GetFloat64("Count"), 66.67);
  EXPECT_DOUBLE_EQ(aaa.GetFloat64("Value"), 2);
  aaa = find(Call("ociranalysis/worstvalidated", R"({"WorstType":"pendingworstvalidated","ReceiverCountry":["AAA"]})").Rows(), "AAA");
  EXPECT_DOUBLE_EQ(aaa.GetFloat64("Count"), 33.33);
  EXPECT_DOUBLE_EQ(aaa.GetFloat64("Value"), 1);
  // The business dimension with a category: product functions shortened to
  // the text between the first two dashes; labels that shorten alike add up.
  Answer b = Call("ociranalysis/worstvalidated", R"({"WorstType":"businnessvalidated","Categoryname":["Retail"]})");
  std::set<std::string> names;
  for (const Value& v : b.Rows().items()) names.insert(v.ToMap().GetString("_id"));
  EXPECT_EQ(names, (std::set<std::string>{"Cards", "Loans"})) << b.body;
  // Grouped by the stored label, then added up under the shortened one.
  auto byLabel = Shares([](const Rec& r) { return r.category == "Retail" && OutsideTest(r); },
                        [](const Rec& r) { return r.product; }, &Reached);
  std::map<std::string, std::pair<double, double>> shares;
  for (const auto& [label, qa] : byLabel) {
    // In "PF1 - Cards - Gold" the dashes are at 4 and 12, which leaves 7 characters, " Cards ",
    // trimmed below. "PF2 - Loans" has no second dash; the search then gives npos, the length
    // becomes very large and substr stops at the end of the text.
    const std::size_t d = label.find('-');
    std::string s = label.substr(d + 1, label.find('-', d + 1) - d - 1);
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && s.back() == ' ') s.pop_back();
    // The counts are added before any division. Labels with 1 of 2 and 3 of 4 give 4 of 6, or
    // 66.67 %, not the 62.5 % that averaging the two percentages would give.
    shares[s].first += qa.first;
    shares[s].second += qa.second;
  }
  for (const Value& v : b.Rows().items()) {
    const M row = v.ToMap();
    const auto& qa = shares.at(row.GetString("_id"));
    EXPECT_DOUBLE_EQ(row.GetFloat64("Value"), qa.first);
    EXPECT_DOUBLE_EQ(row.GetFloat64("Count"), Round2(qa.first / qa.second * 100));
  }
}

TEST_F(Ocir2016Test, PercentValidatedWindowsAroundTheSelectedCountry) {
  auto shares = Shares([](const Rec& r) { return !kTest.count(r.receiver) && !kTest.count(r.supplier); },
                       [](const Rec& r) { return r.receiver; }, &Reached);
  // The pairs hold the unrounded share first, so the default order is lowest share first and then
  // by name. This chart returns the share without rounding, unlike the ranking.
  std::vector<std::pair<double, std::string>> ranked;
  for (const auto& [name, qa] : shares) {
    if (qa.first > 0) ranked.push_back({qa.first / qa.second * 100, name});
  }
  std::sort(ranked.begin(), ranked.end());
  auto expect = [&](std::optional<std::string> selected) {
    std::int64_t n = 0;
    if (selected && shares.count(*selected)) {
      const double s = shares[*selected].first / shares[*selected].second * 100;
      for (const auto& r : ranked) n += r.first <= s;
    }
    // This window is wider than the ranking's. For C22, 4 shares are at or below its 28.57 %, so
    // rows 0 to 13 are shown. For C09 there are 7, so the upper end of 16 lies past the last of
    // the 16 rows and all of them are shown.
    std::int64_t from = n, to = 1000;
    if (selected) {
      to = n + 9;
      from = n >= 10 ? n - 11 : 0;
    }
    List out = List::Make();
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i <= to && i < std::int64_t(ranked.size()); ++i) {
      out.push_back(Value(M{{"_id", ranked[i].second}, {"Count", ranked[i].first}}));
    }
    return Show(Value(out));
  };
  for (const std::optional<std::string>& selected :
       std::vector<std::optional<std::string>>{std::nullopt, "C00", "C09", "C22", "Nowhere"}) {
    SCOPED_TRACE(selected.value_or("(none)"));
    Answer a = Call("ociranalysis/percentvalidated", Body("validated", selected));
    EXPECT_EQ(Show(a.json), expect(selected));
  }
  // The measure is matched with its case: with a capital V nothing qualifies, and the answer is an
  // empty list rather than an error.
  EXPECT_EQ(Call("ociranalysis/percentvalidated", R"({"WorstType":"Validated"})").body, "[]");
}

TEST_F(Ocir2016Test, ComparisonRegionGlobalRegionAndCountryRows) {
  // The global bar comes from this stored record, not from the raw records: 50 validated of 200
  // give 25 %. The enriched figure of 10 would give 5 %, so reading the wrong column shows.
  Put("GlobalComparison", M{{"_id", "g"}, {"all", 200}, {"validated", 50}, {"enriched", 10}});
  Answer a = Call("ociranalysis/comparisonregion", R"({"WorstType":"validated"})");
  ASSERT_EQ(a.status, 200) << a.body;
  const List rows = a.Rows();
  ASSERT_EQ(rows.size(), 2u) << a.body;  // Global and the one (empty) region
  EXPECT_EQ(Show(rows.at(0)), Show(Value(M{{"_id", "Global"}, {"Count", 25.0}, {"Value", 50.0}, {"Flag", "Global"}})));
  // No region column in 2016: one Region row "" over every group.
  std::set<std::tuple<std::string, std::string, std::string, std::string>> groups;
  // The receiver is part of each group, so the same type, psgid and status in two countries count
  // twice. That gives 36 reached of 103 groups, a share of about 34.95 %.
  for (const Rec& r : Catalogue()) {
    if (r.active == "Y" && OutsideTest(r)) groups.insert({r.type, r.psgid, r.status, r.receiver});
  }
  double q = 0;
  for (const auto& g : groups) q += Reached(std::get<2>(g));
  const M region = rows.at(1).ToMap();
  EXPECT_EQ(region.GetString("_id"), "");
  EXPECT_EQ(region.GetString("Flag"), "Region");
  EXPECT_DOUBLE_EQ(region.GetFloat64("Value"), q);
  EXPECT_NEAR(D(region.Get("Count")), q / double(groups.size()) * 100, 1e-9);
  // A country list brings its Country rows, highest share first.
  Answer c = Call("ociranalysis/comparisonregion", R"({"WorstType":"validated","ReceiverCountry":["C03","C07","C04"]})");
  std::vector<std::string> flags, ids;
  for (const Value& v : c.Rows().items()) {
    flags.push_back(v.ToMap().GetString("Flag"));
    if (flags.back() == "Country") ids.push_back(v.ToMap().GetString("_id"));
  }
  // C04 has no reached group and drops out, which leaves C07 with 3 of 4 ahead of C03 with 4 of 6.
  auto shares = Shares([](const Rec& r) { return r.receiver == "C03" || r.receiver == "C07" || r.receiver == "C04"; },
                       [](const Rec& r) { return r.receiver; }, &Reached);
  std::vector<std::pair<double, std::string>> want;
  for (const auto& [name, qa] : shares) {
    if (qa.first > 0) want.push_back({qa.first / qa.second * 100, name});
  }
  std::sort(want.rbegin(), want.rend());
  std::vector<std::string> wantIds;
  for (const auto& w : want) wantIds.push_back(w.second);
  EXPECT_EQ(ids, wantIds) << c.body;
  EXPECT_EQ(flags.front(), "Global");
  // A measure of neither word: the Global row alone, 0 and 0.
  Answer none = Call("ociranalysis/comparisonregion", R"({"WorstType":"Validated"})");
  EXPECT_EQ(Show(none.json), Show(Value(List{Value(M{{"_id", "Global"}, {"Count", 0.0}, {"Value", 0.0}, {"Flag", "Global"}})})));
}

// The global figures' read failing, at once or without a cursor, is the
// chart's failure, never a global bar of no figures.
TEST_F(Ocir2016Test, ComparisonRegionFailsWithItsGlobalFiguresRead) {
  Put("GlobalComparison", M{{"_id", "g"}, {"all", 200}, {"validated", 50}, {"enriched", 10}});
  const std::string body = R"({"WorstType":"validated"})";
  // A normal answer first shows that the route works with this record, so the failures below come
  // from the armed faults and not from the set-up.
  ASSERT_EQ(Call("ociranalysis/comparisonregion", body).Rows().size(), 2u);
  for (bool noCursor : {false, true}) {
    SCOPED_TRACE(noCursor ? "no cursor" : "fetch fails");
    // Clears the previous round's fault, so that each way of failing is tested alone.
    faulty_->Clear();
    if (noCursor) faulty_->NoCursor("GlobalComparison");
    else faulty_->FailFetchAfter("GlobalComparison", 0);
    Answer a = Call("ociranalysis/comparisonregion", body);
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.Map().Get("IsError").AsBool() && *a.Map().Get("IsError").AsBool()) << a.body;
    EXPECT_FALSE(a.Map().GetString("Message").empty()) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  }
  faulty_->Clear();
}

// With no global record stored, the bar's share would be 0 divided by 0. The test requires the row
// to be there with a plain 0, since NaN is not valid JSON.
TEST_F(Ocir2016Test, ComparisonRegionWithoutGlobalFiguresAnswersZeroNotNaN) {
  Answer a = Call("ociranalysis/comparisonregion", R"({"WorstType":"validated"})");
  ASSERT_FALSE(a.Rows().empty()) << a.body;
  EXPECT_DOUBLE_EQ(D(a.Rows().at(0).ToMap().Get("Count")), 0.0);
  EXPECT_EQ(a.body.find("NaN"), std::string::npos);
}

TEST_F(Ocir2016Test, PopUpsSplitOwnersAndListProcessRows) {
  std::set<std::tuple<std::string, std::string, std::string, std::string>> groups;
  // C06 has three groups, all reached, one for each owner. The expected first tab is therefore
  // Owner C, B and A with 1 each, as ties are listed by name from the last, and the pending tab is
  // empty.
  for (const Rec& r : Catalogue()) {
    if (r.active == "Y" && r.receiver == "C06") groups.insert({r.type, r.psgid, r.status, r.owner});
  }
  std::map<std::string, double> tab1, pending;
  for (const auto& [t, p, status, owner] : groups) (Reached(status) ? tab1 : pending)[owner] += 1;
  auto listed = [](const std::map<std::string, double>& m) {
    std::vector<std::pair<double, std::string>> v;
    for (const auto& [o, n] : m) v.push_back({n, o});
    std::sort(v.rbegin(), v.rend());
    List out = List::Make();
    for (const auto& [n, o] : v) out.push_back(Value(M{{"Country", o}, {"Value", n}, {"Count", n}}));
    return Value(out);
  };
  const std::string want = Show(Value(M{{"tab1", listed(tab1)}, {"pending", listed(pending)}}));
  // The split is the same for the reached and the pending measure.
  for (const char* kind : {"validated", "pendingworstvalidated"}) {
    Answer a = Call("ociranalysis/popupnewbar", std::string(R"({"ReceiverCountry":["C06"],"WorstType":")") + kind + "\"}");
    EXPECT_EQ(Show(a.json), want) << kind;
  }
  Answer none = Call("ociranalysis/popupnewbar", R"({"ReceiverCountry":["C06"],"WorstType":"other"})");
  EXPECT_TRUE(L(none.Map().Get("tab1")).empty());
  // Global "Y" ignores the lists: every owner of the catalogue outside the test countries.
  Answer global = Call("ociranalysis/popupnewbar", R"({"ReceiverCountry":["C06"],"Global":"Y","WorstType":"validated"})");
  // C06 has no pending group of its own, so these three owners can come only from other countries,
  // which proves that the receiver list was ignored.
  std::set<std::string> owners;
  for (const Value& v : L(global.Map().Get("pending")).items()) owners.insert(v.ToMap().GetString("Country"));
  EXPECT_EQ(owners, (std::set<std::string>{"Owner A", "Owner B", "Owner C"}));

  // The process rows of one owner under the tab's statuses.
  Answer rows = Call("ociranalysis/popupnewbar2",
                     R"({"ReceiverCountry":["C06"],"Owner":"Owner B","FlagTab":"pendingvalidated"})");
  // A multiset keeps repeats, so a process row returned twice would fail. The tab
  // "pendingvalidated" is expected to list the reached statuses. For Owner B in C06 that is the
  // single group with index 1, written "Proc 1/E".
  std::multiset<std::string> got, expected;
  for (const Value& v : rows.Rows().items()) {
    const M m = v.ToMap();
    EXPECT_EQ(m.GetString("phpowner"), "Owner B");
    got.insert(m.GetString("processname") + "/" + m.GetString("status"));
  }
  std::set<std::tuple<std::string, std::string, std::string, std::string>> g2;
  for (const Rec& r : Catalogue()) {
    if (r.active == "Y" && r.receiver == "C06" && r.owner == "Owner B" && Reached(r.status)) {
      g2.insert({r.type, r.psgid, r.status, r.process});
    }
  }
  for (const auto& [t, p, status, process] : g2) expected.insert(process + "/" + status);
  EXPECT_EQ(got, expected);
}

TEST_F(Ocir2016Test, MappingGridRanksEveryItemHighestFirst) {
  struct Case {
    std::string body;
    std::function<bool(const Rec&)> keep;
    std::function<std::string(const Rec&)> key;
    bool pending;
  };
  // Labels cut before their first "-", trimmed, after grouping by the stored label.
  auto before = [](const std::string& label) {
    // Unlike the ranking, which keeps the text between the dashes, this grid keeps what stands
    // before the first one: "PF1 - Cards - Gold" becomes "PF1" and "PF3-Cards - Silver" becomes
    // "PF3". A label without a dash stays whole.
    std::string s = label.substr(0, label.find('-'));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // Each case pairs a request with the records it should cover. The first names C01 but keeps all
  // receivers, because the country grid is expected to ignore that list. The supplier and category
  // lists of the last two do narrow the records.
  const std::vector<Case> cases = {
      {R"({"WorstType":"validated","ReceiverCountry":["C01"]})", OutsideTest,
       [](const Rec& r) { return r.receiver; }, false},
      {R"({"WorstType":"pendingbestvalidated"})", OutsideTest, [](const Rec& r) { return r.receiver; }, true},
      {R"({"WorstType":"ownervalidated","SupplierCountry":["S2"]})",
       [](const Rec& r) { return r.supplier == "S2" && !kTest.count(r.receiver); },
       [](const Rec& r) { return r.owner; }, false},
      {R"({"WorstType":"businnessvalidated","Categoryname":["Markets"]})",
       [](const Rec& r) { return r.category == "Markets" && OutsideTest(r); },
       [](const Rec& r) { return r.product; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto byStored = Shares(c.keep, c.key, c.pending ? +[](const std::string& s) { return !Reached(s); } : &Reached);
    std::map<std::string, std::pair<double, double>> shares;
    for (const auto& [name, qa] : byStored) {
      const std::string k = c.body.find("businness") != std::string::npos ? before(name) : name;
      shares[k].first += qa.first;
      shares[k].second += qa.second;
    }
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [name, qa] : shares) {
      if (qa.first > 0) rows.push_back({Round2(qa.first / qa.second * 100), name});
    }
    std::sort(rows.rbegin(), rows.rend());
    List want = List::Make();
    std::int64_t rank = 0;
    // Starting at 0 is sound because only rows with a share above 0 are listed, so the first row
    // always differs and takes rank 1. Values of 100, 100 and 75 then rank 1, 1 and 2.
    double previous = 0;
    for (const auto& [value, name] : rows) {
      if (value != previous) ++rank;
      previous = value;
      want.push_back(Value(M{{"Country", name}, {"Count", value}, {"Value", shares[name].first}, {"Rank", rank}}));
    }
    Answer a = Call("ociranalysis/dgmappingteam", c.body);
    EXPECT_EQ(Show(a.json), Show(Value(want)));
  }
  // A body that does not decode goes on (nothing qualifies without a measure).
  Answer bad = Call("ociranalysis/dgmappingteam", "[1]");
  EXPECT_EQ(bad.body, "[]");
}

TEST_F(Ocir2016Test, ValidatedByCountryGridAndItsColumns) {
  // A receiving country written with blanks, a comma and an apostrophe.
  Put("RawOCIRTranche", M{{"_id", "x1"}, {"active", "Y"}, {"receivercountry", "CÔTE D'IVOIRE, REP"},
                          {"suppliercountry", "S1"}, {"suppliertype", "IGS"}, {"psgid", "X"},
                          {"status", "C"}, {"categoryname_", "Retail"}});
  // Turns a country name into its field name by dropping blanks, commas and apostrophes. It works
  // byte by byte, which leaves the accented letter whole, as no byte of a multi-byte UTF-8 letter
  // equals one of these ASCII characters.
  auto column = [](std::string c) {
    std::string out;
    for (char ch : c) {
      if (ch != ' ' && ch != ',' && ch != '\'') out += ch;
    }
    return out;
  };
  for (const char* kind : {"countrybusinnessvalidated", "countrybusinnessenriched"}) {
    SCOPED_TRACE(kind);
    const bool enriched = std::string(kind).find("enriched") != std::string::npos;
    // (category, column) -> (counting, all) over distinct groups.
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> groups;
    for (const Rec& r : Catalogue()) {
      if (r.active == "Y" && OutsideTest(r)) groups.insert({r.category, r.receiver, r.status, r.psgid, r.type});
    }
    groups.insert({"Retail", "CÔTE D'IVOIRE, REP", "C", "X", "IGS"});
    std::map<std::pair<std::string, std::string>, std::pair<double, double>> cells;
    // Only what has at least one counting group becomes a row or a column. In the enriched run
    // only status "C" counts, so C01, whose one reached group is a "V", has no column there.
    std::set<std::string> countingCategories, countingColumns, countingCountries;
    for (const auto& [cat, rc, status, psg, type] : groups) {
      auto& cell = cells[{cat, column(rc)}];
      cell.second += 1;
      if (enriched ? status == "C" : Reached(status)) {
        cell.first += 1;
        countingCategories.insert(cat);
        countingColumns.insert(column(rc));
        countingCountries.insert(rc);
      }
    }
    Answer a = Call("ociranalysis/dgvalidatedcountry", std::string(R"({"WorstType":")") + kind + "\"}");
    ASSERT_FALSE(a.IsError()) << a.body;
    const M data = a.Map().Get("Data").ToMap();
    const List rows = L(data.Get("Records"));
    EXPECT_EQ(D(data.Get("Count")), double(rows.size()));
    std::set<std::string> gotCategories;
    for (const Value& v : rows.items()) {
      const M row = v.ToMap();
      const std::string cat = row.GetString("categoryname_");
      gotCategories.insert(cat);
      std::set<std::string> keys;
      for (const std::string& key : row.Keys()) {
        if (key == "categoryname_") continue;
        keys.insert(key);
        const auto& cell = cells[{cat, key}];
        // Every row carries every counting column, also for countries without records in that
        // category. C07 is all "Retail", so its cell in the "Markets" row is 0. The look-up adds
        // an empty cell for such a pair, and testing the first figure avoids dividing 0 by 0.
        EXPECT_DOUBLE_EQ(D(row.Get(key)), cell.first == 0 ? 0.0 : Round2(cell.first / cell.second * 100)) << cat << " " << key;
      }
      EXPECT_EQ(keys, countingColumns) << cat;
    }
    EXPECT_EQ(gotCategories, countingCategories);
    EXPECT_TRUE(countingColumns.count("CÔTEDIVOIREREP"));

    // The columns: the business column, then one per counting country.
    Answer cols = Call("ociranalysis/dgvalidatedcountryfield", std::string(R"({"WorstType":")") + kind + "\"}");
    ASSERT_FALSE(cols.IsError()) << cols.body;
    const List defs = L(cols.Map().Get("Data").ToMap().Get("Records"));
    ASSERT_FALSE(defs.empty());
    EXPECT_EQ(Show(defs.at(0)), Show(Value(M{{"field", "categoryname_"}, {"title", "BUSINESS FUNCTION"}, {"width", 150},
                                             {"headerAttributes", Value(M{{"class", "align-left"}})},
                                             {"attributes", Value(M{{"class", "field-ellipsis rank"}})}})));
    std::set<std::string> titles;
    for (std::size_t i = 1; i < defs.size(); ++i) {
      const M def = defs.at(i).ToMap();
      titles.insert(def.GetString("title"));
      // The grid finds a cell by its field name, so the name here must be stripped exactly as the
      // row keys are; otherwise the column would stay blank.
      EXPECT_EQ(def.GetString("field"), column(def.GetString("title")));
    }
    EXPECT_EQ(titles, countingCountries);
  }
  // No measure: no rows; a body that does not decode goes on and succeeds.
  Answer none = Call("ociranalysis/dgvalidatedcountry", "[1]");
  EXPECT_FALSE(none.IsError()) << none.body;
  EXPECT_EQ(D(none.Map().Get("Data").ToMap().Get("Count")), 0);
  // The column route writes no action record; the grid route does.
  const std::size_t before = Docs("acl_logs").size();
  Call("ociranalysis/dgvalidatedcountryfield", "{}");
  EXPECT_EQ(Docs("acl_logs").size(), before);
  Call("ociranalysis/dgvalidatedcountry", "{}");
  EXPECT_EQ(Docs("acl_logs").size(), before + 1);
  // Armed once for all three routes and left in force, so it has to stay the last step of this
  // test.
  faulty_->NoCursor("RawOCIRTranche");
  for (const char* route : {"dgvalidatedcountry", "dgvalidatedcountryfield", "dgmappingteam"}) {
    Answer f = Call(std::string("ociranalysis/") + route, R"({"WorstType":"validated"})");
    EXPECT_TRUE(f.IsError()) << route;
    EXPECT_EQ(f.Message(), "109. Cursor Not initialized..") << route;
  }
}

// ---- look-ups ----

TEST_F(Ocir2016Test, LookUpsOverTheFilterMasterAndTheRawRecords) {
  struct Master {
    const char *active, *receiver, *supplier, *category, *type;
  };
  for (const Master& m : std::vector<Master>{{"Y", "KENYA", "INDIA", "Retail", "IGS"},
                                             {"Y", "INDIA", "Dummy Country", "Markets", "TPS"},
                                             {"Y", "Dummy Country", "INDIA", "Hidden", "Teams"},
                                             {"N", "KENYA", "INDIA", "Inactive", "Systems"},
                                             {"Y", "KENYA", "INDIA", "Cards", "Systems"}}) {
    // The id joins receiver and category, which keeps the three records for KENYA apart.
    Put("MasterFilter", M{{"_id", std::string(m.receiver) + m.category}, {"active", m.active},
                          {"receivercountry", m.receiver}, {"suppliercountry", m.supplier},
                          {"categoryname_", m.category}, {"suppliertype", m.type}});
  }
  // A null id is written as "<null>" so that it cannot be mistaken for an empty string or for a
  // missing row.
  auto ids = [](const Answer& a) {
    std::vector<std::string> out;
    for (const Value& v : a.Rows().items()) {
      const Value id = v.ToMap().Get("_id");
      out.push_back(id.IsNil() ? "<null>" : toolkit::ToString(id));
    }
    return out;
  };
  struct Case {
    std::string route, body;
    std::vector<std::string> want;
  };
  // Two rows are active with neither side a test country: KENYA with Retail and IGS, and KENYA
  // with Cards and Systems. "CTR" keeps the second and "TEAM" the first, while lower-case "ctr"
  // filters nothing. Naming the test country as supplier lifts its exclusion, which brings
  // "Markets". INDIA is missing as receiver because its only supplier is the test country.
  const std::vector<Case> cases = {
      // Both countries outside the test countries; its own list unread.
      {"getcategory", "{}", {"Cards", "Retail"}},
      {"getcategory", R"({"Categoryname":["Retail"]})", {"Cards", "Retail"}},
      {"getcategory", R"({"SupplierCountry":["Dummy Country"]})", {"Markets"}},
      // The supplier country look-up keeps a test country as supplier.
      {"getsuppliercountry", "{}", {"Dummy Country", "INDIA"}},
      {"getreceivercountry", R"({"ReceivingCountry":["KENYA"]})", {"Dummy Country", "KENYA"}},
      {"getsuppliertype", R"({"Filtertype":"CTR"})", {"Systems"}},
      {"getsuppliertype", R"({"Filtertype":"TEAM"})", {"IGS"}},
      {"getsuppliertype", R"({"Filtertype":"ctr"})", {"IGS", "Systems"}},
      {"getfunctiontype", "{}", {"<null>"}},
      // No region column in the 2016 extract: one null row.
      {"getregion", "{}", {"<null>"}},
      {"getregion", R"({"Categoryname":["Nothing"]})", {}},
  };
  for (const Case& c : cases) {
    Answer a = Call("ociranalysis/" + c.route, c.body);
    EXPECT_EQ(ids(a), c.want) << c.route << " " << c.body << ": " << a.body;
  }
  // The raw-record look-ups: countries outside the test countries on both sides.
  std::set<std::string> receivers;
  for (const Rec& r : Catalogue()) {
    if (r.active == "Y" && OutsideTest(r)) receivers.insert(r.receiver);
  }
  const std::vector<std::string> want(receivers.begin(), receivers.end());
  EXPECT_EQ(ids(Call("ociranalysis/getddlcountry")), want);
  // Here the filter is a single text, not a list. S1 supplies countries with odd and with even
  // numbers, so both parent processes are found.
  EXPECT_EQ(ids(Call("ociranalysis/getparentprocess", R"({"SupplierCountry":"S1"})")),
            (std::vector<std::string>{"Parent Markets", "Parent Retail"}));
  EXPECT_EQ(ids(Call("ociranalysis/getlegalsignatory", R"({"Suppliertype":"IGS"})")),
            (std::vector<std::string>{"Sig IGS"}));
  EXPECT_EQ(Call("ociranalysis/dynamicnewline").body, "\"TANZANIA,\\nUNITED\\nREPUBLIC OF\"");
}

// ---- page and failure forms ----

TEST_F(Ocir2016Test, PageRendersAndLeavesOneActionRecord) {
  Answer a = Call("ociranalysis/default", "", "-", "GET");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("id=\"ocir-chartmenu\""), std::string::npos);
  EXPECT_NE(a.body.find("id=\"ocir-detail\""), std::string::npos);
  auto logs = Docs("acl_logs");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].GetString("description").find("View Page Ocir Analysis"), std::string::npos);
  EXPECT_EQ(Call("ociranalysis/worstvalidated", "{}", "").status, 307);
}

TEST_F(Ocir2016Test, FailuresEndTheRouteWithTheLoggedEnvelope) {
  const std::vector<std::string> routes = {"worstvalidated", "popupnewbar", "popupnewbar2",
                                           "comparisonregion", "percentvalidated", "getcategory",
                                           "getsuppliertype", "getlegalsignatory"};
  for (const std::string& route : routes) {
    SCOPED_TRACE(route);
    // A body that does not decode ends the route: no data, the decoder's text.
    Answer a = Call("ociranalysis/" + route, R"({"WorstType":["x"],"ReceiverCountry":"x","Filtertype":[1],"Suppliertype":[1]})");
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_NE(a.Message().find("Payload Decode Error"), std::string::npos) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil());
    // Some of these routes read the raw records and others the filter master, so both are armed
    // and the loop need not know which is which.
    faulty_->NoCursor("RawOCIRTranche");
    faulty_->NoCursor("MasterFilter");
    a = Call("ociranalysis/" + route, "{}");
    EXPECT_EQ(a.Message(), "109. Cursor Not initialized..") << a.body;
    faulty_->Clear();
    // Here the cursor opens and the very first fetch fails. The prefix 115, against 109 above,
    // shows at which stage the read broke.
    faulty_->FailFetchAfter("RawOCIRTranche", 0);
    faulty_->FailFetchAfter("MasterFilter", 0);
    a = Call("ociranalysis/" + route, "{}");
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message(), std::string("115. ") + testsupport::kInjectedFetch) << a.body;
    faulty_->Clear();
    // An operator document in a list never reaches the database.
    if (route == "getsuppliertype") continue;
    a = Call("ociranalysis/" + route, R"({"Categoryname":[{"$gt":""}]})");
    EXPECT_TRUE(a.IsError()) << a.body;
  }
  // Each answer above was logged with its envelope.
  std::size_t failures = 0;
  for (const M& log : Docs("acl_logs")) {
    failures += log.GetString("description").find("\"iserror\":true") != std::string::npos;
  }
  // Each of the 8 routes fails four times: on decoding, on the cursor, on the fetch and on the
  // operator document. getsuppliertype skips the last, which makes 8 * 4 - 1 = 31 logged failures.
  // A change to the list or to the steps must keep this sum in line.
  EXPECT_EQ(failures, routes.size() * 4 - 1);
}

// ---- widget mail ----

TEST_F(Ocir2016Test, WidgetMailReachesTypedAddressesAndRoleHoldersOutsideTheTestCountries) {
  mailtest::SmtpServer srv;
  mailtest::ServerOptions rejecting;
  rejecting.rejectRcpt = {"bad@x.test"};
  START_OR_SKIP(srv, rejecting);
  // The random suffix keeps runs at the same time out of each other's folders, so the count of
  // files below sees only what this test wrote.
  const std::filesystem::path root = std::filesystem::temp_directory_path() / ("ocir2016-pdf-" + toolkit::RandomString(8));
  // Must be set before the folder is asked for, since the PDF folder is derived from this path.
  base_->Path = root.string();
  const std::string folder = edition::routes::WidgetPdfFolder(*base_);
  ASSERT_EQ(folder, root.string() + "/2016/assets/emailpdf/widget/");
  std::filesystem::create_directories(folder);
  const std::filesystem::path conf(config::ConfigPath("2016"));
  std::filesystem::create_directories(conf.parent_path());
  // The server has to be running by now, as its port goes into the file. The stream is a temporary
  // that closes at the end of the statement, so the settings are fully written before the first
  // mail is requested.
  std::ofstream(conf) << "smtpaddress=127.0.0.1\nsmtpport=" << srv.Port()
                      << "\nsendermail=ocir@x.test\nsendername=OCIR\nmaildomains=x.test\n";
  // Role holders; the test country's holder is never mailed on an empty country list.
  int n = 0;
  for (const auto& [receiver, supplier, sla] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"KENYA", "INDIA", "sla1@x.test"}, {"KENYA", "Dummy Country", "tc@x.test"},
           {"Dummy Country", "INDIA", "tc2@x.test"}, {"INDIA", "INDIA", "sla2@x.test"}}) {
    Put("EmailWidget", M{{"_id", "ew" + std::to_string(n++)}, {"receivercountry", receiver},
                         {"suppliercountry", supplier}, {"categoryname_", "Retail"},
                         {"Sla_Manager_Email", sla}});
  }
  // The bytes outside printable text make sure that the attachment survives both the Base64
  // decoding and the mail encoding unchanged, not just as readable characters.
  const std::string pdf = "%PDF-1.4 widget \x01\x02\xff bytes";
  const std::string attachment = "data:application/pdf;base64," +
      toolkit::detail::Base64Encode(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  // The recipients are passed as a ready JSON array, and the extra part must be empty or begin
  // with a comma, because both are pasted into the body as they stand.
  auto body = [&](const std::string& to, const std::string& extra) {
    return R"({"Subject":"Widget","Body":"<p>see</p>","To":)" + to + R"(,"Menu":"OCIR Analysis","Attachment":")" +
           attachment + "\"" + extra + "}";
  };
  Answer a = Call("ociranalysis/sendemailwidget", body(R"(["a@x.test","Sla_Manager_Email"])", R"(,"Categoryname":["Retail"])"));
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "Send Email Successfully");
  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  std::set<std::string> rcpt(msgs[0].rcpt.begin(), msgs[0].rcpt.end());
  // "Sla_Manager_Email" is not an address but the name of a column in the stored role records.
  // Under the category "Retail" it resolves to sla1 and sla2, while the two holders with a test
  // country on either side are left out.
  EXPECT_EQ(rcpt, (std::set<std::string>{"a@x.test", "sla1@x.test", "sla2@x.test"}));
  ASSERT_EQ(msgs[0].attachments.size(), 1u);
  EXPECT_EQ(msgs[0].attachments[0].data, pdf);
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    ++files;
    EXPECT_EQ(e.path().filename().string().rfind("OCIR_Varden_Report", 0), 0u);
  }
  EXPECT_EQ(files, 1u);
  auto logs = Docs("emaillog");
  ASSERT_EQ(logs.size(), 1u);
  // The mail log keeps a fixed marker in place of the attachment's content.
  EXPECT_EQ(logs[0].GetString("attachment"), "Huge Byte");
  // A refused recipient is a failure, and no mail log is written.
  Answer refused = Call("ociranalysis/sendemailwidget", body(R"(["bad@x.test"])", ""));
  EXPECT_TRUE(refused.IsError());
  EXPECT_EQ(refused.Message().rfind("Send Email Failed : ", 0), 0u) << refused.body;
  // Role names without any filter resolve to nobody: nothing is sent.
  Answer nobody = Call("ociranalysis/sendemailwidget", body(R"(["Sla_Manager_Email"])", ""));
  EXPECT_TRUE(nobody.IsError());
  // The server's count is still 1 after two more requests, so this covers both the refused
  // recipient and the role that resolved to nobody.
  EXPECT_EQ(srv.Messages().size(), 1u);
  EXPECT_EQ(Docs("emaillog").size(), 1u);
  // The error-code overloads do not throw, so a file that cannot be removed does not turn a passed
  // test into a failure. The settings file lies outside the temporary folder and needs its own
  // removal.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::filesystem::remove(conf, ec);
}

}  // namespace
