/*
 * Tests the page writer at three depths: measuring and wrapping in memory, position and errors
 * through the public methods, and finished files read back. The tests that read files back write
 * into a temporary folder, then extract text or render a page with the poppler tools, and are
 * skipped where those are not installed. Expected numbers are worked out from font metrics, mostly
 * Courier, whose equal character widths make line lengths easy to count.
 */
#include "office/pdf.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdfread.h"
#include "toolkit/testing_tempdir.h"

namespace {

using office::PdfDocument;

// A macro, because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and the test would go on.
#define SKIP_WITHOUT_POPPLER() \
  if (!testsupport::PdfToolsPresent()) GTEST_SKIP() << "poppler-utils not installed"

// A w x h grey PNG of one shade, written by hand (zlib for the data).
void WritePng(const std::string& path, int w, int h, unsigned char shade) {
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    // The length counts the data alone, while the checksum below covers the type and the data.
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string td = std::string(type, 4) + data;
    out += td;
    be32(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()))));
  };
  std::string raw;
  for (int y = 0; y < h; ++y) {
    // Each PNG row starts with a filter byte; 0 means the pixels follow unfiltered.
    raw += '\0';
    raw.append(static_cast<std::size_t>(w), static_cast<char>(shade));
  }
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::string z(zlen, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  // compress has set zlen to the real size; the unused rest of the buffer must not get into the
  // chunk.
  z.resize(zlen);
  std::string ihdr;
  be32(ihdr, static_cast<std::uint32_t>(w));
  be32(ihdr, static_cast<std::uint32_t>(h));
  // The explicit length is needed because the literal contains zero bytes, at which the string
  // would otherwise end.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  std::ofstream(path, std::ios::binary) << png;
}

