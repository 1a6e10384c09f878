// The filter look-ups, the chart lists and the CEF assessment page's reads
// that the analysis, CEF assessment, view, status, control-verification and
// FMI pages call when they open (and the views' charts and summaries, the
// dashboard's country figures, the report pages' filters, the supplier
// view's landing lists and the 2016 raw grid's look-ups), walked under a memory ceiling in each
// edition: every one answers what it answers with room, or a failure the
// page sees (refused for memory, or IsError with the failure's text and no
// data), never a shorter list, zeros or an empty grid as a success. The
// bodies are those the pages send.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "2016/controllers/categoryview.h"
#include "2016/controllers/cefassessment.h"
#include "2016/controllers/countryview.h"
#include "2016/controllers/dashboard.h"
#include "2016/controllers/menu.h"
#include "2016/controllers/ociranalysis.h"
#include "2016/controllers/ocirtranche.h"
#include "2016/controllers/regulatoryreporting.h"
#include "2016/controllers/reportcontrolverification.h"
#include "2016/controllers/scenarios.h"
#include "2016/controllers/serviceview.h"
#include "2016/controllers/statusreporting.h"
#include "2016/controllers/supplierview.h"
#include "2016/webext/profile.h"
#include "acl/acl.h"
#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/categoryview.h"
#include "live/controllers/cefassessment.h"
#include "live/controllers/countryview.h"
#include "live/controllers/dashboard.h"
#include "live/controllers/fmi.h"
#include "live/controllers/menu.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/regulatoryreporting.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/scenarios.h"
#include "live/controllers/serviceview.h"
#include "live/controllers/statusreporting.h"
#include "live/controllers/supplierview.h"
#include "live/controllers/widgetduplicate.h"
#include "live/webext/profile.h"
#include "editionseam.h"
#include "routefixture.h"

namespace {

using toolkit::M;
using toolkit::Value;

constexpr const char* kLookupsChief = "chief";

class CeilingLookupsTest : public failedreads::EditionSeamTest {
 protected:
  void SetUp() override {
    StartEdition(kLookupsChief, false);
    const wendle::ResponseConfig cfg = AppConfig();
    if (Is2016()) {
      Reg(std::make_shared<ed2016::OcirAnalysisController>(base_), cfg);
      Reg(std::make_shared<ed2016::CEFAssessmentController>(base_), cfg);
      Reg(std::make_shared<ed2016::CategoryViewController>(base_), cfg);
      Reg(std::make_shared<ed2016::CountryViewController>(base_), cfg);
      Reg(std::make_shared<ed2016::ServiceViewController>(base_), cfg);
      Reg(std::make_shared<ed2016::StatusReportingController>(base_), cfg);
      Reg(std::make_shared<ed2016::ReportControlVerificationController>(base_), cfg);
      Reg(std::make_shared<ed2016::DashboardController>(base_), cfg);
      Reg(std::make_shared<ed2016::OcirTrancheController>(base_), cfg);
      Reg(std::make_shared<ed2016::RegulatoryReportingController>(base_), cfg);
      Reg(std::make_shared<ed2016::ScenariosController>(base_), cfg);
      Reg(std::make_shared<ed2016::SupplierViewController>(base_), cfg);
    } else {
      Reg(std::make_shared<live::OcirAnalysisController>(base_), cfg);
      Reg(std::make_shared<live::WidgetDuplicateController>(base_), cfg);
      Reg(std::make_shared<live::CEFAssessmentController>(base_), cfg);
      Reg(std::make_shared<live::CategoryViewController>(base_), cfg);
      Reg(std::make_shared<live::CountryViewController>(base_), cfg);
      Reg(std::make_shared<live::ServiceViewController>(base_), cfg);
      Reg(std::make_shared<live::StatusReportingController>(base_), cfg);
      Reg(std::make_shared<live::ReportControlVerificationController>(base_), cfg);
      Reg(std::make_shared<live::FmiController>(base_), cfg);
      Reg(std::make_shared<live::DashboardController>(base_), cfg);
      Reg(std::make_shared<live::RegulatoryReportingController>(base_), cfg);
      Reg(std::make_shared<live::ScenariosController>(base_), cfg);
      Reg(std::make_shared<live::SupplierViewController>(base_), cfg);
    }
    MakeUser(kLookupsChief, "pw-chief", true, "chief@example.com");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, Is2016() ? ed2016::Menu() : live::Menu()));
    // The bar-chart titles of the analysis page and the CEF assessment
    // page's tabs, granted to the administrators.
    acl::Group admins;
    ASSERT_FALSE(acl::FindByID(admins, Value(edition::routes::kAdministratorGroupID)));
    for (int i = 0; i < 3; ++i) {
      const std::string n = std::to_string(i);
      acl::Access bar;
      bar.ID = "bar" + n;
      bar.Title = "Bar " + n;
      bar.Category = 4;
      bar.Icon = "chart" + n;
      bar.Index = i;
      bar.Group1 = "OCIRANALYSIS";
      bar.Group2 = "BARCHART";
      bar.Enable = true;
      acl::Access tab = bar;
      tab.ID = "tab" + n;
      tab.Title = "Tab " + n;
      tab.Category = 5;
      tab.Group1 = "CEFASSESSMENT";
      tab.Group2 = "";
      for (acl::Access* a : {&bar, &tab}) {
        ASSERT_FALSE(acl::Save(*a));
        admins.Grant(a->ID, {acl::AccessRead});
      }
    }
    ASSERT_FALSE(acl::Save(admins));
    user_ = Session(kLookupsChief, "pw-chief");
  }

  // Every collection the routes read, and the access store's fillers.
  void FillLookups();

};

