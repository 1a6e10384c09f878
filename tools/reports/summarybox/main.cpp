// The summary-box program: started by the regeneration run with no
// arguments, it fills "dataocirtrancesummarybox_temp" and the per-box
// collections from the raw service records of the live edition's database
// and prints what it wrote.
#include <cstdio>
#include <string>

#include "reports/locate.h"
#include "reports/summarybox.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "summarybox: takes no arguments\n");
    return 2;
  }
  std::string where;
  auto session = reports::OpenLiveDatabase(where);
  if (session.err) {
    std::fprintf(stderr, "summarybox: %s\n", session.err.Text().c_str());
    return 1;
  }
  auto built = reports::BuildSummaryBoxes(*session.value, session.value->DefaultDatabase());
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
  std::printf("summarybox: %lld rows written to dataocirtrancesummarybox_temp from %s (%s); "
              "by box: %s; per-box collections: %s\n",
              static_cast<long long>(built.value.rows), built.value.source.c_str(), where.c_str(),
              boxes.c_str(), collections.c_str());
  return 0;
}
