// The rights of the data routes in both editions: every route of the
// edition's controllers asked by a user in no group, by a user whose one
// group grants one page (the raw service records), and by an administrator,
// through the real session gate over the store's users, groups and menu
// entries; and the rights table held against the routes the pages send
// (tests/failedreads/page_routes.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "2016/controllers/acluser_topmenu.h"
#include "2016/controllers/controllers.h"
#include "2016/controllers/menu.h"
#include "2016/webext/profile.h"
#include "acl/acl.h"
#include "edition/base/routerights.h"
#include "edition/routes/access.h"
#include "live/controllers/controllers.h"
#include "live/controllers/menu.h"
#include "live/webext/profile.h"
#include "routefixture.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace {

using toolkit::Value;

// The edition's routes as "controller/method", lower case, from its tables.
std::set<std::string> RoutesOf(const std::vector<edition::ControllerFactory>& controllers,
                               const std::shared_ptr<edition::BaseController>& base) {
  std::set<std::string> out;
  for (const edition::ControllerFactory& make : controllers) {
    wendle::ControllerEntry e = make(base);
    std::string name = e.Info->TypeName;
    const std::string suffix = "Controller";
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      name.resize(name.size() - suffix.size());
    }
    for (const wendle::ControllerRoute& r : e.Info->Routes) {
      std::string route = name + "/" + r.Name;
      for (char& c : route) c = char(std::tolower(static_cast<unsigned char>(c)));
      out.insert(route);
    }
  }
  return out;
}

class RouteRights : public testsupport::RouteTest, public ::testing::WithParamInterface<std::string> {
 protected:
  bool Is2016() const { return GetParam() == "2016"; }
  const std::vector<edition::ControllerFactory>& Controllers() const {
    return Is2016() ? ed2016::Controllers() : live::Controllers();
  }
  std::string MenuId(const std::string& page) const { return (Is2016() ? "menu2016-" : "menu-") + page; }

  void SetUp() override {
    StoreTest::SetUp();
    edition::EditionProfile profile = Is2016() ? ed2016::Profile() : live::Profile();
    profile.DefaultAdminLogin = "chief";
    StartEditionRoutes(profile, nullptr, "/" + profile.Name + "/");
    // The gate reads the grants as the edition's start-up makes it.
    if (Is2016()) {
      base_->ReadGrants = [b = base_.get()](wendle::WebContext& k) { return ed2016::MenuGrants(*b, k); };
    } else {
      base_->ReadGrants = [](wendle::WebContext& k) {
        return edition::StoreGrants(toolkit::ToString(k.Session("sessionid")), "/live/");
      };
    }
    MakeUser("chief", "Chief-Pass1", true, "chief@example.com");
    ASSERT_FALSE(edition::routes::ProvisionAdministrators(profile_));
    ASSERT_FALSE(edition::routes::ProvisionMenu(profile_, Is2016() ? ed2016::Menu() : live::Menu()));
    for (const edition::ControllerFactory& make : Controllers()) {
      ASSERT_FALSE(server_->RegisterWithConfig(make(base_), profile_.Name, AppConfig()));
    }
    // One group granting one page, the raw service records, with the menu
    // entry that holds it (a page whose holder is not granted is in no menu).
    acl::Group one;
    one.ID = "ONEPAGE";
    one.Title = "Raw records only";
    one.Enable = true;
    one.Grants.push_back(acl::AccessGrant{MenuId("data"), acl::AccessRead});
    one.Grants.push_back(acl::AccessGrant{MenuId("ocirtranche"), acl::AccessRead});
    ASSERT_FALSE(acl::Save(one));
    MakeUser("nobody", "Nobody-Pass1");
    std::string reader = MakeUser("reader", "Reader-Pass1");
    acl::User u;
    ASSERT_FALSE(acl::FindByID(u, Value(reader)));
    u.Groups.push_back("ONEPAGE");
    ASSERT_FALSE(acl::Save(u));
    // One raw service record, for the records the reader may see.
    Put("RawOCIRTranche", toolkit::M{{"_id", Value("r1")}, {"receivercountry", Value("Nowhereland")}});
    admin_ = Session("chief", "Chief-Pass1");
    nobody_ = Session("nobody", "Nobody-Pass1");
    reader_ = Session("reader", "Reader-Pass1");
  }

  // Whether the answer is the gate's refusal.
  static bool Refused(const Answer& a) {
    return a.status == 200 && a.IsError() && a.Message() == edition::kRouteRefusedText &&
           a.Map().Get("Data").IsNil();
  }

  std::string admin_, nobody_, reader_;
};

// Route x user: open (true) or refused by the gate (false). The routes are
// those of both editions unless the edition is named.
struct Case {
  const char* route;
  bool nobody, reader, admin;
  const char* only = nullptr;  // the one edition that has the route
};

