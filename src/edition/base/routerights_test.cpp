#include "edition/base/routerights.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acl/testing_store.h"

namespace edition {
namespace {

using toolkit::Value;

// A small table: what a page opens beside its own controller, and routes
// several pages call.
const RouteRightsTable& Table() {
  static const RouteRightsTable t = {
      {"acluser/*", "ocirtranchev2/getjobstatus"},
      {
          {"dashboard/default", {"receiverview/summaryfmi", "ociranalysis/getcategory"}},
          {"scenarios/default", {"ociranalysis/getcategory"}},
          {"widgetanalysis/default", {"ociranalysis/*"}},
          {"receiverview/default", {}},
      },
  };
  return t;
}

TEST(RouteRightsTest, ARouteIsOpenWhereAGrantedPageCallsIt) {
  struct Case {
    const char* route;
    std::vector<std::string> pages;
    bool open;
  };
  const std::vector<Case> cases = {
      // The page's own controller, in any letter case.
      {"dashboard/gettopfive", {"dashboard/default"}, true},
      {"Dashboard/GetTopFive", {"dashboard/default"}, true},
      {"dashboard/gettopfive", {"scenarios/default"}, false},
      // A route of another controller the page lists, and only that one.
      {"receiverview/summaryfmi", {"dashboard/default"}, true},
      {"receiverview/summaryfteresource", {"dashboard/default"}, false},
      // A route two pages call: either grant opens it.
      {"ociranalysis/getcategory", {"scenarios/default"}, true},
      {"ociranalysis/getcategory", {"dashboard/default"}, true},
      {"ociranalysis/getregion", {"scenarios/default"}, false},
      // A page that asks a whole route set.
      {"ociranalysis/getregion", {"widgetanalysis/default"}, true},
      // A granted page outside the table still opens its own controller.
      {"title/getdata", {"title/default"}, true},
      // Every user's routes, and the pages themselves, for anyone.
      {"acluser/getlisttopmenu", {}, true},
      {"ocirtranchev2/getjobstatus", {}, true},
      {"ocirtranchev2/getdata", {}, false},
      {"receiverview/default", {}, true},
      {"receiverview/getdata", {}, false},
      // A route no page calls.
      {"pirrel/getdata", {"dashboard/default", "scenarios/default"}, false},
  };
  for (const Case& c : cases) {
    Grants g;
    g.Pages.insert(c.pages.begin(), c.pages.end());
    EXPECT_EQ(RouteOpen(Table(), c.route, g), c.open) << c.route << " with " << c.pages.size() << " pages";
  }
  Grants admin;
  admin.Administrator = true;
  EXPECT_TRUE(RouteOpen(Table(), "pirrel/getdata", admin));
}

TEST(RouteRightsTest, PagesOfAMenuTree) {
  struct Case {
    const char* url;
    const char* page;
  };
  for (const Case& c : std::vector<Case>{{"/live/Dashboard/default", "dashboard/default"},
                                         {"/live/ocirtranche/default?x=1", "ocirtranche/default"},
                                         {"/live/fmi/cmgcountrycrud/", "fmi/cmgcountrycrud"},
                                         {"/2016/dashboard/default", ""},
                                         {"#", ""},
                                         {"/live/", ""},
                                         {"/live/dashboard", ""}}) {
    EXPECT_EQ(PageOfMenuUrl(c.url, "/live/"), c.page) << c.url;
  }
  using toolkit::List;
  using toolkit::M;
  List tree{Value(M{{"url", Value("#")},
                    {"submenu", Value(List{Value(M{{"url", Value("/live/upload/default")},
                                                  {"submenu", Value(List::Make())}})})}}),
            Value(M{{"url", Value("/live/dashboard/default")}})};
  std::set<std::string> pages;
  AddMenuPages(tree, "/live/", pages);
  EXPECT_EQ(pages, (std::set<std::string>{"dashboard/default", "upload/default"}));
}

class GrantCacheTest : public acl::testing::StoreTest {};

TEST_F(GrantCacheTest, ReadsOncePerKeyUntilTheStoreRightsChangeOrTheAgePasses) {
  GrantCache cache(std::chrono::seconds(3600), 100);
  int reads = 0;
  auto reader = [&](const char* page) {
    return [&reads, page]() -> toolkit::Outcome<Grants> {
      ++reads;
      Grants g;
      g.Pages.insert(page);
      return {g, {}};
    };
  };
  EXPECT_EQ(cache.Get("s1", reader("a/default")).value.Pages.count("a/default"), 1u);
  EXPECT_EQ(cache.Get("s1", reader("b/default")).value.Pages.count("a/default"), 1u);
  EXPECT_EQ(reads, 1);
  cache.Get("s2", reader("b/default"));
  EXPECT_EQ(reads, 2);

  // A group saved: every key is read anew.
  acl::Group g;
  g.ID = "G";
  g.Enable = true;
  ASSERT_FALSE(acl::Save(g));
  EXPECT_EQ(cache.Get("s1", reader("b/default")).value.Pages.count("b/default"), 1u);
  EXPECT_EQ(reads, 3);
  // A session saved (a login) changes no rights.
  MakeUser("ann", "Ann-Pass1");
  const std::uint64_t before = acl::RightsChanges();
  ASSERT_FALSE(acl::Login("ann", "Ann-Pass1").err);
  EXPECT_EQ(acl::RightsChanges(), before);

  // A failed read is given and kept nowhere.
  GrantCache failing(std::chrono::seconds(3600), 100);
  auto bad = [&]() -> toolkit::Outcome<Grants> {
    ++reads;
    return {Grants{}, toolkit::Error::New("store down")};
  };
  EXPECT_EQ(failing.Get("s1", bad).err.Text(), "store down");
  EXPECT_EQ(failing.Get("s1", bad).err.Text(), "store down");
  EXPECT_EQ(failing.Reads(), 2u);

  // No age: every ask reads.
  GrantCache fresh(std::chrono::seconds(0), 100);
  fresh.Get("s1", reader("a/default"));
  fresh.Get("s1", reader("a/default"));
  EXPECT_EQ(fresh.Reads(), 2u);
}

TEST_F(GrantCacheTest, HoldsAtMostItsBoundOfSessions) {
  GrantCache cache(std::chrono::seconds(3600), 8);
  auto read = []() -> toolkit::Outcome<Grants> { return {Grants{}, {}}; };
  for (int i = 0; i < 100; ++i) cache.Get("s" + std::to_string(i), read);
  EXPECT_EQ(cache.Reads(), 100u);
  // The newest is kept; the first went long ago.
  cache.Get("s99", read);
  EXPECT_EQ(cache.Reads(), 100u);
  cache.Get("s0", read);
  EXPECT_EQ(cache.Reads(), 101u);
}

}  // namespace
}  // namespace edition
