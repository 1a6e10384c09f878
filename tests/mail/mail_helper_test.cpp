// The editions' mail helper against a real SMTP server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "2016/webext/profile.h"
#include "edition/mail/mail.h"
#include "mail_test_util.h"

namespace {

using mailtest::Lines;
using mailtest::Pairs;
using mailtest::Received;
using mailtest::ServerOptions;
using mailtest::SmtpServer;

// The default policy. In the tests below it adds the application status to the reset and welcome
// subjects, prints diagnostics for mails with attachments and leaves out the Cc header when the
// list is empty.
const edition::MailPolicy kLive{};
// The 2016 edition's own policy, as its profile holds it.
const edition::MailPolicy kEarlier = ed2016::Profile().Mail;

constexpr const char* kSender = "ocir@example.org";
constexpr const char* kSenderName = "OCIR Mailer";
// Secret settings that must never show in a printed line.
const Pairs kSecrets = {{"password", "db-secret-1"},
                        {"smtppassword", "smtp-secret-2"},
                        {"secretaccesskey", "aws-secret-3"},
                        {"accesskeyid", "AKIA-SECRET-4"},
                        {"defaultuserpassword", "admin-secret-5"}};

// The configuration lines for a server, plus extra lines.
Pairs ConfFor(const SmtpServer& srv, Pairs extra = {}) {
  // The smallest set of settings for a working unencrypted session. The appstatus value is what
  // shows up as "[ UAT ]" in subjects.
  Pairs kv = {{"smtpaddress", "127.0.0.1"},
              {"smtpport", std::to_string(srv.Port())},
              {"sendermail", kSender},
              {"sendername", kSenderName},
              {"appstatus", "UAT"},
              {"host", "embedded"},
              {"uploadPath", "/srv/upload"}};
  // An extra setting replaces the default with the same key, and others are appended, so a key
  // appears once. {"smtpport", ""} therefore blanks the port instead of adding a second line for
  // it.
  for (auto& p : extra) {
    auto it = std::find_if(kv.begin(), kv.end(), [&](const auto& q) { return q.first == p.first; });
    if (it != kv.end()) {
      it->second = p.second;
    } else {
      kv.push_back(p);
    }
  }
  return kv;
}

// Writes the configuration into the server's own directory and makes the mailer trust the server's
// authority. The output callback keeps a reference to out, so out must outlive the returned
// mailer.
edition::Mailer MakeMailer(const SmtpServer& srv, const Pairs& conf, edition::MailPolicy policy,
                           Lines& out) {
  edition::Mailer m(mailtest::WriteConf(srv.Dir(), conf), policy);
  m.SetTrustedCAFile(srv.CAFile());
  m.SetOutput([&out](std::string_view l) { out.Add(l); });
  return m;
}

// Binary mode keeps the bytes unchanged on every platform, which the attachment comparisons rely
// on. The stream closes on return, so the data is flushed before the caller uses the path.
std::string WriteFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
  return path;
}

