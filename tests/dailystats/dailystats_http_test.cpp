// The daily statistics reports, their saved definitions, their widget-page
// copies and the CPO status report through the framework's route table over
// an embedded database. The expected rows are computed here from the stored
// documents with plain loops and maps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "edition/routes/owned.h"
#include "faultconn.h"
#include "live/controllers/cpo.h"
#include "live/controllers/dailystats.h"
#include "live/controllers/widgetduplicate.h"
#include "routefixture.h"
#include "toolkit/bytes.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The order is an index: `Expect::m` and `Expect::v` are addressed by position here, and the names
// double as the prefix of the stored fields (`TPSMAPPED`) and of the answered columns
// (`TPSColumn0`).
constexpr const char* kKinds[] = {"TPS", "Systems", "Teams", "FMI"};

// One stored document of the per-entity collection.
struct One {
  // The two id lists hold PSG ids that may repeat between entities, so the reports' counts per
  // category or country are counts of distinct ids, not sums of list lengths.
  std::string region, country, entity, category;
  std::vector<std::string> general, detail;
  std::map<std::string, double> fig;  // e.g. "TPSMAPPED"; kinds absent in places
};

// Builds 36 entities from the index alone, so the data is the same on each run. Because region
// follows `i % 3` and country `i % 6`, a country other than Kenya stays in one region. The
// lower-case "germany" and "retail banking" make byte order differ from alphabetical order:
// "Wealth" comes before "retail banking".
std::vector<One> Ones() {
  const char* regions[] = {"EMEA", "APAC", "Americas"};
  const char* countries[] = {"France", "Japan", "Brazil", "Dummy Country", "germany", "Kenya"};
  const char* categories[] = {"Retail", "Markets", "retail banking", "Wealth"};
  std::vector<One> out;
  for (int i = 0; i < 36; ++i) {
    One o;
    o.country = countries[i % 6];
    // Kenya appears under two regions.
    o.region = o.country == std::string("Kenya") ? regions[(i / 6) % 2] : regions[i % 3];
    o.entity = "LE" + std::to_string(i % 4);
    o.category = categories[(i / 3) % 4];
    // An entity gets `i % 4` general ids, so those with `i` divisible by four have none. For i = 6
    // the ids are PSG6 and PSG2; PSG6 is left out of the detail list because (6 + 0) % 3 is 0,
    // leaving PSG2 alone there.
    for (int p = 0; p < (i % 4); ++p) {
      const std::string id = "PSG" + std::to_string((i + p * 5) % 9);
      o.general.push_back(id);
      if ((i + p) % 3 != 0) o.detail.push_back(id);
    }
    // Clamping with `min` keeps confirmed <= validated <= mapped, so these percentages stay within
    // 0 to 100. For i = 10 and k = 1, mapped is 73 % 11 = 7, validated min(7, 5) = 5 and confirmed
    // min(5, 2) = 2.
    for (int k = 0; k < 4; ++k) {
      if ((i + k) % 5 == 0) continue;  // the kind does not occur here
      const double mapped = (i * 7 + k * 3) % 11;
      const double validated = std::min(mapped, double((i + k) % 6));
      const double confirmed = std::min(validated, double((i * k) % 4));
      o.fig[std::string(kKinds[k]) + "MAPPED"] = mapped;
      o.fig[std::string(kKinds[k]) + "VALIDATED"] = validated;
      o.fig[std::string(kKinds[k]) + "CONFIRMED"] = confirmed;
    }
    out.push_back(o);
  }
  return out;
}

List Texts(const std::vector<std::string>& v) {
  List l = List::Make();
  for (const std::string& s : v) l.push_back(Value(s));
  return l;
}

// Turns a value that is not a list into an empty list, so a wrongly typed answer looks like one
// without rows. Where that difference matters, the test has to check `AsList()` itself.
List L(const Value& v) {
  const List* l = v.AsList();
  return l ? *l : List::Make();
}

// A number of an answer exactly as written (GetFloat64 rounds to six places).
double Num(const M& m, const std::string& key) {
  const Value v = m.Get(key);
  const double* d = v.AsDouble();
  // This check does not stop the test. The -1 returned for a value that is not a number then also
  // fails the caller's comparison, since the expected figures are zero or more.
  EXPECT_TRUE(d) << key << " is no number";
  return d ? *d : -1;
}

// A zero whole gives 0, which keeps NaN out of the expected rows. The division comes before the
// multiplication because results are compared exactly: 2 / 3 * 100 is 66.66666666666666, while 200
// / 3 would end in 67.
double Pct(double part, double whole) { return whole == 0 ? 0 : part / whole * 100; }

// The red limit is inclusive and the green one exclusive. With 50 and 80, a value of 50 is Red, 80
// is still Amber and 80.5 is Green. With both limits 0, a value of 0 is Red and a positive one
// Green, so Amber cannot occur.
std::string Rate(double v, double red, double green) {
  return v <= red ? "Red" : (v > green ? "Green" : "Amber");
}

// An expected row: label, the two PSG counts and the mapped / second figure
// per kind.
struct Expect {
  // `parent` is the region of a country row and stays empty for category rows. `CheckRow` does not
  // compare it; the country test checks it separately.
  std::string label, parent;
  double general = 0, detail = 0;
  std::array<double, 4> m{}, v{};
};

// Adds to what the row already holds, so calling it once per document accumulates a group. A
// figure missing from the map counts as 0, which covers kinds that do not occur. `validated`
// chooses which figure goes into `v`; `m` is the mapped figure either way.
void AddFigures(Expect& e, const std::map<std::string, double>& fig, bool validated) {
  for (int k = 0; k < 4; ++k) {
    auto get = [&](const std::string& key) {
      auto it = fig.find(key);
      return it == fig.end() ? 0.0 : it->second;
    };
    e.m[k] += get(std::string(kKinds[k]) + "MAPPED");
    e.v[k] += get(std::string(kKinds[k]) + (validated ? "VALIDATED" : "CONFIRMED"));
  }
}

// Compares one answered row with the expected figures, percentages and rating.
void CheckRow(const M& row, const Expect& e, double red, double green, const std::string& what) {
  SCOPED_TRACE(what + " row " + e.label);
  EXPECT_EQ(row.GetString("Label"), e.label);
  // The row's total is the ratio of the sums, not the mean of the four percentages. Mapped 4 and 6
  // with second figures 1 and 4 give 5 / 10 = 50. The PSG counts have their own percentage and
  // play no part in the total or the rating.
  double sm = 0, sv = 0;
  for (int k = 0; k < 4; ++k) {
    const std::string K = kKinds[k];
    EXPECT_EQ(Num(row, K + "Column0"), e.m[k]) << K;
    EXPECT_EQ(Num(row, K + "Column1"), e.v[k]) << K;
    EXPECT_EQ(Num(row, K + "Column2"), Pct(e.v[k], e.m[k])) << K;
    sm += e.m[k];
    sv += e.v[k];
  }
  EXPECT_EQ(Num(row, "AllColumn0"), e.general);
  EXPECT_EQ(Num(row, "AllColumn1"), e.detail);
  EXPECT_EQ(Num(row, "AllColumn2"), Pct(e.detail, e.general));
  EXPECT_EQ(Num(row, "Total"), Pct(sv, sm));
  EXPECT_EQ(row.GetString("RAG"), Rate(Pct(sv, sm), red, green));
}

