/*
 * Checks file reservation and both kinds of removal against real files in a temporary folder.
 * Expiry is simulated by setting modification times two hours back, twice the one-hour retention,
 * so no test has to wait. The first two tests cover reserved names within a single folder. The
 * UserFilesTest cases build small trees with Make, Folder and Age, sweep them, and compare what
 * Left lists with the exact set expected, so a wrongly removed entry shows as clearly as one
 * wrongly kept.
 */
#include "edition/engines/tempfiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>

#include "edition/base/profile.h"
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
  // Each name expected to fail departs from the pattern in one way: upper-case digits, 15 digits
  // instead of 16, another extension, another stem, a dash for the underscore.
  for (const Case& c : {Case{"Report25Sep16_0123456789abcdef.pdf", true},
                        Case{"Report25Sep16_0123456789ABCDEF.pdf", false},
                        Case{"Report25Sep16_0123456789abcde.pdf", false},
                        Case{"Report25Sep16_0123456789abcdef.xlsx", false},
                        Case{"Other_0123456789abcdef.pdf", false},
                        Case{"Report25Sep16-0123456789abcdef.pdf", false}}) {
    EXPECT_EQ(IsReservedName(c.name, "Report25Sep16", ".pdf"), c.ok) << c.name;
  }
  // A missing folder is an error other than "exists", so ReserveFile gives up at the first
  // attempt.
  EXPECT_TRUE(ReserveFile(dir.path() + "/missing", "x", ".pdf").err);
}

TEST(TempFiles, OnlyOldFilesOfTheKindAreRemoved) {
  toolkit::testing::TempDir dir;
  // 7200 seconds back against a retention of 3600, a margin wide enough that the running time of
  // the test does not matter.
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
  // Only the "aa" file meets every condition: the pattern for stem "R", past the retention, and
  // not the kept name.
  RemoveExpired(dir.path(), "R", ".pdf", kTempFileRetention, "R_00000000000000cc.pdf");
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"R_00000000000000bb.pdf", "R_00000000000000cc.pdf",
                                         "S_00000000000000dd.pdf", "R_notes.pdf"}));
}

// Files and folders below a root, some aged past the retention.
class UserFilesTest : public ::testing::Test {
 protected:
  // Ages the file alone; the parent folders it creates keep the current time and so count as
  // fresh.
  void Make(const std::string& rel, bool aged) {
    const fs::path p = fs::path(dir_.path()) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    if (aged) Age(rel);
  }
  void Folder(const std::string& rel, bool aged) {
    fs::create_directories(fs::path(dir_.path()) / rel);
    if (aged) Age(rel);
  }
  // Has to come after the last change inside a folder, because adding or removing an entry sets
  // the folder's time to now.
  void Age(const std::string& rel) {
    const std::time_t old = std::time(nullptr) - 7200;
    struct utimbuf t{old, old};
    ::utime((fs::path(dir_.path()) / rel).c_str(), &t);
  }
  std::set<std::string> Left() {
    std::set<std::string> out;
    // The iterator does not descend into linked folders by default, so "temp/link" is listed
    // without the file behind it.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      out.insert(e.path().lexically_relative(dir_.path()).generic_string());
    }
    return out;
  }
  toolkit::testing::TempDir dir_;
};

