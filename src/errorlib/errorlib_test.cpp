/*
 * Checks the exact error text for a full set of parts, an empty object and an empty message.
 */
#include "errorlib/errorlib.h"

#include <gtest/gtest.h>

namespace {

TEST(ErrorLib, BracketedText) {
  struct Case {
    const char *pkg, *obj, *op, *msg, *want;
  };
  const Case cases[] = {
      {"norvex.holdra", "Connection", "Connect", "unable to connect",
       "[norvex.holdra.Connection.Connect] unable to connect"},
      // An empty object leaves two points side by side.
      {"norvex.holdra", "", "NewConnection", "Invalid connector",
       "[norvex.holdra..NewConnection] Invalid connector"},
      {"norvex.orm", "DataContext", "Save", "", "[norvex.orm.DataContext.Save] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    toolkit::Error e = errorlib::Error(c.pkg, c.obj, c.op, c.msg);
    // The error must count as true in each case, also where the message is empty.
    ASSERT_TRUE(e);
    EXPECT_EQ(e.Text(), c.want);
  }
}

}  // namespace
