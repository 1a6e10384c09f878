// The receiver view through the framework's route table over a small
// embedded catalogue: session gate and action log, the filter lists against
// a filter written here, the intra-group map, the FTE summary step and the
// filtered FTE summary against sums computed here, and the failure answers
// through the data-layer seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "acl/testing_store.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/base/base.h"
#include "faultconn.h"
#include "live/controllers/receiverview.h"
#include "live/generate/summaryfte.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

constexpr const char* kLogin = "/live/acluser/default";
// The in-entity and external legal-entity cases further down leave out documents whose supplier
// country is one of these. Of the three names only "Dummy Country" occurs in Catalogue(), for
// every i with (i / 2) % 4 == 2, such as 4 and 5.
const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};

// Keeps the rows in the order they were answered, so comparing the result with a sorted vector
// checks the order as well as the values. A row without an _id becomes "<null>" and so shows up as
// a mismatch instead of vanishing.
std::vector<std::string> Ids(const List& rows) {
  std::vector<std::string> out;
  for (const Value& r : rows.items()) {
    Value id = r.ToMap().Get("_id");
    out.push_back(id.IsNil() ? "<null>" : toolkit::ToString(id));
  }
  return out;
}

// One filter-master document.
struct FilterDoc {
  // Every field is a std::string because Distinct() and the list cases choose the field to collect
  // through a pointer to a string member. A field of another type could not be named there.
  std::string active, rc, rle, sc, type, cat, parent, process, supplier, product, access, cls, fmitype;
};

// SetUp() stores these documents and Distinct() builds them again for its expectations, so the
// result must be the same on every call: no random values, no state. The fields step at different
// rates so that most filters meet mixed values. For i = 5 the result is an active "Teams" document
// of KENYA with entity "LE-B KE" and supplier country "Dummy Country".
std::vector<FilterDoc> Catalogue() {
  const char* rcs[] = {"KENYA", "INDIA", "JERSEY C.I.", "Jersey", "UNITED STATES"};
  const char* scs[] = {"KENYA", "INDIA", "Dummy Country", "SINGAPORE"};
  const char* types[] = {"IGS", "Teams", "TPS", "FMI_TPS", "FMI", ""};
  const char* access[] = {"Direct", "Third Party", "Other"};
  const char* cls[] = {"Internal Direct", "External Indirect", ""};
  std::vector<FilterDoc> out;
  for (int i = 0; i < 90; ++i) {
    FilterDoc d;
    // Marks 13 of the 90 documents inactive (3, 10, ... 87). SetUp() puts those into
    // MasterFilterTab only, which is what makes the two collections answer differently.
    d.active = i % 7 == 3 ? "N" : "Y";
    d.rc = rcs[i % 5];
    d.rle = std::string("LE-") + char('A' + i % 4) + " " + d.rc.substr(0, 2);
    d.sc = scs[(i / 2) % 4];
    // The type holds for three documents in a row, and the sixth type is empty: i = 15, 16 and 17
    // are the first without one. The FMI case that gives no supplier type depends on such
    // documents being there.
    d.type = types[(i / 3) % 6];
    d.cat = i % 2 ? "Retail" : "support";
    d.parent = std::string("Parent ") + char('a' + i % 3);
    d.process = std::string("Proc ") + char('a' + i % 5);
    d.supplier = std::string("Supp ") + char('A' + (i / 4) % 6);
    d.product = i % 4 ? "Cards" : "Loans";
    d.access = access[(i / 5) % 3];
    d.cls = cls[i % 3];
    d.fmitype = i % 2 ? "CSD" : "CCP";
    out.push_back(d);
  }
  return out;
}

class ReceiverViewTest : public testsupport::RouteTest {
 protected:
  // The store must be up before the routes start, and the controller registered before any Call().
  // The controller shares base_ with the fixture, which is how a test can later swap the
  // connection under it. Register stands inside ASSERT_NO_FATAL_FAILURE so that a failed
  // registration ends the set-up there.
  void SetUp() override {
    StoreTest::SetUp();
    StartRoutes(nullptr, "/live/receiverview/");
    wendle::ResponseConfig cfg = LiveConfig();
    cfg.ViewsPath = RV_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_), cfg));
    user_ = NewSession("pat", "pw-pat");
    int n = 0;
    for (const FilterDoc& d : Catalogue()) {
      // The number advances for inactive documents too, so a catalogue entry has the same _id in
      // both collections, and the ids of MasterFilter have gaps at d3, d10 and so on.
      const std::string id = "d" + std::to_string(n++);
      M tab{{"_id", id},           {"active", d.active},      {"receivercountry", d.rc},
            {"receiverlegalentity", d.rle}, {"suppliercountry", d.sc}, {"suppliertype", d.type},
            {"categoryname_", d.cat}, {"parentprocessname", d.parent}, {"processname", d.process},
            {"suppliername", d.supplier}, {"productfunction", d.product}};
      // The two collections hold different fields. Only this one has "active" and "processname";
      // only MasterFilter has the access type, the classification and the FMI category. A case has
      // to name the collection that carries the fields its route filters on.
      Put("MasterFilterTab", tab);
      if (d.active != "Y") continue;
      M master{{"_id", id},           {"receivercountry", d.rc}, {"receiverlegalentity", d.rle},
               {"suppliercountry", d.sc}, {"suppliertype", d.type}, {"categoryname_", d.cat},
               {"parentprocessname", d.parent}, {"suppliername", d.supplier},
               {"productfunction", d.product}, {"FMI_Access_Type", d.access},
               {"classification", d.cls}, {"FMI_CATEGORY_NAME", d.fmitype}};
      Put("MasterFilter", master);
    }
  }
  // Matches the full reference path exactly, so a route whose name begins with another's, such as
  // getlegalentityreceiverfmi and getlegalentityreceiver, does not count towards it.
  std::vector<M> Logs(const std::string& route) {
    return Docs("acl_logs", M{{"reference", "/live/receiverview/" + route}});
  }
  // The last action-log description of the route.
  std::string LastLog(const std::string& route) {
    auto l = Logs(route);
    return l.empty() ? std::string("<none>") : l.back().GetString("description");
  }

  // The oracle: the distinct values of a field among the catalogue's
  // documents that pass, byte-sorted.
  static std::vector<std::string> Distinct(bool masterFilter, const std::function<bool(const FilterDoc&)>& keep,
                                           std::string FilterDoc::*field) {
    std::set<std::string> s;
    for (const FilterDoc& d : Catalogue()) {
      // MasterFilter was filled with active documents only, so the expectation drops the inactive
      // ones here. For MasterFilterTab they stay in, and a case whose route filters on "active"
      // must say so in its own predicate.
      if (masterFilter && d.active != "Y") continue;
      if (keep(d)) s.insert(d.*field);
    }
    // A std::set of strings iterates in byte order, with capitals before small letters: "INDIA",
    // "JERSEY C.I.", "Jersey", "KENYA", "UNITED STATES". The routes are held to that same order.
    return {s.begin(), s.end()};
  }

};

// Both the session test and the log test walk this list. Each name must stand here once: the log
// test expects exactly one entry after its pass, and a name listed twice would be called twice and
// leave two.
const std::vector<std::string>& AllRoutes() {
  static const std::vector<std::string> r = {
      "default", "getlisttab", "getreceivercountry", "getlegalentityreceiver",
      "getlegalentityreceiverintra", "getlegalentityreceiverfmi", "getlegalentityreceiverinentity",
      "getlegalentityreceiverexternal", "getdonutreceiver", "getcategoryinentity", "getcategoryintra",
      "getcategoryfmi", "getcategoryexternal", "getparentprocessintra", "getparentprocessfmi",
      "getprocessname", "getparentprocessname", "getproductfunction", "getsuppliernamefmi",
      "getfmitype", "getclassification", "getdetailsreceiver", "getdetailsreceiverinentity",
      "getdetailsreceivernew", "summaryfteresource", "getreceiverfte", "getlegalentityfte",
      "getteamfunctionname", "getpupupftedonut", "getpupupftedonutlegal", "summaryreceiverintragroup",
      "externalsummaryreceiver", "summaryfmi", "getdetailsreceiverexternal", "getdetailsreceiverfmi",
      "summaryfteresourcedefault", "getfmitooltip", "getfmidetailstooltip", "getdetailsrowtooltip",
      "getdetailstooltip", "getdetailstooltipexternal", "summaryreceivernew", "getpopupdonut", "getpopupentity",
      "externalsummarysupplier"};
  return r;
}

TEST_F(ReceiverViewTest, WithoutSessionEveryRouteOnlyRedirects) {
  // The second cookie is known to the session table, but the session id it leads to was never
  // opened by the fixture, which created only the one for "pat". The gate must therefore check the
  // session itself and not just that the cookie has an entry.
  const std::string forged = toolkit::RandomString(32);
  wendle::SessionTable().Set(forged, "sessionid", Value("forged"));
  for (const std::string& cookie : {std::string(), forged}) {
    for (const std::string& route : AllRoutes()) {
      Answer a = Call(route, R"({"ReceivingCountry":"KENYA"})", cookie);
      EXPECT_EQ(a.status, 307) << route;
      EXPECT_EQ(a.location, kLogin) << route;
      EXPECT_TRUE(a.body.empty()) << route << ": " << a.body;
    }
  }
  // Looked at after both cookies have gone through all routes: a refused request must be turned
  // away before the action log is written, not only before the answer is built.
  EXPECT_TRUE(Docs("acl_logs").empty());
}

TEST_F(ReceiverViewTest, LoggedRoutesWriteOneEntryAndTheTwoUnloggedNone) {
  for (const std::string& route : AllRoutes()) {
    // Apart from the catalogue and what the fixture needs, the collections are empty here, and the
    // body names no filter. A route must still answer 200 in that state; the figures are checked
    // in the tests of their own.
    Answer a = Call(route, "{}");
    EXPECT_EQ(a.status, 200) << route;
    const bool unlogged = route == "getlegalentityreceiver" || route == "getdonutreceiver";
    EXPECT_EQ(Logs(route).size(), unlogged ? 0u : 1u) << route;
  }
  EXPECT_NE(LastLog("default").find("View Page"), std::string::npos);
}

