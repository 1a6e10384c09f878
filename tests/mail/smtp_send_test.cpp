// The SMTP sender and MIME writer of the office library against a real SMTP
// server on loopback.
#include <gtest/gtest.h>

#include "mail_test_util.h"
#include "office/mail_smtp.h"
#include "office/mime.h"

namespace {

using mailtest::ServerOptions;
using mailtest::SmtpServer;

office::MailMessage Simple() {
  office::MailMessage m;
  m.from = {"from@example.org", "Sender"};
  m.to = {{"to@example.org", ""}};
  m.subject = "Hello";
  m.htmlBody = "<p>hello</p>";
  return m;
}

// Call this after Start: the port and the authority file are read from srv at once and are not
// updated later. The authority file lets the client verify the server's certificate, and the two
// timeouts keep a stuck session from hanging the test.
office::SmtpSettings SettingsFor(const SmtpServer& srv) {
  office::SmtpSettings s;
  s.host = "127.0.0.1";
  s.port = srv.Port();
  s.caFile = srv.CAFile();
  s.connectTimeoutSeconds = 5;
  s.totalTimeoutSeconds = 20;
  return s;
}

// The addresses given for the SMTP session itself, passed apart from the message's own From and To
// headers.
const office::SmtpEnvelope kEnvelope{"from@example.org", {"to@example.org"}};

// The session's encryption and login for each kind of server.
TEST(SmtpSend, TlsAndLoginPaths) {
  struct Case {
    const char* name;
    std::string mode;
    bool implicitTls;
    bool login;
    bool wantTls;
  };
  // wantTls differs from implicitTls in the STARTTLS rows: those sessions begin in plain text and
  // are upgraded, even when no login calls for it.
  const Case cases[] = {
      {"plain server, no login", "plain", false, false, false},
      {"STARTTLS offered, no login: upgraded", "starttls", false, false, true},
      {"STARTTLS with login", "starttls", false, true, true},
      {"implicit TLS, no login", "smtps", true, false, true},
      {"implicit TLS with login", "smtps", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server, so Messages holds just that case's mail and the destructor
    // cleans up before the next one.
    SmtpServer srv;
    ServerOptions opts;
    opts.mode = c.mode;
    if (c.login) {
      opts.authUser = "mailer";
      opts.authPassword = "pw-1";
    }
    START_OR_SKIP(srv, opts);
    office::SmtpSettings s = SettingsFor(srv);
    s.implicitTls = c.implicitTls;
    if (c.login) {
      s.user = "mailer";
      s.password = "pw-1";
    }
    auto msg = office::ComposeMime(Simple());
    ASSERT_FALSE(msg.err) << msg.err.Text();
    office::SmtpResult r = office::SendSmtp(s, kEnvelope, msg.value);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_TRUE(r.sessionOpened);
    auto got = srv.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tls, c.wantTls);
    // The server notes "-" when the session had no login.
    EXPECT_EQ(got[0].auth, c.login ? "mailer" : "-");
    EXPECT_EQ(got[0].One("Subject"), "Hello");
    EXPECT_EQ(got[0].One("From"), "Sender <from@example.org>");
  }
}

// A server that offers no encryption gets no login unless it is allowed.
TEST(SmtpSend, LoginNeedsEncryptionUnlessAllowed) {
  SmtpServer srv;
  ServerOptions opts;
  opts.authUser = "mailer";
  opts.authPassword = "pw-1";
  START_OR_SKIP(srv, opts);
  office::SmtpSettings s = SettingsFor(srv);
  s.user = "mailer";
  s.password = "pw-1";
  const std::string msg = office::ComposeMime(Simple()).value;
  // The mode is still the default "plain", so there is no encryption to be had. The client gives
  // up by itself: the server counts no AUTH attempt, which shows that the password was not sent.
  office::SmtpResult r = office::SendSmtp(s, kEnvelope, msg);
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.sessionOpened);
  EXPECT_EQ(srv.AuthAttempts(), 0);

  // Only this setting changes between the two sends. The first one delivered nothing, so exactly
  // one message is expected afterwards.
  s.allowPlainAuth = true;
  r = office::SendSmtp(s, kEnvelope, msg);
  ASSERT_FALSE(r.err) << r.err.Text();
  auto got = srv.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].auth, "mailer");
  EXPECT_FALSE(got[0].tls);
}

// The message is asked for only once the session is open; its failure stops
// the delivery and is returned as a sending failure.
TEST(SmtpSend, MessageSourceRunsOnlyInAnOpenSession) {
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  office::SmtpSettings s = SettingsFor(srv);

  // Counts how often the sender asks for the message; both sends below share it.
  int calls = 0;
  office::MessageSource failing = [&calls]() -> toolkit::Outcome<std::string> {
    ++calls;
    return {{}, toolkit::Error::New("cannot compose")};
  };
  office::SmtpResult r = office::SendSmtp(s, kEnvelope, failing);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "cannot compose");
  // The flag stays true although the delivery failed, which tells a failure after the session
  // opened from one before it.
  EXPECT_TRUE(r.sessionOpened);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(srv.Messages().empty());

  // Nothing listens on this port, so connecting fails and the source must not be asked: calls
  // stays at 1 from the first send.
  office::SmtpSettings idle = s;
  idle.port = mailtest::FreePort();
  r = office::SendSmtp(idle, kEnvelope, failing);
  ASSERT_TRUE(r.err);
  EXPECT_FALSE(r.sessionOpened);
  EXPECT_EQ(calls, 1) << "asked for the message without a session";
}

// A working server is running, so a refusal comes from the check of the bad value and not from a
// connection that could not be made.
TEST(SmtpSend, RefusalsBeforeConnecting) {
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  struct Case {
    const char* name;
    office::SmtpSettings settings;
    office::SmtpEnvelope env;
  };
  office::SmtpSettings ok = SettingsFor(srv);
  office::SmtpSettings noHost = ok;
  noHost.host = "";
  office::SmtpSettings badHost = ok;
  badHost.host = "127.0.0.1/x";
  // Ports end at 65535.
  office::SmtpSettings badPort = ok;
  badPort.port = 70000;
  // The first three rows spoil one setting each and keep a good envelope; the last three do the
  // reverse. The line break in the recipient would otherwise end the RCPT command and send RSET as
  // a command of its own.
  const Case cases[] = {
      {"empty host", noHost, kEnvelope},
      {"host with a path", badHost, kEnvelope},
      {"port out of range", badPort, kEnvelope},
      {"no recipients", ok, {"from@example.org", {}}},
      {"recipient with a line break", ok, {"from@example.org", {"to@example.org\r\nRSET"}}},
      {"sender with angle brackets", ok, {"<from@example.org>", {"to@example.org"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    office::SmtpResult r = office::SendSmtp(c.settings, c.env, std::string("x"));
    ASSERT_TRUE(r.err);
    EXPECT_FALSE(r.sessionOpened);
  }
  // Checked once after the loop, as all the cases share one server.
  EXPECT_TRUE(srv.Messages().empty());
}

}  // namespace
