/*
 * Draws PDF pages through libharu, turning millimetres from the top edge into points from the
 * bottom edge. The setters keep font, colours, line width and position in the object, and the
 * drawing methods hand them to the library as they draw. Cells go through DrawCell, which calls
 * AddPage when the page is full; AddPage runs the footer on the old page and the header on the new
 * one. Library errors land in OnError, and the methods pass them to Fail, which keeps the first
 * text. WriteFile closes the document, after which AddPage and the cell methods do nothing.
 */
#include "office/pdf.h"

#include <hpdf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "office/filemode.h"

namespace office {

namespace {

// A point is 1/72 inch and an inch is 25.4 mm, so 1 mm is about 2.835 points.
constexpr double kPtPerMm = 72.0 / 25.4;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The core font of a family and style; empty for an unknown family.
std::string CoreFontName(std::string_view family, std::string_view style) {
  const std::string f = Lower(family);
  const std::string s = Lower(style);
  // The style is searched for letters, so "BI" and "ib" give the same font, and a style with
  // neither letter gives the regular one.
  const bool bold = s.find('b') != std::string::npos;
  const bool italic = s.find('i') != std::string::npos;
  if (f == "arial" || f == "helvetica") {
    if (bold && italic) return "Helvetica-BoldOblique";
    if (bold) return "Helvetica-Bold";
    if (italic) return "Helvetica-Oblique";
    return "Helvetica";
  }
  if (f == "courier") {
    if (bold && italic) return "Courier-BoldOblique";
    if (bold) return "Courier-Bold";
    if (italic) return "Courier-Oblique";
    return "Courier";
  }
  if (f == "times") {
    if (bold && italic) return "Times-BoldItalic";
    if (bold) return "Times-Bold";
    if (italic) return "Times-Italic";
    return "Times-Roman";
  }
  return "";
}

std::string ErrorText(HPDF_STATUS code, HPDF_STATUS detail) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "libharu error 0x%04X (detail %u)", static_cast<unsigned>(code),
                static_cast<unsigned>(detail));
  return buf;
}

}  // namespace

