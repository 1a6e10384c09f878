// The supplier view's filter lists over HTTP: the live controllers served
// in-process by the framework's route table over a fresh embedded database.
// Expected lists are folded here from the fixture rows with plain loops.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "acl/testing_store.h"
#include "edition/base/base.h"
#include "faultconn.h"
#include "live/controllers/supplierview.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The redirect target expected of each route when the caller has no session.
constexpr const char* kLogin = "/live/acluser/default";

// Plain strings, so that expected lists can be folded without the toolkit's types. RowDoc ties
// each member to its column in the database.
struct Row {
  std::string sc, sle, sig, type, rc, active, cat, ppn, pn, pf, name, access, fcat, cls;
};

// Each column cycles through its values with a period of its own, so the 40 rows are the same on
// every run. Columns with equal or dividing periods are tied: type and sig both follow i % 5, so
// TPS rows always have SIG2, and JERSEY C.I. rows always have Process0. Changing a period or the
// order of an array changes which cases below have matches.
std::vector<Row> Rows() {
  // Pairs that show how a route reads a country: JERSEY against JERSEY C.I. and NEW YORK against
  // UNITED STATES for translation, Singapore against SINGAPORE for letter case.
  const char* scs[] = {"JERSEY C.I.", "JERSEY", "UNITED STATES", "NEW YORK", "Singapore", "SINGAPORE"};
  const char* types[] = {"IGS", "Teams", "TPS", "FMI_TPS", "FMI"};
  const char* rcs[] = {"UK", "Dummy Country", "INDIA", "Dummy Country Offshore"};
  std::vector<Row> out;
  for (int i = 0; i < 40; ++i) {
    Row r;
    r.sc = scs[i % 6];
    r.sle = "SLE" + std::to_string(i % 7);
    r.sig = "SIG" + std::to_string(i % 5);
    r.type = types[i % 5];
    r.rc = rcs[i % 4];
    // Rows 0, 9, 18, 27 and 36 are inactive.
    r.active = i % 9 == 0 ? "N" : "Y";
    r.cat = "Cat" + std::to_string(i % 4);
    r.ppn = "Parent" + std::to_string(i % 3);
    r.pn = "Process" + std::to_string(i % 6);
    r.pf = "PF" + std::to_string(i % 2);
    r.name = "Name" + std::to_string(i % 8);
    // The remainders 0, 1 and 2 give Direct, Third Party and None; rows with None fail FmiAccess.
    r.access = i % 3 == 0 ? "Direct" : i % 3 == 1 ? "Third Party" : "None";
    r.fcat = i % 2 ? "Payment" : "Securities";
    r.cls = i % 4 == 0 ? "Internal Direct" : "External Indirect";
    out.push_back(r);
  }
  return out;
}

M RowDoc(const Row& r, int i) {
  // The ids s0 to s39 are unique within a collection. The same document goes into each of the
  // three tables.
  return M{{"_id", Value("s" + std::to_string(i))},
           {"suppliercountry", Value(r.sc)},
           {"supplierlegalentity", Value(r.sle)},
           {"legalcontractsignatory", Value(r.sig)},
           {"suppliertype", Value(r.type)},
           {"receivercountry", Value(r.rc)},
           {"active", Value(r.active)},
           {"categoryname_", Value(r.cat)},
           {"parentprocessname", Value(r.ppn)},
           {"processname", Value(r.pn)},
           {"productfunction", Value(r.pf)},
           {"suppliername", Value(r.name)},
           {"FMI_Access_Type", Value(r.access)},
           {"FMI_CATEGORY_NAME", Value(r.fcat)},
           {"classification", Value(r.cls)}};
}

// A prefix test, so it covers both placeholder names of the fixture. They sit at the odd places of
// the receiving countries, so every odd row is a placeholder. JERSEY, NEW YORK and SINGAPORE occur
// in odd rows only, hence legal entity lists for them are expected to be empty.
bool Placeholder(const Row& r) { return r.rc.rfind("Dummy Country", 0) == 0; }
// UNITED STATES rows have i % 6 = 2 and so access None. The getfmitype case for NEW YORK therefore
// expects an empty list; read without translation, row 9 would give it Payment.
bool FmiAccess(const Row& r) { return r.access == "Direct" || r.access == "Third Party"; }

