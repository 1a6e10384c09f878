// Every data route the menu pages of both editions send on opening is walked
// under a memory ceiling by some walk table, or is named below with the
// reason it needs no walk (or why it is not walked yet).
//
// The pages' routes are page_routes.txt, which the page-open browser walk
// (tests/pageopen/browser_test.js) checks against what the pages send, so a
// route a page starts calling fails that walk until it is listed here. The
// walked routes are what RouteTest::WalkUnderCeilings recorded, one file per
// walk test, in the record folder CTest empties before the walks and reads
// here after them all (the fixture "ceiling_walks").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

// Routes that read no store.
const std::map<std::string, std::string>& NoStoreRead() {
  static const std::map<std::string, std::string> routes = {
      {"live static/vendor/countries-110m.json", "a file of the pinned front-end package served from disk"},
      {"2016 static/vendor/countries-110m.json", "a file of the pinned front-end package served from disk"},
      {"live monitoringserver/getdata",
       "reads no collection: it asks the database server the configuration names, which the process cannot "
       "be made to refuse part-way"},
  };
  return routes;
}

// Routes the pages call that no walk walks yet, each with what its walk
// still needs. Every other route, and every route a page starts calling,
// must be walked; a route walked since must leave this list.
const std::map<std::string, std::string>& NotWalkedYet() {
  static const std::map<std::string, std::string> routes = {};
  return routes;
}

std::set<std::string> Lines(const std::filesystem::path& file) {
  std::set<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() != '#') out.insert(line);
  }
  return out;
}

TEST(WalkCoverage, EveryRouteThePagesCallIsWalkedUnderACeilingOrReadsNoStore) {
  const std::set<std::string> pages = Lines(OCIR_PAGE_ROUTES);
  // Both editions' pages are in the list.
  ASSERT_GT(pages.size(), 100u) << OCIR_PAGE_ROUTES;
  ASSERT_TRUE(pages.count("live acluser/getlisttopmenu") && pages.count("2016 acluser/getlisttopmenu"));

  // route -> the walk tests that walked it.
  std::map<std::string, std::set<std::string>> walked;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(OCIR_WALK_RECORD_DIR, ec)) {
    for (const std::string& r : Lines(f.path())) walked[r].insert(f.path().stem().string());
  }
  ASSERT_FALSE(ec) << "no walk record in " << OCIR_WALK_RECORD_DIR << ": run the walks first (ctest runs "
                   << "them before this test)";

  std::string unwalked;
  for (const std::string& r : pages) {
    if (!walked.count(r) && !NoStoreRead().count(r) && !NotWalkedYet().count(r)) unwalked += "\n  " + r;
  }
  EXPECT_TRUE(unwalked.empty()) << "routes the pages call that no ceiling walk walked:" << unwalked;

  // The exceptions stay true: each is a route the pages call, and no walk
  // needs to walk it.
  for (const auto& [r, why] : NoStoreRead()) {
    EXPECT_TRUE(pages.count(r)) << r << " (" << why << ") is called by no page: drop it from the exceptions";
    EXPECT_FALSE(walked.count(r)) << r << " is walked: drop it from the exceptions";
  }
  for (const auto& [r, why] : NotWalkedYet()) {
    EXPECT_TRUE(pages.count(r)) << r << " is called by no page: drop it from the routes not walked yet";
    EXPECT_FALSE(walked.count(r)) << r << " is walked now: drop it from the routes not walked yet";
  }
}

}  // namespace
