/*
 * Draws the control-verification, regulatory and status reports as PDF files from MongoDB rows.
 * The selection a user made becomes a match condition, the matching documents are read in "_id"
 * order, and rows are built from them; a failed read comes back as a failure text with no rows.
 * WriteReport then takes finished rows, reserves a file name, draws through DrawReport and returns
 * the bare file name or an error result. DrawReport has two layouts, chosen by the profile, and
 * both register a page-header callback before the first page is added, so the band and the column
 * headings come from that callback on the pages. The column tables tie the halves together: their
 * keys must name fields that the row functions provide. Dates are worked out in the machine's
 * local time zone.
 */
#include "edition/pdfreport/pdfreport.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "edition/analysis/lookup.h"
#include "edition/analysis/scenarios.h"
#include "edition/base/folders.h"
#include "edition/engines/tempfiles.h"
#include "edition/helper/dates.h"
#include "edition/reports/cvdates.h"
#include "office/pdf.h"
#include "toolkit/fmt.h"

namespace edition::pdfreport {

using toolkit::List;
using toolkit::M;
using toolkit::Value;
namespace fs = std::filesystem;

namespace {

// Indexed by tm_mon, which runs from 0 to 11, so January must stay first; the long names below
// follow the same order.
constexpr const char* kMonthShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthLong[] = {"January", "February", "March",     "April",
                                      "May",     "June",     "July",      "August",
                                      "September", "October", "November", "December"};
// Indexed by tm_wday, where 0 is Sunday.
constexpr const char* kWeekday[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};

// Uses localtime_r, which fills the caller's own struct, so concurrent reports do not share the
// static buffer of localtime.
std::tm Local(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

Value ListValue(const std::vector<Value>& v) { return Value(List(v)); }

// Stands in for a country that was not picked: it takes any country except the placeholder
// entries. In MongoDB "$nin" also matches documents that lack the field, so those rows stay in the
// report.
Value NotPlaceholder() {
  List l = List::Make();
  for (std::string_view c : analysis::kPlaceholderCountries) l.push_back(Value(std::string(c)));
  return Value(M{{"$nin", Value(l)}});
}

// The pipe of a report: the match, then ascending "_id"; every row, or no
// row and the failure when the query cannot be opened or read.
ReportRows ReadSorted(const BaseController& base, std::string_view collection, const M& cond) {
  // The sort fixes the row order, and with it the serial numbers, which are counted from the row's
  // position and not stored.
  List stages{Value(M{{"$match", Value(cond)}}), Value(M{{"$sort", Value(M{{"_id", Value(1)}})}})};
  analysis::Rows r = analysis::Pipe(base, collection, stages);
  ReportRows out;
  if (!r) {
    out.failure = r.Failure(false);
    return out;
  }
  for (const Value& v : r.rows.items()) out.rows.push_back(v.ToMap());
  return out;
}

// ---- the tables ----

struct Column {
  // Drawn in the heading row as it stands.
  const char* heading;
  // Field of the row to show. "serialno" and the key joined by a bar are not fields; CellText
  // recognises them and builds their text itself.
  const char* key;
  // Millimetres in the plain layout; in the wrapping layout just a proportion, scaled by
  // FittedWidths.
  double width;
  int perLine;  // characters per line of the line estimate (control verification)
};

// Each key here must be set by ControlVerificationRows, which builds new rows field by field; a
// column added here without a matching Set there has no value to show.
const std::vector<Column>& CvColumns() {
  static const std::vector<Column> c = {
      {"Legal Entity", "receiverlegalentity", 35, 21}, {"Bus/Function", "categoryname", 21, 12},
      {"Product", "subgroupname", 35, 21},             {"Status", "status", 13, 12},
      {"CEO", "ceo", 22, 12},                          {"Delegate", "delegate", 22, 12},
      {"Func Head", "function_head", 22, 12},          {"Last Ass", "lastcefassmtdate", 15, 12},
      {"Next Ass", "nextcefassmtdate", 15, 12}};
  return c;
}

// The rows come from RegulatoryRows, which copies named fields, so a new key has to be added there
// too. perLine is 0 because these cells are not measured with LinesOf.
const std::vector<Column>& RegulatoryColumns() {
  static const std::vector<Column> c = {
      {"Serial No", "serialno", 15, 0},         {"Service Description", "servicedescription", 60, 0},
      {"Supplier", "suppliercountry|supplierlegalentity", 30, 0},
      {"Product", "productfunction", 20, 0},    {"Barrier Type", "barriertype", 25, 0},
      {"Barrier Date", "barrierstartdate", 25, 0}, {"No Of Days", "countdays", 15, 0}};
  return c;
}

// StatusRows hands the stored documents on unchanged, so these keys are the stored field names.
const std::vector<Column>& StatusColumns() {
  static const std::vector<Column> c = {
      {"Serial No", "serialno", 15, 0},      {"Service Description", "servicedescription", 70, 0},
      {"Supplier", "suppliercountry|supplierlegalentity", 45, 0},
      {"Product", "productfunction", 25, 0}, {"Service Type", "suppliertype", 20, 0},
      {"Barrier Type", "barriertype", 25, 0}};
  return c;
}

// Status leaves the switch and gets the last return, as would a table that has no case of its own.
const std::vector<Column>& ColumnsOf(Table t) {
  switch (t) {
    case Table::ControlVerification: return CvColumns();
    case Table::Regulatory: return RegulatoryColumns();
    case Table::Status: break;
  }
  return StatusColumns();
}

// Heading font size of each table.
double HeadingSize(Table t) {
  switch (t) {
    case Table::ControlVerification: return 7;
    case Table::Regulatory: return 6;
    case Table::Status: break;
  }
  return 8;
}

// Row font size of each table.
double RowSize(Table t) {
  switch (t) {
    case Table::ControlVerification: return 6;
    case Table::Regulatory: return 6;
    case Table::Status: break;
  }
  return 7;
}

// The text of one single-line cell of the regulatory and status tables.
std::string CellText(const M& row, const Column& c, std::size_t serial) {
  const std::string_view key = c.key;
  // The caller passes the position plus one, so numbering starts at 1 and runs on across pages.
  if (key == "serialno") return std::to_string(serial);
  if (key == "suppliercountry|supplierlegalentity")
    return row.GetString("suppliercountry") + " - " + row.GetString("supplierlegalentity");
  if (key == "countdays") return std::to_string(row.GetInt("countdays"));  // 0 shows as 0
  // RegulatoryRows leaves this field out when the document has no real date; the cell is then
  // blank.
  if (key == "barrierstartdate") {
    const Value v = row.Get("barrierstartdate");
    const toolkit::Time* t = v.AsTime();
    return t ? ShortDate(*t) : std::string();
  }
  return row.GetString(key);
}

// Runs inside the page-header callback of the plain layout, after DrawBand has set the position
// below the rule. The rows start at the same X of 5 and use the same widths, which keeps headings
// and cells in line.
void DrawHeading(office::PdfDocument& d, Table t) {
  d.SetFont("courier", "", HeadingSize(t));
  d.SetX(5);
  for (const Column& c : ColumnsOf(t)) d.Cell(c.width, 5, c.heading, "1", 0, "L", false);
  d.Ln(-1);
}

// Draws the top of a page at fixed positions. The line steps of 1, 2 and 3 are smaller than the
// cell heights, so the cells overlap: from 6 their tops lie at 7, 9 and 12, with heights 6, 12, 18
// and 23, and the growing heights push each text lower. Changing one height or step therefore
// moves the texts against each other and against the rule at 25.
void DrawBand(office::PdfDocument& d, const HeaderReportStruct& h, const std::string& logo,
              std::time_t now, const std::string& title) {
  d.SetFont("courier", "B", 9);
  d.Image(logo, 165, 8, 30, 15);
  d.SetY(6);
  d.Cell(32, 6, "Date", "", 0, "L", false);
  d.Cell(5, 6, ":", "", 0, "L", false);
  d.Cell(30, 6, LongDate(now), "", 0, "L", false);
  d.Ln(1);
  d.Cell(32, 12, "Receiver Country", "", 0, "L", false);
  d.Cell(5, 12, ":", "", 0, "L", false);
  d.Cell(30, 12, h.ClientId, "", 0, "L", false);
  d.Ln(2);
  {
    // The account name (empty in every report: nothing shows).
    const double w = d.GetStringWidth(h.AccountName);
    d.SetX((210 - (w + 6)) / 2);
    d.Cell(w + 6, 18, h.AccountName, "", 0, "L", false);
  }
  d.Ln(3);
  const double t = d.GetStringWidth(title);
  // Centres the title on a page 210 mm wide, with 3 mm to spare on each side: a title 100 mm wide
  // gets a cell of 106 mm starting at 52.
  d.SetX((210 - (t + 6)) / 2);
  d.SetTextColor(0, 0, 255);
  d.Cell(t + 6, 23, title, "0", 1, "C", false);
  d.SetLineWidth(0.3);
  d.Line(5, 25, 205, 25);
  // The column headings start here, just under the rule. The colour goes back to black so that the
  // title's blue does not reach the table.
  d.SetY(26);
  d.SetTextColor(0, 0, 0);
}

// Starts a new page (band and heading) when a row of height h does not fit.
void MakeRoom(office::PdfDocument& d, double h) {
  if (d.GetY() + h > d.PageBreakTrigger()) d.AddPage();
}

// Draws each row 5 mm high with one line per cell; text is not wrapped or cut here.
void DrawSingleLineRows(office::PdfDocument& d, Table t, const std::vector<M>& rows) {
  const auto& cols = ColumnsOf(t);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    MakeRoom(d, 5);
    // Colour, font and X are set after MakeRoom, because a page added there runs the header
    // callback, which sets its own.
    d.SetTextColor(0, 0, 0);
    d.SetFont("courier", "", RowSize(t));
    d.SetX(5);
    for (const Column& c : cols) d.Cell(c.width, 5, CellText(rows[n], c, n + 1), "1", 0, "L", false);
    d.Ln(-1);
  }
}

// Division rounded up: 45 bytes at 21 per line give (45 + 20) / 21 = 3 lines, and an empty text
// gives 0. It counts bytes, not characters, and perLine must not be 0.
std::size_t LinesOf(const std::string& text, int perLine) {
  return (text.size() + static_cast<std::size_t>(perLine) - 1) / static_cast<std::size_t>(perLine);
}

// Gives the cells of a row a common height without measuring the drawn text. A first pass
// estimates the lines of each cell and takes the largest count; a second pass pads shorter cells
// with line breaks up to that count. A legal entity of 45 bytes makes 3 lines, so the status
// "true", with 1, gets 2 filler lines.
void DrawCvRows(office::PdfDocument& d, const std::vector<M>& rows) {
  const auto& cols = CvColumns();
  for (const M& row : rows) {
    std::vector<std::string> texts;
    std::vector<std::size_t> own;
    std::size_t count = 0;
    for (const Column& c : cols) {
      texts.push_back(row.GetString(c.key));
      own.push_back(LinesOf(texts.back(), c.perLine));
      count = std::max(count, own.back());
    }
    // A row whose texts are all empty still reserves one line of 5 mm.
    MakeRoom(d, 5.0 * static_cast<double>(std::max<std::size_t>(count, 1)));
    d.SetTextColor(0, 0, 0);
    d.SetFont("courier", "", 6);
    d.SetX(5);
    // MultiCell moves the position down, so each cell goes back to this top and to its own x.
    const double top = d.GetY();
    double x = 5, bottom = top;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const std::size_t fill = count - own[i];
      std::string filler;
      for (std::size_t f = 0; f < fill; ++f) filler += texts[i].empty() ? "\n" : "\n ";
      toolkit::Println(static_cast<std::int64_t>(fill), ">>dif");
      toolkit::Println(filler, "=========", texts[i]);
      d.SetFont("courier", "", 6);
      d.SetY(top);
      d.SetX(x);
      std::string content;
      const std::string_view key = cols[i].key;
      // The two dates are drawn in the short form, and a value that is not a date draws as blank.
      // The line estimate above was still taken from GetString of the same field.
      if (key == "lastcefassmtdate" || key == "nextcefassmtdate") {
        const Value v = row.Get(key);
        const toolkit::Time* t = v.AsTime();
        content = (t ? ShortDate(*t) : std::string()) + filler;
      } else {
        content = texts[i] + " " + filler;
      }
      d.MultiCell(cols[i].width, 5, content, "1", "L", false);
      // The estimate can differ from the lines really drawn, so the next row starts below the
      // lowest cell and not at top plus the estimated height.
      bottom = std::max(bottom, d.GetY());
      x += cols[i].width;
    }
    d.SetY(bottom);
  }
}

// ---- the wrapping layout ----
//
// The table spans the band's rule (5 mm to 205 mm); the columns keep their
// proportions scaled to that width. Every cell is a frame as tall as the
// row's tallest cell, its text in lines from the top; the heading row is
// drawn so on every page.

constexpr double kTableLeft = 5, kTableWidth = 200;
constexpr double kWrapLine = 3.2;  // mm per line of 7 pt
constexpr double kWrapPad = 0.8;   // mm above the first and below the last line

// Scales the columns so that they add up to 200 mm. The regulatory columns sum to 190, so its 60
// mm description becomes 60 * 200 / 190, about 63.2; the other two tables already sum to 200 and
// keep their widths.
std::vector<double> FittedWidths(Table t) {
  const auto& cols = ColumnsOf(t);
  double sum = 0;
  for (const Column& c : cols) sum += c.width;
  std::vector<double> w;
  for (const Column& c : cols) w.push_back(c.width * kTableWidth / sum);
  return w;
}

// Figures read from the right.
bool RightAligned(std::string_view key) { return key == "serialno" || key == "countdays"; }

// The cells' lines, and the row's height. The lines of a row that would
// not fit on an empty page are cut there, the last one ending in "...".
double WrapRow(office::PdfDocument& d, const std::vector<double>& widths,
               const std::vector<std::string>& texts, std::vector<std::vector<std::string>>& lines,
               double room) {
  // Starts at 1, so a row of empty cells is still one line high: 2 * 0.8 + 3.2 = 4.8 mm.
  std::size_t most = 1;
  lines.clear();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Wrapping measures in the document's current font, so the caller has to set the row's font
    // before calling this function.
    lines.push_back(d.WrapLines(texts[i], widths[i]));
    most = std::max(most, lines.back().size());
  }
  // Whole lines that fit in the room once the padding is taken off: 100 mm gives (100 - 1.6) / 3.2
  // = 30.75, so 30. The lower bound of 1 keeps a tiny or negative room from turning into a huge
  // unsigned number.
  const auto fit = static_cast<std::size_t>(std::max(1.0, std::floor((room - 2 * kWrapPad) / kWrapLine)));
  if (most > fit) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto& l = lines[i];
      // Cells that fit are left whole; the cut and the dots go just to those that are too long.
      if (l.size() <= fit) continue;
      l.resize(fit);
      std::string& last = l.back();
      const double wmax = widths[i] - 2;  // the cell margins
      // Shortens the last kept line until it fits together with the dots. It removes whole UTF-8
      // characters, since half of one would leave invalid text: for the two bytes C3 A9 the inner
      // loop drops A9 and the pop after it drops C3. The inner loop stops at one byte, so that pop
      // has something to remove.
      while (!last.empty() && d.GetStringWidth(last + "...") > wmax) {
        // One character off the end (its continuation bytes, then its lead).
        while ((static_cast<unsigned char>(last.back()) & 0xC0) == 0x80 && last.size() > 1) last.pop_back();
        last.pop_back();
      }
      last += "...";
    }
    most = fit;
  }
  // Three lines give 1.6 + 9.6 = 11.2 mm.
  return 2 * kWrapPad + kWrapLine * static_cast<double>(most);
}

