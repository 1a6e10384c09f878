// The 2016 receiver view through the framework's route table over a
// generated catalogue on the embedded engine, with the 2016 profile: the
// session gate and the action log of every route, the filter lists and the
// FTE lists against a fold of the same documents written here, the FTE
// summaries against sums computed here, and the failure answers through the
// data-layer seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/receiverview.h"
#include "2016/webext/profile.h"
#include "edition/routes/access.h"
#include "edition/routes/externalsummary.h"
#include "acl/testing_store.h"
#include "docstore/embedded/embedded.h"
#include "edition/analysis/kept.h"
#include "edition/base/base.h"
#include "faultconn.h"
#include "routefixture.h"
#include "toolkit/bytes.h"
#include "toolkit/convert.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Target of the 307 answer that a call without a session gets.
// SessionGateAndOneActionRecordPerCall compares it with the Location for each entry of kRoutes.
constexpr const char* kLogin = "/acluser/default";
// Matched byte for byte, so a name in another letter case is an ordinary country. The generated
// catalogues use "Dummy Country" on the receiving side and "Dummy Country Offshore" on the
// supplying side, which lets a filter that checks just one of the two sides show up as a
// difference.
const std::set<std::string> kPlaceholders = {"Dummy Country created by Tarvo", "Dummy Country",
                                             "Dummy Country Offshore"};
bool Placeholder(const std::string& c) { return kPlaceholders.count(c) > 0; }
// The cast to unsigned char comes first because std::tolower is undefined for a negative char
// other than EOF. The gate test uses this to compare registered route names with the lower-case
// segments of kRoutes.
std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// The list under a key of a record (kept alive for the test's run).
const List* ListIn(const M& m, const char* key) {
  // AsList points into the Value it is called on, so the Value must outlive the caller's use of
  // the pointer. A deque keeps its elements in place on push_back, so pointers returned earlier
  // stay valid; a vector would move them when it grows. The result is null when the key holds no
  // list, which the tests use to tell an error answer from a filled one.
  static std::deque<Value> kept;
  kept.push_back(m.Get(key));
  return kept.back().AsList();
}

// Takes the "_id" of each row in answer order without sorting, so a comparison with an expected
// vector checks the order as well as the content. A nil id becomes "<null>", the same mark
// Distinct puts in front for documents without the field.
std::vector<std::string> Ids(const List& rows) {
  std::vector<std::string> out;
  for (const Value& r : rows.items()) {
    Value id = r.ToMap().Get("_id");
    out.push_back(id.IsNil() ? "<null>" : toolkit::ToString(id));
  }
  return out;
}

// One filter-master combination (an empty text: the field is left out).
struct FilterDoc {
  // SetUp stores these as active, receivercountry, receiverlegalentity, suppliercountry,
  // suppliertype, categoryname_ and parentprocessname. In the generated rows cat is the one member
  // that can be empty, and SetUp and Distinct treat just that one as absent.
  std::string active, rc, rle, sc, type, cat, parent;
};

// The rows depend on the index alone, so SetUp and Distinct can each call this and get the same
// documents. Row 3, for example, is inactive (3 % 7 == 3), received in "jersey" by "LE-D je",
// supplied from INDIA (3 / 2 = 1), of type Teams (3 / 3 = 1), in "Retail Products" under "Parent
// a". Changing a modulus changes what the cases of the list test select.
std::vector<FilterDoc> Catalogue() {
  const char* rcs[] = {"KENYA", "INDIA", "Dummy Country", "jersey", "UNITED STATES"};
  const char* scs[] = {"KENYA", "INDIA", "Dummy Country Offshore", "SINGAPORE"};
  // "igs" differs from "IGS" in letter case alone. The oracles ask for the exact "IGS", so a route
  // that ignored case would return additional rows and fail. "jersey" among the countries serves
  // the byte order in the same way: it sorts after "UNITED STATES".
  const char* types[] = {"IGS", "Teams", "TPS", "igs"};
  std::vector<FilterDoc> out;
  for (int i = 0; i < 96; ++i) {
    FilterDoc d;
    d.active = i % 7 == 3 ? "N" : "Y";
    d.rc = rcs[i % 5];
    // The letter runs with i % 4 and the country with i % 5, so twenty rows cover every pair of
    // the two. Row 0 gives "LE-A KE" and row 1 gives "LE-B IN"; bodies in the list test name
    // entities in this form.
    d.rle = std::string("LE-") + char('A' + i % 4) + " " + d.rc.substr(0, 2);
    d.sc = scs[(i / 2) % 4];
    d.type = types[(i / 3) % 4];
    // Rows 5, 16, 27 and so on get an empty category, which SetUp turns into a missing field. The
    // remaining rows alternate by parity, odd ones "Retail Products" and even ones "Transaction
    // Banking".
    d.cat = i % 11 == 5 ? "" : i % 2 ? "Retail Products" : "Transaction Banking";
    d.parent = std::string("Parent ") + char('a' + i % 3);
    out.push_back(d);
  }
  return out;
}

// One FTE resource row.
struct FteDoc {
  // Stored by SetUp in FTEResource as country, legalentity, teamfunctionname, teamlocationbuilding
  // and fte. The name function is a plain member here and has nothing to do with std::function.
  std::string country, legal, function, building;
  double fte;
};

// The country changes with each row and the entity after four rows, so the forty rows hold all
// twelve pairs of three entities and four countries. Row 5, for example, is INDIA, LE-B (5 / 4 =
// 1), IT (5 % 3 = 2), "Tower 2", with an FTE of 0.5 * 0 + 1.0 = 1.0.
std::vector<FteDoc> FteCatalogue() {
  const char* countries[] = {"KENYA", "INDIA", "Dummy Country", "PERU"};
  std::vector<FteDoc> out;
  for (int i = 0; i < 40; ++i) {
    FteDoc d;
    d.country = countries[i % 4];
    d.legal = std::string("LE-") + char('A' + (i / 4) % 3);
    d.function = i % 3 == 0 ? "Operations" : i % 3 == 1 ? "Risk" : "IT";
    // The parity of i follows from i % 4, so each country ends up with a single building: KENYA
    // and "Dummy Country" with "Tower 1", INDIA and PERU with "Tower 2". That makes four distinct
    // pairs of building and country, which the default-row test counts.
    d.building = std::string("Tower ") + char('1' + i % 2);
    // The values run from 0.25 to 3.0 in quarter steps, which binary floating point holds exactly.
    // The whole catalogue adds up to 65: 40 from the first term and 25 from the second.
    d.fte = 0.5 * (i % 5) + (i % 2 ? 1.0 : 0.25);
    out.push_back(d);
  }
  return out;
}

// Fixture for the route tests: a test starts with the controller registered, a logged-in user and
// both generated catalogues stored. The protected helpers divide in two: Logs and LastLog read
// back what a call recorded, while Distinct and DistinctFte work out the expected lists from the
// generators without asking the store.
class ReceiverView2016 : public testsupport::RouteTest {
 protected:
  // The base store set-up runs before the routes, because conn_ is handed on to them. The
  // controller needs its views folder and layout in the configuration at registration, since the
  // "default" route renders a page. The catalogue documents go in last, under the ids m0 to m95
  // and f0 to f39.
  void SetUp() override {
    StoreTest::SetUp();
    StartEditionRoutes(ed2016::Profile(), conn_, "/2016/receiverview/");
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = RV2016_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    // A fatal assertion inside Register would return from Register alone and let this set-up run
    // on. The wrapper ends SetUp as well, and GoogleTest then skips the test body.
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::ReceiverViewController>(base_), cfg));
    user_ = NewSession("pat", "pw-pat");
    int n = 0;
    for (const FilterDoc& d : Catalogue()) {
      M doc{{"_id", "m" + std::to_string(n++)}, {"active", d.active}, {"receivercountry", d.rc},
            {"receiverlegalentity", d.rle}, {"suppliercountry", d.sc}, {"suppliertype", d.type},
            {"parentprocessname", d.parent}};
      // A row without a category gets no field at all instead of an empty text. The category lists
      // must then answer one entry with a nil id, which Ids and Distinct both write as "<null>".
      if (!d.cat.empty()) doc.Set("categoryname_", Value(d.cat));
      Put("MasterFilter", doc);
    }
    n = 0;
    // The counter starts again at zero, which is harmless because these ids carry the prefix "f"
    // and go to another collection.
    for (const FteDoc& d : FteCatalogue()) {
      Put("FTEResource", M{{"_id", "f" + std::to_string(n++)}, {"country", d.country}, {"legalentity", d.legal},
                           {"teamfunctionname", d.function}, {"teamlocationbuilding", d.building},
                           {"fte", d.fte}});
    }
  }
  std::vector<M> Logs(const std::string& route) {
    // Selects by the full route path, so the records of different routes stay apart although they
    // share acl_logs. The match is exact, so the segment has to be given in lower case as in
    // kRoutes.
    return Docs("acl_logs", M{{"reference", "/2016/receiverview/" + route}});
  }
  // The message of the route's last action record ("<none>" without one)
  // and whether it records a failure.
  std::string LastLog(const std::string& route, bool* failed = nullptr) {
    // failed is written just when a record was found and decoded; the two early returns leave it
    // untouched. A caller that reads it must therefore initialise it first, as
    // FailedReadsAnswerTheResultRecord does.
    auto l = Logs(route);
    if (l.empty()) return "<none>";
    Value d;
    // The description is itself a JSON text, and Unjson returns a true value on failure. A broken
    // description yields "<undecodable>", which matches none of the expected messages and so fails
    // the comparison instead of passing as an empty one.
    if (toolkit::Unjson(l.back().GetString("description"), d)) return "<undecodable>";
    // AsBool gives a pointer that is null when "iserror" is missing or of another type, so it is
    // tested before it is read. A record without the flag counts as no failure.
    if (failed) *failed = d.ToMap().Get("iserror").AsBool() && *d.ToMap().Get("iserror").AsBool();
    return d.ToMap().GetString("message");
  }
  // The oracle: distinct values of a field over the documents that pass, byte-sorted,
  // documents without the field as "<null>" (first).
  static std::vector<std::string> Distinct(const std::function<bool(const FilterDoc&)>& keep,
                                           std::string FilterDoc::*field) {
    // std::set drops duplicates and sorts by bytes in one step, so upper-case names come before
    // "jersey". The result is compared with the route's answer as an ordered list.
    std::set<std::string> s;
    bool null = false;
    for (const FilterDoc& d : Catalogue()) {
      if (!keep(d)) continue;
      // An empty text means a missing field for the category alone; for the other members it would
      // be kept as an ordinary value. The mark is added once, in front of the sorted texts,
      // because a nil value sorts before text in the answers.
      if ((d.*field).empty() && field == &FilterDoc::cat) null = true;
      else s.insert(d.*field);
    }
    std::vector<std::string> out;
    if (null) out.push_back("<null>");
    out.insert(out.end(), s.begin(), s.end());
    return out;
  }
  static std::vector<std::string> DistinctFte(const std::function<bool(const FteDoc&)>& keep,
                                              std::string FteDoc::*field) {
    // No FTE row has a missing field, so unlike Distinct this needs no "<null>" case; the sorted
    // set is the whole answer.
    std::set<std::string> s;
    for (const FteDoc& d : FteCatalogue())
      if (keep(d)) s.insert(d.*field);
    return {s.begin(), s.end()};
  }
};

// The routes of this table and whether each writes an action record.
struct RouteCase {
  // Lower case, because the gate test folds the registered names before looking the segment up,
  // and because Logs builds the stored reference from it.
  const char* segment;
  // True when one call with the body "{}" leaves exactly one record in acl_logs, false when it
  // leaves none.
  bool logged;
};
// The gate test demands that this table and the controller's registered routes are the same set. A
// route added to the controller needs a row here, with its logging behaviour, or the size
// comparison at the end of that test fails.
const RouteCase kRoutes[] = {
    {"default", true},
    {"getreceivercountry", true},
    {"getlegalentityreceiverintra", true},
    {"getlegalentityreceiver", false},
    {"getlegalentityreceiverinentity", true},
    {"getlegalentityreceiverexternal", true},
    {"getcategoryinentity", true},
    {"getcategoryintra", true},
    {"getcategoryexternal", true},
    {"getparentprocessintra", true},
    {"getreceiverfte", true},
    {"getlegalentityfte", true},
    {"getteamfunctionname", true},
    {"getdetailsreceiver", true},
    {"getdetailsreceiverexternal", true},
    {"getdefaultreceiver", true},
    {"getdefaultreceivernew", true},
    {"getdetailsreceivernew", true},
    {"getdetailsreceiverinentity", true},
    {"getdonutreceiver", false},
    {"getdetailsrowtooltip", true},
    {"getdetailstooltip", true},
    {"getdetailstooltipexternal", true},
    {"summaryfteresource", true},
    {"summaryfteresourcedefault", true},
    {"getpupupftedonut", true},
    {"getpupupftedonutlegal", true},
    {"summaryreceiverintragroup", true},
    {"summaryreceivernew", true},
    {"externalsummaryreceiver", false},
    {"getpopupentity", true},
    {"getpopupdonut", true},
    {"externalsummarysupplier", true},
    {"externalsummaryreceiverold", true},
    {"contohmbaventra", false},
    {"summaryreceivernewold", true},
    {"summaryreceiverintragroupold", false},
    {"summarysupplierintragroupold", false},
    {"generatesummaryentityintra", false},
    {"generatesummaryentityintratwo", false},
};