// The body as sent: line ends become CRLF on the wire, trailing ones dropped.
std::string Trimmed(std::string s) {
  // Only a CR directly before an LF is dropped; a lone CR stays and would show up as a difference.
  // For example, "a\r\nb\r\n" becomes "a\nb\n" and then "a\nb".
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  s = out;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Every line printed must keep the secrets out.
void ExpectNoSecretPrinted(const Lines& out) {
  // Searches for the secret values, not their keys, so a secret is caught even when it is printed
  // in another form of line. With nothing printed the check passes.
  for (const auto& l : out.all) {
    for (const auto& [k, v] : kSecrets) {
      EXPECT_EQ(l.find(v), std::string::npos) << k << " printed in: " << l;
    }
  }
}

TEST(MailHelper, ResetMailOverPlainSession) {
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  Lines out;
  edition::Mailer m = MakeMailer(srv, ConfFor(srv), kLive, out);
  // The body gathers what can break in transit: an equals sign, which is special in
  // quoted-printable, characters outside ASCII, a line with a single dot, which would end the SMTP
  // data early, and 300 characters without a break, far over the line limit checked below.
  const std::string body =
      "<html><body><p>Dear user,</p>\n<p>your new password: <b>a=b&amp;c</b> "
      "— r\xC3\xA9initialis\xC3\xA9</p>\n.\n<p>" +
      std::string(300, 'x') + "</p></body></html>";

  toolkit::Error err = m.OcirSendEmail("user@example.org", body);
  ASSERT_FALSE(err) << err.Text();

  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const Received& r = msgs[0];
  EXPECT_EQ(r.mailFrom, kSender);
  EXPECT_EQ(r.rcpt, std::vector<std::string>{"user@example.org"});
  EXPECT_FALSE(r.tls);
  // A dash stands for a session without a login, as no smtpuser is configured.
  EXPECT_EQ(r.auth, "-");
  EXPECT_EQ(r.One("Subject"), "[no-reply] Self password reset [ UAT ]");
  EXPECT_EQ(r.One("From"), "OCIR Mailer <ocir@example.org>");
  // The reset mail repeats the address as a quoted display name. The broadcast and report mails
  // list bare addresses instead.
  EXPECT_EQ(r.One("To"), "\"user@example.org\" <user@example.org>");
  EXPECT_TRUE(r.Header("Cc").empty());
  EXPECT_EQ(r.One("MIME-Version"), "1.0");
  EXPECT_NE(r.One("Date"), "<missing>");
  // The domain in the Message-ID comes from the sender address.
  EXPECT_NE(r.One("Message-ID").find("@example.org>"), std::string::npos) << r.One("Message-ID");
  EXPECT_EQ(r.One("Content-Type"), "text/html; charset=\"UTF-8\"");
  EXPECT_EQ(Trimmed(r.html), body);
  EXPECT_TRUE(r.attachments.empty());
  // The element in the message is read only when the expectation fails, so it is not touched while
  // the list is empty.
  EXPECT_TRUE(r.defects.empty()) << r.defects[0];
  mailtest::ExpectWellFormedRaw(r.raw, 78);
  // The reset mail prints nothing on success, even under the live policy.
  EXPECT_TRUE(out.all.empty()) << out.all[0];
}

// The subjects and the diagnostics of both policies.
TEST(MailHelper, SubjectsAndDiagnosticsFollowThePolicy) {
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  const std::string file = WriteFile(srv.Dir() + "/welcome guide.pdf", "%PDF-1.4\nguide\n");
  struct Case {
    const char* name;
    edition::MailPolicy policy;
    const char* resetSubject;
    const char* welcomeSubject;
    bool diagnostics;
  };
  const Case cases[] = {
      {"live", kLive, "[no-reply] Self password reset [ UAT ]", "Welcome [ UAT ]", true},
      {"earlier edition", kEarlier, "[no-reply] Self password reset", "Welcome", false},
  };
  // One server collects the mails of all cases, so seen marks where the current case starts: its
  // mails are at 0 and 1 first, then at 2 and 3.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines out;
    Pairs extra = kSecrets;
    edition::Mailer m = MakeMailer(srv, ConfFor(srv, extra), c.policy, out);
    ASSERT_FALSE(m.OcirSendEmail("a@example.org", "<p>reset</p>"));
    ASSERT_FALSE(m.OcirSendEmailAttachment("Welcome", "<p>hello</p>", "b@example.org",
                                           "ignored", file));
    auto msgs = srv.Messages();
    ASSERT_EQ(msgs.size(), seen + 2);
    const Received& reset = msgs[seen];
    const Received& welcome = msgs[seen + 1];
    seen += 2;
    EXPECT_EQ(reset.One("Subject"), c.resetSubject);
    EXPECT_EQ(welcome.One("Subject"), c.welcomeSubject);
    EXPECT_EQ(welcome.One("To"), "\"b@example.org\" <b@example.org>");
    EXPECT_TRUE(welcome.Header("Cc").empty());
    EXPECT_EQ(Trimmed(welcome.html), "<p>hello</p>");
    ASSERT_EQ(welcome.attachments.size(), 1u);
    EXPECT_EQ(welcome.attachments[0].fileName, "welcome guide.pdf");
    EXPECT_EQ(welcome.attachments[0].contentType, "application/pdf");
    EXPECT_EQ(welcome.attachments[0].data, "%PDF-1.4\nguide\n");
    EXPECT_TRUE(welcome.defects.empty());

    ExpectNoSecretPrinted(out);
    // The earlier policy must stay silent, so its case ends here; the checks below read lines that
    // exist only under the live one.
    if (!c.diagnostics) {
      EXPECT_TRUE(out.all.empty()) << out.all[0];
      continue;
    }
    // Both lines belong to the welcome mail, since a reset mail prints none: first the
    // configuration, then the composed message.
    ASSERT_EQ(out.all.size(), 2u);
    const std::string& cfg = out.all[0];
    EXPECT_EQ(cfg.rfind("config map[", 0), 0u) << cfg;
    EXPECT_NE(cfg.find(" ===== " + std::to_string(srv.Port())), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("appstatus:UAT"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("uploadPath:/srv/upload"), std::string::npos) << cfg;
    // The keys of secret settings must be missing as well, not just their values. Looking for
    // "password:" also catches longer keys that end the same way, such as "smtppassword:".
    for (const auto& [k, v] : kSecrets) {
      EXPECT_EQ(cfg.find(k + ":"), std::string::npos) << k;
    }
    const std::string& dump = out.all[1];
    EXPECT_NE(dump.find("Welcome [ UAT ]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("welcome guide.pdf"), std::string::npos) << dump;
    EXPECT_EQ(dump.back(), ' ');
  }
}

// The widget mail over STARTTLS with a login: several To and Cc addresses,
// a long non-ASCII subject and a binary attachment with a non-ASCII name.
TEST(MailHelper, BroadcastOverStartTlsWithLogin) {
  SmtpServer srv;
  ServerOptions opts;
  opts.mode = "starttls";
  opts.authUser = "mailer";
  opts.authPassword = "smtp-secret-2";
  START_OR_SKIP(srv, opts);
  std::string data;
  // 3000 bytes run through all 256 values more than eleven times, so zero bytes and line ends are
  // included and a text conversion on the way would be noticed.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i % 256);
  // The literal is split after \x9C because the following b is a hex digit and would become part
  // of the escape. The name mixes umlauts with double quotes, so the header needs both encoding
  // and quoting.
  const std::string name = "\xC3\x9C" "berblick M\xC3\xA4rz \"final\".xlsx";
  const std::string file = WriteFile(srv.Dir() + "/" + name, data);
  // Too long for one header line, so it has to be encoded in several pieces. A piece must not cut
  // through a multi-byte character, such as the four-byte one at the end.
  const std::string subject =
      "Widget-Bericht f\xC3\xBCr Z\xC3\xBCrich \xE2\x80\x93 \xC3\x9C" "bersicht der "
      "Dienstleistungen, Lieferanten und Geb\xC3\xA4ude 2024 \xF0\x9F\x93\x8A";
  Lines out;
  // kSecrets already holds the smtppassword that this server expects; adding smtpuser completes
  // the login.
  Pairs extra = kSecrets;
  extra.push_back({"smtpuser", "mailer"});
  edition::Mailer m = MakeMailer(srv, ConfFor(srv, extra), kLive, out);

  toolkit::Error err = m.OcirSendEmailAttachmentBroadcast(
      subject, "<h1>Widgets</h1>", {"to1@example.org", "to2@example.org"},
      {"cc1@example.org", "cc2@example.org"}, file, "ignored");
  ASSERT_FALSE(err) << err.Text();

  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const Received& r = msgs[0];
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.auth, "mailer");
  // One attempt means the login succeeded the first time and was not repeated.
  EXPECT_EQ(srv.AuthAttempts(), 1);
  // The envelope lists the To addresses first and then the Cc addresses, each in the order given.
  EXPECT_EQ(r.rcpt, (std::vector<std::string>{"to1@example.org", "to2@example.org",
                                              "cc1@example.org", "cc2@example.org"}));
  EXPECT_EQ(r.One("Subject"), subject);  // no status suffix on the widget mail
  EXPECT_EQ(r.One("To"), "to1@example.org, to2@example.org");
  EXPECT_EQ(r.One("Cc"), "cc1@example.org, cc2@example.org");
  EXPECT_EQ(Trimmed(r.html), "<h1>Widgets</h1>");
  ASSERT_EQ(r.attachments.size(), 1u);
  EXPECT_EQ(r.attachments[0].fileName, name);
  EXPECT_EQ(r.attachments[0].contentType,
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(r.attachments[0].data, data);
  EXPECT_TRUE(r.defects.empty()) << r.defects[0];
  mailtest::ExpectWellFormedRaw(r.raw, 78);
  ExpectNoSecretPrinted(out);
  // Unlike the welcome mail, the broadcast prints no configuration line.
  ASSERT_EQ(out.all.size(), 1u);  // the composed message
  EXPECT_NE(out.all[0].find("Cc:[cc1@example.org cc2@example.org]"), std::string::npos)
      << out.all[0];
}

TEST(MailHelper, BroadcastCcHeaderFollowsThePolicy) {
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  const std::string file = WriteFile(srv.Dir() + "/w.csv", "a;b\n1;2\n");
  struct Case {
    const char* name;
    edition::MailPolicy policy;
    std::vector<std::string> cc;
    std::vector<std::string> want;  // the Cc header values
  };
  // Header returns one value for each header found, so {} means no Cc line at all and {""} means a
  // single empty one.
  const Case cases[] = {
      {"live, empty list: no header", kLive, {}, {}},
      {"earlier edition, empty list: empty header", kEarlier, {}, {""}},
      {"live, one address", kLive, {"c@example.org"}, {"c@example.org"}},
      {"earlier edition, one address", kEarlier, {"c@example.org"}, {"c@example.org"}},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines out;
    edition::Mailer m = MakeMailer(srv, ConfFor(srv), c.policy, out);
    toolkit::Error err =
        m.OcirSendEmailAttachmentBroadcast("W", "<p>w</p>", {"t@example.org"}, c.cc, file, "");
    ASSERT_FALSE(err) << err.Text();
    auto msgs = srv.Messages();
    // Each case adds one mail to the same server, so the total grows by one and the newest is at
    // the back.
    ASSERT_EQ(msgs.size(), ++seen);
    const Received& r = msgs.back();
    EXPECT_EQ(r.Header("Cc"), c.want);
    EXPECT_EQ(r.One("To"), "t@example.org");
    // An empty Cc header must not add a recipient: an empty list gives 1 + 0 = 1, and one address
    // gives 2.
    EXPECT_EQ(r.rcpt.size(), 1 + c.cc.size());
    EXPECT_EQ(r.One("Subject"), "W");
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0].fileName, "w.csv");
    EXPECT_TRUE(r.defects.empty()) << r.defects[0];
  }
}

// Port 465 means TLS from the first byte. Binding 465 needs the right to use
// low ports; without it the test is skipped.
TEST(MailHelper, Port465SpeaksTlsFromTheFirstByte) {
  SmtpServer srv;
  ServerOptions opts;
  opts.mode = "smtps";
  opts.port = 465;
  START_OR_SKIP(srv, opts);
  Lines out;
  // No configuration line asks for TLS, so the port number is all the mailer has to go by.
  edition::Mailer m = MakeMailer(srv, ConfFor(srv), kLive, out);
  toolkit::Error err = m.OcirSendEmail("user@example.org", "<p>x</p>");
  ASSERT_FALSE(err) << err.Text();
  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].tls);
}