// Expects one entry in lines and in right for each width, and a height from WrapRow for the same
// lines. It does not check for a page break; the caller does that first.
void DrawWrappedRow(office::PdfDocument& d, const std::vector<double>& widths,
                    const std::vector<std::vector<std::string>>& lines,
                    const std::vector<bool>& right, double height, bool fill) {
  const double top = d.GetY();
  double x = kTableLeft;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    d.SetY(top);
    d.SetX(x);
    // The frame is drawn empty and first, because its fill would cover text drawn before it.
    d.Cell(widths[i], height, "", "1", 0, "L", fill);
    for (std::size_t n = 0; n < lines[i].size(); ++n) {
      d.SetY(top + kWrapPad + kWrapLine * static_cast<double>(n));
      d.SetX(x);
      d.Cell(widths[i], kWrapLine, lines[i][n], "", 0, right[i] ? "R" : "L", false);
    }
    x += widths[i];
  }
  // Leaves the position at the foot of the frame, whatever the number of lines in the last cell;
  // the next row starts there.
  d.SetY(top + height);
}

// The room for rows below the heading on a page.
double RowRoom(const office::PdfDocument& d, double headingBottom) {
  // WrapRow cuts rows to this height, so a row moved to a new page fits on it.
  return d.PageBreakTrigger() - headingBottom;
}

