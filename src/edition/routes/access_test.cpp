/*
 * Pins the form of logged URLs and the exact text of two account mails. The log cases run from a
 * table through RequestLogURL, and the mail bodies are compared as whole strings, so a changed
 * space or tag fails the test.
 */
#include "edition/routes/access.h"

#include <gtest/gtest.h>

#include "edition/routes/account.h"
#include "wendle/http.h"

namespace {

// The rows also fix the limits of the match: "confirmresetother" loses its query because only the
// beginning counts, while "/live/other/acluser/confirmreset" keeps it because the page must follow
// the first segment.
TEST(RequestLogURL, HidesTheQueryOfEveryPathBeginningLikeTheResetLinkPage) {
  struct Case {
    const char* uri;
    const char* want;
  } cases[] = {
      {"/live/acluser/confirmreset?1=u&2=secret-token", "/live/acluser/confirmreset"},
      {"/2016/acluser/confirmreset?2=secret-token", "/2016/acluser/confirmreset"},
      {"/live/acluser/confirmreset", "/live/acluser/confirmreset"},
      {"/live/dashboard/default?x=1", "/live/dashboard/default?x=1"},
      {"/live/acluser/confirmresetother?2=t", "/live/acluser/confirmresetother"},
      {"/live/acluser/ConfirmReset?2=secret-token", "/live/acluser/ConfirmReset"},
      {"/LIVE/ACLUSER/CONFIRMRESET?2=secret-token", "/LIVE/ACLUSER/CONFIRMRESET"},
      {"/live/acluser/confirmreset;x?2=secret-token", "/live/acluser/confirmreset;x"},
      {"/live/acluser/confirmreset/?2=secret-token", "/live/acluser/confirmreset/"},
      {"/live/acluser/default?next=confirmreset", "/live/acluser/default?next=confirmreset"},
      {"/live/other/acluser/confirmreset?2=t", "/live/other/acluser/confirmreset?2=t"},
  };
  for (const Case& c : cases) {
    wendle::HttpRequest r;
    r.RequestURI = c.uri;
    std::string uri = c.uri;
    r.Path = uri.substr(0, uri.find('?'));
    // The test for npos is needed: npos + 1 wraps to 0, and the whole URI would become the query.
    r.RawQuery = uri.find('?') == std::string::npos ? "" : uri.substr(uri.find('?') + 1);
    EXPECT_EQ(edition::routes::RequestLogURL(r), c.want) << c.uri;
  }
}

TEST(ResetMail, BodyAndLinkHaveTheirFixedForm) {
  const std::string link = "<a href='http://h/live/acluser/confirmreset?1=U&2=T'>Click</a>";
  // The link goes in unchanged, with one space on either side of it.
  EXPECT_EQ(edition::routes::ResetMailBody(link),
            "Hi, <br/><br/> We received a request to reset your password, <br/><br/>"
            "Follow the link below to set a new password : <br/><br/> " + link +
                " <br/><br/>If you don't want to change your password, you can ignore this "
                "email <br/><br/> Thanks,</body></html>");
  EXPECT_EQ(edition::routes::ChangeConfirmationBody(),
            "Hi, <br/><br/> Your request for change password has been saved, <br/><br/>You can "
            "login using your new password <br/><br/>Thanks,</body></html>");
}

}  // namespace
