// Directory login against a private OpenLDAP slapd (the directory client's
// test server): plain, StartTLS and LDAPS with certificate verification.
// Skipped when slapd cannot start on this machine.
#include <gtest/gtest.h>

#include <string>

#include "acl/acl.h"
#include "acl/internal.h"
#include "acl/testing_store.h"
#include "slapd_fixture.h"

namespace acl {
namespace {

using toolkit::M;

class SlapdLogin : public testing::StoreTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new ldaptest::Slapd();
    if (!server_->Start()) {
      skipReason_ = "slapd cannot start: " + server_->Error();
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << skipReason_;
    StoreTest::SetUp();
  }

  static inline ldaptest::Slapd* server_ = nullptr;
  static inline std::string skipReason_;
};

TEST_F(SlapdLogin, PasswordsAreCheckedByTheDirectory) {
  const std::string ca = server_->CAFile();
  const std::string other = server_->OtherCAFile();
  const struct {
    const char* name;
    M conf;
    const char* password;
    bool ok;
  } cases[] = {
      {"plain good", M{{"address", server_->PlainAddr()}, {"security", "plain"}}, "pw-user03", true},
      {"plain bad", M{{"address", server_->PlainAddr()}, {"security", "plain"}}, "nope", false},
      {"plain empty", M{{"address", server_->PlainAddr()}, {"security", "plain"}}, "", false},
      // No mode given: STARTTLS, checked against the system's authorities,
      // which do not know the test directory's: refused, never sent plain.
      {"no mode given", M{{"address", server_->PlainAddr()}}, "pw-user03", false},
      {"no mode given, trusted", M{{"address", server_->PlainAddr()}, {"cafile", ca}}, "pw-user03", true},
      {"starttls trusted",
       M{{"address", server_->PlainAddr()}, {"security", "starttls"}, {"cafile", ca}}, "pw-user03",
       true},
      {"starttls untrusted",
       M{{"address", server_->PlainAddr()}, {"security", "starttls"}, {"cafile", other}},
       "pw-user03", false},
      {"ldaps trusted", M{{"address", server_->TlsAddr()}, {"security", "ldaps"}, {"cafile", ca}},
       "pw-user03", true},
      {"ldaps untrusted",
       M{{"address", server_->TlsAddr()}, {"security", "ldaps"}, {"cafile", other}}, "pw-user03",
       false},
      {"ldaps wrong name",
       M{{"address", server_->TlsAddr()},
         {"security", "ldaps"},
         {"cafile", ca},
         {"servername", "wrong.example.org"}},
       "pw-user03", false},
  };
  const std::string dn = "uid=user03," + std::string(ldaptest::kPeopleDN);
  User u;
  u.LoginID = dn;
  u.Enable = true;
  u.LoginType = LoginTypeLdap;
  ASSERT_FALSE(Save(u));
  for (const auto& c : cases) {
    u.LoginConf = c.conf;
    ASSERT_FALSE(Save(u));
    auto r = Login(dn, c.password);
    if (c.ok) {
      EXPECT_FALSE(r.err) << c.name << ": " << r.err.Text();
      EXPECT_TRUE(IsSessionIDActive(r.value)) << c.name;
    } else {
      EXPECT_EQ(r.err.Text(), "Username and password is incorrect") << c.name;
    }
  }
}

// A refused directory login (a wrong password at the directory, or an empty
// one) spends the hashing a wrong password of a stored account does: an
// anonymous caller cannot tell directory accounts apart by the time of the
// answer.
TEST_F(SlapdLogin, ARefusedDirectoryLoginCostsWhatAnUnknownIdCosts) {
  const std::string dn = "uid=user03," + std::string(ldaptest::kPeopleDN);
  User u;
  u.LoginID = dn;
  u.Enable = true;
  u.LoginType = LoginTypeLdap;
  u.LoginConf = M{{"address", server_->PlainAddr()}, {"security", "plain"}};
  ASSERT_FALSE(Save(u));
  const auto work = testing::RefusedLoginWork;
  (void)Login("warm-up", "x");  // makes the decoy
  detail::ForgetLoginFailures();
  const std::int64_t unknown = work("nobody-here", "wrong");
  EXPECT_GT(unknown, 0);
  EXPECT_EQ(work(dn, "wrong"), unknown) << "a password the directory refuses";
  EXPECT_EQ(work(dn, ""), unknown) << "an empty password, never sent";
}

}  // namespace
}  // namespace acl
