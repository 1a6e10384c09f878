// The dashboard, the three views and the OCIR analysis page through the
// framework's route table over a small embedded catalogue: session gate,
// pages, answers checked against sums computed here from the same documents,
// the look-up rule tables, and the widget mail against a loopback SMTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "acl/testing_store.h"
#include "config/config.h"
#include "edition/base/base.h"
#include "edition/routes/access.h"
#include "live/controllers/categoryview.h"
#include "live/controllers/countryview.h"
#include "live/controllers/dashboard.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/serviceview.h"
#include "live/controllers/widgetduplicate.h"
#include "live/testing/stepdb.h"
#include "mail_test_util.h"
#include "smtp_fixture.h"
#include "toolkit/bytes.h"
#include "toolkit/codec_detail.h"
#include "toolkit/convert.h"
#include "routefixture.h"
#include "wendle/wendle.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;

// Expected location of a redirected call; the session gate test compares it for all listed routes.
constexpr const char* kLogin = "/live/acluser/default";

// Reads "_id" of each row as text ("<null>" for null).
std::vector<std::string> Ids(const List& rows) {
  // Keeps the order of the rows, so a comparison of the result also checks the sorting. The mark
  // for null keeps it apart from an empty text, which the catalogue uses as a supplier name.
  std::vector<std::string> out;
  for (const Value& r : rows.items()) {
    Value id = r.ToMap().Get("_id");
    out.push_back(id.IsNil() ? "<null>" : toolkit::ToString(id));
  }
  return out;
}

std::int64_t Int(const Value& v) { return toolkit::ToInt(v); }

// ---- the catalogue ----

struct Rec {
  // One service record in plain members. The tests compute their expectations from these, and
  // ViewCase points at them to choose a field at run time.
  std::string active, receiver, supplier, type, entity, category, name, process, parent, product;
  double fte;
};

// Live and inactive service records; "RE" receives some, one record has no
// receiving country, and one supplier type is outside every matrix column.
std::vector<Rec> Catalogue() {
  const char* receivers[] = {"SINGAPORE", "KENYA", "INDIA", "RE"};
  const char* suppliers[] = {"SINGAPORE", "INDIA", "UNITED KINGDOM"};
  const char* types[] = {"IGS", "TPS", "FMI_TPS", "Teams", "Systems", "FMI"};
  const char* categories[] = {"Retail Banking", "Support Functions"};
  const char* names[] = {"alpha", "Beta", "", "Gamma"};
  const char* products[] = {"Cards", "Loans", "Payroll"};
  std::vector<Rec> out;
  // The different divisors make the fields change at different paces, so values mix without random
  // data. Record 0 is SINGAPORE to SINGAPORE, "IGS", "Retail Banking", "Payments". Expectations
  // are computed from the same list, so a change here carries through, but several tests need a
  // chosen combination to occur.
  for (int i = 0; i < 72; ++i) {
    Rec r;
    // Records 4, 13, 22 and so on up to 67 are inactive: 8 of the 72, leaving 64 live ones.
    r.active = i % 9 == 4 ? "N" : "Y";
    r.receiver = receivers[i % 4];
    r.supplier = suppliers[(i / 4) % 3];
    r.type = types[(i / 3) % 6];
    r.entity = std::string("Entity ") + char('A' + i % 5);
    r.category = categories[(i / 2) % 2];
    r.name = names[(i / 5) % 4];
    r.process = std::string("Process ") + char('a' + i % 3);
    r.parent = i % 7 == 0 ? "Payments" : "Lending";
    r.product = products[(i / 6) % 3];
    // Follows the receiving country, as both use i % 4: KENYA's records carry 1.5 each, so the FTE
    // total of one of its suppliers is 1.5 times its number of records.
    r.fte = (i % 4) * 1.5;
    out.push_back(r);
  }
  return out;
}

bool Live(const Rec& r) { return r.active == "Y"; }

class ViewsTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    profile_.DefaultAdminLogin = "chief";
    profile_.Mail.subjectStatusSuffix = false;
    StartRoutes();
    // A random suffix gives each test its own folder, so the tests that count files see none of
    // another run's.
    pdfRoot_ = std::filesystem::temp_directory_path() / ("views-pdf-" + toolkit::RandomString(8));
    // Set before WidgetPdfFolder is asked for its path, and the folder is created here because a
    // send into an absent folder is refused.
    base_->Path = pdfRoot_.string();
    std::filesystem::create_directories(live::WidgetPdfFolder(*base_));
    wendle::ResponseConfig cfg = LiveConfig();
    cfg.ViewsPath = VIEWS_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DashboardController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CountryViewController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CategoryViewController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ServiceViewController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirAnalysisController>(base_), cfg));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetDuplicateController>(base_), cfg));
    // The session that Call uses when a test passes no cookie of its own.
    user_ = LoggedIn("pat");
    for (const Rec& r : Catalogue()) {
      Put("RawOCIRTranche",
          M{{"_id", toolkit::RandomString(12)}, {"active", r.active}, {"receivercountry", r.receiver},
            {"suppliercountry", r.supplier}, {"suppliertype", r.type},
            {"supplierlegalentity", r.entity}, {"categoryname_", r.category},
            {"suppliername", r.name}, {"processname", r.process},
            {"parentprocessname", r.parent}, {"productfunction", r.product},
            {"servicefte", r.fte}});
    }
    // A live record without a receiving country.
    Put("RawOCIRTranche", M{{"_id", "no-country"}, {"active", "Y"}, {"suppliertype", "IGS"},
                            {"suppliercountry", "INDIA"}});
    // Locations: one written in mixed case, one (UNITED KINGDOM) missing.
    Put("CountryLocation", M{{"_id", "l1"}, {"country", "sInGaPoRe"}, {"latitude", 1.35},
                             {"longitude", 103.8}, {"zoom", 6}});
    // KENYA and INDIA are stored in the spelling of the catalogue, but without a zoom.
    Put("CountryLocation",
        M{{"_id", "l2"}, {"country", "KENYA"}, {"latitude", -0.02}, {"longitude", 37.9}});
    Put("CountryLocation",
        M{{"_id", "l3"}, {"country", "INDIA"}, {"latitude", 20.6}, {"longitude", 79.0}});
  }
  // The server goes first, so no request can still be running when the shared base and the folder
  // disappear. The error code keeps a folder that is already gone from throwing.
  void TearDown() override {
    server_.reset();
    base_.reset();
    std::error_code ec;
    std::filesystem::remove_all(pdfRoot_, ec);
    RouteTest::TearDown();
  }

  // Creates the user, logs in through the access store and enters that login in the web session
  // table under a fresh id. The returned id is what Call sends as the cookie. Calling it again
  // leaves earlier sessions in place, so a test can act as a second user.
  std::string LoggedIn(const std::string& login) {
    MakeUser(login, "pw-" + login);
    auto s = acl::Login(login, "pw-" + login);
    EXPECT_FALSE(s.err) << s.err.Text();
    sessionId_ = toolkit::ToString(s.value);
    std::string id = toolkit::RandomString(32);
    wendle::SessionTable().Set(id, "sessionid", Value(s.value));
    wendle::SessionTable().Set(id, "username", Value(login));
    return id;
  }

  // The filter master: two active documents that differ in every field, and
  // an inactive one.
  void PutMaster(const std::vector<std::pair<std::string, std::string>>& fields) {
    // Values are the field name with the side added, such as "region-a" and "region-b". All values
    // of one side sit in one document, so picking "region-a" leaves just side "a" in the other
    // fields. A "-z" value in an answer would mean that inactive documents are read.
    for (const char* side : {"a", "b", "z"}) {
      M doc{{"_id", std::string("mf-") + side}, {"active", std::string(side) == "z" ? "N" : "Y"}};
      for (const auto& [list, field] : fields) doc.Set(field, Value(field + "-" + side));
      Put("MasterFilter", doc);
    }
  }

  // Action records of one route, found by its full path. The records of the two route sets are
  // thus told apart.
  std::vector<M> Logs(const std::string& route) {
    return Docs("acl_logs", M{{"reference", "/live/" + route}});
  }

  std::filesystem::path pdfRoot_;
  std::string sessionId_;
};

// ---- session gate and pages ----

