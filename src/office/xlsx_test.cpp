/*
 * Checks the workbook writer from outside: books are written to a temporary folder and read back
 * with openpyxl in a Python child process. ReadBack turns a book into plain text, so one string
 * comparison covers values, cell kinds and fonts. A second test drives the error paths and what
 * Close reports after them.
 */
#include "office/xlsx.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "child.h"
#include "toolkit/testing_tempdir.h"

namespace {

// The cells of every sheet as openpyxl reads them back: one line per row,
// "<sheet>|<cell>|<cell>..." with each cell "<kind>:<value>", then the fonts
// of the first cell of each row as "<sheet>#<row>:<font name>/<size>/<bold>".
std::string ReadBack(const std::string& path, const std::string& dir) {
  // openpyxl pads each row to the sheet's widest one, so trailing empty cells are dropped, though
  // the first cell stays. The header row "Receiver", "L1" comes back four cells wide and is cut to
  // two, while the empty cell between 12.5 and "007" remains as NoneType:None.
  static const char* kScript = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ws in wb.worksheets:
    for r, row in enumerate(ws.iter_rows(), 1):
        cells = []
        row = list(row)
        while row and row[-1].value is None and len(row) > 1:
            row.pop()
        for c in row:
            v = c.value
            kind = type(v).__name__
            if kind == 'datetime': v = v.isoformat()
            cells.append('%s:%s' % (kind, v))
        print(ws.title + '|' + '|'.join(cells))
        f = row[0].font
        print('%s#%d:%s/%s/%s' % (ws.title, r, f.name, f.sz, bool(f.b)))
)PY";
  std::string out = dir + "/readback.txt";
  pid_t pid = testsupport::Spawn({"/usr/bin/python3", "-c", kScript, path}, out);
  int status = 0;
  // A failed child gives its output as the result, so the comparison in the test fails and shows
  // the reason.
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "read-back failed: " + testsupport::ReadAll(out);
  return testsupport::ReadAll(out);
}

TEST(Xlsx, CellsKindsAndFontsReadBackInBothModes) {
  // Both modes must give the same text, so the expected string is written once.
  for (bool constantMemory : {false, true}) {
    toolkit::testing::TempDir dir("xlsx");
    std::string path = dir.path() + "/book.xlsx";
    auto wb = office::XlsxWorkbook::Open(path, {constantMemory, dir.path()});
    ASSERT_FALSE(wb.err) << wb.err.Text();
    auto a = wb.value->AddSheet("Detailed Analysis");
    auto b = wb.value->AddSheet("Second");
    ASSERT_FALSE(a.err);
    ASSERT_FALSE(b.err);
    office::XlsxStyle head{"Arial Black", 10, false, ""};
    office::XlsxStyle body{"Arial", 9, false, ""};
    ASSERT_FALSE(wb.value->WriteRow(a.value, {std::string("Receiver"), std::string("L1")}, head));
    // Covers characters that XML must escape, a non-ASCII letter, an inner empty cell, and digits
    // that must stay text: "007" may not come back as 7.
    ASSERT_FALSE(wb.value->WriteRow(a.value, {std::string("<&\"é"), 12.5, std::monostate{}, std::string("007")}, body));
    // Name "" and size 0 set neither property, so the font reads back as the default Calibri 11
    // with only bold added.
    ASSERT_FALSE(wb.value->WriteRow(b.value, {office::XlsxDate{2026, 12, 17, 6, 5, 4}}, {"", 0, true, ""}));
    // One row of mixed kinds: the date alone takes the date format.
    ASSERT_FALSE(wb.value->WriteRow(
        b.value, {office::XlsxDate{2027, 1, 2, 3, 4, 5}, 3.5, std::string("t"), office::XlsxDate{2027, 1, 3}}, body));
    // The file is complete only after Close, so it has to come before the read-back.
    ASSERT_FALSE(wb.value->Close()) << constantMemory;
    EXPECT_EQ(ReadBack(path, dir.path()),
              "Detailed Analysis|str:Receiver|str:L1\n"
              "Detailed Analysis#1:Arial Black/10.0/False\n"
              "Detailed Analysis|str:<&\"é|float:12.5|NoneType:None|str:007\n"
              "Detailed Analysis#2:Arial/9.0/False\n"
              "Second|datetime:2026-12-17T06:05:04\n"
              "Second#1:Calibri/11.0/True\n"
              "Second|datetime:2027-01-02T03:04:05|float:3.5|str:t|datetime:2027-01-03T00:00:00\n"
              "Second#2:Arial/9.0/False\n")
        << "constant memory " << constantMemory;
  }
}

TEST(Xlsx, FailuresAreReported) {
  toolkit::testing::TempDir dir("xlsx");
  {
    auto wb = office::XlsxWorkbook::Open(dir.path() + "/missing/book.xlsx");
    // Opening succeeds although the folder does not exist; the failure shows up in Close, which
    // writes the file.
    ASSERT_FALSE(wb.err);
    ASSERT_FALSE(wb.value->AddSheet("S").err);
    toolkit::Error e = wb.value->Close();
    ASSERT_TRUE(e);
    EXPECT_NE(e.Text().find("missing/book.xlsx"), std::string::npos) << e.Text();
    EXPECT_FALSE(wb.value->Close()) << "a second close does nothing";
  }
  {
    auto wb = office::XlsxWorkbook::Open(dir.path() + "/names.xlsx");
    ASSERT_FALSE(wb.err);
    EXPECT_TRUE(wb.value->AddSheet("a/b").err);
    // One character over the limit of 31.
    EXPECT_TRUE(wb.value->AddSheet(std::string(32, 'x')).err);
    ASSERT_FALSE(wb.value->AddSheet("ok").err);
    EXPECT_TRUE(wb.value->AddSheet("ok").err) << "duplicate name";
    // Only index 0 exists here, as the refused names took no index.
    EXPECT_TRUE(wb.value->WriteRow(7, {std::string("x")})) << "no such sheet";
    // The error is the one for "a/b", even though the sheet "ok" was accepted.
    EXPECT_TRUE(wb.value->Close()) << "the first failure is kept";
  }
}

}  // namespace
