// The bubble maps of the receiver view, the supplier view and the dashboard
// of both editions place each bubble from the country table
// ("CountryLocation"). A read of that table that fails while the figures'
// reads go through is the map's failure, never every bubble at 0, 0 as a
// success. The table is read through the data-layer fault seam.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "2016/controllers/dashboard.h"
#include "2016/controllers/receiverview.h"
#include "2016/controllers/supplierview.h"
#include "2016/webext/profile.h"
#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/dashboard.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/supplierview.h"
#include "live/helper/places.h"
#include "live/webext/profile.h"
#include "editionseam.h"
#include "routefixture.h"

namespace {

using toolkit::M;
using toolkit::Value;

constexpr const char* kMapsChief = "chief";

// The fixture runs once per edition. SetUp registers that edition's three controllers, signs in
// and stores the records; the tests then post to the routes through Call and arm faults on
// faulty_, by collection name, to cut a read short.
class MapLocationsTest : public failedreads::EditionSeamTest {
 protected:
  // Register and Fill use fatal assertions, which only return from the function they stand in.
  // ASSERT_NO_FATAL_FAILURE passes such a failure on, so SetUp stops there and GoogleTest skips
  // the test body instead of running it on half a setup.
  void SetUp() override {
    StartEdition(kMapsChief, false);
    const wendle::ResponseConfig cfg = AppConfig();
    if (Is2016()) {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::ReceiverViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::SupplierViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<ed2016::DashboardController>(base_), cfg));
    } else {
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::ReceiverViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::SupplierViewController>(base_), cfg));
      ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::DashboardController>(base_), cfg));
    }
    SignInAdministrator(kMapsChief, "pw-chief");
    ASSERT_NO_FATAL_FAILURE(Fill());
  }

  // A few records in every collection the maps read, with the fields of
  // both sides, so that each map has bubbles to place.
  void Fill() {
    // Every collection gets the same six documents apart from _id, so a map finds its fields
    // whichever of these it reads. A collection that a listed map comes to need must be added
    // here.
    const std::vector<std::string> colls = {"TooltipMap", "TooltipMapFMI", "TooltipRowDetails", "FTEResource",
                                            "LineColor", "CountryLocation", "BuildingLocation",
                                            "RawOCIRTranche"};
    for (const std::string& coll : colls) {
      std::vector<M> docs;
      for (int i = 0; i < 6; ++i) {
        // i % 3 gives three values used twice: records 0 and 3 both hold RC0, SLE0 and B0. The
        // supplier country is shifted by one, so record 0 is received in RC0 and supplied from
        // RC1, and no record has the same country on both sides.
        const std::string a = std::to_string(i % 3);
        // The collection name and index keep _id unique within a collection, as in TooltipMap-0 to
        // TooltipMap-5.
        docs.push_back(M{{"_id", Value(coll + "-" + std::to_string(i))},
                         {"receivercountry", Value("RC" + a)},
                         {"suppliercountry", Value("RC" + std::to_string((i + 1) % 3))},
                         {"receiverlegalentity", Value("RLE" + a)},
                         {"supplierlegalentity", Value("SLE" + a)},
                         {"legalcontractsignatory", Value("SIG" + a)},
                         {"suppliertype", Value(i % 2 ? "IGS" : "TPS")},
                         {"suppliername", Value("Supplier " + a)},
                         {"vendorname", Value("Vendor " + a)},
                         {"functionname", Value("Function " + a)},
                         {"parentprocessname", Value("Parent " + a)},
                         {"processname", Value("Process " + a)},
                         {"categoryname_", Value("Cat" + a)},
                         {"active", Value("Y")},
                         {"country", Value("RC" + a)},
                         {"buildingname", Value("B" + a)},
                         {"fte", Value(std::int64_t(2))},
                         {"servicefte", Value(std::int64_t(1))},
                         {"longitude", Value(10.0 + i % 3)},
                         {"latitude", Value(20.0 + i % 3)},
                         {"zoom", Value(std::int64_t(4))}});
      }
      ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, docs)) << coll;
    }
  }

};

// Both flags default to true, so an entry of two fields runs in both editions, and one ending in
// true, false runs in live alone.
struct MapRoute {
  std::string route, body;
  bool live = true, in2016 = true;
};

// RC0 and IGS match record 3 of Fill, and the lists are empty, so the request names a country with
// stored figures without narrowing them further.
const std::string kLanding =
    R"({"ReceivingCountry":"RC0","LegalEntity":[],"Business":[],"Parentprocessname":[],"Processname":[],)"
    R"("Productfunction":[],"Suppliername":[],"Fmitype":[],"Classification":[],"Suppliertype":"","Flag":"IGS"})";

