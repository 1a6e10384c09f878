// The detailed analysis grid of the OCIR analysis page through the
// framework's route table over an embedded database. Expected grids are
// counted here from the stored raw records with plain loops (a brute-force
// pivot), never with the routes' helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "acl/testing_store.h"
#include "edition/base/base.h"
#include "live/controllers/ociranalysis.h"
#include "live/widgets/steps.h"
#include "faultconn.h"
#include "grid_records.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using gridtest::R;
using gridtest::Records;
using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

// The path that the session test expects in the redirect when a route is called without a session.
constexpr const char* kLogin = "/live/acluser/default";
constexpr const char* kRaw = "RawOCIRTranche";

// False for a value that holds no boolean at all, so a key absent from an answer reads as an unset
// flag instead of being dereferenced.
bool Flag(const Value& v) { return v.AsBool() && *v.AsBool(); }
// A value that is not a list becomes an empty one. A wrong answer then shows up as a size or count
// mismatch in the calling test, which is why several tests first assert that the list has entries.
List L(const Value& v) {
  const List* l = v.AsList();
  return l ? *l : List::Make();
}

// Fixture with one set of raw records held twice: stored in the database under kRaw for the routes
// to read, and in records_ for the tests to count from. The routes run over faulty_, a wrapper
// around conn_, so a test can make a route's reads fail while the combination runs given conn_ go
// around the wrapper.
class DetailGridTest : public testsupport::RouteTest {
 protected:
  // The order matters: faulty_ wraps conn_, so the store must be set up first, and the routes are
  // started on faulty_ before the controller registers. base_->Path points at a randomly named
  // directory, which keeps parallel runs of the test program apart.
  void SetUp() override {
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_, "/live/ociranalysis/");
    app_ = fs::temp_directory_path() / ("detailgrid-" + toolkit::RandomString(8));
    fs::create_directories(app_);
    base_->Path = app_.string();
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirAnalysisController>(base_)));
    user_ = NewSession("pat", "pw-pat");
    records_ = Records();
    int n = 0;
    for (const R& r : records_) {
      // The ids are r0, r1 and so on in record order. The FTE is stored as a number under
      // servicefte, while the entries of r.f are stored as text, including the text "NULL" that
      // the tests treat as no value.
      M doc{{"_id", Value("r" + std::to_string(n++))}, {"servicefte", Value(r.fte)}};
      for (const auto& [k, v] : r.f) doc.Set(k, Value(v));
      Put(kRaw, doc);
    }
  }
  void TearDown() override {
    // The server and base_ are released before their directory goes. remove_all takes an error
    // code, so a failed removal does not throw out of the teardown.
    server_.reset();
    base_.reset();
    std::error_code ec;
    fs::remove_all(app_, ec);
    RouteTest::TearDown();
  }

  // The expected grids start from these records, because a record whose active field is not "Y"
  // must not add a row or a count to a grid.
  std::vector<R> Active() const {
    std::vector<R> out;
    for (const R& r : records_) {
      if (r["active"] == "Y") out.push_back(r);
    }
    return out;
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  // Temporary directory of one test, created in SetUp and removed in TearDown.
  fs::path app_;
  // The records as generated. Documents that a test puts into the collection later are not added
  // here, so counts made from this list do not see them.
  std::vector<R> records_;
};

using Cells = std::map<std::string, std::int64_t>;
using Grid = std::map<std::vector<std::string>, Cells>;

// The answer's rows as row values -> counts.
Grid Rows(const M& data, const std::vector<std::string>& fields, const std::vector<std::string>& codes) {
  // The key holds the row's values in the order of the given fields, so two grids compare equal
  // only if both were built with the same field order. Row order in the answer is lost here and
  // has to be checked separately.
  Grid g;
  const List rows = L(data.Get("Records"));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const M r = rows.at(i).ToMap();
    std::vector<std::string> key;
    for (const std::string& f : fields) key.push_back(r.GetString(f));
    Cells c;
    for (const std::string& code : codes) c[code] = r.GetInt(code);
    // Two answer rows with the same values collapse into one entry, the later one winning. A
    // duplicate row is therefore not visible in the map itself, which is one reason the tests also
    // compare Count with the number of rows.
    g[key] = c;
  }
  return g;
}

