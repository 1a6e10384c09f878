// The landing dashboard and the three views through each edition's route
// table, once with the live profile and once with the 2016 one, over a small
// generated catalogue: every answer is checked against a fold of the same
// records computed here, the service view's TPS column against each
// edition's supplier type, and the failure forms through the data-layer
// fault seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "2016/controllers/categoryview.h"
#include "2016/controllers/countryview.h"
#include "2016/controllers/dashboard.h"
#include "2016/controllers/serviceview.h"
#include "2016/webext/profile.h"
#include "faultconn.h"
#include "live/controllers/categoryview.h"
#include "live/controllers/countryview.h"
#include "live/controllers/dashboard.h"
#include "live/controllers/serviceview.h"
#include "live/webext/profile.h"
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
  // AsList gives a null pointer for a value of another kind, and a missing field then reads as an
  // empty list. The size checks in the tests fail on that instead of dereferencing null.
  const toolkit::List* l = v.AsList();
  return l ? *l : toolkit::List::Make();
}
double D(const toolkit::Value& v) {
  // The pointer form tells a stored double from other kinds of value. A count or coordinate held
  // as an integer takes the second path through ToInt, so comparisons don't depend on which number
  // type the answer carries.
  if (const double* d = v.AsDouble()) return *d;
  return double(toolkit::ToInt(v));
}


std::int64_t Int(const Value& v) { return toolkit::ToInt(v); }

// One generated source record in plain C++ types. The same fields are stored in RawOCIRTranche by
// SetUp and folded by the tests, so a new field has to be added to the Put call there as well
// before a route can see it.
struct Rec {
  std::string active, receiver, supplier, type, entity, category, name, process, parent, product;
  double fte;
};

// Active and inactive records; "RE" and a test country receive some, one
// type ("Other") falls in no matrix column, and both "TPS" and "FMI_TPS"
// occur so the TPS column shows which one an edition counts.
std::vector<Rec> Catalogue() {
  const char* receivers[] = {"KENYA", "INDIA", "RE", "Dummy Country", "SINGAPORE"};
  const char* suppliers[] = {"INDIA", "SINGAPORE", "UNITED KINGDOM"};
  const char* types[] = {"IGS", "TPS", "Teams", "FMI_TPS", "Systems", "Other", "IGS"};
  const char* categories[] = {"Retail Banking", "Support Functions", "Markets"};
  const char* names[] = {"alpha", "Beta", "", "Gamma"};
  const char* products[] = {"Cards", "Loans - Retail", "Payroll"};
  std::vector<Rec> out;
  // Each field steps through its list at its own pace, so the values mix without any randomness
  // and repeated calls return identical records. For i = 17 the record is active, received by
  // "RE", supplied by INDIA, of type "TPS", in "Markets", with an empty supplier name, "Process
  // f", "Lending" and "Loans - Retail". Changing a divisor or the 90 shifts which combinations
  // exist, and some tests need particular ones.
  for (int i = 0; i < 90; ++i) {
    Rec r;
    // Inactive records are i = 3, 11, up to 83: 11 of the 90, which leaves 79 that the routes may
    // count.
    r.active = i % 8 == 3 ? "N" : "Y";
    r.receiver = receivers[i % 5];
    r.supplier = suppliers[(i / 5) % 3];
    r.type = types[(i / 2) % 7];
    // The letter is a char appended to a std::string; the explicit std::string on the left is what
    // makes this text concatenation and not pointer arithmetic on the literal.
    r.entity = std::string("Entity ") + char('A' + i % 4);
    r.category = categories[(i / 3) % 3];
    r.name = names[(i / 7) % 4];
    r.process = std::string("Process ") + char('a' + i % 6);
    r.parent = i % 3 == 0 ? "Payments" : "Lending";
    r.product = products[(i / 4) % 3];
    r.fte = (i % 5) * 0.5;
    out.push_back(r);
  }
  return out;
}

bool Active(const Rec& r) { return r.active == "Y"; }