// Calls each route twice, first without and then with a session. The order matters: the check that
// an anonymous call writes no record is meaningful just while the route's log is still empty, and
// the later count of one would be wrong if the first call had written something.
TEST_F(ReceiverView2016, SessionGateAndOneActionRecordPerCall) {
  const auto& info = ed2016::ReceiverViewController::WendleControllerInfo();
  std::set<std::string> names;
  for (const auto& r : info.Routes) names.insert(Lower(r.Name));
  for (const RouteCase& r : kRoutes) {
    // This finds table entries that the controller lacks. The opposite case, a registered route
    // missing from the table, is caught by the size check after the loop.
    EXPECT_TRUE(names.count(r.segment)) << r.segment;
    Answer none = Call(r.segment, "{}", "");
    EXPECT_EQ(none.status, 307) << r.segment;
    EXPECT_EQ(none.location, kLogin) << r.segment;
    EXPECT_TRUE(Logs(r.segment).empty()) << r.segment;
    Answer a = Call(r.segment, "{}");
    // The status alone says little about success, since refusals and errors are answered with 200
    // too. The generatesummary routes, for instance, refuse this user with an error message
    // because he is no administrator.
    EXPECT_EQ(a.status, 200) << r.segment;
    EXPECT_EQ(Logs(r.segment).size(), r.logged ? 1u : 0u) << r.segment;
  }
  // Together with the lookups in the loop, equal sizes prove that both sets are the same, given
  // that kRoutes names no segment twice.
  EXPECT_EQ(names.size(), std::size(kRoutes));
}

TEST_F(ReceiverView2016, PageRendersWithItsPageRecord) {
  // The page is asked for with GET and an empty body, while the data routes are called with the
  // helper's default method. Its record also differs from theirs: the action is "Access Page" and
  // the message "View Page".
  Answer a = Call("default", "", "-", "GET");
  ASSERT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("id=\"rv-tabs\""), std::string::npos);
  auto logs = Logs("default");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetString("action"), "Access Page");
  EXPECT_EQ(LastLog("default"), "View Page");
}

// ---- filter lists ----

struct ListCase {
  // One request and its oracle: keep restates the route's filter in terms of the generated rows,
  // and field picks the column whose distinct values the route lists.
  const char* route;
  const char* body;
  std::function<bool(const FilterDoc&)> keep;
  std::string FilterDoc::*field;
};

// Exactly "Y". The generated rows hold "Y" or "N", with "N" for one row in seven.
bool Active(const FilterDoc& d) { return d.active == "Y"; }

TEST_F(ReceiverView2016, FilterListsAreTheDistinctValuesOfTheirScope) {
  // The flag chooses the supplier type: "intragroup" means IGS, "external" TPS and "inentity"
  // Teams. The names of the body's fields may come in lower case, as "flag" and "business" do in
  // the third case, but the values are compared as they stand. Lists mean "one of these", separate
  // fields must hold together, and an empty list restricts nothing.
  const std::vector<ListCase> cases = {
      {"getreceivercountry", R"({"Flag":"intragroup"})",
       [](const FilterDoc& d) { return Active(d) && d.type == "IGS" && !Placeholder(d.rc) && !Placeholder(d.sc); },
       &FilterDoc::rc},
      // Another letter case, or no flag: every supplier type.
      {"getreceivercountry", R"({"Flag":"Intragroup"})",
       [](const FilterDoc& d) { return Active(d) && !Placeholder(d.rc) && !Placeholder(d.sc); }, &FilterDoc::rc},
      {"getreceivercountry", R"({"flag":"external","business":["Retail Products"]})",
       [](const FilterDoc& d) {
         // Row 19 is one that passes: active (19 % 7 = 5), TPS (19 / 3 = 6, and 6 % 4 = 2), odd
         // and therefore "Retail Products", received in UNITED STATES and supplied from INDIA. Row
         // 7 has the same type and category but is dropped for its receiver "Dummy Country".
         return Active(d) && d.type == "TPS" && d.cat == "Retail Products" && !Placeholder(d.rc) &&
                !Placeholder(d.sc);
       },
       &FilterDoc::rc},
      {"getreceivercountry", R"({"Flag":"inentity","LegalEntity":["LE-D KE","LE-D IN","LE-A IN"],"Parentprocessname":["Parent a"]})",
       [](const FilterDoc& d) {
         // Teams rows under "Parent a" are those with i % 12 == 3, and their entity letter is D
         // throughout. Row 15 (LE-D KE) and row 51 (LE-D IN) pass, so the answer is INDIA and
         // KENYA. "LE-A IN" matches nothing here and shows that an entity without hits does not
         // disturb the others.
         return Active(d) && d.type == "Teams" && (d.rle == "LE-D KE" || d.rle == "LE-D IN" || d.rle == "LE-A IN") &&
                d.parent == "Parent a" && !Placeholder(d.rc) && !Placeholder(d.sc);
       },
       &FilterDoc::rc},
      // The given country replaces the receiving-side exclusion.
      {"getlegalentityreceiverintra", R"({"ReceivingCountry":"Dummy Country"})",
       [](const FilterDoc& d) { return Active(d) && d.type == "IGS" && d.rc == "Dummy Country" && !Placeholder(d.sc); },
       &FilterDoc::rle},
      {"getlegalentityreceiverintra", R"({})",
       [](const FilterDoc& d) { return Active(d) && d.type == "IGS" && !Placeholder(d.rc) && !Placeholder(d.sc); },
       &FilterDoc::rle},
      {"getlegalentityreceiverinentity", R"({})",
       [](const FilterDoc& d) { return Active(d) && d.type == "Teams" && !Placeholder(d.sc); }, &FilterDoc::rle},
      {"getlegalentityreceiverexternal", R"({"ReceivingCountry":"KENYA","Business":["Transaction Banking"]})",
       [](const FilterDoc& d) {
         // Four rows are TPS, KENYA and "Transaction Banking": 20, 30, 80 and 90. Row 20 falls out
         // for its supplier "Dummy Country Offshore" and row 80 because it is inactive (80 % 7 =
         // 3). The other two both have "LE-C KE", so the list has one entry.
         return Active(d) && d.type == "TPS" && d.rc == "KENYA" && d.cat == "Transaction Banking" && !Placeholder(d.sc);
       },
       &FilterDoc::rle},
      // Categories and processes ignore "active" and the placeholder countries.
      {"getcategoryinentity", R"({})", [](const FilterDoc& d) { return d.type == "Teams"; }, &FilterDoc::cat},
      {"getcategoryintra", R"({"ReceivingCountry":"INDIA","LegalEntity":[],"Parentprocessname":[]})",
       [](const FilterDoc& d) { return d.type == "IGS" && d.rc == "INDIA"; }, &FilterDoc::cat},
      {"getcategoryexternal", R"({"LegalEntity":["LE-C KE","LE-A IN"]})",
       [](const FilterDoc& d) { return d.type == "TPS" && (d.rle == "LE-C KE" || d.rle == "LE-A IN"); },
       &FilterDoc::cat},
      {"getparentprocessintra", R"({"ReceivingCountry":"KENYA","Business":["Retail Products"]})",
       [](const FilterDoc& d) { return d.type == "IGS" && d.rc == "KENYA" && d.cat == "Retail Products"; },
       &FilterDoc::parent},
  };
  // All cases share one store and change no catalogue document, so their order is free. LastLog
  // reads the newest record of the route, which belongs to the call just made.
  for (const ListCase& c : cases) {
    Answer a = Call(c.route, c.body);
    ASSERT_EQ(a.status, 200) << c.route;
    const std::vector<std::string> want = Distinct(c.keep, c.field);
    // Guards the oracle itself: an empty expectation would agree with a route that returns
    // nothing, and the case would prove nothing.
    EXPECT_FALSE(want.empty()) << c.route << " " << c.body;
    EXPECT_EQ(Ids(a.Rows()), want) << c.route << " " << c.body;
    // getcategoryinentity records another success message than the other filter lists. The
    // difference is part of the expected behaviour and has to survive a change that merges the
    // routes' code.
    EXPECT_EQ(LastLog(c.route), std::string(c.route) == "getcategoryinentity" ? "Get Data Success" : "Search Data Success")
        << c.route;
  }
}

// A body that cannot be read counts as a request without filters on this route and is logged as a
// success. The older intra-group summary behaves differently and answers such a body with an
// error.
TEST_F(ReceiverView2016, UndecodableBodiesAnswerTheWholeScopeAndLogSuccess) {
  const std::vector<std::string> all =
      Distinct([](const FilterDoc& d) { return Active(d) && !Placeholder(d.rc) && !Placeholder(d.sc); }, &FilterDoc::rc);
  // An empty body, a text that is no JSON, and valid JSON whose "Business" is a text where a list
  // is expected. In the last one a single field is unusable, so the rest of the body still takes
  // effect.
  for (const char* body : {"", "not json", R"({"Business":"Retail Products","Flag":"intragroup"})"}) {
    Answer a = Call("getreceivercountry", body);
    ASSERT_EQ(a.status, 200) << body;
    // Picks out the third body by its flag. Its expectation is narrower than all, since the IGS
    // condition stays while the category condition is gone.
    if (std::string(body).find("intragroup") != std::string::npos) {
      // The wrongly typed list drops out; the flag still holds.
      EXPECT_EQ(Ids(a.Rows()), Distinct([](const FilterDoc& d) {
                  return Active(d) && d.type == "IGS" && !Placeholder(d.rc) && !Placeholder(d.sc);
                }, &FilterDoc::rc));
    } else {
      EXPECT_EQ(Ids(a.Rows()), all) << body;
    }
    EXPECT_EQ(LastLog("getreceivercountry"), "Search Data Success") << body;
  }
  // A list element that is an operator document refuses the request, never
  // answers the whole scope as if the list was not given.
  Answer op = Call("getcategoryintra", R"({"LegalEntity":[{"$ne":"x"}],"ReceivingCountry":"KENYA"})");
  // The answer must be an error with a nil "Data". The number 115 in front is the same that
  // FailedReadsAnswerTheResultRecord expects for a read that fails while fetching, so the refusal
  // reaches the caller on the path of a failed read.
  EXPECT_TRUE(op.IsError()) << op.body;
  EXPECT_EQ(op.Message(), "115. cannot nest $ under $in");
  EXPECT_TRUE(op.Map().Get("Data").IsNil());
}

TEST_F(ReceiverView2016, RawLegalEntityListComparesTheCountryAlways) {
  struct Raw {
    const char* active;
    const char* rc;
    const char* rle;
    const char* sc;
  };
  // Six rows for one rule each. KE-2 is dropped for its placeholder supplier and KE-3 because it
  // is inactive; NONE-1 has an empty receiving country. KE-0 is stored last but must be listed
  // first, which shows that the answer is sorted and does not follow the order of insertion.
  const Raw rows[] = {{"Y", "KENYA", "KE-1", "INDIA"}, {"Y", "KENYA", "KE-2", "Dummy Country"},
                      {"N", "KENYA", "KE-3", "INDIA"},  {"Y", "", "NONE-1", "INDIA"},
                      {"Y", "INDIA", "IN-1", "KENYA"},  {"Y", "KENYA", "KE-0", "KENYA"}};
  int n = 0;
  for (const Raw& r : rows) {
    Put("RawOCIRTranche", M{{"_id", "r" + std::to_string(n++)}, {"active", r.active}, {"receivercountry", r.rc},
                            {"receiverlegalentity", r.rle}, {"suppliercountry", r.sc}});
  }
  EXPECT_EQ(Ids(Call("getlegalentityreceiver", R"({"ReceivingCountry":"KENYA"})").Rows()),
            (std::vector<std::string>{"KE-0", "KE-1"}));
  // Without a country the route compares with the empty text instead of dropping the condition, so
  // the one row whose receiving country is empty comes back. The catalogue-based lists do the
  // opposite and leave a condition out when its field is not given.
  EXPECT_EQ(Ids(Call("getlegalentityreceiver", "{}").Rows()), (std::vector<std::string>{"NONE-1"}));
  // A wrongly typed country is refused with a zero record.
  Answer bad = Call("getlegalentityreceiver", R"({"ReceivingCountry":["KENYA"]})");
  EXPECT_TRUE(bad.IsError());
  // The zero record has an empty "Action" besides the nil "Data". This route writes no action
  // record for a refusal either, in line with its false entry in kRoutes.
  EXPECT_EQ(bad.Map().GetString("Action"), "");
  EXPECT_TRUE(bad.Map().Get("Data").IsNil());
  EXPECT_TRUE(Logs("getlegalentityreceiver").empty());
}

