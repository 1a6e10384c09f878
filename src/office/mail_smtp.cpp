/*
 * Sends one mail through libcurl and asks for the message text only once the server session is
 * open. SendSmtp checks the settings and addresses, sets up the handle and runs the transfer.
 * During it OnDebug sees the MAIL FROM command go out and calls the message source, then OnRead
 * hands the text to libcurl piece by piece. Both callbacks share a Session that lives for that one
 * call, and SendSmtp turns what it holds into the result.
 */
#include "office/mail_smtp.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "errorlib/errorlib.h"

namespace office {

namespace {

constexpr std::string_view kSmtpSource = "norvex.office";

toolkit::Error SmtpError(std::string_view msg) {
  return errorlib::Error(kSmtpSource, "smtp", "Send", msg);
}

// libcurl's global set-up should run once before handles are used, and call_once makes threads
// that send at the same time wait for it.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address is put between angle brackets in an SMTP command, so blanks, line breaks, other
// control characters and the brackets themselves are refused. The cast to unsigned keeps bytes
// from 0x80 up out of the control range, so they pass.
bool ValidEnvelopeAddress(std::string_view a) {
  if (a.empty()) return false;
  for (char c : a) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>') return false;
  }
  return true;
}

// The host becomes part of a URL, so characters that would end it or change its meaning there are
// refused, as in "host/x" or "user@host".
bool ValidHost(std::string_view h) {
  if (h.empty()) return false;
  for (char c : h) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f || std::strchr("/?#@\\[]<>\"'`{}|^%", c) != nullptr) {
      // ':' stays allowed for IPv6 literals, which are bracketed below.
      return false;
    }
  }
  return true;
}

// State shared with libcurl's callbacks during one session.
struct Session {
  // Not owned; it points at the caller's source, which outlives the blocking transfer.
  const MessageSource* source = nullptr;
  bool opened = false;
  toolkit::Error sourceErr;
  std::string message;
  std::size_t offset = 0;
  std::string failReply;  // the server's first refusal (4xx or 5xx)
};

// The data is not null-terminated, hence the view built with its size. libcurl expects 0 back.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* s = static_cast<Session*>(user);
  std::string_view text(data, size);
  // Testing opened makes the source run once per session.
  if (type == CURLINFO_HEADER_OUT && !s->opened && text.size() >= 10 &&
      (text.substr(0, 10) == "MAIL FROM:" || text.substr(0, 10) == "mail from:")) {
    // Connected, encrypted as required and logged in: the session is open.
    s->opened = true;
    // The source runs inside the transfer, so the time it takes counts towards the total timeout.
    toolkit::Outcome<std::string> m = (*s->source)();
    if (m.err) {
      // opened stays true here, so the result reports an open session together with the source's
      // error.
      s->sourceErr = m.err;
    } else {
      s->message = std::move(m.value);
    }
  } else if (type == CURLINFO_HEADER_IN && s->failReply.empty() && !text.empty() &&
             (text[0] == '4' || text[0] == '5')) {
    // Only the server's replies are kept, never what the client sends.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    s->failReply.assign(text.substr(0, 300));
  }
  return 0;
}

