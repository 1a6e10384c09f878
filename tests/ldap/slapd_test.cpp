// The directory client against a real OpenLDAP slapd: binds, searches with
// paging, StartTLS and LDAPS with certificate verification, the write
// operations and password modify.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "ldap/connection.h"
#include "ldap/filter.h"
#include "slapd_fixture.h"

namespace {

using namespace ldap;
using ldaptest::kPeopleDN;
using ldaptest::kRootDN;

// One slapd process serves the whole suite, so the tests share its entries. A test that changes
// the directory has to undo the change or keep to a user that no other test relies on. For
// example, an entry left under kPeopleDN would upset the exact count in the paging test.
class Directory : public ::testing::Test {
 protected:
  // Runs once before the first test. When slapd does not start, the reason is copied into
  // skipReason_ before the server object is deleted, and the null server_ then tells SetUp to
  // skip.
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
    // GTEST_SKIP in SetUp also keeps the test body from running, so the bodies can use server_
    // without a null check.
    if (!server_) GTEST_SKIP() << skipReason_;
  }

  // Returns a connection that is set up but not yet open; the caller may still change its fields
  // before Connect. The five second limits turn a hanging server into a failed test instead of a
  // stuck run.
  static std::unique_ptr<Connection> Plain() {
    auto c = std::make_unique<Connection>();
    c->Addr = server_->PlainAddr();
    c->NetworkConnectTimeout = std::chrono::seconds(5);
    c->ReadTimeout = std::chrono::seconds(5);
    return c;
  }
  // Starts from Plain and changes only what TLS needs. LDAPS switches to the TLS address and sets
  // IsSSL, while StartTLS keeps the plain address and sets IsTLS. Verification stays on, because
  // the last TlsConfig value is false.
  static std::unique_ptr<Connection> Tls(bool ldaps, const std::string& caFile,
                                         const std::string& serverName = "") {
    auto c = Plain();
    if (ldaps) {
      c->Addr = server_->TlsAddr();
      c->IsSSL = true;
    } else {
      c->IsTLS = true;
    }
    c->TlsConfig = TlsConfig{serverName, caFile, false};
    return c;
  }
  static std::unique_ptr<Connection> Admin() {
    auto c = Plain();
    // EXPECT is used here because the ASSERT macros return without a value, which does not compile
    // in a function that returns a connection. A failure is therefore recorded and the caller
    // still gets the connection.
    EXPECT_FALSE(c->Connect());
    Error err = c->Bind(kRootDN, server_->RootPassword());
    EXPECT_FALSE(err) << err.Text();
    return c;
  }
  static std::string UserDN(const std::string& uid) {
    // The uid is put in unescaped, so it must not hold characters that are special in a DN, such
    // as a comma or a plus sign.
    return "uid=" + uid + "," + std::string(kPeopleDN);
  }

  static inline ldaptest::Slapd* server_ = nullptr;
  static inline std::string skipReason_;
};

TEST_F(Directory, SimpleBindGoodBadAndEmptyPassword) {
  auto c = Plain();
  ASSERT_FALSE(c->Connect());
  struct Case {
    std::string name, password;
    int code;  // 0: success
  } cases[] = {
      {UserDN("user00"), "pw-user00", 0},
      {UserDN("user00"), "wrong", ResultInvalidCredentials},
      {UserDN("nobody"), "pw", ResultInvalidCredentials},
      // A name with an empty password is an unauthenticated bind, which the
      // server refuses by default; the client sends it unchanged.
      {UserDN("user00"), "", ResultUnwillingToPerform},
      {"", "", 0},  // anonymous
      {UserDN("user01"), "pw-user01", 0},
  };
  // All cases bind on the same connection, so this also shows that a refused bind leaves it
  // usable: user01 succeeds at the end after three refusals. An unknown name gives the same code
  // as a wrong password.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name + " / " + k.password);
    Error err = c->Bind(k.name, k.password);
    if (k.code == 0) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      ASSERT_TRUE(err.IsLdapError()) << err.Text();
      EXPECT_EQ(int(err.ResultCode()), k.code);
    }
  }
  Error bad = c->Bind(UserDN("user00"), "wrong");
  // Finding the prefix at position 0 means "starts with". The text after the colon is left open,
  // since it is not part of what the client fixes.
  EXPECT_EQ(bad.Text().rfind("LDAP Result Code 49 \"ResultInvalidCredentials\": ", 0), 0u)
      << bad.Text();
}