// The default map: each receiving country's distinct processes, byte order;
// asked again over unchanged records (also after the store let them go under
// its memory budget) it answers the bytes of a fresh read from the counts kept,
// without loading the records; after a write it reads them anew.
TEST_F(ReceiverView2016, DefaultMapAskedAgainIsTheBytesOfAFreshRead) {
  // The kept answers are shared by the whole process, so other tests may have left entries and
  // hits behind. The test therefore clears the store of answers before reading and compares the
  // hit counter with an earlier reading instead of with a fixed number.
  auto& kept = edition::analysis::KeptAnswers::Shared();
  // Values of mixed kinds for the country and the process: nil, an integer, two texts that differ
  // in letter case, and a fraction. They make the grouping deal with values that are no text.
  const Value odd[] = {Value(), Value(4), Value("FRANCE"), Value("france"), Value(2.5)};
  for (int i = 0; i < 24; ++i) {
    M d{{"_id", Value("d" + std::to_string(i))}, {"active", Value(i % 7 ? "Y" : "N")},
        {"suppliertype", Value(i % 3 ? "IGS" : "TPS")}, {"suppliercountry", Value("INDIA")},
        {"categoryname_", Value(i % 2 ? "Markets" : "Retail")}};
    // Rows with i % 5 == 0 have no receiving country, so the nil at index 0 is not used here; a
    // nil process does occur, when i % 5 == 4. Row 2, for example, is active, IGS, in "Retail",
    // with the country "FRANCE" and the process "france".
    if (i % 5) d.Set("receivercountry", odd[i % 5]);
    if (i % 4) d.Set("parentprocessname", odd[(i + 1) % 5]);
    Put("RawOCIRTranche", d);
  }
  // Oracle: distinct processes (a missing one the empty text) per country.
  std::map<std::string, std::set<std::string>> want;
  // Restates the route's grouping from the stored documents: active IGS rows, and just those whose
  // receiving country is a non-empty text. The rows with the numbers 4 and 2.5 as country are
  // skipped, and "FRANCE" and "france" stay two countries.
  for (const M& d : Docs("RawOCIRTranche", M{{"active", Value("Y")}, {"suppliertype", Value("IGS")}})) {
    const Value* rc = d.Find("receivercountry");
    if (!rc || !rc->AsString() || rc->AsString()->empty()) continue;
    want[*rc->AsString()].insert(d.GetString("parentprocessname"));
  }
  // Makes the process name of each added record new. Processes are counted once per country, so a
  // repeated name would leave the answer unchanged in the second round and the check that it
  // differs would fail.
  int added = 0;
  for (const char* body : {R"({"Flag":"IGS"})", R"({"Flag":"IGS","Business":["Markets"]})"}) {
    SCOPED_TRACE(body);
    // Starts each round without kept answers, so the next call has to read the records and its
    // bytes can serve as the reference.
    kept.Clear();
    const std::string fresh = Call("getdefaultreceiver", body).body;
    // The oracle knows nothing of categories, so it fits the first body alone. It checks that each
    // expected country appears; the repeated calls below compare whole bodies.
    if (std::string(body).find("Business") == std::string::npos) {
      for (const auto& [c, set] : want) {
        EXPECT_NE(fresh.find("\"SecondaryID\":\"" + c + "\""), std::string::npos) << c << " " << fresh;
      }
    }
    // Taken after the fresh read, so whatever that call counted is already included. From here on
    // hits holds the number expected next.
    std::uint64_t hits = kept.Counts().hits;
    // The result 1 confirms that the collection was in memory and has now been let go. This has to
    // happen before the repeated call, or the next Unload could not show whether that call loaded
    // the records again.
    ASSERT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 1u);
    EXPECT_EQ(Call("getdefaultreceiver", body).body, fresh);
    // The increment stays in the variable, so the later check after the write compares with this
    // raised value and expects no further hit.
    EXPECT_EQ(kept.Counts().hits, ++hits);
    // Zero collections unloaded means that none was in memory, so the answer came from the kept
    // counts without touching the records.
    EXPECT_EQ(docstore::embedded::Unload(DbName(), {"RawOCIRTranche"}), 0u) << "loaded for kept counts";
    // The category is "Markets" so that the new record falls under both bodies; with another one
    // the second round's answer would not change. "NEWLAND" is a country that the stored rows do
    // not have.
    Put("RawOCIRTranche", M{{"active", Value("Y")}, {"suppliertype", Value("IGS")}, {"suppliercountry", Value("INDIA")},
                            {"receivercountry", Value("NEWLAND")}, {"categoryname_", Value("Markets")},
                            {"parentprocessname", Value("new " + std::to_string(++added))}});
    const std::string after = Call("getdefaultreceiver", body).body;
    EXPECT_EQ(kept.Counts().hits, hits) << "kept over older records";
    EXPECT_NE(after, fresh);
    // Clears once more and asks again: after has to equal a read that cannot come from kept
    // counts, which rules out an answer that is changed but still incomplete.
    kept.Clear();
    EXPECT_EQ(Call("getdefaultreceiver", body).body, after);
  }
}

// Sends the controller's reads through a connection that can be told to fail, and checks that a
// failure gives a complete error record: message, nil "Data", "Total" 0 and a log entry marked as
// an error.
TEST_F(ReceiverView2016, FailedReadsAnswerTheResultRecord) {
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  struct Case {
    const char* route;
    const char* collection;
    // True: the read gets no cursor at all. False: the cursor opens and fails after one fetch. The
    // two lead to different messages, with 109 and 115 in front.
    bool noCursor;
    std::string message;
  };
  // The summary cases fail one of several collections they read. summaryfteresource could still
  // read its FTEResource rows when MasterCountry fails, yet "Data" must be nil; figures built from
  // part of the reads are not answered.
  const std::vector<Case> cases = {
      {"getreceivercountry", "MasterFilter", true, "109. Cursor Not initialized.."},
      {"getcategoryintra", "MasterFilter", false, std::string("115. ") + testsupport::kInjectedFetch},
      {"getreceiverfte", "FTEResource", true, "109. Cursor Not initialized.."},
      {"getteamfunctionname", "FTEResource", false, std::string("115. ") + testsupport::kInjectedFetch},
      {"summaryfteresource", "MasterCountry", true, "109. Cursor Not initialized.."},
      {"summaryfteresourcedefault", "SummaryFTE", true, "109. Cursor Not initialized.."},
  };
  for (const Case& c : cases) {
    // Removes the faults of the previous case. MasterFilter and FTEResource appear with both kinds
    // of failure, and a fault left over would give the wrong message.
    faulty->Clear();
    if (c.noCursor) faulty->NoCursor(c.collection);
    else faulty->FailFetchAfter(c.collection, 1);
    Answer a = Call(c.route, "{}");
    EXPECT_TRUE(a.IsError()) << c.route << " " << a.body;
    EXPECT_EQ(a.Message(), c.message) << c.route;
    EXPECT_TRUE(a.Map().Get("Data").IsNil()) << c.route;
    EXPECT_EQ(a.Map().GetInt("Total"), 0) << c.route;
    // Reset in each round because LastLog leaves it untouched when it finds no readable record; a
    // value kept from the round before would hide that.
    bool failed = false;
    EXPECT_EQ(LastLog(c.route, &failed), c.message) << c.route;
    EXPECT_TRUE(failed) << c.route;
  }
  // The raw legal-entity list answers a zero record and logs nothing.
  faulty->Clear();
  // Same fault and same message as above, but a route that does not log: the message goes to the
  // caller, the "Action" stays empty and acl_logs gets nothing.
  faulty->NoCursor("RawOCIRTranche");
  Answer a = Call("getlegalentityreceiver", R"({"ReceivingCountry":"KENYA"})");
  EXPECT_EQ(a.Message(), "109. Cursor Not initialized..");
  EXPECT_EQ(a.Map().GetString("Action"), "");
  EXPECT_TRUE(Logs("getlegalentityreceiver").empty());
}

// ---- FTE lists and summaries ----

TEST_F(ReceiverView2016, FteListsAreTheDistinctValuesOfTheResourceRows) {
  struct Case {
    const char* route;
    const char* body;
    std::function<bool(const FteDoc&)> keep;
    std::string FteDoc::*field;
  };
  // The country list leaves out the placeholder, while the entity and function lists do not, as
  // the case with "Dummy Country" shows. "kenya" in lower case expects an empty list, since values
  // are compared exactly. For Risk and LE-B the rows 4, 7, 16, 19, 28 and 31 remain, which gives
  // KENYA and PERU.
  const std::vector<Case> cases = {
      {"getreceiverfte", "{}", [](const FteDoc& d) { return !Placeholder(d.country); }, &FteDoc::country},
      {"getreceiverfte", R"({"Business":["Risk"],"LegalEntity":["LE-B"]})",
       [](const FteDoc& d) { return !Placeholder(d.country) && d.function == "Risk" && d.legal == "LE-B"; },
       &FteDoc::country},
      {"getlegalentityfte", "{}", [](const FteDoc&) { return true; }, &FteDoc::legal},
      {"getlegalentityfte", R"({"ReceivingCountry":"Dummy Country","Business":["IT"]})",
       [](const FteDoc& d) { return d.country == "Dummy Country" && d.function == "IT"; }, &FteDoc::legal},
      {"getteamfunctionname", R"({"ReceivingCountry":"kenya"})", [](const FteDoc& d) { return d.country == "kenya"; },
       &FteDoc::function},
      {"getteamfunctionname", R"({"LegalEntity":["LE-A"]})", [](const FteDoc& d) { return d.legal == "LE-A"; },
       &FteDoc::function},
  };
  for (const Case& c : cases) {
    Answer a = Call(c.route, c.body);
    EXPECT_EQ(Ids(a.Rows()), DistinctFte(c.keep, c.field)) << c.route << " " << c.body;
    // The answer is a bare array, also when it has no entries. An error record or a null would
    // begin with another character.
    EXPECT_EQ(a.body.front(), '[') << c.route;
    EXPECT_EQ(LastLog(c.route), "Search Data Success") << c.route;
  }
}

// The summary tallies of one key, folded from the documents.
struct Tally {
  // fte and newFte are filled with the same amounts; the first is the expected FTE column and the
  // second the base of the donut. teams and igs are the mapped shares, taken from the raw rows.
  double fte = 0, critical = 0, newFte = 0, teams = 0, igs = 0;
  // Sets, because the summary counts distinct values. For a country this means that a product
  // function used by two of its entities counts once, so the country's figure is not the sum of
  // its entities' figures.
  std::set<std::string> buildings, cef;
};

// Stores rows for the four collections the summary joins, then folds the same rows again for each
// request and compares figure by figure. FTEResource decides which entity rows exist; the other
// collections just add figures to them.
TEST_F(ReceiverView2016, FteSummaryPerCountryAndLegalEntity) {
  // Critical FTE, CEF rows, master countries and mapped service rows.
  const char* les[] = {"LE-A", "LE-B", "LE-C"};
  const char* countries[] = {"KENYA", "INDIA", "Dummy Country", "PERU"};
  std::vector<M> critical, cef, raw;
  // Country and entity run with different steps in the two collections, so their pairs overlap
  // only in part. Row 1 gives 0.75 critical FTE to "LE-B ~ INDIA" and a CEF entry "P1" to "LE-A ~
  // INDIA".
  for (int i = 0; i < 18; ++i) {
    critical.push_back(M{{"_id", "k" + std::to_string(i)}, {"suppliercountry", countries[i % 4]},
                         {"supplierlegalentity", les[i % 3]}, {"servicefte", 0.75 * i},
                         {"teamfunctionname", i % 2 ? "Risk" : "IT"}});
    cef.push_back(M{{"_id", "c" + std::to_string(i)}, {"receivercountry", countries[i % 4]},
                    {"receiverlegalentity", les[(i / 2) % 3]}, {"productfunction", "P" + std::to_string(i % 3)}});
  }
  // Type and entity both follow i % 3, so LE-A has IGS rows, LE-B has Teams rows and LE-C has TPS
  // rows, which the fold skips. The amount follows the country: 1.5 for KENYA, 2.5 for INDIA, 3.5
  // for "Dummy Country" and 4.5 for PERU.
  for (int i = 0; i < 30; ++i) {
    const char* type = i % 3 == 0 ? "IGS" : i % 3 == 1 ? "Teams" : "TPS";
    raw.push_back(M{{"_id", "r" + std::to_string(i)}, {"suppliercountry", countries[i % 4]},
                    {"supplierlegalentity", les[i % 3]}, {"suppliertype", type}, {"servicefte", 1.5 + i % 4},
                    {"functionname", i % 2 ? "Risk" : "IT"}});
  }
  // A large mapped figure makes KENYA / LE-A's not-mapped share negative.
  raw.push_back(M{{"_id", "big"}, {"suppliercountry", "KENYA"}, {"supplierlegalentity", "LE-A"},
                  {"suppliertype", "IGS"}, {"servicefte", 500.0}, {"functionname", "IT"}});
  for (const M& d : critical) Put("CriticalFTEResource", d);
  for (const M& d : cef) Put("CEFFTEResource", d);
  for (const M& d : raw) Put("RawOCIRTranche", d);
  // The country rows come from this collection. ATLANTIS has no FTE rows and must still appear
  // with zeros, whereas PERU has FTE rows but no master entry and must not appear among the
  // countries.
  for (const char* c : {"INDIA", "KENYA", "ATLANTIS"}) Put("MasterCountry", M{{"_id", c}, {"country", c}});

  struct Case {
    const char* body;
    std::string country;
    std::string function;
  };
  // The oracle applies the filters by hand, so each request also carries its country and function
  // in plain form. An empty text here means that the condition is not applied.
  for (const Case& c : std::vector<Case>{{"{}", "", ""}, {R"({"ReceivingCountry":"KENYA"})", "KENYA", ""},
                                        {R"({"Business":["Risk"]})", "", "Risk"}}) {
    std::map<std::string, Tally> legal, country;
    std::vector<std::string> keys;
    for (const FteDoc& d : FteCatalogue()) {
      if (!c.country.empty() && d.country != c.country) continue;
      if (!c.function.empty() && d.function != c.function) continue;
      // Keys are gathered from the FTE rows alone, in the form "entity ~ country". Tallies that
      // arise below for other pairs stay in the map but are not expected as rows of the answer.
      const std::string key = d.legal + " ~ " + d.country;
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
      // Adds one document to its entity and to its country in the same pass. The pointers hold
      // because std::map does not move its nodes when another key is inserted.
      for (Tally* t : {&legal[key], &country[d.country]}) {
        t->fte += d.fte;
        t->newFte += d.fte;
        t->buildings.insert(d.building);
      }
    }
    // Critical FTE is matched on the supplying country and entity, the CEF rows below on the
    // receiving ones, though both feed the same key. The function condition is read from
    // teamfunctionname here and from functionname in the raw rows.
    for (const M& d : critical) {
      if (!c.country.empty() && d.GetString("suppliercountry") != c.country) continue;
      if (!c.function.empty() && d.GetString("teamfunctionname") != c.function) continue;
      legal[d.GetString("supplierlegalentity") + " ~ " + d.GetString("suppliercountry")].critical +=
          d.GetFloat64("servicefte");
      country[d.GetString("suppliercountry")].critical += d.GetFloat64("servicefte");
    }
    // The function filter is not applied: with "Business" given, the CEF figures stay those of the
    // whole country and entity. Adding the condition here would make the third case disagree with
    // the route.
    for (const M& d : cef) {
      if (!c.country.empty() && d.GetString("receivercountry") != c.country) continue;
      const std::string key = d.GetString("receiverlegalentity") + " ~ " + d.GetString("receivercountry");
      // One row per distinct (country, product, entity) combination.
      legal[key].cef.insert(d.GetString("productfunction"));
      country[d.GetString("receivercountry")].cef.insert(d.GetString("productfunction"));
    }
    for (const M& d : raw) {
      const std::string type = d.GetString("suppliertype");
      // Outside vendors are neither Teams nor IGS, so they do not count as mapped staff and do not
      // lower the not-mapped share.
      if (type == "TPS") continue;
      if (!c.country.empty() && d.GetString("suppliercountry") != c.country) continue;
      if (!c.function.empty() && d.GetString("functionname") != c.function) continue;
      const std::string key = d.GetString("supplierlegalentity") + " ~ " + d.GetString("suppliercountry");
      for (Tally* t : {&legal[key], &country[d.GetString("suppliercountry")]}) {
        (type == "IGS" ? t->igs : t->teams) += d.GetFloat64("servicefte");
      }
    }
    Answer a = Call("summaryfteresource", c.body);
    ASSERT_EQ(a.status, 200) << a.body;
    const M s = a.Map();
    const List* rows = ListIn(s, "CountryLegal");
    ASSERT_TRUE(rows) << a.body;
    std::vector<std::string> got;
    for (const Value& v : rows->items()) {
      const M r = v.ToMap();
      const std::string key = r.GetString("CountryLegal");
      got.push_back(key);
      const Tally& t = legal[key];
      EXPECT_NEAR(r.GetFloat64("FTE"), t.fte, 1e-6) << key;
      EXPECT_NEAR(r.GetFloat64("CriticalFTE"), t.critical, 1e-6) << key;
      EXPECT_EQ(r.GetInt("NumOfLocation"), static_cast<std::int64_t>(t.buildings.size())) << key;
      // Distinct product functions of the entity's (country, product, entity) rows.
      EXPECT_EQ(r.GetInt("CEF"), static_cast<std::int64_t>(t.cef.size())) << key;
      // Fixed order of the slices: Teams, IGS, not mapped. The last is the FTE less the first two,
      // so the three add up to "TotalDonut" even when the last one is below zero.
      const List donut = *ListIn(r, "DetailsDonut");
      ASSERT_EQ(donut.size(), 3u);
      EXPECT_NEAR(donut.items()[0].ToMap().GetFloat64("Count"), t.teams, 1e-6) << key;
      EXPECT_NEAR(donut.items()[1].ToMap().GetFloat64("Count"), t.igs, 1e-6) << key;
      EXPECT_NEAR(donut.items()[2].ToMap().GetFloat64("Count"), t.newFte - t.teams - t.igs, 1e-6) << key;
      EXPECT_NEAR(r.GetFloat64("TotalDonut"), t.newFte, 1e-6) << key;
    }
    // Both sides are sorted, so the test fixes which entity rows exist but leaves their order
    // open. The country rows below are compared in the order they come.
    std::sort(got.begin(), got.end());
    std::vector<std::string> sortedKeys = keys;
    std::sort(sortedKeys.begin(), sortedKeys.end());
    EXPECT_EQ(got, sortedKeys) << c.body;
    // One row per master country (ascending), each with the number of its
    // own legal entities (not the whole answer's).
    std::vector<std::string> countryNames;
    for (const Value& v : ListIn(s, "Country")->items()) {
      const M r = v.ToMap();
      const std::string name = r.GetString("Country");
      countryNames.push_back(name);
      const std::string suffix = " ~ " + name;
      // Counts the keys that end in " ~ " and the country's name. Including the separator keeps a
      // country whose name is the tail of another from being counted with it, and the length check
      // comes first because the position would otherwise wrap below zero.
      const auto own = std::count_if(keys.begin(), keys.end(), [&](const std::string& key) {
        return key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0;
      });
      EXPECT_EQ(r.GetInt("LegalEntity"), static_cast<std::int64_t>(own)) << name;
      const Tally& t = country[name];
      EXPECT_NEAR(r.GetFloat64("FTE"), t.fte, 1e-6) << name;
      EXPECT_EQ(r.GetInt("CEF"), static_cast<std::int64_t>(t.cef.size())) << name;
      EXPECT_NEAR(r.GetFloat64("CriticalFTE"), t.critical, 1e-6) << name;
      const List donut = *ListIn(r, "DetailsDonut");
      EXPECT_NEAR(donut.items()[2].ToMap().GetFloat64("Count"), t.newFte - t.teams - t.igs, 1e-6) << name;
    }
    // Without a country each master entry gives a row, ATLANTIS included. With one given, just
    // that country is listed.
    if (c.country.empty()) {
      EXPECT_EQ(countryNames, (std::vector<std::string>{"ATLANTIS", "INDIA", "KENYA"}));
    } else {
      EXPECT_EQ(countryNames, (std::vector<std::string>{c.country}));
    }
  }
  // The mapped figure above the staff's own: the not-mapped share is negative, unclamped.
  Answer k = Call("summaryfteresource", R"({"ReceivingCountry":"KENYA","LegalEntity":["LE-A"]})");
  // The staff of LE-A in KENYA are the rows 0, 12, 24 and 36 with 0.25 + 1.25 + 2.25 + 0.75 = 4.5.
  // The mapped IGS rows give 3 * 1.5 + 500 = 504.5, so the share is -500.
  const M row = ListIn(k.Map(), "CountryLegal")->items().at(0).ToMap();
  EXPECT_LT(ListIn(row, "DetailsDonut")->items()[2].ToMap().GetFloat64("Count"), 0);
}

