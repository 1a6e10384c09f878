// Every route that answers figures folded from its reads, walked with each
// read failing part-way (or at once where the read yields one row): the
// route answers its failure form, never figures from part of the rows as a
// success. Each route is first called without a failure, so a route that
// fails anyway cannot pass.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/cefassessment.h"
#include "live/controllers/dailystats.h"
#include "live/controllers/dashboard.h"
#include "live/controllers/fmi.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/ocirtranche.h"
#include "live/controllers/ocirtranchev2.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/regulatoryreporting.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/widgetanalysis.h"
#include "live/controllers/widgetduplicate.h"
#include "routefixture.h"
#include "toolkit/bytes.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

// The collections the charts read grouped: each record's fields stand under
// "_id".
bool GroupedCollection(const std::string& coll) {
  for (const char* g : {"_donut_servicefte", "_donut_byservicetype", "_assetsutilized",
                        "_processcriticalserviceprovider", "_tpsbycountry", "_productnamecef",
                        "_biggestsupplier_levelprocess", "_biggestconsumer_levelprocess"}) {
    if (coll == g) return true;
  }
  return false;
}

// One stored record, filled alike in every collection the routes read: the
// text fields differ per record so that groupings give several rows.
M Record(const std::string& coll, int i, const std::string& supplierType) {
  const std::string n = std::to_string(i);
  M d{{"_id", Value(coll + "-" + n)},
      {"active", Value("Y")},
      {"receivercountry", Value("C" + n)},
      {"receiverlegalentity", Value("RLE" + n)},
      {"suppliercountry", Value("S" + n)},
      {"supplierlegalentity", Value("SLE" + n)},
      {"legalcontractsignatory", Value("SIG" + n)},
      {"suppliertype", Value(supplierType)},
      {"suppliername", Value("Supplier " + n)},
      {"categoryname_", Value("Cat")},
      {"parentprocessname", Value("Parent " + n)},
      {"processname", Value("Process " + n)},
      {"servicedescription", Value("Service " + n)},
      {"productfunction", Value("PF" + n)},
      {"functiontype", Value("Product")},
      {"functionname", Value("Function " + n)},
      {"cefcritical", Value("Y")},
      {"pfpcritical", Value(i % 2 ? "Y" : "N")},
      {"subgroupid", Value("G" + n)},
      {"slaid", Value("SLA" + n)},
      {"contractid", Value(std::int64_t(100 + i))},
      {"slainplace", Value("Y")},
      {"slaocircompliant", Value(i % 2 ? "Y" : "N")},
      {"servicefte", Value(1.5 + i)},
      {"fte", Value(2.0 + i)},
      {"count", Value(std::int64_t(1))},
      {"FMI_Access_Type", Value("Direct")},
      {"FMI_Transaction_Amount", Value(100.0 * (i + 1))},
      {"FMI_Transaction_Volume", Value(10.0 * (i + 1))},
      {"FMi_Country_name", Value("F" + n)},
      {"FMI_CATEGORY_NAME", Value("Payment")},
      {"classification", Value("internal")},
      {"barriertype", Value("No SLA")},
      {"country", Value("C" + n)},
      {"legalentity", Value("LE" + n)},
      {"legalentityfull", Value("LE" + n)},
      {"teamfunctionname", Value("Function " + n)},
      {"teamlocationbuilding", Value("B" + n)},
      {"fteteams", Value(1.0)},
      {"fteigs", Value(1.0)},
      {"notmapped", Value(0.5)},
      {"status", Value("V")},
      {"psgid", Value("P" + n)},
      {"buildingid", Value("BID" + n)},
      {"buildingname", Value("Building " + n)},
      {"systemshublocation", Value("H" + n)},
      {"systemexternalyn", Value(i % 2 ? "Y" : "N")},
      {"supplierid", Value("SID" + n)},
      {"pfpprocessowner", Value("Owner " + n)},
      {"countryname", Value("C" + n)},
      {"categoryname", Value("Cat")},
      {"subgroupname", Value("SG" + n)},
      {"key", Value(M{{"sbox", Value("Buildings")}, {"active", Value("Y")}})},
      {"notnecessary", Value(List{Value("N" + n)})},
      {"necessary", Value(List{Value("Y" + n)})}};
  if (coll == "wganalisys_dgvalidatedcountry") {
    // The grid reads grouped records: the fields under "_id".
    M id = M::Make();
    for (const char* f : {"categoryname_", "receivercountry", "status", "psgid", "suppliertype"}) {
      id.Set(f, d.Get(f));
    }
    return M{{"_id", Value(id)}};
  }
  if (GroupedCollection(coll)) {
    M id = M::Make();
    for (const std::string& k : d.Keys()) {
      if (k != "_id") id.Set(k, d.Get(k));
    }
    return M{{"_id", Value(id)}};
  }
  return d;
}

