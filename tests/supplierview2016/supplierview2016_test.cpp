// The 2016 supplier view through the framework's route table over a
// generated catalogue on the embedded engine, with the 2016 profile: the
// session gate and the action record of every route, the filter lists, the
// bubble maps with their tooltips, colours and boxes and the default map
// against folds of the same documents computed here, and every failure
// form through the data-layer seam. The summary and the supply-kind donut,
// whose bodies both editions share, run once under each edition's profile
// and route table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "2016/controllers/supplierview.h"
#include "2016/webext/profile.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "faultconn.h"
#include "live/controllers/supplierview.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// The session gate answers a call that carries no session with a 307 whose location is this path.
constexpr const char* kLogin = "/acluser/default";
// These names are matched whole and with their letter case. The catalogue has "Dummy Country" as a
// supplying country and both "Dummy Country" and "Dummy Country Offshore" as receivers, so the
// rules that leave placeholders out have records to drop on either side.
const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};
bool Placeholder(const std::string& c) { return kPlaceholders.count(c) > 0; }
std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a byte
  // above 127 can be.
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}
// A value that is not a list, a missing field among them, reads as an empty list. Callers that
// need rows therefore check the size as well, as a lost field would otherwise look like an answer
// without rows.
List L(const Value& v) {
  const List* l = v.AsList();
  return l ? *l : List::Make();
}
// Takes a number in either form, since a whole value such as a longitude of 6 may come back as an
// integer while 1.25 comes back as a double.
double D(const Value& v) {
  if (const double* d = v.AsDouble()) return *d;
  return static_cast<double>(toolkit::ToInt(v));
}

// A null _id and a missing one both become "<null>", the same mark Distinct uses for records
// without a category, so the two lists compare directly and in order.
std::vector<std::string> Ids(const List& rows) {
  std::vector<std::string> out;
  for (const Value& r : rows.items()) {
    Value id = r.ToMap().Get("_id");
    out.push_back(id.IsNil() ? "<null>" : toolkit::ToString(id));
  }
  return out;
}

// One raw service record (also one filter-master combination); an empty
// category is left out of the document.
struct SvRec {
  // Catalogue fills some records by position, so the order of these members is part of its
  // contract: swapping two strings would still compile and quietly change the data.
  std::string active, sc, sle, sig, type, rc, rle, cat, parent, func, vendor;
  double fte;
};

// Builds the same 155 records on every call, 150 from the index and five by hand, so SetUp can
// store them while the oracles fold a new copy. Fields step at different rates to mix their
// values. Record 4, for example, is inactive, JERSEY to UNITED STATES, TPS, SLE-B, SIG-b, Parent
// a, with an FTE of 1.0.
std::vector<SvRec> Catalogue() {
  const char* scs[] = {"INDIA", "JERSEY C.I.", "JERSEY", "UNITED STATES", "Dummy Country"};
  const char* rcs[] = {"KENYA", "INDIA", "Dummy Country Offshore", "SINGAPORE", "UNITED STATES"};
  const char* types[] = {"IGS", "TPS", "Teams", "IGS", "Systems"};
  std::vector<SvRec> out;
  for (int i = 0; i < 150; ++i) {
    SvRec r;
    r.active = i % 9 == 4 ? "N" : "Y";
    r.sc = scs[(i / 2) % 5];
    r.rc = rcs[i % 5];
    r.type = types[(i / 3) % 5];
    r.sle = std::string("SLE-") + char('A' + i % 3);
    r.sig = std::string("SIG-") + char('a' + (i / 4) % 3);
    r.rle = std::string("RLE-") + char('A' + (i / 5) % 4);
    // Every thirteenth record, from record 6 on, has no category, which gives the category lists
    // their null row. Of the others, odd indexes are retail and even ones transaction banking.
    r.cat = i % 13 == 6 ? "" : i % 2 ? "Retail Products" : "Transaction Banking";
    r.parent = std::string("Parent ") + char('a' + i % 4);
    r.func = std::string("Func ") + char('a' + (i / 6) % 3);
    r.vendor = std::string("Vendor ") + char('a' + i % 5);
    // All FTE values here and below are multiples of 0.25, which binary floating point holds
    // exactly, so sums do not depend on the order in which the records are added.
    r.fte = 0.25 * (i % 7);
    out.push_back(r);
  }
  // INDIA serves SINGAPORE from two coloured entities and one without a
  // colour (the pair takes the colour of its last entity), and a
  // placeholder receiver from each side.
  for (const char* sle : {"SLE-A", "SLE-B", "SLE-C"}) {
    // SLE-B is the entity whose colour is empty. Generated INDIA records go to KENYA or INDIA, so
    // these three alone make up the SINGAPORE pair.
    out.push_back({"Y", "INDIA", sle, "SIG-a", "IGS", "SINGAPORE", "RLE-X", "Retail Products", "Parent b", "Func z",
                   "Vendor z", 1.5});
  }
  // The one intragroup record from INDIA to a placeholder. It gets a bubble with its FTE but no
  // tooltip counts, the case the detail-map test insists on having seen.
  out.push_back({"Y", "INDIA", "SLE-A", "SIG-a", "IGS", "Dummy Country Offshore", "RLE-Y", "Markets", "Parent z",
                 "Func y", "Vendor y", 2.0});
  out.push_back({"Y", "JERSEY", "SLE-A", "SIG-b", "TPS", "Dummy Country", "RLE-Y", "Markets", "Parent z",
                 "Func y", "Vendor y", 0.75});
  return out;
}

M RawDoc(const SvRec& r, int n) {
  // Numbers start at 1000 so that ids keep one width. The catalogue takes r1000 to r1154, and
  // tests that add records pass a higher n to stay clear of them.
  M doc{{"_id", Value("r" + std::to_string(1000 + n))}, {"active", Value(r.active)}, {"suppliercountry", Value(r.sc)},
        {"supplierlegalentity", Value(r.sle)}, {"legalcontractsignatory", Value(r.sig)},
        {"suppliertype", Value(r.type)}, {"receivercountry", Value(r.rc)}, {"receiverlegalentity", Value(r.rle)},
        {"parentprocessname", Value(r.parent)}, {"functionname", Value(r.func)}, {"suppliername", Value(r.vendor)},
        {"servicefte", Value(r.fte)}};
  // Leaving the field out, rather than storing an empty string, is what makes the category lists
  // answer a null row.
  if (!r.cat.empty()) doc.Set("categoryname_", Value(r.cat));
  return doc;
}

// The line colours: a default, two coloured supplying entities of INDIA
// and one whose colour is empty.
const std::map<std::string, std::string> kColors = {
    {"", "#777777"}, {"INDIASLE-A", "#aa0000"}, {"INDIASLE-B", ""}, {"INDIASLE-C", "#00aa00"}};

