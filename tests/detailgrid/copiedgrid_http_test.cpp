// The widget page's copy of the detailed analysis grid through the
// framework's route table over an embedded database. Expected grids are
// worked out here from the stored raw records with plain loops, never with
// the routes' helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "acl/testing_store.h"
#include "edition/base/base.h"
#include "faultconn.h"
#include "grid_records.h"
#include "live/controllers/widgetduplicate.h"
#include "live/widgets/steps.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using gridtest::R;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
using Names = std::vector<std::string>;

// The raw collection that Store fills and that the injected faults name, so both have to use this
// one constant.
constexpr const char* kRaw = "RawOCIRTranche";

// A value that is not a bool reads as false, so EXPECT_FALSE(Flag(x)) does not by itself prove
// that a false was answered.
bool Flag(const Value& v) { return v.AsBool() && *v.AsBool(); }
// Anything that is not a list becomes an empty list, and a loop over it passes without checking a
// thing. Tests that need rows therefore compare or assert the size as well.
List L(const Value& v) {
  const List* l = v.AsList();
  return l ? *l : List::Make();
}
// Keeps order and repeats, since the field list test compares both.
Names Texts(const Value& v) {
  Names out;
  const List l = L(v);
  for (std::size_t i = 0; i < l.size(); ++i) out.push_back(toolkit::ToString(l.at(i)));
  return out;
}

// The routes run on faulty_, a wrapper around conn_, so a test can make their reads fail while it
// still reaches the same database through conn_. Every test starts with the records of
// gridtest::Records() already stored, and records_ keeps them in memory as the source of the
// expected grids.
class CopiedGridTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    // This has to come first: faulty_ wraps conn_ and the routes are started on faulty_, so each
    // step uses what the one before it made.
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_, "/live/widgetduplicate/");
    // A fatal assertion inside a called function leaves only that function. The macro passes the
    // failure on, so no test runs without its controller.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetDuplicateController>(base_)));
    user_ = NewSession("pat", "pw-pat");
    records_ = gridtest::Records();
    for (const R& r : records_) Store(r);
  }
  void TearDown() override {
    // Goes in the reverse order of the setup: first the server with its routes, then the base the
    // controller was built from, and the parent's teardown last.
    server_.reset();
    base_.reset();
    RouteTest::TearDown();
  }
  // Writes one record under a running id, "r0", "r1" and so on. Records that a test adds later
  // continue the count and do not collide with those from SetUp. Fields missing from r.f are not
  // written at all, and those present are stored as text.
  void Store(const R& r) {
    M doc{{"_id", Value("r" + std::to_string(n_++))}, {"servicefte", Value(r.fte)}};
    for (const auto& [k, v] : r.f) doc.Set(k, Value(v));
    Put(kRaw, doc);
  }
  // The whole answer with IsError, Message and Data, for tests that look at failures or the
  // message.
  M Envelope(const std::string& route, const std::string& body) { return Call(route, body).json.ToMap(); }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::vector<R> records_;
  int n_ = 0;
};

// ---- an independent pivot ----

// The column fields and the counting test of a column code.
const std::map<std::string, Names>& ColumnFields() {
  // TPV and TEAM share one field list, as do IS and ES; what separates them is the test in Counts.
  // Pivot reads this table with at(), so a code without an entry, such as L2, throws instead of
  // counting nothing.
  static const std::map<std::string, Names> t = {
      {"L3", {"parentprocessname", "processname", "servicedescription"}},
      {"CTR", {"contractid", "contractdescription"}},
      {"TPV", {"supplierid"}},
      {"TEAM", {"supplierid"}},
      {"IS", {"supplierid", "systemshublocation"}},
      {"ES", {"supplierid", "systemshublocation"}},
      {"MSA", {"iscrefid", "iscdescription"}},
      {"SLA", {"slaid", "sladescription"}},
      {"L1", {"parentprocessname"}}};
  return t;
}

// Tells whether a record may add its combination to a column. TPV, TEAM, IS, ES and CTR decide by
// supplier type and ignore requestTypes. The other codes end at the last line, where an empty
// requestTypes admits every type: an IGS record counts for L3 with {} or {"IGS"}, but not with
// {"FMI_TPS"}.
bool Counts(const std::string& code, const R& r, const Names& requestTypes) {
  const std::string st = r["suppliertype"];
  if (code == "TPV") return st == "FMI_TPS";
  if (code == "TEAM") return st == "IGS" || st == "Teams";
  // Any flag other than "Y" makes a system internal, so IS and ES split the Systems records with
  // no overlap and no remainder.
  if (code == "IS") return st == "Systems" && r["systemexternalyn"] != "Y";
  if (code == "ES") return st == "Systems" && r["systemexternalyn"] == "Y";
  if (code == "CTR") return (st == "FMI_TPS" || st == "Systems") && r["contractid"] != "NULL";
  // "NULL" is a text in the data here. A usable id does not return yet: the record must still pass
  // the supplier type test below.
  if (code == "MSA" && r["iscrefid"] == "NULL") return false;
  if (code == "SLA" && r["slaid"] == "NULL") return false;
  return requestTypes.empty() || std::count(requestTypes.begin(), requestTypes.end(), st) > 0;
}

