#include "office/zip.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child.h"
#include "toolkit/testing_tempdir.h"

namespace {

namespace fs = std::filesystem;

// The archive as Python's zipfile reads it: one line per entry,
// "<name>|<deflated|stored>|<size>|<content>", or the reader's failure.
std::string Listing(const std::string& zip, const std::string& dir) {
  static const char* kScript = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        kind = {zipfile.ZIP_DEFLATED: 'deflated', zipfile.ZIP_STORED: 'stored'}.get(i.compress_type, '?')
        print('%s|%s|%d|%s' % (i.filename, kind, i.file_size, z.read(i).decode()))
)PY";
  const std::string out = dir + "/listing.txt";
  fs::remove(out);
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", kScript, zip}, out);
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "unreadable: " + testsupport::ReadAll(out);
  return testsupport::ReadAll(out);
}

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(ExtractDirectory, LayoutOrderAndFailures) {
  toolkit::testing::TempDir dir("zip");
  const fs::path folder = fs::path(dir.path()) / "Export20260101_ab";
  // Names chosen so that byte order differs from creation order and from
  // case-blind order ("B" < "a").
  Write(folder / "b.xlsx", "second");
  Write(folder / "a.xlsx", "first");
  Write(folder / "B.txt", "capital");
  Write(folder / "sub" / "z.txt", "deep");
  Write(folder / "sub" / "inner" / "y.txt", "deeper");
  fs::create_directories(folder / "empty");

  const std::string path = office::ExtractDirectory(folder.string());
  EXPECT_EQ(path, folder.string() + ".zip");
  const std::string own = "Export20260101_ab/";
  EXPECT_EQ(Listing(path, dir.path()),
            own + "B.txt|deflated|7|capital\n" +  //
                own + "a.xlsx|deflated|5|first\n" +  //
                own + "b.xlsx|deflated|6|second\n" +  //
                own + "empty\\|stored|0|\n" +  //
                own + "sub\\|stored|0|\n" +  //
                own + "sub/inner\\|stored|0|\n" +  //
                own + "sub/inner/y.txt|deflated|6|deeper\n" +  //
                own + "sub/z.txt|deflated|4|deep\n");
  // The folder stays; no temporary file is left beside the archive.
  EXPECT_TRUE(fs::exists(folder / "a.xlsx"));
  EXPECT_FALSE(fs::exists(path + ".part"));

  // An older archive of the same path is replaced, not appended to.
  fs::remove_all(folder / "sub");
  fs::remove_all(folder / "empty");
  fs::remove(folder / "B.txt");
  fs::remove(folder / "b.xlsx");
  office::ExtractDirectory(folder.string());
  EXPECT_EQ(Listing(path, dir.path()), own + "a.xlsx|deflated|5|first\n");

  // Empty and missing folders give valid archives without entries.
  fs::create_directories(fs::path(dir.path()) / "none");
  for (const std::string& f : {dir.path() + "/none", dir.path() + "/missing"}) {
    toolkit::Error err;
    EXPECT_EQ(office::ExtractDirectory(f, &err), f + ".zip");
    EXPECT_EQ(Listing(f + ".zip", dir.path()), "") << f;
  }
}

}  // namespace
