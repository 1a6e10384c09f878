/*
 * Turns rows of typed cells into an XLSX file by driving libxlsxwriter. Open starts the library's
 * workbook, AddSheet hands out an index, WriteRow fills the next free row of that sheet, and Close
 * produces the file. They share one State, whose workbook pointer is null once Close has run; that
 * null makes later calls stop early. Failures from the library or its limits are also kept there,
 * so Close can report the earliest.
 */
#include "office/xlsx.h"

#include <sys/stat.h>
#include <xlsxwriter.h>

#include <map>
#include <tuple>

#include "office/filemode.h"

namespace office {

namespace {
constexpr const char* kDefaultDateFormat = "yyyy-mm-dd hh:mm:ss";
}  // namespace

struct XlsxWorkbook::State {
  lxw_workbook* wb = nullptr;
  std::string path;
  std::string tempFolder;  // kept alive: the library keeps the pointer
  // Grows together with nextRow in AddSheet, so one index serves both; nextRow holds the
  // zero-based row that the next WriteRow fills.
  std::vector<lxw_worksheet*> sheets;
  std::vector<lxw_row_t> nextRow;
  std::map<std::tuple<std::string, double, bool, std::string>, lxw_format*> formats;
  toolkit::Error firstError;
  lxw_format* plain = nullptr;  // no property: empty cells that stay cells

  void Fail(std::string text) {
    if (!firstError) firstError = toolkit::Error::New(std::move(text));
  }
  // Gives null when the style asks for nothing, which the library takes as its default format.
  // Equal styles share one format. With a default style a text cell gets null, while a date cell
  // gets the format keyed on ("", 0, false, "yyyy-mm-dd hh:mm:ss").
  lxw_format* Format(const XlsxStyle& st, bool date) {
    std::string numFormat = st.numberFormat;
    if (date && numFormat.empty()) numFormat = kDefaultDateFormat;
    if (st.fontName.empty() && st.fontSize == 0 && !st.bold && numFormat.empty()) return nullptr;
    auto key = std::make_tuple(st.fontName, st.fontSize, st.bold, numFormat);
    auto it = formats.find(key);
    if (it != formats.end()) return it->second;
    lxw_format* f = workbook_add_format(wb);
    if (f) {
      if (!st.fontName.empty()) format_set_font_name(f, st.fontName.c_str());
      if (st.fontSize > 0) format_set_font_size(f, st.fontSize);
      if (st.bold) format_set_bold(f);
      if (!numFormat.empty()) format_set_num_format(f, numFormat.c_str());
    }
    formats.emplace(key, f);
    return f;
  }
};

XlsxWorkbook::XlsxWorkbook(std::unique_ptr<State> s) : s_(std::move(s)) {}

XlsxWorkbook::~XlsxWorkbook() { (void)Close(); }

toolkit::Outcome<std::unique_ptr<XlsxWorkbook>> XlsxWorkbook::Open(const std::string& path,
                                                                   const XlsxOptions& options) {
  auto st = std::make_unique<State>();
  st->path = path;
  st->tempFolder = options.tempFolder;
  lxw_workbook_options opt{};
  opt.constant_memory = options.constantMemory ? LXW_TRUE : LXW_FALSE;
  opt.tmpdir = st->tempFolder.empty() ? nullptr : st->tempFolder.data();
  st->wb = workbook_new_opt(path.c_str(), &opt);
  if (!st->wb) return {nullptr, toolkit::Error::New("cannot start workbook " + path)};
  return {std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook(std::move(st))), {}};
}

toolkit::Outcome<int> XlsxWorkbook::AddSheet(const std::string& name) {
  if (!s_ || !s_->wb) return {-1, toolkit::Error::New("workbook closed")};
  // Asked first because it gives a reason as a code, duplicates included; the add below can only
  // answer with null.
  lxw_error check = workbook_validate_sheet_name(s_->wb, name.c_str());
  if (check != LXW_NO_ERROR) {
    std::string text = "sheet name \"" + name + "\": " + lxw_strerror(check);
    s_->Fail(text);
    return {-1, toolkit::Error::New(text)};
  }
  lxw_worksheet* ws = workbook_add_worksheet(s_->wb, name.c_str());
  if (!ws) {
    std::string text = "cannot add sheet \"" + name + "\"";
    s_->Fail(text);
    return {-1, toolkit::Error::New(text)};
  }
  s_->sheets.push_back(ws);
  s_->nextRow.push_back(0);
  return {static_cast<int>(s_->sheets.size()) - 1, {}};
}

