// The look-ups, landing maps and data grids of the receiver and supplier
// views, the FTE landing grid, the raw tranche grids, the title grid, the
// administration tabs and the generate status, walked under a memory ceiling in each edition with the bodies the pages
// send: each answers its whole answer or a failure the page sees (refused
// for memory, or IsError with the failure's text and no data), never a
// shorter list, zeros or an empty grid as a success.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "2016/controllers/aclsysadmin.h"
#include "2016/controllers/dblanding.h"
#include "2016/controllers/ocirtranche.h"
#include "2016/controllers/ocirtranchev2.h"
#include "2016/controllers/pirrel.h"
#include "2016/controllers/receiverview.h"
#include "2016/controllers/title.h"
#include "2016/controllers/upload.h"
#include "2016/webext/profile.h"
#include "docstore/embedded/embedded.h"
#include "edition/routes/access.h"
#include "faultconn.h"
#include "live/controllers/aclsysadmin.h"
#include "live/controllers/dblanding.h"
#include "live/controllers/ocirtranche.h"
#include "live/controllers/ocirtranchev2.h"
#include "live/controllers/pirrel.h"
#include "live/controllers/receiverview.h"
#include "live/controllers/supplierview.h"
#include "live/controllers/title.h"
#include "live/controllers/upload.h"
#include "live/webext/profile.h"
#include "editionseam.h"
#include "routefixture.h"
#include "storelimits.h"
#include "toolkit/memceiling.h"

namespace {

using toolkit::M;
using toolkit::Value;

constexpr const char* kGridsChief = "chief";

class CeilingGridsTest : public failedreads::EditionSeamTest {
 protected:
  void SetUp() override {
    StartEdition(kGridsChief, true);
    const wendle::ResponseConfig cfg = AppConfig();
    if (Is2016()) {
      Reg(std::make_shared<ed2016::AclSysAdminController>(base_), cfg);
      Reg(std::make_shared<ed2016::DBlandingController>(base_), cfg);
      Reg(std::make_shared<ed2016::OcirTrancheController>(base_), cfg);
      Reg(std::make_shared<ed2016::OcirTrancheV2Controller>(base_), cfg);
      Reg(std::make_shared<ed2016::PirrelController>(base_), cfg);
      Reg(std::make_shared<ed2016::ReceiverViewController>(base_), cfg);
      Reg(std::make_shared<ed2016::TitleController>(base_), cfg);
      Reg(std::make_shared<ed2016::UploadController>(base_), cfg);
    } else {
      Reg(std::make_shared<live::AclSysAdminController>(base_), cfg);
      Reg(std::make_shared<live::DBlandingController>(base_), cfg);
      Reg(std::make_shared<live::OcirTrancheController>(base_), cfg);
      Reg(std::make_shared<live::OcirTrancheV2Controller>(base_), cfg);
      Reg(std::make_shared<live::PirrelController>(base_), cfg);
      Reg(std::make_shared<live::ReceiverViewController>(base_), cfg);
      Reg(std::make_shared<live::SupplierViewController>(base_), cfg);
      Reg(std::make_shared<live::TitleController>(base_), cfg);
      Reg(std::make_shared<live::UploadController>(base_), cfg);
    }
    SignInAdministrator(kGridsChief, "pw-chief");
  }

