// The 2016 edition's top menu: every 2016 page a user reaches from the menus.
#pragma once

#include <vector>

#include "edition/routes/access.h"

namespace ed2016 {

// The entries start-up makes sure of in the 2016 database (see
// ProvisionEditionAcl). The menu has two levels: top entries and their
// children. A new page adds its one line here; an entry's id never changes
// once shipped.
const std::vector<edition::routes::MenuEntry>& Menu();

}  // namespace ed2016
