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

// The address of every enabled user account, lower case (a disabled
// account is nobody's to write to). Accounts are few (people, not catalogue
// rows), read one at a time.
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
      if (!u.Enable) continue;
      const std::string a = MailLower(Trim(u.Email));
      if (!a.empty()) out.insert(a);
    }
  }
  cur.value->Close();
  return failed;
}

}  // namespace

namespace {

// A character of an atom (letters, digits and the marks an atom may hold),
// without "%" and "!", which route mail on through another host.
bool MailAtomChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kMarks = "#$&'*+-/=?^_`{|}~";
  return kMarks.find(char(c)) != std::string_view::npos;
}

// Atoms joined by single dots: no dot first, last or twice in a row.
bool MailDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      if (s[i - 1] == '.') return false;
    } else if (!MailAtomChar(c)) {
      return false;
    }
  }
  return true;
}

// A host name of two labels or more, each of letters, digits and inner
// hyphens.
bool MailHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t labels = 0;
  for (std::size_t from = 0;;) {
    const std::size_t dot = s.find('.', from);
    const std::string_view label = s.substr(from, dot == std::string_view::npos ? s.npos : dot - from);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label) {
      if (!std::isalnum(c) && c != '-') return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return labels >= 2;
}

}  // namespace

std::string PlainMailAddress(std::string_view given) {
  const std::string a = MailLower(Trim(std::string(given)));
  const std::size_t at = a.find('@');
  if (at == std::string::npos || a.find('@', at + 1) != std::string::npos || a.size() > 254)
    return "";
  const std::string_view local = std::string_view(a).substr(0, at);
  const std::string_view domain = std::string_view(a).substr(at + 1);
  if (local.size() > 64 || !MailDotAtom(local) || !MailHostName(domain)) return "";
  return a;
}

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
  // Without listed domains only the users' own addresses are allowed: one
  // account with an outside address opens no whole outside domain.

  // Each address on its own, whichever list or field brought it: a
  // distribution list is anyone's to fill, so being on one proves nothing.
  for (const std::string& given : addresses) {
    const std::string a = PlainMailAddress(given);
    if (a.empty())
      return toolkit::Error::New("mail to " + given + " is not allowed: it is not one plain address");
    if (known.count(a) || domains.count(a.substr(a.find('@') + 1))) continue;
    return toolkit::Error::New("mail to " + given +
                               " is not allowed: it is not the address of a user or in an allowed "
                               "domain");
  }
  return {};
}

std::string UserTextAsHtml(std::string_view text) {
  std::string out = "<div>";
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "<br>\r\n";
        break;
      case '\n': out += "<br>\r\n"; break;
      default: out += c;
    }
  }
  out += "</div>";
  return out;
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