class SupplierViewTest : public testsupport::RouteTest {
 protected:
  // The order matters: the store's connection must exist before it is wrapped, and the routes are
  // started over the wrapper before the controller is registered. The rows go into three
  // collections, so whichever of them a list reads, the expected result is folded from the same
  // data.
  void SetUp() override {
    StoreTest::SetUp();
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    // The controller's reads go through the fault connection from the start. It has no rule yet,
    // so a test can add one later without starting the routes again.
    StartRoutes(faulty_, "/live/supplierview/");
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::SupplierViewController>(base_)));
    user_ = NewSession("pat", "pw-pat");
    rows_ = Rows();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      for (const char* c : {"MasterFilter", "MasterFilterTab", "RawOCIRTranche"}) Put(c, RowDoc(rows_[i], int(i)));
    }
  }

  // The strings of "_id" in the order of the answer, neither sorted nor made unique, so comparing
  // with Want also checks order and duplicates. The checks are EXPECT because gtest's ASSERT needs
  // a function returning void; an answer that is not a list fails and gives an empty vector.
  std::vector<std::string> Ids(const std::string& route, const std::string& body) {
    Answer a = Call(route, body);
    EXPECT_EQ(a.status, 200) << route;
    std::vector<std::string> out;
    const List* l = a.json.AsList();
    EXPECT_TRUE(l) << route << " " << body << " " << a.body;
    if (l) {
      for (const Value& v : l->items()) out.push_back(toolkit::ToString(v.ToMap().Get("_id")));
    }
    return out;
  }
  std::vector<std::string> Want(const std::function<bool(const Row&)>& pick,
                                const std::function<std::string(const Row&)>& key) {
    // The set makes the values distinct and puts them in byte order, which is the order the routes
    // have to answer in.
    std::set<std::string> s;
    for (const Row& r : rows_) {
      if (pick(r)) s.insert(key(r));
    }
    return {s.begin(), s.end()};
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::vector<Row> rows_;
};

const std::vector<std::string> kRoutes = {
    "getsuppliercountry", "getcategoryinentity", "getcategoryintra", "getcategoryfmi",
    "getcategoryexternal", "getlegalentitysupplierintra", "getlegalentitysupplierfmi",
    "getlegalentitysupplier", "getlegalentitysupplierexternal", "getparentprocessintra",
    "getparentprocessfmi", "getsuppliernamefmi", "getfmitype", "getprocessname",
    "getparentprocessname", "getproductfunction", "default"};

