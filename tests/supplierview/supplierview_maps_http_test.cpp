// The supplier view's maps, donut and summary, and the receiver view's
// default maps, over HTTP: the live controllers served in-process over a
// fresh embedded database. Expected answers are folded here from the
// fixture rows with plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <tuple>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "acl/testing_store.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/base/base.h"
#include "edition/engines/taskpool.h"
#include "faultconn.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/supplierview.h"
#include "toolkit/convert.h"
#include "toolkit/bytes.h"
#include "toolkit/record.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Redirect target expected from any route called without a session; compared in full, so a query
// string or other suffix would fail.
constexpr const char* kLogin = "/live/acluser/default";

// A list value held by the caller (never a pointer into a temporary).
List ListOf(const Value& v) {
  // AsList gives null when v holds no list, so a missing or wrongly typed field turns into an
  // empty List. Callers then assert on the size rather than dereference a null pointer.
  const List* l = v.AsList();
  return l ? *l : List();
}

// Exact, case-sensitive match on three receiving-country names. Only TipRow uses it, so it takes
// rows out of the distinct counts but not out of the FTE bubbles.
bool Placeholder(const std::string& c) {
  return c == "Dummy Country" || c == "Dummy Country Offshore" || c == "Dummy Country created by Tarvo";
}

// One tooltip row (TooltipMap, and TooltipMapFMI with the FMI fields).
struct Tip {
  // Short names for the document fields that TipDoc writes: sc and sle are the supplying country
  // and legal entity, rc and rle the receiving ones, sig the contract signatory, ppn the parent
  // process. The oracle reads these members and the server reads the documents, so the two must
  // stay in step through TipDoc alone.
  std::string sc, sle, sig, type, rc, rle, cat, ppn, fn, name, access, vendor, cls, fmicat;
  double fte = 0;
};

// Writes each field even when its text is empty, so an unset type or vendor is stored as empty
// text and not left out. Tests that need a missing field build their documents by hand instead.
M TipDoc(const Tip& t) {
  return M{{"suppliercountry", Value(t.sc)},        {"supplierlegalentity", Value(t.sle)},
           {"legalcontractsignatory", Value(t.sig)}, {"suppliertype", Value(t.type)},
           {"receivercountry", Value(t.rc)},         {"receiverlegalentity", Value(t.rle)},
           {"categoryname_", Value(t.cat)},          {"parentprocessname", Value(t.ppn)},
           {"functionname", Value(t.fn)},            {"suppliername", Value(t.name)},
           {"FMI_Access_Type", Value(t.access)},     {"vendorname", Value(t.vendor)},
           {"classification", Value(t.cls)},         {"FMI_CATEGORY_NAME", Value(t.fmicat)},
           {"fte", Value(t.fte)}};
}

// Builds rows by cycling through lists of different lengths. 84 is the least common multiple of 4,
// 6 and 7, so the country, type and receiver cycles all close exactly. Changing a list's length
// shifts which combinations occur and with them the expected answers that are written out by hand.
std::vector<Tip> Tips(bool fmi) {
  const char* scs[] = {"KENYA", "SINGAPORE", "KENYA", "Dummy Country"};
  const char* types[] = {"IGS", "IGS", "TPS", "FMI_TPS", "Teams", "IGS"};
  const char* rcs[] = {"UNITED KINGDOM", "INDIA", "Dummy Country Offshore", "Nowhere", "INDIA", "FRANCE", "Zambia"};
  const char* access[] = {"Direct", "Third Party", "None"};
  const char* vendors[] = {"", "VendA", "VendB"};
  std::vector<Tip> out;
  // Example with fmi false and i = 9: scs[1] is SINGAPORE, types[3] is FMI_TPS, rcs[2] is "Dummy
  // Country Offshore", and fte is 0.25 + 13.5 + 0.02 = 13.77.
  for (int i = 0; i < 84; ++i) {
    Tip t;
    // Country, type and category share the parity of i. KENYA falls on even i, so its rows have
    // the types IGS, TPS or Teams and the category Retail Products. FMI_TPS and Markets fall on
    // odd i, under SINGAPORE and Dummy Country.
    t.sc = scs[i % 4];
    // In the FMI set each fifth row has no type; those rows answer a request that names no
    // supplier type.
    t.type = fmi ? (i % 5 ? "FMI" : "") : types[i % 6];
    t.rc = rcs[i % 7];
    t.rle = "RLE" + std::to_string(i % 5);
    t.sle = "SLE" + std::to_string(i % 3);
    t.sig = "SIG" + std::to_string(i % 4);
    t.cat = i % 2 ? "Markets" : "Retail Products";
    t.ppn = "P" + std::to_string(i % 5);
    t.fn = "F" + std::to_string(i % 6);
    t.name = fmi ? "FMI" + std::to_string(i % 3) : "V" + std::to_string(i % 4);
    // Each third FMI row has the access "None", which BubbleRow rejects, so the access filter has
    // rows to remove.
    t.access = fmi ? access[i % 3] : "";
    t.vendor = fmi ? vendors[(i / 2) % 3] : "";
    t.cls = fmi ? (i % 2 ? "Internal Direct" : "External Indirect") : "";
    t.fmicat = i % 3 ? "CSD" : "CCP";
    t.fte = 0.25 + i * 1.5 + (i % 7) * 0.01;  // no two countries tie
    out.push_back(t);
  }
  return out;
}

// Picks the match rule in BubbleRow, the set of counts in Oracle and the colour check in CheckMap.
// A new kind needs a branch in all three.
enum class Kind { Intra, Fmi, External };

// The request of a map case.
struct MapReq {
  // country is the supplying country, although Body sends it as ReceivingCountry. An empty
  // entities or business list means no restriction.
  std::string country, type;
  std::vector<std::string> entities, business;
};

// An empty filter list lets every value through, as the routes are expected to do when a list is
// empty or not sent.
bool In(const std::vector<std::string>& l, const std::string& v) {
  return l.empty() || std::find(l.begin(), l.end(), v) != l.end();
}

// The bubble match of the Parts, written out.
bool BubbleRow(Kind k, const MapReq& q, const Tip& t) {
  // Shared by all three kinds: the supplying country must match exactly, while the category only
  // has to be in the business list if one is given.
  if (t.sc != q.country || !In(q.business, t.cat)) return false;
  switch (k) {
    case Kind::Intra:
      // q.type is not read here: an intra-group map shows IGS rows whatever supplier type the
      // request names.
      return t.type == "IGS" && In(q.entities, t.sle);
    case Kind::Fmi:
      // The type is compared even when it is empty, so a request without one selects the rows
      // without a type and not all rows. This differs from the external kind below.
      return t.type == q.type && (t.access == "Direct" || t.access == "Third Party") && In(q.entities, t.sle);
    case Kind::External:
      // Without a type, both TPS and FMI_TPS rows count. The entity list is held against the
      // contract signatory here, not the supplying legal entity as in the other two kinds.
      return (q.type.empty() ? (t.type == "TPS" || t.type == "FMI_TPS") : t.type == q.type) && In(q.entities, t.sig);
  }
  return false;
}

// The tooltip match: placeholders out on the receiving side (not for FMI).
bool TipRow(Kind k, const MapReq& q, const Tip& t) {
  // A placeholder receiver keeps its bubble and its FTE, because BubbleRow lets it pass, but adds
  // nothing to the distinct counts. For FMI the two matches are the same.
  if (k != Kind::Fmi && Placeholder(t.rc)) return false;
  return BubbleRow(k, q, t);
}

struct Expected {
  std::vector<std::pair<std::string, double>> bubbles;  // country, FTE, largest first
  std::map<std::string, std::map<std::string, std::int64_t>> props;  // country -> count name -> n
  // Distinct values over all receiving countries together, so these are not the sums of the
  // per-country numbers in props.
  std::map<std::string, std::int64_t> box;
  double total = 0;
};

