// The route by which a page records an Excel download in the action log.
#pragma once

#include "edition/base/base.h"
#include "toolkit/value.h"

namespace wendle {
class WebContext;
}

namespace edition::routes {

// Session gate (no administrator needed: any page that exports reports its
// download). Body {"Type": name of the download}. Writes one "acl_logs"
// record with the action "Download Excel" and the name as reference, and
// answers the JSON text "success"; a body that cannot be decoded or a failed
// save answers an envelope with IsError true and the error's text, and
// writes nothing. Makes no action-log entry of its own.
toolkit::Value DownloadLog(const BaseController& base, wendle::WebContext& k);

}  // namespace edition::routes