// Fixture that runs each test body once per edition. The string parameter serves both as the
// switch between the two sets of controllers and as the route prefix, "/live/" or "/2016/", so
// test bodies name routes without an edition.
class ViewsBothEditions : public testsupport::RouteTest,
                          public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    // This override replaces the inherited set-up, so the store's part has to be called by name,
    // and before conn_ is wrapped below.
    StoreTest::SetUp();
    const bool is2016 = GetParam() == "2016";
    // The routes are started on the wrapper and not on conn_ itself; a fault armed later through
    // faulty_ therefore reaches controllers that are already registered.
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartEditionRoutes(is2016 ? ed2016::Profile() : live::Profile(), faulty_,
                       "/" + GetParam() + "/");
    wendle::ResponseConfig cfg = AppConfig();
    // The plus binds tighter than the conditional, so "live/views/" is appended to SITE_DIR alone.
    // VIEWS_2016_DIR is used as it stands and has to name the complete views directory.
    cfg.ViewsPath = is2016 ? std::string(VIEWS_2016_DIR) : std::string(SITE_DIR) + "live/views/";
    cfg.LayoutTemplate = "_layout.html";
    if (is2016) {
      // A fatal gtest failure inside a helper returns only from that helper. The wrapper makes
      // SetUp stop as well, so no record is stored and no further controller registered after a
      // failed registration.
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::DashboardController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::CountryViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::CategoryViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::ServiceViewController>(base_), cfg));
    } else {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DashboardController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CountryViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CategoryViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ServiceViewController>(base_), cfg));
    }
    user_ = NewSession("pat", "pw-pat");
    int n = 0;
    // The running number gives ids r0 to r89, matching the index i in Catalogue, which helps to
    // trace a wrong count back to its record. Inactive records are stored too, so a route that
    // forgets the active filter shows larger counts than the fold.
    for (const Rec& r : Catalogue()) {
      Put("RawOCIRTranche",
          M{{"_id", "r" + std::to_string(n++)}, {"active", r.active}, {"receivercountry", r.receiver},
            {"suppliercountry", r.supplier}, {"suppliertype", r.type},
            {"supplierlegalentity", r.entity}, {"categoryname_", r.category},
            {"suppliername", r.name}, {"processname", r.process},
            {"parentprocessname", r.parent}, {"productfunction", r.product},
            {"servicefte", r.fte}});
    }
    // An active record without a receiving country.
    Put("RawOCIRTranche", M{{"_id", "no-country"}, {"active", "Y"}, {"suppliertype", "IGS"},
                            {"suppliercountry", "INDIA"}});
    // The odd letter case is deliberate test data: the records say "KENYA", and the bubbles are
    // still expected at longitude 37.9. Only KENYA and INDIA get a location, which leaves
    // "SINGAPORE" and "Dummy Country" to exercise the fallback to 0, 0.
    Put("CountryLocation", M{{"_id", "l1"}, {"country", "kEnYa"}, {"latitude", -0.02},
                             {"longitude", 37.9}, {"zoom", 6}});
    Put("CountryLocation",
        M{{"_id", "l2"}, {"country", "INDIA"}, {"latitude", 20.6}, {"longitude", 79.0}});
  }

  // Active records by a key, for the records the predicate keeps.
  template <class Key, class Keep>
  static std::map<std::string, std::int64_t> Fold(Key key, Keep keep) {
    // Keys without a kept record are absent and not present with 0. Comparing this map with an
    // answer by == therefore also fails on a surplus row, even one that counts zero. The record
    // without a receiving country is not in Catalogue, so tests that should see it add it by hand.
    std::map<std::string, std::int64_t> out;
    for (const Rec& r : Catalogue()) {
      if (Active(r) && keep(r)) ++out[key(r)];
    }
    return out;
  }

  // {_id: Count} of an answer's rows, checking the largest-first order.
  static std::map<std::string, std::int64_t> CountsDescending(const List& rows) {
    std::map<std::string, std::int64_t> out;
    // Starting at the largest value lets the first row pass. Equal neighbours pass too, since ties
    // have no set order; the returned map drops the order, so it can be compared with a fold
    // whatever way ties fall.
    std::int64_t last = INT64_MAX;
    for (const Value& v : rows.items()) {
      const M row = v.ToMap();
      const std::int64_t n = Int(row.Get("Count"));
      EXPECT_LE(n, last) << "not largest first";
      last = n;
      out[toolkit::ToString(row.Get("_id"))] = n;
    }
    return out;
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

// The lambda names the runs "editionlive" and "edition2016". gtest accepts only letters, digits
// and underscores in such names, and a new parameter value must keep to that.
INSTANTIATE_TEST_SUITE_P(Editions, ViewsBothEditions, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "edition" + info.param; });

// ---- pages and session gate ----

TEST_P(ViewsBothEditions, PagesRenderAndTheDashboardHoldsItsFourteenPanels) {
  // The body goes into the assertion message, so a template that fails to render shows its error
  // in the test output. The assertion is fatal because the panel searches below would otherwise
  // all fail for the same reason.
  Answer a = Call("dashboard/default", "", "-", "GET");
  ASSERT_EQ(a.status, 200) << a.body;
  for (const char* panel :
       {"fte-resources", "in-entity", "intra-group", "intra-receiver", "intra-supplier", "external",
        "external-receiver", "external-supplier", "asetss", "aseets-receiver", "aseets-supplier",
        "fmi", "fmi-receiver", "fmi-supplier"}) {
    // The closing quote belongs to the search text. Without it "fmi" would also be found inside
    // "dashboard-panel-fmi-receiver", and a missing "fmi" panel would go unnoticed. The ids are
    // matched letter for letter, including the spellings "asetss" and "aseets".
    EXPECT_NE(a.body.find(std::string("id=\"dashboard-panel-") + panel + "\""), std::string::npos)
        << panel;
  }
  EXPECT_NE(a.body.find("id=\"dashboard-map\""), std::string::npos);
  for (const char* view : {"countryview", "categoryview", "serviceview"}) {
    Answer p = Call(std::string(view) + "/default", "", "-", "GET");
    EXPECT_EQ(p.status, 200) << view << ": " << p.body;
    EXPECT_NE(p.body.find("id=\"view-pivot\""), std::string::npos) << view;
  }
}

