#include "2016/generate/handrun.h"

// Not built yet: the run logs the answer and goes on.
namespace ed2016::generate {

toolkit::Error RebuildHandRunCollections(const edition::BaseController&) {
  return toolkit::Error::New("the hand-run rebuilds are not built yet");
}

}  // namespace ed2016::generate