// This route answers a single total row with an empty country. The first half runs without stored
// summaries and the second with them, so the documents below must not be added before the first
// call.
TEST_F(ReceiverView2016, FteDefaultRowFromTheStoredSummaries) {
  // No stored summaries: not-mapped is the whole FTE.
  double total = 0;
  std::set<std::string> keys, buildings;
  for (const FteDoc& d : FteCatalogue()) {
    total += d.fte;
    keys.insert(d.legal + " ~ " + d.country);
    // Buildings are told apart by country: "Tower 1" in KENYA and in "Dummy Country" are two
    // locations. The catalogue gives twelve entity keys and four locations, and the placeholder
    // country's rows are included.
    buildings.insert(d.building + " ~ " + d.country);
  }
  Answer a = Call("summaryfteresourcedefault", "{}");
  const List* rows = ListIn(a.Map(), "Country");
  ASSERT_TRUE(rows) << a.body;
  ASSERT_EQ(rows->size(), 1u);
  M r = rows->items()[0].ToMap();
  EXPECT_EQ(r.GetString("Country"), "");
  EXPECT_EQ(r.GetInt("LegalEntity"), static_cast<std::int64_t>(keys.size()));
  EXPECT_EQ(r.GetInt("NumOfLocation"), static_cast<std::int64_t>(buildings.size()));
  EXPECT_NEAR(r.GetFloat64("FTE"), total, 1e-6);
  // With no stored intra or in-entity summaries nothing is mapped, so the third slice and the
  // total are both the whole 65.
  EXPECT_NEAR(ListIn(r, "DetailsDonut")->items()[2].ToMap().GetFloat64("Count"), total, 1e-6);
  EXPECT_NEAR(r.GetFloat64("TotalDonut"), total, 1e-6);

  // With stored summaries: the donut from them; CEF keys only of IGS/Teams rows of the two categories.
  Put("SummaryFTE", M{{"_id", "s1"}, {"country", "KENYA"}, {"legalentityfull", "LE-A"}, {"fte", 10.0}});
  Put("SummaryFTE", M{{"_id", "s2"}, {"country", "INDIA"}, {"legalentityfull", "LE-B"}, {"fte", 6.5}});
  Put("SummaryIntra", M{{"_id", "i1"}, {"suppliercountry", "KENYA"}, {"fte", 2.0}});
  Put("SummaryIntra", M{{"_id", "i2"}, {"suppliercountry", "INDIA"}, {"fte", 1.0}});
  Put("SummaryInentity", M{{"_id", "e1"}, {"suppliercountry", "KENYA"}, {"fte", 4.0}});
  struct RawRow {
    const char* type;
    const char* cat;
    const char* cef;
    const char* pfp;
    const char* product;
    double fte;
  };
  // The FTE amounts are powers of two, so a sum tells which rows went into it. The critical figure
  // expects 45 = 1 + 4 + 8 + 32: rows with both flags exactly "Y", whatever their type or
  // category. The 2 is missing because its pfpcritical is "N", and the 16 because its cefcritical
  // is "y".
  const RawRow raws[] = {{"IGS", "Transaction Banking", "Y", "Y", "P1", 1.0},
                         {"Teams", "Retail Products", "Y", "N", "P2", 2.0},
                         {"TPS", "Retail Products", "Y", "Y", "P3", 4.0},       // critical, no CEF
                         {"IGS", "retail products", "Y", "Y", "P4", 8.0},       // case differs: no CEF
                         {"IGS", "Transaction Banking", "y", "Y", "P5", 16.0},  // not a flag
                         {"IGS", "Transaction Banking", "Y", "Y", "P1", 32.0}};  // same key as the first
  int n = 0;
  for (const RawRow& x : raws) {
    Put("RawOCIRTranche", M{{"_id", "d" + std::to_string(n++)}, {"suppliertype", x.type}, {"categoryname_", x.cat},
                            {"cefcritical", x.cef}, {"pfpcritical", x.pfp}, {"productfunction", x.product},
                            {"receivercountry", "KENYA"}, {"receiverlegalentity", "LE-A"}, {"subgroupid", "7"},
                            {"servicefte", x.fte}});
  }
  a = Call("summaryfteresourcedefault", "{}");
  r = ListIn(a.Map(), "Country")->items()[0].ToMap();
  // P1 and P2. The CEF count needs cefcritical alone, so P2 counts although its pfpcritical is
  // "N", and the last row repeats the key of the first and adds nothing.
  EXPECT_EQ(r.GetInt("CEF"), 2);
  EXPECT_NEAR(r.GetFloat64("CriticalFTE"), 1.0 + 4.0 + 8.0 + 32.0, 1e-9);
  const List donut = *ListIn(r, "DetailsDonut");
  EXPECT_NEAR(donut.items()[0].ToMap().GetFloat64("Count"), 4.0, 1e-9);
  EXPECT_NEAR(donut.items()[1].ToMap().GetFloat64("Count"), 3.0, 1e-9);
  EXPECT_NEAR(donut.items()[2].ToMap().GetFloat64("Count"), 16.5 - 7.0, 1e-9);
  // A country filter narrows the supplier side.
  a = Call("summaryfteresourcedefault", R"({"ReceivingCountry":"INDIA"})");
  // INDIA has 6.5 staff, no in-entity row and 1 intra-group, which leaves 5.5 not mapped. The
  // stored summaries are matched on country for the staff and on suppliercountry for the two
  // mapped parts.
  r = ListIn(a.Map(), "Country")->items()[0].ToMap();
  const List d2 = *ListIn(r, "DetailsDonut");
  EXPECT_NEAR(d2.items()[0].ToMap().GetFloat64("Count"), 0.0, 1e-9);
  EXPECT_NEAR(d2.items()[1].ToMap().GetFloat64("Count"), 1.0, 1e-9);
  EXPECT_NEAR(d2.items()[2].ToMap().GetFloat64("Count"), 5.5, 1e-9);
}

// The stored supplier-type counts of a receiving country and its legal
// entities: each condition only when given, the supplier country and types
// taken and not used, whole records; nothing without a cursor.
TEST_F(ReceiverView2016, DonutLegalReadsTheStoredCountsOfTheCountryAndEntities) {
  struct Stored {
    const char *id, *rc, *rle, *type;
    std::int64_t total;
  };
  // The ids end in their position, s1 to s5, which the loop below uses to find a row again. s5
  // differs from the KENYA rows in letter case and must not be returned for "KENYA".
  const std::vector<Stored> stored = {{"s1", "KENYA", "LE-A", "IGS", 4}, {"s2", "KENYA", "LE-B", "TPS", 2},
                                      {"s3", "KENYA", "LE-C", "Teams", 1}, {"s4", "INDIA", "LE-A", "IGS", 7},
                                      {"s5", "kenya", "LE-A", "IGS", 3}};
  for (const Stored& s : stored) {
    Put("SupplierTypeReceiver", M{{"_id", s.id}, {"receivercountry", s.rc}, {"receiverlegalentity", s.rle},
                                  {"suppliertype", s.type}, {"total", Value(s.total)}});
  }
  struct Case {
    std::string country;
    std::vector<Value> entities;
    std::vector<std::string> want;
  };
  // An empty country or an empty entity list drops its condition, so the case with neither returns
  // all five rows. A country without rows gives an empty list.
  const std::vector<Case> cases = {
      {"KENYA", {}, {"s1", "s2", "s3"}},
      {"KENYA", {Value("LE-A"), Value("LE-C")}, {"s1", "s3"}},
      {"", {Value("LE-A")}, {"s1", "s4", "s5"}},
      {"", {}, {"s1", "s2", "s3", "s4", "s5"}},
      {"PERU", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.country + " " + std::to_string(c.entities.size()));
    // The supplier country and types select nothing.
    const List got = ed2016::receiverview::GetDonutLegal(*base_, c.country, "INDIA", {Value("Systems")}, c.entities);
    std::vector<std::string> ids = Ids(got);
    // Sorted before the comparison, so the case checks which records come back and not their
    // order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.want);
    for (const Value& v : got.items()) {
      const M m = v.ToMap();
      // Turns the digit of the id into an index: "s3" gives '3' - '1' = 2. This works for ids of
      // one digit, and just while stored is in the order of its ids. The fields are then compared
      // to show that whole records are returned.
      const Stored& s = stored.at(std::size_t(m.GetString("_id")[1] - '1'));
      EXPECT_EQ(m.GetString("suppliertype"), s.type);
      EXPECT_EQ(toolkit::ToInt(m.Get("total")), s.total);
      EXPECT_EQ(m.GetString("receiverlegalentity"), s.rle);
    }
  }
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  faulty->NoCursor("SupplierTypeReceiver");
  // Called directly, the function has no error to hand back; a read without a cursor looks like a
  // country without rows.
  EXPECT_TRUE(ed2016::receiverview::GetDonutLegal(*base_, "KENYA", "", {}, {}).empty());
  base_->Ctx.Connection = conn_;
}