// Called from the page-header callback of the wrapping layout. Besides drawing, it reports where
// the heading ends, which DrawWrappedRows needs to know how much room a page has for rows.
void DrawWrappedHeading(office::PdfDocument& d, Table t, double& headingBottom) {
  const auto& cols = ColumnsOf(t);
  const std::vector<double> widths = FittedWidths(t);
  d.SetFont("arial", "B", 7);
  d.SetFillColor(225, 230, 240);
  std::vector<std::string> texts;
  for (const Column& c : cols) texts.push_back(c.heading);
  std::vector<std::vector<std::string>> lines;
  // Headings are short, so 100 mm is just an upper limit on the height, not the height used.
  const double h = WrapRow(d, widths, texts, lines, 100);
  DrawWrappedRow(d, widths, lines, std::vector<bool>(cols.size(), false), h, true);
  headingBottom = d.GetY();
}

// The text of one cell of the wrapping layout: dates as dd-MM-yyyy.
std::string WrappedCellText(const M& row, const Column& c, std::size_t serial) {
  const Value v = row.Get(c.key);
  // Goes by the type of the value and not by the key, so a date in any column is shown this way
  // before the rules of CellText apply.
  if (const toolkit::Time* t = v.AsTime()) return edition::helper::DayMonthYear(t->InLocal());
  // A barrier start that is missing or not a date shows as blank.
  if (std::string_view(c.key) == "barrierstartdate") return std::string();
  return CellText(row, c, serial);
}