TEST_P(RouteRights, TheGateOpensARouteToTheUsersGrantedAPageThatCallsIt) {
  const std::vector<Case> cases = {
      // The one granted page's data: the raw records, their look-ups, export.
      {"ocirtranche/getall", false, true, true},
      {"ocirtranche/getdata", false, true, true},
      {"ocirtranche/getsuppliername", false, true, true},
      // Data of pages the reader is not granted.
      {"ocirtranchev2/getallcolumn", false, false, true},
      {"cefassessment/getlisttab", false, false, true},
      {"dashboard/getddlcountry", false, false, true},
      {"receiverview/summaryfteresource", false, false, true},
      {"distributionlist/getdistributionlist", false, false, true},
      {"menusetting/getselectmenu", false, false, true},
      {"dblanding/getdata", false, false, true},
      // What every signed-in user needs.
      {"acluser/getlisttopmenu", true, true, true},
      {"aclsysadmin/getlisttab", true, true, true},
      // The user administration answers its own refusal.
      {"aclsysadmin/getdatauser", true, true, true},
      {"ocirtranchev2/getjobstatus", true, true, true, "live"},
      // A page renders for anyone signed in; its data asks for the grant.
      {"dashboard/default", true, true, true},
  };
  const std::set<std::string> routes = RoutesOf(Controllers(), base_);
  for (const Case& c : cases) {
    if (c.only && GetParam() != c.only) continue;
    SCOPED_TRACE(GetParam() + " " + c.route);
    ASSERT_TRUE(routes.count(c.route)) << "no such route";
    for (const auto& [who, cookie, open] : {std::tuple{"nobody", nobody_, c.nobody},
                                            std::tuple{"reader", reader_, c.reader},
                                            std::tuple{"admin", admin_, c.admin}}) {
      Answer a = Call(c.route, "{}", cookie);
      EXPECT_EQ(!Refused(a), open) << who << ": " << a.status << " " << a.body.substr(0, 200);
    }
  }
  // The record itself: read by the reader granted its page, not by the user
  // in no group.
  EXPECT_NE(Call("ocirtranche/getall", "{}", reader_).body.find("Nowhereland"), std::string::npos);
  EXPECT_NE(Call("ocirtranche/getall", "{}", admin_).body.find("Nowhereland"), std::string::npos);
  EXPECT_EQ(Call("ocirtranche/getall", "{}", nobody_).body.find("Nowhereland"), std::string::npos);

  // The user in no group reads no record at all: every route but the
  // every-user ones and the pages answers the refusal (and nothing else).
  const edition::RouteRightsTable& table = edition::RouteRightsOf(GetParam());
  // A page of its own that takes no session and shows no data.
  const std::set<std::string> noGate = {"generatedashboard/sendemail"};
  int refused = 0;
  for (const std::string& r : routes) {
    if (edition::RouteOpen(table, r, edition::Grants{}) || noGate.count(r)) continue;
    Answer a = Call(r, "{}", nobody_);
    EXPECT_TRUE(Refused(a)) << r << ": " << a.status << " " << a.body.substr(0, 200);
    ++refused;
  }
  EXPECT_GT(refused, 150) << "the routes of " << GetParam();
}

TEST_P(RouteRights, AGrantTakenBackClosesTheRouteAtOnce) {
  ASSERT_FALSE(Refused(Call("ocirtranche/getall", "{}", reader_)));
  acl::Group one;
  ASSERT_FALSE(acl::FindByID(one, Value("ONEPAGE")));
  one.Grants.clear();
  ASSERT_FALSE(acl::Save(one));
  EXPECT_TRUE(Refused(Call("ocirtranche/getall", "{}", reader_)));
}

// Every route the pages send on opening is a route of its edition that the
// table opens to the users of some page (or to every user), and every route
// the table lists is one of its edition.
TEST_P(RouteRights, TheTableCoversTheRoutesThePagesSend) {
  const std::set<std::string> routes = RoutesOf(Controllers(), base_);
  const edition::RouteRightsTable& table = edition::RouteRightsOf(GetParam());
  std::set<std::string> pages;
  for (const edition::PageRoutes& p : table.Pages) {
    pages.insert(std::string(p.Page));
    EXPECT_TRUE(routes.count(std::string(p.Page))) << p.Page << " is no route of " << GetParam();
    for (std::string_view r : p.Routes) {
      std::string route(r);
      bool found = routes.count(route) > 0;
      if (route.size() > 2 && route.compare(route.size() - 2, 2, "/*") == 0) {
        const std::string controller = route.substr(0, route.size() - 1);
        auto next = routes.lower_bound(controller);
        found = next != routes.end() && next->rfind(controller, 0) == 0;
      }
      EXPECT_TRUE(found) << p.Page << " lists " << r << ", no route of " << GetParam();
    }
  }
  // Every page of the menu has its row.
  const std::string prefix = "/" + GetParam() + "/";
  for (const edition::routes::MenuEntry& m : Is2016() ? ed2016::Menu() : live::Menu()) {
    if (!m.Route.empty()) {
      EXPECT_TRUE(pages.count(m.Route)) << m.Route << " has no row in the table";
    }
  }
  std::ifstream in(OCIR_PAGE_ROUTES);
  ASSERT_TRUE(in) << OCIR_PAGE_ROUTES;
  std::string line;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind(GetParam() + " ", 0) != 0) continue;
    const std::string r = line.substr(GetParam().size() + 1);
    if (r.rfind("static/", 0) == 0) continue;  // files, not routes
    ++seen;
    EXPECT_TRUE(routes.count(r)) << r << " is no route of " << GetParam();
    bool open = false;
    for (const std::string& p : pages) open = open || edition::RouteOpen(table, r, edition::Grants{false, {p}});
    EXPECT_TRUE(open) << r << ": no page of the table opens it";
  }
  EXPECT_GT(seen, 100);
}

INSTANTIATE_TEST_SUITE_P(Editions, RouteRights, ::testing::Values("live", "2016"),
                         [](const auto& info) { return "e" + info.param; });

}  // namespace
