// What every controller of the 2016 edition holds: the edition's one
// controller base. A controller is its route table; routes served by shared
// bodies are listed with EDITION_ROUTE.
#pragma once

#include <memory>

#include "edition/base/base.h"
#include "wendle/app.h"

namespace ed2016 {

struct Controller {
  explicit Controller(std::shared_ptr<edition::BaseController> b) : base(std::move(b)) {}
  std::shared_ptr<edition::BaseController> base;
};

}  // namespace ed2016