// Needs a page to be open already, since headingBottom is filled while a page's heading is drawn.
// It is taken by reference because a page added in the loop writes it again.
void DrawWrappedRows(office::PdfDocument& d, Table t, const std::vector<M>& rows,
                     const double& headingBottom) {
  const auto& cols = ColumnsOf(t);
  const std::vector<double> widths = FittedWidths(t);
  std::vector<bool> right;
  for (const Column& c : cols) right.push_back(RightAligned(c.key));
  std::vector<std::vector<std::string>> lines;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    std::vector<std::string> texts;
    for (const Column& c : cols) texts.push_back(WrappedCellText(rows[n], c, n + 1));
    d.SetTextColor(0, 0, 0);
    d.SetFont("arial", "", 7);
    const double h = WrapRow(d, widths, texts, lines, RowRoom(d, headingBottom));
    // The row is measured before this test, so it moves to the next page whole. Its lines and
    // height stay valid there because the widths and the font are the same.
    if (d.GetY() + h > d.PageBreakTrigger()) {
      d.AddPage();
      // The header callback sets the bold heading font, so the row's font and colour are set again
      // before drawing.
      d.SetTextColor(0, 0, 0);
      d.SetFont("arial", "", 7);
    }
    DrawWrappedRow(d, widths, lines, right, h, false);
  }
}