// Fixture for the routes that are tested under the 2016 profile alone. It stores the catalogue
// twice and offers the action records and the oracle for the filter lists.
class SupplierView2016 : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    // This has to run first: the calls below use the connection, and the controller is then built
    // on base_ after the routes are started.
    StoreTest::SetUp();
    StartEditionRoutes(ed2016::Profile(), conn_, "/2016/supplierview/");
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = SV2016_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::SupplierViewController>(base_), cfg));
    user_ = NewSession("pat", "pw-pat");
    int n = 0;
    for (const SvRec& r : Catalogue()) {
      // Both collections get identical documents, because some filter lists read the raw records
      // and others the filter master. One oracle can then serve them all, whichever collection a
      // route reads.
      Put("RawOCIRTranche", RawDoc(r, n));
      Put("MasterFilter", RawDoc(r, n));
      ++n;
    }
    n = 0;
    for (const auto& [key, color] : kColors) {
      const std::string sc = key.empty() ? "" : "INDIA";
      // The keys of kColors are country and entity run together, so dropping the five letters of
      // INDIA leaves the entity: "INDIASLE-A" gives "SLE-A". The empty key becomes the default
      // record, with both fields empty.
      const std::string sle = key.empty() ? "" : key.substr(5);
      Put("LineColor", M{{"_id", Value("c" + std::to_string(n++))}, {"suppliercountry", Value(sc)},
                         {"supplierlegalentity", Value(sle)}, {"color", Value(color)}});
    }
    // Two records of one country in two letter cases: the later one counts.
    Put("CountryLocation", M{{"_id", Value("l1")}, {"country", Value("Kenya")}, {"latitude", Value(1.0)},
                             {"longitude", Value(2.0)}});
    // Both spellings of India are stored, at latitude 3 and then 5; Where expects 5 and 6.
    // Countries without a record here, such as SINGAPORE, are expected at 0, 0.
    Put("CountryLocation", M{{"_id", Value("l2")}, {"country", Value("INDIA")}, {"latitude", Value(3.0)},
                             {"longitude", Value(4.0)}});
    Put("CountryLocation", M{{"_id", Value("l3")}, {"country", Value("india")}, {"latitude", Value(5.0)},
                             {"longitude", Value(6.0)}});
  }
  // Finds the records by their full path, which must match the prefix given to StartEditionRoutes
  // and the lower-case route segment.
  std::vector<M> Logs(const std::string& route) {
    return Docs("acl_logs", M{{"reference", "/2016/supplierview/" + route}});
  }
  // The message of the route's last action record ("<none>" without one)
  // and whether it records a failure.
  std::string LastLog(const std::string& route, bool* failed = nullptr) {
    // On the two early returns below, the flag behind failed is left untouched. Callers therefore
    // start it at the opposite of what they expect, so a missing or unreadable record fails their
    // check.
    auto l = Logs(route);
    if (l.empty()) return "<none>";
    Value d;
    // Unjson gives a true result on failure, hence the early return. The description is JSON text
    // inside the record, so it has to be decoded before its fields can be read.
    if (toolkit::Unjson(l.back().GetString("description"), d)) return "<undecodable>";
    // AsBool gives a pointer, tested before it is read. A missing or non-boolean iserror counts as
    // no failure.
    if (failed) *failed = d.ToMap().Get("iserror").AsBool() && *d.ToMap().Get("iserror").AsBool();
    return d.ToMap().GetString("message");
  }
  // The oracle: distinct values of a field over the records that pass,
  // byte-sorted, a record without the field as "<null>" (first).
  static std::vector<std::string> Distinct(const std::function<bool(const SvRec&)>& keep, std::string SvRec::*field) {
    // A std::set of strings orders by byte value and drops duplicates, which is the order and the
    // form in which the routes are expected to answer.
    std::set<std::string> s;
    bool null = false;
    for (const SvRec& r : Catalogue()) {
      if (!keep(r)) continue;
      // Only the category can be absent from a stored document, because RawDoc writes the other
      // fields even when empty. An empty value in any of those would count as a value of its own.
      if ((r.*field).empty() && field == &SvRec::cat) null = true;
      else s.insert(r.*field);
    }
    std::vector<std::string> out;
    if (null) out.push_back("<null>");
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
};

// Pairs a route with whether a call to it leaves an action record. Segments are in lower case
// because the tests compare them with lowered route names.
struct RouteCase {
  const char* segment;
  bool logged;
};
const RouteCase kRoutes[] = {
    {"default", true},
    {"getsuppliercountry", true},
    {"getcategoryinentity", true},
    {"getcategoryintra", true},
    {"getcategoryexternal", true},
    {"getlegalentitysupplierintra", true},
    {"getlegalentitysupplier", false},
    {"getlegalentitysupplierexternal", true},
    {"getparentprocessintra", true},
    {"getdetailssupplier", true},
    {"getdetailssupplierexternal", true},
    {"getdefaultsupplier", true},
    {"summarysupplier", false},
    {"getdonutreceiver", false},
};

TEST_F(SupplierView2016, SessionGateAndOneActionRecordPerLoggedCall) {
  const auto& info = ed2016::SupplierViewController::WendleControllerInfo();
  std::set<std::string> names;
  for (const auto& r : info.Routes) names.insert(Lower(r.Name));
  // Equal sizes together with the membership check in the loop make the two sets the same, so a
  // route added to the controller fails here until it is listed in kRoutes.
  EXPECT_EQ(names.size(), std::size(kRoutes));
  for (const RouteCase& r : kRoutes) {
    EXPECT_TRUE(names.count(r.segment)) << r.segment;
    // The call without a session comes first and must leave no record. The count after the second
    // call can then be exactly one, which would also catch a route that logs twice.
    Answer none = Call(r.segment, "{}", "");
    EXPECT_EQ(none.status, 307) << r.segment;
    EXPECT_EQ(none.location, kLogin) << r.segment;
    EXPECT_TRUE(Logs(r.segment).empty()) << r.segment;
    Answer a = Call(r.segment, "{}");
    EXPECT_EQ(a.status, 200) << r.segment;
    EXPECT_EQ(Logs(r.segment).size(), r.logged ? 1u : 0u) << r.segment;
  }
}

// Looks for the map element and the page's script name in the rendered body, so a view that fails
// to render its content is noticed even with status 200.
TEST_F(SupplierView2016, PageRendersWithItsRightsAndLogsTheView) {
  Answer a = Call("default", "", "-", "GET");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("id=\"sv-map\""), std::string::npos);
  EXPECT_NE(a.body.find("SupplierViewPage"), std::string::npos);
  auto logs = Logs("default");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetString("action"), "Access Page");
  bool failed = true;
  EXPECT_EQ(LastLog("default", &failed), "View Page");
  EXPECT_FALSE(failed);
}

// ---- filter lists ----

bool Active(const SvRec& r) { return r.active == "Y"; }