// One grid row as both Pivot and Answered build it, so that the two sides can be compared
// directly.
struct Row {
  std::map<std::string, std::int64_t> cells;
  double fte = 0;
};

// Rows by their row values: distinct column combinations per row and code
// (no two of the codes used here share a combination), and the FTE of the
// distinct grouped tuples.
std::map<Names, Row> Pivot(const std::vector<R>& rs, const Names& rowFields, const Names& codes,
                           const Names& requestTypes) {
  // Both collections are sets, so repeated records count once. The FTE is part of the tuple entry:
  // two records with equal fields and 0.5 each add 0.5 in all, while 0.5 and 0.25 add 0.75.
  std::map<Names, std::map<std::string, std::set<Names>>> combos;
  std::map<Names, std::set<std::pair<Names, double>>> tuples;
  std::map<Names, Row> out;
  for (const R& r : rs) {
    Names key;
    for (const std::string& f : rowFields) {
      // servicefte is a measure and not part of a row's identity. Answered skips it in the same
      // way, which keeps the keys of both sides alike.
      if (f != "servicefte") key.push_back(r[f]);
    }
    // Creates the row even if none of its records counts in any column. Such a row is expected in
    // the grid with zero cells.
    out[key];
    Names tuple = key;
    // The supplier type joins the tuple even when it is no row field, so equal records of two
    // supplier types both add their FTE to the row.
    tuple.push_back(r["suppliertype"]);
    for (const std::string& c : codes) {
      Names combo;
      for (const std::string& f : ColumnFields().at(c)) combo.push_back(r[f]);
      // The combination enters the tuple whether or not it counts for the column. Asking for one
      // more column can therefore split a tuple in two and raise the row's FTE.
      tuple.insert(tuple.end(), combo.begin(), combo.end());
      if (Counts(c, r, requestTypes)) combos[key][c].insert(combo);
    }
    // With ES among the columns the grouped tuple also tells systems apart
    // by their external flag.
    if (std::count(codes.begin(), codes.end(), "ES")) tuple.push_back(r["systemexternalyn"]);
    tuples[key].insert({tuple, r.fte});
  }
  for (auto& [key, row] : out) {
    // The lookup with [] gives an empty set for a code nothing counted for, so each row has a cell
    // for every code, 0 included. The cell maps compare equal only if both sides hold the same
    // codes.
    for (const std::string& c : codes) row.cells[c] = static_cast<std::int64_t>(combos[key][c].size());
    for (const auto& t : tuples[key]) row.fte += t.second;
  }
  return out;
}