TEST_F(DetailGridTest, LivePivotEqualsBruteForce) {
  // Rows of level 2 in C1; L3, contracts and teams counted per row.
  std::map<std::vector<std::string>, std::set<std::string>> l3, ctr, team;
  // Rows are kept apart from the three count sets so that a row whose contracts are all "NULL"
  // still appears, with a CTR of 0.
  std::set<std::vector<std::string>> rows;
  for (const R& r : Active()) {
    // A level 2 row needs a process name, so "NULL" in that field drops the record from the grid
    // instead of forming a row of its own.
    if (r["receivercountry"] != "C1" || r["processname"] == "NULL") continue;
    const std::vector<std::string> key = {r["parentprocessname"], r["processname"], r["Global_Process_Owner"]};
    rows.insert(key);
    // A level 3 entry is identified by its whole path. The same service description under two
    // processes therefore counts as two, and a "NULL" description counts as none.
    if (r["servicedescription"] != "NULL") l3[key].insert(r["parentprocessname"] + "|" + r["processname"] + "|" + r["servicedescription"]);
    // Contracts are distinct pairs of id and description: K1 with two descriptions would count as
    // 2.
    if (r["contractid"] != "NULL") ctr[key].insert(r["contractid"] + "|" + r["contractdescription"]);
    // Unlike the other two counts, the supplier id has no "NULL" test here, so that text would
    // count as one team.
    team[key].insert(r["supplierid"]);
  }
  Grid want;
  // Indexing a set map with a row that has no entry creates an empty set, which yields the
  // expected zero.
  for (const auto& k : rows) want[k] = {{"L3", l3[k].size()}, {"CTR", ctr[k].size()}, {"TEAM", team[k].size()}};
  const std::vector<std::string> fields = {"parentprocessname", "processname", "Global_Process_Owner"};
  // The text stops right after "Take": so that the calls below can finish it with different page
  // sizes and otherwise ask for the same grid.
  const std::string req =
      R"({"ReceiverCountry":["C1"],"Firstfilter":"L2","Secondfilter":["L3","CTR","TEAM"],)"
      R"("Sort":[{"field":"CTR","dir":"desc"}],"Skip":0,"Take":)";
  M all = Data("processnamesummary", req + "1000}");
  EXPECT_EQ(all.GetInt("Count"), static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(Rows(all, fields, {"L3", "CTR", "TEAM"}), want);

  M page = Data("processnamesummary", req + "10}");
  // Count is the size of the whole grid, not of the page, so it must not change when Take drops
  // from 1000 to 10.
  EXPECT_EQ(page.GetInt("Count"), static_cast<std::int64_t>(want.size()));
  const List recs = L(page.Get("Records"));
  ASSERT_EQ(recs.size(), std::min<std::size_t>(10, want.size()));
  // Starts above any count these records can reach, so the first row passes and each later row is
  // compared with the one before it. Equal neighbours are allowed.
  std::int64_t last = 1 << 30;
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const M r = recs.at(i).ToMap();
    EXPECT_FALSE(r.Has("SortValue"));
    EXPECT_LE(r.GetInt("CTR"), last) << "descending contract counts";
    last = r.GetInt("CTR");
  }

  // TEAM rows carry the FTE of their grouped records, each once.
  std::map<std::vector<std::string>, std::set<std::pair<std::string, double>>> fteGroups;
  for (const R& r : Active()) {
    if (r["receivercountry"] != "C1" || (r["suppliertype"] != "IGS" && r["suppliertype"] != "Teams")) continue;
    // The set holds pairs of supplier type and FTE, so equal pairs within a team add up once. Two
    // IGS records of 1.5 give 1.5, while one IGS and one Teams record of 1.5 give 3.
    fteGroups[{r["functionname"], r["suppliername"], r["teamcostcentre"]}].insert({r["suppliertype"], r.fte});
  }
  M teams = Data("processnamesummary", R"({"ReceiverCountry":["C1"],"Firstfilter":"TEAM","Skip":0,"Take":100})");
  const List tr = L(teams.Get("Records"));
  ASSERT_EQ(tr.size(), fteGroups.size());
  for (std::size_t i = 0; i < tr.size(); ++i) {
    const M r = tr.at(i).ToMap();
    double sum = 0;
    // A row with an unexpected key finds an empty set and a sum of 0. The size check above,
    // together with this comparison, is what ties the answer's rows to the expected teams.
    for (const auto& g : fteGroups[{r.GetString("functionname"), r.GetString("suppliername"), r.GetString("teamcostcentre")}]) sum += g.second;
    EXPECT_DOUBLE_EQ(r.GetFloat64("fte"), sum);
  }
}

// The same view is asked twice: without a country filter, which reads the stored combinations, and
// with the three receiving countries listed, which pivots the raw records. Both must give the same
// rows and counts.
TEST_F(DetailGridTest, DefaultViewReadsCombinationsAsTheLivePath) {
  // Written without the outer braces so that the country filter can be put in front of it for the
  // live request.
  const std::string view = R"("Defaultfilter":["Receiver","Business"],"Firstfilter":"L1","Secondfilter":["BDG","SLA"],"Skip":0,"Take":1000)";
  // Before any run: no combination collection, no error.
  M before = Data("processnamesummary", "{" + view + "}");
  EXPECT_EQ(before.GetInt("Count"), 0);
  M boxBefore = Data("processnamesummarybox", "{" + view + "}");
  EXPECT_FALSE(*boxBefore.Get("BDG").AsBool());

  ASSERT_EQ(live::widgets::GridCombinationsOn(*conn_, kRaw, ""), "success");
  M def = Data("processnamesummary", "{" + view + "}");
  M live = Data("processnamesummary", R"({"ReceiverCountry":["C0","C1","C2"],)" + view + "}");
  const std::vector<std::string> fields = {"categoryname_", "receivercountry", "receiverlegalentity",
                                           "parentprocessname", "Global_Process_Owner"};
  // Without this check two empty grids would agree and the comparison below would prove nothing.
  EXPECT_GT(def.GetInt("Count"), 0);
  EXPECT_EQ(def.GetInt("Count"), live.GetInt("Count"));
  EXPECT_EQ(Rows(def, fields, {"BDG", "SLA"}), Rows(live, fields, {"BDG", "SLA"}));

  // Independently: BDG per row = distinct (buildingid, buildingname) not NULL.
  std::map<std::vector<std::string>, std::set<std::string>> bdg;
  for (const R& r : Active()) {
    std::vector<std::string> k = {r["categoryname_"], r["receivercountry"], r["receiverlegalentity"],
                                  r["parentprocessname"], r["Global_Process_Owner"]};
    // The entry is created before the building is tested, so a row with no building is still
    // expected, with a count of 0.
    auto& s = bdg[k];
    // The set takes the id alone. This equals a count of id and name pairs as long as each id goes
    // with a single name in the records.
    if (r["buildingid"] != "NULL") s.insert(r["buildingid"]);
  }
  const Grid got = Rows(def, fields, {"BDG"});
  ASSERT_EQ(got.size(), bdg.size());
  // A row missing from the answer makes at() throw, which fails the test just as a wrong count
  // does.
  for (const auto& [k, s] : bdg) EXPECT_EQ(got.at(k).at("BDG"), static_cast<std::int64_t>(s.size()));

  // The box flags of the view; TEAM as row code has no presence test.
  M box = Data("processnamesummarybox", "{" + view + "}");
  EXPECT_TRUE(*box.Get("BDG").AsBool());
  EXPECT_TRUE(*box.Get("L1").AsBool());
}

