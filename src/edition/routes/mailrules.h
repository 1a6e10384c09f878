// Who the system's mails may go to, and the record every mail leaves.
//
// The mails go out under the system's own sender, so a signed-in user may
// not use them to write to anyone: every recipient must be the address of a
// user account, a member of a distribution list, or an address in a domain
// the "maildomains" setting lists (comma separated, in the edition's
// configuration file; when it is empty, the domains of the user accounts'
// addresses). Letter case is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"

namespace wendle {
class WebContext;
}

namespace edition {
class BaseController;
}

namespace edition::routes {

// Nothing when every address may be written to; else the refusal naming the
// first address that may not ("... <address> ..."), or why the check could
// not be made (a failed read refuses).
toolkit::Error CheckMailRecipients(const BaseController& base,
                                   const std::vector<std::string>& addresses);

// One action-log record of a mail sent or tried: who (the session), to whom,
// the subject and the attachment's name, and the send's error when it failed.
void LogMailSend(const BaseController& base, wendle::WebContext& k,
                 const std::vector<std::string>& to, std::string_view subject,
                 std::string_view attachment, const toolkit::Error& sent);

}  // namespace edition::routes
