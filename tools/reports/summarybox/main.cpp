// The summary-box program: started by the generation run of its edition with
// no arguments, it fills the edition's summary-box collection (and, for live,
// the per-box collections) from the raw service records of the edition's
// database and prints what it wrote. The edition is the one whose modules
// folder holds the program.
#include <cstdio>
#include <string>

#include "reports/common.h"
#include "reports/locate.h"
#include "reports/summarybox.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "summarybox: takes no arguments\n");
    return 2;
  }
  const std::string edition = reports::EditionOfProgramFolder(reports::ProgramFolder());
  const reports::EditionTables* tables = reports::TablesFor(edition);
  if (!tables) {
    std::fprintf(stderr, "summarybox: started from the modules folder of \"%s\", which is no edition\n",
                 edition.c_str());
    return 1;
  }
  std::string where;
  auto session = reports::OpenEditionDatabase(edition, where);
  if (session.err) {
    std::fprintf(stderr, "summarybox: %s\n", session.err.Text().c_str());
    return 1;
  }
  auto built = reports::BuildSummaryBoxes(*session.value, session.value->DefaultDatabase(), *tables);
  session.value->Close();
  if (built.err) {
    std::fprintf(stderr, "summarybox: %s\n", built.err.Text().c_str());
    return 1;
  }
  std::string boxes;
  for (const auto& [code, n] : built.value.perBox) {
    if (!boxes.empty()) boxes += ", ";
    boxes += code + " " + std::to_string(n);
  }
  std::string collections;
  for (const auto& [name, n] : built.value.perBoxCollections) {
    if (!collections.empty()) collections += ", ";
    collections += name + " " + std::to_string(n);
  }
  std::printf("summarybox: %lld rows written to %s from %s (%s); by box: %s",
              static_cast<long long>(built.value.rows), built.value.target.c_str(),
              built.value.source.c_str(), where.c_str(), boxes.c_str());
  if (tables->perBoxCollections) std::printf("; per-box collections: %s", collections.c_str());
  std::printf("\n");
  return 0;
}