// Covers each non-empty choice of the four views. For each one, the stored collection is compared
// with the copy written through queries, then checked for its document layout, and finally
// compared with what the live route answers for each of the thirteen row codes.
TEST_F(DetailGridTest, EveryCombinationCollectionHoldsTheLiveGridOfItsViewsAndRowCodes) {
  ASSERT_EQ(live::widgets::GridCombinationsOn(*conn_, kRaw, ""), "success");
  // Through queries (a connection that is not the database's own): the same
  // documents in the same order.
  ASSERT_EQ(live::widgets::GridCombinationsOn(*faulty_, kRaw, "_q"), "success");

  // The column codes in alphabetical order: the documents' and the run's.
  const std::vector<std::string> codes = {"BDG", "CTR", "DC", "ES", "FMI", "IS", "L1", "L2", "L3", "MSA", "SLA", "TEAM", "TPV"};
  std::string secondfilter;
  for (const std::string& c : codes) secondfilter += (secondfilter.empty() ? "\"" : ",\"") + c + "\"";
  // From the short names used in collection names to the view names a request uses in
  // Defaultfilter.
  const std::map<std::string, std::string> viewNames = {{"BP", "Business"}, {"PF", "Product"}, {"RCV", "Receiver"}, {"SPL", "Supplier"}};
  const std::vector<std::string> views = {"BP", "PF", "RCV", "SPL"};
  int collections = 0;
  // Each bit of the mask stands for one entry of views. Mask 5 has bits 0 and 2 set, giving the
  // collection BP_RCV and the filter "Business","Receiver". Starting at 1 leaves out the empty
  // choice.
  for (unsigned mask = 1; mask < 16; ++mask) {
    std::string name, defaultfilter;
    for (unsigned v = 0; v < 4; ++v) {
      if (!(mask & (1u << v))) continue;
      name += (name.empty() ? "" : "_") + views[v];
      defaultfilter += (defaultfilter.empty() ? "\"" : ",\"") + viewNames.at(views[v]) + "\"";
    }
    SCOPED_TRACE(name);
    ++collections;
    const std::vector<M> stored = Docs(name);
    const std::vector<M> queried = Docs(name + "_q");
    ASSERT_EQ(stored.size(), queried.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
      std::vector<std::uint8_t> a, b;
      // Comparing the encoded bytes also catches a different key order or number type, which a
      // comparison of values could miss. A true result from ToBson means the encoding failed.
      ASSERT_FALSE(toolkit::ToBson(stored[i], a));
      ASSERT_FALSE(toolkit::ToBson(queried[i], b));
      ASSERT_EQ(a, b) << i;
    }

    // Shape: "_id" {key5Type, the row fields}, key5Type, the same fields, then
    // the thirteen counts as 64-bit integers; row codes one after another.
    std::map<std::string, std::multiset<std::vector<std::string>>> byRowCode;
    std::vector<std::string> order;
    for (const M& d : stored) {
      const std::vector<std::string> keys = d.Keys();
      // Two leading keys and thirteen counts make 15 keys at least. The iterator arithmetic below
      // relies on this, which is why it is an assertion that stops the test.
      ASSERT_GE(keys.size(), 2 + codes.size());
      ASSERT_EQ(keys[0], "_id");
      ASSERT_EQ(keys[1], "key5Type");
      // The row fields are what remains between the two leading keys and the thirteen counts: a
      // document with 20 keys has five of them.
      const std::vector<std::string> fields(keys.begin() + 2, keys.end() - static_cast<std::ptrdiff_t>(codes.size()));
      EXPECT_EQ(std::vector<std::string>(keys.end() - static_cast<std::ptrdiff_t>(codes.size()), keys.end()), codes);
      const M id = d.Get("_id").ToMap();
      std::vector<std::string> idKeys = {"key5Type"};
      idKeys.insert(idKeys.end(), fields.begin(), fields.end());
      EXPECT_EQ(id.Keys(), idKeys);
      const std::string rowCode = d.GetString("key5Type");
      EXPECT_EQ(id.GetString("key5Type"), rowCode);
      // A code is noted whenever it differs from the previous document's. If the documents of a
      // row code were split into two runs, the code would appear twice here and the comparison
      // with present would fail.
      if (order.empty() || order.back() != rowCode) order.push_back(rowCode);
      std::vector<std::string> row;
      for (const std::string& f : fields) {
        EXPECT_EQ(id.GetString(f), d.GetString(f));
        row.push_back(f + "=" + d.GetString(f));
      }
      for (const std::string& c : codes) {
        // Tests the stored type, not the value: a count of 0 passes, a count stored as another
        // number type does not.
        EXPECT_TRUE(d.Get(c).AsInt64()) << c;
        row.push_back(c + "=" + std::to_string(d.GetInt(c)));
      }
      byRowCode[rowCode].insert(row);
    }
    std::vector<std::string> present;
    // Row codes that produced no documents are left out, so the expected order is that of codes
    // without gaps.
    for (const std::string& c : codes) {
      if (byRowCode.count(c)) present.push_back(c);
    }
    EXPECT_EQ(order, present);  // each row code once, in the run's order

    // Contents: the live grid over every receiving country (counted record by
    // record by the route) with the same views, row code and all columns.
    for (const std::string& rowCode : codes) {
      const M live = Data("processnamesummary", R"({"ReceiverCountry":["C0","C1","C2"],"Defaultfilter":[)" + defaultfilter +
                                                    R"(],"Firstfilter":")" + rowCode + R"(","Secondfilter":[)" + secondfilter +
                                                    R"(],"Skip":0,"Take":100000})");
      const List rows = L(live.Get("Records"));
      std::multiset<std::vector<std::string>> want;
      // For a row code without documents this creates an empty set. The live grid must then be
      // empty as well, since one row in want would already make the two differ.
      const auto& got = byRowCode[rowCode];
      // The field names are recovered from the labels of one stored row: "receivercountry=C1"
      // gives receivercountry, while "BDG=2" is dropped because BDG is a count code. The live rows
      // are then written in the same order, as the texts are compared position by position.
      const std::vector<std::string> fields =
          got.empty() ? std::vector<std::string>() : [&] {
            std::vector<std::string> f;
            for (const std::string& cell : *got.begin()) {
              const std::string k = cell.substr(0, cell.find('='));
              if (std::find(codes.begin(), codes.end(), k) == codes.end()) f.push_back(k);
            }
            return f;
          }();
      for (std::size_t i = 0; i < rows.size(); ++i) {
        const M r = rows.at(i).ToMap();
        std::vector<std::string> row;
        for (const std::string& f : fields) row.push_back(f + "=" + r.GetString(f));
        for (const std::string& c : codes) row.push_back(c + "=" + std::to_string(r.GetInt(c)));
        want.insert(row);
      }
      EXPECT_EQ(live.GetInt("Count"), static_cast<std::int64_t>(got.size())) << rowCode;
      EXPECT_EQ(got, want) << rowCode;
    }
  }
  // Four views give 2^4 - 1 = 15 non-empty choices. The count shows that the loop really visited
  // them.
  EXPECT_EQ(collections, 15);
}