// One record for every collection the routes read: each field takes a few
// values, so that every list names several; a pad makes a reload of the
// collection need more room than the tightest ceiling leaves.
M LookupRecord(const std::string& coll, int i, const std::string& pad) {
  const std::string a = std::to_string(i % 4), b = std::to_string(i % 3);
  return M{{"_id", Value(coll + "-" + std::to_string(i))},
           {"active", Value("Y")},
           {"receivercountry", Value("RC" + a)},
           {"receiverlegalentity", Value("RLE" + a + b)},
           {"suppliercountry", Value("SC" + b)},
           {"supplierlegalentity", Value("SLE" + b + a)},
           {"categoryname_", Value("Cat" + b)},
           {"productfunction", Value("PF" + a)},
           {"region", Value("Region" + b)},
           {"functiontype", Value("FT" + b)},
           {"suppliertype", Value(i % 2 ? "IGS" : "TPS")},
           {"Global_Process_Owner", Value("GPO" + a)},
           {"parentprocessname", Value("Parent " + b)},
           {"cefcritical", Value(i % 2 ? "Y" : "N")},
           {"pfpcritical", Value(i % 2 ? "N" : "Y")},
           {"legalcontractsignatory", Value("LCS" + a)},
           // the CEF assessment menu, report and chart, the verification grid
           {"country", Value("RC" + a)},
           {"legal", Value("RLE" + a + b)},
           {"countryname", Value("RC" + a)},
           {"regionname", Value("Region" + b)},
           {"categoryname", Value(i % 2 ? "Retail Products" : "Transaction Banking")},
           {"subgroupname", Value("SG" + a)},
           {"subgroupid", Value("SGI" + a)},
           {"notionaloutstandingbookinglocation", Value(std::int64_t(1 + i % 5))},
           // the FMI inventory
           {"suppliername", Value("FMI " + a)},
           {"vendorname", Value("Vendor " + b)},
           {"class1", Value("internal")},
           {"class2", Value("direct")},
           {"note", Value(pad)}};
}

// A route, the body its page sends, a text its whole answer holds (so that
// an empty answer cannot pass for a whole one), and the editions that have it.
struct LookupRoute {
  std::string route, body, holds;
  bool live = true, in2016 = true;
};

const std::string kAnalysisBody =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
    R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
    R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[],"Dailystatus":false})";
const std::string kScenarioBody =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
    R"("Categoryname":[],"Productfunction":[]})";
const std::string kDailyBody =
    R"({"Region":[],"ReceiverCountry":[],"ReceiverLegalEntity":[],"Categoryname":[],"Dailystatus":true})";
const std::string kCefBody = R"({"ReceivingCountry":"","LegalEntity":[],"Business":[],"Productfunction":[]})";
const std::string kChartBody =
    R"({"ReceiverCountry":[],"ReceiverLegalEntity":[],"Categoryname":[],"Productfunction":[],)"
    R"("Flag":"Notional Outstanding in Booking Location"})";

