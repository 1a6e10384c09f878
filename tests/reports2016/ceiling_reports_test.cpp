// The report pages' look-ups and grids (control verification, status and
// regulatory reporting) of each edition walked under a memory ceiling: each
// answers its whole answer or a failure the page sees, never a shorter list
// or an empty grid as a success. The bodies are those the pages send.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "edition/analysis/kept.h"
#include "edition/analysis/keptlong.h"
#include "2016/controllers/regulatoryreporting.h"
#include "2016/controllers/reportcontrolverification.h"
#include "2016/controllers/statusreporting.h"
#include "2016/webext/profile.h"
#include "live/controllers/regulatoryreporting.h"
#include "live/controllers/reportcontrolverification.h"
#include "live/controllers/statusreporting.h"
#include "docstore/embedded/embedded.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "storelimits.h"
#include "toolkit/memceiling.h"

namespace {

using toolkit::M;
using toolkit::Value;

class ReportsUnderCeilingTest : public testsupport::RouteTest,
                                public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    const bool y2016 = GetParam() == "2016";
    StartEditionRoutes(y2016 ? ed2016::Profile() : live::Profile(), nullptr, "/" + GetParam() + "/");
    const wendle::ResponseConfig cfg = AppConfig();
    if (y2016) {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::ReportControlVerificationController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::StatusReportingController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::RegulatoryReportingController>(base_), cfg));
    } else {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReportControlVerificationController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::StatusReportingController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::RegulatoryReportingController>(base_), cfg));
    }
    user_ = NewSession("pat", "pw-pat");
  }

  // n records of coll, each with a pad so that a reload of the collection
  // needs more room than the tightest ceiling leaves; the text fields take a
  // few values each, so that every look-up lists several.
  void Fill(const std::string& coll, int n) {
    const std::string tps = profile_.Reports.OutsideSupplierType;
    std::vector<M> docs;
    for (int i = 0; i < n; ++i) {
      const std::string a = std::to_string(i % 4), b = std::to_string(i % 3);
      M d{{"receivercountry", Value("RC" + a)},
          {"receiverlegalentity", Value("RLE" + a + b)},
          {"suppliercountry", Value("SC" + b)},
          {"supplierlegalentity", Value("SLE" + b + a)},
          {"categoryname_", Value("Cat" + b)},
          {"productfunction", Value("PF" + a)},
          {"suppliertype", Value(i % 2 ? tps : std::string("IGS"))},
          {"servicedescription", Value("Service " + std::to_string(i))},
          {"status", Value("C")},
          {"barriertype", Value("No SLA")},
          {"barrierstartdate", Value(toolkit::Time::Now())},
          // the control-verification records' own fields
          {"countryname", Value("RC" + a)},
          {"categoryname", Value("Cat" + b)},
          {"subgroupname", Value("PF" + a)},
          // the saved report configurations'
          {"username", Value("pat")},
          {"Submenu", Value("ControlVerification")},
          {"note", Value(std::string(1500, 'p'))}};
      // The barrier records are read through their model, which keeps
      // object ids.
      if (coll != "dataocirtrancereport") d.Set("_id", Value(coll + "-" + std::to_string(i)));
      docs.push_back(d);
    }
    ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, docs)) << coll;
  }
};

// A route, the body its page sends and a text its whole answer holds (so
// that an empty answer cannot pass for a whole one).
struct ReportRoute {
  std::string route, body, holds;
};