// Each list route against the filter written here.
TEST_F(ReceiverViewTest, ListsAnswerTheDistinctValuesOfTheirScope) {
  // The cases below capture this lambda by reference, so it has to live as long as the table of
  // cases does. It states the condition that the FMI lists put on the access type; the catalogue's
  // third value, "Other", falls outside it.
  auto fmiScope = [](const FilterDoc& d) { return d.access == "Direct" || d.access == "Third Party"; };
  struct Case {
    std::string route, body;
    // True when the route reads MasterFilter, false for MasterFilterTab. It is handed to
    // Distinct(), which then leaves inactive documents out.
    bool master;
    std::function<bool(const FilterDoc&)> keep;
    std::string FilterDoc::*field;
  };
  // Several cases come in pairs that differ in one letter's case. "intragroup" narrows to IGS
  // while "Intragroup" falls to the branch without a type condition; "supplier" filters on the
  // supplying country while "Supplier" filters on the receiving one; "JERSEY" is translated to
  // "JERSEY C.I." while "Jersey" is looked up as it stands. Making these comparisons ignore case
  // would break the second of each pair.
  const std::vector<Case> cases = {
      {"getreceivercountry", R"({"Flag":"intragroup"})", false, [](const FilterDoc& d) { return d.type == "IGS"; }, &FilterDoc::rc},
      {"getreceivercountry", R"({"Flag":"inentity","Business":["Retail"]})", false,
       [](const FilterDoc& d) { return d.type == "Teams" && d.cat == "Retail"; }, &FilterDoc::rc},
      {"getreceivercountry", R"({"Flag":"external"})", false,
       [](const FilterDoc& d) { return d.type == "TPS" || d.type == "FMI_TPS"; }, &FilterDoc::rc},
      // FMI with no supplier type: only documents whose type is empty.
      {"getreceivercountry", R"({"Flag":"FMI","Classification":["Internal Direct"]})", true,
       [&](const FilterDoc& d) { return d.type.empty() && fmiScope(d) && d.cls == "Internal Direct"; }, &FilterDoc::rc},
      // Any other flag: MasterFilter without a supplier-type condition.
      {"getreceivercountry", R"({"Flag":"Intragroup"})", true, [](const FilterDoc&) { return true; }, &FilterDoc::rc},
      {"getlegalentityreceiverinentity", R"({"ReceivingCountry":"KENYA"})", false,
       [](const FilterDoc& d) {
         // The active Teams documents of KENYA are 5, 40 and 75, with entities "LE-B KE", "LE-A
         // KE" and "LE-D KE". Document 5 is supplied from "Dummy Country", so the expected list is
         // "LE-A KE", "LE-D KE"; a route that forgets the placeholders would add "LE-B KE".
         return d.active == "Y" && d.type == "Teams" && d.rc == "KENYA" && !kPlaceholders.count(d.sc);
       },
       &FilterDoc::rle},
      {"getlegalentityreceiverintra", R"({"ReceivingCountry":"INDIA"})", false,
       [](const FilterDoc& d) { return d.active == "Y" && d.type == "IGS" && d.rc == "INDIA"; }, &FilterDoc::rle},
      {"getlegalentityreceiverexternal", R"({"ReceivingCountry":"INDIA","Suppliertype":"TPS"})", false,
       [](const FilterDoc& d) {
         // Here the placeholder decides as well: of the TPS documents 6, 26 and 61 of INDIA, the
         // last is supplied from "Dummy Country". The first two share "LE-C IN", so one value is
         // left and "LE-B IN" must not appear.
         return d.active == "Y" && d.type == "TPS" && d.rc == "INDIA" && !kPlaceholders.count(d.sc);
       },
       &FilterDoc::rle},
      {"getcategoryexternal", R"({})", false,
       [](const FilterDoc& d) { return d.type == "TPS" || d.type == "FMI_TPS"; }, &FilterDoc::cat},
      // "intragroup" adds no condition on the shared parent-process list.
      {"getparentprocessname", R"({"Flag":"intragroup","ReceivingCountry":"KENYA"})", false,
       [](const FilterDoc& d) { return d.rc == "KENYA"; }, &FilterDoc::parent},
      {"getprocessname", R"({"Flag":"external"})", false, [](const FilterDoc& d) { return d.type == "TPS"; },
       &FilterDoc::process},
      {"getsuppliernamefmi", R"({"ReceivingCountry":"JERSEY","Suppliertype":"FMI"})", true,
       [&](const FilterDoc& d) { return fmiScope(d) && d.type == "FMI" && d.rc == "JERSEY C.I."; }, &FilterDoc::supplier},
      {"getsuppliernamefmi", R"({"ReceivingCountry":"Jersey","Suppliertype":"FMI"})", true,
       [&](const FilterDoc& d) { return fmiScope(d) && d.type == "FMI" && d.rc == "Jersey"; }, &FilterDoc::supplier},
      {"getclassification", R"({"ReceivingCountry":"KENYA","Tab":"supplier","Suppliertype":"FMI"})", true,
       [&](const FilterDoc& d) { return fmiScope(d) && d.type == "FMI" && d.sc == "KENYA"; }, &FilterDoc::cls},
      {"getclassification", R"({"ReceivingCountry":"KENYA","Tab":"Supplier","Suppliertype":"FMI"})", true,
       [&](const FilterDoc& d) { return fmiScope(d) && d.type == "FMI" && d.rc == "KENYA"; }, &FilterDoc::cls},
  };
  for (const Case& c : cases) {
    Answer a = Call(c.route, c.body);
    const auto want = Distinct(c.master, c.keep, c.field);
    // Guards the table itself. If a change to Catalogue() left a predicate without matches, two
    // empty lists would compare equal and the case would prove nothing.
    EXPECT_FALSE(want.empty()) << c.route << " " << c.body;
    EXPECT_EQ(Ids(a.Rows()), want) << c.route << " " << c.body;
    // Some routes stand in the table more than once, so the check is on the latest entry and is
    // made before the next case calls the route again.
    EXPECT_NE(LastLog(c.route).find("Success"), std::string::npos) << c.route;
  }
  // The translated FMI country equals its target.
  EXPECT_EQ(Call("getsuppliernamefmi", R"({"ReceivingCountry":"JERSEY","Suppliertype":"FMI"})").body,
            Call("getsuppliernamefmi", R"({"ReceivingCountry":"JERSEY C.I.","Suppliertype":"FMI"})").body);
}

TEST_F(ReceiverViewTest, ListRequestValuesAreScalarsOnly) {
  // An operator document inside a list refuses the request: never the whole
  // scope as if the list was not given.
  Answer a = Call("getcategoryintra", R"({"LegalEntity":[{"$ne":"x"}],"ReceivingCountry":"KENYA"})");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "115. cannot nest $ under $in") << a.body;
  // The error must come without rows. A "Data" list next to the error could be taken by a caller
  // for the answer to the filter it asked for.
  EXPECT_TRUE(a.Map().Get("Data").IsNil()) << a.body;
  EXPECT_NE(LastLog("getcategoryintra").find("115. cannot nest $ under $in"), std::string::npos);
  // A list inside the list is not a scalar and is expected to add no condition. The count can
  // tell: all IGS documents have two categories, whereas those of "LE-A KE" (0 and 20) have
  // "support" alone, so a filter that reached into the inner list would answer one.
  Answer nested = Call("getcategoryintra", R"({"LegalEntity":[["LE-A KE"]]})");
  EXPECT_EQ(nested.Rows().size(), Distinct(false, [](const FilterDoc& d) { return d.type == "IGS"; }, &FilterDoc::cat).size());
}

TEST_F(ReceiverViewTest, FailurePoliciesPerRouteFamily) {
  // Wraps the fixture's connection and takes its place in the shared context, so the routes meet
  // the faults while the stored data stays as SetUp() left it. The faults are set by collection
  // name, so each one has to name the collection that the route reads.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  // Lists: no cursor -> the envelope with "109"; a failed fetch -> the
  // envelope with "115. ", never the rows read so far.
  faulty->NoCursor("MasterFilterTab");
  Answer a = Call("getcategoryintra", "{}");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_EQ(a.Message(), "109. Cursor Not initialized..");
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  EXPECT_NE(LastLog("getcategoryintra").find("109. Cursor Not initialized.."), std::string::npos);
  // The faults stay until cleared. Without this the missing cursor on MasterFilterTab would still
  // be set while the next step wants a cursor that opens and then fails while fetching.
  faulty->Clear();
  faulty->FailFetchAfter("MasterFilterTab", 1);
  a = Call("getprocessname", "{}");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_TRUE(a.Map().Get("Data").IsNil());
  EXPECT_NE(LastLog("getprocessname").find(std::string("115. ")), std::string::npos);
  // The log has to carry both the number and the text of the underlying error, which are checked
  // apart so that the wording between them stays free.
  EXPECT_NE(LastLog("getprocessname").find(testsupport::kInjectedFetch), std::string::npos);
  // The raw legal-entity list answers a zero envelope and logs nothing.
  faulty->Clear();
  faulty->NoCursor("RawOCIRTranche");
  a = Call("getlegalentityreceiver", R"({"ReceivingCountry":"KENYA"})");
  EXPECT_EQ(a.Map().GetString("Message"), "109. Cursor Not initialized..");
  EXPECT_EQ(a.Map().GetInt("Total"), 0);
  EXPECT_EQ(a.Map().GetString("Action"), "");
  // The route is one of the two that log nothing, and a failure must not change that. Nothing
  // earlier in this test calls it, so the log can be checked for being empty.
  EXPECT_TRUE(Logs("getlegalentityreceiver").empty());
  // The donut answers the fetch error without a number.
  faulty->Clear();
  // Gives the donut a record that matches its filter, so that the error comes from a fetch over
  // real data and not from an empty collection. The fault is then set to strike at the first
  // fetch.
  Put("RawOCIRTranche", M{{"_id", "r1"}, {"active", "Y"}, {"receivercountry", "KENYA"}, {"suppliertype", "IGS"}});
  faulty->FailFetchAfter("RawOCIRTranche", 0);
  a = Call("getdonutreceiver", R"({"Country":"KENYA"})");
  // Compares for equality, not with find: this route passes the error text on as it is, and a
  // "115. " in front, as the lists have it, would fail here.
  EXPECT_EQ(a.Map().GetString("Message"), testsupport::kInjectedFetch);
  // Maps without a cursor: the failure, no bubbles, 109 logged.
  faulty->Clear();
  faulty->NoCursor("TooltipMap");
  a = Call("getdetailsreceiver", R"({"ReceivingCountry":"KENYA"})");
  EXPECT_TRUE(a.IsError()) << a.body;
  EXPECT_TRUE(a.Map().Get("BubbleSupplier").IsNil()) << a.body;
  EXPECT_NE(LastLog("getdetailsreceiver").find("109. Cursor Not initialized.."), std::string::npos);
}

