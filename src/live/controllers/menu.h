// The live edition's top menu: every page a user reaches from the menus.
#pragma once

#include <vector>

#include "edition/routes/access.h"

namespace live {

// The entries start-up makes sure of (edition::routes::ProvisionMenu). A new
// page adds its one line here; an entry's id never changes once shipped.
const std::vector<edition::routes::MenuEntry>& Menu();

}  // namespace live