// The words for the control-verification table's status texts, below the
// rows.
constexpr const char* kCvStatusLegend =
    "Status: \"true\" - the next CEF assessment is due after yesterday (up to date); "
    "\"false\" - it was due yesterday or earlier, or no next assessment date is set.";

// Reserves two lines and the padding, 8 mm, so that the text is not split between pages. It is
// drawn even when the table has no rows.
void DrawCvStatusLegend(office::PdfDocument& d) {
  const double h = 2 * kWrapLine + 2 * kWrapPad;
  if (d.GetY() + h > d.PageBreakTrigger()) d.AddPage();
  d.SetTextColor(0, 0, 0);
  d.SetFont("arial", "", 7);
  d.SetY(d.GetY() + kWrapPad);
  d.SetX(kTableLeft);
  d.MultiCell(kTableWidth, kWrapLine, kCvStatusLegend, "", "L", false);
}

}  // namespace

// The kind supplies the start of the document title, the start of the file name and the table to
// draw. It is a function-local static, so the returned reference stays valid for the whole run.
const ReportKind& ControlVerificationReport() {
  static const ReportKind k{"ControlVerification_", "ControlVerification_",
                            Table::ControlVerification};
  return k;
}
const ReportKind& RegulatoryReport() {
  static const ReportKind k{"RegulatorReporting", "RegulatorReporting", Table::Regulatory};
  return k;
}
const ReportKind& StatusReport() {
  static const ReportKind k{"StatusReporting", "StatusReporting", Table::Status};
  return k;
}

// Relies on edition::AssetsFolder returning a path that ends in a separator: the last character is
// removed whatever it is, and the text must not be empty.
std::string AssetsFolder(const BaseController& base) {
  std::string folder = edition::AssetsFolder(base.Profile(), base.Path);
  folder.pop_back();  // no separator at the end
  return folder;
}
std::string TempFolder(const BaseController& base) {
  return (fs::path(AssetsFolder(base)) / "temp").string();
}
// WriteReport puts its files here and clears out expired ones, under "temp/pdf" of the assets
// folder.
std::string PdfFolder(const BaseController& base) {
  return (fs::path(TempFolder(base)) / "pdf").string();
}
std::string LogoPath(const BaseController& base) {
  return (fs::path(AssetsFolder(base)) / "img" / "logo-tavernix.png").string();
}

// ---- rows ----