TEST_P(ViewsBothEditions, RoutesWithoutSessionAreSentToTheLoginPage) {
  for (const char* route : {"dashboard/default", "dashboard/gettopfive", "dashboard/getdetailstopfive",
                            "countryview/summary", "categoryview/stackbar",
                            "serviceview/processnamesuppliertype"}) {
    // The empty third argument makes the call without a session. The request names KENYA so that
    // the last check can tell that the redirect neither carries data for the country nor echoes
    // the request.
    Answer a = Call(route, R"({"Country":"KENYA"})", "");
    EXPECT_EQ(a.status, 307) << route;
    EXPECT_EQ(a.location, profile_.LoginRedirect) << route;
    EXPECT_EQ(a.body.find("KENYA"), std::string::npos) << route;
  }
}

// ---- dashboard ----

TEST_P(ViewsBothEditions, CountryRankingMatchesTheFold) {
  struct Case {
    std::string body;
    std::set<std::string> types;
  };
  // The second body spells the field in lower case and must still be decoded. A missing list and
  // an empty list both mean that no type is chosen: the expected maps are then empty, not
  // unfiltered. For "Teams" the fold gives SINGAPORE 3, Dummy Country 3, KENYA 2 and INDIA 2, a
  // TotalCount of 10, while oke adds "RE" with 2.
  const std::vector<Case> cases = {
      {R"({"Suppliertype":["IGS","TPS"]})", {"IGS", "TPS"}},
      {R"({"suppliertype":["Teams"]})", {"Teams"}},
      {R"({})", {}},
      {R"({"Suppliertype":[]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto typed = [&](const Rec& r) { return c.types.count(r.type) > 0; };
    // gettopfive: no "RE", bubbles largest first, TotalCount the sum.
    const auto want = Fold([](const Rec& r) { return r.receiver; },
                           [&](const Rec& r) { return typed(r) && r.receiver != "RE"; });
    Answer a = Call("dashboard/gettopfive", c.body);
    ASSERT_EQ(a.status, 200);
    const M fc = a.Map();
    EXPECT_EQ(fc.GetString("type"), "FeatureCollection");
    EXPECT_EQ(fc.Get("crs").ToMap().Get("properties").ToMap().GetString("name"),
              "urn:ogc:def:crs:OGC:1.3:CRS84");
    // Bubbles are collected by SecondaryID and compared as a whole map. The stored IGS record
    // without a receiving country is not in the expected map, so a bubble for it would fail the
    // comparison, whereas oke below must return it as a row.
    std::map<std::string, std::int64_t> got;
    std::int64_t last = INT64_MAX, total = 0;
    for (const Value& f : L(fc.Get("features")).items()) {
      const M props = f.ToMap().Get("properties").ToMap();
      const std::int64_t n = Int(props.Get("count"));
      EXPECT_LE(n, last);
      last = n;
      got[props.GetString("SecondaryID")] = n;
      total += n;
      const List xy = L(f.ToMap().Get("geometry").ToMap().Get("coordinates"));
      ASSERT_EQ(xy.size(), 2u);
      // Longitude first; the look-up ignores letter case; unknown: 0, 0.
      const double lon = props.GetString("SecondaryID") == "KENYA" ? 37.9 : props.GetString("SecondaryID") == "INDIA" ? 79.0 : 0.0;
      EXPECT_DOUBLE_EQ(D(xy.at(0)), lon);
    }
    EXPECT_EQ(got, want);
    // The total is summed from the bubbles of this same answer, which ties TotalCount to what the
    // map shows; the excluded "RE" records must not be in it.
    EXPECT_EQ(Int(fc.Get("TotalCount")), total);
    // oke: the same counts with "RE" kept.
    auto withRe = Fold([](const Rec& r) { return r.receiver; }, typed);
    // The active IGS record without a receiving country is a row of its own.
    if (c.types.count("IGS")) withRe[""] += 1;
    Answer o = Call("dashboard/oke", c.body);
    EXPECT_EQ(CountsDescending(o.Rows()), withRe);
  }
}

TEST_P(ViewsBothEditions, CountryListAndTopFiveOldVersion) {
  // The drop-down: ascending, no "RE", the test country kept.
  Answer a = Call("dashboard/getddlcountry");
  // The marker "<null>" keeps a null id distinct from an empty text in the comparison. The null
  // row comes from the one active record stored without a receiving country and sorts ahead of the
  // names. Comparing vectors checks order and absence of duplicates together.
  std::vector<std::string> got;
  for (const Value& r : a.Rows().items()) {
    Value id = r.ToMap().Get("_id");
    got.push_back(id.IsNil() ? "<null>" : toolkit::ToString(id));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"<null>", "Dummy Country", "INDIA", "KENYA", "SINGAPORE"}));
  // Five rows at most, unfiltered, "RE" counted.
  const auto all = Fold([](const Rec& r) { return r.receiver; }, [](const Rec&) { return true; });
  Answer old = Call("dashboard/gettopfiveoldversion");
  // Five receivers plus the group without one make six groups, so the limit of five really cuts.
  // Which groups remain is left open here, and only their counts are checked.
  ASSERT_LE(old.Rows().size(), 5u);
  ASSERT_GE(old.Rows().size(), 4u);
  for (const Value& v : old.Rows().items()) {
    const M row = v.ToMap();
    // The group without a receiving country has no entry in the fold, and at() would throw for it,
    // so its row is passed over.
    if (row.Get("Country").IsNil()) continue;
    EXPECT_EQ(Int(row.Get("Count")), all.at(row.GetString("Country"))) << row.GetString("Country");
  }
}