// Adds up the finished rows, so an id present in two rows counts twice in the total even though it
// counts once within a row. Percentages are not summed; `CheckRow` derives them again from the
// sums. With no rows the result is all zeros.
Expect Sum(const std::vector<Expect>& rows, const std::string& label) {
  Expect t;
  t.label = label;
  for (const Expect& e : rows) {
    t.general += e.general;
    t.detail += e.detail;
    for (int k = 0; k < 4; ++k) {
      t.m[k] += e.m[k];
      t.v[k] += e.v[k];
    }
  }
  return t;
}

// Country names that filtered views hide unless the request names them. The unfiltered views read
// collections in which they are kept.
const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};

// The tests fill this by position, so the order region, country, category, entity must not change
// without changing the filter tables too.
struct Filter {
  std::vector<std::string> region, country, category, entity;
  // Decides which collection an oracle reads: an empty filter means the stored summary documents,
  // anything else means grouping in the loops.
  bool Empty() const {
    return region.empty() && country.empty() && category.empty() && entity.empty();
  }
  bool Match(const One& o) const {
    auto in = [](const std::vector<std::string>& l, const std::string& v) {
      return std::find(l.begin(), l.end(), v) != l.end();
    };
    // A country list decides alone, so naming "Dummy Country" brings the placeholder back. Without
    // a list the placeholders are dropped, even when the filter is on something else such as the
    // legal entity.
    if (country.empty() ? kPlaceholders.count(o.country) > 0 : !in(country, o.country)) return false;
    if (!region.empty() && !in(region, o.region)) return false;
    if (!category.empty() && !in(category, o.category)) return false;
    if (!entity.empty() && !in(entity, o.entity)) return false;
    return true;
  }
  // Sends the four lists even when they are empty, so the unfiltered case is a request with empty
  // arrays. Other tests send `{}` to cover absent keys.
  std::string Body(const std::string& flag) const {
    M b{{"Region", Value(Texts(region))},
        {"ReceiverCountry", Value(Texts(country))},
        {"Categoryname", Value(Texts(category))},
        {"ReceiverLegalEntity", Value(Texts(entity))},
        {"Flag", Value(flag)}};
    return toolkit::JsonString(Value(b));
  }
};