// Decodes one sequence at a time and writes one byte for it: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
// Length in bytes is then length in characters, which MultiCell relies on.
std::string PdfLatin1(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // Length 1 here means a byte that cannot start a sequence. A sequence cut off by the end of
    // the text is rejected before anything is read past the end.
    bool ok = len > 1 && i + len <= s.size();
    for (std::size_t j = 1; ok && j < len; ++j) {
      const unsigned char cc = static_cast<unsigned char>(s[i + j]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out += '?';
      // Skips just the lead byte, so a good character after a broken sequence survives: C3 41
      // gives "?A".
      ++i;
      continue;
    }
    // 0x80 to 0x9F are replaced too, because WinAnsiEncoding prints other characters at those
    // codes.
    out += cp >= 0xA0 && cp <= 0xFF ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

// Lives on the heap, so the address given to libharu for OnError stays valid for the document's
// life. The page, font and image handles belong to doc.
struct PdfDocument::Impl {
  HPDF_Doc doc = nullptr;
  HPDF_Page page = nullptr;
  HPDF_Font font = nullptr;
  // Loaded images by path, so that a logo drawn by the header of each page is loaded once.
  std::map<std::string, HPDF_Image> images;
  // What the library reported last (set by its error handler).
  HPDF_STATUS code = 0, detail = 0;
  bool failed = false;
  // The last successful SetFont arguments, from which AddPage restores the font.
  std::string family, style;

  // libharu calls this from inside the failing call. The first code since the last Fail is kept,
  // as follow-on errors would hide the cause.
  static void OnError(HPDF_STATUS code, HPDF_STATUS detail, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->failed) {
      impl->code = code;
      impl->detail = detail;
    }
    impl->failed = true;
  }
};

PdfDocument::PdfDocument() : impl_(std::make_unique<Impl>()) {
  impl_->doc = HPDF_New(&Impl::OnError, impl_.get());
  if (!impl_->doc) {
    Fail("libharu: cannot make a document");
    return;
  }
  HPDF_SetCompressionMode(impl_->doc, HPDF_COMP_ALL);
}

PdfDocument::~PdfDocument() {
  // Frees the document's pages, fonts and images with it, so their handles need no release of
  // their own.
  if (impl_->doc) HPDF_Free(impl_->doc);
}

// Callers build the text from code and detail before this clears the flag. The reset is needed
// because libharu holds on to an error and refuses further work until it is cleared.
void PdfDocument::Fail(std::string text) {
  if (!err_) err_ = toolkit::Error::New(std::move(text));
  if (impl_->doc) HPDF_ResetError(impl_->doc);
  impl_->failed = false;
}

void PdfDocument::SetTitle(const std::string& title) {
  if (!impl_->doc) return;
  HPDF_SetInfoAttr(impl_->doc, HPDF_INFO_TITLE, PdfLatin1(title).c_str());
  if (impl_->failed) Fail("title: " + ErrorText(impl_->code, impl_->detail));
}

void PdfDocument::SetAuthor(const std::string& author) {
  if (!impl_->doc) return;
  HPDF_SetInfoAttr(impl_->doc, HPDF_INFO_AUTHOR, PdfLatin1(author).c_str());
  if (impl_->failed) Fail("author: " + ErrorText(impl_->code, impl_->detail));
}

void PdfDocument::SetHeaderFunc(std::function<void()> f) { header_ = std::move(f); }
void PdfDocument::SetFooterFunc(std::function<void()> f) { footer_ = std::move(f); }

int PdfDocument::PageNo() const { return page_; }

void PdfDocument::EndPage() {
  if (page_ > 0 && footer_) {
    // Switches off page breaks. A footer cell at 282 mm is below the limit and would otherwise
    // call AddPage, which runs the footer again, without end.
    inFooter_ = true;
    footer_();
    inFooter_ = false;
  }
}

void PdfDocument::AddPage() {
  if (!impl_->doc || closed_) return;
  // What the header and footer routines change does not carry over.
  const std::string family = impl_->family, style = impl_->style;
  const double size = fontSize_, lw = lineWidth_;
  int text[3], draw[3], fill[3];
  std::memcpy(text, text_, sizeof text);
  std::memcpy(draw, draw_, sizeof draw);
  std::memcpy(fill, fill_, sizeof fill);

  // Must come before HPDF_AddPage and ++page_, so that the footer draws on the old page and PageNo
  // still gives its number.
  EndPage();
  impl_->page = HPDF_AddPage(impl_->doc);
  if (!impl_->page) {
    Fail("add page: " + ErrorText(impl_->code, impl_->detail));
    return;
  }
  HPDF_Page_SetWidth(impl_->page, static_cast<HPDF_REAL>(PageWidth() * kPtPerMm));
  HPDF_Page_SetHeight(impl_->page, static_cast<HPDF_REAL>(PageHeight() * kPtPerMm));
  ++page_;
  // Set before the header and not after it, so the body starts where the header stopped: a 10 mm
  // header line from the top margin leaves y at 20.
  x_ = lMargin_;
  y_ = tMargin_;
  lasth_ = 0;
  if (header_) {
    inHeader_ = true;
    header_();
    inHeader_ = false;
  }
  // Also restores the size. With no font chosen earlier the call is left out, since an empty
  // family would count as a failure.
  if (!family.empty()) SetFont(family, style, size);
  lineWidth_ = lw;
  std::memcpy(text_, text, sizeof text);
  std::memcpy(draw_, draw, sizeof draw);
  std::memcpy(fill_, fill, sizeof fill);
}

void PdfDocument::SetFont(std::string_view family, std::string_view style, double sizePt) {
  if (!impl_->doc) return;
  const std::string name = CoreFontName(family, style);
  if (name.empty()) {
    Fail("undefined font: " + std::string(family) + " " + std::string(style));
    return;
  }
  HPDF_Font f = HPDF_GetFont(impl_->doc, name.c_str(), "WinAnsiEncoding");
  if (!f) {
    Fail("font " + name + ": " + ErrorText(impl_->code, impl_->detail));
    return;
  }
  // Reached after both checks, so a failed call leaves the previous font and size in force.
  impl_->font = f;
  impl_->family = std::string(family);
  impl_->style = std::string(style);
  fontSize_ = sizePt;
}

void PdfDocument::ApplyFont() {
  // Repeated for each text, because a new page starts with no font selected.
  if (impl_->page && impl_->font)
    HPDF_Page_SetFontAndSize(impl_->page, impl_->font, static_cast<HPDF_REAL>(fontSize_));
}

static void Clamp3(int* dst, int r, int g, int b) {
  // 300 becomes 255 and -5 becomes 0, which keeps the quotients in Rgb between 0 and 1.
  auto c = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
  dst[0] = c(r);
  dst[1] = c(g);
  dst[2] = c(b);
}

void PdfDocument::SetTextColor(int r, int g, int b) { Clamp3(text_, r, g, b); }
void PdfDocument::SetDrawColor(int r, int g, int b) { Clamp3(draw_, r, g, b); }
void PdfDocument::SetFillColor(int r, int g, int b) { Clamp3(fill_, r, g, b); }
void PdfDocument::SetLineWidth(double mm) { lineWidth_ = mm; }

namespace {
// PDF paints text with the fill colour, so stroke is false for text as well as for backgrounds.
void Rgb(HPDF_Page p, const int* c, bool stroke) {
  const auto r = static_cast<HPDF_REAL>(c[0] / 255.0), g = static_cast<HPDF_REAL>(c[1] / 255.0),
             b = static_cast<HPDF_REAL>(c[2] / 255.0);
  if (stroke) {
    HPDF_Page_SetRGBStroke(p, r, g, b);
  } else {
    HPDF_Page_SetRGBFill(p, r, g, b);
  }
}
}  // namespace

void PdfDocument::Line(double x1, double y1, double x2, double y2) {
  HPDF_Page p = impl_->page;
  if (!p) return;
  // Colour and width come before MoveTo, because libharu refuses such changes while a path is
  // open.
  Rgb(p, draw_, true);
  HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(lineWidth_ * kPtPerMm));
  // PDF measures y upwards: 200 mm from the top becomes 297 - 200 = 97 mm, about 275 points.
  HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(x1 * kPtPerMm),
                   static_cast<HPDF_REAL>((PageHeight() - y1) * kPtPerMm));
  HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(x2 * kPtPerMm),
                   static_cast<HPDF_REAL>((PageHeight() - y2) * kPtPerMm));
  HPDF_Page_Stroke(p);
  if (impl_->failed) Fail("line: " + ErrorText(impl_->code, impl_->detail));
}