std::vector<LookupRoute> LookupRoutes() {
  const std::string o = "ociranalysis/";
  return {
      // the analysis page's filters (and the scenario and daily pages' copies)
      {o + "getcategory", kAnalysisBody, R"("_id":"Cat2")"},
      {o + "getcategory", kScenarioBody, R"("_id":"Cat2")"},
      {o + "getcategory", kDailyBody, R"("_id":"Cat2")", true, false},
      {o + "getfunctiontype", kAnalysisBody, R"("_id":"FT2")"},
      {o + "getlegalentityreceiver", kAnalysisBody, R"("_id":"RLE32")"},
      {o + "getlegalentityreceiver", kScenarioBody, R"("_id":"RLE32")"},
      {o + "getlegalentityreceiver", kDailyBody, R"("_id":"RLE32")", true, false},
      {o + "getlegalentitysupplier", kAnalysisBody, R"("_id":"SLE23")"},
      {o + "getproductfunction", kAnalysisBody, R"("_id":"PF3")"},
      {o + "getproductfunction", kScenarioBody, R"("_id":"PF3")"},
      {o + "getreceivercountry", kAnalysisBody, R"("_id":"RC3")"},
      {o + "getreceivercountry", kScenarioBody, R"("_id":"RC3")"},
      {o + "getreceivercountry", kDailyBody, R"("_id":"RC3")", true, false},
      {o + "getregion", kAnalysisBody, R"("_id":"Region2")"},
      {o + "getregion", kDailyBody, R"("_id":"Region2")", true, false},
      {o + "getsuppliertype", R"({"Filtertype":""})", R"(IGS)"},
      {o + "getgpo", kAnalysisBody, R"("_id":"GPO3")", true, false},
      {o + "getparentprocessname", kAnalysisBody, R"("_id":"Parent 2")", true, false},
      {o + "getcef", kAnalysisBody, R"("text":"Yes")", true, false},
      {o + "getnecessary", kAnalysisBody, R"("text":"Yes")", true, false},
      {o + "getlistbarchart", "{}", R"("titles":["chart0","chart1","chart2"])"},
      {o + "cefassessmentchart", kChartBody, R"("SG3")"},
      {"widgetduplicate/getlistbarchart", "{}", R"("titles":["chart0","chart1","chart2"])", true, false},
      {"widgetduplicate/cefassessmentchart", kChartBody, R"("SG3")", true, false},
      // the CEF assessment page
      {"cefassessment/getbusiness", kCefBody, R"("_id":"Transaction Banking")"},
      {"cefassessment/getproductfunction", kCefBody, R"("_id":"SG3")"},
      {"cefassessment/getreceivercountry", kCefBody, R"("_id":"RC3")"},
      {"cefassessment/getlisttab", "{}", R"("title":"Tab 2")"},
      {"cefassessment/getdetailsreport", kCefBody, R"("RLE32")", true, false},
      {"cefassessment/getdetailsreport",
       R"({"ReceivingCountry":"","LegalEntity":[],"Business":[],"Productfunction":[],"Country":""})", R"("RLE32")",
       false, true},
      // the views' pick lists
      {"categoryview/getcategory", "{}", R"("_id":"Cat2")"},
      {"countryview/getddlcountry", "{}", R"("_id":"RC3")"},
      {"serviceview/getservice", "{}", R"("_id":"Parent 2")"},
      // the status and control-verification pages' filters
      {"statusreporting/getreceivercountry",
       R"({"ReceivingCountry":"","SupplierCountry":"","Business":"","Suppliertype":"","ReceiverLegalEntity":[],)"
       R"("SupplierLegalEntity":[],"Product":[]})",
       R"("_id":"RC3")"},
      {"reportcontrolverification/getlegalentity", R"({"Country":"","Business":"","LegalEntity":[],"Product":[]})",
       R"("_id":"RLE32")"},
      // the FMI page's supplier tooltip
      {"fmi/getfmitooltip",
       R"({"Class1":"all","Class2":"all","Cmgcountries1":"","Cmgcountries2":"","Cmgcountries3":"",)"
       R"("Receivercountry":[],"Receiverlegalenitity":[],"Suppliercountry":[],"Supplierlegalentity":[],)"
       R"("Business":[],"Productfunction":[],"Suppliername":[],"Fmicountryname":[],"Fmicategory":[],)"
       R"("Vendorname":[],"SortField":"_id.suppliername","SortType":1})",
       R"("FMI 3")", true, false},
  };
}

const std::vector<std::string>& LookupCollections() {
  static const std::vector<std::string> all = {
      "RawOCIRTranche", "MasterFilter",  "MasterFilterDailyStats", "CEFAssessmentMenu", "rawcefreport",
      "CEFAssessmentChart", "datacefreport", "dataocirtrancereport",  "FilterFMI"};
  return all;
}