TEST_F(ViewsTest, EveryRouteWithoutSessionIsRedirectedWithoutData) {
  const std::vector<std::string> routes = {
      "dashboard/default", "dashboard/getgeomap", "dashboard/getddlcountry", "dashboard/gettopfive",
      "dashboard/getdetailstopfive", "dashboard/gettopfiveoldversion", "dashboard/oke",
      "countryview/default", "countryview/getddlcountry", "countryview/receivercategory",
      "countryview/suppliercountries", "countryview/suppliertype", "countryview/summary",
      "countryview/processnamesuppliertype", "countryview/suppliernamesuppliertype",
      "categoryview/default", "categoryview/getcategory", "categoryview/receivercountry",
      "categoryview/suppliertype", "categoryview/summary", "categoryview/processnamesuppliertype",
      "categoryview/suppliernamesuppliertype", "categoryview/productfunctioncountry",
      "categoryview/stackbar", "categoryview/productfunctiondummy", "serviceview/default",
      "serviceview/getservice", "serviceview/receiverservice",
      "serviceview/servicebyproductfunction", "serviceview/suppliertype", "serviceview/summary",
      "serviceview/processnamesuppliertype", "serviceview/suppliernamesuppliertype",
      "ociranalysis/default", "ociranalysis/getddlcountry", "ociranalysis/getparentprocess",
      "ociranalysis/getlegalsignatory", "ociranalysis/getlistbarchart",
      "ociranalysis/dynamicnewline", "ociranalysis/getreceivercountry",
      "ociranalysis/getlegalentityreceiver", "ociranalysis/getcategory", "ociranalysis/getregion",
      "ociranalysis/getsuppliercountry", "ociranalysis/getlegalentitysupplier",
      "ociranalysis/getproductfunction", "ociranalysis/getfunctiontype",
      "ociranalysis/getsuppliertype", "ociranalysis/getgpo", "ociranalysis/getparentprocessname",
      "ociranalysis/getcef", "ociranalysis/getnecessary", "ociranalysis/sendemailwidget"};
  // A session id that the web table knows but whose login the access store never issued. It shows
  // that an entry in the table alone does not open a route.
  const std::string forged = toolkit::RandomString(32);
  wendle::SessionTable().Set(forged, "sessionid", Value("forged"));
  for (const std::string& cookie : {std::string(), forged}) {
    for (const std::string& route : routes) {
      // One body serves all routes: it has recipients for the mail route and a country for the
      // dashboard, so the redirect cannot be mistaken for an answer to empty input.
      Answer a = Call(route, R"({"To":["a@x.test"],"Country":"KENYA"})", cookie);
      EXPECT_EQ(a.status, 307) << route;
      EXPECT_EQ(a.location, kLogin) << route;
      EXPECT_TRUE(a.json.IsNil()) << route << ": " << a.body;
    }
  }
  // The gate stands before the action log and the mail: a refused call leaves neither a record nor
  // a message.
  EXPECT_TRUE(Docs("acl_logs").empty());
  EXPECT_TRUE(Docs("emaillog").empty());
}

TEST_F(ViewsTest, PagesRenderWithTheirIncludesAndOnlyTheAnalysisPageLogs) {
  struct Case {
    std::string route;
    // Texts that must occur in the page; most come from the parts it includes, so an include that
    // was not rendered shows by name.
    std::vector<std::string> marks;
  };
  const std::vector<Case> cases = {
      {"dashboard/default",
       {"dashboard-map", "dashboard-panel-fte-resources", "dashboard-panel-in-entity",
        "dashboard-panel-intra-group", "dashboard-panel-intra-receiver",
        "dashboard-panel-intra-supplier", "dashboard-panel-external",
        "dashboard-panel-external-receiver", "dashboard-panel-external-supplier",
        "dashboard-panel-asetss", "dashboard-panel-aseets-receiver",
        "dashboard-panel-aseets-supplier", "dashboard-panel-fmi", "dashboard-panel-fmi-receiver",
        "dashboard-panel-fmi-supplier"}},
      {"countryview/default", {"view-pivot", "controller: \"countryview\""}},
      {"categoryview/default", {"view-stackbar", "controller: \"categoryview\""}},
      {"serviceview/default", {"FMI_TPS", "controller: \"serviceview\""}},
      {"ociranalysis/default", {"ocir-filters", "ocir-chartmenu", "ocir-widget"}},
  };
  for (const Case& c : cases) {
    Answer a = Call(c.route);
    ASSERT_EQ(a.status, 200) << c.route << ": " << a.body.substr(0, 300);
    for (const std::string& m : c.marks) EXPECT_NE(a.body.find(m), std::string::npos) << c.route << " " << m;
    // Leftover braces would mean that a template directive reached the browser unprocessed.
    EXPECT_EQ(a.body.find("{{"), std::string::npos) << c.route;
  }
  EXPECT_TRUE(Logs("dashboard/default").empty());
  auto logs = Logs("ociranalysis/default");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].GetString("action"), "Access Page");
  // Finding the text at position 0 is a prefix test, so what follows the message in the
  // description stays free.
  EXPECT_EQ(logs[0].GetString("description").rfind(
                R"({"iserror":false,"message":"View Page Ocir Analysis")", 0),
            0u)
      << logs[0].GetString("description");
}

// ---- dashboard ----

TEST_F(ViewsTest, TopFiveBubblesCountTheChosenTypesOutsideRE) {
  // Live records per receiving country for the two chosen types. "RE" is left out of the bubbles
  // and of the total alike.
  std::map<std::string, std::int64_t> want;
  std::int64_t total = 0;
  for (const Rec& r : Catalogue()) {
    if (Live(r) && r.receiver != "RE" && (r.type == "IGS" || r.type == "TPS")) {
      ++want[r.receiver];
      ++total;
    }
  }
  Answer a = Call("dashboard/gettopfive", R"({"suppliertype":["IGS","TPS"]})");
  const M fc = a.Map();
  ASSERT_EQ(fc.GetString("type"), "FeatureCollection") << a.body;
  EXPECT_EQ(Int(fc.Get("TotalCount")), total + 0);  // the record without a country is no bubble
  const List features = *fc.Get("features").AsList();
  ASSERT_EQ(features.size(), want.size());
  // Starts at the largest value so that the first bubble passes; from then on the counts may not
  // rise.
  std::int64_t last = INT64_MAX;
  for (const Value& f : features.items()) {
    const M p = f.ToMap().Get("properties").ToMap();
    const std::string c = p.GetString("SecondaryID");
    EXPECT_EQ(Int(p.Get("count")), want[c]) << c;
    EXPECT_LE(Int(p.Get("count")), last);
    last = Int(p.Get("count"));
    const List xy = *f.ToMap().Get("geometry").ToMap().Get("coordinates").AsList();
    if (c == "SINGAPORE") {  // stored as "sInGaPoRe"
      // Coordinates come as longitude, then latitude. The location is found although its stored
      // spelling differs in case from the record's country.
      EXPECT_DOUBLE_EQ(toolkit::ToFloat64(xy.at(0), 6, "auto"), 103.8);
      EXPECT_DOUBLE_EQ(toolkit::ToFloat64(xy.at(1), 6, "auto"), 1.35);
    }
  }
  // With no supplier type chosen nothing is counted; the answer keeps its shape with an empty list
  // and a total of 0.
  Answer none = Call("dashboard/gettopfive", "{}");
  EXPECT_TRUE(none.Map().Get("features").AsList()->empty());
  EXPECT_EQ(Int(none.Map().Get("TotalCount")), 0);

  // Oke keeps "RE"; the old version is at most five rows.
  Answer oke = Call("dashboard/oke", R"({"Suppliertype":["IGS","TPS"]})");
  // This route does not leave "RE" out, unlike the bubbles above.
  auto okeIds = Ids(oke.Rows());
  EXPECT_NE(std::find(okeIds.begin(), okeIds.end(), "RE"), okeIds.end());
  EXPECT_LE(Call("dashboard/gettopfiveoldversion").Rows().size(), 5u);
  EXPECT_FALSE(Call("dashboard/gettopfiveoldversion").Rows().empty());
  // The country list: ascending, no "RE", the record without a country first.
  EXPECT_EQ(Ids(Call("dashboard/getddlcountry").Rows()),
            (std::vector<std::string>{"<null>", "INDIA", "KENYA", "SINGAPORE"}));
}

TEST_F(ViewsTest, DetailsOfOneCountryMatchTheCatalogue) {
  const std::set<std::string> types = {"IGS", "Teams"};
  std::map<std::string, std::int64_t> count, all, parents;
  std::map<std::string, double> fte;
  std::map<std::string, std::set<std::string>> parentSets;
  std::set<std::string> entities, categories, names, processes;
  for (const Rec& r : Catalogue()) {
    if (!Live(r) || r.receiver != "KENYA") continue;
    // Gathered before the type filter: a bubble's "servicedescription", FTE and parent processes
    // cover all live records of the supplier. "count" and the box figures cover the chosen types
    // only, so the first can exceed the second but not fall below it.
    ++all[r.supplier];
    fte[r.supplier] += r.fte;
    parentSets[r.supplier].insert(r.parent);
    if (!types.count(r.type)) continue;
    ++count[r.supplier];
    entities.insert(r.entity);
    categories.insert(r.category);
    names.insert(r.name);
    processes.insert(r.process);
  }
  Answer a = Call("dashboard/getdetailstopfive", R"({"Country":"KENYA","Suppliertype":["IGS","Teams"]})");
  const M box = a.Map().Get("BoxInfo").ToMap();
  ASSERT_FALSE(box.IsNil()) << a.body;
  // The box names do not match what they hold: "SupplierCountry" is a number of distinct supplying
  // countries, "Countryname" of categories and "Suppliercount" of supplier names.
  EXPECT_EQ(Int(box.Get("SupplierCountry")), std::int64_t(count.size()));
  EXPECT_EQ(Int(box.Get("LegalEntity")), std::int64_t(entities.size()));
  EXPECT_EQ(Int(box.Get("Countryname")), std::int64_t(categories.size()));
  EXPECT_EQ(Int(box.Get("Suppliercount")), std::int64_t(names.size()));
  EXPECT_EQ(Int(box.Get("Processname")), std::int64_t(processes.size()));
  // The box is placed at the chosen receiving country, while the bubbles stand for its suppliers.
  EXPECT_DOUBLE_EQ(box.GetFloat64("Longitude"), 37.9);
  const List features = *a.Map().Get("BubbleSupplier").ToMap().Get("features").AsList();
  ASSERT_EQ(features.size(), count.size());
  for (const Value& f : features.items()) {
    const M p = f.ToMap().Get("properties").ToMap();
    const std::string s = p.GetString("SecondaryID");
    EXPECT_EQ(Int(p.Get("count")), count[s]) << s;
    EXPECT_EQ(Int(p.Get("servicedescription")), all[s]) << s;
    EXPECT_GE(Int(p.Get("servicedescription")), Int(p.Get("count")));
    EXPECT_NEAR(p.GetFloat64("totalfte"), fte[s], 1e-9) << s;
    EXPECT_EQ(Int(p.Get("parentprocessname")), std::int64_t(parentSets[s].size())) << s;
  }
  // A country in another letter case: nothing matches, the box still placed.
  Answer lower = Call("dashboard/getdetailstopfive", R"({"Country":"kenya","Suppliertype":["IGS"]})");
  EXPECT_EQ(Int(lower.Map().Get("BoxInfo").ToMap().Get("SupplierCountry")), 0);
  EXPECT_DOUBLE_EQ(lower.Map().Get("BoxInfo").ToMap().GetFloat64("Latitude"), -0.02);
  EXPECT_TRUE(Call("dashboard/getdetailstopfive", "").IsError());
}