M CvCondition(const CvSelection& s) {
  M m = M::Make();
  if (!s.Country.empty()) m.Set("countryname", Value(s.Country));
  if (!s.LegalEntity.empty()) m.Set("receiverlegalentity", Value(M{{"$in", ListValue(s.LegalEntity)}}));
  if (!s.Business.empty()) m.Set("categoryname", Value(s.Business));
  if (!s.Product.empty()) m.Set("subgroupname", Value(M{{"$in", ListValue(s.Product)}}));
  return m;
}

namespace {
// The regulatory report fixes the supplier type (outside vendors) and the
// status ("C"); the status report takes the supplier type picked.
M BarrierCondition(const BarrierSelection& s, bool regulatory, std::string_view tps) {
  // Shared by the regulatory and status reports. Other fields are skipped when empty, but the two
  // countries are always restricted, if only to leave out the placeholders.
  M m = M::Make();
  if (regulatory) {
    m.Set("suppliertype", Value(std::string(tps)));
    m.Set("status", Value(std::string("C")));
  }
  if (!s.Product.empty()) m.Set("productfunction", Value(M{{"$in", ListValue(s.Product)}}));
  m.Set("receivercountry", s.ReceivingCountry.empty() ? NotPlaceholder() : Value(s.ReceivingCountry));
  m.Set("suppliercountry", s.SupplierCountry.empty() ? NotPlaceholder() : Value(s.SupplierCountry));
  // Left out for the regulatory report, where the picked type would overwrite the fixed one set
  // above.
  if (!regulatory && !s.Suppliertype.empty()) m.Set("suppliertype", Value(s.Suppliertype));
  if (!s.Business.empty()) m.Set("categoryname_", Value(s.Business));
  if (!s.ReceiverLegalEntity.empty())
    m.Set("receiverlegalentity", Value(M{{"$in", ListValue(s.ReceiverLegalEntity)}}));
  if (!s.SupplierLegalEntity.empty())
    m.Set("supplierlegalentity", Value(M{{"$in", ListValue(s.SupplierLegalEntity)}}));
  return m;
}
}  // namespace

// For callers without a profile at hand; RegulatoryRows passes the supplier type from the profile
// instead.
M RegulatoryCondition(const BarrierSelection& s) { return BarrierCondition(s, true, "FMI_TPS"); }
M RegulatoryCondition(const BarrierSelection& s, std::string_view tps) {
  return BarrierCondition(s, true, tps);
}
// The supplier type argument is not read when the regulatory flag is false.
M StatusCondition(const BarrierSelection& s) { return BarrierCondition(s, false, ""); }

// Reads the matching documents and works out a status for each, in one of two ways chosen by the
// profile. Both fill the same fields, so the drawing code does not need to know which was used.
ReportRows ControlVerificationRows(const BaseController& base, const CvSelection& s, std::time_t now) {
  ReportRows read = ReadSorted(base, "datacefreport", CvCondition(s));
  if (!read.failure.empty()) return read;
  ReportRows out;
  const std::time_t yesterday = Yesterday(now);
  const ReportsPolicy& policy = base.Profile().Reports;
  if (policy.CvExportsFollowGrid) {
    // The grid's dates and status, as texts: from settings read whole only.
    const reports::CvSettings settings = reports::CvSettings::Read(base);
    out.failure = settings.Failure();
    // Without complete settings the dates could come out wrong, so the report fails with no rows.
    if (!out.failure.empty()) return out;
    // Seconds to milliseconds; the widening to 64 bits comes before the multiplication, so it does
    // not overflow.
    const toolkit::Time y = toolkit::Time::FromUnixMilli(std::int64_t(yesterday) * 1000);
    for (const M& doc : read.rows) {
      // The settings are looked up by the document's country, so rows of one report can follow
      // different ones.
      const reports::CvDates d = reports::CvRowDates(
          doc, settings.For(doc.GetString("countryname")), y, policy.AssessmentDatesClamped);
      M row = M::Make();
      row.Set("status", Value(std::string(d.Status())));
      row.Set("nextcefassmtdate", Value(d.NextText()));
      row.Set("lastcefassmtdate", Value(d.last));
      for (const char* k : {"receiverlegalentity", "categoryname", "subgroupname", "ceo",
                            "function_head", "delegate"})
        row.Set(k, doc.Get(k));
      out.rows.push_back(row);
    }
    return out;
  }
  for (const M& doc : read.rows) {
    M row = M::Make();
    const Value next = doc.Get("nextcefassmtdate");
    const toolkit::Time* nt = next.AsTime();
    if (nt) {
      // Strictly later than the same clock time yesterday. Made on the 10th at 15:00, the limit is
      // the 9th at 15:00: a next date of the 10th at 00:00 gives "true", the 9th at 00:00 gives
      // "false".
      row.Set("status", Value(std::string(nt->sec > yesterday ? "true" : "false")));
      row.Set("nextcefassmtdate", next);
    } else {
      // No next date (absent, null, or not a date at all).
      row.Set("status", Value(std::string("false")));
      row.Set("nextcefassmtdate", Value(std::string()));
    }
    const Value last = doc.Get("lastcefassmtdate");
    // Anything that is not a date becomes an empty text, so the drawing code meets either a date
    // or a blank.
    row.Set("lastcefassmtdate", last.AsTime() ? last : Value(std::string()));
    for (const char* k : {"receiverlegalentity", "categoryname", "subgroupname", "ceo",
                          "function_head", "delegate"})
      row.Set(k, doc.Get(k));
    out.rows.push_back(row);
  }
  return out;
}

