// The report-join program: started by the regeneration run with no
// arguments, it fills "dataocirtrancereport_temp" from the raw service
// records of the live edition's database and prints what it wrote.
#include <cstdio>

#include "reports/locate.h"
#include "reports/reportjoin.h"

int main(int argc, char**) {
  if (argc > 1) {
    std::fprintf(stderr, "reportjoin: takes no arguments\n");
    return 2;
  }
  std::string where;
  auto session = reports::OpenLiveDatabase(where);
  if (session.err) {
    std::fprintf(stderr, "reportjoin: %s\n", session.err.Text().c_str());
    return 1;
  }
  auto built = reports::BuildReportRows(*session.value, session.value->DefaultDatabase(),
                                        toolkit::Time::FromUnixMilli(toolkit::Time::Now().UnixMilli()));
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