// Runs each body through its route and compares the rows with Distinct over a predicate that
// states the route's scope. The comparison is of ordered lists, so a wrong order, a duplicate row
// or a lost null row fails too.
TEST_F(SupplierView2016, FilterListsAreTheDistinctValuesOfTheirScope) {
  struct Case {
    const char* route;
    const char* body;
    std::function<bool(const SvRec&)> keep;
    std::string SvRec::*field;
    // Has to be set for a case that expects no rows. Without it, a predicate that matches nothing
    // by mistake would agree with a route that answers nothing, and the case would prove little.
    bool empty = false;  // the scope holds nothing
  };
  // The country and legal-entity lists skip inactive records and placeholder receivers; the
  // category and parent-process lists take both. In the JERSEY case of getcategoryinentity the
  // matches are records 22 and 23 and every thirtieth after each, so the answer is the two
  // generated categories without a null row.
  const std::vector<Case> cases = {
      {"getsuppliercountry", R"({"Flag":"intragroup","LegalEntity":["SLE-A"]})",
       [](const SvRec& r) {
         return Active(r) && !Placeholder(r.sc) && !Placeholder(r.rc) && r.type == "IGS" && r.sle == "SLE-A";
       },
       &SvRec::sc},
      {"getsuppliercountry", R"({"Flag":"external","LegalEntity":["SIG-b"],"Business":["Retail Products"]})",
       [](const SvRec& r) {
         // With the external flag the legal entities of the request are matched against
         // signatories and the type is TPS; with the intragroup flag they are matched against
         // supplying entities and the type is IGS.
         return Active(r) && !Placeholder(r.sc) && !Placeholder(r.rc) && r.type == "TPS" && r.sig == "SIG-b" &&
                r.cat == "Retail Products";
       },
       &SvRec::sc},
      // Another letter case is no flag: no supplier type, the legal entities ignored.
      {"getsuppliercountry", R"({"Flag":"External","LegalEntity":["SIG-b"],"Parentprocessname":["Parent c"]})",
       [](const SvRec& r) { return Active(r) && !Placeholder(r.sc) && !Placeholder(r.rc) && r.parent == "Parent c"; },
       &SvRec::sc},
      // The three translating routes turn JERSEY into JERSEY C.I.
      {"getcategoryinentity", R"({"ReceivingCountry":"JERSEY"})",
       [](const SvRec& r) { return r.type == "Teams" && r.sc == "JERSEY C.I."; }, &SvRec::cat},
      {"getcategoryinentity", R"({})", [](const SvRec& r) { return r.type == "Teams" && r.sc.empty(); }, &SvRec::cat,
       true},
      {"getcategoryintra", R"({"ReceivingCountry":"JERSEY","Parentprocessname":["Parent a","Parent b"]})",
       [](const SvRec& r) {
         // Several values in one list widen the match, while different lists narrow each other:
         // either parent process will do, but the type and the country must hold as well.
         return r.type == "IGS" && r.sc == "JERSEY C.I." && (r.parent == "Parent a" || r.parent == "Parent b");
       },
       &SvRec::cat},
      {"getcategoryintra", R"({"LegalEntity":["SLE-C"]})",
       [](const SvRec& r) { return r.type == "IGS" && r.sle == "SLE-C"; }, &SvRec::cat},
      {"getcategoryexternal", R"({"ReceivingCountry":"JERSEY","LegalEntity":["SIG-a","SIG-c"]})",
       [](const SvRec& r) { return r.type == "TPS" && r.sc == "JERSEY" && (r.sig == "SIG-a" || r.sig == "SIG-c"); },
       &SvRec::cat},
      {"getlegalentitysupplierintra", R"({"ReceivingCountry":"INDIA","Business":["Retail Products"]})",
       [](const SvRec& r) {
         return r.type == "IGS" && Active(r) && !Placeholder(r.rc) && r.sc == "INDIA" && r.cat == "Retail Products";
       },
       &SvRec::sle},
      {"getlegalentitysupplier", R"({"ReceivingCountry":"UNITED STATES"})",
       [](const SvRec& r) { return Active(r) && !Placeholder(r.rc) && r.sc == "UNITED STATES"; }, &SvRec::sle},
      {"getlegalentitysupplier", R"({"ReceivingCountry":"JERSEY"})",
       [](const SvRec& r) { return Active(r) && !Placeholder(r.rc) && r.sc == "JERSEY"; }, &SvRec::sle},
      {"getlegalentitysupplierexternal", R"({"ReceivingCountry":"INDIA"})",
       [](const SvRec& r) { return r.type == "TPS" && Active(r) && !Placeholder(r.rc) && r.sc == "INDIA"; },
       &SvRec::sig},
      {"getlegalentitysupplierexternal", R"({"Business":["Transaction Banking"]})",
       [](const SvRec& r) {
         return r.type == "TPS" && Active(r) && !Placeholder(r.rc) && r.cat == "Transaction Banking";
       },
       &SvRec::sig},
      {"getparentprocessintra", R"({"ReceivingCountry":"JERSEY","LegalEntity":["SLE-C"]})",
       [](const SvRec& r) { return r.type == "IGS" && r.sc == "JERSEY C.I." && r.sle == "SLE-C"; }, &SvRec::parent},
  };
  for (const Case& c : cases) {
    Answer a = Call(c.route, c.body);
    ASSERT_EQ(a.status, 200) << c.route;
    const std::vector<std::string> want = Distinct(c.keep, c.field);
    EXPECT_EQ(want.empty(), c.empty) << c.route << " " << c.body;
    EXPECT_EQ(Ids(a.Rows()), want) << c.route << " " << c.body;
    bool failed = true;
    const std::string log = LastLog(c.route, &failed);
    // Compared as std::string because c.route is a plain pointer, and == between pointers would
    // compare addresses. This is the one route among the cases that writes no action record.
    if (std::string(c.route) == "getlegalentitysupplier") {
      EXPECT_EQ(log, "<none>");
    } else {
      EXPECT_EQ(log, "Search Data Success") << c.route;
      EXPECT_FALSE(failed) << c.route;
    }
  }
}

TEST_F(SupplierView2016, UndecodableBodiesStayFailedInTheActionRecord) {
  // Every logged list answers the rows of an empty request and keeps the
  // decoder's failure; the country list of the raw records answers a zero
  // record and logs nothing.
  const char* logged[] = {"getsuppliercountry", "getcategoryintra", "getcategoryexternal",
                          "getlegalentitysupplierintra", "getlegalentitysupplierexternal", "getparentprocessintra"};
  // getcategoryinentity also logs but is left out: with an empty request it looks for an empty
  // country and finds nothing, so the check below for a non-empty answer could not hold.
  for (const char* route : logged) {
    Answer good = Call(route, "{}");
    // The order of the two calls matters, since LastLog below reads the newest record and has to
    // find the one of the undecodable body.
    Answer bad = Call(route, "not json");
    ASSERT_EQ(bad.status, 200) << route;
    EXPECT_EQ(Ids(bad.Rows()), Ids(good.Rows())) << route;
    EXPECT_FALSE(good.Rows().empty()) << route;
    bool failed = false;
    // rfind with position 0 tests for a prefix. The decoder's own detail follows it and is not
    // pinned here.
    EXPECT_EQ(LastLog(route, &failed).rfind("Payload Decode Error", 0), 0u) << route;
    EXPECT_TRUE(failed) << route;
  }
  // A wrongly typed field drops out, the rest still holds, the failure stays.
  Answer partly = Call("getcategoryintra", R"({"LegalEntity":"SLE-A","ReceivingCountry":"INDIA"})");
  // Shows that the mistyped entity was dropped and not applied. Record 71 is IGS from INDIA,
  // belongs to SLE-C and has no category, so the expected list starts with a null row that a
  // filter on SLE-A would have removed.
  EXPECT_EQ(Ids(partly.Rows()), Distinct([](const SvRec& r) { return r.type == "IGS" && r.sc == "INDIA"; }, &SvRec::cat));
  bool failed = false;
  EXPECT_NE(LastLog("getcategoryintra", &failed), "Search Data Success");
  EXPECT_TRUE(failed);

  // An empty body is a decode failure on this route too. Unlike the routes above it answers the
  // error itself, with an empty Action and no data.
  Answer strict = Call("getlegalentitysupplier", "");
  EXPECT_TRUE(strict.IsError());
  EXPECT_EQ(strict.Message().rfind("Payload Decode Error", 0), 0u);
  EXPECT_EQ(strict.Map().GetString("Action"), "");
  EXPECT_TRUE(strict.Map().Get("Data").IsNil());
  EXPECT_TRUE(Logs("getlegalentitysupplier").empty());
}