// Brings the answered rows into the shape of Pivot, with key parts in the order of rowFields. Two
// answered rows with the same key would fall together here, which is why callers also compare the
// number of rows.
std::map<Names, Row> Answered(const M& data, const Names& rowFields, const Names& codes) {
  std::map<Names, Row> got;
  const List rows = L(data.Get("Records"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const M r = rows.at(i).ToMap();
    Names key;
    for (const std::string& f : rowFields) {
      if (f != "servicefte") key.push_back(r.GetString(f));
    }
    Row& row = got[key];
    for (const std::string& c : codes) row.cells[c] = r.GetInt(c);
    row.fte = r.GetFloat64("fte");
  }
  return got;
}

// ---- field list ----

TEST_F(CopiedGridTest, FieldListNamesRowFieldsThenColumns) {
  struct Case {
    std::string body;
    Names want;
  };
  // Row fields come first, in the order the filters give them, then the column codes. In the fifth
  // case the number 7, the unknown "Region" and the lower-case "l1" add nothing, and the repeated
  // "XX" appears once. An empty or unreadable body is a success with no fields.
  const std::vector<Case> cases = {
      {R"({"Defaultfilter":["Receiver","Business"],"Firstfilter":"L2","Secondfilter":["MSA","CTR"]})",
       {"receivercountry", "receiverlegalentity", "categoryname_", "parentprocessname", "processname",
        "Global_Process_Owner", "MSA", "CTR"}},
      {R"({"Defaultfilter":["Supplier"],"Firstfilter":"ES"})",
       {"suppliercountry", "supplierlegalentity", "suppliername", "systemshublocation"}},
      {R"({"Firstfilter":"TEAM"})", {"functionname", "suppliername", "teamcostcentre"}},
      {R"({"Firstfilter":"FMI"})", {"suppliername", "FMI_Access_Type", "Global_Process_Owner"}},
      {R"({"Defaultfilter":[7,"Region"],"Firstfilter":"l1","Secondfilter":["XX","CTR","XX"]})", {"XX", "CTR"}},
      {"", {}},
      {"not json", {}},
  };
  for (const Case& c : cases) {
    const M env = Envelope("processnamesummaryfield", c.body);
    EXPECT_FALSE(Flag(env.Get("IsError"))) << c.body;
    EXPECT_EQ(env.GetString("Message"), "Get Data Success");
    EXPECT_EQ(Texts(env.Get("Data").ToMap().Get("Records")), c.want) << c.body;
    // Count stays 0 on this route even when Records lists fields.
    EXPECT_EQ(env.Get("Data").ToMap().GetInt("Count"), 0);
  }
  // An object among the column codes fails the request, unlike the stray number in Defaultfilter
  // above, which is passed over.
  const M bad = Envelope("processnamesummaryfield", R"({"Secondfilter":["CTR",{"a":1}]})");
  EXPECT_TRUE(Flag(bad.Get("IsError")));
  EXPECT_TRUE(Docs("acl_logs").empty());
}

// ---- the grid over the raw records ----

TEST_F(CopiedGridTest, TeamRowsEqualAnIndependentPivot) {
  // The query keeps active records of the country with the row code's
  // supplier types; the rows split by supplier type.
  std::vector<R> in;
  for (const R& r : records_) {
    if (r["active"] == "Y" && r["receivercountry"] == "C1" &&
        (r["suppliertype"] == "IGS" || r["suppliertype"] == "Teams")) {
      in.push_back(r);
    }
  }
  // "Receiver" brings the first two fields and "TEAM" the next three. suppliertype is not in the
  // field list route's answer for TEAM, but the grid splits its rows by it, so the key needs it;
  // without it IGS and Teams rows would fall together.
  const Names rowFields = {"receivercountry", "receiverlegalentity", "functionname", "suppliername",
                           "teamcostcentre", "suppliertype"};
  const Names codes = {"L3", "CTR", "TPV", "TEAM", "IS", "ES"};
  // No request types, as the request sends no Suppliertype. The input holds IGS and Teams records
  // only, so CTR, TPV, IS and ES must come out as 0 in each row, while TEAM and L3 count.
  const auto want = Pivot(in, rowFields, codes, {});
  // Take has to exceed the number of rows, or the page would be cut and the sizes below would
  // differ.
  const M env = Envelope("processnamesummary",
                         R"({"ReceiverCountry":["C1"],"Defaultfilter":["Receiver"],"Firstfilter":"TEAM",)"
                         R"("Secondfilter":["L3","CTR","TPV","TEAM","IS","ES"],"Skip":0,"Take":1000})");
  ASSERT_FALSE(Flag(env.Get("IsError"))) << toolkit::JsonString(Value(env));
  const M data = env.Get("Data").ToMap();
  EXPECT_EQ(data.GetInt("Count"), static_cast<std::int64_t>(want.size()));
  const auto got = Answered(data, rowFields, codes);
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [key, row] : want) {
    // Stops before at() would throw on a missing row.
    ASSERT_TRUE(got.count(key));
    EXPECT_EQ(got.at(key).cells, row.cells);
    // The two sides may add the same parts in a different order, so the sums are compared with a
    // tolerance.
    EXPECT_NEAR(got.at(key).fte, row.fte, 1e-9);
  }
  const List recs = L(data.Get("Records"));
  ASSERT_FALSE(recs.empty());
  // The sum is answered as "fte"; the raw field's name must not show up in a row.
  EXPECT_FALSE(recs.at(0).ToMap().Has("servicefte"));

  // A level-1 grid of every supplier type with the request's own types.
  std::vector<R> c0;
  for (const R& r : records_) {
    if (r["active"] == "Y" && r["receivercountry"] == "C0") c0.push_back(r);
  }
  // Rows of L1 are not split by supplier type, unlike those of TEAM above, so the key has no
  // suppliertype here.
  const Names l1Fields = {"categoryname_", "parentprocessname", "Global_Process_Owner"};
  const Names l1Codes = {"MSA", "SLA", "CTR", "IS", "TPV", "L3"};
  const auto l1 = Pivot(c0, l1Fields, l1Codes, {});
  const M d1 = Data("processnamesummary",
                    R"({"ReceiverCountry":["C0"],"Defaultfilter":["Business"],"Firstfilter":"L1",)"
                    R"("Secondfilter":["MSA","SLA","CTR","IS","TPV","L3"],"Skip":0,"Take":1000})");
  const auto g1 = Answered(d1, l1Fields, l1Codes);
  ASSERT_EQ(g1.size(), l1.size());
  for (const auto& [key, row] : l1) EXPECT_EQ(g1.at(key).cells, row.cells);

  // With Suppliertype ["IGS"] the level columns count IGS records only, TPV
  // still its vendors (the query keeps IGS only, so none).
  std::vector<R> igs;
  for (const R& r : c0) {
    if (r["suppliertype"] == "IGS") igs.push_back(r);
  }
  // Without a Defaultfilter only the two fields of L1 make up the key.
  const auto gi = Answered(Data("processnamesummary",
                                R"({"ReceiverCountry":["C0"],"Suppliertype":["IGS"],"Firstfilter":"L1",)"
                                R"("Secondfilter":["L3","TPV"],"Skip":0,"Take":1000})"),
                           {"parentprocessname", "Global_Process_Owner"}, {"L3", "TPV"});
  EXPECT_EQ(gi.size(), Pivot(igs, {"parentprocessname", "Global_Process_Owner"}, {"L3", "TPV"}, {"IGS"}).size());
  for (const auto& [key, row] : Pivot(igs, {"parentprocessname", "Global_Process_Owner"}, {"L3", "TPV"}, {"IGS"})) {
    EXPECT_EQ(gi.at(key).cells, row.cells);
  }
}