// The collections the routes read, each with the supplier type its records
// carry.
struct Coll {
  const char* name;
  const char* type;
};
const std::vector<Coll>& Collections() {
  static const std::vector<Coll> all = std::vector<Coll>{{"FilterFMI", "FMI_TPS"},
      {"InventoryFMI", "FMI_TPS"},
      {"SummaryFMI", "FMI"},
      {"MasterCMGCountry", ""},
      {"RawOCIRTranche", "IGS"},
      {"FTEResource", "Teams"},
      {"LandingDashboard", "IGS"},
      {"PopUpDonutFTE", "Teams"},
      {"PopUpDonutFTECountry", "Teams"},
      {"SummaryIntra", "IGS"},
      {"SummaryExternal", "FMI_TPS"},
      {"SummaryInentity", "Teams"},
      {"dataocirtrancereport", "Teams"},
      {"wganalisys_dgvalidatedcountry", "IGS"},
      {"ReportDailyStatsOne", "IGS"},
      {"configcolor", ""},
      {"_donut_servicefte", "IGS"},
      {"_donut_byservicetype", "IGS"},
      {"_assetsutilized", "Systems"},
      {"_processcriticalserviceprovider", "IGS"},
      {"_tpsbycountry", "FMI_TPS"},
      {"_productnamecef", "IGS"},
      {"_biggestsupplier_levelprocess", "IGS"},
      {"_biggestconsumer_levelprocess", "IGS"},
      {"CEFAssessmentChart", ""},
      {"CEFAssessmentMenu", ""},
      {"datacefreport", ""},
      {"dataocirtrancesummarybox", ""},
      {"MasterFilter", "IGS"}};
  return all;
}

class FailedReadsTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    profile_.DefaultAdminLogin = "chief";
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_);
    appDir_ = (fs::temp_directory_path() / ("failedreads-" + toolkit::RandomString(8))).string();
    fs::create_directories(appDir_);
    base_->Path = appDir_;
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::FmiController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirAnalysisController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DailyStatsController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirTrancheV2Controller>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirTrancheController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetDuplicateController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::WidgetAnalysisController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CEFAssessmentController>(base_)));
    ASSERT_NO_FATAL_FAILURE(
        Register(std::make_shared<live::ReportControlVerificationController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::RegulatoryReportingController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DashboardController>(base_)));
    // The summary box of the last run reads through a connection of its own:
    // the seam again, which that route closes when done.
    base_->OpenOwnConnection = [seam = faulty_]() {
      return toolkit::Outcome<std::shared_ptr<holdra::IConnection>>{seam->Borrowed(), {}};
    };
    user_ = NewSession("pat", "pw-pat");
    for (const Coll& c : Collections()) {
      for (int i = 0; i < 3; ++i) Put(c.name, Record(c.name, i, c.type));
    }
    // Outside vendors of the supplier-side external summary.
    for (int i = 3; i < 6; ++i) Put("RawOCIRTranche", Record("RawOCIRTranche", i, "FMI_TPS"));
  }
  void TearDown() override {
    server_.reset();
    base_.reset();
    std::error_code ec;
    fs::remove_all(appDir_, ec);
    RouteTest::TearDown();
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
  std::string appDir_;
};

// The failure form a route answers.
enum class Form {
  Envelope,      // the envelope: IsError, the failure's text, no Data
  EmptyTextData,  // the envelope with Data "" (the daily statistics' own form)
};

struct Case {
  std::string route, body;
  std::string collection;  // the read that fails
  std::int64_t after;      // documents handed over before it fails
  Form form = Form::Envelope;
};

