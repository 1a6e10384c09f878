/*
 * Tests the path and configuration rules as plain functions, then the two report programs as real
 * processes. The process tests are built only when the paths of both executables are defined.
 * Their fixture lays out an application folder in a temporary directory and copies the programs
 * into it, so that each finds its configuration from its own location. RunProgram starts a copy
 * and returns its exit code and output, while the test process holds the database and can serve it
 * on the socket.
 */
#include "reports/locate.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "docstore/wire/wire.h"
#include "reports/testfixture.h"

// Handed to posix_spawn so that the child gets the same environment as the test.
extern char** environ;

namespace reports {
namespace {

namespace fs = std::filesystem;
using namespace reports::testing;

// Creates the missing parent folders first, since opening the stream would not. The unnamed stream
// closes at the end of its statement, so the text is in the file before the caller goes on.
void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(Locate, FindsTheApplicationFolderAboveTheProgram) {
  TempDir dir;
  fs::path app = fs::path(dir.path()) / "app";
  WriteFile(app / "live" / "conf" / "app.conf", "host=embedded\n");
  fs::create_directories(app / "live" / "modules" / "reportjoin");
  // Three starting depths: the program folder, which needs three steps up, the application folder
  // itself, and the edition folder one step below it.
  for (const fs::path& start : {app / "live" / "modules" / "reportjoin", app, app / "live"}) {
    auto found = FindAppFolder(start.string());
    ASSERT_FALSE(found.err) << found.err.Text();
    EXPECT_EQ(fs::path(found.value), app) << start;
  }
  // "elsewhere" lies beside "app", so the climb passes the temporary folder and runs to the root
  // without seeing the configuration.
  fs::create_directories(fs::path(dir.path()) / "elsewhere");
  EXPECT_TRUE(FindAppFolder((fs::path(dir.path()) / "elsewhere").string()).err);
}

TEST(Locate, SocketPathOfEmbeddedHosts) {
  struct Case {
    const char* host;
    std::string want;
  } cases[] = {
      {"embedded", "/srv/app/data/docstore.sock"},
      {"embedded:", "/srv/app/data/docstore.sock"},
      {"embedded:/var/lib/ocir", "/var/lib/ocir/docstore.sock"},
      {"embedded:store", "/srv/app/store/docstore.sock"},
      {"mongodb://db1:27017", ""},
      {"localhost:27017", ""},
      {"Embedded", ""},
  };
  // Only path text is computed, so "/srv/app" need not exist. "Embedded" gives an empty path
  // because the comparison is case-sensitive.
  for (const Case& c : cases) EXPECT_EQ(EmbeddedSocketPath(c.host, "/srv/app"), c.want) << c.host;
}

TEST(Locate, DialInfoFromTheConfiguration) {
  config::ConfigMap embedded = config::Parse("host=embedded\ndatabase=ocir_live\nusername=u\npassword=p\n");
  auto e = DialInfoFor(embedded, "/srv/app");
  ASSERT_FALSE(e.err) << e.err.Text();
  EXPECT_EQ(e.value.host, docstore::wire::SocketUri("/srv/app/data/docstore.sock"));
  EXPECT_EQ(e.value.database, "ocir_live");
  // The configuration does name a user and a password; both must be dropped for a socket.
  EXPECT_TRUE(e.value.username.empty());
  EXPECT_TRUE(e.value.password.empty());

  config::ConfigMap remote =
      config::Parse("host=mongodb://db1:27017\ndatabase=ocir\nusername=u\npassword=p\nsource=auth\n");
  auto r = DialInfoFor(remote, "/srv/app");
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.host, "mongodb://db1:27017");
  EXPECT_EQ(r.value.username, "u");
  EXPECT_EQ(r.value.password, "p");
  EXPECT_EQ(r.value.authDatabase, "auth");
  // An emptied "source" must act like an absent one.
  remote.Set("source", "");
  EXPECT_EQ(DialInfoFor(remote, "/srv/app").value.authDatabase, "admin");

