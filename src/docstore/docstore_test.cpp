#include "docstore/docstore.h"

#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace docstore {
namespace {

TEST(DocstoreDial, ChoosesBackendByHost) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "docstore-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  std::string folder = tmpl + "/nested/data";
  {
    DialInfo info;
    info.host = "embedded:" + folder;
    info.database = "live";
    auto s = Dial(info);
    ASSERT_FALSE(s.err) << s.err.Text();
    EXPECT_EQ(s.value->DefaultDatabase(), "live");
    ASSERT_FALSE(s.value->Insert("", "c", M{{"a", 1}}));
    EXPECT_TRUE(std::filesystem::exists(folder + "/live.db"));

    // The data folder setting wins over the host text; same folder, same data.
    DialInfo again;
    again.host = "embedded";
    again.dataFolder = folder;
    auto t = Dial(again);
    ASSERT_FALSE(t.err) << t.err.Text();
    EXPECT_EQ(t.value->Count("live", "c", M{}).value, 1);
  }
  // Every other host goes to the server backend: it checks the address
  // before dialling, and an unreachable server fails the dial.
  for (const char* host : {"", "embedded-like:0", "db 1"}) {
    SCOPED_TRACE(host);
    DialInfo info;
    info.host = host;
    info.dataFolder = folder;
    auto d = Dial(info);
    EXPECT_EQ(d.err.Text(), "invalid server address: expected host[:port] or a mongodb:// URI");
    EXPECT_EQ(d.value, nullptr);
  }
  {
    DialInfo info;
    info.host = "mongodb://127.0.0.1:1/live";
    info.dataFolder = folder;
    info.timeoutSeconds = 1;
    auto d = Dial(info);
    EXPECT_TRUE(d.err);
    EXPECT_EQ(d.value, nullptr);
  }
  DialInfo bad;
  bad.host = "embedded:" + folder;
  bad.database = "no/slashes";
  EXPECT_EQ(Dial(bad).err.Text(), "Invalid database name: 'no/slashes'");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace docstore