// Supplying countries that are no texts (none, a number) beside the texts:
// each one's records, FTE and parent processes are its own.
TEST_F(ViewsTest, DetailsOfOneCountryCountSupplyingCountriesOfEveryKind) {
  // x1 and x2 have no supplying country, x3 stores an explicit null, and x4 and x5 store the
  // number 7. All five are "IGS" records of KENYA, so the type filter lets them through.
  const struct {
    const char* id;
    Value supplier;  // nil: the field left out
    const char* parent;
    double fte;
  } extra[] = {{"x1", Value(), "Payments", 1.0}, {"x2", Value(), "Audit", 2.5}, {"x3", Value(nullptr), "Audit", 4.0},
               {"x4", Value(std::int64_t(7)), "Payments", 0.5}, {"x5", Value(std::int64_t(7)), "Payments", 0.25}};
  for (const auto& e : extra) {
    M doc{{"_id", e.id}, {"active", "Y"}, {"receivercountry", "KENYA"}, {"suppliertype", "IGS"},
          {"parentprocessname", e.parent}, {"servicefte", e.fte}};
    // Both an empty value and a null read as nil, so the id decides which record really stores the
    // null.
    if (!e.supplier.IsNil() || std::string(e.id) == "x3") doc.Set("suppliercountry", e.supplier);
    Put("RawOCIRTranche", doc);
  }
  Answer a = Call("dashboard/getdetailstopfive", R"({"Country":"KENYA","Suppliertype":["IGS"]})");
  const List features = *a.Map().Get("BubbleSupplier").ToMap().Get("features").AsList();
  // Bubbles by supplying country as text, with a mark for null and the digits for a number, so
  // that the three kinds can share one map.
  std::map<std::string, M> by;
  for (const Value& f : features.items()) {
    const M p = f.ToMap().Get("properties").ToMap();
    const Value id = p.Get("SecondaryID");
    by[id.IsNil() ? "<null>" : id.IsNumber() ? std::to_string(Int(id)) : toolkit::ToString(id)] = p;
  }
  ASSERT_TRUE(by.count("<null>") && by.count("7")) << a.body;
  // Missing and null are one supplying country, as the grouping makes them.
  EXPECT_EQ(Int(by["<null>"].Get("count")), 3);
  EXPECT_EQ(Int(by["<null>"].Get("servicedescription")), 3);
  // 1.0 + 2.5 + 4.0 from x1 to x3. Their parents are Payments, Audit and Audit, hence two distinct
  // ones.
  EXPECT_NEAR(by["<null>"].GetFloat64("totalfte"), 7.5, 1e-9);
  EXPECT_EQ(Int(by["<null>"].Get("parentprocessname")), 2);
  // x4 and x5 share the number 7 and one parent process: two records, 0.5 + 0.25 FTE, one parent.
  EXPECT_EQ(Int(by["7"].Get("servicedescription")), 2);
  EXPECT_NEAR(by["7"].GetFloat64("totalfte"), 0.75, 1e-9);
  EXPECT_EQ(Int(by["7"].Get("parentprocessname")), 1);
  // The text ones keep their own figures beside them.
  std::int64_t singapore = 0;
  for (const Rec& r : Catalogue()) singapore += Live(r) && r.receiver == "KENYA" && r.supplier == "SINGAPORE";
  ASSERT_TRUE(by.count("SINGAPORE")) << a.body;
  EXPECT_EQ(Int(by["SINGAPORE"].Get("servicedescription")), singapore);
}

TEST_F(ViewsTest, GeomapGivesOneRowPerCountryAndPlace) {
  // The collection is still empty here, and the map answers an empty list instead of a failure.
  EXPECT_TRUE(Call("dashboard/getgeomap").Rows().empty());
  Put("Heterogen", M{{"_id", "h1"}, {"active", "Y"}, {"Country", "INDIA"}, {"Latitude", 20.5},
                     {"Longitude", 78.9}, {"ColTotalAmountUSD", 10}, {"TrxTotalAmountUSD", 1}});
  Put("Heterogen", M{{"_id", "h2"}, {"active", "Y"}, {"Country", "INDIA"}, {"Latitude", 19.0},
                     {"Longitude", 72.8}, {"ColTotalAmountUSD", 5}, {"TrxTotalAmountUSD", 2}});
  Put("Heterogen", M{{"_id", "h3"}, {"active", "Y"}, {"Country", "INDIA"}, {"Latitude", 19.0},
                     {"Longitude", 72.8}, {"ColTotalAmountUSD", 7}, {"TrxTotalAmountUSD", "n/a"}});
  Put("Heterogen", M{{"_id", "h4"}, {"active", "N"}, {"Country", "INDIA"}, {"Latitude", 19.0},
                     {"Longitude", 72.8}, {"ColTotalAmountUSD", 100}, {"TrxTotalAmountUSD", 100}});
  // INDIA has two places, so two rows. At latitude 19.0, h2 and h3 are counted and h4 is not,
  // being inactive: the amounts are 5 + 7 = 12, and 2 for the other column because the text "n/a"
  // adds nothing.
  List rows = Call("dashboard/getgeomap").Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const Value& v : rows.items()) {
    const M r = v.ToMap();
    // The row's "_id" is a document that holds the place, which is why one country can have
    // several rows.
    const double lat = r.Get("_id").ToMap().GetFloat64("Latitude");
    if (lat == 19.0) {
      EXPECT_EQ(Int(r.Get("Count")), 2);
      EXPECT_EQ(Int(r.Get("ColTotalAmountUSD")), 12);
      EXPECT_EQ(Int(r.Get("TrxTotalAmountUSD")), 2);
    } else {
      EXPECT_EQ(Int(r.Get("Count")), 1);
    }
  }
}

// ---- views ----

struct ViewCase {
  // What differs between the three views: the route that lists the values, the body key that
  // carries the chosen one, and the supplier type counted in the "TPS" column.
  std::string controller, list, key, tps;
  // The record member the view is about. The tests filter the catalogue through this pointer, so
  // one loop serves all three views.
  std::string Rec::*pivot;
  std::vector<std::pair<std::string, std::string Rec::*>> groupings;
};

const std::vector<ViewCase>& ViewCases() {
  static const std::vector<ViewCase> cases = {
      {"countryview", "getddlcountry", "country", "TPS", &Rec::receiver,
       {{"receivercategory", &Rec::category}, {"suppliercountries", &Rec::supplier},
        {"suppliertype", &Rec::type}}},
      {"categoryview", "getcategory", "Categoryname", "TPS", &Rec::category,
       {{"receivercountry", &Rec::receiver}, {"suppliertype", &Rec::type}}},
      {"serviceview", "getservice", "SERVICE", "FMI_TPS", &Rec::parent,
       {{"receiverservice", &Rec::receiver}, {"servicebyproductfunction", &Rec::product},
        {"suppliertype", &Rec::type}}},
  };
  return cases;
}