void PdfDocument::Image(const std::string& path, double x, double y, double w, double h) {
  HPDF_Page p = impl_->page;
  if (!p) return;
  HPDF_Image img = nullptr;
  auto it = impl_->images.find(path);
  if (it != impl_->images.end()) {
    img = it->second;
  } else {
    // Read here first, so that a missing file is named in the failure.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
      Fail("open " + path + ": " + std::strerror(errno));
      return;
    }
    std::fclose(f);
    // A name without a dot yields an empty extension and ends as an unsupported type.
    const std::string ext = Lower(path.substr(path.find_last_of('.') == std::string::npos
                                                  ? path.size()
                                                  : path.find_last_of('.')));
    if (ext == ".png") {
      img = HPDF_LoadPngImageFromFile(impl_->doc, path.c_str());
    } else if (ext == ".jpg" || ext == ".jpeg") {
      img = HPDF_LoadJpegImageFromFile(impl_->doc, path.c_str());
    } else {
      Fail("unsupported image type: " + path);
      return;
    }
    if (!img) {
      Fail("image " + path + ": " + ErrorText(impl_->code, impl_->detail));
      return;
    }
    // Stored after a successful load, so a failed path is tried again at the next call.
    impl_->images[path] = img;
  }
  // The library wants the lower left corner: y 8 and h 15 give 297 - 8 - 15 = 274 mm.
  HPDF_Page_DrawImage(p, img, static_cast<HPDF_REAL>(x * kPtPerMm),
                      static_cast<HPDF_REAL>((PageHeight() - y - h) * kPtPerMm),
                      static_cast<HPDF_REAL>(w * kPtPerMm), static_cast<HPDF_REAL>(h * kPtPerMm));
  if (impl_->failed) Fail("image " + path + ": " + ErrorText(impl_->code, impl_->detail));
}