// The function changes the vector in place and keeps the order in which the texts first occur; it
// does not sort. An empty vector is accepted and stays empty.
TEST(DistinctArray2016, KeepsTheFirstOfEachText) {
  std::vector<std::string> l = {"b", "a", "b", "c", "a"};
  ed2016::receiverview::DistinctArray(l);
  EXPECT_EQ(l, (std::vector<std::string>{"b", "a", "c"}));
  std::vector<std::string> none;
  ed2016::receiverview::DistinctArray(none);
  EXPECT_TRUE(none.empty());
}

}  // namespace

namespace {

// ---- summaries ----

TEST_F(ReceiverView2016, InEntitySummaryWorkedExampleAndKeySets) {
  // Builds one stored in-entity record. Country, entity, process, service reference and DOI are
  // the same for all of them, so differences in the figures come from the arguments.
  auto row = [](const char* id, const char* cat, const char* cef, const char* pfp, const char* sub,
                const char* desc, const char* proc, double fte, int count) {
    return M{{"_id", id},          {"suppliertype", "Teams"},     {"receivercountry", "X"},
             {"receiverlegalentity", "A"}, {"categoryname_", cat}, {"cefcritical", cef},
             {"pfpcritical", pfp},  {"subgroupid", sub},           {"parentprocessname", "P1"},
             {"servicedescription", desc}, {"processname", proc}, {"servicerefid", "R1"},
             {"doi", "Y"},          {"fte", fte},                  {"count", Value(std::int64_t{count})}};
  };
  // A critical service with the count 3 and one that is not critical with the count 4. Both share
  // the process P1, so there is one process, and 1 of 2 services is critical, which gives 50. The
  // total of the donut is 3: the 4 of the second record is not added.
  Put("SummaryInentity", row("s1", "Retail Products", "Y", "Y", "S1", "D1", "E1", 2.5, 3));
  Put("SummaryInentity", row("s2", "Other", "N", "N", "S2", "D2", "E2", 1, 4));
  Answer a = Call("summaryreceivernew", R"({"ReceivingCountry":"X"})");
  const List* countries = ListIn(a.Map(), "Country");
  ASSERT_TRUE(countries) << a.body;
  ASSERT_EQ(countries->size(), 1u);
  M c = countries->items()[0].ToMap();
  EXPECT_EQ(c.GetInt("Leveloneprocess"), 1);
  EXPECT_EQ(c.GetInt("CEF"), 1);
  EXPECT_EQ(c.GetInt("LegalEntity"), 1);
  EXPECT_DOUBLE_EQ(c.GetFloat64("CriticalService"), 50);
  EXPECT_DOUBLE_EQ(c.GetFloat64("CriticalFTE"), 2.5);
  EXPECT_EQ(c.GetInt("TotalDonut"), 3);
  const List donut = *ListIn(c, "DetailsDonut");
  EXPECT_EQ(donut.items()[0].ToMap().GetString("category"), "TeamWithDOI");
  EXPECT_EQ(donut.items()[0].ToMap().GetInt("value"), 3);
  EXPECT_EQ(donut.items()[1].ToMap().GetInt("value"), 0);
  const List legal = *ListIn(a.Map(), "CountryLegal");
  ASSERT_EQ(legal.size(), 1u);
  EXPECT_EQ(legal.items()[0].ToMap().GetString("CountryLegal"), "A");
  EXPECT_EQ(legal.items()[0].ToMap().GetInt("TotalDonutLegal"), 3);
  EXPECT_EQ(LastLog("summaryreceivernew"), "Get Data Success");

  // One critical and two other services: 33.33333333333333; a placeholder
  // country only when named.
  Put("SummaryInentity", row("s3", "Other", "N", "N", "S3", "D3", "E3", 1, 1));
  Put("SummaryInentity", M{{"_id", "t"}, {"suppliertype", "Teams"}, {"receivercountry", "Dummy Country"},
                           {"receiverlegalentity", "T"}, {"count", Value(std::int64_t{5})}});
  // An undecodable body is taken as a request without filters, so this call sees all stored
  // records. Still one country is expected, because the placeholder is left out unless the request
  // names it.
  a = Call("summaryreceivernew", "not json");
  countries = ListIn(a.Map(), "Country");
  ASSERT_EQ(countries->size(), 1u);
  // Compared as text to fix the order of the arithmetic: 1.0 / 3 * 100 prints 33.33333333333333,
  // while 100.0 / 3 prints 33.333333333333336. A tolerance would accept both.
  EXPECT_EQ(toolkit::JsonString(countries->items()[0].ToMap().Get("CriticalService")), "33.33333333333333");
  a = Call("summaryreceivernew", R"({"ReceivingCountry":"Dummy Country"})");
  countries = ListIn(a.Map(), "Country");
  ASSERT_EQ(countries->size(), 1u);
  EXPECT_EQ(countries->items()[0].ToMap().GetInt("TotalDonut"), 5);
  // A country without rows gives two empty arrays rather than null, so a reader of the answer can
  // loop over them without a check.
  EXPECT_EQ(Call("summaryreceivernew", R"({"ReceivingCountry":"NONE"})").body, R"({"Country":[],"CountryLegal":[]})");
}

// One external summary row as the test writes it.
struct ExtRow {
  // sle is stored as legalcontractsignatory and vendor as suppliername; with outside vendors the
  // signatory takes the place of the supplying entity.
  const char *rc, *rle, *sc, *sle, *cat, *cef, *pfp, *parent, *desc, *vendor;
  int sub, contract, count;
  // Stored as contractresolutioncritical, contractavailable, contractresolutionlangproofed and
  // contractmeetspra. Together they decide the donut slice, and an empty text is a stored value
  // that is neither "Y" nor "N".
  const char *crit, *avail, *lang, *pra;
};

TEST_F(ReceiverView2016, ExternalSummaryAgainstAFoldOfTheRows) {
  std::vector<ExtRow> rows;
  const char* rcs[] = {"KENYA", "INDIA", "Dummy Country"};
  const char* scs[] = {"UNITED STATES", "SINGAPORE"};
  const char* flags[] = {"Y", "N", ""};
  // Country and contract flag crit both follow i % 3. All KENYA rows are therefore "Y" and all
  // INDIA rows "N", so INDIA's thirteen rows of count 2 fall into "NoCritical" as 26. The other
  // flags change at slower steps and spread KENYA's rows over the remaining slices.
  for (int i = 0; i < 40; ++i) {
    rows.push_back(ExtRow{rcs[i % 3], i % 2 ? "LE-A" : "LE-B", scs[i % 2], i % 4 < 2 ? "SIG-1" : "SIG-2",
                          i % 5 ? "Retail Products" : "Other", flags[i % 2], flags[(i / 2) % 2],
                          i % 3 ? "P1" : "P2", i % 7 ? "D1" : "D2", i % 3 == 1 ? "V1" : "V2", i % 4, i % 6,
                          1 + i % 3, flags[i % 3], flags[(i / 3) % 3], flags[(i / 2) % 2], flags[(i / 5) % 2]});
  }
  int n = 0;
  for (const ExtRow& r : rows) {
    M d{{"_id", "x" + std::to_string(n++)}, {"suppliertype", "TPS"}, {"receivercountry", r.rc},
        {"receiverlegalentity", r.rle}, {"suppliercountry", r.sc}, {"legalcontractsignatory", r.sle},
        {"categoryname_", r.cat}, {"cefcritical", r.cef}, {"pfpcritical", r.pfp}, {"parentprocessname", r.parent},
        {"servicedescription", r.desc}, {"processname", "E"}, {"suppliername", r.vendor},
        {"subgroupid", std::to_string(r.sub)}, {"count", Value(std::int64_t{r.count})},
        {"contractresolutioncritical", r.crit}, {"contractavailable", r.avail},
        {"contractresolutionlangproofed", r.lang}, {"contractmeetspra", r.pra}};
    // One row without a contract: the contract "0".
    if (n != 5) d.Set("contractid", Value(std::to_string(r.contract)));
    Put("SummaryExternal", d);
  }
  Answer a = Call("externalsummaryreceiver", R"({"Flag":"Receiver"})");
  const List* countries = ListIn(a.Map(), "Country");
  ASSERT_TRUE(countries) << a.body;
  // The fold: placeholder receivers left out, byte order of the countries.
  std::map<std::string, std::set<std::string>> parents, vendors, contracts, legals, crit, other;
  // The index is the place of the slice in the answer: 0 "NoContract", 1 "NoCritical", 2
  // "ReadyRes", 3 "NoReady". The array order further down must stay the same.
  std::map<std::string, std::int64_t> cls[4];
  int idx = 0;
  for (const ExtRow& r : rows) {
    // Row 4 is the one stored without a contract above, where n has already been raised to 5. The
    // counter moves on before placeholder rows are skipped; raised after the skip, it would point
    // to another row.
    const int contract = idx++ == 4 ? 0 : r.contract;
    if (Placeholder(r.rc)) continue;
    parents[r.rc].insert(r.parent);
    vendors[r.rc].insert(r.vendor);
    contracts[r.rc].insert(std::to_string(contract));
    legals[r.rc].insert(r.rle);
    (std::string(r.pfp) == "Y" ? crit : other)[r.rc].insert(std::string(r.parent) + "|" + r.desc + "|" + r.cat);
    const std::string c = r.crit, av = r.avail, l = r.lang, p = r.pra;
    // The first three slices exclude one another in this order: not critical, then no contract,
    // then neither proofed nor meeting the second condition. A row with just one of the last two
    // flags set falls into none of them.
    if (c == "N") cls[1][r.rc] += r.count;
    else if (av != "Y") cls[0][r.rc] += r.count;
    else if (l != "Y" && p != "Y") cls[3][r.rc] += r.count;
    // Tested on its own and not as a further else, so a row can count in two slices. Row 12 is
    // critical, has no contract and has both remaining flags "Y"; its count of 1 goes to
    // "NoContract" and to "ReadyRes".
    if (c == "Y" && l == "Y" && p == "Y") cls[2][r.rc] += r.count;
  }
  std::vector<std::string> names;
  for (const Value& v : countries->items()) {
    const M row = v.ToMap();
    const std::string c = row.GetString("Country");
    names.push_back(c);
    EXPECT_EQ(row.GetInt("Level1Process"), static_cast<std::int64_t>(parents[c].size())) << c;
    EXPECT_EQ(row.GetInt("Vendors"), static_cast<std::int64_t>(vendors[c].size())) << c;
    EXPECT_EQ(row.GetInt("Contracts"), static_cast<std::int64_t>(contracts[c].size())) << c;
    EXPECT_EQ(row.GetInt("LegalEntity"), static_cast<std::int64_t>(legals[c].size())) << c;
    // Critical services over all services, told apart by process, description and category. The
    // zero case avoids a division by zero, and dividing before multiplying matters because the
    // result is compared as text.
    const double share = crit[c].empty() ? 0
                                         : static_cast<double>(crit[c].size()) /
                                               static_cast<double>(crit[c].size() + other[c].size()) * 100;
    EXPECT_EQ(toolkit::JsonString(row.Get("CriticalService")), toolkit::JsonString(Value(share))) << c;
    const List donut = *ListIn(row, "DetailsDonut");
    std::int64_t total = 0;
    const char* order[] = {"NoContract", "NoCritical", "ReadyRes", "NoReady"};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(donut.items()[i].ToMap().GetString("category"), order[i]);
      EXPECT_EQ(donut.items()[i].ToMap().GetInt("value"), cls[i][c]) << c << " " << order[i];
      total += cls[i][c];
    }
    // The total is the sum of the slices, so a row that fell into two of them counts twice in it
    // as well.
    EXPECT_EQ(row.GetInt("TotalDonut"), total) << c;
    EXPECT_EQ(ListIn(row, "DetailsLegal")->size(), legals[c].size()) << c;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"INDIA", "KENYA"}));
  // The supplying side: countries in the order first met, signatory rows.
  const List* suppliers = ListIn(a.Map(), "Supplier");
  ASSERT_TRUE(suppliers);
  EXPECT_EQ(suppliers->size(), 2u);
  // An undecodable body answers the zero record; nothing is logged.
  Answer bad = Call("externalsummaryreceiver", R"({"Flag":["Receiver"]})");
  // The flag given as a list makes the whole body unusable here, and the request is refused.
  // getreceivercountry instead drops a wrongly typed list and goes on.
  EXPECT_TRUE(bad.IsError());
  EXPECT_EQ(bad.Map().GetString("Action"), "");
  EXPECT_TRUE(Logs("externalsummaryreceiver").empty());
}

