// The live pages' look-ups, maps, grids and tooltips that no figure walk
// reaches (the FMI page's filters, summary map, tabular view and tooltips,
// the initiative matrix and filters, two analysis charts, the CEF assessment menu's
// legal entities), walked under a memory ceiling: each answers its whole
// answer or a failure the page sees, never a shorter list, zeros or an empty
// grid as a success. The bodies are those the pages send.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "live/controllers/cefassessment.h"
#include "live/controllers/fmi.h"
#include "live/controllers/initiative.h"
#include "live/controllers/ociranalysis.h"
#include "docstore/embedded/embedded.h"
#include "faultconn.h"
#include "routefixture.h"
#include "storelimits.h"
#include "toolkit/memceiling.h"

namespace {

using toolkit::M;
using toolkit::Value;

class PagesUnderCeilingTest : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Reads go through the fault seam (with no rule set, the store's own).
    faulty_ = std::make_shared<testsupport::FaultConnection>(conn_);
    StartRoutes(faulty_);
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::FmiController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::InitiativeController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::OcirAnalysisController>(base_)));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::CEFAssessmentController>(base_)));
    user_ = NewSession("pat", "pw-pat");
  }

  // n records of coll, each with a pad of `pad` bytes so that a reload of
  // the collection needs more room than the tightest ceiling leaves; the
  // text fields take a few values each, so that every look-up lists several.
  void Fill(const std::string& coll, int n, std::size_t pad, bool grouped = false) {
    std::vector<M> docs;
    for (int i = 0; i < n; ++i) {
      const std::string a = std::to_string(i % 4), b = std::to_string(i % 3);
      M d{{"receivercountry", Value("RC" + a)},
          {"receiverlegalentity", Value("RLE" + a + b)},
          {"suppliercountry", Value("SC" + b)},
          {"supplierlegalentity", Value("SLE" + b + a)},
          {"categoryname_", Value("Cat" + b)},
          {"productfunction", Value("PF" + a)},
          {"suppliername", Value("FMI " + a)},
          {"vendorname", Value("Vendor " + b)},
          {"functionname", Value("Function " + a)},
          {"parentprocessname", Value("Parent " + b)},
          {"FMi_Country_name", Value("FC" + a)},
          {"FMI_CATEGORY_NAME", Value("Category " + b)},
          {"class1", Value("internal")},
          {"class2", Value("direct")},
          {"classification", Value(i % 2 ? "internal direct" : "external")},
          // the initiative matrix shows FMI suppliers alone
          {"suppliertype", Value(coll == "InitiativeFMI" ? "FMI" : i % 2 ? "IGS" : "Teams")},
          {"barriertype", Value(i % 2 ? "No SLA" : "Non-Compliant SLA")},
          // the CEF assessment menu's and the country tables' own fields
          {"country", Value("RC" + a)},
          {"legal", Value("RLE" + a + b)},
          {"longitude", Value(10.0 + i % 4)},
          {"latitude", Value(20.0 + i % 4)},
          {"zoom", Value(std::int64_t(3))},
          {"note", Value(std::string(pad, 'p'))}};
      if (grouped) {
        // The grouped collections keep the fields under "_id".
        d.Set("seq", Value(std::int64_t(i)));
        docs.push_back(M{{"_id", Value(d)}});
      } else {
        // The CMG list names two of the receiving countries.
        d.Set("_id", Value(coll == "MasterCMGCountry" && i < 2 ? "RC" + a : coll + "-" + std::to_string(i)));
        docs.push_back(d);
      }
    }
    ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, docs)) << coll;
  }

  // A route, the body its page sends and a text its whole answer holds (so
  // that an empty answer cannot pass for a whole one).
  struct Route {
    std::string route, body, holds;
  };

  // Walks the routes under rooms from "no read fits" to "every read fits":
  // the tightest refuses most of them, some room lets some through whole.
  void Walk(const std::vector<Route>& table, const std::vector<std::string>& collections,
            const std::vector<std::int64_t>& rooms) {
    std::vector<std::pair<std::string, std::string>> routes;
    for (const Route& r : table) {
      const Answer a = Call(r.route, r.body);
      EXPECT_NE(a.body.find(r.holds), std::string::npos) << r.route << " " << r.body << ": " << a.body;
      routes.emplace_back(r.route, r.body);
    }
    // At the tightest room every route is refused, and says why.
    for (const Route& r : table) {
      (void)docstore::embedded::Unload(DbName(), collections);
      Answer a;
      {
        testsupport::CeilingScope ceiling(rooms.front() << 10);
        a = Call(r.route, r.body);
      }
      const std::string why = a.Message().empty() ? a.Map().GetString("ErrorMsg") : a.Message();
      EXPECT_TRUE(a.overCeiling || why.find(toolkit::kOverCeilingText) != std::string::npos)
          << r.route << " " << r.body << ": " << a.body;
    }
    const CeilingWalk walk = WalkUnderCeilings(routes, collections, rooms);
    EXPECT_GT(walk.refusedAtFirst, int(routes.size()) / 2)
        << walk.refused << " refused, " << walk.whole << " whole";
    EXPECT_GT(walk.whole, 0) << walk.refused << " refused";
  }

  std::shared_ptr<testsupport::FaultConnection> faulty_;
};