// Seeds the collections the reports can draw from, with different shapes and different kinds of
// figure: ReportDailyStatsOne has id lists and all four kinds, Two has TPS and Teams, Three has
// Systems, Four has FMI. A report that reads the wrong collection therefore yields visibly
// different numbers. The oracles recompute the expected rows from the same data.
class DailyStatsTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    StartRoutes();
    wendle::ResponseConfig pages = LiveConfig();
    pages.ViewsPath = DAILYSTATS_VIEWS_DIR;
    pages.LayoutTemplate = "_layout.html";
    // The controllers share `base_`, which is how later tests steer them by replacing its
    // connection or path. This one also gets the views configuration, since its default route
    // renders a page.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DailyStatsController>(base_), pages));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetDuplicateController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CPOController>(base_)));
    user_ = NewSession("ann", "pw-ann");
    // Kept in memory as well as stored, because the filtered oracles loop over `ones_` and do not
    // read the collection back. A document put into ReportDailyStatsOne by a single test is
    // unknown to them.
    ones_ = Ones();
    int n = 0;
    for (const One& o : ones_) {
      M d{{"_id", Value("one" + std::to_string(n++))}, {"region", Value(o.region)},
          {"receivercountry", Value(o.country)}, {"receiverlegalentity", Value(o.entity)},
          {"categoryname", Value(o.category)}, {"psgidgeneral", Value(Texts(o.general))},
          {"psgiddetail", Value(Texts(o.detail))}};
      // Writes just the figures the entity has, so absent kinds are absent in the store too and
      // the report has to treat them as 0.
      for (const auto& [k, v] : o.fig) d.Set(k, Value(std::int64_t(v)));
      Put("ReportDailyStatsOne", d);
    }
    // Per category and per region and country: counts and figures stored as
    // the run would keep them (the default views copy them).
    for (const char* cat : {"Retail", "Markets", "retail banking", "NULL", "Wealth"}) {
      // The numbers come from character codes. "Retail" gets 82 % 7 = 5 general, 82 % 3 = 1 detail
      // and 101 % 9 + 1 = 3 mapped TPS. "Markets" gets 0 general but 2 detail ids, which exercises
      // the percentage of a zero whole. Teams has no confirmed figure, so that one must read as 0.
      M d{{"_id", Value(std::string("two") + cat)}, {"categoryname", Value(cat)},
          {"psgidgeneral", Value(std::int64_t(cat[0] % 7))},
          {"psgiddetail", Value(std::int64_t(cat[0] % 3))},
          {"TPSMAPPED", Value(std::int64_t(cat[1] % 9 + 1))},
          {"TPSVALIDATED", Value(std::int64_t(cat[1] % 5))},
          {"TPSCONFIRMED", Value(std::int64_t(cat[1] % 2))},
          {"TeamsMAPPED", Value(std::int64_t(3))},
          {"TeamsVALIDATED", Value(std::int64_t(2))}};
      Put("ReportDailyStatsTwo", d);
    }
    // Numbers the rows so that their figures differ: Brazil, with t = 4, has 6 general and 4
    // detail ids and Systems figures 8, 4 and 2. The row whose country is the text "NULL" must not
    // show up in the report, while "Dummy Country" must.
    int t = 0;
    for (const auto& [region, country] :
         std::vector<std::pair<std::string, std::string>>{{"EMEA", "France"},
                                                          {"EMEA", "Dummy Country"},
                                                          {"APAC", "Japan"},
                                                          {"APAC", "NULL"},
                                                          {"Americas", "Brazil"}}) {
      Put("ReportDailyStatsThree",
          M{{"_id", Value("three" + std::to_string(t))}, {"region", Value(region)},
            {"receivercountry", Value(country)}, {"psgidgeneral", Value(std::int64_t(t + 2))},
            {"psgiddetail", Value(std::int64_t(t))},
            {"SystemsMAPPED", Value(std::int64_t(4 + t))},
            {"SystemsVALIDATED", Value(std::int64_t(t))},
            {"SystemsCONFIRMED", Value(std::int64_t(t / 2))}});
      ++t;
    }
    // One id per document here, unlike the lists of ReportDailyStatsOne. Documents with `i`
    // divisible by four carry a placeholder country. The empty detail id falls exactly on the
    // multiples of three, so country C0 has a detail count of 0. For i = 5 the document is EMEA,
    // C2, with P0 in both id fields.
    for (int i = 0; i < 20; ++i) {
      const std::string country = i % 4 == 0 ? "Dummy Country Offshore" : "C" + std::to_string(i % 3);
      const std::string id = "P" + std::to_string(i % 5);
      Put("ReportDailyStatsFour",
          M{{"_id", Value("four" + std::to_string(i))},
            {"region", Value(i % 2 ? "EMEA" : "APAC")},
            {"receivercountry", Value(country)},
            {"psgidgeneral", Value(id)},
            {"psgiddetail", Value(i % 3 ? id : std::string())},
            {"FMIMAPPED", Value(std::int64_t(i % 7))},
            {"FMIVALIDATED", Value(std::int64_t(i % 4))},
            {"FMICONFIRMED", Value(std::int64_t(i % 2))}});
    }
    // The two sets differ in all their limits, so rating by the wrong set can change the colour.
    // The oracle uses Red and Green; Amber is simply what lies between them.
    Put("configcolor", M{{"_id", Value("Validated")}, {"Red", Value(50)}, {"Amber", Value(70)},
                         {"Green", Value(80)}});
    Put("configcolor", M{{"_id", Value("Confirmed")}, {"Red", Value(10)}, {"Amber", Value(20)},
                         {"Green", Value(30)}});
  }

  // The thresholds the flag selects in the fixture.
  static std::pair<double, double> Thresholds(const std::string& flag) {
    // Both spellings select the same limits, but the oracles use validated figures for the
    // lower-case spelling alone. "Validated" thus means confirmed figures rated against 50 and 80.
    // An unknown or empty flag gives 0 and 0.
    if (flag == "validated" || flag == "Validated") return {50, 80};
    if (flag == "confirmed") return {10, 30};
    return {0, 0};
  }

  // The business-category rows the filter gives, the total last.
  std::vector<Expect> BusinessOracle(const Filter& f, const std::string& flag) {
    const bool validated = flag == "validated";
    std::vector<Expect> rows;
    // Without a filter the expected rows copy the stored counts and figures; no ids are counted.
    // With a filter they are grouped from `ones_`.
    if (f.Empty()) {
      for (const M& d : Docs("ReportDailyStatsTwo")) {
        if (d.GetString("categoryname") == "NULL") continue;
        Expect e;
        e.label = d.GetString("categoryname");
        e.general = d.GetFloat64("psgidgeneral");
        e.detail = d.GetFloat64("psgiddetail");
        std::map<std::string, double> fig;
        for (const std::string& k : d.Keys()) {
          // Collects figures by name, so a kind missing from the document stays missing in `fig`
          // and `AddFigures` makes it 0.
          if (k.find("MAPPED") != std::string::npos || k.find("VALIDATED") != std::string::npos ||
              k.find("CONFIRMED") != std::string::npos) {
            fig[k] = d.GetFloat64(k);
          }
        }
        AddFigures(e, fig, validated);
        rows.push_back(e);
      }
    } else {
      std::map<std::string, Expect> by;
      // Sets remove ids that several entities of a category share; the figures, in contrast, are
      // summed over all matching entities.
      std::map<std::string, std::set<std::string>> gen, det;
      for (const One& o : ones_) {
        if (!f.Match(o)) continue;
        // The first matching entity creates the row, so a category without a match has no row at
        // all, not a row of zeros.
        Expect& e = by[o.category];
        e.label = o.category;
        AddFigures(e, o.fig, validated);
        gen[o.category].insert(o.general.begin(), o.general.end());
        det[o.category].insert(o.detail.begin(), o.detail.end());
      }
      for (auto& [cat, e] : by) {  // std::map: byte order
        e.general = double(gen[cat].size());
        e.detail = double(det[cat].size());
        rows.push_back(e);
      }
    }
    // The stored documents were not inserted in label order, so the default view needs this sort;
    // the grouped rows already come out of the map in that order. The comparison is by bytes:
    // Markets, Retail, Wealth, retail banking.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Expect& a, const Expect& b) { return a.label < b.label; });
    // Appended even when no category matched, so the smallest expected answer is a single row of
    // zeros.
    rows.push_back(Sum(rows, "Total"));
    return rows;
  }

  // The country rows the filter gives (region, country) -> expected, and the total.
  std::map<std::pair<std::string, std::string>, Expect> CountryOracle(const Filter& f,
                                                                      const std::string& flag) {
    const bool validated = flag == "validated";
    std::map<std::pair<std::string, std::string>, Expect> out;
    // One of three sources applies. No filter copies ReportDailyStatsThree, a filter on region
    // alone groups ReportDailyStatsFour, and any other filter groups `ones_`. The three hold
    // unrelated figures, so the choice of branch shows in the result.
    if (f.Empty()) {
      for (const M& d : Docs("ReportDailyStatsThree")) {
        if (d.GetString("receivercountry") == "NULL") continue;
        Expect& e = out[{d.GetString("region"), d.GetString("receivercountry")}];
        e.label = d.GetString("receivercountry");
        e.parent = d.GetString("region");
        e.general = d.GetFloat64("psgidgeneral");
        e.detail = d.GetFloat64("psgiddetail");
        AddFigures(e, {{"SystemsMAPPED", d.GetFloat64("SystemsMAPPED")},
                       {"SystemsVALIDATED", d.GetFloat64("SystemsVALIDATED")},
                       {"SystemsCONFIRMED", d.GetFloat64("SystemsCONFIRMED")}},
                   validated);
      }
    } else if (f.country.empty() && f.category.empty() && f.entity.empty()) {
      std::map<std::pair<std::string, std::string>, std::set<std::string>> gen, det;
      for (const M& d : Docs("ReportDailyStatsFour")) {
        const std::string region = d.GetString("region"), country = d.GetString("receivercountry");
        // This view has no country filter by definition, so placeholders are dropped without
        // exception.
        if (kPlaceholders.count(country)) continue;
        if (std::find(f.region.begin(), f.region.end(), region) == f.region.end()) continue;
        Expect& e = out[{region, country}];
        e.label = country;
        e.parent = region;
        AddFigures(e, {{"FMIMAPPED", d.GetFloat64("FMIMAPPED")},
                       {"FMIVALIDATED", d.GetFloat64("FMIVALIDATED")},
                       {"FMICONFIRMED", d.GetFloat64("FMICONFIRMED")}},
                   validated);
        gen[{region, country}].insert(d.GetString("psgidgeneral"));
        // An empty detail id means there is none and must not be counted as one distinct id.
        if (!d.GetString("psgiddetail").empty()) det[{region, country}].insert(d.GetString("psgiddetail"));
      }
      for (auto& [key, e] : out) {
        e.general = double(gen[key].size());
        e.detail = double(det[key].size());
      }
    } else {
      std::map<std::string, std::set<std::string>> gen, det;  // per country, any region
      for (const One& o : ones_) {
        if (!f.Match(o)) continue;
        // Rows and figures are split by region and country, while the id sets below are keyed by
        // country alone. If Kenya matched in both EMEA and APAC, each row would have its own
        // figures but both would show the same id counts.
        Expect& e = out[{o.region, o.country}];
        e.label = o.country;
        e.parent = o.region;
        AddFigures(e, o.fig, validated);
        gen[o.country].insert(o.general.begin(), o.general.end());
        det[o.country].insert(o.detail.begin(), o.detail.end());
      }
      for (auto& [key, e] : out) {
        e.general = double(gen[key.second].size());
        e.detail = double(det[key.second].size());
      }
    }
    return out;
  }

  // Yields an empty vector when `Data` is missing or is not a list, as in a failure answer. Tests
  // check the size before they index into the result.
  std::vector<M> Rows(const Answer& a) {
    std::vector<M> out;
    for (const Value& v : L(a.Map().Get("Data")).items()) out.push_back(v.ToMap());
    return out;
  }

  std::string TempDir() {
    // Creates the folder on first use and returns the same path for the rest of the test.
    // `mkdtemp` writes the chosen name into its argument, hence the local array instead of a
    // string literal.
    if (tmp_.empty()) {
      char t[] = "/tmp/dailystats-XXXXXX";
      tmp_ = ::mkdtemp(t);
    }
    return tmp_;
  }
  void TearDown() override {
    // The path is empty unless `TempDir` was called, so a test that needs no folder removes
    // nothing.
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_);
    RouteTest::TearDown();
  }

  std::vector<One> ones_;
  std::string tmp_;
};