// Takes each list through two faults, a read that gives no cursor and a fetch that breaks after
// one row, and checks the answer together with the action record. Routes differ in what they log,
// so each case names its form.
TEST_F(SupplierView2016, FailedListReadsAnswerEachRouteItsOwnWay) {
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  // The controller reads through the shared context, so swapping the connection here is enough for
  // the faults to reach every route.
  base_->Ctx.Connection = faulty;
  const std::string noCursor = "109. Cursor Not initialized..";
  const std::string fetch = std::string("115. ") + testsupport::kInjectedFetch;
  // Logged: the envelope and the record both carry the failure. EnvelopeLogKept: the record keeps
  // its starting message when the fetch fails. Zero: the answer has an empty Action and nothing is
  // logged.
  enum class Form { Logged, Envelope, EnvelopeLogKept, Zero };
  struct Case {
    const char* route;
    const char* collection;
    Form form;
  };
  const std::vector<Case> cases = {
      {"getsuppliercountry", "MasterFilter", Form::Logged},
      {"getcategoryinentity", "RawOCIRTranche", Form::Logged},
      {"getcategoryintra", "RawOCIRTranche", Form::Logged},
      {"getlegalentitysupplierintra", "RawOCIRTranche", Form::Logged},
      {"getlegalentitysupplierexternal", "MasterFilter", Form::Logged},
      {"getparentprocessintra", "RawOCIRTranche", Form::Logged},
      {"getcategoryexternal", "MasterFilter", Form::EnvelopeLogKept},
      {"getlegalentitysupplier", "RawOCIRTranche", Form::Zero},
  };
  for (const Case& c : cases) {
    for (const bool none : {true, false}) {
      // One wrapper serves all cases, so the previous fault is cleared before the next is set;
      // otherwise two would be in force at once.
      faulty->Clear();
      if (none) faulty->NoCursor(c.collection);
      else faulty->FailFetchAfter(c.collection, 1);
      const std::string route = c.route;
      // Two routes need a country to have rows at all, because a missing one is matched as an
      // empty country. JERSEY gives getcategoryinentity two categories, so there is a second row
      // for the fetch to fail on.
      const std::string body = route == "getlegalentitysupplier" ? R"({"ReceivingCountry":"INDIA"})"
                               : route == "getcategoryinentity"  ? R"({"ReceivingCountry":"JERSEY"})"
                                                                 : "{}";
      Answer a = Call(c.route, body);
      ASSERT_EQ(a.status, 200) << c.route;
      const std::string want = none ? noCursor : fetch;
      bool failed = false;
      const std::string log = LastLog(c.route, &failed);
      // Stays in force to the end of this pass, so a failed expectation in the switch names the
      // route and the fault.
      SCOPED_TRACE(std::string(c.route) + (none ? " no cursor" : " fetch"));
      switch (c.form) {
        case Form::Logged:
          // The failure, never the rows read before it; the record keeps it.
          EXPECT_TRUE(a.IsError()) << a.body;
          EXPECT_EQ(a.Message(), want);
          EXPECT_TRUE(a.Map().Get("Data").IsNil());
          EXPECT_EQ(log, want);
          EXPECT_TRUE(failed);
          break;
        case Form::EnvelopeLogKept:
          EXPECT_TRUE(a.IsError());
          EXPECT_EQ(a.Message(), want);
          EXPECT_TRUE(a.Map().Get("Data").IsNil());
          // No cursor is logged as answered; a failed fetch leaves the
          // record as it was before the read.
          EXPECT_EQ(log, none ? want : std::string("GetCategoryExternal"));
          // Holds for both faults: the record already stands as failed before the read, and it is
          // success that has to clear it. A route that stops early therefore leaves a failure
          // behind.
          EXPECT_TRUE(failed);
          break;
        case Form::Zero:
        case Form::Envelope:
          EXPECT_TRUE(a.IsError());
          EXPECT_EQ(a.Message(), want);
          EXPECT_EQ(a.Map().GetString("Action"), "");
          EXPECT_EQ(log, "<none>");
          break;
      }
    }
  }
}

// Under memory ceilings that refuse the records' reads part of the time
// (read anew each call), every list, map and donut of the page answers whole
// or its failure, never fewer rows or zeros as a success.
TEST_F(SupplierView2016, ListsAndMapsAreWholeOrTheFailureUnderAMemoryCeiling) {
  // Bodies name a country where an empty request would match nothing, since an empty answer could
  // not show whether rows had been lost.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"getsuppliercountry", "{}"},
      {"getcategoryinentity", R"({"ReceivingCountry":"JERSEY"})"},
      {"getcategoryintra", R"({"LegalEntity":"SLE-A","ReceivingCountry":"INDIA"})"},
      {"getlegalentitysupplierintra", "{}"},
      {"getlegalentitysupplierexternal", "{}"},
      {"getparentprocessintra", "{}"},
      {"getcategoryexternal", "{}"},
      {"getlegalentitysupplier", R"({"ReceivingCountry":"INDIA"})"},
      {"getdetailssupplier", R"({"ReceivingCountry":"INDIA"})"},
      {"getdonutreceiver", R"({"Country":"INDIA"})"},
  };
  // The collections are those behind the listed routes. The detail map alone draws on three of
  // them: raw records, line colours and locations.
  const CeilingWalk walk =
      WalkUnderCeilings(routes, {"RawOCIRTranche", "MasterFilter", "LineColor", "CountryLocation"}, {1, 4, 8, 16, 32, 64});
  // The ceiling bit: some calls were refused, some answered whole.
  EXPECT_GT(walk.refused, 0) << walk.whole << " whole";
  // Both counts must be above zero. With no refusal the ceilings tested nothing, and with no whole
  // answer the routes might simply fail every time.
  EXPECT_GT(walk.whole, 0) << walk.refused << " refused";
}

// ---- bubble maps ----

// The oracle of a detail map: the bubbles (summed FTE per receiving country
// of the matched active records), the distinct tooltip counts per receiving
// country and over all tooltip rows, the colour walk.
struct MapOracle {
  // Keyed by receiving country. Placeholder receivers are included here, though they are missing
  // from per.
  std::map<std::string, double> fte;
  // Three sets for each receiving country, in the order of the property names the test reads:
  // supplying entity or signatory, function or vendor, parent process.
  std::map<std::string, std::vector<std::set<std::string>>> per;
  std::vector<std::set<std::string>> box = std::vector<std::set<std::string>>(3);
  // The key is supplying and receiving country run together, such as "INDIASINGAPORE".
  std::map<std::string, std::string> color;  // pair key -> colour
  std::string boxColor;
};

// Folds the catalogue twice in one pass, because bubbles and tooltips have different scopes. The
// lists predicate stands for the request's filter lists and applies to both.
MapOracle Oracle(bool intra, const std::string& country, const std::function<bool(const SvRec&)>& lists) {
  MapOracle o;
  const char* type = intra ? "IGS" : "TPS";
  std::set<std::tuple<std::string, std::string, std::string>> groups;
  for (const SvRec& r : Catalogue()) {
    if (r.type != type || !lists(r)) continue;
    // Bubbles take active records and keep placeholder receivers. The tooltip fold below does the
    // reverse, so an inactive record adds to the distinct counts but not to the FTE.
    if (r.sc == country && Active(r)) {
      o.fte[r.rc] += r.fte;
      groups.insert({r.sc, r.sle, r.rc});
    }
    const bool tipCountry = country.empty() ? !Placeholder(r.sc) : r.sc == country;
    if (Placeholder(r.rc) || !tipCountry) continue;
    auto& sets = o.per[r.rc];
    // A new map entry starts as an empty vector; the resize gives it its three sets and changes
    // nothing on later visits.
    sets.resize(3);
    const std::string v0 = intra ? r.sle : r.sig, v1 = intra ? r.func : r.vendor;
    sets[0].insert(v0);
    sets[1].insert(v1);
    sets[2].insert(r.parent);
    // The first box figure counts receiving entities, while the first tooltip figure counts
    // supplying entities or signatories. Both are answered under the same property name, so they
    // are easy to mix up.
    o.box[0].insert(r.rle);
    o.box[1].insert(v1);
    o.box[2].insert(r.parent);
  }
  const std::string fallback = kColors.at("");
  std::map<std::string, int> score;
  std::map<std::string, std::string> last;
  // The set hands out the triples in byte order, so within a pair the entities come alphabetically
  // and the last one sets the colour. INDIA to SINGAPORE goes to 1 with SLE-A, back to 0 with
  // SLE-B and to 1 with SLE-C, which leaves #00aa00.
  for (const auto& [sc, sle, rc] : groups) {
    auto it = kColors.find(sc + sle);
    const std::string c = it == kColors.end() ? "" : it->second;
    // An entity without a colour record, with an empty colour or with the default itself votes
    // against the pair having a colour of its own.
    if (c.empty() || c == fallback) {
      last[sc + rc] = fallback;
      --score[sc + rc];
    } else {
      last[sc + rc] = c;
      ++score[sc + rc];
    }
  }
  // A tie gives the default. With no lists chosen, INDIA to KENYA has SLE-A with its own colour
  // and SLE-B without one, so the score is 0 and the pair stays #777777.
  for (const auto& [k, s] : score) o.color[k] = s > 0 ? last[k] : fallback;
  o.boxColor = score.count(country) && score[country] > 0 ? last[country] : fallback;
  return o;
}