// A login never travels over an unencrypted link unless the setting allows it.
TEST(MailHelper, PlainLoginOnlyWhenAllowed) {
  SmtpServer srv;
  ServerOptions opts;
  // The mode is left at its default, an unencrypted session, while the server has a login set up.
  opts.authUser = "mailer";
  opts.authPassword = "smtp-secret-2";
  START_OR_SKIP(srv, opts);
  Lines out;
  Pairs conf = ConfFor(srv, {{"smtpuser", "mailer"}, {"smtppassword", "smtp-secret-2"}});

  edition::Mailer refused = MakeMailer(srv, conf, kLive, out);
  toolkit::Error err = refused.OcirSendEmail("user@example.org", "<p>x</p>");
  ASSERT_TRUE(err);
  ASSERT_EQ(out.all.size(), 1u);
  EXPECT_EQ(out.all[0], "error initiating smtp  " + err.Text());
  // The refusal comes before any credentials are sent: the server saw no login attempt, and the
  // only trace is the printed error.
  EXPECT_EQ(srv.AuthAttempts(), 0);
  EXPECT_TRUE(srv.Messages().empty());

  // The setting is the only difference from the refused case; user, password and server stay the
  // same.
  conf.push_back({"smtpallowplainauth", "true"});
  edition::Mailer allowed = MakeMailer(srv, conf, kLive, out);
  err = allowed.OcirSendEmail("user@example.org", "<p>x</p>");
  ASSERT_FALSE(err) << err.Text();
  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_FALSE(msgs[0].tls);
  EXPECT_EQ(msgs[0].auth, "mailer");
  ExpectNoSecretPrinted(out);
}