// ---- by business category ----

TEST_F(DailyStatsTest, BusinessReportMatchesTheStoredFiguresForEveryFilterAndFlag) {
  // Covers both sources of the business oracle. The third filter shows that placeholders stay
  // hidden when the country list is empty, the fourth that naming one brings it back.
  const std::vector<std::pair<std::string, Filter>> filters = {
      {"no filter", {}},
      {"regions", {{"EMEA", "APAC"}, {}, {}, {}}},
      {"legal entity alone", {{}, {}, {}, {"LE1"}}},
      {"placeholder chosen", {{}, {"Dummy Country", "Japan"}, {}, {}}},
      {"category and region", {{"EMEA"}, {}, {"Retail", "retail banking"}, {}}},
  };
  for (const auto& [name, f] : filters) {
    // "Validated" and "" are the cases that separate figures from limits: both report confirmed
    // figures, the first rated against 50 and 80, the second against 0 and 0.
    for (const std::string flag : {"validated", "Validated", "", "confirmed"}) {
      SCOPED_TRACE(name + " flag '" + flag + "'");
      Answer a = Call("dailystats/reportdailystatssek", f.Body(flag));
      ASSERT_EQ(a.status, 200);
      EXPECT_FALSE(a.IsError()) << a.body;
      EXPECT_EQ(a.Message(), "Get Data Success");
      EXPECT_EQ(a.Map().GetString("Action"), "Search Data");
      // The envelope's `Total` stays 0 although rows are returned; the totals are in the last row
      // of `Data`.
      EXPECT_EQ(a.Map().GetInt("Total"), 0);
      const std::vector<Expect> want = BusinessOracle(f, flag);
      const std::vector<M> got = Rows(a);
      // Has to stop the test on a mismatch, because the loop below indexes `got` by the positions
      // of `want`.
      ASSERT_EQ(got.size(), want.size()) << a.body;
      const auto [red, green] = Thresholds(flag);
      for (std::size_t i = 0; i < want.size(); ++i) CheckRow(got[i], want[i], red, green, name);
    }
  }
}

// The expected numbers are literals here, since the added document is not part of `ones_`. The
// region "Solo" occurs nowhere else, so the filter isolates it: one category row plus the total.
TEST_F(DailyStatsTest, PercentagesFollowPartOverWholeAndEmptyMatchesGiveTheTotalRowAlone) {
  Put("ReportDailyStatsOne",
      M{{"_id", Value("third")}, {"region", Value("Solo")}, {"receivercountry", Value("Xland")},
        {"categoryname", Value("Thirds")}, {"psgidgeneral", Value(Texts({"A", "B", "C"}))},
        {"psgiddetail", Value(Texts({"A", "B"}))}, {"TPSMAPPED", Value(3)},
        {"TPSVALIDATED", Value(2)}});
  Answer a = Call("dailystats/reportdailystatssek", R"({"Region":["Solo"],"Flag":"validated"})");
  std::vector<M> rows = Rows(a);
  ASSERT_EQ(rows.size(), 2u) << a.body;
  // 2 of 3: the division first, then times 100.
  EXPECT_EQ(Num(rows[0], "TPSColumn2"), 66.66666666666666) << a.body;
  EXPECT_EQ(Num(rows[0], "AllColumn2"), 66.66666666666666);
  EXPECT_EQ(Num(rows[0], "SystemsColumn2"), 0);  // no mapped systems
  // Looks at the raw text as well, because parsing could hide a number that was written with fewer
  // digits.
  EXPECT_NE(a.body.find("66.66666666666666"), std::string::npos) << a.body;

  Answer none = Call("dailystats/reportdailystatssek", R"({"Region":["Nowhere"],"Flag":"validated"})");
  EXPECT_FALSE(none.IsError());
  rows = Rows(none);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].GetString("Label"), "Total");
  EXPECT_EQ(Num(rows[0], "Total"), 0);
  // 0 / 0 counts as 0 percent, and 0 is not above the red limit of 50.
  EXPECT_EQ(rows[0].GetString("RAG"), "Red");
  EXPECT_EQ(none.body.find("NaN"), std::string::npos);

  // A body that is no JSON runs the report without filter on confirmed figures.
  Answer bad = Call("dailystats/reportdailystatssek", "not json");
  EXPECT_FALSE(bad.IsError()) << bad.body;
  EXPECT_EQ(Rows(bad).size(), BusinessOracle({}, "").size());
}

// ---- by region and country ----