void CeilingLookupsTest::FillLookups() {
  const std::string pad(1500, 'p');
  for (const std::string& c : LookupCollections()) {
    std::vector<M> rows;
    for (int i = 0; i < 200; ++i) rows.push_back(LookupRecord(c, i, pad));
    ASSERT_FALSE(Raw()->InsertMany(DbName(), c, rows)) << c;
  }
  // Entries of the access store that no answer shows (disabled, of no
  // user), so that the access lists' reads meet the ceiling too.
  std::vector<M> access, users;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    access.push_back(M{{"_id", Value("filler-" + n)}, {"title", Value("Filler " + n)}, {"enable", Value(false)},
                       {"category", Value(std::int64_t(5))}, {"group1", Value("CEFASSESSMENT")}, {"note", Value(pad)}});
    users.push_back(M{{"_id", Value("filler-" + n)}, {"loginid", Value("filler" + n)}, {"enable", Value(false)},
                      {"note", Value(pad)}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "acl_access", access));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "acl_users", users));
}

TEST_P(CeilingLookupsTest, LookUpsAndListsAnswerWholeOrTheirFailureUnderAMemoryCeiling) {
  ASSERT_NO_FATAL_FAILURE(FillLookups());
  std::vector<std::pair<std::string, std::string>> routes;
  for (const LookupRoute& r : LookupRoutes()) {
    if (!(Is2016() ? r.in2016 : r.live)) continue;
    const Answer a = Call(r.route, r.body);
    EXPECT_NE(a.body.find(r.holds), std::string::npos) << r.route << " " << r.body << ": " << a.body.substr(0, 400);
    routes.emplace_back(r.route, r.body);
  }
  // The access lists (bar-chart titles, tabs) are read from the access
  // store: its collections are unloaded beside the figures'.
  std::vector<std::string> names = LookupCollections();
  for (const char* acl : {"acl_access", "acl_groups", "acl_users"}) names.push_back(acl);
  const std::vector<std::int64_t> rooms = {16, 128, 256, 384, 512, 768, 1024};
  CeilingWalk walk;
  std::set<std::string> neverRefused;
  for (const auto& r : routes) {
    const CeilingWalk one = WalkUnderCeilings({r}, names, rooms);
    walk.whole += one.whole;
    walk.refused += one.refused;
    walk.refusedAtFirst += one.refusedAtFirst;
    if (one.refused == 0) neverRefused.insert(r.first + " " + r.second);
  }
  const int count = int(routes.size());
  std::cout << GetParam() << ": " << count << " routes, " << walk.refused << " refused ("
            << walk.refusedAtFirst << " at the tightest room), " << walk.whole << " whole\n";
  // Every route reads the store: each is refused at some room, and some
  // room lets some through whole.
  EXPECT_EQ(walk.refusedAtFirst, count) << walk.refused << " refused, " << walk.whole << " whole";
  EXPECT_GT(walk.whole, 0);
  EXPECT_TRUE(neverRefused.empty()) << *neverRefused.begin();
}

// A read without a cursor, or failing after its first row, is the route's
// failure: never the rows read before it, nor an empty list, as the answer.
// (The access lists read the access store, which the seam does not reach.)
TEST_P(CeilingLookupsTest, LookUpsAnswerAFailedReadAsTheirFailure) {
  ASSERT_NO_FATAL_FAILURE(FillLookups());
  for (bool atOnce : {true, false}) {
    SCOPED_TRACE(atOnce ? "no cursor" : "fetch failing after one row");
    faulty_->Clear();
    for (const std::string& c : LookupCollections()) {
      if (atOnce) {
        faulty_->NoCursor(c);
      } else {
        faulty_->FailFetchAfter(c, 1);
      }
    }
    int walked = 0;
    for (const LookupRoute& r : LookupRoutes()) {
      if (!(Is2016() ? r.in2016 : r.live) || r.route.ends_with("/getlistbarchart") ||
          r.route.ends_with("/getlisttab")) {
        continue;
      }
      ++walked;
      const Answer a = Call(r.route, r.body);
      EXPECT_EQ(a.status, 200) << r.route << " " << r.body << ": " << a.body.substr(0, 300);
      EXPECT_TRUE(a.IsError()) << r.route << " " << r.body << ": " << a.body.substr(0, 300);
      EXPECT_FALSE(a.Message().empty()) << r.route << " " << r.body << ": " << a.body.substr(0, 300);
      EXPECT_TRUE(a.json.AsMap() && a.Map().Get("Data").IsNil())
          << r.route << " " << r.body << ": " << a.body.substr(0, 300);
    }
    EXPECT_GT(walked, 20);
  }
}