// Works in two passes: FTE per receiving country over the rows that BubbleRow accepts, then
// distinct counts over the narrower set that TipRow accepts. The first pass decides which
// countries exist in the result; the second only fills in their numbers.
Expected Oracle(Kind k, const MapReq& q, const std::vector<Tip>& tips) {
  Expected e;
  std::map<std::string, double> fte;
  for (const Tip& t : tips) {
    if (BubbleRow(k, q, t)) fte[t.rc] += t.fte;
  }
  for (const auto& [c, v] : fte) {
    e.bubbles.emplace_back(c, v);
    e.total += v;
  }
  // CheckMap compares by position, so this order is part of the expectation. std::sort does not
  // keep equal elements in order, which is why the fixture must give each country a different
  // total.
  std::sort(e.bubbles.begin(), e.bubbles.end(), [](auto& a, auto& b) { return a.second > b.second; });
  // name -> (per-country value of a row, box value of a row); "" skips a row
  struct Count {
    // The same name is used as a key in a bubble's properties and in BoxInfo.
    const char* name;
    // Two functions, because a count may be taken over one value per country and over another in
    // the box; Suppliers below is such a case.
    std::function<std::string(const Tip&)> own, box;
    bool skipEmpty;
  };
  std::vector<Count> counts;
  // The entity is paired with its country so that RLE1 in INDIA and RLE1 in FRANCE count as two.
  // The separator keeps the two parts from running together.
  auto rle = [](const Tip& t) { return t.rc + "|" + t.rle; };
  if (k != Kind::External) {
    counts = {{"SupplierName", rle, rle, false},
              {"FunctionName", [](const Tip& t) { return t.fn; }, [](const Tip& t) { return t.fn; }, false},
              {"LevelOne", [](const Tip& t) { return t.ppn; }, [](const Tip& t) { return t.ppn; }, false}};
    if (k == Kind::Fmi) {
      counts.push_back({"FMI", [](const Tip& t) { return t.name; }, [](const Tip& t) { return t.name; }, false});
      // Vendor is the one count that leaves out empty values. An FMI row without a vendor still
      // adds to the FMI, function and process counts.
      counts.push_back({"Vendor", [](const Tip& t) { return t.vendor; }, [](const Tip& t) { return t.vendor; }, true});
    }
  } else {
    // Suppliers counts distinct signatories within a country, but distinct receiving country and
    // entity pairs in the box, so the two figures under this name measure different things.
    counts = {{"Suppliers", [](const Tip& t) { return t.sig; }, rle, false},
              {"Vendors", [](const Tip& t) { return t.name; }, [](const Tip& t) { return t.name; }, false},
              {"LevelOne", [](const Tip& t) { return t.ppn; }, [](const Tip& t) { return t.ppn; }, false}};
  }
  // No value of the fixture makes two countries share a key, so the
  // distinct values per country are the per-country counts.
  for (const Count& c : counts) {
    std::map<std::string, std::set<std::string>> own;
    std::set<std::string> box;
    for (const Tip& t : tips) {
      if (!TipRow(k, q, t)) continue;
      if (c.skipEmpty && c.own(t).empty()) continue;
      own[t.rc].insert(c.own(t));
      box.insert(c.box(t));
    }
    // Runs over the bubble countries, not over own, so a country whose rows were all filtered out
    // is expected to show an explicit 0. Example: for KENYA intra-group, "Dummy Country Offshore"
    // has rows 30 and 72, giving 45.27 + 108.27 = 153.54 FTE and a zero for each count.
    for (const auto& [country, v] : fte) e.props[country][c.name] = own.count(country) ? own[country].size() : 0;
    // A value seen under several countries counts once here. The KENYA intra-group rows sit at
    // multiples of 6 and all have function F0, so the box shows 1 although each country that is no
    // placeholder shows 1 as well.
    e.box[c.name] = static_cast<std::int64_t>(box.size());
  }
  return e;
}

// Builds the JSON body for a case. ReceivingCountry carries the country that BubbleRow compares
// with the supplying side, and both lists are sent even when empty. Requests with absent fields
// are written out by hand in the tests that need them.
std::string Body(const MapReq& q) {
  M b{{"ReceivingCountry", Value(q.country)}, {"Suppliertype", Value(q.type)}};
  List le = List::Make(), bus = List::Make();
  for (const auto& s : q.entities) le.push_back(Value(s));
  for (const auto& s : q.business) bus.push_back(Value(s));
  b.Set("LegalEntity", Value(le));
  b.Set("Business", Value(bus));
  return toolkit::JsonString(Value(b));
}

// Serves both controllers over one seeded database and keeps the seeded rows in memory, so that
// expected answers come from the same data without asking the server. The routes read through
// faulty_, which lets a test break the reads of one named collection.
class SupplierMapsTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    // Must come first, since the next line wraps conn_ and the routes are started on top of that
    // wrapper.
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_, "/live/");
    // A fatal failure inside Register only returns from Register; the macro makes SetUp stop as
    // well, so no test goes on with a controller missing.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::SupplierViewController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_)));
    user_ = NewSession("pat", "pw-pat");
    tips_ = Tips(false);
    fmiTips_ = Tips(true);
    // Runs on through both loops, so the ids are t0 to t83 and then f84 to f167.
    int n = 0;
    for (const Tip& t : tips_) {
      M d = TipDoc(t);
      d.Set("_id", Value("t" + std::to_string(n++)));
      Put("TooltipMap", d);
    }
    for (const Tip& t : fmiTips_) {
      M d = TipDoc(t);
      d.Set("_id", Value("f" + std::to_string(n++)));
      Put("TooltipMapFMI", d);
    }
    // Locations by lower-cased name; "Nowhere" has none.
    const std::vector<std::tuple<std::string, double, double>> places = {
        {"United Kingdom", -1.5, 52.5}, {"INDIA", 78.9, 20.6}, {"kenya", 37.9, -0.02},
        {"France", 2.2, 46.2}, {"zambia", 27.8, -13.1}, {"SINGAPORE", 103.8, 1.35}};
    for (const auto& [c, lon, lat] : places) {
      // A zoom is stored with each place, so the later check that BoxInfo has no Zoom shows that
      // the field is left out, not merely absent from the data.
      Put("CountryLocation", M{{"_id", Value(c)}, {"country", Value(c)}, {"longitude", Value(lon)},
                               {"latitude", Value(lat)}, {"zoom", Value(std::int64_t{4})}});
      // The key is lowered as the lookups lower theirs: the place stored as "United Kingdom" is
      // found for the bubble "UNITED KINGDOM".
      loc_[toolkit::LowerAscii(c)] = {lon, lat};
    }
  }

  // Posts one request and compares the whole answer with Oracle: bubble order, FTE, distinct
  // counts, coordinates, colour rule and box. The ASSERT lines leave only this function, so a
  // failing case does not keep the caller from running the next ones.
  void CheckMap(const char* route, Kind k, const MapReq& q) {
    SCOPED_TRACE(std::string(route) + " " + Body(q));
    const Expected e = Oracle(k, q, k == Kind::Fmi ? fmiTips_ : tips_);
    Answer a = Call("supplierview/" + std::string(route), Body(q));
    ASSERT_EQ(a.status, 200);
    const M fc = a.Map().Get("BubbleSupplier").ToMap();
    EXPECT_EQ(fc.GetString("type"), "FeatureCollection");
    const List features = ListOf(fc.Get("features"));
    // Fatal on purpose of the loop below, which indexes e.bubbles with the answer's positions and
    // would run past its end if the sizes differed.
    ASSERT_EQ(features.size(), e.bubbles.size()) << a.body;
    for (std::size_t i = 0; i < features.size(); ++i) {
      const M f = features.items()[i].ToMap();
      const M p = f.Get("properties").ToMap();
      const std::string c = p.GetString("SecondaryID");
      EXPECT_EQ(c, e.bubbles[i].first);
      // Oracle and server may add the same doubles in a different order, so the sums can differ in
      // the last bits; a small tolerance absorbs that.
      EXPECT_NEAR(p.GetFloat64("count"), e.bubbles[i].second, 1e-9);
      auto props = e.props.find(c);
      ASSERT_NE(props, e.props.end()) << c;
      for (const auto& [name, n] : props->second) EXPECT_EQ(p.GetInt(name), n) << c << " " << name;
      const List xy = ListOf(f.Get("geometry").ToMap().Get("coordinates"));
      ASSERT_EQ(xy.size(), 2u);
      // Coordinates are longitude first. "Nowhere" and "Dummy Country Offshore" have no stored
      // place and are expected at 0, 0.
      const auto at = loc_.count(toolkit::LowerAscii(c)) ? loc_[toolkit::LowerAscii(c)] : std::pair<double, double>{0, 0};
      EXPECT_EQ(toolkit::ToFloat64(xy.items()[0], 0, ""), at.first) << c;
      EXPECT_EQ(toolkit::ToFloat64(xy.items()[1], 0, ""), at.second) << c;
      // One fixed colour for all FMI bubbles, and no Color key at all for external ones.
      // Intra-group colours depend on the LineColor rows and are checked in a test of their own.
      if (k == Kind::Fmi) {
        EXPECT_EQ(p.GetString("Color"), "#2F9620");
      }
      if (k == Kind::External) {
        EXPECT_FALSE(p.Has("Color"));
      }
    }
    EXPECT_NEAR(fc.GetFloat64("TotalCount"), e.total, 1e-9);
    const M box = a.Map().Get("BoxInfo").ToMap();
    EXPECT_FALSE(box.Has("Zoom"));
    // Despite its name this is the number of bubbles, that is of receiving countries, placeholders
    // included.
    EXPECT_EQ(box.GetInt("SupplierCountry"), static_cast<std::int64_t>(e.bubbles.size()));
    EXPECT_NEAR(box.GetFloat64("FTE"), e.total, 1e-9);
    for (const auto& [name, n] : e.box) EXPECT_EQ(box.GetInt(name), n) << "box " << name;
    // The box is placed at the country asked for, not at any bubble. An unknown one such as
    // "NOWHERE LAND" gives 0, 0.
    const auto own = loc_.count(toolkit::LowerAscii(q.country)) ? loc_[toolkit::LowerAscii(q.country)]
                                                                : std::pair<double, double>{0, 0};
    EXPECT_EQ(box.GetFloat64("Longitude"), own.first);
    EXPECT_EQ(box.GetFloat64("Latitude"), own.second);
  }

  // The features of a default map: country -> count, in answer order.
  std::vector<std::pair<std::string, std::int64_t>> Features(const Answer& a) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    const Value fv = a.Map().Get("features");
    // Reports a missing features list with the body. ListOf then yields an empty list, so the
    // function still returns and the caller's comparison fails as well, unless it expects no
    // features.
    EXPECT_TRUE(fv.AsList()) << a.body;
    for (const Value& v : ListOf(fv).items()) {
      const M p = v.ToMap().Get("properties").ToMap();
      out.emplace_back(p.GetString("SecondaryID"), p.GetInt("count"));
    }
    return out;
  }

  // Held here so that tests can set and clear faults while the routes are running; faults are set
  // per collection name.
  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::vector<Tip> tips_, fmiTips_;
  // Longitude and latitude by lower-cased country name. Lookups check count() first, because
  // operator[] would insert a 0, 0 entry for an unknown name.
  std::map<std::string, std::pair<double, double>> loc_;
};