TEST_F(DailyStatsTest, CountryReportNestsTheExpectedCountriesUnderTheirRegions) {
  // The first filter reads ReportDailyStatsThree, the second ReportDailyStatsFour, and the others
  // group ReportDailyStatsOne. The region view becomes the grouped kind as soon as an entity is
  // added to it.
  const std::vector<std::pair<std::string, Filter>> filters = {
      {"default", {}},
      {"region view", {{"EMEA", "APAC"}, {}, {}, {}}},
      {"filtered", {{}, {}, {"Retail", "Markets"}, {}}},
      {"region and entity", {{"EMEA", "APAC"}, {}, {}, {"LE0", "LE2"}}},
      {"nothing matches", {{}, {"Atlantis"}, {}, {}}},
  };
  for (const auto& [name, f] : filters) {
    for (const std::string flag : {"validated", "confirmed"}) {
      SCOPED_TRACE(name + " " + flag);
      Answer a = Call("dailystats/reportdailystatscountrysek", f.Body(flag));
      ASSERT_EQ(a.status, 200);
      EXPECT_FALSE(a.IsError()) << a.body;
      std::vector<M> groups = Rows(a);
      ASSERT_FALSE(groups.empty());
      // Copied before `pop_back`, which would otherwise destroy it. The loop below then sees
      // region groups alone.
      const M total = groups.back();
      groups.pop_back();
      EXPECT_EQ(total.GetString("Label"), "Total");
      EXPECT_EQ(total.GetString("parent"), "");
      const auto want = CountryOracle(f, flag);
      const auto [red, green] = Thresholds(flag);
      // Together with the lookup in `want` and the size check after the loop, this proves the
      // answer holds exactly the expected pairs: nothing unexpected, nothing twice, nothing left
      // out.
      std::set<std::pair<std::string, std::string>> seen;
      std::vector<Expect> all;
      for (const M& g : groups) {
        EXPECT_EQ(g.GetString("parent"), "");
        const List detail = L(g.Get("detail"));
        // Starts afresh for each region, as the ascending order holds within a region and not
        // across regions. Equal neighbours pass this check but fail the one for duplicates.
        std::string last;
        for (const Value& v : detail.items()) {
          const M row = v.ToMap();
          const std::pair<std::string, std::string> key{g.GetString("Label"), row.GetString("Label")};
          EXPECT_EQ(row.GetString("parent"), key.first);
          EXPECT_LE(last, key.second) << "countries ascend within a region";
          last = key.second;
          EXPECT_TRUE(seen.insert(key).second) << key.first << "/" << key.second << " twice";
          auto it = want.find(key);
          ASSERT_NE(it, want.end()) << key.first << "/" << key.second;
          CheckRow(row, it->second, red, green, name);
          all.push_back(it->second);
        }
      }
      EXPECT_EQ(seen.size(), want.size());
      const List totalDetail = L(total.Get("detail"));
      // The total is shaped like a region group with one nested row. That row has an empty label
      // and the parent "Total". When nothing matches it is still there, with zeros.
      ASSERT_EQ(totalDetail.size(), 1u);
      const M totalRow = totalDetail.at(0).ToMap();
      EXPECT_EQ(totalRow.GetString("parent"), "Total");
      CheckRow(totalRow, Sum(all, ""), red, green, name + " total");
    }
  }
}

// ---- the widget page's copies ----

// The answer with StartTime dropped and the region groups in label order.
std::string Comparable(Value v) {
  // Works on a map taken from the answer so that two answers can be compared as text. StartTime is
  // removed because it may differ between two calls.
  M m = v.ToMap();
  m.Unset("StartTime");
  if (m.Get("Data").AsList()) {
    std::vector<Value> items = L(m.Get("Data")).items();
    // Nested `detail` marks the country report. Business rows are left as they are, so for them
    // the order of the two answers has to agree as well.
    if (!items.empty() && items.front().AsMap() && items.front().ToMap().Has("detail")) {
      // The last element is excluded from the sort so that the total group keeps its place at the
      // end.
      std::sort(items.begin(), items.end() - 1, [](const Value& a, const Value& b) {
        return a.ToMap().GetString("Label") < b.ToMap().GetString("Label");
      });
    }
    m.Set("Data", Value(List(items)));
  }
  return toolkit::JsonString(Value(m));
}

TEST_F(DailyStatsTest, WidgetCopiesAnswerAlikeAndLogDifferently) {
  // The bodies lead both routes through their default and filtered branches, and the second one
  // gives the country report its region-only view. Two of them have no flag.
  const std::vector<std::string> bodies = {
      "{}", R"({"Region":["EMEA"],"Flag":"validated"})",
      R"({"ReceiverLegalEntity":["LE1"],"Flag":"validated"})",
      R"({"Categoryname":["Retail"],"Region":["APAC"]})"};
  for (const char* route : {"reportdailystatssek", "reportdailystatscountrysek"}) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(std::string(route) + " " + body);
      const std::size_t logs0 = Docs("acl_logs").size();
      // Capturing cannot be nested, so the first capture is collected before the second begins.
      // The log counts are taken around each call to tell which of the two wrote an entry.
      testing::internal::CaptureStdout();
      Answer page = Call(std::string("dailystats/") + route, body);
      const std::string pageLog = testing::internal::GetCapturedStdout();
      const std::size_t logs1 = Docs("acl_logs").size();
      testing::internal::CaptureStdout();
      Answer copy = Call(std::string("widgetduplicate/") + route, body);
      const std::string copyLog = testing::internal::GetCapturedStdout();
      const std::size_t logs2 = Docs("acl_logs").size();
      EXPECT_FALSE(page.IsError()) << page.body;
      EXPECT_EQ(Comparable(page.json), Comparable(copy.json));
      // The page's route adds one acl_logs entry and prints no route line. The widget copy does
      // the reverse: it prints its route and leaves acl_logs as it was.
      EXPECT_EQ(logs1, logs0 + 1);
      EXPECT_EQ(logs2, logs1);
      EXPECT_EQ(pageLog.find(std::string("/live/dailystats/") + route), std::string::npos) << pageLog;
      EXPECT_NE(copyLog.find(std::string("/live/widgetduplicate/") + route), std::string::npos)
          << copyLog;
    }
  }
  const M log = Docs("acl_logs").back();
  EXPECT_EQ(log.GetString("action"), "Search Data");
}