struct Place {
  // Longitude comes first, as in the coordinates of the answered features, while the stored
  // records name latitude first. Kenya, stored as latitude 1 and longitude 2, is therefore {2, 1}.
  double lon, lat;
};
Place Where(const std::string& country) {
  const std::string k = Lower(country);
  if (k == "kenya") return {2, 1};
  if (k == "india") return {6, 5};
  return {0, 0};
}

// Compares every bubble, its tooltip figures, its place and its colour with the oracle, then the
// box against the totals of the bubbles. Intragroup and external maps share the loop and differ in
// route, property names and whether a colour is answered.
TEST_F(SupplierView2016, DetailMapsAreTheFoldsOfTheRawRecords) {
  struct Case {
    bool intra;
    const char* body;
    std::string country;
    std::function<bool(const SvRec&)> lists;
  };
  const std::vector<Case> cases = {
      {true, R"({"ReceivingCountry":"INDIA"})", "INDIA", [](const SvRec&) { return true; }},
      {true, R"({"ReceivingCountry":"INDIA","Business":["Retail Products"],"Parentprocessname":["Parent b","Parent c"]})",
       "INDIA", [](const SvRec& r) { return r.cat == "Retail Products" && (r.parent == "Parent b" || r.parent == "Parent c"); }},
      {true, R"({"ReceivingCountry":"INDIA","LegalEntity":["SLE-A","SLE-B"]})", "INDIA",
       [](const SvRec& r) { return r.sle == "SLE-A" || r.sle == "SLE-B"; }},
      {false, R"({"ReceivingCountry":"INDIA"})", "INDIA", [](const SvRec&) { return true; }},
      // The external map ignores the process list; its legal entities are signatories.
      {false, R"({"ReceivingCountry":"JERSEY","LegalEntity":["SIG-b","SIG-c"],"Parentprocessname":["Parent a"]})",
       "JERSEY", [](const SvRec& r) { return r.sig == "SIG-b" || r.sig == "SIG-c"; }},
  };
  // The order must follow the sets of MapOracle, since one index picks both the name and the set.
  const char* intraNames[] = {"SupplierName", "FunctionName", "LevelOne"};
  const char* externalNames[] = {"Suppliers", "Vendors", "LevelOne"};
  // These record that the data really reached the two rare cases. Checked after the loop, they
  // stop a change to the catalogue from silently emptying those checks.
  bool sawOwnColour = false, sawPlaceholderBubble = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const MapOracle o = Oracle(c.intra, c.country, c.lists);
    ASSERT_FALSE(o.fte.empty());
    const char* route = c.intra ? "getdetailssupplier" : "getdetailssupplierexternal";
    Answer a = Call(route, c.body);
    ASSERT_EQ(a.status, 200);
    const M bubble = a.Map().Get("BubbleSupplier").ToMap();
    EXPECT_EQ(bubble.GetString("type"), "FeatureCollection");
    const List features = L(bubble.Get("features"));
    ASSERT_EQ(features.size(), o.fte.size());
    const char** names = c.intra ? intraNames : externalNames;
    // The starting value lies above any sum the catalogue can give, so the first bubble passes the
    // ordering check. Equal counts are allowed in either order.
    double total = 0, previous = 1e300;
    for (const Value& fv : features.items()) {
      const M f = fv.ToMap();
      const M p = f.Get("properties").ToMap();
      const std::string rc = p.GetString("SecondaryID");
      ASSERT_TRUE(o.fte.count(rc)) << rc;
      EXPECT_DOUBLE_EQ(D(p.Get("count")), o.fte.at(rc)) << rc;
      EXPECT_LE(D(p.Get("count")), previous) << "bubbles by FTE, largest first";
      previous = D(p.Get("count"));
      total += D(p.Get("count"));
      auto per = o.per.find(rc);
      for (int i = 0; i < 3; ++i) {
        // A receiver missing from the tooltip fold is expected to show zeros and not to lack the
        // properties. With a supplying country chosen, that happens just for placeholder
        // receivers.
        const std::int64_t want = per == o.per.end() ? 0 : static_cast<std::int64_t>(per->second[i].size());
        EXPECT_EQ(p.GetInt(names[i]), want) << rc << " " << names[i];
      }
      if (Placeholder(rc)) {
        sawPlaceholderBubble = true;
        EXPECT_EQ(p.GetInt(names[0]), 0);
      }
      if (c.intra) {
        // at() throws if the pair is unknown, but the bubbles and the colour groups come from the
        // same records, so each expected bubble has an entry.
        const std::string want = o.color.at(c.country + rc);
        EXPECT_EQ(p.GetString("Color"), want) << rc;
        if (want != kColors.at("")) sawOwnColour = true;
      } else {
        EXPECT_FALSE(p.Has("Color"));
      }
      const List xy = L(f.Get("geometry").ToMap().Get("coordinates"));
      ASSERT_EQ(xy.size(), 2u);
      EXPECT_DOUBLE_EQ(D(xy.at(0)), Where(rc).lon) << rc;
      EXPECT_DOUBLE_EQ(D(xy.at(1)), Where(rc).lat) << rc;
    }
    EXPECT_DOUBLE_EQ(D(bubble.Get("TotalCount")), total);
    const M box = a.Map().Get("BoxInfo").ToMap();
    // The box's country figure is the number of bubbles, placeholders included.
    EXPECT_EQ(box.GetInt("SupplierCountry"), static_cast<std::int64_t>(features.size()));
    EXPECT_DOUBLE_EQ(D(box.Get("FTE")), total);
    // The box stands at the supplying country of the request: 6, 5 for INDIA, and 0, 0 for JERSEY,
    // which has no location record.
    EXPECT_DOUBLE_EQ(D(box.Get("Longitude")), Where(c.country).lon);
    EXPECT_DOUBLE_EQ(D(box.Get("Latitude")), Where(c.country).lat);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(box.GetInt(names[i]), static_cast<std::int64_t>(o.box[i].size())) << names[i];
    if (c.intra) EXPECT_EQ(box.GetString("Color"), o.boxColor);
    else EXPECT_FALSE(box.Has("Color"));
    bool failed = true;
    EXPECT_EQ(LastLog(route, &failed), "Get Data Success");
    EXPECT_FALSE(failed);
  }
  EXPECT_TRUE(sawOwnColour);
  EXPECT_TRUE(sawPlaceholderBubble);
}