toolkit::Error XlsxWorkbook::WriteRow(int sheet, const std::vector<XlsxValue>& cells,
                                      const XlsxStyle& style) {
  if (!s_ || !s_->wb) return toolkit::Error::New("workbook closed");
  // A bad index is told to this caller only; it is not recorded, so Close does not report it.
  if (sheet < 0 || static_cast<size_t>(sheet) >= s_->sheets.size())
    return toolkit::Error::New("no such sheet");
  // Must come before the narrowing to lxw_col_t. Exactly LXW_COL_MAX cells still fit, since the
  // last index is one less.
  if (cells.size() > LXW_COL_MAX) {
    s_->Fail("row has more cells than a sheet has columns");
    return s_->firstError;
  }
  lxw_worksheet* ws = s_->sheets[sheet];
  lxw_row_t row = s_->nextRow[sheet];
  if (row >= LXW_ROW_MAX) {
    s_->Fail("sheet is full");
    return s_->firstError;
  }
  // The row's formats, looked up once for all its cells.
  lxw_format* const format = cells.empty() ? nullptr : s_->Format(style, false);
  lxw_format* dateFormat = nullptr;
  bool dateFormatFound = false;
  for (size_t c = 0; c < cells.size(); ++c) {
    lxw_col_t col = static_cast<lxw_col_t>(c);
    lxw_error e = LXW_NO_ERROR;
    const XlsxValue& v = cells[c];
    if (auto* t = std::get_if<std::string>(&v)) {
      e = worksheet_write_string(ws, row, col, t->c_str(), format);
    } else if (auto* n = std::get_if<double>(&v)) {
      e = worksheet_write_number(ws, row, col, *n, format);
    } else if (auto* d = std::get_if<XlsxDate>(&v)) {
      // The flag marks the lookup as done, so a row without dates never creates a date format.
      if (!dateFormatFound) {
        dateFormat = s_->Format(style, true);
        dateFormatFound = true;
      }
      lxw_datetime dt{d->year, static_cast<uint8_t>(d->month), static_cast<uint8_t>(d->day),
                      static_cast<uint8_t>(d->hour), static_cast<uint8_t>(d->minute), d->second};
      e = worksheet_write_datetime(ws, row, col, &dt, dateFormat);
    } else {
      // An empty cell stays a cell (so a row of empty cells is still a row).
      lxw_format* f = format;
      // The library ignores a blank cell without a format, so one format without properties stands
      // in for null.
      if (!f) {
        if (!s_->plain) s_->plain = workbook_add_format(s_->wb);
        f = s_->plain;
      }
      if (f) e = worksheet_write_blank(ws, row, col, f);
    }
    if (e != LXW_NO_ERROR) {
      s_->Fail(std::string("cell write: ") + lxw_strerror(e));
      return s_->firstError;
    }
  }
  // Reached only when no cell failed; after a failure the next call starts on the same row again.
  // An empty cell list also moves on one row.
  s_->nextRow[sheet] = row + 1;
  return {};
}

toolkit::Error XlsxWorkbook::Close() {
  if (!s_ || !s_->wb) return {};
  lxw_error e = workbook_close(s_->wb);
  // workbook_close frees the workbook even when it fails, so the pointer must not be used again,
  // not even by the destructor's Close.
  s_->wb = nullptr;
  if (e != LXW_NO_ERROR) {
    s_->Fail("cannot write " + s_->path + ": " + lxw_strerror(e));
  } else {
    (void)::chmod(s_->path.c_str(), kWrittenFileMode);
  }
  // Can be an error although the file was written, for example after a refused sheet name.
  return s_->firstError;
}

}  // namespace office