TEST_P(ViewsBothEditions, SupplierDetailCountsEveryTypeBesideTheChosenOnes) {
  const std::string country = "KENYA";
  const std::set<std::string> types = {"IGS"};
  Answer a = Call("dashboard/getdetailstopfive", R"({"Country":"KENYA","Suppliertype":["IGS"]})");
  ASSERT_EQ(a.status, 200) << a.body;
  const M fc = a.Map().Get("BubbleSupplier").ToMap();
  const M box = a.Map().Get("BoxInfo").ToMap();
  // Two predicates are needed because the answer mixes two scopes: count uses only the chosen
  // types, while servicedescription, totalfte and parentprocessname cover all types of the same
  // supplier and receiver. For KENYA with IGS, INDIA has 2 of 5 records and UNITED KINGDOM 4 of 6;
  // SINGAPORE has 5 records but none of type IGS, so it gets no bubble.
  auto to = [&](const Rec& r) { return r.receiver == country; };
  auto listed = [&](const Rec& r) { return to(r) && types.count(r.type) > 0; };
  const auto listedBySupplier = Fold([](const Rec& r) { return r.supplier; }, listed);
  const auto allBySupplier = Fold([](const Rec& r) { return r.supplier; }, to);
  const List features = L(fc.Get("features"));
  ASSERT_EQ(features.size(), listedBySupplier.size());
  bool someMore = false;
  for (const Value& f : features.items()) {
    const M p = f.ToMap().Get("properties").ToMap();
    const std::string s = p.GetString("SecondaryID");
    EXPECT_EQ(Int(p.Get("count")), listedBySupplier.at(s)) << s;
    EXPECT_EQ(Int(p.Get("servicedescription")), allBySupplier.at(s)) << s;
    double fte = 0;
    std::set<std::string> parents;
    for (const Rec& r : Catalogue()) {
      if (Active(r) && to(r) && r.supplier == s) {
        fte += r.fte;
        parents.insert(r.parent);
      }
    }
    EXPECT_NEAR(D(p.Get("totalfte")), fte, 1e-9) << s;
    EXPECT_EQ(Int(p.Get("parentprocessname")), std::int64_t(parents.size())) << s;
    // This guards the test data, not the route. If the catalogue were changed so that each listed
    // supplier had only IGS records, both counts would coincide and the checks above could no
    // longer tell the two scopes apart.
    someMore = someMore || Int(p.Get("servicedescription")) > Int(p.Get("count"));
  }
  EXPECT_TRUE(someMore) << "the catalogue should have other types beside IGS";
  // Counts distinct values among the records of the chosen types only. An empty text is a value
  // like any other: the six KENYA records of type IGS carry the names alpha, Beta, Gamma and the
  // empty one, so Suppliercount is 4.
  auto distinct = [&](auto field) {
    std::set<std::string> s;
    for (const Rec& r : Catalogue()) {
      if (Active(r) && listed(r)) s.insert(field(r));
    }
    return std::int64_t(s.size());
  };
  EXPECT_EQ(Int(box.Get("SupplierCountry")), std::int64_t(listedBySupplier.size()));
  EXPECT_EQ(Int(box.Get("LegalEntity")), distinct([](const Rec& r) { return r.entity; }));
  EXPECT_EQ(Int(box.Get("Countryname")), distinct([](const Rec& r) { return r.category; }));
  EXPECT_EQ(Int(box.Get("Suppliercount")), distinct([](const Rec& r) { return r.name; }));
  EXPECT_EQ(Int(box.Get("Processname")), distinct([](const Rec& r) { return r.process; }));
  EXPECT_DOUBLE_EQ(box.GetFloat64("Longitude"), 37.9);
  // No type: no bubble, zero counts, the country still placed.
  Answer none = Call("dashboard/getdetailstopfive", R"({"Country":"KENYA"})");
  EXPECT_TRUE(L(none.Map().Get("BubbleSupplier").ToMap().Get("features")).empty());
  EXPECT_EQ(Int(none.Map().Get("BoxInfo").ToMap().Get("LegalEntity")), 0);
  EXPECT_DOUBLE_EQ(none.Map().Get("BoxInfo").ToMap().GetFloat64("Latitude"), -0.02);
}