// ---- the intra-group map ----

TEST_F(ReceiverViewTest, IntraGroupMapBubblesColoursAndBox) {
  struct T {
    std::string rc, sc, sle, fn, pp;
    double fte;
  };
  // KENYA's rows add up to SINGAPORE 10, INDIA 2.5 + 1.25 + 3 = 6.75, "Dummy Country" 4 and
  // ATLANTIS 0.5, in all 21.25. The last row runs the other way, from KENYA to INDIA, and must not
  // enter any figure.
  const std::vector<T> rows = {
      {"KENYA", "INDIA", "IN-1", "Ops", "P1", 2.5},   {"KENYA", "INDIA", "IN-2", "Ops", "P2", 1.25},
      {"KENYA", "INDIA", "IN-1", "IT", "P1", 3},      {"KENYA", "SINGAPORE", "SG-1", "Ops", "P1", 10},
      {"KENYA", "ATLANTIS", "AT-1", "Ops", "P3", 0.5}, {"KENYA", "Dummy Country", "DC", "Ops", "P1", 4},
      {"INDIA", "KENYA", "KE-1", "Risk", "P9", 7},
  };
  int n = 0;
  for (const T& t : rows) {
    Put("TooltipMap", M{{"_id", "t" + std::to_string(n++)}, {"receivercountry", t.rc},
                        {"receiverlegalentity", "R"}, {"suppliercountry", t.sc},
                        {"supplierlegalentity", t.sle}, {"suppliertype", "IGS"}, {"functionname", t.fn},
                        {"parentprocessname", t.pp}, {"fte", t.fte}});
  }
  // The record with an empty country and an empty entity holds the default colour. It is what
  // INDIA is expected to fall back to below, since only one of its two entities has a colour.
  Put("LineColor", M{{"_id", "c0"}, {"suppliercountry", ""}, {"supplierlegalentity", ""}, {"color", "#999"}});
  Put("LineColor", M{{"_id", "c1"}, {"suppliercountry", "SINGAPORE"}, {"supplierlegalentity", "SG-1"}, {"color", "#f00"}});
  // INDIA: IN-1 red, IN-2 none -> tally 0 -> default colour (walk in key order).
  Put("LineColor", M{{"_id", "c2"}, {"suppliercountry", "INDIA"}, {"supplierlegalentity", "IN-1"}, {"color", "#0f0"}});
  // Stored in small letters while the tooltip rows say "INDIA", so the coordinates are found only
  // if the lookup ignores case. ATLANTIS gets no location at all, and its bubble is expected at 0,
  // 0 instead of being dropped.
  Put("CountryLocation", M{{"_id", "l1"}, {"country", "india"}, {"latitude", 20.5}, {"longitude", 78.9}, {"zoom", 4}});
  Put("CountryLocation", M{{"_id", "l2"}, {"country", "KENYA"}, {"latitude", -1.0}, {"longitude", 37.0}, {"zoom", 5}});
  Put("CountryLocation", M{{"_id", "l3"}, {"country", "Singapore"}, {"latitude", 1.3}, {"longitude", 103.8}, {"zoom", 7}});

  Answer a = Call("getdetailsreceiver", R"({"ReceivingCountry":"KENYA"})");
  const M bubbles = a.Map().Get("BubbleSupplier").ToMap();
  const List features = *bubbles.Get("features").AsList();
  // Oracle: per supplier country of KENYA's rows, the sum, largest first.
  std::map<std::string, double> sums;
  for (const T& t : rows) if (t.rc == "KENYA") sums[t.sc] += t.fte;
  std::vector<std::pair<double, std::string>> order;
  // The sum is negated so that an ordinary ascending sort puts the largest first and, for equal
  // sums, the smaller country name first. The loop below turns the sign back before comparing.
  for (auto& [c, s] : sums) order.push_back({-s, c});
  std::sort(order.begin(), order.end());
  // Must stay an ASSERT: the loop indexes the answered features by the positions of the expected
  // ones, and a shorter answer would be read past its end.
  ASSERT_EQ(features.size(), order.size());
  double total = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const M p = features.at(i).ToMap().Get("properties").ToMap();
    EXPECT_EQ(p.GetString("SecondaryID"), order[i].second);
    EXPECT_DOUBLE_EQ(p.GetFloat64("count"), -order[i].first);
    total += -order[i].first;
  }
  EXPECT_DOUBLE_EQ(bubbles.GetFloat64("TotalCount"), total);
  auto feature = [&](const std::string& c) {
    for (const Value& v : features.items())
      if (v.ToMap().Get("properties").ToMap().GetString("SecondaryID") == c) return v.ToMap();
    return M();
  };
  auto coords = [&](const std::string& c) {
    const List l = *feature(c).Get("geometry").ToMap().Get("coordinates").AsList();
    // The longitude comes first, as in GeoJSON, so INDIA is expected as 78.9, 20.5 although it was
    // stored with the latitude named first.
    return std::make_pair(toolkit::ToFloat64(l.at(0), -1, ""), toolkit::ToFloat64(l.at(1), -1, ""));
  };
  EXPECT_EQ(coords("INDIA"), std::make_pair(78.9, 20.5));  // stored as "india"
  EXPECT_EQ(coords("ATLANTIS"), std::make_pair(0.0, 0.0));
  const M india = feature("INDIA").Get("properties").ToMap();
  // INDIA has three rows, but each count is of distinct values: entities IN-1 and IN-2, functions
  // Ops and IT, processes P1 and P2. Counting rows would give 3.
  EXPECT_EQ(india.GetInt("SupplierName"), 2);
  EXPECT_EQ(india.GetInt("FunctionName"), 2);
  EXPECT_EQ(india.GetInt("LevelOne"), 2);
  EXPECT_EQ(india.GetString("Color"), "#999");
  EXPECT_EQ(feature("SINGAPORE").Get("properties").ToMap().GetString("Color"), "#f00");
  // The placeholder country is a bubble without tooltip counts.
  EXPECT_EQ(feature("Dummy Country").Get("properties").ToMap().GetInt("SupplierName"), 0);
  const M box = a.Map().Get("BoxInfo").ToMap();
  // The placeholder country is one of these four and its 4 FTE are part of the box's sum, although
  // it is left out of the tooltip counts. The zoom is the 5 of KENYA, the country asked for, not
  // that of a supplying one.
  EXPECT_EQ(box.GetInt("SupplierCountry"), 4);
  EXPECT_EQ(box.GetInt("Zoom"), 5);
  EXPECT_DOUBLE_EQ(box.GetFloat64("FTE"), total);
  // Overall sets over the tooltip rows (placeholders out): IN-1, IN-2, SG-1, AT-1.
  EXPECT_EQ(box.GetInt("SupplierName"), 4);
  EXPECT_EQ(LastLog("getdetailsreceiver").find("get template name"), std::string::npos);
  EXPECT_NE(LastLog("getdetailsreceiver").find("Get Data Success"), std::string::npos);
}

// Supplying countries and their legal entities, functions and processes are
// kept apart: "UK" / "ABANK" and "UKA" / "BANK" are two entities with colours
// and counts of their own (joined plainly, the later colour was both's and
// the second country's entity, function and process counted nowhere).
TEST_F(ReceiverViewTest, IntraGroupMapKeepsCountriesAndEntitiesApart) {
  struct T {
    const char *sc, *sle, *fn, *pp;
  };
  // Chosen so that country and value run together to the same text in all three fields: "UKABANK",
  // "UKAX" and "UKAP". Other names would let a key without a separator pass unnoticed.
  const T rows[] = {{"UK", "ABANK", "AX", "AP"}, {"UKA", "BANK", "X", "P"}};
  int n = 0;
  for (const T& t : rows) {
    Put("TooltipMap", M{{"_id", "k" + std::to_string(n++)}, {"receivercountry", "KENYA"},
                        {"receiverlegalentity", "R"}, {"suppliercountry", t.sc}, {"supplierlegalentity", t.sle},
                        {"suppliertype", "IGS"}, {"functionname", t.fn}, {"parentprocessname", t.pp}, {"fte", 1.0}});
  }
  Put("LineColor", M{{"_id", "c0"}, {"suppliercountry", ""}, {"supplierlegalentity", ""}, {"color", "#999"}});
  Put("LineColor", M{{"_id", "c1"}, {"suppliercountry", "UK"}, {"supplierlegalentity", "ABANK"}, {"color", "#f00"}});
  Put("LineColor", M{{"_id", "c2"}, {"suppliercountry", "UKA"}, {"supplierlegalentity", "BANK"}, {"color", "#00f"}});
  Answer a = Call("getdetailsreceiver", R"({"ReceivingCountry":"KENYA"})");
  const List* features = a.Map().Get("BubbleSupplier").ToMap().Get("features").AsList();
  ASSERT_TRUE(features) << a.body;
  // Looked up by country because both bubbles have the sum 1.0, so their order would rest on a tie
  // that is not what is checked here.
  std::map<std::string, M> byCountry;
  for (const Value& v : features->items()) {
    const M p = v.ToMap().Get("properties").ToMap();
    byCountry[p.GetString("SecondaryID")] = p;
  }
  const std::pair<const char*, const char*> colours[] = {{"UK", "#f00"}, {"UKA", "#00f"}};
  for (const auto& [country, colour] : colours) {
    SCOPED_TRACE(country);
    ASSERT_TRUE(byCountry.count(country)) << a.body;
    const M& p = byCountry[country];
    EXPECT_EQ(p.GetString("Color"), colour);
    EXPECT_EQ(p.GetInt("SupplierName"), 1);
    EXPECT_EQ(p.GetInt("FunctionName"), 1);
    EXPECT_EQ(p.GetInt("LevelOne"), 1);
  }
  // The box has a count of its own over both countries. It would drop to 1 if the entities were
  // joined without a boundary there, even with the bubbles right.
  EXPECT_EQ(a.Map().Get("BoxInfo").ToMap().GetInt("SupplierName"), 2);
}

