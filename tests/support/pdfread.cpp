/*
 * Turns the output of the poppler programs into text, page counts, titles, word boxes and grey
 * pixels that tests can compare. Every reader goes through Run, which waits for the program and
 * succeeds only on exit code 0; the callers turn a failure into their empty or -1 answer. Text
 * results come back through a temporary file, while a rendered page is read from an image in a
 * temporary folder.
 */
#include "pdfread.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child.h"

extern char** environ;

namespace testsupport {

namespace {

// Runs the program (found on the PATH) and answers its standard output.
bool Run(const std::vector<std::string>& args, std::string* out) {
  char tmpl[] = "/tmp/pdfread-XXXXXX";
  // mkstemp creates the file and writes its unique name into tmpl. The descriptor is closed at
  // once because the child opens the file by name.
  const int fd = ::mkstemp(tmpl);
  if (fd < 0) return false;
  ::close(fd);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Sending output to a file lets the parent wait first and read afterwards; with a pipe, a child
  // with much output could block on a full buffer while the parent waits for it.
  posix_spawn_file_actions_addopen(&fa, 1, tmpl, O_WRONLY | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the spawn call.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns an error number directly, so 0 is the only success; pid is used only
  // then.
  const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  if (started) waitpid(pid, &status, 0);
  if (out) *out = ReadAll(tmpl);
  std::remove(tmpl);
  return started && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool PdfToolsPresent() {
  return Run({"pdftotext", "-v"}, nullptr) || std::filesystem::exists("/usr/bin/pdftotext");
}

std::string PdfText(const std::string& path) {
  std::string out;
  if (!Run({"pdftotext", "-layout", path, "-"}, &out)) return "";
  return out;
}

int PdfPages(const std::string& path) {
  std::string out;
  if (!Run({"pdfinfo", path}, &out)) return -1;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pages:", 0) == 0) return std::stoi(line.substr(6));
  }
  return -1;
}

std::string PdfTitle(const std::string& path) {
  std::string out;
  if (!Run({"pdfinfo", path}, &out)) return "";
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Title:", 0) != 0) continue;
    // Position 6 is just behind "Title:", and the padding blanks are skipped. A line with blanks
    // alone gives an empty title.
    const std::size_t from = line.find_first_not_of(' ', 6);
    return from == std::string::npos ? "" : line.substr(from);
  }
  return "";
}

int GreyPage::DarkPixels(double x1, double y1, double x2, double y2, int dpi) const {
  // Millimetres become pixels by way of inches and are cut down to whole numbers: 10 mm at 100 dpi
  // is 39.37, so 39. The dpi must be the one the page was rendered with, or the box lands
  // elsewhere.
  auto px = [dpi](double mm) { return static_cast<int>(mm / 25.4 * dpi); };
  int n = 0;
  // The box is clamped to the page, and its right and bottom pixel edges are excluded, so boxes
  // that share an edge count no pixel twice.
  for (int y = std::max(0, px(y1)); y < std::min(height, px(y2)); ++y)
    for (int x = std::max(0, px(x1)); x < std::min(width, px(x2)); ++x)
      if (pixels[static_cast<std::size_t>(y) * width + x] < 250) ++n;
  return n;
}

GreyPage RenderPage(const std::string& path, int page, int dpi) {
  GreyPage g;
  char dir[] = "/tmp/pdfpage-XXXXXX";
  if (!::mkdtemp(dir)) return g;
  const std::string prefix = std::string(dir) + "/p";
  const std::string n = std::to_string(page);
  if (Run({"pdftoppm", "-gray", "-singlefile", "-r", std::to_string(dpi), "-f", n, "-l", n, path,
           prefix},
          nullptr)) {
    std::ifstream in(prefix + ".pgm", std::ios::binary);
    std::string magic;
    int maxv = 0;
    in >> magic >> g.width >> g.height >> maxv;
    // Exactly one whitespace byte separates the header from the pixel data. Left unread, it would
    // become the first pixel and shift all the others.
    in.get();
    if (magic == "P5" && g.width > 0 && g.height > 0) {
      g.pixels.resize(static_cast<std::size_t>(g.width) * g.height);
      in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
    } else {
      // Drops a width or height already read, so that a bad header gives the same empty page as a
      // failed run.
      g = {};
    }
  }
  std::filesystem::remove_all(dir);
  return g;
}

std::vector<PdfWord> PdfWords(const std::string& path) {
  std::vector<PdfWord> words;
  std::string out;
  if (!Run({"pdftotext", "-bbox", path, "-"}, &out)) return words;
  const double mm = 25.4 / 72;  // the boxes are in points
  auto unescape = [](std::string t) {
    // "&amp;" comes last so that its result is not decoded again: "&amp;lt;" becomes "&lt;" and
    // not "<".
    const std::pair<const char*, const char*> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : kEntities)
      for (std::size_t p = t.find(from); p != std::string::npos; p = t.find(from, p + 1))
        t.replace(p, std::string(from).size(), to);
    return t;
  };
  int page = 0;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.find("<page ") != std::string::npos) ++page;
    const std::size_t w = line.find("<word ");
    if (w == std::string::npos) continue;
    PdfWord word;
    word.page = page;
    auto attr = [&](const char* name) {
      // The search starts at the word tag, and the 2 skips the equals sign and opening quote. atof
      // stops at the closing quote; a value of 72 points gives 25.4 mm.
      const std::size_t a = line.find(std::string(name) + "=\"", w);
      return a == std::string::npos ? 0.0 : std::atof(line.c_str() + a + std::string(name).size() + 2) * mm;
    };
    word.xMin = attr("xMin");
    word.yMin = attr("yMin");
    word.xMax = attr("xMax");
    word.yMax = attr("yMax");
    const std::size_t open = line.find('>', w), close = line.find("</word>", w);
    if (open == std::string::npos || close == std::string::npos) continue;
    word.text = unescape(line.substr(open + 1, close - open - 1));
    words.push_back(word);
  }
  return words;
}

}  // namespace testsupport
