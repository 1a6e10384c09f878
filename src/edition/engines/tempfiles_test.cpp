#include "edition/engines/tempfiles.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "toolkit/testing_tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace edition::engines;

TEST(TempFiles, ReservedNamesAreNewUnguessableAndRecognised) {
  toolkit::testing::TempDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    auto r = ReserveFile(dir.path(), "Report25Sep16", ".pdf");
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_TRUE(IsReservedName(r.value, "Report25Sep16", ".pdf")) << r.value;
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir.path()) / r.value));
    names.insert(r.value);
  }
  EXPECT_EQ(names.size(), 50u);
  struct Case {
    const char* name;
    bool ok;
  };
  for (const Case& c : {Case{"Report25Sep16_0123456789abcdef.pdf", true},
                        Case{"Report25Sep16_0123456789ABCDEF.pdf", false},
                        Case{"Report25Sep16_0123456789abcde.pdf", false},
                        Case{"Report25Sep16_0123456789abcdef.xlsx", false},
                        Case{"Other_0123456789abcdef.pdf", false},
                        Case{"Report25Sep16-0123456789abcdef.pdf", false}}) {
    EXPECT_EQ(IsReservedName(c.name, "Report25Sep16", ".pdf"), c.ok) << c.name;
  }
  EXPECT_TRUE(ReserveFile(dir.path() + "/missing", "x", ".pdf").err);
}

TEST(TempFiles, OnlyOldFilesOfTheKindAreRemoved) {
  toolkit::testing::TempDir dir;
  const std::time_t old = std::time(nullptr) - 7200;
  auto make = [&](const std::string& n, bool aged) {
    std::ofstream(fs::path(dir.path()) / n) << "x";
    if (aged) {
      struct utimbuf t{old, old};
      ::utime((fs::path(dir.path()) / n).c_str(), &t);
    }
  };
  make("R_00000000000000aa.pdf", true);   // old: goes
  make("R_00000000000000bb.pdf", false);  // fresh: stays
  make("R_00000000000000cc.pdf", true);   // old but kept by name
  make("S_00000000000000dd.pdf", true);   // another kind
  make("R_notes.pdf", true);              // not a reserved name
  RemoveExpired(dir.path(), "R", ".pdf", kTempFileRetention, "R_00000000000000cc.pdf");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"R_00000000000000bb.pdf", "R_00000000000000cc.pdf",
                                         "S_00000000000000dd.pdf", "R_notes.pdf"}));
}

}  // namespace