// For each cell of a small grid, the row's own values are sent back as DetailFilter, and the
// number of distinct ids in the detail must equal the number shown in the cell.
TEST_F(DetailGridTest, CellDetailMatchesTheCell) {
  const std::string req = R"({"ReceiverCountry":["C2"],"Defaultfilter":["Receiver"],"Firstfilter":"L1","Secondfilter":["CTR","SLA","BDG"],"Skip":0,"Take":100})";
  M grid = Data("processnamesummary", req);
  const List rows = L(grid.Get("Records"));
  ASSERT_FALSE(rows.empty());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const M row = rows.at(i).ToMap();
    for (const char* code : {"CTR", "SLA", "BDG"}) {
      const std::string detail = R"({"ReceiverCountry":["C2"],"Firstfilter":"L1","CountField":")" + std::string(code) +
                                 R"(","DetailFilter":{"receivercountry":")" + row.GetString("receivercountry") +
                                 R"(","receiverlegalentity":")" + row.GetString("receiverlegalentity") +
                                 R"(","parentprocessname":")" + row.GetString("parentprocessname") +
                                 R"(","Global_Process_Owner":")" + row.GetString("Global_Process_Owner") + R"("}})";
      M d = Data("processnamesummarydetail", detail);
      // code is a plain character pointer, so one side is made a std::string to compare text and
      // not addresses.
      const std::string idField = code == std::string("CTR") ? "contractid" : code == std::string("SLA") ? "slaid" : "buildingid";
      std::set<std::string> ids;
      const List recs = L(d.Get("Records"));
      // Several detail records may share an id, hence the set. An id of "NULL" in the detail would
      // count as one more and break the equality with the cell.
      for (std::size_t j = 0; j < recs.size(); ++j) ids.insert(recs.at(j).ToMap().GetString(idField));
      // The grid's CTR counts contracts of every supplier type, as the cell does.
      EXPECT_EQ(static_cast<std::int64_t>(ids.size()), row.GetInt(code)) << code << " " << detail;
    }
  }
  // FMI with IS lists FMIs with the name of their internal FMI system.
  M fmi = Data("processnamesummarydetail", R"({"Firstfilter":"FMI","CountField":"IS"})");
  std::set<std::string> want;
  for (const R& r : records_) {
    if (r["suppliertype"] == "FMI_System" && r["systemexternalyn"] != "Y") want.insert(r["subgroupid"]);
  }
  const List recs = L(fmi.Get("Records"));
  ASSERT_FALSE(recs.empty());
  for (std::size_t j = 0; j < recs.size(); ++j) {
    EXPECT_TRUE(recs.at(j).ToMap().Has("systemname"));
  }
}