double PdfDocument::GetStringWidth(std::string_view text) const {
  if (!impl_->font) return 0;
  const std::string s = PdfLatin1(text);
  if (s.empty()) return 0;
  HPDF_TextWidth tw = HPDF_Font_TextWidth(impl_->font, reinterpret_cast<const HPDF_BYTE*>(s.data()),
                                          static_cast<HPDF_UINT>(s.size()));
  // Glyph widths are thousandths of the font size: five Courier characters of 600 at 10 points
  // make 3000 * 10 / 1000 = 30 points, or 10.58 mm.
  return tw.width * fontSize_ / 1000.0 / kPtPerMm;
}

namespace {
// The length of the UTF-8 sequence that starts with the byte (1 for a
// stray continuation byte, so that every byte is taken once).
std::size_t SequenceLength(unsigned char c) {
  return (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
}
}  // namespace

// Puts as many words on a line as fit, measuring through GetStringWidth. Unlike in MultiCell, a
// final line feed adds an empty line: "one\n" gives "one" and "".
std::vector<std::string> PdfDocument::WrapLines(std::string_view text, double w) const {
  const double wmax = w - 2 * cMargin_;
  auto fits = [&](const std::string& s) { return GetStringWidth(s) <= wmax; };
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view para = text.substr(start, end - start);
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    std::string line;
    std::size_t p = 0;
    while (p < para.size()) {
      const std::size_t sp = std::min(para.find(' ', p), para.size());
      const std::string word(para.substr(p, sp - p));
      p = sp + 1;
      // Empty words come from leading, trailing or repeated spaces; skipping them turns a run of
      // spaces into one.
      if (word.empty()) continue;
      std::string joined = line.empty() ? word : line + " " + word;
      if (fits(joined)) {
        line = std::move(joined);
        continue;
      }
      if (!line.empty()) lines.push_back(line);
      line = word;
      // A word wider than the cell: as many characters as fit on each line.
      while (!fits(line)) {
        std::size_t cut = 0, next = 0;
        while (next < line.size()) {
          const std::size_t n = next + SequenceLength(static_cast<unsigned char>(line[next]));
          // The first character is taken even when it is too wide, so each round shortens the line
          // and the loop ends.
          if (cut > 0 && !fits(line.substr(0, n))) break;
          cut = next = std::min(n, line.size());
        }
        if (cut >= line.size()) break;  // one character wider than the cell
        lines.push_back(line.substr(0, cut));
        // The rest stays in line so that later words can join it: at five characters a line, "ab
        // abcdefg x" gives "ab", "abcde", "fg x".
        line.erase(0, cut);
      }
    }
    lines.push_back(line);
    if (end >= text.size()) break;
    start = end + 1;
  }
  return lines;
}

bool PdfDocument::NeedsBreak(double h) const {
  // A cell ending exactly on the limit stays: y 272 with h 5 reaches 277 and fits, y 273 does not.
  return page_ > 0 && !inHeader_ && !inFooter_ && y_ + h > PageBreakTrigger();
}

void PdfDocument::Cell(double w, double h, std::string_view text, std::string_view border, int ln,
                       std::string_view align, bool fill) {
  // Converted here and not in DrawCell, since MultiCell passes converted lines and a second pass
  // would turn the byte E9 into "?".
  DrawCell(w, h, PdfLatin1(text), border, ln, align, fill, 0);
}