// Failures before the session is open: printed as "error initiating smtp"
// and returned; nothing is delivered.
TEST(MailHelper, SessionFailuresAreReturned) {
  SmtpServer srv;
  ServerOptions opts;
  opts.mode = "starttls";
  opts.authUser = "mailer";
  opts.authPassword = "smtp-secret-2";
  START_OR_SKIP(srv, opts);
  // A port with no listener, so the connection itself fails in the case that uses it.
  const int idle = mailtest::FreePort();
  struct Case {
    const char* name;
    Pairs conf;
    std::string caFile;
    bool noConfigFile = false;
  };
  // Each case breaks one thing and leaves the rest working. The value "25x" shows that the whole
  // port has to be a number and is not read as 25. A missing port is an error for this mail, while
  // the report mail falls back to 587.
  const std::vector<Case> cases = {
      {"wrong password",
       ConfFor(srv, {{"smtpuser", "mailer"}, {"smtppassword", "not-the-password"}}),
       srv.CAFile()},
      {"certificate of an unknown authority", ConfFor(srv), srv.OtherCAFile()},
      {"nothing listening", ConfFor(srv, {{"smtpport", std::to_string(idle)}}), srv.CAFile()},
      {"port missing", ConfFor(srv, {{"smtpport", ""}}), srv.CAFile()},
      {"port not a number", ConfFor(srv, {{"smtpport", "25x"}}), srv.CAFile()},
      {"no configuration file", {}, srv.CAFile(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines out;
    // The folder is missing too, so the mailer has no file to read at all.
    std::string path = c.noConfigFile ? srv.Dir() + "/missing/app.conf"
                                      : mailtest::WriteConf(srv.Dir(), c.conf);
    // Built by hand instead of with MakeMailer, because the path and the authority file differ
    // from case to case.
    edition::Mailer m(path, kLive);
    m.SetTrustedCAFile(c.caFile);
    m.SetOutput([&out](std::string_view l) { out.Add(l); });
    toolkit::Error err = m.OcirSendEmail("user@example.org", "<p>x</p>");
    ASSERT_TRUE(err);
    ASSERT_EQ(out.all.size(), 1u);
    // The printed line and the returned error carry the same text, so the log and the caller tell
    // the same story.
    EXPECT_EQ(out.all[0], "error initiating smtp  " + err.Text());
    // The wrong password is not part of kSecrets, so it gets its own check.
    EXPECT_EQ(out.all[0].find("not-the-password"), std::string::npos);
    EXPECT_TRUE(srv.Messages().empty());
  }
}

// Failures after the session was opened are returned too (the caller must not
// report a mail as sent that never left).
TEST(MailHelper, SendFailuresAreReturned) {
  const std::string file = "/nonexistent-folder/report.pdf";
  struct Case {
    const char* name;
    ServerOptions opts;
    std::string attachment;
    std::string inError;
  };
  ServerOptions rejectRcpt;
  // Only the last of three recipients is refused, yet nothing may be delivered: one bad address
  // stops the mail for everyone.
  rejectRcpt.rejectRcpt = {"cc2@example.org"};
  ServerOptions rejectData;
  rejectData.rejectData = true;
  const Case cases[] = {
      {"a recipient refused", rejectRcpt, "", "550 5.1.1 mailbox unavailable"},
      {"the message refused", rejectData, "", "554 5.6.0 message refused"},
      {"the attachment missing", ServerOptions{}, file, "report.pdf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusals are server options given at start, so each case needs a server of its own.
    SmtpServer srv;
    START_OR_SKIP(srv, c.opts);
    // An empty attachment field means the case is about something else, so a readable file is
    // written for it.
    std::string attachment =
        c.attachment.empty() ? WriteFile(srv.Dir() + "/r.pdf", "%PDF") : c.attachment;
    Lines out;
    edition::Mailer m = MakeMailer(srv, ConfFor(srv), kLive, out);
    toolkit::Error err = m.OcirSendEmailAttachmentBroadcast(
        "W", "<p>w</p>", {"to@example.org"}, {"cc1@example.org", "cc2@example.org"}, attachment,
        "");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find(c.inError), std::string::npos) << err.Text();
    ASSERT_FALSE(out.all.empty());
    // Only the last line is compared, since the diagnostics may be printed before the failure. The
    // prefix differs from the one used when the session cannot be opened.
    EXPECT_EQ(out.all.back(), "PANIC ERROR on sendmail  " + err.Text());
    EXPECT_TRUE(srv.Messages().empty());
  }
}

// Line breaks in header values are refused, so no header can be smuggled in.
TEST(MailHelper, LineBreaksInHeaderValuesAreRefused) {
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  const std::string file = WriteFile(srv.Dir() + "/r.pdf", "%PDF");
  struct Case {
    const char* name;
    std::string subject;
    std::vector<std::string> to;
    std::vector<std::string> cc;
  };
  // A bare line feed is refused just like CRLF, and so is one at the very end of an address with
  // nothing after it.
  const std::vector<Case> cases = {
      {"subject", "Hi\r\nBcc: evil@example.org", {"t@example.org"}, {}},
      {"subject with a bare line feed", "Hi\nBcc: evil@example.org", {"t@example.org"}, {}},
      {"To address", "Hi", {"t@example.org\r\nBcc: evil@example.org"}, {}},
      {"the welcome mail's address", "", {"t@example.org\n"}, {}},
      {"Cc address", "Hi", {"t@example.org"}, {"c@example.org\nX-Evil: 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines out;
    edition::Mailer m = MakeMailer(srv, ConfFor(srv), kLive, out);
    // An empty subject marks the case for the welcome mail, which takes a single address; the
    // other cases go through the broadcast.
    toolkit::Error err =
        c.subject.empty()
            ? m.OcirSendEmailAttachment("Welcome", "<p>x</p>", c.to[0], "", file)
            : m.OcirSendEmailAttachmentBroadcast(c.subject, "<p>x</p>", c.to, c.cc, file, "");
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("line break"), std::string::npos) << err.Text();
    ASSERT_FALSE(out.all.empty());
    EXPECT_EQ(out.all.back(), "PANIC ERROR on sendmail  " + err.Text());
  }
  // Checked once after the loop, as all cases share one server and none may deliver anything.
  EXPECT_TRUE(srv.Messages().empty());
}

TEST(MailHelper, ConcurrentSendsEachDeliverTheirMessage) {
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  Lines out;
  edition::Mailer m = MakeMailer(srv, ConfFor(srv), kLive, out);
  constexpr int kSenders = 4;
  // Sized before the threads start, so each one writes to its own element and the vector never
  // moves.
  std::vector<toolkit::Error> errs(kSenders);
  {
    // The inner block matters: a jthread joins when it is destroyed, so all sends have finished
    // before errs and the messages are read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kSenders; ++i) {
      // The index is captured by value, because the loop changes i while the threads are running.
      threads.emplace_back([&, i] {
        errs[std::size_t(i)] =
            m.OcirSendEmail("u" + std::to_string(i) + "@example.org", "<p>" + std::to_string(i) + "</p>");
      });
    }
  }
  for (const auto& e : errs) EXPECT_FALSE(e) << e.Text();
  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), std::size_t(kSenders));
  std::set<std::string> got;
  for (const auto& r : msgs) {
    ASSERT_EQ(r.rcpt.size(), 1u);
    EXPECT_EQ(Trimmed(r.html), "<p>" + r.rcpt[0].substr(1, 1) + "</p>");
    got.insert(r.rcpt[0]);
  }
  // The count of different recipients shows that no mail arrived twice in place of another.
  EXPECT_EQ(got.size(), std::size_t(kSenders));
}

}  // namespace