TEST_F(DailyStatsTest, FailuresAnswerTheFailureEnvelope) {
  // Wraps the real connection, so collections without an injected fault still answer normally.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  // The two faults hit different stages: no cursor at all for ReportDailyStatsOne, and a cursor
  // that fails at its first fetch for ReportDailyStatsThree.
  faulty->NoCursor("ReportDailyStatsOne");
  faulty->FailFetchAfter("ReportDailyStatsThree", 0);
  struct Case {
    std::string route, body, message;
  };
  // The filters choose the collection and so the fault: `{}` on the country report reaches
  // ReportDailyStatsThree, the region or category filters reach One. The last case expects the
  // operator message although One is set to give no cursor, so a nested operator has to be refused
  // before that fault can answer.
  const std::vector<Case> cases = {
      {"dailystats/reportdailystatssek", R"({"Region":["EMEA"]})", "Cursor Not initialized.."},
      {"widgetduplicate/reportdailystatssek", R"({"Region":["EMEA"]})", "Cursor Not initialized.."},
      {"dailystats/reportdailystatscountrysek", R"({"Categoryname":["Retail"]})",
       "Cursor Not initialized.."},
      {"dailystats/reportdailystatscountrysek", "{}", testsupport::kInjectedFetch},
      {"dailystats/reportdailystatssek", R"({"Region":[{"$gt":""}]})",
       "cannot nest $ under $in"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    Answer a = Call(c.route, c.body);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_NE(a.Message().find(c.message), std::string::npos) << a.body;
    // Failed reports carry an empty text in `Data`, unlike the saved-definition routes, which
    // answer nil.
    EXPECT_EQ(a.Map().GetString("Data"), "");
    EXPECT_EQ(a.Map().GetString("Action"), "Search Data");
  }
  // Thresholds that cannot be read rate nothing (every row would read
  // "Green" against 0): both reports, both sets, answer the failure.
  faulty->Clear();
  // The request has no filter, so the rows come from ReportDailyStatsTwo or Three, which work
  // again after the `Clear`. What fails is the reading of the thresholds alone, and the message
  // prefix has to say so.
  for (bool noCursor : {true, false}) {
    if (noCursor) faulty->NoCursor("configcolor");
    else faulty->FailFetchAfter("configcolor", 0);
    for (const char* route : {"dailystats/reportdailystatssek", "widgetduplicate/reportdailystatssek",
                              "dailystats/reportdailystatscountrysek"}) {
      SCOPED_TRACE(std::string(route) + (noCursor ? " no cursor" : " fetch"));
      Answer rated = Call(route, R"({"Flag":"validated"})");
      EXPECT_TRUE(rated.IsError()) << rated.body;
      EXPECT_EQ(rated.Message().rfind("Colour thresholds: ", 0), 0u) << rated.body;
      EXPECT_NE(rated.Message().find(noCursor ? "Cursor Not initialized.." : testsupport::kInjectedFetch),
                std::string::npos)
          << rated.body;
      EXPECT_EQ(rated.Map().GetString("Data"), "");
    }
    // Without this the no-cursor fault would still be active in the second round and hide the
    // fetch failure.
    faulty->Clear();
  }
}

// ---- saved definitions ----

TEST_F(DailyStatsTest, DefinitionsAreReplacedWholeAndSeenOnlyByTheirOwner) {
  const std::string bob = NewSession("bob", "pw-bob");
  // `Old` and `Region` appear in the first save and not in the second. If the second save merged
  // into the stored document, they would survive and the checks below would fail.
  Answer first = Call("dailystats/savedailystats", R"({"ReportName":"A","Region":["EMEA"],"Old":1})");
  EXPECT_FALSE(first.IsError()) << first.body;
  Answer second = Call("dailystats/savedailystats", R"({"ReportName":"A","Flag":"validated"})");
  EXPECT_FALSE(second.IsError()) << second.body;
  EXPECT_EQ(second.Message(), "Save Data Success");
  const std::vector<M> stored = Docs("dailystatsreport");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].Has("Old"));
  EXPECT_FALSE(stored[0].Has("Region"));
  EXPECT_EQ(stored[0].GetString("Flag"), "validated");
  EXPECT_EQ(stored[0].GetString("username"), "ann");

  Answer mine = Call("dailystats/getdailystats", "{}");
  // The report name serves as the document's `_id`, and the list gives that id without the rest of
  // the definition.
  EXPECT_EQ(toolkit::JsonString(mine.Map().Get("Data")), R"([{"_id":"A"}])");
  Answer theirs = Call("dailystats/getdailystats", "{}", bob);
  EXPECT_FALSE(theirs.IsError());
  // A user without definitions gets an empty list, not nil and not an error.
  EXPECT_EQ(toolkit::JsonString(theirs.Map().Get("Data")), "[]");

  Answer read = Call("dailystats/getdetailsdailystats", R"({"Id":"A"})");
  EXPECT_FALSE(read.IsError()) << read.body;
  EXPECT_EQ(read.Map().Get("Data").ToMap().GetString("Flag"), "validated");

  struct Refused {
    std::string route, body, cookie, message;
  };
  // Bob can neither overwrite nor read ann's "A", and reading it answers with the same prefix as a
  // missing or empty id. Keys that begin with `$` or contain a dot are refused, also deep inside a
  // list, as "a.b" within `deep` shows.
  const std::vector<Refused> refused = {
      {"dailystats/savedailystats", R"({"ReportName":"A","x":1})", bob, "save unsuccess"},
      {"dailystats/getdetailsdailystats", R"({"Id":"A"})", bob, "115. "},
      {"dailystats/getdetailsdailystats", R"({"Id":""})", "-", "115. "},
      {"dailystats/getdetailsdailystats", R"({"Id":"missing"})", "-", "115. "},
      {"dailystats/savedailystats", R"({"ReportName":"B","$set":{"a":1}})", "-", "save unsuccess"},
      {"dailystats/savedailystats", R"({"ReportName":"C","deep":[{"a.b":1}]})", "-",
       "save unsuccess"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.route + " " + r.body);
    Answer a = Call(r.route, r.body, r.cookie);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message().rfind(r.message, 0), 0u) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  }
  // Refusals leave nothing behind: neither B nor C was stored, and "A" still belongs to ann.
  EXPECT_EQ(Docs("dailystatsreport").size(), 1u);
  EXPECT_EQ(Doc("dailystatsreport", "A").GetString("username"), "ann");

  // A refused write is no success, and is said as the store's failure (not
  // as the name being another user's).
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  faulty->FailWrites("dailystatsreport");
  Answer failed = Call("dailystats/savedailystats", R"({"ReportName":"D"})");
  EXPECT_TRUE(failed.IsError()) << failed.body;
  // Compared whole, so the answer must consist of the store-failure text followed by the injected
  // error and nothing else.
  EXPECT_EQ(failed.Message(), std::string(edition::routes::kSaveStoreFailed) + testsupport::kInjectedWrite);
}

TEST_F(DailyStatsTest, PageRendersWithItsIncludesAndEveryRouteNeedsASession) {
  Answer page = Call("dailystats/default", "", "-", "GET");
  EXPECT_EQ(page.status, 200);
  // The three include files are part of the page.
  for (const char* id : {"id=\"ds-business\"", "id=\"ds-country\"", "id=\"ds-distribution\"",
                         "id=\"cpo-grid\""}) {
    EXPECT_NE(page.body.find(id), std::string::npos) << id;
  }
  ASSERT_FALSE(Docs("acl_logs").empty());
  EXPECT_EQ(Docs("acl_logs").back().GetString("action"), "Access Page");
  // Counted after the page view, which adds an entry of its own, so that the loop below can prove
  // that redirected calls add none.
  const std::size_t logs0 = Docs("acl_logs").size();
  for (const char* route :
       {"dailystats/default", "dailystats/savedailystats", "dailystats/getdailystats",
        "dailystats/getdetailsdailystats", "dailystats/reportdailystatssek",
        "dailystats/reportdailystatscountrysek", "widgetduplicate/reportdailystatssek",
        "widgetduplicate/reportdailystatscountrysek", "cpo/statusdefault", "cpo/getexcelfilter"}) {
    SCOPED_TRACE(route);
    // Set before the calls because the export writes below this path. If it ran without a session,
    // its folder would appear here and the last check would fail.
    base_->Path = TempDir();
    // The empty cookie stands for no session. The body is a valid definition, so a save that got
    // past the session check would leave a document for the checks below to find.
    Answer a = Call(route, R"({"ReportName":"X"})", "");
    EXPECT_EQ(a.status, 307);
    EXPECT_EQ(a.location, "/live/acluser/default");
  }
  EXPECT_EQ(Docs("acl_logs").size(), logs0);
  EXPECT_TRUE(Docs("dailystatsreport").empty());
  EXPECT_FALSE(std::filesystem::exists(TempDir() + "/live/assets/temp/CPOReport"));
}

// ---- CPO status ----

struct Cpo {
  std::string country, gpo, mapping, l1, business;
  std::map<std::string, std::int64_t> sums;  // "mapped_teams", ...
};