// text is Latin-1 already.
void PdfDocument::DrawCell(double w, double h, std::string_view text, std::string_view border,
                           int ln, std::string_view align, bool fill, double wordSpacing) {
  if (!impl_->doc || closed_) return;
  if (page_ == 0) AddPage();
  if (NeedsBreak(h)) {
    // AddPage moves x to the left margin; putting it back keeps the cell in its column.
    const double x = x_;
    AddPage();
    x_ = x;
  }
  HPDF_Page p = impl_->page;
  if (!p) return;
  // Taken after a possible page break, when x_ is final: at x 10 this gives 210 - 10 - 10 = 190
  // mm.
  if (w == 0) w = PageWidth() - rMargin_ - x_;
  const double k = kPtPerMm;
  const double top = (PageHeight() - y_) * k;
  const bool frame = border == "1";
  if (fill || frame) {
    HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(lineWidth_ * k));
    Rgb(p, fill_, false);
    Rgb(p, draw_, true);
    HPDF_Page_Rectangle(p, static_cast<HPDF_REAL>(x_ * k), static_cast<HPDF_REAL>(top - h * k),
                        static_cast<HPDF_REAL>(w * k), static_cast<HPDF_REAL>(h * k));
    // Drawn before the text, which the background would otherwise cover.
    if (fill && frame) {
      HPDF_Page_FillStroke(p);
    } else if (fill) {
      HPDF_Page_Fill(p);
    } else {
      HPDF_Page_Stroke(p);
    }
  }
  if (!frame && !border.empty() && border != "0") {
    HPDF_Page_SetLineWidth(p, static_cast<HPDF_REAL>(lineWidth_ * k));
    Rgb(p, draw_, true);
    auto seg = [&](double x1, double y1, double x2, double y2) {
      HPDF_Page_MoveTo(p, static_cast<HPDF_REAL>(x1 * k), static_cast<HPDF_REAL>((PageHeight() - y1) * k));
      HPDF_Page_LineTo(p, static_cast<HPDF_REAL>(x2 * k), static_cast<HPDF_REAL>((PageHeight() - y2) * k));
    };
    if (border.find('L') != std::string_view::npos) seg(x_, y_, x_, y_ + h);
    if (border.find('T') != std::string_view::npos) seg(x_, y_, x_ + w, y_);
    if (border.find('R') != std::string_view::npos) seg(x_ + w, y_, x_ + w, y_ + h);
    if (border.find('B') != std::string_view::npos) seg(x_, y_ + h, x_ + w, y_ + h);
    HPDF_Page_Stroke(p);
  }
  if (!text.empty()) {
    if (!impl_->font) {
      Fail("no font set");
    } else {
      const std::string s(text);
      double sw = 0;
      {
        HPDF_TextWidth tw = HPDF_Font_TextWidth(
            impl_->font, reinterpret_cast<const HPDF_BYTE*>(s.data()), static_cast<HPDF_UINT>(s.size()));
        // Word spacing widens each space, so it counts towards the width used for alignment.
        sw = tw.width * fontSize_ / 1000.0 / k + wordSpacing * static_cast<double>(tw.numspace);
      }
      double dx = cMargin_;
      if (align == "R") dx = w - cMargin_ - sw;
      if (align == "C") dx = (w - sw) / 2;
      const double fontMm = fontSize_ / k;
      // Sets the baseline 0.3 of the font size below the middle: y 10, h 10 and 12 points (4.23
      // mm) give 16.27 mm.
      const double baseline = y_ + 0.5 * h + 0.3 * fontMm;
      Rgb(p, text_, false);
      HPDF_Page_BeginText(p);
      ApplyFont();
      // Set even when 0, because the spacing outlives EndText and a justified line would stretch
      // the next cell's text.
      HPDF_Page_SetWordSpace(p, static_cast<HPDF_REAL>(wordSpacing * k));
      HPDF_Page_TextOut(p, static_cast<HPDF_REAL>((x_ + dx) * k),
                        static_cast<HPDF_REAL>((PageHeight() - baseline) * k), s.c_str());
      HPDF_Page_EndText(p);
    }
  }
  if (impl_->failed) Fail("cell: " + ErrorText(impl_->code, impl_->detail));
  lasth_ = h;
  if (ln > 0) {
    y_ += h;
    if (ln == 1) x_ = lMargin_;
  } else {
    x_ += w;
  }
}