// ---- FTE ----

struct FteRow {
  std::string country, entity, building, function;
  double fte;
};
// Shared by three tests, so a changed row moves the figures of all of them. "Bank A" stands in two
// countries to show that the entity alone is not a key, and its three KENYA rows give 10 FTE in
// two buildings. With Bank B's 4 that makes the 14 expected for KENYA.
const std::vector<FteRow> kFte = {
    {"KENYA", "Bank A", "B1", "Ops", 2}, {"KENYA", "Bank A", "B1", "IT", 3},
    {"KENYA", "Bank A", "B2", "Ops", 5}, {"KENYA", "Bank B", "B1", "Ops", 4},
    {"INDIA", "Bank A", "B1", "Ops", 6}, {"INDIA", "Bank C", "", "Risk", 1},
};

TEST_F(ReceiverViewTest, SummaryFteStepStoresOneRowPerLegalEntityAndCountry) {
  int n = 0;
  for (const FteRow& r : kFte) {
    M doc{{"_id", "f" + std::to_string(n++)}, {"country", r.country}, {"legalentity", r.entity},
          {"teamfunctionname", r.function}, {"fte", r.fte}};
    // An empty building is left out of the document instead of being stored as an empty text, so
    // the step meets a missing field for Bank C. The expectation still counts it: the set holds
    // the empty text as one member, so numberlocation is 1 and not 0.
    if (!r.building.empty()) doc.Set("teamlocationbuilding", Value(r.building));
    Put("FTECore", doc);
  }
  Put("CEFFTEResource", M{{"_id", "c1"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "Bank A"}, {"productfunction", "P1"}});
  Put("CEFFTEResource", M{{"_id", "c2"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "Bank A"}, {"productfunction", "P2"}});
  // Repeats P1, so Bank A in KENYA has three records but two functions, and "cef" is expected to
  // be 2. CEFFTEResource2 is handed to the step below without ever being filled, so it has to cope
  // with an empty source.
  Put("CEFFTEResource", M{{"_id", "c3"}, {"receivercountry", "KENYA"}, {"receiverlegalentity", "Bank A"}, {"productfunction", "P1"}});
  Put("CriticalFTEResource", M{{"_id", "k1"}, {"suppliercountry", "KENYA"}, {"supplierlegalentity", "Bank B"}, {"servicefte", 1.5}});
  Put("CriticalFTEResource", M{{"_id", "k2"}, {"suppliercountry", "KENYA"}, {"supplierlegalentity", "Bank B"}, {"servicefte", 2}});
  // No FTE row exists for this entity and country. The check on the number of documents shows that
  // such a record does not make a summary row of its own; the rows come from FTECore alone.
  Put("CriticalFTEResource", M{{"_id", "k3"}, {"suppliercountry", "PERU"}, {"supplierlegalentity", "Bank Z"}, {"servicefte", 9}});

  EXPECT_EQ(live::generate::GenerateSummaryFTEResourceOn(*conn_, "SummaryFTE_temp", "FTECore",
                                                          "CEFFTEResource", "CEFFTEResource2",
                                                          "CriticalFTEResource"),
            "oke");
  // Oracle per key.
  struct Want {
    double fte = 0;
    std::set<std::string> buildings;
  };
  std::map<std::string, Want> want;
  for (const FteRow& r : kFte) {
    Want& w = want[r.entity + " ~ " + r.country];
    w.fte += r.fte;
    w.buildings.insert(r.building);
  }
  const auto docs = Docs("SummaryFTE_temp");
  ASSERT_EQ(docs.size(), want.size());
  for (const M& d : docs) {
    // The stored "legalentity" is the joined key, such as "Bank A ~ KENYA", while
    // "legalentityfull" holds the plain name. Code that reads the table must choose between them,
    // and the check below rebuilds the one from the other.
    const std::string key = d.GetString("legalentity");
    ASSERT_TRUE(want.count(key)) << key;
    EXPECT_DOUBLE_EQ(d.GetFloat64("fte"), want[key].fte) << key;
    EXPECT_EQ(d.GetInt("numberlocation"), static_cast<std::int64_t>(want[key].buildings.size())) << key;
    EXPECT_EQ(d.GetString("legalentityfull") + " ~ " + d.GetString("country"), key);
    EXPECT_EQ(d.GetInt("cef"), key == "Bank A ~ KENYA" ? 2 : 0) << key;
    // Critical FTE is a sum, 1.5 + 2 = 3.5, where "cef" above is a count of distinct functions.
    // Entities without such records must get 0 and not a missing match.
    EXPECT_DOUBLE_EQ(d.GetFloat64("criticalfte"), key == "Bank B ~ KENYA" ? 3.5 : 0) << key;
  }
  // A refused save ends the step with its error and nothing more is saved.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  // Uses an output name of its own, so that the rows stored by the successful call cannot hide a
  // row that a failing call managed to write.
  faulty->FailWrites("SummaryFTE_fail");
  EXPECT_NE(live::generate::GenerateSummaryFTEResourceOn(*faulty, "SummaryFTE_fail", "FTECore",
                                                          "CEFFTEResource", "CEFFTEResource2",
                                                          "CriticalFTEResource")
                .find(testsupport::kInjectedWrite),
            std::string::npos);
  EXPECT_TRUE(Docs("SummaryFTE_fail").empty());
}

TEST_F(ReceiverViewTest, FilteredFteSummaryAndPopUps) {
  int n = 0;
  for (const FteRow& r : kFte) {
    Put("FTEResource", M{{"_id", "f" + std::to_string(n++)}, {"country", r.country}, {"legalentity", r.entity},
                         {"teamlocationbuilding", r.building}, {"teamfunctionname", r.function}, {"fte", r.fte}});
  }
  Put("MasterCountry", M{{"_id", "m1"}, {"country", "KENYA"}});
  Put("MasterCountry", M{{"_id", "m2"}, {"country", "INDIA"}});
  // Services supplied from KENYA: Bank A 4 as Teams, 3 as IGS (one inactive
  // record counts too); Bank B 8 as Teams and 5 as IGS (more than its FTE).
  struct S {
    std::string entity, type, active;
    double fte;
  };
  const std::vector<S> services = {{"Bank A", "Teams", "Y", 4}, {"Bank A", "IGS", "Y", 2},
                                   {"Bank A", "IGS", "N", 1},   {"Bank B", "Teams", "Y", 8},
                                   {"Bank B", "IGS", "Y", 5},   {"Bank A", "TPS", "Y", 50}};
  for (const S& s : services) {
    Put("RawOCIRTranche", M{{"_id", "s" + std::to_string(n++)}, {"suppliercountry", "KENYA"},
                            {"supplierlegalentity", s.entity}, {"suppliertype", s.type},
                            {"active", s.active}, {"servicefte", s.fte}, {"functionname", "Ops"}});
  }
  Answer a = Call("summaryfteresource", R"({"ReceivingCountry":"KENYA"})");
  const List countries = *a.Map().Get("Country").AsList();
  ASSERT_EQ(countries.size(), 1u);
  const M kenya = countries.at(0).ToMap();
  EXPECT_DOUBLE_EQ(kenya.GetFloat64("FTE"), 14);
  EXPECT_EQ(kenya.GetInt("LegalEntity"), 2);
  // Counts the buildings of the country, not of its entities added up: B1 is used by Bank A and
  // Bank B and counts once, so the answer is 2 and not 3.
  EXPECT_EQ(kenya.GetInt("NumOfLocation"), 2);
  const List slices = *kenya.Get("DetailsDonut").AsList();
  EXPECT_DOUBLE_EQ(slices.at(0).ToMap().GetFloat64("Count"), 12);  // Teams
  EXPECT_DOUBLE_EQ(slices.at(1).ToMap().GetFloat64("Count"), 8);   // IGS
  // The third slice is what remains of the FTE after the other two and may go below zero: 14 - (12
  // + 8) = -6. It is not cut off at 0, which is why the three still add up to the 14 of
  // TotalDonut.
  EXPECT_DOUBLE_EQ(slices.at(2).ToMap().GetFloat64("Count"), 14 - 20);
  EXPECT_DOUBLE_EQ(kenya.GetFloat64("TotalDonut"), 14);
  std::map<std::string, M> legal;
  for (const Value& v : a.Map().Get("CountryLegal").AsList()->items())
    legal[v.ToMap().GetString("CountryLegal")] = v.ToMap();
  ASSERT_EQ(legal.size(), 2u);
  const List bankB = *legal["Bank B ~ KENYA"].Get("DetailsDonut").AsList();
  // The same rule for one entity: Bank B has 4 FTE against 8 + 5 supplied, so -9 is left. The 50
  // TPS of Bank A must not show in either place.
  EXPECT_DOUBLE_EQ(bankB.at(2).ToMap().GetFloat64("Count"), 4 - 13);
  EXPECT_EQ(legal["Bank A ~ KENYA"].GetInt("NumOfLocation"), 2);

  // Pop-ups: the percentage from the sums, 0 where the FTE is 0.
  Put("PopUpDonutFTECountry", M{{"_id", "p1"}, {"country", "KENYA"}, {"teamfunctionname", "Ops"},
                                {"fte", 30}, {"notmapped", 30}, {"notmappedprecentage", 100}});
  Put("PopUpDonutFTECountry", M{{"_id", "p2"}, {"country", "INDIA"}, {"teamfunctionname", "Ops"},
                                {"fte", 10}, {"notmapped", 0}, {"notmappedprecentage", 0}});
  Put("PopUpDonutFTECountry", M{{"_id", "p3"}, {"country", "INDIA"}, {"teamfunctionname", "Idle"},
                                {"fte", 0}, {"notmapped", 0}, {"notmappedprecentage", 0}});
  Answer p = Call("getpupupftedonut", "{}");
  std::map<std::string, double> pct;
  for (const Value& v : p.Rows().items())
    pct[v.ToMap().Get("_id").ToMap().GetString("teamfunctionname")] = v.ToMap().GetFloat64("notmappedprecentage");
  // The percentage is made from the summed figures: (30 + 0) of (30 + 10) is 75. Averaging the
  // stored percentages, 100 and 0, would give 50.
  EXPECT_DOUBLE_EQ(pct["Ops"], 75);
  EXPECT_DOUBLE_EQ(pct["Idle"], 0);
  // A division of 0 by 0 for "Idle" would give NaN, which is not valid JSON and would spoil the
  // whole body for the page, not only that row.
  EXPECT_EQ(p.body.find("NaN"), std::string::npos);
  EXPECT_NE(LastLog("getpupupftedonut").find("Get Data Success"), std::string::npos);
}

