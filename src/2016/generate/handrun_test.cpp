// The end of the 2016 run: the eight view collections rebuilt in turn over
// the edition's database.
#include "2016/generate/handrun.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "acl/testing_store.h"
#include "edition/engines/handrun.h"
#include "faultconn.h"

namespace ed2016::generate {
namespace {

using toolkit::M;
using toolkit::Value;

// The controller gets the store's own connection, so the rebuilds write to the same database that
// Put fills and Docs reads.
class RebuildHandRun : public acl::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    profile_.Name = "2016";
    base_ = std::make_unique<edition::BaseController>(profile_);
    base_->Ctx.Connection = conn_;
  }
  // Only the countries, active and cefcritical vary; the rest is fixed so that these alone decide
  // which rebuild keeps a row. Each call makes a new _id, so two equal calls are two records.
  void Raw(const std::string& rc, const std::string& sc, const std::string& active, const std::string& cef) {
    Put("RawOCIRTranche", M{{"_id", Value(toolkit::ObjectId::New())},
                            {"receivercountry", Value(rc)},
                            {"receiverlegalentity", Value(rc + " BANK")},
                            {"suppliercountry", Value(sc)},
                            {"supplierlegalentity", Value(sc + " BANK")},
                            {"legalcontractsignatory", Value(sc + " SIGN")},
                            {"suppliertype", Value("IGS")},
                            {"active", Value(active)},
                            {"cefcritical", Value(cef)},
                            {"pfpcritical", Value("Y")},
                            {"categoryname_", Value("Retail Products")},
                            {"productfunction", Value("Loans")},
                            {"parentprocessname", Value("P1")},
                            {"processname", Value("P1.1")},
                            {"servicedescription", Value("svc")}});
  }
  // Declared before base_, so it is destroyed after the controller made from it.
  edition::EditionProfile profile_;
  std::unique_ptr<edition::BaseController> base_;
};

TEST_F(RebuildHandRun, FillsAllEightAndReplacesWhatTheyHeld) {
  Raw("FRANCE", "SPAIN", "Y", "Y");
  Raw("FRANCE", "SPAIN", "Y", "Y");
  Raw("ITALY", "SPAIN", "Y", "N");
  Raw("PERU", "SPAIN", "N", "Y");               // inactive
  Raw("Dummy Country", "SPAIN", "Y", "Y");      // placeholder
  namespace hr = edition::engines::handrun;
  ASSERT_EQ(hr::ViewRebuildRoutes().size(), 8u);
  for (const std::string& route : hr::ViewRebuildRoutes()) {
    // A stale row in each target: if a rebuild only added to its collection, both the count and
    // the OLD country would show it.
    Put(hr::ViewRebuildTarget(route), M{{"_id", Value("stale")}, {"receivercountry", Value("OLD")}});
  }
  ASSERT_FALSE(RebuildHandRunCollections(*base_));
  for (const std::string& route : hr::ViewRebuildRoutes()) {
    const std::string target = hr::ViewRebuildTarget(route);
    const auto docs = Docs(target);
    // The CEF rebuilds keep FRANCE only; the others FRANCE and ITALY, but
    // the supplier donut groups both under SPAIN.
    const std::size_t want = route.rfind("CEF", 0) == 0 || route == "DonutSupplier" ? 1u : 2u;
    // rfind with position 0 matches at the start of the name only, so the CEF routes are picked by
    // prefix. ITALY has cefcritical N and drops out of those.
    EXPECT_EQ(docs.size(), want) << route;
    for (const M& d : docs) {
      EXPECT_NE(d.GetString("receivercountry"), "OLD") << route;
      EXPECT_NE(d.GetString("receivercountry"), "PERU") << route;
      EXPECT_NE(d.GetString("receivercountry"), "Dummy Country") << route;
    }
  }
  // The counts of the donuts: FRANCE holds both of its records.
  const auto donut = Docs("SupplierTypeReceiver", M{{"receivercountry", Value("FRANCE")}});
  ASSERT_EQ(donut.size(), 1u);
  EXPECT_EQ(donut[0].GetInt("total"), 2);
  const auto supplier = Docs("SupplierTypeSupplier");
  ASSERT_EQ(supplier.size(), 1u);
  // Two FRANCE records and one ITALY record share the supplier SPAIN; the inactive PERU row and
  // the placeholder are not counted.
  EXPECT_EQ(supplier[0].GetInt("total"), 3);
}

// The same first route is made to fail in two ways, once with no cursor and once while fetching,
// and the text must carry the route's name in front of each. Last comes a controller without a
// connection.
TEST_F(RebuildHandRun, FirstFailureEndsItAndNamesTheRebuild) {
  Raw("FRANCE", "SPAIN", "Y", "Y");
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  faulty->NoCursor("RawOCIRTranche");
  base_->Ctx.Connection = faulty;
  Put("UniqueCut", M{{"_id", Value("previous")}});
  toolkit::Error e = RebuildHandRunCollections(*base_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "CEFReceiver: 109. Cursor Not initialized..");
  // Each rebuild reads this table, so a single query shows that the loop stopped at the first
  // route.
  EXPECT_EQ(faulty->Queries("RawOCIRTranche"), 1);  // the others were not tried
  // The previous row of a later target is still there, so a failed run does not empty collections
  // it has not reached.
  ASSERT_EQ(Docs("UniqueCut").size(), 1u);

  // The first fault has to be lifted, or the missing cursor would hide the fetch failure set next.
  faulty->Clear();
  faulty->FailFetchAfter("RawOCIRTranche", 0);
  e = RebuildHandRunCollections(*base_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), std::string("CEFReceiver: 115. ") + testsupport::kInjectedFetch);

  // A null connection is answered with an error before any route is tried, so nothing is
  // dereferenced.
  base_->Ctx.Connection = nullptr;
  EXPECT_TRUE(RebuildHandRunCollections(*base_));
}

}  // namespace
}  // namespace ed2016::generate