TEST_F(ViewsTest, ViewListsGroupingsAndSummariesMatchTheCatalogue) {
  for (const ViewCase& v : ViewCases()) {
    SCOPED_TRACE(v.controller);
    std::set<std::string> values;
    for (const Rec& r : Catalogue()) {
      // A set keeps the values distinct and ascending, which is the order the list route must
      // answer in.
      if (Live(r)) values.insert(r.*v.pivot);
    }
    std::vector<std::string> listed = Ids(Call(v.controller + "/" + v.list).Rows());
    // The live record without the pivot field lists first, as null.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed.front(), "<null>");
    listed.erase(listed.begin());
    EXPECT_EQ(listed, std::vector<std::string>(values.begin(), values.end()));
    for (const std::string& value : values) {
      const std::string body = "{\"" + v.key + "\":\"" + value + "\"}";
      std::set<std::string> supplierCountries;
      std::int64_t records = 0;
      for (const Rec& r : Catalogue()) {
        if (!Live(r) || r.*v.pivot != value) continue;
        supplierCountries.insert(r.supplier);
        ++records;
      }
      const M s = Call(v.controller + "/summary", body).Map();
      // The names mislead: "TotalTrx" is the number of distinct supplying countries, and
      // "NoOfSupplier" is the number of records.
      EXPECT_EQ(Int(s.Get("TotalTrx")), std::int64_t(supplierCountries.size())) << value;
      EXPECT_EQ(Int(s.Get("NoOfSupplier")), records) << value;
      for (const auto& [route, field] : v.groupings) {
        std::map<std::string, std::int64_t> want;
        for (const Rec& r : Catalogue()) {
          if (Live(r) && r.*v.pivot == value) ++want[r.*field];
        }
        std::map<std::string, std::int64_t> got;
        std::int64_t last = INT64_MAX;
        const List rows = Call(v.controller + "/" + route, body).Rows();
        for (const Value& row : rows.items()) {
          // Collected in a map because the order among equal counts is not fixed here; the check
          // that follows asks only that the counts do not rise.
          got[row.ToMap().GetString("_id")] = Int(row.ToMap().Get("Count"));
          EXPECT_LE(Int(row.ToMap().Get("Count")), last);
          last = Int(row.ToMap().Get("Count"));
        }
        EXPECT_EQ(got, want) << route << " " << value;
      }
    }
    // Nothing matches: zero summary; an empty body fails to decode.
    const M none = Call(v.controller + "/summary", "{\"" + v.key + "\":\"nowhere\"}").Map();
    EXPECT_EQ(Int(none.Get("TotalTrx")), 0);
    EXPECT_EQ(Int(none.Get("NoOfSupplier")), 0);
    for (const char* route : {"summary", "suppliertype", "processnamesuppliertype"}) {
      Answer bad = Call(v.controller + "/" + route, "");
      EXPECT_TRUE(bad.IsError()) << route;
      // An empty body is a decode failure with this prefix, unlike a body whose value matches
      // nothing, which gives zeros.
      EXPECT_EQ(bad.Map().GetString("Message").rfind("Payload Decode Error: ", 0), 0u) << route;
    }
  }
}

TEST_F(ViewsTest, MatricesCountTheirColumnsAndOrderNamesDescending) {
  for (const ViewCase& v : ViewCases()) {
    SCOPED_TRACE(v.controller);
    // Maps a supplier type to its column. In the service view "FMI_TPS" is counted under "TPS" and
    // plain "TPS" has no column; in the other two views it is the reverse. "FMI" has none in any
    // of them.
    const std::map<std::string, std::string> columns = {
        {"IGS", "IGS"}, {v.tps, "TPS"}, {"Teams", "Teams"}, {"Systems", "Systems"}};
    for (const auto& [route, field] :
         std::vector<std::pair<std::string, std::string Rec::*>>{
             {"processnamesuppliertype", &Rec::process}, {"suppliernamesuppliertype", &Rec::name}}) {
      // The value of record 0: SINGAPORE, "Retail Banking" or "Payments", depending on the view.
      const std::string value = (Catalogue()[0]).*v.pivot;
      std::map<std::string, std::map<std::string, std::int64_t>> want;  // name -> column -> n
      for (const Rec& r : Catalogue()) {
        if (!Live(r) || r.*v.pivot != value) continue;
        // Creates the row before looking at the type. A name whose records all have a type outside
        // the columns is therefore expected as a row of zeros, not left out.
        auto& row = want[r.*field];
        auto c = columns.find(r.type);
        if (c != columns.end()) ++row[c->second];
      }
      Answer a = Call(v.controller + "/" + route, "{\"" + v.key + "\":\"" + value + "\"}");
      ASSERT_FALSE(a.IsError()) << a.body;
      const M data = a.Map().Get("Data").ToMap();
      const List records = *data.Get("Records").AsList();
      EXPECT_EQ(Int(data.Get("Count")), std::int64_t(records.size()));
      std::vector<std::string> order;
      for (const Value& rv : records.items()) {
        const M r = rv.ToMap();
        // The name column is called "Processname" in both matrices, also where it holds supplier
        // names.
        const std::string name = r.GetString("Processname");
        order.push_back(name);
        std::int64_t total = 0;
        for (const char* c : {"IGS", "TPS", "Teams", "Systems"}) {
          EXPECT_EQ(Int(r.Get(c)), want[name][c]) << route << " " << name << " " << c;
          total += want[name][c];
        }
        // The total adds up the four columns, so records of a type without a column are not in it.
        EXPECT_EQ(Int(r.Get("Total")), total) << name;
      }
      std::vector<std::string> expected;
      for (const auto& [name, cols] : want) expected.push_back(name);
      // Plain character order, in which lower case sorts above upper case. Of the catalogue's
      // supplier names, descending gives "alpha", "Gamma", "Beta" and last the empty one.
      std::sort(expected.begin(), expected.end(), std::greater<>());
      if (!expected.empty() && expected.back().empty()) {
        // The empty name comes last (it sorts last in the descending order anyway).
        EXPECT_EQ(order.back(), "");
      }
      EXPECT_EQ(order, expected) << route;
    }
  }
}

TEST_F(ViewsTest, StackBarHasOneSeriesPerProductFunctionAsLongAsTheCountries) {
  Answer a = Call("categoryview/stackbar", R"({"Categoryname":"Retail Banking"})");
  const M m = a.Map();
  // The two lists belong together by position: number i of a series belongs to country i of
  // "countrylist".
  const List countries = *m.Get("countrylist").AsList();
  const List series = *m.Get("datalist").AsList();
  std::set<std::string> products;
  for (const Rec& r : Catalogue()) {
    if (Live(r) && r.category == "Retail Banking") products.insert(r.product);
  }
  ASSERT_EQ(series.size(), products.size()) << a.body;
  for (const Value& s : series.items()) {
    const M sm = s.ToMap();
    const List data = *sm.Get("data").AsList();
    // A function without records in some country must still hold a 0 there. A shorter series would
    // shift its later numbers to the wrong countries, and the loop below would read past its end.
    ASSERT_EQ(data.size(), countries.size());
    // Each product function counts within the chosen category only.
    for (std::size_t i = 0; i < countries.size(); ++i) {
      std::int64_t n = 0;
      for (const Rec& r : Catalogue()) {
        if (Live(r) && r.category == "Retail Banking" && r.product == sm.GetString("name") &&
            r.receiver == toolkit::ToString(countries.at(i)))
          ++n;
      }
      EXPECT_EQ(Int(data.at(i)), n);
    }
  }
  // The fixture holds a product function of the category in another one, so
  // counting outside the category would show.
  bool elsewhere = false;
  // Looks for a live record that has one of these functions in another category, so that the check
  // above can really fail.
  for (const Rec& r : Catalogue()) {
    elsewhere |= Live(r) && r.category != "Retail Banking" && products.count(r.product) > 0;
  }
  EXPECT_TRUE(elsewhere);
  Answer pfc = Call("categoryview/productfunctioncountry", R"({"Categoryname":"Retail Banking"})");
  EXPECT_FALSE(pfc.IsError());
  EXPECT_FALSE(pfc.Map().Get("Data").AsList()->empty());
  // This route answers an empty list whatever the catalogue holds.
  EXPECT_TRUE(Call("categoryview/productfunctiondummy").Rows().empty());
  EXPECT_TRUE(Call("categoryview/stackbar", "").IsError());
}

// The functions come in the order of their first records, the countries as
// each function's records meet them in turn; a function that is no text (a
// record without one) is read as the empty text, whose records are the ones
// holding exactly that text.
TEST_F(ViewsTest, StackBarKeepsTheOrderOfFirstRecordsAndReadsOddFunctionsAsTexts) {
  struct Case {
    const char* category;
    std::vector<std::tuple<const char*, const char*, const char*>> records;  // function (nullptr: none), country, active
    const char* answer;
  };
  // In "Ordered", B comes first and brings X and Z, A adds Y, and C adds W, which gives the
  // country order X, Z, Y, W. B's record in Y is inactive, so B has 0 there, while A has two live
  // records in Y. Sorting functions or countries by name would change both lists.
  const std::vector<Case> cases = {
      {"Ordered",
       {{"B", "X", "Y"}, {"A", "Y", "Y"}, {"B", "Z", "Y"}, {"A", "X", "Y"}, {"B", "Y", "N"}, {"C", "W", "Y"},
        {"A", "Y", "Y"}},
       R"({"countrylist":["X","Z","Y","W"],"datalist":[{"data":[1,1,0,0],"name":"B"},)"
       R"({"data":[1,0,2,0],"name":"A"},{"data":[0,0,0,1],"name":"C"}]})"},
      {"Mixed",
       {{"P", "X", "Y"}, {nullptr, "X", "Y"}, {"", "Z", "Y"}, {"P", "Y", "Y"}},
       R"({"countrylist":["X","Y","Z"],"datalist":[{"data":[1,1,0],"name":"P"},)"
       R"({"data":[0,0,1],"name":""},{"data":[0,0,1],"name":""}]})"},
  };
  int id = 0;
  for (const Case& c : cases) {
    for (const auto& [pf, country, active] : c.records) {
      M d{{"_id", "stack-" + std::to_string(id++)}, {"categoryname_", c.category}, {"receivercountry", country},
          {"active", active}};
      // Left out, not stored as null, when the case has no function.
      if (pf) d.Set("productfunction", Value(pf));
      Put("RawOCIRTranche", d);
    }
    // In "Mixed", the record without a function and the one with an empty function form two
    // series, both named "". Both count the records holding exactly the empty text, so both show 1
    // for Z, and the record without a function is in neither count. Its country X is listed
    // because of P.
    Answer a = Call("categoryview/stackbar", std::string(R"({"Categoryname":")") + c.category + "\"}");
    EXPECT_EQ(a.body, c.answer) << c.category;
  }
}

