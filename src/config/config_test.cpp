/*
 * Tests the parsing rules, the reading of files, the edition paths and the way a configuration
 * becomes a connection. The parse and budget tests run tables of cases, while the file tests write
 * real files into a temporary folder and remove it at the end. The connection tests register a
 * fake driver under "mongo", so PrepareConnectionFrom runs unchanged but reaches no server. The
 * registry is shared by the whole process, which is why those tests also hold a
 * RealDriverAfterwards.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "holdra/connection.h"
#include "holdra/dbc/mongo/mongo.h"

namespace {

TEST(ConfigParse, LineRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const std::vector<Case> cases = {
      {"the value runs to the end of the line", "a=b=c\n", {{"a", "b=c"}}},
      {"spaces are kept", "key = value\n", {{"key ", " value"}}},
      {"lines without = are skipped", "a=1\n\njust text\nb=2\n", {{"a", "1"}, {"b", "2"}}},
      {"windows line ends", "a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"last line wins", "a=1\na=2\n", {{"a", "2"}}},
      {"no comment syntax", "#a=1\n", {{"#a", "1"}}},
      {"last line without line feed", "a=1\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"empty value and empty key", "a=\n=x\n", {{"", "x"}, {"a", ""}}},
      {"letter case counts", "uploadPath=/u\n", {{"uploadPath", "/u"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::ConfigMap m = config::Parse(c.text);
    // Checked before the lookups so that surplus keys fail as well: "a=1\na=2\n" must leave one
    // entry, not two. ASSERT ends the test at the first wrong size.
    ASSERT_EQ(m.size(), c.want.size());
    for (const auto& [k, v] : c.want) {
      // Get alone cannot tell an empty value from a missing key; for "a=\n" it is Has that proves
      // the key was stored.
      EXPECT_TRUE(m.Has(k)) << k;
      EXPECT_EQ(m.Get(k), v) << k;
    }
  }
  // The other half of the letter case rule: a key that differs in case is not found and gives the
  // empty text.
  EXPECT_EQ(config::Parse("a=1").Get("uploadpath"), "");
}

// Values that hold "=" are read whole from the file, not cut at their first
// "=" (a password cut short would be one an outsider guesses).
TEST(ConfigFile, ValuesHoldingEqualsSignsAreReadWhole) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // folder.
  auto dir = std::filesystem::temp_directory_path() / ("config_eq_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"defaultuserpassword", "ab=cdefgh-Long-Part"},
      {"host", "mongodb://u:p@db1:27017/ocir?authSource=admin&replicaSet=rs0"},
      {"smtppassword", "=leading=and=trailing="},
  };
  const std::string path = (dir / "app.conf").string();
  {
    // The inner block closes the stream, which flushes it, before ReadFile opens the same path.
    std::ofstream f(path, std::ios::binary);
    for (const auto& [k, v] : lines) f << k << "=" << v << "\r\n";
  }
  config::ConfigMap m = config::ReadFile(path);
  for (const auto& [k, v] : lines) EXPECT_EQ(m.Get(k), v) << k;
  std::filesystem::remove_all(dir);
}

TEST(ConfigFile, ReadsFileAndReportsMissingOne) {
  auto dir = std::filesystem::temp_directory_path() / ("config_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "app.conf").string();
  {
    // The unnamed stream is destroyed at the end of this statement, so the file is complete when
    // it is read below.
    std::ofstream(path) << "host=embedded\r\ndatabase=ocir_live\r\n";
  }
  config::ConfigMap m = config::ReadFile(path);
  EXPECT_EQ(m.Get("host"), "embedded");
  EXPECT_EQ(m.Get("database"), "ocir_live");

  testing::internal::CaptureStderr();
  config::ConfigMap none = config::ReadFile((dir / "missing.conf").string());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(none.empty());
  // The reason starts with a small letter because ReadFile lowers the first letter of the system's
  // text.
  EXPECT_NE(err.find("open " + (dir / "missing.conf").string() + ": no such file or directory"),
            std::string::npos)
      << err;
  // One line feed means one log line for the failure, with no second break added.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  std::filesystem::remove_all(dir);
}

TEST(ConfigFile, EditionPathIsBesideTheExecutable) {
  const std::string& wd = config::Wd();
  ASSERT_FALSE(wd.empty());
  EXPECT_EQ(wd.back(), '/');
  // The running test program sits there, whichever one holds this test.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  EXPECT_TRUE(std::filesystem::exists(wd + self)) << wd << self;
  // Compares the composed text; no such folder has to exist.
  EXPECT_EQ(config::ConfigPath("live"), wd + "live/conf/app.conf");
  EXPECT_EQ(config::ConfigPath("2016"), wd + "2016/conf/app.conf");
}

// A driver that records what it was given and fails or succeeds on Connect.
struct FakeConnection : holdra::Connection {
  explicit FakeConnection(std::shared_ptr<holdra::ConnectionInfo> i) : holdra::Connection(i) {}
  toolkit::Error Connect() override {
    // The host text selects the outcome, so a test picks a failure through its configuration
    // alone.
    if (Info()->Host == "down") return toolkit::Error::New("no reachable servers");
    return {};
  }
  void Close() override { closed = true; }
  // Set by Close, so a test can see whether a failed connection was closed.
  bool closed = false;
};

// Puts the real driver back under "mongo" when a test that replaced it ends:
// the fake captures the test's locals, and later tests in the same process
// open connections through the registry.
struct RealDriverAfterwards {
  ~RealDriverAfterwards() { holdra::mongo::Register(); }
};

TEST(ConfigConnection, FillsConnectionInfoAndPassesErrorsOn) {
  const RealDriverAfterwards restore;
  std::shared_ptr<FakeConnection> last;
  holdra::RegisterConnector("mongo", [&](std::shared_ptr<holdra::ConnectionInfo> ci)
                                         -> toolkit::Outcome<std::shared_ptr<holdra::IConnection>> {
    // Fails before any connection exists, unlike host "down", which is made first and then fails
    // in Connect.
    if (ci->Host == "refuse") return {nullptr, toolkit::Error::New("refused by driver")};
    // This second owner keeps the fake alive after PrepareConnectionFrom has dropped its own
    // pointer, so its state can still be checked.
    last = std::make_shared<FakeConnection>(ci);
    return {last, {}};
  });

  config::ConfigMap cfg = config::Parse("host=embedded\ndatabase=ocir_live\nusername=u\npassword=p\n");
  auto ok = config::PrepareConnectionFrom(cfg, 6000);
  ASSERT_FALSE(ok.err) << ok.err.Text();
  ASSERT_TRUE(ok.value);
  auto info = ok.value->Info();
  EXPECT_EQ(info->Host, "embedded");
  EXPECT_EQ(info->Database, "ocir_live");
  EXPECT_EQ(info->UserName, "u");
  EXPECT_EQ(info->Password, "p");
  EXPECT_EQ(info->Settings.GetInt("timeout"), 6000);

  auto refused = config::PrepareConnectionFrom(config::Parse("host=refuse\n"), 10);
  EXPECT_FALSE(refused.value);
  EXPECT_EQ(refused.err.Text(), "refused by driver");

  auto down = config::PrepareConnectionFrom(config::Parse("host=down\n"), 10);
  EXPECT_FALSE(down.value);
  EXPECT_EQ(down.err.Text(), "no reachable servers");
  // The caller got a null value, but last still holds the fake that failed, and its flag shows
  // that Close was called on the error path.
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->closed);
}

TEST(ConfigConnection, StoreMemoryBudgetReachesTheDriverOnlyAsANumber) {
  const RealDriverAfterwards restore;
  std::shared_ptr<FakeConnection> last;
  holdra::RegisterConnector("mongo", [&](std::shared_ptr<holdra::ConnectionInfo> ci)
                                         -> toolkit::Outcome<std::shared_ptr<holdra::IConnection>> {
    last = std::make_shared<FakeConnection>(ci);
    return {last, {}};
  });
  struct Case {
    const char* line;
    std::int64_t want;  // -1: no setting
  };
  // 0 is a valid budget and must arrive as a setting. An empty value, a missing line, a trailing
  // letter, a negative number and a leading space must each leave the setting out.
  const Case cases[] = {
      {"storememorymb=512\n", 512}, {"storememorymb=0\n", 0},   {"storememorymb=\n", -1},
      {"", -1},                     {"storememorymb=1g\n", -1}, {"storememorymb=-5\n", -1},
      {"storememorymb= 7\n", -1},
  };
  for (const Case& c : cases) {
    auto made = config::PrepareConnectionFrom(config::Parse(std::string("host=embedded\n") + c.line), 10);
    ASSERT_FALSE(made.err) << c.line;
    const toolkit::M& settings = made.value->Info()->Settings;
    if (c.want < 0) {
      // Find is used here because the setting must be absent, not present with some default
      // number.
      EXPECT_EQ(settings.Find("storememorymb"), nullptr) << c.line;
    } else {
      EXPECT_EQ(settings.GetInt("storememorymb"), c.want) << c.line;
    }
    // A refused budget must not disturb the other setting or fail the connection.
    EXPECT_EQ(settings.GetInt("timeout"), 10) << c.line;
  }
}

}  // namespace