TEST_F(ReceiverView2016, PopUpsListTheReportRowsBehindASlice) {
  struct Doc {
    // doi may be a null pointer, and then the field is left out of the document. The other members
    // are stored even when they are empty.
    const char *id, *type, *rc, *rle, *sc, *sle, *sig, *barrier, *doi;
  };
  const Doc docs[] = {
      {"a1", "Teams", "KENYA", "KE-1", "KENYA", "KE-1", "", "", "Y"},
      {"a2", "Teams", "KENYA", "KE-2", "KENYA", "KE-2", "", "", "N"},
      {"a3", "Teams", "KENYA", "KE-1", "KENYA", "KE-1", "", "", nullptr},
      {"a4", "Teams", "Dummy Country", "DC", "KENYA", "KE-1", "", "", "Y"},
      {"b1", "IGS", "KENYA", "KE-1", "INDIA", "IN-1", "", "No SLA", ""},
      {"b2", "IGS", "KENYA", "KE-1", "Dummy Country", "DC", "", "No SLA", ""},
      {"c1", "TPS", "KENYA", "KE-1", "UNITED STATES", "", "SIG-1", "No Contract", ""},
      {"c2", "TPS", "Dummy Country", "DC", "UNITED STATES", "", "SIG-1", "No Contract", ""},
      {"c3", "TPS", "INDIA", "IN-1", "UNITED STATES", "", "SIG-2", "", ""},
  };
  for (const Doc& d : docs) {
    M m{{"_id", d.id},       {"suppliertype", d.type},         {"receivercountry", d.rc},
        {"receiverlegalentity", d.rle}, {"suppliercountry", d.sc}, {"supplierlegalentity", d.sle},
        {"legalcontractsignatory", d.sig}, {"barriertype", d.barrier}};
    if (d.doi) m.Set("doi", Value(d.doi));
    Put("dataocirtrancereport", m);
  }
  struct Case {
    const char* route;
    const char* body;
    std::vector<std::string> ids;
  };
  // "N" selects all that is not "Y", so a3 without the field is included, while "y" is no known
  // value and restricts nothing. "Tab" works the same way: just "intra" leads to the IGS rows and
  // "Intra" gives the outside vendors. "Type" is compared with barriertype. Placeholder rows stay
  // out until the request names their country, as the cases that expect a4 and c2 do.
  const std::vector<Case> cases = {
      {"getpopupentity", "{}", {"a1", "a2", "a3"}},
      {"getpopupentity", R"({"Doi":"N"})", {"a2", "a3"}},
      {"getpopupentity", R"({"Doi":"y"})", {"a1", "a2", "a3"}},
      {"getpopupentity", R"({"ReceivingCountry":"Dummy Country","Doi":"Y"})", {"a4"}},
      {"getpopupdonut", "{}", {"c1", "c3"}},
      {"getpopupdonut", R"({"Tab":"Intra"})", {"c1", "c3"}},
      {"getpopupdonut", R"({"Tab":"intra","Posisi":"receiverview","Flag":"receiver","Country":"KENYA","Type":"No SLA"})",
       {"b1"}},
      {"getpopupdonut", R"({"Posisi":"receiverview","Flag":"receiver","Country":"KENYA","Type":"No Contract"})", {"c1"}},
      {"getpopupdonut", R"({"Posisi":"receiverview","Flag":"supplier","Country":"UNITED STATES","LegalEntity":["SIG-1"]})",
       {"c1"}},
      {"getpopupdonut", R"({"Tab":"intra","Flag":"receiver","FilterCountry":"Dummy Country"})", {}},
      {"getpopupdonut", R"({"Flag":"receiver","FilterCountry":"UNITED STATES","Country":"Dummy Country"})", {"c2"}},
  };
  for (const Case& c : cases) {
    Answer a = Call(c.route, c.body);
    ASSERT_EQ(a.status, 200) << c.route;
    std::vector<std::string> got;
    for (const Value& v : a.Rows().items()) got.push_back(v.ToMap().GetString("_id"));
    EXPECT_EQ(got, c.ids) << c.route << " " << c.body;
    EXPECT_EQ(LastLog(c.route), "Get Data Success") << c.route;
    // Written out as read, in the text of the whole list.
    EXPECT_TRUE(a.streamed) << c.route;
    EXPECT_FALSE(a.cut) << c.route;
    // The body is written out in pieces, so it is compared with the text of the parsed list
    // serialised at once. A missing comma, a different order of keys or another number format
    // between the two ways would show here.
    EXPECT_EQ(a.body, toolkit::JsonString(a.json)) << c.route << " " << c.body;
  }
}

}  // namespace

namespace {

TEST_F(ReceiverView2016, IntraGroupSummaryBothSides) {
  struct Row {
    const char *rc, *rle, *sc, *sle, *cat, *cef, *pfp, *desc, *sla, *inplace, *compliant;
    int count;
  };
  // Three rows for X and one for the placeholder. The counts 2, 3 and 4 differ, so each slice of
  // the donut tells which row it holds: in place and compliant, in place without compliance, and
  // not in place.
  const Row rows[] = {
      {"X", "A", "S1", "SA", "Retail Products", "Y", "Y", "D1", "NULL", "Y", "Y", 2},
      {"X", "A", "S1", "SA", "Retail Products", "y", "N", "D2", "", "Y", "", 3},
      {"X", "B", "S2", "SB", "Other", "Y", "N", "D3", "", "N", "Y", 4},
      {"Dummy Country", "T", "S1", "SA", "Other", "N", "N", "D4", "7", "Y", "Y", 1},
  };
  int n = 0;
  for (const Row& r : rows) {
    Put("SummaryIntra", M{{"_id", "i" + std::to_string(n++)}, {"suppliertype", "IGS"}, {"receivercountry", r.rc},
                          {"receiverlegalentity", r.rle}, {"suppliercountry", r.sc}, {"supplierlegalentity", r.sle},
                          {"categoryname_", r.cat}, {"cefcritical", r.cef}, {"pfpcritical", r.pfp},
                          {"parentprocessname", "P"}, {"servicedescription", r.desc}, {"processname", "E"},
                          {"subgroupid", "G"}, {"slaid", r.sla}, {"slainplace", r.inplace},
                          {"slaocircompliant", r.compliant}, {"count", Value(std::int64_t{r.count})}});
  }
  Answer a = Call("summaryreceiverintragroup", R"({"Flag":"Receiver","ReceivingCountry":"X"})");
  const List* countries = ListIn(a.Map(), "Country");
  ASSERT_TRUE(countries) << a.body;
  ASSERT_EQ(countries->size(), 1u);
  const M x = countries->items()[0].ToMap();
  EXPECT_EQ(x.GetString("Country"), "X");
  EXPECT_EQ(x.GetInt("Level1Process"), 1);
  EXPECT_EQ(x.GetInt("CEF"), 1);  // "y" is no flag
  EXPECT_EQ(x.GetInt("LegalEntity"), 2);
  EXPECT_EQ(x.GetInt("NumSLA"), 2);  // "NULL" and "" are two SLAs
  // Of the services D1, D2 and D3 just D1 has pfpcritical "Y". The text form again fixes the order
  // of dividing and multiplying.
  EXPECT_EQ(toolkit::JsonString(x.Get("CriticalService")), "33.33333333333333");
  EXPECT_FALSE(x.Has("Index"));
  const List donut = *ListIn(x, "DetailsDonut");
  EXPECT_EQ(donut.items()[0].ToMap().GetString("category"), "OCIRCompliant");
  EXPECT_EQ(donut.items()[0].ToMap().GetInt("value"), 2);
  EXPECT_EQ(donut.items()[1].ToMap().GetInt("value"), 4);
  EXPECT_EQ(donut.items()[2].ToMap().GetInt("value"), 3);
  // 2 + 4 + 3: unlike the external summary, each of these rows falls into a single slice. Entity A
  // below has the first two rows and therefore 5.
  EXPECT_EQ(x.GetInt("TotalDonut"), 9);
  const List legal = *ListIn(x, "DetailsLegal");
  ASSERT_EQ(legal.size(), 2u);
  EXPECT_EQ(legal.items()[0].ToMap().GetString("CountryLegal"), "A");
  EXPECT_EQ(legal.items()[0].ToMap().GetInt("TotalDonutLegal"), 5);
  // The supplying side, keyed "L ~ C".
  const List suppliers = *ListIn(a.Map(), "Supplier");
  // The supplying side is built from the same filtered rows, so S1 comes from X's rows and not
  // from the placeholder's. Its entities carry the country in their key, whereas those of the
  // receiving side are the bare name.
  ASSERT_EQ(suppliers.size(), 2u);
  EXPECT_EQ(suppliers.items()[0].ToMap().GetString("Country"), "S1");
  EXPECT_EQ(ListIn(suppliers.items()[0].ToMap(), "DetailsLegal")->items()[0].ToMap().GetString("CountryLegal"),
            "SA ~ S1");
  // Another flag filters no side: the placeholder receiver appears.
  a = Call("summaryreceiverintragroup", R"({"Flag":"receiver","ReceivingCountry":"X"})");
  // The flag is compared exactly. In lower case neither the country filter nor the placeholder
  // exclusion is applied, which leaves X and "Dummy Country".
  EXPECT_EQ(ListIn(a.Map(), "Country")->size(), 2u);
  EXPECT_EQ(Call("summaryreceiverintragroup", R"({"Flag":"Receiver","ReceivingCountry":"NONE"})").body,
            R"({"Country":[],"Supplier":[]})");
  EXPECT_EQ(LastLog("summaryreceiverintragroup"), "Get Data Success");
}

}  // namespace