// Here the bubbles stand for supplying countries and their count is a number of parent processes,
// not an FTE sum.
TEST_F(SupplierView2016, DefaultMapCountsDistinctParentProcessesPerSupplyingCountry) {
  struct Case {
    const char* body;
    std::function<bool(const SvRec&)> keep;
  };
  // The flag is the supplier type itself, "IGS" or "TPS", unlike the words getsuppliercountry
  // takes. An empty flag looks for records with an empty type, finds none and is still logged as a
  // success.
  const std::vector<Case> cases = {
      {R"({"Flag":"IGS"})", [](const SvRec& r) { return r.type == "IGS"; }},
      // The legal entities are signatories whatever the flag says.
      {R"({"Flag":"TPS","LegalEntity":["SIG-a"],"Business":["Transaction Banking"]})",
       [](const SvRec& r) { return r.type == "TPS" && r.sig == "SIG-a" && r.cat == "Transaction Banking"; }},
      {R"({"Flag":"IGS","LegalEntity":["SIG-c"],"Parentprocessname":["Parent b","Parent d"]})",
       [](const SvRec& r) {
         return r.type == "IGS" && r.sig == "SIG-c" && (r.parent == "Parent b" || r.parent == "Parent d");
       }},
      {R"({"Flag":""})", [](const SvRec& r) { return r.type.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::map<std::string, std::set<std::string>> want;
    for (const SvRec& r : Catalogue()) {
      if (Active(r) && !Placeholder(r.sc) && !Placeholder(r.rc) && c.keep(r)) want[r.sc].insert(r.parent);
    }
    Answer a = Call("getdefaultsupplier", c.body);
    ASSERT_EQ(a.status, 200);
    EXPECT_FALSE(a.Map().Has("TotalCount"));
    std::map<std::string, std::int64_t> got;
    for (const Value& fv : L(a.Map().Get("features")).items()) {
      const M p = fv.ToMap().Get("properties").ToMap();
      // emplace reports false when the country is already there, so a second bubble for one
      // country fails instead of overwriting the first.
      EXPECT_TRUE(got.emplace(p.GetString("SecondaryID"), p.GetInt("count")).second) << "one bubble per country";
    }
    std::map<std::string, std::int64_t> wantCounts;
    for (const auto& [sc, parents] : want) wantCounts[sc] = static_cast<std::int64_t>(parents.size());
    EXPECT_EQ(got, wantCounts);
    EXPECT_EQ(LastLog("getdefaultsupplier"), "Get Data Success");
  }
}

// The default map's groups for the page's first ask, read after a run
// before anyone asks, over records whose supplying countries and processes
// are 7 in each kind, null or missing: that ask is answered from them
// without loading a record, in the bytes of a fresh read through a
// connection that keeps nothing; another flag is read; a write brings a
// fresh read.
TEST_F(SupplierView2016, OpeningDefaultMapReadBeforeTheFirstAsk) {
  // The number 7 in three numeric types and as text, a null and an ordinary name: values that
  // grouping may merge or keep apart. The test takes no view on which; it asks that kept and fresh
  // answers agree byte for byte.
  const std::vector<Value> kinds = {Value(std::int32_t(7)), Value(std::int64_t(7)), Value(7.0),
                                    Value("7"),             Value(),                Value("INDIA")};
  for (std::size_t i = 0; i < 18; ++i) {
    // Ids from r1500 on stay clear of the catalogue. Among the records that reach the map, number
    // 10 has a null supplying country and number 14 has none at all.
    M doc = RawDoc(Catalogue()[i % Catalogue().size()], 500 + int(i));
    // The type is forced to IGS because the opening request asks for that flag; a record of
    // another type would stay out of the groups under test.
    doc.Set("suppliertype", Value("IGS"));
    doc.Set("suppliercountry", kinds[i % kinds.size()]);
    if (i % 5 == 4) doc.Unset("suppliercountry");
    doc.Set("parentprocessname", kinds[(i / 2) % kinds.size()]);
    if (i % 4 == 3) doc.Unset("parentprocessname");
    Put("RawOCIRTranche", doc);
  }
  const std::string page =
      R"({"ReceivingCountry":"","Flag":"IGS","Suppliertype":"","Business":[],"LegalEntity":[],"Parentprocessname":[]})";
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;  // wraps the database: nothing kept
  const std::string fresh = Call("getdefaultsupplier", page).body;
  // Guards the comparison below: two empty maps would be equal without showing anything.
  ASSERT_NE(fresh.find("\"features\":[{"), std::string::npos) << fresh;
  base_->Ctx.Connection = conn_;
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // The store is shared beyond this test, so it is emptied first; a leftover entry could make the
  // first call below report that nothing was read.
  kept.Clear();
  ASSERT_TRUE(ed2016::supplierview::KeepOpeningSupplierMap(conn_.get()));
  EXPECT_FALSE(ed2016::supplierview::KeepOpeningSupplierMap(conn_.get())) << "read twice";
  // The result of 1 shows that the early read had loaded the records. With them unloaded, any
  // later read has to load them again, and the second Unload can then detect it.
  ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
  const std::uint64_t hits = kept.Counts().hits;
  EXPECT_EQ(Call("getdefaultsupplier", page).body, fresh);
  EXPECT_EQ(kept.Counts().hits, hits + 1);
  // Must come straight after the request: 0 means there was nothing to unload, so the answer came
  // from the kept groups alone.
  EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "read for the first ask";
  (void)Call("getdefaultsupplier", R"({"Flag":"TPS"})");
  EXPECT_EQ(kept.Counts().hits, hits + 1) << "another flag's groups";
  // A write: read anew.
  Put("RawOCIRTranche", RawDoc({"Y", "NEWLAND", "SLE-N", "SIG-a", "IGS", "KENYA", "RLE-N", "Markets", "Parent new",
                                "Func n", "Vendor n", 1.0},
                               900));
  const std::string after = Call("getdefaultsupplier", page).body;
  EXPECT_EQ(kept.Counts().hits, hits + 1) << "kept over older records";
  EXPECT_NE(after, fresh);
  // Asks again through the wrapper, which keeps nothing, to confirm that the answer after the
  // write equals a direct read of the current records.
  base_->Ctx.Connection = faulty;
  EXPECT_EQ(Call("getdefaultsupplier", page).body, after);
  base_->Ctx.Connection = conn_;
}

TEST_F(SupplierView2016, MapReadFailuresAreAnsweredAsTheFailure) {
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  // A failed location table is the map's failure (its bubbles would all
  // stand at 0, 0), which the record keeps.
  faulty->NoCursor("CountryLocation");
  Answer quiet = Call("getdetailssupplier", R"({"ReceivingCountry":"INDIA"})");
  ASSERT_EQ(quiet.status, 200);
  EXPECT_TRUE(quiet.IsError()) << quiet.body;
  // A failed location read carries the "115." prefix and the injected text, where a missing cursor
  // in the reads below gives the fixed "109." message.
  EXPECT_EQ(quiet.Message(), std::string("115. ") + testsupport::kInjectedNoCursor) << quiet.body;
  EXPECT_TRUE(quiet.Map().Get("Data").IsNil()) << quiet.body;
  EXPECT_EQ(LastLog("getdetailssupplier"), std::string("115. ") + testsupport::kInjectedNoCursor);
  faulty->Clear();

  // The bubble, tooltip and colour reads: the failure envelope (no map of
  // part of the rows), which the record keeps.
  struct Case {
    const char* route;
    const char* body;
    const char* collection;
    bool noCursor;
    std::string message;
  };
  // LineColor is tried with the intragroup map because the external map answers no colours. The
  // fetch fault uses 0, so it strikes before the first row.
  const std::vector<Case> cases = {
      {"getdetailssupplier", R"({"ReceivingCountry":"INDIA"})", "RawOCIRTranche", true,
       "109. Cursor Not initialized.."},
      {"getdetailssupplier", R"({"ReceivingCountry":"INDIA"})", "LineColor", true,
       "109. Cursor Not initialized.."},
      {"getdetailssupplierexternal", R"({"ReceivingCountry":"INDIA"})", "RawOCIRTranche", false,
       std::string("115. ") + testsupport::kInjectedFetch},
      {"getdefaultsupplier", R"({"Flag":"IGS"})", "RawOCIRTranche", true, "109. Cursor Not initialized.."},
  };
  for (const Case& c : cases) {
    faulty->Clear();
    if (c.noCursor) faulty->NoCursor(c.collection);
    else faulty->FailFetchAfter(c.collection, 0);
    Answer a = Call(c.route, c.body);
    ASSERT_EQ(a.status, 200) << c.route;
    EXPECT_TRUE(a.IsError()) << c.route << " " << a.body;
    EXPECT_EQ(a.Message(), c.message) << c.route;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.route;
    bool failed = false;
    EXPECT_EQ(LastLog(c.route, &failed), c.message) << c.route;
    EXPECT_TRUE(failed) << c.route;
  }
  // A body that does not decode is kept as the failure; the map is drawn
  // for what was decoded (nothing: no supplying country).
  faulty->Clear();
  // Only the action record tells of the failure here: the answer is still a map, with no features,
  // since no supplying country was decoded.
  Answer bad = Call("getdetailssupplier", "not json");
  ASSERT_EQ(bad.status, 200);
  EXPECT_TRUE(L(bad.Map().Get("BubbleSupplier").ToMap().Get("features")).empty());
  bool failed = false;
  EXPECT_EQ(LastLog("getdetailssupplier", &failed).rfind("Payload Decode Error", 0), 0u);
  EXPECT_TRUE(failed);
}

// ---- the summary and the donut, under both editions ----

struct Edition {
  const char* name;
  std::function<edition::EditionProfile()> profile;
  // Typed on the base fixture because SupplierSummaryBoth, which takes this struct as its
  // parameter, is declared later. The entries cast back to it, which holds as long as SetUp passes
  // its own this.
  std::function<void(testsupport::RouteTest*, std::shared_ptr<edition::BaseController>)> reg;
};

// The pre-aggregated supplier collections.
struct CefDoc {
  std::string sc, sle, cat, pf, rc;
};
struct ReadyDoc {
  std::string sc, sle, cat, parent, process, desc, rc, pfp;
};
struct TypeDoc {
  std::string sc, sle, type;
  std::int64_t total;
};

// Entity and category advance together, so SLE-C has nothing but Markets, a category the summary
// does not count. Its card must show a CEF of 0.
std::vector<CefDoc> CefDocs() {
  std::vector<CefDoc> out;
  const char* cats[] = {"Transaction Banking", "Retail Products", "Markets"};
  for (int i = 0; i < 40; ++i) {
    out.push_back({i % 2 ? "INDIA" : "KENYA", std::string("SLE-") + char('A' + i % 3), cats[i % 3],
                   std::string("PF ") + char('a' + (i / 3) % 4), i % 4 < 2 ? "SINGAPORE" : "KENYA"});
  }
  return out;
}
// Parent, process and entity repeat every 5, 3 and 4 records, so the 60 records are 60 distinct
// services. The critical flag "Y" falls on INDIA records alone: 20 of its 40.
std::vector<ReadyDoc> ReadyDocs() {
  std::vector<ReadyDoc> out;
  for (int i = 0; i < 60; ++i) {
    out.push_back({i % 3 ? "INDIA" : "KENYA", std::string("SLE-") + char('A' + i % 4), i % 2 ? "Retail" : "Markets",
                   std::string("Parent ") + char('a' + i % 5), std::string("Proc ") + char('a' + i % 3),
                   std::string("Desc ") + char('a' + (i / 2) % 6), i % 5 < 3 ? "SINGAPORE" : "KENYA",
                   i % 3 == 1 ? "Y" : "N"});
  }
  return out;
}
std::vector<TypeDoc> TypeDocs() {
  // SLE-A under IGS twice (two supplying countries): the later total counts
  // when no supplying country is chosen.
  return {{"INDIA", "SLE-A", "IGS", 5},  {"INDIA", "SLE-A", "TPS", 2},  {"INDIA", "SLE-B", "Teams", 7},
          {"KENYA", "SLE-A", "IGS", 11}, {"KENYA", "SLE-C", "TPS", 3},  {"INDIA", "SLE-D", "Systems", 1}};
}

// Fixture for the two routes both editions share. The parameter picks the profile, the route
// prefix and the controller, while data and expectations stay the same.
class SupplierSummaryBoth : public testsupport::RouteTest, public ::testing::WithParamInterface<Edition> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const std::string app = GetParam().name;
    StartEditionRoutes(GetParam().profile(), conn_, "/" + app + "/supplierview/");
    GetParam().reg(this, base_);
    user_ = NewSession("pat", "pw-pat");
    int n = 0;
    for (const SvRec& r : Catalogue()) Put("RawOCIRTranche", RawDoc(r, n++));
    n = 0;
    for (const CefDoc& d : CefDocs()) {
      Put("CEFSupplier", M{{"_id", Value("e" + std::to_string(100 + n++))}, {"suppliercountry", Value(d.sc)},
                           {"supplierlegalentity", Value(d.sle)}, {"categoryname_", Value(d.cat)},
                           {"productfunction", Value(d.pf)}, {"receivercountry", Value(d.rc)},
                           {"cefcritical", Value("Y")}});
    }
    n = 0;
    for (const ReadyDoc& d : ReadyDocs()) {
      Put("ServiceReadySupplier",
          M{{"_id", Value("s" + std::to_string(100 + n++))}, {"suppliercountry", Value(d.sc)},
            {"supplierlegalentity", Value(d.sle)}, {"suppliertype", Value("IGS")}, {"categoryname_", Value(d.cat)},
            {"parentprocessname", Value(d.parent)}, {"processname", Value(d.process)},
            {"servicedescription", Value(d.desc)}, {"receivercountry", Value(d.rc)}, {"pfpcritical", Value(d.pfp)}});
    }
    // The ids rise with the position in TypeDocs. The order matters, as the summary takes the
    // later total of a repeated entity and type and lists the types as first met.
    n = 0;
    for (const TypeDoc& d : TypeDocs()) {
      Put("SupplierTypeSupplier", M{{"_id", Value("t" + std::to_string(100 + n++))}, {"suppliercountry", Value(d.sc)},
                                    {"supplierlegalentity", Value(d.sle)}, {"suppliertype", Value(d.type)},
                                    {"total", Value(d.total)}});
    }
  }

 public:
  // Public because the lambdas in kEditions call it from outside the class.
  template <class C>
  void RegisterFor(std::shared_ptr<edition::BaseController> b) {
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<C>(b), AppConfig()));
  }
};

