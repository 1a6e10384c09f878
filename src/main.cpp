// Process entry. The web server lands with the framework; until then the
// entry reports what the process will serve.
#include <cstdio>

#include "toolkit/fmt.h"

int main() {
  toolkit::Println("Starting Application");
  std::puts("ocir-server: the web framework is not built yet; nothing is served.");
  return 0;
}
