/*
 * Checks the name, path and filter rules of a grouped test executable with plain values, without
 * starting one. Two tests run tables of inputs with the expected answer, and each failure prints
 * the pair that caused it. The member tests use small hand-made groups in place of the generated
 * table. The last of them feeds a built filter back into the matcher to show that the two agree.
 */
#include "groupmain.h"

#include <gtest/gtest.h>

namespace testgroup {
namespace {

TEST(GroupMain, MatchesFilter) {
  struct Case {
    const char* name;
    const char* filter;
    bool want;
  };
  // In "Suite.*-Other.*:*.Name" the first pattern selects the name, then the second exclusion,
  // "*.Name", drops it again. "-Other.*" has nothing before the dash, which counts as "*". "a*a*a"
  // on "aab" fails because the last 'a' has no partner after the 'b'.
  const Case cases[] = {
      {"Suite.Name", "*", true},
      {"Suite.Name", "", true},
      {"Suite.Name", "Suite.Name", true},
      {"Suite.Name", "Suite.Nam", false},
      {"Suite.Name", "Suite.Name2", false},
      {"Suite.Name", "Suite.*", true},
      {"Suite.Name", "Other.*:Suite.N?me", true},
      {"Suite.Name", "Other.*:Suite.N?e", false},
      {"Suite.Name", "*-Suite.Name", false},
      {"Suite.Name", "-Suite.*", false},
      {"Suite.Name", "-Other.*", true},
      {"Suite.Name", "Suite.*-Other.*:*.Name", false},
      {"Prefix/Suite.Name/0", "Prefix/Suite.*", true},
      {"Prefix/Suite.Name/0", "*Name", false},
      {"Prefix/Suite.Name/0", "*Name*", true},
      {"aaa", "a*a*a", true},
      {"aab", "a*a*a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesFilter(c.name, c.filter), c.want) << c.name << " with " << c.filter;
  }
}

TEST(GroupMain, SameFile) {
  struct Case {
    const char* file;
    const char* source;
    bool want;
  };
  // The xmail row ends in the text "mail/smtp_send_test.cpp", but an 'x' and not a '/' stands
  // before it, so it is another folder. The bare file name is shorter than the source path and
  // cannot match either.
  const Case cases[] = {
      {"tests/mail/smtp_send_test.cpp", "tests/mail/smtp_send_test.cpp", true},
      {"../tests/mail/smtp_send_test.cpp", "tests/mail/smtp_send_test.cpp", true},
      {"../../tests/mail/smtp_send_test.cpp", "tests/mail/smtp_send_test.cpp", true},
      {"./tests/mail/smtp_send_test.cpp", "tests/mail/smtp_send_test.cpp", true},
      {"/work/x/tests/mail/smtp_send_test.cpp", "tests/mail/smtp_send_test.cpp", true},
      // Another folder's file of the same name, or a name that merely ends alike.
      {"/work/x/src/mail/smtp_send_test.cpp", "tests/mail/smtp_send_test.cpp", false},
      {"/work/x/tests/mail/old_smtp_send_test.cpp", "mail/smtp_send_test.cpp", false},
      {"/work/x/tests/xmail/smtp_send_test.cpp", "mail/smtp_send_test.cpp", false},
      {"smtp_send_test.cpp", "tests/mail/smtp_send_test.cpp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(c.file, c.source), c.want) << c.file << " as " << c.source;
  }
}

TEST(GroupMain, FindMember) {
  const std::vector<Member> members = {{"mail_tests", {"tests/mail/a_test.cpp"}},
                                       {"acl_tests", {"src/acl/acl_test.cpp"}}};
  EXPECT_EQ(FindMember(members, "/b/tests/mail/mail_tests"), &members[0]);
  EXPECT_EQ(FindMember(members, "acl_tests"), &members[1]);
  EXPECT_EQ(FindMember(members, "/b/unit_tests"), nullptr);
  // Only the part after the last slash counts, here "x"; a member's name used as a folder selects
  // nothing.
  EXPECT_EQ(FindMember(members, "/b/mail_tests/x"), nullptr);
}

TEST(GroupMain, MemberFilter) {
  const Member mail = {"mail_tests", {"tests/mail/a_test.cpp", "tests/mail/b_test.cpp"}};
  // Send.Other lies in a file with the same base name as a source of the member but in another
  // folder, so it must not appear in the lists below.
  const std::vector<TestName> tests = {
      {"Send.Plain", "../tests/mail/a_test.cpp"},
      {"Acl.Login", "../src/acl/acl_test.cpp"},
      {"Send.Tls", "../tests/mail/b_test.cpp"},
      {"Helper.Text", "../tests/mail/b_test.cpp"},
      {"Send.Other", "../tests/other/a_test.cpp"},
  };
  EXPECT_EQ(MemberFilter(mail, tests, "*"), "Send.Plain:Send.Tls:Helper.Text");
  EXPECT_EQ(MemberFilter(mail, tests, "Send.*"), "Send.Plain:Send.Tls");
  EXPECT_EQ(MemberFilter(mail, tests, "-Send.Tls"), "Send.Plain:Helper.Text");
  // A name of another member's test selects nothing, rather than everything.
  EXPECT_EQ(MemberFilter(mail, tests, "Acl.Login"), "-*");
  // "-*" reads as everything selected, then everything left out, so even the test asked for by
  // name does not run.
  EXPECT_FALSE(MatchesFilter("Acl.Login", MemberFilter(mail, tests, "Acl.Login")));
}

}  // namespace
}  // namespace testgroup
