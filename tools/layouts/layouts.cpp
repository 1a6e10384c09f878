/*
 * Turns the import settings of each edition into Markdown tables and puts such text between two
 * markers of a document. The tables are built from the same settings structures the editions
 * expose, so columns appear in the order held there. Replacing and reading back both go through
 * one marker search, so they agree on which bytes lie between the markers. Failures come back as
 * error values, and no file is touched here.
 */
#include "layouts/layouts.h"

#include <algorithm>

#include "2016/controllers/upload_kinds.h"
#include "live/controllers/upload_kinds.h"

namespace layouts {

namespace {

using edition::engines::ImportSettings;
using edition::engines::UploadKind;

// What a prefix's extract holds, for the headings.
std::string_view KindText(std::string_view prefix) {
  static constexpr std::pair<std::string_view, std::string_view> kTexts[] = {
      {"DV", "service records"}, {"CEF", "CEF assessments"},   {"FTE", "FTE teams"},
      {"MPP", "mapping process"}, {"PFP", "process owners"}, {"STA", "staff"},
      {"SYS", "systems"}};
  for (const auto& [p, text] : kTexts) {
    if (p == prefix) return text;
  }
  // A prefix without an entry above still gets a heading, just a generic one.
  return "extract";
}

bool Has(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// The float list is looked up first, so it wins for a column named in both lists; a column in
// neither is text.
std::string StoredAs(const ImportSettings& s, const std::string& column) {
  if (Has(s.floatColumns, column)) return "number (six decimals)";
  if (Has(s.intColumns, column)) return "whole number";
  return "text";
}

struct Marks {
  std::size_t begin = 0, end = 0;  // the begin line's end, the end line's start
  toolkit::Error err;
};

Marks Find(std::string_view doc) {
  Marks m;
  const std::size_t b = doc.find(kBeginMarker), e = doc.find(kEndMarker);
  // Has to come first: the searches below start at b + 1 and e + 1, and npos + 1 wraps to 0.
  if (b == std::string_view::npos || e == std::string_view::npos) {
    m.err = toolkit::Error::New("the layout markers are missing");
  } else if (doc.find(kBeginMarker, b + 1) != std::string_view::npos ||
             doc.find(kEndMarker, e + 1) != std::string_view::npos) {
    m.err = toolkit::Error::New("a layout marker appears twice");
  } else if (e < b) {
    m.err = toolkit::Error::New("the layout end marker stands before the begin marker");
  } else {
    m.begin = doc.find('\n', b);
    // With both markers on one line, the first newline lies after e or is absent, so begin becomes
    // e and the span is empty. This keeps begin <= end, which the unsigned subtraction in Between
    // relies on.
    m.begin = m.begin == std::string_view::npos || m.begin > e ? e : m.begin + 1;
    m.end = e;
  }
  return m;
}

}  // namespace

std::vector<EditionLayouts> ServedEditions() {
  return {{"Live edition", "/live/upload/default", &live::LiveImportSettings()},
          {"2016 edition", "/2016/upload/default", &ed2016::UploadKinds()}};
}

// Each settings pointer is dereferenced unchecked, so it must be non-null and outlive the call.
std::string Tables(const std::vector<EditionLayouts>& editions) {
  std::string out;
  for (const EditionLayouts& e : editions) {
    const ImportSettings& s = *e.settings;
    out += "\n### " + e.title + "\n\n";
    out += "Uploaded on `" + e.uploadPage + "`. ";
    out += s.replaceTarget ? "Each import replaces the rows of its collection (once the whole file is in).\n"
                           : "Each import adds its rows to its collection; the regeneration run takes them from there.\n";
    for (const UploadKind& k : s.kinds) {
      out += "\n#### `" + k.prefix + "_`: " + std::string(KindText(k.prefix)) + " (" +
             std::to_string(k.columns.size()) + " columns, into `" + k.target + "`)\n\n";
      out += "| # | column | stored as |\n|---|---|---|\n";
      for (std::size_t i = 0; i < k.columns.size(); ++i) {
        out += "| " + std::to_string(i + 1) + " | `" + k.columns[i] + "` | " + StoredAs(s, k.columns[i]) + " |\n";
      }
    }
  }
  out += "\n";
  return out;
}

// Both marker lines survive: the head runs through the begin line's newline and the tail starts at
// the end marker itself.
toolkit::Outcome<std::string> Splice(std::string_view document, std::string_view tables) {
  const Marks m = Find(document);
  if (m.err) return {{}, m.err};
  std::string out(document.substr(0, m.begin));
  out += tables;
  out += document.substr(m.end);
  return {std::move(out), {}};
}

toolkit::Outcome<std::string> Between(std::string_view document) {
  const Marks m = Find(document);
  if (m.err) return {{}, m.err};
  return {std::string(document.substr(m.begin, m.end - m.begin)), {}};
}

}  // namespace layouts
