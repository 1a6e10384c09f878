// A web-framework server for the HTTP load check (bench/http_load.sh): the
// container's own routes plus one JSON data route shaped like the editions'
// answers, with the access-log hook the process entry installs.
//
//   wendle_load_server <port>     prints "listening <port>", serves until killed
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "config/config.h"
#include "toolkit/value.h"
#include "wendle/wendle.h"

namespace {

// A data route: the answer envelope with a page of rows.
class BenchController {
 public:
  toolkit::Value Data(wendle::WebContext& k) {
    k.Config.NoLog = true;  // as the editions' data routes do
    k.Config.OutputType = wendle::OutputType::JSON;
    toolkit::List rows = toolkit::List::Make();
    for (int i = 0; i < 20; ++i) {
      rows.push_back(toolkit::M{{"Country", "Country " + std::to_string(i % 7)},
                                {"LegalEntity", "Entity <" + std::to_string(i) + ">"},
                                {"Services", std::int64_t(100 + i)},
                                {"Validated", 0.25 * i},
                                {"Critical", i % 3 == 0}});
    }
    return toolkit::M{{"IsError", false}, {"Message", ""}, {"Total", std::int64_t(20)},
                      {"Data", rows},     {"Action", "bench"}};
  }
  WENDLE_CONTROLLER(BenchController, WENDLE_ROUTE(Data))
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
    return 2;
  }
  auto app = std::make_shared<wendle::App>();
  app->Name = "bench";
  (void)app->Register(std::make_shared<BenchController>());

  wendle::SetDefaultOutputType(wendle::OutputType::Template);
  wendle::AppContainerConfig c;
  c.Address = std::string("127.0.0.1:") + argv[1];
  wendle::OtherRoutes other{{"prerequest", [](wendle::WebContext& k) -> toolkit::Value {
                               config::StdLog("Accessing " + k.Request.URL());
                               return {};
                             }}};
  auto s = wendle::NewContainer(c, other, {{"bench", app}});
  if (toolkit::Error e = s->Start()) {
    std::fprintf(stderr, "%s\n", e.Text().c_str());
    return 1;
  }
  std::printf("listening %u\n", unsigned(s->Port()));
  std::fflush(stdout);
  s->Wait();
  return 0;
}
