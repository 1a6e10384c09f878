// Every route that answers figures folded from its reads, walked with each
// read failing part-way (or at once where the read yields one row): the
// route answers its failure form, never figures from part of the rows as a
// success. Each route is first called without a failure, so a route that
// fails anyway cannot pass.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/dailystats.h"
#include "live/controllers/fmi.h"
#include "live/controllers/ociranalysis.h"
#include "live/controllers/ocirtranchev2.h"
#include "live/controllers/receiverview.h"
#include "routefixture.h"
#include "toolkit/bytes.h"

namespace {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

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
      {"psgid", Value("P" + n)}};
  if (coll == "wganalisys_dgvalidatedcountry") {
    // The grid reads grouped records: the fields under "_id".
    M id = M::Make();
    for (const char* f : {"categoryname_", "receivercountry", "status", "psgid", "suppliertype"}) {
      id.Set(f, d.Get(f));
    }
    return M{{"_id", Value(id)}};
  }
  return d;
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
    user_ = NewSession("pat", "pw-pat");
    struct Coll {
      const char* name;
      const char* type;
    };
    for (const Coll& c : std::vector<Coll>{{"FilterFMI", "FMI_TPS"},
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
                                           {"configcolor", ""}}) {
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

TEST_F(FailedReadsTest, EveryFigureRouteAnswersItsFailureWhenAReadFailsPartWay) {
  const std::string business = R"({"Business":["Cat"]})";
  const std::vector<Case> cases = {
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
      // FMI summary and donut grid
      {"fmi/getsummaryfmi", "{}", "SummaryFMI", 1},
      {"fmi/getgriddonutfmi", "{}", "SummaryFMI", 1},
      // breakdown modals of the page and the headline figures
      {"ociranalysis/modalprocessname", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/modalthirdlevel", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/modalsla", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/modalcontract", "{}", "RawOCIRTranche", 1},
      {"ociranalysis/summary", "{}", "RawOCIRTranche", 1},
      // summary boxes
      {"ociranalysis/getsummarybox", "{}", "RawOCIRTranche", 1},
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
  for (const Case& c : cases) {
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