// The views' charts and summaries, the dashboard's figures, the analysis
// page's remaining lists and widget copies, the report pages' filters, the
// supplier view's landing lists and the 2016 raw grid's look-ups.
std::vector<LookupRoute> MoreRoutes() {
  const std::string cat = R"({"Categoryname":"Cat2"})", country = R"({"Country":"RC3"})",
                    service = R"({"Service":"Parent 2"})";
  const std::string supplier =
      R"({"ReceivingCountry":"","Flag":"intragroup","Suppliertype":"","Business":[],"LegalEntity":[],)"
      R"("Parentprocessname":[],"Productfunction":[],"Processname":[]})";
  const std::string report =
      R"({"ReceivingCountry":"","SupplierCountry":"","Business":"","Suppliertype":"","ReceiverLegalEntity":[],)"
      R"("SupplierLegalEntity":[],"Product":[]})";
  return {
      {"categoryview/processnamesuppliertype", cat, R"("IGS":33)"},
      {"categoryview/receivercountry", cat, R"("_id":"RC3")"},
      {"categoryview/summary", cat, R"("TotalTrx":1)"},
      {"categoryview/suppliernamesuppliertype", cat, R"("Processname":"FMI 3")"},
      {"categoryview/suppliertype", cat, R"("_id":"TPS")"},
      {"countryview/suppliercountries", country, R"("_id":"SC2")"},
      {"countryview/suppliernamesuppliertype", country, R"("Processname":"FMI 3")"},
      {"countryview/suppliertype", country, R"("_id":"IGS")"},
      {"serviceview/processnamesuppliertype", service, R"("IGS":33)"},
      {"serviceview/receiverservice", service, R"("_id":"RC3")"},
      {"serviceview/servicebyproductfunction", service, R"("_id":"PF3")"},
      {"serviceview/summary", service, R"("TotalTrx":1)"},
      {"serviceview/suppliernamesuppliertype", service, R"("Processname":"FMI 3")"},
      {"serviceview/suppliertype", service, R"("_id":"TPS")"},
      {"dashboard/oke", R"({"Suppliertype":["IGS","TPS"]})", R"("_id":"RC3")"},
      {"ociranalysis/getsuppliercountry", kAnalysisBody, R"("_id":"SC2")"},
      {"ociranalysis/receivercategory", kAnalysisBody, R"("_id":"Cat2")"},
      {"cefassessment/getdata", kCefBody, R"("CEFAssessmentMenu-0")", false, true},
      {"cefassessment/getlegalentity", kCefBody, R"("_id":"RLE32")", false, true},
      {"regulatoryreporting/getreceivercountry", report, R"("_id":"RC3")", false, true},
      {"regulatoryreporting/getreceiverlegalentity", report, R"("_id":"RLE32")", false, true},
      {"regulatoryreporting/getsuppliercountry", report, R"("_id":"SC2")"},
      {"statusreporting/getsuppliercountry", report, R"("_id":"SC2")"},
      {"scenarios/getsuppliercountry", kScenarioBody, R"("_id":"SC2")"},
      {"reportcontrolverification/getdatacontrolverification", R"({"Country":"","Business":"","LegalEntity":[],"Product":[]})",
       R"("receiverlegalentity":"RLE00")", false, true},
      // (live: the supplying countries of the tooltip records of the kind)
      {"supplierview/getdefaultsupplier", R"({"Flag":"IGS","Suppliertype":""})", R"("SecondaryID":"SC1")"},
      {"supplierview/getcategoryintra", supplier, R"("_id":"Cat2")", true, false},
      {"supplierview/getparentprocessintra", supplier, R"("_id":"Parent 2")", true, false},
      {"supplierview/getsuppliercountry", "{}", R"("SC2")", true, false},
      {"supplierview/getlegalentitysupplierintra", R"({"ReceivingCountry":"SC1"})", R"("_id":"SLE11")", true, false},
      {"ocirtranche/getreceivecountry", "{}", R"("_id":"RC3")", false, true},
      {"ocirtranche/getsuppliercountry", "{}", R"("_id":"SC2")", false, true},
      {"ocirtranche/getsuppliertype", "{}", R"("_id":"TPS")", false, true},
  };
}

