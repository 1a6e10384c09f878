// Page rendering (internal to the framework).
#pragma once

#include <set>
#include <string>

#include "toolkit/error.h"
#include "toolkit/value.h"
#include "wendle/app.h"

namespace wendle::detail {

// Renders the route's view with data, inside the layout when the route has
// one. Whatever was rendered before a failure is left in out. When scripts is
// given, it receives the hash source ('sha256-<base64>') of every inline
// script of the templates read, for the page's Content-Security-Policy.
toolkit::Error RenderPage(const ResponseConfig& cfg, const toolkit::Value& data, std::string& out,
                          std::set<std::string>* scripts = nullptr);

// Renders one template file of the views folder with data.
toolkit::Error RenderFile(const ResponseConfig& cfg, const std::string& file,
                          const toolkit::Value& data, std::string& out,
                          std::set<std::string>* scripts = nullptr);

// Reads the template file of a name (relative to a views folder): the one of
// cfg.ViewsPath when there is one, else the one of the shared views folder
// beside it. Neither: an error naming both paths.
toolkit::Error ReadView(const ResponseConfig& cfg, const std::string& name, std::string& out);

// Adds to scripts the hash source of every inline script (a <script> element
// without a src attribute) of a template's text. Inline scripts hold no
// template inserts, so the hash of the text is the hash of what is sent.
void InlineScriptHashes(std::string_view text, std::set<std::string>& scripts);

}  // namespace wendle::detail
