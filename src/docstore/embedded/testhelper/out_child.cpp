// Test helper: opens the database "app" in the given folder and replaces the
// collection "target" with the documents of "src" through $out, over and over,
// until it is killed. Prints "ready" once the database is open.
#include <cstdio>

#include "docstore/embedded/embedded.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  docstore::DialInfo info;
  info.host = "embedded";
  info.database = "app";
  auto s = docstore::embedded::OpenEmbedded(info, argv[1]);
  if (s.err) {
    std::fprintf(stderr, "%s\n", s.err.Text().c_str());
    return 1;
  }
  toolkit::List stages{toolkit::Value(toolkit::M{{"$match", toolkit::M::Make()}}),
                       toolkit::Value(toolkit::M{{"$out", "target"}})};
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    auto c = s.value->Aggregate("", "src", stages, true);
    if (c.err) {
      std::fprintf(stderr, "%s\n", c.err.Text().c_str());
      return 1;
    }
  }
}