TEST_P(CeilingLookupsTest, ViewsReportsAndListsAnswerWholeOrTheirFailureUnderAMemoryCeiling) {
  ASSERT_NO_FATAL_FAILURE(FillLookups());
  // The supplier view's tab table and the supplying countries' places.
  const std::string pad(1500, 'p');
  std::vector<M> tabs, places;
  for (int i = 0; i < 200; ++i) tabs.push_back(LookupRecord("MasterFilterTab", i, pad));
  for (int i = 0; i < 3; ++i) {
    const std::string sc = "SC" + std::to_string(i);
    places.push_back(M{{"_id", Value(sc)}, {"country", Value(sc)}, {"longitude", Value(10.0 + i)},
                       {"latitude", Value(20.0 + i)}, {"note", Value(pad)}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "MasterFilterTab", tabs));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "CountryLocation", places));
  // The live supplier view's map records (its default map reads them).
  std::vector<M> tips;
  for (int i = 0; i < 200; ++i) tips.push_back(LookupRecord("TooltipMap", i, pad));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "TooltipMap", tips));
  std::vector<std::string> names = LookupCollections();
  for (const char* more : {"CountryLocation", "LineColor", "FTEResource", "MasterFilterTab", "Heterogen",
                           "dataocirtrancesummarybox", "TooltipMap"}) {
    names.push_back(more);
  }
  const std::vector<std::int64_t> rooms = {16, 128, 256, 384, 512, 768, 1024};
  int count = 0;
  CeilingWalk walk;
  for (const LookupRoute& r : MoreRoutes()) {
    if (!(Is2016() ? r.in2016 : r.live)) continue;
    SCOPED_TRACE(r.route + " " + r.body);
    const Answer a = Call(r.route, r.body);
    EXPECT_NE(a.body.find(r.holds), std::string::npos) << a.body.substr(0, 400);
    const CeilingWalk one = WalkUnderCeilings({{r.route, r.body}}, names, rooms);
    // Each route reads the store: some room refuses it.
    EXPECT_GT(one.refused, 0);
    walk.whole += one.whole;
    walk.refused += one.refused;
    walk.refusedAtFirst += one.refusedAtFirst;
    ++count;
  }
  std::cout << GetParam() << ": " << count << " routes, " << walk.refused << " refused ("
            << walk.refusedAtFirst << " at the tightest room), " << walk.whole << " whole\n";
  EXPECT_GT(walk.whole, 0);
}

// The 2016 analysis page's CEF products: the product, country and subgroup
// groups of the raw records of the two CEF categories, which the other
// records of the table (of other categories) pad out.
TEST_P(CeilingLookupsTest, TheCefProductsOf2016AnswerWholeOrTheirFailureUnderAMemoryCeiling) {
  if (!Is2016()) GTEST_SKIP() << "the live CEF products are read from the last run's table, walked with the figures";
  ASSERT_NO_FATAL_FAILURE(FillLookups());
  const std::string pad(1500, 'p');
  std::vector<M> cef;
  for (int i = 0; i < 60; ++i) {
    M r = LookupRecord("cef", i, pad);
    r.Set("categoryname_", Value(i % 2 ? "Retail Products" : "Transaction Banking"));
    r.Set("productfunction", Value("CEF PF" + std::to_string(i % 5)));
    cef.push_back(r);
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "RawOCIRTranche", cef));
  const std::string route = "ociranalysis/getproductnamecef";
  const Answer a = Call(route, kAnalysisBody);
  ASSERT_FALSE(a.IsError()) << a.body.substr(0, 400);
  // (The rows are the answer: the page reads no envelope on success.)
  // Five products in four countries (the subgroup and the CEF flag follow
  // the country): every group of the CEF records, none of the others.
  EXPECT_EQ(a.Rows().size(), 20u) << a.body.substr(0, 400);
  EXPECT_NE(a.body.find(R"("productfunction":"CEF PF4")"), std::string::npos) << a.body.substr(0, 400);
  EXPECT_EQ(a.body.find(R"("productfunction":"PF)"), std::string::npos) << a.body.substr(0, 400);
  const CeilingWalk walk =
      WalkUnderCeilings({{route, kAnalysisBody}}, LookupCollections(), {16, 128, 256, 384, 512, 768, 1024, 2048});
  std::cout << "2016 " << route << ": " << walk.refused << " refused, " << walk.whole << " whole\n";
  EXPECT_GT(walk.refused, 0);
  EXPECT_GT(walk.whole, 0);
}

INSTANTIATE_TEST_SUITE_P(Editions, CeilingLookupsTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "Edition" + info.param; });

}  // namespace
