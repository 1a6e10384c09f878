/*
 * Works on the connection the caller has already opened in the context and opens none itself.
 * Routes done before a failure are not undone, and the error names the failing route.
 */
#include "2016/generate/handrun.h"

#include <string>

#include "edition/engines/handrun.h"
#include "holdra/connection.h"

namespace ed2016::generate {

namespace hr = edition::engines::handrun;

toolkit::Error RebuildHandRunCollections(const edition::BaseController& base) {
  if (!base.Ctx.Connection) return toolkit::Error::New("Connection is not open");
  for (const std::string& route : hr::ViewRebuildRoutes()) {
    hr::PipeOutcome r = hr::RebuildView(*base.Ctx.Connection, route);
    if (r.Failed()) return toolkit::Error::New(route + ": " + r.FailureText());
  }
  return {};
}

}  // namespace ed2016::generate