// ---- look-ups ----

struct ListField {
  // Pairs the name of a list in the request with the stored field it filters.
  const char* list;
  const char* field;
};
// The order matters: position i of a "narrows" text speaks about entry i here. There are 15
// entries, so a list added here needs one more character in each rule text.
const std::vector<ListField> kLists = {
    {"ReceiverCountry", "receivercountry"},     {"SupplierCountry", "suppliercountry"},
    {"ReceiverLegalEntity", "receiverlegalentity"}, {"SupplierLegalEntity", "supplierlegalentity"},
    {"LegalSignatory", "legalcontractsignatory"}, {"Categoryname", "categoryname_"},
    {"Suppliertype", "suppliertype"},           {"Pfpcritical", "pfpcritical"},
    {"Cefcritical", "cefcritical"},             {"Productfunction", "productfunction"},
    {"Region", "region"},                       {"Functiontype", "functiontype"},
    {"Parentprocessname", "parentprocessname"}, {"GPO", "Global_Process_Owner"},
    {"Pfpprocessowner", "pfpprocessowner"},
};

// For each route, whether a pick in each list narrows its answer ('n') or not
// ('-'), in the order of kLists.
struct RuleCase {
  // "grouped" is the stored field whose values the route lists; the expected answers are built
  // from it.
  const char* route;
  const char* grouped;
  const char* narrows;
};

TEST_F(ViewsTest, FilterLookUpsNarrowByEveryOtherListButTheirOwn) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const ListField& l : kLists) fields.emplace_back(l.list, l.field);
  PutMaster(fields);
  //                      RC SC RL SL LS Ca ST Pf Ce PF Re FT PP GP PO
  const std::vector<RuleCase> cases = {
      {"getreceivercountry", "receivercountry", "-nnnnnnnnnnnnnn"},
      {"getlegalentityreceiver", "receiverlegalentity", "nn-nnnnnnnnnnnn"},
      {"getcategory", "categoryname_", "nnnnn-nnnnnnnnn"},
      {"getregion", "region", "nnnnnnnnnn--nnn"},
      {"getsuppliercountry", "suppliercountry", "n-nnnnnnnnnnnn-"},
      {"getlegalentitysupplier", "supplierlegalentity", "nnn-nnnnnnnnnn-"},
      {"getproductfunction", "productfunction", "nnnnnnnnn-nnnnn"},
      {"getfunctiontype", "functiontype", "nnnnn-nnnnn-nn-"},
      {"getgpo", "Global_Process_Owner", "nnnnnnnnnnnnn-n"},
      {"getparentprocessname", "parentprocessname", "nnnnnnnnnnnn-nn"},
      {"getcef", "cefcritical", "nnnnnnnn-nnnnnn"},
      {"getnecessary", "pfpcritical", "nnnnnnn-nnnnnnn"},
  };
  // Reading a rule: "getregion" has "-" at positions 10 and 11, so it ignores its own list and the
  // function type, while the other 13 lists narrow it.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.route);
    // The two flag routes answer text and value pairs instead of ids. The stored "cefcritical-a"
    // is no known flag, so there are no names to expect and the text stays empty.
    const std::string both = c.route == std::string("getcef") || c.route == std::string("getnecessary")
                                 ? ""
                                 : std::string(c.grouped) + "-a," + c.grouped + "-b";
    auto answer = [&](const std::string& body) {
      std::vector<std::string> ids;
      const List rows = Call("ociranalysis/" + std::string(c.route), body).Rows();
      for (const Value& r : rows.items()) {
        const M m = r.ToMap();
        // The flag routes name their column "value". A row with neither column gives an empty
        // text, and empty texts join to an empty text.
        ids.push_back(m.Has("_id") ? m.GetString("_id") : m.GetString("value"));
      }
      std::string joined;
      for (const std::string& s : ids) joined += (joined.empty() ? "" : ",") + s;
      return joined;
    };
    // The unfiltered answer, which a list marked "-" must leave unchanged.
    const std::string all = answer("{}");
    if (!both.empty()) {
      EXPECT_EQ(all, both);
    }
    for (std::size_t i = 0; i < kLists.size(); ++i) {
      // Picks the "-a" value of one list at a time. Where the list narrows, just document "a" is
      // left and the route answers its value alone; with several lists at once a rule could hide
      // behind another.
      const std::string body = std::string("{\"") + kLists[i].list + "\":[\"" + kLists[i].field + "-a\"]}";
      const std::string got = answer(body);
      if (c.narrows[i] == 'n') {
        if (!both.empty()) {
          EXPECT_EQ(got, std::string(c.grouped) + "-a") << kLists[i].list;
        } else {
          EXPECT_EQ(got, "") << kLists[i].list;  // flag values are no Y/N here: empty rows
        }
      } else {
        EXPECT_EQ(got, all) << kLists[i].list;
      }
    }
  }
  // The logged forms leave their texts in the action log.
  Call("ociranalysis/getgpo", "{}");
  auto logs = Logs("ociranalysis/getgpo");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back().GetString("action"), "Search Data");
  EXPECT_NE(logs.back().GetString("description").find("\"message\":\"Get Data Success\""),
            std::string::npos);
}

TEST_F(ViewsTest, DailyStatusSwitchesTheReceivingSideSource) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const ListField& l : kLists) fields.emplace_back(l.list, l.field);
  PutMaster(fields);
  Put("MasterFilterDailyStats", M{{"_id", "d1"}, {"receivercountry", "DAILY-1"},
                                  {"receiverlegalentity", "E1"}, {"categoryname_", "C1"},
                                  {"region", "R1"}});
  Put("MasterFilterDailyStats", M{{"_id", "d2"}, {"receivercountry", "DAILY-2"},
                                  {"receiverlegalentity", "E2"}, {"categoryname_", "C2"},
                                  {"region", "R2"}});
  // The "DAILY" values exist in the daily collection alone, so the answer itself tells which
  // source was read.
  EXPECT_EQ(Ids(Call("ociranalysis/getreceivercountry", R"({"Dailystatus":true})").Rows()),
            (std::vector<std::string>{"DAILY-1", "DAILY-2"}));
  // Master-only picks are ignored on the daily source; dimension picks narrow.
  EXPECT_EQ(Ids(Call("ociranalysis/getreceivercountry",
                     R"({"Dailystatus":true,"SupplierCountry":["x"],"GPO":["y"]})")
                    .Rows()),
            (std::vector<std::string>{"DAILY-1", "DAILY-2"}));
  // "ReceiverLegalEntity" is a field of the daily records, so it narrows here. The flag is written
  // in lower case on purpose: the key is accepted in either form.
  EXPECT_EQ(Ids(Call("ociranalysis/getreceivercountry",
                     R"({"dailystatus":true,"ReceiverLegalEntity":["E2"]})")
                    .Rows()),
            (std::vector<std::string>{"DAILY-2"}));
  // A flag given as text is a decode failure: the route reads the master.
  EXPECT_EQ(Ids(Call("ociranalysis/getcategory", R"({"Dailystatus":"true"})").Rows()),
            (std::vector<std::string>{"categoryname_-a", "categoryname_-b"}));
}

