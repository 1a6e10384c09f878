/*
 * Exercises the ownership record against real files, because IsMadeBy consults both the disk and
 * the registry in memory. The steps share one file and depend on their order: alice records it,
 * bob takes it over, then it is deleted.
 */
#include "edition/base/madefiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "toolkit/bytes.h"

namespace {

namespace fs = std::filesystem;

TEST(MadeFiles, AFileBelongsToItsMakerOnlyWhileItExists) {
  const fs::path dir = fs::temp_directory_path() / ("made-" + toolkit::RandomString(8));
  fs::create_directories(dir / "sub");
  const fs::path file = dir / "sub" / "report.pdf";
  std::ofstream(file) << "%PDF-";
  // Exists on disk but is never recorded, so only the missing record can make IsMadeBy refuse it.
  const fs::path planted = dir / "sub" / "planted.pdf";
  std::ofstream(planted) << "%PDF-";

  edition::RecordMadeFile(file.string(), "alice");
  struct Case {
    std::string what, path, owner;
    bool mine;
  };
  const std::vector<Case> cases = {
      {"the maker", file.string(), "alice", true},
      {"another spelling of its path", (dir / "sub" / ".." / "sub" / "report.pdf").string(), "alice", true},
      {"another user", file.string(), "bob", false},
      {"no user", file.string(), "", false},
      {"a file nobody made", planted.string(), "alice", false},
      {"no such file", (dir / "sub" / "gone.pdf").string(), "alice", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(edition::IsMadeBy(c.path, c.owner), c.mine);
  }
  // Too old.
  EXPECT_FALSE(edition::IsMadeBy(file.string(), "alice", std::chrono::seconds(-1)));
  // Made again by someone else: now theirs.
  edition::RecordMadeFile(file.string(), "bob");
  // The registry holds one owner per canonical path, so bob's entry replaced alice's.
  EXPECT_TRUE(edition::IsMadeBy(file.string(), "bob"));
  EXPECT_FALSE(edition::IsMadeBy(file.string(), "alice"));
  // Removed: no longer anyone's.
  fs::remove(file);
  // Bob's entry is still in the registry; the check for a regular file refuses first.
  EXPECT_FALSE(edition::IsMadeBy(file.string(), "bob"));
  fs::remove_all(dir);
}

}  // namespace