class CpoTest : public DailyStatsTest {
 protected:
  // 40 documents in 13 groups (several documents per group; one group
  // without a process owner), counts differing per state and kind.
  void SetUp() override {
    // The daily statistics data and controllers are set up first; this class adds SummaryCPO
    // documents on top of them.
    DailyStatsTest::SetUp();
    const char* countries[] = {"France", "Japan", "Brazil"};
    for (int i = 0; i < 40; ++i) {
      // The five grouping texts repeat every 12 documents, which gives 12 groups. Document 7 makes
      // the thirteenth.
      M d{{"_id", Value("cpo" + std::to_string(i))},
          {"country", Value(countries[i % 3])},
          {"gpo", Value("GPO" + std::to_string(i % 4))},
          {"mapping", Value("Map" + std::to_string(i % 2))},
          {"l1process", Value("L1-" + std::to_string(i % 3))},
          {"businessfunction", Value(i % 6 ? "Retail" : "Markets")},
          {"region", Value(i % 2 ? "EMEA" : "APAC")},
          {"receiverlegalentity", Value("LE" + std::to_string(i % 3))},
          {"productfunction", Value("PF")}};
      // Documents 19 and 31 keep the other four texts of this one along with GPO3, so a missing
      // key must form a group of its own. `Oracle` files it under an empty text.
      if (i == 7) d.Unset("gpo");  // a group without the key
      // Runs on across states and kinds, so neighbouring counts differ and a mix-up shows. For i =
      // 0 mapped is 0, 1, 2, 3, validated 4, 5, 6, 0 and confirmed 1, 2, 3, 4.
      int s = 0;
      for (const char* state : {"mapped", "validated", "confirmed"}) {
        M counts;
        for (const char* kind : {"teams", "system", "vendor", "fmi"}) {
          counts.Set(kind, Value(std::int64_t((i * 3 + s++) % 7)));
        }
        d.Set(state, Value(counts));
      }
      Put("SummaryCPO", d);
    }
  }

  // The groups of the matching documents, keyed by the five texts.
  std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>,
           std::map<std::string, std::int64_t>>
  Oracle(const std::set<std::string>& countries) {
    std::map<std::tuple<std::string, std::string, std::string, std::string, std::string>,
             std::map<std::string, std::int64_t>>
        out;
    for (const M& d : Docs("SummaryCPO")) {
      // An empty set means no restriction, matching an empty `ReceiverCountry` list in the
      // request.
      if (!countries.empty() && !countries.count(d.GetString("country"))) continue;
      auto& g = out[{d.GetString("country"), d.GetString("gpo"), d.GetString("mapping"),
                     d.GetString("l1process"), d.GetString("businessfunction")}];
      for (const char* state : {"mapped", "validated", "confirmed"}) {
        const M c = d.Get(state).ToMap();
        for (const char* kind : {"teams", "system", "vendor", "fmi"}) {
          // Sums are filed under names such as "mapped.teams"; the paging and export tests build
          // the same names to look them up.
          g[std::string(state) + "." + kind] += c.GetInt(kind);
        }
      }
    }
    return out;
  }
};

TEST_F(CpoTest, PagesCoverEveryGroupOnceWithItsSums) {
  for (const std::set<std::string>& countries :
       std::vector<std::set<std::string>>{{}, {"Japan"}, {"France", "Brazil"}}) {
    const auto want = Oracle(countries);
    M body{{"Take", Value(7)}, {"Flag", Value("validated")}};
    List l = List::Make();
    for (const std::string& c : countries) l.push_back(Value(c));
    body.Set("ReceiverCountry", Value(l));
    std::set<std::tuple<std::string, std::string, std::string, std::string, std::string>> seen;
    // Runs one step past the end so that the last page is empty. With 13 groups the skips are 0, 7
    // and 14 and the pages hold 7, 6 and 0 rows.
    for (int skip = 0; skip < int(want.size()) + 7; skip += 7) {
      body.Set("Skip", Value(skip));
      Answer a = Call("cpo/statusdefault", toolkit::JsonString(Value(body)));
      ASSERT_FALSE(a.IsError()) << a.body;
      // Counts groups, not documents, and is the same on every page whatever the skip.
      EXPECT_EQ(a.Map().GetInt("Total"), std::int64_t(want.size()));
      const List rows = L(a.Map().Get("Data"));
      EXPECT_LE(rows.size(), 7u);
      ASSERT_TRUE(a.Map().Get("Data").AsList()) << "an empty page is a list";
      for (const Value& v : rows.items()) {
        const M r = v.ToMap();
        // The answer names two of the texts differently from the stored documents: `l1_process`
        // and `business_function` instead of `l1process` and `businessfunction`. The tuple order
        // must match that of `Oracle`.
        const auto key = std::make_tuple(r.GetString("country"), r.GetString("gpo"),
                                         r.GetString("mapping"), r.GetString("l1_process"),
                                         r.GetString("business_function"));
        EXPECT_TRUE(seen.insert(key).second) << "a group twice";
        auto it = want.find(key);
        ASSERT_NE(it, want.end());
        for (const char* state : {"mapped", "validated", "confirmed"}) {
          const M g = r.Get(state).ToMap();
          for (const char* kind : {"teams", "system", "vendor", "fmi"}) {
            EXPECT_EQ(g.GetInt(kind), it->second.at(std::string(state) + "." + kind));
          }
          EXPECT_EQ(g.GetInt("tps"), 0);
        }
        // These are not part of the grouping and must read as empty, although the stored documents
        // have values for some of them, such as region.
        for (const char* empty : {"Id", "Status", "SupplierType", "receiverlegalentity", "region",
                                  "productfunction"}) {
          EXPECT_EQ(r.GetString(empty), "") << empty;
        }
        EXPECT_EQ(r.GetInt("Count"), 0);
        EXPECT_EQ(r.GetInt("mapped_teams"), 0);
      }
    }
    EXPECT_EQ(seen.size(), want.size());
  }
  // Take 0 gives ten rows.
  Answer dflt = Call("cpo/statusdefault", "{}");
  EXPECT_EQ(L(dflt.Map().Get("Data")).size(), 10u);
  // Skip past the end: no rows, the same total.
  Answer past = Call("cpo/statusdefault", R"({"Skip":1000})");
  EXPECT_FALSE(past.IsError());
  EXPECT_EQ(L(past.Map().Get("Data")).size(), 0u);
  EXPECT_EQ(past.Map().GetInt("Total"), std::int64_t(Oracle({}).size()));
  // Nothing matches: total 0, an empty list.
  Answer none = Call("cpo/statusdefault", R"({"ReceiverCountry":["Atlantis"]})");
  EXPECT_FALSE(none.IsError()) << none.body;
  EXPECT_EQ(none.Map().GetInt("Total"), 0);
  EXPECT_EQ(toolkit::JsonString(none.Map().Get("Data")), "[]");
  // A refused paging value is a failure (the read's refusal), not an empty
  // success: no grid beside it.
  for (const char* body : {R"({"Skip":-1})", R"({"Take":-3})"}) {
    Answer bad = Call("cpo/statusdefault", body);
    EXPECT_TRUE(bad.IsError()) << body << bad.body;
    EXPECT_EQ(bad.Message().rfind("115. ", 0), 0u) << bad.body;
    EXPECT_TRUE(bad.Map().Get("Data").IsNil()) << bad.body;
  }
}