TEST_F(Directory, SearchWithPagingAndLimits) {
  auto c = Plain();
  ASSERT_FALSE(c->Connect());
  SearchRequest req;
  req.BaseDN = kPeopleDN;
  req.Zediv = ScopeSingleLevel;
  req.Filter = "(objectClass=inetOrgPerson)";
  req.Attributes = {"uid", "cn"};
  // The client fetches pages of five and joins them into one result. The three controls expected
  // below stand for three pages, which hold at most 15 entries.
  auto paged = c->SearchWithPaging(req, 5);
  ASSERT_FALSE(paged.err) << paged.err.Text();
  EXPECT_EQ(int(paged.value.Entries.size()), ldaptest::kPeople);
  EXPECT_EQ(paged.value.Controls.size(), 3u);  // one paging control per page
  // The paging control is added to the caller's own request and stays there. Its cookie is empty
  // again after the last page, which is how the server marks the end of a paged search.
  ASSERT_EQ(req.Controls.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<ControlPaging>(req.Controls[0])->Cookie, "");
  std::set<std::string> uids;
  for (const auto& e : paged.value.Entries) uids.insert(e.GetAttributeValue("uid"));
  // The set drops duplicates, so an equal count shows that no entry came back on two pages.
  EXPECT_EQ(int(uids.size()), ldaptest::kPeople);
  // The attribute was requested as "cn" and is read as "CN", so the lookup by name has to ignore
  // case.
  EXPECT_EQ(paged.value.Entries[0].GetAttributeValue("CN").rfind("User ", 0), 0u);

  // A size limit ends the search with code 4 after the entries it allowed.
  SearchRequest limited;
  limited.BaseDN = kPeopleDN;
  limited.Zediv = ScopeWholeSubtree;
  limited.SizeLimit = 3;
  limited.Filter = "(uid=*)";
  auto out = c->Search(limited);
  EXPECT_EQ(out.err.ResultCode(), ResultSizeLimitExceeded);
  // The result carries an error and a value at once: the entries received before the limit was hit
  // are kept.
  EXPECT_EQ(out.value.Entries.size(), 3u);

  // A base that does not exist.
  SearchRequest missing;
  missing.BaseDN = "ou=missing,dc=example,dc=org";
  missing.Filter = "(objectClass=*)";
  EXPECT_EQ(c->Search(missing).err.ResultCode(), ResultNoSuchObject);
}

TEST_F(Directory, EscapedInputMatchesOnlyItself) {
  auto c = Plain();
  ASSERT_FALSE(c->Connect());
  struct Case {
    std::string input;
    std::size_t found;
  } cases[] = {{"user03", 1}, {"*", 0}, {"user0*", 0}, {"*)(uid=*", 0}, {"x)(|(uid=*)", 0}};
  // Without escaping, "*)(uid=*" would turn the filter into
  // (&(objectClass=inetOrgPerson)(uid=*)(uid=*)), which is valid and matches every person.
  // Escaped, each input is compared as plain text, and only user03 is a real uid.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.input);
    SearchRequest req;
    req.BaseDN = kPeopleDN;
    req.Zediv = ScopeWholeSubtree;
    req.Filter = "(&(objectClass=inetOrgPerson)(uid=" + EscapeFilter(k.input) + "))";
    auto out = c->Search(req);
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_EQ(out.value.Entries.size(), k.found);
  }
}

