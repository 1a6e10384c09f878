// The live edition's profile and start-up.
#pragma once

#include "edition/base/profile.h"
#include "edition/wiring/wiring.h"

namespace live {

// "live": the edition's name, application name and folder.
inline constexpr const char* Version = "live";

// Every way the live edition differs from the 2016 one.
const edition::EditionProfile& Profile();

// Wires the live edition (see edition::StartEdition) with its controllers.
edition::Wiring Start();

}  // namespace live
