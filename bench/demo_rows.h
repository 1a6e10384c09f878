// Generated raw service records (the demo data's DV rows) loaded into an
// embedded database, for the benchmarks that time routes or pipelines over
// them.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "demogen/demogen.h"
#include "holdra/connection.h"
#include "holdra/query.h"
#include "toolkit/value.h"

namespace bench {

// The folder a benchmark works in: the one given, made when missing, or a
// new temporary one named after stem, which `remove` says to remove at the
// end. Empty when none could be made.
inline std::string WorkFolder(const char* given, const char* stem, bool& remove) {
  remove = false;
  if (given) {
    std::filesystem::create_directories(given);
    return given;
  }
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return {};
  }
  remove = true;
  return tmpl;
}

// A connection to an embedded database in folder.
inline toolkit::Outcome<std::shared_ptr<holdra::IConnection>> OpenEmbedded(const std::string& folder) {
  auto ci = std::make_shared<holdra::ConnectionInfo>();
  ci->Host = "embedded:" + folder;
  ci->Database = "ocir";
  auto made = holdra::NewConnection("mongo", ci);
  if (made.err) return made;
  if (toolkit::Error e = made.value->Connect()) return {nullptr, e};
  return made;
}

inline std::vector<std::string> SplitLine(const std::string& line, char d) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = line.find(d, from);
    out.push_back(line.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

// Generates `rows` demo extracts (seed 42) into folder/extracts, then opens
// an embedded database in folder/db for them.
inline toolkit::Outcome<std::shared_ptr<holdra::IConnection>> GenerateDemoRows(const std::string& folder,
                                                                               std::int64_t rows) {
  demogen::Options o;
  o.rows = rows;
  o.seed = 42;
  std::vector<demogen::Written> written;
  if (toolkit::Error e = demogen::GenerateToDir(o, folder + "/extracts", written)) return {nullptr, e};
  return OpenEmbedded(folder + "/db");
}

// Loads the service rows generated into folder/extracts into
// "RawOCIRTranche" as text fields, the FTE as a number, in one bulk insert
// per 2,000 (a failed one stops the load); with keepNull the "NULL" fields
// are stored as the text they are (as the import does), else left out. Adds
// the records loaded to `loaded`.
inline toolkit::Error LoadDemoRows(holdra::IConnection& conn, const std::string& folder,
                                   bool keepNull, std::int64_t& loaded) {
  using toolkit::List;
  using toolkit::M;
  using toolkit::Value;
  const std::vector<std::string>& cols = demogen::Columns(demogen::Kind::DV);
  std::ifstream in(folder + "/extracts/" + demogen::FileName(demogen::Kind::DV));
  std::string line;
  std::getline(in, line);  // header
  std::vector<M> batch;
  toolkit::Error err;
  auto flush = [&] {
    if (batch.empty() || err) return;
    List docs = List::Make();
    for (const M& d : batch) docs.push_back(Value(d));
    auto q = conn.NewQuery();
    q->From("RawOCIRTranche")->Insert();
    err = q->Exec(M{{"data", Value(docs)}});
    q->Close();
    loaded += std::int64_t(batch.size());
    batch.clear();
  };
  while (std::getline(in, line) && !err) {
    std::vector<std::string> f = SplitLine(line, '|');
    M d = M::Make();
    for (std::size_t i = 0; i < cols.size() && i < f.size(); ++i) {
      if (!keepNull && f[i] == demogen::kNull) continue;
      if (cols[i] == "servicefte") {
        d.Set(cols[i], Value(std::strtod(f[i].c_str(), nullptr)));
      } else {
        d.Set(cols[i], Value(f[i]));
      }
    }
    batch.push_back(d);
    if (batch.size() >= 2000) flush();
  }
  flush();
  return err;
}

}  // namespace bench
