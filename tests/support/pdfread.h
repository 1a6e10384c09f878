// Reading PDFs back in tests through poppler-utils (pdftotext, pdfinfo,
// pdftoppm), started without a shell.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// True when the poppler tools are installed.
bool PdfToolsPresent();
// The text of every page, in reading order with the layout kept; pages are
// separated by form feeds. Empty when the file cannot be read.
std::string PdfText(const std::string& path);
// The number of pages; -1 when the file cannot be read.
int PdfPages(const std::string& path);
// The document's title as pdfinfo reads it; empty when none or unreadable.
std::string PdfTitle(const std::string& path);

// One word of a page with its box in millimetres from the top-left corner.
struct PdfWord {
  int page = 0;  // from 1
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string text;
};
// Every word of the document in reading order (pdftotext -bbox); empty when
// the file cannot be read.
std::vector<PdfWord> PdfWords(const std::string& path);

// One page rendered in grey at dpi dots per inch.
struct GreyPage {
  int width = 0, height = 0;
  std::vector<unsigned char> pixels;  // row by row, 0 black .. 255 white
  // Pixels darker than 250 inside the box given in millimetres.
  int DarkPixels(double x1, double y1, double x2, double y2, int dpi) const;
};
GreyPage RenderPage(const std::string& path, int page, int dpi);

}  // namespace testsupport
