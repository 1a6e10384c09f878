/*
 * Runs small shell scripts through RunProgram and checks the output, exit status, error text and
 * what the child inherits. Each test gets its own temporary folder, into which Script writes the
 * programs, and the folder is removed afterwards.
 */
#include "edition/engines/run/program.h"

#include <stdlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace edition::engines::run {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "run-program-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code passed in, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Script(const std::string& name, const std::string& body, bool executable = true) {
    std::string path = (fs::path(dir_) / name).string();
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    // Running a file still open for writing would fail.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), executable ? 0700 : 0600);
    return path;
  }
  std::string dir_;
};

TEST_F(ProgramTest, OutputOfBothStreamsAndTheExitStatus) {
  // In the killed case the script ends itself with signal 9: what it wrote before is kept, while
  // exitCode stays -1 because there was no normal exit.
  struct Case {
    const char* name;
    std::string body;
    std::string output;
    int exitCode;
    bool failed;
  } cases[] = {
      {"ok", "echo one\necho two >&2\necho three\n", "one\ntwo\nthree\n", 0, false},
      {"silent", "exit 0\n", "", 0, false},
      {"nonzero", "echo broken >&2\nexit 3\n", "broken\n", 3, true},
      {"killed", "echo before\nkill -9 $$\n", "before\n", -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult r = RunProgram({Script(c.name, c.body)});
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(static_cast<bool>(r.err), c.failed) << r.err.Text();
  }
  ProgramResult r = RunProgram({Script("status", "exit 7\n")});
  EXPECT_NE(r.err.Text().find("exit status 7"), std::string::npos) << r.err.Text();
}

TEST_F(ProgramTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  std::string marker = (fs::path(dir_) / "made").string();
  // A shell would split this at the spaces, run touch and create the marker. Passed straight
  // through, it arrives as one argument, and the single star is not expanded to file names either.
  std::string tricky = "a b; touch " + marker + " $(touch " + marker + ") `x` \"q\"";
  ProgramResult r = RunProgram({Script("args", "for a in \"$@\"; do echo \"[$a]\"; done\n"), tricky, "*"});
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.output, "[" + tricky + "]\n[*]\n");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProgramTest, AProgramThatCannotStartIsAFailureWithItsReason) {
  // The cases fail at different points: the empty path before any system call, the missing file at
  // stat, the folder at the file type check, and the plain file only when it is spawned.
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing", (fs::path(dir_) / "nothere").string(), "No such file or directory"},
      {"not executable", Script("plain", "exit 0\n", false), "Permission denied"},
      {"a folder", dir_, "not a program file"},
      {"empty", "", "no program given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramResult r = RunProgram({c.path});
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Text().find(c.reason), std::string::npos) << r.err.Text();
    EXPECT_EQ(r.exitCode, -1);
  }
}

TEST_F(ProgramTest, TheProgramInheritsNoDescriptorOfTheServer) {
  // A listening socket opened the way socket libraries do, without
  // close-on-exec.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so the system picks a free one and the test can't clash with another
  // listener.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The script lists the descriptors of its own shell process. The closing exit 0 keeps a readlink
  // that fails on an already closed descriptor from turning into a failed run.
  std::string list = Script("fds.sh", "for f in /proc/$$/fd/*; do readlink \"$f\"; done; exit 0\n");
  ProgramResult r = RunProgram({list});
  ::close(listener);
  ASSERT_FALSE(r.err) << r.output;
  EXPECT_NE(r.output.find("/dev/null"), std::string::npos) << r.output;  // the listing works
  // The listener was open during the run, so an inherited copy would show up here as a socket
  // entry.
  EXPECT_EQ(r.output.find("socket:"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace edition::engines::run