TEST_F(SupplierViewTest, WithoutASessionEveryRouteOnlyRedirects) {
  for (const std::string& r : kRoutes) {
    // The empty last argument stands for a caller without a session.
    Answer a = Call(r, "{}", "");
    EXPECT_EQ(a.status, 307) << r;
    EXPECT_EQ(a.location, kLogin) << r;
  }
  // The redirect comes before any work of the route: not one of the calls above left a log entry.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

TEST_F(SupplierViewTest, ListsFollowTheirTables) {
  using K = std::function<std::string(const Row&)>;
  // The column a list shows differs by route: legal entities come from sle, but for external
  // suppliers from sig.
  const K sc = [](const Row& r) { return r.sc; }, cat = [](const Row& r) { return r.cat; };
  const K sle = [](const Row& r) { return r.sle; }, sig = [](const Row& r) { return r.sig; };
  const K ppn = [](const Row& r) { return r.ppn; }, pn = [](const Row& r) { return r.pn; };
  struct Case {
    const char* route;
    const char* body;
    std::function<bool(const Row&)> pick;
    K key;
  };
  // A field left out is not always a condition left out: getcategoryinentity with "{}" looks for
  // an empty country, and getsuppliercountry with only the FMI flag finds nothing. Flags are
  // compared with their case, so "Intragroup" does not bring in the IGS and legal entity
  // conditions and only Business counts. As a trace, "intragroup" with SLE1 needs i % 5 = 0 and i
  // % 7 = 1, which is row 15 alone, and so gives NEW YORK.
  const std::vector<Case> cases = {
      {"getsuppliercountry", "{}", [](const Row&) { return true; }, sc},
      {"getsuppliercountry", R"({"Flag":"external","Suppliertype":"TPS","LegalEntity":["SIG1","SIG2"]})",
       [](const Row& r) { return r.type == "TPS" && (r.sig == "SIG1" || r.sig == "SIG2"); }, sc},
      {"getsuppliercountry", R"({"Flag":"external"})",
       [](const Row& r) { return r.type == "TPS" || r.type == "FMI_TPS"; }, sc},
      {"getsuppliercountry", R"({"Flag":"intragroup","LegalEntity":["SLE1"]})",
       [](const Row& r) { return r.type == "IGS" && r.sle == "SLE1"; }, sc},
      {"getsuppliercountry", R"({"Flag":"FMI","Suppliertype":"FMI","Classification":["Internal Direct"]})",
       [](const Row& r) { return FmiAccess(r) && r.type == "FMI" && r.cls == "Internal Direct"; }, sc},
      {"getsuppliercountry", R"({"Flag":"FMI"})", [](const Row&) { return false; }, sc},
      {"getsuppliercountry", R"({"Flag":"Intragroup","LegalEntity":["SLE1"],"Business":["Cat1"]})",
       [](const Row& r) { return r.cat == "Cat1"; }, sc},
      // Translated: JERSEY reads JERSEY C.I.
      {"getcategoryintra", R"({"ReceivingCountry":"JERSEY"})",
       [](const Row& r) { return r.type == "IGS" && r.sc == "JERSEY C.I."; }, cat},
      {"getcategoryintra", R"({"ReceivingCountry":"NEW YORK"})",
       [](const Row& r) { return r.type == "IGS" && r.sc == "UNITED STATES"; }, cat},
      {"getcategoryinentity", R"({"ReceivingCountry":"JERSEY"})",
       [](const Row& r) { return r.type == "Teams" && r.sc == "JERSEY C.I."; }, cat},
      {"getcategoryinentity", "{}", [](const Row& r) { return r.type == "Teams" && r.sc.empty(); }, cat},
      // Not translated.
      {"getcategoryexternal", R"({"ReceivingCountry":"JERSEY"})",
       [](const Row& r) { return (r.type == "TPS" || r.type == "FMI_TPS") && r.sc == "JERSEY"; }, cat},
      {"getcategoryfmi", R"({"ReceivingCountry":"JERSEY","Suppliertype":"FMI"})",
       [](const Row& r) { return FmiAccess(r) && r.type == "FMI" && r.sc == "JERSEY C.I."; }, cat},
      // Legal entities: active, no placeholder receiving country.
      {"getlegalentitysupplierintra", R"({"ReceivingCountry":"SINGAPORE"})",
       [](const Row& r) { return r.type == "IGS" && r.sc == "SINGAPORE" && r.active == "Y" && !Placeholder(r); }, sle},
      {"getlegalentitysupplierexternal", R"({"ReceivingCountry":"NEW YORK"})",
       [](const Row& r) {
         // Empty by the fixture, as NEW YORK rows have placeholder receivers. Were the country
         // translated to UNITED STATES, row 2 (TPS, active, INDIA) would put SIG2 in the answer,
         // so the empty list does show that the name is taken as given.
         return (r.type == "TPS" || r.type == "FMI_TPS") && r.sc == "NEW YORK" && r.active == "Y" && !Placeholder(r);
       }, sig},
      {"getlegalentitysupplier", R"({"ReceivingCountry":"Singapore"})",
       [](const Row& r) { return r.sc == "Singapore" && r.active == "Y" && !Placeholder(r); }, sle},
      {"getlegalentitysupplierfmi", R"({"ReceivingCountry":"JERSEY","Suppliertype":"FMI"})",
       [](const Row& r) { return FmiAccess(r) && r.type == "FMI" && r.sc == "JERSEY" && r.active == "Y" && !Placeholder(r); },
       sle},
      // Further lists.
      {"getparentprocessintra", R"({"ReceivingCountry":"JERSEY","Processname":["Process0","Process1"]})",
       [](const Row& r) { return r.type == "IGS" && r.sc == "JERSEY C.I." && (r.pn == "Process0" || r.pn == "Process1"); },
       ppn},
      {"getprocessname", R"({"Flag":"external","LegalEntity":["SIG2"]})",
       [](const Row& r) { return r.type == "TPS" && r.sig == "SIG2"; }, pn},
      {"getprocessname", R"({"Flag":"inentity","LegalEntity":["SLE2"]})",
       [](const Row& r) { return r.type == "Teams" && r.sle == "SLE2"; }, pn},
      {"getparentprocessname", R"({"Flag":"intragroup"})", [](const Row&) { return true; }, ppn},
      {"getproductfunction", R"({"Flag":"intragroup","ReceivingCountry":"JERSEY"})",
       [](const Row& r) { return r.type == "IGS" && r.sc == "JERSEY"; }, [](const Row& r) { return r.pf; }},
      {"getfmitype", R"({"Suppliertype":"FMI","ReceivingCountry":"NEW YORK"})",
       [](const Row& r) { return FmiAccess(r) && r.type == "FMI" && r.sc == "UNITED STATES"; },
       [](const Row& r) { return r.fcat; }},
      {"getsuppliernamefmi", R"({"Suppliertype":"FMI","Business":["Cat0","Cat2"]})",
       [](const Row& r) { return FmiAccess(r) && r.type == "FMI" && (r.cat == "Cat0" || r.cat == "Cat2"); },
       [](const Row& r) { return r.name; }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ids(c.route, c.body), Want(c.pick, c.key)) << c.route << " " << c.body;
  }
  // JERSEY and JERSEY C.I. give the same intra-group categories, and some.
  const auto jersey = Ids("getcategoryintra", R"({"ReceivingCountry":"JERSEY"})");
  // Two empty lists would be equal too, so the first must have something in it.
  EXPECT_FALSE(jersey.empty());
  EXPECT_EQ(jersey, Ids("getcategoryintra", R"({"ReceivingCountry":"JERSEY C.I."})"));
  // Every supplying country, byte order: capitals first.
  const auto all = Ids("getsuppliercountry", "{}");
  EXPECT_EQ(all, (std::vector<std::string>{"JERSEY", "JERSEY C.I.", "NEW YORK", "SINGAPORE", "Singapore",
                                            "UNITED STATES"}));
}

TEST_F(SupplierViewTest, FailuresAndTheUnloggedList) {
  // An empty body: the strict list answers the decode error and logs nothing.
  Answer bad = Call("getlegalentitysupplier", "");
  const M m = bad.json.ToMap();
  // The first half checks that the field holds a bool at all, so a missing one fails the test
  // instead of being dereferenced.
  EXPECT_TRUE(m.Get("IsError").AsBool() && *m.Get("IsError").AsBool());
  EXPECT_FALSE(m.GetString("Message").empty());
  // This has to be checked before the calls below, which use lists that do log.
  EXPECT_TRUE(Docs("acl_logs").empty());
  // A logged list with an undecodable body goes on with empty fields.
  EXPECT_EQ(Ids("getsuppliercountry", "not json"), Want([](const Row&) { return true; },
                                                       [](const Row& r) { return r.sc; }));
  // An operator document in a list refuses the request (never the whole
  // scope as if the list was not given).
  Answer nested = Call("getcategoryintra", R"({"ReceivingCountry":"JERSEY","LegalEntity":[{"$ne":"x"}]})");
  // The refusal must reach the caller as a message with nil data. The country alone would match
  // rows, so dropping the bad list silently would answer categories here.
  EXPECT_EQ(nested.json.ToMap().GetString("Message"), "115. cannot nest $ under $in") << nested.body;
  EXPECT_TRUE(nested.json.ToMap().Get("Data").IsNil());

  // The rule stays in force to the end of the test. The one added for RawOCIRTranche names another
  // collection, so the two do not get in each other's way.
  faulty_->NoCursor("MasterFilter");
  Answer none = Call("getsuppliercountry", "{}");
  EXPECT_EQ(none.json.ToMap().GetString("Message"), "109. Cursor Not initialized..");
  EXPECT_TRUE(none.json.ToMap().Get("Data").IsNil());
  // getcategoryintra reads RawOCIRTranche, not MasterFilter, so it gets past the first rule and
  // fails at its first fetch.
  faulty_->FailFetchAfter("RawOCIRTranche", 0);
  Answer broken = Call("getcategoryintra", R"({"ReceivingCountry":"JERSEY"})");
  // rfind from position 0 is a test for the prefix; the text after the code is left open.
  EXPECT_EQ(broken.json.ToMap().GetString("Message").rfind("115. ", 0), 0u);
  EXPECT_TRUE(broken.json.ToMap().Get("Data").IsNil());
  const auto logs = Docs("acl_logs", M{{"reference", Value("/live/supplierview/getsuppliercountry")}});
  // Must be an ASSERT, since back() on an empty vector is undefined. The last entry is the one
  // looked at because the "not json" call went to the same route earlier.
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().GetString("description").find("109. Cursor Not initialized.."), std::string::npos);
}

}  // namespace
