#include "edition/mail/mail.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>
#include <mutex>

#include "errorlib/errorlib.h"
#include "office/mail_smtp.h"
#include "office/mime.h"
#include "toolkit/fmt.h"

namespace edition {

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Decimal port; 0 when the text is not a whole number.
long ParsePort(const std::string& s) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return 0;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    v = v * 10 + (s[i] - '0');
    if (v > std::numeric_limits<int>::max()) return 0;
  }
  return static_cast<long>(neg ? -v : v);
}

bool TruthySetting(const std::string& v) {
  std::string l = Lower(v);
  return l == "true" || l == "1";
}

// The texts before the error on the failure lines; a blank separates the
// text (which ends with a blank itself) from the error.
constexpr std::string_view kInitError = "error initiating smtp ";
constexpr std::string_view kSendError = "PANIC ERROR on sendmail ";
constexpr const char* kNotConfigured = "mail is not configured";

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string FailureLine(std::string_view head, const toolkit::Error& e) {
  std::string line(head);
  line += ' ';
  line += e.Text();
  return line;
}

void StdoutLine(std::string_view line) {
  static std::mutex mu;
  std::lock_guard<std::mutex> lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string JoinAddresses(const std::vector<office::MailAddress>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += office::FormatAddress(list[i]);
  }
  return out + "]";
}

// A readable rendering of a composed message: its headers, the body's type
// and size, and the attachments' names.
std::string DumpMessage(const office::MailMessage& m, bool ccHeader) {
  std::string out = "&{From:[" + office::FormatAddress(m.from) + "] To:" + JoinAddresses(m.to);
  if (ccHeader) out += " Cc:" + JoinAddresses(m.cc);
  out += " Subject:[" + m.subject + "] Body:[text/html " + std::to_string(m.htmlBody.size()) +
         " bytes] Attachments:[";
  for (std::size_t i = 0; i < m.attachments.size(); ++i) {
    if (i) out += ' ';
    out += m.attachments[i].fileName;
  }
  return out + "]}";
}

}  // namespace

std::string GetMD5Hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

bool IsSecretConfigKey(std::string_view key) {
  std::string l = Lower(key);
  return l.find("password") != std::string::npos || l.find("secret") != std::string::npos ||
         l.find("key") != std::string::npos;
}

std::string ConfigLine(const config::ConfigMap& cfg, long port) {
  std::string out = "config map[";
  bool first = true;
  for (const auto& [k, v] : cfg.items()) {  // the map keeps its keys sorted
    if (IsSecretConfigKey(k)) continue;
    if (!first) out += ' ';
    first = false;
    out += k;
    out += ':';
    out += toolkit::WithoutCredentials(v);  // a database address may hold a password
  }
  out += "] ===== ";
  out += std::to_string(port);
  return out;
}

struct Mailer::Request {
  std::string subject;
  std::string body;
  std::vector<office::MailAddress> to;
  std::vector<office::MailAddress> cc;
  bool ccHeaderAlways = false;
  bool attach = false;
  std::string attachmentPath;
  // Read before connecting, in order.
  std::vector<std::string> preread;
  // The port when the setting is empty (0: none).
  long defaultPort = 0;
  bool neverImplicitTls = false;
  bool printConfig = false;
  bool dumpMessage = false;
  // Builds the subject from the configuration's appstatus.
  std::function<std::string(const std::string&)> subjectFor;
};

Mailer::Mailer(std::string configPath, MailPolicy policy)
    : configPath_(std::move(configPath)), policy_(policy) {}

void Mailer::Print(std::string_view line) const {
  if (out_) {
    out_(line);
  } else {
    StdoutLine(line);
  }
}