  EXPECT_TRUE(DialInfoFor(config::Parse("database=x\n"), "/srv/app").err);
  EXPECT_TRUE(DialInfoFor(config::Parse("host=embedded\n"), "/srv/app").err);
}

#if defined(REPORTS_REPORTJOIN_EXE) && defined(REPORTS_SUMMARYBOX_EXE)

struct ProgramRun {
  // Stays -1 when the pipe or the spawn fails, and is also -1 when a signal ended the program, so
  // it differs from every real exit code.
  int code = -1;
  std::string out;
};

// Runs a program with the given arguments and collects its standard output
// and standard error.
ProgramRun RunProgram(const std::string& path, std::vector<std::string> args = {}) {
  ProgramRun run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Both output streams share one pipe, so a test can search a single text wherever the program
  // printed its message.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  // The entries point into `path` and `args`, which must stay alive and unchanged until the spawn
  // returns. By convention the first entry is the program itself, and the list has to end with a
  // null pointer.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must be closed before reading; while it is open, read() would never
  // report the end of the output and the loop below would hang.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return run;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.out.append(buf, std::size_t(n));
  close(fds[0]);
  // Waiting comes after the pipe is drained. In the other order, a program that fills the pipe
  // would block on writing while the test blocks on waiting.
  int status = 0;
  waitpid(pid, &status, 0);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = fs::path(dir_.path()) / "app";
    WriteFile(app_ / "live" / "conf" / "app.conf",
              "host=embedded\ndatabase=" + std::string(kDb) + "\n");
    for (auto [from, sub, name] : {std::tuple{REPORTS_REPORTJOIN_EXE, "reportjoin", "reportvisualitation"},
                                   std::tuple{REPORTS_SUMMARYBOX_EXE, "summarybox", "summarybox"}}) {
      // A copy is needed rather than a symbolic link: the programs resolve /proc/self/exe, which
      // would lead through a link back to the build folder, away from this configuration.
      fs::path to = app_ / "live" / "modules" / sub / name;
      fs::create_directories(to.parent_path());
      fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    }
    // The database files are kept apart from "data", the folder in which plain "embedded" places
    // the socket.
    db_ = OpenEmbedded((app_ / "dbfiles").string());
    ASSERT_TRUE(db_);
  }
  std::string Program(const char* sub, const char* name) const {
    return (app_ / "live" / "modules" / sub / name).string();
  }

  // Members are destroyed in reverse order, so the session is released before the folder that
  // holds its files.
  TempDir dir_;
  fs::path app_;
  std::shared_ptr<docstore::Session> db_;
};

TEST_F(ProgramsTest, FillTheServersDatabaseThroughItsSocket) {
  // Two of the three records carry a barrier: the missing SLA and the missing contract. The
  // "Teams" record gets none, hence the 2 rows expected below.
  InsertAll(*db_, "RawOCIRTranche_temp",
            {Raw({{"slainplace", "N"}}), Raw({{"suppliertype", "TPS"}, {"contractavailable", "N"}}),
             Raw({{"suppliertype", "Teams"}})});
  docstore::wire::Server server;
  fs::create_directories(app_ / "data");
  toolkit::Error started = server.Start(db_, (app_ / "data" / "docstore.sock").string());
  ASSERT_FALSE(started) << started.Text();

  ProgramRun join = RunProgram(Program("reportjoin", "reportvisualitation"));
  EXPECT_EQ(join.code, 0) << join.out;
  EXPECT_NE(join.out.find("2 rows written to dataocirtrancereport_temp"), std::string::npos) << join.out;
  // Read through the test's own session, which shows that the program's rows reached the database
  // being served.
  EXPECT_EQ(FindAll(*db_, "dataocirtrancereport_temp").size(), 2u);

  ProgramRun box = RunProgram(Program("summarybox", "summarybox"));
  EXPECT_EQ(box.code, 0) << box.out;
  EXPECT_NE(box.out.find("dataocirtrancesummarybox_Resolution"), std::string::npos) << box.out;
  auto res = FindAll(*db_, "dataocirtrancesummarybox_temp", M{{"key.sbox", "Resolution"}});
  EXPECT_FALSE(res.empty());
  EXPECT_EQ(FindAll(*db_, "dataocirtrancesummarybox_Resolution").size(), res.size());
  server.Stop();
}

TEST_F(ProgramsTest, FailWithAMessage) {
  // No server on the socket.
  for (auto [sub, name] : {std::pair{"reportjoin", "reportvisualitation"},
                           std::pair{"summarybox", "summarybox"}}) {
    // With no server started there is no socket file, so the report-join program stops before
    // dialling and its message names the socket path.
    ProgramRun r = RunProgram(Program(sub, name));
    EXPECT_NE(r.code, 0) << name;
    EXPECT_NE(r.out.find("docstore.sock"), std::string::npos) << r.out;
    // The argument check comes first in the report-join program, so its message appears although
    // no database can be reached.
    ProgramRun args = RunProgram(Program(sub, name), {"extra"});
    EXPECT_NE(args.code, 0) << name;
    EXPECT_NE(args.out.find("takes no arguments"), std::string::npos) << args.out;
  }
  // No configuration above the program.
  fs::remove(app_ / "live" / "conf" / "app.conf");
  // The configuration is removed only now because the runs above needed it to get as far as the
  // socket.
  ProgramRun r = RunProgram(Program("reportjoin", "reportvisualitation"));
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.out.find("app.conf"), std::string::npos) << r.out;
}

#endif

}  // namespace
}  // namespace reports