TEST_F(CopiedGridTest, SystemsCountInTheirOwnColumnInEitherOrderAndThePageRule) {
  // Two systems of one supplier and hub in one row, one internal, one
  // external, stored in both orders: each counts in its own column.
  for (const std::vector<const char*>& order : {std::vector<const char*>{"N", "Y"},
                                                std::vector<const char*>{"Y", "N"}}) {
    const std::string country = std::string("Z") + order[0];
    for (const char* ext : order) {
      R r;
      r.f = {{"active", "Y"}, {"receivercountry", country}, {"suppliertype", "Systems"}, {"supplierid", "SYS"},
             {"systemshublocation", "HUB"}, {"systemexternalyn", ext}, {"parentprocessname", "P"}};
      Store(r);
    }
    const M one = Data("processnamesummary", R"({"ReceiverCountry":[")" + country +
                                                 R"("],"Defaultfilter":["Receiver"],"Secondfilter":["IS","ES"],"Skip":0,"Take":10})");
    const List rows = L(one.Get("Records"));
    // The two records differ only in the external flag, which is no row field, so they have to
    // meet in one row. Supplier and hub are equal too, so IS and ES get the same combination: a
    // grid that told columns apart by combination alone would lose one of them or count it twice.
    ASSERT_EQ(rows.size(), 1u) << country;
    EXPECT_EQ(rows.at(0).ToMap().GetInt("IS"), 1) << country;
    EXPECT_EQ(rows.at(0).ToMap().GetInt("ES"), 1) << country;
  }

  // Paging: rows [Skip, Skip + Take) of all; Skip past the end: every row.
  for (int i = 0; i < 25; ++i) {
    R r;
    r.f = {{"active", "Y"}, {"receivercountry", "PG"}, {"suppliertype", "IGS"},
           {"parentprocessname", "Q" + std::to_string(100 + i)}};
    Store(r);
  }
  const std::string req = R"({"ReceiverCountry":["PG"],"Firstfilter":"L1","Secondfilter":["L1"],)";
  // Returns the names of one page in answered order. Count must be 25 whatever the page holds.
  auto names = [&](int skip, int take) {
    const M d = Data("processnamesummary", req + "\"Skip\":" + std::to_string(skip) + ",\"Take\":" + std::to_string(take) + "}");
    EXPECT_EQ(d.GetInt("Count"), 25);
    Names out;
    const List l = L(d.Get("Records"));
    for (std::size_t i = 0; i < l.size(); ++i) out.push_back(l.at(i).ToMap().GetString("parentprocessname"));
    return out;
  };
  // The full list is the yardstick for the pages below. Its order is not checked against anything,
  // only that the pages are cut from the same order.
  const Names all = names(0, 25);
  ASSERT_EQ(all.size(), 25u);
  // Only 5 rows remain after the first 20, so the page is shorter than Take.
  EXPECT_EQ(names(20, 10), Names(all.begin() + 20, all.end()));
  // Take is dropped together with Skip: 25 rows come back, not 5.
  EXPECT_EQ(names(30, 5), all);
  // Take 0 means no rows, not "no limit", though Count is still 25.
  EXPECT_TRUE(names(0, 0).empty());
  EXPECT_EQ(names(-3, 2), Names(all.begin(), all.begin() + 2));  // negative reads as 0
}