// From a room no read fits in to one every read fits in.
const std::vector<std::int64_t> kRooms = {16, 256, 512, 640, 768, 896, 1024, 1536, 2048};

// The selection the FMI page sends with every look-up, the summary map and
// the tooltip; the grid adds its page.
const std::string kFmiSelection =
    R"("Class1":"all","Class2":"all","Cmgcountries1":"","Cmgcountries2":"","Cmgcountries3":"",)"
    R"("Receivercountry":[],"Receiverlegalenitity":[],"Suppliercountry":[],"Supplierlegalentity":[],)"
    R"("Business":[],"Productfunction":[],"Suppliername":[],"Fmicountryname":[],"Fmicategory":[],)"
    R"("Vendorname":[])";

TEST_F(PagesUnderCeilingTest, FmiLookUpsMapsGridAndTooltipsAnswerWholeOrTheirFailure) {
  const std::vector<std::string> colls = {"FilterFMI", "InventoryFMI", "MasterCMGCountry", "MasterCountry",
                                          "CountryLocation"};
  // The country table, read before the figures, is the larger: some rooms
  // refuse it and let the figures' read through.
  for (const std::string& c : colls) ASSERT_NO_FATAL_FAILURE(Fill(c, 300, c == "CountryLocation" ? 4000 : 1500));
  const std::string plain = "{" + kFmiSelection + "}";
  // The CMG switch on: the CMG list (two of the countries) is read as the filter.
  const std::string cmg = R"({"Class1":"all","Class2":"all","Cmgcountries1":"yes","Cmgcountries2":"",)"
                          R"("Cmgcountries3":"","Receivercountry":[]})";
  const std::vector<Route> routes = {
      {"fmi/filterbusiness", plain, R"("_id":"Cat2")"},
      {"fmi/filterfmicategory", plain, R"("_id":"Category 2")"},
      {"fmi/filterfmicountryname", plain, R"("_id":"FC3")"},
      {"fmi/filterproductfunction", plain, R"("_id":"PF3")"},
      {"fmi/filterreceivercountry", plain, R"("_id":"RC3")"},
      {"fmi/filterreceiverlegal", plain, R"("_id":"RLE32")"},
      {"fmi/filtersuppliercountry", plain, R"("_id":"SC2")"},
      {"fmi/filtersupplierlegal", plain, R"("_id":"SLE23")"},
      {"fmi/filtersuppliername", plain, R"("_id":"FMI 3")"},
      {"fmi/filtervendorname", plain, R"("_id":"Vendor 2")"},
      {"fmi/getcountryname", "{}", R"("country":"RC3")"},
      {"fmi/getdefaultfmisummarymap", plain, R"("SecondaryID":"RC3")"},
      {"fmi/getfmisummarymap", "{" + kFmiSelection + R"(,"Center":"receivercountry","Branch":"suppliercountry"})",
       R"("SecondaryID":"SC2")"},
      {"fmi/getdetailtooltip", "{" + kFmiSelection + R"(,"DetailField":"FMI"})", R"("FMI 3")"},
      {"fmi/gettabularview",
       "{" + kFmiSelection + R"(,"ItemPerPage":25,"StartPage":1,"Filter":{"Logic":"","Filters":[]}})",
       R"("Total":300)"},
      {"fmi/filterreceivercountry", cmg, R"("_id":"RC1")"},
      {"fmi/getdefaultfmisummarymap", cmg, R"("SecondaryID":"RC1")"},
  };
  ASSERT_NO_FATAL_FAILURE(Walk(routes, colls, kRooms));
}