namespace {

TEST_F(ReceiverView2016, FtePopUpDonuts) {
  // Stores one prepared row for either collection. A null entity leaves the field out, as the
  // per-country collection has none. The fixed 1.23456789 has more than six decimals on purpose,
  // so that rounding can be seen.
  auto put = [&](const char* coll, const char* id, const char* country, const char* le, const char* fn, Value fte,
                 Value notmapped, Value pct) {
    M d{{"_id", id}, {"country", country}, {"teamfunctionname", fn}, {"fte", fte}, {"notmapped", notmapped},
        {"fteigs", Value(1.23456789)}, {"fteteams", Value(std::int64_t{1})}, {"notmappedprecentage", pct}};
    if (le) d.Set("legalentity", Value(le));
    Put(coll, d);
  };
  // The stored percentage 99 contradicts 2 of 8, so the answer shows whether the figure was worked
  // out again or copied.
  put("PopUpDonutFTECountry", "c1", "KENYA", nullptr, "Ops", Value(std::int64_t{8}), Value(std::int64_t{2}), Value(99.0));
  put("PopUpDonutFTECountry", "c2", "KENYA", nullptr, "Risk", Value(0.0), Value(3.0), Value(1.0));
  put("PopUpDonutFTECountry", "c3", "INDIA", nullptr, "Ops", Value(std::int64_t{2}), Value(std::int64_t{0}), Value(0.0));
  put("PopUpDonutFTE", "l1", "KENYA", "LE-A", "Ops", Value(std::int64_t{4}), Value(std::int64_t{1}), Value(40.0));
  put("PopUpDonutFTE", "l2", "KENYA", "LE-B", "Ops", Value(std::int64_t{6}), Value(std::int64_t{2}), Value(30.0));
  // The rows are grouped, and their "_id" is itself a document that holds the function name. Two
  // rows with the same function would overwrite each other in this map, which the size checks
  // alone would not reveal.
  auto byFunction = [](const Answer& a) {
    std::map<std::string, M> out;
    for (const Value& v : a.Rows().items()) out[v.ToMap().Get("_id").ToMap().GetString("teamfunctionname")] = v.ToMap();
    return out;
  };
  // The entity "LE-Z" exists nowhere, yet both KENYA rows come back: the per-country route does
  // not use the entity list.
  auto rows = byFunction(Call("getpupupftedonut", R"({"ReceivingCountry":"KENYA","LegalEntity":["LE-Z"]})"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows["Ops"].GetFloat64("notmappedprecentage"), 25);  // 2 of 8, recomputed
  // A function without FTE gets 0 instead of the result of dividing 3 by 0, which could not be
  // written as a JSON number.
  EXPECT_DOUBLE_EQ(rows["Risk"].GetFloat64("notmappedprecentage"), 0);  // no FTE
  // The per-country route rounds to six decimals. The per-entity route below does not, and shows 2
  // * 1.23456789 in full as 2.46913578.
  EXPECT_EQ(toolkit::JsonString(rows["Ops"].Get("fteigs")), "1.234568");
  rows = byFunction(Call("getpupupftedonut", "{}"));
  // Without a country the rows of a function are added over the countries: 8 in KENYA and 2 in
  // INDIA.
  EXPECT_DOUBLE_EQ(rows["Ops"].GetFloat64("fte"), 10);
  auto legal = byFunction(Call("getpupupftedonutlegal", R"({"ReceivingCountry":"KENYA","LegalEntity":["LE-A","LE-B"]})"));
  ASSERT_EQ(legal.size(), 1u);
  // 40 + 30. Worked out from the sums it would be 3 of 10, or 30, so this route clearly handles
  // the percentage differently from the per-country one.
  EXPECT_DOUBLE_EQ(legal["Ops"].GetFloat64("notmappedprecentage"), 70);  // the stored percentages summed
  EXPECT_EQ(toolkit::JsonString(legal["Ops"].Get("fte")), "10");
  EXPECT_EQ(toolkit::JsonString(legal["Ops"].Get("fteigs")), "2.46913578");
  EXPECT_EQ(Call("getpupupftedonutlegal", R"({"ReceivingCountry":"NONE"})").body, "[]");
  EXPECT_EQ(LastLog("getpupupftedonutlegal"), "Get Data Success");
}

}  // namespace

namespace {

// The outside-vendor members under each edition's policy.
TEST(ExternalMembers, ConditionsFollowTheEditionsPolicy) {
  const edition::routes::ExternalFilter f{"INDIA", {Value("Ops")}, {Value("SIG")}, "Supplier"};
  struct Edition {
    edition::ExternalPolicy policy;
    std::string type, cefField;
  };
  // A default-constructed policy next to the one of the 2016 profile. They differ in the supplier
  // type of outside vendors and in the field that decides about CEF rows.
  const Edition editions[] = {{edition::ExternalPolicy{}, "FMI_TPS", "functiontype"},
                              {ed2016::Profile().External, "TPS", "categoryname_"}};
  for (const Edition& e : editions) {
    const auto where = edition::routes::ExternalQueryConditions("ExternalCEFSupplier", f, "", e.policy);
    std::string text;
    for (const holdra::Filter& c : where) text += toolkit::JsonString(Value(c)) + "\n";
    // "TPS" is also a part of "FMI_TPS", so for the 2016 policy this line would pass with either
    // type. The check below closes that gap: it looks for the other type, and for the short one
    // with its quotes, so that "FMI_TPS" does not count as a hit.
    EXPECT_NE(text.find(e.type), std::string::npos) << text;
    EXPECT_NE(text.find(e.cefField), std::string::npos) << text;
    EXPECT_NE(text.find("legalcontractsignatory"), std::string::npos) << text;
    // The other edition's type and condition are absent.
    EXPECT_EQ(text.find(e.type == "TPS" ? "FMI_TPS" : "\"TPS\""), std::string::npos) << text;
  }
  // Compared as a vector, so the order of the two categories is fixed as well.
  EXPECT_EQ(ed2016::Profile().External.CefValues,
            (std::vector<std::string>{"Transaction Banking", "Retail Products"}));
}

TEST_F(ReceiverView2016, ExternalSummaryOfTheSupplyingSide) {
  struct Raw {
    const char *sc, *sig, *crit, *avail, *lang, *pra, *pfp;
  };
  // The three rows of UNITED STATES cover the four slices among them, the last two rows belong to
  // other countries, and one of those has an empty name.
  const Raw rows[] = {{"UNITED STATES", "SIG-1", "Y", "N", "Y", "Y", "Y"}, {"UNITED STATES", "SIG-1", "N", "Y", "Y", "Y", "N"},
                      {"UNITED STATES", "SIG-2", "Y", "Y", "N", "N", "N"}, {"", "SIG-3", "Y", "Y", "Y", "N", "N"},
                      {"BELGIUM", "SIG-4", "Y", "Y", "Y", "Y", "N"}};
  int n = 0;
  for (const Raw& r : rows) {
    const std::string id = "e" + std::to_string(n++);
    M d{{"_id", id}, {"suppliertype", "TPS"}, {"active", "Y"}, {"receivercountry", "KENYA"},
        {"receiverlegalentity", "KE-1"}, {"suppliercountry", r.sc}, {"legalcontractsignatory", r.sig},
        {"parentprocessname", "P" + id}, {"categoryname_", "Retail Products"}, {"cefcritical", "Y"},
        {"subgroupid", id}, {"contractid", id}, {"suppliername", "V"}, {"contractresolutioncritical", r.crit},
        {"contractavailable", r.avail}, {"contractresolutionlangproofed", r.lang}, {"contractmeetspra", r.pra},
        {"pfpcritical", r.pfp}, {"processname", "E"}, {"servicedescription", "D" + id}};
    // The same record goes to both collections: the summary takes most figures from the raw rows
    // and the readiness of services from the second one. With just one of them filled, part of the
    // figures would be missing.
    Put("RawOCIRTranche", d);
    Put("ServiceReadySupplierExternal", d);
  }
  // A live vendor type never counts in 2016.
  Put("RawOCIRTranche", M{{"_id", "f"}, {"suppliertype", "FMI_TPS"}, {"suppliercountry", "UNITED STATES"},
                          {"legalcontractsignatory", "SIG-1"}, {"receivercountry", "KENYA"}});
  Answer a = Call("externalsummarysupplier", R"({"Flag":"Receiver","ReceivingCountry":"KENYA"})");
  const List* countries = ListIn(a.Map(), "Country");
  ASSERT_TRUE(countries) << a.body;
  std::vector<std::string> names;
  for (const Value& v : countries->items()) names.push_back(v.ToMap().GetString("Country"));
  // The empty supplier country is kept as a row of its own and sorts first, so UNITED STATES is at
  // index 2 below.
  EXPECT_EQ(names, (std::vector<std::string>{"", "BELGIUM", "UNITED STATES"}));
  const M us = countries->items()[2].ToMap();
  const List donut = *ListIn(us, "DetailsDonut");
  // The first record is both without contract and ready for resolution.
  EXPECT_EQ(donut.items()[0].ToMap().GetInt("value"), 1);  // NoContract
  EXPECT_EQ(donut.items()[1].ToMap().GetInt("value"), 1);  // NoCritical
  EXPECT_EQ(donut.items()[2].ToMap().GetInt("value"), 1);  // ReadyRes
  EXPECT_EQ(donut.items()[3].ToMap().GetInt("value"), 1);  // NoReady
  // Three records give four, since the first one counts in two slices.
  EXPECT_EQ(us.GetInt("TotalDonut"), 4);
  // Each of the three records has its own process and group id, so there are three CEF entries,
  // but the signatories are just SIG-1 and SIG-2.
  EXPECT_EQ(us.GetInt("CEF"), 3);
  EXPECT_EQ(us.GetInt("LegalEntity"), 2);
  // One critical service of three.
  EXPECT_EQ(toolkit::JsonString(us.Get("CriticalService")), "33.33333333333333");
  EXPECT_EQ(LastLog("externalsummarysupplier"), "Get Data Success");
  // A member read that fails is answered as the failure (as in live), never
  // as the figures of the other reads.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  // One of the collections behind the summary gets no cursor; the others stay readable, so figures
  // could be built from them. The answer must nevertheless have no "Country" list.
  faulty->NoCursor("ServiceReadySupplierExternal");
  Answer partial = Call("externalsummarysupplier", R"({"Flag":"Receiver","ReceivingCountry":"KENYA"})");
  // The real connection is put back before the checks, so nothing that runs afterwards meets the
  // fault.
  base_->Ctx.Connection = conn_;
  EXPECT_TRUE(partial.IsError()) << partial.body;
  EXPECT_EQ(partial.Message(), "109. Cursor Not initialized..") << partial.body;
  EXPECT_EQ(ListIn(partial.Map(), "Country"), nullptr) << partial.body;
}

}  // namespace

namespace {

TEST_F(ReceiverView2016, OlderExternalSummaryAndTheSample) {
  struct Raw {
    const char *rc, *rle, *parent, *crit, *avail, *lang, *pra;
    // Held as a Value because the kind matters: the rows bring an integer, a text, a fraction and
    // nil, and nil stands for a record without the field.
    Value contract;
  };
  const Raw rows[] = {{"Zambia", "Z-1", "P1", "Y", "N", "Y", "Y", Value(std::int64_t{12})},
                      {"Zambia", "Z-1", "P2", "N", "Y", "Y", "Y", Value("12")},
                      {"india", "I-1", "P1", "Y", "Y", "N", "N", Value(12.5)},
                      {"Angola", "A-1", "P1", "Y", "Y", "Y", "Y", Value()}};
  int n = 0;
  for (const Raw& r : rows) {
    M d{{"_id", "o" + std::to_string(n++)}, {"suppliertype", "TPS"}, {"receivercountry", r.rc},
        {"receiverlegalentity", r.rle}, {"suppliercountry", "UNITED STATES"}, {"parentprocessname", r.parent},
        {"suppliername", "V"}, {"contractresolutioncritical", r.crit}, {"contractavailable", r.avail},
        {"contractresolutionlangproofed", r.lang}, {"contractmeetspra", r.pra}};
    if (!r.contract.IsNil()) d.Set("contractid", r.contract);
    Put("RawOCIRTranche", d);
  }
  Answer a = Call("externalsummaryreceiverold", R"({"Flag":"Receiver"})");
  const List* countries = ListIn(a.Map(), "Country");
  ASSERT_TRUE(countries) << a.body;
  std::vector<std::string> names;
  for (const Value& v : countries->items()) names.push_back(v.ToMap().GetString("Country"));
  // Byte order, not alphabetical order: the lower-case "india" comes after "Zambia".
  EXPECT_EQ(names, (std::vector<std::string>{"Angola", "Zambia", "india"}));
  const M zambia = countries->items()[1].ToMap();
  EXPECT_EQ(zambia.GetInt("Level1Process"), 2);
  EXPECT_EQ(zambia.GetInt("Contract"), 1);  // 12 and "12" are one contract
  const List donut = *ListIn(zambia, "DetailsDonut");
  EXPECT_EQ(donut.items()[0].ToMap().GetInt("value"), 1);  // NoContract ...
  EXPECT_EQ(donut.items()[2].ToMap().GetInt("value"), 1);  // ... and ReadyRes
  EXPECT_EQ(donut.items()[1].ToMap().GetInt("value"), 1);  // NoCritical
  // Two records give three, because the first is without contract and ready for resolution at
  // once, as in the newer external summary.
  EXPECT_EQ(zambia.GetInt("TotalDonut"), 3);
  EXPECT_EQ(LastLog("externalsummaryreceiverold"), "Get Data Success");

  // The route returns a fixed sample and pays no attention to the body, so an unreadable body and
  // an empty object must give the same bytes.
  const std::string sample = Call("contohmbaventra", "not json").body;
  EXPECT_EQ(sample, Call("contohmbaventra", "{}").body);
  EXPECT_EQ(sample,
            R"([{"Country":"SINGAPORE","DetailsLegal":[{"Entity":2,"Legal":"Legal satu"},{"Entity":4,"Legal":"Legal dua"},)"
            R"({"Entity":6,"Legal":"Legal tiga"}],"Entity":12},{"Country":"INDONESIA","DetailsLegal":[{"Entity":10,)"
            R"("Legal":"Legal satu"},{"Entity":3,"Legal":"Legal dua"},{"Entity":7,"Legal":"Legal tiga"}],"Entity":20},)"
            R"({"Country":"MALAYSIA","DetailsLegal":[{"Entity":57,"Legal":"Legal satu"},{"Entity":3,"Legal":"Legal dua"},)"
            R"({"Entity":40,"Legal":"Legal tiga"}],"Entity":100}])");
}

}  // namespace

namespace {

TEST_F(ReceiverView2016, SummaryTableIsRebuiltByAnAdministratorMenuByMenu) {
  // The login has to be named in the profile and the user has to exist before
  // ProvisionAdministrators runs, and the session is opened after it. A false result means that it
  // went through without an error.
  profile_.DefaultAdminLogin = "chief";
  MakeUser("chief", "pw-chief");
  ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
  const std::string admin = Session("chief", "pw-chief");
  struct Raw {
    const char *type, *rc, *rle, *sc, *parent, *cat, *cef, *pfp, *sub, *fn;
    double fte;
  };
  // The first two rows form KE-1 with FTE 1.5 + 2.0. KE-2 keeps 4.0, because its second row has a
  // placeholder supplier. The IGS row belongs to the other menu, which
  // generatesummaryentityintratwo builds.
  const Raw rows[] = {
      {"Teams", "KENYA", "KE-1", "KENYA", "P1", "Retail Products", "Y", "Y", "S1", "Ops", 1.5},
      {"Teams", "KENYA", "KE-1", "KENYA", "P2", "Other", "Y", "Y", "S2", "Ops", 2.0},
      {"Teams", "KENYA", "KE-2", "KENYA", "P1", "Other", "N", "N", "S1", "", 4.0},
      {"Teams", "KENYA", "KE-2", "Dummy Country", "P3", "Retail Products", "Y", "Y", "S3", "", 8.0},
      {"IGS", "INDIA", "IN-1", "KENYA", "P1", "Transaction Banking", "Y", "N", "S1", "Risk", 3.0},
  };
  int n = 0;
  for (const Raw& r : rows) {
    Put("RawOCIRTranche", M{{"_id", "g" + std::to_string(n++)}, {"suppliertype", r.type}, {"receivercountry", r.rc},
                            {"receiverlegalentity", r.rle}, {"suppliercountry", r.sc}, {"parentprocessname", r.parent},
                            {"categoryname_", r.cat}, {"cefcritical", r.cef}, {"pfpcritical", r.pfp},
                            {"subgroupid", r.sub}, {"functionname", r.fn}, {"servicefte", r.fte}});
  }
  // Others than administrators are refused; the route answers POST only.
  Answer refused = Call("generatesummaryentityintra", "{}");
  EXPECT_EQ(refused.Message(), "Administrator rights required");
  EXPECT_EQ(Call("generatesummaryentityintra", "{}", admin, "GET").status, 405);
  // Neither the refused call nor the one with the wrong method may have written to the table.
  EXPECT_TRUE(Docs("SummaryInEntityIntra").empty());
  // The second pass repeats the call on unchanged records. If the route added its documents
  // instead of replacing them, the count would be four.
  for (int call = 0; call < 2; ++call) {
    Answer a = Call("generatesummaryentityintra", "{}", admin);
    EXPECT_EQ(a.body, "\"oke\"");
    std::map<std::string, M> docs;
    for (const M& d : Docs("SummaryInEntityIntra")) docs[d.GetString("receiverlegalentity")] = d;
    // One document per legal key, a second call replacing the first set.
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(Docs("SummaryInEntityIntra").size(), 2u);
    // The stored key joins entity and country, and the bare entity name is kept beside it in
    // receiverlegalentityfull. KE-1 has the processes P1 and P2 but one CEF entry, since "Other"
    // is not one of the CEF categories. The critical FTE does not look at the category and takes
    // both rows.
    const M& ke1 = docs["KE-1 ~ KENYA"];
    EXPECT_EQ(ke1.GetString("receiverlegalentityfull"), "KE-1");
    EXPECT_EQ(ke1.GetString("receivercountry"), "KENYA");
    EXPECT_EQ(ke1.GetInt("leveloneprocess"), 2);
    EXPECT_EQ(ke1.GetInt("cef"), 1);
    EXPECT_DOUBLE_EQ(ke1.GetFloat64("fte"), 3.5);
    EXPECT_DOUBLE_EQ(ke1.GetFloat64("criticalfte"), 3.5);
    EXPECT_EQ(ke1.GetString("teamfunctionname"), "Ops");
    EXPECT_EQ(ke1.GetString("menu"), "inentity");
    // The placeholder supplier's record counts nowhere.
    EXPECT_DOUBLE_EQ(docs["KE-2 ~ KENYA"].GetFloat64("fte"), 4.0);
    EXPECT_EQ(docs["KE-2 ~ KENYA"].GetInt("cef"), 0);
  }
  EXPECT_EQ(Call("generatesummaryentityintratwo", "{}", admin).body, "\"oke\"");
  EXPECT_EQ(Docs("SummaryInEntityIntra", M{{"menu", "intragroup"}}).size(), 1u);
  // Building one menu leaves the documents of the other in place, although both are stored in the
  // same collection.
  EXPECT_EQ(Docs("SummaryInEntityIntra", M{{"menu", "inentity"}}).size(), 2u);
  Answer bad = Call("generatesummaryentityintra", R"({"ReceivingCountry":["KENYA"]})", admin);
  EXPECT_TRUE(bad.IsError());
  EXPECT_TRUE(Logs("generatesummaryentityintra").empty());

  // A read that fails (no cursor, or part-way) is answered as a failure and
  // the stored table stays served whole; so does a write that fails.
  {
    // Reduces the table to comparable lines of menu, entity and FTE. A multiset keeps duplicates,
    // so a document stored twice would be seen where a set would hide it.
    auto stored = [&] {
      std::multiset<std::string> out;
      for (const M& d : Docs("SummaryInEntityIntra"))
        out.insert(d.GetString("menu") + "|" + d.GetString("receiverlegalentity") + "|" + toolkit::ToString(d.Get("fte")));
      return out;
    };
    const auto before = stored();
    ASSERT_EQ(before.size(), 3u);
    struct Fault {
      const char* name;
      std::function<void(testsupport::FaultConnection&)> inject;
    };
    // Covers the stages of a rebuild: reading the raw records, reading the table's other menus,
    // and writing. The write fault is set on the "_temp" collection, and the served table must be
    // untouched when it strikes.
    const std::vector<Fault> faults = {
        {"no cursor", [](testsupport::FaultConnection& f) { f.NoCursor("RawOCIRTranche"); }},
        {"fetch fails part-way", [](testsupport::FaultConnection& f) { f.FailFetchAfter("RawOCIRTranche", 1); }},
        {"other menus unread", [](testsupport::FaultConnection& f) { f.NoCursor("SummaryInEntityIntra"); }},
        {"write fails", [](testsupport::FaultConnection& f) { f.FailWrites("SummaryInEntityIntra_temp"); }},
    };
    for (const Fault& fault : faults) {
      SCOPED_TRACE(fault.name);
      // A new wrapper for each case, so that just the fault named in the trace is active.
      auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
      fault.inject(*faulty);
      base_->Ctx.Connection = faulty;
      Answer failed = Call("generatesummaryentityintra", "{}", admin);
      base_->Ctx.Connection = conn_;
      EXPECT_NE(failed.body, "\"oke\"");
      EXPECT_TRUE(failed.IsError()) << failed.body;
      // Compared after the real connection is back. All three documents must still be there, the
      // intragroup one included, which a rebuild that emptied the table before reading would have
      // lost.
      EXPECT_EQ(stored(), before);
    }
  }

  // The older in-entity summary over the table and the raw records: the
  // stored sums per legal key, the DOI services and readiness from the others.
  Set("RawOCIRTranche", "g0", M{{"servicerefid", "R1"}, {"doi", "Y"}});
  Set("RawOCIRTranche", "g1", M{{"servicerefid", "R1"}, {"doi", "Y"}});
  Set("RawOCIRTranche", "g2", M{{"servicerefid", "R2"}, {"doi", "N"}});
  // The first letter of the id decides the flag: y1 is critical, a1 and a2 are not, which gives
  // the share of 1 in 3 below.
  for (const char* id : {"y1", "a1", "a2"}) {
    Put("ServiceReadyReceiver", M{{"_id", id}, {"suppliertype", "Teams"}, {"receivercountry", "KENYA"},
                                  {"receiverlegalentity", "KE-1"}, {"pfpcritical", id[0] == 'y' ? "Y" : "N"},
                                  {"servicedescription", id}});
  }
  Answer old = Call("summaryreceivernewold", "{}");
  const List* oldCountries = ListIn(old.Map(), "Country");
  ASSERT_TRUE(oldCountries) << old.body;
  // One country, because the INDIA document belongs to the menu "intragroup" and this summary
  // takes the in-entity ones.
  ASSERT_EQ(oldCountries->size(), 1u);
  const M kenya = oldCountries->items()[0].ToMap();
  EXPECT_EQ(kenya.GetInt("LegalEntity"), 2);
  EXPECT_EQ(kenya.GetInt("CEF"), 1);
  // 3.5 of KE-1 and 4.0 of KE-2 from the stored table, not added up again from the raw records.
  EXPECT_DOUBLE_EQ(kenya.GetFloat64("FTE"), 7.5);
  // P3 exists in the raw records too, but its supplier is a placeholder, so it is not counted.
  EXPECT_EQ(kenya.GetInt("Leveloneprocess"), 2);  // P1, P2 of the raw records
  EXPECT_EQ(toolkit::JsonString(kenya.Get("CriticalService")), "33.33333333333333");
  // R1 is on two records of KE-1 and counts once.
  EXPECT_EQ(kenya.GetInt("TotalDonut"), 2);  // R1 with DOI, R2 without
  const List oldLegal = *ListIn(old.Map(), "CountryLegal");
  ASSERT_EQ(oldLegal.size(), 2u);
  EXPECT_EQ(LastLog("summaryreceivernewold"), "Get Data Success");
}

}  // namespace

namespace {

TEST_F(ReceiverView2016, OlderIntraGroupSummariesOfBothSides) {
  struct Raw {
    const char *rc, *rle, *sc, *sle, *parent, *desc, *inplace, *ok;
    Value sla;
  };
  // The first two rows repeat the service D1 for two entities, and the next two repeat D2 within
  // one entity, which tests counting once per country. The slaid values mix the integer 7 with the
  // text "7".
  const Raw rows[] = {{"Zambia", "Z-1", "INDIA", "IN-1", "P1", "D1", "Y", "Y", Value(std::int64_t{7})},
                      {"Zambia", "Z-2", "INDIA", "IN-1", "P1", "D1", "Y", "Y", Value("7")},
                      {"Zambia", "Z-1", "INDIA", "IN-2", "P2", "D2", "N", "Y", Value("8")},
                      {"Zambia", "Z-1", "INDIA", "IN-2", "P2", "D2", "N", "N", Value("8")},
                      {"india", "I-1", "KENYA", "KE-1", "P1", "D3", "y", "Y", Value("9")},
                      {"Angola", "A-1", "KENYA", "KE-1", "P3", "D4", "Y", "", Value("9")}};
  int n = 0;
  for (const Raw& r : rows) {
    Put("RawOCIRTranche", M{{"_id", "h" + std::to_string(n++)}, {"suppliertype", "IGS"}, {"receivercountry", r.rc},
                            {"receiverlegalentity", r.rle}, {"suppliercountry", r.sc}, {"supplierlegalentity", r.sle},
                            {"parentprocessname", r.parent}, {"servicedescription", r.desc}, {"slainplace", r.inplace},
                            {"slaocircompliant", r.ok}, {"slaid", r.sla}, {"servicefte", 1.0}});
  }
  // Eight ready services, the first two critical: 2 of 8 is 25.
  for (int i = 0; i < 8; ++i) {
    Put("ServiceReadyReceiver", M{{"_id", "sr" + std::to_string(i)}, {"suppliertype", "IGS"},
                                  {"receivercountry", "Zambia"}, {"receiverlegalentity", "Z-1"},
                                  {"pfpcritical", i < 2 ? "Y" : "N"}, {"servicedescription", "S" + std::to_string(i)}});
  }
  Answer a = Call("summaryreceiverintragroupold", R"({"Flag":"Receiver"})");
  const List* countries = ListIn(a.Map(), "Country");
  ASSERT_TRUE(countries) << a.body;
  std::vector<std::string> names;
  for (const Value& v : countries->items()) names.push_back(v.ToMap().GetString("Country"));
  EXPECT_EQ(names, (std::vector<std::string>{"Angola", "Zambia", "india"}));
  const M zambia = countries->items()[1].ToMap();
  EXPECT_EQ(zambia.GetInt("LegalEntity"), 2);
  EXPECT_EQ(zambia.GetInt("Level1Process"), 2);
  EXPECT_EQ(zambia.GetInt("NumSLA"), 2);  // 7 and "7" are one SLA, "8" the other
  EXPECT_DOUBLE_EQ(zambia.GetFloat64("CriticalService"), 25) << a.body;
  const List donut = *ListIn(zambia, "DetailsDonut");
  EXPECT_EQ(donut.items()[0].ToMap().GetInt("value"), 1);  // D1 once for the country
  EXPECT_EQ(donut.items()[1].ToMap().GetInt("value"), 1);  // D2 once in "NoSLA"
  EXPECT_EQ(donut.items()[2].ToMap().GetInt("value"), 0);
  const List legal = *ListIn(zambia, "DetailsLegal");
  ASSERT_EQ(legal.size(), 2u);
  // Slices that fit no class count nowhere.
  const M angola = countries->items()[0].ToMap();
  // Angola's row has its SLA in place but an empty compliance flag. The newer summary puts such a
  // row into its third slice, while this older one counts it in none.
  for (const Value& d : ListIn(angola, "DetailsDonut")->items()) EXPECT_EQ(d.ToMap().GetInt("value"), 0);

  Answer s = Call("summarysupplierintragroupold", R"({"Flag":"Supplier"})");
  const List* suppliers = ListIn(s.Map(), "Country");
  ASSERT_TRUE(suppliers) << s.body;
  // The supplying route answers under the key "Country" as well, though the rows are supplying
  // countries, here INDIA and KENYA. Their entities carry the joined key "entity ~ country".
  ASSERT_EQ(suppliers->size(), 2u);
  EXPECT_EQ(suppliers->items()[0].ToMap().GetString("Country"), "INDIA");
  EXPECT_EQ(ListIn(suppliers->items()[0].ToMap(), "DetailsLegal")->items()[0].ToMap().GetString("CountryLegal"),
            "IN-1 ~ INDIA");
  Answer bad = Call("summaryreceiverintragroupold", "not json");
  // Unlike the filter lists, this route refuses a body it cannot read, and it writes no action
  // record for that.
  EXPECT_TRUE(bad.IsError());
  EXPECT_TRUE(Logs("summaryreceiverintragroupold").empty());
}

}  // namespace

namespace {

// The older summaries count each country's and each legal entity's own
// entries, their fields kept apart: entries whose texts read alike joined
// ("QQ" + "R7" and "QQR" + "7") are two entries of two countries (joined
// plainly, one of them was not counted).
TEST_F(ReceiverView2016, OlderSummariesKeepJoinedFieldsApart) {
  // Intra-group: SLAs and level-1 processes per country.
  struct Raw {
    const char *rc, *parent, *sla;
  };
  // Chosen so that country and value joined without a separator read the same for both rows: "QQ"
  // + "R7" and "QQR" + "7" both give "QQR7", and the processes both give "QQRP1". With such a key
  // the second row would be taken for a repeat and its country would show 0.
  const Raw rows[] = {{"QQ", "RP1", "R7"}, {"QQR", "P1", "7"}};
  int n = 0;
  for (const Raw& r : rows) {
    Put("RawOCIRTranche", M{{"_id", "q" + std::to_string(n++)}, {"suppliertype", "IGS"}, {"receivercountry", r.rc},
                            {"receiverlegalentity", "L"}, {"suppliercountry", "INDIA"}, {"supplierlegalentity", "IN-1"},
                            {"parentprocessname", r.parent}, {"servicedescription", "D1"}, {"slainplace", "Y"},
                            {"slaocircompliant", "Y"}, {"slaid", r.sla}, {"servicefte", 1.0}});
  }
  Answer intra = Call("summaryreceiverintragroupold", R"({"Flag":"Receiver"})");
  const List* countries = ListIn(intra.Map(), "Country");
  ASSERT_TRUE(countries) << intra.body;
  // Looked up by name, so the check does not depend on the order of the countries. The assertion
  // on count comes before the lookup because operator[] would create an empty record for a missing
  // country.
  std::map<std::string, M> byCountry;
  for (const Value& v : countries->items()) byCountry[v.ToMap().GetString("Country")] = v.ToMap();
  for (const char* c : {"QQ", "QQR"}) {
    SCOPED_TRACE(c);
    ASSERT_TRUE(byCountry.count(c)) << intra.body;
    EXPECT_EQ(byCountry[c].GetInt("NumSLA"), 1);
    EXPECT_EQ(byCountry[c].GetInt("Level1Process"), 1);
  }

  // In-entity: the services with a DOI per country and per legal entity.
  for (const char* c : {"ZZ", "ZZY"}) {
    Put("SummaryInEntityIntra", M{{"_id", std::string("s") + c}, {"menu", "inentity"}, {"receivercountry", c},
                                  {"receiverlegalentity", std::string("L ~ ") + c}, {"receiverlegalentityfull", "L"},
                                  {"cef", std::int64_t{0}}, {"fte", 1.0}, {"criticalfte", 0.0},
                                  {"leveloneprocess", std::int64_t{1}}});
  }
  // The same trap for the service reference: "ZZ" + "Y1" and "ZZY" + "1" both read "ZZY1". Both
  // services have a DOI and belong to an entity named "L".
  const char* services[][3] = {{"ZZ", "Y1", "Y"}, {"ZZY", "1", "Y"}};
  for (const auto& s : services) {
    Put("RawOCIRTranche", M{{"_id", std::string("d") + s[0]}, {"suppliertype", "Teams"}, {"receivercountry", s[0]},
                            {"receiverlegalentity", "L"}, {"suppliercountry", "KENYA"}, {"servicerefid", s[1]},
                            {"doi", s[2]}, {"parentprocessname", "P1"}, {"categoryname_", "Retail Products"}});
  }
  Answer entity = Call("summaryreceivernewold", "{}");
  const List* entityCountries = ListIn(entity.Map(), "Country");
  const List* legal = ListIn(entity.Map(), "CountryLegal");
  ASSERT_TRUE(entityCountries && legal) << entity.body;
  std::map<std::string, std::int64_t> countryDonut, legalDonut;
  for (const Value& v : entityCountries->items()) countryDonut[v.ToMap().GetString("Country")] = v.ToMap().GetInt("TotalDonut");
  for (const Value& v : legal->items()) {
    legalDonut[v.ToMap().GetString("CountryLegal")] = v.ToMap().GetInt("TotalDonutLegal");
  }
  // Whole maps are compared, so a missing country, an additional one and a wrong count all fail.
  // The entity check below does the same one level down, where the keys are "L ~ ZZ" and "L ~
  // ZZY".
  EXPECT_EQ(countryDonut, (std::map<std::string, std::int64_t>{{"ZZ", 1}, {"ZZY", 1}})) << entity.body;
  EXPECT_EQ(legalDonut, (std::map<std::string, std::int64_t>{{"L ~ ZZ", 1}, {"L ~ ZZY", 1}})) << entity.body;
}

}  // namespace
