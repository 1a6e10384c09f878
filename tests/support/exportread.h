// Excel exports read back for the whole-system tests: a workbook, or every
// workbook inside a zip archive, opened with openpyxl (python3) and turned
// into the texts of the rows of each sheet, the sheet names and the fonts
// used.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct ReadBook {
  std::vector<std::string> sheets;
  std::vector<std::vector<std::string>> rows;  // of the first sheet; "" for an empty cell
  std::vector<std::string> fonts;              // "name/size" of every cell, sorted, unique
};

struct ReadExport {
  bool ok = false;                     // the reader ran and understood the file
  std::string error;                   // its complaint otherwise
  std::vector<std::string> entries;    // a zip archive's entry names, as stored
  std::map<std::string, ReadBook> books;  // by entry name; "" for a lone workbook
};

// Reads the file at `path` (".zip": an archive of workbooks; else one workbook).
ReadExport ReadExportFile(const std::string& path);

}  // namespace testsupport