// Every route whose figures are folded from its reads, each with a read of
// it made to fail.
std::vector<Case> FigureRoutes() {
  const std::string business = R"({"Business":["Cat"]})";
  return {
      // FMI lists and charts
      {"fmi/getfmilist", "{}", "FilterFMI", 1},
      {"fmi/getfmiperoriginatingbusiness", "{}", "FilterFMI", 0},
      {"fmi/getfmiperfmicountry", "{}", "FilterFMI", 1},
      {"fmi/getfmiperaccesscountry", "{}", "FilterFMI", 1},
      {"fmi/getfmiperreceivercountry", "{}", "FilterFMI", 1},
      {"fmi/getnumberoforiginatingcountry", "{}", "FilterFMI", 1},
      {"fmi/getsumfmiammount", "{}", "FilterFMI", 0},
      {"fmi/getsumfmivolume", "{}", "FilterFMI", 0},
      {"fmi/getcefsupproted", "{}", "FilterFMI", 0},
      {"fmi/getcmgcountry", "{}", "MasterCMGCountry", 1},
      // the CMG countries read as the summary's filter
      {"fmi/getsummaryfmi", R"({"Cmgcountries1":"yes"})", "MasterCMGCountry", 1},
      // FMI summary and donut grid
      {"fmi/getsummaryfmi", "{}", "SummaryFMI", 1},
      {"fmi/getgriddonutfmi", "{}", "SummaryFMI", 1},
      // breakdown modals of the page and the headline figures
      {"ociranalysis/modalprocessname", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/modalthirdlevel", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/modalsla", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/modalcontract", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/summary", "{}", "RawOCIRTranche", 1},
      // summary boxes: from the raw records and from the last run's boxes
      {"ociranalysis/getsummarybox", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/getsummaryboxrev01", R"({"BoxType":"Buildings"})",
       "dataocirtrancesummarybox", 1},
      {"widgetduplicate/getsummaryboxrev01", R"({"BoxType":"Buildings"})",
       "dataocirtrancesummarybox", 1},
      // the analysis charts of the shared frame, the page's and the copies
      {"ociranalysis/suppliercountries", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/suppliertype", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/getdetailchart", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/processbygbs", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/ftebycountry", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/buildingbycountry", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/servicefte", "{}", "RawOCIRTranche", 0},
      {"ociranalysis/ftebycountrylegal", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/getcriticalproviderfte", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/getlocationfte", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/tpsbybusiness", "{}", "RawOCIRTranche", 0},
      {"ociranalysis/systemsperbusiness", "{}", "RawOCIRTranche", 0},
      {"ociranalysis/getcriticalprovider", "{}", "_processcriticalserviceprovider", 1},
      {"ociranalysis/tpsbycountry", "{}", "_tpsbycountry", 0},
      {"ociranalysis/levelbycountry", "{}", "_biggestsupplier_levelprocess", 1},
      {"ociranalysis/getdonutl3processes", "{}", "_donut_byservicetype", 0},
      {"ociranalysis/getdonutservices", "{}", "_donut_byservicetype", 0},
      {"ociranalysis/getdonutservicesfte", "{}", "_donut_servicefte", 0},
      {"ociranalysis/getassetsutilized", "{}", "_assetsutilized", 1},
      {"ociranalysis/getproductnamecef", "{}", "_productnamecef", 0},
      {"ociranalysis/getlegalsignatory", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/suppliercountries", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/getdetailchart", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/processbygbs", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/servicefte", "{}", "RawOCIRTranche", 0},
      {"widgetduplicate/ftebycountry", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/ftebycountrylegal", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/buildingbycountry", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/getcriticalprovider", "{}", "_processcriticalserviceprovider", 1},
      {"widgetduplicate/getlocationfte", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/tpsbycountry", "{}", "_tpsbycountry", 0},
      {"widgetduplicate/levelbycountry", "{}", "_biggestsupplier_levelprocess", 1},
      {"widgetduplicate/getdonutservices", "{}", "_donut_byservicetype", 0},
      {"widgetduplicate/getassetsutilized", "{}", "_assetsutilized", 1},
      {"widgetduplicate/getproductnamecef", "{}", "_productnamecef", 0},
      {"widgetduplicate/getlegalsignatory", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/modalsla", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/getcriticalproviderfte", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/getdonutl3processes", "{}", "_donut_byservicetype", 0},
      {"widgetduplicate/getdonutservicesfte", "{}", "_donut_servicefte", 0},
      {"widgetduplicate/summary", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/systemsperbusiness", "{}", "RawOCIRTranche", 0},
      {"widgetduplicate/tpsbybusiness", "{}", "RawOCIRTranche", 0},
      {"widgetduplicate/getsummarybox", "{}", "RawOCIRTranche", 1},
      // the breakdown's category, process and supplier tables
      {"ociranalysis/receivercategory", "{}", "MasterFilter", 0},
      {"widgetduplicate/receivercategory", "{}", "MasterFilter", 1},
      {"ociranalysis/processnamesuppliertype", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/processnamesuppliertype", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/suppliernamesuppliertype", "{}", "RawOCIRTranche", 1},
      {"widgetduplicate/suppliernamesuppliertype", "{}", "RawOCIRTranche", 1},
      // the raw grid's look-ups, the widget page's owners, the report lists
      {"ocirtranche/getreceivecountry", "{}", "RawOCIRTranche", 1},
      {"ocirtranche/getsuppliercountry", "{}", "RawOCIRTranche", 1},
      {"ocirtranche/getsuppliertype", "{}", "RawOCIRTranche", 1},
      {"widgetanalysis/getmapper", "{}", "RawOCIRTranche", 1},
      {"regulatoryreporting/getreceivercountry", "{}", "dataocirtrancereport", 1},
      {"regulatoryreporting/getreceiverlegalentity", "{}", "dataocirtrancereport", 1},
      // the control-verification grid and the CEF assessment menu
      {"reportcontrolverification/getdatacontrolverification", "{}", "datacefreport", 1},
      {"cefassessment/getdata", "{}", "CEFAssessmentMenu", 1},
      // FTE summaries: filtered, default, pop-ups
      {"receiverview/summaryfteresource", "{}", "FTEResource", 1},
      {"receiverview/summaryfteresourcedefault", "{}", "FTEResource", 1},
      {"receiverview/summaryfteresourcedefault", "{}", "LandingDashboard", 1},
      {"receiverview/getpupupftedonut", "{}", "PopUpDonutFTECountry", 1},
      {"receiverview/getpupupftedonutlegal", "{}", "PopUpDonutFTE", 1},
      // receiver-view summaries and their pop-up grids
      {"receiverview/summaryreceiverintragroup", business, "SummaryIntra", 1},
      {"receiverview/externalsummaryreceiver", business, "SummaryExternal", 1},
      {"receiverview/summaryfmi", R"({"Suppliertype":"FMI"})", "SummaryFMI", 1},
      {"receiverview/summaryreceivernew", business, "SummaryInentity", 1},
      {"receiverview/externalsummarysupplier", "{}", "RawOCIRTranche", 1},
      {"receiverview/getpopupdonut", "{}", "dataocirtrancereport", 0},
      {"receiverview/getpopupentity", "{}", "dataocirtrancereport", 1},
      {"receiverview/getpopupdonutintra", "{}", "dataocirtrancereport", 1},
      // validated-by-country grid
      {"ociranalysis/dgvalidatedcountry", R"({"WorstType":"countrybusinnessvalidated"})",
       "wganalisys_dgvalidatedcountry", 1},
      // daily statistics: the colour thresholds
      {"dailystats/reportdailystatssek", R"({"Flag":"validated"})", "configcolor", 1,
       Form::EmptyTextData},
      {"dailystats/reportdailystatscountrysek", R"({"Flag":"validated"})", "configcolor", 1,
       Form::EmptyTextData},
  };
}

TEST_F(FailedReadsTest, EveryFigureRouteAnswersItsFailureWhenAReadFailsPartWay) {
  for (const Case& c : FigureRoutes()) {
    SCOPED_TRACE(c.route + " over " + c.collection);
    faulty_->Clear();
    const Answer whole = Call(c.route, c.body);
    ASSERT_EQ(whole.status, 200);
    EXPECT_FALSE(whole.IsError()) << whole.body;
    EXPECT_FALSE(whole.json.IsNil()) << whole.body;

    faulty_->FailFetchAfter(c.collection, c.after);
    const int before = faulty_->Queries(c.collection);
    const Answer failed = Call(c.route, c.body);
    ASSERT_EQ(failed.status, 200);
    EXPECT_GT(faulty_->Queries(c.collection), before) << "the route never read the collection";
    EXPECT_TRUE(failed.IsError()) << failed.body;
    EXPECT_NE(failed.Message().find(testsupport::kInjectedFetch), std::string::npos) << failed.body;
    if (c.form == Form::Envelope) {
      EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
    } else {
      EXPECT_EQ(toolkit::JsonString(failed.Map().Get("Data")), R"("")") << failed.body;
    }
  }
  faulty_->Clear();
}

// The dashboard's details of one country read the raw records several
// times (the supplying countries, their figures, the box): whichever of
// those reads fails, the answer is the failure, never bubbles or a box with
// zeros.
TEST_F(FailedReadsTest, TheDashboardsCountryDetailsAnswerTheFailureOfEachOfTheirReads) {
  const std::string route = "dashboard/getdetailstopfive";
  const std::string body = R"({"Country":"C0","Suppliertype":["IGS"]})";
  const int before = faulty_->Queries("RawOCIRTranche");
  const Answer whole = Call(route, body);
  ASSERT_FALSE(whole.IsError()) << whole.body;
  ASSERT_EQ(whole.Map().Get("BoxInfo").ToMap().GetInt("SupplierCountry"), 1) << whole.body;
  const int reads = faulty_->Queries("RawOCIRTranche") - before;
  ASSERT_GE(reads, 3);
  for (int k = 0; k < reads; ++k) {
    SCOPED_TRACE("read " + std::to_string(k + 1) + " of " + std::to_string(reads) + " fails");
    faulty_->Clear();
    int seen = 0;
    // The rule a read found is set before it is made: set at read k, it
    // holds from read k + 1 on.
    if (k == 0) {
      faulty_->NoCursor("RawOCIRTranche");
    } else {
      faulty_->BeforeCursor("RawOCIRTranche", [&, k] {
        if (++seen == k) faulty_->NoCursor("RawOCIRTranche");
      });
    }
    const Answer failed = Call(route, body);
    EXPECT_TRUE(failed.IsError()) << failed.body;
    EXPECT_TRUE(failed.Map().Get("Data").IsNil()) << failed.body;
  }
  faulty_->Clear();
}

// Under a memory ceiling that refuses the reads of the figures' collections
// (each is loaded anew for the request and is larger than the room the
// ceiling leaves, while the session's own records are small and loaded),
// every route answers what it answers without the ceiling, or a failure the
// page sees: never a success with fewer rows, zeros or empty lists. The rooms
// go from one no read fits in to one where the first reads of a route fit
// and a later one is refused.
TEST_F(FailedReadsTest, EveryFigureRouteAnswersWholeOrItsFailureUnderAMemoryCeiling) {
  std::vector<std::string> names;
  const std::string pad(1500, 'p');
  for (const Coll& c : Collections()) {
    names.push_back(c.name);
    std::vector<M> more;
    for (int i = 0; i < 300; ++i) {
      M r = Record(c.name, i % 3, c.type);
      if (!GroupedCollection(c.name) && std::string(c.name) != "wganalisys_dgvalidatedcountry") {
        r.Set("_id", Value(std::string(c.name) + "-more-" + std::to_string(i)));
        r.Set("note", Value(pad));
      } else {
        // Grouped records: the group's fields are their id.
        M id = r.Get("_id").ToMap();
        id.Set("seq", Value(std::int64_t(i)));
        id.Set("note", Value(pad));
      }
      more.push_back(r);
    }
    ASSERT_FALSE(Raw()->InsertMany(DbName(), c.name, more)) << c.name;
  }
  std::vector<std::pair<std::string, std::string>> routes;
  std::set<std::string> seen;
  for (const Case& c : FigureRoutes()) {
    if (seen.insert(c.route + " " + c.body).second) routes.emplace_back(c.route, c.body);
  }
  const CeilingWalk walk = WalkUnderCeilings(routes, names, {64, 512, 640, 768, 896, 1024});
  // The ceiling bit: the tightest room refused almost every route, the
  // rooms between let the first reads of some through.
  EXPECT_GT(walk.refusedAtFirst, int(routes.size()) / 2) << walk.refused << " refused, " << walk.whole << " whole";
  EXPECT_GT(walk.whole, 0);
}

TEST_F(FailedReadsTest, AnExportWhoseReadFailsPartWayEndsFailedAndNeverDone) {
  // The same export, once whole and once failing after the first row.
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing ? "failing" : "whole");
    faulty_->Clear();
    if (failing) faulty_->FailFetchAfter("InventoryFMI", 1);
    const M start = Call("fmi/getexceldefault", "{}").Map();
    ASSERT_TRUE(start.Get("Success").AsBool() && *start.Get("Success").AsBool())
        << toolkit::JsonString(Value(start));
    const std::string name = start.GetString("msg");
    M poll;
    for (int i = 0; i < 600; ++i) {
      poll = Call("ocirtranchev2/getjobstatus", R"({"Jobid":")" + name + R"("})").Map();
      if (poll.GetString("status") == "Done" || !poll.GetString("error").empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!failing) {
      EXPECT_EQ(poll.GetString("status"), "Done") << toolkit::JsonString(Value(poll));
      EXPECT_TRUE(fs::exists(start.GetString("path") + name));
      continue;
    }
    EXPECT_EQ(poll.GetString("status"), "Running") << toolkit::JsonString(Value(poll));
    EXPECT_NE(poll.GetString("error").find(testsupport::kInjectedFetch), std::string::npos)
        << toolkit::JsonString(Value(poll));
    EXPECT_FALSE(fs::exists(start.GetString("path") + name));
  }
  faulty_->Clear();
}

}  // namespace
