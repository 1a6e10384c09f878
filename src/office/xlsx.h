// Writes XLSX workbooks through libxlsxwriter.
//
// A workbook is opened on a file path, gets sheets by name and takes rows of
// cells (text, number or date) one row after the other per sheet; Close
// writes the file and reports what went wrong. In constant-memory mode each
// row goes to a temporary file as soon as the next one starts, so a sheet of
// any size needs memory for one row only (rows must then be written in
// order, which this interface always does).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/error.h"

namespace office {

// A calendar date and time as shown in the cell (no time zone).
struct XlsxDate {
  int year = 1900, month = 1, day = 1, hour = 0, minute = 0;
  double second = 0;
};

// One cell: empty, text, number or date. An empty cell is written as a
// cell without value, so a row of empty cells still counts as a row.
using XlsxValue = std::variant<std::monostate, std::string, double, XlsxDate>;

// The look of the cells of one row. A date cell without a number format is
// shown as "yyyy-mm-dd hh:mm:ss".
struct XlsxStyle {
  std::string fontName;   // empty: the writer's default font
  double fontSize = 0;    // 0: the default size
  bool bold = false;
  std::string numberFormat;  // e.g. "0.00", "yyyy-mm-dd"; empty: general
};

struct XlsxOptions {
  bool constantMemory = false;
  std::string tempFolder;  // empty: the system's temporary folder
};

class XlsxWorkbook {
 public:
  ~XlsxWorkbook();
  XlsxWorkbook(const XlsxWorkbook&) = delete;
  XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

  // Starts a workbook that Close writes to path.
  static toolkit::Outcome<std::unique_ptr<XlsxWorkbook>> Open(const std::string& path,
                                                              const XlsxOptions& options = {});

  // Adds a sheet (names: at most 31 characters, none of []:*?/\, unique) and
  // gives its index for WriteRow.
  toolkit::Outcome<int> AddSheet(const std::string& name);

  // Appends one row to the sheet, its cells from the first column on.
  toolkit::Error WriteRow(int sheet, const std::vector<XlsxValue>& cells,
                          const XlsxStyle& style = {});

  // Writes the file and frees the workbook; the first failure of the
  // workbook's life (a refused sheet name, a row past the sheet's end, the
  // file write) is returned. A written file is left 0640
  // (office::kWrittenFileMode). Later calls do nothing.
  toolkit::Error Close();

 private:
  struct State;
  explicit XlsxWorkbook(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

}  // namespace office