TEST_F(ViewsTest, FlagsSupplierTypesAndParentProcessRules) {
  int i = 0;
  for (const char* flag : {"N", "NULL", "Y", "y"}) {
    Put("MasterFilter", M{{"_id", "f" + std::to_string(i++)}, {"active", "Y"}, {"cefcritical", flag},
                          {"pfpcritical", flag}, {"suppliertype", std::string("T") + flag}});
  }
  List cef = Call("ociranalysis/getcef", "{}").Rows();
  ASSERT_EQ(cef.size(), 4u);
  // Sorted by stored value. "N" and "Y" get readable texts, "NULL" stands for itself, and the
  // lower-case "y" is no known flag: it keeps its place as an empty row.
  EXPECT_EQ(toolkit::JsonString(Value(cef)),
            R"([{"text":"No","value":"N"},{"text":"NULL","value":"NULL"},{"text":"Yes","value":"Y"},{}])");

  for (const char* t : {"IGS", "Teams", "Systems", "FMI_TPS", "TPS"}) {
    Put("MasterFilter", M{{"_id", std::string("st-") + t}, {"active", "Y"}, {"suppliertype", t}});
  }
  struct Code {
    const char* code;
    std::vector<std::string> types;
  };
  // Each code admits a fixed choice of supplier types, listed in ascending order. "TPS" and the
  // types made up of "T" and a flag belong to no code, so they would show if the filter were
  // dropped.
  const std::vector<Code> codes = {
      {"ES", {"Systems"}},          {"CTR", {"FMI_TPS", "Systems"}}, {"TPV", {"FMI_TPS", "Systems"}},
      {"SLA", {"IGS", "Systems"}},  {"TEAM", {"IGS", "Teams"}},
  };
  for (const Code& c : codes) {
    EXPECT_EQ(Ids(Call("ociranalysis/getsuppliertype", std::string(R"({"filtertype":")") + c.code + "\"}").Rows()),
              c.types)
        << c.code;
  }
  const auto every = Ids(Call("ociranalysis/getsuppliertype", "{}").Rows());
  // The four types stored with the flags and the five stored after them.
  EXPECT_EQ(every.size(), 9u);
  // "Team" is not the code "TEAM": an unknown code filters nothing and does not empty the list.
  EXPECT_EQ(Ids(Call("ociranalysis/getsuppliertype", R"({"Filtertype":"Team"})").Rows()), every);

  // Parent processes of the raw records: "Y" equal, other texts "not Y".
  std::set<std::string> yes, notYes, any;
  int n = 0;
  for (const char* flag : {"Y", "y", "N"}) {
    const std::string parent = std::string("Parent-") + flag;
    Put("RawOCIRTranche", M{{"_id", "pp" + std::to_string(n++)}, {"active", "Y"},
                            {"pfpcritical", flag}, {"parentprocessname", parent}});
  }
  // Returned as a set, because these checks ask whether a parent process is present and not where
  // it stands.
  auto parents = [&](const std::string& body) {
    auto ids = Ids(Call("ociranalysis/getparentprocess", body).Rows());
    return std::set<std::string>(ids.begin(), ids.end());
  };
  EXPECT_TRUE(parents(R"({"Pfpcritical":"Y"})").count("Parent-Y"));
  EXPECT_FALSE(parents(R"({"Pfpcritical":"Y"})").count("Parent-y"));
  // "y" is a text other than "Y" and so asks for the records that are not "Y": "Parent-N" appears
  // and "Parent-Y" does not. An empty text sets no condition.
  EXPECT_FALSE(parents(R"({"Pfpcritical":"y"})").count("Parent-Y"));
  EXPECT_TRUE(parents(R"({"Pfpcritical":"y"})").count("Parent-N"));
  EXPECT_TRUE(parents(R"({"Pfpcritical":""})").count("Parent-Y"));
  EXPECT_TRUE(parents(R"({"Pfpcritical":""})").count("Parent-y"));
  Answer strict = Call("ociranalysis/getparentprocess", R"({"SupplierCountry":["x"]})");
  EXPECT_TRUE(strict.IsError());
  EXPECT_EQ(strict.Map().GetString("Message").rfind("Payload Decode Error: ", 0), 0u);
  EXPECT_TRUE(Call("ociranalysis/getparentprocess", "").IsError());
  // The same body is accepted by the logged legal-signatory look-up.
  EXPECT_FALSE(Call("ociranalysis/getlegalsignatory", R"({"SupplierCountry":["x"]})").IsError());
}

TEST_F(ViewsTest, BarChartMenuAssessmentDatesAndTheNewLineSample) {
  // Three charts with two icons. The icon becomes the menu title, so the expected answer has three
  // rows but two titles, in the order in which they first occur.
  for (const auto& [id, icon] : std::vector<std::pair<std::string, std::string>>{
           {"chart-1", "Validation"}, {"chart-2", "Validation"}, {"chart-3", "Providers"}}) {
    acl::Access a;
    a.ID = id;
    a.Title = id;
    a.Category = 4;
    a.Icon = icon;
    a.Group1 = "OCIRANALYSIS";
    a.Group2 = "BARCHART";
    a.Enable = true;
    ASSERT_FALSE(acl::Save(a));
  }
  // Chart rights reach a user through a group: the group grants read access to the three charts,
  // and the user made in SetUp then joins it.
  acl::Group g;
  g.ID = "CHARTS";
  g.Title = "Charts";
  g.Enable = true;
  for (const char* id : {"chart-1", "chart-2", "chart-3"}) g.Grants.push_back(acl::AccessGrant{id, acl::AccessRead});
  ASSERT_FALSE(acl::Save(g));
  acl::User u;
  ASSERT_FALSE(acl::FindUserByLoginID(u, Value("pat")));
  u.Groups.push_back("CHARTS");
  ASSERT_FALSE(acl::Save(u));

  // Both route sets answer alike; only the analysis page's keeps a record.
  for (const std::string set : {"ociranalysis/", "widgetduplicate/"}) {
    Answer a = Call(set + "getlistbarchart");
    ASSERT_FALSE(a.IsError()) << a.body;
    EXPECT_EQ(a.Map().GetString("Message"), "Get list data");
    const M data = a.Map().Get("Data").ToMap();
    EXPECT_EQ(data.Get("rows").AsList()->size(), 3u);
    EXPECT_EQ(toolkit::JsonString(data.Get("titles")), R"(["Validation","Providers"])");
    EXPECT_EQ(toolkit::ToString(Call(set + "dynamicnewline").json), "TANZANIA,\nUNITED\nREPUBLIC OF");
    // Read after a single call per set, so the analysis page has exactly one record.
    EXPECT_EQ(Logs(set + "getlistbarchart").size(), set == "ociranalysis/" ? 1u : 0u);
  }
  // A user granted no chart: empty lists, no failure.
  const std::string none = LoggedIn("nobody");
  Answer empty = Call("widgetduplicate/getlistbarchart", "{}", none);
  EXPECT_FALSE(empty.IsError());
  EXPECT_EQ(toolkit::JsonString(empty.Map().Get("Data")), R"({"rows":[],"titles":[]})");

  // The look-up is called directly on controllers that share the fixture's base, with no request
  // involved.
  live::OcirAnalysisController c(base_);
  live::WidgetDuplicateController w(base_);
  // Returns the pattern of the first controller after checking that the second gives the same, so
  // each expectation below covers both.
  auto pattern = [&](const std::string& country) {
    const std::string a = c.getsettingassessmentdate(country).GetString("recurrencepattern");
    EXPECT_EQ(w.getsettingassessmentdate(country).GetString("recurrencepattern"), a) << country;
    return a;
  };
  EXPECT_EQ(pattern("KENYA"), "");  // nothing stored
  Put("settingassessmentdate", M{{"_id", "s1"}, {"countryname", "ALL"}, {"recurrencepattern", "all"}});
  // A country without a record of its own falls back to "ALL", and so does the empty country.
  EXPECT_EQ(pattern("KENYA"), "all");
  EXPECT_EQ(pattern(""), "all");
  Put("settingassessmentdate", M{{"_id", "s2"}, {"countryname", "KENYA"}, {"recurrencepattern", "k1"}});
  // The country's own record wins over "ALL", although both now match.
  EXPECT_EQ(pattern("KENYA"), "k1");
  // Another country reads only the "ALL" record (the query asks for "ALL"
  // or that country), so it gets it.
  EXPECT_EQ(pattern("INDIA"), "all");
  Put("settingassessmentdate", M{{"_id", "s3"}, {"countryname", "ALL"}, {"recurrencepattern", "all2"}});
  // With two "ALL" records and none of its own, INDIA gets no settings at all instead of one of
  // the two.
  EXPECT_TRUE(c.getsettingassessmentdate("INDIA").IsNil() || c.getsettingassessmentdate("INDIA").size() == 0);

  // The second set's list helper: first occurrences, exact texts.
  std::vector<std::string> l = {"b", "a", "b", "c", "a", "A", "a "};
  live::WidgetDuplicateController::DistinctArray(l);
  // The list is changed in place. "A" and "a " stay beside "a" because neither letter case nor
  // spaces are evened out.
  EXPECT_EQ(l, (std::vector<std::string>{"b", "a", "c", "A", "a "}));
}

TEST_F(ViewsTest, SecondSetLegalSignatoriesAreABareSortedList) {
  int n = 0;
  // "Acme" occurs under two supplier types and must be listed once. "Hidden" is inactive and must
  // not be listed.
  for (const auto& [sig, type, active] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Zed Ltd", "IGS", "Y"}, {"Acme", "TPS", "Y"}, {"Acme", "IGS", "Y"}, {"Hidden", "IGS", "N"}}) {
    Put("RawOCIRTranche", M{{"_id", "sig" + std::to_string(n++)}, {"active", active},
                            {"legalcontractsignatory", sig}, {"suppliertype", type}});
  }
  auto ids = [&](const std::string& body) {
    Answer a = Call("widgetduplicate/getlegalsignatory", body);
    EXPECT_TRUE(a.json.AsList()) << a.body;
    return toolkit::JsonString(a.json);
  };
  // Records without a signatory form the null row, first.
  EXPECT_EQ(ids(""), R"([{"_id":null},{"_id":"Acme"},{"_id":"Zed Ltd"}])");
  // A pick keeps the signatories that exist and are named. "Nobody" adds no row, and the null row
  // is gone as well.
  EXPECT_EQ(ids(R"({"LegalSignatory":["Zed Ltd","Nobody"]})"), R"([{"_id":"Zed Ltd"}])");
  // The supplier type applies together with the picks: "Zed Ltd" is picked but has no "TPS"
  // record. The empty type in the next check sets no condition.
  EXPECT_EQ(ids(R"({"Suppliertype":"TPS","LegalSignatory":["Acme","Zed Ltd"]})"), R"([{"_id":"Acme"}])");
  EXPECT_EQ(ids(R"({"Suppliertype":"","LegalSignatory":["Acme","Zed Ltd"]})"), R"([{"_id":"Acme"},{"_id":"Zed Ltd"}])");
  EXPECT_TRUE(Logs("widgetduplicate/getlegalsignatory").empty());
}

// ---- widget mail ----