// Adds the day count to the copied fields. A failed read is returned before any row is built.
ReportRows RegulatoryRows(const BaseController& base, const BarrierSelection& s, std::time_t now) {
  const std::string& tps = base.Profile().Reports.OutsideSupplierType;
  ReportRows read = ReadSorted(base, "dataocirtrancereport", RegulatoryCondition(s, tps));
  if (!read.failure.empty()) return read;
  ReportRows out;
  const std::time_t yesterday = Yesterday(now);
  for (const M& doc : read.rows) {
    M row = M::Make();
    const Value start = doc.Get("barrierstartdate");
    if (const toolkit::Time* t = start.AsTime()) {
      row.Set("countdays", Value(DaysUntil(*t, yesterday)));
      row.Set("barrierstartdate", start);
    } else {
      // No barrierstartdate is set in this case, so the date cell is blank while the day count
      // shows 0.
      row.Set("countdays", Value(std::int64_t{0}));
    }
    for (const char* k : {"servicedescription", "productfunction", "suppliercountry",
                          "supplierlegalentity", "barriertype"})
      row.Set(k, doc.Get(k));
    out.rows.push_back(row);
  }
  return out;
}

// No derived fields are needed, so the documents are the rows, and a failed read passes through as
// it is.
ReportRows StatusRows(const BaseController& base, const BarrierSelection& s) {
  return ReadSorted(base, "dataocirtrancereport", StatusCondition(s));
}

// ---- dates ----

std::time_t Yesterday(std::time_t now) {
  std::tm tm = Local(now);
  tm.tm_mday -= 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The day is padded to two digits, as in "05 June", with the weekday before it and the full year
// after it.
std::string LongDate(std::time_t t) {
  const std::tm tm = Local(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d", kWeekday[tm.tm_wday], tm.tm_mday,
                kMonthLong[tm.tm_mon], tm.tm_year + 1900);
  return buf;
}

// The day is not padded, as in "5 Jun"; used in the report's heading and in the document title.
std::string TitleDate(std::time_t now) {
  const std::tm tm = Local(now);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d %s %04d", tm.tm_mday, kMonthShort[tm.tm_mon], tm.tm_year + 1900);
  return buf;
}

// Always seven characters, such as "05Jun" and two digits of the year. WriteReport depends on this
// fixed length when it looks for the files of other days.
std::string FileDay(std::time_t now) {
  const std::tm tm = Local(now);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%s%02d", tm.tm_mday, kMonthShort[tm.tm_mon],
                (tm.tm_year + 1900) % 100);
  return buf;
}

// With dayOfMaking false the name carries the constant kReportFileDate, whatever the day.
std::string FileStem(const ReportKind& kind, bool dayOfMaking, std::time_t now) {
  return std::string(kind.fileBase) + (dayOfMaking ? FileDay(now) : std::string(kReportFileDate));
}

// An empty selection and "All" both read "All Countries"; anything else is put in as given.
std::string ReportTitle(std::string_view countries, std::time_t now) {
  const std::string selection =
      countries.empty() || countries == "All" ? std::string("All Countries") : std::string(countries);
  return "CEF Sign-Off Status for " + selection + " as of " + TitleDate(now);
}

std::string ShortDate(const toolkit::Time& t) {
  const std::tm tm = Local(static_cast<std::time_t>(t.sec));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%s-%02d", tm.tm_mday, kMonthShort[tm.tm_mon],
                (tm.tm_year + 1900) % 100);
  return buf;
}

// Whole days from the start to yesterday, cut towards zero. A start three and a half days before
// yesterday gives 3, one twelve hours after it gives 0, and one two and a half days after it gives
// -2.
std::int64_t DaysUntil(const toolkit::Time& start, std::time_t yesterday) {
  const double seconds = static_cast<double>(yesterday - start.sec) - start.nsec / 1e9;
  return static_cast<std::int64_t>(std::trunc(seconds / 3600.0 / 24.0));
}