// A percentage, and 0 when either count is 0, which also avoids dividing by zero for a country
// without services. For INDIA it is 20 of 40, so 50.
double Ready(std::size_t y, std::size_t a) {
  return y == 0 || a == 0 ? 0.0 : static_cast<double>(y) / static_cast<double>(a) * 100;
}

// Rebuilds the joined answer from the three seeded collections: the figures for the whole
// selection, one card for each legal entity and one donut slice for each supplier type on every
// card.
TEST_P(SupplierSummaryBoth, SummaryIsTheJoinOfItsSixReads) {
  struct Case {
    const char* body;
    std::string supplying, receiving;
    std::set<std::string> entities;
  };
  // Mind the names: ReceivingCountry in the body selects the supplying country and SupplierCountry
  // the receiving one. The Suppliertype list narrows nothing, and PERU has no records, so every
  // figure is 0 and there are no cards.
  const std::vector<Case> cases = {
      {R"({"ReceivingCountry":"INDIA"})", "INDIA", "", {}},
      {R"({"ReceivingCountry":"INDIA","SupplierCountry":"SINGAPORE","Suppliertype":["x"]})", "INDIA", "SINGAPORE", {}},
      {R"({"LegalEntity":["SLE-A","SLE-C"]})", "", "", {"SLE-A", "SLE-C"}},
      {R"({"ReceivingCountry":"PERU"})", "PERU", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A null rc means the collection has no receiving country, as with the supplier types, so that
    // part of the filter is skipped for it.
    auto inScope = [&](const std::string& sc, const std::string& sle, const std::string* rc) {
      return (c.supplying.empty() || sc == c.supplying) && (c.entities.empty() || c.entities.count(sle)) &&
             (!rc || c.receiving.empty() || *rc == c.receiving);
    };
    // Pairs with the entity feed the cards, while the whole counts parent names alone. For INDIA
    // the whole shows 5 parent processes and each of the four cards shows 5 too, so the cards do
    // not add up to the whole.
    std::set<std::pair<std::string, std::string>> cef, parents;
    std::set<std::string> legal, parentNames;
    std::set<std::vector<std::string>> ready, all;
    for (const CefDoc& d : CefDocs()) {
      if ((d.cat == "Transaction Banking" || d.cat == "Retail Products") && inScope(d.sc, d.sle, &d.rc))
        cef.insert({d.pf, d.sle});
    }
    for (const ReadyDoc& d : ReadyDocs()) {
      if (!inScope(d.sc, d.sle, &d.rc)) continue;
      parents.insert({d.parent, d.sle});
      parentNames.insert(d.parent);
      legal.insert(d.sle);
      // The entity must stay at index 4, because the card counts below pick it out by that
      // position. The flag is part of the key, so one service seen with both "Y" and "N" would
      // count twice.
      std::vector<std::string> key = {d.cat, d.parent, d.process, d.desc, d.sle, d.sc, d.pfp};
      all.insert(key);
      if (d.pfp == "Y") ready.insert(key);
    }
    std::map<std::string, std::int64_t> totals;  // entity-type, the last one read
    std::vector<std::string> types;
    for (const TypeDoc& d : TypeDocs()) {
      if (!inScope(d.sc, d.sle, nullptr)) continue;
      // Overwrites and does not add: with SLE-A and SLE-C chosen and no country, SLE-A under IGS
      // is 5 and then 11, and 11 is expected.
      totals[d.sle + "-" + d.type] = d.total;
      if (std::find(types.begin(), types.end(), d.type) == types.end()) types.push_back(d.type);
    }

    Answer a = Call("summarysupplier", c.body);
    ASSERT_EQ(a.status, 200);
    const M whole = a.Map().Get("ReceiverDetails").ToMap();
    EXPECT_EQ(whole.GetInt("CEF"), static_cast<std::int64_t>(cef.size()));
    EXPECT_EQ(whole.GetInt("ParentProcess"), static_cast<std::int64_t>(parentNames.size()));
    EXPECT_EQ(whole.GetInt("LegalEntity"), static_cast<std::int64_t>(legal.size()));
    EXPECT_DOUBLE_EQ(D(whole.Get("ServiceReady")), Ready(ready.size(), all.size()));
    EXPECT_EQ(whole.GetString("SupplierCountry"), c.receiving.empty() ? "All" : c.receiving);
    const List cards = L(a.Map().Get("LegalDetails"));
    ASSERT_EQ(cards.size(), legal.size());
    for (const Value& cv : cards.items()) {
      const M card = cv.ToMap();
      const std::string le = card.GetString("Title");
      ASSERT_TRUE(legal.count(le)) << le;
      std::size_t nCef = 0, nParent = 0, nReady = 0, nAll = 0;
      for (const auto& p : cef) nCef += p.second == le;
      for (const auto& p : parents) nParent += p.second == le;
      for (const auto& k : ready) nReady += k[4] == le;
      for (const auto& k : all) nAll += k[4] == le;
      EXPECT_EQ(card.GetInt("CEF"), static_cast<std::int64_t>(nCef)) << le;
      EXPECT_EQ(card.GetInt("ParentProcess"), static_cast<std::int64_t>(nParent)) << le;
      EXPECT_DOUBLE_EQ(D(card.Get("ServiceReady")), Ready(nReady, nAll)) << le;
      const List donut = L(card.Get("DonutChart"));
      // Every card has a slice for each type in scope, even those its entity lacks. For INDIA the
      // card of SLE-C has four slices, all 0, since its one total belongs to KENYA.
      ASSERT_EQ(donut.size(), types.size()) << le;
      for (std::size_t i = 0; i < types.size(); ++i) {
        const M slice = donut.at(i).ToMap();
        EXPECT_EQ(slice.GetString("suppliertype"), types[i]);
        auto it = totals.find(le + "-" + types[i]);
        EXPECT_EQ(slice.GetInt("Count"), it == totals.end() ? 0 : it->second) << le << " " << types[i];
      }
    }
  }
  Answer bad = Call("summarysupplier", "not json");
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.Message().rfind("Payload Decode Error", 0), 0u);
  EXPECT_EQ(bad.Map().GetString("Action"), "");
}

