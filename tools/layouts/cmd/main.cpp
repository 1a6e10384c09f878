// ocir-layouts: prints the upload kinds' column layouts as Markdown tables,
// or writes them into a document between its layout markers.
//
//   ocir-layouts               the tables on standard output
//   ocir-layouts --write FILE  FILE with the part between the markers replaced
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "layouts/layouts.h"

int main(int argc, char** argv) {
  const std::string tables = layouts::Tables(layouts::ServedEditions());
  if (argc == 1) {
    std::fwrite(tables.data(), 1, tables.size(), stdout);
    return 0;
  }
  if (argc != 3 || std::string_view(argv[1]) != "--write") {
    std::fprintf(stderr, "usage: ocir-layouts [--write FILE]\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "ocir-layouts: cannot read %s\n", argv[2]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  auto spliced = layouts::Splice(text.str(), tables);
  if (spliced.err) {
    std::fprintf(stderr, "ocir-layouts: %s: %s\n", argv[2], spliced.err.Text().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << spliced.value;
  if (!out.flush()) {
    std::fprintf(stderr, "ocir-layouts: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
