// The report-join program: started by the generation run of its edition with
// no arguments, it fills the edition's report collection from the raw service
// records of the edition's database and prints what it wrote. The edition is
// the one whose modules folder holds the program.
#include <cstdio>

#include "reports/common.h"
#include "reports/locate.h"
#include "reports/reportjoin.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "reportjoin: takes no arguments\n");
    return 2;
  }
  const std::string edition = reports::EditionOfProgramFolder(reports::ProgramFolder());
  const reports::EditionTables* tables = reports::TablesFor(edition);
  if (!tables) {
    std::fprintf(stderr, "reportjoin: started from the modules folder of \"%s\", which is no edition\n",
                 edition.c_str());
    return 1;
  }
  std::string where;
  auto session = reports::OpenEditionDatabase(edition, where);
  if (session.err) {
    std::fprintf(stderr, "reportjoin: %s\n", session.err.Text().c_str());
    return 1;
  }
  auto built = reports::BuildReportRows(*session.value, session.value->DefaultDatabase(),
                                        toolkit::Time::FromUnixMilli(toolkit::Time::Now().UnixMilli()),
                                        *tables);
  session.value->Close();
  if (built.err) {
    std::fprintf(stderr, "reportjoin: %s\n", built.err.Text().c_str());
    return 1;
  }
  std::printf("reportjoin: %lld rows written to %s from %s (%s)\n",
              static_cast<long long>(built.value.rows), built.value.target.c_str(),
              built.value.source.c_str(), where.c_str());
  return 0;
}
