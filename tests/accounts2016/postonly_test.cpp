// Both editions' exports write a file and start work whatever their names
// say, so another site must not start one with a link: every route whose
// name says it makes a workbook answers POST only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

#include "2016/controllers/controllers.h"
#include "2016/webext/profile.h"
#include "config/config.h"
#include "edition/wiring/wiring.h"
#include "live/controllers/controllers.h"
#include "live/webext/profile.h"
#include "wendle/app.h"

namespace {

// Walks the route tables of both editions without serving a request and requires each route with
// "excel" in its name to be closed to GET. The suite runs once per EditionCase. The profile fills
// a wendle::App with its prefixes and post-only routes, and the factories yield the entries whose
// routes are checked against it. Names are lowered before they are searched, so "Excel" and
// "excel" both count.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Holds functions rather than their results, so profile and controllers are fetched when the test
// runs, not while the suite is being registered.
struct EditionCase {
  const char *name;
  const edition::EditionProfile &(*profile)();
  const std::vector<edition::ControllerFactory> &(*controllers)();
};

void PrintTo(const EditionCase &c, std::ostream *os) { *os << c.name; }

class PostOnlyExports : public ::testing::TestWithParam<EditionCase> {};

TEST_P(PostOnlyExports, EveryWorkbookRouteAnswersPostOnly) {
  const EditionCase &c = GetParam();
  const edition::EditionProfile &profile = c.profile();
  wendle::App app;
  app.DataChangingPrefixes = profile.DataChangingPrefixes;
  app.PostOnlyRoutes = profile.PostOnlyRoutes;
  // A null connection and an empty configuration are enough here, since the routes are only listed
  // and none is called.
  auto base =
      edition::MakeBaseController(profile, config::ConfigMap(), nullptr, "");
  std::size_t exports = 0;
  for (const edition::ControllerFactory &make : c.controllers()) {
    const wendle::ControllerEntry entry = make(base);
    std::string controller = Lower(entry.Info->TypeName);
    // "logincontroller" (15 characters) becomes "login"; the length test keeps a type named just
    // "controller" from ending up with an empty name.
    if (controller.size() > 10 && controller.ends_with("controller"))
      controller.resize(controller.size() - 10);
    for (const wendle::ControllerRoute &r : entry.Info->Routes) {
      if (Lower(r.Name).find("excel") == std::string::npos)
        continue;
      ++exports;
      // One mark out of three is enough: the route's own flag, a data-changing prefix, or the
      // profile's list of post-only routes.
      EXPECT_TRUE(r.ChangesData || app.ChangesData(r.Name) ||
                  app.PostOnly(controller, r.Name))
          << c.name << ": " << controller << "/" << Lower(r.Name)
          << " answers GET";
    }
  }
  // Without this count, an edition in which no name matched would pass with nothing checked.
  EXPECT_GT(exports, 0u) << "no workbook routes found in " << c.name;
}

INSTANTIATE_TEST_SUITE_P(BothEditions, PostOnlyExports,
                         ::testing::Values(EditionCase{"live", &live::Profile,
                                                       &live::Controllers},
                                           EditionCase{"2016", &ed2016::Profile,
                                                       &ed2016::Controllers}),
                         [](const ::testing::TestParamInfo<EditionCase> &i) {
                           return std::string(i.param.name) == "live"
                                      ? std::string("Live")
                                      : std::string("Edition2016");
                         });

} // namespace