TEST_F(ReceiverViewTest, FteListsAndListTab) {
  int n = 0;
  for (const FteRow& r : kFte)
    Put("FTEResource", M{{"_id", "f" + std::to_string(n++)}, {"country", r.country}, {"legalentity", r.entity},
                         {"teamfunctionname", r.function}, {"fte", r.fte}});
  // The placeholder country has a row like any other, yet the list of receiving countries must not
  // show it. The row has no function name either, so Bank D also stays out of the list narrowed to
  // "Ops".
  Put("FTEResource", M{{"_id", "fd"}, {"country", "Dummy Country"}, {"legalentity", "Bank D"}, {"fte", 1}});
  EXPECT_EQ(Ids(Call("getreceiverfte", "{}").Rows()), (std::vector<std::string>{"INDIA", "KENYA"}));
  EXPECT_EQ(Ids(Call("getlegalentityfte", R"({"Business":["Ops"]})").Rows()),
            (std::vector<std::string>{"Bank A", "Bank B"}));
  EXPECT_EQ(Ids(Call("getteamfunctionname", R"({"ReceivingCountry":"INDIA"})").Rows()),
            (std::vector<std::string>{"Ops", "Risk"}));
  // Sent with an empty body, not with an empty JSON object, and must still answer its envelope.
  // The check is that "IsError" is there, whatever its value.
  Answer tabs = Call("getlisttab", "");
  EXPECT_FALSE(tabs.Map().Get("IsError").IsNil());
  EXPECT_EQ(tabs.Map().GetString("Action"), "Get Data");
}

}  // namespace

