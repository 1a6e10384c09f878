// What the rights of the data routes cost a request: the live menu route
// (asked by every page) and the titles route, asked by a member of "USERS"
// through the framework's route table, with the session gate checking the
// session only and with the gate checking the route against the session's
// kept grants, in the same run; and one read of a session's grants from the
// store, which the gate makes once per session.
// Run: routerights_bench [calls, default 2000] [repeats, default 3]
// Built with the project, never run as a test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "acl/acl.h"
#include "edition/base/routerights.h"
#include "edition/routes/access.h"
#include "live/controllers/acluser.h"
#include "live/controllers/menu.h"
#include "live/controllers/title.h"
#include "live/webext/profile.h"
#include "measure.h"
#include "routefixture.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace {

using bench::Clock;
using bench::Seconds;
using toolkit::Value;

int gCalls = 2000;
int gRepeats = 3;

class RouteRightsBench : public testsupport::RouteTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    edition::EditionProfile profile = live::Profile();
    profile.DefaultAdminLogin = "chief";
    StartEditionRoutes(profile, nullptr, "/live/");
    MakeUser("chief", "Chief-Pass1");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, live::Menu()));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::AclUserController>(base_), AppConfig()));
    ASSERT_NO_FATAL_FAILURE(Register(std::make_shared<live::TitleController>(base_), AppConfig()));
    const std::string id = MakeUser("reader", "Reader-Pass1");
    acl::User u;
    ASSERT_FALSE(acl::FindByID(u, Value(id)));
    u.Groups.push_back(edition::routes::kUserGroupID);
    ASSERT_FALSE(acl::Save(u));
    user_ = Session("reader", "Reader-Pass1");
  }

  // Seconds per call of the route.
  double PerCall(const std::string& route) {
    const auto t0 = Clock::now();
    for (int i = 0; i < gCalls; ++i) {
      const Answer a = Call(route, "{}");
      if (a.status != 200 || (a.IsError() && a.Message() == edition::kRouteRefusedText)) {
        ADD_FAILURE() << route << ": " << a.status << " " << a.body.substr(0, 200);
        return 0;
      }
    }
    return Seconds(Clock::now() - t0) / gCalls;
  }
};

TEST_F(RouteRightsBench, TheGateCostsALookupOfTheKeptGrants) {
  const auto gated = [](wendle::WebContext& k) {
    return edition::StoreGrants(toolkit::ToString(k.Session("sessionid")), "/live/");
  };
  const std::string sid = toolkit::ToString(wendle::SessionTable().Get(user_, "sessionid", Value()));
  for (int rep = 0; rep < gRepeats; ++rep) {
    for (const char* route : {"acluser/getlisttopmenu", "title/getdata"}) {
      base_->ReadGrants = nullptr;
      const double plain = PerCall(route);
      base_->ReadGrants = gated;
      const double checked = PerCall(route);
      std::printf("%-24s session only %8.1f us   with the rights %8.1f us   x%.3f\n", route, plain * 1e6,
                  checked * 1e6, plain > 0 ? checked / plain : 0.0);
    }
    const auto t0 = Clock::now();
    for (int i = 0; i < gCalls; ++i) ASSERT_FALSE(edition::StoreGrants(sid, "/live/").err);
    std::printf("%-24s %8.1f us a read (made once per session)\n", "grants from the store",
                Seconds(Clock::now() - t0) / gCalls * 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 1) gCalls = std::atoi(argv[1]);
  if (argc > 2) gRepeats = std::atoi(argv[2]);
  return RUN_ALL_TESTS();
}