  // n records of coll, each padded so that a reload of the collection needs
  // more room than the tightest ceiling leaves; the text fields take a few
  // values each, so that every look-up lists several.
  void Fill(const std::string& coll, int n, std::size_t pad) {
    std::vector<M> docs;
    const char* types[] = {"IGS", "Teams", "TPS"};
    for (int i = 0; i < n; ++i) {
      const std::string a = std::to_string(i % 4), b = std::to_string(i % 3);
      M d{{"active", Value("Y")},
          {"suppliertype", Value(types[i % 3])},
          {"receivercountry", Value("RC" + a)},
          {"receiverlegalentity", Value("RLE" + a + b)},
          {"suppliercountry", Value("SC" + b)},
          {"supplierlegalentity", Value("SLE" + b + a)},
          {"categoryname_", Value("Cat" + b)},
          {"productfunction", Value("PF" + a)},
          {"processname", Value("Process " + a)},
          {"parentprocessname", Value("Parent " + b)},
          {"tab", Value(i % 3 == 0 ? "intragroup" : i % 3 == 1 ? "inentity" : "external")},
          // the country table
          {"country", Value("RC" + a)},
          {"longitude", Value(10.0 + i % 4)},
          {"latitude", Value(20.0 + i % 4)},
          // the title tables
          {"title", Value("Title " + std::to_string(i))},
          {"field", Value(i % 2 ? "receivercountry" : "suppliercountry")},
          {"database", Value("RawOCIRTranche")},
          // the FTE resources
          {"teamfunctionname", Value("Team " + a)},
          {"fte", Value(std::int64_t(1 + i % 5))},
          {"legalentity", Value("RLE" + a + b)},
          // the generate log: the one run asked for
          {"status", Value(std::int64_t(i == 0 ? 1 : 3))},
          {"note", Value(std::string(pad, 'p'))}};
      docs.push_back(d);
    }
    ASSERT_FALSE(Raw()->InsertMany(DbName(), coll, docs)) << coll;
  }

};

// A route, the body its page sends, a text its whole answer holds (so that
// an empty answer cannot pass for a whole one), the editions it is in and
// the collections to let go before each call (none named: the view data's).
struct GridRoute {
  std::string route, body, holds;
  bool live = true, in2016 = true;
  std::vector<std::string> unload = {};
};

std::vector<GridRoute> GridRoutes() {
  const std::string page = R"("Take":15,"Skip":0)";
  return {
      {"dblanding/getallcolumn", "{}", R"("title":"Title 1")"},
      {"dblanding/getdata", "{" + page + R"(,"Sort":[{"field":"country","dir":"asc"}]})", R"("Count":300)"},
      {"ocirtranche/getdata",
       R"({"Receivercountry":[],"Suppliercountry":[],"Suppliertype":[],)" + page +
           R"(,"Sort":[{"field":"receivercountry","dir":"asc"}]})",
       R"("RC0")"},
      {"ocirtranchev2/getallcolumn", R"({"DBType":""})", R"("title":"Title 1")"},
      {"ocirtranchev2/getdata", R"({"DBType":"",)" + page + R"(,"Filter":{"Logic":"","Filters":[]}})", R"("RC0")"},
      {"pirrel/getdata", R"({"Country":[],"Take":20,"Skip":0,"Sort":[{"field":"receivercountry","dir":"asc"}]})",
       R"("RC0")"},
      {"title/getdata",
       R"({"Title":[],"Database":[],"Take":10,"Skip":0,"Sort":[{"field":"title","dir":"asc"}]})",
       R"("Uniquerecords":4)"},
      {"receiverview/getdefaultreceiver", R"({"Flag":"IGS","Suppliertype":""})", R"("SecondaryID":"RC3")"},
      // the country table alone read anew: the figures fit, the places not
      {"receiverview/getdefaultreceiver", R"({"Flag":"IGS","Suppliertype":""})", R"("SecondaryID":"RC3")", true,
       true, {"CountryLocation"}},
      {"receiverview/getreceivercountry", R"({"Flag":"intragroup"})", R"("RC3")"},
      {"supplierview/getprocessname",
       R"({"ReceivingCountry":"","Flag":"intragroup","Suppliertype":"","Business":[],"LegalEntity":[],)"
       R"("Parentprocessname":[],"Productfunction":[]})",
       R"("Process 3")", true, false},
      {"supplierview/getproductfunction",
       R"({"ReceivingCountry":"","Flag":"intragroup","Suppliertype":"","Business":[],"LegalEntity":[],)"
       R"("Parentprocessname":[],"Processname":[]})",
       R"("PF3")", true, false},
      // the access entries and the groups that grant them
      {"aclsysadmin/getlisttab", "{}", R"("title":"Group")", true, true, {"acl_access", "acl_groups"}},
      {"upload/getactivegenerate", "{}", R"("Total":1)"},
  };
}

const std::vector<std::string> kGridColls = {"RawOCIRTranche", "GroupRawOCIRTranche", "MasterFilter",
                                               "MasterFilterTab", "CountryLocation", "MasterTitle",
                                               "MasterTitleFTE", "FTEResource", "GenerateLog", "TooltipMap"};

TEST_P(CeilingGridsTest, LookUpsGridsAndStatusAnswerWholeOrTheirFailureUnderAMemoryCeiling) {
  for (const std::string& c : kGridColls) {
    // The country table, read before the map's figures, is the larger: some
    // rooms refuse it and let the figures' read through. The look-up and
    // title tables are small, the landing grid's titles as large as the rest.
    const bool small = c.starts_with("Master") && c != "MasterTitleFTE";
    ASSERT_NO_FATAL_FAILURE(Fill(c, small ? 40 : 300, c == "CountryLocation" ? 4000 : 1500));
  }
  // Access entries of another kind and groups granting nothing to the
  // user, beside the administration tabs and their group; the groups, read
  // first, are the larger, so that some rooms refuse them and let the
  // entries' read through.
  std::vector<M> entries, groups;
  for (int i = 0; i < 200; ++i) {
    const std::string n = std::to_string(i);
    entries.push_back(M{{"_id", Value("other-" + n)}, {"id", Value("other-" + n)}, {"category", Value(9)},
                        {"enable", Value(true)}, {"note", Value(std::string(1500, 'p'))}});
    groups.push_back(M{{"_id", Value("g" + n)}, {"id", Value("g" + n)}, {"enable", Value(true)},
                       {"note", Value(std::string(4000, 'p'))}});
  }
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "acl_access", entries));
  ASSERT_FALSE(Raw()->InsertMany(DbName(), "acl_groups", groups));
  std::vector<GridRoute> routes;
  for (const GridRoute& r : GridRoutes()) {
    if (!(Is2016() ? r.in2016 : r.live)) continue;
    // (The 2016 tranche grid, whose envelope is IsError on success too, has a walk of its own.)
    if (Is2016() && r.route == "ocirtranche/getdata") continue;
    const Answer a = Call(r.route, r.body);
    EXPECT_NE(a.body.find(r.holds), std::string::npos) << r.route << " " << r.body << ": " << a.body.substr(0, 600);
    routes.push_back(r);
  }
  const std::vector<std::int64_t> rooms = {16, 128, 256, 384, 512, 768, 1024, 1536, 2048};
  CeilingWalk walk;
  for (const auto& r : routes) {
    const CeilingWalk one =
        WalkUnderCeilings({{r.route, r.body}}, r.unload.empty() ? kGridColls : r.unload, rooms);
    // Each route is seen refused and whole.
    EXPECT_GT(one.refused, 0) << r.route;
    EXPECT_GT(one.whole, 0) << r.route;
    walk.whole += one.whole;
    walk.refused += one.refused;
    walk.refusedAtFirst += one.refusedAtFirst;
    std::cout << GetParam() << " " << r.route << ": " << one.refused << " refused, " << one.whole << " whole\n";
  }
  std::cout << GetParam() << ": " << routes.size() << " routes, " << walk.refused << " refused ("
            << walk.refusedAtFirst << " at the tightest room), " << walk.whole << " whole\n";
  EXPECT_GT(walk.refusedAtFirst, int(routes.size()) / 2) << walk.refused << " refused, " << walk.whole << " whole";
  EXPECT_GT(walk.whole, 0);
}

