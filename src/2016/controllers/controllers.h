// The 2016 edition's controllers, in the order they are registered.
#pragma once

#include <vector>

#include "edition/wiring/wiring.h"

namespace ed2016 {

// The one list of the 2016 application's 34 controllers; each is built around
// the edition's shared controller base.
const std::vector<edition::ControllerFactory>& Controllers();

}  // namespace ed2016