TEST_F(SupplierMapsTest, WithoutASessionEveryNewRouteOnlyRedirects) {
  for (const char* r : {"supplierview/getdetailssupplier", "supplierview/getdetailssupplierfmi",
                        "supplierview/getdetailssupplierexternal", "supplierview/getdefaultsupplier",
                        "supplierview/getdonutreceiver", "supplierview/summarysupplier",
                        "receiverview/getdefaultreceiver", "receiverview/getdefaultreceivernew"}) {
    // The empty third argument makes this a call without a session; the other tests leave that
    // argument out.
    Answer a = Call(r, "{}", "");
    EXPECT_EQ(a.status, 307) << r;
    EXPECT_EQ(a.location, kLogin) << r;
  }
  // The redirect comes before any action is recorded, so none of the eight calls may leave a log
  // entry.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

TEST_F(SupplierMapsTest, BubbleMapsFollowTheirRows) {
  struct Case {
    const char* route;
    Kind kind;
    MapReq req;
  };
  // The second case sends a type that the intra-group map must not look at. It also asks for
  // Markets, which no KENYA row has, so an empty map is expected, as it is for the unknown
  // country. The FMI case without a type selects only the rows that have none.
  const std::vector<Case> cases = {
      {"getdetailssupplier", Kind::Intra, {"KENYA", "", {}, {}}},
      {"getdetailssupplier", Kind::Intra, {"KENYA", "ignored", {"SLE1", "SLE2"}, {"Markets"}}},
      {"getdetailssupplier", Kind::Intra, {"SINGAPORE", "", {}, {}}},
      {"getdetailssupplier", Kind::Intra, {"NOWHERE LAND", "", {}, {}}},
      {"getdetailssupplierfmi", Kind::Fmi, {"KENYA", "FMI", {}, {}}},
      {"getdetailssupplierfmi", Kind::Fmi, {"KENYA", "FMI", {"SLE0"}, {"Retail Products"}}},
      {"getdetailssupplierfmi", Kind::Fmi, {"KENYA", "", {}, {}}},
      {"getdetailssupplierexternal", Kind::External, {"KENYA", "", {}, {}}},
      {"getdetailssupplierexternal", Kind::External, {"KENYA", "TPS", {"SIG1", "SIG2"}, {}}},
      {"getdetailssupplierexternal", Kind::External, {"SINGAPORE", "FMI_TPS", {}, {}}},
  };
  for (const Case& c : cases) CheckMap(c.route, c.kind, c.req);
  // A case with bubbles of every kind: the cases above are not all empty.
  EXPECT_GE(Oracle(Kind::Intra, {"KENYA", "", {}, {}}, tips_).bubbles.size(), 3u);
  EXPECT_GE(Oracle(Kind::Fmi, {"KENYA", "FMI", {}, {}}, fmiTips_).bubbles.size(), 3u);
  EXPECT_GE(Oracle(Kind::External, {"KENYA", "", {}, {}}, tips_).bubbles.size(), 3u);
  // The action record names the route; the external one in lower case.
  const auto logs = Docs("acl_logs");
  ASSERT_FALSE(logs.empty());
  std::set<std::string> actions;
  for (const M& l : logs) actions.insert(l.GetString("action"));
  // A set, so repeats collapse: one element means that each record of these calls has the same
  // action text, whichever route wrote it.
  EXPECT_EQ(actions, (std::set<std::string>{"Get Data"}));
}

TEST_F(SupplierMapsTest, KeysOfTwoCountriesThatJoinAlikeCountApart) {
  // "AB" / "C" and "A" / "BC" are two keys, each under its own country and
  // both in the box (joined plainly they were one, counted once).
  for (const auto& [rc, rle, id] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"AB", "C", "k1"}, {"A", "BC", "k2"}}) {
    // The fte is stored as an integer here, while the tips store doubles; the count is expected to
    // read as 3.0 all the same.
    Put("TooltipMap", M{{"_id", Value(id)}, {"suppliercountry", Value("JOINLAND")}, {"suppliertype", Value("IGS")},
                        {"receivercountry", Value(rc)}, {"receiverlegalentity", Value(rle)},
                        {"supplierlegalentity", Value("E")}, {"functionname", Value("F")},
                        {"parentprocessname", Value("P")}, {"fte", Value(std::int64_t{3})}});
  }
  // Only the country is sent. Absent lists and an absent type must restrict nothing on this route.
  Answer a = Call("supplierview/getdetailssupplier", R"({"ReceivingCountry":"JOINLAND"})");
  const List f = ListOf(a.Map().Get("BubbleSupplier").ToMap().Get("features"));
  ASSERT_EQ(f.size(), 2u) << a.body;
  std::int64_t sum = 0;
  for (const Value& v : f.items()) {
    const M p = v.ToMap().Get("properties").ToMap();
    EXPECT_EQ(p.GetInt("SupplierName"), 1);
    sum += p.GetInt("SupplierName");
    EXPECT_EQ(p.GetInt("FunctionName"), 1);  // (country, "F") differs per country
    EXPECT_EQ(p.GetFloat64("count"), 3.0);
  }
  EXPECT_EQ(sum, 2);
  // The box counts the pairs of country and entity, so 2, but function names alone, so the "F"
  // shared by both countries gives 1.
  EXPECT_EQ(a.Map().Get("BoxInfo").ToMap().GetInt("SupplierName"), 2);
  EXPECT_EQ(a.Map().Get("BoxInfo").ToMap().GetInt("FunctionName"), 1);
}

