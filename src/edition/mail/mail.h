// The editions' mail helper: the password-reset mail, the welcome mail with an
// attached file and the widget mail to several recipients, each sent as one
// HTML message in a session of its own; and the MD5 digest of the older
// password check.
//
// The SMTP settings are read from the edition's configuration file at every
// call, so a changed file takes effect with the next mail:
//   smtpaddress, smtpport        server host and port (465: TLS from the first
//                                byte; else plain, upgraded by STARTTLS)
//   smtpuser, smtppassword       login; an empty user sends without login
//   sendermail, sendername       the From address and display name
//   appstatus                    label appended to some subjects (see policy)
//   smtpallowplainauth           "true" or "1": a login may go over a link the
//                                server does not encrypt (refused otherwise)
//
// Without an smtpaddress no connection is tried: every call fails at once
// with the text "mail is not configured".
//
// Every failure is returned, whether connecting, logging in or sending
// failed, and printed on standard output: "error initiating smtp  <error>"
// when the session could not be opened, "PANIC ERROR on sendmail  <error>"
// when the message could not be composed or sent (two blanks: the text's
// own and the separator).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "toolkit/error.h"

namespace edition {

// How an edition's mails differ; filled from the edition's profile.
struct MailPolicy {
  // OcirSendEmail and OcirSendEmailAttachment append " [ <appstatus> ]" to
  // their subjects.
  bool subjectStatusSuffix = true;
  // OcirSendEmailAttachmentBroadcast writes a Cc header also when its Cc
  // list is empty (otherwise the header is then left out).
  bool alwaysWriteCc = false;
  // OcirSendEmailAttachment prints its settings (secrets left out) before
  // connecting and the composed message after composing.
  bool attachmentDiagnostics = true;
  // Seconds allowed for connecting to the server.
  long connectTimeoutSeconds = 30;
  // Seconds allowed for the whole session.
  long sessionTimeoutSeconds = 300;
};

// MD5 digest (RFC 1321) of the text's bytes as 32 lower-case hex digits.
std::string GetMD5Hash(std::string_view text);

// True for configuration keys whose values are never printed: every key
// whose name holds "password", "secret" or "key" in any letter case.
bool IsSecretConfigKey(std::string_view key);

// The "config" diagnostic line: "config map[k:v ...] ===== <port>", keys
// sorted, secret keys left out.
std::string ConfigLine(const config::ConfigMap& cfg, long port);

class Mailer {
 public:
  // configPath: the edition's configuration file, read anew at every call.
  explicit Mailer(std::string configPath, MailPolicy policy = {});

  // The password-reset mail to one address.
  toolkit::Error OcirSendEmail(const std::string& to, const std::string& body) const;

  // The welcome mail to one address with the file at attachmentPath attached
  // under its own file name. unused is accepted and ignored.
  toolkit::Error OcirSendEmailAttachment(const std::string& subject, const std::string& body,
                                         const std::string& to, const std::string& unused,
                                         const std::string& attachmentPath) const;

  // The widget mail to several To and Cc addresses with one attached file.
  // The subject goes out unchanged. unused is accepted and ignored.
  toolkit::Error OcirSendEmailAttachmentBroadcast(const std::string& subject,
                                                  const std::string& body,
                                                  const std::vector<std::string>& to,
                                                  const std::vector<std::string>& cc,
                                                  const std::string& attachmentPath,
                                                  const std::string& unused) const;

  // The report mail: every address of to in order in one To header (no Cc
  // header), the subject unchanged, the HTML body and each file attached in
  // order under its own name. The port is 587 when the setting is empty and
  // TLS is never implicit (the session is upgraded by STARTTLS). Every file
  // is read, and every header checked, before any connection: a file that
  // cannot be read fails the send without one.
  toolkit::Error OcirSendReportMail(const std::string& subject, const std::string& body,
                                    const std::vector<std::string>& to,
                                    const std::vector<std::string>& attachmentPaths) const;

  // PEM file of the authorities trusted for the server's certificate instead
  // of the system's store (for servers with a private authority).
  void SetTrustedCAFile(std::string path) { caFile_ = std::move(path); }
  // Where the diagnostic lines go (one call per line, without line end);
  // standard output by default.
  void SetOutput(std::function<void(std::string_view)> out) { out_ = std::move(out); }

 private:
  struct Request;
  toolkit::Error Send(const Request& r) const;
  void Print(std::string_view line) const;

  std::string configPath_;
  MailPolicy policy_;
  std::string caFile_;
  std::function<void(std::string_view)> out_;
};

}  // namespace edition