TEST_F(Directory, StartTlsAndLdapsVerifyTheServer) {
  const std::string ca = server_->CAFile();
  const std::string other = server_->OtherCAFile();
  struct Case {
    std::string name;
    bool ldaps;
    std::string caFile, serverName;
    bool ok;
    std::string why;  // part of the failure's text
  } cases[] = {
      {"starttls trusted", false, ca, "", true, ""},
      {"starttls by dns name", false, ca, "localhost", true, ""},
      {"starttls untrusted", false, other, "", false, "tls: certificate verify failed"},
      {"starttls wrong name", false, ca, "wrong.example.org", false, "hostname mismatch"},
      {"ldaps trusted", true, ca, "", true, ""},
      {"ldaps untrusted", true, other, "", false, "tls: certificate verify failed"},
      {"ldaps wrong name", true, ca, "wrong.example.org", false, "hostname mismatch"},
      {"ldaps missing CA file", true, ca + ".missing", "", false, "cannot load trusted authorities"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = Tls(k.ldaps, k.caFile, k.serverName);
    Error err = c->Connect();
    if (!k.ok) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Text().find(k.why), std::string::npos) << err.Text();
      // A failed Connect leaves the connection closed. The later Bind gets ErrorClosing and does
      // not carry on over an unencrypted link.
      EXPECT_EQ(c->Bind(UserDN("user02"), "pw-user02").ResultCode(), ErrorClosing);
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    // IsSSL is expected for the StartTLS cases too, although Tls sets only IsTLS there, so Connect
    // has to set it once the link is encrypted.
    EXPECT_TRUE(c->IsSSL);
    EXPECT_FALSE(c->Bind(UserDN("user02"), "pw-user02"));
    EXPECT_EQ(c->Bind(UserDN("user02"), "bad").ResultCode(), ResultInvalidCredentials);
    SearchRequest req;
    // The base is the user's own entry, so exactly one entry is expected.
    req.BaseDN = UserDN("user02");
    req.Filter = "(objectClass=*)";
    auto out = c->Search(req);
    ASSERT_FALSE(out.err) << out.err.Text();
    EXPECT_EQ(out.value.Entries.size(), 1u);
  }

  // Without verification an untrusted certificate is accepted.
  auto insecure = Tls(true, other);
  // The same authority file failed in the "ldaps untrusted" case above, so this flag alone makes
  // the difference.
  insecure->TlsConfig->InsecureSkipVerify = true;
  ASSERT_FALSE(insecure->Connect());
  EXPECT_FALSE(insecure->Bind(UserDN("user02"), "pw-user02"));

  // StartTLS over LDAPS: refused by the client, and the connection goes on
  // over TLS.
  auto both = Tls(true, ca);
  both->IsTLS = true;
  Error err = both->Connect();
  // Here an error from Connect does not mean a closed connection, unlike in the table above: the
  // bind below still works.
  EXPECT_EQ(err.ResultCode(), ErrorNetwork);
  EXPECT_EQ(err.Message(), "Already encrypted");
  EXPECT_FALSE(both->Bind(UserDN("user02"), "pw-user02"));
}