// A form feed ends a page in the extracted text. Text after the last one counts as a page, but an
// empty rest does not.
std::vector<std::string> Pages(const std::string& text) {
  std::vector<std::string> pages;
  std::string cur;
  for (char c : text) {
    if (c == '\f') {
      pages.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) pages.push_back(cur);
  return pages;
}

int Count(const std::string& hay, const std::string& needle) {
  int n = 0;
  // Moves on by one character, so overlapping matches count as well.
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// No page is added: fonts can be chosen and measured with the document alone. The mixed letter
// case of the families is part of the check.
TEST(PdfDocument, MeasuresCoreFontsByFamilyAndStyle) {
  PdfDocument d;
  struct Case {
    const char* family;
    const char* style;
    double size;
    std::string text;
    double mm;  // from the fonts' published metrics
  };
  const double k = 72.0 / 25.4;
  const std::vector<Case> cases = {
      {"courier", "", 10, "abcde", 5 * 600 * 10 / 1000.0 / k},
      {"Courier", "B", 6, "x", 600 * 6 / 1000.0 / k},
      {"Arial", "", 10, "A", 667 * 10 / 1000.0 / k},    // Helvetica metrics
      {"Arial", "B", 15, "W", 944 * 15 / 1000.0 / k},   // Helvetica-Bold
      {"Times", "", 12, "m", 778 * 12 / 1000.0 / k},    // Times-Roman
      {"Times", "I", 12, "m", 722 * 12 / 1000.0 / k},   // Times-Italic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + c.style + " " + c.text);
    d.SetFont(c.family, c.style, c.size);
    EXPECT_NEAR(d.GetStringWidth(c.text), c.mm, 1e-6);
  }
  EXPECT_FALSE(d.Err());
  // An unknown family does not throw; it shows up as the document's error, which was still empty
  // one line earlier.
  d.SetFont("Comic", "", 10);
  ASSERT_TRUE(d.Err());
  EXPECT_NE(d.Err().Text().find("undefined font"), std::string::npos);
}

TEST(PdfDocument, PagesBreakTwoCentimetresAboveTheFootWithHeaderAndFooterOnEach) {
  SKIP_WITHOUT_POPPLER();
  toolkit::testing::TempDir dir;
  PdfDocument d;
  d.SetTitle("Sample title");
  d.SetHeaderFunc([&] {
    d.SetFont("Arial", "B", 12);
    d.Cell(0, 10, "HEADLINE", "", 1, "C");
  });
  d.SetFooterFunc([&] {
    // Lands at 297 - 15 = 282 mm, below the 277 mm limit, so this also shows that a footer cell
    // does not start another page.
    d.SetY(-15);
    d.SetFont("Arial", "I", 8);
    d.Cell(0, 10, "Page " + std::to_string(d.PageNo()), "", 0, "C");
  });
  d.AddPage();
  // Set once for all rows. The header and footer choose other fonts, so later pages depend on
  // AddPage putting this one back.
  d.SetFont("courier", "", 9);
  const int total = 120;
  // The "-end" suffix keeps a search for row 1 from matching row 10 or row 100.
  for (int i = 1; i <= total; ++i) d.Cell(0, 5, "row-" + std::to_string(i) + "-end", "1", 1);
  const std::string path = dir.path() + "/p.pdf";
  ASSERT_FALSE(d.WriteFile(path)) << d.Err().Text();

  // Rows start at y 20 (below the 10 mm header cell at the 10 mm margin) and
  // a 5 mm row fits while it ends at or above 277 mm: 51 rows per page.
  const int perPage = 51;
  // Rounds up: (120 + 50) / 51 = 3 pages, holding 51, 51 and 18 rows.
  const int pages = (total + perPage - 1) / perPage;
  ASSERT_EQ(testsupport::PdfPages(path), pages);
  const auto text = Pages(testsupport::PdfText(path));
  ASSERT_EQ(static_cast<int>(text.size()), pages);
  int row = 1;
  for (int p = 0; p < pages; ++p) {
    SCOPED_TRACE("page " + std::to_string(p + 1));
    EXPECT_EQ(Count(text[p], "HEADLINE"), 1);
    EXPECT_EQ(Count(text[p], "Page " + std::to_string(p + 1)), 1);
    const int last = std::min(total, row + perPage - 1);
    std::size_t at = 0;
    for (; row <= last; ++row) {
      const std::size_t f = text[p].find("row-" + std::to_string(row) + "-end");
      ASSERT_NE(f, std::string::npos) << row;
      // Rows must follow one another in the text. Starting from 0 works because the headline
      // stands before the first row.
      EXPECT_GT(f, at);
      at = f;
    }
    if (p + 1 < pages) {
      // row is now the first row of the next page, which must not appear on this one as well.
      EXPECT_EQ(text[p].find("row-" + std::to_string(row) + "-end"), std::string::npos);
    }
  }
}

TEST(PdfDocument, MultiCellWrapsAtBlanksAndLineFeedsAndDropsOneFinalLineFeed) {
  SKIP_WITHOUT_POPPLER();
  toolkit::testing::TempDir dir;
  PdfDocument d;
  d.AddPage();
  d.SetFont("courier", "", 10);
  // 40 mm less 2 mm of cell margins holds 17 Courier characters of 10 pt
  // (2.117 mm each): four words "wNN " and no fifth.
  std::string words;
  // Pads to two digits so that each word has three characters and each line breaks after the same
  // number of words.
  for (int i = 1; i <= 30; ++i) words += (i > 1 ? " w" : "w") + std::string(i < 10 ? "0" : "") + std::to_string(i);
  d.SetY(30);
  d.MultiCell(40, 5, words, "1", "J");
  EXPECT_DOUBLE_EQ(d.GetY(), 30 + 8 * 5);  // 7 lines of 4 words and one of 2
  EXPECT_DOUBLE_EQ(d.GetX(), d.LeftMargin());

  struct Case {
    std::string text;
    int lines;
  };
  const std::vector<Case> cases = {
      {"one\ntwo\n\nthree\n", 4}, {"one\n", 1}, {"", 1}, {"a\n\n\n", 3}, {"x\r\ny", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const double y = d.GetY();
    d.MultiCell(0, 5, c.text, "", "L");
    EXPECT_DOUBLE_EQ(d.GetY(), y + 5 * c.lines);
  }
  const std::string path = dir.path() + "/m.pdf";
  ASSERT_FALSE(d.WriteFile(path)) << d.Err().Text();
  // Justified lines spread their blanks: compare with runs of blanks as one.
  std::string text;
  for (char c : testsupport::PdfText(path))
    if (!(c == ' ' && !text.empty() && text.back() == ' ')) text += c;
  EXPECT_NE(text.find("w01 w02 w03 w04\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("w04 w05"), std::string::npos);
  // The last line is not justified, so its two words stand one blank apart.
  EXPECT_NE(text.find("w29 w30"), std::string::npos);
  EXPECT_NE(text.find("three"), std::string::npos);
}

TEST(PdfDocument, WrapLinesBreaksAtBlanksAndInsideOnlyTooLongWords) {
  PdfDocument d;
  d.SetFont("courier", "", 10);
  // 12.6 mm less 2 mm of cell margins holds 5 Courier characters of 10 pt
  // (2.117 mm each).
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // In "ab abcdefg x" the tail "fg" of the split word shares its line with the next word. The last
  // case has 12 bytes but 6 characters, and breaks after the fifth character.
  const std::vector<Case> cases = {
      {"", {""}},
      {"ab cd", {"ab cd"}},
      {"ab cd ef", {"ab cd", "ef"}},
      {"abcdefghijkl", {"abcde", "fghij", "kl"}},
      {"ab abcdefg x", {"ab", "abcde", "fg x"}},
      {"a  b", {"a b"}},
      {"ab\ncd\r\n\nef", {"ab", "cd", "", "ef"}},
      // Accented letters are one character of the font, never split.
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
       {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "\xc3\xa9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(d.WrapLines(c.text, 12.6), c.lines);
  }
  // Every line fits the width it was wrapped for.
  for (const std::string& line : d.WrapLines("Savings Accounts and Current Accounts SRV101452", 20))
    EXPECT_LE(d.GetStringWidth(line), 18.0) << line;
  // A cell narrower than one character still takes every character once.
  EXPECT_EQ(d.WrapLines("abc", 2), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PdfDocument, DrawsImagesFillsAndLinesWhereAsked) {
  SKIP_WITHOUT_POPPLER();
  toolkit::testing::TempDir dir;
  const std::string png = dir.path() + "/logo.png";
  WritePng(png, 60, 30, 20);
  PdfDocument d;
  d.AddPage();
  d.Image(png, 165, 8, 30, 15);
  d.SetFillColor(0, 0, 0);
  d.SetY(100);
  // Has to follow SetY, which moves x back to the left margin.
  d.SetX(50);
  // With no text the cell needs no font; none is set in this test.
  d.Cell(40, 20, "", "", 0, "L", true);
  d.SetLineWidth(0.5);
  d.Line(5, 200, 205, 200);
  const std::string path = dir.path() + "/i.pdf";
  ASSERT_FALSE(d.WriteFile(path)) << d.Err().Text();
  const int dpi = 50;
  const auto page = testsupport::RenderPage(path, 1, dpi);
  ASSERT_GT(page.width, 0);
  // Box size in pixels, each edge cut to a whole one: 166 to 194 mm by 9 to 22 mm at 50 dpi is 55
  // * 26 = 1430.
  const auto area = [&](double x1, double y1, double x2, double y2) {
    return (static_cast<int>(x2 / 25.4 * dpi) - static_cast<int>(x1 / 25.4 * dpi)) *
           (static_cast<int>(y2 / 25.4 * dpi) - static_cast<int>(y1 / 25.4 * dpi));
  };
  // The boxes lie 1 mm inside the drawn shapes, and a tenth of the pixels may be lighter, so
  // blurred edges do not matter.
  EXPECT_GT(page.DarkPixels(166, 9, 194, 22, dpi), area(166, 9, 194, 22) * 9 / 10);  // the image
  EXPECT_GT(page.DarkPixels(51, 101, 89, 119, dpi), area(51, 101, 89, 119) * 9 / 10);  // the fill
  // 0.5 mm is about one pixel at 50 dpi, so the test asks for some dark pixels and not for a
  // share.
  EXPECT_GT(page.DarkPixels(10, 199, 200, 201, dpi), 0);                                // the line
  EXPECT_EQ(page.DarkPixels(10, 40, 200, 90, dpi), 0);                                  // nothing else
}

TEST(PdfDocument, WriteAnswersTheFirstFailure) {
  toolkit::testing::TempDir dir;
  {
    PdfDocument d;
    // The header first runs inside WriteFile, which adds the missing page, so a failure that late
    // must still keep the file from being written.
    d.SetHeaderFunc([&] { d.Image(dir.path() + "/missing.png", 165, 8, 30, 15); });
    const std::string path = dir.path() + "/a.pdf";
    toolkit::Error e = d.WriteFile(path);
    ASSERT_TRUE(e);
    EXPECT_NE(e.Text().find("missing.png"), std::string::npos) << e.Text();
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    PdfDocument d;
    d.AddPage();
    // Drawing succeeds here and the save itself fails, which covers the other way to an error.
    toolkit::Error e = d.WriteFile(dir.path() + "/no-such-folder/b.pdf");
    ASSERT_TRUE(e);
    EXPECT_NE(e.Text().find("no-such-folder"), std::string::npos) << e.Text();
  }
  {
    // Nothing drawn: writing adds the one page and runs the header once.
    int headers = 0;
    PdfDocument d;
    d.SetHeaderFunc([&] { ++headers; });
    ASSERT_FALSE(d.WriteFile(dir.path() + "/c.pdf"));
    EXPECT_EQ(headers, 1);
    EXPECT_EQ(d.PageNo(), 1);
  }
}

TEST(PdfDocument, Latin1KeepsAccentsAndMarksOtherCharacters) {
  // The three bytes of the second character become a single "?", not three.
  EXPECT_EQ(office::PdfLatin1("Caf\xC3\xA9 \xE2\x82\xAC x"), "Caf\xE9 ? x");
  // The sequence breaks off at the end of the text and must not be read beyond it.
  EXPECT_EQ(office::PdfLatin1("bad \xC3"), "bad ?");
}

}  // namespace