// The 2016 tranche grid answers its records and counts in an envelope that
// stays IsError (the page reads the data beside it): under the ceiling it
// answers them whole, or the refusal, never the counts without the records
// nor a page that a refused read left short.
TEST_P(CeilingGridsTest, TheTrancheGridOf2016AnswersWholeOrTheRefusal) {
  if (!Is2016()) GTEST_SKIP() << "the live grid is in the table above";
  ASSERT_NO_FATAL_FAILURE(Fill("RawOCIRTranche", 300, 1500));
  const std::string route = "ocirtranche/getdata";
  const std::string body = R"({"Receivercountry":[],"Suppliercountry":[],"Suppliertype":[],"Take":15,"Skip":0,)"
                           R"("Sort":[{"field":"receivercountry","dir":"asc"}]})";
  auto withoutTime = [](const Answer& a) {
    M copy = M::Make();
    for (const std::string& k : a.Map().Keys()) {
      if (k != "StartTime") copy.Set(k, a.Map().Get(k));
    }
    return toolkit::JsonString(Value(copy));
  };
  const Answer roomy = Call(route, body);
  ASSERT_EQ(roomy.status, 200);
  ASSERT_NE(roomy.body.find(R"("Count":300)"), std::string::npos) << roomy.body.substr(0, 300);
  ASSERT_NE(roomy.body.find(R"("Receivercountry":"RC0")"), std::string::npos) << roomy.body.substr(0, 300);
  const std::string want = withoutTime(roomy);
  int whole = 0, refused = 0;
  for (const std::int64_t room : {16, 128, 256, 384, 512, 640, 768, 1024, 1536, 2048}) {
    SCOPED_TRACE(std::to_string(room) + " KB of room");
    (void)docstore::embedded::Unload(DbName(), {"RawOCIRTranche"});
    Answer tight;
    {
      testsupport::CeilingScope ceiling(room << 10);
      tight = Call(route, body);
    }
    if (tight.status == roomy.status && withoutTime(tight) == want) {
      ++whole;
      continue;
    }
    ++refused;
    EXPECT_EQ(withoutTime(Call(route, body)), want) << "asked again after the refused read";
    if (tight.overCeiling) continue;
    EXPECT_EQ(tight.status, 200) << tight.body.substr(0, 300);
    EXPECT_NE(tight.Message().find(toolkit::kOverCeilingText), std::string::npos) << tight.body.substr(0, 300);
    EXPECT_TRUE(tight.Map().Get("Data").IsNil()) << tight.body.substr(0, 300);
  }
  std::cout << "2016 " << route << ": " << refused << " refused, " << whole << " whole\n";
  EXPECT_GT(refused, 0);
  EXPECT_GT(whole, 0);
  RecordWalked(route);
}

INSTANTIATE_TEST_SUITE_P(Editions, CeilingGridsTest, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "Edition" + info.param; });

}  // namespace