TEST_F(DetailGridTest, FieldListAndBoxFlags) {
  // The wanted list is compared in order, since the order of the fields is part of the answer.
  struct Case {
    std::string body;
    std::vector<std::string> want;
  };
  // The first case asks for suppliername in Secondfilter, yet the field appears once, ahead of the
  // IS count. In the third, lower-case "team" adds no row fields, the repeated "Product" counts
  // once and the short name "BP" is not accepted as a view.
  const Case cases[] = {
      {R"({"Defaultfilter":["Supplier","Receiver"],"Firstfilter":"ES","Secondfilter":["IS","suppliername"]})",
       {"suppliercountry", "supplierlegalentity", "receivercountry", "receiverlegalentity", "suppliername",
        "systemshublocation", "IS"}},
      {R"({"Firstfilter":"TEAM"})", {"functionname", "suppliername", "teamcostcentre"}},
      {R"({"Firstfilter":"team","Defaultfilter":["Product","Product","BP"]})", {"productfunction"}},
      {R"({})", {}},
  };
  for (const Case& c : cases) {
    M d = Data("processnamesummaryfield", c.body);
    std::vector<std::string> got;
    const List l = L(d.Get("Records"));
    for (std::size_t i = 0; i < l.size(); ++i) got.push_back(*l.at(i).AsString());
    EXPECT_EQ(got, c.want) << c.body;
  }
  // A number in place of the row code must come back as an error answer, not be read as text or
  // ignored.
  EXPECT_TRUE(Flag(Call("processnamesummaryfield", R"({"Firstfilter":3})").json.ToMap().Get("IsError")));

  M team = Data("processnamesummarybox", R"({"Firstfilter":"TEAM","Productfunction":["-misc"]})");
  for (const char* off : {"ES", "IS", "TPV", "CTR"}) EXPECT_FALSE(*team.Get(off).AsBool()) << off;
  for (const char* on : {"TEAM", "L1", "BDG", "SLA"}) EXPECT_TRUE(*team.Get(on).AsBool()) << on;
  // The FMI box is lit by groups of supplier type "FMI", whatever the row.
  struct FmiCase {
    const char* body;
    bool fmi;
  };
  // The supplier type must be exactly "FMI": FMI_System and FMI_TPS do not light the box, while a
  // list that mixes FMI with IGS does. The last case shows that the flag follows the records
  // found, not the request, because no record lies in that region.
  const FmiCase fmiCases[] = {
      {R"({"Firstfilter":"L1","Suppliertype":["FMI"]})", true},
      {R"({"Firstfilter":"L1","Suppliertype":["IGS","Teams"]})", false},
      {R"({"Firstfilter":"L1","Suppliertype":["FMI_System","FMI_TPS"]})", false},
      {R"({"Firstfilter":"IS","Suppliertype":["FMI"]})", true},
      {R"({"Firstfilter":"IS","Suppliertype":["Systems"]})", false},
      {R"({"Firstfilter":"TPV","Suppliertype":["FMI","IGS"]})", true},
      {R"({"Firstfilter":"TEAM","Suppliertype":["Teams"]})", false},
      {R"({"Firstfilter":"L1","Region":["nowhere"],"Suppliertype":["FMI"]})", false},
  };
  for (const FmiCase& c : fmiCases) {
    const M box = Data("processnamesummarybox", c.body);
    // Asserts that the answer holds a boolean under FMI before it is dereferenced below.
    ASSERT_TRUE(box.Get("FMI").AsBool()) << c.body;
    EXPECT_EQ(*box.Get("FMI").AsBool(), c.fmi) << c.body;
  }
  M fmiOnly = Data("processnamesummarybox", R"({"Firstfilter":"L1","Suppliertype":["FMI"]})");
  EXPECT_TRUE(*fmiOnly.Get("CTR").AsBool());
}

