// A small page-layout layer over libharu for the report PDFs: A4 portrait in
// millimetres measured from the top-left corner, the built-in core fonts,
// colours, lines, PNG images and text cells, with a page-header and a
// page-footer routine run for every page.
//
// The writer keeps a current position (x, y) and the height of the last cell
// drawn. Margins are the usual defaults: 10 mm left, top and right, an inner
// cell margin of 1 mm, a line width of 0.2 mm until set; a cell or line of a
// multi-line cell that would reach below 20 mm above the bottom edge starts a
// new page first (never while the header or footer routine runs).
//
// Fonts by family: "Arial"/"Helvetica" (Helvetica metrics), "Courier",
// "Times" (letter case ignored); styles "" regular, "B" bold, "I" italic,
// "BI" both. Texts are UTF-8; characters outside Latin-1 print as "?".
//
// Failures do not stop the drawing: the first one is kept and answered by
// WriteFile (and Err), as an unreadable image or an unwritable path.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace office {

class PdfDocument {
 public:
  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  void SetTitle(const std::string& title);
  void SetAuthor(const std::string& author);
  // Run at the start of every page, before anything else is drawn on it.
  void SetHeaderFunc(std::function<void()> f);
  // Run at the end of every page.
  void SetFooterFunc(std::function<void()> f);

  // Ends the current page (footer) and starts a new one (header); the
  // position goes to the top-left margin corner.
  void AddPage();
  int PageNo() const;

  void SetFont(std::string_view family, std::string_view style, double sizePt);
  void SetTextColor(int r, int g, int b);
  void SetDrawColor(int r, int g, int b);
  void SetFillColor(int r, int g, int b);
  void SetLineWidth(double mm);

  void Line(double x1, double y1, double x2, double y2);
  // The image (".png", ".jpg"/".jpeg" by the name's extension) scaled into
  // the box; the position does not change.
  void Image(const std::string& path, double x, double y, double w, double h);

  // One line of text. w 0: up to the right margin. border: "" or "0" none,
  // "1" a frame, or any of "LTRB". ln: 0 to the right, 1 to the left margin
  // of the next line, 2 below the cell. align: "L", "C" or "R". The text is
  // vertically centred and neither cut nor wrapped.
  void Cell(double w, double h, std::string_view text, std::string_view border = "", int ln = 0,
            std::string_view align = "L", bool fill = false);
  // Text wrapped to the width, one line per h, breaking also at line feeds;
  // a final line feed is dropped. align "" or "J": justified. Afterwards the
  // position is the left margin below the block.
  void MultiCell(double w, double h, std::string_view text, std::string_view border = "",
                 std::string_view align = "J", bool fill = false);

  // The width of the text in mm in the current font.
  double GetStringWidth(std::string_view text) const;
  // The text as the lines of a cell w mm wide in the current font (the
  // cell margin off both sides): broken at spaces, inside a word only where
  // that word alone is wider than the cell, and at line feeds. The lines
  // stay UTF-8, without the spaces they were broken at; an empty text is
  // one empty line.
  std::vector<std::string> WrapLines(std::string_view text, double w) const;

  double GetX() const { return x_; }
  double GetY() const { return y_; }
  // Negative: from the right edge.
  void SetX(double x);
  // Negative: from the bottom edge; x goes to the left margin.
  void SetY(double y);
  // To the left margin, down by h (the last cell height when negative).
  void Ln(double h = -1);

  double PageWidth() const { return 210.0; }
  double PageHeight() const { return 297.0; }
  double LeftMargin() const { return lMargin_; }
  // The left and right margins, in mm (set before the first page).
  void SetSideMargins(double left, double right) {
    lMargin_ = left;
    rMargin_ = right;
  }
  // The y below which a cell starts a new page.
  double PageBreakTrigger() const { return PageHeight() - bMargin_; }

  // The first failure so far.
  toolkit::Error Err() const { return err_; }
  // Adds a page when there is none, ends the last one and writes the file;
  // answers the document's first failure. The file is left 0640
  // (office::kWrittenFileMode).
  toolkit::Error WriteFile(const std::string& path);

 private:
  struct Impl;
  void Fail(std::string text);
  void ApplyFont();
  void EndPage();
  void DrawCell(double w, double h, std::string_view text, std::string_view border, int ln,
                std::string_view align, bool fill, double wordSpacing);
  bool NeedsBreak(double h) const;

  std::unique_ptr<Impl> impl_;
  toolkit::Error err_;
  std::function<void()> header_;
  std::function<void()> footer_;
  double lMargin_ = 10, tMargin_ = 10, rMargin_ = 10, bMargin_ = 20, cMargin_ = 1;
  double x_ = 10, y_ = 10, lasth_ = 0;
  double lineWidth_ = 0.2;
  double fontSize_ = 12;  // points
  int text_[3] = {0, 0, 0}, draw_[3] = {0, 0, 0}, fill_[3] = {0, 0, 0};
  bool inHeader_ = false, inFooter_ = false, closed_ = false;
  int page_ = 0;
};

// UTF-8 text as Latin-1 bytes (code points above 255 become "?"), the form
// the core fonts print.
std::string PdfLatin1(std::string_view utf8);

}  // namespace office
