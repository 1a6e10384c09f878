#include "edition/base/folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config.h"
#include "edition/base/profile.h"

namespace edition {
namespace {

TEST(Folders, OneRulePlacesTheAssetsAndEveryProducedFile) {
  EditionProfile live;
  live.Name = "live";
  EditionProfile other;
  other.Name = "2016";
  const std::string exe = config::Wd();  // ends with "/"
  struct Case {
    std::string path;
    std::string app, assets, temp;
  };
  for (const Case& c : std::vector<Case>{
           // No setting: beside the executable, never the file system's root.
           {"", exe, exe + "live/assets/", exe + "live/assets/temp/CPOReport/"},
           {"/srv/ocir", "/srv/ocir/", "/srv/ocir/live/assets/", "/srv/ocir/live/assets/temp/CPOReport/"},
           {"/srv/ocir/", "/srv/ocir/", "/srv/ocir/live/assets/", "/srv/ocir/live/assets/temp/CPOReport/"},
           {"site/./x/../y", "site/y/", "site/y/live/assets/", "site/y/live/assets/temp/CPOReport/"},
           {"/", "/", "/live/assets/", "/live/assets/temp/CPOReport/"},
       }) {
    SCOPED_TRACE("path=" + c.path);
    EXPECT_EQ(AppFolder(c.path), c.app);
    EXPECT_EQ(AssetsFolder(live, c.path), c.assets);
    EXPECT_EQ(AssetsFolder("live", c.path), c.assets);
    EXPECT_EQ(UserFileFolder(live, c.path, "CPOReport"), c.temp);
  }
  // Each edition below its own name.
  EXPECT_EQ(AssetsFolder(other, ""), exe + "2016/assets/");
  EXPECT_EQ(UserFileFolder(other, "/srv", "pdf"), "/srv/2016/assets/temp/pdf/");
  // A kind never leaves the temp folder by a leading separator.
  EXPECT_EQ(UserFileFolder(live, "/srv", "/etc"), "/srv/live/assets/temp/etc/");
  EXPECT_EQ(UserFileFolder(live, "/srv", "a/b"), "/srv/live/assets/temp/a/b/");
}

}  // namespace
}  // namespace edition