class WidgetMailTest : public ViewsTest {
 protected:
  void SetUp() override {
    // These tests write the process-wide "live" configuration file. The lock is taken before
    // anything else and released last, so tests that use the same file do not see each other's
    // settings.
    lock_ = std::make_unique<live::testing::ConfigLock>();
    ASSERT_TRUE(lock_->held());
    ViewsTest::SetUp();
    // Role holders per receiving country.
    int n = 0;
    // KENYA's SLA column holds one address twice and a text that is no address, so a send must
    // reduce it to two recipients. INDIA's address shows whether the filter was applied.
    for (const auto& [country, sla] : std::vector<std::pair<std::string, std::string>>{
             {"KENYA", "sla1@x.test"}, {"KENYA", "sla2@x.test"}, {"KENYA", "sla1@x.test"},
             {"KENYA", "none"}, {"INDIA", "sla3@x.test"}}) {
      Put("EmailWidget", M{{"_id", "ew" + std::to_string(n++)}, {"receivercountry", country},
                           {"Sla_Manager_Email", sla}, {"Contract_Manager_Email", "cm@x.test"}});
    }
    // Starts with the PDF mark the route asks for. The bytes after it are not printable text, so a
    // step that treated the attachment as text would change them.
    pdf_ = "%PDF-1.4 widget \x01\x02\xff bytes";
    attachment_ = "data:application/pdf;base64," +
                  toolkit::detail::Base64Encode(
                      reinterpret_cast<const std::uint8_t*>(pdf_.data()), pdf_.size());
  }
  void TearDown() override {
    // Stops the server before its configuration file is removed, and lets go of the lock once the
    // file is gone.
    ViewsTest::TearDown();
    std::error_code ec;
    std::filesystem::remove(config::ConfigPath("live"), ec);
    lock_.reset();
  }
  void Conf(int port) {
    std::filesystem::create_directories(std::filesystem::path(config::ConfigPath("live")).parent_path());
    // Opening the file empties it, so each call replaces the whole configuration. Tests call it
    // again to point the next send at another port. Addresses in x.test are allowed, other domains
    // are not.
    std::ofstream(config::ConfigPath("live"))
        << "smtpaddress=127.0.0.1\nsmtpport=" << port
        << "\nsendermail=ocir@x.test\nsendername=OCIR\nmaildomains=x.test\n";
  }
  // Each typed recipient alone: sent, or refused with the text naming it.
  struct Recipient {
    std::string to;
    bool sent;
  };
  void ExpectRecipients(const std::string& route, const std::vector<Recipient>& cases,
                        mailtest::SmtpServer& srv) {
    // Counts on from the messages already received, so the helper can run in the middle of a test.
    std::size_t mails = srv.Messages().size();
    for (const Recipient& c : cases) {
      SCOPED_TRACE(c.to);
      // The address is turned into JSON by the library, because some cases contain quotes that
      // would otherwise break the body.
      Answer a = Call(route, Body("[" + toolkit::JsonString(Value(c.to)) + "]"));
      EXPECT_EQ(a.IsError(), !c.sent) << a.body;
      if (!c.sent) {
        EXPECT_EQ(a.Map().GetString("Message").rfind("Send Email Failed : mail to " + c.to + " is not allowed", 0), 0u)
            << a.Map().GetString("Message");
      }
      if (c.sent) ++mails;
      // Fatal, since a wrong count here would make all later comparisons wrong as well.
      ASSERT_EQ(srv.Messages().size(), mails);
    }
  }
  std::string Body(const std::string& to, const std::string& extra = "", const std::string& subject = "Widget") {
    // The parts are pasted in as they are: "to" must be a whole JSON array, "extra" must begin
    // with a comma, and escapes in the subject are resolved when the body is decoded.
    return R"({"Subject":")" + subject + R"(","Body":"<p>see</p>","To":)" + to +
           R"(,"Menu":"OCIR Analysis","Attachment":")" + attachment_ + "\"" + extra + "}";
  }
  // Names of the PDFs kept on disk. The tests use their number to tell whether a refused send got
  // as far as writing.
  std::vector<std::string> Files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(live::WidgetPdfFolder(*base_)))
      out.push_back(e.path().filename().string());
    return out;
  }
  std::unique_ptr<live::testing::ConfigLock> lock_;
  std::string pdf_;
  std::string attachment_;
};

// The widget mail of both route sets: the analysis page's (with its action
// record) and the widget page's copy (without).
class WidgetMailSets : public WidgetMailTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // The parameter is the route prefix, so each test runs once against each set. Logged() marks the
  // one difference in their records.
  std::string Route() const { return GetParam() + "sendemailwidget"; }
  bool Logged() const { return GetParam() == "ociranalysis/"; }
};

TEST_P(WidgetMailSets, SendsToAddressesAndRoleHoldersOfTheFilteredCatalogue) {
  mailtest::SmtpServer srv;
  START_OR_SKIP(srv, mailtest::ServerOptions{});
  Conf(srv.Port());
  Answer a = Call(Route(),
                  Body(R"(["a@x.test","Sla_Manager_Email","Sla_Manager_Email"])",
                       R"(,"ReceiverCountry":["KENYA"],"Cc":["Unknown_Field","Contract_Manager_Email"])"));
  ASSERT_FALSE(a.IsError()) << a.body;
  EXPECT_EQ(a.Map().GetString("Message"), "Send Email Successfully");
  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  std::set<std::string> rcpt(msgs[0].rcpt.begin(), msgs[0].rcpt.end());
  // The role names are replaced by the addresses in KENYA's rows: the SLA column gives sla1 and
  // sla2 once each, and "none" drops out. "Unknown_Field" names no column and adds nobody.
  // Comparing sets leaves the order open.
  EXPECT_EQ(rcpt, (std::set<std::string>{"a@x.test", "sla1@x.test", "sla2@x.test", "cm@x.test"}));
  ASSERT_EQ(msgs[0].attachments.size(), 1u);
  EXPECT_EQ(msgs[0].attachments[0].data, pdf_);
  // The typed body is text in the bank's mail, never markup of the caller's.
  EXPECT_NE(msgs[0].html.find("&lt;p&gt;see&lt;/p&gt;"), std::string::npos) << msgs[0].html;
  EXPECT_EQ(msgs[0].html.find("<p>"), std::string::npos) << msgs[0].html;
  auto files = Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("OCIR_Varden_Report", 0), 0u);
  EXPECT_EQ(files[0].substr(files[0].size() - 4), ".pdf");
  // The recipient sees the same file name as the copy kept on disk.
  EXPECT_EQ(msgs[0].attachments[0].fileName, files[0]);
  auto logs = Docs("emaillog");
  ASSERT_EQ(logs.size(), 1u);
  // The mail log keeps what was typed, role names and repeats included, while the resolved
  // addresses stand in the action record. The attachment's bytes are replaced by a short text.
  EXPECT_EQ(toolkit::JsonString(logs[0].Get("to")),
            R"(["a@x.test","Sla_Manager_Email","Sla_Manager_Email"])");
  EXPECT_EQ(logs[0].GetString("attachment"), "Huge Byte");
  // The route's own record (the analysis page's only), and one record of the
  // mail in both: who was written to, the subject and the attachment's name.
  std::vector<M> actions, mails;
  // A send can leave two records under one reference, so they are told apart by their action:
  // "Send Mail" tells about the message, the other about the call.
  for (const M& l : Logs(GetParam() + "sendemailwidget"))
    (l.GetString("action") == "Send Mail" ? mails : actions).push_back(l);
  ASSERT_EQ(actions.size(), Logged() ? 1u : 0u);
  if (Logged()) {
    EXPECT_EQ(actions[0].GetString("description").find("base64"), std::string::npos);
  }
  ASSERT_EQ(mails.size(), 1u);
  const std::string told = mails[0].GetString("description");
  for (const std::string& part : {std::string("sla2@x.test"), std::string("cm@x.test"),
                                  std::string("subject: Widget"), files[0]})
    EXPECT_NE(told.find(part), std::string::npos) << part << " in " << told;
  EXPECT_EQ(told.find("base64"), std::string::npos);

  // A second send in the same second keeps its own file.
  ASSERT_FALSE(Call(Route(), Body(R"(["a@x.test"])")).IsError());
  // The file name must differ even between two quick sends; otherwise the second would overwrite
  // the first and the count would stay at 1.
  EXPECT_EQ(Files().size(), 2u);
}