TEST_F(SupplierMapsTest, IntraGroupColoursFollowTheWalkInKeyOrder) {
  // Per receiving country, the supplying entities of its rows:
  //   R1: E1 (red), E3 (none)          -> counter 0: the default colour
  //   R2: E1 (red), E2 (blue), E3 none -> counter 1, E3 last: the default colour
  //   R3: E0 (none), E1 (red), E2 blue -> counter 1, E2 last: blue
  //   R4: E2 (blue)                    -> blue
  const std::vector<std::pair<std::string, std::vector<std::string>>> pairs = {
      {"R1", {"E3", "E1"}}, {"R2", {"E3", "E1", "E2"}}, {"R3", {"E2", "E0", "E1"}}, {"R4", {"E2"}}};
  int n = 0;
  // The entities are stored out of key order, which makes the walk's order matter. R3 is stored as
  // E2, E0, E1: the last one stored is red, the last one by key is blue, and blue is expected.
  for (const auto& [rc, entities] : pairs) {
    for (const std::string& e : entities) {
      // Braced lists are evaluated from left to right, so n is already raised when the fte is
      // computed: the first row is c0 with 2.0. All FTEs are therefore different.
      Put("TooltipMap", M{{"_id", Value("c" + std::to_string(n++))}, {"suppliercountry", Value("COLORLAND")},
                          {"suppliertype", Value("IGS")}, {"receivercountry", Value(rc)},
                          {"supplierlegalentity", Value(e)}, {"receiverlegalentity", Value("X")},
                          {"fte", Value(1.0 + n)}});
    }
  }
  Put("LineColor", M{{"_id", Value("l1")}, {"suppliercountry", Value("COLORLAND")}, {"supplierlegalentity", Value("E1")},
                     {"color", Value("red")}});
  Put("LineColor", M{{"_id", Value("l2")}, {"suppliercountry", Value("COLORLAND")}, {"supplierlegalentity", Value("E2")},
                     {"color", Value("blue")}});
  // This row supplies the default colour that R1, R2 and the box are expected to show.
  Put("LineColor", M{{"_id", Value("l0")}, {"suppliercountry", Value("")}, {"supplierlegalentity", Value("")},
                     {"color", Value("#999")}});
  Answer a = Call("supplierview/getdetailssupplier", R"({"ReceivingCountry":"COLORLAND"})");
  std::map<std::string, std::string> colors;
  const List f = ListOf(a.Map().Get("BubbleSupplier").ToMap().Get("features"));
  ASSERT_EQ(f.size(), 4u) << a.body;
  for (const Value& v : f.items()) {
    const M p = v.ToMap().Get("properties").ToMap();
    colors[p.GetString("SecondaryID")] = p.GetString("Color");
  }
  EXPECT_EQ(colors, (std::map<std::string, std::string>{{"R1", "#999"}, {"R2", "#999"}, {"R3", "blue"}, {"R4", "blue"}}));
  // The box looks under the supplying country alone: the default colour.
  EXPECT_EQ(a.Map().Get("BoxInfo").ToMap().GetString("Color"), "#999");
}

// Two kinds of fault are used: no cursor at all, answered with the number 109, and a fetch that
// fails before the first row, answered with 115. In both the answer must be an error with no Data,
// and the action log must hold the same message.
TEST_F(SupplierMapsTest, MapFailuresAnswerTheLoggedEnvelope) {
  struct Case {
    const char* route;
    const char* collection;
    bool noCursor;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"getdetailssupplier", "TooltipMap", true, "109. Cursor Not initialized.."},
      {"getdetailssupplierexternal", "TooltipMap", false, "115. "},
      {"getdetailssupplierfmi", "TooltipMapFMI", true, "109. Cursor Not initialized.."},
      {"getdefaultsupplier", "TooltipMap", true, "109. Cursor Not initialized.."},
      {"getdefaultsupplier", "TooltipMap", false, "115. "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    // Faults stay set until cleared, so without this a case would also run under the faults of the
    // earlier ones.
    faulty_->Clear();
    if (c.noCursor) faulty_->NoCursor(c.collection);
    else faulty_->FailFetchAfter(c.collection, 0);
    // One body serves all the routes: the detail maps go by ReceivingCountry, the default map by
    // Flag.
    Answer a = Call(std::string("supplierview/") + c.route, R"({"ReceivingCountry":"KENYA","Flag":"IGS"})");
    EXPECT_TRUE(a.IsError()) << a.body;
    // rfind with position 0 can only match at the start, so this is a prefix test; the text after
    // "115. " is left open.
    EXPECT_EQ(a.Message().rfind(c.message, 0), 0u) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil());
    EXPECT_EQ(a.Map().GetString("Action"), "Get Data");
    const auto logs = Docs("acl_logs", M{{"reference", Value(std::string("/live/supplierview/") + c.route)}});
    ASSERT_FALSE(logs.empty());
    // The log grows from case to case, and getdefaultsupplier comes twice with different messages,
    // so the last entry is the one to check.
    EXPECT_NE(logs.back().GetString("description").find(c.message), std::string::npos);
  }
  // A failed read of the colours or of the tooltip rows is the map's failure
  // too, never a map coloured or counted from part of them.
  const struct {
    const char* route;
    const char* collection;
    bool noCursor;
    const char* body;
  } parts[] = {
      {"getdetailssupplier", "LineColor", true, R"({"ReceivingCountry":"KENYA"})"},
      {"getdetailssupplier", "LineColor", false, R"({"ReceivingCountry":"KENYA"})"},
      {"getdetailssupplier", "TooltipMap", false, R"({"ReceivingCountry":"KENYA"})"},
      {"getdetailssupplierfmi", "TooltipMapFMI", true, R"({"ReceivingCountry":"KENYA","Suppliertype":"FMI"})"},
      {"getdetailssupplierexternal", "TooltipMap", false, R"({"ReceivingCountry":"KENYA"})"},
  };
  for (const auto& c : parts) {
    SCOPED_TRACE(std::string(c.route) + " over " + c.collection);
    faulty_->Clear();
    // The same request first has to succeed with no fault set, so the error below can only come
    // from the fault. Nothing is kept through the wrapping connection, so the second call reads
    // again.
    const Answer whole = Call(std::string("supplierview/") + c.route, c.body);
    EXPECT_FALSE(whole.IsError()) << whole.body;
    if (c.noCursor) faulty_->NoCursor(c.collection);
    else faulty_->FailFetchAfter(c.collection, 0);
    const Answer a = Call(std::string("supplierview/") + c.route, c.body);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Message().rfind(c.noCursor ? "109. Cursor Not initialized.." : "115. ", 0), 0u) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  }
  faulty_->Clear();
}