// Country selects the supplying side and SupplierCountry the receiving side. Inactive records are
// not counted.
TEST_P(SupplierSummaryBoth, DonutCountsActiveRecordsPerSupplierType) {
  struct Case {
    const char* body;
    std::function<bool(const SvRec&)> keep;
  };
  const std::vector<Case> cases = {
      {R"({"Country":"INDIA"})", [](const SvRec& r) { return r.sc == "INDIA"; }},
      {R"({"Country":"INDIA","LegalEntity":["SLE-A"],"SupplierCountry":"KENYA"})",
       [](const SvRec& r) { return r.sc == "INDIA" && r.sle == "SLE-A" && r.rc == "KENYA"; }},
      {R"({})", [](const SvRec& r) { return r.sc.empty(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    std::map<std::string, std::int64_t> want;
    for (const SvRec& r : Catalogue()) {
      if (Active(r) && c.keep(r)) ++want[r.type];
    }
    Answer a = Call("getdonutreceiver", c.body);
    // A selection without records must still answer a list, so the request without a country
    // checks for an empty list and not for a null.
    ASSERT_NE(a.json.AsList(), nullptr) << a.body;
    std::map<std::string, std::int64_t> got;
    for (const Value& v : a.Rows().items()) {
      // The group id is a document holding the type, so the name is read one level down.
      got[v.ToMap().Get("_id").ToMap().GetString("suppliertype")] = v.ToMap().GetInt("Count");
    }
    EXPECT_EQ(got, want);
  }
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  faulty->FailFetchAfter("RawOCIRTranche", 0);
  Answer failed = Call("getdonutreceiver", R"({"Country":"INDIA"})");
  EXPECT_TRUE(failed.IsError());
  // The message is the injected text without a number in front, unlike the failures of the lists
  // and maps.
  EXPECT_EQ(failed.Message(), testsupport::kInjectedFetch);
}

// The profiles sit inside lambdas, so each is built when SetUp asks for it and not while static
// objects are initialised.
const Edition kEditions[] = {
    {"2016", [] { return ed2016::Profile(); },
     [](testsupport::RouteTest* t, std::shared_ptr<edition::BaseController> b) {
       static_cast<SupplierSummaryBoth*>(t)->RegisterFor<ed2016::SupplierViewController>(b);
     }},
    {"live", [] { return live::Profile(); },
     [](testsupport::RouteTest* t, std::shared_ptr<edition::BaseController> b) {
       static_cast<SupplierSummaryBoth*>(t)->RegisterFor<live::SupplierViewController>(b);
     }},
};
// The last argument gives the tests names that end in ed2016 or live, which a test filter can use
// to run one edition.
INSTANTIATE_TEST_SUITE_P(Editions, SupplierSummaryBoth, ::testing::ValuesIn(kEditions),
                         [](const auto& info) { return std::string(info.param.name) == "2016" ? "ed2016" : "live"; });

}  // namespace
