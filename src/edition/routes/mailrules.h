// Who the system's mails may go to, and the record every mail leaves.
//
// The mails go out under the system's own sender, so a signed-in user may
// not use them to write to anyone: every recipient must be one plain address
// (see PlainMailAddress) and either the address of an enabled user account
// or in a domain the "maildomains" setting lists (comma separated, in the
// edition's configuration file; when it is empty, no domain is allowed as a
// whole, only the users' own addresses). Letter case is ignored. Being a member of a distribution list
// admits nobody: any user may fill a list of their own.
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

// The address in lower case when the text (blanks around it aside) is one
// plain address: an atom-and-dot local part of at most 64 characters
// without "%" or "!" (which route mail on), one "@", and a host name of two
// labels or more; else empty. Quoted local parts, comments, display names,
// address literals and lists are not plain addresses.
std::string PlainMailAddress(std::string_view given);

// Nothing when every address may be written to; else the refusal naming the
// first address that may not ("... <address> ..."), or why the check could
// not be made (a failed read refuses).
toolkit::Error CheckMailRecipients(const BaseController& base,
                                   const std::vector<std::string>& addresses);

// A user's message as the HTML part of a mail from the system's sender: the
// text escaped (& < > " '), each line break a <br>, inside the system's own
// <div>. The user's text never becomes markup (links, forms, images) in a
// mail that comes from the bank.
std::string UserTextAsHtml(std::string_view text);

// One action-log record of a mail sent or tried: who (the session), to whom,
// the subject and the attachment's name, and the send's error when it failed.
void LogMailSend(const BaseController& base, wendle::WebContext& k,
                 const std::vector<std::string>& to, std::string_view subject,
                 std::string_view attachment, const toolkit::Error& sent);

}  // namespace edition::routes
