#include "layouts/layouts.h"

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace layouts {
namespace {

using edition::engines::ImportSettings;
using edition::engines::UploadKind;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The README's layout section is the one the imports' tables give: a column
// added to, taken from or moved within a kind fails here until
// `ocir-layouts --write README.md` is run.
TEST(UploadLayouts, ReadmeTablesMatchTheImport) {
  const std::string readme = ReadFile(LAYOUTS_README);
  ASSERT_FALSE(readme.empty()) << LAYOUTS_README;
  auto held = Between(readme);
  ASSERT_FALSE(held.err) << held.err.Text();
  EXPECT_EQ(held.value, Tables(ServedEditions()))
      << "README.md's upload layouts differ from the import's tables; run "
         "build/tools/layouts/ocir-layouts --write README.md";
}

// Every kind of both editions is in the section with every column, in the
// order the import reads the fields.
TEST(UploadLayouts, EveryKindAndColumnInFileOrder) {
  const std::string tables = Tables(ServedEditions());
  for (const EditionLayouts& e : ServedEditions()) {
    const std::size_t at = tables.find("### " + e.title + "\n");
    ASSERT_NE(at, std::string::npos) << e.title;
    for (const UploadKind& k : e.settings->kinds) {
      std::size_t pos = tables.find("#### `" + k.prefix + "_`", at);
      ASSERT_NE(pos, std::string::npos) << e.title << " " << k.prefix;
      for (std::size_t i = 0; i < k.columns.size(); ++i) {
        const std::string row = "| " + std::to_string(i + 1) + " | `" + k.columns[i] + "` |";
        const std::size_t next = tables.find(row, pos);
        ASSERT_NE(next, std::string::npos) << e.title << " " << k.prefix << " " << row;
        pos = next;
      }
    }
  }
}

// A small kind shows how each column is stored and what an import does.
TEST(UploadLayouts, TableOfOneKind) {
  ImportSettings s;
  s.kinds = {UploadKind{"FTE", "FTECore_temp", {"teamid", "fte", "latitude"}, {}}};
  s.floatColumns = {"latitude"};
  s.intColumns = {"fte"};
  s.replaceTarget = true;
  EXPECT_EQ(Tables({{"Test edition", "/t/upload/default", &s}}),
            "\n### Test edition\n\n"
            "Uploaded on `/t/upload/default`. Each import replaces the rows of its collection (once the "
            "whole file is in).\n"
            "\n#### `FTE_`: FTE teams (3 columns, into `FTECore_temp`)\n\n"
            "| # | column | stored as |\n|---|---|---|\n"
            "| 1 | `teamid` | text |\n"
            "| 2 | `fte` | whole number |\n"
            "| 3 | `latitude` | number (six decimals) |\n\n");
}

TEST(UploadLayouts, SpliceReplacesOnlyBetweenTheMarkers) {
  const std::string begin(kBeginMarker), end(kEndMarker);
  struct Case {
    std::string doc;
    bool ok;
    std::string want;
  };
  const Case cases[] = {
      {"a\n" + begin + "\nold\nrows\n" + end + "\nz\n", true, "a\n" + begin + "\nNEW\n" + end + "\nz\n"},
      {begin + "\n" + end + "\n", true, begin + "\nNEW\n" + end + "\n"},
      {"a\nz\n", false, ""},
      {"a\n" + begin + "\nz\n", false, ""},
      {end + "\n" + begin + "\n", false, ""},
      {begin + "\n" + end + "\n" + begin + "\n" + end + "\n", false, ""},
  };
  for (const Case& c : cases) {
    auto out = Splice(c.doc, "NEW\n");
    EXPECT_EQ(!out.err, c.ok) << c.doc;
    if (c.ok) {
      EXPECT_EQ(out.value, c.want);
      auto held = Between(out.value);
      EXPECT_EQ(held.value, "NEW\n");
    }
  }
}

}  // namespace
}  // namespace layouts