size_t OnRead(char* buf, size_t size, size_t nitems, void* user) {
  auto* s = static_cast<Session*>(user);
  // Returning 0 here would mean the end of the text and could send an empty mail; the abort code
  // makes the transfer fail instead.
  if (!s->opened || s->sourceErr) return CURL_READFUNC_ABORT;
  size_t room = size * nitems;
  // With a 16384-byte buffer, a message of 20000 bytes goes out as 16384, then 3616, then 0, which
  // ends it.
  size_t n = std::min(room, s->message.size() - s->offset);
  std::memcpy(buf, s->message.data() + s->offset, n);
  s->offset += n;
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

toolkit::Error CheckSmtpSettings(const SmtpSettings& settings) {
  if (!ValidHost(settings.host)) {
    return SmtpError("the SMTP server host \"" + settings.host + "\" is not a host name");
  }
  if (settings.port <= 0 || settings.port > 65535) {
    return SmtpError("the SMTP server port " + std::to_string(settings.port) + " is not valid");
  }
  return {};
}

// Wraps the ready text as a source, so both forms take the same path. Capturing by reference works
// because the call ends before message goes away.
SmtpResult SendSmtp(const SmtpSettings& settings, const SmtpEnvelope& envelope,
                    const std::string& message) {
  MessageSource src = [&message]() { return toolkit::Outcome<std::string>{message, {}}; };
  return SendSmtp(settings, envelope, src);
}

SmtpResult SendSmtp(const SmtpSettings& settings, const SmtpEnvelope& envelope,
                    const MessageSource& source) {
  SmtpResult res;
  if (auto e = CheckSmtpSettings(settings)) {
    res.err = e;
    return res;
  }
  if (!ValidEnvelopeAddress(envelope.from)) {
    res.err = SmtpError("the sender address is not a plain mail address");
    return res;
  }
  if (envelope.recipients.empty()) {
    res.err = SmtpError("no recipients");
    return res;
  }
  // One bad recipient refuses the whole mail before any connection is made.
  for (const auto& r : envelope.recipients) {
    if (!ValidEnvelopeAddress(r)) {
      res.err = SmtpError("a recipient address is not a plain mail address");
      return res;
    }
  }

  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    res.err = SmtpError("cannot start the mail client");
    return res;
  }
  CURL* c = curl.get();

  const bool implicitTls = settings.implicitTls;
  std::string host = settings.host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string url =
      std::string(implicitTls ? "smtps://" : "smtp://") + host + ":" + std::to_string(settings.port);

  std::string from = "<" + envelope.from + ">";
  std::unique_ptr<curl_slist, SlistDeleter> rcpts;
  for (const auto& r : envelope.recipients) {
    curl_slist* next = curl_slist_append(rcpts.get(), ("<" + r + ">").c_str());
    if (!next) {
      res.err = SmtpError("out of memory");
      return res;
    }
    // Append returns the head of the same list once there is one, so the old pointer is released
    // first; reset alone would free the list that next points to. When append fails, rcpts still
    // owns the earlier entries and frees them.
    rcpts.release();
    rcpts.reset(next);
  }

  Session session;
  session.source = &source;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for its timeouts, which does not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, settings.connectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, settings.totalTimeoutSeconds);
  // The server's certificate must lead to a trusted authority and, by the next option, carry the
  // host's name.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings.caFile.c_str());
  // An smtps link is encrypted from the start and needs no upgrade.
  if (!implicitTls) {
    // Without a login, the link is encrypted when the server offers it; a
    // login needs it encrypted unless plain AUTH is allowed.
    long useSsl = settings.user.empty() || settings.allowPlainAuth ? CURLUSESSL_TRY : CURLUSESSL_ALL;
    curl_easy_setopt(c, CURLOPT_USE_SSL, useSsl);
  }
  if (!settings.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings.password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpts.get());
  // Makes libcurl send a mail; without it the SMTP transfer would issue a different command.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, OnRead);
  curl_easy_setopt(c, CURLOPT_READDATA, &session);
  // The debug hook tells when the session is open and keeps the server's
  // last reply for the error text; nothing is printed.
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &session);
  // libcurl calls the debug function only in verbose mode. Without this line opened would stay
  // false and OnRead would abort each send.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);

  CURLcode rc = curl_easy_perform(c);
  // Set ahead of the error returns, so a caller learns even after a failure whether the session
  // had opened.
  res.sessionOpened = session.opened;
  // Checked before rc, because a source error makes OnRead abort and libcurl's own text would then
  // hide the real cause.
  if (session.sourceErr) {
    res.err = session.sourceErr;
    return res;
  }
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    // The buffer often says more than the general text; it is added only when it differs.
    if (errbuf[0] != '\0' && text != errbuf) text += ": " + std::string(errbuf);
    if (!session.failReply.empty()) text += " (server: " + session.failReply + ")";
    res.err = SmtpError(text);
    return res;
  }
  if (!session.opened) {
    // A successful run always sends MAIL FROM; keep the contract even so.
    res.err = SmtpError("the message was not sent");
  }
  return res;
}

}  // namespace office