TEST_F(Directory, WriteOperations) {
  auto c = Admin();
  const std::string dn = UserDN("writer");

  AddRequest add;
  add.Entry.DN = dn;
  add.AddAttributes({{"objectClass", {"inetOrgPerson"}},
                     {"uid", {"writer"}},
                     {"cn", {"Writer One"}},
                     {"sn", {"One"}},
                     {"mail", {"w1@example.org", "w2@example.org"}}});
  // The second Add in the message is evaluated only when the assertion fails. On success the entry
  // is added once, and the next line is the first duplicate.
  ASSERT_FALSE(c->Add(add)) << c->Add(add).Text();
  EXPECT_EQ(c->Add(add).ResultCode(), ResultEntryAlreadyExists);

  struct Cmp {
    std::string attr, value;
    bool want;
  } compares[] = {{"mail", "w2@example.org", true}, {"mail", "w3@example.org", false},
                  {"sn", "One", true}};
  // An attribute with several values compares as true when one of them matches: mail holds w1 and
  // w2, so w2 is found and w3 is not.
  for (const auto& k : compares) {
    auto out = c->Compare({dn, k.attr, k.value, {}});
    EXPECT_FALSE(out.err);
    EXPECT_EQ(out.value, k.want) << k.attr << "=" << k.value;
  }
  // An entry that does not exist compares as false without an error, so a caller cannot tell it
  // from a value that differs.
  auto missing = c->Compare({UserDN("nobody"), "sn", "x", {}});
  EXPECT_FALSE(missing.err);
  EXPECT_FALSE(missing.value);

  // All three changes travel in one request, and LDAP applies them together or not at all.
  // Deleting w1 by value leaves w2 as the only mail address.
  ModifyRequest mod{dn, {}, {}};
  mod.AddMod({ModReplace, {"description", {"changed"}}});
  mod.AddMod({ModDelete, {"mail", {"w1@example.org"}}});
  mod.AddMod({ModAdd, {"telephoneNumber", {"+1 555 0100"}}});
  ASSERT_FALSE(c->Modify(mod)) << c->Modify(mod).Text();
  SearchRequest read;
  read.BaseDN = dn;
  read.Filter = "(objectClass=*)";
  auto got = c->Search(read);
  ASSERT_FALSE(got.err);
  ASSERT_EQ(got.value.Entries.size(), 1u);
  EXPECT_EQ(got.value.Entries[0].GetAttributeValue("description"), "changed");
  EXPECT_EQ(got.value.Entries[0].GetAttributeValues("mail"),
            (std::vector<std::string>{"w2@example.org"}));
  EXPECT_EQ(got.value.Entries[0].GetAttributeValue("telephoneNumber"), "+1 555 0100");

  // Deleting a whole attribute with an empty value list.
  ModifyRequest drop{dn, {{ModDelete, {"telephoneNumber", {}}}}, {}};
  ASSERT_FALSE(c->Modify(drop));
  // Repeating the request fails because the attribute is already gone, which proves the first one
  // removed it.
  EXPECT_EQ(c->Modify(drop).ResultCode(), ResultNoSuchAttribute);

  // Rename, then move under the suffix and back.
  ASSERT_FALSE(c->ModDn({dn, "uid=renamed", true, "", {}}));
  const std::string renamed = UserDN("renamed");
  EXPECT_EQ(c->Compare({renamed, "uid", "renamed", {}}).value, true);
  EXPECT_EQ(c->Compare({renamed, "uid", "writer", {}}).value, false);  // old RDN value deleted
  // The RDN stays uid=renamed and only the parent changes, from kPeopleDN to the suffix. The old
  // DN is then unknown, as the last ModDn shows.
  ASSERT_FALSE(c->ModDn({renamed, "uid=renamed", false, ldaptest::kSuffix, {}}));
  const std::string moved = std::string("uid=renamed,") + ldaptest::kSuffix;
  EXPECT_TRUE(c->Compare({moved, "sn", "One", {}}).value);
  EXPECT_EQ(c->ModDn({renamed, "uid=x", true, "", {}}).ResultCode(), ResultNoSuchObject);

  // Besides testing Delete, this removes the test's entry, so the number of people is as before.
  ASSERT_FALSE(c->Delete({moved, {}}));
  EXPECT_EQ(c->Delete({moved, {}}).ResultCode(), ResultNoSuchObject);
  EXPECT_EQ(c->Delete({kPeopleDN, {}}).ResultCode(), ResultNotAllowedOnNonLeaf);

  // Writing without rights.
  auto anon = Plain();
  ASSERT_FALSE(anon->Connect());
  Error refused = anon->Delete({UserDN("user05"), {}});
  // Either code counts as a refusal, so the test does not depend on which one the server picks for
  // an anonymous write.
  EXPECT_TRUE(refused.ResultCode() == ResultInsufficientAccessRights ||
              refused.ResultCode() == ResultStrongAuthRequired)
      << refused.Text();
}

// The password of user11 stays changed for the rest of the suite, so other tests must not bind as
// this user.
TEST_F(Directory, PasswordModify) {
  const std::string dn = UserDN("user11");
  auto c = Plain();
  ASSERT_FALSE(c->Connect());
  ASSERT_FALSE(c->Bind(dn, "pw-user11"));
  // Wrong old password.
  Error wrong = c->Passwd({"", "not-it", "next-pw"});
  ASSERT_TRUE(wrong.IsLdapError()) << wrong.Text();
  EXPECT_NE(wrong.ResultCode(), ResultSuccess);
  // The user changes their own password.
  Error err = c->Passwd({"", "pw-user11", "next-pw"});
  ASSERT_FALSE(err) << err.Text();
  // A separate connection tests the passwords, so its failed and successful binds do not change
  // who is bound on the first one.
  auto check = Plain();
  ASSERT_FALSE(check->Connect());
  EXPECT_EQ(check->Bind(dn, "pw-user11").ResultCode(), ResultInvalidCredentials);
  EXPECT_FALSE(check->Bind(dn, "next-pw"));

  // The administrator sets it for the user.
  auto admin = Admin();
  // The administrator names the user by DN and leaves the old password empty, so no knowledge of
  // it is needed.
  ASSERT_FALSE(admin->Passwd({dn, "", "third-pw"}));
  EXPECT_FALSE(check->Bind(dn, "third-pw"));
  EXPECT_EQ(check->Bind(dn, "next-pw").ResultCode(), ResultInvalidCredentials);
}

}  // namespace
