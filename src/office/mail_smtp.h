// Sends composed mail (see mime.h) to an SMTP server through libcurl.
//
// With implicitTls the session speaks TLS from the first byte (SMTPS, as on
// port 465); otherwise it starts in plain text and upgrades with STARTTLS. Without a user name the upgrade
// happens when the server offers it; with a user name it is required, so that
// the login never travels in clear, unless allowPlainAuth is set. The
// server's certificate is always verified against the host name.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace office {

struct SmtpSettings {
  std::string host;
  long port = 0;
  bool implicitTls = false;  // TLS from the first byte (SMTPS)
  std::string user;      // empty: no AUTH
  std::string password;
  // Lets AUTH go over a link that the server does not offer to encrypt.
  bool allowPlainAuth = false;
  // PEM file of the authorities to trust; empty: the system's store.
  std::string caFile;
  long connectTimeoutSeconds = 30;
  // Limit for the whole session, connecting included; 0 for none.
  long totalTimeoutSeconds = 300;
};

struct SmtpEnvelope {
  std::string from;                 // MAIL FROM address
  std::vector<std::string> recipients;  // RCPT TO addresses (To and Cc)
};

struct SmtpResult {
  toolkit::Error err;
  // True once the session was opened: connected, encrypted as required and
  // logged in, so that the failure (if any) happened while sending.
  bool sessionOpened = false;
};

// Checks host, port and the security options without connecting; SendSmtp
// runs the same check first.
toolkit::Error CheckSmtpSettings(const SmtpSettings& settings);

// Gives the message text (RFC 5322, CRLF line ends), or the error that stops
// the sending.
using MessageSource = std::function<toolkit::Outcome<std::string>()>;

// Opens one session, sends the message to the envelope's recipients and
// closes the session. Any failure is returned, whether it happened while
// connecting, logging in or sending (a refused sender, recipient or message).
// The source is asked for the message once, only after the session was
// opened; when it fails, nothing is delivered and its error is returned.
SmtpResult SendSmtp(const SmtpSettings& settings, const SmtpEnvelope& envelope,
                    const MessageSource& source);
SmtpResult SendSmtp(const SmtpSettings& settings, const SmtpEnvelope& envelope,
                    const std::string& message);

}  // namespace office
