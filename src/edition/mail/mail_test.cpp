#include "edition/mail/mail.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

TEST(MailHelperUnit, GetMD5Hash) {
  // The test suite of RFC 1321.
  const std::pair<std::string, std::string> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(edition::GetMD5Hash(in), want) << in;
  EXPECT_EQ(edition::GetMD5Hash(std::string("\0x", 2)).size(), 32u);
}

TEST(MailHelperUnit, SecretKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"password", true},       {"smtppassword", true},  {"secretaccesskey", true},
      {"defaultuserpassword", true}, {"accesskeyid", true}, {"ldapBindPassword", true},
      {"SECRET", true},         {"apikey", true},        {"smtpuser", false},
      {"host", false},          {"uploadPath", false},   {"appstatus", false},
  };
  for (const auto& [k, want] : cases) EXPECT_EQ(edition::IsSecretConfigKey(k), want) << k;
}

TEST(MailHelperUnit, ConfigLine) {
  config::ConfigMap cfg = config::Parse(
      "smtpport=587\nsmtppassword=s1\npassword=s2\nsecretaccesskey=s3\ndefaultuserpassword=s4\n"
      "appstatus=UAT\nsmtpaddress=mail.example.org\naccesskeyid=s5\n"
      "host=mongodb://ocir:s6@db1:27017/ocir?authSource=admin\n");
  EXPECT_EQ(edition::ConfigLine(cfg, 587),
            "config map[appstatus:UAT host:mongodb://ocir:***@db1:27017/ocir?authSource=admin "
            "smtpaddress:mail.example.org smtpport:587] ===== 587");
  EXPECT_EQ(edition::ConfigLine(config::ConfigMap{}, 0), "config map[] ===== 0");
}

// Without a reachable server every operation fails before composing and
// reports it on the "error initiating smtp" line.
TEST(MailHelperUnit, NoServerConfigured) {
  auto dir = std::filesystem::temp_directory_path() / ("mail-unit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string conf = (dir / "app.conf").string();
  std::ofstream(conf) << "smtpaddress=127.0.0.1\nsmtpport=0\nsendermail=a@example.org\n";
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {{"port 0", conf}, {"no configuration file", (dir / "none.conf").string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines;
    edition::Mailer m(c.path, edition::MailPolicy{.attachmentDiagnostics = false});
    m.SetOutput([&lines](std::string_view l) { lines.emplace_back(l); });
    toolkit::Error errs[] = {
        m.OcirSendEmail("b@example.org", "<p>x</p>"),
        m.OcirSendEmailAttachment("S", "<p>x</p>", "b@example.org", "", conf),
        m.OcirSendEmailAttachmentBroadcast("S", "<p>x</p>", {"b@example.org"}, {}, conf, ""),
    };
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(errs[i]);
      EXPECT_EQ(lines[i], "error initiating smtp  " + errs[i].Text());
    }
  }
  std::filesystem::remove_all(dir);
}

// Without a server address (missing, blank, or no configuration file) every
// operation fails at once with "mail is not configured".
TEST(MailHelperUnit, MissingServerAddressIsNotConfigured) {
  auto dir = std::filesystem::temp_directory_path() / ("mail-unit-nc-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string blank = (dir / "blank.conf").string();
  std::ofstream(blank) << "smtpaddress=  \nsmtpport=25\nsendermail=a@example.org\n";
  const std::string none = (dir / "none.conf").string();
  std::ofstream(none) << "smtpport=25\nsendermail=a@example.org\n";
  for (const std::string& conf : {blank, none, (dir / "missing.conf").string()}) {
    SCOPED_TRACE(conf);
    std::vector<std::string> lines;
    edition::Mailer m(conf, edition::MailPolicy{.attachmentDiagnostics = false});
    m.SetOutput([&lines](std::string_view l) { lines.emplace_back(l); });
    toolkit::Error errs[] = {
        m.OcirSendEmail("b@example.org", "<p>x</p>"),
        m.OcirSendEmailAttachment("S", "<p>x</p>", "b@example.org", "", blank),
        m.OcirSendEmailAttachmentBroadcast("S", "<p>x</p>", {"b@example.org"}, {}, blank, ""),
    };
    for (const toolkit::Error& e : errs) EXPECT_EQ(e.Text(), "mail is not configured");
    EXPECT_EQ(lines, std::vector<std::string>(3, "error initiating smtp  mail is not configured"));
  }
  std::filesystem::remove_all(dir);
}

// An empty To list is a fault of the message: refused before connecting.
TEST(MailHelperUnit, EmptyToListIsRefused) {
  auto dir = std::filesystem::temp_directory_path() / ("mail-unit-to-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string conf = (dir / "app.conf").string();
  std::ofstream(conf) << "smtpaddress=127.0.0.1\nsmtpport=1\nsendermail=a@example.org\n";
  std::vector<std::string> lines;
  edition::Mailer m(conf);
  m.SetOutput([&lines](std::string_view l) { lines.emplace_back(l); });
  toolkit::Error err =
      m.OcirSendEmailAttachmentBroadcast("S", "<p>x</p>", {}, {"c@example.org"}, conf, "");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("no To address"), std::string::npos) << err.Text();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "PANIC ERROR on sendmail  " + err.Text());
  std::filesystem::remove_all(dir);
}

}  // namespace