namespace {

TEST(MailHelper, ReportMailGoesToEveryAddressInOneToHeaderWithEveryFile) {
  SmtpServer srv;
  ServerOptions opts;
  opts.mode = "starttls";
  opts.authUser = "mailer";
  opts.authPassword = "smtp-secret-2";
  START_OR_SKIP(srv, opts);
  std::string pdf = "%PDF-1.3\n", xlsx;
  // Two different byte patterns, so swapped or mixed attachments would be noticed. As 7 is odd, (i
  // * 7) % 256 still reaches every byte value.
  for (int i = 0; i < 2000; ++i) {
    pdf += static_cast<char>(i % 251);
    xlsx += static_cast<char>((i * 7) % 256);
  }
  const std::string pdfPath = WriteFile(srv.Dir() + "/report_0123456789abcdef.pdf", pdf);
  const std::string xlsxPath = WriteFile(srv.Dir() + "/export.zip", xlsx);
  Lines out;
  Pairs extra = kSecrets;
  extra.push_back({"smtpuser", "mailer"});
  edition::Mailer m = MakeMailer(srv, ConfFor(srv, extra), kLive, out);

  const std::string subject = "CEF sign-off report";
  // The addresses are deliberately out of alphabetical order, since both the envelope and the To
  // header must keep the order given.
  toolkit::Error err = m.OcirSendReportMail(
      subject, "<p>Attached.</p>", {"b@example.org", "a@example.org", "c@example.org"},
      {pdfPath, xlsxPath});
  ASSERT_FALSE(err) << err.Text();
  auto msgs = srv.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  const Received& r = msgs[0];
  EXPECT_TRUE(r.tls);
  EXPECT_EQ(r.auth, "mailer");
  EXPECT_EQ(r.rcpt, (std::vector<std::string>{"b@example.org", "a@example.org", "c@example.org"}));
  EXPECT_EQ(r.One("To"), "b@example.org, a@example.org, c@example.org");
  EXPECT_TRUE(r.Header("Cc").empty());
  EXPECT_EQ(r.One("Subject"), subject);  // no status suffix
  EXPECT_EQ(Trimmed(r.html), "<p>Attached.</p>");
  ASSERT_EQ(r.attachments.size(), 2u);
  EXPECT_EQ(r.attachments[0].fileName, "report_0123456789abcdef.pdf");
  EXPECT_EQ(r.attachments[0].data, pdf);
  EXPECT_EQ(r.attachments[1].fileName, "export.zip");
  EXPECT_EQ(r.attachments[1].data, xlsx);
  ExpectNoSecretPrinted(out);

  // A file that cannot be read, a line break in the subject or a malformed
  // address: refused before any connection, nothing delivered.
  struct Case {
    const char* name;
    std::string subject;
    std::vector<std::string> to;
    std::vector<std::string> files;
  };
  // In the first case one file is readable and the other is missing; a single unreadable file is
  // enough to refuse the whole mail.
  const std::vector<Case> refused = {
      {"missing file", subject, {"a@example.org"}, {pdfPath, srv.Dir() + "/missing.xlsx"}},
      {"line break", "Report\r\nBcc: x@example.org", {"a@example.org"}, {pdfPath}},
      {"malformed address", subject, {"not an address"}, {pdfPath}},
      {"no address", subject, {}, {pdfPath}},
  };
  // The mailer logs in for each delivery to this server, so an unchanged count shows that no
  // refused mail got as far as a login.
  const int authBefore = srv.AuthAttempts();
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(m.OcirSendReportMail(c.subject, "<p>x</p>", c.to, c.files));
  }
  EXPECT_EQ(srv.AuthAttempts(), authBefore);
  // The one message is the report sent at the start of the test.
  EXPECT_EQ(srv.Messages().size(), 1u);
}

TEST(MailHelper, ReportMailTakesPort587WhenThePortIsNotSet) {
  // Nothing listens there in the test; the failure names the port tried.
  SmtpServer srv;
  START_OR_SKIP(srv, ServerOptions{});
  Lines out;
  // The blank smtpport replaces the server's real port, so the mailer has to choose one itself.
  edition::Mailer m = MakeMailer(srv, ConfFor(srv, {{"smtpport", ""}, {"smtpaddress", "127.0.0.1"}}),
                                 kLive, out);
  const std::string file = WriteFile(srv.Dir() + "/r.pdf", "%PDF");
  toolkit::Error err = m.OcirSendReportMail("s", "b", {"a@example.org"}, {file});
  ASSERT_TRUE(err);
  // Only the port number is looked for, because the rest of the text depends on why the connection
  // failed.
  EXPECT_NE(err.Text().find("587"), std::string::npos) << err.Text();
}

}  // namespace