TEST_P(MapLocationsTest, ACountryTableReadThatFailsIsTheMapsFailureNeverBubblesAtZero) {
  const std::vector<MapRoute> routes = {
      {"receiverview/getdetailsreceiver", kLanding},
      {"receiverview/getdetailsreceiverexternal", kLanding},
      {"receiverview/getdetailsreceiverfmi", kLanding, true, false},
      {"receiverview/getdetailsreceiverinentity", kLanding},
      {"receiverview/getdetailsreceivernew", kLanding},
      {"receiverview/getdefaultreceiver", kLanding},
      {"receiverview/getdefaultreceivernew", kLanding},
      {"supplierview/getdetailssupplier", kLanding},
      {"supplierview/getdetailssupplierexternal", kLanding},
      {"supplierview/getdetailssupplierfmi", kLanding, true, false},
      {"supplierview/getdefaultsupplier", kLanding},
      {"dashboard/gettopfive", R"({"Suppliertype":["IGS","TPS"]})"},
      {"dashboard/getdetailstopfive", R"({"Country":"RC0","Suppliertype":["IGS","TPS"]})"},
      {"dashboard/gettopfiveoldversion", "{}"},
  };
  int checked = 0;
  for (const MapRoute& r : routes) {
    if (Is2016() ? !r.in2016 : !r.live) continue;
    // The fault armed at the end of the previous pass would otherwise still cut this route's
    // first, whole read.
    faulty_->Clear();
    // The count is taken just before the call and compared as a difference, so reads made by
    // earlier routes do not count for this one.
    const int before = faulty_->Queries("CountryLocation");
    const Answer whole = Call(r.route, r.body);
    ASSERT_EQ(whole.status, 200) << r.route << ": " << whole.body;
    // Every map listed reads the country table.
    EXPECT_GT(faulty_->Queries("CountryLocation"), before) << r.route;
    EXPECT_FALSE(whole.IsError()) << r.route << ": " << whole.body;
    // The country table fails after two of its six records; the figures
    // read whole.
    faulty_->FailFetchAfter("CountryLocation", 2);
    const Answer cut = Call(r.route, r.body);
    // A refused map still answers 200; the failure is told by the error flag and message in the
    // body, so the status alone proves nothing.
    EXPECT_EQ(cut.status, 200) << r.route;
    EXPECT_TRUE(cut.IsError()) << r.route << ": " << cut.body;
    // Looking for the injected text ties the error to the armed fault, so a route failing for
    // another reason does not pass.
    EXPECT_NE(cut.Message().find(testsupport::kInjectedFetch), std::string::npos) << r.route << ": " << cut.body;
    EXPECT_TRUE(cut.Map().Get("Data").IsNil()) << r.route << ": " << cut.body;
    // The whole body is searched because an empty Data would not show bubbles placed under some
    // other key.
    EXPECT_EQ(cut.body.find("coordinates"), std::string::npos) << r.route << ": " << cut.body;
    ++checked;
  }
  // Of the 14 entries, 12 run in 2016 and all 14 in live. The floor catches a table or flag change
  // that would let the loop pass with few routes tried.
  EXPECT_GE(checked, 12);
}

// The building map reads the building table beside the country table: its
// failure is the map's failure too, and the building tables say so.
TEST_P(MapLocationsTest, ABuildingTableReadThatFailsIsTheBuildingMapsFailure) {
  // The fault stays armed until Clear, so this one call covers both the route and the direct
  // GetLocationBuilding read below.
  faulty_->FailFetchAfter("BuildingLocation", 2);
  const Answer cut = Call("receiverview/getdetailsreceivernew", kLanding);
  EXPECT_TRUE(cut.IsError()) << cut.body;
  EXPECT_NE(cut.Message().find(testsupport::kInjectedFetch), std::string::npos) << cut.body;
  EXPECT_TRUE(cut.Map().Get("Data").IsNil()) << cut.body;
  // The live helper is called directly in both editions' runs, and reports a failed read in err
  // beside its building entries, so a caller must check err before using them.
  const live::BuildingLocations part = live::GetLocationBuilding(faulty_);
  EXPECT_NE(part.err.Text().find(testsupport::kInjectedFetch), std::string::npos);
  faulty_->Clear();
  const live::BuildingLocations whole = live::GetLocationBuilding(faulty_);
  EXPECT_FALSE(whole.err) << whole.err.Text();
  // Six records name only B0, B1 and B2, each twice, so three entries mean that repeated names
  // were merged.
  EXPECT_EQ(whole.building.size(), 3u);
  const Answer full = Call("receiverview/getdetailsreceivernew", kLanding);
  EXPECT_FALSE(full.IsError()) << full.body;
  // With the fault cleared the same request succeeds, and B0, the building of the RC0 records,
  // shows that the building data reaches the answer.
  EXPECT_NE(full.body.find(R"("SecondaryID":"B0")"), std::string::npos) << full.body;
}

INSTANTIATE_TEST_SUITE_P(Editions, MapLocationsTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "e" + info.param; });

}  // namespace
