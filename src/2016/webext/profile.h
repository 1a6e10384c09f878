// The 2016 edition's profile and start-up.
#pragma once

#include "edition/base/profile.h"
#include "edition/wiring/wiring.h"

namespace ed2016 {

// "2016": the edition's name, application name and folder.
inline constexpr const char* Version = "2016";

// Every way the 2016 edition differs from the live one.
const edition::EditionProfile& Profile();

// Wires the 2016 edition (see edition::StartEdition) with its controllers.
// Without its database the edition is not served: the process then serves
// live alone and says so in one log line.
edition::Wiring Start();

}  // namespace ed2016
