// The 2016 edition's hand-run generation routes: the route table, the frame
// of every route (session gate, administrator rights, POST for the routes
// that write), the page, the diagnostics and the test country list.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "handrun_fixture.h"

namespace handruntest {
namespace {

// Every route: segment, whether it writes (POST only), whether it answers
// JSON behind the administrator check.
struct RouteCase {
  // Lower case, because the route table test lower-cases the registered names before comparing
  // them with this column.
  const char* segment;
  bool writes;
  bool json;
};
// The order matters: the route table test compares this list element by element with the
// controller's registered routes. A route added to the controller needs a row at the same position
// here, and its two flags decide which checks the gate test runs on it.
const RouteCase kRoutes[] = {
    {"default", false, false},
    {"cefreceiver", true, true},
    {"firstbuilding", false, true},
    {"manualmasterfilter", true, true},
    {"manualmastercountry", true, true},
    {"hugegroup", false, true},
    {"servicereadyreceiver", true, true},
    {"cefsupplier", true, true},
    {"servicereadysupplier", true, true},
    {"servicereadysupplierexternal", true, true},
    {"uniquecut", true, true},
    {"donutreceiver", true, true},
    {"donutsupplier", true, true},
    {"sendemail", false, false},
};

// Keeps two sessions for the tests: admin_ belongs to the provisioned administrator, while user_
// is logged in but has no administrator rights.
class HandRun2016 : public testsupport::RouteTest {
 protected:
  // The steps build on each other. The store comes first, because the routes are started on its
  // connection, and the views folder and layout are put into cfg before the controller is
  // registered with it. The login name is set and its user created before administrators are
  // provisioned from the profile. A truthy result from that step ends the setup.
  void SetUp() override {
    StoreTest::SetUp();
    StartEditionRoutes(ed2016::Profile(), conn_, "/2016/generatedashboard/");
    wendle::ResponseConfig cfg = AppConfig();
    cfg.ViewsPath = HANDRUN_2016_VIEWS_DIR;
    cfg.LayoutTemplate = "_layout.html";
    Register(std::make_shared<ed2016::GenerateDashboardController>(base_), cfg);
    profile_.DefaultAdminLogin = "chief";
    MakeUser("chief", "pw-chief");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    admin_ = Session("chief", "pw-chief");
    user_ = NewSession("pat", "pw-pat");
  }
  // Copies each row into a new record before setting "_id", so the same row can be passed twice
  // and is stored as two records that differ by their id.
  void Load(const std::vector<M>& rows, const std::string& coll = "RawOCIRTranche") {
    for (const M& r : rows) {
      M d = M::Make();
      for (const auto& [k, v] : r.entries()) d.Set(k, v);
      d.Set("_id", Value(toolkit::ObjectId::New()));
      Put(coll, d);
    }
  }
  // Count and text of every collection but the access-control ones.
  std::map<std::string, std::string> Snapshot() {
    // Maps a collection's name to the JSON of its documents joined together, so two snapshots are
    // equal when the same collections hold the same text. The map stays empty if the collection
    // names can't be listed.
    std::map<std::string, std::string> out;
    auto names = Raw()->CollectionNames(DbName());
    if (names.err) return out;
    for (const std::string& n : names.value) {
      // A prefix test: rfind with position 0 matches at the start of the name alone.
      if (n.rfind("acl", 0) == 0) continue;
      std::string all;
      for (const M& d : Docs(n)) all += toolkit::JsonString(Value(d));
      // Empty collections are left out, so a collection that was merely created does not count as
      // a change.
      if (!all.empty()) out[n] = all;
    }
    return out;
  }
  std::string admin_;
};

// The first comparison ignores case but fixes order and number; the second looks up the exact
// spelling of each rebuild's method, in whatever position it stands.
TEST_F(HandRun2016, RouteTableIsTheFourteenMethodsInOrder) {
  const auto& info = ed2016::GenerateDashboardController::WendleControllerInfo();
  std::vector<std::string> names;
  for (const auto& r : info.Routes) names.push_back(Lower(r.Name));
  std::vector<std::string> want;
  for (const RouteCase& r : kRoutes) want.push_back(r.segment);
  EXPECT_EQ(names, want);
  // The exact method names of the rebuilds.
  for (const Rebuild& r : Rebuilds()) {
    EXPECT_TRUE(std::any_of(info.Routes.begin(), info.Routes.end(),
                            [&](const auto& route) { return route.Name == r.method; }))
        << r.method;
  }
}

// Tries every route as administrator by GET, without a session, and, for the JSON routes, as a
// user without rights. No writing route gets as far as its work in these calls.
TEST_F(HandRun2016, GatePostAndAdministratorOnEveryRoute) {
  Load({RawRow("FRANCE", "BANK FR", "SPAIN", "BANK ES", "IGS")});
  Load({M{{"country", Value("PERU")}}}, "FTEResource");
  // Taken after both loads, so the comparison at the end sees changes made by the calls and not by
  // the test's own data.
  const auto before = Snapshot();
  for (const RouteCase& r : kRoutes) {
    Answer get = Call(r.segment, "", admin_, "GET");
    EXPECT_EQ(get.status, r.writes ? 405 : 200) << r.segment;
    Answer none = Call(r.segment, "", "");
    // The one route that answers without a session, so the redirect and the rights check are not
    // expected of it.
    if (std::string(r.segment) == "sendemail") {
      EXPECT_EQ(none.status, 200);
      continue;
    }
    EXPECT_EQ(none.status, 307) << r.segment;
    EXPECT_EQ(none.location, "/acluser/default") << r.segment;
    // This leaves out the page route, which shows its refusal inside the HTML; the page test
    // covers that.
    if (!r.json) continue;
    Answer refused = Call(r.segment, "", user_);
    // A refusal for missing rights is an ordinary 200 answer with the error in its JSON body.
    // Checking the status alone would not tell it from a success.
    EXPECT_EQ(refused.status, 200) << r.segment;
    EXPECT_TRUE(refused.IsError()) << r.segment << " " << refused.body;
    EXPECT_EQ(refused.Message(), "Administrator rights required") << r.segment;
  }
  // Covers the read routes too: as administrator they did run above, and they must leave the
  // collections as they were.
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(HandRun2016, PageAndMailStub) {
  Answer page = Call("default", "", admin_, "GET");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("gen-areas"), std::string::npos);
  EXPECT_EQ(page.body.find("Administrator rights required"), std::string::npos);
  // One button per route of the page.
  for (const char* r : {"cefreceiver", "firstbuilding", "manualmasterfilter", "manualmastercountry", "hugegroup",
                        "servicereadyreceiver", "cefsupplier", "servicereadysupplier",
                        "servicereadysupplierexternal", "uniquecut", "donutreceiver", "donutsupplier"}) {
    // Looks for the literal text r: "segment" in the page, so changing how the page's script
    // writes its route entries breaks this check even if the buttons still work.
    EXPECT_NE(page.body.find(std::string("r: \"") + r + "\""), std::string::npos) << r;
  }
  // Without rights the page shows the message in place of the button area, the reverse of the two
  // checks above.
  Answer denied = Call("default", "", user_, "GET");
  EXPECT_NE(denied.body.find("Administrator rights required"), std::string::npos);
  EXPECT_EQ(denied.body.find("gen-areas"), std::string::npos);

  // The empty cookie stands for a caller without a session; both callers must get the same page.
  for (const std::string& cookie : {std::string(), admin_}) {
    Answer mail = Call("sendemail", "", cookie, "GET");
    EXPECT_EQ(mail.status, 200);
    EXPECT_NE(mail.body.find("Send e-mail"), std::string::npos) << mail.body;
  }
}

TEST_F(HandRun2016, FirstBuildingPrintsTheLowestBuilding) {
  ::testing::internal::CaptureStdout();
  Answer empty = Call("firstbuilding", "", admin_);
  std::string printed = ::testing::internal::GetCapturedStdout();
  // The answer is an empty JSON string whatever was found; the result itself goes to standard
  // output, which is why the calls are captured.
  EXPECT_EQ(empty.body, "\"\"");
  EXPECT_EQ(printed, "[]\n");

  M later = RawRow("FRANCE", "A", "SPAIN", "B", "IGS");
  later.Set("buildingid", Value("B200"));
  M first = RawRow("FRANCE", "A", "SPAIN", "B", "IGS");
  first.Set("buildingid", Value("B100"));
  // The higher id is loaded first, so insertion order alone would print B200 and the check shows
  // that the route sorts.
  Load({later, first});
  const auto before = Snapshot();
  ::testing::internal::CaptureStdout();
  Answer a = Call("firstbuilding", "", admin_);
  printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(a.body, "\"\"");
  EXPECT_NE(printed.find("B100"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("B200"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("receivercountry"), std::string::npos) << printed;  // only _id and buildingid
  EXPECT_EQ(Snapshot(), before);

  // A record without a building id sorts first.
  Load({RawRow("ITALY", "A", "SPAIN", "B", "IGS")});
  ::testing::internal::CaptureStdout();
  (void)Call("firstbuilding", "", admin_);
  printed = ::testing::internal::GetCapturedStdout();
  // B100 is gone from the output because one record is printed and the new one, having no building
  // id, now comes before it.
  EXPECT_EQ(printed.find("B100"), std::string::npos) << printed;

  // A read that fails is answered, not printed as an empty list.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  // The controller was built on base_, so replacing the connection there puts the fault under the
  // next calls. The plain connection is put back at the end.
  base_->Ctx.Connection = faulty;
  faulty->NoCursor("RawOCIRTranche");
  EXPECT_EQ(Call("firstbuilding", "", admin_).Message(), "109. Cursor Not initialized..");
  // Removes the cursor fault first; otherwise the fetch fault would not be reached. The prefixes
  // 109 and 115 tell the two stages apart.
  faulty->Clear();
  faulty->FailFetchAfter("RawOCIRTranche", 0);
  EXPECT_EQ(Call("firstbuilding", "", admin_).Message(), std::string("115. ") + testsupport::kInjectedFetch);
  base_->Ctx.Connection = conn_;
}

// Receiver countries and FTEResource countries are merged without duplicates within one call, but
// calls add up. FRANCE occurs three times in the sources and is saved once per call. The inactive
// row and "Dummy Country" are not filtered out, and the supplier country SPAIN is not collected.
TEST_F(HandRun2016, MasterCountryTestGrowsByTheFullListEachCall) {
  Load({RawRow("FRANCE", "A", "SPAIN", "B", "IGS"), RawRow("FRANCE", "A", "SPAIN", "B", "IGS", "N"),
        RawRow("Dummy Country", "X", "SPAIN", "B", "IGS")});
  Load({M{{"country", Value("FRANCE")}}, M{{"country", Value("PERU")}}}, "FTEResource");
  for (int call = 1; call <= 2; ++call) {
    ::testing::internal::CaptureStdout();
    Answer a = Call("manualmastercountry", "", admin_);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.body, "\"success\"");
    std::map<std::string, int> held;
    for (const M& d : Docs("MasterCountryTest")) {
      ++held[d.GetString("country")];
      EXPECT_EQ(d.Keys().size(), 2u);
    }
    // Each country is held once after the first call and twice after the second.
    const std::map<std::string, int> want = {{"FRANCE", call}, {"Dummy Country", call}, {"PERU", call}};
    EXPECT_EQ(held, want);
    EXPECT_NE(printed.find("PERU"), std::string::npos) << printed;
  }
  // A failed read writes nothing and is answered.
  auto faulty = std::make_shared<testsupport::FaultConnection>(conn_);
  base_->Ctx.Connection = faulty;
  faulty->FailFetchAfter("FTEResource", 0);
  Answer failed = Call("manualmastercountry", "", admin_);
  EXPECT_EQ(failed.Message(), std::string("115. ") + testsupport::kInjectedFetch);
  // Two calls with three countries each gave 6 records, and the failed call added none.
  EXPECT_EQ(Docs("MasterCountryTest").size(), 6u);
  // A refused save is answered as a failure; the other records are saved.
  faulty->Clear();
  // The read fault has to be cleared before this, or the call would fail before it reached a save.
  faulty->FailWrites("MasterCountryTest");
  ::testing::internal::CaptureStdout();
  Answer refused = Call("manualmastercountry", "", admin_);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(refused.IsError());
  EXPECT_EQ(refused.Message(), testsupport::kInjectedWrite);
  base_->Ctx.Connection = conn_;
}

TEST_F(HandRun2016, MasterFilterAnswersInTheRouteFrame) {
  // Two records of one combination, one of another type, one inactive: one
  // document per combination, with its record count.
  M inactive = RawRow("FRANCE", "A", "SPAIN", "B", "IGS", "N");
  Load({RawRow("FRANCE", "A", "SPAIN", "B", "IGS"), RawRow("FRANCE", "A", "SPAIN", "B", "IGS"),
        RawRow("FRANCE", "A", "SPAIN", "B", "TPS"), inactive});
  Answer a = Call("manualmasterfilter", "", admin_);
  // The run's step does the work: success is the empty text.
  EXPECT_EQ(a.body, "\"\"");
  std::map<std::string, std::int64_t> got;
  for (const M& d : Docs("MasterFilter")) {
    EXPECT_EQ(d.GetString("receivercountry"), "FRANCE");
    EXPECT_EQ(d.GetString("supplierlegalentity"), "B");
    // Adding up would hide two documents for the same combination, so the size check below is
    // needed to prove one document each.
    got[d.GetString("suppliertype") + " " + d.GetString("active")] += d.GetInt("count");
  }
  // Unlike the rebuilds, this route keeps inactive records, under their own combination. The
  // counts 2 + 1 + 1 account for all four loaded rows.
  const std::map<std::string, std::int64_t> want = {{"IGS Y", 2}, {"TPS Y", 1}, {"IGS N", 1}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(Docs("MasterFilter").size(), want.size());
}

}  // namespace
}  // namespace handruntest