void PdfDocument::MultiCell(double w, double h, std::string_view utf8, std::string_view border,
                            std::string_view align, bool fill) {
  if (!impl_->doc || closed_) return;
  if (page_ == 0) AddPage();
  // Fixed once for the whole block; the lines are drawn with ln 2, which leaves x_ in place.
  if (w == 0) w = PageWidth() - rMargin_ - x_;
  const double wmax = w - 2 * cMargin_;
  std::string s;
  for (char c : PdfLatin1(utf8))
    if (c != '\r') s += c;
  // Drops one line feed at most: "a\n\n\n" still makes three lines.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  const bool justify = align.empty() || align == "J";
  const std::string lineAlign = justify ? "L" : std::string(align);
  const bool frame = border == "1";

  auto charWidth = [&](char c) {
    if (!impl_->font) return 0.0;
    HPDF_TextWidth tw = HPDF_Font_TextWidth(impl_->font, reinterpret_cast<const HPDF_BYTE*>(&c), 1);
    return tw.width * fontSize_ / 1000.0 / kPtPerMm;
  };

  struct Line {
    std::string text;
    double ws;
  };
  std::vector<Line> lines;
  std::size_t i = 0, j = 0;
  // sep is the last space in the current line (-1 for none), ls the width before it, and ns the
  // spaces seen so far.
  std::ptrdiff_t sep = -1;
  double l = 0, ls = 0;
  int ns = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') {
      lines.push_back({s.substr(j, i - j), 0});
      ++i;
      sep = -1;
      j = i;
      l = 0;
      ns = 0;
      continue;
    }
    if (c == ' ') {
      // Noted before its width is added, so a space that itself overflows can still be the break.
      sep = static_cast<std::ptrdiff_t>(i);
      ls = l;
      ++ns;
    }
    l += charWidth(c);
    if (l > wmax) {
      if (sep == -1) {
        // A single character wider than the cell is taken anyway, or the loop would not advance.
        // Otherwise the overflowing character is left for the next line.
        if (i == j) ++i;
        lines.push_back({s.substr(j, i - j), 0});
      } else {
        double ws = 0;
        // ns includes the space broken at, which is not printed. With wmax 38, "w01 w02 w03 w04"
        // 31.75 mm wide and ns 4, each of the 3 gaps gets 6.25 / 3 = 2.08 mm.
        if (justify && ns > 1) ws = (wmax - ls) / (ns - 1);
        lines.push_back({s.substr(j, static_cast<std::size_t>(sep) - j), ws});
        i = static_cast<std::size_t>(sep) + 1;
      }
      sep = -1;
      j = i;
      l = 0;
      ns = 0;
    } else {
      ++i;
    }
  }
  // The last line stays unjustified. For an empty text this is the one empty line.
  lines.push_back({s.substr(j, i - j), 0});

  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string b;
    if (frame) {
      // Three lines get "LRT", "LR" and "LRB", which together form one frame without rules between
      // the lines.
      b = "LR";
      if (n == 0) b += "T";
      if (n + 1 == lines.size()) b += "B";
    } else if (!border.empty() && border != "0") {
      for (char c : border)
        if ((c == 'L' || c == 'R') || (c == 'T' && n == 0) || (c == 'B' && n + 1 == lines.size()))
          b += c;
    }
    // Each line is a cell of its own, so a block can run on to a new page between lines.
    DrawCell(w, h, lines[n].text, b, 2, lineAlign, fill, lines[n].ws);
  }
  x_ = lMargin_;
}

void PdfDocument::SetX(double x) { x_ = x >= 0 ? x : PageWidth() + x; }

void PdfDocument::SetY(double y) {
  // Resets x, so a SetX for the same spot has to follow SetY.
  x_ = lMargin_;
  y_ = y >= 0 ? y : PageHeight() + y;
}

void PdfDocument::Ln(double h) {
  x_ = lMargin_;
  y_ += h < 0 ? lasth_ : h;
}

toolkit::Error PdfDocument::WriteFile(const std::string& path) {
  if (!impl_->doc) return err_;
  if (!closed_) {
    if (page_ == 0) AddPage();
    EndPage();
    // A second WriteFile then saves again without running the footer twice.
    closed_ = true;
  }
  // Checked after the last footer, so its failures count too; a document with a failure is not
  // saved.
  if (err_) return err_;
  // Cleared so that an old value is not taken for the reason of a failed save; if it stays 0, the
  // library's code is reported.
  errno = 0;
  if (HPDF_SaveToFile(impl_->doc, path.c_str()) != HPDF_OK || impl_->failed) {
    const int e = errno;
    std::string text = "write " + path + ": ";
    text += e ? std::strerror(e) : ErrorText(impl_->code, impl_->detail);
    Fail(text);
    std::remove(path.c_str());
  } else {
    (void)::chmod(path.c_str(), kWrittenFileMode);
  }
  return err_;
}

}  // namespace office