// ---- the default view ----

TEST_F(CopiedGridTest, DefaultViewCutsThePageBeforeSortingAndReadsTheRunsCollections) {
  // A fixture view collection in stored order.
  const Names countries = {"K5", "K1", "K4", "K2", "K6", "K3", "K0"};
  // The position i is stored as BDG, so the totals checked further down are 0+1+...+6 = 21 for BDG
  // and 0 for FMI.
  for (std::size_t i = 0; i < countries.size(); ++i) {
    Put("BP_RCV", M{{"_id", Value(M{{"key5Type", Value("L1")}, {"receivercountry", Value(countries[i])}})},
                    {"key5Type", Value("L1")}, {"receivercountry", Value(countries[i])},
                    {"receiverlegalentity", Value("E")}, {"categoryname_", Value("B")},
                    {"parentprocessname", Value("P")}, {"Global_Process_Owner", Value("G")},
                    {"BDG", Value(std::int64_t(i))}, {"FMI", Value(std::int64_t(0))}});
  }
  // A row of another row code in the same collection. The Count of 7 shows that Firstfilter keeps
  // it out.
  Put("BP_RCV", M{{"_id", Value(M{{"key5Type", Value("L2")}})}, {"key5Type", Value("L2")}, {"BDG", Value(std::int64_t(9))}});
  const std::string view = R"("Defaultfilter":["Receiver","Business"],"Firstfilter":"L1")";
  // Two of the columns are not in the stored rows and must vanish from the answer without failing
  // it. The sort field is written in other letter case than the stored one and still has to work.
  const M page = Data("processnamesummary", "{" + view +
                                                R"(,"Secondfilter":["BDG","intellectual","$x"],"Skip":2,"Take":3,)"
                                                R"("Sort":[{"field":"ReceiverCountry","dir":"desc"}]})");
  EXPECT_EQ(page.GetInt("Count"), 7);
  Names got;
  const List rows = L(page.Get("Records"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const M r = rows.at(i).ToMap();
    got.push_back(r.GetString("receivercountry"));
    EXPECT_FALSE(r.Has("_id"));
    EXPECT_FALSE(r.Has("intellectual"));
    EXPECT_FALSE(r.Has("$x"));
    EXPECT_TRUE(r.Has("BDG"));
    EXPECT_EQ(r.GetString("Global_Process_Owner"), "G");
  }
  // Skip 2 and Take 3 cut K4, K2, K6 out of the stored order, and sorting that page downwards
  // gives K6, K4, K2. Sorting before cutting would have given K4, K3, K2.
  Names want(countries.begin() + 2, countries.begin() + 5);
  // Sorting through reverse iterators leaves the vector in descending order.
  std::sort(want.rbegin(), want.rend());
  EXPECT_EQ(got, want);

  // Status boxes: the summed totals of the row code.
  const M box = Data("processnamesummarybox", "{" + view + "}");
  // BDG has a total above 0, FMI a total of exactly 0, and SLA no field at all in these rows; the
  // last two both read as false.
  EXPECT_TRUE(Flag(box.Get("BDG")));
  EXPECT_FALSE(Flag(box.Get("FMI")));
  EXPECT_FALSE(Flag(box.Get("SLA")));
  EXPECT_EQ(box.size(), 13u);

  // A missing collection: no rows, thirteen false flags; no view at all: the
  // collection "" fails.
  const M none = Data("processnamesummary", R"({"Defaultfilter":["Product"],"Firstfilter":"L1","Skip":0,"Take":5})");
  EXPECT_EQ(none.GetInt("Count"), 0);
  const M noBox = Data("processnamesummarybox", R"({"Defaultfilter":["Product"],"Firstfilter":"L1"})");
  for (const auto& [k, v] : noBox.entries()) EXPECT_FALSE(Flag(v)) << k;
  EXPECT_TRUE(Flag(Envelope("processnamesummary", R"({"Firstfilter":"L1","Take":5})").Get("IsError")));

  // The run's collections.
  ASSERT_EQ(live::widgets::GridCombinationsOn(*conn_, kRaw, ""), "success");
  const std::vector<M> stored = Docs("PF_SPL", M{{"key5Type", Value("SLA")}});
  ASSERT_FALSE(stored.empty());
  const M run = Data("processnamesummary", R"({"Defaultfilter":["Supplier","Product"],"Firstfilter":"SLA",)"
                                           R"("Secondfilter":["L1","CTR"],"Skip":0,"Take":1000})");
  EXPECT_EQ(run.GetInt("Count"), static_cast<std::int64_t>(stored.size()));
  // Multisets compare the rows without regard to their order but still notice a row that is
  // missing or repeated.
  std::multiset<std::tuple<std::string, std::string, std::string, std::int64_t>> a, b;
  for (const M& d : stored) {
    a.insert({d.GetString("suppliercountry"), d.GetString("productfunction"), d.GetString("slaid"), d.GetInt("L1")});
  }
  const List rr = L(run.Get("Records"));
  for (std::size_t i = 0; i < rr.size(); ++i) {
    const M r = rr.at(i).ToMap();
    b.insert({r.GetString("suppliercountry"), r.GetString("productfunction"), r.GetString("slaid"), r.GetInt("L1")});
  }
  EXPECT_EQ(a, b);
  // The stored key orders the page: ascending supplier country.
  const M sorted = Data("processnamesummary", R"({"Defaultfilter":["Supplier","Product"],"Firstfilter":"SLA",)"
                                              R"("Sort":[{"field":"suppliercountry"}],"Skip":0,"Take":1000})");
  // A sort without "dir" is ascending. An empty list would pass as sorted too; the checks just
  // above show that this view has rows.
  Names sc;
  const List sl = L(sorted.Get("Records"));
  for (std::size_t i = 0; i < sl.size(); ++i) sc.push_back(sl.at(i).ToMap().GetString("suppliercountry"));
  EXPECT_TRUE(std::is_sorted(sc.begin(), sc.end()));
}

// ---- box flags ----

TEST_F(CopiedGridTest, BoxFlagsByRowCodeAndSupplierTypes) {
  struct Case {
    std::string body;
    std::set<std::string> on;
  };
  const std::set<std::string> all = {"L1", "L2", "L3", "ES", "IS", "TPV", "MSA", "DC", "BDG", "SLA", "CTR", "TEAM", "FMI"};
  // Names the expected flags by what is off, since most cases switch off only a few of the
  // thirteen.
  auto without = [&](std::set<std::string> off) {
    std::set<std::string> s;
    for (const std::string& c : all) {
      if (!off.count(c)) s.insert(c);
    }
    return s;
  };
  // Both the row code and the supplier types decide. With IGS alone, row TEAM switches off ES, IS,
  // TPV, CTR and FMI, while row L1 loses just FMI, which returns once FMI_TPS is asked for as
  // well. A function type that leads to no data switches everything off.
  const std::vector<Case> cases = {
      {R"({"Suppliertype":["IGS"],"Firstfilter":"TEAM"})", without({"ES", "IS", "TPV", "CTR", "FMI"})},
      {R"({"Suppliertype":["IGS"],"Firstfilter":"TPV"})", without({"ES", "IS", "TEAM", "FMI"})},
      {R"({"Suppliertype":["IGS"],"Firstfilter":"L1"})", without({"FMI"})},
      {R"({"Suppliertype":["IGS","FMI_TPS"],"Firstfilter":"L1"})", all},
      {R"({"Functiontype":["nothing"],"Firstfilter":"L1"})", {}},
  };
  for (const Case& c : cases) {
    const M env = Envelope("processnamesummarybox", c.body);
    ASSERT_FALSE(Flag(env.Get("IsError"))) << c.body;
    std::set<std::string> on;
    for (const auto& [k, v] : env.Get("Data").ToMap().entries()) {
      if (Flag(v)) on.insert(k);
    }
    EXPECT_EQ(on, c.on) << c.body;
  }
}

// ---- cell detail ----

TEST_F(CopiedGridTest, CellDetailGroupsCountsAndShares) {
  // MSA of C0: one row per (receivercountry, iscrefid, iscdescription) of
  // records whose iscrefid is not "NULL"; SLA = distinct usable slaid.
  std::map<std::string, std::set<std::string>> msa;
  for (const R& r : records_) {
    if (r["active"] != "Y" || r["receivercountry"] != "C0" || r["iscrefid"] == "NULL") continue;
    // Taking the reference creates the entry before slaid is looked at, so an iscrefid without a
    // usable slaid is still expected as a row, with SLA 0.
    auto& s = msa[r["iscrefid"]];
    if (r["slaid"] != "NULL" && !r["slaid"].empty()) s.insert(r["slaid"]);
  }
  const M d = Data("processnamesummarydetail",
                   R"({"CountField":"MSA","DetailFilter":{"receivercountry":"C0","MSA":3,"index":1,"a|b":1,"x":{"y":1}}})");
  EXPECT_EQ(d.GetInt("Count"), 0) << "a key no record holds (MSA) leaves no record";
  // The index sent in the filter must not narrow the result: all groups of C0 are expected.
  const M m = Data("processnamesummarydetail", R"({"CountField":"MSA","DetailFilter":{"receivercountry":"C0","index":1}})");
  const List rows = L(m.Get("Records"));
  ASSERT_EQ(rows.size(), msa.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const M r = rows.at(i).ToMap();
    EXPECT_EQ(r.GetInt("SLA"), static_cast<std::int64_t>(msa.at(r.GetString("iscrefid")).size()));
    // The answered index is the row's position, counted from 0.
    EXPECT_EQ(r.GetInt("index"), static_cast<std::int64_t>(i));
    EXPECT_TRUE(r.Has("suppliercount"));
  }

  // CTR: a row per usable contract (the supplier-type rule only guards
  // the distinct contract counts, which CTR does not take).
  std::set<std::string> contracts;
  for (const R& r : records_) {
    if (r["active"] == "Y" && r["receivercountry"] == "C2" && r["contractid"] != "NULL") contracts.insert(r["contractid"]);
  }
  const List ctr = L(Data("processnamesummarydetail", R"({"CountField":"CTR","DetailFilter":{"receivercountry":"C2"}})").Get("Records"));
  std::set<std::string> got;
  for (std::size_t i = 0; i < ctr.size(); ++i) got.insert(ctr.at(i).ToMap().GetString("contractid"));
  EXPECT_EQ(got, contracts);

  // TEAM: the shares add up to 1.
  const List team = L(Data("processnamesummarydetail", R"({"CountField":"TEAM","ReceiverCountry":["C1"]})").Get("Records"));
  ASSERT_FALSE(team.empty());
  double sum = 0;
  for (std::size_t i = 0; i < team.size(); ++i) sum += team.at(i).ToMap().GetFloat64("servicefte|total");
  EXPECT_NEAR(sum, 1.0, 1e-9);

  // iscrefid 12.6 (number or text) is compared as 13.
  Put(kRaw, M{{"_id", Value("num")}, {"active", Value("Y")}, {"iscrefid", Value(std::int64_t{13})},
              {"receivercountry", Value("NUM")}, {"slaid", Value("S")}});
  for (const char* v : {"12.6", R"("12.6")"}) {
    const M n = Data("processnamesummarydetail",
                     std::string(R"({"CountField":"SLA","DetailFilter":{"iscrefid":)") + v + "}}");
    EXPECT_EQ(n.GetInt("Count"), 1) << v;
  }
}

// ---- request names, failures and the gate ----

TEST_F(CopiedGridTest, RequestNamesAndFailures) {
  // The two names differ in one character, and "a.b" read as a pattern would match both. The
  // contains filter below must return just the first, which shows that the dot is taken literally.
  R odd;
  odd.f = {{"active", "Y"}, {"receivercountry", "OD"}, {"processname", "a.b"}, {"suppliertype", "IGS"}};
  Store(odd);
  odd.f["processname"] = "aXb";
  Store(odd);
  const std::string scope = R"("ReceiverCountry":["OD"],"Firstfilter":"L2","Skip":0,"Take":50,)";
  // Returns the process names as a set, so order does not matter. It uses EXPECT because gtest's
  // ASSERT macros need a function returning void. On an error answer the set comes out empty,
  // hence the separate check that IsError is false.
  auto processes = [&](const std::string& extra) {
    const M env = Envelope("processnamesummary", "{" + scope + extra + "}");
    EXPECT_FALSE(Flag(env.Get("IsError"))) << extra << " " << toolkit::JsonString(Value(env));
    std::set<std::string> out;
    const List l = L(env.Get("Data").ToMap().Get("Records"));
    for (std::size_t i = 0; i < l.size(); ++i) out.insert(l.at(i).ToMap().GetString("processname"));
    return out;
  };
  const std::set<std::string> both = {"a.b", "aXb"};
  EXPECT_EQ(processes(R"("Filter":{"Logic":"and","Filters":[{"Field":"processname","Operator":"contains","Value":"a.b"}]})"),
            std::set<std::string>{"a.b"});
  // "does not contain": the value nowhere in the field, in any letter case.
  EXPECT_EQ(processes(R"("Filter":{"Logic":"and","Filters":[{"Field":"ProcessName","Operator":"doesnotcontain","Value":"A"}]})"),
            std::set<std::string>{});
  // The lower-case "x" is found in "aXb", so only "a.b" stays. In the case before, "A" is found in
  // both names and nothing stays.
  EXPECT_EQ(processes(R"("Filter":{"Logic":"and","Filters":[{"Field":"ProcessName","Operator":"doesnotcontain","Value":"x"}]})"),
            std::set<std::string>{"a.b"});
  // An operator name in place of a field matches no record and is not an error.
  EXPECT_EQ(processes(R"("Filter":{"Logic":"and","Filters":[{"Field":"$where","Operator":"eq","Value":"1"}]})"),
            std::set<std::string>{});
  // Neither record has the field, and a missing field counts as not equal, so both stay.
  EXPECT_EQ(processes(R"("Filter":{"Logic":"and","Filters":[{"Field":"nofield","Operator":"neq","Value":"1"}]})"), both);
  // With an empty Logic the filter is not applied at all; otherwise "zz" would have left nothing.
  EXPECT_EQ(processes(R"("Filter":{"Logic":"","Filters":[{"Field":"processname","Operator":"eq","Value":"zz"}]})"), both);
  // A sort field or column starting with "$" is passed over, and the rows come back as if it had
  // not been sent.
  EXPECT_EQ(processes(R"("Sort":[{"field":"$natural","dir":"desc"}],"Secondfilter":["$x"])"), both);
  // An overlong filter value has to be reported as an error, not answered with an empty grid.
  const M longValue = Envelope("processnamesummary", "{" + scope + R"("Filter":{"Logic":"and","Filters":[{"Field":"processname","Operator":"eq","Value":")" +
                                                         std::string(600, 'x') + "\"}]}}");
  EXPECT_TRUE(Flag(longValue.Get("IsError")));
  EXPECT_TRUE(Flag(Envelope("processnamesummary", "{" + scope + R"("Sort":[{"field":5}]})").Get("IsError")));
  EXPECT_TRUE(Flag(Envelope("processnamesummary", "{" + scope + R"("Secondfilter":[1]})").Get("IsError")));
  // Operator-like and dotted keys in DetailFilter must not fail the request. What rows they lead
  // to is left open here.
  for (const char* df : {R"({"$gt":1})", R"({"a.b":1})"}) {
    const M env = Envelope("processnamesummarydetail", std::string(R"({"CountField":"L1","DetailFilter":)") + df + "}");
    EXPECT_FALSE(Flag(env.Get("IsError"))) << df;
  }
  // A plain text where a list is expected fails, and the message must not be the success text.
  const M bad = Envelope("processnamesummary", R"({"ReceiverCountry":"C1"})");
  EXPECT_TRUE(Flag(bad.Get("IsError")));
  EXPECT_NE(bad.GetString("Message"), "Get Data Success");

  // With no cursor to be had on the raw collection, both routes that read it must answer an error
  // carrying exactly this message. The one body serves both: the grid reads Firstfilter, the
  // detail reads CountField.
  faulty_->NoCursor(kRaw);
  for (const char* route : {"processnamesummary", "processnamesummarydetail"}) {
    const M env = Envelope(route, R"({"ReceiverCountry":["C1"],"Firstfilter":"L1","CountField":"L1","Take":5})");
    EXPECT_TRUE(Flag(env.Get("IsError"))) << route;
    EXPECT_EQ(env.GetString("Message"), "109. Cursor Not initialized..") << route;
  }
  // The first fault is removed before the next is set, so that the request gets as far as
  // fetching. The failure then comes in the middle of the read, and the records already fetched
  // must not be answered as a complete grid.
  faulty_->Clear();
  faulty_->FailFetchAfter(kRaw, 1);
  const M fetch = Envelope("processnamesummary", R"({"ReceiverCountry":["C1"],"Firstfilter":"L1","Take":5})");
  EXPECT_TRUE(Flag(fetch.Get("IsError")));
  faulty_->Clear();

  // An empty third argument makes the call one without a valid session. Each of the four routes
  // has to redirect it, and the faults are cleared beforehand so that they cannot influence the
  // answer.
  for (const char* route : {"processnamesummary", "processnamesummarydetail", "processnamesummaryfield",
                            "processnamesummarybox"}) {
    Answer a = Call(route, "{}", "");
    EXPECT_EQ(a.status, 307) << route;
    EXPECT_EQ(a.location, "/live/acluser/default") << route;
  }
  // Covers the whole test: neither the failed requests nor the redirected ones leave a document in
  // acl_logs.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

}  // namespace
