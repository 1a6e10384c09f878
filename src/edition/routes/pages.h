// The page routes of the administration area: a view rendered inside the
// edition's layout behind the session gate, with its include files, an
// optional page-view entry in the action log and, for most pages, the page
// rights (Previlege) as the view's data.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

struct AdminPage {
  // Include files of the view, available to it as partials by file name.
  std::vector<std::string> IncludeFiles;
  // The page-view message of the action log ("Access Page"); none: no entry.
  std::optional<std::string> LogMessage;
  // True: the view gets the Previlege record; false: the empty text.
  bool ReadRights = true;
};

// Gate, output settings, action log and view data of one page view.
toolkit::Value RenderAdminPage(const BaseController& base, wendle::WebContext& k,
                               const AdminPage& page);

// /<edition>/aclsysadmin/default: the system-administration page.
toolkit::Value SysAdminPage(const BaseController& base, wendle::WebContext& k);
// /<edition>/administration/default: the administration tabs.
toolkit::Value AdministrationPage(const BaseController& base, wendle::WebContext& k);

}  // namespace edition::routes
