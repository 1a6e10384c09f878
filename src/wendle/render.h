// Page rendering (internal to the framework).
#pragma once

#include <string>

#include "toolkit/error.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace wendle::detail {

// Renders the route's view with data, inside the layout when the route has
// one. Whatever was rendered before a failure is left in out.
toolkit::Error RenderPage(const ResponseConfig& cfg, const toolkit::Value& data, std::string& out);

// Renders one template file of the views folder with data.
toolkit::Error RenderFile(const ResponseConfig& cfg, const std::string& file,
                          const toolkit::Value& data, std::string& out);

}  // namespace wendle::detail