TEST_F(UserFilesTest, ExpiredProducedFilesGoAtAnyDepthAndEverythingElseStays) {
  Make("temp/databrowser/FMIExports_1_a.xlsx", true);   // old workbook: goes
  Make("temp/databrowser/FMIExports_2_b.xlsx", false);  // fresh: stays
  Make("temp/databrowser/FMIExports_3_c.xlsx.part", true);
  Make("temp/pdf/Status_00000000000000aa.pdf", true);
  Make("temp/pdf/asu.txt", true);                        // shipped sample: stays
  Make("temp/20261219/acct_00000000000000aa.html", true);
  Make("temp/OcirTranche/OcirTranche1_d/OcirTranche.xlsx", true);
  Make("temp/OcirTranche/OcirTranche1_d.zip", true);
  Make("emailpdf/widget/OCIR_Varden_Report1-abc.pdf", true);
  Make("emailpdf/widget/OCIR_Varden_Report2-abc.pdf", false);
  Folder("temp/ScenariosGrid", true);                    // a kind's folder stays, even empty
  // Without this the part folder would be emptied yet stay, since creating the workbook in it made
  // it fresh.
  Age("temp/OcirTranche/OcirTranche1_d");
  // A link to a file outside is neither followed nor removed.
  Make("outside/keep.xlsx", true);
  // The target is old and of a produced kind, so following this link would delete it.
  fs::create_symlink(fs::path(dir_.path()) / "outside", fs::path(dir_.path()) / "temp/link");
  fs::create_symlink(fs::path(dir_.path()) / "outside/keep.xlsx",
                     fs::path(dir_.path()) / "temp/databrowser/link.xlsx");

  std::int64_t removed = 0;
  for (std::string_view root : kUserFileRoots) {
    removed += RemoveExpiredBelow(dir_.path() + "/" + std::string(root), kTempFileRetention);
  }
  // Seven files (three below databrowser and pdf, the HTML file, the part workbook, its zip, one
  // mailed PDF) and the emptied part folder.
  EXPECT_EQ(removed, 8);
  // The part folder went once emptied (its own age counts, set before its file went).
  EXPECT_EQ(Left(), (std::set<std::string>{
                        "emailpdf", "emailpdf/widget", "emailpdf/widget/OCIR_Varden_Report2-abc.pdf",
                        "outside", "outside/keep.xlsx", "temp", "temp/20261219", "temp/OcirTranche",
                        "temp/ScenariosGrid", "temp/databrowser",
                        "temp/databrowser/FMIExports_2_b.xlsx", "temp/databrowser/link.xlsx",
                        "temp/link", "temp/pdf", "temp/pdf/asu.txt"}));
}

TEST_F(UserFilesTest, AtStartUnfinishedWorkbooksGoWhateverTheirAge) {
  Make("temp/databrowser/FMIExports_1_a.xlsx.part", false);
  Make("temp/databrowser/FMIExports_2_b.xlsx", false);
  // Both files are fresh, so the age rule alone removes nothing; the next call differs only in
  // partsToo and takes the ".part" file.
  EXPECT_EQ(RemoveExpiredBelow(dir_.path() + "/temp", kTempFileRetention), 0);
  EXPECT_EQ(RemoveExpiredBelow(dir_.path() + "/temp", kTempFileRetention, true), 1);
  EXPECT_EQ(Left(), (std::set<std::string>{"temp", "temp/databrowser",
                                           "temp/databrowser/FMIExports_2_b.xlsx"}));
  // A missing root is no failure.
  EXPECT_EQ(RemoveExpiredBelow(dir_.path() + "/none", kTempFileRetention), 0);
}

TEST_F(UserFilesTest, StartMakesTheEditionsRootsPrivateAndSweepsThem) {
  edition::EditionProfile p;
  p.Name = "ed";
  Folder("ed/assets/temp", false);
  // Starts "temp" with a wider mode to show that an existing root is tightened, while "emailpdf"
  // does not exist yet and has to be created.
  fs::permissions(fs::path(dir_.path()) / "ed/assets/temp", fs::perms(0755));
  Make("ed/assets/temp/x/Old_1.zip", true);
  PrepareUserFoldersAtStart(p, dir_.path());
  for (const char* f : {"ed/assets/temp", "ed/assets/emailpdf"}) {
    struct stat st {};
    ASSERT_EQ(::stat((fs::path(dir_.path()) / f).c_str(), &st), 0) << f;
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0750u) << f;
  }
  EXPECT_FALSE(fs::exists(fs::path(dir_.path()) / "ed/assets/temp/x/Old_1.zip"));
}

}  // namespace