// ---- views ----

TEST_P(ViewsBothEditions, GroupingListsAndSummaryMatchTheFold) {
  struct Case {
    std::string route, body;
    std::function<bool(const Rec&)> keep;
    std::function<std::string(const Rec&)> key;
  };
  // The bodies vary the letter case of the field name ("Country", "country", "SERVICE"), which
  // must not matter, while the value is compared exactly. Hence "kenya" expects status 200 with no
  // rows, although the location look-up elsewhere treats it like "KENYA".
  const std::vector<Case> cases = {
      {"countryview/receivercategory", R"({"Country":"KENYA"})",
       [](const Rec& r) { return r.receiver == "KENYA"; }, [](const Rec& r) { return r.category; }},
      {"countryview/suppliercountries", R"({"country":"Dummy Country"})",
       [](const Rec& r) { return r.receiver == "Dummy Country"; },
       [](const Rec& r) { return r.supplier; }},
      {"categoryview/receivercountry", R"({"Categoryname":"Markets"})",
       [](const Rec& r) { return r.category == "Markets"; }, [](const Rec& r) { return r.receiver; }},
      {"serviceview/servicebyproductfunction", R"({"Service":"Lending"})",
       [](const Rec& r) { return r.parent == "Lending"; }, [](const Rec& r) { return r.product; }},
      {"serviceview/suppliertype", R"({"SERVICE":"Payments"})",
       [](const Rec& r) { return r.parent == "Payments"; }, [](const Rec& r) { return r.type; }},
      // Exact comparison of the picked value.
      {"countryview/suppliertype", R"({"Country":"kenya"})", [](const Rec&) { return false; },
       [](const Rec& r) { return r.type; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + " " + c.body);
    Answer a = Call(c.route, c.body);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(CountsDescending(a.Rows()), Fold(c.key, c.keep));
  }
  // Summary: TotalTrx the distinct supplier countries of the pick's active
  // records; NoOfSupplier all of them in live, in 2016 the count of the
  // first group of the view's summary grouping (the database's order, so
  // any one group's count, never the pick's whole count where it spans
  // several groups).
  struct SummaryCase {
    std::string route, body;
    std::function<bool(const Rec&)> keep;
    std::function<std::string(const Rec&)> group;  // 2016's grouping
  };
  const std::vector<SummaryCase> summaries = {
      {"countryview/summary", R"({"country":"KENYA"})", [](const Rec& r) { return r.receiver == "KENYA"; },
       [](const Rec& r) { return r.receiver; }},
      {"categoryview/summary", R"({"Categoryname":"Markets"})", [](const Rec& r) { return r.category == "Markets"; },
       [](const Rec& r) { return r.product; }},
      {"serviceview/summary", R"({"service":"Lending"})", [](const Rec& r) { return r.parent == "Lending"; },
       [](const Rec& r) { return r.receiver; }},
  };
  for (const SummaryCase& c : summaries) {
    SCOPED_TRACE(c.route);
    std::set<std::string> suppliers;
    // Counts per group for 2016, next to the whole count for live. "Markets" has 27 active
    // records, split by product function into Cards 8, Loans - Retail 11 and Payroll 8: live must
    // answer 27, 2016 either 8 or 11.
    std::map<std::string, std::int64_t> groups;
    std::int64_t records = 0;
    for (const Rec& r : Catalogue()) {
      if (Active(r) && c.keep(r)) {
        suppliers.insert(r.supplier);
        ++groups[c.group(r)];
        ++records;
      }
    }
    Answer s = Call(c.route, c.body);
    ASSERT_FALSE(s.IsError()) << s.body;
    EXPECT_EQ(Int(s.Map().Get("TotalTrx")), std::int64_t(suppliers.size()));
    const std::int64_t n = Int(s.Map().Get("NoOfSupplier"));
    if (GetParam() == "2016") {
      std::set<std::int64_t> counts;
      for (const auto& [g, m] : groups) counts.insert(m);
      EXPECT_EQ(counts.count(n), 1u) << n;
      // With a single group, its count is the whole count, so the strict comparison would fail
      // rightly answered cases. That is so for countryview, which picks by receiver and also
      // groups by receiver.
      if (groups.size() > 1) {
        EXPECT_LT(n, records);
      }
    } else {
      EXPECT_EQ(n, records);
    }
  }
  // Nothing selected: zeros, not a failure.
  Answer empty = Call("categoryview/summary", R"({"Categoryname":"Nothing"})");
  EXPECT_EQ(Int(empty.Map().Get("TotalTrx")), 0);
  EXPECT_EQ(Int(empty.Map().Get("NoOfSupplier")), 0);
  EXPECT_FALSE(empty.IsError());
}

// The summary over records whose supplier country or product function is
// absent, null, empty or no text: absent, null and the empty text are three
// supplier countries, and 2016's first group is the first record's, absent
// and null apart.
TEST_P(ViewsBothEditions, SummaryTellsAbsentNullAndEmptyKeysApart) {
  struct Case {
    const char* category;
    // (product function, supplier country): "-" absent, "~" null, "#" a number
    std::vector<std::pair<const char*, const char*>> records;
    std::int64_t countries, live, first2016;
  };
  // In Odd1 the supplier countries are S1, absent, null and empty, so 4; live counts all 5 records
  // and 2016 the 3 of group P. In Odd3 the first record has no product function, and that group
  // holds 2 records; merging null into it would give 3. The order of the records matters, since
  // the first one decides the group expected for 2016.
  const std::vector<Case> cases = {
      {"Odd1", {{"P", "S1"}, {"Q", "S1"}, {"P", "-"}, {"P", "~"}, {"-", ""}}, 4, 5, 3},
      {"Odd2", {{"P", "S1"}, {"Q", "S1"}, {"P", "-"}, {"P", "~"}, {"-", ""}, {"P", "#"}}, 5, 6, 4},
      {"Odd3", {{"-", "A"}, {"P", "A"}, {"-", "B"}, {"~", "A"}}, 2, 4, 2},
      {"Odd4", {{"#", "A"}, {"P", "A"}, {"#", "B"}}, 2, 3, 2},
  };
  // The number runs on across the cases because their records stay in the store together;
  // restarting it would reuse ids. The separate category names keep the cases out of each other's
  // counts.
  int id = 0;
  auto value = [](const char* v) {
    if (std::string(v) == "~") return Value();
    if (std::string(v) == "#") return Value(std::int64_t(7));
    return Value(v);
  };
  for (const Case& c : cases) {
    for (const auto& [pf, sc] : c.records) {
      M d{{"_id", "odd-" + std::to_string(id++)}, {"categoryname_", c.category}, {"active", "Y"}};
      // The dash is handled before value() is called, which would store it as ordinary text.
      // Leaving out Set is what makes the field absent, as opposed to the null that "~" stores.
      if (std::string(pf) != "-") d.Set("productfunction", value(pf));
      if (std::string(sc) != "-") d.Set("suppliercountry", value(sc));
      Put("RawOCIRTranche", d);
    }
    Answer a = Call("categoryview/summary", std::string(R"({"Categoryname":")") + c.category + "\"}");
    ASSERT_FALSE(a.IsError()) << a.body;
    EXPECT_EQ(Int(a.Map().Get("TotalTrx")), c.countries) << c.category;
    EXPECT_EQ(Int(a.Map().Get("NoOfSupplier")), GetParam() == "2016" ? c.first2016 : c.live) << c.category;
  }
}

TEST_P(ViewsBothEditions, MatricesCountEachEditionsTypeInTheTpsColumn) {
  // The service view's TPS column: "TPS" in 2016, "FMI_TPS" in live; the
  // other views count "TPS" in both.
  const std::string serviceTps = GetParam() == "2016" ? "TPS" : "FMI_TPS";
  struct Case {
    std::string route, body, tps;
    std::function<bool(const Rec&)> keep;
    std::function<std::string(const Rec&)> name;
  };
  const std::vector<Case> cases = {
      {"serviceview/processnamesuppliertype", R"({"Service":"Lending"})", serviceTps,
       [](const Rec& r) { return r.parent == "Lending"; }, [](const Rec& r) { return r.process; }},
      {"serviceview/suppliernamesuppliertype", R"({"Service":"Payments"})", serviceTps,
       [](const Rec& r) { return r.parent == "Payments"; }, [](const Rec& r) { return r.name; }},
      {"countryview/processnamesuppliertype", R"({"Country":"INDIA"})", "TPS",
       [](const Rec& r) { return r.receiver == "INDIA"; }, [](const Rec& r) { return r.process; }},
      {"categoryview/suppliernamesuppliertype", R"({"Categoryname":"Markets"})", "TPS",
       [](const Rec& r) { return r.category == "Markets"; }, [](const Rec& r) { return r.name; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    std::map<std::string, std::map<std::string, std::int64_t>> want;  // name -> column -> n
    for (const Rec& r : Catalogue()) {
      if (!Active(r) || !c.keep(r)) continue;
      auto& row = want[c.name(r)];
      // Creates the row even when none of the record's types has a column. A name with only
      // "Other" records is still expected in the answer, with zeros, and the row count below
      // relies on it.
      row["Total"] += 0;
      // A type without a column adds to neither a column nor Total. In the live service view an
      // "FMI_TPS" record counts under TPS and a "TPS" record nowhere; in 2016 it is the other way
      // round.
      std::string col = r.type == c.tps ? "TPS"
                        : (r.type == "IGS" || r.type == "Teams" || r.type == "Systems") ? r.type
                                                                                          : "";
      if (!col.empty()) {
        ++row[col];
        ++row["Total"];
      }
    }
    Answer a = Call(c.route, c.body);
    ASSERT_FALSE(a.IsError()) << a.body;
    const M data = a.Map().Get("Data").ToMap();
    const List records = L(data.Get("Records"));
    EXPECT_EQ(Int(data.Get("Count")), std::int64_t(records.size()));
    ASSERT_EQ(records.size(), want.size());
    std::string previous;
    std::size_t i = 0;
    bool seenEmpty = false;
    for (const Value& v : records.items()) {
      const M row = v.ToMap();
      const std::string name = row.GetString("Processname");
      // Names largest first in byte order, the empty name last.
      if (name.empty()) {
        seenEmpty = true;
      } else {
        EXPECT_FALSE(seenEmpty) << "the empty name comes last";
        if (i > 0) {
          // The strict comparison also rejects a name that appears twice. Byte order puts lower
          // case above upper case, so the supplier names are expected as alpha, Gamma, Beta and
          // then the empty one.
          EXPECT_LT(name, previous);
        }
        previous = name;
      }
      ++i;
      for (const char* col : {"IGS", "TPS", "Teams", "Systems", "Total"}) {
        // Looking up a column that was never counted creates it with 0, so a row must carry zero,
        // or something that reads as zero, where the records have no such type.
        EXPECT_EQ(Int(row.Get(col)), want[name][col]) << name << " " << col;
      }
    }
  }
}

TEST_P(ViewsBothEditions, StackBarSeriesSpanTheCountryList) {
  Answer a = Call("categoryview/stackbar", R"({"Categoryname":"Retail Banking"})");
  ASSERT_EQ(a.status, 200) << a.body;
  const List countries = L(a.Map().Get("countrylist"));
  const List series = L(a.Map().Get("datalist"));
  std::set<std::string> functions;
  for (const Rec& r : Catalogue()) {
    if (Active(r) && r.category == "Retail Banking") functions.insert(r.product);
  }
  ASSERT_EQ(series.size(), functions.size());
  for (const Value& sv : series.items()) {
    const M s = sv.ToMap();
    const List data = L(s.Get("data"));
    // Each series is matched to countrylist by position alone, so the lengths must agree before
    // the values are read. A country without records for the function still needs its place,
    // holding 0, or the later bars would move to the wrong country.
    ASSERT_EQ(data.size(), countries.size());
    // Each product function counted within the chosen category in both
    // editions (records of other categories are not the category's bars).
    for (std::size_t i = 0; i < countries.size(); ++i) {
      const std::string c = toolkit::ToString(countries.at(i));
      std::int64_t n = 0;
      for (const Rec& r : Catalogue()) {
        if (Active(r) && r.product == s.GetString("name") && r.receiver == c &&
            r.category == "Retail Banking")
          ++n;
      }
      EXPECT_EQ(Int(data.at(i)), n) << s.GetString("name") << " " << c;
    }
  }
  // Product function by country pairs of the category alone, in an envelope.
  Answer pf = Call("categoryview/productfunctioncountry", R"({"Categoryname":"Retail Banking"})");
  ASSERT_FALSE(pf.IsError());
  // The pairs themselves are not compared, only their sum: folding under one constant key gives
  // the category's active records, 26 for "Retail Banking". A lost pair or records from another
  // category change that sum.
  std::int64_t sum = 0;
  for (const Value& v : L(pf.Map().Get("Data")).items()) sum += Int(v.ToMap().Get("Count"));
  EXPECT_EQ(sum, std::int64_t(Fold([](const Rec&) { return std::string(); },
                                   [](const Rec& r) { return r.category == "Retail Banking"; })[""]));
  // The "dummy" collection: nothing stored, nothing answered.
  Answer d = Call("categoryview/productfunctiondummy");
  EXPECT_EQ(d.body, "[]");
  Put("dummy", M{{"_id", "d1"}, {"anything", 3}});
  // The same route is called again after the record is stored, so an answer kept from the first,
  // empty call would fail here.
  d = Call("categoryview/productfunctiondummy");
  ASSERT_EQ(d.Rows().size(), 1u);
  EXPECT_EQ(Int(d.Rows().at(0).ToMap().Get("anything")), 3);
}

// ---- failure forms ----

TEST_P(ViewsBothEditions, FailuresAnswerTheRoutesOwnTexts) {
  // A body that does not decode: the decoder's text, no data.
  for (const char* route : {"dashboard/gettopfive", "countryview/summary", "categoryview/stackbar",
                            "serviceview/receiverservice"}) {
    // Three ways to fail: no body, an array in place of an object, and fields of the wrong type.
    // The last body mistypes the fields of all the listed routes at once, so one text serves each
    // of them.
    for (const char* body : {"", "[1]", R"({"Country":7,"Service":7,"Categoryname":7,"Suppliertype":"x"})"}) {
      Answer a = Call(route, body);
      EXPECT_TRUE(a.IsError()) << route << " " << body << ": " << a.body;
      EXPECT_NE(a.Message().find("Payload Decode Error"), std::string::npos) << route << ": " << a.body;
      EXPECT_TRUE(a.Map().Get("Data").IsNil());
    }
  }
  struct Case {
    std::string route, body, fetchPrefix;
  };
  // "115. " before the fetch error where the route numbers it, the text alone elsewhere.
  const std::vector<Case> cases = {
      {"dashboard/gettopfive", R"({"Suppliertype":["IGS"]})", "115. "},
      {"dashboard/getddlcountry", "", "115. "},
      {"countryview/receivercategory", R"({"Country":"KENYA"})", "115. "},
      {"countryview/processnamesuppliertype", R"({"Country":"KENYA"})", "115. "},
      {"countryview/summary", R"({"Country":"KENYA"})", ""},
      {"categoryview/stackbar", R"({"Categoryname":"Markets"})", ""},
      {"categoryview/productfunctioncountry", R"({"Categoryname":"Markets"})", "115. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Faults stay armed until cleared, so each case starts from none; otherwise the fetch fault of
    // the previous route would still be set when this one tests its missing cursor.
    faulty_->Clear();
    faulty_->NoCursor("RawOCIRTranche");
    Answer a = Call(c.route, c.body);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message(), "109. Cursor Not initialized..");
    faulty_->Clear();
    // The limit of 0 makes the very first fetch fail. The cursor itself is obtained this time,
    // which takes the controller past the "109." check and into its handling of fetch errors,
    // where the prefix differs by route.
    faulty_->FailFetchAfter("RawOCIRTranche", 0);
    a = Call(c.route, c.body);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message(), c.fetchPrefix + testsupport::kInjectedFetch);
  }
  faulty_->Clear();
  // The geographic amounts: the fetch error alone.
  faulty_->FailFetchAfter("Heterogen", 0);
  Answer g = Call("dashboard/getgeomap");
  EXPECT_TRUE(g.IsError());
  EXPECT_EQ(g.Message(), testsupport::kInjectedFetch);
  // Unreadable locations are the map's failure, never every bubble at 0, 0.
  faulty_->Clear();
  faulty_->NoCursor("CountryLocation");
  Answer t = Call("dashboard/gettopfive", R"({"Suppliertype":["IGS"]})");
  EXPECT_TRUE(t.IsError()) << t.body;
  EXPECT_EQ(t.Message(), "109. Cursor Not initialized..") << t.body;
  EXPECT_TRUE(t.Map().Get("Data").IsNil()) << t.body;
  // Checks the top level as well as Data, because a successful gettopfive answers the feature
  // collection directly, without an envelope.
  EXPECT_FALSE(t.Map().Has("features")) << t.body;
}

// Under memory ceilings that refuse the raw records' reads part of the time
// (read anew each call), each view's figures are whole or the failure the
// page shows, never fewer rows or zeros as a success.
TEST_P(ViewsBothEditions, FiguresAreWholeOrTheFailureUnderAMemoryCeiling) {
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"dashboard/gettopfive", R"({"Suppliertype":["IGS"]})"},
      {"dashboard/getddlcountry", ""},
      {"countryview/receivercategory", R"({"Country":"KENYA"})"},
      {"countryview/processnamesuppliertype", R"({"Country":"KENYA"})"},
      {"countryview/summary", R"({"Country":"KENYA"})"},
      {"categoryview/stackbar", R"({"Categoryname":"Markets"})"},
      {"categoryview/productfunctioncountry", R"({"Categoryname":"Markets"})"},
  };
  // The routes and bodies are those of the fault cases above, so the two lists should change
  // together. CountryLocation is named beside the records because gettopfive also reads it, and a
  // refused read there must fail the map too.
  const CeilingWalk walk = WalkUnderCeilings(routes, {"RawOCIRTranche", "CountryLocation"}, {1, 4, 8, 16, 32, 64});
  // The ceiling bit: some calls were refused, some answered whole.
  EXPECT_GT(walk.refused, 0) << walk.whole << " whole";
  // Both outcomes have to occur. With no refusal the ceilings tested nothing, and with no whole
  // answer the figures were never compared; if the catalogue's size changes much, the list of
  // ceilings may need to change with it.
  EXPECT_GT(walk.whole, 0) << walk.refused << " refused";
}

}  // namespace