// ---- the document ----

void DrawReport(office::PdfDocument& doc, const ReportKind& kind, const HeaderReportStruct& header,
                const std::vector<M>& rows, const std::string& logo, std::time_t now,
                const PdfLayout& layout) {
  doc.SetTitle(std::string(kind.prefix) + TitleDate(now));
  // A margin of 0 or less leaves the document's own margins in place.
  if (layout.sideMargin > 0) doc.SetSideMargins(layout.sideMargin, layout.sideMargin);
  const Table table = kind.table;
  const std::string title = ReportTitle(header.ClientId, now);
  if (layout.wrapCells) {
    // Shared by the callback, which writes it for each page, and the row drawing, which reads it.
    // The shared pointer keeps it alive as long as the document holds the callback.
    auto headingBottom = std::make_shared<double>(0);
    // All but the document is captured by copy, because the callback stays in the document after
    // this function has returned. The document itself is held by reference and so must not be
    // moved while it is still in use.
    doc.SetHeaderFunc([&doc, header, logo, now, table, title, headingBottom] {
      DrawBand(doc, header, logo, now, title);
      DrawWrappedHeading(doc, table, *headingBottom);
    });
    // Must come after SetHeaderFunc and before the rows: adding the page draws the first heading
    // and fills headingBottom.
    doc.AddPage();
    DrawWrappedRows(doc, table, rows, *headingBottom);
    if (table == Table::ControlVerification) DrawCvStatusLegend(doc);
    return;
  }
  doc.SetHeaderFunc([&doc, header, logo, now, table, title] {
    DrawBand(doc, header, logo, now, title);
    DrawHeading(doc, table);
  });
  // Added after the callback is set, so the first page has its band and headings too.
  doc.AddPage();
  if (table == Table::ControlVerification) {
    DrawCvRows(doc, rows);
  } else {
    DrawSingleLineRows(doc, table, rows);
  }
}

// Reserves the name, clears expired files, draws and writes, in that order. Rows must already be
// read without failure, since this function sees no failure text; with no rows it still writes a
// report with its headings.
ResultInfo WriteReport(const BaseController& base, const ReportKind& kind,
                       const std::string& clientId, const std::vector<M>& rows, std::time_t now) {
  const ReportsPolicy& policy = base.Profile().Reports;
  HeaderReportStruct header;
  header.TradeDate = LongDate(Yesterday(now));  // carried, never drawn
  // "All" appears in the band, and ReportTitle turns it into "All Countries".
  header.ClientId = clientId.empty() ? "All" : clientId;

  const std::string folder = PdfFolder(base);
  const std::string stem = FileStem(kind, policy.PdfFileDay, now);
  auto name = engines::ReserveFile(folder, stem, ".pdf");
  if (name.err) return BaseController::ErrorResultInfo(name.err.Text(), Value());
  const std::string path = (fs::path(folder) / name.value).string();
  // The expired files of this report, whatever day their names carry.
  std::set<std::string> stems = {stem};
  std::error_code ec;
  // The error-code forms do not throw; a listing error ends the loop and the report goes on with
  // the stems found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    // A file of the same report from another day has a stem of the same length, so the name is cut
    // there: "StatusReporting" plus seven characters of day. The set keeps one entry however many
    // files share a stem. This needs file bases where none is the start of another.
    if (n.size() > stem.size() && n.compare(0, kind.fileBase.size(), kind.fileBase) == 0) {
      stems.insert(n.substr(0, stem.size()));
    }
  }
  for (const std::string& s : stems) {
    engines::RemoveExpired(folder, s, ".pdf", engines::kTempFileRetention, name.value);
  }

  office::PdfDocument doc;
  DrawReport(doc, kind, header, rows, LogoPath(base), now,
             PdfLayout{policy.PdfSideMarginMm, policy.PdfCellsWrap});
  if (toolkit::Error e = doc.WriteFile(path)) {
    std::error_code ec;
    // Takes away what a failed write may have left under the reserved name. A failure of the
    // removal is ignored, so the caller gets the error of the write.
    fs::remove(path, ec);
    return BaseController::ErrorResultInfo(e.Text(), Value());
  }
  // Returns the file name without its folder; the caller has to know PdfFolder to find the file.
  return BaseController::SetResultInfo(false, "", Value(name.value));
}

}  // namespace edition::pdfreport
