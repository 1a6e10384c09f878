// The live edition's controllers, in the order they are registered.
#pragma once

#include <vector>

#include "edition/wiring/wiring.h"

namespace live {

// The one list of the live application's controllers; each is built around
// the edition's shared controller base.
const std::vector<edition::ControllerFactory>& Controllers();

}  // namespace live