// Both default maps are checked against one oracle: the same row filter, grouped by supplying
// country for the supplier view and by receiving country for the receiver view.
TEST_F(SupplierMapsTest, DefaultMapsCountParentsPerCountryOfTheirSide) {
  // Oracle: distinct parents per country of the side under the kind and filters.
  auto want = [&](bool supplierSide, const std::function<bool(const Tip&)>& pick, bool fmi) {
    std::map<std::string, std::set<std::string>> m;
    // Both branches are members, so the conditional yields a reference and the rows are not
    // copied.
    for (const Tip& t : fmi ? fmiTips_ : tips_) {
      // Each set holds distinct parent processes. Placeholder countries are not filtered out: the
      // default maps are expected to show them.
      if (pick(t)) m[supplierSide ? t.sc : t.rc].insert(t.ppn);
    }
    std::map<std::string, std::int64_t> out;
    for (const auto& [c, s] : m) out[c] = static_cast<std::int64_t>(s.size());
    return out;
  };
  // Drops the answer's order, so these cases compare contents only; the receiver view's order is
  // checked further down.
  auto asMap = [](const std::vector<std::pair<std::string, std::int64_t>>& v) {
    return std::map<std::string, std::int64_t>(v.begin(), v.end());
  };
  struct Case {
    const char* body;
    std::function<bool(const Tip&)> pick;
    bool fmi;
  };
  // Flag TPS without a type takes in FMI_TPS too, while naming the type TPS narrows it. FMI reads
  // the other collection and keeps only direct or third-party access. The flag is case-sensitive,
  // so "tps" finds nothing, and a Processname that no row has empties the map.
  const std::vector<Case> cases = {
      {R"({"Flag":"IGS"})", [](const Tip& t) { return t.type == "IGS"; }, false},
      {R"({"Flag":"TPS"})", [](const Tip& t) { return t.type == "TPS" || t.type == "FMI_TPS"; }, false},
      {R"({"Flag":"TPS","Suppliertype":"TPS","Business":["Markets"]})",
       [](const Tip& t) { return t.type == "TPS" && t.cat == "Markets"; }, false},
      {R"({"Flag":"FMI","Suppliertype":"FMI","Classification":["Internal Direct"]})",
       [](const Tip& t) {
         return t.type == "FMI" && (t.access == "Direct" || t.access == "Third Party") && t.cls == "Internal Direct";
       }, true},
      // No supplier type: only the rows whose type is the empty text.
      {R"({"Flag":"FMI"})", [](const Tip& t) { return t.type.empty() && (t.access == "Direct" || t.access == "Third Party"); },
       true},
      {R"({"Flag":"tps"})", [](const Tip&) { return false; }, false},
      {R"({"Flag":"IGS","Processname":["x"]})", [](const Tip&) { return false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(asMap(Features(Call("supplierview/getdefaultsupplier", c.body))), want(true, c.pick, c.fmi));
    EXPECT_EQ(asMap(Features(Call("receiverview/getdefaultreceiver", c.body))), want(false, c.pick, c.fmi));
  }
  // The legal-entity list narrows each view's own side.
  EXPECT_EQ(asMap(Features(Call("supplierview/getdefaultsupplier", R"({"Flag":"IGS","LegalEntity":["SLE1"]})"))),
            want(true, [](const Tip& t) { return t.type == "IGS" && t.sle == "SLE1"; }, false));
  // The same request field means the receiving entity here and the supplying entity in the call
  // before it.
  EXPECT_EQ(asMap(Features(Call("receiverview/getdefaultreceiver", R"({"Flag":"IGS","LegalEntity":["RLE1"]})"))),
            want(false, [](const Tip& t) { return t.type == "IGS" && t.rle == "RLE1"; }, false));
  // The receiver view sorts byte-wise (capitals first); every country once.
  const auto rv = Features(Call("receiverview/getdefaultreceiver", R"({"Flag":"IGS"})"));
  std::vector<std::string> names;
  for (const auto& f : rv) names.push_back(f.first);
  EXPECT_EQ(names, (std::vector<std::string>{"Dummy Country Offshore", "FRANCE", "INDIA", "Nowhere",
                                             "UNITED KINGDOM", "Zambia"}));
  // Places by lower-cased name; an unknown country at [0, 0]; no colour, no zoom.
  Answer a = Call("supplierview/getdefaultsupplier", R"({"Flag":"IGS"})");
  const List features = ListOf(a.Map().Get("features"));
  ASSERT_FALSE(features.empty());
  for (const Value& v : features.items()) {
    const M f = v.ToMap();
    const M p = f.Get("properties").ToMap();
    // Exactly SecondaryID and count: any further property, such as a colour, makes this fail.
    EXPECT_EQ(p.Keys().size(), 2u) << toolkit::JsonString(Value(p));
    const List xy = ListOf(f.Get("geometry").ToMap().Get("coordinates"));
    ASSERT_EQ(xy.size(), 2u);
    const std::string key = toolkit::LowerAscii(p.GetString("SecondaryID"));
    const auto at = loc_.count(key) ? loc_[key] : std::pair<double, double>{0, 0};
    EXPECT_EQ(toolkit::ToFloat64(xy.items()[0], 0, ""), at.first) << key;
    EXPECT_EQ(toolkit::ToFloat64(xy.items()[1], 0, ""), at.second) << key;
  }
  EXPECT_FALSE(a.Map().Has("TotalCount"));
  const auto logs = Docs("acl_logs", M{{"reference", Value("/live/supplierview/getdefaultsupplier")}});
  ASSERT_FALSE(logs.empty());
  // A successful call is recorded as well; the failure test above looks for the error text in the
  // same field.
  EXPECT_NE(logs.back().GetString("description").find("Get Data Success"), std::string::npos);
}

// Asked again over unchanged records (also after the store let them go under
// its memory budget), both default maps answer the bytes of a fresh read from
// the counts kept, without loading the records; after a write they read anew.
TEST_F(SupplierMapsTest, DefaultMapsAskedAgainAreTheBytesOfAFreshRead) {
  // Shared by the whole process, so other tests may have left answers and hits in it. The test
  // clears it before each fresh read and compares the hit counter with its own starting value.
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // The database's own connection (through a wrapping one nothing is kept).
  base_->Ctx.Connection = conn_;
  // Missing, null and numeric countries and processes beside the tips.
  const Value odd[] = {Value(), Value(4), Value("FRANCE"), Value(2.5)};
  // Mixes missing, null, numeric and text values. Example: i = 4 has a null receiver and neither
  // supplier nor process; i = 1 has receiver 4, supplier FRANCE and process 2.5.
  for (int i = 0; i < 8; ++i) {
    M d{{"_id", Value("odd" + std::to_string(i))}, {"suppliertype", Value("IGS")}};
    if (i % 3) d.Set("receivercountry", odd[i % 4]);
    if (i % 2) d.Set("suppliercountry", odd[(i + 1) % 4]);
    if (i % 4) d.Set("parentprocessname", odd[(i + 2) % 4]);
    Put("TooltipMap", d);
  }
  // Gives each write a process name not used before, so the parent count of NEWLAND changes every
  // time and the answer cannot stay the same.
  int added = 0;
  for (const char* route : {"receiverview/getdefaultreceiver", "supplierview/getdefaultsupplier"}) {
    for (const char* body : {R"({"Flag":"IGS"})", R"({"Flag":"TPS","Business":["Markets"]})"}) {
      SCOPED_TRACE(std::string(route) + " " + body);
      // Forces the next call to read the records, which makes its body the reference for the kept
      // answer.
      kept.Clear();
      const std::string fresh = Call(route, body).body;
      // Demands at least one bubble, so the comparisons below cannot pass on two equal errors or
      // two empty maps.
      ASSERT_NE(fresh.find("\"features\":[{"), std::string::npos) << fresh;
      std::uint64_t hits = kept.Counts().hits;
      // A result of 1 says that the collection was loaded and has now been let go. The call that
      // follows therefore has to be answered without it in memory.
      ASSERT_EQ(docstore::embedded::Unload(DbName(), {"TooltipMap"}), 1u);
      EXPECT_EQ(Call(route, body).body, fresh);
      EXPECT_EQ(kept.Counts().hits, ++hits);
      // Now 0: nothing was there to unload, so the repeated call did not bring the records back.
      EXPECT_EQ(docstore::embedded::Unload(DbName(), {"TooltipMap"}), 0u) << "loaded for kept counts";
      // Two rows, one for each body: the IGS row changes the first map, the TPS row in Markets the
      // second.
      Put("TooltipMap", M{{"suppliertype", Value("IGS")}, {"suppliercountry", Value("NEWLAND")},
                          {"receivercountry", Value("NEWLAND")},
                          {"parentprocessname", Value("new " + std::to_string(++added))}});
      Put("TooltipMap", M{{"suppliertype", Value("TPS")}, {"suppliercountry", Value("NEWLAND")},
                          {"receivercountry", Value("NEWLAND")}, {"categoryname_", Value("Markets")},
                          {"parentprocessname", Value("new " + std::to_string(added))}});
      const std::string after = Call(route, body).body;
      // The counter has not moved since the write, so the answer came from a new read and not from
      // the counts kept before it.
      EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
      EXPECT_NE(after, fresh);
      // Reads once more with nothing kept, to show that the answer given right after the write was
      // complete.
      kept.Clear();
      EXPECT_EQ(Call(route, body).body, after);
    }
  }
  // Puts back the connection that the fixture's routes started with.
  base_->Ctx.Connection = faulty_;
}

TEST_F(SupplierMapsTest, DefaultParentsCountOncePerCountry) {
  // One supplying country with the parent "P" twice and "" once: two.
  for (const auto& [id, p, rc] : std::vector<std::tuple<const char*, const char*, const char*>>{
           {"d1", "P", "X1"}, {"d2", "P", "X2"}, {"d3", "", "X1"}}) {
    // The flag ONCE selects rows whose supplier type is that same text, which keeps these rows
    // apart from the fixture's tips.
    Put("TooltipMap", M{{"_id", Value(id)}, {"suppliercountry", Value("ONCELAND")}, {"receivercountry", Value(rc)},
                        {"suppliertype", Value("ONCE")}, {"parentprocessname", Value(p)}});
  }
  Put("TooltipMap", M{{"_id", Value("d4")}, {"suppliercountry", Value("ONCELAND")}, {"receivercountry", Value("X1")},
                      {"suppliertype", Value("ONCE")}});  // no parent: the empty text again
  EXPECT_EQ(Features(Call("supplierview/getdefaultsupplier", R"({"Flag":"ONCE"})")),
            (std::vector<std::pair<std::string, std::int64_t>>{{"ONCELAND", 2}}));
  // X1 has "P" from d1 and the empty parent from d3 and d4, so 2; X2 has only "P", so 1. Comparing
  // vectors checks the order too.
  EXPECT_EQ(Features(Call("receiverview/getdefaultreceiver", R"({"Flag":"ONCE"})")),
            (std::vector<std::pair<std::string, std::int64_t>>{{"X1", 2}, {"X2", 1}}));
}

TEST_F(SupplierMapsTest, DefaultMapsKeepCountryAndProcessApartInEitherOrder) {
  // Countries and processes that a plain concatenation merges ("AB" + "C",
  // "A" + "BC", "ABC" + ""), stored in two orders under two kinds.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"AB", "C"}, {"A", "BC"}, {"ABC", ""}, {"A", "BC"}, {"AB", "D"}};
  int n = 0;
  // Each order is stored under its own supplier type, so one collection holds both sets and the
  // flag picks one of them.
  for (const char* kind : {"JOINFWD", "JOINREV"}) {
    std::vector<std::pair<std::string, std::string>> order = pairs;
    if (std::string(kind) == "JOINREV") std::reverse(order.begin(), order.end());
    for (const auto& [rc, p] : order) {
      Put("TooltipMap", M{{"_id", Value("j" + std::to_string(n++))}, {"suppliercountry", Value("S-" + rc)},
                          {"receivercountry", Value(rc)}, {"suppliertype", Value(kind)},
                          {"parentprocessname", Value(p)}});
    }
  }
  // Oracle: the distinct processes of each country, countries byte-sorted.
  std::map<std::string, std::set<std::string>> byCountry;
  // Gives A 1 (BC twice), AB 2 (C and D) and ABC 1. Both storage orders must produce this same
  // list.
  for (const auto& [rc, p] : pairs) byCountry[rc].insert(p);
  std::vector<std::pair<std::string, std::int64_t>> want;
  for (const auto& [c, s] : byCountry) want.push_back({c, static_cast<std::int64_t>(s.size())});
  for (const char* kind : {"JOINFWD", "JOINREV"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Features(Call("receiverview/getdefaultreceiver", std::string(R"({"Flag":")") + kind + R"("})")),
              want);
  }
}

TEST_F(SupplierMapsTest, ReceiverDefaultMapsAnswerAFailedReadAsTheFailure) {
  // No map of no bubbles: the failure envelope, which the record keeps.
  faulty_->NoCursor("TooltipMap");
  Answer a = Call("receiverview/getdefaultreceiver", R"({"Flag":"IGS"})");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "109. Cursor Not initialized..") << a.body;
  EXPECT_FALSE(a.Map().Has("features")) << a.body;
  auto logs = Docs("acl_logs", M{{"reference", Value("/live/receiverview/getdefaultreceiver")}});
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().GetString("description").find("109. Cursor Not initialized.."), std::string::npos);
  // An undecodable body is recorded, and the map still drawn.
  faulty_->Clear();
  // The answer is still a map, although the body cannot be decoded. Only the action record tells
  // the difference, and only in the receiver view.
  a = Call("receiverview/getdefaultreceiver", "not json");
  EXPECT_EQ(a.Map().GetString("type"), "FeatureCollection");
  logs = Docs("acl_logs", M{{"reference", Value("/live/receiverview/getdefaultreceiver")}});
  EXPECT_NE(logs.back().GetString("description").find("Payload Decode Error"), std::string::npos);
  // The supplier view does not record it.
  a = Call("supplierview/getdefaultsupplier", "not json");
  EXPECT_EQ(a.Map().GetString("type"), "FeatureCollection");
  logs = Docs("acl_logs", M{{"reference", Value("/live/supplierview/getdefaultsupplier")}});
  EXPECT_NE(logs.back().GetString("description").find("Get Data Success"), std::string::npos);
}

TEST_F(SupplierMapsTest, ReceiverFteDefaultMapSumsPerCountry) {
  struct F {
    const char* country;
    const char* team;
    const char* le;
    double fte;
  };
  // KENYA adds up to 1.5 + 2.25 = 3.75 and FRANCE to 0.75 + 0.5 = 1.25. "Nowhere" holds 2.0000004
  // but is expected as 2, so the answer has to be rounded.
  const std::vector<F> rows = {{"KENYA", "Ops", "LE1", 1.5},   {"KENYA", "IT", "LE2", 2.25},
                               {"INDIA", "Ops", "LE1", 10},    {"Nowhere", "IT", "LE1", 2.0000004},
                               {"FRANCE", "Ops", "LE3", 0.75}, {"FRANCE", "Ops", "LE3", 0.5}};
  int n = 0;
  for (const F& f : rows) {
    Put("FTEResource", M{{"_id", Value("fte" + std::to_string(n++))}, {"country", Value(f.country)},
                         {"teamfunctionname", Value(f.team)}, {"legalentity", Value(f.le)}, {"fte", Value(f.fte)}});
  }
  struct Case {
    const char* body;
    std::vector<std::pair<std::string, double>> want;  // largest first
  };
  // Business is held against the team function name and LegalEntity against the legal entity; a
  // row must pass both. With Ops alone KENYA keeps 1.5, and with LE3 added only FRANCE is left.
  const std::vector<Case> cases = {
      {"{}", {{"INDIA", 10}, {"KENYA", 3.75}, {"Nowhere", 2}, {"FRANCE", 1.25}}},
      {R"({"Business":["Ops"]})", {{"INDIA", 10}, {"KENYA", 1.5}, {"FRANCE", 1.25}}},
      {R"({"Business":["Ops"],"LegalEntity":["LE3"]})", {{"FRANCE", 1.25}}},
      {R"({"LegalEntity":["none"]})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Answer a = Call("receiverview/getdefaultreceivernew", c.body);
    const List f = ListOf(a.Map().Get("features"));
    // Fatal, because the loop below indexes the answer by the expected positions.
    ASSERT_EQ(f.size(), c.want.size()) << a.body;
    double total = 0;
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const M p = f.items()[i].ToMap().Get("properties").ToMap();
      EXPECT_EQ(p.GetString("SecondaryID"), c.want[i].first);
      // EXPECT_DOUBLE_EQ allows only four units in the last place, so an unrounded 2.0000004 would
      // fail against 2.
      EXPECT_DOUBLE_EQ(p.GetFloat64("count"), c.want[i].second);
      total += c.want[i].second;
    }
    // The sum of the rounded figures: 17 for the empty request, and 0 when no bubble is left.
    EXPECT_DOUBLE_EQ(a.Map().GetFloat64("TotalCount"), total);
  }
}

// ---- donut and summary ----

class SupplierSummaryTest : public SupplierMapsTest {
 protected:
  // Rows counted one by one by the donut routes; only those with active "Y" count.
  struct Raw {
    std::string sc, sle, rc, type, active;
  };
  // Source of the parent process, legal entity and service-ready figures of the summary.
  struct Service {
    std::string sc, sle, rc, cat, ppn, pn, desc, pfp;
  };
  // Source of the CEF figure; SetUp adds the cefcritical mark to each row.
  struct Cef {
    std::string sc, sle, rc, cat, pf;
  };
  // Already totalled per entity and type, and without a receiving country, so a receiver filter
  // cannot narrow these rows.
  struct Donut {
    std::string sc, sle, type;
    std::int64_t total;
  };

  void SetUp() override {
    // Provides the store, the session and the running routes that the inserts below rely on, so it
    // goes first.
    SupplierMapsTest::SetUp();
    // The first two rows are identical and both count, as the donut counts rows and not distinct
    // values. The row with active "N" must be missing from each result.
    raw_ = {{"KENYA", "L1", "UK", "IGS", "Y"},     {"KENYA", "L1", "UK", "IGS", "Y"},   {"KENYA", "L1", "INDIA", "TPS", "Y"},
            {"KENYA", "L2", "UK", "Teams", "Y"},  {"KENYA", "L2", "UK", "IGS", "N"},   {"INDIA", "L1", "UK", "IGS", "Y"},
            {"", "L9", "UK", "FMI", "Y"}};
    services_ = {
        // L1: three services, one critical -> 33.33...
        {"KENYA", "L1", "UK", "Markets", "PA", "p1", "s1", "Y"},
        {"KENYA", "L1", "UK", "Markets", "PA", "p2", "s2", "N"},
        {"KENYA", "L1", "INDIA", "Markets", "PB", "p3", "s3", "N"},
        // L2 shares PA: counted once over the whole choice.
        {"KENYA", "L2", "UK", "Markets", "PA", "p4", "s4", "Y"},
        {"KENYA", "L3", "INDIA", "Markets", "PC", "p5", "s5", "N"},
        {"INDIA", "L1", "UK", "Markets", "PZ", "p6", "s6", "Y"},
    };
    // PF3 is in Markets, a category the CEF figure leaves out. PF1 appears under L1 and L2 and
    // counts once for each.
    cefs_ = {{"KENYA", "L1", "UK", "Transaction Banking", "PF1"}, {"KENYA", "L1", "INDIA", "Retail Products", "PF2"},
             {"KENYA", "L1", "UK", "Markets", "PF3"},             {"KENYA", "L2", "UK", "Retail Products", "PF1"},
             {"INDIA", "L1", "UK", "Retail Products", "PF9"}};
    // L4 has no service row, so it gets no entry in LegalDetails, yet its FMI type is added to the
    // type list of the other entities.
    donuts_ = {{"KENYA", "L1", "IGS", 5}, {"KENYA", "L1", "TPS", 2}, {"KENYA", "L2", "Teams", 4},
               {"KENYA", "L4", "FMI", 1}, {"INDIA", "L1", "IGS", 7}};
    int n = 0;
    // One counter for all four collections, captured by reference, so no id is used twice.
    auto id = [&] { return Value("x" + std::to_string(n++)); };
    for (const Raw& r : raw_) {
      Put("RawOCIRTranche", M{{"_id", id()}, {"suppliercountry", Value(r.sc)}, {"supplierlegalentity", Value(r.sle)},
                              {"receivercountry", Value(r.rc)}, {"suppliertype", Value(r.type)},
                              {"active", Value(r.active)}});
    }
    for (const Service& s : services_) {
      Put("ServiceReadySupplier",
          M{{"_id", id()}, {"suppliercountry", Value(s.sc)}, {"supplierlegalentity", Value(s.sle)},
            {"receivercountry", Value(s.rc)}, {"categoryname_", Value(s.cat)}, {"parentprocessname", Value(s.ppn)},
            {"processname", Value(s.pn)}, {"servicedescription", Value(s.desc)}, {"pfpcritical", Value(s.pfp)},
            {"suppliertype", Value("IGS")}});
    }
    for (const Cef& c : cefs_) {
      Put("CEFSupplier", M{{"_id", id()}, {"suppliercountry", Value(c.sc)}, {"supplierlegalentity", Value(c.sle)},
                           {"receivercountry", Value(c.rc)}, {"categoryname_", Value(c.cat)},
                           {"productfunction", Value(c.pf)}, {"cefcritical", Value("Y")}});
    }
    for (const Donut& d : donuts_) {
      Put("SupplierTypeSupplier", M{{"_id", id()}, {"suppliercountry", Value(d.sc)},
                                    {"supplierlegalentity", Value(d.sle)}, {"suppliertype", Value(d.type)},
                                    {"total", Value(d.total)}});
    }
  }

  // The summary folded from the fixture rows.
  M Want(const std::string& sc, const std::string& rc, const std::vector<std::string>& les) {
    // An empty country or receiver restricts nothing. Rows without a receiving country pass null
    // for r, which skips that test.
    auto keep = [&](const std::string& s, const std::string& le, const std::string* r) {
      return (sc.empty() || s == sc) && In(les, le) && (r == nullptr || rc.empty() || *r == rc);
    };
    // Keyed by product function and entity, so a function used by two entities counts twice in the
    // overall figure, unlike the parent processes.
    std::set<std::pair<std::string, std::string>> cef;
    std::set<std::pair<std::string, std::string>> parents;
    // legal is filled from the service rows alone and decides which entities are listed. names
    // holds the bare process, so PA shared by L1 and L2 counts once overall, while parents counts
    // it under each entity.
    std::set<std::string> legal, names;
    std::set<std::vector<std::string>> critical, all;
    for (const Cef& c : cefs_) {
      if (keep(c.sc, c.sle, &c.rc) && (c.cat == "Transaction Banking" || c.cat == "Retail Products"))
        cef.insert({c.pf, c.sle});
    }
    for (const Service& s : services_) {
      if (!keep(s.sc, s.sle, &s.rc)) continue;
      parents.insert({s.ppn, s.sle});
      names.insert(s.ppn);
      legal.insert(s.sle);
      // The receiving country is not part of the key, so a service delivered to two receivers
      // counts once. The position of s.sle matters: the per-entity counts below read it as x[4].
      const std::vector<std::string> key = {s.cat, s.ppn, s.pn, s.desc, s.sle, s.sc, s.pfp};
      all.insert(key);
      if (s.pfp == "Y") critical.insert(key);
    }
    // A percentage, and 0 when either number is 0, which avoids a division by zero. For KENYA
    // overall 2 of 5 services are critical, giving 40; for L1 alone it is 1 of 3.
    auto ready = [](std::size_t c, std::size_t a) { return c && a ? double(c) / double(a) * 100 : 0.0; };
    std::vector<std::string> types;
    std::map<std::string, std::int64_t> totals;
    for (const Donut& d : donuts_) {
      if (!keep(d.sc, d.sle, nullptr)) continue;
      // A vector, because the types are expected in the order in which they first appear in the
      // rows; a set would sort them and the JSON comparison would fail.
      if (std::find(types.begin(), types.end(), d.type) == types.end()) types.push_back(d.type);
      // Assigned, not added. Without a country filter L1 has IGS totals of 5 from KENYA and 7 from
      // INDIA, and the later 7 is the expected one.
      totals[d.sle + "-" + d.type] = d.total;
    }
    List details = List::Make();
    // The set is sorted, so the entities come out in title order, the order that Canon brings the
    // answer into.
    for (const std::string& le : legal) {
      std::size_t c = 0, p = 0, cr = 0, al = 0;
      // Adds a comparison result, 1 or 0, and so counts the entries that belong to this entity.
      for (const auto& x : cef) c += x.second == le;
      for (const auto& x : parents) p += x.second == le;
      for (const auto& x : critical) cr += x[4] == le;
      for (const auto& x : all) al += x[4] == le;
      List chart = List::Make();
      for (const std::string& t : types) {
        // Each entity lists all types found in the choice, with 0 where it has no total of its
        // own, so all the charts have the same length.
        chart.push_back(Value(M{{"suppliertype", Value(t)},
                                {"Count", Value(totals.count(le + "-" + t) ? totals[le + "-" + t] : std::int64_t{0})}}));
      }
      details.push_back(Value(M{{"Title", Value(le)}, {"CEF", Value(std::int64_t(c))},
                                {"ParentProcess", Value(std::int64_t(p))}, {"ServiceReady", Value(ready(cr, al))},
                                {"DonutChart", Value(chart)}}));
    }
    return M{{"ReceiverDetails",
              Value(M{{"CEF", Value(std::int64_t(cef.size()))}, {"ParentProcess", Value(std::int64_t(names.size()))},
                      {"LegalEntity", Value(std::int64_t(legal.size()))},
                      {"ServiceReady", Value(ready(critical.size(), all.size()))},
                      {"SupplierCountry", Value(rc.empty() ? std::string("All") : rc)}})},
             {"LegalDetails", Value(details)}};
  }

  // The answer with its legal entities in name order (the oracle's), as JSON.
  static std::string Canon(const Value& v) {
    M m = v.ToMap();
    // An error envelope has no such list and passes through as it is, so it can never equal an
    // expected summary.
    if (m.Get("LegalDetails").AsList()) {
      std::vector<M> rows;
      for (const Value& r : ListOf(m.Get("LegalDetails")).items()) rows.push_back(r.ToMap());
      // Only the entities are sorted. The types within each DonutChart keep their order, so that
      // order is still compared.
      std::sort(rows.begin(), rows.end(), [](const M& a, const M& b) { return a.GetString("Title") < b.GetString("Title"); });
      List sorted = List::Make();
      for (const M& r : rows) sorted.push_back(Value(r));
      m = M{{"ReceiverDetails", m.Get("ReceiverDetails")}, {"LegalDetails", Value(sorted)}};
    }
    return toolkit::JsonString(Value(m));
  }

  // Filled in SetUp and kept so that Want can fold the same rows that were stored.
  std::vector<Raw> raw_;
  std::vector<Service> services_;
  std::vector<Cef> cefs_;
  std::vector<Donut> donuts_;
};

TEST_F(SupplierSummaryTest, DonutCountsActiveRawRowsPerSupplierType) {
  struct Case {
    const char* body;
    std::map<std::string, std::int64_t> want;
  };
  // SupplierCountry names the receiving country on this route: with UK the TPS row to INDIA drops
  // out, leaving two IGS and one Teams.
  const std::vector<Case> cases = {
      {R"({"Country":"KENYA"})", {{"IGS", 2}, {"TPS", 1}, {"Teams", 1}}},
      {R"({"Country":"KENYA","LegalEntity":["L1"]})", {{"IGS", 2}, {"TPS", 1}}},
      {R"({"Country":"KENYA","SupplierCountry":"UK"})", {{"IGS", 2}, {"Teams", 1}}},
      {R"({"Country":""})", {{"FMI", 1}}},
      {R"({"Country":"NOWHERE"})", {}},
  };
  for (const Case& c : cases) {
    Answer a = Call("supplierview/getdonutreceiver", c.body);
    std::map<std::string, std::int64_t> got;
    for (const Value& v : a.Rows().items()) {
      const M r = v.ToMap();
      // Each result row has its type nested inside _id, next to which Count stands as a plain
      // field.
      got[r.Get("_id").ToMap().GetString("suppliertype")] = r.GetInt("Count");
    }
    EXPECT_EQ(got, c.want) << c.body << " " << a.body;
  }
  // The receiver view's donut is the mirror: the receiving side.
  Answer r = Call("receiverview/getdonutreceiver", R"({"Country":"UK","SupplierCountry":"KENYA"})");
  std::map<std::string, std::int64_t> got;
  for (const Value& v : r.Rows().items()) got[v.ToMap().Get("_id").ToMap().GetString("suppliertype")] = v.ToMap().GetInt("Count");
  // The same rows reached from the other side, UK receiving and KENYA supplying, so the figures
  // equal those of the third case above.
  EXPECT_EQ(got, (std::map<std::string, std::int64_t>{{"IGS", 2}, {"Teams", 1}}));
  // Failures: the zero envelope with the plain text; nothing logged.
  Answer bad = Call("supplierview/getdonutreceiver", "");
  EXPECT_TRUE(bad.IsError());
  EXPECT_FALSE(bad.Message().empty());
  EXPECT_EQ(bad.Map().GetString("Action"), "");
  faulty_->FailFetchAfter("RawOCIRTranche", 0);
  Answer broken = Call("supplierview/getdonutreceiver", R"({"Country":"KENYA"})");
  EXPECT_TRUE(broken.IsError());
  EXPECT_NE(broken.Message().find(testsupport::kInjectedFetch), std::string::npos) << broken.body;
  EXPECT_NE(broken.Message().rfind("115. ", 0), 0u) << broken.body;  // the plain text, no number
  // Checked last, so it covers the successful donut calls as well as the failed ones: neither kind
  // writes an action record.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

TEST_F(SupplierSummaryTest, SummaryFollowsTheSixReads) {
  struct Case {
    const char* body;
    std::string sc, rc;
    std::vector<std::string> les;
  };
  // SupplierCountry again names the receiving side and reaches Want as rc. The third case sends a
  // supplier type that Want does not take, so the figures are expected to come out as they would
  // without it.
  const std::vector<Case> cases = {
      {R"({"ReceivingCountry":"KENYA"})", "KENYA", "", {}},
      {R"({"ReceivingCountry":"KENYA","SupplierCountry":"UK"})", "KENYA", "UK", {}},
      {R"({"ReceivingCountry":"KENYA","LegalEntity":["L1","L3"],"Suppliertype":["IGS"]})", "KENYA", "", {"L1", "L3"}},
      {R"({})", "", "", {}},
      {R"({"ReceivingCountry":"NOWHERE"})", "NOWHERE", "", {}},
  };
  for (const Case& c : cases) {
    Answer a = Call("supplierview/summarysupplier", c.body);
    // Compared as JSON text, so each figure, the key order and the order of the types must agree
    // exactly, with no tolerance for the percentages.
    EXPECT_EQ(Canon(a.json), Canon(Value(Want(c.sc, c.rc, c.les)))) << c.body;
  }
  // Hand-checked figures of the first case.
  Answer a = Call("supplierview/summarysupplier", R"({"ReceivingCountry":"KENYA"})");
  const M whole = a.Map().Get("ReceiverDetails").ToMap();
  EXPECT_EQ(whole.GetInt("CEF"), 3);            // PF1/L1, PF2/L1, PF1/L2; Markets left out
  EXPECT_EQ(whole.GetInt("ParentProcess"), 3);  // PA, PB, PC
  EXPECT_EQ(whole.GetString("SupplierCountry"), "All");
  EXPECT_NE(a.body.find("33.33333333333333"), std::string::npos) << a.body;  // L1: 1 of 3
  const List legal = ListOf(a.Map().Get("LegalDetails"));
  ASSERT_EQ(legal.size(), 3u);  // L1, L2, L3
  for (const Value& v : legal.items()) {
    // Every legal entity lists the same types, in the same order, zeros included.
    std::vector<std::string> types;
    for (const Value& d : ListOf(v.ToMap().Get("DonutChart")).items()) types.push_back(d.ToMap().GetString("suppliertype"));
    // IGS, TPS, Teams and FMI; the last comes only from L4, which is not itself listed.
    EXPECT_EQ(types.size(), 4u);
  }
  // Not a list where a list belongs: the decoding failure, nothing else.
  Answer bad = Call("supplierview/summarysupplier", R"({"ReceivingCountry":"KENYA","LegalEntity":"L1"})");
  EXPECT_TRUE(bad.IsError()) << bad.body;
  EXPECT_TRUE(bad.Map().Get("Data").IsNil());
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// Any of the six reads failing is the summary's failure: counts made without
// the CEF rows or the supply kinds would show as whole figures.
TEST_F(SupplierSummaryTest, AFailingReadIsTheSummarysFailure) {
  const struct {
    const char* collection;
    bool noCursor;
  } cases[] = {{"CEFSupplier", true}, {"SupplierTypeSupplier", false}, {"ServiceReadySupplier", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.collection);
    faulty_->Clear();
    // Both kinds of fault are used across the collections; either must fail the whole summary.
    if (c.noCursor) faulty_->NoCursor(c.collection);
    else faulty_->FailFetchAfter(c.collection, 0);
    Answer a = Call("supplierview/summarysupplier", R"({"ReceivingCountry":"KENYA"})");
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_FALSE(a.Message().empty()) << a.body;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
    // No figures may stand beside the error, not even those from reads that succeeded.
    EXPECT_TRUE(a.Map().Get("ReceiverDetails").IsNil()) << a.body;
  }
  faulty_->Clear();
  Answer whole = Call("supplierview/summarysupplier", R"({"ReceivingCountry":"KENYA"})");
  // With the faults cleared the same request gives the full summary, so nothing of the failed
  // attempts is carried over.
  EXPECT_EQ(Canon(whole.json), Canon(Value(Want("KENYA", "", {}))));
}

TEST_F(SupplierSummaryTest, ManyParallelSummariesGiveOneAnswer) {
  // Worked out once before any call starts, so the threads share only a finished string and the
  // server.
  const std::string want = Canon(Value(Want("KENYA", "", {})));
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 50; ++i) {
    // launch::async gives each call its own thread; the default policy could put the work off
    // until get() and run the calls one after another.
    calls.push_back(std::async(std::launch::async, [this] {
      return Canon(Call("supplierview/summarysupplier", R"({"ReceivingCountry":"KENYA"})").json);
    }));
  }
  for (auto& c : calls) EXPECT_EQ(c.get(), want);
  // The reads ran on the bounded pool: no thread beyond its workers.
  auto& pool = edition::engines::SharedQueryPool();
  // Fifty summaries at once may queue for the pool but must not make it grow past its worker
  // count.
  EXPECT_LE(pool.Alive(), pool.Workers());
}

}  // namespace