TEST_F(PagesUnderCeilingTest, InitiativeMatrixAndFiltersChartsAndCefLegalEntitiesAnswerWholeOrTheirFailure) {
  const std::vector<std::string> colls = {"InitiativeFMI", "dataocirtrancereport", "_donut_byservicetype",
                                          "CEFAssessmentMenu"};
  for (const std::string& c : colls) ASSERT_NO_FATAL_FAILURE(Fill(c, 300, 1500, c == "_donut_byservicetype"));
  const std::string initiative =
      R"({"Receivercountry":[],"Receiverlegalentity":[],"Suppliercountry":[],"Supplierlegalentity":[],)"
      R"("Classification":[]})";
  const std::string lists =
      R"("ReceiverCountry":[],"ReceiverLegalEntity":[],"SupplierCountry":[],"SupplierLegalEntity":[],)"
      R"("LegalSignatory":[],"Categoryname":[],"Suppliertype":[],"Pfpcritical":[],"Cefcritical":[],)"
      R"("Productfunction":[],"Region":[],"Functiontype":[],"Parentprocessname":[],"GPO":[])";
  const std::vector<Route> routes = {
      {"initiative/filterclassification", initiative, R"("_id":"internal direct")"},
      {"initiative/filterreceivercountry", initiative, R"("_id":"RC3")"},
      {"initiative/filterreceiverlegal", initiative, R"("_id":"RLE32")"},
      {"initiative/filtersuppliercountry", initiative, R"("_id":"SC2")"},
      {"initiative/filtersupplierlegal", initiative, R"("_id":"SLE23")"},
      {"initiative/getdata", R"({"Receivercountry":[],"Receiverlegalentity":[],"Suppliercountry":[],)"
                             R"("Supplierlegalentity":[],"Classification":[],"MatrixForm":false})",
       R"("SupplierName":"FMI 3")"},
      {"initiative/getdata", R"({"Receivercountry":[],"Receiverlegalentity":[],"Suppliercountry":[],)"
                             R"("Supplierlegalentity":[],"Classification":[],"MatrixForm":true})",
       R"("Productfunction":"PF3")"},
      {"ociranalysis/barriersbar", "{" + lists + R"(,"Flag":"barriertype"})", R"("No SLA")"},
      {"ociranalysis/getdonutl3processes2", "{" + lists + "}", R"("IGS")"},
      {"cefassessment/getlegalentity2",
       R"({"ReceivingCountry":"","LegalEntity":[],"Business":[],"Productfunction":[]})", R"("_id":"RLE32")"},
  };
  ASSERT_NO_FATAL_FAILURE(Walk(routes, colls, kRooms));
}

// The inventory grid reads its count, then its page: a page read failing
// part-way is that failure, never the rows read before it beside the whole
// count. A page the database refuses (a negative skip) still has no rows.
TEST_F(PagesUnderCeilingTest, TabularViewAnswersAPageReadFailingPartWayAsItsFailure) {
  ASSERT_NO_FATAL_FAILURE(Fill("InventoryFMI", 30, 10));
  const std::string page = "{" + kFmiSelection + R"(,"ItemPerPage":25,"StartPage":1})";
  const M whole = Call("fmi/gettabularview", page).Map();
  ASSERT_EQ(whole.GetInt("Total"), 30);
  ASSERT_EQ(whole.Get("Data").AsList()->size(), 25u);
  // The count's one row goes through; the page fails after two records.
  faulty_->FailFetchAfter("InventoryFMI", 2);
  const Answer cut = Call("fmi/gettabularview", page);
  EXPECT_TRUE(cut.IsError()) << cut.body;
  EXPECT_NE(cut.Message().find(testsupport::kInjectedFetch), std::string::npos) << cut.body;
  EXPECT_TRUE(cut.Map().Get("Data").IsNil()) << cut.body;
  faulty_->Clear();
  const Answer before = Call("fmi/gettabularview", "{" + kFmiSelection + R"(,"ItemPerPage":25,"StartPage":0})");
  EXPECT_FALSE(before.IsError()) << before.body;
  EXPECT_EQ(before.Map().GetInt("Total"), 30) << before.body;
  EXPECT_EQ(before.Map().Get("Data").AsList()->size(), 0u) << before.body;
}

}  // namespace
