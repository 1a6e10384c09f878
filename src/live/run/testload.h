// Test and benchmark support: demo extracts (tools/demogen) turned into the
// documents the import would store, and the staging collection of each kind.
// Values stay text, except the numeric columns, which become numbers.
#pragma once

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "demogen/demogen.h"
#include "toolkit/value.h"

namespace live::run::testing {

inline const char* StagingOf(demogen::Kind k) {
  switch (k) {
    case demogen::Kind::DV: return "RawOCIRTranche_temp";
    case demogen::Kind::FTE: return "FTECore_temp";
    case demogen::Kind::MPP: return "MappingProcessReport_temp";
    case demogen::Kind::CEF: return "rawcefreport_temp";
    case demogen::Kind::STA: return "StaffDetailsReport_temp";
    case demogen::Kind::SYS: return "SystemsDetailsReport_temp";
    // Any other kind gives an empty name, not an error, so the caller has to check for it.
    default: return "";
  }
}

// Keeps empty fields: "a||b" with "|" gives "a", "" and "b", and an empty line gives one empty
// field. There is no quoting, so a delimiter inside a value splits it. delim must not be empty, or
// the search would stop advancing.
inline std::vector<std::string> SplitFields(std::string_view line, std::string_view delim) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = line.find(delim, start);
    if (at == std::string_view::npos) {
      out.emplace_back(line.substr(start));
      return out;
    }
    out.emplace_back(line.substr(start, at - start));
    start = at + delim.size();
  }
}

// One data line as a document with a new object id.
inline toolkit::M RowOf(const std::vector<std::string>& header, const std::vector<std::string>& fields) {
  static const std::set<std::string, std::less<>> kNumeric = {
      "servicefte", "latitude", "longitude", "FMI_Transaction_Volume", "FMI_Transaction_Amount", "fte"};
  toolkit::M doc{{"_id", toolkit::Value(toolkit::ObjectId::New())}};
  // Stops at the shorter of the two lists: a short line leaves its last columns out of the
  // document, and fields beyond the header are dropped.
  for (std::size_t i = 0; i < header.size() && i < fields.size(); ++i) {
    if (kNumeric.count(header[i])) {
      // strtod reads the leading number and gives 0 when there is none, so an empty numeric field
      // is stored as 0 and not left out.
      doc.Set(header[i], toolkit::Value(std::strtod(fields[i].c_str(), nullptr)));
    } else {
      doc.Set(header[i], toolkit::Value(fields[i]));
    }
  }
  return doc;
}

inline std::vector<toolkit::M> Rows(const demogen::File& f, std::string_view delim) {
  std::vector<toolkit::M> out;
  std::string_view text = f.content;
  std::vector<std::string> header;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline is still taken; text then becomes empty, which ends the loop.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Removes the carriage return of a CRLF ending, which would otherwise stick to the last
    // column's name and values.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The first line that isn't empty is the header. SplitFields returns at least one field, so
    // this branch is taken once.
    if (header.empty()) {
      header = SplitFields(line, delim);
      continue;
    }
    out.push_back(RowOf(header, SplitFields(line, delim)));
  }
  return out;
}

}  // namespace live::run::testing