namespace {

// ---- intra-group summary ----

TEST_F(ReceiverViewTest, IntraGroupSummaryComputedAndStored) {
  struct G {
    std::string rc, rle, sc, sle, pp, svc, pfp, slaid, inplace, compliant, ftype, cef, sub;
    // One stored record stands for a group of this many services lines. The donut adds these
    // numbers up, while the critical share and the other counts take the records' distinct values
    // and ignore it.
    int count;
  };
  // KENYA receives from INDIA: three services (one critical), SLAs "S1",
  // "NULL" and "" (the last counts as one), and a CEF.
  const std::vector<G> groups = {
      {"KENYA", "KE-1", "INDIA", "IN-1", "P1", "svc-a", "Y", "S1", "Y", "Y", "Product", "Y", "10", 3},
      {"KENYA", "KE-1", "INDIA", "IN-1", "P1", "svc-b", "N", "NULL", "Y", "N", "Product", "N", "11", 2},
      {"KENYA", "KE-2", "INDIA", "IN-2", "P2", "svc-c", "N", "", "N", "Y", "Service", "Y", "12", 5},
      {"INDIA", "IN-1", "KENYA", "KE-1", "P9", "svc-z", "Y", "S9", "Y", "Y", "Product", "Y", "13", 7},
  };
  int n = 0;
  for (const G& g : groups) {
    M doc{{"_id", "g" + std::to_string(n++)}, {"suppliertype", "IGS"}, {"receivercountry", g.rc},
          {"receiverlegalentity", g.rle}, {"suppliercountry", g.sc}, {"supplierlegalentity", g.sle},
          {"parentprocessname", g.pp}, {"servicedescription", g.svc}, {"pfpcritical", g.pfp},
          {"slainplace", g.inplace}, {"slaocircompliant", g.compliant}, {"functiontype", g.ftype},
          {"cefcritical", g.cef}, {"subgroupid", g.sub}, {"count", g.count}};
    // An empty id here means that the field is missing from the document, which differs from the
    // stored text "NULL". The summary is expected to count the first as one SLA and the second as
    // none.
    if (!g.slaid.empty()) doc.Set("slaid", Value(g.slaid));
    Put("SummaryIntra", doc);
  }
  Answer a = Call("summaryreceiverintragroup", R"({"Flag":"Receiver","ReceivingCountry":"KENYA","Index":7})");
  ASSERT_TRUE(a.json.AsMap()) << a.body;
  EXPECT_EQ(a.Map().GetInt("Index"), 7);
  const List rec = *a.Map().Get("Country").AsList();
  ASSERT_EQ(rec.size(), 1u);
  const M kenya = rec.at(0).ToMap();
  EXPECT_EQ(kenya.GetString("Country"), "KENYA");
  // Insists on a double in the parsed answer before comparing. One of the three services is
  // critical, so the value is 100 / 3, and the next check makes sure that the body prints its
  // digits in full and does not round them.
  ASSERT_TRUE(kenya.Get("CriticalService").AsDouble());
  EXPECT_DOUBLE_EQ(*kenya.Get("CriticalService").AsDouble(), 100.0 / 3.0);
  EXPECT_NE(a.body.find("33.33333333333333"), std::string::npos);
  EXPECT_EQ(kenya.GetInt("NumSLA"), 2);  // "S1" and the missing id; "NULL" is none
  EXPECT_EQ(kenya.GetInt("Level1Process"), 2);
  // Only svc-a counts: svc-c is marked critical too, but its function type is "Service", and svc-b
  // is a "Product" that is not critical.
  EXPECT_EQ(kenya.GetInt("CEF"), 1);
  EXPECT_EQ(kenya.GetInt("LegalEntity"), 2);
  const List donut = *kenya.Get("DetailsDonut").AsList();
  EXPECT_EQ(donut.at(0).ToMap().GetInt("value"), 3);  // compliant
  // svc-c has no SLA in place but is marked compliant. It belongs to this slice, so whether an SLA
  // is in place is decided before compliance is looked at; otherwise its 5 would go to the first
  // slice and make that 8.
  EXPECT_EQ(donut.at(1).ToMap().GetInt("value"), 5);  // no SLA
  EXPECT_EQ(donut.at(2).ToMap().GetInt("value"), 2);  // non-compliant
  EXPECT_EQ(kenya.GetInt("TotalDonut"), 10);
  const List sup = *a.Map().Get("Supplier").AsList();
  ASSERT_EQ(sup.size(), 1u);
  const List supLegal = *sup.at(0).ToMap().Get("DetailsLegal").AsList();
  EXPECT_EQ(supLegal.at(0).ToMap().GetString("CountryLegal"), "IN-1 ~ INDIA");
  // IN-1 supplies svc-a and svc-b, so its total is 3 + 2. The 5 of svc-c belongs to IN-2, which
  // has its own line.
  EXPECT_EQ(supLegal.at(0).ToMap().GetInt("TotalDonutLegal"), 5);
  // Unfiltered: the stored documents, sorted by Country, never null.
  Put("SummaryIntraReceiver", M{{"_id", "r1"}, {"Country", "ZAMBIA"}});
  Put("SummaryIntraReceiver", M{{"_id", "r2"}, {"Country", "ANGOLA"}});
  Answer d = Call("summaryreceiverintragroup", R"({"Flag":"Receiver"})");
  // The ids show the order: r2 is ANGOLA and was stored second, so r1, r2 would mean that the
  // records came back as stored.
  EXPECT_EQ(Ids(*d.Map().Get("Country").AsList()), (std::vector<std::string>{"r2", "r1"}));
  EXPECT_EQ(d.Map().Get("Supplier").AsList()->size(), 0u);
  // No cursor: JSON null and the 109 text logged.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  // The request below names a country, which sends it to the computed summary over SummaryIntra.
  // Without a filter it would read the stored tables and never meet this fault.
  faulty->NoCursor("SummaryIntra");
  Answer x = Call("summaryreceiverintragroup", R"({"ReceivingCountry":"KENYA"})");
  EXPECT_EQ(x.body, "null");
  EXPECT_NE(LastLog("summaryreceiverintragroup").find("109. Cursor Not initialized.."), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ReceiverViewTest, ExternalSummaryReceiverSideOverTheEightFlagCombinations) {
  // Eight groups of KENYA over every combination of the available, proofed
  // and PRA flags with resolution-critical "Y", plus a non-critical one; the
  // contract "00123" of two supplying countries is one contract on the
  // receiving side. The same groups are stored once more, in the reverse
  // order, for GHANA: the supplying side counts alike in both orders.
  struct E {
    std::string sc, crc, ca, lp, mp, contract, vendor;
    int count;
  };
  std::vector<E> groups;
  // The braces below are evaluated from left to right, so country, contract and vendor use the old
  // i and the count takes the raised one. The first group is UNITED KINGDOM, "100", "Vendor 0"
  // with count 1; the last is INDIA, "107", "Vendor 1" with count 8. This works only while the
  // count is the last member of the struct.
  int i = 0;
  for (const char* ca : {"Y", "N"})
    for (const char* lp : {"Y", "N"})
      for (const char* mp : {"Y", "N"})
        groups.push_back({i % 2 ? "INDIA" : "UNITED KINGDOM", "Y", ca, lp, mp, std::to_string(100 + i),
                          "Vendor " + std::to_string(i % 3), ++i});
  groups.push_back({"INDIA", "N", "Y", "Y", "Y", "00123", "Vendor 9", 20});
  groups.push_back({"UNITED KINGDOM", "Y", "Y", "Y", "Y", "123", "Vendor 9", 30});
  // The text "NULL" means no contract id, so this group adds nothing to the contract counts. Its
  // flags are all "Y", though, so its 40 still belong to the ready slice.
  groups.push_back({"INDIA", "Y", "Y", "Y", "Y", "NULL", "Vendor 9", 40});
  int n = 0;
  std::vector<std::pair<const E*, std::string>> stored;
  // Keeps pointers into the vector of groups. Nothing may be added to that vector from here on,
  // since growing it could move the elements and leave the pointers dangling.
  for (const E& e : groups) stored.push_back({&e, "KENYA"});
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) stored.push_back({&*it, "GHANA"});
  for (const auto& [ep, receiver] : stored) {
    const E& e = *ep;
    // The id raises n first and the supplier type then reads the raised value, in the order in
    // which braces are evaluated. The types alternate between TPS and FMI_TPS, so a summary that
    // read only one of them would miss about half of the groups.
    Put("SummaryExternal", M{{"_id", "e" + std::to_string(n++)}, {"suppliertype", n % 2 ? "TPS" : "FMI_TPS"},
                             {"receivercountry", receiver}, {"receiverlegalentity", receiver.substr(0, 2) + "-1"},
                             {"suppliercountry", e.sc}, {"legalcontractsignatory", "SIG " + e.sc},
                             {"parentprocessname", "P"}, {"contractresolutioncritical", e.crc},
                             {"contractavailable", e.ca}, {"contractresolutionlangproofed", e.lp},
                             {"contractmeetspra", e.mp}, {"contractid", e.contract},
                             {"suppliername", e.vendor}, {"count", e.count}});
  }
  // Oracle: the readiness categories written out here.
  std::map<std::string, std::int64_t> want;
  std::set<std::string> vendors, contracts;
  for (const E& e : groups) {
    if (e.crc == "N") want["NoCritical"] += e.count;
    else if (e.ca != "Y") want["NoContract"] += e.count;
    else if (e.lp != "Y" && e.mp != "Y") want["NoReady"] += e.count;
    // Deliberately not part of the chain above: the group with no contract available but both
    // other flags "Y" counts in NoContract and here as well. The ready slice is therefore 1 + 5 +
    // 30 + 40 = 76, next to NoContract 26, NoCritical 20 and NoReady 4.
    if (e.crc == "Y" && e.lp == "Y" && e.mp == "Y") want["ReadyRes"] += e.count;
    vendors.insert(e.vendor);
    // Going through a number drops the leading zeros, so "00123" and "123" become one contract.
    // With 100 to 107 that makes nine; comparing the texts would give ten.
    if (e.contract != "NULL") contracts.insert(std::to_string(std::stoll(e.contract)));
  }
  Answer a = Call("externalsummaryreceiver", R"({"Flag":"Receiver","ReceivingCountry":"KENYA","Index":3})");
  const List rec = *a.Map().Get("Country").AsList();
  ASSERT_EQ(rec.size(), 1u) << a.body;
  const M kenya = rec.at(0).ToMap();
  EXPECT_EQ(kenya.GetInt("Vendors"), static_cast<std::int64_t>(vendors.size()));
  EXPECT_EQ(kenya.GetInt("Contracts"), static_cast<std::int64_t>(contracts.size()));
  std::int64_t total = 0;
  const std::vector<std::string> order = {"NoContract", "NoCritical", "ReadyRes", "NoReady"};
  const List donut = *kenya.Get("DetailsDonut").AsList();
  ASSERT_EQ(donut.size(), 4u);
  for (std::size_t s = 0; s < 4; ++s) {
    EXPECT_EQ(donut.at(s).ToMap().GetString("category"), order[s]);
    EXPECT_EQ(donut.at(s).ToMap().GetInt("value"), want[order[s]]) << order[s];
    // The sum is 126, which is also the plain sum of all counts: the 5 counted twice happens to
    // make up for the 2 and 3 of the two groups that fall in no slice. The total alone would not
    // notice a wrong split, so the slices are compared one by one.
    total += want[order[s]];
  }
  EXPECT_EQ(kenya.GetInt("TotalDonut"), total);
  EXPECT_EQ(a.Map().GetInt("Index"), 3);
  // Supplying side: both countries, byte-sorted; each counts the contracts
  // and vendors of its own groups ("00123" of INDIA and "123" of the UK count
  // once in each), whatever the order the groups were stored in.
  std::map<std::string, std::set<std::string>> supContracts, supVendors;
  for (const E& e : groups) {
    supVendors[e.sc].insert(e.vendor);
    if (e.contract != "NULL") supContracts[e.sc].insert(std::to_string(std::stoll(e.contract)));
  }
  // GHANA's groups are the same as KENYA's but were stored in reverse, so any figure that depends
  // on which record is read first would differ between the two passes. Both are held to one
  // expectation, five contracts and four vendors for each supplying country.
  for (const char* receiver : {"KENYA", "GHANA"}) {
    SCOPED_TRACE(receiver);
    const Answer b = Call("externalsummaryreceiver",
                          std::string(R"({"Flag":"Receiver","ReceivingCountry":")") + receiver + R"("})");
    const List sup = *b.Map().Get("Supplier").AsList();
    ASSERT_EQ(sup.size(), 2u) << b.body;
    EXPECT_EQ(sup.at(0).ToMap().GetString("Country"), "INDIA");
    EXPECT_EQ(sup.at(1).ToMap().GetString("Country"), "UNITED KINGDOM");
    for (const Value& v : sup.items()) {
      const M row = v.ToMap();
      const std::string c = row.GetString("Country");
      EXPECT_EQ(row.GetInt("Contracts"), static_cast<std::int64_t>(supContracts[c].size())) << c;
      EXPECT_EQ(row.GetInt("Vendors"), static_cast<std::int64_t>(supVendors[c].size())) << c;
    }
  }
  EXPECT_NE(LastLog("externalsummaryreceiver").find("Get Data Success"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(ReceiverViewTest, ExternalAndFmiMaps) {
  struct T {
    std::string sc, type, sig, vendor, pp;
    double fte;
  };
  // Three rows are in scope: INDIA with 2 + 3.5 and KENYA with 1, together 6.5. The IGS row
  // carries a large 50 so that letting it in would be plain in every sum.
  const std::vector<T> rows = {{"INDIA", "TPS", "SIG-1", "Acme", "P1", 2},
                               {"INDIA", "FMI_TPS", "SIG-2", "Acme", "P2", 3.5},
                               {"KENYA", "TPS", "SIG-1", "Zeta", "P1", 1},
                               {"INDIA", "IGS", "SIG-9", "Other", "P9", 50}};
  int n = 0;
  for (const T& t : rows)
    Put("TooltipMap", M{{"_id", "x" + std::to_string(n++)}, {"receivercountry", "KENYA"},
                        {"suppliercountry", t.sc}, {"suppliertype", t.type},
                        {"legalcontractsignatory", t.sig}, {"suppliername", t.vendor},
                        {"parentprocessname", t.pp}, {"fte", t.fte}});
  Answer a = Call("getdetailsreceiverexternal", R"({"ReceivingCountry":"KENYA"})");
  const M box = a.Map().Get("BoxInfo").ToMap();
  // Oracle over the TPS and FMI_TPS rows.
  std::set<std::string> sigs, vendors;
  for (const T& t : rows)
    if (t.type == "TPS" || t.type == "FMI_TPS") {
      // A signatory counts once per supplying country, so SIG-1 of INDIA and SIG-1 of KENYA are
      // two and the total is 3. Vendors are counted by name alone: Acme under both of its
      // signatories is one.
      sigs.insert(t.sc + t.sig);
      vendors.insert(t.vendor);
    }
  EXPECT_EQ(box.GetInt("Suppliers"), static_cast<std::int64_t>(sigs.size()));
  EXPECT_EQ(box.GetInt("Vendors"), static_cast<std::int64_t>(vendors.size()));
  EXPECT_EQ(box.GetInt("SupplierCountry"), 2);
  EXPECT_DOUBLE_EQ(box.GetFloat64("FTE"), 1);  // the bubble of KENYA itself
  const M bubbles = a.Map().Get("BubbleSupplier").ToMap();
  EXPECT_DOUBLE_EQ(bubbles.GetFloat64("TotalCount"), 6.5);
  const M first = bubbles.Get("features").AsList()->at(0).ToMap().Get("properties").ToMap();
  EXPECT_EQ(first.GetString("SecondaryID"), "INDIA");
  EXPECT_EQ(first.GetInt("Suppliers"), 2);
  EXPECT_EQ(first.GetInt("Vendors"), 1);

  Put("TooltipMapFMI", M{{"_id", "f1"}, {"receivercountry", "KENYA"}, {"suppliercountry", "UNITED KINGDOM"},
                         {"suppliertype", "FMI"}, {"FMI_Access_Type", "Direct"}, {"supplierlegalentity", "CSD"},
                         {"suppliername", "Clearer"}, {"vendorname", ""}, {"fte", 4}});
  // Matches the request in everything but the access type, and its 100 FTE would swamp the 4 that
  // are expected if that condition were lost.
  Put("TooltipMapFMI", M{{"_id", "f2"}, {"receivercountry", "KENYA"}, {"suppliercountry", "UNITED KINGDOM"},
                         {"suppliertype", "FMI"}, {"FMI_Access_Type", "Other"}, {"fte", 100}});
  Answer f = Call("getdetailsreceiverfmi", R"({"ReceivingCountry":"KENYA","Suppliertype":"FMI"})");
  const M fb = f.Map().Get("BoxInfo").ToMap();
  const M fc = f.Map().Get("BubbleSupplier").ToMap();
  EXPECT_DOUBLE_EQ(fc.GetFloat64("TotalCount"), 4);
  EXPECT_DOUBLE_EQ(fb.GetFloat64("FTE"), 4);
  EXPECT_EQ(fb.GetInt("Vendor"), 0);  // an empty vendor name counts nowhere
  // No colour records are stored here, so this is the colour that the FMI map gives its bubble
  // without any.
  EXPECT_EQ(fc.Get("features").AsList()->at(0).ToMap().Get("properties").ToMap().GetString("Color"), "#2F9620");
}

}  // namespace

namespace {

TEST_F(ReceiverViewTest, DefaultFteSummary) {
  // Flattens the first country row into the slice counts, in the order answered, followed by the
  // total, so that one comparison covers figures and order. It expects at least one row in the
  // answer.
  auto donut = [](const Answer& a) {
    const M row = a.Map().Get("Country").AsList()->at(0).ToMap();
    std::vector<double> v;
    for (const Value& s : row.Get("DetailsDonut").AsList()->items()) v.push_back(s.ToMap().GetFloat64("Count"));
    v.push_back(row.GetFloat64("TotalDonut"));
    return v;
  };
  // Everything empty but the FTE rows: the not-mapped slice takes the FTE.
  Put("FTEResource", M{{"_id", "f1"}, {"country", "KENYA"}, {"legalentity", "Bank A"}, {"teamlocationbuilding", "B1"}, {"fte", 12.5}});
  Answer a = Call("summaryfteresourcedefault", R"({"Index":7})");
  EXPECT_EQ(donut(a), (std::vector<double>{0, 0, 12.5, 12.5}));
  EXPECT_EQ(a.Map().GetInt("Index"), 7);
  EXPECT_EQ(a.Map().Get("Country").AsList()->at(0).ToMap().GetString("Country"), "");
  // Mapped 10, intra-group 4, in-entity 3.
  Put("SummaryFTE", M{{"_id", "s1"}, {"country", "KENYA"}, {"legalentityfull", "Bank A"}, {"fte", 10}});
  Put("SummaryIntra", M{{"_id", "i1"}, {"suppliercountry", "KENYA"}, {"fte", 4}});
  Put("SummaryInentity", M{{"_id", "n1"}, {"receivercountry", "KENYA"}, {"fte", 3}});
  Put("SummaryInentity", M{{"_id", "n2"}, {"receivercountry", "INDIA"}, {"fte", 100}});
  // Once SummaryFTE has a row, the total is its 10 and no longer the 12.5 of FTEResource.
  // In-entity is 3 + 100 and intra-group 4, so the remainder is 10 - 107 = -97. The collections
  // were written since the first ask, so an answer kept from then must not be served.
  EXPECT_EQ(donut(Call("summaryfteresourcedefault", "{}")), (std::vector<double>{103, 4, 10 - 107, 10}));
  // With a country, the in-entity total narrows on the receiving country.
  EXPECT_EQ(donut(Call("summaryfteresourcedefault", R"({"ReceivingCountry":"KENYA"})")),
            (std::vector<double>{3, 4, 3, 10}));
  // Critical FTE and CEF from the landing rows.
  Put("LandingDashboard", M{{"_id", "l1"}, {"suppliertype", "Teams"}, {"cefcritical", "Y"}, {"pfpcritical", "N"},
                            {"functiontype", "Product"}, {"productfunction", "P1"}, {"servicefte", 2}});
  Put("LandingDashboard", M{{"_id", "l2"}, {"suppliertype", "TPS"}, {"cefcritical", "Y"}, {"pfpcritical", "Y"},
                            {"functiontype", "Product"}, {"productfunction", "P2"}, {"servicefte", 5}});
  // Both landing rows are marked "cefcritical", yet one CEF is expected, so that flag alone does
  // not make one. The critical FTE is the 5 of the second row, which has "pfpcritical" "Y"
  // although its type is TPS; the first row's 2 stay out.
  const M row = Call("summaryfteresourcedefault", "{}").Map().Get("Country").AsList()->at(0).ToMap();
  EXPECT_EQ(row.GetInt("CEF"), 1);
  EXPECT_DOUBLE_EQ(row.GetFloat64("CriticalFTE"), 5);
  EXPECT_EQ(row.GetInt("LegalEntity"), 1);
  // A CEF is its country, legal entity, subgroup and function, each on its
  // own: "UK" / "ABANK" and "UKA" / "BANK" are two CEFs (joined plainly, one).
  for (const auto& [id, country, legal] : {std::tuple{"l3", "UK", "ABANK"}, std::tuple{"l4", "UKA", "BANK"}}) {
    Put("LandingDashboard", M{{"_id", id}, {"suppliertype", "Teams"}, {"cefcritical", "Y"}, {"pfpcritical", "N"},
                              {"functiontype", "Product"}, {"productfunction", "P9"}, {"subgroupid", "S1"},
                              {"receivercountry", country}, {"receiverlegalentity", legal}, {"servicefte", 1}});
  }
  // The first CEF and the two new ones make 3. The new rows share subgroup and function, so only
  // the country and the entity can tell them apart.
  EXPECT_EQ(Call("summaryfteresourcedefault", "{}").Map().Get("Country").AsList()->at(0).ToMap().GetInt("CEF"), 3);
}

}  // namespace

namespace {

// The dashboard's and the page's first asks (the FMI summary under both
// flags, the FTE summary, the receiving countries of the first tab), on
// records with missing fields, nulls and mixed kinds: asked again over
// unchanged records, also after they were let go, or made after a run
// before anyone asks, they answer the bytes of a fresh read without loading
// the records; a write brings a fresh read, and a read that breaks keeps
// nothing.
TEST_F(ReceiverViewTest, FirstAsksKeptAreTheBytesOfAFreshRead) {
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // Runs on across all calls of put(), so each call adds records under new ids and never replaces
  // one from before.
  int next = 0;
  auto put = [&](int count) {
    // The number seven stands here as an int, a 64-bit integer, a text and a double, next to a
    // null. An answer put together from kept data has to treat these kinds exactly as a fresh read
    // does, or the bytes will differ.
    const Value odd[] = {Value("KE"), Value(7), Value(), Value(std::int64_t(7)), Value("7"), Value(7.0)};
    for (int end = next + count; next < end; ++next) {
      const int i = next;
      const std::string n = std::to_string(i);
      M fmi{{"_id", Value("m" + n)}, {"suppliertype", Value("FMI")},
            {"FMI_Access_Type", Value(i % 4 ? "Direct" : "Third Party")},
            {"count", i % 3 ? Value(i) : Value(0.5 * i)}};
      // Every fifth record has no receiving country. From the twelfth on the others get a name not
      // used before, so the records written later bring in countries that the earlier answer
      // cannot have had.
      if (i % 5) fmi.Set("receivercountry", i < 12 ? odd[i % 6] : Value("C" + n));
      if (i % 3) fmi.Set("receiverlegalentity", odd[(i + 1) % 6]);
      fmi.Set("suppliercountry", odd[(i + 2) % 6]);
      if (i % 2) fmi.Set("supplierlegalentity", Value("CSD" + std::to_string(i % 3)));
      if (i % 7) fmi.Set("slaid", odd[(i + 3) % 6]);
      fmi.Set("slainplace", Value(i % 2 ? "Y" : "N"));
      fmi.Set("slaocircompliant", i % 3 ? Value("Y") : Value());
      if (i % 4) fmi.Set("parentprocessname", odd[(i + 4) % 6]);
      Put("SummaryFMI", fmi);
      M land{{"_id", Value("l" + n)}, {"suppliertype", Value(i % 2 ? "Teams" : "IGS")},
             {"cefcritical", Value(i % 3 ? "Y" : "N")}, {"functiontype", Value("Product")},
             {"productfunction", odd[i % 6]}, {"servicefte", i % 2 ? Value(0.1 * i) : Value(i)}};
      if (i % 4) land.Set("pfpcritical", Value("Y"));
      if (i % 5) land.Set("receivercountry", odd[(i + 4) % 6]);
      Put("LandingDashboard", land);
      Put("SummaryFTE", M{{"_id", Value("s" + n)}, {"country", odd[i % 6]}, {"legalentityfull", Value("Bank")},
                          {"fte", Value(0.5 * i)}});
      Put("SummaryIntra", M{{"_id", Value("i" + n)}, {"suppliercountry", odd[i % 6]},
                            {"fte", i % 2 ? Value(i) : Value(0.25 * i)}});
      Put("SummaryInentity", M{{"_id", Value("n" + n)}, {"receivercountry", odd[i % 6]}, {"fte", Value(1.5 * i)}});
      Put("MasterFilterTab", M{{"_id", Value("t" + n)}, {"active", Value("Y")}, {"suppliertype", Value("IGS")},
                               {"receivercountry", i < 12 ? odd[i % 6] : Value("C" + n)}});
      // The default map's rows: intra-group and others, processes shared
      // between countries and repeated within one.
      M tip{{"_id", Value("x" + n)}, {"suppliertype", Value(i % 4 == 3 ? "TPS" : "IGS")}};
      if (i % 5) tip.Set("receivercountry", i < 12 ? odd[i % 6] : Value("C" + std::to_string(i % 4)));
      if (i % 3) tip.Set("parentprocessname", i % 2 ? odd[(i + 1) % 6] : Value("P" + std::to_string(i % 5)));
      Put("TooltipMap", tip);
    }
  };
  // Twelve records go twice through the six odd values, before any of the generated names come in.
  put(12);
  struct First {
    const char* route;
    const char* body;
    std::vector<std::string> kept;  // the collections whose reads are kept
  };
  const std::vector<First> firsts = {
      {"summaryfmi", R"({"ReceivingCountry":"","Flag":"Supplier","Suppliertype":"FMI"})", {"SummaryFMI"}},
      {"summaryfmi", R"({"ReceivingCountry":"","Flag":"Receiver","Suppliertype":"FMI","Index":3})", {"SummaryFMI"}},
      {"summaryfteresourcedefault", "{}", {"LandingDashboard", "SummaryFTE", "SummaryIntra", "SummaryInentity"}},
      {"getreceivercountry", R"({"Flag":"intragroup"})", {"MasterFilterTab"}},
      {"getdefaultreceiver", R"({"Flag":"IGS","Suppliertype":""})", {"TooltipMap"}},
  };
  auto unloaded = [&](const First& f) {
    std::size_t n = 0;
    // Serves both as an action and as a probe. It drops the collections from memory and returns
    // how many were loaded, so a result of 0 after a request shows that the request did not load
    // them.
    for (const std::string& c : f.kept) n += docstore::embedded::Unload(DbName(), {c});
    return n;
  };
  for (const First& f : firsts) {
    SCOPED_TRACE(std::string(f.route) + " " + f.body);
    kept.Clear();
    const std::string fresh = Call(f.route, f.body).body;
    ASSERT_EQ(fresh.find("\"IsError\":true"), std::string::npos) << fresh;
    // The later comparisons would also hold between two empty answers, so the first one has to
    // have some content.
    ASSERT_GT(fresh.size(), 40u) << fresh;
    // The fresh read must have loaded every collection on the list, and now they are gone from
    // memory. Only from this state can the next two checks show that the repeated ask was answered
    // without them.
    EXPECT_EQ(unloaded(f), f.kept.size());
    const std::uint64_t hits = kept.Counts().hits;
    EXPECT_EQ(Call(f.route, f.body).body, fresh);
    // One hit for each collection read, so the FTE summary scores four and the others one. A lower
    // number would mean that part of the answer was read again even though the bytes agree.
    EXPECT_EQ(kept.Counts().hits, hits + f.kept.size());
    EXPECT_EQ(unloaded(f), 0u) << "loaded for a kept answer";
    // A write: read anew.
    put(3);
    // Nothing is cleared between the write and this ask: the kept answer has to be found out of
    // date by itself. The comparison after the next Clear() then shows that no part of the new
    // answer was left over from the old one.
    const std::string after = Call(f.route, f.body).body;
    EXPECT_NE(after, fresh);
    kept.Clear();
    EXPECT_EQ(Call(f.route, f.body).body, after);
    // A read that breaks part-way answers its failure and keeps nothing of
    // it: the next ask answers the whole.
    kept.Clear();
    {
      // The fault lasts as long as this object, so it needs a name and a block of its own: a
      // temporary would end at once, and without the block the ask that follows would break too.
      auto broken = docstore::embedded::FailReadsPartWay(f.kept.front(), 2);
      EXPECT_NE(Call(f.route, f.body).body, after);
    }
    // Asked without a Clear() in between, since clearing would also remove a broken answer that
    // had been kept by mistake and hide it.
    EXPECT_EQ(Call(f.route, f.body).body, after);
  }
  // Made after a run, before the first ask.
  std::vector<std::string> fresh;
  // The answers are taken once more because each round above wrote records to all the collections,
  // so the earlier texts no longer match the data. No write may follow from here on, or the
  // prepared answers below would be out of date.
  for (const First& f : firsts) {
    kept.Clear();
    fresh.push_back(Call(f.route, f.body).body);
  }
  kept.Clear();
  EXPECT_TRUE(live::receiverview::KeepDefaultSummaryFMI(conn_.get()));
  // False means that the answer was already there and nothing was made. The same data is therefore
  // not read twice when two callers prepare it after one run.
  EXPECT_FALSE(live::receiverview::KeepDefaultSummaryFMI(conn_.get())) << "made twice";
  EXPECT_TRUE(live::receiverview::KeepDefaultFteSummary(*base_));
  EXPECT_TRUE(live::receiverview::KeepDefaultReceiverCountries(conn_.get()));
  EXPECT_FALSE(live::receiverview::KeepDefaultReceiverCountries(conn_.get())) << "made twice";
  EXPECT_TRUE(live::receiverview::KeepDefaultReceiverMap(conn_.get()));
  EXPECT_FALSE(live::receiverview::KeepDefaultReceiverMap(conn_.get())) << "made twice";
  const std::size_t entries = kept.Counts().entries;
  // The lists of collections above add up to eight, but both summaryfmi asks are served from one
  // entry for SummaryFMI whatever their flag. That leaves one, four for the FTE summary, and one
  // each for the countries and the map.
  EXPECT_EQ(entries, 7u);
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    SCOPED_TRACE(firsts[i].route);
    (void)unloaded(firsts[i]);
    const std::uint64_t hits = kept.Counts().hits;
    EXPECT_EQ(Call(firsts[i].route, firsts[i].body).body, fresh[i]);
    // Holds for the very first ask after the preparation, so the entries must have been made under
    // the same keys that the routes look up. A difference in a default between the two would show
    // here as a missing hit.
    EXPECT_EQ(kept.Counts().hits, hits + firsts[i].kept.size());
    EXPECT_EQ(unloaded(firsts[i]), 0u) << "loaded for a prepared answer";
  }
  // If an ask had missed its prepared entry and kept one of its own, the count would have grown.
  EXPECT_EQ(kept.Counts().entries, entries);
}

TEST_F(ReceiverViewTest, FmiSummaryCountsNullSlasAndKeepsReadOrder) {
  struct F {
    std::string rc, slaid, access;
    int count;
  };
  // ZAMBIA has the ids "NULL", empty and "NULL" again, which here count as two different SLAs; the
  // intra-group summary above does not count "NULL". It is also stored before ANGOLA, so an answer
  // sorted by name would turn the two rows round.
  const std::vector<F> groups = {{"ZAMBIA", "NULL", "Direct", 2}, {"ZAMBIA", "", "Third Party", 3},
                                 {"ZAMBIA", "NULL", "Direct", 4}, {"ANGOLA", "S1", "Direct", 5},
                                 {"ANGOLA", "S1", "Other", 50}};
  int n = 0;
  for (const F& g : groups)
    Put("SummaryFMI", M{{"_id", "m" + std::to_string(n++)}, {"suppliertype", "FMI"}, {"receivercountry", g.rc},
                        {"receiverlegalentity", "LE"}, {"suppliercountry", "UNITED KINGDOM"},
                        {"supplierlegalentity", "CSD"}, {"FMI_Access_Type", g.access}, {"slaid", g.slaid},
                        {"slainplace", "Y"}, {"slaocircompliant", "Y"}, {"count", g.count}});
  Answer a = Call("summaryfmi", R"({"Suppliertype":"FMI"})");
  const List rec = *a.Map().Get("Country").AsList();
  ASSERT_EQ(rec.size(), 2u) << a.body;
  EXPECT_EQ(rec.at(0).ToMap().GetString("Country"), "ZAMBIA");  // first read, not sorted
  EXPECT_EQ(rec.at(0).ToMap().GetInt("NumSLA"), 2);
  std::int64_t donuts = 0, counts = 0;
  for (const Value& v : rec.items()) donuts += v.ToMap().GetInt("TotalDonut");
  // The access type "Other" is out of scope, so the donuts must add up to 2 + 3 + 4 + 5 = 14,
  // without the 50.
  for (const F& g : groups) if (g.access != "Other") counts += g.count;
  EXPECT_EQ(donuts, counts);
  // An empty body compares the supplier type with the empty text.
  Answer e = Call("summaryfmi", "{}");
  EXPECT_EQ(e.Map().Get("Country").AsList()->size(), 0u);
  EXPECT_EQ(e.Map().Get("Supplier").AsList()->size(), 0u);
}

}  // namespace

namespace {

TEST_F(ReceiverViewTest, IntraPopUpPagesByIdAndMarksMissingValues) {
  // 25 "No SLA" rows of KENYA from INDIA, ids r00..r24, and others.
  for (int i = 0; i < 25; ++i) {
    char id[8];
    // The zero in front makes the byte order of the ids the order of the numbers. Without it "r10"
    // would sort before "r2", and the paging below would run in another order.
    std::snprintf(id, sizeof id, "r%02d", i);
    Put("dataocirtrancereport", M{{"_id", id}, {"suppliertype", "IGS"}, {"receivercountry", "KENYA"},
                                  {"suppliercountry", "INDIA"}, {"barriertype", "No SLA"},
                                  {"slaid", i == 0 ? "" : "S"}, {"contractid", i == 0 ? "NULL" : "C"},
                                  {"buildingname", i == 1 ? "NULL" : "B"}});
  }
  Put("dataocirtrancereport", M{{"_id", "x1"}, {"suppliertype", "IGS"}, {"receivercountry", "KENYA"},
                                {"suppliercountry", "Dummy Country"}, {"barriertype", "No SLA"}});
  Put("dataocirtrancereport", M{{"_id", "x2"}, {"suppliertype", "TPS"}, {"receivercountry", "KENYA"},
                                {"suppliercountry", "INDIA"}, {"barriertype", "No SLA"}});
  Answer a = Call("getpopupdonutintra", R"({"Tab":"intra","Posisi":"receiverview","Flag":"receiver",)"
                                        R"("Country":"KENYA","Type":"No SLA","Take":10,"Skip":10})");
  // The count is of all matching rows, not of the page, so a caller can work out the number of
  // pages. Taking 10 after skipping 10 gives r10 to r19.
  EXPECT_EQ(a.Map().GetInt("Count"), 25);
  const List recs = *a.Map().Get("Records").AsList();
  ASSERT_EQ(recs.size(), 10u);
  // Only r00 lacks an SLA id, so an "S" in the first record shows that the page did not start from
  // the beginning.
  EXPECT_EQ(recs.at(0).ToMap().GetString("slaid"), "S");
  // The whole list, unpaged: the "Not Available" chain.
  Answer all = Call("getpopupdonutintra", R"({"Tab":"intra","Posisi":"receiverview","Flag":"receiver","Country":"KENYA"})");
  const List lines = *all.Map().Get("Records").AsList();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines.at(0).ToMap().GetString("slaid"), "Not Available");
  // The replacement differs by column: an empty SLA id and a building of "NULL" become "Not
  // Available", while a contract id of "NULL" is passed on as it is.
  EXPECT_EQ(lines.at(0).ToMap().GetString("contractid"), "NULL");
  EXPECT_EQ(lines.at(1).ToMap().GetString("buildingname"), "Not Available");
  // Each stored row has eight fields, so the line is filled up to a fixed set of 17 columns
  // whether or not the record has them.
  EXPECT_EQ(lines.at(0).ToMap().Keys().size(), 17u);
  // No tab: every row.
  EXPECT_EQ(Call("getpopupdonutintra", "{}").Map().GetInt("Count"), 27);
  EXPECT_NE(LastLog("getpopupdonutintra").find("Get Data Success"), std::string::npos);
}

}  // namespace