TEST_P(ReportsUnderCeilingTest, LookUpsAndGridsAnswerWholeOrTheirFailure) {
  const std::vector<std::string> colls = {"dataocirtrancereport", "datacefreport", "datacefreport-listlastcef",
                                          "datacefreport-listnextcef", "reportconfig"};
  // The regulatory grid's answer, kept whole for the report's contents,
  // would answer every room without a read: nothing is kept among the long
  // answers here, so that the grid reads under each ceiling.
  struct KeepNoLongAnswers {
    KeepNoLongAnswers() { edition::analysis::KeptLongAnswers::Shared().SetLimits({0, 0, 0}); }
    ~KeepNoLongAnswers() { edition::analysis::KeptLongAnswers::Shared().SetLimits({}); }
  } keepNoLongAnswers;
  for (const std::string& c : colls) ASSERT_NO_FATAL_FAILURE(Fill(c, 300));
  const std::string cv = R"({"Country":"","Business":"","LegalEntity":[],"Product":[]})";
  const std::string status =
      R"({"ReceivingCountry":"","SupplierCountry":"","Business":"","Suppliertype":"","ReceiverLegalEntity":[],)"
      R"("SupplierLegalEntity":[],"Product":[]})";
  const std::string regulatory =
      R"({"ReceivingCountry":"","SupplierCountry":"","Business":"","ReceiverLegalEntity":[],)"
      R"("SupplierLegalEntity":[],"Product":[]})";
  const std::vector<ReportRoute> table = {
      {"reportcontrolverification/getbusinessfunction", cv, R"("_id":"Cat2")"},
      {"reportcontrolverification/getcountry", cv, R"("_id":"RC3")"},
      {"reportcontrolverification/getproduct", cv, R"("_id":"PF3")"},
      {"reportcontrolverification/getlistlastcef", "{}", R"("_id":"datacefreport-listlastcef-299")"},
      {"reportcontrolverification/getlistnextcef", "{}", R"("_id":"datacefreport-listnextcef-299")"},
      {"reportcontrolverification/getnameconfig", R"({"Submenu":"ControlVerification"})",
       R"("_id":"reportconfig-299")"},
      {"statusreporting/getbusinessfunction", status, R"("_id":"Cat2")"},
      {"statusreporting/getdatagridstatus",
       R"({"ReceiverCountry":"","SupplierCountry":"","Categoryname":"","Suppliertype":"","ReceiverLegalEntity":[],)"
       R"("SupplierLegalEntity":[],"Productfunction":[],"Take":15,"Skip":0,"Sort":[]})",
       R"("Count":300)"},
      {"statusreporting/getproduct", status, R"("_id":"PF3")"},
      {"statusreporting/getreceiverlegalentity", status, R"("_id":"RLE32")"},
      {"statusreporting/getsupplierlegalentity", status, R"("_id":"SLE23")"},
      {"statusreporting/getsuppliertype", status, R"("_id":"IGS")"},
      {"regulatoryreporting/getbusinessfunction", regulatory, R"("_id":"Cat2")"},
      {"regulatoryreporting/getdatagridregulatory", regulatory, R"("servicedescription":"Service 299")"},
      {"regulatoryreporting/getproduct", regulatory, R"("_id":"PF3")"},
      {"regulatoryreporting/getsupplierlegalentity", regulatory, R"("_id":"SLE23")"},
  };
  std::vector<std::pair<std::string, std::string>> routes;
  for (const ReportRoute& r : table) {
    const Answer a = Call(r.route, r.body);
    EXPECT_NE(a.body.find(r.holds), std::string::npos) << r.route << " " << r.body << ": " << a.body;
    routes.emplace_back(r.route, r.body);
  }
  const std::vector<std::int64_t> rooms = {16, 64, 512, 640, 768, 896, 1024, 1536};
  // At the tightest room every route's read is refused, and says why (the
  // lists kept for the report's contents are let go first, so each reads).
  for (const ReportRoute& r : table) {
    (void)docstore::embedded::Unload(DbName(), colls);
    edition::analysis::KeptAnswers::Shared().Clear();
    Answer a;
    {
      testsupport::CeilingScope ceiling(rooms.front() << 10);
      a = Call(r.route, r.body);
    }
    EXPECT_TRUE(a.overCeiling || a.Message().find(toolkit::kOverCeilingText) != std::string::npos)
        << r.route << " " << r.body << ": " << a.body;
  }
  const CeilingWalk walk = WalkUnderCeilings(routes, colls, rooms);
  // The tightest room refused most routes; some room let some through whole.
  EXPECT_GT(walk.refusedAtFirst, int(routes.size()) / 2) << walk.refused << " refused, " << walk.whole << " whole";
  EXPECT_GT(walk.whole, 0) << walk.refused << " refused";
}

INSTANTIATE_TEST_SUITE_P(Editions, ReportsUnderCeilingTest, ::testing::Values("live", "2016"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           return p.param == "2016" ? std::string("Y2016") : p.param;
                         });

}  // namespace
