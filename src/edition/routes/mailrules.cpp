#include "edition/routes/mailrules.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "acl/acl.h"
#include "config/config.h"
#include "edition/base/base.h"
#include "edition/routes/settings_common.h"
#include "holdra/cursor.h"
#include "toolkit/convert.h"
#include "wendle/context.h"

namespace edition::routes {

using toolkit::Value;
namespace sd = settings_detail;

namespace {

std::string MailLower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The part after the last "@", or empty when there is none.
std::string DomainOf(const std::string& address) {
  const auto at = address.rfind('@');
  return at == std::string::npos ? std::string() : address.substr(at + 1);
}

// Every user account's address, lower case. Accounts are few (people, not
// catalogue rows), read one at a time.
toolkit::Error UserAddresses(std::set<std::string>& out) {
  acl::User probe;
  auto cur = acl::Find(probe, nullptr, toolkit::M());
  if (cur.err) return cur.err;
  toolkit::Error failed;
  for (;;) {
    std::vector<acl::User> batch;
    if (toolkit::Error e = holdra::FetchInto(*cur.value, batch, 200, false)) {
      failed = e;
      break;
    }
    if (batch.empty()) break;
    for (const acl::User& u : batch) {
      const std::string a = MailLower(Trim(u.Email));
      if (!a.empty()) out.insert(a);
    }
  }
  cur.value->Close();
  return failed;
}

// Every distribution list member's address, lower case.
toolkit::Error ListMemberAddresses(const BaseController& base, std::set<std::string>& out) {
  toolkit::List rows;
  sd::ReadFailure f = sd::ReadRows(base, sd::Read("distributionlist").Select({"members"}), rows);
  if (f.err) return f.err;
  for (const Value& row : rows.items()) {
    const Value held = row.ToMap().Get("members");
    const toolkit::List* members = held.AsList();
    if (!members) continue;
    for (const Value& m : members->items()) {
      if (const toolkit::M* member = m.AsMap()) {
        const std::string a = MailLower(Trim(member->GetString("email")));
        if (!a.empty()) out.insert(a);
      }
    }
  }
  return {};
}

}  // namespace

toolkit::Error CheckMailRecipients(const BaseController& base,
                                   const std::vector<std::string>& addresses) {
  if (addresses.empty()) return {};
  std::set<std::string> known;
  if (toolkit::Error e = UserAddresses(known))
    return toolkit::Error::New("the recipients could not be checked: " + e.Text());

  std::set<std::string> domains;
  const config::ConfigMap cfg = config::ReadConfig(base.Profile().Name);
  std::stringstream listed(cfg.Get("maildomains"));
  for (std::string d; std::getline(listed, d, ',');) {
    d = MailLower(Trim(d));
    if (!d.empty() && d.front() == '@') d.erase(0, 1);
    if (!d.empty()) domains.insert(d);
  }
  if (domains.empty()) {
    for (const std::string& a : known) {
      if (std::string d = DomainOf(a); !d.empty()) domains.insert(d);
    }
  }

  bool membersRead = false;
  for (const std::string& given : addresses) {
    const std::string a = MailLower(Trim(given));
    if (known.count(a) || (!DomainOf(a).empty() && domains.count(DomainOf(a)))) continue;
    if (!membersRead) {
      if (toolkit::Error e = ListMemberAddresses(base, known))
        return toolkit::Error::New("the recipients could not be checked: " + e.Text());
      membersRead = true;
      if (known.count(a)) continue;
    }
    return toolkit::Error::New("mail to " + given +
                               " is not allowed: it is not the address of a user, a member of a "
                               "distribution list, or in an allowed domain");
  }
  return {};
}

void LogMailSend(const BaseController& base, wendle::WebContext& k,
                 const std::vector<std::string>& to, std::string_view subject,
                 std::string_view attachment, const toolkit::Error& sent) {
  std::string who;
  for (const std::string& a : to) who += (who.empty() ? "" : ", ") + a;
  ResultInfo ri = BaseController::InitialResultInfo("Send Mail", "");
  ri.IsError = bool(sent);
  ri.Message = "to: " + who + "; subject: " + std::string(subject) +
               "; attachment: " + std::string(attachment) +
               (sent ? "; not sent: " + sent.Text() : "; sent");
  base.LogBase(k, ri, false);
}

}  // namespace edition::routes
