/*
 * Checks the logger from outside: the shape of a line, the prefix per level, the file a line goes
 * to, and what comes back when that file cannot be opened. Standard output is captured around each
 * call, and file tests work in a temporary directory that the fixture makes and removes. Time
 * stamps are matched by pattern, while dated file names are compared with a date worked out
 * separately from the local clock.
 */
#include "toolkit/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace toolkit {
namespace {

namespace fs = std::filesystem;

// Checks digits and separators only, since the moment of writing can't be known beforehand. The
// blank at the end is part of the layout.
const char kStamp[] = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Uses local time, as the names under test do. The formats passed here give at most ten
// characters, so buf is ample.
std::string Today(const char* strftimeFormat) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, strftimeFormat, &tm);
  return buf;
}

// A file that can't be opened reads as "", the same as an empty one.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The whole text must match, so a stray extra line or a missing final line break fails the test.
bool Matches(const std::string& text, const std::string& re) {
  return std::regex_match(text, std::regex(re));
}

class LogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/logtest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST(LogEngine, LineLayout) {
  EXPECT_TRUE(Matches(LogEngine::FormatLine("INFO ", "hello"), std::string("INFO ") + kStamp + "hello\n"));
  // A message that ends with a line break gets no second one.
  EXPECT_TRUE(Matches(LogEngine::FormatLine("X ", "done\n"), std::string("X ") + kStamp + "done\n"));
  // An empty message still gives a full line, with the stamp's blank before the line break.
  EXPECT_TRUE(Matches(LogEngine::FormatLine("ERROR ", ""), std::string("ERROR ") + kStamp + "\n"));
  // A message never starts a line of its own.
  EXPECT_TRUE(Matches(LogEngine::FormatLine("INFO ", "a\nINFO forged"),
                      std::string("INFO ") + kStamp + "a\\\\nINFO forged\n"));  // a backslash and "n"
}

TEST(LogEngine, StandardOutputPrefixes) {
  auto l = LogEngine::New(true, false, "", "", "");
  struct Case {
    const char* level;
    const char* prefix;
  };
  // Level names match in either case; "debug" and an empty level come out as INFO on standard
  // output.
  const Case cases[] = {
      {"INFO", "INFO "},     {"info", "INFO "},       {"warning", "WARNING "},
      {"ERROR", "ERROR "},   {"debug", "INFO "},      {"", "INFO "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    testing::internal::CaptureStdout();
    // An Error tests true when it holds a failure, so false means the write succeeded.
    EXPECT_FALSE(l->AddLog("Scan application live", c.level));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Matches(out, std::string(c.prefix) + kStamp + "Scan application live\n")) << out;
  }

  testing::internal::CaptureStdout();
  l->Info("one");
  l->Warningf("two %d", 2);
  l->Errorf("three %s", "x");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Matches(out, std::string("INFO ") + kStamp + "one\nWARNING " + kStamp +
                               "two 2\nERROR " + kStamp + "three x\n"))
      << out;
}

TEST(LogEngine, NoStandardOutputWhenOff) {
  auto l = LogEngine::New(false, false, "", "", "");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(l->Info("quiet"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(l->FilePath(), "");
}

TEST_F(LogFileTest, AppendsLevelledLinesToDatedFile) {
  auto l = LogEngine::New(false, true, dir_.string(), "app-%s.log", "yyyyMMdd");
  const fs::path want = dir_ / ("app-" + Today("%Y%m%d") + ".log");
  EXPECT_EQ(l->FilePath(), want.string());

  // Calls AddLog directly because Debug writes nothing while LogDebug is false. In the file this
  // level keeps its own DEBUG prefix.
  ASSERT_FALSE(l->AddLog("first", "debug"));
  ASSERT_FALSE(l->Warning("second"));
  EXPECT_TRUE(Matches(ReadFile(want), std::string("DEBUG ") + kStamp + "first\nWARNING " + kStamp +
                                          "second\n"))
      << ReadFile(want);

  // Created readable and writable by all, as far as the process's mask allows.
  mode_t mask = umask(0);
  // umask can only be read by setting it, so the old value goes straight back. A mask of 022, for
  // instance, makes the expected mode 0644.
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(want.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(LogFileTest, FileNames) {
  struct Case {
    std::string path, pattern, dateFormat, want;
  };
  const std::string d = dir_.string();
  const std::vector<Case> cases = {
      // Without a date format the pattern is taken literally.
      {d, "app-%s.log", "", d + "/app-%s.log"},
      // Day letters written as D and years as Y are understood too.
      {d, "log_%s.txt", "DD-MM-YYYY", d + "/log_" + Today("%d-%m-%Y") + ".txt"},
      // Only the first placeholder is filled.
      {d, "%s-%s.log", "yyyy", d + "/" + Today("%Y") + "-%s.log"},
      // Repeated separators, "." parts and a trailing separator are tidied.
      {d + "//./sub/", "./x.log", "", d + "/sub/x.log"},
      {"", "plain.log", "", "plain.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    // Only the name is worked out and no line is logged, so the "sub" directory need not exist.
    auto l = LogEngine::New(false, true, c.path, c.pattern, c.dateFormat);
    EXPECT_EQ(l->FilePath(), c.want);
  }
}

TEST_F(LogFileTest, OpenFailureIsReported) {
  // This directory is never created, which is what makes the open fail.
  const std::string missing = (dir_ / "missing").string();
  auto l = LogEngine::New(true, true, missing, "x.log", "");
  testing::internal::CaptureStdout();
  Error e = l->Error("lost");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Text(), "Log.AddLog Error: open " + missing + "/x.log: no such file or directory");
  // The standard-output line was written before the file failed.
  EXPECT_TRUE(Matches(out, std::string("ERROR ") + kStamp + "lost\n")) << out;
}

}  // namespace
}  // namespace toolkit