toolkit::Error Mailer::Send(const Request& r) const {
  const config::ConfigMap cfg = config::ReadFile(configPath_);
  office::SmtpSettings s;
  s.host = cfg.Get("smtpaddress");
  const std::string portText = cfg.Get("smtpport");
  s.port = portText.empty() && r.defaultPort ? r.defaultPort : ParsePort(portText);
  s.implicitTls = s.port == 465 && !r.neverImplicitTls;
  s.user = cfg.Get("smtpuser");
  s.password = cfg.Get("smtppassword");
  s.allowPlainAuth = TruthySetting(cfg.Get("smtpallowplainauth"));
  s.caFile = caFile_;
  s.connectTimeoutSeconds = policy_.connectTimeoutSeconds;
  s.totalTimeoutSeconds = policy_.sessionTimeoutSeconds;

  if (r.printConfig) Print(ConfigLine(cfg, s.port));

  // Without a server nothing is tried: the caller learns it at once.
  if (Trimmed(s.host).empty()) {
    toolkit::Error e = toolkit::Error::New(kNotConfigured);
    Print(FailureLine(kInitError, e));
    return e;
  }
  if (auto e = office::CheckSmtpSettings(s)) {
    Print(FailureLine(kInitError, e));
    return e;
  }

  office::MailMessage msg;
  msg.from = {cfg.Get("sendermail"), cfg.Get("sendername")};
  msg.to = r.to;
  msg.cc = r.cc;
  msg.emptyCcHeader = r.ccHeaderAlways;
  msg.subject = r.subjectFor(cfg.Get("appstatus"));
  msg.htmlBody = r.body;

  // Faults of the message itself are found before any connection is made.
  toolkit::Error pre = office::CheckHeaders(msg);
  if (!pre && msg.to.empty()) pre = errorlib::Error("norvex.edition", "mail", "Send", "no To address");
  if (pre) {
    Print(FailureLine(kSendError, pre));
    return pre;
  }
  for (const std::string& path : r.preread) {
    auto att = office::AttachmentFromFile(path);
    if (att.err) {
      Print(FailureLine(kSendError, att.err));
      return att.err;
    }
    msg.attachments.push_back(std::move(att.value));
  }

  office::SmtpEnvelope env;
  env.from = msg.from.address;
  for (const auto& a : msg.to) env.recipients.push_back(a.address);
  for (const auto& a : msg.cc) env.recipients.push_back(a.address);

  // Composed once the session is open, as the message goes out.
  office::MessageSource source = [&]() -> toolkit::Outcome<std::string> {
    if (r.attach) {
      auto att = office::AttachmentFromFile(r.attachmentPath);
      if (att.err) return {{}, att.err};
      msg.attachments.push_back(std::move(att.value));
    }
    if (r.dumpMessage) Print(DumpMessage(msg, !msg.cc.empty() || msg.emptyCcHeader) + " ");
    return office::ComposeMime(msg);
  };

  office::SmtpResult res = office::SendSmtp(s, env, source);
  if (res.err) {
    Print(FailureLine(res.sessionOpened ? kSendError : kInitError, res.err));
    return res.err;
  }
  return {};
}

toolkit::Error Mailer::OcirSendEmail(const std::string& to, const std::string& body) const {
  Request r;
  r.body = body;
  r.to = {{to, to}};
  const bool suffix = policy_.subjectStatusSuffix;
  r.subjectFor = [suffix](const std::string& appstatus) {
    std::string subject = "[no-reply] Self password reset";
    if (suffix) subject += " [ " + appstatus + " ]";
    return subject;
  };
  return Send(r);
}

toolkit::Error Mailer::OcirSendEmailAttachment(const std::string& subject, const std::string& body,
                                               const std::string& to, const std::string& /*unused*/,
                                               const std::string& attachmentPath) const {
  Request r;
  r.body = body;
  r.to = {{to, to}};
  // An empty setting (as shipped) means a mail without an attachment.
  r.attach = !attachmentPath.empty();
  r.attachmentPath = attachmentPath;
  r.printConfig = policy_.attachmentDiagnostics;
  r.dumpMessage = policy_.attachmentDiagnostics;
  const bool suffix = policy_.subjectStatusSuffix;
  r.subjectFor = [suffix, subject](const std::string& appstatus) {
    return suffix ? subject + " [ " + appstatus + " ]" : subject;
  };
  return Send(r);
}

toolkit::Error Mailer::OcirSendEmailAttachmentBroadcast(const std::string& subject,
                                                        const std::string& body,
                                                        const std::vector<std::string>& to,
                                                        const std::vector<std::string>& cc,
                                                        const std::string& attachmentPath,
                                                        const std::string& /*unused*/) const {
  Request r;
  r.body = body;
  for (const auto& a : to) r.to.push_back({a, ""});
  for (const auto& a : cc) r.cc.push_back({a, ""});
  r.ccHeaderAlways = policy_.alwaysWriteCc;
  r.attach = true;
  r.attachmentPath = attachmentPath;
  r.dumpMessage = true;
  r.subjectFor = [subject](const std::string&) { return subject; };
  return Send(r);
}

toolkit::Error Mailer::OcirSendReportMail(const std::string& subject, const std::string& body,
                                          const std::vector<std::string>& to,
                                          const std::vector<std::string>& attachmentPaths) const {
  Request r;
  r.body = body;
  for (const auto& a : to) r.to.push_back({a, ""});
  r.preread = attachmentPaths;
  r.defaultPort = 587;
  r.neverImplicitTls = true;
  r.dumpMessage = true;
  r.subjectFor = [subject](const std::string&) { return subject; };
  return Send(r);
}

}  // namespace edition