TEST_P(WidgetMailSets, FailuresAreReportedAndLeaveNoMailLog) {
  mailtest::SmtpServer srv;
  mailtest::ServerOptions rejecting;
  rejecting.rejectRcpt = {"bad@x.test"};
  START_OR_SKIP(srv, rejecting);
  struct Case {
    std::string name;
    int port;
    std::string body;
    std::string message;  // the answer starts with it
    bool fileWritten;
  };
  const std::string shortAttachment = R"({"To":["a@x.test"],"Attachment":"data:application/pdf;base"})";
  // "fileWritten" shows how far a send gets. Recipients and the attachment's form are checked
  // before the PDF is written, so those cases leave no file. The subject and the mail server come
  // into play afterwards, so the first three cases leave one each.
  const std::vector<Case> cases = {
      {"server down", mailtest::FreePort(), Body(R"(["a@x.test"])"), "Send Email Failed : ", true},
      {"recipient rejected", srv.Port(), Body(R"(["bad@x.test"])"), "Send Email Failed : ", true},
      {"line break in the subject", srv.Port(), Body(R"(["a@x.test"])", "", R"(Hi\r\nBcc: x@y.test)"),
       "Send Email Failed : ", true},
      {"only an unknown role", srv.Port(), Body(R"(["Not_A_Role"])", R"(,"ReceiverCountry":["KENYA"])"),
       "Send Email Failed : no recipient", false},
      {"roles without a filter", srv.Port(), Body(R"(["Sla_Manager_Email"])"),
       "Send Email Failed : no recipient", false},
      // The system's sender writes to the bank's own people only.
      {"an address outside the allowed domains", srv.Port(),
       Body(R"(["a@x.test"])", R"(,"Cc":["z@elsewhere.test"])"),
       "Send Email Failed : mail to z@elsewhere.test is not allowed", false},
      {"a look-alike domain", srv.Port(), Body(R"(["a@x.test.evil"])"),
       "Send Email Failed : mail to a@x.test.evil is not allowed", false},
      {"attachment too short", srv.Port(), shortAttachment, "Error creating file", false},
      {"an attachment that is not a PDF", srv.Port(),
       R"({"To":["a@x.test"],"Attachment":"data:application/pdf;base64,PGh0bWw+"})",
       "Error creating file: the attachment is not a PDF", false},
      {"another kind of data", srv.Port(),
       R"({"To":["a@x.test"],"Attachment":"data:text/html;base64,JVBERi0xLjQ="})",
       "Error creating file: the attachment is not a PDF data URL", false},
  };
  // Adds up over the cases, because files of earlier ones stay: 3 after the loop.
  std::size_t files = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conf(c.port);
    Answer a = Call(Route(), c.body);
    EXPECT_TRUE(a.IsError()) << a.body;
    EXPECT_EQ(a.Map().GetString("Message").rfind(c.message, 0), 0u) << a.Map().GetString("Message");
    if (c.fileWritten) ++files;
    EXPECT_EQ(Files().size(), files);
  }
  // Holds for all cases together: neither a message nor a mail record came from a send that
  // failed.
  EXPECT_TRUE(srv.Messages().empty());
  EXPECT_TRUE(Docs("emaillog").empty());

  // Role names without a filter reach only the typed addresses.
  Conf(srv.Port());
  ASSERT_FALSE(Call(Route(), Body(R"(["a@x.test","Sla_Manager_Email"])")).IsError());
  ASSERT_EQ(srv.Messages().size(), 1u);
  // Beside a typed address an unresolved role is passed over. The same role as the sole recipient
  // was refused above, because nobody was left to write to.
  EXPECT_EQ(srv.Messages()[0].rcpt, (std::vector<std::string>{"a@x.test"}));

  // A body that does not decode: nothing written or sent (the copy answers
  // the decode failure itself).
  Answer bad = Call(Route(), "{not json");
  EXPECT_TRUE(bad.IsError());
  if (!Logged()) {
    // The copy must report that the body was unreadable, not go on and fail at the missing
    // attachment.
    EXPECT_NE(bad.Map().GetString("Message"), "Error creating file");
  }
  // One more than after the loop: the successful send wrote its file, and the unreadable body
  // wrote none.
  EXPECT_EQ(Files().size(), files + 1);
  EXPECT_EQ(srv.Messages().size(), 1u);

  // The folder gone: nothing written or sent.
  std::filesystem::remove_all(live::WidgetPdfFolder(*base_));
  Answer gone = Call(Route(), Body(R"(["a@x.test"])"));
  EXPECT_EQ(gone.Map().GetString("Message"), "Error creating file");
  EXPECT_EQ(srv.Messages().size(), 1u);
}

// The sender is the bank's: a list anyone may fill, or an address that only
// ends like the bank's, opens no way out. A user's own address outside the
// allowed domains is still written to.
TEST_P(WidgetMailSets, OnlyUsersAndAllowedDomainsAreWrittenTo) {
  mailtest::SmtpServer srv;
  START_OR_SKIP(srv, mailtest::ServerOptions{});
  Conf(srv.Port());
  // Saved in mixed case and outside the allowed domain. The lower-case spelling is accepted below,
  // so letter case does not count when addresses are compared.
  MakeUser("ext", "pw-ext", true, "Ext.User@Partner.test");
  // Saved by a plain user: a list of their own with an outside member.
  Put("distributionlist", M{{"_id", "x"}, {"DLName", "x"}, {"owned", "pat"}, {"status", "Active"},
                            {"members", List{Value(M{{"email", "evil@attacker.test"}})}}});
  // Each address is sent alone, so a refusal can only be due to that one. The two accepted cases
  // stand last and show that the checks before them did not simply refuse everything.
  ExpectRecipients(Route(), {
      {"evil@attacker.test", false},            // only a list member
      {"evil%attacker.test@x.test", false},     // routed on by the bank's server
      {"evil@attacker.test#@x.test", false},    // two "@"
      {"attacker.test!evil@x.test", false},     // routed on
      {"\"evil@attacker.test\"@x.test", false},  // a quoted local part
      {"Evil <evil@attacker.test>", false},     // a display name
      {"a@x.test,evil@attacker.test", false},   // two addresses in one
      {"a@[127.0.0.1]", false},                 // an address literal
      {"a..b@x.test", false},
      {"a@x.test.", false},
      {"a@-x.test", false},
      {"ext.user@partner.test", true},          // a user's own address
      {"A.B+tag@X.TEST", true},
  }, srv);
}

// Without "maildomains" only the enabled users' own addresses are written
// to: one account saved with an outside address opens neither its domain
// nor, once disabled, itself.
TEST_P(WidgetMailSets, WithoutAllowedDomainsOnlyEnabledUsersAddressesAreWrittenTo) {
  mailtest::SmtpServer srv;
  START_OR_SKIP(srv, mailtest::ServerOptions{});
  std::filesystem::create_directories(std::filesystem::path(config::ConfigPath("live")).parent_path());
  // Written by hand and not with Conf, which would add the "maildomains" line this test has to do
  // without.
  std::ofstream(config::ConfigPath("live"))
      << "smtpaddress=127.0.0.1\nsmtpport=" << srv.Port() << "\nsendermail=ocir@x.test\nsendername=OCIR\n";
  MakeUser("ext", "pw-ext", true, "Some.One@Mail.test");
  // The false makes the account a disabled one; its address must then be refused like a
  // stranger's.
  MakeUser("gone", "pw-gone", false, "left@mail.test");
  ExpectRecipients(Route(), {
      {"some.one@mail.test", true},            // an enabled user's address
      {"anyone.at.all@mail.test", false},      // another address of that user's domain
      {"left@mail.test", false},               // a disabled account's address
      {"a@x.test", false},                     // the sender's domain is no user's address
      {"sla1@x.test", false},                  // a role holder's address typed by hand
  }, srv);
  EXPECT_EQ(Call(Route(), Body(R"(["anyone.at.all@mail.test"])")).Map().GetString("Message"),
            "Send Email Failed : mail to anyone.at.all@mail.test is not allowed: it is not the address of a "
            "user or in an allowed domain");
  // Counted afresh, as the accepted address above has already produced a message.
  const std::size_t mails = srv.Messages().size();
  // The role holders of the filtered catalogue are still written to.
  Answer roles = Call(Route(), Body(R"(["some.one@mail.test","Sla_Manager_Email"])",
                                    R"(,"ReceiverCountry":["INDIA"])"));
  ASSERT_FALSE(roles.IsError()) << roles.body;
  const auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), mails + 1);
  std::set<std::string> rcpt(msgs.back().rcpt.begin(), msgs.back().rcpt.end());
  // An address from the role column is written to although x.test is not an allowed domain here.
  // Typing such an address by hand was refused above, so it is the way it is named that decides.
  EXPECT_EQ(rcpt, (std::set<std::string>{"some.one@mail.test", "sla3@x.test"}));
}

// The mailed PDF is the request's own bytes, kept a while: past the bytes
// one user may hold ("userfilemb") nothing is written or sent.
TEST_P(WidgetMailSets, AUsersKeptAttachmentsAreBounded) {
  mailtest::SmtpServer srv;
  START_OR_SKIP(srv, mailtest::ServerOptions{});
  Conf(srv.Port());
  // Appended after Conf, which empties the file; the other way round the limit would be lost.
  std::ofstream(config::ConfigPath("live"), std::ios::app) << "userfilemb=1\n";
  // About 700 KiB: one file fits into the limit of 1 MB and two do not, so the second send is the
  // one refused.
  const std::string pdf = "%PDF-1.4 " + std::string(700 << 10, 'p');
  attachment_ = "data:application/pdf;base64," +
                toolkit::detail::Base64Encode(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
  ASSERT_FALSE(Call(Route(), Body(R"(["a@x.test"])")).IsError());
  Answer past = Call(Route(), Body(R"(["a@x.test"])"));
  EXPECT_TRUE(past.IsError());
  EXPECT_EQ(past.Map().GetString("Message"),
            "Error creating file: your files of the last hour take up the space one user may use; try again later");
  // The refusal comes before writing and before sending, so the first send's file and message are
  // all there is.
  EXPECT_EQ(Files().size(), 1u);
  EXPECT_EQ(srv.Messages().size(), 1u);
}

// The name function is needed because test names may hold only letters, digits and underscores,
// and the prefixes end in a slash.
INSTANTIATE_TEST_SUITE_P(BothSets, WidgetMailSets,
                         ::testing::Values(std::string("ociranalysis/"), std::string("widgetduplicate/")),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                           return i.param == "ociranalysis/" ? std::string("Analysis") : std::string("Widget");
                         });

}  // namespace