// The cells of the workbook's sheet, one line per row, cells joined by
// tabs, then the header's and a data cell's font.
std::vector<std::string> ReadSheet(const std::string& path) {
  // Needs python3 with openpyxl. The script puts T before a text cell and N before other filled
  // cells, and leaves an empty cell blank, so a test can tell the text "5" from the number 5. The
  // FONT line comes last, which makes the result one line longer than the sheet.
  const std::string script =
      "import openpyxl,sys\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "ws=wb['Sheet1']\n"
      "rows=list(ws.iter_rows())\n"
      "for r in rows:\n"
      "  print('\\t'.join('' if c.value is None else ('T' if c.data_type=='s' else 'N')+str(c.value) for c in r))\n"
      "print('FONT', rows[0][0].font.name, rows[0][0].font.sz, rows[-1][0].font.name if len(rows)>1 else '', rows[-1][0].font.sz if len(rows)>1 else '')\n";
  const std::string py = path + ".py";
  // The temporary stream is closed at the end of this statement, so the script is completely on
  // disk before Python starts.
  std::ofstream(py) << script;
  std::string out;
  FILE* p = ::popen(("/usr/bin/python3 " + py + " " + path).c_str(), "r");
  // Returns no lines when the process cannot be started. A script that fails before printing gives
  // the same result, and the caller's check of the line count reports it.
  if (!p) return {};
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits after all output has been read, because a row longer than the buffer arrives in several
  // pieces.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\n') {
      lines.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  }
  return lines;
}

std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Goes one past the last character so that the final field is stored too. Empty fields are kept:
  // "a", two tabs and "b" give three fields, which the column count relies on.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '\t') {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

TEST_F(CpoTest, ExportWritesEveryGroupAsTextCells) {
  base_->Path = TempDir();
  const auto want = Oracle({"France", "Japan"});
  // Skip and Take are sent to show that the export ignores paging: the sheet must hold all 9
  // groups of the two countries.
  Answer a = Call("cpo/getexcelfilter",
                  R"({"ReceiverCountry":["France","Japan"],"Skip":3,"Take":2,"Flag":"x"})");
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.Map().Get("Success").AsBool() ? *a.Map().Get("Success").AsBool() : false, true)
      << a.body;
  const std::string name = a.Map().GetString("msg");
  const std::string folder = a.Map().GetString("path");
  EXPECT_EQ(folder, TempDir() + "/live/assets/temp/CPOReport/");
  EXPECT_TRUE(std::regex_match(name, std::regex("CPOReport[0-9]{14}_[0-9a-f]{16}\\.xlsx"))) << name;
  const std::vector<std::string> lines = ReadSheet(folder + name);
  // The two extra lines are the header and the FONT line. The check stops the test on a mismatch,
  // since the lines below use the first and last entries.
  ASSERT_EQ(lines.size(), want.size() + 2) << a.body;
  EXPECT_EQ(lines[0],
            "TCountry\tTCPO\tTMapping\tTL1 Process\tTBusiness Function\tTMapped Teams\tTMapped "
            "Systems\tTMapped Vendor\tTMapped FMI\tTValidated Teams\tTValidated Systems\tTValidated "
            "Vendor\tTValidated FMI\tTConfirmed Teams\tTConfirmed Systems\tTConfirmed "
            "Vendor\tTConfirmed FMI");
  // The order of the rows is not checked, but a multiset still notices a row that is missing or
  // written twice.
  std::multiset<std::string> got(lines.begin() + 1, lines.end() - 1), expect;
  for (const auto& [key, sums] : want) {
    std::string line;
    // An empty text still adds its tab, so the group without a process owner becomes "TJapan", a
    // blank cell and then "TMap1". The country comes first and is not empty, which lets
    // `line.empty()` recognise the first cell.
    auto text = [&](const std::string& s) { line += (line.empty() ? "" : "\t") + (s.empty() ? "" : "T" + s); };
    text(std::get<0>(key));
    text(std::get<1>(key));
    text(std::get<2>(key));
    text(std::get<3>(key));
    text(std::get<4>(key));
    for (const char* state : {"mapped", "validated", "confirmed"}) {
      for (const char* kind : {"teams", "system", "vendor", "fmi"}) {
        // The counts are expected as text cells as well, so a sum of 0 appears as "T0" and not as
        // a number or a blank.
        text(std::to_string(sums.at(std::string(state) + "." + kind)));
      }
    }
    expect.insert(line);
  }
  EXPECT_EQ(got, expect);
  for (const std::string& l : got) EXPECT_EQ(Split(l).size(), 17u) << l;
  EXPECT_EQ(lines.back(), "FONT Arial Black 10.0 Arial 9.0");

  // No match: the header alone.
  Answer none = Call("cpo/getexcelfilter", R"({"ReceiverCountry":["Atlantis"]})");
  // One line for the header and one for the fonts, so the workbook is written even without data.
  EXPECT_EQ(ReadSheet(folder + none.Map().GetString("msg")).size(), 2u);

  // A refused query or an unwritable folder is no success.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  faulty->NoCursor("SummaryCPO");
  Answer noCursor = Call("cpo/getexcelfilter", "{}");
  // The export answers in its own form, with `Success`, `error` and `msg`, and not in the envelope
  // of the grid. The whole text is compared, so an extra field would fail.
  EXPECT_EQ(toolkit::JsonString(noCursor.json),
            R"({"Success":false,"error":true,"msg":"109. Cursor Not initialized.."})");
  faulty->Clear();
  // The export folder's place taken by a file: the save fails.
  const std::string blocked = TempDir() + "/blocked";
  // The parent folders are created and then a plain file takes the name CPOReport, so a folder of
  // that name cannot be made. Unlike removed write permission, this also blocks a process that
  // runs as root.
  std::filesystem::create_directories(blocked + "/live/assets/temp");
  std::ofstream(blocked + "/live/assets/temp/CPOReport") << "x";
  base_->Path = blocked;
  Answer ro = Call("cpo/getexcelfilter", "{}");
  EXPECT_EQ(ro.Map().GetString("msg").rfind("115. ", 0), 0u) << ro.body;
  EXPECT_TRUE(ro.Map().Get("error").AsBool() && *ro.Map().Get("error").AsBool()) << ro.body;
}

}  // namespace

namespace {

// The figure set a flag names.
TEST(DailyStatsRules, TitleCase) {
  // A word starts after a space or a hyphen. A leading digit stays as it is and the letter behind
  // it is not raised, hence "2nd". "validated" and "Validated" give the same name, which is why
  // both select the same thresholds.
  const std::pair<const char*, const char*> names[] = {
      {"validated", "Validated"}, {"Validated", "Validated"}, {"", ""},
      {"validated figures", "Validated Figures"}, {"x-ray set", "X-Ray Set"}, {"2nd set", "2nd Set"}};
  for (const auto& [in, out] : names) EXPECT_EQ(live::TitleCase(in), out) << in;
}

}  // namespace