TEST_F(DetailGridTest, RequestTextNeverReachesTheDatabaseUnchecked) {
  const std::string view = R"("ReceiverCountry":["C0","C1","C2"],"Defaultfilter":["Receiver"],"Firstfilter":"L2","Secondfilter":["L1"],"Skip":0,"Take":1000)";
  // Wraps one filter condition into the "and" group that the grid request expects, keeping the
  // rest of the request the same for each operator.
  auto grid = [&](const std::string& filter) {
    return Data("processnamesummary", "{" + view + R"(,"Filter":{"Logic":"and","Filters":[)" + filter + "]}}");
  };
  // A condition on an operator name yields an empty grid. A sort on such a name, checked next, is
  // treated differently: it leaves the number of rows unchanged.
  EXPECT_EQ(grid(R"({"Field":"$where","Operator":"eq","Value":"1"})").GetInt("Count"), 0);
  EXPECT_EQ(Data("processnamesummary", "{" + view + R"(,"Sort":[{"field":"$x","dir":"desc"}]})").GetInt("Count"),
            Data("processnamesummary", "{" + view + "}").GetInt("Count"));

  // Each operator keeps the process names it should (a literal value, any
  // letter case; the negated ones want a name of at least one character).
  auto lower = [](std::string s) {
    // The cast to unsigned char is required because tolower is undefined for negative values other
    // than EOF.
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  struct OpCase {
    const char* op;
    const char* value;
    std::function<bool(const std::string&)> keeps;  // on the lower-cased name
  };
  // The values mix letter cases on purpose, while the predicates compare with lower-case text.
  // "a.b" contains a dot so that a value used as a pattern would also match a name such as "axb",
  // which the literal search here rejects.
  const std::vector<OpCase> ops = {
      {"contains", "a.b", [](const std::string& p) { return p.find("a.b") != std::string::npos; }},
      {"eq", "ab0", [](const std::string& p) { return p == "ab0"; }},
      {"neq", "AB", [](const std::string& p) { return !p.empty() && p != "ab"; }},
      {"doesnotcontain", "AB", [](const std::string& p) { return !p.empty() && p.find("ab") == std::string::npos; }},
      {"startswith", "AB", [](const std::string& p) { return p.rfind("ab", 0) == 0; }},
  };
  auto names = [](const M& d) {
    std::set<std::string> s;
    const List l = L(d.Get("Records"));
    for (std::size_t i = 0; i < l.size(); ++i) s.insert(l.at(i).ToMap().GetString("processname"));
    return s;
  };
  std::set<std::string> seenAnswers;
  for (const OpCase& c : ops) {
    std::set<std::string> want;
    // The grid condition on processname stands in for the level's NULL test.
    for (const R& r : Active()) {
      // The test runs on the lower-cased name, but the name is kept as stored, since that is how
      // the answer returns it. With neq AB, a process name of "NULL" is kept too.
      if (c.keeps(lower(r["processname"]))) want.insert(r["processname"]);
    }
    const std::string filter =
        std::string(R"({"Field":"ProcessName","Operator":")") + c.op + R"(","Value":")" + c.value + R"("})";
    const std::set<std::string> got = names(grid(filter));
    EXPECT_EQ(got, want) << c.op;
    std::string joined;
    for (const std::string& n : got) joined += n + "|";
    seenAnswers.insert(joined);
  }
  // Five operators must give five different sets. If two were handled alike, or the records could
  // not tell them apart, this would fail.
  EXPECT_EQ(seenAnswers.size(), ops.size()) << "each operator selects its own set of names";

  // Cell detail: an operator key matches nothing; an operator value is refused.
  EXPECT_EQ(Data("processnamesummarydetail", R"({"CountField":"CTR","DetailFilter":{"$where":"1"}})").GetInt("Count"), 0);
  Answer refused = Call("processnamesummarydetail", R"({"CountField":"CTR","DetailFilter":{"receivercountry":{"$ne":""}}})");
  EXPECT_TRUE(Flag(refused.json.ToMap().Get("IsError"))) << refused.body;
  // An operator document in a list is refused before the query.
  Answer listOp = Call("processnamesummary", R"({"ReceiverCountry":[{"$ne":"x"}],"Firstfilter":"L1"})");
  EXPECT_TRUE(Flag(listOp.json.ToMap().Get("IsError"))) << listOp.body;
  // A negative page is refused; the server goes on.
  EXPECT_TRUE(Flag(Call("processnamesummary", R"({"ReceiverCountry":["C1"],"Firstfilter":"L1","Skip":-1,"Take":5})")
                       .json.ToMap().Get("IsError")));
  EXPECT_EQ(Call("processnamesummaryfield", "{}").status, 200);
}

TEST_F(DetailGridTest, FailuresAndSessionGate) {
  for (const char* route : {"processnamesummary", "processnamesummarydetail", "processnamesummaryfield",
                            "processnamesummarybox", "processnamesummaryexcel"}) {
    // The empty third argument makes the call without a session, which each route must answer with
    // the redirect before anything else.
    Answer a = Call(route, "{}", "");
    EXPECT_EQ(a.status, 307) << route;
    EXPECT_EQ(a.location, kLogin) << route;
  }
  const std::string live = R"({"ReceiverCountry":["C1"],"Firstfilter":"L1","Secondfilter":["CTR"],"Skip":0,"Take":5})";
  // From here the routes get no cursor on the raw records. The grid and the box report this in the
  // message of their envelope, whereas the export answers with the bare text.
  faulty_->NoCursor(kRaw);
  M env = Call("processnamesummary", live).json.ToMap();
  EXPECT_TRUE(Flag(env.Get("IsError")));
  EXPECT_EQ(env.GetString("Message"), "109. Cursor Not initialized..");
  EXPECT_EQ(Call("processnamesummarybox", live).json.ToMap().GetString("Message"), "109. Cursor Not initialized..");
  EXPECT_EQ(*Call("processnamesummaryexcel", live).json.AsString(), "109. Cursor Not initialized..");
  // Each fault is cleared before the next is set, so that the message checked belongs to one fault
  // alone.
  faulty_->Clear();
  // The read breaks after two documents. The answer must then be an error and not a grid counted
  // from the part already read. Just the number at the start of the message is fixed.
  faulty_->FailFetchAfter(kRaw, 2);
  env = Call("processnamesummary", live).json.ToMap();
  EXPECT_TRUE(Flag(env.Get("IsError")));
  EXPECT_EQ(env.GetString("Message").rfind("115. ", 0), 0u) << env.GetString("Message");
  faulty_->Clear();
  // Without a country filter the request reads the stored combinations, and Receiver with Business
  // is the collection BP_RCV. The message of this path carries no number, unlike that of the live
  // path.
  faulty_->NoCursor("BP_RCV");
  env = Call("processnamesummary", R"({"Defaultfilter":["Receiver","Business"],"Firstfilter":"L1","Skip":0,"Take":5})").json.ToMap();
  EXPECT_TRUE(Flag(env.Get("IsError")));
  EXPECT_EQ(env.GetString("Message"), "Cursor Not initialized..");
}

// The sheet of an export as rows of texts, read back with openpyxl.
std::vector<std::vector<std::string>> ReadSheet(const std::string& file, std::string& sheetName) {
  // The Python script writes the sheet's title on the first line and then one line per row, with
  // cells joined by the character 0x1f and empty cells as empty text. Splitting it again relies on
  // no cell containing a line break or that character. Needs python3 with openpyxl at the given
  // path.
  const std::string out = file + ".txt";
  const std::string cmd = "/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); ws=wb.worksheets[0]; "
                          "f=open(sys.argv[2],'w'); f.write(ws.title+'\\n'); "
                          "[f.write('\\x1f'.join('' if c is None else str(c) for c in r)+'\\n') for r in ws.iter_rows(values_only=True)]\" '" +
                          file + "' '" + out + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(out);
  std::getline(in, sheetName);
  std::vector<std::vector<std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> cells;
    std::size_t from = 0;
    // The cell is stored before the end is tested, so a trailing empty cell is kept: "a" followed
    // by the separator gives two cells, and an empty line gives one. The column counts checked by
    // the export test depend on this.
    for (;;) {
      const std::size_t at = line.find('\x1f', from);
      cells.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
      if (at == std::string::npos) break;
      from = at + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

// The grid answer serves as the expectation for the export: the same request goes to both routes,
// and the sheet must show the same rows in the same order. The header, an empty result and two
// simultaneous exports follow.
TEST_F(DetailGridTest, ExportWritesTheGridsOwnRows) {
  // Records where one column's rules decide alone: a contract without a
  // building, a building without a contract, an outside system.
  auto put = [&](const std::string& id, std::map<std::string, std::string> f) {
    // Starts from a copy of an ordinary record so that the fields not named in f keep plausible
    // values. The copy goes to the database and records_ stays as it was.
    R r = records_[7];
    for (auto& [k, v] : f) r.f[k] = v;
    M doc{{"_id", Value(id)}, {"servicefte", Value(1.5)}};
    for (const auto& [k, v] : r.f) doc.Set(k, Value(v));
    Put(kRaw, doc);
  };
  put("x1", {{"receivercountry", "C9"}, {"suppliertype", "IGS"}, {"contractid", "K7"}, {"buildingid", "NULL"}});
  put("x2", {{"receivercountry", "C9"}, {"suppliertype", "Teams"}, {"contractid", "NULL"}, {"buildingid", "B7"}});
  put("x3", {{"receivercountry", "C9"}, {"suppliertype", "Systems"}, {"systemexternalyn", "Y"}, {"contractid", "K8"}});
  // Must come after the three records are stored: the default view below reads the combinations,
  // which would otherwise not exist.
  ASSERT_EQ(live::widgets::GridCombinationsOn(*conn_, kRaw, ""), "success");

  struct Case {
    const char* name;
    std::string request;  // the grid request without paging
    std::vector<std::string> codes;  // its Secondfilter
  };
  const std::vector<Case> cases = {
      {"default view", R"("Defaultfilter":["Receiver","Supplier"],"Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA"])", {"BDG", "CTR", "SLA"}},
      {"live pivot", R"("ReceiverCountry":["C1","C9"],"Defaultfilter":["Receiver"],"Firstfilter":"L1","Secondfilter":["BDG","CTR","SLA","IS","ES"])", {"BDG", "CTR", "SLA", "IS", "ES"}},
      {"sorted by a count", R"("SupplierCountry":["S1","S2"],"Defaultfilter":["Supplier"],"Firstfilter":"L2","Secondfilter":["CTR","MSA"],"Sort":[{"field":"CTR","dir":"desc"}])", {"CTR", "MSA"}},
      {"teams", R"("ReceiverCountry":["C0","C9"],"Firstfilter":"TEAM","Secondfilter":["TEAM","CTR"])", {"TEAM", "CTR"}},
      {"systems", R"("ReceiverCountry":["C0","C2","C9"],"Defaultfilter":["Business"],"Firstfilter":"IS","Secondfilter":["IS","DC","BDG"])", {"IS", "DC", "BDG"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The export has no paging, so the grid is asked for in one page large enough to hold it
    // whole.
    const M grid = Data("processnamesummary", "{" + c.request + R"(,"Skip":0,"Take":100000})");
    const List want = L(grid.Get("Records"));
    ASSERT_GT(want.size(), 0u);
    // The columns the page shows: the field list without the counts.
    const M fieldList = Data("processnamesummaryfield", "{" + c.request + "}");
    std::vector<std::string> fields;
    const std::vector<std::string>& codes = c.codes;
    for (const Value& v : L(fieldList.Get("Records")).items()) {
      const std::string f = *v.AsString();
      // The counts are taken out here because the sheet shows them after the row fields, in the
      // order of codes.
      if (f != "servicefte" && std::find(codes.begin(), codes.end(), f) == codes.end()) fields.push_back(f);
    }
    // The field list for TEAM names no FTE column, but the grid rows and the sheet have one,
    // placed between the row fields and the counts.
    if (c.request.find(R"("Firstfilter":"TEAM")") != std::string::npos) fields.push_back("fte");

    Answer a = Call("processnamesummaryexcel", "{" + c.request + "}");
    const M ok = a.json.ToMap();
    ASSERT_TRUE(Flag(ok.Get("Success"))) << a.body;
    std::string sheet;
    // The two parts are joined without a separator, so the path in the answer has to end with one.
    const auto rows = ReadSheet(ok.GetString("path") + ok.GetString("msg"), sheet);
    ASSERT_EQ(rows.size(), want.size() + 1) << "a header, then one line per grid row";
    EXPECT_EQ(rows[0].size(), fields.size() + codes.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const M g = want.at(i).ToMap();
      const auto& line = rows[i + 1];
      ASSERT_EQ(line.size(), fields.size() + codes.size()) << i;
      for (std::size_t j = 0; j < fields.size(); ++j) {
        if (fields[j] == "fte") {
          // The number went through the workbook and Python's text form, so it is compared with a
          // tolerance. The counts below must match as exact text: 3, not 3.0.
          EXPECT_NEAR(std::stod(line[j]), g.GetFloat64("fte"), 1e-9) << i;
        } else {
          EXPECT_EQ(line[j], g.GetString(fields[j])) << i << " " << fields[j];
        }
      }
      for (std::size_t j = 0; j < codes.size(); ++j) {
        EXPECT_EQ(line[fields.size() + j], std::to_string(g.GetInt(codes[j]))) << i << " " << codes[j];
      }
    }
  }

  // The header: the page's titles, each legal entity after its country.
  const std::string req =
      R"({"Defaultfilter":["Receiver"],"Firstfilter":"L1","Secondfilter":["CTR","SLA","IS"],)"
      R"("Title":["Receiver","Level 1","Owner","CTR","SLA","IS"]})";
  Answer a = Call("processnamesummaryexcel", req);
  const M ok = a.json.ToMap();
  ASSERT_TRUE(Flag(ok.Get("Success"))) << a.body;
  EXPECT_EQ(ok.GetString("msg").rfind("DetailedAnalysis", 0), 0u);
  std::string sheet;
  auto rows = ReadSheet(ok.GetString("path") + ok.GetString("msg"), sheet);
  EXPECT_EQ(sheet, "Detailed Analysis");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Receiver", "Receiver Legal Entity", "Level 1", "Owner", "CTR", "SLA", "IS"}));

  // No match: the sheet exists without rows; two exports at once: two files.
  Answer none = Call("processnamesummaryexcel", R"({"ReceiverCountry":["nowhere"],"Firstfilter":"L1"})");
  rows = ReadSheet(none.json.ToMap().GetString("path") + none.json.ToMap().GetString("msg"), sheet);
  EXPECT_EQ(sheet, "Detailed Analysis");
  // Not even the header line is written when nothing matches.
  EXPECT_TRUE(rows.empty());
  std::string n1, n2;
  // Each thread writes its own string, and both are joined before the strings are read. Equal
  // names would mean that one export could overwrite the other.
  std::thread t1([&] { n1 = Call("processnamesummaryexcel", req).json.ToMap().GetString("msg"); });
  std::thread t2([&] { n2 = Call("processnamesummaryexcel", req).json.ToMap().GetString("msg"); });
  t1.join();
  t2.join();
  EXPECT_NE(n1, n2);
  EXPECT_TRUE(fs::exists(fs::path(ok.GetString("path")) / n1));
  EXPECT_TRUE(fs::exists(fs::path(ok.GetString("path")) / n2));
}

// The code flags' answers are the bytes the former grouping by every row
// field gave (kept in box_answers.txt, one answer per line in kBoxBodies'
// order), on records whose supplier type and row fields are missing, null,
// empty and of other kinds than text.
TEST_F(DetailGridTest, BoxFlagsAnswersAreTheRecordedBytes) {
  const std::vector<Value> types = {Value("FMI"),   Value(),           Value("FMI_TPS"),
                                    Value(""),      Value(std::int32_t(1)), Value(true),
                                    Value("FMI_System"), Value(2.5),  Value("Teams")};
  // The 27 documents go through the nine positions three times. Documents 8, 17 and 26 get no
  // suppliertype key at all, while 1, 10 and 19 hold an explicit null, so missing and null are
  // both present.
  for (std::size_t i = 0; i < 27; ++i) {
    M doc{{"_id", Value("mixed" + std::to_string(i))}, {"active", Value("Y")}};
    if (i % 9 != 8) doc.Set("suppliertype", types[i % types.size()]);
    // Multiples of 4 get null, and of the rest the multiples of 3 get C1 and the others MX: 4 is
    // null, 5 is MX, 6 is C1.
    doc.Set("receivercountry", i % 4 == 0 ? Value() : Value(i % 3 ? "MX" : "C1"));
    doc.Set("parentprocessname", i % 5 == 0 ? Value(std::int64_t(i)) : Value("P" + std::to_string(i % 3)));
    // Even documents lack this key. Odd ones alternate between the text "NULL" (1, 5, 9) and an
    // empty text (3, 7, 11).
    if (i % 2) doc.Set("supplierlegalentity", Value(i % 4 == 1 ? "NULL" : ""));
    doc.Set("productfunction", Value(i % 3 == 0 ? "-misc" : "Pay"));
    Put(kRaw, doc);
  }
  // The position of a body is the line number of its answer in the file, so inserting or moving
  // one means recording the answers again.
  const std::vector<std::string> bodies = {
      R"({"Firstfilter":"L1"})",
      R"({"Firstfilter":"TEAM","Productfunction":["-misc"]})",
      R"({"Firstfilter":"ES","ReceiverCountry":["MX"]})",
      R"({"Firstfilter":"IS","Suppliertype":["FMI","FMI_TPS"]})",
      R"({"Firstfilter":"CTR","Productfunction":["Pay"]})",
      R"({"Firstfilter":"TPV","ReceiverCountry":["C1"]})",
      R"({"Firstfilter":"L2","Suppliertype":["FMI_System","Teams"]})",
      R"({"Firstfilter":"","Productfunction":["-misc"],"ReceiverCountry":["MX"]})",
      R"({"Firstfilter":"L3","Region":["nowhere"]})",
  };
  std::vector<std::string> got;
  for (const std::string& body : bodies) {
    const Answer a = Call("processnamesummarybox", body);
    ASSERT_EQ(a.status, 200) << body;
    // The file keeps one answer per line, so a line break inside an answer would shift those after
    // it.
    ASSERT_EQ(a.body.find('\n'), std::string::npos) << body;
    std::string text = a.body;
    const std::string key = "\"StartTime\":\"";
    if (const std::size_t at = text.find(key); at != std::string::npos) {
      // The start time differs from call to call, so the text between its quotes is cut out and
      // "StartTime":"" remains. The other bytes are compared as they came.
      text.erase(at + key.size(), text.find('"', at + key.size()) - at - key.size());
    }
    got.push_back(text);
  }
  const std::string file = std::string(DETAILGRID_DATA_DIR) + "/box_answers.txt";
  // With this variable set, the answers are written to the named file and the test is skipped, so
  // nothing is compared. The recording shows what the routes answer at that moment and needs
  // checking before it replaces the kept file.
  if (const char* to = std::getenv("NORVEX_RECORD_ANSWERS")) {
    std::ofstream out(to, std::ios::binary);
    for (const std::string& g : got) out << g << '\n';
    GTEST_SKIP() << "answers recorded into " << to;
  }
  std::ifstream in(file, std::ios::binary);
  ASSERT_TRUE(in) << file;
  std::vector<std::string> want;
  for (std::string line; std::getline(in, line);) want.push_back(line);
  // Must hold before the loop below, which uses one index for both lists.
  ASSERT_EQ(want.size(), got.size());
  int fmi = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], want[i]) << bodies[i];
    fmi += got[i].find("\"FMI\":true") != std::string::npos;
  }
  // Some asks light the FMI box and some do not.
  EXPECT_GT(fmi, 0);
  EXPECT_LT(fmi, int(got.size()));
}

}  // namespace
